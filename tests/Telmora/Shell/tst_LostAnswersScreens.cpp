// telmora-test: backend
// The screens over the real composition root, talking to the local backend through a relay
// that loses one answer of the action the owner asked for, so the network layer sends the
// request again: each screen shows the success it would have shown had the first answer come,
// and the books hold one result.
#include "Telmora/Invoicing/InvoiceDetailPane.h"
#include "Telmora/Invoicing/InvoicePDFSheets.h"
#include "Telmora/Invoicing/InvoicingView.h"
#include "Telmora/Receipts/ReceiptsView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Vat/VatPeriodViews.h"
#include "Telmora/Vat/VatView.h"
#include "Telmora/Vouchers/VoucherDetailPane.h"
#include "Telmora/Vouchers/VouchersView.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"
#include "TelmoraCore/Shell/Downloads.h"

#include "support/AwaitTask.h"
#include "support/DroppingRelay.h"
#include "support/SignedInEnvironment.h"
#include "support/VoucherFixtures.h"
#include "support/WidgetDriving.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

// Milliseconds. The waits end as soon as their condition holds, so the full length is spent only
// when something fails.
constexpr int backendTimeout = 20000;

// Looks expected texts up by key in the application's own tables, so a changed wording does not
// break the comparison. The table defaults to the general one; the invoicing texts name theirs.
QString text(const char* key, const char* table = "Localizable") {
    return L10n::string(QString::fromLatin1(key), QString::fromLatin1(table));
}

// Makes the screen as the application does and hands its ownership to the caller. A route that
// yields another class ends the process, since no later step could work on it. The view is sized
// and shown because the clicks need laid-out, visible widgets.
template <typename View> std::unique_ptr<View> route(NativeRoute which, AppEnvironment& environment) {
    std::unique_ptr<View> view(qobject_cast<View*>(RouteScreens::make(which, environment)));
    if (!view)
        qFatal("the route made no screen of its kind");
    view->resize(1180, 800);
    view->show();
    return view;
}

// Clicks the button once the screen shows it usable; panes make their buttons anew on every
// change, so it is asked for each time.
template <typename Get> void press(Get get) {
    // get() is called several times for one press, so it must be free of side effects. On a
    // timeout the macro records the failure and returns from press before the click.
    QTRY_VERIFY_WITH_TIMEOUT(get() && get()->isVisible() && get()->isEnabled(), backendTimeout);
    click(get());
}

// visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
// table itself. The table must already have a row; callers wait for the list first.
void clickFirstRow(QTableView* table) {
    const QRect rect = table->visualRect(table->model()->index(0, 1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

// The slots share one owner and run in the order they are declared, so the voucher counts add up:
// purchase and reversal make 2, the booked receipt makes 3, the paid invoice 4. A new slot that
// posts vouchers, or another order, shifts the later numbers. In each slot the relay is told to
// drop an answer only just before the action, after the screen has loaded.
class tst_LostAnswersScreens : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Members are destroyed in reverse order, so the environment goes while the relay it talks
    // through, and the backend behind that, still exist.
    std::unique_ptr<DroppingRelay> m_relay;
    // One environment in the process: its session is the process-wide token bridge's.
    std::unique_ptr<AppEnvironment> m_environment;
    // Filled in by signInNewOwner; its ids are used for the direct database calls.
    BackendSql::Owner m_owner;

    // Counts straight in the database, past the relay and the screens. exec returns rows of
    // strings, so the result is compared with text such as "2".
    QString vouchers() const {
        return m_backend->exec("select count(*) from vouchers where business_id = $1", {m_owner.businessID})
            .value(0).value(0);
    }

private slots:
    void initTestCase() {
        m_backend.emplace();
        // The relay needs the backend's address and the environment needs the relay's, which fixes
        // the order of these steps.
        m_relay = std::make_unique<DroppingRelay>(QUrl(m_backend->url()));
        m_environment = signInNewOwner(*m_backend, QStringLiteral("lost-answers"), m_owner, nullptr, m_relay->url());
        // This changes the row behind the application's back, so loadBusiness below must fetch it
        // again before the screens can go by the new values.
        m_backend->exec("update businesses set accounting_method = 'kontantmetoden', company_name = 'Ekström Snickeri', "
                        "org_number = '198001011234' where id = $1",
                        {m_owner.businessID});
        QVERIFY(awaitTask(m_environment->model().loadBusiness()).ok());
    }

    // The reversal sheet closes on the reversal.
    void aReversalClosesItsSheet() {
        // Posted before the screen is made, so its first load already lists the purchase.
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Programvara", 100, "2026-03-05");
        auto view = route<VouchersView>(NativeRoute::vouchers, *m_environment);
        VouchersContent* content = view->content();
        QVERIFY(content);
        QTRY_COMPARE_WITH_TIMEOUT(content->listContent(), VouchersContent::ListContent::list, backendTimeout);
        clickFirstRow(content->table());
        QTRY_COMPARE_WITH_TIMEOUT(content->detailContent(), VouchersContent::DetailContent::detail, backendTimeout);

        m_relay->dropAnswers("POST /rest/v1/rpc/reverse_voucher");
        click(content->detailPane()->reverseButton());
        VoucherReversalSheet* sheet = content->reversalSheet();
        QVERIFY(sheet);
        click(sheet->confirmButton());
        QTRY_VERIFY_WITH_TIMEOUT(!content->reversalSheet(), backendTimeout);
        // Two requests passed the relay, the one whose answer was lost and its repeat. The count
        // of 2 vouchers further down then shows that the repeat did not post a second reversal;
        // that would make 3.
        QCOMPARE(m_relay->count("POST /rest/v1/rpc/reverse_voucher"), 2);
        // The pane may be missing while it is remade. The empty string keeps the poll going
        // instead of following a null pointer.
        QTRY_COMPARE_WITH_TIMEOUT(content->detailPane() ? content->detailPane()->detail().voucher.sourceType : QString(),
                                  QStringLiteral("reversal"), backendTimeout);
        QCOMPARE(vouchers(), QStringLiteral("2"));
    }

    // The receipt shows as booked: its header no longer a draft's, Bokför gone.
    void aBookingShowsTheReceiptBooked() {
        VoucherFixtures::readyReceipt(*m_backend, m_owner);
        ReceiptsView::Services services;
        services.userID = m_environment->userIDProvider();
        const QUrl backend = m_environment->backendURL();
        // The address is captured by value, so the download does not depend on a local variable of
        // this test.
        services.download = [backend](QUrl url) { return Downloads::downloadData(std::move(url), backend); };
        ReceiptsView view(m_environment->receipts(), std::move(services));
        view.setBusiness(m_environment->model().business());
        view.resize(1000, 680);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.listContent(), ReceiptsView::ListContent::list, backendTimeout);
        view.list()->setCurrentRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(view.bookButton()->isVisible() && view.bookButton()->isEnabled(), backendTimeout);
        // Read before booking, so that the booked status below is known to be a change.
        QCOMPARE(view.headerStatus()->text(), text("receipts.status.draft"));

        m_relay->dropAnswers("POST /rest/v1/rpc/book_receipt");
        click(view.bookButton());
        QTRY_COMPARE_WITH_TIMEOUT(view.infoLine()->text(), text("receipts.booked.message"), backendTimeout);
        QCOMPARE(m_relay->count("POST /rest/v1/rpc/book_receipt"), 2);
        // Compared without polling: once the message is on screen, the header must have changed
        // too.
        QCOMPARE(view.headerStatus()->text(), text("receipts.status.booked"));
        QVERIFY(!view.bookButton()->isVisible() || !view.bookButton()->isEnabled());
        QVERIFY(!view.errorLine()->isVisible() || view.errorLine()->text().isEmpty());
        QCOMPARE(vouchers(), QStringLiteral("3"));
    }

    // The sent sheet opens with the invoice's PDF; then the invoice shows as paid.
    void aSendAndAPaymentShowTheInvoiceSentAndPaid() {
        InvoiceDraftForm form = InvoiceDraftForm::forToday("2026-12-01");
        // The form is emptied so that the draft holds exactly the one line added here.
        form.lines.clear();
        InvoiceLineForm line;
        line.description = "Konsulttimmar";
        line.unitPrice = "1000";
        form.lines.append(line);
        // The draft is made in the database as the owner's user, past the relay, so that only
        // sending and paying are exposed to a lost answer.
        BackendSql::execAs(*m_backend, m_owner.userID,
                           BackendSql::functionCall("create_invoice_draft",
                                                    LiveInvoiceRepository::draftParams(form.prepare(), m_owner.businessID)));

        auto view = route<InvoicingView>(NativeRoute::invoicing, *m_environment);
        QTRY_VERIFY_WITH_TIMEOUT(view->content() &&
                                     view->content()->listContent() == InvoicingContent::ListContent::table,
                                 backendTimeout);
        InvoicingContent* content = view->content();
        clickFirstRow(content->table());

        m_relay->dropAnswers("PATCH /rest/v1/invoices");
        press([&] { return content->detailPane()->sendButton(); });
        press([&] { return content->confirmButton(); });
        QTRY_VERIFY_WITH_TIMEOUT(content->sentSheet(), backendTimeout);
        QCOMPARE(m_relay->count("PATCH /rest/v1/invoices"), 2);
        SentInvoiceSheet* sent = content->sentSheet();
        // The owner is new and has this one invoice, hence the number 0001.
        QCOMPARE(sent->pdf().fileName, QString("faktura-0001.pdf"));
        QCOMPARE(sent->pdfView()->document()->status(), QPdfDocument::Status::Ready);
        click(sent->laterButton());
        QTRY_VERIFY_WITH_TIMEOUT(!content->sentSheet(), backendTimeout);

        m_relay->dropAnswers("POST /rest/v1/rpc/pay_invoice");
        press([&] { return content->detailPane()->payButton(); });
        press([&] { return content->confirmButton(); });
        QTRY_COMPARE_WITH_TIMEOUT(content->detailPane()->hints(), QStringList{text("detail.paidHint", "Invoicing")},
                                  backendTimeout);
        QCOMPARE(m_relay->count("POST /rest/v1/rpc/pay_invoice"), 2);
        QCOMPARE(content->detailPane()->noticeLabel()->text(), text("notice.paid", "Invoicing"));
        // The count was 3 before this slot. Under kontantmetoden sending posts nothing and the
        // payment posts one voucher, so a repeated payment that was booked twice would give 5.
        QCOMPARE(vouchers(), QStringLiteral("4"));
    }

    // The VAT panel shows the period closed with the figure confirmed, and no refusal.
    void aCloseShowsThePeriodClosed() {
        const VatPeriodDescriptor quarter = VatPeriodRules::previous(m_environment->reports().vatPeriod());
        // Dated on the first day of the period, so it falls inside the one being closed. The
        // purchase of 125 includes 25 in VAT, which is where the net figure of -25 comes from.
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Licens", 125, quarter.periodStart);
        awaitTask(m_environment->reports().selectVatPeriod(quarter, *m_environment->model().business()));
        auto view = route<VatView>(NativeRoute::vat, *m_environment);
        // Looks the button up anew at each poll, and gives null while there is no panel, which
        // press() takes as not ready yet.
        const auto button = [&](const char* name) {
            return view->panel() ? view->panel()->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
        };
        press([&] { return button("vatPeriod.review"); });
        press([&] { return button("vatPeriod.close"); });
        QMessageBox* dialog = view->panel()->confirmation();
        QVERIFY(dialog);
        m_relay->dropAnswers("POST /rest/v1/rpc/close_vat_period");
        // The confirming button is picked by its role, so the test does not depend on its wording.
        for (QAbstractButton* choice : dialog->buttons())
            if (dialog->buttonRole(choice) == QMessageBox::DestructiveRole)
                choice->click();
        const auto badge = [&] {
            const StateBadge* shown = view->panel() ? view->panel()->findChild<StateBadge*>() : nullptr;
            return shown && shown->isVisible() ? shown->text() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QString("Stängd"), backendTimeout);
        QCOMPARE(m_relay->count("POST /rest/v1/rpc/close_vat_period"), 2);
        // The repeated request meets a period that the first one has already closed. That must not
        // surface as an error.
        QTRY_VERIFY_WITH_TIMEOUT(!view->panel()->findChild<QLabel*>("vatPeriod.actionError"), backendTimeout);
        QCOMPARE(view->panel()->findChild<QLabel*>("vatPeriod.netAtClose")->text(),
                 Money::formatCurrency(-25, QStringLiteral("SEK")));
        // Comparing the whole result also proves that exactly one closed period exists. The cast
        // to text keeps the two decimals.
        QCOMPARE(m_backend->exec("select net_vat_at_close::text from vat_periods where business_id = $1 "
                                 "and closed_at is not null",
                                 {m_owner.businessID}),
                 (QList<QStringList>{{"-25.00"}}));
    }
};

QTEST_MAIN(tst_LostAnswersScreens)
#include "tst_LostAnswersScreens.moc"
