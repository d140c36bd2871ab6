#pragma once

#include "TelmoraCore/Auth/AuthSession.h"
#include "TelmoraCore/Auth/NativeRoute.h"
#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"
#include "TelmoraCore/Shell/BusinessRepository.h"
#include "TelmoraCore/Shell/Notice.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>
#include <variant>

class SessionController;
class TelmoraError;

// Where the application stands: launching, signed out or signed in; the owner's business and
// its loading; the selected screen; the pending notice. Runs sign-in, the e-mail requests,
// sign-out, session expiry and incoming links. Lives on the GUI thread; every setter notifies
// only when the value changes.
class AppModel : public QObject {
    Q_OBJECT
public:
    enum class Phase { launching, signedOut, signedIn };

    AppModel(TelmoraConfiguration configuration, std::shared_ptr<SessionController> sessions,
             std::shared_ptr<BusinessProviding> businesses, std::shared_ptr<const TelmoraClock> clock,
             Bundle bundle = Bundle::main(), QObject* parent = nullptr);
    ~AppModel() override;

    Phase phase() const { return m_phase; }
    const std::optional<Business>& business() const { return m_business; }
    const std::optional<QString>& businessError() const { return m_businessError; }
    bool isLoadingBusiness() const { return m_isLoadingBusiness; }
    // None is shown as the dashboard.
    std::optional<NativeRoute> selectedRoute() const { return m_selectedRoute; }
    const std::optional<Notice>& notice() const { return m_notice; }
    bool pendingPasswordRecovery() const { return m_pendingPasswordRecovery; }
    const std::optional<AuthSession>& sessionCache() const { return m_sessionCache; }
    // The server ended the session while the owner was at work: the screens, their open sheets
    // and what was typed in them stay as they are, under a sign-in that resumes the work when
    // the same owner signs in again (another owner's sign-in forgets it all, as sign-out does).
    bool isAwaitingSignIn() const { return m_awaitingSignIn; }

    const std::shared_ptr<SessionController>& sessions() const { return m_sessions; }
    const std::shared_ptr<BusinessProviding>& businesses() const { return m_businesses; }
    const std::shared_ptr<const TelmoraClock>& clock() const { return m_clock; }
    const TelmoraConfiguration& configuration() const { return m_configuration; }

    // Views dismiss a notice by setting none; the sidebar writes the route.
    void setNotice(std::optional<Notice> notice);
    void setSelectedRoute(std::optional<NativeRoute> route);

    // Restores the session and, when signed in, loads the business.
    QCoro::Task<void> start();
    // Never fails: the outcome lands in business or businessError. Once the business is in, a
    // notice about the backend goes, and businessLoaded tells the screens that follow each load.
    QCoro::Task<void> loadBusiness();
    // The backend answered (a load got its answer, or a start of it went well): words that said
    // it is away are no longer true. A notice about it goes, so does a business error that said
    // it while the business is held, and backendAnswered tells the screens that show such words
    // of their own. The one place every screen's success reports to.
    void noteBackendAnswered();
    // The backend answers again after a request found it away (BackendWatch): the words that
    // said it away go, and signed in the business is loaded again as Arkiv → Uppdatera does, so
    // the shown screen tries its failure again.
    void backendIsBack();
    // Wherever a screen's view model is made, its loads report here: each change of it that
    // `loaded` finds showing the books notes that the backend answered. It goes with the view model.
    template <class ViewModel, class Loaded>
    void hearAnswersOf(ViewModel* viewModel, void (ViewModel::*changed)(), Loaded loaded) {
        connect(viewModel, changed, this, [this, viewModel, loaded] {
            if (loaded(*viewModel))
                noteBackendAnswered();
        });
    }
    // A view model of load states: its Loaded state shows the books.
    template <class ViewModel> void hearAnswersOf(ViewModel* viewModel) {
        hearAnswersOf(viewModel, &ViewModel::stateChanged, [](const ViewModel& model) {
            return std::holds_alternative<typename ViewModel::Loaded>(model.state());
        });
    }
    // What the sign-in screen says once an e-mail with a link was asked for: with a backend on
    // this machine, which sends no e-mail, where the mail lies, and for a reset how the new
    // password is chosen here.
    QString linkSentText(AuthFlow flow, const QString& email) const;
    // The words for a failure, as every screen says it (TelmoraError::userMessage), of a request
    // to this model's backend when the error does not say where it went.
    QString failureText(const TelmoraError& error) const;
    // The server ended the session (its refresh was refused, or a request found none). While
    // signed in, the owner is asked to sign in again over the screens; otherwise signed out.
    QCoro::Task<void> handleSessionExpired();
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> sendMagicLink(QString email);
    QCoro::Task<void> sendPasswordReset(QString email);
    QCoro::Task<void> signOut();
    // The link's text as it arrived.
    QCoro::Task<DeepLinkOutcome> handleDeepLink(QString url);
    void navigate(NativeRoute route);

