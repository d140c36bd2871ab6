/*
 * Checks the pure functions of ReportMath against small hand-made ledgers whose sums can be worked
 * out on paper. One helper builds a single ledger line, another strings such lines into a full
 * year, and the tests hand these lists straight to the functions. The returned trial balance,
 * income statement and balance sheet are compared first together, through financialReport, and
 * then rule by rule. No state passes from one test to the next.
 */
#include "TelmoraCore/Reports/ReportMath.h"

#include <QtTest>

#include <cmath>

namespace {

// Fills a LedgerLine by position, so the values must keep the order of that struct's fields.
// Account ids follow from the number: 1930 gives a-1930, so lines with the same number belong to
// the same account.
LedgerLine line(const QString& date, const QString& number, AccountType type, double debit, double credit,
                const QString& name = QString()) {
    return {"v-" + date, date, "l-" + number + "-" + date, "a-" + number, number,
            name.isEmpty() ? "Konto " + number : name, type, debit, credit};
}

// A sole trader's year: a sale with output VAT, a purchase with input VAT, the owner's
// deposit, a withdrawal and the year-end result moved to equity.
QList<LedgerLine> year() {
    // Each voucher balances by itself. Account 1930 gets 12 500 + 5 000 = 17 500 in debit and 2
    // 500 + 1 000 = 3 500 in credit, and both columns add up to 29 000. An amount changed here
    // moves the figures expected in yearOfASoleTrader.
    return {
        // Sale 10 000 + 2 500 VAT into the bank.
        line("2026-02-10", "1930", AccountType::asset, 12500, 0),
        line("2026-02-10", "3001", AccountType::income, 0, 10000),
        line("2026-02-10", "2611", AccountType::liability, 0, 2500),
        // Purchase 2 000 + 500 VAT from the bank.
        line("2026-03-01", "5410", AccountType::expense, 2000, 0),
        line("2026-03-01", "2641", AccountType::liability, 500, 0),
        line("2026-03-01", "1930", AccountType::asset, 0, 2500),
        // Own deposit 5 000, withdrawal 1 000.
        line("2026-04-01", "1930", AccountType::asset, 5000, 0),
        line("2026-04-01", "2018", AccountType::equity, 0, 5000),
        line("2026-05-01", "2013", AccountType::equity, 1000, 0),
        line("2026-05-01", "1930", AccountType::asset, 0, 1000),
        // Year-end: the result 8 000 booked to 8999 against 2019.
        line("2026-12-31", "8999", AccountType::expense, 8000, 0),
        line("2026-12-31", "2019", AccountType::equity, 0, 8000),
    };
}

} // namespace

class tst_ReportMath : public QObject {
    Q_OBJECT

private slots:
    // Without lines the lists are empty and the sums zero, and both balanced flags are true
    // because zero equals zero.
    void emptyPeriodGivesZeroReports() {
        const FinancialReport report = ReportMath::financialReport("2026-01-01", "2026-12-31", {});
        QCOMPARE(report.trialBalance, (TrialBalance{"2026-01-01", "2026-12-31", {}, 0, 0, true}));
        QCOMPARE(report.incomeStatement, (IncomeStatement{"2026-01-01", "2026-12-31", {}, {}, 0, 0, 0}));
        QCOMPARE(report.balanceSheet, (BalanceSheet{"2026-12-31", {}, {}, {}, 0, 0, 0, 0, true}));
    }

    void yearOfASoleTrader() {
        const FinancialReport report = ReportMath::financialReport("2026-01-01", "2026-12-31", year());

        const TrialBalance& trial = report.trialBalance;
        QStringList numbers;
        for (const AccountBalance& account : trial.accounts)
            numbers << account.accountNumber;
        QCOMPARE(numbers, (QStringList{"1930", "2013", "2018", "2019", "2611", "2641", "3001", "5410", "8999"}));
        // The last three figures are debit, credit and their difference: 17 500 − 3 500 = 14 000.
        QCOMPARE(trial.accounts[0],
                 (AccountBalance{"a-1930", "1930", "Konto 1930", AccountType::asset, 17500, 3500, 14000}));
        QCOMPARE(trial.totalDebit, 29000.0);
        QCOMPARE(trial.totalCredit, 29000.0);
        QVERIFY(trial.balanced);

        const IncomeStatement& income = report.incomeStatement;
        QCOMPARE(income.income.size(), 1);
        // A row keeps the sign of debit minus credit, so income is negative here and turned
        // positive in totalIncome.
        QCOMPARE(income.income[0].balance, -10000.0);
        QCOMPARE(income.expenses.size(), 1); // 8999 is left out
        QCOMPARE(income.expenses[0].accountNumber, QString("5410"));
        QCOMPARE(income.totalIncome, 10000.0);
        QCOMPARE(income.totalExpenses, 2000.0);
        QCOMPARE(income.result, 8000.0);

        const BalanceSheet& sheet = report.balanceSheet;
        QCOMPARE(sheet.asOf, QString("2026-12-31"));
        QCOMPARE(sheet.assets.size(), 1);
        QCOMPARE(sheet.totalAssets, 14000.0);
        QCOMPARE(sheet.liabilities.size(), 2);
        QCOMPARE(sheet.totalLiabilities, 2000.0); // 2 500 out minus 500 in
        QCOMPARE(sheet.equity.size(), 3);
        QCOMPARE(sheet.totalEquity, 12000.0); // 5 000 + 8 000 − 1 000
        QCOMPARE(sheet.result, 0.0);           // the year-end booking counts here: 10 000 − 2 000 − 8 000
        // Assets of 14 000 equal liabilities 2 000 + equity 12 000 + result 0. Were 8999 left out
        // of this result too, the 8 000 would count twice, in 2019 and as result.
        QVERIFY(sheet.balanced);
        QCOMPARE(sheet.asset("1930")->balance, 14000.0);
    }

