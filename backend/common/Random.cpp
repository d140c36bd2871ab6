/*
 * Draws random bytes and SHA-256 digests from OpenSSL and spells bytes as hex or base64url text.
 * Raw bytes travel in strings that may hold zero bytes, so their length counts, not a terminator;
 * randomHex and sha256Hex pass such strings through hex.
 */
#include "Random.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace common {

std::string randomBytes(size_t n)
{
    std::string out(n, '\0');
    // RAND_bytes counts in int, so n must fit one; for n 0 it is not asked.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
        throw std::runtime_error("no secure random source");
    return out;
}

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string base64url(std::string_view bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Four digits for three bytes, rounded up: 4 bytes take (16 + 2) / 3 = 6.
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Written as i + 2 because size() - 2 would wrap for input shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left fills two digits, the spare low bits zero: 0xFF becomes _w. Two bytes left
    // fill three.
    if (bytes.size() - i == 1) {
        unsigned v = b(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string randomHex(size_t n) { return hex(randomBytes(n)); }

std::string sha256(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sha256Hex(std::string_view bytes) { return hex(sha256(bytes)); }

} // namespace common
