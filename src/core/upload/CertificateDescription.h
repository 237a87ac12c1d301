#pragma once

#include <QString>

class ServerCertificate;

// The operator's words about a server certificate, for the trust question of the window and the command line.

// The lines the trust question shows: owner, issuer, validity and fingerprint.
QString certificateDescription(const ServerCertificate& certificate);
// The whole question: the warning when another certificate was trusted before, the description, and
// "Доверять этому сертификату?".
QString certificateTrustQuestion(const ServerCertificate& certificate, bool changed);
QString certificateChangedWarning();
// The 64 lowercase hex digits a typed fingerprint stands for: hex in any case, with or without colons between the
// pairs; AppError with a Russian text otherwise.
QString normalizedFingerprint(const QString& text);
