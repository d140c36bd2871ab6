// Which process is a folder's: its PostgreSQL by postmaster.pid and working directory, its
// gateway by the FLOCK on gateway.lock (under any name, after a move) or, for earlier builds,
// by a gateway binary's --config; a gateway's build; who listens on a port.
#include "Decide.h"
#include "System.h"
#include "support/BackendScript.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using instance::Postmaster;

// Feeds hand-written facts and /proc text to the functions of namespace instance and compares
// their verdicts, so most cases need no running PostgreSQL or gateway. A slot ending in _data
// fills the table from which Qt Test runs the slot of the same name once per row. The tests on
// held locks, started programs and listening sockets use the live kernel instead, with temporary
// folders and descriptors they make and release themselves. The class has no fields, so no test
// depends on what another left or on their order.
class tst_InstanceProcesses : public QObject {
    Q_OBJECT

private slots:
    // The number must be the whole text, but for a line break. Anything else comes back as 0,
    // which stands for "no pid" and which postmasterOf takes as Stale.
    void pidFiles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pid");
        QTest::newRow("with its line break") << "4242\n" << 4242;
        QTest::newRow("empty") << "" << 0;
        // 042 is refused whole, not read as 42: the text has to be the plain decimal form of a
        // pid.
        QTest::newRow("leading zero") << "042" << 0;
        // A negative pid must not get through: to kill(), -1 addresses every process the caller
        // may signal.
        QTest::newRow("negative") << "-1" << 0;
        // Digits followed by other text are no pid either, so a parser that stops at the first
        // non-digit and returns 4242 fails here.
        QTest::newRow("words") << "4242 x" << 0;
    }
    void pidFiles()
    {
        QFETCH(QString, text);
        QFETCH(int, pid);
        QCOMPARE(int(instance::parsePid(text.toStdString())), pid);
    }

    // The parent /proc/P/status names, which tells the processes PostgreSQL started.
    void parentOfAProcess_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("parent");
        // Three numbers stand in this text, and the parent is the one after PPid:, 4700, not the
        // process's own 4711 under Tgid: and Pid:.
        QTest::newRow("a child of PostgreSQL's") << "Name:\tpostgres\nState:\tT (stopped)\nTgid:\t4711\nPid:\t4711\nPPid:\t4700\n"
                                                 << 4700;
        // "TracerPid:" ends in "Pid:" as well, so a loose search for that would return 9. The 0
        // here is really read from the PPid line.
        QTest::newRow("its TracerPid is no parent") << "Name:\tx\nTracerPid:\t9\nPPid:\t0\n" << 0;
        // Without a PPid line the result is 0 too, so a caller can't tell a missing line from a
        // parent of 0.
        QTest::newRow("no PPid line") << "Name:\tx\nTracerPid:\t9\n" << 0;
        // The value ends at the end of the text as well as at a line break, so the 12 isn't lost
        // or cut.
        QTest::newRow("the last line, without its break") << "Name:\tx\nPPid:\t12" << 12;
    }
    void parentOfAProcess()
    {
        QFETCH(QString, status);
        QFETCH(int, parent);
        QCOMPARE(int(instance::parseParentPid(status.toStdString())), parent);
    }

    // The cluster's state once PostgreSQL ended, as pg_controldata tells it: a stop is clean
    // only where PostgreSQL wrote its shutdown.
    void shutdownState_data()
    {
        QTest::addColumn<QString>("controldata");
        QTest::addColumn<int>("clean"); // 1, 0, or -1 where nothing is told
        // The state's line goes between these two: head ends with its line break and tail begins
        // with one, so that each row appends its own state line without a break.
        const QString head = "pg_control version number:            1300\n";
        const QString tail = "\npg_control last modified:             Mon 01 Jan 2026\n";
        QTest::newRow("shut down") << head + "Database cluster state:               shut down" + tail << 1;
        // A standby's shutdown is clean as well, so the words after "shut down" must not turn the
        // answer to 0.
        QTest::newRow("shut down in recovery") << head + "Database cluster state:               shut down in recovery" + tail
                                               << 1;
        QTest::newRow("in production (its shutdown never written)")
            << head + "Database cluster state:               in production" + tail << 0;
        // "shutting down" begins like "shut down" but means that the shutdown was begun and not
        // finished. A comparison of the first letters alone would call it clean.
        QTest::newRow("shutting down (cut short)") << head + "Database cluster state:               shutting down" + tail
                                                   << 0;
        QTest::newRow("in crash recovery") << head + "Database cluster state:               in crash recovery" + tail << 0;
        QTest::newRow("no state") << head << -1;
        // Blanks after the colon are no state: the answer is that nothing is told, not that the
        // stop was unclean.
        QTest::newRow("an empty state") << head + "Database cluster state:   \n" << -1;
    }
    void shutdownState()
    {
        QFETCH(QString, controldata);
        QFETCH(int, clean);
        const std::optional<bool> told = instance::shutDownCleanly(controldata.toStdString());
        // An absent answer becomes -1, which keeps it apart from a told false (0) in one int
        // column.
        QCOMPARE(told ? int(*told) : -1, clean);
    }

    // A folder moved while its PostgreSQL ran: the link that leads the path PostgreSQL started
    // with to where its data directory is now, so that its shutdown is written there.
    void movedDataBridge_data()
    {
        // ranIn is the data directory's path when PostgreSQL started, now its path today. The link
        // goes at the topmost part of ranIn that is missing, and leads to now without the parts
        // that follow it, which both paths must share.
        QTest::addColumn<QString>("ranIn");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("there"); // the paths that exist
        QTest::addColumn<QString>("at");        // empty: no link
        QTest::addColumn<QString>("to");
        const QStringList tmp{"/tmp", "/tmp/t"};
        QTest::newRow("not moved") << "/tmp/t/b/db/pgdata" << "/tmp/t/b/db/pgdata" << tmp + QStringList{"/tmp/t/b"} << "" << "";
        // /tmp/t exists and /tmp/t/b doesn't, so the link goes at /tmp/t/b. What follows is
        // /db/pgdata; taken off the end of the new path, it leaves /tmp/t/b-moved as the target.
        QTest::newRow("renamed beside") << "/tmp/t/b/db/pgdata" << "/tmp/t/b-moved/db/pgdata" << tmp << "/tmp/t/b"
                                        << "/tmp/t/b-moved";
        QTest::newRow("into another folder") << "/tmp/t/b/db/pgdata" << "/srv/x/b/db/pgdata" << tmp << "/tmp/t/b"
                                             << "/srv/x/b";
        // Here /tmp/t is missing already, so the link has to stand there. The rest, /b/db/pgdata,
        // comes off /srv/b/db/pgdata and leaves /srv.
        QTest::newRow("its old parent gone too") << "/tmp/t/b/db/pgdata" << "/srv/b/db/pgdata" << QStringList{"/tmp"}
                                                 << "/tmp/t" << "/srv";
        // /tmp/t/b exists again and can't be replaced by a link, so the first missing part is one
        // level lower: /tmp/t/b/db, leading to /tmp/t/c/db.
        QTest::newRow("an empty folder made at its old path")
            << "/tmp/t/b/db/pgdata" << "/tmp/t/c/db/pgdata" << tmp + QStringList{"/tmp/t/b"} << "/tmp/t/b/db" << "/tmp/t/c/db";
        // No part of the old path is missing, so there is no place for a link.
        QTest::newRow("its old path taken whole") << "/tmp/t/b/db/pgdata" << "/tmp/t/c/db/pgdata"
                                                  << tmp + QStringList{"/tmp/t/b", "/tmp/t/b/db", "/tmp/t/b/db/pgdata"} << ""
                                                  << "";
        // Below the missing /tmp/t/b follows /db/pgdata, but the new path ends in /cluster/pgdata.
        // No link at /tmp/t/b could make the old path lead to the data, so none is given.
        QTest::newRow("the rest of the path differs") << "/tmp/t/b/db/pgdata" << "/tmp/t/c/cluster/pgdata" << tmp << ""
                                                      << "";
        QTest::newRow("no path recorded") << "" << "/tmp/t/c/db/pgdata" << tmp << "" << "";
    }
    void movedDataBridge()
    {
        QFETCH(QString, ranIn);
        QFETCH(QString, now);
        QFETCH(QStringList, there);
        QFETCH(QString, at);
        QFETCH(QString, to);
        // The question whether a path exists is passed in as a function, so the rows describe a
        // file system that is never made. The root counts as there without being listed in a row.
        const auto bridge = instance::movedDataBridge(ranIn.toStdString(), now.toStdString(), [&](const std::string& path) {
            return path == "/" || there.contains(QString::fromStdString(path));
        });
        // No link gives a null QString, which compares equal to the empty text in the rows.
        QCOMPARE(bridge ? QString::fromStdString(bridge->at) : QString(), at);
        QCOMPARE(bridge ? QString::fromStdString(bridge->to) : QString(), to);
    }

    // Ours takes a living process that runs postgres and works in the data directory; where one of
    // these is known to fail, the verdict is Stale. Unknown is kept for a living process that
    // can't be looked into.
    void postmaster_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<bool>("alive");
        // Whether this user may look into the process. Where it is false, exe and inPgdata are
        // empty and false because nothing could be learnt, not because they were found so.
        QTest::addColumn<bool>("lookable");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<bool>("inPgdata");
        QTest::addColumn<int>("expected");
        QTest::newRow("this folder's server") << 10 << true << true << "/usr/lib/postgresql/15/bin/postgres" << true
                                              << int(Postmaster::Ours);
        // Linux adds " (deleted)" to the path in /proc/P/exe once the binary's file is gone, as
        // after a package upgrade. The server still runs and must be known by the path without
        // that mark.
        QTest::newRow("upgraded since it started") << 10 << true << true << "/usr/lib/postgresql/15/bin/postgres (deleted)"
                                                   << true << int(Postmaster::Ours);
        // A copied folder brings the original's postmaster.pid along. The pid lives and runs
        // postgres, but works in the original's data directory, so only the working directory
        // tells them apart.
        QTest::newRow("the original's, in a copy") << 10 << true << true << "/usr/lib/postgresql/15/bin/postgres" << false
                                                   << int(Postmaster::Stale);
        // The working directory alone isn't enough: a reused pid may belong to some program that
        // happens to run there.
        QTest::newRow("a pid taken by another program") << 10 << true << true << "/usr/bin/sleep" << true
                                                        << int(Postmaster::Stale);
        QTest::newRow("ended") << 10 << false << false << "" << false << int(Postmaster::Stale);
        QTest::newRow("no pid") << 0 << false << false << "" << false << int(Postmaster::Stale);
        // The process lives, so calling the pid stale would be a guess; Unknown leaves it open.
        QTest::newRow("another user's, closed to this one") << 10 << true << false << "" << false << int(Postmaster::Unknown);
    }
    void postmaster()
    {
        QFETCH(int, pid);
        QFETCH(bool, alive);
        QFETCH(bool, lookable);
        QFETCH(QString, exe);
        QFETCH(bool, inPgdata);
        QFETCH(int, expected);
        // The facts are filled by position, so the order here must follow the struct's. The last
        // one, itsOwn, isn't given: it is a fact for staleLock, tested below.
        const instance::PostmasterFacts facts{pid, alive, lookable, exe.toStdString(), inPgdata};
        QCOMPARE(int(instance::postmasterOf(facts)), expected);
    }

    // A start removes a lock file only where no server of its files lives: a hard-linked
    // copy's postmaster.pid is its running original's own file and stays.
    void staleLock_data()
    {
        QTest::addColumn<bool>("alive");
        QTest::addColumn<bool>("lookable");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<bool>("inPgdata");
        // Whether the lock file in this folder is the very file the living server has as its own,
        // which a hard link makes possible although the server works in another folder.
        QTest::addColumn<bool>("itsOwn");
        QTest::addColumn<bool>("stale");
        const QString postgres = QStringLiteral("/usr/lib/postgresql/15/bin/postgres");
        // This row and the next differ in itsOwn alone. With cp -a the copy has a file of its own
        // and it may go; with cp -al the same file serves the running original, and must stay.
        QTest::newRow("the original's, copied with it (cp -a)") << true << true << postgres << false << false << true;
        QTest::newRow("the original's own file, in a hard-linked copy (cp -al)") << true << true << postgres << false << true
                                                                                 << false;
        QTest::newRow("this folder's server") << true << true << postgres << true << true << false;
        QTest::newRow("a pid taken by another program") << true << true << "/usr/bin/sleep" << false << false << true;
        QTest::newRow("ended") << false << false << "" << false << false << true;
        // A process that can't be looked into may be the server, so its lock stays. This is the
        // case postmasterOf calls Unknown.
        QTest::newRow("closed to this user") << true << false << "" << false << false << false;
    }
    void staleLock()
    {
        QFETCH(bool, alive);
        QFETCH(bool, lookable);
        QFETCH(QString, exe);
        QFETCH(bool, inPgdata);
        QFETCH(bool, itsOwn);
        QFETCH(bool, stale);
        const instance::PostmasterFacts facts{10, alive, lookable, exe.toStdString(), inPgdata, itsOwn};
        QCOMPARE(instance::staleLock(facts), stale);
    }

    // Two kinds of evidence count: the folder's lock, unless the holder works in another folder,
    // or, without the lock, a gateway binary whose --config is this folder's. Either one needs a
    // living process of this user.
    void gateway_data()
    {
        QTest::addColumn<bool>("alive");
        QTest::addColumn<bool>("lock");
        // True where the lock's holder is known to work in another data folder, which outweighs
        // the lock.
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<QString>("exe");
        // Whether the process has a --config at all; the next column says whether it names this
        // folder's backend.conf.
        QTest::addColumn<bool>("config");
        QTest::addColumn<bool>("thisFolders");
        QTest::addColumn<bool>("anotherUser");
        QTest::addColumn<bool>("expected");
        QTest::newRow("holds the folder's lock") << true << true << false << "/b/telmora-backend" << true << true << false
                                                 << true;
        // Neither the binary's name nor a --config is asked for once the lock is held, so a
        // renamed gateway is still found.
        QTest::newRow("holds the lock, under another name") << true << true << false << "/x/gw2" << false << false << false
                                                            << true;
        // After a move the --config still names the old path and no longer matches. The lock goes
        // with the open file, and it decides.
        QTest::newRow("holds the lock, folder moved since") << true << true << false << "/b/telmora-backend" << true << false
                                                            << false << true;
        // cp -al, rsync --link-dest: the copy's gateway.lock is the original's file.
        QTest::newRow("holds the lock, working in another folder (a hard-linked copy's)")
            << true << true << true << "/b/telmora-backend" << true << false << false << false;
        // No lock is held here, so the binary's name and the matching config are both needed; each
        // of the next two rows takes one of them away.
        QTest::newRow("earlier build: its binary with this backend.conf") << true << false << false << "/b/telmora-backend"
                                                                          << true << true << false << true;
        QTest::newRow("earlier build, another folder's backend.conf") << true << false << false << "/b/telmora-backend"
                                                                      << true << false << false << false;
        QTest::newRow("another program with the gateway's words") << true << false << false << "/usr/bin/bash" << true
                                                                  << true << false << false;
        // Everything else speaks for the gateway, so this row shows that a dead process is refused
        // before the other facts count.
        QTest::newRow("ended") << false << true << false << "/b/telmora-backend" << true << true << false << false;
        // A lock an earlier build left open to every user: anyone may hold it.
        QTest::newRow("another user's process holding the lock")
            << true << true << false << "/usr/bin/flock" << false << false << true << false;
        // The name and the config both match, and still the process is refused: the user counts
        // against this evidence as it does against the lock.
        QTest::newRow("another user's gateway with this backend.conf")
            << true << false << false << "/b/telmora-backend" << true << true << true << false;
    }
    void gateway()
    {
        QFETCH(bool, alive);
        QFETCH(bool, lock);
        QFETCH(bool, elsewhere);
        QFETCH(QString, exe);
        QFETCH(bool, config);
        QFETCH(bool, thisFolders);
        QFETCH(bool, anotherUser);
        QFETCH(bool, expected);
        instance::GatewayFacts facts;
        // The pid is the same in each row, so a verdict can't come from it but only from the facts
        // set below.
        facts.pid = 77;
        facts.alive = alive;
        facts.holdsFolderLock = lock;
        facts.worksElsewhere = elsewhere;
        facts.exe = exe.toStdString();
        if (config)
            facts.config = "/d/backend.conf";
        facts.configIsThisFolders = thisFolders;
        facts.anotherUser = anotherUser;
        QCOMPARE(instance::isGatewayOf(facts), expected);
    }

    // What a start cut short left making the cluster in /d/books/db.new: PostgreSQL's programs
    // working there, never another program, nor one working in a folder whose name begins alike.
    void workerOfAClusterBeingMade_data()
    {
        // Two things must hold: the executable lies in PostgreSQL's program folder, and the
        // process either works in the new cluster's folder or is given a data directory inside it.
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QStringList>("cmdline");
        QTest::addColumn<bool>("works");
        const QString bin = "/usr/lib/postgresql/15/bin";
        const QString dir = "/d/books/db.new";
        QTest::newRow("initdb, by its -D") << bin + "/initdb" << "/d/books" << QStringList{bin + "/initdb", "-D", dir + "/pgdata"}
                                           << true;
        // The option and its path are one word here, and the working directory "/" gives no hint,
        // so the path has to be taken from after the equals sign.
        QTest::newRow("initdb, by --pgdata=") << bin + "/initdb" << "/" << QStringList{"initdb", "--pgdata=" + dir + "/pgdata"}
                                              << true;
        // A relative path is resolved against the process's own working directory: /d/books and
        // db.new/pgdata give /d/books/db.new/pgdata.
        QTest::newRow("initdb, by a -D relative to the data folder it runs in")
            << bin + "/initdb" << "/d/books" << QStringList{bin + "/initdb", "-D", "db.new/pgdata"} << true;
        QTest::newRow("initdb, by a --pgdata= relative to it") << bin + "/initdb" << "/d/books/db.new"
                                                           << QStringList{"initdb", "--pgdata=pgdata"} << true;
        // The same words as two rows above, but from /d/others they mean /d/others/db.new/pgdata,
        // which is another folder's cluster.
        QTest::newRow("relative, in another folder") << bin + "/initdb" << "/d/others"
                                                     << QStringList{"initdb", "-D", "db.new/pgdata"} << false;
        // This command line names no data directory, so the working directory is the only sign of
        // what the process works on.
        QTest::newRow("PostgreSQL initdb runs, in the folder") << bin + "/postgres" << dir + "/pgdata"
                                                               << QStringList{"postgres", "--boot", "-F"} << true;
        // The folder itself counts, not just what lies below it.
        QTest::newRow("in the folder itself") << bin + "/postgres" << dir << QStringList{"postgres", "--single"} << true;
        // The working directory fits, the program doesn't: bash isn't in PostgreSQL's program
        // folder and must not be taken for a worker.
        QTest::newRow("a shell in the folder") << "/usr/bin/bash" << dir + "/pgdata" << QStringList{"bash"} << false;
        QTest::newRow("an editor naming it") << "/usr/bin/vim" << "/d" << QStringList{"vim", dir + "/pgdata/PG_VERSION"}
                                             << false;
        // /d/books/db.new2/pgdata begins with the text /d/books/db.new. The comparison has to end
        // at a slash or at the path's end, or the work on another cluster would be claimed.
        QTest::newRow("another cluster being made, named alike") << bin + "/initdb" << "/d/books"
                                                                 << QStringList{"initdb", "-D", dir + "2/pgdata"} << false;
        // db is the finished cluster beside db.new. Its server is one of PostgreSQL's programs in
        // the same data folder, and still is no worker on the new one.
        QTest::newRow("the folder's own cluster") << bin + "/postgres" << "/d/books/db/pgdata"
                                                  << QStringList{"postgres", "-D", "/d/books/db/pgdata"} << false;
    }
    void workerOfAClusterBeingMade()
    {
        QFETCH(QString, exe);
        QFETCH(QString, cwd);
        QFETCH(QStringList, cmdline);
        QFETCH(bool, works);
        instance::WorkerFacts f;
        f.exe = exe.toStdString();
        f.cwd = cwd.toStdString();
        for (const QString& word : cmdline)
            f.cmdline.push_back(word.toStdString());
        QCOMPARE(instance::worksIn(f, "/d/books/db.new", "/usr/lib/postgresql/15/bin"), works);
    }

    // The value is taken from the words of a command line that starts with the gateway's binary.
    // The words are a process's arguments already split, so no quoting has to be undone.
    void configArgument_data()
    {
        QTest::addColumn<QStringList>("cmdline");
        QTest::addColumn<QString>("config"); // "-" for none
        QTest::newRow("a gateway") << QStringList{"/b/telmora-backend", "--config", "/d/backend.conf", "--port-file", "p"}
                                   << "/d/backend.conf";
        // The gateway's path and --config stand among the arguments of bash here. Finding them
        // anywhere in the list isn't enough: the process is bash.
        QTest::newRow("another program started with its words")
            << QStringList{"bash", "-c", "sleep 1", "/b/telmora-backend", "--config", "/d/backend.conf"} << "-";
        QTest::newRow("no --config") << QStringList{"/b/telmora-backend"} << "-";
        // Nothing follows the option, so the answer must be none, without reading past the end of
        // the list.
        QTest::newRow("--config last, without a value") << QStringList{"/b/telmora-backend", "--config"} << "-";
    }
    void configArgument()
    {
        QFETCH(QStringList, cmdline);
        QFETCH(QString, config);
        std::vector<std::string> args;
        for (const QString& a : cmdline)
            args.push_back(a.toStdString());
        const auto found = instance::gatewayConfigArgument(args);
        QCOMPARE(found ? QString::fromStdString(*found) : QStringLiteral("-"), config);
    }

    // The verdicts are tried from the strongest sign down: the same file or the same bytes mean
    // This, then the path decides between Rebuilt and Other.
    void build_data()
    {
        QTest::addColumn<bool>("sameFile");
        QTest::addColumn<bool>("sameBytes");
        QTest::addColumn<QString>("running");
        QTest::addColumn<int>("expected");
        // sameBytes is false here although a file equals itself: being the same file is enough,
        // and the bytes needn't have been compared.
        QTest::newRow("the same file") << true << false << "/b/telmora-backend" << int(instance::Build::This);
        QTest::newRow("the same bytes elsewhere") << false << true << "/x/telmora-backend" << int(instance::Build::This);
        // Without the kernel's mark the path is this build's own, /b/telmora-backend, so the
        // process runs an earlier binary from the same place.
        QTest::newRow("rebuilt since it started") << false << false << "/b/telmora-backend (deleted)"
                                                  << int(instance::Build::Rebuilt);
        QTest::newRow("another binary") << false << false << "/x/telmora-backend" << int(instance::Build::Other);
        // The mark alone doesn't make it Rebuilt: /x/telmora-backend isn't this build's path, with
        // or without it.
        QTest::newRow("another binary, deleted") << false << false << "/x/telmora-backend (deleted)"
                                                 << int(instance::Build::Other);
    }
    void build()
    {
        QFETCH(bool, sameFile);
        QFETCH(bool, sameBytes);
        QFETCH(QString, running);
        QFETCH(int, expected);
        // The last fact is the path of this build's own binary, the same for each row; running is
        // compared with it.
        const instance::BuildFacts facts{sameFile, sameBytes, running.toStdString(), "/b/telmora-backend"};
        QCOMPARE(int(instance::gatewayBuild(facts)), expected);
    }

    // A binary replaced since it started is shown by its path, said to be replaced, never with
    // the kernel's mark after it.
    void runningBinaryIsShownByItsPath_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("shown");
        QTest::newRow("still there") << "/b/telmora-backend" << "/b/telmora-backend";
        QTest::newRow("replaced") << "/b/telmora-backend (deleted)" << "/b/telmora-backend, replaced since it started";
        // Just the mark at the end is taken off. Cutting at the first blank would leave "/b" of
        // this path.
        QTest::newRow("a blank in its path") << "/b c/telmora-backend (deleted)"
                                             << "/b c/telmora-backend, replaced since it started";
    }
    void runningBinaryIsShownByItsPath()
    {
        QFETCH(QString, exe);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(instance::shownBinary(exe.toStdString())), shown);
    }

    // Of the six lines two count: they are FLOCK, held and not waited for, and match in both
    // device and inode.
    void locksAreReadByDeviceAndInode()
    {
        // /proc/locks writes the device's major and minor number in hexadecimal, so 08:11 is major
        // 8 and minor 17. Read as decimal, the minor would be 11 and no line would match.
        const dev_t dev = makedev(0x08, 0x11);
        // What each other line is refused for: 5151 has "->" and still waits for the lock, 6161
        // holds a POSIX lock, 7171 has the file on device 08:12, and 8181 has inode 1234567, which
        // merely begins with 123456.
        const std::string locks = "1: FLOCK  ADVISORY  READ  4242 08:11:123456 0 EOF\n"
                                  "1: -> FLOCK  ADVISORY  WRITE 5151 08:11:123456 0 EOF\n"
                                  "2: POSIX  ADVISORY  WRITE 6161 08:11:123456 0 EOF\n"
                                  "3: FLOCK  ADVISORY  READ  7171 08:12:123456 0 EOF\n"
                                  "4: FLOCK  ADVISORY  READ  8181 08:11:1234567 0 EOF\n"
                                  "5: FLOCK  ADVISORY  READ  9191 08:11:123456 0 EOF\n";
        // The holders come in the order of the lines. The inner parentheses keep the comma in the
        // braces from splitting the macro's arguments.
        QCOMPARE(instance::parseFlockHolders(locks, dev, 123456), (std::vector<pid_t>{4242, 9191}));
    }

    // The kernel's own record: a shared FLOCK held here names this process, and the folder
    // holding the lock file by its path now, after the folder was moved.
    void aHeldLockNamesItsFolderAfterAMove()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("bok"), moved = dir.filePath("bok-flyttad");
        QVERIFY(QDir().mkpath(folder));
        const int fd = ::open((folder + "/gateway.lock").toUtf8().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        // A failed QVERIFY or QCOMPARE returns from the slot at once, so the descriptor is closed
        // by a guard, and the lock released with it.
        auto closed = qScopeGuard([&] { ::close(fd); });
        // The file is open but not locked yet: an open descriptor alone doesn't make a holder.
        QVERIFY(instance::flockHolders((folder + "/gateway.lock").toStdString()).empty());
        // A shared lock, since it is this kind the kernel lists as READ and the parser's sample
        // lines carry.
        QCOMPARE(::flock(fd, LOCK_SH), 0);
        const auto holders = instance::flockHolders((folder + "/gateway.lock").toStdString());
        QVERIFY(std::find(holders.begin(), holders.end(), ::getpid()) != holders.end());
        // The folder is found from the pid alone; the test hands over neither the path nor the
        // descriptor.
        QCOMPARE(QString::fromStdString(instance::lockedGatewayFolder(::getpid())), folder);
        // The descriptor stays open and nothing is locked anew. A path remembered from the time of
        // opening would now be wrong, while the kernel gives the open file's present one.
        QVERIFY(QDir().rename(folder, moved));
        QCOMPARE(QString::fromStdString(instance::lockedGatewayFolder(::getpid())), moved);
        // A copy's lock file is another inode: nobody holds it.
        QVERIFY(QFile::copy(moved + "/gateway.lock", dir.filePath("copy.lock")));
        QVERIFY(instance::flockHolders(dir.filePath("copy.lock").toStdString()).empty());
    }

    // A program the lifecycle runs, waited for or left running, gets its standard streams and
    // nothing else this process holds open: as root, a file of root's never reaches PostgreSQL's
    // user through a descriptor the program inherits.
    void programsInheritOnlyTheirStreams_data()
    {
        QTest::addColumn<bool>("detached");
        QTest::addColumn<bool>("asService");
        QTest::newRow("waited for") << false << false;
        QTest::newRow("left running") << true << false;
        QTest::newRow("waited for, as PostgreSQL's user") << false << true;
        QTest::newRow("left running, as PostgreSQL's user") << true << true;
    }
    void programsInheritOnlyTheirStreams()
    {
        QFETCH(bool, detached);
        QFETCH(bool, asService);
        // Changing to PostgreSQL's user takes root, and that user must be the one the library is
        // built to use. Elsewhere these rows are skipped, not failed.
        if (asService && (!instance::asRoot() || BackendScript::serviceUser() != instance::serviceUser))
            QSKIP("runs as root: only root runs a program as PostgreSQL's user");
        QTemporaryDir dir;
        // QTemporaryDir makes its folder for its owner alone. 0711 lets PostgreSQL's user reach a
        // file inside by name, without listing the folder.
        QVERIFY(::chmod(dir.path().toUtf8().constData(), 0711) == 0);
        const QString secret = dir.filePath("secret"), log = dir.filePath("ls.log");
        // Open without O_CLOEXEC, as a caller's descriptor may be; a high number no program takes by itself.
        const int opened = ::open(secret.toUtf8().constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(opened >= 0);
        const int held = 100;
        // The copy that dup2 makes has no close-on-exec flag, so a program started now would
        // inherit number 100 unless the launching code closes it.
        QCOMPARE(::dup2(opened, held), held);
        ::close(opened);
        auto closed = qScopeGuard([&] { ::close(held); });
        // /proc/self is resolved by the program that opens it, so ls looks at its own descriptor
        // 100 and not at this test's.
        const std::string fdPath = "/proc/self/fd/" + std::to_string(held);
        // With descriptor 100 inherited, ls -l prints the link and its target, the secret file's
        // path. Without it, ls complains that the path isn't there. Both name fdPath, so the
        // output tells the two apart.
        instance::Command ls{.argv = {"/bin/ls", "-l", fdPath}, .asService = asService};
        QString seen;
        if (detached) {
            const int logFd = ::open(log.toUtf8().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(logFd >= 0);
            // The umask may take bits from the mode given to open(), so the mode is set again
            // afterwards; PostgreSQL's user has to be able to write to this log.
            QCOMPARE(::fchmod(logFd, 0666), 0);
            ::close(logFd);
            // The output of a program left running goes to a file, as nobody stays to read a pipe.
            ls.out = instance::Command::Out::Append;
            ls.file = log.toStdString();
            const pid_t pid = instance::launchDetached(ls);
            QVERIFY(pid > 0);
            int status = 0;
            // launchDetached returns while ls may still run. Waiting for it here makes the log
            // complete before it is read, and leaves no zombie. The exit status isn't checked, as
            // ls is expected to fail.
            QCOMPARE(::waitpid(pid, &status, 0), pid);
            QFile file(log);
            QVERIFY(file.open(QIODevice::ReadOnly));
            seen = QString::fromUtf8(file.readAll());
        } else {
            ls.out = instance::Command::Out::Capture;
            seen = QString::fromStdString(instance::run(ls).output);
        }
        // Without this check, a program that never started would leave an empty output and pass
        // the next line.
        QVERIFY2(seen.contains(QString::fromStdString(fdPath)), qPrintable(seen)); // it ran
        QVERIFY2(!seen.contains(secret), qPrintable(seen));
    }

    // A program the lifecycle waits for is waited for until its deadline, not without end: one
    // that waits (on a named pipe no one writes, on a child of its own) is killed there, with every
    // process it started; one whose child holds its output after it ended is waited for no
    // longer either. Each script prints the pids that are to be gone once it is done with.
    void programsEndByTheirDeadline_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("asService");
        // Whether the deadline ended the wait. Where it did, the status is -1, whatever the script
        // itself would have returned.
        QTest::addColumn<bool>("overdue");
        QTest::addColumn<int>("status");
        // The script's own exit status must come through unchanged; 3 can't be mistaken for
        // success or for the -1 of an overdue run.
        QTest::newRow("ends in time") << "echo $$; exit 3" << false << false << 3;
        // The pid is printed before the wait begins, so it is in the captured output even though
        // the shell is killed.
        QTest::newRow("waits") << "echo $$; sleep 60" << false << true << -1;
        // Opening a named pipe for reading blocks until someone opens it for writing. The shell
        // therefore hangs in the open itself, before read gets to run.
        QTest::newRow("opens a named pipe no one writes") << "echo $$; read x < \"$FIFO\"" << false << true << -1;
        QTest::newRow("as PostgreSQL's user, opens a named pipe no one writes")
            << "echo $$; read x < \"$FIFO\"" << true << true << -1;
        // $! is the pid of the sleep in the background. Both pids must be gone afterwards, so
        // killing the shell alone would fail this row.
        QTest::newRow("waits for its child") << "sleep 60 & echo $$ $!; wait" << false << true << -1;
        // The shell ends at once, but sleep keeps the write end of its output open for 5 seconds.
        // A reader waiting for the end of the output would go past the deadline of 2, so the run
        // counts as overdue although the shell ended by itself.
        QTest::newRow("its child holds its output after it ended") << "sleep 5 & echo $$" << false << true << -1;
    }
    void programsEndByTheirDeadline()
    {
        QFETCH(QString, script);
        QFETCH(bool, asService);
        QFETCH(bool, overdue);
        QFETCH(int, status);
        if (asService && (!instance::asRoot() || BackendScript::serviceUser() != instance::serviceUser))
            QSKIP("runs as root: only root runs a program as PostgreSQL's user");
        QTemporaryDir dir;
        QVERIFY(::chmod(dir.path().toUtf8().constData(), 0711) == 0);
        const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
        // mkfifo's mode is cut by the umask, so chmod sets it afterwards. PostgreSQL's user must
        // be allowed to open the pipe, or the script would fail at once instead of blocking.
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0 && ::chmod(fifo.constData(), 0666) == 0);
        // Two seconds are ample for the script that just exits, and less than the 5 and 60 seconds
        // the others sleep. The pipe's path goes in by the environment, so that it needn't be
        // quoted into the script.
        const instance::Command command{.argv = {"/bin/sh", "-c", script.toStdString()},
                                        .asService = asService,
                                        .out = instance::Command::Out::Capture,
                                        .env = {{"FIFO", fifo.toStdString()}},
                                        .deadlineSeconds = 2};
        const instance::Outcome outcome = instance::run(command);
        QCOMPARE(outcome.overdue, overdue);
        QCOMPARE(outcome.status, status);
        // The output is one pid or two, split by a blank and a line break: "812 813\n" gives 812
        // and 813.
        const QStringList pids
            = QString::fromStdString(outcome.output).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        // With no pid printed the loop below would check nothing and the test would pass.
        QVERIFY2(!pids.isEmpty(), outcome.output.c_str());
        // A killed process may be seen for a moment longer, until its parent has collected it, so
        // each pid is asked for again for up to 5 seconds.
        for (const QString& pid : pids)
            QTRY_VERIFY2_WITH_TIMEOUT(!instance::alive(pid_t(pid.toInt())), qPrintable(pid + " runs on"), 5000);
    }

    // One sentence is made for the whole port: a folder's gateway comes first, then a program that
    // can be named, then one that can't.
    void portHolders_data()
    {
        QTest::addColumn<QString>("holders"); // listeners split by "|", holders by ",", each pid:folder:name
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("users"); // the socket's user per listener, split by "|" (empty: this user's)
        QTest::newRow("no one") << "" << "" << "";
        // The folder between the two colons is what marks the holder as a gateway; the program's
        // name doesn't appear in the sentence.
        QTest::newRow("a folder's gateway") << "40:/d/bok:telmora-backend"
                                            << "the backend of the data folder /d/bok (gateway pid 40)" << "";
        // The gateway is named although it holds the second listener, so its place in the list
        // doesn't matter.
        QTest::newRow("a folder's gateway beside another program")
            << "41::python3|40:/d/bok:gw2" << "the backend of the data folder /d/bok (gateway pid 40)" << "";
        QTest::newRow("another program") << "41::python3" << "another program (python3, pid 41)" << "";
        // With neither folder nor name the pid is left out too: the process is gone, and its
        // number would tell the reader nothing.
        QTest::newRow("ended meanwhile") << "41::" << "another program" << "";
        // A listener whose holder can't be seen is still a listener, so the sentence isn't empty
        // as it is where no one listens.
        QTest::newRow("closed to this user") << "-" << "another program" << "";
        // The table tells whose a socket is, of processes closed to this user too.
        QTest::newRow("another user's program") << "41::python3" << "another program (python3, pid 41) of the user anna" << "anna";
        QTest::newRow("another user's, closed to this user") << "-" << "another program of the user anna" << "anna";
        // The users are matched to the listeners by place: the first is empty, this user's, the
        // second is anna's. The holder that can be named is preferred to the closed one.
        QTest::newRow("this user's beside another user's")
            << "42::nc|-" << "another program (nc, pid 42)" << "|anna";
        // The first listener is anna's, but the gateway found at the second decides the sentence,
        // and no user is added to it.
        QTest::newRow("a folder's gateway before another user's program")
            << "41::python3|40:/d/bok:telmora-backend" << "the backend of the data folder /d/bok (gateway pid 40)" << "anna|";
    }
    void portHolders()
    {
        QFETCH(QString, holders);
        QFETCH(QString, sentence);
        QFETCH(QString, users);
        std::vector<std::vector<instance::PortHolder>> listeners;
        for (const QString& listener : holders.split(u'|', Qt::SkipEmptyParts)) {
            std::vector<instance::PortHolder> list;
            for (const QString& h : listener.split(u',', Qt::SkipEmptyParts)) {
                // "-" adds no holder, but its listener's list is still appended below, empty. That
                // is how a socket whose process is closed to this user looks.
                if (h == "-")
                    continue;
                // Empty parts are kept here, so "41::python3" gives three: 41, an empty folder and
                // python3. Skipping them would put the name in the folder's place.
                const QStringList parts = h.split(u':');
                list.push_back({pid_t(parts[0].toInt()), parts[1].toStdString(), parts[2].toStdString()});
            }
            listeners.push_back(list);
        }
        std::vector<std::string> names;
        // Empty names are kept, or "|anna" would shrink to one name and give the first listener to
        // anna.
        for (const QString& user : users.split(u'|'))
            names.push_back(user.toStdString());
        // Splitting an empty text gives one empty name, not none, so an empty column is passed as
        // an empty list. The call must therefore cope with fewer users than listeners.
        QCOMPARE(QString::fromStdString(instance::describeHolders(listeners, users.isEmpty() ? std::vector<std::string>{} : names)),
                 sentence);
    }

    // The sample has the form of /proc/net/tcp: addresses and ports in hexadecimal, then the
    // state, where 0A is listening and 01 is connected. A row counts by its local port and state
    // 0A.
    void listenersAreReadFromTheTable()
    {
        // D431 is 13*4096 + 4*256 + 3*16 + 1 = 54321, and 1F90 is 8080. The IPv4 address is
        // written with its bytes reversed, as on a little-endian machine: 0100007F is 127.0.0.1.
        // The last row is the IPv6 loopback, as /proc/net/tcp6 writes it.
        const std::string table =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 0100007F:D431 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 0\n"
            "   1: 0100007F:D431 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2222 1 0\n"
            "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3333 1 0\n"
            "   3: 00000000000000000000000001000000:D431 00000000000000000000000000000000:0000 0A 00000000:00000000 "
            "00:00000000 00000000     0        0 4444 1 0\n";
        // 2222 has the right local port but is a connection, so it is left out; 4444 shows that an
        // IPv6 address of 32 digits is read as well.
        QCOMPARE(instance::parseListeners(table, 54321), (std::vector<unsigned long>{1111, 4444}));
        QCOMPARE(instance::parseListeners(table, 8080), (std::vector<unsigned long>{3333}));
        // 40000 is 9C40, which stands in the sample just as a remote port. Finding it would mean
        // that the wrong column was read.
        QVERIFY(instance::parseListeners(table, 40000).empty());
    }

    // What keeps a gateway busy is said by the users whose connections to its port are open (or
    // being opened), counted from the table by their client ends, most first; the gateway's
    // own user's, closing ones and those to another port or address count for nothing.
    void crowdOnAPort_data()
    {
        // In a client's row the gateway's address is the remote one, so it is the remote part that
        // a row gives and that is matched.
        QTest::addColumn<QString>("rows"); // uid:state:remote, by ","
        QTest::addColumn<QString>("sentence");
        QTest::newRow("no one") << "" << "";
        // User 1000 is the gateway's own here, as passed to describeCrowd below, so both
        // connections fall away and nothing is said.
        QTest::newRow("the owner's own") << "1000:01:0100007F:D431,1000:01:0100007F:D431" << "";
        QTest::newRow("one of another user")
            << "1000:01:0100007F:D431,1002:01:0100007F:D431" << "1 connection of user1002";
        // 1003 comes first in the table but has one connection; 1002 has three, of which one is in
        // state 02, being opened. The order is by number, not by row.
        QTest::newRow("two users, most first")
            << "1003:01:0100007F:D431,1002:01:0100007F:D431,1002:02:0100007F:D431,1002:01:0100007F:D431"
            << "3 connections of user1002 and 1 of user1003";
        // Three users are joined by a comma and an "and", with the noun given once. Users 0 and
        // 1003 have one each, and 0 is said first. Root is counted like anyone else.
        QTest::newRow("three users, root among them")
            << "0:01:0100007F:D431,1003:01:0100007F:D431,1002:01:0100007F:D431,1002:01:0100007F:D431"
            << "2 connections of user1002, 1 of user0 and 1 of user1003";
        QTest::newRow("over IPv6, v4-mapped")
            << "1002:01:0000000000000000FFFF00000100007F:D431" << "1 connection of user1002";
        QTest::newRow("closing, another port, another address, a listener")
            << "1002:06:0100007F:D431,1002:08:0100007F:D431,1002:01:0100007F:D432,1002:01:0200007F:D431,"
               "1002:0A:0100007F:D431"
            << "";
    }
    void crowdOnAPort()
    {
        QFETCH(QString, rows);
        QFETCH(QString, sentence);
        std::string table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        int n = 0;
        for (const QString& row : rows.split(u',', Qt::SkipEmptyParts)) {
            const QStringList f = row.split(u':');
            // An IPv6 address has 32 hexadecimal digits in the table, an IPv4 one 8. The local end
            // is then written in the same family.
            const bool v6 = f[2].size() == 32;
            // The local port differs by row, as a client's does: row 0 has 40000, which is 9C40,
            // and row 1 has 9C41.
            const std::string local = v6 ? "0000000000000000FFFF00000100007F:9C40" : "0100007F:" + QString::number(40000 + n, 16).toUpper().toStdString();
            // The columns must stay in the kernel's order, since the parser finds them by place:
            // the state after the two addresses, then the queues, the timer and the retransmits,
            // then the uid, the timeout and the inode.
            table += "   " + std::to_string(n) + ": " + local + " " + (f[2] + ":" + f[3]).toStdString() + " "
                + f[1].toStdString() + " 00000000:00000000 00:00000000 00000000  " + f[0].toStdString() + "        0 "
                + std::to_string(5000 + n) + " 1 0\n";
            ++n;
        }
        const std::vector<common::TcpSocket> connections = instance::parseConnectionsTo(table, 54321, "127.0.0.1");
        // The names come from a function passed in, so the expected sentences don't depend on the
        // accounts of the machine the test runs on.
        const std::string said
            = instance::describeCrowd(connections, 1000, [](long uid) { return "user" + std::to_string(uid); });
        QCOMPARE(QString::fromStdString(said), sentence);
    }

    // Who holds a port is one rule for the lifecycle, the gateway and the application: a
    // listener counts where a connection to (or a bind at) the address reaches it, bound to that
    // address or to a wildcard of either family, a v4-mapped one as its IPv4 address; at a
    // wildcard, every one on the port counts, and a name that is no address reaches none.
    void listenersCountWhereTheAddressReachesThem_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<std::vector<unsigned long>>("inodes");
        QTest::newRow("the gateway's address") << "127.0.0.1" << std::vector<unsigned long>{1, 2, 3, 5};
        QTest::newRow("another loopback address") << "127.0.0.2" << std::vector<unsigned long>{2, 3, 6};
        QTest::newRow("the IPv6 loopback") << "::1" << std::vector<unsigned long>{2, 3, 4};
        QTest::newRow("v4-mapped") << "::ffff:127.0.0.1" << std::vector<unsigned long>{1, 2, 3, 5};
        QTest::newRow("localhost") << "localhost" << std::vector<unsigned long>{1, 2, 3, 4, 5};
        QTest::newRow("the IPv4 wildcard") << "0.0.0.0" << std::vector<unsigned long>{1, 2, 3, 4, 5, 6};
        QTest::newRow("the IPv6 wildcard") << "::" << std::vector<unsigned long>{1, 2, 3, 4, 5, 6};
        // Not even the wildcard listeners count here: the name is neither looked up nor taken for
        // a wildcard.
        QTest::newRow("no address") << "backend.example" << std::vector<unsigned long>{};
    }
    void listenersCountWhereTheAddressReachesThem()
    {
        QFETCH(QString, at);
        QFETCH(std::vector<unsigned long>, inodes);
        // The remote part is the same short one in each row, for IPv6 too, so a row differs just
        // in its local address, state and inode.
        auto line = [](const char* local, const char* state, int inode) {
            return std::string("   0: ") + local + " 00000000:0000 " + state
                + " 00000000:00000000 00:00000000 00000000     0        0 " + std::to_string(inode) + " 1 0\n";
        };
        // The inodes number the sockets the rows above expect. 7 listens on port 54322 and 8 is a
        // connection, so neither may appear for any address.
        const std::string table =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            + line("0100007F:D431", "0A", 1) + line("00000000:D431", "0A", 2)
            + line("00000000000000000000000000000000:D431", "0A", 3)
            + line("00000000000000000000000001000000:D431", "0A", 4)
            + line("0000000000000000FFFF00000100007F:D431", "0A", 5) + line("0200007F:D431", "0A", 6)
            + line("0100007F:D432", "0A", 7) + line("0100007F:D431", "01", 8);
        QCOMPARE(instance::parseListeners(table, 54321, at.toStdString()), inodes);
    }

    // Whether a process listens on a port, as both programs ask it (the gateway of the one it
    // takes the port from, the lifecycle of a gateway it started): by the sockets in its
    // /proc/P/fd. A connected socket on the port, or a listener on another, is none; a child
    // that holds no socket of it is none.
    void aProcessListensOnAPortByItsSockets()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // No port was set, so it is 0 and the kernel picks a free one. A fixed number might be
        // taken on the machine that runs the test.
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener, 1) == 0);
        // Overwrites addr with the address really bound, which is how the chosen port becomes
        // known; the connect below uses it too.
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
        const int port = ntohs(addr.sin_port);
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Nobody calls accept: the kernel completes the connection by itself and keeps it in the
        // listener's queue.
        QVERIFY(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        auto closed = qScopeGuard([&] {
            ::close(client);
            ::close(listener);
        });
        QCOMPARE(instance::listenersOn(port).size(), size_t(1));
        // Joins the two sources the answer rests on: the inode the kernel's table gives for the
        // port, and the socket inodes found among this process's descriptors.
        QVERIFY(common::socketsHeldBy(::getpid()).count(instance::listenersOn(port).front()));
        QVERIFY(instance::listensOn(::getpid(), port));
        // A neighbouring port, where 65535 has none above it and takes 65534. Should some other
        // program listen there, the answer is still no, as the question is about this process.
        QVERIFY(!instance::listensOn(::getpid(), port == 65535 ? 65534 : port + 1));
        // The port has a listener, but the parent process doesn't hold it: sockets opened here
        // don't pass to a parent.
        QVERIFY(!instance::listensOn(::getppid(), port));
        ::close(listener);
        // The listener is closed already. Were the guard still to run, it would close the same
        // number a second time, by then perhaps another file's.
        closed.dismiss();
        QVERIFY(!instance::listensOn(::getpid(), port)); // its connection stays, on the port
        ::close(client);
    }
};

// Runs the slots without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(tst_InstanceProcesses)
#include "tst_InstanceProcesses.moc"
