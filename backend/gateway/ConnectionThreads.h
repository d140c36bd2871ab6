#pragma once
// The threads the gateway's connections are served on, given to the library as its task queue
// (new_task_queue): each connection's requests run on one of them.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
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

} // namespace gateway
