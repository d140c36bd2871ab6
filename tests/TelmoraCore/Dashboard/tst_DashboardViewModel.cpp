/*
 * Drives DashboardViewModel against fake ledger, VAT, report and invoice sources and a fixed
 * clock, and checks the requests it sends and the state it publishes. A load sends five requests
 * and moves the state from loading to either one complete snapshot or a failure message. Gates in
 * the fakes hold requests back, so a test can start overlapping loads and choose which one is
 * answered first. In those tests the gates must be set to hold before the load starts, and opened
 * before its task is awaited.
 */
#include "TelmoraCore/Dashboard/DashboardViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"

#include "support/AwaitTask.h"
#include "support/ReportFakes.h"

#include <QSignalSpy>
#include <QTimeZone>
#include <QtTest>

#include <stdexcept>

namespace {

// Answers the invoice list only; the dashboard never writes.
class FakeInvoiceListing final : public InvoiceProviding {
public:
    // Records the call before anything can suspend, so a held request is already counted by
    // Fixture::requestCount().
    QCoro::Task<QList<Invoice>> listInvoices(QString businessID) override {
        calls.append(businessID);
        // The answer is copied before the wait, so a held request returns the invoices as they
        // were when it was asked for, even if the test changes the list meanwhile.
        QList<Invoice> answer = invoices;
        co_await gate.enter();
        // Comes after the gate, so a held request fails only when it is released, as a slow server
        // would.
        failures.throwIfFailing();
        co_return answer;
    }
    // This and the overrides below contain no co_await or co_return, so they are plain functions
    // that throw at the call itself and not when the task is awaited.
    QCoro::Task<InvoiceDetail> invoiceDetail(QString, QString) override { throw std::logic_error("unused"); }
    QCoro::Task<Invoice> createDraft(Business, QString, PreparedInvoiceDraft, QUuid) override {
        throw std::logic_error("unused");
    }
    QCoro::Task<void> updateDraft(QString, Business, PreparedInvoiceDraft) override { throw std::logic_error("unused"); }
    QCoro::Task<void> deleteDraft(QString, QString, QString) override { throw std::logic_error("unused"); }
    QCoro::Task<QByteArray> sendInvoice(QString, Business, QString, QString) override { throw std::logic_error("unused"); }
    QCoro::Task<QByteArray> pdfData(Invoice, QString) override { throw std::logic_error("unused"); }
    QCoro::Task<void> markPaid(QString, Business, QString) override { throw std::logic_error("unused"); }

    // Empty unless a test fills it, so a load without any setup succeeds with no receivables.
    QList<Invoice> invoices;
    FailureQueue failures;
    CallGate gate;
    QStringList calls;
};

// Answers the same instant on each call, so a test decides what the model takes as now.
class FixedClock final : public TelmoraClock {
public:
    explicit FixedClock(QDateTime now) : m_now(std::move(now)) {}
    QDateTime now() const override { return m_now; }
    QDateTime m_now;
};

// Sets only the identity of the row. The other fields keep their defaults, which is enough for a
// test of order and number of rows.
AccountBalance balance(const QString& accountID, const QString& accountNumber) {
    AccountBalance row;
    row.accountID = accountID;
    row.accountNumber = accountNumber;
    return row;
}

// With both fiscal dates left empty the tests expect the current calendar year as the period.
// Given dates are expected back unchanged.
Business business(const QString& fiscalStart = QString(), const QString& fiscalEnd = QString()) {
    Business b;
    b.id = "b-1";
    b.ownerID = "u-1";
    b.companyName = "Firma";
    b.countryCode = "SE";
    b.currency = "SEK";
    b.fiscalYearStart = fiscalStart;
    b.fiscalYearEnd = fiscalEnd;
    return b;
}

// An empty due date stands for an invoice without one. The status matters as much as the dates,
// because receivables are taken from sent invoices only.
Invoice invoice(const QString& id, InvoiceStatus status, double total, std::optional<QString> due) {
    Invoice row;
    row.id = id;
    row.businessID = "b-1";
    row.status = status;
    row.total = total;
    row.dueDate = std::move(due);
    row.invoiceDate = "2026-01-01";
    return row;
}

BookkeepingTransaction posted(const QString& id, const QString& date) {
    BookkeepingTransaction row;
    row.id = id;
    row.businessID = "b-1";
    row.transactionDate = date;
    row.description = "Händelse " + id;
    row.grossAmount = 100;
    return row;
}

// Reads the system date and not the fixture's clock, because the default period follows the system
// date even when the model is given another clock.
const QString thisYear() { return QString::number(QDate::currentDate().year()); }

// Holds the fakes as shared pointers next to the model that uses them, so a test can change
// answers, queue failures or inspect calls after the model is built. The model is declared last
// and so is destroyed first.
struct Fixture {
    std::shared_ptr<FakeLedger> ledger = std::make_shared<FakeLedger>();
    std::shared_ptr<FakeVat> vat = std::make_shared<FakeVat>();
    std::shared_ptr<FakeReports> reports = std::make_shared<FakeReports>();
    std::shared_ptr<FakeInvoiceListing> invoices = std::make_shared<FakeInvoiceListing>();
    std::shared_ptr<FixedClock> clock;
    std::unique_ptr<DashboardViewModel> model;

