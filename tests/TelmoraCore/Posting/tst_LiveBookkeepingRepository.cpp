/*
 * Checks which HTTP requests a posting causes and how the replies turn into a receipt or an error.
 * Replies are queued on a recording client in the order the repository will ask for them, and the
 * recorded requests are inspected afterwards. A posting goes out as a call to a server function,
 * then a PATCH that links the customer if there is one, then a GET for the voucher's series and
 * number. A failed first call fails the whole posting, while trouble in the later two only leaves
 * a warning or a missing number on the receipt. The read-only repository is checked last and
 * refuses both operations.
 */
#include "TelmoraCore/Posting/LiveBookkeepingRepository.h"

#include "TelmoraCore/Domain/L10n.h"
#include "support/AwaitTask.h"
#include "support/PostingFixtures.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// A balanced purchase: 100 in cost plus 25 in VAT on the debit side against 125 from the bank. The
// bank line has no VAT profile, which a test below relies on.
PostingRequest request(std::optional<QString> customer = std::nullopt) {
    PostingRequest r = PostingFixtures::postingRequest({{"acc-5420", 100, 0, 0, QString("vp-1"), "Licens"},
                                                        {"acc-2641", 25, 0, 25, QString("vp-1"), "Licens"},
                                                        {"acc-1930", 0, 125, 0, std::nullopt, "Licens"}});
    r.customerID = std::move(customer);
    return r;
}

// The number 4 in this reply never reaches the receipt, which takes its number from the separate
// voucher read.
const QByteArray receiptReply = R"({"transaction_id":"t-1","voucher_id":"v-1","voucher_number":4})";
// What the server returns for the linking PATCH. It has to decode as a transaction; a row with
// only an id counts as a failed link.
const QByteArray transactionRow =
    R"([{"id":"t-1","business_id":"biz-1","transaction_date":"2026-03-05","direction":"money_out"}])";

// A request without a body gives an empty object, so the checks on single fields fail instead of
// the helper.
QJsonObject bodyOf(const HTTPRequest& request) {
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

} // namespace

class tst_LiveBookkeepingRepository : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;

    // Each call builds a new repository around the same m_http, so the requests stay readable
    // after the temporary repository is gone.
    LiveBookkeepingRepository repository() {
        return LiveBookkeepingRepository(
            SupabaseRESTClient(testConfiguration(), std::make_shared<StaticTokenProvider>(), m_http));
    }

