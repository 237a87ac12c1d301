// The run both front ends start: a run that cannot go on gives its lock back, a stop wanted from outside the run's
// handlers (a signal) ends it through the same stop as Esc, and a summary that cannot be written is told once.
#include "upload/UploadRun.h"
#include "QtPrinters.h"
#include "ScriptedFtpServer.h"
#include "base/ConvertError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
class UploadRunTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    SettingsStore store(const QString& address, int retries = 0, const QString& extra = QString())
    {
        const QString path = m_dir.filePath(QStringLiteral("data.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[FTP]\nIPftp=%1\nUserFtp=u\nPassFtp=\nDirFtp=\nRetries=%2\n%3")
                       .arg(address)
                       .arg(retries)
                       .arg(extra)
                       .toUtf8());
        return SettingsStore(path, QStringLiteral("key"));
    }

    static std::vector<CatalogEntry> oneFile() { return { { QStringLiteral("/nonexistent/a.zip"), "a.zip", 1 } }; }

    QTemporaryDir m_dir;
};

TEST_F(UploadRunTest, aPortThatIsNoNumberGivesBackTheLockTakenForTheRun)
{
    const SettingsStore settings = store(QStringLiteral("127.0.0.1:2x"));
    UploadRun run(settings, {});
    ASSERT_EQ(run.lock(QString()), std::nullopt);
    EXPECT_THROW(run.configure(settings.load(), SessionPurpose::Upload), ConvertError);

    // A second run over the same settings does not find it busy.
    UploadRun other(settings, {});
    EXPECT_EQ(other.lock(QString()), std::nullopt);
}

TEST_F(UploadRunTest, aStopWantedAtAWaitEndsTheRunAsStopped)
{
    // Refused connections, each followed by a pause of seconds before the next attempt: the stop ends the first.
    const SettingsStore settings = store(QStringLiteral("127.0.0.1:%1").arg(ScriptedFtpServer::closedPort()), 5);
    QStringList statuses;
    int asked = 0;
    UploadRun::Handlers handlers;
    handlers.uploadStatus = [&](const QString& text, UploadStatus) { statuses << text; };
    handlers.stopWanted = [&] { return ++asked > 2; };
    UploadRun run(settings, std::move(handlers));
    run.configure(settings.load(), SessionPurpose::Upload);
    const std::vector<CatalogEntry> items = oneFile();

    QElapsedTimer elapsed;
    elapsed.start();
    const RunOutcome outcome = run.upload(
        QString(), [&] { return int(items.size()); },
        [&](int position) -> std::optional<CatalogEntry> { return items[std::size_t(position)]; });

    EXPECT_EQ(outcome, RunOutcome::Stopped);
    EXPECT_LT(elapsed.elapsed(), 3000);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.back(), QStringLiteral("Выгрузка прервана."));
    // The run is over: its lock is free again.
    EXPECT_EQ(UploadRun(settings, {}).lock(QString()), std::nullopt);
}
TEST_F(UploadRunTest, aSummaryThatCannotBeWrittenIsToldInOneSentence)
{
    // A folder stands where the summary should go.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("summary.json")));
    const SettingsStore settings
        = store(QStringLiteral("127.0.0.1:21"), 0, QStringLiteral("SummaryFile=summary.json\n"));
    QStringList notes;
    UploadRun::Handlers handlers;
    handlers.note = [&](const QString& text) { notes << text; };
    UploadRun run(settings, std::move(handlers));

    run.reportNothing(QString());

    ASSERT_EQ(notes.size(), 1) << notes.join(u'|').toStdString();
    const QString shown = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("summary.json")));
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Сводка выгрузки %1 не записана: ").arg(shown)))
        << notes[0].toStdString();
    EXPECT_EQ(notes[0].count(QStringLiteral("Сводка выгрузки")), 1) << notes[0].toStdString();
}
} // namespace
