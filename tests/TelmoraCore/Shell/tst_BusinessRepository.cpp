/*
 * Drives LiveBusinessRepository against a recording transport and checks both the requests it
 * sends and the results it gives. Loading the current business is a chain: read the owner's oldest
 * business, and if there is none read the profile for a name, insert a business, and after a
 * refused second insert read once more. Replies are handed out in the order they were enqueued, so
 * each test queues them in the order of that chain before awaiting the call. The signed-in user
 * comes from a callback that counts its calls.
 */
#include "TelmoraCore/Shell/BusinessRepository.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>

namespace {

using Items = QList<QPair<QString, QString>>;

// A full row with null in the columns that may be empty. The two values go into the JSON text as
// they are, so an id or name with a quote or backslash would make the row unreadable.
QByteArray businessRow(const QString& id, const QString& name) {
    return QStringLiteral(R"({"id": "%1", "owner_id": "u1", "company_name": "%2", "company_type": "enskild_firma",
        "org_number": null, "address_line": null, "postal_code": null, "city": null, "country_code": "SE",
        "currency": "SEK", "fiscal_year_start": "", "fiscal_year_end": "", "vat_registered": false,
        "vat_period": null, "accounting_method": null, "accounting_year": null, "ocr_enabled": null,
        "default_payment_account_id": null})")
        .arg(id, name)
        .toUtf8();
}

// Rows joined as a JSON list, the shape in which the backend returns rows; an empty list gives
// "[]".
QByteArray array(const QList<QByteArray>& rows) { return "[" + rows.join(",") + "]"; }

// The items are decoded, so tests can compare readable text, and keep their order in the URL, so a
// comparison also fixes the order of the parameters.
Items queryItems(const HTTPRequest& request) {
    return QUrlQuery(request.url).queryItems(QUrl::FullyDecoded);
}

// A missing body, or one that is not a JSON object, gives an empty object, so a comparison with
// expected fields fails instead of crashing.
QJsonObject bodyObject(const HTTPRequest& request) {
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

} // namespace

// The requests of the business repository and its first-use creation, over a recording transport.
class BusinessRepositoryTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;
    // What the user callback answers; empty stands for nobody signed in.
    std::optional<QString> m_user;
    // How often the repository asked for the user. Tests use it to show that one load keeps to one
    // owner and that some reads need none.
    int m_userCalls = 0;

    // The callback captures this and reads m_user when it is called, so a test may change the user
    // up to the moment of the load. The transport is the one init() made, shared with the test.
    LiveBusinessRepository repository() {
        SupabaseRESTClient rest(testConfiguration(), std::make_shared<StaticTokenProvider>(), m_http);
        return LiveBusinessRepository(rest, [this] {
            ++m_userCalls;
            return m_user;
        });
    }

