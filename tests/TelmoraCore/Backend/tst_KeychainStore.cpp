// telmora-test: keyring
#include "TelmoraCore/Backend/KeychainStore.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QProcess>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

using StoreFactory = std::function<std::unique_ptr<SecretStore>(const QString& service)>;
Q_DECLARE_METATYPE(StoreFactory)

namespace {

QString freshService() { return QStringLiteral("com.telmora.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Items the secret service holds for a service, counted by its own command-line client.
int itemsOf(const QString& service) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {"search", "--all", "service", service});
    if (!tool.waitForFinished(10000)) return -1;
    const QByteArray out = "\n" + tool.readAllStandardOutput() + tool.readAllStandardError();
    return int(out.count("\n[/"));  // each item starts with its object path in brackets
}

}  // namespace

// The secret-store contract, on a real Secret Service (a throwaway gnome-keyring in a private
// D-Bus session) and in memory.
class KeychainStoreTest : public QObject {
    Q_OBJECT

private slots:
    void contract_data() {
        QTest::addColumn<StoreFactory>("make");
        QTest::addColumn<bool>("keychain");
        // First, while nothing in the process has connected yet: the first call finds the
        // connection still being made on the worker, and waits for it.
        QTest::newRow("keychain connected ahead") << StoreFactory([](const QString& service) {
            KeychainStore::connectAhead();
            return std::unique_ptr<SecretStore>(new KeychainStore(service));
        }) << true;
        QTest::newRow("keychain") << StoreFactory([](const QString& service) {
            return std::unique_ptr<SecretStore>(new KeychainStore(service));
        }) << true;
        QTest::newRow("in memory") << StoreFactory([](const QString&) {
            return std::unique_ptr<SecretStore>(new InMemorySecretStore());
        }) << false;
    }
    void contract() {
        QFETCH(StoreFactory, make);
        QFETCH(bool, keychain);
        const QString service = freshService();
        const auto store = make(service);

        // Absent is nothing, and deleting nothing is fine.
        QCOMPARE(store->read("auth.session"), std::optional<QByteArray>());
        store->delete_("auth.session");
        store->deleteAll();

        // Save replaces; the bytes come back exactly, NUL and high bytes included.
        const QByteArray binary("{\"a\":1}\0\xff\x01", 10);
        store->save("first", "auth.session");
        store->save(binary, "auth.session");
        store->save(R"({"state":"s"})", "auth.transaction");
        QCOMPARE(store->read("auth.session"), std::optional<QByteArray>(binary));
        QCOMPARE(store->read("auth.transaction"), std::optional<QByteArray>(R"({"state":"s"})"));
        if (keychain) QCOMPARE(itemsOf(service), 2);

        // Delete takes one key; delete-all takes the rest.
        store->delete_("auth.session");
        QCOMPARE(store->read("auth.session"), std::optional<QByteArray>());
        QVERIFY(store->read("auth.transaction").has_value());
        store->deleteAll();
        QCOMPARE(store->read("auth.transaction"), std::optional<QByteArray>());
        if (keychain) QCOMPARE(itemsOf(service), 0);
    }

    void deleteAllStaysWithinItsService() {
        KeychainStore mine(freshService());
        KeychainStore other(freshService());
        mine.save("1", "auth.session");
        other.save("2", "auth.session");
        mine.deleteAll();
        QCOMPARE(mine.read("auth.session"), std::optional<QByteArray>());
        QCOMPARE(other.read("auth.session"), std::optional<QByteArray>("2"));
        other.deleteAll();
    }

    void accessGroupNarrowsItemsButNotDeleteAll() {
        const QString service = freshService();
        KeychainStore grouped(service, QStringLiteral("group-a"));
        KeychainStore otherGroup(service, QStringLiteral("group-b"));
        grouped.save("a", "auth.session");
        otherGroup.save("b", "auth.session");
        QCOMPARE(grouped.read("auth.session"), std::optional<QByteArray>("a"));
        QCOMPARE(otherGroup.read("auth.session"), std::optional<QByteArray>("b"));
        QCOMPARE(itemsOf(service), 2);
        grouped.delete_("auth.session");
        QCOMPARE(otherGroup.read("auth.session"), std::optional<QByteArray>("b"));
        // By service alone, whatever the group.
        grouped.deleteAll();
        QCOMPARE(otherGroup.read("auth.session"), std::optional<QByteArray>());
    }

    void inMemoryStartsWithItsEntries() {
        InMemorySecretStore store({{"auth.session", "s"}});
        QCOMPARE(store.read("auth.session"), std::optional<QByteArray>("s"));
        store.deleteAll();
        QCOMPARE(store.read("auth.session"), std::optional<QByteArray>());
    }
};

QTEST_GUILESS_MAIN(KeychainStoreTest)
#include "tst_KeychainStore.moc"
