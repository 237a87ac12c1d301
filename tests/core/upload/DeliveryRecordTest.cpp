// The record of deliveries: every fact reads back exactly, a missing record is empty, and one that cannot be used is
// reported and kept, never overwritten or followed through a link.
#include "upload/DeliveryRecord.h"
#include "QtPrinters.h"
#include "SystemCalls.h"
#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

namespace
{
DeliveryRecord::Entry entry(const QString& server, const QString& folder, const QString& name, qint64 size)
{
    DeliveryRecord::Entry e;
    e.server = server;
    e.folder = folder;
    e.name = name;
    e.local.size = size;
    // Past 2^53, where a JSON number read as a double would lose the last digits.
    e.local.modifiedNs = 1796612645123456789;
    e.local.changedNs = 1796612645987654321;
    e.local.device = std::numeric_limits<quint64>::max() - 1;
    e.local.file = 9007199254740993ULL;
    e.sha256 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    e.deliveredSize = size;
    return e;
}

class DeliveryRecordTest : public testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("delivered.json")); }
    static void put(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray get(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    QStringList names() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
};

TEST_F(DeliveryRecordTest, besideSettings_isDeliveredJsonInTheSettingsFolder)
{
    EXPECT_EQ(DeliveryRecord::besideSettings(m_dir.filePath(QStringLiteral("data.ini"))), path());
}

TEST_F(DeliveryRecordTest, savedRecord_readsBackEveryFieldExactly)
{
    DeliveryRecord record;
    ASSERT_EQ(record.load(path()), std::nullopt);
    const std::vector<DeliveryRecord::Entry> written {
        entry(QStringLiteral("ftp.example.org:21"), QStringLiteral("2"), QStringLiteral("WP_Kat_god.zip"), 5242880),
        entry(
            QStringLiteral("[2001:db8::10]:990"), QStringLiteral("каталоги"), QStringLiteral("Прайс \"2026\".zip"), 0),
        // The same name in another folder and on another port is another delivery.
        entry(QStringLiteral("ftp.example.org:21"), QStringLiteral("3"), QStringLiteral("WP_Kat_god.zip"), 1),
        entry(QStringLiteral("ftp.example.org:2121"), QStringLiteral("2"), QStringLiteral("WP_Kat_god.zip"), 2),
    };
    for (const DeliveryRecord::Entry& e : written)
        record.put(e);
    ASSERT_EQ(record.save(), std::nullopt);
    EXPECT_TRUE(SystemCalls::ownerOnly(path()));
    EXPECT_EQ(names(), QStringList { QStringLiteral("delivered.json") });

    DeliveryRecord read;
    ASSERT_EQ(read.load(path()), std::nullopt);
    EXPECT_EQ(read.entries(), written);
    EXPECT_EQ(read.find(QStringLiteral("ftp.example.org:21"), QStringLiteral("3"), QStringLiteral("WP_Kat_god.zip")),
        written[2]);
}

// A file this program wrote before the current one, from a real file's facts: saving what was read gives the same
// bytes, so nothing is added or dropped on the way.
TEST_F(DeliveryRecordTest, loadThenSave_keepsTheFileByteForByte)
{
    const QString catalog = writeTestFile(m_dir.path(), QStringLiteral("WP_Kat_tek.zip"), randomBytes(1000));
    const std::optional<FileIdentity> identity = FileIdentity::of(catalog);
    ASSERT_TRUE(identity.has_value());
    DeliveryRecord first;
    ASSERT_EQ(first.load(path()), std::nullopt);
    DeliveryRecord::Entry e = entry(QStringLiteral("10.0.0.7:21"), QString(), QStringLiteral("WP_Kat_tek.zip"), 1000);
    e.local = *identity;
    first.put(e);
    ASSERT_EQ(first.save(), std::nullopt);
    const QByteArray saved = get(path());

    DeliveryRecord second;
    ASSERT_EQ(second.load(path()), std::nullopt);
    ASSERT_EQ(second.find(QStringLiteral("10.0.0.7:21"), QString(), QStringLiteral("WP_Kat_tek.zip")), e);
    ASSERT_EQ(second.save(), std::nullopt);
    EXPECT_EQ(get(path()), saved);
}

TEST_F(DeliveryRecordTest, findAndPut_matchTheHostInAnyCaseAndTheRestExactly)
{
    DeliveryRecord record;
    ASSERT_EQ(record.load(path()), std::nullopt);
    record.put(entry(QStringLiteral("FTP.Example.org:21"), QStringLiteral("2"), QStringLiteral("a.zip"), 10));
    EXPECT_TRUE(record.find(QStringLiteral("ftp.example.org:21"), QStringLiteral("2"), QStringLiteral("a.zip")));
    EXPECT_FALSE(record.find(QStringLiteral("ftp.example.org:21"), QStringLiteral("2"), QStringLiteral("A.zip")));
    EXPECT_FALSE(record.find(QStringLiteral("ftp.example.org:21"), QStringLiteral("2/"), QStringLiteral("a.zip")));
    EXPECT_FALSE(record.find(QStringLiteral("ftp.example.org:2121"), QStringLiteral("2"), QStringLiteral("a.zip")));

    // A new delivery of the same file replaces its entry instead of adding one.
    record.put(entry(QStringLiteral("ftp.example.org:21"), QStringLiteral("2"), QStringLiteral("a.zip"), 20));
    ASSERT_EQ(record.entries().size(), 1u);
    EXPECT_EQ(record.entries().front().deliveredSize, 20);
    EXPECT_TRUE(record.remove(QStringLiteral("ftp.example.org:21"), QStringLiteral("2"), QStringLiteral("a.zip")));
    EXPECT_TRUE(record.entries().empty());
}

TEST_F(DeliveryRecordTest, missingFile_isAnEmptyRecordAndNoFileIsMade)
{
    DeliveryRecord record;
    EXPECT_EQ(record.load(path()), std::nullopt);
    EXPECT_TRUE(record.entries().empty());
    EXPECT_TRUE(names().isEmpty());
}

struct Damage {
    const char* name;
    QByteArray bytes;
};

void PrintTo(const Damage& c, std::ostream* os)
{
    *os << c.name;
}

class DeliveryRecordDamageTest : public DeliveryRecordTest, public testing::WithParamInterface<Damage>
{
};

// The record is not used, the operator is told, and the file is kept as it was: untouched by the load, and under a
// name of its own once a new record is written.
TEST_P(DeliveryRecordDamageTest, isReportedAndKept)
{
    put(path(), GetParam().bytes);
    DeliveryRecord record;
    const std::optional<QString> failure = record.load(path());
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(
        QStringLiteral("Файл учёта доставленных файлов %1 не используется: ").arg(QDir::toNativeSeparators(path()))))
        << failure->toStdString();
    ASSERT_FALSE(record.asidePath().isEmpty());
    EXPECT_TRUE(failure->contains(QDir::toNativeSeparators(record.asidePath()))) << failure->toStdString();
    EXPECT_TRUE(record.entries().empty());
    EXPECT_EQ(get(path()), GetParam().bytes);

    const DeliveryRecord::Entry e = entry(QStringLiteral("h:21"), QStringLiteral("2"), QStringLiteral("a.zip"), 5);
    record.put(e);
    ASSERT_EQ(record.save(), std::nullopt);
    EXPECT_EQ(get(record.asidePath()), GetParam().bytes);
    EXPECT_EQ(QFileInfo(record.asidePath()).dir(), QFileInfo(path()).dir());
    DeliveryRecord again;
    ASSERT_EQ(again.load(path()), std::nullopt);
    EXPECT_EQ(again.entries(), std::vector<DeliveryRecord::Entry> { e });
}

