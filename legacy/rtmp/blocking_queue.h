// BlockingQueue: a double-ended queue whose pops wait up to a time limit for an item. Any thread
// may push; the lock covers the item sequence only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace Vesk::RTMP {

template <typename T>
class BlockingQueue {
public:
    void Push(T item)
    {
        {
            std::lock_guard guard(lock);
            items.push_back(std::move(item));
        }
        available.notify_one();
    }

    // The oldest item, waiting up to the time limit (0: no wait); nothing when none came.
    std::optional<T> Pop(uint32_t milliseconds)
    {
        std::unique_lock guard(lock);
        if (items.empty() && milliseconds > 0)
            available.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return !items.empty(); });
        if (items.empty())
            return std::nullopt;
        T item = std::move(items.front());
        items.pop_front();
        return item;
    }

    size_t Size() const
    {
        std::lock_guard guard(lock);
        return items.size();
    }

    void Clear()
    {
        std::deque<T> dropped;
        {
            std::lock_guard guard(lock);
            dropped.swap(items);
        }
    }

private:
    mutable std::mutex lock;
    std::condition_variable available;
    std::deque<T> items;
};

}  // namespace Vesk::RTMP
