// Start-up time of the application: from process start to the main window shown with a session
// restored from the keychain, and on to the owner's business loaded, against a local backend;
// each run also launches a bare Qt main window of the same size, timed at its first painted
// frame, and the application's time is given as a multiple of that window's, run by run.
//
//   bench_startup [--runs 10] [--env FILE]
//
// Runs itself inside a private D-Bus session with a throwaway keyring (tests/keyring-session), so
// the session is read from a real Secret Service as in use. Without --env it starts a throwaway
// backend (scripts/backend start --ephemeral) and removes it afterwards. Each run is a fresh
// process (bench_startup_child, linked like the telmora executable) that goes through the
// application's own launch path; the time is taken from just before the process is started
// (CLOCK_MONOTONIC is shared by all processes).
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
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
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
    // Reset, not only stopped, however the run ends: as root its cluster lies in
    // /var/lib/telmora, which the temporary folder's removal would leave behind.
    auto reset = qScopeGuard([&] {
        if (!ownBackend)
            return;
        QProcess process;
        process.start(script, {"reset", "--yes", "--data", data});
        process.waitForFinished(60000);
    });
    QFile file(envFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_startup: cannot read %s\n", qPrintable(envFile));
        return 1;
    }
    const QJsonObject env = QJsonDocument::fromJson(file.readAll()).object();
    const QString url = env.value("url").toString();
    const QString key = env.value("publishableKey").toString();
    // The backend's data folder holds its outbox; create-user must reach that backend, not the
    // default one.
    const QString backendData =
        ownBackend ? data : QFileInfo(env.value("outbox").toString()).absolutePath();

    int status = 0;
    const QString email = QStringLiteral("bench-%1@bench.telmora").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    QProcess create;
    create.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList createArgs{"create-user", email, "--data", backendData};
    create.start(script, createArgs);
    create.write(password.toUtf8() + "\n");
    create.closeWriteChannel();
    if (!create.waitForFinished(60000) || create.exitCode() != 0 || !signInOnce(url, key, email, password)) {
        std::fprintf(stderr, "bench_startup: could not create and sign in the owner\n");
        status = 1;
    }

    const QString childPath = QFileInfo(QApplication::applicationFilePath()).dir().filePath("bench_startup_child");
    // One launch of the child; its printed moments, empty when it failed.
    auto launch = [&](const QStringList& arguments) -> std::optional<std::pair<qint64, qint64>> {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qint64 started = nowNanoseconds();
        child.start(childPath, arguments);
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_startup: %s failed: %s\n", qPrintable(arguments.join(' ')),
                         child.readAllStandardOutput().constData());
            return std::nullopt;
        }
        qint64 shown = 0, business = 0;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("shown "))
                shown = line.mid(6).toLongLong() - started;
            else if (line.startsWith("business "))
                business = line.mid(9).toLongLong() - started;
        }
        return std::make_pair(shown, business);
    };

    std::vector<double> bareMs, shownMs, businessMs, ratios;
    for (int run = 0; status == 0 && run < runs; ++run) {
        const auto bare = launch({"--bare"});
        const auto app = bare ? launch({url, key}) : std::nullopt;
        if (!bare || !app) {
            status = 1;
            break;
        }
        const double w = bare->first / 1e6, s = app->first / 1e6, b = app->second / 1e6;
        std::printf("run %2d: bare window %.1f ms, main window shown %.1f ms (%.2f x), business loaded %.1f ms\n",
                    run + 1, w, s, s / w, b);
        // The first run also warms the file cache and the backend; it is reported apart.
        if (run > 0 || runs == 1) {
            bareMs.push_back(w);
            shownMs.push_back(s);
            businessMs.push_back(b);
            ratios.push_back(s / w);
        }
    }
    if (status == 0) {
        auto report = [](const char* what, std::vector<double> values, const char* unit) {
            std::sort(values.begin(), values.end());
            std::printf("%s: median %.2f%s, min %.2f%s, max %.2f%s (%zu warm runs)\n", what,
                        values[values.size() / 2], unit, values.front(), unit, values.back(), unit, values.size());
        };
        report("bare window      ", bareMs, " ms");
        report("main window shown", shownMs, " ms");
        report("business loaded  ", businessMs, " ms");
        report("shown / bare     ", ratios, " x");
        std::printf("goal: main window shown within 2 x the bare window of the same run\n");
    }

    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
