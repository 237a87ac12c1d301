/*
 * Starts proftpd through a Python runner script and reads back the command log it leaves in the
 * work folder. The options are turned into runner arguments once, at the start, and
 * loggedCommands() parses the log file afresh on each call.
 */
#include "ProftpdServer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

ProftpdServer::ProftpdServer()
    : ProftpdServer(Options {})
{
}

ProftpdServer::ProftpdServer(const Options& options)
    : m_options(options)
{
    // Called here rather than in the base constructor, where the virtual command() would not yet
    // reach this class; m_options, which command() reads, is set by now.
    start();
}

QString ProftpdServer::serverWorkDir() const
{
    return QDir(workDir()).filePath(QStringLiteral("proftpd"));
}

QString ProftpdServer::logPath() const
{
    return QDir(serverWorkDir()).filePath(QStringLiteral("proftpd.log"));
}

QString ProftpdServer::commandLogPath() const
{
    return QDir(serverWorkDir()).filePath(QStringLiteral("commands.log"));
}

QList<ProftpdServer::LoggedCommand> ProftpdServer::loggedCommands(const QString& verb) const
{
    QFile log(commandLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression line(QStringLiteral(R"re(^\S+ \S+ (\d+) (\d+|-) "([^"]*)" ?(.*)$)re"));
    QList<LoggedCommand> commands;
    // Only whole lines: the last one may be half written.
    const QByteArray text = log.readAll();
    // With no line feed yet, lastIndexOf() gives -1 and left(0) leaves nothing to parse.
    for (const QString& entry : QString::fromUtf8(text.left(text.lastIndexOf('\n') + 1)).split(u'\n')) {
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch() || (!verb.isEmpty() && match.captured(3) != verb))
            continue;
        // A "-" for the code fails toInt(), which then gives 0.
        commands.append(
            { match.captured(3), match.captured(4), match.captured(2).toInt(), match.captured(1).toLongLong() });
    }
    return commands;
}

std::vector<std::string> ProftpdServer::command(quint16 port, const std::string&, const std::string&)
{
    // The umask goes out as three octal digits: 022, which is 18 in decimal, becomes "022" again.
    return { "/usr/bin/python3", TEST_SUPPORT_DIR "/proftpd_runner.py", root().toStdString(), "--binaries",
        binaries().toStdString(), "--work", serverWorkDir().toStdString(), "--user", user().toStdString(), "--password",
        password().toStdString(), "--hashes", m_options.hashes ? "1" : "0", "--digest-cache",
        m_options.digestCache ? "1" : "0", "--umask",
        QStringLiteral("%1").arg(m_options.umask & 0777, 3, 8, QLatin1Char('0')).toStdString(), "--port",
        std::to_string(port), "--lifetime", "300" };
}
