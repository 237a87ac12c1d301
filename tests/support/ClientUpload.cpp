/*
 * Turns a test server's address and log-in into client options and runs one connect, store and
 * disconnect with a client that lives for that call alone.
 */
#include "ClientUpload.h"

#include "LocalFtpServer.h"
#include "ftp/FtpClient.h"

UploadTarget UploadTarget::of(const LocalFtpServer& server, bool passive, bool tls)
{
    // The values are assigned by position, so their order has to follow the members of
    // UploadTarget.
    return { server.host(), server.port(), server.user(), server.password(), passive,
        tls ? server.certificate().fingerprint() : QString() };
}

qint64 uploadWithClient(const UploadTarget& target, const QString& localPath, const QString& remoteName)
{
    FtpClientOptions options;
    options.host = target.host;
    options.port = target.port;
    options.user = target.user;
    options.password = target.password;
    options.passive = target.passive;
    options.readTimeoutMs = 10000;
    // The fingerprint alone decides the mode, so a target built without tls never tries TLS.
    options.tlsMode = target.trustedFingerprint.isEmpty() ? FtpTlsMode::Never : FtpTlsMode::Required;
    options.trustedFingerprint = target.trustedFingerprint;
    FtpClient client(options);
    client.connect();
    const qint64 sent = client.store(localPath, remoteName);
    client.disconnect();
    return sent;
}
