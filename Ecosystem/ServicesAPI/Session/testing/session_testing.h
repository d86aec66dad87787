// Test helpers of the services components: a hand-driven clock, JWT texts with chosen claims and
// a capture of log lines.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/Session/services_component.h"
#include "foundation/encodings.h"
#include "foundation/log_message.h"

namespace Vesk::ServicesAPI::Testing {

// Both clocks move only when the test advances them; the jitter is always 0.
struct ManualClock {
    std::shared_ptr<int64_t> nowMs = std::make_shared<int64_t>(1700000000000);
    ServicesClocks Clocks() const
    {
        ServicesClocks clocks;
        std::shared_ptr<int64_t> now = nowMs;
        clocks.unixMs = [now] { return *now; };
        clocks.steadyMs = [now] { return *now; };
        clocks.randomFloat = [](float, float) { return 0.0f; };
        return clocks;
    }
    void Advance(int64_t ms) { *nowMs += ms; }
};

// An unsigned JWT text whose payload is the given JSON.
inline std::string MakeJwt(const std::string& payloadJson)
{
    const std::string header = "{\"alg\":\"none\"}";
    return Base64UrlEncodeNoPadding(header.data(), header.size()) + "." +
           Base64UrlEncodeNoPadding(payloadJson.data(), payloadJson.size()) + ".c2ln";
}

// Collects every log line while it lives.
class LogCapture {
public:
    LogCapture()
    {
        Lines().clear();
        SetLogWriter(&Write);
    }
    ~LogCapture() { SetLogWriter(nullptr); }
    std::vector<std::string> Snapshot() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Lines();
    }
    std::string All() const
    {
        std::string text;
        for (const std::string& line : Snapshot())
            text += line + "\n";
        return text;
    }
    bool Contains(const std::string& fragment) const { return All().find(fragment) != std::string::npos; }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Write(uint32_t, uint64_t, const char* format, va_list args)
    {
        char buffer[2048];
        vsnprintf(buffer, sizeof(buffer), format, args);
        std::lock_guard<std::mutex> guard(Lock());
        Lines().emplace_back(buffer);
    }
};

}  // namespace Vesk::ServicesAPI::Testing
