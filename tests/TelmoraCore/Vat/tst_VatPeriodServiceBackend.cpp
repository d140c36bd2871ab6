// telmora-test: backend
// The VAT-period repository against the local backend: a period with a posted purchase is
// registered, computed, reviewed and closed with its net VAT; the rules and the server refuse
// what is not allowed; another owner never sees or changes the period.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Vat/VatPeriodService.h"
#include "TelmoraCore/Vat/VatRepository.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/RecordingHTTPClient.h"
#include "support/VoucherFixtures.h"

#include <QtTest>

class tst_VatPeriodServiceBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> m_backend;
    std::shared_ptr<URLSessionHTTPClient> m_http;
    BackendSql::Owner m_a, m_b;

    SupabaseRESTClient restFor(const BackendSql::Owner& owner) {
        const QString token = BackendSql::accessToken(*m_backend, owner);
        return SupabaseRESTClient(m_backend->configuration(), std::make_shared<StaticTokenProvider>(token), m_http);
    }

    static VatPeriodDescriptor march() { return VatPeriods::descriptor(VatPeriodType::monthly, 2026, 2); }

private slots:
    void initTestCase() {
        m_backend = std::make_unique<TestBackend>();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        m_a = BackendSql::createOwner(*m_backend, "vatservice-a");
        m_b = BackendSql::createOwner(*m_backend, "vatservice-b");
        VoucherFixtures::postPurchase(*m_backend, m_a, "Programvara", 125, "2026-03-15");
        VoucherFixtures::postPurchase(*m_backend, m_a, "Efter perioden", 500, "2026-04-01");
        VoucherFixtures::postPurchase(*m_backend, m_b, "Annan firma", 1000, "2026-03-10");
    }

    void periodGoesFromOpenToClosed() {
        LiveVatPeriodRepository repo(restFor(m_a));
        const auto overview = awaitTask(repo.overview(m_a.businessID, march()));
        QVERIFY2(overview.ok(), qPrintable(overview.errorText()));
        QCOMPARE(overview.value->label, "Mars 2026");
        QCOMPARE(overview.value->rangeLabel, "1 mars 2026 – 31 mars 2026");
        QCOMPARE(overview.value->state(), VatPeriodState::open);
        QCOMPARE(overview.value->period.deadline, QString("2026-05-12"));
        // Only the March purchase: 25 kr of input VAT to get back.
        QCOMPARE(overview.value->netVat(), -25.0);
        QCOMPARE(overview.value->computation.transactionCount, 1);
        QCOMPARE(overview.value->computation.readiness.status, ReadinessStatus::ready);

        // The VAT return of the same month agrees.
        const SupabaseRESTClient rest = restFor(m_a);
        LiveVatRepository vat(rest, std::make_shared<LiveLedgerRepository>(rest));
        const auto vatReturn = awaitTask(vat.vatReturn(m_a.businessID, FiscalPeriod{"2026-03-01", "2026-03-31"}));
        QVERIFY2(vatReturn.ok(), qPrintable(vatReturn.errorText()));
        QCOMPARE(vatReturn.value->netVat, -25.0);

        const auto refused = awaitTask(repo.close(m_a.businessID, march(), -25));
        QCOMPARE(BookkeepingDatabaseError::userMessage(refused.error),
                 "Momsperioden måste granskas innan den kan stängas.");

        const auto reviewed = awaitTask(repo.review(m_a.businessID, march()));
        QVERIFY2(reviewed.ok(), qPrintable(reviewed.errorText()));
        QCOMPARE(reviewed.value->state(), VatPeriodState::reviewed);
        QCOMPARE(reviewed.value->id, overview.value->period.id);

        // A figure that is not the ledger's is refused, naming the ledger's.
        const auto stale = awaitTask(repo.close(m_a.businessID, march(), 0));
        QCOMPARE(BookkeepingDatabaseError::userMessage(stale.error),
                 "Momsperioden kan inte stängas med 0,00 kr: enligt bokföringen är momsen (ruta 49) -25,00 kr. "
                 "Kontrollera beloppet och bekräfta igen.");

        const auto closed = awaitTask(repo.close(m_a.businessID, march(), -25));
        QVERIFY2(closed.ok(), qPrintable(closed.errorText()));
        QCOMPARE(closed.value->state(), VatPeriodState::closed);
        QCOMPARE(closed.value->netVatAtClose, FlexibleDouble{-25.0});

        const auto again = awaitTask(repo.review(m_a.businessID, march()));
        QCOMPARE(BookkeepingDatabaseError::userMessage(again.error),
                 "Momsperioden är redan stängd och kan inte granskas igen.");
        // The rules let a closed period through; the server refuses to close it twice.
        const auto twice = awaitTask(repo.close(m_a.businessID, march(), -25));
        QCOMPARE(BookkeepingDatabaseError::userMessage(twice.error), "Momsperioden är redan stängd.");
    }

    // What the panel reads does not grow with the period's vouchers: a busy month of ordinary
    // purchases loads through a client whose reply limit is far below what its lines take.
    void aBusyPeriodLoadsWithinASmallReplyLimit() {
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "vatservice-busy");
        for (int day = 1; day <= 30; ++day)
            for (int k = 0; k < 5; ++k)
                VoucherFixtures::postPurchase(*m_backend, owner, QString("Inköp %1-%2").arg(day).arg(k), 125,
                                              QString("2026-06-%1").arg(day, 2, 10, QChar('0')));
        const auto small = std::make_shared<URLSessionHTTPClient>(48 * 1024, 60);
        LiveVatPeriodRepository repo(SupabaseRESTClient(
            m_backend->configuration(), std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, owner)),
            small));
        const auto june = awaitTask(repo.overview(owner.businessID, VatPeriods::descriptor(VatPeriodType::monthly, 2026, 5)));
        QVERIFY2(june.ok(), qPrintable(june.errorText()));
        QCOMPARE(june.value->netVat(), -3750.0);
        QCOMPARE(june.value->computation.transactionCount, 150);
        QCOMPARE(june.value->computation.readiness.status, ReadinessStatus::ready);
    }

    void anotherOwnerNeverSeesThePeriod() {
        LiveVatPeriodRepository own(restFor(m_a));
        QVERIFY(awaitTask(own.overview(m_a.businessID, VatPeriods::descriptor(VatPeriodType::quarterly, 2026, 0))).ok());

        LiveVatPeriodRepository other(restFor(m_b));
        const AwaitedError answers[] = {awaitTask(other.overview(m_a.businessID, march())),
                                        awaitTask(other.review(m_a.businessID, march()))};
        for (const AwaitedError& answer : answers) {
            QCOMPARE(answer.telmoraError(), TelmoraError::accessDenied());
        }
        const auto rows = awaitTask(restFor(m_b).select<PersistedVatPeriod>("vat_periods", "*"));
        QVERIFY2(rows.ok(), qPrintable(rows.errorText()));
        QVERIFY(rows.value->rows.isEmpty());
        // B's own period holds only B's purchase.
        const auto own_b = awaitTask(other.overview(m_b.businessID, march()));
        QVERIFY2(own_b.ok(), qPrintable(own_b.errorText()));
        QCOMPARE(own_b.value->netVat(), -200.0);
        QCOMPARE(own_b.value->state(), VatPeriodState::open);
    }
};

QTEST_GUILESS_MAIN(tst_VatPeriodServiceBackend)
#include "tst_VatPeriodServiceBackend.moc"
