// GUID creation from the kernel's random source and GUID text.
#include "foundation/system/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace Vesk {

namespace {

void FillRandom(uint8_t* bytes, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // No getrandom (very old kernel or a filtered system call): fall back to the library.
            std::random_device device;
            for (; filled < size; ++filled)
                bytes[filled] = static_cast<uint8_t>(device());
        }
    }
}

}  // namespace

Guid& CreateUuid(Guid& guid)
{
    std::memset(&guid, 0, sizeof(guid));
    uint8_t random[sizeof(Guid)];
    FillRandom(random, sizeof(random));
    std::memcpy(&guid, random, sizeof(guid));
    // RFC 4122: version 4 in the top nibble of the third field, variant bits 10 in data4[0].
    guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFFu) | 0x4000u);
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3Fu) | 0x80u);
    return guid;
}

std::string FormatGuid(const uint8_t* bytes)
{
    char text[37];
    std::snprintf(text, sizeof(text),
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text, 36);
}

std::string FormatGuid(const Guid& guid)
{
    uint8_t bytes[sizeof(Guid)];
    std::memcpy(bytes, &guid, sizeof(bytes));
    return FormatGuid(bytes);
}

}  // namespace Vesk
