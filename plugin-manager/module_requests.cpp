// Local requests between modules and to launcher-hosted plug-ins: the request record, error
// replies as failures, streamed replies and the release of every reply exactly once.
#include <algorithm>
#include <cstring>

#include "foundation/log_message.h"
#include "plugin-manager/app_module.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk::Client {

namespace {

constexpr size_t kChunkSize = 4096;
// How long one read of a streamed reply may wait for data.
constexpr uint32_t kStreamReadTimeoutMs = 50;
// A lying announced size must not make the reader reserve without bound.
constexpr uint64_t kMaxReserve = 16u << 20;

const char* Verb(int32_t method)
{
    return HttpMethodName(HttpMethodFromInt(method));
}

// Closes a stream nobody took from the reply.
void CloseUntakenStream(RemotingBindingResult& reply)
{
    RemotingBindingBodyRelease close = reply.bodyRelease.Get();
    void* context = reply.bodyUserData.Get();
    reply.bodyRead.Set(nullptr);
    reply.bodyRelease.Set(nullptr);
    reply.bodyUserData.Set(nullptr);
    if (close != nullptr)
        close(context);
}

}  // namespace

// ---- Records

LocalReply::LocalReply() : record(std::make_unique<RemotingBindingResult>())
{
    std::memset(static_cast<void*>(record.get()), 0, sizeof(RemotingBindingResult));
}

LocalReply::~LocalReply()
{
    CloseUntakenStream(*record);
    if (RemotingBindingResultRelease release = record->release.Get()) {
        record->release.Set(nullptr);
        release(record.get());
    }
}

ResponseStream::~ResponseStream()
{
    if (close != nullptr)
        close(context);
}

bool ResponseStream::Read(void* buffer, uint64_t& length, bool& more)
{
    if (read == nullptr)
        return false;
    uint8_t end = 0;
    uint64_t count = length;
    if (!read(context, buffer, &count, &end, kStreamReadTimeoutMs))
        return false;
    length = count;
    more = end == 0;
    return true;
}

// ---- Sending

MaybeType<Failure, void> AppModule::SendLocalRequestCore(RemotingBindingResult& reply, int32_t method,
                                                         const std::string& url, const BindingProperty* body,
                                                         const std::string* bodyError, bool external,
                                                         const std::unordered_map<std::string, std::string>* pairs)
{
    if (bodyError != nullptr) {
        return Failure(400, "Request not sent: Error converting parameters for {method} {url}: {error}", Verb(method),
                       url, *bodyError);
    }
    CRemotingArgument argument;
    std::memset(static_cast<void*>(&argument), 0, sizeof(argument));
    if (body != nullptr && !ConvertToCBindingProperty(argument.value, *body, bindingManager)) {
        argument.value.Clear();
        return Failure(400, "Request not sent: Error converting parameters for {method} {url}: {error}", Verb(method),
                       url, "the body could not be packed");
    }
    std::vector<CRemotingHeaderPair> headerPairs;
    if (pairs != nullptr) {
        headerPairs.reserve(pairs->size());
        for (const auto& [pairName, pairValue] : *pairs) {
            CRemotingHeaderPair& pair = headerPairs.emplace_back();
            pair.name.Set(pairName.c_str());
            pair.value.Set(pairValue.c_str());
        }
    }
    RemotingBindingRequest request;
    std::memset(static_cast<void*>(&request), 0, sizeof(request));
    request.httpMethod.Set(method);
    request.path.Set(url.c_str());
    if (body != nullptr) {
        request.arguments.Set(&argument);
        request.argumentCount.Set(1);
    }
    if (!headerPairs.empty()) {
        request.headers.Set(headerPairs.data());
        request.headerCount.Set(static_cast<int32_t>(headerPairs.size()));
    }
    if (external)
        ExternalPluginRequestInternal(&reply, &request);
    else
        RequestInternal(&reply, &request);
    argument.value.Clear();
    if (const char* error = reply.status.errorText.Get()) {
        return Failure(reply.httpStatus.Get(), "Error response for {method} {url}: {error}", Verb(method), url,
                       error);
    }
    return {};
}

