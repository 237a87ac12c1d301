#pragma once

#include <QString>
#include <stdexcept>

// Base of every failure the program reports to the operator. The message is kept as UTF-8 in what(),
// so any handler that only knows std::exception still shows the right text.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message);
    QString message() const;
};

// The message of any exception as the operator sees it; an unknown exception has an empty message.
QString exceptionMessage(const std::exception& e);
