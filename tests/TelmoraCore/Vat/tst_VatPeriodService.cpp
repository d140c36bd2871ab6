/*
 * Checks how a VAT period's figures and readiness are computed from rows, and how the repository
 * fetches those rows and sends a review or a close. The computing tests call the computer
 * directly; the others run the repository against a recording HTTP client that holds the queued
 * answers and keeps the requests. Answers are queued in the order of the calls: the period's
 * upsert, then profiles, sums, unposted events, their count, the previous period's unposted
 * events, the named vouchers, and last the review or close. Tests therefore pick requests by
 * position, and a change in that order affects many of them.
 */
#include "TelmoraCore/Vat/VatPeriodService.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>

// Lets an expected error be a column in the data table for failed reads.
Q_DECLARE_METATYPE(TelmoraError)

namespace {

using Query = QList<std::pair<QString, QString>>;

// An array is written as an array and any other value as an object, so a row and a list of rows
// can be queued through the same helper.
QByteArray body(const QJsonValue& value) {
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Keeps the items as a list in the order sent. The two limits on transaction_date share one name,
// and a map would lose one of them.
Query decodedQuery(const HTTPRequest& request) {
    Query items;
    for (const auto& [name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded))
        items.append({name, value});
    return items;
}

// A request without a body gives an empty object, so a comparison with expected arguments fails
// plainly.
QJsonObject requestBody(const HTTPRequest& request) {
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

// The defaults describe the first quarter of 2025, as the index counts from 0. Both stamps are
// null, so the period is open until a test inserts one. The id is fixed whatever the arguments
// are.
QJsonObject periodRow(const QString& type = "quarterly", int year = 2025, int index = 0,
                      const QString& start = "2025-01-01", const QString& end = "2025-03-31") {
    return QJsonObject{{"id", "period-1"},     {"business_id", "b-1"},  {"period_type", type},
                       {"period_year", year},  {"period_index", index}, {"period_start", start},
                       {"period_end", end},    {"deadline", "2025-05-12"}, {"reviewed_at", QJsonValue::Null},
                       {"closed_at", QJsonValue::Null}, {"net_vat_at_close", QJsonValue::Null}};
}

// The server's sum of one voucher's lines under one profile.
QJsonObject groupRow(const QString& voucher, double debit, double credit, const QJsonValue& profile = QJsonValue::Null,
                     int number = 12, const QJsonValue& transaction = QJsonValue::Null) {
    // Nullable keys are written even when they hold null. The decoder accepts a null
    // transaction_id but refuses a row that lacks the key.
    return QJsonObject{{"voucher_id", voucher},  {"voucher_series", "A"},    {"voucher_number", number},
                       {"voucher_date", "2025-02-10"}, {"transaction_id", transaction}, {"vat_profile_id", profile},
                       {"debit", debit},         {"credit", credit},       {"vat_amount", 0},
                       {"line_count", 1}};
}

// The server's sum of the period's lines on one account under one profile.
QJsonObject sumRow(const QString& account, double debit, double credit, const QJsonValue& profile = QJsonValue::Null) {
    // The number is the id without its first two characters, so "a-1" is account "1".
    return QJsonObject{{"account_id", account},  {"account_number", account.mid(2)}, {"account_name", "Konto"},
                       {"account_type", "asset"}, {"vat_profile_id", profile},      {"month", "2025-02-01"},
                       {"debit", debit},          {"credit", credit},               {"line_count", 1}};
}

// An answer that holds no rows, only the server's count of them.
QMap<QString, QString> counted(int total) { return {{"content-range", "*/" + QString::number(total)}}; }

// Direction "none" leaves EU reporting as the trait under test. The active flag can be turned off
// to show that an inactive profile still counts.
VatProfile euProfile(const QString& id, bool active = true) {
    VatProfile p;
    p.id = id;
    p.code = "EU";
    p.name = "Tjänst till EU";
    p.direction = "none";
    p.euReporting = true;
    p.active = active;
    return p;
}

VatPeriodRows::VoucherGroup group(const QString& voucher, qint64 number, std::optional<QString> profile,
                                  double debit = 0, double credit = 0,
                                  std::optional<QString> transaction = std::nullopt) {
    // The values are matched to the struct's fields by position, so a change in the field order
    // has to be followed here.
    return VatPeriodRows::VoucherGroup{voucher, "A", number, "2025-02-10", transaction, profile, {debit}, {credit}, {0}, 1};
}

// Compared character for character with the select parameter after decoding, spaces included.
const QString transactionColumns = "id, voucher_id, transaction_date, description";

} // namespace

class tst_VatPeriodService : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;

    // Each call builds a new repository on the test's shared client, so the answers can be queued
    // before it and the requests read after it.
    LiveVatPeriodRepository repository() const {
        return LiveVatPeriodRepository(SupabaseRESTClient(testConfiguration(), std::make_shared<StaticTokenProvider>(), m_http));
    }

    // The upsert's row, then the reads: profiles, sums, unposted events, the events' count,
    // the previous period's unposted events and, once the profiles are known, the named vouchers.
    void enqueuePeriod(const QJsonObject& row, const QJsonArray& vouchers = {}, int transactions = 0,
                       const QJsonArray& profiles = {}, const QJsonArray& sums = {}) {
        // Rows are serialised at once, so a test may go on changing its row object without
        // touching an answer already queued. The answer to a review or close is queued after this
        // call.
        m_http->enqueue(200, body(row));
        m_http->enqueue(200, body(profiles));
        m_http->enqueue(200, body(sums));
        m_http->enqueue(200, "[]");
        // The count is carried by the header and the body stays empty, so the number of
        // transactions is independent of any rows.
        m_http->enqueue(200, "[]", counted(transactions));
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, body(vouchers));
    }

