// SHA-1 digests (FIPS 180-4) of buffers, strings, streams and files.
#pragma once

#include <array>

#include "Rtl.h"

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
