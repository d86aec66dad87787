// Results of local-API functions: RemotingResult, the untyped result every transport sends (a
// BindingResult plus the HTTP part of the answer, a format override and an optional body stream),
// and RemotingTypedResult<T>, the typed result that route handlers return.
//
// A failed result has ok == false and the value {"error": message}. A result owns its body stream;
// copies never share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "foundation/values/binding_result.h"
#include "remoting/bindings/remoting_names.h"

namespace Vesk {
class Failure;
template <typename TFailure, typename T>
class MaybeType;
}  // namespace Vesk

namespace Vesk {

using RemotingHeaderMap = std::unordered_map<std::string, std::string>;

// The HTTP part of a result.
struct RemotingResponseInfo {
    int32_t statusCode = 0;  // 0: the response writer chooses
    std::string contentEncoding;
    RemotingHeaderMap headers;  // one value per name
};

// When engaged, the body is written in `format` instead of the format negotiated for the request.
struct RemotingFormatOverride {
    bool engaged = false;
    RemotingSerializedFormat::Type format = RemotingSerializedFormat::None;

    void Set(RemotingSerializedFormat::Type value) noexcept {
        engaged = true;
        format = value;
    }
};

// A byte source read while it is produced (streamed request and response bodies).
class RemotingBodyStream {
public:
    virtual ~RemotingBodyStream() = default;
    // Waits at most `timeoutMilliseconds` while nothing is buffered and the producer has not
    // finished, copies up to `count` buffered bytes and sets `count` to the bytes copied; `more` is
    // set while bytes remain or the producer has not finished. False when the stream was aborted.
    virtual bool Read(void* buffer, size_t& count, bool& more, uint32_t timeoutMilliseconds) = 0;
    // The announced size in bytes, 0 when none was announced.
    virtual uint64_t GetExpectedSize() const = 0;
};

template <typename T>
class RemotingTypedResult;

class RemotingResult : public BindingResult {
public:
    RemotingResult() noexcept = default;
    explicit RemotingResult(const BindingProperty& result) : BindingResult(result) {}
    explicit RemotingResult(BindingProperty&& result) : BindingResult(std::move(result)) {}
    RemotingResult(BindingResult&& result) : BindingResult(std::move(result)) {}  // NOLINT: implicit by design
    // The default result, or, when it holds a failure, the error value with the failure's message
    // (its code is not carried).
    RemotingResult(const MaybeType<Failure, void>& outcome);  // NOLINT: implicit by design
    // Takes everything, the body stream included.
    RemotingResult(RemotingResult&& other) noexcept;
    // Value, ok flag, format override and response info; never the body stream.
    RemotingResult(const RemotingResult& other);
    // Format override and response info (the body stream too when moved); a failed typed result
    // becomes the error value with its message and no body stream.
    RemotingResult(RemotingTypedResult<void>&& typed);  // NOLINT: implicit by design
    RemotingResult(const RemotingTypedResult<void>& typed);  // NOLINT: implicit by design
    ~RemotingResult();

    RemotingResult& operator=(RemotingResult&& other) noexcept;
    RemotingResult& operator=(const RemotingResult& other);
    // Value and ok flag; the body stream is deleted, the rest stays.
    RemotingResult& operator=(const BindingResult& other);
    RemotingResult& operator=(BindingResult&& other);
    // Reset, then the failure (if any), format override, response info and body stream.
    RemotingResult& operator=(RemotingTypedResult<void>&& typed);

    // Fails with {"error": message} and deletes the body stream; override and response info stay.
    void SetError(const std::string& message);
    void SetError(const char* message);
    // Empty value, ok, no override, status 0, no encoding, no headers, no body stream.
    void Reset();

    RemotingResponseInfo& GetResponseInfo() noexcept { return responseInfo; }
    const RemotingResponseInfo& GetResponseInfo() const noexcept { return responseInfo; }
    RemotingFormatOverride& GetFormatOverride() noexcept { return formatOverride; }
    const RemotingFormatOverride& GetFormatOverride() const noexcept { return formatOverride; }
    RemotingBodyStream* GetBodyStream() const noexcept { return bodyStream.get(); }
    // Replaces (and deletes) the owned stream.
    void SetBodyStream(std::unique_ptr<RemotingBodyStream> stream) noexcept { bodyStream = std::move(stream); }
    std::unique_ptr<RemotingBodyStream> TakeBodyStream() noexcept { return std::move(bodyStream); }

    RemotingFormatOverride formatOverride;
    RemotingResponseInfo responseInfo;
    std::unique_ptr<RemotingBodyStream> bodyStream;
};

// The process-wide empty success, copied wherever a handler answers an empty success.
const RemotingResult& DefaultRemotingResult();

// The typed result without a value: what handlers return to fail, or to succeed with a status.
template <>
class RemotingTypedResult<void> {
public:
    RemotingTypedResult() noexcept = default;
    // A success with a chosen status.
    explicit RemotingTypedResult(int32_t statusCode) noexcept { responseInfo.statusCode = statusCode; }
    // A failure with that status and message.
    RemotingTypedResult(int32_t statusCode, std::string message);
    RemotingTypedResult(RemotingTypedResult&&) noexcept = default;
    RemotingTypedResult& operator=(RemotingTypedResult&&) noexcept = default;
    RemotingTypedResult(const RemotingTypedResult& other);
    RemotingTypedResult& operator=(const RemotingTypedResult& other);
    ~RemotingTypedResult();

    // A failure whose message is `format` passed through the printf-style formatter without
    // arguments (so "%%" gives "%").
    static RemotingTypedResult Error(int32_t statusCode, const char* format);
    // 404 with the message as it is, "Not found" when it is empty.
    static RemotingTypedResult NotFound(std::string_view message = {});
    // 500 with the message as it is, "Internal server error" when it is empty.
    static RemotingTypedResult InternalServerError(std::string_view message = {});
    // 501 with the message, "Not Implemented" when it is empty.
    static RemotingTypedResult NotImplemented(std::string_view message = {});
    // The same for a fixed message (a literal): it goes through the formatter without arguments
    // first, as Error's does; the default text replaces an empty result. Outside text goes through
    // the std::string_view forms, which keep it as it is.
    static RemotingTypedResult NotFound(const char* format);
    static RemotingTypedResult InternalServerError(const char* format);

    bool IsOk() const noexcept { return ok; }

    std::string errorMessage;
    RemotingFormatOverride formatOverride;
    RemotingResponseInfo responseInfo;
    std::unique_ptr<RemotingBodyStream> bodyStream;
    bool ok = true;
};

// A typed result: a value of T (meaningful only when ok) and the fields of the void form.
template <typename T>
class RemotingTypedResult : public RemotingTypedResult<void> {
public:
    RemotingTypedResult() = default;
    RemotingTypedResult(const T& result) : value(result) {}         // NOLINT: implicit by design
    RemotingTypedResult(T&& result) : value(std::move(result)) {}  // NOLINT: implicit by design
    // Carries a failure (or a status-only success) of the void form; the value is default-made.
    RemotingTypedResult(RemotingTypedResult<void>&& other) noexcept  // NOLINT: implicit by design
        : RemotingTypedResult<void>(std::move(other)) {}
    RemotingTypedResult(RemotingTypedResult&&) noexcept = default;
    RemotingTypedResult& operator=(RemotingTypedResult&&) noexcept = default;
    RemotingTypedResult(const RemotingTypedResult&) = default;
    RemotingTypedResult& operator=(const RemotingTypedResult&) = default;

    T value{};
};

}  // namespace Vesk