    // Passing false gives the model a null invoice source, while the fixture keeps its own fake.
    // The default net VAT of -250 is the figure several tests compare with.
    explicit Fixture(bool withInvoices = true, QDateTime now = QDateTime::currentDateTime()) {
        clock = std::make_shared<FixedClock>(now);
        reports->report = sampleReport();
        vat->result.netVat = -250;
        model = std::make_unique<DashboardViewModel>(ledger, vat, reports,
                                                     withInvoices ? invoices : std::shared_ptr<InvoiceProviding>(),
                                                     clock);
    }

    // Decides whether requests made from now on are held. Turning it off doesn't answer those
    // already waiting, so tests follow it with a release.
    void holdAll(bool hold) {
        ledger->gate.holdCalls = hold;
        ledger->lineGate.holdCalls = hold;
        vat->gate.holdCalls = hold;
        reports->gate.holdCalls = hold;
        invoices->gate.holdCalls = hold;
    }
    void releaseAll() {
        ledger->gate.releaseAll();
        ledger->lineGate.releaseAll();
        vat->gate.releaseAll();
        reports->gate.releaseAll();
        invoices->gate.releaseAll();
    }
    // The ledger counts twice, for transactions and for lines, so one full load adds 5 and a
    // repeated one makes 10.
    int requestCount() const {
        return int(ledger->calls.size() + ledger->lineCalls.size() + vat->calls.size() + reports->calls.size() +
                   invoices->calls.size());
    }
    // Returns null unless the state is Loaded. The pointer leads into the model's current state,
    // so fetch it again after a load and don't keep it.
    const DashboardSnapshot* snapshot() const {
        const auto* loaded = std::get_if<DashboardViewModel::Loaded>(&model->state());
        return loaded ? &loaded->snapshot : nullptr;
    }
    // Empty when the state isn't Failed, which keeps "no failure" apart from a failure with an
    // empty message.
    std::optional<QString> failure() const {
        const auto* failed = std::get_if<DashboardViewModel::Failed>(&model->state());
        return failed ? std::optional<QString>(failed->message) : std::nullopt;
    }
};

} // namespace

class tst_DashboardViewModel : public QObject {
    Q_OBJECT

private slots:
    void loadFetchesFiveSourcesAndPublishesOneSnapshot() {
        Fixture f;
        f.ledger->rows = {posted("t-1", "2026-03-02"), posted("t-2", "2026-03-01")};
        // The lines are dated in the current year because the period is. January is the first
        // charted month whatever day the test runs, so the figures can be read from the first
        // point.
        f.ledger->lines = {{"v-1", thisYear() + "-01-10", "l-1", "a-3001", "3001", "Försäljning", AccountType::income,
                            0, 800},
                           {"v-1", thisYear() + "-01-10", "l-2", "a-1930", "1930", "Bank", AccountType::asset, 800, 0}};
        // The due dates lie far in the past and far in the future, so which invoice is overdue
        // doesn't depend on the day of the run.
        f.invoices->invoices = {invoice("i-1", InvoiceStatus::sent, 500, "2000-01-01"),
                                invoice("i-2", InvoiceStatus::paid, 900, "2000-01-01"),
                                invoice("i-3", InvoiceStatus::draft, 700, std::nullopt),
                                invoice("i-4", InvoiceStatus::sent, 300, "2999-12-31")};
        // Must exist before the load starts, or the change to loading would be missed and the
        // count would be 1.
        QSignalSpy changes(f.model.get(), &DashboardViewModel::stateChanged);
        QCOMPARE(f.model->state(), DashboardViewModel::State(DashboardViewModel::Idle{}));

        awaitTask(f.model->load(business()));

        const FiscalPeriod period{thisYear() + "-01-01", thisYear() + "-12-31"};
        // The period worked out for the business must reach the report, VAT and line requests
        // alike, otherwise the figures on one dashboard would cover different dates.
        QCOMPARE(f.reports->calls, (QList<FakeReports::Call>{{"b-1", period.start, period.end}}));
        QCOMPARE(f.vat->calls, (QList<FakeVat::Call>{{"b-1", period}}));
        QCOMPARE(f.ledger->calls, (QList<FakeLedger::TransactionsCall>{{"b-1", 6, std::nullopt}}));
        QCOMPARE(f.ledger->lineCalls, (QList<FakeLedger::LinesCall>{{"b-1", period.start, period.end}}));
        QCOMPARE(f.invoices->calls, QStringList{"b-1"});
        QCOMPARE(changes.count(), 2); // loading, then loaded

        const DashboardSnapshot* snapshot = f.snapshot();
        QVERIFY(snapshot);
        QCOMPARE(snapshot->period, period);
        QCOMPARE(snapshot->incomeStatement, sampleReport().incomeStatement);
        QCOMPARE(snapshot->balanceSheet, sampleReport().balanceSheet);
        QCOMPARE(snapshot->netVat, -250.0);
        QCOMPARE(snapshot->recent, f.ledger->rows);
        QCOMPARE(snapshot->charts.months.first().income, 800.0);
        QCOMPARE(snapshot->charts.months.first().bankBalance, 800.0);
        // Only sent invoices count: the paid one with a past due date is not overdue.
        QCOMPARE(snapshot->charts.invoices, (InvoiceSplit{300, 500, 1, 1}));
    }

