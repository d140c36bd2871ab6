#include "TelmoraCore/Reports/ReportMath.h"

#include "TelmoraCore/Domain/Money.h"

#include <QHash>

#include <algorithm>

namespace ReportMath {

namespace {

QList<AccountBalance> ofType(const QList<AccountBalance>& rows, AccountType type) {
    QList<AccountBalance> matching;
    for (const AccountBalance& row : rows)
        if (row.accountType == type)
            matching.append(row);
    return matching;
}

// Plain sum from 0 in row order of each row's balance (or its negation), rounded once.
double sumOfBalances(const QList<AccountBalance>& rows, bool turnSign) {
    double total = 0;
    for (const AccountBalance& row : rows)
        total += turnSign ? -row.balance : row.balance;
    return Money::round(total);
}

QList<AccountBalance> withoutYearEnd(const QList<AccountBalance>& rows) {
    QList<AccountBalance> kept;
    for (const AccountBalance& row : rows)
        if (!isYearEndAccount(row.accountNumber))
            kept.append(row);
    return kept;
}

// One pass over lines or sums (anything with an account and a debit and credit), indexed by
// account id: one row per account, debit and credit rounded after every addition, the last
// entry of an account giving its number, name and type; then ascending account number.
template <class Entry, class Keep>
QList<AccountBalance> accountRows(const QList<Entry>& entries, Keep keep) {
    QHash<QString, qsizetype> positions;
    QList<AccountBalance> rows;
    for (const Entry& entry : entries) {
        if (!keep(entry))
            continue;
        auto found = positions.constFind(entry.accountID);
        if (found == positions.constEnd()) {
            found = positions.insert(entry.accountID, rows.size());
            rows.append(AccountBalance{entry.accountID, {}, {}, AccountType::other, 0, 0, 0});
        }
        AccountBalance& row = rows[*found];
        row.accountNumber = entry.accountNumber;
        row.accountName = entry.accountName;
        row.accountType = entry.accountType;
        row.debit = Money::round(row.debit + entry.debit);
        row.credit = Money::round(row.credit + entry.credit);
    }
    for (AccountBalance& row : rows)
        row.balance = Money::round(row.debit - row.credit);
    // QString's operator< compares UTF-16 code units, which for account numbers is code-point order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AccountBalance& a, const AccountBalance& b) { return a.accountNumber < b.accountNumber; });
    return rows;
}

// The lines dated within the range, both ends included.
QList<AccountBalance> balancesWithin(const QString& from, const QString& to, const QList<LedgerLine>& lines) {
    return accountRows(lines, [&](const LedgerLine& line) { return from <= line.voucherDate && line.voucherDate <= to; });
}

TrialBalance trialBalanceOf(const QString& from, const QString& to, const QList<AccountBalance>& rows) {
    TrialBalance trial;
    trial.periodStart = from;
    trial.periodEnd = to;
    trial.accounts = rows;
    double debit = 0;
    double credit = 0;
    for (const AccountBalance& row : trial.accounts) {
        debit += row.debit;
        credit += row.credit;
    }
    trial.totalDebit = Money::round(debit);
    trial.totalCredit = Money::round(credit);
    trial.balanced = trial.totalDebit == trial.totalCredit;
    return trial;
}

IncomeStatement incomeStatementOf(const QString& from, const QString& to, const QList<AccountBalance>& rows) {
    IncomeStatement statement;
    statement.periodStart = from;
    statement.periodEnd = to;
    statement.income = withoutYearEnd(ofType(rows, AccountType::income));
    statement.expenses = withoutYearEnd(ofType(rows, AccountType::expense));
    statement.totalIncome = sumOfBalances(statement.income, true);
    statement.totalExpenses = sumOfBalances(statement.expenses, false);
    statement.result = Money::round(statement.totalIncome - statement.totalExpenses);
    return statement;
}

BalanceSheet balanceSheetOf(const QString& asOf, const QList<AccountBalance>& rows) {
    BalanceSheet sheet;
    sheet.asOf = asOf;
    sheet.assets = ofType(rows, AccountType::asset);
    sheet.liabilities = ofType(rows, AccountType::liability);
    sheet.equity = ofType(rows, AccountType::equity);
    sheet.totalAssets = sumOfBalances(sheet.assets, false);
    sheet.totalLiabilities = sumOfBalances(sheet.liabilities, true);
    sheet.totalEquity = sumOfBalances(sheet.equity, true);
    // Every income and expense account counts in the result here, the year-end ones too.
    double result = 0;
    for (const AccountBalance& row : rows)
        if (row.accountType == AccountType::income || row.accountType == AccountType::expense)
            result -= row.balance;
    sheet.result = Money::round(result);
    sheet.balanced = sheet.totalAssets == Money::round((sheet.totalLiabilities + sheet.totalEquity) + sheet.result);
    return sheet;
}

FinancialReport reportOf(const QString& from, const QString& to, const QList<AccountBalance>& rows) {
    return {trialBalanceOf(from, to, rows), incomeStatementOf(from, to, rows), balanceSheetOf(to, rows)};
}

} // namespace

bool isYearEndAccount(const QString& accountNumber) {
    return QStringLiteral("8990") <= accountNumber && accountNumber <= QStringLiteral("8999");
}

QList<AccountBalance> balances(const QList<LedgerLine>& lines) {
    return accountRows(lines, [](const LedgerLine&) { return true; });
}

QList<AccountBalance> balancesFromSums(const QList<LedgerSum>& sums) {
    return accountRows(sums, [](const LedgerSum&) { return true; });
}

TrialBalance trialBalance(const QString& from, const QString& to, const QList<LedgerLine>& lines) {
    return trialBalanceOf(from, to, balancesWithin(from, to, lines));
}

IncomeStatement incomeStatement(const QString& from, const QString& to, const QList<LedgerLine>& lines) {
    return incomeStatementOf(from, to, balancesWithin(from, to, lines));
}

BalanceSheet balanceSheet(const QString& asOf, const QString& from, const QList<LedgerLine>& lines) {
    return balanceSheetOf(asOf, balancesWithin(from, asOf, lines));
}

FinancialReport financialReport(const QString& from, const QString& to, const QList<LedgerLine>& lines) {
    // The three statements cover the same days, so one pass over the lines serves them all.
    return reportOf(from, to, balancesWithin(from, to, lines));
}

FinancialReport financialReportFromSums(const QString& from, const QString& to, const QList<LedgerSum>& sums) {
    return reportOf(from, to, balancesFromSums(sums));
}

} // namespace ReportMath
