// telmora-test: backend
// The ledger reads against the local backend: the embeds and the filters on the embedded
// voucher date pick exactly the lines of the range, and each owner reads only their own.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using BackendSql::literal;

namespace {

// What a test needs to act as one user: userID for SQL run as that user, token for reads through
// the repository, businessID to name the ledger.
struct Owner {
    QString userID;
    QString businessID;
    QString token;
    QHash<QString, QString> ids; // account numbers and VAT profile codes to ids
};

// Unwraps a read that is expected to succeed. A failed one ends in qFatal, which aborts the test
// program with the error text, so the dereference is reached only with an ok result. An empty list
// from here therefore means a read that succeeded and found nothing.
template <class T> T valueOf(Awaited<T> result) {
    if (!result.ok())
        qFatal("read failed: %s", qPrintable(result.errorText()));
    return *std::move(result.value);
}

} // namespace

// The tests share the four purchases booked in initTestCase and only read them. The expected
// counts and sums follow from those bookings, so another purchase for either owner changes them.
class LedgerRepositoryBackendTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> m_backend;
    std::shared_ptr<URLSessionHTTPClient> m_http;
    Owner m_a, m_b;

    // Creates a user, fetches a token with the same email and password, and inserts the business
    // as that user. The order matters: the token needs the user, and the insert needs its id as
    // owner_id. No accounts or VAT profiles are inserted here; the lookup counts on them existing
    // once the business does.
    Owner createOwner(const QString& tag) {
        Owner owner;
        const QString email = TestBackend::uniqueEmail(tag);
        owner.userID = m_backend->createUser(email, "lösenord-1");
        owner.token = m_backend->accessToken(email, "lösenord-1");
        owner.businessID = BackendSql::execAs(*m_backend, owner.userID,
                                              QStringLiteral("insert into businesses (owner_id, company_name) "
                                                             "values (%1, 'Firma') returning id")
                                                  .arg(literal(owner.userID)))
                               .value(0)
                               .value(0);
        for (const QStringList& row : m_backend->exec("select account_number, id from accounts where business_id = $1 "
                                                      "union all select code, id from vat_profiles "
                                                      "where business_id = $1",
                                                      {owner.businessID}))
            owner.ids.insert(row.value(0), row.value(1));
        return owner;
    }

    // A purchase of `gross` kr with 25 % VAT from the bank account; the ids it booked.
    QJsonObject purchase(const Owner& owner, const QString& date, double gross, const QString& description) {
        // VAT of 25 % on the net is 20 % of the gross: a gross of 100 splits into 80 net and 20
        // VAT.
        const double net = gross * 0.8, vat = gross * 0.2;
        const QString profile = owner.ids.value("SE_PURCHASE_25");
        // The debits equal the credit, as double entry requires: for 100 kr, 80 on 5420 and 20 on
        // 2641 against 100 on 1930. Only the 2641 line carries a VAT amount, and the bank line has
        // no VAT profile, which vatLinesCarryNumbersAndProfiles relies on.
        const QList<DraftVoucherLine> lines{{owner.ids.value("5420"), net, 0, 0, profile, description},
                                            {owner.ids.value("2641"), vat, 0, vat, profile, description},
                                            {owner.ids.value("1930"), 0, gross, 0, std::nullopt, description}};
        JSONValue::Array rpcLines;
        for (const DraftVoucherLine& line : lines)
            rpcLines << line.rpcObject();
        const JSONValue::Object params{{"_business_id", JSONValue::string(owner.businessID)},
                                       {"_date", JSONValue::string(date)},
                                       {"_description", JSONValue::string(description)},
                                       {"_direction", JSONValue::string("money_out")},
                                       {"_gross", JSONValue::number(gross)},
                                       {"_net", JSONValue::number(net)},
                                       {"_vat", JSONValue::number(vat)},
                                       {"_vat_profile_id", JSONValue::string(profile)},
                                       {"_payment_account_id", JSONValue::string(owner.ids.value("1930"))},
                                       {"_category_account_id", JSONValue::string(owner.ids.value("5420"))},
                                       {"_transaction_type", JSONValue::string("software")},
                                       {"_currency", JSONValue::string("SEK")},
                                       {"_exchange_rate", JSONValue::number(1.0)},
                                       {"_lines", JSONValue::array(rpcLines)}};
        const QString answer = BackendSql::execAs(*m_backend, owner.userID,
                                                  BackendSql::functionCall("post_bookkeeping_transaction", params))
                                   .value(0)
                                   .value(0);
        return QJsonDocument::fromJson(answer.toUtf8()).object();
    }

    // Builds a repository whose requests carry this owner's token. The business id is given
    // separately in each read, which lets anotherOwnersLedgerIsEmpty combine one owner's token
    // with the other's business.
    LiveLedgerRepository ledgerFor(const Owner& owner) {
        TelmoraConfiguration configuration(QUrl(m_backend->url()), m_backend->publishableKey(),
                                           QUrl("https://web.example"), "telmora-native", "app", 3600, 33554432);
        return LiveLedgerRepository(
            SupabaseRESTClient(configuration, std::make_shared<StaticTokenProvider>(owner.token), m_http));
    }

