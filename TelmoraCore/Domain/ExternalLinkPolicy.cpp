/*
 * Decides whether a link may be opened, by its scheme first and then by a rule for that scheme: a
 * length limit for mailto, a fixed set of hosts for https.
 */
#include "TelmoraCore/Domain/ExternalLinkPolicy.h"

#include "TelmoraCore/Domain/TelmoraConfiguration.h"
#include "TelmoraCore/Domain/TextMetrics.h"

#include <QSet>
#include <QString>

namespace ExternalLinkPolicy {

namespace {

const QSet<QString>& allowedSchemes() {
    static const QSet<QString> schemes{QStringLiteral("https"), QStringLiteral("mailto")};
    return schemes;
}

// The host of our web site and its www form.
const QSet<QString>& allowedHosts() {
    // Built once, on the first call. Hosts are matched whole, so a subdomain other than www is
    // refused.
    static const QSet<QString> hosts = [] {
        const QString host = TelmoraConfiguration::builtInServerOrigin().host(QUrl::FullyEncoded).toLower();
        return QSet<QString>{host, QStringLiteral("www.") + host};
    }();
    return hosts;
}

} // namespace

bool allows(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || !allowedSchemes().contains(scheme))
        return false;
    // Answered before the host test, because a mailto address has no host and would be refused
    // there.
    if (scheme == QStringLiteral("mailto"))
        return TextMetrics::characterCount(url.toString(QUrl::FullyEncoded)) <= maximumMailtoLength;
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return false;
    return allowedHosts().contains(host.toLower());
}

} // namespace ExternalLinkPolicy
