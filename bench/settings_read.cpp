// Reading data.ini: the settings file's reader beside a read into a buffer of the reader's whole size limit (how it
// read before), on the same file in one go. Prints the time per read of each and their ratio.
//   settings_read PATH [ROUNDS]
#include "settings/ProfileFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: settings_read PATH [ROUNDS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
    qint64 keep = 0;

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        keep += ProfileFile(path).readString(QStringLiteral("FTP"), QStringLiteral("IPftp"), QString()).size();
    const double ours = double(timer.nsecsElapsed()) / 1e6 / rounds;

    timer.restart();
    for (int i = 0; i < rounds; ++i) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            keep += file.read(ProfileFile::maxFileSize + 1).size();
    }
    const double wholeLimit = double(timer.nsecsElapsed()) / 1e6 / rounds;

    std::printf("%d reads of %s (%lld)\n", rounds, argv[1], static_cast<long long>(keep));
    std::printf("settings reader        %8.3f ms a read\n", ours);
    std::printf("buffer of whole limit  %8.3f ms a read\n", wholeLimit);
    std::printf("ratio reader / buffer  %8.3f\n", ours / wholeLimit);
    return 0;
}
