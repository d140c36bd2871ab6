#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <optional>

// One request as the backend clients build it; the transport sends it as written.
struct HTTPRequest {
    QUrl url;
    QString method = QStringLiteral("GET");
    QMap<QString, QString> headers;  // names sent exactly as written
    std::optional<QByteArray> body;  // absent: no body, and no Content-Type added
    bool allowsRedirects = false;    // informational: the transport never follows a redirect

    bool operator==(const HTTPRequest&) const = default;
};

// One reply. A 4xx or 5xx is a normal response; judging the status is the callers' job.
struct HTTPResponse {
    int status = 0;
    QMap<QString, QString> headers;  // lower-cased names
    QByteArray body;

    bool operator==(const HTTPResponse&) const = default;
};

// The transport seam under every backend client. Every error thrown is a TelmoraError.
class HTTPClient {
public:
    virtual ~HTTPClient() = default;
    virtual QCoro::Task<HTTPResponse> send(HTTPRequest request) = 0;
};
