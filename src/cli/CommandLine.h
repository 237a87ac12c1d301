#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The program without its window: "--upload", "--list", "--test", for scheduled runs (cron, a systemd timer, the
// task scheduler) over the same data.ini and with the same texts as the window. It never asks a question: a server
// certificate that nothing vouches for fails the run, its fingerprint printed, unless "--trust" names that
// fingerprint, which is then stored as TlsCert, the only key it ever writes to data.ini. Status texts go to standard
// output one per line, a failure's text to standard error.
class CommandLine
{
public:
    // Busy: another run holds the lock of the settings folder (EX_TEMPFAIL: try again later).
    enum ExitStatus { Success = 0, Failure = 1, BadUsage = 2, Busy = 75 };

    enum class Mode { Upload, List, Test, Help, Version };
    struct Options {
        Mode mode = Mode::Help;
        QStringList names; // the entries to upload; empty: all of the list
        std::optional<QString> settingsPath;
        std::optional<QString> trust; // 64 lowercase hex digits
        std::optional<QString> summaryPath; // "--summary": a file, or "-" for standard output
        bool skipUnchanged = false; // "--skip-unchanged"
    };

    // Whether the arguments ask for the command line. Without arguments the window opens, and so it does when every
    // argument is one of the toolkit's own options ("-platform offscreen", "-style fusion"); anything else is ours,
    // and a stray word is a usage error rather than a window that a machine without a display cannot open.
    static bool wanted(int argc, char** argv);
    // Runs on a QCoreApplication of its own and returns the exit status.
    static int run(int argc, char** argv);

    // The options the arguments give (the program name excluded); UsageError when they make no sense.
    static Options parse(const QStringList& arguments);
    // Whether the arguments are all options the window's toolkit takes, with their values.
    static bool toolkitArguments(const QStringList& arguments);

private:
    static int execute(const Options& options);
};
