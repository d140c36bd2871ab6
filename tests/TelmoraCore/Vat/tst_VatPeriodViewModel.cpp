/*
 * Checks how a view model for one VAT period behaves as it loads, reviews and closes the period
 * against a fake repository. Each test prepares the fake, calls the model and reads back its state
 * and signals. A call either runs to its end through awaitTask, or is begun with start while the
 * fake's gate holds the answer, so that the moment in between can be checked. Failures are queued
 * separately for overview reads and for actions, and have to be queued before the answer they
 * replace.
 */
#include "TelmoraCore/Vat/VatPeriodViewModel.h"

#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/FakeVatPeriodRepository.h"

#include <QSignalSpy>
#include <QtTest>

// Lets the error travel in a QVariant, which is how the data-driven tests pass their columns.
Q_DECLARE_METATYPE(TelmoraError)

namespace {

// The index counts from zero, so q(0) is January to March 2025 and q(1) is April to June.
VatPeriodDescriptor q(int index) { return VatPeriods::descriptor(VatPeriodType::quarterly, 2025, index); }

// Starts a task that may wait on the gate; the caller releases it later.
template <class T> void start(QCoro::Task<T>&& task) {
    // The task is a parameter and not a capture: a parameter is moved into the coroutine's own
    // frame, while a capture would die with the temporary lambda at the end of the statement,
    // before a held call resumes.
    [](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            // Anything thrown here is swallowed, so a test has to read the outcome from the model.
            co_await std::move(inner);
        } catch (...) {
        }
    }(std::move(task));
}

} // namespace

class tst_VatPeriodViewModel : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeVatPeriodRepository> repo;
    // Built on the same shared repository, so a gate or failure set on repo after init still
    // reaches the model.
    std::unique_ptr<VatPeriodViewModel> model;

