// The states of one login to the legacy data service, the error triple every failure of it
// carries, and the queue position published while the player waits in the login queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Vesk {

enum LoginState : int32_t {
    kInvalidCredentials = 0,
    kUnauthenticated = 1,
    kAuthenticating = 2,
    kAuthQueued = 3,
    kAuthenticated = 4,
    kShakingHands = 5,
    kHandShakeFailed = 6,
    kHandShakeOkay = 7,
    kPlatformConnecting = 8,
    kPlatformConnected = 9,
    kPlatformConnectFailed = 10,
    kLoggingIn = 11,
    kLoggedIn = 12,
    kLoginFailed = 13,
    kAuthenticatingChannel = 14,
    kChannelAuthenticated = 15,
    kChannelAuthFailed = 16,
    kGettingSession = 17,
    kSessionOkay = 18,
    kSessionFailed = 19,
    kLoggingOut = 20,
    kLoggedOut = 21,
    kLogoutFailed = 22,
    kNotEntitled = 23,
    kCancelled = 24,
    kAccountDisabled = 25,
    kAccountTransfer = 26,
    kAccountLocked = 27,
    kAccountArchived = 28,
};

// The state's name ("kSessionOkay"), "*unknown*" for a value outside the table.
const char* GetLoginStateName(int32_t state);
bool IsFailedLoginState(int32_t state);

struct LoginError {
    std::string errorCode;    // "VQE-" and eight characters
    std::string messageId;    // an upper-case reason name
    std::string description;  // human text

    // "<errorCode> - <messageId> - <description>"
    std::string ToString() const { return errorCode + " - " + messageId + " - " + description; }
    bool operator==(const LoginError&) const = default;
};

// The queue position as the owner publishes it.
struct LoginQueueState {
    uint64_t estimatedPositionInQueue = 0;
    std::optional<uint64_t> approximateWaitTimeSeconds;
    std::optional<uint64_t> maxDisplayedPosition;
    std::optional<uint64_t> maxDisplayedWaitTimeSeconds;

    bool operator==(const LoginQueueState&) const = default;
};

}  // namespace Vesk
