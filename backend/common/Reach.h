#pragma once
// Who holds a port, as one rule for the application, telmora-instance and the gateway: a
// listener counts where a connection to the address the port is used on reaches it (and where
// it keeps a bind at that address out).
#include <arpa/inet.h>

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

// The addresses a host names: an IPv4 or IPv6 address (in brackets or not), or localhost (both
// loopback addresses); none for any other name, which is no address of this machine's to look at.
inline std::vector<IpAddress> addressesOf(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string name(host);
    for (char& c : name)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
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
