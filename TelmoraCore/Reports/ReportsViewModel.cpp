/*
 * Holds the selected report period, the selected VAT period and one load state that covers both
 * results. The select methods change a selection first and then run load, which starts three
 * requests together and settles them into a single Loaded or Failed state. Each load takes a new
 * generation number and forgetSession advances it too, so an answer that arrives late is dropped.
 * Bookkeeping changes only raise a flag, which loadIfStale reads when deciding whether held
 * figures will do.
 */
#include "TelmoraCore/Reports/ReportsViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"

#include <QPointer>

#include <algorithm>

namespace {

using ViewModelSupport::assign;
using ViewModelSupport::failureMessage;

// The parameters are taken by value so that the coroutine frame owns them across the suspension.
// As a free function it does not touch the view model, which may be gone before the answer comes.
QCoro::Task<FinancialReport> fetchReport(std::shared_ptr<ReportsProviding> reports, QString businessID,
                                         FiscalPeriod period) {
    co_return co_await reports->financialReport(businessID, period.start, period.end);
}

QCoro::Task<VatReturnResult> fetchVatReturn(std::shared_ptr<VatProviding> vat, QString businessID,
                                            VatPeriodDescriptor descriptor) {
    // A local, not a braced temporary inside the awaited call (GCC 12 destroys that twice).
    FiscalPeriod period{descriptor.periodStart, descriptor.periodEnd};
    co_return co_await vat->vatReturn(businessID, std::move(period));
}

} // namespace

// A new choice needs a text here and an entry in both lists below; a value matching no case gives
// a null text.
QString toRaw(ReportsViewModel::PeriodChoice choice) {
    switch (choice) {
    case ReportsViewModel::PeriodChoice::fiscalYear: return QStringLiteral("fiscalYear");
    case ReportsViewModel::PeriodChoice::thisYear: return QStringLiteral("thisYear");
    case ReportsViewModel::PeriodChoice::lastYear: return QStringLiteral("lastYear");
    }
    return {};
}

template <> std::optional<ReportsViewModel::PeriodChoice> fromRaw<ReportsViewModel::PeriodChoice>(const QString& raw) {
    using Choice = ReportsViewModel::PeriodChoice;
    return matchingRaw(raw, {Choice::fiscalYear, Choice::thisYear, Choice::lastYear});
}

template <> QList<ReportsViewModel::PeriodChoice> allCases<ReportsViewModel::PeriodChoice>() {
    using Choice = ReportsViewModel::PeriodChoice;
    return {Choice::fiscalYear, Choice::thisYear, Choice::lastYear};
}

QString ReportsViewModel::title(PeriodChoice choice) {
    switch (choice) {
    case PeriodChoice::fiscalYear: return L10n::string(QStringLiteral("menu.currentFiscalYear"));
    case PeriodChoice::thisYear: return L10n::string(QStringLiteral("menu.thisYear"));
    case PeriodChoice::lastYear: return L10n::string(QStringLiteral("menu.lastYear"));
    }
    return {};
}

ReportsViewModel::ReportsViewModel(std::shared_ptr<ReportsProviding> reports, std::shared_ptr<VatProviding> vat,
                                   std::shared_ptr<const TelmoraClock> clock, QObject* parent)
    : QObject(parent), m_reports(std::move(reports)), m_vat(std::move(vat)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    // Reads m_clock, so it must follow the initialisers, which put in a SystemClock when the
    // caller passed null.
    resetSelections();
    // Nothing is reloaded here; the flag waits for the next loadIfStale. With this as the context
    // object, the connection ends when the view model does.
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this,
            [this] { m_changedSinceLoad = true; });
}

// The local day decides: at UTC+1, 23:30 UTC on 31 December is already 1 January, which means
// another year and another VAT period.
QDate ReportsViewModel::today() const { return m_clock->now().toLocalTime().date(); }

void ReportsViewModel::resetSelections() {
    // The report period follows the clock of this moment; the choice says fiscal year until the
    // reports screen first chooses (it chooses the fiscal year each time it is shown).
    setPeriod(FiscalPeriod::calendarYear(m_clock->now()));
    setChoice(PeriodChoice::fiscalYear);
    // With no setting remembered, the next load treats the business's VAT setting as new and
    // applies it over the quarterly start below.
    m_vatSettingTaken.reset();
    selectTodaysVatPeriod(VatPeriodType::quarterly);
}

