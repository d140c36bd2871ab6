#include "RecordingHTTPClient.h"

QCoro::Task<HTTPResponse> RecordingHTTPClient::send(HTTPRequest request) {
    m_requests.append(std::move(request));
    if (m_replies.isEmpty()) co_return HTTPResponse{200, {}, QByteArrayLiteral("[]")};
    auto reply = m_replies.takeFirst();
    if (auto* error = std::get_if<TelmoraError>(&reply)) throw *error;
    co_return std::get<HTTPResponse>(std::move(reply));
}

QCoro::Task<QString> StaticTokenProvider::accessToken() {
    ++m_calls;
    if (m_error) throw *m_error;
    co_return m_token;
}
