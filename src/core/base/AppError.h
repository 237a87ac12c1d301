#pragma once

#include <QString>
#include <stdexcept>

// Base of every failure the program reports to the operator. The message is kept as UTF-8 in what(),
// so any handler that only knows std::exception still shows the right text, and whole in message(), since a
// C string ends at the first NUL character that a server reply or a typed text may hold.
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The message of any exception as the operator sees it; an unknown exception has an empty message.
QString exceptionMessage(const std::exception& e);
