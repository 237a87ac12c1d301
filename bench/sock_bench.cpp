// Socket options on a data connection, measured apart from any protocol:
//   sock_bench recv ADDR             listen on ADDR (a free port, printed on the first line of output); take
//                                    connections one after another, read each to its end and close it; exit after
//                                    30 s without a connection
//   sock_bench send ADDR PORT FILE [sndbuf=BYTES] [nodelay] [cork] [block=BYTES]
//                                    send FILE the way the client sends a file (blocks of 256 KiB unless told) and
//                                    print "seconds sndbuf_in_effect"; the time runs from the connect until the
//                                    receiver has read everything and closed, so bytes still queued in a large send
//                                    buffer are not counted as sent
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

bool parseAddress(const char* text, int port, sockaddr_in& addr)
{
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return ::inet_pton(AF_INET, text, &addr.sin_addr) == 1;
}

int receive(const char* address)
{
    sockaddr_in addr {};
    if (!parseAddress(address, 0, addr)) {
        std::fprintf(stderr, "bad address %s\n", address);
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 4) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    std::vector<char> buf(256 * 1024);
    for (;;) {
        pollfd p { listener, POLLIN, 0 };
        if (::poll(&p, 1, 30000) <= 0)
            return 0;
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0)
            continue;
        while (::read(c, buf.data(), buf.size()) > 0) { }
        ::close(c);
    }
}

void setFlag(int s, int level, int option, int value, const char* name)
{
    if (::setsockopt(s, level, option, &value, sizeof value) != 0) {
        std::perror(name);
        std::exit(1);
    }
}

int send(int argc, char** argv)
{
    sockaddr_in addr {};
    if (argc < 5 || !parseAddress(argv[2], std::atoi(argv[3]), addr)) {
        std::fprintf(stderr, "usage: sock_bench send ADDR PORT FILE [sndbuf=N] [nodelay] [cork] [block=N]\n");
        return 2;
    }
    int sndbuf = 0;
    bool nodelay = false;
    bool cork = false;
    std::size_t block = 256 * 1024;
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("sndbuf=", 0) == 0)
            sndbuf = std::atoi(a.c_str() + 7);
        else if (a.rfind("block=", 0) == 0)
            block = std::strtoul(a.c_str() + 6, nullptr, 10);
        else if (a == "nodelay")
            nodelay = true;
        else if (a == "cork")
            cork = true;
        else if (a != "default") {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    const int fd = ::open(argv[4], O_RDONLY);
    if (fd < 0 || block == 0) {
        std::perror(argv[4]);
        return 1;
    }
    std::vector<char> buf(block);
    const auto start = std::chrono::steady_clock::now();
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before the connect, as an application would have to for the window scale to follow a larger buffer.
    if (sndbuf > 0)
        setFlag(s, SOL_SOCKET, SO_SNDBUF, sndbuf, "SO_SNDBUF");
    if (nodelay)
        setFlag(s, IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY");
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return 1;
    }
    if (cork)
        setFlag(s, IPPROTO_TCP, TCP_CORK, 1, "TCP_CORK");
    int effective = 0;
    socklen_t effectiveLen = sizeof effective;
    ::getsockopt(s, SOL_SOCKET, SO_SNDBUF, &effective, &effectiveLen);
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(s, buf.data() + off, std::size_t(n - off));
            if (w <= 0) {
                std::perror("write");
                return 1;
            }
            off += w;
        }
    }
    if (cork)
        setFlag(s, IPPROTO_TCP, TCP_CORK, 0, "TCP_CORK");
    ::shutdown(s, SHUT_WR);
    // The receiver closes once it has read everything: that is when the transfer is really over.
    char byte;
    while (::read(s, &byte, 1) > 0) { }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(s);
    ::close(fd);
    std::printf("%.4f %d\n", seconds, effective);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "recv") == 0)
        return receive(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "send") == 0)
        return send(argc, argv);
    std::fprintf(stderr, "usage: sock_bench recv ADDR | sock_bench send ADDR PORT FILE [options]\n");
    return 2;
}
