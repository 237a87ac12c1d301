#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A far link in user space, for relays on 127.0.0.1 where the kernel has no delay queue (no netem): each direction
// of a connection it carries is serialised at the link's rate, then held for half the round-trip time, and no more
// than rate × round trip of it is under way at once, so that a sender's writes stall as on a real link. What it
// cannot hold is a connection's own handshake: the kernel completes that before the relay sees the connection, so a
// new connection costs one round trip less than on a real link. No loss, no slow start.
//
// It records when bytes passed its near end (the relay's, where the server is): arrivals from the client and
// departures towards it, so that the waits of a client on its server can be read from the record.
class LinkEmulator
{
public:
    using Clock = std::chrono::steady_clock;

    struct Profile {
        std::chrono::microseconds roundTrip { 0 };
        double bitsPerSecond = 0;
        // What the link holds at once (bandwidth × round trip), never less than one full segment.
        std::uint64_t window() const;
    };

    // Bytes of one connection going one way without a pause of a millisecond or more; `end` when the stream ended
    // with them (then `bytes` may be 0).
    struct Burst {
        int connection = 0;
        bool toServer = false;
        Clock::time_point first;
        Clock::time_point last;
        std::uint64_t bytes = 0;
        bool end = false;
    };

    explicit LinkEmulator(const Profile& profile);
    ~LinkEmulator();
    LinkEmulator(const LinkEmulator&) = delete;
    LinkEmulator& operator=(const LinkEmulator&) = delete;

    const Profile& profile() const { return m_profile; }

    // Puts the link in front of `farSide`, a socket to the client, which it takes over; returns a socket that
    // carries the same bytes on this side of the link, for the relay to use in its place. `label` names the
    // connection in the record.
    int attach(int farSide, const std::string& label);
    // Carries a whole connection: the client's `farSide` to `nearSide`, both taken over (a plain TCP relay).
    void carry(int farSide, int nearSide, const std::string& label);

    // Ends every connection it carries at once (the destructor does too); the record is then complete.
    void stop();

    // Bursts finished so far (all of them once the connections have ended or stop() was called), in no particular
    // order.
    std::vector<Burst> record() const;
    // The labels of the connections, by number (from 0).
    std::vector<std::string> connections() const;

private:
    struct Connection;
    class Direction;

    void start(int farSide, int nearSide, const std::string& label);
    void add(const Burst& burst);

    Profile m_profile;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    std::vector<Burst> m_record;
    std::vector<std::string> m_labels;
    std::vector<std::thread> m_threads;
};
