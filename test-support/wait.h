// Waiting for a condition with a deadline, in place of bare sleeps in tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace Vesk::Testing {

// Polls the condition until it holds or the deadline passes; returns its last answer.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    std::chrono::milliseconds interval = std::chrono::milliseconds(2))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace Vesk::Testing
