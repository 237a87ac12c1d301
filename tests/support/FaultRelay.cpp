#include "FaultRelay.h"

#include "LinkEmulator.h"
#include "LoopbackSocket.h"
#include "TlsServerContext.h"

#include <cctype>
#include <chrono>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace
{
// How long a data listener waits for its one connection.
constexpr auto acceptTimeout = 15s;

int acceptOne(int listener, const std::atomic<bool>& stop, std::chrono::milliseconds timeout)
{
    if (!loopback::waitReady(listener, loopback::Ready::ToRead, timeout, &stop))
        return -1;
    return loopback::accept(listener);
}

// One side of a relayed connection: its socket, and TLS on it once started. Reads and writes never block for
// longer than a short wait, so that the relay's stop is seen.
class End
{
public:
    explicit End(int fd = -1)
        : m_fd(fd)
    {
    }
    ~End() { close(false); }
    End(End&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_ssl(std::exchange(other.m_ssl, nullptr))
    {
    }
    End& operator=(End&&) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Bytes TLS has already decrypted, which poll() cannot see.
    bool hasPending() const { return m_ssl && SSL_pending(m_ssl) > 0; }

    // Runs a handshake on the open socket; false when it fails.
    bool startTls(SSL_CTX* context, bool asServer, SSL_SESSION* resume, const std::atomic<bool>& stop)
    {
        m_ssl = SSL_new(context);
        SSL_set_fd(m_ssl, m_fd);
        SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (resume)
            SSL_set_session(m_ssl, resume);
        asServer ? SSL_set_accept_state(m_ssl) : SSL_set_connect_state(m_ssl);
        while (true) {
            const int done = SSL_do_handshake(m_ssl);
            if (done == 1)
                return true;
            const int error = SSL_get_error(m_ssl, done);
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || !wait(error, stop))
                return false;
        }
    }

    // The session to resume on a data connection (vsftpd insists on the control connection's).
    SSL_SESSION* session() const { return m_ssl ? SSL_get1_session(m_ssl) : nullptr; }

    // How the peer's stream ended, once receiveSome() has returned its end: with TLS's close (or TCP's end without
    // TLS), with TCP's end alone under TLS, or broken (a reset, an error).
    enum class Ending { Orderly, Unfinished, Broken };
    Ending ending() const { return m_ending; }

    // Up to `max` bytes that are there now: empty at the end of the stream or on an error, nullopt when none yet.
    std::optional<std::string> receiveSome(std::size_t max)
    {
        std::string bytes(max, '\0');
        if (m_ssl) {
            const int got = SSL_read(m_ssl, bytes.data(), int(max));
            if (got <= 0) {
                const int error = SSL_get_error(m_ssl, got);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                    return std::nullopt;
                m_ending = error == SSL_ERROR_ZERO_RETURN ? Ending::Orderly
                    : error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING
                    ? Ending::Unfinished
                    : Ending::Broken;
                ERR_clear_error();
                return std::string();
            }
            bytes.resize(std::size_t(got));
            return bytes;
        }
        const long got = loopback::receive(m_fd, bytes.data(), max);
        if (got == loopback::Again)
            return std::nullopt;
        if (got < 0)
            m_ending = Ending::Broken;
        bytes.resize(got > 0 ? std::size_t(got) : 0);
        return bytes;
    }

    // Sends all bytes; false when the peer is gone or the relay stops.
    bool sendAll(const char* data, std::size_t size, const std::atomic<bool>& stop)
    {
        while (size > 0) {
            if (m_ssl) {
                const int sent = SSL_write(m_ssl, data, int(size));
                if (sent <= 0) {
                    const int error = SSL_get_error(m_ssl, sent);
                    if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || !wait(error, stop))
                        return false;
                    continue;
                }
                data += sent;
                size -= std::size_t(sent);
                continue;
            }
            if (!wait(SSL_ERROR_WANT_WRITE, stop))
                return false;
            const long sent = loopback::send(m_fd, data, size);
            if (sent == loopback::Again)
                continue;
            if (sent <= 0)
                return false;
            data += sent;
            size -= std::size_t(sent);
        }
        return true;
    }
    bool sendAll(const std::string& bytes, const std::atomic<bool>& stop)
    {
        return sendAll(bytes.data(), bytes.size(), stop);
    }

    // The orderly end of what this side sends (close_notify first under TLS), or TCP's end alone.
    void endSending(Ending how = Ending::Orderly)
    {
        if (m_ssl && how == Ending::Orderly)
            SSL_shutdown(m_ssl);
        loopback::shutdownSending(m_fd);
    }

    // Ends what this side sends without TLS's close_notify (an unfinished stream to the peer), then waits, a few
    // seconds at most, for the peer to read what it was sent and close.
    void endUnfinished(const std::atomic<bool>& stop)
    {
        loopback::shutdownSending(m_fd);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!stop) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms || (!hasPending() && !wait(SSL_ERROR_WANT_READ, stop, left)))
                return;
            const std::optional<std::string> got = receiveSome(64 * 1024);
            if (got && got->empty())
                return;
        }
    }

    void close(bool reset)
    {
        if (m_ssl)
            SSL_free(m_ssl);
        m_ssl = nullptr;
        if (reset)
            loopback::reset(m_fd);
        else
            loopback::close(m_fd);
        m_fd = -1;
    }

