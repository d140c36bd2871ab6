#pragma once
// Serving the gateway's connections: the accepting loop, and each connection's requests read
// within their deadlines and limits, answered, and the connection closed.
#include "ConnectionThreads.h"
#include "ListeningPort.h"

#include "common/Tls.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace gateway {

// Whom a connection comes from, as the kernel's socket table tells it when it is accepted.
struct Peer {
    // The folder's owner's own: a program of that user's, of root's or of the gateway's own user.
    bool owners = true;
    // Another's, for its share and its limits: "uid N" of another local user, the address of a
    // client elsewhere, or "loopback" for a local one whose user cannot be told.
    std::string who;
};

// What the connection being served on this thread allows and has seen; handlers reach it
// through currentConnection().
struct ConnectionState {
    int socket = -1;
    Peer peer;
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
// The client the attempt limits count the request by: the owner's own programs by their
// address, as every client was before; another local user as that user, at whatever address of
// the loopback; a client elsewhere by its address.
std::string limitedClient(const httplib::Request& req);

struct ConnectionLimits {
    std::chrono::milliseconds idle{5000};      // waiting for the next request on a kept-alive connection
    // Request line and headers, from their first byte; for the first request the handshake too,
    // from the accept.
    std::chrono::milliseconds headers{10000};
    std::chrono::milliseconds request{300000}; // the whole request, body included
    std::chrono::milliseconds read{5000};      // without any byte arriving
    std::chrono::milliseconds write{5000};
    // A body arrives at least this fast once its first `read` has passed: a body sent a byte at
    // a time ends in seconds, not at the request's deadline.
    size_t bodyBytesPerSecond = 16 * 1024;
    size_t headerBytes = 64 * 1024;
    size_t requestsPerConnection = 1000;
};

// httplib's server with a connection loop of its own: the request line and headers have a
// deadline and a size bound, a request as a whole has a deadline, a body a least rate, and a
// body is never read past the limit its route sets (ConnectionState::bodyLimit, set before
// routing). It listens on the port as ListeningPort has it. The owner's own connections are
// served whatever others hold: those of other users (and of clients elsewhere) have a share of
// kOthersEach each and kOthersAll between them, past which they are closed unserved.
class Server : public ListeningPort {
public:
    explicit Server(ConnectionLimits limits = {});
    ~Server() override;
    const ConnectionLimits& limits() const { return limits_; }
    // The data folder's owner (-1: none known), whose connections are the owner's own, as are
    // root's and those of the user the gateway runs as.
    void servesOwner(long uid) { owner_ = uid; }
    // Every connection is then TLS (1.2 or later) with this certificate and key, its handshake
    // done within the header deadline before a byte of a request is read; a client that speaks
    // anything else is closed. False, with why, when the library refuses the pair.
    bool useTls(const common::TlsIdentity& identity, std::string& why);

    // Accepts connections until the gateway stops accepting, and serves a handover socket
    // (-1: none): a gateway that asks there for the listening socket gets it, and this one then
    // stops accepting. Returns once every connection has been served.
    void serve(int handoverSocket);
    // No more connections are accepted (the listening socket closes here; the port stays
    // open where it was handed over). Each connection's further requests are answered with
    // "Connection: close"; idle ones idle out as usual. Safe from any thread.
    void stopAccepting();

private:
    bool process_and_close_socket(socket_t sock) override;
    Peer peerOf(int sock) const;
    bool serveConnection(int sock, const Peer& peer, std::chrono::steady_clock::time_point accepted);
    ConnectionLimits limits_;
    long owner_ = -1;
    Shares others_{kOthersEach, kOthersAll};
    SSL_CTX* tls_ = nullptr;
    std::atomic<bool> draining_{false};
};

} // namespace gateway
