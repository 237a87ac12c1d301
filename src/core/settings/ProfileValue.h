#pragma once

#include <QString>

// How a value is written after "key=" so that reading the line gives it back unchanged.
//
// A value that a plain line would not give back (control characters, line breaks, blanks at either end, enclosing
// quotes, a lone surrogate, or a value that itself starts with the marker) is written as marker() followed by the
// value with "\\" for a backslash and "\uXXXX" for each such character. Any other value is written as it is.
class ProfileValue
{
public:
    static QString marker() { return QStringLiteral("{esc}"); }
    // The text written after "key=" for a value.
    static QString encode(const QString& value);
    // The value a text starting with marker() stands for; anything it cannot read stands for itself.
    static QString decode(const QString& text);
};
