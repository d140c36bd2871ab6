/*
 * Turns the text of a link into a sign-in callback, an emailed link or an in-app route, or into
 * nothing when any check fails. All three public methods split the text with LinkComponents::split
 * and compare scheme and host with the lowercased values held by the parser. The callback and
 * emailed-link methods go through queryLink and twoItems and then apply their own length and value
 * rules, while route refuses a query and looks up the path alone. A refusal is an empty optional
 * without a reason, and no state is kept between calls.
 */
#include "TelmoraCore/Auth/AuthDeepLinkParser.h"

#include "TelmoraCore/Auth/PKCE.h"
#include "TelmoraCore/Domain/TextMetrics.h"

#include <QStringDecoder>

namespace {

// Counted in user-perceived characters, never more than the code units: short texts cost nothing.
bool exceedsMaximumLength(const QString& text)
{
    return text.size() > AuthDeepLinkParser::maximumURLLength
           && TextMetrics::characterCount(text) > AuthDeepLinkParser::maximumURLLength;
}

bool isHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isSubDelimiter(char16_t c)
{
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// Checks the characters of one component against RFC 3986: unreserved, sub-delimiters,
// well-formed percent-escapes and the extra characters the component allows.
bool isWellFormed(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == '%') {
            // The length test must come first, as it keeps the two look-aheads inside the text:
            // "%4" has size 2 and is refused at i = 0, while "%41" has size 3 and passes.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1].unicode()) || !isHexDigit(text[i + 2].unicode()))
                return false;
            i += 2;
        } else if (!PKCE::isUnreserved(c) && !isSubDelimiter(c) && !extra.contains(QChar(c))) {
            return false;
        }
    }
    return true;
}

// Percent-decodes a well-formed component; none when the bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    // Callers check the text with isWellFormed first, so it is plain ASCII here and toLatin1 loses
    // nothing.
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toLatin1());
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call: "%C3%B6" gives one character, "%C3" alone gives none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so hasError tells something only
    // after this line.
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The components of a URL text by the generic syntax of RFC 3986. A component is present when
// its delimiter is, even if it is empty.
struct LinkComponents {
    std::optional<QString> scheme;
    // User and password keep their escapes. An "@" with nothing before it still gives an empty
    // user, which counts as present.
    std::optional<QString> user;
    std::optional<QString> password;
    std::optional<QString> host; // decoded
    std::optional<QString> port;
    QString path;                // decoded
    std::optional<QString> query;    // as written
    std::optional<QString> fragment; // as written

    static std::optional<LinkComponents> split(const QString& text);
};

