/*
 * Creates the menu actions once, in the constructor, and puts them into a menu bar when install()
 * is called. A triggered action calls the application model, runs one of the caller's hooks or
 * opens the web site. The actions are children of the commands object, so the menus lose them when
 * it is destroyed.
 */
#include "Telmora/Shell/TelmoraCommands.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {
} // namespace

const QList<NativeRoute>& TelmoraCommands::navigationRoutes() {
    static const QList<NativeRoute> routes{NativeRoute::dashboard, NativeRoute::bookkeeping, NativeRoute::receipts,
                                           NativeRoute::customers, NativeRoute::reports};
    return routes;
}

TelmoraCommands::TelmoraCommands(AppEnvironment& environment, Hooks hooks, QObject* parent)
    : QObject(parent), m_environment(environment) {
    AppModel& model = environment.model();

    m_refresh = new QAction(L10n::text("menu.refresh"), this);
    m_refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // The model is captured by reference and must live as long as the action can fire; the
    // connection ends with this object.
    connect(m_refresh, &QAction::triggered, this, [&model] {
        // Nothing to reload without a signed-in owner (no "session expired" for a session
        // that never was).
        if (!model.isSignedIn())
            return;
        model.loadBusiness();
    });

    m_settings = new QAction(L10n::text("menu.settings"), this);
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settings->setMenuRole(QAction::PreferencesRole);
    // The hook is copied into the lambda. Calling an empty std::function throws, so a hook left
    // unset makes the action do nothing.
    connect(m_settings, &QAction::triggered, this, [open = hooks.openSettings] {
        if (open)
            open();
    });

    m_quit = new QAction(L10n::text("menu.quit"), this);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, [quit = hooks.quit] {
        if (quit)
            quit();
    });

    // titles, keys and navigationRoutes() are read by the same index: 2 gives "nav.receipts",
    // Ctrl+3 and NativeRoute::receipts. A new screen needs an entry at the same place in all
    // three, and a higher loop bound.
    const char* titles[] = {"nav.dashboard", "nav.bookkeeping", "nav.receipts", "nav.customers", "nav.reports"};
    const Qt::Key keys[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5};
    for (int i = 0; i < 5; ++i) {
        const NativeRoute route = navigationRoutes().at(i);
        auto* action = new QAction(L10n::text(titles[i]), this);
        action->setShortcut(QKeySequence(Qt::CTRL | keys[i]));
        connect(action, &QAction::triggered, this, [&model, route] { model.navigate(route); });
        m_navigation.append(action);
    }

    m_web = new QAction(L10n::text("settings.openWeb"), this);
    connect(m_web, &QAction::triggered, this,
            [] { openExternalLink(TelmoraConfiguration::builtInServerOrigin().toString()); });
}

// The bar owns the menus created here, while the actions stay with this object. A second call
// would add three more menus and point the members at those.
void TelmoraCommands::install(QMenuBar* bar) {
    m_file = bar->addMenu(L10n::text("menu.file"));
    m_file->addAction(m_refresh);
    m_file->addSeparator();
    m_file->addAction(m_settings);
    m_file->addSeparator();
    m_file->addAction(m_quit);

    m_view = bar->addMenu(L10n::text("menu.view"));
    m_view->addActions(m_navigation);

    m_help = bar->addMenu(L10n::text("menu.help"));
    m_help->addAction(m_web);
}
