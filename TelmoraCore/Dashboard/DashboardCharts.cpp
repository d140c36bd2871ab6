/*
 * Turns a fiscal period's ledger movements and open invoices into the dashboard's chart series.
 * Both entry points feed Gathered, which adds up movements per month and per expense account, and
 * then share fromGathered, which builds the month points, the ranked expense slices and the
 * receivables split. Month keys of the form "yyyy-MM-01" tie the steps together: the sums are
 * stored under them and looked up again by the keys from monthKeys. Dates are compared as text,
 * which orders them correctly only in zero-padded form.
 */
#include "TelmoraCore/Dashboard/DashboardCharts.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Reports/ReportMath.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

// A base-10 integer with an optional sign and nothing else; none for anything looser.
std::optional<int> integer(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    qsizetype start = (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    // Checked by hand because toInt by itself accepts surrounding white space. It still decides on
    // overflow: a run of digits too large for an int gives none.
    for (qsizetype index = start; index < text.size(); ++index)
        if (text[index] < u'0' || text[index] > u'9')
            return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// Characters 6 and 7 of a date or month key: its month digits.
QString monthDigits(const QString& date) { return date.mid(5, 2); }

QString monthKeyOf(const QString& date) { return date.left(7) + QStringLiteral("-01"); }

// "2024-05-01" gives the digits "05", month 5 and so "maj". Digits that are no month from 1 to 12
// are returned as they stand.
QString monthLabel(const QString& key) {
    static const char* const names[] = {"jan", "feb", "mar", "apr", "maj", "jun",
                                        "jul", "aug", "sep", "okt", "nov", "dec"};
    const QString digits = monthDigits(key);
    const int month = integer(digits).value_or(0);
    if (month >= 1 && month <= 12)
        return QString::fromLatin1(names[month - 1]);
    return digits;
}

struct MonthSums {
    double income = 0;
    double expenses = 0;
    double bank = 0;
};

struct ExpenseAccount {
    QString accountNumber;
    QString name;
    double amount = 0;
};

// One pass over lines or the server's sums of them: each entry's month, account and movement.
struct Gathered {
    // A QHash has no defined order, so expenseOrder records the accounts as they are first met and
    // gives a repeatable walk over them.
    QHash<QString, MonthSums> sums;
    QHash<QString, ExpenseAccount> expenseAccounts;
    QStringList expenseOrder;

    // The movement is debit minus credit. Expenses add it, while income subtracts it, so a credit
    // of 1000 arrives as -1000 and raises income by 1000. Bank movement is taken before the
    // year-end accounts are left out.
    void add(const QString& monthKey, const QString& accountNumber, const QString& accountName,
             AccountType accountType, double movement) {
        MonthSums& month = sums[monthKey];
        if (accountNumber == QStringLiteral("1930"))
            month.bank += movement;
        if (ReportMath::isYearEndAccount(accountNumber))
            return;
        if (accountType == AccountType::expense) {
            month.expenses += movement;
            auto found = expenseAccounts.find(accountNumber);
            if (found == expenseAccounts.end()) {
                // The name of the first entry met stands for the account; later entries add only
                // their amount.
                found = expenseAccounts.insert(accountNumber, {accountNumber, accountName, 0});
                expenseOrder.append(accountNumber);
            }
            found->amount += movement;
        } else if (accountType == AccountType::income) {
            month.income -= movement;
        }
    }
};

} // namespace

// From "2024-11-15" to "2025-02-10" gives November, December, January and February. The first
// month is appended before the end is compared, so an end before the start still gives one key. A
// start that cannot be read falls back to year 0 and month 1.
QStringList DashboardCharts::monthKeys(const QString& from, const QString& to) {
    int year = integer(from.left(4)).value_or(0);
    int month = integer(monthDigits(from)).value_or(1);
    const QString endMonth = to.left(7);
    QStringList keys;
    for (int count = 0; count < maximumMonths; ++count) {
        const QString text = QString::asprintf("%04d-%02d", year, month);
        keys.append(text + QStringLiteral("-01"));
        if (!(text < endMonth))
            break;
        ++month;
        if (month >= 13) {
            ++year;
            month = 1;
        }
    }
    return keys;
}

namespace {

// Expects the input to be limited to the period already; the expense slices cover everything
// gathered, including months after the last point of the series.
DashboardCharts fromGathered(const QString& periodStart, const QString& periodEnd, const Gathered& input,
                             const QList<ChartInvoice>& invoices, const QString& today, int topCount) {
    const QHash<QString, MonthSums>& sums = input.sums;
    const QHash<QString, ExpenseAccount>& expenseAccounts = input.expenseAccounts;
    const QStringList& expenseOrder = input.expenseOrder;
    // The series stops at today's month, but never before the period's first or after its last.
    QString seriesEnd = periodEnd;
    // For a period covering 2024, today "2024-03-15" gives three months, a day in 2023 gives
    // January alone, and a day in 2025 gives all twelve.
    if (today < periodEnd)
        seriesEnd = today < periodStart ? periodStart : today;
    const QStringList keys = DashboardCharts::monthKeys(periodStart, seriesEnd);

    DashboardCharts charts;
    double runningResult = 0;
    double runningBank = 0;
    for (const QString& key : keys) {
        // A month without movements yields zeros, so it still gets a point and the running totals
        // carry on through it.
        const MonthSums month = sums.value(key);
        MonthPoint point;
        point.month = key;
        point.label = monthLabel(key);
        point.income = Money::round(month.income);
        point.expenses = Money::round(month.expenses);
        // Built from the rounded figures so that the three agree on screen: 100.004 and 40.006
        // become 100.00 and 40.01 with the result 59.99, where the raw difference would round to
        // 60.00.
        point.result = Money::round(point.income - point.expenses);
        runningResult = Money::round(runningResult + point.result);
        point.cumulativeResult = runningResult;
        runningBank = Money::round(runningBank + month.bank);
        point.bankBalance = runningBank;
        // NaN counts as activity: it is not equal to 0.
        if (!(point.income == 0) || !(point.expenses == 0))
            charts.hasActivity = true;
        charts.months.append(point);
    }

    QList<ExpenseAccount> kept;
    for (const QString& number : expenseOrder) {
        ExpenseAccount account = expenseAccounts.value(number);
        account.amount = Money::round(account.amount);
        // Accounts that net to zero or to a credit are dropped, which keeps the shares between 0
        // and 1.
        if (account.amount > 0)
            kept.append(account);
    }
    // Largest first; equal amounts fall back to the account number, since std::sort does not keep
    // the order of equals.
    std::sort(kept.begin(), kept.end(), [](const ExpenseAccount& left, const ExpenseAccount& right) {
        if (left.amount != right.amount)
            return left.amount > right.amount;
        return left.accountNumber < right.accountNumber;
    });
    double total = 0;
    for (const ExpenseAccount& account : kept)
        total += account.amount;
    // One account beyond topCount is still named, as a gathered slice for it alone would save no
    // room. With topCount 5, six accounts are all named, while seven give five named and two
    // gathered.
    const qsizetype named = kept.size() > topCount + 1 ? std::max(0, topCount) : kept.size();
    double gathered = 0;
    for (qsizetype index = named; index < kept.size(); ++index)
        gathered += kept[index].amount;
    gathered = Money::round(gathered);
    for (qsizetype index = 0; index < named; ++index) {
        const ExpenseAccount& account = kept[index];
        charts.topExpenses.append({account.accountNumber, account.name, account.amount,
                                   total > 0 ? account.amount / total : 0});
    }
    // A positive remainder means total is positive too, so the division needs no check of its own.
    if (gathered > 0)
        charts.topExpenses.append({std::nullopt,
                                   L10n::string(QStringLiteral("dashboard.otherExpenses"), QStringLiteral("Dashboard")),
                                   gathered, gathered / total});

    for (const ChartInvoice& invoice : invoices) {
        // The size counts, whatever the sign: a stored total of -500 adds 500 to its side of the
        // split.
        const double value = std::fabs(invoice.total);
        // An invoice due today, or one without a due date, is not overdue.
        const bool overdue = invoice.dueDate && *invoice.dueDate != today && *invoice.dueDate < today;
        if (overdue) {
            charts.invoices.overdue = Money::round(charts.invoices.overdue + value);
            ++charts.invoices.overdueCount;
        } else {
            charts.invoices.notDue = Money::round(charts.invoices.notDue + value);
            ++charts.invoices.notDueCount;
        }
    }
    return charts;
}

} // namespace

DashboardCharts DashboardCharts::build(const QString& periodStart, const QString& periodEnd,
                                       const QList<LedgerLine>& lines, const QList<ChartInvoice>& invoices,
                                       const QString& today, int topCount) {
    Gathered gathered;
    for (const LedgerLine& line : lines) {
        // Both ends of the period are included.
        if (line.voucherDate < periodStart || line.voucherDate > periodEnd)
            continue;
        gathered.add(monthKeyOf(line.voucherDate), line.accountNumber, line.accountName, line.accountType,
                     line.debit - line.credit);
    }
    return fromGathered(periodStart, periodEnd, gathered, invoices, today, topCount);
}

// No dates are checked here: the sums must already be those of the period. Each sum's month must
// also have the "yyyy-MM-01" form, or its amounts miss the month points.
DashboardCharts DashboardCharts::buildFromSums(const QString& periodStart, const QString& periodEnd,
                                               const QList<LedgerSum>& sums, const QList<ChartInvoice>& invoices,
                                               const QString& today, int topCount) {
    Gathered gathered;
    for (const LedgerSum& sum : sums)
        gathered.add(sum.month, sum.accountNumber, sum.accountName, sum.accountType, sum.debit - sum.credit);
    return fromGathered(periodStart, periodEnd, gathered, invoices, today, topCount);
}
