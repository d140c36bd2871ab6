#include "Port.h"

#include "Text.h"

namespace common {

std::optional<int> parsePort(std::string_view digits)
{
    unsigned long n = 0;
    if (digits.size() > 5 || !readNumber(digits, 10, n) || !isPort(n))
        return std::nullopt;
    return int(n);
}

std::optional<int> parsePortSetting(std::string_view setting)
{
    if (setting == autoPort)
        return 0;
    return parsePort(setting);
}

} // namespace common
