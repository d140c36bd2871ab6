#pragma once

#include <QMainWindow>

class AppEnvironment;
class RootView;
class TelmoraCommands;

// The main window: the root view, the menu bar with the application's commands, the window
// title of what is shown. Closing it hides it; the application keeps running.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    AppWindow(AppEnvironment& environment, TelmoraCommands& commands, QWidget* parent = nullptr);

    RootView* rootView() const { return m_root; }

private:
    RootView* m_root;
};
