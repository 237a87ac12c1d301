#include "cli/CommandLine.h"

#include "BuildConfig.h"
#include "base/ConvertError.h"
#include "base/PrintableText.h"
#include "catalog/CatalogScan.h"
#include "cli/ProgressLine.h"
#include "cli/StopSignal.h"
#include "cli/UsageError.h"
#include "settings/ProfileFile.h"
#include "settings/SettingsStore.h"
#include "upload/CertificateDescription.h"
#include "upload/SummaryFile.h"
#include "upload/TrustedCertificate.h"
#include "upload/UploadRun.h"
#include "upload/UploadSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <set>

namespace
{
const char* const kProgram = "vetrolist";

// Server replies and file names reach a terminal here: control characters in them could move the cursor, retitle
// the window or worse, and a line break would pass for a status line of its own.
void printLine(std::FILE* stream, const QString& text)
{
    std::fputs((printableText(text) + u'\n').toUtf8().constData(), stream);
    std::fflush(stream);
}

QString helpText()
{
    return QStringLiteral(
        "Использование: %1 [ПАРАМЕТР...]\n"
        "Без параметров открывает окно программы.\n"
        "\n"
        "  --upload [ИМЯ...]  выгрузить файлы из списка: все или только названные (в порядке списка)\n"
        "  --list             показать список файлов для выгрузки, как его показывает окно\n"
        "  --test             проверить соединение с сервером\n"
        "  --settings ФАЙЛ    взять настройки из ФАЙЛА, а не из data.ini рядом с программой\n"
        "  --trust ОТПЕЧАТОК  доверять сертификату сервера с этим отпечатком SHA-256 и запомнить его в настройках\n"
        "  --summary ФАЙЛ     записать сводку выгрузки в формате JSON в ФАЙЛ (- : в стандартный вывод, тогда\n"
        "                     сообщения о ходе работы идут в стандартный поток ошибок)\n"
        "  --skip-unchanged   не выгружать файлы, которые уже есть на сервере без изменений\n"
        "  -h, --help         показать эту справку (важнее любого другого параметра)\n"
        "  -V, --version      показать версию программы\n"
        "  --settings=ФАЙЛ, --trust=ОТПЕЧАТОК  то же, что и с пробелом; после -- идут только имена файлов\n"
        "\n"
        "Сообщения о ходе работы выводятся в стандартный вывод, сообщение об ошибке - в стандартный поток ошибок.\n"
        "Настройки только читаются, кроме отпечатка, принятого по --trust; пароль берётся только из файла настроек.\n"
        "\n"
        "Код завершения: 0 - успешно; 1 - ошибка соединения или выгрузки, или нет файлов для выгрузки;\n"
        "2 - неверные параметры или настройки; 75 - выгрузка уже выполняется;\n"
        "129, 130 или 143 - прервано сигналом SIGHUP, SIGINT или SIGTERM.\n")
        .arg(QString::fromLatin1(kProgram));
}

// data.ini must be there and be a readable settings file: a run over defaults would aim at an address nobody chose.
void requireSettingsFile(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists())
        throw UsageError(QStringLiteral("Файл настроек %1 не найден.").arg(shown));
    if (!info.isFile())
        throw UsageError(QStringLiteral("%1 не является файлом настроек.").arg(shown));
    if (info.size() > ProfileFile::maxFileSize)
        throw UsageError(QStringLiteral("Файл настроек %1 слишком велик.").arg(shown));
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("Файл настроек %1 не читается: %2.").arg(shown, probe.errorString()));
    probe.close();
    if (!ProfileFile(path).hasSection(QStringLiteral("FTP")))
        throw UsageError(QStringLiteral("В файле настроек %1 нет раздела [FTP].").arg(shown));
}

// Nobody is there to answer the certificate question: a certificate is trusted only when "--trust" names it, and
// then stored; any other is refused with its fingerprint printed, so that the operator can check it and name it.
bool checkCertificate(
    const ServerCertificate& certificate, bool changed, const std::optional<QString>& trust, const SettingsStore& store)
{
    if (trust && *trust == certificate.fingerprint()) {
        // Trusted for this run all the same when it cannot be stored; the next run without "--trust" fails again.
        if (const std::optional<QString> failure = storeTrustedCertificate(store, certificate))
            printLine(stderr, QStringLiteral("Отпечаток сертификата не сохранён: %1").arg(*failure));
        return true;
    }
    if (changed)
        printLine(stderr, certificateChangedWarning());
    printLine(stderr,
        QStringLiteral("Сертификат сервера не подтверждён. Отпечаток SHA-256: %1").arg(certificate.fingerprint()));
    printLine(stderr,
        QStringLiteral("Если это сертификат вашего сервера, запустите программу ещё раз с --trust %1")
            .arg(certificate.fingerprint()));
    return false;
}