    std::optional<QString> signedInEmail() const;
    bool isSignedIn() const { return m_phase == Phase::signedIn; }
    QString appVersion() const;
    QString buildNumber() const;
    QString serverAddress() const;

    // The message key a deep-link rejection reason is shown with.
    static QString rejectionMessageKey(const QString& reason);

signals:
    void phaseChanged();
    void businessChanged();
    void businessErrorChanged();
    // A load of the business succeeded (after businessChanged when it changed), also one that
    // found it as it was: a refresh.
    void businessLoaded();
    // See noteBackendAnswered.
    void backendAnswered();
    void isLoadingBusinessChanged();
    void selectedRouteChanged();
    void noticeChanged();
    void pendingPasswordRecoveryChanged();
    void sessionCacheChanged();
    void isAwaitingSignInChanged();
    // The owner's session ended (sign-out or expiry): everything that holds that owner's data
    // must forget it, so whoever signs in next never sees it.
    void sessionEnded();

private:
    void setPhase(Phase phase);
    // Signed in, with the business load that follows already under way: the screens that open
    // show it loading, never "no business" for a moment.
    void enterSignedIn();
    void setBusiness(std::optional<Business> business);
    // `saysBackendAway`: the error says the backend is away, and goes once it answers.
    void setBusinessError(std::optional<QString> error, bool saysBackendAway = false);
    void setLoadingBusiness(bool loading);
    void setPendingPasswordRecovery(bool pending);
    void setSessionCache(std::optional<AuthSession> session);
    void setAwaitingSignIn(bool awaiting);
    // Takes a new session after a sign-in; when it belongs to another user than the one signed
    // in so far, that user's business goes and sessionEnded tells the rest to forget them.
    void enterSession(std::optional<AuthSession> session);

    const TelmoraConfiguration m_configuration;
    const std::shared_ptr<SessionController> m_sessions;
    const std::shared_ptr<BusinessProviding> m_businesses;
    const std::shared_ptr<const TelmoraClock> m_clock;
    const Bundle m_bundle;

    Phase m_phase = Phase::launching;
    std::optional<Business> m_business;
    std::optional<QString> m_businessError;
    bool m_businessErrorSaysBackendAway = false;
    bool m_isLoadingBusiness = false;
    std::optional<NativeRoute> m_selectedRoute = NativeRoute::dashboard;
    std::optional<Notice> m_notice;
    bool m_pendingPasswordRecovery = false;
    std::optional<AuthSession> m_sessionCache;
    bool m_awaitingSignIn = false;
    bool m_endingSession = false;
    // Whose work the screens hold while awaiting a sign-in.
    std::optional<QString> m_resumableOwner;
    // Counts the starts and ends of sessions, so a business load that outlives its session
    // drops its result.
    quint64 m_sessionGeneration = 0;
};
