#pragma once

#include "ftp/ServerCertificate.h"

#include <QString>
#include <optional>

class SettingsStore;

// Keeps the fingerprint of a certificate the operator trusts as TlsCert, the only key written: edits on "Setup"
// that the operator has not saved stay unsaved. A store that cannot be written does not undo the trust: the
// certificate is trusted for this run all the same, and the next run asks again. Returns the text of that
// failure; none when the fingerprint is stored.
std::optional<QString> storeTrustedCertificate(const SettingsStore& store, const ServerCertificate& certificate);
