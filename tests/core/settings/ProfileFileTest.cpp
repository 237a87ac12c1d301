/*
 * Checks reading and saving of an INI-style file through ProfileFile, mostly against exact bytes
 * on disk. A typical test puts bytes into a temporary file, reads or changes keys through one
 * object, calls updateFile() and compares the whole file. Writes stay in the object until that
 * call, so a test that skips it sees no change on disk. Table-driven tests cover hand-written
 * values, exact round trips and the choice between UTF-8 and Windows-1251. The last group makes
 * saving impossible in several ways and expects an AppError with the old contents left in place.
 */
#include "settings/ProfileFile.h"
#include "SystemCalls.h"
#include "base/AppError.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

const QString kFtp = QStringLiteral("FTP");

// The folder is new for each test and data.ini does not exist in it until a test creates it. Tests
// rely on this to start from a missing file.
class ProfileFileTest : public ::testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("data.ini")); }
    // Opens without text mode, so line endings reach the disk as given. A failed ASSERT leaves
    // only this helper, not the calling test. The file is closed on return, before the code under
    // test opens it.
    static void put(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // A file that cannot be opened gives the same empty result as an empty file, so callers that
    // care must check existence themselves.
    static QByteArray get(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Writes one key into the file on disk and reads it back through a fresh object.
    QString roundTrip(const QString& value)
    {
        ProfileFile writer(path());
        writer.writeString(kFtp, QStringLiteral("Key"), value);
        writer.updateFile();
        // The marker default tells a lost key from one stored with an empty value. Repeated calls
        // work on the same file, so a second call overwrites the key left by the first.
        return ProfileFile(path()).readString(kFtp, QStringLiteral("Key"), QStringLiteral("<missing>"));
    }

    QTemporaryDir m_dir;
};

TEST_F(ProfileFileTest, namesMatchWithoutLetterCase)
{
    // Section and key both differ in case from the names asked for. The second lookup shows that a
    // key is found only under its own section.
    put(path(), "[ftp]\r\nipFTP=10.0.0.7\r\n");
    const ProfileFile file(path());
    EXPECT_EQ(file.readString(kFtp, QStringLiteral("IPftp"), QString()), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(
        file.readString(QStringLiteral("Other"), QStringLiteral("IPftp"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST_F(ProfileFileTest, saveKeepsEverythingItDidNotChangeByteForByte)
{
    // The input mixes lines a save must leave alone: comments, stray text, a same-named key in
    // another section, odd spacing, and a last line without an ending.
    const QByteArray before = "; written by hand\r\n"
                              "stray line before any section\r\n"
                              "[Other]\r\n"
                              "UserFtp=not ours\r\n"
                              "\r\n"
                              "[FTP]\r\n"
                              "  userftp = old  \r\n"
                              "# a note\r\n"
                              "Unknown=\"kept\"\r\n"
                              "line without equals\r\n"
                              "\r\n"
                              "[Tail]\r\n"
                              "z=\x01\tq";
    put(path(), before);
    ProfileFile file(path());
    file.writeString(kFtp, QStringLiteral("UserFtp"), QStringLiteral("new"));
    file.writeString(kFtp, QStringLiteral("DirLocal"), QStringLiteral("D:\\Catalogs"));
    file.writeString(QStringLiteral("Fresh"), QStringLiteral("A"), QStringLiteral("1"));
    file.updateFile();
    // A changed key keeps its text up to the equals sign, here the indent and the lower-case name,
    // and everything after it is replaced. A new key goes after the last key line of its section,
    // so DirLocal lands below Unknown and above the line without equals. A new section goes to the
    // end, after the unfinished last line has been closed. Added line endings follow the file's
    // own, CRLF here.
    EXPECT_EQ(get(path()),
        QByteArray("; written by hand\r\n"
                   "stray line before any section\r\n"
                   "[Other]\r\n"
                   "UserFtp=not ours\r\n"
                   "\r\n"
                   "[FTP]\r\n"
                   "  userftp =new\r\n"
                   "# a note\r\n"
                   "Unknown=\"kept\"\r\n"
                   "DirLocal=D:\\Catalogs\r\n"
                   "line without equals\r\n"
                   "\r\n"
                   "[Tail]\r\n"
                   "z=\x01\tq\r\n"
                   "[Fresh]\r\n"
                   "A=1\r\n"));
}

TEST_F(ProfileFileTest, newFileHoldsTheSectionThenTheKeysInWriteOrderOwnerOnly)
{
    ProfileFile file(path());
    file.writeString(kFtp, QStringLiteral("B"), QStringLiteral("2"));
    file.writeString(kFtp, QStringLiteral("A"), QStringLiteral("1"));
    file.writeBool(kFtp, QStringLiteral("C"), true);
    file.writeBool(kFtp, QStringLiteral("D"), false);
    EXPECT_FALSE(QFile::exists(path())) << "writes are buffered until updateFile()";
    // Reads on the same object see buffered writes, again without regard to case.
    EXPECT_EQ(file.readString(kFtp, QStringLiteral("b"), QString()), QStringLiteral("2"));
    file.updateFile();
    // Keys keep the order of writing rather than being sorted, and booleans are stored as 1 and 0.
    EXPECT_EQ(get(path()), QByteArray("[FTP]\nB=2\nA=1\nC=1\nD=0\n"));
    EXPECT_TRUE(SystemCalls::ownerOnly(path()));
}

TEST_F(ProfileFileTest, savedExistingFileEndsOwnerOnly)
{
    put(path(), "[FTP]\nA=1\n");
    // The file starts out readable by group and others, so the final check passes only if saving
    // narrows its permissions.
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    ProfileFile file(path());
    file.writeString(kFtp, QStringLiteral("A"), QStringLiteral("2"));
    file.updateFile();
    EXPECT_TRUE(SystemCalls::ownerOnly(path()));
}

TEST_F(ProfileFileTest, linesAreAddedAfterALastLineWithoutLineEnding)
{
    put(path(), "[FTP]");
    ProfileFile file(path());
    file.writeString(kFtp, QStringLiteral("A"), QStringLiteral("1"));
    file.updateFile();
    EXPECT_EQ(get(path()), QByteArray("[FTP]\nA=1\n"));
}

TEST_F(ProfileFileTest, firstOfDuplicateKeysIsReadAndWritten)
{
    // The two section headers differ only in case and count as one section when reading, so B is
    // found under the second. A write changes the first A and leaves the second as it was.
    put(path(), "[FTP]\nA=first\nA=second\n[ftp]\nB=later section\n");
    ProfileFile file(path());
    EXPECT_EQ(file.readString(kFtp, QStringLiteral("A"), QString()), QStringLiteral("first"));
    EXPECT_EQ(file.readString(kFtp, QStringLiteral("B"), QString()), QStringLiteral("later section"));
    file.writeString(kFtp, QStringLiteral("A"), QStringLiteral("new"));
    file.updateFile();
    EXPECT_EQ(get(path()), QByteArray("[FTP]\nA=new\nA=second\n[ftp]\nB=later section\n"));
}

TEST_F(ProfileFileTest, byteOrderMarkIsSkippedWhenReadingAndKept)
{
    // Were the mark taken as text, the first line would not be recognised as a section header and
    // A would not be found.
    put(path(), "\xEF\xBB\xBF[FTP]\nA=1\n");
    ProfileFile file(path());
    EXPECT_EQ(file.readString(kFtp, QStringLiteral("A"), QString()), QStringLiteral("1"));
    file.writeString(kFtp, QStringLiteral("A"), QStringLiteral("2"));
    file.updateFile();
    EXPECT_EQ(get(path()), QByteArray("\xEF\xBB\xBF[FTP]\nA=2\n"));
}

TEST_F(ProfileFileTest, valuesAreCutAt2047Characters)
{
    const QString longText(3000, u'ж');
    // The lengths straddle the limit: 2046 and 2047 come back whole, 2048 and 3000 come back as
    // 2047. The letter takes two bytes in UTF-8, which shows that the limit counts characters and
    // not bytes.
    for (qsizetype length : { 2046, 2047, 2048, 3000 })
        EXPECT_EQ(roundTrip(longText.left(length)), longText.left(std::min<qsizetype>(length, 2047))) << length;
    // The cut applies to the value, not to its encoded form.
    const QString encoded = QString(3000, QChar(1));
    EXPECT_EQ(roundTrip(encoded), encoded.left(2047));
}

// The first field is the raw text placed after "Key=" in the file, the second the value that must
// be read from it.
struct PlainCase {
    const char* line;
    const char* value;
};

class PlainValueTest : public ProfileFileTest, public ::testing::WithParamInterface<PlainCase>
{
};

TEST_P(PlainValueTest, readsAsTheProfileFunctionsDo)
{
    put(path(), QByteArray("[FTP]\r\nKey=") + GetParam().line + "\r\n");
    EXPECT_EQ(ProfileFile(path()).readString(kFtp, QStringLiteral("Key"), QStringLiteral("<missing>")),
        QString::fromUtf8(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(HandWritten, PlainValueTest,
    ::testing::Values(PlainCase { "  abc \t", "abc" }, PlainCase { "\"abc\"", "abc" }, PlainCase { "'abc'", "abc" },
        PlainCase { " \" a b \" ", " a b " }, PlainCase { "\"\"", "" }, PlainCase { "\"", "\"" },
        PlainCase { "\"abc'", "\"abc'" }, PlainCase { "\"a\"b\"", "a\"b" }, PlainCase { "", "" },
        PlainCase { "a=b", "a=b" }, PlainCase { "{esc}C:\\\\x\\u0009y", "C:\\x\ty" },
        PlainCase { "{esc}bad\\u12 \\q", "bad\\u12 \\q" }, PlainCase { "C:\\Каталоги\\2024", "C:\\Каталоги\\2024" }));

class ValueRoundTripTest : public ProfileFileTest, public ::testing::WithParamInterface<QString>
{
};

TEST_P(ValueRoundTripTest, valueReadsBackExactly)
{
    EXPECT_EQ(roundTrip(GetParam()), GetParam());
    // Saved once more unchanged, the file stays the same.
    const QByteArray saved = get(path());
    // This writes the same value into the file that already holds it, so any change in the bytes
    // would mean that the encoding is not stable.
    EXPECT_EQ(roundTrip(GetParam()), GetParam());
    EXPECT_EQ(get(path()), saved);
}

// These values would be altered if written plainly: edge spaces and outer quotes would be
// stripped, line breaks would split the line, and a leading {esc} would be taken for the marker.
// Unpaired surrogates have no UTF-8 form at all, so they too need escaping to survive.
INSTANTIATE_TEST_SUITE_P(Values, ValueRoundTripTest,
    ::testing::Values(QString(), QStringLiteral("plain value"), QString(3, QChar(0)) + QStringLiteral("x"),
        QStringLiteral("line\r\nbreak\n"), QStringLiteral("\ttab"), QStringLiteral(" lead"), QStringLiteral("trail "),
        QStringLiteral(" "), QStringLiteral("\"quoted\""), QStringLiteral("'q'"), QStringLiteral("\""),
        QStringLiteral("{esc}"), QStringLiteral("{esc}\\u0041"), QStringLiteral("\\\\server\\share\\"),
        QStringLiteral("back\\slash\x01"), QStringLiteral("Каталоги ёЁ"), QStringLiteral("\u00E9\u0085\x7F"),
        QStringLiteral("emoji \U0001F600"), QString(1, QChar(0xD800)) + QStringLiteral("lone"),
        QStringLiteral("x") + QChar(0xDC00), QStringLiteral("\uFEFFbom\uFFFE\uFFFF"), QStringLiteral("[FTP]"),
        QStringLiteral("=")));

TEST_F(ProfileFileTest, ordinaryValuesStayPlainOthersUseTheMarkedForm)
{
    ProfileFile file(path());
    file.writeString(kFtp, QStringLiteral("Dir"), QStringLiteral("C:\\Каталоги"));
    file.writeString(kFtp, QStringLiteral("Odd"), QStringLiteral("a\nb\\ "));
    file.updateFile();
    EXPECT_EQ(get(path()), QStringLiteral("[FTP]\nDir=C:\\Каталоги\nOdd={esc}a\\u000Ab\\\\\\u0020\n").toUtf8());
}

TEST_F(ProfileFileTest, readBoolTakesWholeNumbers)
{
    // A whole number other than zero is true, including negative ones, the $ form and numbers with
    // spaces around them. Text that is no number gives the caller's default.
    put(path(), "[FTP]\nTwo=2\nMinus=-1\nHex=$1\nZero=0\nEmpty=\nWord=yes\nSpaced= 1 \n");
    const ProfileFile file(path());
    for (const char* key : { "Two", "Minus", "Hex", "Spaced" })
        EXPECT_TRUE(file.readBool(kFtp, QString::fromLatin1(key), false)) << key;
    for (const char* key : { "Zero", "Empty", "Word" })
        EXPECT_FALSE(file.readBool(kFtp, QString::fromLatin1(key), false)) << key;
    EXPECT_TRUE(file.readBool(kFtp, QStringLiteral("Word"), true)) << "a word gives the default";
    EXPECT_TRUE(file.readBool(kFtp, QStringLiteral("Missing"), true));
    // With true as the default, a false result proves that the zero was really read.
    EXPECT_FALSE(file.readBool(kFtp, QStringLiteral("Zero"), true));
}

TEST_F(ProfileFileTest, windows1251FileIsReadAndSavedAsUtf8WithEveryLineKept)
{
    // "Каталог" and a comment in Windows-1251; the bytes are not valid UTF-8.
    const QByteArray cp1251 = "; \xCA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9\r\n"
                              "[FTP]\r\n"
                              "DirLocal=C:\\\xCA\xE0\xF2\xE0\xEB\xEE\xE3\r\n"
                              "Other=\x98\xB9\r\n";
    put(path(), cp1251);
    ProfileFile file(path());
    EXPECT_EQ(file.readString(kFtp, QStringLiteral("DirLocal"), QString()), QStringLiteral("C:\\Каталог"));
    file.writeString(kFtp, QStringLiteral("UserFtp"), QStringLiteral("Пользователь"));
    file.updateFile();
    // Saving converts the whole file, including the comment and the keys nobody touched. Byte 0x98
    // has no letter in Windows-1251 and is carried over as U+0098 instead of being lost.
    EXPECT_EQ(get(path()),
        QStringLiteral("; Комментарий\r\n"
                       "[FTP]\r\n"
                       "DirLocal=C:\\Каталог\r\n"
                       "Other=\u0098№\r\n"
                       "UserFtp=Пользователь\r\n")
            .toUtf8());
    const ProfileFile again(path());
    EXPECT_EQ(again.readString(kFtp, QStringLiteral("DirLocal"), QString()), QStringLiteral("C:\\Каталог"));
    EXPECT_EQ(again.readString(kFtp, QStringLiteral("UserFtp"), QString()), QStringLiteral("Пользователь"));
}

// The whole file is read either as UTF-8, when every byte of it after a byte order mark is strict UTF-8, or
// else as Windows-1251; values A and B show which was chosen. Saving then writes UTF-8 that reads the same.
struct EncodingCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* fileA; // the bytes after "A=" and after "B=" in the file
    const char* fileB;
    const char* valueA; // the values read, as UTF-8 text here
    const char* valueB;
    // The default lets cases without a byte order mark leave this field out.
    const char* bom = "";
};

class EncodingChoiceTest : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P(EncodingChoiceTest, fileIsReadInTheChosenEncodingAndSavedAsUtf8)
{
    const EncodingCase& c = GetParam();
    // B ends the file without a line ending, so a case can cut a UTF-8 sequence off at the very
    // last byte.
    const QByteArray bytes = QByteArray(c.bom) + "[FTP]\r\nA=" + c.fileA + "\r\nB=" + c.fileB;
    const QString a = QString::fromUtf8(c.valueA);
    const QString b = QString::fromUtf8(c.valueB);

    ProfileFile file = ProfileFile::fromContents(bytes);
    EXPECT_EQ(file.readString(kFtp, QStringLiteral("A"), QStringLiteral("<missing>")), a);
    EXPECT_EQ(file.readString(kFtp, QStringLiteral("B"), QStringLiteral("<missing>")), b);

    // Adds non-ASCII text, so the saved bytes would be a mix of encodings if the old lines were
    // not converted too.
    file.writeString(kFtp, QStringLiteral("C"), QStringLiteral("Пользователь"));
    const QByteArray saved = file.contents();
    QStringDecoder strictUtf8(QStringDecoder::Utf8);
    // Decoding takes place when the result is converted to QString, so hasError() means something
    // only after this line.
    const QString savedText = strictUtf8(saved);
    EXPECT_FALSE(strictUtf8.hasError()) << qPrintable(savedText);
    const ProfileFile again = ProfileFile::fromContents(saved);
    EXPECT_EQ(again.readString(kFtp, QStringLiteral("A"), QStringLiteral("<missing>")), a);
    EXPECT_EQ(again.readString(kFtp, QStringLiteral("B"), QStringLiteral("<missing>")), b);
    EXPECT_EQ(again.readString(kFtp, QStringLiteral("C"), QStringLiteral("<missing>")), QStringLiteral("Пользователь"));
}

// A single bad sequence switches the whole file. In "truncatedAtEndOfFile" the first two bytes are
// a valid letter, but the lone lead byte after them makes all three read as Windows-1251 letters.
// Overlong forms, encoded surrogates and code points above U+10FFFF count as bad too.
INSTANTIATE_TEST_SUITE_P(Bytes, EncodingChoiceTest,
    ::testing::Values(EncodingCase { "asciiOnly", "C:\\data", "x", "C:\\data", "x" },
        EncodingCase { "utf8Cyrillic", "\xD0\x9A\xD0\xB0\xD1\x82", "\xD1\x91\xD0\x81", "Кат", "ёЁ" },
        EncodingCase { "utf8FourBytes", "\xF0\x9F\x98\x80", "\xE2\x82\xAC", "\U0001F600", "€" },
        EncodingCase { "utf8WithBom", "\xD0\x9A", "", "К", "", "\xEF\xBB\xBF" },
        // Two Windows-1251 letters that happen to form valid UTF-8 are read as UTF-8.
        EncodingCase { "cp1251PairThatIsUtf8", "\xD0\xB0", "", "а", "" },
        EncodingCase { "cp1251Cyrillic", "\xCA\xE0\xF2\xE0\xEB\xEE\xE3", "\xB8\xA8\xB9", "Каталог", "ёЁ№" },
        EncodingCase { "cp1251WithBom", "\xCA\xE0\xF2", "\x98", "Кат", "\u0098", "\xEF\xBB\xBF" },
        // One value in each: the file as a whole is Windows-1251, so the UTF-8 value reads as its bytes do there.
        EncodingCase { "mixed", "\xD0\x9A\xD0\xB0\xD1\x82", "\xCA\xE0\xF2", "РљР°С‚", "Кат" },
        EncodingCase { "truncatedAtEndOfFile", "", "\xD0\xBA\xD0", "", "РєР" },
        EncodingCase { "truncatedBeforeLineEnd", "\xE2\x82", "", "в‚", "" },
        EncodingCase { "loneContinuationByte", "\x80", "", "Ђ", "" },
        EncodingCase { "overlong", "\xC0\xAF", "", "АЇ", "" },
        EncodingCase { "surrogate", "\xED\xA0\x80", "", "н\u00A0Ђ", "" },
        EncodingCase { "aboveU10FFFF", "\xF4\x90\x80\x80", "", "фђЂЂ", "" }),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

TEST_F(ProfileFileTest, missingOrUnreadableFileReadsAsEmpty)
{
    EXPECT_EQ(ProfileFile(path()).readString(kFtp, QStringLiteral("A"), QStringLiteral("d")), QStringLiteral("d"));
    // A folder under the file's name exists but cannot be read as a file; it must give defaults
    // just as a missing file does.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("data.ini")));
    EXPECT_EQ(ProfileFile(path()).readString(kFtp, QStringLiteral("A"), QStringLiteral("d")), QStringLiteral("d"));
}

// A quadratic reader would not finish these within the test time-out.
TEST_F(ProfileFileTest, damagedAndHugeFilesAreReadAndSaved)
{
    QByteArray garbage(1 << 20, Qt::Uninitialized);
    // The fixed seed gives the same garbage on each run, so a failure can be repeated. The size is
    // a multiple of four, so the 32-bit fill covers the whole uninitialized buffer.
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
    // The leading line break ends whatever line the garbage was in, so the section header starts a
    // line of its own.
    const QByteArray tail = "\n[FTP]\nA=found\n";

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // In each case the wanted key comes last, so the reader has to get through all of the bulk.
    // The repeated headers also require sections of one name to be searched as one, since A stands
    // under the last of them.
    const Case cases[] = {
        { "binary garbage", garbage + tail },
        { "1 MB line", QByteArray("[FTP]\nLong=") + QByteArray(1 << 20, 'x') + "\nA=found\n" },
        { "1 MB line of equals signs", QByteArray(1 << 20, '=') + tail },
        { "50 MB of short lines", QByteArray("[FTP]\n") + QByteArray("k=v\n").repeated(12'500'000) + "A=found\n" },
        { "50 MB of section headers", QByteArray("[FTP]\n").repeated(8'000'000) + "A=found\n" },
    };
    for (const Case& c : cases) {
        put(path(), c.bytes);
        ProfileFile file(path());
        EXPECT_EQ(file.readString(kFtp, QStringLiteral("A"), QString()), QStringLiteral("found")) << c.name;
        EXPECT_EQ(file.readString(kFtp, QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
        // This matters for the 1 MB line, whose value must be cut when read; where the key is
        // absent the size is zero.
        EXPECT_LE(file.readString(kFtp, QStringLiteral("Long"), QString()).size(), 2047);
        file.writeString(kFtp, QStringLiteral("A"), QStringLiteral("changed"));
        file.updateFile();
    }
}

// Root may write anywhere, so refusals come from what no mode bit can allow.
class RefusedWriteTest : public ProfileFileTest
{
protected:
    // Tries to save and expects an AppError naming the file, then compares the contents with those
    // from before, so a partly written file fails as well. ADD_FAILURE is used because FAIL would
    // return before that comparison.
    void expectRefused(const QString& file)
    {
        const QByteArray before = get(file);
        ProfileFile profile(file);
        profile.writeString(kFtp, QStringLiteral("A"), QStringLiteral("new"));
        try {
            profile.updateFile();
            ADD_FAILURE() << "write to " << file.toStdString() << " was not refused";
        } catch (const AppError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + file);
        }
        EXPECT_EQ(get(file), before);
    }
};

TEST_F(RefusedWriteTest, fileThatIsAFolder)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("data.ini")));
    expectRefused(path());
    // Contents read as empty for a folder before and after, so this check is what shows that it
    // was not replaced by a file.
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(RefusedWriteTest, folderThatIsAFile)
{
    // With a plain file in the place of the parent folder, the path can be neither opened nor
    // created.
    put(m_dir.filePath(QStringLiteral("plain")), "x");
    expectRefused(m_dir.filePath(QStringLiteral("plain/data.ini")));
}

TEST_F(RefusedWriteTest, readOnlyFile)
{
    put(path(), "[FTP]\nA=old\n");
    // The folder stays writable, so swapping in a new file by renaming would still work. The save
    // has to respect the missing write permission of the file itself.
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    expectRefused(path());
}

TEST_F(RefusedWriteTest, fullDisk)
{
    const QString mountPoint = m_dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    // Mounting needs rights that a normal test run may lack, so the test is skipped with the
    // system's reason instead of failing.
    if (SystemCalls::mountSmallTmpfs(mountPoint.toLocal8Bit()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const QString file = mountPoint + QStringLiteral("/data.ini");
    put(file, "[FTP]\nA=old\n");
    // Fill the rest of the disk.
    {
        // The inner block closes the filler at its end, so its data has been handed to the disk
        // before the save is tried.
        QFile filler(mountPoint + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(64 * 1024, 'x'));
    }
    expectRefused(file);
    // Must come before the fixture removes its temporary folder, since a mount point in use cannot
    // be deleted.
    SystemCalls::unmount(mountPoint.toLocal8Bit());
}

} // namespace
