#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QMap>
#include <QMutex>
#include <QString>

#include <optional>

// A small synchronous key-to-bytes store for the secrets that outlive the process (the
// session, the pending sign-in). Failures are TelmoraError::keychain.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // None when there is no entry; that is never an error.
    virtual std::optional<QByteArray> read(const QString& key) = 0;
    // Creates or replaces the entry.
    virtual void save(const QByteArray& data, const QString& key) = 0;
    // An absent entry is no error.
    virtual void delete_(const QString& key) = 0;
    // Every entry of this store; an empty store is no error.
    virtual void deleteAll() = 0;

    // The one encoding of what the store keeps: the value's toJson() as compact JSON, so
    // everything saved reads back the same way whoever saved it.
    template <class T>
    static QByteArray encode(const T& value) {
        return QJsonDocument(value.toJson()).toJson(QJsonDocument::Compact);
    }
};

// A store in memory, for tests and previews. Never fails.
class InMemorySecretStore final : public SecretStore {
public:
    explicit InMemorySecretStore(QMap<QString, QByteArray> storage = {}) : m_storage(std::move(storage)) {}

    std::optional<QByteArray> read(const QString& key) override {
        QMutexLocker locker(&m_lock);
        const auto it = m_storage.constFind(key);
        if (it == m_storage.cend()) return std::nullopt;
        return *it;
    }
    void save(const QByteArray& data, const QString& key) override {
        QMutexLocker locker(&m_lock);
        m_storage.insert(key, data);
    }
    void delete_(const QString& key) override {
        QMutexLocker locker(&m_lock);
        m_storage.remove(key);
    }
    void deleteAll() override {
        QMutexLocker locker(&m_lock);
        m_storage.clear();
    }

private:
    QMutex m_lock;
    QMap<QString, QByteArray> m_storage;
};
