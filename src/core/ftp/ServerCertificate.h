#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// What a server's certificate says of itself, for the trust decision and for the operator: owner, issuer, validity
// and the fingerprint data.ini keeps. Built from the certificate's DER form, so users of this class need no TLS
// library. The words shown about it live with those who show them (upload/CertificateDescription.h).
class ServerCertificate
{
public:
    // Reads a DER-encoded X.509 certificate; AppError when the bytes are not one.
    static ServerCertificate fromDer(const QByteArray& der);

    const QByteArray& der() const { return m_der; }
    // Distinguished names as one line each (RFC 2253 order, UTF-8, control characters escaped).
    const QString& subject() const { return m_subject; }
    const QString& issuer() const { return m_issuer; }
    // UTC; invalid when the certificate holds a date this program cannot read.
    const QDateTime& notBefore() const { return m_notBefore; }
    const QDateTime& notAfter() const { return m_notAfter; }
    // SHA-256 of the DER form as 64 lowercase hex digits: the form data.ini stores.
    const QString& fingerprint() const { return m_fingerprint; }

    // A fingerprint as people compare it: the stored digits in pairs separated by colons, as --trust takes it.
    static QString groupedFingerprint(const QString& fingerprint);
    // The 64 lowercase hex digits a typed fingerprint stands for: hex in any case, with or without colons between
    // the pairs, blanks around it ignored; none for anything else.
    static std::optional<QString> parseFingerprint(const QString& text);
    // True for exactly 64 lowercase hex digits.
    static bool isFingerprint(const QString& text);

private:
    ServerCertificate() = default;

    QByteArray m_der;
    QString m_subject;
    QString m_issuer;
    QDateTime m_notBefore;
    QDateTime m_notAfter;
    QString m_fingerprint;
};
