// MD5 (RFC 1321): the reference implementation's context with its init,
// update and final steps, and one-call digests of buffers and strings.
#pragma once

#include <array>
#include <cstdint>

#include "Rtl.h"

namespace Korvane {

using TMD5Digest = std::array<Byte, 16>;
// The chaining values A, B, C, D.
using TMD5State = std::array<uint32_t, 4>;
// The number of bits hashed so far, low word first.
using TMD5Count = std::array<uint32_t, 2>;
// The pending partial block.
using TMD5Buffer = std::array<Byte, 64>;
// One block read as little-endian words.
using TMD5Block = std::array<uint32_t, 16>;
// The bit count as it is appended at the end.
using TMD5CBits = std::array<Byte, 8>;

struct TMD5Context {
  TMD5State State;
  TMD5Count Count;
  TMD5Buffer Buffer;
};

void MD5Init(TMD5Context& AContext);
// Whole 64-byte blocks are hashed straight from AInput.
void MD5Update(TMD5Context& AContext, const void* AInput, LongWord ALength);
// Writes the digest, then zeroes the whole context.
void MD5Final(TMD5Context& AContext, TMD5Digest& ADigest);

TMD5Digest MD5Hash(const void* ABuffer, Integer ACount);
// The digest of the string's bytes as 32 upper-case hexadecimal digits.
String MD5Hash(const AnsiString& S);
// The same over the UTF-8 bytes of S.
String MD5Hash(const WideString& S);

}  // namespace Korvane
