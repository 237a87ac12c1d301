/*
 * Checks how application settings travel between a Settings object and the [FTP] section of
 * data.ini. Tests save or hand-write the file, then load it through a new store and compare
 * fields, or compare the file's bytes. Passwords are scrambled with a key on the way, so tests
 * that place one in the file directly scramble it with the same key. The TLS mode, certificate and
 * temporary-upload keys have their own load calls, and a normal save must leave the
 * temporary-upload key alone. The last tests push awkward passwords through both the scrambling
 * and the file format.
 */
#include "settings/SettingsStore.h"
#include "BuildConfig.h"
#include "base/AppError.h"
#include "settings/Scrambler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

const QString kKey = QStringLiteral("qmvtzrdkpal");

class SettingsStoreTest : public ::testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("data.ini")); }
    // Each call builds a new store, so what one call saves reaches the next only through the file.
    SettingsStore store() const { return SettingsStore(path(), kKey); }
    void put(const QByteArray& bytes) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray get() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The first-save test spells these values out again in its expected file, so the two must be
    // changed together.
    static Settings sample()
    {
        Settings s;
        s.ipFtp = QStringLiteral("127.0.0.1:2121");
        s.userFtp = QStringLiteral("Operator");
        s.passPlain = QStringLiteral("S3CRET");
        s.dirFtp = QStringLiteral("/incoming");
        s.fileFilter = QStringLiteral("A.zip, B.zip");
        s.passiv = true;
        s.dirLocal = QStringLiteral("/srv/каталоги");
        return s;
    }

    QTemporaryDir m_dir;
};

TEST_F(SettingsStoreTest, missingFileGivesDefaultsAndNoChange)
{
    const Settings loaded = store().load();
    EXPECT_EQ(loaded, SettingsStore::defaults());
    EXPECT_EQ(loaded.ipFtp, QStringLiteral(BUILD_DEFAULT_FTP_HOST));
    EXPECT_EQ(loaded.userFtp, QStringLiteral("User"));
    EXPECT_TRUE(loaded.passPlain.isEmpty());
    EXPECT_EQ(loaded.dirFtp, QStringLiteral("2"));
    EXPECT_EQ(loaded.fileFilter, QStringLiteral("WP_Kat_god.zip, WP_Kat_tek.zip"));
    EXPECT_FALSE(loaded.passiv);
    EXPECT_TRUE(loaded.dirLocal.isEmpty());
    // Unchanged defaults must not count as a difference just because nothing has been saved yet.
    EXPECT_FALSE(store().differs(SettingsStore::defaults()));
    EXPECT_FALSE(QFile::exists(path())) << "reading never creates the file";
}

TEST_F(SettingsStoreTest, firstSaveWritesTheSevenKeysInOrder)
{
    store().save(sample());
    const QString pass = scramblePass(QStringLiteral("S3CRET"), kKey); // capitals and digits scramble to printables
    // The password stays in plain form here because its scrambled characters are ordinary ones:
    // "S" is 0x53, its key letter "m" is 0x6D, and their XOR is 0x3E, the character ">".
    EXPECT_EQ(get(),
        (QStringLiteral("[FTP]\nIPftp=127.0.0.1:2121\nUserFtp=Operator\nPassFtp=") + pass
            + QStringLiteral("\nDirFtp=/incoming\nFileFilter=A.zip, B.zip\nPassiv=1\nDirLocal=/srv/каталоги\n"))
            .toUtf8());
    EXPECT_EQ(store().load(), sample());
    EXPECT_FALSE(store().differs(sample()));
}

TEST_F(SettingsStoreTest, saveKeepsForeignContent)
{
    put("; note\r\n[Window]\r\nLeft=10\r\n[ftp]\r\nipftp=old\r\nExtra=1\r\n");
    store().save(sample());
    const QByteArray saved = get();
    // The existing key is updated where it stands and keeps its lower-case name. Missing keys
    // follow the last key of the section, after the foreign Extra, and take over the CRLF endings.
    EXPECT_TRUE(saved.startsWith("; note\r\n[Window]\r\nLeft=10\r\n[ftp]\r\nipftp=127.0.0.1:2121\r\nExtra=1\r\n"
                                 "UserFtp=Operator\r\n"));
    EXPECT_EQ(store().load(), sample());
}

