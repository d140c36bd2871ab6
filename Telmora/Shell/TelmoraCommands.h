#pragma once

#include "TelmoraCore/Auth/NativeRoute.h"

#include <QList>
#include <QObject>

#include <functional>

class AppEnvironment;
class QAction;
class QMenu;
class QMenuBar;

// The application's menu commands: refresh (Ctrl+R), the settings window (Ctrl+,) and quit
// (Ctrl+Q) in the File menu; five screens on Ctrl+1 to Ctrl+5 in the View menu; the web site
// in the Help menu. They act only through the application model.
class TelmoraCommands : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    TelmoraCommands(AppEnvironment& environment, Hooks hooks, QObject* parent = nullptr);

    // Adds the three menus to the bar.
    void install(QMenuBar* bar);

    QAction* refreshAction() const { return m_refresh; }
    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }
    const QList<QAction*>& navigationActions() const { return m_navigation; }
    QAction* webAction() const { return m_web; }
    QMenu* helpMenu() const { return m_help; }

    // The routes of Ctrl+1 to Ctrl+5, in that order.
    static const QList<NativeRoute>& navigationRoutes();

private:
    AppEnvironment& m_environment;
    QAction* m_refresh;
    QAction* m_settings;
    QAction* m_quit;
    QList<QAction*> m_navigation;
    QAction* m_web;
    QMenu* m_file = nullptr;
    QMenu* m_view = nullptr;
    QMenu* m_help = nullptr;
};
