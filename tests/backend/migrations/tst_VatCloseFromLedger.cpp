// telmora-test: backend
// Closing a VAT period against the ledger: the server's own net VAT equals the application's
// VAT return over the same ledger; a close with another figure, or before the period has
// ended, is refused; a posting into the period and the period's close are ordered, so every
// posting either counts in the closed figure or is refused.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Posting/PostingRequest.h"
#include "TelmoraCore/Vat/VatPeriodService.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Vat/VatRepository.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/HeldSession.h"
#include "support/RecordingHTTPClient.h"
#include "support/VoucherFixtures.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using BackendSql::execAs;
using BackendSql::literal;
using VoucherFixtures::primaryMessage;

namespace {

// One event as the entry form sends it; reversed on `reversedOn` when set.
struct Event {
    // The tests fill category, gross and date by position, as in Event{"software", 250,
    // "2026-01-01"}, so these three must stay first and in this order. The other fields are set by
    // name.
    QString category;
    // VAT is included for a domestic event: 1250 at 25 % is 1000 plus 250.
    double gross = 100;
    QString date = QStringLiteral("2026-02-10");
    // Left empty, no rate goes into the preparation and the category decides: software for 1250 is
    // expected to carry 250 of VAT.
    std::optional<double> rate{};
    std::optional<VatRegion> region{};
    std::optional<CustomerType> customer{};
    bool construction = false;
    // Empty means not reversed. serverFigureIsTheVatReturn acts on it; post ignores it.
    QString reversedOn{};
};

// Turns both outcomes into a string, so a test can compare or store them, also from a thread.
// "(accepted)" stands for success and is compared word for word below. Only std::runtime_error is
// caught; another exception passes through.
template <class F> QString refusalOf(F&& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return primaryMessage(QString::fromUtf8(error.what()));
    }
    return QStringLiteral("(accepted)");
}

// Compared as the beginning of a refusal, not as the whole text.
const QString closedText = VoucherFixtures::closedPeriodRefusal;

} // namespace

// Lets a list of events be a column of test data, which addColumn and QFETCH require of a type.
Q_DECLARE_METATYPE(QList<Event>)

class tst_VatCloseFromLedger : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // One client shared by the REST clients that restFor makes.
    std::shared_ptr<URLSessionHTTPClient> http;
    // Charts and VAT profiles by business id, filled by postingCall at an owner's first event and
    // not refreshed, so a later change to an owner's accounts or profiles would not be seen.
    QHash<QString, QList<Account>> charts;
    QHash<QString, QList<VatProfile>> profileLists;

    SupabaseRESTClient restFor(const BackendSql::Owner& owner) {
        const QString token = BackendSql::accessToken(*backend, owner);
        return SupabaseRESTClient(backend->configuration(), std::make_shared<StaticTokenProvider>(token), http);
    }

    // The select that books the event as the entry form prepares it.
    QString postingCall(const BackendSql::Owner& owner, const Event& event) {
        // Both hashes are filled together, so looking in one is enough. The threaded tests build
        // their call before they start any thread, which keeps these unguarded hashes out of the
        // threads.
        if (!charts.contains(owner.businessID)) {
            charts.insert(owner.businessID, BackendSql::accounts(*backend, owner));
            profileLists.insert(owner.businessID, BackendSql::vatProfiles(*backend, owner));
        }
        PrepareInput input;
        input.businessID = owner.businessID;
        input.date = event.date;
        // The category must be one that Categories knows, since the result is dereferenced
        // directly.
        input.direction = Categories::category(event.category)->direction;
        input.grossAmount = event.gross;
        input.description = event.category;
        input.categoryID = event.category;
        input.settlementAccountNumber = QStringLiteral("1930");
        input.region = event.region;
        input.customerType = event.customer;
        input.vatRate = event.rate;
        input.constructionReverseCharge = event.construction;
        // Goes through the application's own preparation and request, so the lines and amounts the
        // server gets are those the application would send, not ones written for the test.
        const PreparedPosting prepared =
            PostingPreparation::prepare(input, profileLists[owner.businessID], charts[owner.businessID]);
        const PostingRequest request = PostingRequest::make(prepared, input, std::nullopt);
        return BackendSql::functionCall(QStringLiteral("post_bookkeeping_transaction"), request.rpcParameters());
    }
    // Books and commits the event and returns the voucher's id, which a reversal needs. A refused
    // posting throws; an answer without the id gives an empty string.
    QString post(const BackendSql::Owner& owner, const Event& event) {
        const QString answer = execAs(*backend, owner.userID, postingCall(owner, event)).value(0).value(0);
        return QJsonDocument::fromJson(answer.toUtf8()).object().value("voucher_id").toString();
    }

    // The first quarter of 2026, registered and reviewed.
    void reviewQuarter(const BackendSql::Owner& owner, int year = 2026, int index = 0) {
        // The index counts quarters from 0, so 2026 and 0 give January to March. Registering comes
        // before reviewing, because the review addresses the period by type, year and index and
        // needs its row.
        const VatPeriodDescriptor d = VatPeriods::descriptor(VatPeriodType::quarterly, year, index);
        execAs(*backend, owner.userID,
               QStringLiteral("select public.upsert_vat_period(%1, 'quarterly', %2, %3, %4::date, %5::date); "
                              "select public.review_vat_period(%1, 'quarterly', %2, %3)")
                   .arg(literal(owner.businessID), QString::number(year), QString::number(index),
                        literal(d.periodStart), literal(d.periodEnd)));
    }
    // Only builds the text, so that a held session can send it as well. The figure goes in
    // unquoted and must be written as an SQL number, such as 250 or -252.50. The cast to text
    // returns the recorded figure with its decimals, as in 250.00.
    static QString closeCall(const BackendSql::Owner& owner, const QString& figure, int year = 2026, int index = 0) {
        return QStringLiteral("select net_vat_at_close::text from public.close_vat_period(%1, 'quarterly', %2, %3, %4)")
            .arg(literal(owner.businessID), QString::number(year), QString::number(index), figure);
    }
    // Closes and commits, and returns the figure recorded on the period. A refusal throws, so
    // tests that expect one wrap this in refusalOf.
    QString close(const BackendSql::Owner& owner, const QString& figure, int year = 2026, int index = 0) {
        return execAs(*backend, owner.userID, closeCall(owner, figure, year, index)).value(0).value(0);
    }
    // The figure the server would accept right now, asked for as the owner. A posting can make it
    // stale before the close is sent, which the race test below relies on.
    QString serverFigure(const BackendSql::Owner& owner, int year = 2026, int index = 0) {
        return execAs(*backend, owner.userID,
                      QStringLiteral("select public.vat_period_net_vat(%1, 'quarterly', %2, %3)::text")
                          .arg(literal(owner.businessID), QString::number(year), QString::number(index)))
            .value(0)
            .value(0);
    }
    // The net VAT of the period's lines as they stand now, read with owner rights.
    QString ledgerFigure(const BackendSql::Owner& owner) {
        // Fixed to the first quarter of 2026, unlike serverFigure. It goes through backend->exec
        // because a client may not call this function, as the last test shows.
        return backend->exec("select public.vat_net_of_lines($1, '2026-01-01', '2026-03-31')::text",
                             {owner.businessID})
            .value(0)
            .value(0);
    }

