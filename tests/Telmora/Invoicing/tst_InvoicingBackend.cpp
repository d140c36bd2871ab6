// telmora-test: backend
#include "Telmora/Bookkeeping/BookkeepingView.h"
#include "Telmora/Invoicing/InvoiceDetailPane.h"
#include "Telmora/Invoicing/InvoiceEditorSheet.h"
#include "Telmora/Invoicing/InvoicePDFSheets.h"
#include "Telmora/Invoicing/InvoiceTableModel.h"
#include "Telmora/Invoicing/InvoicingView.h"
#include "Telmora/Receipts/DocumentPreviewSheet.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Vat/VatView.h"
#include "Telmora/Vouchers/VouchersView.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Reports/ReportsViewModel.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/WidgetDriving.h"

#include <QComboBox>
#include <QLabel>
#include <QPdfDocument>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Milliseconds. Each wait covers real requests to the local backend, so it is longer than Qt
// Test's default of five seconds.
constexpr int backendTimeout = 20000;

QString text(const char* key) { return L10n::string(QString::fromLatin1(key), QStringLiteral("Invoicing")); }
QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// Makes a route's screen as the view type the test expects. A screen of another type gives an
// empty pointer, so callers check the result before using it; otherwise they own the widget.
template <typename View> std::unique_ptr<View> route(NativeRoute which, AppEnvironment& environment) {
    std::unique_ptr<View> view(qobject_cast<View*>(RouteScreens::make(which, environment)));
    if (view) {
        view->resize(1180, 720);
        view->show();
    }
    return view;
}

// Clicks the button once the screen shows it usable; the pane makes its buttons anew on
// every change, so it is asked for each time.
template <typename Get> void press(Get get) {
    // On a timeout this macro records the failure and by default returns from press alone, so the
    // click is skipped but the calling test goes on to its own next check.
    QTRY_VERIFY_WITH_TIMEOUT(get() && get()->isVisible() && get()->isEnabled(), backendTimeout);
    click(get());
}

// A box missing from the return reads as 0, just like a box with a zero amount, so this suits only
// boxes expected to hold something.
double box(const VatReturnResult& result, const QString& name) {
    for (const VatBoxResult& entry : result.boxes)
        if (entry.box == name)
            return entry.amount;
    return 0;
}

} // namespace

// The invoicing route over the real composition root and the local backend: a draft written
// and changed in the editor, sent and previewed as its stored PDF, then marked paid; the
// payment's voucher reaches the bookkeeping list, the vouchers and the VAT return.
class tst_InvoicingBackend : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Declared after the backend, so it is destroyed first and does not outlive the server it
    // talks to.
    std::unique_ptr<AppEnvironment> m_environment;
    BackendSql::Owner m_owner;
    QTemporaryDir m_temp;

