#pragma once

#include <QString>
#include <QtGlobal>

class LocalFtpServer;

// Where and how the program's client logs in for one upload.
struct UploadTarget {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    QString user;
    QString password;
    bool passive = true;
    // A trusted fingerprint makes the client require TLS; empty: plain FTP.
    QString trustedFingerprint;

    // The server's address and log-in; with `tls`, its certificate trusted and TLS required.
    static UploadTarget of(const LocalFtpServer& server, bool passive, bool tls = false);
};

// Stores the local file under remoteName in the log-in folder with the program's client, in one session of its own,
// and returns the bytes the client reports sent; throws what the client throws. The one place the fixtures' tests
// call the client, so that a change of its interface is one change here.
qint64 uploadWithClient(const UploadTarget& target, const QString& localPath, const QString& remoteName);
