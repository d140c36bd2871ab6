#pragma once

#include "TelmoraCore/Backend/AccessTokenProviding.h"

#include <QMutex>

#include <memory>

class SessionController;

// Lets the PostgREST client ask for bearer tokens before the session controller exists: the
// composition root builds the client over the bridge and stores the controller afterwards.
// Safe from any thread; the lock is never held across a suspension.
class SessionTokenBridge final : public AccessTokenProviding {
public:
    // The one process-wide bridge, made on first use with nothing stored.
    static const std::shared_ptr<SessionTokenBridge>& shared();

    SessionTokenBridge() = default;

    void store(std::shared_ptr<SessionController> controller);
    std::shared_ptr<SessionController> stored() const;

    // notAuthenticated while nothing is stored; otherwise the controller's token or failure.
    QCoro::Task<QString> accessToken() override;
    QCoro::Task<std::optional<QString>> renewedAccessToken(QString rejected) override;

private:
    mutable QMutex m_lock;
    std::shared_ptr<SessionController> m_stored;
};
