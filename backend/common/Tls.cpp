#include "Tls.h"

#include "Files.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace {

using Key = PrivateKey;
using Cert = Certificate;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;

// Valid for as long as the books are kept; the pair is the folder's alone, and a new one is made
// by removing tls/.
constexpr long kValidDays = 30L * 365;
// Valid from long before it was made: the pin is the proof, and a clock set back (or a process
// running at another time than its peer) must not make the owner's own backend unprovable.
constexpr const char* kValidFrom = "20000101000000Z";

std::string pemOf(const std::function<int(BIO*)>& write)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, size_t(size)) : std::string();
}

bool addExtension(X509* cert, X509V3_CTX& ctx, int nid, const char* value)
{
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    const bool added = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// A new key (P-256) and a certificate of it, signed by itself, for the names a client of this
// machine reaches the gateway by. Empty when the library cannot make them.
TlsIdentity newIdentity()
{
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert)
        return {};
    X509* x = cert.get();
    std::unique_ptr<BIGNUM, Freer<BN_free>> serial(BN_new());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_NAME* name = X509_get_subject_name(x);
    const bool made = X509_set_version(x, 2) == 1 && serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
        && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x))
        && ASN1_TIME_set_string(X509_getm_notBefore(x), kValidFrom) == 1 && X509_time_adj_ex(X509_getm_notAfter(x), int(kValidDays), 0, nullptr)
        && X509_set_pubkey(x, key.get()) == 1
        && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Telmora local backend"), -1, -1, 0) == 1
        && X509_set_issuer_name(x, name) == 1
        && addExtension(x, ctx, NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(x, ctx, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost")
        && addExtension(x, ctx, NID_ext_key_usage, "serverAuth")
        && addExtension(x, ctx, NID_subject_key_identifier, "hash")
        && X509_sign(x, key.get(), EVP_sha256()) > 0;
    if (!made)
        return {};
    TlsIdentity identity;
    identity.key = pemOf([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    identity.certificate = pemOf([&](BIO* b) { return PEM_write_bio_X509(b, x); });
    return identity;
}

// Whether the PEM texts are a certificate and the private key of it.
bool isPair(const TlsIdentity& identity)
{
    const Cert cert = certificateOf(identity.certificate);
    const Key key = privateKeyOf(identity.key);
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

TlsFault fault(TlsFault::Kind kind, std::string path, std::string why) { return {kind, std::move(path), std::move(why)}; }

// One of the pair's files as the rule reads it: its bytes, or a fault (none and no bytes: not there).
TlsFault readPart(const std::string& path, bool secret, std::optional<std::string>& bytes)
{
    const OwnFile file = readOwnFile(path);
    if (!file.notOwn.empty())
        return fault(TlsFault::Kind::Planted, path, file.notOwn);
    if (!file.notRead().empty())
        return fault(TlsFault::Kind::NotRead, path, file.notRead());
    struct stat st {};
    if (file.bytes && secret && ::lstat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        return fault(TlsFault::Kind::Exposed, path, "may be read by other users (mode " + modeText(st.st_mode) + ")");
    // Another name of the same key may be one another user made while they could read it.
    if (file.bytes && secret && st.st_nlink > 1)
        return fault(TlsFault::Kind::Linked, path, "has " + std::to_string(st.st_nlink) + " links (another name of the "
                     "same file, which another user may have made while they could read it)");
    bytes = file.bytes;
    return {};
}

TlsFault readPair(const std::string& dir, TlsIdentity* identity, bool* there)
{
    if (there)
        *there = false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode))
        return fault(TlsFault::Kind::NotRead, dir, "is a link, and no file of a data folder is opened through one");
    if (!S_ISDIR(st.st_mode))
        return fault(TlsFault::Kind::NotRead, dir, "is no folder");
    if (const std::string why = notOwn(st); !why.empty())
        return fault(TlsFault::Kind::Planted, dir, why);
    std::optional<std::string> key, certificate;
    if (TlsFault f = readPart(dir + "/" + tlsFile::key, true, key); !f.none())
        return f;
    if (TlsFault f = readPart(dir + "/" + tlsFile::certificate, false, certificate); !f.none())
        return f;
    if (!key || !certificate)
        return {}; // none yet, or half of one: the next start makes a new pair
    TlsIdentity read{*certificate, *key};
    if (!isPair(read))
        return fault(TlsFault::Kind::NotRead, dir, "holds no certificate and private key of it (" + std::string(tlsFile::certificate)
                     + " and " + tlsFile::key + ") that a backend made");
    if (there)
        *there = true;
    if (identity)
        *identity = std::move(read);
    return {};
}

} // namespace

Certificate certificateOf(const std::string& pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

PrivateKey privateKeyOf(const std::string& pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    return PrivateKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

TlsFault inspectTls(const std::string& dir, bool* there) { return readPair(dir, nullptr, there); }

TlsFault makeTls(const std::string& dir, TlsIdentity* identity, bool* made)
{
    if (made)
        *made = false;
    bool there = false;
    if (TlsFault f = readPair(dir, identity, &there); !f.none())
        return f;
    if (!there && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fault(TlsFault::Kind::Unmade, dir, "cannot be made (" + openFailure(errno) + ")");
    // Made by this user (or found so, with a pair or not): closed to others, as the key in it.
    const int fd = openNoLinks(dir, O_RDONLY | O_DIRECTORY);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0700);
    if (fd >= 0)
        ::close(fd);
    if (there)
        return {};
    if (TlsFault f = readPair(dir, identity, &there); !f.none() || there)
        return f;
    const TlsIdentity fresh = newIdentity();
    if (fresh.key.empty() || fresh.certificate.empty())
        return fault(TlsFault::Kind::Unmade, dir, "cannot be given a certificate: the TLS library made none");
    // The key first: a certificate there is always of the key beside it once both are written.
    const std::string keyPath = dir + "/" + tlsFile::key, certificatePath = dir + "/" + tlsFile::certificate;
    if (const std::string why = writeAtomically(keyPath, fresh.key, 0600); !why.empty())
        return fault(TlsFault::Kind::Unmade, keyPath, "cannot be written (" + why + ")");
    if (const std::string why = writeAtomically(certificatePath, fresh.certificate, 0644); !why.empty())
        return fault(TlsFault::Kind::Unmade, certificatePath, "cannot be written (" + why + ")");
    if (made)
        *made = true;
    return readPair(dir, identity, &there);
}

} // namespace common
