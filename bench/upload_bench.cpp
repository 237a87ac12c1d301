// Our FTP client alone: connect, change directory, store one file, disconnect. The address is taken as the
// settings give it ("host:port", or whatever form the session set-up accepts), so an address the client cannot
// serve fails here just as it would in the program. An optional FINGERPRINT (SHA-256 of the server's certificate, as
// data.ini's TlsCert keeps it) is trusted like a stored one, for a server whose certificate no store vouches for.
//   --read-write   send through the 256 KiB buffer even where zero copy is possible
//   --size-check   ask for the stored size after the store and compare it, as the upload run does, and print what
//                  that took beside the whole session ("size check US of US"), both in microseconds
//   --rename       store under the temporary name, check the size there and rename it onto the file's own name, as
//                  the upload run does by default, and print the rename's time the same way ("rename US of US")
#include "ftp/FtpClient.h"
#include "upload/ClientSetup.h"
#include "upload/UploadEngine.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    bool sizeCheck = false;
    bool readWrite = false;
    bool rename = false;
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
        if (std::strcmp(argv[first], "--read-write") == 0)
            readWrite = true;
        else if (std::strcmp(argv[first], "--size-check") == 0)
            sizeCheck = true;
        else if (std::strcmp(argv[first], "--rename") == 0)
            rename = sizeCheck = true;
        else
            first = argc;
    }
    if (argc - first != 5 && argc - first != 6) {
        std::fprintf(stderr,
            "usage: upload_bench [--read-write] [--size-check | --rename] ADDRESS USER PASSWORD DIR FILE "
            "[FINGERPRINT]\n");
        return 2;
    }
    char** arg = argv + first;
    qint64 last = 0;
    long events = 0;
    FtpClientEvents handlers;
    handlers.work = [&](qint64 count) {
        last = count;
        ++events;
    };
    FtpClient client({}, handlers);
    QElapsedTimer session;
    qint64 checkUs = 0;
    qint64 renameUs = 0;
    try {
        session.start();
        SessionSettings settings;
        settings.fields.ipFtp = QString::fromLocal8Bit(arg[0]);
        settings.fields.userFtp = QString::fromLocal8Bit(arg[1]);
        settings.fields.passPlain = QString::fromLocal8Bit(arg[2]);
        ClientSetup::configure(client, settings);
        FtpClientOptions options = client.options();
        if (argc - first == 6)
            options.trustedFingerprint = QString::fromLocal8Bit(arg[5]);
        options.passive = true;
        options.zeroCopy = !readWrite;
        client.setOptions(options);
        client.connect();
        client.changeDir(QString::fromLocal8Bit(arg[3]));
        const QString path = QString::fromLocal8Bit(arg[4]);
        const QString name = QFileInfo(path).fileName();
        const QString storedName = rename ? UploadEngine::temporaryName(name) : name;
        const qint64 sent = client.store(path, storedName);
        if (sizeCheck) {
            const qint64 before = session.nsecsElapsed();
            const std::optional<qint64> stored = client.size(storedName);
            checkUs = (session.nsecsElapsed() - before) / 1000;
            if (stored != sent) {
                std::fprintf(stderr, "upload failed: the server holds another size\n");
                return 1;
            }
        }
        if (rename) {
            const qint64 before = session.nsecsElapsed();
            client.rename(storedName, name);
            renameUs = (session.nsecsElapsed() - before) / 1000;
        }
        client.disconnect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload failed: %s\n", e.what());
        return 1;
    }
    if (sizeCheck)
        std::fprintf(stderr, "size check %lld of %lld\n", static_cast<long long>(checkUs),
            static_cast<long long>(session.nsecsElapsed() / 1000));
    if (rename)
        std::fprintf(stderr, "rename %lld of %lld\n", static_cast<long long>(renameUs),
            static_cast<long long>(session.nsecsElapsed() / 1000));
    // One block is what one write on the data connection took.
    std::fprintf(stderr, "sent %lld bytes in %ld blocks (%lld bytes a block, %s)\n", static_cast<long long>(last),
        events, events > 0 ? static_cast<long long>(last / events) : 0LL,
        client.lastSendMethod() == FtpSendMethod::ZeroCopy ? "zero copy" : "read/write");
    return 0;
}
