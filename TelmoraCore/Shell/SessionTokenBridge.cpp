/*
 * Holds a session controller behind a mutex and passes token requests on to it. Each request
 * copies the shared pointer through stored(), which locks only for that copy, and then awaits the
 * controller. While none is stored, both token calls throw notAuthenticated.
 */
#include "TelmoraCore/Shell/SessionTokenBridge.h"

#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Domain/TelmoraError.h"

const std::shared_ptr<SessionTokenBridge>& SessionTokenBridge::shared() {
    static const std::shared_ptr<SessionTokenBridge> bridge = std::make_shared<SessionTokenBridge>();
    return bridge;
}

// Storing null empties the bridge, so later token calls fail again; a request already waiting
// keeps its own copy of the earlier controller.
void SessionTokenBridge::store(std::shared_ptr<SessionController> controller) {
    QMutexLocker locker(&m_lock);
    m_stored = std::move(controller);
}

std::shared_ptr<SessionController> SessionTokenBridge::stored() const {
    QMutexLocker locker(&m_lock);
    return m_stored;
}

QCoro::Task<QString> SessionTokenBridge::accessToken() {
    // The copy keeps the controller alive while its token is awaited, without the lock.
    const std::shared_ptr<SessionController> controller = stored();
    if (!controller)
        throw TelmoraError::notAuthenticated();
    QString token = co_await controller->accessToken();
    co_return token;
}

QCoro::Task<std::optional<QString>> SessionTokenBridge::renewedAccessToken(QString rejected) {
    const std::shared_ptr<SessionController> controller = stored();
    if (!controller)
        throw TelmoraError::notAuthenticated();
    std::optional<QString> token = co_await controller->renewedAccessToken(rejected);
    co_return token;
}