private slots:
    // Qt Test runs this before each test function and each data row, so no recorded call, queued
    // failure or held gate carries over.
    void init() {
        repo = std::make_shared<FakeVatPeriodRepository>();
        model = std::make_unique<VatPeriodViewModel>(repo);
    }

    void startsIdle() {
        QVERIFY(std::holds_alternative<VatPeriodViewModel::Idle>(model->state()));
        QVERIFY(!model->overview());
        QVERIFY(!model->isWorking());
        QVERIFY(!model->actionError());
        QVERIFY(!model->sessionExpired());
    }

    void samePeriodStaysOnScreenWhileReloading() {
        awaitTask(model->load("b-1", q(0)));
        QCOMPARE(model->overview()->label, "Q1 2025");
        QSignalSpy changes(model.get(), &VatPeriodViewModel::stateChanged);

        // From here the answers wait, which makes the state during the reload visible.
        repo->gate.holdCalls = true;
        start(model->load("b-1", q(0)));
        QVERIFY(model->overview()); // still the old one
        QCOMPARE(changes.size(), 0);
        repo->gate.releaseAll();
        QCOMPARE(changes.size(), 0); // an equal overview redraws nothing

        // Another period must not leave the old figures up: the state is Loading as soon as start
        // returns, before any answer.
        start(model->load("b-1", q(1)));
        QVERIFY(std::holds_alternative<VatPeriodViewModel::Loading>(model->state()));
        repo->gate.releaseAll();
        QCOMPARE(model->overview()->label, "Q2 2025");
    }

    void lateAnswersForAnotherPeriodAreDropped() {
        repo->gate.holdCalls = true;
        start(model->load("b-1", q(0)));
        start(model->load("b-1", q(1)));
        // The held calls are numbered in the order they were made: 1 is the Q2 load and 0 the Q1
        // load.
        repo->gate.release(1); // B answers first
        QCOMPARE(model->overview()->label, "Q2 2025");
        // Queued only after Q2 has answered, because the fake looks for a failure when a call is
        // let through, and Q2 could otherwise take it.
        repo->failures.failNext(TelmoraError::sessionExpired());
        repo->gate.release(0); // A fails late
        QCOMPARE(model->overview()->label, "Q2 2025");
        QVERIFY(model->sessionExpired()); // but the session failure still counts
    }

    void failedLoads_data() {
        QTest::addColumn<TelmoraError>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("expired");
        QTest::newRow("session expired") << TelmoraError::sessionExpired() << L10n::string("error.sessionExpired") << true;
        // A plain 401 has to count as an expired session too, although it keeps the message of a
        // server error.
        QTest::newRow("401 from the server") << TelmoraError::server(401) << TelmoraError::server(401).userMessage() << true;
        // The server's English reason is shown as a Swedish sentence, and a 400 leaves the session
        // alone.
        QTest::newRow("server refusal") << TelmoraError::server(400, QString("vat period not found"))
                                        << "Momsperioden finns inte." << false;
        QTest::newRow("access denied") << TelmoraError::accessDenied() << TelmoraError::accessDenied().userMessage()
                                       << false;
    }

    void failedLoads() {
        QFETCH(TelmoraError, error);
        QFETCH(bool, expired);
        repo->failures.failNext(error);
        awaitTask(model->load("b-1", q(0)));
        // The pointer looks into the model's own state, so it holds only until the next state
        // change.
        const auto* failed = std::get_if<VatPeriodViewModel::Failed>(&model->state());
        QVERIFY(failed);
        // QTEST compares with the column of that name directly, so the message needs no QFETCH.
        QTEST(failed->message, "message");
        QCOMPARE(model->sessionExpired(), expired);
    }

    void reviewThenCloseReloadEachTime() {
        QSignalSpy working(model.get(), &VatPeriodViewModel::isWorkingChanged);
        awaitTask(model->review()); // nothing loaded yet: nothing sent
        QVERIFY(repo->calls.isEmpty());
        QCOMPARE(working.size(), 0);

        awaitTask(model->load("b-1", q(0)));
        // A successful review is followed by a fresh read, and that is where the reviewed state
        // comes from.
        awaitTask(model->review());
        QCOMPARE(model->overview()->state(), VatPeriodState::reviewed);

        repo->gate.holdCalls = true;
        start(model->close(1250));
        QVERIFY(model->isWorking());
        start(model->review()); // ignored while working
        // The gate keeps holding, so the reload that follows the close is stopped in turn.
        repo->gate.release(); // the close
        QVERIFY(model->isWorking()); // until the reload has ended
        repo->gate.releaseAll();
        QVERIFY(!model->isWorking());
        QCOMPARE(model->overview()->state(), VatPeriodState::closed);
        QStringList operations;
        for (const auto& call : repo->calls)
            operations.append(call.operation);
        // The load gives the first overview, and review and close each add their own call and a
        // reload. The review tried during the close leaves no entry.
        QCOMPARE(operations, (QStringList{"overview", "review", "overview", "close", "overview"}));
    }

    void refusedActionKeepsTheOverview() {
        awaitTask(model->load("b-1", q(0)));
        // Wrapped as an exception pointer because a refusal is a type of its own and not a
        // TelmoraError; its text must reach the user unchanged.
        repo->actionFailures.failNext(std::make_exception_ptr(
            VatPeriodRefusal("Momsperioden måste granskas innan den kan stängas.")));
        awaitTask(model->close(1250));
        QCOMPARE(model->actionError(), QString("Momsperioden måste granskas innan den kan stängas."));
        QVERIFY(!model->isWorking());
        QVERIFY(model->overview());
        QVERIFY(!model->sessionExpired());

        // Holding the answer shows that the old error goes at the start of the action and not on
        // its success.
        repo->gate.holdCalls = true;
        start(model->review());
        QVERIFY(!model->actionError()); // cleared when the next action starts
        repo->gate.releaseAll();
        QVERIFY(!model->actionError());
    }

    // The figure the user confirmed is the one sent and recorded; when the ledger has moved on
    // the server refuses it, the fresh figure is shown and the user is asked again.
    void staleFigureIsShownAndAskedAgain_data() {
        // The sample overview has a net of 1250, which is why each row confirms that figure.
        QTest::addColumn<double>("confirmed");
        QTest::addColumn<double>("ledger");
        QTest::addColumn<bool>("askedAgain");
        QTest::newRow("unchanged") << 1250.0 << 1250.0 << false;
        QTest::newRow("a posting came in") << 1250.0 << 1500.0 << true;
        QTest::newRow("turned into a refund") << 1250.0 << -312.5 << true;
        // A difference of 0.01 is enough to refuse the close.
        QTest::newRow("one öre") << 1250.0 << 1250.01 << true;
    }

    void staleFigureIsShownAndAskedAgain() {
        QFETCH(double, confirmed);
        QFETCH(double, ledger);
        QFETCH(bool, askedAgain);
        repo->overviews.insert(q(0).periodStart, sampleOverview(q(0), VatPeriodState::reviewed));
        awaitTask(model->load("b-1", q(0)));
        QCOMPARE(model->overview()->netVat(), confirmed);
        // Another window books into the quarter after the user saw the figure.
        repo->overviews[q(0).periodStart].computation.result.netVat = ledger;
        // Attached after the load, so it counts only what the closes emit.
        QSignalSpy asked(model.get(), &VatPeriodViewModel::closeFigureChanged);

        awaitTask(model->close(confirmed));
        QCOMPARE(asked.size(), askedAgain ? 1 : 0);
        // Holds in both cases, since an accepted and a refused close both end with the ledger's
        // current figure on screen.
        QCOMPARE(model->overview()->netVat(), ledger);
        if (!askedAgain) {
            QCOMPARE(model->overview()->state(), VatPeriodState::closed);
            QCOMPARE(model->overview()->period.netVatAtClose, FlexibleDouble{confirmed});
            return;
        }
        QCOMPARE(model->overview()->state(), VatPeriodState::reviewed);
        QCOMPARE(model->actionError(), staleFigureRefusal(confirmed, ledger));
        QVERIFY(!model->isWorking());

        // Confirming the fresh figure closes the period, and the signal count stays at the one
        // from the first attempt.
        awaitTask(model->close(ledger));
        QCOMPARE(model->overview()->state(), VatPeriodState::closed);
        QCOMPARE(model->overview()->period.netVatAtClose, FlexibleDouble{ledger});
        QVERIFY(!model->actionError());
        QCOMPARE(asked.size(), 1);
    }

    // A close that failed on the way is not a reason to read the period again, and a failed
    // re-read keeps the period on screen.
    void failedCloseKeepsTheOverview_data() {
        QTest::addColumn<TelmoraError>("error");
        // The count includes the first load: 1 means no re-read after the failed close, 2 means
        // one re-read.
        QTest::addColumn<int>("overviewCalls");
        QTest::newRow("network") << TelmoraError::network() << 1;
        QTest::newRow("server down") << TelmoraError::server(503) << 1;
        // Only this row is an answer about the period itself, so it alone leads to a re-read,
        // which then meets the queued network error.
        QTest::newRow("refused, re-read fails") << TelmoraError::server(400, QString("Momsperioden är redan stängd."))
                                                << 2;
    }

    void failedCloseKeepsTheOverview() {
        QFETCH(TelmoraError, error);
        QFETCH(int, overviewCalls);
        repo->overviews.insert(q(0).periodStart, sampleOverview(q(0), VatPeriodState::reviewed));
        awaitTask(model->load("b-1", q(0)));
        repo->actionFailures.failNext(error);
        // Has to come after the load above, which would otherwise take it. In the rows without a
        // re-read it stays unused.
        repo->failures.failNext(TelmoraError::network());
        QSignalSpy asked(model.get(), &VatPeriodViewModel::closeFigureChanged);
        awaitTask(model->close(1250));
        int overviews = 0;
        for (const auto& call : repo->calls)
            overviews += call.operation == QStringLiteral("overview");
        QCOMPARE(overviews, overviewCalls);
        QVERIFY(model->overview());
        QCOMPARE(model->overview()->state(), VatPeriodState::reviewed);
        // Without a fresh figure there is nothing new to confirm, so the user is not asked again.
        QCOMPARE(asked.size(), 0);
    }

    // The owner's retry of a failed close, with the same figure, is the same close with the same
    // request key; another figure is another close, with a key of its own.
    void aRetryKeepsTheClosesKey() {
        repo->overviews.insert(q(0).periodStart, sampleOverview(q(0), VatPeriodState::reviewed));
        awaitTask(model->load("b-1", q(0)));
        // Each close is made to fail so that the period stays open and the next attempt is really
        // sent.
        repo->actionFailures.failNext(TelmoraError::network());
        awaitTask(model->close(1250));
        repo->actionFailures.failNext(TelmoraError::network());
        awaitTask(model->close(1250));
        repo->actionFailures.failNext(TelmoraError::network());
        awaitTask(model->close(1300));
        QCOMPARE(repo->closeKeys.size(), 3);
        // Two empty keys would also be equal, so the comparison below needs this check first.
        QVERIFY(!repo->closeKeys.at(0).isEmpty());
        QCOMPARE(repo->closeKeys.at(1), repo->closeKeys.at(0));
        QVERIFY(repo->closeKeys.at(2) != repo->closeKeys.at(0));
    }

    // A missing login during an action does two things at once: it marks the session as expired
    // and leaves its message as the action error.
    void actionSessionFailure() {
        awaitTask(model->load("b-1", q(0)));
        repo->actionFailures.failNext(TelmoraError::notAuthenticated());
        awaitTask(model->review());
        QVERIFY(model->sessionExpired());
        QCOMPARE(model->actionError(), TelmoraError::notAuthenticated().userMessage());
    }
};

// Creates a core application without a GUI, so an event loop is available to the tasks.
QTEST_GUILESS_MAIN(tst_VatPeriodViewModel)
#include "tst_VatPeriodViewModel.moc"
