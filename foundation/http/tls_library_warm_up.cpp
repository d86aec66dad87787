// TlsLibraryWarmUp: OpenSSL's one-time set-up on a thread of its own.
#include "foundation/http/tls_library_warm_up.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "foundation/system/thread.h"

namespace Vesk {

void TlsLibraryWarmUp::WarmUp()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    unsigned char seed[16];
    (void)RAND_bytes(seed, sizeof(seed));
    // The algorithms a context fetches stay cached in OpenSSL's default library context.
    if (SSL_CTX* context = SSL_CTX_new(TLS_method()))
        SSL_CTX_free(context);
}

TlsLibraryWarmUp::TlsLibraryWarmUp()
{
    thread = StartNamedThread([](void*) { WarmUp(); }, nullptr, ThreadName("TlsInit"), 256 * 1024);
}

TlsLibraryWarmUp::~TlsLibraryWarmUp()
{
    if (thread != nullptr)
        thread->Join();
}

}  // namespace Vesk
