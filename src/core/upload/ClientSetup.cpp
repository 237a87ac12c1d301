#include "upload/ClientSetup.h"

#include "base/ConvertError.h"

ClientSetup::ClientSetup(const SessionSettings& settings, SessionEvents events)
{
    connectEvents(m_client, std::move(events));
    configure(m_client, settings);
}

void ClientSetup::connectEvents(FtpClient& client, SessionEvents events)
{
    FtpClientEvents clientEvents = client.events();
    clientEvents.idle = [&client, idle = std::move(events.idle), stopWanted = std::move(events.stopWanted)] {
        if (idle)
            idle();
        if (stopWanted && stopWanted())
            client.requestAbort();
    };
    clientEvents.certificateQuestion = std::move(events.certificateQuestion);
    client.setEvents(std::move(clientEvents));
}

void ClientSetup::configure(FtpClient& client, const SessionSettings& settings)
{
    FtpClientOptions options = client.options();
    try {
        applySessionSettings(options, settings);
    } catch (const ConvertError&) {
        client.setOptions(std::move(options));
        throw;
    }
    client.setOptions(std::move(options));
}
