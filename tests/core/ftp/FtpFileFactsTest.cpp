// What servers say of their features, of a name in a folder and of a stored file's hash, from the answers real
// servers give (proftpd, pyftpdlib, vsftpd), as pure text.
#include "ftp/FtpEntryFacts.h"
#include "ftp/FtpFeatures.h"
#include "ftp/FtpHashReply.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace
{
TEST(FtpFeatures, proftpdWithDigests_offersHashAndTheOlderCommands)
{
    // The stars carry meaning: in the HASH line they mark the selected algorithm, in the MLST line
    // the facts the server sends without being asked. The server writes UNIX.mode, yet the lookup
    // below uses unix.mode, so fact names have to be folded to lower case when parsed.
    const FtpFeatures features = parseFeatReply(QStringLiteral(
        "Features:\n AUTH TLS\n HASH CRC32;MD5;SHA-1*;SHA-256;SHA-512;\n MLST modify*;perm*;size*;type*;UNIX.mode*;\n"
        " RANG STREAM\n XCRC\n XMD5\n XSHA\n XSHA1\n XSHA256\n XSHA512\nEnd"));
    EXPECT_TRUE(features.mlst);
    EXPECT_TRUE(features.mlstFactsOn.contains(QStringLiteral("unix.mode")));
    EXPECT_EQ(features.hashSelected, QStringLiteral("SHA-1"));
    // This server names every algorithm twice, in the HASH line and through an X command. The two
    // sources are checked apart, since a client has to know which of the two commands it may send.
    for (const FtpHashAlgorithm algorithm : { FtpHashAlgorithm::Sha256, FtpHashAlgorithm::Sha512,
             FtpHashAlgorithm::Sha1, FtpHashAlgorithm::Md5, FtpHashAlgorithm::Crc32 }) {
        EXPECT_TRUE(features.hashOffers(algorithm)) << hashAlgorithmName(algorithm).toStdString();
        EXPECT_TRUE(features.commandOffers(algorithm)) << hashCommandName(algorithm).toStdString();
    }
}

TEST(FtpFeatures, plainServers_offerNoHash_andAModeOnlyWhenAsked)
{
    const FtpFeatures vsftpd = parseFeatReply(
        QStringLiteral("Features:\n AUTH TLS\n EPRT\n EPSV\n MDTM\n PASV\n REST STREAM\n SIZE\n TVFS\nEnd"));
    EXPECT_FALSE(vsftpd.mlst);
    // offers() asks about either way of getting a hash, so it is false here only because there is
    // neither a HASH line nor an X command.
    EXPECT_FALSE(vsftpd.offers(FtpHashAlgorithm::Crc32));
    const FtpFeatures pyftpdlib = parseFeatReply(QStringLiteral(
        "Features supported:\n EPRT\n MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;\n SIZE\n"
        "End FEAT."));
    // unix.mode has no star here, so the server knows the fact but leaves it out until OPTS MLST
    // turns it on. It must therefore be in mlstFacts and missing from mlstFactsOn; mixing up the
    // two sets would make a client wait for a mode that is not sent.
    EXPECT_TRUE(pyftpdlib.mlstFacts.contains(QStringLiteral("unix.mode")));
    EXPECT_FALSE(pyftpdlib.mlstFactsOn.contains(QStringLiteral("unix.mode")));
    // Only the older command for one algorithm: that one, and no HASH.
    const FtpFeatures xmd5 = parseFeatReply(QStringLiteral("Features:\n XMD5\nEnd"));
    EXPECT_TRUE(xmd5.offers(FtpHashAlgorithm::Md5));
    EXPECT_FALSE(xmd5.hashOffers(FtpHashAlgorithm::Md5));
    EXPECT_FALSE(xmd5.offers(FtpHashAlgorithm::Sha256));
}

// One answer text with the result expected of it. The range fields come last and have defaults, so
// cases that fail or have no range can leave them out.
struct HashCase {
    const char* name;
    const char* text;
    const char* algorithm; // for HASH; nullptr: an older command with a digest of `bytes`
    // For an older command this length is handed to the parser, as such an answer does not have to
    // name its algorithm. For HASH it is only compared with the size of the digest found.
    int bytes;
    bool parses;
    qint64 start = -1; // -1: no range
    qint64 end = -1;
};

class HashReplies : public testing::TestWithParam<HashCase>
{
};

TEST_P(HashReplies, giveTheDigestAndTheRangeOrNothing)
{
    const HashCase& c = GetParam();
    // A null algorithm picks the parser for the older commands, so the null pointer is not turned
    // into a string.
    const std::optional<FtpHashAnswer> answer = c.algorithm
        ? parseHashReply(QString::fromUtf8(c.text), QString::fromUtf8(c.algorithm))
        : parseHashCommandReply(QString::fromUtf8(c.text), c.bytes);
    // This has to be an ASSERT: if a text that should parse does not, or the reverse, the checks
    // below would be meaningless. Cases that expect a refusal end at the return.
    ASSERT_EQ(answer.has_value(), c.parses);
    if (!answer)
        return;
    // The digest is held as raw bytes, not as hex text: the 64 hex digits of a SHA-256 make 32
    // bytes.
    EXPECT_EQ(answer->digest.size(), c.bytes);
    // An absent range becomes -1, the default of the case fields, so a range invented for an X
    // command answer would fail here as well.
    EXPECT_EQ(answer->rangeStart.value_or(-1), c.start);
    EXPECT_EQ(answer->rangeEnd.value_or(-1), c.end);
}

// The refused texts each break one rule: the algorithm must be the one asked for, the digest must
// have its full length and hold only hex digits, and HASH must give a range. In the last case 32
// hex digits make 16 bytes where 32 are wanted. The names become part of the test names, so they
// must be unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(Texts, HashReplies,
    testing::Values(HashCase { "proftpdHash",
                        "Computing SHA-256 digest\nSHA-256 0-12000 "
                        "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 x.bin",
                        "SHA-256", 32, true, 0, 12000 },
        HashCase { "nameWithBlanks",
            "SHA-256 0-4 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 a b.zip", "SHA-256", 32, true,
            0, 4 },
        HashCase { "otherAlgorithmThanAsked", "SHA-1 0-4 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b x.bin", "SHA-256", 32,
            false },
        HashCase { "digestTooShort", "SHA-256 0-4 9f86d081 x.bin", "SHA-256", 32, false },
        HashCase { "noRange", "SHA-256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 x.bin",
            "SHA-256", 32, false },
        HashCase { "notHex", "SHA-256 0-4 zf86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 x.bin",
            "SHA-256", 32, false },
        HashCase { "proftpdXsha256UpperCase",
            "Computing SHA256 digest\n9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", nullptr, 32,
            true },
        HashCase { "xcrcWithName", "B7A2E0F1 x.bin", nullptr, 4, true },
        HashCase { "commandAnswerOfOtherLength", "9f86d081884c7d659a2feaa0c55ad015", nullptr, 32, false }),
    [](const testing::TestParamInfo<HashCase>& info) { return std::string(info.param.name); });