MaybeType<Failure, void> AppModule::SendLocalRequestRaw(RemotingBindingResult& reply, int32_t method,
                                                        const std::string& url)
{
    return SendLocalRequestCore(reply, method, url, nullptr, nullptr, false, nullptr);
}

Failure AppModule::ResponseConversionFailure(int32_t method, const std::string& url, const std::string& error)
{
    return Failure(0, "Error converting response for {method} {url}: {error}", Verb(method), url, error);
}

namespace {

// The reply's value, read from its stream when it has one.
MaybeType<Failure, void> ReadReplyValue(AppModule& module, RemotingBindingResult& reply, int32_t method,
                                        const std::string& url, BindingProperty& out)
{
    if (reply.bodyRead.Get() != nullptr) {
        BindingResult streamed = module.ReadStreamedResponse(reply);
        if (!streamed.IsOk()) {
            return Failure(0, "Error reading streamed response for {method} {url}: {error}", Verb(method), url,
                           streamed.GetErrorMessage());
        }
        out = std::move(streamed.value);
        return {};
    }
    if (!ConvertFromCBindingProperty(out, reply.status.value))
        return AppModule::ResponseConversionFailure(method, url, "the reply value could not be read");
    return {};
}

}  // namespace

MaybeType<Failure, void> AppModule::RequestLocalValue(int32_t method, const std::string& url, BindingProperty& out)
{
    return RequestLocalValue(method, url, nullptr, out);
}

MaybeType<Failure, void> AppModule::RequestLocalValue(int32_t method, const std::string& url,
                                                      const BindingProperty* body, BindingProperty& out)
{
    LocalReply reply;
    MaybeType<Failure, void> sent = SendLocalRequestCore(*reply, method, url, body, nullptr, false, nullptr);
    if (sent.IsFailed())
        return sent;
    return ReadReplyValue(*this, *reply, method, url, out);
}

MaybeType<Failure, void> AppModule::SendExternalPluginRequest(RemotingBindingResult& reply, int32_t method,
                                                              const std::string& url,
                                                              const std::unordered_map<std::string, std::string>& pairs)
{
    return SendLocalRequestCore(reply, method, url, nullptr, nullptr, true, &pairs);
}

MaybeType<Failure, void> AppModule::RequestExternalPluginValue(int32_t method, const std::string& url,
                                                               const std::unordered_map<std::string, std::string>& pairs,
                                                               BindingProperty& out)
{
    const uint64_t id = NextRequestId();
    const std::string verb = Verb(method);
    TraceExternalPluginRequest(id, moduleId, verb, url, {});
    LocalReply reply;
    MaybeType<Failure, void> result = SendExternalPluginRequest(*reply, method, url, pairs);
    if (!result.IsFailed())
        result = ReadReplyValue(*this, *reply, method, url, out);
    if (result.IsFailed()) {
        BindingProperty message;
        message.SetString(result.GetFailure().GetMessage());
        TraceExternalPluginResponse(id, verb, url, false, message);
        return result;
    }
    TraceExternalPluginResponse(id, verb, url, true, out);
    return {};
}

MaybeType<Failure, void> AppModule::SendExternalPluginRequestEmptyBody(int32_t method, const std::string& url)
{
    return SendExternalPluginRequestTraced(method, url, nullptr, nullptr);
}

MaybeType<Failure, void> AppModule::SendExternalPluginRequestWithBody(int32_t method, const std::string& url,
                                                                      const BindingProperty& body)
{
    return SendExternalPluginRequestTraced(method, url, &body, nullptr);
}

