#pragma once

#include "TelmoraCore/Backend/SecretStore.h"

// The secret store over the desktop's Secret Service (libsecret): one item per key in the
// default collection, found by the attributes service and account (and access group when one
// is set). There is no fallback: without a reachable, unlocked secret service every call
// fails with TelmoraError::keychain, and nothing is written anywhere else.
class KeychainStore final : public SecretStore {
public:
    // The application's own service.
    static inline const QString sessionService = QStringLiteral("com.telmora.native.session");

    explicit KeychainStore(QString service, std::optional<QString> accessGroup = std::nullopt)
        : m_service(std::move(service)), m_accessGroup(std::move(accessGroup)) {}

    const QString& service() const { return m_service; }
    const std::optional<QString>& accessGroup() const { return m_accessGroup; }

    // Starts connecting to the Secret Service on a worker thread: the bus, the service and its
    // encrypted session are made once per process, and the first read on the GUI thread then
    // finds them ready instead of waiting for them. Failures are left to that read.
    static void connectAhead();

    std::optional<QByteArray> read(const QString& key) override;
    void save(const QByteArray& data, const QString& key) override;
    void delete_(const QString& key) override;
    void deleteAll() override;

private:
    const QString m_service;
    const std::optional<QString> m_accessGroup;
};
