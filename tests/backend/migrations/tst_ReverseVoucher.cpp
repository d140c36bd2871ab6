// telmora-test: backend
// The server function that reverses a voucher: a new voucher in the business's series whose
// lines mirror the original's, linked both ways; once per voucher, never for a reversal, only
// by the owner, and one at a time.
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
using VoucherFixtures::primaryMessage;

// Posts purchase vouchers, reverses them as different users and reads the stored rows back to
// check what changed. The backend and two owners are made once in initTestCase, which QTest runs
// before the other slots, and are shared by all of them. The voucher series of the first owner
// therefore grows from slot to slot, so those tests read numbers back or compare counts before and
// after. The concurrency test expects fixed numbers and makes an owner of its own. Refusals are
// checked both as the server words them and as the application shows them.
class tst_ReverseVoucher : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // The vouchers under test belong to a; b is the stranger who must not reach them.
    BackendSql::Owner a, b;

    // Series, number, date, description, source type, source id, reversed by.
    QStringList voucher(const QString& id) const {
        // An id without a row gives an empty list, and value(n) on that gives an empty string. A
        // null column is compared as an empty string too, so an empty field 6 means that no
        // reversal is linked.
        return backend
            ->exec("select voucher_series, voucher_number::text, voucher_date::text, description, source_type, "
                   "source_id::text, reversed_by_voucher_id::text from vouchers where id = $1",
                   {id})
            .value(0);
    }
    // Account number, debit, credit, VAT amount, VAT profile, description, line by line.
    QList<QStringList> lines(const QString& voucherID) const {
        // The order by line_no lets a caller compare two vouchers index by index.
        return backend->exec("select a.account_number, l.debit::text, l.credit::text, l.vat_amount::text, "
                             "l.vat_profile_id::text, l.description from voucher_lines l "
                             "join accounts a on a.id = l.account_id where l.voucher_id = $1 order by l.line_no",
                             {voucherID});
    }
    // Turns both outcomes into text: the server's primary message, or a marker no refusal equals,
    // so that an unexpected success fails the caller's comparison.
    QString refusal(const QString& userID, const QString& voucherID) const {
        try {
            VoucherFixtures::reverse(*backend, userID, voucherID);
        } catch (const std::runtime_error& error) {
            return primaryMessage(QString::fromUtf8(error.what()));
        }
        return QStringLiteral("(reversed)");
    }
    // Sends the server's message through the application's own translation, as an error with
    // status 400, to get the sentence a user would read.
    static QString userText(const QString& serverMessage) {
        return BookkeepingDatabaseError::userMessage(TelmoraError::server(400, serverMessage));
    }
    int voucherCount(const BackendSql::Owner& owner) const {
        return backend->exec("select count(*) from vouchers where business_id = $1", {owner.businessID})
            .value(0).value(0).toInt();
    }

