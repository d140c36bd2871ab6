#pragma once

#include "TelmoraCore/Auth/AuthSession.h"
#include "TelmoraCore/Auth/AuthTransactionStore.h"
#include "TelmoraCore/Auth/PKCE.h"
#include "TelmoraCore/Auth/SupabaseAuthClient.h"
#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Backend/AccessTokenProviding.h"
#include "TelmoraCore/Backend/SecretStore.h"
#include "TelmoraCore/Domain/Snapshot.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

// Owns the signed-in session: restores it at start-up, refreshes it before it runs out, signs
// in by password or by an e-mail link (PKCE), completes callback links, hands out access
// tokens and signs out. Lives on the GUI thread; its operations interleave only where they
// await the authentication service. cachedSession() and currentUserID() may be called from
// any thread.
class SessionController : public QObject, public AccessTokenProviding {
    Q_OBJECT
public:
    // Sends the sign-in or reset e-mail for a started flow; never given the verifier.
    using Sender = std::function<QCoro::Task<void>(QString email, QUrl redirectURL, PKCE pair)>;

    static inline const QString sessionKey = QStringLiteral("auth.session");
    // A session with this many seconds left, or fewer, is refreshed before use.
    static constexpr double refreshLeeway = 60.0;
    // How long, in seconds, the service answers a refresh token it has just rotated once more
    // (the hosted service's default). A refresh that got no answer may have rotated it, so it
    // is asked again in the background, with growing pauses, while that window is open.
    static constexpr double refreshReuseWindow = 10.0;

    SessionController(TelmoraConfiguration configuration, SupabaseAuthClient auth,
                      std::shared_ptr<SecretStore> secrets, std::shared_ptr<const TelmoraClock> clock,
                      QObject* parent = nullptr);
    ~SessionController() override;

    virtual std::optional<AuthSession> session() const { return m_session; }
    virtual std::optional<AuthSession> cachedSession() const;
    virtual std::optional<QString> currentUserID() const;
    virtual bool hasSession() const { return m_session.has_value(); }

    // Never throws. A stored session whose refresh cannot reach the service is held as it is
    // (and stays stored), to be refreshed on first use; only a refusal leaves the owner signed out.
    virtual QCoro::Task<std::optional<AuthSession>> restoreSession();
    virtual QCoro::Task<AuthSession> signIn(QString email, QString password);
    virtual QCoro::Task<QUrl> sendMagicLink(QString email, AuthFlow flow);
    virtual QCoro::Task<QUrl> sendPasswordReset(QString email);
    // Stores a new pending transaction and has the sender send the e-mail; returns the redirect URL.
    virtual QCoro::Task<QUrl> startEmailFlow(QString email, AuthFlow flow, Sender sender);
    // `url` is the link's text as it arrived: scheme and host letter case matter to callbacks.
    // Throws what verifying an e-mailed link met when the backend did not say no to it.
    virtual QCoro::Task<DeepLinkOutcome> handleDeepLink(QString url);
    virtual QCoro::Task<DeepLinkOutcome> completeCallback(AuthCallback callback);
    virtual QCoro::Task<void> signOut();
    virtual void clearLocalSession();
    // Throws notAuthenticated (no session), sessionExpired (the service refused the refresh, or
    // the refreshed session could not be stored: signed out), or the refresh's own error when
    // the service did not answer it (network, 5xx, 429): the session is kept and the next
    // request tries again. One that got no answer at all is also asked again in the background.
    QCoro::Task<QString> accessToken() override;
    // Refreshes the held session when `rejected` is still its token, even if our clock says it
    // has time left; a newer token is handed out as it is. Throws as accessToken does.
    QCoro::Task<std::optional<QString>> renewedAccessToken(QString rejected) override;

    // 64 lower-case hexadecimal characters from 32 secure random bytes.
    static QString makeState();

    // The application model signs a session out on the service through this client too.
    const SupabaseAuthClient& auth() const { return m_auth; }

    // The senders that startEmailFlow takes for the two e-mails.
    Sender magicLinkSender() const;
    Sender passwordResetSender() const;

signals:
    // The service refused the session's refresh token: the session ended on the server's word
    // and is gone here too.
    void sessionRefused();

private:
    class PendingRefresh;

    // Saves the session under "auth.session", then holds it; throws (and changes nothing)
    // when it cannot be encoded or saved.
    void storeSession(const AuthSession& session);
    void hold(std::optional<AuthSession> session);
    // `background`: a retry of a refresh that got no answer, which goes on with its pauses.
    QCoro::Task<void> runRefresh(std::shared_ptr<PendingRefresh> pending, AuthSession from, quint64 generation,
                                 bool background = false);
    // A refresh with `refreshToken` sent at `sentAt` got no answer: asks again after the next
    // pause while the reuse window is open. A new one (not a retry) starts the pauses afresh.
    void retryUnanswered(const QString& refreshToken, const QElapsedTimer& sentAt, bool background);
    void retryRefreshNow();
    // Joins the refresh in flight or starts one, and waits for it. The new token; none when a
    // newer session or a sign-out overtook it; throws as accessToken does.
    QCoro::Task<std::optional<QString>> awaitRefresh();

    const TelmoraConfiguration m_configuration;
    const SupabaseAuthClient m_auth;
    const std::shared_ptr<SecretStore> m_secrets;
    const AuthTransactionStore m_transactions;
    const std::shared_ptr<const TelmoraClock> m_clock;
    std::optional<AuthSession> m_session;
    Snapshot<std::optional<AuthSession>> m_sessionSnapshot{std::nullopt};

    // Counts every change of the held session, so a refresh that finishes after a newer
    // session was stored (or after sign-out) can tell and leaves that one alone.
    quint64 m_generation = 0;
    // The refresh in flight; token requests that arrive meanwhile wait for it.
    std::shared_ptr<PendingRefresh> m_refresh;

    // The refresh that got no answer and is being asked again; cleared with every new session.
    struct UnansweredRefresh {
        QString refreshToken;
        QElapsedTimer since; // from the first of its attempts
        int retries = 0;
    };
    std::optional<UnansweredRefresh> m_unanswered;
    QTimer m_retry;
};
