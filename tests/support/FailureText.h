#pragma once

#include <QString>
#include <functional>

// Runs the action and returns the message of the exception it throws, or "(no failure)" when it returns normally.
QString failureText(const std::function<void()>& action);
