// libsecret pulls in GLib, whose headers use the word "signals": include it before any Qt header.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "TelmoraCore/Backend/KeychainStore.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QThreadPool>

#include <future>
#include <memory>
#include <mutex>

namespace {

const SecretSchema* schema() {
    static const SecretSchema instance = {
        "com.telmora.native.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &instance;
}

// Attribute values live as long as the table: it owns copies.
struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~Attributes() { g_hash_table_unref(table); }
    void set(const char* name, const QString& value) {
        g_hash_table_insert(table, g_strdup(name), g_strdup(value.toUtf8().constData()));
    }
};

std::unique_ptr<Attributes> itemAttributes(const QString& service, const std::optional<QString>& group,
                                           const QString* account) {
    auto attributes = std::make_unique<Attributes>();
    attributes->set("service", service);
    if (account) attributes->set("account", *account);
    if (group) attributes->set("access_group", *group);
    return attributes;
}

// Always the Secret Service over D-Bus (the secret_service_* calls): libsecret's other backend
// would keep the secrets in a file instead.

// Every libsecret failure (no session bus, no secret service, a locked keyring, ...) becomes
// keychain(status) with the error's code; its user text is the session-storage text.
[[noreturn]] void throwKeychain(GError* error) {
    const qint32 code = error && error->code != 0 ? error->code : -1;
    if (error) g_error_free(error);
    throw TelmoraError::keychain(code);
}

// The connection made ahead, once started.
std::mutex connectingLock;
std::shared_future<void> connecting;

// A call waits for the connection under way rather than making a second one beside it.
void awaitConnection() {
    std::shared_future<void> pending;
    {
        const std::lock_guard lock(connectingLock);
        pending = connecting;
    }
    if (pending.valid())
        pending.wait();
}

}  // namespace

void KeychainStore::connectAhead() {
    const std::lock_guard lock(connectingLock);
    if (connecting.valid())
        return;
    auto done = std::make_shared<std::promise<void>>();
    connecting = done->get_future().share();
    // The pool is drained before the application object goes, so the process never ends while
    // the worker is inside GLib.
    QThreadPool::globalInstance()->start([done] {
        GError* error = nullptr;
        // libsecret keeps the service it made for every later call with no service given.
        if (SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error))
            g_object_unref(service);
        if (error)
            g_error_free(error);
        done->set_value();
    });
}

std::optional<QByteArray> KeychainStore::read(const QString& key) {
    awaitConnection();
    const auto attributes = itemAttributes(m_service, m_accessGroup, &key);
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(nullptr, schema(), attributes->table, nullptr, &error);
    if (error) {
        if (value) secret_value_unref(value);
        throwKeychain(error);
    }
    if (!value) return std::nullopt;  // no such item
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray data(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return data;
}

void KeychainStore::save(const QByteArray& data, const QString& key) {
    awaitConnection();
    const auto attributes = itemAttributes(m_service, m_accessGroup, &key);
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError* error = nullptr;
    // The service replaces an item whose attributes are all equal.
    const QByteArray label = m_service.toUtf8();
    const gboolean stored = secret_service_store_sync(nullptr, schema(), attributes->table, SECRET_COLLECTION_DEFAULT,
                                                      label.constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (error || !stored) throwKeychain(error);
}

void KeychainStore::delete_(const QString& key) {
    awaitConnection();
    const auto attributes = itemAttributes(m_service, m_accessGroup, &key);
    GError* error = nullptr;
    secret_service_clear_sync(nullptr, schema(), attributes->table, nullptr, &error);  // false: nothing to delete
    if (error) throwKeychain(error);
}

void KeychainStore::deleteAll() {
    awaitConnection();
    // By service alone: every account, in any access group.
    const auto attributes = itemAttributes(m_service, std::nullopt, nullptr);
    GError* error = nullptr;
    secret_service_clear_sync(nullptr, schema(), attributes->table, nullptr, &error);
    if (error) throwKeychain(error);
}
