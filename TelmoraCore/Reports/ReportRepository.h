#pragma once

#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Reports/FinancialReport.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

// Where the view models get the financial report of a business and a period.
class ReportsProviding {
public:
    virtual ~ReportsProviding() = default;
    // Dates "yyyy-MM-dd", both included.
    virtual QCoro::Task<FinancialReport> financialReport(QString businessID, QString from, QString to) = 0;
};

// The report computed on the client from the server's sums of the period's posted lines; sends
// no request of its own and throws what the ledger throws, unchanged.
class LiveReportRepository final : public ReportsProviding {
public:
    explicit LiveReportRepository(std::shared_ptr<LedgerProviding> ledger);

    QCoro::Task<FinancialReport> financialReport(QString businessID, QString from, QString to) override;

    const std::shared_ptr<LedgerProviding>& ledger() const { return m_ledger; }

private:
    const std::shared_ptr<LedgerProviding> m_ledger;
};
