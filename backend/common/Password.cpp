/*
 * Tests a new password fault by fault and words the first one found.
 */
#include "Password.h"

namespace common {

namespace {
size_t characters(std::string_view s)
{
    size_t n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so å, two bytes, is one character.
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}
} // namespace

std::string passwordFault(std::string_view password)
{
    if (!comparablePassword(password))
        return "holds a NUL byte, where the database would end it";
    if (!password.empty() && password.back() == '\r')
        return "ends in a carriage return (\\r), as a line of a file written on Windows does";
    if (characters(password) < minPasswordCharacters)
        return "needs at least " + std::to_string(minPasswordCharacters) + " characters";
    // The limit is in bytes, not characters: å typed 37 times is 74 bytes and refused.
    if (password.size() > maxPasswordBytes)
        return "is " + std::to_string(password.size()) + " bytes long, and bcrypt reads only its first "
            + std::to_string(maxPasswordBytes) + " bytes (an ASCII letter is one byte, å and ö are two)";
    return {};
}

} // namespace common
