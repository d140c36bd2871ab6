// telmora-test: backend
// The VAT-period repository against the local backend: a period with a posted purchase is
// registered, computed, reviewed and closed with its net VAT; the rules and the server refuse
// what is not allowed; another owner never sees or changes the period.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Vat/VatPeriodService.h"
#include "TelmoraCore/Vat/VatRepository.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/DroppingRelay.h"
#include "support/RecordingHTTPClient.h"
#include "support/ReportFakes.h"
#include "support/VoucherFixtures.h"

#include <QtTest>

#include <algorithm>

namespace {

// Posted data changed behind the rules' back, as only a fault or a hand in the database could:
// the triggers and foreign keys that guard it are off for this one transaction.
void tamper(const TestBackend& backend, const QString& sql) {
    // `set local` lasts only until the commit, so statements run afterwards on the same connection
    // have the guards back. The argument is spliced in before "; commit;", so it must be complete
    // SQL without a closing semicolon, with its values already quoted by BackendSql::literal.
    backend.exec("begin; set local session_replication_role = replica; " + sql + "; commit;");
}

// One krona more on the voucher's first debit line.
void unbalance(const TestBackend& backend, const QString& voucherID) {
    // Only one side of the voucher changes, so its debits exceed its credits by exactly 1.
    // Ordering by line_no makes the choice of line the same on every run.
    tamper(backend, "update public.voucher_lines set debit = debit + 1 where id = (select id from "
                    "public.voucher_lines where voucher_id = " + BackendSql::literal(voucherID) +
                        " and debit > 0 order by line_no limit 1)");
}

} // namespace

// Runs against a real local backend with two owners, m_a and m_b, that are created once and
// shared. Qt runs the slots in declaration order, and state carries over: the first test leaves
// m_a's March closed, and the last one still expects m_b's March to be open. Tests that count rows
// or vouchers create an owner of their own, so the shared purchases do not enter their figures.
class tst_VatPeriodServiceBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> m_backend;
    std::shared_ptr<URLSessionHTTPClient> m_http;
    BackendSql::Owner m_a, m_b;

    // Builds a client that acts as the given owner, with an access token obtained on each call.
    // Passing a url swaps only the address and keeps the rest of the configuration, which lets a
    // test put a relay between client and backend.
    SupabaseRESTClient restFor(const BackendSql::Owner& owner, std::optional<QUrl> url = std::nullopt) {
        const QString token = BackendSql::accessToken(*m_backend, owner);
        TelmoraConfiguration configuration = m_backend->configuration();
        if (url)
            configuration.supabaseURL = *url;
        return SupabaseRESTClient(configuration, std::make_shared<StaticTokenProvider>(token), m_http);
    }

    // The index counts from zero within the year, so 2 is March here and 5 is June further down.
    static VatPeriodDescriptor march() { return VatPeriods::descriptor(VatPeriodType::monthly, 2026, 2); }

