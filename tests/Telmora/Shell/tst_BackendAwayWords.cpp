// telmora-test: backend
// What the owner reads when the backend on this machine does not answer, on every screen and
// action: this build's own backend (the port the build talks to) says it is not running and how
// it is started, a server on another port here says it does not answer, and neither blames the
// internet; the banner of Arkiv → Uppdatera and the pane below it say the same. A gateway whose
// PostgreSQL lost its socket answers so, and the owner reads that opening Telmora again helps.
//
// The application talks to its backend through relays that stop listening, as a stopped backend
// does: one on the port this build names (as root in a network of the test's own, where no
// other backend holds it), one on another port.
#include "Telmora/Auth/LoginView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Customers/CustomersViewModel.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Receipts/AttachmentRules.h"
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"
#include "TelmoraCore/Shell/Downloads.h"

#include "support/AwaitTask.h"
#include "support/DroppingRelay.h"
#include "support/LifecycleSupport.h"
#include "support/LoopbackSockets.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <signal.h>


namespace {

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// The texts of the labels the screen shows.
QStringList shownTexts(QWidget* screen) {
    QStringList texts;
    for (const QLabel* label : screen->findChildren<QLabel*>())
        if (label->isVisibleTo(screen) && !label->text().isEmpty())
            texts << label->text();
    return texts;
}

// The failure the screen shows, with its "Försök igen".
FailureView* shownFailure(QWidget* screen) {
    for (FailureView* failure : screen->findChildren<FailureView*>())
        if (failure->isVisibleTo(screen))
            return failure;
    return nullptr;
}

// A signed-in application whose backend is reached through a relay.
struct Reached {
    std::unique_ptr<DroppingRelay> relay;
    std::unique_ptr<AppEnvironment> environment;
    BackendSql::Owner owner;
};

// What the owner reads after the action, parameters by value: the coroutine outlives its caller's frame.
QCoro::Task<QString> act(QString action, AppEnvironment* env, Business business, BackendSql::Owner owner) {
    if (action == "sign in") {
        try {
            co_await env->model().signIn(owner.email, QStringLiteral("Rätt-lösen-123"));
        } catch (const TelmoraError& error) {
            co_return env->model().failureText(error);
        }
        co_return QStringLiteral("(signed in)");
    }
    if (action == "save") {
        CustomersViewModel& customers = env->customers();
        customers.startNew();
        CustomerDraft draft;
        draft.name = QStringLiteral("Kund utan server");
        customers.setEditor(CustomersViewModel::Editor(std::nullopt, draft));
        co_await customers.save(business);
        co_return customers.saveError().value_or(QStringLiteral("(saved)"));
    }
    if (action == "upload") {
        const QByteArray pdf = "%PDF-1.4 kvitto utan server\n";
        AttachmentCandidate candidate;
        candidate.fileName = QStringLiteral("kvitto.pdf");
        candidate.declaredType = QStringLiteral("application/pdf");
        candidate.size = pdf.size();
        candidate.prefix = AttachmentRules::receiptsFolder(owner.userID);
        candidate.header = pdf;
        co_await env->receipts().upload(candidate, pdf, business, owner.userID);
        co_return env->receipts().uploadError().value_or(QStringLiteral("(uploaded)"));
    }
    QUrl file = env->backendURL();
    file.setPath(QStringLiteral("/storage/v1/object/bookkeeping-documents/") + owner.userID + "/kvitto.pdf");
    try {
        co_await Downloads::downloadData(file, env->backendURL());
    } catch (...) {
        co_return ViewModelSupport::failureMessage(std::current_exception(), "receipts.saveFailed");
    }
    co_return QStringLiteral("(downloaded)");
}

} // namespace

class tst_BackendAwayWords : public QObject {
    Q_OBJECT

    QString key;
    std::unique_ptr<Lifecycle::Place> place;
    QString data;
    std::unique_ptr<TestBackend> backend;
    // "own": the port this build talks to; "other": another port on this machine.
    std::map<QString, Reached> reached;
    QString skipOwn;

    Reached& at(const QString& where) { return reached.at(where); }
    // The words the owner is to read of a backend there that does not answer.
    static QString stoppedWords(const QString& where) {
        return text(where == "own" ? "error.localBackendStopped" : "error.localServerStopped");
    }
    void setReachable(bool reachable) {
        for (auto& [where, r] : reached)
            r.relay->setUnreachable(!reachable);
    }
    // The places a row runs at: both, or only the other one where this build's port is held.
    QStringList places() const { return skipOwn.isEmpty() ? QStringList{"own", "other"} : QStringList{"other"}; }

