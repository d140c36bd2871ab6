// Which folder on the way to a data folder lets another user put a folder of their own in its
// place: one another user owns, or one others may write that is not sticky. Root and the data
// folder's owner are trusted; a sticky folder open to all (as /tmp) is fine.
#include "common/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class tst_InstanceParents : public QObject {
    Q_OBJECT

private slots:
    void parentsOthersMayChange_data()
    {
        QTest::addColumn<uint>("owner"); // the folder's: 0 root, 1000 the data folder's owner, 1001 another user
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("groupHasOthers");
        QTest::addColumn<QString>("fix"); // the command that closes it; "-" where it is fine, "" where none does
        QTest::newRow("root's, closed to others' writes") << 0u << 0755u << false << "-";
        QTest::newRow("root's, open to all") << 0u << 0777u << false << "chmod o-w /d";
        QTest::newRow("root's, sticky and open to all (/tmp)") << 0u << 01777u << false << "-";
        QTest::newRow("root's, its group may write, with others in it") << 0u << 0775u << true << "chmod g-w /d";
        QTest::newRow("root's, its group may write, no one else in it") << 0u << 0775u << false << "-";
        QTest::newRow("root's, sticky, its group with others may write") << 0u << 01770u << true << "-";
        QTest::newRow("the owner's, closed") << 1000u << 0700u << false << "-";
        QTest::newRow("the owner's, open to all") << 1000u << 0777u << false << "chmod o-w /d";
        QTest::newRow("the owner's, open to all but written only by it") << 1000u << 0755u << false << "-";
        QTest::newRow("the owner's, sticky and open to all") << 1000u << 01777u << false << "-";
        QTest::newRow("another user's, closed to others") << 1001u << 0755u << false << "";
        QTest::newRow("another user's, sticky and open to all") << 1001u << 01777u << false << "";
    }
    void parentsOthersMayChange()
    {
        QFETCH(uint, owner);
        QFETCH(uint, mode);
        QFETCH(bool, groupHasOthers);
        QFETCH(QString, fix);
        const common::ParentFault fault =
            common::parentFault("/d", {uid_t(owner), mode, "staff", groupHasOthers}, uid_t(1000));
        QCOMPARE(fault.which.empty(), fix == "-");
        if (fix != "-") {
            QVERIFY(QString::fromStdString(fault.fix).startsWith(fix));
            // Where a mode closes it, making it sticky does too.
            QCOMPARE(fault.fix.find("chmod +t /d") != std::string::npos, !fix.isEmpty());
        }
    }

    // The path is walked as the system resolves it, and a link on the way, the last name
    // included, is followed only where root or the runner made it: else it is the fault, named
    // with what it names, before anything where it leads is looked at. A folder reached through
    // a link that is followed is judged as any other on the way.
    void linksOnTheWay_data()
    {
        QTest::addColumn<QString>("path");     // under the test's folder D
        QTest::addColumn<QString>("linkAt");   // the fault where another user made the links ("" none)
        QTest::addColumn<QString>("followed"); // the fault where the runner made them ("" none)
        QTest::newRow("no link") << "real/Bok" << "" << "";
        QTest::newRow("the last name a link") << "l-bok" << "l-bok" << "";
        QTest::newRow("a folder above, a link by its full path") << "l-abs/Bok" << "l-abs" << "";
        QTest::newRow("a link to a link") << "chain/Bok" << "chain" << "";
        QTest::newRow("dot-dot after a link") << "l-abs/../real/Bok" << "l-abs" << "";
        QTest::newRow("a name not there yet below a link") << "l-abs/Ny/Bok" << "l-abs" << "";
        QTest::newRow("a name not there yet, no link") << "real/Ny/Bok" << "" << "";
        QTest::newRow("through a link into a folder open to all") << "l-open/Bok" << "l-open" << "open";
        QTest::newRow("dot-dot in the path itself") << "real/../real/./Bok" << "" << "";
    }
    void linksOnTheWay()
    {
        QFETCH(QString, path);
        QFETCH(QString, linkAt);
        QFETCH(QString, followed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString d = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY(QDir().mkpath(d + "/real/Bok") && QDir().mkpath(d + "/open/Bok"));
        QCOMPARE(::chmod(QFile::encodeName(d + "/open").constData(), 0777), 0);
        // Each link by its name and what it names (relative or by a full path).
        const QMap<QString, QString> links{{"l-bok", "real/Bok"}, {"l-abs", d + "/real"}, {"chain", "l-abs"}, {"l-open", d + "/open"}};
        // Links another user made: as root, given to another uid; else the test's own, with another runner.
        const uid_t self = ::geteuid(), maker = self == 0 ? 4242 : self;
        for (auto it = links.begin(); it != links.end(); ++it) {
            QVERIFY(QFile::link(it.value(), d + u'/' + it.key()));
            QCOMPARE(::lchown(QFile::encodeName(d + u'/' + it.key()).constData(), maker, gid_t(-1)), 0);
        }
        const std::string walked = (d + u'/' + path).toStdString();

        const auto refused = common::openParent(walked, self, maker + 1);
        QCOMPARE(refused ? QString::fromStdString(refused->path) : QString(), linkAt.isEmpty() ? QString() : d + u'/' + linkAt);
        if (refused) {
            QCOMPARE(QString::fromStdString(refused->linkTo), links.value(linkAt));
            QVERIFY(refused->fault.which.find("a link") != std::string::npos && refused->fault.fix.empty());
        }
        const auto open = common::openParent(walked, self, maker);
        QCOMPARE(open ? QString::fromStdString(open->path) : QString(), followed.isEmpty() ? QString() : d + u'/' + followed);
        QVERIFY(!open || open->linkTo.empty());
    }

    // A path recorded before the folder was moved (PostgreSQL's), walked as far as the folder it
    // leads to: through the owner's link to it, the walk ends at the folder, and what lies below
    // is left to the folder's own rules; another user's link or a folder others may change on the
    // way is the fault, and a name that is not there ends it with no folder reached.
    void walkEndsAtTheOwnFolder_data()
    {
        QTest::addColumn<QString>("path");    // under the test's folder D; the own folder is now/Bok
        QTest::addColumn<QString>("fault");   // "" none
        QTest::addColumn<QString>("reached"); // "" none
        QTest::newRow("the folder's own path") << "now/Bok/db/sock" << "" << "now/Bok";
        QTest::newRow("the owner's link at the old path") << "was/db/sock" << "" << "now/Bok";
        QTest::newRow("the old path gone") << "gone/db/sock" << "" << "";
        QTest::newRow("another user's link at the old path") << "theirs/db/sock" << "theirs" << "";
        QTest::newRow("a folder open to all at the old path") << "open/db/sock" << "open" << "";
        QTest::newRow("the old path in a folder open to all, through the owner's link") << "open/Bok/db/sock" << "open" << "";
    }
    void walkEndsAtTheOwnFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, fault);
        QFETCH(QString, reached);
        const uid_t self = ::geteuid();
        if (path.startsWith("theirs") && self != 0)
            QSKIP("another user's link is made with lchown, which needs root");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString d = QFileInfo(dir.path()).canonicalFilePath(), own = d + "/now/Bok";
        // Below the folder, a folder its own rules judge (one the walk alone would refuse).
        QVERIFY(QDir().mkpath(own + "/db/sock") && QDir().mkpath(d + "/open/db/sock"));
        QCOMPARE(::chmod(QFile::encodeName(own + "/db").constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(d + "/open").constData(), 0777), 0);
        QVERIFY(QFile::link(own, d + "/was") && QFile::link(own, d + "/theirs") && QFile::link(own, d + "/open/Bok"));
        if (self == 0)
            QCOMPARE(::lchown(QFile::encodeName(d + "/theirs").constData(), 4242, gid_t(-1)), 0);

        std::string at;
        const auto open = common::openParent((d + u'/' + path).toStdString(), self, self, &at,
                                             [&](const std::string& p) { return QString::fromStdString(p) == own; });
        QCOMPARE(open ? QString::fromStdString(open->path) : QString(), fault.isEmpty() ? QString() : d + u'/' + fault);
        QCOMPARE(QString::fromStdString(at), reached.isEmpty() ? QString() : d + u'/' + reached);
    }
};

QTEST_GUILESS_MAIN(tst_InstanceParents)
#include "tst_InstanceParents.moc"
