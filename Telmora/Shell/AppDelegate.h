#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

#include "Telmora/Shell/AppWindow.h"
#include "Telmora/Shell/BackendStart.h"
#include "Telmora/Shell/SettingsView.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

class AppEnvironment;
class QLocalServer;
class QLocalSocket;
class TelmoraCommands;

// What the platform's application delegate does here: one instance per user (a second launch
// hands its URL, or a plain "reopen", to the running one over a local socket only this user can
// reach; the first holds a lock in the user's configuration folder for its life, so that the
// rule holds also when the runtime folder, and the socket with it, was emptied), the URL hand-off
// to the application model, the window policy (closing the last window does not quit; reopening
// brings the window back) and the start-up sequence.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What a second launch sends: what its start of the backend found ("backend ..."), then
    // "open <url>" or "reopen", one line each.
    static QByteArray message(const QStringList& urls, const std::optional<BackendStart>& backendStart = std::nullopt);

    // The per-user socket name (a path in the user's runtime folder when there is one).
    static QString serverName();

    // Hands the arguments to a running instance; true when one took them (this process then
    // exits without opening a window).
    static bool handOff(const QStringList& urls, const std::optional<BackendStart>& backendStart = std::nullopt,
                        int timeoutMs = 1500);

    // Whether this launch is the user's one Telmora (it then holds the lock for its life), or
    // handed its arguments to the running one, or found one running that took nothing: one whose
    // socket went missing makes it again within a second or two, and is waited for that long.
    enum class Claim { first, handedOver, notAnswering };
    static Claim claim(const QStringList& urls, const std::optional<BackendStart>& backendStart = std::nullopt);
    // The lock's file: in the user's configuration folder, beside the application's settings.
    static QString lockPath();

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Starts listening for later launches; false when the socket could not be made (it is tried
    // again every second, and the owner is told while there is none).
    bool listen();
    // Builds the composition root, the window and the commands, shows the window, starts the
    // application model, then handles the URLs given at start (only once the session is restored).
    // The configuration is the bundle's unless one is given (the start-up benchmark points it at
    // its own backend). What the launch's start of the backend found is said on the first screen.
    void launch(QStringList startURLs, std::optional<TelmoraConfiguration> configuration = std::nullopt,
                std::optional<BackendStart> backendStart = std::nullopt);

    AppEnvironment* environment() const { return m_environment.get(); }
    AppWindow* window() const { return m_window; }
    void openSettings();
    // File → Quit: unsaved company settings are asked about first.
    void quit();
    // Brings the main window back (showing it again when it was closed).
    void reopen();
    // A URL from the command line, the desktop or a second launch.
    void handleURL(const QString& url);
    // What a second launch's start of the backend found: a failure is said; a start that went
    // well takes an earlier "did not start" away and reloads, as Arkiv → Uppdatera does.
    void takeBackendStart(const BackendStart& start);

    bool hasStarted() const { return m_started; }

private:
    void readFrom(QLocalSocket* socket);
    // Listens on serverName() again when its socket is gone, or belongs elsewhere now (the
    // runtime folder came or went).
    void keepListening();
    // Tells the owner, once, that later launches cannot reach this one; takes it back once they can.
    void sayWhetherListening();
    void startModel();

    std::unique_ptr<AppEnvironment> m_environment;
    std::unique_ptr<TelmoraCommands> m_commands;
    QPointer<AppWindow> m_window;
    QPointer<SettingsView> m_settings;
    QLocalServer* m_server = nullptr;
    std::optional<QUuid> m_notListeningNotice;
    bool m_started = false;
    QStringList m_pending;
};
