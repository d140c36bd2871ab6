#include "UserChild.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

long uidOf(const QString& user)
{
    const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
    return pw ? long(pw->pw_uid) : -1;
}

UserChild::UserChild(const QString& user, const Body& body)
{
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (!user.isEmpty()) {
        const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
        if (!pw)
            return;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        if (!user.isEmpty() && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(127);
        const int code = body([fd = ready[1]] {
            const char said = 'r';
            if (::write(fd, &said, 1) != 1)
                ::_exit(126);
        });
        ::_exit(code);
    }
    ::close(ready[1]);
    m_ready = ready[0];
}

bool UserChild::waitReady(int ms)
{
    if (m_ready < 0)
        return false;
    pollfd p{m_ready, POLLIN, 0};
    char said = 0;
    return ::poll(&p, 1, ms) == 1 && ::read(m_ready, &said, 1) == 1 && said == 'r';
}

int UserChild::wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (m_pid > 0) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (t.elapsed() > ms)
            break;
        ::usleep(10000);
    }
    end();
    return -1;
}

void UserChild::end()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    if (m_ready >= 0)
        ::close(m_ready);
    m_ready = -1;
}
