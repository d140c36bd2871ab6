#pragma once
// A password as both programs take it: the one rule a new one is held to, wherever one is set
// (create-user, set-password), and what a sign-in compares. How it is hashed (bcrypt, and its
// cost) is the database's: auth.password_hash.
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

inline constexpr size_t minPasswordCharacters = 6;
// bcrypt reads no further: two passwords alike in their first 72 bytes would both sign in.
inline constexpr size_t maxPasswordBytes = 72;

// Why the password cannot be kept as it was typed, as a clause after "the password"
// ("holds a NUL byte, ..."); empty when it can. A NUL byte would end it where the database
// reads it, a carriage return at its end is a line break of another system's rather than a
// character typed, and past maxPasswordBytes bcrypt would not tell it from another.
std::string passwordFault(std::string_view password);

// Whether a password given to sign in can be compared at all: one with a NUL byte in it would be
// cut short there, and match the password of its first bytes alone.
inline bool comparablePassword(std::string_view password) { return password.find('\0') == std::string_view::npos; }

} // namespace common
