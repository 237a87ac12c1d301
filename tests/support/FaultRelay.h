#pragma once

#include "TlsServerContext.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class LinkEmulator;

// A TCP relay on 127.0.0.1 between a client and a real FTP server on 127.0.0.1, for the control connection and every
// data connection, that breaks them on purpose. It reads the control connection (decrypted, see below): a 227 or 229
// answer is rewritten to name a listener of the relay that forwards to the server's data port, and a PORT or EPRT
// command to name a listener of the relay that the server connects to and that forwards to the client's port. Whatever
// address a peer names, the relay only connects to 127.0.0.1. Everything stops when the object goes.
class FaultRelay
{
public:
    struct Faults {
        // A data connection is reset on both sides once this many bytes have gone from the client to the server.
        std::optional<std::uint64_t> cutDataAfter;
        // Every data connection is cut so, not only the first that reaches the count.
        bool cutEveryData = false;
        // The control connection is reset on both sides once this many bytes have passed it (both directions
        // together; the last piece is cut short to make the count exact).
        std::optional<std::uint64_t> cutControlAfter;
        // The control connection is reset when the data of a store has reached the server, before the server's
        // final answer reaches the client.
        bool cutControlAfterStoreData = false;
        // What the first control connection gets instead of the server.
        enum class First { Server, Closed, TooManyUsers } first = First::Server;

        // One fault each.
        static Faults dataCut(std::uint64_t bytes, bool everyTime = false);
        static Faults controlCut(std::uint64_t bytes);
        static Faults controlCutAfterStoreData();
        static Faults firstConnection(First what);
    };

    // Relays to the FTP server listening on 127.0.0.1:serverPort.
    // With a certificate the relay also takes part in explicit TLS: after the server's "234" it is the client's TLS
    // server, showing that certificate, and the server's TLS client, trusting any certificate (the server is a test
    // server on 127.0.0.1); after "PROT P" the data connections likewise, resuming the control connection's session
    // towards the server. Faults and counters then see the plain bytes.
    FaultRelay(std::uint16_t serverPort, const Faults& faults, const TestCertificate* tlsCertificate = nullptr);

    struct Options {
        // TLS as above when given.
        const TestCertificate* tlsCertificate = nullptr;
        // The choices of the relay's TLS towards the client, to show a client those of the server behind it.
        TlsServerContext::Options tlsTowardsClient;
        // Every connection to the client (control and data) goes through this link, so that the client sees the
        // relay and the server across it. It must outlive the relay.
        LinkEmulator* link = nullptr;
    };
    FaultRelay(std::uint16_t serverPort, const Faults& faults, const Options& options);
    explicit FaultRelay(std::uint16_t serverPort);
    ~FaultRelay();
    FaultRelay(const FaultRelay&) = delete;
    FaultRelay& operator=(const FaultRelay&) = delete;

    std::uint16_t port() const { return m_port; }
    void setFaults(const Faults& faults);

    // Bytes that went from the client to the server over all data connections.
    std::uint64_t dataBytesToServer() const { return m_dataBytesToServer; }
    // Connections the client opened to the relay for control, and data connections relayed (either way).
    int controlConnections() const { return m_controlConnections; }
    int dataConnections() const { return m_dataConnections; }
    // Connections the relay broke on purpose (data cuts and control cuts).
    int cuts() const { return m_cuts; }
    // Every command line the client sent, as it arrived (before PORT/EPRT rewrites), without its line end.
    std::vector<std::string> commands() const;

    // A line of a control connection as it passed the relay: a command (a password masked) or a reply line.
    struct ControlLine {
        std::chrono::steady_clock::time_point at;
        int connection = 0; // the control connection's number, from 1
        bool fromClient = false;
        std::string text;
    };
    // Every line of every control connection, in the order they passed.
    std::vector<ControlLine> controlRecord() const;

private:
    class Session;
    struct TlsContexts;

    Faults faults() const;
    void recordCommand(std::string line);
    void recordLine(int connection, bool fromClient, std::string line);
    // The client's side of a new connection: through the link when there is one (which takes `fd` over, and closes
    // it when it throws).
    int clientSide(int fd, const char* label);
    int serverSide(int fd);
    void acceptLoop();
    void spawn(std::function<void()> work);

    std::uint16_t m_serverPort;
    std::unique_ptr<const TlsContexts> m_tls;
    LinkEmulator* m_link;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    Faults m_faults;
    std::vector<std::string> m_commands;
    std::vector<ControlLine> m_controlRecord;
    bool m_dataCutDone = false;
    std::atomic<std::uint64_t> m_dataBytesToServer { 0 };
    std::atomic<int> m_controlConnections { 0 };
    std::atomic<int> m_dataConnections { 0 };
    std::atomic<int> m_cuts { 0 };
    std::vector<std::thread> m_threads;
};
