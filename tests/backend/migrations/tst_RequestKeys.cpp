// telmora-test: backend
// A request key names one action on one record. Sent again for that action and record it
// answers what the first attempt made; sent with another record or for another action it is
// refused with one plain sentence, whichever keyed function is asked, and nothing changes.
// Attempts under one key that meet describe the one record as stored.
#include "support/BackendSql.h"
#include "support/HeldSession.h"
#include "support/VoucherFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <thread>
#include <vector>

using BackendSql::execAs;
using BackendSql::literal;

namespace {

const QString foreignKeyRefusal =
    QStringLiteral("Begärans nyckel hör till en annan åtgärd. Starta om Telmora och försök igen.");
const QString underWay = QStringLiteral("Åtgärden pågår redan. Vänta en stund och försök sedan igen.");

QString newKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// One line of `units` at 100 kr with 25 % VAT.
JSONValue lines(int units) {
    return JSONValue::array({JSONValue::object({{"description", JSONValue::string("Konsult")},
                                                {"quantity", JSONValue::integer(units)},
                                                {"unit_price", JSONValue::integer(100)},
                                                {"vat_rate", JSONValue::number(0.25)},
                                                {"supply_type", JSONValue::string("services")},
                                                {"net_amount", JSONValue::integer(100 * units)},
                                                {"vat_amount", JSONValue::integer(25 * units)},
                                                {"total", JSONValue::integer(125 * units)}})});
}

} // namespace

