/*
 * Builds real folders on disk, scans them with a filter text and checks which files are listed, in
 * what order, and with which sizes, dates and captions. The fixture gives each test its own
 * temporary folder, which the helpers fill through system calls so that odd names, links, pipes
 * and access rights can be made. Tests that depend on local time hold a zone guard while they
 * scan. The last group covers the folder itself: missing, linked, unreadable or very large.
 */
#include "catalog/CatalogScan.h"

#include "SystemCalls.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <dirent.h>

namespace
{
// Creates a file from raw name bytes, so that names the locale cannot decode can be made too.
void makeFile(const QByteArray& path, qint64 size = 0)
{
    // A fatal assertion in a helper leaves only the helper, so the calling test records the
    // failure and runs on.
    ASSERT_EQ(SystemCalls::makeFile(path, size), 0) << path.constData();
}

void makeFile(const QString& path, qint64 size = 0)
{
    makeFile(path.toUtf8(), size);
}

void setModified(const QString& path, time_t utcSeconds)
{
    ASSERT_EQ(SystemCalls::setModified(path.toUtf8(), utcSeconds), 0);
}

// The target need not exist when the link is made, which lets tests build dangling links and links
// that point at each other.
void makeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(SystemCalls::makeSymlink(QFile::encodeName(target), QFile::encodeName(link)), 0);
}

// The names a plain directory read returns, in its order.
QStringList readdirOrder(const QString& folder)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    // If the folder could not be opened, the condition gives null at once and the result is an
    // empty list. The entries "." and ".." are included, so callers have to filter.
    while (const dirent* ent = dir ? ::readdir(dir) : nullptr)
        names << QFile::decodeName(ent->d_name);
    if (dir)
        ::closedir(dir);
    return names;
}

// Keeps the order of the scan result; a test that does not care about order has to sort the names
// first.
QStringList listedNames(const CatalogScanResult& result)
{
    QStringList names;
    for (const CatalogEntry& e : result.entries)
        names << e.fileName;
    return names;
}

// Sets TZ for one test and puts the old value back afterwards.
class ZoneGuard
{
public:
    // The old state is read in the initialisers, before the body overwrites it. The flag is needed
    // because qgetenv returns an empty array both for an unset and for an empty variable.
    explicit ZoneGuard(const char* zone)
        : m_hadZone(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        // Changing the variable alone is not enough: tzset makes the C library read it again, so
        // that later local time conversions use the new zone.
        qputenv("TZ", zone);
        ::tzset();
    }
    // Running in the destructor restores the zone even when a fatal assertion leaves the test
    // early, so later tests in the same process do not inherit it.
    ~ZoneGuard()
    {
        if (m_hadZone)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    bool m_hadZone;
    QByteArray m_old;
};

// The temporary folder belongs to the fixture object, so every test starts with an empty one and
// it is removed when the test ends.
class CatalogFolder : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works with a folder that
    // was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The name is joined without any check, so it may also hold a subfolder such as "real/a.zip"
    // or a trailing blank.
    QString path(const QString& name) const { return m_dir.path() + u'/' + name; }
    QTemporaryDir m_dir;
};

// --- which names are listed -------------------------------------------------------------------------------------

struct FilterCase {
    const char* fileName;
    const char* filter;
    bool listed;
};

// Readable case names in test listings; ";" would split a CMake list, so it is shown as "|".
void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << '[' << c.fileName << "] in [" << QByteArray(c.filter).replace(';', '|').constData()
        << (c.listed ? "] listed" : "] not listed");
}

// The parameter interface is added to the existing fixture because TestWithParam would bring in a
// second testing::Test base.
class FilterCases : public CatalogFolder, public testing::WithParamInterface<FilterCase>
{
};

TEST_P(FilterCases, listsNameOnlyWhenFilterContainsIt)
{
    const QString name = QString::fromUtf8(GetParam().fileName);
    makeFile(path(name), 10);
    // This second file appears in none of the filters, so a scan that ignored the filter would
    // return an extra entry.
    makeFile(path(QStringLiteral("unrelated.txt")), 10);

    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), QString::fromUtf8(GetParam().filter));

    EXPECT_FALSE(result.folderMissing);
    if (!GetParam().listed) {
        EXPECT_TRUE(result.entries.empty());
        EXPECT_EQ(result.totalSize, 0);
        return;
    }
    // This must be a fatal check, since front() on an empty list is undefined.
    ASSERT_EQ(result.entries.size(), 1u);
    const CatalogEntry& entry = result.entries.front();
    EXPECT_EQ(entry.fileName, name);
    EXPECT_EQ(entry.fullName, m_dir.path() + QDir::separator() + name);
    EXPECT_EQ(entry.fileSize, 10);
    QFile file(entry.fullName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "the upload must be able to open the listed path";
}