private slots:
    void initTestCase() {
        m_backend = std::make_unique<TestBackend>();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        m_a = createOwner("ledger-a");
        m_b = createOwner("ledger-b");
        // QHash returns an empty string for a missing key, so without this check a missing account
        // or profile would show up only later, as a purchase sent with empty ids. A failed QVERIFY
        // returns before anything is booked.
        QVERIFY(!m_a.ids.value("5420").isEmpty() && !m_a.ids.value("SE_PURCHASE_25").isEmpty());
        // The dates surround March: the last day of February, mid-March and the first of April.
        // The other owner's purchase shares the March date, so if its lines leaked into the March
        // read there would be six instead of three.
        purchase(m_a, "2026-02-28", 50, "Februari");
        purchase(m_a, "2026-03-15", 100, "Licens mars");
        purchase(m_a, "2026-04-01", 200, "April");
        purchase(m_b, "2026-03-15", 400, "Annan firma");
    }

    void ledgerLinesOfTheRangeWithTheirAccounts() {
        LiveLedgerRepository ledger = ledgerFor(m_a);
        const QList<LedgerLine> lines = valueOf(awaitTask(ledger.ledgerLines(m_a.businessID, "2026-03-01",
                                                                             "2026-03-31")));
        // One purchase books three lines; those of 28 February and 1 April, a day outside the
        // range at either end, must not add theirs.
        QCOMPARE(lines.size(), 3);
        QMap<QString, LedgerLine> byNumber;
        for (const LedgerLine& line : lines) {
            QCOMPARE(line.voucherDate, QStringLiteral("2026-03-15"));
            QCOMPARE(line.voucherID, lines.first().voucherID);
            QVERIFY(!line.lineID.isEmpty());
            // Keyed by account number so that the order in which the lines arrive does not matter;
            // QMap keeps its keys sorted, which fixes the order of the comparison below.
            byNumber.insert(line.accountNumber, line);
        }
        QCOMPARE(byNumber.keys(), (QStringList{"1930", "2641", "5420"}));
        QCOMPARE(byNumber["5420"].accountID, m_a.ids.value("5420"));
        QCOMPARE(byNumber["5420"].accountType, AccountType::expense);
        QCOMPARE(byNumber["5420"].debit, 80.0);
        QCOMPARE(byNumber["1930"].accountType, AccountType::asset);
        QCOMPARE(byNumber["1930"].credit, 100.0);
        QVERIFY(!byNumber["1930"].accountName.isEmpty());

        // Both ends are inclusive: one day, and a range that starts on a voucher's date.
        QCOMPARE(valueOf(awaitTask(ledger.ledgerLines(m_a.businessID, "2026-03-15", "2026-03-15"))).size(), 3);
        // Three vouchers of three lines give nine, with the first and last dated exactly on the
        // bounds.
        QCOMPARE(valueOf(awaitTask(ledger.ledgerLines(m_a.businessID, "2026-02-28", "2026-04-01"))).size(), 9);
        QVERIFY(valueOf(awaitTask(ledger.ledgerLines(m_a.businessID, "2025-01-01", "2025-12-31"))).isEmpty());
    }

    void vatLinesCarryNumbersAndProfiles() {
        LiveLedgerRepository ledger = ledgerFor(m_a);
        const QList<ReportableLine> lines = valueOf(awaitTask(ledger.vatLines(m_a.businessID, "2026-04-01",
                                                                              "2026-04-30")));
        QCOMPARE(lines.size(), 3);
        const QString vatAccount = m_a.ids.value("2641");
        int withVat = 0;
        for (const ReportableLine& line : lines) {
            QCOMPARE(line.voucherDate, QStringLiteral("2026-04-01"));
            QVERIFY(line.voucherNumber.has_value() && *line.voucherNumber > 0);
            if (line.accountID == vatAccount) {
                ++withVat;
                // April's gross of 200 gives 200 * 0.2 = 40, booked both as the VAT amount and as
                // the debit on 2641.
                QCOMPARE(line.vatAmount, 40.0);
                QCOMPARE(line.debit, 40.0);
                QCOMPARE(line.vatProfileID, std::optional<QString>(m_a.ids.value("SE_PURCHASE_25")));
            }
            if (line.accountID == m_a.ids.value("1930"))
                QCOMPARE(line.vatProfileID, std::optional<QString>());
        }
        // Without this count the checks in the branch above could be skipped unnoticed if no line
        // matched the VAT account.
        QCOMPARE(withVat, 1);
    }

    void eventsNewestFirstWithTheirCount() {
        LiveLedgerRepository ledger = ledgerFor(m_a);
        const auto result = valueOf(awaitTask(ledger.transactions(m_a.businessID, 300, std::nullopt)));
        QCOMPARE(result.totalCount, std::optional<qint64>(3));
        QStringList descriptions;
        for (const BookkeepingTransaction& transaction : result.rows) {
            descriptions.append(transaction.description);
            QVERIFY(transaction.voucherID.has_value());
        }
        QCOMPARE(descriptions, (QStringList{"April", "Licens mars", "Februari"}));
        QCOMPARE(result.rows.first().grossAmount, 200.0);

        // A limit of 1 and an offset of 1 skip April and return the second newest event. The count
        // must still be 3, because it covers the whole result and not just the page.
        const auto page = valueOf(awaitTask(ledger.transactions(m_a.businessID, 1, 1)));
        QCOMPARE(page.rows.size(), 1);
        QCOMPARE(page.rows.first().description, QStringLiteral("Licens mars"));
        QCOMPARE(page.totalCount, std::optional<qint64>(3));
    }

    // Row-level security: another owner's business reads as empty, not as a failure.
    void anotherOwnersLedgerIsEmpty() {
        // Reads with the first owner's token but asks for the second owner's business.
        LiveLedgerRepository ledger = ledgerFor(m_a);
        QVERIFY(valueOf(awaitTask(ledger.ledgerLines(m_b.businessID, "2026-01-01", "2026-12-31"))).isEmpty());
        QVERIFY(valueOf(awaitTask(ledger.vatLines(m_b.businessID, "2026-01-01", "2026-12-31"))).isEmpty());
        QVERIFY(valueOf(awaitTask(ledger.transactions(m_b.businessID, 300, std::nullopt))).rows.isEmpty());
        // The counterpart: with their own token the second owner sees their one purchase, so the
        // empty results above do not come from missing data.
        QCOMPARE(valueOf(awaitTask(ledgerFor(m_b).transactions(m_b.businessID, std::nullopt, std::nullopt)))
                     .rows.size(),
                 1);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(LedgerRepositoryBackendTest)
#include "tst_LedgerRepositoryBackend.moc"
