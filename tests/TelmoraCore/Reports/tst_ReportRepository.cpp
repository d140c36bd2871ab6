/*
 * Checks that the live report repository asks the ledger for the lines of one business and period
 * and turns them into the report that ReportMath gives. A fake ledger supplies the lines or an
 * error, and awaitTask waits for the outcome. The test keeps its own pointer to the fake, so it
 * can read the recorded calls afterwards.
 */
#include "TelmoraCore/Reports/ReportMath.h"
#include "TelmoraCore/Reports/ReportRepository.h"

#include "support/AwaitTask.h"
#include "support/FakeLedgerRepositories.h"

#include <QtTest>

// Lets the error travel through QVariant as a data column, which addColumn and QFETCH below rely
// on.
Q_DECLARE_METATYPE(TelmoraError)

namespace {

LedgerLine line(const QString& date, const QString& number, AccountType type, double debit, double credit) {
    return {"v-" + date, date, "l-" + number + date, "a-" + number, number, "Konto " + number, type, debit, credit};
}

} // namespace

class tst_ReportRepository : public QObject {
    Q_OBJECT

private slots:
    void reportOfThePeriodsLines() {
        auto ledger = std::make_shared<FakeLedger>();
        ledger->lines = {line("2026-03-05", "1930", AccountType::asset, 1250, 0),
                         line("2026-03-05", "3001", AccountType::income, 0, 1000),
                         line("2026-03-05", "2611", AccountType::liability, 0, 250),
                         // Outside the period although the ledger answered it: each statement filters.
                         line("2027-01-01", "1930", AccountType::asset, 99, 0)};
        LiveReportRepository repository(ledger);
        const auto result = awaitTask(repository.financialReport("b-1", "2026-01-01", "2026-12-31"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        // One request carries the business and period through unchanged.
        QCOMPARE(ledger->lineCalls, (QList<FakeLedger::LinesCall>{{"b-1", "2026-01-01", "2026-12-31"}}));
        QCOMPARE(ledger->calls.size(), 0);
        // The expected report is computed from the same list, stray line included. The 99 of 2027
        // must drop out, which leaves a total debit of 1 250 and not 1 349.
        QCOMPARE(*result.value, ReportMath::financialReport("2026-01-01", "2026-12-31", ledger->lines));
        QCOMPARE(result.value->trialBalance.totalDebit, 1250.0);
        QCOMPARE(result.value->incomeStatement.result, 1000.0);
        QCOMPARE(result.value->balanceSheet.asOf, QString("2026-12-31"));
        QVERIFY(result.value->balanceSheet.balanced);
    }

    void ledgerFailureReachesTheCallerUnchanged_data() {
        QTest::addColumn<TelmoraError>("error");
        QTest::newRow("network") << TelmoraError::network();
        QTest::newRow("server") << TelmoraError::server(403, QStringLiteral("nej"));
        QTest::newRow("decoding") << TelmoraError::decoding();
    }
    // The error must come back equal to the one the ledger gave, with no report beside it, so that
    // callers can still tell a network failure from a server's refusal.
    void ledgerFailureReachesTheCallerUnchanged() {
        QFETCH(TelmoraError, error);
        auto ledger = std::make_shared<FakeLedger>();
        ledger->lineFailures.failNext(error);
        LiveReportRepository repository(ledger);
        const auto result = awaitTask(repository.financialReport("b-1", "2026-01-01", "2026-12-31"));
        QVERIFY(!result.value);
        QCOMPARE(result.telmoraError(), std::optional(error));
    }
};

// Creates a core application without a GUI, which gives the awaited tasks an event loop.
QTEST_GUILESS_MAIN(tst_ReportRepository)
#include "tst_ReportRepository.moc"
