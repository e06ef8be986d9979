// SHA-1 digests (FIPS 180-4) of buffers, strings, streams and files.
#pragma once

#include <array>

#include "Rtl.h"
#include "uKvClasses_Memory.h"

namespace Korvane {

using TSHA1Digest = std::array<Byte, 20>;

// The digest of ASize bytes at ABuffer; size 0 gives the digest of the empty input.
TSHA1Digest KvHashBuffer(const void* ABuffer, Integer ASize);
// ADigest := the digest of the UTF-8 bytes of S (of the empty input for an empty S).
void KvHashString(const String& S, TSHA1Digest& ADigest);

// The digests behind the text forms KvHashStringW, KvHashStream and KvHashFile.

// The digest of the UTF-16 (little-endian) bytes of S, two per character.
TSHA1Digest KvHashStringWDigest(const WideString& S);
// The digest of the stream's bytes from its position (from 0 when AFromStart) to its end.
TSHA1Digest KvHashStreamDigest(TStream* AStream, bool AFromStart);
// The digest of the whole file. The file is opened for reading only and
// without locking it; EFOpenError when it cannot be opened.
TSHA1Digest KvHashFileDigest(const String& AFileName);

// Text forms through the shared coders: base64 with padding, upper-case hex
// or base64url without padding; a value outside TKvBinEncoding gives "".
// Empty input gives the text of the digest of the empty input.

String KvHashBuffer(const void* ABuffer, Integer ASize, TKvBinEncoding AEncoding);
// Over the UTF-8 bytes of S.
String KvHashString(const String& S, const TKvBinEncoding AEncoding);
// Over the bytes of S as they are.
String KvHashStringA(const RawByteString& S, const TKvBinEncoding AEncoding);
// Over the UTF-16 (little-endian) bytes of S.
String KvHashStringW(const WideString& S, const TKvBinEncoding AEncoding);
// Always base64.
String KvHashStream(TStream* AStream, const bool AFromStart);
String KvHashFile(const String& AFileName, const TKvBinEncoding AEncoding);

}  // namespace Korvane
