// Start-up time of the application: from process start to the main window shown with a session
// restored from the keychain, and on to the owner's business loaded, against a local backend.
//
//   bench_startup [--runs 10] [--env FILE]
//
// Runs itself inside a private D-Bus session with a throwaway keyring (tests/keyring-session), so
// the session is read from a real Secret Service as in use. Without --env it starts a throwaway
// backend (scripts/backend start --ephemeral) and removes it afterwards. Each run is a fresh
// process that goes through the application's own launch path; the time is taken from just
// before the process is started (CLOCK_MONOTONIC is shared by all processes).
#include "Telmora/Shell/AppDelegate.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/AppWindow.h"
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/RootView.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Auth/SupabaseAuthClient.h"
#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Backend/KeychainStore.h"
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Shell/SessionTokenBridge.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <unistd.h>

#ifndef TELMORA_SOURCE_DIR
#define TELMORA_SOURCE_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

TelmoraConfiguration configurationFor(const QString& url, const QString& key) {
    QJsonObject info = Bundle::main().infoDictionary();
    info.insert(QStringLiteral("TelmoraSupabaseURL"), url);
    info.insert(QStringLiteral("TelmoraSupabasePublishableKey"), key);
    return TelmoraConfiguration(Bundle(info));
}

// One launch, as main() does it, with the backend given. Prints the moments (steady clock,
// nanoseconds) at which the main window was shown and the business had loaded.
int runChild(int argc, char** argv, const QString& url, const QString& key) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telmora"));
    QApplication::setOrganizationName(QStringLiteral("Telmora"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (AppDelegate::handOff({}))
        return 3;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    Symbols::installTheme();
    Appearance::apply(Appearance::stored());

    AppDelegate delegate;
    delegate.listen();
    delegate.launch({}, configurationFor(url, key));

    std::optional<qint64> shown;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        AppWindow* window = delegate.window();
        if (!shown && window && window->isVisible() && window->rootView()->shown() == RootView::Shown::main)
            shown = nowNanoseconds();
        AppModel& model = delegate.environment()->model();
        if (model.phase() == AppModel::Phase::signedOut) {
            std::printf("signed-out\n");
            app.exit(2);
        } else if (shown && (model.business() || model.businessError())) {
            std::printf("shown %lld\nbusiness %lld\n%s\n", static_cast<long long>(*shown),
                        static_cast<long long>(nowNanoseconds()), model.business() ? "loaded" : "failed");
            app.exit(model.business() ? 0 : 2);
        }
    });
    poll.start();
    QTimer::singleShot(20000, &app, [&] {
        std::printf("timeout\n");
        app.exit(2);
    });
    return app.exec();
}

// Creates the owner and signs in once, so the keychain holds a session for the launches.
bool signInOnce(const QString& url, const QString& key, const QString& email, const QString& password) {
    const TelmoraConfiguration configuration = configurationFor(url, key);
    auto http = std::make_shared<URLSessionHTTPClient>(AppEnvironment::maximumResponseBytes,
                                                       AppEnvironment::requestTimeout);
    SupabaseRESTClient rest(configuration, SessionTokenBridge::shared(), http);
    SupabaseAuthClient auth{rest};
    auto controller = std::make_shared<SessionController>(
        configuration, auth, std::make_shared<KeychainStore>(KeychainStore::sessionService),
        std::make_shared<SystemClock>());
    // The failure's text, empty on success.
    auto attempt = [](std::shared_ptr<SessionController> sessions, QString email,
                      QString password) -> QCoro::Task<QString> {
        try {
            co_await sessions->signIn(email, password);
        } catch (const TelmoraError& error) {
            co_return error.userMessage();
        } catch (const std::exception& error) {
            co_return QString::fromLocal8Bit(error.what());
        } catch (...) {
            co_return QStringLiteral("unknown failure");
        }
        co_return QString();
    };
    const QString failure = QCoro::waitFor(attempt(controller, email, password));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "bench_startup: sign-in failed: %s\n", qPrintable(failure));
        return false;
    }
    return true;
}

