/*
 * Drives the bookkeeping list screen on fake repositories for the ledger, the receipts and the
 * recurring templates, and checks both what the user sees and which fetches were made. Before each
 * test init() fills the fakes and builds a view model on them; showView() then puts the screen on
 * that model, with a plain dialog in place of the real posting sheet. The first load happens
 * inside showView(), so rows, failures or a held gate that it should meet have to be set up before
 * that call. Afterwards the tests act through clicks, keys and notifications.
 */
#include "Telmora/Bookkeeping/BookkeepingTableModel.h"
#include "Telmora/Bookkeeping/BookkeepingView.h"
#include "Telmora/Bookkeeping/ReceiptLinkBadge.h"
#include "Telmora/Bookkeeping/RecurringTemplatesSheet.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include "support/FakeCustomerRepository.h"
#include "support/FakeLedgerRepositories.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

using VM = BookkeepingViewModel;
using Column = BookkeepingTableModel;

// Expected labels are looked up by key, so rewording the catalogue leaves these comparisons valid.
// Texts written out in Swedish in the tests are instead checked letter by letter.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// The role can be chosen because the voucher column tells its state through
// Qt::AccessibleTextRole. Values that are not text, such as the colour of the dash, are read from
// the model directly.
QString cell(const QTableView* table, int row, int column, int role = Qt::DisplayRole) {
    return table->model()->index(row, column).data(role).toString();
}

// Dates relative to the real current day, the same day the view model is given in init(). Thus
// day(0) is due today, day(-3) is overdue and day(10) is still to come, whenever the tests run.
QString day(int offset) { return TelmoraDate::string(QDate::currentDate().addDays(offset)); }

// A booked sale paid in euro, an unbooked purchase without counterparty, and a third event.
QList<BookkeepingTransaction> sampleRows() {
    BookkeepingTransaction sale = makeTransaction("t-3", "2026-03-12", "Konsultuppdrag mars", QString("Acme AB"));
    // Set explicitly because makeTransaction() gives an outgoing event, as the direction of the
    // untouched purchase in row 1 shows.
    sale.direction = MoneyDirection::moneyIn;
    sale.grossAmount = 12500;
    sale.currency = QStringLiteral("EUR");
    // A voucher ID is what makes an event count as booked. The purchase below gets none and is
    // therefore shown as unbooked.
    sale.voucherID = QStringLiteral("v-3");
    BookkeepingTransaction paper = makeTransaction("t-2", "2026-03-05", "Kontorspapper");
    paper.grossAmount = 249.5;
    BookkeepingTransaction rent = makeTransaction("t-1", "2026-02-28", "Hyra kontor", QString("Fastighets AB"));
    rent.grossAmount = 4500;
    rent.voucherID = QStringLiteral("v-1");
    // The order matters: the tests address the events by row, with the sale at 0, the purchase at
    // 1 and the rent at 2.
    return {sale, paper, rent};
}

} // namespace

// The bookkeeping list screen, driven as a user would.
class BookkeepingViewTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeLedger> m_ledger;
    // The fakes are shared with the view model, so a test can change their answers, or read the
    // calls they recorded, after the model has been built.
    std::shared_ptr<FakeReceiptListing> m_receipts;
    std::shared_ptr<FakeRecurringRepository> m_recurring;
    // The view is built on this model, so it has to be destroyed first; cleanup() sees to that.
    std::unique_ptr<VM> m_vm;
    std::unique_ptr<BookkeepingView> m_view;
    // What the new-transaction sheet was opened with, in order.
    QList<std::optional<RecurringTemplate>> m_postingSheets;

    // Shows the screen for the given business, or without one for std::nullopt. The reference
    // points into m_view and is valid until cleanup() or another showView().
    BookkeepingView& showView(std::optional<Business> current = makeBusiness()) {
        // Stands in for the new-transaction sheet. It records what it was asked to open, where an
        // empty optional means a blank event, and returns a dialog the view can hold and close
        // like the real one.
        auto posting = [this](std::optional<RecurringTemplate> recurringTemplate, QWidget* parent) -> QDialog* {
            m_postingSheets.append(recurringTemplate);
            auto* dialog = new QDialog(parent);
            // Closing the dialog also deletes it, so a test should fetch it anew through
            // view.sheet() and not keep the pointer across a close.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setObjectName(QStringLiteral("posting"));
            // open() returns at once, where exec() would block the test until the dialog was
            // closed.
            dialog->open();
            return dialog;
        };
        m_view = std::make_unique<BookkeepingView>(*m_vm, posting);
        m_view->setBusiness(current);
        m_view->resize(1100, 520);
        m_view->show();
        // Keyboard shortcuts such as Ctrl+N need an active window. One that stays inactive only
        // gives a warning, so tests that use no shortcut can still pass.
        m_view->activateWindow();
        if (!QTest::qWaitForWindowActive(m_view.get()))
            qWarning("window not active");
        return *m_view;
    }

