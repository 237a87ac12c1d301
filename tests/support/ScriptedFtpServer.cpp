/*
 * Plays a test's script as an FTP server on loopback sockets. The constructor opens the listener
 * and starts a thread, where run() accepts a control connection, wraps it in a Session and calls
 * the script; an exception from the script becomes the text finish() returns. Session speaks the
 * FTP dialogue through Connection, which carries bytes straight over the socket or through OpenSSL
 * memory BIOs. Both threads share m_stop, which ends waits early, and the command records under
 * m_mutex; received bytes have a mutex of their own.
 */
#include "ScriptedFtpServer.h"
#include "ClientSetting.h"

#include "LoopbackSocket.h"
#include "TlsServerContext.h"
#include "ftp/FtpClient.h"

#include <algorithm>
#include <cstdio>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <stdexcept>
#include <utility>

namespace
{
using Clock = std::chrono::steady_clock;

// Ends the script from any depth: run() catches the exception and keeps its text for finish().
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

int acceptOne(int listener, const std::atomic<bool>* stop)
{
    // Waiting first lets stepTimeout or the stop flag end what a bare accept could stretch without
    // limit.
    if (!loopback::waitReady(listener, loopback::Ready::ToRead, ScriptedFtpServer::stepTimeout, stop))
        fail("no client connected");
    const int fd = loopback::accept(listener);
    if (fd < 0)
        fail("accept failed");
    return fd;
}
} // namespace

// --- Connection ---

ScriptedFtpServer::Connection::Connection(int fd, const std::atomic<bool>* stop, RawLog* log)
    : m_fd(fd)
    , m_stop(stop)
    , m_log(log)
{
}

ScriptedFtpServer::Connection::~Connection()
{
    close();
}

// The other connection is left with -1 and null, so the socket and the SSL object have one owner
// and are not released twice.
ScriptedFtpServer::Connection::Connection(Connection&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_stop(other.m_stop)
    , m_log(other.m_log)
    , m_buffered(std::move(other.m_buffered))
    , m_ssl(std::exchange(other.m_ssl, nullptr))
{
}

ScriptedFtpServer::Connection& ScriptedFtpServer::Connection::operator=(Connection&& other) noexcept
{
    // Moving onto itself must do nothing: close() would drop the very socket and TLS state about
    // to be taken.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_stop = other.m_stop;
        m_log = other.m_log;
        m_buffered = std::move(other.m_buffered);
        m_ssl = std::exchange(other.m_ssl, nullptr);
    }
    return *this;
}

void ScriptedFtpServer::Connection::close()
{
    // Frees TLS without sending a close_notify; call endTls() first where the client should see an
    // orderly end.
    freeTls();
    loopback::close(m_fd);
    m_fd = -1;
}

bool ScriptedFtpServer::Connection::waitFor(loopback::Ready what, std::chrono::milliseconds timeout)
{
    // Catches use after close() or of a moved-from connection.
    if (m_fd < 0)
        fail("connection is closed");
    return loopback::waitReady(m_fd, what, timeout, m_stop);
}

void ScriptedFtpServer::Connection::send(std::string_view bytes)
{
    if (m_ssl) {
        // Memory BIOs take any amount: each write goes through whole.
        if (!bytes.empty() && SSL_write(m_ssl, bytes.data(), int(bytes.size())) <= 0)
            fail("TLS write failed");
        // SSL_write has only put records into the memory BIO; nothing reaches the client before
        // this.
        flushTls();
        return;
    }
    sendRaw(bytes);
}

void ScriptedFtpServer::Connection::sendRaw(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!waitFor(loopback::Ready::ToWrite, stepTimeout))
            fail("the client takes no data");
        const long sent = loopback::send(m_fd, bytes.data(), bytes.size());
        if (sent == loopback::Again)
            continue;
        if (sent < 0)
            fail("send failed: " + loopback::lastErrorText());
        // The socket may take only a part: of 10,000 bytes with 4,000 sent, 6,000 stay for the
        // next round.
        bytes.remove_prefix(std::size_t(sent));
    }
}