private slots:
    // Qt Test runs this before every test function and every data row, so queued replies and
    // recorded requests don't leak from one case into the next.
    void init() { m_http = std::make_shared<RecordingHTTPClient>(); }

    void postsTheEventThroughTheServerFunction() {
        m_http->enqueue(200, receiptReply);
        const auto result = awaitTask(repository().post(request()));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        // No reply is queued for the voucher read, so the receipt has no number, and without a
        // customer there is no link warning either.
        QCOMPARE(*result.value, (PostingReceipt{"t-1", "v-1", std::nullopt, std::nullopt}));
        QCOMPARE(m_http->requests().size(), 2); // the posting, then the voucher's number
        const HTTPRequest& sent = m_http->requests().first();
        QCOMPARE(sent.method, QString("POST"));
        QCOMPARE(sent.url.toString(),
                 QString("https://project.example/rest/v1/rpc/post_bookkeeping_transaction"));
        QCOMPARE(sent.headers.value("Content-Type"), QString("application/json"));
        QCOMPARE(sent.headers.value("Authorization"), QString("Bearer token-1"));
        const QJsonObject body = bodyOf(sent);
        // The count catches a parameter that is added or lost, which the checks on single fields
        // would miss.
        QCOMPARE(body.size(), 14);
        QCOMPARE(body.value("_business_id").toString(), QString("biz-1"));
        QCOMPARE(body.value("_gross").toDouble(), 125.0);
        QCOMPARE(body.value("_lines").toArray().size(), 3);
        // isNull() is false for a missing key, so the bank line must send vat_profile_id as an
        // explicit null.
        QVERIFY(body.value("_lines").toArray()[2].toObject().value("vat_profile_id").isNull());
    }

    // The server answers with ids; the receipt names the voucher by its series and number, and
    // a read that fails leaves the posting standing without it.
    void theReceiptNamesTheVoucher_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("number");
        // Series and number are joined without a separator: "A" and 12 give "A12".
        QTest::newRow("read") << 200
                              << QByteArray(R"([{"id":"v-1","voucher_series":"A","voucher_number":12}])")
                              << std::optional<QString>("A12");
        QTest::newRow("not found") << 200 << QByteArray("[]") << std::optional<QString>();
        QTest::newRow("server error")
            << 500 << QByteArray(R"({"message":"boom"})") << std::optional<QString>();
    }
    void theReceiptNamesTheVoucher() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, number);
        // The order of these two matters: the first reply answers the posting, the second the
        // voucher read.
        m_http->enqueue(200, receiptReply);
        m_http->enqueue(status, body);
        const auto result = awaitTask(repository().post(request()));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->voucherID, QString("v-1"));
        QCOMPARE(result.value->voucherNumberText, number);
        QCOMPARE(m_http->requests().size(), 2);
        const HTTPRequest& read = m_http->lastRequest();
        QCOMPARE(read.method, QString("GET"));
        QCOMPARE(
            QString::fromLatin1(read.url.toEncoded()),
            QString("https://project.example/rest/v1/vouchers?select=id,%20voucher_series,%20voucher_number"
                    "&id=eq.v-1&limit=1"));
    }

    void invalidLinesSendNothing() {
        // Without the bank line, debit is 100 + 25 = 125 and credit 0, which are the sums in the
        // expected message.
        PostingRequest r = request();
        r.lines.removeLast();
        const auto result = awaitTask(repository().post(r));
        QVERIFY(result.error);
        try {
            std::rethrow_exception(result.error);
        } catch (const AccountingError& error) {
            QCOMPARE(error.message, QString("Verifikationen balanserar inte: debet 125,00\u00a0kr mot kredit 0,00\u00a0kr"));
        } catch (...) {
            QFAIL("another error than the line check");
        }
        // The lines are checked before anything is sent, so an unbalanced voucher never reaches
        // the server.
        QVERIFY(m_http->requests().isEmpty());
    }

    void emptyCustomerIdMeansNoLink() {
        m_http->enqueue(200, receiptReply);
        // An empty id is treated like no id: the second request is the voucher read and no PATCH
        // is sent.
        const auto result = awaitTask(repository().post(request(QString(""))));
        QVERIFY(result.ok());
        QCOMPARE(m_http->requests().size(), 2);
        QCOMPARE(m_http->lastRequest().method, QString("GET"));
    }

    void linksTheCustomerAfterPosting() {
        m_http->enqueue(200, receiptReply);
        m_http->enqueue(200, transactionRow);
        const auto result = awaitTask(repository().post(request(QString("cust-1"))));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->linkWarning, std::nullopt);
        QCOMPARE(m_http->requests().size(), 3);
        // The link comes second, after the posting has supplied the transaction id and before the
        // voucher is read.
        const HTTPRequest& link = m_http->requests().at(1);
        QCOMPARE(link.method, QString("PATCH"));
        // The filter names both the transaction and the business, so an id that belongs to another
        // business matches no row.
        QCOMPARE(
            QString::fromLatin1(link.url.toEncoded()),
            QString(
                "https://project.example/rest/v1/bookkeeping_transactions?id=eq.t-1&business_id=eq.biz-1"));
        // Asks the server to send back the updated rows; without them, an update that matched
        // nothing would look like a success.
        QCOMPARE(link.headers.value("Prefer"), QString("return=representation"));
        QCOMPARE(bodyOf(link), (QJsonObject{{"customer_id", "cust-1"}}));
        // The customer is not part of the posting call and travels only in the PATCH.
        QVERIFY(!bodyOf(m_http->requests().first()).contains("_customer_id"));
    }

    void failedLinkOnlyWarns_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray(R"({"message":"boom"})");
        // A successful status with an empty list means that no row matched the filter, which
        // counts as a failed link.
        QTest::newRow("no row updated") << 200 << QByteArray("[]");
        QTest::newRow("undecodable row") << 200 << QByteArray(R"([{"id":"t-1"}])");
    }

    void failedLinkOnlyWarns() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_http->enqueue(200, receiptReply);
        m_http->enqueue(status, body);
        const auto result = awaitTask(repository().post(request(QString("cust-1"))));
        // The voucher is already booked when the link fails, so the result stays ok and the
        // trouble is carried as a warning.
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->transactionID, QString("t-1"));
        QCOMPARE(result.value->linkWarning,
                 std::optional<QString>(L10n::string("posting.warning.customerLink")));
        QCOMPARE(m_http->requests().size(), 3); // no second posting, one read of the voucher
    }

    // Called on its own, linkCustomer reports the empty list as denied access; inside post() the
    // same reply becomes only a warning.
    void linkWithoutRowFails() {
        m_http->enqueue(200, "[]");
        const auto result = awaitTask(repository().linkCustomer("t-1", "biz-1", "cust-1"));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::accessDenied()));
    }

    // The network error comes back unchanged here, while post() turns the same error into a
    // posting error with a text for the user.
    void linkErrorsAreNotMapped() {
        m_http->enqueueError(TelmoraError::network());
        const auto result = awaitTask(repository().linkCustomer("t-1", "biz-1", "cust-1"));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::network()));
    }

    // The 409 and 400 rows are given texts of their own and 503 asks for a retry, all as posting
    // errors. An expired session and a reply without a voucher id keep their own error kinds, so
    // callers can tell them apart.
    void postingFailuresAreMapped_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TelmoraError>("expected");
        QTest::newRow("duplicate") << 409
                                   << QByteArray(
                                          R"({"message":"duplicate key value violates unique constraint"})")
                                   << TelmoraError::posting(L10n::string("posting.error.duplicate"));
        QTest::newRow("unbalanced") << 400 << QByteArray(R"({"message":"Unbalanced voucher"})")
                                    << TelmoraError::posting(L10n::string("posting.error.unbalanced"));
        QTest::newRow("session") << 401 << QByteArray() << TelmoraError::sessionExpired();
        QTest::newRow("server down") << 503 << QByteArray()
                                     << TelmoraError::posting(L10n::string("posting.error.serverRetry"));
        QTest::newRow("reply without voucher id")
            << 200 << QByteArray(R"({"transaction_id":"t-1"})") << TelmoraError::decoding();
    }

    void postingFailuresAreMapped() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(TelmoraError, expected);
        m_http->enqueue(status, body);
        // A customer is given on purpose: only then does the single recorded request show that the
        // link was skipped.
        const auto result = awaitTask(repository().post(request(QString("cust-1"))));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(expected));
        QCOMPARE(m_http->requests().size(), 1); // no link after a failed posting
    }

    void transportFailureIsMapped() {
        m_http->enqueueError(TelmoraError::network());
        const auto result = awaitTask(repository().post(request()));
        QCOMPARE(result.telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::posting(L10n::string("error.network"))));
    }

    void readOnlyRepositoryRefusesEverything() {
        ReadOnlyBookkeepingRepository readOnly;
        // Both operations are run up front and their errors collected, so the two must refuse in
        // the same way.
        for (const auto& error : {awaitTask(readOnly.post(request())).error,
                                  awaitTask(readOnly.linkCustomer("t", "b", "c")).error}) {
            QVERIFY(error);
            try {
                // The stored exception has to be rethrown to learn its type; the catch-all turns
                // any other type into a test failure.
                std::rethrow_exception(error);
            } catch (ReadOnlyBookkeepingRepository::Refusal refusal) {
                QCOMPARE(refusal, ReadOnlyBookkeepingRepository::Refusal::postingDisabled);
            } catch (...) {
                QFAIL("another error than the refusal");
            }
        }
    }
};

// This main creates a QCoreApplication, unlike the QTEST_APPLESS_MAIN used by the neighbouring
// tests, so code that needs an application object or event loop can run.
QTEST_GUILESS_MAIN(tst_LiveBookkeepingRepository)
#include "tst_LiveBookkeepingRepository.moc"
