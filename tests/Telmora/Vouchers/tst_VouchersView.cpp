/*
 * Runs the vouchers screen against a fake environment and a scripted repository, and checks its
 * list, search, sorting, detail, reversal sheet and reloads. Before each test a signed-in
 * environment and five vouchers for business "b1" are set up. A test usually adjusts the data or
 * queues a failure, shows the view, acts through clicks and keys, and lets pending events run
 * before it checks the result. The test keeps its own hold on the repository, so it can change the
 * answers while the view is open and count the calls the screen makes.
 */
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Vouchers/VoucherDetailPane.h"
#include "Telmora/Vouchers/VouchersView.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include "support/AwaitTask.h"
#include "support/FakeVoucherRepository.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"
#include "support/WidgetDriving.h"

#include <QHeaderView>
#include <QSplitter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

using VM = VouchersViewModel;
using List = VouchersContent::ListContent;
using Detail = VouchersContent::DetailContent;

QString text(const char* key) { return L10n::string(QString::fromLatin1(key), QStringLiteral("Vouchers")); }

// Reads through the model the table currently shows, so the result follows the present sort order
// and search filter. Only display text is returned; the kind behind a status badge sits in a
// separate role.
QStringList column(const QTableView* table, int column) {
    QStringList cells;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        cells << table->model()->index(row, column).data().toString();
    return cells;
}

// Handling one event may queue another, as when a finished load updates the widgets, so a single
// pass can stop halfway. Three passes cover the chains in these tests without waiting for real
// time.
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// The vouchers screen over a scripted repository, driven as a user would.
class VouchersViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEnvironment> m_fake;
    // Shared with the view, so a test can still script answers and read recorded calls after the
    // view has been made.
    std::shared_ptr<FakeVoucherRepository> m_repository;
    std::unique_ptr<VouchersView> m_view;

    // The view does not exist until show() has run, so these accessors may only be used after it.
    VouchersContent* content() const { return m_view->content(); }
    QTableView* table() const { return content()->table(); }

    // The first showing triggers the list load, so data and failures meant for that load must be
    // in the repository before this is called.
    void show() {
        m_view = std::make_unique<VouchersView>(*m_fake->environment, m_repository);
        m_view->resize(1100, 620);
        m_view->show();
        settle();
    }
    // The row counts in the order on screen, after sorting and filtering, not in the order the
    // vouchers were added.
    void clickRow(int row) {
        const QRect cell = table()->visualRect(table()->model()->index(row, VoucherTableModel::description));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        settle();
    }
    VoucherDetailPane* pane() const { return content()->detailPane(); }
    // Stores the list row and its detail together, so that clicking the row finds something to
    // open. Details are keyed by id alone, across businesses: adding a voucher with an id already
    // in use replaces the earlier detail.
    void addVoucher(const VoucherListItem& item, const QString& business = QStringLiteral("b1")) {
        m_repository->vouchers[business].append(item);
        m_repository->details.insert(item.id, makeVoucherDetail(item));
    }

