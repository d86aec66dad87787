// The requests of the login queue: one registration or poll (`KorbeLoginQueue::Request`) with the
// classification of its answer, and the optional queue-bypass token (`KorbeBypassClient`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/failures/maybe_type.h"
#include "legacy/login/login_state.h"
#include "legacy/login/login_web.h"

namespace Vesk {

struct LoginQueueResponse {
    std::string token;    // the answer's "token" (a JWT)
    std::string subject;  // its "sub" claim
    uint64_t queuePos = 0;
    int64_t retryAfter = 0;  // seconds
    uint64_t waitTime = 0;   // seconds
    int64_t ticketId = 0;
    bool isLogin = false;  // type "LOGIN": the token is the login token
};

struct LoginQueueFailure {
    LoginState state = kLoginFailed;  // the state to store when the failure ends the flow
    LoginError error;
    bool final = false;  // retrying cannot help
};

class KorbeLoginQueue {
public:
    static constexpr int32_t kTimeoutSeconds = 10;

    KorbeLoginQueue(ClientLoginOwner& owner, std::string url, std::string accessToken, std::string userInfoToken);

    // Sends one request of the queue; bypassToken and queueToken go into the body only when given.
    // A non-empty updated access token replaces the one sent from now on.
    MaybeType<LoginQueueFailure, LoginQueueResponse> Request(const std::string& entitlements,
                                                             const std::optional<std::string>& bypassToken,
                                                             const std::optional<std::string>& queueToken,
                                                             const std::optional<std::string>& updatedAccessToken);

    // The classification of one answer (first match wins). Besides the answers the service is
    // known to give, a 401 or 403 answer is a final refusal: the access token is not accepted.
    static MaybeType<LoginQueueFailure, LoginQueueResponse> Classify(const LoginWebResult& result);

    const std::string& AccessToken() const { return accessToken; }

private:
    ClientLoginOwner& owner;
    std::string url;
    std::string accessToken;
    std::string userInfoToken;
};

class KorbeBypassClient {
public:
    KorbeBypassClient(ClientLoginOwner& owner, std::string url, std::string accessToken)
        : owner(owner), url(std::move(url)), accessToken(std::move(accessToken))
    {
    }
    // The body of a 2xx answer when it is a well-formed JWT; otherwise none.
    std::optional<std::string> GetBypassToken();

private:
    ClientLoginOwner& owner;
    std::string url;
    std::string accessToken;
};

}  // namespace Vesk
