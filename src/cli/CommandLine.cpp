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
#include "upload/RunTexts.h"
#include "upload/SummaryFile.h"
#include "upload/UploadRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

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
// then stored by the run; any other is refused with its fingerprint printed, so that the operator can check it and
// name it.
bool checkCertificate(const ServerCertificate& certificate, bool changed, const std::optional<QString>& trust)
{
    if (trust && *trust == certificate.fingerprint())
        return true;
    if (changed)
        printLine(stderr, certificateChangedWarning());
    printLine(stderr,
        QStringLiteral("Сертификат сервера не подтверждён. Отпечаток SHA-256: %1").arg(certificate.fingerprint()));
    printLine(stderr,
        QStringLiteral("Если это сертификат вашего сервера, запустите программу ещё раз с --trust %1")
            .arg(certificate.fingerprint()));
    return false;
}

// The run's client set up from data.ini. A certificate to trust on a session that will not encrypt is refused before
// any connection, so that the password cannot go in clear to a server the operator meant to check.
void configure(UploadRun& run, const Settings& settings, const std::optional<QString>& trust, SessionPurpose purpose)
{
    if (trust && run.store().loadTls().mode == 0)
        throw UsageError(QStringLiteral("Параметр --trust нельзя сочетать с TlsMode=0 в настройках: соединение без "
                                        "шифрования не проверяет сертификат."));
    try {
        run.configure(settings, purpose, trust.has_value());
    } catch (const ConvertError& e) {
        throw UsageError(
            QStringLiteral("Неверный адрес сервера в настройках: порт \"%1\" не является числом.").arg(e.text()));
    }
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
    CatalogScanResult found = UploadRun::scan(settings.dirLocal, settings.fileFilter);
    if (found.folderMissing)
        throw UsageError(RunTexts::missingFolderText(settings.dirLocal));
    return std::move(found.entries);
}

// The entries of the list in list order, only the named ones when names are given.
std::vector<CatalogEntry> chooseItems(const std::vector<CatalogEntry>& entries, const QStringList& names)
{
    std::set<QString> listed;
    for (const CatalogEntry& entry : entries)
        listed.insert(entry.fileName);
    for (const QString& name : names)
        if (!listed.count(name))
            throw UsageError(QStringLiteral("Файла %1 нет в списке для выгрузки.").arg(name));
    const std::set<QString> wanted(names.begin(), names.end());
    std::vector<CatalogEntry> items;
    for (const CatalogEntry& entry : entries)
        if (wanted.empty() || wanted.count(entry.fileName))
            items.push_back(entry);
    return items;
}

// What a terminal sees of a run: the steps on standard output, failures, notes and the transfer log's failure on
// standard error, the line of the file being sent; the certificate question answered by "--trust", and the signal
// handler's request to stop, which the run sees at its next wait, well within a second.
UploadRun::Handlers runHandlers(
    ProgressLine& progress, std::optional<CatalogEntry>& current, const std::optional<QString>& trust)
{
    UploadRun::Handlers handlers;
    handlers.uploadStatus = [&progress](const QString& text, UploadStatus status) {
        progress.clear();
        printStatus(text, status);
    };
    handlers.testStatus = printStatus;
    handlers.failureDetail = printDetail;
    handlers.itemStart = [&current](const CatalogEntry& item) { current = item; };
    handlers.progress = [&progress, &current](qint64 sent) {
        if (current)
            progress.show(printableText(current->fileName), sent, current->fileSize);
    };
    handlers.logFailure = [](const QString& path, const QString& reason) {
        printLine(stderr, RunTexts::logNotWrittenText(path, reason));
    };
    handlers.stopWanted = [] { return StopSignal::received() != 0; };
    handlers.certificateQuestion = [trust](const ServerCertificate& certificate, bool changed) {
        return checkCertificate(certificate, changed, trust);
    };
    handlers.note = [](const QString& text) { printLine(stderr, text); };
    handlers.exitStatus = [](RunOutcome outcome) { return exitStatus(outcome); };
    handlers.standardOutput = [](const QByteArray& document) {
        if (const std::optional<QString> failure = SummaryFile::writeStandardOutput(document))
            printLine(stderr, *failure);
    };
    return handlers;
}