TEST(FtpEntryFacts, mlstGivesTypeSizeAndMode_inTheFormsServersWriteThem)
{
    const FtpEntryFacts proftpd = parseMlstReply(QStringLiteral(
        "Start of list for x.bin\n modify=20261215013802;perm=adfrw;size=300000000;type=file;UNIX.mode=0644; /x.bin\n"
        "End of list"));
    EXPECT_EQ(proftpd.type, FtpEntryFacts::Type::File);
    EXPECT_EQ(proftpd.size, 300000000);
    // The digits are octal: 0644 read as a decimal number would give other permission bits.
    EXPECT_EQ(proftpd.mode, 0644);
    const FtpEntryFacts pyftpdlib
        = parseMlstReply(QStringLiteral("Listing \"/a.zip\":\n size=1;type=file;unix.mode=0o600; /a.zip\nEnd MLST."));
    // pyftpdlib writes the mode with the prefix 0o, which must be skipped and not end the number.
    EXPECT_EQ(pyftpdlib.mode, 0600);
    const FtpEntryFacts folder = parseMlstReply(QStringLiteral("Listing a\n type=dir;UNIX.mode=0755; a\nEnd"));
    EXPECT_EQ(folder.type, FtpEntryFacts::Type::Folder);
    const FtpEntryFacts link = parseMlstReply(QStringLiteral("Listing a\n type=OS.unix=slink:/etc;size=4; a\nEnd"));
    // The value itself holds an equals sign, so a fact is split at the first one. A link is
    // reported as neither file nor folder.
    EXPECT_EQ(link.type, FtpEntryFacts::Type::Unknown);
}

