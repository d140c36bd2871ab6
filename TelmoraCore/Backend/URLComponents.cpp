#include "TelmoraCore/Backend/URLComponents.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QHostAddress>
#include <QStringList>

namespace URLComponents {

namespace {
// Left readable: PostgREST syntax such as "in.(a,b)" or "*" reaches the server as written.
const QByteArray pathKeeps = QByteArrayLiteral("!$'()*,;:@&=");
const QByteArray queryKeeps = QByteArrayLiteral("!$'()*,;:@/?");
}  // namespace

QString percentEncodedPath(const QString& path) {
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments) {
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment, pathKeeps));
    }
    return segments.join(QLatin1Char('/'));
}

QString percentEncodedQuery(const QList<URLQueryItem>& items) {
    QStringList pairs;
    pairs.reserve(items.size());
    for (const URLQueryItem& item : items) {
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(item.name, queryKeeps) + '=' +
                                         QUrl::toPercentEncoding(item.value, queryKeeps)));
    }
    return pairs.join(QLatin1Char('&'));
}

std::optional<QUrl> replacingPath(const QUrl& base, const QString& path, const QList<URLQueryItem>& items) {
    QUrl url = base;
    url.setFragment(QString());
    url.setPath(percentEncodedPath(path), QUrl::StrictMode);
    if (items.isEmpty()) {
        url.setQuery(QString());
    } else {
        url.setQuery(percentEncodedQuery(items), QUrl::StrictMode);
    }
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

bool hasSchemeAndHost(const QUrl& url) {
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

bool isOnThisMachine(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isPlainHTTPOffLoopback(const QUrl& url) {
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) return false;
    return !isOnThisMachine(url);
}

QUrl backendURL(const QUrl& base, const QString& path, const QList<URLQueryItem>& items,
                const QString& unformedReason) {
    if (!hasSchemeAndHost(base)) throw TelmoraError::rejectedPayload(QStringLiteral("invalid supabase url"));
    if (isPlainHTTPOffLoopback(base)) {
        throw TelmoraError::rejectedPayload(QStringLiteral("insecure supabase url: plain http only to a loopback host"));
    }
    const auto url = replacingPath(base, path, items);
    if (!url) throw TelmoraError::rejectedPayload(unformedReason);
    return *url;
}

}  // namespace URLComponents
