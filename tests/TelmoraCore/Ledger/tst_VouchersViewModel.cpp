/*
 * Drives a VouchersViewModel against a fake repository and checks its states, its signals and the
 * calls it sends. Before each test init() builds a new fake and a new model, so limits, failures
 * and recorded calls do not carry over. The tests steer the fake in three ways: a gate holds calls
 * so that the state in between can be seen and the order of answers chosen, failNext() makes a
 * call fail, and the recorded calls show what was asked. Loading a business comes first in nearly
 * all of them, because paging, details and reversals work on the business last loaded.
 */
#include "TelmoraCore/Ledger/VouchersViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"

#include "support/AwaitTask.h"
#include "support/FakeVoucherRepository.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

using VM = VouchersViewModel;

// Builds the rows newest first, as the repository delivers them: numbered(250) runs from v-250
// down to v-1. They share one date, so the number alone decides the order.
QList<VoucherListItem> numbered(int count, int first = 1) {
    QList<VoucherListItem> items;
    for (int i = count - 1; i >= 0; --i)
        items.append(makeVoucherItem(first + i, QStringLiteral("2026-03-05")));
    return items;
}

} // namespace

// Lets a TelmoraError travel in a QVariant, which the data table with an error column needs. The
// macro has to stand at global scope, outside the anonymous namespace, and before the first use of
// the type.
Q_DECLARE_METATYPE(TelmoraError)

class VouchersViewModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeVoucherRepository> m_repository;
    // Built on the same fake that the test keeps a pointer to, so a test can change vouchers,
    // gates and failures after the model exists.
    std::unique_ptr<VM> m_model;

    // Selects and then gives pending work a turn, so that the detail has arrived when the test
    // goes on. Tests that want to see the loading state call setSelection() on the model directly.
    void select(const QString& id) {
        m_model->setSelection(id);
        QCoreApplication::processEvents();
    }

