#pragma once
// Who holds a port, as one rule for the application, telmora-instance and the gateway: a
// listener counts where a connection to the address the port is used on reaches it (and where
// it keeps a bind at that address out).
#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// An IP address in network byte order, an IPv4 one in its v4-mapped IPv6 form (::ffff:a.b.c.d):
// a socket the kernel lists in tcp6 at a mapped address is the IPv4 one it is.
using IpAddress = std::array<unsigned char, 16>;

// The IPv4 address of these four bytes, in network byte order.
inline IpAddress ipv4Address(const unsigned char* bytes)
{
    IpAddress a{};
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, bytes, 4);
    return a;
}

inline bool isIpv4(const IpAddress& a)
{
    static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a.data(), prefix, sizeof prefix) == 0;
}

// 0.0.0.0 or ::, which a listener binds to take connections to every address of its family.
inline bool isWildcard(const IpAddress& a)
{
    static constexpr unsigned char none[4] = {0, 0, 0, 0};
    return a == IpAddress{} || a == ipv4Address(none);
}

// The address as /proc/net/tcp and tcp6 write it: 8 or 32 hex digits, 32-bit words each in
// this machine's byte order.
inline std::optional<IpAddress> tableAddress(std::string_view hex)
{
    if (hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    unsigned char bytes[16];
    for (size_t w = 0; w < hex.size() / 8; ++w) {
        uint32_t word = 0;
        for (const char c : hex.substr(w * 8, 8)) {
            uint32_t digit = 0;
            if (c >= '0' && c <= '9')
                digit = uint32_t(c - '0');
            else if (c >= 'A' && c <= 'F')
                digit = uint32_t(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                digit = uint32_t(c - 'a' + 10);
            else
                return std::nullopt;
            word = word << 4 | digit;
        }
        std::memcpy(bytes + w * 4, &word, 4);
    }
    if (hex.size() == 8)
        return ipv4Address(bytes);
    IpAddress a;
    std::memcpy(a.data(), bytes, a.size());
    return a;
}

// A host name as names compare: ASCII letters in lower case.
inline std::string hostName(std::string_view host)
{
    std::string name(host);
    for (char& c : name)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return name;
}

// The addresses a host names: an IPv4 or IPv6 address (in brackets or not), or localhost (both
// loopback addresses); none for any other name, which is no address of this machine's to look at.
inline std::vector<IpAddress> addressesOf(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string name = hostName(host);
    if (name == "localhost")
        return {addressesOf("127.0.0.1").front(), addressesOf("::1").front()};
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, name.c_str(), bytes) == 1)
        return {ipv4Address(bytes)};
    if (::inet_pton(AF_INET6, name.c_str(), bytes) != 1)
        return {};
    IpAddress a;
    std::memcpy(a.data(), bytes, a.size());
    return {a};
}

// The address the backend of this machine serves at: its gateway listens there alone.
inline constexpr std::string_view backendAddress = "127.0.0.1";

// A host that names this machine in a backend URL (as a URL holds it, IPv6 without brackets):
// localhost in any case, or the address 127.0.0.1 or ::1 in any spelling of it that a URL
// parser takes for it (127.1, [0:0::1]): the names the backend's certificate is made for.
// Another address of the loopback (127.0.0.2, ::ffff:127.0.0.1) is not one: no certificate
// names it, and a client that pinned the backend's there would pin one no server there shows.
inline bool isThisMachine(std::string_view host)
{
    const std::string name = hostName(host);
    if (name == "localhost")
        return true;
    unsigned char bytes[16];
    // inet_aton reads the forms of an IPv4 address a URL parser reads (127.1, 2130706433), given
    // only what such a form is made of.
    if (!name.empty() && name.find_first_not_of("0123456789abcdefx.") == std::string::npos) {
        in_addr v4{};
        return ::inet_aton(name.c_str(), &v4) == 1 && v4.s_addr == htonl(INADDR_LOOPBACK);
    }
    static constexpr unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ::inet_pton(AF_INET6, name.c_str(), bytes) == 1 && std::memcmp(bytes, loopback6, sizeof bytes) == 0;
}

// The host a connection to the host goes to: localhost to the backend's address, where it
// serves, never to the other address the name has (::1, which another user may hold while the
// backend serves 127.0.0.1); any other host as it is.
inline std::string connectionHost(std::string_view host)
{
    const std::string name = hostName(host);
    return name == "localhost" ? std::string(backendAddress) : std::string(host);
}

// A listener bound to `bound` counts for a port used at these addresses: it is bound to one of
// them or to a wildcard of either family (an IPv6 one takes IPv4 connections too unless it was
// set otherwise, which the tables do not show); a port used at a wildcard counts every listener.
inline bool reaches(const IpAddress& bound, const std::vector<IpAddress>& used)
{
    for (const IpAddress& a : used)
        if (bound == a || isWildcard(bound) || isWildcard(a))
            return true;
    return false;
}

} // namespace common
