/*
 * Cuts the secret at the first newline, or takes all bytes where there is none.
 */
#include "JwtSecret.h"

namespace common {

std::optional<std::string> jwtSecretOf(std::string_view bytes)
{
    const std::string_view line = bytes.substr(0, bytes.find('\n'));
    if (line.size() < minJwtSecretBytes)
        return std::nullopt;
    return std::string(line);
}

} // namespace common
