// One-call base64 and base64url conversions between streams, byte arrays,
// memory blocks and strings, through the shared coders of uKvNetEncoding.
// There is no base64url decoder: the base64 decoders read both alphabets.
#pragma once

#include "Rtl.h"

namespace Korvane {

// The rest of Input, encoded into Output; answers the characters written.
Integer KvEncodeBase64(TStream* Input, TStream* Output);
AnsiString KvEncodeBase64(TStream* Input);
// The string's bytes as they are.
AnsiString KvEncodeBase64(const AnsiString& S);
// The UTF-8 bytes of S.
AnsiString KvEncodeBase64(const WideString& S);
AnsiString KvEncodeBase64(const TBytes& Bytes);
AnsiString KvEncodeBase64(const void* Buffer, Cardinal Size);

Integer KvEncodeBase64Url(TStream* Input, TStream* Output);
AnsiString KvEncodeBase64Url(TStream* Input);
AnsiString KvEncodeBase64Url(const AnsiString& S);
AnsiString KvEncodeBase64Url(const WideString& S);
AnsiString KvEncodeBase64Url(const TBytes& Bytes);
AnsiString KvEncodeBase64Url(const void* Buffer, Cardinal Size);

// The decoded bytes of S, written to Output.
void KvDecodeBase64(const RawByteString& S, TStream* Output);
// The rest of Input, decoded into Output; answers the bytes written.
Integer KvDecodeBase64(TStream* Input, TStream* Output);
TBytes KvDecodeBase64(const WideString& S);
TBytes KvDecodeBase64(const RawByteString& S);
// A new block of the memory manager, which the caller frees; nil and Size 0
// for an empty result.
void* KvDecodeBase64(const RawByteString& S, Cardinal& Size);

}  // namespace Korvane
