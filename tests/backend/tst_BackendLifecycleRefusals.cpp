// telmora-test: backend
// What the backend cannot do it refuses, or fails at, in its own sentences, naming the folder
// and the fix, as root and as an ordinary user, and it leaves nothing of its own behind; the
// application's port is never given up for another folder's.
#include "support/LifecycleSupport.h"
#include "support/TestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <pwd.h>
#include <signal.h>

using namespace Lifecycle;

class tst_BackendLifecycleRefusals : public Lifecycle::Test {
    Q_OBJECT

private slots:
    // backend.conf's lines are told as they are: a CRLF line (the whole file, as an editor of
    // Windows saves it, or one line) is named as such with the command that mends it, which
    // works when pasted; lines a start does not keep (threads=4, a typo'd key) are said, never
    // dropped unsaid; and a folder holding only a link that leads nowhere is told as a link.
    void backendConfIsToldAsItIs_data()
    {
        rowsForEachUser("what", {"every line CRLF", "one line CRLF", "hand edits", "a link that leads nowhere"});
    }
    void backendConfIsToldAsItIs()
    {
        QFETCH(QString, who);
        QFETCH(QString, what);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const QString conf = data + "/backend.conf";
        if (what == "a link that leads nowhere") {
            QVERIFY(QDir().mkpath(data) && QFile::link(place.path + "/borta", data + "/anteckningar.txt") && place.give(data));
            const Run refused = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(refused.exitCode != 0 && ownMessage(refused.err, {data})
                         && refused.err.contains("a link that leads nowhere (anteckningar.txt -> " + place.path + "/borta)")
                         && !refused.err.contains("holds files"),
                     qPrintable(refused.err));
            QVERIFY(!QFileInfo::exists(data + "/db"));
            return;
        }
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        QByteArray text = readBytes(conf);
        if (what == "every line CRLF")
            text.replace("\n", "\r\n");
        else if (what == "one line CRLF")
            text.replace("\nport=", "\r\nport=");
        else
            text += "threads=4\nprot=8080\n";
        QVERIFY(BackendScript::writeFile(conf, text) && place.give(conf));

        const Run again = place.script(QStringList{"start"} + startOptions(data));
        if (what == "hand edits") {
            QVERIFY2(again.exitCode == 0 && ownMessage(again.err, {data})
                         && again.err.contains("(threads=4) is no setting of backend.conf's")
                         && again.err.contains("(prot=8080) is no setting of backend.conf's"),
                     qPrintable(again.err));
            QVERIFY(!readBytes(conf).contains("threads"));
            return;
        }
        const QString lines = what == "every line CRLF" ? "every line of " + conf : "the 4th line of " + conf;
        QVERIFY2(again.exitCode != 0 && ownMessage(again.err, {data}) && again.err.contains(lines)
                     && again.err.contains("carriage return (a CRLF line") && !again.err.contains("no port setting"),
                 qPrintable(again.err));
        QCOMPARE(readBytes(conf), text);
        // The mend as the sentence gives it, pasted into a shell.
        const QString mend = QRegularExpression(R"(\((sed -i [^)]*)\))").match(again.err).captured(1);
        QVERIFY2(!mend.isEmpty(), qPrintable(again.err));
        QCOMPARE(place.user.isEmpty() ? QProcess::execute("sh", {"-c", mend})
                                      : QProcess::execute("runuser", {"-u", place.user, "--", "sh", "-c", mend}),
                 0);
        QVERIFY(!readBytes(conf).contains('\r'));
        const Run mended = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(mended.exitCode == 0, qPrintable(mended.err));
    }