void ReportsViewModel::selectTodaysVatPeriod(VatPeriodType type) {
    setVatPeriodType(type);
    // Taken once, so that month and year come from the same day even if midnight passes.
    const QDate day = today();
    const int periods = VatPeriodTypes::periodsPerYear(type);
    // The index counts from 0 and the division drops the remainder: with four periods a year,
    // August gives 7 * 4 / 12 = 2, the third quarter.
    const int index = std::clamp((day.month() - 1) * periods / 12, 0, periods - 1);
    setVatPeriod(VatPeriods::descriptor(type, day.year(), index));
    setVatPeriods(VatPeriods::descriptors(type, day.year()));
}

void ReportsViewModel::setState(const State& state) { assign(this, m_state, state, &ReportsViewModel::stateChanged); }
void ReportsViewModel::setPeriod(const FiscalPeriod& period) {
    assign(this, m_period, period, &ReportsViewModel::periodChanged);
}
void ReportsViewModel::setChoice(PeriodChoice choice) { assign(this, m_choice, choice, &ReportsViewModel::choiceChanged); }
void ReportsViewModel::setVatPeriod(const VatPeriodDescriptor& descriptor) {
    assign(this, m_vatPeriod, descriptor, &ReportsViewModel::vatPeriodChanged);
}
void ReportsViewModel::setVatPeriods(const QList<VatPeriodDescriptor>& periods) {
    assign(this, m_vatPeriods, periods, &ReportsViewModel::vatPeriodsChanged);
}
void ReportsViewModel::setVatPeriodType(VatPeriodType type) {
    assign(this, m_vatPeriodType, type, &ReportsViewModel::vatPeriodTypeChanged);
}

std::optional<FinancialReport> ReportsViewModel::report() const {
    if (const auto* loaded = std::get_if<Loaded>(&m_state))
        return loaded->report;
    return std::nullopt;
}

// Comes from the same load as report(), so the two are present together or absent together.
std::optional<VatReturnResult> ReportsViewModel::vatResult() const {
    if (const auto* loaded = std::get_if<Loaded>(&m_state))
        return loaded->vatReturn;
    return std::nullopt;
}

std::optional<QString> ReportsViewModel::errorMessage() const {
    if (const auto* failed = std::get_if<Failed>(&m_state))
        return failed->message;
    return std::nullopt;
}

QList<VatPeriodDescriptor> ReportsViewModel::vatPeriodOptions() const {
    const int newest = std::max(today().year(), m_vatPeriod.year);
    // Including the selected year keeps the current selection among the options. With today in
    // 2025, a selected year of 2024 and a first year of 2023, the list runs 2025, 2024, 2023;
    // without a first year it stops at 2024.
    const int oldest = std::min({m_firstVatYear.value_or(newest), m_vatPeriod.year, newest});
    QList<VatPeriodDescriptor> options;
    for (int year = newest; year >= oldest; --year)
        options.append(VatPeriods::descriptors(m_vatPeriodType, year));
    return options;
}

QCoro::Task<void> ReportsViewModel::loadIfStale(Business business) {
    // A load under way counts as held, so a second call does not start the same requests again.
    // Idle and Failed always lead to a load.
    const bool held = std::holds_alternative<Loaded>(m_state) || std::holds_alternative<Loading>(m_state);
    const bool sameSetting = m_vatSettingTaken && m_vatSettingTaken->second == business.vatPeriod;
    if (held && m_businessID == business.id && sameSetting && !m_changedSinceLoad)
        co_return;
    co_await load(std::move(business));
}

