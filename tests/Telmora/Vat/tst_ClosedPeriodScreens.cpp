// telmora-test: backend
// A closed VAT period against the local backend, as the screens meet it: an event posted on
// the entry sheet, a receipt booked on the receipts screen and a reversal made on the
// vouchers screen, and an invoice payment, each dated in a closed period, are refused with the server's Swedish
// sentence, shown as written and not offered as something to try again later.
#include "Telmora/Receipts/ReceiptsView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/DateField.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Transactions/NewTransactionFormStep.h"
#include "Telmora/Transactions/NewTransactionPreviewStep.h"
#include "Telmora/Transactions/NewTransactionSheet.h"
#include "Telmora/Vouchers/VoucherDetailPane.h"
#include "Telmora/Vouchers/VouchersView.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Invoicing/InvoicePDF.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"
#include "TelmoraCore/Invoicing/InvoicingViewModel.h"
#include "TelmoraCore/Shell/Downloads.h"
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include "support/AwaitTask.h"
#include "support/FakeCustomerRepository.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/VoucherFixtures.h"
#include "support/WidgetDriving.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

// Milliseconds. A QTRY macro returns as soon as its condition holds, so the generous limit costs
// time in a failing run, not in a passing one.
constexpr int backendTimeout = 20000;

} // namespace

class ClosedPeriodScreensTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Declared after the backend and so destroyed before it: the environment's connections end
    // while the backend is still there.
    std::unique_ptr<AppEnvironment> m_environment;
    // Filled by signInNewOwner. The SQL below takes its business and user IDs from here, so
    // nothing may run a query before initTestCase is done.
    BackendSql::Owner m_owner;

    // Binds the owner's business as $1 and returns the first column of the first row. A query
    // without rows gives an empty string instead of a crash, because value(0) falls back to a
    // default. Each query passed in filters by $1, which keeps the counts to this test's own
    // business.
    QString scalar(const QString& sql) const { return m_backend->exec(sql, {m_owner.businessID}).value(0).value(0); }

