#pragma once
// Secrets, names and stamps made of the system's random bytes; hex as both programs write it, and
// the one SHA-256 digest both use.
#include <string>
#include <string_view>

namespace common {

// n random bytes; throws std::runtime_error when there is no secure random source (never a
// predictable secret).
std::string randomBytes(size_t n);
// n random bytes as 2n lower-case hex digits.
std::string randomHex(size_t n);
// The bytes as lower-case hex digits.
std::string hex(std::string_view bytes);
// The bytes in base64url (RFC 4648's URL alphabet), without padding.
std::string base64url(std::string_view bytes);
// SHA-256 of the bytes: its 32 bytes, and as 64 lower-case hex digits.
std::string sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

} // namespace common
