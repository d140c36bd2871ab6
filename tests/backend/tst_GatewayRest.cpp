// telmora-test: backend
// /rest/v1 over HTTP against tables of this test's own, guarded by row-level security
// policies of the same shape as the application's.
#include "support/TestBackend.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The script can run again on a database that already holds these tables: they are dropped first,
// and cascade takes along what depends on them, such as gwt_customers_of with its row type.
// gwt_lines has no business column, so its policy reaches the owner through the invoice.
// PostgreSQL lets PUBLIC execute a new function, hence the explicit revokes: gwt_locked is left
// with no grant to authenticated, while gwt_add keeps that grant and loses the public one, which
// shuts out anonymous callers.
const char* kSchema = R"(
drop table if exists gwt_lines, gwt_invoices, gwt_customers, gwt_businesses cascade;
create table gwt_businesses (
  id uuid primary key default gen_random_uuid(),
  owner_id uuid not null references auth.users (id),
  company_name text not null,
  created_at timestamptz default now());
create table gwt_customers (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references gwt_businesses (id) on delete cascade,
  name text not null,
  email text,
  city text,
  created_at timestamptz default now());
create table gwt_invoices (
  id uuid primary key default gen_random_uuid(),
  business_id uuid not null references gwt_businesses (id) on delete cascade,
  customer_id uuid references gwt_customers (id),
  invoice_number int,
  invoice_date date not null,
  total numeric(12,2) not null default 0,
  status text not null default 'draft' check (status in ('draft', 'sent', 'paid')),
  note text,
  created_at timestamptz default now(),
  unique (business_id, invoice_number));
create table gwt_lines (
  id uuid primary key default gen_random_uuid(),
  invoice_id uuid not null references gwt_invoices (id) on delete cascade,
  line_no int not null,
  amount numeric(12,2) not null);
alter table gwt_businesses enable row level security;
alter table gwt_customers enable row level security;
alter table gwt_invoices enable row level security;
alter table gwt_lines enable row level security;
grant select, insert, update, delete on gwt_businesses, gwt_customers, gwt_invoices, gwt_lines to authenticated;
create policy own on gwt_businesses to authenticated
  using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));
create policy own on gwt_customers to authenticated
  using (exists (select 1 from gwt_businesses b where b.id = business_id and b.owner_id = (select auth.uid())))
  with check (exists (select 1 from gwt_businesses b where b.id = business_id and b.owner_id = (select auth.uid())));
create policy own on gwt_invoices to authenticated
  using (exists (select 1 from gwt_businesses b where b.id = business_id and b.owner_id = (select auth.uid())))
  with check (exists (select 1 from gwt_businesses b where b.id = business_id and b.owner_id = (select auth.uid())));
create policy own on gwt_lines to authenticated
  using (exists (select 1 from gwt_invoices i join gwt_businesses b on b.id = i.business_id
                 where i.id = invoice_id and b.owner_id = (select auth.uid())))
  with check (exists (select 1 from gwt_invoices i join gwt_businesses b on b.id = i.business_id
                 where i.id = invoice_id and b.owner_id = (select auth.uid())));

create or replace function gwt_add(_a int, _b int default 2) returns int language sql as $$ select _a + _b $$;
create or replace function gwt_customers_of(_business_id uuid) returns setof gwt_customers
  language sql stable as $$ select * from gwt_customers where business_id = _business_id order by name $$;
create or replace function gwt_receipt(_business_id uuid, _note text default null) returns json
  language sql as $$ select json_build_object('business_id', _business_id, 'note', _note) $$;
create or replace function gwt_refuse(_why text) returns text language plpgsql as $$
begin raise exception 'refused: %', _why; end $$;
create or replace function gwt_nothing() returns void language sql as $$ select $$;
create or replace function gwt_locked() returns void language sql stable as $$ select $$;
revoke execute on function gwt_locked() from public;
create or replace function gwt_refuse_quietly() returns void language plpgsql stable as $$
begin raise exception 'refused quietly'; end $$;
create or replace function gwt_sum(_values int[]) returns int language sql as $$ select sum(v)::int from unnest(_values) v $$;
grant execute on function gwt_add(int, int), gwt_customers_of(uuid), gwt_receipt(uuid, text), gwt_refuse(text),
  gwt_nothing(), gwt_sum(int[]), gwt_refuse_quietly() to authenticated;
revoke execute on function gwt_add(int, int) from public;
)";

// Encodes everything but unreserved characters, as UTF-8, so that an ampersand, comma, quote or
// parenthesis in a value cannot split the query string. "Malmö" becomes Malm%C3%B6. Encode a value
// once only; a second pass would turn the percent signs into data.
QByteArray pct(const QString& s) { return QUrl::toPercentEncoding(s); }

// Reads the signing key from the backend's data directory, so that credentials() can make tokens
// that differ from a real one in a single point. An unreadable file gives an empty string, which
// the caller must check for.
QString secretOfTestBackend()
{
    QFile f(qEnvironmentVariable("TELMORA_TEST_BACKEND_DIR") + "/data/jwt-secret");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A line end left on the key would change the HMAC and spoil even the token that is meant to
    // be valid.
    return QString::fromUtf8(f.readAll()).trimmed();
}

// JWT parts use the URL alphabet without padding: the single byte "a" gives "YQ", not "YQ==".
QByteArray b64url(const QByteArray& b) { return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals); }

// Signs with HMAC-SHA256 whatever the header claims. The HS512 row of credentials() relies on
// this: its header names one algorithm while the signature comes from another.
QString makeToken(const QJsonObject& header, const QJsonObject& claims, const QByteArray& key)
{
    // The signature covers the encoded text with its dot, not the raw JSON, so the same bytes must
    // be both signed and sent.
    QByteArray input = b64url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + "."
                       + b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    // hash() returns the 32 raw bytes of the digest, which become 43 characters in the token. A
    // hex digest would not be a valid JWT signature.
    QByteArray sig = QMessageAuthenticationCode::hash(input, key, QCryptographicHash::Sha256);
    return QString::fromLatin1(input + "." + b64url(sig));
}

} // namespace