    // Dates are compared as strings, without parsing. 2026-03-31T10:00:00 is longer than
    // 2026-03-31 and sorts after it, so it falls outside, while a time on the first day sorts
    // after the lower bound and is inside.
    void periodBoundsAreIncludedAsText_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("counted");
        QTest::newRow("first day") << "2026-03-01" << true;
        QTest::newRow("last day") << "2026-03-31" << true;
        QTest::newRow("day before") << "2026-02-28" << false;
        QTest::newRow("day after") << "2026-04-01" << false;
        QTest::newRow("time on the first day") << "2026-03-01T10:00:00" << true;
        QTest::newRow("time on the last day") << "2026-03-31T10:00:00" << false;
    }
    void periodBoundsAreIncludedAsText() {
        QFETCH(QString, date);
        QFETCH(bool, counted);
        const QList<LedgerLine> lines{line(date, "1930", AccountType::asset, 100, 0),
                                      line(date, "3001", AccountType::income, 0, 100)};
        const FinancialReport report = ReportMath::financialReport("2026-03-01", "2026-03-31", lines);
        QCOMPARE(report.trialBalance.accounts.size(), counted ? 2 : 0);
        QCOMPARE(report.incomeStatement.totalIncome, counted ? 100.0 : 0.0);
        QCOMPARE(report.balanceSheet.totalAssets, counted ? 100.0 : 0.0);
    }

    void balancesRoundAfterEveryAddition() {
        // Added plainly as doubles the three amounts give 0.6000000000000001. With rounding on the
        // way, 0.1 + 0.2 becomes 0.3, and 0.3 + 0.3 is exactly 0.6.
        const QList<AccountBalance> rows = ReportMath::balances(
            {line("2026-01-01", "6110", AccountType::expense, 0.1, 0), line("2026-01-02", "6110", AccountType::expense, 0.2, 0),
             line("2026-01-03", "6110", AccountType::expense, 0.3, 0)});
        QCOMPARE(rows.size(), 1);
        // Compared with == because QCOMPARE on doubles has a small tolerance and would accept the
        // unrounded sum as well.
        QVERIFY(rows[0].debit == 0.6); // exactly, not 0.6000000000000001
        QVERIFY(rows[0].balance == 0.6);
        // Every account with a line has a row, also at zero.
        QCOMPARE(ReportMath::balances({line("2026-01-01", "1510", AccountType::asset, 0, 0)}).size(), 1);
    }

    // Debit 100 and credit 250 on one account give 100 − 250 = −150, reported as income of 150.
    void creditBalanceOfIncomeIsPositiveIncome() {
        const IncomeStatement statement = ReportMath::incomeStatement(
            "2026-01-01", "2026-12-31",
            {line("2026-06-01", "3001", AccountType::income, 100, 0), line("2026-06-02", "3001", AccountType::income, 0, 250)});
        QCOMPARE(statement.income[0].balance, -150.0);
        QCOMPARE(statement.totalIncome, 150.0);
        QCOMPARE(statement.result, 150.0);
    }

    // The range 8990 to 8999 is matched as text: 89951 sorts between its ends and is left out,
    // whereas 899 is a prefix of 8990, sorts before it and stays in.
    void yearEndAccountsLeaveTheIncomeStatementOnly_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("leftOut");
        QTest::newRow("8990") << "8990" << true;
        QTest::newRow("8995") << "8995" << true;
        QTest::newRow("8999") << "8999" << true;
        QTest::newRow("89951 sorts between") << "89951" << true;
        QTest::newRow("899") << "899" << false;
        QTest::newRow("8989") << "8989" << false;
        QTest::newRow("9000") << "9000" << false;
    }
    void yearEndAccountsLeaveTheIncomeStatementOnly() {
        QFETCH(QString, number);
        QFETCH(bool, leftOut);
        const QList<LedgerLine> lines{line("2026-12-31", number, AccountType::expense, 500, 0),
                                      line("2026-12-31", "1930", AccountType::asset, 0, 500)};
        const FinancialReport report = ReportMath::financialReport("2026-01-01", "2026-12-31", lines);
        QCOMPARE(report.incomeStatement.expenses.isEmpty(), leftOut);
        QCOMPARE(report.incomeStatement.totalExpenses, leftOut ? 0.0 : 500.0);
        QCOMPARE(report.incomeStatement.result, leftOut ? 0.0 : -500.0);
        QCOMPARE(report.balanceSheet.result, -500.0); // counted here whatever the number
        QVERIFY(report.balanceSheet.balanced);
    }

    // An account of type other enters neither assets, liabilities, equity nor result. The assets
    // of 300 then face zero, so the balance sheet does not balance although the trial balance has
    // 300 on both sides.
    void otherAccountsShowInTheTrialBalanceOnly() {
        const FinancialReport report = ReportMath::financialReport(
            "2026-01-01", "2026-12-31",
            {line("2026-02-01", "1930", AccountType::asset, 300, 0), line("2026-02-01", "9999", AccountType::other, 0, 300)});
        QCOMPARE(report.trialBalance.accounts.size(), 2);
        QVERIFY(report.trialBalance.balanced);
        QVERIFY(report.incomeStatement.income.isEmpty() && report.incomeStatement.expenses.isEmpty());
        QCOMPARE(report.balanceSheet.totalAssets, 300.0);
        QVERIFY(report.balanceSheet.liabilities.isEmpty() && report.balanceSheet.equity.isEmpty());
        QVERIFY(!report.balanceSheet.balanced);
    }

    // Compared character by character, 19301 comes directly after its prefix 1930, and 2 comes
    // after both because its first character is larger.
    void accountNumbersSortAsText() {
        const QList<AccountBalance> rows = ReportMath::balances(
            {line("2026-01-01", "999", AccountType::other, 1, 0), line("2026-01-01", "2", AccountType::other, 1, 0),
             line("2026-01-01", "1930", AccountType::asset, 1, 0), line("2026-01-01", "10", AccountType::other, 1, 0),
             line("2026-01-01", "19301", AccountType::asset, 1, 0)});
        QStringList numbers;
        for (const AccountBalance& row : rows)
            numbers << row.accountNumber;
        QCOMPARE(numbers, (QStringList{"10", "1930", "19301", "2", "999"}));
    }

    // Both lines fold into one row. The amounts add up, 10 + 5 = 15, while the name is replaced by
    // that of the later line.
    void laterLineNamesTheAccount() {
        QList<LedgerLine> lines{line("2026-01-01", "1930", AccountType::asset, 10, 0, "Bank"),
                                line("2026-01-02", "1930", AccountType::asset, 5, 0, "Företagskonto")};
        const QList<AccountBalance> rows = ReportMath::balances(lines);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].accountName, QString("Företagskonto"));
        QCOMPARE(rows[0].debit, 15.0);
    }

    // 100.001 and 100.004 both round to 100.00 and count as equal. A difference of 0.01, as
    // between 100 and 99.99, survives the rounding and clears the flag.
    void differencesBelowAnOreStillBalance() {
        const TrialBalance trial = ReportMath::trialBalance(
            "2026-01-01", "2026-12-31",
            {line("2026-01-01", "1930", AccountType::asset, 100.001, 0), line("2026-01-01", "3001", AccountType::income, 0, 100.004)});
        QCOMPARE(trial.totalDebit, 100.0);
        QCOMPARE(trial.totalCredit, 100.0);
        QVERIFY(trial.balanced);
        const TrialBalance off = ReportMath::trialBalance(
            "2026-01-01", "2026-12-31",
            {line("2026-01-01", "1930", AccountType::asset, 100, 0), line("2026-01-01", "3001", AccountType::income, 0, 99.99)});
        QVERIFY(!off.balanced);
    }

    // balanceSheet takes the closing day first and the period's first day second, the reverse of
    // its sister functions. Both are text, so the compiler accepts them swapped; the period would
    // then end before it starts and the January 100 would be lost.
    void balanceSheetTakesItsDaysInThatOrder() {
        const QList<LedgerLine> lines{line("2026-01-15", "1930", AccountType::asset, 100, 0),
                                      line("2026-02-15", "1930", AccountType::asset, 50, 0)};
        const BalanceSheet sheet = ReportMath::balanceSheet("2026-01-31", "2026-01-01", lines);
        QCOMPARE(sheet.asOf, QString("2026-01-31"));
        QCOMPARE(sheet.totalAssets, 100.0);
    }

    // An infinite debit reaches the total as it is, and the trial balance then reports itself as
    // not balanced.
    void nonFiniteAmountsPassThrough() {
        const TrialBalance trial = ReportMath::trialBalance(
            "2026-01-01", "2026-12-31", {line("2026-01-01", "1930", AccountType::asset, INFINITY, 0)});
        QVERIFY(std::isinf(trial.totalDebit));
        QVERIFY(!trial.balanced);
    }
};

// These functions need no event loop, so this main creates no application object. The moc include
// has to follow the class whose Q_OBJECT code it supplies.
QTEST_APPLESS_MAIN(tst_ReportMath)
#include "tst_ReportMath.moc"