private slots:
    // Runs before each test function and before each data row, so no test sees rows, failures or
    // calls left by another.
    void init() {
        m_ledger = std::make_shared<FakeLedger>();
        m_receipts = std::make_shared<FakeReceiptListing>();
        m_recurring = std::make_shared<FakeRecurringRepository>();
        m_ledger->rows = sampleRows();
        // Linked to t-3, the sale, so row 0 gets a paperclip and the other rows do not.
        Receipt receipt = makeReceipt("r-1", QString("t-3"), QString("Acme AB"));
        receipt.receiptDate = QStringLiteral("2026-03-12");
        receipt.grossAmount = 12500;
        m_receipts->receipts = {receipt};
        // The model is given a function for the current date, which follows the same clock as
        // day().
        m_vm = std::make_unique<VM>(m_ledger, m_receipts, m_recurring, [] { return TelmoraDate::string(QDate::currentDate()); });
        // The test object itself lives through all the tests, so this list has to be emptied by
        // hand.
        m_postingSheets.clear();
    }
    void cleanup() {
        m_view.reset();
        m_vm.reset();
    }

    // With no business chosen the screen stays on its progress state, and neither the notification
    // nor the shortcut may get past that.
    void withoutABusinessNothingLoadsAndTheButtonsAreOff() {
        BookkeepingView& view = showView(std::nullopt);
        QCOMPARE(view.content(), BookkeepingView::Content::progress);
        QVERIFY(!view.newButton()->isEnabled());
        QVERIFY(!view.recurringButton()->isEnabled());
        // The notification would make a screen with a business reload. Here there is nothing to
        // load for, so the ledger must not be asked.
        BookkeepingNotifications::shared().postChanged();
        QTest::keyClick(&view, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(m_ledger->calls.isEmpty());
        QVERIFY(m_postingSheets.isEmpty());
    }

    void rowsShowTheEventsAsTheyAreHeld() {
        BookkeepingView& view = showView();
        // Exactly one fetch for opening the screen. No wait is needed: with its gate open, the
        // fake has answered by the time showView() returns.
        QCOMPARE(m_ledger->calls.size(), 1);
        QCOMPARE(view.content(), BookkeepingView::Content::list);
        const QTableView* table = view.table();
        QCOMPARE(table->model()->rowCount(), 3);
        // Listed in column order, since the loop compares section 0 with the first title, section
        // 1 with the second and so on.
        const QStringList titles{text("common.date"),          text("common.description"),
                                 text("bookkeeping.counterparty"), text("bookkeeping.type"),
                                 text("bookkeeping.direction"),   text("common.amount"),
                                 text("bookkeeping.voucher"),     text("bookkeeping.receipt")};
        for (int column = 0; column < titles.size(); ++column)
            QCOMPARE(table->model()->headerData(column, Qt::Horizontal).toString(), titles[column]);

        QCOMPARE(cell(table, 0, Column::date), QStringLiteral("12 mars 2026"));
        QCOMPARE(cell(table, 0, Column::description), QStringLiteral("Konsultuppdrag mars"));
        QCOMPARE(cell(table, 0, Column::counterparty), QStringLiteral("Acme AB"));
        QCOMPARE(cell(table, 0, Column::type), QStringLiteral("Manuell"));
        QCOMPARE(cell(table, 0, Column::direction), text("bookkeeping.in"));
        QCOMPARE(cell(table, 1, Column::direction), text("bookkeeping.out"));
        // Always kronor, even for a row kept in euro.
        QCOMPARE(cell(table, 0, Column::amount), QStringLiteral("12\u00A0500,00\u00A0kr"));
        // 249.5 is filled out to two decimals, with a comma and a no-break space before the
        // currency.
        QCOMPARE(cell(table, 1, Column::amount), QStringLiteral("249,50\u00A0kr"));
        // No counterparty: the dash; booked and unbooked by their labels.
        QCOMPARE(cell(table, 1, Column::counterparty), QStringLiteral("\u2014"));
        QCOMPARE(cell(table, 0, Column::voucher, Qt::AccessibleTextRole), text("bookkeeping.booked"));
        QCOMPARE(cell(table, 1, Column::voucher, Qt::AccessibleTextRole), text("bookkeeping.unbooked"));
        // A receipt: the paperclip button; none: a tertiary dash.
        QToolButton* paperclip = view.receiptButton(0);
        // The button belongs to the row, and its accessible name includes the supplier, so that
        // several paperclips can be told apart without seeing the rows.
        QVERIFY(paperclip);
        QCOMPARE(paperclip->toolTip(), text("bookkeeping.receipt.linked"));
        QCOMPARE(paperclip->accessibleName(), text("bookkeeping.receipt") + QStringLiteral(": Acme AB"));
        // A row without a receipt has no button at all, not a disabled one.
        QVERIFY(!view.receiptButton(1));
        QCOMPARE(cell(table, 1, Column::receipt), QStringLiteral("\u2014"));
        QCOMPARE(table->model()->index(1, Column::receipt).data(Qt::ForegroundRole).value<QColor>(),
                 Style::tertiary(QApplication::palette()));
        QCOMPARE(view.footerNote()->text(), text("bookkeeping.note"));
        // The footer counts the rows shown and follows the number in its wording: poster here,
        // post when a search leaves a single row.
        QCOMPARE(view.footerCount()->text(), QStringLiteral("3 poster"));
        saveScreenshot(&view, "BookkeepingView");
    }

    // The Typ column names the event as the catalogue and the server's own kinds do.
    void theTypeReadsInSwedish_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("sale of goods") << "sale_goods" << "Försäljning av vara";
        QTest::newRow("sale of services") << "sale_services" << "Försäljning av tjänst";
        QTest::newRow("own withdrawal") << "own_withdrawal" << "Eget uttag";
        QTest::newRow("invoice payment") << "invoice_payment" << "Fakturabetalning";
        QTest::newRow("booked receipt") << "receipt" << "Kvitto";
        QTest::newRow("without a type") << "manual" << "Manuell";
        // A kind that has no label is shown exactly as stored, so the column never hides an
        // event's type behind a blank or a wrong name.
        QTest::newRow("unknown, as stored") << "imported_2019" << "imported_2019";
    }
    void theTypeReadsInSwedish() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        BookkeepingTransaction row = makeTransaction("t-9", "2026-03-12", "Händelse");
        row.transactionType = stored;
        // Replaces the sample rows before showView(), as the first load reads them there.
        m_ledger->rows = {row};
        BookkeepingView& view = showView();
        QCOMPARE(cell(view.table(), 0, Column::type), shown);
    }

    // Typing filters the rows already loaded. Case and leading spaces do not count when matching,
    // so "  ACME" finds Acme AB, the one hit among three events.
    void searchFiltersLocallyAndTheFooterFollows() {
        BookkeepingView& view = showView();
        QTest::keyClicks(view.searchField(), "  ACME");
        // The model keeps the text as typed, spaces included; they are left out only when rows are
        // matched.
        QCOMPARE(m_vm->searchText(), QStringLiteral("  ACME"));
        QCOMPARE(view.table()->model()->rowCount(), 1);
        QCOMPARE(cell(view.table(), 0, Column::description), QStringLiteral("Konsultuppdrag mars"));
        QCOMPARE(view.footerCount()->text(), QStringLiteral("1 post"));
        // The paperclip is asked for by the row of the filtered table, so it has to be in place
        // after the filter has changed the rows too.
        QVERIFY(view.receiptButton(0));

        // No match: the same empty state as a business without events.
        view.searchField()->setText(QStringLiteral("finns inte"));
        // The list gives way to another content widget when no row is left, and it is fetched
        // through contentWidget() below.
        QCOMPARE(view.content(), BookkeepingView::Content::empty);
        auto* empty = qobject_cast<EmptyState*>(view.contentWidget());
        QVERIFY(empty);
        QCOMPARE(empty->symbol(), QStringLiteral("books.vertical"));
        QCOMPARE(empty->title(), text("bookkeeping.empty"));
        QCOMPARE(empty->message(), std::optional<QString>(text("bookkeeping.note")));
        saveScreenshot(&view, "BookkeepingView-nomatch");

        // Cleared: the table is back, without a fetch.
        view.searchField()->clear();
        QCOMPARE(view.content(), BookkeepingView::Content::list);
        QCOMPARE(view.table()->model()->rowCount(), 3);
        // Still the one fetch from opening the screen: neither filtering nor clearing the field
        // asks the ledger again.
        QCOMPARE(m_ledger->calls.size(), 1);
    }

    void theNotificationReloadsWithForceEvenWhileSearching() {
        BookkeepingView& view = showView();
        view.searchField()->setText(QStringLiteral("hyra"));
        BookkeepingTransaction rent = makeTransaction("t-9", "2026-03-31", "Hyra april", QString("Fastighets AB"));
        // Added in the ledger only; the open screen learns of it through the notification.
        m_ledger->rows.prepend(rent);
        BookkeepingNotifications::shared().postChanged();
        // The reload need not have started when postChanged() returns, so the second call is
        // waited for.
        QTRY_COMPARE(m_ledger->calls.size(), 2);
        // The ledger now holds four events. The search text survives the reload and lets two of
        // them through, Hyra april and Hyra kontor.
        QCOMPARE(view.table()->model()->rowCount(), 2);
        QCOMPARE(cell(view.table(), 0, Column::description), QStringLiteral("Hyra april"));
    }

    void failureShowsTheMessageAndRetries() {
        // Queued before the view is made, because the first load is the one that should fail. Only
        // one failure is queued, so the retry succeeds.
        m_ledger->failures.failNext(TelmoraError::network());
        BookkeepingView& view = showView();
        QCOMPARE(view.content(), BookkeepingView::Content::failure);
        // The cast checks that the content really is the failure view and gives access to its
        // message and its retry button.
        auto* failure = qobject_cast<FailureView*>(view.contentWidget());
        QVERIFY(failure);
        QCOMPARE(failure->message(), TelmoraError::network().userMessage());
        QTest::mouseClick(failure->retryButton(), Qt::LeftButton);
        QCOMPARE(m_ledger->calls.size(), 2);
        QCOMPARE(view.content(), BookkeepingView::Content::list);
    }

    // The same failure for the next business: its retry reloads that business, not the former one.
    void retryAfterABusinessChangeReloadsTheCurrentBusiness() {
        // One failure for each business's first load; the third call, made by the retry, gets an
        // answer.
        m_ledger->failures.failNext(TelmoraError::network());
        m_ledger->failures.failNext(TelmoraError::network());
        BookkeepingView& view = showView(makeBusiness("b-1"));
        QCOMPARE(view.content(), BookkeepingView::Content::failure);
        view.setBusiness(makeBusiness("b-2"));
        // Setting the business loads at once: one call for b-1 and one for b-2.
        QCOMPARE(m_ledger->calls.size(), 2);
        QCOMPARE(view.content(), BookkeepingView::Content::failure);
        // Looked up after the change of business, so the button clicked is the one now on the
        // screen. The content state is the same before and after, and only the business in the
        // recorded call tells whether the retry follows.
        auto* failure = qobject_cast<FailureView*>(view.contentWidget());
        QVERIFY(failure);
        QTest::mouseClick(failure->retryButton(), Qt::LeftButton);
        QCOMPARE(m_ledger->calls.size(), 3);
        QCOMPARE(m_ledger->calls.last().businessID, QStringLiteral("b-2"));
    }

    void anotherBusinessNeverShowsThePreviousList() {
        BookkeepingView& view = showView(makeBusiness("b-1"));
        QCOMPARE(view.table()->model()->rowCount(), 3);
        // Held only after the first list has arrived, so that just the fetch for the next business
        // is left waiting.
        m_ledger->gate.holdCalls = true;
        m_ledger->rows = {makeTransaction("t-7", "2026-03-01", "Annan firmas händelse")};
        view.setBusiness(makeBusiness("b-2"));
        // Cleared at once, while the new list is still on its way.
        QCOMPARE(view.content(), BookkeepingView::Content::progress);
        // The rows are gone from the model itself and not merely covered by the progress state, so
        // nothing of b-1 can be read meanwhile.
        QCOMPARE(view.table()->model()->rowCount(), 0);
        m_ledger->gate.releaseAll();
        // Releasing the gate lets the held call finish, but the view may be updated only later,
        // through the event loop.
        QTRY_COMPARE(view.content(), BookkeepingView::Content::list);
        QCOMPARE(m_ledger->calls.last().businessID, QStringLiteral("b-2"));
        QCOMPARE(cell(view.table(), 0, Column::description), QStringLiteral("Annan firmas händelse"));
    }

    // A click on the paperclip makes the row's receipt the previewed one and shows its badge in a
    // popover; closing the popover ends the preview.
    void thePaperclipOpensTheReceiptPopover() {
        BookkeepingView& view = showView();
        QTest::mouseClick(view.receiptButton(0), Qt::LeftButton);
        QVERIFY(view.previewedReceipt());
        QCOMPARE(view.previewedReceipt()->receiptID, QStringLiteral("r-1"));
        QFrame* popover = view.receiptPopover();
        QVERIFY(popover);
        QVERIFY(popover->isVisible());
        // Qt::Popup lets the user dismiss the popover by clicking outside it, without a button of
        // its own.
        QVERIFY(popover->windowFlags().testFlag(Qt::Popup));
        ReceiptLinkBadge* badge = view.receiptBadge();
        QVERIFY(badge);
        QCOMPARE(badge->nameLabel()->text(), QStringLiteral("Acme AB"));
        // Date and amount are joined by a middle dot. The receipt's 12500 is written as in the
        // amount column.
        QCOMPARE(badge->detailsLabel()->text(), QStringLiteral("12 mars 2026 \u00B7 12\u00A0500,00\u00A0kr"));
        QCOMPARE(popover->layout()->contentsMargins(), QMargins(12, 12, 12, 12));
        saveScreenshot(popover, "BookkeepingView-receipt");
        popover->close();
        // The view has to notice a popover that closes by itself; otherwise the receipt would
        // still count as previewed.
        QVERIFY(!view.previewedReceipt());
    }

    void newEventOpensTheEmptySheet() {
        BookkeepingView& view = showView();
        QCOMPARE(view.newButton()->accessibleName(), text("posting.title"));
        QTest::keyClick(&view, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(m_postingSheets.size(), 1);
        // The blank event is passed as an empty optional, which is how the sheet tells it from a
        // posting that starts from a template.
        QCOMPARE(m_postingSheets.first(), std::optional<RecurringTemplate>());
        QVERIFY(view.activeSheet());
        QCOMPARE(view.activeSheet()->id(), QStringLiteral("posting-new"));
        QVERIFY(view.sheet());
        // Pressing it again while the sheet is up opens no second one.
        QTest::mouseClick(view.newButton(), Qt::LeftButton);
        // The open sheet stops the second press, so the factory is still at one call.
        QCOMPARE(m_postingSheets.size(), 1);

        // Dismissing the sheet clears activeSheet() at once, and only then does the button open
        // another.
        view.sheet()->reject();
        QVERIFY(!view.activeSheet());
        QTest::mouseClick(view.newButton(), Qt::LeftButton);
        QCOMPARE(m_postingSheets.size(), 2);
    }

    // The templates are fetched when their sheet is first opened. They then feed the badge, the
    // sorted rows and the posting started from one of them.
    void templatesSheetLoadsShowsTheBadgeAndPostsATemplate() {
        m_recurring->templates = {makeTemplate("later", "Försäkring", day(10)),
                                  makeTemplate("due", "Hyra", day(0)),
                                  makeTemplate("paused", "Gammal licens", day(-30), false),
                                  makeTemplate("overdue", "Telefon", day(-3))};
        BookkeepingView& view = showView();
        // Nothing loaded until the sheet is opened once: no badge.
        QCOMPARE(view.recurringButton()->badgeCount(), 0);
        QVERIFY(m_recurring->calls.isEmpty());

        QTest::mouseClick(view.recurringButton(), Qt::LeftButton);
        // One fetch, for the business that makeBusiness() gives when no ID is passed.
        QCOMPARE(m_recurring->calls, QStringList{"b-1"});
        QCOMPARE(view.activeSheet()->id(), QStringLiteral("recurring"));
        RecurringTemplatesSheet* sheet = view.templatesSheet();
        QVERIFY(sheet);
        // Counts the active templates whose date has come: due, dated today, and overdue, three
        // days back. The paused one is thirty days back but inactive, and later is ten days ahead.
        QCOMPARE(view.recurringButton()->badgeCount(), 2);
        QCOMPARE(sheet->model()->rowCount(), 4);
        // Sorted, the rows are overdue, due, paused, later: the due ones first, and by date within
        // each group. Row 1 is therefore the template posted below.
        QCOMPARE(sheet->model()->templates().first().id, QStringLiteral("overdue"));
        saveScreenshot(&view, "BookkeepingView-badge");

        // Posting the due one replaces the templates sheet by the new-transaction sheet.
        QPointer<RecurringTemplatesSheet> templates(sheet);
        QTest::mouseClick(sheet->postButton(1), Qt::LeftButton);
        QCOMPARE(m_postingSheets.size(), 1);
        QCOMPARE(m_postingSheets.first()->id, QStringLiteral("due"));
        QCOMPARE(view.activeSheet()->id(), QStringLiteral("posting-due"));
        // The view lets go of the templates sheet at once, while the widget itself is deleted a
        // little later. The QPointer turns null at that moment, which is what the next line waits
        // for.
        QVERIFY(!view.templatesSheet());
        QTRY_VERIFY(!templates);
        QCOMPARE(view.sheet()->objectName(), QStringLiteral("posting"));
    }

    // The sheet opens before its data has arrived, shows the progress and is filled in when the
    // load ends. The second half opens it again with a load that fails.
    void templatesSheetFollowsALoadInProgress() {
        m_recurring->gate.holdCalls = true;
        m_recurring->templates = {makeTemplate("due", "Hyra", day(-1))};
        BookkeepingView& view = showView();
        QTest::mouseClick(view.recurringButton(), Qt::LeftButton);
        RecurringTemplatesSheet* sheet = view.templatesSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->progressIndicator()->isVisible());
        QCOMPARE(sheet->model()->rowCount(), 0);
        m_recurring->gate.releaseAll();
        // The sheet that is already open gets the row; it does not have to be closed and reopened.
        QTRY_COMPARE(sheet->model()->rowCount(), 1);
        QVERIFY(!sheet->progressIndicator()->isVisible());

        // A failed reload shows its message in the sheet and keeps the list.
        sheet->reject();
        QVERIFY(!view.activeSheet());
        // Without this the next fetch would wait at the gate, and the queued failure would not
        // have shown by the time the label is checked.
        m_recurring->gate.holdCalls = false;
        m_recurring->failures.failNext(TelmoraError::network());
        QTest::mouseClick(view.recurringButton(), Qt::LeftButton);
        // Opening again makes a new sheet, so the pointer is fetched anew; the rejected one must
        // not be used any more.
        sheet = view.templatesSheet();
        QVERIFY(sheet);
        // isVisibleTo() asks whether the label would show whenever the sheet does, so the check
        // does not depend on the sheet's own window being up.
        QVERIFY(sheet->errorLabel()->isVisibleTo(sheet));
        QCOMPARE(sheet->errorLabel()->text(), m_vm->recurringError().value());
        // The row from the earlier load is kept by the view model, so a failed reload takes
        // nothing away from the user.
        QCOMPARE(sheet->model()->rowCount(), 1);
    }
};

QTEST_MAIN(BookkeepingViewTest)
#include "tst_BookkeepingView.moc"