    void loadWithoutForceDoesNothingWhileLoadingOrLoaded() {
        Fixture f;
        f.holdAll(true);
        // The task starts running at the call and stops at the gates, so the state and the five
        // requests can be checked at once. It is kept in a variable to be awaited later.
        QCoro::Task<void> first = f.model->load(business());
        QCOMPARE(f.model->state(), DashboardViewModel::State(DashboardViewModel::Loading{}));
        QCOMPARE(f.requestCount(), 5);
        // The gates are still closed, so this await can end only because the second load returns
        // without asking for anything.
        awaitTask(f.model->load(business()));
        QCOMPARE(f.requestCount(), 5);
        f.holdAll(false);
        f.releaseAll();
        awaitTask(std::move(first));
        QVERIFY(f.snapshot());
        awaitTask(f.model->load(business()));
        QCOMPARE(f.requestCount(), 5);
        // Force skips the check for figures already loaded and sends all five requests again.
        awaitTask(f.model->load(business(), true));
        QCOMPARE(f.requestCount(), 10);
        QVERIFY(f.snapshot());
    }

    void aChangeMadeElsewhereShowsAtTheNextLoad() {
        Fixture f;
        awaitTask(f.model->load(business()));
        QCOMPARE(f.snapshot()->netVat, -250.0);
        // Postings on another screen while the dashboard is away.
        f.vat->result.netVat = 400;
        // Marks the loaded figures as out of date. Without it the unforced load below would keep
        // the -250.
        BookkeepingNotifications::shared().postChanged();
        awaitTask(f.model->load(business()));
        QCOMPARE(f.requestCount(), 10);
        QCOMPARE(f.snapshot()->netVat, 400.0);
        // Nothing new since: the next unforced load keeps the figures.
        awaitTask(f.model->load(business()));
        QCOMPARE(f.requestCount(), 10);
    }

    void aChangeDuringALoadIsFetchedAgain() {
        Fixture f;
        f.holdAll(true);
        QCoro::Task<void> first = f.model->load(business());
        // The five requests are already under way and may have been answered from the books as
        // they were before this change.
        BookkeepingNotifications::shared().postChanged();
        f.holdAll(false);
        f.releaseAll();
        awaitTask(std::move(first));
        awaitTask(f.model->load(business()));
        // The load that was overtaken finishes but doesn't count as up to date, so the unforced
        // load after it sends five more: 5 + 5 = 10.
        QCOMPARE(f.requestCount(), 10);
    }