class tst_RequestKeys : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;

    // An owner of a business on the cash method, signed in.
    struct Signed {
        BackendSql::Owner owner;
        QString token;
        int periods = 0; // VAT quarters of 2026 made ready to close, from the second on
    };
    Signed signIn(const QString& tag) const {
        Signed s;
        s.owner = BackendSql::createOwner(*backend, tag);
        s.token = BackendSql::accessToken(*backend, s.owner);
        backend->exec("update businesses set accounting_method = 'kontantmetoden' where id = $1", {s.owner.businessID});
        return s;
    }

    QString draft(const Signed& s) const {
        const QString id = execAs(*backend, s.owner.userID,
                                  QString("insert into invoices (business_id, invoice_date, due_date, created_by) "
                                          "values (%1, '2026-12-01', '2026-12-31', %2) returning id")
                                      .arg(literal(s.owner.businessID), literal(s.owner.userID)))
                               .value(0).value(0);
        execAs(*backend, s.owner.userID,
               QString("insert into invoice_lines (invoice_id, line_no, description, quantity, unit_price, vat_rate, "
                       "supply_type, net_amount, vat_amount, total) values "
                       "(%1, 1, 'Konsult', 1, 100, 0.25, 'services', 100, 25, 125)")
                   .arg(literal(id)));
        return id;
    }
    QString pdfPath(const Signed& s, const QString& invoiceID) const {
        return s.owner.userID + "/invoices/" + invoiceID + ".pdf";
    }

    // A record ready for the action: a sent invoice to pay, a receipt to book, a voucher to
    // reverse, a reviewed quarter to close, a draft with its stored PDF to send; nothing for a
    // new draft or posting.
    QString prepare(Signed& s, const QString& action) const {
        if (action == "pay") {
            const QString id = draft(s);
            BackendSql::markSent(*backend, s.owner, id);
            return id;
        }
        if (action == "book")
            return VoucherFixtures::readyReceipt(*backend, s.owner);
        if (action == "reverse")
            return VoucherFixtures::postPurchase(*backend, s.owner, "Programvara").voucherID;
        if (action == "close") {
            const int index = ++s.periods;
            const QDate start(2026, index * 3 + 1, 1);
            execAs(*backend, s.owner.userID,
                   QString("select public.upsert_vat_period(%1, 'quarterly', 2026, %2, %3::date, %4::date); "
                           "select public.review_vat_period(%1, 'quarterly', 2026, %2)")
                       .arg(literal(s.owner.businessID), QString::number(index), literal(start.toString(Qt::ISODate)),
                            literal(start.addMonths(3).addDays(-1).toString(Qt::ISODate))));
            return QString::number(index);
        }
        if (action == "send") {
            const QString id = draft(s);
            backend->exec("insert into storage.objects (bucket_id, name, owner) "
                          "values ('bookkeeping-documents', $1, $2)",
                          {pdfPath(s, id), s.owner.userID});
            return id;
        }
        return QString();
    }

    // The action on the record under the key, as the owner's application sends it.
    TestBackend::Reply act(const Signed& s, const QString& action, const QString& record, const QString& key) const {
        const auto rpc = [&](const QString& function, JSONValue::Object params) {
            params.insert("_client_request_id", JSONValue::string(key));
            return backend->request("POST", "/rest/v1/rpc/" + function, backend->apiHeaders(s.token),
                                    JSONValue::object(params).encoded());
        };
        if (action == "pay")
            return rpc("pay_invoice", {{"_invoice_id", JSONValue::string(record)}});
        if (action == "book")
            return rpc("book_receipt", {{"_receipt_id", JSONValue::string(record)}});
        if (action == "reverse")
            return rpc("reverse_voucher", {{"_voucher_id", JSONValue::string(record)},
                                           {"_reversal_date", JSONValue::string("2026-03-20")}});
        if (action == "close") {
            const QString net = execAs(*backend, s.owner.userID,
                                       QString("select public.vat_period_net_vat(%1, 'quarterly', 2026, %2)::text")
                                           .arg(literal(s.owner.businessID), record))
                                    .value(0).value(0);
            return rpc("close_vat_period", {{"_business_id", JSONValue::string(s.owner.businessID)},
                                            {"_period_type", JSONValue::string("quarterly")},
                                            {"_period_year", JSONValue::integer(2026)},
                                            {"_period_index", JSONValue::integer(record.toInt())},
                                            {"_net_vat", JSONValue::number(net.toDouble())}});
        }
        if (action == "create")
            return rpc("create_invoice_draft", {{"_business_id", JSONValue::string(s.owner.businessID)},
                                                {"_invoice", JSONValue::object({{"invoice_date", JSONValue::string("2026-12-01")}})},
                                                {"_lines", lines(1)}});
        if (action == "post")
            return rpc("post_bookkeeping_transaction",
                       VoucherFixtures::manyLineSale(*backend, s.owner, "2026-03-15", 3));
        // The send: the client's own update of its draft to sent, with the key.
        const JSONValue::Object sent{{"status", JSONValue::string("sent")},
                                     {"subtotal", JSONValue::integer(100)},
                                     {"vat_total", JSONValue::integer(25)},
                                     {"total", JSONValue::integer(125)},
                                     {"pdf_storage_path", JSONValue::string(pdfPath(s, record))},
                                     {"send_request_id", JSONValue::string(key)}};
        return backend->request("PATCH",
                                BackendSql::restTarget("/rest/v1/invoices", {{"id", "eq." + record},
                                                                             {"business_id", "eq." + s.owner.businessID},
                                                                             {"status", "eq.draft"}}),
                                backend->apiHeaders(s.token) + TestBackend::Headers{{"Prefer", "return=representation"}},
                                JSONValue::object(sent).encoded());
    }

    // What the action changes, as stored: the record's state and the business's books.
    QStringList stateOf(const Signed& s, const QString& action, const QString& record) const {
        const QString books = backend->exec("select (select count(*) from invoices where business_id = $1) || '/' || "
                                            "(select count(*) from vouchers where business_id = $1) || '/' || "
                                            "(select count(*) from vat_periods where business_id = $1 and closed_at is not null)",
                                            {s.owner.businessID}).value(0).value(0);
        QString own;
        if (action == "pay" || action == "send")
            own = backend->exec("select row_to_json(i)::text from invoices i where id = $1", {record}).value(0).value(0);
        else if (action == "book")
            own = backend->exec("select row_to_json(k)::text from kvitton k where id = $1", {record}).value(0).value(0);
        else if (action == "reverse")
            own = backend->exec("select row_to_json(v)::text from vouchers v where id = $1", {record}).value(0).value(0);
        else if (action == "close")
            own = backend->exec("select row_to_json(p)::text from vat_periods p where business_id = $1 "
                                "and period_type = 'quarterly' and period_year = 2026 and period_index = $2::int",
                                {s.owner.businessID, record}).value(0).value(0);
        return {books, own};
    }

