#pragma once

#include "TelmoraCore/Backend/AccessTokenProviding.h"
#include "TelmoraCore/Backend/HTTPClient.h"
#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include <memory>

// Calls the web application's server functions at the configured web origin:
// "/_serverFn/<64 hex digits>" with the JSON argument in the query item "payload". Checks
// that the URL stays on the origin and restricts the headers it sends.
class ServerFunctionClient {
public:
    struct Response {
        int status = 0;
        QByteArray body;
        bool operator==(const Response&) const = default;
    };

    ServerFunctionClient(TelmoraConfiguration configuration, std::shared_ptr<AccessTokenProviding> tokens,
                         std::shared_ptr<HTTPClient> http);

    // method: exactly "GET" or "POST" (POST also carries the payload as the body).
    QCoro::Task<Response> call(QString identifier, QString method, JSONValue payload) const;
    // The absolute request URL of a path text ("/_serverFn/<id>?payload=..."), on the origin.
    QUrl validatePath(const QString& pathText) const;

private:
    static QCoro::Task<Response> perform(ServerFunctionClient self, QString identifier, QString method,
                                         JSONValue payload);

    TelmoraConfiguration m_configuration;
    std::shared_ptr<AccessTokenProviding> m_tokens;
    std::shared_ptr<HTTPClient> m_http;
};
