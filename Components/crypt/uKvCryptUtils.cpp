#include "uKvCryptUtils.h"

#include <algorithm>
#include <cstring>

#include "uKvNetEncoding.h"

namespace Korvane {

namespace {

constexpr Cardinal PvkMagic = 0xB0B5F11E;
constexpr Cardinal Rsa1Magic = 0x31415352;
constexpr Cardinal Rsa2Magic = 0x32415352;
constexpr Cardinal CalgRsaKeyx = 0xA400;
constexpr Byte PublicKeyBlob = 6;
constexpr Byte PrivateKeyBlob = 7;

// SEQUENCE { OID 1.2.840.113549.1.1.1, NULL }
const Byte RsaAlgorithmId[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

const Char* const InvalidKeyLength = u"Invalid KeyLength";
const Char* const InvalidPEMData = u"Invalid PEM Data";

const Char* const PublicBegin = u"-----BEGIN PUBLIC KEY-----";
const Char* const PublicEnd = u"-----END PUBLIC KEY-----";
const Char* const Pkcs1Begin = u"-----BEGIN RSA PRIVATE KEY-----";
const Char* const Pkcs1End = u"-----END RSA PRIVATE KEY-----";
const Char* const Pkcs8Begin = u"-----BEGIN PRIVATE KEY-----";
const Char* const Pkcs8End = u"-----END PRIVATE KEY-----";
const Char* const CertBegin = u"-----BEGIN CERTIFICATE-----";
const Char* const CertEnd = u"-----END CERTIFICATE-----";
const Char* const EcLabels[] = {u"ECDSA_P256 PRIVATE KEY", u"ECDSA_P384 PRIVATE KEY", u"ECDSA_P521 PRIVATE KEY"};

String BeginLine(const String& ALabel) { return u"-----BEGIN " + ALabel + u"-----"; }
String EndLine(const String& ALabel) { return u"-----END " + ALabel + u"-----"; }

void Put(TStream* AStream, Byte AValue) { AStream->WriteBuffer(&AValue, 1); }

// Bytes the stream must still hold, checked before anything is allocated for them.
void Need(TDERStream* AStream, Int64 ACount) {
  if (ACount > AStream->Remaining()) throw Exception(u"Unexpected EOF");
}

void Expect(TKvMemoryStream* AStream, Byte AValue) {
  const Byte b = AStream->ReadByte();
  if (b != AValue) throw Exception(u"Invalid data. %d expected, %d returned.", {Integer(AValue), Integer(b)});
}

// A long-form length of 1 to 4 bytes, most significant first.
Cardinal ReadLongLength(TKvMemoryStream* AStream) {
  const Byte b = AStream->ReadByte();
  if (b < 0x81 || b > 0x84) throw Exception(InvalidPEMData);
  Cardinal n = 0;
  for (Byte i = 0; i < b - 0x80; ++i) n = (n << 8) | AStream->ReadByte();
  return n;
}

// The significant bytes of a little-endian number: at least one.
Integer Significant(const Byte* AData, Integer ASize) {
  while (ASize > 1 && AData[ASize - 1] == 0) --ASize;
  return ASize;
}

// A value read least significant byte first, at its size in the blob.
void PutPadded(TStream* AStream, const TBytes& AValue, size_t ASize) {
  if (AValue.size() > ASize) throw Exception(InvalidKeyLength);
  TBytes v(ASize, 0);
  std::copy(AValue.begin(), AValue.end(), v.begin());
  if (ASize) AStream->WriteBuffer(v.data(), static_cast<Int64>(ASize));
}

void FinishReversed(TDERStream* AStream) {
  ReverseBytes(AStream->Buffer(), static_cast<Cardinal>(AStream->Size()));
  AStream->SetPosition(AStream->Size());
}

void WriteSequenceHeader(TDERStream* AStream, Byte ATag) {
  if (AStream->Size() > 0xFFFF) throw Exception(InvalidKeyLength);
  AStream->WriteLength(static_cast<Word>(AStream->Size()));
  Put(AStream, ATag);
}

// A short or long length read over bytes already in memory (the PKCS #8 header).
bool TakeLength(const TBytes& AData, size_t& AAt, size_t& ALength) {
  if (AAt >= AData.size()) return false;
  const Byte b = AData[AAt++];
  if (b < 0x80) {
    ALength = b;
  } else {
    const int n = b - 0x80;
    if (n < 1 || n > 3 || AAt + n > AData.size()) return false;
    ALength = 0;
    for (int i = 0; i < n; ++i) ALength = (ALength << 8) | AData[AAt++];
  }
  return ALength <= AData.size() - AAt;
}

// The RSAPrivateKey inside a PrivateKeyInfo.
TBytes InnerRsaKey(const TBytes& AInfo) {
  size_t at = 0, len = 0;
  auto tag = [&](Byte ATag) { return at < AInfo.size() && AInfo[at++] == ATag && TakeLength(AInfo, at, len); };
  if (!tag(0x30)) throw Exception(InvalidPEMData);
  if (!tag(0x02) || len != 1 || AInfo[at++] != 0) throw Exception(InvalidPEMData);
  if (AInfo.size() - at < sizeof(RsaAlgorithmId) ||
      std::memcmp(AInfo.data() + at, RsaAlgorithmId, sizeof(RsaAlgorithmId)) != 0)
    throw Exception(InvalidPEMData);
  at += sizeof(RsaAlgorithmId);
  if (!tag(0x04)) throw Exception(InvalidPEMData);
  return TBytes(AInfo.begin() + static_cast<std::ptrdiff_t>(at), AInfo.begin() + static_cast<std::ptrdiff_t>(at + len));
}

TBytes DecodeLines(TStrings* ALines, TPEMBlockType AType, String& ABlockName) {
  ABlockName.clear();
  bool inBlock = false, pkcs8 = false;
  String base64;
  for (Integer i = 0; i < ALines->Count(); ++i) {
    const String line = ALines->Strings(i);
    const String t = Trim(line);
    bool marker = true;
    switch (AType) {
      case pemCertificate:
        if (t == CertBegin) {
          ABlockName = u"CERTIFICATE";
          inBlock = true;
        } else if (t == CertEnd) {
          inBlock = false;
        } else {
          marker = false;
        }
        break;
      case pemPrivateKey: {
        marker = false;
        for (const Char* label : EcLabels) {
          if (t == BeginLine(label)) {
            ABlockName = label;
            inBlock = true;
            pkcs8 = false;
            marker = true;
          } else if (t == EndLine(label)) {
            inBlock = false;
            marker = true;
          }
        }
        if (marker) break;
        marker = true;
        if (t == Pkcs1Begin || t == Pkcs8Begin) {
          ABlockName = u"RSA PRIVATE KEY";
          inBlock = true;
          pkcs8 = t == Pkcs8Begin;
        } else if (t == Pkcs1End || t == Pkcs8End) {
          inBlock = false;
        } else {
          marker = false;
        }
        break;
      }
      case pemPublicKey:
        if (t == PublicBegin) {
          ABlockName = u"RSA PUBLIC KEY";
          inBlock = true;
        } else if (t == PublicEnd) {
          inBlock = false;
        } else {
          marker = false;
        }
        break;
      default: throw Exception(u"An invalid PEMBlockType was specified!");
    }
    if (!marker && inBlock) base64 += line;
  }
  if (base64.empty()) return TBytes();
  TBytes result = TKvNetEncoding::GetBase64ExEncoding()->DecodeStringToBytes(base64);
  if (pkcs8) result = InnerRsaKey(result);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDERStream

void TDERStream::SkipNulls() {
  while (Remaining() > 0) {
    if (ReadByte() != 0) {
      Seek(Int64(-1), soCurrent);
      return;
    }
  }
}

Word TDERStream::ReadLength() {
  const Byte b = ReadByte();
  Word result;
  if (b < 0x80)
    result = b;
  else if (b == 0x80)
    result = 0;
  else if (b == 0x81)
    result = ReadByte();
  else if (b == 0x82) {
    const Byte hi = ReadByte();
    result = static_cast<Word>((hi << 8) | ReadByte());
  } else {
    throw Exception(u"Invalid Data (too long)");
  }
  // An INTEGER's sign byte and a BIT STRING's unused-bits byte go with the length.
  while (result > 0 && Remaining() > 0) {
    if (ReadByte() != 0) {
      Seek(Int64(-1), soCurrent);
      break;
    }
    --result;
  }
  return result;
}

TBytes TDERStream::ReadUnsignedInt() {
  if (ReadByte() != 0x02) throw Exception(u"Integer expected, however a different type was read!");
  const Word len = ReadLength();
  if (len == 0) return TBytes();
  Need(this, len);
  TBytes result = ReadBytes(len);
  ReverseBytes(result);
  return result;
}

void TDERStream::WriteLength(Word ALength) {
  if (ALength < 128) {
    WriteByte(static_cast<Byte>(ALength));
  } else if (ALength <= 255) {
    WriteByte(static_cast<Byte>(ALength));
    WriteByte(0x81);
  } else {
    WriteByte(static_cast<Byte>(ALength & 0xFF));
    WriteByte(static_cast<Byte>(ALength >> 8));
    WriteByte(0x82);
  }
}

void TDERStream::WriteUnsignedInt(Int64 AValue) {
  Byte v[8];
  UInt64 u = static_cast<UInt64>(AValue);
  for (Byte& b : v) {
    b = static_cast<Byte>(u & 0xFF);
    u >>= 8;
  }
  WriteIntBuf(v, 8);
}

void TDERStream::WriteIntBuf(const void* ABuffer, Integer ASize) {
  Assert(ASize >= 1);
  const Byte* data = static_cast<const Byte*>(ABuffer);
  // Strict DER: no leading zero bytes, and a 0x00 only before a set top bit.
  const Integer n = Significant(data, ASize);
  WriteBuffer(data, n);
  Integer len = n;
  if (data[n - 1] & 0x80) {
    WriteByte(0);
    ++len;
  }
  if (len > 0xFFFF) throw Exception(InvalidKeyLength);
  WriteLength(static_cast<Word>(len));
  WriteByte(0x02);
}

// ---------------------------------------------------------------------------
// Free routines

void ReverseBytes(void* ABuffer, Cardinal ALength) {
  if (ALength == 0) return;
  Byte* p = static_cast<Byte*>(ABuffer);
  std::reverse(p, p + ALength);
}

void ReverseBytes(TBytes& ABytes) { ABytes = TBytes(ABytes.rbegin(), ABytes.rend()); }

bool GetPEMBlock(TStream* AStream, TPEMBlockType AType, String& ABlock) {
  std::vector<String> begins, ends;
  switch (AType) {
    case pemPublicKey:
      begins = {PublicBegin};
      ends = {PublicEnd};
      break;
    case pemPrivateKey:
      begins = {Pkcs1Begin, Pkcs8Begin};
      ends = {Pkcs1End, Pkcs8End};
      break;
    case pemCertificate:
      begins = {CertBegin};
      ends = {CertEnd};
      break;
    default: throw Exception(u"An invalid PEMBlockType was specified!");
  }
  auto isOneOf = [](const String& ALine, const std::vector<String>& AMarkers) {
    const String t = Trim(ALine);
    return std::find(AMarkers.begin(), AMarkers.end(), t) != AMarkers.end();
  };
  std::unique_ptr<TStringList> lines(New<TStringList>());
  lines->LoadFromStream(AStream);
  while (lines->Count() > 0 && !isOneOf(lines->Strings(0), begins)) lines->Delete(0);
  while (lines->Count() > 0 && !isOneOf(lines->Strings(lines->Count() - 1), ends)) lines->Delete(lines->Count() - 1);
  ABlock.clear();
  for (Integer i = 0; i < lines->Count(); ++i) ABlock += lines->Strings(i) + u"\r\n";
  return !ABlock.empty();
}

TBytes DecodePEMData(const String& AText, TPEMBlockType AType) {
  String name;
  std::unique_ptr<TStringList> lines(New<TStringList>());
  lines->SetText(AText);
  return DecodeLines(lines.get(), AType, name);
}

TBytes DecodePEMData(TStream* AStream, TPEMBlockType AType) {
  String name;
  return DecodePEMData(AStream, AType, name);
}

TBytes DecodePEMData(TStream* AStream, TPEMBlockType AType, String& ABlockName) {
  std::unique_ptr<TStringList> lines(New<TStringList>());
  lines->LoadFromStream(AStream);
  return DecodeLines(lines.get(), AType, ABlockName);
}

TKvMemoryStream* PUBBlobToDER(const TBytes& ABlob) {
  if (ABlob.size() < 24) throw Exception(InvalidKeyLength);
  std::unique_ptr<TDERStream> s(New<TDERStream>());
  Cardinal exponent;
  std::memcpy(&exponent, ABlob.data() + 16, 4);
  s->WriteUnsignedInt(exponent);
  s->WriteIntBuf(ABlob.data() + 20, static_cast<Integer>(ABlob.size() - 20));
  WriteSequenceHeader(s.get(), 0x30);
  Put(s.get(), 0x00);  // no unused bits
  WriteSequenceHeader(s.get(), 0x03);
  for (size_t i = sizeof(RsaAlgorithmId); i > 0; --i) Put(s.get(), RsaAlgorithmId[i - 1]);
  WriteSequenceHeader(s.get(), 0x30);
  FinishReversed(s.get());
  return s.release();
}

TBytes DERToPUBBlob(const TBytes& ADER, bool ARaiseException) {
  if (ADER.empty()) throw Exception(InvalidKeyLength);
  std::unique_ptr<TDERStream> s(New<TDERStream>());
  s->WriteBuffer(ADER.data(), static_cast<Int64>(ADER.size()));
  s->SetPosition(0);
  return DERToPUBBlob(s.get(), ARaiseException);
}

TBytes DERToPUBBlob(TDERStream* ADER, bool ARaiseException) {
  try {
    Expect(ADER, 0x30);
    ReadLongLength(ADER);
    for (Byte b : RsaAlgorithmId) Expect(ADER, b);
    Expect(ADER, 0x03);
    ReadLongLength(ADER);
    Expect(ADER, 0x00);
    Expect(ADER, 0x30);
    ReadLongLength(ADER);
    Expect(ADER, 0x02);
    Cardinal modLen = ReadLongLength(ADER);
    if (ADER->ReadByte() == 0x00)
      --modLen;
    else
      ADER->Seek(Int64(-1), soCurrent);
    if (modLen == 0 || modLen > 0x1FFFFFFF) throw Exception(InvalidPEMData);
    Need(ADER, modLen);
    TBytes modulus = ADER->ReadBytes(static_cast<Integer>(modLen));
    ReverseBytes(modulus);
    Expect(ADER, 0x02);
    const Byte expLen = ADER->ReadByte();
    if (expLen > 4) throw Exception(InvalidPEMData);
    Cardinal exponent = 0;
    for (Byte i = 0; i < expLen; ++i) exponent = (exponent << 8) | ADER->ReadByte();
    std::unique_ptr<TKvMemoryStream> out(TKvMemoryStream::Create(1024));
    out->WriteByte(PublicKeyBlob);
    out->WriteByte(2);
    out->WriteWord(0);
    out->WriteLongWord(CalgRsaKeyx);
    out->WriteLongWord(Rsa1Magic);
    out->WriteLongWord(modLen * 8);
    out->WriteLongWord(exponent);
    out->WriteBytes(modulus);
    const Byte* p = static_cast<const Byte*>(out->Buffer());
    return TBytes(p, p + out->Size());
  } catch (const Exception& e) {
    if (ARaiseException) throw Exception(e.Message());
    return TBytes();
  }
}

TKvMemoryStream* PrivKeyToDER(const TBytes& ABlob) {
  if (ABlob.empty()) throw Exception(InvalidKeyLength);
  std::unique_ptr<TKvMemoryStream> s(TKvMemoryStream::Create(1024));
  s->WriteBuffer(ABlob.data(), static_cast<Int64>(ABlob.size()));
  s->SetPosition(0);
  return PrivKeyToDER(s.get());
}

TKvMemoryStream* PrivKeyToDER(TKvMemoryStream* AStream) {
  const Int64 start = AStream->Position();
  if (AStream->ReadLongWord() == PvkMagic) {
    for (int i = 0; i < 5; ++i) AStream->ReadLongWord();
  } else {
    AStream->SetPosition(start);
  }
  const Byte type = AStream->ReadByte();
  if (type != PrivateKeyBlob)
    throw Exception(u"Invalid PEM Data. %d expected, %d returned.", {Integer(PrivateKeyBlob), Integer(type)});
  AStream->ReadByte();
  AStream->ReadWord();
  AStream->ReadLongWord();
  if (AStream->ReadLongWord() != Rsa2Magic) throw Exception(u"Not a RSA2 Private Key");
  const Cardinal bits = AStream->ReadLongWord();
  const Cardinal exponent = AStream->ReadLongWord();
  const Int64 n8 = bits / 8, n16 = bits / 16;
  if (n16 < 1 || n8 > 0xFFFF) throw Exception(InvalidKeyLength);
  if (2 * n8 + 5 * n16 > AStream->Size() - AStream->Position()) throw Exception(u"Unexpected EOF");
  const TBytes modulus = AStream->ReadBytes(static_cast<Integer>(n8));
  const TBytes prime1 = AStream->ReadBytes(static_cast<Integer>(n16));
  const TBytes prime2 = AStream->ReadBytes(static_cast<Integer>(n16));
  const TBytes exponent1 = AStream->ReadBytes(static_cast<Integer>(n16));
  const TBytes exponent2 = AStream->ReadBytes(static_cast<Integer>(n16));
  const TBytes coefficient = AStream->ReadBytes(static_cast<Integer>(n16));
  const TBytes privateExponent = AStream->ReadBytes(static_cast<Integer>(n8));
  std::unique_ptr<TDERStream> s(New<TDERStream>());
  for (const TBytes* v : {&coefficient, &exponent2, &exponent1, &prime2, &prime1, &privateExponent})
    s->WriteIntBuf(v->data(), static_cast<Integer>(v->size()));
  s->WriteUnsignedInt(exponent);
  s->WriteIntBuf(modulus.data(), static_cast<Integer>(modulus.size()));
  for (Byte b : {0x00, 0x01, 0x02}) Put(s.get(), b);  // INTEGER 0
  WriteSequenceHeader(s.get(), 0x30);
  FinishReversed(s.get());
  return s.release();
}

TBytes DERToPrivKey(const TBytes& ADER, TKvPrivKeyFormat AFormat) {
  if (ADER.empty()) throw Exception(InvalidKeyLength);
  std::unique_ptr<TDERStream> s(New<TDERStream>());
  s->WriteBuffer(ADER.data(), static_cast<Int64>(ADER.size()));
  s->SetPosition(0);
  return DERToPrivKey(s.get(), AFormat);
}

TBytes DERToPrivKey(TDERStream* ADER, TKvPrivKeyFormat AFormat) {
  Expect(ADER, 0x30);
  if (ADER->ReadLength() < 24) throw Exception(InvalidKeyLength);
  Expect(ADER, 0x02);
  Expect(ADER, 0x01);
  Expect(ADER, 0x00);
  const TBytes modulus = ADER->ReadUnsignedInt();
  const TBytes publicExponent = ADER->ReadUnsignedInt();
  const TBytes privateExponent = ADER->ReadUnsignedInt();
  const TBytes prime1 = ADER->ReadUnsignedInt();
  const TBytes prime2 = ADER->ReadUnsignedInt();
  const TBytes exponent1 = ADER->ReadUnsignedInt();
  const TBytes exponent2 = ADER->ReadUnsignedInt();
  const TBytes coefficient = ADER->ReadUnsignedInt();
  const size_t n8 = modulus.size(), n16 = n8 * 8 / 16;
  if (n16 < 1) throw Exception(InvalidKeyLength);
  std::unique_ptr<TKvMemoryStream> out(TKvMemoryStream::Create(1024));
  if (AFormat == pkfPVK) {
    out->WriteLongWord(PvkMagic);
    out->WriteLongWord(0);
    out->WriteLongWord(2);
    out->WriteLongWord(0);
    out->WriteLongWord(0);
    out->WriteLongWord(static_cast<Cardinal>(20 + 2 * n8 + 5 * n16));
  }
  out->WriteByte(PrivateKeyBlob);
  out->WriteByte(2);
  out->WriteWord(0);
  out->WriteLongWord(CalgRsaKeyx);
  out->WriteLongWord(Rsa2Magic);
  out->WriteLongWord(static_cast<Cardinal>(n8 * 8));
  PutPadded(out.get(), publicExponent, 4);
  PutPadded(out.get(), modulus, n8);
  PutPadded(out.get(), prime1, n16);
  PutPadded(out.get(), prime2, n16);
  PutPadded(out.get(), exponent1, n16);
  PutPadded(out.get(), exponent2, n16);
  PutPadded(out.get(), coefficient, n16);
  PutPadded(out.get(), privateExponent, n8);
  const Byte* p = static_cast<const Byte*>(out->Buffer());
  return TBytes(p, p + out->Size());
}

}  // namespace Korvane
