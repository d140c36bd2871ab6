#pragma once
// A fake transport for request-building tests: records every request it is given and
// answers from a queue of scripted replies (or errors). With nothing queued it answers
// 200 with an empty JSON array.

#include "TelmoraCore/Backend/AccessTokenProviding.h"
#include "TelmoraCore/Backend/HTTPClient.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QList>

#include <variant>

class RecordingHTTPClient final : public HTTPClient {
public:
    QCoro::Task<HTTPResponse> send(HTTPRequest request) override;

    void enqueue(HTTPResponse response) { m_replies.append(std::move(response)); }
    void enqueue(int status, QByteArray body = {}, QMap<QString, QString> headers = {}) {
        m_replies.append(HTTPResponse{status, std::move(headers), std::move(body)});
    }
    void enqueueError(TelmoraError error) { m_replies.append(std::move(error)); }

    const QList<HTTPRequest>& requests() const { return m_requests; }
    const HTTPRequest& lastRequest() const { return m_requests.constLast(); }

private:
    QList<HTTPRequest> m_requests;
    QList<std::variant<HTTPResponse, TelmoraError>> m_replies;
};

// A token provider that counts how often it is asked, and answers a fixed token or error.
class StaticTokenProvider final : public AccessTokenProviding {
public:
    explicit StaticTokenProvider(QString token = QStringLiteral("token-1")) : m_token(std::move(token)) {}
    explicit StaticTokenProvider(TelmoraError error) : m_error(std::move(error)) {}

    QCoro::Task<QString> accessToken() override;
    int calls() const { return m_calls; }

    // What a renewal after a 401 hands out: none (this provider cannot renew) unless set.
    std::optional<QString> renewal;
    // The rejected tokens it was asked to renew, in order.
    QStringList renewedFrom;
    QCoro::Task<std::optional<QString>> renewedAccessToken(QString rejected) override;

private:
    QString m_token;
    std::optional<TelmoraError> m_error;
    int m_calls = 0;
};

#include "TelmoraCore/Domain/TelmoraConfiguration.h"

// A configuration for client tests: the given backend and web origin, a test key, the usual limits.
inline TelmoraConfiguration testConfiguration(QUrl supabaseURL = QUrl(QStringLiteral("https://project.example")),
                                              QUrl serverOrigin = QUrl(QStringLiteral("https://web.example")),
                                              qint64 maximumResponseBytes = 33554432) {
    return TelmoraConfiguration(std::move(supabaseURL), QStringLiteral("sb_publishable_test"), std::move(serverOrigin),
                                QStringLiteral("telmora-native"), QStringLiteral("app"), 3600.0, maximumResponseBytes);
}
