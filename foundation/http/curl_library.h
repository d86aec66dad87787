// libcurl loaded at run time: the executable does not link it, so its large tree of dependencies
// is mapped on a thread of its own instead of by the dynamic loader before main. Every call into
// libcurl goes through the table of function pointers filled here. Brings in curl: include it only
// from .cpp files that call libcurl.
#pragma once

#include <string>

#include <curl/curl.h>

namespace Vesk {

// The libcurl functions this program calls, in the order the loader looks them up. The pointers
// have the exact types of curl.h's declarations; the setopt/getinfo ones are variadic like the
// originals, so each call passes its value as curl.h documents it (long, curl_off_t, a pointer).
#define VESK_CURL_FUNCTIONS(X)                  \
    X(globalInit, curl_global_init)             \
    X(globalCleanup, curl_global_cleanup)       \
    X(versionInfo, curl_version_info)           \
    X(free, curl_free)                          \
    X(easyInit, curl_easy_init)                 \
    X(easySetopt, curl_easy_setopt)             \
    X(easyGetinfo, curl_easy_getinfo)           \
    X(easyPerform, curl_easy_perform)           \
    X(easyPause, curl_easy_pause)               \
    X(easyReset, curl_easy_reset)               \
    X(easyCleanup, curl_easy_cleanup)           \
    X(easyStrerror, curl_easy_strerror)         \
    X(easyEscape, curl_easy_escape)             \
    X(multiInit, curl_multi_init)               \
    X(multiSetopt, curl_multi_setopt)           \
    X(multiAddHandle, curl_multi_add_handle)    \
    X(multiRemoveHandle, curl_multi_remove_handle) \
    X(multiPerform, curl_multi_perform)         \
    X(multiPoll, curl_multi_poll)               \
    X(multiWakeup, curl_multi_wakeup)           \
    X(multiInfoRead, curl_multi_info_read)      \
    X(multiTimeout, curl_multi_timeout)         \
    X(multiFdset, curl_multi_fdset)             \
    X(multiCleanup, curl_multi_cleanup)         \
    X(shareInit, curl_share_init)               \
    X(shareSetopt, curl_share_setopt)           \
    X(shareCleanup, curl_share_cleanup)         \
    X(slistAppend, curl_slist_append)           \
    X(slistFreeAll, curl_slist_free_all)

struct CurlFunctions {
#define VESK_CURL_MEMBER(member, symbol) decltype(&::symbol) member = nullptr;
    VESK_CURL_FUNCTIONS(VESK_CURL_MEMBER)
#undef VESK_CURL_MEMBER
};

// The soname the process loads. A process that also links libcurl gets the same instance.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// The longest a caller waits for a load that another thread is running.
inline constexpr int kCurlLoadWaitMs = 10000;

// How long after its start CurlGlobalWarmUp's thread waits before it loads libcurl. Opening the
// library holds the dynamic loader's lock for its whole duration (over ten milliseconds), and
// every thread creation waits for that lock: loaded during start-up, it would delay the start by
// as much as it saves before main. Users that need libcurl sooner load it at once.
inline constexpr int kCurlWarmUpDelayMs = 1000;

// The process's libcurl, loaded on first use: on the calling thread when no load has started,
// else after waiting (at most kCurlLoadWaitMs) for the thread that runs it (CurlGlobalWarmUp's,
// or another user's).
// When the process holds counts (AcquireCurlGlobal), libcurl's global set-up has run before this
// returns. Null when the library cannot be loaded or did not load in time; then *error, when
// given, says why. Any thread; the result of a finished load is kept for the process's life.
const CurlFunctions* LoadCurl(std::string* error = nullptr);

// The loaded table. Only after LoadCurl returned it (the loaded table never changes afterwards).
const CurlFunctions& CurlApi();

namespace Detail {

// Opens the named library and looks every function up, into `functions`. False, with the reason
// in `error` (the loader's text or the missing function's name), when either fails.
bool LoadCurlFunctions(const char* libraryName, CurlFunctions& functions, std::string& error);

// Tests only: forgets the process's load result, so that the next LoadCurl opens `libraryName`.
// Only while nothing uses libcurl and no count is held; a library already opened stays mapped.
void ResetCurlLibraryForTesting(const char* libraryName);

}  // namespace Detail

}  // namespace Vesk
