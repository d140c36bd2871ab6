/*
 * Drives the live company settings repository with a recorded HTTP client in place of a network. A
 * test queues its answers first, awaits a repository call, and then looks both ways: at the rows
 * or error that came back and at the request the client recorded. Queueing has to come before the
 * call, because the call consumes the answer while it is awaited. The client is replaced before
 * each test, so neither queued answers nor recorded requests pass from one test to the next.
 */
#include "TelmoraCore/Settings/CompanySettingsRepository.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

using Headers = QMap<QString, QString>;

// The whole header set of a read. Requests are compared with the full map, so an additional header
// fails a test just as a missing one does; the update test starts from a copy and adds its two.
const Headers readHeaders{{"apikey", "sb_publishable_test"},
                          {"Authorization", "Bearer token-1"},
                          {"Accept", "application/json"}};

// Compares the percent-encoded form rather than a decoded one. Encoded URLs are plain ASCII, so
// the Latin-1 conversion loses nothing.
QString encodedURL(const HTTPRequest& request) { return QString::fromLatin1(request.url.toEncoded()); }

// An array, since an update is answered with a list of rows. The line breaks fall between JSON
// tokens, where whitespace is allowed. Keep exactly one closing bracket, at the end, and the
// opening one as first character: updateReadsTheFirstRowOnly splices two copies together by them.
const QByteArray businessRow = R"([{"id": "b-1", "owner_id": "u-1", "company_name": "Ekorren", "company_type":
    "enskild_firma", "org_number": "800101-1234", "address_line": null, "postal_code": "123 45", "city": "Umeå",
    "country_code": "SE", "currency": "SEK", "fiscal_year_start": "2025-01-01", "fiscal_year_end": "2025-12-31",
    "vat_registered": true, "vat_period": "monthly", "accounting_method": "faktureringsmetoden",
    "accounting_year": 2025, "ocr_enabled": false, "default_payment_account_id": null}])";

} // namespace

// Lets TelmoraError be a column type in updateFailures_data, where values travel through QVariant.
// The macro specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(TelmoraError)

// The exact requests of the company settings and how their answers are read.
class CompanySettingsRepositoryTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;

    // Each call builds a new repository around the current m_http, so all of them share one answer
    // queue and one request record. Used as a temporary, the repository lives to the end of the
    // full expression, which is why the tests await the task within that same expression.
    LiveCompanySettingsRepository repository() {
        return LiveCompanySettingsRepository(
            SupabaseRESTClient(testConfiguration(), std::make_shared<StaticTokenProvider>(), m_http));
    }

