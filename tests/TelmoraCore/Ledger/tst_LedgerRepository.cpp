/*
 * Checks LiveLedgerRepository from both ends: the exact requests it sends, and what it makes of
 * the replies and failures it gets. Most tests queue a reply in a recording transport, await one
 * read and compare the request and the decoded value. Tests of bad rows start from a complete good
 * row and change one key through edited, so a failure points to that key. Sharing of requests and
 * time limits depend on timing, so those tests use a local HTTP server or a transport that holds
 * its replies at a gate.
 */
#include "TelmoraCore/Ledger/LedgerRepository.h"

#include "TelmoraCore/Backend/URLSessionHTTPClient.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"

#include "support/AwaitTask.h"
#include "support/FakeLedgerRepositories.h"
#include "support/LocalHTTPServer.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

// Lets the error type be a column of test data. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(TelmoraError)

namespace {

using Headers = QMap<QString, QString>;
using Query = QList<std::pair<QString, QString>>;

// The complete header set of a plain read. Tests compare whole maps, so an extra header fails them
// just as a missing one does.
const Headers readHeaders{{"apikey", "sb_publishable_test"},
                          {"Authorization", "Bearer token-1"},
                          {"Accept", "application/json"}};

// With !inner, the server drops a line whose voucher fails the date filter; a plain embed would
// keep the line and leave its voucher empty. The text is compared literally, spaces included.
const QString ledgerColumns = "id, account_id, debit, credit, voucher_id, "
                              "accounts!inner(account_number, name, account_type), "
                              "vouchers!inner(voucher_date, business_id)";
// The VAT read asks for the voucher number and the VAT fields but embeds no account, so its rows
// carry an account id without number or name.
const QString vatColumns = "id, account_id, debit, credit, vat_amount, vat_profile_id, voucher_id, "
                           "vouchers!inner(voucher_date, voucher_number, business_id)";

// The query items as the server reads them back (percent-decoded), in order.
Query decodedQuery(const HTTPRequest& request) {
    // A list of pairs and not a map, because vouchers.voucher_date appears twice, once for each
    // end of the range.
    Query items;
    // Full decoding turns the percent escapes of the columns text back into plain characters, so
    // the expected values can be written as they read.
    for (const auto& [name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded))
        items.append({name, value});
    return items;
}

// The filters shared by both line reads. gte and lte include both ends, so the same day given
// twice selects that day. The order of the items is part of the comparison.
Query lineQuery(const QString& columns, const QString& from, const QString& to) {
    return {{"select", columns},
            {"business_id", "eq.b-1"},
            {"vouchers.voucher_date", "gte." + from},
            {"vouchers.voucher_date", "lte." + to}};
}

// A ledger-line row with every key; `edit` changes or removes keys before it is sent.
QJsonObject ledgerRow() {
    return QJsonObject{{"id", "l-1"},
                       {"account_id", "a-1930"},
                       {"debit", 100.0},
                       {"credit", 0.0},
                       {"voucher_id", "v-1"},
                       {"accounts", QJsonObject{{"account_number", "1930"},
                                                {"name", "Företagskonto"},
                                                {"account_type", "asset"}}},
                       {"vouchers", QJsonObject{{"voucher_date", "2026-03-05"}, {"business_id", "b-1"}}}};
}

// The VAT counterpart of ledgerRow. It has no accounts object, matching the columns that the VAT
// read asks for.
QJsonObject vatRow() {
    return QJsonObject{{"id", "l-2"},
                       {"account_id", "a-2611"},
                       {"debit", 0.0},
                       {"credit", 25.0},
                       {"vat_amount", 25.0},
                       {"vat_profile_id", "p-25"},
                       {"voucher_id", "v-1"},
                       {"vouchers", QJsonObject{{"voucher_date", "2026-03-05"},
                                                {"voucher_number", 7},
                                                {"business_id", "b-1"}}}};
}

// A row of the server's sums with every key.
QJsonObject sumRow() {
    // The month is given as the full date of its first day; the bad-row test below shows that
    // another day of the month is refused.
    return QJsonObject{{"account_id", "a-3001"},   {"account_number", "3001"}, {"account_name", "Försäljning 25 %"},
                       {"account_type", "income"}, {"vat_profile_id", "p-25"}, {"month", "2026-03-01"},
                       {"debit", 0.0},             {"credit", 1000.5},         {"line_count", 3}};
}

QByteArray body(const QJsonArray& rows) { return QJsonDocument(rows).toJson(QJsonDocument::Compact); }

// Sets a (possibly nested, "accounts.name") key to a value; an undefined value removes it.
QJsonObject edited(QJsonObject row, const QString& path, const QJsonValue& value) {
    // The row is a copy, so the caller's object stays as it was and several edits can be chained
    // from one good row.
    const qsizetype dot = path.indexOf('.');
    if (dot >= 0) {
        const QString outer = path.left(dot);
        // The nested object is a copy too, so it has to be put back after the change. For
        // "accounts.name" the outer key is "accounts", and the recursion then sets "name" inside
        // it.
        row.insert(outer, edited(row.value(outer).toObject(), path.mid(dot + 1), value));
        return row;
    }
    // Null and undefined are different cases: null stays in the row as a value, undefined takes
    // the key away. Some fields accept the one and refuse the other.
    if (value.isUndefined())
        row.remove(path);
    else
        row.insert(path, value);
    return row;
}

// A transport whose replies wait at a gate until the test lets them go; the n-th request is
// answered with one sum whose credit is n, so each answer tells which request it came from.
class HeldHTTPClient final : public HTTPClient {
public:
    CallGate gate;
    // Counts the requests that arrive, whether or not they have been answered.
    int requests = 0;

