// Result records of plug-in calls: their standard release, their conversion into a RemotingResult
// and the body stream that reads a record's body through the providing module.
#include "remoting/server/remoting_binding_records.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "foundation/values/binding_property.h"

namespace Vesk {

const char kRemotingBindingEmptyText[] = "";

namespace {

// Reads a record's body through the plug-in that produced it, while that plug-in's module is alive.
class CBodyStreamAdapter final : public RemotingBodyStream {
public:
    CBodyStreamAdapter(RemotingBindingBodyRead read, RemotingBindingBodyRelease release, uint64_t expectedSize,
                       void* userData, std::shared_ptr<RemotingBindingModuleState> state)
        : read(read), release(release), expectedSize(expectedSize), userData(userData), state(std::move(state)) {}

    ~CBodyStreamAdapter() override {
        if (release != nullptr) {
            release(userData);
        }
    }

    bool Read(void* buffer, size_t& count, bool& more, uint32_t timeoutMilliseconds) override {
        if (state == nullptr || !state->Enter()) {
            count = 0;
            more = false;
            return false;
        }
        uint64_t transferred = count;
        uint8_t end = 0;
        const bool ok = read(userData, buffer, &transferred, &end, timeoutMilliseconds);
        state->Leave();
        // A plug-in never gets to claim more bytes than the buffer holds.
        count = transferred > count ? count : static_cast<size_t>(transferred);
        more = ok && end == 0;
        return ok;
    }

    uint64_t GetExpectedSize() const override { return expectedSize; }

private:
    RemotingBindingBodyRead read;
    RemotingBindingBodyRelease release;
    uint64_t expectedSize;
    void* userData;
    std::shared_ptr<RemotingBindingModuleState> state;
};

}  // namespace

void ReleaseRemotingBindingResult(RemotingBindingResult* result) noexcept {
    if (result == nullptr) {
        return;
    }
    result->status.value.Clear();
    if (result->status.errorTextOwned != 0) {
        std::free(const_cast<char*>(result->status.errorText.Get()));
    }
    const char* encoding = result->contentEncoding.Get();
    if (encoding != nullptr && encoding != kRemotingBindingEmptyText && encoding[0] != '\0') {
        std::free(const_cast<char*>(encoding));
    }
    CRemotingHeaderPair* headers = result->headers.Get();
    if (headers != nullptr) {
        const uint32_t count = result->headerCount.Get();
        for (uint32_t i = 0; i < count; ++i) {
            std::free(const_cast<char*>(headers[i].name.Get()));
            std::free(const_cast<char*>(headers[i].value.Get()));
        }
        std::free(headers);
    }
    std::memset(static_cast<void*>(result), 0, sizeof(*result));
}

bool RemotingBindingModuleState::Enter() {
    std::lock_guard guard(lock);
    if (!alive) {
        return false;
    }
    ++callsInFlight;
    return true;
}

void RemotingBindingModuleState::Leave() {
    bool drained;
    {
        std::lock_guard guard(lock);
        drained = --callsInFlight == 0;
    }
    if (drained) {
        idle.notify_all();
    }
}

void RemotingBindingModuleState::RetireAndDrain() {
    std::unique_lock guard(lock);
    alive = false;
    idle.wait(guard, [this] { return callsInFlight == 0; });
}

void RemotingResultFromC(RemotingResult& out, RemotingBindingResult& record,
                         const std::shared_ptr<RemotingBindingModuleState>& state) {
    const char* errorText = record.status.errorText.Get();
    if (errorText != nullptr) {
        out.SetError(errorText);
    } else {
        BindingProperty value;
        ConvertFromCBindingProperty(value, record.status.value);
        out = BindingResult(std::move(value));
    }
    if (record.formatPresent != 0) {
        const int32_t format = record.format.Get();
        out.GetFormatOverride().Set(format >= RemotingSerializedFormat::Json && format <= RemotingSerializedFormat::MsgPack
                                        ? static_cast<RemotingSerializedFormat::Type>(format)
                                        : RemotingSerializedFormat::None);
    }
    RemotingResponseInfo& response = out.GetResponseInfo();
    response.statusCode = record.httpStatus.Get();
    if (const char* encoding = record.contentEncoding.Get()) {
        response.contentEncoding = encoding;
    }
    if (const CRemotingHeaderPair* headers = record.headers.Get()) {
        const uint32_t count = record.headerCount.Get();
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = headers[i].name.Get();
            const char* value = headers[i].value.Get();
            if (name != nullptr) {
                response.headers[name] = value != nullptr ? value : "";
            }
        }
    }
    if (RemotingBindingBodyRead read = record.bodyRead.Get()) {
        out.SetBodyStream(std::make_unique<CBodyStreamAdapter>(read, record.bodyRelease.Get(), record.bodySize.Get(),
                                                               record.bodyUserData.Get(), state));
        // The stream now owns the body; the record's release must not see it again.
        record.bodyRead.Set(nullptr);
        record.bodyRelease.Set(nullptr);
        record.bodyUserData.Set(nullptr);
    }
}

}  // namespace Vesk
