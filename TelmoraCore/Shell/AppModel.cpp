/*
 * Moves the application between launching, signed out and signed in, and keeps the business,
 * notice and route in step with the session. A restored session, a password sign-in and an
 * authenticating link all cache the session, enter the signed-in phase with loading already
 * raised, and then load the business. Expiry differs from sign-out in that it can leave the
 * owner's data in place, and enterSession later decides whether that data stays. A generation
 * counter, raised on sign-in, sign-out and expiry, lets a load that resumes from waiting see that
 * its session is over.
 */
#include "TelmoraCore/Shell/AppModel.h"

#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Shell/LocalBackend.h"

AppModel::AppModel(TelmoraConfiguration configuration, std::shared_ptr<SessionController> sessions,
                   std::shared_ptr<BusinessProviding> businesses, std::shared_ptr<const TelmoraClock> clock,
                   Bundle bundle, QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_sessions(std::move(sessions)),
      m_businesses(std::move(businesses)), m_clock(std::move(clock)), m_bundle(std::move(bundle)) {
    // Whichever request learns that the server ended the session, the owner hears it here.
    connect(m_sessions.get(), &SessionController::sessionRefused, this, [this] { handleSessionExpired(); });
}

AppModel::~AppModel() = default;

void AppModel::setPhase(Phase phase) {
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void AppModel::enterSignedIn() {
    setLoadingBusiness(true);
    setPhase(Phase::signedIn);
}

void AppModel::setBusiness(std::optional<Business> business) {
    if (m_business == business)
        return;
    m_business = std::move(business);
    emit businessChanged();
}

void AppModel::setBusinessError(std::optional<QString> error, bool saysBackendAway) {
    // Updated ahead of the comparison, because the same words can arrive with a different cause.
    // Clearing the error lowers the flag too, whatever was passed.
    m_businessErrorSaysBackendAway = error && saysBackendAway;
    if (m_businessError == error)
        return;
    m_businessError = std::move(error);
    emit businessErrorChanged();
}

void AppModel::setLoadingBusiness(bool loading) {
    if (m_isLoadingBusiness == loading)
        return;
    m_isLoadingBusiness = loading;
    emit isLoadingBusinessChanged();
}

void AppModel::setSelectedRoute(std::optional<NativeRoute> route) {
    if (m_selectedRoute == route)
        return;
    m_selectedRoute = route;
    emit selectedRouteChanged();
}

void AppModel::setNotice(std::optional<Notice> notice) {
    if (m_notice == notice)
        return;
    m_notice = std::move(notice);
    emit noticeChanged();
}

void AppModel::setPendingPasswordRecovery(bool pending) {
    if (m_pendingPasswordRecovery == pending)
        return;
    m_pendingPasswordRecovery = pending;
    emit pendingPasswordRecoveryChanged();
}

void AppModel::setAwaitingSignIn(bool awaiting) {
    if (m_awaitingSignIn == awaiting)
        return;
    m_awaitingSignIn = awaiting;
    emit isAwaitingSignInChanged();
}

void AppModel::setSessionCache(std::optional<AuthSession> session) {
    if (m_sessionCache == session)
        return;
    m_sessionCache = std::move(session);
    emit sessionCacheChanged();
}

QCoro::Task<void> AppModel::start() {
    // The phase stays at launching until this answers, so neither signed in nor signed out is
    // announced before it is known.
    std::optional<AuthSession> restored = co_await m_sessions->restoreSession();
    const bool signedIn = restored.has_value();
    setSessionCache(std::move(restored));
    if (!signedIn) {
        setPhase(Phase::signedOut);
        co_return;
    }
    enterSignedIn();
    co_await loadBusiness();
}

QCoro::Task<void> AppModel::loadBusiness() {
    // A load that finishes after the session it ran for has ended must not bring that
    // owner's business back.
    const quint64 generation = m_sessionGeneration;
    setLoadingBusiness(true);
    setBusinessError(std::nullopt);
    // These flags carry the outcome out of the try block, since C++ does not allow co_await inside
    // a catch handler.
    bool expired = false;
    bool loaded = false;
    try {
        Business business = co_await m_businesses->currentBusiness();
        // A load begun at generation 3 that resumes at 4, after a sign-out meanwhile, drops its
        // answer. The handlers below apply the same test, so a late refusal for the old session
        // cannot expire the new one.
        if (generation == m_sessionGeneration) {
            setBusiness(std::move(business));
            loaded = true;
        }
    } catch (const TelmoraError& error) {
        if (generation == m_sessionGeneration) {
            setBusinessError(failureText(error), error.saysBackendAway());
            expired = error.kind() == TelmoraError::Kind::notAuthenticated ||
                      error.kind() == TelmoraError::Kind::sessionExpired;
        }
    } catch (...) {
        if (generation == m_sessionGeneration)
            setBusinessError(L10n::string(QStringLiteral("error.network")));
    }
    if (expired)
        co_await handleSessionExpired();
    // Lowered before the signals below, so backendAnswered and businessLoaded reach their
    // listeners once the load counts as finished.
    setLoadingBusiness(false);
    if (loaded) {
        noteBackendAnswered();
        emit businessLoaded();
    }
}

void AppModel::noteBackendAnswered() {
    // Notices on other subjects stay, as an answer from the backend says nothing about them.
    if (m_notice && m_notice->aboutBackend)
        setNotice(std::nullopt);
    // A refresh that found the backend away leaves the business as it was: that is what the
    // screens show now, so the words go.
    if (m_businessErrorSaysBackendAway && m_business)
        setBusinessError(std::nullopt);
    // Sent even when nothing was cleared here, since listeners may show such words of their own.
    emit backendAnswered();
}

void AppModel::backendIsBack() {
    noteBackendAnswered();
    // While a sign-in is awaited there is no session to load with, and a load already running
    // needs no second one beside it. The returned task can be dropped because a QCoro task starts
    // at once and runs on without its handle.
    if (m_phase == Phase::signedIn && !m_awaitingSignIn && !m_isLoadingBusiness)
        loadBusiness();
}

QString AppModel::linkSentText(AuthFlow flow, const QString& email) const {
    const bool reset = flow == AuthFlow::passwordReset;
    if (!LocalBackend::serves(m_configuration))
        return reset ? L10n::string(QStringLiteral("login.reset.sent")) : L10n::format(QStringLiteral("login.link.sent"), {email});
    if (reset)
        return L10n::format(QStringLiteral("login.reset.sent.local"),
                            {email, LocalBackend::defaultOutbox(), LocalBackend::setPasswordCommand(email)});
    return L10n::format(QStringLiteral("login.link.sent.local"), {email, LocalBackend::defaultOutbox()});
}

QString AppModel::failureText(const TelmoraError& error) const {
    // An error that already knows its backend keeps it; otherwise the configured address is
    // supplied before the text is made.
    return (error.backend() ? error : error.at(m_configuration.supabaseURL)).userMessage();
}

QCoro::Task<void> AppModel::handleSessionExpired() {
    // Several requests can learn of one expiry. m_endingSession covers the time the sign-out below
    // is running, and m_awaitingSignIn the time after it, until enterSession or signOut lowers it.
    if (m_awaitingSignIn || m_endingSession)
        co_return; // asked already
    ++m_sessionGeneration;
    // Decided once, before the wait, so the branches after it agree with each other even if the
    // phase or cache changes meanwhile.
    const bool resumable = m_phase == Phase::signedIn && m_sessionCache;
    // The cache is emptied below, so the id is kept apart for enterSession to compare with the
    // next user.
    if (resumable)
        m_resumableOwner = m_sessionCache->user.id;
    // The sign-in is offered only once the ended session is gone here, so that it cannot
    // clear the next one.
    m_endingSession = true;
    co_await m_sessions->signOut();
    m_endingSession = false;
    // Raised before the cache is emptied, so a listener to the cache change finds a sign-in
    // already being asked for.
    if (resumable)
        setAwaitingSignIn(true);
    setSessionCache(std::nullopt);
    if (!resumable) {
        setBusiness(std::nullopt);
        setPhase(Phase::signedOut);
    }
    setNotice(Notice(Notice::Kind::error, L10n::string(QStringLiteral("error.sessionExpired"))));
    // Held back while the work can be resumed, because listeners forget the owner's data on it. It
    // follows later from enterSession if another user signs in, or from signOut.
    if (!resumable)
        emit sessionEnded();
}

QCoro::Task<void> AppModel::signIn(QString email, QString password) {
    // Arguments are named locals: GCC 12 can destroy temporaries of a co_await expression twice.
    AuthSession session = co_await m_sessions->signIn(email, password);
    // Reached once the sign-in has succeeded; an exception from it goes to the caller with the
    // state here unchanged. The count rises before loadBusiness, so the new load takes the new
    // number.
    ++m_sessionGeneration;
    enterSession(std::move(session));
    enterSignedIn();
    setNotice(std::nullopt);
    co_await loadBusiness();
}

void AppModel::enterSession(std::optional<AuthSession> session) {
    const std::optional<QString> previous =
        m_sessionCache ? std::optional<QString>(m_sessionCache->user.id) : m_resumableOwner;
    // With "u1" as the previous owner, a session for "u1" keeps the business, while one for "u2",
    // or none, drops it and emits sessionEnded. With no previous owner, as after a sign-out,
    // nothing has to be forgotten.
    const bool ownerChanged = previous && (!session || session->user.id != *previous);
    m_resumableOwner.reset();
    setSessionCache(std::move(session));
    if (ownerChanged) {
        setBusiness(std::nullopt);
        emit sessionEnded();
    }
    // Comes after the old owner's data is dropped, so the sign-in is not lifted from screens that
    // still hold another user's work.
    setAwaitingSignIn(false);
}

QCoro::Task<void> AppModel::sendMagicLink(QString email) {
    SessionController::Sender sender = m_sessions->magicLinkSender();
    co_await m_sessions->startEmailFlow(email, AuthFlow::magicLink, sender);
}

QCoro::Task<void> AppModel::sendPasswordReset(QString email) {
    SessionController::Sender sender = m_sessions->passwordResetSender();
    co_await m_sessions->startEmailFlow(email, AuthFlow::passwordReset, sender);
}

QCoro::Task<void> AppModel::signOut() {
    // Raised before the wait, so a load that finishes while the sign-out runs already drops its
    // result.
    ++m_sessionGeneration;
    co_await m_sessions->signOut();
    m_resumableOwner.reset();
    setAwaitingSignIn(false);
    setSessionCache(std::nullopt);
    setBusiness(std::nullopt);
    setSelectedRoute(NativeRoute::dashboard);
    setPendingPasswordRecovery(false);
    setPhase(Phase::signedOut);
    setNotice(std::nullopt);
    // Emitted last, so listeners find the session, business and phase already cleared.
    emit sessionEnded();
}

QString AppModel::rejectionMessageKey(const QString& reason) {
    if (reason == QLatin1String("no-pending-transaction") || reason == QLatin1String("expired-transaction") ||
        reason == QLatin1String("used-link"))
        return QStringLiteral("login.deepLink.expired");
    if (reason == QLatin1String("exchange-failed") || reason == QLatin1String("transaction-storage") ||
        reason == QLatin1String("invalid-verifier") || reason == QLatin1String("flow-route-mismatch"))
        return QStringLiteral("login.deepLink.rejected");
    // Any reason not listed above, including one added later, gets this general text.
    return QStringLiteral("error.deepLinkRejected");
}

QCoro::Task<DeepLinkOutcome> AppModel::handleDeepLink(QString url) {
    DeepLinkOutcome outcome = DeepLinkOutcome::ignored();
    try {
        outcome = co_await m_sessions->handleDeepLink(url);
    } catch (const TelmoraError& error) {
        // An e-mailed link whose backend did not answer: the link still holds.
        setNotice(Notice(Notice::Kind::error, failureText(error), error.saysBackendAway()));
        // The notice is already set, so this reason goes to the caller without passing through
        // rejectionMessageKey.
        co_return DeepLinkOutcome::rejected(QStringLiteral("unanswered-link"));
    }
    if (const auto* navigation = std::get_if<DeepLinkOutcome::Navigation>(&outcome.value)) {
        setSelectedRoute(navigation->route);
    } else if (const auto* rejected = std::get_if<DeepLinkOutcome::Rejected>(&outcome.value)) {
        setNotice(Notice(Notice::Kind::error, L10n::string(rejectionMessageKey(rejected->reason))));
    } else if (const auto* authenticated = std::get_if<DeepLinkOutcome::Authenticated>(&outcome.value)) {
        // Follows the order of signIn: a new generation first, then the owner check, the phase and
        // the load.
        ++m_sessionGeneration;
        enterSession(m_sessions->session());
        enterSignedIn();
        setNotice(std::nullopt);
        if (authenticated->route == AuthCallbackRoute::resetPassword) {
            // The advice is set after the old notice was cleared above; the other way round it
            // would vanish at once.
            setPendingPasswordRecovery(true);
            // No web changes the password of a backend on this machine: its command does.
            const std::optional<QString> email = signedInEmail();
            setNotice(Notice(Notice::Kind::info,
                             LocalBackend::serves(m_configuration) && email
                                 ? L10n::format(QStringLiteral("login.reset.unsupported.local"),
                                                {LocalBackend::setPasswordCommand(*email)})
                                 : L10n::string(QStringLiteral("login.reset.unsupported"))));
        }
        co_await loadBusiness();
    }
    co_return outcome;
}

void AppModel::navigate(NativeRoute route) { setSelectedRoute(route); }

std::optional<QString> AppModel::signedInEmail() const {
    // Follows the cache and not the phase: while a sign-in is awaited the phase is still signedIn,
    // yet there is no address to give.
    if (!m_sessionCache)
        return std::nullopt;
    return m_sessionCache->user.email;
}

QString AppModel::appVersion() const {
    const QJsonValue value = m_bundle.object(QStringLiteral("CFBundleShortVersionString"));
    // The fallback serves when the bundle lacks the key or holds something other than text.
    return value.isString() ? value.toString() : QStringLiteral("0.1.0");
}

QString AppModel::buildNumber() const {
    const QJsonValue value = m_bundle.object(QStringLiteral("CFBundleVersion"));
    return value.isString() ? value.toString() : QStringLiteral("\u2014");
}

QString AppModel::serverAddress() const { return m_configuration.serverOrigin.toString(); }