// The session of a run: the settings of data.ini, the certificate question answered by "--trust", and the signal
// handler's request to stop, which the run sees at its next wait, well within a second.
std::unique_ptr<UploadSession> openSession(
    const Settings& settings, const SettingsStore& store, const std::optional<QString>& trust, SessionPurpose purpose)
{
    SessionEvents events;
    events.stopWanted = [] { return StopSignal::received() != 0; };
    events.certificateQuestion = [trust, store](const ServerCertificate& certificate, bool changed) {
        return checkCertificate(certificate, changed, trust, store);
    };
    const TlsSettings tls = store.loadTls();
    // A certificate to trust on a session that will not encrypt: refused before any connection, so that the
    // password cannot go in clear to a server the operator meant to check.
    if (trust && tls.mode == 0)
        throw UsageError(QStringLiteral("Параметр --trust нельзя сочетать с TlsMode=0 в настройках: соединение без "
                                        "шифрования не проверяет сертификат."));
    try {
        return std::make_unique<UploadSession>(
            SessionSettings { settings, tls, purpose, trust.has_value() }, std::move(events));
    } catch (const ConvertError& e) {
        throw UsageError(
            QStringLiteral("Неверный адрес сервера в настройках: порт \"%1\" не является числом.").arg(e.text()));
    }
}

QString noFilesText()
{
    return QStringLiteral("Нет файлов для выгрузки.");
}

// The toolkit's options that take a value, as the next argument or after '='.
const std::set<QString>& valuedToolkitOptions()
{
    static const std::set<QString> options { QStringLiteral("-platform"), QStringLiteral("-platformpluginpath"),
        QStringLiteral("-platformtheme"), QStringLiteral("-plugin"), QStringLiteral("-qwindowgeometry"),
        QStringLiteral("-qwindowicon"), QStringLiteral("-qwindowtitle"), QStringLiteral("-session"),
        QStringLiteral("-style"), QStringLiteral("-stylesheet"), QStringLiteral("-geometry"), QStringLiteral("-title"),
        QStringLiteral("-display"), QStringLiteral("-name"), QStringLiteral("-visual"), QStringLiteral("-ncols") };
    return options;
}

const std::set<QString>& plainToolkitOptions()
{
    static const std::set<QString> options { QStringLiteral("-reverse"), QStringLiteral("-widgetcount"),
        QStringLiteral("-cmap"), QStringLiteral("-nograb"), QStringLiteral("-dograb"), QStringLiteral("-sync"),
        QStringLiteral("-testability") };
    return options;
}

// Standard output holds the run's summary ("--summary -"): the status texts go to standard error then.
bool g_statusToStandardError = false;

// A step of a run on standard output, the failure that ends it on standard error.
void printStatus(const QString& text, UploadStatus status)
{
    printLine(status == UploadStatus::Failure || g_statusToStandardError ? stderr : stdout, text);
}

// The library's reason for a failure, on the line after its text.
void printDetail(const QString&, const QString& detail)
{
    printLine(stderr, detail);
}

// A run stopped by a signal ends with 128 + its number, as shells report a process the signal ended.
int exitStatus(bool succeeded)
{
    if (const int signal = StopSignal::received())
        return 128 + signal;
    return succeeded ? CommandLine::Success : CommandLine::Failure;
}

int exitStatus(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Busy:
        return CommandLine::Busy;
    case RunOutcome::Nothing:
        return CommandLine::Failure;
    default:
        return exitStatus(outcome == RunOutcome::Sent);
    }
}

std::vector<CatalogEntry> scanFolder(const Settings& settings)
{
    CatalogScanResult found = CatalogScan::scan(settings.dirLocal, settings.fileFilter);
    if (found.folderMissing)
        throw UsageError(CatalogScan::missingFolderText(settings.dirLocal));
    return std::move(found.entries);
}

// The entries of the list in list order, only the named ones when names are given.
std::vector<UploadItem> chooseItems(const std::vector<CatalogEntry>& entries, const QStringList& names)
{
    std::set<QString> listed;
    for (const CatalogEntry& entry : entries)
        listed.insert(entry.fileName);
    for (const QString& name : names)
        if (!listed.count(name))
            throw UsageError(QStringLiteral("Файла %1 нет в списке для выгрузки.").arg(name));
    const std::set<QString> wanted(names.begin(), names.end());
    std::vector<UploadItem> items;
    for (const CatalogEntry& entry : entries)
        if (wanted.empty() || wanted.count(entry.fileName))
            items.push_back(entry);
    return items;
}

