#pragma once
// The threads the gateway's connections are served on, given to the library as its task queue
// (new_task_queue): each connection's requests run on one of them.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace gateway {

// One thread per connection, started on demand up to `max` and kept for reuse; a slow
// client then holds only its own thread.
class ConnectionThreads : public httplib::TaskQueue {
public:
    ConnectionThreads(size_t warm, size_t max);
    ~ConnectionThreads() override;
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    void work();
    size_t max_;
    size_t idle_ = 0;
    bool stopping_ = false;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_;
};

// The connections served at once for those other than the folder's owner: each of them (a
// local user, or a remote address) at most `each`, all of them together at most `all`, so that
// what they hold leaves the owner's own threads free.
class Shares {
public:
    Shares(size_t each, size_t all) : each_(each), all_(all) {}
    // False when the share is full: the connection is not served.
    bool take(const std::string& who);
    void give(const std::string& who);

private:
    size_t each_, all_, held_ = 0;
    std::unordered_map<std::string, size_t> by_;
    std::mutex m_;
};

} // namespace gateway
