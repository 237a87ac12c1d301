#pragma once

// How a session encrypts.
enum class FtpTlsMode {
    Never, // plain FTP, no AUTH
    WhenOffered, // AUTH TLS after the greeting; plain when the server refuses it
    Required, // AUTH TLS after the greeting; a refusal ends the session
    Implicit, // TLS from the first byte, the greeting included
};
