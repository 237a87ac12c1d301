/*
 * Splits the address once and derives host, port and TLS mode from it.
 */
#include "upload/SessionSettings.h"

#include "upload/ServerAddress.h"

void applySessionSettings(FtpClientOptions& options, const SessionSettings& settings)
{
    const ServerAddress address = splitServerAddress(settings.fields.ipFtp);
    options.host = address.host;
    // An empty port text ("host:") is converted too; only an absent one takes the default.
    options.port = address.portText ? convertPortText(*address.portText) : address.defaultPort();
    options.user = settings.fields.userFtp;
    options.password = settings.fields.passPlain;
    options.tlsMode = tlsModeFor(address.scheme, settings.tls.mode);
    // Only the mode that permits an unencrypted session is raised; the others stay.
    if (settings.encryptionExpected && options.tlsMode == FtpTlsMode::WhenOffered)
        options.tlsMode = FtpTlsMode::Required;
    options.trustedFingerprint = settings.tls.certificate;
    if (settings.purpose == SessionPurpose::Upload)
        options.passive = settings.fields.passiv;
}
