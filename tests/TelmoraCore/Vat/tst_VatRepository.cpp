/*
 * Checks how the live repository builds a VAT return from two HTTP reads, one for summed ledger
 * lines and one for VAT profiles. A recording client hands out the queued responses and keeps the
 * requests, so each test queues the ledger answer first and the profile answer second, then awaits
 * vatReturn. The tests then look at the requests sent, the computed boxes and the error that comes
 * out when a read fails.
 */
#include "TelmoraCore/Vat/VatRepository.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>

// Needed for the expected error column of the failure rows.
Q_DECLARE_METATYPE(TelmoraError)

namespace {

QByteArray body(const QJsonArray& rows) { return QJsonDocument(rows).toJson(QJsonDocument::Compact); }

// The server's sum of the period's lines on one account under one profile.
QJsonObject lineRow(const QString& id, const QString& account, double credit, const QString& profile) {
    // The id only tells the rows apart where a test writes them; a sum over several lines has no
    // line id to send.
    Q_UNUSED(id);
    // The number is the account id without its prefix: "a-3001" gives "3001".
    return QJsonObject{{"account_id", account},
                       {"account_number", account.mid(2)},
                       {"account_name", "Konto"},
                       {"account_type", account == "a-2611" ? "liability" : "income"},
                       {"vat_profile_id", profile},
                       {"month", "2025-02-01"},
                       {"debit", 0.0},
                       {"credit", credit},
                       {"line_count", 1}};
}

// A sales profile at 25 %, inactive: it still counts.
QJsonObject salesProfile() {
    // The base goes to box 05 and the VAT to box 10, the latter by way of account a-2611.
    return QJsonObject{{"id", "p-25"},       {"code", "MP1"},      {"name", "Försäljning 25 %"},
                       {"vat_rate", 0.25},   {"direction", "sales"}, {"base_box", "05"},
                       {"vat_box", "10"},    {"output_vat_account_id", "a-2611"}, {"active", false}};
}

double amount(const VatReturnResult& result, const QString& box) {
    for (const VatBoxResult& entry : result.boxes)
        if (entry.box == box)
            return entry.amount;
    // No box in these tests is expected to hold -1, so a missing box cannot pass for a zero one.
    return -1;
}

} // namespace

class tst_VatRepository : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;

    LiveVatRepository repository() const {
        // The ledger repository gets the same REST client, so both reads end up in the one
        // recording client.
        const SupabaseRESTClient rest(testConfiguration(), std::make_shared<StaticTokenProvider>(), m_http);
        return LiveVatRepository(rest, std::make_shared<LiveLedgerRepository>(rest));
    }

private slots:
    // A new client for each test and data row, so neither queued responses nor recorded requests
    // are left over.
    void init() { m_http = std::make_shared<RecordingHTTPClient>(); }

    void readsLinesAndEveryProfileThenComputes() {
        // Queued in the order of the requests: this answers ledger_sums and the next one answers
        // vat_profiles.
        m_http->enqueue(200, body({lineRow("l-1", "a-3001", 1000, "p-25"), lineRow("l-2", "a-2611", 250, "p-25")}));
        m_http->enqueue(200, body({salesProfile()}));
        auto repo = repository();
        const auto answer = awaitTask(repo.vatReturn("b-1", FiscalPeriod{"2025-01-01", "2025-03-31"}));
        QVERIFY2(answer.ok(), qPrintable(answer.errorText()));

        QCOMPARE(m_http->requests().size(), 2);
        QCOMPARE(m_http->requests()[0].url.path(), "/rest/v1/rpc/ledger_sums");
        const HTTPRequest& profiles = m_http->requests()[1];
        QCOMPARE(profiles.method, "GET");
        // The query has no filter on active, because lines booked under a profile that has since
        // been switched off still belong in the return.
        QCOMPARE(profiles.url.toString(), "https://project.example/rest/v1/vat_profiles?select=*");
        QCOMPARE(profiles.headers.value("Authorization"), "Bearer token-1");
        QCOMPARE(profiles.headers.value("apikey"), "sb_publishable_test");
        QVERIFY(!profiles.body);
        QVERIFY(!profiles.allowsRedirects);

        QCOMPARE(answer.value->businessID, "b-1");
        QCOMPARE(answer.value->periodStart, "2025-01-01");
        QCOMPARE(answer.value->periodEnd, "2025-03-31");
        // The 250 credited to the profile's output VAT account. With no input VAT to deduct, it is
        // also the net.
        QCOMPARE(amount(*answer.value, "10"), 250.0);
        QCOMPARE(answer.value->netVat, 250.0);
    }

    void withoutProfilesEveryBoxIsZero() {
        // The row names profile p-25, which the empty answer below does not contain, so its 1000
        // counts nowhere.
        m_http->enqueue(200, body({lineRow("l-1", "a-3001", 1000, "p-25")}));
        m_http->enqueue(200, "[]");
        auto repo = repository();
        const auto answer = awaitTask(repo.vatReturn("b-1", FiscalPeriod{"2025-01-01", "2025-03-31"}));
        QVERIFY(answer.ok());
        // The full set of boxes comes back even when there is nothing to report.
        QCOMPARE(answer.value->boxes.size(), 29);
        for (const VatBoxResult& box : answer.value->boxes)
            QCOMPARE(box.amount, 0.0);
        QCOMPARE(answer.value->netVat, 0.0);
        QVERIFY(answer.value->euSales.isEmpty());
    }

    void failures_data() {
        QTest::addColumn<int>("linesStatus");
        QTest::addColumn<int>("profilesStatus");
        QTest::addColumn<QByteArray>("profilesBody");
        QTest::addColumn<TelmoraError>("expected");
        QTest::newRow("profiles 401") << 200 << 401 << QByteArray("{}") << TelmoraError::sessionExpired();
        // When both reads fail the ledger's error wins: 403 becomes access denied, and the 401
        // from the profiles is not reported.
        QTest::newRow("both fail: the lines' error") << 403 << 401 << QByteArray("{}") << TelmoraError::accessDenied();
        // The read succeeds but the row has only a code, so the failure comes from decoding and
        // not from the status.
        QTest::newRow("profile row not decodable") << 200 << 200 << QByteArray("[{\"code\":\"x\"}]")
                                                   << TelmoraError::decoding();
    }

    void failures() {
        QFETCH(int, linesStatus);
        QFETCH(int, profilesStatus);
        QFETCH(QByteArray, profilesBody);
        QFETCH(TelmoraError, expected);
        // The ledger body is an empty list on success, which leaves the profile answer to decide
        // the outcome.
        m_http->enqueue(linesStatus, linesStatus == 200 ? QByteArray("[]") : QByteArray("{}"));
        m_http->enqueue(profilesStatus, profilesBody);
        auto repo = repository();
        const auto answer = awaitTask(repo.vatReturn("b-1", FiscalPeriod{"2025-01-01", "2025-03-31"}));
        QCOMPARE(answer.telmoraError(), expected);
        QCOMPARE(m_http->requests().size(), 2); // the other read was sent and awaited too
    }
};

QTEST_GUILESS_MAIN(tst_VatRepository)
#include "tst_VatRepository.moc"