    void anotherBusinessNeverShowsTheFormerFigures_data() {
        QTest::addColumn<bool>("formerStillLoading");
        QTest::newRow("former loaded") << false;
        QTest::newRow("former still loading") << true;
    }
    void anotherBusinessNeverShowsTheFormerFigures() {
        QFETCH(bool, formerStillLoading);
        Fixture f;
        Business former = business();
        Business other = business();
        other.id = "b-2";
        // In the first row the gates are open and the former business is answered. In the second
        // its requests stay held while the other business is asked for.
        f.holdAll(formerStillLoading);
        QCoro::Task<void> first = f.model->load(former);
        f.holdAll(true);
        f.vat->result.netVat = 900;
        QCoro::Task<void> second = f.model->load(other);
        // The state must change at once, before any answer for the new business, so the former
        // figures are not shown under the new name. No force is given: another id is reason enough
        // to load.
        QCOMPARE(f.model->state(), DashboardViewModel::State(DashboardViewModel::Loading{}));
        QCOMPARE(f.vat->calls.last().businessID, QString("b-2"));
        f.holdAll(false);
        // The former business answers last, and is dropped.
        for (CallGate* gate : {&f.reports->gate, &f.vat->gate, &f.ledger->gate, &f.invoices->gate, &f.ledger->lineGate})
            gate->release(gate->heldCount() - 1);
        // The release above picks the last held call at each gate, which belongs to the new
        // business: index 1 when the former load is also waiting, index 0 when it isn't.
        awaitTask(std::move(second));
        QCOMPARE(f.snapshot()->netVat, 900.0);
        // Set to a figure other than 900, so an answer for the former business that got through
        // would be noticed.
        f.vat->result.netVat = -250;
        f.releaseAll();
        awaitTask(std::move(first));
        QCOMPARE(f.snapshot()->netVat, 900.0);
    }

    void newestForcedLoadDecides() {
        Fixture f;
        f.holdAll(true);
        // The two loads get different VAT figures, 100 and 200, so the snapshot shows which of
        // them was published.
        f.vat->result.netVat = 100;
        QCoro::Task<void> older = f.model->load(business(), true);
        f.vat->result.netVat = 200;
        QCoro::Task<void> newer = f.model->load(business(), true);
        // A forced load doesn't wait for the one under way or join it, so both sets of five are
        // waiting, the older at index 0 and the newer at index 1.
        QCOMPARE(f.requestCount(), 10);
        // The newer load ends first; the older one's later answer must not replace it.
        for (CallGate* gate : {&f.reports->gate, &f.vat->gate, &f.ledger->gate, &f.invoices->gate, &f.ledger->lineGate})
            gate->release(1);
        awaitTask(std::move(newer));
        QCOMPARE(f.snapshot()->netVat, 200.0);
        f.holdAll(false);
        f.releaseAll();
        awaitTask(std::move(older));
        // The older load still runs to its end and its task can be awaited, but its 100 is
        // dropped.
        QCOMPARE(f.snapshot()->netVat, 200.0);
    }

