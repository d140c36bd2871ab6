#pragma once
// Fakes for the application model: a session controller whose answers a test scripts, and a
// business provider that can hold a load open until the test releases it.

#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Backend/SecretStore.h"
#include "TelmoraCore/Shell/BusinessRepository.h"

#include "support/AuthTestSupport.h"
#include "support/RecordingHTTPClient.h"

#include <QCoro/QCoroSignal>
#include <QObject>

#include <functional>
#include <variant>

// A stored session for a user with an e-mail address (or none), valid for about an hour from
// the first call in the process.
AuthSession testSession(const QString& userID = QStringLiteral("u1"),
                        std::optional<QString> email = QStringLiteral("agare@example.se"));
// A business row as the backend sends it.
Business testBusiness(const QString& id = QStringLiteral("b1"), const QString& name = QStringLiteral("Ekström Snickeri"));

// Opens once; anything awaiting it resumes.
class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }
    void close() { m_open = false; }
    void open() {
        m_open = true;
        emit opened();
    }
    QCoro::Task<void> wait();

signals:
    void opened();

private:
    bool m_open = true;
};

class FakeSessionController final : public SessionController {
public:
    FakeSessionController();

    // What the fake answers.
    std::optional<AuthSession> restoredSession;
    std::variant<AuthSession, TelmoraError> signInResult = testSession();
    std::optional<TelmoraError> emailFlowError;
    DeepLinkOutcome deepLinkOutcome = DeepLinkOutcome::ignored();
    // Set: a link is answered with this failure (its backend did not answer).
    std::optional<TelmoraError> deepLinkError;
    // The session an authenticated link leaves behind.
    std::optional<AuthSession> sessionAfterLink = testSession();

    // Closed: sign-in and the e-mail requests wait for it to open.
    Gate gate;

    // What it was asked.
    int restoreCalls = 0;
    int signOutCalls = 0;
    QStringList signIns;            // "email|password"
    QList<QPair<QString, AuthFlow>> emailFlows;
    QStringList links;

    std::optional<AuthSession> session() const override { return m_current; }
    std::optional<AuthSession> cachedSession() const override { return m_current; }
    std::optional<QString> currentUserID() const override {
        return m_current ? std::optional<QString>(m_current->user.id) : std::nullopt;
    }
    bool hasSession() const override { return m_current.has_value(); }

    QCoro::Task<std::optional<AuthSession>> restoreSession() override;
    QCoro::Task<AuthSession> signIn(QString email, QString password) override;
    QCoro::Task<QUrl> startEmailFlow(QString email, AuthFlow flow, Sender sender) override;
    QCoro::Task<DeepLinkOutcome> handleDeepLink(QString url) override;
    QCoro::Task<void> signOut() override;
    void clearLocalSession() override { m_current.reset(); }
    QCoro::Task<QString> accessToken() override;

private:
    std::optional<AuthSession> m_current;
};

class FakeBusinessProvider final : public BusinessProviding {
public:
    // Each load takes the next answer; the last one repeats.
    QList<std::variant<Business, TelmoraError, std::exception_ptr>> answers{testBusiness()};
    // Closed: loads wait for it to open.
    Gate gate;
    int calls = 0;

    QCoro::Task<Business> currentBusiness() override;
    QCoro::Task<QList<Account>> accounts() override;
    QCoro::Task<QList<VatProfile>> vatProfiles() override;
    QCoro::Task<Business> updateBusiness(QString id, JSONValue::Object values) override;
};

#include "Telmora/Shell/AppEnvironment.h"

// A composition root over the two fakes and an in-memory secret store, for screen tests.
struct FakeEnvironment {
    std::shared_ptr<FakeSessionController> sessions = std::make_shared<FakeSessionController>();
    std::shared_ptr<FakeBusinessProvider> businesses = std::make_shared<FakeBusinessProvider>();
    // The application's clock; it stands at the moment of creation until the test moves it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::unique_ptr<AppEnvironment> environment;

    explicit FakeEnvironment(QStringList arguments = {}, TelmoraConfiguration configuration = testConfiguration());
    AppModel& model() { return environment->model(); }
    // Starts the model signed out, or signed in with its business loaded.
    void startSignedOut();
    void startSignedIn();
};
