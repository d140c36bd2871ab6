// A program of a local user crowding a port: keeps COUNT connections to 127.0.0.1:PORT open,
// sending nothing on them, and opens one anew as soon as the other end closes one, as a user
// who means to keep a server busy does. Says "held N" once it first holds them all, then runs
// until it is ended.
//   telmora-test-crowd PORT COUNT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: telmora-test-crowd PORT COUNT\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const size_t count = size_t(std::atoi(argv[2]));
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<pollfd> fds(count, pollfd{-1, POLLIN, 0});
    bool said = false;
    for (;;) {
        size_t open = 0;
        for (pollfd& p : fds) {
            if (p.fd < 0)
                p.fd = connectTo(port);
            open += p.fd >= 0;
        }
        if (!said && open == count) {
            std::printf("held %zu\n", open);
            std::fflush(stdout);
            said = true;
        }
        if (::poll(fds.data(), fds.size(), 100) < 0)
            continue;
        char sink[4096];
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
                ::close(p.fd);
                p.fd = -1;
            }
        }
    }
}