constexpr const char* defaultFilter = "WP_Kat_god.zip, WP_Kat_tek.zip";

// The filter is one text in which the whole file name is searched, with no meaning given to commas
// or blanks. So "p, WP" is listed because it spans the end of one name and the start of the next,
// and "god.zip" because it is a tail. The search minds case, in Cyrillic too. "WP_Kat_god.zip.bak"
// is longer than what the filter holds, and an empty filter lists nothing.
INSTANTIATE_TEST_SUITE_P(Names, FilterCases,
    testing::Values(FilterCase { "WP_Kat_god.zip", defaultFilter, true },
        FilterCase { "WP_Kat_tek.zip", defaultFilter, true }, FilterCase { "Kat_tek.zip", defaultFilter, true },
        FilterCase { "god.zip", defaultFilter, true }, FilterCase { "WP_Kat", defaultFilter, true },
        FilterCase { "_god.z", defaultFilter, true }, FilterCase { "p, WP", defaultFilter, true },
        FilterCase { ",", defaultFilter, true }, FilterCase { "W", defaultFilter, true },
        FilterCase { ".zip", defaultFilter, true }, FilterCase { "wp_kat_god.zip", defaultFilter, false },
        FilterCase { "WP_KAT_GOD.ZIP", defaultFilter, false },
        FilterCase { "WP_Kat_god.zip.bak", defaultFilter, false }, FilterCase { "x", defaultFilter, false },
        FilterCase { "WP_Kat_god.zip", "", false }, FilterCase { "WP_Kat_god.zip", " WP_Kat_god.zip ", true },
        FilterCase { "Каталог.zip", "Каталог.zip;Прайс.zip", true },
        FilterCase { "каталог.zip", "Каталог.zip;Прайс.zip", false }, FilterCase { "с.zip", "Прайс.zip", true }));

TEST_F(CatalogFolder, onlyFilesAndLinksToFilesAreListed)
{
    makeFile(path(QStringLiteral("plain.zip")), 5);
    makeFile(path(QStringLiteral(".hidden.zip")), 6);
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("folder.zip"))));
    makeLink(path(QStringLiteral("folder.zip")), path(QStringLiteral("folderlink.zip")));
    makeLink(path(QStringLiteral("plain.zip")), path(QStringLiteral("filelink.zip")));
    makeLink(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling.zip")));
    ASSERT_EQ(SystemCalls::makeFifo(QFile::encodeName(path(QStringLiteral("pipe.zip")))), 0);
    // Every item is named here, even "." and "..", so whatever is missing from the result was left
    // out for its type and not by the filter.
    const QString filter = QStringLiteral(
        "plain.zip .hidden.zip folder.zip folderlink.zip filelink.zip dangling.zip pipe.zip . .. nowhere");

    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), filter);

    QStringList names = listedNames(result);
    // The directory order differs between file systems, so the names are sorted before they are
    // compared.
    names.sort();
    EXPECT_EQ(names,
        QStringList({ QStringLiteral(".hidden.zip"), QStringLiteral("filelink.zip"), QStringLiteral("plain.zip") }));
    // The link adds the 5 bytes of the file it points to, not the length of its own target text.
    EXPECT_EQ(result.totalSize, 5 + 6 + 5);
}

// Names come as bytes from the system; what cannot be decoded and encoded back to the same bytes would not open.
TEST_F(CatalogFolder, undecodableNamesAreLeftOut)
{
    const QByteArray folder = QFile::encodeName(m_dir.path());
    makeFile(folder + "/a\xff.zip");
    makeFile(folder + "/\x91"); // the tail byte of "ё" in UTF-8, alone
    makeFile(folder + "/b.zip");
    // The filter is chosen so that a careless match would succeed: U+FFFD is what decoding puts in
    // place of the byte 0xFF, and a search by bytes would find 0x91 inside "ё", which is D1 91.
    // Both names must still be left out.
    const QString filter = QStringLiteral("a\uFFFD.zip ё b.zip");

    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), filter);

    EXPECT_EQ(listedNames(result), QStringList({ QStringLiteral("b.zip") }));
}

TEST_F(CatalogFolder, nameWithLineBreakIsListedAsItIs)
{
    // A line break does not split the filter, so a name that contains one can still be found in
    // it.
    const QString name = QStringLiteral("two\nlines.zip");
    makeFile(path(name), 3);

    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), QStringLiteral("x two\nlines.zip x"));

    EXPECT_EQ(listedNames(result), QStringList({ name }));
}

