#pragma once

#include "TelmoraCore/Backend/HTTPClient.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include <QObject>
#include <QTimer>

#include <memory>

// What the application's requests find of its backend. Once one finds it away (it does not
// answer, or another user's program holds its port), a quiet request asks it every few seconds
// until it answers: then answered() tells whoever shows words that said it was away, which are
// no longer true. An answer to any request of the watched clients sent since ends the watch as well.
class BackendWatch : public QObject {
    Q_OBJECT
public:
    explicit BackendWatch(const TelmoraConfiguration& configuration, int intervalMilliseconds = 3000,
                          QObject* parent = nullptr);
    ~BackendWatch() override;

    // The client, whose outcomes this watch hears; its quiet requests go through the first one.
    std::shared_ptr<HTTPClient> watch(std::shared_ptr<HTTPClient> client);
    // A request found the backend away, and none has answered since.
    bool isWatching() const { return m_watching; }

signals:
    // The backend answered after a request had found it away.
    void answered();

private:
    friend class WatchedHTTPClient;
    // How many times a watch began: a request tells which it was sent in, and an answer to one
    // sent before the backend was found away says nothing of it now.
    quint64 began() const { return m_began; }
    void heardAway();
    void heardAnswer(quint64 sentIn);
    QCoro::Task<void> ask();

    const QUrl m_health;
    const QString m_publishableKey;
    std::weak_ptr<HTTPClient> m_client;
    QTimer m_timer;
    bool m_watching = false;
    quint64 m_began = 0;
    bool m_asking = false;
    // Goes with the watch: a quiet request that outlives it drops its outcome.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
