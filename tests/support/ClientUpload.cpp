#include "ClientUpload.h"

#include "LocalFtpServer.h"
#include "ftp/FtpClient.h"

UploadTarget UploadTarget::of(const LocalFtpServer& server, bool passive, bool tls)
{
    return { server.host(), server.port(), server.user(), server.password(), passive,
        tls ? server.certificate().fingerprint() : QString() };
}

qint64 uploadWithClient(const UploadTarget& target, const QString& localPath, const QString& remoteName)
{
    FtpClient client;
    client.setHost(target.host);
    client.setPort(target.port);
    client.setUsername(target.user);
    client.setPassword(target.password);
    client.setPassive(target.passive);
    client.setReadTimeout(10000);
    client.setTlsMode(target.trustedFingerprint.isEmpty() ? FtpTlsMode::Never : FtpTlsMode::Required);
    client.setTrustedFingerprint(target.trustedFingerprint);
    client.Connect();
    const qint64 sent = client.Put(localPath, remoteName);
    client.Disconnect();
    return sent;
}
