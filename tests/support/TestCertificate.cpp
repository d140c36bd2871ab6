#include "support/TestCertificate.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

bool writePem(const QString& path, mode_t mode, const auto& write) {
    const QByteArray name = QFile::encodeName(path);
    const mode_t old = ::umask(0077);
    FILE* file = std::fopen(name.constData(), "w");
    ::umask(old);
    if (!file) return false;
    const bool written = write(file) == 1;
    return std::fclose(file) == 0 && written && ::chmod(name.constData(), mode) == 0;
}

} // namespace

bool TestCertificate::make(const QString& folder) {
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) return false;
    X509* c = certificate.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 365);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(c, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                                     std::pair{NID_basic_constraints, "critical,CA:FALSE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (!extension) return false;
        X509_add_ext(c, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(c, key.get(), EVP_sha256()) <= 0) return false;
    return writePem(folder + "/key.pem", 0600,
                    [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); }) &&
           writePem(folder + "/certificate.pem", 0644, [&](FILE* f) { return PEM_write_X509(f, c); });
}

QString TestCertificate::certificatePath() {
    if (!qEnvironmentVariableIsEmpty("TELMORA_BACKEND_CERTIFICATE"))
        return qEnvironmentVariable("TELMORA_BACKEND_CERTIFICATE");
    // Lives as long as the test process.
    static QTemporaryDir folder;
    const QString tls = folder.path() + "/tls";
    if (!folder.isValid() || !make(tls)) return {};
    qputenv("TELMORA_BACKEND_CERTIFICATE", QFile::encodeName(tls + "/certificate.pem"));
    return tls + "/certificate.pem";
}

QString TestCertificate::keyPath() {
    const QString certificate = certificatePath();
    return certificate.isEmpty() ? QString() : QFileInfo(certificate).absolutePath() + "/key.pem";
}
