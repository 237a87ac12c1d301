#include "LinkEmulator.h"

#include "LoopbackSocket.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>

using namespace std::chrono_literals;

namespace
{
// A pause shorter than this does not split a burst of the record: a round trip is never that short.
constexpr auto burstGap = 1ms;
constexpr std::uint64_t segment = 1448;

// How much earlier than due the writers wake, in nanoseconds: what their waits were seen to overrun on this machine.
std::atomic<std::int64_t> wakeLead { 0 };

// A connected pair of loopback sockets, both without Nagle's wait.
std::pair<int, int> socketPair()
{
    std::uint16_t port = 0;
    const int listener = loopback::listen(port);
    int connected = -1;
    int accepted = -1;
    try {
        connected = loopback::connect(port);
        if (loopback::waitReady(listener, loopback::Ready::ToRead, 5s, nullptr))
            accepted = loopback::accept(listener);
    } catch (const std::runtime_error&) {
        loopback::close(listener);
        loopback::close(connected);
        throw;
    }
    loopback::close(listener);
    if (accepted < 0) {
        loopback::close(connected);
        throw std::runtime_error("cannot pair two loopback sockets");
    }
    loopback::noDelay(connected);
    loopback::noDelay(accepted);
    return { connected, accepted };
}
} // namespace

std::uint64_t LinkEmulator::Profile::window() const
{
    const double seconds = std::chrono::duration<double>(roundTrip).count();
    return std::max(segment, std::uint64_t(bitsPerSecond / 8 * seconds));
}

// Both sockets of one carried connection; they close when both directions are done with them. A reset that came
// one way leaves the other way with a reset too, once it has crossed the link.
struct LinkEmulator::Connection {
    Connection(int number, int farSide, int nearSide)
        : number(number)
        , farSide(farSide)
        , nearSide(nearSide)
    {
    }
    ~Connection()
    {
        resetNear ? loopback::reset(nearSide) : loopback::close(nearSide);
        resetFar ? loopback::reset(farSide) : loopback::close(farSide);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int number;
    const int farSide;
    const int nearSide;
    // Set by the writer that delivers a reset: every thread of the connection then ends, and the last one out
    // closes with the reset.
    std::atomic<bool> broken { false };
    std::atomic<bool> resetNear { false };
    std::atomic<bool> resetFar { false };
};

// One way of one connection: a reader that takes the sender's bytes while the link has room and gives each piece
// the time it reaches the far end, and a writer that hands each piece on at that time. Two threads, so that neither
// waits in the other's slice of time.
class LinkEmulator::Direction
{
public:
    Direction(LinkEmulator& link, std::shared_ptr<Connection> connection, bool toServer)
        : m_link(link)
        , m_connection(std::move(connection))
        , m_toServer(toServer)
        , m_from(toServer ? m_connection->farSide : m_connection->nearSide)
        , m_to(toServer ? m_connection->nearSide : m_connection->farSide)
    {
    }

    void read()
    {
        try {
            readAll();
        } catch (const std::runtime_error&) {
            // The emulator stops.
        }
        {
            std::lock_guard lock(m_mutex);
            m_readDone = true;
        }
        m_changed.notify_all();
        if (!m_toServer)
            flush();
    }

    void write()
    {
        try {
            writeAll();
        } catch (const std::runtime_error&) {
        }
        {
            std::lock_guard lock(m_mutex);
            m_writeDone = true;
        }
        m_changed.notify_all();
        if (m_toServer)
            flush();
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        bool end = false;
        bool reset = false;
    };

    void readAll()
    {
        const Profile& profile = m_link.profile();
        const auto halfTrip = std::chrono::duration_cast<Clock::duration>(profile.roundTrip / 2);
        const double nanosecondsPerByte = 8e9 / profile.bitsPerSecond;
        const std::uint64_t window = profile.window();
        // Half a millisecond of the link at a time: fine enough for the timing, coarse enough for the system calls.
        const std::size_t chunk
            = std::size_t(std::clamp<std::uint64_t>(std::uint64_t(profile.bitsPerSecond / 8 / 2000), segment, 65536));
        std::string buffer(chunk, '\0');
        Clock::time_point linkFree;
        while (!m_link.m_stop && !m_connection->broken) {
            std::size_t room = 0;
            {
                std::unique_lock lock(m_mutex);
                if (!m_changed.wait_for(lock, 50ms, [&] { return m_inFlight < window || m_writeDone; }))
                    continue;
                room = std::size_t(std::min<std::uint64_t>(chunk, window - std::min(window, m_inFlight)));
            }
            if (!loopback::waitReady(m_from, loopback::Ready::ToRead, 50ms, &m_link.m_stop))
                continue;
            const long got = loopback::receive(m_from, buffer.data(), std::max<std::size_t>(room, 1));
            if (got == loopback::Again)
                continue;
            const Clock::time_point departure = std::max(Clock::now(), linkFree);
            Chunk piece;
            if (got > 0) {
                linkFree = departure + std::chrono::nanoseconds(std::int64_t(double(got) * nanosecondsPerByte));
                piece = { linkFree + halfTrip, buffer.substr(0, std::size_t(got)) };
            } else {
                // The orderly end, or a reset (any failure), which the other side gets as such.
                piece = { departure + halfTrip, {}, true, got < 0 };
            }
            if (!m_toServer)
                note(departure, piece.bytes.size(), piece.end);
            {
                std::lock_guard lock(m_mutex);
                m_inFlight += piece.bytes.size();
                m_queue.push_back(std::move(piece));
            }
            m_changed.notify_all();
            if (got <= 0)
                return;
        }
    }

