#include "Telmora/Shell/AppDelegate.h"

#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/AppWindow.h"
#include "Telmora/Shell/SettingsView.h"
#include "Telmora/Shell/TelmoraCommands.h"
#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Domain/L10n.h"

#include "common/Files.h"
#include "common/Text.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hand-off line is short; anything longer is not ours.
constexpr qint64 maximumMessageBytes = 16384;
// How often the first instance looks for its socket, and how long a later launch waits for it.
constexpr int socketCheckMs = 1000;
constexpr int socketWaitMs = 5000;
// How many names in the temporary folder a launch tries for its socket's folder.
constexpr int temporaryFolderNames = 64;

// Only the same user may hand us URLs, and only to the same user's instance do we hand them (a
// socket outside the runtime folder lies where others may make one): the socket's folder and
// mode say so already, and the peer's credentials confirm it.
bool isSameUser(QLocalSocket* socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

// Without a runtime folder the socket lies in a folder of the temporary folder, which every user
// may make names in: one this user made, closed to others (0700). A name another user took
// first is passed over for the next; every launch of the user's walks the same names, so a
// second launch finds the first's folder.
QString ownTemporaryFolder() {
    const QString base = QDir::tempPath() + QStringLiteral("/telmora-%1").arg(getuid());
    for (int i = 0; i < temporaryFolderNames; ++i) {
        const QString path = i == 0 ? base : base + QStringLiteral(".%1").arg(i);
        const QByteArray native = QFile::encodeName(path);
        ::mkdir(native.constData(), 0700);
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
            (st.st_mode & 07777) == 0700)
            return path;
    }
    return {};
}

} // namespace

QByteArray AppDelegate::message(const QStringList& urls, const std::optional<BackendStart>& backendStart) {
    QByteArray out = backendStart ? backendStart->handOffLine() : QByteArray();
    if (urls.isEmpty())
        return out + "reopen\n";
    for (const QString& url : urls)
        out += "open " + url.toUtf8() + '\n';
    return out;
}

QString AppDelegate::serverName() {
    const QString name = QStringLiteral("telmora-%1.socket").arg(getuid());
    // Qt takes a runtime folder only where it is this user's and closed to others.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty() && QDir(runtime).exists())
            return QDir(runtime).filePath(name);
    }
    const QString folder = ownTemporaryFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

bool AppDelegate::handOff(const QStringList& urls, const std::optional<BackendStart>& backendStart, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!isSameUser(&socket))
        return false;
    socket.write(message(urls, backendStart));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance closes the connection once it has read everything.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

QString AppDelegate::lockPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Telmora/instance.lock");
}

AppDelegate::Claim AppDelegate::claim(const QStringList& urls, const std::optional<BackendStart>& backendStart) {
    if (handOff(urls, backendStart))
        return Claim::handedOver;
    const QString path = lockPath();
    QDir().mkpath(QFileInfo(path).path());
    // Held, never closed, until the process ends. Without a configuration folder to lock in,
    // the socket alone decides, as it did before there was a lock; so too where no plain file is
    // there (opened by the files' one rule: a pipe or a device is no one's lock).
    const int fd = common::openToWrite(AT_FDCWD, QFile::encodeName(path).toStdString(), O_RDWR | O_CREAT).fd;
    if (fd < 0)
        return Claim::first;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Claim::first;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return Claim::first;
        }
        // Another holds it: it answers once its socket is back.
        if (handOff(urls, backendStart, 200)) {
            ::close(fd);
            return Claim::handedOver;
        }
        if (waited.elapsed() > socketWaitMs) {
            ::close(fd);
            return Claim::notAnswering;
        }
        ::usleep(100 * 1000);
    }
}

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate() {
    if (m_window)
        delete m_window;
    if (m_settings)
        delete m_settings;
}

bool AppDelegate::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            if (!isSameUser(socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            readFrom(socket);
        }
    });
    // The runtime folder may be emptied (or removed, at a logout) while the instance runs; a
    // socket that could not be made is tried again.
    auto* check = new QTimer(this);
    check->setInterval(socketCheckMs);
    connect(check, &QTimer::timeout, this, &AppDelegate::keepListening);
    check->start();
    const QString name = serverName();
    bool listening = !name.isEmpty() && m_server->listen(name);
    if (!listening && !name.isEmpty()) {
        // A socket left behind by an instance that is gone (handOff found nobody answering).
        QLocalServer::removeServer(name);
        listening = m_server->listen(name);
    }
    if (!listening)
        std::fprintf(stderr, "telmora: no socket for later launches could be made (%s); links opened while Telmora "
                             "runs do not reach it\n",
                     common::visible(QFile::encodeName(name.isEmpty() ? QDir::tempPath() : name).toStdString()).c_str());
    return listening;
}

