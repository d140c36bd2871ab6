/*
 * Keeps one view on screen, picked by the posting-preview flag and then the application model's
 * phase, and lays two dialogs over it: the expired-session alert and the sheet for signing in
 * again. Signals from the model drive choose, refreshAlert and refreshSignInAgain. Each compares
 * what is wanted with what is already up, so a repeated signal builds nothing twice. They also
 * read each other's state: the alert holds back while the sheet is up, and the sheet is wanted
 * only while the main window is shown.
 */
#include "Telmora/Shell/RootView.h"

#include "Telmora/Auth/LoginView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Transactions/PostingPreviewWindow.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
} // namespace

LaunchView::LaunchView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->addStretch(1);
    layout->addWidget(new TelmoraMark(64), 0, Qt::AlignHCenter);
    layout->addWidget(new ActivityIndicator(16), 0, Qt::AlignHCenter);
    auto* loading = new QLabel(L10n::text("common.loading"));
    loading->setFont(Style::font(TextStyle::callout, font()));
    Style::makeSecondary(loading);
    layout->addWidget(loading, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    setAutoFillBackground(true);
    applyBackground();
}

void LaunchView::applyBackground() {
    QPalette p = palette();
    p.setColor(QPalette::Window, brandBackground(QApplication::palette()));
    setPalette(p);
}

void LaunchView::changeEvent(QEvent* event) {
    // applyBackground sets the palette and so can itself cause a PaletteChange. The second pass
    // arrives at the same palette, for which Qt sends no further event, and the loop ends there.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        applyBackground();
    QWidget::changeEvent(event);
}

SignInAgainSheet::SignInAgainSheet(AppEnvironment& environment, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("signInAgainSheet"));
    setWindowTitle(L10n::text("error.sessionExpiredTitle"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_login = new LoginView(environment);
    layout->addWidget(m_login, 1);
    m_signOut = new QPushButton(L10n::text("settings.signOut"));
    m_signOut->setAccessibleName(m_signOut->text());
    // Push buttons in a QDialog are auto-default, so Enter in the login form could otherwise press
    // this one and sign the owner out.
    m_signOut->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 12, 20, 16);
    row->addStretch(1);
    row->addWidget(m_signOut);
    layout->addLayout(row);
    AppModel* model = &environment.model();
    connect(m_signOut, &QPushButton::clicked, this, [model] { model->signOut(); });
    // One background under the form and the row below it.
    QPalette background = palette();
    background.setColor(QPalette::Window, brandBackground(QApplication::palette()));
    setPalette(background);
    resize(480, 640);
}

RootView::RootView(AppEnvironment& environment, QWidget* parent) : QWidget(parent), m_environment(environment) {
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    AppModel& model = environment.model();
    connect(&model, &AppModel::phaseChanged, this, &RootView::choose);
    connect(&model, &AppModel::noticeChanged, this, &RootView::refreshAlert);
    connect(&model, &AppModel::isAwaitingSignInChanged, this, &RootView::refreshSignInAgain);
    // Another owner signed in over the former one's screens: none of them may stay.
    connect(&model, &AppModel::sessionEnded, this, [this] {
        if (m_hasView && m_shown == Shown::main) {
            // The phase can still be signedIn here, and choose would then find main already shown
            // and return. Clearing m_hasView makes it build a fresh main window.
            m_hasView = false;
            choose();
        }
    });
    choose();
    refreshAlert();
}

