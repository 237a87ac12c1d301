/*
 * Turns how an action ends into text.
 */
#include "FailureText.h"

#include "base/AppError.h"

QString failureText(const std::function<void()>& action)
{
    // A thrown object not derived from std::exception passes through to the caller.
    try {
        action();
    } catch (const std::exception& e) {
        return exceptionMessage(e);
    }
    return QStringLiteral("(no failure)");
}
