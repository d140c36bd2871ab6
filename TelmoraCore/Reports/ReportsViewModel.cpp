#include "TelmoraCore/Reports/ReportsViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"

#include <QPointer>

#include <algorithm>

namespace {

using ViewModelSupport::assign;
using ViewModelSupport::failureMessage;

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
                                   QDateTime now, QObject* parent)
    : QObject(parent), m_reports(std::move(reports)), m_vat(std::move(vat)) {
    resetSelections(now);
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this,
            [this] { m_changedSinceLoad = true; });
}

void ReportsViewModel::resetSelections(const QDateTime& now) {
    // The report period follows the clock of this moment; the choice says fiscal year until the
    // reports screen first chooses (it chooses the fiscal year each time it is shown).
    setPeriod(FiscalPeriod::calendarYear(QDateTime::currentDateTime()));
    setChoice(PeriodChoice::fiscalYear);
    setVatPeriodType(VatPeriodType::quarterly);
    const QDate today = now.toLocalTime().date();
    m_currentYear = today.year();
    const int quarter = std::max(0, (today.month() - 1) / 3);
    setVatPeriod(VatPeriods::descriptor(VatPeriodType::quarterly, today.year(), quarter));
    setVatPeriods(VatPeriods::descriptors(VatPeriodType::quarterly, today.year()));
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
    const int newest = std::max(m_currentYear, m_vatPeriod.year);
    const int oldest = std::min({m_firstVatYear.value_or(newest), m_vatPeriod.year, newest});
    QList<VatPeriodDescriptor> options;
    for (int year = newest; year >= oldest; --year)
        options.append(VatPeriods::descriptors(m_vatPeriodType, year));
    return options;
}

QCoro::Task<void> ReportsViewModel::loadIfStale(Business business) {
    const bool held = std::holds_alternative<Loaded>(m_state) || std::holds_alternative<Loading>(m_state);
    if (held && m_businessID == business.id && !m_changedSinceLoad)
        co_return;
    co_await load(std::move(business));
}

QCoro::Task<void> ReportsViewModel::load(Business business) {
    // Loading replaces whatever is held, so another business's figures go at once.
    m_businessID = business.id;
    const std::optional<QDate> firstDay = TelmoraDate::calendarDate(business.fiscalYearStart);
    const std::optional<int> firstYear = firstDay ? std::optional<int>(firstDay->year()) : std::nullopt;
    if (firstYear != m_firstVatYear) {
        m_firstVatYear = firstYear;
        emit vatPeriodsChanged();
    }
    m_changedSinceLoad = false;
    setState(Loading{});
    const quint64 generation = ++m_generation;
    QPointer<ReportsViewModel> self(this);

    // Both requests are under way before either is awaited.
    QCoro::Task<FinancialReport> reportTask = fetchReport(m_reports, business.id, m_period);
    QCoro::Task<VatReturnResult> vatTask = fetchVatReturn(m_vat, business.id, m_vatPeriod);

    std::optional<FinancialReport> report;
    std::optional<VatReturnResult> vatReturn;
    std::exception_ptr failure;
    try {
        report = co_await std::move(reportTask);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // After a failed report the VAT answer is only waited for, and dropped.
        vatReturn = co_await std::move(vatTask);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // A newer load, or the end of the session, has taken over.
    if (!self || generation != m_generation)
        co_return;
    if (failure)
        setState(Failed{failureMessage(failure, "error.network")});
    else
        setState(Loaded{*std::move(report), *std::move(vatReturn)});
}

QCoro::Task<void> ReportsViewModel::selectPeriod(PeriodChoice choice, Business business, QDateTime now) {
    setChoice(choice);
    switch (choice) {
    case PeriodChoice::fiscalYear: setPeriod(business.fiscalPeriod(now)); break;
    case PeriodChoice::thisYear: setPeriod(FiscalPeriod::calendarYear(now)); break;
    case PeriodChoice::lastYear: setPeriod(FiscalPeriod::previousCalendarYear(now)); break;
    }
    co_await load(std::move(business));
}

QCoro::Task<void> ReportsViewModel::selectVatPeriodType(VatPeriodType type, Business business) {
    setVatPeriodType(type);
    const int year = m_vatPeriod.year;
    const QList<VatPeriodDescriptor> periods = VatPeriods::descriptors(type, year);
    setVatPeriod(periods.isEmpty() ? VatPeriods::descriptor(type, year, 0) : periods.first());
    setVatPeriods(periods);
    co_await load(std::move(business));
}

QCoro::Task<void> ReportsViewModel::selectVatPeriod(VatPeriodDescriptor descriptor, Business business) {
    setVatPeriod(descriptor);
    co_await load(std::move(business));
}

void ReportsViewModel::forgetSession() {
    ++m_generation;
    m_businessID.reset();
    m_firstVatYear.reset();
    setState(Idle{});
    resetSelections(QDateTime::currentDateTime());
}
