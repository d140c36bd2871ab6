// telmora-test: backend
// The server reviews and closes a VAT period only when the application's readiness checks
// would let it: events without a voucher and vouchers whose debit and credit differ block both,
// with the texts the checklist shows; what lies outside the period, or in another owner's
// books, does not.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Vat/VatPeriodRules.h"
#include "TelmoraCore/Vat/VatPeriodService.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/RecordingHTTPClient.h"
#include "support/VoucherFixtures.h"

#include <QtTest>

#include <memory>
#include <optional>

using BackendSql::execAs;
using BackendSql::literal;

namespace {

// Argument list pasted after the business id in the SQL calls: type, year and index, where index 0
// is the quarter from 2026-01-01 to 2026-03-31. blockingLines builds the same period with
// VatPeriods::descriptor, so the two must change together.
const QString periodKey = QStringLiteral("'quarterly', 2026, 0");

} // namespace

// Each test makes its own owner, plants faults in that owner's books and asks two sides about the
// same quarter: the SQL functions through review and close, and the application's checklist
// through blockingLines. The expected refusals are built from the application's own texts, so
// wording that drifts on either side fails here. One backend serves all rows; fresh owners keep
// their data apart.
class tst_VatPeriodReadiness : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    std::shared_ptr<URLSessionHTTPClient> http;

    // Posted data changed behind the rules' back, as only a fault or a hand in the database could.
    void tamper(const QString& sql) {
        // The replica role keeps ordinary triggers and foreign key checks from firing. Being set
        // local, it ends with the commit, so later statements meet the rules again. The SQL is
        // pasted in without parameters, so callers must quote their values.
        backend->exec("begin; set local session_replication_role = replica; " + sql + "; commit;");
    }
    void addEventWithoutVoucher(const BackendSql::Owner& owner, const QString& date, const QString& description) {
        // A null description is turned into an empty one, so the row whose text ends after the
        // date is still bound as text.
        backend->exec("insert into bookkeeping_transactions (business_id, transaction_date, direction, gross_amount, "
                      "net_amount, description) values ($1, $2, 'money_out', 100, 100, $3)",
                      {owner.businessID, date, description.isNull() ? QStringLiteral("") : description});
    }
    void addUnbalancedVoucher(const BackendSql::Owner& owner, const QString& date) {
        const auto posted = VoucherFixtures::postPurchase(*backend, owner, "Licens", 125, date);
        // Only the first debit line is raised, by 1: total debit then exceeds credit by 1 whatever
        // the purchase amount.
        tamper("update public.voucher_lines set debit = debit + 1 where id = (select id from public.voucher_lines "
               "where voucher_id = " + literal(posted.voucherID) + " and debit > 0 order by line_no limit 1)");
    }

    // Gives "(done)" when the call succeeds, otherwise the text of the refusal, so callers can
    // compare either outcome as a string.
    QString review(const BackendSql::Owner& owner) {
        return VoucherFixtures::failureOf([&] {
            execAs(*backend, owner.userID,
                   "select public.review_vat_period(" + literal(owner.businessID) + ", " + periodKey + ")");
        });
    }
    QString close(const BackendSql::Owner& owner) {
        return VoucherFixtures::failureOf([&] {
            // The net VAT argument is computed by the database in the same statement, so it
            // follows whatever the faults did to the books.
            execAs(*backend, owner.userID,
                   "select public.close_vat_period(" + literal(owner.businessID) + ", " + periodKey +
                       ", public.vat_period_net_vat(" + literal(owner.businessID) + ", " + periodKey + "))");
        });
    }
    // The casts to text make the answers "true" and "false" rather than "t" and "f". With no
    // quarterly period the list is empty, which fails the comparison. The query expects one
    // quarterly period per business.
    QStringList periodState(const BackendSql::Owner& owner) {
        return backend->exec("select (reviewed_at is not null)::text, (closed_at is not null)::text from vat_periods "
                             "where business_id = $1 and period_type = 'quarterly'",
                             {owner.businessID})
            .value(0);
    }

    // The messages of the checklist lines that block the period, as the application shows them.
    QStringList blockingLines(const BackendSql::Owner& owner) {
        const QString token = BackendSql::accessToken(*backend, owner);
        const SupabaseRESTClient rest(backend->configuration(), std::make_shared<StaticTokenProvider>(token), http);
        LiveVatPeriodRepository periods(rest);
        const auto overview =
            awaitTask(periods.overview(owner.businessID, VatPeriods::descriptor(VatPeriodType::quarterly, 2026, 0)));
        // A failed read becomes a line of its own, so it can't pass for an empty checklist and its
        // text appears in the failed comparison.
        if (!overview.ok())
            return {overview.errorText()};
        QStringList messages;
        // The lines keep the checklist's order, which the tests compare and the refusal text must
        // follow.
        for (const ReadinessCheck& check : overview.value->computation.readiness.checks)
            if (check.status == ReadinessStatus::blocking)
                messages << check.id + ": " + check.message;
        return messages;
    }
    static QString reasons(const QStringList& lines) {
        QStringList texts;
        // Takes everything after the first ": ", so a message that contains ": " itself stays
        // whole: "balanced: a: b" gives "a: b".
        for (const QString& line : lines)
            texts << line.section(QStringLiteral(": "), 1);
        return texts.join(QLatin1Char(' '));
    }