int runParent(int argc, char** argv) {
    QApplication app(argc, argv); // the child is the same program
    int runs = 10;
    QString envFile;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--env"))
            envFile = args[i + 1];
    }

    QTemporaryDir tmp(QStringLiteral("/tmp/telmora-bench-XXXXXX"));
    const QString script = QStringLiteral(TELMORA_SOURCE_DIR "/scripts/backend");
    const QString data = tmp.path() + QStringLiteral("/data");
    const bool ownBackend = envFile.isEmpty();
    if (ownBackend) {
        envFile = tmp.path() + QStringLiteral("/env.json");
        QProcess start;
        start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start.start(script, {"start", "--data", data, "--port", "auto", "--ephemeral", "--env-file", envFile});
        if (!start.waitForFinished(120000) || start.exitCode() != 0) {
            std::fprintf(stderr, "bench_startup: could not start a backend (%s)\n", qPrintable(script));
            return 1;
        }
    }
    QFile file(envFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_startup: cannot read %s\n", qPrintable(envFile));
        return 1;
    }
    const QJsonObject env = QJsonDocument::fromJson(file.readAll()).object();
    const QString url = env.value("url").toString();
    const QString key = env.value("publishableKey").toString();

    int status = 0;
    const QString email = QStringLiteral("bench-%1@bench.telmora").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    QProcess create;
    create.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList createArgs{"create-user", email};
    if (ownBackend)
        createArgs << "--data" << data;
    create.start(script, createArgs);
    create.write(password.toUtf8() + "\n");
    create.closeWriteChannel();
    if (!create.waitForFinished(60000) || create.exitCode() != 0 || !signInOnce(url, key, email, password)) {
        std::fprintf(stderr, "bench_startup: could not create and sign in the owner\n");
        status = 1;
    }

    std::vector<double> shownMs, businessMs;
    for (int run = 0; status == 0 && run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qint64 started = nowNanoseconds();
        child.start(QApplication::applicationFilePath(), {"--child", url, key});
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_startup: run %d failed: %s\n", run + 1, child.readAllStandardOutput().constData());
            status = 1;
            break;
        }
        qint64 shown = 0, business = 0;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("shown "))
                shown = line.mid(6).toLongLong();
            else if (line.startsWith("business "))
                business = line.mid(9).toLongLong();
        }
        // The first run also warms the file cache and the backend; it is reported apart.
        const double s = (shown - started) / 1e6, b = (business - started) / 1e6;
        std::printf("run %2d: main window shown %.1f ms, business loaded %.1f ms\n", run + 1, s, b);
        if (run > 0 || runs == 1) {
            shownMs.push_back(s);
            businessMs.push_back(b);
        }
    }
    if (status == 0) {
        auto report = [](const char* what, std::vector<double> values) {
            std::sort(values.begin(), values.end());
            std::printf("%s: median %.1f ms, min %.1f ms, max %.1f ms (%zu warm runs)\n", what,
                        values[values.size() / 2], values.front(), values.back(), values.size());
        };
        report("main window shown", shownMs);
        report("business loaded  ", businessMs);
        std::printf("goal: main window shown under 400 ms\n");
    }

    if (ownBackend) {
        QProcess stop;
        stop.start(script, {"stop", "--data", data});
        stop.waitForFinished(60000);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 4 && QByteArray(argv[1]) == "--child")
        return runChild(1, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    // The keychain belongs to a private session bus, never the developer's own.
    if (!qEnvironmentVariableIsSet("TELMORA_BENCH_KEYRING")) {
        qputenv("TELMORA_BENCH_KEYRING", "1");
        std::vector<char*> command{const_cast<char*>(TELMORA_SOURCE_DIR "/tests/keyring-session")};
        for (int i = 0; i < argc; ++i)
            command.push_back(argv[i]);
        command.push_back(nullptr);
        execv(command[0], command.data());
        std::perror("bench_startup: tests/keyring-session");
        return 1;
    }
    return runParent(argc, argv);
}
