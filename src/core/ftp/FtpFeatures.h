#pragma once

#include <QString>
#include <QStringList>

// A content hash the server can compute of a stored file, strongest first: the order in which one is chosen.
enum class FtpHashAlgorithm { Sha256, Sha512, Sha1, Md5, Crc32 };

// The algorithm's name as HASH and the FEAT line name it ("SHA-256", ..., "CRC32").
QString hashAlgorithmName(FtpHashAlgorithm algorithm);
// The command that hashes with it without HASH: "XSHA256", "XSHA512", "XSHA1", "XMD5", "XCRC".
QString hashCommandName(FtpHashAlgorithm algorithm);

// What a server says it can do in its answer to FEAT (RFC 2389), as far as an upload asks: MLST (RFC 3659) and its
// facts, the HASH command (the IETF draft "File Transfer Protocol HASH Command") with its algorithms and the one
// selected now, and the older one-algorithm hash commands.
struct FtpFeatures {
    bool mlst = false;
    QStringList mlstFacts; // lower case, as listed
    QStringList mlstFactsOn; // those marked with '*': given without asking
    bool hash = false;
    QStringList hashAlgorithms; // upper case, as listed
    QString hashSelected; // the one marked with '*', empty when none is
    QStringList hashCommands; // XSHA256, XSHA512, XSHA1, XMD5, XCRC as listed

    bool hashOffers(FtpHashAlgorithm algorithm) const
    {
        return hash && hashAlgorithms.contains(hashAlgorithmName(algorithm));
    }
    bool commandOffers(FtpHashAlgorithm algorithm) const { return hashCommands.contains(hashCommandName(algorithm)); }
    bool offers(FtpHashAlgorithm algorithm) const { return hashOffers(algorithm) || commandOffers(algorithm); }
};

// The features of a 211 answer to FEAT, its lines joined by "\n" as a reply's text is; a server that lists nothing
// (or refuses FEAT, which the caller knows from the code) offers none of them.
FtpFeatures parseFeatReply(const QString& text);
