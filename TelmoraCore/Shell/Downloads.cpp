#include "TelmoraCore/Shell/Downloads.h"

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/TelmoraError.h"


namespace Downloads {

namespace {

void requireBackendOrigin(const QUrl& url, const QUrl& backend) {
    if (!url.isValid() || url.host().isEmpty() || !URLComponents::isSameOrigin(url, backend))
        throw TelmoraError::rejectedPayload(QStringLiteral("download outside the backend"));
}

} // namespace

QCoro::Task<QByteArray> downloadData(QUrl url, QUrl backend) {
    requireBackendOrigin(url, backend);
    // One client for every download of this thread (the one that shows them), so that its
    // connections are kept: a download after another costs no handshake. It is left to the
    // process's end: a network manager destroyed while Qt tears down waits on its own thread,
    // which waits on Qt's plugin lock.
    thread_local URLSessionHTTPClient* const http = new URLSessionHTTPClient(maximumBytes, timeout);
    HTTPRequest request;
    request.url = url;
    request.method = QStringLiteral("GET");
    request.allowsRedirects = false;
    const HTTPResponse response = co_await http->send(request);
    SupabaseRESTClient::validate(response.status, response.body, backend);
    co_return response.body;
}

namespace {

// Parameters by value: the coroutine must not depend on the function object that started it.
QCoro::Task<QByteArray> fetchInvoice(std::shared_ptr<HTTPClient> http, QUrl backend, QUrl url) {
    requireBackendOrigin(url, backend);
    HTTPRequest request;
    request.url = url;
    request.method = QStringLiteral("GET");
    request.allowsRedirects = false;
    const HTTPResponse response = co_await http->send(request);
    // A backend in trouble says what troubles it.
    if (response.status >= 500)
        SupabaseRESTClient::validate(response.status, response.body, backend);
    if (response.status != 200)
        throw TelmoraError::network().at(backend);
    co_return response.body;
}

} // namespace

Downloader invoiceDownloader(std::shared_ptr<HTTPClient> http, QUrl backend) {
    return [http = std::move(http), backend = std::move(backend)](QUrl url) {
        return fetchInvoice(http, backend, std::move(url));
    };
}

} // namespace Downloads