private slots:
    // Runs once, and the test functions then share one backend and one business. They run in the
    // order they are declared, and the later ones build on what the earlier ones left closed. A
    // failed check here keeps Qt Test from running them at all.
    void initTestCase() {
        m_backend.emplace();
        m_environment = signInNewOwner(*m_backend, QStringLiteral("closed-screens"), m_owner);
        // The first quarter of 2026 with one purchase, closed with its right figure.
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Programvara", 125, "2026-02-10");
        // The index 0 is the first quarter. The purchase of 125 holds 25 of VAT to get back, hence
        // the minus sign. If this figure were off, the quarter would not be the one the refusals
        // below expect.
        QCOMPARE(VoucherFixtures::closeQuarter(*m_backend, m_owner, 2026, 0), QStringLiteral("-25.00"));
    }

    void entrySheetShowsTheRefusal() {
        // The same view model the sheet writes to, which lets the test read back what the widgets
        // put in.
        NewTransactionViewModel& vm = m_environment->newTransaction();
        NewTransactionSheet sheet(*m_environment, nullptr, std::nullopt);
        sheet.resize(760, 680);
        sheet.show();
        // Accounts and profiles arrive from the backend after the sheet is shown. The form is
        // filled once both are there, so that the category is not picked from an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(!vm.accounts().isEmpty() && !vm.profiles().isEmpty(), backendTimeout);
        click(sheet.formStep()->directionSegments()[1]);
        choose(sheet.formStep()->categoryPicker(), QStringLiteral("software"));
        typeInto(sheet.formStep()->amountField(), QStringLiteral("250"));
        typeInto(sheet.formStep()->descriptionField(), QStringLiteral("Licens mars"));
        sheet.formStep()->dateField()->setDate(QDate(2026, 3, 20));
        // 20 March lies inside the closed 2026-01-01 – 2026-03-31. Checking the view model makes
        // sure the typed date arrived; with another date the posting could be accepted, and the
        // test would fail for the wrong reason.
        QCOMPARE(vm.date(), QStringLiteral("2026-03-20"));
        click(sheet.previewButton());
        QCOMPARE(sheet.step(), NewTransactionSheet::Step::preview);
        // Counted before the attempt and compared at the end: the refusal must leave no voucher
        // behind on the server, whatever the sheet shows.
        const QString before = scalar("select count(*) from vouchers where business_id = $1");
        click(sheet.postButton());
        QTRY_VERIFY_WITH_TIMEOUT(sheet.previewStep()->previewFailure()->isVisible(), backendTimeout);
        // The refusal is compared by its opening words because the sentence also carries the
        // period, which is checked on its own just below.
        QVERIFY2(sheet.previewStep()->previewFailure()->text().startsWith(VoucherFixtures::closedPeriodRefusal),
                 qPrintable(sheet.previewStep()->previewFailure()->text()));
        QVERIFY(sheet.previewStep()->previewFailure()->text().contains(QStringLiteral("2026-01-01 – 2026-03-31")));
        QCOMPARE(sheet.step(), NewTransactionSheet::Step::preview);
        // A refusal is final, so the general sentence that invites another attempt must not take
        // its place.
        QVERIFY(sheet.previewStep()->previewFailure()->text() != L10n::string(QStringLiteral("posting.error.serverRetry")));
        QVERIFY(!sheet.postButton()->isEnabled()); // nothing to try again
        saveScreenshot(&sheet, "ClosedPeriod-entry");
        QCOMPARE(scalar("select count(*) from vouchers where business_id = $1"), before);
    }

    void receiptsScreenShowsTheRefusal() {
        // The receipt row below names this path, so an object with the same name and owner is put
        // in the bucket first.
        const QString storagePath = m_owner.userID + "/receipts/1-abc-kvitto.pdf";
        m_backend->exec("insert into storage.objects (bucket_id, name, owner) values ('bookkeeping-documents', $1, $2)",
                        {storagePath, m_owner.userID});
        const QString category = scalar("select id from accounts where business_id = $1 and account_number = '6110'");
        // Run as the signed-in user, with each value quoted by literal because the statement is
        // sent as one finished string. The receipt is a draft dated 15 March, inside the closed
        // quarter, and complete enough to book: 100 net plus 25 VAT at 0.25 gives the gross 125.
        BackendSql::execAs(*m_backend, m_owner.userID,
                           QStringLiteral("insert into kvitton (business_id, file_name, file_size, mime_type, "
                                          "storage_path, uploaded_by, status, supplier_name, receipt_date, direction, "
                                          "gross_amount, net_amount, vat_amount, vat_rate, category_id) values (%1, "
                                          "'kvitto.pdf', 10, 'application/pdf', %2, %3, 'draft', 'Kontorsvaror AB', "
                                          "'2026-03-15', 'money_out', 125, 100, 25, 0.25, %4)")
                               .arg(BackendSql::literal(m_owner.businessID), BackendSql::literal(storagePath),
                                    BackendSql::literal(m_owner.userID), BackendSql::literal(category)));

        ReceiptsView::Services services;
        services.userID = m_environment->userIDProvider();
        const QUrl backendURL = m_environment->backendURL();
        // The URL is captured by value, so the function does not depend on a local variable of
        // this test.
        services.download = [backendURL](QUrl url) { return Downloads::downloadData(std::move(url), backendURL); };
        // Returns an empty result at once, so no file dialog can open and stall the run.
        services.pickFile = [](QWidget*) { return ReceiptFiles::ImportResult{}; };
        ReceiptsView view(m_environment->receipts(), std::move(services));
        view.setBusiness(m_environment->model().business());
        view.resize(1000, 680);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.listContent(), ReceiptsView::ListContent::list, backendTimeout);
        // The categories are waited for apart from the list: a visible list does not tell that
        // they have arrived, and the receipt refers to one by its ID.
        QTRY_VERIFY_WITH_TIMEOUT(!m_environment->receipts().categories().isEmpty(), backendTimeout);
        // An item view takes mouse events on its viewport, and visualItemRect gives its rectangle
        // in viewport coordinates. Item 0 is the receipt inserted above.
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                          view.list()->visualItemRect(view.list()->item(0)).center());
        QTRY_VERIFY_WITH_TIMEOUT(view.bookButton()->isVisible() && view.bookButton()->isEnabled(), backendTimeout);
        click(view.bookButton());
        QTRY_VERIFY_WITH_TIMEOUT(!view.errorLine()->text().isEmpty(), backendTimeout);
        QVERIFY2(view.errorLine()->text().startsWith(VoucherFixtures::closedPeriodRefusal),
                 qPrintable(view.errorLine()->text()));
        saveScreenshot(&view, "ClosedPeriod-receipt");
        // Still a draft: the refused booking did not change the receipt's status. The business has
        // one receipt, so reading the first row is enough.
        QCOMPARE(scalar("select status from kvitton where business_id = $1"), QStringLiteral("draft"));
    }

    // A reversal is dated today: the month of today stands closed.
    void vouchersScreenShowsTheRefusal() {
        // The month stays closed on the shared backend after this test, and
        // invoicePaymentShowsTheRefusal depends on that. It must therefore run after this one.
        VoucherFixtures::closeThisMonth(*m_backend, m_owner);
        // The pointer from make is owned here as a plain widget; the cast below only borrows it,
        // so view must not be deleted or used after screen is gone.
        std::unique_ptr<QWidget> screen(RouteScreens::make(NativeRoute::vouchers, *m_environment));
        auto* view = qobject_cast<VouchersView*>(screen.get());
        QVERIFY(view);
        view->resize(1100, 600);
        view->show();
        VouchersContent* content = view->content();
        QTRY_COMPARE_WITH_TIMEOUT(content->listContent(), VouchersContent::ListContent::list, backendTimeout);
        // The centre of a cell in the first row, in viewport coordinates; the click there selects
        // the voucher and loads its detail.
        const QRect row = content->table()->visualRect(content->table()->model()->index(0, 2));
        QTest::mouseClick(content->table()->viewport(), Qt::LeftButton, {}, row.center());
        QTRY_COMPARE_WITH_TIMEOUT(content->detailContent(), VouchersContent::DetailContent::detail, backendTimeout);
        click(content->detailPane()->reverseButton());
        // Read straight after the click without waiting, so the button has to open the sheet
        // within the click itself.
        VoucherReversalSheet* sheet = content->reversalSheet();
        QVERIFY(sheet);
        typeInto(sheet->reasonField(), "Fel konto");
        const QString before = scalar("select count(*) from vouchers where business_id = $1");
        click(sheet->confirmButton());
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->errorLabel()->text().isEmpty(), backendTimeout);
        QVERIFY2(sheet->errorLabel()->text().startsWith(VoucherFixtures::closedPeriodRefusal),
                 qPrintable(sheet->errorLabel()->text()));
        saveScreenshot(sheet, "ClosedPeriod-reversal");
        QCOMPARE(scalar("select count(*) from vouchers where business_id = $1"), before);
    }

    // The invoice screen's view model over the live repository: a payment is dated today, in
    // the month closed above.
    void invoicePaymentShowsTheRefusal() {
        // The SQL helpers and the awaited tasks can throw. Caught here, an error is reported as
        // this test's failure with its own message.
        try {
            payInvoiceInClosedMonth();
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
    }

private:
    // Kept out of the private slots, since Qt Test would otherwise run it as a test of its own. A
    // failed QVERIFY returns from this method alone, but the failure still counts for the calling
    // test. The current month must already be closed when it is called.
    void payInvoiceInClosedMonth() {
        // The insert returns the new ID as its single row and column, needed for the line, for
        // marking it sent and for the selection.
        const QString invoiceID =
            BackendSql::execAs(*m_backend, m_owner.userID,
                               QStringLiteral("insert into invoices (business_id, invoice_date, "
                                              "due_date, created_by) values (%1, current_date, "
                                              "current_date, %2) returning id")
                                   .arg(BackendSql::literal(m_owner.businessID), BackendSql::literal(m_owner.userID)))
                .value(0).value(0);
        // One hour at 1000 with VAT 0.25 gives 250 and a total of 1250. The line is added while
        // the invoice has not yet been marked sent.
        BackendSql::execAs(*m_backend, m_owner.userID,
                           QStringLiteral("insert into invoice_lines (invoice_id, line_no, description, quantity, "
                                          "unit_price, vat_rate, supply_type, net_amount, vat_amount, total) values "
                                          "(%1, 1, 'Konsulttimme', 1, 1000, 0.25, 'services', 1000, 250, 1250)")
                               .arg(BackendSql::literal(invoiceID)));
        BackendSql::markSent(*m_backend, m_owner, invoiceID);
        auto invoices = std::make_shared<LiveInvoiceRepository>(m_environment->rest(), m_environment->storage(),
                                                                InvoicePDF::render,
                                                                m_environment->invoiceDownloader());
        // The customers are a fake because the payment check does not look at them; the invoices
        // go to the real backend. The last function supplies today as an ISO date, which puts the
        // payment in the closed month.
        InvoicingViewModel model(invoices, std::make_shared<FakeCustomerRepository>(),
                                 [this] { return std::optional<QString>(m_owner.userID); },
                                 [] { return QDate::currentDate().toString(Qt::ISODate); });
        const Business business = *m_environment->model().business();
        awaitTask(model.load(business, true));
        // markPaid is given no invoice, so the selection decides which one is paid. It is made
        // after the load, when the invoice is among those held, and checked before going on.
        model.setSelectedID(invoiceID);
        QVERIFY(model.selectedInvoice());
        awaitTask(model.markPaid(business));
        // The error is optional: this check must come before the next line, which dereferences it.
        QVERIFY(model.actionError());
        QVERIFY2(model.actionError()->startsWith(VoucherFixtures::closedPeriodRefusal), qPrintable(*model.actionError()));
        // The invoice is still sent and not paid, so the refusal held on the server as well as in
        // the view model.
        QCOMPARE(scalar("select status from invoices where business_id = $1"), QStringLiteral("sent"));
    }
};

QTEST_MAIN(ClosedPeriodScreensTest)
#include "tst_ClosedPeriodScreens.moc"