private slots:
    void initTestCase() { backend.emplace(); }

    // The key is first used for one action on its record, then for the second action on
    // another record: refused with the one sentence, and nothing of the second record, nor of
    // the books, changes. The first action asked again with its key still answers.
    void aKeyOfAnotherRecordOrActionIsRefused_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("refusal");
        for (const char* action : {"pay", "book", "reverse", "close", "send"})
            QTest::newRow(qPrintable(QString("%1, another record").arg(action)))
                << action << action << foreignKeyRefusal;
        QTest::newRow("payment's key, booking") << "pay" << "book" << foreignKeyRefusal;
        QTest::newRow("booking's key, payment") << "book" << "pay" << foreignKeyRefusal;
        QTest::newRow("posting's key, payment") << "post" << "pay" << foreignKeyRefusal;
        QTest::newRow("posting's key, booking") << "post" << "book" << foreignKeyRefusal;
        QTest::newRow("payment's key, new draft") << "pay" << "create" << foreignKeyRefusal;
        QTest::newRow("new draft's key, send") << "create" << "send" << foreignKeyRefusal;
        QTest::newRow("new draft's key, payment") << "create" << "pay" << foreignKeyRefusal;
        QTest::newRow("send's key, reversal") << "send" << "reverse" << foreignKeyRefusal;
        QTest::newRow("reversal's key, close") << "reverse" << "close" << foreignKeyRefusal;
        QTest::newRow("close's key, new draft") << "close" << "create" << foreignKeyRefusal;
        QTest::newRow("send's key, new draft") << "send" << "create" << foreignKeyRefusal;
        QTest::newRow("reversal's key, posting") << "reverse" << "post" << foreignKeyRefusal;
        // A posting compares what it was asked with what the key booked, as it did before.
        const QString otherContent =
            "Händelsen har redan bokförts med ett annat innehåll. Förbered den på nytt och bokför igen.";
        QTest::newRow("payment's key, posting") << "pay" << "post" << otherContent;
        QTest::newRow("booking's key, posting") << "book" << "post" << otherContent;
    }
    void aKeyOfAnotherRecordOrActionIsRefused() {
        QFETCH(QString, first);
        QFETCH(QString, then);
        QFETCH(QString, refusal);
        Signed s = signIn("keys-" + first + "-" + then);
        const QString key = newKey();
        const QString firstRecord = prepare(s, first);
        const TestBackend::Reply done = act(s, first, firstRecord, key);
        QVERIFY2(done.status / 100 == 2, done.body.constData());

        const QString record = prepare(s, then);
        const QStringList before = stateOf(s, then, record);
        const TestBackend::Reply refused = act(s, then, record, key);
        QVERIFY2(refused.status == 409, qPrintable(QString::number(refused.status) + " " + refused.body));
        const QJsonObject error = refused.json().object();
        QCOMPARE(error.value("message").toString(), refusal);
        QCOMPARE(error.value("hint").toString(), QStringLiteral("telmora.refusal"));
        QVERIFY2(error.value("details").isNull(), refused.body.constData());
        for (const QString& secret : {key, s.owner.businessID, QString("constraint"), QString("_idx")})
            QVERIFY2(!refused.body.contains(secret.toUtf8()), refused.body.constData());
        QCOMPARE(stateOf(s, then, record), before);

        if (first != "send") {
            const TestBackend::Reply again = act(s, first, firstRecord, key);
            QCOMPARE(again.body, done.body);
        }
    }

    // The register is the keyed actions' own. An owner's call of it, whatever the arguments,
    // is answered as a call of any other function closed to clients, tells nothing of the
    // business, the register or what was sent, and keeps no key.
    void theRegisterIsClosedToCallers_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("record");
        const QString none = "{NULL}";
        QTest::newRow("a new key of a payment") << "{NEW}" << "pay_invoice" << "{INVOICE}";
        QTest::newRow("a payment without its invoice") << "{NEW}" << "pay_invoice" << none;
        QTest::newRow("a new draft's key") << "{NEW}" << "create_invoice_draft" << none;
        QTest::newRow("no key") << none << "pay_invoice" << "{INVOICE}";
        QTest::newRow("no action") << "{NEW}" << none << "{INVOICE}";
        QTest::newRow("an unknown action") << "{NEW}" << "x" << "{INVOICE}";
        QTest::newRow("a malformed record") << "{NEW}" << "pay_invoice" << "x";
        QTest::newRow("a long record") << "{NEW}" << "close_vat_period" << QString(100000, 'r');
        // Refused before the function is reached, as a malformed id for any function is.
        QTest::newRow("a key that is no UUID") << QString(100000, 'k') << "pay_invoice" << "{INVOICE}";
    }
    void theRegisterIsClosedToCallers() {
        QFETCH(QString, key);
        QFETCH(QString, action);
        QFETCH(QString, record);
        Signed s = signIn("keys-register");
        const QString invoice = prepare(s, "pay");
        const auto rpc = [&](const QString& function, const JSONValue::Object& params) {
            return backend->request("POST", "/rest/v1/rpc/" + function, backend->apiHeaders(s.token),
                                    JSONValue::object(params).encoded());
        };
        const auto value = [&](const QString& given) {
            if (given == "{NULL}")
                return JSONValue::null();
            return JSONValue::string(given == "{NEW}" ? newKey() : given == "{INVOICE}" ? invoice : given);
        };
        const bool malformedKey = key != "{NEW}" && key != "{NULL}";
        const TestBackend::Reply closed =
            rpc("take_invoice_number",
                {{"_business_id", malformedKey ? value(key) : JSONValue::string(s.owner.businessID)}});
        QVERIFY2(closed.status / 100 == 4, closed.body.left(2000).constData());

        const TestBackend::Reply reply = rpc("take_request_key", {{"_business_id", JSONValue::string(s.owner.businessID)},
                                                                  {"_client_request_id", value(key)},
                                                                  {"_action", value(action)},
                                                                  {"_record", value(record)}});
        QVERIFY2(reply.status == closed.status, reply.body.left(2000).constData());
        QCOMPARE(reply.json().object().value("code").toString(), closed.json().object().value("code").toString());
        if (malformedKey)
            QCOMPARE(reply.body, closed.body);
        for (const QString& told : {s.owner.businessID, invoice, QString("request_keys"), QString(100, 'r')})
            QVERIFY2(!reply.body.contains(told.toUtf8()), reply.body.left(2000).constData());
        QCOMPARE(backend->exec("select count(*) from request_keys where business_id = $1", {s.owner.businessID})
                     .value(0).value(0),
                 QString("0"));
    }

    // A key of an action on a record is kept only with its record. An action asked with a key
    // but without its record answers as it does without a key, and keeps nothing.
    void aKeyOfARecordIsKeptOnlyWithIt() {
        Signed s = signIn("keys-record");
        bool kept = true;
        try {
            backend->exec("insert into request_keys (business_id, request_key, action, record) "
                          "values ($1, $2::uuid, 'pay_invoice', null)",
                          {s.owner.businessID, newKey()});
        } catch (const std::runtime_error&) {
            kept = false;
        }
        QVERIFY2(!kept, "a payment's key was stored without its invoice");

        prepare(s, "close");
        const auto close = [&](const std::optional<QString>& key) {
            JSONValue::Object params{{"_business_id", JSONValue::string(s.owner.businessID)},
                                     {"_period_type", JSONValue::null()},
                                     {"_period_year", JSONValue::integer(2026)},
                                     {"_period_index", JSONValue::integer(1)},
                                     {"_net_vat", JSONValue::integer(0)}};
            if (key)
                params.insert("_client_request_id", JSONValue::string(*key));
            return backend->request("POST", "/rest/v1/rpc/close_vat_period", backend->apiHeaders(s.token),
                                    JSONValue::object(params).encoded());
        };
        const TestBackend::Reply unkeyed = close(std::nullopt);
        const TestBackend::Reply keyed = close(newKey());
        QVERIFY2(unkeyed.status / 100 == 4, unkeyed.body.constData());
        QCOMPARE(keyed.status, unkeyed.status);
        QCOMPARE(keyed.body, unkeyed.body);
        QCOMPARE(backend->exec("select count(*) from request_keys where business_id = $1", {s.owner.businessID})
                     .value(0).value(0),
                 QString("0"));
    }

    // Eight attempts of one new draft under one key through the gateway at once, with 1 to 8
    // units, the first of them held open (a slow first attempt) or not: one draft, one number,
    // and every answer is that draft as stored when it is given, or that the first attempt is
    // under way.
    void attemptsOfOneDraftAtOnceDescribeTheStoredDraft_data() {
        QTest::addColumn<bool>("firstHeld");
        QTest::newRow("first attempt held open") << true;
        QTest::newRow("all at once") << false;
    }
    void attemptsOfOneDraftAtOnceDescribeTheStoredDraft() {
        QFETCH(bool, firstHeld);
        const Signed s = signIn("keys-burst");
        const QString key = newKey();
        const auto params = [&](int units) {
            return JSONValue::Object{{"_business_id", JSONValue::string(s.owner.businessID)},
                                     {"_invoice", JSONValue::object({{"invoice_date", JSONValue::string("2026-12-01")}})},
                                     {"_lines", lines(units)},
                                     {"_client_request_id", JSONValue::string(key)}};
        };
        std::optional<HeldSession> first;
        if (firstHeld) {
            first.emplace(*backend, s.owner.userID);
            first->run(BackendSql::functionCall("create_invoice_draft", params(3)));
        }

        std::atomic<bool> go = false;
        std::atomic<int> finished = 0;
        std::vector<TestBackend::Reply> replies(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                const QByteArray body = JSONValue::object(params(i + 1)).encoded();
                while (!go.load())
                    std::this_thread::yield();
                // A connection the gateway never took is tried again.
                for (int attempt = 0; attempt < 20 && replies[i].status == 0; ++attempt)
                    replies[i] = backend->request("POST", "/rest/v1/rpc/create_invoice_draft",
                                                  backend->apiHeaders(s.token), body);
                ++finished;
            });
        go = true;
        if (first) {
            // The attempts are answered while the first is still open; should they wait for it
            // instead, it ends after a while so that they can.
            QTRY_COMPARE_WITH_TIMEOUT(finished.load(), 8, 20000);
            first->run("commit");
        }
        for (std::thread& thread : threads)
            thread.join();

        const QList<QStringList> stored =
            backend->exec("select id::text, invoice_number::text, trim_scale(total)::text from invoices "
                          "where business_id = $1",
                          {s.owner.businessID});
        QCOMPARE(stored.size(), 1);
        QStringList totals;
        for (int i = 0; i < 8; ++i) {
            const QJsonObject answer = replies[i].json().object();
            const QString what =
                QString("%1 units: %2 %3").arg(i + 1).arg(replies[i].status).arg(QString::fromUtf8(replies[i].body));
            if (replies[i].status == 409) {
                QVERIFY2(answer.value("message").toString() == underWay, qPrintable(what));
                continue;
            }
            QVERIFY2(replies[i].status == 200, qPrintable(what));
            QVERIFY2(answer.value("id").toString() == stored.at(0).at(0), qPrintable(what));
            QVERIFY2(QString::number(answer.value("invoice_number").toInteger()) == stored.at(0).at(1), qPrintable(what));
            totals << QString::number(answer.value("total").toDouble(), 'g', 10);
        }
        // Answered while the first was open, none was saved over it; all at once, the draft holds
        // the lines of the attempt that ended last.
        if (firstHeld)
            QVERIFY2(totals.isEmpty() && stored.at(0).at(2) == "375",
                     qPrintable(totals.join(", ") + " answered, " + stored.at(0).at(2) + " stored"));
        else
            QVERIFY2(totals.contains(stored.at(0).at(2)),
                     qPrintable(totals.join(", ") + " answered, " + stored.at(0).at(2) + " stored"));
    }
};

QTEST_GUILESS_MAIN(tst_RequestKeys)
#include "tst_RequestKeys.moc"
