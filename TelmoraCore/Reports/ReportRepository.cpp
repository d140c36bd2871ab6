#include "TelmoraCore/Reports/ReportRepository.h"

#include "TelmoraCore/Reports/ReportMath.h"

LiveReportRepository::LiveReportRepository(std::shared_ptr<LedgerProviding> ledger) : m_ledger(std::move(ledger)) {}

QCoro::Task<FinancialReport> LiveReportRepository::financialReport(QString businessID, QString from, QString to) {
    // The ledger is held for the whole call, whatever becomes of this repository meanwhile.
    const std::shared_ptr<LedgerProviding> ledger = m_ledger;
    const QList<LedgerSum> sums = co_await ledger->ledgerSums(businessID, from, to);
    co_return ReportMath::financialReportFromSums(from, to, sums);
}
