// What the built-in "Help" answers: the "Brief" and "Console" descriptions of functions, types and
// events, the type texts and usage lines they print, the list document and the description of one
// named target (the "Full" and "Epytext" formats come from RemotingHelpProvider), and the answer to
// a console command that names no function.
//
// Everything here reads declarations it is given and writes only into the value it is given; it
// takes no lock. Callers pass copies of the manager's tables (RemotingHelpCatalog::FromServer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/binding/binding_event.h"
#include "foundation/binding/binding_function.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/binding/binding_type.h"
#include "foundation/conversion/remoting_help_provider.h"
#include "foundation/values/binding_property.h"
#include "foundation/values/binding_result.h"

namespace Vesk {

class RemotingServer;
struct RemotingFunctionInfo;

using RemotingHelpFormat = RemotingHelpProvider::HelpFormat;

// Native type of the built-in enum "RemotingPrivilege".
enum class RemotingPrivilege : uint8_t {
    None = 0,
    User = 127,
    Admin = 254,
    Local = 255,
};

inline constexpr const char* kUnknownHelpTargetMessage = "Unknown function, type or event '%1'.";
inline constexpr const char* kUnknownCommandMessage = "Unknown command '%1'.";
inline constexpr const char* kUnknownEventMessage = "Unknown event: %1";
inline constexpr const char* kUnsupportedBuiltinMessage = "Unsupported builtin function";
// Console suggestions are made for typed names of at least this many characters, and at most
// kMaxConsoleSuggestions are listed.
inline constexpr size_t kMinConsoleSuggestionLength = 3;
inline constexpr size_t kMaxConsoleSuggestions = 5;

// Copies of a server's tables, read by help without a lock. Functions are kept in the order of the
// manager's table; types and events likewise.
struct RemotingHelpCatalog {
    std::vector<const BindingFunction*> functions;
    std::vector<const BindingType*> types;
    std::vector<const BindingEvent*> events;
    std::unordered_map<const BindingFunction*, const RemotingFunctionInfo*> infos;

    // Each table copied under the manager's lock, each info looked up under the info lock.
    static RemotingHelpCatalog FromServer(const RemotingServer& server);
    // The same from a plain manager (no infos).
    static RemotingHelpCatalog FromManager(const BindingManager& manager);

    const RemotingFunctionInfo* FindInfo(const BindingFunction* function) const;
    // Exact names, or the first name equal without regard to ASCII case in table order.
    const BindingFunction* FindFunction(std::string_view name, bool exactNames) const;
    const BindingType* FindType(std::string_view name, bool exactNames) const;
    const BindingEvent* FindEvent(std::string_view name, bool exactNames) const;
};

// The overriding reference when its kind is set, else the declared one.
const BindingTypeRef& EffectiveTypeRef(const BindingTypeRef& declared, const BindingTypeRef& overriding) noexcept;

// "vector of %1", "map of %1", the enum's or struct's name ("enum"/"struct" without a
// declaration), or the kind's name; the empty text for kind 0.
std::string HelpTypeText(const BindingTypeRef& reference);

// The "Console" type description of a reference into `target`: a member named after an enum or
// struct holding its description, else `target` becomes the type text. A declaration met again
// inside its own description (a record that holds itself through a vector or map) is written as
// its type text there, so that self-referencing records end.
void WriteHelpTypeDescription(BindingProperty& target, const BindingTypeRef& reference);
// The "Console" description of a function ("description", "arguments", "returns", "help",
// "async", and with an info "url", "http_method", "privilege", "auth").
void WriteHelpFunctionDescription(BindingProperty& target, const BindingFunction& function,
                                  const RemotingFunctionInfo* info);
// The "Console" description of an event ("description", "type").
void WriteHelpEventDescription(BindingProperty& target, const BindingEvent& event);
// The function's name, " [name]" per bool argument, then " <name>" or " [<name>]" per other one.
std::string HelpUsageLine(const BindingFunction& function);

// The list document ("functions", "types", "events") in `format`.
void WriteHelpList(BindingProperty& document, const RemotingHelpCatalog& catalog, int32_t format);
// The description of `target` (function, then type, then event) into `result`'s value; fails the
// result with kUnknownHelpTargetMessage when nothing has that name.
void WriteHelpTarget(BindingResult& result, const RemotingHelpCatalog& catalog, const std::string& target,
                     int32_t format, bool exactNames);
// The whole "Help" answer: the list (default "Brief") when the target is none or empty, else the
// target's description (default "Console"). Null pointers mean "not given".
BindingResult AnswerHelp(const RemotingHelpCatalog& catalog, const std::string* target, const int32_t* format,
                         bool exactNames);

// The function a console command names (equal without regard to ASCII case, first in list order).
// None: null, and `failure` fails with "Unknown command '<name>'." or, when names of at least three
// characters contain the typed one (ignoring case), with {"message", "suggestions": up to five}.
const BindingFunction* ResolveConsoleCommandName(BindingResult& failure, std::string_view commandName,
                                                 const std::vector<const BindingFunction*>& visibleFunctions);

// True when the texts are equal with A-Z taken as a-z (every other byte must match).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

// The function table of a manager in table order.
std::vector<const BindingFunction*> VisibleFunctionList(const BindingManager& manager);

}  // namespace Vesk
