/*
 * Checks the HTTP requests the live recurring repository sends and how it reads the answers, with
 * a recording client in place of the network. Answers are queued beforehand and used up in order,
 * so each slot must enqueue them in the order the calls are made. Listing is one GET. Advancing is
 * a GET of the stored schedule, a local date calculation and, unless the occurrence is an earlier
 * one, a PATCH. User and time are injected, which makes owner filters and timestamps predictable.
 */
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

namespace {

using Items = QList<QPair<QString, QString>>;

// Decoded, so that expected values can be written in plain text. The result is a list, and
// comparing it also pins the order of the parameters.
Items queryItems(const HTTPRequest& request) { return QUrlQuery(request.url).queryItems(QUrl::FullyDecoded); }

// A request without a body, or with one that is not a JSON object, gives an empty object, which
// then fails the comparison in the caller.
QJsonObject bodyObject(const HTTPRequest& request) {
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

// A single object without brackets; callers add them, because the service answers with an array.
QByteArray templateRow(const QString& id, const QString& next) {
    return QStringLiteral(R"({"id": "%1", "business_id": "b-1", "description": "Hyra", "direction": "money_out",
        "gross_amount": 8000, "vat_profile_id": "vp-1", "category_account_id": "acc-5010",
        "payment_account_id": "acc-1930", "counterparty_name": null, "frequency": "monthly",
        "start_date": "2026-01-01", "end_date": null, "next_execution_date": "%2", "is_active": true})")
        .arg(id, next)
        .toUtf8();
}

// Unlike templateRow() this is already a complete array with one row. The placeholder for the end
// date has no quotes around it, since the value is either a bare null or a string that brings its
// own.
QByteArray scheduleRow(const QString& next, const QString& endDate = {}, const QString& frequency = "monthly",
                       bool active = true) {
    const QString end = endDate.isEmpty() ? QStringLiteral("null") : QLatin1Char('"') + endDate + QLatin1Char('"');
    return QStringLiteral(R"([{"next_execution_date": "%1", "end_date": %2, "frequency": "%3", "is_active": %4}])")
        .arg(next, end, frequency, active ? "true" : "false")
        .toUtf8();
}

} // namespace

// The requests of the recurring repository over a recording transport.
class RecurringRepositoryTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;
    std::optional<QString> m_user;

    // Each call builds a new repository over the same m_http, so requests add up across
    // repositories within a slot. The user is read through the lambda at the time of a call, which
    // lets a slot sign out by resetting m_user. The clock stands still at 09:30:12.345 UTC.
    LiveRecurringRepository repository() {
        SupabaseRESTClient rest(testConfiguration(), std::make_shared<StaticTokenProvider>(), m_http);
        return LiveRecurringRepository(
            rest, [this] { return m_user; },
            [] { return QDateTime(QDate(2026, 10, 1), QTime(9, 30, 12, 345), Qt::UTC); });
    }

    std::optional<TelmoraError> advanceError(const QString& executed) {
        auto repo = repository();
        const auto result = awaitTask(repo.advanceTemplate("t-1", executed));
        return result.telmoraError();
    }

