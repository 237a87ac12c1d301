#pragma once

#include "ftp/FtpClient.h"
#include "upload/SessionSettings.h"
#include "upload/TrustedCertificate.h"
#include "upload/UploadEngine.h"

#include <functional>

// What a front end gives the session it runs on.
struct SessionEvents {
    // At every wait of the client, at least every 50 ms: a window processes its events here.
    std::function<void()> idle;
    // Asked at every wait, after idle; true stops the run as UploadEngine::requestStop() does. For a stop that
    // comes from outside the run's handlers, such as a signal.
    std::function<bool()> stopWanted;
    // The question about a certificate nothing vouches for; true trusts it for this session, and no handler
    // refuses it.
    std::function<bool(const ServerCertificate& certificate, bool changed)> certificateQuestion;
};

// The client of a front end set up from the settings, with the front end's events and the engine that runs the
// uploads and connection tests on it. The command line builds one for each run; the window keeps its own client
// and engine and sets them up through the static functions, its events once and the settings before each run.
class ClientSetup
{
public:
    // ConvertError when the port text of the address is no number.
    ClientSetup(const SessionSettings& settings, SessionEvents events);
    ClientSetup(const ClientSetup&) = delete;
    ClientSetup& operator=(const ClientSetup&) = delete;

    UploadEngine& engine() { return m_engine; }
    const FtpClient& client() const { return m_client; }

    // Gives the client the front end's events; the work events stay with the engine.
    static void connectEvents(FtpClient& client, SessionEvents events);
    // Sets the client's options from the settings (applySessionSettings); a port text that is no number throws
    // ConvertError and leaves the client with the new host and its other options as they were.
    static void configure(FtpClient& client, const SessionSettings& settings);

private:
    FtpClient m_client;
    // Declared after the client: it holds the client's work events.
    UploadEngine m_engine { m_client };
};
