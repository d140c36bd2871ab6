// telmora-test: backend
// The figure screens read the server's sums of the period's lines: over the same seeded ledger,
// the report, the VAT return and the dashboard series from those sums must equal, to the öre,
// what the same computations give from the posted lines themselves.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Dashboard/DashboardCharts.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Reports/ReportMath.h"
#include "TelmoraCore/Reports/ReportRepository.h"
#include "TelmoraCore/Vat/VatRepository.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/RecordingHTTPClient.h"
#include "support/ReportFakes.h"
#include "support/VoucherFixtures.h"

#include <QtTest>

// Posts vouchers to a real test backend and works out each figure twice, once from the server's
// sums and once from the lines read back for the same owner and dates. Neither route is checked
// against fixed amounts; what is tested is that they agree.
class tst_LedgerSumsBackend : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> m_backend;
    // Shared by the REST clients of both tests; what differs between those clients is the access
    // token.
    std::shared_ptr<URLSessionHTTPClient> m_http;
    // Numbers the owners across data rows, giving sums-1, sums-2 and so on, so each row starts
    // with a ledger of its own and vouchers from earlier rows can't leak into its sums.
    int m_owners = 0;

private slots:
    // Runs once before the tests, so the data rows all work against the same backend and must keep
    // apart through their owners.
    void initTestCase() {
        m_backend = std::make_unique<TestBackend>();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
    }

    // Each event is a line of text with date, kind and amount, followed by optional words such as
    // a rate, a region or a reversal date. VoucherFixtures::eventOf parses it, so a new case needs
    // only a new string.
    void serverSumsGiveTheFiguresOfTheLines_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");

        QTest::newRow("one purchase") << QStringList{"2026-03-05 software 125"} << "2026-01-01" << "2026-12-31";
        // Mixes rates, regions and amounts with odd öre, such as 1000.37 and 125.99, so that
        // rounding at a different point in one route can show up as a difference. Two entries
        // share 3 March, and the last falls on the final day of the range.
        QTest::newRow("several accounts, profiles and months")
            << QStringList{"2026-01-10 sale_services 1000.37",
                           "2026-01-31 sale_goods 560.10 rate=0.12",
                           "2026-02-01 sale_goods 212.06 rate=0.06",
                           "2026-02-14 software 125.99",
                           "2026-03-03 travel 106",
                           "2026-03-03 car_leasing 4000.01",
                           "2026-04-20 representation_nondeductible 900.55",
                           "2026-05-05 sale_goods 800 eu business",
                           "2026-05-06 software 1000 eu business",
                           "2026-06-30 sale_exempt 300",
                           "2026-07-01 own_withdrawal 2000",
                           "2026-08-15 goods 1000 nonEu business",
                           "2026-12-31 rent 8000.80"}
            << "2026-01-01" << "2026-12-31";
        // The May sale of 800 is reversed within May, while the 1250 sale is reversed on 2 June.
        // The second pair evens out over the year but not within either month, which matters for
        // the monthly series.
        QTest::newRow("reversals in the same month and the next")
            << QStringList{"2026-05-10 sale_goods 800 eu business reversed=2026-05-20",
                           "2026-05-11 sale_services 1250 reversed=2026-06-02", "2026-05-12 software 99.99",
                           "2026-06-03 sale_goods 640 eu business"}
            << "2026-01-01" << "2026-12-31";
        // The first entry lies one day before the range, and the rent on its last day is reversed
        // one day after it. Both routes must treat these edges alike, although the range spans two
        // calendar years.
        QTest::newRow("a fiscal year across new year")
            << QStringList{"2025-06-30 software 50", "2025-07-01 sale_services 1000", "2025-12-31 software 125",
                           "2026-01-01 sale_goods 480 rate=0.12", "2026-06-30 rent 1200 reversed=2026-07-01"}
            << "2025-07-01" << "2026-06-30";
        // Entries sit on each bound and on the day just outside it. Totals kept per whole calendar
        // month would pull in the 10 from 14 January and the 80 from 15 March, so the sums have to
        // respect the exact dates.
        QTest::newRow("a range that cuts months")
            << QStringList{"2026-01-14 software 10", "2026-01-15 software 20", "2026-02-10 sale_services 300",
                           "2026-03-14 software 40", "2026-03-15 software 80"}
            << "2026-01-15" << "2026-03-14";
    }
    void serverSumsGiveTheFiguresOfTheLines() {
        QFETCH(QStringList, events);
        QFETCH(QString, from);
        QFETCH(QString, to);

        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, QString("sums-%1").arg(++m_owners));
        for (const QString& event : events) {
            // Filled in by eventOf when the event names a reversal. Declared inside the loop so
            // that it starts empty for each event and a date can't carry over to the next voucher.
            std::optional<QString> reversedOn;
            const PrepareInput input = VoucherFixtures::eventOf(event, reversedOn);
            const VoucherFixtures::Posted posted = VoucherFixtures::postEvent(*m_backend, owner, input);
            QVERIFY2(!posted.voucherID.isEmpty(), qPrintable(event));
            if (reversedOn)
                VoucherFixtures::reverse(*m_backend, owner.userID, posted.voucherID, *reversedOn);
        }

        // The client carries this owner's token, so the reads below go through the same access
        // rules as a signed-in user, unlike the fixtures, which work on the backend directly.
        const SupabaseRESTClient rest(m_backend->configuration(),
                                      std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, owner)),
                                      m_http);
        // Held by shared pointer because the report and VAT repositories below both take it.
        auto ledger = std::make_shared<LiveLedgerRepository>(rest);
        const QList<LedgerLine> lines = valueOf(awaitTask(ledger->ledgerLines(owner.businessID, from, to)), "lines");
        const QList<ReportableLine> vatLines =
            valueOf(awaitTask(ledger->vatLines(owner.businessID, from, to)), "VAT lines");
        const QList<LedgerSum> sums = valueOf(awaitTask(ledger->ledgerSums(owner.businessID, from, to)), "sums");
        // Two empty results would compare equal, so the range must hold lines before agreement
        // means anything. A sum stands for one or more lines, hence there can't be more sums than
        // lines.
        QVERIFY(!lines.isEmpty());
        QVERIFY(sums.size() <= lines.size());

        // The report, through the repository that reads the sums.
        LiveReportRepository reports(ledger);
        const FinancialReport report =
            valueOf(awaitTask(reports.financialReport(owner.businessID, from, to)), "report");
        QCOMPARE(report, ReportMath::financialReport(from, to, lines));
        // Rules out agreement between two reports that are all zeros.
        QVERIFY(report.trialBalance.totalDebit > 0);

        // The VAT return, through the repository that reads the sums and the profiles.
        LiveVatRepository vat(rest, ledger);
        const VatReturnResult vatReturn =
            valueOf(awaitTask(vat.vatReturn(owner.businessID, FiscalPeriod{from, to})), "VAT return");
        // Fetched straight from the backend, so that the expected return is calculated without
        // going through the repository under test.
        const QList<VatProfile> profiles = BackendSql::vatProfiles(*m_backend, owner);
        // Only the return calculated from lines passes through withoutReferences; the repository's
        // result is compared as it came.
        QCOMPARE(vatReturn, withoutReferences(VatReturnMath::calculate(owner.businessID, from, to, vatLines, profiles)));

        // The dashboard's series, top expenses and months.
        QCOMPARE(DashboardCharts::buildFromSums(from, to, sums, {}, to, 5), DashboardCharts::build(from, to, lines, {}, to, 5));
    }

    // Row-level security decides what is summed: another owner's business sums to nothing.
    void anotherOwnersLinesAreNotSummed() {
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "sums-owner");
        const BackendSql::Owner other = BackendSql::createOwner(*m_backend, "sums-other");
        VoucherFixtures::postPurchase(*m_backend, owner, "Licens", 125, "2026-03-05");
        // Signed in as the other owner, while the request below names the first owner's business,
        // which does hold a posted purchase of 125.
        const SupabaseRESTClient rest(m_backend->configuration(),
                                      std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, other)),
                                      m_http);
        LiveLedgerRepository ledger(rest);
        // The call has to succeed with an empty list; valueOf needs a value, so an error would not
        // count as the expected outcome.
        QCOMPARE(valueOf(awaitTask(ledger.ledgerSums(owner.businessID, "2026-01-01", "2026-12-31")), "sums").size(), 0);
        // An anonymous caller is treated differently from a signed-in stranger: the function call
        // itself must fail, where the stranger got an empty result. The flag records that the
        // exception was thrown.
        bool refused = false;
        try {
            BackendSql::execAsAnon(*m_backend, QString("select count(*) from public.ledger_sums(%1, '2026-01-01', "
                                                       "'2026-12-31')")
                                                   .arg(BackendSql::literal(owner.businessID)));
        } catch (const std::runtime_error&) {
            refused = true;
        }
        QVERIFY(refused);
    }
};

// Creates a core application without a GUI, which provides the event loop that Qt's asynchronous
// work relies on.
QTEST_GUILESS_MAIN(tst_LedgerSumsBackend)
#include "tst_LedgerSumsBackend.moc"
