// The summary file: replaced in one step, owner-only, never written through or instead of a link, and a failure that
// leaves the previous summary whole and says why in the operator's words.
#include "upload/SummaryFile.h"
#include "QtPrinters.h"
#include "SystemCalls.h"
#include "upload/RunTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace
{
class SummaryFileTest : public testing::Test
{
protected:
    QString path(const char* name = "summary.json") const { return m_dir.filePath(QString::fromLatin1(name)); }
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
    // The names in the folder: a temporary file left behind would show here.
    QStringList names() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
};

TEST_F(SummaryFileTest, newFile_holdsTheBytesForItsOwnerOnly)
{
    const QByteArray bytes = "{\n    \"outcome\": \"sent\"\n}\n";
    EXPECT_EQ(SummaryFile::write(path(), bytes), std::nullopt);
    EXPECT_EQ(get(path()), bytes);
    EXPECT_TRUE(SystemCalls::ownerOnly(path()));
    EXPECT_EQ(names(), QStringList { QStringLiteral("summary.json") });
}

// A reader that opened the old summary goes on reading the old one whole; the name gives the new one. An old file
// readable by all is replaced by an owner-only one.
TEST_F(SummaryFileTest, existingFile_isReplacedInOneStep)
{
    put(path(), "old summary");
    ASSERT_EQ(SystemCalls::changeMode(QFile::encodeName(path()), 0644), 0);
    QFile reader(path());
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    EXPECT_EQ(SummaryFile::write(path(), "new summary"), std::nullopt);
    EXPECT_EQ(reader.readAll(), QByteArray("old summary"));
    EXPECT_EQ(get(path()), QByteArray("new summary"));
    EXPECT_TRUE(SystemCalls::ownerOnly(path()));
    EXPECT_EQ(names(), QStringList { QStringLiteral("summary.json") });
}

struct LinkCase {
    const char* name;
    bool targetExists;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class SummaryFileLinkTest : public SummaryFileTest, public testing::WithParamInterface<LinkCase>
{
};

// A link planted at the summary's name would otherwise have the program write, as its user, wherever the link points.
TEST_P(SummaryFileLinkTest, linkAtPath_isRefusedAndLeftAsItIs)
{
    const QString target = path("elsewhere.txt");
    if (GetParam().targetExists)
        put(target, "not the program's");
    ASSERT_EQ(SystemCalls::makeSymlink(QFile::encodeName(target), QFile::encodeName(path())), 0);

    const std::optional<QString> failure = SummaryFile::write(path(), "summary");
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(
        failure->startsWith(QStringLiteral("Сводка выгрузки %1 не записана: ").arg(QDir::toNativeSeparators(path()))))
        << failure->toStdString();
    EXPECT_TRUE(failure->contains(QStringLiteral("символическая ссылка"))) << failure->toStdString();
    EXPECT_EQ(QFileInfo(path()).symLinkTarget(), target);
    if (GetParam().targetExists)
        EXPECT_EQ(get(target), QByteArray("not the program's"));
    else
        EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(names().size(), GetParam().targetExists ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(SummaryFile, SummaryFileLinkTest,
    testing::Values(LinkCase { "toFile", true }, LinkCase { "dangling", false }),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST_F(SummaryFileTest, folderAtPath_isRefused)
{
    ASSERT_TRUE(QDir().mkpath(path()));
    const std::optional<QString> failure = SummaryFile::write(path(), "summary");
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(QStringLiteral("не обычный файл"))) << failure->toStdString();
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(SummaryFileTest, missingFolder_givesTheSystemsReason)
{
    const QString inMissing = m_dir.filePath(QStringLiteral("absent/summary.json"));
    const std::optional<QString> failure = SummaryFile::write(inMissing, "summary");
    ASSERT_TRUE(failure.has_value());
    // The system's words follow, in the system's language.
    const QString lead = RunTexts::summaryNotWrittenText(inMissing, QString());
    EXPECT_TRUE(failure->startsWith(lead)) << failure->toStdString();
    EXPECT_GT(failure->size(), lead.size() + 3) << failure->toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("absent"))));
}

// The disk fills up while the new summary is written: the old one stays whole and no temporary file is left.
TEST_F(SummaryFileTest, fullDisk_keepsThePreviousSummary)
{
    const QString mountPoint = m_dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (SystemCalls::mountSmallTmpfs(mountPoint.toLocal8Bit()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const QString file = mountPoint + QStringLiteral("/summary.json");
    put(file, "previous summary");
    const std::optional<QString> failure = SummaryFile::write(file, QByteArray(64 * 1024, 'x'));
    const QByteArray kept = get(file);
    const QStringList left = QDir(mountPoint).entryList(QDir::Files | QDir::Hidden);
    SystemCalls::unmount(mountPoint.toLocal8Bit());
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << failure->toStdString();
    EXPECT_EQ(kept, QByteArray("previous summary"));
    EXPECT_EQ(left, QStringList { QStringLiteral("summary.json") });
}

TEST(SummaryFileTarget, onlyALoneDash_meansStandardOutput)
{
    EXPECT_TRUE(SummaryFile::isStandardOutput(QStringLiteral("-")));
    EXPECT_FALSE(SummaryFile::isStandardOutput(QStringLiteral("./-")));
    EXPECT_FALSE(SummaryFile::isStandardOutput(QStringLiteral("--")));
}

} // namespace
