#pragma once

#include "base/AppError.h"

// A text that should hold a number does not: "'<text>' is not a valid integer value".
class ConvertError : public AppError
{
public:
    explicit ConvertError(const QString& text);
    // The text that is no number.
    const QString& text() const { return m_text; }

private:
    QString m_text;
};
