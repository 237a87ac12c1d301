#pragma once

#include "ftp/FtpClient.h"
#include "upload/SessionSettings.h"

#include <functional>

// What a front end's run gives the client it runs on.
struct SessionEvents {
    // At every wait of the client, at least every 50 ms.
    std::function<void()> idle;
    // The question about a certificate nothing vouches for; true trusts it for this session, and no handler
    // refuses it.
    std::function<bool(const ServerCertificate& certificate, bool changed)> certificateQuestion;
};

// How settings and events reach a client: UploadRun sets its client up through these, its events once and the
// settings before each run.
class ClientSetup
{
public:
    // Gives the client the events; the work events stay with the engine.
    static void connectEvents(FtpClient& client, SessionEvents events);
    // Sets the client's options from the settings (applySessionSettings); a port text that is no number throws
    // ConvertError and leaves the client with the new host and its other options as they were.
    static void configure(FtpClient& client, const SessionSettings& settings);
};
