#pragma once
// A relay between the application and a backend on a network that loses answers. Each request
// goes to the backend on a connection of its own; for a request chosen to lose its answer the
// relay reads the backend's whole answer (the work is done), throws it away and resets the
// client's connection, as a dropped Wi-Fi link does. Qt's network layer then sends the request
// again by itself. While unreachable, nothing listens at the relay's address: a connection is
// refused, and one opened before is reset without its request forwarded.
//
// It speaks TLS on both sides with the identity the transport pins (TestCertificate), as the
// owner's backend does. Runs on a thread of its own, so it serves whether the test waits on an
// event loop or blocks.
#include <QByteArray>
#include <QList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

class DroppingRelay {
public:
    // Relays to the backend at `upstream` (https://host:port); listens on this loopback port, or
    // on a free one for 0. Throws std::runtime_error when it cannot listen.
    explicit DroppingRelay(const QUrl& upstream, quint16 port = 0);
    ~DroppingRelay();
    DroppingRelay(const DroppingRelay&) = delete;
    DroppingRelay& operator=(const DroppingRelay&) = delete;

    // The address to point the application at.
    QUrl url() const;

    // The next `times` requests whose request line starts with `prefix` (e.g.
    // "POST /rest/v1/customers", "POST /rest/v1/rpc/send_invoice") reach the backend, whose
    // answers are lost. Asked again for the same prefix, the new count replaces what is left
    // (0: answer all of them again).
    void dropAnswers(const QByteArray& prefix, int times = 1);
    // While set, no request reaches the backend: connections are refused (the same address
    // listens again once cleared).
    void setUnreachable(bool unreachable);

    // Request lines seen (forwarded or not), in order, e.g. "POST /rest/v1/customers?select=*".
    QList<QByteArray> requests() const;
    // How many of them start with `prefix`.
    int count(const QByteArray& prefix) const;
    // Answers thrown away so far.
    int dropped() const;

private:
    void serve();
    void relay(int client);

    QByteArray m_host;
    quint16 m_upstreamPort = 0;
    quint16 m_port = 0;
    SSL_CTX* m_serverContext = nullptr;
    SSL_CTX* m_clientContext = nullptr;
    std::mutex m_listenerMutex;
    int m_listener = -1; // -1 while unreachable
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_unreachable{false};
    mutable std::mutex m_mutex;
    QList<QPair<QByteArray, int>> m_drops;
    QList<QByteArray> m_requests;
    int m_dropped = 0;
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// The _data rows of a lost answer, columns "lost" (answers the relay drops) and "ownerRetries":
// the network layer sends the request again by itself, or every attempt of it is lost and the
// owner does it again (`ownerRow` names that row).
void addLostAnswerRows(const char* ownerRow);
