#pragma once

#include "TelmoraCore/Reports/FinancialReport.h"

#include <QList>
#include <QString>

#include <optional>

// One calendar month of the dashboard's series. Amounts are kronor, rounded to the öre.
struct MonthPoint {
    QString month; // "yyyy-MM-01", also the identity
    QString label; // Swedish month abbreviation for the axis ("jan" ... "dec")
    double income = 0;
    double expenses = 0;
    double result = 0;
    double cumulativeResult = 0; // from the first month of the series
    double bankBalance = 0;      // net movement on 1930 from the first month; no opening balance

    const QString& id() const { return month; }
    bool operator==(const MonthPoint&) const = default;
};

// One of the largest expense accounts, or (without an account number) the rest gathered.
struct ExpenseSlice {
    std::optional<QString> accountNumber;
    QString name;
    double amount = 0; // net debit of the period, always above 0
    double share = 0;  // fraction 0...1 of all positive expense accounts

    QString id() const { return accountNumber.value_or(QStringLiteral("other")); }
    bool operator==(const ExpenseSlice&) const = default;
};

// The open receivables: sent invoices not yet due and overdue.
struct InvoiceSplit {
    double notDue = 0;
    double overdue = 0;
    int notDueCount = 0;
    int overdueCount = 0;

    bool operator==(const InvoiceSplit&) const = default;
};

// What the receivables need of a sent invoice.
struct ChartInvoice {
    double total = 0; // as stored, sign included
    std::optional<QString> dueDate;

    bool operator==(const ChartInvoice&) const = default;
};

// The dashboard's chart series of one fiscal period, computed in one go on the client.
struct DashboardCharts {
    QList<MonthPoint> months; // oldest first, 1 to 24
    QList<ExpenseSlice> topExpenses;
    InvoiceSplit invoices;
    bool hasActivity = false; // some month has income or expenses

    static constexpr int maximumMonths = 24;

    // Dates are "yyyy-MM-dd" and compared as text. Lines outside the period are skipped; the
    // months run from the period's start up to today's month (within the period). Never fails.
    static DashboardCharts build(const QString& periodStart, const QString& periodEnd, const QList<LedgerLine>& lines,
                                 const QList<ChartInvoice>& invoices, const QString& today, int topCount);
    // The same series from the server's sums of the period's lines per account and month.
    static DashboardCharts buildFromSums(const QString& periodStart, const QString& periodEnd,
                                         const QList<LedgerSum>& sums, const QList<ChartInvoice>& invoices,
                                         const QString& today, int topCount);

    // "yyyy-MM-01" from the start's month up to the end's month, at least one and at most 24.
    static QStringList monthKeys(const QString& from, const QString& to);

    bool operator==(const DashboardCharts&) const = default;
};
