#pragma once

#include "TelmoraCore/Backend/AccessTokenProviding.h"
#include "TelmoraCore/Backend/HTTPClient.h"
#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <type_traits>

// One condition of a PostgREST query. Nothing is quoted or escaped here: callers write
// PostgREST syntax themselves.
struct PostgRESTFilter {
    QString column;
    QString operation;
    QString value;

    PostgRESTFilter(QString column, QString value, QString operation)
        : column(std::move(column)), operation(std::move(operation)), value(std::move(value)) {}

    static PostgRESTFilter eq(QString column, QString value) { return {std::move(column), std::move(value), "eq"}; }
    static PostgRESTFilter gte(QString column, QString value) { return {std::move(column), std::move(value), "gte"}; }
    static PostgRESTFilter lte(QString column, QString value) { return {std::move(column), std::move(value), "lte"}; }
    static PostgRESTFilter notNull(QString column) { return {std::move(column), "is.null", "not"}; }
    // Sent as written: logical groups and whatever no single operator expresses.
    static PostgRESTFilter raw(QString column, QString value) { return {std::move(column), std::move(value), {}}; }

    // column = operation "." value, or column = value when the operation is empty.
    URLQueryItem queryItem() const {
        return {column, operation.isEmpty() ? value : operation + QLatin1Char('.') + value};
    }

    bool operator==(const PostgRESTFilter&) const = default;
};

// The rows of a read and the total the server reported in "content-range", if any.
template <class T>
struct PostgRESTResult {
    QList<T> rows;
    std::optional<qint64> totalCount;

    bool operator==(const PostgRESTResult&) const = default;
};

// For calls whose answer is not read: any JSON document, or an empty body from an RPC.
struct EmptyResponse {
    static EmptyResponse fromJson(const QJsonValue&) { return {}; }
    bool operator==(const EmptyResponse&) const = default;
};

// How a reply's JSON becomes T: row types bring `static T fromJson(const QJsonValue&)`
// (throwing on a bad row); lists, texts and JSON values are read here.
template <class T>
struct ReplyDecoding {
    static T decode(const QJsonValue& json) { return T::fromJson(json); }
};
template <class T>
struct ReplyDecoding<QList<T>> {
    static QList<T> decode(const QJsonValue& json) {
        if (!json.isArray()) throw TelmoraError::decoding();
        const QJsonArray array = json.toArray();
        QList<T> rows;
        rows.reserve(array.size());
        for (const QJsonValue& element : array) rows.append(ReplyDecoding<T>::decode(element));
        return rows;
    }
};
template <>
struct ReplyDecoding<QString> {
    static QString decode(const QJsonValue& json) {
        if (!json.isString()) throw TelmoraError::decoding();
        return json.toString();
    }
};
template <>
struct ReplyDecoding<JSONValue> {
    static JSONValue decode(const QJsonValue& json) { return JSONValue::fromJsonValue(json); }
};

// The client of the backend's PostgREST tables and database functions. A small immutable
// value: copies share the HTTP client and the token provider. No cache, no retries.
class SupabaseRESTClient {
public:
    SupabaseRESTClient(TelmoraConfiguration configuration, std::shared_ptr<AccessTokenProviding> tokens,
                       std::shared_ptr<HTTPClient> http);

    const TelmoraConfiguration& configuration() const { return m_configuration; }
    const std::shared_ptr<AccessTokenProviding>& tokens() const { return m_tokens; }
    const std::shared_ptr<HTTPClient>& http() const { return m_http; }

    // "apikey", "Authorization" (Bearer and a fresh token) and "Accept".
    QCoro::Task<QMap<QString, QString>> headers() const;
    // The same three, for the other clients of the backend (storage).
    static QCoro::Task<QMap<QString, QString>> commonHeaders(QString publishableKey,
                                                             std::shared_ptr<AccessTokenProviding> tokens);
    // Sends `request` with the three common headers under its own (which win). A 401 means the
    // backend's clock has the token run out before ours does: the provider renews it once and
    // the request goes again, so the owner never sees that. Any other answer is returned as is.
    static QCoro::Task<HTTPResponse> sendAuthorized(std::shared_ptr<HTTPClient> http, QString publishableKey,
                                                    std::shared_ptr<AccessTokenProviding> tokens,
                                                    HTTPRequest request);

