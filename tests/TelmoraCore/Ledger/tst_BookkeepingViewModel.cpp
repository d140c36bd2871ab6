/*
 * Drives BookkeepingViewModel against fake repositories and checks what a list screen would see:
 * its state, rows, receipt links and recurring templates. Before a test runs, init builds new
 * fakes and a model around them; the test then changes rows, queues a failure or holds a gate on a
 * fake, calls the model and compares. The fakes record their calls, so a test can tell a new read
 * from a kept list. A held gate keeps a load suspended, which makes the states in between visible
 * and lets a test choose which answer arrives last.
 */
#include "TelmoraCore/Ledger/BookkeepingViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/FakeLedgerRepositories.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The owner id stays u-1 whatever id is passed, so where a test moves to b-2, the business id
// alone marks the switch.
Business business(const QString& id = QStringLiteral("b-1")) {
    Business b;
    b.id = id;
    b.ownerID = QStringLiteral("u-1");
    b.companyName = QStringLiteral("Firma");
    return b;
}

// Keeps the order of the rows, so a comparison with the result checks order as well as content.
QStringList ids(const QList<BookkeepingTransaction>& rows) {
    QStringList list;
    for (const BookkeepingTransaction& row : rows)
        list.append(row.id);
    return list;
}

QStringList templateIDs(const QList<RecurringTemplate>& templates) {
    QStringList list;
    for (const RecurringTemplate& t : templates)
        list.append(t.id);
    return list;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The members above them are helpers and are not run.
class BookkeepingViewModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeLedger> m_ledger;
    // Shared with the model, so replies, failures and gates that a test sets after construction
    // still reach the model's later calls.
    std::shared_ptr<FakeReceiptListing> m_receipts;
    std::shared_ptr<FakeRecurringRepository> m_recurring;
    // The model's date callback reads this member at the time of the call, so a test can move the
    // day forward without building a new model.
    QString m_today = QStringLiteral("2026-03-15");
    // Declared last and therefore destroyed first, while m_today and the fakes that the model
    // refers to still exist.
    std::unique_ptr<BookkeepingViewModel> m_model;

    // Builds a model around the current fakes and replaces the one before. A false argument hands
    // over a null pointer, which is how a model without that repository is made.
    void make(bool withReceipts = true, bool withRecurring = true) {
        m_model = std::make_unique<BookkeepingViewModel>(
            m_ledger, withReceipts ? m_receipts : nullptr, withRecurring ? m_recurring : nullptr,
            [this] { return m_today; });
    }

    // Waits for the load to end. A failed ledger read also ends ok here, because the model turns
    // the failure into its state; tests that queue a failure look at state() afterwards.
    void load(bool force, const QString& businessID = QStringLiteral("b-1")) {
        QVERIFY(awaitTask(m_model->load(business(businessID), force)).ok());
    }

private slots:
    // Runs before each test function and again before each data row, so no calls, links or queued
    // failures carry over from one row to the next.
    void init() {
        m_ledger = std::make_shared<FakeLedger>();
        m_receipts = std::make_shared<FakeReceiptListing>();
        m_recurring = std::make_shared<FakeRecurringRepository>();
        m_today = QStringLiteral("2026-03-15");
        // Two rows that differ in what the search looks at: t-2 has a counterparty and t-1 has
        // none, and their dates lie in different years.
        m_ledger->rows = {makeTransaction("t-2", "2026-03-06", "Konsultuppdrag", QString("Acme AB")),
                          makeTransaction("t-1", "2024-03-05", "Papper")};
        // Comes after the fakes are in place, since make hands over whatever the members hold at
        // that moment.
        make();
    }

    void loadGoesThroughLoadingToLoaded() {
        QCOMPARE(m_model->state(), BookkeepingViewModel::State(BookkeepingViewModel::Idle{}));
        // Held before the load starts, so the load stops inside the ledger read and Loading can be
        // observed.
        m_ledger->gate.holdCalls = true;
        QSignalSpy changes(m_model.get(), &BookkeepingViewModel::stateChanged);
        // The task runs up to the held read as soon as load is called, so the state has changed
        // before anything is awaited.
        auto task = m_model->load(business(), false);
        QCOMPARE(m_model->state(), BookkeepingViewModel::State(BookkeepingViewModel::Loading{}));
        QVERIFY(m_model->transactions().isEmpty());
        m_ledger->gate.releaseAll();
        QVERIFY(awaitTask(std::move(task)).ok());
        QCOMPARE(m_model->state(), BookkeepingViewModel::State(BookkeepingViewModel::Loaded{m_ledger->rows}));
        // One signal for Idle to Loading and one for Loading to Loaded.
        QCOMPARE(changes.count(), 2);
        // A load is a single read of at most 300 rows with no offset.
        QCOMPARE(m_ledger->calls, (QList<FakeLedger::TransactionsCall>{{"b-1", 300, std::nullopt}}));
    }

    // One row uses the typed session error and the other a plain std::runtime_error, so an
    // exception of a foreign type must also end in a readable message.
    void failedLoadShowsTheUserMessage_data() {
        QTest::addColumn<bool>("telmora");
        QTest::addColumn<QString>("message");
        QTest::newRow("expired") << true << L10n::string("error.sessionExpired");
        QTest::newRow("other error") << false << L10n::string("error.network");
    }
    void failedLoadShowsTheUserMessage() {
        QFETCH(bool, telmora);
        QFETCH(QString, message);
        // A good load comes first, so that there are rows which the failure has to clear.
        load(false);
        if (telmora)
            m_ledger->failures.failNext(TelmoraError::sessionExpired());
        else
            m_ledger->failures.failNext(std::make_exception_ptr(std::runtime_error("boom")));
        // Forced, because an unforced load would keep the loaded list and leave the queued failure
        // unused.
        load(true);
        QCOMPARE(m_model->state(), BookkeepingViewModel::State(BookkeepingViewModel::Failed{message}));
        QVERIFY(m_model->transactions().isEmpty());
        QVERIFY(m_model->filteredTransactions().isEmpty());
    }

    // The reads column counts both loads of the test: 1 means the second load kept the list, 2
    // means it read again.
    void unforcedLoadKeepsALoadedList_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("reads");
        QTest::newRow("loaded, no search") << "" << false << 1;
        // The filter trims its text, but the decision to keep the list does not: a single space
        // already counts as a search and causes a new read.
        QTest::newRow("a search of one space reloads") << " " << false << 2;
        QTest::newRow("forced") << "" << true << 2;
    }
    void unforcedLoadKeepsALoadedList() {
        QFETCH(QString, search);
        QFETCH(bool, force);
        QFETCH(int, reads);
        load(false);
        m_model->setSearchText(search);
        load(force);
        QCOMPARE(m_ledger->calls.size(), reads);
        // The receipt listing is read along with the ledger, so it is skipped and repeated in step
        // with it.
        QCOMPARE(m_receipts->calls.size(), reads);
    }

    void overlappingLoadsBothRunAndTheLastToEndWins() {
        m_ledger->gate.holdCalls = true;
        auto first = m_model->load(business(), false);
        // The fake answers with the rows it held when the call came in, so the first load still
        // brings t-2 and t-1 while the second brings t-3.
        m_ledger->rows = {makeTransaction("t-3", "2026-03-07", "Nyare")};
        auto second = m_model->load(business(), false);
        // The second load is not forced, yet it reads, because a list that is still loading does
        // not count as loaded.
        QCOMPARE(m_ledger->calls.size(), 2);
        m_ledger->gate.release(1); // the second ends first
        m_ledger->gate.releaseAll();
        QVERIFY(awaitTask(std::move(first)).ok());
        QVERIFY(awaitTask(std::move(second)).ok());
        // Both loads belong to the same business, so neither answer is dropped. The first load
        // ends last, and its older rows replace t-3.
        QCOMPARE(ids(m_model->transactions()), (QStringList{"t-2", "t-1"}));
    }

    // A change announced while no list screen listened: the next unforced load reads again.
    void announcedChangeMakesTheNextUnforcedLoadRead() {
        load(false);
        load(false);
        QCOMPARE(m_ledger->calls.size(), 1);
        // Posted on the process-wide notification object. The model has to remember it by itself,
        // as the test connects nothing else to it.
        BookkeepingNotifications::shared().postChanged();
        load(false);
        QCOMPARE(m_ledger->calls.size(), 2);
        // The read above used up the announcement, so this load keeps the list again and the count
        // stays at 2.
        load(false);
        QCOMPARE(m_ledger->calls.size(), 2);
    }

    void notificationReloadsWithForce() {
        // The screen's reaction to the change notification is a forced load.
        load(false);
        // The search is set before the reload and must survive it: t-9 and t-2 match through their
        // counterparty Acme AB, while t-1 is filtered out.
        m_model->setSearchText("acme");
        m_ledger->rows.prepend(makeTransaction("t-9", "2026-03-20", "Ny händelse", QString("Acme AB")));
        load(true);
        QCOMPARE(ids(m_model->filteredTransactions()), (QStringList{"t-9", "t-2"}));
    }

    void receiptLinksLastWins() {
        // Two receipts point to t-2, one has no transaction and one has an empty transaction id.
        // The last two must give no link, which leaves one link out of four receipts.
        m_receipts->receipts = {makeReceipt("r-new", QString("t-2"), QString("Nyast AB")),
                                makeReceipt("r-none", std::nullopt, QString("Ingen")),
                                makeReceipt("r-empty", QString(""), QString("Tom")),
                                makeReceipt("r-old", QString("t-2"), QString("Äldst AB"))};
        load(false);
        QCOMPARE(m_model->receiptLinks().size(), 1);
        const auto link = m_model->receiptLink(m_ledger->rows.at(0));
        QVERIFY(link.has_value());
        // Links are keyed by transaction id and filled in list order, so r-old, the later of the
        // two, overwrites r-new.
        QCOMPARE(link->receiptID, QStringLiteral("r-old"));
        QCOMPARE(link->supplierName, std::optional<QString>("Äldst AB"));
        QCOMPARE(m_model->receiptLink(m_ledger->rows.at(1)), std::optional<ReceiptLink>());
    }

    void receiptLinksAfterFailures() {
        m_receipts->receipts = {makeReceipt("r-1", QString("t-1"), std::nullopt)};
        load(false);
        QCOMPARE(m_model->receiptLinks().size(), 1);

        // A failed event load still refreshes the links.
        m_receipts->receipts = {makeReceipt("r-2", QString("t-2"), std::nullopt)};
        m_ledger->failures.failNext(TelmoraError::network());
        load(true);
        QVERIFY(std::holds_alternative<BookkeepingViewModel::Failed>(m_model->state()));
        // The links are replaced and not merged: t-1 from the first load is gone.
        QCOMPARE(m_model->receiptLinks().keys(), (QStringList{"t-2"}));

        // A failed listing keeps the previous links and leaves the state alone.
        m_receipts->failures.failNext(TelmoraError::server(500));
        load(true);
        QVERIFY(std::holds_alternative<BookkeepingViewModel::Loaded>(m_model->state()));
        QCOMPARE(m_model->receiptLinks().keys(), (QStringList{"t-2"}));
    }

    void withoutOptionalRepositories() {
        // Replaces the model from init. The fakes still exist but are not handed over, so their
        // empty call lists show that the model went without them.
        make(false, false);
        load(false);
        QVERIFY(m_model->receiptLinks().isEmpty());
        QVERIFY(m_receipts->calls.isEmpty());
        QSignalSpy loading(m_model.get(), &BookkeepingViewModel::isLoadingRecurringChanged);
        QVERIFY(awaitTask(m_model->loadRecurring(business())).ok());
        // With no repository the loading flag is not even switched on and off again, so a screen
        // sees no flicker.
        QCOMPARE(loading.count(), 0);
        QVERIFY(!m_model->isLoadingRecurring());
        QCOMPARE(m_model->recurringError(), std::optional<QString>());
        QVERIFY(m_recurring->calls.isEmpty());
    }

    void dueTemplatesAgainstToday() {
        // One template for each side of the rule: a day after today, today itself, long past but
        // inactive, and past.
        m_recurring->templates = {makeTemplate("tomorrow", "Hyra", "2026-03-16"),
                                  makeTemplate("today", "Licens", "2026-03-15"),
                                  makeTemplate("paused", "Gammal", "2026-01-01", false),
                                  makeTemplate("past", "Försäkring", "2026-02-01")};
        QCOMPARE(m_model->dueRecurringCount(), 0);
        m_recurring->gate.holdCalls = true;
        auto task = m_model->loadRecurring(business());
        QVERIFY(m_model->isLoadingRecurring());
        m_recurring->gate.releaseAll();
        QVERIFY(awaitTask(std::move(task)).ok());
        QVERIFY(!m_model->isLoadingRecurring());
        // The full list keeps the repository's order and includes the inactive template.
        QCOMPARE(templateIDs(m_model->recurringTemplates()), (QStringList{"tomorrow", "today", "paused", "past"}));
        // Due means active and dated today or earlier. The order is that of the list and not of
        // the dates, so "today" stands before the older "past".
        QCOMPARE(templateIDs(m_model->dueRecurringTemplates()), (QStringList{"today", "past"}));
        QCOMPARE(m_model->dueRecurringCount(), 2);
        // Today is read afresh at every use.
        m_today = QStringLiteral("2026-03-16");
        // The 16th has now been reached by "tomorrow" as well, which makes three without another
        // load.
        QCOMPARE(m_model->dueRecurringCount(), 3);
    }

    // Unlike a failed ledger load, which empties the rows, a failed template load leaves the
    // earlier list standing and reports through recurringError.
    void failedTemplateLoadKeepsTheList() {
        m_recurring->templates = {makeTemplate("t", "Hyra", "2026-03-01")};
        QVERIFY(awaitTask(m_model->loadRecurring(business())).ok());
        // Being signed out gives the same text as an expired session.
        m_recurring->failures.failNext(TelmoraError::notAuthenticated());
        QVERIFY(awaitTask(m_model->loadRecurring(business())).ok());
        QCOMPARE(m_model->recurringError(), std::optional<QString>(L10n::string("error.sessionExpired")));
        QCOMPARE(templateIDs(m_model->recurringTemplates()), (QStringList{"t"}));
        // Trouble on the server names the list, not the posting of an event.
        m_recurring->failures.failNext(TelmoraError::server(503));
        QVERIFY(awaitTask(m_model->loadRecurring(business())).ok());
        QCOMPARE(m_model->recurringError(), std::optional<QString>(L10n::string("recurring.loadFailed")));
        QVERIFY(!m_model->isLoadingRecurring());
        // The next load clears the message when it starts.
        m_recurring->gate.holdCalls = true;
        auto task = m_model->loadRecurring(business());
        // Checked while the load is still held, so the message must go at the start and not on
        // success.
        QCOMPARE(m_model->recurringError(), std::optional<QString>());
        m_recurring->gate.releaseAll();
        QVERIFY(awaitTask(std::move(task)).ok());
    }

    void localSearch_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        // The expected ids also fix the order: a search leaves the matching rows in list order.
        QTest::newRow("empty") << "" << QStringList{"t-2", "t-1", "t-3"};
        QTest::newRow("trimmed and case-blind") << "  ACME \n" << QStringList{"t-2"};
        QTest::newRow("description") << "papper" << QStringList{"t-1"};
        // Dates are searched as text, so part of a date is enough: 2024-03 is found in 2024-03-05
        // but not in 2026-03-06.
        QTest::newRow("month of a date") << "2024-03" << QStringList{"t-1"};
        QTest::newRow("type") << "manual" << QStringList{"t-2", "t-1"};
        QTest::newRow("other type") << "SALE" << QStringList{"t-3"};
        // The field must contain the whole search text, so a search longer than "Acme AB" does not
        // match it, and the rows without a counterparty do not match either.
        QTest::newRow("no counterparty matches no name") << "acme ab x" << QStringList{};
    }
    void localSearch() {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        BookkeepingTransaction sale = makeTransaction("t-3", "2025-12-31", "Försäljning");
        sale.transactionType = QStringLiteral("sale");
        m_ledger->rows.append(sale);
        load(false);
        m_model->setSearchText(search);
        QCOMPARE(ids(m_model->filteredTransactions()), expected);
        // Searching filters the rows already loaded; changing the text causes no read.
        QCOMPARE(m_ledger->calls.size(), 1);
    }

    // Another owner signs in: the previous business's rows, links and templates go at once,
    // and a late answer for the previous business is dropped.
    void anotherBusinessNeverSeesThePreviousOnesData() {
        m_receipts->receipts = {makeReceipt("r-1", QString("t-1"), std::nullopt)};
        m_recurring->templates = {makeTemplate("t", "Hyra", "2026-03-01")};
        load(false);
        QVERIFY(awaitTask(m_model->loadRecurring(business())).ok());
        QCOMPARE(m_model->dueRecurringCount(), 1);

        m_ledger->gate.holdCalls = true;
        m_recurring->gate.holdCalls = true;
        // Starts for b-1 and stays at the gate until after the switch to b-2.
        auto stale = m_model->loadRecurring(business());
        m_ledger->rows = {};
        m_receipts->receipts = {};
        auto other = m_model->load(business("b-2"), false);
        // These checks run before any answer is released, so the switch itself must clear the old
        // data.
        QCOMPARE(m_model->state(), BookkeepingViewModel::State(BookkeepingViewModel::Loading{}));
        QVERIFY(m_model->receiptLinks().isEmpty());
        QVERIFY(m_model->recurringTemplates().isEmpty());
        // The b-1 template load is still out at this point, but it no longer counts as loading for
        // the new business.
        QVERIFY(!m_model->isLoadingRecurring());

        m_recurring->gate.releaseAll();
        // The dropped load still ends normally; its one template must not show up in the list.
        QVERIFY(awaitTask(std::move(stale)).ok());
        QVERIFY(m_model->recurringTemplates().isEmpty());

        m_ledger->gate.releaseAll();
        QVERIFY(awaitTask(std::move(other)).ok());
        QCOMPARE(m_model->state(), BookkeepingViewModel::State(BookkeepingViewModel::Loaded{}));

        // A slow load of the previous business that ends after the switch changes nothing.
        m_ledger->gate.holdCalls = true;
        m_ledger->rows = {makeTransaction("t-1", "2026-03-05", "Gammal")};
        // Switches the model back to b-1. This read takes t-1 with it, and the next one, for b-2,
        // takes t-5.
        auto late = m_model->load(business("b-1"), true);
        m_ledger->rows = {makeTransaction("t-5", "2026-03-09", "Ny")};
        auto current = m_model->load(business("b-2"), true);
        // Lets the b-2 read finish first, so the b-1 answer arrives last. Within one business the
        // last answer would win; here it must be ignored.
        m_ledger->gate.release(1);
        m_ledger->gate.releaseAll();
        QVERIFY(awaitTask(std::move(current)).ok());
        QVERIFY(awaitTask(std::move(late)).ok());
        QCOMPARE(m_model->state(), BookkeepingViewModel::State(BookkeepingViewModel::Loaded{m_ledger->rows}));
        QCOMPARE(m_ledger->calls.last().businessID, QStringLiteral("b-2"));
    }

    // Sign-out: everything of the owner goes at once, and an answer still on its way is dropped.
    void forgetSessionDropsTheOwnersData() {
        m_receipts->receipts = {makeReceipt("r-1", QString("t-1"), std::nullopt)};
        m_recurring->templates = {makeTemplate("t", "Hyra", "2026-03-01")};
        load(false);
        QVERIFY(awaitTask(m_model->loadRecurring(business())).ok());
        // Held after the first loads are done, so only the forced load below is still out when the
        // session is forgotten.
        m_ledger->gate.holdCalls = true;
        auto pending = m_model->load(business(), true);

        m_model->setSearchText("hyra");
        m_model->forgetSession();
        // Nothing is awaited between forgetSession and these checks: the clearing happens within
        // the call.
        QCOMPARE(m_model->searchText(), QString());
        QCOMPARE(m_model->state(), BookkeepingViewModel::State(BookkeepingViewModel::Idle{}));
        QVERIFY(m_model->receiptLinks().isEmpty());
        QVERIFY(m_model->recurringTemplates().isEmpty());
        QCOMPARE(m_model->dueRecurringCount(), 0);

        m_ledger->gate.releaseAll();
        QVERIFY(awaitTask(std::move(pending)).ok());
        // The released answer must not move the model from Idle to Loaded.
        QCOMPARE(m_model->state(), BookkeepingViewModel::State(BookkeepingViewModel::Idle{}));
        QVERIFY(m_model->receiptLinks().isEmpty());

        // The same owner signing in again loads afresh.
        m_ledger->gate.holdCalls = false;
        // An unforced load is enough here, because an Idle model has no list to keep.
        load(false);
        QCOMPARE(ids(m_model->transactions()), (QStringList{"t-2", "t-1"}));
    }
};

// Runs with a QCoreApplication, which gives the awaited tasks an event loop without a GUI. The moc
// include below is needed because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(BookkeepingViewModelTest)
#include "tst_BookkeepingViewModel.moc"