    // Table reads use GET and server functions use POST, so this leaves the function calls in the
    // order sent, each named by the last part of its path.
    QStringList rpcNames() const {
        QStringList names;
        for (const HTTPRequest& request : m_http->requests())
            if (request.method == "POST")
                names.append(request.url.path().section('/', -1));
        return names;
    }

private slots:
    // Qt Test runs this before each test function and each of its data rows, so no answers or
    // requests carry over from one case to the next.
    void init() { m_http = std::make_shared<RecordingHTTPClient>(); }

    void emptyPeriodComputesToZero() {
        const auto c = VatPeriodComputer::compute("b-1", "2025-01-01", "2025-03-31", {});
        QCOMPARE(c.result.netVat, 0.0);
        // All boxes are present even without rows, so a reader of the result need not handle an
        // absent box here.
        QCOMPARE(c.result.boxes.size(), 29);
        QVERIFY(c.euVoucherIDs.isEmpty());
        QCOMPARE(c.transactionCount, 0);
        QCOMPARE(c.checks.size(), 5);
        QCOMPARE(c.readiness.status, ReadinessStatus::ready);
    }

    void euVouchersReferencesAndUnpostedEvents() {
        VatPeriodRows rows;
        // The profile is inactive, and its vouchers are still expected among the EU ones: old
        // postings keep their meaning after a profile is switched off.
        rows.profiles = {euProfile("p-eu", false)};
        // A group is one voucher under one profile, so v-2 appears twice. One EU group is enough
        // to list it, and it is listed once. The profile of v-4 is not among those read, and its
        // debit of 5 has no credit against it.
        rows.vouchers = {group("v-1", 4, QString("p-eu"), 0, 0, QString("t-2")), group("v-3", 5, QString("p-eu")),
                         group("v-2", 6, std::nullopt),     group("v-2", 6, QString("p-eu")),
                         group("v-4", 7, QString("missing"), 5, 0)};
        rows.unposted = {{"t-3", std::nullopt, "2025-02-03", std::nullopt}};
        rows.transactionCount = 3;
        rows.previousUnposted = {{"t-0", std::nullopt, "2024-12-30", QString("Gammal")}};
        const auto c = VatPeriodComputer::compute("b-1", "2025-01-01", "2025-03-31", rows);

        // The order follows the rows and not the ids: v-3 comes before v-2.
        QCOMPARE(c.euVoucherIDs, (QStringList{"v-1", "v-3", "v-2"}));
        QCOMPARE(c.transactionCount, 3);
        // The event the server names for a voucher goes with it; a voucher without one has a label only.
        const auto balanced = c.checks[0].issues;
        // The other groups are 0 against 0, which balances, so v-4 is the one issue. Its label
        // joins series and number: "A" and 7 give "A7".
        QCOMPARE(balanced.size(), 1);
        QCOMPARE(balanced[0].voucherID, QString("v-4"));
        QCOMPARE(balanced[0].voucherLabel, QString("A7"));
        QCOMPARE(balanced[0].transactionID, std::nullopt);
        const auto treatment = c.checks[1].issues;
        // The unposted event is the second of the two issues. It has no description, so the quotes
        // in its message are empty and the date is what tells it apart.
        QCOMPARE(treatment.size(), 2);
        QCOMPARE(treatment[1].message,
                 "Händelsen \"\" (2025-02-03) saknar verifikation och ingår inte i momsdeklarationen.");
        QCOMPARE(c.readiness.checks.last().id, "previous_period");
        QCOMPARE(c.readiness.status, ReadinessStatus::blocking);

        // Debit 10 against credit 10 clears the balance check. Raising the debit to 11 brings the
        // issue back, now with t-2 as its event, taken from the voucher's own group.
        rows.vouchers = {group("v-1", 4, QString("p-eu"), 10, 10, QString("t-2"))};
        const auto linked = VatPeriodComputer::compute("b-1", "2025-01-01", "2025-03-31", rows);
        QVERIFY(linked.checks[0].isOK);
        rows.vouchers[0].debit = {11};
        const auto later = VatPeriodComputer::compute("b-1", "2025-01-01", "2025-03-31", rows);
        QCOMPARE(later.checks[0].issues[0].transactionID, QString("t-2"));
    }

