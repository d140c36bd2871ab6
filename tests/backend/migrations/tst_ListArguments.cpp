// telmora-test: backend
// The server functions that take lists take as many elements as their use needs and refuse
// more at once, through the gateway with a 400 and a Swedish sentence, before any of the list is
// looked at: a voucher has at most 1 000 lines, a VAT period's voucher query names at most
// 1 000 VAT profiles in each of its lists.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

#include <optional>

// Sends bodies just within and beyond the list caps to two server functions over HTTP and checks
// status, message, hint and time taken. initTestCase must come first: it creates the owners, the
// token and a sale dated 2026-03-02, and the later tests share that backend. Qt Test runs the
// slots in declaration order, and this matters because voucherLinesAreCapped adds vouchers dated
// 2026-03-10 to the same business, inside the March period whose rows voucherQueryListsAreCapped
// counts. For the same reason the voucher test compares counts before and after a call instead of
// expecting fixed totals.
class tst_ListArguments : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // Every voucher is posted for owner; other only lends its token to the ownership test.
    BackendSql::Owner owner, other;
    QString token;

    // Puts the one real ID first and fills up with random UUIDs, so a count of 1000 gives 1 ID
    // that matches the sale and 999 that are there for the length. A count of 0 gives an empty
    // array and leaves first unused.
    static JSONValue profileIDs(int count, const QString& first) {
        JSONValue::Array ids;
        if (count > 0)
            ids << JSONValue::string(first);
        for (int i = 1; i < count; ++i)
            ids << JSONValue::string(QUuid::createUuid().toString(QUuid::WithoutBraces));
        return JSONValue::array(ids);
    }

    // Returns the whole reply, so that a refusal's status and JSON text can be compared like those
    // of an accepted call. The last argument is an access token, not a user ID.
    TestBackend::Reply call(const QString& function, const JSONValue::Object& body, const QString& as) const {
        return backend->request("POST", "/rest/v1/rpc/" + function, backend->apiHeaders(as),
                                JSONValue::object(body).encoded());
    }

