/*
 * Builds the operator's texts about a server certificate and checks a fingerprint typed by hand.
 * certificateTrustQuestion() puts the optional change warning before the description, while
 * normalizedFingerprint() runs the other way, from text to bare digits.
 */
#include "upload/CertificateDescription.h"

#include "base/AppError.h"
#include "ftp/ServerCertificate.h"

#include <QDateTime>

namespace
{
QString dateText(const QDateTime& time)
{
    // The quoted 'UTC' is literal text and converts nothing, so the time must already be in UTC.
    return time.isValid() ? time.toString(QStringLiteral("dd.MM.yyyy hh:mm 'UTC'")) : QStringLiteral("?");
}
} // namespace

QString certificateDescription(const ServerCertificate& certificate)
{
    // One arg() call with all five values fills the places in a single pass, so a "%3" inside a
    // subject stays as it is.
    return QStringLiteral("Владелец: %1\nИздатель: %2\nДействителен: с %3 по %4\nОтпечаток SHA-256:\n%5")
        .arg(certificate.subject(), certificate.issuer(), dateText(certificate.notBefore()),
            dateText(certificate.notAfter()), ServerCertificate::groupedFingerprint(certificate.fingerprint()));
}

QString certificateTrustQuestion(const ServerCertificate& certificate, bool changed)
{
    const QString warning = changed ? certificateChangedWarning() + QStringLiteral("\n\n") : QString();
    return warning + certificateDescription(certificate) + QStringLiteral("\n\nДоверять этому сертификату?");
}

QString certificateChangedWarning()
{
    return QStringLiteral("Внимание: сертификат сервера изменился!");
}

QString normalizedFingerprint(const QString& text)
{
    if (const auto digits = ServerCertificate::parseFingerprint(text))
        return *digits;
    throw AppError(QStringLiteral("Отпечаток сертификата должен состоять из 64 шестнадцатеричных цифр "
                                  "(SHA-256), с двоеточиями между парами или без них."));
}