// Qt Test runs initTestCase first and then the slots in order of declaration, calling each test
// once for every row of its _data partner. The tests share one set of rows: A has 3 customers, 5
// invoices and 4 invoice lines, B has one customer and one invoice. Many expectations count these
// rows, so a test that adds to them must remove its additions before it ends.
class tst_GatewayRest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> backend;
    // Filled once by initTestCase and only read afterwards. The ids are kept as text, ready to be
    // put into targets, JSON bodies and SQL parameters.
    QString userA, userB, tokenA, tokenB, businessA, businessB;
    QStringList customers; // Anna, Bertil, Cecilia (of A)

    // The target goes out as given, so the caller encodes whatever needs it. Extra headers are
    // appended after the usual ones for this token.
    TestBackend::Reply get(const QString& target, const QString& token, TestBackend::Headers extra = {})
    {
        return backend->request("GET", target, backend->apiHeaders(token) + extra);
    }
    // Takes the body before the extra headers, the reverse of request(), because more calls here
    // have a body than have headers of their own.
    TestBackend::Reply send(const QByteArray& method, const QString& target, const QString& token,
                            const QByteArray& body = {}, TestBackend::Headers extra = {})
    {
        return backend->request(method, target, backend->apiHeaders(token) + extra, body);
    }
    // An error reply is a JSON object, and array() on an object gives an empty array. A test that
    // expects no rows must therefore also check the status or the raw body, or a failure would
    // look like an empty result.
    static QJsonArray rows(const TestBackend::Reply& r) { return r.json().array(); }

