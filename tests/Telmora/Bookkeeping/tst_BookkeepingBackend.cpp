// telmora-test: backend
#include "Telmora/Bookkeeping/BookkeepingTableModel.h"
#include "Telmora/Bookkeeping/BookkeepingView.h"
#include "Telmora/Bookkeeping/RecurringTemplatesSheet.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Transactions/NewTransactionFormStep.h"
#include "Telmora/Transactions/NewTransactionSheet.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Ledger/BookkeepingViewModel.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/WidgetDriving.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

// Upper limit in milliseconds for the waits on the backend. The QTRY macros poll and go on as soon
// as the condition holds, so a generous limit costs time only when a test fails.
constexpr int backendTimeout = 20000;

// Reads the display role, the text a user sees in that cell, and not the value stored in the
// backend.
QString cell(const QTableView* table, int row, int column) {
    return table->model()->index(row, column).data().toString();
}

} // namespace

// The bookkeeping route over the real composition root and the local backend: an event
// posted through the new-transaction sheet opened from the list shows up at its top.
class BookkeepingBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Declared after m_backend, so it would also be destroyed before it; cleanupTestCase() makes
    // that order explicit.
    std::unique_ptr<AppEnvironment> m_environment;
    // Filled in by initTestCase() and bound as $1 in the SQL of both tests, so their rows belong
    // to the signed-in owner's business.
    QString m_businessID;


    // The route's screen as the main window makes it.
    std::unique_ptr<BookkeepingView> showScreen() {
        // The cast gives null when the route makes some other kind of widget. The null is passed
        // on, and the callers' QVERIFY(view) turns it into a test failure.
        std::unique_ptr<BookkeepingView> view(
            qobject_cast<BookkeepingView*>(RouteScreens::make(NativeRoute::bookkeeping, *m_environment)));
        if (!view)
            return nullptr;
        view->resize(1100, 560);
        // Returns without waiting for the first load, which is why both tests wait for
        // Content::list before they read the table.
        view->show();
        return view;
    }

    // The posting sheet is looked up among the descendants of the dialog the view holds. Null when
    // no sheet is up or when the open one is of another kind, so callers verify the result before
    // using it.
    static NewTransactionSheet* postingSheet(const BookkeepingView& view) {
        return view.sheet() ? view.sheet()->findChild<NewTransactionSheet*>() : nullptr;
    }

