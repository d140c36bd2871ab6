// telmora-test: backend
// Folders the backend did not make: a folder of another program is neither deleted nor started
// in, and a command that finds no data folder makes nothing there.
#include "support/LifecycleSupport.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QtTest>

using namespace Lifecycle;

namespace {

// Every file and folder under dir by its path there, with its bytes (a folder: "/").
QMap<QString, QByteArray> contents(const QString& dir)
{
    QMap<QString, QByteArray> all;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        all.insert(path.mid(dir.size()), QFileInfo(path).isDir() ? QByteArray("/") : readBytes(path));
    }
    return all;
}

// The arguments of the command on the folder, as an owner gives them.
QStringList commandOn(const QString& command, const QString& data, const QStringList& startOptions)
{
    if (command == "start" || command == "ensure-running")
        return QStringList{command} + startOptions;
    if (command == "reset")
        return {"reset", "--yes", "--data", data};
    if (command == "create-user")
        return {"create-user", TestBackend::uniqueEmail("foreign"), "--data", data};
    if (command == "psql")
        return {"psql", "--data", data, "--", "-c", "select 1"};
    return {command, "--data", data};
}

} // namespace

class tst_BackendForeignFolders : public Lifecycle::Test {
    Q_OBJECT

private slots:
    // A folder that is no data folder of Telmora's: another program's (a db/ and a storage/ of
    // its own beside its code), an empty one, one that is not there. No command deletes, makes
    // or starts anything there: start and reset refuse another program's folder, stop and status
    // say that there is no data folder there, and the commands that need one say so.
    void noDataFolderIsTouched_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("command");
        for (const char* who : {"root", "owner"}) {
            for (const char* command : {"start", "ensure-running", "reset", "stop", "status", "adopt", "create-user", "psql"})
                QTest::addRow("%s, another program's, %s", who, command) << who << "another program's" << command;
            for (const char* kind : {"empty", "missing"})
                for (const char* command : {"reset", "stop", "status", "adopt", "create-user", "psql"})
                    QTest::addRow("%s, %s, %s", who, kind, command) << who << kind << command;
        }
    }
    void noDataFolderIsTouched()
    {
        QFETCH(QString, who);
        QFETCH(QString, kind);
        QFETCH(QString, command);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        QVERIFY(place.ok());
        const QString data = place.path + "/app";
        if (kind == "another program's") {
            QVERIFY(BackendScript::writeFile(data + "/db/schema.rb", "ActiveRecord::Schema.define(version: 1) do\nend\n"));
            QVERIFY(BackendScript::writeFile(data + "/db/migrate/20260101000000_init.rb", "class Init; end\n"));
            QVERIFY(BackendScript::writeFile(data + "/storage/p.jpg", "\xff\xd8\xff\xe0 bild"));
            QVERIFY(BackendScript::writeFile(data + "/app/x.rb", "class X; end\n"));
        } else if (kind == "empty") {
            QVERIFY(QDir().mkpath(data));
        }
        QVERIFY(place.give(place.path));
        const QMap<QString, QByteArray> before = contents(place.path);

        const Run run = place.script(commandOn(command, data, startOptions(data)), password.toUtf8() + "\n");
        const bool nothingToDo = command == "stop" || (command == "reset" && kind != "another program's");
        const int expected = command == "status" ? 3 : nothingToDo ? 0 : 1;
        QVERIFY2(run.exitCode == expected, qPrintable(QString::number(run.exitCode) + u' ' + run.out + run.err));
        QVERIFY2(ownMessage(run.err, {data}) && run.err.contains("no data folder"), qPrintable(run.err));
        QCOMPARE(contents(place.path), before);
        QCOMPARE(QFileInfo::exists(data), kind != "missing");
    }
};

QTEST_GUILESS_MAIN(tst_BackendForeignFolders)
#include "tst_BackendForeignFolders.moc"
