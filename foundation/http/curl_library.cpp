// The run-time load of libcurl, the process-wide count of its users (whose first holder runs
// curl_global_init and whose last runs curl_global_cleanup) and the start-up warm-up thread.
#include "foundation/http/curl_library.h"

#include <dlfcn.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/http/http_client.h"
#include "foundation/system/thread.h"

namespace Vesk {

namespace {

enum class LoadState { kNotStarted, kLoading, kLoaded, kFailed };
enum class InitState { kNone, kRunning, kDone };

// The load and the global set-up share one lock, never held while the library is opened or
// while curl_global_init/curl_global_cleanup run: a count taken or given back (App's, on the main
// thread) never waits for them.
struct CurlProcessState {
    std::mutex lock;
    std::condition_variable changed;
    std::string libraryName = kCurlLibraryName;
    LoadState load = LoadState::kNotStarted;
    std::string loadError;
    CurlFunctions functions;  // written once, before load becomes kLoaded
    int users = 0;
    InitState init = InitState::kNone;
    bool warmUpStopping = false;  // CurlGlobalWarmUp is going: its thread leaves without loading
};

CurlProcessState& Process()
{
    static CurlProcessState* state = new CurlProcessState();  // outlives every static user
    return *state;
}

// Brings libcurl's global set-up in line with the count: set up while counts are held (once the
// library is there), cleaned up when the last went back. Called with the lock held; gives it up
// around curl_global_init and curl_global_cleanup, and looks again afterwards, since counts may
// have come and gone meanwhile. While another thread runs one of them, that thread looks again.
void Reconcile(CurlProcessState& state, std::unique_lock<std::mutex>& held)
{
    bool changed = false;
    while (state.load == LoadState::kLoaded && state.init != InitState::kRunning) {
        const bool setUp = state.init == InitState::kNone && state.users > 0;
        const bool cleanUp = state.init == InitState::kDone && state.users == 0;
        if (!setUp && !cleanUp)
            break;
        state.init = InitState::kRunning;
        held.unlock();
        if (setUp)
            state.functions.globalInit(CURL_GLOBAL_ALL);
        else
            state.functions.globalCleanup();
        held.lock();
        state.init = setUp ? InitState::kDone : InitState::kNone;
        changed = true;
    }
    if (changed)
        state.changed.notify_all();
}

bool Settled(const CurlProcessState& state)
{
    if (state.load == LoadState::kFailed)
        return true;
    return state.load == LoadState::kLoaded && state.init != InitState::kRunning;
}

}  // namespace

namespace Detail {

bool LoadCurlFunctions(const char* libraryName, CurlFunctions& functions, std::string& error)
{
    // RTLD_LOCAL: curl's symbols serve this table only. A process that links libcurl already
    // gets its loaded copy back (same soname).
    void* library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = std::string("libcurl could not be loaded: ") + (reason != nullptr ? reason : libraryName);
        return false;
    }
    CurlFunctions found;
#define VESK_CURL_LOOKUP(member, symbol)                                                                   \
    found.member = reinterpret_cast<decltype(found.member)>(dlsym(library, #symbol));                      \
    if (found.member == nullptr) {                                                                         \
        error = std::string("libcurl could not be loaded: ") + libraryName + " has no function " #symbol; \
        dlclose(library);                                                                                  \
        return false;                                                                                      \
    }
    VESK_CURL_FUNCTIONS(VESK_CURL_LOOKUP)
#undef VESK_CURL_LOOKUP
    // The library stays open for the process's life: its functions are called until exit.
    functions = found;
    return true;
}

void ResetCurlLibraryForTesting(const char* libraryName)
{
    CurlProcessState& state = Process();
    std::lock_guard<std::mutex> guard(state.lock);
    state.libraryName = libraryName;
    state.load = LoadState::kNotStarted;
    state.loadError.clear();
    state.init = InitState::kNone;
}

}  // namespace Detail

const CurlFunctions* LoadCurl(std::string* error)
{
    CurlProcessState& state = Process();
    std::unique_lock<std::mutex> held(state.lock);
    if (state.load == LoadState::kNotStarted) {
        state.load = LoadState::kLoading;
        const std::string name = state.libraryName;
        held.unlock();
        CurlFunctions functions;
        std::string loadError;
        const bool loaded = Detail::LoadCurlFunctions(name.c_str(), functions, loadError);
        held.lock();
        if (loaded) {
            state.functions = functions;
            state.load = LoadState::kLoaded;
        } else {
            state.loadError = loadError;
            state.load = LoadState::kFailed;
        }
        state.changed.notify_all();
    }
    Reconcile(state, held);
    if (!state.changed.wait_for(held, std::chrono::milliseconds(kCurlLoadWaitMs), [&] { return Settled(state); })) {
        if (error != nullptr)
            *error = "libcurl could not be loaded: " + state.libraryName + " did not finish loading within " +
                     std::to_string(kCurlLoadWaitMs) + " ms";
        return nullptr;
    }
    if (state.load == LoadState::kFailed) {
        if (error != nullptr)
            *error = state.loadError;
        return nullptr;
    }
    return &state.functions;
}

const CurlFunctions& CurlApi()
{
    return Process().functions;
}

void AcquireCurlGlobal()
{
    CurlProcessState& state = Process();
    std::unique_lock<std::mutex> held(state.lock);
    ++state.users;
    // Before the load the set-up is left to the thread that finishes it (LoadCurl), so that a
    // count is taken without waiting for the load.
    Reconcile(state, held);
}

void ReleaseCurlGlobal()
{
    CurlProcessState& state = Process();
    std::unique_lock<std::mutex> held(state.lock);
    if (state.users == 0)
        return;
    --state.users;
    Reconcile(state, held);
}

namespace {

// The warm-up thread: loads libcurl once start-up is over (kCurlWarmUpDelayMs), unless a user
// has asked for it before (it then waits for that load) or the process is ending.
void RunCurlWarmUp(void*)
{
    // OpenSSL's own set-up (its configuration file, providers and random generator: milliseconds)
    // is the part of libcurl's global set-up that start-up needs too (the machine id, the local
    // API's TLS): it runs here at once, while the main thread goes on.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    RAND_status();
    // The algorithms a TLS context fetches stay cached in OpenSSL's default library context.
    if (SSL_CTX* context = SSL_CTX_new(TLS_method()))
        SSL_CTX_free(context);
    CurlProcessState& state = Process();
    {
        std::unique_lock<std::mutex> held(state.lock);
        state.changed.wait_for(held, std::chrono::milliseconds(kCurlWarmUpDelayMs),
                               [&] { return state.warmUpStopping || state.load != LoadState::kNotStarted; });
        if (state.warmUpStopping && state.load == LoadState::kNotStarted)
            return;
    }
    LoadCurl();
}

}  // namespace

CurlGlobalWarmUp::CurlGlobalWarmUp()
{
    // The count is taken here, so that the loading thread also runs the global set-up.
    AcquireCurlGlobal();
    {
        CurlProcessState& state = Process();
        std::lock_guard<std::mutex> guard(state.lock);
        state.warmUpStopping = false;
    }
    thread = StartNamedThread(&RunCurlWarmUp, nullptr, ThreadName("CurlInit"), 256 * 1024);
}

CurlGlobalWarmUp::~CurlGlobalWarmUp()
{
    if (thread != nullptr) {
        CurlProcessState& state = Process();
        {
            std::lock_guard<std::mutex> guard(state.lock);
            state.warmUpStopping = true;
        }
        state.changed.notify_all();
        thread->Join();
    }
    ReleaseCurlGlobal();
}

}  // namespace Vesk
