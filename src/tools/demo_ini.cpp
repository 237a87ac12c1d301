// Helper of the demo script: writes a data.ini through the program's own settings store, so the stored password
// is in exactly the form the program reads (the scrambling key is a build setting and stays in the build).
//
//   demo_ini defaults      prints the default remote folder and list of file names, one "Key=value" a line
//   demo_ini write PATH    reads "Key=value" lines (the keys of data.ini) from standard input and saves them
//
// The password comes on standard input, never on the command line, where other users could read it.
#include "BuildConfig.h"
#include "base/AppError.h"
#include "settings/SettingsStore.h"

#include <QFile>
#include <QHash>
#include <QString>
#include <QTextStream>

#include <exception>
#include <iostream>

namespace
{

int printDefaults()
{
    const Settings d = SettingsStore::defaults();
    QTextStream out(stdout);
    out << "DirFtp=" << d.dirFtp << '\n' << "FileFilter=" << d.fileFilter << '\n';
    return 0;
}

int writeIni(const QString& path)
{
    QHash<QString, QString> values;
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("cannot read standard input");
    while (!input.atEnd()) {
        QString line = QString::fromUtf8(input.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }

    Settings s = SettingsStore::defaults();
    s.ipFtp = values.value(QStringLiteral("IPftp"), s.ipFtp);
    s.userFtp = values.value(QStringLiteral("UserFtp"), s.userFtp);
    s.passPlain = values.value(QStringLiteral("PassFtp"), s.passPlain);
    s.dirFtp = values.value(QStringLiteral("DirFtp"), s.dirFtp);
    s.fileFilter = values.value(QStringLiteral("FileFilter"), s.fileFilter);
    s.passiv = values.value(QStringLiteral("Passiv"), s.passiv ? QStringLiteral("1") : QStringLiteral("0")) != u"0";
    s.dirLocal = values.value(QStringLiteral("DirLocal"), s.dirLocal);

    const SettingsStore store(path, QStringLiteral(BUILD_SCRAMBLE_KEY));
    store.save(s);
    // The demo is only worth starting when the program will read back what was meant.
    if (!(store.load() == s)) {
        std::cerr << "demo_ini: " << path.toStdString() << " does not read back as written\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 2 && QString::fromLocal8Bit(argv[1]) == u"defaults")
            return printDefaults();
        if (argc == 3 && QString::fromLocal8Bit(argv[1]) == u"write")
            return writeIni(QString::fromLocal8Bit(argv[2]));
        std::cerr << "usage: demo_ini defaults | demo_ini write PATH < settings\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "demo_ini: " << exceptionMessage(e).toStdString() << '\n';
        return 1;
    }
}
