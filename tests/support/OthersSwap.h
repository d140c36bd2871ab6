#pragma once
// Another local user exchanging two names of a folder (renameat2's exchange) again and again,
// as one who may rename there can while the owner's or root's command works in it.
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Another user swapping two entries of a folder (renameat2's exchange) again and again, in a
// child of its own, until it is ended.
class OthersSwap {
public:
    OthersSwap(const QString& user, const QString& a, const QString& b)
    {
        const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
        if (!pw)
            return;
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        const QByteArray from = QFile::encodeName(a), to = QFile::encodeName(b);
        int said[2];
        if (::pipe2(said, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(said[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
            // Its first swap's outcome is told (its errno, 0 when it swapped).
            int first = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0 ? 0 : errno;
            if (::write(said[1], &first, sizeof first) != sizeof first)
                ::_exit(126);
            ::close(said[1]);
            for (;;)
                ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
        }
        ::close(said[1]);
        if (m_pid > 0) {
            pollfd wait{said[0], POLLIN, 0};
            if (::poll(&wait, 1, 30000) == 1 && ::read(said[0], &m_first, sizeof m_first) == sizeof m_first)
                m_started = true;
        }
        ::close(said[0]);
    }
    ~OthersSwap() { end(); }
    // It runs, and its first swap's errno (0: it swapped).
    bool ok() const { return m_pid > 0 && m_started; }
    int first() const { return m_first; }
    void end()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_started = false;
    int m_first = -1;
};