    void voucherGroupsDecode_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<double>("debit");
        // Null, text and absent are three different cases for an amount: null becomes 0, "100.50"
        // becomes 100.5, and a row without the key is refused.
        QTest::newRow("debit null") << "debit" << QJsonValue(QJsonValue::Null) << true << 0.0;
        QTest::newRow("debit text") << "debit" << QJsonValue("100.50") << true << 100.5;
        QTest::newRow("debit missing") << "debit" << QJsonValue(QJsonValue::Undefined) << false << 0.0;
        // The leniency with text is for amounts; a voucher number has to be a JSON number.
        QTest::newRow("voucher number as text") << "voucher_number" << QJsonValue("12") << false << 0.0;
        QTest::newRow("voucher date missing") << "voucher_date" << QJsonValue(QJsonValue::Undefined) << false << 0.0;
        // The same key is accepted when it holds null, as in the default group row. Requiring it
        // tells "no event" apart from an answer that never said.
        QTest::newRow("event missing") << "transaction_id" << QJsonValue(QJsonValue::Undefined) << false << 0.0;
        QTest::newRow("line count missing") << "line_count" << QJsonValue(QJsonValue::Undefined) << false << 0.0;
    }

    void voucherGroupsDecode() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, decodes);
        QJsonObject row = groupRow("v-1", 1, 0);
        if (value.isUndefined())
            row.remove(key);
        else
            row.insert(key, value);
        // Rows that must not decode end here, so the debit value in their data row is a filler.
        if (!decodes) {
            QVERIFY_THROWS_EXCEPTION(TelmoraError, VatPeriodRows::VoucherGroup::fromJson(row));
            return;
        }
        QTEST(VatPeriodRows::VoucherGroup::fromJson(row).debit.value, "debit");
    }

    // Which profiles' vouchers are asked for is decided from the profiles alone.
    void namedProfiles_data() {
        QTest::addColumn<QJsonObject>("profile");
        QTest::addColumn<bool>("named");
        // Has an output box and an account to go with its direction, so nothing about it calls for
        // its vouchers. The cases below each start from a copy and change one key.
        const QJsonObject sales{{"id", "p-1"},          {"code", "MP1"},      {"name", "Moms 25"},
                                {"vat_rate", 0.25},     {"direction", "sales"}, {"base_box", "05"},
                                {"vat_box", "10"},      {"output_vat_account_id", "a-1"}};
        const QJsonObject purchase{{"id", "p-1"},      {"code", "IP1"},  {"name", "Inköp"},
                                   {"vat_rate", 0.25}, {"direction", "purchase"}, {"input_vat_deductible", true},
                                   {"input_vat_box", "48"}, {"input_vat_account_id", "a-1"}};
        QJsonObject eu = sales;
        eu.insert("eu_reporting", true);
        QJsonObject noOutputBox = sales;
        noOutputBox.remove("vat_box");
        QJsonObject noInputBox = purchase;
        noInputBox.remove("input_vat_box");
        QTest::newRow("complete sales") << sales << false;
        QTest::newRow("complete purchase") << purchase << false;
        QTest::newRow("EU-reported") << eu << true;
        QTest::newRow("sales without an output box") << noOutputBox << true;
        QTest::newRow("purchase without an input box") << noInputBox << true;
        // Without a direction there is no box to expect, so the lacking boxes do not make this
        // profile a named one.
        QTest::newRow("no VAT") << QJsonObject{{"id", "p-1"}, {"code", "X"}, {"name", "Ingen moms"}} << false;
    }

    void namedProfiles() {
        QFETCH(QJsonObject, profile);
        QFETCH(bool, named);
        const VatProfile decoded = VatProfile::fromJson(profile);
        // The result holds the ids of profiles whose vouchers must be fetched one by one: those
        // reported to the EU, and those whose direction calls for a box they do not have.
        QCOMPARE(VatPeriodComputer::namedProfileIDs({decoded}), named ? QStringList{"p-1"} : QStringList{});
    }

    void overviewRegistersThePeriodAndReadsWhatItShows() {
        const QJsonObject eu{{"id", "p-eu"}, {"code", "EU"}, {"name", "Tjänst till EU"}, {"eu_reporting", true}};
        const QJsonObject none{{"id", "p-0"}, {"code", "X"}, {"name", "Ingen moms"}};
        // The profile p-0 is there to be left out of the voucher request. The sums put 100 on each
        // side, as the voucher does, so nothing blocks the review decision checked at the end.
        enqueuePeriod(periodRow(), {groupRow("v-1", 100, 100, "p-eu")}, 1, {none, eu},
                      {sumRow("a-1", 100, 0, "p-eu"), sumRow("a-2", 0, 100, "p-eu")});
        const auto q1 = VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0);
        auto repo = repository();
        const auto answer = awaitTask(repo.overview("b-1", q1));
        QVERIFY2(answer.ok(), qPrintable(answer.errorText()));

        const auto& requests = m_http->requests();
        // One upsert, five reads and one voucher request, since a quarter fits in a single span.
        QCOMPARE(requests.size(), 7);
        QCOMPARE(requests[0].method, "POST");
        QCOMPARE(requests[0].url.path(), "/rest/v1/rpc/upsert_vat_period");
        QCOMPARE(requests[0].headers.value("Content-Type"), "application/json");
        // The upsert carries both the period's key and its dates, all taken from the descriptor.
        // The requests after it use the dates in the row that comes back.
        QCOMPARE(requestBody(requests[0]),
                 (QJsonObject{{"_business_id", "b-1"}, {"_period_type", "quarterly"}, {"_period_year", 2025},
                              {"_period_index", 0}, {"_period_start", "2025-01-01"}, {"_period_end", "2025-03-31"}}));
        QCOMPARE(requests[1].url.toString(), "https://project.example/rest/v1/vat_profiles?select=*");
        const QJsonObject range{{"_business_id", "b-1"}, {"_from", "2025-01-01"}, {"_to", "2025-03-31"}};
        QCOMPARE(requests[2].url.path(), "/rest/v1/rpc/ledger_sums");
        QCOMPARE(requestBody(requests[2]), range);
        // The filters are PostgREST operators: no voucher yet, and a date from the first to the
        // last day with both included.
        QCOMPARE(decodedQuery(requests[3]), (Query{{"select", transactionColumns},
                                                   {"business_id", "eq.b-1"},
                                                   {"voucher_id", "is.null"},
                                                   {"transaction_date", "gte.2025-01-01"},
                                                   {"transaction_date", "lte.2025-03-31"}}));
        // There is no voucher filter here, so posted events are counted too. A limit of 0 with an
        // exact count asks for the total without fetching the rows.
        QCOMPARE(decodedQuery(requests[4]), (Query{{"select", "id"},
                                                   {"business_id", "eq.b-1"},
                                                   {"transaction_date", "gte.2025-01-01"},
                                                   {"transaction_date", "lte.2025-03-31"},
                                                   {"limit", "0"}}));
        QCOMPARE(requests[4].headers.value("Prefer"), "count=exact");
        // The same question as for the period itself, moved one quarter back over New Year to
        // October through December 2024.
        QCOMPARE(decodedQuery(requests[5]), (Query{{"select", transactionColumns},
                                                   {"business_id", "eq.b-1"},
                                                   {"voucher_id", "is.null"},
                                                   {"transaction_date", "gte.2024-10-01"},
                                                   {"transaction_date", "lte.2024-12-31"}}));
        for (int i : {1, 3, 4, 5})
            QCOMPARE(requests[i].method, "GET");
        // Only the EU profile's vouchers are asked for, with those that do not balance or name a
        // profile the user cannot read; vouchers named through the EU profile alone only listed.
        QCOMPARE(requests[6].url.path(), "/rest/v1/rpc/vat_period_vouchers");
        QJsonObject named = range;
        named.insert("_profile_ids", QJsonArray{"p-eu"});
        named.insert("_listed_profile_ids", QJsonArray{"p-eu"});
        QCOMPARE(requestBody(requests[6]), named);
        QCOMPARE(answer.value->computation.euVoucherIDs, QStringList{"v-1"});

        QCOMPARE(answer.value->label, "Q1 2025");
        QCOMPARE(answer.value->rangeLabel, "1 januari 2025 – 31 mars 2025");
        QCOMPARE(answer.value->period.id, "period-1");
        QCOMPARE(answer.value->state(), VatPeriodState::open);
        QCOMPARE(answer.value->computation.transactionCount, 1);
        // The period is open and nothing blocks, which is what a review needs.
        QCOMPARE(answer.value->reviewDecision(), TransitionDecision::allow());
    }

    void previousPeriodCrossesTheYear_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("previousStart");
        QTest::addColumn<QString>("previousEnd");
        // Index 0 has no earlier month in 2025, so the previous period is December 2024. The Q3
        // row has index 2 and stays within its year.
        QTest::newRow("January") << "monthly" << 0 << "2025-01-01" << "2025-01-31" << "2024-12-01" << "2024-12-31";
        QTest::newRow("year") << "yearly" << 0 << "2025-01-01" << "2025-12-31" << "2024-01-01" << "2024-12-31";
        QTest::newRow("Q3") << "quarterly" << 2 << "2025-07-01" << "2025-09-30" << "2025-04-01" << "2025-06-30";
    }

    void previousPeriodCrossesTheYear() {
        QFETCH(QString, type);
        QFETCH(int, index);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, previousStart);
        QFETCH(QString, previousEnd);
        enqueuePeriod(periodRow(type, 2025, index, start, end));
        auto repo = repository();
        // The optional is dereferenced without a check, so the type in a data row must be a valid
        // raw value.
        const auto descriptor = VatPeriods::descriptor(*fromRaw<VatPeriodType>(type), 2025, index);
        QVERIFY(awaitTask(repo.overview("b-1", descriptor)).ok());
        // Request 5 is the read of the previous period's unposted events, after the upsert,
        // profiles, sums, unposted events and count.
        const Query query = decodedQuery(m_http->requests()[5]);
        // Items 3 and 4 are the date limits; the selected columns, the business and the voucher
        // filter come before them.
        QCOMPARE(query[3].second, "gte." + previousStart);
        QCOMPARE(query[4].second, "lte." + previousEnd);
    }

    // A long period's vouchers are asked for in spans that together cover it exactly once.
    void longPeriodsAreReadInSpans_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("spans");
        // Each span is three months long and ends the day before the next begins, so no voucher is
        // read twice or left out at a seam.
        QTest::newRow("year") << "yearly" << "2025-01-01" << "2025-12-31"
                              << QStringList{"2025-01-01 2025-03-31", "2025-04-01 2025-06-30",
                                             "2025-07-01 2025-09-30", "2025-10-01 2025-12-31"};
        // Three months after 31 January is 30 April, the last day of that month, so the first span
        // ends on the 29th. The next starts are 30 July and 30 October, each three months from the
        // start before it; counted from 31 January, the third would be 31 July. The last span is
        // cut at the period's own end.
        QTest::newRow("a year not from the first") << "yearly" << "2025-01-31" << "2025-12-30"
                                                   << QStringList{"2025-01-31 2025-04-29", "2025-04-30 2025-07-29",
                                                                  "2025-07-30 2025-10-29", "2025-10-30 2025-12-30"};
        QTest::newRow("quarter") << "quarterly" << "2025-04-01" << "2025-06-30"
                                 << QStringList{"2025-04-01 2025-06-30"};
        QTest::newRow("month") << "monthly" << "2025-02-01" << "2025-02-28" << QStringList{"2025-02-01 2025-02-28"};
    }

    void longPeriodsAreReadInSpans() {
        QFETCH(QString, type);
        QFETCH(QString, start);
        QFETCH(QString, end);
        enqueuePeriod(periodRow(type, 2025, 0, start, end));
        auto repo = repository();
        QVERIFY(awaitTask(repo.overview("b-1", VatPeriods::descriptor(*fromRaw<VatPeriodType>(type), 2025, 0))).ok());
        QStringList spans;
        for (const HTTPRequest& request : m_http->requests()) {
            // The ledger sums carry the same two date keys, so the path decides which requests are
            // collected.
            if (request.url.path().endsWith("/vat_period_vouchers")) {
                const QJsonObject sent = requestBody(request);
                spans.append(sent.value("_from").toString() + ' ' + sent.value("_to").toString());
            }
        }
        QTEST(spans, "spans");
    }

    // Label and range come from the server's row, not from the descriptor asked for.
    void overviewNamesTheServersRow() {
        // The row is the first quarter with a day trimmed at each end, while the descriptor asks
        // for index 1, the second. Whichever of the two is used therefore shows in the label and
        // in the dates.
        enqueuePeriod(periodRow("quarterly", 2025, 0, "2025-01-02", "2025-03-30"));
        auto repo = repository();
        const auto answer = awaitTask(repo.overview("b-1", VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 1)));
        QVERIFY(answer.ok());
        QCOMPARE(answer.value->label, "Q1 2025");
        QCOMPARE(answer.value->rangeLabel, "2 januari 2025 – 30 mars 2025");
        // The dates sent to the sums and to the vouchers are the row's as well, so the figures
        // cover the range that the label names.
        QCOMPARE(requestBody(m_http->requests()[2]).value("_from"), "2025-01-02");
        QCOMPARE(requestBody(m_http->requests()[6]).value("_to"), "2025-03-30");
    }

    void reviewSendsTheRowsKey() {
        // Index 4 is May, while the descriptor further down has index 3, April. The review must
        // name the period that was read and checked.
        QJsonObject row = periodRow("monthly", 2025, 4, "2025-05-01", "2025-05-31");
        enqueuePeriod(row);
        row.insert("reviewed_at", "2025-06-02T08:00:00+00:00");
        // This is the eighth answer, the one for the review call. The row queued above was
        // serialised without the stamp, so the period is still open when the decision is made.
        m_http->enqueue(200, body(row));
        auto repo = repository();
        // The descriptor's own index differs: the row's key is what is sent.
        const auto answer = awaitTask(repo.review("b-1", VatPeriods::descriptor(VatPeriodType::monthly, 2025, 3)));
        QVERIFY2(answer.ok(), qPrintable(answer.errorText()));
        QCOMPARE(answer.value->state(), VatPeriodState::reviewed);
        // The whole period is read before the review is sent, because the decision rests on fresh
        // readiness and not on what a caller saw earlier.
        QCOMPARE(rpcNames(), (QStringList{"upsert_vat_period", "ledger_sums", "vat_period_vouchers", "review_vat_period"}));
        QCOMPARE(requestBody(m_http->lastRequest()),
                 (QJsonObject{{"_business_id", "b-1"}, {"_period_type", "monthly"}, {"_period_year", 2025},
                              {"_period_index", 4}}));
    }

    // The figure sent is the one the user confirmed, even when the fresh computation says
    // otherwise: the server compares it with its own ledger.
    void closeSendsTheNetVat_data() {
        QTest::addColumn<double>("credit");
        QTest::addColumn<double>("debit");
        QTest::addColumn<double>("confirmed");
        // Output VAT of 250 on the credit side is a positive net, an amount to pay. Input VAT of
        // 80 on the debit side gives -80 in the refund row.
        QTest::newRow("payable") << 250.0 << 0.0 << 250.0;
        QTest::newRow("zero") << 0.0 << 0.0 << 0.0;
        QTest::newRow("refund") << 0.0 << 80.0 << -80.0;
        // The ledger now gives 250, but 200 was confirmed, and 200 is what must be sent.
        QTest::newRow("confirmed before a later posting") << 250.0 << 0.0 << 200.0;
    }

    void closeSendsTheNetVat() {
        QFETCH(double, credit);
        QFETCH(double, debit);
        QFETCH(double, confirmed);
        VatProfile sales;
        QJsonObject profile{{"id", "p-25"},   {"code", "MP1"},   {"name", "Moms 25"},     {"vat_rate", 0.25},
                            {"direction", "sales"}, {"base_box", "05"}, {"vat_box", "10"},
                            {"output_vat_account_id", "a-1"}};
        QJsonObject purchase{{"id", "p-in"},  {"code", "IP1"},  {"name", "Inköp"}, {"vat_rate", 0.25},
                             {"direction", "purchase"}, {"input_vat_deductible", true}, {"input_vat_box", "48"},
                             {"input_vat_account_id", "a-1"}};
        QJsonObject row = periodRow();
        row.insert("reviewed_at", "2025-04-02T08:00:00+00:00");
        m_http->enqueue(200, body(row));
        m_http->enqueue(200, body(QJsonArray{profile, purchase}));
        // The third row mirrors the first two without a profile. For the payable case it adds a
        // debit of 250 against the credit of 250, so the period's sums balance while the net VAT
        // comes from the rows with a profile.
        m_http->enqueue(200, body(QJsonArray{sumRow("a-1", 0, credit, "p-25"), sumRow("a-1", debit, 0, "p-in"),
                                             sumRow("a-1", credit, debit)}));
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, "[]", counted(1));
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, "[]");
        // Built from the reviewed row, so the answer differs from the period that was read just by
        // the close stamp and the net.
        QJsonObject closed = row;
        closed.insert("closed_at", "2025-04-03T08:00:00+00:00");
        closed.insert("net_vat_at_close", confirmed);
        m_http->enqueue(200, body(closed));

        auto repo = repository();
        const auto answer =
            awaitTask(repo.close("b-1", VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0), confirmed, QString()));
        QVERIFY2(answer.ok(), qPrintable(answer.errorText()));
        QCOMPARE(rpcNames(), (QStringList{"upsert_vat_period", "ledger_sums", "vat_period_vouchers", "close_vat_period"}));
        const QJsonObject sent = requestBody(m_http->lastRequest());
        QVERIFY(sent.value("_net_vat").isDouble());
        QCOMPARE(sent.value("_net_vat").toDouble(), confirmed);
        // Fixes the number of arguments, so one added to or dropped from the call does not pass
        // unseen.
        QCOMPARE(sent.size(), 5);
        QCOMPARE(answer.value->netVatAtClose, FlexibleDouble{confirmed});
    }

    void refusalsSendNothing_data() {
        QTest::addColumn<bool>("review");
        QTest::addColumn<QString>("reviewedAt");
        QTest::addColumn<QString>("closedAt");
        QTest::addColumn<bool>("blocking");
        QTest::addColumn<QString>("message");
        // An empty stamp leaves the row's null in place. Each case then meets one reason to
        // refuse, and the message shows which.
        QTest::newRow("review of a closed period") << true << "" << "2025-04-03" << false
                                                   << "Momsperioden är redan stängd och kan inte granskas igen.";
        QTest::newRow("review while blocking") << true << "" << "" << true
                                               << "Åtgärda de problem som blockerar innan du kan markera perioden som granskad.";
        QTest::newRow("close of an open period") << false << "" << "" << false
                                                 << "Momsperioden måste granskas innan den kan stängas.";
        // The period has been reviewed, so the rule that asks for a review first is met and the
        // blocking problem is what remains to report.
        QTest::newRow("close while blocking") << false << "2025-04-02" << "" << true
                                              << "Åtgärda de problem som blockerar innan du kan stänga momsperioden.";
    }

    void refusalsSendNothing() {
        QFETCH(bool, review);
        QFETCH(QString, reviewedAt);
        QFETCH(QString, closedAt);
        QFETCH(bool, blocking);
        QJsonObject row = periodRow();
        if (!reviewedAt.isEmpty())
            row.insert("reviewed_at", reviewedAt);
        if (!closedAt.isEmpty())
            row.insert("closed_at", closedAt);
        // A voucher with a debit of 100 and no credit does not balance, and that is enough to make
        // the readiness blocking.
        enqueuePeriod(row, blocking ? QJsonArray{groupRow("v-1", 100, 0)} : QJsonArray{});
        auto repo = repository();
        const auto descriptor = VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0);
        const auto answer = awaitTask(review ? repo.review("b-1", descriptor) : repo.close("b-1", descriptor, 0, QString()));
        // The error is held as an exception pointer, so it is thrown again to learn its type. A
        // refusal is a local decision with its own type; any other error fails the test.
        try {
            std::rethrow_exception(answer.error);
        } catch (const VatPeriodRefusal& refusal) {
            QTEST(refusal.message, "message");
        } catch (...) {
            QFAIL("not a refusal");
        }
        // The reads did take place, since the refusal is decided from them. What must be absent is
        // a fourth call, to review or close.
        QCOMPARE(rpcNames(), (QStringList{"upsert_vat_period", "ledger_sums", "vat_period_vouchers"}));
    }

    void failuresInReadOrder_data() {
        // profiles, sums, unposted, count, previous, then the named vouchers once the profiles are read
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<TelmoraError>("expected");
        // The first status belongs to the profiles, as the upsert's answer is queued apart. The
        // profiles were read, so the vouchers are still asked for although the sums failed, which
        // makes six.
        QTest::newRow("sums 403") << QList<int>{200, 403, 200, 200, 200, 200} << TelmoraError::accessDenied();
        // Profiles and sums both fail, and the profiles' error is the one reported. There are five
        // statuses because without profiles it is not known which vouchers to ask for.
        QTest::newRow("profiles first") << QList<int>{401, 403, 200, 200, 200} << TelmoraError::sessionExpired();
        // The count fails with 500 before the vouchers fail with 403, yet the vouchers' error is
        // reported. Precedence is therefore not simply the order in which the requests were sent.
        QTest::newRow("named vouchers") << QList<int>{200, 200, 200, 500, 200, 403} << TelmoraError::accessDenied();
        // The count's error is reported ahead of the failure of the previous period's read.
        QTest::newRow("count") << QList<int>{200, 200, 200, 500, 403, 200} << TelmoraError::server(500);
        QTest::newRow("previous period") << QList<int>{200, 200, 200, 200, 500, 200} << TelmoraError::server(500);
    }

    void failuresInReadOrder() {
        QFETCH(QList<int>, statuses);
        QFETCH(TelmoraError, expected);
        m_http->enqueue(200, body(periodRow()));
        // A total is attached to all of these answers, so a missing count cannot be the cause of a
        // failure and hide the status under test.
        for (int status : statuses)
            m_http->enqueue(status, status == 200 ? QByteArray("[]") : QByteArray("{}"), counted(0));
        auto repo = repository();
        const auto answer = awaitTask(repo.close("b-1", VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0), 0, QString()));
        QCOMPARE(answer.telmoraError(), expected);
        // One more than the statuses, for the upsert. A failing read does not stop the others from
        // being sent, and neither is a close sent after it.
        QCOMPARE(m_http->requests().size(), statuses.size() + 1);
    }

    // An answer to the count without the server's total is not a count of nothing.
    void countWithoutATotalFailsToDecode() {
        m_http->enqueue(200, body(periodRow()));
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, "[]");
        // This is the answer to the count. Its body is valid and empty, but without a
        // content-range header there is no total, and reading that as 0 would hide events from the
        // user.
        m_http->enqueue(200, "[]");
        auto repo = repository();
        const auto answer = awaitTask(repo.overview("b-1", VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0)));
        QCOMPARE(answer.telmoraError(), TelmoraError::decoding());
    }

    void failedUpsertReadsNothing() {
        m_http->enqueue(400, R"({"message":"not authorized: the business is not yours"})");
        auto repo = repository();
        const auto answer = awaitTask(repo.overview("b-2", VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0)));
        // The server's own message is kept in the error beside the status.
        QCOMPARE(answer.telmoraError(), TelmoraError::server(400, QString("not authorized: the business is not yours")));
        // The reads take their dates from the upsert's row, so without it nothing more can be
        // sent.
        QCOMPARE(m_http->requests().size(), 1);
    }

    void answerThatIsNoPeriodFailsToDecode() {
        enqueuePeriod(periodRow());
        // The answer to the review is a list holding a valid row where a single object is
        // expected. It is refused, and the first element is not picked out of it.
        m_http->enqueue(200, body(QJsonArray{periodRow()}));
        auto repo = repository();
        const auto answer = awaitTask(repo.review("b-1", VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0)));
        QCOMPARE(answer.telmoraError(), TelmoraError::decoding());
    }
};

QTEST_GUILESS_MAIN(tst_VatPeriodService)
#include "tst_VatPeriodService.moc"
