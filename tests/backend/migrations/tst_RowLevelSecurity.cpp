// telmora-test: backend
// Row-level security: a user never reads, adds to, changes or deletes another user's rows,
// in any table; anon reaches nothing; the ledger is read-only for everyone.
#include "support/BackendSql.h"

#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>
#include <stdexcept>

using BackendSql::execAs;
using BackendSql::literal;

namespace {

// Just anonReachesNoTable loops over this list; anotherUserCannotTouchTheRows_data names its
// tables row by row, so a new table has to be entered in both to be covered. voucher_number_series
// has no data row there, since even its owner may not count its rows, and gets a test of its own.
const QStringList tables = {"profiles",      "businesses", "accounts",        "vat_profiles",
                            "fiscal_years",  "customers",  "recurring_transactions",
                            "kvitton",       "bookkeeping_transactions", "vouchers",
                            "voucher_lines", "invoices",   "invoice_lines",   "vat_periods",
                            "voucher_number_series"};

// The error text of a statement, or none when it succeeded.
template <typename F> std::optional<QString> failure(F&& run)
{
    // Only std::runtime_error is turned into text; an exception of another type passes through and
    // ends the test.
    try {
        run();
        return std::nullopt;
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
}

// Postgres refuses in two ways: a row that breaks a policy's check gives a row-level security
// error, and a missing grant gives permission denied. Success and other errors, such as a unique
// or foreign key clash, return false, so a statement that fails for an unrelated reason does not
// count as refused.
bool isRefusal(const std::optional<QString>& error)
{
    return error && (error->contains("row-level security") || error->contains("permission denied"));
}

} // namespace

// initTestCase fills A's business and keeps the ids of its rows; the tests then send statements as
// B, as anon or as A and judge the error text or the number of rows touched. The rows are shared
// by the tests and not reset between them.
class tst_RowLevelSecurity : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // Set in initTestCase: a's business holds the rows under test, and b is the user who must not
    // reach them.
    BackendSql::Owner a, b;
    QHash<QString, QString> ids; // A's rows and the two users, written {name} in statements

    // The braces belong to the replaced text, so {B} does not match inside {BA} and the hash's
    // arbitrary order does no harm. A name that is not in ids yet stays as written and reaches the
    // server with its braces.
    QString fill(QString sql) const
    {
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            sql.replace("{" + it.key() + "}", it.value());
        return sql;
    }

    // Runs the statement as the given user after filling in the ids, and returns the first column
    // of the first row. No row gives an empty string, while a refused statement throws, which is
    // why callers that expect a refusal wrap this in failure.
    QString one(const QString& userID, const QString& sql) const { return execAs(*backend, userID, fill(sql)).value(0).value(0); }

