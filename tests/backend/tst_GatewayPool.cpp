// telmora-test: backend
// The gateway's connection pool on the test database: which waiting request a freed connection
// goes to, and that shares, the pool's size and its connections hold through waits that end
// at the moment they are granted.
#include "Database.h"
#include "support/TestBackend.h"

#include <QRandomGenerator>
#include <QUuid>
#include <QtTest>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using gateway::Pool;
using gateway::PoolBusy;

class tst_GatewayPool : public QObject {
    Q_OBJECT

    TestBackend backend;

    // The test database, under a name of its own so that its connections can be counted.
    static std::string conninfo(const TestBackend& b, const QString& name)
    {
        return (b.pgConnInfo() + " application_name=" + name).toStdString();
    }
    int connectionsOf(const QString& name) const
    {
        return backend.exec("select count(*) from pg_stat_activity where application_name = $1", {name})
            .value(0).value(0).toInt();
    }
    // "-" is the gateway's own work, held without a share.
    static std::string holderOf(const QString& name) { return name == "-" ? std::string() : name.toStdString(); }

private slots:
    // Leases taken first, then requests arriving one after another, then leases returned one
    // by one: the holders in the order they were granted.
    void aFreedConnectionGoesToTheWaiterHoldingFewest_data()
    {
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("share");
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<QStringList>("arrivals");
        QTest::addColumn<QStringList>("returned");
        QTest::addColumn<QStringList>("granted");
        QTest::newRow("fewest held first, a newcomer before both")
            << 3 << 3 << QStringList{"A", "A", "B"} << QStringList{"A", "B", "C"} << QStringList{"A", "B", "A"}
            << QStringList{"C", "B", "A"};
        QTest::newRow("the earliest among equals")
            << 3 << 3 << QStringList{"A", "B", "C"} << QStringList{"B", "A"} << QStringList{"C", "A"}
            << QStringList{"B", "A"};
        QTest::newRow("a holder at its share waits while the pool has room")
            << 4 << 2 << QStringList{"A", "A"} << QStringList{"A", "B"} << QStringList{"A"} << QStringList{"B", "A"};
        QTest::newRow("one holder queues in order of arrival")
            << 2 << 1 << QStringList{"A", "B"} << QStringList{"A", "B", "A"} << QStringList{"B", "A", "A"}
            << QStringList{"B", "A", "A"};
        QTest::newRow("the gateway's own work has no share")
            << 3 << 1 << QStringList{"-", "A"} << QStringList{"-", "A"} << QStringList{"A"} << QStringList{"-", "A"};
    }
    void aFreedConnectionGoesToTheWaiterHoldingFewest()
    {
        QFETCH(int, max);
        QFETCH(int, share);
        QFETCH(QStringList, held);
        QFETCH(QStringList, arrivals);
        QFETCH(QStringList, returned);
        QFETCH(QStringList, granted);
        Pool pool(conninfo(backend, "tst-pool-order"), size_t(max), size_t(share), std::chrono::seconds(20));
        std::mutex m;
        std::map<QString, std::deque<Pool::Lease>> leases;
        QStringList grants;
        for (const QString& h : held)
            leases[h].push_back(pool.take(holderOf(h)));
        std::vector<std::thread> requests;
        for (const QString& h : arrivals) {
            const qsizetype before = qsizetype(requests.size());
            requests.emplace_back([&, h] {
                try {
                    Pool::Lease lease = pool.take(holderOf(h));
                    std::lock_guard lock(m);
                    grants << h;
                    leases[h].push_back(std::move(lease));
                } catch (const PoolBusy&) {
                    std::lock_guard lock(m);
                    grants << "busy " + h;
                }
            });
            // In place before the next one arrives: waiting, or granted at once.
            QTRY_COMPARE(qsizetype(pool.waiting()) + [&] { std::lock_guard lock(m); return grants.size(); }(), before + 1);
        }
        for (const QString& h : returned) {
            const qsizetype before = [&] { std::lock_guard lock(m); return grants.size(); }();
            {
                std::lock_guard lock(m);
                QVERIFY2(!leases[h].empty(), qPrintable("nothing held by " + h));
                leases[h].pop_front();
            }
            QTRY_COMPARE([&] { std::lock_guard lock(m); return grants.size(); }(), before + 1);
        }
        for (auto& t : requests) t.join();
        QCOMPARE(grants, granted);
        QCOMPARE(pool.waiting(), size_t(0));
    }

    // Many requests of a few holders, each waiting a moment only, so that waits often end as
    // their grant comes: nobody ever holds more than the share, the pool never opens more than
    // its size, and afterwards every connection and every share can be taken again.
    void waitsEndingAtTheirGrantLoseNothing()
    {
        const QString name = "tst-pool-race-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        constexpr int kMax = 4, kShare = 2, kThreads = 24, kRounds = 150;
        Pool pool(conninfo(backend, name), kMax, kShare, std::chrono::milliseconds(2));
        const std::vector<std::string> holders{"A", "B", "C", ""};
        std::vector<std::atomic<int>> holding(holders.size());
        std::atomic<int> total{0}, mostTotal{0}, mostShared{0}, ran{0}, busy{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                QRandomGenerator random(quint32(t + 1));
                for (int i = 0; i < kRounds; ++i) {
                    const size_t h = random.bounded(quint32(holders.size()));
                    try {
                        Pool::Lease lease = pool.take(holders[h]);
                        const int now = ++holding[h];
                        if (!holders[h].empty()) mostShared = std::max(mostShared.load(), now);
                        mostTotal = std::max(mostTotal.load(), ++total);
                        if (random.bounded(4) == 0) std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(800)));
                        --total;
                        --holding[h];
                        ++ran;
                    } catch (const PoolBusy&) {
                        ++busy;
                    }
                }
            });
        for (auto& t : threads) t.join();
        QCOMPARE(ran + busy, kThreads * kRounds);
        QVERIFY2(busy > 0, "no wait ended: the case shows nothing");
        QVERIFY2(mostShared <= kShare, qPrintable(QString::number(mostShared)));
        QVERIFY2(mostTotal <= kMax, qPrintable(QString::number(mostTotal)));
        QVERIFY2(connectionsOf(name) <= kMax, qPrintable(QString::number(connectionsOf(name))));
        QCOMPARE(pool.waiting(), size_t(0));
        // Each share and each connection is free again.
        std::vector<Pool::Lease> again;
        try {
            for (const std::string h : {"A", "A", "B", "B"})
                again.push_back(pool.take(h));
            QVERIFY_THROWS_EXCEPTION(PoolBusy, pool.take());
            again.clear();
            for (int i = 0; i < kMax; ++i)
                again.push_back(pool.take());
        } catch (const PoolBusy&) {
            QFAIL(qPrintable(QString("a connection or a share was lost: %1 taken again").arg(again.size())));
        }
    }
};

QTEST_GUILESS_MAIN(tst_GatewayPool)
#include "tst_GatewayPool.moc"
