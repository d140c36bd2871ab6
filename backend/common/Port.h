#pragma once
// What a port is, in one place for both programs: --port, backend.conf's port, gateway.port,
// an application URL's port, postmaster.pid's and the kernel's tables are all read by it, and
// every refusal of a port setting gives its words.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// A TCP port a program listens on. 0 is none: bound, it is whichever free port the kernel picks,
// a new one each time.
inline constexpr bool isPort(unsigned long n) { return n >= 1 && n <= 65535; }
// The number written in decimal digits alone (no sign or blank), at most five of them: zeros
// before it count as digits, so 08080 is 8080 and 0023020 is none. Whether it is a port is
// isPort's.
std::optional<unsigned long> portNumber(std::string_view digits);
// A port so written.
std::optional<int> parsePort(std::string_view digits);
// A folder's port setting, as --port and backend.conf hold it: a port, or "auto" (0 here), a
// free port at every start.
std::optional<int> parsePortSetting(std::string_view setting);
inline constexpr std::string_view autoPort = "auto";
// The setting in the one form backend.conf keeps and the gateway is given: auto, or the port's
// digits without zeros before them.
std::string portSettingText(int port);
// What a port is, and what a port setting is, as the words of every refusal of one ("a port
// from 1 to 65535 ...").
std::string portWords();
std::string portSettingWords();

// The port a URL of the scheme talks to where it names none: 443 for https, 80 for http (in
// any case), -1 for another scheme, which has no port here.
inline int defaultPort(std::string_view scheme)
{
    auto is = [scheme](std::string_view name) {
        return scheme.size() == name.size()
            && std::equal(scheme.begin(), scheme.end(), name.begin(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
    };
    return is("https") ? 443 : is("http") ? 80 : -1;
}

// Below the first port the kernel leaves to every user (net.ipv4.ip_unprivileged_port_start),
// only root may listen. Empty where this user may listen on the port (0: a free one); else why
// not, as a sentence of its own without its end: "only root may listen on a port below 1024;
// ports from 1024 to 65535 are yours to take".
std::string rootsPort(int port, bool root, int firstUsers);
// That first port, as this machine's kernel has it (1024 where it cannot be read).
int firstUsersPort();

} // namespace common
