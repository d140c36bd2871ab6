#pragma once
// The two sources of the reports view model, for view-model and screen tests: each records its
// calls, answers what the test set up (or a queued failure) and can hold calls until released.

#include "FakeLedgerRepositories.h"

#include "TelmoraCore/Reports/ReportRepository.h"
#include "TelmoraCore/Vat/VatRepository.h"

#include <QList>

// The return as computed from sums: the box lists name vouchers and lines only where the
// lines were read.
VatReturnResult withoutReferences(VatReturnResult result);

class FakeReports final : public ReportsProviding {
public:
    struct Call {
        QString businessID;
        QString from;
        QString to;
        bool operator==(const Call&) const = default;
    };

    QCoro::Task<FinancialReport> financialReport(QString businessID, QString from, QString to) override;

    // The answer; the value when the call starts counts.
    FinancialReport report;
    FailureQueue failures;
    CallGate gate;
    QList<Call> calls;
};

class FakeVat final : public VatProviding {
public:
    struct Call {
        QString businessID;
        FiscalPeriod period;
        bool operator==(const Call&) const = default;
    };

    QCoro::Task<VatReturnResult> vatReturn(QString businessID, FiscalPeriod period) override;
    QCoro::Task<std::optional<QString>> firstBookedDay(QString) override { co_return firstDay; }

    VatReturnResult result;
    std::optional<QString> firstDay; // the books' first day, as the server would say
    FailureQueue failures;
    CallGate gate;
    QList<Call> calls;
    int finished = 0; // calls that have ended, answered or failed
};

// An income statement with one income account of balance −12 500 and one expense account of
// 2 000, a balance sheet with a bank balance of 5 000, a credit-balance asset of −200, a
// liability of −3 000 and equity, and a trial balance of the accounts.
FinancialReport sampleReport();
