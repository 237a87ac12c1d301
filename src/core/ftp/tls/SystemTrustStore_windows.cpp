#include "ftp/tls/SystemTrustStore.h"

#include <cstdlib>
#include <memory>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <windows.h>
// After windows.h, whose types it needs.
#include <wincrypt.h>

namespace
{
// The roots the system trusts: the "ROOT" store of the user, which also shows the machine's roots and those the
// administrator's policies add.
void addWindowsRoots(X509_STORE* store)
{
    const HCERTSTORE system = ::CertOpenSystemStoreW(0, L"ROOT");
    if (!system)
        return;
    const CERT_CONTEXT* entry = nullptr;
    while ((entry = ::CertEnumCertificatesInStore(system, entry)) != nullptr) {
        if (entry->dwCertEncodingType != X509_ASN_ENCODING)
            continue;
        const unsigned char* der = entry->pbCertEncoded;
        const std::unique_ptr<X509, decltype(&X509_free)> certificate(
            d2i_X509(nullptr, &der, long(entry->cbCertEncoded)), &X509_free);
        // One the store holds twice, or one OpenSSL cannot read, is passed over.
        if (certificate)
            X509_STORE_add_cert(store, certificate.get());
    }
    ::CertCloseStore(system, 0);
}
} // namespace

// OpenSSL's own default paths are not read here: on Windows they name a folder of the machine OpenSSL was built on,
// which anyone may be able to create. SSL_CERT_FILE still adds a file of roots, as OpenSSL's programs take it.
void loadSystemTrustStore(SSL_CTX* context)
{
    addWindowsRoots(SSL_CTX_get_cert_store(context));
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        SSL_CTX_load_verify_locations(context, file, nullptr);
    ERR_clear_error();
}