    // Hashes the whole row as JSON, so a change to any column shows. It goes through backend->exec
    // instead of execAs, so the answer does not depend on what A or B may read. The id is not
    // filled in here: callers pass a real one. A missing row gives an empty string.
    QString fingerprint(const QString& table, const QString& id) const
    {
        return backend->exec(QStringLiteral("select md5(row_to_json(t)::text) from %1 t where id = %2")
                                 .arg(table, literal(id)))
            .value(0)
            .value(0);
    }

private slots:
    void initTestCase()
    {
        backend.emplace();
        // Two separate owners, each with a user and a business, so that a row of the one is
        // foreign to the other.
        a = BackendSql::createOwner(*backend, QStringLiteral("rls-a"));
        b = BackendSql::createOwner(*backend, QStringLiteral("rls-b"));
        // These four come first because the statements below are written with {A} and {BA}.
        ids = {{"A", a.userID}, {"B", b.userID}, {"BA", a.businessID}, {"BB", b.businessID}};

        // Runs as A and stores the returned id under the name. Each statement is filled with the
        // ids gathered so far, so the order counts: REC needs PROF, COST and ACC, INV needs CUST,
        // and INVLINE needs INV. An insert that A is not allowed to make throws here.
        const auto setUp = [&](const QString& name, const QString& sql) { ids.insert(name, one(a.userID, sql)); };
        // The accounts, the VAT profile and the fiscal year are looked up and not inserted: they
        // are expected to exist once createOwner has returned.
        setUp("ACC", "select id from accounts where business_id = '{BA}' and account_number = '1930'");
        setUp("COST", "select id from accounts where business_id = '{BA}' and account_number = '6570'");
        setUp("PROF", "select id from vat_profiles where business_id = '{BA}' and code = 'PURCHASE_NO_VAT'");
        setUp("FY", "select id from fiscal_years where business_id = '{BA}'");
        setUp("PROFILE", "insert into profiles (id, company_name) values ('{A}', 'A AB') returning id");
        setUp("CUST", "insert into customers (business_id, name, created_by) values ('{BA}', 'Kund A', '{A}') returning id");
        setUp("RCPT", "insert into kvitton (business_id, file_name, storage_path, uploaded_by) "
                      "values ('{BA}', 'kvitto.pdf', '{A}/kvitto.pdf', '{A}') returning id");
        setUp("REC", "insert into recurring_transactions (business_id, description, vat_profile_id, "
                     "category_account_id, payment_account_id, start_date, next_execution_date) "
                     "values ('{BA}', 'Bankavgift', '{PROF}', '{COST}', '{ACC}', '2026-01-25', '2026-01-25') returning id");
        setUp("INV", "insert into invoices (business_id, customer_id, invoice_date, created_by) "
                     "values ('{BA}', '{CUST}', '2026-03-01', '{A}') returning id");
        setUp("INVLINE", "insert into invoice_lines (invoice_id, line_no, description, quantity, unit_price) "
                         "values ('{INV}', 1, 'Arbete', 1, 100) returning id");

        // The two lines balance, 50 on the cost account against 50 on the bank account, and the
        // amounts sent below agree with them: gross 50 = net 50 + VAT 0.
        DraftVoucherLine cost{ids["COST"], 50, 0, 0, ids["PROF"], "Avgift"};
        DraftVoucherLine bank{ids["ACC"], 0, 50, 0, std::nullopt, "Avgift"};
        // The voucher, its lines and the transaction are made by the posting function, called as
        // A, and not by inserts into the ledger tables.
        const QString answer = one(a.userID, BackendSql::functionCall("post_bookkeeping_transaction", {
            {"_business_id", JSONValue::string(a.businessID)}, {"_date", JSONValue::string("2026-03-01")},
            {"_description", JSONValue::string("Avgift")},
            {"_lines", JSONValue::array({cost.rpcObject(), bank.rpcObject()})},
            {"_direction", JSONValue::string("money_out")}, {"_gross", JSONValue::number(50)},
            {"_net", JSONValue::number(50)}, {"_vat", JSONValue::number(0)},
            {"_vat_profile_id", JSONValue::string(ids["PROF"])}, {"_payment_account_id", JSONValue::string(ids["ACC"])},
            {"_category_account_id", JSONValue::string(ids["COST"])}, {"_transaction_type", JSONValue::string("bank_fees")},
            {"_currency", JSONValue::string("SEK")}, {"_exchange_rate", JSONValue::number(1)}}));
        // One JSON answer names both new rows. If a key were absent, toString would give an empty
        // string, which the check at the end of this method catches.
        const QJsonObject posted = QJsonDocument::fromJson(answer.toUtf8()).object();
        ids.insert("TX", posted.value("transaction_id").toString());
        ids.insert("VOUCHER", posted.value("voucher_id").toString());
        ids.insert("LINE", backend->exec(fill("select id from voucher_lines where voucher_id = '{VOUCHER}' and line_no = 1"))
                               .value(0).value(0));
        // Inserted through backend->exec and not as A. Index 0 is January to March; the insert
        // tried in the data below uses index 1, April to June, so it does not collide with this
        // row.
        ids.insert("PERIOD", backend->exec(fill("insert into vat_periods (business_id, period_type, period_year, "
                                                "period_index, period_start, period_end) values ('{BA}', 'quarterly', "
                                                "2026, 0, '2026-01-01', '2026-03-31') returning id"))
                                 .value(0).value(0));
        // A lookup that found nothing has left an empty id. Stopping here names the missing key,
        // and Qt Test then skips the tests instead of running them on rows that do not exist.
        for (const QString& key : ids.keys())
            QVERIFY2(!ids.value(key).isEmpty(), qPrintable(key));
    }

