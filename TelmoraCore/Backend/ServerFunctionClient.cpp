/*
 * Calls a server function over HTTP, with a JSON payload and a bearer token, and hands back status
 * and body. A call passes through perform, which checks the method, encodes the payload into the
 * query and has validatePath build the URL before it asks for a token. Only then are the headers
 * put together, checked and sent. Refusals made here are thrown as rejectedPayload errors.
 */
#include "TelmoraCore/Backend/ServerFunctionClient.h"

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/TextMetrics.h"

#include <QStringList>

namespace {

const QString functionPrefix = QStringLiteral("/_serverFn/");
constexpr qsizetype maximumHeaderCharacters = 16384;
constexpr qsizetype maximumPathCharacters = 1048576;

// A text never has more characters than UTF-16 code units, so short texts need no counting.
bool longerThan(const QString& text, qsizetype maximum) {
    return text.size() > maximum && TextMetrics::characterCount(text) > maximum;
}

// Exactly 64 digits or lower-case a to f; upper case is refused. So no slash, dot or percent sign
// can get into the path through the identifier.
bool isFunctionIdentifier(const QString& identifier) {
    if (identifier.size() != 64) return false;
    return std::all_of(identifier.cbegin(), identifier.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// Names must match in lower case exactly. A line break in a value would end the header early and
// start another.
bool isAllowedHeader(const QString& name, const QString& value) {
    static const QStringList allowed{"authorization", "content-type", "accept", "x-tsr-serverfn"};
    return allowed.contains(name) && !longerThan(value, maximumHeaderCharacters) &&
           !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'));
}

TelmoraError rejected(const char* reason) { return TelmoraError::rejectedPayload(QString::fromLatin1(reason)); }

}  // namespace

ServerFunctionClient::ServerFunctionClient(TelmoraConfiguration configuration,
                                           std::shared_ptr<AccessTokenProviding> tokens,
                                           std::shared_ptr<HTTPClient> http)
    : m_configuration(std::move(configuration)), m_tokens(std::move(tokens)), m_http(std::move(http)) {}

QUrl ServerFunctionClient::validatePath(const QString& pathText) const {
    // The length covers the query too, so it also bounds the percent-encoded payload. A # would
    // turn the rest into a fragment.
    if (longerThan(pathText, maximumPathCharacters) || pathText.contains(QLatin1Char('#')) ||
        pathText.contains(QLatin1Char('\r')) || pathText.contains(QLatin1Char('\n')) ||
        pathText.contains(QLatin1Char('\\'))) {
        throw rejected("invalid server-function path");
    }
    // Empty parts are skipped, so "?/_serverFn/..." still yields a path part here; the comparison
    // with the parsed path below refuses it.
    const QStringList pieces = pathText.split(QLatin1Char('?'), Qt::SkipEmptyParts);
    const QString pathPart = pieces.isEmpty() ? QString() : pieces.constFirst();
    const QString identifier = pathPart.startsWith(functionPrefix) ? pathPart.mid(functionPrefix.size()) : QString();
    if (!isFunctionIdentifier(identifier)) throw rejected("invalid server-function identifier");

    const QUrl& origin = m_configuration.serverOrigin;
    const QUrl url(origin.toString(QUrl::FullyEncoded) + pathText, QUrl::StrictMode);
    if (!url.isValid()) throw rejected("invalid server-function origin");
    // Compared after parsing: an origin ending in a slash would give "//_serverFn/...", which
    // differs from pathPart and is refused.
    const bool onOrigin = URLComponents::isSameOrigin(url, origin) && url.path(QUrl::FullyEncoded) == pathPart;
    if (!onOrigin) throw rejected("invalid server-function origin");
    // The bearer token goes along: never in the clear, except to this machine.
    if (URLComponents::isPlainHTTPOffLoopback(url)) {
        throw rejected("insecure server-function origin: plain http only to a loopback host");
    }
    return url;
}

QCoro::Task<ServerFunctionClient::Response> ServerFunctionClient::call(QString identifier, QString method,
                                                                      JSONValue payload) const {
    // The client is passed as a copy, which the coroutine keeps in its own frame: the caller may
    // destroy this object while the call is still waiting.
    return perform(*this, std::move(identifier), std::move(method), std::move(payload));
}

QCoro::Task<ServerFunctionClient::Response> ServerFunctionClient::perform(ServerFunctionClient self, QString identifier,
                                                                         QString method, JSONValue payload) {
    if (method != QLatin1String("GET") && method != QLatin1String("POST")) {
        throw rejected("unsupported server-function method");
    }
    const QByteArray json = payload.encoded();
    const QString query = URLComponents::percentEncodedQuery({{QStringLiteral("payload"), QString::fromUtf8(json)}});
    if (query.isEmpty()) throw rejected("invalid server-function payload");
    // Comes before the token is requested, so a refused path costs no token.
    const QUrl url = self.validatePath(functionPrefix + identifier + QLatin1Char('?') + query);

    const QString token = co_await self.m_tokens->accessToken();

    HTTPRequest request;
    request.url = url;
    request.method = method;
    request.headers = {{QStringLiteral("authorization"), QStringLiteral("Bearer ") + token},
                       {QStringLiteral("accept"), QStringLiteral("application/json")},
                       {QStringLiteral("x-tsr-serverfn"), QStringLiteral("true")}};
    // A POST carries the payload twice, in the query and as the body; a GET only in the query.
    if (method == QLatin1String("POST")) {
        request.headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json"));
        request.body = json;
    }
    // Catches a token with a line break or one too long: "Bearer " takes 7 of the 16384
    // characters, leaving 16377.
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        if (!isAllowedHeader(it.key(), it.value())) throw rejected("unsupported server-function header");
    }
    // Only this URL's origin was checked; a followed redirect could take the request elsewhere.
    request.allowsRedirects = false;

    const HTTPResponse response = co_await self.m_http->send(std::move(request));
    SupabaseRESTClient::validate(response.status, response.body, self.m_configuration.serverOrigin);
    // Counted in bytes; a body of exactly the maximum passes.
    if (response.body.size() > self.m_configuration.maximumResponseBytes) {
        throw rejected("response exceeds the size limit");
    }
    co_return Response{response.status, response.body};
}
