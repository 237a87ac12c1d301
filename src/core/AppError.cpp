/*
 * Stores the message only as UTF-8 bytes in the base class and decodes what() on each read.
 */
#include "AppError.h"

AppError::AppError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString AppError::message() const { return QString::fromUtf8(what()); }

QString exceptionMessage(const std::exception& e) { return QString::fromUtf8(e.what()); }
