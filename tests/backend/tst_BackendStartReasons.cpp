// telmora-test: backend
// Why a start failed, as scripts/launch asks for it: a word of the start reasons' table, which
// telmora-instance and scripts/backend write where TELMORA_BACKEND_REASON_FILE names, never a
// number. Both programs read the variable by one rule: empty names nothing, as unset does, and
// a failed start ends the same way whatever it holds.
#include "support/BackendScript.h"
#include "support/TestBackend.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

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
        for (const char* reason : {"port-held", "folder-refused", "failed", "not-built"})
            for (const char* variable : {"unset", "empty", "a file"})
                QTest::addRow("%s, %s", reason, variable) << reason << variable;
    }
    void aFailedStartWritesItsReasonsWord()
    {
        QFETCH(QString, reason);
        QFETCH(QString, variable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath("bok"), file = dir.filePath("reason");
        auto cleanup = qScopeGuard([&] { BackendScript::run({"reset", "--yes", "--data", data}); });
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
    }
};

QTEST_GUILESS_MAIN(tst_BackendStartReasons)
#include "tst_BackendStartReasons.moc"
