#pragma once

#include "TelmoraCore/Auth/NativeRoute.h"
#include "Telmora/Shell/SharedViews.h"

#include <QFrame>
#include <QWidget>

#include <functional>
#include <optional>

class AppEnvironment;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSplitter;
class QToolButton;
class QVBoxLayout;

// The placeholder screen of a route that is not built yet: a message and the web site.
class UpcomingView : public EmptyState {
    Q_OBJECT
public:
    explicit UpcomingView(QWidget* parent = nullptr);
    QPushButton* webButton() const { return m_web; }

private:
    QPushButton* m_web;
};

// The notice or business-error banner above the split view.
class NoticeBanner : public QFrame {
    Q_OBJECT
public:
    enum class Content { none, notice, businessError };

    explicit NoticeBanner(AppEnvironment& environment, QWidget* parent = nullptr);

    Content content() const { return m_content; }
    QString symbol() const { return m_symbol; }
    QString text() const;
    QToolButton* closeButton() const { return m_close; }
    QPushButton* retryButton() const { return m_retry; }
    DetailsToggle* details() const { return m_details; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AppEnvironment& m_environment;
    Content m_content = Content::none;
    QString m_symbol;
    QLabel* m_icon;
    QLabel* m_text;
    QToolButton* m_close;
    QPushButton* m_retry;
    DetailsToggle* m_details;
};

// The signed-in window content: sidebar, detail column with its toolbar, and the banner.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(AppEnvironment& environment, QWidget* parent = nullptr);

    // What the detail column shows (none selected shows the dashboard).
    NativeRoute shownRoute() const { return m_shownRoute; }
    QString title() const;
    QWidget* detailScreen() const { return m_screen; }
    QListWidget* sidebar() const { return m_sidebar; }
    NoticeBanner* banner() const { return m_banner; }
    QLabel* companyName() const { return m_company; }
    ActivityIndicator* loadingIndicator() const { return m_loading; }
    // The sidebar row of a route, or none for the routes without one.
    QListWidgetItem* rowOf(NativeRoute route) const;

    // Whether the shown screen holds edits that closing would lose (the company settings').
    bool hasUnsavedChanges() const;
    // Closing the window: `then` runs once the window may go, at once when nothing is unsaved,
    // otherwise after the owner has answered the screen's own question. The questions open
    // over `over`, the window where the owner asked (this one where none is given).
    void askBeforeClosing(std::function<void()> then, QWidget* over = nullptr);
    // Quitting or signing out, which also lose an event typed in the new-event sheet and not
    // posted (closing the window keeps it): asked about after the screen's question.
    void askBeforeQuitting(std::function<void()> then, QWidget* over = nullptr);

signals:
    void titleChanged(const QString& title);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applySidebarPalette();
    void syncSelection();
    void showRoute();
    void refreshToolbar();
    void retryShownFailures();
    // An event typed in the new-event sheet and not posted: asked about before `then` runs.
    void askAboutTypedEvent(std::function<void()> then, QWidget* over = nullptr);

    AppEnvironment& m_environment;
    NoticeBanner* m_banner;
    QListWidget* m_sidebar;
    QLabel* m_title;
    QLabel* m_company;
    ActivityIndicator* m_loading;
    QVBoxLayout* m_detailLayout;
    QWidget* m_screen = nullptr;
    NativeRoute m_shownRoute = NativeRoute::dashboard;
    bool m_hasScreen = false;
    bool m_syncing = false;
};
