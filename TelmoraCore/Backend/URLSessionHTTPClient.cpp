#include "TelmoraCore/Backend/URLSessionHTTPClient.h"

#include "TelmoraCore/Backend/BackendCertificate.h"
#include "TelmoraCore/Backend/PortListeners.h"
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unistd.h>

namespace {

// Marks a reply that this client aborted itself (on destruction), as opposed to a time-out.
constexpr const char* cancelledByClient = "telmoraCancelledByClient";
// Marks a reply that ran out of time for the bytes it had moved.
constexpr const char* pastDeadline = "telmoraPastDeadline";

// What the network thread may hold of a reply that the client has not read yet.
constexpr qint64 readBufferBytes = 1024 * 1024;

// A jar that never stores a cookie and never hands one out.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Qt flags 4xx/5xx replies as errors; those still carry a complete HTTP response.
bool isHTTPStatusError(QNetworkReply::NetworkError error, int status) {
    using E = QNetworkReply;
    if (error == E::NoError) return true;
    if (error >= E::ContentAccessDenied && error <= E::UnknownContentError) return error != E::ContentReSendError;
    if (error >= E::InternalServerError && error <= E::UnknownServerError) return true;
    if (error == E::ProtocolInvalidOperationError) return true;
    return error == E::ProxyAuthenticationRequiredError && status == 407;
}

// CR, LF or NUL in a header would let a value start a header or a request of its own.
bool isSafeHeaderText(const QString& text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) return false;
    }
    return true;
}

// The body of every request, an empty one too. Before Qt's network layer sends a request again
// by itself (its connection closed before the answer), it rewinds the body through this thread
// while its own waits: the port's listener is looked at then, and if it is another user's, Qt
// ends the request (ContentReSendError) instead of connecting to it.
class CheckedBody final : public QIODevice {
public:
    CheckedBody(QByteArray bytes, QUrl url) : m_bytes(std::move(bytes)), m_url(std::move(url)) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    bool reset() override {
        m_holder = PortListeners::foreignListener(m_url);
        return !m_holder && QIODevice::reset();
    }
    // Another user's program found on the port before a send again.
    const std::optional<PortListeners::Holder>& holder() const { return m_holder; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min(maxSize, m_bytes.size() - pos());
        if (n <= 0) return 0;
        std::memcpy(data, m_bytes.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    const QUrl m_url;
    std::optional<PortListeners::Holder> m_holder;
};

// A backend on this machine proves it is the owner's by the certificate it made: the connection
// trusts that one alone, and Qt writes no request on it before the handshake has verified it
// (each connection, Qt's own sends again and the requests it queues included). Plain http to
// this machine is never used. Elsewhere the system's certificates judge, as Qt does by default.
void pinIfOnThisMachine(QNetworkRequest& request, const QUrl& url) {
    if (!URLComponents::isOnThisMachine(url)) return;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        throw TelmoraError::backendUnproven(PortListeners::portOf(url)).at(url);
    const std::optional<QSslCertificate> pin = BackendCertificate::pinned();
    if (!pin) throw TelmoraError::noBackendCertificate().at(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({*pin});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(tls);
}

// No answer in time. A backend on this machine that proved itself on this connection (the
// pinned handshake), or whose port this user's or root's program holds, runs but is busy; one
// whose port another user's program took meanwhile is said as held. Who holds the port is
// looked at only now, after the time-out.
TelmoraError unanswered(const QUrl& url, bool handshaken) {
    const TelmoraError silent = TelmoraError::network().at(url);
    if (!URLComponents::isOnThisMachine(url))
        return silent;
    if (handshaken)
        return silent.busy();
    const std::optional<PortListeners::Holder> holder = PortListeners::holder(url);
    if (holder && holder->uid != ::geteuid() && holder->uid != 0)
        return TelmoraError::portHeld(holder->port, holder->user, holder->program);
    return holder ? silent.busy() : silent;
}

struct Download {
    QByteArray body;
    bool tooLarge = false;
    qint64 sent = 0;     // request body bytes handed to the connection
    qint64 received = 0; // reply body bytes read
    bool handshaken = false; // the connection's TLS handshake was done, its certificate the pinned one
};

}  // namespace

URLSessionHTTPClient::URLSessionHTTPClient(qint64 maximumResponseBytes, double timeout)
    : m_maximumResponseBytes(maximumResponseBytes), m_session(std::make_unique<QNetworkAccessManager>()) {
    m_session->setCookieJar(new NoCookieJar(m_session.get()));
    m_session->setCache(nullptr);
    m_session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const double ms = std::isfinite(timeout) && timeout > 0 ? std::ceil(timeout * 1000.0) : 0.0;
    m_timeoutMilliseconds = ms >= 1.0 && ms < 2147483647.0 ? static_cast<int>(ms) : 60000;
    m_session->setTransferTimeout(m_timeoutMilliseconds);
}

URLSessionHTTPClient::~URLSessionHTTPClient() {
    *m_closed = true;
    const auto replies = m_session->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        if (reply->isFinished()) continue;
        reply->setProperty(cancelledByClient, true);
        reply->abort();
    }
}

QCoro::Task<HTTPResponse> URLSessionHTTPClient::send(HTTPRequest request) {
    const qint64 limit = m_maximumResponseBytes;
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || request.url.isRelative() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        throw TelmoraError::network().at(request.url);
    }
    const QByteArray verb = request.method.toLatin1();
    if (verb.isEmpty() || !isSafeHeaderText(request.method) || verb.contains(' ')) {
        throw TelmoraError::rejectedPayload(QStringLiteral("invalid request method"));
    }

