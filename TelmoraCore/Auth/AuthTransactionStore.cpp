/*
 * Reads and removes the pending sign-in under one key: take and purgeExpired both go through load
 * and delete_, and exceptions from the secret store pass on to the caller.
 */
#include "TelmoraCore/Auth/AuthTransactionStore.h"

void AuthTransactionStore::save(const AuthTransaction& transaction) const
{
    secrets->save(SecretStore::encode(transaction), storageKey);
}

std::optional<AuthTransaction> AuthTransactionStore::load() const
{
    const std::optional<QByteArray> bytes = secrets->read(storageKey);
    if (!bytes)
        return std::nullopt;
    return AuthTransaction::decode(*bytes);
}

std::optional<AuthTransaction> AuthTransactionStore::take(const QString& state, AuthCallbackRoute route,
                                                          const QDateTime& now) const
{
    const std::optional<AuthTransaction> transaction = load();
    if (!transaction)
        return std::nullopt;
    // Expiry comes before the match, so an expired entry is removed whatever state the link
    // carries.
    if (isExpired(*transaction, now)) {
        delete_();
        return std::nullopt;
    }
    if (transaction->state != state || transaction->route != route)
        return std::nullopt;
    // Removed before it is returned: if the removal throws, the caller gets no transaction.
    delete_();
    return transaction;
}

void AuthTransactionStore::delete_() const
{
    secrets->delete_(storageKey);
}

void AuthTransactionStore::purgeExpired(const QDateTime& now) const
{
    const std::optional<AuthTransaction> transaction = load();
    if (transaction && isExpired(*transaction, now))
        delete_();
}
