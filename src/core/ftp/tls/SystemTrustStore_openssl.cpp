/*
 * Adds the roots at OpenSSL's default paths, clearing its error queue on failure.
 */
#include "ftp/tls/SystemTrustStore.h"

#include <openssl/err.h>

void loadSystemTrustStore(SSL_CTX* context)
{
    if (SSL_CTX_set_default_verify_paths(context) != 1)
        ERR_clear_error();
}
