#pragma once
// The gateway's port: bound for this process alone, adopted from a handover, or taken from an
// earlier build's gateway by sharing and steering it, until this one listens on it alone again.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace gateway {

// Connections of the folder's owner's own served at once, each on a thread of its own.
constexpr size_t kMaxConnections = 512;
// Those of anyone else (another local user, a client elsewhere) served at once: each one's,
// and all of them together, on threads beside the owner's.
constexpr size_t kOthersEach = 16;
constexpr size_t kOthersAll = 64;

// The library binds the socket and keeps it (svr_sock_); this layer decides how the port is had
// and keeps it through a switch. The serving loop (Server::serve) polls wakeFd() and passes
// what it reads there to followPort().
class ListeningPort : public httplib::Server {
public:
    ListeningPort();
    ~ListeningPort() override;
    // Binds host:port (0: a free one) for this process alone; the port bound, or -1. A port
    // in use is tried again for up to `wait`.
    int bindAlone(const std::string& host, int port, std::chrono::milliseconds wait = {});
    // Listens on a socket another gateway of this folder handed over; the port, or -1.
    int adopt(int listener);
    // Takes host:port from an earlier build's gateway (pid), which listens with SO_REUSEPORT
    // and cannot hand its socket over: listens beside it, has every new connection come here,
    // then asks it to stop. Once every connection of that gateway's on the port has gone, this
    // one listens on the port alone. The port, or -1 with the earlier gateway left serving.
    int takeFromEarlier(const std::string& host, int port, long pid);
    // The library listens with a backlog of 5, and connections of a burst beyond it are reset
    // before they are accepted. Once bound, the socket listens again with room for a burst as
    // large as the connections served at once.
    bool widenBacklog(int backlog = int(kMaxConnections));
    int listener() const { return svr_sock_; }

protected:
    // What is done with a client accepted here on the way: it is queued for serving.
    using Clients = std::function<void(int)>;
    int port() const { return port_; }
    int wakeFd() const { return wake_[0]; }
    void wake(char command);
    // Serving begins: clients accepted before are handed over, and a shared port is watched.
    void beginServing(const Clients& serve);
    // A command the port's watcher woke the serving loop with ('R': the port's other listeners
    // have gone; 'X': so have their connections). False once the port is lost.
    bool followPort(char command, const Clients& serve);
    // Serving ends: the listening socket closes here (the port stays open where it was handed
    // over); then the watcher is waited for.
    void closeListener();
    void stopWatching();

private:
    int bindOnce(const std::string& host, int port);
    // While the port is shared (SO_REUSEPORT): its group gives every new connection to the
    // socket at `index` in it, which is to be this one.
    bool steerTo(int index);
    // Finds this socket's place in the port's group and steers there; clients accepted on the
    // way are queued.
    bool steerHere(const Clients& serve);
    // Waits (after `pause`) until the port's other listeners and their connections are gone,
    // then wakes the serving loop to listen alone.
    void watchShared(std::chrono::milliseconds pause);
    void listenAloneAgain(const Clients& serve);
    std::string host_;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> closing_{false};
    std::atomic<bool> shared_{false}; // listening with SO_REUSEPORT, for now
    std::thread watcher_;
    std::vector<int> early_; // clients accepted before serving began
};

} // namespace gateway
