// The rule both programs make and read a folder's tls/ by (common/Tls.h): what is found there
// after a first pair was made, and what makeTls makes of it. A pair of the owner's is kept and
// its folder closed again; a key others may read, or one with another name, is refused.
#include "common/Tls.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using Kind = common::TlsFault::Kind;
// Lets the enum travel as a test data column, through addColumn and QFETCH below.
Q_DECLARE_METATYPE(Kind)

class BackendTlsRuleTest : public QObject {
    Q_OBJECT

    static unsigned modeOf(const QString& path)
    {
        struct stat st {};
        // lstat reads a link itself, not its target. The mask drops the file type and keeps the
        // permission bits; a path that can't be read gives 0, which no row expects, so a missing
        // file fails the comparison.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    }

private slots:
    void aMadePairIsKeptOrRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("about"); // the fault's path, in tls/
        QTest::addColumn<unsigned>("mode"); // tls/'s after makeTls
        QTest::newRow("as it was made") << "" << Kind::None << "" << 0700u;
        QTest::newRow("tls/ opened to read (0755)") << "tls 0755" << Kind::None << "" << 0700u;
        QTest::newRow("tls/ opened to pass (0711)") << "tls 0711" << Kind::None << "" << 0700u;
        // The one row whose folder keeps its mode: makeTls refuses it before closing it, so 0777
        // is still there afterwards.
        QTest::newRow("tls/ others may write") << "tls 0777" << Kind::Planted << "." << 0777u;
        QTest::newRow("the key others may read") << "key 0644" << Kind::Exposed << "key.pem" << 0700u;
        QTest::newRow("the key with another link") << "key link" << Kind::Linked << "key.pem" << 0700u;
        // A certificate is public, so another name for it gives nothing away, unlike one for the
        // key.
        QTest::newRow("the certificate with another link") << "certificate link" << Kind::None << "" << 0700u;
    }
    void aMadePairIsKeptOrRefused()
    {
        QFETCH(QString, change);
        QFETCH(Kind, kind);
        QFETCH(QString, about);
        QFETCH(unsigned, mode);
        QTemporaryDir place;
        QVERIFY(place.isValid());
        const QString tls = place.path() + "/tls";
        const std::string dir = QFile::encodeName(tls).toStdString();
        common::TlsIdentity first;
        bool made = false;
        QVERIFY(common::makeTls(dir, &first, &made).none() && made);

        const QByteArray key = QFile::encodeName(tls + "/key.pem"), certificate = QFile::encodeName(tls + "/certificate.pem");
        // Beside tls/ in the same temporary folder, as a hard link can't cross file systems.
        const QByteArray other = QFile::encodeName(place.path() + "/kept.pem");
        if (change.startsWith("tls "))
            QCOMPARE(::chmod(QFile::encodeName(tls).constData(), change.mid(4).toUInt(nullptr, 8)), 0);
        else if (change == "key 0644")
            QCOMPARE(::chmod(key.constData(), 0644), 0);
        else if (change == "key link")
            QCOMPARE(::link(key.constData(), other.constData()), 0);
        else if (change == "certificate link")
            QCOMPARE(::link(certificate.constData(), other.constData()), 0);

        // Asked before makeTls, which may close the folder and so change what is found.
        const common::TlsFault seen = common::inspectTls(dir);
        QCOMPARE(seen.kind, kind);
        common::TlsIdentity again;
        const common::TlsFault fault = common::makeTls(dir, &again, &made);
        QCOMPARE(fault.kind, kind);
        if (kind == Kind::None) {
            // made is still true from the first call, so false here shows that the second call set
            // it and made no new pair.
            QVERIFY(!made);
            QCOMPARE(again.key, first.key);
            QCOMPARE(again.certificate, first.certificate);
        } else {
            QCOMPARE(QString::fromStdString(fault.path), about == "." ? tls : tls + u'/' + about);
        }
        QCOMPARE(modeOf(tls), mode);
        // A refused key is left as it was found: 0644 stays 0644, not quietly tightened to 0600.
        QCOMPARE(modeOf(tls + "/key.pem"), change == "key 0644" ? 0644u : 0600u);
    }
};

QTEST_GUILESS_MAIN(BackendTlsRuleTest)
#include "tst_BackendTlsRule.moc"
