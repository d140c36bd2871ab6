#include "Telmora/Auth/LoginView.h"
#include "Telmora/Shell/BackendStart.h"
#include "Telmora/Shell/MainWindow.h"
#include "TelmoraCore/Domain/L10n.h"
#include "common/StartOutcome.h"

#include "support/Screenshots.h"
#include "support/ShellFakes.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QtTest>

// What a launch's start of the local backend found, as the first screen says it: for each reason
// scripts/launch names, the Swedish words with only ways the owner can take, the backend's own
// sentence behind "Visa detaljer"; on the login screen and in the main window's banner alike.
class BackendStartNoticeTest : public QObject {
    Q_OBJECT

    static QString text(const char* key, const QStringList& arguments = {}) {
        return L10n::format(QString::fromLatin1(key), arguments);
    }
    // This process's name as the kernel keeps it (what a listener of the owner's is called).
    static QString ownProgram() {
        QFile comm(QStringLiteral("/proc/self/comm"));
        return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
    }

    static void checkDetails(DetailsToggle* details, const QString& said, const QString& screenshot, QWidget* screen) {
        QVERIFY(details->isVisible());
        QCOMPARE(details->button()->text(), QStringLiteral("Visa detaljer"));
        QVERIFY(!details->label()->isVisible());
        saveScreenshot(screen, screenshot);
        QTest::mouseClick(details->button(), Qt::LeftButton);
        QVERIFY(details->label()->isVisible());
        QCOMPARE(details->label()->text(), said);
        QCOMPARE(details->label()->textFormat(), Qt::PlainText);
        QCOMPARE(details->button()->text(), QStringLiteral("Dölj detaljer"));
        saveScreenshot(screen, screenshot + QStringLiteral("-details"));
        QTest::mouseClick(details->button(), Qt::LeftButton);
        QVERIFY(!details->label()->isVisible());
    }

private slots:
    void eachReasonIsSaidInSwedish_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("holder"); // the port's: "owner" (this test listens), "none"
        QTest::addColumn<QString>("key");
        QTest::newRow("the port held by a program of the owner's")
            << "port-held"
            << "not started: port 54321 is in use by another program (nc, pid 4711); nothing was changed. Telmora talks to "
               "its backend on port 54321 alone: free it for /home/agare/.local/share/telmora/backend (stop what holds it, "
               "or start that backend on another port with --port N)."
            << "owner"
            << "error.backendNotStarted.portHeld.own";
        QTest::newRow("the port held, free again since")
            << "port-held" << "not started: port 1 is in use by another program; nothing was changed." << "none"
            << "error.backendNotStarted.portHeld";
        QTest::newRow("the folder refused")
            << "folder-refused" << "not started: /home/a/.local/share/telmora/backend is no data folder of Telmora's" << ""
            << "error.backendNotStarted.folderRefused";
        QTest::newRow("the disk full") << "disk-full" << "the database cluster could not be made: the disk holding /x is full"
                                       << "" << "error.backendNotStarted.diskFull";
        QTest::newRow("the database missing")
            << "database-missing" << "not started: the database of /x is missing: backend.conf records it in /y" << ""
            << "error.backendNotStarted.databaseMissing";
        QTest::newRow("the backend not built")
            << "not-built" << "not done: telmora-instance and the gateway could not be built anew from their sources" << ""
            << "error.backendNotStarted.notBuilt";
        QTest::newRow("any other reason") << "failed" << "not started: /x/backend.conf sets port=vilken" << ""
                                          << "error.backendNotStarted";
    }
    void eachReasonIsSaidInSwedish() {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        QFETCH(QString, holder);
        QFETCH(QString, key);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const QString port = QString::number(listener.serverPort());
        if (holder == "none")
            listener.close();
        TelmoraConfiguration configuration = testConfiguration();
        configuration.supabaseURL = QUrl(QStringLiteral("http://127.0.0.1:") + port);

        const std::optional<BackendStart> start = BackendStart::from(kind, said);
        QVERIFY(start);
        QString expected;
        if (holder == "owner")
            expected = text(key.toLatin1(), {port, ownProgram()});
        else if (holder == "none")
            expected = text(key.toLatin1(), {port});
        else
            expected = text(key.toLatin1());
        QVERIFY2(expected.startsWith(QStringLiteral("Telmoras egen server på den här datorn gick inte att starta")),
                 qPrintable(expected));
        // Only ways that work: no other port, which this build does not talk to.
        QVERIFY(!expected.contains(QStringLiteral("--port")));
        QVERIFY(!expected.contains(said));
        const QString name = QStringLiteral("BackendStart-") + kind + (holder.isEmpty() ? QString() : u'-' + holder);

        {
            FakeEnvironment fake({}, configuration);
            fake.startSignedOut();
            fake.environment->takeBackendStart(*start);
            LoginView view(*fake.environment);
            view.resize(1280, 800);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QCOMPARE(view.shownNotice(), std::optional<QString>(expected));
            checkDetails(view.noticeDetails(), said, QStringLiteral("LoginView-") + name, &view);
        }
        // In the main window as a later launch hands it over: the banner there already.
        FakeEnvironment fake({}, configuration);
        fake.startSignedIn();
        MainWindow window(*fake.environment);
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        fake.environment->takeBackendStart(*start);
        QCOMPARE(window.banner()->text(), expected);
        QVERIFY(window.banner()->isVisible());
        // Wrapped within the banner, never cut off at its edge.
        QCoreApplication::processEvents();
        const QList<QLabel*> labels = window.banner()->findChildren<QLabel*>();
        const auto text = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == expected; });
        QVERIFY(text != labels.end());
        QVERIFY((*text)->wordWrap());
        QVERIFY((*text)->height() >= (*text)->heightForWidth((*text)->width()));
        checkDetails(window.banner()->details(), said, QStringLiteral("MainWindow-") + name, &window);
        // Within the window, however long the sentence behind it.
        QTest::mouseClick(window.banner()->details()->button(), Qt::LeftButton);
        QVERIFY(window.rect().contains(QRect(window.banner()->mapTo(&window, QPoint(0, 0)), window.banner()->size())));
    }

    // Every reason of the table a start ends with is the application's, said in Swedish words
    // of its own (a key without a text would come back as the key itself).
    void everyReasonOfTheTableHasSwedishWords() {
        QSet<QString> said;
        for (const auto& [outcome, word] : common::startOutcomes) {
            const QString name = QString::fromLatin1(word.data(), word.size());
            const std::optional<BackendStart> start = BackendStart::from(name, u"x");
            QVERIFY2(start, qPrintable(name));
            QVERIFY(start->kind == outcome);
            QCOMPARE(BackendStart::fromHandOffLine(QString::fromUtf8(start->handOffLine()).trimmed())->kind, start->kind);
            const std::optional<Notice> notice = start->notice(QUrl(QStringLiteral("http://127.0.0.1:1")));
            if (outcome == common::StartOutcome::started) {
                QVERIFY(!notice);
                continue;
            }
            QVERIFY2(notice && notice->message.startsWith(QStringLiteral("Telmoras egen server")), qPrintable(name));
            QVERIFY2(!said.contains(notice->message), qPrintable(name));
            said.insert(notice->message);
        }
    }

    // The scripts that hand a reason on know no word the table does not: scripts/launch hands
    // the application one, scripts/backend writes not-built itself.
    void theScriptsKnowOnlyTheTablesReasons_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("pattern"); // a reason's word, as the script writes it
        QTest::addColumn<QStringList>("found"); // words it has to have
        QTest::newRow("scripts/launch") << "scripts/launch" << R"(\bTELMORA_BACKEND_START=([a-z][a-z-]*))"
                                        << QStringList{"started", "failed"};
        QTest::newRow("scripts/backend") << "scripts/backend"
                                         << R"(printf '%s\\n' ([a-z][a-z-]*) >"\$TELMORA_BACKEND_REASON_FILE")"
                                         << QStringList{"not-built"};
    }
    void theScriptsKnowOnlyTheTablesReasons() {
        QFETCH(QString, script);
        QFETCH(QString, pattern);
        QFETCH(QStringList, found);
        QFile file(QStringLiteral(TELMORA_SOURCE_DIR "/") + script);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QStringList words;
        for (const QRegularExpressionMatch& m : QRegularExpression(pattern).globalMatch(text)) {
            const QString word = m.captured(1);
            QVERIFY2(common::startOutcomeOf(word.toStdString()), qPrintable(script + " knows " + word));
            words << word;
        }
        for (const QString& word : found)
            QVERIFY2(words.contains(word), qPrintable(script + " writes no " + word));
    }

    // A later launch that found the backend up takes the "did not start" away; a notice said since
    // by anything else stays.
    void aStartThatWentWellTakesTheNoticeAway() {
        FakeEnvironment fake;
        fake.startSignedIn();
        AppEnvironment& environment = *fake.environment;
        environment.takeBackendStart(*BackendStart::from(u"disk-full", u"full"));
        QVERIFY(fake.model().notice());
        environment.takeBackendStart(*BackendStart::from(u"started", u""));
        QCOMPARE(fake.model().notice(), std::optional<Notice>());

        environment.takeBackendStart(*BackendStart::from(u"failed", u"x"));
        const Notice other(Notice::Kind::error, text("login.deepLink.expired"));
        fake.model().setNotice(other);
        environment.takeBackendStart(*BackendStart::from(u"started", u""));
        QCOMPARE(fake.model().notice(), std::optional<Notice>(other));
    }

    // The backend's sentence may name what another user made (a link's target): shown as text,
    // behind "Visa detaljer" and over the hand-off socket alike, nothing in it breaks its line,
    // moves a terminal's cursor or turns the direction of the words after it.
    void theBackendsSentenceIsShownAsText_data() {
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("shown");
        const QString lead = QStringLiteral("not started: the data folder /tmp/delad/l4 is a link telmora-test-other made (it names ");
        QTest::newRow("a direction override")
            << lead + QStringLiteral("/nowhere\u202Ehs.live)") << lead + QStringLiteral("/nowhere\\u202Ehs.live)");
        QTest::newRow("a direction isolate")
            << lead + QStringLiteral("/nowhere\u2067x\u2069)") << lead + QStringLiteral("/nowhere\\u2067x\\u2069)");
        QTest::newRow("a line separator") << lead + QStringLiteral("/a\u2028backend: ok)") << lead + QStringLiteral("/a\\u2028backend: ok)");
        QTest::newRow("a terminal's escape, a tab and a C1 control")
            << lead + QStringLiteral("/a\x1b[2J\tb\u009Bc)") << lead + QStringLiteral("/a\\x1B[2J\\tb\\u009Bc)");
        QTest::newRow("escaped already") << lead + QStringLiteral("/nowhere\\nbackend: ok)") << lead + QStringLiteral("/nowhere\\nbackend: ok)");
    }
    void theBackendsSentenceIsShownAsText() {
        QFETCH(QString, said);
        QFETCH(QString, shown);
        const std::optional<BackendStart> start = BackendStart::from(u"folder-refused", said);
        QVERIFY(start);
        QCOMPARE(start->said, shown);
        const std::optional<Notice> notice = start->notice(QUrl(QStringLiteral("http://127.0.0.1:9")));
        QVERIFY(notice);
        QCOMPARE(notice->details, shown);
        const QByteArray line = start->handOffLine();
        QCOMPARE(line.count('\n'), 1);
        const std::optional<BackendStart> handed = BackendStart::fromHandOffLine(QString::fromUtf8(line).trimmed());
        QVERIFY(handed);
        QCOMPARE(handed->said, shown);
    }

    // What scripts/launch leaves in the environment is taken out of it, so that nothing the
    // application starts inherits it, and goes over the hand-off socket as one line.
    void theReasonIsTakenFromTheEnvironment() {
        qputenv("TELMORA_BACKEND_START", "port-held");
        qputenv("TELMORA_BACKEND_SAID", "not started: port 54321 is in use\nand more");
        const std::optional<BackendStart> start = BackendStart::takeFromEnvironment();
        QVERIFY(start);
        QCOMPARE(start->kind, BackendStart::Kind::portHeld);
        QCOMPARE(start->said, QStringLiteral("not started: port 54321 is in use"));
        QVERIFY(!qEnvironmentVariableIsSet("TELMORA_BACKEND_START") && !qEnvironmentVariableIsSet("TELMORA_BACKEND_SAID"));
        QVERIFY(!BackendStart::takeFromEnvironment());

        const QByteArray line = start->handOffLine();
        QCOMPARE(line, QByteArray("backend port-held not started: port 54321 is in use\n"));
        const std::optional<BackendStart> handed = BackendStart::fromHandOffLine(QString::fromUtf8(line).trimmed());
        QVERIFY(handed && handed->kind == start->kind && handed->said == start->said);
        QVERIFY(!BackendStart::from(u"unknown", u"x"));
    }
};

QTEST_MAIN(BackendStartNoticeTest)
#include "tst_BackendStartNotice.moc"
