// CompactJsonWriter: the trace file. One JSON document per run: a header object and an "entries"
// array with one compact object per line, closed by an "en2" object at shutdown or once the file
// has grown past its size limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "modules/tracing/trace_session.h"

namespace Vesk::Client {

class CompactJsonWriter : public TracingWriter {
public:
    static constexpr uint64_t kDefaultSizeLimit = 25'000'000;

    explicit CompactJsonWriter(const TraceClock& clock, uint64_t sizeLimit = kDefaultSizeLimit);
    ~CompactJsonWriter() override;

    // Creates (0600) or truncates the file and writes the header; false leaves the writer disabled.
    bool Open(const std::string& path, const std::string& buildInformation, const std::string& localDateTime);
    bool WriteBatch(const TraceBatch& batch);
    bool Close(bool truncated);

    bool Uninit() override { return Close(false); }
    bool AddTracingData(const TraceBatch& batch) override { return WriteBatch(batch); }

    uint64_t GetBytesWritten() const { return bytesWritten; }
    // Tests: pretend that many characters were already written.
    void SetBytesWrittenForTest(uint64_t value) { bytesWritten = value; }
    static const std::set<std::string>& RecurringJobNames();

private:
    bool WriteText(const std::string& text);
    uint64_t RelativeTime(uint64_t when) const;

    const TraceClock& clock;
    uint64_t bytesWritten = 0;
    FILE* file = nullptr;
    bool ownsFile = false;
    bool enabled = false;
    std::unordered_set<uint32_t> announcedConnections;
    std::unordered_map<std::string, uint32_t> moduleIds;
    uint64_t sizeLimit;
};

}  // namespace Vesk::Client