std::uint64_t ScriptedFtpServer::Connection::sendRepeated(std::string_view chunk, std::uint64_t total)
{
    if (chunk.empty())
        return 0;
    // Whole chunks in a block of about 64 KiB, sent a block at a time: a flood of short lines costs a system call
    // per block, not per line (under wine each call is a round trip to its server).
    std::string block;
    // A chunk of 10 bytes is copied 6,553 times, which gives 65,530 bytes; a chunk above 64 KiB
    // still goes in once.
    for (std::size_t copies = std::max<std::size_t>(1, 64 * 1024 / chunk.size()); copies > 0; --copies)
        block += chunk;
    std::uint64_t sent = 0;
    while (sent < total) {
        // A client that stops reading is an expected outcome here, so the count so far is returned
        // instead of a failure.
        if (!waitFor(loopback::Ready::ToWrite, stepTimeout))
            return sent;
        // Picks up the pattern where a partial send left it: with a block of 65,530 bytes and
        // 70,000 sent, the next byte is at 4,470.
        const std::size_t offset = std::size_t(sent % block.size());
        const std::size_t size = std::size_t(std::min<std::uint64_t>(block.size() - offset, total - sent));
        const long got = loopback::send(m_fd, block.data() + offset, size);
        if (got == loopback::Again)
            continue;
        if (got <= 0)
            return sent;
        sent += std::uint64_t(got);
    }
    return sent;
}

std::string ScriptedFtpServer::Connection::readLine()
{
    while (true) {
        if (std::optional<std::string> line = loopback::takeLine(m_buffered))
            return *line;
        const std::string more = readSome(4096);
        if (more.empty())
            fail("the client closed the connection");
        m_buffered += more;
    }
}

std::string ScriptedFtpServer::Connection::readSome(std::size_t max)
{
    // Bytes already received but not yet consumed come first, so that the order of the stream is
    // kept.
    if (!m_buffered.empty()) {
        std::string part = m_buffered.substr(0, max);
        m_buffered.erase(0, part.size());
        return part;
    }
    if (!m_ssl)
        return receiveRaw(max);
    // OpenSSL has no socket of its own here. When SSL_read runs out of input, raw bytes are taken
    // from the socket, put into its read BIO, and the read is tried again.
    while (true) {
        std::string part(max, '\0');
        const int got = SSL_read(m_ssl, part.data(), int(max));
        // Reading can produce output too, such as handshake records in a renegotiation; unsent,
        // they would leave the client waiting.
        flushTls();
        if (got > 0) {
            part.resize(std::size_t(got));
            return part;
        }
        if (SSL_get_error(m_ssl, got) != SSL_ERROR_WANT_READ)
            return {}; // close_notify, or a broken record: the end of the stream either way
        const std::string raw = receiveRaw(64 * 1024);
        if (raw.empty())
            return {};
        BIO_write(SSL_get_rbio(m_ssl), raw.data(), int(raw.size()));
    }
}

std::string ScriptedFtpServer::Connection::receiveRaw(std::size_t max)
{
    while (true) {
        if (!waitFor(loopback::Ready::ToRead, stepTimeout))
            fail("the client sends nothing");
        std::string part(max, '\0');
        const long got = loopback::receive(m_fd, part.data(), max);
        if (got == loopback::Again)
            continue;
        // The end of the stream and a receive error look the same to the callers: an empty string.
        // Silence is different and throws above.
        if (got <= 0)
            return {};
        part.resize(std::size_t(got));
        if (m_log) {
            std::lock_guard lock(m_log->mutex);
            m_log->bytes += part;
        }
        return part;
    }
}

void ScriptedFtpServer::Connection::startTls(const TlsServerContext& context)
{
    freeTls();
    m_ssl = SSL_new(context.get());
    if (m_ssl == nullptr)
        fail("SSL_new failed");
    // The first BIO feeds OpenSSL and the second collects its output. The SSL object owns both
    // from here on, so SSL_free releases them too.
    SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(m_ssl);
    while (true) {
        const int done = SSL_do_handshake(m_ssl);
        // Flushed before the result is looked at, so that an alert written by a failed handshake
        // still goes out to the client.
        flushTls();
        if (done == 1) {
            context.recordHandshake(m_ssl);
            return;
        }
        if (SSL_get_error(m_ssl, done) != SSL_ERROR_WANT_READ) {
            char reason[256];
            ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
            fail(std::string("TLS handshake failed: ") + reason);
        }
        const std::string raw = receiveRaw(64 * 1024);
        if (raw.empty())
            fail("the client closed the connection during the TLS handshake");
        BIO_write(SSL_get_rbio(m_ssl), raw.data(), int(raw.size()));
    }
}

