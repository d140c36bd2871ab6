/*
 * Gives tests control over time and over stored secrets through the interfaces that TelmoraClock
 * and SecretStore declare. Time stands still until the test changes it, and the store's flags are
 * read at the start of each operation, so a test can switch a failure on or off between two calls.
 * toString() turns a DeepLinkOutcome into the text that QtTest prints when a comparison fails.
 */
#pragma once
// Fakes for the authentication tests: a clock the test moves, and a secret store that counts
// its writes and can be told to fail.

#include "TelmoraCore/Auth/AuthSession.h"
#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Backend/SecretStore.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QtTest>

class ManualClock final : public TelmoraClock {
public:
    // The default start is a fixed moment in UTC, so results depend neither on the day nor on the
    // time zone of the run.
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC)) : m_now(start) {}
    QDateTime now() const override { return m_now; }
    void set(QDateTime now) { m_now = std::move(now); }
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }

private:
    QDateTime m_now;
};

// Keeps its entries in memory like InMemorySecretStore; each operation can be made to throw
// TelmoraError::keychain(-25308) instead.
class FaultySecretStore final : public SecretStore {
public:
    bool failReads = false;
    bool failSaves = false;
    bool failDeletes = false;
    int saves = 0;
    int deletes = 0;
    QMap<QString, QByteArray> entries;

    std::optional<QByteArray> read(const QString& key) override
    {
        // The flag comes before the lookup, so a failing read throws for a missing key too.
        // Otherwise a missing key gives nullopt, which differs from an entry stored empty.
        if (failReads)
            throw TelmoraError::keychain(-25308);
        if (!entries.contains(key))
            return std::nullopt;
        return entries.value(key);
    }
    void save(const QByteArray& data, const QString& key) override
    {
        if (failSaves)
            throw TelmoraError::keychain(-25308);
        ++saves;
        entries.insert(key, data);
    }
    void delete_(const QString& key) override
    {
        if (failDeletes)
            throw TelmoraError::keychain(-25308);
        // Counted even when the key had no entry.
        ++deletes;
        entries.remove(key);
    }
    void deleteAll() override
    {
        if (failDeletes)
            throw TelmoraError::keychain(-25308);
        // One call counts once, however many entries it clears.
        ++deletes;
        entries.clear();
    }
    // Operations that threw are not in it: two saves, a failed save and one deleteAll() give 3.
    int writes() const { return saves + deletes; }
};

// Readable QCOMPARE failures, e.g. "rejected(no-pending-transaction)".
inline char* toString(const DeepLinkOutcome& outcome)
{
    const QString text = std::visit(
        [](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, DeepLinkOutcome::Authenticated>)
                return "authenticated(" + toRaw(value.route) + ")";
            else if constexpr (std::is_same_v<T, DeepLinkOutcome::Navigation>)
                return "navigation(" + toRaw(value.route) + ")";
            else if constexpr (std::is_same_v<T, DeepLinkOutcome::Rejected>)
                return "rejected(" + value.reason + ")";
            else
                return QStringLiteral("ignored");
        },
        outcome.value);
    // QtTest frees this text with delete[], which matches how qstrdup() allocates it.
    return qstrdup(text.toUtf8().constData());
}
