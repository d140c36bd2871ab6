#include "TelmoraCore/Reports/ReportMath.h"

#include "TelmoraCore/Domain/Money.h"

#include <QHash>

#include <algorithm>

namespace ReportMath {

namespace {

QList<LedgerLine> within(const QString& from, const QString& to, const QList<LedgerLine>& lines) {
    QList<LedgerLine> kept;
    for (const LedgerLine& line : lines)
        if (from <= line.voucherDate && line.voucherDate <= to)
            kept.append(line);
    return kept;
}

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

} // namespace

bool isYearEndAccount(const QString& accountNumber) {
    return QStringLiteral("8990") <= accountNumber && accountNumber <= QStringLiteral("8999");
}

QList<AccountBalance> balances(const QList<LedgerLine>& lines) {
    QHash<QString, AccountBalance> byAccount;
    for (const LedgerLine& line : lines) {
        const AccountBalance previous = byAccount.value(line.accountID);
        AccountBalance row;
        row.accountID = line.accountID;
        row.accountNumber = line.accountNumber;
        row.accountName = line.accountName;
        row.accountType = line.accountType;
        row.debit = Money::round(previous.debit + line.debit);
        row.credit = Money::round(previous.credit + line.credit);
        row.balance = Money::round(row.debit - row.credit);
        byAccount.insert(line.accountID, row);
    }
    QList<AccountBalance> rows = byAccount.values();
    // QString's operator< compares UTF-16 code units, which for account numbers is code-point order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AccountBalance& a, const AccountBalance& b) { return a.accountNumber < b.accountNumber; });
    return rows;
}

TrialBalance trialBalance(const QString& from, const QString& to, const QList<LedgerLine>& lines) {
    TrialBalance trial;
    trial.periodStart = from;
    trial.periodEnd = to;
    trial.accounts = balances(within(from, to, lines));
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

IncomeStatement incomeStatement(const QString& from, const QString& to, const QList<LedgerLine>& lines) {
    const QList<AccountBalance> rows = balances(within(from, to, lines));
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

BalanceSheet balanceSheet(const QString& asOf, const QString& from, const QList<LedgerLine>& lines) {
    const QList<AccountBalance> rows = balances(within(from, asOf, lines));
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

FinancialReport financialReport(const QString& from, const QString& to, const QList<LedgerLine>& lines) {
    return {trialBalance(from, to, lines), incomeStatement(from, to, lines), balanceSheet(to, from, lines)};
}

} // namespace ReportMath
