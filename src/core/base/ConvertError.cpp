/*
 * Builds the message around the rejected text and keeps that text apart for callers.
 */
#include "base/ConvertError.h"

ConvertError::ConvertError(const QString& text)
    : AppError(QStringLiteral("'%1' is not a valid integer value").arg(text))
    , m_text(text)
{
}