    void anotherUserCannotTouchTheRows_data()
    {
        // The id, insert and change are kept with their {name} marks and filled in by the test.
        // The change is the part after "set" in an update.
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("change");

        // The table name doubles as the name of the data row, so a failure says which table let
        // something through.
        const auto row = [](const char* table, const char* id, const char* insert, const char* change) {
            QTest::newRow(table) << QString(table) << QString(id) << QString(insert) << QString(change);
        };
        // A already has a profile with this id, so without a policy the insert would end in a
        // duplicate key error. That text is not a refusal to isRefusal, so the policy itself has
        // to answer.
        row("profiles", "{A}", "insert into profiles (id, company_name) values ('{A}', 'Intrång')", "company_name = 'Intrång'");
        row("businesses", "{BA}", "insert into businesses (owner_id, company_name) values ('{A}', 'Intrång')",
            "company_name = 'Intrång'");
        row("accounts", "{ACC}",
            "insert into accounts (business_id, account_number, name, account_type, account_class) "
            "values ('{BA}', '1999', 'Intrång', 'asset', 1)",
            "name = 'Intrång'");
        row("vat_profiles", "{PROF}", "insert into vat_profiles (business_id, code, name) values ('{BA}', 'X', 'Intrång')",
            "name = 'Intrång'");
        row("fiscal_years", "{FY}",
            "insert into fiscal_years (business_id, year_start, year_end) values ('{BA}', '2030-01-01', '2030-12-31')",
            "closed_at = now()");
        row("customers", "{CUST}", "insert into customers (business_id, name) values ('{BA}', 'Intrång')",
            "name = 'Intrång'");
        // B names itself as owner_id on a row in A's business. A policy that looked at owner_id
        // alone would let this in, so the refusal has to rest on the business.
        row("recurring_transactions", "{REC}",
            "insert into recurring_transactions (business_id, owner_id, description, vat_profile_id, "
            "category_account_id, payment_account_id, start_date, next_execution_date) "
            "values ('{BA}', '{B}', 'Intrång', '{PROF}', '{COST}', '{ACC}', '2026-01-01', '2026-01-01')",
            "description = 'Intrång'");
        row("kvitton", "{RCPT}", "insert into kvitton (business_id, file_name) values ('{BA}', 'intrang.pdf')",
            "supplier_name = 'Intrång'");
        // customer_id is the one column here that the owner may change, as
        // theLedgerIsReadOnlyForItsOwner shows. The update therefore tests whose row it is, where
        // another column would be stopped by the missing grant.
        row("bookkeeping_transactions", "{TX}",
            "insert into bookkeeping_transactions (business_id, transaction_date, direction) "
            "values ('{BA}', '2026-03-01', 'money_out')",
            "customer_id = null");
        // Number 99 is far from the one voucher posted in the setup, so a clash of numbers is not
        // what stops the insert.
        row("vouchers", "{VOUCHER}",
            "insert into vouchers (business_id, voucher_number, voucher_date, source_type) "
            "values ('{BA}', 99, '2026-03-01', 'manual')",
            "description = 'Intrång'");
        row("voucher_lines", "{LINE}",
            "insert into voucher_lines (voucher_id, business_id, line_no, account_id, debit) "
            "values ('{VOUCHER}', '{BA}', 9, '{ACC}', 1)",
            "description = 'Intrång'");
        row("invoices", "{INV}",
            "insert into invoices (business_id, invoice_number, invoice_date) values ('{BA}', 99, '2026-03-01')",
            "notes = 'Intrång'");
        row("invoice_lines", "{INVLINE}", "insert into invoice_lines (invoice_id, line_no) values ('{INV}', 9)",
            "description = 'Intrång'");
        row("vat_periods", "{PERIOD}",
            "insert into vat_periods (business_id, period_type, period_year, period_index, period_start, period_end) "
            "values ('{BA}', 'quarterly', 2026, 1, '2026-04-01', '2026-06-30')",
            "reviewed_at = now()");
    }

