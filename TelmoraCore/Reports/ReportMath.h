#pragma once

#include "TelmoraCore/Reports/FinancialReport.h"

#include <QList>
#include <QString>

// The three statements of a period from its posted lines. Pure: no state, no input or output,
// never fails. Dates and account numbers compare as text; every amount is rounded to öre.
namespace ReportMath {

// One row per account id, ascending account number; the last line of an account gives its
// number, name and type. Debit and credit are rounded after every addition.
QList<AccountBalance> balances(const QList<LedgerLine>& lines);
// The same rows from the server's sums, which hold only the period's lines already.
QList<AccountBalance> balancesFromSums(const QList<LedgerSum>& sums);

// Each statement keeps only the lines dated within its own period, both ends included.
TrialBalance trialBalance(const QString& from, const QString& to, const QList<LedgerLine>& lines);
IncomeStatement incomeStatement(const QString& from, const QString& to, const QList<LedgerLine>& lines);
// The movements from `from` to `asOf`, not the balances since the books began.
BalanceSheet balanceSheet(const QString& asOf, const QString& from, const QList<LedgerLine>& lines);
FinancialReport financialReport(const QString& from, const QString& to, const QList<LedgerLine>& lines);
// The same statements from the sums of the lines dated from `from` to `to`.
FinancialReport financialReportFromSums(const QString& from, const QString& to, const QList<LedgerSum>& sums);

// The year-end accounts 8990–8999 (text range, both ends included) are not income or expenses.
bool isYearEndAccount(const QString& accountNumber);

} // namespace ReportMath
