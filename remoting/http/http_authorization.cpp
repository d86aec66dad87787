// HTTP Basic authorisation of requests against the server's users.
#include "remoting/http/http_base_transport.h"
#include "remoting/server/remoting_users.h"

namespace Vesk {

bool HttpBaseTransport::Authorize(Request& request) {
    // A CORS pre-flight passes, unless a function is registered for OPTIONS itself.
    if (request.method == kHttpMethodOptions &&
        (request.functionInfo == nullptr || request.functionInfo->httpMethod != kHttpMethodOptions)) {
        return true;
    }
    auto header = request.headers.find("authorization");
    if (AuthenticateBasic(header != request.headers.end() ? &header->second : nullptr)) {
        return true;
    }
    WriteErrorResponse(request, 401, kCredentialsInvalidErrorCode, kCredentialsInvalidMessage,
                       {{"www-authenticate", kRemotingAuthChallenge}});
    return false;
}

}  // namespace Vesk