    void anotherUserCannotTouchTheRows()
    {
        QFETCH(QString, table);
        QFETCH(QString, id);
        QFETCH(QString, insert);
        QFETCH(QString, change);
        // Filled once here because fingerprint sends the id as it stands; one would have filled it
        // by itself.
        id = fill(id);
        const QString before = fingerprint(table, id);
        // Without this, a row that never existed would have an empty fingerprint before and after,
        // and the last comparison would pass on nothing.
        QVERIFY(!before.isEmpty());

        // The owner sees the row; the other user does not.
        QCOMPARE(one(a.userID, QStringLiteral("select count(*) from %1 where id = '%2'").arg(table, id)), "1");
        // A read of hidden rows is not an error: the policy filters them out and the count comes
        // back as 0.
        QCOMPARE(one(b.userID, QStringLiteral("select count(*) from %1 where id = '%2'").arg(table, id)), "0");

        // An insert cannot be filtered silently the way a read can, so an error is required. If it
        // succeeds, inserted is empty, isRefusal is false and the fallback text is shown.
        const auto inserted = failure([&] { execAs(*backend, b.userID, fill(insert)); });
        QVERIFY2(isRefusal(inserted), qPrintable(inserted.value_or("the insert into another user's business succeeded")));

        // A change or deletion either finds no row or is refused outright.
        for (const QString& statement :
             {QStringLiteral("with c as (update %1 set %2 where id = '%3' returning 1) select count(*) from c")
                  .arg(table, fill(change), id),
              QStringLiteral("with c as (delete from %1 where id = '%2' returning 1) select count(*) from c")
                  .arg(table, id)}) {
            // Stays empty when the statement throws, and an empty optional is not equal to "0". So
            // either the count is 0, because the policy hid the row, or the error must be a
            // refusal. A count of 1 fails, and so does an unrelated error such as a foreign key
            // clash.
            std::optional<QString> count;
            const auto error = failure([&] { count = one(b.userID, statement); });
            QVERIFY2(count == "0" || isRefusal(error), qPrintable(statement + ": " + error.value_or(count.value_or(""))));
        }
        // Read past the policies once more: whatever B was told, the stored row is the same in
        // every column.
        QCOMPARE(fingerprint(table, id), before);
    }

    void theNumberSeriesIsNobodysToRead()
    {
        // A has posted a voucher in the setup and is still refused. An error is needed here: a
        // policy that merely hid the rows would answer 0 and fail the test.
        const auto error = failure([&] { one(a.userID, "select count(*) from voucher_number_series"); });
        QVERIFY(isRefusal(error));
    }

    void anonReachesNoTable()
    {
        for (const QString& table : tables) {
            // Stricter than isRefusal: anon must lack the grant itself. A table that anon may
            // select from but whose rows are hidden would answer 0 without an error and fail here.
            const auto error = failure([&] { BackendSql::execAsAnon(*backend, "select count(*) from " + table); });
            QVERIFY2(error && error->contains("permission denied"), qPrintable(table));
        }
        // The arguments need not form a valid posting, since permission denied is the only answer
        // that passes. The names must match the function's parameters, though, or Postgres reports
        // an unknown function instead.
        const auto error = failure([&] {
            BackendSql::execAsAnon(*backend, fill("select post_bookkeeping_transaction(_business_id => '{BA}', "
                                                  "_date => '2026-01-01', _description => '', _lines => '[]', "
                                                  "_direction => 'money_out', _gross => 1, _net => 1, _vat => 0, "
                                                  "_vat_profile_id => '{PROF}', _payment_account_id => '{ACC}', "
                                                  "_category_account_id => '{COST}', _transaction_type => 'x', "
                                                  "_currency => 'SEK', _exchange_rate => 1)"));
        });
        QVERIFY2(error && error->contains("permission denied"), qPrintable(error.value_or("anon could post")));
    }

