// telmora-test: backend
// The invoicing server functions: the business's invoice numbers, one at a time and never
// twice, and the booking of a sent invoice's payment under the cash method, owner only and
// once per invoice.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include <QTest>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using BackendSql::execAs;
using VoucherFixtures::failureOf;
using VoucherFixtures::primaryMessage;

class tst_Invoicing : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    BackendSql::Owner a, b;

    qint64 nextNumber(const BackendSql::Owner& caller, const QString& businessID) const {
        JSONValue::Object params{{"_business_id", JSONValue::string(businessID)}};
        return execAs(*backend, caller.userID, BackendSql::functionCall("next_invoice_number", params))
            .value(0).value(0).toLongLong();
    }
    // A sent invoice of the owner's business with the lines (rate, supply, net, vat) as stored.
    QString sentInvoice(const BackendSql::Owner& owner, qint64 number, const QList<QStringList>& lines,
                        const QString& status = "sent") const {
        const QString id =
            execAs(*backend, owner.userID,
                   QString("insert into invoices (business_id, invoice_number, invoice_date, due_date, "
                           "created_by) values (%1, %2, '2026-12-01', '2026-12-31', %3) returning id")
                       .arg(BackendSql::literal(owner.businessID))
                       .arg(number)
                       .arg(BackendSql::literal(owner.userID)))
                .value(0).value(0);
        int no = 0;
        for (const QStringList& line : lines) {
            execAs(*backend, owner.userID,
                   QString("insert into invoice_lines (invoice_id, line_no, description, quantity, unit_price, "
                           "vat_rate, supply_type, net_amount, vat_amount, total) values (%1, %2, 'Rad', 1, %5, %3, "
                           "%4, %5, %6, %5 + %6)")
                       .arg(BackendSql::literal(id))
                       .arg(++no)
                       .arg(line.at(0), BackendSql::literal(line.at(1)), line.at(2), line.at(3)));
        }
        if (status != "draft")
            BackendSql::markSent(*backend, owner, id);
        return id;
    }
    QString pay(const BackendSql::Owner& caller, const QString& invoiceID) const {
        JSONValue::Object params{{"_invoice_id", JSONValue::string(invoiceID)}};
        return execAs(*backend, caller.userID, BackendSql::functionCall("pay_invoice", params)).value(0).value(0);
    }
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
        backend->exec("update businesses set accounting_method = 'kontantmetoden' where id in ($1, $2)",
                      {a.businessID, b.businessID});
    }

    void numbersFollowEachOtherPerBusiness() {
        QCOMPARE(nextNumber(a, a.businessID), 1);
        QCOMPARE(nextNumber(a, a.businessID), 2);
        QCOMPARE(nextNumber(b, b.businessID), 1);
        // A number already used by a stored invoice is skipped.
        sentInvoice(a, 7, {}, "draft");
        QCOMPARE(nextNumber(a, a.businessID), 8);
        QCOMPARE(nextNumber(a, a.businessID), 9);
    }

    void numbersOnlyForTheOwner() {
        QVERIFY(failureOf([&] { nextNumber(b, a.businessID); }).contains("not authorized"));
        const QString anon = failureOf([&] {
            BackendSql::execAsAnon(*backend, BackendSql::functionCall(
                                                 "next_invoice_number",
                                                 JSONValue::Object{{"_business_id", JSONValue::string(a.businessID)}}));
        });
        QVERIFY2(anon.contains("not authorized") || anon.contains("permission denied"), qPrintable(anon));
        QVERIFY(failureOf([&] { execAs(*backend, a.userID, "select * from invoice_number_series"); })
                    .contains("permission denied"));
    }

    void concurrentCallsNeverShareANumber() {
        const BackendSql::Owner c = BackendSql::createOwner(*backend, "invoicing-c");
        const int count = 8;
        std::vector<qint64> numbers(count, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] { numbers[i] = nextNumber(c, c.businessID); });
        for (std::thread& thread : threads)
            thread.join();
        const std::set<qint64> distinct(numbers.begin(), numbers.end());
        QCOMPARE(int(distinct.size()), count);
        QCOMPARE(*distinct.begin(), 1);
        QCOMPARE(*distinct.rbegin(), count);
    }

    void paymentBooksABalancedVoucherPerRate() {
        const QString id = sentInvoice(a, 100, {{"0.25", "goods", "1000", "250"}, {"0.25", "services", "200", "50"},
                                                {"0.12", "goods", "100", "12"}, {"0.25", "goods", "0.5", "0.13"}});
        const QString answer = pay(a, id);
        QVERIFY2(answer.contains("voucher_id"), qPrintable(answer));
        const QStringList state = invoiceState(id);
        QCOMPARE(state.mid(0, 2), (QStringList{"paid", "true"}));
        QVERIFY(!state.at(2).isEmpty() && !state.at(3).isEmpty());

        const QString voucherID = state.at(3);
        QCOMPARE(backend->exec("select source_type, source_id::text, description from vouchers where id = $1",
                               {voucherID}).value(0),
                 (QStringList{"invoice", id, "Betalning Faktura 0100"}));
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
        QCOMPARE(failureOf([&] { pay(b, sent); }), QString("Fakturan hittades inte"));
        const QString anon = failureOf([&] {
            BackendSql::execAsAnon(*backend, BackendSql::functionCall(
                                                 "pay_invoice", JSONValue::Object{{"_invoice_id", JSONValue::string(sent)}}));
        });
        QVERIFY2(anon.contains("permission denied"), qPrintable(anon));
        const QString empty = sentInvoice(a, 202, {});
        QCOMPARE(failureOf([&] { pay(a, empty); }), QString("Fakturan har inget belopp att betala"));

        backend->exec("update businesses set accounting_method = 'faktureringsmetoden' where id = $1", {a.businessID});
        const QString refused = failureOf([&] { pay(a, sent); });
        backend->exec("update businesses set accounting_method = 'kontantmetoden' where id = $1", {a.businessID});
        QCOMPARE(refused, QString("Endast företag med kontantmetoden kan markera fakturor som betalda"));
        QCOMPARE(invoiceState(sent).value(0), QString("sent"));
        QCOMPARE(backend->exec("select count(*) from vouchers where source_id = $1", {sent}).value(0).value(0),
                 QString("0"));
    }

    void concurrentPaymentsBookOnce() {
        const QString id = sentInvoice(b, 300, {{"0.06", "goods", "100", "6"}});
        const int count = 6;
        std::atomic<int> succeeded = 0;
        QStringList refusals(count);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                try {
                    pay(b, id);
                    ++succeeded;
                } catch (const std::exception& error) {
                    refusals[i] = primaryMessage(QString::fromUtf8(error.what()));
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(succeeded.load(), 1);
        for (const QString& text : refusals)
            QVERIFY2(text.isEmpty() || text == "Fakturan är redan betald", qPrintable(text));
        QCOMPARE(backend->exec("select count(*) from vouchers where source_id = $1", {id}).value(0).value(0),
                 QString("1"));
    }
};

QTEST_GUILESS_MAIN(tst_Invoicing)
#include "tst_Invoicing.moc"
