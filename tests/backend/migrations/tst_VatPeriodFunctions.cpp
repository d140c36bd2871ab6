// telmora-test: backend
// The VAT-period functions: a period is registered once per business and key, with the days
// its key gives and a filing deadline; it goes from open to reviewed to closed and never back,
// only for the business's owner, one change at a time.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QTest>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using BackendSql::execAs;
using BackendSql::literal;
using VoucherFixtures::primaryMessage;

namespace {

// Id, type, year, index, start, end, deadline, reviewed?, closed?, net VAT at close.
const QString rowColumns = QStringLiteral(
    "id::text, period_type, period_year::text, period_index::text, period_start::text, period_end::text, "
    "deadline::text, (reviewed_at is not null)::text, (closed_at is not null)::text, net_vat_at_close::text");

} // namespace

// Runs each test against one backend, going through the SQL functions as a signed-in user and
// reading the table directly where a result needs an independent check. Rows stay between tests,
// so a test that uses owner `a` needs its own period key or must compare counts before and after.
// The helpers return one row as strings in the order of `rowColumns`: 0 is the id, 6 the deadline,
// 7 reviewed, 8 closed and 9 the net amount.
class tst_VatPeriodFunctions : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // Most periods belong to `a`. `b` registers none of its own, which the visibility check
    // further down relies on when it expects a count of 0.
    BackendSql::Owner a, b;

    // Passing `businessID` separates the caller from the business: the statement still runs as
    // `owner`, but names someone else's business. An empty value means the owner's own. If the
    // query yields no row, `value(0)` gives an empty list, so later comparisons fail instead of
    // reading out of range.
    QStringList upsert(const BackendSql::Owner& owner, const QString& type, int year, int index, const QString& start,
                       const QString& end, const QString& businessID = QString()) const {
        return execAs(*backend, owner.userID,
                      QStringLiteral("select %1 from public.upsert_vat_period(%2, %3, %4, %5, %6::date, %7::date)")
                          .arg(rowColumns, literal(businessID.isEmpty() ? owner.businessID : businessID),
                               literal(type), QString::number(year), QString::number(index), literal(start),
                               literal(end)))
            .value(0);
    }
    QStringList review(const BackendSql::Owner& owner, const QString& type, int year, int index,
                       const QString& businessID = QString()) const {
        return execAs(*backend, owner.userID,
                      QStringLiteral("select %1 from public.review_vat_period(%2, %3, %4, %5)")
                          .arg(rowColumns, literal(businessID.isEmpty() ? owner.businessID : businessID),
                               literal(type), QString::number(year), QString::number(index)))
            .value(0);
    }
    // `net` goes into the statement as bare SQL, unlike the quoted arguments, so a caller can pass
    // "-812.555" as a number or "null" as a real SQL null.
    QStringList close(const BackendSql::Owner& owner, const QString& type, int year, int index, const QString& net,
                      const QString& businessID = QString()) const {
        return execAs(*backend, owner.userID,
                      QStringLiteral("select %1 from public.close_vat_period(%2, %3, %4, %5, %6)")
                          .arg(rowColumns, literal(businessID.isEmpty() ? owner.businessID : businessID),
                               literal(type), QString::number(year), QString::number(index), net))
            .value(0);
    }
    // Turns an expected database error into its primary message. A call that goes through yields a
    // marker text instead, so the comparison in the test fails and shows that nothing was refused.
    // Exceptions outside `std::runtime_error` pass on to the caller.
    template <class F> static QString refusal(F&& call) {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return primaryMessage(QString::fromUtf8(error.what()));
        }
        return QStringLiteral("(no refusal)");
    }
    // Wraps the message as a server error with status 400, to check what the app would show the
    // user for it.
    static QString userText(const QString& serverMessage) {
        return BookkeepingDatabaseError::userMessage(TelmoraError::server(400, serverMessage));
    }
    // Queries without a user id, so the count doesn't depend on what a signed-in owner may see.
    int periodCount(const BackendSql::Owner& owner) const {
        return backend->exec("select count(*) from vat_periods where business_id = $1", {owner.businessID})
            .value(0).value(0).toInt();
    }

