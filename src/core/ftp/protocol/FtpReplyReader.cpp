/*
 * Collects received bytes and cuts them into replies. append() stores the bytes, takeReply() finds
 * the line ends and passes each line to takeLine(), which either completes a reply or adds the
 * line to the one being collected. That state lasts across calls, so a reply may arrive in pieces
 * of any size. Each failure found here clears the reader before it throws.
 */
#include "ftp/protocol/FtpReplyReader.h"

#include "ftp/errors/FtpProtocolError.h"

#include <QStringDecoder>
#include <algorithm>

namespace
{
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A line's text as sent. QString::fromUtf8 would drop a U+FEFF that starts it, taking it for a byte order mark.
QString lineText(std::string_view bytes)
{
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

[[noreturn]] void lineTooLong(std::size_t limit)
{
    throw FtpProtocolError(FtpProtocolError::Kind::ReplyLineTooLong, QString::number(limit));
}
} // namespace

void FtpReplyReader::append(std::string_view bytes)
{
    // Taken lines are removed here in one go rather than line by line. The search mark shifts by
    // the same amount; it can lie before the consumed position, as finding a line end does not
    // advance it, and then becomes 0.
    if (m_consumed > 0) {
        m_pending.erase(0, m_consumed);
        m_searched -= std::min(m_searched, m_consumed);
        m_consumed = 0;
    }
    m_pending.append(bytes);
}

std::optional<FtpReply> FtpReplyReader::takeReply()
{
    while (true) {
        // Bytes already searched hold no line end: a line trickling in byte by byte is not scanned again each time.
        const auto end = m_pending.find('\n', std::max(m_consumed, m_searched));
        if (end == std::string::npos) {
            m_searched = m_pending.size();
            // Checks the unfinished line as well, since without a line end it would otherwise grow
            // with each append.
            if (m_pending.size() - m_consumed > m_maxLineBytes) {
                clear();
                lineTooLong(m_maxLineBytes);
            }
            return std::nullopt;
        }
        std::string_view line(m_pending.data() + m_consumed, end - m_consumed);
        m_consumed = end + 1;
        // A long line that arrives together with its line end never passes the check above.
        if (line.size() > m_maxLineBytes) {
            clear();
            lineTooLong(m_maxLineBytes);
        }
        // Measured before the CR is cut, with 1 added for the LF, so the reply limit counts bytes
        // as received.
        const std::size_t rawSize = line.size() + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (auto reply = takeLine(line, rawSize))
            return reply;
    }
}

std::optional<FtpReply> FtpReplyReader::takeLine(std::string_view line, std::size_t rawSize)
{
    const bool hasCode = line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]);
    const int code = hasCode ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') : 0;
    // A bare "226" is treated as if a space followed, and so can be a whole reply or end a
    // multi-line one.
    const char separator = line.size() > 3 ? line[3] : ' ';

    if (m_code == 0) {
        if (!hasCode || code < 100 || code > 599 || (separator != ' ' && separator != '-')) {
            // Its start is enough to recognise it, and a binary flood stays readable.
            const QString shown = FtpProtocolError::excerpt(QString::fromUtf8(line), 60);
            // `line` points into the buffer that clear() empties, so the excerpt has to be taken
            // first.
            clear();
            throw FtpProtocolError(FtpProtocolError::Kind::InvalidReply, shown);
        }
        // The bound matters for a line of three characters, where substr(4) would throw; the text
        // is then empty.
        const QString text = lineText(line.substr(std::min<std::size_t>(line.size(), 4)));
        if (separator == ' ')
            return FtpReply { code, text };
        m_code = code;
        m_lines = QStringList { text };
        m_replyBytes = rawSize;
        return std::nullopt;
    }

    // Line ends count too, so even a flood of empty lines reaches the limit.
    m_replyBytes += rawSize;
    if (m_replyBytes > m_maxReplyBytes) {
        clear();
        throw FtpProtocolError(FtpProtocolError::Kind::ReplyTooLong, QString::number(m_maxReplyBytes));
    }
    const bool sameCode = hasCode && code == m_code;
    // Only the opening code followed by a space ends the reply: "211-Features", " MDTM", "211 End"
    // become code 211 with "Features", " MDTM" and "End" joined by line breaks.
    if (sameCode && separator == ' ') {
        m_lines.append(lineText(line.substr(std::min<std::size_t>(line.size(), 4))));
        FtpReply reply { m_code, m_lines.join(u'\n') };
        m_code = 0;
        m_lines.clear();
        m_replyBytes = 0;
        return reply;
    }
    // Other lines stay whole, even one starting with a different code. A '-' separator implies at
    // least four characters, so substr(4) is in range.
    m_lines.append(lineText(sameCode && separator == '-' ? line.substr(4) : line));
    return std::nullopt;
}

void FtpReplyReader::clear()
{
    m_pending.clear();
    m_consumed = 0;
    m_searched = 0;
    m_code = 0;
    m_lines.clear();
    m_replyBytes = 0;
}