void AppDelegate::keepListening() {
    const QString name = serverName();
    struct stat st {};
    if (m_server->isListening() && m_server->serverName() == name &&
        ::lstat(QFile::encodeName(m_server->fullServerName()).constData(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        sayWhetherListening();
        return;
    }
    // What lies at the old name is this instance's (it holds the lock), or nobody's.
    m_server->close();
    if (!name.isEmpty()) {
        QLocalServer::removeServer(name);
        m_server->listen(name);
    }
    sayWhetherListening();
}

void AppDelegate::sayWhetherListening() {
    if (!m_environment || !m_server)
        return;
    AppModel& model = m_environment->model();
    const std::optional<Notice>& shown = model.notice();
    const bool ours = shown && m_notListeningNotice && shown->id == *m_notListeningNotice;
    if (m_server->isListening()) {
        if (ours)
            model.setNotice(std::nullopt);
        m_notListeningNotice.reset();
        return;
    }
    // Said once, and not over what another notice says: after it, should that come first.
    if (m_notListeningNotice || shown)
        return;
    Notice notice(Notice::Kind::error,
                  L10n::format(QStringLiteral("error.noHandOffSocket"),
                               {QString::fromUtf8(common::visible(QFile::encodeName(QDir::tempPath()).toStdString()))}));
    m_notListeningNotice = notice.id;
    model.setNotice(std::move(notice));
}

void AppDelegate::readFrom(QLocalSocket* socket) {
    if (socket->bytesAvailable() > maximumMessageBytes) {
        socket->abort();
        return;
    }
    while (socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine()).trimmed();
        if (line == QLatin1String("reopen")) {
            reopen();
        } else if (line.startsWith(QLatin1String("open "))) {
            handleURL(line.mid(5));
            reopen();
        } else if (const std::optional<BackendStart> start = BackendStart::fromHandOffLine(line)) {
            takeBackendStart(*start);
        }
    }
}

namespace {

// Calls `then` once, on the turn of the event loop after the window's first expose (its first
// frame is painted while the expose is handled), or after a short while should none come.
class FirstFrameWatcher final : public QObject {
public:
    FirstFrameWatcher(QWindow* window, std::function<void()> then) : QObject(window), m_then(std::move(then)) {
        window->installEventFilter(this);
        QTimer::singleShot(250, this, [this] { fire(); });
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose)
            QTimer::singleShot(0, this, [this] { fire(); });
        return false;
    }

private:
    void fire() {
        if (!m_then)
            return;
        const std::function<void()> then = std::move(m_then);
        m_then = nullptr;
        deleteLater();
        then();
    }

    std::function<void()> m_then;
};

void afterFirstFrame(QWidget* widget, std::function<void()> then) {
    if (QWindow* window = widget->windowHandle())
        new FirstFrameWatcher(window, std::move(then));
    else
        QTimer::singleShot(0, widget, std::move(then));
}

} // namespace

void AppDelegate::launch(QStringList startURLs, std::optional<TelmoraConfiguration> configuration,
                         std::optional<BackendStart> backendStart) {
    // The composition root, once, with the bundle's configuration and the keychain.
    m_environment = std::make_unique<AppEnvironment>(configuration ? std::move(*configuration)
                                                                    : TelmoraConfiguration(Bundle::main()));
    if (backendStart)
        m_environment->takeBackendStart(*backendStart);
    sayWhetherListening();
    m_commands = std::make_unique<TelmoraCommands>(*m_environment, TelmoraCommands::Hooks{[this] { openSettings(); },
                                                                                          [this] { quit(); }});
    m_window = new AppWindow(*m_environment, *m_commands);
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_pending = std::move(startURLs);
    m_window->show();
    // Restoring the session reads the secret store, which blocks: only once the first frame is
    // on screen.
    afterFirstFrame(m_window, [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->startModel();
    });
}

void AppDelegate::startModel() {
    // URLs wait for the session to be restored: a sign-in link must not race the restore.
    auto start = [](QPointer<AppDelegate> self, AppModel* model) -> QCoro::Task<void> {
        co_await model->start();
        if (!self)
            co_return;
        self->m_started = true;
        const QStringList pending = std::exchange(self->m_pending, {});
        for (const QString& url : pending)
            self->handleURL(url);
    };
    start(QPointer<AppDelegate>(this), &m_environment->model());
}

void AppDelegate::handleURL(const QString& url) {
    if (!m_environment)
        return;
    if (!QUrl(url, QUrl::StrictMode).isValid() || url.isEmpty())
        return;
    if (!m_started) {
        m_pending.append(url);
        return;
    }
    m_environment->model().handleDeepLink(url);
}

void AppDelegate::takeBackendStart(const BackendStart& start) {
    if (!m_environment)
        return;
    m_environment->takeBackendStart(start);
    if (start.started() && m_commands)
        m_commands->refreshAction()->trigger();
}

void AppDelegate::openSettings() {
    if (!m_environment)
        return;
    if (!m_settings)
        m_settings = new SettingsView(*m_environment);
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void AppDelegate::quit() {
    if (m_window)
        m_window->askBeforeClosing([] { QApplication::quit(); });
    else
        QApplication::quit();
}

void AppDelegate::reopen() {
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
