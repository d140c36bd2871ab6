// telmora-test: backend
// The business repository against the local backend, on a network that loses answers: the
// first load of a new owner creates one business however often its insert reaches the server.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Shell/BusinessRepository.h"

#include "support/AwaitTask.h"
#include "support/DroppingRelay.h"
#include "support/RecordingHTTPClient.h"
#include "support/TestBackend.h"

#include <QtTest>

class BusinessRepositoryBackendTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestBackend> m_backend;
    std::shared_ptr<URLSessionHTTPClient> m_http;

private slots:
    void initTestCase() {
        m_backend = std::make_unique<TestBackend>();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
    }

    // The answer to the insert is lost: sent again by the network layer, or every attempt lost
    // and the owner opens the application again. One business, and the load answers it.
    void aLostAnswerCreatesOneBusiness_data() { addLostAnswerRows("loaded again by the owner"); }
    void aLostAnswerCreatesOneBusiness() {
        QFETCH(int, lost);
        QFETCH(bool, ownerRetries);
        const QString email = TestBackend::uniqueEmail("business-lost");
        const QString user = m_backend->createUser(email, "lösenord-b");
        DroppingRelay relay{QUrl(m_backend->url())};
        TelmoraConfiguration configuration = m_backend->configuration();
        configuration.supabaseURL = relay.url();
        LiveBusinessRepository repository(
            SupabaseRESTClient(
                configuration,
                std::make_shared<StaticTokenProvider>(m_backend->accessToken(email, "lösenord-b")), m_http),
            [user] { return std::optional<QString>(user); });
        relay.dropAnswers("POST /rest/v1/businesses", lost);
        auto business = awaitTask(repository.currentBusiness());
        QVERIFY2(relay.count("POST /rest/v1/businesses") >= 2,
                 "the network layer did not send the request again");
        if (ownerRetries) {
            QVERIFY(!business.ok());
            relay.dropAnswers("POST /rest/v1/businesses", 0);
            business = awaitTask(repository.currentBusiness());
        }
        QVERIFY2(business.ok(), qPrintable(business.errorText()));
        QCOMPARE(
            m_backend
                ->exec("select count(*)::text, min(id::text) from businesses where owner_id = $1", {user})
                .value(0),
            (QStringList{"1", business.value->id}));
    }
};

QTEST_GUILESS_MAIN(BusinessRepositoryBackendTest)
#include "tst_BusinessRepositoryBackend.moc"
