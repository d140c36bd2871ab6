/*
 * Takes scripted replies in the order they were queued, and notes each call before answering or
 * throwing, so a test can also count the calls that failed.
 */
#include "RecordingHTTPClient.h"

QCoro::Task<HTTPResponse> RecordingHTTPClient::send(HTTPRequest request) {
    m_requests.append(std::move(request));
    // An empty queue is no error, so a test scripts only the replies it cares about.
    if (m_replies.isEmpty()) co_return HTTPResponse{200, {}, QByteArrayLiteral("[]")};
    auto reply = m_replies.takeFirst();
    if (auto* error = std::get_if<TelmoraError>(&reply)) throw *error;
    co_return std::get<HTTPResponse>(std::move(reply));
}

QCoro::Task<QString> StaticTokenProvider::accessToken() {
    ++m_calls;
    if (m_error) throw *m_error;
    // A copy: QCoro's return_value(U&&) moves from a non-const lvalue such as a member.
    const QString token = m_token;
    co_return token;
}

QCoro::Task<std::optional<QString>> StaticTokenProvider::renewedAccessToken(QString rejected) {
    renewedFrom.append(rejected);
    // Copied for the same reason as the token above.
    const std::optional<QString> token = renewal;
    co_return token;
}
