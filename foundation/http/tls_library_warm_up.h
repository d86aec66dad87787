// A thread that sets up OpenSSL while the process starts.
#pragma once

#include <memory>

namespace Vesk {

class ThreadHandle;

// OpenSSL's first use costs milliseconds: its configuration and providers, the seeding of its
// random generator, the first fetch of a TLS context's algorithms. This runs all three on a
// thread of its own so that the main thread's first TLS context, certificate or random token
// finds them done (or waits, inside OpenSSL, only for the rest). The destructor joins the thread.
// Made first thing in the process's start.
class TlsLibraryWarmUp {
public:
    TlsLibraryWarmUp();
    ~TlsLibraryWarmUp();
    TlsLibraryWarmUp(const TlsLibraryWarmUp&) = delete;
    TlsLibraryWarmUp& operator=(const TlsLibraryWarmUp&) = delete;

    // Runs the same set-up on the calling thread (the thread's body).
    static void WarmUp();

private:
    std::unique_ptr<ThreadHandle> thread;
};

}  // namespace Vesk