bool ScriptedFtpServer::Connection::sessionReused() const
{
    return m_ssl != nullptr && SSL_session_reused(m_ssl) == 1;
}

void ScriptedFtpServer::Connection::renegotiate()
{
    // TLS 1.3 has no renegotiation, so OpenSSL refuses it there and the script fails.
    if (!m_ssl || SSL_renegotiate(m_ssl) != 1)
        fail("cannot start a renegotiation");
    // Sends the HelloRequest; the client's answer is taken by the reads that follow.
    SSL_do_handshake(m_ssl);
    flushTls();
}

bool ScriptedFtpServer::Connection::renegotiationPending() const
{
    return m_ssl != nullptr && SSL_renegotiate_pending(m_ssl) == 1;
}

bool ScriptedFtpServer::Connection::tlsClosedByPeer() const
{
    // OpenSSL sets the flag while reading the record, so read to the end of the stream before
    // asking. A bare TCP close does not set it.
    return m_ssl != nullptr && (SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
}

void ScriptedFtpServer::Connection::endTls()
{
    if (!m_ssl)
        return;
    // Does not wait for the client's own close_notify, and the socket stays open.
    SSL_shutdown(m_ssl);
    flushTls();
    freeTls();
}

void ScriptedFtpServer::Connection::flushTls()
{
    BIO* out = SSL_get_wbio(m_ssl);
    char chunk[16 * 1024];
    while (BIO_ctrl_pending(out) > 0) {
        const int got = BIO_read(out, chunk, sizeof chunk);
        if (got <= 0)
            break;
        sendRaw(std::string_view(chunk, std::size_t(got)));
    }
}

void ScriptedFtpServer::Connection::freeTls()
{
    if (m_ssl)
        SSL_free(m_ssl);
    m_ssl = nullptr;
}

std::uint64_t ScriptedFtpServer::Connection::readToEndAt(std::size_t bytesPerSecond)
{
    // A small receive window, so that the sender feels the slow reader instead of filling a large buffer.
    const int window = int(std::max<std::size_t>(bytesPerSecond / 4, 4096));
    loopback::setReceiveBuffer(m_fd, window);
    constexpr int slicesPerSecond = 10;
    // At 50,000 bytes per second a slice is 5,000 bytes. A rate below 10 still takes one byte per
    // slice, so about 10 a second.
    const std::size_t slice = std::max<std::size_t>(bytesPerSecond / slicesPerSecond, 1);
    std::uint64_t total = 0;
    auto next = std::chrono::steady_clock::now();
    while (true) {
        std::size_t taken = 0;
        while (taken < slice) {
            const std::string part = readSome(slice - taken);
            if (part.empty())
                return total + taken;
            taken += part.size();
        }
        total += taken;
        // The deadline moves on by a fixed 100 ms instead of counting from now, so the time spent
        // reading is part of the slice and small delays do not add up.
        next += std::chrono::milliseconds(1000 / slicesPerSecond);
        std::this_thread::sleep_until(next);
    }
}

std::string ScriptedFtpServer::Connection::readToEnd()
{
    std::string all;
    while (true) {
        // A client that stays connected but silent for stepTimeout makes this throw, and what was
        // gathered is lost.
        const std::string part = readSome(256 * 1024);
        if (part.empty())
            return all;
        all += part;
    }
}

bool ScriptedFtpServer::Connection::waitForPeerClose(std::chrono::milliseconds timeout)
{
    // One deadline covers the whole call, so a client that keeps sending cannot push it back.
    const auto deadline = Clock::now() + timeout;
    m_buffered.clear();
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !waitFor(loopback::Ready::ToRead, left))
            return false;
        char scratch[4096];
        // Reads beneath TLS, so a close_notify counts as data like the rest; it takes the end of
        // the TCP connection, or a failed receive, to return true.
        const long got = loopback::receive(m_fd, scratch, sizeof scratch);
        if (got > 0 && m_log) {
            std::lock_guard lock(m_log->mutex);
            m_log->bytes.append(scratch, std::size_t(got));
        }
        if (got == 0 || got == loopback::Failed)
            return true;
    }
}

