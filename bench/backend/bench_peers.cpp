// What another local user's connections and attempts cost the owner's sign-in: the time of each
// of the owner's password sign-ins, and how many were answered 200, while another user holds
// nothing, slow sign-ins, idle connections or slow handshakes, or makes wrong-password attempts.
//
//   bench_peers [--signins 5] [--scale 1] [--other USER] [--gateway [NAME=]PATH]...
//
// As root only: the backend is root's (so root is its owner), and the other user
// (telmora-test-other where there is one, else nobody) is played by a child process. The loads
// are 520 slow sign-ins, 3 000 idle connections and 3 000 slow handshakes (times --scale), each
// connection opened again as soon as the gateway closes it. Each --gateway (a file named
// telmora-backend) is measured on a throwaway backend of its own; without one, this build's.
#include "support/BackendScript.h"
#include "support/PeerLoad.h"
#include "support/TestBackend.h"
#include "support/UserChild.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace PeerLoad;

struct Gateway {
    std::string name, path;
};

struct Load {
    const char* name;
    bool attempts; // wrong passwords rather than held connections
    Hold hold;
    int count;
};

struct Figures {
    int answered = 0, refused = 0, asked = 0;
    std::vector<long> ms;
};

Figures signIns(const TestBackend& backend, int port, const QString& email, const QString& password, int n)
{
    Figures f;
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        const int status = exchange(port, signInRequest(backend.publishableKey(), email, password), 15000, backend.certificatePath());
        f.ms.push_back(long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
        ++f.asked;
        f.answered += status == 200;
        f.refused += status == 429;
    }
    std::sort(f.ms.begin(), f.ms.end());
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int n = 5;
    double scale = 1;
    QString other = uidOf("telmora-test-other") >= 0 ? "telmora-test-other" : "nobody";
    std::vector<Gateway> gateways;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--signins") n = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--scale") scale = std::max(0.01, std::atof(argv[i + 1]));
        else if (a == "--other") other = argv[i + 1];
        else if (a == "--gateway") {
            const std::string v = argv[i + 1];
            const auto eq = v.find('=');
            if (eq != std::string::npos && v.find('/') > eq)
                gateways.push_back({v.substr(0, eq), v.substr(eq + 1)});
            else
                gateways.push_back({"gateway " + std::to_string(gateways.size() + 1), v});
        } else {
            std::fprintf(stderr, "bench_peers: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_peers: another local user is played through setuid, which needs root\n");
        return 2;
    }
    if (uidOf(other) < 0) {
        std::fprintf(stderr, "bench_peers: there is no user %s\n", qPrintable(other));
        return 2;
    }
    if (gateways.empty())
        gateways.push_back({"this build", BackendScript::gatewayBinary().toStdString()});
    for (const auto& gw : gateways)
        if (QFileInfo(QString::fromStdString(gw.path)).fileName() != "telmora-backend") {
            std::fprintf(stderr, "bench_peers: %s is not named telmora-backend\n", gw.path.c_str());
            return 2;
        }
    const Load loads[] = {
        {"nothing", false, Hold::Idle, 0},
        {"slow sign-ins", false, Hold::SlowSignIns, std::max(1, int(520 * scale))},
        {"idle connections", false, Hold::Idle, std::max(1, int(3000 * scale))},
        {"slow handshakes", false, Hold::SlowHellos, std::max(1, int(3000 * scale))},
        {"wrong passwords (8 clients)", true, Hold::Idle, 0},
    };

    std::printf("the owner's sign-ins (%d each) while %s holds or tries:\n", n, qPrintable(other));
    std::printf("%-16s %-28s %9s %9s %9s %9s\n", "gateway", "another user's load", "answered", "refused", "median", "slowest");
    int status = 0;
    for (const Gateway& gw : gateways) {
        QTemporaryDir tmp("/tmp/telmora-bench-XXXXXX");
        // Passable to PostgreSQL's user, as root's backend needs.
        QFile::setPermissions(tmp.path(), QFile::permissions(tmp.path()) | QFile::ExeGroup | QFile::ExeOther);
        const QString data = tmp.path() + "/data", env = tmp.path() + "/env.json";
        QStringList options = BackendScript::startOptions(data, "bench-peers") + QStringList{"--env-file", env};
        options[options.indexOf("--gateway") + 1] = QString::fromStdString(gw.path);
        const BackendScript::Run started = BackendScript::run(QStringList{"start"} + options);
        if (started.exitCode != 0) {
            std::fprintf(stderr, "bench_peers: %s does not start: %s\n", gw.name.c_str(), qPrintable(started.err));
            status = 1;
            continue;
        }
        try {
            const TestBackend backend(env);
            const int port = QUrl(backend.url()).port();
            const QString email = TestBackend::uniqueEmail("bench-peers"), password = "ägarens lösen";
            backend.createUser(email, password);
            const QString key = backend.publishableKey();
            for (const Load& load : loads) {
                std::unique_ptr<UserChild> others;
                if (load.attempts)
                    others = std::make_unique<UserChild>(other, [&](const std::function<void()>& ready) {
                        return makeAttempts(port, key, Attempts::WrongPasswords, ready);
                    });
                else if (load.count > 0)
                    others = std::make_unique<UserChild>(other, [&](const std::function<void()>& ready) {
                        return holdConnections(port, key, load.hold, load.count, ready);
                    });
                if (others && !others->waitReady(120000))
                    std::fprintf(stderr, "bench_peers: the load \"%s\" did not get going\n", load.name);
                if (others)
                    ::sleep(5); // held for a while, as a program of another user's holds them
                const Figures f = signIns(backend, port, email, password, n);
                if (others)
                    others->end();
                const std::string what = load.count > 0 ? std::to_string(load.count) + " " + load.name : load.name;
                std::printf("%-16s %-28s %6d/%-2d %9d %7ld ms %6ld ms\n", gw.name.c_str(), what.c_str(), f.answered, f.asked,
                            f.refused, f.ms[f.ms.size() / 2], f.ms.back());
                std::fflush(stdout);
                // What the load left (connections closing, turns waited out) goes before the next.
                ::sleep(12);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_peers: %s\n", e.what());
            status = 1;
        }
        BackendScript::run({"reset", "--yes", "--data", data});
    }
    return status;
}