    QCoro::Task<HTTPResponse> send(HTTPRequest) override {
        // The number is taken before the wait, so it follows the order of the requests and not the
        // order in which the gate lets them go.
        const int n = ++requests;
        co_await gate.enter();
        QJsonObject row = sumRow();
        row.insert("credit", double(n));
        co_return HTTPResponse{200, {}, body({row})};
    }
};

} // namespace

// The three ledger reads: their exact requests, strict decoding and reshaping.
class LedgerRepositoryTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;

    // Each call gives a new repository over the same recording transport, so requests are
    // collected across calls while nothing kept inside a repository is. Used directly inside
    // awaitTask, the temporary lives until the end of that expression and so outlasts the read.
    LiveLedgerRepository repository(std::shared_ptr<AccessTokenProviding> tokens = nullptr) {
        if (!tokens)
            tokens = std::make_shared<StaticTokenProvider>();
        return LiveLedgerRepository(SupabaseRESTClient(testConfiguration(), tokens, m_http));
    }

private slots:
    // A new transport for each test and data row, so queued replies and recorded requests do not
    // carry over.
    void init() { m_http = std::make_shared<RecordingHTTPClient>(); }

    void ledgerLinesAskForTheBusinessLinesOfTheRange() {
        QJsonObject second = edited(ledgerRow(), "id", "l-9");
        // A null amount counts as zero, whereas the bad-row test shows that a missing amount key
        // fails the read.
        second = edited(second, "debit", QJsonValue::Null);
        // Amounts may arrive as text: "125.50" becomes 125.5.
        second = edited(second, "credit", "125.50");
        // An account type the enum does not know becomes "other" and does not fail the read.
        second = edited(second, "accounts.account_type", "revenue");
        second = edited(second, "accounts.account_number", "3001");
        second = edited(second, "accounts.name", "Försäljning 25 %");
        second = edited(second, "vouchers.voucher_date", "2026-03-31");
        m_http->enqueue(200, body({ledgerRow(), second}), {{"content-range", "0-1/2"}});

        const auto result = awaitTask(repository().ledgerLines("b-1", "2026-03-01", "2026-03-31"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/voucher_lines"));
        QCOMPARE(decodedQuery(request), lineQuery(ledgerColumns, "2026-03-01", "2026-03-31"));
        QCOMPARE(request.headers, readHeaders);
        // A read carries everything in its URL, so a body would be wrong here.
        QVERIFY(!request.body);
        QVERIFY(!request.allowsRedirects);

        // The last two values are debit and credit. The second line still has a-1930 as its
        // account id, because only the number and name of the account were edited.
        const QList<LedgerLine> expected{
            {"v-1", "2026-03-05", "l-1", "a-1930", "1930", "Företagskonto", AccountType::asset, 100, 0},
            {"v-1", "2026-03-31", "l-9", "a-1930", "3001", "Försäljning 25 %", AccountType::other, 0, 125.5}};
        QCOMPARE(*result.value, expected);
    }

    void vatLinesAskForTheLinesWithTheirVatFields() {
        // The second and third rows cover the two ways an optional field can be absent: null in
        // one, key left out in the other. Both must decode to no value.
        QJsonObject second = edited(vatRow(), "id", "l-3");
        second = edited(second, "vat_profile_id", QJsonValue::Null);
        second = edited(second, "vouchers.voucher_number", QJsonValue::Null);
        // A negative amount given as text keeps its sign and becomes -12.5.
        second = edited(second, "vat_amount", "-12.5");
        QJsonObject third = edited(vatRow(), "id", "l-4");
        third = edited(third, "vat_profile_id", QJsonValue::Undefined);
        third = edited(third, "vouchers.voucher_number", QJsonValue::Undefined);
        m_http->enqueue(200, body({vatRow(), second, third}));

        const auto result = awaitTask(repository().vatLines("b-1", "2026-01-01", "2026-03-31"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/voucher_lines"));
        QCOMPARE(decodedQuery(request), lineQuery(vatColumns, "2026-01-01", "2026-03-31"));
        QCOMPARE(request.headers, readHeaders);

        const QList<ReportableLine> expected{
            {"v-1", "2026-03-05", 7, "l-2", "a-2611", 0, 25, 25, QString("p-25")},
            {"v-1", "2026-03-05", std::nullopt, "l-3", "a-2611", 0, 25, -12.5, std::nullopt},
            {"v-1", "2026-03-05", std::nullopt, "l-4", "a-2611", 0, 25, 25, std::nullopt}};
        QCOMPARE(*result.value, expected);
    }

    // The same day at both ends is a valid range and goes out unchanged as gte and lte. An empty
    // array is a success with an empty list, not a failure.
    void oneDayAndEmptyRanges() {
        m_http->enqueue(200, "[]");
        const auto lines = awaitTask(repository().ledgerLines("b-1", "2026-03-05", "2026-03-05"));
        QVERIFY2(lines.ok(), qPrintable(lines.errorText()));
        QVERIFY(lines.value->isEmpty());
        QCOMPARE(decodedQuery(m_http->lastRequest()), lineQuery(ledgerColumns, "2026-03-05", "2026-03-05"));

        m_http->enqueue(200, "[]");
        const auto vat = awaitTask(repository().vatLines("b-1", "2026-03-05", "2026-03-05"));
        QVERIFY2(vat.ok(), qPrintable(vat.errorText()));
        QVERIFY(vat.value->isEmpty());
    }

    // Any row that breaks the form fails the whole read; nothing partial comes back.
    void aBadRowFailsTheWholeRead_data() {
        QTest::addColumn<bool>("vat");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: key left out

        // Passed to edited, this removes the key from the row.
        const QJsonValue missing(QJsonValue::Undefined);
        QTest::newRow("ledger: no credit") << false << "credit" << missing;
        QTest::newRow("ledger: no debit") << false << "debit" << missing;
        QTest::newRow("ledger: no accounts") << false << "accounts" << missing;
        // An array is a different shape from the single object expected under accounts, so it is
        // refused in the same way as null.
        QTest::newRow("ledger: accounts not an object") << false << "accounts" << QJsonValue(QJsonArray());
        QTest::newRow("ledger: accounts null") << false << "accounts" << QJsonValue(QJsonValue::Null);
        QTest::newRow("ledger: no vouchers") << false << "vouchers" << missing;
        QTest::newRow("ledger: no id") << false << "id" << missing;
        QTest::newRow("ledger: account id null") << false << "account_id" << QJsonValue(QJsonValue::Null);
        QTest::newRow("ledger: no voucher id") << false << "voucher_id" << missing;
        // Text amounts are accepted with a decimal point only: "125.50" passes in the test above,
        // while "12,50" must fail.
        QTest::newRow("ledger: amount text not a number") << false << "debit" << QJsonValue("12,50");
        // A JSON true is not taken as the number 1.
        QTest::newRow("ledger: amount a bool") << false << "credit" << QJsonValue(true);
        QTest::newRow("ledger: account type null") << false << "accounts.account_type"
                                                   << QJsonValue(QJsonValue::Null);
        QTest::newRow("ledger: no account number") << false << "accounts.account_number" << missing;
        QTest::newRow("ledger: no account name") << false << "accounts.name" << missing;
        QTest::newRow("ledger: no voucher date") << false << "vouchers.voucher_date" << missing;
        QTest::newRow("vat: no vat amount") << true << "vat_amount" << missing;
        QTest::newRow("vat: no credit") << true << "credit" << missing;
        QTest::newRow("vat: no vouchers") << true << "vouchers" << missing;
        QTest::newRow("vat: vouchers a text") << true << "vouchers" << QJsonValue("v-1");
        QTest::newRow("vat: no voucher date") << true << "vouchers.voucher_date" << missing;
        // Unlike the amounts, the voucher number must be a JSON number. Null or a missing key is
        // fine, but "7" as text fails.
        QTest::newRow("vat: voucher number a text") << true << "vouchers.voucher_number" << QJsonValue("7");
        QTest::newRow("vat: profile id a number") << true << "vat_profile_id" << QJsonValue(3);
    }
    void aBadRowFailsTheWholeRead() {
        QFETCH(bool, vat);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);

        const QJsonObject good = vat ? vatRow() : ledgerRow();
        // The good row comes first, so a decoder that kept what it had read so far would return
        // one line and not the error.
        m_http->enqueue(200, body({good, edited(good, key, value)}));
        // The two reads return different types; wrapping both in AwaitedError gives the
        // conditional one common type. The range "a" to "b" will do, since the queued reply does
        // not depend on it.
        const AwaitedError result = vat ? AwaitedError(awaitTask(repository().vatLines("b-1", "a", "b")))
                                        : AwaitedError(awaitTask(repository().ledgerLines("b-1", "a", "b")));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::decoding()));
    }

    void ledgerSumsCallTheServerFunction() {
        // Null means sums without a VAT profile. In this read the key itself must be present, as
        // the bad-row test below shows.
        QJsonObject second = edited(sumRow(), "vat_profile_id", QJsonValue::Null);
        second = edited(second, "account_id", "a-1930");
        second = edited(second, "account_number", "1930");
        second = edited(second, "account_name", "Företagskonto");
        second = edited(second, "account_type", "asset");
        // Sums follow the same rule for amounts as the lines: text with a decimal point or a
        // number, here 1000.5 as text and a whole 0.
        second = edited(second, "debit", "1000.50");
        second = edited(second, "credit", 0);
        second = edited(second, "line_count", 1);
        m_http->enqueue(200, body({sumRow(), second}));

        const auto result = awaitTask(repository().ledgerSums("b-1", "2026-01-01", "2026-12-31"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("POST"));
        // A server function is called by POST under rpc, with its arguments as a JSON body. The
        // query therefore stays empty.
        QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/rpc/ledger_sums"));
        QVERIFY(request.url.query().isEmpty());
        QVERIFY(request.body);
        // Compared as parsed objects, so the order of the keys in the body does not matter, but an
        // extra or missing argument does.
        QCOMPARE(QJsonDocument::fromJson(*request.body).object(),
                 (QJsonObject{{"_business_id", "b-1"}, {"_from", "2026-01-01"}, {"_to", "2026-12-31"}}));

        const QList<LedgerSum> expected{
            {"a-3001", "3001", "Försäljning 25 %", AccountType::income, QString("p-25"), "2026-03-01", 0, 1000.5, 3},
            {"a-1930", "1930", "Företagskonto", AccountType::asset, std::nullopt, "2026-03-01", 1000.5, 0, 1}};
        QCOMPARE(*result.value, expected);
    }

    void aBadSumRowFailsTheWholeRead_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: key left out
        const QJsonValue missing(QJsonValue::Undefined);
        QTest::newRow("no account id") << "account_id" << missing;
        QTest::newRow("no account number") << "account_number" << missing;
        QTest::newRow("no account name") << "account_name" << missing;
        QTest::newRow("account type null") << "account_type" << QJsonValue(QJsonValue::Null);
        // Stricter than the VAT lines, where a row without the vat_profile_id key is accepted and
        // read as having no profile.
        QTest::newRow("no profile key") << "vat_profile_id" << missing;
        QTest::newRow("profile a number") << "vat_profile_id" << QJsonValue(3);
        QTest::newRow("no month") << "month" << missing;
        // A sum stands for a whole month, so a date inside the month breaks the form.
        QTest::newRow("month not its first day") << "month" << QJsonValue("2026-03-05");
        QTest::newRow("no debit") << "debit" << missing;
        QTest::newRow("no credit") << "credit" << missing;
        QTest::newRow("amount text not a number") << "credit" << QJsonValue("12,50");
        QTest::newRow("no line count") << "line_count" << missing;
    }
    void aBadSumRowFailsTheWholeRead() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // As with the lines, a good row precedes the bad one, so that a partial result would be
        // noticed.
        m_http->enqueue(200, body({sumRow(), edited(sumRow(), key, value)}));
        QCOMPARE(awaitTask(repository().ledgerSums("b-1", "a", "b")).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::decoding()));
    }

    // The parts of a screen that each ask for the same sums at once get them from one request;
    // another range, or a later read, is a request of its own.
    void overlappingSumReadsShareOneRequest() {
        LocalHTTPServer server;
        // Atomic, because the server's handler counts on its own thread while the test reads the
        // value on another.
        std::atomic<int> hits{0};
        server.server().Post("/rest/v1/rpc/ledger_sums", [&](const httplib::Request&, httplib::Response& res) {
            ++hits;
            // Keeps the first request open for a while, so the reads that follow it really do
            // overlap with it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            res.set_content(body({sumRow()}).toStdString(), "application/json");
        });
        QVERIFY(server.start());
        auto http = std::make_shared<URLSessionHTTPClient>(33554432, 10);
        auto ledger = std::make_shared<LiveLedgerRepository>(SupabaseRESTClient(
            testConfiguration(server.url("/")), std::make_shared<StaticTokenProvider>(), http));

        // Captures nothing and takes its arguments by value: they are then held in the coroutine
        // frame and stay valid across each co_await.
        auto both = [](std::shared_ptr<LiveLedgerRepository> ledger, QString secondTo) -> QCoro::Task<int> {
            // All three reads start before the first co_await, since a task begins to run when it
            // is called. Awaiting each one before starting the next would leave nothing to share.
            auto first = ledger->ledgerSums("b-1", "2026-01-01", "2026-12-31");
            auto second = ledger->ledgerSums("b-1", "2026-01-01", secondTo);
            auto third = ledger->ledgerSums("b-1", "2026-01-01", "2026-12-31");
            const QList<LedgerSum> a = co_await std::move(first);
            const QList<LedgerSum> b = co_await std::move(second);
            const QList<LedgerSum> c = co_await std::move(third);
            // A reply holds one sum, so a total of 3 means that each of the three reads got its
            // own full result.
            co_return static_cast<int>(a.size() + b.size() + c.size());
        };
        const auto sameRange = awaitTask(both(ledger, "2026-12-31"));
        QVERIFY2(sameRange.ok(), qPrintable(sameRange.errorText()));
        QCOMPARE(*sameRange.value, 3);
        QCOMPARE(hits.load(), 1);

        // Only the second read has another end date here, so the first and third share one request
        // and the second sends its own: 1 hit from before plus 2 makes 3. It also shows that the
        // finished answer of the first round is not used again.
        const auto otherRange = awaitTask(both(ledger, "2026-03-31"));
        QVERIFY(otherRange.ok());
        QCOMPARE(*otherRange.value, 3);
        QCOMPARE(hits.load(), 3);
    }

    // A change to the books ends the sharing: a read started after the notification sends a
    // request of its own and gets what the server holds now, while the read already out keeps
    // its own answer. Later reads share the new one.
    void aReadAfterABookkeepingChangeNeverJoinsAnEarlierOne() {
        auto http = std::make_shared<HeldHTTPClient>();
        // Held from the start, so the first request is still unanswered when the change is
        // announced.
        http->gate.holdCalls = true;
        auto ledger = std::make_shared<LiveLedgerRepository>(
            SupabaseRESTClient(testConfiguration(), std::make_shared<StaticTokenProvider>(), http));

        // Returns the credit that each read received; as HeldHTTPClient puts the request number
        // there, the list tells which request served which read.
        auto credits = [](std::shared_ptr<LiveLedgerRepository> ledger,
                          std::shared_ptr<HeldHTTPClient> http) -> QCoro::Task<QList<double>> {
            // Sends request 1, which then waits at the gate.
            auto before = ledger->ledgerSums("b-1", "2026-01-01", "2026-12-31");
            BookkeepingNotifications::shared().postChanged();
            // Comes after the notification, so it must not join request 1 and sends request 2. The
            // read after it finds request 2 still open and joins that one.
            auto after = ledger->ledgerSums("b-1", "2026-01-01", "2026-12-31");
            auto alongside = ledger->ledgerSums("b-1", "2026-01-01", "2026-12-31");
            // Released once all three reads are under way; an earlier release could end a request
            // before the next read had the chance to join it.
            http->gate.releaseAll();
            const QList<LedgerSum> a = co_await std::move(before);
            const QList<LedgerSum> b = co_await std::move(after);
            const QList<LedgerSum> c = co_await std::move(alongside);
            co_return QList<double>{a.value(0).credit, b.value(0).credit, c.value(0).credit};
        };
        const auto result = awaitTask(credits(ledger, http));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        // The read from before the change keeps answer 1, and the two from after it both carry
        // answer 2.
        QCOMPARE(*result.value, (QList<double>{1, 2, 2}));
        // Two requests for three reads: the change ends the sharing once and does not switch it
        // off for later reads.
        QCOMPARE(http->requests, 2);
    }

    // A reply past the size limit, one that never comes and one that trickles on: each read ends
    // within the client's time with the size or the network failure, never hangs.
    void aSumsReadEndsWithinItsLimits_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<TelmoraError>("error");
        QTest::newRow("over the size limit") << "oversize"
                                             << TelmoraError::rejectedPayload("response exceeds the size limit");
        QTest::newRow("stalled before the answer") << "stall" << TelmoraError::network();
        // The bytes arrive 50 ms apart, so a time-out that started over with each byte would not
        // fire. The expected failure shows that the limit covers the whole exchange.
        QTest::newRow("trickling on past the time-out") << "trickle" << TelmoraError::network();
    }
    void aSumsReadEndsWithinItsLimits() {
        QFETCH(QString, route);
        QFETCH(TelmoraError, error);
        LocalHTTPServer server;
        // Tells the handler that the client is done, so that it stops sleeping and does not hold
        // up the end of the test. It is shared between threads, hence atomic.
        std::atomic<bool> over{false};
        server.server().Post("/rest/v1/rpc/ledger_sums", [&](const httplib::Request&, httplib::Response& res) {
            if (route == "oversize") {
                QJsonArray rows;
                // A hundred rows of well over 41 bytes each go past the limit of 4096 bytes.
                for (int i = 0; i < 100; ++i)
                    rows.append(sumRow());
                res.set_content(body(rows).toStdString(), "application/json");
            } else if (route == "stall") {
                // Waits up to 100 times 50 ms, 5 seconds in all and far longer than the client
                // allows, but looks at the flag between the steps.
                for (int i = 0; i < 100 && !over; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                res.set_content("[]", "application/json");
            } else {
                // "[", spaces, "]": a byte every 50 ms for 5 s.
                res.set_content_provider(100, "application/json", [&](size_t offset, size_t, httplib::DataSink& sink) {
                    // Once the client has finished, the remaining bytes are written without a
                    // pause.
                    if (!over)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    // One byte per call: "[" at offset 0, "]" at 99 and spaces between. Read to
                    // its end this would be a valid empty list, so it is the time limit that has
                    // to fail the read.
                    return sink.write(offset == 0 ? "[" : offset == 99 ? "]" : " ", 1);
                });
            }
        });
        QVERIFY(server.start());
        // A small size limit and a short time-out keep the test quick; the configuration below is
        // given the same 4096.
        auto http = std::make_shared<URLSessionHTTPClient>(4096, 0.5);
        LiveLedgerRepository ledger(SupabaseRESTClient(testConfiguration(server.url("/"), QUrl("https://web.example"), 4096),
                                                       std::make_shared<StaticTokenProvider>(), http));
        const auto result = awaitTask(ledger.ledgerSums("b-1", "2026-01-01", "2026-12-31"));
        // Set before the comparison, because a failing QCOMPARE returns at once and the handler
        // would otherwise go on sleeping.
        over = true;
        QCOMPARE(result.errorText(), errorText(error));
    }

    // Three ways to miss a list of objects: valid JSON of another shape, no JSON at all, and a
    // list whose element is a number.
    void aBodyThatIsNoListFails_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("object") << QByteArray(R"({"id": "l-1"})");
        QTest::newRow("not JSON") << QByteArray("<html>");
        QTest::newRow("row not an object") << QByteArray("[1]");
    }
    void aBodyThatIsNoListFails() {
        QFETCH(QByteArray, reply);
        m_http->enqueue(200, reply);
        QCOMPARE(awaitTask(repository().ledgerLines("b-1", "a", "b")).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::decoding()));
        // A queued reply answers one request, so the second read needs the same reply queued
        // again.
        m_http->enqueue(200, reply);
        QCOMPARE(awaitTask(repository().transactions("b-1", 300, std::nullopt)).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::decoding()));
    }

    void transactionsNewestFirst_data() {
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<std::optional<qint64>>("offset");
        QTest::addColumn<Query>("tail");   // the items after select, business_id and order
        QTest::addColumn<bool>("counted"); // "Prefer: count=exact" sent

        QTest::newRow("neither") << std::optional<qint64>() << std::optional<qint64>() << Query() << false;
        // A limit cuts the list short, and with it the read also asks the server for the total.
        QTest::newRow("limit 300") << std::optional<qint64>(300) << std::optional<qint64>()
                                   << Query{{"limit", "300"}} << true;
        QTest::newRow("limit and offset") << std::optional<qint64>(6) << std::optional<qint64>(12)
                                          << Query{{"limit", "6"}, {"offset", "12"}} << true;
        // The total is requested because of the limit, not because of paging as such: an offset by
        // itself sends no Prefer header.
        QTest::newRow("offset alone asks no count")
            << std::optional<qint64>() << std::optional<qint64>(50) << Query{{"offset", "50"}} << false;
    }
    void transactionsNewestFirst() {
        QFETCH(std::optional<qint64>, limit);
        QFETCH(std::optional<qint64>, offset);
        QFETCH(Query, tail);
        QFETCH(bool, counted);

        // Nothing is queued here: the transport's own default reply is enough, as only the request
        // is looked at.
        QVERIFY(awaitTask(repository().transactions("b-1", limit, offset)).ok());
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/bookkeeping_transactions"));
        // Newest date first; created_at then decides the order of transactions that share a date.
        const Query expected =
            Query{{"select", "*"}, {"business_id", "eq.b-1"}, {"order", "transaction_date.desc,created_at.desc"}} +
            tail;
        QCOMPARE(decodedQuery(request), expected);
        Headers headers = readHeaders;
        // count=exact makes the server report the total number of matching rows in the
        // Content-Range header, which the next test decodes.
        if (counted)
            headers.insert("Prefer", "count=exact");
        QCOMPARE(request.headers, headers);
        QVERIFY(!request.body);
    }

    void transactionsDecodeRowsAndTheTotal_data() {
        QTest::addColumn<Headers>("replyHeaders");
        QTest::addColumn<std::optional<qint64>>("total");
        // The total is the part after the slash, so 0-299/1234 gives 1234 although the reply
        // itself has two rows.
        QTest::newRow("counted") << Headers{{"content-range", "0-299/1234"}} << std::optional<qint64>(1234);
        // A total of zero is a known value and must stay distinct from no total at all.
        QTest::newRow("none of none") << Headers{{"content-range", "*/0"}} << std::optional<qint64>(0);
        // A star after the slash means that the server did not count, and that reads the same as a
        // reply without the header.
        QTest::newRow("not counted") << Headers{{"content-range", "0-1/*"}} << std::optional<qint64>();
        QTest::newRow("no header") << Headers() << std::optional<qint64>();
    }
    void transactionsDecodeRowsAndTheTotal() {
        QFETCH(Headers, replyHeaders);
        QFETCH(std::optional<qint64>, total);

        // The first amount is text and the second a number. Neither row has a type or a currency,
        // and the second has no counterparty either.
        m_http->enqueue(200, R"([
            {"id": "t-2", "business_id": "b-1", "transaction_date": "2026-03-06", "direction": "money_in",
             "gross_amount": "1250.00", "description": "Konsultuppdrag", "counterparty_name": "Acme AB",
             "voucher_id": "v-2"},
            {"id": "t-1", "business_id": "b-1", "transaction_date": "2026-03-05", "direction": "money_out",
             "gross_amount": 99.5, "description": "Papper"}])",
                        replyHeaders);
        const auto result = awaitTask(repository().transactions("b-1", 300, std::nullopt));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->totalCount, total);
        QCOMPARE(result.value->rows.size(), 2);
        const BookkeepingTransaction& first = result.value->rows.at(0);
        QCOMPARE(first.id, QStringLiteral("t-2"));
        QCOMPARE(first.grossAmount, 1250.0);
        QCOMPARE(first.direction, MoneyDirection::moneyIn);
        QCOMPARE(first.counterpartyName, std::optional<QString>("Acme AB"));
        QCOMPARE(first.voucherID, std::optional<QString>("v-2"));
        const BookkeepingTransaction& second = result.value->rows.at(1);
        QCOMPARE(second.id, QStringLiteral("t-1"));
        // A row without a type counts as "manual" and one without a currency as SEK, while an
        // absent counterparty stays empty.
        QCOMPARE(second.transactionType, QStringLiteral("manual"));
        QCOMPARE(second.currency, QStringLiteral("SEK"));
        QCOMPARE(second.counterpartyName, std::optional<QString>());
    }

    // Failures of the exchange come through as the client reports them.
    void failuresPassThrough_data() {
        QTest::addColumn<int>("status"); // 0: the transport throws network
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<TelmoraError>("error");
        // The status of 200 is not reached: the token provider fails first, so this error comes
        // from before the exchange.
        QTest::newRow("signed out") << 200 << true << TelmoraError::notAuthenticated();
        QTest::newRow("401") << 401 << false << TelmoraError::sessionExpired();
        QTest::newRow("403") << 403 << false << TelmoraError::accessDenied();
        // The message is taken from the JSON body of the reply. The 503 row has an empty body and
        // so expects a server error without a message.
        QTest::newRow("400 with message")
            << 400 << false << TelmoraError::server(400, QStringLiteral("column does not exist"));
        QTest::newRow("503") << 503 << false << TelmoraError::server(503, std::nullopt);
        QTest::newRow("network") << 0 << false << TelmoraError::network();
    }
    void failuresPassThrough() {
        QFETCH(int, status);
        QFETCH(bool, signedOut);
        QFETCH(TelmoraError, error);

        // The signed-out provider is built with the error it is to throw; the other one hands out
        // its usual token.
        std::shared_ptr<AccessTokenProviding> tokens =
            signedOut ? std::make_shared<StaticTokenProvider>(TelmoraError::notAuthenticated())
                      : std::make_shared<StaticTokenProvider>();
        // Runs the same failure through the two line reads and the transaction read, each with a
        // repository of its own, to show that none of them rewrites the error.
        for (int read = 0; read < 3; ++read) {
            if (status == 0)
                m_http->enqueueError(TelmoraError::network());
            else
                m_http->enqueue(status, status == 400 ? R"({"message": "column does not exist"})" : "");
            LiveLedgerRepository ledger = repository(tokens);
            const AwaitedError result =
                read == 0   ? AwaitedError(awaitTask(ledger.ledgerLines("b-1", "a", "b")))
                : read == 1 ? AwaitedError(awaitTask(ledger.vatLines("b-1", "a", "b")))
                            : AwaitedError(awaitTask(ledger.transactions("b-1", 300, std::nullopt)));
            QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(error));
        }
        // Without a token nothing may go out, even though replies were queued for all three reads.
        if (signedOut)
            QVERIFY(m_http->requests().isEmpty());
    }
};

// The local server tests and the awaited tasks need an event loop but no GUI, which is what this
// main sets up.
QTEST_GUILESS_MAIN(LedgerRepositoryTest)
#include "tst_LedgerRepository.moc"
