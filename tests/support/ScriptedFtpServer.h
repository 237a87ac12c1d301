#pragma once

#include "LoopbackSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class FtpClient;
class TlsServerContext;
typedef struct ssl_st SSL;

// An FTP server that plays a script: it listens on 127.0.0.1 on a free port, accepts one control connection and
// runs the script on its own thread against it. The script talks through a Session (send replies, read commands,
// open data connections) and can do what real servers rarely do: stay silent, close at odd moments, send floods.
// Every received command line is recorded. Each wait of the server ends after stepTimeout or when the server object
// goes, so a script can never hang a test. A connection can switch to TLS as the server side; every byte a client
// sends is recorded as it arrived, before any decryption, to show what crossed in clear.
class ScriptedFtpServer
{
public:
    static constexpr std::chrono::milliseconds stepTimeout { 15000 };

    // Bytes received on any connection, as they arrived.
    struct RawLog {
        std::mutex mutex;
        std::string bytes;
    };

    // One TCP connection of the server side.
    class Connection
    {
    public:
        Connection() = default;
        Connection(int fd, const std::atomic<bool>* stop, RawLog* log = nullptr);
        ~Connection();
        Connection(Connection&& other) noexcept;
        Connection& operator=(Connection&& other) noexcept;

        bool isOpen() const { return m_fd >= 0; }
        // Sends all bytes; throws when the peer is gone.
        void send(std::string_view bytes);
        // Sends `chunk` over and over until `total` bytes are out or the peer stops taking them (closes, resets or
        // reads nothing for stepTimeout); returns the bytes sent.
        std::uint64_t sendRepeated(std::string_view chunk, std::uint64_t total);
        // The next line without its line end; throws at the end of the stream.
        std::string readLine();
        // Up to `max` bytes as soon as some arrive; empty at the end of the stream.
        std::string readSome(std::size_t max);
        // Everything until the peer closes (or resets) the connection.
        std::string readToEnd();
        // The same, taking no more than bytesPerSecond, as a slow link would; returns the byte count.
        std::uint64_t readToEndAt(std::size_t bytesPerSecond);
        // True once the peer has closed the connection, false if it stays open for `timeout`; data is discarded.
        bool waitForPeerClose(std::chrono::milliseconds timeout = stepTimeout);
        void close();

        // Runs the server side of a TLS handshake; from then on send and read go through TLS. Throws when the
        // handshake fails.
        void startTls(const TlsServerContext& context);
        bool isTls() const { return m_ssl != nullptr; }
        // Whether the client resumed an earlier session in the handshake.
        bool sessionReused() const;
        // Asks the client for a new handshake on this TLS 1.2 connection (HelloRequest); the reads that follow take
        // the client's part of it.
        void renegotiate();
        // True from renegotiate() until the new handshake is through.
        bool renegotiationPending() const;
        // Whether the client's close_notify has arrived.
        bool tlsClosedByPeer() const;
        // Sends close_notify and leaves TLS: later bytes go in clear.
        void endTls();
        // Sends bytes on the socket itself, past any TLS.
        void sendRaw(std::string_view bytes);

    private:
        // Waits until the socket is ready; false when the time is up.
        bool waitFor(loopback::Ready what, std::chrono::milliseconds timeout);
        std::string receiveRaw(std::size_t max);
        // Sends whatever TLS has produced.
        void flushTls();
        void freeTls();

        int m_fd = -1;
        const std::atomic<bool>* m_stop = nullptr;
        RawLog* m_log = nullptr;
        std::string m_buffered;
        SSL* m_ssl = nullptr;
    };

    // The server's side of the session with the client under test.
    class Session
    {
    public:
        Session(ScriptedFtpServer& server, Connection control)
            : m_server(server)
            , m_control(std::move(control))
        {
        }
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        Connection& control() { return m_control; }
        // Sends a reply line; "\r\n" is added.
        void reply(std::string_view line) { m_control.send(std::string(line) + "\r\n"); }
        // The next command line, recorded.
        std::string command();
        // The next command line, which must start with `prefix` (a failure of the script otherwise).
        std::string expect(std::string_view prefix);
        // A command line outside TLS (AUTH TLS, normally), then `answer`.
        void refuseAuth(std::string_view answer = "534 TLS not available.");
        // The usual greeting and log-in with any user and password, and "TYPE I".
        void logIn();
        // What an upload asks before its first store, for a name the server does not hold: the server's features
        // (neither MLST nor hashes), then "STAT name" (an empty listing) and a "CWD" into the name (refused).
        void answerFirstFileProbe();
        // Answers "EPSV" with 500, then "PASV" with a 227 naming `namedHost` (the client must ignore it) and the
        // port of a fresh data listener on 127.0.0.1.
        void offerPassive(std::string_view namedHost = "127,0,0,1");
        // Answers "PASV" alone, for a client that already knows EPSV is refused.
        void offerPasv(std::string_view namedHost = "127,0,0,1");
        // The passive store as a client starts it: offerPassive(), then "STOR" answered with 150, and the data
        // connection accepted.
        Connection acceptPassiveStore(std::string_view namedHost = "127,0,0,1");
        // Opens a data listener on 127.0.0.1 and returns its port.
        std::uint16_t listenData();
        // Accepts the client's data connection on the listener.
        Connection acceptData();
        // The greeting, "AUTH TLS" answered with 234 and the handshake, then the log-in inside TLS with any user and
        // password, "PBSZ 0", "PROT P" and "TYPE I".
        void logInTls(const TlsServerContext& context);
        // The log-in with any user and password, "PBSZ 0", and "PROT P" answered with `protAnswer`.
        void logInInsideTls(std::string_view protAnswer = "200 Protection set to Private");
        // Connects to the address a "PORT h1,h2,h3,h4,p1,p2" command names, from `sourceAddress`.
        Connection connectData(const std::string& portCommand, const char* sourceAddress = "127.0.0.1");
        void closeControl() { m_control.close(); }
        // The next control connection the client opens (a new attempt after a fault), as a session of its own.
        std::unique_ptr<Session> nextSession();

    private:
        ScriptedFtpServer& m_server;
        Connection m_control;
        int m_dataListener = -1;
    };

    using Script = std::function<void(Session&)>;

    explicit ScriptedFtpServer(Script script);
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // Points the client at this server: passive mode, user "anon", password "Secret-42".
    void aim(FtpClient& client, int readTimeoutMs) const;
    // Waits for the script to end and returns its failure, empty when it ran through. A script still running
    // after `timeout` is stopped and reported.
    std::string finish(std::chrono::milliseconds timeout = stepTimeout);
    // Every command line received so far, in order.
    std::vector<std::string> commands() const;
    // The command lines that arrived outside TLS.
    std::vector<std::string> plainCommands() const;
    // Every byte received on any connection so far, as it arrived (encrypted where TLS was on).
    std::string rawReceived() const;

    // A TCP port on 127.0.0.1 with nothing listening on it (just released).
    static std::uint16_t closedPort();

private:
    void run(Script script);

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::string m_failure;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_plainCommands;
    mutable RawLog m_raw;
    std::thread m_thread;
};