private slots:
    // Qt Test runs this once before the other tests, so the backend and both owners exist for all
    // of them.
    void initTestCase() {
        backend.emplace();
        a = BackendSql::createOwner(*backend, "vatperiod-a");
        b = BackendSql::createOwner(*backend, "vatperiod-b");
    }

    // Indexes count from zero: 0 is the first quarter and 10 is November. In these rows the
    // deadline falls in the second month after the period ends: on the 12th for Q1 and February,
    // on the 17th when that month is August or January, and on the 26th for the full year.
    void upsertRegistersOnceWithItsDeadline_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("deadline");
        QTest::newRow("Q1") << "quarterly" << 0 << "2025-01-01" << "2025-03-31" << "2025-05-12";
        QTest::newRow("Q2, August") << "quarterly" << 1 << "2025-04-01" << "2025-06-30" << "2025-08-17";
        QTest::newRow("November, January") << "monthly" << 10 << "2025-11-01" << "2025-11-30" << "2026-01-17";
        QTest::newRow("leap February") << "monthly" << 1 << "2024-02-01" << "2024-02-29" << "2024-04-12";
        QTest::newRow("year") << "yearly" << 0 << "2025-01-01" << "2025-12-31" << "2026-02-26";
    }

    void upsertRegistersOnceWithItsDeadline() {
        QFETCH(QString, type);
        QFETCH(int, index);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, deadline);
        const int year = start.left(4).toInt();
        const int before = periodCount(a);
        const QStringList first = upsert(a, type, year, index, start, end);
        // Skips the generated id and compares the other nine columns. A new period is neither
        // reviewed nor closed, and its null net amount compares equal to an empty string.
        QCOMPARE(first.mid(1), (QStringList{type, QString::number(year), QString::number(index), start, end, deadline,
                                            "false", "false", QString()}));
        // The whole row is compared, id included, so a repeat must return the same period and not
        // a new one with equal values.
        QCOMPARE(upsert(a, type, year, index, start, end), first);
        QCOMPARE(periodCount(a), before + 1);
    }

    void upsertRefusesDaysTheKeyDoesNotGive_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong end") << "quarterly" << 0 << "2025-01-01" << "2025-06-30"
                                   << "Momsperioden har fel start- eller slutdatum.";
        // The dates are a real quarter, the one that would follow if index 4 ran on into 2026, so
        // the index itself has to be refused.
        QTest::newRow("index past the year") << "quarterly" << 4 << "2026-01-01" << "2026-03-31"
                                             << "Momsperioden ligger utanför året.";
        QTest::newRow("unknown type") << "weekly" << 0 << "2025-01-01" << "2025-01-07"
                                      << "Momsperioden har en okänd periodtyp.";
    }

    void upsertRefusesDaysTheKeyDoesNotGive() {
        QFETCH(QString, type);
        QFETCH(int, index);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, message);
        const int before = periodCount(a);
        // The year is fixed at 2025 and not read from `start`, which is what makes the index 4 row
        // contradict its 2026 dates.
        const QString text = refusal([&] { upsert(a, type, 2025, index, start, end); });
        QCOMPARE(text, message);
        QCOMPARE(userText(text), message); // shown as written
        QCOMPARE(periodCount(a), before);
    }

    // Takes March 2025 through its whole life, trying the forbidden step at each stage. The order
    // matters, as each refusal depends on the state the previous calls left.
    void openReviewedClosed() {
        // 812,556 kr of input VAT, rounded to 812,56 on the voucher: the month's figure is -812,56.
        VoucherFixtures::postPurchase(*backend, a, "Dator", 4062.78, "2025-03-10");
        const QString id = upsert(a, "monthly", 2025, 2, "2025-03-01", "2025-03-31").value(0);
        QCOMPARE(userText(refusal([&] { close(a, "monthly", 2025, 2, "100"); })),
                 "Momsperioden måste granskas innan den kan stängas.");

        const QStringList reviewed = review(a, "monthly", 2025, 2);
        QCOMPARE(reviewed.value(0), id);
        QCOMPARE(reviewed.value(7), "true");
        QCOMPARE(review(a, "monthly", 2025, 2).value(7), "true"); // may be marked again

        // The amount has three decimals and is stored with two, the half rounded away from zero:
        // -812.555 becomes -812.56, which equals the month's figure.
        const QStringList closed = close(a, "monthly", 2025, 2, "-812.555");
        QCOMPARE(closed.mid(7), (QStringList{"true", "true", "-812.56"}));

        QCOMPARE(userText(refusal([&] { review(a, "monthly", 2025, 2); })),
                 "Momsperioden är redan stängd och kan inte granskas igen.");
        QCOMPARE(userText(refusal([&] { close(a, "monthly", 2025, 2, "0"); })), "Momsperioden är redan stängd.");
        // Reads the stored row to show that the refused close with 0 did not overwrite the amount.
        QCOMPARE(backend->exec("select net_vat_at_close::text from vat_periods where id = $1", {id}).value(0).value(0),
                 "-812.56");
        // Registering again returns the closed row unchanged.
        QCOMPARE(upsert(a, "monthly", 2025, 2, "2025-03-01", "2025-03-31").mid(7),
                 (QStringList{"true", "true", "-812.56"}));
    }

    void unknownPeriodAndMissingAmount() {
        QCOMPARE(userText(refusal([&] { review(a, "monthly", 2030, 5); })), "Momsperioden finns inte.");
        upsert(a, "monthly", 2025, 3, "2025-04-01", "2025-04-30");
        review(a, "monthly", 2025, 3);
        QCOMPARE(refusal([&] { close(a, "monthly", 2025, 3, "null"); }),
                 "Momsperioden kan inte stängas utan ett belopp att betala eller få tillbaka.");
        // Reviewing again is allowed only while the period is open, so this both succeeds and
        // returns a row showing that the refused close left it unclosed.
        QCOMPARE(review(a, "monthly", 2025, 3).value(8), "false");
    }

    void anotherOwnerNeitherSeesNorChangesThePeriods() {
        upsert(a, "monthly", 2025, 5, "2025-06-01", "2025-06-30");
        const int before = periodCount(a);
        // `b` signs in as itself but names this business in all three calls. July is not
        // registered beforehand, so a wrongly accepted upsert would raise the count.
        const QString otherBusiness = a.businessID;
        for (const QString& text :
             {refusal([&] { upsert(b, "monthly", 2025, 6, "2025-07-01", "2025-07-31", otherBusiness); }),
              refusal([&] { review(b, "monthly", 2025, 5, otherBusiness); }),
              refusal([&] { close(b, "monthly", 2025, 5, "1", otherBusiness); })}) {
            QVERIFY2(text.startsWith("not authorized"), qPrintable(text));
            QCOMPARE(userText(text), "Du har inte behörighet till företaget.");
        }
        QCOMPARE(periodCount(a), before);
        // Filters on index alone, which works because June is the only period of `a` with index 5.
        // The boolean is not cast to text here, so it arrives as "t" and not "true".
        QCOMPARE(backend->exec("select reviewed_at is null from vat_periods where business_id = $1 and period_index = 5",
                               {a.businessID}).value(0).value(0),
                 "t");
        QCOMPARE(execAs(*backend, b.userID, "select count(*) from vat_periods").value(0).value(0), "0");
        for (const QString& sql : {QStringLiteral("select public.upsert_vat_period(%1, 'monthly', 2025, 0, "
                                                  "'2025-01-01', '2025-01-31')").arg(literal(a.businessID)),
                                   QStringLiteral("select public.vat_period_for_change(%1, 'monthly', 2025, 5)")
                                       .arg(literal(a.businessID))}) {
            // Without a signed-in user the call is stopped by the database's function permissions,
            // hence a different message from the "not authorized" above.
            const QString text = refusal([&] { BackendSql::execAsAnon(*backend, sql); });
            QVERIFY2(text.contains("permission denied"), qPrintable(text));
        }
        // The internal helpers are not callable by a signed-in user either.
        const QString helper = refusal([&] {
            execAs(*backend, a.userID,
                   QStringLiteral("select public.vat_period_for_change(%1, 'monthly', 2025, 5)").arg(literal(a.businessID)));
        });
        QVERIFY2(helper.contains("permission denied"), qPrintable(helper));
    }

    // Closings of one period at the same time: one records its amount, the others are told
    // the period is closed.
    void concurrentClosesCloseOnce() {
        // A fresh owner makes the final count exact: one period, whatever the other tests
        // registered.
        const BackendSql::Owner c = BackendSql::createOwner(*backend, "vatperiod-c");
        upsert(c, "quarterly", 2025, 2, "2025-07-01", "2025-09-30");
        review(c, "quarterly", 2025, 2);
        const int count = 8;
        std::atomic<int> succeeded = 0;
        // Sized before the threads start, so each thread writes only its own slot and the list
        // never grows while shared.
        QStringList refusals(count);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                // An exception leaving a thread function would end the whole program, so each is
                // caught here and judged after the joins.
                try {
                    // Both spellings are the same amount, so a later close must be refused even
                    // when it agrees with the recorded one.
                    close(c, "quarterly", 2025, 2, i % 2 ? "0" : "0.00");
                    ++succeeded;
                } catch (const std::exception& error) {
                    refusals[i] = QString::fromUtf8(error.what());
                }
            });
        // Joins come before any check, since a failing QCOMPARE returns at once and destroying a
        // running thread object would terminate the program.
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(succeeded.load(), 1);
        // The empty entry belongs to the thread that succeeded. The others hold the full error
        // text, not just its primary message, hence `contains`.
        for (const QString& text : refusals)
            QVERIFY2(text.isEmpty() || text.contains("Momsperioden är redan stängd."), qPrintable(text));
        QCOMPARE(periodCount(c), 1);
    }
};

QTEST_GUILESS_MAIN(tst_VatPeriodFunctions)
#include "tst_VatPeriodFunctions.moc"
