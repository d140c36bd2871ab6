// The connection threads: a job queued for each connection, and a thread started for it when no
// idle one is left, up to the bound.
#include "ConnectionThreads.h"

#include <algorithm>

namespace gateway {

ConnectionThreads::ConnectionThreads(size_t warm, size_t max) : max_(std::max(max, size_t(1)))
{
    std::lock_guard lock(m_);
    for (size_t i = 0; i < std::min(warm, max_); ++i)
        threads_.emplace_back([this] { work(); });
}

ConnectionThreads::~ConnectionThreads() { shutdown(); }

// The job is queued even after shutdown has begun, but no thread is started for it then.
void ConnectionThreads::enqueue(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_);
        jobs_.push_back(std::move(fn));
        // Compares with the whole queue, since an idle thread counts until it wakes: with one idle
        // thread, a second job queued before it wakes gives 2 > 1 and starts another.
        if (!stopping_ && jobs_.size() > idle_ && threads_.size() < max_)
            threads_.emplace_back([this] { work(); });
    }
    cv_.notify_one();
}

void ConnectionThreads::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_);
        stopping_ = true;
        // Taken out under the lock but joined without it, because the workers need m_ to finish; a
        // second call finds no threads to join.
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

void ConnectionThreads::work()
{
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(m_);
            ++idle_;
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // Waking to an empty queue means stopping, so jobs still queued are run before the
            // threads end.
            if (jobs_.empty())
                return;
            fn = std::move(jobs_.front());
            jobs_.pop_front();
        }
        fn();
    }
}

bool Shares::take(const std::string& who)
{
    std::lock_guard lock(m_);
    size_t& mine = by_[who];
    // Looking up the name has already created its entry, so a refusal at zero removes it again and
    // refused names don't pile up.
    if (mine >= each_ || held_ >= all_) {
        if (mine == 0)
            by_.erase(who);
        return false;
    }
    ++mine;
    ++held_;
    return true;
}

void Shares::give(const std::string& who)
{
    std::lock_guard lock(m_);
    auto it = by_.find(who);
    if (it == by_.end())
        return;
    --held_;
    if (--it->second == 0)
        by_.erase(it);
}

} // namespace gateway
