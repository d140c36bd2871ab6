/*
 * Builds the request URLs of the backend clients and answers questions about a URL's host, port
 * and origin. backendURL is the strict entry: it refuses an unsuitable base first, then has
 * replacingPath put the encoded path and query on it. Loopback decisions all go through
 * isOnThisMachine, so the plain-http refusal and the rewritten connection host follow one rule.
 */
#include "TelmoraCore/Backend/URLComponents.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include "common/Port.h"
#include "common/Reach.h"

#include <QStringList>

namespace URLComponents {

namespace {
// Left readable: PostgREST syntax such as "in.(a,b)" or "*" reaches the server as written.
const QByteArray pathKeeps = QByteArrayLiteral("!$'()*,;:@&=");
// "&" and "=" are missing here because they divide the pairs: a value "a&b=c" goes out as
// "a%26b%3Dc" and stays one value.
const QByteArray queryKeeps = QByteArrayLiteral("!$'()*,;:@/?");
}  // namespace

QString percentEncodedPath(const QString& path) {
    // Empty segments survive the split, so leading and double slashes come back in the join. Pass
    // unencoded text: "a%20b" would become "a%2520b".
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
    // The text is already encoded; strict mode rejects a malformed one instead of repairing it,
    // and the validity check below then returns none.
    url.setPath(percentEncodedPath(path), QUrl::StrictMode);
    if (items.isEmpty()) {
        // A null string removes the query; an empty but non-null one would leave a bare "?".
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

bool isOnThisMachine(const QUrl& url) { return common::isThisMachine(url.host().toStdString()); }

QUrl connectionURL(const QUrl& url) {
    if (!isOnThisMachine(url)) return url;
    QUrl connection = url;
    connection.setHost(QString::fromStdString(common::connectionHost(url.host().toStdString())));
    return connection;
}

int portOf(const QUrl& url) { return url.port(common::defaultPort(url.scheme().toStdString())); }

bool isSameOrigin(const QUrl& url, const QUrl& other) {
    return url.scheme().compare(other.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(other.host(), Qt::CaseInsensitive) == 0 && portOf(url) == portOf(other);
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
