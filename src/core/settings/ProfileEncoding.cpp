/*
 * Tells UTF-8 from Windows-1251 by strict validation and converts either to a QString or to UTF-8
 * bytes. Bytes that are not well-formed UTF-8 count as Windows-1251, where every byte has a
 * character, so detection always gives an answer. The conversions trust the kind they are given
 * and do not check it again. Empty and pure ASCII input is detected as UTF-8, and both kinds
 * convert it alike.
 */
#include "settings/ProfileEncoding.h"

#include <QStringDecoder>

namespace
{

// Windows-1251, bytes 0x80..0xFF. The one unassigned byte, 0x98, maps to U+0098 so that no byte is lost.
constexpr char16_t cp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, //
};

// Goes sequence by sequence: the lead byte sets the length, and the bounds on the second byte shut
// out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
bool isValidUtf8(const uchar* s, qsizetype n)
{
    qsizetype i = 0;
    while (i < n) {
        const uchar c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uchar low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            // A stray continuation byte, C0 or C1 (always overlong), or F5 and above.
            return false;
        }
        // The length test must come first, as it keeps s[i + 1] inside the data: E2 82 at the end
        // has n - i = 2 and extra = 2, so it is rejected as cut short.
        if (n - i <= extra || s[i + 1] < low || s[i + 1] > high)
            return false;
        for (int k = 2; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

ProfileEncoding::Kind ProfileEncoding::detect(QByteArrayView bytes)
{
    return isValidUtf8(reinterpret_cast<const uchar*>(bytes.data()), bytes.size()) ? Utf8 : Windows1251;
}

QString ProfileEncoding::decode(QByteArrayView bytes, Kind kind)
{
    if (kind == Utf8) {
        // ConvertInitialBom: a U+FEFF that starts a name or a value is part of it, not a byte order mark.
        QStringDecoder decoder(
            QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decoder(bytes);
    }
    // Each byte becomes exactly one UTF-16 unit, so the loop fills the whole uninitialised text.
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = uchar(bytes[i]);
        // Byte 0xC0 takes entry 0x40, which is U+0410.
        text[i] = QChar(c < 0x80 ? char16_t(c) : cp1251High[c - 0x80]);
    }
    return text;
}

void ProfileEncoding::appendAsUtf8(QByteArray& out, QByteArrayView bytes, Kind kind)
{
    if (kind == Utf8) {
        out.append(bytes);
        return;
    }
    for (const char byte : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for ASCII without
        // this cast.
        const auto c = uchar(byte);
        if (c < 0x80) {
            out.append(char(c));
        } else {
            const char16_t u = cp1251High[c - 0x80];
            // Two bytes reach up to U+07FF and three cover the rest of the table: 0xC0 is U+0410
            // and gives D0 90, 0x88 is U+20AC and gives E2 82 AC.
            if (u < 0x800) {
                out.append(char(0xC0 | (u >> 6)));
            } else {
                out.append(char(0xE0 | (u >> 12)));
                out.append(char(0x80 | ((u >> 6) & 0x3F)));
            }
            out.append(char(0x80 | (u & 0x3F)));
        }
    }
}
