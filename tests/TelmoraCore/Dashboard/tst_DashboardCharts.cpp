/*
 * Checks how DashboardCharts turns a period, ledger lines and invoices into a month series,
 * expense slices and an invoice split. Small helpers build ledger lines and pull one column out of
 * the month series, so a test can compare a whole series in one step. The tests pass today's date
 * in as text, so the results don't depend on the day of the run. A slot ending in _data fills the
 * rows that the slot of the same name fetches by column name, and the slots share no state.
 */
#include "TelmoraCore/Dashboard/DashboardCharts.h"

#include "TelmoraCore/Domain/L10n.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// The ids are built from the date and account number. Two lines on the same account and day
// therefore get identical ids, as with the 3001 lines of 2026-02-28, and both must still be
// counted. The account id leaves out the date, so it stays the same across months. An empty name
// becomes "Konto " plus the number.
LedgerLine line(const QString& date, const QString& number, AccountType type, double debit, double credit,
                const QString& name = QString()) {
    return {"v-" + date, date, "l-" + number + "-" + date, "a-" + number, number,
            name.isEmpty() ? "Konto " + number : name, type, debit, credit};
}

QStringList keysOf(const DashboardCharts& charts) {
    QStringList keys;
    for (const MonthPoint& point : charts.months)
        keys << point.month;
    return keys;
}

QStringList labelsOf(const DashboardCharts& charts) {
    QStringList labels;
    for (const MonthPoint& point : charts.months)
        labels << point.label;
    return labels;
}

// The pointer to member picks which figure to read, so one helper serves income, expenses, result,
// cumulative result and bank balance. The values keep the order of the months.
QList<double> field(const DashboardCharts& charts, double MonthPoint::*member) {
    QList<double> values;
    for (const MonthPoint& point : charts.months)
        values << point.*member;
    return values;
}

// Looks the text up under a fixed key instead of spelling it out, so the expected name follows the
// active translation. Being a function, it runs when a test calls it and not during static
// initialisation.
const QString otherExpenses() { return L10n::string("dashboard.otherExpenses", "Dashboard"); }

} // namespace

// Needed because these types travel through QFETCH as QVariant values. The macro must stand at
// global scope, outside the unnamed namespace, and declaring ChartInvoice also covers
// QList<ChartInvoice>.
Q_DECLARE_METATYPE(InvoiceSplit)
Q_DECLARE_METATYPE(ChartInvoice)

