// telmora-test: backend
// A closed fiscal year takes no more vouchers, whichever way they are booked (an event, a
// receipt, an invoice payment, a reversal); the open year beside it still books, and the
// owner can read the fiscal years but not write them.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QTest>

#include <functional>
#include <optional>
#include <stdexcept>

using BackendSql::execAs;
using VoucherFixtures::primaryMessage;

class tst_ClosedFiscalYear : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    BackendSql::Owner a;

    static QString outcome(const std::function<void()>& work) {
        try {
            work();
        } catch (const std::runtime_error& error) {
            return primaryMessage(QString::fromUtf8(error.what()));
        }
        return QStringLiteral("(booked)");
    }
    int voucherCount(const BackendSql::Owner& owner) const {
        return backend->exec("select count(*) from vouchers where business_id = $1", {owner.businessID})
            .value(0).value(0).toInt();
    }
    void addClosedYear(const BackendSql::Owner& owner, const QString& start, const QString& end) const {
        backend->exec("insert into fiscal_years (business_id, year_start, year_end, closed_at) values ($1, $2, $3, now())",
                      {owner.businessID, start, end});
    }

private slots:
    void initTestCase() {
        backend.emplace();
        a = BackendSql::createOwner(*backend, "fyclosed-a");
        // 2026 is the business's own open year; 2025 before it is closed.
        addClosedYear(a, "2025-01-01", "2025-12-31");
    }

    void closedYearRefusesEveryBookingInsideIt_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("refused");
        for (const char* path : {"event", "receipt", "reversal"}) {
            const auto row = [&](const char* name, const char* date, bool refused) {
                QTest::addRow("%s, %s", path, name) << QString(path) << QString(date) << refused;
            };
            row("first day", "2025-01-01", true);
            row("inside", "2025-06-15", true);
            row("last day", "2025-12-31", true);
            row("first day of the open year", "2026-01-01", false);
        }
    }
    void closedYearRefusesEveryBookingInsideIt() {
        QFETCH(QString, path);
        QFETCH(QString, date);
        QFETCH(bool, refused);
        std::function<void()> book;
        QString receipt;
        if (path == "event") {
            book = [&] { VoucherFixtures::postPurchase(*backend, a, "Programvara", 100, date); };
        } else if (path == "receipt") {
            receipt = VoucherFixtures::readyReceipt(*backend, a, date);
            book = [&] { VoucherFixtures::bookReceipt(*backend, a, receipt); };
        } else {
            // Its original lies before any fiscal year the business has.
            const auto original = VoucherFixtures::postPurchase(*backend, a, "Hyra", 200, "2024-12-20");
            book = [&, original] { VoucherFixtures::reverse(*backend, a.userID, original.voucherID, date); };
        }
        const int before = voucherCount(a);
        const QString answer = outcome(book);
        if (!refused) {
            QCOMPARE(answer, QStringLiteral("(booked)"));
            QCOMPARE(voucherCount(a), before + 1);
            return;
        }
        QCOMPARE(answer, QStringLiteral("Räkenskapsåret 2025 är stängt för bokföring. "
                                        "Välj ett datum i ett öppet räkenskapsår."));
        // Shown as written, and nothing of the booking is left behind.
        QCOMPARE(BookkeepingDatabaseError::userMessage(TelmoraError::server(400, answer)), answer);
        QCOMPARE(voucherCount(a), before);
        QCOMPARE(backend->exec("select count(*) from bookkeeping_transactions where business_id = $1 and "
                               "transaction_date = $2", {a.businessID, date}).value(0).value(0),
                 QStringLiteral("0"));
        if (!receipt.isEmpty())
            QCOMPARE(backend->exec("select status from kvitton where id = $1", {receipt}).value(0).value(0),
                     QStringLiteral("draft"));
    }

    // A year that is not a calendar year is named by its dates.
    void aBrokenYearIsNamedByItsDates() {
        const BackendSql::Owner c = BackendSql::createOwner(*backend, "fyclosed-c");
        addClosedYear(c, "2024-07-01", "2025-06-30");
        QCOMPARE(outcome([&] { VoucherFixtures::postPurchase(*backend, c, "Licens", 100, "2025-02-01"); }),
                 QStringLiteral("Räkenskapsåret 2024-07-01 – 2025-06-30 är stängt för bokföring. "
                                "Välj ett datum i ett öppet räkenskapsår."));
        QCOMPARE(outcome([&] { VoucherFixtures::postPurchase(*backend, c, "Licens", 100, "2025-07-01"); }),
                 QStringLiteral("(booked)"));
    }

    // A voucher of a year closed since is still corrected in the open year: the reversal is
    // dated there, and marking the original reversed is no booking into the closed year.
    void aClosedYearsVoucherIsReversedInTheOpenYear() {
        const BackendSql::Owner e = BackendSql::createOwner(*backend, "fyclosed-e");
        const auto original = VoucherFixtures::postPurchase(*backend, e, "Felbokad", 100, "2025-11-20");
        addClosedYear(e, "2025-01-01", "2025-12-31");
        const QString reversal = VoucherFixtures::reverse(*backend, e.userID, original.voucherID, "2026-01-10");
        QVERIFY(!reversal.isEmpty());
        QCOMPARE(backend->exec("select reversed_by_voucher_id::text from vouchers where id = $1", {original.voucherID})
                     .value(0).value(0),
                 reversal);
    }

    // An invoice payment is booked on today's date: closing the year it falls in stops it.
    void invoicePaymentIntoAClosedYearIsRefused() {
        const BackendSql::Owner d = BackendSql::createOwner(*backend, "fyclosed-d");
        const QString invoice =
            backend->exec("insert into invoices (business_id, invoice_number, invoice_date, due_date) "
                          "values ($1, 1, current_date, current_date + 30) returning id",
                          {d.businessID})
                .value(0).value(0);
        backend->exec("insert into invoice_lines (invoice_id, line_no, description, quantity, unit_price, vat_rate, "
                      "supply_type, net_amount, vat_amount, total) values ($1, 1, 'Arbete', 1, 100, 0.25, 'services', "
                      "100, 25, 125)",
                      {invoice});
        BackendSql::markSent(*backend, d, invoice);
        backend->exec("update fiscal_years set closed_at = now() where business_id = $1 and "
                      "(now() at time zone 'Europe/Stockholm')::date between year_start and year_end",
                      {d.businessID});
        const QString answer = outcome([&] {
            execAs(*backend, d.userID,
                   BackendSql::functionCall("pay_invoice", {{"_invoice_id", JSONValue::string(invoice)}}));
        });
        QVERIFY2(answer.startsWith("Räkenskapsåret ") && answer.contains("är stängt för bokföring"), qPrintable(answer));
        QCOMPARE(backend->exec("select status, voucher_id from invoices where id = $1", {invoice}).value(0),
                 (QStringList{"sent", QString()}));
        QCOMPARE(voucherCount(d), 0);
    }

    // The owner reads the fiscal years; only the backend writes them, so a closed year cannot
    // be reopened, moved or removed by a request.
    void fiscalYearsAreReadOnlyForTheOwner_data() {
        QTest::addColumn<QString>("statement");
        QTest::newRow("reopen") << "update fiscal_years set closed_at = null where business_id = '{B}'";
        QTest::newRow("move") << "update fiscal_years set year_end = '2025-06-30' where business_id = '{B}'";
        QTest::newRow("delete") << "delete from fiscal_years where business_id = '{B}'";
        QTest::newRow("add") << "insert into fiscal_years (business_id, year_start, year_end) "
                                "values ('{B}', '2030-01-01', '2030-12-31')";
    }
    void fiscalYearsAreReadOnlyForTheOwner() {
        QFETCH(QString, statement);
        const auto years = [&] {
            return backend->exec("select year_start::text, year_end::text, (closed_at is not null)::text "
                                 "from fiscal_years where business_id = $1 order by year_start",
                                 {a.businessID});
        };
        const QList<QStringList> before = years();
        QCOMPARE(execAs(*backend, a.userID, QStringLiteral("select count(*) from fiscal_years where business_id = '%1'")
                                                .arg(a.businessID))
                     .value(0).value(0),
                 QString::number(before.size()));
        const QString answer = outcome([&] { execAs(*backend, a.userID, QString(statement).replace("{B}", a.businessID)); });
        QVERIFY2(answer.contains("permission denied"), qPrintable(answer));
        QCOMPARE(years(), before);
    }
};

QTEST_GUILESS_MAIN(tst_ClosedFiscalYear)
#include "tst_ClosedFiscalYear.moc"