private slots:
    // Runs before each test. Business b-1 gets three vouchers, newest first, and a detail for
    // each; the third row is a reversal, with an umlaut in its text for the search test.
    void init() {
        m_repository = std::make_shared<FakeVoucherRepository>();
        m_model = std::make_unique<VM>(m_repository);
        const QList<VoucherListItem> items{makeVoucherItem(3, "2026-03-06", "Hyra", 5000),
                                           makeVoucherItem(2, "2026-03-05", "Programvara", 125),
                                           makeVoucherItem(1, "2026-03-05", "Rättelse", 10, "reversal")};
        m_repository->vouchers.insert("b-1", items);
        for (const VoucherListItem& item : items)
            m_repository->details.insert(item.id, makeVoucherDetail(item));
    }

    void initialState() {
        QCOMPARE(m_model->listState(), VM::ListState(VM::ListIdle{}));
        QCOMPARE(m_model->detailState(), VM::DetailState(VM::DetailNone{}));
        QVERIFY(m_model->vouchers().isEmpty());
        QVERIFY(!m_model->canLoadMore());
        QVERIFY(!m_model->isReversing());
        QCOMPARE(m_model->reverseError(), std::nullopt);
        QCOMPARE(m_model->selection(), std::nullopt);
        QVERIFY(!m_model->sessionExpired());
        QCOMPARE(m_model->limit(), 200);
    }

    void firstLoadShowsLoadingAReloadDoesNot() {
        m_repository->listGate.holdCalls = true;
        // The load runs at once up to the held call, before anything awaits it. That is why the
        // loading state can be read on the next line.
        auto first = m_model->load("b-1");
        QCOMPARE(m_model->listState(), VM::ListState(VM::ListLoading{}));
        m_repository->listGate.releaseAll();
        QVERIFY(awaitTask(std::move(first)).ok());
        QCOMPARE(m_model->listState(), VM::ListState(VM::ListLoaded{}));
        QCOMPARE(m_model->vouchers(), m_repository->vouchers["b-1"]);
        QCOMPARE(m_repository->listCalls, (QList<FakeVoucherRepository::ListCall>{{"b-1", 200}}));

        // The spies are created after the first load, so they count the signals of the reload
        // alone.
        QSignalSpy states(m_model.get(), &VM::listStateChanged);
        QSignalSpy rows(m_model.get(), &VM::vouchersChanged);
        // The gate still holds calls, so this reload is waiting too while the old rows are
        // checked.
        auto again = m_model->load("b-1");
        QCOMPARE(m_model->listState(), VM::ListState(VM::ListLoaded{}));
        QCOMPARE(m_model->vouchers().size(), 3);
        m_repository->listGate.releaseAll();
        QVERIFY(awaitTask(std::move(again)).ok());
        // Nothing changed, so nothing is redrawn.
        QCOMPARE(states.count(), 0);
        QCOMPARE(rows.count(), 0);
    }

    void failedReloadKeepsTheRows() {
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        select("v-2");
        m_repository->listFailures.failNext(TelmoraError::network());
        // A failing repository does not fail the task: load() ends normally and the error is found
        // in the list state.
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        QVERIFY(std::holds_alternative<VM::ListFailed>(m_model->listState()));
        QCOMPARE(std::get<VM::ListFailed>(m_model->listState()).message, TelmoraError::network().userMessage());
        QCOMPARE(m_model->vouchers().size(), 3);
        // The selection is compared with the rows only when new ones have arrived. A failed reload
        // brings none, so it stays.
        QCOMPARE(m_model->selection(), std::optional<QString>("v-2"));
        QVERIFY(!m_model->sessionExpired());
    }

    // More is offered when as many rows came as were asked for. 150 of 200 is the end. 200 of 200
    // might not be, so the button shows, and the next answer, 200 of 400, settles it. With 450
    // vouchers 400 of 400 come back and more is still offered.
    void paging_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("afterFirst");
        QTest::addColumn<bool>("afterMore");
        QTest::newRow("150") << 150 << false << false;
        QTest::newRow("exactly 200") << 200 << true << false;
        QTest::newRow("450") << 450 << true << true;
    }
    void paging() {
        QFETCH(int, count);
        QFETCH(bool, afterFirst);
        QFETCH(bool, afterMore);
        m_repository->vouchers.insert("b-2", numbered(count));
        QVERIFY(awaitTask(m_model->load("b-2")).ok());
        QCOMPARE(m_model->canLoadMore(), afterFirst);
        QCOMPARE(m_model->vouchers().size(), qMin(count, 200));
        QSignalSpy states(m_model.get(), &VM::listStateChanged);
        // Fetches the whole list again with the limit raised from 200 to 400, not just the rows
        // that follow. The limit rises also in the row with 150, where nothing more was offered.
        QVERIFY(awaitTask(m_model->loadMore()).ok());
        QCOMPARE(m_model->limit(), 400);
        QCOMPARE(m_model->canLoadMore(), afterMore);
        QCOMPARE(m_model->vouchers().size(), qMin(count, 400));
        QCOMPARE(states.count(), 0); // the list stays on screen while fetched again
        QCOMPARE(m_repository->listCalls.last(), (FakeVoucherRepository::ListCall{"b-2", 400}));
    }

    // With no business loaded there is nothing to ask for, and the limit must not grow either, or
    // the first load would ask for 400.
    void loadMoreBeforeAnyLoadDoesNothing() {
        QVERIFY(awaitTask(m_model->loadMore()).ok());
        QCOMPARE(m_model->limit(), 200);
        QVERIFY(m_repository->listCalls.isEmpty());
    }

    void anotherBusinessKeepsTheLimitAndDropsAMissingSelection() {
        // 250 rows need the second page: the first load shows 200 of them, loadMore() all.
        m_repository->vouchers.insert("b-1", numbered(250));
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        QVERIFY(awaitTask(m_model->loadMore()).ok());
        // init() made details for v-1 to v-3 only, so this one has to be added before it is
        // selected.
        m_repository->details.insert("v-250", makeVoucherDetail(makeVoucherItem(250, "2026-03-05")));
        select("v-250");
        QVERIFY(std::holds_alternative<VM::DetailLoaded>(m_model->detailState()));

        // The single voucher here is v-1, so the selected v-250 is missing from the new rows and
        // has to be dropped together with its detail.
        m_repository->vouchers.insert("b-2", {makeVoucherItem(1, "2026-01-01", "Annan")});
        m_repository->listGate.holdCalls = true;
        auto other = m_model->load("b-2");
        QCOMPARE(m_model->listState(), VM::ListState(VM::ListLoaded{})); // no loading state meanwhile
        m_repository->listGate.releaseAll();
        QVERIFY(awaitTask(std::move(other)).ok());
        // The raised limit belongs to the model and not to the business: b-2 is asked for 400 at
        // once.
        QCOMPARE(m_repository->listCalls.last(), (FakeVoucherRepository::ListCall{"b-2", 400}));
        QCOMPARE(m_model->vouchers().size(), 1);
        QCOMPARE(m_model->selection(), std::nullopt);
        QCOMPARE(m_model->detailState(), VM::DetailState(VM::DetailNone{}));
    }

    void searchIsLocal() {
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        // Spaces around the query, capital letters and the dots over the a make no difference:
        // this finds "Rättelse".
        m_model->setQuery("  rattelse ");
        QCOMPARE(m_model->filteredVouchers(), (QList<VoucherListItem>{m_model->vouchers()[2]}));
        // 2026-03 alone fits all three rows, so a single hit shows that the number counts as well.
        m_model->setQuery("A2 2026-03");
        QCOMPARE(m_model->filteredVouchers(), (QList<VoucherListItem>{m_model->vouchers()[1]}));
        m_model->setQuery("inget sådant");
        QVERIFY(m_model->filteredVouchers().isEmpty());
        // A query of spaces filters nothing.
        m_model->setQuery("  ");
        QCOMPARE(m_model->filteredVouchers(), m_model->vouchers());
        // The one call is the load at the top: no query asked the repository for anything.
        QCOMPARE(m_repository->listCalls.size(), 1);
    }

    void selectionLoadsTheDetail() {
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        m_repository->detailGate.holdCalls = true;
        // Set on the model directly, since select() would process events before the loading state
        // is read.
        m_model->setSelection("v-2");
        QCOMPARE(m_model->detailState(), VM::DetailState(VM::DetailLoading{}));
        m_repository->detailGate.releaseAll();
        QCOMPARE(m_model->detailState(), VM::DetailState(VM::DetailLoaded{m_repository->details["v-2"]}));
        // The business goes along with the voucher ID, taken from the last load.
        QCOMPARE(m_repository->detailCalls, (QList<FakeVoucherRepository::DetailCall>{{"b-1", "v-2"}}));

        // The same voucher again asks nothing; none clears the detail.
        m_model->setSelection("v-2");
        QCOMPARE(m_repository->detailCalls.size(), 1);
        m_model->setSelection(std::nullopt);
        QCOMPARE(m_model->detailState(), VM::DetailState(VM::DetailNone{}));
    }

    void aLateAnswerForAnEarlierSelectionIsDropped_data() {
        QTest::addColumn<bool>("bFails");
        QTest::newRow("B loads") << false;
        QTest::newRow("B fails") << true;
    }
    void aLateAnswerForAnEarlierSelectionIsDropped() {
        QFETCH(bool, bFails);
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        m_repository->detailGate.holdCalls = true;
        // Two calls are now held, numbered in the order they were made: 0 for v-3, called A below,
        // and 1 for v-2, called B. B is the current selection.
        m_model->setSelection("v-3");
        m_model->setSelection("v-2");
        // B is answered before A in both branches. What B left, a detail or a failure, has to
        // stand when A's answer arrives; otherwise the pane would show a voucher that is no longer
        // selected.
        if (bFails) {
            m_repository->detailFailures.failNext(TelmoraError::network()); // taken by the first to finish
            m_repository->detailGate.release(1);                            // B
            QVERIFY(std::holds_alternative<VM::DetailFailed>(m_model->detailState()));
            m_repository->detailGate.release(0); // A answers late
            QVERIFY(std::holds_alternative<VM::DetailFailed>(m_model->detailState()));
        } else {
            m_repository->detailGate.release(1); // B first
            QCOMPARE(m_model->detailState(), VM::DetailState(VM::DetailLoaded{m_repository->details["v-2"]}));
            m_repository->detailGate.release(0); // A late
            QCOMPARE(m_model->detailState(), VM::DetailState(VM::DetailLoaded{m_repository->details["v-2"]}));
        }
    }

    // A selection is not checked against the rows when it is set, so a voucher that is not in the
    // list can be opened. It is a later reload that clears one it cannot find.
    void detailOfAVoucherOutsideTheListStillLoads() {
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        m_repository->details.insert("v-old", makeVoucherDetail(makeVoucherItem(99, "2020-01-01")));
        select("v-old");
        QVERIFY(std::holds_alternative<VM::DetailLoaded>(m_model->detailState()));
    }

    void unauthorizedFailuresFlagTheSession_data() {
        QTest::addColumn<int>("call"); // 0 list, 1 detail, 2 reverse
        QTest::addColumn<TelmoraError>("error");
        QTest::addColumn<bool>("expired");
        // The numbers pick the branch in the test and the names become part of the row names. Five
        // errors for each of three calls give 15 rows: three errors mean that the session is over,
        // while a 403 in either form means no access and must leave the session alone.
        const QList<std::pair<QString, int>> calls{{"list", 0}, {"detail", 1}, {"reverse", 2}};
        for (const auto& [name, call] : calls) {
            QTest::addRow("%s 401", qPrintable(name)) << call << TelmoraError::server(401) << true;
            QTest::addRow("%s expired", qPrintable(name)) << call << TelmoraError::sessionExpired() << true;
            QTest::addRow("%s not signed in", qPrintable(name)) << call << TelmoraError::notAuthenticated() << true;
            QTest::addRow("%s 403", qPrintable(name)) << call << TelmoraError::accessDenied() << false;
            QTest::addRow("%s server 403", qPrintable(name)) << call << TelmoraError::server(403) << false;
        }
    }
    void unauthorizedFailuresFlagTheSession() {
        QFETCH(int, call);
        QFETCH(TelmoraError, error);
        QFETCH(bool, expired);
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        // A reversal needs a loaded detail, and loadDetail() needs a selection.
        select("v-2");
        QSignalSpy flagged(m_model.get(), &VM::sessionExpiredChanged);
        if (call == 0) {
            m_repository->listFailures.failNext(error);
            QVERIFY(awaitTask(m_model->load("b-1")).ok());
        } else if (call == 1) {
            // Armed after select(), whose own detail call would otherwise use up the failure.
            m_repository->detailFailures.failNext(error);
            QVERIFY(awaitTask(m_model->loadDetail()).ok());
            QVERIFY(std::holds_alternative<VM::DetailFailed>(m_model->detailState()));
        } else {
            m_repository->reverseFailures.failNext(error);
            // A failed reversal is a task that ends normally with the value false, so the value is
            // compared and not ok().
            QCOMPARE(*awaitTask(m_model->reverse("", "2026-03-20")).value, false);
        }
        QCOMPARE(m_model->sessionExpired(), expired);
        // The flag is announced once when it is raised, and not at all when it stays down.
        QCOMPARE(flagged.count(), expired ? 1 : 0);
    }

    void reversalReloadsSelectsAndAnnounces() {
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        select("v-2");
        // The fake posts nothing by itself. The reversal's row, detail and ID are put in place
        // beforehand, so that the reload after the call finds them.
        const VoucherListItem reversal = makeVoucherItem(4, "2026-03-20", "Rättelse av A2", 125, "reversal");
        m_repository->nextReversalID = reversal.id;
        m_repository->vouchers["b-1"].prepend(reversal);
        m_repository->details.insert(reversal.id, makeVoucherDetail(reversal));

        QSignalSpy announced(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged);
        m_repository->reverseGate.holdCalls = true;
        // The spaces, tab and line breaks around the reason are trimmed; "Fel konto" is what
        // reaches the repository.
        auto task = m_model->reverse(" \n Fel konto\t\n", "2026-03-20");
        QVERIFY(m_model->isReversing());
        // A second reversal while one runs sends nothing.
        QCOMPARE(*awaitTask(m_model->reverse("", "2026-03-20")).value, false);
        QCOMPARE(m_repository->reverseCalls.size(), 1);
        m_repository->reverseGate.releaseAll();
        const auto result = awaitTask(std::move(task));
        QCOMPARE(*result.value, true);
        QCoreApplication::processEvents();

        QCOMPARE(m_repository->reverseCalls,
                 (QList<FakeVoucherRepository::ReverseCall>{{"v-2", "2026-03-20", QStringLiteral("Fel konto")}}));
        // One call from the load at the top, one from the reload after the reversal.
        QCOMPARE(m_repository->listCalls.size(), 2);
        QCOMPARE(m_model->vouchers().first(), reversal);
        // The selection moves from the reversed voucher to the new one, which is possible because
        // the reloaded list already holds it.
        QCOMPARE(m_model->selection(), std::optional<QString>(reversal.id));
        QCOMPARE(m_model->detailState(), VM::DetailState(VM::DetailLoaded{m_repository->details[reversal.id]}));
        QCOMPARE(announced.count(), 1);
        QVERIFY(!m_model->isReversing());
        QCOMPARE(m_model->reverseError(), std::nullopt);
    }

    void blankReasonIsSentAsNone() {
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        select("v-2");
        QCOMPARE(*awaitTask(m_model->reverse(" \n\t ", "2026-03-20")).value, true);
        // What remains after trimming is empty and is sent as no reason, not as an empty text.
        QCOMPARE(m_repository->reverseCalls.first().reason, std::nullopt);
    }

    void reversalGuardsSendNothing_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("no detail") << "none";
        QTest::newRow("already reversed") << "reversed";
        QTest::newRow("detail failed") << "failed";
    }
    void reversalGuardsSendNothing() {
        QFETCH(QString, setup);
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        // The "none" row takes neither branch and leaves nothing selected. The other two prepare
        // the fake before select(), because that is when the detail is read.
        if (setup == "reversed") {
            VoucherDetail detail = m_repository->details["v-2"];
            detail.voucher.reversedByVoucherID = "v-9";
            m_repository->details["v-2"] = detail;
            select("v-2");
        } else if (setup == "failed") {
            m_repository->detailFailures.failNext(TelmoraError::network());
            select("v-2");
        }
        QSignalSpy reversing(m_model.get(), &VM::isReversingChanged);
        QCOMPARE(*awaitTask(m_model->reverse("Fel", "2026-03-20")).value, false);
        QVERIFY(m_repository->reverseCalls.isEmpty());
        // The guards come before the flag is raised, so the view never flickers into a reversing
        // state.
        QCOMPARE(reversing.count(), 0);
    }

    void failedReversalKeepsTheDetailAndSaysWhy() {
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        select("v-2");
        const VM::DetailState before = m_model->detailState();
        // The server's English text goes in, and the owner sees the Swedish message expected
        // below.
        m_repository->reverseFailures.failNext(TelmoraError::server(400, "voucher A2 has already been reversed"));
        QSignalSpy announced(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged);
        QCOMPARE(*awaitTask(m_model->reverse("", "2026-03-20")).value, false);
        QCOMPARE(m_model->reverseError(), std::optional<QString>("Verifikationen är redan rättad."));
        QVERIFY(!m_model->isReversing());
        QCOMPARE(m_model->detailState(), before);
        // The counts are still those of the load and the selection: a refused reversal fetches
        // nothing again.
        QCOMPARE(m_repository->listCalls.size(), 1);
        QCOMPARE(m_repository->detailCalls.size(), 1);
        QCOMPARE(announced.count(), 0);
        // The next attempt starts without the old message.
        QCOMPARE(*awaitTask(m_model->reverse("", "2026-03-20")).value, true);
        QCOMPARE(m_model->reverseError(), std::nullopt);
    }

    // The owner's retry after a failure is the same reversal with the same request key, also
    // after another attempt in between; the same voucher asked with another date is another
    // reversal, with a key of its own.
    void aRetryKeepsTheReversalsKey() {
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        select("v-2");
        m_repository->reverseFailures.failNext(TelmoraError::network());
        QCOMPARE(*awaitTask(m_model->reverse("Fel", "2026-03-20")).value, false);
        m_repository->reverseFailures.failNext(TelmoraError::network());
        // The reason is trimmed before the reversals are compared, so " Fel " is the same request
        // as "Fel".
        QCOMPARE(*awaitTask(m_model->reverse(" Fel ", "2026-03-20")).value, false);
        m_repository->reverseFailures.failNext(TelmoraError::network());
        // Only the date differs, and that is enough for a new key.
        QCOMPARE(*awaitTask(m_model->reverse("Fel", "2026-03-21")).value, false);
        // The first reversal again, now after another one. Remembering just the latest key would
        // give it a new one here.
        QCOMPARE(*awaitTask(m_model->reverse("Fel", "2026-03-20")).value, true);
        QCOMPARE(m_repository->reverseKeys.size(), 4);
        // Without this check the comparisons below would also pass if no keys were sent at all.
        QVERIFY(!m_repository->reverseKeys.at(0).isEmpty());
        QCOMPARE(m_repository->reverseKeys.at(1), m_repository->reverseKeys.at(0));
        QVERIFY(m_repository->reverseKeys.at(2) != m_repository->reverseKeys.at(0));
        QCOMPARE(m_repository->reverseKeys.at(3), m_repository->reverseKeys.at(0));
    }

    void aSelectionMissingAfterReloadIsCleared() {
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        select("v-3");
        // The rows are newest first, so the one removed is v-3, the selected voucher. This reload
        // succeeds, so the selection is compared with the new rows.
        m_repository->vouchers["b-1"].removeFirst();
        QVERIFY(awaitTask(m_model->load("b-1")).ok());
        QCOMPARE(m_model->selection(), std::nullopt);
        QCOMPARE(m_model->detailState(), VM::DetailState(VM::DetailNone{}));
    }
};

// Provides the QCoreApplication that the processEvents() calls need.
QTEST_GUILESS_MAIN(VouchersViewModelTest)
#include "tst_VouchersViewModel.moc"