// --- order, sizes, captions ---------------------------------------------------------------------------------------

TEST_F(CatalogFolder, entriesKeepTheDirectoryOrder)
{
    QString filter;
    // All 300 names are created, but those with i = 0, 3, ... 297 stay out of the filter, which
    // leaves 200 expected entries.
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("file%1.zip").arg(i, 3, 10, QLatin1Char('0'));
        makeFile(path(name));
        if (i % 3 != 0)
            filter += name + u' ';
        else
            makeFile(path(QStringLiteral("other%1").arg(i))); // interleaved names that do not match
    }

    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), filter);

    QStringList expected;
    // The expected order comes from a second read of the same folder, so nothing may be created or
    // removed between the scan and this loop.
    for (const QString& name : readdirOrder(m_dir.path()))
        if (name.startsWith(QStringLiteral("file")) && filter.contains(name))
            expected << name;
    ASSERT_EQ(expected.size(), 200);
    EXPECT_EQ(listedNames(result), expected);
    QStringList sorted = expected;
    sorted.sort();
    if (sorted == expected)
        std::fprintf(stderr, "note: this file system lists names sorted, so the order check is weak here\n");
}

struct SizeCase {
    qint64 bytes;
    const char* kib;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.bytes << " bytes";
}

class SizeCases : public CatalogFolder, public testing::WithParamInterface<SizeCase>
{
};

TEST_P(SizeCases, captionShowsWholeKibibytes)
{
    // The caption contains local time, so the zone is fixed to make the expected text the same on
    // every machine.
    ZoneGuard zone("UTC");
    makeFile(path(QStringLiteral("a.zip")), GetParam().bytes);
    setModified(path(QStringLiteral("a.zip")), 1625142896); // 2021-07-01 12:34:56 UTC

    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), QStringLiteral("a.zip"));

    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries.front().fileSize, GetParam().bytes);
    EXPECT_EQ(result.totalSize, GetParam().bytes);
    EXPECT_EQ(CatalogScan::caption(result.entries.front()),
        QStringLiteral("a.zip от 01.07.2021 12:34 размер:") + QLatin1String(GetParam().kib) + QStringLiteral(" кбайт"));
}

// The size is divided by 1024 and rounded down, so 2047 bytes show as 1 and anything below 1024 as
// 0. In the last row, 5 GiB + 1 byte gives 5 * 1048576 = 5242880.
INSTANTIATE_TEST_SUITE_P(Bytes, SizeCases,
    testing::Values(SizeCase { 0, "0" }, SizeCase { 1023, "0" }, SizeCase { 1024, "1" }, SizeCase { 2047, "1" },
        SizeCase { 2048, "2" },
        // Beyond 32 bits: the low half alone would read as 1 GiB + 1 byte.
        SizeCase { 5 * (qint64(1) << 30) + 1, "5242880" }));

TEST_F(CatalogFolder, totalSizeSumsTheListedFilesOnly)
{
    makeFile(path(QStringLiteral("a.zip")), 10);
    makeFile(path(QStringLiteral("b.zip")), 2000);
    // This file alone is larger than a signed 32-bit number can hold, so the total of 2147485661
    // is right only if the sum is kept in 64 bits.
    makeFile(path(QStringLiteral("c.zip")), (qint64(1) << 31) + 3);
    makeFile(path(QStringLiteral("skipped.bin")), 100000);

    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), QStringLiteral("a.zip b.zip c.zip"));

    EXPECT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.totalSize, 10 + 2000 + (qint64(1) << 31) + 3);
}

// --- stamps -------------------------------------------------------------------------------------------------------

struct StampCase {
    const char* zone;
    time_t utcSeconds;
    const char* stamp;
};

void PrintTo(const StampCase& c, std::ostream* os)
{
    *os << c.zone << " at " << c.utcSeconds;
}

class StampCases : public CatalogFolder, public testing::WithParamInterface<StampCase>
{
};

TEST_P(StampCases, stampIsLocalTimeByTheZoneRules)
{
    // The guard is declared first and lives to the end of the test, so both the scan and the
    // direct stamp call below work in the chosen zone.
    ZoneGuard zone(GetParam().zone);
    makeFile(path(QStringLiteral("a.zip")));
    setModified(path(QStringLiteral("a.zip")), GetParam().utcSeconds);

    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), QStringLiteral("a.zip"));

    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries.front().fileDate, QLatin1String(GetParam().stamp)) << GetParam().zone;
    // The stamp asked for by path must agree with the one the scan stored for the same file.
    EXPECT_EQ(CatalogScan::fileStamp(path(QStringLiteral("a.zip"))), QLatin1String(GetParam().stamp));
}