private slots:
    void initTestCase() {
        backend.emplace();
        http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
    }

    void blockedPeriodsAreRefusedWithTheChecklistsReasons_data() {
        QTest::addColumn<QStringList>("faults"); // "event <date> <description>", "unbalanced <date>"
        QTest::addColumn<QStringList>("blocking"); // the checks that block, as the application finds them
        QTest::newRow("an event without a voucher")
            << QStringList{"event 2026-02-03 Hyra februari"} << QStringList{"treatment"};
        // The first and last day both block, so the period's bounds are inclusive.
        QTest::newRow("one on each edge of the quarter")
            << QStringList{"event 2026-01-01 Nyårsköp", "event 2026-03-31 Kvartalets sista"}
            << QStringList{"treatment"};
        // The trailing space leaves an empty third part, which becomes the empty description.
        QTest::newRow("an event without a description") << QStringList{"event 2026-03-10 "} << QStringList{"treatment"};
        QTest::newRow("an unbalanced voucher") << QStringList{"unbalanced 2026-02-14"} << QStringList{"balanced"};
        // Two faulty vouchers still give a single "balanced" line.
        QTest::newRow("two unbalanced vouchers")
            << QStringList{"unbalanced 2026-01-14", "unbalanced 2026-03-14"} << QStringList{"balanced"};
        QTest::newRow("both")
            << QStringList{"unbalanced 2026-02-14", "event 2026-02-03 Hyra februari"}
            << QStringList{"balanced", "treatment"};
    }

    void blockedPeriodsAreRefusedWithTheChecklistsReasons() {
        QFETCH(QStringList, faults);
        QFETCH(QStringList, blocking);
        const BackendSql::Owner owner = BackendSql::createOwner(*backend, "blocked");
        // A sound voucher inside the quarter, so that the review before the faults has something
        // to pass.
        VoucherFixtures::postPurchase(*backend, owner, "Programvara", 250, "2026-01-20");
        execAs(*backend, owner.userID,
               "select public.upsert_vat_period(" + literal(owner.businessID) + ", " + periodKey +
                   ", '2026-01-01', '2026-03-31')");
        // Reviewed while still ready: this shows that the faults added next cause the refusals,
        // and it sets the review that periodState must find untouched at the end.
        QCOMPARE(review(owner), QStringLiteral("(done)"));
        for (const QString& fault : faults) {
            // "event 2026-02-03 Hyra februari" gives the date as part 1, and everything from part
            // 2 on, spaces included, as the description.
            const QString date = fault.section(' ', 1, 1);
            if (fault.startsWith("event"))
                addEventWithoutVoucher(owner, date, fault.section(' ', 2));
            else
                addUnbalancedVoucher(owner, date);
        }

        const QStringList lines = blockingLines(owner);
        QStringList ids;
        for (const QString& line : lines)
            ids << line.section(QStringLiteral(": "), 0, 0);
        QCOMPARE(ids, blocking);

        // The refusal the application gives itself, then the checklist's own lines.
        const QString closeRefusal = close(owner);
        QCOMPARE(closeRefusal, QString::fromUtf8(VatPeriodRules::blockingCloseText) + ' ' + reasons(lines));
        // Wrapped as a server error carrying the refusal hint, the text must reach the user
        // unaltered.
        QCOMPARE(BookkeepingDatabaseError::userMessage(TelmoraError::server(400, closeRefusal, QString(refusalHint))),
                 closeRefusal);
        QCOMPARE(review(owner), QString::fromUtf8(VatPeriodRules::blockingReviewText) + ' ' + reasons(lines));
        // The refused second review leaves the first one standing, and the refused close sets
        // nothing.
        QCOMPARE(periodState(owner), (QStringList{"true", "false"}));
    }

    // Events and vouchers outside the quarter, and another owner's, leave it ready; once the
    // owner's own fault is mended, the quarter is reviewed and closed.
    void whatIsNotThePeriodsDoesNotBlockIt() {
        const BackendSql::Owner owner = BackendSql::createOwner(*backend, "ready");
        const BackendSql::Owner other = BackendSql::createOwner(*backend, "ready-other");
        VoucherFixtures::postPurchase(*backend, owner, "Programvara", 250, "2026-02-20");
        // This event and the next lie one day outside each edge of the quarter, the nearest dates
        // that must not block.
        addEventWithoutVoucher(owner, "2025-12-31", "Före kvartalet");
        addEventWithoutVoucher(owner, "2026-04-01", "Efter kvartalet");
        addUnbalancedVoucher(owner, "2026-04-02");
        addEventWithoutVoucher(other, "2026-02-03", "Någon annans");
        addUnbalancedVoucher(other, "2026-02-04");
        execAs(*backend, owner.userID,
               "select public.upsert_vat_period(" + literal(owner.businessID) + ", " + periodKey +
                   ", '2026-01-01', '2026-03-31')");
        QCOMPARE(blockingLines(owner), QStringList());
        QCOMPARE(review(owner), QStringLiteral("(done)"));

        // Added after the review, so the refusal below shows that close checks readiness afresh
        // and doesn't rely on the earlier review.
        addEventWithoutVoucher(owner, "2026-03-01", "Glömd");
        QVERIFY(close(owner).startsWith(QString::fromUtf8(VatPeriodRules::blockingCloseText)));
        backend->exec("delete from bookkeeping_transactions where business_id = $1 and description = 'Glömd'",
                      {owner.businessID});
        // No new review is needed once the event is gone; the one made before it still counts.
        QCOMPARE(close(owner), QStringLiteral("(done)"));
        QCOMPARE(periodState(owner), (QStringList{"true", "true"}));
    }
};

// The class has Q_OBJECT in a .cpp file, so the .moc include after this line must stay for it to
// link.
QTEST_MAIN(tst_VatPeriodReadiness)
#include "tst_VatPeriodReadiness.moc"
