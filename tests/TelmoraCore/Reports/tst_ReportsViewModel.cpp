/*
 * Checks the state that the reports screen shows: the chosen report period, the VAT period and the
 * outcome of loading both. A fixture joins the view model to fake report and VAT services and to a
 * clock set by hand, so dates are fixed and no network is used. A selection changes the period at
 * once and then starts a load that asks both services. The fakes can hold their answers back,
 * which lets the tests look at the loading state and decide the order in which answers arrive.
 * Later tests cover stale figures, overtaken loads and the end of a session.
 */
#include "TelmoraCore/Reports/ReportsViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AuthTestSupport.h"
#include "support/AwaitTask.h"
#include "support/ReportFakes.h"

#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

// Needed so that these types can be data columns, which Qt Test stores as QVariant. The
// declarations must come before their first use and stand outside the namespaces.
Q_DECLARE_METATYPE(ReportsViewModel::PeriodChoice)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A QDateTime built without a zone is in local time. Noon keeps these dates well away from
// midnight; the tests about day limits build their times themselves.
QDateTime localNoon(int year, int month, int day) { return QDateTime(QDate(year, month, day), QTime(12, 0)); }

// Both fiscal dates are empty unless given, which stands for a company without a stored fiscal
// year. The VAT setting is left at its default, so tests that need one assign vatPeriod
// afterwards.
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

// Holds the fakes beside the model, so a test can set their answers and read their calls while the
// model uses the same objects. The default clock of 15 May 2024 makes Q2 2024 the first VAT
// period, index 1, and several tests build on that. The model is created last, since it needs the
// clock, and is destroyed first.
struct Fixture {
    std::shared_ptr<FakeReports> reports = std::make_shared<FakeReports>();
    std::shared_ptr<FakeVat> vat = std::make_shared<FakeVat>();
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<ReportsViewModel> model;

    explicit Fixture(QDateTime now = localNoon(2024, 5, 15)) : clock(std::make_shared<ManualClock>(now)) {
        reports->report = sampleReport();
        model = std::make_unique<ReportsViewModel>(reports, vat, clock);
    }
};

} // namespace

