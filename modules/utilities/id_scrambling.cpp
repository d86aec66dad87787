#include "modules/utilities/id_scrambling.h"

#include "foundation/encodings.h"
#include "foundation/system/guid.h"

namespace Vesk::Client {

namespace {

// The masks shared with the services that issue the scrambled identifiers.
constexpr uint64_t kMask64 = 0x5DEECE66D1B2F3A9ull;
constexpr uint8_t kMask128[16] = {0x3c, 0x91, 0x0e, 0x7a, 0xd2, 0x48, 0xb5, 0x1f,
                                  0x66, 0xc3, 0x29, 0x84, 0xfb, 0x50, 0x17, 0xae};

}  // namespace

uint64_t ScrambleId64(uint64_t identifier)
{
    return identifier ^ kMask64;
}

void ScrambleUuidString(const std::string& input, std::string& output)
{
    uint8_t bytes[16] = {};
    ParseGuidText(bytes, input.c_str());
    for (int index = 0; index < 16; ++index)
        bytes[index] = static_cast<uint8_t>(bytes[index] ^ kMask128[index]);
    output = FormatGuid(bytes);
}

}  // namespace Vesk::Client
