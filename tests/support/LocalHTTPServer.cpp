/*
 * Serves HTTPS on a free loopback port from a thread of its own: start() binds before that thread
 * exists, so the port is known first, and the destructor stops the loop before joining it.
 */
#include "LocalHTTPServer.h"

#include "support/TestCertificate.h"

#include <chrono>

LocalHTTPServer::LocalHTTPServer()
    : m_server(std::make_unique<httplib::SSLServer>(TestCertificate::certificatePath().toLocal8Bit().constData(),
                                                    TestCertificate::keyPath().toLocal8Bit().constData())) {}

LocalHTTPServer::~LocalHTTPServer() {
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

bool LocalHTTPServer::start() {
    if (!m_server->is_valid()) return false;
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits about a second at most (500 times 2 ms) for the loop to run.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_server->is_running();
}

QUrl LocalHTTPServer::url(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery), QUrl::StrictMode);
}
