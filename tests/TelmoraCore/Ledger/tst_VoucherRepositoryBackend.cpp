// telmora-test: backend
// The voucher reads and the reversal against the local backend: the list with its totals and
// limit, the detail with its lines, links and documents, the reversal through the server
// function, and an owner who never sees another's vouchers.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Ledger/VoucherRepository.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/RecordingHTTPClient.h"
#include "support/VoucherFixtures.h"

#include <QtTest>

namespace {

// Unwraps the answer of a call that must succeed. QVERIFY and QCOMPARE return from the function
// they stand in without a value, so they cannot be used in one that returns T. A failure therefore
// goes to qFatal, which ends the whole run and not just the current test. The result is taken by
// value so that its content can be moved out.
template <class T> T valueOf(Awaited<T> result) {
    if (!result.ok())
        qFatal("call failed: %s", qPrintable(result.errorText()));
    return *std::move(result.value);
}

} // namespace

// One backend, two owners and four posted vouchers are set up once and shared by the tests. Qt
// runs the slots in the order they are declared, and that order matters: the reversal adds a
// fourth voucher to A's business, so it has to come after the list test that counts three.
class VoucherRepositoryBackendTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> m_backend;
    std::shared_ptr<URLSessionHTTPClient> m_http;
    BackendSql::Owner m_a, m_b;
    // The first three belong to A, the last to B.
    VoucherFixtures::Posted m_first, m_second, m_third, m_foreign;

    // The requests run with this owner's token, while the business ID is passed separately in each
    // call. That lets a test ask for A's business with B's token.
    LiveVoucherRepository repositoryFor(const BackendSql::Owner& owner) {
        const QString token = BackendSql::accessToken(*m_backend, owner);
        return LiveVoucherRepository(
            SupabaseRESTClient(m_backend->configuration(), std::make_shared<StaticTokenProvider>(token), m_http));
    }

