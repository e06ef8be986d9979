// RSA keys between the CryptoAPI key blobs and DER (SubjectPublicKeyInfo,
// PKCS #1 RSAPrivateKey), and the base64 body of PEM text.
//
// DER is written with minimal INTEGERs (leading zero bytes dropped, one 0x00
// kept before a set top bit), so strict readers take every key; reading
// accepts padded ones too. A PKCS #8 private key's header is parsed: a key
// of an algorithm other than RSA is "Invalid PEM Data".
#pragma once

#include "Rtl.h"
#include "uKvClasses.h"
#include "uKvWinCrypt.h"

namespace Korvane {

enum TPEMBlockType : uint8_t { pemPublicKey,
                               pemPrivateKey,
                               pemCertificate };

// Reads DER forwards; writes it backwards (each element's bytes reversed,
// innermost and last element first), to be reversed once at the end.
class TDERStream : public TKvMemoryStream {
 public:
  KV_CLASS(TDERStream, TKvMemoryStream, u"uKvCryptUtils")
  TDERStream() : TKvMemoryStream(1024) {}

  // Drops 0x00 bytes at the position.
  void SkipNulls();
  // Short form, 0x80 (0), 0x81 and 0x82; "Invalid Data (too long)" for
  // others. Zero bytes that follow are consumed and not counted.
  Word ReadLength();
  // Least significant byte first, leading zeros dropped.
  TBytes ReadUnsignedInt();

  void WriteLength(Word ALength);
  void WriteUnsignedInt(Int64 AValue);
  // ABuffer least significant byte first; ASize of 1 or more.
  void WriteIntBuf(const void* ABuffer, Integer ASize);

  Int64 Remaining() { return Size() - Position(); }
};

void ReverseBytes(void* ABuffer, Cardinal ALength);
void ReverseBytes(TBytes& ABytes);

// The first block of the type, markers included, each line ended by CR LF.
bool GetPEMBlock(TStream* AStream, TPEMBlockType AType, String& ABlock);

// The decoded body of the blocks of the type (blocks one after the other
// are joined); empty, with an empty name, when there is none.
TBytes DecodePEMData(const String& AText, TPEMBlockType AType);
TBytes DecodePEMData(TStream* AStream, TPEMBlockType AType);
TBytes DecodePEMData(TStream* AStream, TPEMBlockType AType, String& ABlockName);

// A new TDERStream, position at the end; the caller frees it.
TKvMemoryStream* PUBBlobToDER(const TBytes& ABlob);
// Empty for any failure when ARaiseException is off (not for an empty array).
TBytes DERToPUBBlob(const TBytes& ADER, bool ARaiseException);
TBytes DERToPUBBlob(TDERStream* ADER, bool ARaiseException);
// A private-key blob, with or without the PVK header; the caller frees the result.
TKvMemoryStream* PrivKeyToDER(const TBytes& ABlob);
TKvMemoryStream* PrivKeyToDER(TKvMemoryStream* AStream);
TBytes DERToPrivKey(const TBytes& ADER, TKvPrivKeyFormat AFormat);
TBytes DERToPrivKey(TDERStream* ADER, TKvPrivKeyFormat AFormat);

}  // namespace Korvane