private slots:
    // Runs once for the whole class, so both tests share one backend and one business. Qt Test
    // runs the slots in the order they are declared, and the row counts rely on it: the first test
    // leaves two events, and the second expects its own to be the third.
    void initTestCase() {
        m_backend.emplace();
        BackendSql::Owner owner;
        // Signing in fills the owner passed to it, so the business ID can be read only after this
        // call.
        m_environment = signInNewOwner(*m_backend, QStringLiteral("ledger"), owner);
        m_businessID = owner.businessID;
    }

    void aPostedEventAppearsAtTheTopOfTheList() {
        // An older event already on the books.
        m_backend->exec(QStringLiteral("insert into bookkeeping_transactions (business_id, transaction_date, "
                                       "transaction_type, direction, gross_amount, net_amount, vat_amount, "
                                       "description) values ($1, '2026-01-02', 'manual', 'money_out', 80, 64, 16, "
                                       "'Porto')"),
                        {m_businessID});

        // The screen is made after the insert, so its first load already finds the older event and
        // the count starts at 1.
        auto view = showScreen();
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->content(), BookkeepingView::Content::list, backendTimeout);
        QCOMPARE(view->table()->model()->rowCount(), 1);

        // New event, from the keyboard: a sale of services for 1 000 kr to Kund AB.
        QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
        // Checked before id() is called on it: a failed QVERIFY leaves the test function instead
        // of going on with nothing to read.
        QVERIFY(view->activeSheet());
        QCOMPARE(view->activeSheet()->id(), QStringLiteral("posting-new"));
        NewTransactionSheet* sheet = postingSheet(*view);
        QVERIFY(sheet);
        NewTransactionViewModel& entry = m_environment->newTransaction();
        // The accounts and the VAT profiles arrive from the backend after the sheet has opened.
        // The form is filled in only when both lists are there.
        QTRY_VERIFY_WITH_TIMEOUT(!entry.accounts().isEmpty() && !entry.profiles().isEmpty(), backendTimeout);
        click(sheet->formStep()->directionSegments()[0]);
        choose(sheet->formStep()->categoryPicker(), QStringLiteral("sale_services"));
        // Typed with a space between the thousands, as a user would write it; the list is later
        // expected to show the same amount as a full kronor figure.
        typeInto(sheet->formStep()->amountField(), QStringLiteral("1 000"));
        typeInto(sheet->formStep()->descriptionField(), QStringLiteral("Konsulttimmar december"));
        typeInto(sheet->formStep()->counterpartyField(), QStringLiteral("Kund AB"));
        click(sheet->previewButton());
        // Compared without a wait, since the preview is reached within the click itself. Posting
        // goes to the backend, so the success step further down is polled for.
        QCOMPARE(sheet->step(), NewTransactionSheet::Step::preview);
        click(sheet->postButton());
        QTRY_COMPARE_WITH_TIMEOUT(sheet->step(), NewTransactionSheet::Step::success, backendTimeout);

        // The change notification reloads the list: the new event on top, booked.
        QTRY_COMPARE_WITH_TIMEOUT(view->table()->model()->rowCount(), 2, backendTimeout);
        const QTableView* table = view->table();
        QCOMPARE(cell(table, 0, BookkeepingTableModel::description), QStringLiteral("Konsulttimmar december"));
        QCOMPARE(cell(table, 0, BookkeepingTableModel::counterparty), QStringLiteral("Kund AB"));
        // The typed 1 000 comes back with two decimals after a comma, and with no-break spaces
        // both between the thousands and before the currency.
        QCOMPARE(cell(table, 0, BookkeepingTableModel::amount), QStringLiteral("1\u00A0000,00\u00A0kr"));
        // The booked state is read through the accessible text of the voucher cell, not through
        // its display text.
        QCOMPARE(table->model()->index(0, BookkeepingTableModel::voucher).data(Qt::AccessibleTextRole).toString(),
                 L10n::string(QStringLiteral("bookkeeping.booked")));
        QCOMPARE(cell(table, 1, BookkeepingTableModel::description), QStringLiteral("Porto"));
        QCOMPARE(view->footerCount()->text(), QStringLiteral("2 poster"));

        // The sheet stays open on its success step until this click, so the list has been reloaded
        // behind it by now.
        click(sheet->doneButton());
        QTRY_VERIFY(!view->activeSheet());
        saveScreenshot(view.get(), "BookkeepingView-backend");
    }

    // Follows a recurring template from the badge through posting to its next date. It builds on
    // the two events left by the test before it.
    void aDueTemplateStartsItsPostingFromTheList() {
        // Selecting from businesses lets one statement copy the owner and look up the VAT profile
        // and both accounts by their codes, within the same business. The new ID is the first
        // column of the first returned row.
        const QString templateID =
            m_backend
                ->exec(QStringLiteral(
                           "insert into recurring_transactions (business_id, owner_id, description, direction, "
                           "gross_amount, vat_profile_id, category_account_id, payment_account_id, frequency, "
                           "start_date, next_execution_date) select b.id, b.owner_id, 'Lokalhyra', 'money_out', 5000, "
                           "(select id from vat_profiles where business_id = b.id and code = 'SE_PURCHASE_25'), "
                           "(select id from accounts where business_id = b.id and account_number = '5010'), "
                           "(select id from accounts where business_id = b.id and account_number = '1930'), "
                           "'monthly', '2026-01-31', '2026-01-31' from businesses b where b.id = $1 returning id"),
                       {m_businessID})
                .value(0)
                .value(0);
        // If no business matched, the select would insert nothing and return no ID, so the test
        // stops here.
        QVERIFY(!templateID.isEmpty());

        auto view = showScreen();
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->content(), BookkeepingView::Content::list, backendTimeout);
        click(view->recurringButton());
        RecurringTemplatesSheet* templates = view->templatesSheet();
        QVERIFY(templates);
        QTRY_COMPARE_WITH_TIMEOUT(templates->model()->rowCount(), 1, backendTimeout);
        QCOMPARE(view->recurringButton()->badgeCount(), 1);

        click(templates->postButton(0));
        // The sheet's ID carries the template's ID, where a blank event has posting-new.
        QCOMPARE(view->activeSheet()->id(), QStringLiteral("posting-") + templateID);
        NewTransactionSheet* sheet = postingSheet(*view);
        QVERIFY(sheet);
        // The template reaches the form's view model some time after the sheet opens, so the
        // amount is compared only once it is there.
        QTRY_VERIFY_WITH_TIMEOUT(m_environment->newTransaction().recurring().has_value(), backendTimeout);
        QCOMPARE(sheet->formStep()->amountField()->text(), QStringLiteral("5000"));
        // Nothing is typed in this test: the values from the template are enough to reach the
        // preview and post.
        click(sheet->previewButton());
        click(sheet->postButton());
        QTRY_COMPARE_WITH_TIMEOUT(sheet->step(), NewTransactionSheet::Step::success, backendTimeout);
        // Two events from the previous test and this one make three.
        QTRY_COMPARE_WITH_TIMEOUT(view->table()->model()->rowCount(), 3, backendTimeout);
        click(sheet->doneButton());

        // The template moved on to its next date.
        click(view->recurringButton());
        // One month after 31 January is 28 February, as 2026 is no leap year and the day is cut to
        // the month's last. While the list is still empty, value(0) gives a default template, so
        // the wait keeps polling instead of reading out of range.
        QTRY_COMPARE_WITH_TIMEOUT(view->templatesSheet()->model()->templates().value(0).nextExecutionDate,
                                  QStringLiteral("2026-02-28"), backendTimeout);
    }

    // Takes the environment down while the backend is still there; m_backend itself goes later,
    // with the test object.
    void cleanupTestCase() { m_environment.reset(); }
};

// Supplies main() with a QApplication and runs the slots. The .moc include after it is needed
// because a class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(BookkeepingBackendTest)
#include "tst_BookkeepingBackend.moc"