// --- Session ---

ScriptedFtpServer::Session::~Session()
{
    loopback::close(m_dataListener);
}

std::string ScriptedFtpServer::Session::command()
{
    // Read before the lock is taken, so that commands() on the test's thread is not held up while
    // the client is silent.
    std::string line = m_control.readLine();
    std::lock_guard lock(m_server.m_mutex);
    m_server.m_commands.push_back(line);
    if (!m_control.isTls())
        m_server.m_plainCommands.push_back(line);
    return line;
}

std::string ScriptedFtpServer::Session::expect(std::string_view prefix)
{
    std::string line = command();
    // The line is already recorded by now, so commands() shows it even when it does not match.
    if (line.compare(0, prefix.size(), prefix) != 0)
        fail("expected \"" + std::string(prefix) + "\", got \"" + line + "\"");
    return line;
}

void ScriptedFtpServer::Session::refuseAuth(std::string_view answer)
{
    expect("AUTH TLS");
    reply(answer);
}

void ScriptedFtpServer::Session::logIn()
{
    reply("220 scripted server ready");
    refuseAuth();
    expect("USER ");
    reply("331 Password required.");
    expect("PASS ");
    reply("230 Logged in.");
    expect("TYPE I");
    reply("200 Type set to I.");
}

void ScriptedFtpServer::Session::answerFirstFileProbe()
{
    expect("FEAT");
    // One call carries the whole multi-line answer: reply() adds only the last line end, so the
    // inner ones are written out.
    reply("211-Features:\r\n SIZE\r\n REST STREAM\r\n211 End");
    expect("STAT ");
    reply("213-Status follows:\r\n213 End of status");
    expect("CWD ");
    reply("550 Failed to change directory.");
}

void ScriptedFtpServer::Session::logInTls(const TlsServerContext& context)
{
    reply("220 scripted server ready");
    expect("AUTH TLS");
    reply("234 Proceed with negotiation.");
    // The 234 has to go out in clear before this; replies after it travel inside TLS.
    m_control.startTls(context);
    logInInsideTls();
    expect("TYPE I");
    reply("200 Type set to I.");
}

void ScriptedFtpServer::Session::logInInsideTls(std::string_view protAnswer)
{
    expect("USER ");
    reply("331 Password required.");
    expect("PASS ");
    reply("230 Logged in.");
    expect("PBSZ 0");
    reply("200 PBSZ=0");
    expect("PROT P");
    reply(protAnswer);
}

void ScriptedFtpServer::Session::offerPassive(std::string_view namedHost)
{
    expect("EPSV");
    reply("500 EPSV not understood.");
    offerPasv(namedHost);
}

void ScriptedFtpServer::Session::offerPasv(std::string_view namedHost)
{
    expect("PASV");
    // Opened before the 227 is sent, so that the port already listens when the client learns of
    // it.
    const std::uint16_t port = listenData();
    // The port goes out as its high and low byte: 50,000 becomes 195 and 80, as 195 * 256 + 80 =
    // 50,000.
    reply("227 Entering Passive Mode (" + std::string(namedHost) + "," + std::to_string(port >> 8) + ","
        + std::to_string(port & 0xFF) + ").");
}

ScriptedFtpServer::Connection ScriptedFtpServer::Session::acceptPassiveStore(std::string_view namedHost)
{
    offerPassive(namedHost);
    expect("STOR ");
    // Sent before the accept, so a client that connects only after the 150 is served as well; one
    // that connected earlier waits in the listener's queue.
    reply("150 Ok to send data.");
    return acceptData();
}

std::uint16_t ScriptedFtpServer::Session::listenData()
{
    // A session keeps one data listener at a time; the port offered before stops listening here.
    loopback::close(m_dataListener);
    std::uint16_t port = 0;
    m_dataListener = loopback::listen(port);
    return port;
}

