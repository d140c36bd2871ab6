/*
 * Checks the requests a customer repository sends for list, create, update and delete, and how it
 * turns the answers into customers or errors, without touching a network. A test queues canned
 * answers in a recording HTTP client, runs one operation to its end, then reads the result and the
 * recorded request. The client and the token provider are shared with the repository under test
 * and are replaced before each test, so answers must be queued before the operation runs. Expected
 * URLs, headers and bodies are written out literally for the most part, so a change in wire format
 * shows up here.
 */
#include "TelmoraCore/Customers/CustomerRepository.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>

// Lets the error type be a column of the QtTest data tables, which store their cells by metatype.
Q_DECLARE_METATYPE(TelmoraError)

namespace {

using Headers = QMap<QString, QString>;

// Headers expected on a plain read. They are kept in a map, so comparisons ignore the order in
// which headers were set, but an extra or missing header fails.
const Headers readHeaders{{"apikey", "sb_publishable_test"},
                          {"Authorization", "Bearer token-1"},
                          {"Accept", "application/json"}};

// Inserting a map overwrites keys that are already present, so an extra header would replace a
// read header of the same name.
Headers with(Headers extra) {
    Headers all = readHeaders;
    all.insert(extra);
    return all;
}

// Built from readHeaders during static initialization, so it must stay below that definition in
// this file.
const Headers writeHeaders = with({{"Content-Type", "application/json"}, {"Prefer", "return=representation"}});

// The encoded form is pure ASCII, so the Latin-1 conversion loses nothing and the comparison sees
// the exact percent-escapes.
QString encodedURL(const HTTPRequest& request) { return QString::fromLatin1(request.url.toEncoded()); }

// The query items as the server reads them back (percent-decoded), in order.
QList<std::pair<QString, QString>> decodedQuery(const HTTPRequest& request) {
    QList<std::pair<QString, QString>> items;
    // The query is split at its separators before the values are decoded, so an escaped ampersand
    // inside a search term stays part of its value.
    for (const auto& [name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded))
        items.append({name, value});
    return items;
}

// A missing body, or one that is not a JSON object, gives an empty object, so the field checks of
// the callers fail instead of crashing.
QJsonObject bodyObject(const HTTPRequest& request) {
    return request.body ? QJsonDocument::fromJson(*request.body).object() : QJsonObject();
}

// Answer to a successful write: an array holding the one stored row. Its id differs from newID, so
// a test can tell a customer read from the answer from one echoed out of the request.
const QByteArray storedRow = R"([{"id": "c-9", "business_id": "b-1", "name": "Acme AB", "email": "info@acme.se",
    "city": null, "customer_type": "business", "active": true, "country_code": "SE"}])";

// Deliberately untidy input: padded name and email must be sent trimmed, and a city of blanks must
// be sent as null.
CustomerDraft acmeDraft() {
    CustomerDraft draft;
    draft.name = "  Acme AB\n";
    draft.email = " info@acme.se ";
    draft.city = "   ";
    return draft;
}

} // namespace

// The exact requests of the customer repository and how it reads their answers.
class CustomerRepositoryTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;
    std::shared_ptr<StaticTokenProvider> m_tokens;

    // Builds a new repository from the current members on each call, so a test may swap m_tokens
    // midway. The temporary lives until the end of the full expression, which is why awaitTask has
    // to wrap the call directly: a task stored for later could outlive its repository.
    LiveCustomerRepository repository() {
        return LiveCustomerRepository(SupabaseRESTClient(testConfiguration(), m_tokens, m_http));
    }

