#pragma once

#include <QPointer>
#include <QWidget>

class AppEnvironment;
#include <QMessageBox>
class QStackedLayout;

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
// session-expired alert over whichever is shown.
class RootView : public QWidget {
    Q_OBJECT
public:
    enum class Shown { launch, login, main, preview };

    explicit RootView(AppEnvironment& environment, QWidget* parent = nullptr);

    Shown shown() const { return m_shown; }
    QWidget* current() const { return m_current; }
    // The session-expired alert while it is up.
    QMessageBox* sessionExpiredAlert() const { return m_alert; }

signals:
    // The title the window should carry for what is shown.
    void titleChanged(const QString& title);

private:
    void choose();
    void refreshAlert();

    AppEnvironment& m_environment;
    QStackedLayout* m_stack;
    QWidget* m_current = nullptr;
    Shown m_shown = Shown::launch;
    bool m_hasView = false;
    QPointer<QMessageBox> m_alert;
};