void RootView::choose() {
    Shown next = Shown::launch;
    if (m_environment.isPostingPreviewActive()) {
        next = Shown::preview;
    } else {
        switch (m_environment.model().phase()) {
        case AppModel::Phase::launching: next = Shown::launch; break;
        case AppModel::Phase::signedOut: next = Shown::login; break;
        case AppModel::Phase::signedIn: next = Shown::main; break;
        }
    }
    // m_shown is launch before anything is built, so only m_hasView tells the first call, which
    // must build, from a repeat in the launching phase.
    if (m_hasView && next == m_shown)
        return;

    // Leaving a view drops it and its state; the next one starts fresh.
    if (m_current) {
        m_stack->removeWidget(m_current);
        // The call may come from a signal raised inside this very view, so its deletion waits for
        // the event loop, and hiding keeps it off the screen until then.
        m_current->hide();
        m_current->deleteLater();
    }
    m_shown = next;
    m_hasView = true;
    QString title = QStringLiteral("Telmora");
    switch (next) {
    case Shown::launch:
        m_current = new LaunchView;
        break;
    case Shown::login:
        m_current = new LoginView(m_environment);
        break;
    case Shown::main: {
        auto* main = new MainWindow(m_environment);
        connect(main, &MainWindow::titleChanged, this, &RootView::titleChanged);
        // A title set while MainWindow was being constructed came before the connection, so it is
        // read here and sent with the emit at the end.
        title = main->title();
        m_current = main;
        break;
    }
    case Shown::preview:
        m_current = new PostingPreviewWindow(m_environment);
        break;
    }
    m_stack->addWidget(m_current);
    m_stack->setCurrentWidget(m_current);
    emit titleChanged(title);
}

void RootView::refreshAlert() {
    AppModel& model = m_environment.model();
    const std::optional<Notice>& notice = model.notice();
    // The sign-in sheet says it itself.
    const bool wanted = notice && notice->kind == Notice::Kind::error &&
                        notice->message == L10n::text("error.sessionExpired") && !m_signInAgain;
    if (!wanted) {
        if (m_alert) {
            // Gone from outside: close without touching the notice again.
            QMessageBox* alert = m_alert;
            m_alert = nullptr;
            // Closing makes the box emit finished, whose handler below clears the model's notice.
            // Disconnecting first protects a notice that has just replaced the old one.
            alert->disconnect(this);
            alert->close();
            alert->deleteLater();
        }
        return;
    }
    if (m_alert)
        return;
    auto* alert = new QMessageBox(QMessageBox::Warning, L10n::text("error.sessionExpiredTitle"), L10n::text("error.sessionExpired"),
                                  QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("sessionExpiredAlert"));
    alert->setWindowModality(Qt::WindowModal);
    QPushButton* ok = alert->addButton(L10n::text("common.ok"), QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    m_alert = alert;
    // However it is dismissed, the notice goes with it.
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        if (m_alert == alert) {
            m_alert = nullptr;
            m_environment.model().setNotice(std::nullopt);
        }
        alert->deleteLater();
    });
    alert->open();
}

void RootView::refreshSignInAgain() {
    const bool wanted = m_environment.model().isAwaitingSignIn() && m_hasView && m_shown == Shown::main;
    if (!wanted) {
        if (m_signInAgain) {
            SignInAgainSheet* sheet = m_signInAgain;
            m_signInAgain = nullptr;
            // Closing would go through reject, which the sheet overrides to do nothing, and leave
            // it open, so it is hidden instead.
            sheet->hide();
            sheet->deleteLater();
        }
        return;
    }
    if (m_signInAgain)
        return;
    // Over the sheet the owner was working in, if one is open, so it stays beneath, untouched.
    QWidget* over = QApplication::activeModalWidget();
    // Climbs the parents of the active modal widget. If the chain reaches this view, as from a
    // dialog over MainWindow, the sheet goes on that dialog. If it ends at null, because no modal
    // is open or it belongs to another window, the sheet goes on this view.
    QWidget* up = over;
    while (up && up != this)
        up = up->parentWidget();
    if (!up)
        over = this;
    auto* sheet = new SignInAgainSheet(m_environment, over);
    // The QPointer is null once the sheet is destroyed, so the queued call below builds another
    // only if one is still wanted. Being queued, it runs after the destruction of the parent has
    // finished.
    m_signInAgain = sheet;
    // Should what it sits on go first, it comes back over the window.
    connect(sheet, &QObject::destroyed, this,
            [this] { QMetaObject::invokeMethod(this, &RootView::refreshSignInAgain, Qt::QueuedConnection); });
    sheet->open();
}
