/*
 * Checks a box that holds one value and is read and written from several threads. A read gives the
 * last value written, and one that coincides with a write must be wholly old or wholly new. The
 * threads use box by reference, so the tests wait for them before box goes out of scope.
 */
#include "TelmoraCore/Domain/Snapshot.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <optional>

namespace {
// Two fields that a writer always sets together: a torn copy would show them apart.
struct Pair {
    // Holds the decimal form of number; the reader thread checks exactly this relation.
    QString text;
    qint64 number = 0;
};
} // namespace

class SnapshotTest : public QObject {
    Q_OBJECT
private slots:
    void readsTheFirstValue() {
        Snapshot<QString> box(QStringLiteral("första"));
        QCOMPARE(box.read(), QStringLiteral("första"));
    }

    void absentRoundTrip() {
        Snapshot<std::optional<QString>> box(QStringLiteral("session"));
        box.write(std::nullopt);
        QCOMPARE(box.read(), std::optional<QString>());
    }

    void writeFromAnotherThreadIsSeen() {
        Snapshot<QString> box(QStringLiteral("före"));
        QThread* writer = QThread::create([&box] { box.write(QStringLiteral("efter")); });
        writer->start();
        QVERIFY(writer->wait(5000));
        // QThread::create leaves ownership with the caller, and a thread may be deleted only once
        // it has finished, hence the wait first.
        delete writer;
        QCOMPARE(box.read(), QStringLiteral("efter"));
    }

    void concurrentReadsNeverSeeAPartialWrite() {
        Snapshot<Pair> box(Pair{QString::number(0), 0});
        std::atomic<bool> torn{false};
        std::atomic<bool> done{false};
        QThread* writer = QThread::create([&] {
            for (qint64 i = 1; i <= 20000; ++i)
                box.write(Pair{QString::number(i), i});
            done = true;
        });
        // The finding goes into a flag that is not reset, and the main thread judges it after both
        // threads have ended.
        QThread* reader = QThread::create([&] {
            while (!done) {
                const Pair pair = box.read();
                if (pair.text != QString::number(pair.number))
                    torn = true;
            }
        });
        writer->start();
        reader->start();
        QVERIFY(writer->wait(30000));
        QVERIFY(reader->wait(30000));
        delete writer;
        delete reader;
        QVERIFY(!torn);
        QCOMPARE(box.read().number, qint64(20000));
    }
};

QTEST_GUILESS_MAIN(SnapshotTest)
#include "tst_Snapshot.moc"
