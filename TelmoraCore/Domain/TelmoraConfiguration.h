#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

// The application's information dictionary: the bundle keys compiled into :/Info.json.
// Tests build one over a dictionary of their own.
class Bundle {
public:
    explicit Bundle(QJsonObject info = {}) : m_info(std::move(info)) {}
    // The application's own keys (:/Info.json); an empty dictionary if it cannot be read.
    static Bundle main();

    // The value of a key; undefined when the key is absent.
    QJsonValue object(const QString& key) const { return m_info.value(key); }
    const QJsonObject& infoDictionary() const { return m_info; }

private:
    QJsonObject m_info;
};

// Where the backend is and how the application is reached back. Read once at start-up and
// then only copied; nothing changes it while the application runs.
struct TelmoraConfiguration {
    QUrl supabaseURL;
    QString publishableKey;
    QUrl serverOrigin;
    QString urlScheme;
    QString deepLinkHost;
    double authTransactionLifetime;
    qint64 maximumResponseBytes;

    TelmoraConfiguration(QUrl supabaseURL, QString publishableKey, QUrl serverOrigin, QString urlScheme,
                         QString deepLinkHost, double authTransactionLifetime, qint64 maximumResponseBytes);
    // Never fails: every missing or ill-typed key falls back to the built-in value.
    explicit TelmoraConfiguration(const Bundle& bundle);

    // Built-in values, set at build time (the CMake options of the same bundle keys).
    static QUrl builtInSupabaseURL();
    static QString builtInPublishableKey();
    static QUrl builtInServerOrigin();
    static inline const QString defaultURLScheme = QStringLiteral("telmora-native");
    static inline const QString defaultDeepLinkHost = QStringLiteral("app");
    static constexpr double defaultAuthTransactionLifetime = 3600.0;
    static constexpr qint64 defaultMaximumResponseBytes = 33554432; // 32 MiB
};
