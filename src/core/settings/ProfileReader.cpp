/*
 * Searches the raw bytes of a settings file on demand, without building a table of its contents.
 * The constructor settles where the text begins and which encoding it has; locate() then walks the
 * lines from there and gives back byte offsets, which value() turns into text by trimming,
 * unquoting, decoding and unescaping, in that order. Each lookup scans anew from the start, and
 * its offsets fit only the bytes of the same reader.
 */
#include "settings/ProfileReader.h"

#include "settings/ProfileValue.h"

#include <algorithm>
#include <cstring>

namespace
{

// What the profile reader trims from both ends of names and values.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

void trim(const char* data, qsizetype& begin, qsizetype& end)
{
    while (begin < end && isBlank(data[begin]))
        ++begin;
    while (end > begin && isBlank(data[end - 1]))
        --end;
}

bool isAscii(const QString& s)
{
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

// The members are set up in the order the class declares them, which matters here: the body start
// is read from m_data, and the encoding is judged from the bytes after the byte order mark.
ProfileReader::ProfileReader(QByteArray data)
    : m_data(std::move(data))
    , m_bodyStart(m_data.startsWith("\xEF\xBB\xBF") ? 3 : 0)
    , m_encoding(ProfileEncoding::detect(QByteArrayView(m_data).sliced(m_bodyStart)))
{
}

bool ProfileReader::sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString ProfileReader::decode(qsizetype begin, qsizetype end) const
{
    return ProfileEncoding::decode(QByteArrayView(m_data.constData() + begin, end - begin), m_encoding);
}

ProfileReader::Location ProfileReader::locate(const QString& section, const QString& key) const
{
    Location loc;
    const char* data = m_data.constData();
    const qsizetype size = m_data.size();
    const QByteArray asciiSection = isAscii(section) ? section.toLatin1() : QByteArray();
    const QByteArray asciiKey = isAscii(key) ? key.toLatin1() : QByteArray();
    const auto matches = [&](qsizetype begin, qsizetype end, const QString& name, const QByteArray& ascii) {
        const qsizetype bytes = end - begin;
        // 1 to 3 bytes per UTF-16 unit; most lines are ruled out here without decoding.
        if (bytes < name.size() || bytes > 3 * name.size())
            return false;
        // For a name outside ASCII the ascii array is empty while bytes is at least 1, so this
        // test fails and the comparison goes through decoding. An empty name matches only an empty
        // stretch.
        if (bytes == ascii.size() && std::all_of(data + begin, data + end, [](char c) { return uchar(c) < 0x80; }))
            return qstrnicmp(data + begin, ascii.constData(), size_t(bytes)) == 0;
        return sameName(decode(begin, end), name);
    };

    bool inSection = false;
    bool inFirstSection = false;
    qsizetype pos = m_bodyStart;
    while (pos < size) {
        const auto* newline = static_cast<const char*>(std::memchr(data + pos, '\n', size_t(size - pos)));
        const qsizetype next = newline ? newline - data + 1 : size;
        qsizetype lineEnd = newline ? newline - data : size;
        if (lineEnd > pos && data[lineEnd - 1] == '\r')
            --lineEnd;

        qsizetype begin = pos;
        qsizetype end = lineEnd;
        trim(data, begin, end);
        if (begin < end && data[begin] == '[') {
            // Without a "]" the name runs to the end of the line, so "[FTP" opens FTP too; text
            // after the "]" is ignored.
            const auto* close = static_cast<const char*>(std::memchr(data + begin + 1, ']', size_t(end - begin - 1)));
            qsizetype nameBegin = begin + 1;
            qsizetype nameEnd = close ? close - data : end;
            trim(data, nameBegin, nameEnd);
            // A section that appears again further down is searched as well, but insertAt follows
            // its first occurrence alone, so new keys are gathered there.
            inSection = matches(nameBegin, nameEnd, section, asciiSection);
            inFirstSection = inSection && !loc.sectionFound;
            if (inFirstSection) {
                loc.sectionFound = true;
                loc.insertAt = next;
            }
        } else if (inSection && begin < end) {
            const auto* equals = static_cast<const char*>(std::memchr(data + begin, '=', size_t(end - begin)));
            if (equals) {
                qsizetype keyBegin = begin;
                qsizetype keyEnd = equals - data;
                trim(data, keyBegin, keyEnd);
                if (matches(keyBegin, keyEnd, key, asciiKey)) {
                    loc.keyFound = true;
                    loc.valueBegin = equals - data + 1;
                    // Taken from lineEnd, not from the trimmed end, so that a replaced value takes
                    // its trailing blanks with it.
                    loc.valueEnd = lineEnd;
                    return loc;
                }
                if (inFirstSection)
                    loc.insertAt = next;
            }
        }
        pos = next;
    }
    return loc;
}

std::optional<QString> ProfileReader::value(const QString& section, const QString& key, qsizetype maxLength) const
{
    const Location loc = locate(section, key);
    if (!loc.keyFound)
        return std::nullopt;
    const char* data = m_data.constData();
    qsizetype begin = loc.valueBegin;
    qsizetype end = loc.valueEnd;
    trim(data, begin, end);
    if (end - begin >= 2 && data[begin] == data[end - 1] && (data[begin] == '"' || data[begin] == '\'')) {
        ++begin;
        --end;
    }
    // Only the start of a huge value can come back; at most 6 bytes ("\uXXXX") make one character.
    end = std::min(end, begin + 6 * maxLength + 64);
    QString value = decode(begin, end);
    if (value.startsWith(ProfileValue::marker()))
        value = ProfileValue::decode(value);
    value.truncate(maxLength);
    return value;
}

QByteArray ProfileReader::lineEnding() const
{
    const qsizetype newline = m_data.indexOf('\n');
    return newline > 0 && m_data[newline - 1] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}