MaybeType<Failure, void> AppModule::SendExternalPluginRequestTraced(int32_t method, const std::string& url,
                                                                    const BindingProperty* body,
                                                                    const std::string* bodyError)
{
    const uint64_t id = NextRequestId();
    const std::string verb = Verb(method);
    TraceExternalPluginRequest(id, moduleId, verb, url, {});
    MaybeType<Failure, void> result;
    {
        LocalReply reply;  // a streamed answer is closed unread
        result = SendLocalRequestCore(*reply, method, url, body, bodyError, true, nullptr);
    }
    BindingProperty traced;
    if (result.IsFailed())
        traced.SetString(result.GetFailure().GetMessage());
    TraceExternalPluginResponse(id, verb, url, !result.IsFailed(), traced);
    return result;
}

MaybeType<Failure, BindingProperty> AppModule::ExternalPluginGet(const std::string& url)
{
    BindingProperty value;
    MaybeType<Failure, void> read = RequestExternalPluginValue(kHttpMethodGet, url, {}, value);
    if (read.IsFailed())
        return std::move(read.GetFailure());
    return value;
}

// ---- Streams

BindingResult AppModule::ReadStreamedResponse(RemotingBindingResult& reply)
{
    ResponseStream stream(reply.bodyUserData.Get(), reply.bodyRead.Get(), reply.bodyRelease.Get(),
                          reply.bodySize.Get());
    reply.bodyRead.Set(nullptr);
    reply.bodyRelease.Set(nullptr);
    reply.bodyUserData.Set(nullptr);
    std::string text;
    text.reserve(static_cast<size_t>(std::min<uint64_t>(stream.Size(), kMaxReserve)));
    char buffer[kChunkSize];
    int emptyReads = 0;
    for (;;) {
        uint64_t length = kChunkSize;
        bool more = true;
        if (!stream.Read(buffer, length, more))
            return BindingResult::Failed("Stream read error");
        text.append(buffer, static_cast<size_t>(length));
        // A stream that keeps announcing more without ever delivering would hold the job forever.
        emptyReads = (length == 0 && more) ? emptyReads + 1 : 0;
        if (emptyReads > kMaxEmptyStreamReads)
            return BindingResult::Failed("Stream read error");
        if (!more)
            break;
        if (length < kChunkSize)
            YieldJob();
    }
    return ParseJsonToBindingProperty(text);
}

std::unique_ptr<ResponseStream> AppModule::TakeResponseStream(RemotingBindingResult& reply)
{
    auto stream = std::make_unique<ResponseStream>(reply.bodyUserData.Get(), reply.bodyRead.Get(),
                                                   reply.bodyRelease.Get(), reply.bodySize.Get());
    reply.bodyRead.Set(nullptr);
    reply.bodyRelease.Set(nullptr);
    reply.bodyUserData.Set(nullptr);
    return stream;
}

MaybeType<Failure, std::vector<uint8_t>> AppModule::ReadStream(ResponseStream& stream)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(stream.Size(), kMaxReserve)));
    uint8_t buffer[kChunkSize];
    int emptyReads = 0;
    for (;;) {
        uint64_t length = kChunkSize;
        bool more = true;
        if (!stream.Read(buffer, length, more))
            return Failure(0, "Stream read error at offset {offset}", static_cast<uint64_t>(bytes.size()));
        bytes.insert(bytes.end(), buffer, buffer + length);
        emptyReads = (length == 0 && more) ? emptyReads + 1 : 0;
        if (emptyReads > kMaxEmptyStreamReads)
            return Failure(0, "Stream read error at offset {offset}", static_cast<uint64_t>(bytes.size()));
        if (!more)
            break;
        if (length < kChunkSize)
            YieldJob();
    }
    return bytes;
}

MaybeType<Failure, std::string> AppModule::ReadStreamAsString(ResponseStream& stream)
{
    MaybeType<Failure, std::vector<uint8_t>> bytes = ReadStream(stream);
    if (bytes.IsFailed())
        return std::move(bytes.GetFailure());
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace Vesk::Client
