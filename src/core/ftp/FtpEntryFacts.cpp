/*
 * Turns server answers about a name into FtpEntryFacts, without any state of its own. The MLST
 * parser reads name=value facts, the STAT parser reads "ls -l" lines and hands their first column
 * to parsePermissionString(). What is absent or unreadable stays unset, or Unknown for the type,
 * instead of raising an error.
 */
#include "ftp/FtpEntryFacts.h"

#include "ftp/protocol/FtpSizeReply.h"

#include <QStringList>

FtpEntryFacts parseMlstReply(const QString& text)
{
    FtpEntryFacts facts;
    for (const QString& line : text.split(u'\n')) {
        // "size=12000;type=file;UNIX.mode=0644; x.bin": facts up to the first space, the name after it.
        const QString trimmed = line.trimmed();
        // The first "; " ends the facts, so a name holding ';' or '=' is not read as one. Lines
        // with neither that mark nor a closing ';' are the reply's frame and are skipped.
        const qsizetype space = trimmed.indexOf(QStringLiteral("; "));
        if (space < 0 && !trimmed.endsWith(u';'))
            continue;
        const QString factText = space < 0 ? trimmed : trimmed.left(space + 1);
        for (const QString& fact : factText.split(u';', Qt::SkipEmptyParts)) {
            const qsizetype equals = fact.indexOf(u'=');
            // Skips a fact without '=' or with nothing before it.
            if (equals <= 0)
                continue;
            const QString key = fact.left(equals).toLower();
            const QString value = fact.mid(equals + 1);
            if (key == u"type") {
                const QString type = value.toLower();
                if (type == u"file")
                    facts.type = FtpEntryFacts::Type::File;
                else if (type == u"dir" || type == u"cdir" || type == u"pdir")
                    facts.type = FtpEntryFacts::Type::Folder;
                else
                    facts.type = FtpEntryFacts::Type::Unknown; // a link or a device: nothing to store over
            } else if (key == u"size") {
                facts.size = parseSizeReply(value);
            } else if (key == u"unix.mode") {
                // Octal digits; pyftpdlib writes them as Python does ("0o644").
                const QString digits = value.startsWith(QStringLiteral("0o")) ? value.mid(2) : value;
                bool ok = false;
                // "0o644" becomes "644", read as octal. Text that is no octal number, or a value
                // beyond twelve bits, leaves the mode unset.
                const int mode = digits.toInt(&ok, 8);
                if (ok && mode >= 0 && mode <= 07777)
                    facts.mode = mode;
            }
        }
        // The first line with facts decides; later ones are not looked at.
        break;
    }
    return facts;
}

std::optional<int> parsePermissionString(const QString& text)
{
    // One type letter and nine permission letters; anything after them is ignored.
    if (text.size() < 10)
        return std::nullopt;
    int mode = 0;
    static const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        const QChar c = text[i + 1];
        // Runs from 0400 for the owner's 'r' at i = 0 down to 1 at i = 8.
        const int bit = 1 << (8 - i);
        const bool execute = i % 3 == 2;
        if (c == QLatin1Char(letters[i])) {
            mode |= bit;
        } else if (execute && (c == u's' || c == u'S' || c == u't' || c == u'T')) {
            // setuid, setgid, sticky: lower case with the execute bit, upper case without it.
            if (c == u's' || c == u't')
                mode |= bit;
            // The position picks the bit, not the letter. In "-rwsr-xr-x" the 's' at i = 2 adds
            // 0100 and 04000, for 04755 in all.
            mode |= i == 2 ? 04000 : i == 5 ? 02000 : 01000;
        } else if (c != u'-') {
            // A letter out of place, as in "-wr-------", means this is no mode string.
            return std::nullopt;
        }
    }
    return mode;
}

FtpEntryFacts parseStatListing(const QString& text, const QString& name)
{
    FtpEntryFacts facts;
    const QStringList lines = text.split(u'\n');
    // Leaves out the first and last line, the reply's frame, so a text of two lines or fewer gives
    // Unknown.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QString line = lines[i];
        // mode, links, owner, group, size, month, day, time or year, then the name (which may hold spaces).
        QStringList fields;
        qsizetype at = 0;
        // Columns may be padded with any number of spaces; afterwards `at` stands just behind the
        // eighth one.
        while (fields.size() < 8) {
            while (at < line.size() && line[at].isSpace())
                ++at;
            const qsizetype start = at;
            while (at < line.size() && !line[at].isSpace())
                ++at;
            if (start == at)
                break;
            fields << line.mid(start, at - start);
        }
        if (fields.size() < 8 || at >= line.size())
            continue;
        // Skips exactly one separator, so a name that begins with a space keeps it.
        const QString entry = line.mid(at + 1);
        const QChar kind = fields[0][0];
        // A "." line shows that the server listed the inside of a folder, so the name itself need
        // not appear.
        if (entry == u"." && kind == u'd') {
            facts.type = FtpEntryFacts::Type::Folder;
            return facts;
        }
        if (entry != name)
            continue;
        if (kind == u'd') {
            facts.type = FtpEntryFacts::Type::Folder;
        } else if (kind == u'-') {
            facts.type = FtpEntryFacts::Type::File;
            facts.size = parseSizeReply(fields[4]);
            facts.mode = parsePermissionString(fields[0]);
        }
        // Another kind, such as 'l' for a link, ends the search too, with the type left Unknown.
        return facts;
    }
    return facts;
}