ScriptedFtpServer::Connection ScriptedFtpServer::Session::acceptData()
{
    if (m_dataListener < 0)
        fail("no data listener");
    // The listener stays open, so further connections to the same port can be accepted until the
    // next listenData().
    return Connection(acceptOne(m_dataListener, &m_server.m_stop), &m_server.m_stop, &m_server.m_raw);
}

ScriptedFtpServer::Connection ScriptedFtpServer::Session::connectData(
    const std::string& portCommand, const char* sourceAddress)
{
    unsigned h[4], p[2];
    if (std::sscanf(portCommand.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6)
        fail("not a PORT command: " + portCommand);
    const std::string host
        = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." + std::to_string(h[3]);
    // Only ever the loopback interface.
    if (h[0] != 127)
        fail("PORT names a host outside the loopback interface: " + host);
    int fd = -1;
    try {
        // The two port bytes are joined again: 195 and 80 give 50,000.
        fd = loopback::connectFrom(sourceAddress, host, std::uint16_t(p[0] * 256 + p[1]));
    } catch (const std::runtime_error& e) {
        fail(std::string("cannot connect to the client's data port: ") + e.what());
    }
    return Connection(fd, &m_server.m_stop, &m_server.m_raw);
}

// --- ScriptedFtpServer ---

ScriptedFtpServer::ScriptedFtpServer(Script script)
{
    // Listening starts before the thread and before the constructor returns, so port() is valid
    // and a client may connect at once.
    m_listener = loopback::listen(m_port);
    m_thread = std::thread([this, script = std::move(script)]() mutable { run(std::move(script)); });
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    // Raised before the join, so that a script stuck in a socket wait gives up. The listener is
    // closed last, when the thread can no longer use it.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    loopback::close(m_listener);
}

std::unique_ptr<ScriptedFtpServer::Session> ScriptedFtpServer::Session::nextSession()
{
    // Uses the server's own listener, stop flag and logs, so the commands of all sessions end up
    // in the same record.
    return std::make_unique<Session>(
        m_server, Connection(acceptOne(m_server.m_listener, &m_server.m_stop), &m_server.m_stop, &m_server.m_raw));
}

void ScriptedFtpServer::run(Script script)
{
    std::string failure;
    // An exception leaving the thread's function would end the whole test process through
    // std::terminate.
    try {
        // The session lives inside the try block, so its connections are closed before m_done is
        // set, whether the script returns or throws.
        Session session(*this, Connection(acceptOne(m_listener, &m_stop), &m_stop, &m_raw));
        script(session);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::lock_guard lock(m_mutex);
    m_failure = failure;
    m_done = true;
    m_finished.notify_all();
}

std::string ScriptedFtpServer::finish(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_finished.wait_for(lock, timeout, [this] { return m_done; })) {
        // Released before the join: run() needs m_mutex to store its result, and holding it here
        // would leave both threads waiting for each other.
        lock.unlock();
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return "the script did not finish in time";
    }
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
    // Needs no lock, as the thread that writes it has been joined.
    return m_failure;
}

void ScriptedFtpServer::aim(FtpClient& client, int readTimeoutMs) const
{
    setOption(client, &FtpClientOptions::host, QStringLiteral("127.0.0.1"));
    setOption(client, &FtpClientOptions::port, m_port);
    setOption(client, &FtpClientOptions::user, QStringLiteral("anon"));
    setOption(client, &FtpClientOptions::password, QStringLiteral("Secret-42"));
    setOption(client, &FtpClientOptions::passive, true);
    setOption(client, &FtpClientOptions::readTimeoutMs, readTimeoutMs);
}

std::vector<std::string> ScriptedFtpServer::commands() const
{
    // The copy is made under the lock, because the script's thread may be adding lines meanwhile.
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::vector<std::string> ScriptedFtpServer::plainCommands() const
{
    std::lock_guard lock(m_mutex);
    return m_plainCommands;
}

std::string ScriptedFtpServer::rawReceived() const
{
    std::lock_guard lock(m_raw.mutex);
    return m_raw.bytes;
}

std::uint16_t ScriptedFtpServer::closedPort()
{
    std::uint16_t port = 0;
    // listen() stores the number of the port it opened, and that number is all that is kept.
    loopback::close(loopback::listen(port));
    return port;
}