private:
    bool wait(int sslError, const std::atomic<bool>& stop, std::chrono::milliseconds longest = 15s)
    {
        try {
            const loopback::Ready what
                = sslError == SSL_ERROR_WANT_WRITE ? loopback::Ready::ToWrite : loopback::Ready::ToRead;
            return loopback::waitReady(m_fd, what, longest, &stop);
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    int m_fd;
    SSL* m_ssl = nullptr;
    Ending m_ending = Ending::Orderly;
};

// Waits until one of the ends has something to read; false after a short slice, so that the caller sees a stop.
bool waitEither(End& a, End& b, bool watchA, bool watchB, bool ready[2])
{
    ready[0] = watchA && a.hasPending();
    ready[1] = watchB && b.hasPending();
    if (ready[0] || ready[1])
        return true;
    const int fds[2] { a.fd(), b.fd() };
    const bool watch[2] { watchA, watchB };
    return loopback::waitReadable(fds, watch, ready, 50ms);
}

std::string hostPort(std::uint16_t port)
{
    return "127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
}
} // namespace

struct FaultRelay::TlsContexts {
    TlsContexts(const TestCertificate& certificate, const TlsServerContext::Options& options)
        : towardsClient(certificate, options)
        , towardsServer(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free)
    {
        if (!towardsServer)
            throw std::runtime_error("cannot set up the relay's TLS");
        SSL_CTX_set_min_proto_version(towardsServer.get(), TLS1_2_VERSION);
        SSL_CTX_set_verify(towardsServer.get(), SSL_VERIFY_NONE, nullptr);
    }

    TlsServerContext towardsClient;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> towardsServer;
};

// The control connection of one client, with the data connections it opens.
class FaultRelay::Session
{
public:
    Session(FaultRelay& relay, int number, int client, int server)
        : m_relay(relay)
        , m_number(number)
        , m_client(client)
        , m_server(server)
        , m_storeDataDone(std::make_shared<std::atomic<bool>>(false))
        , m_draining(std::make_shared<std::atomic<int>>(0))
    {
    }

    void run()
    {
        bool ready[2];
        while (m_client.isOpen() && m_server.isOpen() && !m_relay.m_stop) {
            if (!waitEither(m_client, m_server, true, true, ready))
                continue;
            if (ready[0] && !take(m_client, m_fromClient, true))
                break;
            if (ready[1] && m_server.isOpen() && !take(m_server, m_fromServer, false))
                break;
        }
        // A server may drop what it has not yet read of a data connection once its control connection closes: the
        // close waits until a cut data connection has handed the server all that was counted.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (m_draining->load() > 0 && std::chrono::steady_clock::now() < until && !m_relay.m_stop)
            std::this_thread::sleep_for(10ms);
    }

