/*
 * Keeps the message both as UTF-8 for what() and as a QString, which exceptionMessage() prefers
 * whenever the exception is an AppError.
 */
#include "base/AppError.h"

AppError::AppError(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

QString exceptionMessage(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const AppError*>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}
