// A far link on 127.0.0.1 for bench/wan.sh: the fault relay of the tests (tests/support/FaultRelay) with its link
// emulation, so that an FTP client on this machine sees a server across a link of the given round trip and rate.
//
//   wan_relay relay SERVER_PORT RTT_MS MBIT RECORD [CERT_DIR]
//     relays to the FTP server on 127.0.0.1:SERVER_PORT; prints "port N" (and, with CERT_DIR, "fingerprint HEX":
//     the relay then ends TLS with a certificate of its own, written to CERT_DIR/certificate.pem, and makes the
//     choices vsftpd makes), serves until its standard input closes, then writes RECORD: when each burst of bytes
//     and each control line passed the relay.
//   wan_relay check RTT_MS MBIT
//     the link's self-check: a plain TCP transfer through it must take bytes ÷ rate + one round trip, within 5 %,
//     for what the link holds at once and for about a second of the link. Prints the figures; exit status 1 when
//     it fails.
#include "FaultRelay.h"
#include "LinkEmulator.h"
#include "LoopbackSocket.h"
#include "TestCertificate.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{
LinkEmulator::Profile profileOf(const char* rttMs, const char* mbit)
{
    LinkEmulator::Profile profile;
    profile.roundTrip = std::chrono::microseconds(std::llround(std::atof(rttMs) * 1000));
    profile.bitsPerSecond = std::atof(mbit) * 1e6;
    return profile;
}

long long microsecondsSince(Clock::time_point start, Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(at - start).count();
}

void writeRecord(const std::string& path, const LinkEmulator& link, const FaultRelay& relay, Clock::time_point start)
{
    std::ofstream out(path);
    const LinkEmulator::Profile& profile = link.profile();
    out << "# rtt_us " << profile.roundTrip.count() << " bps " << std::llround(profile.bitsPerSecond) << "\n";
    const std::vector<std::string> labels = link.connections();
    for (const LinkEmulator::Burst& b : link.record())
        out << "B\t" << b.connection << '\t' << labels.at(std::size_t(b.connection)) << '\t'
            << (b.toServer ? "up" : "down") << '\t' << microsecondsSince(start, b.first) << '\t'
            << microsecondsSince(start, b.last) << '\t' << b.bytes << '\t' << (b.end ? 1 : 0) << "\n";
    for (const FaultRelay::ControlLine& line : relay.controlRecord())
        out << "L\t" << line.connection << '\t' << (line.fromClient ? 'C' : 'S') << '\t'
            << microsecondsSince(start, line.at) << '\t' << line.text << "\n";
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

int relay(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: wan_relay relay SERVER_PORT RTT_MS MBIT RECORD [CERT_DIR]\n");
        return 2;
    }
    const Clock::time_point start = Clock::now();
    LinkEmulator link(profileOf(argv[3], argv[4]));
    std::unique_ptr<TestCertificate> certificate;
    if (argc > 6) {
        certificate = std::make_unique<TestCertificate>();
        certificate->writePem(QString::fromLocal8Bit(argv[6]));
    }
    FaultRelay::Options options;
    options.tlsCertificate = certificate.get();
    // As vsftpd (the server behind the relay): P-256 alone, so that a client leading with another group pays the
    // round trip of being asked again, as it would there.
    options.tlsTowardsClient.groups = "P-256";
    options.link = &link;
    auto relay = std::make_unique<FaultRelay>(std::uint16_t(std::atoi(argv[2])), FaultRelay::Faults {}, options);
    std::printf("port %u\n", unsigned(relay->port()));
    if (certificate)
        std::printf("fingerprint %s\n", certificate->fingerprint().toStdString().c_str());
    std::fflush(stdout);

    std::string ignored;
    while (std::getline(std::cin, ignored)) { }
    // What the client sent last is still on the link for up to half a round trip.
    std::this_thread::sleep_for(link.profile().roundTrip + 100ms);
    link.stop();
    writeRecord(argv[5], link, *relay, start);
    relay.reset();
    return 0;
}

