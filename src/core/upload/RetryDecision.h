#pragma once

#include <exception>

// Whether a failure may pass if the session is opened again, by the reply classes of RFC 959: a 4xx reply, a
// connection refused, reset, timed out or lost, an encrypted connection cut. Everything else (5xx replies, a
// certificate nobody trusts, TLS refused where it is required, a short file on the server, a local file, a stop)
// ends the run at once. The one place a run decides to try again.
bool isTransientFailure(const std::exception& error);
