#pragma once

#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Dashboard/DashboardCharts.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/BookkeepingTransaction.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Reports/FinancialReport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class InvoiceProviding;
class LedgerProviding;
class ReportsProviding;
class VatProviding;

// Everything the dashboard shows after one successful load.
struct DashboardSnapshot {
    FiscalPeriod period;
    IncomeStatement incomeStatement;
    BalanceSheet balanceSheet;
    double netVat = 0; // positive: VAT to pay; negative: VAT to get back
    QList<BookkeepingTransaction> recent; // the six latest, newest first, whatever their date
    DashboardCharts charts;

    // The income rows then the expense rows, at most eight.
    QList<AccountBalance> resultRows() const;

    bool operator==(const DashboardSnapshot&) const = default;
};

// What the dashboard holds once loaded.
struct LoadedDashboard {
    DashboardSnapshot snapshot;
    bool operator==(const LoadedDashboard&) const = default;
};

// The dashboard's content for the signed-in owner's business and its current fiscal period.
// One load reads the report, the VAT return, the latest events, the period's sums and the
// invoices at once and publishes one snapshot or one message. Lives on the GUI thread for the
// life of the application; the state signals only when it really changes.
class DashboardViewModel : public QObject, public ViewModelSupport::LoadStates<LoadedDashboard> {
    Q_OBJECT
public:
    static constexpr qint64 recentCount = 6;
    static constexpr int topExpenseCount = 5;

    // Without an invoice source the dashboard counts no invoices.
    DashboardViewModel(std::shared_ptr<LedgerProviding> ledger, std::shared_ptr<VatProviding> vat,
                       std::shared_ptr<ReportsProviding> reports, std::shared_ptr<InvoiceProviding> invoices,
                       std::shared_ptr<TelmoraClock> clock, QObject* parent = nullptr);
    ~DashboardViewModel() override;

    const State& state() const { return m_state; }

    // Without `force` nothing happens while a load runs or after one succeeded for the same
    // business, unless the bookkeeping changed since that load began. Another business's
    // figures go at once, and a late answer for it is dropped. Never throws. When loads
    // overlap, the one started last decides the state.
    QCoro::Task<void> load(Business business, bool force = false);

    // The clock's date in the local time zone, "yyyy-MM-dd".
    QString todayString() const;

    // The owner's session ended: back to idle, and answers still on their way are dropped.
    void forgetSession();

signals:
    void stateChanged();

private:
    void setState(const State& state);

    State m_state = Idle{};
    const std::shared_ptr<LedgerProviding> m_ledger;
    const std::shared_ptr<VatProviding> m_vat;
    const std::shared_ptr<ReportsProviding> m_reports;
    const std::shared_ptr<InvoiceProviding> m_invoices;
    const std::shared_ptr<TelmoraClock> m_clock;
    quint64 m_generation = 0;
    std::optional<QString> m_businessID; // whose figures the state holds or awaits
    bool m_changedSinceLoad = false;
};
