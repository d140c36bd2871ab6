/*
 * Drives the application window over a scripted environment: sign-in phases, sidebar and
 * shortcuts, the banner, expired sessions, and the questions asked before unsaved input is lost. A
 * new FakeEnvironment is made before each test, which scripts its sessions and businesses and then
 * calls window() to build the commands and the window on it. Input arrives as key and mouse events
 * or as calls on the model, and the results are read from both the model and the widgets. Answers
 * must be scripted before the step that loads, and closing the fake's gate holds a load back so
 * that its waiting state can be seen.
 */
#include "Telmora/Auth/LoginView.h"
#include "Telmora/Dashboard/DashboardView.h"
#include "Telmora/Settings/CompanySettingsViews.h"
#include "Telmora/Shell/AppWindow.h"
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/RootView.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Shell/SettingsView.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/TelmoraCommands.h"
#include "Telmora/Transactions/NewTransactionFormStep.h"
#include "Telmora/Transactions/NewTransactionSheet.h"
#include "TelmoraCore/Backend/URLComponents.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"
#include "support/WidgetDriving.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

// Lets a route be stored in a QVariant, which the data tables need for their NativeRoute columns.
Q_DECLARE_METATYPE(NativeRoute)

namespace {
// Expected texts come from the same keys as the application's, so the tests check which text is
// shown and not its wording.
QString keyText(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// Runs the event loop a few times, because handling one event may post the next. It does not wait
// for time to pass: work that takes longer needs one of the QTRY macros.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}
} // namespace

// The root view, the main window (sidebar, titles, toolbar, banner), the session-expired alert and
// the menu commands, driven with QTest over scripted fakes.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEnvironment> m_fake;
    // Counts calls of the settings hook, which stands in for opening the settings window.
    int m_settingsOpened = 0;
    // Counts the quits that were let through, not the ones asked for: the hook adds one only when
    // askBeforeClosing calls back.
    int m_quits = 0;
    std::unique_ptr<TelmoraCommands> m_commands;
    std::unique_ptr<AppWindow> m_window;

    // Builds the commands before the window, which takes them by reference. Call it once per test
    // and after the environment is final, since both objects refer to the environment m_fake holds
    // at that moment. The quit hook reads m_window only when it is triggered, by which time the
    // window has been assigned.
    AppWindow& window() {
        m_commands = std::make_unique<TelmoraCommands>(
            *m_fake->environment, TelmoraCommands::Hooks{[this] { ++m_settingsOpened; }, [this] {
                // As the application quits: once the window may go.
                m_window->askBeforeClosing([this] { ++m_quits; });
            }});
        m_window = std::make_unique<AppWindow>(*m_fake->environment, *m_commands);
        m_window->show();
        // A window that is not exposed in time gives a warning only; the test goes on and its own
        // checks decide.
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qWarning("window not exposed");
        return *m_window;
    }
    // Null while the root view shows something else, such as launch, login or preview. Ask again
    // after a sign-in, because the main window may then be another object.
    MainWindow* mainWindow() { return qobject_cast<MainWindow*>(m_window->rootView()->current()); }

private slots:
    // Starts each test, and each row of a data table, with its own environment and counters at
    // zero. A test that needs other arguments or another configuration replaces m_fake before it
    // calls window().
    void init() {
        m_fake = std::make_unique<FakeEnvironment>();
        m_settingsOpened = 0;
        m_quits = 0;
    }
    // The window goes first, then the commands it refers to, and last the environment both were
    // built on.
    void cleanup() {
        m_window.reset();
        m_commands.reset();
        m_fake.reset();
    }

    // The checks follow each step without waiting, so the root view has to switch as part of the
    // phase change itself.
    void rootFollowsThePhase() {
        AppWindow& w = window();
        QCOMPARE(w.rootView()->shown(), RootView::Shown::launch);
        saveScreenshot(&w, QStringLiteral("LaunchView"));
        m_fake->startSignedOut();
        QCOMPARE(w.rootView()->shown(), RootView::Shown::login);
        QVERIFY(qobject_cast<LoginView*>(w.rootView()->current()));
        QVERIFY(awaitTask(m_fake->model().signIn("agare@example.se", "x")).ok());
        QCOMPARE(w.rootView()->shown(), RootView::Shown::main);
        QCOMPARE(w.windowTitle(), keyText("dashboard.title"));
        QVERIFY(awaitTask(m_fake->model().signOut()).ok());
        QCOMPARE(w.rootView()->shown(), RootView::Shown::login);
    }

