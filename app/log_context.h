// Per-thread log context: the line template that log targets use for the lines a thread writes.
// Inside a module's code (a job of its queue) lines carry the module's name in a 26-character
// column; elsewhere the plain template applies.
#pragma once

#include <string>

namespace Vesk::Client {

inline constexpr const char* kPlainLogTemplate = "#H| #L| #M";

// The template "#H| #L| %26s| #M" with the name put in, or the plain template for an empty name.
std::string MakeLogTemplate(const std::string& name);

// Makes itself the calling thread's current log context for its lifetime. Scopes nest strictly
// on one thread (last opened, first ended) and must end on the thread that opened them.
class LogContextScope {
public:
    explicit LogContextScope(const char* name);
    ~LogContextScope();
    LogContextScope(const LogContextScope&) = delete;
    LogContextScope& operator=(const LogContextScope&) = delete;

    const char* Template() const { return template_; }

private:
    std::string buffer_;
    const char* template_ = kPlainLogTemplate;
    LogContextScope* previous_ = nullptr;
};

// The calling thread's current template: its innermost scope's, else the plain template.
// Log targets take it as the source of each line's template.
const char* CurrentLogTemplate();
// The same function under the name the scheduler's callers use.
const char* GetThreadLogTemplate();

}  // namespace Vesk::Client
