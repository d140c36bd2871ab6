// A program of another local user on a port: listens at the address given (port 0: a free one),
// says "port N" once it listens, then writes "connection" for each connection and every byte it
// is sent on it, as "data <hex>" lines, and answers each 200 with "[]". Standard output is flushed after each line, so the test
// sees what reached it as it happens. Runs until it is ended. A third argument is the name the
// kernel keeps for it (what a program may call itself).
#include <arpa/inet.h>
#include <sys/prctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT [NAME]\n", argv[0]);
        return 2;
    }
    if (argc == 4)
        ::prctl(PR_SET_NAME, argv[3], 0, 0, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    const int port = std::atoi(argv[2]);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, argv[1], &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, argv[1], &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof *v6;
    } else {
        std::fprintf(stderr, "not an address: %s\n", argv[1]);
        return 2;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
        std::perror("listen");
        return 1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("port %d\n", ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port));
    std::fflush(stdout);
    for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::printf("connection\n");
        std::fflush(stdout);
        // What comes within a moment of the last bytes: the request with its body.
        const timeval pause{0, 300000};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &pause, sizeof pause);
        char buffer[4096];
        for (ssize_t n; (n = ::read(c, buffer, sizeof buffer)) > 0;) {
            std::printf("data ");
            for (ssize_t i = 0; i < n; ++i)
                std::printf("%02x", static_cast<unsigned char>(buffer[i]));
            std::printf("\n");
            std::fflush(stdout);
        }
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
        (void)!::write(c, answer, sizeof answer - 1);
        ::close(c);
    }
}
