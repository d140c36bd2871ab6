#pragma once
// The folder's TLS identity, with which the gateway proves to a client that it is this folder's
// backend: tls/ (closed to others) holding a certificate made for this machine's loopback names
// and its private key. Made where the folder has none, by the lifecycle before it starts a
// gateway (and by a gateway that an earlier lifecycle started); read by one rule for both, so
// that a planted, foreign or half-made pair is refused alike, never used.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace common {

// Frees what the TLS library made: std::unique_ptr<X509, Freer<X509_free>>.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using PrivateKey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
// The first certificate, or key, of a PEM text; null when it holds none.
Certificate certificateOf(const std::string& pem);
PrivateKey privateKeyOf(const std::string& pem);

namespace tlsFile {
inline constexpr const char* certificate = "certificate.pem";
inline constexpr const char* key = "key.pem";
} // namespace tlsFile

struct TlsIdentity {
    std::string certificate; // PEM
    std::string key;         // PEM; never logged, printed or copied out of the folder
};

// Why the identity in a tls/ is not used: the path it is about and why, as a sentence's end
// ("is anna's, not this user's").
struct TlsFault {
    enum class Kind {
        None,
        Planted, // another user's, or others may write it: it may be what another put there
        NotRead, // no folder, a link, or no pair a backend made
        Exposed, // the key may be read by others, so others may know it
        Linked,  // the key has another name, which another user may have made and kept
        Unmade,  // it could not be made (a full or read-only disk)
    };
    Kind kind = Kind::None;
    std::string path;
    std::string why;
    bool none() const { return kind == Kind::None; }
};

// Looks at tls/ (dir: its path) without changing it: a fault, or none where it holds a usable
// pair or no pair yet (there: whether it holds a whole pair).
TlsFault inspectTls(const std::string& dir, bool* there = nullptr);
// Makes tls/ with a new pair where it holds none (or half of one, as a start cut short leaves),
// closes it to others, then reads it by the same rule (identity: the pair read; made: whether
// this call made it).
TlsFault makeTls(const std::string& dir, TlsIdentity* identity = nullptr, bool* made = nullptr);

} // namespace common
