#pragma once

#include "TelmoraCore/Auth/AuthSession.h"
#include "TelmoraCore/Backend/SecretStore.h"

#include <memory>

// Keeps the one pending e-mail sign-in in the secret store between sending the e-mail and the
// callback link coming back, possibly across a restart; a callback consumes it once.
// Every "now" comes from the caller's clock.
struct AuthTransactionStore {
    std::shared_ptr<SecretStore> secrets;

    static inline const QString storageKey = QStringLiteral("auth.transaction");

    explicit AuthTransactionStore(std::shared_ptr<SecretStore> secrets) : secrets(std::move(secrets)) {}

    // Replaces any pending transaction.
    void save(const AuthTransaction& transaction) const;
    // None when nothing is stored or the entry does not decode (the entry is then left alone).
    std::optional<AuthTransaction> load() const;
    // The pending transaction when it matches state and route, removed so it is given out once.
    // An expired one is removed and counts as none; a mismatching one stays pending.
    std::optional<AuthTransaction> take(const QString& state, AuthCallbackRoute route, const QDateTime& now) const;
    void delete_() const;
    void purgeExpired(const QDateTime& now) const;

    static bool isExpired(const AuthTransaction& transaction, const QDateTime& now) { return transaction.expiresAt <= now; }
};
