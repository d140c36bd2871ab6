#include "Telmora/Shell/AppWindow.h"

#include "Telmora/Shell/RootView.h"
#include "Telmora/Shell/TelmoraCommands.h"

#include <QMenuBar>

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