private slots:
    // The order matters: the tables must exist before the rows, the users before the businesses
    // that refer to them, and the customers before the invoices that use their ids. The rows are
    // inserted directly in SQL, so the tests do not depend on the gateway's own writes for their
    // starting point.
    void initTestCase()
    {
        backend = std::make_unique<TestBackend>();
        backend->exec(kSchema);
        // Fresh addresses let the test run again on a backend that still has the users of an
        // earlier run.
        const QString a = TestBackend::uniqueEmail("rest-a"), b = TestBackend::uniqueEmail("rest-b");
        userA = backend->createUser(a, "lösenord-a");
        userB = backend->createUser(b, "lösenord-b");
        tokenA = backend->accessToken(a, "lösenord-a");
        tokenB = backend->accessToken(b, "lösenord-b");
        // "returning id" gives one row with one column, hence value(0).value(0). If the insert
        // returned no row, this would be an empty string and not a crash.
        businessA = backend->exec("insert into gwt_businesses (owner_id, company_name) values ($1, 'A firma') returning id",
                                  {userA}).value(0).value(0);
        businessB = backend->exec("insert into gwt_businesses (owner_id, company_name) values ($1, 'B firma') returning id",
                                  {userB}).value(0).value(0);
        // The names are chosen for the filter tests: the second has a comma and an ampersand, the
        // third has parentheses. Cecilia's address is the only one under example.com, and Bertil
        // has no city, which gives the embed tests a null to work with.
        for (const auto& [name, email, city] : QList<std::tuple<QString, QString, QString>>{
                 {"Anna Andersson", "anna@example.se", "Malmö"},
                 {"Bertil, Berg & Co", "bertil@example.se", QString()},
                 {"Cecilia (C) Ek", "cecilia@example.com", "Umeå"}})
            customers << backend->exec("insert into gwt_customers (business_id, name, email, city) values ($1, $2, $3, $4) "
                                       "returning id", {businessA, name, email, city}).value(0).value(0);
        // This row belongs to B, so a query by A that returns four customers shows that the
        // policies were not applied.
        backend->exec("insert into gwt_customers (business_id, name) values ($1, 'B kund')", {businessB});
        // Invoices 1..5 of A: 1-3 with customers, 4-5 without; dates spread over 2025.
        const QStringList dates = {"2025-01-15", "2025-03-31", "2025-04-01", "2025-06-30", "2025-12-31"};
        // Invoice i + 1 gets the total 100 * (i + 1) + 0.50, that is 100.50 up to 500.50, and the
        // note "not 1" to "not 4". The fifth has no note. A null QString stands for SQL NULL here,
        // and the is.null rows below count on it.
        for (int i = 0; i < 5; ++i) {
            const QString inv = backend->exec(
                "insert into gwt_invoices (business_id, customer_id, invoice_number, invoice_date, total, note) "
                "values ($1, $2, $3, $4, $5, $6) returning id",
                {businessA, i < 3 ? customers[i] : QString(), QString::number(i + 1), dates[i],
                 QString::number(100 * (i + 1)) + ".50", i == 4 ? QString() : "not " + QString::number(i + 1)})
                .value(0).value(0);
            // i % 3 gives invoices 1 to 5 the line counts 0, 1, 2, 0 and 1, four in all. Other
            // tests compare with both the list and the sum.
            for (int l = 1; l <= i % 3; ++l)
                backend->exec("insert into gwt_lines (invoice_id, line_no, amount) values ($1, $2, 10)",
                              {inv, QString::number(l)});
        }
        // B also has an invoice number 1, which the unique constraint allows because it covers
        // business and number together. If it leaked into A's results, the lists of numbers would
        // show 1 twice.
        backend->exec("insert into gwt_invoices (business_id, invoice_number, invoice_date) values ($1, 1, '2025-02-01')",
                      {businessB});
    }

    // Expected keys are written in alphabetical order, since the test compares sorted names and
    // not the order of the select list.
    void selectForms_data()
    {
        QTest::addColumn<QString>("select");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("star") << "*" << QStringList{"business_id", "city", "created_at", "email", "id", "name"};
        QTest::newRow("list") << "id,name" << QStringList{"id", "name"};
        // Blanks after the commas must not become part of the column names.
        QTest::newRow("list with spaces") << "id, name,  email" << QStringList{"email", "id", "name"};
        // With alias:column the reply uses the alias as key, and the real name "name" must be
        // gone.
        QTest::newRow("alias") << "id, kund:name" << QStringList{"id", "kund"};
    }
    void selectForms()
    {
        QFETCH(QString, select);
        QFETCH(QStringList, keys);
        // The select text is encoded as a whole, so its blanks, commas and colon reach the gateway
        // unchanged.
        auto r = get("/rest/v1/gwt_customers?select=" + pct(select) + "&order=name", tokenA);
        QCOMPARE(r.status, 200);
        QCOMPARE(rows(r).size(), 3);
        // Only the first row is examined. That is enough, as a row has its keys even where the
        // value is null.
        QStringList got = rows(r).first().toObject().keys();
        got.sort();
        QCOMPARE(got, keys);
    }

    // Each row gives a piece of query string, already encoded, and the numbers of A's invoices
    // that should remain, in rising order.
    void filters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("numbers");
        QTest::newRow("eq") << "invoice_number=eq.2" << QList<int>{2};
        QTest::newRow("neq") << "invoice_number=neq.2" << QList<int>{1, 3, 4, 5};
        // Two filters on the same column are joined with AND; if the second replaced the first,
        // gt.1 and lt.4 would not give 2 and 3.
        QTest::newRow("gt lt") << "invoice_number=gt.1&invoice_number=lt.4" << QList<int>{2, 3};
        // Both bounds are inclusive: invoices 2 and 4 lie exactly on 31 March and 30 June.
        QTest::newRow("gte lte dates") << "invoice_date=gte.2025-03-31&invoice_date=lte.2025-06-30" << QList<int>{2, 3, 4};
        // The value has a dot of its own, so the operator ends at the first dot and the rest,
        // 300.50, belongs to the value.
        QTest::newRow("numeric") << "total=gte.300.50" << QList<int>{3, 4, 5};
        // The asterisk takes the place of SQL's percent sign, which would need encoding in a URL.
        // Invoice 5 drops out because LIKE on a null note is not true.
        QTest::newRow("like") << "note=like.not*" << QList<int>{1, 2, 3, 4};
        // After decoding, the pattern is "*OT 3", which matches "not 3" without regard to case.
        QTest::newRow("ilike") << "note=ilike.*OT%203" << QList<int>{3};
        QTest::newRow("is null") << "customer_id=is.null" << QList<int>{4, 5};
        QTest::newRow("not is null") << "customer_id=not.is.null" << QList<int>{1, 2, 3};
        QTest::newRow("in") << "invoice_number=in.(1,3,5)" << QList<int>{1, 3, 5};
        QTest::newRow("not in") << "invoice_number=not.in.(1,3,5)" << QList<int>{2, 4};
        // An empty list is a legal filter that matches nothing, although "in ()" is a syntax error
        // in PostgreSQL.
        QTest::newRow("empty in") << "invoice_number=in.()" << QList<int>{};
        QTest::newRow("or") << "or=(invoice_number.eq.1,invoice_number.eq.4)" << QList<int>{1, 4};
        // Invoice 1 matches the first term. Of invoices 4 and 5 only the fifth has a null note, so
        // the nested group adds just that one.
        QTest::newRow("or with and") << "or=(invoice_number.eq.1,and(invoice_number.gte.4,note.is.null))"
                                     << QList<int>{1, 5};
        // The negation covers the whole group: not (number <= 2 or number >= 5) leaves 3 and 4.
        QTest::newRow("not.or") << "not.or=(invoice_number.lte.2,invoice_number.gte.5)" << QList<int>{3, 4};
        QTest::newRow("or with not") << "or=(invoice_number.not.lte.4,note.eq.not%201)" << QList<int>{1, 5};
        // A group and a plain filter are joined with AND. Both 1 and 3 meet the group and also lie
        // within the limit of 3.
        QTest::newRow("or and filter") << "invoice_number=lte.3&or=(note.eq.not%201,note.eq.not%203)" << QList<int>{1, 3};
        // The comma inside in.(2,3) must not end the term, so the group has to be split with
        // regard to nested parentheses.
        QTest::newRow("or with in") << "or=(invoice_number.in.(2,3),note.is.null)" << QList<int>{2, 3, 5};
        // %2B decodes to a plus sign, and no note is "not+1". Were the plus then read as a blank,
        // invoice 1 would match.
        QTest::newRow("encoded plus is data") << "note=eq.not%2B1" << QList<int>{};
    }
    void filters()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, numbers);
        // The query is appended without encoding, since the rows need their ampersands as
        // separators. The fixed order makes the comparison of lists exact.
        auto r = get("/rest/v1/gwt_invoices?select=invoice_number&order=invoice_number&" + query, tokenA);
        QCOMPARE(r.status, 200);
        QList<int> got;
        for (const auto& v : rows(r))
            got << v.toObject().value("invoice_number").toInt();
        QCOMPARE(got, numbers);
    }

    // Rows hold the group in plain text with quotes and backslashes as the gateway should see
    // them; the test does the encoding.
    void quotedValuesInGroups_data()
    {
        QTest::addColumn<QString>("orGroup");
        QTest::addColumn<QStringList>("names");
        // Unquoted, the comma after Bertil would end the term. The second term matches nobody and
        // shows that splitting goes on after the closing quote.
        QTest::newRow("comma in quotes") << "(name.eq.\"Bertil, Berg & Co\",name.eq.x)" << QStringList{"Bertil, Berg & Co"};
        // Quotes make the parentheses data, but the asterisks still work as wildcards, and ilike
        // lets "(c)" find "(C)".
        QTest::newRow("parentheses in quotes") << "(name.ilike.\"*(c)*\")" << QStringList{"Cecilia (C) Ek"};
        // Only the e-mail column can match here. Bertil's null city makes its term null, which in
        // an OR with false is still no match.
        QTest::newRow("search over four columns")
            << "(name.ilike.*example.com*,email.ilike.*example.com*,city.ilike.*example.com*)" << QStringList{"Cecilia (C) Ek"};
        // The stored city is "Malmö", so this needs correct UTF-8 decoding as well as a comparison
        // that ignores case.
        QTest::newRow("unicode") << "(city.ilike.*malmö*)" << QStringList{"Anna Andersson"};
        // The C++ text gives a backslash before the inner quote, so the value is a"b and the
        // quoted part goes on past it. If it ended there, the second term would not be found.
        QTest::newRow("escaped quote") << "(name.eq.\"a\\\"b\",name.eq.Anna Andersson)" << QStringList{"Anna Andersson"};
    }
    void quotedValuesInGroups()
    {
        QFETCH(QString, orGroup);
        QFETCH(QStringList, names);
        auto r = get("/rest/v1/gwt_customers?select=name&order=name&or=" + pct(orGroup), tokenA);
        QCOMPARE(r.status, 200);
        QStringList got;
        for (const auto& v : rows(r))
            got << v.toObject().value("name").toString();
        QCOMPARE(got, names);
    }

    void manyToOneEmbed()
    {
        // The embed follows the foreign key customer_id. As an invoice has at most one customer,
        // the reply holds an object and not an array.
        auto r = get("/rest/v1/gwt_invoices?select=" + pct("*, gwt_customers(name, email)") + "&order=invoice_number", tokenA);
        QCOMPARE(r.status, 200);
        const QJsonArray list = rows(r);
        QCOMPARE(list.size(), 5);
        // Comparing whole objects also shows that no unrequested customer column comes along.
        QCOMPARE(list[0].toObject().value("gwt_customers").toObject(),
                 (QJsonObject{{"name", "Anna Andersson"}, {"email", "anna@example.se"}}));
        // Invoice 4 has no customer. isNull() is false for a missing key, so this requires the key
        // to be there with the value null.
        QVERIFY(list[3].toObject().value("gwt_customers").isNull());
        QCOMPARE(list[0].toObject().value("total").toDouble(), 100.5);
        QVERIFY(list[0].toObject().contains("invoice_date"));
    }

    // Expected numbers are invoice numbers, except in the last row, where they are line numbers.
    void innerEmbedAndEmbeddedFilters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("numbers");
        QTest::newRow("inner drops rows without match") << "select=invoice_number,gwt_customers!inner(name)" << QList<int>{1, 2, 3};
        // A filter named with the embed's prefix applies to the customer, and inner then removes
        // the invoices left without one. Only invoice 3 belongs to the customer in Umeå.
        QTest::newRow("inner with embedded filter") << "select=invoice_number,gwt_customers!inner(name,city)&gwt_customers.city=eq.Ume%C3%A5"
                                                    << QList<int>{3};
        // Invoices 2 (31 March) and 3 (1 April) lie in the period, with one and two lines. Their
        // line numbers 1 and 1, 2 sort to 1, 1, 2, while the line of invoice 5 falls away.
        QTest::newRow("two embedded date filters")
            << "select=line_no,gwt_invoices!inner(invoice_number,invoice_date)&gwt_invoices.invoice_date=gte.2025-03-01"
               "&gwt_invoices.invoice_date=lte.2025-04-30"
            << QList<int>{1, 1, 2};
    }
    void innerEmbedAndEmbeddedFilters()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, numbers);
        // The selected column decides which table is asked, so a new row about lines must have
        // line_no in its query.
        const bool lines = query.contains("line_no");
        auto r = get(QString("/rest/v1/") + (lines ? "gwt_lines" : "gwt_invoices") + "?" + query
                         + (lines ? "&order=line_no" : "&order=invoice_number"), tokenA);
        QCOMPARE(r.status, 200);
        QList<int> got;
        for (const auto& v : rows(r))
            got << v.toObject().value(lines ? "line_no" : "invoice_number").toInt();
        QCOMPARE(got, numbers);
        if (lines)
            for (const auto& v : rows(r))
                QVERIFY(v.toObject().value("gwt_invoices").toObject().contains("invoice_date"));
    }

    void embeddedFilterWithoutInnerNullsTheEmbed()
    {
        // Without inner, the embedded filter does not choose among the invoices. Invoice 2 stays,
        // but its customer has no city and is replaced by null.
        auto r = get("/rest/v1/gwt_invoices?select=invoice_number,gwt_customers(city)&gwt_customers.city=eq.Malm%C3%B6"
                     "&invoice_number=lte.2&order=invoice_number", tokenA);
        QCOMPARE(r.status, 200);
        QCOMPARE(rows(r).size(), 2);
        QCOMPARE(rows(r)[0].toObject().value("gwt_customers").toObject().value("city").toString(), QString("Malmö"));
        QVERIFY(rows(r)[1].toObject().value("gwt_customers").isNull());
    }

    void oneToManyAndNestedEmbeds()
    {
        // Here the foreign key points the other way, from the lines to the invoice, so the embed
        // is an array.
        auto r = get("/rest/v1/gwt_invoices?select=" + pct("invoice_number, gwt_lines(amount)") + "&order=invoice_number", tokenA);
        QCOMPARE(r.status, 200);
        QList<int> counts;
        for (const auto& v : rows(r))
            counts << int(v.toObject().value("gwt_lines").toArray().size());
        QCOMPARE(counts, (QList<int>{0, 1, 2, 0, 1}));

        // Two levels are followed at once. Inner applies to the invoice alone, so the line of
        // invoice 5, which has no customer, is still among the four.
        r = get("/rest/v1/gwt_lines?select=" + pct("line_no, gwt_invoices!inner(invoice_number, gwt_customers(name))")
                    + "&order=line_no", tokenA);
        QCOMPARE(r.status, 200);
        QCOMPARE(rows(r).size(), 4);
        for (const auto& v : rows(r)) {
            const QJsonObject inv = v.toObject().value("gwt_invoices").toObject();
            // Invoice 2 has a single line, so the name is compared once.
            if (inv.value("invoice_number").toInt() == 2)
                QCOMPARE(inv.value("gwt_customers").toObject().value("name").toString(), QString("Bertil, Berg & Co"));
        }
    }

    // The range column is the expected Content-Range: zero-based, inclusive positions, then the
    // total, or an asterisk when no count was requested. An empty value means that it is not
    // checked.
    void orderLimitOffsetAndCount_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("count");
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QByteArray>("range");
        QTest::newRow("desc") << "order=invoice_number.desc" << false << QList<int>{5, 4, 3, 2, 1} << QByteArray("0-4/*");
        // Invoices 4 and 5 have no customer and come first, sorted by falling number. The other
        // three follow the order of random ids, so the test compares just the first two.
        QTest::newRow("two keys") << "order=customer_id.asc.nullsfirst,invoice_number.desc" << false
                                  << QList<int>{5, 4} << QByteArray();
        // Falling order with nulls last is 4, 3, 2, 1, 5. Skipping three leaves invoice 1 at
        // position 3.
        QTest::newRow("nullslast") << "order=note.desc.nullslast&limit=1&offset=3" << false << QList<int>{1} << QByteArray("3-3/*");
        // The total, 5, counts the rows before the limit is applied.
        QTest::newRow("bare column") << "order=invoice_date&limit=2" << true << QList<int>{1, 2} << QByteArray("0-1/5");
        QTest::newRow("offset") << "order=invoice_number&limit=2&offset=2" << true << QList<int>{3, 4} << QByteArray("2-3/5");
        // With no rows there is no first or last position, so an asterisk replaces the range.
        QTest::newRow("none") << "order=invoice_number&invoice_number=gt.99" << true << QList<int>{} << QByteArray("*/0");
        // Limit 0 returns no rows but must still report the total of 5.
        QTest::newRow("limit 0") << "order=invoice_number&limit=0" << true << QList<int>{} << QByteArray("*/5");
    }
    void orderLimitOffsetAndCount()
    {
        QFETCH(QString, query);
        QFETCH(bool, count);
        QFETCH(QList<int>, numbers);
        QFETCH(QByteArray, range);
        TestBackend::Headers extra;
        if (count)
            extra << qMakePair(QByteArray("Prefer"), QByteArray("count=exact"));
        auto r = get("/rest/v1/gwt_invoices?select=invoice_number&" + query, tokenA, extra);
        QCOMPARE(r.status, 200);
        QList<int> got;
        for (const auto& v : rows(r))
            got << v.toObject().value("invoice_number").toInt();
        // Cuts away the part whose order depends on random ids.
        if (query.contains("nullsfirst"))
            got = got.mid(0, 2);
        QCOMPARE(got, numbers);
        if (!range.isEmpty())
            QCOMPARE(r.header("content-range"), range);
    }

    // Follows one customer through insert, update and delete, and ends by removing it so that A is
    // back at three.
    void writesWithRepresentation()
    {
        const TestBackend::Headers repr{{"Prefer", "return=representation"}};
        auto r = send("POST", "/rest/v1/gwt_customers", tokenA,
                      QJsonDocument(QJsonObject{{"business_id", businessA}, {"name", "Ny kund"}}).toJson(), repr);
        QCOMPARE(r.status, 201);
        QCOMPARE(rows(r).size(), 1);
        const QJsonObject row = rows(r)[0].toObject();
        QCOMPARE(row.value("name").toString(), QString("Ny kund"));
        // These columns were not sent. The reply must come from the stored row, with its defaults
        // and nulls, and not echo the request.
        QVERIFY(row.contains("created_at") && row.contains("city") && row.contains("id"));
        const QString id = row.value("id").toString();

        // Columns absent from the body must keep their values, which the check of the name below
        // confirms. An explicit null is sent as a value like any other.
        r = send("PATCH", "/rest/v1/gwt_customers?id=eq." + id + "&business_id=eq." + businessA, tokenA,
                 R"({"city": "Lund", "email": null})", repr);
        QCOMPARE(r.status, 200);
        QCOMPARE(rows(r)[0].toObject().value("city").toString(), QString("Lund"));
        QCOMPARE(rows(r)[0].toObject().value("name").toString(), QString("Ny kund"));

        // The id of a user is a well-formed uuid that belongs to no customer. An update that hits
        // nothing is a success with an empty list.
        r = send("PATCH", "/rest/v1/gwt_customers?id=eq." + userB, tokenA, R"({"city": "X"})", repr);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("[]"));

        r = send("DELETE", "/rest/v1/gwt_customers?id=eq." + id, tokenA, {}, repr);
        QCOMPARE(r.status, 200);
        QCOMPARE(rows(r)[0].toObject().value("id").toString(), id);
        // Asks the database itself, since the reply alone would not show that the row is gone.
        QCOMPARE(backend->exec("select count(*) from gwt_customers where id = $1", {id}).value(0).value(0), QString("0"));
    }

    void writesWithoutRepresentationAndArrays()
    {
        // The two objects have different keys, so the insert must cope with a row that lacks a
        // column another row has.
        auto r = send("POST", "/rest/v1/gwt_customers", tokenA,
                      QJsonDocument(QJsonArray{QJsonObject{{"business_id", businessA}, {"name", "Rad 1"}},
                                               QJsonObject{{"business_id", businessA}, {"name", "Rad 2"}, {"city", "Kiruna"}}})
                          .toJson());
        QCOMPARE(r.status, 201);
        QVERIFY(r.body.isEmpty());
        QCOMPARE(backend->exec("select count(*) from gwt_customers where name like 'Rad _'").value(0).value(0), QString("2"));
        // The pattern also serves as clean-up: no shared customer has a name that starts with
        // "Rad".
        r = send("DELETE", "/rest/v1/gwt_customers?name=like.Rad*", tokenA);
        QCOMPARE(r.status, 204);
        QCOMPARE(backend->exec("select count(*) from gwt_customers where name like 'Rad _'").value(0).value(0), QString("0"));
    }

    void onlyTheQueryHoldsFilters()
    {
        // A form-encoded body must not turn into filters (a DELETE "filtered" by its body).
        auto r = send("DELETE", "/rest/v1/gwt_customers", tokenA, "name=eq.Anna%20Andersson",
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().object().value("code").toString(), QString("21000"));
        // Looks for the very customer named in the body, to see that she was not deleted.
        QCOMPARE(backend->exec("select count(*) from gwt_customers where name = 'Anna Andersson'").value(0).value(0),
                 QString("1"));
    }

    void unfilteredWritesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("message");
        QTest::newRow("update") << QByteArray("PATCH") << "UPDATE requires a WHERE clause";
        QTest::newRow("delete") << QByteArray("DELETE") << "DELETE requires a WHERE clause";
    }
    void unfilteredWritesAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, message);
        // The query is not empty but has only a select, which must not count as a filter. The
        // DELETE row sends no body.
        auto r = send(method, "/rest/v1/gwt_customers?select=id", tokenA, method == "PATCH" ? R"({"city": "Ingenstans"})" : "");
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().object().value("code").toString(), QString("21000"));
        QCOMPARE(r.json().object().value("message").toString(), message);
        // Both checks are needed: the first would notice a delete, the second an update of any
        // row.
        QCOMPARE(backend->exec("select count(*) from gwt_customers where business_id = $1", {businessA}).value(0).value(0),
                 QString("3"));
        QCOMPARE(backend->exec("select count(*) from gwt_customers where city = 'Ingenstans'").value(0).value(0), QString("0"));
    }

    // The target is what follows /rest/v1/. Unknown tables and embeds give 404, while faults in
    // columns, operators and values give 400.
    void malformedRequestsAre400_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown column in select") << QByteArray("GET") << "gwt_customers?select=id,nonexistent" << QByteArray() << 400;
        QTest::newRow("unknown column in filter") << QByteArray("GET") << "gwt_customers?nonexistent=eq.1" << QByteArray() << 400;
        QTest::newRow("unknown column in order") << QByteArray("GET") << "gwt_customers?order=nonexistent.desc" << QByteArray() << 400;
        QTest::newRow("unknown column in body") << QByteArray("POST") << "gwt_customers" << QByteArray(R"({"nonexistent": 1})") << 400;
        QTest::newRow("unknown table") << QByteArray("GET") << "gwt_nonexistent?select=*" << QByteArray() << 404;
        QTest::newRow("unknown embed") << QByteArray("GET") << "gwt_customers?select=id,gwt_nonexistent(id)" << QByteArray() << 404;
        // Both tables exist, but no foreign key joins them directly; lines lead to a customer only
        // by way of an invoice. So the answer is 400 and not 404.
        QTest::newRow("unrelated embed") << QByteArray("GET") << "gwt_customers?select=id,gwt_lines(id)" << QByteArray() << 400;
        QTest::newRow("no operator") << QByteArray("GET") << "gwt_customers?name=Anna" << QByteArray() << 400;
        QTest::newRow("unknown operator") << QByteArray("GET") << "gwt_customers?name=regex.A" << QByteArray() << 400;
        QTest::newRow("bad is") << QByteArray("GET") << "gwt_customers?city=is.nothing" << QByteArray() << 400;
        QTest::newRow("in without list") << QByteArray("GET") << "gwt_customers?name=in.a,b" << QByteArray() << 400;
        QTest::newRow("open group") << QByteArray("GET") << "gwt_customers?or=(name.eq.a" << QByteArray() << 400;
        QTest::newRow("open quote") << QByteArray("GET") << "gwt_customers?or=(name.eq.%22a)" << QByteArray() << 400;
        QTest::newRow("bad order") << QByteArray("GET") << "gwt_customers?order=name.sideways" << QByteArray() << 400;
        QTest::newRow("bad limit") << QByteArray("GET") << "gwt_customers?limit=-1" << QByteArray() << 400;
        QTest::newRow("bad json") << QByteArray("POST") << "gwt_customers" << QByteArray("{name:") << 400;
        // A filter with a prefix needs the embed in the select list, otherwise there is nothing
        // for it to apply to.
        QTest::newRow("filter on embed not selected") << QByteArray("GET") << "gwt_invoices?gwt_customers.name=eq.a" << QByteArray() << 400;
        QTest::newRow("quote in identifier") << QByteArray("GET") << "gwt_customers?select=" + QString::fromLatin1(pct("name\"; drop table gwt_lines; --")) << QByteArray() << 400;
        // A name followed by parentheses reads as an embed, so this asks for a relation called
        // "count" and gets 404 like another unknown embed.
        QTest::newRow("identifier with parenthesis") << QByteArray("GET") << "gwt_customers?select=" + QString::fromLatin1(pct("count(*)")) << QByteArray() << 404;
        QTest::newRow("cast") << QByteArray("GET") << "gwt_customers?select=" + QString::fromLatin1(pct("name::text")) << QByteArray() << 400;
        QTest::newRow("bad uuid value") << QByteArray("GET") << "gwt_customers?id=eq.not-a-uuid" << QByteArray() << 400;
        // The limit is refused instead of ignored, since ignoring it could delete more rows than
        // the caller meant.
        QTest::newRow("limit on delete") << QByteArray("DELETE") << "gwt_customers?name=eq.x&limit=1" << QByteArray() << 400;
    }
    void malformedRequestsAre400()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        auto r = send(method, "/rest/v1/" + target, tokenA, body);
        QCOMPARE(r.status, status);
        const QJsonObject e = r.json().object();
        QVERIFY2(!e.value("message").toString().isEmpty(), r.body.constData());
        // contains() is also true for a null value, so details and hint may be null but must be
        // present.
        QVERIFY(e.contains("code") && e.contains("details") && e.contains("hint"));
        QVERIFY(e.value("message").toString().size() <= 240);
        // Also covers the row with a quote in the identifier: had its text run as SQL, gwt_lines
        // would be gone and this count would fail.
        QCOMPARE(backend->exec("select count(*) from gwt_lines").value(0).value(0), QString("4"));
    }

    void sqlInValuesIsData()
    {
        // Written to close a string and a parenthesis and then start a statement of its own,
        // should the value ever be pasted into the SQL text.
        const QString evil = "x'); delete from gwt_lines; --";
        auto r = get("/rest/v1/gwt_customers?name=eq." + pct(evil), tokenA);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("[]"));
        // Takes the same text through the group parser, where the quotes must keep its parenthesis
        // from ending the group, together with an apostrophe inside an in list.
        r = get("/rest/v1/gwt_customers?or=" + pct("(name.eq.\"" + evil + "\",name.in.(\"a'b\",c))"), tokenA);
        QCOMPARE(r.status, 200);
        r = send("POST", "/rest/v1/gwt_customers", tokenA,
                 QJsonDocument(QJsonObject{{"business_id", businessA}, {"name", evil}}).toJson(),
                 {{"Prefer", "return=representation"}});
        QCOMPARE(r.status, 201);
        QCOMPARE(rows(r)[0].toObject().value("name").toString(), evil);
        r = get("/rest/v1/gwt_customers?select=name&name=eq." + pct(evil), tokenA);
        QCOMPARE(rows(r).size(), 1);
        // Removes the row by the same value, which tests the DELETE path and restores the three
        // customers.
        r = send("DELETE", "/rest/v1/gwt_customers?name=eq." + pct(evil), tokenA);
        QCOMPARE(r.status, 204);
        QCOMPARE(backend->exec("select count(*) from gwt_lines").value(0).value(0), QString("4"));
    }

    // %A and %OTHER stand for the businesses of A and B. %B is B's user id: a valid uuid, but not
    // that of a customer, which is what the foreign key row needs.
    void databaseErrorsMapToStatuses_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // A already has an invoice number 1, so the insert breaks the unique constraint. Conflicts
        // with existing rows give 409, faults in the row itself 400.
        QTest::newRow("unique") << QByteArray("POST") << "gwt_invoices" << R"({"business_id": "%A", "invoice_number": 1, "invoice_date": "2025-01-01"})" << 409 << "23505";
        QTest::newRow("foreign key") << QByteArray("POST") << "gwt_invoices" << R"({"business_id": "%A", "customer_id": "%B", "invoice_date": "2025-01-01"})" << 409 << "23503";
        QTest::newRow("check") << QByteArray("POST") << "gwt_invoices" << R"({"business_id": "%A", "status": "lost", "invoice_date": "2025-01-01"})" << 400 << "23514";
        QTest::newRow("bad date") << QByteArray("POST") << "gwt_invoices" << R"({"business_id": "%A", "invoice_date": "2025-13-01"})" << 400 << "22008";
        QTest::newRow("not null") << QByteArray("POST") << "gwt_invoices" << R"({"business_id": "%A"})" << 400 << "23502";
        // The business exists, so the foreign key would hold. It is the policy's "with check" that
        // refuses the row.
        QTest::newRow("other user's business") << QByteArray("POST") << "gwt_customers" << R"({"business_id": "%OTHER", "name": "x"})" << 403 << "42501";
        QTest::newRow("raise") << QByteArray("POST") << "rpc/gwt_refuse" << R"({"_why": "för sent"})" << 400 << "P0001";
    }
    void databaseErrorsMapToStatuses()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        // The ids consist of hexadecimal digits and hyphens, so text put in by one replacement
        // cannot be taken for a later placeholder.
        body.replace("%A", businessA).replace("%OTHER", businessB).replace("%B", userB);
        auto r = send(method, "/rest/v1/" + target, tokenA, body.toUtf8(), {{"Prefer", "return=representation"}});
        QCOMPARE(r.status, status);
        QCOMPARE(r.json().object().value("code").toString(), code);
        if (code == "P0001")
            QCOMPARE(r.json().object().value("message").toString(), QString("refused: för sent"));
    }

    void longMessagesAreCut()
    {
        // "refused: " and 400 letters make 409 characters. As å takes two bytes in UTF-8, a cut at
        // 240 bytes would leave fewer than 240 characters and fail the check below.
        auto r = send("POST", "/rest/v1/rpc/gwt_refuse", tokenA, QJsonDocument(QJsonObject{{"_why", QString(400, u'å')}}).toJson());
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().object().value("message").toString().size(), 240);
    }

    void rowLevelSecuritySeparatesUsers()
    {
        auto r = get("/rest/v1/gwt_invoices?select=invoice_number,business_id", tokenB);
        QCOMPARE(r.status, 200);
        QCOMPARE(rows(r).size(), 1);
        QCOMPARE(rows(r)[0].toObject().value("business_id").toString(), businessB);
        // Rows hidden by the policy are as if absent: B gets an empty list and no error. The count
        // afterwards shows that A's five invoices remain.
        r = send("DELETE", "/rest/v1/gwt_invoices?business_id=eq." + businessA, tokenB, {}, {{"Prefer", "return=representation"}});
        QCOMPARE(r.body, QByteArray("[]"));
        QCOMPARE(backend->exec("select count(*) from gwt_invoices where business_id = $1", {businessA}).value(0).value(0), QString("5"));
    }

    // Requests without a user's token run as the anonymous role, which has no right to the table,
    // so they end in 401 just like the bad tokens. The last row proves that the handmade tokens
    // are otherwise acceptable; without it, the refusals could have some other cause.
    void credentials_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("no apikey") << "no-apikey" << 401;
        QTest::newRow("wrong apikey") << "wrong-apikey" << 401;
        QTest::newRow("no bearer is anon") << "no-bearer" << 401;
        QTest::newRow("publishable key is anon") << "publishable" << 401;
        QTest::newRow("bad signature") << "bad-signature" << 401;
        QTest::newRow("expired") << "expired" << 401;
        QTest::newRow("wrong audience") << "wrong-aud" << 401;
        QTest::newRow("other role") << "service-role" << 401;
        QTest::newRow("alg none") << "alg-none" << 401;
        QTest::newRow("HS512") << "hs512" << 401;
        QTest::newRow("garbage") << "garbage" << 401;
        QTest::newRow("own valid token") << "valid" << 200;
    }
    void credentials()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        const QByteArray secret = secretOfTestBackend().toUtf8();
        // Stops here if the key could not be read, since the refusals would then pass for the
        // wrong reason.
        QVERIFY(!secret.isEmpty());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The session of A's own sign-in, so that only the token's form differs.
        const QJsonObject own = QJsonDocument::fromJson(QByteArray::fromBase64(tokenA.section('.', 1, 1).toLatin1(),
                                                                               QByteArray::Base64UrlEncoding)).object();
        // These claims make a valid token that lasts ten minutes. Each refused variant made from
        // them changes one claim, the header or the key.
        QJsonObject claims{{"sub", userA}, {"role", "authenticated"}, {"aud", "authenticated"},
                           {"iat", now}, {"exp", now + 600}, {"session_id", own.value("session_id")}};
        const QJsonObject hs256{{"alg", "HS256"}, {"typ", "JWT"}};
        TestBackend::Headers h{{"apikey", backend->publishableKey().toUtf8()}};
        // Appends to h by reference, so a branch that clears or replaces the headers must do so
        // before it calls this.
        auto bearer = [&](const QString& t) { h << qMakePair(QByteArray("Authorization"), ("Bearer " + t).toUtf8()); };
        // The comma operator keeps the two steps in order within one branch. "no-bearer" has no
        // branch, so that request goes out with the API key alone.
        if (kind == "no-apikey") h.clear(), bearer(tokenA);
        else if (kind == "wrong-apikey") h = {{"apikey", "sb_publishable_wrong"}}, bearer(tokenA);
        else if (kind == "publishable") bearer(backend->publishableKey());
        else if (kind == "bad-signature") bearer(makeToken(hs256, claims, "not the secret at all, not at all"));
        else if (kind == "expired") claims["exp"] = now - 5, bearer(makeToken(hs256, claims, secret));
        else if (kind == "wrong-aud") claims["aud"] = "storage", bearer(makeToken(hs256, claims, secret));
        else if (kind == "service-role") claims["role"] = "service_role", bearer(makeToken(hs256, claims, secret));
        else if (kind == "alg-none") {
            // Keeps the text up to and including the last dot, the form of an unsigned token with
            // an empty third part.
            const QString t = makeToken({{"alg", "none"}, {"typ", "JWT"}}, claims, secret);
            bearer(t.left(t.lastIndexOf('.') + 1));
        } else if (kind == "hs512") bearer(makeToken({{"alg", "HS512"}, {"typ", "JWT"}}, claims, secret));
        else if (kind == "garbage") bearer("abc.def.ghi");
        else if (kind == "valid") bearer(makeToken(hs256, claims, secret));
        // Calls request() directly, so that the headers are exactly those built above.
        auto r = backend->request("GET", "/rest/v1/gwt_invoices?select=id", h);
        QCOMPARE(r.status, status);
        if (status == 200)
            QCOMPARE(rows(r).size(), 5);
    }

    // An empty answer means that the body is not compared. The 404 rows must in addition give the
    // code PGRST202, and the 204 rows an empty body.
    void rpc_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::newRow("scalar") << "gwt_add" << R"({"_a": 40, "_b": 2})" << 200 << "42";
        // _b is left out and takes its default of 2, so 5 gives 7.
        QTest::newRow("default") << "gwt_add" << R"({"_a": 5})" << 200 << "7";
        // The blanks around the colons come from json_build_object. The body is compared as text,
        // so the gateway must pass the function's JSON on without formatting it anew.
        QTest::newRow("object") << "gwt_receipt" << R"({"_business_id": "%A"})" << 200
                                << R"({"business_id" : "%A", "note" : null})";
        QTest::newRow("array argument") << "gwt_sum" << R"({"_values": [1, 2, 3]})" << 200 << "6";
        QTest::newRow("void") << "gwt_nothing" << "{}" << 204 << "";
        QTest::newRow("empty body") << "gwt_nothing" << "" << 204 << "";
        // A function without a result still runs: its right and its refusals count.
        QTest::newRow("void without the right") << "gwt_locked" << "{}" << 403 << "";
        QTest::newRow("void refusal") << "gwt_refuse_quietly" << "{}" << 400 << "";
        // _a has no default, so no function fits the given names. That counts as not found, as
        // does an argument the function does not know.
        QTest::newRow("missing argument") << "gwt_add" << R"({"_b": 1})" << 404 << "";
        QTest::newRow("unknown argument") << "gwt_add" << R"({"_a": 1, "_c": 1})" << 404 << "";
        QTest::newRow("unknown function") << "gwt_missing" << "{}" << 404 << "";
        // The names fit, so the function is found, and it is the conversion of "tre" to int that
        // fails. Hence 400 and not 404.
        QTest::newRow("bad value") << "gwt_add" << R"({"_a": "tre"})" << 400 << "";
        QTest::newRow("not an object") << "gwt_add" << "[1]" << 400 << "";
    }
    void rpc()
    {
        QFETCH(QString, function);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, answer);
        body.replace("%A", businessA);
        answer.replace("%A", businessA);
        auto r = send("POST", "/rest/v1/rpc/" + function, tokenA, body.toUtf8());
        QCOMPARE(r.status, status);
        if (!answer.isEmpty())
            QCOMPARE(QString::fromUtf8(r.body), answer);
        if (status == 204)
            QVERIFY(r.body.isEmpty());
        if (status == 404)
            QCOMPARE(r.json().object().value("code").toString(), QString("PGRST202"));
    }

    // The function runs with the caller's rights, so the policies apply inside it as well. B may
    // call it with A's business id but gets an empty array.
    void rpcSetAnswersAnArrayUnderRowLevelSecurity()
    {
        auto r = send("POST", "/rest/v1/rpc/gwt_customers_of", tokenA, QString(R"({"_business_id": "%1"})").arg(businessA).toUtf8());
        QCOMPARE(r.status, 200);
        QCOMPARE(rows(r).size(), 3);
        r = send("POST", "/rest/v1/rpc/gwt_customers_of", tokenB, QString(R"({"_business_id": "%1"})").arg(businessA).toUtf8());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("[]"));
    }

    void anonymousReachesNoTable()
    {
        auto r = backend->request("GET", "/rest/v1/gwt_invoices?select=id", {{"apikey", backend->publishableKey().toUtf8()}});
        QCOMPARE(r.status, 401);
        // A signed-in user without the right gets 403 with this code; an anonymous caller gets
        // 401, as signing in might help.
        QCOMPARE(r.json().object().value("code").toString(), QString("42501"));
        // An empty token stands for no user. gwt_add is granted to authenticated alone, so this
        // fails on the right to execute and not on the argument.
        r = send("POST", "/rest/v1/rpc/gwt_add", {}, R"({"_a": 1})");
        QCOMPARE(r.status, 401);
    }

    // The gateway has answered requests before this table exists, so what it knows of the schema
    // must be brought up to date. The table has no row-level security, so the grant is all A needs
    // to read it.
    void tablesCreatedLaterAreFound()
    {
        backend->exec("drop table if exists gwt_later; create table gwt_later (id int primary key); "
                      "grant select on gwt_later to authenticated; insert into gwt_later values (7)");
        auto r = get("/rest/v1/gwt_later?select=id", tokenA);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray(R"([{"id":7}])"));
    }

    // Calls at the same moment that all miss a new function find it, whichever of them reloads
    // the catalogue and however their reloads overlap.
    void functionsCreatedLaterAreFoundByCallsAtOnce()
    {
        // Dropping and creating the function makes it new again in each round, which gives
        // overlapping reloads sixteen chances to go wrong.
        for (int round = 0; round < 16; ++round) {
            backend->exec("drop function if exists gwt_later_fn; "
                          "create function gwt_later_fn(_n int) returns int language sql as $$ select _n $$; "
                          "grant execute on function gwt_later_fn(int) to authenticated");
            // Raised from 32 threads at once, so a plain int would be a data race.
            std::atomic<int> found{0};
            std::vector<std::thread> calls;
            for (int i = 0; i < 32; ++i)
                calls.emplace_back([&] {
                    // The threads only count. QCOMPARE works by returning from the function it
                    // stands in, which in here would end the lambda and not the test.
                    if (send("POST", "/rest/v1/rpc/gwt_later_fn", tokenA, R"({"_n": 1})").status == 200) ++found;
                });
            // Every thread must be joined before the comparison, which may leave the function: the
            // threads use found by reference, and destroying one that is still joinable ends the
            // program.
            for (auto& t : calls) t.join();
            QCOMPARE(found.load(), 32);
        }
    }
};

// Needs no display, as it sets up a QCoreApplication. The class has Q_OBJECT in a .cpp file, so
// the moc output must be included after it.
QTEST_GUILESS_MAIN(tst_GatewayRest)
#include "tst_GatewayRest.moc"
