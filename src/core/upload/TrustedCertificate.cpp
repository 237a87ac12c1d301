/*
 * Passes the fingerprint to the settings store and turns an AppError into returned text; other
 * exceptions propagate.
 */
#include "upload/TrustedCertificate.h"

#include "base/AppError.h"
#include "settings/SettingsStore.h"

std::optional<QString> storeTrustedCertificate(const SettingsStore& store, const ServerCertificate& certificate)
{
    try {
        store.saveTlsCert(certificate.fingerprint());
        return std::nullopt;
    } catch (const AppError& e) {
        return e.message();
    }
}
