// telmora-test: backend
// A closed VAT period takes no more bookings: neither a new event nor a reversal dated inside
// it; dates outside it, and periods only reviewed, still book.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QTest>

#include <optional>
#include <stdexcept>

class tst_ClosedVatPeriodLock : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    BackendSql::Owner a, b;

    // The first quarter of 2026, in the given state.
    void addQuarter(const BackendSql::Owner& owner, bool closed) {
        backend->exec("insert into vat_periods (business_id, period_type, period_year, period_index, period_start, "
                      "period_end, reviewed_at, closed_at, net_vat_at_close) values ($1, 'quarterly', 2026, 0, "
                      "'2026-01-01', '2026-03-31', now(), " + QString(closed ? "now(), 0" : "null, null") + ")",
                      {owner.businessID});
    }
    QString refusalOfPurchase(const BackendSql::Owner& owner, const QString& date) {
        try {
            VoucherFixtures::postPurchase(*backend, owner, "Programvara", 100, date);
        } catch (const std::runtime_error& error) {
            return VoucherFixtures::primaryMessage(QString::fromUtf8(error.what()));
        }
        return QStringLiteral("(booked)");
    }
    int voucherCount(const BackendSql::Owner& owner) const {
        return backend->exec("select count(*) from vouchers where business_id = $1", {owner.businessID})
            .value(0).value(0).toInt();
    }

private slots:
    void initTestCase() {
        backend.emplace();
        a = BackendSql::createOwner(*backend, "closed-a");
        b = BackendSql::createOwner(*backend, "closed-b");
    }

    void closedPeriodRefusesBookingsInsideIt_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("refused");
        QTest::newRow("first day") << "2026-01-01" << true;
        QTest::newRow("inside") << "2026-02-14" << true;
        QTest::newRow("last day") << "2026-03-31" << true;
        QTest::newRow("day before") << "2025-12-31" << false;
        QTest::newRow("day after") << "2026-04-01" << false;
    }
    void closedPeriodRefusesBookingsInsideIt() {
        QFETCH(QString, date);
        QFETCH(bool, refused);
        static bool closed = false;
        if (!closed) {
            addQuarter(a, true);
            closed = true;
        }
        const int before = voucherCount(a);
        const QString answer = refusalOfPurchase(a, date);
        if (refused) {
            QVERIFY2(answer.startsWith("Den här momsperioden är stängd"), qPrintable(answer));
            // Shown to the owner as written, and nothing of the event is left behind.
            QCOMPARE(BookkeepingDatabaseError::userMessage(TelmoraError::server(400, answer)), answer);
            QCOMPARE(voucherCount(a), before);
            QCOMPARE(backend->exec("select count(*) from bookkeeping_transactions where business_id = $1 and "
                                   "transaction_date = $2", {a.businessID, date}).value(0).value(0),
                     QStringLiteral("0"));
        } else {
            QCOMPARE(answer, QStringLiteral("(booked)"));
            QCOMPARE(voucherCount(a), before + 1);
        }
    }

    void reversalIntoAClosedPeriodIsRefused() {
        // Dated before the quarter: a reversal may not go back before its original.
        const auto posted = VoucherFixtures::postPurchase(*backend, a, "Hyra", 200, "2025-12-20");
        try {
            VoucherFixtures::reverse(*backend, a.userID, posted.voucherID, "2026-03-15");
            QFAIL("a reversal dated in the closed quarter was booked");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains("momsperioden är stängd"), error.what());
        }
        QVERIFY(!VoucherFixtures::reverse(*backend, a.userID, posted.voucherID, "2026-04-11").isEmpty());
    }

    void reviewedPeriodsAndOtherBusinessesStillBook() {
        addQuarter(b, false);
        QCOMPARE(refusalOfPurchase(b, "2026-02-14"), QStringLiteral("(booked)"));
    }
};

QTEST_MAIN(tst_ClosedVatPeriodLock)
#include "tst_ClosedVatPeriodLock.moc"
