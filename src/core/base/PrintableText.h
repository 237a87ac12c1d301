#pragma once

#include <QString>
#include <QStringView>

// Which characters printableText() replaces. The places that show outside text have drawn the line in different
// spots; each keeps its own until they are brought together.
enum class ControlCharacters {
    // U+0000..U+001F: what breaks a line or a column.
    C0,
    // The same and U+007F.
    C0AndDelete,
    // The same and U+0080..U+009F: every control character Unicode has, all a terminal may act on.
    All,
};

// Text from outside (a server's reply, a file name, a system's message) made safe to show: a line break (CR, LF or
// CR LF) becomes a blank and every other control character '?', so it can neither break a line, shift a column nor
// steer a terminal.
QString printableText(QStringView text, ControlCharacters replaced = ControlCharacters::All);
