#include "cli/ProgressLine.h"

#include "cli/Terminal.h"
#include "upload/UploadProgress.h"

ProgressLine::ProgressLine(std::FILE* stream)
    : m_stream(stream)
    , m_enabled(isTerminal(stream))
{
}

void ProgressLine::show(const QString& name, qint64 sent, qint64 size)
{
    if (!m_enabled)
        return;
    // A terminal redrawn for every block would cost more than the transfer; ten times a second is plenty.
    const bool done = sent >= size;
    if (m_shown && !done && !m_sinceDrawn.hasExpired(100))
        return;
    const int percent = uploadProgressPosition(sent, size).value_or(done ? 100 : 0);
    const QString text = QStringLiteral("\r\x1b[K%1: %2% (%3 из %4 байт)").arg(name).arg(percent).arg(sent).arg(size);
    std::fputs(text.toUtf8().constData(), m_stream);
    std::fflush(m_stream);
    m_shown = true;
    m_sinceDrawn.start();
}

void ProgressLine::clear()
{
    if (!m_shown)
        return;
    std::fputs("\r\x1b[K", m_stream);
    std::fflush(m_stream);
    m_shown = false;
}
