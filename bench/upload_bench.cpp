// Our FTP client alone: connect, change directory, store one file, disconnect.
#include "ftp/FtpClient.h"

#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: upload_bench HOST PORT USER PASSWORD DIR FILE\n");
        return 2;
    }
    FtpClient client;
    client.setHost(QString::fromLocal8Bit(argv[1]));
    client.setPort(quint16(std::atoi(argv[2])));
    client.setUsername(QString::fromLocal8Bit(argv[3]));
    client.setPassword(QString::fromLocal8Bit(argv[4]));
    client.setPassive(true);
    qint64 last = 0;
    long events = 0;
    client.setOnWork([&](qint64 count) {
        last = count;
        ++events;
    });
    try {
        client.Connect();
        client.ChangeDir(QString::fromLocal8Bit(argv[5]));
        const QString path = QString::fromLocal8Bit(argv[6]);
        client.Put(path, QFileInfo(path).fileName());
        client.Disconnect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload failed: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "sent %lld bytes in %ld blocks\n", static_cast<long long>(last), events);
    return 0;
}
