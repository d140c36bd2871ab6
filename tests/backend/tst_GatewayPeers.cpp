// telmora-test: backend
// Another local user against the owner's gateway: whatever connections that user holds, and
// however many attempts it makes, the owner's sign-in is served at once. Both are real local
// users (as root: the owner's backend telmora-test-owner's or root's, the other
// telmora-test-other), each side a process of its own.
#include "support/BackendScript.h"
#include "support/PeerLoad.h"
#include "support/TestBackend.h"
#include "support/UserChild.h"

#include <QUrl>
#include <QtTest>

#include <chrono>
#include <map>
#include <memory>

using BackendScript::Place;

namespace {

using namespace PeerLoad;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count()); }

} // namespace

class tst_GatewayPeers : public QObject {
    Q_OBJECT

    QString key, other;

    // One backend for each who, started as that user, with the owner's address on it.
    struct Instance {
        std::unique_ptr<Place> place;
        std::unique_ptr<TestBackend> backend;
        QString data, email, password = QStringLiteral("ägarens lösen");
        int port = 0;
    };
    std::map<QString, Instance> instances;

    Instance* instance(const QString& who)
    {
        Instance& i = instances[who];
        if (i.backend)
            return &i;
        i.place = std::make_unique<Place>(who);
        if (!i.place->skip().isEmpty() || !i.place->ok())
            return nullptr;
        i.data = i.place->path + "/bok";
        const BackendScript::Run started = i.place->script(
            QStringList{"start"} + BackendScript::startOptions(i.data, key) + QStringList{"--env-file", i.place->path + "/env.json"});
        if (started.exitCode != 0) {
            qWarning("%s", qPrintable(started.err));
            return nullptr;
        }
        i.backend = std::make_unique<TestBackend>(i.place->path + "/env.json");
        i.port = QUrl(i.backend->url()).port();
        i.email = TestBackend::uniqueEmail("peers-owner");
        i.backend->createUser(i.email, i.password);
        return &i;
    }

    // The owner's request from a program of the owner's (root's on a root row), trusting the
    // folder's certificate alone: its status and time.
    std::pair<int, long> ownersRequest(const Instance& i, const QByteArray& request)
    {
        const auto start = Clock::now();
        const int port = i.port;
        const QString certificate = i.backend->certificatePath();
        UserChild owner(i.place->options.asUser, [&](const std::function<void()>&) {
            const int status = exchange(port, request, 15000, certificate);
            return status == 200 ? 0 : status == 0 ? 1 : status == 429 ? 2 : 3;
        });
        const int code = owner.wait(20000);
        const int status = code == 0 ? 200 : code == 2 ? 429 : code == 3 ? -1 : 0;
        return {status, msSince(start)};
    }

private slots:
    void initTestCase()
    {
        key = TestBackend().publishableKey();
        other = BackendScript::otherUser();
    }
    void cleanupTestCase()
    {
        for (auto& [who, i] : instances)
            if (i.backend)
                i.place->script({"reset", "--yes", "--data", i.data});
    }

    // Another user holding more connections than the gateway serves at once, each opened again
    // as the gateway closes it: the owner's sign-ins are answered at once, three of three.
    void ownersSignInIsServedWhateverAnotherHolds_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("hold");
        QTest::addColumn<int>("count");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, slow sign-ins", who) << who << int(Hold::SlowSignIns) << 560;
            QTest::addRow("%s, idle connections", who) << who << int(Hold::Idle) << 1500;
            QTest::addRow("%s, slow handshakes", who) << who << int(Hold::SlowHellos) << 600;
        }
    }
    void ownersSignInIsServedWhateverAnotherHolds()
    {
        QFETCH(QString, who);
        QFETCH(int, hold);
        QFETCH(int, count);
        if (other.isEmpty())
            QSKIP("another local user is played through setuid, which needs root");
        Instance* i = instance(who);
        if (!i && instances[who].place && !instances[who].place->skip().isEmpty())
            QSKIP(qPrintable(instances[who].place->skip()));
        QVERIFY(i);
        const int port = i->port;
        const QString k = key;
        UserChild others(other, [&](const std::function<void()>& ready) { return holdConnections(port, k, Hold(hold), count, ready); });
        QVERIFY(others.started());
        QVERIFY(others.waitReady(60000));
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto [status, ms] = ownersRequest(*i, signInRequest(key, i->email, i->password));
            QCOMPARE(status, 200);
            QVERIFY2(ms < 5000, qPrintable(QString::number(ms) + " ms"));
        }
    }

    // Another user's attempts, past every limit, cost the owner's own no refusal: the owner's
    // right password and link request are answered as if no one else had tried.
    void anothersAttemptsCostTheOwnerNoRefusal_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("attempts");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, wrong passwords", who) << who << int(Attempts::WrongPasswords);
            QTest::addRow("%s, link requests", who) << who << int(Attempts::LinkRequests);
        }
    }
    void anothersAttemptsCostTheOwnerNoRefusal()
    {
        QFETCH(QString, who);
        QFETCH(int, attempts);
        if (other.isEmpty())
            QSKIP("another local user is played through setuid, which needs root");
        Instance* i = instance(who);
        if (!i && instances[who].place && !instances[who].place->skip().isEmpty())
            QSKIP(qPrintable(instances[who].place->skip()));
        QVERIFY(i);
        const int port = i->port;
        const QString k = key;
        UserChild others(other, [&](const std::function<void()>& ready) { return makeAttempts(port, k, Attempts(attempts), ready); });
        QVERIFY(others.started());
        QVERIFY(others.waitReady(120000));
        if (Attempts(attempts) == Attempts::LinkRequests) {
            const auto [status, ms] = ownersRequest(*i, linkRequest(key, i->email));
            QCOMPARE(status, 200);
            return;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto [status, ms] = ownersRequest(*i, signInRequest(key, i->email, i->password));
            QCOMPARE(status, 200);
            QVERIFY2(ms < 5000, qPrintable(QString::number(ms) + " ms"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_GatewayPeers)
#include "tst_GatewayPeers.moc"
