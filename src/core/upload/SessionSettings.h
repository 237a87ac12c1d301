#pragma once

#include "ftp/FtpClientOptions.h"
#include "settings/SettingsStore.h"

// What a session is set up for. The connection test opens no data connection: only an upload takes the passive
// setting, and a test leaves the one the client has.
enum class SessionPurpose { Upload, Test };

// Everything a session is set up from: the fields as the window's "Setup" page holds them or as data.ini stores
// them, and the encryption keys, which only data.ini sets.
struct SessionSettings {
    Settings fields;
    TlsSettings tls;
    SessionPurpose purpose = SessionPurpose::Upload;
    // A certificate was named for this run (the command line's "--trust"): whoever names one expects encryption,
    // so a server that stops offering it must not get the password.
    bool encryptionExpected = false;
};

// Turns the settings into the client's options: the address text into host, port (the scheme's default when none
// is given) and TLS mode (the TlsMode key decides where set), the user, the password, the trusted fingerprint, and
// passive mode for an upload. Options the settings do not hold (the read time-out) stay as they are. The host is
// set before the port is converted: a port text that is no number (ConvertError) leaves the new host and every
// other option as it was.
void applySessionSettings(FtpClientOptions& options, const SessionSettings& settings);
