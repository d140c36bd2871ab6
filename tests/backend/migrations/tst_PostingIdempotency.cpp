// telmora-test: backend
// A posting retried with the same key books once: the server function answers a repeated
// key of the business with the first posting's ids, and refuses a repeated key whose request
// differs from the first one.
#include "support/BackendSql.h"
#include "support/HeldSession.h"

#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using BackendSql::execAs;
using BackendSql::literal;

// Drives a PostgreSQL backend through one posting function and checks what it answers and what
// lands in the tables. A test builds a request with purchase(), sends it with post() as a database
// user or over HTTP, and compares booked() with a count taken earlier. Two businesses made in
// initTestCase are shared by the tests, so totals grow from test to test and only differences mean
// anything. Tests that need a posting still under way run it in a HeldSession and end it with an
// explicit commit; attempts sent before that commit meet the busy answer.
class tst_PostingIdempotency : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // Filled once in initTestCase and then only read. Most tests post in the first; the second
    // stands for another business, both as owner of its own postings and as a caller who must be
    // turned away.
    BackendSql::Owner a, b;

    // The table and column names go into the SQL as they are, so they must be fixed words from
    // this class; the business id and the value pass through literal(). The query runs as the
    // owner, and the first column of the first row is the answer.
    QString lookup(const BackendSql::Owner& owner, const QString& table, const QString& column,
                   const QString& value) const {
        return execAs(*backend, owner.userID,
                      QStringLiteral("select id from %1 where business_id = %2 and %3 = %4")
                          .arg(table, literal(owner.businessID), column, literal(value)))
            .value(0)
            .value(0);
    }

    // A software purchase of 100 kr with 25 % VAT, paid from the bank account.
    JSONValue::Object purchase(const BackendSql::Owner& owner, const std::optional<QString>& key) const {
        // Ids belong to a business, so the codes are looked up anew for the given owner. The same
        // call for two owners thus gives requests with different account and VAT ids, even under
        // one key.
        const QString vat = lookup(owner, "vat_profiles", "code", "SE_PURCHASE_25");
        const QString software = lookup(owner, "accounts", "account_number", "5420");
        const QString inputVat = lookup(owner, "accounts", "account_number", "2641");
        const QString bank = lookup(owner, "accounts", "account_number", "1930");
        // The lines balance: 80 on the software account and 20 of VAT (25 % of 80) against 100
        // from the bank. The same sums return below as _net, _vat and _gross, so an amount changed
        // here must be changed there too.
        const QList<DraftVoucherLine> lines{{software, 80, 0, 0, vat, "Programvara"},
                                            {inputVat, 20, 0, 20, vat, "Programvara"},
                                            {bank, 0, 100, 0, std::nullopt, "Programvara"}};
        JSONValue::Array encoded;
        for (const DraftVoucherLine& line : lines)
            encoded << line.rpcObject();
        JSONValue::Object params{{"_business_id", JSONValue::string(owner.businessID)},
                                 {"_date", JSONValue::string("2026-03-15")},
                                 {"_description", JSONValue::string("Programvara")},
                                 {"_lines", JSONValue::array(encoded)},
                                 {"_direction", JSONValue::string("money_out")},
                                 {"_gross", JSONValue::number(100)},
                                 {"_net", JSONValue::number(80)},
                                 {"_vat", JSONValue::number(20)},
                                 {"_vat_profile_id", JSONValue::string(vat)},
                                 {"_payment_account_id", JSONValue::string(bank)},
                                 {"_category_account_id", JSONValue::string(software)},
                                 {"_transaction_type", JSONValue::string("software")},
                                 {"_currency", JSONValue::string("SEK")},
                                 {"_exchange_rate", JSONValue::number(1.0)}};
        // Without a key the parameter is left out altogether, not sent as null or as empty text.
        if (key)
            params.insert("_client_request_id", JSONValue::string(*key));
        return params;
    }

    // The caller and the business in the request are separate on purpose: a test can post as one
    // owner into the other's business. A refusal by the database arrives as a std::runtime_error
    // out of execAs, so a returned object means that the function answered.
    QJsonObject post(const BackendSql::Owner& caller, const JSONValue::Object& params) const {
        const QString answer =
            execAs(*backend, caller.userID, BackendSql::functionCall("post_bookkeeping_transaction", params))
                .value(0)
                .value(0);
        // Text that isn't a JSON object becomes an empty object here, not an error. Two such
        // answers would compare equal, so tests that compare answers should also check that an id
        // is present.
        return QJsonDocument::fromJson(answer.toUtf8()).object();
    }

    // Adds transactions and vouchers into one number, so a purchase that is booked raises it by 2
    // and a refused or repeated one by 0. The count runs through exec, without a user of its own.
    int booked(const BackendSql::Owner& owner) const {
        return backend
            ->exec("select (select count(*) from bookkeeping_transactions where business_id = $1) + "
                   "(select count(*) from vouchers where business_id = $1)",
                   {owner.businessID})
            .value(0)
            .value(0)
            .toInt();
    }