int runUpload(const Settings& settings, const SettingsStore& store, const QString& settingsPath,
    const CommandLine::Options& options)
{
    const std::vector<UploadItem> items = chooseItems(scanFolder(settings), options.names);
    UploadRun::Options runOptions = UploadRun::load(store, settingsPath);
    if (options.summaryPath)
        runOptions.summaryPath = *options.summaryPath;
    runOptions.skipUnchanged = runOptions.skipUnchanged || options.skipUnchanged;
    g_statusToStandardError = SummaryFile::isStandardOutput(runOptions.summaryPath);
    UploadRun::Handlers handlers;
    handlers.note = [](const QString& text) { printLine(stderr, text); };
    handlers.exitStatus = [](RunOutcome outcome) { return exitStatus(outcome); };
    handlers.standardOutput = [](const QByteArray& document) {
        if (const std::optional<QString> failure = SummaryFile::writeStandardOutput(document))
            printLine(stderr, SummaryFile::notWrittenText(QStringLiteral("-"), *failure));
    };
    // A folder without a catalog (its export failed) is no success to report to a scheduler.
    if (items.empty()) {
        printLine(stderr, noFilesText());
        std::unique_ptr<UploadSession> session;
        try {
            session = openSession(settings, store, options.trust, SessionPurpose::Upload);
        } catch (const UsageError&) {
            // Reported as before: no files. The summary then names no server.
        }
        FtpClient unconfigured;
        UploadEngine idle(unconfigured);
        UploadEngine& engine = session ? session->engine() : idle;
        UploadRun(engine, session ? session->client() : unconfigured, settingsPath, std::move(runOptions),
            std::move(handlers))
            .reportNothing(settings.dirFtp, noFilesText());
        return CommandLine::Failure;
    }
    const std::unique_ptr<UploadSession> session = openSession(settings, store, options.trust, SessionPurpose::Upload);
    UploadEngine& engine = session->engine();
    UploadRun run(engine, session->client(), settingsPath, std::move(runOptions), std::move(handlers));

    ProgressLine progress(stderr);
    std::optional<UploadItem> current;
    engine.setOnLogFailure([](const QString& path, const QString& reason) {
        printLine(stderr,
            QStringLiteral("Журнал выгрузки %1 не записывается: %2").arg(QDir::toNativeSeparators(path), reason));
    });
    engine.setOnItemStart([&](const UploadItem& item) { current = item; });
    engine.setOnFailureDetail(printDetail);
    engine.setOnProgress([&](qint64 sent) {
        if (current)
            progress.show(printableText(current->fileName), sent, current->fileSize);
    });
    const RunOutcome outcome = run.upload(
        settings.dirFtp, [&] { return int(items.size()); },
        [&](int position) -> std::optional<UploadItem> { return items[std::size_t(position)]; },
        [&](const QString& text, UploadStatus status) {
            progress.clear();
            printStatus(text, status);
        });
    return exitStatus(outcome);
}

int runTest(const Settings& settings, const SettingsStore& store, const std::optional<QString>& trust)
{
    const std::unique_ptr<UploadSession> session = openSession(settings, store, trust, SessionPurpose::Test);
    session->engine().setOnFailureDetail(printDetail);
    return exitStatus(session->engine().testConnection(settings.dirFtp, printStatus));
}
} // namespace

bool CommandLine::toolkitArguments(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (plainToolkitOptions().count(argument) || argument.startsWith(QLatin1String("-qmljsdebugger=")))
            continue;
        if (valuedToolkitOptions().count(argument)) {
            if (++i >= arguments.size())
                return false;
            continue;
        }
        const qsizetype equals = argument.indexOf(u'=');
        if (equals > 0 && valuedToolkitOptions().count(argument.left(equals)))
            continue;
        return false;
    }
    return true;
}

bool CommandLine::wanted(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]));
    return !toolkitArguments(arguments);
}