private slots:
    // Runs before each test function and each data row, so replies left unused and recorded
    // requests do not leak from one case into the next.
    void init() {
        m_http = std::make_shared<RecordingHTTPClient>();
        m_user = QStringLiteral("u1");
        m_userCalls = 0;
    }

    // One reply is enough here: once a row comes back, neither the profile read nor the insert may
    // follow.
    void existingBusinessIsTheOldestOfTheOwner() {
        m_http->enqueue(200, array({businessRow("b-old", "Första AB")}));
        auto repo = repository();
        const auto result = awaitTask(repo.currentBusiness());
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->id, QStringLiteral("b-old"));
        QCOMPARE(m_http->requests().size(), 1);
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/businesses"));
        // Ascending creation time with a limit of 1 is what picks the oldest business. The
        // parentheses around the list keep the macro from splitting it at its commas.
        QCOMPARE(queryItems(request), (Items{{"select", "*"}, {"owner_id", "eq.u1"},
                                             {"order", "created_at.asc"}, {"limit", "1"}}));
        QCOMPARE(request.headers.value("Authorization"), QStringLiteral("Bearer token-1"));
        QVERIFY(!request.body);
        QCOMPARE(m_userCalls, 1);
    }

    // The name comes from the profile after trimming; a blank name, a null name and a missing
    // profile row all end in the same default name.
    void firstUseCreatesTheBusiness_data() {
        QTest::addColumn<QByteArray>("profiles");
        QTest::addColumn<QString>("name");
        QTest::newRow("profile name") << array({R"({"company_name": "Ekström Snickeri"})"})
                                      << QStringLiteral("Ekström Snickeri");
        // In the raw string \n is a backslash and a letter, which the JSON parser turns into a
        // line break; trimming has to take that off along with the two leading spaces.
        QTest::newRow("name trimmed of spaces and a line break")
            << array({R"({"company_name": "  Ekström Snickeri\n"})"}) << QStringLiteral("Ekström Snickeri");
        QTest::newRow("only spaces") << array({R"({"company_name": "   "})"}) << QStringLiteral("Mitt företag");
        QTest::newRow("null name") << array({R"({"company_name": null})"}) << QStringLiteral("Mitt företag");
        QTest::newRow("no profile row") << QByteArray("[]") << QStringLiteral("Mitt företag");
    }
    void firstUseCreatesTheBusiness() {
        QFETCH(QByteArray, profiles);
        QFETCH(QString, name);
        // The three replies in the order of the chain: no business yet, the profile, then the
        // inserted row.
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, profiles);
        m_http->enqueue(201, array({businessRow("b-new", name)}));

        auto repo = repository();
        const auto result = awaitTask(repo.currentBusiness());
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->id, QStringLiteral("b-new"));
        QCOMPARE(result.value->companyName, name);

        QCOMPARE(m_http->requests().size(), 3);
        const HTTPRequest& profile = m_http->requests().at(1);
        QCOMPARE(profile.url.path(), QStringLiteral("/rest/v1/profiles"));
        QCOMPARE(queryItems(profile), (Items{{"select", "company_name"}, {"id", "eq.u1"}, {"limit", "1"}}));

        const HTTPRequest& insert = m_http->requests().at(2);
        QCOMPARE(insert.method, QStringLiteral("POST"));
        QCOMPARE(insert.url.path(), QStringLiteral("/rest/v1/businesses"));
        // Asks the server to send the inserted row back; the id checked above can be known only
        // from that reply.
        QCOMPARE(insert.headers.value("Prefer"), QStringLiteral("return=representation"));
        QJsonObject expected;
        expected.insert("owner_id", "u1");
        expected.insert("company_name", name);
        // The whole object is compared, so a further field sent with the insert would fail the
        // test as well as a missing one.
        QCOMPARE(bodyObject(insert), expected);
        // The owner is read once for all three requests.
        QCOMPARE(m_userCalls, 1);
    }

    // Without a user there is no owner to filter on, so the load must end before the transport
    // sees a request.
    void noSignedInUserFailsBeforeSending() {
        m_user.reset();
        auto repo = repository();
        const auto result = awaitTask(repo.currentBusiness());
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::notAuthenticated()));
        QVERIFY(m_http->requests().isEmpty());
    }

    // Each row is the reply to the first read. The last two have status 200 but unusable content:
    // an id that is a number instead of text, and a single object where a list is expected.
    void failuresPassThrough_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TelmoraError>("error");
        QTest::newRow("401 is an expired session") << 401 << QByteArray("{}") << TelmoraError::sessionExpired();
        QTest::newRow("403 is access denied") << 403 << QByteArray("{}") << TelmoraError::accessDenied();
        QTest::newRow("500 with message") << 500 << QByteArray(R"({"message": "boom"})")
                                          << TelmoraError::server(500, QStringLiteral("boom"));
        QTest::newRow("undecodable row") << 200 << QByteArray(R"([{"id": 7}])") << TelmoraError::decoding();
        QTest::newRow("not a list") << 200 << QByteArray(R"({"id": "b1"})") << TelmoraError::decoding();
    }
    void failuresPassThrough() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(TelmoraError, error);
        m_http->enqueue(status, body);
        auto repo = repository();
        const auto result = awaitTask(repo.currentBusiness());
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(error));
        // Nothing is created after a failed read.
        QCOMPARE(m_http->requests().size(), 1);
    }

    // The first two replies lead up to the insert, which is then refused with 403. Unlike the 409
    // below, this refusal is passed on as access denied.
    void failedCreationPassesThrough() {
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, "[]");
        m_http->enqueue(403, R"({"message": "new row violates row-level security policy"})");
        auto repo = repository();
        const auto result = awaitTask(repo.currentBusiness());
        QCOMPARE(result.telmoraError(), std::optional<TelmoraError>(TelmoraError::accessDenied()));
    }

    // Another load of the owner created the business between this load's read and its
    // creation: the refused creation reads again and answers with that business; with
    // nothing there, the refusal stands.
    void aCreationRefusedAsASecondBusinessReadsAgain_data() {
        QTest::addColumn<QByteArray>("reread");
        QTest::addColumn<QString>("found");
        // The row the second read finds has another id than any earlier reply, so getting
        // "b-first" shows the result came from that read.
        QTest::newRow("created meanwhile") << array({businessRow("b-first", "Mitt företag")}) << "b-first";
        QTest::newRow("nothing there") << QByteArray("[]") << "";
    }
    void aCreationRefusedAsASecondBusinessReadsAgain() {
        QFETCH(QByteArray, reread);
        QFETCH(QString, found);
        // 23505 is PostgreSQL's code for a unique violation, which reaches the client as status
        // 409.
        const QByteArray refusal =
            R"({"code": "23505", "message": "Endast ett företag per konto stöds", "hint": "telmora.refusal"})";
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, "[]");
        m_http->enqueue(409, refusal);
        m_http->enqueue(200, reread);
        auto repo = repository();
        const auto result = awaitTask(repo.currentBusiness());
        // Four requests: the read, the profile, the refused insert and the second read, which must
        // use the same filter and order as the first.
        QCOMPARE(m_http->requests().size(), 4);
        QCOMPARE(m_http->lastRequest().method, QStringLiteral("GET"));
        QCOMPARE(
            queryItems(m_http->lastRequest()),
            (Items{{"select", "*"}, {"owner_id", "eq.u1"}, {"order", "created_at.asc"}, {"limit", "1"}}));
        // When the second read finds nothing either, the caller gets the 409 of the insert, not an
        // error about the empty read.
        if (found.isEmpty()) {
            QVERIFY(result.telmoraError());
            QCOMPARE(result.telmoraError()->status(), 409);
        } else {
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
            QCOMPARE(result.value->id, found);
        }
    }

    // Both lists may be empty without that being an error, unlike an update that returns no row.
    // The queries filter on active rows and carry no owner filter.
    void accountsAndVatProfilesReadActiveRows() {
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, "[]");
        auto repo = repository();
        const auto accounts = awaitTask(repo.accounts());
        QVERIFY2(accounts.ok(), qPrintable(accounts.errorText()));
        QVERIFY(accounts.value->isEmpty());
        const auto profiles = awaitTask(repo.vatProfiles());
        QVERIFY2(profiles.ok(), qPrintable(profiles.errorText()));

        const HTTPRequest& a = m_http->requests().at(0);
        QCOMPARE(a.url.path(), QStringLiteral("/rest/v1/accounts"));
        QCOMPARE(queryItems(a),
                 (Items{{"select", "id, business_id, account_number, name, account_class, account_type, active, "
                                   "default_vat_profile_id"},
                        {"active", "eq.true"},
                        {"order", "account_number"}}));
        const HTTPRequest& v = m_http->requests().at(1);
        QCOMPARE(v.url.path(), QStringLiteral("/rest/v1/vat_profiles"));
        QCOMPARE(queryItems(v), (Items{{"select", "*"}, {"active", "eq.true"}}));
        // Neither read asks who is signed in.
        QCOMPARE(m_userCalls, 0);
    }

    // The first reply holds the changed row, the second none. An update that matched no row comes
    // back with status 200 and an empty list, so the missing row has to be turned into an error or
    // the caller would take the change as saved.
    void updateFiltersOnTheIdAndNeedsARow() {
        m_http->enqueue(200, array({businessRow("b1", "Nytt namn")}));
        m_http->enqueue(200, "[]");
        auto repo = repository();
        JSONValue::Object values{{"company_name", JSONValue::string("Nytt namn")}};
        const auto updated = awaitTask(repo.updateBusiness("b1", values));
        QVERIFY2(updated.ok(), qPrintable(updated.errorText()));
        QCOMPARE(updated.value->companyName, QStringLiteral("Nytt namn"));
        const HTTPRequest& patch = m_http->requests().at(0);
        QCOMPARE(patch.method, QStringLiteral("PATCH"));
        // The id is the whole filter of the request; without it a PATCH would address more than
        // the one business.
        QCOMPARE(queryItems(patch), (Items{{"id", "eq.b1"}}));

        const auto none = awaitTask(repo.updateBusiness("b1", values));
        QCOMPARE(none.telmoraError(), std::optional<TelmoraError>(TelmoraError::decoding()));
    }
};

// A core application is enough: the tests need an event loop to resume coroutines but no display.
QTEST_GUILESS_MAIN(BusinessRepositoryTest)
#include "tst_BusinessRepository.moc"