private slots:
    void initTestCase() {
        // Set before the backend and the environment are made, so temporary files looked up
        // through TMPDIR land in a folder that goes away with the test.
        qputenv("TMPDIR", m_temp.path().toUtf8());
        m_backend.emplace();
        m_environment = signInNewOwner(*m_backend, QStringLiteral("invoicing"), m_owner);
        // Written straight to the database, behind the model's back, which is why the business is
        // loaded again below. The cash method matters: under it the payment is what gets booked.
        m_backend->exec("update businesses set accounting_method = 'kontantmetoden', company_name = 'Ekström Snickeri', "
                        "org_number = '198001011234' where id = $1",
                        {m_owner.businessID});
        m_backend->exec("insert into customers (business_id, name, organization_number, email, city) "
                        "values ($1, 'Lindqvist Konsult AB', '556677-8899', 'ekonomi@lindqvist.se', 'Lund')",
                        {m_owner.businessID});
        QVERIFY(awaitTask(m_environment->model().loadBusiness()).ok());
        // Proves that the reload picked up the change; the booking steps at the end depend on it.
        QCOMPARE(m_environment->model().business()->accountingMethod, std::optional<QString>("kontantmetoden"));
    }

    void draftEditSendPreviewAndPay() {
        auto view = route<InvoicingView>(NativeRoute::invoicing, *m_environment);
        QVERIFY(view);
        // The content can still be null at first, so it is tested before its list state is read.
        QTRY_VERIFY_WITH_TIMEOUT(view->content() &&
                                     view->content()->listContent() == InvoicingContent::ListContent::empty,
                                 backendTimeout);
        InvoicingContent* content = view->content();
        InvoicingViewModel& model = *view->viewModel();

        // A draft with two lines, at 25 % and 12 %.
        click(content->newButton());
        InvoiceEditorSheet* editor = content->editorSheet();
        QVERIFY(editor);
        // Two entries: the one customer inserted above and one that is not a customer. Waiting for
        // them ensures that the customer can be chosen.
        QTRY_COMPARE_WITH_TIMEOUT(editor->customerPicker()->count(), 2, backendTimeout);
        choose(editor->customerPicker(), model.customers().first().id);
        typeInto(editor->lineRows().at(0).description, "Konsulttimmar");
        typeInto(editor->lineRows().at(0).quantity, "4");
        typeInto(editor->lineRows().at(0).unitPrice, "1000");
        click(editor->addLineButton());
        typeInto(editor->lineRows().at(1).description, "Kurslitteratur");
        // The quantity of this line is left alone; the total below shows that it counts as one.
        typeInto(editor->lineRows().at(1).unitPrice, "500");
        choose(editor->lineRows().at(1).vat, 0.12);
        click(editor->saveButton());
        QTRY_VERIFY_WITH_TIMEOUT(!content->editorSheet(), backendTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(content->listContent(), InvoicingContent::ListContent::table, backendTimeout);
        QCOMPARE(content->table()->model()->rowCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(content->detailPane()->editButton(), backendTimeout);
        QCOMPARE(content->detailPane()->titleLabel()->text(), L10n::fill(text("detail.invoice"), {"0001"}));
        // 4 x 1000 plus 25 % is 5000, and 500 plus 12 % is 560, together 5560.
        QCOMPARE(content->detailPane()->totalLabel()->text(), sek(5560));
        QCOMPARE(content->detailPane()->lineRows().size(), 2);

        // Changed: five hours instead of four.
        press([&] { return content->detailPane()->editButton(); });
        // Fetched again, since the first sheet is gone after its save and the old pointer must not
        // be used.
        editor = content->editorSheet();
        QVERIFY(editor);
        QCOMPARE(editor->titleLabel()->text(), L10n::fill(text("editor.editTitle"), {"0001"}));
        typeInto(editor->lineRows().at(0).quantity, "5");
        press([&] { return editor->saveButton(); }); // once the first save's reload is over
        QTRY_VERIFY_WITH_TIMEOUT(!content->editorSheet(), backendTimeout);
        // The first line is now 5 x 1000 plus 25 %, 6250, and with the unchanged 560 the total is
        // 6810. The wait is needed because the old total stays until the detail has been reloaded.
        QTRY_COMPARE_WITH_TIMEOUT(content->detailPane()->totalLabel()->text(), sek(6810), backendTimeout);
        saveScreenshot(view.get(), "invoicing-backend-draft");

        // Sent: the sheet shows the new PDF.
        press([&] { return content->detailPane()->sendButton(); });
        press([&] { return content->confirmButton(); });
        QTRY_VERIFY_WITH_TIMEOUT(content->sentSheet(), backendTimeout);
        SentInvoiceSheet* sent = content->sentSheet();
        QCOMPARE(sent->pdf().fileName, QString("faktura-0001.pdf"));
        QCOMPARE(sent->pdfView()->document()->status(), QPdfDocument::Status::Ready);
        QVERIFY(sent->shareButtons()->fileURL());
        saveScreenshot(sent, "invoicing-backend-sent");
        click(sent->laterButton());
        QTRY_VERIFY_WITH_TIMEOUT(!content->sentSheet(), backendTimeout);

        // The stored PDF, read back through its signed link.
        press([&] { return content->detailPane()->showPdfButton(); });
        QTRY_VERIFY_WITH_TIMEOUT(content->previewSheet(), backendTimeout);
        QCOMPARE(content->previewSheet()->pdfView()->document()->status(), QPdfDocument::Status::Ready);
        // Checks the leading bytes of the data itself, in addition to the viewer's status.
        QVERIFY(content->previewSheet()->pdf().data.startsWith("%PDF-"));
        click(content->previewSheet()->closeButton());
        QTRY_VERIFY_WITH_TIMEOUT(!content->previewSheet(), backendTimeout);

        // The ledger screens are open when the payment is booked.
        auto bookkeeping = route<BookkeepingView>(NativeRoute::bookkeeping, *m_environment);
        auto vouchers = route<VouchersView>(NativeRoute::vouchers, *m_environment);
        auto vat = route<VatView>(NativeRoute::vat, *m_environment);
        QVERIFY(bookkeeping && vouchers && vat);
        // Each screen is first seen in its starting state, so the rows and amounts that appear
        // later must come from the payment.
        QTRY_COMPARE_WITH_TIMEOUT(bookkeeping->content(), BookkeepingView::Content::empty, backendTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(vouchers->content() && vouchers->content()->listContent() ==
                                                            VouchersContent::ListContent::empty,
                                 backendTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(vat->content(), QString("return"), backendTimeout);

        // Paid: the payment is booked under the cash method.
        press([&] { return content->detailPane()->payButton(); });
        press([&] { return content->confirmButton(); });
        QTRY_COMPARE_WITH_TIMEOUT(content->detailPane()->hints(), QStringList{text("detail.paidHint")}, backendTimeout);
        QCOMPARE(content->detailPane()->noticeLabel()->text(), text("notice.paid"));
        // The link from the invoice to its booking; the voucher list must show this very voucher,
        // not just any one.
        const std::optional<QString> voucherID = model.detail()->invoice.voucherID;
        QVERIFY(voucherID);

        // There may be no table while the list is empty, and that counts as zero rows.
        QTRY_COMPARE_WITH_TIMEOUT(bookkeeping->table() ? bookkeeping->table()->model()->rowCount() : 0, 1,
                                  backendTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(vouchers->content()->tableModel()->rows().size(), qsizetype(1), backendTimeout);
        QCOMPARE(vouchers->content()->tableModel()->rows().first().id, *voucherID);
        // Net VAT is the sum of both rates, 1250 + 60 = 1310. The label is looked up anew on each
        // try and may be missing for a while.
        QTRY_COMPARE_WITH_TIMEOUT(vat->findChild<QLabel*>("vat.netAmount") ? vat->findChild<QLabel*>("vat.netAmount")->text()
                                                                            : QString(),
                                  sek(1310), backendTimeout);
        const std::optional<VatReturnResult> result = m_environment->reports().vatResult();
        QVERIFY(result);
        // Box 10 holds the 25 % on 5000, which is 1250, and box 11 the 12 % on 500, which is 60.
        // The net amount alone would not show a mix-up between the rates.
        QCOMPARE(box(*result, "10"), 1250.0);
        QCOMPARE(box(*result, "11"), 60.0);
        saveScreenshot(view.get(), "invoicing-backend-paid");
    }
};

// Supplies main with a QApplication for the widgets; the moc output is included because the class
// is defined in this source file.
QTEST_MAIN(tst_InvoicingBackend)
#include "tst_InvoicingBackend.moc"