private slots:
    // QtTest runs this before every test function and again before every data row.
    void init() { m_http = std::make_shared<RecordingHTTPClient>(); }

    void paymentAccountsAskForTheActive19xxAccounts() {
        m_http->enqueue(200, R"([{"id": "a-1", "account_number": "1910", "name": "Kassa"},
                                 {"id": "a-2", "account_number": "1930", "name": "Företagskonto"}])");
        const auto result = awaitTask(repository().paymentAccounts());
        // Stops here with the error text on failure; the next line dereferences the value, which
        // needs a successful result.
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(*result.value, (QList<CompanyPaymentAccount>{{"a-1", "1910", "Kassa"}, {"a-2", "1930", "Företagskonto"}}));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        // The same column filtered twice gives a half-open range: 1900 and 1999 are inside, 2000
        // is not. The order is asked of the server.
        QCOMPARE(encodedURL(request), QStringLiteral("https://project.example/rest/v1/accounts?select=id,account_number,"
                                                     "name&active=eq.true&account_number=gte.1900&account_number=lt.2000"
                                                     "&order=account_number"));
        QCOMPARE(request.headers, readHeaders);
        QVERIFY(!request.body);
        QVERIFY(!request.allowsRedirects);
    }

    void fiscalYearsOfTheBusinessNewestFirst() {
        // The three rows cover the three forms of closed_at: null, a time and no key at all. Null
        // and a missing key must both read as an open year.
        m_http->enqueue(200, R"([{"id": "f-2", "year_start": "2025-01-01", "year_end": "2025-12-31", "closed_at": null},
                                 {"id": "f-1", "year_start": "2024-01-01", "year_end": "2024-12-31",
                                  "closed_at": "2025-01-15T10:00:00+00:00"},
                                 {"id": "f-0", "year_start": "2023-01-01", "year_end": "2023-12-31"}])");
        const auto result = awaitTask(repository().fiscalYears("b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->size(), 3);
        QCOMPARE(result.value->at(0).closedAt, std::optional<QString>());
        // The time stays the text the server sent, offset included; it is not parsed or converted.
        QCOMPARE(result.value->at(1).closedAt, std::optional<QString>("2025-01-15T10:00:00+00:00"));
        QCOMPARE(result.value->at(2).closedAt, std::optional<QString>());
        QCOMPARE(result.value->at(2).yearStart, QStringLiteral("2023-01-01"));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(encodedURL(request), QStringLiteral("https://project.example/rest/v1/fiscal_years?select=id,year_start,"
                                                     "year_end,closed_at&business_id=eq.b-1&order=year_start.desc"));
        QCOMPARE(request.headers, readHeaders);
        QVERIFY(!request.body);
    }

    void emptyListsAreNoError() {
        // One answer for each of the two calls below.
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, "[]");
        auto repo = repository();
        const auto accounts = awaitTask(repo.paymentAccounts());
        // The value is dereferenced only after ok() holds, so a failed call fails the check
        // instead of reading an absent list.
        QVERIFY(accounts.ok() && accounts.value->isEmpty());
        const auto years = awaitTask(repo.fiscalYears("b-1"));
        QVERIFY(years.ok() && years.value->isEmpty());
    }

    // The accounts column chooses which of the two list methods reads the body: true for
    // paymentAccounts, false for fiscalYears.
    void unreadableRowsFailTheWholeList_data() {
        QTest::addColumn<bool>("accounts");
        QTest::addColumn<QByteArray>("body");
        // The first row is good and the second is not, so this case tells a failed list from one
        // that silently drops the bad row. 1930 must not be turned into text on the way.
        QTest::newRow("account number as a number")
            << true << QByteArray(R"([{"id": "a-1", "account_number": "1910", "name": "Kassa"},
                                     {"id": "a-2", "account_number": 1930, "name": "Bank"}])");
        QTest::newRow("account without a name") << true << QByteArray(R"([{"id": "a-1", "account_number": "1910"}])");
        QTest::newRow("not an array") << true << QByteArray(R"({"id": "a-1"})");
        QTest::newRow("year without an end") << false << QByteArray(R"([{"id": "f-1", "year_start": "2024-01-01"}])");
        QTest::newRow("null start") << false
                                    << QByteArray(R"([{"id": "f-1", "year_start": null, "year_end": "2024-12-31"}])");
        QTest::newRow("closing time as a number")
            << false << QByteArray(R"([{"id": "f-1", "year_start": "a", "year_end": "b", "closed_at": 5}])");
    }
    void unreadableRowsFailTheWholeList() {
        QFETCH(bool, accounts);
        QFETCH(QByteArray, body);
        m_http->enqueue(200, body);
        // The two calls give results of different types, and a conditional expression needs one,
        // hence the AwaitedError wrapper. Just the chosen branch runs, so a single queued answer
        // is enough.
        const AwaitedError result = accounts ? AwaitedError(awaitTask(repository().paymentAccounts()))
                                             : AwaitedError(awaitTask(repository().fiscalYears("b-1")));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::decoding()));
    }

    void rowsEncodeWithTheirColumnNames() {
        const CompanyFiscalYear open{"f-1", "2025-01-01", "2025-12-31", std::nullopt};
        // An open year is written without the key rather than with null; the round trip on the
        // next line shows that reading accepts this.
        QVERIFY(!open.toJson().contains("closed_at"));
        QCOMPARE(CompanyFiscalYear::fromJson(open.toJson()), open);
        const CompanyFiscalYear closed{"f-0", "2024-01-01", "2024-12-31", QStringLiteral("2025-01-15")};
        QCOMPARE(CompanyFiscalYear::fromJson(closed.toJson()), closed);
        const CompanyPaymentAccount account{"a-1", "1930", "Bank"};
        QCOMPARE(account.toJson().value("account_number"), QJsonValue("1930"));
        QCOMPARE(CompanyPaymentAccount::fromJson(account.toJson()), account);
    }

    void updateSendsTheBodyUnchangedToTheOneRow() {
        // The answer deliberately differs from what is sent: the update clears org_number while
        // the queued row still has one, and the postal code is not sent at all. The result checks
        // below therefore prove that the returned Business is read from the answer.
        m_http->enqueue(200, businessRow);
        JSONValue::Object values{{"company_name", JSONValue::string("Ekorren")},
                                 {"org_number", JSONValue::null()},
                                 {"vat_registered", JSONValue::boolean(true)},
                                 {"accounting_year", JSONValue::integer(2025)}};
        const auto result = awaitTask(repository().updateBusiness("b-1", values));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->id, QStringLiteral("b-1"));
        QCOMPARE(result.value->postalCode, std::optional<QString>("123 45"));
        QCOMPARE(result.value->accountingMethod, std::optional<QString>("faktureringsmetoden"));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("PATCH"));
        // The id filter is what confines the PATCH to one row; PostgREST applies an update to all
        // rows that match the filters.
        QCOMPARE(encodedURL(request), QStringLiteral("https://project.example/rest/v1/businesses?id=eq.b-1"));
        // Prefer asks PostgREST to send the changed rows back. Without it there would be no row to
        // build the result from.
        Headers write = readHeaders;
        write.insert("Content-Type", "application/json");
        write.insert("Prefer", "return=representation");
        QCOMPARE(request.headers, write);
        QVERIFY(request.body);
        // Parsed before comparing, so key order and spacing do not matter while the JSON types do:
        // 2025 must be a number and true a boolean.
        const QJsonObject body = QJsonDocument::fromJson(*request.body).object();
        // A cleared field goes as JSON null, never left out.
        QCOMPARE(body, QJsonObject({{"company_name", "Ekorren"}, {"org_number", QJsonValue::Null},
                                    {"vat_registered", true}, {"accounting_year", 2025}}));
        QVERIFY(!request.allowsRedirects);
    }

    void updateReadsTheFirstRowOnly() {
        // Turns [row] into "[row," and appends "row]", giving [row,row]. The explicit copy is
        // needed because replace works in place and businessRow is const.
        m_http->enqueue(200, QByteArray(businessRow).replace("]", ",") + businessRow.mid(1));
        const auto twoGood = awaitTask(repository().updateBusiness("b-1", {}));
        QVERIFY2(twoGood.ok(), qPrintable(twoGood.errorText()));
        QCOMPARE(twoGood.value->companyName, QStringLiteral("Ekorren"));
        QCOMPARE(m_http->requests().size(), 1);
    }

    void updateFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TelmoraError>("error");
        // Status 200 with an empty array means the filter matched no row this user may change. It
        // must surface as an error, or the caller would take the save as done.
        QTest::newRow("no row changed") << 200 << QByteArray("[]") << TelmoraError::accessDenied();
        // The text is taken from the message field of the body; the database code beside it does
        // not reach the error.
        QTest::newRow("conflict") << 409 << QByteArray(R"({"code": "23505", "message": "duplicate key value"})")
                                  << TelmoraError::server(409, QStringLiteral("duplicate key value"));
        QTest::newRow("forbidden") << 403 << QByteArray("{}") << TelmoraError::accessDenied();
        QTest::newRow("expired") << 401 << QByteArray("{}") << TelmoraError::sessionExpired();
        // The row is a valid object but lacks required columns such as company_name, so a
        // successful status alone does not make a save.
        QTest::newRow("unreadable row") << 200 << QByteArray(R"([{"id": "b-1"}])") << TelmoraError::decoding();
    }
    void updateFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(TelmoraError, error);
        m_http->enqueue(status, body);
        // Empty values will do here, since the queued status and body decide the outcome.
        const auto result = awaitTask(repository().updateBusiness("b-1", {}));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(error));
    }

    void transportFailuresPassUnchanged() {
        m_http->enqueueError(TelmoraError::network());
        QCOMPARE(awaitTask(repository().paymentAccounts()).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::network()));
        // The token provider itself fails here, and no answer is queued for the call. The
        // provider's own error has to come through, not one from the HTTP layer.
        auto refused = LiveCompanySettingsRepository(SupabaseRESTClient(
            testConfiguration(), std::make_shared<StaticTokenProvider>(TelmoraError::notAuthenticated()), m_http));
        QCOMPARE(awaitTask(refused.fiscalYears("b-1")).telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::notAuthenticated()));
    }
};

QTEST_GUILESS_MAIN(CompanySettingsRepositoryTest)
#include "tst_CompanySettingsRepository.moc"
