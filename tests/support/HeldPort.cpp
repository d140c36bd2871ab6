#include "support/HeldPort.h"

#include "support/TestCertificate.h"

#include "TelmoraCore/Backend/PortListeners.h"

#include <QElapsedTimer>
#include <QThread>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

HeldPort::HeldPort(const QString& user, const QString& address, int port, const QStringList& options, bool waits)
    : m_user(user), m_address(address)
{
    // A process group of its own, so that ending it ends the listener under runuser too.
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    m_process.start("runuser", QStringList{"-u", user, "--", TELMORA_TEST_LISTENER, address, QString::number(port)} + options);
    if (!m_process.waitForStarted() || !waits)
        return;
    QElapsedTimer waited;
    waited.start();
    while (m_port == 0 && m_process.state() == QProcess::Running && waited.elapsed() < 10000) {
        m_process.waitForReadyRead(200);
        read();
    }
}

HeldPort::~HeldPort() { end(); }

QStringList HeldPort::ownersIdentity()
{
    return {"--identity", TestCertificate::certificatePath(), TestCertificate::keyPath()};
}

void HeldPort::end()
{
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(-pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
        // runuser is gone, but the listener under it may still be dying (its sockets not yet
        // closed) or outlive it: the port is free only once the kernel lists no one on it.
        // Killed, it never listens again.
        read();
        const passwd* account = ::getpwnam(m_user.toLocal8Bit().constData());
        const auto holds = [&] {
            const auto holder = PortListeners::holder(url());
            return holder && account && holder->uid == account->pw_uid;
        };
        QElapsedTimer waited;
        waited.start();
        while (m_port > 0 && holds() && waited.elapsed() < 10000)
            QThread::msleep(5);
    }
    read();
}

QUrl HeldPort::url() const
{
    QUrl url;
    url.setScheme("https");
    url.setHost(m_address);
    url.setPort(m_port);
    return url;
}

int HeldPort::connections()
{
    read();
    return m_connections;
}

QByteArray HeldPort::received()
{
    read();
    return m_received;
}

void HeldPort::read()
{
    m_pending += m_process.readAllStandardOutput();
    for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.startsWith("port "))
            m_port = line.mid(5).toInt();
        else if (line == "connection")
            ++m_connections;
        else if (line.startsWith("data "))
            m_received += QByteArray::fromHex(line.mid(5));
    }
}
