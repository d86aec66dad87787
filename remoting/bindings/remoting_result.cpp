// RemotingResult and RemotingTypedResult<void>: construction, assignment and the failure forms.
#include "remoting/bindings/remoting_result.h"

#include "foundation/failures/maybe_type.h"

#include "foundation/logging/format.h"

namespace Vesk {

RemotingResult::RemotingResult(const MaybeType<Failure, void>& outcome) {
    if (outcome.IsFailed()) {
        const char* message = outcome.GetFailure().GetMessage();
        Fail(message != nullptr ? message : "");
    }
}

RemotingResult::RemotingResult(RemotingResult&& other) noexcept
    : BindingResult(std::move(static_cast<BindingResult&>(other))),
      formatOverride(other.formatOverride),
      responseInfo(std::move(other.responseInfo)),
      bodyStream(std::move(other.bodyStream)) {}

RemotingResult::RemotingResult(const RemotingResult& other)
    : BindingResult(static_cast<const BindingResult&>(other)),
      formatOverride(other.formatOverride),
      responseInfo(other.responseInfo) {}

RemotingResult::RemotingResult(RemotingTypedResult<void>&& typed)
    : formatOverride(typed.formatOverride), responseInfo(std::move(typed.responseInfo)) {
    if (typed.ok) {
        bodyStream = std::move(typed.bodyStream);
    } else {
        Fail(typed.errorMessage);
    }
}

RemotingResult::RemotingResult(const RemotingTypedResult<void>& typed)
    : formatOverride(typed.formatOverride), responseInfo(typed.responseInfo) {
    if (!typed.ok) {
        Fail(typed.errorMessage);
    }
}

RemotingResult::~RemotingResult() = default;

RemotingResult& RemotingResult::operator=(RemotingResult&& other) noexcept {
    if (this != &other) {
        bodyStream.reset();
        BindingResult::operator=(std::move(static_cast<BindingResult&>(other)));
        formatOverride = other.formatOverride;
        responseInfo = std::move(other.responseInfo);
        bodyStream = std::move(other.bodyStream);
    }
    return *this;
}

RemotingResult& RemotingResult::operator=(const RemotingResult& other) {
    if (this != &other) {
        BindingResult::operator=(static_cast<const BindingResult&>(other));
        formatOverride = other.formatOverride;
        responseInfo = other.responseInfo;
        bodyStream.reset();
    }
    return *this;
}

RemotingResult& RemotingResult::operator=(const BindingResult& other) {
    if (static_cast<const BindingResult*>(this) != &other) {
        BindingResult::operator=(other);
    }
    bodyStream.reset();
    return *this;
}

RemotingResult& RemotingResult::operator=(BindingResult&& other) {
    if (static_cast<BindingResult*>(this) != &other) {
        BindingResult::operator=(std::move(other));
    }
    bodyStream.reset();
    return *this;
}

RemotingResult& RemotingResult::operator=(RemotingTypedResult<void>&& typed) {
    Reset();
    if (!typed.ok) {
        Fail(typed.errorMessage);
    }
    formatOverride = typed.formatOverride;
    responseInfo = std::move(typed.responseInfo);
    if (typed.ok) {
        bodyStream = std::move(typed.bodyStream);
    }
    return *this;
}

void RemotingResult::SetError(const std::string& message) {
    Fail(message);
    bodyStream.reset();
}

void RemotingResult::SetError(const char* message) {
    Fail(message != nullptr ? message : "");
    bodyStream.reset();
}

void RemotingResult::Reset() {
    value = BindingProperty();
    ok = true;
    formatOverride = RemotingFormatOverride();
    responseInfo = RemotingResponseInfo();
    bodyStream.reset();
}

const RemotingResult& DefaultRemotingResult() {
    static const RemotingResult* const instance = new RemotingResult();
    return *instance;
}

RemotingTypedResult<void>::RemotingTypedResult(int32_t statusCode, std::string message)
    : errorMessage(std::move(message)), ok(false) {
    responseInfo.statusCode = statusCode;
}

RemotingTypedResult<void>::RemotingTypedResult(const RemotingTypedResult& other)
    : errorMessage(other.errorMessage),
      formatOverride(other.formatOverride),
      responseInfo(other.responseInfo),
      ok(other.ok) {}

RemotingTypedResult<void>& RemotingTypedResult<void>::operator=(const RemotingTypedResult& other) {
    if (this != &other) {
        errorMessage = other.errorMessage;
        formatOverride = other.formatOverride;
        responseInfo = other.responseInfo;
        bodyStream.reset();
        ok = other.ok;
    }
    return *this;
}

RemotingTypedResult<void>::~RemotingTypedResult() = default;

RemotingTypedResult<void> RemotingTypedResult<void>::Error(int32_t statusCode, const char* format) {
    return RemotingTypedResult(statusCode, FormatStdString(format));
}

RemotingTypedResult<void> RemotingTypedResult<void>::NotFound(std::string_view message) {
    return RemotingTypedResult(404, std::string(message.empty() ? "Not found" : message));
}

RemotingTypedResult<void> RemotingTypedResult<void>::InternalServerError(std::string_view message) {
    return RemotingTypedResult(500, std::string(message.empty() ? "Internal server error" : message));
}

RemotingTypedResult<void> RemotingTypedResult<void>::NotImplemented(std::string_view message) {
    return RemotingTypedResult(501, std::string(message.empty() ? "Not Implemented" : message));
}

RemotingTypedResult<void> RemotingTypedResult<void>::NotFound(const char* format) {
    return NotFound(std::string_view(FormatStdString(format)));
}

RemotingTypedResult<void> RemotingTypedResult<void>::InternalServerError(const char* format) {
    return InternalServerError(std::string_view(FormatStdString(format)));
}

}  // namespace Vesk
