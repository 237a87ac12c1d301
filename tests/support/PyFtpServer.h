#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

class FtpClient;

// A real FTP server (pyftpdlib) on 127.0.0.1 for the lifetime of the object, serving a fresh temporary folder.
// The user has full rights on that folder and read-only rights on its sub-folder readOnlyDir(). The server
// stops when the object goes, when the test process dies, or after a few minutes at the latest.
class PyFtpServer
{
public:
    PyFtpServer();
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    // "127.0.0.1:<port>", as the address field of the settings holds it.
    QString address() const { return host() + u':' + QString::number(m_port); }
    QString user() const { return QStringLiteral("tester"); }
    QString password() const { return QStringLiteral("Pw-7d1e4b"); }
    // The folder the user logs into.
    QString root() const { return m_root.path(); }
    QString readOnlyDir() const { return QStringLiteral("readonly"); }
    // Points the client at this server with its user and password.
    void aim(FtpClient& client) const;
    // The bytes of a file below root(); empty when there is none.
    QByteArray fileContent(const QString& relativePath) const;

private:
    // Closing its input ends the server; it is killed only if it does not go by itself.
    void stop();

    QTemporaryDir m_root;
    pid_t m_pid = -1;
    int m_stdin = -1;
    quint16 m_port = 0;
};
