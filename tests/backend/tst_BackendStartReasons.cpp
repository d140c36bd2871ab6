// telmora-test: backend
// Why a start failed, as scripts/launch asks for it: a word of the start reasons' table, which
// telmora-instance and scripts/backend write where TELMORA_BACKEND_REASON_FILE names, never a
// number. Both programs read the variable by one rule: empty names nothing, as unset does, and
// a failed start ends the same way whatever it holds.
#include "support/BackendScript.h"
#include "support/TestBackend.h"

#include "common/StartOutcome.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using BackendScript::readBytes;
using BackendScript::startOptions;

class tst_BackendStartReasons : public QObject {
    Q_OBJECT

    QString key;

private slots:
    void initTestCase() { key = TestBackend().publishableKey(); }

    void aFailedStartWritesItsReasonsWord_data()
    {
        QTest::addColumn<QString>("reason");   // what ends the start, and its word
        QTest::addColumn<QString>("variable"); // TELMORA_BACKEND_REASON_FILE: unset, empty or a file
        QTest::addColumn<QString>("full");     // where a full disk stops it: no room for backend.conf, or for the folder
        // Every word of the table but the one of a start that went well.
        for (const common::StartOutcomeWord& w : common::startOutcomes)
            if (w.outcome != common::StartOutcome::started)
                for (const char* variable : {"unset", "empty", "a file"}) {
                    const QString reason = QString::fromUtf8(w.word.data(), qsizetype(w.word.size()));
                    if (reason != "disk-full")
                        QTest::addRow("%s, %s", qPrintable(reason), variable) << reason << variable << QString();
                    else
                        for (const char* full : {"backend.conf", "the folder"})
                            QTest::addRow("%s, %s, %s", qPrintable(reason), full, variable) << reason << variable << full;
                }
    }
    void aFailedStartWritesItsReasonsWord()
    {
        QFETCH(QString, reason);
        QFETCH(QString, variable);
        QFETCH(QString, full);
        if (reason == "disk-full" && ::geteuid() != 0)
            QSKIP("a full disk is a tmpfs mounted for the folder, which only root can mount");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString disk = dir.filePath("disk");
        const QString data = reason == "disk-full" ? disk + "/bok" : dir.filePath("bok"), file = dir.filePath("reason");
        bool mounted = false;
        auto cleanup = qScopeGuard([&] {
            BackendScript::run({"reset", "--yes", "--data", data});
            if (mounted)
                QProcess::execute("umount", {"-l", disk});
        });
        // As scripts/launch makes it (mktemp): there and empty.
        QVERIFY(BackendScript::writeFile(file, {}));
        BackendScript::Options options;
        if (variable == "empty")
            options.vars.insert("TELMORA_BACKEND_REASON_FILE", "");
        else if (variable == "a file")
            options.vars.insert("TELMORA_BACKEND_REASON_FILE", file);

        QTcpServer holder;
        QString port = "auto";
        if (reason == "port-held") {
            QVERIFY(holder.listen(QHostAddress::LocalHost));
            port = QString::number(holder.serverPort());
        } else if (reason == "folder-refused") {
            QVERIFY(BackendScript::writeFile(data + "/anteckningar.txt", "inte Telmoras\n"));
        } else if (reason == "failed") {
            QVERIFY(BackendScript::writeFile(data + "/backend.conf",
                                             "# Written by scripts/backend; read by telmora-backend.\nport=vilken\n"));
        } else if (reason == "disk-full") {
            // A first start on a disk with no room left: not even backend.conf can be made, or
            // (no file left to make there) the data folder itself.
            QVERIFY(QDir().mkpath(disk));
            mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k,nr_inodes=16,mode=0755", "tmpfs", disk}) == 0;
            QVERIFY(mounted);
            QFile filler(disk + "/fyllnad");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            for (int i = 0; full == "the folder" && QFile(disk + "/tom" + QString::number(i)).open(QIODevice::WriteOnly); ++i) {
            }
        } else if (reason == "database-missing") {
            // backend.conf records its database in the folder, and none is there.
            QVERIFY(BackendScript::writeFile(data + "/backend.conf", "# Written by scripts/backend; read by telmora-backend.\n"
                                                                     "cluster_base=" + data.toUtf8() + "/db\nport=auto\n"));
        } else if (reason == "not-built") {
            // A build folder that cannot be made: scripts/backend ends before telmora-instance.
            QVERIFY(BackendScript::writeFile(dir.filePath("fil"), "x"));
            options.vars.insert("TELMORA_BUILD_DIR", dir.filePath("fil/build"));
        }
        QStringList args = QStringList{"start"} + startOptions(data, key, port);
        if (reason == "failed") {
            args.removeAt(args.indexOf("--port") + 1);
            args.removeAt(args.indexOf("--port"));
        }
        const BackendScript::Run run = BackendScript::run(args, options);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(reason == "not-built" ? "backend: not done: " : "backend: not started: "), qPrintable(run.err));
        QCOMPARE(readBytes(file), variable == "a file" ? reason.toUtf8() + "\n" : QByteArray());
        // The way out is the one of that reason: room on the disk, not another folder.
        if (reason == "disk-full")
            QVERIFY2(run.err.contains("is full") && run.err.contains("Free some space") && !run.err.contains("Give a folder"),
                     qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(tst_BackendStartReasons)
#include "tst_BackendStartReasons.moc"
