#pragma once
// A function run in a child process of its own as a local user, for the tests of what one
// user's programs do to another's: forked, then (as root) that user for good before the
// function runs. The child tells when it is ready; it is ended with this.
#include <QString>

#include <functional>

#include <sys/types.h>

class UserChild {
public:
    // The function gets what tells the test it is ready, and returns the child's exit code.
    // An empty user: the child stays the test's.
    using Body = std::function<int(const std::function<void()>& ready)>;
    UserChild(const QString& user, const Body& body);
    UserChild(const UserChild&) = delete;
    ~UserChild() { end(); }

    bool started() const { return m_pid > 0; }
    // True once the child told it is ready within the time.
    bool waitReady(int ms);
    // The child's exit code once it ended within the time, else -1 (it is then ended).
    int wait(int ms);
    // Ends the child (SIGKILL) and waits for it.
    void end();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_ready = -1;
};

// The user's uid, or -1 when there is no such user.
long uidOf(const QString& user);