private slots:
    void init() {
        m_fake = std::make_unique<FakeEnvironment>();
        m_fake->startSignedIn();
        m_repository = std::make_shared<FakeVoucherRepository>();
        // The seed runs newest first, by date and then by number. A4 and A2 form a pair, the
        // reversal and the voucher it reversed. A4, A3 and A2 share the amount 249.5 and A4 and A3
        // share a date, which gives the sort test its ties.
        addVoucher(makeVoucherItem(5, "2026-03-12", "Konsultuppdrag mars", 12500));
        addVoucher(makeVoucherItem(4, "2026-03-05", "Rättelse av A2", 249.5, "reversal"));
        addVoucher(makeVoucherItem(3, "2026-03-05", "Kontorspapper", 249.5));
        addVoucher(makeVoucherItem(2, "2026-03-01", "Kontorspapper", 249.5, "bookkeeping_transaction", "v-4"));
        addVoucher(makeVoucherItem(1, "2026-02-28", "Hyra kontor", 4500, "manual"));
    }
    void cleanup() {
        // The view goes first because it was built on the environment that the fake owns.
        m_view.reset();
        m_fake.reset();
    }

    void theViewModelIsMadeWhenFirstShown() {
        VouchersView view(*m_fake->environment, m_repository);
        QVERIFY(!view.viewModel());
        // Constructing the view fetches nothing; the first list call comes with the first showing.
        QVERIFY(m_repository->listCalls.isEmpty());
        view.show();
        settle();
        QVERIFY(view.viewModel());
        // One call, for the current business, with a limit of 200 vouchers.
        QCOMPARE(m_repository->listCalls, (QList<FakeVoucherRepository::ListCall>{{"b1", 200}}));
        view.hide();
        view.show();
        // Hiding and showing the view again starts no second load.
        QCOMPARE(m_repository->listCalls.size(), 1);
        // Without a repository handed in, it builds its own over the shared client.
        VouchersView live(*m_fake->environment);
        // Events are not run here, since only the existence of the view model is checked and no
        // answer is awaited.
        live.show();
        QVERIFY(live.viewModel());
    }

    void listShowsNewestFirstWithCountAndStatus() {
        show();
        QCOMPARE(content()->listContent(), List::list);
        QCOMPARE(column(table(), VoucherTableModel::number), (QStringList{"A5", "A4", "A3", "A2", "A1"}));
        QCOMPARE(column(table(), VoucherTableModel::date).first(),
                 TelmoraDate::displayString(QStringLiteral("2026-03-12")));
        QCOMPARE(column(table(), VoucherTableModel::amount).first(), Money::formatCurrency(12500, "SEK"));
        // The role may combine several alignment flags, so the horizontal one is masked out before
        // comparing.
        QCOMPARE(table()->model()->index(0, VoucherTableModel::amount).data(Qt::TextAlignmentRole).toInt() &
                     Qt::AlignRight,
                 int(Qt::AlignRight));
        // Status: only reversals and reversed vouchers show a badge.
        QCOMPARE(table()->model()->index(1, VoucherTableModel::status).data(VoucherTableModel::kindRole).toInt(),
                 int(VoucherKind::reversal));
        QCOMPARE(table()->model()->index(3, VoucherTableModel::status).data(VoucherTableModel::kindRole).toInt(),
                 int(VoucherKind::reversed));
        QCOMPARE(table()->model()->index(0, VoucherTableModel::status).data().toString(), QString());
        QCOMPARE(content()->countLabel()->text(), L10n::fill(text("vouchers.count.many"), {"5"}));
        // Five vouchers are fewer than the 200 asked for, so there is nothing more to load.
        QVERIFY(!content()->loadMoreButton()->isVisible());
        QCOMPARE(content()->detailContent(), Detail::none);
        // The cast holds only in this state, where the detail side shows a placeholder; the line
        // above ends the test if the state is another.
        QCOMPARE(static_cast<EmptyState*>(content()->detailWidget())->title(), text("vouchers.select"));
        QCOMPARE(content()->searchField()->placeholderText(), text("vouchers.search"));
        QVERIFY(content()->splitter()->widget(0)->minimumWidth() >= 420);
        QVERIFY(content()->splitter()->widget(1)->minimumWidth() >= 380);
        clickRow(0);
        QCOMPARE(content()->detailContent(), Detail::detail);
        saveScreenshot(m_view.get(), "VouchersView");
    }

    void aBusinessWithoutVouchersShowsTheEmptyState() {
        // Clears the list rows before the first load; the stored details stay, but no row leads to
        // them.
        m_repository->vouchers.clear();
        show();
        QCOMPARE(content()->listContent(), List::empty);
        auto* empty = static_cast<EmptyState*>(content()->listWidget());
        QCOMPARE(empty->symbol(), QStringLiteral("list.number"));
        QCOMPARE(empty->title(), text("vouchers.empty.title"));
        QVERIFY(!table()->isVisible());
        QVERIFY(!content()->countLabel()->isVisible());
        QVERIFY(!content()->loadMoreButton()->isVisible());
        saveScreenshot(m_view.get(), "VouchersView-empty");
    }

    void searchFiltersLocally() {
        show();
        typeInto(content()->searchField(), "zzz");
        QCOMPARE(table()->model()->rowCount(), 0);
        // A search without matches keeps the table and adds a label, unlike a business without
        // vouchers, where the empty state takes the table's place.
        QVERIFY(table()->isVisible());
        QVERIFY(content()->noMatchLabel()->isVisible());
        QCOMPARE(content()->noMatchLabel()->text(), text("vouchers.noMatch"));
        // Zero uses the plural text, while a single match further down has a string of its own.
        QCOMPARE(content()->countLabel()->text(), L10n::fill(text("vouchers.count.many"), {"0"}));
        saveScreenshot(m_view.get(), "VouchersView-nomatch");

        // Lower case and without the dots, yet it finds "Rättelse av A2": the search ignores case
        // and diacritics.
        typeInto(content()->searchField(), "rattelse");
        QCOMPARE(column(table(), VoucherTableModel::number), QStringList{"A4"});
        QCOMPARE(content()->countLabel()->text(), text("vouchers.count.one"));
        QVERIFY(!content()->noMatchLabel()->isVisible());

        content()->searchField()->clear();
        QCOMPARE(table()->model()->rowCount(), 5);
        // Still only the first fetch, so the searches worked on rows already loaded.
        QCOMPARE(m_repository->listCalls.size(), 1);
    }

    void headersSortStablyAndStatusDoesNot() {
        show();
        // The first click on a column sorts ascending: three vouchers at 249.5, then A1 at 4500
        // and A5 at 12500.
        content()->headerClicked(VoucherTableModel::amount);
        // Equal amounts keep the fetched order (date, then number, descending).
        QCOMPARE(column(table(), VoucherTableModel::number), (QStringList{"A4", "A3", "A2", "A1", "A5"}));
        QCOMPARE(table()->horizontalHeader()->sortIndicatorSection(), int(VoucherTableModel::amount));
        // A second click on the same header turns only the amount key around. Turning the whole
        // list around would give A5, A1, A2, A3, A4, with the ties oldest first.
        content()->headerClicked(VoucherTableModel::amount);
        // Reversed; the date key below still breaks the ties, newest first.
        QCOMPARE(column(table(), VoucherTableModel::number), (QStringList{"A5", "A1", "A4", "A3", "A2"}));
        const QList<VoucherTableModel::SortKey> before = content()->sortOrder();
        // Sent through the header's own signal, so this also covers the path from the header to
        // the sort handling. A click on status must leave both the order and the indicator alone.
        emit table()->horizontalHeader()->sectionClicked(VoucherTableModel::status);
        QCOMPARE(content()->sortOrder(), before);
        QCOMPARE(table()->horizontalHeader()->sortIndicatorSection(), int(VoucherTableModel::amount));
        // A newly chosen column starts ascending, even though the amount was last sorted
        // descending.
        content()->headerClicked(VoucherTableModel::description);
        QCOMPARE(column(table(), VoucherTableModel::description).first(), QStringLiteral("Hyra kontor"));
        content()->headerClicked(VoucherTableModel::number);
        QCOMPARE(column(table(), VoucherTableModel::number), (QStringList{"A1", "A2", "A3", "A4", "A5"}));
    }

    void loadMoreFetchesALargerPage() {
        // Adds 195 vouchers to the five from the setup, 200 in all. That exactly fills the first
        // page, and a full page is what makes the button appear, since more may follow.
        for (int i = 6; i <= 200; ++i)
            addVoucher(makeVoucherItem(i, "2026-01-01"));
        show();
        QVERIFY(content()->loadMoreButton()->isVisible());
        QCOMPARE(content()->loadMoreButton()->text(), text("vouchers.loadMore"));
        click(content()->loadMoreButton());
        settle();
        // The next call asks for 400 from the start instead of a second page of 200. Only 200 come
        // back, fewer than the limit, so the button goes away.
        QCOMPARE(m_repository->listCalls.last(), (FakeVoucherRepository::ListCall{"b1", 400}));
        QVERIFY(!content()->loadMoreButton()->isVisible());
    }

    void selectionAndLinksLoadTheDetail() {
        // The copy is changed and stored back, and it also serves as the expected value further
        // down. The link in the pane needs the reference with its series and number.
        VoucherDetail reversed = m_repository->details["v-2"];
        reversed.reversedBy = VoucherRef{"v-4", "A", 4};
        m_repository->details["v-2"] = reversed;
        VoucherDetail old = makeVoucherDetail(makeVoucherItem(99, "2020-01-01", "Gammal"));
        // Only a detail is stored, with no list row, so this voucher can be reached through a link
        // but not by a click in the table.
        m_repository->details.insert("v-99", old);
        VoucherDetail reversal = m_repository->details["v-4"];
        reversal.reverses = VoucherRef{"v-99", "A", 99};
        m_repository->details["v-4"] = reversal;
        show();

        // Row 3 is A2, the reversed voucher.
        clickRow(3);
        QCOMPARE(m_view->viewModel()->selection(), std::optional<QString>("v-2"));
        QCOMPARE(pane()->detail(), reversed);
        QVERIFY(!pane()->reverseButton());
        click(pane()->reversedByLink());
        settle();
        QCOMPARE(m_view->viewModel()->selection(), std::optional<QString>("v-4"));
        // The table selection follows the link to A4 in row 1. With nothing selected, value(0)
        // gives an invalid index with row -1, so the comparison fails instead of reading past the
        // end.
        QCOMPARE(table()->selectionModel()->selectedRows().value(0).row(), 1);
        // A voucher outside the loaded rows still opens; the table then selects nothing.
        click(pane()->reversesLink());
        settle();
        QCOMPARE(pane()->detail(), old);
        QVERIFY(table()->selectionModel()->selectedRows().isEmpty());
    }

    void reversalSheetFlow() {
        show();
        clickRow(2); // A3
        QVERIFY(pane()->reverseButton());
        click(pane()->reverseButton());
        VoucherReversalSheet* sheet = content()->reversalSheet();
        QVERIFY(sheet);
        QVERIFY(content()->isConfirmingReverse());
        QCOMPARE(sheet->titleLabel()->text(), L10n::fill(text("vouchers.reverse.title"), {"A3"}));
        QCOMPARE(sheet->reasonField()->text(), QString());
        QVERIFY(!sheet->errorLabel()->isVisible());
        QCOMPARE(sheet->cancelButton()->text(), L10n::string("common.cancel"));

        // Escape cancels without clearing the reason; opening again starts empty.
        typeInto(sheet->reasonField(), "Fel konto");
        QTest::keyClick(sheet, Qt::Key_Escape);
        settle();
        QVERIFY(!content()->isConfirmingReverse());
        QVERIFY(!content()->reversalSheet());
        // The content keeps the old reason after a cancel; it is the next opening that empties it.
        QCOMPARE(content()->reason(), QStringLiteral("Fel konto"));
        click(pane()->reverseButton());
        // Fetched again because the earlier sheet is gone after Escape and its pointer must not be
        // used.
        sheet = content()->reversalSheet();
        QCOMPARE(sheet->reasonField()->text(), QString());

        // A refusal keeps the sheet open with the message and the typed reason.
        typeInto(sheet->reasonField(), "  Fel belopp ");
        // Fails just the next reverse call. The server's English text is turned into the Swedish
        // message checked below.
        m_repository->reverseFailures.failNext(TelmoraError::server(400, "voucher A3 has already been reversed"));
        click(sheet->confirmButton());
        settle();
        // The same sheet is still open, not a new one with the old values filled in.
        QCOMPARE(content()->reversalSheet(), sheet);
        QVERIFY(sheet->errorLabel()->isVisible());
        QCOMPARE(sheet->errorLabel()->text(), QStringLiteral("Verifikationen är redan rättad."));
        QCOMPARE(sheet->reasonField()->text(), QStringLiteral("  Fel belopp "));
        QVERIFY(sheet->confirmButton()->isEnabled());
        saveScreenshot(sheet, "VoucherReversalSheet-error");
        // The repository receives the trimmed reason and today's local date, while the field keeps
        // the spaces as typed.
        QCOMPARE(m_repository->reverseCalls.last(),
                 (FakeVoucherRepository::ReverseCall{"v-3", TelmoraDate::string(QDateTime::currentDateTime()),
                                                     QStringLiteral("Fel belopp")}));

        // Reopening clears the error; Return confirms; success closes the sheet and shows the reversal.
        QTest::keyClick(sheet, Qt::Key_Escape);
        settle();
        click(pane()->reverseButton());
        sheet = content()->reversalSheet();
        QVERIFY(!sheet->errorLabel()->isVisible());
        // The fake's outcome is scripted ahead: the reversal's list row, its detail and the id to
        // be returned must all be in place before confirming, or the reload and the new selection
        // would find nothing.
        const VoucherListItem reversal = makeVoucherItem(6, "2026-03-20", "Rättelse av A3", 249.5, "reversal");
        m_repository->vouchers["b1"].prepend(reversal);
        m_repository->details.insert(reversal.id, makeVoucherDetail(reversal));
        m_repository->nextReversalID = reversal.id;
        // Holds the call open so the busy state can be seen; otherwise the reversal would finish
        // while events are run and the sheet would be gone before the check.
        m_repository->reverseGate.holdCalls = true;
        QTest::keyClick(sheet->reasonField(), Qt::Key_Return);
        settle();
        QVERIFY(!sheet->confirmButton()->isEnabled()); // while the reversal runs
        saveScreenshot(sheet, "VoucherReversalSheet");
        m_repository->reverseGate.releaseAll();
        settle();
        QVERIFY(!content()->reversalSheet());
        QVERIFY(!content()->isConfirmingReverse());
        // The refused attempt and this one; opening the sheet and pressing Escape sent nothing.
        QCOMPARE(m_repository->reverseCalls.size(), 2);
        // An empty field is sent as no reason at all, not as an empty string.
        QCOMPARE(m_repository->reverseCalls.last().reason, std::nullopt);
        QCOMPARE(m_view->viewModel()->selection(), std::optional<QString>(reversal.id));
        QCOMPARE(content()->detailContent(), Detail::detail);
        QCOMPARE(pane()->detail().voucher.id, reversal.id);
        // The list was loaded again and the selection moved to the new voucher, now in the top
        // row.
        QCOMPARE(table()->selectionModel()->selectedRows().value(0).row(), 0);
        QCOMPARE(column(table(), VoucherTableModel::number).first(), QStringLiteral("A6"));
    }

    void failuresShowRetries() {
        // Queued before the view is shown, because the first load is the one that should fail.
        // Only one call fails, so the retry succeeds.
        m_repository->listFailures.failNext(TelmoraError::network());
        show();
        QCOMPARE(content()->listContent(), List::failure);
        auto* failure = static_cast<FailureView*>(content()->listWidget());
        QCOMPARE(failure->message(), TelmoraError::network().userMessage());
        saveScreenshot(m_view.get(), "VouchersView-failure");
        click(failure->retryButton());
        settle();
        QCOMPARE(content()->listContent(), List::list);
        // The failed load and the retry.
        QCOMPARE(m_repository->listCalls.size(), 2);

        m_repository->detailFailures.failNext(TelmoraError::server(503));
        clickRow(0);
        QCOMPARE(content()->detailContent(), Detail::failure);
        // Taken after the failure, so the comparison below counts only what the retry does.
        const int listCalls = m_repository->listCalls.size();
        click(static_cast<FailureView*>(content()->detailWidget())->retryButton());
        settle();
        QCOMPARE(content()->detailContent(), Detail::detail);
        QCOMPARE(m_repository->listCalls.size(), listCalls); // the detail retry reloads only the detail
    }

    void anotherBusinessReloadsAndDropsTheSelection() {
        show();
        clickRow(0);
        QCOMPARE(content()->detailContent(), Detail::detail);
        // Has to be in place before the switch, since the reload that follows fetches the rows of
        // "b2".
        addVoucher(makeVoucherItem(1, "2026-01-10", "Annan firma"), "b2");
        m_fake->businesses->answers = {testBusiness("b2", "Annan firma AB")};
        // Waits for the model to take on the new business; the events run afterwards let the view
        // react and load its list.
        awaitTask(m_fake->model().loadBusiness());
        settle();
        QCOMPARE(m_repository->listCalls.last(), (FakeVoucherRepository::ListCall{"b2", 200}));
        QCOMPARE(column(table(), VoucherTableModel::description), QStringList{"Annan firma"});
        // The selected voucher belonged to the first business, so it must not stay open beside the
        // new list.
        QCOMPARE(m_view->viewModel()->selection(), std::nullopt);
        QCOMPARE(content()->detailContent(), Detail::none);
    }

    void theChangeNotificationReloadsListAndDetail() {
        show();
        clickRow(0);
        // The click has already fetched the detail once, so the count is taken after it and the
        // reload must add exactly one.
        const int detailCalls = m_repository->detailCalls.size();
        BookkeepingNotifications::shared().postChanged();
        settle();
        // The first load and the one caused by the notification.
        QCOMPARE(m_repository->listCalls.size(), 2);
        QCOMPARE(m_repository->detailCalls.size(), detailCalls + 1);
    }

    // The owner is asked to sign in again, over the screens as they are.
    void anExpiredSessionAsksForASignIn() {
        show();
        QCOMPARE(m_fake->model().phase(), AppModel::Phase::signedIn);
        // The list has loaded by now, so the expired session is first met by the detail call.
        m_repository->detailFailures.failNext(TelmoraError::sessionExpired());
        clickRow(0);
        settle();
        QVERIFY(m_fake->model().isAwaitingSignIn());
        // The phase stays signed in while the sign-in request is pending, which keeps the screens
        // in place.
        QCOMPARE(m_fake->model().phase(), AppModel::Phase::signedIn);
        // The session is still signed out underneath, and exactly once.
        QCOMPARE(m_fake->sessions->signOutCalls, 1);
    }
};

// Supplies a main() with a QApplication, which these widget tests need.
QTEST_MAIN(VouchersViewTest)
#include "tst_VouchersView.moc"
