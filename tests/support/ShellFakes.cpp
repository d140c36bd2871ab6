/*
 * Stands in for sign-in, business data and the app environment, so the app's model can be run
 * without a backend. The session fake keeps the current session in m_current: restoring, signing
 * in or an authenticating link sets it, signing out clears it, and accessToken() reads it. Calls
 * that wait at a gate are recorded before they wait, so a test can see them in progress before
 * letting them finish. FakeEnvironment hands the fakes to a real AppEnvironment and starts it
 * signed in or out.
 */
#include "support/ShellFakes.h"

#include "support/RowFixtures.h"

// The tokens follow from the user id, "u1" giving "access-u1" and "refresh-u1", so a test can tell
// whose session is in use.
AuthSession testSession(const QString& userID, std::optional<QString> email) {
    AuthSession session;
    session.accessToken = QStringLiteral("access-") + userID;
    session.refreshToken = QStringLiteral("refresh-") + userID;
    // One moment per test process, so two sessions made for the same user compare equal.
    static const QDateTime expiry = QDateTime::currentDateTimeUtc().addSecs(3600);
    session.expiresAt = expiry;
    session.tokenType = QStringLiteral("bearer");
    session.user.id = userID;
    session.user.email = std::move(email);
    return session;
}

// Goes through the JSON decoder as a backend row would, so the row must keep the columns
// Business::fromJson needs. The "x" values are placeholders that the arguments replace.
Business testBusiness(const QString& id, const QString& name) {
    QJsonObject row = RowFixtures::json(QStringLiteral(R"({"id": "x", "owner_id": "u1", "company_name": "x",
        "company_type": "enskild_firma", "org_number": null, "address_line": null, "postal_code": null,
        "city": null, "country_code": "SE", "currency": "SEK", "fiscal_year_start": "", "fiscal_year_end": "",
        "vat_registered": true, "vat_period": "quarterly", "accounting_method": "kontantmetoden",
        "accounting_year": null, "ocr_enabled": null, "default_payment_account_id": null})"))
                          .toObject();
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("company_name"), name);
    return Business::fromJson(row);
}

QCoro::Task<void> Gate::wait() {
    // Without this check, a caller arriving after the gate was opened would wait for a signal that
    // has already been sent.
    if (m_open)
        co_return;
    co_await qCoro(this, &Gate::opened);
}

// The base class needs a full set of parts, so it gets ones that work in memory; the overrides
// below do not use them.
FakeSessionController::FakeSessionController()
    : SessionController(testConfiguration(),
                        SupabaseAuthClient{SupabaseRESTClient(testConfiguration(), std::make_shared<StaticTokenProvider>(),
                                                              std::make_shared<RecordingHTTPClient>())},
                        std::make_shared<InMemorySecretStore>(), std::make_shared<SystemClock>()) {}

QCoro::Task<std::optional<AuthSession>> FakeSessionController::restoreSession() {
    ++restoreCalls;
    // With no session to restore, this also clears a current one.
    m_current = restoredSession;
    co_return restoredSession;
}

QCoro::Task<AuthSession> FakeSessionController::signIn(QString email, QString password) {
    signIns.append(email + QLatin1Char('|') + password);
    co_await gate.wait();
    // Read after the gate, so a test may still choose the result while the call is held. A failure
    // leaves the current session as it was.
    if (const auto* error = std::get_if<TelmoraError>(&signInResult))
        throw *error;
    m_current = std::get<AuthSession>(signInResult);
    co_return *m_current;
}

QCoro::Task<QUrl> FakeSessionController::startEmailFlow(QString email, AuthFlow flow, Sender) {
    emailFlows.append({email, flow});
    co_await gate.wait();
    if (emailFlowError)
        throw *emailFlowError;
    co_return QUrl(QStringLiteral("telmora-native://app/dashboard"));
}

QCoro::Task<DeepLinkOutcome> FakeSessionController::handleDeepLink(QString url) {
    links.append(url);
    if (deepLinkError)
        throw *deepLinkError;
    // Other outcomes are returned without touching the session.
    if (std::holds_alternative<DeepLinkOutcome::Authenticated>(deepLinkOutcome.value))
        m_current = sessionAfterLink;
    co_return deepLinkOutcome;
}

QCoro::Task<void> FakeSessionController::signOut() {
    ++signOutCalls;
    m_current.reset();
    co_return;
}

QCoro::Task<QString> FakeSessionController::accessToken() {
    if (!m_current)
        throw TelmoraError::notAuthenticated();
    co_return m_current->accessToken;
}

QCoro::Task<Business> FakeBusinessProvider::currentBusiness() {
    // Answers are used in order and the last one repeats: with two answers, calls 0, 1 and 2 get
    // answers 0, 1 and 1. The list must hold at least one, or the index becomes -1.
    const int index = qMin(calls, int(answers.size()) - 1);
    ++calls;
    // Copied before the wait, so changing the list meanwhile does not affect this call.
    const auto answer = answers.at(index);
    co_await gate.wait();
    if (const auto* error = std::get_if<TelmoraError>(&answer))
        throw *error;
    // Lets a test throw something other than a TelmoraError.
    if (const auto* other = std::get_if<std::exception_ptr>(&answer))
        std::rethrow_exception(*other);
    co_return std::get<Business>(answer);
}

QCoro::Task<QList<Account>> FakeBusinessProvider::accounts() { co_return QList<Account>{}; }
QCoro::Task<QList<VatProfile>> FakeBusinessProvider::vatProfiles() { co_return QList<VatProfile>{}; }
QCoro::Task<Business> FakeBusinessProvider::updateBusiness(QString, JSONValue::Object) {
    co_return testBusiness();
}

#include "support/AwaitTask.h"

FakeEnvironment::FakeEnvironment(QStringList arguments, TelmoraConfiguration configuration) {
    // The environment gets the same sessions object the test holds, so what a test sets on it
    // reaches the running app.
    environment = std::make_unique<AppEnvironment>(std::move(configuration), std::make_shared<InMemorySecretStore>(),
                                                   std::move(arguments), AppEnvironment::Seams{sessions, businesses, clock});
}

void FakeEnvironment::startSignedOut() {
    sessions->restoredSession.reset();
    awaitTask(model().start());
}

void FakeEnvironment::startSignedIn() {
    // Set before start(), so that a restore made during it finds this session.
    sessions->restoredSession = testSession();
    awaitTask(model().start());
}
