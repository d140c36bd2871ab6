/*
 * Builds HTTP clients for a gateway on this machine and finds the certificate they should trust.
 * From a port, the inodes of the listening sockets lead through /proc to a process that holds one;
 * its working folder is taken as the data folder, and the certificate path below that decides both
 * scheme and trust. The certificate is read when the client is made, so a client does not follow a
 * later change of the file.
 */
#include "GatewayClient.h"

#include "LifecycleSupport.h"

#include "backend/common/FolderFiles.h"
#include "backend/common/Tls.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace GatewayClient {

QString certificateOf(const QString& data)
{
    return data + u'/' + QLatin1String(common::file::tls) + u'/' + QLatin1String(common::tlsFile::certificate);
}

std::unique_ptr<httplib::Client> to(const QString& url, const QString& certificate)
{
    QFile file(certificate);
    // A file that cannot be opened gives an empty certificate: over HTTPS the client then trusts
    // nothing and its requests fail.
    return trusting(url, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}

std::unique_ptr<httplib::Client> trusting(const QString& url, const QByteArray& certificate)
{
    const QUrl u(url);
    const QString origin = u.scheme() + "://" + u.host() + u':' + QString::number(u.port(u.scheme() == "https" ? 443 : 80));
    auto client = std::make_unique<httplib::Client>(origin.toStdString());
    if (u.scheme() == "https") {
        // The store goes to the client's TLS context, which frees it.
        X509_STORE* store = X509_STORE_new();
        BIO* bio = BIO_new_mem_buf(certificate.constData(), int(certificate.size()));
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            // The store takes a reference of its own, so this one is released right after.
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        // The loop ends on an error at the end of the input, which would otherwise stay in the
        // thread's queue.
        ERR_clear_error();
        BIO_free(bio);
        client->set_ca_cert_store(store);
        // Without a file or folder named, the library adds the system's certificates to the
        // store: a folder that cannot exist (below a device) adds none.
        client->set_ca_cert_path(std::string(), "/dev/null/none");
        client->enable_server_certificate_verification(true);
    }
    return client;
}

QString certificateOnPort(int port)
{
    // Of the processes listening there (a test may listen beside it), the one whose folder holds one.
    const QSet<QString> inodes = Lifecycle::tcpListeners(port);
    QString first;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString fds = "/proc/" + entry + "/fd";
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = Lifecycle::linkTarget(fds + u'/' + fd);
            if (!target.startsWith("socket:[") || !inodes.contains(target.mid(8).chopped(1)))
                continue;
            const QString certificate = certificateOf(Lifecycle::linkTarget("/proc/" + entry + "/cwd"));
            if (QFile::exists(certificate))
                return certificate;
            if (first.isEmpty())
                first = certificate;
            // A process has one working folder, so its other sockets would lead to the same path.
            break;
        }
    }
    return first;
}

std::unique_ptr<httplib::Client> onPort(int port)
{
    const QString certificate = certificateOnPort(port);
    // A path without a file means plain HTTP; no path at all stays with HTTPS and an empty store.
    const QString scheme = certificate.isEmpty() || QFile::exists(certificate) ? "https" : "http";
    return to(scheme + "://127.0.0.1:" + QString::number(port), certificate);
}

std::unique_ptr<httplib::Client> onUrl(const QString& url) { return onPort(QUrl(url).port(443)); }

} // namespace GatewayClient