    // Forwards one data connection until both sides have ended it, or cuts it.
    static void pumpData(
        FaultRelay& relay, End& client, End& server, std::atomic<bool>& storeDataDone, std::atomic<int>& draining)
    {
        std::optional<std::uint64_t> cutAt;
        {
            std::lock_guard lock(relay.m_mutex);
            if (relay.m_faults.cutEveryData || !relay.m_dataCutDone)
                cutAt = relay.m_faults.cutDataAfter;
        }
        std::uint64_t toServer = 0;
        bool open[2] { true, true };
        End* ends[2] { &client, &server };
        bool ready[2];
        while ((open[0] || open[1]) && !relay.m_stop) {
            if (!waitEither(client, server, open[0], open[1], ready))
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!ready[side])
                    continue;
                std::optional<std::string> got = ends[side]->receiveSome(256 * 1024);
                if (!got)
                    continue;
                End& to = *ends[1 - side];
                if (got->empty()) {
                    const End::Ending ending = ends[side]->ending();
                    if (ending == End::Ending::Broken) {
                        // A broken stream breaks the other side too: its peer learns what it would have learnt
                        // without the relay, instead of taking what came for the whole.
                        to.close(true);
                        return;
                    }
                    // The store's data is through: the server's next completion is its final answer.
                    if (side == 0)
                        storeDataDone = true;
                    to.endSending(ending);
                    open[side] = false;
                    continue;
                }
                const bool cutNow = side == 0 && cutAt && toServer + got->size() >= *cutAt;
                if (cutNow)
                    got->resize(std::size_t(*cutAt - toServer));
                const bool sent = to.sendAll(*got, relay.m_stop);
                if (side == 0) {
                    toServer += got->size();
                    relay.m_dataBytesToServer += got->size();
                }
                if (cutNow) {
                    {
                        std::lock_guard lock(relay.m_mutex);
                        relay.m_dataCutDone = true;
                    }
                    ++relay.m_cuts;
                    // The client's connection is reset under it. The server gets every byte counted as sent to
                    // it and then an unfinished stream, so that what it keeps is what passed the relay (a reset
                    // would make it drop what still sat unread in its socket, and the count would measure that).
                    ++draining;
                    client.close(true);
                    server.endUnfinished(relay.m_stop);
                    server.close(false);
                    --draining;
                    return;
                }
                if (!sent)
                    open[0] = open[1] = false;
            }
        }
    }

private:
    // Reads what the peer sent and passes each whole line on; false when the session is over.
    bool take(End& from, std::string& buffer, bool fromClient)
    {
        const std::optional<std::string> got = from.receiveSome(4096);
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
            if (fromClient)
                m_relay.recordCommand(line);
            m_relay.recordLine(m_number, fromClient, line);
            if (fromClient && m_relay.m_tls && line.rfind("PROT P", 0) == 0)
                m_protectData = true;
            if (!forward(fromClient ? m_server : m_client, fromClient ? rewriteCommand(line) : rewriteReply(line)))
                return false;
            if (!fromClient && m_relay.m_tls && line.rfind("234", 0) == 0 && !startTls())
                return false;
        }
        return true;
    }

    // After "234": the relay is the client's TLS server and the server's TLS client.
    bool startTls()
    {
        const TlsContexts& tls = *m_relay.m_tls;
        return m_server.startTls(tls.towardsServer.get(), false, nullptr, m_relay.m_stop)
            && m_client.startTls(tls.towardsClient.get(), true, nullptr, m_relay.m_stop);
    }

    bool forward(End& to, const std::string& bytes)
    {
        const std::optional<std::uint64_t> limit = m_relay.faults().cutControlAfter;
        if (limit && m_controlBytes + bytes.size() >= *limit) {
            to.sendAll(bytes.data(), std::size_t(*limit - m_controlBytes), m_relay.m_stop);
            cut();
            return false;
        }
        m_controlBytes += bytes.size();
        return to.sendAll(bytes, m_relay.m_stop);
    }

    void cut()
    {
        ++m_relay.m_cuts;
        m_client.close(true);
        m_server.close(true);
    }

    // 227 and 229 name a relay listener in place of the server's data port.
    std::string rewriteReply(const std::string& line)
    {
        static const std::regex pasv(R"((\d+),(\d+),(\d+),(\d+),(\d+),(\d+))");
        static const std::regex epsv(R"(\(\|\|\|(\d+)\|\))");
        std::smatch m;
        if (line.rfind("227 ", 0) == 0 && std::regex_search(line, m, pasv)) {
            const auto port = std::uint16_t(std::stoi(m[5]) * 256 + std::stoi(m[6]));
            return m.prefix().str() + hostPort(listenData(port, true)) + m.suffix().str();
        }
        if (line.rfind("229 ", 0) == 0 && std::regex_search(line, m, epsv))
            return m.prefix().str() + "(|||" + std::to_string(listenData(std::uint16_t(std::stoi(m[1])), true)) + "|)"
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
            return "PORT " + hostPort(listenData(std::uint16_t(std::stoi(m[5]) * 256 + std::stoi(m[6])), false))
                + "\r\n";
        if (std::regex_match(line, m, eprt))
            return "EPRT |1|127.0.0.1|" + std::to_string(listenData(std::uint16_t(std::stoi(m[1])), false)) + "|\r\n";
        return line;
    }

    // A listener for one data connection. Passive: the client connects to it and the relay to the server's
    // `targetPort`; active: the server connects to it and the relay to the client's `targetPort`.
    std::uint16_t listenData(std::uint16_t targetPort, bool passive)
    {
        std::uint16_t port = 0;
        const int listener = loopback::listen(port);
        const TlsContexts* tls = m_protectData ? m_relay.m_tls.get() : nullptr;
        std::shared_ptr<SSL_SESSION> resume(tls ? m_server.session() : nullptr, &SSL_SESSION_free);
        m_relay.spawn([&relay = m_relay, listener, targetPort, passive, tls, resume, storeDone = m_storeDataDone,
                          draining = m_draining] {
            int accepted = -1;
            try {
                accepted = acceptOne(listener, relay.m_stop, acceptTimeout);
            } catch (const std::runtime_error&) {
            }
            loopback::close(listener);
            if (accepted < 0)
                return;
            try {
                if (passive)
                    accepted = relay.clientSide(accepted, "data");
            } catch (const std::runtime_error&) {
                return;
            }
            End acceptedEnd(passive ? accepted : relay.serverSide(accepted));
            int connected = -1;
            try {
                connected = loopback::connect(targetPort);
                connected = passive ? relay.serverSide(connected) : relay.clientSide(connected, "data");
            } catch (const std::runtime_error&) {
                return;
            }
            End connectedEnd(connected);
            End& client = passive ? acceptedEnd : connectedEnd;
            End& server = passive ? connectedEnd : acceptedEnd;
            ++relay.m_dataConnections;
            if (tls
                && (!client.startTls(tls->towardsClient.get(), true, nullptr, relay.m_stop)
                    || !server.startTls(tls->towardsServer.get(), false, resume.get(), relay.m_stop)))
                return;
            pumpData(relay, client, server, *storeDone, *draining);
        });
        return port;
    }

    FaultRelay& m_relay;
    const int m_number;
    End m_client;
    End m_server;
    std::string m_fromClient;
    std::string m_fromServer;
    std::uint64_t m_controlBytes = 0;
    bool m_protectData = false;
    std::shared_ptr<std::atomic<bool>> m_storeDataDone;
    // Data connections of this session that were cut and are still handing the server what was counted.
    std::shared_ptr<std::atomic<int>> m_draining;
};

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