private slots:
    void initTestCase() {
        backend.emplace();
        http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
    }

    void serverFigureIsTheVatReturn_data() {
        QTest::addColumn<QList<Event>>("events");
        QTest::addColumn<double>("expected");

        // A domestic sale of 1000 with VAT included, at a chosen rate.
        const auto sale = [](const char* category, double rate) {
            Event e{QString::fromLatin1(category), 1000};
            e.rate = rate;
            return e;
        };
        // A deal with a business abroad; without a rate the choice is left to the preparation.
        const auto abroad = [](const char* category, VatRegion region, std::optional<double> rate = std::nullopt) {
            Event e{QString::fromLatin1(category), 1000};
            e.region = region;
            e.customer = CustomerType::business;
            e.rate = rate;
            return e;
        };
        // Construction services and goods where the buyer accounts for the VAT; marked by the flag
        // and not by a region.
        Event rcGoods{"goods", 1000};
        rcGoods.construction = true;
        Event rcServices{"consultants", 1000};
        rcServices.construction = true;

        // VAT inside 1000: at 25 % it is 1000 × 0.25 / 1.25 = 200, at 12 % 107.14 and at 6 %
        // 56.60, each rounded to öre. The exempt sale and the sale to an EU business add nothing,
        // so 363.74 is due.
        QTest::newRow("sales at every rate")
            << QList<Event>{sale("sale_services", 0.25), sale("sale_services", 0.12), sale("sale_goods", 0.06),
                            Event{"sale_exempt", 500}, abroad("sale_services", VatRegion::eu)}
            << 200.0 + 107.14 + 56.60;
        // Input VAT is deducted, so the figure is negative: 250 in 1250 at 25 %, 12 in 112 at 12 %
        // and 6 in 106 at 6 %. The last two purchases give no deduction.
        QTest::newRow("purchases at every rate")
            << QList<Event>{Event{"software", 1250}, Event{"representation", 112}, Event{"travel", 106},
                            Event{"insurance", 300}, Event{"representation_nondeductible", 400}}
            << -(250.0 + 12.0 + 6.0);
        // Under reverse charge the buyer reports the VAT as owed and deducts the same amount, so
        // each event nets to 0 whatever its rate.
        QTest::newRow("reverse charges")
            << QList<Event>{abroad("software", VatRegion::eu), abroad("goods", VatRegion::eu),
                            abroad("goods", VatRegion::eu, 0.12), abroad("consultants", VatRegion::nonEu),
                            abroad("goods", VatRegion::nonEu), rcGoods, rcServices}
            << 0.0;
        // 5000 holds 1000 of VAT at 25 %, and half of it may be deducted.
        QTest::newRow("partly deductible purchase") << QList<Event>{Event{"car_leasing", 5000}} << -500.0;
        // Both sales are dated 2026-02-10 by default. The first is reversed within the quarter and
        // nets to 0. The second is reversed in April, so its 200 stays in this quarter. The
        // purchase of 125 deducts 25, which leaves 175.
        Event reversedSale = sale("sale_services", 0.25);
        reversedSale.reversedOn = QStringLiteral("2026-03-02");
        Event laterReversal = sale("sale_goods", 0.25);
        laterReversal.reversedOn = QStringLiteral("2026-04-02");
        QTest::newRow("a reversal inside the period and one after it")
            << QList<Event>{reversedSale, laterReversal, Event{"software", 125}} << 200.0 - 25.0;
        // The two sales on the days just outside must not count, and the two events on the first
        // and last day must: 50 deducted in the purchase of 250 and 25 due on the sale of 125 give
        // -25.
        Event before{"sale_services", 1000, "2025-12-31"};
        Event after{"sale_services", 1000, "2026-04-01"};
        Event first{"software", 250, "2026-01-01"};
        Event last{"sale_goods", 125, "2026-03-31"};
        QTest::newRow("days at the edges") << QList<Event>{before, after, first, last} << 25.0 - 50.0;
    }

    void serverFigureIsTheVatReturn() {
        QFETCH(QList<Event>, events);
        QFETCH(double, expected);
        const BackendSql::Owner owner = BackendSql::createOwner(*backend, "ledger");
        // Events are booked one at a time, each followed by its reversal if it has one. The review
        // comes after the last posting, so the close further down finds the ledger complete.
        for (const Event& event : events) {
            const QString voucher = post(owner, event);
            QVERIFY(!voucher.isEmpty());
            if (!event.reversedOn.isEmpty())
                QVERIFY(!VoucherFixtures::reverse(*backend, owner.userID, voucher, event.reversedOn).isEmpty());
        }
        reviewQuarter(owner);

        // The REST client reads as the owner, so the application's figures are computed from what
        // that user is allowed to see.
        const SupabaseRESTClient rest = restFor(owner);
        LiveVatRepository vat(rest, std::make_shared<LiveLedgerRepository>(rest));
        const auto vatReturn = awaitTask(vat.vatReturn(owner.businessID, FiscalPeriod{"2026-01-01", "2026-03-31"}));
        QVERIFY2(vatReturn.ok(), qPrintable(vatReturn.errorText()));
        LiveVatPeriodRepository periods(rest);
        const auto overview =
            awaitTask(periods.overview(owner.businessID, VatPeriods::descriptor(VatPeriodType::quarterly, 2026, 0)));
        QVERIFY2(overview.ok(), qPrintable(overview.errorText()));

        // Three routes must agree on one ledger: the VAT return, the period overview and the
        // server's own function. QCOMPARE compares doubles with a small relative tolerance, which
        // absorbs the rounding in sums such as 200 + 107.14 + 56.60; an expected 0 has to be met
        // exactly.
        QCOMPARE(vatReturn.value->netVat, expected);
        QCOMPARE(overview.value->netVat(), expected);
        QCOMPARE(serverFigure(owner).toDouble(), expected);
        // The figure the user confirms is the one recorded.
        QCOMPARE(close(owner, QString::number(expected, 'f', 2)).toDouble(), expected);
    }

    void closeWithAnotherFigureNamesTheLedgers_data() {
        // The sale in the test is 1262.50 with 25 % VAT included, so 252.50 is due. The figures
        // are sent with a point and come back in the message with a decimal comma and two
        // decimals.
        QTest::addColumn<QString>("confirmed");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing, for a quarter owing 252,50")
            << "0" << "Momsperioden kan inte stängas med 0,00 kr: enligt bokföringen är momsen (ruta 49) 252,50 kr. "
                      "Kontrollera beloppet och bekräfta igen.";
        QTest::newRow("one öre off") << "252.49"
                                     << "Momsperioden kan inte stängas med 252,49 kr: enligt bokföringen är momsen "
                                        "(ruta 49) 252,50 kr. Kontrollera beloppet och bekräfta igen.";
        QTest::newRow("the sign turned") << "-252.50"
                                         << "Momsperioden kan inte stängas med -252,50 kr: enligt bokföringen är "
                                            "momsen (ruta 49) 252,50 kr. Kontrollera beloppet och bekräfta igen.";
    }

    void closeWithAnotherFigureNamesTheLedgers() {
        QFETCH(QString, confirmed);
        QFETCH(QString, message);
        // Shared by the data rows and set up by the first one to run. That works because each
        // row's close is refused and leaves the period open, which the last check confirms.
        static std::optional<BackendSql::Owner> owner;
        if (!owner) {
            owner = BackendSql::createOwner(*backend, "stale");
            post(*owner, Event{"sale_services", 1262.5, "2026-03-20"});
            reviewQuarter(*owner);
        }
        const QString refused = refusalOf([&] { close(*owner, confirmed); });
        QCOMPARE(refused, message);
        // The application must pass the server's sentence on to the user unchanged and not replace
        // it with a general error text.
        QCOMPARE(BookkeepingDatabaseError::userMessage(TelmoraError::server(400, refused)), message);
        // The refused close leaves no trace: the period is still open and no figure is recorded.
        // The null figure reads back as an empty string.
        QCOMPARE(backend->exec("select (closed_at is null)::text, net_vat_at_close from vat_periods where "
                               "business_id = $1", {owner->businessID}).value(0),
                 (QStringList{"true", QString()}));
    }

    void closeWaitsForThePeriodToEnd() {
        const BackendSql::Owner owner = BackendSql::createOwner(*backend, "early");
        const QDate today = QDate::currentDate(); // the tests run in Swedish time
        // Zero-based quarter of the current month: May gives (5 - 1) / 3 = 1, April to June.
        const int index = (today.month() - 1) / 3;
        reviewQuarter(owner, today.year(), index);
        const VatPeriodDescriptor d = VatPeriods::descriptor(VatPeriodType::quarterly, today.year(), index);
        // The figure 0 is right for an empty ledger, so the date is the only thing that can stop
        // the close. That holds on the quarter's last day too, since the period runs until that
        // day is over.
        const QString refused = refusalOf([&] { close(owner, "0", today.year(), index); });
        QCOMPARE(refused, QStringLiteral("Momsperioden kan inte stängas förrän perioden är slut (sista dagen är %1).")
                              .arg(d.periodEnd));
        // The quarter before has ended.
        const VatPeriodDescriptor earlier = VatPeriodRules::previous(d);
        // The year comes from the descriptor and not from today: the quarter before January to
        // March lies in the year before.
        reviewQuarter(owner, earlier.year, earlier.index);
        QCOMPARE(close(owner, "0", earlier.year, earlier.index), QStringLiteral("0.00"));
    }

    // A posting under way when the close starts, and a close under way when a posting starts:
    // the later one waits for the earlier one's end.
    void postingAndCloseAreOrdered_data() {
        QTest::addColumn<bool>("postingFirst");
        QTest::newRow("posting first: the close sees it and refuses the figure without it") << true;
        QTest::newRow("close first: the posting is refused") << false;
    }

    void postingAndCloseAreOrdered() {
        QFETCH(bool, postingFirst);
        const BackendSql::Owner owner = BackendSql::createOwner(*backend, "ordered");
        // Gives the quarter 250 of VAT before the two sessions start, so that a figure without the
        // second posting is 250 and one with it is 375.
        post(owner, Event{"sale_services", 1250, "2026-02-01"});
        reviewQuarter(owner);
        QCOMPARE(serverFigure(owner), QStringLiteral("250.00"));

        // Two sessions whose transactions stay open until commit or rollback is run. run waits for
        // the statement's answer; send returns at once, and wait then tells whether the answer
        // came in time.
        HeldSession posting(*backend, owner.userID);
        HeldSession closing(*backend, owner.userID);
        // 625 with VAT included adds 125. The call is built before either session has begun its
        // work.
        const QString call = postingCall(owner, Event{"sale_services", 625, "2026-03-01"});
        if (postingFirst) {
            posting.run(call);
            // 250 was right before the posting, which is done but not committed. A close that did
            // not wait would accept it and leave 125 out of the recorded figure.
            closing.send(closeCall(owner, "250"));
            // No answer within half a second is taken as waiting. An answer in that time means
            // that the close ran past the open posting.
            QVERIFY2(!closing.wait(std::chrono::milliseconds(500)), "the close did not wait for the posting");
            posting.run("commit");
            // Once the posting is committed the close goes on, now sees 250 + 125, and must refuse
            // 250.
            const QString refused = refusalOf([&] { closing.wait(std::chrono::seconds(10)); });
            QVERIFY2(refused.contains("momsen (ruta 49) 375,00 kr"), qPrintable(refused));
            // Ends the failed transaction before another session closes the same period with the
            // right figure.
            closing.run("rollback");
            QCOMPARE(close(owner, "375"), QStringLiteral("375.00"));
        } else {
            // The other order: the close has recorded 250 but is not committed when the posting
            // arrives, so the posting must wait to learn the outcome.
            closing.run(closeCall(owner, "250"));
            posting.send(call);
            QVERIFY2(!posting.wait(std::chrono::milliseconds(500)), "the posting did not wait for the close");
            closing.run("commit");
            const QString refused = refusalOf([&] { posting.wait(std::chrono::seconds(10)); });
            QVERIFY2(refused.startsWith(closedText), qPrintable(refused));
            posting.run("rollback");
        }
        // In the first case the second posting counts; in the second it was refused and the ledger
        // stands at 250.
        QCOMPARE(ledgerFigure(owner), postingFirst ? QStringLiteral("375.00") : QStringLiteral("250.00"));
        // The rule behind both orders: the recorded figure equals what the period's lines add up
        // to afterwards.
        QCOMPARE(backend->exec("select net_vat_at_close::text from vat_periods where business_id = $1",
                               {owner.businessID}).value(0).value(0),
                 ledgerFigure(owner));
    }

    // Sixteen postings into the quarter while it is being closed: each one either precedes the
    // close and counts in its figure, or is refused.
    void sixteenPostingsAgainstOneClose() {
        const BackendSql::Owner owner = BackendSql::createOwner(*backend, "race");
        post(owner, Event{"sale_services", 1250, "2026-01-15"});
        reviewQuarter(owner);
        // 125 with VAT included adds 25. The text is built once here and only read by the threads.
        const QString call = postingCall(owner, Event{"sale_services", 125, "2026-02-20"});

        constexpr int count = 16;
        // Sized before the threads start, so each one writes to its own element and no lock is
        // needed. The strings are read after the join.
        std::vector<QString> outcomes(count);
        std::atomic<int> started{0};
        std::atomic<int> closeAttempts{0};
        QString closeFailure;
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                // A starting gate: the sixteen posting threads and the closing one each add 1, and
                // none goes on until the count is 17.
                ++started;
                while (started < count + 1)
                    std::this_thread::yield();
                // Spread over the close's attempts, so that some come before it and some after.
                std::this_thread::sleep_for(std::chrono::milliseconds(40 * i));
                outcomes[i] = refusalOf([&] { execAs(*backend, owner.userID, call); });
            });
        threads.emplace_back([&] {
            ++started;
            while (started < count + 1)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // As the panel does: the figure on screen, confirmed; a stale one is asked again.
            for (int attempt = 0; attempt < 100; ++attempt) {
                ++closeAttempts;
                // A posting committed between this read and the close makes the figure stale. The
                // close is then refused and the loop reads a fresh one.
                const QString figure = serverFigure(owner);
                const QString refused = refusalOf([&] { close(owner, figure); });
                if (refused == QStringLiteral("(accepted)"))
                    return;
                // Only the refusal over a differing figure is worth another try. Another one, such
                // as for a period that has not ended, starts differently; it is kept for the main
                // thread to report, as a check in this thread could not end the test.
                if (!refused.startsWith("Momsperioden kan inte stängas med")) {
                    closeFailure = refused;
                    return;
                }
            }
            // A hundred stale figures in a row count as a failure, so the thread ends in any case.
            closeFailure = QStringLiteral("never closed");
        });
        for (std::thread& thread : threads)
            thread.join();
        QVERIFY2(closeFailure.isEmpty(), qPrintable(closeFailure));

        int booked = 0;
        for (const QString& outcome : outcomes) {
            // There is no third outcome: a posting is booked or refused because the period is
            // closed. A deadlock or another server error fails the check.
            if (outcome == QStringLiteral("(accepted)"))
                ++booked;
            else
                QVERIFY2(outcome.startsWith(closedText), qPrintable(outcome));
        }
        const QList<QStringList> period = backend->exec(
            "select net_vat_at_close::text, (closed_at is not null)::text from vat_periods where business_id = $1",
            {owner.businessID});
        // The period must really be closed, and with the sum its lines have now, after the last
        // posting has ended.
        QCOMPARE(period.value(0).value(1), QStringLiteral("true"));
        QCOMPARE(period.value(0).value(0), ledgerFigure(owner));
        // The first sale gives 250 and each accepted posting 25, so six of them make 400.00. A
        // posting reported as accepted but missing from the ledger would show here.
        QCOMPARE(ledgerFigure(owner), QString::number(250 + 25 * booked) + QStringLiteral(".00"));
        qInfo("%d of %d postings preceded the close, after %d attempts", booked, count, closeAttempts.load());
    }

    // A booking under way when a review and close start, or a close under way when a booking
    // starts, whatever period rows exist: none for the month yet (the quarter is registered by
    // the close itself), or a monthly period of the month registered beforehand. The later one
    // waits for the earlier one's end, so the booking counts in the closed figure or is refused.
    void bookingAndCloseAreOrderedWhateverPeriodsExist_data() {
        QTest::addColumn<QString>("booking");
        QTest::addColumn<bool>("monthBeside");
        QTest::addColumn<bool>("closeFirst");
        QTest::addColumn<QString>("figure"); // the quarter's net VAT with the booking
        // Booking first: the figure includes the booking, 250 for a sale of 1250, -25 for the
        // receipt's deductible VAT and -250 for a reversed sale of the quarter before. Close
        // first: the booking is refused and the quarter stays at 0.
        QTest::newRow("event first, no period yet") << "event" << false << false << "250.00";
        QTest::newRow("event first, beside an open monthly period") << "event" << true << false << "250.00";
        QTest::newRow("receipt first, no period yet") << "receipt" << false << false << "-25.00";
        QTest::newRow("reversal first, beside an open monthly period") << "reversal" << true << false << "-250.00";
        QTest::newRow("close first, then an event") << "event" << false << true << "0.00";
        QTest::newRow("close first beside an open monthly period, then a receipt")
            << "receipt" << true << true << "0.00";
        QTest::newRow("close first, then a reversal") << "reversal" << false << true << "0.00";
    }

    void bookingAndCloseAreOrderedWhateverPeriodsExist() {
        QFETCH(QString, booking);
        QFETCH(bool, monthBeside);
        QFETCH(bool, closeFirst);
        QFETCH(QString, figure);
        const BackendSql::Owner owner = BackendSql::createOwner(*backend, "unregistered-" + booking);
        // Index 1 is February, the month the booking falls in. The month is registered but not
        // closed, so it must neither stop the booking nor take the place of the quarter in the
        // ordering.
        if (monthBeside)
            execAs(*backend, owner.userID,
                   "select public.upsert_vat_period(" + literal(owner.businessID) +
                       ", 'monthly', 2026, 1, '2026-02-01', '2026-02-28')");
        QString call;
        if (booking == "event") {
            // Each branch only prepares the statement. What it depends on, a ready receipt or an
            // earlier sale, is committed beforehand, so the held session does nothing but the
            // booking.
            call = postingCall(owner, Event{"sale_services", 1250, "2026-02-10"});
        } else if (booking == "receipt") {
            const QString receipt = VoucherFixtures::readyReceipt(*backend, owner, "2026-02-10");
            call = BackendSql::functionCall("book_receipt", {{"_receipt_id", JSONValue::string(receipt)}});
        } else {
            // A sale of the quarter before, reversed inside this one.
            const QString sale = post(owner, Event{"sale_services", 1250, "2025-12-10"});
            call = BackendSql::functionCall("reverse_voucher", {{"_voucher_id", JSONValue::string(sale)},
                                                                {"_reversal_date", JSONValue::string("2026-02-10")}});
        }
        // Registers, reviews and closes in one transaction, so there is no committed quarter row
        // for the booking to meet. The figure 0 is right as long as the booking is not counted.
        // arg applies to the first two statements; closeCall fills in its own values.
        const QString closeQuarter =
            QStringLiteral("select public.upsert_vat_period(%1, 'quarterly', 2026, 0, '2026-01-01', '2026-03-31'); "
                           "select public.review_vat_period(%1, 'quarterly', 2026, 0); ")
                .arg(literal(owner.businessID)) +
            closeCall(owner, "0");

        HeldSession bookingSession(*backend, owner.userID);
        HeldSession closing(*backend, owner.userID);
        if (!closeFirst) {
            bookingSession.run(call);
            closing.send(closeQuarter);
            // With no period row in common, the two must still block each other; the wait cannot
            // rest on a quarter that was registered earlier.
            QVERIFY2(!closing.wait(std::chrono::milliseconds(500)), "the close did not wait for the booking");
            bookingSession.run("commit");
            const QString refused = refusalOf([&] { closing.wait(std::chrono::seconds(10)); });
            QVERIFY2(refused.startsWith("Momsperioden kan inte stängas med 0,00 kr"), qPrintable(refused));
            // The rollback also undoes the registration and review made in the same transaction,
            // which is why reviewQuarter runs again below.
            closing.run("rollback");
            QCOMPARE(ledgerFigure(owner), figure);
            reviewQuarter(owner);
            QCOMPARE(close(owner, figure), figure);
        } else {
            // Gives the answer of the last of the three statements, the recorded figure.
            QCOMPARE(closing.run(closeQuarter), QStringLiteral("0.00"));
            bookingSession.send(call);
            QVERIFY2(!bookingSession.wait(std::chrono::milliseconds(500)), "the booking did not wait for the close");
            closing.run("commit");
            // The booking was sent while the quarter was not yet visible to others, and must still
            // be refused once the close is committed.
            const QString refused = refusalOf([&] { bookingSession.wait(std::chrono::seconds(10)); });
            QVERIFY2(refused.startsWith(closedText), qPrintable(refused));
            bookingSession.run("rollback");
            QCOMPARE(ledgerFigure(owner), figure);
        }
        // Filtered by type, because the monthly period of the same business may stand beside the
        // quarter.
        QCOMPARE(backend->exec("select net_vat_at_close::text from vat_periods where business_id = $1 and "
                               "period_type = 'quarterly'", {owner.businessID}).value(0).value(0),
                 ledgerFigure(owner));
    }

    // Thirty-two long postings into a quarter that has no period row yet (or only a monthly one),
    // while the quarter is registered, reviewed and closed with the server's own figure in one
    // go: whatever the timing, the figure the quarter keeps is its ledger's. Repeated, since a
    // round only hits when the close falls inside a posting.
    void longPostingsAgainstAnUnregisteredQuarter_data() {
        QTest::addColumn<bool>("monthBeside");
        QTest::newRow("no period yet") << false;
        QTest::newRow("beside an open monthly period") << true;
    }

    void longPostingsAgainstAnUnregisteredQuarter() {
        QFETCH(bool, monthBeside);
        constexpr int count = 32;
        constexpr int rounds = 4;
        for (int round = 0; round < rounds; ++round) {
            // A new owner each round, since a quarter that has been closed cannot serve for
            // another one.
            const BackendSql::Owner owner = BackendSql::createOwner(*backend, "long-race");
            post(owner, Event{"sale_services", 1250, "2026-01-15"});
            if (monthBeside)
                execAs(*backend, owner.userID,
                       "select public.upsert_vat_period(" + literal(owner.businessID) +
                           ", 'monthly', 2026, 1, '2026-02-01', '2026-02-28')");
            // 601 lines: 300 sales, 7 500 kr of VAT.
            const QString call = BackendSql::functionCall(
                "post_bookkeeping_transaction", VoucherFixtures::manyLineSale(*backend, owner, "2026-02-20", 601));

            // As in the test above, each thread writes only its own element, and closed belongs to
            // the closing thread; both are read after the join.
            std::vector<QString> outcomes(count);
            QString closed;
            std::atomic<int> started{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < count; ++i)
                threads.emplace_back([&, i] {
                    // The same gate as above, here for 32 postings and one close.
                    ++started;
                    while (started < count + 1)
                        std::this_thread::yield();
                    // Starts are spread from 0 to 310 ms, and the close comes at 300 ms, when
                    // postings sent earlier may still be running.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10 * i));
                    outcomes[i] = refusalOf([&] { execAs(*backend, owner.userID, call); });
                });
            threads.emplace_back([&] {
                ++started;
                while (started < count + 1)
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // One call and no retries: the figure is the server's own, so there is no figure
                // on a screen that could go stale.
                closed = refusalOf([&] { VoucherFixtures::closeQuarter(*backend, owner, 2026, 0); });
            });
            for (std::thread& thread : threads)
                thread.join();

            int booked = 0;
            for (const QString& outcome : outcomes) {
                if (outcome == QStringLiteral("(accepted)"))
                    ++booked;
                else
                    QVERIFY2(outcome.startsWith(closedText), qPrintable(outcome));
            }
            // Only a closed quarter matches, so an empty answer means that the close failed; the
            // check below then shows its message.
            const QString kept = backend->exec("select net_vat_at_close::text from vat_periods where business_id = $1 "
                                               "and period_type = 'quarterly' and closed_at is not null",
                                               {owner.businessID})
                                     .value(0)
                                     .value(0);
            QVERIFY2(!kept.isEmpty(), qPrintable(closed));
            // 250 from the first sale and 7500 for each accepted posting: three of them give
            // 22750.00.
            QCOMPARE(ledgerFigure(owner), QString::number(250 + 7500 * booked) + QStringLiteral(".00"));
            // The check the test is built for: a posting that slipped past the close would raise
            // the ledger's figure but not the one kept.
            QCOMPARE(kept, ledgerFigure(owner));
            qInfo("round %d: %d of %d postings preceded the close", round + 1, booked, count);
        }
    }

    // A quarter closed with its right figure takes nothing more, whichever way it comes: an
    // event, a receipt booking, an invoice payment or a reversal.
    void closedQuarterTakesNoBooking_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("event") << "event";
        QTest::newRow("receipt") << "receipt";
        QTest::newRow("invoice payment") << "invoice";
        QTest::newRow("reversal") << "reversal";
    }

    void closedQuarterTakesNoBooking() {
        QFETCH(QString, path);
        const BackendSql::Owner owner = BackendSql::createOwner(*backend, "closed-" + path);
        // Posted while the quarter is open; it gives the 250 to close with and is also the voucher
        // that the reversal path tries to reverse.
        const QString sale = post(owner, Event{"sale_services", 1250, "2026-02-01"});
        reviewQuarter(owner);
        QCOMPARE(close(owner, "250"), QStringLiteral("250.00"));
        // Counts the business's vouchers, so that a refused booking which still left a voucher
        // behind is noticed.
        const auto vouchers = [&] {
            return backend->exec("select count(*) from vouchers where business_id = $1", {owner.businessID})
                .value(0).value(0);
        };
        const QString before = vouchers();

        QString refused;
        if (path == "event") {
            // Dated on the quarter's last day, which still belongs to the closed period.
            refused = refusalOf([&] { post(owner, Event{"software", 125, "2026-03-31"}); });
        } else if (path == "reversal") {
            refused = refusalOf([&] { VoucherFixtures::reverse(*backend, owner.userID, sale, "2026-03-01"); });
        } else if (path == "receipt") {
            // The path begins with the owner's id, the folder that user may reach, and the receipt
            // row below points to the same path.
            const QString storagePath = owner.userID + "/receipts/1-abc-kvitto.pdf";
            backend->exec("insert into storage.objects (bucket_id, name, owner) values ('bookkeeping-documents', $1, $2)",
                          {storagePath, owner.userID});
            const QString category = backend->exec("select id from accounts where business_id = $1 and "
                                                   "account_number = '6110'", {owner.businessID}).value(0).value(0);
            // A draft dated inside the closed quarter with amounts that agree: 100 + 25 = 125.
            // Saving it is allowed; only the booking is to be refused. An error here is not
            // caught, so it cannot be mistaken for that refusal.
            const QString receipt =
                execAs(*backend, owner.userID,
                       QStringLiteral("insert into kvitton (business_id, file_name, file_size, mime_type, storage_path, "
                                      "uploaded_by, status, supplier_name, receipt_date, direction, gross_amount, "
                                      "net_amount, vat_amount, vat_rate, category_id) values (%1, 'kvitto.pdf', 10, "
                                      "'application/pdf', %2, %3, 'draft', 'Kontorsvaror AB', '2026-03-15', "
                                      "'money_out', 125, 100, 25, 0.25, %4) returning id")
                           .arg(literal(owner.businessID), literal(storagePath), literal(owner.userID),
                                literal(category)))
                    .value(0).value(0);
            refused = refusalOf([&] {
                execAs(*backend, owner.userID,
                       BackendSql::functionCall("book_receipt", {{"_receipt_id", JSONValue::string(receipt)}}));
            });
        } else {
            // A payment is dated today.
            VoucherFixtures::closeThisMonth(*backend, owner);
            // The first quarter does not cover the payment's date, so the current month is closed
            // as well; the invoice is dated today to match.
            const QDate today = QDate::currentDate();
            const QString invoice =
                execAs(*backend, owner.userID,
                       QString("insert into invoices (business_id, invoice_date, due_date, "
                               "created_by) values (%1, %2, %2, %3) returning id")
                           .arg(literal(owner.businessID), literal(today.toString(Qt::ISODate)), literal(owner.userID)))
                    .value(0).value(0);
            // 1 × 1000 at 25 % gives 250 of VAT and a total of 1250.
            execAs(*backend, owner.userID,
                   QString("insert into invoice_lines (invoice_id, line_no, description, quantity, unit_price, "
                           "vat_rate, supply_type, net_amount, vat_amount, total) values (%1, 1, 'Rad', 1, 1000, "
                           "0.25, 'services', 1000, 250, 1250)").arg(literal(invoice)));
            // The invoice is sent before it is paid, so that the closed period is what stops
            // pay_invoice and not the invoice's status.
            BackendSql::markSent(*backend, owner, invoice);
            refused = refusalOf([&] {
                execAs(*backend, owner.userID,
                       BackendSql::functionCall("pay_invoice", {{"_invoice_id", JSONValue::string(invoice)}}));
            });
        }
        QVERIFY2(refused.startsWith(closedText), qPrintable(refused));
        // The sentence reaches the user as the server wrote it.
        QCOMPARE(BookkeepingDatabaseError::userMessage(TelmoraError::server(400, refused)), refused);
        // Nothing was booked on the way to the refusal, and the quarter's figure is still the one
        // it was closed with.
        QCOMPARE(vouchers(), before);
        QCOMPARE(ledgerFigure(owner), QStringLiteral("250.00"));
    }

    void anotherOwnersFigureIsNotShown() {
        const BackendSql::Owner a = BackendSql::createOwner(*backend, "figure-a");
        const BackendSql::Owner b = BackendSql::createOwner(*backend, "figure-b");
        // The period exists and is reviewed, so B's refusal cannot come from a missing period.
        reviewQuarter(a);
        const QString refused = refusalOf([&] {
            execAs(*backend, b.userID,
                   QStringLiteral("select public.vat_period_net_vat(%1, 'quarterly', 2026, 0)").arg(literal(a.businessID)));
        });
        // The function itself turns B away; an empty or zero figure would not pass.
        QVERIFY2(refused.contains("not authorized"), qPrintable(refused));
        // Not even an owner may call the inner function, which takes a business id and dates
        // directly. The null arguments do not matter, since the missing grant is met before the
        // function runs.
        QVERIFY(refusalOf([&] { execAs(*backend, a.userID, "select public.vat_net_of_lines(null, null, null)"); })
                    .contains("permission denied"));
    }
};

QTEST_MAIN(tst_VatCloseFromLedger)
#include "tst_VatCloseFromLedger.moc"
