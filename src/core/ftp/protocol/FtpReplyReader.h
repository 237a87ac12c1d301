#pragma once

#include "ftp/protocol/FtpReply.h"

#include <QStringList>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Cuts the byte stream of a control connection into whole replies, multi-line ones included ("123-" ... "123 ").
// Lines end with LF, an optional CR before it is dropped. A line or a reply beyond its limit, or a first line
// without a valid code, is a failure (FtpProtocolError); the reader then holds no more than the limits allow, so a
// server that never stops talking cannot exhaust memory.
class FtpReplyReader
{
public:
    static constexpr std::size_t MaxLineBytes = 64 * 1024;
    static constexpr std::size_t MaxReplyBytes = 1024 * 1024;

    explicit FtpReplyReader(std::size_t maxLineBytes = MaxLineBytes, std::size_t maxReplyBytes = MaxReplyBytes)
        : m_maxLineBytes(maxLineBytes)
        , m_maxReplyBytes(maxReplyBytes)
    {
    }

    // Adds received bytes; call takeReply() until it returns nothing before appending more.
    void append(std::string_view bytes);
    // The next whole reply, or nothing while the bytes so far do not complete one.
    std::optional<FtpReply> takeReply();
    // Bytes received but not yet part of a returned reply.
    std::size_t bufferedBytes() const { return m_pending.size() - m_consumed + m_replyBytes; }
    void clear();

private:
    // `rawSize` counts the line as received, line end included.
    std::optional<FtpReply> takeLine(std::string_view line, std::size_t rawSize);

    std::size_t m_maxLineBytes;
    std::size_t m_maxReplyBytes;
    std::string m_pending;
    std::size_t m_consumed = 0;
    std::size_t m_searched = 0;
    // The multi-line reply being collected: its code (0 when none) and its lines so far.
    int m_code = 0;
    QStringList m_lines;
    std::size_t m_replyBytes = 0;
};
