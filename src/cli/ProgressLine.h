#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

// One line on a terminal that shows how far the current file is, rewritten in place; silent when the stream is
// not a terminal, so logs of scheduled runs hold only the status texts.
class ProgressLine
{
public:
    explicit ProgressLine(std::FILE* stream);

    void show(const QString& name, qint64 sent, qint64 size);
    // Removes the line, so that other output starts on a clean line.
    void clear();

private:
    std::FILE* m_stream;
    bool m_enabled;
    bool m_shown = false;
    QElapsedTimer m_sinceDrawn;
};
