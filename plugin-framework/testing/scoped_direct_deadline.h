// Test support: the process-wide deadline of direct requests, set for one test. Only tests include
// this header.
#pragma once

#include <chrono>

#include "plugin-framework/direct/direct_request.h"

namespace Vesk::Client::Testing {

class ScopedDirectDeadline {
public:
    explicit ScopedDirectDeadline(std::chrono::milliseconds deadline) : previous(GetDirectRequestDeadline())
    {
        SetDirectRequestDeadline(deadline);
    }
    ~ScopedDirectDeadline() { SetDirectRequestDeadline(previous); }
    ScopedDirectDeadline(const ScopedDirectDeadline&) = delete;
    ScopedDirectDeadline& operator=(const ScopedDirectDeadline&) = delete;

private:
    std::chrono::milliseconds previous;
};

}  // namespace Vesk::Client::Testing