// Expected texts come from `TZ=<zone> date -d @<seconds> '+%d.%m.%Y %H:%M'`.
INSTANTIATE_TEST_SUITE_P(Zones, StampCases,
    testing::Values(StampCase { "UTC", 1625142896, "01.07.2021 12:34" },
        StampCase { "UTC", 1625142899, "01.07.2021 12:34" }, // 12:34:59 is not rounded up
        StampCase { "Europe/Moscow", 1625142896, "01.07.2021 15:34" },
        StampCase { "Europe/Moscow", 1640989800, "01.01.2022 01:30" }, // the date rolls over
        StampCase { "Europe/Moscow", 920617689, "05.03.1999 10:08" }, // the zone's old rules apply
        StampCase { "Europe/Berlin", 1625142896, "01.07.2021 14:34" }, // summer time
        StampCase { "Europe/Berlin", 1610714096, "15.01.2021 13:34" },
        StampCase { "Asia/Kolkata", 1625142896, "01.07.2021 18:04" },
        StampCase { "America/St_Johns", 1625142896, "01.07.2021 10:04" },
        StampCase { "America/St_Johns", 1610714096, "15.01.2021 09:04" },
        StampCase { "America/St_Johns", 1640989800, "31.12.2021 19:00" }));

TEST_F(CatalogFolder, missingFileHasStampZero)
{
    EXPECT_EQ(CatalogScan::fileStamp(path(QStringLiteral("gone.zip"))), QStringLiteral("0"));
    EXPECT_EQ(CatalogScan::fileStamp(QString()), QStringLiteral("0"));
    makeFile(path(QStringLiteral("a")));
    // The file "a" exists, and a C call given this text would stop at the zero character and find
    // it. The stamp "0" shows that the name is judged as a whole.
    EXPECT_EQ(CatalogScan::fileStamp(path(QStringLiteral("a")) + QChar(0) + u'x'), QStringLiteral("0"));
}

TEST_F(CatalogFolder, fileHeldOpenAndLockedStillGetsItsStamp)
{
    ZoneGuard zone("Europe/Moscow");
    QFile held(path(QStringLiteral("busy.zip")));
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    ASSERT_EQ(held.write("data", 4), 4);
    // Without the flush the four bytes could still sit in the buffer of QFile, and the scan would
    // see a size of 0.
    ASSERT_TRUE(held.flush());
    ASSERT_EQ(SystemCalls::lockExclusive(held.handle()), 0);
    // The time is set after the write, because writing changes the modification time.
    setModified(held.fileName(), 1625142896);

    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), QStringLiteral("busy.zip"));

    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries.front().fileDate, QStringLiteral("01.07.2021 15:34"));
    EXPECT_EQ(result.entries.front().fileSize, 4);
}

// --- the folder itself --------------------------------------------------------------------------------------------

TEST_F(CatalogFolder, folderThatIsNotThereIsReportedMissing)
{
    makeFile(path(QStringLiteral("file.zip")));
    makeLink(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling")));
    makeLink(path(QStringLiteral("loop1")), path(QStringLiteral("loop2")));
    makeLink(path(QStringLiteral("loop2")), path(QStringLiteral("loop1")));
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("real"))));
    // The real folder holds a matching file, so a scan that trimmed the trailing blank or stopped
    // at the zero character would list it and fail the checks below.
    makeFile(path(QStringLiteral("real/file.zip")), 7);

    // These are different ways of not being a folder: empty text, a plain file, a link to nothing,
    // a link loop, an absent name and two altered spellings of a real folder.
    const QStringList missing = { QString(), path(QStringLiteral("file.zip")), path(QStringLiteral("dangling")),
        path(QStringLiteral("loop1")), path(QStringLiteral("absent")),
        path(QStringLiteral("real ")), // typed with a trailing blank: no trimming
        path(QStringLiteral("real")) + QChar(0) + QStringLiteral("x") };
    for (const QString& folder : missing) {
        const CatalogScanResult result = CatalogScan::scan(folder, QStringLiteral("file.zip"));
        EXPECT_TRUE(result.folderMissing) << folder.toStdString();
        EXPECT_TRUE(result.entries.empty());
        EXPECT_EQ(result.totalSize, 0);
    }
}