class tst_DashboardCharts : public QObject {
    Q_OBJECT

private slots:
    void monthKeys_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("one month") << "2026-03-05" << "2026-03-31" << QStringList{"2026-03-01"};
        QTest::newRow("across the new year")
            << "2024-11-15" << "2025-02-28" << QStringList{"2024-11-01", "2024-12-01", "2025-01-01", "2025-02-01"};
        // The start month is included before the end is looked at, so even a reversed period gives
        // one key and not an empty list.
        QTest::newRow("start after end keeps the start month") << "2026-05-01" << "2026-02-01"
                                                               << QStringList{"2026-05-01"};
        // Month 13 is kept as written, and the step after it goes to January of the next year, not
        // to month 14. The end month 2027-01 is then reached and the list stops at two keys.
        QTest::newRow("month 13 then next January")
            << "2026-13-01" << "2027-01-31" << QStringList{"2026-13-01", "2027-01-01"};
        // Letters in the year count as 0 and letters in the month as 1, so "abcd-xx-01" starts at
        // 0000-01-01 and runs on normally to February.
        QTest::newRow("unreadable start is year 0, January") << "abcd-xx-01" << "0000-02-15"
                                                             << QStringList{"0000-01-01", "0000-02-01"};
        QStringList twentyFour;
        // The division carries the year and the remainder gives the month: index 23 yields 2024 +
        // 1 and 11 + 1, so the last expected key is 2025-12-01.
        for (int index = 0; index < 24; ++index)
            twentyFour << QString::asprintf("%04d-%02d-01", 2024 + index / 12, index % 12 + 1);
        QTest::newRow("36 months give the first 24") << "2024-01-01" << "2026-12-31" << twentyFour;
    }

    void monthKeys() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, keys);
        QCOMPARE(DashboardCharts::monthKeys(from, to), keys);
    }

    // The period is November to February in all rows and only today moves. Keys and labels are
    // compared separately but must end at the same month.
    void seriesEnd_data() {
        QTest::addColumn<QString>("today");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("after the period: the whole period")
            << "2025-06-01" << QStringList{"2024-11-01", "2024-12-01", "2025-01-01", "2025-02-01"}
            << QStringList{"nov", "dec", "jan", "feb"};
        QTest::newRow("inside the period: up to today's month")
            << "2025-01-10" << QStringList{"2024-11-01", "2024-12-01", "2025-01-01"}
            << QStringList{"nov", "dec", "jan"};
        QTest::newRow("on the last day") << "2025-02-28"
                                         << QStringList{"2024-11-01", "2024-12-01", "2025-01-01", "2025-02-01"}
                                         << QStringList{"nov", "dec", "jan", "feb"};
        // A today before the start would leave no months at all, but the series still keeps the
        // first one, so code that reads the first point has something to read.
        QTest::newRow("before the period: its first month only")
            << "2024-10-01" << QStringList{"2024-11-01"} << QStringList{"nov"};
    }

    void seriesEnd() {
        QFETCH(QString, today);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, labels);
        // With no lines and no invoices, the length of the series can come only from the period
        // and today.
        const DashboardCharts charts = DashboardCharts::build("2024-11-15", "2025-02-28", {}, {}, today, 5);
        QCOMPARE(keysOf(charts), keys);
        QCOMPARE(labelsOf(charts), labels);
    }

    void emptyPeriodIsAllZero() {
        const DashboardCharts charts = DashboardCharts::build("2026-01-01", "2026-12-31", {}, {}, "2026-03-15", 5);
        // Today is in March, so January to March are present as zero points. Months without lines
        // are filled in, not left out.
        QCOMPARE(charts.months.size(), 3);
        for (const MonthPoint& point : charts.months) {
            QCOMPARE(point.income, 0.0);
            QCOMPARE(point.expenses, 0.0);
            QCOMPARE(point.result, 0.0);
            QCOMPARE(point.cumulativeResult, 0.0);
            QCOMPARE(point.bankBalance, 0.0);
        }
        QVERIFY(charts.topExpenses.isEmpty());
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE(charts.invoices, (InvoiceSplit{0, 0, 0, 0}));
        QVERIFY(!charts.hasActivity);
    }

    void monthLabelsOfEveryMonth() {
        // Today lies after the period, so the series isn't cut short and all twelve labels can be
        // compared.
        const DashboardCharts charts = DashboardCharts::build("2026-01-01", "2026-12-31", {}, {}, "2027-01-01", 5);
        QCOMPARE(labelsOf(charts), (QStringList{"jan", "feb", "mar", "apr", "maj", "jun", "jul", "aug", "sep", "okt",
                                                "nov", "dec"}));
        // An odd month number shows its own digits.
        QCOMPARE(DashboardCharts::build("2026-13-01", "2026-13-31", {}, {}, "2026-13-01", 5).months[0].label,
                 QString("13"));
    }

    // Sales, purchases, owner's money and the year-end accounts over a quarter.
    void monthSeriesWithExactFigures() {
        const QList<LedgerLine> lines{
            // January: sale 10 000 + VAT into the bank, rent 3 000.
            line("2026-01-10", "1930", AccountType::asset, 12500, 0),
            line("2026-01-10", "3001", AccountType::income, 0, 10000),
            line("2026-01-10", "2611", AccountType::liability, 0, 2500),
            line("2026-01-31", "5010", AccountType::expense, 3000, 0),
            line("2026-01-31", "1930", AccountType::asset, 0, 3000),
            // February: a purchase of 4 500.33 larger than the month's sale of 1 200.10.
            line("2026-02-01", "4010", AccountType::expense, 4500.33, 0),
            line("2026-02-01", "1930", AccountType::asset, 0, 4500.33),
            line("2026-02-28", "3001", AccountType::income, 0, 1200.10),
            line("2026-02-28", "1510", AccountType::asset, 1200.10, 0),
            // A credit note against January's income in February.
            line("2026-02-28", "3001", AccountType::income, 200, 0),
            line("2026-02-28", "1510", AccountType::asset, 0, 200),
            // March: only owner's deposit and the year-end accounts.
            line("2026-03-02", "1930", AccountType::asset, 5000, 0),
            line("2026-03-02", "2018", AccountType::equity, 0, 5000),
            line("2026-03-31", "8999", AccountType::expense, 999, 0),
            line("2026-03-31", "8990", AccountType::income, 0, 777),
        };
        // Today in March ends the series after three months although the period runs to December.
        const DashboardCharts charts =
            DashboardCharts::build("2026-01-01", "2026-12-31", lines, {}, "2026-03-20", 5);
        QCOMPARE(keysOf(charts), (QStringList{"2026-01-01", "2026-02-01", "2026-03-01"}));
        // Income is credit minus debit. February gives 1200.10 - 200 = 1000.10, January leaves out
        // the 2500 of VAT on a liability account, and March leaves out both the owner's 5000 and
        // the 777 on 8990.
        QCOMPARE(field(charts, &MonthPoint::income), (QList<double>{10000, 1000.10, 0}));
        QCOMPARE(field(charts, &MonthPoint::expenses), (QList<double>{3000, 4500.33, 0}));
        QCOMPARE(field(charts, &MonthPoint::result), (QList<double>{7000, -3500.23, 0}));
        // Each value adds the month's result to the one before: 7000, then 7000 - 3500.23 =
        // 3499.77. An empty March repeats that figure and doesn't fall back to zero.
        QCOMPARE(field(charts, &MonthPoint::cumulativeResult), (QList<double>{7000, 3499.77, 3499.77}));
        // Only the 1930 lines count here: 12500 - 3000 = 9500, then minus 4500.33, then plus the
        // deposit of 5000. The asset account 1510 must not move this figure.
        QCOMPARE(field(charts, &MonthPoint::bankBalance), (QList<double>{9500, 4999.67, 9999.67}));
        QVERIFY(charts.hasActivity);
        QCOMPARE(charts.topExpenses.size(), 2);
        // The larger amount comes first, 4500.33 before 3000, and 8999 has no slice. The expected
        // value is wrapped in std::optional because QCOMPARE needs the same type on both sides.
        QCOMPARE(charts.topExpenses[0].accountNumber, std::optional<QString>("4010"));
        QCOMPARE(charts.topExpenses[1].accountNumber, std::optional<QString>("5010"));
    }

    void bankBalanceRunsFromZero() {
        const QList<LedgerLine> lines{
            line("2025-12-31", "1930", AccountType::asset, 100000, 0), // before the period
            line("2026-01-05", "1930", AccountType::asset, 900, 0),
            line("2026-03-05", "1930", AccountType::asset, 0, 400),
        };
        const DashboardCharts charts = DashboardCharts::build("2026-01-01", "2026-12-31", lines, {}, "2026-03-31", 5);
        // The 100000 from before the period is no opening balance. The series is 900, then 900
        // carried through a February without lines, then 900 - 400 = 500.
        QCOMPARE(field(charts, &MonthPoint::bankBalance), (QList<double>{900, 900, 500}));
        QVERIFY(!charts.hasActivity); // only a balance-sheet account moved
    }

    void roundingOfSumsIsOncePerMonth() {
        // Three lines of 0.1 sum to 0.30000000000000004 before rounding.
        const QList<LedgerLine> lines{
            line("2026-01-02", "3001", AccountType::income, 0, 0.1),
            line("2026-01-03", "3001", AccountType::income, 0, 0.1),
            line("2026-01-04", "3001", AccountType::income, 0, 0.1),
            line("2026-01-05", "6071", AccountType::expense, 1.005, 0),
        };
        const DashboardCharts charts = DashboardCharts::build("2026-01-01", "2026-01-31", lines, {}, "2026-01-31", 5);
        QCOMPARE(charts.months[0].income, 0.3);
        // The double nearest to 1.005 lies just below it, so multiplying by 100 and rounding
        // plainly would give 1.00. The expected 1.01 needs a rounding that allows for this.
        QCOMPARE(charts.months[0].expenses, 1.01);
        // The result is 0.3 - 1.01 = -0.71, which agrees with the two rounded figures shown beside
        // it.
        QCOMPARE(charts.months[0].result, -0.71);
    }

    void linesAfterTodayCountOnlyInTopExpenses() {
        const QList<LedgerLine> lines{
            line("2026-01-15", "5410", AccountType::expense, 100, 0, "Förbrukningsinventarier"),
            line("2026-06-15", "5410", AccountType::expense, 50, 0, "Annat namn"),
            line("2026-06-15", "6540", AccountType::expense, 300, 0, "IT-tjänster"),
            line("2027-01-01", "6540", AccountType::expense, 1000, 0, "Efter perioden"),
        };
        const DashboardCharts charts = DashboardCharts::build("2026-01-01", "2026-12-31", lines, {}, "2026-02-10", 5);
        // The series stops at February because of today, so the June lines have no month to land
        // in, while January holds its 100.
        QCOMPARE(field(charts, &MonthPoint::expenses), (QList<double>{100, 0}));
        // Slices cover the whole period: 5410 gets 100 + 50 = 150 under the name of its first
        // line, and 6540 gets 300. The 1000 dated 2027-01-01 is outside the period and enters
        // neither amount nor total, so the shares are of 450.
        QCOMPARE(charts.topExpenses,
                 (QList<ExpenseSlice>{{"6540", "IT-tjänster", 300, 300.0 / 450}, {"5410", "Förbrukningsinventarier", 150, 150.0 / 450}}));
    }

    void longPeriodShowsFirst24MonthsButCountsAllExpenses() {
        QList<LedgerLine> lines;
        for (int index = 0; index < 36; ++index)
            lines << line(QString::asprintf("%04d-%02d-10", 2024 + index / 12, index % 12 + 1), "5010",
                          AccountType::expense, 10, 0);
        // Today is after the period, so only the limit on the number of months can shorten the
        // series here.
        const DashboardCharts charts = DashboardCharts::build("2024-01-01", "2026-12-31", lines, {}, "2027-05-01", 5);
        QCOMPARE(charts.months.size(), 24);
        QCOMPARE(charts.months.last().month, QString("2025-12-01"));
        // 24 charted months of 10 in expenses give -240, while the slice below counts all 36 lines
        // and reaches 360.
        QCOMPARE(charts.months.last().cumulativeResult, -240.0);
        QCOMPARE(charts.topExpenses.size(), 1);
        QCOMPARE(charts.topExpenses[0].amount, 360.0);
        QCOMPARE(charts.topExpenses[0].share, 1.0);
    }

    void yearEndAccountsCountNowhere() {
        const QList<LedgerLine> lines{
            line("2026-01-10", "8999", AccountType::expense, 5000, 0),
            line("2026-01-10", "8990", AccountType::income, 0, 5000),
            line("2026-01-11", "8995", AccountType::expense, 100, 0),
            line("2026-01-12", "3001", AccountType::income, 0, 500),
        };
        const DashboardCharts charts = DashboardCharts::build("2026-01-01", "2026-01-31", lines, {}, "2026-01-31", 5);
        // Of the two income lines only the 500 on 3001 remains. The 5000 on 8990 is skipped,
        // although its type is income as well.
        QCOMPARE(charts.months[0].income, 500.0);
        QCOMPARE(charts.months[0].expenses, 0.0);
        QVERIFY(charts.topExpenses.isEmpty());
    }

    void expenseAccountWithNetCreditHasNoSlice() {
        const QList<LedgerLine> lines{
            line("2026-01-10", "5010", AccountType::expense, 100, 0),
            line("2026-01-11", "5010", AccountType::expense, 0, 150), // refund larger than cost
            line("2026-01-12", "6110", AccountType::expense, 40, 0),
        };
        const DashboardCharts charts = DashboardCharts::build("2026-01-01", "2026-01-31", lines, {}, "2026-01-31", 5);
        // Account 5010 nets to 100 - 150 = -50 and is left out of the total too. The share of 6110
        // is therefore 40 / 40 = 1 and not a fraction of -10.
        QCOMPARE(charts.topExpenses, (QList<ExpenseSlice>{{"6110", "Konto 6110", 40, 1.0}}));
        // The month keeps the net credit that the slices drop: 100 - 150 + 40 = -10.
        QCOMPARE(charts.months[0].expenses, -10.0);
    }

    // The amounts are listed from largest to smallest. The named column is how many slices keep
    // their own account, and gathered is the amount of the closing slice, with 0 meaning there is
    // none.
    void topExpenses_data() {
        QTest::addColumn<QList<double>>("amounts");
        QTest::addColumn<int>("topCount");
        QTest::addColumn<int>("named");
        QTest::addColumn<double>("gathered");
        QTest::newRow("seven accounts, five named") << QList<double>{70, 60, 50, 40, 30, 20, 10} << 5 << 5 << 30.0;
        // With a limit of 5 one account is left over. It keeps its own slice, because gathering a
        // single account would only hide its name.
        QTest::newRow("six accounts all named") << QList<double>{70, 60, 50, 40, 30, 20} << 5 << 6 << 0.0;
        QTest::newRow("topCount 0 gathers from two") << QList<double>{70, 60} << 0 << 0 << 130.0;
        // Each 0.105 rounds to 0.11 first, so the rest is 8 + 0.11 + 0.11 = 8.22. Summing before
        // rounding would give 8.21.
        QTest::newRow("the rest sums rounded amounts") << QList<double>{9, 8, 0.105, 0.105} << 1 << 1 << 8.22;
    }

    void topExpenses() {
        QFETCH(QList<double>, amounts);
        QFETCH(int, topCount);
        QFETCH(int, named);
        QFETCH(double, gathered);
        QList<LedgerLine> lines;
        double total = 0;
        for (int index = 0; index < amounts.size(); ++index) {
            // Given in reverse so the sort has work to do.
            const int reversed = int(amounts.size()) - 1 - index;
            // The account number follows the position in the amounts list: with seven amounts the
            // first line added is 5060 with 10 and the last is 5000 with 70.
            lines << line("2026-01-10", QString::number(5000 + reversed * 10), AccountType::expense,
                          amounts[reversed], 0);
        }
        QList<double> rounded;
        for (double amount : amounts) {
            // Works out the expected rounding independently of the charts. The tiny addition lifts
            // values stored just under a half, so 0.105 becomes 0.11 and not 0.10.
            const double value = std::floor((amount + 2.220446049250313e-16) * 100 + 0.5) / 100;
            rounded << value;
            // The shares are fractions of the sum of rounded amounts, so the total must add the
            // rounded value: the last row gives 9 + 8 + 0.11 + 0.11 = 17.22.
            total += value;
        }
        const DashboardCharts charts =
            DashboardCharts::build("2026-01-01", "2026-01-31", lines, {}, "2026-01-31", topCount);
        QCOMPARE(charts.topExpenses.size(), named + (gathered > 0 ? 1 : 0));
        for (int index = 0; index < named; ++index) {
            const ExpenseSlice& slice = charts.topExpenses[index];
            QCOMPARE(slice.accountNumber, std::optional<QString>(QString::number(5000 + index * 10)));
            QCOMPARE(slice.amount, rounded[index]);
            QCOMPARE(slice.share, rounded[index] / total);
        }
        if (gathered > 0) {
            const ExpenseSlice& rest = charts.topExpenses.last();
            // The gathered slice belongs to no single account, so its number is empty and its id
            // is the fixed text "other".
            QVERIFY(!rest.accountNumber);
            QCOMPARE(rest.id(), QString("other"));
            QCOMPARE(rest.name, otherExpenses());
            QCOMPARE(rest.amount, gathered);
            QCOMPARE(rest.share, gathered / total);
        }
    }

    void equalAmountsInAccountOrderAndFirstNameKept() {
        const QList<LedgerLine> lines{
            line("2026-01-10", "6110", AccountType::expense, 50, 0, "Kontorsmaterial"),
            line("2026-01-10", "5060", AccountType::expense, 25, 0, "Städning"),
            line("2026-01-11", "5060", AccountType::expense, 25, 0, "Städning och renhållning"),
        };
        const DashboardCharts charts = DashboardCharts::build("2026-01-01", "2026-01-31", lines, {}, "2026-01-31", 5);
        // Both accounts total 50, so the lower number decides although 6110 came first in the
        // input. The 25 + 25 on 5060 are added under "Städning", the name on its first line.
        QCOMPARE(charts.topExpenses,
                 (QList<ExpenseSlice>{{"5060", "Städning", 50, 0.5}, {"6110", "Kontorsmaterial", 50, 0.5}}));
    }

    // The split holds the amount not overdue, the overdue amount, and then the two counts in the
    // same order. The rows are judged against 2026-03-15, the today passed in the test below.
    void receivables_data() {
        QTest::addColumn<QList<ChartInvoice>>("invoices");
        QTest::addColumn<InvoiceSplit>("split");
        QTest::newRow("none") << QList<ChartInvoice>{} << InvoiceSplit{0, 0, 0, 0};
        QTest::newRow("due today is not overdue") << QList<ChartInvoice>{{1000, "2026-03-15"}}
                                                  << InvoiceSplit{1000, 0, 1, 0};
        QTest::newRow("no due date is not overdue") << QList<ChartInvoice>{{250, std::nullopt}}
                                                    << InvoiceSplit{250, 0, 1, 0};
        QTest::newRow("yesterday is overdue") << QList<ChartInvoice>{{1250.5, "2026-03-14"}}
                                              << InvoiceSplit{0, 1250.5, 0, 1};
        // The sign is dropped for each invoice before adding: -0.1 and 0.2 give 0.3 over two
        // invoices, not 0.1, and -300 adds 300 to the overdue side.
        QTest::newRow("negative totals add their size")
            << QList<ChartInvoice>{{-300, "2026-01-01"}, {-0.1, "2026-04-01"}, {0.2, "2026-04-02"}}
            << InvoiceSplit{0.3, 300, 2, 1};
        // The invoice due 2025-12-31 counts although that is before the period, so 100 + 300 = 400
        // is overdue. The period doesn't filter invoices.
        QTest::newRow("mixed") << QList<ChartInvoice>{{100, "2026-02-01"}, {200, "2026-03-16"}, {300, "2025-12-31"}}
                               << InvoiceSplit{200, 400, 1, 2};
    }

    void receivables() {
        QFETCH(QList<ChartInvoice>, invoices);
        QFETCH(InvoiceSplit, split);
        const DashboardCharts charts =
            DashboardCharts::build("2026-01-01", "2026-12-31", {}, invoices, "2026-03-15", 5);
        QCOMPARE(charts.invoices, split);
        QVERIFY(!charts.hasActivity); // invoices alone are no activity
    }

    void notANumberCountsAsActivity() {
        const QList<LedgerLine> lines{
            line("2026-01-10", "3001", AccountType::income, 0, std::numeric_limits<double>::quiet_NaN()),
        };
        const DashboardCharts charts = DashboardCharts::build("2026-01-01", "2026-01-31", lines, {}, "2026-01-31", 5);
        // The NaN must come through summing and rounding unchanged. Turning it into 0 would make a
        // broken amount look like an empty month.
        QVERIFY(std::isnan(charts.months[0].income));
        QVERIFY(charts.hasActivity);
    }
};

// Supplies main with a QCoreApplication and no GUI, so the tests run without a display. The moc
// include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_DashboardCharts)
#include "tst_DashboardCharts.moc"