private slots:
    // Qt Test calls this before each slot and each data row, so no queued answer, recorded request
    // or sign-out carries over.
    void init() {
        m_http = std::make_shared<RecordingHTTPClient>();
        m_user = QStringLiteral("u-1");
    }

    void listsTheOwnersTemplatesByNextDate() {
        m_http->enqueue(200, "[" + templateRow("t-1", "2026-10-01") + "," + templateRow("t-2", "2026-09-01") + "]");
        auto repo = repository();
        const auto result = awaitTask(repo.listTemplates("b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->size(), 2);
        QCOMPARE(result.value->at(1).id, QString("t-2")); // as received, not re-sorted
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QString("GET"));
        QCOMPARE(request.url.path(), QString("/rest/v1/recurring_transactions"));
        QCOMPARE(queryItems(request), (Items{{"select", "*"},
                                             {"business_id", "eq.b-1"},
                                             {"owner_id", "eq.u-1"},
                                             {"order", "next_execution_date"}}));
        QCOMPARE(request.headers.value("Authorization"), QString("Bearer token-1"));
        QVERIFY(!request.body);
    }

    void emptyList() {
        m_http->enqueue(200, "[]");
        auto repo = repository();
        const auto result = awaitTask(repo.listTemplates("b-1"));
        QVERIFY(result.ok());
        QVERIFY(result.value->isEmpty());
    }

    void oneBadRowFailsTheList() {
        // The second row has nothing but an id. The whole list fails, so a caller does not get a
        // shortened list that looks complete.
        m_http->enqueue(200, "[" + templateRow("t-1", "2026-10-01") + R"(, {"id": "t-2"}])");
        auto repo = repository();
        const auto result = awaitTask(repo.listTemplates("b-1"));
        QCOMPARE(result.telmoraError(), std::optional(TelmoraError::decoding()));
    }

    void signedOutSendsNothing() {
        m_user.reset();
        auto repo = repository();
        QCOMPARE(awaitTask(repo.listTemplates("b-1")).telmoraError(), std::optional(TelmoraError::notAuthenticated()));
        QCOMPARE(awaitTask(repo.advanceTemplate("t-1", "2026-10-01")).telmoraError(),
                 std::optional(TelmoraError::notAuthenticated()));
        // The missing user is noticed before anything is sent, for reading and advancing alike.
        QVERIFY(m_http->requests().isEmpty());
    }

    void advanceWritesTheNextDate_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("executed");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("active");
        QTest::newRow("due date") << scheduleRow("2026-10-01") << "2026-10-01" << "2026-11-01" << true;
        // The step starts from the booked day, not the stored one: 2026-10-20 plus a month is
        // 2026-11-20, and the schedule stays on the 20th from then on.
        QTest::newRow("late booking counts from itself") << scheduleRow("2026-10-01") << "2026-10-20"
                                                         << "2026-11-20" << true;
        QTest::newRow("quarterly month end") << scheduleRow("2026-11-30", {}, "quarterly") << "2026-11-30"
                                             << "2027-02-28" << true;
        QTest::newRow("yearly leap day") << scheduleRow("2028-02-29", {}, "yearly") << "2028-02-29"
                                         << "2029-02-28" << true;
        // The end date is inclusive. The new date 2026-11-01 equals it and the template stays
        // active; with an end of 2026-10-31 in the next row it is switched off, though the new
        // date is still written.
        QTest::newRow("end date reached") << scheduleRow("2026-10-01", "2026-11-01") << "2026-10-01"
                                          << "2026-11-01" << true;
        QTest::newRow("end date passed") << scheduleRow("2026-10-01", "2026-10-31") << "2026-10-01"
                                         << "2026-11-01" << false;
        QTest::newRow("paused stays paused") << scheduleRow("2026-10-01", {}, "monthly", false) << "2026-10-01"
                                             << "2026-11-01" << false;
    }
    void advanceWritesTheNextDate() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, executed);
        QFETCH(QString, next);
        QFETCH(bool, active);
        m_http->enqueue(200, stored);
        // This answer to the PATCH says is_active true in each row, yet two rows expect false. The
        // outcome's flag therefore has to come from the calculation and not from the row sent
        // back.
        m_http->enqueue(200, "[" + templateRow("t-1", next) + "]");
        auto repo = repository();
        const auto result = awaitTask(repo.advanceTemplate("t-1", executed));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(*result.value, (RecurringAdvance::Outcome{next, active}));

        QCOMPARE(m_http->requests().size(), 2);
        const HTTPRequest& read = m_http->requests().at(0);
        QCOMPARE(read.method, QString("GET"));
        QCOMPARE(read.url.path(), QString("/rest/v1/recurring_transactions"));
        QCOMPARE(queryItems(read), (Items{{"select", "next_execution_date, end_date, frequency, is_active"},
                                          {"id", "eq.t-1"},
                                          {"owner_id", "eq.u-1"},
                                          {"limit", "1"}}));
        const HTTPRequest& write = m_http->requests().at(1);
        QCOMPARE(write.method, QString("PATCH"));
        QCOMPARE(write.url.path(), QString("/rest/v1/recurring_transactions"));
        // The owner filter is repeated on the write, so the PATCH is bound to the user's own row
        // without relying on the read before it.
        QCOMPARE(queryItems(write), (Items{{"id", "eq.t-1"}, {"owner_id", "eq.u-1"}}));
        QCOMPARE(write.headers.value("Prefer"), QString("return=representation"));
        // Whole objects are compared, so a further key in the body would fail too. The timestamp
        // is the injected clock's time with milliseconds.
        QCOMPARE(bodyObject(write), (QJsonObject{{"next_execution_date", next},
                                                 {"is_active", active},
                                                 {"updated_at", "2026-10-01T09:30:12.345Z"}}));
    }

    void earlierOccurrenceWritesNothing_data() {
        QTest::addColumn<QString>("executed");
        QTest::newRow("a month early") << "2026-09-01";
        // Dates are compared as text here: at the seventh character "-" sorts before "0", so
        // "2026-1-5" counts as earlier than 2026-10-01 and the stored date is kept without an
        // error.
        QTest::newRow("malformed, sorts before") << "2026-1-5";
    }
    void earlierOccurrenceWritesNothing() {
        QFETCH(QString, executed);
        m_http->enqueue(200, scheduleRow("2026-10-01"));
        auto repo = repository();
        const auto result = awaitTask(repo.advanceTemplate("t-1", executed));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(*result.value, (RecurringAdvance::Outcome{"2026-10-01", true}));
        QCOMPARE(m_http->requests().size(), 1);
    }

    void advanceFailures() {
        // No row comes back, as for an unknown id or another user's template, and that is reported
        // as a missing template.
        m_http->enqueue(200, "[]");
        QCOMPARE(advanceError("2026-10-01"),
                 std::optional(TelmoraError::posting(L10n::string("recurring.missing"))));

        // "2026-13-01" sorts after the stored date, so it gets as far as the date calculation and
        // fails there, before the PATCH.
        m_http->enqueue(200, scheduleRow("2026-10-01"));
        QCOMPARE(advanceError("2026-13-01"),
                 std::optional(TelmoraError::posting(L10n::string("recurring.advanceFailed"))));
        QCOMPARE(m_http->requests().size(), 2); // two reads, no write

        // "weekly" is not among the known frequencies, and the row must be refused instead of
        // falling back to another interval.
        m_http->enqueue(200, R"([{"next_execution_date": "2026-10-01", "frequency": "weekly"}])");
        QCOMPARE(advanceError("2026-10-01"), std::optional(TelmoraError::decoding()));

        m_http->enqueue(403, R"({"message": "permission denied"})");
        QCOMPARE(advanceError("2026-10-01"), std::optional(TelmoraError::accessDenied()));
    }
};

QTEST_GUILESS_MAIN(RecurringRepositoryTest)
#include "tst_RecurringRepository.moc"