CommandLine::Options CommandLine::parse(const QStringList& arguments)
{
    Options options;
    // As in GNU tools, a request for help or the version wins over everything else given with it.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.mode = Mode::Help;
            return options;
        }
        if (argument == QLatin1String("--version") || argument == QLatin1String("-V")) {
            options.mode = Mode::Version;
            return options;
        }
    }
    std::optional<Mode> mode;
    const auto setMode = [&](Mode m, const QString& option) {
        if (mode && *mode != m)
            throw UsageError(QStringLiteral("Параметр %1 нельзя сочетать с другим действием.").arg(option));
        mode = m;
    };
    bool onlyNames = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (onlyNames || !argument.startsWith(u'-') || argument == u'-') {
            // Names follow the action: a word before it ("upload") is a mistyped option, not a file to send.
            if (!mode)
                throw UsageError(QStringLiteral("Лишний аргумент: %1").arg(argument));
            options.names.push_back(argument);
        } else if (argument == QLatin1String("--")) {
            onlyNames = true;
        } else if (argument == QLatin1String("--upload")) {
            setMode(Mode::Upload, argument);
        } else if (argument == QLatin1String("--list")) {
            setMode(Mode::List, argument);
        } else if (argument == QLatin1String("--test")) {
            setMode(Mode::Test, argument);
        } else if (argument == QLatin1String("--settings")) {
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("После --settings нужно имя файла."));
            options.settingsPath = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--settings="))) {
            options.settingsPath = argument.mid(qsizetype(sizeof("--settings=") - 1));
        } else if (argument == QLatin1String("--skip-unchanged")) {
            options.skipUnchanged = true;
        } else if (argument == QLatin1String("--summary")) {
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("После --summary нужно имя файла."));
            options.summaryPath = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--summary="))) {
            options.summaryPath = argument.mid(qsizetype(sizeof("--summary=") - 1));
        } else if (argument == QLatin1String("--trust") || argument.startsWith(QLatin1String("--trust="))) {
            if (argument == QLatin1String("--trust") && i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("После --trust нужен отпечаток сертификата."));
            const QString typed = argument == QLatin1String("--trust")
                ? arguments[++i]
                : argument.mid(qsizetype(sizeof("--trust=") - 1));
            try {
                options.trust = normalizedFingerprint(typed);
            } catch (const AppError& e) {
                throw UsageError(e.message());
            }
        } else {
            throw UsageError(QStringLiteral("Неизвестный параметр: %1").arg(argument));
        }
    }
    if (!mode)
        throw UsageError(QStringLiteral("Не указано действие: --upload, --list или --test."));
    if (*mode != Mode::Upload && !options.names.isEmpty())
        throw UsageError(QStringLiteral("Лишний аргумент: %1").arg(options.names.front()));
    if (options.trust && *mode != Mode::Upload && *mode != Mode::Test)
        throw UsageError(QStringLiteral("Параметр --trust нужен только для --upload и --test."));
    if ((options.summaryPath || options.skipUnchanged) && *mode != Mode::Upload)
        throw UsageError(QStringLiteral("Параметры --summary и --skip-unchanged нужны только для --upload."));
    if (options.summaryPath && options.summaryPath->isEmpty())
        throw UsageError(QStringLiteral("После --summary нужно имя файла."));
    if (options.settingsPath && options.settingsPath->isEmpty())
        throw UsageError(QStringLiteral("После --settings нужно имя файла."));
    options.mode = *mode;
    return options;
}

int CommandLine::run(int argc, char** argv)
{
    // First: it fills closed standard descriptors before the toolkit opens any of its own in their place.
    StopSignal::install();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral(BUILD_APP_TITLE));
    QCoreApplication::setApplicationVersion(QStringLiteral(BUILD_APP_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    try {
        return execute(parse(arguments));
    } catch (const UsageError& e) {
        printLine(stderr, QStringLiteral("%1: %2").arg(QString::fromLatin1(kProgram), e.message()));
        printLine(stderr, QStringLiteral("Подробнее: %1 --help").arg(QString::fromLatin1(kProgram)));
        return BadUsage;
    }
}

int CommandLine::execute(const Options& options)
{
    switch (options.mode) {
    case Mode::Help:
        std::fputs(helpText().toUtf8().constData(), stdout);
        return Success;
    case Mode::Version:
        printLine(
            stdout, QStringLiteral("%1 %2").arg(QString::fromLatin1(kProgram), QStringLiteral(BUILD_APP_VERSION)));
        return Success;
    default:
        break;
    }
    const QString path = options.settingsPath.value_or(SettingsStore::defaultPath());
    requireSettingsFile(path);
    const SettingsStore store(path, QStringLiteral(BUILD_SCRAMBLE_KEY));
    const Settings settings = store.load();
    switch (options.mode) {
    case Mode::List:
        for (const CatalogEntry& entry : scanFolder(settings))
            printLine(stdout, CatalogScan::caption(entry));
        return Success;
    case Mode::Test:
        return runTest(settings, store, options.trust);
    default:
        return runUpload(settings, store, path, options);
    }
}