    void writeAll()
    {
        bool failed = false;
        while (!m_link.m_stop && !m_connection->broken) {
            Chunk piece;
            {
                std::unique_lock lock(m_mutex);
                if (m_queue.empty()) {
                    if (m_readDone)
                        return;
                    m_changed.wait_for(lock, 50ms);
                    continue;
                }
                const Clock::time_point due = m_queue.front().due;
                const Clock::time_point wake = due - std::chrono::nanoseconds(wakeLead.load());
                if (Clock::now() < wake) {
                    m_changed.wait_until(lock, wake);
                    continue;
                }
                piece = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (piece.end && piece.reset) {
                (m_toServer ? m_connection->resetNear : m_connection->resetFar) = true;
                m_connection->broken = true;
                if (m_toServer)
                    note(Clock::now(), 0, true);
                return;
            }
            if (piece.end) {
                if (!failed)
                    loopback::shutdownSending(m_to);
                if (m_toServer)
                    note(Clock::now(), 0, true);
                return;
            }
            learnLateness(Clock::now() - piece.due);
            if (m_toServer)
                note(Clock::now(), piece.bytes.size(), false);
            // A receiver that is gone gets nothing more; the sender is still read, so that it never stalls.
            for (std::size_t sent = 0; !failed && sent < piece.bytes.size();) {
                const long n = loopback::send(m_to, piece.bytes.data() + sent, piece.bytes.size() - sent);
                if (n == loopback::Failed)
                    failed = true;
                else if (n == loopback::Again)
                    loopback::waitReady(m_to, loopback::Ready::ToWrite, 50ms, &m_link.m_stop);
                else
                    sent += std::size_t(n);
            }
            {
                std::lock_guard lock(m_mutex);
                m_inFlight -= piece.bytes.size();
            }
            m_changed.notify_all();
        }
    }

    // A timed wait and the thread's wake-up end some tens of microseconds late, which at a round trip of 10 ms is
    // already a per cent: writers wake earlier by what they were seen to be late (or less by what they were early),
    // within half a millisecond.
    void learnLateness(Clock::duration late)
    {
        const std::int64_t lead = wakeLead.load();
        const std::int64_t by = std::chrono::duration_cast<std::chrono::nanoseconds>(late).count();
        wakeLead = std::clamp<std::int64_t>(lead + by / 4, 0, 500000);
    }

    // Adds bytes that passed the near end at `at` to the record; only one of the two threads of a direction notes.
    void note(Clock::time_point at, std::uint64_t bytes, bool end)
    {
        if (m_open && at - m_burst.last < burstGap && !m_burst.end) {
            m_burst.last = at;
            m_burst.bytes += bytes;
            m_burst.end = end;
            return;
        }
        flush();
        m_burst = Burst { m_connection->number, m_toServer, at, at, bytes, end };
        m_open = true;
    }

    void flush()
    {
        if (m_open)
            m_link.add(m_burst);
        m_open = false;
    }

    LinkEmulator& m_link;
    std::shared_ptr<Connection> m_connection;
    const bool m_toServer;
    const int m_from;
    const int m_to;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_queue;
    std::uint64_t m_inFlight = 0;
    bool m_readDone = false;
    bool m_writeDone = false;
    Burst m_burst;
    bool m_open = false;
};

LinkEmulator::LinkEmulator(const Profile& profile)
    : m_profile(profile)
{
    if (!(profile.bitsPerSecond > 0) || profile.roundTrip.count() < 0)
        throw std::invalid_argument("a link needs a rate above 0 and a round trip of 0 or more");
}

LinkEmulator::~LinkEmulator()
{
    stop();
}

void LinkEmulator::stop()
{
    m_stop = true;
    while (true) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        if (threads.empty())
            break;
        for (std::thread& t : threads)
            t.join();
    }
}

int LinkEmulator::attach(int farSide, const std::string& label)
{
    std::pair<int, int> pair;
    try {
        pair = socketPair();
    } catch (const std::runtime_error&) {
        loopback::close(farSide);
        throw;
    }
    start(farSide, pair.first, label);
    return pair.second;
}

void LinkEmulator::carry(int farSide, int nearSide, const std::string& label)
{
    start(farSide, nearSide, label);
}

void LinkEmulator::start(int farSide, int nearSide, const std::string& label)
{
    loopback::noDelay(farSide);
    loopback::noDelay(nearSide);
    std::lock_guard lock(m_mutex);
    if (m_stop) {
        loopback::close(farSide);
        loopback::close(nearSide);
        return;
    }
    auto connection = std::make_shared<Connection>(int(m_labels.size()), farSide, nearSide);
    m_labels.push_back(label);
    for (const bool toServer : { true, false }) {
        auto direction = std::make_shared<Direction>(*this, connection, toServer);
        m_threads.emplace_back([direction] { direction->read(); });
        m_threads.emplace_back([direction] { direction->write(); });
    }
}

void LinkEmulator::add(const Burst& burst)
{
    std::lock_guard lock(m_mutex);
    m_record.push_back(burst);
}

std::vector<LinkEmulator::Burst> LinkEmulator::record() const
{
    std::lock_guard lock(m_mutex);
    return m_record;
}

std::vector<std::string> LinkEmulator::connections() const
{
    std::lock_guard lock(m_mutex);
    return m_labels;
}