    // A window at each place, on the route, whose Arkiv → Uppdatera has started.
    std::map<QString, std::unique_ptr<MainWindow>> refreshedWindows(NativeRoute route) {
        std::map<QString, std::unique_ptr<MainWindow>> windows;
        for (const QString& where : places()) {
            at(where).environment->model().setSelectedRoute(route);
            windows[where] = std::make_unique<MainWindow>(*at(where).environment);
            windows[where]->resize(1280, 800);
            windows[where]->show();
            at(where).environment->model().loadBusiness();
        }
        return windows;
    }

private slots:
    void initTestCase() {
        key = TestBackend().publishableKey();
        place = std::make_unique<Lifecycle::Place>(QStringLiteral("root"));
        if (!place->skip().isEmpty())
            QSKIP(qPrintable(place->skip()));
        data = place->folder(QStringLiteral("bok"));
        const QString env = place->path + "/env.json";
        const BackendScript::Run started =
            place->script(QStringList{"start"} + BackendScript::startOptions(data, key) + QStringList{"--env-file", env});
        QVERIFY2(started.exitCode == 0, qPrintable(started.err));
        backend = std::make_unique<TestBackend>(env);

        const quint16 own = quint16(TelmoraConfiguration::builtInSupabaseURL().port(80));
        if (!URLComponents::isOnThisMachine(TelmoraConfiguration::builtInSupabaseURL()))
            skipOwn = QStringLiteral("this build talks to a backend on another machine");
        for (const QString& where : {QStringLiteral("own"), QStringLiteral("other")}) {
            if (where == "own" && !skipOwn.isEmpty())
                continue;
            Reached r;
            try {
                r.relay = std::make_unique<DroppingRelay>(QUrl(backend->url()), where == "own" ? own : 0);
            } catch (const std::runtime_error&) {
                skipOwn = QStringLiteral("port %1, which this build talks to, is held here: run as root (a network "
                                         "of its own) or free it").arg(own);
                continue;
            }
            try {
                r.environment = signInNewOwner(*backend, "utan-server-" + where, r.owner, nullptr, r.relay->url());
            } catch (const std::exception& e) {
                QFAIL(e.what());
            }
            reached.emplace(where, std::move(r));
        }
    }

    void cleanupTestCase() {
        reached.clear();
        if (place && !data.isEmpty())
            place->script({"stop", "--data", data});
        place.reset();
    }

    void cleanup() { setReachable(true); }

    // Every screen's pane, shown with the backend stopped, says where the server is that does
    // not answer, and nothing of the internet.
    void everyScreenSaysTheLocalWords_data() {
        QTest::addColumn<NativeRoute>("route");
        QTest::newRow("Översikt") << NativeRoute::dashboard;
        QTest::newRow("Verifikationer") << NativeRoute::vouchers;
        QTest::newRow("Bokföring") << NativeRoute::bookkeeping;
        QTest::newRow("Kvitton") << NativeRoute::receipts;
        QTest::newRow("Fakturor") << NativeRoute::invoicing;
        QTest::newRow("Kunder") << NativeRoute::customers;
        QTest::newRow("Moms") << NativeRoute::vat;
        QTest::newRow("Rapporter") << NativeRoute::reports;
        QTest::newRow("Inställningar") << NativeRoute::settings;
    }
    void everyScreenSaysTheLocalWords() {
        QFETCH(NativeRoute, route);
        setReachable(false);
        // Both at once: each waits out the client's retries of a refused connection.
        std::map<QString, std::unique_ptr<QWidget>> screens;
        for (const QString& where : places()) {
            screens[where].reset(RouteScreens::make(route, *at(where).environment));
            screens[where]->resize(1100, 700);
            screens[where]->show();
        }
        for (const QString& where : places()) {
            QWidget* screen = screens[where].get();
            const QString words = stoppedWords(where);
            QTRY_VERIFY2_WITH_TIMEOUT(shownTexts(screen).contains(words), qPrintable(where + ": " + shownTexts(screen).join(" | ")),
                                      20000);
            QVERIFY2(!shownTexts(screen).contains(text("error.network")), qPrintable(shownTexts(screen).join(" | ")));
            saveScreenshot(screen, QStringLiteral("BackendAway-%1-%2").arg(QString::fromUtf8(QTest::currentDataTag()), where));
        }
        if (!skipOwn.isEmpty())
            QSKIP(qPrintable("the other port only: " + skipOwn));
    }