QCoro::Task<void> ReportsViewModel::load(Business business) {
    // Loading replaces whatever is held, so another business's figures go at once.
    if (m_businessID != business.id)
        m_firstBookedYear.reset();
    m_businessID = business.id;
    // The screen opens on the company's own VAT period; a type picked afterwards stays until
    // the business or its setting changes.
    if (!takeVatSetting(business)) {
        // A missing setting, or a text that fromRaw does not recognise, leaves the VAT selection
        // as it was.
        if (const std::optional<VatPeriodType> own =
                business.vatPeriod ? fromRaw<VatPeriodType>(*business.vatPeriod) : std::nullopt)
            selectTodaysVatPeriod(*own);
    }
    const std::optional<QDate> storedStart = TelmoraDate::calendarDate(business.fiscalYearStart);
    m_storedFiscalYear = storedStart ? std::optional<int>(storedStart->year()) : std::nullopt;
    updateFirstVatYear();
    // Cleared before the requests start, so a change announced while they run raises it again and
    // the next loadIfStale reloads.
    m_changedSinceLoad = false;
    setState(Loading{});
    const quint64 generation = ++m_generation;
    // Turns null if the view model is destroyed during a wait. It has to be tested before
    // m_generation is read, as that member would be gone too.
    QPointer<ReportsViewModel> self(this);

    // All three requests are under way before any is awaited.
    QCoro::Task<FinancialReport> reportTask = fetchReport(m_reports, business.id, m_period);
    QCoro::Task<VatReturnResult> vatTask = fetchVatReturn(m_vat, business.id, m_vatPeriod);
    QCoro::Task<std::optional<QString>> firstDayTask = m_vat->firstBookedDay(business.id);

    // The failure comes back as a value, so a failed report does not skip the waits that follow.
    // If both requests fail, the report's failure is the one shown.
    auto [report, failure] = co_await settled(std::move(reportTask));
    // After a failed report the VAT answer is only waited for, and dropped.
    auto [vatReturn, vatFailure] = co_await settled(std::move(vatTask));
    if (!failure)
        failure = vatFailure;
    // Without it the years reach back to the stored fiscal year only.
    const std::optional<QString> firstDay =
        (co_await settled(std::move(firstDayTask))).value.value_or(std::nullopt);
    // A newer load, or the end of the session, has taken over.
    if (!self || generation != m_generation)
        co_return;
    // Runs even when the report or the VAT return failed. An absent or unreadable day keeps the
    // year already known and does not fail the load.
    if (const std::optional<QDate> day = firstDay ? TelmoraDate::calendarDate(*firstDay) : std::nullopt) {
        m_firstBookedYear = day->year();
        updateFirstVatYear();
    }
    // One failure discards both results. The dereferences in the other branch rely on both values
    // being there when no failure was recorded.
    if (failure)
        setState(Failed{failureMessage(failure, "error.network")});
    else
        setState(Loaded{*std::move(report), *std::move(vatReturn)});
}

// Tells whether this pair of business and VAT setting was already taken, and remembers it if not.
// An empty memory equals no pair, so the first call returns false.
bool ReportsViewModel::takeVatSetting(const Business& business) {
    const std::pair<QString, std::optional<QString>> setting{business.id, business.vatPeriod};
    if (m_vatSettingTaken == setting)
        return true;
    m_vatSettingTaken = setting;
    return false;
}

void ReportsViewModel::updateFirstVatYear() {
    // The earlier of the two known years wins: stored 2024 and booked 2022 give 2022. With neither
    // known it stays empty.
    std::optional<int> year = m_storedFiscalYear;
    if (m_firstBookedYear)
        year = year ? std::min(*year, *m_firstBookedYear) : *m_firstBookedYear;
    if (year == m_firstVatYear)
        return;
    m_firstVatYear = year;
    // vatPeriodOptions is computed from this year, so its readers need the signal although
    // m_vatPeriods itself has not changed.
    emit vatPeriodsChanged();
}

QCoro::Task<void> ReportsViewModel::selectPeriod(PeriodChoice choice, Business business, QDateTime now) {
    setChoice(choice);
    switch (choice) {
    case PeriodChoice::fiscalYear: setPeriod(business.fiscalPeriod(now)); break;
    case PeriodChoice::thisYear: setPeriod(FiscalPeriod::calendarYear(now)); break;
    case PeriodChoice::lastYear: setPeriod(FiscalPeriod::previousCalendarYear(now)); break;
    }
    // Must come after the period is set, because load passes m_period to the request as it starts.
    co_await load(std::move(business));
}

QCoro::Task<void> ReportsViewModel::selectVatPeriodType(VatPeriodType type, Business business) {
    // A picker re-picking its current item is no choice.
    if (type == m_vatPeriodType)
        co_return;
    // Marks the setting as taken before load runs; otherwise load could put the business's own VAT
    // type back over the one just picked.
    takeVatSetting(business);
    setVatPeriodType(type);
    const int year = m_vatPeriod.year;
    const QList<VatPeriodDescriptor> periods = VatPeriods::descriptors(type, year);
    // Stays in the selected year instead of jumping to today: going from the third quarter of 2024
    // to monthly selects the first month of 2024.
    setVatPeriod(periods.isEmpty() ? VatPeriods::descriptor(type, year, 0) : periods.first());
    setVatPeriods(periods);
    co_await load(std::move(business));
}

// The type and m_vatPeriods stay as they are, even for a descriptor from another year;
// vatPeriodOptions still reaches that year through the selection.
QCoro::Task<void> ReportsViewModel::selectVatPeriod(VatPeriodDescriptor descriptor, Business business) {
    takeVatSetting(business);
    setVatPeriod(descriptor);
    co_await load(std::move(business));
}

void ReportsViewModel::forgetSession() {
    // Running requests are not cancelled. Their load finds an outdated number when it resumes and
    // returns without touching the state.
    ++m_generation;
    m_businessID.reset();
    m_firstVatYear.reset();
    m_storedFiscalYear.reset();
    m_firstBookedYear.reset();
    setState(Idle{});
    resetSelections();
}
