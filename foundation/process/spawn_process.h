// SpawnProcess: starting a detached child and owning it, with a Failure when it cannot start.
// The UI process, the game, the launcher client and installers are started through it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "foundation/process/process.h"

namespace Vesk {

// Starts application (a path, UTF-8) in workingDirectory ("" or null: the caller's) with the
// arguments as argv[1..] (see processSpawnA). options may carry extra environment variables: pass
// secrets such as auth tokens there, not as arguments. On success the owned handle of the child;
// on failure the Failure of Failure::FromPlatformError with the errno of the failed start and the
// context "processSpawnW failed:" (its code and "platformErrorCode_int" hold the errno value).
MaybeType<Failure, std::unique_ptr<ScopedHandle>> SpawnProcess(const std::string& application,
                                                               const std::string& workingDirectory,
                                                               const std::vector<std::string>& arguments,
                                                               bool quoteOnlyWhenNeeded,
                                                               const SpawnOptions* options = nullptr);
// The same from UTF-16 texts; workingDirectory may be null.
MaybeType<Failure, std::unique_ptr<ScopedHandle>> SpawnProcess(const char16_t* application,
                                                               const char16_t* workingDirectory,
                                                               const std::vector<std::u16string>& arguments,
                                                               bool quoteOnlyWhenNeeded,
                                                               const SpawnOptions* options = nullptr);

}  // namespace Vesk
