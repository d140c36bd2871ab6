/*
 * Builds the top-level window around one root view and lets the screen now showing decide whether
 * closing or quitting must wait for the owner.
 */
#include "Telmora/Shell/AppWindow.h"

#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/RootView.h"
#include "Telmora/Shell/TelmoraCommands.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QPointer>

AppWindow::AppWindow(AppEnvironment& environment, TelmoraCommands& commands, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Telmora"));
    setMinimumSize(1080, 700);
    resize(1280, 800);
    m_root = new RootView(environment);
    setCentralWidget(m_root);
    commands.install(menuBar());
    connect(m_root, &RootView::titleChanged, this, [this](const QString& title) { setWindowTitle(title); });
}

void AppWindow::askBeforeClosing(std::function<void()> then, QWidget* over) {
    // With any other screen current the cast gives null, and then() runs before this call returns.
    if (auto* main = qobject_cast<MainWindow*>(m_root->current()))
        main->askBeforeQuitting(std::move(then), over);
    else
        then();
}

void AppWindow::closeEvent(QCloseEvent* event) {
    auto* main = qobject_cast<MainWindow*>(m_root->current());
    if (!main || !main->hasUnsavedChanges()) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Stays open until the owner has answered; a save that fails keeps it open with its message.
    event->ignore();
    // close() comes back through closeEvent, which checks hasUnsavedChanges() again, so changes
    // still unsaved by then would ask once more. The QPointer turns null if the window is
    // destroyed before the answer.
    main->askBeforeClosing([window = QPointer<AppWindow>(this)] {
        if (window)
            window->close();
    });
}
