#include "settings/ProfileFile.h"

#include "base/AppError.h"
#include "base/StrictInt.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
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
            return false;
        }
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

bool isHighSurrogateAt(const QString& s, qsizetype i)
{
    return s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate();
}

bool isLowSurrogateAt(const QString& s, qsizetype i)
{
    return s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate();
}

// Characters that one plain line cannot carry unchanged: control characters (line breaks and U+0000 among them)
// and surrogates without their partner, which UTF-8 cannot express.
bool isUnsafeAt(const QString& s, qsizetype i)
{
    const char16_t c = s[i].unicode();
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    if (QChar::isSurrogate(c))
        return !isHighSurrogateAt(s, i) && !isLowSurrogateAt(s, i);
    return false;
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

bool isAscii(const QString& s)
{
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Replaces the file in one step: the bytes go to a new file (mode 0600) beside it, reach the disk, and only then
// take the old file's name, so a failure at any point leaves the old file whole. A symbolic link is followed and
// stays a link. (QSaveFile is not used: Qt 6.4 commits a file whose write failed with ENOSPC, and syncs nothing.)
bool replaceFile(const QString& path, const QByteArray& bytes)
{
    QString target = path;
    for (int depth = 0; depth < 32 && QFileInfo(target).isSymLink(); ++depth)
        target = QFileInfo(target).symLinkTarget();
    const QByteArray finalName = QFile::encodeName(target);
    QByteArray tempName = finalName + ".XXXXXX";
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempName.constData(), finalName.constData()) == 0;
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    // The new name itself reaches the disk with its folder; a failure here no longer endangers the old data.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

} // namespace

struct ProfileFile::Location {
    bool sectionFound = false;
    // Where a new key of the section goes: after the last key line of its first occurrence, or after its header.
    qsizetype insertAt = 0;
    bool keyFound = false;
    qsizetype valueBegin = 0; // the raw value: from after "=" to the end of the line, line ending excluded
    qsizetype valueEnd = 0;
};

ProfileFile::ProfileFile(QString path)
    : m_path(std::move(path))
{
    const QFileInfo info(m_path);
    if (!info.exists())
        return;
    m_loaded = false;
    // Only a regular file is read: a folder, a device or a pipe (which could block forever) counts as unreadable.
    if (!info.isFile() || info.size() > maxFileSize)
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray data = file.read(maxFileSize + 1);
    if (file.error() != QFileDevice::NoError || data.size() > maxFileSize)
        return;
    setContents(std::move(data));
    m_loaded = true;
}

ProfileFile ProfileFile::fromContents(const QByteArray& contents)
{
    ProfileFile file;
    file.setContents(contents);
    return file;
}

void ProfileFile::setContents(QByteArray contents)
{
    m_data = std::move(contents);
    m_bodyStart = m_data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    m_utf8 = isValidUtf8(reinterpret_cast<const uchar*>(m_data.constData()) + m_bodyStart, m_data.size() - m_bodyStart);
}

QString ProfileFile::decode(qsizetype begin, qsizetype end) const
{
    if (m_utf8) {
        // ConvertInitialBom: a U+FEFF that starts a name or a value is part of it, not a byte order mark.
        QStringDecoder decoder(
            QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decoder(QByteArrayView(m_data.constData() + begin, end - begin));
    }
    QString text(end - begin, Qt::Uninitialized);
    for (qsizetype i = begin; i < end; ++i) {
        const auto c = uchar(m_data[i]);
        text[i - begin] = QChar(c < 0x80 ? char16_t(c) : cp1251High[c - 0x80]);
    }
    return text;
}

void ProfileFile::appendOriginal(QByteArray& out, qsizetype begin, qsizetype end) const
{
    if (m_utf8) {
        out.append(m_data.constData() + begin, end - begin);
        return;
    }
    // A Windows-1251 file is written back as UTF-8 as a whole, so that it never mixes two encodings.
    for (qsizetype i = begin; i < end; ++i) {
        const auto c = uchar(m_data[i]);
        if (c < 0x80) {
            out.append(char(c));
        } else {
            const char16_t u = cp1251High[c - 0x80];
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

ProfileFile::Location ProfileFile::locate(const QString& section, const QString& key) const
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
            const auto* close = static_cast<const char*>(std::memchr(data + begin + 1, ']', size_t(end - begin - 1)));
            qsizetype nameBegin = begin + 1;
            qsizetype nameEnd = close ? close - data : end;
            trim(data, nameBegin, nameEnd);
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

bool ProfileFile::hasSection(const QString& section) const
{
    return locate(section, QString()).sectionFound;
}

std::optional<QString> ProfileFile::find(const QString& section, const QString& key) const
{
    // A value written on this object but not yet saved reads as it will read from the saved file.
    for (const Write& write : m_writes) {
        if (sameName(write.section, section) && sameName(write.key, key))
            return write.value.left(maxValueLength);
    }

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
    end = std::min(end, begin + 6 * maxValueLength + 64);
    QString value = decode(begin, end);
    if (value.startsWith(encodedMarker()))
        value = decodeValue(value);
    value.truncate(maxValueLength);
    return value;
}

QString ProfileFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    return find(section, key).value_or(defaultValue);
}

bool ProfileFile::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    const std::optional<QString> text = find(section, key);
    if (!text)
        return defaultValue;
    const std::optional<qint32> number = parseStrictInt(*text);
    return number ? *number != 0 : defaultValue;
}

void ProfileFile::writeString(const QString& section, const QString& key, const QString& value)
{
    for (Write& write : m_writes) {
        if (sameName(write.section, section) && sameName(write.key, key)) {
            write.value = value;
            return;
        }
    }
    m_writes.push_back({ section, key, value });
}

void ProfileFile::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray ProfileFile::lineEnding() const
{
    const qsizetype newline = m_data.indexOf('\n');
    return newline > 0 && m_data[newline - 1] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

QByteArray ProfileFile::contents() const
{
    struct Patch {
        qsizetype at;
        qsizetype resumeAt;
        QByteArray text;
        bool newLine;
    };
    struct NewSection {
        QString name;
        QByteArray lines;
    };
    const QByteArray eol = lineEnding();
    std::vector<Patch> patches;
    std::vector<NewSection> newSections;
    for (const Write& write : m_writes) {
        const QByteArray value = encodeValue(write.value).toUtf8();
        const QByteArray line = write.key.toUtf8() + '=' + value + eol;
        const Location loc = locate(write.section, write.key);
        if (loc.keyFound) {
            patches.push_back({ loc.valueBegin, loc.valueEnd, value, false });
        } else if (loc.sectionFound) {
            patches.push_back({ loc.insertAt, loc.insertAt, line, true });
        } else {
            auto it = std::find_if(newSections.begin(), newSections.end(),
                [&](const NewSection& s) { return sameName(s.name, write.section); });
            if (it == newSections.end())
                it = newSections.insert(newSections.end(), { write.section, QByteArray() });
            it->lines += line;
        }
    }
    std::stable_sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) { return a.at < b.at; });

    QByteArray out;
    out.reserve(m_data.size() + m_data.size() / (m_utf8 ? 16 : 2) + 256);
    out.append(m_data.constData(), m_bodyStart);
    // New lines start on a line of their own, even after a last line without a line ending; a carriage return
    // that ends the file already is the first half of one.
    const auto startLine = [&] {
        if (out.endsWith('\r'))
            out += '\n';
        else if (out.size() > m_bodyStart && !out.endsWith('\n'))
            out += eol;
    };
    qsizetype cursor = m_bodyStart;
    for (const Patch& patch : patches) {
        appendOriginal(out, cursor, patch.at);
        if (patch.newLine)
            startLine();
        out += patch.text;
        cursor = patch.resumeAt;
    }
    appendOriginal(out, cursor, m_data.size());
    for (const NewSection& section : newSections) {
        startLine();
        out += '[' + section.name.toUtf8() + ']' + eol + section.lines;
    }
    return out;
}

void ProfileFile::updateFile()
{
    if (m_writes.empty())
        return;
    const auto refuse = [this] { throw AppError(QStringLiteral("Unable to write to %1").arg(m_path)); };
    if (!m_loaded)
        refuse();
    const QFileInfo info(m_path);
    // A file made read-only is left alone, whoever runs the program (root would otherwise ignore the mode).
    constexpr auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (info.exists() && (!info.isFile() || !info.isWritable() || !(info.permissions() & anyWrite)))
        refuse();
    const QByteArray out = contents();
    if (!replaceFile(m_path, out))
        refuse();
    setContents(out);
    m_writes.clear();
}

QString ProfileFile::encodeValue(const QString& value)
{
    bool plain = !value.startsWith(encodedMarker());
    for (qsizetype i = 0; plain && i < value.size(); ++i)
        plain = !isUnsafeAt(value, i);
    if (plain && !value.isEmpty()) {
        const QChar first = value.front();
        const QChar last = value.back();
        if (first == u' ' || last == u' ' || (value.size() >= 2 && first == last && isQuote(first)))
            plain = false;
    }
    if (plain)
        return value;

    QString text = encodedMarker();
    text.reserve(text.size() + value.size() + 16);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            text += QStringLiteral("\\\\");
        else if (isUnsafeAt(value, i) || (c == u' ' && i == value.size() - 1)) // a last blank would be trimmed
            text += QStringLiteral("\\u%1").arg(QString::number(c.unicode(), 16).toUpper(), 4, QChar(u'0'));
        else
            text += c;
    }
    return text;
}

QString ProfileFile::decodeValue(const QString& text)
{
    QString value;
    value.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = encodedMarker().size(); i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < n && text[i + 1] == u'\\') {
            value += u'\\';
            ++i;
            continue;
        }
        if (c == u'\\' && i + 5 < n && text[i + 1] == u'u') {
            int code = 0;
            bool ok = true;
            for (int k = 2; k <= 5 && ok; ++k) {
                const int digit = hexDigit(text[i + k]);
                ok = digit >= 0;
                code = code * 16 + digit;
            }
            if (ok) {
                value += QChar(char16_t(code));
                i += 5;
                continue;
            }
        }
        // Anything else, a stray backslash included, stands for itself.
        value += c;
    }
    return value;
}
