// telmora-test: backend
// The company-settings route over the real composition root and the local backend: what the
// owner saves on screen is stored, and the application model's business shows it; answering
// "save" when the window closes with unsaved edits stores them before it goes.
#include "Telmora/Settings/CompanySettingsViews.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/AppWindow.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/RootView.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Shell/TelmoraCommands.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/WidgetDriving.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// Milliseconds, given to the QTRY macros in place of their default of five seconds, because these
// waits cover real round trips to the backend.
constexpr int backendTimeout = 20000;

} // namespace

// Both tests run against one signed-in owner and one business, in declared order and with no reset
// between them, so what the first stores is still in the row when the second edits it.
class CompanySettingsBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Built from m_backend and declared after it: members are destroyed in reverse order, so the
    // environment goes while its backend still exists.
    std::unique_ptr<AppEnvironment> m_environment;
    QString m_businessID;

private slots:
    void initTestCase() {
        m_backend.emplace();
        BackendSql::Owner owner;
        m_environment = signInNewOwner(*m_backend, QStringLiteral("settings"), owner);
        m_businessID = owner.businessID;
    }

    void savedSettingsReachTheApplicationModel() {
        std::unique_ptr<CompanySettingsView> view(
            qobject_cast<CompanySettingsView*>(RouteScreens::make(NativeRoute::settings, *m_environment)));
        QVERIFY(view);
        view->resize(820, 900);
        view->show();
        CompanySettingsForm* form = view->form();
        QVERIFY(form);
        // The business's own cash and bank accounts are offered.
        QTRY_COMPARE_WITH_TIMEOUT(form->paymentAccountPicker()->count(), 3, backendTimeout);
        // The three entries are the one for no account at index 0 and two accounts after it, so
        // index 2 is the second account.
        QCOMPARE(form->paymentAccountPicker()->itemText(2), QStringLiteral("1930 – Företagskonto"));

        typeInto(form->nameField(), QStringLiteral("Ekström Snickeri"));
        // Typed with the century and expected back without it: 19800101-1234 is stored as
        // 800101-1234. The postal code below likewise gains its space, 90325 becoming 903 25.
        typeInto(form->orgNumberField(), QStringLiteral("19800101-1234"));
        typeInto(form->postalCodeField(), QStringLiteral("90325"));
        typeInto(form->cityField(), QStringLiteral("Umeå"));
        form->methodPicker()->setCurrentIndex(1);
        // Setting the index in code does not emit activated, which QComboBox keeps for a user's
        // choice, so the signal is sent by hand.
        emit form->methodPicker()->activated(1);
        form->paymentAccountPicker()->setCurrentIndex(2);
        emit form->paymentAccountPicker()->activated(2);
        QTest::mouseClick(form->vatPeriodSegments()->button(0), Qt::LeftButton);
        QVERIFY(form->saveButton()->isEnabled());
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(m_environment->model().business()->companyName, QStringLiteral("Ekström Snickeri"),
                                  backendTimeout);
        const Business& business = *m_environment->model().business();
        QCOMPARE(business.orgNumber, std::optional<QString>("800101-1234"));
        QCOMPARE(business.postalCode, std::optional<QString>("903 25"));
        QCOMPARE(business.accountingMethod, std::optional<QString>("faktureringsmetoden"));
        QCOMPARE(business.vatPeriod, std::optional<QString>("monthly"));
        QCOMPARE(business.defaultPaymentAccountID,
                 std::optional<QString>(form->paymentAccountPicker()->itemData(2).toString()));
        QCOMPARE(m_backend->exec("select postal_code, accounting_method from public.businesses where id = $1",
                                 {m_businessID}),
                 (QList<QStringList>{{"903 25", "faktureringsmetoden"}}));
        // The model's new name does not prove that the form has finished its save, so the mark
        // gets a wait of its own.
        QTRY_COMPARE_WITH_TIMEOUT(form->saveStatusLabel()->text(),
                                  L10n::string(QStringLiteral("saved"), QStringLiteral("Company")), backendTimeout);
        QVERIFY(!form->saveButton()->isEnabled());
        // Reloading the same business must update the form in place; a rebuilt one would leave the
        // pointer taken at the start dangling.
        QCOMPARE(view->form(), form);
        saveScreenshot(view.get(), "company-settings-backend-saved");
    }

    void savingWhenTheWindowClosesStoresTheEditsFirst_data() {
        QTest::addColumn<bool>("byQuit");
        QTest::addColumn<QString>("city");
        // The cities differ because the rows share one business: typing a city the first row had
        // already stored would be no edit, and no question would come.
        QTest::newRow("close") << false << QStringLiteral("Skellefteå");
        QTest::newRow("Ctrl+Q") << true << QStringLiteral("Luleå");
    }
    void savingWhenTheWindowClosesStoresTheEditsFirst() {
        QFETCH(bool, byQuit);
        QFETCH(QString, city);
        int quits = 0;
        // Declared empty because the two need one another: AppWindow takes the commands in its
        // constructor, while the quit hook reaches the window through this variable. The hook must
        // not run before the assignment below.
        std::unique_ptr<AppWindow> window;
        TelmoraCommands commands(*m_environment, TelmoraCommands::Hooks{{}, [&] {
                                     window->askBeforeClosing([&quits] { ++quits; });
                                 }});
        window = std::make_unique<AppWindow>(*m_environment, commands);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        m_environment->model().navigate(NativeRoute::settings);
        auto* main = qobject_cast<MainWindow*>(window->rootView()->current());
        QVERIFY(main);
        auto* settings = qobject_cast<CompanySettingsView*>(main->detailScreen());
        QVERIFY(settings && settings->form());
        typeInto(settings->form()->cityField(), city);
        QVERIFY(settings->hasUnsavedChanges());

        if (byQuit) {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
        } else {
            window->close();
        }
        auto* question = settings->findChild<QMessageBox*>(QStringLiteral("unsavedChanges"));
        QVERIFY(question);
        QTRY_VERIFY(question->isVisible());
        QAbstractButton* save =
            buttonWithText(question, L10n::string(QStringLiteral("unsaved.save"), QStringLiteral("Company")));
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);

        // The quit callback here merely counts, so Ctrl+Q is judged by that count and a plain
        // close by the window disappearing.
        if (byQuit)
            QTRY_COMPARE_WITH_TIMEOUT(quits, 1, backendTimeout);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), backendTimeout);
        // Read without a wait: the window may go only after the save is stored, so the city must
        // be in the row by now.
        QCOMPARE(m_backend->exec("select city from public.businesses where id = $1", {m_businessID}),
                 (QList<QStringList>{{city}}));
    }
};

QTEST_MAIN(CompanySettingsBackendTest)
#include "tst_CompanySettingsBackend.moc"
