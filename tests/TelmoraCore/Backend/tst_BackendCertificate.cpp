// Where the application reads the certificate of its backend on this machine, and which files
// it takes: only its user's own (or root's), in a folder of the same, neither writable by others
// nor reached through a link.
#include "TelmoraCore/Backend/BackendCertificate.h"

#include "support/BackendScript.h"
#include "support/TestCertificate.h"

#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Each test points the process environment at paths of its own and calls BackendCertificate. The
// environment is shared by the whole process, so every test clears the certificate variable again
// before it compares.
class BackendCertificateTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // A null string removes the variable, while an empty but non-null one would set it to nothing.
    // The data rows rely on this: their default-constructed "none" means unset.
    static void setVariable(const char* name, const QString& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }

private slots:
    void readFromTheVariableElseTheDefaultDataFolder_data() {
        QTest::addColumn<QString>("certificate"); // TELMORA_BACKEND_CERTIFICATE
        QTest::addColumn<QString>("xdgDataHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        const QString none;
        QTest::newRow("the variable") << "/d/tls/certificate.pem" << "/x" << "/h" << "/d/tls/certificate.pem";
        QTest::newRow("XDG_DATA_HOME") << none << "/x" << "/h" << "/x/telmora/backend/tls/certificate.pem";
        // With "x" the value is passed over as if it were unset, and the path is built from HOME:
        // /h plus /.local/share and the rest.
        QTest::newRow("a relative XDG_DATA_HOME names nothing") << none << "x" << "/h"
                                                                << "/h/.local/share/telmora/backend/tls/certificate.pem";
        QTest::newRow("HOME") << none << none << "/h" << "/h/.local/share/telmora/backend/tls/certificate.pem";
    }
    void readFromTheVariableElseTheDefaultDataFolder() {
        QFETCH(QString, certificate);
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        const QByteArray oldHome = qgetenv("HOME");
        setVariable("TELMORA_BACKEND_CERTIFICATE", certificate);
        setVariable("XDG_DATA_HOME", xdgDataHome);
        setVariable("HOME", home);
        const QString path = BackendCertificate::path();
        // The environment is put back before the comparison, because a failing QCOMPARE returns
        // from the function at once and would leave HOME at /h for the tests that follow.
        qputenv("HOME", oldHome);
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("TELMORA_BACKEND_CERTIFICATE");
        QCOMPARE(path, expected);
    }

    void onlyTheUsersOwnFileIsTaken_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the backend's own") << "" << true;
        QTest::newRow("missing") << "remove" << false;
        QTest::newRow("a link to it") << "link" << false;
        QTest::newRow("file writable by the group") << "file g+w" << false;
        QTest::newRow("file writable by others") << "file o+w" << false;
        QTest::newRow("folder writable by others") << "folder o+w" << false;
        QTest::newRow("another user's file") << "file other" << false;
        QTest::newRow("another user's folder") << "folder other" << false;
        QTest::newRow("not a certificate") << "garbage" << false;
    }
    // Makes a good certificate, spoils one thing as the row asks, and checks whether pinned()
    // still takes it. Only one property changes per row, so a refusal has one possible cause.
    void onlyTheUsersOwnFileIsTaken() {
        QFETCH(QString, change);
        QFETCH(bool, taken);
        // Each row gets its own folder, named after its tag, so changed modes and owners do not
        // carry over to the next row.
        const QString folder = m_dir.path() + "/" + QTest::currentDataTag() + "/tls";
        QVERIFY(TestCertificate::make(folder));
        QString file = folder + "/certificate.pem";
        // Encoded before the link row gives file another name, so f keeps naming the real
        // certificate.
        const QByteArray f = QFile::encodeName(file), d = QFile::encodeName(folder);
        if (change == "remove") {
            QVERIFY(QFile::remove(file));
        } else if (change == "link") {
            QVERIFY(QFile::link(file, folder + "/link.pem"));
            // The link lies in the same folder and leads to an untouched certificate, so being a
            // link is all that can be held against it.
            file = folder + "/link.pem";
        } else if (change == "file g+w") {
            QCOMPARE(::chmod(f.constData(), 0664), 0);
        } else if (change == "file o+w") {
            // 0646 gives write permission to others but not to the group, and so tests that bit
            // apart from the 0664 of the row before.
            QCOMPARE(::chmod(f.constData(), 0646), 0);
        } else if (change == "folder o+w") {
            // 0703 lets others write to the folder while the file itself stays as it was made:
            // whoever can write there could replace the file.
            QCOMPARE(::chmod(d.constData(), 0703), 0);
        } else if (change == "garbage") {
            // Truncating keeps the file's owner and mode, so only the content is wrong. The file
            // is closed at the end of this block, before pinned() reads it.
            QFile garbage(file);
            QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
            garbage.write("not a certificate\n");
        } else if (change.endsWith(" other")) {
            const QString other = BackendScript::otherUser();
            if (other.isEmpty()) QSKIP("another local user's file needs root");
            const passwd* account = ::getpwnam(other.toLocal8Bit().constData());
            QVERIFY(account);
            // Giving a file away takes root's rights. The first word of the row's change picks the
            // file or its folder.
            QCOMPARE(::chown(change.startsWith("file") ? f.constData() : d.constData(), account->pw_uid, account->pw_gid), 0);
        }
        qputenv("TELMORA_BACKEND_CERTIFICATE", QFile::encodeName(file));
        const std::optional<QSslCertificate> pinned = BackendCertificate::pinned();
        // Unset before the checks, which may leave the function early.
        qunsetenv("TELMORA_BACKEND_CERTIFICATE");
        QCOMPARE(pinned.has_value(), taken);
        // A value alone is not enough: it must be the very certificate that lies in the file.
        if (taken) {
            QFile pem(folder + "/certificate.pem");
            QVERIFY(pem.open(QIODevice::ReadOnly));
            QCOMPARE(*pinned, QSslCertificate(&pem));
        }
    }
};

QTEST_GUILESS_MAIN(BackendCertificateTest)
#include "tst_BackendCertificate.moc"