    void failureOfOneSourceFailsTheDashboard_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("report") << "report";
        QTest::newRow("vat") << "vat";
        QTest::newRow("transactions") << "transactions";
        QTest::newRow("invoices") << "invoices";
        QTest::newRow("lines") << "lines";
    }

    void failureOfOneSourceFailsTheDashboard() {
        QFETCH(QString, source);
        Fixture f;
        // The text names the source, so the comparison below also proves that the message comes
        // from the source that failed.
        const TelmoraError error = TelmoraError::server(422, QStringLiteral("Felet från ") + source);
        if (source == "report") f.reports->failures.failNext(error);
        if (source == "vat") f.vat->failures.failNext(error);
        if (source == "transactions") f.ledger->failures.failNext(error);
        if (source == "invoices") f.invoices->failures.failNext(error);
        if (source == "lines") f.ledger->lineFailures.failNext(error);
        // The error doesn't come out of the awaited task. The model turns it into the Failed
        // state.
        awaitTask(f.model->load(business()));
        QCOMPARE(f.failure(), std::optional<QString>(error.userMessage()));
        QVERIFY(!f.snapshot());
        // A failed dashboard loads again without force.
        awaitTask(f.model->load(business()));
        // The queued failure was used up by the first load, so the second finds all sources
        // working.
        QVERIFY(f.snapshot());
    }

    void firstFailureInWaitingOrderWins() {
        Fixture f;
        // The lines failure is queued first and VAT second, so the order of queuing can't explain
        // the expected "moms". The model reports the source it waits for earliest, and the other
        // two messages don't appear.
        f.ledger->lineFailures.failNext(TelmoraError::server(422, "linjer"));
        f.vat->failures.failNext(TelmoraError::server(422, "moms"));
        f.invoices->failures.failNext(TelmoraError::server(422, "fakturor"));
        awaitTask(f.model->load(business()));
        QCOMPARE(f.failure(), std::optional<QString>("moms"));
    }

    void foreignErrorShowsTheNetworkText() {
        Fixture f;
        // An exception that isn't a TelmoraError has no text meant for users, so "boom" must give
        // way to the general network message.
        f.reports->failures.failNext(std::make_exception_ptr(std::runtime_error("boom")));
        awaitTask(f.model->load(business()));
        QCOMPARE(f.failure(), std::optional<QString>(L10n::string("error.network")));
    }

    void withoutInvoiceSourceNoReceivables() {
        // A missing invoice source is no failure: the load still ends in a snapshot, with zero
        // amounts and counts.
        Fixture f(false);
        awaitTask(f.model->load(business()));
        QVERIFY(f.snapshot());
        QCOMPARE(f.snapshot()->charts.invoices, (InvoiceSplit{0, 0, 0, 0}));
        QVERIFY(f.invoices->calls.isEmpty());
    }

    void clockPlacesTodayButNotThePeriod() {
        // A clock far before the period: only the period's first month is charted.
        Fixture f(true, QDateTime(QDate(1999, 6, 30), QTime(12, 0)));
        awaitTask(f.model->load(business()));
        // The period follows the system date, so a clock set to 1999 doesn't move it.
        QCOMPARE(f.snapshot()->period.start, thisYear() + "-01-01");
        // Today comes from the clock and lies before the period, which leaves the single first
        // month in the chart.
        QCOMPARE(f.snapshot()->charts.months.size(), 1);
        QCOMPARE(f.snapshot()->charts.months.first().month, thisYear() + "-01-01");
    }

    void fiscalYearOfTheBusiness() {
        Fixture f;
        // The dates cross a calendar year and must be used as given, whatever the current year is.
        awaitTask(f.model->load(business("2025-07-01", "2026-06-30")));
        QCOMPARE(f.snapshot()->period, (FiscalPeriod{"2025-07-01", "2026-06-30"}));
    }

    void todayIsTheLocalDate_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("today");
        // Stockholm is an hour ahead of UTC in winter, two in summer.
        QTest::newRow("new year's eve late in UTC")
            << QDateTime(QDate(2025, 12, 31), QTime(23, 30), QTimeZone::utc()) << "2026-01-01";
        // 22:10 plus two hours is 00:10 on 1 June. With the winter offset of one hour it would
        // still be 31 May, so this row catches a fixed offset.
        QTest::newRow("last of May in summer time")
            << QDateTime(QDate(2026, 5, 31), QTime(22, 10), QTimeZone::utc()) << "2026-06-01";
        // At noon neither offset reaches midnight, so the date stays the same.
        QTest::newRow("midday") << QDateTime(QDate(2026, 3, 5), QTime(12, 0), QTimeZone::utc()) << "2026-03-05";
    }

    void todayIsTheLocalDate() {
        QFETCH(QDateTime, now);
        QFETCH(QString, today);
        // No load is needed, because the date comes straight from the clock given to the model.
        Fixture f(true, now);
        QCOMPARE(f.model->todayString(), today);
    }

    void resultRowsAreIncomeThenExpensesAtMostEight() {
        DashboardSnapshot snapshot;
        for (int index = 0; index < 5; ++index)
            snapshot.incomeStatement.income.append(
                balance("i" + QString::number(index), QString::number(3000 + index)));
        for (int index = 0; index < 6; ++index)
            snapshot.incomeStatement.expenses.append(
                balance("e" + QString::number(index), QString::number(5000 + index)));
        QStringList ids;
        for (const AccountBalance& row : snapshot.resultRows())
            ids << row.accountID;
        // All five income rows come first and the expenses fill the places left up to eight, 8 - 5
        // = 3, so e3 to e5 are cut. The order inside both lists is kept.
        QCOMPARE(ids, (QStringList{"i0", "i1", "i2", "i3", "i4", "e0", "e1", "e2"}));
    }

    void sessionEndForgetsAndDropsLateAnswers() {
        Fixture f;
        awaitTask(f.model->load(business()));
        QVERIFY(f.snapshot());
        f.holdAll(true);
        // Must be forced, since the dashboard is already loaded and an unforced call would send
        // nothing that could arrive late.
        QCoro::Task<void> late = f.model->load(business(), true);
        f.model->forgetSession();
        // The figures are gone as soon as the session is forgotten, while five requests are still
        // waiting.
        QCOMPARE(f.model->state(), DashboardViewModel::State(DashboardViewModel::Idle{}));
        f.holdAll(false);
        f.releaseAll();
        awaitTask(std::move(late));
        // The late answers complete their task without error but must not bring back the figures
        // of a session that has ended.
        QCOMPARE(f.model->state(), DashboardViewModel::State(DashboardViewModel::Idle{}));
    }
};

// Defines main for this test class alone, so it has to be built as its own executable, apart from
// other tests with a main.
QTEST_GUILESS_MAIN(tst_DashboardViewModel)
#include "tst_DashboardViewModel.moc"