bool isValidScheme(QStringView scheme)
{
    if (scheme.isEmpty())
        return false;
    for (qsizetype i = 0; i < scheme.size(); ++i) {
        const char16_t c = scheme[i].unicode();
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

// Takes scheme and authority off the front of rest, then fragment and query off its end, and what
// remains is the path. None means malformed text; a part that is merely absent leaves its field
// empty.
std::optional<LinkComponents> LinkComponents::split(const QString& text)
{
    LinkComponents parts;
    QStringView rest(text);

    const qsizetype schemeEnd = rest.indexOf(QLatin1Char(':'));
    // A colon ends a scheme only when it comes before the first "/", "?" or "#". In "/a:b" the
    // slash is at 0 and the colon at 2, so the colon belongs to the path and no scheme is set.
    qsizetype firstDelimiter = rest.size();
    for (const char16_t d : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(QChar(d));
        if (at >= 0 && at < firstDelimiter)
            firstDelimiter = at;
    }
    if (schemeEnd >= 0 && schemeEnd < firstDelimiter) {
        const QStringView scheme = rest.first(schemeEnd);
        if (!isValidScheme(scheme))
            return std::nullopt;
        parts.scheme = scheme.toString();
        rest = rest.sliced(schemeEnd + 1);
    }

    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.sliced(2);
        // The delimiter that ends the authority stays in rest, so the path keeps its leading
        // slash: "h/verify?x" splits into "h" and "/verify?x".
        qsizetype end = rest.size();
        for (const char16_t d : {u'/', u'?', u'#'}) {
            const qsizetype at = rest.indexOf(QChar(d));
            if (at >= 0 && at < end)
                end = at;
        }
        QStringView authority = rest.first(end);
        rest = rest.sliced(end);

        // The first "@" ends the user part. A second one stays in the authority and fails the host
        // or port checks below.
        const qsizetype at = authority.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            const QStringView userInfo = authority.first(at);
            if (!isWellFormed(userInfo, u":"))
                return std::nullopt;
            const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
            parts.user = (colon >= 0 ? userInfo.first(colon) : userInfo).toString();
            if (colon >= 0)
                parts.password = userInfo.sliced(colon + 1).toString();
            authority = authority.sliced(at + 1);
        }

        QStringView hostText = authority;
        // A bracketed host has colons of its own, so it is cut at the bracket before a port is
        // looked for: in "[::1]:80" close is 4, the checked inside is "::1" and ":80" is left
        // over.
        if (authority.startsWith(QLatin1Char('['))) {
            const qsizetype close = authority.indexOf(QLatin1Char(']'));
            if (close < 0 || !isWellFormed(authority.sliced(1, close - 1), u":"))
                return std::nullopt;
            hostText = authority.first(close + 1);
            authority = authority.sliced(close + 1);
            if (!authority.isEmpty() && !authority.startsWith(QLatin1Char(':')))
                return std::nullopt;
        } else {
            const qsizetype colon = authority.indexOf(QLatin1Char(':'));
            hostText = colon >= 0 ? authority.first(colon) : authority;
            authority = authority.sliced(hostText.size());
            if (!isWellFormed(hostText, u""))
                return std::nullopt;
        }
        // What is left is either empty or starts with the port's colon. A colon without digits
        // gives an empty port that still counts as present.
        if (authority.startsWith(QLatin1Char(':'))) {
            const QStringView port = authority.sliced(1);
            for (QChar c : port) {
                if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                    return std::nullopt;
            }
            parts.port = port.toString();
        }
        // Decoding comes after the delimiters are found, so an escaped ":" or "/" in the host
        // cannot move where it ends.
        const auto host = percentDecoded(hostText);
        if (!host)
            return std::nullopt;
        parts.host = *host;
    }

    // The fragment goes first because it may contain "?": "/a#b?c" has the fragment "b?c" and no
    // query.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        const QStringView fragment = rest.sliced(hash + 1);
        if (!isWellFormed(fragment, u":@/?"))
            return std::nullopt;
        parts.fragment = fragment.toString();
        rest = rest.first(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        const QStringView query = rest.sliced(question + 1);
        if (!isWellFormed(query, u":@/?"))
            return std::nullopt;
        parts.query = query.toString();
        rest = rest.first(question);
    }
    if (!isWellFormed(rest, u":@/"))
        return std::nullopt;
    const auto path = percentDecoded(rest);
    if (!path)
        return std::nullopt;
    parts.path = *path;
    return parts;
}

// True for empty text, so a caller that needs a value must test for emptiness itself.
bool isAllUnreserved(QStringView text)
{
    for (QChar c : text) {
        if (!PKCE::isUnreserved(c.unicode()))
            return false;
    }
    return true;
}

} // namespace

// Lowercased once here because the parsed scheme and host are lowercased before they are compared
// with these; a capital letter kept here would make every link fail.
AuthDeepLinkParser::AuthDeepLinkParser(const QString& scheme, const QString& host)
    : scheme(scheme.toLower()), host(host.toLower())
{
}

namespace {

// A link of the application's own with a query: no fragment, the scheme and host given, no user,
// password or port, and one of the paths; none otherwise. The accepted prefix is one literal
// text: no upper case in scheme or host, no escapes in the path.
std::optional<LinkComponents> queryLink(const QString& url, const QString& scheme, const QString& host,
                                        const QStringList& paths)
{
    if (exceedsMaximumLength(url))
        return std::nullopt;
    if (url.contains(QLatin1Char('#')))
        return std::nullopt;
    auto parts = LinkComponents::split(url);
    if (!parts)
        return std::nullopt;
    if (!parts->scheme || parts->scheme->toLower() != scheme)
        return std::nullopt;
    if (!parts->host || parts->host->toLower() != host)
        return std::nullopt;
    if (parts->user || parts->password || parts->port)
        return std::nullopt;
    if (!paths.contains(parts->path))
        return std::nullopt;
    // Compares the text as written, since the checks above saw lowercased or decoded parts:
    // "/%76erify" decodes to "/verify" and passes the path list, but fails here.
    const qsizetype question = url.indexOf(QLatin1Char('?'));
    const QStringView prefix = question >= 0 ? QStringView(url).first(question) : QStringView(url);
    if (prefix != QString(scheme + QLatin1String("://") + host + parts->path))
        return std::nullopt;
    if (!parts->query || parts->query->isEmpty())
        return std::nullopt;
    return parts;
}

// The values of a query of exactly two items, these two names once each in either order, each
// value non-empty and of unreserved characters only.
std::optional<std::pair<QString, QString>> twoItems(const QString& query, QLatin1String first, QLatin1String second)
{
    // Empty pieces are kept so that a stray "&" counts: "code=a&state=b&" gives three pieces and
    // is refused.
    const QStringList pieces = query.split(QLatin1Char('&'), Qt::KeepEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;

    std::optional<QString> one;
    std::optional<QString> other;
    for (const QString& piece : pieces) {
        // Only the first "=" divides name from value; another one lands in the value and is
        // refused there as not unreserved.
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0)
            return std::nullopt;
        const QStringView name = QStringView(piece).first(equals);
        const QStringView value = QStringView(piece).sliced(equals + 1);
        std::optional<QString>* slot = nullptr;
        if (name == first)
            slot = &one;
        else if (name == second)
            slot = &other;
        else
            return std::nullopt;
        // Refuses a repeated name, such as "code=a&code=b", instead of letting the later value
        // win.
        if (slot->has_value())
            return std::nullopt;
        // "%" is not unreserved either, so a value with escapes is refused and the accepted ones
        // need no decoding.
        if (value.isEmpty() || !isAllUnreserved(value))
            return std::nullopt;
        *slot = value.toString();
    }
    if (!one || !other)
        return std::nullopt;
    return std::pair{*one, *other};
}

} // namespace