    // Localhost goes to the backend's address alone, not to another user's listener on ::1.
    QNetworkRequest platformRequest(URLComponents::connectionURL(request.url));
    platformRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    platformRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    platformRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    platformRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    platformRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        if (it.key().isEmpty() || !isSafeHeaderText(it.key()) || !isSafeHeaderText(it.value())) {
            throw TelmoraError::rejectedPayload(QStringLiteral("invalid request header"));
        }
        platformRequest.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }

    // A refused connection means nothing reached the server (a gateway being switched or
    // restarted): the request is sent again, whatever its method, for a few seconds.
    const std::shared_ptr<const bool> closed = m_closed;
    QElapsedTimer refusedFor;
    refusedFor.start();
    for (int attempt = 0;; ++attempt) {
        // A port on this machine is anyone's while its backend is down. What keeps the owner's
        // secrets from another user's program is the pinned handshake; this look, before each
        // attempt and each send again of Qt's own, only spares that program the connection and
        // lets the owner read who holds the port (a look can miss a port that changes hands).
        // It asks the kernel for the one listener a connection would reach: the socket tables
        // cost the kernel a walk of all its buckets, and are read only after a failure.
        if (const auto holder = PortListeners::foreignListener(request.url)) {
            throw TelmoraError::portHeld(holder->port, holder->user, holder->program);
        }
        pinIfOnThisMachine(platformRequest, request.url);
        // Its length is stated, 0 too: servers may refuse a POST without one.
        auto* body = new CheckedBody(request.body.value_or(QByteArray()), request.url);
        QNetworkReply* reply = m_session->sendCustomRequest(platformRequest, verb, body);
        body->setParent(reply);
        auto cleanup = qScopeGuard([reply] { reply->deleteLater(); });
        // Unbounded, the network thread reads on while the application is busy, past any limit.
        // Qt starts a request with a body in a later turn of the event loop and hands its
        // network thread only a size set after that: so it is set again then.
        reply->setReadBufferSize(readBufferBytes);
        QMetaObject::invokeMethod(reply, [reply] { reply->setReadBufferSize(readBufferBytes); }, Qt::QueuedConnection);

        // Qt's transfer time-out counts only silence: a reply that keeps trickling in would run on
        // for ever. So the call has the time-out, plus a second for every minimumBytesPerSecond it
        // has moved either way: a transfer at a useful rate finishes however long it takes (the
        // size limits bound that), a trickle ends soon after the time-out.
        auto download = std::make_shared<Download>();
        const qint64 timeoutMilliseconds = m_timeoutMilliseconds;
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [reply, download, timeoutMilliseconds, &elapsed, &deadline] {
            const qint64 moved = download->sent + download->received;
            const qint64 allowed = timeoutMilliseconds + moved * 1000 / minimumBytesPerSecond;
            const qint64 left = allowed - elapsed.elapsed();
            if (left > 0) {
                deadline.start(static_cast<int>(std::min<qint64>(left, timeoutMilliseconds)));
                return;
            }
            reply->setProperty(pastDeadline, true);
            reply->abort();
        });
        deadline.start(m_timeoutMilliseconds);
        // On this machine the pin is checked before this is emitted: the program is the owner's backend.
        QObject::connect(reply, &QNetworkReply::encrypted, reply, [download] { download->handshaken = true; });
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                         [download](qint64 bytesSent, qint64) { download->sent = std::max(download->sent, bytesSent); });

        // Read as the bytes arrive and stop as soon as the body passes the limit.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, download, limit] {
            if (download->tooLarge) return;
            const QByteArray bytes = reply->readAll();
            download->received += bytes.size();
            download->body += bytes;
            if (download->body.size() > limit) {
                download->tooLarge = true;
                download->body = QByteArray();
                reply->abort();
            }
        });

        co_await reply;
        if (const auto& holder = body->holder()) {
            throw TelmoraError::portHeld(holder->port, holder->user, holder->program);
        }
        // A handshake the program on the port could not finish: nothing went to it. Who holds
        // the port now only chooses the words.
        if (reply->error() == QNetworkReply::SslHandshakeFailedError && URLComponents::isOnThisMachine(request.url)) {
            if (const auto holder = PortListeners::foreignHolder(request.url))
                throw TelmoraError::portHeld(holder->port, holder->user, holder->program);
            throw TelmoraError::backendUnproven(PortListeners::portOf(request.url)).at(request.url);
        }

        if (reply->error() == QNetworkReply::ConnectionRefusedError && !reply->property(cancelledByClient).toBool()) {
            const qint64 pause = std::min<qint64>(qint64(250) << std::min(attempt, 2), 1000);
            if (refusedFor.elapsed() + pause <= qint64(refusedRetryWindow * 1000.0)) {
                // The reply goes now: the client may go away during the pause, and its replies with it.
                deadline.stop();
                cleanup.dismiss();
                reply->deleteLater();
                co_await QCoro::sleepFor(std::chrono::milliseconds(pause));
                if (*closed) throw TelmoraError::cancelled();
                continue;
            }
        }

        if (!download->tooLarge && reply->isOpen()) {
            download->body += reply->readAll();
            if (download->body.size() > limit) download->tooLarge = true;
        }
        if (download->tooLarge) {
            throw TelmoraError::rejectedPayload(QStringLiteral("response exceeds the size limit"));
        }
        if (reply->property(cancelledByClient).toBool()) throw TelmoraError::cancelled();
        // Past the deadline, or Qt's transfer time-out (a silence as long).
        if (reply->property(pastDeadline).toBool() || reply->error() == QNetworkReply::OperationCanceledError ||
            reply->error() == QNetworkReply::TimeoutError) {
            const bool handshaken = download->handshaken || !reply->sslConfiguration().peerCertificate().isNull();
            throw unanswered(request.url, handshaken);
        }

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid()) throw TelmoraError::network().at(request.url);
        const int status = statusAttribute.toInt();
        if (!isHTTPStatusError(reply->error(), status)) throw TelmoraError::network().at(request.url);

        HTTPResponse response;
        response.status = status;
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            response.headers.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(value));
        }
        response.body = std::move(download->body);
        co_return response;
    }
}