    // What cannot work is refused as given, in one sentence and before anything is made: an
    // empty port, port 0 (a new port at every start), a key with a line break, a gateway that
    // is not there.
    void inputIsRefusedBeforeAnythingIsMade_data()
    {
        rowsForEachUser("input", {"an empty port", "port 0", "a key with a line break", "a missing gateway"});
    }
    void inputIsRefusedBeforeAnythingIsMade()
    {
        QFETCH(QString, who);
        QFETCH(QString, input);
        TELMORA_PLACE(Place, place, who);
        const QStringList placed = entries(place.path);
        const QString data = place.folder("Bok");
        QStringList options = startOptions(data);
        QString named;
        if (input == "an empty port" || input == "port 0") {
            options[options.indexOf("--port") + 1] = input == "port 0" ? "0" : "";
            named = "--port";
        } else if (input == "a key with a line break") {
            options[options.indexOf("--key") + 1] = key + "\nredirect_prefixes=https://annan.example/";
            named = "--key";
        } else {
            named = place.path + "/saknas/telmora-backend";
            options[options.indexOf("--gateway") + 1] = named;
        }
        const Run run = place.script(QStringList{"start"} + options);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {named}) && !run.err.contains("in use"), qPrintable(run.err));
        QVERIFY2(!run.err.trimmed().contains(u'\n'), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(data));
        QCOMPARE(entries(place.path), placed);
    }

    // A data folder given as what is no folder is refused as what it is: a link that leads
    // nowhere, or a chain of more links than the system follows, is never called a file; a file
    // on the way to it is named as a file, not as a folder another user could swap; and nothing
    // is made, where it leads or beside it.
    void noFolderIsToldAsWhatItIs_data()
    {
        rowsForEachUser("what", {"a link that leads nowhere", "a chain of 41 links", "a file", "a file on the way",
                                 "a link to a file on the way"});
    }
    void noFolderIsToldAsWhatItIs()
    {
        QFETCH(QString, who);
        QFETCH(QString, what);
        TELMORA_PLACE(Place, place, who);
        const QString given = place.path + "/Bok", gone = place.path + "/borta", file = place.path + "/fil";
        const QString data = what.endsWith("on the way") ? given + "/bok" : given;
        QString words;
        if (what == "a link that leads nowhere") {
            QVERIFY(QFile::link(gone, data));
            words = data + " is a link that leads nowhere (it names " + gone + ")";
        } else if (what == "a chain of 41 links") {
            for (int i = 0; i < 41; ++i)
                QVERIFY(QFile::link(place.path + "/l" + QString::number(i + 1), i == 0 ? data : place.path + "/l" + QString::number(i)));
            words = data + " is a link to a link, and so on, through more links than the system follows (40)";
        } else if (what == "a link to a file on the way") {
            QVERIFY(BackendScript::writeFile(file, "anteckningar\n") && QFile::link(file, given));
            words = file + " is a file, not a folder";
        } else {
            QVERIFY(BackendScript::writeFile(given, "anteckningar\n"));
            words = given + " is a file, not a folder";
        }
        QVERIFY(place.give(place.path));
        const QStringList placed = entries(place.path);
        const Run run = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {words}) && !run.err.trimmed().contains(u'\n'), qPrintable(run.err));
        QVERIFY2(what.contains("a file") || !run.err.contains("a file"), qPrintable(run.err));
        QVERIFY2(!run.err.contains("another user"), qPrintable(run.err));
        QCOMPARE(entries(place.path), placed);
    }

    // A start refused for a reason the launch tells in its own words writes that reason's word
    // only where TELMORA_BACKEND_REASON_FILE names a file: an empty value names none, as
    // scripts/backend reads it too. It ends with 1 either way.
    void reasonCodesOnlyWhereAsked_data()
    {
        QTest::addColumn<QString>("value"); // the variable's, "unset" where it is not there, "file" a file's path
        QTest::addColumn<QByteArray>("word");
        QTest::newRow("not asked") << "unset" << QByteArray();
        QTest::newRow("an empty value") << "" << QByteArray();
        QTest::newRow("asked") << "file" << QByteArray("folder-refused\n");
    }
    void reasonCodesOnlyWhereAsked()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, word);
        TELMORA_PLACE(Place, place, "owner");
        const QString data = place.folder("Bok");
        QVERIFY(QDir().mkpath(data) && QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A data folder whose secret others may write: refused as the folder's fault, before any port.
        QVERIFY(BackendScript::writeFile(data + "/backend.conf", "# Written by scripts/backend; read by telmora-backend.\n"));
        QVERIFY(BackendScript::writeFile(data + "/jwt-secret", QByteArray(48, 'k') + '\n'));
        QVERIFY(QFile::setPermissions(data + "/jwt-secret", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther
                                                                | QFile::WriteOther));
        const QString file = place.path + "/reason";
        QVERIFY(BackendScript::writeFile(file, {}));
        QVERIFY(place.give(place.path));
        if (value != "unset")
            place.options.vars.insert(QStringLiteral("TELMORA_BACKEND_REASON_FILE"), value == "file" ? file : value);
        const Run run = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(run.exitCode == 1 && ownMessage(run.err, {data}), qPrintable(QString::number(run.exitCode) + u' ' + run.err));
        QCOMPARE(readBytes(file), word);
    }

    // backend.conf's port is held to the rule --port is: port=0 would be a new free port at every
    // start without a word. The start names the file and the key, changes nothing, and its way
    // out (--port auto) works, backend.conf keeping it.
    void confPortIsHeldToTheRuleOfPort_data() { rowsForEachUser("setting", {"0", "65536", "-1"}); }
    void confPortIsHeldToTheRuleOfPort()
    {
        QFETCH(QString, who);
        QFETCH(QString, setting);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const Run first = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        QByteArray conf;
        for (const QByteArray& line : readBytes(data + "/backend.conf").split('\n'))
            if (!line.isEmpty())
                conf += (line.startsWith("port=") ? "port=" + setting.toUtf8() : line) + '\n';
        QVERIFY(conf.contains("\nport=" + setting.toUtf8() + '\n'));
        QVERIFY(BackendScript::writeFile(data + "/backend.conf", conf));
        const QStringList files = entries(data);

        QStringList options = startOptions(data);
        options.remove(options.indexOf("--port"), 2);
        const Run run = place.script(QStringList{"start"} + options);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {data + "/backend.conf"}) && run.err.contains("port=" + setting)
                     && run.err.contains("--port auto"),
                 qPrintable(run.err));
        QVERIFY2(!run.err.trimmed().contains(u'\n'), qPrintable(run.err));
        QCOMPARE(readBytes(data + "/backend.conf"), conf);
        QCOMPARE(entries(data), files);
        QVERIFY(!gatewayRuns(data));
        QVERIFY(!postgresRuns(clusterBase(data)));

        const Run way = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(way.exitCode == 0, qPrintable(way.err));
        QCOMPARE(confValue(data, "port"), QStringLiteral("auto"));
        QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
    }

    // A start of a new folder that fails at its gateway, or at initdb on a full disk, points at
    // a log that is there afterwards, alone in the folder, and names a full disk as such.
    void failedStartKeepsItsLog_data()
    {
        rowsForEachUser("failure", {"a gateway that stops at start", "a full disk at initdb"});
    }
    void failedStartKeepsItsLog()
    {
        QFETCH(QString, who);
        QFETCH(QString, failure);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        if (failure.contains("full disk") && !isRoot())
            QSKIP("a full disk is a tmpfs mounted for the folder, which only root can mount");
        QVERIFY(place.ok());
        QStringList options;
        QString data;
        if (failure.contains("full disk")) {
            const QString disk = place.path + "/liten";
            QString mountOptions = QStringLiteral("size=12m,mode=0755");
            if (const passwd* owner = place.user.isEmpty() ? nullptr : ::getpwnam(place.user.toLocal8Bit().constData()))
                mountOptions += QStringLiteral(",uid=%1,gid=%2").arg(owner->pw_uid).arg(owner->pw_gid);
            QVERIFY(place.mount(disk, mountOptions));
            data = disk + "/Bok";
            place.track(data);
            options = startOptions(data);
        } else {
            const QString gateway = place.path + "/bin/telmora-backend";
            QVERIFY(BackendScript::writeFile(gateway, "#!/bin/sh\necho 'the gateway broke' >&2\nexit 1\n", true));
            QVERIFY(QFile::setPermissions(gateway, QFileInfo(gateway).permissions() | QFile::ExeOther
                                                       | QFile::ReadOther));
            QVERIFY(place.give(place.path + "/bin"));
            data = place.folder("Bok");
            options = startOptions(data);
            options[options.indexOf("--gateway") + 1] = gateway;
        }
        const Run run = place.script(QStringList{"start"} + options);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err));
        const QString log = QRegularExpression("(?:log: |output is in )(/[^)]*)\\)").match(run.err).captured(1);
        QVERIFY2(!log.isEmpty() && QFileInfo(log).isFile(), qPrintable(run.err));
        QCOMPARE(entries(data), QStringList{QFileInfo(log).fileName()});
        if (failure.contains("full disk"))
            QVERIFY2(run.err.contains("is full") && !readBytes(log).isEmpty(), qPrintable(run.err));
        else
            QVERIFY2(readBytes(log).contains("the gateway broke"), readBytes(log).constData());
    }

    // The application talks to its backend at its build's URL alone. A launch for it
    // (ensure-running --app-url, as scripts/run does) of a folder set to or serving on another
    // port is refused with the command that mends it; nothing is changed or started, and
    // scripts/run launches no application.
    void launchRefusesAnotherPort_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("throughRun");
        for (const char* who : {"root", "owner"}) {
            QTest::addRow("%s, set to a port of its own", who) << who << "N" << false << false;
            QTest::addRow("%s, set to a free port", who) << who << "auto" << false << false;
            QTest::addRow("%s, serving on a port of its own", who) << who << "N" << true << false;
            QTest::addRow("%s, serving on a free port", who) << who << "auto" << true << false;
            QTest::addRow("%s, serving on a free port, through scripts/run", who) << who << "auto" << true << true;
        }
    }
    void launchRefusesAnotherPort()
    {
        QFETCH(QString, who);
        QFETCH(QString, port);
        QFETCH(bool, running);
        QFETCH(bool, throughRun);
        TELMORA_PLACE(Place, place, who);
        const QString appUrl = QStringLiteral("http://127.0.0.1:54321");
        const QString data = throughRun ? place.path + "/run/home/telmora/backend" : place.folder("Bok");
        if (throughRun) {
            place.track(data);
            QVERIFY(BackendScript::writeStandInBuild(place.path + "/run", key, "#!/bin/sh\nexit 0\n",
                                                     "#!/bin/sh\nmktemp \"$XDG_DATA_HOME/launched.XXXXXX\" >/dev/null\n",
                                                     appUrl));
            QVERIFY(QDir().mkpath(data));
            QVERIFY(place.give(place.path + "/run"));
        }
        int own = freePort();
        while (own == 54321)
            own = freePort();
        const QString setting = port == "N" ? QString::number(own) : port;
        const Run started = place.script(QStringList{"start"} + startOptions(data, setting));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        if (!running)
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
        const QByteArray conf = readBytes(data + "/backend.conf");
        const QStringList files = entries(data);
        const qint64 gateway = running ? gatewayPid(data) : 0, postgres = running ? postmasterPid(clusterBase(data)) : 0;

        Run launched;
        if (throughRun) {
            BackendScript::Options o = place.options;
            o.program = "run";
            o.vars.insert(BackendScript::runVariables(place.path + "/run"));
            o.vars.insert("HOME", place.path + "/home");
            launched = BackendScript::run({}, o);
            QVERIFY(QDir(place.path + "/run/home").entryList({"launched.*"}, QDir::Files).isEmpty());
        } else {
            launched = place.script({"ensure-running", "--data", data, "--app-url", appUrl});
        }
        QVERIFY(launched.exitCode != 0);
        const QString message = launched.err.mid(throughRun ? launched.err.indexOf("backend: ") : 0);
        QVERIFY2(ownMessage(message, {data}), qPrintable(launched.err));
        QVERIFY2(message.contains("--port") && message.contains("54321"), qPrintable(launched.err));
        QCOMPARE(readBytes(data + "/backend.conf"), conf);
        QCOMPARE(entries(data), files);
        QCOMPARE(gatewayRuns(data), running);
        QCOMPARE(postgresRuns(clusterBase(data)), running);
        if (running) {
            QCOMPARE(gatewayPid(data), gateway);
            QCOMPARE(postmasterPid(clusterBase(data)), postgres);
        }
    }

    // A PostgreSQL that does not follow the stop (here held stopped) leaves the stop failed,
    // saying so, never "stopped"; a reset then deletes nothing.
    void stopNotFollowedFails_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("command");
        QTest::newRow("root, stop") << "root" << "stop";
        QTest::newRow("owner, reset") << "owner" << "reset";
    }
    void stopNotFollowedFails()
    {
        QFETCH(QString, who);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const QString base = clusterBase(data);
        const qint64 postgres = postmasterPid(base);
        QVERIFY(postgres > 0);
        QCOMPARE(::kill(pid_t(postgres), SIGSTOP), 0);
        const Run run = place.script(command == "stop" ? QStringList{"stop", "--data", data}
                                                       : QStringList{"reset", "--yes", "--data", data});
        ::kill(pid_t(postgres), SIGCONT);
        QVERIFY2(run.exitCode != 0, qPrintable(run.out + run.err));
        QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err));
        QVERIFY(QFileInfo::exists(base + "/pgdata/PG_VERSION"));
        QVERIFY(QFileInfo::exists(data + "/backend.conf"));
    }

    // The backend's refusals are its own sentences, naming the folder and the fix, and make
    // nothing; a refused or losing start leaves nothing of its own behind.
    void refusalsAreOwnSentences_data()
    {
        rowsForEachUser("refusal", {"a folder named -dash", "a read-only parent", "a path too long for PostgreSQL",
                                    "a full disk while writing backend.conf", "another port while running",
                                    "two folders starting on one port", "a new folder on a port in use",
                                    "status of a missing folder"});
    }
    void refusalsAreOwnSentences()
    {
        QFETCH(QString, who);
        QFETCH(QString, refusal);
        Place place(who);
        if (!place.skip().isEmpty())
            QSKIP(qPrintable(place.skip()));
        if (refusal.startsWith("a full disk") && !place.user.isEmpty())
            QSKIP("a full disk is a tmpfs mounted for the folder, which only root can mount");
        QVERIFY(place.ok());
        const QStringList placed = entries(place.path);

        if (refusal == "a folder named -dash") {
            place.track(place.path + "/-dash");
            BackendScript::Options o = place.options;
            o.workingDir = place.path;
            const Run run = BackendScript::run(QStringList{"start"} + startOptions("-dash"), o);
            QVERIFY2(!run.err.contains("mkdir:") && !run.err.contains("invalid option"), qPrintable(run.err));
            if (run.exitCode == 0) {
                QVERIFY(QFileInfo::exists(place.path + "/-dash/backend.conf"));
                o.input.clear();
                QCOMPARE(BackendScript::run({"status", "--data", "-dash"}, o).exitCode, 0);
            } else {
                QVERIFY2(ownMessage(run.err, {"-dash"}), qPrintable(run.err));
                QCOMPARE(entries(place.path), placed);
            }
        } else if (refusal == "a read-only parent") {
            const QString parent = place.path + "/Läst";
            QVERIFY(place.readOnlyFolder(parent));
            const QString data = parent + "/Bok";
            place.track(data);
            const Run run = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {parent}), qPrintable(run.err));
            QCOMPARE(entries(parent), QStringList());
        } else if (refusal == "a path too long for PostgreSQL") {
            QString parent = place.path;
            for (int i = 0; i < 5; ++i)
                parent += u'/' + QString(240, QChar(u'a' + i));
            QVERIFY(QDir().mkpath(parent));
            QVERIFY(place.give(place.path + "/" + QString(240, u'a')));
            const QString data = parent + "/Bok";
            place.track(data);
            const Run run = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err.left(2000)));
            QVERIFY(!QFileInfo::exists(data));
            QCOMPARE(entries(parent), QStringList());
        } else if (refusal == "a full disk while writing backend.conf") {
            // The cluster outside (a parent closed to PostgreSQL's user), the folder on a tiny disk.
            const QString closed = place.path + "/stängd";
            QVERIFY(QDir().mkpath(closed));
            QVERIFY(QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            const QString data = closed + "/Bok";
            place.track(data);
            QVERIFY(place.mount(data, "size=256k,mode=0755"));
            Run run = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QVERIFY(confValue(data, "cluster_base").startsWith(varLib + u'/'));
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);
            const QByteArray conf = readBytes(data + "/backend.conf");
            {
                QFile filler(data + "/fyllnad");
                QVERIFY(filler.open(QIODevice::WriteOnly));
                const QByteArray block(4096, 'x');
                while (filler.write(block) == block.size() && filler.flush()) {
                }
            }
            // Another key: backend.conf has to be written anew.
            QStringList options = startOptions(data);
            options[options.indexOf("--key") + 1] = key + "-ny";
            run = place.script(QStringList{"start"} + options);
            QFile::remove(data + "/fyllnad");
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err));
            QCOMPARE(readBytes(data + "/backend.conf"), conf);
            const QStringList left = entries(data).filter(QRegularExpression("^backend\\.conf."));
            QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
        } else if (refusal == "another port while running") {
            const QString data = place.folder("Bok");
            const Run started = place.script(QStringList{"start"} + startOptions(data));
            QVERIFY2(started.exitCode == 0, qPrintable(started.err));
            const int port = portOf(data);
            const qint64 gateway = gatewayPid(data);
            int other = freePort();
            while (other == port)
                other = freePort();
            const Run run = place.script(QStringList{"start"} + startOptions(data, QString::number(other)));
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {data}), qPrintable(run.err));
            QVERIFY2(run.err.contains(QString::number(port)) && run.err.contains("--port"), qPrintable(run.err));
            QCOMPARE(portOf(data), port);
            QCOMPARE(gatewayPid(data), gateway);
            QVERIFY(alive(gateway));
        } else if (refusal == "two folders starting on one port") {
            const QString a = place.folder("A"), b = place.folder("B");
            const QString port = QString::number(freePort());
            auto first = place.launch(QStringList{"start"} + startOptions(a, port));
            auto second = place.launch(QStringList{"start"} + startOptions(b, port));
            const Run runs[] = {BackendScript::finish(*first), BackendScript::finish(*second)};
            QVERIFY2((runs[0].exitCode == 0) != (runs[1].exitCode == 0),
                     qPrintable(runs[0].err + "\n--\n" + runs[1].err));
            const int winner = runs[0].exitCode == 0 ? 0 : 1;
            const QString won = winner == 0 ? a : b, lost = winner == 0 ? b : a;
            QVERIFY2(ownMessage(runs[1 - winner].err, {port}), qPrintable(runs[1 - winner].err));
            QCOMPARE(readFile(won + "/gateway.port"), port);
            QCOMPARE(place.script({"status", "--data", won}).exitCode, 0);
            QVERIFY(!gatewayRuns(lost));
            QVERIFY2(!postgresRuns(clusterBase(lost)), qPrintable(readFile(clusterBase(lost) + "/pgdata/postmaster.pid")));
        } else if (refusal == "a new folder on a port in use") {
            const HeldPort held;
            QVERIFY(held.port > 0);
            const QString data = place.folder("Bok");
            const Run run = place.script(QStringList{"start"} + startOptions(data, QString::number(held.port)));
            QVERIFY(run.exitCode != 0);
            QVERIFY2(ownMessage(run.err, {QString::number(held.port)}), qPrintable(run.err));
            QVERIFY(!QFileInfo::exists(data));
            QCOMPARE(entries(place.path), placed);
        } else if (refusal == "status of a missing folder") {
            const QString data = place.path + "/Ingen";
            const Run run = place.script({"status", "--data", data});
            QCOMPARE(run.exitCode, 3);
            QVERIFY2((run.out + run.err).contains(data), qPrintable(run.out + run.err));
            QVERIFY(!QFileInfo::exists(data));
            QCOMPARE(entries(place.path), placed);
        }
    }

    // A start that would cost a folder what it has is refused with the way out, and changes
    // nothing: a jwt-secret emptied or too short (a new one would end every session), a
    // backend.conf emptied (its port would be lost for the default one), --ephemeral on a
    // folder whose books were kept without it, another key than the running gateway's.
    void startThatWouldCostTheFolderIsRefused_data()
    {
        rowsForEachUser("change", {"an empty jwt-secret", "a short jwt-secret", "an emptied backend.conf",
                                   "--ephemeral on kept books", "another key while running"});
    }
    void startThatWouldCostTheFolderIsRefused()
    {
        QFETCH(QString, who);
        QFETCH(QString, change);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok"), port = QString::number(freePort());
        QStringList first = startOptions(data, port);
        if (change == "--ephemeral on kept books")
            first.removeAll("--ephemeral");
        const Run started = place.script(QStringList{"start"} + first);
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const bool running = change == "another key while running";
        const qint64 gateway = gatewayPid(data);
        if (!running)
            QCOMPARE(place.script({"stop", "--data", data}).exitCode, 0);

        QStringList options = startOptions(data, port);
        QString named = data + "/jwt-secret";
        if (change == "an empty jwt-secret") {
            QVERIFY(QFile(data + "/jwt-secret").resize(0));
        } else if (change == "a short jwt-secret") {
            QFile secret(data + "/jwt-secret");
            QVERIFY(secret.open(QIODevice::WriteOnly | QIODevice::Truncate) && secret.write("kort\n") == 5);
        } else if (change == "an emptied backend.conf") {
            QVERIFY(QFile(data + "/backend.conf").resize(0));
            options.remove(options.indexOf("--port"), 2);
            named = data + "/backend.conf";
        } else if (change == "--ephemeral on kept books") {
            named = "--ephemeral";
        } else {
            options[options.indexOf("--key") + 1] = key + "-annan";
            named = "--key";
        }
        const QByteArray conf = readBytes(data + "/backend.conf"), secret = readBytes(data + "/jwt-secret");
        const Run run = place.script(QStringList{"start"} + options);
        QVERIFY2(run.exitCode != 0, qPrintable(run.out + run.err));
        QVERIFY2(ownMessage(run.err, {named}) && run.err.contains(data), qPrintable(run.err));
        if (change.contains("jwt-secret"))
            QVERIFY2(run.err.contains("rm " + data + "/jwt-secret") && run.err.contains("sign in again"), qPrintable(run.err));
        if (change == "an emptied backend.conf")
            QVERIFY2(run.err.contains("--port"), qPrintable(run.err));
        QCOMPARE(readBytes(data + "/backend.conf"), conf);
        QCOMPARE(readBytes(data + "/jwt-secret"), secret);
        if (running) {
            QCOMPARE(gatewayPid(data), gateway);
            QVERIFY(alive(gateway));
            QCOMPARE(confValue(data, "publishable_key"), key);
        } else {
            QVERIFY(!gatewayRuns(data));
            QVERIFY(!postgresRuns(data + "/db") && !postgresRuns(clusterBase(data)));
        }
    }

    // A PostgreSQL that answers nothing (suspended by kill -STOP) holds up no command: each
    // ends with a sentence that says what to do, status does not call it running, and once it
    // is resumed the same command does its work.
    void suspendedPostgresHoldsUpNoCommand_data()
    {
        rowsForEachUser("command", {"create-user", "start", "stop", "status"});
    }
    void suspendedPostgresHoldsUpNoCommand()
    {
        QFETCH(QString, who);
        QFETCH(QString, command);
        TELMORA_PLACE(Place, place, who);
        const QString data = place.folder("Bok");
        const Run started = place.script(QStringList{"start"} + startOptions(data));
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        const qint64 pid = postmasterPid(clusterBase(data));
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        QTRY_VERIFY_WITH_TIMEOUT(readBytes("/proc/" + QString::number(pid) + "/status").contains("State:\tT"), 10000);

        const QStringList args = command == "create-user" ? QStringList{"create-user", "frusen@telmora.local", "--data", data}
            : command == "start"                           ? QStringList{"start"} + startOptions(data)
                                                           : QStringList{command, "--data", data};
        auto running = place.launch(args, password.toUtf8() + "\n", {}, true);
        const bool ended = running->waitForFinished(170000); // bounded, never timed
        if (!ended)
            ::kill(-static_cast<pid_t>(running->processId()), SIGKILL);
        const Run suspended = BackendScript::finish(*running);
        QVERIFY2(ended, qPrintable("scripts/backend " + command + " still waits on the suspended PostgreSQL"));
        QVERIFY(suspended.exitCode != 0);
        const QString resumeIt = "kill -CONT " + QString::number(pid);
        if (command == "status") {
            QVERIFY2(!suspended.out.contains(QRegularExpression("PostgreSQL: +running")), qPrintable(suspended.out));
            QVERIFY2(suspended.out.contains(resumeIt), qPrintable(suspended.out));
        } else {
            QVERIFY2(ownMessage(suspended.err, {resumeIt}), qPrintable(suspended.err));
        }

        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        if (command == "create-user") {
            QVERIFY(!createUser(place, data, "frusen@telmora.local").isEmpty());
        } else if (command == "start") {
            const Run again = place.script(args);
            QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        } else if (command == "stop") {
            const Run stopped = place.script({"stop", "--data", data});
            QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
            QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 30000);
        } else {
            const Run status = place.script({"status", "--data", data});
            QVERIFY2(status.exitCode == 0 && status.out.contains(QRegularExpression("PostgreSQL: +running")),
                     qPrintable(status.out + status.err));
        }
    }
};

QTEST_GUILESS_MAIN(tst_BackendLifecycleRefusals)
#include "tst_BackendLifecycleRefusals.moc"
