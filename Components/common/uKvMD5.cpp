/*
 * Hashes byte runs with MD5. MD5Init sets the start values, MD5Update takes data in portions of
 * varying length and runs Transform on each completed 64-byte block, and MD5Final pads the
 * message, writes the digest and wipes the context. The bit count in the context also tells how
 * full its buffer is, so the two must change together. After MD5Final a context needs MD5Init
 * before it can hash again. The MD5Hash overloads reach this sequence through HashBytes, which
 * runs it on a local context.
 */
#include "uKvMD5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Korvane {

namespace {

// Stores by shifting, so the byte order is the same on every host: 0x67452301 becomes 01 23 45 67.
inline void StoreLE32(Byte* P, uint32_t V) {
  P[0] = static_cast<Byte>(V);
  P[1] = static_cast<Byte>(V >> 8);
  P[2] = static_cast<Byte>(V >> 16);
  P[3] = static_cast<Byte>(V >> 24);
}

// The round functions, in forms with fewer operations than the textbook ones
// and the same values. Macros keep unoptimised (test) builds fast enough to
// hash gigabytes.
#define KV_MD5_F(X, Y, Z) ((Z) ^ ((X) & ((Y) ^ (Z))))
// Z selects here: a set bit of Z takes the bit of X, a clear one that of Y.
#define KV_MD5_G(X, Y, Z) ((Y) ^ ((Z) & ((X) ^ (Y))))
#define KV_MD5_H(X, Y, Z) ((X) ^ (Y) ^ (Z))
#define KV_MD5_I(X, Y, Z) ((Y) ^ ((X) | ~(Z)))

// The arguments are pasted in more than once, so pass plain variables. S runs from 4 to 23 in the
// calls below, which keeps both shifts between 1 and 31. The sums wrap at 32 bits, as MD5
// requires.
#define KV_MD5_STEP(Fn, A, B, C, D, X, S, T) \
  A += KV_MD5_##Fn(B, C, D) + (X) + (T);     \
  A = ((A << S) | (A >> (32 - S))) + B;

void Transform(TMD5State& AState, const Byte* ABlock) {
  // A copy, because ABlock may point anywhere into the caller's input and need not be aligned for
  // 32-bit reads.
  TMD5Block x;
  if constexpr (std::endian::native == std::endian::little)
    std::memcpy(x.data(), ABlock, sizeof(x));
  else
    for (int i = 0; i < 16; ++i) {
      const Byte* p = ABlock + 4 * i;
      x[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
  // The rounds work on copies, since the old chaining values are added back at the end.
  uint32_t a = AState[0], b = AState[1], c = AState[2], d = AState[3];

  // The variables change roles from step to step (a, d, c, b), so after four steps each is back in
  // its place. The order of steps matters because every one reads the result of the step before
  // it.
  KV_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478)
  KV_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756)
  KV_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db)
  KV_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee)
  KV_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf)
  KV_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a)
  KV_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613)
  KV_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501)
  KV_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8)
  KV_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af)
  KV_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1)
  KV_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be)
  KV_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122)
  KV_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193)
  KV_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e)
  KV_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821)

  KV_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562)
  KV_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340)
  KV_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51)
  KV_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
  KV_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d)
  KV_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453)
  KV_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681)
  KV_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
  KV_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6)
  KV_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6)
  KV_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87)
  KV_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed)
  KV_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905)
  KV_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8)
  KV_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9)
  KV_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

  KV_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942)
  KV_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681)
  KV_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122)
  KV_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c)
  KV_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44)
  KV_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9)
  KV_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60)
  KV_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70)
  KV_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6)
  KV_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa)
  KV_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085)
  KV_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05)
  KV_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039)
  KV_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5)
  KV_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8)
  KV_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665)

  KV_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244)
  KV_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97)
  KV_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7)
  KV_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039)
  KV_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3)
  KV_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92)
  KV_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d)
  KV_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1)
  KV_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f)
  KV_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
  KV_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314)
  KV_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1)
  KV_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82)
  KV_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235)
  KV_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
  KV_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391)

  AState[0] += a;
  AState[1] += b;
  AState[2] += c;
  AState[3] += d;
}

#undef KV_MD5_STEP
#undef KV_MD5_F
#undef KV_MD5_G
#undef KV_MD5_H
#undef KV_MD5_I

String DigestToHex(const TMD5Digest& ADigest) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  String LText(32, u'0');
  for (size_t i = 0; i < ADigest.size(); ++i) {
    // High digit first: byte 6 with the value 0x3F puts "3F" at positions 12 and 13.
    LText[2 * i] = kDigits[ADigest[i] >> 4];
    LText[2 * i + 1] = kDigits[ADigest[i] & 0x0F];
  }
  return LText;
}

}  // namespace