TEST_F(CatalogFolder, linkToFolderCountsAsFolder)
{
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("real"))));
    makeFile(path(QStringLiteral("real/a.zip")), 7);
    makeLink(path(QStringLiteral("real")), path(QStringLiteral("link")));

    const CatalogScanResult result = CatalogScan::scan(path(QStringLiteral("link")), QStringLiteral("a.zip"));

    EXPECT_FALSE(result.folderMissing);
    ASSERT_EQ(result.entries.size(), 1u);
    // The full name keeps the link as the caller gave it and is not resolved to the real folder.
    EXPECT_EQ(result.entries.front().fullName, path(QStringLiteral("link/a.zip")));
}

TEST_F(CatalogFolder, folderTextIsJoinedAsTypedAndStillOpens)
{
    makeFile(path(QStringLiteral("a.zip")), 7);

    // The folder already ends in a slash, so the joined path has two in a row. The system reads
    // them as one, which is why the file still opens.
    const CatalogScanResult result = CatalogScan::scan(m_dir.path() + u'/', QStringLiteral("a.zip"));

    ASSERT_EQ(result.entries.size(), 1u);
    // The system's own separator goes between the folder as typed and the name.
    EXPECT_EQ(result.entries.front().fullName, m_dir.path() + u'/' + QDir::separator() + QStringLiteral("a.zip"));
    QFile file(result.entries.front().fullName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
}

// How a scan of an unreadable folder ends, as an exit code, so that it can run in a child without root's rights.
int unreadableScanOutcome(const QString& folder)
{
    // Opening the folder directly first shows whether the access rights really take effect for
    // this user; if they do not, the scan would prove nothing.
    DIR* probe = ::opendir(QFile::encodeName(folder).constData());
    if (probe != nullptr) {
        ::closedir(probe);
        return 3; // the folder can be read after all
    }
    const CatalogScanResult result = CatalogScan::scan(folder, QStringLiteral("a.zip"));
    // 0 means the folder was accepted but nothing was listed, 1 that it was reported missing and 2
    // that files were listed.
    return result.folderMissing ? 1 : (result.entries.empty() ? 0 : 2);
}

TEST_F(CatalogFolder, unreadableFolderListsNothingAndReportsNothing)
{
    const QString locked = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    makeFile(locked + QStringLiteral("/a.zip"));
    // A temporary folder is open to its owner only. The child runs as another user and needs the
    // search right on this parent to reach the locked folder; otherwise the scan would fail one
    // level too early.
    ASSERT_EQ(SystemCalls::changeMode(QFile::encodeName(m_dir.path()), 0711), 0);
    ASSERT_EQ(SystemCalls::changeMode(QFile::encodeName(locked), 0), 0);

    int outcome = -1;
    if (!SystemCalls::runningAsRoot()) {
        outcome = unreadableScanOutcome(locked);
    } else {
        // Root reads any folder, so the scan runs in a child that gives up root for an ordinary user.
        outcome = SystemCalls::runAsNobody([&locked] { return unreadableScanOutcome(locked); });
        ASSERT_GE(outcome, 0);
    }
    // The rights are given back so that the temporary folder can be emptied and removed at the end
    // of the test.
    SystemCalls::changeMode(QFile::encodeName(locked), 0700);

    // 3 comes from the probe in unreadableScanOutcome; 4 is not among that function's results, so
    // it can only come from runAsNobody.
    if (outcome == 3 || outcome == 4)
        GTEST_SKIP() << "no way here to make a folder unreadable for the scan";
    EXPECT_EQ(outcome, 0) << "1: reported missing, 2: listed files";
}

TEST_F(CatalogFolder, hundredThousandFilesAreScannedQuickly)
{
    const QByteArray folder = QFile::encodeName(m_dir.path());
    QString filter;
    for (int i = 0; i < 100000; ++i) {
        // Numbers from 100000 to 199999 give names of equal length, so none is part of another.
        // Every thousandth goes into the filter, which makes exactly 100 matches.
        const QByteArray name = "n" + QByteArray::number(100000 + i);
        makeFile(folder + '/' + name);
        if (i % 1000 == 0)
            filter += QString::fromLatin1(name) + u',';
    }

    QElapsedTimer timer;
    // The clock starts after the files have been made, so that only the scan counts against the
    // limit.
    timer.start();
    const CatalogScanResult result = CatalogScan::scan(m_dir.path(), filter);
    const qint64 elapsedMs = timer.elapsed();
    // The time is also stored as a property of the test, so it appears in the XML report even when
    // the limit is met.
    RecordProperty("scanMs", int(elapsedMs));
    std::fprintf(stderr, "scan of 100,000 names: %lld ms\n", static_cast<long long>(elapsedMs));

    EXPECT_EQ(result.entries.size(), 100u);
    EXPECT_LT(elapsedMs, 3000) << "scan of 100,000 names took " << elapsedMs << " ms";
}
} // namespace
