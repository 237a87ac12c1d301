#pragma once

#include "ServerProcess.h"
#include "TestCertificate.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

class FtpClient;

// A real FTP server run as a child process on 127.0.0.1 (or ::1) for the lifetime of the object, serving a fresh
// temporary folder. The user has full rights on that folder and read-only rights on its sub-folder readOnlyDir(). The
// server stops when the object goes, when the test process dies, or after a few minutes at the latest. A TLS server
// shows a certificate made for it (self-signed, for "localhost", 127.0.0.1 and ::1) until restart() gives it another
// one.
class LocalFtpServer
{
public:
    virtual ~LocalFtpServer();
    LocalFtpServer(const LocalFtpServer&) = delete;
    LocalFtpServer& operator=(const LocalFtpServer&) = delete;

    // 127.0.0.1, or ::1 for a server made to listen there.
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    // "127.0.0.1:<port>" (or "[::1]:<port>"), as the address field of the settings holds it.
    QString address() const;
    QString user() const { return QStringLiteral("tester"); }
    QString password() const { return QStringLiteral("Pw-7d1e4b"); }
    // The folder the user logs into.
    QString root() const { return m_root.path(); }
    QString readOnlyDir() const { return QStringLiteral("readonly"); }
    // Points the client at this server with its user and password.
    void aim(FtpClient& client) const;
    // The bytes of a file below root(); empty when there is none.
    QByteArray fileContent(const QString& relativePath) const;

    const TestCertificate& certificate() const { return m_certificate; }
    // Starts the server anew on the same port and folder, showing `certificate` from now on.
    void restart(const TestCertificate& certificate);

protected:
    LocalFtpServer();
    // The command line of the server process; `port` is 0 for any free one.
    virtual std::vector<std::string> command(quint16 port, const std::string& certPath, const std::string& keyPath) = 0;
    void start();
    void listenOnIpv6() { m_host = QStringLiteral("::1"); }
    QString workDir() const { return m_work.path(); }

private:
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    TestCertificate m_certificate;
    QString m_host = QStringLiteral("127.0.0.1");
    std::unique_ptr<ServerProcess> m_process;
    quint16 m_port = 0;
};