FaultRelay::FaultRelay(std::uint16_t serverPort, const Faults& faults, const TestCertificate* tlsCertificate)
    : FaultRelay(serverPort, faults, Options { tlsCertificate, {}, nullptr })
{
}

FaultRelay::FaultRelay(std::uint16_t serverPort, const Faults& faults, const Options& options)
    : m_serverPort(serverPort)
    , m_tls(options.tlsCertificate
              ? std::make_unique<const TlsContexts>(*options.tlsCertificate, options.tlsTowardsClient)
              : nullptr)
    , m_link(options.link)
    , m_faults(faults)
{
    // A cut under TLS must not end the whole test process.
    if (m_tls)
        loopback::ignoreBrokenPipe();
    m_listener = loopback::listen(m_port);
    spawn([this] { acceptLoop(); });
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
    loopback::close(m_listener);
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
        try {
            client = clientSide(client, "control");
        } catch (const std::runtime_error&) {
            continue;
        }
        const int number = ++m_controlConnections;
        const Faults::First first = faults().first;
        if (number == 1 && first != Faults::First::Server) {
            if (first == Faults::First::TooManyUsers) {
                End(client).sendAll("421 Too many users\r\n", m_stop);
                continue;
            }
            loopback::close(client);
            continue;
        }
        spawn([this, client, number] {
            int server = -1;
            try {
                server = serverSide(loopback::connect(m_serverPort));
            } catch (const std::runtime_error&) {
                loopback::close(client);
                return;
            }
            Session(*this, number, client, server).run();
        });
    }
}

void FaultRelay::recordCommand(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::lock_guard lock(m_mutex);
    m_commands.push_back(std::move(line));
}

void FaultRelay::recordLine(int connection, bool fromClient, std::string line)
{
    const auto at = std::chrono::steady_clock::now();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (fromClient && line.size() >= 4) {
        std::string verb = line.substr(0, 4);
        for (char& c : verb)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (verb == "PASS")
            line = "PASS ****";
    }
    std::lock_guard lock(m_mutex);
    m_controlRecord.push_back({ at, connection, fromClient, std::move(line) });
}

std::vector<FaultRelay::ControlLine> FaultRelay::controlRecord() const
{
    std::lock_guard lock(m_mutex);
    return m_controlRecord;
}

int FaultRelay::clientSide(int fd, const char* label)
{
    return m_link ? m_link->attach(fd, label) : fd;
}

int FaultRelay::serverSide(int fd)
{
    // A line held back by Nagle until the server acknowledges the last would add a delay the link did not make.
    if (m_link)
        loopback::noDelay(fd);
    return fd;
}

std::vector<std::string> FaultRelay::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}
