#include "GatewayClient.h"

#include "LifecycleSupport.h"

#include "backend/common/FolderFiles.h"
#include "backend/common/Tls.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace GatewayClient {

QString certificateOf(const QString& data)
{
    return data + u'/' + QLatin1String(common::file::tls) + u'/' + QLatin1String(common::tlsFile::certificate);
}

std::unique_ptr<httplib::Client> to(const QString& url, const QString& certificate)
{
    const QUrl u(url);
    const QString origin = u.scheme() + "://" + u.host() + u':' + QString::number(u.port(u.scheme() == "https" ? 443 : 80));
    auto client = std::make_unique<httplib::Client>(origin.toStdString());
    if (u.scheme() == "https") {
        client->set_ca_cert_path(QFile::encodeName(certificate).toStdString());
        client->enable_server_certificate_verification(true);
    }
    return client;
}

QString certificateOnPort(int port)
{
    const QSet<QString> inodes = Lifecycle::tcpListeners(port);
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString fds = "/proc/" + entry + "/fd";
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = Lifecycle::linkTarget(fds + u'/' + fd);
            if (target.startsWith("socket:[") && inodes.contains(target.mid(8).chopped(1)))
                return certificateOf(Lifecycle::linkTarget("/proc/" + entry + "/cwd"));
        }
    }
    return {};
}

std::unique_ptr<httplib::Client> onPort(int port)
{
    const QString certificate = certificateOnPort(port);
    const QString scheme = certificate.isEmpty() || QFile::exists(certificate) ? "https" : "http";
    return to(scheme + "://127.0.0.1:" + QString::number(port), certificate);
}

std::unique_ptr<httplib::Client> onUrl(const QString& url) { return onPort(QUrl(url).port(443)); }

} // namespace GatewayClient
