#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

#include <sys/types.h>

// Who listens on a TCP port of this machine, from the kernel's tables (/proc/net/tcp and tcp6
// of this process's network) or its lookup of one socket, so that nothing of the owner's goes
// to another user's program that took the backend's port while the backend was down.
namespace PortListeners {

// One listening socket of a table.
struct Listener {
    QHostAddress address; // a v4-mapped IPv6 address comes as its IPv4 one
    int port = 0;
    uid_t uid = 0;
    unsigned long inode = 0;

    bool operator==(const Listener&) const = default;
};

// The listening sockets of one table's text (the heading, other states and lines it cannot read
// left out). The addresses are read as this machine's kernel writes them.
QList<Listener> parseTable(QByteArrayView table);

// Of these, the listeners on the port that a connection to the host (an address, or
// "localhost") may reach: those bound to that address or to the wildcard of either family, by
// the one rule the backend counts them by (backend/common/Reach.h).
QList<Listener> reachable(const QList<Listener>& listeners, const QString& host, int port);

// Who holds a port: its user and, where this user may see it, its program.
struct Holder {
    int port = 0;
    uid_t uid = 0;
    // As a sentence may hold them: a control character or a direction override in either is
    // written as an escape (common::visible).
    QString user;                   // the user's name (its number when it has none)
    std::optional<QString> program; // the program's name, when this user may see the process
};

// A listener at the URL's host and port run by another user than this process's and not by
// root; none when every one there is the owner's or nothing listens, and for a URL of another
// machine (a hosted backend), which the tables say nothing of. A table that cannot be read
// counts as empty: only a system without /proc makes it so, never another user.
std::optional<Holder> foreignHolder(const QUrl& url);

// Another user's listener (not root's) that a connection to the URL's host and port would reach
// now, as the kernel looks that one socket up for each address the host names, the way it does
// for a connection arriving there; none for a URL of another machine. Cheap enough to ask before
// every connection, and reading no table: only where the kernel cannot be asked so is this
// foreignHolder.
std::optional<Holder> foreignListener(const QUrl& url);

// Whoever listens at the URL's host and port now: another user's program before root's, and
// root's before this user's own; none where nothing listens, or for a URL of another machine.
std::optional<Holder> holder(const QUrl& url);

// How many times this process has read one of the kernel's tables (the kernel walks every
// bucket it has to write one, however few sockets it lists).
int tableReads();

// The URL's port, its scheme's where it names none.
int portOf(const QUrl& url);

} // namespace PortListeners