TEST_F(SettingsStoreTest, eachChangedFieldIsNoticed)
{
    store().save(sample());
    const std::vector<std::function<void(Settings&)>> changes = {
        [](Settings& s) { s.ipFtp = QStringLiteral("127.0.0.2"); },
        [](Settings& s) { s.userFtp = QStringLiteral("operator"); }, // letter case counts
        [](Settings& s) { s.passPlain = QStringLiteral("S3CREt"); },
        [](Settings& s) { s.dirFtp += u'/'; },
        [](Settings& s) { s.fileFilter = QStringLiteral("A.zip"); },
        [](Settings& s) { s.passiv = false; },
        [](Settings& s) { s.dirLocal = QStringLiteral("/srv/Каталоги"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Starts from a fresh sample each time, so one change at a time has to be enough to be
        // noticed.
        Settings fields = sample();
        changes[i](fields);
        EXPECT_TRUE(store().differs(fields)) << "change " << i;
    }
}

TEST_F(SettingsStoreTest, emptyKeysReadAsEmptyNotAsDefaults)
{
    // DirFtp shows the difference clearly: without the key it would load as "2", with an empty key
    // it loads as empty text.
    put("[FTP]\nIPftp=\nUserFtp=\nDirFtp=\nFileFilter=\nPassiv=\n");
    const Settings loaded = store().load();
    EXPECT_TRUE(loaded.ipFtp.isEmpty());
    EXPECT_TRUE(loaded.userFtp.isEmpty());
    EXPECT_TRUE(loaded.dirFtp.isEmpty());
    EXPECT_TRUE(loaded.fileFilter.isEmpty());
    EXPECT_FALSE(loaded.passiv);
}

TEST_F(SettingsStoreTest, passivIsReadAsAWholeNumber)
{
    // Text that is no whole number, such as "1.0" or "yes", falls back to the default, which is
    // false for this setting.
    const std::pair<const char*, bool> cases[] = { { "2", true }, { "-1", true }, { "$1", true }, { "", false },
        { "yes", false }, { "0", false }, { "1.0", false } };
    for (const auto& [text, expected] : cases) {
        put(QByteArray("[FTP]\nPassiv=") + text + "\n");
        EXPECT_EQ(store().load().passiv, expected) << text;
    }
}

TEST_F(SettingsStoreTest, handWrittenKeysInOtherCaseAndWindows1251AreRead)
{
    put("[Ftp]\r\nipftp=10.1.1.1\r\nDIRLOCAL=D:\\\xCA\xE0\xF2\xE0\xEB\xEE\xE3\xE8\r\n");
    const Settings loaded = store().load();
    EXPECT_EQ(loaded.ipFtp, QStringLiteral("10.1.1.1"));
    EXPECT_EQ(loaded.dirLocal, QStringLiteral("D:\\Каталоги"));
    // The save goes into keys spelled in another case and a file in another encoding, and what was
    // loaded must still match afterwards.
    store().save(loaded);
    EXPECT_FALSE(store().differs(loaded));
}

TEST_F(SettingsStoreTest, oldScrambledPasswordReadsAsBefore)
{
    // Written by an earlier version: the plain scrambled form, and one with a character above U+007F.
    put((QStringLiteral("[FTP]\nPassFtp=") + scramblePass(QStringLiteral("ABC-12"), kKey) + u'\n').toUtf8());
    EXPECT_EQ(store().load().passPlain, QStringLiteral("ABC-12"));
    // The last letter, 0xE9, pairs with "z" (0x7A) and scrambles to 0x93, stored as U+FF93.
    // Unscrambling gives 0xE9 again, but the high byte is filled with ones, so U+FFE9 is read and
    // not the original letter.
    put((QStringLiteral("[FTP]\nPassFtp=") + scramblePass(QStringLiteral("caf\u00E9"), kKey) + u'\n').toUtf8());
    EXPECT_EQ(store().load().passPlain, QStringLiteral("caf\uFFE9"));
}

TEST_F(SettingsStoreTest, refusedSaveThrowsAndKeepsTheFolder)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("data.ini")));
    try {
        store().save(sample());
        FAIL() << "save into a folder was not refused";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + path());
    }
    // The folder is still there and reads like an empty file, so loading gives defaults instead of
    // throwing.
    EXPECT_EQ(store().load(), SettingsStore::defaults());
}

TEST_F(SettingsStoreTest, tlsKeysAreReadAndAModeOutsideTheThreeValuesLetsTheAddressDecide)
{
    EXPECT_EQ(store().loadTls(), TlsSettings {});
    // Spaces around the number are ignored. A number outside 0 to 2, a word or an empty value
    // leaves the mode unset, which differs from mode 0.
    const std::pair<QByteArray, std::optional<int>> modes[] = { { "0", 0 }, { "1", 1 }, { " 2 ", 2 },
        { "3", std::nullopt }, { "-1", std::nullopt }, { "yes", std::nullopt }, { "", std::nullopt } };
    for (const auto& [text, mode] : modes) {
        put("[FTP]\r\nTlsMode=" + text + "\r\ntlscert=AB:cd\r\n");
        EXPECT_EQ(store().loadTls().mode, mode) << text.constData();
        // The fingerprint is handed over as written, with its colon and mixed case; loading does
        // not normalize it.
        EXPECT_EQ(store().loadTls().certificate, QStringLiteral("AB:cd"));
    }
}