std::optional<AuthCallback> AuthDeepLinkParser::callback(const QString& url) const
{
    // Each path listed here must be a raw value of AuthCallbackRoute, because the lookup below is
    // dereferenced without a test.
    const auto parts = queryLink(url, scheme, host, {QStringLiteral("/dashboard"), QStringLiteral("/reset-password")});
    if (!parts)
        return std::nullopt;
    const AuthCallbackRoute linkRoute = *fromRaw<AuthCallbackRoute>(parts->path);
    const auto items = twoItems(*parts->query, QLatin1String("code"), QLatin1String("state"));
    if (!items)
        return std::nullopt;
    const auto& [code, state] = *items;

    // Both values are ASCII by now, so code units are characters.
    if (code.size() < 20 || code.size() > 4096)
        return std::nullopt;
    if (state.size() != 64)
        return std::nullopt;
    // Upper-case hex digits are refused, so a state has a single accepted spelling.
    for (QChar c : state) {
        if (!isLowercaseHexDigit(c.unicode()))
            return std::nullopt;
    }
    return AuthCallback{linkRoute, code, state};
}

std::optional<EmailedLink> AuthDeepLinkParser::emailedLink(const QString& url) const
{
    const auto parts = queryLink(url, scheme, host, {QStringLiteral("/verify")});
    if (!parts)
        return std::nullopt;
    const auto items = twoItems(*parts->query, QLatin1String("token"), QLatin1String("type"));
    if (!items)
        return std::nullopt;
    const auto& [token, type] = *items;
    // As the backend takes them.
    if (token.size() < 20 || token.size() > 256)
        return std::nullopt;
    // The comparison is case-sensitive, so "Recovery" is refused.
    if (type != QLatin1String("magiclink") && type != QLatin1String("recovery"))
        return std::nullopt;
    return EmailedLink{token, type};
}

// Unlike queryLink, this accepts scheme and host in any letter case and makes no comparison with a
// literal prefix.
std::optional<NativeRoute> AuthDeepLinkParser::route(const QString& url) const
{
    if (exceedsMaximumLength(url))
        return std::nullopt;
    if (url.contains(QLatin1String("..")))
        return std::nullopt;
    // Lowercasing catches "%2E" as well as "%2e". Even one escaped dot is refused, wherever it
    // stands in the link.
    if (url.toLower().contains(QLatin1String("%2e")))
        return std::nullopt;
    if (url.contains(QLatin1Char('\\')))
        return std::nullopt;
    const auto parts = LinkComponents::split(url);
    if (!parts)
        return std::nullopt;
    if (!parts->scheme || parts->scheme->toLower() != scheme)
        return std::nullopt;
    if (!parts->host || parts->host->toLower() != host)
        return std::nullopt;
    // Presence is what counts, so a bare "?" or "#" at the end is refused too.
    if (parts->user || parts->password || parts->port || parts->query || parts->fragment)
        return std::nullopt;
    const QString& path = parts->path;
    // Looks at the decoded path, where escapes can show what the written text hid: "/a%2F%2Fb"
    // becomes "/a//b". The written text cannot be searched for "//" as a whole, because the one
    // after the scheme would match. An empty path fails the leading-slash test.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("..")) || path.contains(QLatin1String("//")))
        return std::nullopt;
    return fromRaw<NativeRoute>(path);
}
