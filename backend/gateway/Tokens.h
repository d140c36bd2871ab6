#pragma once
#include "common/Random.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>

namespace gateway {

using common::randomBytes;
using common::sha256Hex;
using common::base64url;
std::string sha256Base64url(const std::string& text);
std::string hmacSha256(const std::string& key, const std::string& message);
bool constantTimeEquals(const std::string& a, const std::string& b);
// A random token of unreserved characters (base64url of n random bytes).
std::string randomToken(size_t n = 32);

// HS256 tokens over the gateway's secret. Only HS256 is accepted on the way in.
class Jwt {
public:
    explicit Jwt(std::string secret) : secret_(std::move(secret)) {}
    std::string sign(const nlohmann::json& claims) const;
    // The claims of a well-formed, correctly signed, unexpired HS256 token; nothing otherwise.
    std::optional<nlohmann::json> verify(const std::string& token) const;
    const std::string& secret() const { return secret_; }

private:
    std::optional<nlohmann::json> decode(const std::string& token) const;
    std::string secret_;
    // Tokens already verified, by their full text; an entry still has its expiry checked.
    mutable std::mutex cacheMutex_;
    mutable std::unordered_map<std::string, nlohmann::json> cache_;
};

// Reads the secret from path, creating it (mode 0600) on first start.
std::string loadOrCreateSecret(const std::string& path);

} // namespace gateway
