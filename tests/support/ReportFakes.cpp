/*
 * Answers report and VAT calls with what the test prepared, and builds a sample report. Each call
 * is recorded first, then takes its answer, then waits at the gate, and only then fails or
 * returns, so a test can change the answer for a later call while an earlier one is held.
 */
#include "ReportFakes.h"

QCoro::Task<FinancialReport> FakeReports::financialReport(QString businessID, QString from, QString to) {
    calls.append({businessID, from, to});
    FinancialReport answer = report;
    co_await gate.enter();
    failures.throwIfFailing();
    co_return answer;
}

QCoro::Task<VatReturnResult> FakeVat::vatReturn(QString businessID, FiscalPeriod period) {
    calls.append({businessID, period});
    VatReturnResult answer = result;
    // The return is labelled with the business and period asked for, whatever the prepared result
    // says.
    answer.businessID = businessID;
    answer.periodStart = period.start;
    answer.periodEnd = period.end;
    co_await gate.enter();
    // Counted before a queued failure is thrown, so failed calls count too.
    ++finished;
    failures.throwIfFailing();
    co_return answer;
}

namespace {

AccountBalance account(const QString& number, const QString& name, AccountType type, double debit, double credit) {
    // The balance is debit minus credit, so income and liabilities come out negative: sales of
    // 12500 in credit give -12500.
    return {"a-" + number, number, name, type, debit, credit, debit - credit};
}

} // namespace

FinancialReport sampleReport() {
    const AccountBalance sales = account("3001", "Försäljning inom Sverige", AccountType::income, 0, 12500);
    const AccountBalance costs = account("5410", "Förbrukningsinventarier", AccountType::expense, 2000, 0);
    const AccountBalance bank = account("1930", "Företagskonto", AccountType::asset, 5000, 0);
    const AccountBalance cash = account("1910", "Kassa", AccountType::asset, 0, 200);
    const AccountBalance vat = account("2611", "Utgående moms 25 %", AccountType::liability, 0, 3000);
    const AccountBalance equity = account("2018", "Egna insättningar", AccountType::equity, 0, 1000);
    FinancialReport report;
    // Debits are 5000 + 2000 = 7000 and credits 200 + 1000 + 3000 + 12500 = 16700; the two sides
    // differ.
    report.trialBalance = {"2026-01-01", "2026-12-31", {cash, bank, equity, vat, sales, costs}, 7000, 16700, false};
    report.incomeStatement = {"2026-01-01", "2026-12-31", {sales}, {costs}, 12500, 2000, 10500};
    // Assets are 5000 - 200 = 4800, and 10500 is the result of the income statement above.
    report.balanceSheet = {"2026-12-31", {cash, bank}, {vat}, {equity}, 4800, 3000, 1000, 10500, false};
    return report;
}

VatReturnResult withoutReferences(VatReturnResult result) {
    for (VatBoxResult& box : result.boxes) {
        box.voucherIDs.clear();
        box.lineIDs.clear();
    }
    return result;
}
