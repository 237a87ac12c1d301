#pragma once

#include "ftp/FtpClient.h"

#include <type_traits>
#include <utility>

// Changes one option or one handler of a client and keeps the rest, as a test sets up a client step by step.
template <class T> void setOption(FtpClient& client, T FtpClientOptions::*option, std::type_identity_t<T> value)
{
    FtpClientOptions options = client.options();
    options.*option = std::move(value);
    client.setOptions(std::move(options));
}

template <class T> void setEvent(FtpClient& client, T FtpClientEvents::*handler, std::type_identity_t<T> value)
{
    FtpClientEvents events = client.events();
    events.*handler = std::move(value);
    client.setEvents(std::move(events));
}
