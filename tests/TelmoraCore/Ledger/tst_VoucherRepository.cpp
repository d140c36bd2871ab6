/*
 * Runs LiveVoucherRepository over fake HTTP clients and checks both the requests it sends and how
 * canned replies become values or errors. A test loads replies, builds a repository over one of
 * two shared clients, runs the task through awaitTask, then reads the result and the recorded
 * requests. One client answers from a queue in call order, which suits single calls and exact
 * mixes of failures; the other answers by table and can hold calls, which suits the detail's
 * concurrent lookups. Replies have to be loaded before the call starts, and queued ones must
 * follow the order in which the repository asks.
 */
#include "TelmoraCore/Ledger/VoucherRepository.h"

#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/FakeLedgerRepositories.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

namespace {

using Headers = QMap<QString, QString>;
using Query = QList<std::pair<QString, QString>>;

// Compared as a whole map, so a read that sends one header too many, such as a Content-Type, fails
// as surely as one that lacks the token.
const Headers readHeaders{{"apikey", "sb_publishable_test"},
                          {"Authorization", "Bearer token-1"},
                          {"Accept", "application/json"}};

// Keeps the parameters as an ordered list of pairs, so the comparisons below also fix the order in
// which they are sent. Decoding lets the expected values be written with plain spaces and commas
// instead of percent escapes.
Query decodedQuery(const HTTPRequest& request) {
    Query items;
    for (const auto& [name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded))
        items.append({name, value});
    return items;
}

// Compact JSON bytes, the form in which both fake clients hand a reply body to the repository.
QByteArray body(const QJsonArray& rows) { return QJsonDocument(rows).toJson(QJsonDocument::Compact); }

// Answers by table (the last path segment); a table without an answer gets []. Calls may be
// held at their start, to see that the detail's lookups are all out at once.
class RoutingHTTPClient final : public HTTPClient {
public:
    // The request is taken by value because the coroutine can be suspended at the gate long after
    // the caller's argument is gone.
    QCoro::Task<HTTPResponse> send(HTTPRequest request) override {
        // Recorded before the gate, so a held call already shows up in tables() and requests while
        // it is still unanswered.
        requests.append(request);
        const QString table = request.url.path().section('/', -1);
        co_await gate.enter();
        // An error wins over a reply for the same table. It is thrown after the gate, so a held
        // call fails on its release and not at its start.
        if (errors.contains(table))
            throw *errors.constFind(table);
        co_return replies.value(table, HTTPResponse{200, {}, "[]"});
    }
    // Table names in call order with repeats kept: a detail with both references lists "vouchers"
    // three times.
    QStringList tables() const {
        QStringList names;
        for (const HTTPRequest& request : requests)
            names << request.url.path().section('/', -1);
        return names;
    }
    const HTTPRequest* request(const QString& table) const {
        for (const HTTPRequest& request : requests)
            if (request.url.path().section('/', -1) == table)
                return &request;
        return nullptr;
    }

    // Keyed by table alone, so the detail's own voucher read and its reference lookups, which all
    // go to "vouchers", get the same reply.
    QHash<QString, HTTPResponse> replies;
    QHash<QString, TelmoraError> errors;
    QList<HTTPRequest> requests;
    CallGate gate;
};

// The source and reversal ids are JSON values rather than strings so that a test can send null.
// Together with the source type they decide which references the detail looks up.
QJsonObject voucherRow(const QString& sourceType = "bookkeeping_transaction", const QJsonValue& sourceID = "t-1",
                       const QJsonValue& reversedBy = QJsonValue::Null) {
    return QJsonObject{{"id", "v-1"},           {"business_id", "b-1"},       {"voucher_series", "A"},
                       {"voucher_number", 7},   {"voucher_date", "2026-03-05"}, {"description", "Programvara"},
                       {"source_type", sourceType}, {"source_id", sourceID},  {"reversed_by_voucher_id", reversedBy}};
}

// Debit and credit are JSON values because the tests send amounts as text ("80.00"), as numbers
// and as null, and an account can be null as well.
QJsonObject lineRow(const QString& id, int number, const QJsonValue& debit, const QJsonValue& credit,
                    const QJsonValue& account) {
    return QJsonObject{{"id", id},         {"line_no", number},        {"debit", debit},
                       {"credit", credit}, {"description", "Rad"},      {"accounts", account}};
}

QJsonObject account(const QString& number, const QString& name) {
    return QJsonObject{{"account_number", number}, {"name", name}};
}

HTTPResponse ok(const QJsonArray& rows) { return HTTPResponse{200, {}, body(rows)}; }

} // namespace

