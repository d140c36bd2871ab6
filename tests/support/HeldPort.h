#pragma once
// A program of a local user listening on a port of this machine, as any user can while the
// owner's backend is down (tests/helpers/telmora-test-listener, through runuser: root only),
// and every byte that reached it.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

class HeldPort {
public:
    // Listens as the user at the address (IPv4 or IPv6) on the port (0: a free one), with the
    // listener's options (ownersIdentity(), --toggle OPEN CLOSED, --take). Unless `waits` is
    // false, returns once it listens (or could not).
    HeldPort(const QString& user, const QString& address, int port = 0, const QStringList& options = {},
             bool waits = true);
    // The options that give it the identity the transport pins, as the owner's backend has.
    static QStringList ownersIdentity();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // Listening (else the port could not be had, or the user not played).
    bool ok() { read(); return m_port > 0; }
    int port() const { return m_port; }
    // https://address:port.
    QUrl url() const;
    // Connections made to it, and the bytes sent on them, so far.
    int connections();
    QByteArray received();
    // Ends it: the port is free again.
    void end();

private:
    void read();

    QProcess m_process;
    QString m_user;
    QString m_address;
    int m_port = 0;
    int m_connections = 0;
    QByteArray m_received, m_pending;
};
