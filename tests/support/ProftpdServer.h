#pragma once

#include "LocalFtpServer.h"

#include <QList>

// proftpd from Debian's proftpd-core, unpacked by scripts/setup.sh (the package conflicts with vsftpd), run by
// proftpd_runner.py with a configuration of its own in the server's work folder: a virtual user from a user file
// there, passive ports from a range found free, no TLS; MLST (with UNIX.mode) and SITE CHMOD as proftpd offers them.
// As root the user works as a numeric id locked into root(); as another user the server runs as that user and
// refuses paths outside root() instead, since a chroot needs root.
class ProftpdServer : public LocalFtpServer
{
public:
    struct Options {
        // mod_digest loaded: HASH (CRC32, MD5, SHA-1, SHA-256, SHA-512), XSHA256 and its kin, listed by FEAT.
        bool hashes = true;
        // proftpd's Umask for new files and folders: 022 leaves files 0644, 077 makes them 0600.
        int umask = 022;
        // mod_digest's cache, on as proftpd ships it: a hash of an unchanged file asked again within 30 s, and the
        // SHA-1 of a file just stored (computed as it arrived), are answered from memory at once. Off, every hash
        // command reads the file, so each one's time in the command log is the hashing.
        bool digestCache = true;
    };

    // A line of the command log.
    struct LoggedCommand {
        QString verb; // "HASH", "OPTS_HASH" (proftpd's own name for OPTS HASH), "SITE CHMOD"
        QString argument; // as received; "(hidden)" for PASS
        int code = 0; // the reply code; 0 where proftpd logs none
        qint64 milliseconds = 0; // from the command to its reply: for HASH, the server's hashing
    };

    ProftpdServer();
    explicit ProftpdServer(const Options& options);

    // False (with the reason) when this machine cannot run it: proftpd not unpacked, or (not as root) no name for
    // the user id, which the server needs to run as it; or a Windows build of the tests.
    static bool available(QString* reason = nullptr);

    // Where scripts/setup.sh unpacks proftpd-core (usr/sbin/proftpd below).
    static QString binaries() { return QStringLiteral("/usr/local/lib/vetrolist-tests/proftpd"); }

    const Options& options() const { return m_options; }
    // The server's own messages: start, stop, refusals to start.
    QString logPath() const;
    // A line for each command, written just after its reply went out:
    //   2026-01-31 12:00:00,123 474 213 "HASH" x.bin
    // the time of the reply, the milliseconds from command to reply, the reply code ("-" when none), the verb in
    // quotes and the argument as received.
    QString commandLogPath() const;
    // The command log's lines so far, those of `verb` only when it is given. A command's line lands a moment after
    // its reply: wait for it, or read once the session has ended.
    QList<LoggedCommand> loggedCommands(const QString& verb = {}) const;

private:
    std::vector<std::string> command(quint16 port, const std::string& certPath, const std::string& keyPath) override;
    QString serverWorkDir() const;

    Options m_options;
};