// Sends `size` bytes to `fd`; the peer answers one byte when it has them all.
void sendAll(int fd, std::size_t size)
{
    const std::string block(64 * 1024, 'x');
    while (size > 0) {
        const long sent = loopback::send(fd, block.data(), std::min(size, block.size()));
        if (sent == loopback::Failed)
            throw std::runtime_error("send failed: " + loopback::lastErrorText());
        if (sent == loopback::Again) {
            loopback::waitReady(fd, loopback::Ready::ToWrite, 1s, nullptr);
            continue;
        }
        size -= std::size_t(sent);
    }
}

void receiveAll(int fd, std::size_t size)
{
    std::string buffer(256 * 1024, '\0');
    while (size > 0) {
        if (!loopback::waitReady(fd, loopback::Ready::ToRead, 60s, nullptr))
            throw std::runtime_error("the transfer through the link stalled");
        const long got = loopback::receive(fd, buffer.data(), std::min(size, buffer.size()));
        if (got == loopback::Again)
            continue;
        if (got <= 0)
            throw std::runtime_error("the transfer through the link ended early");
        size -= std::size_t(got);
    }
}

int acceptWithin(int listener)
{
    if (!loopback::waitReady(listener, loopback::Ready::ToRead, 10s, nullptr))
        throw std::runtime_error("no connection came");
    return loopback::accept(listener);
}

// Seconds for `size` bytes from a client through the link to a sink, until the sink's one-byte answer is back.
double timeTransfer(const LinkEmulator::Profile& profile, std::size_t size)
{
    LinkEmulator link(profile);
    std::uint16_t sinkPort = 0;
    std::uint16_t relayPort = 0;
    const int sinkListener = loopback::listen(sinkPort);
    const int relayListener = loopback::listen(relayPort);
    std::thread sink([&] {
        try {
            const int fd = acceptWithin(sinkListener);
            receiveAll(fd, size);
            sendAll(fd, 1);
            loopback::waitReady(fd, loopback::Ready::ToRead, 10s, nullptr);
            loopback::close(fd);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "wan_relay: the sink failed: %s\n", e.what());
        }
    });
    const int client = loopback::connect(relayPort);
    link.carry(acceptWithin(relayListener), loopback::connect(sinkPort), "check");
    const Clock::time_point start = Clock::now();
    sendAll(client, size);
    receiveAll(client, 1);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    loopback::close(client);
    sink.join();
    loopback::close(sinkListener);
    loopback::close(relayListener);
    return seconds;
}

int check(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: wan_relay check RTT_MS MBIT\n");
        return 2;
    }
    const LinkEmulator::Profile profile = profileOf(argv[2], argv[3]);
    const double roundTrip = std::chrono::duration<double>(profile.roundTrip).count();
    // One segment, and about a second of the link (1 MiB at least).
    // What the link holds at once (its bytes take one round trip, so the whole takes two), and about a second of the
    // link (1 MiB at least). The first connection of a process pays for its threads' start: one goes first to warm up.
    // The smaller one counts by the median of five: at 10 ms a scheduling delay of the machine is already a per cent.
    const std::size_t window = std::size_t(profile.window());
    const std::size_t bulk
        = std::max<std::size_t>(1 << 20, std::size_t(profile.bitsPerSecond / 8) & ~std::size_t(0xFFFF));
    bool ok = true;
    std::printf("link %s ms, %s Mbit/s:", argv[2], argv[3]);
    timeTransfer(profile, window);
    std::vector<double> small;
    for (int i = 0; i < 5; ++i)
        small.push_back(timeTransfer(profile, window));
    std::sort(small.begin(), small.end());
    const std::pair<std::size_t, double> measured[] { { window, small[2] }, { bulk, timeTransfer(profile, bulk) } };
    for (const auto& [size, seconds] : measured) {
        const double expected = double(size) * 8 / profile.bitsPerSecond + roundTrip;
        const double off = (seconds - expected) / expected * 100;
        ok = ok && std::fabs(off) <= 5;
        std::printf(" %zu B in %.4f s (expected %.4f s, %+.1f %%);", size, seconds, expected, off);
    }
    std::printf(" %s\n", ok ? "ok" : "FAILED (more than 5 % off)");
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "relay")
            return relay(argc, argv);
        if (mode == "check")
            return check(argc, argv);
        std::fprintf(stderr, "usage: wan_relay relay|check ...\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wan_relay: %s\n", e.what());
        return 1;
    }
}
