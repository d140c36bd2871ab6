// telmora-test: backend
// The invoicing server functions: the business's invoice numbers, one at a time and never
// twice, and the booking of a sent invoice's payment under the cash method, owner only and
// once per invoice.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include "TelmoraCore/Domain/Countries.h"
#include "TelmoraCore/Posting/PostingPreparation.h"

#include <QTest>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using BackendSql::execAs;
using VoucherFixtures::failureOf;
using VoucherFixtures::primaryMessage;

// Runs the invoicing functions of one live backend as a signed-in owner, as another owner and
// anonymously, then reads the stored rows back with the backend's own rights. The slots share that
// backend and the two owners, and Qt Test runs them in declaration order, so invoices and used
// numbers of one slot are still there in the next. Expected refusals are turned into text by
// failureOf, which gives "(done)" when the call throws nothing, so a missing refusal fails the
// comparison. Slots that need an untouched number series create an owner of their own.
class tst_Invoicing : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // Both businesses use the cash method. Invoices stored by hand keep to separate numbers from
    // slot to slot: 3 and 4, 100, 200 to 202, 400 and 501 upward for a, and 300 for b. A new slot
    // should pick a free range.
    BackendSql::Owner a, b;

    // Reads the first column of the first row. An empty or non-numeric answer becomes 0, which no
    // test expects, so it shows up as a failed comparison.
    qint64 nextNumber(const BackendSql::Owner& caller, const QString& businessID) const {
        JSONValue::Object params{{"_business_id", JSONValue::string(businessID)}};
        return execAs(*backend, caller.userID, BackendSql::functionCall("next_invoice_number", params))
            .value(0).value(0).toLongLong();
    }
    // A sent invoice of the owner's business with the lines (rate, supply, net, vat) as stored.
    // The number is stored with the database's own rights, as invoices from before the server
    // numbered them all were.
    QString sentInvoice(const BackendSql::Owner& owner, qint64 number, const QList<QStringList>& lines,
                        const QString& status = "sent", const QString& customerID = QString()) const {
        // The insert names no status, so the row starts with the column's default, and the draft
        // tests rely on that. The default null customerID stores an invoice without a customer.
        const QString id = backend
                               ->exec("insert into invoices (business_id, invoice_number, invoice_date, due_date, "
                                      "created_by, customer_id) values ($1, $2, '2026-12-01', '2026-12-31', $3, $4) "
                                      "returning id",
                                      {owner.businessID, QString::number(number), owner.userID, customerID})
                               .value(0).value(0);
        // Incremented before use, so the lines are numbered from 1 in the order of the list.
        int no = 0;
        for (const QStringList& line : lines) {
            // The quantity is 1, so the net amount %5 also serves as the unit price, and the
            // database adds up the total. For the line (0.25, goods, 0.5, 0.13) that gives price
            // 0.5, net 0.5, VAT 0.13 and total 0.63. The VAT is stored as given, not derived from
            // the rate.
            execAs(*backend, owner.userID,
                   QString("insert into invoice_lines (invoice_id, line_no, description, quantity, unit_price, "
                           "vat_rate, supply_type, net_amount, vat_amount, total) values (%1, %2, 'Rad', 1, %5, %3, "
                           "%4, %5, %6, %5 + %6)")
                       .arg(BackendSql::literal(id))
                       .arg(++no)
                       .arg(line.at(0), BackendSql::literal(line.at(1)), line.at(2), line.at(3)));
        }
        // Sending comes last because a sent invoice takes no more lines. Any status but "draft"
        // ends as sent here; a paid invoice has to go through pay.
        if (status != "draft")
            BackendSql::markSent(*backend, owner, id);
        return id;
    }
    // Returns the function's JSON answer as text. A refusal arrives as an exception, which callers
    // catch with failureOf or, inside threads, by themselves.
    QString pay(const BackendSql::Owner& caller, const QString& invoiceID) const {
        JSONValue::Object params{{"_invoice_id", JSONValue::string(invoiceID)}};
        return execAs(*backend, caller.userID, BackendSql::functionCall("pay_invoice", params)).value(0).value(0);
    }
    // Callers index the result: 0 is the status, 1 is "true" or "false" for a payment date, 2 the
    // transaction and 3 the voucher. The cast to text makes the boolean read "true" rather than
    // "t".
    QStringList invoiceState(const QString& id) const {
        return backend
            ->exec("select status, (paid_at is not null)::text, transaction_id::text, voucher_id::text from invoices "
                   "where id = $1",
                   {id})
            .value(0);
    }

