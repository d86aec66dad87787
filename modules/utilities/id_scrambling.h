// Identifier scrambling: the services hand out some player identifiers in a scrambled form (the
// "obfuscated..." fields). Each routine combines an identifier with a fixed mask by exclusive or,
// so one call scrambles and a second call gives the plain identifier back.
//
// This is a fixed, public transformation kept only so that both forms of an identifier match.
// It hides nothing: anyone holding one form can compute the other. Never rely on it to protect
// an identifier.
#pragma once

#include <cstdint>
#include <string>

namespace Vesk::Client {

// The identifier exclusive-or the 64-bit mask.
uint64_t ScrambleId64(uint64_t identifier);

// Reads the input as UUID text (at most 36 characters; '-' skipped anywhere; other characters in
// pairs, a non-hexadecimal digit counting as 0; bytes not reached are 0), combines the 16 bytes
// with the 128-bit mask and replaces `output` with the lower-case 8-4-4-4-12 text.
void ScrambleUuidString(const std::string& input, std::string& output);

}  // namespace Vesk::Client