// A folder without a catalog (its export failed) is no success to report to a scheduler.
int reportNoFiles(UploadRun& run, const Settings& settings, const std::optional<QString>& trust)
{
    printLine(stderr, RunTexts::noFilesText());
    try {
        configure(run, settings, trust, SessionPurpose::Upload);
    } catch (const UsageError&) {
        // Reported as before: no files. The summary then names no server.
    }
    run.reportNothing(settings.dirFtp);
    return CommandLine::Failure;
}

int runUpload(const Settings& settings, const SettingsStore& store, const CommandLine::Options& options)
{
    const std::vector<CatalogEntry> items = chooseItems(scanFolder(settings), options.names);
    ProgressLine progress(stderr);
    std::optional<CatalogEntry> current;
    UploadRun run(store, runHandlers(progress, current, options.trust));
    run.setOverrides({ options.summaryPath, options.skipUnchanged });
    g_statusToStandardError = SummaryFile::isStandardOutput(run.options().summaryPath);
    if (items.empty())
        return reportNoFiles(run, settings, options.trust);
    configure(run, settings, options.trust, SessionPurpose::Upload);
    const RunOutcome outcome = run.upload(
        settings.dirFtp, [&] { return int(items.size()); },
        [&](int position) -> std::optional<CatalogEntry> { return items[std::size_t(position)]; });
    return exitStatus(outcome);
}

int runTest(const Settings& settings, const SettingsStore& store, const std::optional<QString>& trust)
{
    ProgressLine progress(stderr);
    std::optional<CatalogEntry> current;
    UploadRun run(store, runHandlers(progress, current, trust));
    configure(run, settings, trust, SessionPurpose::Test);
    return exitStatus(run.testConnection(settings.dirFtp) == RunOutcome::Sent);
}

// As in GNU tools, a request for help or the version wins over everything else given with it.
std::optional<CommandLine::Mode> helpOrVersion(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return CommandLine::Mode::Help;
        if (argument == QLatin1String("--version") || argument == QLatin1String("-V"))
            return CommandLine::Mode::Version;
    }
    return std::nullopt;
}

// What the arguments have said so far; the action stays unset until one of them names it.
struct ParsedArguments {
    CommandLine::Options options;
    std::optional<CommandLine::Mode> mode;
};

void setMode(ParsedArguments& parsed, CommandLine::Mode mode, const QString& option)
{
    if (parsed.mode && *parsed.mode != mode)
        throw UsageError(QStringLiteral("Параметр %1 нельзя сочетать с другим действием.").arg(option));
    parsed.mode = mode;
}

QString typedFingerprint(const QString& typed)
{
    try {
        return normalizedFingerprint(typed);
    } catch (const AppError& e) {
        throw UsageError(e.message());
    }
}

// One option: a switch, or an option whose value follows as the next argument or after '=' ("--settings=FILE").
// A repeated option sets its value again; the last one given counts.
struct OptionRule {
    const char* name;
    // For an option with a value: the usage error when it is missing. Null for a switch.
    const char16_t* valueMissing;
    void (*apply)(ParsedArguments& parsed, const QString& option, const QString& value);
};

const char16_t* const kSettingsMissing = u"После --settings нужно имя файла.";
const char16_t* const kSummaryMissing = u"После --summary нужно имя файла.";

