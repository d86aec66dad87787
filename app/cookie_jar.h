// The cookie jar in which the UI process keeps its cookies across reloads: GET and POST
// "/cookie-jar/v1/cookies". Cookies are merged by name, domain (case-insensitive) and path; the jar
// holds at most kMaxCookies, dropping the oldest. The change event names the cookies but never
// carries their values: a subscriber reads them through GET.
//
// Threads: the jar is used only from its main-thread job queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/values/static_type.h"

namespace Vesk {
class BindingManager;
class RemotingResult;
class RemotingServer;
}  // namespace Vesk

namespace Vesk::Client {

namespace Api {

// The record "cookie".
struct Cookie {
    std::string url;
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool secure = false;
    bool httponly = false;
    std::optional<int64_t> expires;  // the member is absent when unset
};

}  // namespace Api

class CookieJar {
public:
    static constexpr size_t kMaxCookies = 1000;

    // `server` publishes the change events; may be null (no events).
    explicit CookieJar(BindingManager* server) : server(server) {}

    // Declares the record "cookie" (first declaration wins).
    static void DeclareCookieType(BindingManager& manager);

    // A copy of the stored cookies in insertion order.
    std::vector<Api::Cookie> GetCookies() const { return cookies; }
    // Stores each cookie (SetCookie), publishes the change and answers an empty success.
    RemotingResult SetCookies(const std::vector<Api::Cookie>& given);
    // Overwrites the first cookie with the same name, domain (any case) and path, or appends it.
    void SetCookie(const Api::Cookie& cookie);
    // Publishes {"/cookie-jar/v1/cookies", Update, [{name, domain, path}...]} on "OnJsonApiEvent".
    void PublishCookies();

private:
    BindingManager* server;
    std::vector<Api::Cookie> cookies;
};

}  // namespace Vesk::Client

namespace Vesk {
// The cookie record keeps a fixed type id, under which peers look its declaration up.
template <>
inline const StaticType* StaticType::Id<Client::Api::Cookie>() {
    static constexpr StaticType record(0x624F3A11u);
    return &record;
}
}  // namespace Vesk
