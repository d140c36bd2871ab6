#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class AppEnvironment;
class AppModel;
class ActivityIndicator;
class DetailsToggle;
class QLabel;
class QLineEdit;
class QPushButton;

// The signed-out screen: sign in with e-mail and password, or ask for a sign-in link or a
// password-reset e-mail. Holds only its form state; all work goes through the application model.
class LoginView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { password, magicLink };

    explicit LoginView(AppEnvironment& environment, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // The model's error notice as this screen shows it, or none.
    std::optional<QString> shownNotice() const;

    void setMode(Mode mode);
    void submit();
    void forgotPassword();

    // The controls, for tests.
    QPushButton* passwordSegment() const { return m_passwordSegment; }
    QPushButton* magicLinkSegment() const { return m_magicLinkSegment; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* forgotButton() const { return m_forgot; }
    QPushButton* submitButton() const { return m_submit; }
    QWidget* passwordGroup() const { return m_passwordGroup; }
    QLabel* magicLinkHint() const { return m_hint; }
    ActivityIndicator* workingIndicator() const { return m_working; }
    DetailsToggle* noticeDetails() const { return m_noticeDetails; }

    // White space as the enabling rule sees it: space separators and tab at both ends.
    static QString trimmedForEnabling(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<void> run(QPointer<LoginView> view, AppModel* model, Mode mode, QString email, QString password);
    static QCoro::Task<void> runReset(QPointer<LoginView> view, AppModel* model, QString email);
    static QString failureText(const AppModel& model, std::exception_ptr error);

    void setWorking(bool working);
    // `errorSaysBackendAway`: the error says the backend is away, and goes once it answers.
    void setLines(std::optional<QString> message, std::optional<QString> error, bool errorSaysBackendAway = false);
    void refresh();
    void applyBackground();

    AppEnvironment& m_environment;
    Mode m_mode = Mode::password;
    bool m_isWorking = false;
    std::optional<QString> m_message;
    std::optional<QString> m_errorMessage;
    bool m_errorSaysBackendAway = false;

    QPushButton* m_passwordSegment;
    QPushButton* m_magicLinkSegment;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QWidget* m_passwordGroup;
    QPushButton* m_forgot;
    QWidget* m_errorLine;
    QLabel* m_errorText;
    QWidget* m_messageLine;
    QLabel* m_messageText;
    QWidget* m_noticeLine;
    QLabel* m_noticeText;
    DetailsToggle* m_noticeDetails;
    QPushButton* m_submit;
    ActivityIndicator* m_working;
    QLabel* m_hint;
};
