#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <utility>

// A lock-guarded box for one value, so synchronous code on any thread can read state that an
// asynchronous owner keeps: the owner writes every change, readers take a copy. The lock is
// held only for the copy and never while other code runs.
template <typename T> class Snapshot final {
public:
    explicit Snapshot(T first) : stored(std::move(first)) {}
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    T read() const {
        QMutexLocker locker(&lock);
        return stored;
    }

    void write(T value) {
        {
            QMutexLocker locker(&lock);
            std::swap(stored, value);
        }
        // The old value (now in `value`) is released here, outside the lock.
    }

private:
    mutable QMutex lock;
    T stored;
};
