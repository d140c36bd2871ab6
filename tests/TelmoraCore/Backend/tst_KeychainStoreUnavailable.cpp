/*
 * Checks KeychainStore from outside by having the test program start itself again as a child and
 * reading what that child prints. An environment variable picks the role in main: the child runs
 * the store's four operations and prints one line for each, while the parent runs the Qt test. For
 * every data row the parent prepares the child's bus address and home directories through its
 * environment, then compares the lines. A private dbus-daemon has to be listening before the rows
 * that point at it run.
 */
#include "TelmoraCore/Backend/KeychainStore.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>

namespace {

// Only the presence of these variables is tested, so the value "1" carries no meaning.
constexpr const char* probeVariable = "TELMORA_KEYCHAIN_PROBE";
constexpr const char* aheadVariable = "TELMORA_KEYCHAIN_PROBE_AHEAD";

// In the child: each operation once, one line per operation with what it threw.
int runProbe() {
    // A connection tried ahead that failed must leave every call failing as before.
    if (qEnvironmentVariableIsSet(aheadVariable))
        KeychainStore::connectAhead();
    KeychainStore store(QStringLiteral("com.telmora.test.unavailable"));
    const std::function<void()> operations[] = {
        [&] { store.read("auth.session"); },
        [&] { store.save("secret", "auth.session"); },
        [&] { store.delete_("auth.session"); },
        [&] { store.deleteAll(); },
    };
    for (const auto& operation : operations) {
        // Only TelmoraError is caught: another exception ends the child before its remaining
        // lines, and the parent's comparison with four lines fails.
        try {
            operation();
            std::printf("no error\n");
        } catch (const TelmoraError& e) {
            // An error of another kind prints its own text in the first field, so a failed
            // comparison shows what was thrown instead.
            std::printf("%s|%s\n", e.kind() == TelmoraError::Kind::keychain ? "keychain" : e.what(),
                        e.userMessage().toUtf8().constData());
        }
    }
    return 0;
}

}  // namespace

// Without a usable secret service the store fails with keychain errors (the session-storage
// text), and writes nothing anywhere else. Each case runs in a child process, because the
// D-Bus connection of a process is made once.
class KeychainStoreUnavailableTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_bus;  // a session bus that offers no secret service

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QFile config(m_dir.filePath("bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("<busconfig>\n"
                                    "  <type>session</type>\n"
                                    "  <listen>unix:path=%1</listen>\n"
                                    "  <policy context=\"default\">\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n"
                                    "    <allow own=\"*\"/>\n"
                                    "  </policy>\n"
                                    "</busconfig>\n")
                         .arg(m_dir.filePath("bus")).toUtf8());
        // Closing flushes the buffered text to disk before the daemon reads it.
        config.close();
        // With --nofork the daemon stays the process m_bus holds, so terminate() in the cleanup
        // reaches it.
        m_bus.start("dbus-daemon", {"--nofork", "--config-file=" + config.fileName()});
        QVERIFY(m_bus.waitForStarted());
        // A started process may not be listening yet; the socket file shows that it is.
        QTRY_VERIFY(QFile::exists(m_dir.filePath("bus")));
    }

    void cleanupTestCase() {
        m_bus.terminate();
        m_bus.waitForFinished();
    }

    void everyOperationFailsAsKeychain_data() {
        QTest::addColumn<QString>("busAddress");  // empty: none at all
        QTest::addColumn<bool>("connectedAhead");
        const QList<std::pair<const char*, QString>> buses{
            {"no session bus", QString()},
            {"unreachable session bus", "unix:path=" + m_dir.filePath("missing")},
            {"bus without a secret service", "unix:path=" + m_dir.filePath("bus")},
        };
        for (const auto& [name, address] : buses) {
            QTest::newRow(name) << address << false;
            QTest::addRow("%s, connected ahead", name) << address << true;
        }
    }
    void everyOperationFailsAsKeychain() {
        QFETCH(QString, busAddress);
        QFETCH(bool, connectedAhead);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(probeVariable, "1");
        // The child's environment begins as a copy of this process's, so an inherited variable has
        // to be removed, not just left unset.
        if (connectedAhead)
            env.insert(aheadVariable, "1");
        else
            env.remove(aheadVariable);
        // Without an address a D-Bus client may still find the desktop's bus through the X display
        // or the runtime directory; both ways are closed here.
        env.remove("DISPLAY");
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        if (busAddress.isEmpty()) {
            env.remove("DBUS_SESSION_BUS_ADDRESS");
        } else {
            env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const QString expected = "keychain|" + L10n::string("error.sessionStorage");
        // One copy per operation: a "no error" line or a missing line fails this.
        QCOMPARE(lines, QStringList(4, expected));
        // If the lookup merely gave back its key, parent and child would agree on it and the
        // comparison above would pass.
        QVERIFY(L10n::string("error.sessionStorage") != "error.sessionStorage");
        // Nothing fell back to a file in the child's home.
        QDir data(home.path());
        // The bool adds 1 when the data directory exists, so the sum is 0 only if neither files
        // nor that directory appeared.
        QCOMPARE(data.entryList(QDir::Files | QDir::NoDotAndDotDot).size() + QDir(home.filePath("data")).exists(), 0);
    }
};

int main(int argc, char** argv) {
    // Decided before the test starts; otherwise the child would run the tests and start children
    // of its own.
    if (qEnvironmentVariableIsSet(probeVariable)) return runProbe();
    QCoreApplication app(argc, argv);
    KeychainStoreUnavailableTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_KeychainStoreUnavailable.moc"
