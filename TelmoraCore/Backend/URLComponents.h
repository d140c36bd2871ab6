#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One name=value pair of a URL query, kept in the order the caller lists them.
struct URLQueryItem {
    QString name;
    QString value;

    bool operator==(const URLQueryItem&) const = default;
};

// URL building shared by the backend clients.
namespace URLComponents {

// Each "/"-separated segment percent-encoded on its own (a blank becomes %20).
QString percentEncodedPath(const QString& path);

// name=value pairs joined by "&", in order. Besides what a query may not hold, "&", "=", "#",
// "%" and "+" are encoded, so a server never reads "+" as a blank.
QString percentEncodedQuery(const QList<URLQueryItem>& items);

// `base` with its path replaced by `path` and its query by `items` (no "?" at all when there are
// none); scheme, host and port stay. None when no URL can be formed.
std::optional<QUrl> replacingPath(const QUrl& base, const QString& path, const QList<URLQueryItem>& items = {});

// A URL that can be split into scheme and host (what the clients build on).
bool hasSchemeAndHost(const QUrl& url);

// The URL's host is this machine: 127.0.0.1, ::1 or localhost, as the backend's certificate
// names it (one rule with the backend's, backend/common/Reach.h).
bool isOnThisMachine(const QUrl& url);

// The URL as a connection takes it: localhost as the backend's own address (127.0.0.1), where
// it serves, never the other address the name has.
QUrl connectionURL(const QUrl& url);

// The URL's port, its scheme's where it names none (-1 for a scheme without one).
int portOf(const QUrl& url);

// Both URLs are of one origin: scheme and host (in any case) and port, a port not named being
// the scheme's.
bool isSameOrigin(const QUrl& url, const QUrl& other);

// Plain http carries passwords and tokens in the clear: allowed only to this machine.
bool isPlainHTTPOffLoopback(const QUrl& url);

// The backend URL of `path` and `items` on `base` (the configured backend). Throws
// TelmoraError::rejectedPayload: "invalid supabase url" when `base` has no scheme and host, the
// insecure-URL refusal for plain http off this machine, `unformedReason` when no URL forms.
QUrl backendURL(const QUrl& base, const QString& path, const QList<URLQueryItem>& items,
                const QString& unformedReason);

}  // namespace URLComponents
