/*
 * Takes the client's current events or options, overwrites the parts a session decides and hands
 * the set back, so the rest survives.
 */
#include "upload/ClientSetup.h"

#include "base/ConvertError.h"

void ClientSetup::connectEvents(FtpClient& client, SessionEvents events)
{
    FtpClientEvents clientEvents = client.events();
    clientEvents.idle = std::move(events.idle);
    clientEvents.certificateQuestion = std::move(events.certificateQuestion);
    client.setEvents(std::move(clientEvents));
}

void ClientSetup::configure(FtpClient& client, const SessionSettings& settings)
{
    FtpClientOptions options = client.options();
    try {
        applySessionSettings(options, settings);
    } catch (const ConvertError&) {
        // The options may be partly changed when the exception comes; the client gets them even
        // so.
        client.setOptions(std::move(options));
        throw;
    }
    client.setOptions(std::move(options));
}
