#include "Telmora/Shell/AppEnvironment.h"
#include "TelmoraCore/Auth/SessionController.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"
#include "support/ShellFakes.h"

#include <QtTest>

namespace {
// Nothing listens here: a request fails at once instead of waiting on a name lookup.
TelmoraConfiguration closedBackend() { return testConfiguration(QUrl("http://127.0.0.1:9")); }
} // namespace

// What the composition root builds and how it wires the session into the clients.
class AppEnvironmentTest : public QObject {
    Q_OBJECT
private slots:
    void previewModeIsDecidedByTheArgument_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("preview");
        QTest::newRow("plain launch") << QStringList{"telmora"} << false;
        QTest::newRow("with a link") << QStringList{"telmora", "telmora-native://app/vat"} << false;
        QTest::newRow("preview") << QStringList{"telmora", "--posting-preview"} << true;
    }
    void previewModeIsDecidedByTheArgument() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, preview);
        AppEnvironment environment(closedBackend(), std::make_shared<InMemorySecretStore>(), arguments);
        QCOMPARE(environment.isPostingPreviewActive(), preview);
    }

    void buildOrderWiresTheSessionControllerEverywhere() {
        auto secrets = std::make_shared<InMemorySecretStore>();
        AppEnvironment environment(closedBackend(), secrets, {});
        // Stored into the shared bridge, which the PostgREST client asks for tokens.
        QCOMPARE(SessionTokenBridge::shared()->stored(), environment.sessions());
        QCOMPARE(environment.rest().tokens(), std::static_pointer_cast<AccessTokenProviding>(SessionTokenBridge::shared()));
        QCOMPARE(environment.model().sessions(), environment.sessions());
        QCOMPARE(environment.rest().configuration().supabaseURL, closedBackend().supabaseURL);
        // Nobody signed in: every user-identifier function answers none, and tokens are refused.
        QVERIFY(!environment.userIDProvider()());
        QCOMPARE(awaitTask(SessionTokenBridge::shared()->accessToken()).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::notAuthenticated()));
        QCOMPARE(environment.model().phase(), AppModel::Phase::launching);
    }

    void suppliedSecretStoreHoldsTheSession() {
        // A session kept from an earlier launch, valid for an hour: restored without the network.
        const AuthSession stored = testSession(QStringLiteral("u-7"));
        auto secrets = std::make_shared<InMemorySecretStore>(
            QMap<QString, QByteArray>{{SessionController::sessionKey, SecretStore::encode(stored)}});
        AppEnvironment environment(closedBackend(), secrets, {});
        QVERIFY(awaitTask(environment.model().start()).ok());
        QCOMPARE(environment.model().phase(), AppModel::Phase::signedIn);
        QCOMPARE(environment.userIDProvider()(), std::optional<QString>(QStringLiteral("u-7")));
        QCOMPARE(awaitTask(SessionTokenBridge::shared()->accessToken()).value, std::optional<QString>(stored.accessToken));
        // The business could not load from a closed port: a network message, still signed in.
        QVERIFY(environment.model().businessError());
        QCOMPARE(environment.model().phase(), AppModel::Phase::signedIn);
    }

    void userIDFunctionsHoldTheControllerWeakly() {
        LiveBusinessRepository::UserID userID;
        {
            AppEnvironment environment(closedBackend(), std::make_shared<InMemorySecretStore>(), {});
            userID = environment.userIDProvider();
            // A later composition root takes the bridge over.
            SessionTokenBridge::shared()->store(nullptr);
        }
        QVERIFY(!userID());
    }

    void bridgeBeforeAControllerIsStored() {
        SessionTokenBridge bridge;
        QCOMPARE(awaitTask(bridge.accessToken()).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::notAuthenticated()));
    }
};

QTEST_MAIN(AppEnvironmentTest)
#include "tst_AppEnvironment.moc"