const std::vector<OptionRule>& optionRules()
{
    using Mode = CommandLine::Mode;
    static const std::vector<OptionRule> rules {
        { "--upload", nullptr,
            [](ParsedArguments& p, const QString& o, const QString&) { setMode(p, Mode::Upload, o); } },
        { "--list", nullptr, [](ParsedArguments& p, const QString& o, const QString&) { setMode(p, Mode::List, o); } },
        { "--test", nullptr, [](ParsedArguments& p, const QString& o, const QString&) { setMode(p, Mode::Test, o); } },
        { "--settings", kSettingsMissing,
            [](ParsedArguments& p, const QString&, const QString& v) { p.options.settingsPath = v; } },
        { "--skip-unchanged", nullptr,
            [](ParsedArguments& p, const QString&, const QString&) { p.options.skipUnchanged = true; } },
        { "--summary", kSummaryMissing,
            [](ParsedArguments& p, const QString&, const QString& v) { p.options.summaryPath = v; } },
        // Checked where it is given: a fingerprint that is none fails before anything after it.
        { "--trust", u"После --trust нужен отпечаток сертификата.",
            [](ParsedArguments& p, const QString&, const QString& v) { p.options.trust = typedFingerprint(v); } },
    };
    return rules;
}

// The rule an argument names, with the value given after '=' when there is one; nullptr for an unknown option.
const OptionRule* findRule(const QString& argument, std::optional<QString>& attachedValue)
{
    for (const OptionRule& rule : optionRules()) {
        const QLatin1String name(rule.name);
        if (argument == name)
            return &rule;
        if (rule.valueMissing && argument.startsWith(name) && argument.size() > name.size()
            && argument[name.size()] == u'=') {
            attachedValue = argument.mid(name.size() + 1);
            return &rule;
        }
    }
    return nullptr;
}

// Applies the option at `position`; one that takes its value from the next argument moves `position` past it.
void applyOption(ParsedArguments& parsed, const QStringList& arguments, qsizetype& position)
{
    const QString& argument = arguments[position];
    std::optional<QString> value;
    const OptionRule* rule = findRule(argument, value);
    if (!rule)
        throw UsageError(QStringLiteral("Неизвестный параметр: %1").arg(argument));
    if (rule->valueMissing && !value) {
        if (position + 1 >= arguments.size())
            throw UsageError(QString::fromUtf16(rule->valueMissing));
        value = arguments[++position];
    }
    rule->apply(parsed, argument, value.value_or(QString()));
}

// Names follow the action: a word before it ("upload") is a mistyped option, not a file to send.
void addName(ParsedArguments& parsed, const QString& name)
{
    if (!parsed.mode)
        throw UsageError(QStringLiteral("Лишний аргумент: %1").arg(name));
    parsed.options.names.push_back(name);
}

// What the options say together: one action, and only the options that action uses, each with a value.
void checkCombination(const ParsedArguments& parsed)
{
    const CommandLine::Options& options = parsed.options;
    if (!parsed.mode)
        throw UsageError(QStringLiteral("Не указано действие: --upload, --list или --test."));
    const CommandLine::Mode mode = *parsed.mode;
    if (mode != CommandLine::Mode::Upload && !options.names.isEmpty())
        throw UsageError(QStringLiteral("Лишний аргумент: %1").arg(options.names.front()));
    if (options.trust && mode != CommandLine::Mode::Upload && mode != CommandLine::Mode::Test)
        throw UsageError(QStringLiteral("Параметр --trust нужен только для --upload и --test."));
    if ((options.summaryPath || options.skipUnchanged) && mode != CommandLine::Mode::Upload)
        throw UsageError(QStringLiteral("Параметры --summary и --skip-unchanged нужны только для --upload."));
    if (options.summaryPath && options.summaryPath->isEmpty())
        throw UsageError(QString::fromUtf16(kSummaryMissing));
    if (options.settingsPath && options.settingsPath->isEmpty())
        throw UsageError(QString::fromUtf16(kSettingsMissing));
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
    if (const std::optional<Mode> request = helpOrVersion(arguments)) {
        options.mode = *request;
        return options;
    }
    ParsedArguments parsed;
    bool onlyNames = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (onlyNames || !argument.startsWith(u'-') || argument == u'-')
            addName(parsed, argument);
        else if (argument == QLatin1String("--"))
            onlyNames = true;
        else
            applyOption(parsed, arguments, i);
    }
    checkCombination(parsed);
    parsed.options.mode = *parsed.mode;
    return parsed.options;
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
        return runUpload(settings, store, options);
    }
}