private slots:
    // Qt calls this once before the first test. The amounts include 25 % VAT, so 125 holds 25 of
    // VAT and 1000 holds 200. The purchase on 1 April lies one day past the end of March: if it
    // leaked into the period, the net would be -125 instead of -25.
    void initTestCase() {
        m_backend = std::make_unique<TestBackend>();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        m_a = BackendSql::createOwner(*m_backend, "vatservice-a");
        m_b = BackendSql::createOwner(*m_backend, "vatservice-b");
        VoucherFixtures::postPurchase(*m_backend, m_a, "Programvara", 125, "2026-03-15");
        VoucherFixtures::postPurchase(*m_backend, m_a, "Efter perioden", 500, "2026-04-01");
        VoucherFixtures::postPurchase(*m_backend, m_b, "Annan firma", 1000, "2026-03-10");
    }

    // Walks a single period through its states, so the order of the calls matters: each refusal is
    // provoked in the one state where it applies, and must leave the period as it was for the next
    // step to succeed.
    void periodGoesFromOpenToClosed() {
        LiveVatPeriodRepository repo(restFor(m_a));
        // Asking for the overview also registers the period, which gives the later review and
        // close calls a row to work on.
        const auto overview = awaitTask(repo.overview(m_a.businessID, march()));
        QVERIFY2(overview.ok(), qPrintable(overview.errorText()));
        QCOMPARE(overview.value->label, "Mars 2026");
        QCOMPARE(overview.value->rangeLabel, "1 mars 2026 – 31 mars 2026");
        QCOMPARE(overview.value->state(), VatPeriodState::open);
        QCOMPARE(overview.value->period.deadline, QString("2026-05-12"));
        // Only the March purchase: 25 kr of input VAT to get back.
        QCOMPARE(overview.value->netVat(), -25.0);
        // A count of 1 shows that the April purchase was left out, not merely that the amounts
        // happen to agree.
        QCOMPARE(overview.value->computation.transactionCount, 1);
        QCOMPARE(overview.value->computation.readiness.status, ReadinessStatus::ready);

        // The VAT return of the same month agrees.
        const SupabaseRESTClient rest = restFor(m_a);
        LiveVatRepository vat(rest, std::make_shared<LiveLedgerRepository>(rest));
        // Reaches the figure by another route, through the ledger repository and explicit dates
        // instead of a period descriptor.
        const auto vatReturn = awaitTask(vat.vatReturn(m_a.businessID, FiscalPeriod{"2026-03-01", "2026-03-31"}));
        QVERIFY2(vatReturn.ok(), qPrintable(vatReturn.errorText()));
        QCOMPARE(vatReturn.value->netVat, -25.0);

        // The amount is the correct one, so the missing review is the only thing left to refuse.
        const auto refused = awaitTask(repo.close(m_a.businessID, march(), -25, QString()));
        QCOMPARE(BookkeepingDatabaseError::userMessage(refused.error),
                 "Momsperioden måste granskas innan den kan stängas.");

        const auto reviewed = awaitTask(repo.review(m_a.businessID, march()));
        QVERIFY2(reviewed.ok(), qPrintable(reviewed.errorText()));
        QCOMPARE(reviewed.value->state(), VatPeriodState::reviewed);
        // The same id shows that the review changed the row registered by the overview and did not
        // add another.
        QCOMPARE(reviewed.value->id, overview.value->period.id);

        // A figure that is not the ledger's is refused, naming the ledger's.
        const auto stale = awaitTask(repo.close(m_a.businessID, march(), 0, QString()));
        QCOMPARE(BookkeepingDatabaseError::userMessage(stale.error),
                 "Momsperioden kan inte stängas med 0,00 kr: enligt bokföringen är momsen (ruta 49) -25,00 kr. "
                 "Kontrollera beloppet och bekräfta igen.");

        // The same call as the first, refused attempt. It succeeds now because the period has been
        // reviewed, and because the attempt with 0 kr did not change its state.
        const auto closed = awaitTask(repo.close(m_a.businessID, march(), -25, QString()));
        QVERIFY2(closed.ok(), qPrintable(closed.errorText()));
        QCOMPARE(closed.value->state(), VatPeriodState::closed);
        QCOMPARE(closed.value->netVatAtClose, FlexibleDouble{-25.0});

        const auto again = awaitTask(repo.review(m_a.businessID, march()));
        QCOMPARE(BookkeepingDatabaseError::userMessage(again.error),
                 "Momsperioden är redan stängd och kan inte granskas igen.");
        // The rules let a closed period through; the server refuses to close it twice.
        const auto twice = awaitTask(repo.close(m_a.businessID, march(), -25, QString()));
        QCOMPARE(BookkeepingDatabaseError::userMessage(twice.error), "Momsperioden är redan stängd.");
    }

    // The answer registering the period is lost: sent again by the network layer, or every
    // attempt lost and the owner opens the period again. One period row, and the panel shows it.
    void aLostAnswerRegistersOnePeriod_data() { addLostAnswerRows("opened again by the owner"); }
    // Each data row sets how many answers are dropped and whether the owner has to ask again.
    // Losing an answer differs from losing a request: the server may already have written the row
    // when the client sees a failure, so a repeat could leave two.
    void aLostAnswerRegistersOnePeriod() {
        QFETCH(int, lost);
        QFETCH(bool, ownerRetries);
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "vatservice-lost");
        DroppingRelay relay{QUrl(m_backend->url())};
        LiveVatPeriodRepository repo(restFor(owner, relay.url()));
        // Only answers to the registering call are dropped; other requests pass through the relay
        // undisturbed.
        relay.dropAnswers("POST /rest/v1/rpc/upsert_vat_period", lost);
        auto overview = awaitTask(repo.overview(owner.businessID, march()));
        // Guards the test itself: without a second request nothing would have been repeated, and
        // the single row found below would prove nothing.
        QVERIFY2(relay.count("POST /rest/v1/rpc/upsert_vat_period") >= 2,
                 "the network layer did not send the request again");
        if (ownerRetries) {
            QVERIFY(!overview.ok());
            // Zero ends the dropping, so the owner's second attempt gets its answer.
            relay.dropAnswers("POST /rest/v1/rpc/upsert_vat_period", 0);
            overview = awaitTask(repo.overview(owner.businessID, march()));
        }
        QVERIFY2(overview.ok(), qPrintable(overview.errorText()));
        QCOMPARE(overview.value->state(), VatPeriodState::open);
        // The count and the id are checked together: there is one row, and it is the one the panel
        // shows. Both are cast to text so they compare as strings.
        QCOMPARE(m_backend
                     ->exec("select count(*)::text, min(id::text) from vat_periods where business_id = $1",
                            {owner.businessID})
                     .value(0),
                 (QStringList{"1", overview.value->period.id}));
    }

    // What the panel reads does not grow with the period's vouchers: a busy month of ordinary
    // purchases loads through a client whose reply limit is far below what its lines take.
    void aBusyPeriodLoadsWithinASmallReplyLimit() {
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "vatservice-busy");
        // June has 30 days, so all 30 × 5 = 150 purchases fall inside the period. The day is
        // padded to two digits, which turns 3 into "2026-06-03".
        for (int day = 1; day <= 30; ++day)
            for (int k = 0; k < 5; ++k)
                VoucherFixtures::postPurchase(*m_backend, owner, QString("Inköp %1-%2").arg(day).arg(k), 125,
                                              QString("2026-06-%1").arg(day, 2, 10, QChar('0')));
        // 48 × 1024 is 49152 bytes, against 33554432 for the shared client. The purchases were
        // posted without this client, so the limit bears only on what the overview reads.
        const auto small = std::make_shared<URLSessionHTTPClient>(48 * 1024, 60);
        LiveVatPeriodRepository repo(SupabaseRESTClient(
            m_backend->configuration(), std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, owner)),
            small));
        const auto june = awaitTask(repo.overview(owner.businessID, VatPeriods::descriptor(VatPeriodType::monthly, 2026, 5)));
        QVERIFY2(june.ok(), qPrintable(june.errorText()));
        // 150 purchases with 25 kr of input VAT each make 3750 kr to get back.
        QCOMPARE(june.value->netVat(), -3750.0);
        QCOMPARE(june.value->computation.transactionCount, 150);
        QCOMPARE(june.value->computation.readiness.status, ReadinessStatus::ready);
    }

    // The panel reads only the vouchers it may name, summed per profile; over a real ledger its
    // checks, EU vouchers and return are those of the same rules over every line of the period.
    void namedVouchersGiveTheChecksOfTheLines_data() {
        QTest::addColumn<QStringList>("events"); // as VoucherFixtures::eventOf, and "unbalanced", "foreign"
        QTest::addColumn<QStringList>("lackingBoxes"); // profile codes whose boxes are removed
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("named"); // vouchers the server sends
        QTest::addColumn<int>("grouped"); // of those, sent with their amounts (the others only listed)
        QTest::addColumn<int>("euVouchers");
        QTest::addColumn<int>("issues"); // of the balance, treatment and box checks

        // Quarter index 1 is April to June, so the EU sale on 1 July is outside. The EU sales of 3
        // April and 6 May remain; nothing is wrong with them, so they are listed without amounts.
        QTest::newRow("EU sales among others, several months")
            << QStringList{"2026-04-03 sale_goods 800 eu business", "2026-04-10 sale_services 1250",
                           "2026-05-05 software 125",                "2026-05-06 sale_goods 640 eu business",
                           "2026-06-30 rent 8000",                   "2026-07-01 sale_goods 300 eu business"}
            << QStringList{} << "quarterly" << 1 << 2 << 0 << 2 << 0;
        // Month index 2 is March. Both software purchases use the profile that loses its boxes, so
        // both are sent with amounts and each gives an issue; the service sale is not sent.
        QTest::newRow("a profile lacking a box")
            << QStringList{"2026-03-02 software 125", "2026-03-09 sale_services 1000", "2026-03-20 software 99.99"}
            << QStringList{"SE_PURCHASE_25"} << "monthly" << 2 << 2 << 2 << 0 << 2;
        // Month index 4 is May. The EU sale and its reversal are separate vouchers, both dated in
        // May, which makes two. The reversal on 2 June and the sale on 3 June fall outside.
        QTest::newRow("reversals in the period and after it")
            << QStringList{"2026-05-10 sale_goods 800 eu business reversed=2026-05-20",
                           "2026-05-11 sale_services 1250 reversed=2026-06-02", "2026-05-12 software 99.99",
                           "2026-06-03 sale_goods 640 eu business"}
            << QStringList{} << "monthly" << 4 << 2 << 0 << 2 << 0;
        // The unbalanced voucher and the one with a foreign profile come with amounts and give an
        // issue each. The EU sale is only listed, and the travel purchase is not sent at all,
        // hence 3 named and 2 grouped.
        QTest::newRow("a voucher out of balance, another owner's profile")
            << QStringList{"2026-03-03 software 125 unbalanced", "2026-03-04 sale_services 1000 foreign",
                           "2026-03-05 travel 106", "2026-03-06 sale_goods 800 eu business"}
            << QStringList{} << "quarterly" << 0 << 3 << 2 << 1 << 2;
        // Both are named as EU sales, but only the unbalanced one needs its amounts.
        QTest::newRow("an EU sale out of balance, another in balance")
            << QStringList{"2026-03-06 sale_goods 800 eu business unbalanced", "2026-03-07 sale_goods 640 eu business"}
            << QStringList{} << "quarterly" << 0 << 2 << 1 << 2 << 1;
        // The goods sale uses the profile without boxes and comes with amounts; the service sale
        // has another EU profile and is only listed.
        QTest::newRow("an EU sale under a profile lacking a box")
            << QStringList{"2026-03-06 sale_goods 800 eu business", "2026-03-07 sale_services 1250 eu business"}
            << QStringList{"EU_SALE_GOODS"} << "quarterly" << 0 << 2 << 1 << 2 << 1;
        // The 8 named are the unbalanced sale, two software purchases, the foreign one, and two EU
        // sales with a reversal each. The first four come with amounts and give the 4 issues; the
        // other four are the EU vouchers. The last sale is reversed on its own date, 31 December,
        // so both vouchers still fall inside the year.
        QTest::newRow("a year of everything")
            << QStringList{"2026-01-10 sale_services 1000.37 unbalanced",
                           "2026-02-01 sale_goods 212.06 rate=0.06",
                           "2026-02-14 software 125.99",
                           "2026-03-03 car_leasing 4000.01",
                           "2026-05-05 sale_goods 800 eu business reversed=2026-09-01",
                           "2026-06-30 sale_exempt 300 foreign",
                           "2026-08-15 goods 1000 nonEu business",
                           "2026-11-02 software 50",
                           "2026-12-31 sale_goods 640 eu business reversed=2026-12-31"}
            << QStringList{"SE_PURCHASE_25"} << "yearly" << 0 << 8 << 4 << 4 << 4;
    }

    // Posts the row's events, damages some of them, then computes the period twice: through the
    // panel's repository, and by running the same rules here over every ledger line. The two must
    // agree exactly, and the row's counts then pin down what was found and what the server sent.
    void namedVouchersGiveTheChecksOfTheLines() {
        QFETCH(QStringList, events);
        QFETCH(QStringList, lackingBoxes);
        QFETCH(QString, type);
        QFETCH(int, index);
        static int owners = 0;
        // The running number gives each data row its own owner label, so vouchers and removed
        // boxes from one row do not disturb the next.
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, QString("named-%1").arg(++owners));
        for (QString event : events) {
            const bool unbalanced = event.endsWith(" unbalanced");
            const bool foreign = event.endsWith(" foreign");
            // Cuts off a marker that is not part of the event syntax: "2026-03-03 software 125
            // unbalanced" becomes "2026-03-03 software 125". With -1 as the end the text is kept
            // whole.
            event = event.section(' ', 0, unbalanced || foreign ? -2 : -1);
            // Declared inside the loop so that a reversal date does not carry over from the
            // previous event. It is filled in by eventOf below.
            std::optional<QString> reversedOn;
            const VoucherFixtures::Posted posted =
                VoucherFixtures::postEvent(*m_backend, owner, VoucherFixtures::eventOf(event, reversedOn));
            // An empty id would make the tampering below match no voucher, and the row would test
            // ordinary data without notice.
            QVERIFY2(!posted.voucherID.isEmpty(), qPrintable(event));
            if (reversedOn)
                VoucherFixtures::reverse(*m_backend, owner.userID, posted.voucherID, *reversedOn);
            const QString voucher = BackendSql::literal(posted.voucherID);
            if (unbalanced)
                unbalance(*m_backend, posted.voucherID);
            // Points the lines at a profile belonging to m_b. Only lines that already have a
            // profile are changed, so settlement lines stay without one.
            if (foreign)
                tamper(*m_backend, "update public.voucher_lines set vat_profile_id = (select id from "
                                   "public.vat_profiles where business_id = " + BackendSql::literal(m_b.businessID) +
                                       " and code = 'SE_SALE_25') where voucher_id = " + voucher +
                                       " and vat_profile_id is not null");
        }
        // Done after all events are posted, so posting itself still works with complete profiles.
        for (const QString& code : lackingBoxes)
            tamper(*m_backend, "update public.vat_profiles set base_box = null, vat_box = null, input_vat_box = null "
                               "where business_id = " + BackendSql::literal(owner.businessID) +
                                   " and code = " + BackendSql::literal(code));

        const SupabaseRESTClient rest = restFor(owner);
        // The type must be a spelling that fromRaw knows, since its result is dereferenced without
        // a check.
        const VatPeriodDescriptor descriptor = VatPeriods::descriptor(*fromRaw<VatPeriodType>(type), 2026, index);
        LiveVatPeriodRepository repo(rest);
        const VatPeriodOverview overview = valueOf(awaitTask(repo.overview(owner.businessID, descriptor)), "overview");
        const VatPeriodComputation& panel = overview.computation;

        // The same rules over every line of the period, in the order the checks name vouchers.
        const QString from = descriptor.periodStart, to = descriptor.periodEnd;
        QList<ReportableLine> lines =
            valueOf(awaitTask(LiveLedgerRepository(rest).vatLines(owner.businessID, from, to)), "lines");
        // The left join keeps vouchers that have no transaction; their null id becomes an empty
        // optional in the reference.
        QHash<QString, VoucherReference> references;
        // Sort key per voucher: date, then number, then id. Padding the number to 12 digits makes
        // text order follow numeric order, so 9 comes before 10.
        QHash<QString, QString> order;
        for (const QStringList& row : m_backend->exec(
                 "select v.id, v.voucher_series || v.voucher_number, t.id, "
                 "to_char(v.voucher_date, 'YYYY-MM-DD') || lpad(v.voucher_number::text, 12, '0') "
                 "from public.vouchers v left join public.bookkeeping_transactions t on t.voucher_id = v.id "
                 "where v.business_id = $1", {owner.businessID})) {
            references.insert(row[0], VoucherReference{row[1], row[2].isNull() ? std::nullopt : std::optional(row[2])});
            order.insert(row[0], row[3] + row[0]);
        }
        // Sorts by voucher and then by profile, with lines lacking a profile first because they
        // compare as an empty string. The stable sort keeps lines that are equal on both in the
        // order they were read.
        std::stable_sort(lines.begin(), lines.end(), [&](const ReportableLine& a, const ReportableLine& b) {
            return std::pair(order.value(a.voucherID), a.vatProfileID.value_or(QString())) <
                   std::pair(order.value(b.voucherID), b.vatProfileID.value_or(QString()));
        });
        const QList<VatProfile> profiles = BackendSql::vatProfiles(*m_backend, owner);
        const VatReturnResult result = VatReturnMath::calculate(owner.businessID, from, to, lines, profiles);
        QStringList euVouchers;
        // Each voucher is added once, at its first line, so the list follows the sorted order.
        // That matters because it is compared with the panel's as a list, not as a set.
        for (const ReportableLine& line : lines) {
            for (const VatProfile& profile : profiles)
                if (line.vatProfileID == profile.id && profile.euReporting && !euVouchers.contains(line.voucherID))
                    euVouchers.append(line.voucherID);
        }
        const QList<VatCheck> checks = VatValidation::validate(from, to, result, lines, profiles, references, {});

        QCOMPARE(panel.result, withoutReferences(result));
        QCOMPARE(panel.checks, checks);
        QCOMPARE(panel.euVoucherIDs, euVouchers);
        QCOMPARE(panel.transactionCount,
                 m_backend->exec("select count(*) from public.bookkeeping_transactions where business_id = $1 "
                                 "and transaction_date between $2 and $3", {owner.businessID, from, to})
                     .value(0).value(0).toInt());
        // The figures above are not empty agreements.
        QTEST(int(euVouchers.size()), "euVouchers");
        // Relies on the first three checks being balance, treatment and boxes, in the order
        // validate returns them.
        QTEST(int(checks[0].issues.size() + checks[1].issues.size() + checks[2].issues.size()), "issues");
        PersistedVatPeriod period = overview.period;
        // Asks the server directly with the profile ids derived from the same profiles, to count
        // what it sends and not only what the panel makes of it.
        const auto groups = valueOf(awaitTask(repo.fetchVouchers(owner.businessID, period,
                                                                 VatPeriodComputer::namedProfileIDs(profiles),
                                                                 VatPeriodComputer::listedProfileIDs(profiles))),
                                    "named vouchers");
        // One voucher can come back as several groups, one per profile, so sets are used to count
        // vouchers and not groups.
        QSet<QString> named, grouped;
        for (const auto& group : groups) {
            named.insert(group.voucherID);
            // A line count of zero marks a voucher that is only listed, without amounts.
            if (group.lineCount > 0)
                grouped.insert(group.voucherID);
        }
        QTEST(int(named.size()), "named");
        QTEST(int(grouped.size()), "grouped");
    }

    // What the server sends is what the caller may read: another owner's named vouchers are none,
    // and anon may not ask.
    void namedVouchersAreTheCallersOwn() {
        // No profiles are asked for in this test, so the purchase is named only because it is out
        // of balance.
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "named-own");
        const VoucherFixtures::Posted posted = VoucherFixtures::postPurchase(*m_backend, owner, "Licens", 125, "2026-03-05");
        unbalance(*m_backend, posted.voucherID);
        // Only the dates are filled in; the period is not registered first.
        PersistedVatPeriod march;
        march.periodStart = "2026-03-01";
        march.periodEnd = "2026-03-31";
        const auto own = valueOf(awaitTask(LiveVatPeriodRepository(restFor(owner)).fetchVouchers(owner.businessID, march, {})),
                                 "own vouchers");
        QCOMPARE(own.size(), 2); // the purchase's profile and its settlement line
        QCOMPARE(own[0].voucherID, posted.voucherID);
        QCOMPARE(own[0].transactionID, posted.transactionID);
        // The same question with the same business id, asked with m_b's token: it gives an empty
        // answer, not an error.
        const auto other = valueOf(awaitTask(LiveVatPeriodRepository(restFor(m_b)).fetchVouchers(owner.businessID, march, {})),
                                   "another owner's");
        QVERIFY(other.isEmpty());
        // Here the call itself must fail, unlike the empty answer above. '{}' is an empty array,
        // matching the empty profile list used before.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 BackendSql::execAsAnon(*m_backend, "select count(*) from public.vat_period_vouchers(" +
                                                                        BackendSql::literal(owner.businessID) +
                                                                        ", '2026-03-01', '2026-03-31', '{}')"));
    }

    void anotherOwnerNeverSeesThePeriod() {
        LiveVatPeriodRepository own(restFor(m_a));
        // Gives m_a a period row from this test itself, so that finding none as m_b below means
        // something even when this test runs alone.
        QVERIFY(awaitTask(own.overview(m_a.businessID, VatPeriods::descriptor(VatPeriodType::quarterly, 2026, 0))).ok());

        LiveVatPeriodRepository other(restFor(m_b));
        // AwaitedError holds just the error part, so answers with different value types fit in one
        // array.
        const AwaitedError answers[] = {awaitTask(other.overview(m_a.businessID, march())),
                                        awaitTask(other.review(m_a.businessID, march()))};
        for (const AwaitedError& answer : answers) {
            QCOMPARE(answer.telmoraError(), TelmoraError::accessDenied());
        }
        // There is no filter on business here, so only the server's access rules keep m_a's rows
        // out. It must run before m_b's own overview, which registers a row that m_b may read.
        const auto rows = awaitTask(restFor(m_b).select<PersistedVatPeriod>("vat_periods", "*"));
        QVERIFY2(rows.ok(), qPrintable(rows.errorText()));
        QVERIFY(rows.value->rows.isEmpty());
        // B's own period holds only B's purchase.
        const auto own_b = awaitTask(other.overview(m_b.businessID, march()));
        QVERIFY2(own_b.ok(), qPrintable(own_b.errorText()));
        // The 1000 kr purchase holds 200 kr of VAT; m_a's 25 kr does not enter.
        QCOMPARE(own_b.value->netVat(), -200.0);
        QCOMPARE(own_b.value->state(), VatPeriodState::open);
    }
};

// Provides a main that runs without a GUI. The moc file is included because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_VatPeriodServiceBackend)
#include "tst_VatPeriodServiceBackend.moc"