    // Arkiv → Uppdatera with the backend stopped: the banner and the pane below it give the same
    // cause, the one of where the backend runs.
    void bannerAndPaneAgree() {
        setReachable(false);
        std::map<QString, std::unique_ptr<MainWindow>> windows = refreshedWindows(NativeRoute::dashboard);
        for (const QString& where : places()) {
            MainWindow& window = *windows[where];
            const QString words = stoppedWords(where);
            QTRY_COMPARE_WITH_TIMEOUT(window.banner()->text(), words, 20000);
            QTRY_VERIFY2_WITH_TIMEOUT(shownTexts(window.detailScreen()).contains(words),
                                      qPrintable(shownTexts(window.detailScreen()).join(" | ")), 20000);
            saveScreenshot(&window, "BackendAway-refresh-" + where);
        }
        if (!skipOwn.isEmpty())
            QSKIP(qPrintable("the other port only: " + skipOwn));
    }

    // Arkiv → Uppdatera failed while the backend was away; once it is back, the screen's own
    // "Försök igen" shows the books, and the banner no longer says the backend is away.
    void aScreensRetryDropsTheBannersWords_data() {
        QTest::addColumn<NativeRoute>("route");
        QTest::newRow("Verifikationer") << NativeRoute::vouchers;
        QTest::newRow("Bokföring") << NativeRoute::bookkeeping;
        QTest::newRow("Kvitton") << NativeRoute::receipts;
        QTest::newRow("Fakturor") << NativeRoute::invoicing;
        QTest::newRow("Kunder") << NativeRoute::customers;
        QTest::newRow("Moms") << NativeRoute::vat;
        QTest::newRow("Rapporter") << NativeRoute::reports;
    }
    void aScreensRetryDropsTheBannersWords() {
        QFETCH(NativeRoute, route);
        setReachable(false);
        std::map<QString, std::unique_ptr<MainWindow>> windows = refreshedWindows(route);
        for (const QString& where : places()) {
            MainWindow& window = *windows[where];
            QTRY_COMPARE_WITH_TIMEOUT(window.banner()->text(), stoppedWords(where), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(shownFailure(window.detailScreen()), 20000);
        }
        setReachable(true);
        for (const QString& where : places()) {
            MainWindow& window = *windows[where];
            FailureView* failure = shownFailure(window.detailScreen());
            QVERIFY(failure);
            failure->retryButton()->click();
            QTRY_VERIFY2_WITH_TIMEOUT(!shownTexts(window.detailScreen()).contains(stoppedWords(where)),
                                      qPrintable(shownTexts(window.detailScreen()).join(" | ")), 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(!window.banner()->text().contains(stoppedWords(where)),
                                      qPrintable(where + ": " + window.banner()->text()), 5000);
        }
        if (!skipOwn.isEmpty())
            QSKIP(qPrintable("the other port only: " + skipOwn));
    }

    // Arkiv → Uppdatera failed while the backend was away and the screen shows its failure; once
    // the backend is back, Uppdatera finds the business as it was and the screen loads again.
    // Screens whose view model is made with them, so none shows books an earlier row loaded; at
    // the place signed in last only: the process has one token bridge, holding that owner.
    void aRefreshReloadsTheFailedPane_data() {
        QTest::addColumn<NativeRoute>("route");
        QTest::newRow("Verifikationer") << NativeRoute::vouchers;
        QTest::newRow("Fakturor") << NativeRoute::invoicing;
    }
    void aRefreshReloadsTheFailedPane() {
        QFETCH(NativeRoute, route);
        const QString where = QStringLiteral("other");
        AppEnvironment& environment = *at(where).environment;
        // A reload an earlier row's return of the backend started has ended first.
        QTRY_VERIFY_WITH_TIMEOUT(!environment.model().isLoadingBusiness(), 20000);
        setReachable(false);
        environment.model().setSelectedRoute(route);
        MainWindow window(environment);
        window.resize(1280, 800);
        window.show();
        environment.model().loadBusiness();
        QTRY_COMPARE_WITH_TIMEOUT(window.banner()->text(), stoppedWords(where), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(shownFailure(window.detailScreen()), 20000);
        setReachable(true);
        QSignalSpy loaded(&environment.model(), &AppModel::businessLoaded);
        environment.model().loadBusiness();
        QTRY_VERIFY2_WITH_TIMEOUT(loaded.count() == 1, qPrintable(environment.model().businessError().value_or(QString())),
                                  10000);
        QTRY_VERIFY2_WITH_TIMEOUT(!shownFailure(window.detailScreen()),
                                  qPrintable(shownTexts(window.detailScreen()).join(" | ")), 10000);
        QVERIFY2(!shownTexts(window.detailScreen()).contains(stoppedWords(where)),
                 qPrintable(shownTexts(window.detailScreen()).join(" | ")));
    }

    // The words that say the backend is away go by themselves once it answers again, with no
    // "Försök igen" pressed: on Översikt (its banner and pane) and at the sign-in.
    void theAwayWordsGoOnceTheBackendAnswers_data() {
        QTest::addColumn<QString>("screen");
        QTest::newRow("Översikt") << "Översikt";
        QTest::newRow("sign-in") << "sign-in";
    }
    void theAwayWordsGoOnceTheBackendAnswers() {
        QFETCH(QString, screen);
        // Översikt loads the books with the owner's token, which the process's one token bridge
        // holds for the place signed in last (the other port's): that place alone.
        const QStringList wheres = screen == "Översikt" ? QStringList{QStringLiteral("other")} : places();
        setReachable(false);
        std::map<QString, std::unique_ptr<QWidget>> shown;
        for (const QString& where : wheres) {
            AppEnvironment& environment = *at(where).environment;
            if (screen == "Översikt") {
                environment.model().setSelectedRoute(NativeRoute::dashboard);
                auto window = std::make_unique<MainWindow>(environment);
                window->resize(1280, 800);
                window->show();
                environment.model().loadBusiness();
                shown[where] = std::move(window);
            } else {
                auto login = std::make_unique<LoginView>(environment);
                login->resize(480, 640);
                login->show();
                login->emailField()->setText(at(where).owner.email);
                login->passwordField()->setText(QStringLiteral("Rätt-lösen-123"));
                login->submit();
                shown[where] = std::move(login);
            }
        }
        const auto says = [&](const QString& where) {
            QWidget* widget = shown[where].get();
            if (auto* window = qobject_cast<MainWindow*>(widget))
                return window->banner()->text() == stoppedWords(where) ||
                       shownTexts(window->detailScreen()).contains(stoppedWords(where));
            return shownTexts(widget).contains(stoppedWords(where));
        };
        for (const QString& where : wheres)
            QTRY_VERIFY2_WITH_TIMEOUT(says(where), qPrintable(where + ": " + shownTexts(shown[where].get()).join(" | ")), 20000);
        for (const QString& where : wheres)
            saveScreenshot(shown[where].get(), QStringLiteral("BackendAway-%1-%2-away").arg(screen, where));
        setReachable(true);
        for (const QString& where : wheres) {
            QTRY_VERIFY2_WITH_TIMEOUT(!says(where), qPrintable(where + ": " + shownTexts(shown[where].get()).join(" | ")), 15000);
            saveScreenshot(shown[where].get(), QStringLiteral("BackendAway-%1-%2-back").arg(screen, where));
        }
        if (!skipOwn.isEmpty())
            QSKIP(qPrintable("the other port only: " + skipOwn));
    }

    // The gateway runs but answers nothing in time (held stopped behind the relay, which takes
    // the connection and proves itself by the pinned handshake): Översikt says it is busy, not
    // stopped, and never asks to open Telmora again; once it answers, the words go by themselves,
    // the banner's at each place, the pane's where its figures load again (at the place signed in
    // last only: the process has one token bridge, holding that owner).
    void aBusyBackendIsSaidBusyAndItsWordsGo() {
        const qint64 gateway = Lifecycle::gatewayPid(data);
        QVERIFY(gateway > 0);
        std::map<QString, std::unique_ptr<MainWindow>> windows;
        for (const QString& where : places()) {
            AppEnvironment& environment = *at(where).environment;
            environment.model().setSelectedRoute(NativeRoute::dashboard);
            windows[where] = std::make_unique<MainWindow>(environment);
            windows[where]->resize(1280, 800);
            windows[where]->show();
        }
        QCOMPARE(::kill(pid_t(gateway), SIGSTOP), 0);
        const auto resume = [gateway] { ::kill(pid_t(gateway), SIGCONT); };
        auto resumed = qScopeGuard(resume);
        for (const QString& where : places())
            at(where).environment->model().loadBusiness();
        const auto busyWords = [](const QString& where) {
            return text(where == "own" ? "error.localBackendBusy" : "error.localServerBusy");
        };
        for (const QString& where : places()) {
            MainWindow& window = *windows[where];
            QTRY_VERIFY2_WITH_TIMEOUT(!window.banner()->text().isEmpty(), "no words", (AppEnvironment::requestTimeout + 30) * 1000);
            QCOMPARE(window.banner()->text(), busyWords(where));
            QVERIFY(!window.banner()->text().contains(QStringLiteral("Öppna Telmora igen")));
            saveScreenshot(&window, "BackendBusy-" + where);
        }
        resume();
        for (const QString& where : places()) {
            MainWindow& window = *windows[where];
            QTRY_VERIFY2_WITH_TIMEOUT(window.banner()->text().isEmpty(), qPrintable(where + ": " + window.banner()->text()),
                                      20000);
            if (where == "other")
                QTRY_VERIFY2_WITH_TIMEOUT(!shownTexts(window.detailScreen()).contains(busyWords(where)),
                                          qPrintable(shownTexts(window.detailScreen()).join(" | ")), 20000);
        }
        if (!skipOwn.isEmpty())
            QSKIP(qPrintable("the other port only: " + skipOwn));
    }

    // What the owner does with the backend stopped: sign in, save, upload, download.
    void everyActionSaysTheLocalWords_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("sign in") << "sign in";
        QTest::newRow("save a customer") << "save";
        QTest::newRow("upload a receipt") << "upload";
        QTest::newRow("download a receipt") << "download";
    }
    void everyActionSaysTheLocalWords() {
        QFETCH(QString, action);
        setReachable(false);
        // Started at once, each runs while the other is awaited.
        std::map<QString, QCoro::Task<QString>> shown;
        for (const QString& where : places()) {
            AppEnvironment& environment = *at(where).environment;
            const Business business = *environment.model().business();
            const BackendSql::Owner owner = at(where).owner;
            shown.emplace(where, act(action, &environment, business, owner));
        }
        for (const QString& where : places()) {
            const auto result = awaitTask(std::move(shown.at(where)));
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
            QCOMPARE(*result.value, stoppedWords(where));
        }
        if (!skipOwn.isEmpty())
            QSKIP(qPrintable("the other port only: " + skipOwn));
    }

    // PostgreSQL runs on, but its socket is gone (a logout removed the runtime folder it was in):
    // the gateway answers 503 and says why, and the owner reads what brings it back, which does.
    void lostDatabaseSocketIsSaidAsSuch() {
        const QString socket = [this] {
            const QStringList lines = Lifecycle::postmasterLines(Lifecycle::clusterBase(data));
            return lines.value(4) + "/.s.PGSQL." + lines.value(3);
        }();
        QVERIFY2(QFileInfo::exists(socket), qPrintable(socket));
        const QString token = backend->accessToken(at("other").owner.email, QStringLiteral("Rätt-lösen-123"));
        // The gateway's open connections end, so that what follows needs a new one.
        const QString others = "from pg_stat_activity where pid <> pg_backend_pid() and backend_type = 'client backend'";
        backend->exec("select pg_terminate_backend(pid) " + others);
        QTRY_COMPARE_WITH_TIMEOUT(backend->exec("select count(*) " + others).value(0).value(0), QStringLiteral("0"), 10000);
        QVERIFY(QFile::remove(socket));

        const TestBackend::Reply reply = backend->request("GET", "/rest/v1/businesses?select=id", backend->apiHeaders(token));
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.json().object().value("hint").toString(), QStringLiteral("telmora.databaseUnreachable"));
        QVERIFY2(Lifecycle::postgresRuns(Lifecycle::clusterBase(data)), "PostgreSQL ended with its socket");

        for (const QString& where : places()) {
            AppEnvironment& environment = *at(where).environment;
            const QString words = text(where == "own" ? "error.localDatabaseUnreachable" : "error.databaseUnreachable");
            QVERIFY(awaitTask(environment.model().loadBusiness()).ok());
            QCOMPARE(environment.model().businessError(), std::optional<QString>(words));
            CustomersViewModel& customers = environment.customers();
            QVERIFY(awaitTask(customers.load(*environment.model().business(), true)).ok());
            QCOMPARE(customers.state(), CustomersViewModel::State(CustomersViewModel::Failed{words}));
        }
        QVERIFY(!text("error.localDatabaseUnreachable").contains(QStringLiteral("om en stund")));

        // What the words say helps: opening Telmora again runs ensure-running, which starts
        // PostgreSQL anew, and the gateway serves the books again.
        const BackendScript::Run again =
            place->script(QStringList{"ensure-running"} + BackendScript::startOptions(data, key));
        QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
        const TestBackend::Reply served = backend->request("GET", "/rest/v1/businesses?select=id", backend->apiHeaders(token));
        QVERIFY2(served.status == 200, served.body.constData());

        if (!skipOwn.isEmpty())
            QSKIP(qPrintable("the other port only: " + skipOwn));
    }
};

int main(int argc, char** argv) {
    // As root, a network of the test's own: its loopback alone, where this build's port is free.
    if (!LoopbackSockets::ownNetworkAsRoot())
        return 1;
    QApplication app(argc, argv);
    tst_BackendAwayWords test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BackendAwayWords.moc"
