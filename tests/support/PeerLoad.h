#pragma once
// Another local user's programs against a gateway, for the tests and the benchmark of what one
// user's connections and attempts cost another's: each is run in a process of that user's.
#include <QByteArray>
#include <QString>

#include <functional>

namespace PeerLoad {

QByteArray signInRequest(const QString& key, const QString& email, const QString& password);
QByteArray linkRequest(const QString& key, const QString& email);

// The status of one exchange on a connection of its own (0: none within the time). A
// certificate given is trusted alone; without one the gateway's is taken unchecked, as a
// program of another user's may.
int exchange(int port, const QByteArray& request, int ms, const QString& certificate = {});

// What another user's program holds against the gateway: `count` connections, each opened
// again as soon as the gateway closes it, doing one of:
enum class Hold {
    SlowSignIns, // a sign-in announcing a body of 2 048 bytes, sent a byte every 2 s
    Idle,        // nothing: connected, and silent
    SlowHellos,  // the TLS ClientHello, a byte every 2 s
};
// Holds them until the process is ended; ready() once every one has been tried.
int holdConnections(int port, const QString& key, Hold hold, int count, const std::function<void()>& ready);

// Another user's attempts at the gateway, as fast as it answers them.
enum class Attempts {
    WrongPasswords, // wrong passwords for addresses of no one's, from 8 clients at once, for good
    LinkRequests,   // 61 link requests for addresses of no one's, then quiet
};
// Makes them until the process is ended; ready() once 60 have been answered.
int makeAttempts(int port, const QString& key, Attempts attempts, const std::function<void()>& ready);

} // namespace PeerLoad