class tst_ReportsViewModel : public QObject {
    Q_OBJECT

private slots:
    // Indexes start at zero, so May lies in quarter 1 and December in quarter 3. The rows five
    // minutes from New Year go wrong if the clock is read in UTC in a zone far enough from it:
    // 00:05 on 1 January is still December in UTC when local time is ahead.
    void creationSelectsTheQuarterOfNow_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("index");
        QTest::newRow("15 May") << localNoon(2024, 5, 15) << 1;
        QTest::newRow("1 January") << QDateTime(QDate(2024, 1, 1), QTime(0, 5)) << 0;
        QTest::newRow("31 December") << QDateTime(QDate(2024, 12, 31), QTime(23, 55)) << 3;
        QTest::newRow("30 September") << localNoon(2024, 9, 30) << 2;
    }
    void creationSelectsTheQuarterOfNow() {
        QFETCH(QDateTime, now);
        QFETCH(int, index);
        Fixture f(now);
        const ReportsViewModel& model = *f.model;
        QCOMPARE(model.vatPeriodType(), VatPeriodType::quarterly);
        QCOMPARE(model.vatPeriod(), VatPeriods::descriptor(VatPeriodType::quarterly, 2024, index));
        QCOMPARE(model.vatPeriods(), VatPeriods::descriptors(VatPeriodType::quarterly, 2024));
        QCOMPARE(model.vatPeriods().size(), 4);
        // The list runs from the newest period to the oldest, so its first entry is the fourth
        // quarter.
        QCOMPARE(model.vatPeriods().first().index, 3);
        QCOMPARE(model.vatPeriodOptions(), model.vatPeriods());
        QCOMPARE(model.choice(), ReportsViewModel::PeriodChoice::fiscalYear);
        // The report period is the calendar year of the same clock.
        QCOMPARE(model.period(), FiscalPeriod::calendarYear(now));
        QVERIFY(std::holds_alternative<ReportsViewModel::Idle>(model.state()));
        QCOMPARE(model.report(), std::nullopt);
        QCOMPARE(model.vatResult(), std::nullopt);
        QCOMPARE(model.errorMessage(), std::nullopt);
        QVERIFY(!model.isLoading());
        // Creating the model sends no request; loading waits for a call that brings a business.
        QVERIFY(f.reports->calls.isEmpty() && f.vat->calls.isEmpty());
    }

    void periodChoicesHaveTheirTitles() {
        using Choice = ReportsViewModel::PeriodChoice;
        QCOMPARE(allCases<Choice>(), (QList<Choice>{Choice::fiscalYear, Choice::thisYear, Choice::lastYear}));
        QCOMPARE(toRaw(Choice::lastYear), QString("lastYear"));
        QCOMPARE(fromRaw<Choice>("thisYear"), std::optional(Choice::thisYear));
        // Raw names are matched with case, and an unknown one gives no value instead of a default.
        QCOMPARE(fromRaw<Choice>("ThisYear"), std::nullopt);
        QCOMPARE(ReportsViewModel::title(Choice::fiscalYear), L10n::string("menu.currentFiscalYear"));
        QCOMPARE(ReportsViewModel::title(Choice::thisYear), L10n::string("menu.thisYear"));
        QCOMPARE(ReportsViewModel::title(Choice::lastYear), L10n::string("menu.lastYear"));
        // Catches a lookup that merely hands back its key, which the comparisons above would
        // accept on both sides.
        QVERIFY(ReportsViewModel::title(Choice::lastYear) != "menu.lastYear");
    }

    void loadFetchesBothTogether() {
        Fixture f;
        // With both gates closed neither service can answer, so the calls recorded after load
        // returns show that the second request did not wait for the first.
        f.reports->gate.holdCalls = true;
        f.vat->gate.holdCalls = true;
        QSignalSpy states(f.model.get(), &ReportsViewModel::stateChanged);
        auto task = f.model->load(business());
        QVERIFY(f.model->isLoading());
        // Both requests are under way before either answers.
        QCOMPARE(f.reports->calls, (QList<FakeReports::Call>{{"b-1", f.model->period().start, f.model->period().end}}));
        QCOMPARE(f.vat->calls, (QList<FakeVat::Call>{{"b-1", {"2024-04-01", "2024-06-30"}}}));
        // A second load meanwhile stays in loading without telling anyone again.
        auto second = f.model->load(business());
        // Still the one change into loading, although load has been called twice.
        QCOMPARE(states.count(), 1);
        // Both loads get their answers now, yet the count below rises just from 1 to 2: one change
        // into loading and one out of it.
        f.vat->gate.releaseAll();
        f.reports->gate.releaseAll();
        QCOMPARE(f.model->report(), std::optional(sampleReport()));
        QVERIFY(f.model->vatResult().has_value());
        QCOMPARE(f.model->vatResult()->periodStart, QString("2024-04-01"));
        QCOMPARE(f.model->errorMessage(), std::nullopt);
        QVERIFY(!f.model->isLoading());
        QCOMPARE(states.count(), 2);
    }

    // The number is read as two bits, 1 for the report and 2 for VAT, so 3 fails both. An
    // exception that is not a TelmoraError is shown with the text for network errors.
    void aFailureOfEitherShowsNeither_data() {
        QTest::addColumn<int>("failing"); // 1 report, 2 VAT, 3 both
        QTest::addColumn<bool>("telmoraError");
        QTest::addColumn<QString>("message");
        QTest::newRow("report, network") << 1 << true << TelmoraError::network().userMessage();
        QTest::newRow("VAT, 403") << 2 << true << TelmoraError::server(403).userMessage();
        QTest::newRow("both: the report's text") << 3 << true << TelmoraError::network().userMessage();
        QTest::newRow("not an application error") << 1 << false << L10n::string("error.network");
    }
    void aFailureOfEitherShowsNeither() {
        QFETCH(int, failing);
        QFETCH(bool, telmoraError);
        QFETCH(QString, message);
        Fixture f;
        if (failing & 1) {
            if (telmoraError)
                f.reports->failures.failNext(TelmoraError::network());
            else
                f.reports->failures.failNext(std::make_exception_ptr(std::runtime_error("boom")));
        }
        if (failing & 2)
            f.vat->failures.failNext(failing == 2 ? TelmoraError::server(403) : TelmoraError::sessionExpired());
        // The task itself ends well even when a service fails; the failure is found in the model's
        // state, not in the task's result.
        QVERIFY(awaitTask(f.model->load(business())).ok());
        QCOMPARE(f.model->errorMessage(), std::optional(message));
        QCOMPARE(f.model->report(), std::nullopt);
        QCOMPARE(f.model->vatResult(), std::nullopt);
        QVERIFY(!f.model->isLoading());
        // The VAT request was still waited for, never left running.
        QCOMPARE(f.vat->finished, 1);
        // The next load passes through loading again and can succeed.
        QVERIFY(awaitTask(f.model->load(business())).ok());
        // failNext fails a single call, so this second load gets real answers and must clear the
        // earlier error.
        QVERIFY(f.model->report().has_value());
    }

    // With 1 March 2025 as the current day, last year is 2024 and this year 2025. A stored fiscal
    // year is used as it stands, here July to June. If its end is missing, the start is ignored
    // too and the calendar year 2025 takes its place.
    void selectPeriodSetsThePeriodThenLoads_data() {
        QTest::addColumn<ReportsViewModel::PeriodChoice>("choice");
        QTest::addColumn<QString>("fiscalStart");
        QTest::addColumn<QString>("fiscalEnd");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        using Choice = ReportsViewModel::PeriodChoice;
        QTest::newRow("last year") << Choice::lastYear << "" << "" << "2024-01-01" << "2024-12-31";
        QTest::newRow("this year") << Choice::thisYear << "" << "" << "2025-01-01" << "2025-12-31";
        QTest::newRow("fiscal year stored") << Choice::fiscalYear << "2024-07-01" << "2025-06-30" << "2024-07-01"
                                            << "2025-06-30";
        QTest::newRow("fiscal year without one") << Choice::fiscalYear << "2024-07-01" << "" << "2025-01-01"
                                                 << "2025-12-31";
    }
    void selectPeriodSetsThePeriodThenLoads() {
        QFETCH(ReportsViewModel::PeriodChoice, choice);
        QFETCH(QString, fiscalStart);
        QFETCH(QString, fiscalEnd);
        QFETCH(QString, start);
        QFETCH(QString, end);
        Fixture f;
        // Choose another kind first, so that the chosen one is a change.
        const auto other = choice == ReportsViewModel::PeriodChoice::thisYear ? ReportsViewModel::PeriodChoice::lastYear
                                                                              : ReportsViewModel::PeriodChoice::thisYear;
        // This first load runs to its end before the gate closes and the spy is made, so what is
        // counted below belongs to the second selection alone.
        QVERIFY(awaitTask(f.model->selectPeriod(other, business(), localNoon(2025, 3, 1))).ok());
        f.reports->gate.holdCalls = true;
        QSignalSpy choices(f.model.get(), &ReportsViewModel::choiceChanged);
        auto task = f.model->selectPeriod(choice, business(fiscalStart, fiscalEnd), localNoon(2025, 3, 1));
        // The new selection shows at once, the results when the load ends.
        QCOMPARE(f.model->choice(), choice);
        QCOMPARE(choices.count(), 1);
        QCOMPARE(f.model->period(), (FiscalPeriod{start, end}));
        QVERIFY(f.model->isLoading());
        // The request already carries the new period, so the period has to be set before the load
        // starts.
        QCOMPARE(f.reports->calls.last(), (FakeReports::Call{"b-1", start, end}));
        f.reports->gate.releaseAll();
        // Read directly after the release, without awaiting the task: the model has its result by
        // the time releaseAll returns.
        QVERIFY(f.model->report().has_value());
    }

    void lastYearIsTheLocalCalendarYearBefore() {
        Fixture f;
        // Just after midnight on New Year's Day in Stockholm, still 2024 in UTC.
        const QDateTime newYear(QDate(2025, 1, 1), QTime(0, 30));
        QVERIFY(awaitTask(f.model->selectPeriod(ReportsViewModel::PeriodChoice::lastYear, business(), newYear)).ok());
        QCOMPARE(f.model->period(), (FiscalPeriod{"2024-01-01", "2024-12-31"}));
        // The same moment given in UTC, 23:30 on 31 December 2024 when local time is Stockholm's.
        // The answer must still be 2025, so the year has to be taken after conversion to local
        // time.
        QVERIFY(awaitTask(f.model->selectPeriod(ReportsViewModel::PeriodChoice::thisYear, business(),
                                                newYear.toUTC()))
                    .ok());
        QCOMPARE(f.model->period(), (FiscalPeriod{"2025-01-01", "2025-12-31"}));
    }

    // A new type moves to the last period of the selected year and not to the one that holds
    // today. From Q2 2024, monthly gives December with index 11, and yearly gives the single
    // period with index 0.
    void selectVatPeriodTypeTakesTheLastPeriodOfTheYear_data() {
        QTest::addColumn<VatPeriodType>("type");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::newRow("monthly") << VatPeriodType::monthly << 12 << 11;
        QTest::newRow("yearly") << VatPeriodType::yearly << 1 << 0;
    }
    void selectVatPeriodTypeTakesTheLastPeriodOfTheYear() {
        QFETCH(VatPeriodType, type);
        QFETCH(int, count);
        QFETCH(int, index);
        Fixture f; // Q2 2024 selected
        QVERIFY(awaitTask(f.model->selectVatPeriodType(type, business())).ok());
        QCOMPARE(f.model->vatPeriodType(), type);
        QCOMPARE(f.model->vatPeriod(), VatPeriods::descriptor(type, 2024, index));
        QCOMPARE(f.model->vatPeriods(), VatPeriods::descriptors(type, 2024));
        QCOMPARE(f.model->vatPeriods().size(), count);
        QCOMPARE(f.model->vatPeriodOptions(), f.model->vatPeriods());
        // The request must be for the period just selected; one built from the former quarter
        // would put the wrong figures under the new heading.
        QCOMPARE(f.vat->calls.last().period,
                 (FiscalPeriod{f.model->vatPeriod().periodStart, f.model->vatPeriod().periodEnd}));
        QVERIFY(f.model->vatResult().has_value());
    }

    // Choosing the period already shown sends no change signal but does fetch its figures again,
    // so it works as a refresh. A different period does both.
    void selectVatPeriodLoadsEvenWhenUnchanged() {
        Fixture f;
        QSignalSpy periods(f.model.get(), &ReportsViewModel::vatPeriodChanged);
        QVERIFY(awaitTask(f.model->selectVatPeriod(f.model->vatPeriod(), business())).ok());
        QCOMPARE(periods.count(), 0);
        QCOMPARE(f.vat->calls.size(), 1);
        const VatPeriodDescriptor q1 = VatPeriods::descriptor(VatPeriodType::quarterly, 2024, 0);
        QVERIFY(awaitTask(f.model->selectVatPeriod(q1, business())).ok());
        QCOMPARE(periods.count(), 1);
        QCOMPARE(f.vat->calls.last().period, (FiscalPeriod{"2024-01-01", "2024-03-31"}));
        // Another year's descriptor is taken as given; the options follow its year.
        const VatPeriodDescriptor old = VatPeriods::descriptor(VatPeriodType::quarterly, 2022, 2);
        QVERIFY(awaitTask(f.model->selectVatPeriod(old, business())).ok());
        // The clock's year comes first and the years go down to that of the chosen period, here
        // three years of four quarters. vatPeriods stays with the clock's year alone.
        QCOMPARE(f.model->vatPeriodOptions(), VatPeriods::descriptors(VatPeriodType::quarterly, 2024) +
                                                  VatPeriods::descriptors(VatPeriodType::quarterly, 2023) +
                                                  VatPeriods::descriptors(VatPeriodType::quarterly, 2022));
        QCOMPARE(f.model->vatPeriods(), VatPeriods::descriptors(VatPeriodType::quarterly, 2024));
    }

    // Years are offered whole. A fiscal year that starts on 2025-07-01 still brings in Q1 and Q2
    // of 2025, so the January row expects eight labels, from Q4 2026 down to Q1 2025.
    void earlierYearsBackToTheFirstFiscalYear_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("firstFiscalYearStart");
        QTest::addColumn<VatPeriodType>("type");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("yearly filer in the new year")
            << localNoon(2026, 2, 10) << "2024-01-01" << VatPeriodType::yearly
            << QStringList{VatPeriods::descriptor(VatPeriodType::yearly, 2026, 0).label,
                           VatPeriods::descriptor(VatPeriodType::yearly, 2025, 0).label,
                           VatPeriods::descriptor(VatPeriodType::yearly, 2024, 0).label};
        QTest::newRow("last year's Q4 in January")
            << localNoon(2026, 1, 15) << "2025-07-01" << VatPeriodType::quarterly
            << QStringList{"Q4 2026", "Q3 2026", "Q2 2026", "Q1 2026", "Q4 2025", "Q3 2025", "Q2 2025", "Q1 2025"};
        QTest::newRow("first fiscal year this year") << localNoon(2026, 1, 15) << "2026-01-01" << VatPeriodType::yearly
            << QStringList{VatPeriods::descriptor(VatPeriodType::yearly, 2026, 0).label};
    }
    void earlierYearsBackToTheFirstFiscalYear() {
        QFETCH(QDateTime, now);
        QFETCH(QString, firstFiscalYearStart);
        QFETCH(VatPeriodType, type);
        QFETCH(QStringList, labels);
        Fixture f(now);
        const Business owner = business(firstFiscalYearStart, firstFiscalYearStart.left(4) + "-12-31");
        // The load tells the model which business it serves, and with it the first fiscal year
        // that the options reach back to.
        QVERIFY(awaitTask(f.model->load(owner)).ok());
        QVERIFY(awaitTask(f.model->selectVatPeriodType(type, owner)).ok());
        QStringList shown;
        for (const VatPeriodDescriptor& option : f.model->vatPeriodOptions())
            shown << option.label;
        QCOMPARE(shown, labels);
        // The oldest offered period can be chosen and its return is loaded.
        const VatPeriodDescriptor oldest = f.model->vatPeriodOptions().last();
        QVERIFY(awaitTask(f.model->selectVatPeriod(oldest, owner)).ok());
        QCOMPARE(f.vat->calls.last().period, (FiscalPeriod{oldest.periodStart, oldest.periodEnd}));
        // A type change keeps that year.
        QVERIFY(awaitTask(f.model->selectVatPeriodType(VatPeriodType::monthly, owner)).ok());
        // The year comes from the selected period, not from the clock: in the first row the clock
        // says 2026 while 2024 stays selected.
        QCOMPARE(f.model->vatPeriod().year, oldest.year);
    }

    // Picking the type already shown (a picker's activation of its current item) is no choice.
    void rePickingTheTypeChangesNothing() {
        Fixture f; // Q2 2024 selected
        QVERIFY(awaitTask(f.model->load(business())).ok());
        QSignalSpy periods(f.model.get(), &ReportsViewModel::vatPeriodChanged);
        // Unlike selectVatPeriod, which loads even when nothing changes, an unchanged type sends
        // neither signal nor request. Otherwise the selection would jump from Q2 to Q4, the last
        // quarter of the year.
        QVERIFY(awaitTask(f.model->selectVatPeriodType(VatPeriodType::quarterly, business())).ok());
        QCOMPARE(f.model->vatPeriod(), VatPeriods::descriptor(VatPeriodType::quarterly, 2024, 1));
        QCOMPARE(periods.count(), 0);
        // The one call is that of the load at the start.
        QCOMPARE(f.vat->calls.size(), 1);
    }

    // The books reach back past the stored fiscal year once the owner moves it on: last year's
    // periods stay offered, as far back as the earliest fiscal year or voucher the server holds,
    // and up to the clock's year, however long the application has been open.
    void yearsReachBackToTheEarliestBooks_data() {
        QTest::addColumn<QDateTime>("made");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("storedStart");
        QTest::addColumn<std::optional<QString>>("firstDay");
        QTest::addColumn<QList<int>>("years");
        QTest::newRow("the year moved on in January")
            << localNoon(2027, 1, 4) << localNoon(2027, 1, 4) << "2027-01-01" << std::optional<QString>("2026-01-01")
            << QList<int>{2027, 2026};
        QTest::newRow("a voucher before the first fiscal year")
            << localNoon(2027, 1, 4) << localNoon(2027, 1, 4) << "2027-01-01" << std::optional<QString>("2025-12-28")
            << QList<int>{2027, 2026, 2025};
        QTest::newRow("nothing booked yet") << localNoon(2027, 1, 4) << localNoon(2027, 1, 4) << "2027-01-01"
                                            << std::optional<QString>() << QList<int>{2027};
        QTest::newRow("the new year came while open")
            << localNoon(2026, 12, 30) << QDateTime(QDate(2027, 1, 1), QTime(0, 5)) << "2026-01-01"
            << std::optional<QString>("2026-01-01") << QList<int>{2027, 2026};
    }
    void yearsReachBackToTheEarliestBooks() {
        QFETCH(QDateTime, made);
        QFETCH(QDateTime, now);
        QFETCH(QString, storedStart);
        QFETCH(std::optional<QString>, firstDay);
        QFETCH(QList<int>, years);
        Fixture f(made);
        f.vat->firstDay = firstDay;
        // Set after the model exists, so a model that kept the year of its creation would miss
        // 2027 in the last row.
        f.clock->set(now);
        Business owner = business(storedStart, storedStart.left(4) + "-12-31");
        // A yearly filer has one period per year, so the options read directly as the list of
        // years.
        owner.vatPeriod = "yearly";
        QVERIFY(awaitTask(f.model->load(owner)).ok());
        QList<int> shown;
        for (const VatPeriodDescriptor& option : f.model->vatPeriodOptions())
            shown << option.year;
        QCOMPARE(shown, years);
        // Last year's period can be chosen and its return is loaded.
        const VatPeriodDescriptor oldest = f.model->vatPeriodOptions().last();
        QVERIFY(awaitTask(f.model->selectVatPeriod(oldest, owner)).ok());
        QCOMPARE(f.vat->calls.last().period, (FiscalPeriod{oldest.periodStart, oldest.periodEnd}));
    }

    // The screen opens on the company's own VAT period, on the period that holds today; another
    // type picked stays until the setting changes.
    void opensOnTheCompanysPeriodType_data() {
        QTest::addColumn<std::optional<QString>>("setting");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<VatPeriodType>("type");
        QTest::addColumn<int>("index");
        QTest::newRow("monthly in January") << std::optional<QString>("monthly") << localNoon(2027, 1, 4)
                                            << VatPeriodType::monthly << 0;
        QTest::newRow("monthly on 31 December") << std::optional<QString>("monthly")
                                                << QDateTime(QDate(2026, 12, 31), QTime(23, 55))
                                                << VatPeriodType::monthly << 11;
        QTest::newRow("monthly on 29 February") << std::optional<QString>("monthly") << localNoon(2028, 2, 29)
                                                << VatPeriodType::monthly << 1;
        QTest::newRow("yearly") << std::optional<QString>("yearly") << localNoon(2027, 1, 4) << VatPeriodType::yearly
                                << 0;
        QTest::newRow("quarterly") << std::optional<QString>("quarterly") << localNoon(2026, 11, 2)
                                   << VatPeriodType::quarterly << 3;
        QTest::newRow("no setting") << std::optional<QString>() << localNoon(2026, 11, 2) << VatPeriodType::quarterly
                                    << 3;
    }
    void opensOnTheCompanysPeriodType() {
        QFETCH(std::optional<QString>, setting);
        QFETCH(QDateTime, now);
        QFETCH(VatPeriodType, type);
        QFETCH(int, index);
        Fixture f(now);
        Business owner = business();
        owner.vatPeriod = setting;
        // The first load takes over the company's setting before it asks for VAT, so the request
        // is already for the right period.
        QVERIFY(awaitTask(f.model->loadIfStale(owner)).ok());
        QCOMPARE(f.model->vatPeriodType(), type);
        const VatPeriodDescriptor own = VatPeriods::descriptor(type, now.date().year(), index);
        QCOMPARE(f.model->vatPeriod(), own);
        QCOMPARE(f.vat->calls.last().period, (FiscalPeriod{own.periodStart, own.periodEnd}));
        QCOMPARE(f.model->vatPeriods(), VatPeriods::descriptors(type, now.date().year()));

        // Picks a type that differs from the row's own, so that the selection is a real change.
        const VatPeriodType other = type == VatPeriodType::yearly ? VatPeriodType::monthly : VatPeriodType::yearly;
        QVERIFY(awaitTask(f.model->selectVatPeriodType(other, owner)).ok());
        // Marks the held figures as out of date. Without it the next loadIfStale could skip its
        // work, and the check that the user's pick stays would prove little.
        BookkeepingNotifications::shared().postChanged();
        QVERIFY(awaitTask(f.model->loadIfStale(owner)).ok());
        QCOMPARE(f.model->vatPeriodType(), other); // the user's pick stays
        // The new setting differs from the old one in each row. In the yearly row it equals the
        // monthly type picked above, and a load is still expected there.
        owner.vatPeriod = setting == QStringLiteral("monthly") ? "quarterly" : "monthly";
        const int calls = f.vat->calls.size();
        // No posting is announced before this call, so the changed setting alone has to make the
        // figures stale.
        QVERIFY(awaitTask(f.model->loadIfStale(owner)).ok()); // a changed setting is followed
        QCOMPARE(f.vat->calls.size(), calls + 1);
        QCOMPARE(f.model->vatPeriodType(), *fromRaw<VatPeriodType>(*owner.vatPeriod));
    }

    // A period chosen before the first load is the user's choice: the setting does not undo it.
    void aPeriodChosenBeforeTheFirstLoadStays() {
        Fixture f;
        Business owner = business();
        owner.vatPeriod = "monthly";
        const VatPeriodDescriptor q1 = VatPeriods::descriptor(VatPeriodType::quarterly, 2024, 0);
        QVERIFY(awaitTask(f.model->selectVatPeriod(q1, owner)).ok());
        QCOMPARE(f.model->vatPeriod(), q1);
        QCOMPARE(f.vat->calls.last().period, (FiscalPeriod{"2024-01-01", "2024-03-31"}));
        QVERIFY(awaitTask(f.model->loadIfStale(owner)).ok());
        QCOMPARE(f.model->vatPeriod(), q1);
        // Still one request: choosing the period has already loaded this business, so loadIfStale
        // finds nothing to do.
        QCOMPARE(f.vat->calls.size(), 1);
    }

    // Covers the reasons for loadIfStale to fetch again: a notice that the bookkeeping changed, or
    // another business. Asked again for the same business with nothing changed, it sends no
    // request.
    void aChangeOfBusinessOrOfTheBookkeepingLoadsAgain() {
        Fixture f;
        Business other = business();
        other.id = "b-2";
        QVERIFY(awaitTask(f.model->loadIfStale(business())).ok());
        QVERIFY(awaitTask(f.model->loadIfStale(business())).ok());
        QCOMPARE(f.vat->calls.size(), 1); // held for this business: nothing new
        // Postings made on another screen.
        BookkeepingNotifications::shared().postChanged();
        QVERIFY(awaitTask(f.model->loadIfStale(business())).ok());
        QCOMPARE(f.vat->calls.size(), 2);
        // Another business: the former figures go at once, and their late answer is dropped.
        f.vat->gate.holdCalls = true;
        // The two amounts mark the loads: 111 is set before the one for the former business, 321
        // before the one for the new.
        f.vat->result.netVat = 111;
        auto late = f.model->load(business());
        f.vat->result.netVat = 321;
        auto fresh = f.model->loadIfStale(other);
        // Cleared while both answers are still held, so one company's figures do not stand under
        // another's name during the load.
        QVERIFY(!f.model->vatResult());
        QCOMPARE(f.vat->calls.last().businessID, QString("b-2"));
        // Held requests are numbered from zero in the order they were made, so this answers the
        // new business first. The older answer comes with releaseAll and must leave 321 in place.
        f.vat->gate.release(1);
        awaitTask(std::move(fresh));
        QCOMPARE(f.model->vatResult()->netVat, 321.0);
        f.vat->gate.releaseAll();
        awaitTask(std::move(late));
        QCOMPARE(f.model->vatResult()->netVat, 321.0);
    }

    // Two selections are under way at once and their answers arrive in reverse order. The later
    // selection decides what is shown, not the later answer, or the report of last year would
    // appear under the choice of this year.
    void theNewestLoadDecides() {
        Fixture f;
        f.reports->gate.holdCalls = true;
        using Choice = ReportsViewModel::PeriodChoice;
        auto first = f.model->selectPeriod(Choice::lastYear, business(), localNoon(2025, 3, 1));
        FinancialReport newer = sampleReport();
        // A changed start date makes this report unequal to the sample, so the comparisons can
        // tell the two apart.
        newer.trialBalance.periodStart = "2025-01-01";
        f.reports->report = newer;
        auto second = f.model->selectPeriod(Choice::thisYear, business(), localNoon(2025, 3, 1));
        f.reports->gate.release(1); // the newer answers first
        QCOMPARE(f.model->report(), std::optional(newer));
        f.reports->gate.release(0); // the older answer for last year arrives late
        QCOMPARE(f.model->report(), std::optional(newer));
        QCOMPARE(f.model->choice(), Choice::thisYear);
    }

    // Moves the choice, the period and the VAT type away from their first values, so that
    // returning to them can be seen. A load is left unanswered to check that it cannot bring the
    // former owner's data back.
    void sessionEndForgetsEverything() {
        Fixture f;
        QVERIFY(awaitTask(f.model->selectPeriod(ReportsViewModel::PeriodChoice::lastYear, business(),
                                                localNoon(2025, 3, 1)))
                    .ok());
        QVERIFY(awaitTask(f.model->selectVatPeriodType(VatPeriodType::monthly, business())).ok());
        QVERIFY(f.model->report().has_value());
        f.reports->gate.holdCalls = true;
        auto pending = f.model->load(business());
        // Takes effect at once, without waiting for the load that is still held.
        f.model->forgetSession();
        QVERIFY(std::holds_alternative<ReportsViewModel::Idle>(f.model->state()));
        QCOMPARE(f.model->choice(), ReportsViewModel::PeriodChoice::fiscalYear);
        QCOMPARE(f.model->vatPeriodType(), VatPeriodType::quarterly);
        // The period is that of the model's clock, 2024, and not of the 2025 day passed with the
        // last selection.
        QCOMPARE(f.model->period(), FiscalPeriod::calendarYear(f.clock->now()));
        // The answer for the former owner is dropped.
        f.reports->gate.releaseAll();
        // The former owner's answer has arrived by now, and the state must still be idle, neither
        // loaded nor failed.
        QVERIFY(std::holds_alternative<ReportsViewModel::Idle>(f.model->state()));
        QCOMPARE(f.model->report(), std::nullopt);
    }
};

// A core application without a GUI is enough here: the view model is tested through its values and
// signals, with no widgets.
QTEST_GUILESS_MAIN(tst_ReportsViewModel)
#include "tst_ReportsViewModel.moc"
