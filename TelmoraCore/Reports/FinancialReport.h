#pragma once

#include "TelmoraCore/Domain/Account.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One posted voucher line joined with its account and its voucher: what the reports and the
// dashboard compute from. Amounts are kronor as stored, unrounded.
struct LedgerLine {
    QString voucherID;
    QString voucherDate; // "yyyy-MM-dd"
    QString lineID;
    QString accountID;
    QString accountNumber;
    QString accountName;
    AccountType accountType = AccountType::other;
    double debit = 0;
    double credit = 0;

    // No line id gives an empty one; absent or null amounts are 0, numeric texts are read.
    static LedgerLine fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const LedgerLine&) const = default;
};

// The posted lines of one account, VAT profile and calendar month, summed by the server: what
// the figure screens compute from when the lines themselves are not needed. Amounts are exact
// sums of öre amounts.
struct LedgerSum {
    QString accountID;
    QString accountNumber;
    QString accountName;
    AccountType accountType = AccountType::other;
    std::optional<QString> vatProfileID;
    QString month; // "yyyy-MM-01"
    double debit = 0;
    double credit = 0;
    qint64 lineCount = 0;

    // Every key required; the profile may be null, amounts numbers or numeric texts.
    static LedgerSum fromJson(const QJsonValue& json);

    bool operator==(const LedgerSum&) const = default;
};

// The totals of one account over a set of lines; identified by its account id.
struct AccountBalance {
    QString accountID;
    QString accountNumber;
    QString accountName;
    AccountType accountType = AccountType::other;
    double debit = 0;
    double credit = 0;
    double balance = 0; // debit minus credit: positive is a debit balance

    // The report records decode strictly: every key required, amounts plain numbers.
    static AccountBalance fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const AccountBalance&) const = default;
};

// Every account with lines in a period, ascending account number.
struct TrialBalance {
    QString periodStart;
    QString periodEnd;
    QList<AccountBalance> accounts;
    double totalDebit = 0;
    double totalCredit = 0;
    bool balanced = true;

    static TrialBalance fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const TrialBalance&) const = default;
};

// The income and expense accounts of a period (the year-end accounts 8990–8999 left out) and
// the result: positive is a profit.
struct IncomeStatement {
    QString periodStart;
    QString periodEnd;
    QList<AccountBalance> income;
    QList<AccountBalance> expenses;
    double totalIncome = 0;   // credit-positive
    double totalExpenses = 0;
    double result = 0;

    static IncomeStatement fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const IncomeStatement&) const = default;
};

// The balance-sheet accounts up to the period's last day, with the period's result over every
// income and expense account.
struct BalanceSheet {
    QString asOf;
    QList<AccountBalance> assets;
    QList<AccountBalance> liabilities;
    QList<AccountBalance> equity;
    double totalAssets = 0;
    double totalLiabilities = 0; // credit-positive
    double totalEquity = 0;      // credit-positive
    double result = 0;
    bool balanced = true;

    // The first asset row of that number, in list order.
    std::optional<AccountBalance> asset(const QString& accountNumber) const;

    static BalanceSheet fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const BalanceSheet&) const = default;
};

// The three statements of one period, computed from the same lines.
struct FinancialReport {
    TrialBalance trialBalance;
    IncomeStatement incomeStatement;
    BalanceSheet balanceSheet;

    static FinancialReport fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const FinancialReport&) const = default;
};
