#pragma once

#include "ftp/FtpTlsMode.h"

#include <QString>
#include <QStringList>
#include <functional>

class ServerCertificate;

// How a transfer sends the file: straight from the file to the socket, or read into a buffer and written from it.
enum class FtpSendMethod { ZeroCopy, ReadWrite };

// What a session of FtpClient connects to and how; read at the time of use, so a change between operations counts
// for the next one.
struct FtpClientOptions {
    QString host;
    quint16 port = 21;
    QString user;
    QString password;
    bool passive = false;
    // Milliseconds any step may wait without the peer moving (0 or less: no limit); also the limit of each attempt
    // to connect to one of the host's addresses.
    int readTimeoutMs = 60000;
    // A trusted fingerprint makes TLS required whatever the mode: a server that knew TLS before must not lose it
    // unnoticed.
    FtpTlsMode tlsMode = FtpTlsMode::WhenOffered;
    // The fingerprint data.ini keeps: hex, any case, colons allowed; empty when none is stored.
    QString trustedFingerprint;
    // False makes every transfer read and write, as encrypted ones always do: for measurements and tests.
    bool zeroCopy = true;
    // The addresses a host name stands for, as text, in the order to try them; none when it names nothing. Unset: the
    // system's resolver. Tests map names to loopback addresses with it, so that no name is looked up outside.
    std::function<QStringList(const QString& host)> resolve;
};

// The handlers of FtpClient, all called on the thread of the running operation with no socket operation of the
// client running. A handler that throws ends the operation; the client then closes its session.
struct FtpClientEvents {
    // Once a store has its data connection, with the size of the local file.
    std::function<void(qint64 workCountMax)> workBegin;
    // The bytes sent so far, once for each FtpClient::BlockSize bytes of a transfer and at its end.
    std::function<void(qint64 workCount)> work;
    // At least every 50 ms while the client waits (name lookup, connect, replies, data connections, data writes), so
    // that a window stays alive during a blocking operation.
    std::function<void()> idle;
    // Asked about a certificate nothing else vouches for; `changed` is true when a trusted fingerprint was set.
    // Returns true to trust it for this session; without a handler such a certificate is refused.
    std::function<bool(const ServerCertificate& certificate, bool changed)> certificateQuestion;
};
