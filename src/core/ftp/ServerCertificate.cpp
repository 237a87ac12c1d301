/*
 * Decodes a DER certificate with OpenSSL and copies its names, dates and hash into Qt values, so
 * nothing of OpenSSL outlives fromDer. Bytes that do not decode throw, while a name or date that
 * cannot be read is left empty or invalid and the rest still stands. The remaining functions
 * convert fingerprints between the stored 64 digits and the form with colons, and isFingerprint
 * decides what counts as one.
 */
#include "ftp/ServerCertificate.h"

#include "ftp/errors/FtpProtocolError.h"

#include <QCryptographicHash>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

namespace
{
// A server may put anything into its names; what the question shows stays readable and bounded.
constexpr qsizetype maxNameLength = 512;

QString nameText(const X509_NAME* name)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    // Taking ESC_MSB out of the flags keeps letters beyond ASCII as UTF-8 instead of backslash
    // escapes.
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so it is copied by its size before
    // the BIO goes. A name of 600 characters ends up as 512 plus the three dots.
    const long size = BIO_get_mem_data(out.get(), &data);
    QString text = QString::fromUtf8(data, qsizetype(size));
    if (text.size() > maxNameLength)
        text = text.left(maxNameLength) + QStringLiteral("...");
    return text;
}

QDateTime timeValue(const ASN1_TIME* time)
{
    tm parts {};
    // The null check matters: ASN1_TIME_to_tm takes a null time as the current one, which would
    // pass for a real date.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    // tm counts years from 1900 and months from 0, so 125 and 0 become January 2025.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
        QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

bool isLowerHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}
} // namespace

ServerCertificate ServerCertificate::fromDer(const QByteArray& der)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 moves the pointer it is given, so it gets a separate one and der stays as it was
    // for the copy and the hash below.
    const std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &bytes, long(der.size())), &X509_free);
    if (!x509)
        throw FtpProtocolError(FtpProtocolError::Kind::UnreadableCertificate);
    ServerCertificate certificate;
    certificate.m_der = der;
    certificate.m_subject = nameText(X509_get_subject_name(x509.get()));
    certificate.m_issuer = nameText(X509_get_issuer_name(x509.get()));
    certificate.m_notBefore = timeValue(X509_get0_notBefore(x509.get()));
    certificate.m_notAfter = timeValue(X509_get0_notAfter(x509.get()));
    certificate.m_fingerprint = QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
    return certificate;
}

QString ServerCertificate::groupedFingerprint(const QString& fingerprint)
{
    QString grouped;
    // "ab12cd" becomes "ab:12:cd"; the length is not checked, and an odd last digit would stand
    // alone.
    for (qsizetype i = 0; i < fingerprint.size(); i += 2) {
        if (i > 0)
            grouped += u':';
        grouped += fingerprint.mid(i, 2);
    }
    return grouped;
}

std::optional<QString> ServerCertificate::parseFingerprint(const QString& text)
{
    QString digits = text.trimmed().toLower();
    // Colons are allowed only as the separators of the pairs.
    if (digits.contains(u':')) {
        const QStringList pairs = digits.split(u':');
        bool allPairs = true;
        // A single colon out of place spoils the whole text: "a:b12" has parts of one and three
        // characters, and a colon at either end leaves an empty part. The digits are then emptied,
        // which isFingerprint turns down.
        for (const QString& pair : pairs)
            allPairs = allPairs && pair.size() == 2;
        digits = allPairs ? pairs.join(QString()) : QString();
    }
    if (!isFingerprint(digits))
        return std::nullopt;
    return digits;
}

bool ServerCertificate::isFingerprint(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!isLowerHex(c))
            return false;
    return true;
}
