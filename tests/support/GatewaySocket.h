#pragma once
// One TLS connection to a local gateway on a socket of the test's own, for tests that write and
// read the bytes themselves (slow clients, bursts, cut connections): the handshake trusts the
// certificate of the gateway's data folder alone. A peer that answers the handshake in plain
// HTTP, as an earlier build's gateway did, is told so, with what it sent.
#include <QByteArray>
#include <QString>

#include <sys/types.h>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

class GatewaySocket {
public:
    // Over a socket connected (or connecting, when non-blocking) to the gateway; it is closed
    // with this.
    GatewaySocket(int fd, const QString& certificate);
    GatewaySocket(const GatewaySocket&) = delete;
    ~GatewaySocket();

    // One step of the handshake: 1 once it is done, 0 while it waits (for POLLOUT where
    // wantsWrite(), else POLLIN), -1 when it failed.
    int handshakeStep();
    bool wantsWrite() const { return wantsWrite_; }
    // The whole handshake on a blocking socket within the time: true once it is done.
    bool handshake(int ms = 10000);
    // The peer answered in plain HTTP: what it sent (and the rest until it closed, for handshake()).
    bool plain() const { return plain_; }
    QByteArray plainAnswer() const { return plainAnswer_; }

    // As a blocking ::send (also where the socket does not block), and as ::recv: bytes, 0 when
    // the peer closed, -1 on a fault (errno EAGAIN: nothing to read yet).
    ssize_t send(const char* data, size_t size);
    ssize_t recv(char* data, size_t size);
    // Bytes already taken off the socket and not yet read.
    bool pending() const;
    int fd() const { return fd_; }

private:
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool wantsWrite_ = false, plain_ = false;
    QByteArray seen_, plainAnswer_; // what the peer sent during the handshake
};