// QTest columns store values by meta type, so the column types of the data tables below are
// registered here. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QJsonArray)
Q_DECLARE_METATYPE(TelmoraError)
Q_DECLARE_METATYPE(HTTPResponse)

// The voucher reads and the reversal: exact requests, the detail's six lookups and which of
// their failures are dropped.
class VoucherRepositoryTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_recording;
    // Shared with the repository built over it, so the test can set up replies first and still
    // read the recorded requests after the call.
    std::shared_ptr<RoutingHTTPClient> m_routing;

    LiveVoucherRepository recordingRepository() {
        return LiveVoucherRepository(
            SupabaseRESTClient(testConfiguration(), std::make_shared<StaticTokenProvider>(), m_recording));
    }
    LiveVoucherRepository routingRepository() {
        return LiveVoucherRepository(
            SupabaseRESTClient(testConfiguration(), std::make_shared<StaticTokenProvider>(), m_routing));
    }

private slots:
    // Qt Test calls this before every test function and again before every data row, so no queued
    // reply, error or recorded request leaks from one row into the next.
    void init() {
        m_recording = std::make_shared<RecordingHTTPClient>();
        m_routing = std::make_shared<RoutingHTTPClient>();
    }

    void listAsksForTheNewestVouchersOfTheBusiness() {
        // The first row mixes a text and a number debit and has a null description; the second has
        // no voucher_lines key at all and names the voucher that reversed it.
        const QJsonArray rows{QJsonObject{{"id", "v-2"}, {"voucher_series", "A"}, {"voucher_number", 2},
                                          {"voucher_date", "2026-03-06"}, {"description", QJsonValue::Null},
                                          {"source_type", "reversal"}, {"reversed_by_voucher_id", QJsonValue::Null},
                                          {"voucher_lines", QJsonArray{QJsonObject{{"debit", "80.00"}},
                                                                       QJsonObject{{"debit", 20}}}}},
                              QJsonObject{{"id", "v-1"}, {"voucher_series", "A"}, {"voucher_number", 1},
                                          {"voucher_date", "2026-03-05"}, {"description", "Programvara"},
                                          {"source_type", "manual"}, {"reversed_by_voucher_id", "v-2"}}};
        m_recording->enqueue(200, body(rows));
        const auto result = awaitTask(recordingRepository().list("b-1", 200));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));

        const HTTPRequest& request = m_recording->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/vouchers"));
        // The voucher number is the second sort key, so vouchers of the same date still come in a
        // fixed order, highest number first.
        QCOMPARE(decodedQuery(request),
                 (Query{{"select", "id, voucher_series, voucher_number, voucher_date, description, source_type, "
                                   "reversed_by_voucher_id, voucher_lines(debit)"},
                        {"business_id", "eq.b-1"},
                        {"order", "voucher_date.desc,voucher_number.desc"},
                        {"limit", "200"}}));
        QCOMPARE(request.headers, readHeaders);
        QVERIFY(!request.body);
        // The amount is the sum of the debits: "80.00" and 20 give 100, and a row without lines
        // gives 0. A null description becomes an empty string, while a null reversal id stays an
        // absent value. Rows keep the order of the reply.
        QCOMPARE(*result.value,
                 (QList<VoucherListItem>{{"v-2", "A", 2, "2026-03-06", "", "reversal", std::nullopt, 100},
                                         {"v-1", "A", 1, "2026-03-05", "Programvara", "manual", "v-2", 0}}));
    }

    void listOfABusinessWithoutVouchersIsEmpty() {
        // Nothing is queued, so the recording client's own default answer is used, and it must
        // read as no rows. The limit differs from the other list tests to show that the argument
        // is passed through.
        const auto result = awaitTask(recordingRepository().list("b-1", 400));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QVERIFY(result.value->isEmpty());
        QCOMPARE(decodedQuery(m_recording->lastRequest()).last(), (std::pair<QString, QString>{"limit", "400"}));
    }

    void listPassesFailuresOn_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<TelmoraError>("error");
        QTest::newRow("401") << 401 << QByteArray("{}") << TelmoraError::sessionExpired();
        QTest::newRow("403") << 403 << QByteArray("{}") << TelmoraError::accessDenied();
        // The message in the reply body becomes part of the error, so it must survive the mapping
        // from status to error.
        QTest::newRow("500") << 500 << QByteArray(R"({"message":"boom"})") << TelmoraError::server(500, "boom");
        // A 200 does not save a reply of the wrong shape: one object where an array of rows is
        // expected is a decoding error, not a list of one.
        QTest::newRow("not rows") << 200 << QByteArray(R"({"id":"v-1"})") << TelmoraError::decoding();
    }
    void listPassesFailuresOn() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(TelmoraError, error);
        m_recording->enqueue(status, reply);
        const auto result = awaitTask(recordingRepository().list("b-1", 200));
        // Compared as an optional, so an unexpected success fails here too instead of passing
        // unnoticed.
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(error));
    }

    void detailReadsTheVoucherThenSixLookupsAtOnce() {
        // A reversal with both a source id and a reversing voucher, the case that needs both
        // reference lookups and so brings the total to six.
        m_routing->replies.insert("vouchers", ok({voucherRow("reversal", "v-0", "v-9")}));
        m_routing->replies.insert(
            "voucher_lines",
            ok({lineRow("l-1", 1, "80.00", 0, account("5420", "Programvaror")),
                lineRow("l-2", 2, 20, QJsonValue::Null, account("2641", "Debiterad ingående moms")),
                lineRow("l-3", 3, 0, 100, QJsonValue::Null)}));
        m_routing->replies.insert("bookkeeping_transactions",
                                  ok({QJsonObject{{"counterparty_name", "Adobe"}, {"transaction_type", "software"}}}));
        // An empty supplier name beside a usable file name, to show that the empty string is kept
        // and the file name does not replace it.
        m_routing->replies.insert("kvitton", ok({QJsonObject{{"supplier_name", ""}, {"file_name", "kvitto.pdf"}}}));
        m_routing->replies.insert("invoices", ok({QJsonObject{{"invoice_number", 1042}}}));
        // Set before the task is started, because a call is held at its start and the voucher read
        // goes out at once.
        m_routing->gate.holdCalls = true;

        // The task runs up to its first held call without being awaited. Only the voucher read may
        // be out by then, since the lookups need its source and reversal ids.
        auto task = routingRepository().detail("b-1", "v-1");
        QCOMPARE(m_routing->tables(), QStringList{"vouchers"});
        m_routing->gate.release();
        // The voucher answered: every lookup is out before any of them answers.
        QCOMPARE(m_routing->gate.heldCount(), 6);
        // The order is part of the test: lines, reversed voucher, reversing voucher, event,
        // receipt, invoice. The indexes into requests below and the queue in
        // decorationFailuresAreDropped both rely on it.
        QCOMPARE(m_routing->tables(), (QStringList{"vouchers", "voucher_lines", "vouchers", "vouchers",
                                                   "bookkeeping_transactions", "kvitton", "invoices"}));
        // Both references answer with the same row here; the request tells them apart.
        m_routing->gate.releaseAll();
        const auto result = awaitTask(std::move(task));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));

        const QList<HTTPRequest>& requests = m_routing->requests;
        // The one request that filters by business. The lookups go by voucher or reference id
        // alone, so this read is what ties the detail to the business.
        QCOMPARE(decodedQuery(requests[0]),
                 (Query{{"select", "*"}, {"business_id", "eq.b-1"}, {"id", "eq.v-1"}, {"limit", "1"}}));
        QCOMPARE(decodedQuery(requests[1]),
                 (Query{{"select", "id, line_no, debit, credit, description, accounts(account_number, name)"},
                        {"voucher_id", "eq.v-1"},
                        {"order", "line_no"}}));
        // The source id v-0 names the voucher this one reverses. The next request takes v-9 from
        // reversed_by_voucher_id, so swapped references would show up here and not in the result.
        QCOMPARE(decodedQuery(requests[2]),
                 (Query{{"select", "id, voucher_series, voucher_number"}, {"id", "eq.v-0"}, {"limit", "1"}}));
        QCOMPARE(decodedQuery(requests[3]),
                 (Query{{"select", "id, voucher_series, voucher_number"}, {"id", "eq.v-9"}, {"limit", "1"}}));
        QCOMPARE(decodedQuery(requests[4]),
                 (Query{{"select", "counterparty_name, transaction_type"}, {"voucher_id", "eq.v-1"}, {"limit", "1"}}));
        QCOMPARE(decodedQuery(requests[5]),
                 (Query{{"select", "supplier_name, file_name"}, {"voucher_id", "eq.v-1"}, {"limit", "1"}}));
        QCOMPARE(decodedQuery(requests[6]),
                 (Query{{"select", "invoice_number"}, {"voucher_id", "eq.v-1"}, {"limit", "1"}}));
        for (const HTTPRequest& request : requests) {
            QCOMPARE(request.method, QStringLiteral("GET"));
            QCOMPARE(request.headers, readHeaders);
        }

        const VoucherDetail& detail = *result.value;
        QCOMPARE(detail.voucher, (VoucherRecord{"v-1", "A", 7, "2026-03-05", "Programvara", "reversal", "v-0", "v-9"}));
        // Text "80.00" becomes 80 and a null credit becomes 0. The third line has a null account
        // and is kept with the placeholder number "?" and name, so its 100 in credit is not lost
        // from the detail.
        QCOMPARE(detail.lines,
                 (QList<VoucherDetailLine>{{"l-1", 1, 80, 0, "Rad", "5420", "Programvaror"},
                                           {"l-2", 2, 20, 0, "Rad", "2641", "Debiterad ingående moms"},
                                           {"l-3", 3, 0, 100, "Rad", "?", "Okänt konto"}}));
        // Number 7 comes from the shared canned row, so this shows only that a reference row is
        // decoded, not which voucher was asked for.
        QCOMPARE(detail.reverses, std::optional<VoucherRef>(VoucherRef{"v-1", "A", 7}));
        QCOMPARE(detail.reversedBy, std::optional<VoucherRef>(VoucherRef{"v-1", "A", 7}));
        QCOMPARE(detail.counterpartyName, std::optional<QString>("Adobe"));
        QCOMPARE(detail.transactionType, std::optional<QString>("software"));
        QCOMPARE(detail.receiptName, std::optional<QString>("")); // an empty supplier still counts
        QCOMPARE(detail.invoiceNumber, std::optional<qint64>(1042));
    }

    void detailOfAnUnknownOrForeignVoucherIsNotFound() {
        // No reply is set for "vouchers", so the read gets an empty list. An unknown id and one
        // from another business look the same to the repository, because the business filter
        // removes both.
        const auto result = awaitTask(routingRepository().detail("b-1", "v-of-b-2"));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::posting(
                                            L10n::string("vouchers.notFound", "Vouchers"))));
        // Guards the comparison above: if the text were missing from the catalogue and the key
        // came back instead, both sides would hold the raw key and still match.
        QVERIFY(L10n::string("vouchers.notFound", "Vouchers") != QStringLiteral("vouchers.notFound"));
        // The missing voucher ends the detail at once, with no lookup sent for it.
        QCOMPARE(m_routing->tables(), QStringList{"vouchers"});
    }

    // Which source decides the "reverses" lookup: only a reversal's source id.
    void referencesAreLookedUpOnlyWhenNamed_data() {
        QTest::addColumn<QString>("sourceType");
        QTest::addColumn<QJsonValue>("sourceID");
        QTest::addColumn<QJsonValue>("reversedBy");
        // The id filters expected on the reference lookups, in call order; an empty list means
        // that no reference may be asked for.
        QTest::addColumn<QStringList>("referenced");
        QTest::newRow("reversal without source") << "reversal" << QJsonValue(QJsonValue::Null)
                                                 << QJsonValue(QJsonValue::Null) << QStringList{};
        QTest::newRow("invoice with source id") << "invoice" << QJsonValue("i-1") << QJsonValue(QJsonValue::Null)
                                                << QStringList{};
        // Has a source id as well, but t-1 belongs to a bookkeeping transaction, so only the
        // reversing voucher v-5 is looked up.
        QTest::newRow("reversed event") << "bookkeeping_transaction" << QJsonValue("t-1") << QJsonValue("v-5")
                                        << QStringList{"eq.v-5"};
        QTest::newRow("reversal") << "reversal" << QJsonValue("v-0") << QJsonValue(QJsonValue::Null)
                                  << QStringList{"eq.v-0"};
    }
    void referencesAreLookedUpOnlyWhenNamed() {
        QFETCH(QString, sourceType);
        QFETCH(QJsonValue, sourceID);
        QFETCH(QJsonValue, reversedBy);
        QFETCH(QStringList, referenced);
        // Only the voucher is queued. The lookups fall through to the client's default answer,
        // which yields no rows.
        m_recording->enqueue(200, body({voucherRow(sourceType, sourceID, reversedBy)}));
        const auto result = awaitTask(recordingRepository().detail("b-1", "v-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QStringList asked;
        // Starts at 1 because request 0 is the detail's own read of the same path and would be
        // counted as a reference.
        for (qsizetype i = 1; i < m_recording->requests().size(); ++i) {
            const HTTPRequest& request = m_recording->requests()[i];
            if (request.url.path() == QStringLiteral("/rest/v1/vouchers"))
                asked << decodedQuery(request).value(1).second;
        }
        QCOMPARE(asked, referenced);
        // The voucher, its lines, the event, the receipt and the invoice make five requests
        // whatever the source. A named reference adds one, so the last two data rows expect six.
        QCOMPARE(m_recording->requests().size(), 5 + referenced.size());
        QCOMPARE(result.value->reverses, std::nullopt); // the references answered no row
        QCOMPARE(result.value->receiptName, std::nullopt);
        QCOMPARE(result.value->invoiceNumber, std::nullopt);
        QCOMPARE(result.value->counterpartyName, std::nullopt);
        // A voucher without lines is still a successful detail, not an error.
        QVERIFY(result.value->lines.isEmpty());
    }

    // The references and the documents only decorate the detail: their failures are dropped.
    void decorationFailuresAreDropped_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<TelmoraError>("error");
        QTest::addColumn<HTTPResponse>("reply");
        const HTTPResponse none{200, {}, "[]"};
        // "vouchers-refs" is a marker for the test body, not a table: it makes both reference
        // lookups fail.
        QTest::newRow("reference refused") << "vouchers-refs" << TelmoraError::accessDenied() << none;
        QTest::newRow("event network") << "bookkeeping_transactions" << TelmoraError::network() << none;
        QTest::newRow("receipt refused") << "kvitton" << TelmoraError::server(403) << none;
        QTest::newRow("invoice failing") << "invoices" << TelmoraError::server(500, "boom") << none;
        // The empty table name means that no lookup fails. The invoice row is found but its number
        // is null, and the error column goes unused.
        QTest::newRow("invoice number null") << "" << TelmoraError::network()
                                             << ok({QJsonObject{{"invoice_number", QJsonValue::Null}}});
    }
    void decorationFailuresAreDropped() {
        QFETCH(QString, table);
        QFETCH(TelmoraError, error);
        QFETCH(HTTPResponse, reply);
        // A reversed reversal, so both references are asked for.
        m_recording->enqueue(200, body({voucherRow("reversal", "v-0", "v-9")}));
        // From here the queue must follow the detail's call order: lines, two references, event,
        // receipt, invoice. A reply out of place would reach the wrong lookup.
        m_recording->enqueue(200, body({lineRow("l-1", 1, 10, 0, account("1930", "Bank"))}));
        const QJsonArray ref{QJsonObject{{"id", "v-0"}, {"voucher_series", "A"}, {"voucher_number", 3}}};
        const bool refs = table == "vouchers-refs";
        if (refs) {
            // The two references fail in different ways, one by a thrown error and one by a 403
            // reply, so both routes have to be dropped.
            m_recording->enqueueError(error);
            m_recording->enqueue(403, "{}");
        } else {
            m_recording->enqueue(200, body(ref));
            m_recording->enqueue(200, body(ref));
        }
        // Listed in the order in which the detail asks for them, because the loop below queues one
        // answer for each.
        const QStringList documents{"bookkeeping_transactions", "kvitton", "invoices"};
        // Supplier and file name are both null, so the receipt exists but has no name of its own
        // and the detail calls it "Kvitto".
        const QList<QByteArray> found{R"([{"counterparty_name":"Adobe","transaction_type":"software"}])",
                                      R"([{"supplier_name":null,"file_name":null}])", R"([{"invoice_number":5}])"};
        for (int i = 0; i < documents.size(); ++i) {
            if (documents[i] == table)
                m_recording->enqueueError(error);
            else if (documents[i] == "invoices" && table.isEmpty())
                m_recording->enqueue(reply);
            else
                m_recording->enqueue(200, found[i]);
        }
        const auto result = awaitTask(recordingRepository().detail("b-1", "v-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        const VoucherDetail& detail = *result.value;
        // The lines come through whichever decoration failed.
        QCOMPARE(detail.lines.size(), 1);
        // A failure takes away only its own field. In the "kvitton" row, for instance, both
        // references, the counterparty and invoice number 5 are all still there.
        QCOMPARE(detail.reverses.has_value(), !refs);
        QCOMPARE(detail.reversedBy.has_value(), !refs);
        QCOMPARE(detail.counterpartyName.has_value(), table != "bookkeeping_transactions");
        QCOMPARE(detail.receiptName, table == "kvitton" ? std::nullopt : std::optional<QString>("Kvitto"));
        // Absent in two cases: the lookup failed, or the row was found with a null number.
        QCOMPARE(detail.invoiceNumber.has_value(), table != "invoices" && !table.isEmpty());
    }

    void failingLinesFailTheDetail_data() {
        QTest::addColumn<HTTPResponse>("reply");
        QTest::addColumn<TelmoraError>("error");
        // Unlike a null account, which gets placeholders, an account that is present but has no
        // number is an error.
        QTest::newRow("account without number")
            << ok({lineRow("l-1", 1, 10, 0, QJsonObject{{"name", "Bank"}})}) << TelmoraError::decoding();
        // Leaves the credit, description and accounts keys out altogether. A null credit would be
        // read as 0, but this row cannot be decoded.
        QTest::newRow("line without credit")
            << ok({QJsonObject{{"id", "l-1"}, {"line_no", 1}, {"debit", 10}}}) << TelmoraError::decoding();
        QTest::newRow("session expired") << HTTPResponse{401, {}, "{}"} << TelmoraError::sessionExpired();
        QTest::newRow("server") << HTTPResponse{503, {}, "{}"} << TelmoraError::server(503);
    }
    void failingLinesFailTheDetail() {
        QFETCH(HTTPResponse, reply);
        QFETCH(TelmoraError, error);
        // Both references are named, so the full set of lookups is started beside the failing one.
        // Those without a reply of their own get an empty list.
        m_routing->replies.insert("vouchers", ok({voucherRow("reversal", "v-0", "v-9")}));
        m_routing->replies.insert("voucher_lines", reply);
        const auto result = awaitTask(routingRepository().detail("b-1", "v-1"));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(error));
        // The other lookups had been started and were waited for.
        QCOMPARE(m_routing->requests.size(), 7);
    }

    void detailPassesTheVoucherReadFailureOn() {
        // Thrown by the client rather than returned as a status, and expected to reach the caller
        // unchanged.
        m_routing->errors.insert("vouchers", TelmoraError::network());
        const auto result = awaitTask(routingRepository().detail("b-1", "v-1"));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::network()));
        // Without the voucher there are no ids to follow, so no lookup is sent.
        QCOMPARE(m_routing->requests.size(), 1);
    }

    void reverseCallsTheServerFunction_data() {
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("no reason") << std::optional<QString>()
                                   << QByteArray(R"({"_reversal_date":"2026-03-10","_voucher_id":"v-1"})");
        // An empty reason is treated like a missing one: the _reason key is left out, not sent as
        // an empty string.
        QTest::newRow("empty reason") << std::optional<QString>("")
                                      << QByteArray(R"({"_reversal_date":"2026-03-10","_voucher_id":"v-1"})");
        // Only a truly empty reason is dropped. A single space is sent as it stands, so the text
        // is not trimmed first.
        QTest::newRow("one space") << std::optional<QString>(" ")
                                   << QByteArray(R"({"_reason":" ","_reversal_date":"2026-03-10","_voucher_id":"v-1"})");
        QTest::newRow("reason") << std::optional<QString>("Fel konto")
                                << QByteArray(R"({"_reason":"Fel konto","_reversal_date":"2026-03-10","_voucher_id":"v-1"})");
    }
    void reverseCallsTheServerFunction() {
        QFETCH(std::optional<QString>, reason);
        QFETCH(QByteArray, sent);
        // The raw literal keeps the inner quotes, so the reply is a bare JSON string and not an
        // object or a row. The repository has to unwrap it to v-new.
        m_recording->enqueue(200, R"("v-new")");
        const auto result = awaitTask(recordingRepository().reverse("v-1", "2026-03-10", reason, QString()));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(*result.value, QStringLiteral("v-new"));
        const HTTPRequest& request = m_recording->lastRequest();
        QCOMPARE(request.method, QStringLiteral("POST"));
        QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/rpc/reverse_voucher"));
        QCOMPARE(request.headers.value("Content-Type"), QStringLiteral("application/json"));
        QCOMPARE(request.headers.value("Authorization"), QStringLiteral("Bearer token-1"));
        // Both sides are parsed before they are compared, so key order and spacing do not matter,
        // but an extra or missing key does.
        QCOMPARE(QJsonDocument::fromJson(*request.body), QJsonDocument::fromJson(sent));
    }

    void reverseFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<TelmoraError>("error");
        // The counterpart of the bare string above: an object is refused even though it holds an
        // id.
        QTest::newRow("object instead of text") << 200 << QByteArray(R"({"id":"v-new"})") << TelmoraError::decoding();
        // The error carries the status and the server's message; the code in the reply is not part
        // of the expected value.
        QTest::newRow("refused") << 400 << QByteArray(R"({"code":"P0001","message":"voucher has already been reversed"})")
                                 << TelmoraError::server(400, "voucher has already been reversed");
        QTest::newRow("expired") << 401 << QByteArray("{}") << TelmoraError::sessionExpired();
    }
    void reverseFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(TelmoraError, error);
        m_recording->enqueue(status, reply);
        const auto result = awaitTask(recordingRepository().reverse("v-1", "2026-03-10", std::nullopt, QString()));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(error));
    }
};

// Gives the tests a core application and event loop without a GUI. The moc file is included after
// it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(VoucherRepositoryTest)
#include "tst_VoucherRepository.moc"
