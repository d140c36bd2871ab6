/*
 * Holds the signed-in session, renews its tokens and turns incoming links into sign-ins or
 * navigation. A session arrives through restoreSession, signIn, completeCallback or a refresh and
 * leaves through clearLocalSession; each change passes through hold, which raises m_generation. A
 * refresh notes that number before it waits for the service and drops its result if the number has
 * moved. Token requests share the one PendingRefresh in m_refresh, and a refresh that got no
 * answer is repeated from the m_retry timer.
 */
#include "TelmoraCore/Auth/SessionController.h"

#include "TelmoraCore/Auth/AuthDeepLinkParser.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QPointer>

#include <array>
#include <coroutine>

// No temporaries inside co_await expressions here: GCC 12 can destroy them twice. And a
// member is co_returned as a copy: QCoro moves from a non-const lvalue handed to co_return.
#include <vector>

// One refresh that any number of token requests wait for.
class SessionController::PendingRefresh {
public:
    bool done = false;
    std::optional<QString> accessToken; // the refreshed session's token, when it was stored
    bool signedOut = false;             // the service refused the refresh; the session was cleared
    std::exception_ptr failure;         // the service did not answer it; the session was kept

    // Resumes the waiters in the order they came. done is set first, so a coroutine that waits
    // from now on does not suspend. The list is moved to a local because a resumed coroutine runs
    // on into other code before control returns here, and the loop must not depend on members
    // meanwhile.
    void finish()
    {
        done = true;
        const std::vector<std::coroutine_handle<>> waiting = std::move(m_waiting);
        for (std::coroutine_handle<> handle : waiting)
            handle.resume();
    }