    // The configured URL with its path replaced by `path` and the given query. Refuses a
    // backend URL that would send credentials in the clear (plain http off this machine).
    QUrl url(const QString& path, const QList<URLQueryItem>& queryItems = {}) const;

    // 200-299 pass; 403 accessDenied; 401 sessionExpired; else server(status, message, hint).
    // The error names `backend` as where the request went.
    static void validate(int status, const QByteArray& body, const QUrl& backend = QUrl());
    // 409: the row collides with a stored one (a unique key, or a foreign key). A create that
    // chose its row's id sees this when an earlier attempt of the same save was stored.
    static bool isConflict(const TelmoraError& error) {
        return error.kind() == TelmoraError::Kind::server && error.status() == 409;
    }
    // The server's error text under "message", "msg", "error_description" or "error".
    static std::optional<QString> errorMessage(const QByteArray& body);
    // The hint of a database error body, if any.
    static std::optional<QString> errorHint(const QByteArray& body);
    // The total after the last "/" of "content-range".
    static std::optional<qint64> totalCount(const HTTPResponse& response);
    // Any failure is TelmoraError::decoding.
    template <class T>
    static T decode(const QByteArray& body) {
        try {
            if constexpr (std::is_same_v<T, JSONValue>) {
                return JSONValue::decode(body);
            } else {
                return ReplyDecoding<T>::decode(parseTopLevel(body));
            }
        } catch (...) {
            throw TelmoraError::decoding();
        }
    }

    // GET /rest/v1/<table>?select=..&<filters>&order=..&limit=..&offset=..
    template <class T>
    QCoro::Task<PostgRESTResult<T>> select(QString table, QString columns, QList<PostgRESTFilter> filters = {},
                                           std::optional<QString> order = std::nullopt,
                                           std::optional<qint64> limit = std::nullopt,
                                           std::optional<qint64> offset = std::nullopt, bool count = false) const {
        return selectRows<T>(*this, std::move(table), std::move(columns), std::move(filters), std::move(order), limit,
                             offset, count);
    }

    // POST /rest/v1/rpc/<function> with the parameters as one JSON object.
    template <class T>
    QCoro::Task<T> rpc(QString function, JSONValue::Object params) const {
        return callFunction<T>(*this, std::move(function), std::move(params));
    }

    // POST /rest/v1/<table>; the first row of the representation.
    template <class T>
    QCoro::Task<T> insert(QString table, JSONValue::Object values) const {
        return insertRow<T>(*this, std::move(table), std::move(values));
    }

    // PATCH /rest/v1/<table>?<filters>; refused without a filter. The updated rows.
    template <class T>
    QCoro::Task<QList<T>> update(QString table, JSONValue::Object values, QList<PostgRESTFilter> filters) const {
        return updateRows<T>(*this, std::move(table), std::move(values), std::move(filters));
    }

    // DELETE /rest/v1/<table>?<filters>; refused without a filter. The deleted rows.
    template <class T>
    QCoro::Task<QList<T>> delete_(QString table, QList<PostgRESTFilter> filters) const {
        return deleteRows<T>(*this, std::move(table), std::move(filters));
    }

private:
    static QJsonValue parseTopLevel(const QByteArray& body);

    // Headers (asks for the token), the encoded body, the URL, the send and the status check.
    QCoro::Task<HTTPResponse> send(QString method, QString path, QList<URLQueryItem> queryItems,
                                   std::optional<JSONValue::Object> body, QMap<QString, QString> extraHeaders) const;
    static QList<URLQueryItem> filterItems(const QList<PostgRESTFilter>& filters);

