// telmora-backend: the local stand-in for the hosted project's REST, auth and storage services.
#include "App.h"
#include "Auth.h"
#include "ConnectionThreads.h"
#include "Handover.h"
#include "Rest.h"
#include "Server.h"
#include "Storage.h"

#include "common/Files.h"
#include "common/FolderFiles.h"
#include "common/Text.h"
#include "common/Tls.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

using namespace gateway;

namespace {

thread_local std::chrono::steady_clock::time_point requestStart;

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT are taken by one thread that stops the server (after running handlers).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    Settings settings;
    std::string secret;
    common::TlsIdentity identity;
    try {
        settings = Settings::load(argc, argv);
        settings.enterFolder();
        secret = loadOrCreateSecret(settings.jwtSecretFile);
        // The lifecycle made it; one that an earlier lifecycle started makes it here, by the same rule.
        if (const common::TlsFault f = common::makeTls(common::file::tls, &identity); !f.none())
            throw std::runtime_error(f.path + " " + f.why + "; the gateway serves only with the folder's own certificate");
    } catch (const std::exception& e) {
        std::cerr << "telmora-backend: " << common::visible(e.what()) << "\n";
        return 2;
    }
    App app(settings, secret);
    try {
        auto conn = app.rest.take();
        app.catalogue.reload(*conn);
        prepareAuth(app);
    } catch (const std::exception& e) {
        std::cerr << "telmora-backend: cannot reach the database: " << common::visible(e.what()) << "\n";
        return 2;
    }

    gateway::Server server;
    if (std::string why; !server.useTls(identity, why)) {
        std::cerr << "telmora-backend: " << common::visible(why) << "\n";
        return 2;
    }
    OPENSSL_cleanse(identity.key.data(), identity.key.size());
    const int threads = settings.threads;
    // Connections beyond the warm threads get threads of their own, so that slow clients
    // (bounded by the connection deadlines) do not hold up others.
    // Others' connections have threads of their own beside those, within their share.
    server.new_task_queue = [threads] { return new ConnectionThreads(size_t(threads), kMaxConnections + kOthersAll); };
    server.servesOwner(settings.folderOwner);
    server.set_keep_alive_max_count(1000);
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(kUploadLimit + kUploadLimit / 8 + 16384);

    // A body is refused before it is read: without the key, without a signed-in user for an
    // upload, or larger than its route takes.
    auto refuseBody = [&app](const httplib::Request& req, httplib::Response& res) {
        std::optional<HttpError> refusal;
        try {
            refusal = admitBody(app, req);
        } catch (const PoolBusy&) {
            refusal = busyRefusal(req);
        } catch (const DbError& e) {
            refusal = databaseFailure(e);
        }
        if (!refusal)
            return false;
        sendError(res, *refusal);
        closeAfterResponse(res);
        return true;
    };
    server.set_expect_100_continue_handler([refuseBody](const httplib::Request& req, httplib::Response& res) {
        return refuseBody(req, res) ? res.status : 100;
    });
    server.set_pre_routing_handler([refuseBody](const httplib::Request& req, httplib::Response& res) {
        requestStart = std::chrono::steady_clock::now();
        return refuseBody(req, res) ? httplib::Server::HandlerResponse::Handled
                                    : httplib::Server::HandlerResponse::Unhandled;
    });
    // Method, path without query, status and time; never a header, query or body. The path is
    // any client's choosing, decoded: written as text, it keeps to its line of the owner's log.
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - requestStart);
        std::fprintf(stderr, "%s %s %d %.1fms\n", common::visible(req.method).c_str(), common::visible(req.path).c_str(),
                     res.status, us.count() / 1000.0);
    });
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const HttpError& e) {
            sendError(res, e);
        } catch (const PoolBusy&) {
            sendError(res, busyRefusal(req));
        } catch (const DbError& e) {
            sendError(res, databaseFailure(e));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failure: %s\n", common::visible(e.what()).c_str());
            sendError(res, restError(500, "PGRST000", "Internal server error"));
        } catch (...) {
            sendError(res, restError(500, "PGRST000", "Internal server error"));
        }
    });

    auto table = [&app](const httplib::Request& req, httplib::Response& res) {
        handleTable(app, req, res, req.matches[1]);
    };
    server.Get(R"(/rest/v1/rpc/([^/]+))", [&app](const httplib::Request& req, httplib::Response& res) {
        requireApiKey(req, app.settings);
        throw restError(405, "PGRST101", "Functions are called with POST here");
    });
    server.Post(R"(/rest/v1/rpc/([^/]+))", withBody([&app](const httplib::Request& req, httplib::Response& res) {
        handleRpc(app, req, res, req.matches[1]);
    }));
    server.Get(R"(/rest/v1/([^/]+))", table);
    server.Post(R"(/rest/v1/([^/]+))", withBody(table));
    server.Patch(R"(/rest/v1/([^/]+))", withBody(table));
    server.Delete(R"(/rest/v1/([^/]+))", withBody(table));
    registerAuth(server, app);
    registerStorage(server, app);

    // The folder's handover socket, unless another gateway of the folder answers there.
    int handoverSocket = -1;
    std::string why;
    if (settings.replaces <= 0 && (handoverSocket = handover::listen(why)) < 0) {
        std::cerr << "telmora-backend: " << common::visible(why) << "\n";
        return 2;
    }

    // Ready to serve: the gateway this one replaces hands its listening socket over and stops
    // accepting (its running requests go on). One of an earlier build, which cannot, has the
    // port shared with it until it has stopped.
    handover::Taken taken;
    int port = -1;
    if (settings.replaces > 0 && handover::take(taken, why)) {
        port = server.adopt(taken.listener);
        std::fprintf(stderr, "telmora-backend: port %d handed over by the gateway %ld\n", port, taken.pid);
    } else if (settings.replaces > 0) {
        std::fprintf(stderr, "telmora-backend: the gateway %d hands nothing over (%s); taking its port beside it\n",
                     settings.replaces, common::visible(why).c_str());
        port = server.takeFromEarlier(settings.listen, settings.port, settings.replaces);
    } else {
        port = server.bindAlone(settings.listen, settings.port);
    }
    if (port <= 0 || !server.widenBacklog()) {
        std::cerr << "telmora-backend: cannot listen on " << common::visible(settings.listen) << ":" << settings.port << "\n";
        return 2;
    }
    if (settings.replaces > 0) {
        handoverSocket = taken.handover;
        if (handoverSocket < 0 && (handoverSocket = handover::listen(why)) < 0)
            std::fprintf(stderr, "telmora-backend: %s; this gateway cannot hand over\n", common::visible(why).c_str());
    }
    app.publicUrl = "https://" + settings.listen + ":" + std::to_string(port);
    if (!settings.portFile.empty()) {
        // A new file renamed into place (never written through a link), for the folder's owner alone.
        common::writeAtomically(settings.portFile, std::to_string(port) + "\n");
    }
    handover::confirm(taken);
    std::thread([&server, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stopAccepting();
    }).detach();
    std::fprintf(stderr, "telmora-backend listening on %s\n", common::visible(app.publicUrl).c_str());
    server.serve(handoverSocket);
    return 0;
}
