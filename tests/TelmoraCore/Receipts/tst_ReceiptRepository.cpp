#include "TelmoraCore/Receipts/ReceiptRepository.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QtTest>

// The receipt repository's requests and how it reads their answers.
class ReceiptRepositoryTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;
    std::shared_ptr<StaticTokenProvider> m_tokens;

    LiveReceiptRepository repository() {
        return LiveReceiptRepository(SupabaseRESTClient(testConfiguration(), m_tokens, m_http),
                                     SupabaseStorageClient(testConfiguration(), m_tokens, m_http),
                                     [] { return std::optional<QString>("u-1"); });
    }

private slots:
    void init() {
        m_http = std::make_shared<RecordingHTTPClient>();
        m_tokens = std::make_shared<StaticTokenProvider>();
    }

    void listAsksForTheBusinessNewestFirst() {
        m_http->enqueue(200, R"([
            {"id": "r-2", "business_id": "b-1", "file_name": "kvitto.pdf", "file_size": "2048",
             "mime_type": "application/pdf", "storage_path": "u-1/b-1/r-2.pdf", "status": "booked",
             "transaction_id": "t-1", "gross_amount": "125.50"},
            {"id": "r-1", "business_id": "b-1", "file_name": "foto.jpg", "file_size": 10,
             "mime_type": "image/jpeg", "storage_path": "u-1/b-1/r-1.jpg"}])");
        const auto result = awaitTask(repository().listReceipts("b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->size(), 2);
        QCOMPARE(result.value->at(0).id, QStringLiteral("r-2"));
        QCOMPARE(result.value->at(0).grossAmount, std::optional<double>(125.5));
        QCOMPARE(result.value->at(0).transactionID, std::optional<QString>("t-1"));
        QCOMPARE(result.value->at(1).status, QStringLiteral("draft"));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(QString::fromLatin1(request.url.toEncoded()),
                 QStringLiteral("https://project.example/rest/v1/kvitton?select=*&business_id=eq.b-1"
                                "&order=created_at.desc"));
        const QMap<QString, QString> headers{{"apikey", "sb_publishable_test"},
                                             {"Authorization", "Bearer token-1"},
                                             {"Accept", "application/json"}};
        QCOMPARE(request.headers, headers);
        QVERIFY(!request.body);
    }

    void listWithoutReceiptsIsEmpty() {
        m_http->enqueue(200, "[]");
        const auto result = awaitTask(repository().listReceipts("b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QVERIFY(result.value->isEmpty());
    }

    void listFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("row without id") << 200 << QByteArray(R"([{"business_id": "b-1"}])")
                                        << errorText(TelmoraError::decoding());
        QTest::newRow("expired") << 401 << QByteArray() << errorText(TelmoraError::sessionExpired());
        QTest::newRow("server") << 500 << QByteArray() << errorText(TelmoraError::server(500));
    }
    void listFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        m_http->enqueue(status, reply);
        QCOMPARE(awaitTask(repository().listReceipts("b-1")).errorText(), error);
    }
};

QTEST_GUILESS_MAIN(ReceiptRepositoryTest)
#include "tst_ReceiptRepository.moc"