private slots:
    // Qt Test runs this once before the tests. The backend must exist before the owners are
    // created in it, and the helpers dereference the optional without checking it.
    void initTestCase() {
        backend.emplace();
        a = BackendSql::createOwner(*backend, "idem-a");
        b = BackendSql::createOwner(*backend, "idem-b");
    }

    void repeatedKeyBooksOnce() {
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const int before = booked(a);
        const QJsonObject first = post(a, purchase(a, key));
        const QJsonObject again = post(a, purchase(a, key));
        // Checked before the comparison, since two empty answers would also be equal.
        QVERIFY(!first.value("transaction_id").toString().isEmpty());
        QCOMPARE(again, first);
        QCOMPARE(booked(a), before + 2); // one transaction and one voucher
        // The text can be compared directly: QUuid without braces and PostgreSQL's uuid output are
        // both lower-case with hyphens.
        QCOMPARE(backend->exec("select client_request_id::text from bookkeeping_transactions where id = $1",
                               {first.value("transaction_id").toString()})
                     .value(0)
                     .value(0),
                 key);
    }

    // A row names what to change in an otherwise equal request: either a parameter, or a path such
    // as _lines/0/debit for a field of one line. The counterparty isn't in purchase(), so that row
    // adds a parameter where the others replace one.
    void repeatedKeyWithAnotherRequestIsRefused_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("date") << "_date" << QJsonValue("2026-03-16");
        QTest::newRow("description") << "_description" << QJsonValue("Programvara, april");
        QTest::newRow("amounts") << "_gross" << QJsonValue(125);
        // With 81 the debits become 101 against a credit of 100. The test still expects the
        // refusal about the key, not one about lines that don't balance.
        QTest::newRow("a line's amount") << "_lines/0/debit" << QJsonValue(81);
        // This is an account number, not an id; the test turns it into the business's account id
        // before sending.
        QTest::newRow("a line's account") << "_lines/0/account_id" << QJsonValue("5410");
        QTest::newRow("counterparty") << "_counterparty_name" << QJsonValue("Annan AB");
    }

    void repeatedKeyWithAnotherRequestIsRefused() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // A fresh key and a first posting for each row keep the rows independent of each other.
        const QString requestKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const JSONValue::Object original = purchase(a, requestKey);
        const QJsonObject first = post(a, original);
        // Counted after the first posting, so the number must stay the same through both the
        // refusal and the repeat.
        const int before = booked(a);

        JSONValue::Object changed = original;
        // Numbers stay JSON numbers, and text stays text, except for a path ending in account_id,
        // where the account number is looked up. Without the lookup the request would carry 5410
        // as an id and could fail for that reason instead.
        const auto asJSON = [&](const QJsonValue& v) {
            if (v.isDouble())
                return JSONValue::number(v.toDouble());
            const QString text = v.toString();
            return JSONValue::string(key.endsWith("account_id") ? lookup(a, "accounts", "account_number", text)
                                                                : text);
        };
        // For _lines/0/debit, section 1 gives index 0 and the rest gives debit. The array and the
        // line are copies, so both have to be put back: the line into the array, then the array
        // into the request.
        if (key.startsWith("_lines/")) {
            JSONValue::Array lines = changed.value("_lines").toArray();
            const int index = key.section('/', 1, 1).toInt();
            JSONValue::Object line = lines[index].toObject();
            line.insert(key.section('/', 2), asJSON(value));
            lines[index] = JSONValue::object(line);
            changed.insert("_lines", JSONValue::array(lines));
        } else {
            changed.insert(key, asJSON(value));
        }
        // post() has to throw here. If it returns, QFAIL records the failure and leaves the test;
        // after the expected exception, control goes on to the counts below.
        try {
            post(a, changed);
            QFAIL("a changed request was answered with the first posting");
        } catch (const std::runtime_error& error) {
            // The message holds Swedish letters, so the bytes are decoded as UTF-8 before the
            // comparison.
            const QString what = QString::fromUtf8(error.what());
            QVERIFY2(what.contains("Händelsen har redan bokförts med ett annat innehåll. Förbered den på nytt och "
                                   "bokför igen."),
                     qPrintable(what));
            QVERIFY2(what.contains("telmora.refusal"), qPrintable(what));
        }
        // The refused attempt must leave neither a transaction nor a voucher behind.
        QCOMPARE(booked(a), before);
        // The first request, sent again, still answers its own ids.
        QCOMPARE(post(a, original), first);
        QCOMPARE(booked(a), before);
    }

    // As the client sends it: the same body twice answers the same ids, another body with the
    // same key is a conflict.
    void throughTheGateway() {
        const QString token = BackendSql::accessToken(*backend, a);
        const JSONValue::Object original = purchase(a, QUuid::createUuid().toString(QUuid::WithoutBraces));
        JSONValue::Object changed = original;
        changed.insert("_date", JSONValue::string("2026-03-17"));
        const auto send = [&](const JSONValue::Object& body) {
            return backend->request("POST", "/rest/v1/rpc/post_bookkeeping_transaction", backend->apiHeaders(token),
                                    JSONValue::object(body).encoded());
        };
        const TestBackend::Reply first = send(original);
        QCOMPARE(first.status, 200);
        const TestBackend::Reply again = send(original);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json(), first.json());
        const TestBackend::Reply refused = send(changed);
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.json().object().value("message").toString(),
                 "Händelsen har redan bokförts med ett annat innehåll. Förbered den på nytt och bokför igen.");
        QCOMPARE(refused.json().object().value("hint").toString(), "telmora.refusal");
    }

    // A key whose posting is still under way (here held open in a transaction of its own) is
    // answered at once with a conflict the client may send again, not kept waiting on the key;
    // once the first posting has ended, the same request answers its ids. Another business's
    // postings with the same key go on meanwhile.
    void aKeyBeingPostedAnswersAtOnce() {
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const JSONValue::Object original = purchase(a, key);
        // The posting runs in this session but isn't committed until the commit further down,
        // which keeps the key under way for the requests in between.
        HeldSession first(*backend, a.userID);
        const QJsonObject ids = QJsonDocument::fromJson(
            first.run(BackendSql::functionCall("post_bookkeeping_transaction", original)).toUtf8()).object();
        QVERIFY(!ids.value("voucher_id").toString().isEmpty());

        const QString token = BackendSql::accessToken(*backend, a);
        const auto send = [&](const JSONValue::Object& body, const QString& as) {
            return backend->request("POST", "/rest/v1/rpc/post_bookkeeping_transaction", backend->apiHeaders(as),
                                    JSONValue::object(body).encoded());
        };
        // A changed body gets the same busy answer as the original while the first posting is
        // open. The refusal for different content, with the hint telmora.refusal, belongs to a
        // posting that has ended; here the hint is telmora.retry.
        JSONValue::Object changed = original;
        changed.insert("_date", JSONValue::string("2026-03-18"));
        for (const JSONValue::Object& body : {original, changed}) {
            QElapsedTimer timer;
            timer.start();
            const TestBackend::Reply busy = send(body, token);
            // The commit comes later on this same thread, so a request that waited for the key
            // could not be released by it. The limit turns such a wait into a failure once the
            // reply arrives.
            QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed()) + " ms"));
            QCOMPARE(busy.status, 409);
            QCOMPARE(busy.json().object().value("message").toString(),
                     QStringLiteral("Händelsen håller på att sparas. Vänta en stund och försök sedan igen."));
            QCOMPARE(busy.json().object().value("hint").toString(), QStringLiteral("telmora.retry"));
        }
        const TestBackend::Reply elsewhere = send(purchase(b, key), BackendSql::accessToken(*backend, b));
        QCOMPARE(elsewhere.status, 200);

        // Must come before the next send: until the commit, the same request would get the busy
        // answer again.
        first.run("commit");
        const TestBackend::Reply again = send(original, token);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json().object(), ids);
    }

    // Thirty-two attempts of a key while its posting is under way all answer at once, and the
    // event is booked once.
    void concurrentAttemptsOfAKeyBeingPosted() {
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const JSONValue::Object request = purchase(a, key);
        const QString call = BackendSql::functionCall("post_bookkeeping_transaction", request);
        const int before = booked(a);
        HeldSession first(*backend, a.userID);
        first.run(call);

        constexpr int count = 32;
        // Sized in advance, so each thread writes only its own element and needs no lock. The
        // results are read after the joins.
        std::vector<QString> outcomes(count);
        std::vector<qint64> waited(count);
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        // The index is captured by value because the loop goes on changing it while the threads
        // run; the rest is captured by reference and outlives them through the joins.
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                // Each thread counts itself in and spins until all 32 have started, so that the
                // attempts reach the database close together rather than one by one.
                ++started;
                while (started < count)
                    std::this_thread::yield();
                QElapsedTimer timer;
                timer.start();
                // The exception must be caught inside the thread, since one that escapes a
                // std::thread ends the whole program. The text is kept and judged later on the
                // test's own thread.
                try {
                    execAs(*backend, a.userID, call);
                    outcomes[i] = QStringLiteral("(answered)");
                } catch (const std::runtime_error& error) {
                    outcomes[i] = QString::fromUtf8(error.what());
                }
                waited[i] = timer.elapsed();
            });
        // Still held while the attempts run (long enough for 32 connections on a loaded machine);
        // a waiting attempt ends only after this.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        // The commit comes before the joins, so an attempt that did wait for the key is released
        // and the joins can end.
        first.run("commit");
        for (std::thread& thread : threads)
            thread.join();
        for (int i = 0; i < count; ++i) {
            QVERIFY2(outcomes[i].contains("Händelsen håller på att sparas."), qPrintable(outcomes[i]));
            // The posting is held for 6 seconds, so an attempt blocked from the start would show
            // about 6000 ms and exceed this limit, while 5000 still leaves room for slow
            // connections.
            QVERIFY2(waited[i] < 5000, qPrintable(QString::number(waited[i]) + " ms"));
        }
        QCOMPARE(booked(a), before + 2);
    }

    // Four postings of the same purchase add 4 × 2 = 8 rows. Equal content alone is no repeat:
    // without a key, two identical requests are two events.
    void differentKeysAndNoKeyBookEachTime() {
        const int before = booked(a);
        const QJsonObject one = post(a, purchase(a, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        const QJsonObject two = post(a, purchase(a, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        const QJsonObject three = post(a, purchase(a, std::nullopt));
        const QJsonObject four = post(a, purchase(a, std::nullopt));
        QVERIFY(one != two);
        QVERIFY(three != four);
        QCOMPARE(booked(a), before + 8);
    }

    void theKeyIsUniquePerBusiness() {
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonObject inA = post(a, purchase(a, key));
        const QJsonObject inB = post(b, purchase(b, key));
        QVERIFY(inA.value("transaction_id") != inB.value("transaction_id"));
    }

    // Someone else's business answers no ids, whatever key is sent.
    void aForeignBusinessIsRefusedBeforeTheKeyIsLookedAt() {
        // The key is first used by its rightful owner, so a posting with ids to give away exists.
        // The other owner then sends the same business and key, and must get the refusal about
        // access instead of those ids.
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        post(a, purchase(a, key));
        try {
            post(b, purchase(a, key));
            QFAIL("a foreign business answered");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains("Du har inte behörighet till företaget."), error.what());
        }
    }

    // The parameters are a full purchase without a key, and the caller owns the business, so the
    // refusal concerns the function itself. The expected words are PostgreSQL's own for a missing
    // privilege, unlike the Swedish messages elsewhere.
    void theUnkeyedFunctionIsNotCallable() {
        JSONValue::Object params = purchase(a, std::nullopt);
        try {
            execAs(*backend, a.userID, BackendSql::functionCall("post_bookkeeping_transaction_unkeyed", params));
            QFAIL("the internal function answered a user");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains("permission denied"), error.what());
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_PostingIdempotency)
#include "tst_PostingIdempotency.moc"