const QByteArray kGoodEntry = R"({"server": "h:21", "folder": "2", "name": "a.zip", "size": 5, "mtime_ns": "1",
    "ctime_ns": "2", "device": "3", "file_id": "4", "sha256": "", "delivered_size": 5})";

INSTANTIATE_TEST_SUITE_P(DeliveryRecord, DeliveryRecordDamageTest,
    testing::Values(Damage { "empty", "" }, Damage { "notJson", "delivered: a.zip\n" },
        Damage { "cutShort", R"({"format_version": 1, "deliveries": [{"server": "h:21", "fol)" },
        Damage { "array", "[]" }, Damage { "noVersion", R"({"deliveries": []})" },
        Damage { "laterVersion", R"({"format_version": 2, "deliveries": []})" },
        Damage { "deliveriesNotList", R"({"format_version": 1, "deliveries": {}})" },
        Damage { "entryNotObject", R"({"format_version": 1, "deliveries": ["a.zip"]})" },
        Damage { "entryMissingField",
            QByteArray(R"({"format_version": 1, "deliveries": [)")
                + QByteArray(kGoodEntry).replace(R"("sha256": "", )", "") + "]}" },
        Damage { "sizeAsText",
            QByteArray(R"({"format_version": 1, "deliveries": [)")
                + QByteArray(kGoodEntry).replace(R"("size": 5)", R"("size": "5")") + "]}" },
        Damage { "stampNotNumber",
            QByteArray(R"({"format_version": 1, "deliveries": [)")
                + QByteArray(kGoodEntry).replace(R"("mtime_ns": "1")", R"("mtime_ns": "soon")") + "]}" },
        Damage { "binary", QByteArray("\x00\xff\xfe{", 4) }),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// The good entry the damaged cases are made from reads as such: they fail for their damage alone.
TEST_F(DeliveryRecordTest, goodEntryOfTheDamagedCases_reads)
{
    put(path(), QByteArray(R"({"format_version": 1, "deliveries": [)") + kGoodEntry + "]}");
    DeliveryRecord record;
    ASSERT_EQ(record.load(path()), std::nullopt);
    ASSERT_EQ(record.entries().size(), 1u);
    EXPECT_EQ(record.entries().front().local.file, 4u);
}

// A link in the record's place is neither read nor replaced: what it points to could be any file of the user's.
TEST_F(DeliveryRecordTest, linkAtPath_isNeitherReadNorReplaced)
{
    const QString target = m_dir.filePath(QStringLiteral("other.json"));
    put(target, QByteArray(R"({"format_version": 1, "deliveries": [)") + kGoodEntry + "]}");
    const QByteArray before = get(target);
    ASSERT_EQ(SystemCalls::makeSymlink(QFile::encodeName(target), QFile::encodeName(path())), 0);

    DeliveryRecord record;
    const std::optional<QString> failure = record.load(path());
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(QStringLiteral("символическая ссылка"))) << failure->toStdString();
    EXPECT_TRUE(record.entries().empty());

    record.put(entry(QStringLiteral("h:21"), QStringLiteral("2"), QStringLiteral("b.zip"), 1));
    const std::optional<QString> refused = record.save();
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->startsWith(
        QStringLiteral("Файл учёта доставленных файлов %1 не записан: ").arg(QDir::toNativeSeparators(path()))))
        << refused->toStdString();
    EXPECT_EQ(QFileInfo(path()).symLinkTarget(), target);
    EXPECT_EQ(get(target), before);
    EXPECT_EQ(names().size(), 2);
}

// A record left readable by others (restored from a backup, copied by hand) is owner-only again after the next save.
TEST_F(DeliveryRecordTest, save_makesAnOpenRecordOwnerOnly)
{
    put(path(), QByteArray(R"({"format_version": 1, "deliveries": []})"));
    ASSERT_EQ(SystemCalls::changeMode(QFile::encodeName(path()), 0644), 0);
    DeliveryRecord record;
    ASSERT_EQ(record.load(path()), std::nullopt);
    ASSERT_EQ(record.save(), std::nullopt);
    EXPECT_TRUE(SystemCalls::ownerOnly(path()));
}

} // namespace