private slots:
    void initTestCase() {
        // The backend must exist before the owners, since createOwner works on it.
        backend.emplace();
        a = BackendSql::createOwner(*backend, "reverse-a");
        b = BackendSql::createOwner(*backend, "reverse-b");
    }

    void reversalMirrorsTheLinesAndLinksBothWays() {
        const auto first = VoucherFixtures::postPurchase(*backend, a, "Programvara", 100);
        // A second voucher is posted so that the original is not the latest. If it has number 7,
        // the reversal must get 8, and it must stay unlinked itself.
        const auto second = VoucherFixtures::postPurchase(*backend, a, "Licens", 250);
        const QString number = voucher(second.voucherID).value(1);

        // The spaces and the line break around the reason must be gone from the stored
        // description, which ends in ": Fel konto".
        const QString reversal = VoucherFixtures::reverse(*backend, a.userID, first.voucherID, "2026-03-20",
                                                          "  Fel konto\n");
        QVERIFY(!reversal.isEmpty());
        QCOMPARE(voucher(reversal), (QStringList{"A", QString::number(number.toLongLong() + 1), "2026-03-20",
                                                 "Rättelse av A" + voucher(first.voucherID).value(1) + ": Fel konto",
                                                 "reversal", first.voucherID, QString()}));
        QCOMPARE(voucher(first.voucherID).value(6), reversal);
        QCOMPARE(voucher(second.voucherID).value(6), QString());

        const QList<QStringList> original = lines(first.voucherID);
        const QList<QStringList> mirrored = lines(reversal);
        // Pins the number of lines first, so the loop below cannot pass by comparing nothing or
        // read past the end.
        QCOMPARE(original.size(), 3);
        QCOMPARE(mirrored.size(), original.size());
        // A line with debit 100 and credit 0 must come back with debit 0 and credit 100. Those are
        // compared as text; VAT is compared as a number because its sign turns, and a line without
        // VAT passes since 0 equals -0.
        for (int i = 0; i < original.size(); ++i) {
            QCOMPARE(mirrored[i][0], original[i][0]);
            QCOMPARE(mirrored[i][1], original[i][2]); // debit and credit swapped
            QCOMPARE(mirrored[i][2], original[i][1]);
            QCOMPARE(mirrored[i][3].toDouble(), -original[i][3].toDouble());
            QCOMPARE(mirrored[i][4], original[i][4]);
            QCOMPARE(mirrored[i][5], original[i][5]);
        }
        // The ledger of both together is back where it was.
        QCOMPARE(backend->exec("select sum(debit - credit)::text from voucher_lines where voucher_id in ($1, $2) "
                               "group by account_id having sum(debit - credit) <> 0",
                               {first.voucherID, reversal}).size(),
                 0);
    }

    void withoutAReasonTheDescriptionNamesTheOriginal() {
        const auto posted = VoucherFixtures::postPurchase(*backend, a, "Hyra");
        // A reason of spaces alone counts as none, so the description ends after the number,
        // without a colon.
        const QString reversal = VoucherFixtures::reverse(*backend, a.userID, posted.voucherID, "2026-03-21", "   ");
        QCOMPARE(voucher(reversal).value(3), "Rättelse av A" + voucher(posted.voucherID).value(1));
    }

    void refusalsSayWhatIsWrong() {
        const auto posted = VoucherFixtures::postPurchase(*backend, a, "Dubbel");
        const QString reversal = VoucherFixtures::reverse(*backend, a.userID, posted.voucherID);
        // Counted after the one valid reversal, so the three refusals below must add nothing.
        const int before = voucherCount(a);

        const QString again = refusal(a.userID, posted.voucherID);
        QVERIFY2(again.contains("already been reversed"), qPrintable(again));
        QCOMPARE(userText(again), QStringLiteral("Verifikationen är redan rättad."));

        const QString ofReversal = refusal(a.userID, reversal);
        QVERIFY2(ofReversal.startsWith("Bokförda rättelser kan inte rättas"), qPrintable(ofReversal));
        // Unlike the English message above, which is translated, this one must pass through the
        // mapping unchanged.
        QCOMPARE(userText(ofReversal), ofReversal); // shown to the user as written

        // A well-formed id that matches no voucher, so the answer is about a missing record and
        // not a malformed id.
        const QString missing = refusal(a.userID, "00000000-0000-4000-8000-000000000000");
        QCOMPARE(userText(missing), QStringLiteral("Verifikationen finns inte längre."));
        QCOMPARE(voucherCount(a), before);
    }

    // A correction never goes back before its original: it would move the amounts (and their
    // VAT) into an earlier period.
    void aReversalIsDatedOnOrAfterItsOriginal_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a quarter earlier") << "2026-08-01" << true;
        // The original is dated 2026-11-10, so this row and the next stand on either side of the
        // limit.
        QTest::newRow("the day before") << "2026-11-09" << true;
        QTest::newRow("the same day") << "2026-11-10" << false;
        QTest::newRow("later") << "2026-12-01" << false;
    }
    void aReversalIsDatedOnOrAfterItsOriginal() {
        QFETCH(QString, date);
        QFETCH(bool, refused);
        const auto posted = VoucherFixtures::postPurchase(*backend, a, "Försäljning", 1262.5, "2026-11-10");
        const int before = voucherCount(a);
        QString answer;
        try {
            VoucherFixtures::reverse(*backend, a.userID, posted.voucherID, date);
        } catch (const std::runtime_error& error) {
            answer = primaryMessage(QString::fromUtf8(error.what()));
        }
        // An empty answer means nothing was thrown; the accepted dates must then have added
        // exactly one voucher.
        if (!refused) {
            QVERIFY2(answer.isEmpty(), qPrintable(answer));
            QCOMPARE(voucherCount(a), before + 1);
            return;
        }
        // The number is read back because it depends on how many vouchers earlier slots have
        // posted.
        QCOMPARE(answer, "Bokförda verifikationer rättas med ett datum på eller efter originalets. Verifikationen A" +
                             voucher(posted.voucherID).value(1) + " är daterad 2026-11-10; välj det datumet eller ett senare.");
        QCOMPARE(userText(answer), answer);
        QCOMPARE(voucherCount(a), before);
        QCOMPARE(voucher(posted.voucherID).value(6), QString());
    }

    void anotherOwnerCannotReverseOrSeeTheVoucher() {
        const auto posted = VoucherFixtures::postPurchase(*backend, a, "Privat");
        const int before = voucherCount(a);
        // The stranger gets the same sentence as for an id that does not exist, so the answer does
        // not reveal that the voucher is there.
        QCOMPARE(userText(refusal(b.userID, posted.voucherID)), QStringLiteral("Verifikationen finns inte längre."));
        QCOMPARE(voucherCount(a), before);
        QCOMPARE(voucher(posted.voucherID).value(6), QString());
        // Nor can it read the vouchers, lines or the reversal function's effects.
        QCOMPARE(execAs(*backend, b.userID, QStringLiteral("select count(*) from vouchers where business_id = %1")
                                               .arg(BackendSql::literal(a.businessID)))
                     .value(0).value(0),
                 QStringLiteral("0"));
        try {
            BackendSql::execAsAnon(*backend, "select public.reverse_voucher('" + posted.voucherID +
                                                 "'::uuid, '2026-03-20'::date)");
            // QFAIL records the failure and leaves the slot, so it is reached only if the call
            // went through.
            QFAIL("an anonymous caller reversed a voucher");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains("permission denied"), error.what());
        }
    }

    // The vouchers are the backend's to write: the owner can neither mark one reversed nor
    // add a reversal of its own.
    void vouchersAreNotWritableByTheOwner() {
        const auto posted = VoucherFixtures::postPurchase(*backend, a, "Skrivskydd");
        // Both statements must fail on table privileges. An update that merely matched no visible
        // row would raise no error, and would end in the QFAIL below.
        for (const QString& sql :
             {QStringLiteral("update vouchers set reversed_by_voucher_id = id where id = '%1'").arg(posted.voucherID),
              QStringLiteral("insert into vouchers (business_id, voucher_number, voucher_date, source_type, source_id) "
                             "values ('%1', 999, '2026-03-20', 'reversal', '%2')")
                  .arg(a.businessID, posted.voucherID)}) {
            try {
                execAs(*backend, a.userID, sql);
                QFAIL(qPrintable("the owner wrote a voucher: " + sql));
            } catch (const std::runtime_error& error) {
                QVERIFY2(QString::fromUtf8(error.what()).contains("permission denied"), error.what());
            }
        }
    }

    // Reversals of one voucher at the same time: one wins, the others are told it is reversed,
    // and the series keeps no gap.
    void concurrentReversalsReverseOnce() {
        // A fresh business, because the final check relies on its series starting at 1.
        const BackendSql::Owner c = BackendSql::createOwner(*backend, "reverse-c");
        const auto posted = VoucherFixtures::postPurchase(*backend, c, "Samtidig");
        const int count = 8;
        std::atomic<int> succeeded = 0;
        // Sized before the threads start, so each writes only its own element and no lock is
        // needed.
        QStringList refusals(count);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                // An exception that left the thread's function would end the whole process, so it
                // is kept as text and judged after the join.
                try {
                    VoucherFixtures::reverse(*backend, c.userID, posted.voucherID);
                    ++succeeded;
                } catch (const std::exception& error) {
                    refusals[i] = QString::fromUtf8(error.what());
                }
            });
        // Joined before any check: a failing QCOMPARE returns at once, and destroying a thread not
        // yet joined would end the process.
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(succeeded.load(), 1);
        // The winner's entry stays empty; the losers must have failed for this reason and not
        // through, say, a deadlock.
        for (const QString& text : refusals)
            QVERIFY2(text.isEmpty() || text.contains("already been reversed"), qPrintable(text));
        // Two vouchers, numbered 1 for the purchase and 2 for its reversal. A number used up by a
        // losing attempt before the winner's would push the maximum above 2.
        QCOMPARE(backend->exec("select count(*), min(voucher_number), max(voucher_number) from vouchers "
                               "where business_id = $1",
                               {c.businessID}).value(0),
                 (QStringList{"2", "1", "2"}));
    }
};

// Runs the slots without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(tst_ReverseVoucher)
#include "tst_ReverseVoucher.moc"
