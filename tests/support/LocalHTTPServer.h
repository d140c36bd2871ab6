#pragma once
// A real HTTPS server on 127.0.0.1 (a free port) for transport tests, with the identity the
// transport pins (TestCertificate), as the local backend serves. Register routes on server()
// before start(); the server stops when the object goes away.

#include <QUrl>

#include <httplib.h>

#include <memory>
#include <thread>

class LocalHTTPServer {
public:
    LocalHTTPServer();
    ~LocalHTTPServer();

    LocalHTTPServer(const LocalHTTPServer&) = delete;
    LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

    httplib::Server& server() { return *m_server; }
    // Binds and starts serving; returns false when no port could be bound.
    bool start();
    int port() const { return m_port; }
    // An absolute https URL on this server; `pathAndQuery` is taken as already encoded.
    QUrl url(const QString& pathAndQuery) const;

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = -1;
};
