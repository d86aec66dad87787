// The cookie jar: merge, cap and the change event.
#include "app/cookie_jar.h"

#include "app/app_routes.h"
#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk::Client {

void CookieJar::DeclareCookieType(BindingManager& manager) {
    using Api::Cookie;
    BindingStructBuilder builder = manager.DeclareType(sizeof(Cookie), "cookie", StaticType::Id<Cookie>(), false);
    if (builder.alreadyDeclared) {
        return;
    }
    builder.AddField("url", &Cookie::url)
        .AddField("name", &Cookie::name)
        .AddField("value", &Cookie::value)
        .AddField("domain", &Cookie::domain)
        .AddField("path", &Cookie::path)
        .AddField("secure", &Cookie::secure)
        .AddField("httponly", &Cookie::httponly)
        .AddField("expires", &Cookie::expires, {}, kBindingFieldOmitWhenEmpty);
}

RemotingResult CookieJar::SetCookies(const std::vector<Api::Cookie>& given) {
    for (const Api::Cookie& cookie : given) {
        SetCookie(cookie);
    }
    PublishCookies();
    return RemotingResult();
}

void CookieJar::SetCookie(const Api::Cookie& cookie) {
    for (Api::Cookie& stored : cookies) {
        if (stored.name == cookie.name && stored.path == cookie.path &&
            ToLowerCopy(stored.domain) == ToLowerCopy(cookie.domain)) {
            stored = cookie;
            return;
        }
    }
    if (cookies.size() >= kMaxCookies) {
        LogMessage(kLogLevelWarning, kLogCategoryGen, "Cookie jar is full (%u cookies); dropping the oldest cookie.",
                   static_cast<unsigned>(cookies.size()));
        cookies.erase(cookies.begin());
    }
    cookies.push_back(cookie);
}

void CookieJar::PublishCookies() {
    if (server == nullptr) {
        return;
    }
    // Names only: the values (httponly ones too) stay behind the authenticated GET.
    BindingProperty data = BindingProperty::NewCollection();
    size_t index = 0;
    for (const Api::Cookie& cookie : cookies) {
        BindingProperty& entry = data[index++];
        entry.MakeStructure();
        entry["name"].SetString(cookie.name);
        entry["domain"].SetString(cookie.domain);
        entry["path"].SetString(cookie.path);
    }
    PublishResourceEvent(*server, "/cookie-jar/v1/cookies", PluginResourceEventType::Update, data,
                         kResourceEventOnJsonApi);
}

}  // namespace Vesk::Client
