// Our FTP client alone: connect, change directory, store one file, disconnect. The address is taken as the
// settings give it ("host:port", or whatever form the session set-up accepts), so an address the client cannot
// serve fails here just as it would in the program.
#include "ftp/FtpClient.h"
#include "ftp/SessionSetup.h"

#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: upload_bench ADDRESS USER PASSWORD DIR FILE\n");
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
    std::fprintf(stderr, "sent %lld bytes in %ld blocks\n", static_cast<long long>(last), events);
    return 0;
}
