// A slow link between two network namespaces, for the socket options study where the kernel has no netem:
//   slow_link NS_A NS_B DEVICE DELAY_MS RATE_KBIT [LIMIT_PACKETS]
// makes a TUN device named DEVICE in each namespace and carries every packet from one to the other after it has
// been serialised at RATE_KBIT and then held for DELAY_MS, in both directions, like "netem delay D rate R" on both
// ends; a queue longer than LIMIT_PACKETS (1000, netem's default) drops the newcomer. Prints "ready" once both
// devices exist (the caller gives them addresses); exits after 30 s without a packet, or on SIGTERM.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace
{

int64_t nowNs()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The device is created in the namespace the descriptor was opened in, so enter it first.
int openTun(const char* netns, const char* device)
{
    const std::string path = std::string("/run/netns/") + netns;
    const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(ns);
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ifreq ifr {};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, device, IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        std::perror("TUNSETIFF");
        std::exit(1);
    }
    return fd;
}

struct Packet {
    int64_t due;
    std::vector<char> bytes;
};

struct Direction {
    int from;
    int to;
    std::deque<Packet> queue;
    int64_t linkFree = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: slow_link NS_A NS_B DEVICE DELAY_MS RATE_KBIT [LIMIT_PACKETS]\n");
        return 2;
    }
    const int a = openTun(argv[1], argv[3]);
    const int b = openTun(argv[2], argv[3]);
    const int64_t delay = std::atoll(argv[4]) * 1000000;
    const double nsPerByte = 8e6 / std::atof(argv[5]);
    const std::size_t limit = argc > 6 ? std::size_t(std::atol(argv[6])) : 1000;
    std::printf("ready\n");
    std::fflush(stdout);

    Direction dirs[2] = { { a, b, {}, 0 }, { b, a, {}, 0 } };
    std::vector<char> buf(65536);
    int64_t lastPacket = nowNs();
    for (;;) {
        int64_t now = nowNs();
        int64_t next = lastPacket + int64_t(30) * 1000000000;
        for (const Direction& d : dirs)
            if (!d.queue.empty())
                next = std::min(next, d.queue.front().due);
        if (next <= now && dirs[0].queue.empty() && dirs[1].queue.empty())
            return 0;
        const int64_t wait = std::max<int64_t>(0, next - now);
        const timespec timeout { time_t(wait / 1000000000), long(wait % 1000000000) };
        pollfd fds[2] = { { a, POLLIN, 0 }, { b, POLLIN, 0 } };
        if (::ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) {
            std::perror("ppoll");
            return 1;
        }
        now = nowNs();
        for (Direction& d : dirs) {
            for (ssize_t n; (n = ::read(d.from, buf.data(), buf.size())) > 0;) {
                lastPacket = now;
                if (d.queue.size() >= limit)
                    continue;
                d.linkFree = std::max(d.linkFree, now) + int64_t(double(n) * nsPerByte);
                d.queue.push_back({ d.linkFree + delay, std::vector<char>(buf.begin(), buf.begin() + n) });
            }
            while (!d.queue.empty() && d.queue.front().due <= now) {
                const std::vector<char>& p = d.queue.front().bytes;
                if (::write(d.to, p.data(), p.size()) < 0 && errno != EAGAIN)
                    std::perror("write");
                d.queue.pop_front();
            }
        }
    }
}
