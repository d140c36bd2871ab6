/*
 * Signs and checks HS256 tokens over one secret, keeps that secret in a file, and holds the digest
 * and random-text helpers beside them. The string loadOrCreateSecret returns is what a Jwt is
 * built with. A token coming in goes through verify, which looks in the cache first and calls
 * decode only for a text it does not hold. The cache is shared between threads under cacheMutex_.
 */
#include "Tokens.h"

#include "common/Changes.h"
#include "common/Files.h"
#include "common/JwtSecret.h"

#include <jwt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace gateway {

std::string sha256Base64url(const std::string& text) { return base64url(common::sha256(text)); }

std::string hmacSha256(const std::string& key, const std::string& message)
{
    // Room for the largest digest; HMAC sets len to the real size, 32 for SHA-256. The result is
    // raw bytes, zeros included, so it is built by length.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

bool constantTimeEquals(const std::string& a, const std::string& b)
{
    // CRYPTO_memcmp reads a.size() bytes of both, so the sizes must be equal first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomToken(size_t n) { return base64url(randomBytes(n)); }

// No expiry is added here: claims without a numeric "exp" give a token that verify refuses.
std::string Jwt::sign(const nlohmann::json& claims) const
{
    jwt_t* raw = nullptr;
    if (jwt_new(&raw) != 0)
        throw std::runtime_error("cannot create a token");
    std::unique_ptr<jwt_t, decltype(&jwt_free)> token(raw, jwt_free);
    if (jwt_add_grants_json(raw, claims.dump().c_str()) != 0
        || jwt_set_alg(raw, JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(secret_.data()),
                       int(secret_.size())) != 0)
        throw std::runtime_error("cannot sign a token");
    char* encoded = jwt_encode_str(raw);
    if (!encoded)
        throw std::runtime_error("cannot sign a token");
    std::string out = encoded;
    free(encoded);
    return out;
}

static bool expired(const nlohmann::json& claims)
{
    auto exp = claims.find("exp");
    // A missing or non-numeric "exp" counts as expired, and so does its very second: at time 1000,
    // 1000 is expired and 1001 is not.
    return exp == claims.end() || !exp->is_number() || exp->get<double>() <= double(std::time(nullptr));
}

std::optional<nlohmann::json> Jwt::verify(const std::string& token) const
{
    if (token.empty() || token.size() > 8192)
        return std::nullopt;
    {
        // Held for the lookup alone, so signatures are checked in parallel. Two threads may decode
        // the same token; emplace then keeps the first entry.
        std::lock_guard lock(cacheMutex_);
        auto it = cache_.find(token);
        if (it != cache_.end()) {
            if (!expired(it->second))
                return it->second;
            cache_.erase(it);
            return std::nullopt;
        }
    }
    auto claims = decode(token);
    if (claims) {
        std::lock_guard lock(cacheMutex_);
        // Emptied whole at 10000 entries, which also drops expired ones nobody asked for again; a
        // dropped token is simply decoded anew.
        if (cache_.size() >= 10000)
            cache_.clear();
        cache_.emplace(token, *claims);
    }
    return claims;
}

std::optional<nlohmann::json> Jwt::decode(const std::string& token) const
{
    // libjwt verifies the signature with the algorithm named in the header; insist on
    // HS256 before and after so that "none" or another algorithm never passes.
    auto dot = token.find('.');
    if (dot == std::string::npos)
        return std::nullopt;
    jwt_t* raw = nullptr;
    if (jwt_decode(&raw, token.c_str(), reinterpret_cast<const unsigned char*>(secret_.data()),
                   int(secret_.size())) != 0 || !raw)
        return std::nullopt;
    std::unique_ptr<jwt_t, decltype(&jwt_free)> decoded(raw, jwt_free);
    if (jwt_get_alg(raw) != JWT_ALG_HS256)
        return std::nullopt;
    char* grants = jwt_get_grants_json(raw, nullptr);
    if (!grants)
        return std::nullopt;
    // With exceptions off, bad text gives a discarded value, which is_object() refuses below, and
    // the free is still reached.
    auto claims = nlohmann::json::parse(grants, nullptr, false);
    free(grants);
    if (!claims.is_object() || expired(claims))
        return std::nullopt;
    return claims;
}

std::string loadOrCreateSecret(const std::string& path)
{
    // Made whole under its name, or not at all where one is there (another gateway's, made
    // meanwhile): no reader ever sees it half written.
    const size_t slash = path.rfind('/');
    // "jwt" gives ".", "/jwt" gives "/", and "run/jwt" gives "run".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = common::openNoLinks(folder, O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        throw std::runtime_error("cannot open the folder of the JWT secret file (" + common::openFailure(errno) + ")");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int made = common::makeNewAt(dir, name, base64url(randomBytes(48)));
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } const closing{dir};
    // EEXIST is the usual case after the first start: the file there is kept and the new random
    // text dropped.
    if (made != 0 && made != EEXIST)
        throw std::runtime_error("cannot write the JWT secret file (" + common::openFailure(made) + ")");
    // A secret another user could have written signs tokens that user can make: checked on what is read.
    const common::OwnFile file = common::readOwnFile(path);
    if (!file.notRead().empty())
        throw std::runtime_error("the JWT secret file " + path + " " + file.notRead() + "; it is not used");
    if (!file.bytes)
        throw std::runtime_error("cannot read the JWT secret file");
    // Closed to others on what is there, never through a link put there meanwhile.
    struct stat st{};
    // 0640 & 077 is 040, so that mode is narrowed to 0600; 0600 itself gives 0 and is left alone.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
        common::changeModeAt(dir, name, 0600);
    const auto secret = common::jwtSecretOf(*file.bytes);
    if (!secret)
        throw std::runtime_error("the JWT secret file is too short");
    return *secret;
}

} // namespace gateway
