// The part of the local API's HTTP transports that does not depend on the wire protocol: routing a
// parsed request (base URI, route table, routing by function name, redirects, fallback), the
// response format from "accept", authorisation, request arguments from headers, path, query and
// body, the call, and turning results and errors into HTTP answers.
//
// Everything runs on the server's "Remoting" thread. A request record belongs to the transport
// until a call takes it (HandleRequest returns true); from then on to the call until its answer
// has been written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/binding/binding_manager.h"
#include "remoting/bindings/argument_binding.h"
#include "remoting/bindings/remoting_request.h"
#include "remoting/http/http_transport_options.h"
#include "remoting/http/route_table.h"
#include "remoting/server/remoting_transport.h"

namespace Vesk {

class RemotingResult;
class RemotingBodyStream;

class HttpBaseTransport : public RemotingTransport {
public:
    using Request = HttpBaseTransportRequest;
    using Response = HttpBaseTransportResponse;

    explicit HttpBaseTransport(const HttpTransportOptions& options);
    ~HttpBaseTransport() override;

    const HttpTransportOptions& GetOptions() const noexcept { return options; }

    // ---- Routing.
    // Normalises the target, checks the base URI, routes and decodes the query. False when an
    // error answer has been written.
    bool CheckBaseUri(Request& request);
    // Route-table lookup with the method check; false after a 405.
    bool CheckMethod(Request& request);
    // Routing by function name for paths no route matched.
    bool FindFunction(Request& request);
    // Hook, fallback, format, authorisation, redirect, OPTIONS, then the call. True when a call
    // took the request (`request` is then null); otherwise the request was answered and stays
    // with the caller.
    bool HandleRequest(std::unique_ptr<Request>& request);
    // False after a 406.
    bool NegotiateResponseFormat(Request& request);
    void Redirect(Request& request);
    // Checks the "authorization" header against the server's users; false after the 401.
    bool Authorize(Request& request);
    // Makes the call of the routed function with the argument record and submits it; the call
    // takes the request.
    bool CreateCall(std::unique_ptr<Request>& request, void* arguments);

    // ---- Request arguments.
    bool CallWithoutBody(std::unique_ptr<Request>& request);
    bool CallWithBody(std::unique_ptr<Request>& request);
    bool CallWithFormBody(std::unique_ptr<Request>& request);
    bool CallWithMultipartBody(std::unique_ptr<Request>& request);
    bool CallWithSerializedBody(std::unique_ptr<Request>& request);

    // ---- Answers.
    // Writes a finished call's result (and releases the call and its request).
    bool CallFinished(RemotingFunctionCall* call) override;
    void DeleteRequest(RemotingRequest* request) override;
    // A call's result: failures become the "RPC_ERROR" error body; then the body by format.
    virtual bool SendRemotingResult(RemotingResult& result, bool sendAsIs, int32_t format, bool colour,
                                    Request& request);
    // The protocol's writer of a result: body bytes, or a body stream (taken over).
    virtual bool SendResult(Request& request, RemotingResult& result, const uint8_t* body, size_t length,
                            std::unique_ptr<RemotingBodyStream> stream) = 0;
    // The protocol's writer of error bodies, OPTIONS answers and redirects.
    virtual bool SendRawResponse(Request& request, int32_t status, const uint8_t* body, size_t length,
                                 const RemotingStringMap& extraHeaders, const std::string& errorCode,
                                 const std::string& message) = 0;
    // The error body in the request's format, sent with SendRawResponse.
    void WriteErrorResponse(Request& request, int32_t status, const char* errorCode, const std::string& message,
                            const RemotingStringMap& extraHeaders = {});
    // No body, empty code and message.
    void WriteRawResponse(Request& request, int32_t status, const RemotingStringMap& extraHeaders);
    // 204 with "allow" and the CORS pre-flight headers.
    void AnswerOptions(Request& request);

    // ---- Asynchronous operations (http_async_routes.cpp).
    // Registers on the server the GET and DELETE routes of "async/v1/status/{asyncToken}" and the
    // GET route of "async/v1/result/{asyncToken}" (below the transport's base URI) as
    // prefix + "AsyncStatus", "AsyncDelete" and "AsyncResult". Main thread, while the server is set up.
    static void RegisterAsyncRoutes(RemotingServer& server, const std::string& namePrefix);
    // The route handlers: the answers of async_operations.h for the request's caller key, with the
    // locations built from the server's URL and this transport's base URI. Any thread, as calls.
    RemotingResult AsyncStatus(const Request* request, uint32_t asyncToken);
    RemotingResult AsyncResult(const Request* request, uint32_t asyncToken);
    RemotingResult AsyncDelete(const Request* request, uint32_t asyncToken);

protected:
    // Fills the request's connection fields from the transport.
    void FillRequestOrigin(Request& request) const;
    // The server's scope for enum names (null without a server).
    const BindingManager* Scope() const;

    HttpTransportOptions options;

private:
    void RebuildRouteTableIfNeeded();
    // The server's function of that name, compared without regard to ASCII case.
    BindingFunction* FindFunctionByName(const std::string& name);
    bool MakeArgumentsAndCall(std::unique_ptr<Request>& request, BoundArgumentList& bound);

    RouteTable routeTable;
    int32_t routeRevision = 0;
    bool routeTableBuilt = false;
    BindingFunctionMap visibleFunctions;
};

// ---- Request arguments (also used by in-process requests, on any thread).

// Header values of the arguments of location 0 or 4 (every argument without an info), keyed by
// the argument's declared name.
void CollectHeaderArguments(RemotingStringMap& headerArguments, const RemotingStringMap& headers,
                            const BindingFunction& function, const RemotingFunctionInfo* info);
// Header arguments (location 4), path variables (2) and query parameters (1), after setting the
// required bool arguments to false.
void ArgumentsFromMaps(BindingResult& result, BoundArgumentList& arguments, const BindingFunction& function,
                       const RemotingFunctionInfo* info, const RemotingStringMap& query,
                       const RemotingStringMap& pathVariables, const RemotingStringMap& headerArguments);
// Header arguments, path variables, then every part of the multipart body (location 3).
void ArgumentsFromMultipart(BindingResult& result, BoundArgumentList& arguments, const BindingFunction& function,
                            const RemotingFunctionInfo* info, std::string_view contentType, std::string_view body,
                            const RemotingStringMap& pathVariables, const RemotingStringMap& headerArguments);

struct MultipartPart {
    std::string name;
    std::string value;
    std::string contentType;  // empty when the part has none
};
// At most this many parts are taken from one body.
inline constexpr size_t kMaxMultipartParts = 1024;
// Splits a multipart/form-data body at the boundary line ("--" and the boundary).
void ParseMultipartBody(BindingResult& result, std::vector<MultipartPart>& parts, std::string_view boundaryLine,
                        std::string_view body);
// Adds the fields of an application/x-www-form-urlencoded text (a later name replaces).
void ParseFormUrlEncoded(RemotingStringMap& map, std::string_view text);
// Turns a typed text into a value (MessagePack, JSON, YAML, blob or string) for an argument.
void ArgumentFromTypedText(BindingResult& result, BindingProperty& target, const BindingFunction& function,
                           const BindingFunctionArgument& argument, std::string_view text, std::string_view contentType,
                           bool complex);

}  // namespace Vesk