    // Booked data is changed by no one; the one change a client may make to a posted event
    // is linking one of its own customers.
    void theLedgerIsReadOnlyForItsOwner()
    {
        for (const QString& statement : {QStringLiteral("update vouchers set description = 'x' where id = '{VOUCHER}'"),
                                         QStringLiteral("delete from vouchers where id = '{VOUCHER}'"),
                                         QStringLiteral("update voucher_lines set debit = 60 where id = '{LINE}'"),
                                         QStringLiteral("delete from voucher_lines where id = '{LINE}'"),
                                         QStringLiteral("update bookkeeping_transactions set gross_amount = 1 where id = '{TX}'"),
                                         QStringLiteral("delete from bookkeeping_transactions where id = '{TX}'"),
                                         QStringLiteral("update vat_periods set closed_at = now() where id = '{PERIOD}'")}) {
            // Permission denied is required and not just zero rows changed: A owns these rows and
            // can see them, so a policy on ownership would not hold A back.
            const auto error = failure([&] { one(a.userID, statement); });
            QVERIFY2(error && error->contains("permission denied"), qPrintable(statement));
        }
        // The same table refused a change of gross_amount above, so the right to update is given
        // by column. The count of 1 shows that the row was really changed.
        QCOMPARE(one(a.userID, "with c as (update bookkeeping_transactions set customer_id = '{CUST}' "
                               "where id = '{TX}' returning 1) select count(*) from c"),
                 "1");

        // Created by B in B's own business. The id is not stored in ids, so it is joined into the
        // next statement by hand.
        const QString otherCustomer = one(b.userID, "insert into customers (business_id, name) values ('{BB}', 'Kund B') returning id");
        // The row is A's and the column is open to A, so neither policy nor grant stops this. The
        // foreign key has to, which means it must tie the customer to the same business and not
        // just to an existing customer.
        const auto error = failure([&] {
            one(a.userID, "update bookkeeping_transactions set customer_id = '" + otherCustomer + "' where id = '{TX}'");
        });
        QVERIFY2(error && error->contains("foreign key"), qPrintable(error.value_or("linked another business's customer")));

        // A foreign key error is expected and not a refusal: what holds the business in place is
        // the rows that refer to it.
        const auto deleted = failure([&] { one(a.userID, "delete from businesses where id = '{BA}'"); });
        QVERIFY2(deleted && deleted->contains("foreign key"), qPrintable(deleted.value_or("a business with a ledger was deleted")));
    }

    void documentsStayInTheOwnersFolder()
    {
        // The first part of the object's name is the user's id, and the checks below turn on that
        // folder.
        backend->exec(fill("insert into storage.objects (bucket_id, name, owner) "
                           "values ('bookkeeping-documents', '{A}/kvitto.pdf', '{A}')"));
        QCOMPARE(one(a.userID, "select count(*) from storage.objects where name = '{A}/kvitto.pdf'"), "1");
        QCOMPARE(one(b.userID, "select count(*) from storage.objects where name = '{A}/kvitto.pdf'"), "0");
        // B's delete raises no error; it finds no object, because the policy hides A's folder.
        QCOMPARE(one(b.userID, "with c as (delete from storage.objects where name = '{A}/kvitto.pdf' returning 1) "
                               "select count(*) from c"),
                 "0");
        // B gives itself as owner, so the refusal has to come from the folder in the name and not
        // from the owner column.
        const auto intruder = failure([&] {
            one(b.userID, "insert into storage.objects (bucket_id, name, owner) "
                          "values ('bookkeeping-documents', '{A}/intrang.pdf', '{B}')");
        });
        QVERIFY(isRefusal(intruder));
        // The counterpart: the same insert into B's own folder goes through, so the refusal above
        // is not a ban on all uploads.
        QCOMPARE(one(b.userID, "with c as (insert into storage.objects (bucket_id, name, owner) values "
                               "('bookkeeping-documents', '{B}/eget.pdf', '{B}') returning 1) select count(*) from c"),
                 "1");
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_RowLevelSecurity)
#include "tst_RowLevelSecurity.moc"
