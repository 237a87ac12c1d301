/*
 * Writes a finished summary to a file or standard output and returns failures as text.
 */
#include "upload/SummaryFile.h"

#include "base/LocalFiles.h"
#include "upload/RunTexts.h"

#include <cstdio>

std::optional<QString> SummaryFile::write(const QString& path, const QByteArray& bytes)
{
    // A NUL would cut the path short in system calls.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return RunTexts::summaryNotWrittenText(path, RunTexts::badFileNameReason());
    if (const std::optional<QString> reason = LocalFiles::replacePrivateFile(path, bytes))
        return RunTexts::summaryNotWrittenText(path, *reason);
    return std::nullopt;
}

std::optional<QString> SummaryFile::writeStandardOutput(const QByteArray& bytes)
{
    const bool written
        = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) == std::size_t(bytes.size());
    // Buffered bytes may fail only at the flush, so a full fwrite count proves nothing yet.
    if (std::fflush(stdout) != 0 || !written) {
        // The stream's error flag would otherwise stick for later output.
        std::clearerr(stdout);
        return RunTexts::summaryNotPrintedText();
    }
    return std::nullopt;
}
