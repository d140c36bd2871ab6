#pragma once
// The folder's jwt-secret, which the gateway signs sessions with: what of the file is the secret,
// and when it is too short to be one. The gateway reads it by this rule, and a start checks it
// before the gateway is started, so that both say the same of one file.
#include <optional>
#include <string>
#include <string_view>

namespace common {

inline constexpr size_t minJwtSecretBytes = 32;

// The secret in the file's bytes: its first line, when it is at least minJwtSecretBytes long.
std::optional<std::string> jwtSecretOf(std::string_view bytes);

} // namespace common
