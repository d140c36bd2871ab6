#pragma once

#include <QPointer>
#include <QWidget>

class AppEnvironment;
class LoginView;
#include <QDialog>
#include <QMessageBox>
class QPushButton;
class QStackedLayout;

// The sign-in over the screens when the server ended the session while the owner was at work:
// the login form and a way to sign out instead. It cannot be dismissed otherwise; a sign-in
// (or the sign-out) takes it away.
class SignInAgainSheet : public QDialog {
    Q_OBJECT
public:
    SignInAgainSheet(AppEnvironment& environment, QWidget* parent);

    LoginView* loginView() const { return m_login; }
    QPushButton* signOutButton() const { return m_signOut; }

    void reject() override {}

private:
    LoginView* m_login;
    QPushButton* m_signOut;
};

// The launch view: the mark, a progress indicator and "Laddar…" on the brand background.
class LaunchView : public QWidget {
    Q_OBJECT
public:
    explicit LaunchView(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyBackground();
};

// The content of the main window: the launch view, the login view or the main window by the
// application model's phase (or the posting-preview window in that mode), and the
// session-expired alert over whichever is shown. When the server ends the session while the
// main window is shown, that window stays, with its open sheets, under a sign-in sheet.
class RootView : public QWidget {
    Q_OBJECT
public:
    enum class Shown { launch, login, main, preview };

    explicit RootView(AppEnvironment& environment, QWidget* parent = nullptr);

    Shown shown() const { return m_shown; }
    QWidget* current() const { return m_current; }
    // The session-expired alert while it is up.
    QMessageBox* sessionExpiredAlert() const { return m_alert; }
    // The sign-in over the screens while the application model awaits one.
    SignInAgainSheet* signInAgainSheet() const { return m_signInAgain; }

signals:
    // The title the window should carry for what is shown.
    void titleChanged(const QString& title);

private:
    void choose();
    void refreshAlert();
    void refreshSignInAgain();

    AppEnvironment& m_environment;
    QStackedLayout* m_stack;
    QWidget* m_current = nullptr;
    Shown m_shown = Shown::launch;
    bool m_hasView = false;
    QPointer<QMessageBox> m_alert;
    QPointer<SignInAgainSheet> m_signInAgain;
};
