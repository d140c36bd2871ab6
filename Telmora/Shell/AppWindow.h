#pragma once

#include <QMainWindow>

#include <functional>

class AppEnvironment;
class RootView;
class TelmoraCommands;

// The main window: the root view, the menu bar with the application's commands, the window
// title of what is shown. Closing it hides it; the application keeps running. With unsaved
// company settings, closing and quitting ask first; with an event typed and not posted,
// quitting does.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    AppWindow(AppEnvironment& environment, TelmoraCommands& commands, QWidget* parent = nullptr);

    RootView* rootView() const { return m_root; }
    // `then` (quitting, say) runs once the window may go: at once, or after the owner's answer.
    // The questions open over `over` (the window where the owner asked), else over this one.
    void askBeforeClosing(std::function<void()> then, QWidget* over = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    RootView* m_root;
};
