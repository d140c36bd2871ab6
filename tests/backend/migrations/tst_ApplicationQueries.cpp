// telmora-test: backend
// The application's own reads and writes, sent through the gateway exactly as its
// repositories send them, find every column and relation they name on this schema, and
// the rows decode with the client's row decoders.
#include "support/BackendSql.h"

#include "TelmoraCore/Domain/BookkeepingTransaction.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/Customer.h"
#include "TelmoraCore/Domain/Receipt.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <optional>

using BackendSql::execAs;
using Items = QList<QPair<QString, QString>>;
using RowCheck = std::function<void(const QJsonObject&)>;

Q_DECLARE_METATYPE(Items)
Q_DECLARE_METATYPE(RowCheck)

class tst_ApplicationQueries : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    BackendSql::Owner owner;
    QString token;
    QHash<QString, QString> ids;

    QString fill(QString text) const
    {
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            text.replace("{" + it.key() + "}", it.value());
        return text;
    }

    QString one(const QString& sql) const { return execAs(*backend, owner.userID, fill(sql)).value(0).value(0); }

    TestBackend::Reply send(const QByteArray& method, const QString& path, const Items& items,
                            const QJsonObject& body = {}) const
    {
        Items filled;
        for (const auto& [name, value] : items)
            filled << qMakePair(name, fill(value));
        TestBackend::Headers headers = backend->apiHeaders(token);
        headers << qMakePair(QByteArray("Prefer"), QByteArray("return=representation"));
        return backend->request(method, BackendSql::restTarget(path, filled), headers,
                                body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

private slots:
    void initTestCase()
    {
        backend.emplace();
        owner = BackendSql::createOwner(*backend, QStringLiteral("queries"));
        token = BackendSql::accessToken(*backend, owner);
        ids = {{"U", owner.userID}, {"BA", owner.businessID}};
        const auto setUp = [&](const QString& name, const QString& sql) { ids.insert(name, one(sql)); };
        setUp("BANK", "select id from accounts where business_id = '{BA}' and account_number = '1930'");
        setUp("COST", "select id from accounts where business_id = '{BA}' and account_number = '5420'");
        setUp("INPUT", "select id from accounts where business_id = '{BA}' and account_number = '2641'");
        setUp("PROF", "select id from vat_profiles where business_id = '{BA}' and code = 'SE_PURCHASE_25'");
        setUp("PROFILE", "insert into profiles (id, company_name) values ('{U}', 'Frågor AB') returning id");
        setUp("CUST", "insert into customers (business_id, name, email, city, created_by) "
                      "values ('{BA}', 'Kundbolaget', 'info@kund.se', 'Umeå', '{U}') returning id");
        setUp("RCPT", "insert into kvitton (business_id, file_name, storage_path, uploaded_by, status) "
                      "values ('{BA}', 'kvitto.pdf', '{U}/kvitto.pdf', '{U}', 'draft') returning id");
        setUp("REC", "insert into recurring_transactions (business_id, description, vat_profile_id, "
                     "category_account_id, payment_account_id, start_date, next_execution_date) "
                     "values ('{BA}', 'Licens', '{PROF}', '{COST}', '{BANK}', '2026-03-01', '2026-03-01') returning id");
        setUp("INV", "insert into invoices (business_id, customer_id, invoice_date, due_date, created_by) "
                     "values ('{BA}', '{CUST}', '2026-03-01', '2026-03-31', '{U}') returning id");
        one("insert into invoice_lines (invoice_id, line_no, description, quantity, unit_price, vat_rate, supply_type, "
            "net_amount, vat_amount, total) values ('{INV}', 1, 'Arbete', 2, 500, 0.25, 'services', 1000, 250, 1250)");

        const DraftVoucherLine cost{ids["COST"], 80, 0, 0, ids["PROF"], "Licens"};
        const DraftVoucherLine vat{ids["INPUT"], 20, 0, 20, ids["PROF"], "Licens"};
        const DraftVoucherLine bank{ids["BANK"], 0, 100, 0, std::nullopt, "Licens"};
        const QString answer = one(BackendSql::functionCall(
            "post_bookkeeping_transaction",
            {{"_business_id", JSONValue::string(owner.businessID)}, {"_date", JSONValue::string("2026-03-01")},
             {"_description", JSONValue::string("Licens")},
             {"_lines", JSONValue::array({cost.rpcObject(), vat.rpcObject(), bank.rpcObject()})},
             {"_direction", JSONValue::string("money_out")}, {"_gross", JSONValue::number(100)},
             {"_net", JSONValue::number(80)}, {"_vat", JSONValue::number(20)},
             {"_vat_profile_id", JSONValue::string(ids["PROF"])}, {"_payment_account_id", JSONValue::string(ids["BANK"])},
             {"_category_account_id", JSONValue::string(ids["COST"])},
             {"_transaction_type", JSONValue::string("software")}, {"_currency", JSONValue::string("SEK")},
             {"_exchange_rate", JSONValue::number(1)}}));
        const QJsonObject posted = QJsonDocument::fromJson(answer.toUtf8()).object();
        ids.insert("TX", posted.value("transaction_id").toString());
        ids.insert("V", posted.value("voucher_id").toString());
        for (const QString& key : ids.keys())
            QVERIFY2(!ids.value(key).isEmpty(), qPrintable(key));
    }

    void reads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Items>("items");
        QTest::addColumn<int>("rows");
        QTest::addColumn<RowCheck>("check");

        const RowCheck none = [](const QJsonObject&) {};
        const auto decodes = [](auto decode) { return RowCheck([decode](const QJsonObject& row) { decode(row); }); };
        const Items ledgerFilters = {{"business_id", "eq.{BA}"},
                                     {"vouchers.voucher_date", "gte.2026-01-01"},
                                     {"vouchers.voucher_date", "lte.2026-12-31"}};

        QTest::newRow("business of the owner")
            << "/rest/v1/businesses" << Items{{"select", "*"}, {"owner_id", "eq.{U}"}, {"order", "created_at.asc"}, {"limit", "1"}}
            << 1 << decodes(&Business::fromJson);
        QTest::newRow("profile of the owner")
            << "/rest/v1/profiles" << Items{{"select", "company_name"}, {"id", "eq.{U}"}, {"limit", "1"}} << 1 << none;
        QTest::newRow("active accounts")
            << "/rest/v1/accounts"
            << Items{{"select", "id, business_id, account_number, name, account_class, account_type, active, "
                                "default_vat_profile_id"},
                     {"active", "eq.true"},
                     {"order", "account_number"}}
            << -1 << decodes(&Account::fromJson);
        QTest::newRow("active VAT profiles")
            << "/rest/v1/vat_profiles" << Items{{"select", "*"}, {"active", "eq.true"}} << -1 << decodes(&VatProfile::fromJson);
        QTest::newRow("every VAT profile") << "/rest/v1/vat_profiles" << Items{{"select", "*"}} << -1
                                           << decodes(&VatProfile::fromJson);
        QTest::newRow("customers found by a search")
            << "/rest/v1/customers"
            << Items{{"select", "*"},
                     {"business_id", "eq.{BA}"},
                     {"or", "(name.ilike.*umeå*,email.ilike.*umeå*,organization_number.ilike.*umeå*,city.ilike.*umeå*)"},
                     {"order", "name.asc"}}
            << 1 << decodes(&Customer::fromJson);
        QTest::newRow("recurring templates")
            << "/rest/v1/recurring_transactions"
            << Items{{"select", "*"}, {"business_id", "eq.{BA}"}, {"owner_id", "eq.{U}"}, {"order", "next_execution_date"}}
            << 1 << none;
        QTest::newRow("template schedule")
            << "/rest/v1/recurring_transactions"
            << Items{{"select", "next_execution_date, end_date, frequency"}, {"id", "eq.{REC}"}, {"owner_id", "eq.{U}"},
                     {"limit", "1"}}
            << 1 << none;
        QTest::newRow("receipts")
            << "/rest/v1/kvitton" << Items{{"select", "*"}, {"business_id", "eq.{BA}"}, {"order", "created_at.desc"}}
            << 1 << decodes(&Receipt::fromJson);
        QTest::newRow("ledger lines")
            << "/rest/v1/voucher_lines"
            << Items{{"select", "id, account_id, debit, credit, voucher_id, accounts!inner(account_number, name, "
                                "account_type), vouchers!inner(voucher_date, business_id)"}}
                   + ledgerFilters
            << 3 << RowCheck([](const QJsonObject& row) {
                   QVERIFY(row.value("accounts").toObject().value("account_number").isString());
                   QVERIFY(row.value("vouchers").toObject().value("voucher_date").isString());
               });
        QTest::newRow("VAT lines")
            << "/rest/v1/voucher_lines"
            << Items{{"select", "id, account_id, debit, credit, vat_amount, vat_profile_id, voucher_id, "
                                "vouchers!inner(voucher_date, voucher_number, business_id)"}}
                   + ledgerFilters
            << 3 << RowCheck([](const QJsonObject& row) {
                   QVERIFY(row.value("vat_amount").isDouble());
                   QVERIFY(row.value("vouchers").toObject().value("voucher_number").isDouble());
               });
        QTest::newRow("VAT-period lines")
            << "/rest/v1/voucher_lines"
            << Items{{"select", "id, account_id, debit, credit, vat_amount, vat_profile_id, voucher_id, "
                                "vouchers!inner(voucher_series, voucher_number, voucher_date, description, business_id)"}}
                   + ledgerFilters
            << 3 << none;
        QTest::newRow("a later year has no ledger lines")
            << "/rest/v1/voucher_lines"
            << Items{{"select", "id, vouchers!inner(voucher_date, business_id)"},
                     {"business_id", "eq.{BA}"},
                     {"vouchers.voucher_date", "gte.2027-01-01"}}
            << 0 << none;
        QTest::newRow("transactions, newest first")
            << "/rest/v1/bookkeeping_transactions"
            << Items{{"select", "*"}, {"business_id", "eq.{BA}"}, {"order", "transaction_date.desc,created_at.desc"},
                     {"limit", "300"}}
            << 1 << decodes(&BookkeepingTransaction::fromJson);
        QTest::newRow("transactions of a period")
            << "/rest/v1/bookkeeping_transactions"
            << Items{{"select", "id, voucher_id, transaction_date, description"}, {"business_id", "eq.{BA}"},
                     {"transaction_date", "gte.2026-01-01"}, {"transaction_date", "lte.2026-03-31"}}
            << 1 << none;
        QTest::newRow("unposted transactions")
            << "/rest/v1/bookkeeping_transactions"
            << Items{{"select", "id, voucher_id, transaction_date, description"}, {"business_id", "eq.{BA}"},
                     {"voucher_id", "is.null"}, {"transaction_date", "gte.2025-10-01"},
                     {"transaction_date", "lte.2025-12-31"}}
            << 0 << none;
        QTest::newRow("voucher list")
            << "/rest/v1/vouchers"
            << Items{{"select", "id, voucher_series, voucher_number, voucher_date, description, source_type, "
                                "reversed_by_voucher_id, voucher_lines(debit)"},
                     {"business_id", "eq.{BA}"},
                     {"order", "voucher_date.desc,voucher_number.desc"},
                     {"limit", "200"}}
            << 1 << RowCheck([](const QJsonObject& row) { QCOMPARE(row.value("voucher_lines").toArray().size(), 3); });
        QTest::newRow("voucher")
            << "/rest/v1/vouchers" << Items{{"select", "*"}, {"business_id", "eq.{BA}"}, {"id", "eq.{V}"}, {"limit", "1"}}
            << 1 << none;
        QTest::newRow("voucher detail lines")
            << "/rest/v1/voucher_lines"
            << Items{{"select", "id, line_no, debit, credit, description, accounts(account_number, name)"},
                     {"voucher_id", "eq.{V}"},
                     {"order", "line_no"}}
            << 3 << RowCheck([](const QJsonObject& row) { QVERIFY(row.value("accounts").toObject().value("name").isString()); });
        QTest::newRow("voucher reference")
            << "/rest/v1/vouchers" << Items{{"select", "id, voucher_series, voucher_number"}, {"id", "eq.{V}"}, {"limit", "1"}}
            << 1 << none;
        QTest::newRow("event of a voucher")
            << "/rest/v1/bookkeeping_transactions"
            << Items{{"select", "counterparty_name, transaction_type"}, {"voucher_id", "eq.{V}"}, {"limit", "1"}} << 1 << none;
        QTest::newRow("receipt of a voucher")
            << "/rest/v1/kvitton" << Items{{"select", "supplier_name, file_name"}, {"voucher_id", "eq.{V}"}, {"limit", "1"}}
            << 0 << none;
        QTest::newRow("invoice of a voucher")
            << "/rest/v1/invoices" << Items{{"select", "invoice_number"}, {"voucher_id", "eq.{V}"}, {"limit", "1"}} << 0
            << none;
        QTest::newRow("invoices with their customer")
            << "/rest/v1/invoices"
            << Items{{"select", "*, customers(name, organization_number, email)"},
                     {"business_id", "eq.{BA}"},
                     {"order", "invoice_date.desc,invoice_number.desc"}}
            << 1 << RowCheck([](const QJsonObject& row) {
                   QCOMPARE(row.value("customers").toObject().value("name").toString(), QStringLiteral("Kundbolaget"));
                   QVERIFY(row.value("invoice_number").isDouble());
               });
        QTest::newRow("invoice lines")
            << "/rest/v1/invoice_lines" << Items{{"select", "*"}, {"invoice_id", "eq.{INV}"}, {"order", "line_no.asc"}}
            << 1 << none;
        QTest::newRow("customer for the PDF")
            << "/rest/v1/customers"
            << Items{{"select", "name, organization_number, vat_number, contact_name, address_line, postal_code, city, "
                                "country_code"},
                     {"id", "eq.{CUST}"},
                     {"business_id", "eq.{BA}"},
                     {"limit", "1"}}
            << 1 << none;
        QTest::newRow("payment accounts")
            << "/rest/v1/accounts"
            << Items{{"select", "id,account_number,name"}, {"active", "eq.true"}, {"account_number", "gte.1900"},
                     {"account_number", "lt.2000"}, {"order", "account_number"}}
            << 2 << none;
        QTest::newRow("fiscal years")
            << "/rest/v1/fiscal_years"
            << Items{{"select", "id,year_start,year_end,closed_at"}, {"business_id", "eq.{BA}"}, {"order", "year_start.desc"}}
            << 1 << none;
    }

    void reads()
    {
        QFETCH(QString, path);
        QFETCH(Items, items);
        QFETCH(int, rows);
        QFETCH(RowCheck, check);

        const TestBackend::Reply reply = send("GET", path, items);
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QJsonArray result = reply.json().array();
        if (rows >= 0)
            QCOMPARE(result.size(), rows);
        else
            QVERIFY(result.size() > 30);
        for (const QJsonValue& row : result) {
            check(row.toObject());
            if (QTest::currentTestFailed())
                return;
        }
    }

    void writes()
    {
        // The business repository's first insert: two keys, the stored row back.
        const BackendSql::Owner newcomer = [&] {
            BackendSql::Owner o;
            o.email = TestBackend::uniqueEmail("queries-new");
            o.userID = backend->createUser(o.email, "test-password-1");
            return o;
        }();
        const QString newToken = BackendSql::accessToken(*backend, newcomer);
        TestBackend::Headers headers = backend->apiHeaders(newToken);
        headers << qMakePair(QByteArray("Prefer"), QByteArray("return=representation"));
        TestBackend::Reply reply = backend->request(
            "POST", "/rest/v1/businesses", headers,
            QJsonDocument(QJsonObject{{"owner_id", newcomer.userID}, {"company_name", "Mitt företag"}}).toJson());
        QVERIFY2(reply.status == 201, reply.body.constData());
        const Business created = Business::fromJson(reply.json().array().at(0));
        QCOMPARE(created.companyName, QStringLiteral("Mitt företag"));

        // The company settings' update body.
        reply = send("PATCH", "/rest/v1/businesses", {{"id", "eq.{BA}"}},
                     QJsonObject{{"company_name", "Frågor AB"}, {"company_type", "enskild_firma"},
                                 {"org_number", "850101-1234"}, {"address_line", QJsonValue::Null},
                                 {"postal_code", "903 25"}, {"city", "Umeå"}, {"country_code", "SE"},
                                 {"accounting_method", "faktureringsmetoden"}, {"vat_registered", true},
                                 {"vat_period", "monthly"}, {"currency", "SEK"},
                                 {"default_payment_account_id", fill("{BANK}")},
                                 {"fiscal_year_start", "2026-07-01"}, {"fiscal_year_end", "2027-06-30"},
                                 {"accounting_year", 2026}});
        QVERIFY2(reply.status == 200, reply.body.constData());
        const Business updated = Business::fromJson(reply.json().array().at(0));
        QCOMPARE(updated.defaultPaymentAccountID, std::optional<QString>(ids["BANK"]));
        QCOMPARE(updated.fiscalYearEnd, QStringLiteral("2027-06-30"));

        // A customer with the register's fourteen keys, then linked to the posted event.
        reply = send("POST", "/rest/v1/customers", {},
                     QJsonObject{{"business_id", owner.businessID}, {"name", "Ny kund"}, {"customer_type", "consumer"},
                                 {"active", true}, {"email", QJsonValue::Null}, {"phone", "08-123"},
                                 {"contact_name", QJsonValue::Null}, {"organization_number", QJsonValue::Null},
                                 {"vat_number", QJsonValue::Null}, {"address_line", QJsonValue::Null},
                                 {"postal_code", QJsonValue::Null}, {"city", QJsonValue::Null},
                                 {"country_code", QJsonValue::Null}, {"created_by", owner.userID}});
        QVERIFY2(reply.status == 201, reply.body.constData());
        const Customer customer = Customer::fromJson(reply.json().array().at(0));
        QCOMPARE(customer.countryCode, QStringLiteral("SE")); // an emptied country reads as SE
        reply = send("PATCH", "/rest/v1/bookkeeping_transactions", {{"id", "eq.{TX}"}, {"business_id", "eq.{BA}"}},
                     QJsonObject{{"customer_id", customer.id}});
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.json().array().size(), 1);
        BookkeepingTransaction::fromJson(reply.json().array().at(0));

        // A receipt's draft fields.
        reply = send("PATCH", "/rest/v1/kvitton", {{"id", "eq.{RCPT}"}, {"business_id", "eq.{BA}"}, {"status", "eq.draft"}},
                     QJsonObject{{"supplier_name", "Butiken"}, {"receipt_date", "2026-03-02"}, {"gross_amount", 125},
                                 {"net_amount", 100}, {"vat_amount", 25}, {"vat_rate", 0.25}, {"direction", "money_out"},
                                 {"category_id", "office_supplies"}, {"description", QJsonValue::Null}});
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(Receipt::fromJson(reply.json().array().at(0)).grossAmount, std::optional<double>(125));

        // A template advanced after its posting.
        reply = send("PATCH", "/rest/v1/recurring_transactions", {{"id", "eq.{REC}"}, {"owner_id", "eq.{U}"}},
                     QJsonObject{{"next_execution_date", "2026-04-01"}, {"is_active", true},
                                 {"updated_at", "2026-10-01T09:30:12.345Z"}});
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.json().array().size(), 1);

        // An invoice draft numbered by the server, with its eleven keys and a line; deleting the
        // draft takes the line.
        reply = send("POST", "/rest/v1/rpc/next_invoice_number", {}, QJsonObject{{"_business_id", owner.businessID}});
        QVERIFY2(reply.status == 200, reply.body.constData());
        const qint64 number = reply.body.trimmed().toLongLong();
        QCOMPARE(number, 2);
        reply = send("POST", "/rest/v1/invoices", {},
                     QJsonObject{{"customer_id", fill("{CUST}")}, {"invoice_date", "2026-03-05"},
                                 {"due_date", "2026-04-04"}, {"notes", QJsonValue::Null}, {"subtotal", 1000},
                                 {"vat_total", 250}, {"total", 1250}, {"business_id", owner.businessID},
                                 {"invoice_number", number}, {"status", "draft"}, {"created_by", owner.userID}});
        QVERIFY2(reply.status == 201, reply.body.constData());
        const QString invoice = reply.json().array().at(0).toObject().value("id").toString();
        reply = send("POST", "/rest/v1/invoice_lines", {},
                     QJsonObject{{"invoice_id", invoice}, {"line_no", 1}, {"description", "Arbete"}, {"quantity", 2},
                                 {"unit_price", 500}, {"vat_rate", 0.25}, {"supply_type", "services"},
                                 {"net_amount", 1000}, {"vat_amount", 250}, {"total", 1250}});
        QVERIFY2(reply.status == 201, reply.body.constData());
        reply = send("DELETE", "/rest/v1/invoices",
                     {{"id", "eq." + invoice}, {"business_id", "eq.{BA}"}, {"status", "eq.draft"}});
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(reply.json().array().size(), 1);
        QCOMPARE(backend->exec("select count(*) from invoice_lines where invoice_id = $1", {invoice}).value(0).value(0), "0");
    }
};

QTEST_GUILESS_MAIN(tst_ApplicationQueries)
#include "tst_ApplicationQueries.moc"
