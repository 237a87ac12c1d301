#pragma once

#include <openssl/ssl.h>

// Puts the certificate authorities the system trusts into a TLS context; a missing or unreadable store leaves it
// empty (then no certificate verifies, and the fingerprint and the question decide). One implementation per
// platform: SystemTrustStore_openssl.cpp (OpenSSL's default paths: Debian's /etc/ssl/certs, or SSL_CERT_FILE and
// SSL_CERT_DIR), SystemTrustStore_windows.cpp (the Windows certificate store).
void loadSystemTrustStore(SSL_CTX* context);