    // The awaiter yields no value: awaitRefresh reads the outcome fields on resuming, so they must
    // be set before finish is called.
    auto wait()
    {
        struct Awaiter {
            PendingRefresh* pending;
            bool await_ready() const noexcept { return pending->done; }
            void await_suspend(std::coroutine_handle<> handle) { pending->m_waiting.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    std::vector<std::coroutine_handle<>> m_waiting;
};

SessionController::SessionController(TelmoraConfiguration configuration, SupabaseAuthClient auth,
                                     std::shared_ptr<SecretStore> secrets, std::shared_ptr<const TelmoraClock> clock,
                                     QObject* parent)
    : QObject(parent),
      m_configuration(std::move(configuration)),
      m_auth(std::move(auth)),
      m_secrets(secrets),
      m_transactions(secrets),
      m_clock(std::move(clock))
{
    // One shot for each pause; retryUnanswered starts the timer again for the next.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SessionController::retryRefreshNow);
}

SessionController::~SessionController() = default;

std::optional<AuthSession> SessionController::cachedSession() const
{
    return m_sessionSnapshot.read();
}

std::optional<QString> SessionController::currentUserID() const
{
    const std::optional<AuthSession> session = m_sessionSnapshot.read();
    if (!session)
        return std::nullopt;
    return session->user.id;
}

// Replaces the held session, or drops it. A different refresh token, or no session on either side,
// ends the retries, which belong to the old token; the same token lets them go on. The generation
// rises in both cases, so a refresh under way can no longer store its result. The snapshot comes
// last because the session is moved into it.
void SessionController::hold(std::optional<AuthSession> session)
{
    if (!session || !m_session || session->refreshToken != m_session->refreshToken) {
        m_retry.stop();
        m_unanswered.reset();
    }
    m_session = session;
    ++m_generation;
    m_sessionSnapshot.write(std::move(session));
}

// Saves before holding: if the secret store throws, the held session and the generation stay as
// they were, and the caller decides what the failure means.
void SessionController::storeSession(const AuthSession& session)
{
    m_secrets->save(SecretStore::encode(session), sessionKey);
    hold(session);
}

// Holds the stored session as it is when it is not expiring, and otherwise refreshes it first.
// That ends in the new session, in the stored one when the service gave no verdict, or in none
// after a refusal. A session entry that cannot be read or decoded gives none and is not deleted.
QCoro::Task<std::optional<AuthSession>> SessionController::restoreSession()
{
    // A failed purge is swallowed so that it cannot stop the session from being restored; take
    // turns down an expired transaction anyway.
    try {
        m_transactions.purgeExpired(m_clock->now());
    } catch (...) {
    }

    std::optional<QByteArray> bytes;
    try {
        bytes = m_secrets->read(sessionKey);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!bytes)
        co_return std::nullopt;
    const std::optional<AuthSession> stored = AuthSession::decode(*bytes);
    if (!stored)
        co_return std::nullopt;

    if (!stored->isExpiring(refreshLeeway, m_clock->now())) {
        hold(stored);
        co_return stored;
    }

    // Both are taken before the wait: the generation shows whether a sign-in or sign-out came in
    // between, the guarded pointer whether this object still exists.
    const quint64 generation = m_generation;
    const QPointer<SessionController> self(this);
    // Started before the request, since retryUnanswered measures the reuse window from the
    // sending, not from the failure.
    QElapsedTimer sent;
    sent.start();
    auto [refreshed, failure] =
        co_await settled([&] { return m_auth.refreshSession(stored->refreshToken, m_clock->now()); });
    // No member may be touched after the wait until this check has passed.
    if (!self)
        co_return std::nullopt;
    const bool refused = SupabaseAuthClient::isRefusal(failure);
    if (m_generation != generation) {
        // Someone signed in or out while the refresh was under way: that outcome stands.
        co_return std::optional<AuthSession>(m_session);
    }
    if (refreshed) {
        try {
            storeSession(*refreshed);
            co_return refreshed;
        } catch (...) {
        }
    } else if (!refused) {
        // The service could not be asked (offline at start-up): the stored session stays, and
        // its refresh is tried again when it is first used.
        hold(stored);
        if (SupabaseAuthClient::isUnanswered(failure))
            retryUnanswered(stored->refreshToken, sent, false);
        co_return stored;
    }
    // Reached when the service refused the refresh token or the refreshed session could not be
    // saved.
    clearLocalSession();
    co_return std::nullopt;
}

// Errors from the service or the secret store reach the caller, and a failed sign-in does not
// replace the held session.
QCoro::Task<AuthSession> SessionController::signIn(QString email, QString password)
{
    const QDateTime now = m_clock->now();
    const AuthSession session = co_await m_auth.signInWithPassword(email, password, now);
    storeSession(session);
    co_return session;
}

// The lambda copies the client, so it does not need this controller. Captures live in the lambda
// object and not in the coroutine's frame, so the sender must outlive its task; startEmailFlow
// sees to that by keeping it as a by-value parameter.
SessionController::Sender SessionController::magicLinkSender() const
{
    const SupabaseAuthClient auth = m_auth;
    return [auth](QString email, QUrl redirectURL, PKCE pair) -> QCoro::Task<void> {
        co_await auth.sendMagicLink(email, pair.challenge, redirectURL);
    };
}

// Hands over the challenge alone; the verifier stays behind in the stored transaction until the
// code is exchanged.
SessionController::Sender SessionController::passwordResetSender() const
{
    const SupabaseAuthClient auth = m_auth;
    return [auth](QString email, QUrl redirectURL, PKCE pair) -> QCoro::Task<void> {
        co_await auth.sendPasswordRecovery(email, pair.challenge, redirectURL);
    };
}

QCoro::Task<QUrl> SessionController::sendMagicLink(QString email, AuthFlow flow)
{
    Sender sender = magicLinkSender();
    co_return co_await startEmailFlow(email, flow, std::move(sender));
}

QCoro::Task<QUrl> SessionController::sendPasswordReset(QString email)
{
    Sender sender = passwordResetSender();
    co_return co_await startEmailFlow(email, AuthFlow::passwordReset, std::move(sender));
}

// Builds the redirect link, stores the transaction its callback must match, then sends the e-mail.
// The order matters: a save that throws means no e-mail goes out, and a quick callback already
// finds its transaction. Parameters are by value, as in the other coroutines here, because a
// reference could dangle once the coroutine suspends.
QCoro::Task<QUrl> SessionController::startEmailFlow(QString email, AuthFlow flow, Sender sender)
{
    const QString verifier = PKCE::makeVerifier();
    const PKCE pair{verifier, PKCE::challengeFor(verifier)};
    const QString state = makeState();
    const AuthCallbackRoute route = AuthFlows::callbackRoute(flow);

    QUrl redirect;
    redirect.setScheme(m_configuration.urlScheme);
    redirect.setHost(m_configuration.deepLinkHost);
    redirect.setPath(toRaw(route));
    redirect.setQuery(QStringLiteral("state=") + state);
    // Second try from plain text in strict mode, which makes malformed text invalid where tolerant
    // parsing would repair it.
    if (!redirect.isValid()) {
        redirect = QUrl(m_configuration.urlScheme + QStringLiteral("://") + m_configuration.deepLinkHost + toRaw(route)
                            + QStringLiteral("?state=") + state,
                        QUrl::StrictMode);
    }
    // A QUrl can be valid without a scheme, hence the separate check.
    if (!redirect.isValid() || redirect.scheme().isEmpty())
        throw TelmoraError::rejectedPayload(QStringLiteral("invalid redirect url"));

    // The lifetime is in seconds: 600 gives 600,000 ms.
    const QDateTime expiresAt =
        m_clock->now().addMSecs(qint64(m_configuration.authTransactionLifetime * 1000.0));
    // Takes the place of an earlier pending transaction, so the link of a previous e-mail no
    // longer matches.
    m_transactions.save(AuthTransaction{state, route, flow, pair.verifier, expiresAt});

    try {
        co_await sender(email, redirect, pair);
    } catch (...) {
        // A failing delete must not hide the sender's error. Once the inner handler has ended, the
        // sender's exception is the current one again, and the bare throw passes it on.
        try {
            m_transactions.delete_();
        } catch (...) {
        }
        throw;
    }
    co_return redirect;
}

// Tries the link as a callback, then as an e-mailed link, then as a route; the first form that
// fits decides. The dashboard path with code and state is a callback, while the bare path is
// navigation.
QCoro::Task<DeepLinkOutcome> SessionController::handleDeepLink(QString url)
{
    const AuthDeepLinkParser parser(m_configuration.urlScheme.toLower(), m_configuration.deepLinkHost.toLower());
    if (const std::optional<AuthCallback> callback = parser.callback(url))
        co_return co_await completeCallback(*callback);
    if (const std::optional<EmailedLink> emailed = parser.emailedLink(url)) {
        // The token goes to this build's backend alone, which answers with the callback; one it
        // refuses, or sends to its error link, has run out or was used.
        QString location;
        try {
            location = co_await m_auth.verifyEmailedLink(emailed->token, emailed->type);
        } catch (...) {
            // A refusal leaves location empty, which is no callback, so the link ends as
            // "used-link". Other errors go to the caller.
            if (!SupabaseAuthClient::isRefusal(std::current_exception()))
                throw;
        }
        // The backend's answer goes through the same parser as an incoming link, so it must have
        // the callback form to go further.
        if (const std::optional<AuthCallback> callback = parser.callback(location))
            co_return co_await completeCallback(*callback);
        co_return DeepLinkOutcome::rejected(QStringLiteral("used-link"));
    }
    if (const std::optional<NativeRoute> route = parser.route(url))
        co_return DeepLinkOutcome::navigation(*route);
    co_return DeepLinkOutcome::rejected(QStringLiteral("unrecognised-link"));
}

// take removes the transaction before the code is exchanged, so a callback gets one attempt: after
// a failed exchange, the same link gives "no-pending-transaction". That reason also covers an
// expired transaction and a wrong state or route.
QCoro::Task<DeepLinkOutcome> SessionController::completeCallback(AuthCallback callback)
{
    std::optional<AuthTransaction> transaction;
    try {
        transaction = m_transactions.take(callback.state, callback.route, m_clock->now());
    } catch (...) {
        co_return DeepLinkOutcome::rejected(QStringLiteral("transaction-storage"));
    }
    if (!transaction)
        co_return DeepLinkOutcome::rejected(QStringLiteral("no-pending-transaction"));
    // take compared the stored route with the link's; this checks that the stored flow belongs to
    // that route, which decoding does not.
    if (!AuthFlows::matches(transaction->flow, callback.route))
        co_return DeepLinkOutcome::rejected(QStringLiteral("flow-route-mismatch"));
    if (!PKCE::isValidVerifier(transaction->verifier))
        co_return DeepLinkOutcome::rejected(QStringLiteral("invalid-verifier"));

    std::optional<AuthSession> session;
    // Saving counts as part of the exchange: if the secret store throws, the sign-in is rejected
    // and the new session is not held.
    try {
        const QDateTime now = m_clock->now();
        session = co_await m_auth.exchangeCodeForSession(callback.code, transaction->verifier, now);
        storeSession(*session);
    } catch (...) {
        co_return DeepLinkOutcome::rejected(QStringLiteral("exchange-failed"));
    }
    co_return DeepLinkOutcome::authenticated(callback.route);
}

QCoro::Task<void> SessionController::signOut()
{
    // The service comes first because logout needs the held access token, which the clearing
    // drops.
    if (m_session)
        co_await m_auth.logout(m_session->accessToken);
    clearLocalSession();
}

// Memory is cleared first, so the controller is signed out even when the secret store fails. The
// deletions have separate handlers so that a failure of one does not skip the other. With the
// pending transaction gone, an e-mail link sent earlier no longer matches.
void SessionController::clearLocalSession()
{
    hold(std::nullopt);
    try {
        m_secrets->delete_(sessionKey);
    } catch (...) {
    }
    try {
        m_transactions.delete_();
    } catch (...) {
    }
}

QCoro::Task<QString> SessionController::accessToken()
{
    for (;;) {
        if (!m_session)
            throw TelmoraError::notAuthenticated();
        if (!m_session->isExpiring(refreshLeeway, m_clock->now()))
            co_return QString(m_session->accessToken);
        const std::optional<QString> token = co_await awaitRefresh();
        // Returned without another expiry check, so a new token that lives shorter than the leeway
        // does not send the loop round again.
        if (token)
            co_return QString(*token);
        // The refresh was overtaken by a newer session or a sign-out: answer from what is held now.
    }
}

// Gives a token to use after rejected was turned down. If that token is still held, a refresh is
// forced whatever its expiry says. Two requests rejected with the same token cause one refresh:
// the second joins it while it runs, or afterwards finds a different token held and takes that.
QCoro::Task<std::optional<QString>> SessionController::renewedAccessToken(QString rejected)
{
    if (!m_session)
        throw TelmoraError::notAuthenticated();
    if (m_session->accessToken == rejected || m_refresh) {
        const std::optional<QString> token = co_await awaitRefresh();
        if (token)
            co_return token;
    }
    // Renewed already, or overtaken: whatever is held now.
    const QString token = co_await accessToken();
    co_return token;
}

// Joins the refresh under way or starts one; m_session must be set when it is called. Gives the
// new token, throws when the session ended or the service failed, and gives none when the
// generation had moved on.
QCoro::Task<std::optional<QString>> SessionController::awaitRefresh()
{
    // A shared pointer of its own keeps the outcome readable, since runRefresh resets m_refresh
    // before it resumes the waiters.
    std::shared_ptr<PendingRefresh> pending = m_refresh;
    if (!pending) {
        pending = std::make_shared<PendingRefresh>();
        // Set before the call because a QCoro task starts at once and may finish inside it; set
        // afterwards, a finished refresh would stay in m_refresh.
        m_refresh = pending;
        runRefresh(pending, *m_session, m_generation);
    }
    co_await pending->wait();
    if (pending->accessToken)
        co_return std::optional<QString>(*pending->accessToken);
    if (pending->signedOut)
        throw TelmoraError::sessionExpired();
    if (pending->failure)
        std::rethrow_exception(pending->failure);
    co_return std::nullopt;
}

// Refreshes with a copy of the session, since m_session may change during the wait, and leaves the
// outcome in pending. If the generation has moved, no outcome field is set and the waiters get
// none. background is true when the retry timer started it.
QCoro::Task<void> SessionController::runRefresh(std::shared_ptr<PendingRefresh> pending, AuthSession from,
                                                quint64 generation, bool background)
{
    const QPointer<SessionController> self(this);
    QElapsedTimer sent;
    sent.start();
    auto [refreshed, failure] =
        co_await settled([&] { return m_auth.refreshSession(from.refreshToken, m_clock->now()); });
    if (!self)
        co_return; // gone meanwhile: nobody is left to wait for it
    bool refused = false;
    bool unanswered = false;
    if (m_generation == generation) {
        if (refreshed) {
            try {
                storeSession(*refreshed);
                pending->accessToken = refreshed->accessToken;
            } catch (...) {
                // The old refresh token is used up and the new one cannot be kept.
                refused = true;
            }
        } else if (SupabaseAuthClient::isRefusal(failure)) {
            refused = true;
        } else {
            // Offline, or the service had trouble: only the server ends a session, so it stays,
            // stored as it was, and the next request asks again.
            pending->failure = failure ? failure : std::make_exception_ptr(TelmoraError::network());
            unanswered = SupabaseAuthClient::isUnanswered(failure);
        }
        if (refused) {
            clearLocalSession();
            pending->signedOut = true;
        }
    }
    // Reset before finish, so that a resumed waiter that asks again starts a new refresh instead
    // of joining this finished one.
    if (m_refresh == pending)
        m_refresh.reset();
    if (unanswered)
        retryUnanswered(from.refreshToken, sent, background);
    pending->finish();
    // A refresh overtaken by a sign-in or sign-out does not get here, since refused is set only
    // while the generation is unchanged.
    if (refused)
        emit sessionRefused();
}

// Plans the next try, at most four in a series. A series belongs to one refresh token and is timed
// from its first request. A refresh asked for by a caller starts the series afresh; one from the
// timer carries on its count and start time.
void SessionController::retryUnanswered(const QString& refreshToken, const QElapsedTimer& sentAt, bool background)
{
    static constexpr std::array<int, 4> pauses{500, 1000, 2000, 4000}; // milliseconds
    if (!m_session || m_session->refreshToken != refreshToken)
        return;
    if (!background || !m_unanswered || m_unanswered->refreshToken != refreshToken)
        m_unanswered = UnansweredRefresh{refreshToken, sentAt, 0};
    if (m_unanswered->retries >= int(pauses.size()))
        return;
    const int pause = pauses[size_t(m_unanswered->retries++)];
    // The next try must go out inside the reuse window. If that were 10 s, a try after 3 s with a
    // pause of 4 s would fit, 7 being below 10; after 6 s it would not, and the series ends.
    if (m_unanswered->since.elapsed() + pause >= qint64(refreshReuseWindow * 1000.0))
        return;
    m_retry.start(pause);
}

// Runs when a pause ends, and does nothing if the session has gone or has another refresh token.
// Going through m_refresh lets token requests that arrive meanwhile join this refresh instead of
// sending the same token again.
void SessionController::retryRefreshNow()
{
    // A refresh under way (a request asked meanwhile) goes on with the pauses if it gets no answer.
    if (!m_session || m_refresh || !m_unanswered || m_unanswered->refreshToken != m_session->refreshToken)
        return;
    auto pending = std::make_shared<PendingRefresh>();
    m_refresh = pending;
    runRefresh(pending, *m_session, m_generation, true);
}

// 32 random bytes give 64 hexadecimal characters, which need no escaping in the redirect link's
// query.
QString SessionController::makeState()
{
    return secureRandomHex(32);
}