private slots:
    void initTestCase() {
        backend.emplace();
        a = BackendSql::createOwner(*backend, "invoicing-a");
        b = BackendSql::createOwner(*backend, "invoicing-b");
        // pay_invoice refuses a business on any other method, as paymentRefusals checks, so
        // without this the payment slots would fail.
        backend->exec("update businesses set accounting_method = 'kontantmetoden' where id in ($1, $2)",
                      {a.businessID, b.businessID});
    }

    // Has to run before the other slots that use a and b, since it expects both series to start at
    // 1.
    void numbersFollowEachOtherPerBusiness() {
        QCOMPARE(nextNumber(a, a.businessID), 1);
        QCOMPARE(nextNumber(a, a.businessID), 2);
        // The second business starts at 1 although the first has reached 2, so the series are
        // separate.
        QCOMPARE(nextNumber(b, b.businessID), 1);
        // Numbers already used by stored invoices are skipped.
        sentInvoice(a, 3, {}, "draft");
        sentInvoice(a, 4, {}, "draft");
        // The series stood at 2 when 3 and 4 were stored by hand, so the next free number is 5.
        // The call after it goes on from there with 6.
        QCOMPARE(nextNumber(a, a.businessID), 5);
        QCOMPARE(nextNumber(a, a.businessID), 6);
    }

    void numbersOnlyForTheOwner() {
        QVERIFY(failureOf([&] { nextNumber(b, a.businessID); }).contains("not authorized"));
        const QString anon = failureOf([&] {
            BackendSql::execAsAnon(*backend, BackendSql::functionCall(
                                                 "next_invoice_number",
                                                 JSONValue::Object{{"_business_id", JSONValue::string(a.businessID)}}));
        });
        // An anonymous caller may be stopped by the function's own check or earlier by the missing
        // right to execute it, and either is accepted.
        QVERIFY2(anon.contains("not authorized") || anon.contains("permission denied"), qPrintable(anon));
        // The table behind the numbers is closed even to an owner, who gets at it through the
        // function alone.
        QVERIFY(failureOf([&] { execAs(*backend, a.userID, "select * from invoice_number_series"); })
                    .contains("permission denied"));
    }

    // Uses a new owner, so the expected numbers are exactly 1 to 8 whatever the other slots have
    // used.
    void concurrentCallsNeverShareANumber() {
        const BackendSql::Owner c = BackendSql::createOwner(*backend, "invoicing-c");
        const int count = 8;
        // Sized before the threads start. Each thread writes its own element, so the vector needs
        // no lock and is not reallocated under a running thread.
        std::vector<qint64> numbers(count, 0);
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it while the threads already
        // run.
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] { numbers[i] = nextNumber(c, c.businessID); });
        for (std::thread& thread : threads)
            thread.join();
        // A set drops duplicates. Eight distinct numbers with 1 as the lowest and 8 as the highest
        // leave no room for a gap either.
        const std::set<qint64> distinct(numbers.begin(), numbers.end());
        QCOMPARE(int(distinct.size()), count);
        QCOMPARE(*distinct.begin(), 1);
        QCOMPARE(*distinct.rbegin(), count);
    }

    // Follows one payment from the invoice lines to the voucher, its rows and the business event,
    // and then tries to pay again.
    void paymentBooksABalancedVoucherPerRate() {
        // Two lines share 25 % goods, so they must be added together: net 1000 + 0.5 = 1000.50 and
        // VAT 250 + 0.13 = 250.13. Services at the same rate stay apart because they go to another
        // sales account.
        const QString id = sentInvoice(a, 100, {{"0.25", "goods", "1000", "250"}, {"0.25", "services", "200", "50"},
                                                {"0.12", "goods", "100", "12"}, {"0.25", "goods", "0.5", "0.13"}});
        const QString answer = pay(a, id);
        QVERIFY2(answer.contains("voucher_id"), qPrintable(answer));
        const QStringList state = invoiceState(id);
        QCOMPARE(state.mid(0, 2), (QStringList{"paid", "true"}));
        QVERIFY(!state.at(2).isEmpty() && !state.at(3).isEmpty());

        const QString voucherID = state.at(3);
        // The voucher points back to the invoice, and the number 100 is padded to four digits in
        // the description.
        QCOMPARE(backend->exec("select source_type, source_id::text, description from vouchers where id = $1",
                               {voucherID}).value(0),
                 (QStringList{"invoice", id, "Betalning Faktura 0100"}));
        // Row 1 debits the bank account with everything paid. Each group of rate and supply then
        // gives a sales row followed by its VAT row. The credits 1000.50 + 250.13 + 200 + 50 + 100
        // + 12 make 1612.63, equal to the debit. The VAT is repeated as information on the sales
        // row, while the VAT row itself carries 0.00 there.
        QCOMPARE(backend->exec("select a.account_number, l.debit::text, l.credit::text, l.vat_amount::text, "
                               "coalesce(p.code, '') from voucher_lines l join accounts a on a.id = l.account_id "
                               "left join vat_profiles p on p.id = l.vat_profile_id where l.voucher_id = $1 "
                               "order by l.line_no",
                               {voucherID}),
                 (QList<QStringList>{{"1930", "1612.63", "0.00", "0.00", ""},
                                     {"3001", "0.00", "1000.50", "250.13", "SE_SALE_25"},
                                     {"2611", "0.00", "250.13", "0.00", "SE_SALE_25"},
                                     {"3041", "0.00", "200.00", "50.00", "SE_SALE_25"},
                                     {"2611", "0.00", "50.00", "0.00", "SE_SALE_25"},
                                     {"3002", "0.00", "100.00", "12.00", "SE_SALE_12"},
                                     {"2621", "0.00", "12.00", "0.00", "SE_SALE_12"}}));
        // The event holds the same totals: 1300.50 net and 312.13 VAT make 1612.63 gross.
        QCOMPARE(backend->exec("select transaction_type, direction, gross_amount::text, net_amount::text, "
                               "vat_amount::text, voucher_id::text from bookkeeping_transactions where id = $1",
                               {state.at(2)}).value(0),
                 (QStringList{"invoice_payment", "money_in", "1612.63", "1300.50", "312.13", voucherID}));
        QCOMPARE(failureOf([&] { pay(a, id); }), QString("Fakturan är redan betald"));
    }

    void paymentRefusals() {
        const QString draft = sentInvoice(a, 200, {{"0.25", "goods", "100", "25"}}, "draft");
        QCOMPARE(failureOf([&] { pay(a, draft); }), QString("Endast skickade fakturor kan markeras som betalda"));
        const QString sent = sentInvoice(a, 201, {{"0.25", "goods", "100", "25"}});
        // Another owner is told that the invoice does not exist, not that access is denied, so the
        // answer does not reveal it.
        QCOMPARE(failureOf([&] { pay(b, sent); }), QString("Fakturan hittades inte"));
        const QString anon = failureOf([&] {
            BackendSql::execAsAnon(*backend, BackendSql::functionCall(
                                                 "pay_invoice", JSONValue::Object{{"_invoice_id", JSONValue::string(sent)}}));
        });
        QVERIFY2(anon.contains("permission denied"), qPrintable(anon));
        // Sent without lines, so it passes the status check and is refused for having nothing to
        // pay.
        const QString empty = sentInvoice(a, 202, {});
        QCOMPARE(failureOf([&] { pay(a, empty); }), QString("Fakturan har inget belopp att betala"));

        backend->exec("update businesses set accounting_method = 'faktureringsmetoden' where id = $1", {a.businessID});
        const QString refused = failureOf([&] { pay(a, sent); });
        // The method is put back before anything is compared. A failing QCOMPARE returns from the
        // slot at once, and the payment slots after this one would then run under the wrong
        // method.
        backend->exec("update businesses set accounting_method = 'kontantmetoden' where id = $1", {a.businessID});
        QCOMPARE(refused, QString("Endast företag med kontantmetoden kan markera fakturor som betalda"));
        // After the refusals the invoice is still sent and has no voucher, so a refused payment
        // left nothing half done.
        QCOMPARE(invoiceState(sent).value(0), QString("sent"));
        QCOMPARE(backend->exec("select count(*) from vouchers where source_id = $1", {sent}).value(0).value(0),
                 QString("0"));
    }

    void numbersAreGivenByTheServerAlone() {
        const BackendSql::Owner c = BackendSql::createOwner(*backend, "invoicing-numbers");
        // The largest value of a signed 64-bit integer, so adding one to it would overflow.
        const QString highest = "9223372036854775807";
        // The business fills %1 here, which leaves %2 as the lowest marker for each later
        // insert.arg(number).
        const QString insert = QString("insert into invoices (business_id, invoice_number, invoice_date) "
                                       "values (%1, %2, '2026-12-01') returning invoice_number")
                                   .arg(BackendSql::literal(c.businessID));
        QCOMPARE(failureOf([&] { execAs(*backend, c.userID, insert.arg(highest)); }),
                 QString("Fakturans nummer ges av servern när fakturan skapas."));
        QCOMPARE(failureOf([&] { execAs(*backend, c.userID, insert.arg(1)); }),
                 QString("Fakturans nummer ges av servern när fakturan skapas."));
        // A number the server handed out may be brought, a later one not.
        const qint64 given = nextNumber(c, c.businessID);
        // The series is new, so given is 1. The same insert was refused a moment ago; what changed
        // is that nextNumber has now handed the number out.
        QCOMPARE(execAs(*backend, c.userID, insert.arg(given)).value(0).value(0), QString::number(given));
        QCOMPARE(failureOf([&] { execAs(*backend, c.userID, insert.arg(given + 1)); }),
                 QString("Fakturans nummer ges av servern när fakturan skapas."));
        // A direct insert without a number is numbered like a created draft.
        const QString numbered = QString("insert into invoices (business_id, invoice_date) values (%1, '2026-12-01') "
                                         "returning id")
                                     .arg(BackendSql::literal(c.businessID));
        const QString draft = execAs(*backend, c.userID, numbered).value(0).value(0);
        // The draft gets 2, which shows that the refused attempt to bring number 2 did not use it
        // up.
        QCOMPARE(backend->exec("select invoice_number::text from invoices where id = $1", {draft}).value(0).value(0),
                 QString("2"));
        // The number is locked already on a draft, although the owner may change other fields of
        // it.
        QCOMPARE(failureOf([&] {
                     execAs(*backend, c.userID,
                            QString("update invoices set invoice_number = %1 where id = '%2'").arg(highest, draft));
                 }),
                 QString("Fakturans nummer ges av servern och kan inte ändras."));

        // An invoice stored with the highest number before, and sent, ends nothing.
        const QString stored = sentInvoice(c, highest.toLongLong(), {{"0.25", "goods", "100", "25"}});
        QCOMPARE(backend->exec("select status from invoices where id = $1", {stored}).value(0).value(0), QString("sent"));
        const QString created = execAs(*backend, c.userID,
                                       QString("select public.create_invoice_draft(%1, '{\"invoice_date\": "
                                               "\"2026-12-02\"}', '[]') ->> 'invoice_number'")
                                           .arg(BackendSql::literal(c.businessID)))
                                    .value(0).value(0);
        // Numbers 1 and 2 are in use, so the next is 3. If the series went on from the highest
        // stored number instead, this call would have nowhere left to go.
        QCOMPARE(created, QString("3"));
        QCOMPARE(nextNumber(c, c.businessID), 4);
    }

    void paymentGoesThroughTheLedgersAmountChecks() {
        // A discount on services beside goods at the same rate would credit its account a negative amount.
        const QString id = sentInvoice(a, 400, {{"0.25", "goods", "1000", "250"}, {"0.25", "services", "-100", "-25"}});
        // Row 1 is the bank, rows 2 and 3 are the goods and their VAT, and row 4 is the services
        // account with a credit of -100. The invoice as a whole is still positive, 1250 - 125 =
        // 1125, so it is the row check that stops it.
        QCOMPARE(failureOf([&] { pay(a, id); }), QString("Rad 4: kreditbeloppet får inte vara negativt."));
        QCOMPARE(invoiceState(id).value(0), QString("sent"));
    }

    // The test also derives the new-event flow's expected profile from the last column: its first
    // word, or a special case when the text begins with "Fakturan". New rows must keep to one of
    // these two forms.
    void paymentTakesTheProfileTheCustomerCallsFor_data() {
        QTest::addColumn<QString>("country"); // "-": none stored
        QTest::addColumn<QString>("customerType");
        QTest::addColumn<QString>("supply");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("booked"); // profile, sales account, base box, on the EU sales list; or the refusal

        QTest::newRow("German business, services") << "DE" << "business" << "services" << "0" << "EU_SALE_SERVICES 3308 39 eu";
        QTest::newRow("German business, goods") << "DE" << "business" << "goods" << "0" << "EU_SALE_GOODS 3106 35 eu";
        // Spaces around the country code and lower case must not matter, neither to the database
        // nor to the C++ lookup used further down.
        QTest::newRow("Greek business, lower case") << " gr " << "business" << "services" << "0"
                                                    << "EU_SALE_SERVICES 3308 39 eu";
        QTest::newRow("German consumer, goods at 25 %") << "DE" << "consumer" << "goods" << "0.25"
                                                        << "EU_SALE_CONSUMER_25 3308 05 -";
        QTest::newRow("Norwegian business, services") << "NO" << "business" << "services" << "0"
                                                      << "NONEU_SALE_SERVICES 3305 40 -";
        QTest::newRow("American consumer, goods") << "US" << "consumer" << "goods" << "0" << "EXPORT_GOODS 3105 36 -";
        QTest::newRow("Swedish exempt sale") << "SE" << "business" << "services" << "0" << "SE_SALE_EXEMPT 3999 42 -";
        QTest::newRow("Swedish goods at 12 %") << "SE" << "consumer" << "goods" << "0.12" << "SE_SALE_12 3002 05 -";
        QTest::newRow("no country is Sweden") << "-" << "business" << "services" << "0.25" << "SE_SALE_25 3041 05 -";
        // Without a supply type the German customer makes no difference, and the line is booked as
        // a Swedish exempt sale.
        QTest::newRow("German business, line of no supply type") << "DE" << "business" << "none" << "0"
                                                                 << "SE_SALE_EXEMPT 3999 42 -";
        QTest::newRow("German business, services with Swedish VAT")
            << "DE" << "business" << "services" << "0.25"
            << "Fakturan kan inte bokföras: försäljningen till kunden ska ske utan svensk moms (Tjänsteförsäljning till "
               "företag i annat EU-land), men fakturan har 25 % moms.";
        QTest::newRow("German consumer, services without VAT")
            << "DE" << "consumer" << "services" << "0"
            << "Fakturan kan inte bokföras: ingen momsmall passar en försäljning med 0 % moms till kunden.";
    }
    void paymentTakesTheProfileTheCustomerCallsFor() {
        QFETCH(QString, country);
        QFETCH(QString, customerType);
        QFETCH(QString, supply);
        QFETCH(QString, rate);
        QFETCH(QString, booked);
        // The slot is called once for each data row. The static counter survives between the
        // calls, so the rows get 501, 502 and so on.
        static qint64 number = 500;
        // The DE number is stored for every country but SE. The row without a country has it too
        // and is still booked as Swedish, so it is the country that decides.
        const QString customer = backend
                                     ->exec("insert into customers (business_id, name, customer_type, vat_number, "
                                            "country_code) values ($1, 'Kund', $2, $3, $4) returning id",
                                            {a.businessID, customerType, country == "SE" ? "SE556677889901" : "DE123456789",
                                             country == "-" ? QString() : country})
                                     .value(0).value(0);
        // The VAT has to match net times rate, or the invoice could not be sent. At 0.12 this
        // gives "120.00".
        const QString vat = QString::number(1000 * rate.toDouble(), 'f', 2);
        const QString id = sentInvoice(a, ++number, {{rate, supply, "1000", vat}}, "sent", customer);
        // Sending accepts even the rows whose payment is refused later, so the profile is first
        // enforced when the payment is booked.
        QCOMPARE(invoiceState(id).value(0), QString("sent"));

        const QString refusal = failureOf([&] { pay(a, id); });
        // The outcome picks the branch, not the expectation. A row that books where a refusal was
        // expected still fails, because the joined text differs from the message.
        if (refusal != "(done)") {
            QCOMPARE(refusal, booked);
            QCOMPARE(invoiceState(id).value(0), QString("sent"));
        } else {
            // Row 2 of the voucher is the first sales row, right after the bank. Its profile,
            // account, box and EU flag are joined in the form of the data column, for example
            // "SE_SALE_12 3002 05 -".
            const QStringList line =
                backend
                    ->exec("select p.code || ' ' || a.account_number || ' ' || p.base_box || ' ' || "
                           "case when p.eu_reporting then 'eu' else '-' end from invoices i "
                           "join voucher_lines l on l.voucher_id = i.voucher_id and l.line_no = 2 "
                           "join accounts a on a.id = l.account_id join vat_profiles p on p.id = l.vat_profile_id "
                           "where i.id = $1",
                           {id})
                    .value(0);
            QCOMPARE(line.value(0), booked);
        }

        // The new-event flow picks the same profile for this customer (its region from the country,
        // its type) and a sale of the line's supply at the line's rate.
        if (supply == "none")
            return;
        PrepareInput input;
        input.businessID = a.businessID;
        input.date = QStringLiteral("2026-12-01");
        input.direction = MoneyDirection::moneyIn;
        // Only the chosen profile code is compared, so the amount has no bearing on the result.
        input.grossAmount = 1000;
        input.categoryID = supply == "goods" ? QStringLiteral("sale_goods") : QStringLiteral("sale_services");
        input.settlementAccountNumber = QStringLiteral("1930");
        // A missing country is replaced by SE here, to match the database, which treats it as
        // Sweden. Other codes go in as stored, spaces included.
        input.region = Countries::vatRegion(country == "-" ? QStringLiteral("SE") : country);
        input.customerType = customerType == "consumer" ? CustomerType::consumer : CustomerType::business;
        input.vatRate = rate.toDouble();
        QString picked;
        try {
            picked = PostingPreparation::prepare(input, BackendSql::vatProfiles(*backend, a),
                                                 BackendSql::accounts(*backend, a)).profileCode;
        } catch (const AccountingError&) {
            picked = QStringLiteral("(none)");
        }
        // The order of the cases matters, since both refusals begin with "Fakturan". Where no
        // profile fits, the flow must find none either. For services with Swedish VAT to a German
        // business it still picks EU_SALE_SERVICES, the profile the refusal names.
        const QString expected = booked.startsWith("Fakturan kan inte bokföras: ingen momsmall") ? QStringLiteral("(none)")
                                 : booked.startsWith("Fakturan")                                   ? QStringLiteral("EU_SALE_SERVICES")
                                                                                                   : booked.section(' ', 0, 0);
        QCOMPARE(picked, expected);
    }

    void concurrentPaymentsBookOnce() {
        const QString id = sentInvoice(b, 300, {{"0.06", "goods", "100", "6"}});
        const int count = 6;
        std::atomic<int> succeeded = 0;
        // One element for each thread, created beforehand. The thread that succeeds leaves its
        // element empty, which the check below allows.
        QStringList refusals(count);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                // The exception must be caught inside the thread, since one that leaves a thread's
                // function ends the whole process.
                try {
                    pay(b, id);
                    ++succeeded;
                } catch (const std::exception& error) {
                    refusals[i] = primaryMessage(QString::fromUtf8(error.what()));
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        // One call out of six may succeed, and the single voucher counted at the end shows that
        // the losers booked nothing before they were refused.
        QCOMPARE(succeeded.load(), 1);
        for (const QString& text : refusals)
            QVERIFY2(text.isEmpty() || text == "Fakturan är redan betald", qPrintable(text));
        QCOMPARE(backend->exec("select count(*) from vouchers where source_id = $1", {id}).value(0).value(0),
                 QString("1"));
    }
};

// Starts the test with a QCoreApplication, so it needs no display.
QTEST_GUILESS_MAIN(tst_Invoicing)
#include "tst_Invoicing.moc"
