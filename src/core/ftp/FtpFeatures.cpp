/*
 * Spells each hash algorithm in two ways, as HASH names it and as a command of its own, and reads
 * a FEAT answer into FtpFeatures. The two belong together: offers() looks for these exact
 * spellings in the lists the parser fills, so both sides must stay in upper case.
 */
#include "ftp/FtpFeatures.h"

QString hashAlgorithmName(FtpHashAlgorithm algorithm)
{
    switch (algorithm) {
    case FtpHashAlgorithm::Sha256:
        return QStringLiteral("SHA-256");
    case FtpHashAlgorithm::Sha512:
        return QStringLiteral("SHA-512");
    case FtpHashAlgorithm::Sha1:
        return QStringLiteral("SHA-1");
    case FtpHashAlgorithm::Md5:
        return QStringLiteral("MD5");
    case FtpHashAlgorithm::Crc32:
        // Leaves the switch for the return below, which keeps a return on every path without a
        // default label.
        break;
    }
    return QStringLiteral("CRC32");
}

QString hashCommandName(FtpHashAlgorithm algorithm)
{
    switch (algorithm) {
    case FtpHashAlgorithm::Sha256:
        return QStringLiteral("XSHA256");
    case FtpHashAlgorithm::Sha512:
        return QStringLiteral("XSHA512");
    case FtpHashAlgorithm::Sha1:
        return QStringLiteral("XSHA1");
    case FtpHashAlgorithm::Md5:
        return QStringLiteral("XMD5");
    case FtpHashAlgorithm::Crc32:
        break;
    }
    return QStringLiteral("XCRC");
}

FtpFeatures parseFeatReply(const QString& text)
{
    FtpFeatures features;
    // With fewer than three lines there is no inner line, and no feature is set.
    const QStringList lines = text.split(u'\n');
    // The first and the last line are the reply's frame ("Features:", "End"); a feature line starts with a space,
    // but servers differ, so every inner line counts.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const qsizetype space = line.indexOf(u' ');
        // Servers may write names in any case; the comparisons below expect upper case.
        const QString name = (space < 0 ? line : line.left(space)).toUpper();
        const QString arguments = space < 0 ? QString() : line.mid(space + 1).trimmed();
        if (name == u"MLST") {
            features.mlst = true;
            for (QString fact : arguments.split(u';', Qt::SkipEmptyParts)) {
                fact = fact.trimmed().toLower();
                // "type*;size*;UNIX.mode;" lists type, size and unix.mode, with type and size also
                // in mlstFactsOn. The star is cut first so that the names compare plainly.
                const bool on = fact.endsWith(u'*');
                if (on)
                    fact.chop(1);
                features.mlstFacts << fact;
                if (on)
                    features.mlstFactsOn << fact;
            }
        } else if (name == u"HASH") {
            features.hash = true;
            for (QString algorithm : arguments.split(u';', Qt::SkipEmptyParts)) {
                algorithm = algorithm.trimmed().toUpper();
                if (algorithm.endsWith(u'*')) {
                    algorithm.chop(1);
                    // "SHA-256*;MD5" selects SHA-256 and lists both; with more than one star the
                    // last counts.
                    features.hashSelected = algorithm;
                }
                // A lone "*" leaves an empty name, which must not enter the list.
                if (!algorithm.isEmpty())
                    features.hashAlgorithms << algorithm;
            }
        } else if (name == u"XSHA256" || name == u"XSHA512" || name == u"XSHA1" || name == u"XMD5" || name == u"XCRC") {
            // Stored in upper case, as commandOffers() compares case-sensitively.
            features.hashCommands << name;
        }
    }
    return features;
}
