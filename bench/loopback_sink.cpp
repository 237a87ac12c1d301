// The loopback limit: the same bytes as an upload, read from the same file in the same block size and sent
// through a plain TCP connection to a sink that discards them. No protocol, no progress, no window.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: loopback_sink FILE\n");
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        return 1;
    }
    long long received = 0;
    std::thread sink([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        std::vector<char> buf(256 * 1024);
        for (ssize_t n; (n = ::read(c, buf.data(), buf.size())) > 0;)
            received += n;
        ::close(c);
    });
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        std::perror("connect");
        return 1;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    std::vector<char> buf(256 * 1024);
    long long sent = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(s, buf.data() + off, size_t(n - off));
            if (w <= 0) {
                std::perror("write");
                return 1;
            }
            off += w;
        }
        sent += n;
    }
    ::close(s);
    sink.join();
    ::close(fd);
    return received == sent ? 0 : 1;
}
