/*
 * Wraps HTTP clients so that the outcome of their requests starts or ends a watch on the backend.
 * A failure that says the backend is away starts a timer, whose ticks send a health request
 * through the first wrapped client. An answer to a request sent since then stops the timer and
 * emits answered(). The count m_began, read before sending and handed back with the answer, tells
 * new answers from old ones.
 */
#include "TelmoraCore/Shell/BackendWatch.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QPointer>

// Passes each request on and tells the watch what it found.
class WatchedHTTPClient final : public HTTPClient {
public:
    WatchedHTTPClient(std::shared_ptr<HTTPClient> inner, BackendWatch* watch) : m_inner(std::move(inner)), m_watch(watch) {}

    QCoro::Task<HTTPResponse> send(HTTPRequest request) override {
        const std::shared_ptr<HTTPClient> inner = m_inner;
        // Turns null if the watch is destroyed during the await: the caller still gets its
        // response, and only the report is dropped.
        const QPointer<BackendWatch> watch = m_watch;
        const quint64 sentIn = watch ? watch->began() : 0;
        try {
            HTTPResponse response = co_await inner->send(std::move(request));
            if (watch)
                watch->heardAnswer(sentIn);
            co_return response;
        } catch (const TelmoraError& error) {
            if (watch && error.saysBackendAway())
                watch->heardAway();
            throw;
        }
    }

private:
    const std::shared_ptr<HTTPClient> m_inner;
    const QPointer<BackendWatch> m_watch;
};

BackendWatch::BackendWatch(const TelmoraConfiguration& configuration, int intervalMilliseconds, QObject* parent)
    : QObject(parent), m_health(configuration.supabaseURL.resolved(QUrl(QStringLiteral("/auth/v1/health")))),
      m_publishableKey(configuration.publishableKey) {
    m_timer.setInterval(intervalMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] { ask(); });
}

BackendWatch::~BackendWatch() { *m_alive = false; }

std::shared_ptr<HTTPClient> BackendWatch::watch(std::shared_ptr<HTTPClient> client) {
    if (m_client.expired())
        m_client = client;
    return std::make_shared<WatchedHTTPClient>(std::move(client), this);
}

void BackendWatch::heardAway() {
    if (m_watching)
        return;
    m_watching = true;
    // A request sent at count 0 may still be out when another fails and raises the count to 1; its
    // late answer brings 0, which is below 1, so heardAnswer ignores it.
    ++m_began;
    m_timer.start();
}

void BackendWatch::heardAnswer(quint64 sentIn) {
    if (!m_watching || sentIn < m_began)
        return;
    m_watching = false;
    m_timer.stop();
    emit answered();
}

QCoro::Task<void> BackendWatch::ask() {
    const std::shared_ptr<HTTPClient> client = m_client.lock();
    if (!client || m_asking || !m_watching)
        co_return;
    m_asking = true;
    const std::shared_ptr<bool> alive = m_alive;
    HTTPRequest request;
    request.url = m_health;
    request.headers.insert(QStringLiteral("apikey"), m_publishableKey);
    bool answers = false;
    const quint64 sentIn = m_began;
    try {
        // Any response counts as an answer, whatever its status; only a throw means still away.
        co_await client->send(std::move(request));
        answers = true;
    } catch (...) {
        // Still away: asked again at the next tick.
    }
    // The watch may be gone after the await, so this flag is read before any member.
    if (!*alive)
        co_return;
    m_asking = false;
    if (answers)
        heardAnswer(sentIn);
}