    void sidebarSelectsRoutesAndTitles_data() {
        QTest::addColumn<NativeRoute>("route");
        QTest::addColumn<QString>("title");
        // The class of the route's screen.
        QTest::addColumn<QString>("screen");
        QTest::newRow("invoicing") << NativeRoute::invoicing << keyText("nav.invoicing") << "InvoicingView";
        QTest::newRow("receipts") << NativeRoute::receipts << keyText("receipts.title") << "ReceiptsView";
        QTest::newRow("bookkeeping") << NativeRoute::bookkeeping << keyText("bookkeeping.title") << "BookkeepingView";
        QTest::newRow("vouchers") << NativeRoute::vouchers << keyText("nav.vouchers") << "VouchersView";
        QTest::newRow("customers") << NativeRoute::customers << keyText("customers.title") << "CustomersView";
        QTest::newRow("vat") << NativeRoute::vat << keyText("vat.title") << "VatView";
        QTest::newRow("reports") << NativeRoute::reports << keyText("reports.title") << "ReportsView";
        // The route called settings is the company screen inside the main window. It is not
        // SettingsView, which is a window of its own.
        QTest::newRow("company") << NativeRoute::settings << keyText("nav.company") << "CompanySettingsView";
        QTest::newRow("dashboard") << NativeRoute::dashboard << keyText("dashboard.title") << "DashboardView";
    }
    void sidebarSelectsRoutesAndTitles() {
        QFETCH(NativeRoute, route);
        QFETCH(QString, title);
        QFETCH(QString, screen);
        m_fake->startSignedIn();
        AppWindow& w = window();
        // The dashboard is where the window starts, so its row moves to the VAT screen first;
        // otherwise the click would change nothing and prove nothing.
        if (route == NativeRoute::dashboard)
            m_fake->model().navigate(NativeRoute::vat);
        MainWindow* main = mainWindow();
        QVERIFY(main);
        QListWidgetItem* row = main->rowOf(route);
        QVERIFY(row);
        // The rectangle is in viewport coordinates, so the click goes to the viewport. From there
        // one click must reach the model, the detail screen, both titles and the selection.
        const QRect rect = main->sidebar()->visualItemRect(row);
        QTest::mouseClick(main->sidebar()->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(m_fake->model().selectedRoute(), std::optional<NativeRoute>(route));
        QCOMPARE(main->shownRoute(), route);
        QCOMPARE(main->title(), title);
        QCOMPARE(w.windowTitle(), title);
        QCOMPARE(main->sidebar()->selectedItems(), QList<QListWidgetItem*>{row});
        QVERIFY(main->detailScreen());
        // Comparing class names lets the table name a screen without its header being included.
        QCOMPARE(QString::fromLatin1(main->detailScreen()->metaObject()->className()), screen);
        if (auto* empty = qobject_cast<EmptyState*>(main->detailScreen()))
            QCOMPARE(empty->title(), title);
    }

    // Another route, by the sidebar or a shortcut, while the company settings hold unsaved edits:
    // the window stays until the owner answers; discarding then goes on, staying keeps the edits.
    void leavingUnsavedCompanySettingsAsksFirst_data() {
        QTest::addColumn<bool>("byShortcut");
        QTest::addColumn<bool>("discard");
        QTest::newRow("sidebar, discard") << false << true;
        QTest::newRow("sidebar, stay") << false << false;
        // Ctrl+2 leads to bookkeeping, the same route the sidebar rows click, so both ways share
        // the expectations below.
        QTest::newRow("Ctrl+2, discard") << true << true;
    }
    void leavingUnsavedCompanySettingsAsksFirst() {
        QFETCH(bool, byShortcut);
        QFETCH(bool, discard);
        m_fake->startSignedIn();
        AppWindow& w = window();
        m_fake->model().navigate(NativeRoute::settings);
        MainWindow* main = mainWindow();
        auto* settings = qobject_cast<CompanySettingsView*>(main->detailScreen());
        QVERIFY(settings);
        // The form is not there from the start, so it is polled for before its fields are used.
        QTRY_VERIFY(settings->form());
        QLineEdit* city = settings->form()->cityField();
        city->setFocus();
        QTest::keyClicks(city, QStringLiteral("Umeå"));
        QVERIFY(settings->hasUnsavedChanges());

        if (byShortcut) {
            // Shortcuts work only in the active window, so the key press has to wait for
            // activation.
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QTest::keyClick(&w, Qt::Key_2, Qt::ControlModifier);
        } else {
            const QRect rect = main->sidebar()->visualItemRect(main->rowOf(NativeRoute::bookkeeping));
            QTest::mouseClick(main->sidebar()->viewport(), Qt::LeftButton, {}, rect.center());
        }
        // Looked up without polling: the question must exist as soon as the key press or click
        // returns. Only its appearance on screen may take a moment.
        auto* question = settings->findChild<QMessageBox*>(QStringLiteral("unsavedChanges"));
        QVERIFY(question);
        QTRY_VERIFY(question->isVisible());
        QCOMPARE(main->detailScreen(), settings);
        QCOMPARE(main->shownRoute(), NativeRoute::settings);
        QCOMPARE(m_fake->model().selectedRoute(), std::optional<NativeRoute>(NativeRoute::settings));
        // A click in a list moves the selection by itself. This checks that it is back on the
        // company row while the question is open, so that the sidebar agrees with the screen.
        QCOMPARE(main->sidebar()->selectedItems(), QList<QListWidgetItem*>{main->rowOf(NativeRoute::settings)});
        saveScreenshot(&w, QStringLiteral("company-settings-unsaved-question"));

        // Both answers are in the Company table, not in the general one that keyText reads.
        const QString answer = L10n::string(discard ? QStringLiteral("unsaved.discard") : QStringLiteral("unsaved.stay"),
                                            QStringLiteral("Company"));
        QAbstractButton* chosen = buttonWithText(question, answer);
        QVERIFY(chosen);
        QTest::mouseClick(chosen, Qt::LeftButton);
        // Discarding leads to something that can be waited for. Staying does not, so settle()
        // gives a navigation that should not happen the chance to show itself before the checks.
        if (discard) {
            QTRY_COMPARE(main->shownRoute(), NativeRoute::bookkeeping);
            QCOMPARE(m_fake->model().selectedRoute(), std::optional<NativeRoute>(NativeRoute::bookkeeping));
        } else {
            settle();
            QCOMPARE(main->shownRoute(), NativeRoute::settings);
            QCOMPARE(main->detailScreen(), settings);
            QCOMPARE(settings->form()->cityField()->text(), QStringLiteral("Umeå"));
        }
    }

    // Closing the window or quitting (Ctrl+Q) while the company settings hold unsaved edits asks
    // the same question as leaving the screen: the window goes only once they are saved or discarded.
    void closingWithUnsavedCompanySettingsAsksFirst_data() {
        QTest::addColumn<bool>("byQuit");
        QTest::addColumn<QString>("postalCode"); // typed into the form; empty: nothing edited
        QTest::addColumn<QString>("answer");     // unsaved.* key of the button
        QTest::addColumn<bool>("goes");
        // Four cases for each of the two ways out make eight rows, named for example "Ctrl+Q,
        // stay".
        for (const bool byQuit : {false, true}) {
            const char* how = byQuit ? "Ctrl+Q" : "close";
            QTest::addRow("%s, nothing unsaved: no question", how) << byQuit << "" << "" << true;
            QTest::addRow("%s, discard", how) << byQuit << "90325" << "unsaved.discard" << true;
            QTest::addRow("%s, stay", how) << byQuit << "90325" << "unsaved.stay" << false;
            // The postal code has four digits where the other rows type five, and the form refuses
            // to save it. A refused save must keep the window just as staying does.
            QTest::addRow("%s, save that is refused stays", how) << byQuit << "1234" << "unsaved.save" << false;
        }
    }
    void closingWithUnsavedCompanySettingsAsksFirst() {
        QFETCH(bool, byQuit);
        QFETCH(QString, postalCode);
        QFETCH(QString, answer);
        QFETCH(bool, goes);
        m_fake->startSignedIn();
        AppWindow& w = window();
        m_fake->model().navigate(NativeRoute::settings);
        auto* settings = qobject_cast<CompanySettingsView*>(mainWindow()->detailScreen());
        QVERIFY(settings);
        QTRY_VERIFY(settings->form());
        QLineEdit* field = settings->form()->postalCodeField();
        if (!postalCode.isEmpty()) {
            field->setFocus();
            QTest::keyClicks(field, postalCode);
        }
        // Covers both directions: typing counts as a change, and a form that was merely opened
        // does not.
        QCOMPARE(settings->hasUnsavedChanges(), !postalCode.isEmpty());

        if (byQuit) {
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
        } else {
            w.close();
        }
        auto* question = settings->findChild<QMessageBox*>(QStringLiteral("unsavedChanges"));
        // No wait is needed for the case without a question, since one would already exist when
        // the close or key press returned.
        if (answer.isEmpty()) {
            QVERIFY(!question);
        } else {
            QVERIFY(question);
            QTRY_VERIFY(question->isVisible());
            // Nothing happens before the answer.
            QVERIFY(w.isVisible());
            // The window still being there is not enough when quitting, because this hook never
            // closes it; the counter shows whether the quit was let through.
            QCOMPARE(m_quits, 0);
            QAbstractButton* chosen = buttonWithText(question, L10n::string(answer, QStringLiteral("Company")));
            QVERIFY(chosen);
            QTest::mouseClick(chosen, Qt::LeftButton);
        }
        settle();
        // The two ways are measured differently. Quitting ends in the hook, so discard gives
        // m_quits 1 and stay gives 0, while closing shows in whether the window is still visible.
        if (byQuit)
            QCOMPARE(m_quits, goes ? 1 : 0);
        else
            QCOMPARE(w.isVisible(), !goes);
        if (answer == QStringLiteral("unsaved.stay"))
            QCOMPARE(field->text(), postalCode);
        // The edits must be gone as well, or the form would still count as changed after the owner
        // gave them up.
        if (answer == QStringLiteral("unsaved.discard"))
            QVERIFY(!settings->hasUnsavedChanges());
        if (answer == QStringLiteral("unsaved.save")) // the refusal is on screen, where the owner stayed
            QVERIFY(settings->form()->saveStatus()->isVisible());
    }

    // Signing out from the settings window while the company settings hold unsaved edits asks
    // the question that closing asks, over the settings window where "Logga ut" was pressed:
    // staying keeps the owner signed in with the edits, discarding signs out. Nothing unsaved:
    // signed out at once.
    void signingOutWithUnsavedCompanySettingsAsksFirst_data() {
        QTest::addColumn<QString>("city"); // typed into the form; empty: nothing edited
        QTest::addColumn<QString>("answer"); // unsaved.* key of the button
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("nothing unsaved: no question") << "" << "" << true;
        QTest::newRow("discard") << "Umeå" << "unsaved.discard" << true;
        QTest::newRow("stay") << "Umeå" << "unsaved.stay" << false;
    }
    void signingOutWithUnsavedCompanySettingsAsksFirst() {
        QFETCH(QString, city);
        QFETCH(QString, answer);
        QFETCH(bool, signsOut);
        m_fake->startSignedIn();
        window();
        m_fake->model().navigate(NativeRoute::settings);
        auto* settings = qobject_cast<CompanySettingsView*>(mainWindow()->detailScreen());
        QVERIFY(settings);
        QTRY_VERIFY(settings->form());
        QLineEdit* field = settings->form()->cityField();
        if (!city.isEmpty()) {
            field->setFocus();
            QTest::keyClicks(field, city);
        }
        QCOMPARE(settings->hasUnsavedChanges(), !city.isEmpty());

        // A second top-level window on the same environment. The unsaved form is in the main
        // window, so the question has to be raised across the two.
        SettingsView settingsWindow(*m_fake->environment);
        settingsWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settingsWindow));
        QTest::mouseClick(settingsWindow.signOutButton(), Qt::LeftButton);
        // Searched under the settings window first. When no question is due, the company screen is
        // searched too, so that one opened over the wrong window is noticed.
        auto* question = settingsWindow.findChild<QMessageBox*>(QStringLiteral("unsavedChanges"));
        if (answer.isEmpty()) {
            QVERIFY(!question);
            QVERIFY(!settings->findChild<QMessageBox*>(QStringLiteral("unsavedChanges")));
        } else {
            QVERIFY(question);
            QTRY_VERIFY(question->isVisible());
            QCOMPARE(question->parentWidget(), &settingsWindow);
            // Window modality blocks the settings window until the question is answered.
            QCOMPARE(question->windowModality(), Qt::WindowModal);
            // Nothing happens before the answer.
            settle();
            QVERIFY(m_fake->model().isSignedIn());
            QAbstractButton* chosen =
                buttonWithText(question, L10n::string(answer, QStringLiteral("Company")));
            QVERIFY(chosen);
            QTest::mouseClick(chosen, Qt::LeftButton);
        }
        // When the owner stays, this poll succeeds at once because nothing has changed yet. The
        // second comparison after settle() is the one that catches a sign-out arriving late.
        QTRY_COMPARE(m_fake->model().isSignedIn(), !signsOut);
        settle();
        QCOMPARE(m_fake->model().isSignedIn(), !signsOut);
        // The company screen and its field are looked at only in this branch, because signing out
        // takes the main window down and the pointers with it.
        if (!signsOut) {
            QCOMPARE(mainWindow()->detailScreen(), settings);
            QCOMPARE(field->text(), city);
        }
    }

    // Inside the whole window, each screen's own shortcut reaches its one command: no other
    // command of the window takes the same keys, and it is live while its screen is shown.
    void screenShortcutsReachTheirCommand_data() {
        QTest::addColumn<NativeRoute>("route");
        QTest::addColumn<QKeySequence>("keys");
        // Three screens use Ctrl+N for commands of their own, so each must answer only while its
        // screen is shown.
        QTest::newRow("bookkeeping, new event") << NativeRoute::bookkeeping << QKeySequence(Qt::CTRL | Qt::Key_N);
        QTest::newRow("customers, new customer") << NativeRoute::customers << QKeySequence(Qt::CTRL | Qt::Key_N);
        QTest::newRow("invoicing, new invoice") << NativeRoute::invoicing << QKeySequence(Qt::CTRL | Qt::Key_N);
        QTest::newRow("dashboard, refresh")
            << NativeRoute::dashboard << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
        QTest::newRow("company, save") << NativeRoute::settings << QKeySequence(Qt::CTRL | Qt::Key_S);
        QTest::newRow("menu, refresh") << NativeRoute::reports << QKeySequence(Qt::CTRL | Qt::Key_R);
    }
    void screenShortcutsReachTheirCommand() {
        QFETCH(NativeRoute, route);
        QFETCH(QKeySequence, keys);
        m_fake->startSignedIn();
        AppWindow& w = window();
        m_fake->model().navigate(route);
        settle();
        // The save command is given a change to save before its keys are pressed.
        if (route == NativeRoute::settings) {
            auto* settings = qobject_cast<CompanySettingsView*>(mainWindow()->detailScreen());
            QVERIFY(settings);
            QTRY_VERIFY(settings->form());
            QTest::keyClicks(settings->form()->cityField(), QStringLiteral("Umea"));
        }
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));

        std::vector<std::unique_ptr<QSignalSpy>> fired;
        std::vector<std::unique_ptr<QSignalSpy>> ambiguous;
        // The menu commands belong to m_commands and not to the window, so both trees are
        // searched. An object has one parent, so no action is listed twice and counted double.
        QList<QAction*> actions = w.findChildren<QAction*>() + m_commands->findChildren<QAction*>();
        // Everything that holds these keys is watched, not just the command expected, so that a
        // second taker is found.
        for (QAction* action : actions)
            if (action->shortcuts().contains(keys))
                fired.push_back(std::make_unique<QSignalSpy>(action, &QAction::triggered));
        for (QShortcut* shortcut : w.findChildren<QShortcut*>())
            if (shortcut->key() == keys) {
                fired.push_back(std::make_unique<QSignalSpy>(shortcut, &QShortcut::activated));
                // When two shortcuts match the same keys, Qt sends this signal instead of
                // activated. QAction has no such signal; a clash there shows as a total of 0.
                ambiguous.push_back(std::make_unique<QSignalSpy>(shortcut, &QShortcut::activatedAmbiguously));
            }
        QVERIFY(!fired.empty());
        // Wherever the focus is in the window: here in the sidebar.
        mainWindow()->sidebar()->setFocus();
        // The keys are sent to the sidebar, away from the screen's own fields, so the command must
        // be reachable from the whole window and not just from its form.
        QTRY_COMPARE(QApplication::focusWidget(), mainWindow()->sidebar());
        QTest::keySequence(mainWindow()->sidebar(), keys);
        settle();
        int total = 0;
        for (const auto& spy : fired)
            total += int(spy->count());
        for (const auto& spy : ambiguous)
            QCOMPARE(spy->count(), 0);
        // Exactly one: 0 means that nothing reacted or that two commands blocked each other, 2
        // means that both ran.
        QCOMPARE(total, 1);
        // A sheet the command opened is closed again.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != &w && top->isVisible())
                top->close();
    }

    // These routes can be navigated to but have no row in the sidebar, and they share one
    // placeholder screen.
    void routesWithoutARow_data() {
        QTest::addColumn<NativeRoute>("route");
        QTest::addColumn<QString>("title");
        QTest::newRow("documents") << NativeRoute::documents << keyText("nav.documents");
        QTest::newRow("bank") << NativeRoute::bankReconciliation << keyText("nav.bank");
    }
    void routesWithoutARow() {
        QFETCH(NativeRoute, route);
        QFETCH(QString, title);
        m_fake->startSignedIn();
        AppWindow& w = window();
        m_fake->model().navigate(route);
        MainWindow* main = mainWindow();
        QVERIFY(qobject_cast<UpcomingView*>(main->detailScreen()));
        QCOMPARE(w.windowTitle(), title);
        // The dashboard row must lose its mark, or the sidebar would point at a screen that is no
        // longer shown.
        QVERIFY(main->sidebar()->selectedItems().isEmpty());
        saveScreenshot(&w, QStringLiteral("UpcomingView"));
    }

    // The chosen row is drawn on the accent, its symbol in another colour, so it stays legible.
    void chosenRowIsDrawnOnTheHighlight() {
        m_fake->startSignedIn();
        window();
        m_fake->model().navigate(NativeRoute::customers);
        QListWidget* sidebar = mainWindow()->sidebar();
        QListWidgetItem* row = mainWindow()->rowOf(NativeRoute::customers);
        // Pending paints and selection changes are let through before the picture is taken.
        settle();
        const QImage image = sidebar->viewport()->grab().toImage();
        const QRect rect = sidebar->visualItemRect(row);
        // Right of the label, inside the row.
        const QColor fill = image.pixelColor(rect.right() - 8, rect.center().y());
        const QColor highlight = brandAccent();
        // Adds up the differences in red, green and blue. Off by 3 in each channel gives 9 and
        // passes; off by 4 in each gives 12 and fails.
        const int distance = qAbs(fill.red() - highlight.red()) + qAbs(fill.green() - highlight.green()) +
                             qAbs(fill.blue() - highlight.blue());
        QVERIFY2(distance < 12, qPrintable(fill.name() + QStringLiteral(" is not the highlight ") + highlight.name()));
        // The icon carries a separate picture for the selected state. The check asks only that the
        // two differ, not for a particular colour.
        const QImage normal = row->icon().pixmap(16, QIcon::Normal).toImage();
        const QImage selected = row->icon().pixmap(16, QIcon::Selected).toImage();
        QVERIFY(normal != selected);
    }

    // Choosing another appearance in the settings window redraws what is already open: the
    // sidebar, the dimmed texts and the brand background of the login screen.
    void appearanceChangeReachesOpenScreens() {
        // The palette belongs to the whole process, so it is kept here and put back at the end;
        // otherwise the tests that follow would run in the dark one.
        const QPalette before = QApplication::palette();
        m_fake->startSignedIn();
        AppWindow& w = window();
        MainWindow* main = mainWindow();
        Appearance::apply(QStringLiteral("dark"));
        settle();
        const QPalette dark = Appearance::darkPalette();
        // From here on the name hides the window() helper, which is why the window was fetched
        // into w beforehand.
        const QColor window = dark.color(QPalette::Window);
        // The sidebar's base colour is to equal the window colour, so the list blends into the
        // window instead of standing out as a field.
        QCOMPARE(main->sidebar()->palette().color(QPalette::Base), window);
        QCOMPARE(main->companyName()->palette().color(QPalette::WindowText), Style::secondary(dark));
        // The notice is set after the change, so this covers a text filled in under the new
        // palette, while the two checks above cover widgets that were already open.
        m_fake->model().setNotice(Notice(Notice::Kind::info, QStringLiteral("Bra att veta")));
        QLabel* bannerText = nullptr;
        for (QLabel* label : main->banner()->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Bra att veta"))
                bannerText = label;
        QVERIFY(bannerText);
        QCOMPARE(bannerText->palette().color(QPalette::WindowText), dark.color(QPalette::WindowText));

        QVERIFY(awaitTask(m_fake->model().signOut()).ok());
        auto* login = qobject_cast<LoginView*>(w.rootView()->current());
        QVERIFY(login);
        // The login screen was made while dark was in force. Going to light and back therefore
        // tests a real change in both directions on an open screen. Light uses the brand
        // background, dark the plain window colour.
        Appearance::apply(QStringLiteral("light"));
        settle();
        QCOMPARE(login->palette().color(QPalette::Window), brandBackground(Appearance::lightPalette()));
        Appearance::apply(QStringLiteral("dark"));
        settle();
        QCOMPARE(login->palette().color(QPalette::Window), window);
        QApplication::setPalette(before);
    }

    // The model may hold no route at all. The window then falls back to the dashboard but leaves
    // its row unselected, since nothing was chosen.
    void noSelectionShowsTheDashboard() {
        m_fake->startSignedIn();
        window();
        m_fake->model().setSelectedRoute(std::nullopt);
        MainWindow* main = mainWindow();
        QCOMPARE(main->shownRoute(), NativeRoute::dashboard);
        QCOMPARE(main->title(), keyText("dashboard.title"));
        QVERIFY(main->sidebar()->selectedItems().isEmpty());
    }

    void toolbarShowsTheCompanyAndLoading() {
        // With the gate closed the business load cannot finish, so start() stays suspended and the
        // window is seen in the middle of it. The returned task is kept and awaited after the gate
        // opens.
        m_fake->businesses->gate.close();
        m_fake->sessions->restoredSession = testSession();
        auto start = m_fake->model().start();
        AppWindow& w = window();
        MainWindow* main = mainWindow();
        // While there is no business the toolbar has no name to show and runs the loading
        // indicator; the two swap once the load is done.
        QVERIFY(!main->companyName()->isVisible());
        QVERIFY(main->loadingIndicator()->isVisible());
        m_fake->businesses->gate.open();
        QVERIFY(awaitTask(std::move(start)).ok());
        QVERIFY(main->companyName()->isVisible());
        QCOMPARE(main->companyName()->text(), QStringLiteral("Ekström Snickeri"));
        QVERIFY(!main->loadingIndicator()->isVisible());
        saveScreenshot(&w, QStringLiteral("MainWindow"));
    }

    // However the owner gets in, the screen that opens shows the business loading, not for a
    // moment its "no business" state.
    void signedInScreenOpensLoading_data() {
        QTest::addColumn<int>("way"); // 0 restored session, 1 password, 2 sign-in link
        QTest::addColumn<NativeRoute>("route");
        QTest::newRow("restored session, dashboard") << 0 << NativeRoute::dashboard;
        QTest::newRow("password, dashboard") << 1 << NativeRoute::dashboard;
        QTest::newRow("sign-in link, dashboard") << 2 << NativeRoute::dashboard;
        QTest::newRow("restored session, company") << 0 << NativeRoute::settings;
    }
    void signedInScreenOpensLoading() {
        QFETCH(int, way);
        QFETCH(NativeRoute, route);
        AppModel& model = m_fake->model();
        // Closed before any sign-in begins, so the load cannot finish before the screen has been
        // looked at.
        m_fake->businesses->gate.close();
        model.navigate(route);
        window();
        // A restored session comes straight from the launch phase. The password and the link start
        // from the login screen, so they need the signed-out phase first.
        if (way != 0)
            m_fake->startSignedOut();
        // What the detail screen shows when the main window has just been made.
        QString first;
        // Names what the owner sees. The empty state is looked for first, because one anywhere on
        // the dashboard is the flash this test is after, whatever content() says.
        const auto shown = [this] {
            QWidget* screen = mainWindow() ? mainWindow()->detailScreen() : nullptr;
            if (auto* dashboard = qobject_cast<DashboardView*>(screen)) {
                if (!dashboard->findChildren<EmptyState*>().isEmpty())
                    return QStringLiteral("empty state");
                return dashboard->content() == DashboardView::Content::progress ? QStringLiteral("loading")
                                                                                : QStringLiteral("other");
            }
            if (auto* settings = qobject_cast<CompanySettingsView*>(screen))
                return settings->shown() == CompanySettingsView::Shown::loading ? QStringLiteral("loading")
                                                                               : QStringLiteral("other");
            return QStringLiteral("no screen");
        };
        // Connected after window() because Qt calls direct connections in the order they were
        // made, so the root view has had its turn and the main window is up. Only the first
        // signed-in change is recorded; later ones find the string filled.
        const QMetaObject::Connection watch = connect(&model, &AppModel::phaseChanged, this, [&] {
            if (first.isEmpty() && model.phase() == AppModel::Phase::signedIn)
                first = shown();
        });
        // Each way starts its task in a different branch, so the optional carries it out of there.
        // It must live until it is awaited at the end.
        std::optional<QCoro::Task<void>> running;
        if (way == 0) {
            m_fake->sessions->restoredSession = testSession();
            running.emplace(model.start());
        } else if (way == 1) {
            running.emplace(model.signIn("agare@example.se", "x"));
        } else {
            m_fake->sessions->deepLinkOutcome = DeepLinkOutcome::authenticated(AuthCallbackRoute::dashboard);
            // The coroutine gets the model as a parameter instead of capturing it. Captures live
            // in the lambda object, which is gone after this statement, while parameters are kept
            // in the coroutine's own frame.
            running.emplace([](AppModel& m) -> QCoro::Task<void> {
                co_await m.handleDeepLink(QStringLiteral("telmora-native://auth/callback?code=c"));
            }(model));
        }
        QTRY_VERIFY(!first.isEmpty());
        // The connection refers to local variables, so it is cut once its one reading has been
        // taken.
        disconnect(watch);
        QCOMPARE(first, QStringLiteral("loading"));
        // Read again with the gate still closed: the first moment and the state after it must both
        // show loading.
        QCOMPARE(shown(), QStringLiteral("loading"));
        if (way == 0)
            saveScreenshot(m_window.get(), QStringLiteral("MainWindowOpening-%1").arg(int(route)));
        m_fake->businesses->gate.open();
        QVERIFY(awaitTask(std::move(*running)).ok());
        QCOMPARE(mainWindow()->shownRoute(), route);
        QCOMPARE(model.business(), std::optional<Business>(testBusiness()));
    }

    void bannerPrefersTheNoticeOverTheBusinessError() {
        m_fake->startSignedIn();
        AppWindow& w = window();
        NoticeBanner* banner = mainWindow()->banner();
        QCOMPARE(banner->content(), NoticeBanner::Content::none);
        QVERIFY(!banner->isVisible());

        // A failed load does not fail the task: ok() still holds, and the error is left in the
        // model for the banner to show.
        m_fake->businesses->answers = {TelmoraError::network()};
        QVERIFY(awaitTask(m_fake->model().loadBusiness()).ok());
        QCOMPARE(banner->content(), NoticeBanner::Content::businessError);
        QCOMPARE(banner->text(), keyText("error.network"));
        QVERIFY(banner->retryButton()->isVisible());
        saveScreenshot(&w, QStringLiteral("MainWindow-businessError"));

        m_fake->model().setNotice(Notice(Notice::Kind::info, QStringLiteral("Bra att veta")));
        // The notice covers the business error without clearing it. Closing the notice brings the
        // same error back, as the check after the click shows.
        QCOMPARE(banner->content(), NoticeBanner::Content::notice);
        QCOMPARE(banner->symbol(), QStringLiteral("info.circle.fill"));
        QVERIFY(banner->closeButton()->isVisible());
        QVERIFY(!banner->retryButton()->isVisible());
        QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
        QVERIFY(!m_fake->model().notice());
        QCOMPARE(banner->content(), NoticeBanner::Content::businessError);

        // Each kind of notice has its own symbol: information, success and, further down, error.
        m_fake->model().setNotice(Notice(Notice::Kind::success, QStringLiteral("Sparat")));
        QCOMPARE(banner->symbol(), QStringLiteral("checkmark.circle.fill"));

        // A refused link while signed in is shown, not dropped.
        m_fake->model().setNotice(Notice(Notice::Kind::error, keyText("error.deepLinkRejected")));
        QCOMPARE(banner->content(), NoticeBanner::Content::notice);
        QCOMPARE(banner->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
        QCOMPARE(banner->text(), keyText("error.deepLinkRejected"));
        // An error notice while signed in belongs in the banner and must not raise the alert meant
        // for an expired session.
        QVERIFY(!w.rootView()->sessionExpiredAlert());
        saveScreenshot(&w, QStringLiteral("MainWindow-errorNotice"));

        // Retry reloads: the error goes while it runs and the business comes back.
        m_fake->model().setNotice(std::nullopt);
        // The answer is scripted and the counter set back before the click, so the 1 below is the
        // retry's own load and nothing earlier.
        m_fake->businesses->answers = {testBusiness()};
        m_fake->businesses->calls = 0;
        QTest::mouseClick(banner->retryButton(), Qt::LeftButton);
        settle();
        QCOMPARE(m_fake->businesses->calls, 1);
        QCOMPARE(banner->content(), NoticeBanner::Content::none);
    }

    // After a power cut the application opens before its own backend on this machine answers: the
    // banner says so whole, and how it is started; once it answers, the retry reaches the books
    // in the session the owner had.
    void stoppedBackendOnThisMachineIsSaidAsSuch() {
        // The message under test depends on where the built-in address points, so a build with a
        // remote backend skips the test instead of failing it.
        if (!URLComponents::isOnThisMachine(TelmoraConfiguration::builtInSupabaseURL()))
            QSKIP("this build talks to a backend on another machine");
        // Replaces the environment from init() with one that uses the built-in address. The same
        // network error reads error.network in the banner test above; here the address on this
        // machine turns it into the local message.
        m_fake = std::make_unique<FakeEnvironment>(QStringList{}, testConfiguration(TelmoraConfiguration::builtInSupabaseURL()));
        // Scripted before the sign-in, whose own load is the one to fail.
        m_fake->businesses->answers = {TelmoraError::network()};
        m_fake->startSignedIn();
        AppWindow& w = window();
        NoticeBanner* banner = mainWindow()->banner();
        settle();
        QCOMPARE(banner->content(), NoticeBanner::Content::businessError);
        QCOMPARE(banner->text(), keyText("error.localBackendStopped"));
        QVERIFY(banner->retryButton()->isVisible());
        saveScreenshot(&w, QStringLiteral("MainWindow-localBackendStopped"));
        // Every word of it on the screen, none cut off at the banner's edge.
        QLabel* shown = nullptr;
        for (QLabel* label : banner->findChildren<QLabel*>())
            if (label->text() == banner->text())
                shown = label;
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        const QRect room = shown->contentsRect();
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | (shown->wordWrap() ? Qt::TextWordWrap : 0);
        // Measures the text in the width the label really has, with a height of 10000 so that
        // nothing limits it. If a label of 300 by 20 gets back 290 by 40, the second line is cut
        // off and the check fails on the height.
        const QRect needed = shown->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000), flags, shown->text());
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                 qPrintable(QStringLiteral("needs %1x%2, has %3x%4").arg(needed.width()).arg(needed.height())
                                .arg(room.width()).arg(room.height())));

        m_fake->businesses->answers = {testBusiness()};
        QTest::mouseClick(banner->retryButton(), Qt::LeftButton);
        settle();
        QCOMPARE(banner->content(), NoticeBanner::Content::none);
        QCOMPARE(m_fake->model().business(), std::optional<Business>(testBusiness()));
        // An unreachable backend must not be taken for an ended session: the cached session is
        // still there and nobody was signed out.
        QVERIFY(m_fake->model().sessionCache());
        QCOMPARE(m_fake->sessions->signOutCalls, 0);
        QCOMPARE(w.rootView()->shown(), RootView::Shown::main);
    }

    // A text of any length is shown whole in the banner, its button beside it inside the banner:
    // one that fits stays on one line, a longer one wraps in the room its button leaves.
    void bannerShowsATextOfAnyLengthWhole_data() {
        QTest::addColumn<bool>("notice");
        QTest::addColumn<int>("words");
        for (const bool notice : {true, false}) {
            // Eight lengths for each kind of banner make sixteen rows. From 11 to 16 the text
            // grows by one word at a time, so trouble that shows at a single length is met; 3 and
            // 40 are the plainly short and plainly long cases.
            for (const int words : {3, 11, 12, 13, 14, 15, 16, 40})
                QTest::addRow("%s, %d words", notice ? "notice" : "business error", words) << notice << words;
        }
    }
    void bannerShowsATextOfAnyLengthWhole() {
        QFETCH(bool, notice);
        QFETCH(int, words);
        const QStringList dictionary{QStringLiteral("Företagets"), QStringLiteral("bokföring"), QStringLiteral("kunde"),
                                     QStringLiteral("inte"), QStringLiteral("läsas"), QStringLiteral("från"),
                                     QStringLiteral("servern;")};
        QStringList said;
        // The words are taken round and round: 11 words are all seven followed by the first four
        // again.
        for (int i = 0; i < words; ++i)
            said << dictionary.at(i % dictionary.size());
        const QString text = said.join(u' ');
        // The business error has to be scripted before the sign-in that loads. The notice is set
        // on the model afterwards, once the window is there.
        if (!notice)
            m_fake->businesses->answers = {TelmoraError::server(409, text)};
        m_fake->startSignedIn();
        AppWindow& w = window();
        // Wrapping depends on the width, so it is fixed here instead of being left to the default
        // size.
        w.resize(1200, 800);
        if (notice)
            m_fake->model().setNotice(Notice(Notice::Kind::error, text));
        settle();
        NoticeBanner* banner = mainWindow()->banner();
        QCOMPARE(banner->text(), text);
        QCOMPARE(banner->content(), notice ? NoticeBanner::Content::notice : NoticeBanner::Content::businessError);
        if (words == 40)
            saveScreenshot(&w, QStringLiteral("MainWindow-longBanner-%1").arg(notice ? "notice" : "error"));

        QLabel* shown = nullptr;
        for (QLabel* label : banner->findChildren<QLabel*>())
            if (label->text() == text)
                shown = label;
        QVERIFY(shown && shown->isVisible());
        const QRect room = shown->contentsRect();
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | (shown->wordWrap() ? Qt::TextWordWrap : 0);
        // Uses the label's own wrapping and inner width, with practically unlimited height, to
        // learn how much room the whole text needs.
        const QRect needed = shown->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000), flags, text);
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                 qPrintable(QStringLiteral("needs %1x%2, has %3x%4").arg(needed.width()).arg(needed.height())
                                .arg(room.width()).arg(room.height())));
        // A notice is closed and an error is retried, so each kind has its own button. The cast
        // gives both branches of the conditional a common type.
        QWidget* button = notice ? static_cast<QWidget*>(banner->closeButton()) : banner->retryButton();
        QVERIFY(button->isVisible());
        // A button's geometry is relative to its parent, so it is compared with the banner's own
        // rectangle, which starts at 0,0. The overlap check after it relies on label and button
        // sharing those coordinates.
        QVERIFY2(banner->rect().contains(button->geometry()),
                 qPrintable(QStringLiteral("button at %1+%2 wide %3 in a banner %4 wide")
                                .arg(button->x()).arg(button->y()).arg(button->width()).arg(banner->width())));
        QVERIFY(!shown->geometry().intersects(button->geometry()));
        QVERIFY(banner->width() <= banner->maximumWidth());
        // One line when it fits on one.
        if (shown->fontMetrics().horizontalAdvance(text) <= room.width())
            QVERIFY(!shown->wordWrap());
    }

    // The server ends the session while the owner works: the screens stay, under a sign-in that
    // cannot be waved away; the same owner's sign-in takes it off, with the screens untouched.
    void sessionExpiryAsksForASignInOverTheScreens() {
        m_fake->startSignedIn();
        AppWindow& w = window();
        w.resize(1200, 800);
        w.show();
        // Kept to compare by identity later: the screens must be the same objects after the
        // sign-in, not equal ones built anew.
        QWidget* main = w.rootView()->current();
        m_fake->businesses->answers = {TelmoraError::sessionExpired()};
        QVERIFY(awaitTask(m_fake->model().loadBusiness()).ok());
        settle();
        QCOMPARE(w.rootView()->shown(), RootView::Shown::main);
        QCOMPARE(w.rootView()->current(), main);
        // A session that ends during work brings the sheet over the screens. The alert must not
        // come up on top of it.
        QVERIFY(!w.rootView()->sessionExpiredAlert());
        SignInAgainSheet* sheet = w.rootView()->signInAgainSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowTitle(), keyText("error.sessionExpiredTitle"));
        QCOMPARE(sheet->loginView()->shownNotice(), std::optional<QString>(keyText("error.sessionExpired")));
        // Escape ends in reject() for a dialog, so this stands for the owner trying to dismiss the
        // sheet.
        sheet->reject();
        QVERIFY(sheet->isVisible());
        saveScreenshot(sheet, QStringLiteral("SignInAgainSheet"));

        // Signing in again loads the business, so a good answer must be in place before the button
        // is clicked; the session-expired answer was for the load before.
        m_fake->businesses->answers = {testBusiness()};
        typeInto(sheet->loginView()->emailField(), QStringLiteral("agare@example.se"));
        typeInto(sheet->loginView()->passwordField(), QStringLiteral("lösen"));
        click(sheet->loginView()->submitButton());
        settle();
        QVERIFY(!w.rootView()->signInAgainSheet());
        // The same object as before the expiry, so whatever the owner had open is still there.
        QCOMPARE(w.rootView()->current(), main);
        QVERIFY(!m_fake->model().isAwaitingSignIn());

        // Another owner signing in there gets screens of their own.
        m_fake->businesses->answers = {TelmoraError::sessionExpired()};
        QVERIFY(awaitTask(m_fake->model().loadBusiness()).ok());
        settle();
        // Both the user and the business differ from the first owner's. The sign-in goes through
        // the model this time, and the sheet has to close for it all the same.
        m_fake->businesses->answers = {testBusiness("b2", "Nästa AB")};
        m_fake->sessions->signInResult = testSession("u2");
        QVERIFY(awaitTask(m_fake->model().signIn("nasta@example.se", "x")).ok());
        settle();
        QVERIFY(!w.rootView()->signInAgainSheet());
        QCOMPARE(w.rootView()->shown(), RootView::Shown::main);
        // Keeping the old widget would show the first owner's screens to the second one.
        QVERIFY(w.rootView()->current() != main);

        // Signing out on it instead leaves for the login screen.
        m_fake->businesses->answers = {TelmoraError::sessionExpired()};
        QVERIFY(awaitTask(m_fake->model().loadBusiness()).ok());
        settle();
        QVERIFY(w.rootView()->signInAgainSheet());
        // The sheet cannot be dismissed, so signing out is its other way out. It must take the
        // sheet away together with the main window.
        click(w.rootView()->signInAgainSheet()->signOutButton());
        settle();
        QCOMPARE(w.rootView()->shown(), RootView::Shown::login);
        QVERIFY(!w.rootView()->signInAgainSheet());
    }

    void sessionExpiredAlert() {
        m_fake->startSignedOut();
        AppWindow& w = window();
        m_fake->model().setNotice(Notice(Notice::Kind::error, keyText("error.sessionExpired")));
        QCOMPARE(w.rootView()->shown(), RootView::Shown::login);
        // The alert is read straight after the notice is set, so it has to be made within that
        // call.
        QMessageBox* alert = w.rootView()->sessionExpiredAlert();
        QVERIFY(alert);
        QCOMPARE(alert->windowTitle(), keyText("error.sessionExpiredTitle"));
        QCOMPARE(alert->text(), keyText("error.sessionExpired"));
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().constFirst()->text(), keyText("common.ok"));
        // The login screen does not repeat it while the alert is up… it is the same notice.
        saveScreenshot(alert, QStringLiteral("SessionExpiredAlert"));
        QTest::mouseClick(alert->buttons().constFirst(), Qt::LeftButton);
        settle();
        // The alert stands for the notice, so dismissing it must clear the notice in the model;
        // left there, it would still be waiting to be shown.
        QVERIFY(!m_fake->model().notice());
        QVERIFY(!w.rootView()->sessionExpiredAlert());

        // Escape dismisses it too, and the notice goes with it.
        m_fake->model().setNotice(Notice(Notice::Kind::error, keyText("error.sessionExpired")));
        // Fetched again because the earlier alert is gone and the old pointer must not be used.
        alert = w.rootView()->sessionExpiredAlert();
        QVERIFY(alert);
        alert->reject();
        settle();
        QVERIFY(!m_fake->model().notice());
    }

    void alertShowsOverThePreviewWindow() {
        // The preview is chosen by a command-line argument after the program name, so the
        // environment is replaced by one with those arguments before the window is made.
        m_fake = std::make_unique<FakeEnvironment>(QStringList{QStringLiteral("telmora"), QStringLiteral("--posting-preview")});
        AppWindow& w = window();
        QCOMPARE(w.rootView()->shown(), RootView::Shown::preview);
        m_fake->startSignedIn();
        // Signing in does not replace the preview, although the phase changes and the business is
        // loaded once behind it.
        QCOMPARE(w.rootView()->shown(), RootView::Shown::preview);
        QCOMPARE(m_fake->businesses->calls, 1);
        m_fake->model().setNotice(Notice(Notice::Kind::error, keyText("error.sessionExpired")));
        QVERIFY(w.rootView()->sessionExpiredAlert());
    }

    void navigationShortcuts_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<NativeRoute>("route");
        QTest::newRow("Ctrl+1") << int(Qt::Key_1) << NativeRoute::dashboard;
        QTest::newRow("Ctrl+2") << int(Qt::Key_2) << NativeRoute::bookkeeping;
        QTest::newRow("Ctrl+3") << int(Qt::Key_3) << NativeRoute::receipts;
        QTest::newRow("Ctrl+4") << int(Qt::Key_4) << NativeRoute::customers;
        QTest::newRow("Ctrl+5") << int(Qt::Key_5) << NativeRoute::reports;
    }
    void navigationShortcuts() {
        QFETCH(int, key);
        QFETCH(NativeRoute, route);
        m_fake->startSignedIn();
        AppWindow& w = window();
        // None of the five shortcuts leads to the VAT screen, so starting there makes each of them
        // a real change, including Ctrl+1 to the dashboard.
        m_fake->model().navigate(NativeRoute::vat);
        w.activateWindow();
        QTest::keyClick(&w, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(m_fake->model().selectedRoute(), std::optional<NativeRoute>(route));
        QCOMPARE(mainWindow()->shownRoute(), route);
    }

    // The route lives in the model and not in the main window, so a choice made on the login
    // screen is kept and decides what opens after the sign-in.
    void navigationWhileSignedOutOnlyMovesTheRoute() {
        m_fake->startSignedOut();
        AppWindow& w = window();
        QTest::keyClick(&w, Qt::Key_4, Qt::ControlModifier);
        QCOMPARE(m_fake->model().selectedRoute(), std::optional<NativeRoute>(NativeRoute::customers));
        QCOMPARE(w.rootView()->shown(), RootView::Shown::login);
        QVERIFY(awaitTask(m_fake->model().signIn("a@b.se", "x")).ok());
        QCOMPARE(mainWindow()->shownRoute(), NativeRoute::customers);
    }

    void refreshOnlyWhileSignedIn() {
        m_fake->startSignedOut();
        AppWindow& w = window();
        QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
        settle();
        // Neither a load nor any sign of an expired session may come from the key press: a refresh
        // without a session must do nothing at all.
        QCOMPARE(m_fake->businesses->calls, 0);
        QVERIFY(!m_fake->model().notice());
        QVERIFY(!w.rootView()->sessionExpiredAlert());
        QCOMPARE(m_fake->sessions->signOutCalls, 0);

        QVERIFY(awaitTask(m_fake->model().signIn("a@b.se", "x")).ok());
        // The sign-in itself loads once. The refresh after it then brings the count to 2.
        QCOMPARE(m_fake->businesses->calls, 1);
        QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
        settle();
        QCOMPARE(m_fake->businesses->calls, 2);
    }

    // Quitting (Arkiv → Avsluta) while the new-event sheet holds an event the owner typed and
    // did not post, in the open sheet or in one closed with its input kept, asks first: the
    // event goes only once the owner says so, and staying keeps every field as typed.
    void quittingWithATypedEventAsksFirst_data() {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("sheetOpen");
        QTest::addColumn<QString>("answer"); // the button pressed: "" when no question is to come
        QTest::addColumn<bool>("goes");
        QTest::newRow("nothing typed: no question") << false << true << "" << true;
        QTest::newRow("open sheet, discard") << true << true << "quit.unsaved.discard" << true;
        QTest::newRow("open sheet, stay") << true << true << "unsaved.stay" << false;
        QTest::newRow("closed sheet, stay") << true << false << "unsaved.stay" << false;
    }
    void quittingWithATypedEventAsksFirst() {
        QFETCH(bool, typed);
        QFETCH(bool, sheetOpen);
        QFETCH(QString, answer);
        QFETCH(bool, goes);
        m_fake->startSignedIn();
        AppWindow& w = window();
        // The pointer clears itself when the dialog is deleted. That is how the test sees the
        // sheet go, and how the end knows whether there is still one to close.
        QPointer<QDialog> dialog = NewTransactionSheet::present(*m_fake->environment, std::nullopt, mainWindow());
        auto* sheet = dialog->findChild<NewTransactionSheet*>();
        QVERIFY(sheet);
        QTRY_VERIFY(dialog->isVisible());
        if (typed) {
            QTest::keyClicks(sheet->formStep()->amountField(), QStringLiteral("1250"));
            QTest::keyClicks(sheet->formStep()->descriptionField(), QStringLiteral("Kontorsstol"));
        }
        // Cancelling deletes the dialog but not the typed event, which is held by the
        // environment's newTransaction(). That is why quitting still has something to ask about
        // with no sheet on screen.
        if (!sheetOpen) {
            click(sheet->cancelFormButton());
            QTRY_VERIFY(!dialog);
        }

        // Triggered directly and not by its keys, so it does not matter which window is active
        // while the sheet is open.
        m_commands->quitAction()->trigger();
        // The question is looked for under the main window in both cases, since there may be no
        // sheet to hold it.
        auto* question = w.findChild<QMessageBox*>(QStringLiteral("unsavedEvent"));
        if (answer.isEmpty()) {
            QVERIFY(!question);
        } else {
            QVERIFY(question);
            QTRY_VERIFY(question->isVisible());
            QCOMPARE(m_quits, 0);
            saveScreenshot(question, QStringLiteral("MainWindow-quit-unsavedEvent-") + (sheetOpen ? "open" : "closed"));
            // The prefix decides the table: "unsaved.stay" is looked up in Company, while
            // "quit.unsaved.discard" starts with "quit." and comes from the general table.
            QAbstractButton* chosen = buttonWithText(question, answer.startsWith("unsaved.")
                                                                   ? L10n::string(answer, QStringLiteral("Company"))
                                                                   : L10n::string(answer));
            QVERIFY(chosen);
            QTest::mouseClick(chosen, Qt::LeftButton);
        }
        settle();
        QCOMPARE(m_quits, goes ? 1 : 0);
        if (!goes) {
            // Read from the environment and not from the fields, so the same check serves the row
            // whose sheet is already closed.
            QCOMPARE(m_fake->environment->newTransaction().amountText(), QStringLiteral("1250"));
            QCOMPARE(m_fake->environment->newTransaction().descriptionText(), QStringLiteral("Kontorsstol"));
        }
        // A sheet still open is closed here, before cleanup() takes down the environment it works
        // on.
        if (dialog)
            dialog->close();
        m_fake->environment->newTransaction().reset(false);
    }

    void menus() {
        m_fake->startSignedIn();
        AppWindow& w = window();
        QCOMPARE(m_commands->refreshAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
        QCOMPARE(m_commands->settingsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
        QCOMPARE(m_commands->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QCOMPARE(m_commands->helpMenu()->actions().size(), 1);
        QCOMPARE(m_commands->helpMenu()->actions().constFirst()->text(), keyText("settings.openWeb"));
        QStringList titles;
        for (QAction* action : m_commands->navigationActions())
            titles << action->text();
        // The order counts as well as the texts, because the list follows Ctrl+1 to Ctrl+5.
        QCOMPARE(titles, (QStringList{keyText("nav.dashboard"), keyText("nav.bookkeeping"), keyText("nav.receipts"),
                                      keyText("nav.customers"), keyText("nav.reports")}));
        QCOMPARE(w.menuBar()->actions().size(), 3);
        // The keys must arrive through the window although the commands are separate objects. The
        // hook only counts, so no settings window opens here.
        QTest::keyClick(&w, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(m_settingsOpened, 1);
        QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
        // With nothing unsaved there is no question, and askBeforeClosing has to call back at
        // once: the count is read without letting events run in between.
        QCOMPARE(m_quits, 1);
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_MainWindow.moc"