// A listing and what may be concluded from it; -1 stands for a mode or size that must be absent,
// not zero.
struct ListingCase {
    const char* name;
    const char* text;
    FtpEntryFacts::Type type;
    int mode; // -1: none
    qint64 size; // -1: none
};

class StatListings : public testing::TestWithParam<ListingCase>
{
};

TEST_P(StatListings, tellFileFolderOrNothingSure)
{
    const ListingCase& c = GetParam();
    // All cases ask for the same name. Its blank means that the name cannot be taken as the last
    // word of a line.
    const FtpEntryFacts facts = parseStatListing(QString::fromUtf8(c.text), QStringLiteral("a b.zip"));
    EXPECT_EQ(facts.type, c.type);
    EXPECT_EQ(facts.mode.value_or(-1), c.mode);
    EXPECT_EQ(facts.size.value_or(-1), c.size);
}

// A folder lists its contents, so the entry "." gives it away; its mode and size are not passed
// on, although the line shows them. "a b.zip.part" only begins with the wanted name and must not
// count as a match. The two file lines differ in their date, one with a time and one with a year.
INSTANTIATE_TEST_SUITE_P(Vsftpd, StatListings,
    testing::Values(ListingCase { "file",
                        "Status follows:\n-rw-r--r--    1 0        0        12000 Dec 15 01:36 a b.zip\nEnd of status",
                        FtpEntryFacts::Type::File, 0644, 12000 },
        ListingCase { "fileTightMode", "Status follows:\n-rw-------    1 0  0  7 Jan  1  2025 a b.zip\nEnd",
            FtpEntryFacts::Type::File, 0600, 7 },
        ListingCase { "folderListsItsDots",
            "Status follows:\ndrwxrwxrwx    2 0        0            4096 Dec 15 01:36 .\n"
            "drwxr-xr-x    4 999      995          4096 Dec 15 01:36 ..\nEnd of status",
            FtpEntryFacts::Type::Folder, -1, -1 },
        // Nothing listed: a missing name and an empty folder look alike.
        ListingCase { "empty", "Status follows:\nEnd of status", FtpEntryFacts::Type::Unknown, -1, -1 },
        ListingCase { "otherName", "Status follows:\n-rw-r--r-- 1 0 0 5 Dec 15 01:36 a b.zip.part\nEnd",
            FtpEntryFacts::Type::Unknown, -1, -1 }),
    [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

TEST(FtpEntryFacts, permissionStrings)
{
    // The first character is the type and is skipped; then each group of three makes one octal
    // digit: rwx is 7, r-x is 5, --- is 0.
    EXPECT_EQ(parsePermissionString(QStringLiteral("-rwxr-x---")), 0750);
    // A small s or t means the special bit together with execute: 4000 + 2000 + 1000 on top of
    // 0755.
    EXPECT_EQ(parsePermissionString(QStringLiteral("-rwsr-sr-t")), 07755);
    // A capital S or T sets the special bit without execute, so rwS gives 6 and r-T gives 4: 4000
    // + 1000 + 0644.
    EXPECT_EQ(parsePermissionString(QStringLiteral("-rwSr--r-T")), 05644);
    EXPECT_EQ(parsePermissionString(QStringLiteral("-rw-r--r--+")), 0644);
    // A string that is too short or has an unknown letter gives no value at all, which differs
    // from mode 0.
    EXPECT_FALSE(parsePermissionString(QStringLiteral("-rw-r--")));
    EXPECT_FALSE(parsePermissionString(QStringLiteral("-rw-q--r--")));
}
} // namespace
