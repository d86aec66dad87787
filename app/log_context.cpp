// Per-thread log context.
#include "app/log_context.h"

#include <cstdio>

namespace Vesk::Client {

namespace {
thread_local LogContextScope* currentScope = nullptr;
}

std::string MakeLogTemplate(const std::string& name)
{
    if (name.empty())
        return kPlainLogTemplate;
    const int length = std::snprintf(nullptr, 0, "#H| #L| %26s| #M", name.c_str());
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "#H| #L| %26s| #M", name.c_str());
    return text;
}

LogContextScope::LogContextScope(const char* name) : previous_(currentScope)
{
    if (name != nullptr && name[0] != '\0') {
        buffer_ = MakeLogTemplate(name);
        template_ = buffer_.c_str();
    }
    currentScope = this;
}

LogContextScope::~LogContextScope()
{
    currentScope = previous_;
}

const char* CurrentLogTemplate()
{
    return currentScope != nullptr ? currentScope->Template() : kPlainLogTemplate;
}

const char* GetThreadLogTemplate()
{
    return CurrentLogTemplate();
}

}  // namespace Vesk::Client
