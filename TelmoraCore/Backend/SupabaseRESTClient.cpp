/*
 * Sends the backend's PostgREST requests and turns their failures into TelmoraError. The header's
 * templates await send(), which encodes the body, builds the URL and passes the request to
 * sendAuthorized() for the token headers. validate() then checks the status, so a template decodes
 * only the body of a 2xx reply. The header, sending and status steps are static and keep no state,
 * which lets the storage client share them.
 */
#include "TelmoraCore/Backend/SupabaseRESTClient.h"

#include "TelmoraCore/Domain/TextMetrics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

SupabaseRESTClient::SupabaseRESTClient(TelmoraConfiguration configuration, std::shared_ptr<AccessTokenProviding> tokens,
                                       std::shared_ptr<HTTPClient> http)
    : m_configuration(std::move(configuration)), m_tokens(std::move(tokens)), m_http(std::move(http)) {}

QCoro::Task<QMap<QString, QString>> SupabaseRESTClient::headers() const {
    return commonHeaders(m_configuration.publishableKey, m_tokens);
}

namespace {
QMap<QString, QString> headersWithToken(const QString& publishableKey, const QString& token) {
    return {
        {QStringLiteral("apikey"), publishableKey},
        {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
        {QStringLiteral("Accept"), QStringLiteral("application/json")},
    };
}
} // namespace

// Both parameters are taken by value: the coroutine keeps its own copies while it waits for the
// token, even if the client that called it is gone.
QCoro::Task<QMap<QString, QString>> SupabaseRESTClient::commonHeaders(QString publishableKey,
                                                                      std::shared_ptr<AccessTokenProviding> tokens) {
    const QString token = co_await tokens->accessToken();
    co_return headersWithToken(publishableKey, token);
}

QCoro::Task<HTTPResponse> SupabaseRESTClient::sendAuthorized(std::shared_ptr<HTTPClient> http, QString publishableKey,
                                                             std::shared_ptr<AccessTokenProviding> tokens,
                                                             HTTPRequest request) {
    // Saved first because request.headers is about to be replaced by the common set. Inserting
    // these last lets them overwrite a common header, but only under the exact same spelling,
    // since QMap keys are case-sensitive.
    const QMap<QString, QString> own = request.headers;
    const QString token = co_await tokens->accessToken();
    request.headers = headersWithToken(publishableKey, token);
    request.headers.insert(own);
    // A copy goes out, so that request still holds its URL, method and body for a second attempt.
    HTTPRequest first = request;
    HTTPResponse response = co_await http->send(std::move(first));
    if (response.status != 401) co_return response;
    // The backend refused the token before doing anything, so sending again is safe.
    const std::optional<QString> renewed = co_await tokens->renewedAccessToken(token);
    // Without a renewed token the first 401 goes back to the caller, where validate() reports it
    // as sessionExpired.
    if (!renewed) co_return response;
    // Rebuilt from scratch so the refused token is gone; the request's own headers must then be
    // laid over it again.
    request.headers = headersWithToken(publishableKey, *renewed);
    request.headers.insert(own);
    // Nothing loops here: a second 401 is returned like any other answer.
    response = co_await http->send(std::move(request));
    co_return response;
}

QUrl SupabaseRESTClient::url(const QString& path, const QList<URLQueryItem>& queryItems) const {
    return URLComponents::backendURL(m_configuration.supabaseURL, path, queryItems,
                                     QStringLiteral("invalid request url"));
}

// For 403 and 401 the body is ignored. Other failures keep their status, which isConflict() relies
// on: a 409 with {"message":"duplicate key","hint":null} becomes server(409, "duplicate key")
// without a hint.
void SupabaseRESTClient::validate(int status, const QByteArray& body, const QUrl& backend) {
    if (status >= 200 && status <= 299) return;
    if (status == 403) throw TelmoraError::accessDenied().at(backend);
    if (status == 401) throw TelmoraError::sessionExpired().at(backend);
    throw TelmoraError::server(status, errorMessage(body), errorHint(body)).at(backend);
}

std::optional<QString> SupabaseRESTClient::errorMessage(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    // The order is the priority. A value that is no string or exceeds 240 characters is skipped,
    // not cut: with a 300-character "message" and "error":"bad", the result is "bad".
    for (const char* key : {"message", "msg", "error_description", "error"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && TextMetrics::characterCount(value.toString()) <= 240) return value.toString();
    }
    return std::nullopt;
}

std::optional<QString> SupabaseRESTClient::errorHint(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue value = document.object().value(QLatin1String("hint"));
    if (!value.isString() || TextMetrics::characterCount(value.toString()) > 240) return std::nullopt;
    return value.toString();
}

std::optional<qint64> SupabaseRESTClient::totalCount(const HTTPResponse& response) {
    const auto header = response.headers.constFind(QStringLiteral("content-range"));
    if (header == response.headers.cend()) return std::nullopt;
    // Empty parts are dropped, so "/" leaves no piece at all, and "0-24/" leaves "0-24", which the
    // pattern below refuses.
    const QStringList pieces = header->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString& last = pieces.constLast();
    if (!decimal.match(last).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 total = last.toLongLong(&ok);
    // The pattern does not limit the length, so a number beyond the qint64 range is caught here.
    if (!ok) return std::nullopt;
    return total;
}

QJsonValue SupabaseRESTClient::parseTopLevel(const QByteArray& body) {
    // Wrapped in brackets so a bare scalar (a function's text result) parses too.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson('[' + body + ']', &error);
    // The size check refuses an empty body, which parses as [], and a body such as 1,2, which
    // would become two elements.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) throw TelmoraError::decoding();
    return document.array().at(0);
}

// Order and duplicates are kept, so a range can use one column twice: amount=gte.10 and
// amount=lte.20 stay two items.
QList<URLQueryItem> SupabaseRESTClient::filterItems(const QList<PostgRESTFilter>& filters) {
    QList<URLQueryItem> items;
    items.reserve(filters.size());
    for (const PostgRESTFilter& filter : filters) items.append(filter.queryItem());
    return items;
}

// Reads members again after the await, so the client must outlive the task. The templates ensure
// that by calling it on their own copy, self.
QCoro::Task<HTTPResponse> SupabaseRESTClient::send(QString method, QString path, QList<URLQueryItem> queryItems,
                                                   std::optional<JSONValue::Object> body,
                                                   QMap<QString, QString> extraHeaders) const {
    HTTPRequest request;
    request.headers = std::move(extraHeaders);
    if (body) request.body = JSONValue::object(std::move(*body)).encoded();
    request.url = url(path, queryItems);
    request.method = method;
    request.allowsRedirects = false;
    const HTTPResponse response =
        co_await sendAuthorized(m_http, m_configuration.publishableKey, m_tokens, std::move(request));
    validate(response.status, response.body, m_configuration.supabaseURL);
    co_return response;
}
