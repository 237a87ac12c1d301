#include "FaultRelay.h"

#include "LoopbackSocket.h"

#include <cerrno>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
// How long a data listener waits for its one connection.
constexpr auto acceptTimeout = 15s;

int acceptOne(int listener, const std::atomic<bool>& stop, std::chrono::milliseconds timeout)
{
    if (!loopback::waitReady(listener, POLLIN, timeout, &stop))
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

// Sends all bytes; false when the peer is gone or the relay stops.
bool sendAll(int fd, const char* data, std::size_t size, const std::atomic<bool>& stop)
{
    while (size > 0) {
        try {
            if (!loopback::waitReady(fd, POLLOUT, 15s, &stop))
                return false;
        } catch (const std::runtime_error&) {
            return false;
        }
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

// Up to `max` bytes that are there now: empty at the end of the stream or on an error, nullopt when none yet.
std::optional<std::string> receiveSome(int fd, std::size_t max)
{
    std::string bytes(max, '\0');
    const ssize_t got = ::recv(fd, bytes.data(), max, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return std::nullopt;
    bytes.resize(got > 0 ? std::size_t(got) : 0);
    return bytes;
}

std::string hostPort(std::uint16_t port)
{
    return "127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
}
} // namespace

// The control connection of one client, with the data connections it opens.
class FaultRelay::Session
{
public:
    Session(FaultRelay& relay, int client, int server)
        : m_relay(relay)
        , m_client(client)
        , m_server(server)
        , m_storeDataDone(std::make_shared<std::atomic<bool>>(false))
    {
    }
    ~Session() { closeBoth(false); }

    void run()
    {
        while (m_client >= 0 && m_server >= 0 && !m_relay.m_stop) {
            pollfd p[2] { { m_client, POLLIN, 0 }, { m_server, POLLIN, 0 } };
            if (::poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents != 0 && !take(m_client, m_fromClient, true))
                break;
            if (p[1].revents != 0 && !take(m_server, m_fromServer, false))
                break;
        }
    }

private:
    // Reads what the peer sent and passes each whole line on; false when the session is over.
    bool take(int fd, std::string& buffer, bool fromClient)
    {
        const std::optional<std::string> got = receiveSome(fd, 4096);
        if (!got)
            return true;
        if (got->empty())
            return false;
        buffer += *got;
        std::size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end + 1);
            buffer.erase(0, end + 1);
            if (!fromClient && m_storeDataDone->load() && line[0] == '2' && m_relay.faults().cutControlAfterStoreData) {
                cut();
                return false;
            }
            if (!forward(fromClient ? m_server : m_client, fromClient ? rewriteCommand(line) : rewriteReply(line)))
                return false;
        }
        return true;
    }

    bool forward(int fd, const std::string& bytes)
    {
        const std::optional<std::uint64_t> limit = m_relay.faults().cutControlAfter;
        if (limit && m_controlBytes + bytes.size() >= *limit) {
            sendAll(fd, bytes.data(), std::size_t(*limit - m_controlBytes), m_relay.m_stop);
            cut();
            return false;
        }
        m_controlBytes += bytes.size();
        return sendAll(fd, bytes.data(), bytes.size(), m_relay.m_stop);
    }

    void cut()
    {
        ++m_relay.m_cuts;
        closeBoth(true);
    }

    void closeBoth(bool reset)
    {
        for (int* fd : { &m_client, &m_server }) {
            if (reset)
                loopback::reset(*fd);
            else if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    // 227 and 229 name a relay listener in place of the server's data port.
    std::string rewriteReply(const std::string& line)
    {
        static const std::regex pasv(R"((\d+),(\d+),(\d+),(\d+),(\d+),(\d+))");
        static const std::regex epsv(R"(\(\|\|\|(\d+)\|\))");
        std::smatch m;
        if (line.rfind("227 ", 0) == 0 && std::regex_search(line, m, pasv)) {
            const auto port = std::uint16_t(std::stoi(m[5]) * 256 + std::stoi(m[6]));
            return m.prefix().str() + hostPort(listenPassive(port)) + m.suffix().str();
        }
        if (line.rfind("229 ", 0) == 0 && std::regex_search(line, m, epsv))
            return m.prefix().str() + "(|||" + std::to_string(listenPassive(std::uint16_t(std::stoi(m[1])))) + "|)"
                + m.suffix().str();
        return line;
    }

    // PORT and EPRT name a relay listener in place of the client's data port.
    std::string rewriteCommand(const std::string& line)
    {
        static const std::regex port(R"(^PORT (\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\s*$)", std::regex::icase);
        static const std::regex eprt(R"(^EPRT \|\d\|[^|]*\|(\d+)\|\s*$)", std::regex::icase);
        std::smatch m;
        if (std::regex_match(line, m, port))
            return "PORT " + hostPort(listenActive(std::uint16_t(std::stoi(m[5]) * 256 + std::stoi(m[6])))) + "\r\n";
        if (std::regex_match(line, m, eprt))
            return "EPRT |1|127.0.0.1|" + std::to_string(listenActive(std::uint16_t(std::stoi(m[1])))) + "|\r\n";
        return line;
    }

    std::uint16_t listenPassive(std::uint16_t serverPort)
    {
        return listenData([serverPort](int accepted) { return std::pair { accepted, loopback::connect(serverPort) }; });
    }

    std::uint16_t listenActive(std::uint16_t clientPort)
    {
        return listenData([clientPort](int accepted) { return std::pair { loopback::connect(clientPort), accepted }; });
    }

    // A listener for one data connection; `ends` turns the accepted connection into the client's and the server's
    // side of it.
    std::uint16_t listenData(std::function<std::pair<int, int>(int accepted)> ends)
    {
        std::uint16_t port = 0;
        const int listener = loopback::listen(port);
        m_relay.spawn([&relay = m_relay, listener, ends = std::move(ends), storeDone = m_storeDataDone] {
            int accepted = -1;
            try {
                accepted = acceptOne(listener, relay.m_stop, acceptTimeout);
            } catch (const std::runtime_error&) {
            }
            ::close(listener);
            if (accepted < 0)
                return;
            try {
                const auto [client, server] = ends(accepted);
                ++relay.m_dataConnections;
                relay.pumpData(client, server, *storeDone);
            } catch (const std::runtime_error&) {
                ::close(accepted);
            }
        });
        return port;
    }

    FaultRelay& m_relay;
    int m_client;
    int m_server;
    std::string m_fromClient;
    std::string m_fromServer;
    std::uint64_t m_controlBytes = 0;
    std::shared_ptr<std::atomic<bool>> m_storeDataDone;
};

FaultRelay::FaultRelay(std::uint16_t serverPort, const Faults& faults)
    : m_serverPort(serverPort)
    , m_faults(faults)
{
    m_listener = loopback::listen(m_port);
    spawn([this] { acceptLoop(); });
}

FaultRelay::Faults FaultRelay::Faults::dataCut(std::uint64_t bytes, bool everyTime)
{
    Faults faults;
    faults.cutDataAfter = bytes;
    faults.cutEveryData = everyTime;
    return faults;
}

FaultRelay::Faults FaultRelay::Faults::controlCut(std::uint64_t bytes)
{
    Faults faults;
    faults.cutControlAfter = bytes;
    return faults;
}

FaultRelay::Faults FaultRelay::Faults::controlCutAfterStoreData()
{
    Faults faults;
    faults.cutControlAfterStoreData = true;
    return faults;
}

FaultRelay::Faults FaultRelay::Faults::firstConnection(First what)
{
    Faults faults;
    faults.first = what;
    return faults;
}

FaultRelay::FaultRelay(std::uint16_t serverPort)
    : FaultRelay(serverPort, Faults {})
{
}

FaultRelay::~FaultRelay()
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
    ::close(m_listener);
}

void FaultRelay::spawn(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    if (!m_stop)
        m_threads.emplace_back(std::move(work));
}

void FaultRelay::setFaults(const Faults& faults)
{
    std::lock_guard lock(m_mutex);
    m_faults = faults;
    m_dataCutDone = false;
}

FaultRelay::Faults FaultRelay::faults() const
{
    std::lock_guard lock(m_mutex);
    return m_faults;
}

void FaultRelay::acceptLoop()
{
    while (!m_stop) {
        int client = -1;
        try {
            client = acceptOne(m_listener, m_stop, 1s);
        } catch (const std::runtime_error&) {
            return;
        }
        if (client < 0)
            continue;
        const int number = ++m_controlConnections;
        const Faults::First first = faults().first;
        if (number == 1 && first != Faults::First::Server) {
            if (first == Faults::First::TooManyUsers) {
                static const std::string busy = "421 Too many users\r\n";
                sendAll(client, busy.data(), busy.size(), m_stop);
            }
            ::close(client);
            continue;
        }
        spawn([this, client] {
            int server = -1;
            try {
                server = loopback::connect(m_serverPort);
            } catch (const std::runtime_error&) {
                ::close(client);
                return;
            }
            Session(*this, client, server).run();
        });
    }
}

void FaultRelay::pumpData(int client, int server, std::atomic<bool>& storeDataDone)
{
    std::optional<std::uint64_t> cutAt;
    {
        std::lock_guard lock(m_mutex);
        if (m_faults.cutEveryData || !m_dataCutDone)
            cutAt = m_faults.cutDataAfter;
    }
    std::uint64_t toServer = 0;
    bool clientOpen = true;
    bool serverOpen = true;
    while ((clientOpen || serverOpen) && !m_stop) {
        pollfd p[2] { { client, short(clientOpen ? POLLIN : 0), 0 }, { server, short(serverOpen ? POLLIN : 0), 0 } };
        if (::poll(p, 2, 50) <= 0)
            continue;
        for (int side = 0; side < 2; ++side) {
            if (p[side].revents == 0)
                continue;
            const int from = side == 0 ? client : server;
            const int to = side == 0 ? server : client;
            std::optional<std::string> got = receiveSome(from, 256 * 1024);
            if (!got)
                continue;
            if (got->empty()) {
                // The store's data is through: the server's next completion is its final answer.
                if (side == 0)
                    storeDataDone = true;
                ::shutdown(to, SHUT_WR);
                (side == 0 ? clientOpen : serverOpen) = false;
                continue;
            }
            bool cutNow = false;
            if (side == 0 && cutAt && toServer + got->size() >= *cutAt) {
                got->resize(std::size_t(*cutAt - toServer));
                cutNow = true;
            }
            const bool sent = sendAll(to, got->data(), got->size(), m_stop);
            if (side == 0) {
                toServer += got->size();
                m_dataBytesToServer += got->size();
            }
            if (cutNow) {
                {
                    std::lock_guard lock(m_mutex);
                    m_dataCutDone = true;
                }
                ++m_cuts;
                loopback::reset(client);
                loopback::reset(server);
                return;
            }
            if (!sent) {
                clientOpen = serverOpen = false;
                break;
            }
        }
    }
    ::close(client);
    ::close(server);
}
