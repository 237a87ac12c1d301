// Our FTP client alone: connect, change directory, store one file, disconnect. The address is taken as the
// settings give it ("host:port", or whatever form the session set-up accepts), so an address the client cannot
// serve fails here just as it would in the program. An optional FINGERPRINT (SHA-256 of the server's certificate, as
// data.ini's TlsCert keeps it) is trusted like a stored one, for a server whose certificate no store vouches for.
#include "ftp/FtpClient.h"
#include "ftp/SessionSetup.h"

#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: upload_bench ADDRESS USER PASSWORD DIR FILE [FINGERPRINT]\n");
        return 2;
    }
    FtpClient client;
    qint64 last = 0;
    long events = 0;
    client.setOnWork([&](qint64 count) {
        last = count;
        ++events;
    });
    try {
        applySessionSetup(
            client, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        if (argc == 7)
            client.setTrustedFingerprint(QString::fromLocal8Bit(argv[6]));
        client.setPassive(true);
        client.Connect();
        client.ChangeDir(QString::fromLocal8Bit(argv[4]));
        const QString path = QString::fromLocal8Bit(argv[5]);
        client.Put(path, QFileInfo(path).fileName());
        client.Disconnect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload failed: %s\n", e.what());
        return 1;
    }
    // One block is what one write on the data connection took.
    std::fprintf(stderr, "sent %lld bytes in %ld blocks (%lld bytes a block)\n", static_cast<long long>(last), events,
        events > 0 ? static_cast<long long>(last / events) : 0LL);
    return 0;
}