TEST_F(SettingsStoreTest, tempUploadIsOffOnlyForZero_andSavingKeepsTheKeyAsWritten)
{
    EXPECT_TRUE(store().loadTempUpload());
    // Apart from surrounding spaces the value must be exactly "0" to switch this off. Even "00"
    // leaves it on, unlike Passiv, which is read as a number.
    const std::pair<QByteArray, bool> values[]
        = { { "0", false }, { " 0 ", false }, { "1", true }, { "no", true }, { "00", true }, { "", true } };
    for (const auto& [text, on] : values) {
        put("[FTP]\r\ntempupload=" + text + "\r\n");
        EXPECT_EQ(store().loadTempUpload(), on) << text.constData();
    }
    put("[FTP]\r\nTempUpload=0\r\n");
    // Settings has no field for this key, so a full save must pass over it and not drop or reset
    // it.
    store().save(sample());
    EXPECT_FALSE(store().loadTempUpload());
    EXPECT_TRUE(get().contains("TempUpload=0"));
}

TEST_F(SettingsStoreTest, savingTheCertificateWritesThatKeyAloneAndKeepsTheRestByteForByte)
{
    const QByteArray before = "; kept\r\n[FTP]\r\nIPftp=ftpes://old\r\nPassFtp=xx\r\nTlsMode=2\r\n[Other]\r\nA=1\r\n";
    put(before);
    const QString fingerprint(64, u'a');
    store().saveTlsCert(fingerprint);
    QByteArray expected = before;
    // The new key belongs after the last key of [FTP], before the next section header, with the
    // file's CRLF ending.
    expected.replace("TlsMode=2\r\n", "TlsMode=2\r\nTlsCert=" + fingerprint.toLatin1() + "\r\n");
    EXPECT_EQ(get(), expected);

    store().saveTlsCert(QString(64, u'b'));
    // The second save must replace the value in place; a second TlsCert line would make the
    // comparison fail.
    expected.replace(fingerprint.toLatin1(), QByteArray(64, 'b'));
    EXPECT_EQ(get(), expected);
    EXPECT_EQ(store().loadTls(), (TlsSettings { 2, QString(64, u'b') }));
}

TEST_F(SettingsStoreTest, refusedCertificateSaveThrows)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("data.ini")));
    EXPECT_THROW(store().saveTlsCert(QString(64, u'a')), AppError);
}

// Starts at U+0001, so a test that wants the zero character adds it itself, as the password list
// does once.
QString allAscii()
{
    QString text;
    for (char16_t c = 1; c < 0x80; ++c)
        text += QChar(c);
    return text;
}

class PasswordRoundTripTest : public SettingsStoreTest, public ::testing::WithParamInterface<QString>
{
};

TEST_P(PasswordRoundTripTest, passwordComesBackAndNoChangeIsReported)
{
    Settings s = sample();
    s.passPlain = GetParam();
    store().save(s);
    EXPECT_EQ(store().load().passPlain, GetParam());
    EXPECT_FALSE(store().differs(s));
}

// "mvtzrdkpalq" is the key shifted by one place, so each letter meets itself and the result is
// eleven zero characters. The scrambled "{esc}x" scrambles back to text starting with the file
// format's own marker, which must not be decoded on reading. The 2047 letters fill a value to the
// longest length the file format returns uncut, which works because an ASCII password is stored
// without an extra marker character.
INSTANTIATE_TEST_SUITE_P(Passwords, PasswordRoundTripTest,
    ::testing::Values(QString(), QStringLiteral("lowercase"), QStringLiteral("MiXeD case 42!"),
        QStringLiteral("m"), // equal to the key letter it pairs with: scrambles to U+0000
        QStringLiteral("mvtzrdkpalq"), QStringLiteral("пароль"), QStringLiteral("caf\u00E9"),
        QStringLiteral("two\r\nlines"), QStringLiteral(" padded "), QStringLiteral("\"q\""), allAscii(),
        allAscii() + QChar(0) + allAscii(), QString(1, QChar(storedPasswordMarker)),
        scramblePass(QStringLiteral("{esc}x"), QStringLiteral("qmvtzrdkpal")),
        QStringLiteral("\U0001F511") + QChar(0xD800), QString(2047, u'z')));

} // namespace
