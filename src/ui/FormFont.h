#pragma once

#include <QFont>

// The faces the windows are laid out for (Tahoma, and "MS Sans Serif" for the about box's link), or, where they
// are missing, the first installed face of about the same width. The choice is made once: asking the font
// system for a missing face costs a search through every installed font each time.
class FormFont
{
public:
    static QFont form(); // Tahoma, 11 pixels
    static QFont link(); // MS Sans Serif, 11 pixels
};
