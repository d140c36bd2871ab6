#pragma once
// The real transport, with something another window (or the network) does just before the
// first request whose path ends with a given suffix (and of the given method, if one is given)
// goes out.
#include "TelmoraCore/Backend/HTTPClient.h"

#include <functional>
#include <memory>
#include <utility>

class RacingHTTPClient final : public HTTPClient {
public:
    RacingHTTPClient(std::shared_ptr<HTTPClient> inner, QString pathSuffix, std::function<void()> meanwhile,
                     QString method = {})
        : m_inner(std::move(inner)), m_pathSuffix(std::move(pathSuffix)), m_meanwhile(std::move(meanwhile)),
          m_method(std::move(method)) {}
    QCoro::Task<HTTPResponse> send(HTTPRequest request) override {
        if (m_meanwhile && request.url.path().endsWith(m_pathSuffix) &&
            (m_method.isEmpty() || request.method == m_method))
            std::exchange(m_meanwhile, nullptr)();
        const std::shared_ptr<HTTPClient> inner = m_inner;
        HTTPResponse response = co_await inner->send(std::move(request));
        co_return response;
    }

private:
    std::shared_ptr<HTTPClient> m_inner;
    QString m_pathSuffix;
    std::function<void()> m_meanwhile;
    QString m_method;
};
