// SpawnProcess over processSpawnW.
#include "foundation/process/spawn_process.h"

#include <cerrno>


namespace Vesk {

MaybeType<Failure, std::unique_ptr<ScopedHandle>> SpawnProcess(const char16_t* application,
                                                               const char16_t* workingDirectory,
                                                               const std::vector<std::u16string>& arguments,
                                                               bool quoteOnlyWhenNeeded,
                                                               const SpawnOptions* options)
{
    auto handle = std::make_unique<ScopedHandle>();
    std::vector<const char16_t*> texts;
    texts.reserve(arguments.size());
    for (const std::u16string& argument : arguments)
        texts.push_back(argument.c_str());
    if (!processSpawnW(application, workingDirectory, static_cast<int>(texts.size()),
                       texts.empty() ? nullptr : texts.data(), handle.get(), quoteOnlyWhenNeeded, options)) {
        const int error = errno;
        handle.reset();
        return Failure::FromPlatformError(error, "processSpawnW failed:");
    }
    return handle;
}

// Linux paths and arguments are bytes: the UTF-8 form goes straight to the narrow spawn, so text
// that is not valid UTF-8 is passed on unchanged rather than mangled by a round trip.
MaybeType<Failure, std::unique_ptr<ScopedHandle>> SpawnProcess(const std::string& application,
                                                               const std::string& workingDirectory,
                                                               const std::vector<std::string>& arguments,
                                                               bool /*quoteOnlyWhenNeeded*/,
                                                               const SpawnOptions* options)
{
    auto handle = std::make_unique<ScopedHandle>();
    if (!processSpawnA(application.c_str(), workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                       arguments, handle.get(), options)) {
        const int error = errno;
        handle.reset();
        return Failure::FromPlatformError(error, "processSpawnW failed:");
    }
    return handle;
}

}  // namespace Vesk
