// Which folder on the way to a data folder lets another user put a folder of their own in its
// place: one another user owns, or one others may write that is not sticky. Root and the data
// folder's owner are trusted; a sticky folder open to all (as /tmp) is fine.
#include "common/Files.h"

#include <QtTest>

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
};

QTEST_GUILESS_MAIN(tst_InstanceParents)
#include "tst_InstanceParents.moc"