void MD5Init(TMD5Context& AContext) {
  AContext.State = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  // A zero count also marks the buffer as empty, as MD5Update derives its fill position from it.
  AContext.Count = {0, 0};
  AContext.Buffer.fill(0);
}

void MD5Update(TMD5Context& AContext, const void* AInput, LongWord ALength) {
  const Byte* LInput = static_cast<const Byte*>(AInput);
  // Bits to bytes, then modulo 64: after 70 bytes the count is 560, 560 >> 3 is 70, and 6 bytes
  // are pending.
  uint32_t LIndex = (AContext.Count[0] >> 3) & 0x3F;
  // The low word carries into the high one; the bits of Length * 8 that do
  // not fit 32 bits are Length shr 29.
  uint32_t LBits = ALength << 3;
  AContext.Count[0] += LBits;
  if (AContext.Count[0] < LBits) ++AContext.Count[1];
  AContext.Count[1] += ALength >> 29;

  uint32_t LPartLen = 64 - LIndex;
  uint32_t i = 0;
  // With 6 bytes pending and 200 new ones, 58 complete the buffer, the blocks at 58 and 122 are
  // hashed from the input, and the last 14 bytes wait in the buffer.
  if (ALength >= LPartLen) {
    std::memcpy(&AContext.Buffer[LIndex], LInput, LPartLen);
    Transform(AContext.State, AContext.Buffer.data());
    for (i = LPartLen; i + 63 < ALength; i += 64) Transform(AContext.State, LInput + i);
    LIndex = 0;
  }
  if (ALength > i) std::memcpy(&AContext.Buffer[LIndex], LInput + i, ALength - i);
}

void MD5Final(TMD5Context& AContext, TMD5Digest& ADigest) {
  TMD5CBits LBits;
  // The count is saved before padding, because the MD5Update calls below add the padding to it.
  StoreLE32(LBits.data(), AContext.Count[0]);
  StoreLE32(LBits.data() + 4, AContext.Count[1]);

  static constexpr Byte kPadding[64] = {0x80};
  uint32_t LIndex = (AContext.Count[0] >> 3) & 0x3F;
  // Pads to 56 modulo 64, which leaves exactly 8 bytes for the count. The length is 1 to 64, never
  // 0: 55 pending bytes get 1, 56 get 64.
  uint32_t LPadLen = LIndex < 56 ? 56 - LIndex : 120 - LIndex;
  MD5Update(AContext, kPadding, LPadLen);
  MD5Update(AContext, LBits.data(), 8);

  for (int i = 0; i < 4; ++i) StoreLE32(ADigest.data() + 4 * i, AContext.State[i]);
  // The context may hold key material (Digest authentication hashes passwords).
  volatile Byte* LContext = reinterpret_cast<volatile Byte*>(&AContext);
  // Volatile stores must be carried out; plain ones to a context that is not read again could be
  // optimised away.
  for (size_t i = 0; i < sizeof(AContext); ++i) LContext[i] = 0;
}

namespace {

// In pieces, so that no length is cut to the 32 bits MD5Update takes.
TMD5Digest HashBytes(const void* ABuffer, size_t ACount) {
  TMD5Context LContext;
  TMD5Digest LDigest;
  MD5Init(LContext);
  const Byte* p = static_cast<const Byte*>(ABuffer);
  // An input of 2.5 GiB goes in as 2^30, 2^30 and 2^29 bytes. With ACount 0 the loop is skipped
  // and the result is the digest of the empty message.
  for (constexpr size_t cPiece = size_t(1) << 30; ACount > 0;) {
    const size_t LPiece = std::min(ACount, cPiece);
    MD5Update(LContext, p, static_cast<LongWord>(LPiece));
    p += LPiece;
    ACount -= LPiece;
  }
  MD5Final(LContext, LDigest);
  return LDigest;
}

}  // namespace

// ACount is signed, so it is checked before it becomes an unsigned length.
TMD5Digest MD5Hash(const void* ABuffer, Integer ACount) { return HashBytes(ABuffer, RangeChecked<LongWord>(ACount)); }

// Hashes the bytes as stored. Non-ASCII text matches the WideString overload only if those bytes
// are UTF-8.
String MD5Hash(const AnsiString& S) { return DigestToHex(HashBytes(S.data(), S.size())); }

String MD5Hash(const WideString& S) {
  std::string LUtf8 = StringToUtf8(S);
  return DigestToHex(HashBytes(LUtf8.data(), LUtf8.size()));
}

}  // namespace Korvane
