// telmora-test: backend
// The reports of events posted on the local backend: the period's vouchers, and only the
// owner's, give the trial balance, income statement and balance sheet they must.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Reports/ReportRepository.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/RecordingHTTPClient.h"
#include "support/VoucherFixtures.h"

#include <QtTest>

// Runs the live repositories over HTTP against a backend started for this class. The vouchers are
// posted once in initTestCase and then just read, so the tests do not depend on their order, but a
// posting added there can shift the sums expected in several of them.
class tst_ReportRepositoryBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> m_backend;
    std::shared_ptr<URLSessionHTTPClient> m_http;
    BackendSql::Owner m_a, m_b;

    // The caller's identity lies in the access token and is fixed here, while the business is
    // named later in the request. Keeping the two apart lets anotherOwnersBooksStayOut ask for one
    // owner's business as the other.
    LiveReportRepository reportsFor(const BackendSql::Owner& owner) {
        const SupabaseRESTClient rest(m_backend->configuration(),
                                      std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, owner)),
                                      m_http);
        return LiveReportRepository(std::make_shared<LiveLedgerRepository>(rest));
    }

    // Stops the whole run with qFatal on a failure, because QVERIFY returns without a value and
    // cannot be used in a function that returns a report.
    FinancialReport reportOf(const BackendSql::Owner& owner, const QString& from, const QString& to) {
        auto result = awaitTask(reportsFor(owner).financialReport(owner.businessID, from, to));
        if (!result.ok())
            qFatal("report failed: %s", qPrintable(result.errorText()));
        return *result.value;
    }

    // Gives rows such as "1930 50/425 -375": number, debit/credit, balance. Numbers are written
    // with six significant digits, so a million would read 1e+06; keep the fixture amounts small.
    static QStringList rowsOf(const QList<AccountBalance>& rows) {
        QStringList texts;
        for (const AccountBalance& row : rows)
            texts << QStringLiteral("%1 %2/%3 %4").arg(row.accountNumber).arg(row.debit).arg(row.credit).arg(row.balance);
        return texts;
    }

private slots:
    // Qt Test calls this once before the tests. The dates are chosen for the period limits: 125
    // falls on the first day of 2026, 1 000 on the day before it, and 250 on 30 June, one day
    // after the spring period ends. The 50 and its reversal both lie inside that period.
    void initTestCase() {
        m_backend = std::make_unique<TestBackend>();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        m_a = BackendSql::createOwner(*m_backend, "reports-a");
        m_b = BackendSql::createOwner(*m_backend, "reports-b");
        VoucherFixtures::postPurchase(*m_backend, m_a, "Licens", 125, "2026-01-01");
        VoucherFixtures::postPurchase(*m_backend, m_a, "Molntjänst", 250, "2026-06-30");
        const auto reversed = VoucherFixtures::postPurchase(*m_backend, m_a, "Felbokad", 50, "2026-03-10");
        VoucherFixtures::reverse(*m_backend, m_a.userID, reversed.voucherID, "2026-03-20");
        VoucherFixtures::postPurchase(*m_backend, m_a, "Förra året", 1000, "2025-12-31");
        VoucherFixtures::postPurchase(*m_backend, m_b, "Annan firma", 400, "2026-03-15");
    }

    void postedEventsGiveTheTrialBalance() {
        const FinancialReport report = reportOf(m_a, "2026-01-01", "2026-12-31");
        // 125 + 250 + 50 and the reversal's mirrored 50: each purchase is 80 % cost, 20 % VAT.
        QCOMPARE(rowsOf(report.trialBalance.accounts),
                 (QStringList{"1930 50/425 -375", "2641 85/10 75", "5420 340/40 300"}));
        QCOMPARE(report.trialBalance.totalDebit, 475.0);
        QCOMPARE(report.trialBalance.totalCredit, 475.0);
        QVERIFY(report.trialBalance.balanced);

        QVERIFY(report.incomeStatement.income.isEmpty());
        QCOMPARE(rowsOf(report.incomeStatement.expenses), QStringList{"5420 340/40 300"});
        QCOMPARE(report.incomeStatement.totalExpenses, 300.0);
        QCOMPARE(report.incomeStatement.result, -300.0);

        const BalanceSheet& sheet = report.balanceSheet;
        QCOMPARE(sheet.asset("1930")->balance, -375.0);
        QCOMPARE(sheet.asset("2641")->balance, 75.0); // input VAT to get back
        // −375 + 75 = −300, which equals the loss of 300, as there are no liabilities or equity.
        QCOMPARE(sheet.totalAssets, -300.0);
        QCOMPARE(sheet.totalLiabilities, 0.0);
        QCOMPARE(sheet.totalEquity, 0.0);
        QCOMPARE(sheet.result, -300.0);
        QVERIFY(sheet.balanced);
    }

    void periodEndsAreTheVoucherDates() {
        const FinancialReport lastYear = reportOf(m_a, "2025-01-01", "2025-12-31");
        QCOMPARE(lastYear.trialBalance.totalDebit, 1000.0);
        const FinancialReport firstDay = reportOf(m_a, "2026-01-01", "2026-01-01");
        QCOMPARE(firstDay.trialBalance.totalCredit, 125.0);
        const FinancialReport spring = reportOf(m_a, "2026-01-02", "2026-06-29");
        // The 125 and the 250 lie one day outside at either end. What remains is the purchase of
        // 50 and its reversal, which cancel out yet keep their rows with zero balances.
        QCOMPARE(rowsOf(spring.trialBalance.accounts),
                 (QStringList{"1930 50/50 0", "2641 10/10 0", "5420 40/40 0"}));
        QVERIFY(spring.balanceSheet.balanced);
    }

    // Asking for a foreign business succeeds with an empty report and is not an error. The 400
    // read afterwards shows that this owner's access works, so the emptiness does not come from a
    // broken token.
    void anotherOwnersBooksStayOut() {
        const auto result = awaitTask(reportsFor(m_b).financialReport(m_a.businessID, "2026-01-01", "2026-12-31"));
        QVERIFY(result.ok());
        QVERIFY(result.value->trialBalance.accounts.isEmpty());
        QCOMPARE(reportOf(m_b, "2026-01-01", "2026-12-31").trialBalance.totalDebit, 400.0);
    }
};

QTEST_GUILESS_MAIN(tst_ReportRepositoryBackend)
#include "tst_ReportRepositoryBackend.moc"
