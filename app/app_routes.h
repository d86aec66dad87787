// Records of the application's own local API and the typed registration of its routes.
//
// The application object and the built-in modules declare their routes directly on the local API
// server (itself a BindingManager). A route is a verb, a URI template and a typed handler in one of
// three forms: a member (object and member pointer), a function object, or a request form that
// also receives the HTTP request (use DeclareRoute of remoting_registration.h for that form). Each
// registration names the function after the verb and the path (GET /veskclient/app-port gives
// GetVeskclientAppPort), creates its descriptor and transport record, and returns the builder on
// which the caller declares arguments and help. A second registration of the same verb and path
// keeps the first handler; its builder is inert.
//
// Handlers return plain types (bool, unsigned integers, double, strings, C strings,
// BindingProperty, declared records, vectors of them, RemotingResult, RemotingTypedResult<T>) or
// nothing. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/app_options.h"
#include "plugin-manager/app_module.h"  // PluginResourceEvent, the payload of resource events
#include "foundation/conversion/field_converters.h"
#include "foundation/values/binding_property.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/server/remoting_server.h"

namespace Vesk::Client {

enum class ElevationAction : int32_t { FixBrokenPermissions = 1 };

struct ProcessControlProcess {
    std::string status;  // the application's state text
};

// Declares, in this order, "PluginResourceEventType", "PluginManagerState", "ElevationAction",
// "PluginResourceEvent", "PluginManagerResource", "ProcessControlProcess" and "BuildInfo", and the
// event "OnJsonApiEvent". A name declared before keeps its first declaration.
void DeclareAppRecords(BindingManager& manager);

// Where PublishResourceEvent fires: the event named after the URI (JsonApiEventName), the general
// "OnJsonApiEvent", or both.
inline constexpr uint32_t kResourceEventOnUri = 1;
inline constexpr uint32_t kResourceEventOnJsonApi = 2;
inline constexpr uint32_t kResourceEventOnBoth = kResourceEventOnUri | kResourceEventOnJsonApi;

// Fires {uri, eventType, data} on the chosen events; an event that is not declared is skipped.
void PublishResourceEvent(BindingManager& manager, const std::string& uri, PluginResourceEventType eventType,
                          const BindingProperty& data, uint32_t targets);

// Declares the event named after the URI with the payload "PluginResourceEvent" (once).
void DeclareResourceEvent(BindingManager& manager, const std::string& uri);

// The two records nested in the application object, declared from the native type given:
// "CrashReportingEnvironment" {environment, userName, userId} and "ElevationRequest" {action}.
template <typename Record>
void DeclareCrashReportingEnvironment(BindingManager& manager) {
    manager.DeclareType(sizeof(Record), "CrashReportingEnvironment", StaticType::Id<Record>(), false)
        .AddField("environment", &Record::environment)
        .AddField("userName", &Record::userName)
        .AddField("userId", &Record::userId);
}
template <typename Record>
void DeclareElevationRequest(BindingManager& manager) {
    manager.DeclareType(sizeof(Record), "ElevationRequest", StaticType::Id<Record>(), false)
        .AddField("action", &Record::action);
}

namespace RouteDetail {

// The typed result a handler's return type is registered with.
template <typename R>
struct RouteResult {
    using Type = RemotingTypedResult<R>;
};
template <>
struct RouteResult<void> {
    using Type = RemotingTypedResult<void>;
};
template <>
struct RouteResult<RemotingResult> {
    using Type = RemotingResult;
};
template <typename T>
struct RouteResult<RemotingTypedResult<T>> {
    using Type = RemotingTypedResult<T>;
};
template <>
struct RouteResult<const char*> {
    using Type = RemotingTypedResult<std::string>;
};
template <>
struct RouteResult<char*> {
    using Type = RemotingTypedResult<std::string>;
};

template <typename R, typename... Args, typename F>
auto WrapHandler(F function) {
    using Result = typename RouteResult<std::decay_t<R>>::Type;
    return [function = std::move(function)](Args... arguments) -> Result {
        if constexpr (std::is_void_v<R>) {
            function(std::forward<Args>(arguments)...);
            return Result();
        } else if constexpr (std::is_pointer_v<std::decay_t<R>>) {
            const char* text = function(std::forward<Args>(arguments)...);
            return Result(std::string(text != nullptr ? text : ""));
        } else {
            return Result(function(std::forward<Args>(arguments)...));
        }
    };
}

template <typename R, typename... Args, typename F>
RemotingFunctionRegistrar Register(RemotingServer& server, int32_t method, std::string_view path, F function) {
    using Result = typename RouteResult<std::decay_t<R>>::Type;
    auto handler = WrapHandler<R, Args...>(std::move(function));
    return DeclareRoute<Result(const void*, Args...)>(server, server, method, path, handler);
}

template <typename R, typename... Args, typename F>
RemotingFunctionRegistrar RegisterNamed(RemotingServer& server, std::string_view name, F function) {
    using Result = typename RouteResult<std::decay_t<R>>::Type;
    auto handler = WrapHandler<R, Args...>(std::move(function));
    return RegisterRemotingFunction<Result(const void*, Args...)>(server, server, name, handler);
}

template <typename F, typename R, typename... Args>
RemotingFunctionRegistrar RegisterFunctionObject(RemotingServer& server, int32_t method, std::string_view path,
                                                 F function, std::function<R(Args...)>*) {
    return Register<R, Args...>(server, method, path, std::move(function));
}

template <typename F>
RemotingFunctionRegistrar RegisterFunctionObject(RemotingServer& server, int32_t method, std::string_view path,
                                                 F function) {
    using Signature = decltype(std::function{function});
    return RegisterFunctionObject(server, method, path, std::move(function), static_cast<Signature*>(nullptr));
}

}  // namespace RouteDetail

// ---- Function form.
template <typename F>
RemotingFunctionRegistrar RegisterRestGet(RemotingServer& server, std::string_view path, F function) {
    return RouteDetail::RegisterFunctionObject(server, kHttpMethodGet, path, std::move(function));
}
template <typename F>
RemotingFunctionRegistrar RegisterRestPost(RemotingServer& server, std::string_view path, F function) {
    return RouteDetail::RegisterFunctionObject(server, kHttpMethodPost, path, std::move(function));
}
template <typename F>
RemotingFunctionRegistrar RegisterRestPut(RemotingServer& server, std::string_view path, F function) {
    return RouteDetail::RegisterFunctionObject(server, kHttpMethodPut, path, std::move(function));
}
template <typename F>
RemotingFunctionRegistrar RegisterRestDelete(RemotingServer& server, std::string_view path, F function) {
    return RouteDetail::RegisterFunctionObject(server, kHttpMethodDelete, path, std::move(function));
}

// A function reached by name only (no path, no method); the caller may set them afterwards.
template <typename R, typename... Args, typename F>
RemotingFunctionRegistrar RegisterFunctionTyped(RemotingServer& server, std::string_view name, F function) {
    return RouteDetail::RegisterNamed<R, Args...>(server, name, std::move(function));
}

// ---- Member form: the object must outlive the server's registrations.
template <typename Object, typename R, typename... Args>
RemotingFunctionRegistrar RegisterRestMember(RemotingServer& server, int32_t method, std::string_view path,
                                             Object* object, R (Object::*member)(Args...)) {
    return RouteDetail::Register<R, Args...>(
        server, method, path, [object, member](Args... arguments) -> R {
            return (object->*member)(std::forward<Args>(arguments)...);
        });
}
template <typename Object, typename R, typename... Args>
RemotingFunctionRegistrar RegisterRestMember(RemotingServer& server, int32_t method, std::string_view path,
                                             const Object* object, R (Object::*member)(Args...) const) {
    return RouteDetail::Register<R, Args...>(
        server, method, path, [object, member](Args... arguments) -> R {
            return (object->*member)(std::forward<Args>(arguments)...);
        });
}
template <typename Object, typename Member>
RemotingFunctionRegistrar RegisterRestGetMember(RemotingServer& server, std::string_view path, Object* object,
                                                Member member) {
    return RegisterRestMember(server, kHttpMethodGet, path, object, member);
}
template <typename Object, typename Member>
RemotingFunctionRegistrar RegisterRestPostMember(RemotingServer& server, std::string_view path, Object* object,
                                                 Member member) {
    return RegisterRestMember(server, kHttpMethodPost, path, object, member);
}
template <typename Object, typename Member>
RemotingFunctionRegistrar RegisterRestPutMember(RemotingServer& server, std::string_view path, Object* object,
                                                Member member) {
    return RegisterRestMember(server, kHttpMethodPut, path, object, member);
}
template <typename Object, typename Member>
RemotingFunctionRegistrar RegisterRestDeleteMember(RemotingServer& server, std::string_view path, Object* object,
                                                   Member member) {
    return RegisterRestMember(server, kHttpMethodDelete, path, object, member);
}

}  // namespace Vesk::Client
