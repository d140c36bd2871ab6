#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gateway {

// What the connection being served on this thread allows and has seen; handlers reach it
// through currentConnection().
struct ConnectionState {
    int socket = -1;
    // Bytes of the current request's body as sent (framing included) that may be read, and
    // the decoded bytes its route accepts; both are set before routing, 0 for no body.
    size_t bodyLimit = 0;
    size_t contentLimit = 0;
    bool overLimit = false;    // the client sent more than bodyLimit
    bool bodyExpected = false; // the request announced a body
    bool bodyDone = false;     // and it was read in full
    bool closeAfter = false;   // no further request on this connection
    size_t bodyRead = 0;
};

// Null outside a connection thread.
ConnectionState* currentConnection();
// The current request's body is left unread: answer it, then close the connection.
void closeAfterResponse(httplib::Response& res);

struct ConnectionLimits {
    std::chrono::milliseconds idle{5000};      // waiting for the next request on a kept-alive connection
    std::chrono::milliseconds headers{10000};  // request line and headers, from their first byte
    std::chrono::milliseconds request{300000}; // the whole request, body included
    std::chrono::milliseconds read{5000};      // without any byte arriving
    std::chrono::milliseconds write{5000};
    size_t headerBytes = 64 * 1024;
    size_t requestsPerConnection = 1000;
};

// httplib's server with a connection loop of its own: the request line and headers have a
// deadline and a size bound, a request as a whole has a deadline, and a body is never read
// past the limit its route sets (ConnectionState::bodyLimit, set before routing).
// Connections served at once, each on a thread of its own.
constexpr size_t kMaxConnections = 512;

class Server : public httplib::Server {
public:
    explicit Server(ConnectionLimits limits = {});
    ~Server() override;
    const ConnectionLimits& limits() const { return limits_; }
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

    // Accepts connections until the gateway stops accepting, and serves a handover socket
    // (-1: none): a gateway that asks there for the listening socket gets it, and this one then
    // stops accepting. Returns once every connection has been served.
    void serve(int handoverSocket);
    // No more connections are accepted (the listening socket closes here; the port stays
    // open where it was handed over). Each connection's further requests are answered with
    // "Connection: close"; idle ones idle out as usual. Safe from any thread.
    void stopAccepting();

private:
    int bindOnce(const std::string& host, int port);
    // While the port is shared (SO_REUSEPORT): its group gives every new connection to the
    // socket at `index` in it, which is to be this one.
    bool steerTo(int index);
    // Finds this socket's place in the port's group and steers there; clients accepted on the
    // way are queued.
    bool steerHere(httplib::TaskQueue& queue);
    // Waits (after `pause`) until the port's other listeners and their connections are gone,
    // then wakes the serving loop to listen alone.
    void watchShared(std::chrono::milliseconds pause);
    void listenAloneAgain(httplib::TaskQueue& queue);
    bool process_and_close_socket(socket_t sock) override;
    void wake(char command);
    ConnectionLimits limits_;
    std::string host_;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> draining_{false};
    std::atomic<bool> shared_{false}; // listening with SO_REUSEPORT, for now
    std::thread watcher_;
    std::vector<int> early_; // clients accepted before serving began
};

// One thread per connection, started on demand up to `max` and kept for reuse; a slow
// client then holds only its own thread.
class ConnectionThreads : public httplib::TaskQueue {
public:
    ConnectionThreads(size_t warm, size_t max);
    ~ConnectionThreads() override;
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    void work();
    size_t max_;
    size_t idle_ = 0;
    bool stopping_ = false;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_;
};

} // namespace gateway