    // The operations run on a copy of the client, so a caller may drop its own while awaiting.
    template <class T>
    static QCoro::Task<PostgRESTResult<T>> selectRows(SupabaseRESTClient self, QString table, QString columns,
                                                      QList<PostgRESTFilter> filters, std::optional<QString> order,
                                                      std::optional<qint64> limit, std::optional<qint64> offset,
                                                      bool count) {
        QList<URLQueryItem> items{{QStringLiteral("select"), columns}};
        items.append(filterItems(filters));
        if (order) items.append({QStringLiteral("order"), *order});
        if (limit) items.append({QStringLiteral("limit"), QString::number(*limit)});
        if (offset) items.append({QStringLiteral("offset"), QString::number(*offset)});
        QMap<QString, QString> extra;
        if (count) extra.insert(QStringLiteral("Prefer"), QStringLiteral("count=exact"));
        const HTTPResponse response = co_await self.send(QStringLiteral("GET"), QStringLiteral("/rest/v1/") + table,
                                                         std::move(items), std::nullopt, std::move(extra));
        PostgRESTResult<T> result{decode<QList<T>>(response.body), totalCount(response)};
        co_return result;
    }

    template <class T>
    static QCoro::Task<T> callFunction(SupabaseRESTClient self, QString function, JSONValue::Object params) {
        // (Locals rather than braced temporaries inside co_await: GCC 12 miscompiles those.)
        QMap<QString, QString> extra{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        const HTTPResponse response = co_await self.send(QStringLiteral("POST"), QStringLiteral("/rest/v1/rpc/") + function,
                                                         QList<URLQueryItem>(), std::move(params), std::move(extra));
        if constexpr (std::is_same_v<T, EmptyResponse>) {
            if (response.body.isEmpty()) co_return EmptyResponse{};
        }
        co_return decode<T>(response.body);
    }

    template <class T>
    static QCoro::Task<T> insertRow(SupabaseRESTClient self, QString table, JSONValue::Object values) {
        QMap<QString, QString> extra{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                                     {QStringLiteral("Prefer"), QStringLiteral("return=representation")}};
        const HTTPResponse response = co_await self.send(QStringLiteral("POST"), QStringLiteral("/rest/v1/") + table,
                                                         QList<URLQueryItem>(), std::move(values), std::move(extra));
        QList<T> rows = decode<QList<T>>(response.body);
        if (rows.isEmpty()) throw TelmoraError::decoding();
        co_return rows.takeFirst();
    }

    template <class T>
    static QCoro::Task<QList<T>> updateRows(SupabaseRESTClient self, QString table, JSONValue::Object values,
                                            QList<PostgRESTFilter> filters) {
        // An unfiltered update would change every row the user may see.
        if (filters.isEmpty()) throw TelmoraError::rejectedPayload(QStringLiteral("update requires a filter"));
        QMap<QString, QString> extra{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                                     {QStringLiteral("Prefer"), QStringLiteral("return=representation")}};
        const HTTPResponse response = co_await self.send(QStringLiteral("PATCH"), QStringLiteral("/rest/v1/") + table,
                                                         filterItems(filters), std::move(values), std::move(extra));
        co_return decode<QList<T>>(response.body);
    }

    template <class T>
    static QCoro::Task<QList<T>> deleteRows(SupabaseRESTClient self, QString table, QList<PostgRESTFilter> filters) {
        if (filters.isEmpty()) throw TelmoraError::rejectedPayload(QStringLiteral("delete requires a filter"));
        QMap<QString, QString> extra{{QStringLiteral("Prefer"), QStringLiteral("return=representation")}};
        const HTTPResponse response = co_await self.send(QStringLiteral("DELETE"), QStringLiteral("/rest/v1/") + table,
                                                         filterItems(filters), std::nullopt, std::move(extra));
        co_return decode<QList<T>>(response.body);
    }

    TelmoraConfiguration m_configuration;
    std::shared_ptr<AccessTokenProviding> m_tokens;
    std::shared_ptr<HTTPClient> m_http;
};