private slots:
    // Runs once, before the first test. Voucher numbers follow the order of posting within a
    // business, so A's purchases become A1, A2 and A3. Changing the order of these calls changes
    // the numbers expected below.
    void initTestCase() {
        m_backend = std::make_unique<TestBackend>();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        m_a = BackendSql::createOwner(*m_backend, "vouchers-a");
        m_b = BackendSql::createOwner(*m_backend, "vouchers-b");
        m_first = VoucherFixtures::postPurchase(*m_backend, m_a, "Programvara", 100, "2026-03-05");
        m_second = VoucherFixtures::postPurchase(*m_backend, m_a, "Licens", 250, "2026-03-05");
        // Posted last but dated earliest: it gets number 3 and must still be listed last. A list
        // sorted on the number alone would put it first.
        m_third = VoucherFixtures::postPurchase(*m_backend, m_a, "Hyra", 50.5, "2026-02-01");
        m_foreign = VoucherFixtures::postPurchase(*m_backend, m_b, "Annan firma", 400, "2026-03-06");
        // Ties an invoice to the second voucher straight in the database. The first one gets none,
        // so the detail test sees both a found and a missing invoice number.
        m_backend->exec("insert into invoices (business_id, invoice_number, invoice_date, voucher_id) "
                        "values ($1, 1042, '2026-03-05', $2)",
                        {m_a.businessID, m_second.voucherID});
    }

    void listIsNewestFirstWithTotalsAndLimit() {
        LiveVoucherRepository repository = repositoryFor(m_a);
        const QList<VoucherListItem> all = valueOf(awaitTask(repository.list(m_a.businessID, 200)));
        QCOMPARE(all.size(), 3);
        // Same date: the higher number first.
        QCOMPARE(all[0].id, m_second.voucherID);
        QCOMPARE(all[1].id, m_first.voucherID);
        QCOMPARE(all[2].id, m_third.voucherID);
        QCOMPARE(all[0].numberText(), QStringLiteral("A2"));
        QCOMPARE(all[0].total, 250.0);
        QCOMPARE(all[1].total, 100.0);
        QCOMPARE(all[2].total, 50.5);
        QCOMPARE(all[1].sourceType, QStringLiteral("bookkeeping_transaction"));
        QCOMPARE(all[1].kind(), VoucherKind::normal);

        // The limit has to cut after the sorting: of A2, A1 and A3 the first two remain, though A3
        // was posted last.
        const QList<VoucherListItem> two = valueOf(awaitTask(repository.list(m_a.businessID, 2)));
        QCOMPARE(two, all.mid(0, 2));
    }

    void detailHasLinesAndSourceDocuments() {
        LiveVoucherRepository repository = repositoryFor(m_a);
        const VoucherDetail first = valueOf(awaitTask(repository.detail(m_a.businessID, m_first.voucherID)));
        QCOMPARE(first.voucher.id, m_first.voucherID);
        QCOMPARE(first.voucher.sourceID, std::optional<QString>(m_first.transactionID));
        // 100 kr including 25 % VAT: 80 on the cost account and 100 credited to 1930. The debit
        // total of 100 leaves 20 for the line between them.
        QCOMPARE(first.lines.size(), 3);
        QCOMPARE(first.lines[0].lineNumber, 1);
        QCOMPARE(first.lines[0].accountNumber, QStringLiteral("5420"));
        QCOMPARE(first.lines[0].debit, 80.0);
        QCOMPARE(first.lines[2].accountNumber, QStringLiteral("1930"));
        QCOMPARE(first.lines[2].credit, 100.0);
        QVERIFY(!first.lines[2].accountName.isEmpty());
        QCOMPARE(first.totalDebit(), 100.0);
        QCOMPARE(first.totalCredit(), 100.0);
        QCOMPARE(first.counterpartyName, std::optional<QString>("Adobe"));
        QCOMPARE(first.transactionType, std::optional<QString>("software"));
        // Links that do not exist come back as nullopt, not as an empty text or a zero.
        QCOMPARE(first.receiptName, std::nullopt);
        QCOMPARE(first.invoiceNumber, std::nullopt);
        QCOMPARE(first.reverses, std::nullopt);
        QCOMPARE(first.reversedBy, std::nullopt);

        const VoucherDetail second = valueOf(awaitTask(repository.detail(m_a.businessID, m_second.voucherID)));
        QCOMPARE(second.invoiceNumber, std::optional<qint64>(1042));
        QCOMPARE(second.receiptName, std::nullopt);
    }

    // A booked receipt's voucher comes from the receipt: the list labels it so, and its detail
    // names the receipt.
    void aBookedReceiptsVoucherIsAReceipts() {
        // An owner of its own keeps this voucher out of A's list, which is counted in other tests,
        // and makes it the single row here.
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "vouchers-receipt");
        const QString receipt = VoucherFixtures::readyReceipt(*m_backend, owner, "2026-03-05", "Adobe AB");
        const VoucherFixtures::Posted booked = VoucherFixtures::bookReceipt(*m_backend, owner, receipt);
        LiveVoucherRepository repository = repositoryFor(owner);
        const QList<VoucherListItem> list = valueOf(awaitTask(repository.list(owner.businessID, 200)));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].id, booked.voucherID);
        QCOMPARE(VoucherPresentation::sourceLabel(list[0].sourceType), QStringLiteral("Kvitto"));
        QCOMPARE(list[0].total, 125.0);
        const VoucherDetail detail = valueOf(awaitTask(repository.detail(owner.businessID, booked.voucherID)));
        // The source is the receipt's own ID, where a plain purchase has the ID of its
        // transaction.
        QCOMPARE(detail.voucher.sourceID, std::optional<QString>(receipt));
        QCOMPARE(detail.receiptName, std::optional<QString>("Adobe AB"));
        QCOMPARE(detail.counterpartyName, std::optional<QString>("Adobe AB"));
        QCOMPARE(detail.transactionType, std::optional<QString>("receipt"));
    }

    void anotherOwnerNeverSeesThem() {
        LiveVoucherRepository intruder = repositoryFor(m_b);
        // The list of another's business is a successful, empty answer: valueOf() would end the
        // run on an error. The detail, in contrast, answers with an error.
        QCOMPARE(valueOf(awaitTask(intruder.list(m_a.businessID, 200))), QList<VoucherListItem>());
        const QString notFound = L10n::string("vouchers.notFound", "Vouchers");
        // Asked under either business, the voucher of A is not found.
        QCOMPARE(awaitTask(intruder.detail(m_a.businessID, m_first.voucherID)).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::posting(notFound)));
        QCOMPARE(awaitTask(intruder.detail(m_b.businessID, m_first.voucherID)).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::posting(notFound)));
        // Nor under the owner's own business for B's voucher.
        QCOMPARE(awaitTask(repositoryFor(m_a).detail(m_a.businessID, m_foreign.voucherID)).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::posting(notFound)));
        // And cannot reverse it.
        const auto reversal = awaitTask(intruder.reverse(m_first.voucherID, "2026-03-20", std::nullopt, QString()));
        QVERIFY(!reversal.ok());
        QCOMPARE(reversal.telmoraError()->status(), 400);
        // Looks at the row itself and not at what the repository reports: the refused call must
        // not have linked any reversal to A's voucher.
        QCOMPARE(m_backend->exec("select reversed_by_voucher_id from vouchers where id = $1", {m_first.voucherID})
                     .value(0).value(0),
                 QString());
    }

    // Leaves its mark on the shared data: afterwards m_third is reversed for good and A's business
    // has one voucher more. A test that relies on the original three belongs above this one.
    void reversalThroughTheServerFunction() {
        LiveVoucherRepository repository = repositoryFor(m_a);
        const QString reversalID =
            valueOf(awaitTask(repository.reverse(m_third.voucherID, "2026-03-20", QStringLiteral("Fel belopp"), QString())));
        QVERIFY(!reversalID.isEmpty());

        const VoucherDetail reversal = valueOf(awaitTask(repository.detail(m_a.businessID, reversalID)));
        QCOMPARE(reversal.voucher.sourceType, QStringLiteral("reversal"));
        QCOMPARE(reversal.voucher.sourceID, std::optional<QString>(m_third.voucherID));
        QCOMPARE(reversal.voucher.kind(), VoucherKind::reversal);
        QCOMPARE(reversal.voucher.voucherDate, QStringLiteral("2026-03-20"));
        // The reference carries number 3, from the posting order, although this voucher has the
        // earliest date.
        QCOMPARE(reversal.reverses, std::optional<VoucherRef>(VoucherRef{m_third.voucherID, "A", 3}));
        QCOMPARE(reversal.reversedBy, std::nullopt);
        QCOMPARE(reversal.lines.size(), 3);
        // The lines keep their order and swap sides. 50.5 kr is 40.4 plus 10.1 in VAT, so the cost
        // that was debited is now credited with 40.4, and the 50.5 credited to 1930 is debited.
        QCOMPARE(reversal.lines[0].credit, 40.4);
        QCOMPARE(reversal.lines[2].debit, 50.5);
        // A reversal is a voucher like the others and can be reversed in its turn, as long as
        // nothing has reversed it. The original below no longer can.
        QVERIFY(reversal.canReverse());

        const VoucherDetail original = valueOf(awaitTask(repository.detail(m_a.businessID, m_third.voucherID)));
        QCOMPARE(original.voucher.kind(), VoucherKind::reversed);
        // The link is readable from both ends. The number is taken from the reversal just read, so
        // the test does not depend on how many vouchers came before it.
        QCOMPARE(original.reversedBy, std::optional<VoucherRef>(VoucherRef{reversalID, "A", reversal.voucher.voucherNumber}));
        QVERIFY(!original.canReverse());

        const QList<VoucherListItem> list = valueOf(awaitTask(repository.list(m_a.businessID, 200)));
        QCOMPARE(list.first().id, reversalID); // the newest date
        // The total of a reversal is positive, the same 50.5 as the original's, not a negative
        // amount.
        QCOMPARE(list.first().total, 50.5);

        // Once only; the refusal reaches the client as the server's text.
        const auto again = awaitTask(repository.reverse(m_third.voucherID, "2026-03-21", std::nullopt, QString()));
        QVERIFY(!again.ok());
        // The view model turns this English text into a Swedish one; its test feeds in the same
        // words. If the server's wording changes, both places are affected.
        QVERIFY2(again.telmoraError()->message().value_or(QString()).contains("already been reversed"),
                 qPrintable(again.errorText()));
    }
};

// Starts the test with a QCoreApplication and no GUI. The class with Q_OBJECT is declared in a
// .cpp file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(VoucherRepositoryBackendTest)
#include "tst_VoucherRepositoryBackend.moc"
