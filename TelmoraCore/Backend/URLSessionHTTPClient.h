#pragma once

#include "TelmoraCore/Backend/HTTPClient.h"

#include <memory>

class QNetworkAccessManager;

// The one HTTPClient over the network: no redirects followed (a 3xx comes back as the
// response), no cookies kept or sent, no cache, a transfer time-out, and a limit on the
// size of the whole reply body. A request whose connection is refused never reached the
// server, so it is sent again for a few seconds before it fails. A backend on this machine is
// reached only over TLS with the certificate its data folder holds (BackendCertificate), pinned:
// nothing is written on a connection before the other end has proved it holds that key. Where
// it could not, the owner reads who holds the port (TelmoraError::portHeld) or that the program
// there is not the backend (backendUnproven). One instance serves any number of concurrent
// requests on the thread that created it.
class URLSessionHTTPClient final : public HTTPClient {
public:
    // The slowest transfer worth waiting for: each of these bytes moved (sent or received)
    // buys the call another second beyond the time-out.
    static constexpr qint64 minimumBytesPerSecond = 16 * 1024;
    // How long, in seconds, a request whose connection is refused is tried again (with pauses
    // of a quarter second growing to one) before it fails with `network`.
    static constexpr double refusedRetryWindow = 5.0;

    // timeout in seconds: a request that stalls this long fails with `network`, and so does
    // one that has not ended after this long plus a second per minimumBytesPerSecond moved.
    URLSessionHTTPClient(qint64 maximumResponseBytes, double timeout);
    // Requests still running end with `cancelled`.
    ~URLSessionHTTPClient() override;

    URLSessionHTTPClient(const URLSessionHTTPClient&) = delete;
    URLSessionHTTPClient& operator=(const URLSessionHTTPClient&) = delete;

    qint64 maximumResponseBytes() const { return m_maximumResponseBytes; }

    QCoro::Task<HTTPResponse> send(HTTPRequest request) override;

private:
    const qint64 m_maximumResponseBytes;
    int m_timeoutMilliseconds = 60000;
    std::unique_ptr<QNetworkAccessManager> m_session;
    // Set when the client goes away: a request pausing before it is sent again ends `cancelled`.
    std::shared_ptr<bool> m_closed = std::make_shared<bool>(false);
};
