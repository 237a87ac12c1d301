#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

// How a run ended, each with the exit status the command line gives it: Sent 0; Failed 1; Stopped 128 + the signal's
// number (129, 130, 143); Busy 75 (another run held the lock); Nothing 1 (no catalog in the local folder).
enum class RunOutcome { Sent, Failed, Stopped, Busy, Nothing };

// How the server's copy of a file was found whole: by a hash the server computed (HASH, XSHA256, ...), by its size
// alone (SIZE), or not at all.
enum class DeliveryCheck { Sha256, Sha512, Sha1, Md5, Crc32, Size, None };

// One file of a run.
struct RunFileReport {
    QString name;
    qint64 size = 0;
    // Over all attempts, a resumed attempt counting only what it sent.
    qint64 bytesSent = 0;
    // The byte the last attempt continued the server's copy from; 0 when it sent the whole file.
    qint64 resumedFrom = 0;
    int attempts = 0;
    double seconds = 0;
    DeliveryCheck verified = DeliveryCheck::None;
    // Not sent, since the record of deliveries showed the server had it already.
    bool skipped = false;
    // The status text the operator saw for it, as in its transfer log line.
    QString text;
};

// What a run did, for a summary file and a notification: written as JSON by RunReportJson (docs/run-summary.schema.json
// describes the document). It names the server but holds no user name and no password.
struct RunReport {
    QString version; // BUILD_APP_VERSION
    QDateTime start;
    QDateTime end;
    RunOutcome outcome = RunOutcome::Failed;
    int exitStatus = 1;
    QString host;
    quint16 port = 0;
    QString remoteDir;
    bool tls = false;
    // The protocol the TLS handshake agreed ("TLSv1.3"); empty without TLS.
    QString tlsVersion;
    std::vector<RunFileReport> files;
};
