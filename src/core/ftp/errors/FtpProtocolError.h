#pragma once

#include "ftp/FtpError.h"

// The server broke the protocol: a reply that is no reply or has no end, an answer that does not say what its code
// promises, a success before the data was all sent, a certificate that cannot be read. The kind says which;
// detail() holds what the message quotes (the server's words, shortened and printable, or the limit passed). The
// message says it in the library's words; the operator's words for a kind are chosen where failures are shown.
class FtpProtocolError : public FtpError
{
public:
    enum class Kind {
        ReplyLineTooLong, // detail: the limit in bytes
        ReplyTooLong, // detail: the limit in bytes
        InvalidReply, // detail: the offending line
        SizeReply, // SIZE answered 213 without a size; detail: the reply's text
        PasvReply, // PASV answered 227 without an address; detail: the reply's text
        EpsvReply, // EPSV answered 229 without a port; detail: the reply's text
        StoredEarly, // the server reported the file stored before all of it was sent
        UnreadableCertificate, // the server's certificate could not be decoded
    };

    FtpProtocolError(Kind kind, const QString& detail = {});

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }

    // Outside text as a message may quote it: its start, with control characters replaced, so that a flood or an
    // escape sequence stays a readable line.
    static QString excerpt(QStringView text, qsizetype shown = 80);
    Recovery recovery() const override { return Recovery::Permanent; }

private:
    Kind m_kind;
    QString m_detail;
};
