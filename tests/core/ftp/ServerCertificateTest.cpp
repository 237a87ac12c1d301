/*
 * Checks how a certificate in DER form is read into names, dates and a fingerprint, and how a
 * typed fingerprint is brought to one stored form. Certificates are generated on the spot and
 * their raw bytes go through fromDer(), so the expected values follow from the chosen options. The
 * expected fingerprint is computed separately, as SHA-256 over the same bytes. Typed forms run as
 * a table in which each case yields normalized digits or a refusal.
 */
#include "ftp/ServerCertificate.h"

#include "FailureText.h"
#include "QtPrinters.h"
#include "TestCertificate.h"
#include "base/AppError.h"
#include "upload/CertificateDescription.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace
{
TEST(ServerCertificate, showsNamesDatesAndTheFingerprintOfTheDerForm)
{
    TestCertificate::Options options;
    options.commonName = QStringLiteral("ftp.example.org");
    options.validFromDays = -10;
    options.validToDays = 20;
    const TestCertificate made(options);
    const ServerCertificate certificate = ServerCertificate::fromDer(made.der());

    EXPECT_EQ(certificate.subject(), QStringLiteral("CN=ftp.example.org,O=Тестовый сервер"));
    // The test certificate names itself as its issuer, so both names must come out identical.
    EXPECT_EQ(certificate.issuer(), certificate.subject());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The certificate was made slightly before now was taken, so the dates are compared with a
    // minute of tolerance.
    EXPECT_LE(qAbs(certificate.notBefore().secsTo(now.addDays(-10))), 60);
    EXPECT_LE(qAbs(certificate.notAfter().secsTo(now.addDays(20))), 60);
    EXPECT_EQ(certificate.notAfter().timeSpec(), Qt::UTC);
    const QString expected
        = QString::fromLatin1(QCryptographicHash::hash(made.der(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(certificate.fingerprint(), expected);
    EXPECT_TRUE(ServerCertificate::isFingerprint(certificate.fingerprint()));

    const QString text = certificateDescription(certificate);
    EXPECT_TRUE(text.contains(certificate.subject()));
    EXPECT_TRUE(text.contains(now.addDays(20).toString(QStringLiteral("dd.MM.yyyy"))));
    EXPECT_TRUE(text.contains(ServerCertificate::groupedFingerprint(expected)));
}

TEST(ServerCertificate, bytesThatAreNoCertificateAreRefused)
{
    EXPECT_THROW(ServerCertificate::fromDer(QByteArray()), AppError);
    // The length is given because the last byte is zero; without it the constructor would stop
    // there and pass four bytes.
    EXPECT_THROW(ServerCertificate::fromDer(QByteArray("\x30\x03\x02\x01\x00", 5)), AppError);
    // A real certificate short of its last byte must be refused as well.
    EXPECT_THROW(ServerCertificate::fromDer(TestCertificate().der().chopped(1)), AppError);
}

TEST(ServerCertificate, namesWithControlCharactersAreEscapedAndLongNamesCut)
{
    TestCertificate::Options options;
    options.commonName = QStringLiteral("evil\nline\x01") + QString(2000, u'x');
    options.ipAddresses.clear();
    const ServerCertificate certificate = ServerCertificate::fromDer(TestCertificate(options).der());
    EXPECT_FALSE(certificate.subject().contains(u'\n'));
    EXPECT_FALSE(certificate.subject().contains(u'\x01'));
    // The common name alone has 2010 characters here, so the bound can hold only if the name is
    // cut.
    EXPECT_LE(certificate.subject().size(), 515);
}

TEST(ServerCertificate, groupedFingerprintIsTheStoredDigitsInPairs)
{
    EXPECT_EQ(ServerCertificate::groupedFingerprint(QStringLiteral("0a1b2c")), QStringLiteral("0a:1b:2c"));
}

const QString digits = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

struct FingerprintCase {
    QString typed;
    QString normalized; // empty: refused
};

class Fingerprint : public testing::TestWithParam<FingerprintCase>
{
};

TEST_P(Fingerprint, typedFormsNormalizeOrAreRefusedWithAClearText)
{
    const auto& c = GetParam();
    if (c.normalized.isEmpty()) {
        EXPECT_EQ(failureText([&] { normalizedFingerprint(c.typed); }),
            QStringLiteral("Отпечаток сертификата должен состоять из 64 шестнадцатеричных цифр (SHA-256), с "
                           "двоеточиями между парами или без них."));
    } else {
        EXPECT_EQ(normalizedFingerprint(c.typed), c.normalized);
    }
}

// Accepted input may be upper case, grouped in pairs or surrounded by white space. Colons must
// stand between pairs: one after the third digit or before the first is refused. The "00 11" case
// still has 64 digits, so it is the inner space that makes it fail.
INSTANTIATE_TEST_SUITE_P(Forms, Fingerprint,
    testing::Values(FingerprintCase { digits, digits }, FingerprintCase { digits.toUpper(), digits },
        FingerprintCase { ServerCertificate::groupedFingerprint(digits), digits },
        FingerprintCase { ServerCertificate::groupedFingerprint(digits).toUpper(), digits },
        FingerprintCase { QStringLiteral("  ") + digits + QStringLiteral("\n"), digits },
        FingerprintCase { digits.left(63), {} }, FingerprintCase { digits + u'0', {} },
        FingerprintCase { digits.left(63) + u'g', {} }, FingerprintCase { u':' + digits, {} },
        FingerprintCase { digits.left(3) + u':' + digits.mid(3), {} },
        FingerprintCase { QStringLiteral("00 11") + digits.mid(4), {} }, FingerprintCase { QString(), {} }));
} // namespace
