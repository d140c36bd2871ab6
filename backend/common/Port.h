#pragma once
// What a port is, in one place for both programs: --port, backend.conf's port, gateway.port,
// an application URL's port, postmaster.pid's and the kernel's tables are all read by it.
#include <optional>
#include <string_view>

namespace common {

// A TCP port a program listens on. 0 is none: bound, it is whichever free port the kernel picks,
// a new one each time.
inline constexpr bool isPort(unsigned long n) { return n >= 1 && n <= 65535; }
// A port written in decimal digits alone (no sign or blank, at most five digits).
std::optional<int> parsePort(std::string_view digits);
// A folder's port setting, as --port and backend.conf hold it: a port, or "auto" (0 here), a
// free port at every start.
std::optional<int> parsePortSetting(std::string_view setting);
inline constexpr std::string_view autoPort = "auto";

} // namespace common
