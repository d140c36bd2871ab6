/*
 * Turns port text into numbers and back, and tells which ports a user may listen on. The parsers
 * build on one another: portNumber takes the digits, parsePort keeps 1 to 65535, parsePortSetting
 * adds auto as 0. portSettingText turns that 0 back into auto.
 */
#include "Port.h"

#include "Files.h"
#include "Text.h"

namespace common {

std::optional<unsigned long> portNumber(std::string_view digits)
{
    unsigned long n = 0;
    if (digits.empty() || digits.size() > 5 || !readNumber(digits, 10, n))
        return std::nullopt;
    return n;
}

std::optional<int> parsePort(std::string_view digits)
{
    const std::optional<unsigned long> n = portNumber(digits);
    if (!n || !isPort(*n))
        return std::nullopt;
    return int(*n);
}

std::optional<int> parsePortSetting(std::string_view setting)
{
    // Only the word gives 0: a typed 0 goes on to parsePort, where isPort refuses it.
    if (setting == autoPort)
        return 0;
    return parsePort(setting);
}

std::string portSettingText(int port) { return port == 0 ? std::string(autoPort) : std::to_string(port); }

std::string portWords() { return "a port from 1 to 65535"; }

std::string portSettingWords() { return portWords() + " in at most five digits, or auto for a free one"; }

std::string rootsPort(int port, bool root, int firstUsers)
{
    if (root || port == 0 || port >= firstUsers)
        return {};
    const std::string first = std::to_string(firstUsers);
    return "only root may listen on a port below " + first + "; ports from " + first + " to 65535 are yours to take";
}

int firstUsersPort()
{
    const auto text = readFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    unsigned long n = 0;
    // An unreadable or larger value falls back to 1024; 65536 itself passes, and rootsPort then
    // leaves every port to root.
    if (!text || !readNumber(std::string_view(*text).substr(0, text->find('\n')), 10, n) || n > 65536)
        return 1024;
    return int(n);
}

} // namespace common
