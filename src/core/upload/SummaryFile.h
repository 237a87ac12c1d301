#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Where a run's summary (RunReportJson) goes: a file that a monitoring script reads, or standard output. The file is
// replaced in one step, so a reader sees the previous summary or the new one, never half of one; it is readable and
// writable by its owner only, since it names the server; and a symbolic link at its path is refused, neither followed
// nor replaced. A summary that cannot be written never fails the run: the caller gets the text to report and goes on.
class SummaryFile
{
public:
    // The path that means standard output.
    static bool isStandardOutput(const QString& path) { return path == QLatin1String("-"); }

    // Writes `bytes` to `path` (not "-"). Nothing when written, else the operator's text.
    static std::optional<QString> write(const QString& path, const QByteArray& bytes);
    // Writes `bytes` to standard output and flushes it. A closed or vanished output (`| head -1`) is a failure text,
    // never the end of the program (the command line ignores SIGPIPE).
    static std::optional<QString> writeStandardOutput(const QByteArray& bytes);
};