private slots:
    // QtTest runs this before every test function and every data row, so queued answers, recorded
    // requests and token counts never carry over.
    void init() {
        m_http = std::make_shared<RecordingHTTPClient>();
        m_tokens = std::make_shared<StaticTokenProvider>();
    }

    void listAsksForTheBusinessByName() {
        m_http->enqueue(200, R"([{"id": "c-1", "business_id": "b-1", "name": "Alfa"},
                                 {"id": "c-2", "business_id": "b-1", "name": "Beta", "active": false}])");
        // These rows hold just id, business_id and name, plus active in the second, so the check
        // also shows that the remaining columns may be absent.
        const auto result = awaitTask(repository().listCustomers("b-1", std::nullopt));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->size(), 2);
        QCOMPARE(result.value->at(0).name, QStringLiteral("Alfa"));
        QCOMPARE(result.value->at(1).active, false);

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(encodedURL(request),
                 QStringLiteral("https://project.example/rest/v1/customers?select=*&business_id=eq.b-1&order=name.asc"));
        QCOMPARE(request.headers, readHeaders);
        QVERIFY(!request.body);
        QVERIFY(!request.allowsRedirects);
    }

    // Patterns are given as the server sees them after percent-decoding, including the surrounding
    // double quotes and the wildcard stars.
    void searchIsSentAsOneQuotedTerm_data() {
        QTest::addColumn<std::optional<QString>>("search");
        QTest::addColumn<QString>("pattern"); // empty: no search filter at all

        QTest::newRow("no text") << std::optional<QString>() << "";
        QTest::newRow("empty") << std::optional<QString>("") << "";
        // The no-break space counts as white space too, so this text is blank and must not produce
        // a filter.
        QTest::newRow("only white space and line breaks") << std::optional<QString>(" \t\n\u00a0 ") << "";
        QTest::newRow("plain word") << std::optional<QString>("acme") << "\"*acme*\"";
        QTest::newRow("words joined by one blank")
            << std::optional<QString>("  Anna \n\t Berg  ") << "\"*Anna Berg*\"";
        QTest::newRow("e-mail address keeps its dots")
            << std::optional<QString>("anna.berg@firma.se") << "\"*anna.berg@firma.se*\"";
        // Outside quotes the comma would start another condition and the parenthesis would close
        // the or list.
        QTest::newRow("filter characters stay text") << std::optional<QString>("a,b)") << "\"*a,b)*\"";
        QTest::newRow("parentheses alone are a term") << std::optional<QString>("()") << "\"*()*\"";
        QTest::newRow("quote is escaped") << std::optional<QString>("say \"hi\"") << "\"*say \\\"hi\\\"*\"";
        // Escaped for the pattern match (\%, \_, \\), then each backslash escaped for the quotes.
        QTest::newRow("pattern characters match themselves")
            << std::optional<QString>("50%_x\\y") << "\"*50\\\\%\\\\_x\\\\\\\\y*\"";
        // The star is the wildcard of this filter syntax, so a typed one is sent as the
        // single-character wildcard. The search for a*b therefore finds a*b, but also axb.
        QTest::newRow("star matches one character") << std::optional<QString>("a*b") << "\"*a_b*\"";
        // The text imitates the end of one condition and the start of another; inside the quotes
        // it remains a single value.
        QTest::newRow("an operator word is just text")
            << std::optional<QString>("x.eq.1),id.neq.(0") << "\"*x.eq.1),id.neq.(0*\"";
    }
    void searchIsSentAsOneQuotedTerm() {
        QFETCH(std::optional<QString>, search);
        // Worked example for the escaping: 50%_x\y becomes 50\%\_x\\y for the pattern match, and
        // then 50\\%\\_x\\\\y once each backslash is doubled for the quotes. The C++ literal in
        // the table doubles them yet again.
        QFETCH(QString, pattern);

        // No answer is queued here, so this relies on the recording client's default answer being
        // readable as a list.
        QVERIFY(awaitTask(repository().listCustomers("b-1", search)).ok());
        QList<std::pair<QString, QString>> expected{{"select", "*"}, {"business_id", "eq.b-1"}};
        if (!pattern.isEmpty()) {
            QStringList conditions;
            // The column order is part of the expectation, because the or value is compared as one
            // string.
            for (const char* column : {"name", "email", "organization_number", "city"})
                conditions.append(QString::fromLatin1(column) + ".ilike." + pattern);
            expected.append(std::pair<QString, QString>("or", "(" + conditions.join(QLatin1Char(',')) + ")"));
        }
        expected.append(std::pair<QString, QString>("order", "name.asc"));
        QCOMPARE(decodedQuery(m_http->lastRequest()), expected);
    }

    // Compares the raw URL, since decoded items would not show which characters were escaped. In
    // a&b=1+2 a bare ampersand would end the parameter and a bare plus could be read as a space,
    // so they go as %26 and %2B; the stars, commas and parentheses of the filter stay literal.
    void searchQueryIsEncodedForTheWire() {
        QVERIFY(awaitTask(repository().listCustomers("b-1", QStringLiteral("a&b=1+2"))).ok());
        const QString term = QStringLiteral("%22*a%26b%3D1%2B2*%22");
        QCOMPARE(encodedURL(m_http->lastRequest()),
                 "https://project.example/rest/v1/customers?select=*&business_id=eq.b-1&or=(name.ilike." + term +
                     ",email.ilike." + term + ",organization_number.ilike." + term + ",city.ilike." + term +
                     ")&order=name.asc");
    }

    // Covers the step before any escaping: runs of white space shrink to one blank, and blank text
    // becomes no value rather than an empty string, while stars and backslashes are left alone.
    void normalizedSearchTerm_data() {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<QString>>("term");
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("blank") << std::optional<QString>("  \n ") << std::optional<QString>();
        QTest::newRow("inner runs") << std::optional<QString>(" a \r\n b\tc ") << std::optional<QString>("a b c");
        QTest::newRow("punctuation kept") << std::optional<QString>("(a.b,c)*\\")
                                          << std::optional<QString>("(a.b,c)*\\");
    }
    void normalizedSearchTerm() {
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<QString>, term);
        QCOMPARE(normalizedCustomerSearchTerm(text), term);
    }

    void createSendsTheDraftWithItsCreator() {
        m_http->enqueue(201, storedRow);
        const auto result = awaitTask(repository().createCustomer("b-1", "u-1", acmeDraft(), newID));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->id, QStringLiteral("c-9"));
        QCOMPARE(result.value->email, std::optional<QString>("info@acme.se"));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("POST"));
        QCOMPARE(encodedURL(request), QStringLiteral("https://project.example/rest/v1/customers"));
        QCOMPARE(request.headers, writeHeaders);
        const QJsonObject body = bodyObject(request);
        // Two more than the 13 fields of an update: the payload built from draft and business
        // knows neither the customer id nor the creator, so create adds both.
        QCOMPARE(body.size(), 15);
        QCOMPARE(body.value("id"), QJsonValue(newID));
        QCOMPARE(body.value("created_by"), QJsonValue("u-1"));
        QCOMPARE(body.value("business_id"), QJsonValue("b-1"));
        QCOMPARE(body.value("name"), QJsonValue("Acme AB"));
        QCOMPARE(body.value("email"), QJsonValue("info@acme.se"));
        QCOMPARE(body.value("customer_type"), QJsonValue("business"));
        QCOMPARE(body.value("active"), QJsonValue(true));
        QCOMPARE(body.value("country_code"), QJsonValue("SE"));
        // An absent key reads as undefined, which is not null, so these lines also prove that the
        // keys are sent.
        QVERIFY(body.value("city").isNull());
        QVERIFY(body.value("phone").isNull());
    }

    void updateSendsEveryFieldToTheOneRow() {
        m_http->enqueue(200, storedRow);
        const auto result = awaitTask(repository().updateCustomer("c-9", "b-1", acmeDraft()));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->id, QStringLiteral("c-9"));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("PATCH"));
        QCOMPARE(encodedURL(request),
                 QStringLiteral("https://project.example/rest/v1/customers?id=eq.c-9&business_id=eq.b-1"));
        QCOMPARE(request.headers, writeHeaders);
        const QJsonObject body = bodyObject(request);
        // Cleared fields go as null, so clearing one in the form clears it in the row.
        QCOMPARE(body,
                 QJsonObject(JSONValue::object(customerPayload(acmeDraft(), "b-1")).toJsonValue().toObject()));
        // The comparison above has customerPayload on its expected side, so a field dropped there
        // would go unnoticed; the fixed count catches it.
        QCOMPARE(body.size(), 13);
        QVERIFY(!body.contains("created_by"));
        QVERIFY(body.contains("city") && body.value("city").isNull());
    }

    // A filter that matches no row still answers 200, with an empty array. The update must report
    // that as an error, or the user would believe the change was stored.
    void updateChangingNoRowIsAccessDenied() {
        m_http->enqueue(200, "[]");
        const auto result = awaitTask(repository().updateCustomer("gone", "b-1", acmeDraft()));
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::accessDenied()));
    }

    // Unlike an update, a delete that finds no row succeeds: the customer is gone either way, so
    // repeating a delete does no harm.
    void deleteSendsBothFiltersAndAcceptsNoRow() {
        m_http->enqueue(200, "[]");
        const auto result = awaitTask(repository().deleteCustomer("c-9", "b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("DELETE"));
        QCOMPARE(encodedURL(request),
                 QStringLiteral("https://project.example/rest/v1/customers?id=eq.c-9&business_id=eq.b-1"));
        // No Content-Type, as there is no body; the Prefer header still asks for the deleted rows.
        QCOMPARE(request.headers, with({{"Prefer", "return=representation"}}));
        QVERIFY(!request.body);
    }

    // A conflict on the create: this save's customer stored by an earlier attempt takes the
    // draft; a conflict of another row (no customer of that id here) stays the answer.
    void aConflictingCreateUpdatesItsOwnCustomer_data() {
        // The answer to the second request, the update that follows the conflict.
        QTest::addColumn<QByteArray>("updated");
        QTest::addColumn<std::optional<TelmoraError>>("error");
        QTest::newRow("stored before") << QByteArray(storedRow) << std::optional<TelmoraError>();
        // An update on its own would turn the empty answer into accessDenied; here the caller must
        // get the original 409 instead.
        QTest::newRow("another row") << QByteArray("[]") << std::optional<TelmoraError>(TelmoraError::server(409));
    }
    void aConflictingCreateUpdatesItsOwnCustomer() {
        QFETCH(QByteArray, updated);
        QFETCH(std::optional<TelmoraError>, error);
        // Code 23505 is PostgreSQL's unique violation. The answers are used in order: the 409
        // meets the POST, the next one the PATCH.
        m_http->enqueue(409, R"({"code": "23505"})");
        m_http->enqueue(200, updated);
        const auto result = awaitTask(repository().createCustomer("b-1", "u-1", acmeDraft(), newID));
        QCOMPARE(result.telmoraError(), error);
        QCOMPARE(m_http->requests().size(), 2);
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("PATCH"));
        // The update aims at the id the create was given, so a conflict caused by a different
        // customer can never overwrite that customer.
        QCOMPARE(encodedURL(request),
                 QStringLiteral("https://project.example/rest/v1/customers?id=eq.") + newID +
                     QStringLiteral("&business_id=eq.b-1"));
        QCOMPARE(bodyObject(request).value("name"), QJsonValue("Acme AB"));
    }

    void blankNameIsRefusedBeforeSending_data() {
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("name");
        QTest::newRow("create, empty") << true << "";
        QTest::newRow("create, spaces and line breaks") << true << " \n\t ";
        QTest::newRow("update, spaces") << false << "   ";
    }
    void blankNameIsRefusedBeforeSending() {
        QFETCH(bool, create);
        QFETCH(QString, name);
        CustomerDraft draft = acmeDraft();
        draft.name = name;
        const auto result = create ? awaitTask(repository().createCustomer("b-1", "u-1", draft, newID))
                                   : awaitTask(repository().updateCustomer("c-9", "b-1", draft));
        QCOMPARE(result.telmoraError(),
                 std::optional<TelmoraError>(TelmoraError::rejectedPayload("customer name required")));
        QVERIFY(m_http->requests().isEmpty());
        // The name check comes before the token is fetched, so a refused draft costs no token call
        // either.
        QCOMPARE(m_tokens->calls(), 0);
    }

    void failuresPassThrough_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TelmoraError>("error");
        QTest::newRow("list 401") << "list" << 401 << QByteArray() << TelmoraError::sessionExpired();
        QTest::newRow("create 403") << "create" << 403 << QByteArray() << TelmoraError::accessDenied();
        QTest::newRow("update 500 with message")
            << "update" << 500 << QByteArray(R"({"message": "boom"})") << TelmoraError::server(500, "boom");
        // An empty object carries no message, so the error has the status alone. For a delete, 409
        // is final; the follow-up update belongs to create.
        QTest::newRow("delete 409") << "delete" << 409 << QByteArray("{}") << TelmoraError::server(409);
        QTest::newRow("list not rows") << "list" << 200 << QByteArray(R"({"id": "c-1"})") << TelmoraError::decoding();
        QTest::newRow("list row without name")
            << "list" << 200 << QByteArray(R"([{"id": "c-1", "business_id": "b-1"}])") << TelmoraError::decoding();
        // A create must return its row, so an empty array counts as an unreadable answer, not as
        // denied access as it does for an update.
        QTest::newRow("create answered empty") << "create" << 201 << QByteArray("[]") << TelmoraError::decoding();
        QTest::newRow("delete answer not rows") << "delete" << 200 << QByteArray("nope") << TelmoraError::decoding();
    }
    void failuresPassThrough() {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(TelmoraError, error);
        m_http->enqueue(status, body);
        QCOMPARE(run(operation).telmoraError(), std::optional<TelmoraError>(error));
        // Exactly one request: none of these failures may lead to a retry or a follow-up.
        QCOMPARE(m_http->requests().size(), 1);
    }

    void transportAndTokenErrorsPassUnchanged() {
        m_http->enqueueError(TelmoraError::network());
        QCOMPARE(run("update").telmoraError(), std::optional<TelmoraError>(TelmoraError::network()));

        // Takes effect on the next run, because repository() reads the member anew each time.
        m_tokens = std::make_shared<StaticTokenProvider>(TelmoraError::notAuthenticated());
        // Taken after the failed update, so the last check shows that a missing token stops an
        // operation before anything is sent.
        const int sent = m_http->requests().size();
        QCOMPARE(run("list").telmoraError(), std::optional<TelmoraError>(TelmoraError::notAuthenticated()));
        QCOMPARE(run("delete").telmoraError(), std::optional<TelmoraError>(TelmoraError::notAuthenticated()));
        QCOMPARE(m_http->requests().size(), sent);
    }

private:
    // The caller picks the id of a new customer, which lets a repeated save be recognized as the
    // same one.
    const QString newID = QStringLiteral("0b8f5f3e-2a4c-4d1e-9a57-6c1f2e3d4b5a");

    // The operations yield different value types; converting each to AwaitedError keeps the error
    // part, so one table can cover them all. Any name other than list, create or update runs the
    // delete, so a misspelled table entry would not be noticed here.
    AwaitedError run(const QString& operation) {
        if (operation == "list") return awaitTask(repository().listCustomers("b-1", QStringLiteral("x")));
        if (operation == "create") return awaitTask(repository().createCustomer("b-1", "u-1", acmeDraft(), newID));
        if (operation == "update") return awaitTask(repository().updateCustomer("c-9", "b-1", acmeDraft()));
        return awaitTask(repository().deleteCustomer("c-9", "b-1"));
    }
};

// Runs with a core application and no GUI. The moc include below is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(CustomerRepositoryTest)
#include "tst_CustomerRepository.moc"