private slots:
    void initTestCase() {
        backend.emplace();
        owner = BackendSql::createOwner(*backend, "lists");
        other = BackendSql::createOwner(*backend, "lists-other");
        token = BackendSql::accessToken(*backend, owner);
        // A sale under the profile the lists name, so that an answer has rows to show.
        BackendSql::execAs(*backend, owner.userID,
                           BackendSql::functionCall("post_bookkeeping_transaction",
                                                    VoucherFixtures::manyLineSale(*backend, owner, "2026-03-02", 3)));
    }

    void voucherQueryListsAreCapped_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("status");
        QTest::newRow("named, at the cap") << "_profile_ids" << 1000 << 200;
        QTest::newRow("named, one beyond") << "_profile_ids" << 1001 << 400;
        // Long enough that work done on each element would show up in the time limit below.
        QTest::newRow("named, a hundred thousand") << "_profile_ids" << 100000 << 400;
        QTest::newRow("listed, at the cap") << "_listed_profile_ids" << 1000 << 200;
        QTest::newRow("listed, one beyond") << "_listed_profile_ids" << 1001 << 400;
        QTest::newRow("listed, a hundred thousand") << "_listed_profile_ids" << 100000 << 400;
    }

    void voucherQueryListsAreCapped() {
        QFETCH(QString, list);
        QFETCH(int, count);
        QFETCH(int, status);
        const QString sale = backend->exec("select id from vat_profiles where business_id = $1 and code = 'SE_SALE_25'",
                                           {owner.businessID})
                                 .value(0)
                                 .value(0);
        // Both lists have a valid default, so that only the list under test can cause the refusal.
        JSONValue::Object body{{"_business_id", JSONValue::string(owner.businessID)},
                               {"_from", JSONValue::string("2026-03-01")},
                               {"_to", JSONValue::string("2026-03-31")},
                               {"_profile_ids", profileIDs(1, sale)},
                               {"_listed_profile_ids", profileIDs(0, sale)}};
        // Takes the place of the default for the list the row names; the other list stays at one
        // or no elements.
        body.insert(list, profileIDs(count, sale));
        // The clock starts once the IDs are generated, so only encoding the body and the request
        // itself are timed.
        QElapsedTimer timer;
        timer.start();
        const TestBackend::Reply reply = call("vat_period_vouchers", body, token);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(reply.status, status);
        if (status == 400) {
            QCOMPARE(reply.json().object().value("message").toString(),
                     QStringLiteral("Frågan får nämna högst 1 000 momsmallar."));
            QCOMPARE(reply.json().object().value("hint").toString(), QStringLiteral("telmora.refusal"));
            // Refused before the list is looked at: far within the statement time the gateway allows.
            QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed) + " ms"));
        } else {
            // The sale's voucher, named through its profile (or only listed through it).
            QCOMPARE(reply.json().array().size(), list == "_profile_ids" ? 2 : 1);
        }
    }

    void voucherLinesAreCapped_data() {
        QTest::addColumn<int>("lines");
        // A keyed call also carries a _client_request_id; the cap must hold with and without it.
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<int>("status");
        QTest::newRow("at the cap") << 1000 << false << 200;
        QTest::newRow("at the cap, with a key") << 1000 << true << 200;
        QTest::newRow("one beyond") << 1001 << false << 400;
        QTest::newRow("one beyond, with a key") << 1001 << true << 400;
        QTest::newRow("twenty thousand") << 20001 << true << 400;
    }

    void voucherLinesAreCapped() {
        QFETCH(int, lines);
        QFETCH(bool, keyed);
        QFETCH(int, status);
        JSONValue::Object body = VoucherFixtures::manyLineSale(*backend, owner, "2026-03-10", lines);
        if (keyed)
            body.insert("_client_request_id", JSONValue::string(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        // Counts through exec, not through the gateway, so the figure does not depend on the
        // function under test.
        const auto vouchers = [&] {
            return backend->exec("select count(*) from vouchers where business_id = $1", {owner.businessID})
                .value(0)
                .value(0)
                .toInt();
        };
        // Read again for every row, since each accepted row leaves one more voucher behind.
        const int before = vouchers();
        QElapsedTimer timer;
        timer.start();
        const TestBackend::Reply reply = call("post_bookkeeping_transaction", body, token);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(reply.status, status);
        if (status == 400) {
            QCOMPARE(reply.json().object().value("message").toString(),
                     QStringLiteral("En verifikation får ha högst 1 000 konteringsrader."));
            QCOMPARE(reply.json().object().value("hint").toString(), QStringLiteral("telmora.refusal"));
            QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed) + " ms"));
            // A refused call must not leave even a voucher without lines.
            QCOMPARE(vouchers(), before);
        } else {
            QCOMPARE(vouchers(), before + 1);
            const QString voucher = reply.json().object().value("voucher_id").toString();
            // An accepted voucher must hold each line that was sent: 1000 in, 1000 stored, with
            // none cut off silently at the cap.
            QCOMPARE(backend->exec("select count(*) from voucher_lines where voucher_id = $1", {voucher})
                         .value(0)
                         .value(0),
                     QString::number(lines));
        }
    }

    // The cap answers before anything of another owner's business is told: the owner check
    // still answers a list within the cap.
    void anotherOwnerStillMeetsTheOwnerCheck() {
        // The body names owner's business while the token is other's. Five lines are well within
        // the cap, so a 400 here would mean that the wrong check answered.
        const TestBackend::Reply reply = call("post_bookkeeping_transaction",
                                              VoucherFixtures::manyLineSale(*backend, owner, "2026-03-10", 5),
                                              BackendSql::accessToken(*backend, other));
        QCOMPARE(reply.status, 403);
    }
};

QTEST_GUILESS_MAIN(tst_ListArguments)
#include "tst_ListArguments.moc"
