#include "TelmoraCore/Dashboard/DashboardViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Reports/ReportRepository.h"
#include "TelmoraCore/Vat/VatRepository.h"

#include <QPointer>

#include <optional>

namespace {

// Each source behind its own coroutine, so all five are under way before the first is awaited.
QCoro::Task<FinancialReport> fetchReport(std::shared_ptr<ReportsProviding> reports, QString businessID,
                                         FiscalPeriod period) {
    co_return co_await reports->financialReport(businessID, period.start, period.end);
}

QCoro::Task<VatReturnResult> fetchVatReturn(std::shared_ptr<VatProviding> vat, QString businessID,
                                            FiscalPeriod period) {
    co_return co_await vat->vatReturn(businessID, std::move(period));
}

QCoro::Task<PostgRESTResult<BookkeepingTransaction>> fetchRecent(std::shared_ptr<LedgerProviding> ledger,
                                                                 QString businessID) {
    const std::optional<qint64> limit = DashboardViewModel::recentCount;
    co_return co_await ledger->transactions(businessID, limit, std::nullopt);
}

// The same sums the report and the VAT return read, so the ledger answers all three at once.
QCoro::Task<QList<LedgerSum>> fetchSums(std::shared_ptr<LedgerProviding> ledger, QString businessID,
                                        FiscalPeriod period) {
    co_return co_await ledger->ledgerSums(businessID, period.start, period.end);
}

QCoro::Task<QList<Invoice>> fetchInvoices(std::shared_ptr<InvoiceProviding> invoices, QString businessID) {
    if (!invoices)
        co_return QList<Invoice>{};
    co_return co_await invoices->listInvoices(businessID);
}

// Awaits a child and keeps its value, or its failure when it is the first one met.
template <class T>
QCoro::Task<std::optional<T>> take(QCoro::Task<T> task, std::exception_ptr& failure) {
    Settled<T> answer = co_await settled(std::move(task));
    if (!failure)
        failure = answer.failure;
    co_return std::move(answer.value);
}

} // namespace

QList<AccountBalance> DashboardSnapshot::resultRows() const {
    QList<AccountBalance> rows = incomeStatement.income + incomeStatement.expenses;
    if (rows.size() > 8)
        rows.resize(8);
    return rows;
}

DashboardViewModel::DashboardViewModel(std::shared_ptr<LedgerProviding> ledger, std::shared_ptr<VatProviding> vat,
                                       std::shared_ptr<ReportsProviding> reports,
                                       std::shared_ptr<InvoiceProviding> invoices,
                                       std::shared_ptr<TelmoraClock> clock, QObject* parent)
    : QObject(parent), m_ledger(std::move(ledger)), m_vat(std::move(vat)), m_reports(std::move(reports)),
      m_invoices(std::move(invoices)), m_clock(std::move(clock)) {
    // Postings made on other screens while the dashboard is not shown count at its next load.
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this,
            [this] { m_changedSinceLoad = true; });
}

DashboardViewModel::~DashboardViewModel() = default;

void DashboardViewModel::setState(const State& state) {
    ViewModelSupport::assign(this, m_state, state, &DashboardViewModel::stateChanged);
}

QString DashboardViewModel::todayString() const {
    const QDate date = m_clock->now().toLocalTime().date();
    if (!date.isValid())
        return QStringLiteral("0000-01-01");
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

QCoro::Task<void> DashboardViewModel::load(Business business, bool force) {
    if (m_businessID != business.id) {
        // Nothing of the former business stays on screen, and its answers land nowhere.
        ++m_generation;
        m_businessID = business.id;
        setState(Idle{});
    }
    if (!force && !m_changedSinceLoad &&
        (std::holds_alternative<Loading>(m_state) || std::holds_alternative<Loaded>(m_state)))
        co_return;
    m_changedSinceLoad = false;
    setState(Loading{});
    const quint64 generation = ++m_generation;
    QPointer<DashboardViewModel> self(this);

    // The period follows the system's date; the injected clock only places today in the charts.
    const FiscalPeriod period = business.fiscalPeriod(QDateTime::currentDateTime());
    QCoro::Task<FinancialReport> reportTask = fetchReport(m_reports, business.id, period);
    QCoro::Task<VatReturnResult> vatTask = fetchVatReturn(m_vat, business.id, period);
    QCoro::Task<PostgRESTResult<BookkeepingTransaction>> recentTask = fetchRecent(m_ledger, business.id);
    QCoro::Task<QList<LedgerSum>> linesTask = fetchSums(m_ledger, business.id, period);
    QCoro::Task<QList<Invoice>> invoicesTask = fetchInvoices(m_invoices, business.id);

    // Every child is awaited, in this order; the first failure met decides the message and the
    // later answers are dropped.
    std::exception_ptr failure;
    std::optional<FinancialReport> report = co_await take(std::move(reportTask), failure);
    std::optional<VatReturnResult> vatReturn = co_await take(std::move(vatTask), failure);
    std::optional<PostgRESTResult<BookkeepingTransaction>> recent = co_await take(std::move(recentTask), failure);
    std::optional<QList<Invoice>> invoices = co_await take(std::move(invoicesTask), failure);
    std::optional<QList<LedgerSum>> lines = co_await take(std::move(linesTask), failure);

    // A newer load, or the end of the session, has taken over.
    if (!self || generation != m_generation)
        co_return;
    if (failure) {
        setState(Failed{ViewModelSupport::failureMessage(failure, "error.network")});
        co_return;
    }

    QList<ChartInvoice> chartInvoices;
    for (const Invoice& invoice : *invoices)
        if (invoice.status == InvoiceStatus::sent)
            chartInvoices.append({invoice.total, invoice.dueDate});
    const QString today = todayString();
    DashboardSnapshot snapshot;
    snapshot.period = period;
    snapshot.incomeStatement = report->incomeStatement;
    snapshot.balanceSheet = report->balanceSheet;
    snapshot.netVat = vatReturn->netVat;
    snapshot.recent = recent->rows;
    snapshot.charts = DashboardCharts::buildFromSums(period.start, period.end, *lines, chartInvoices, today, topExpenseCount);
    setState(Loaded{std::move(snapshot)});
}

void DashboardViewModel::forgetSession() {
    ++m_generation;
    m_businessID.reset();
    setState(Idle{});
}
