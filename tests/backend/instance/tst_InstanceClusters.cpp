// Which folder owns which database: a folder's own cluster in db/, or one outside (as root,
// when PostgreSQL's user cannot reach the folder) whose record names its folder by path and by
// identity (device:inode, which a move keeps and a copy changes); when a reset may delete it;
// what a half-made folder needs; where PostgreSQL's socket and the application's port are.
#include "Conf.h"
#include "Decide.h"
#include "backend/instance/ClusterWorld.h"
#include "EarlierBuilds.h"
#include "common/FolderFiles.h"

#include <QtTest>

#include <map>
#include <set>

using instance::Adopt;
using instance::Repair;

namespace {
// The facts take std::string while the tables hold QString; toStdString gives UTF-8, so Swedish
// letters keep their bytes.
std::vector<std::string> names(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& n : list)
        out.push_back(n.toStdString());
    return out;
}

// Stands for a cluster kept outside its folder. As a constant with the lifetime of the program it
// can also lend its c_str() to the tables.
const std::string outside = "/var/lib/telmora/5f3a9c0e1b2d4a6f";
} // namespace

// Each test fills a struct of facts, by hand or through World, passes it to one decision function
// of namespace instance and compares the answer. The facts come from strings and in-memory maps,
// so no folder or running PostgreSQL has to be set up. Enum answers cross the tables as int, so a
// failed comparison prints the enumerator's number.
class tst_InstanceClusters : public QObject {
    Q_OBJECT

private slots:
    // books was made as root under a closed parent: its cluster outside, recorded with
    // books' path and identity 1:100. Then it is moved, copied, or both.
    void outsideClusterFollowsItsFolder_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("originalThere");  // books still at its path, recording the cluster
        QTest::addColumn<QString>("recordIdentity"); // empty: an earlier build's record
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("adopt");
        QTest::addColumn<QString>("movedFrom");
        // Path and identity both agree with the record, so there is nothing to write.
        QTest::newRow("the folder itself") << "/r/books" << "1:100" << true << "1:100" << false << int(Adopt::None) << "";
        // The identity 1:100 is the recorded one and only the path differs: the same folder under
        // a new name. It is accepted, the record is to be written anew, and movedFrom tells the
        // old path.
        QTest::newRow("moved") << "/r/books2" << "1:100" << false << "1:100" << false << int(Adopt::Record) << "/r/books";
        // The identity 1:200 is not the recorded 1:100, so this folder did not get here by a move.
        // Using the cluster would let two folders share one database.
        QTest::newRow("a copy beside the original") << "/r/books-backup" << "1:200" << true << "1:100" << true
                                                    << int(Adopt::None) << "";
        // That the original is gone from its path changes nothing: the identity still says this is
        // a copy, and the original may live on elsewhere under its own identity.
        QTest::newRow("a copy, the original moved") << "/r/books-backup" << "1:200" << false << "1:100" << true
                                                    << int(Adopt::None) << "";
        // The mirror image of a move: the path is right and the identity wrong. A path can be
        // taken over by a new folder, so it is not enough on its own once an identity is recorded.
        QTest::newRow("another folder made at the original's path") << "/r/books" << "1:300" << false << "1:100" << true
                                                                    << int(Adopt::None) << "";
        // Without a recorded identity the path is all there is to compare. It matches, so the
        // folder is accepted, and Adopt::Record has the record written with what it lacks.
        QTest::newRow("earlier record, the folder itself") << "/r/books" << "1:100" << true << "" << false
                                                           << int(Adopt::Record) << "";
        // The folder may have been moved, but a record without an identity cannot tell a move from
        // a copy, so the answer is a refusal and the owner has to decide.
        QTest::newRow("earlier record, its path gone") << "/r/books2" << "1:100" << false << "" << true
                                                       << int(Adopt::None) << "";
        // Neither the path matches nor is there an identity to compare, so the copy is refused
        // here as well.
        QTest::newRow("earlier record, a copy beside the original") << "/r/books-backup" << "1:200" << true << "" << true
                                                                    << int(Adopt::None) << "";
    }
    void outsideClusterFollowsItsFolder()
    {
        QFETCH(QString, data);
        QFETCH(QString, identity);
        QFETCH(bool, originalThere);
        QFETCH(QString, recordIdentity);
        QFETCH(bool, refused);
        QFETCH(int, adopt);
        QFETCH(QString, movedFrom);
        World world;
        // PostgreSQL's user cannot reach the folder, which is the reason for the cluster lying
        // outside.
        world.reaches = false;
        world.clusters.insert(outside);
        // The record keeps the path books had when the cluster was made, in every row; the rows
        // vary only the identity beside it.
        world.records[outside] = {"/r/books", recordIdentity.toStdString(), true};
        if (originalThere)
            world.folders["/r/books"] = outside;
        // The folder asked about has a backend.conf naming the cluster, as it would after a move
        // or a copy, since the file goes along. Where it is /r/books itself, this repeats the
        // entry above with the same value.
        world.folders[data.toStdString()] = outside;
        const instance::Cluster c = instance::resolveCluster(world.facts(data.toStdString(), identity.toStdString(), outside));
        // The base is told in refusals too, so a caller can name the database it is not allowed to
        // use.
        QCOMPARE(c.base, outside);
        QCOMPARE(!c.refusal.empty(), refused);
        QCOMPARE(int(c.adopt), adopt);
        // Set only in the row "moved"; a refused copy must not be presented as a folder that
        // moved.
        QCOMPARE(QString::fromStdString(c.movedFrom), movedFrom);
        if (refused) {
            // It names the database, the folder it was made for and the way out.
            QVERIFY2(c.refusal.find(outside) != std::string::npos, c.refusal.c_str());
            QVERIFY2(c.refusal.find("/r/books") != std::string::npos, c.refusal.c_str());
            // The command has to name the folder asked about, not the original: run as printed, it
            // must act on the right one.
            QVERIFY2(c.refusal.find("scripts/backend adopt --data " + data.toStdString()) != std::string::npos,
                     c.refusal.c_str());
            // A refusal over ownership also says whose copy the folder is, in a field of its own,
            // so callers need not read it out of the text.
            QVERIFY(!c.copyOf.empty());
        }
    }

    void clusterInTheFolder_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("there");
        QTest::addColumn<bool>("reaches");
        QTest::addColumn<QString>("refusal"); // a part of it; empty: none
        QTest::addColumn<int>("adopt");
        QTest::addColumn<bool>("closed"); // the cluster is telmora-db's, closed to this user (root ran it)
        QTest::newRow("where it was made") << "/d/books/db" << true << true << "" << int(Adopt::None) << false;
        // backend.conf still names the old path, but a cluster lies in this folder's own db/. That
        // one is used, and Adopt::Conf asks for backend.conf to be brought in line. No identity is
        // needed to decide: the cluster came along with the folder.
        QTest::newRow("moved or copied") << "/old/books/db" << true << true << "" << int(Adopt::Conf) << false;
        // backend.conf records a database that is not there. Taking this for a new folder would
        // put an empty database in the place of lost books, so it is refused.
        QTest::newRow("removed") << "/d/books/db" << false << true << "is missing: backend.conf records it in /d/books/db"
                                 << int(Adopt::None) << false;
        // The cluster is there, but PostgreSQL's user cannot get at it. It stays the folder's
        // cluster, with a refusal, instead of a new one being made outside.
        QTest::newRow("closed to PostgreSQL's user") << "/d/books/db" << true << false << "cannot reach it there"
                                                     << int(Adopt::None) << false;
        // Root ran it with an earlier build: whose it is and the way back, never that it is missing.
        const char* closedRefusal = "in /d/books/db is telmora-db's and closed to owner, as root ran this folder's "
                                    "backend with an earlier build; nothing was changed, and no empty database is "
                                    "made in its place. As root, stop it if it runs (scripts/backend stop --data "
                                    "/d/books), then give the folder back to owner (chown -R owner /d/books)";
        // "there" is false since this user cannot look into db/ and so sees no cluster. The entry
        // in World::closed is what keeps this apart from the row "removed".
        QTest::newRow("root's, closed to the owner") << "/d/books/db" << false << true << closedRefusal
                                                     << int(Adopt::None) << true;
        // Nothing is recorded and no cluster is visible, which looks just like a new folder. Only
        // the owner of the closed db/ shows that there is something in it, so this row guards
        // against starting empty.
        QTest::newRow("root's, its backend.conf unread") << "" << false << true << closedRefusal << int(Adopt::None)
                                                         << true;
    }
    void clusterInTheFolder()
    {
        QFETCH(QString, stored);
        QFETCH(bool, there);
        QFETCH(bool, reaches);
        QFETCH(QString, refusal);
        QFETCH(int, adopt);
        QFETCH(bool, closed);
        World world;
        world.reaches = reaches;
        if (there)
            world.clusters.insert("/d/books/db");
        if (closed)
            world.closed["/d/books/db"] = "telmora-db";
        const instance::Cluster c = instance::resolveCluster(world.facts("/d/books", "1:1", stored.toStdString()));
        // In every row the answer is the folder's own db/, even where backend.conf names a path
        // elsewhere.
        QCOMPARE(c.base, std::string("/d/books/db"));
        // fresh would let a caller make a new cluster, so it must be false even in the rows where
        // no cluster is seen.
        QVERIFY(!c.fresh);
        QCOMPARE(c.closedTo, std::string(closed ? "telmora-db" : ""));
        // Any text contains the empty string, so for rows without a refusal this line proves
        // nothing; the next one does.
        QCOMPARE(QString::fromStdString(c.refusal).contains(refusal), true);
        QCOMPARE(c.refusal.empty(), refusal.isEmpty());
        QCOMPARE(int(c.adopt), adopt);
    }

    // A backend.conf copied from the folder A into B records A's database, stamped aaaa: B is
    // refused with whose it is and the way out, unless B's db/ holds that same database (a copy of
    // the whole folder, or the folder moved) or A's database is not there to be told by.
    void copiedConf_data()
    {
        QTest::addColumn<bool>("aThere");     // A at its path, its backend.conf recording A/db
        QTest::addColumn<QString>("aStamp");  // A/db's stamp; empty: no database there
        QTest::addColumn<QString>("bStamp");  // B/db's stamp; empty: no database there
        QTest::addColumn<QStringList>("says"); // empty: not refused as a copied backend.conf
        // B has no database, and A's carries the very stamp that B's backend.conf records.
        // Starting would work on A's books, so the refusal offers both ways out: start A, or
        // remove the copied file.
        QTest::newRow("copied alone") << true << "aaaa" << ""
                                      << QStringList{"/d/B/backend.conf was copied from /d/A", "in /d/A/db",
                                                     "scripts/backend start --data /d/A", "rm /d/B/backend.conf"};
        // B has books of its own, stamped bbbb, while its backend.conf speaks of aaaa. Removing
        // the file is not among the expected ways out here; adopting ties B to its own database
        // again.
        QTest::newRow("copied over B's own") << true << "aaaa" << "bbbb"
                                             << QStringList{"/d/B/backend.conf was copied from /d/A", "not its own in /d/B/db",
                                                            "scripts/backend adopt --data /d/B"};
        // Both databases carry the stamp aaaa, and B's backend.conf agrees with the one in B/db.
        // So B works on its own copy and is not refused, even with A still there.
        QTest::newRow("the whole folder copied") << true << "aaaa" << "aaaa" << QStringList{};
        QTest::newRow("moved") << false << "" << "aaaa" << QStringList{};
        // There is a database at A's path, but its stamp cccc is not the recorded aaaa: it belongs
        // to a later folder. The one in B/db does match, so B is the folder that moved.
        QTest::newRow("moved, a new folder at its old path") << true << "cccc" << "aaaa" << QStringList{};
        // No stamp anywhere can tell whose file it is. B is still refused, as its database is
        // missing, but the text must not claim a copy; see the last comparison of the test.
        QTest::newRow("A's database gone too") << true << "" << "" << QStringList{};
    }
    void copiedConf()
    {
        QFETCH(bool, aThere);
        QFETCH(QString, aStamp);
        QFETCH(QString, bStamp);
        QFETCH(QStringList, says);
        World world;
        if (aThere)
            world.folders["/d/A"] = "/d/A/db";
        // In every row B's backend.conf names A's db/, the trace that copying and moving leave
        // alike. What lies in the two db/ folders has to tell them apart.
        world.folders["/d/B"] = "/d/A/db";
        // Runs the same set-up for both places. An empty stamp leaves the place out altogether, so
        // there is neither a cluster nor a folder there.
        for (const auto& [base, stamp] : {std::pair{std::string("/d/A/db"), aStamp}, std::pair{std::string("/d/B/db"), bStamp}}) {
            if (stamp.isEmpty())
                continue;
            world.clusters.insert(base);
            world.left[base].folder = true;
            world.left[base].stampedId = stamp.toStdString();
        }
        instance::ClusterFacts f = world.facts("/d/B", "1:2", "/d/A/db");
        // The cluster id that B's backend.conf carries, fixed for all rows; the stamps are
        // compared with this one.
        f.confId = "aaaa";
        const instance::Cluster c = instance::resolveCluster(f);
        QCOMPARE(c.base, std::string("/d/B/db"));
        // confOf names the folder the file came from and is set only when the file is taken for a
        // copy, so a caller can tell this refusal from others.
        QCOMPARE(c.confOf, std::string(says.isEmpty() ? "" : "/d/A"));
        for (const QString& part : says)
            QVERIFY2(c.refusal.find(part.toStdString()) != std::string::npos, c.refusal.c_str());
        if (says.isEmpty())
            QVERIFY2(c.refusal.find("copied") == std::string::npos, c.refusal.c_str());
        // Without a copied file, B starts exactly when it has a database of its own. The row "A's
        // database gone too" has none, so a refusal is expected there although "says" is empty.
        QCOMPARE(c.refusal.empty(), says.isEmpty() && !bStamp.isEmpty());
    }

    void newFolderGetsItsClusterWhereItsUserReaches_data()
    {
        QTest::addColumn<bool>("reaches");
        QTest::addColumn<QString>("base");
        // With the folder within reach, the cluster goes into its db/, where it follows a move or
        // a copy of the folder without any record.
        QTest::newRow("reachable: in the folder") << true << "/d/books/db";
        // The last part of the path is the freshName that World hands out, so the expected base
        // can be written down in full. The name carries nothing of the folder's path.
        QTest::newRow("closed: outside") << false << "/var/lib/telmora/0123456789abcdef";
    }
    void newFolderGetsItsClusterWhereItsUserReaches()
    {
        QFETCH(bool, reaches);
        QFETCH(QString, base);
        World world;
        world.reaches = reaches;
        // An empty stored base and a world without clusters, records or leftovers: only such a
        // folder may be answered with fresh.
        const instance::Cluster c = instance::resolveCluster(world.facts("/d/books", "1:1", ""));
        QCOMPARE(QString::fromStdString(c.base), base);
        QVERIFY(c.fresh && c.refusal.empty());
    }

    // backend.conf lost its record (a start cut short before it wrote it, or the file lost): the
    // cluster outside whose record names this folder, by path and identity, is its own, also
    // where PostgreSQL's user reaches the folder (root gave it back, cluster and all, to its
    // owner); another's never is.
    void unrecordedOutsideClusterIsFoundByItsRecord_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("reaches");
        QTest::addColumn<bool>("found");
        // The path is the same in all four rows, so the identity alone decides whether the record
        // is this folder's.
        QTest::newRow("this folder") << "1:100" << false << true;
        QTest::newRow("a copy of it") << "1:200" << false << false;
        // A folder within reach would get a new cluster in db/. The record outside has to be
        // looked for before that, or its books would seem to be gone.
        QTest::newRow("this folder, which its user reaches") << "1:100" << true << true;
        // Another identity means the record is not this folder's; it gets a new cluster, and is
        // not refused, as nothing in it names the other one.
        QTest::newRow("a copy of it, which its user reaches") << "1:200" << true << false;
    }
    void unrecordedOutsideClusterIsFoundByItsRecord()
    {
        QFETCH(QString, identity);
        QFETCH(bool, reaches);
        QFETCH(bool, found);
        World world;
        world.reaches = reaches;
        world.clusters.insert(outside);
        world.records[outside] = {"/r/books", "1:100", true};
        // The stored base is empty, which is how a lost record in backend.conf looks to the
        // decision.
        instance::ClusterFacts f = world.facts("/r/books", identity.toStdString(), "");
        // Stands in for a search through the records outside. It answers only when path and
        // identity both match, and otherwise with an empty string for "none found". It refers to
        // world and f, so both must outlive the call below.
        f.recordedOutside = [&] {
            const auto& r = world.records.at(outside);
            return r.path == f.data && r.identity == f.identity ? outside : std::string();
        };
        const instance::Cluster c = instance::resolveCluster(f);
        QCOMPARE(c.base == outside, found);
        // Found and fresh exclude each other: either the recorded cluster is used or a new one is
        // made.
        QCOMPARE(c.fresh, !found);
        QVERIFY(c.refusal.empty());
    }

    // books' db/ was moved to another disk (/disk/db) and a link to it left in its place; cp -a
    // copies the link. Such a db/ is the folder's while no other folder's db/ leads there: the
    // cluster then records the folder, as one outside does. A copy is refused, with the way
    // out (adopt, or a copy of the cluster in place of the link).
    void linkedDatabase_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("recordPath"); // empty: the cluster records no folder yet
        QTest::addColumn<QString>("recordIdentity");
        QTest::addColumn<bool>("originalLeadsThere"); // /d/books's db/ leads to /disk/db
        QTest::addColumn<QString>("refusal");         // a part of it; empty: none
        QTest::addColumn<bool>("recordFolder");
        const char* copy = "/d/backup is a copy of /d/books: its db/ links to /disk/db";
        // The database holds no record yet, and no other folder leads to it. The folder is taken
        // as its owner, and recordFolder asks for this to be written down, so that a later copy
        // can be told from it.
        QTest::newRow("the folder, first started through the link") << "/d/books" << "1:1" << "" << "" << true << ""
                                                                    << true;
        // The record already names this path and identity, so it need not be written again.
        QTest::newRow("the folder, recorded") << "/d/books" << "1:1" << "/d/books" << "1:1" << true << "" << false;
        // Same identity, new path: a move. The record still says /d/books and has to be renewed.
        QTest::newRow("the folder moved") << "/d/books2" << "1:1" << "/d/books" << "1:1" << false << "" << true;
        // With no record to go by, the evidence is that the db/ of /d/books leads to the same
        // place. Two folders on one database is what must not happen, so the second is refused.
        QTest::newRow("a copy before any record") << "/d/backup" << "1:2" << "" << "" << true << copy << false;
        QTest::newRow("a copy of the recorded folder") << "/d/backup" << "1:2" << "/d/books" << "1:1" << true << copy
                                                       << false;
        // The db/ of /d/books no longer shares the target, but the record still names it with
        // identity 1:1 against 1:2 here. The record alone suffices for a refusal, in other words,
        // since no second folder can be pointed to.
        QTest::newRow("a copy whose original leads elsewhere now")
            << "/d/backup" << "1:2" << "/d/books" << "1:1" << false << "was made for the folder /d/books" << false;
        // Neither a record nor a second folder speaks against it, so the folder is accepted and
        // recorded, whatever path backend.conf gives.
        QTest::newRow("the only folder leading there, nothing recorded") << "/d/backup" << "1:2" << "" << "" << false << ""
                                                                         << true;
    }
    void linkedDatabase()
    {
        QFETCH(QString, data);
        QFETCH(QString, identity);
        QFETCH(QString, recordPath);
        QFETCH(QString, recordIdentity);
        QFETCH(bool, originalLeadsThere);
        QFETCH(QString, refusal);
        QFETCH(bool, recordFolder);
        // The base is the path through the link, not the link's target. Clusters and records are
        // therefore entered in the world under this path.
        const std::string base = data.toStdString() + "/db";
        World world;
        world.clusters.insert(base);
        if (!recordPath.isEmpty())
            world.records[base] = {recordPath.toStdString(), recordIdentity.toStdString(), true};
        // sharesDb is about other folders, so /d/books is not entered as sharing with itself when
        // it is the folder asked about.
        if (originalLeadsThere && data != "/d/books")
            world.sharingDb.insert("/d/books");
        // The stored base is /d/books/db in every row, as a backend.conf that came along with a
        // move or copy would have it.
        instance::ClusterFacts f = world.facts(data.toStdString(), identity.toStdString(), "/d/books/db");
        // This is what makes the case: with a plain db/ the cluster would simply belong to the
        // folder it lies in, and no record would be asked for.
        f.dbLinkedTo = "/disk/db";
        const instance::Cluster c = instance::resolveCluster(f);
        QCOMPARE(c.base, base);
        QVERIFY2(QString::fromStdString(c.refusal).contains(refusal), c.refusal.c_str());
        QCOMPARE(c.refusal.empty(), refusal.isEmpty());
        QCOMPARE(c.recordFolder, recordFolder);
        // copyOf is filled exactly when the folder is refused, also in the row where the text
        // speaks of a record instead of a copy.
        QCOMPARE(c.copyOf.empty(), refusal.isEmpty());
        if (!refusal.isEmpty()) {
            QVERIFY2(c.refusal.find("scripts/backend adopt --data " + data.toStdString()) != std::string::npos, c.refusal.c_str());
            // Copying the cluster in place of the link is tested for only where another folder is
            // known to use it. The row refused by the record alone is held to the adopt command
            // and no more.
            if (refusal.contains("is a copy of"))
                QVERIFY2(c.refusal.find("cp -a /disk/db " + base) != std::string::npos, c.refusal.c_str());
        }
    }

    // What a folder given to a command is: a data folder of Telmora's (its backend.conf, the
    // stamp of its cluster, a cluster recorded for it outside, or only what a start makes before
    // backend.conf and a reset cut short leaves), or another program's or the owner's own, which
    // no command makes or deletes anything in.
    void whatAFolderIs_data()
    {
        // entries is the listing of the folder itself, db and making those of its db/ and db.new/.
        // The same names can lead to different kinds, depending on what stands beside them.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("db");    // in its db/
        QTest::addColumn<QStringList>("making"); // in its db.new/
        QTest::addColumn<bool>("recordedOutside");
        QTest::addColumn<int>("kind");
        using K = instance::FolderKind;
        const QStringList none;
        // What a finished db/ holds: the stamp, the cluster, its log and the socket folder.
        const QStringList cluster{"cluster-id", "pgdata", "postgresql.log", "sock"};
        QTest::newRow("not there") << false << none << none << none << false << int(K::Missing);
        QTest::newRow("empty") << true << none << none << none << false << int(K::Empty);
        // db and storage are names other programs use as well, and nothing in this db/ is a
        // cluster of ours. Taking the folder for Telmora's would let a reset delete in it.
        QTest::newRow("another program's, its own db/ and storage/")
            << true << QStringList{"app", "db", "storage"} << QStringList{"migrate", "schema.rb"} << none << false
            << int(K::Foreign);
        QTest::newRow("the owner's notes") << true << QStringList{"notes.txt"} << none << none << false << int(K::Foreign);
        // The empty lock is something a mere stop can leave in a folder, so it must not turn the
        // owner's folder into one of ours.
        QTest::newRow("a stop's lock beside the owner's files") << true << QStringList{"backend.lock", "notes.txt"} << none
                                                                << none << false << int(K::Foreign);
        QTest::newRow("a data folder") << true
                                       << QStringList{"backend.conf", "backend.lock", "db", "gateway.lock", "gateway.log",
                                                      "jwt-secret", "outbox", "storage"}
                                       << cluster << none << false << int(K::Telmoras);
        // With a backend.conf of ours in it, the owner's own files do not change what the folder
        // is.
        QTest::newRow("a data folder beside the owner's notes") << true << QStringList{"backend.conf", "notes.txt"} << none
                                                                << none << false << int(K::Telmoras);
        // The stamped cluster is a mark of its own, so a lost backend.conf does not orphan the
        // database.
        QTest::newRow("a stamped cluster, backend.conf lost") << true << QStringList{"db", "storage"} << cluster << none
                                                              << false << int(K::Telmoras);
        // A lock and nothing else is treated as an empty folder, so a first start that got no
        // further can simply be run again.
        QTest::newRow("a first start cut short at its lock") << true << QStringList{"backend.lock"} << none << none << false
                                                             << int(K::Empty);
        // No backend.conf and no stamp yet. The folder is known by the settings in
        // db.new/pgdata/postgresql.conf, which the reader set up in the test supplies.
        QTest::newRow("a first start cut short while it made the cluster")
            << true << QStringList{"backend.lock", "db.new"} << none << QStringList{"pgdata", "sock"} << false
            << int(K::Telmoras);
        QTest::newRow("an earlier build's first start cut short after initdb")
            << true << QStringList{"backend.lock", "db"} << QStringList{"initdb.log", "pgdata", "sock"} << none << false
            << int(K::Telmoras);
        // What is left are names that anyone might use, without a database or a backend.conf, so
        // the folder is not claimed.
        QTest::newRow("a reset cut short after backend.conf")
            << true << QStringList{"backend.lock", "demo-user", "gateway.handover", "gateway.lock", "gateway.log"} << none
            << none << false << int(K::Foreign);
        // A secret, an outbox and documents show that a backend may have run here, but names prove
        // nothing. The next row has the same listing, and there the cluster recorded outside turns
        // the answer round.
        QTest::newRow("documents, neither backend.conf nor a database")
            << true << QStringList{"gateway.log", "jwt-secret", "outbox", "storage"} << none << none << false
            << int(K::Foreign);
        QTest::newRow("documents, the database recorded outside")
            << true << QStringList{"gateway.log", "jwt-secret", "outbox", "storage"} << none << none << true
            << int(K::Telmoras);
    }
    void whatAFolderIs()
    {
        QFETCH(bool, exists);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, db);
        QFETCH(QStringList, making);
        QFETCH(bool, recordedOutside);
        QFETCH(int, kind);
        // conf gets our text in each row, also where the listing has no backend.conf. The row with
        // only notes.txt must still come out as foreign, so it is the listing that decides whether
        // the text counts.
        instance::FolderFacts f;
        f.exists = exists;
        f.entries = names(entries);
        f.dbFolder = entries.contains("db");
        f.dbEntries = names(db);
        f.makingFolder = entries.contains("db.new");
        f.makingEntries = names(making);
        f.recordedOutside = recordedOutside;
        // As our files: backend.conf as we write it, a cluster PostgreSQL's PG_VERSION in its pgdata/
        // and Telmora's settings in its postgresql.conf.
        f.conf = instance::formatConf({});
        // Tied to the listing: a db/ with a pgdata entry counts as having PG_VERSION.
        // whatMarksAFolder varies the two apart from each other.
        f.dbPgVersion = db.contains("pgdata");
        // Serves file contents by their path within the folder. Settings exist only where the row
        // lists a pgdata, in db/ or db.new/; for any other name there is nothing to read, which is
        // not the same as an empty file.
        f.text = [&](const std::string& name) -> std::optional<std::string> {
            if ((name == "db/pgdata/postgresql.conf" && db.contains("pgdata"))
                || (name == "db.new/pgdata/postgresql.conf" && making.contains("pgdata")))
                return std::string("max_connections = 100\n\n# telmora local backend\nlisten_addresses = ''\n");
            return std::nullopt;
        };
        QCOMPARE(int(instance::folderKind(f)), kind);
    }

    // A file or folder named as ours marks no folder by its name: another program's backend.conf
    // (not one we wrote), or a db/ with a stamp but no cluster of PostgreSQL's, beside files of
    // the owner's, is no data folder of Telmora's; one beside nothing else but what a start
    // leaves is one where the backend.conf is ours.
    void whatMarksAFolder_data()
    {
        // confOurs chooses what backend.conf says and dbPgVersion whether db/pgdata holds
        // PG_VERSION, so name and content can disagree.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("db");
        QTest::addColumn<bool>("confOurs");
        QTest::addColumn<bool>("dbPgVersion");
        QTest::addColumn<int>("kind");
        using K = instance::FolderKind;
        const QStringList none, stamped{"cluster-id", "pgdata", "sock"};
        // One listing for two rows: the first two differ only in who wrote backend.conf, and that
        // alone turns the answer.
        const QStringList others{"backend.conf", "db", "notes.txt", "storage"};
        QTest::newRow("another program's backend.conf, db/ and storage/") << others << QStringList{"data.sqlite"} << false
                                                                         << false << int(K::Foreign);
        QTest::newRow("our backend.conf beside the owner's files") << others << QStringList{"data.sqlite"} << true << false
                                                                  << int(K::Telmoras);
        QTest::newRow("another program's backend.conf alone") << QStringList{"backend.conf"} << none << false << false
                                                             << int(K::Foreign);
        // The lock does not help a foreign backend.conf along. The row after it has the same two
        // names with our text, and is ours.
        QTest::newRow("another program's backend.conf, a start's lock")
            << QStringList{"backend.conf", "backend.lock"} << none << false << false << int(K::Foreign);
        QTest::newRow("our backend.conf, a start's lock") << QStringList{"backend.conf", "backend.lock"} << none << true
                                                         << false << int(K::Telmoras);
        // There is a stamp and even a pgdata with our settings, but no PG_VERSION, so it is no
        // cluster; and notes.txt rules out a mere leftover of a start. Compare the last row, where
        // only a start's files are present.
        QTest::newRow("a stamp without PG_VERSION beside the owner's notes")
            << QStringList{"db", "notes.txt"} << stamped << false << false << int(K::Foreign);
        // PG_VERSION makes the stamp a full mark, and then the owner's notes beside it no longer
        // matter.
        QTest::newRow("a stamped cluster beside the owner's notes") << QStringList{"db", "notes.txt"} << stamped << false
                                                                   << true << int(K::Telmoras);
        // No stamp and no PG_VERSION, but nothing besides what a start makes, and our settings in
        // postgresql.conf. That is enough in such a folder, and would not be beside the owner's
        // files.
        QTest::newRow("a cluster's folder, its socket's name too")
            << QStringList{"backend.lock", "db"} << QStringList{"pgdata", "sock", "socket-name"} << false << false
            << int(K::Telmoras);
    }
    void whatMarksAFolder()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, db);
        QFETCH(bool, confOurs);
        QFETCH(bool, dbPgVersion);
        QFETCH(int, kind);
        instance::FolderFacts f;
        f.exists = true;
        for (const QString& n : entries)
            f.entries.push_back(n.toStdString());
        f.dbFolder = entries.contains("db");
        for (const QString& n : db)
            f.dbEntries.push_back(n.toStdString());
        // The foreign text is a plausible setting of another program, without the header that
        // formatConf writes.
        f.conf = confOurs ? instance::formatConf({}) : std::string("listen=8080\n");
        f.dbPgVersion = dbPgVersion;
        // A cluster's pgdata/ is one of ours: Telmora's settings in its postgresql.conf.
        f.text = [&](const std::string& name) -> std::optional<std::string> {
            if (name == "db/pgdata/postgresql.conf" && db.contains("pgdata"))
                return std::string("# telmora local backend\n");
            return std::nullopt;
        };
        QCOMPARE(int(instance::folderKind(f)), kind);
    }

    // Beside no mark (backend.conf of ours, a stamped cluster, a record outside), a file named as
    // one of ours is no mark, whatever it holds: only an earlier build's exact layout is, its
    // lock (an empty file) first, beside what a start cut short before backend.conf or a reset
    // leaves. A headerless backend.conf is a mark only as an earlier build wrote it.
    void aNameIsNoMark_data()
    {
        // filled lists the entries that are not empty, as an empty lock and a lock with content
        // are judged differently. conf is the text of backend.conf and counts only where that file
        // is listed.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("filled"); // those that are no empty file
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<int>("kind");
        using K = instance::FolderKind;
        // A foreign project that happens to have a file called backend.conf. The loop further down
        // tries several contents in it.
        const QStringList project{"backend.conf", "notes.txt", "src"};
        QTest::newRow("a gateway's log alone") << QStringList{"gateway.log"} << QStringList{"gateway.log"} << QByteArray()
                                               << int(K::Foreign);
        QTest::newRow("the demo user's file alone") << QStringList{"demo-user"} << QStringList{"demo-user"} << QByteArray()
                                                    << int(K::Foreign);
        QTest::newRow("a port file alone") << QStringList{"gateway.port"} << QStringList{"gateway.port"} << QByteArray()
                                           << int(K::Foreign);
        // Being empty does not help here; only a lock is accepted for being an empty file.
        QTest::newRow("an empty port file alone") << QStringList{"gateway.port"} << QStringList{} << QByteArray()
                                                  << int(K::Foreign);
        QTest::newRow("a gateway's files, planted") << QStringList{"gateway.pid", "gateway.port"}
                                                    << QStringList{"gateway.pid", "gateway.port"} << QByteArray() << int(K::Foreign);
        // A start's lock is an empty file, so one with content was written by someone else.
        QTest::newRow("a lock that holds something") << QStringList{"backend.lock"} << QStringList{"backend.lock"} << QByteArray()
                                                     << int(K::Foreign);
        QTest::newRow("a lock beside a gateway's pid") << QStringList{"backend.lock", "gateway.pid"}
                                                       << QStringList{"gateway.pid"} << QByteArray() << int(K::Foreign);
        // Both locks are empty and nothing else is left, which is how a finished reset leaves the
        // folder, so it counts as empty and can be started anew.
        QTest::newRow("a reset done") << QStringList{"backend.lock", "gateway.lock"} << QStringList{} << QByteArray()
                                      << int(K::Empty);
        // The same two names as the row before. The content of gateway.lock is the only
        // difference, and it makes the folder foreign.
        QTest::newRow("a reset done, its gateway's lock holding something")
            << QStringList{"backend.lock", "gateway.lock"} << QStringList{"gateway.lock"} << QByteArray() << int(K::Foreign);
        // A backend.conf set aside under this name does not stand in the way of a start, even
        // though it holds text.
        QTest::newRow("another user's backend.conf set aside as the refusal said")
            << QStringList{"backend.conf.aside"} << QStringList{"backend.conf.aside"} << QByteArray() << int(K::Empty);
        QTest::newRow("a file set aside beside the owner's notes") << QStringList{"backend.conf.aside", "notes.txt"}
                                                                   << QStringList{"backend.conf.aside", "notes.txt"}
                                                                   << QByteArray() << int(K::Foreign);
        // Only the known name with the ending counts, not any file ending in ".aside"; otherwise
        // files of the owner's would be passed over.
        QTest::newRow("a file of the owner's ending so") << QStringList{"notes.aside"} << QStringList{"notes.aside"}
                                                         << QByteArray() << int(K::Foreign);
        // The header that formatConf writes suffices, with no lock or database beside it.
        QTest::newRow("a first start marks the folder") << QStringList{"backend.conf"} << QStringList{"backend.conf"}
                                                        << QByteArray::fromStdString(instance::formatConf({})) << int(K::Telmoras);
        // Each text uses a setting name that our own file could also have, but has no header. A
        // single key, or the pair of storage and outbox, must not pass for a mark.
        for (const char* conf : {"port=8080\n", "cluster_id=deadbeef\n", "jwt_secret_file=/etc/passwd\n",
                                 "storage=/srv/x\noutbox=/srv/y\n"})
            QTest::addRow("a project's backend.conf: %s", conf) << project << project << QByteArray(conf) << int(K::Foreign);
        // Also without a header, but cluster_base and cluster_id stand together, beside a lock and
        // a db/. This is the one headerless form that is accepted. The lock is left out of the
        // filled entries, so it is empty.
        QTest::newRow("an earlier build's backend.conf before its header")
            << QStringList{"backend.conf", "backend.lock", "db"} << QStringList{"backend.conf", "db"}
            << QByteArray("cluster_base=/d/bok/db\ncluster_id=0f3a9c\n") << int(K::Telmoras);
    }
    void aNameIsNoMark()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, filled);
        QFETCH(QByteArray, conf);
        QFETCH(int, kind);
        instance::FolderFacts f;
        f.exists = true;
        for (const QString& n : entries)
            f.entries.push_back(n.toStdString());
        for (const QString& n : filled)
            f.filled.push_back(n.toStdString());
        // Left unset when the file is not listed, so that "no backend.conf" and "an empty one"
        // stay apart.
        if (entries.contains("backend.conf"))
            f.conf = conf.toStdString();
        f.dbFolder = entries.contains("db");
        QCOMPARE(int(instance::folderKind(f)), kind);
    }

    // Without a mark, a folder is Telmora's only where what an earlier build's start left there
    // holds what only that start wrote (read, never named): Telmora's settings in its cluster's
    // postgresql.conf, or initdb's log of making this folder's cluster. An empty lock file beside
    // files named as ours, or another program's cluster, shows nothing.
    void whatAnEarlierStartLeft_data()
    {
        // texts gives the contents of files by their path in the folder. A file listed in the
        // other columns but not here cannot be read.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("db");
        QTest::addColumn<QStringList>("making");
        QTest::addColumn<QStringList>("texts"); // "name=what it holds", or "name=socket"
        QTest::addColumn<int>("kind");
        using K = instance::FolderKind;
        const QStringList none;
        // %1 takes the folder that initdb reports creating. The path is the telling part: with
        // another folder in its place the same log proves nothing.
        const QString initdb = "The files belonging to this database system will be owned by user \"anna\".\n\n"
                               "creating directory %1 ... ok\ncreating subdirectories ... ok\n";
        const QString settings = "max_connections = 100\n\n# telmora local backend\nlisten_addresses = ''\n";
        // A working configuration that lacks only the line about Telmora, so a decision that
        // merely looked for some postgresql.conf would fail the rows using it.
        const QString theirs = "max_connections = 100\nlisten_addresses = '*'\n";
        const QStringList lock{"backend.lock"};
        QTest::newRow("an empty lock beside a gateway's log")
            << QStringList{"backend.lock", "gateway.log"} << none << none << QStringList{"gateway.log=kompilering klar\n"}
            << int(K::Foreign);
        QTest::newRow("an empty lock beside the demo user's file")
            << QStringList{"backend.lock", "demo-user"} << none << none << QStringList{"demo-user=demo@telmora.local\n"}
            << int(K::Foreign);
        // The log names the right folder, but there is no pgdata beside it. A log without the
        // cluster it speaks of is no mark here.
        QTest::newRow("an empty lock beside db.new/initdb.log")
            << QStringList{"backend.lock", "db.new"} << none << QStringList{"initdb.log"}
            << QStringList{"db.new/initdb.log=" + initdb.arg("/d/bok/db.new/pgdata")} << int(K::Foreign);
        QTest::newRow("an empty lock beside a db/ of files named as a cluster's")
            << QStringList{"backend.lock", "db"} << QStringList{"pgdata", "postgresql.log"} << none
            << QStringList{"db/postgresql.log=min logg\n"} << int(K::Foreign);
        QTest::newRow("an empty lock beside another program's cluster")
            << QStringList{"backend.lock", "db"} << QStringList{"pgdata"} << none
            << QStringList{"db/pgdata/postgresql.conf=" + theirs} << int(K::Foreign);
        // The stamp is a file anyone could have named so. With settings that are not ours the
        // cluster stays foreign, even though it is a whole one.
        QTest::newRow("another program's cluster, stamped")
            << QStringList{"db"} << QStringList{"cluster-id", "pgdata"} << none
            << QStringList{"db/pgdata/postgresql.conf=" + theirs} << int(K::Foreign);
        // The folder of the test is /d/bok, and the log speaks of /d/annan: a log copied from
        // elsewhere does not claim this cluster.
        QTest::newRow("an initdb log of another folder's cluster")
            << QStringList{"backend.lock", "db"} << QStringList{"initdb.log", "pgdata", "sock"} << none
            << QStringList{"db/initdb.log=" + initdb.arg("/d/annan/db/pgdata")} << int(K::Foreign);
        // The settings were not written yet, so the log is the only evidence: it names
        // /d/bok/db/pgdata, the cluster beside it.
        QTest::newRow("an earlier build's start cut short after initdb")
            << QStringList{"backend.lock", "db"} << QStringList{"initdb.log", "pgdata", "sock"} << none
            << QStringList{"db/initdb.log=" + initdb.arg("/d/bok/db/pgdata")} << int(K::Telmoras);
        // initdb words it differently when the folder exists already, so the match cannot hang on
        // "creating directory".
        QTest::newRow("the same as root, its pgdata made first")
            << QStringList{"backend.lock", "db"} << QStringList{"initdb.log", "pgdata", "sock"} << none
            << QStringList{"db/initdb.log=fixing permissions on existing directory /d/bok/db/pgdata ... ok\n"}
            << int(K::Telmoras);
        // initdb translates its messages, so what counts is the path in the log and not the words
        // round it.
        QTest::newRow("the same, initdb speaking Swedish")
            << QStringList{"backend.lock", "db"} << QStringList{"initdb.log", "pgdata", "sock"} << none
            << QStringList{"db/initdb.log=skapar katalog /d/bok/db/pgdata ... ok\n"} << int(K::Telmoras);
        // The expected path is only the beginning of the one in the log. A match has to end where
        // the path ends, or /d/bok/db/pgdata/x would pass for /d/bok/db/pgdata.
        QTest::newRow("a log naming a folder within that one")
            << QStringList{"backend.lock", "db"} << QStringList{"initdb.log", "pgdata", "sock"} << none
            << QStringList{"db/initdb.log=creating directory /d/bok/db/pgdata/x ... ok\n"} << int(K::Foreign);
        QTest::newRow("the same, without a lock (a build that took none)")
            << QStringList{"db"} << QStringList{"initdb.log", "pgdata", "sock"} << none
            << QStringList{"db/initdb.log=" + initdb.arg("/d/bok/db/pgdata")} << int(K::Telmoras);
        QTest::newRow("an earlier build's start cut short after its settings")
            << QStringList{"backend.lock", "db.new"} << none << QStringList{"pgdata", "sock"}
            << QStringList{"db.new/pgdata/postgresql.conf=" + settings} << int(K::Telmoras);
        // The file is there but not yet our part of it. Nothing in it tells whose it is, so the
        // folder is left alone, though the lock and db.new/ look right.
        QTest::newRow("an earlier build's start cut short before its settings")
            << QStringList{"backend.lock", "db.new"} << none << QStringList{"pgdata", "sock"}
            << QStringList{"db.new/pgdata/postgresql.conf=max_connections = 100\n"} << int(K::Foreign);
        // This log lies beside the cluster's folder, not in it, and names db.new/pgdata relative
        // to the data folder. It counts without any db.new/ left.
        QTest::newRow("the log of an earlier build's initdb that failed")
            << QStringList{"backend.lock", "db.initdb.log"} << none << none
            << QStringList{"db.initdb.log=" + initdb.arg("db.new/pgdata") + "initdb: error: could not write\n"}
            << int(K::Telmoras);
        QTest::newRow("a file named as that log") << QStringList{"backend.lock", "db.initdb.log"} << none << none
                                                 << QStringList{"db.initdb.log=mina anteckningar\n"} << int(K::Foreign);
        // A gateway's log shows nothing by itself, as the first row has it, but it does not spoil
        // the evidence of the settings either.
        QTest::newRow("what it left beside a gateway's log")
            << QStringList{"backend.lock", "db", "gateway.log"} << QStringList{"pgdata", "sock"} << none
            << QStringList{"db/pgdata/postgresql.conf=" + settings} << int(K::Telmoras);
        // The handover entry is accepted because it is a socket. The next row has an ordinary file
        // of the same name, which holds the owner's text and makes the folder foreign.
        QTest::newRow("a reset done, its gateway's handover socket left")
            << QStringList{"backend.lock", "gateway.handover", "gateway.lock"} << none << none << QStringList{"gateway.handover=socket"}
            << int(K::Empty);
        QTest::newRow("a file of the owner's named as that socket")
            << QStringList{"backend.lock", "gateway.handover"} << none << none << QStringList{"gateway.handover=mina anteckningar\n"}
            << int(K::Foreign);
        // Our settings without a stamp or backend.conf are weaker than a mark: they count only
        // beside a start's own files, and notes.txt is none.
        QTest::newRow("what it left beside the owner's notes")
            << QStringList{"backend.lock", "db", "notes.txt"} << QStringList{"pgdata", "sock"} << none
            << QStringList{"db/pgdata/postgresql.conf=" + settings} << int(K::Foreign);
    }
    void whatAnEarlierStartLeft()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, db);
        QFETCH(QStringList, making);
        QFETCH(QStringList, texts);
        QFETCH(int, kind);
        std::map<std::string, std::string> held;
        // Splits at the first "=" only. "db/pgdata/postgresql.conf=max_connections = 100" gives
        // the path as the key and leaves the equals signs in the settings as they are.
        for (const QString& t : texts)
            held[t.section(u'=', 0, 0).toStdString()] = t.section(u'=', 1).toStdString();
        instance::FolderFacts f;
        f.exists = true;
        // Needed for the rows with a log: the path in it is held against this one.
        f.path = "/d/bok";
        f.entries = names(entries);
        // Contents given for a name without a slash also mark that entry as not empty. The lock
        // appears in no texts column, so it is empty throughout.
        for (const auto& [name, text] : held)
            if (name.find('/') == std::string::npos)
                f.filled.push_back(name);
        // "socket": a socket, which holds nothing to read.
        for (const auto& [name, text] : held)
            if (text == "socket")
                f.sockets.push_back(name);
        f.dbFolder = entries.contains("db");
        f.dbEntries = names(db);
        // Set for another program's cluster as well, so those rows are decided by the settings and
        // not by a missing PG_VERSION.
        f.dbPgVersion = db.contains("pgdata");
        f.makingFolder = entries.contains("db.new");
        f.makingEntries = names(making);
        f.text = [&](const std::string& name) -> std::optional<std::string> {
            const auto it = held.find(name);
            // "No such file" is answered with nullopt, never with an empty text, so the decision
            // can tell the two apart.
            return it == held.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        QCOMPARE(int(instance::folderKind(f)), kind);
    }

    // What storage/ holds of the gateway's: documents under their ids, an upload being received.
    void whatStorageHolds()
    {
        // The first two are the gateway's: an id in lower case and an upload with its suffix. The
        // same id in upper case and a bare ".upload-" come close on purpose.
        const std::vector<std::string> names{"3f2a7c1e-9b4d-4e8a-a1c2-0d5e6f7a8b9c", ".upload-0a1b2c3d4e5f60718293a4b5",
                                             "keep.jpg", "3F2A7C1E-9B4D-4E8A-A1C2-0D5E6F7A8B9C", ".upload-", "notes.txt.tmp"};
        // Returns the names that are not the gateway's, in the order given. These are what a reset
        // must not delete unasked, so a near miss has to count as the owner's.
        QCOMPARE(instance::notStorageFiles(names),
                 (std::vector<std::string>{"keep.jpg", "3F2A7C1E-9B4D-4E8A-A1C2-0D5E6F7A8B9C", ".upload-", "notes.txt.tmp"}));
    }

    // What a reset deletes without a word: e-mails in outbox/ as the gateway names them (by
    // the entry's name), and in jwt-secret and demo-user what a start writes there (by the bytes).
    void whatTheBackendWrote_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("wrote");
        QTest::newRow("an e-mail") << "outbox" << QByteArray("20261224T101500Z-magiclink-0123456789abcdef.eml") << true;
        // The ".tmp" ending is accepted as well, or an e-mail cut off while being written would
        // count as the owner's file.
        QTest::newRow("an e-mail being written") << "outbox" << QByteArray("20261224T101500Z-recovery-0123456789abcdef.eml.tmp") << true;
        QTest::newRow("the owner's notes") << "outbox" << QByteArray("keep.txt") << false;
        QTest::newRow("an e-mail of the owner's") << "outbox" << QByteArray("brev.eml") << false;
        // Differs from the first row only in the case of the hex digits; the gateway writes lower
        // case.
        QTest::newRow("upper-case hex") << "outbox" << QByteArray("20261224T101500Z-magiclink-0123456789ABCDEF.eml") << false;
        // The date has seven digits instead of eight. The shape of the whole name counts, not just
        // its ending.
        QTest::newRow("a short stamp") << "outbox" << QByteArray("2026124T101500Z-magiclink-0123456789abcdef.eml") << false;
        QTest::newRow("a secret") << "jwt-secret" << QByteArray("q3Zx-_8kLm0pQrStUvWxYz0123456789abcdefghijklmnopqrstuvwxyzABCDEF") << true;
        // One line break at the end is allowed. Two rows down it stands between two runs of
        // letters, and there the text is no secret.
        QTest::newRow("a secret and a line break") << "jwt-secret" << QByteArray(48, 'k') + '\n' << true;
        // A file without content holds nothing of the owner's that could be lost.
        QTest::newRow("an empty secret") << "jwt-secret" << QByteArray() << true;
        // Blanks and a Swedish letter do not occur in a secret, so this is taken for the owner's
        // own text and kept.
        QTest::newRow("the owner's text as a secret") << "jwt-secret" << QByteArray("ägarens egen fil\n") << false;
        QTest::newRow("two lines as a secret") << "jwt-secret" << QByteArray(40, 'k') + "\n" + QByteArray(40, 'k') << false;
        QTest::newRow("the demo user") << "demo-user" << QByteArray("demo@telmora.local\n") << true;
        QTest::newRow("the owner's text as the demo user") << "demo-user" << QByteArray("anteckningar\n") << false;
        // Each line would pass alone, but a start writes one address, so a file with two is
        // somebody else's.
        QTest::newRow("two addresses") << "demo-user" << QByteArray("a@b.se\nc@d.se\n") << false;
    }
    void whatTheBackendWrote()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(bool, wrote);
        const std::string bytes = text.toStdString();
        // Two functions share one table: for the outbox "text" is the name of the entry, for the
        // other two files the bytes in it.
        QCOMPARE(file == "outbox" ? common::isOutboxName(bytes) : common::holdsWhatTheBackendWrote(file.toStdString(), bytes), wrote);
    }

    // An earlier build's outside cluster, named after its folder's path and recording nothing
    // in it: backend.conf names the folder in the outbox's path once a gateway served it.
    // A folder whose backend.conf was lost, where a gateway ran: a database outside closed to
    // this user may be its own (root ran it with an earlier build), so no empty one is made.
    void lostRecordMayBeClosedOutside_data()
    {
        // conf, db and found say whether the cluster is known some other way. Any one of them true
        // settles the matter, and the doubt about a closed database does not arise.
        QTest::addColumn<bool>("conf");
        QTest::addColumn<bool>("db");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("may");
        // Five rows share this listing, so what differs between them is a single fact and not the
        // traces of the gateway.
        const QStringList ran{"backend.lock", "gateway.log", "gateway.lock"};
        // A gateway ran here, so there were books; they are neither in the folder nor in a
        // readable record, and a closed database exists outside. Only all of this together gives
        // true.
        QTest::newRow("its gateway's log, a closed one outside") << false << false << ran << false << true << true;
        QTest::newRow("its secret and documents") << false << false << QStringList{"jwt-secret", "outbox", "storage"}
                                                  << false << true << true;
        QTest::newRow("the demo user's mark") << false << false << QStringList{"demo-user"} << false << true << true;
        // Without a closed database outside there is nothing the lost one could be, so a start
        // need not be held up.
        QTest::newRow("none closed outside") << false << false << ran << false << false << false;
        QTest::newRow("backend.conf records it") << true << false << ran << false << true << false;
        QTest::newRow("a db/ of its own") << false << true << ran << false << true << false;
        QTest::newRow("a record it can read") << false << false << ran << true << true << false;
        // Lock, db.new and the log of initdb come before any gateway runs, so no books can have
        // been kept and a new database costs nothing.
        QTest::newRow("a start cut short before its gateway")
            << false << false << QStringList{"backend.lock", "db.new", "db.initdb.log"} << false << true << false;
        // storage and outbox are common names and do not count as traces of a gateway here, unlike
        // the row further up where jwt-secret stands beside them.
        QTest::newRow("another program's folder") << false << false << QStringList{"app", "storage", "outbox"} << false
                                                  << true << false;
        QTest::newRow("a reset done") << false << false << QStringList{"backend.lock", "gateway.lock"} << false << true
                                      << false;
        // These two are gone after a stop, so finding them without the log or the lock is no sign
        // that our gateway ran here.
        QTest::newRow("a gateway's pid and port, which every stop removes")
            << false << false << QStringList{"gateway.pid", "gateway.port"} << false << true << false;
    }
    void lostRecordMayBeClosedOutside()
    {
        QFETCH(bool, conf);
        QFETCH(bool, db);
        QFETCH(QStringList, entries);
        QFETCH(bool, found);
        QFETCH(bool, closed);
        QFETCH(bool, may);
        // The answer only says "may be": the decision cannot look into the closed place, it just
        // weighs what the folder shows.
        instance::ClosedRecordFacts f;
        f.confRecordsCluster = conf;
        f.dbThere = db;
        for (const QString& e : entries)
            f.entries.push_back(e.toStdString());
        f.recordFound = found;
        f.outsideClosed = closed;
        QCOMPARE(instance::mayBeRecordedWhereClosed(f), may);
    }

    // A start of a folder that has its database is refused where it would lose the folder's
    // port (backend.conf emptied or lost), its durability (--ephemeral on books kept without
    // it) or the key asked for (the running gateway goes on with its own).
    void whatAStartWouldCost_data()
    {
        // confPort and confId are what backend.conf still says, kept tells that the books were run
        // without --ephemeral, and runs that a gateway is up.
        QTest::addColumn<bool>("cluster");
        QTest::addColumn<QString>("portOption");
        QTest::addColumn<QString>("confPort");
        QTest::addColumn<QString>("confId");
        QTest::addColumn<bool>("ephemeral");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("keyOption");
        QTest::addColumn<int>("cost");
        using C = instance::StartCost;
        QTest::newRow("as recorded") << true << "" << "6000" << "ab" << false << true << false << "" << int(C::None);
        // A database but neither port nor cluster id in backend.conf: the file was emptied. A
        // start would pick a new port, and clients set to the old one would not find it.
        QTest::newRow("an emptied backend.conf") << true << "" << "" << "" << false << true << false << "" << int(C::LostPort);
        QTest::newRow("... given its port") << true << "6000" << "" << "" << false << true << false << "" << int(C::None);
        // "auto" leaves the choice of port to the start, but it was asked for, so nothing is lost
        // behind the owner's back.
        QTest::newRow("... given auto") << true << "auto" << "" << "" << false << true << false << "" << int(C::None);
        // The port is missing here too, but the id "ab" is there, so backend.conf was not emptied:
        // no port had been recorded yet.
        QTest::newRow("a start cut short before its gateway")
            << true << "" << "" << "ab" << false << false << false << "" << int(C::None);
        // Without a database there is nothing to lose, so --ephemeral and a key of one's own are
        // both fine.
        QTest::newRow("a new folder") << false << "" << "" << "" << true << false << false << "k" << int(C::None);
        // The books were kept durably until now, and this start would take that away. In the next
        // row they never were, and the same option costs nothing.
        QTest::newRow("--ephemeral on kept books") << true << "" << "6000" << "ab" << true << true << false << ""
                                                   << int(C::Durability);
        QTest::newRow("--ephemeral on a throwaway folder") << true << "" << "6000" << "ab" << true << false << false << ""
                                                           << int(C::None);
        // The gateway that is running has the key "k" and keeps it, so a start asking for "k2"
        // would seem to succeed without taking effect. Once it is stopped, as in the last row, the
        // new key can be used.
        QTest::newRow("another key while running") << true << "" << "6000" << "ab" << false << true << true << "k2"
                                                   << int(C::AnotherKey);
        QTest::newRow("its own key while running") << true << "" << "6000" << "ab" << false << true << true << "k"
                                                   << int(C::None);
        QTest::newRow("another key while stopped") << true << "" << "6000" << "ab" << false << true << false << "k2"
                                                   << int(C::None);
    }
    void whatAStartWouldCost()
    {
        QFETCH(bool, cluster);
        QFETCH(QString, portOption);
        QFETCH(QString, confPort);
        QFETCH(QString, confId);
        QFETCH(bool, ephemeral);
        QFETCH(bool, kept);
        QFETCH(bool, runs);
        QFETCH(QString, keyOption);
        QFETCH(int, cost);
        instance::StartFacts f;
        f.clusterThere = cluster;
        f.portOption = portOption.toStdString();
        f.confPort = confPort.toStdString();
        f.confClusterId = confId.toStdString();
        f.ephemeral = ephemeral;
        f.keptWithoutEphemeral = kept;
        f.gatewayRuns = runs;
        f.keyOption = keyOption.toStdString();
        // Set in every row, also where no gateway runs; the row with another key while stopped
        // shows that it must then be ignored.
        f.runningKey = "k";
        QCOMPARE(int(instance::startCost(f)), cost);
    }

    void earlierBuildsUnrecordedCluster_data()
    {
        QTest::addColumn<QString>("outbox");
        QTest::addColumn<bool>("refused");
        // The outbox path lies in /r/books, so this backend.conf was written for a gateway serving
        // this very folder. That stands in for the missing record, which is then to be written.
        QTest::newRow("served: its outbox names this folder") << "/r/books/outbox" << false;
        // backend.conf names the cluster, but a copy of the folder would have the same file. With
        // neither a record nor an outbox to tell the two apart, it is refused.
        QTest::newRow("never served: nothing tells") << "" << true;
    }
    void earlierBuildsUnrecordedCluster()
    {
        QFETCH(QString, outbox);
        QFETCH(bool, refused);
        World world;
        world.reaches = false;
        // No entry goes into world.records, so facts() answers with an empty Record: the cluster
        // exists and names no folder.
        world.clusters.insert(outside);
        world.folders["/r/books"] = outside;
        const instance::Cluster c =
            instance::resolveCluster(world.facts("/r/books", "1:100", outside, outbox.toStdString()));
        QCOMPARE(!c.refusal.empty(), refused);
        // The refusal tells the owner which path to write into which file, so that the database
        // gets the record that is missing.
        if (refused)
            QVERIFY2(c.refusal.find("write /r/books into " + outside + "/folder") != std::string::npos, c.refusal.c_str());
        else
            QCOMPARE(int(c.adopt), int(Adopt::Record));
    }

    // A recorded database that holds no cluster: what a reset cut short left is named with the
    // reset that finishes it; anything else is missing. Neither makes an empty database.
    void recordedDatabaseWithoutCluster_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("folder");          // a folder is there
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("stampedId");
        QTest::addColumn<bool>("cutShort");
        // What may be left of a cluster while it is being deleted: the stamp and the record files
        // are still there, and pgdata no longer has its PG_VERSION.
        const QStringList partly{"cluster-id", "folder", "folder-identity", "pgdata"};
        // Runs the seven cases for a database in the folder and for one outside, as both must give
        // the same answers. That makes 14 rows.
        for (const char* base : {"/d/books/db", outside.c_str()}) {
            const bool inFolder = std::string(base) == "/d/books/db";
            const QString where = inFolder ? "in the folder" : "outside";
            QTest::addRow("%s, gone", qPrintable(where)) << base << false << QStringList{} << "" << false;
            // The stamp "aa" is the id in backend.conf, so these are the remains of this folder's
            // own database, and finishing the reset deletes nothing else.
            QTest::addRow("%s, PG_VERSION gone, stamped alike", qPrintable(where)) << base << true << partly << "aa" << true;
            QTest::addRow("%s, its stamp alone left", qPrintable(where))
                << base << true << QStringList{"cluster-id"} << "aa" << true;
            // An empty folder where the database was is taken for a reset that stopped just before
            // removing it. Compare the first case, where the folder itself is gone and the
            // database is reported as missing.
            QTest::addRow("%s, emptied", qPrintable(where)) << base << true << QStringList{} << "" << true;
            QTest::addRow("%s, emptied but for its lock", qPrintable(where))
                << base << true << QStringList{"cluster.lock"} << "" << true;
            // The same files, but with the stamp of another database. Pointing to a reset here
            // would lead the owner to delete what is not this folder's.
            QTest::addRow("%s, stamped otherwise", qPrintable(where)) << base << true << partly << "bb" << false;
            // Files that no stamp ties to this folder are not taken for the remains of a reset, so
            // the answer is "missing" and the word reset must not occur.
            QTest::addRow("%s, files without a stamp", qPrintable(where))
                << base << true << QStringList{"pgdata", "postgresql.log"} << "" << false;
        }
    }
    void recordedDatabaseWithoutCluster()
    {
        QFETCH(QString, base);
        QFETCH(bool, folder);
        QFETCH(QStringList, entries);
        QFETCH(QString, stampedId);
        QFETCH(bool, cutShort);
        World world;
        // operator[] makes the entry, and the reference stays valid while the fields are filled
        // in, as a std::map does not move its elements.
        instance::LeftAtBase& left = world.left[base.toStdString()];
        left.folder = folder;
        for (const QString& e : entries)
            left.entries.push_back(e.toStdString());
        left.stampedId = stampedId.toStdString();
        instance::ClusterFacts f = world.facts("/d/books", "1:1", base.toStdString());
        // The id recorded in backend.conf; the rows with "aa" agree with it, the one with "bb"
        // does not.
        f.confId = "aa";
        const instance::Cluster c = instance::resolveCluster(f);
        QCOMPARE(c.base, base.toStdString());
        // Remains of a database must not lead to a new one, whichever of the two refusals is
        // given.
        QVERIFY(!c.fresh);
        const QString refusal = QString::fromStdString(c.refusal);
        // The sentence is part of both refusals. Case is ignored, as it may open a sentence in one
        // of them.
        QVERIFY2(refusal.contains("no empty database is made in its place", Qt::CaseInsensitive), qPrintable(refusal));
        // The two refusals exclude each other: one must not say that the database is missing, the
        // other must not speak of a reset. The command has to stand last, ready to be copied.
        if (cutShort)
            QVERIFY2(refusal.contains("a reset of /d/books was cut short while it deleted the database in " + base)
                         && refusal.endsWith("scripts/backend reset --yes --data /d/books")
                         && !refusal.contains("missing"),
                     qPrintable(refusal));
        else
            QVERIFY2(refusal.contains("is missing") && !refusal.contains("reset"), qPrintable(refusal));
    }

    void resetDeletesOnlyItsOwn_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("confId");
        QTest::addColumn<QString>("stampedId");
        QTest::addColumn<QString>("recordPath"); // "-": no record (in the folder)
        QTest::addColumn<QString>("recordIdentity");
        QTest::addColumn<bool>("own");
        // Stamp and recorded id agree and the database lies in the folder itself, so a reset may
        // delete it.
        QTest::newRow("in the folder, stamped alike") << "/d/books/db" << "aa" << "aa" << "-" << "" << true;
        // backend.conf points into another folder, and the stamp there is not the recorded one.
        // Deleting it would destroy the other folder's books.
        QTest::newRow("another folder's, stamped otherwise") << "/d/other/db" << "aa" << "bb" << "-" << "" << false;
        // A reset that stopped after deleting the stamp must be able to go on, so in the folder's
        // own db/ a missing stamp is no obstacle.
        QTest::newRow("in the folder, its stamp gone (a reset cut short)") << "/d/books/db" << "aa" << "" << "-" << ""
                                                                           << true;
        QTest::newRow("in the folder, an earlier build's") << "/d/books/db" << "" << "" << "-" << "" << true;
        // With no id on either side only the place is left to judge by, and this one lies in
        // another folder. The row before has the same empty ids in the folder's own db/ and is
        // allowed.
        QTest::newRow("another folder's, an earlier build's") << "/d/other/db" << "" << "" << "-" << "" << false;
        QTest::newRow("outside, this folder's identity") << outside.c_str() << "aa" << "aa" << "/d/books" << "1:1" << true;
        // The stamps agree, since a copied backend.conf brings the id along, and the path is right
        // as well. Only the identity, 1:9 in the record against 1:1 here, shows that the database
        // is another folder's.
        QTest::newRow("outside, a copy's (the stamp copied along)") << outside.c_str() << "aa" << "aa" << "/d/books"
                                                                     << "1:9" << false;
        // Without an identity in the record, the path has to do, and it names this folder.
        QTest::newRow("outside, an earlier build's naming this folder") << outside.c_str() << "" << "" << "/d/books" << ""
                                                                         << true;
        QTest::newRow("outside, an earlier build's naming another") << outside.c_str() << "" << "" << "/d/other" << ""
                                                                     << false;
    }
    void resetDeletesOnlyItsOwn()
    {
        QFETCH(QString, base);
        QFETCH(QString, confId);
        QFETCH(QString, stampedId);
        QFETCH(QString, recordPath);
        QFETCH(QString, recordIdentity);
        QFETCH(bool, own);
        instance::ResetFacts f;
        f.data = "/d/books";
        f.identity = "1:1";
        f.base = base.toStdString();
        f.confId = confId.toStdString();
        f.stampedId = stampedId.toStdString();
        // Both hold in every row, so the outcome depends on ownership alone and not on whether
        // there is anything to delete.
        f.baseExists = f.hasCluster = true;
        // For "-" the record stays as ResetFacts has it by default, the state of a database in the
        // folder, which needs none.
        if (recordPath != "-")
            f.record = instance::Record{recordPath.toStdString(), recordIdentity.toStdString(), true};
        f.isThisFolder = [](const std::string& p) { return p == "/d/books"; };
        QCOMPARE(instance::ownCluster(f), own);
    }

    void adopting_data()
    {
        // claimedHere tells whether the database already counts as this folder's, which matters
        // only while it runs.
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("there");
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<bool>("claimedHere");
        QTest::addColumn<int>("answer");
        QTest::newRow("a backup, the original stopped") << true << true << false << false << false
                                                         << int(instance::AdoptAnswer::Record);
        // Taking over a database that runs for the original would put two folders on it at once,
        // so the original has to be stopped first.
        QTest::newRow("a backup, the original running") << true << true << false << true << false
                                                        << int(instance::AdoptAnswer::RunsForAnother);
        // It runs here too, but for this very folder, so recording it disturbs no one.
        QTest::newRow("its own, running") << true << true << false << true << true << int(instance::AdoptAnswer::Record);
        // A cluster in the folder's db/ belongs to it by its place, so there is nothing to adopt,
        // even though it is recorded and there.
        QTest::newRow("in the folder") << true << true << true << false << true << int(instance::AdoptAnswer::InTheFolder);
        QTest::newRow("the database gone") << true << false << false << false << false
                                           << int(instance::AdoptAnswer::Missing);
        // claimedHere is true and still does not help: without a recorded database there is
        // nothing that could be adopted.
        QTest::newRow("nothing recorded") << false << false << false << false << true
                                          << int(instance::AdoptAnswer::NothingRecorded);
    }
    void adopting()
    {
        QFETCH(bool, recorded);
        QFETCH(bool, there);
        QFETCH(bool, inFolder);
        QFETCH(bool, runs);
        QFETCH(bool, claimedHere);
        QFETCH(int, answer);
        // The facts are filled in by position. Five bools in a row convert into one another
        // without a warning, so a reordered struct would go unnoticed by the compiler.
        QCOMPARE(int(instance::adoptAnswer({recorded, there, inFolder, runs, claimedHere})), answer);
    }

    void halfMadeFolders_data()
    {
        // leftover is a cluster still being made beside the real place, leftoverId its stamp;
        // cluster and configured describe the one in place, confBase and confId what backend.conf
        // says.
        QTest::addColumn<bool>("leftover");
        QTest::addColumn<QString>("leftoverId");
        QTest::addColumn<bool>("cluster");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("confBase");
        QTest::addColumn<QString>("confId");
        QTest::addColumn<bool>("logged"); // initdb's log of making it lies beside it
        QTest::addColumn<QList<int>>("repairs");
        QTest::newRow("whole") << false << "" << true << true << "/d/db" << "aa" << false << QList<int>{};
        // The leftover has no stamp and backend.conf knows nothing of it, so nobody can have used
        // it. It is removed, and the start makes a new one.
        QTest::newRow("cut short while it was made") << true << "" << false << false << "" << "" << false
                                                     << QList<int>{int(Repair::RemoveLeftover)};
        // The leftover's stamp is the id in backend.conf, and no cluster is in place yet. So it is
        // the folder's database, finished but for its last step, and removing it would leave
        // backend.conf naming nothing.
        QTest::newRow("cut short after it was recorded") << true << "aa" << false << false << "/d/db" << "aa" << false
                                                         << QList<int>{int(Repair::FinishLeftover)};
        // A whole cluster is in place with the recorded id "aa". The leftover, stamped "bb",
        // belongs to an attempt that no longer matters.
        QTest::newRow("a leftover beside a whole cluster") << true << "bb" << true << true << "/d/db" << "aa" << false
                                                           << QList<int>{int(Repair::RemoveLeftover)};
        // The log of initdb shows that the cluster is ours, though it has no settings yet. Both
        // repairs are needed, and in this order: the cluster is configured before backend.conf
        // records it.
        QTest::newRow("an earlier build's start cut short after initdb") << false << "" << true << false << "" << "" << true
                                                                          << QList<int>{int(Repair::Configure),
                                                                                        int(Repair::RecordInConf)};
        // The base is recorded but not the id, while the cluster itself is stamped. Only the file
        // has to be completed; the database is left as it is.
        QTest::newRow("backend.conf without cluster_id") << false << "" << true << true << "/d/db" << "" << false
                                                         << QList<int>{int(Repair::RecordInConf)};
        QTest::newRow("nothing yet") << false << "" << false << false << "" << "" << false << QList<int>{};
        // Neither Telmora's settings nor initdb's log of a start of ours: another program's.
        QTest::newRow("a cluster no start of ours made") << false << "" << true << false << "" << "" << false
                                                         << QList<int>{int(Repair::NotOurs)};
        // The answer is NotOurs and nothing more: while the cluster in place is somebody else's,
        // even the leftover is not to be touched.
        QTest::newRow("the same, a leftover beside it") << true << "" << true << false << "/d/db" << "aa" << false
                                                        << QList<int>{int(Repair::NotOurs)};
    }
    void halfMadeFolders()
    {
        QFETCH(bool, leftover);
        QFETCH(QString, leftoverId);
        QFETCH(bool, cluster);
        QFETCH(bool, configured);
        QFETCH(QString, confBase);
        QFETCH(QString, confId);
        QFETCH(bool, logged);
        QFETCH(QList<int>, repairs);
        instance::HalfMadeFacts f;
        f.initdbLogged = logged;
        f.leftoverCreation = leftover;
        f.leftoverId = leftoverId.toStdString();
        f.baseHasCluster = cluster;
        f.configured = configured;
        f.confBase = confBase.toStdString();
        f.confId = confId.toStdString();
        // The stamp is not a column: a cluster in place has the id "aa" in each row, which is why
        // the recorded ids use the same value.
        f.stampedId = cluster ? "aa" : "";
        QList<int> got;
        for (Repair r : instance::halfMadeRepairs(f))
            got << int(r);
        // Compares the order too, as the repairs are a sequence to be carried out and not a set.
        QCOMPARE(got, repairs);
    }

    // PostgreSQL's socket folder: the cluster's own where its path fits; else one only the user
    // can name, in its private runtime folder; else (none, or one too long for a socket) none
    // here: one under /tmp by a secret of the cluster's, never a name another user could know
    // beforehand.
    void socketFolders_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("where"); // "base", "runtime" or "new"
        const QString run = "/run/user/1000";
        QTest::newRow("short and plain") << "/home/anna/.local/share/telmora/backend/db" << run << "base";
        // Letters outside ASCII need no quoting, so such a folder keeps its socket beside the
        // cluster, and an empty runtime folder does not matter.
        QTest::newRow("Swedish letters are plain") << "/home/anna/Bokföring/db" << "" << "base";
        // A blank would have to be quoted in a connection string, so the socket goes to the
        // runtime folder, whose path is plain.
        QTest::newRow("a blank") << "/home/anna/Mina böcker/db" << run << "runtime";
        QTest::newRow("a quote") << "/home/anna/Annas bok'föring/db" << run << "runtime";
        // The letter takes two bytes in UTF-8. With 11 for "/home/anna/", 80 for the letters, 3
        // for "/db" and 5 for "/sock" the path has 99 bytes, over the limit of 90, though it has
        // only 59 characters.
        QTest::newRow("too long in bytes") << "/home/anna/" + QString(40, QChar(0xe4)) + "/db" << run << "runtime";
        QTest::newRow("a blank, no runtime folder") << "/home/anna/Mina böcker/db" << "" << "new";
        // 75 bytes for the runtime folder and 9 for "/telmora-" make 84 before the hash is added,
        // which then goes past 90. Falling back to the runtime folder has to be tested for length
        // as well, not just taken.
        QTest::newRow("a blank, a runtime folder too long") << "/home/anna/Mina böcker/db" << "/run/" + QString(70, u'r') << "new";
    }
    void socketFolders()
    {
        QFETCH(QString, base);
        QFETCH(QString, runtime);
        QFETCH(QString, where);
        // The hash in the name is taken from the base, so two clusters of one user get socket
        // folders of their own, and the same cluster finds its folder again.
        const std::string b = base.toStdString(), dir = instance::socketDirFor(b, runtime.toStdString());
        if (where == "base")
            QCOMPARE(dir, b + "/sock");
        else if (where == "runtime")
            QCOMPARE(dir, runtime.toStdString() + "/telmora-" + instance::pathHash(b));
        else
            QCOMPARE(dir, std::string());
        // Holds for every row, the empty answer included. A socket address on Linux has 108 bytes,
        // and PostgreSQL adds "/.s.PGSQL." and the port to the folder, so 90 leaves room for that.
        // A length counted in characters would not do.
        QVERIFY(!instance::pathNeedsQuoting(dir) && dir.size() <= 90);
    }

    void conninfoValues_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "/d/db/sock" << "/d/db/sock";
        // In a libpq connection string a blank ends a value, so without the quotes the path would
        // be cut at "/d/a" and the rest read as another setting.
        QTest::newRow("blank") << "/d/a b" << "'/d/a b'";
        // Inside the quotes a backslash goes before each quote and each backslash. The path
        // /d/a'b\c thus becomes '/d/a\'b\\c'; the doubled signs in the row come from C++.
        QTest::newRow("quote and backslash") << "/d/a'b\\c" << "'/d/a\\'b\\\\c'";
    }
    void conninfoValues()
    {
        QFETCH(QString, path);
        QFETCH(QString, value);
        QCOMPARE(QString::fromStdString(instance::conninfoValue(path.toStdString())), value);
    }

    void applicationPorts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port"); // 0: not this machine's
        QTest::newRow("loopback") << "http://127.0.0.1:54321" << 54321;
        QTest::newRow("localhost, a slash") << "http://localhost:8080/" << 8080;
        QTest::newRow("IPv6 loopback") << "http://[::1]:5000" << 5000;
        // Without a port in the address the scheme's own is meant: 80 here, and 443 in the row
        // over TLS.
        QTest::newRow("no port") << "http://127.0.0.1" << 80;
        QTest::newRow("loopback over TLS") << "https://127.0.0.1:54321" << 54321;
        QTest::newRow("localhost over TLS, a slash") << "https://localhost:8080/" << 8080;
        QTest::newRow("no port, over TLS") << "https://127.0.0.1" << 443;
        // Another host has no port on this machine, so there is none to give, even though the
        // scheme would suggest 443.
        QTest::newRow("a hosted project") << "https://project.example" << 0;
        // This machine as the application takes it, by the certificate's names alone.
        QTest::newRow("localhost, capitals") << "HTTPS://LocalHost:8080" << 8080;
        QTest::newRow("loopback, written short") << "http://127.1:5000" << 5000;
        QTest::newRow("IPv6 loopback, written long") << "https://[0:0:0:0:0:0:0:1]:5000" << 5000;
        QTest::newRow("another loopback address") << "http://127.0.0.2:5000" << 0;
        // This leads to the same machine too, yet it is not one of the accepted names, so it
        // counts as another host.
        QTest::newRow("v4-mapped loopback") << "https://[::ffff:127.0.0.1]:5000" << 0;
        QTest::newRow("IPv4 in brackets") << "https://[127.0.0.1]:5000" << 0;
        // The name has to match as a whole; comparing only its beginning would take a foreign host
        // for this machine.
        QTest::newRow("a name that starts as localhost") << "https://localhost.example:5000" << 0;
        // A malformed address gives no port, instead of being cut at the blank and accepted for
        // its first part.
        QTest::newRow("a blank after the address") << "http://127.0.0.1 x:5000" << 0;
        // A single slash at the end is accepted above, but anything after it is not: the address
        // must be that of the server itself.
        QTest::newRow("a path") << "http://127.0.0.1:54321/rest" << 0;
        QTest::newRow("none") << "" << 0;
    }
    void applicationPorts()
    {
        QFETCH(QString, url);
        QFETCH(int, port);
        // The function answers with an optional. An absent port is turned into 0 for the table,
        // which works because 0 is expected in no row as a real port.
        QCOMPARE(instance::appPort(url.toStdString()).value_or(0), port);
    }
};

// Runs the tests under a QCoreApplication without a display. The include after it brings in the
// code that moc generates for the class above, which needs the full class definition.
QTEST_GUILESS_MAIN(tst_InstanceClusters)
#include "tst_InstanceClusters.moc"
