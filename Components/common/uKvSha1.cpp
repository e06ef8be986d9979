/*
 * Computes SHA-1 digests through OpenSSL and renders them as text. Data already in memory is
 * hashed in one call, while streams and files are fed to a hash state in pieces of at most 1 MiB,
 * so memory use does not grow with their size. The string functions differ in the bytes they hash:
 * UTF-8, the bytes as they are, or little-endian UTF-16. The text forms compute the binary digest
 * first and then pass it to DigestText.
 */
#include "uKvSha1.h"

#include "uKvNetEncoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace Korvane {

namespace {

constexpr Int64 kReadPiece = 0x100000;

// Fetched once: an implicit fetch on every digest costs a lookup under a lock.
const EVP_MD* Sha1Method() {
  // C++ runs this initialiser once even when several threads arrive together. EVP_sha1 steps in
  // when the fetch gives nothing; a fetched method is kept until the program ends.
  static const EVP_MD* LMethod = [] {
    const EVP_MD* LFetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return LFetched ? LFetched : EVP_sha1();
  }();
  return LMethod;
}

[[noreturn]] void RaiseDigestError() { throw Exception(u"SHA-1 digest failed"); }

// One hash state: created, fed and finished.
class TSha1 {
 public:
  TSha1() : FContext(EVP_MD_CTX_new()) {
    if (!FContext) throw EOutOfMemory(u"Out of memory");
    if (EVP_DigestInit_ex(FContext, Sha1Method(), nullptr) != 1) {
      // The destructor does not run for an object whose constructor throws, so the context has to
      // be freed here.
      EVP_MD_CTX_free(FContext);
      RaiseDigestError();
    }
  }
  ~TSha1() { EVP_MD_CTX_free(FContext); }
  TSha1(const TSha1&) = delete;
  TSha1& operator=(const TSha1&) = delete;

  void Update(const void* AData, size_t ASize) {
    // Empty pieces are skipped, so AData may be null when ASize is 0.
    if (ASize != 0 && EVP_DigestUpdate(FContext, AData, ASize) != 1) RaiseDigestError();
  }
  // Ends the hash state: no Update or second Final may follow.
  TSHA1Digest Final() {
    TSHA1Digest LDigest;
    unsigned int LSize = 0;
    if (EVP_DigestFinal_ex(FContext, LDigest.data(), &LSize) != 1 || LSize != LDigest.size()) RaiseDigestError();
    return LDigest;
  }

 private:
  EVP_MD_CTX* FContext;
};

TSHA1Digest Digest(const void* AData, size_t ASize) {
  TSHA1Digest LDigest;
  unsigned int LSize = 0;
  if (EVP_Digest(AData, ASize, LDigest.data(), &LSize, Sha1Method(), nullptr) != 1 || LSize != LDigest.size())
    RaiseDigestError();
  return LDigest;
}

}  // namespace

TSHA1Digest KvHashBuffer(const void* ABuffer, Integer ASize) {
  // A negative size counts as 0; cast directly it would become a huge size_t.
  return Digest(ABuffer, ASize > 0 ? static_cast<size_t>(ASize) : 0);
}

void KvHashString(const String& S, TSHA1Digest& ADigest) {
  std::string LUtf8 = StringToUtf8(S);
  ADigest = Digest(LUtf8.data(), LUtf8.size());
}

TSHA1Digest KvHashStringWDigest(const WideString& S) {
  if constexpr (std::endian::native == std::endian::little) {
    // Memory already holds the bytes in the wanted order, so the string is hashed in place. The
    // other branch builds that order, 0x0041 becoming 41 00, so digests agree on every machine.
    return Digest(S.data(), S.size() * sizeof(Char));
  } else {
    std::string LBytes(S.size() * 2, '\0');
    for (size_t i = 0; i < S.size(); ++i) {
      LBytes[2 * i] = static_cast<char>(S[i] & 0xFF);
      LBytes[2 * i + 1] = static_cast<char>(S[i] >> 8);
    }
    return Digest(LBytes.data(), LBytes.size());
  }
}

TSHA1Digest KvHashStreamDigest(TStream* AStream, bool AFromStart) {
  if (AFromStart) AStream->SetPosition(0);
  // The size is taken once, so bytes appended while reading are left out. A position beyond the
  // end counts as nothing remaining and gives the digest of the empty input.
  Int64 LRemaining = std::max<Int64>(AStream->Size() - AStream->Position(), 0);
  TSha1 LHash;
  // The buffer fits small streams: 300 remaining bytes allocate 300, 5 MiB allocate 1 MiB.
  std::unique_ptr<Byte[]> LBuffer(new Byte[std::max<Int64>(std::min(LRemaining, kReadPiece), 1)]);
  while (LRemaining > 0) {
    Int64 LRead = AStream->Read(LBuffer.get(), std::min(LRemaining, kReadPiece));
    if (LRead <= 0) break;
    LHash.Update(LBuffer.get(), static_cast<size_t>(LRead));
    LRemaining -= LRead;
  }
  return LHash.Final();
}

TSHA1Digest KvHashFileDigest(const String& AFileName) {
  // Read to the end, not to the size: files under /proc report none.
  TFileStream LFile(AFileName, fmOpenRead | fmShareDenyNone);
  TSha1 LHash;
  std::unique_ptr<Byte[]> LBuffer(new Byte[kReadPiece]);
  for (;;) {
    Int64 LRead = LFile.Read(LBuffer.get(), kReadPiece);
    if (LRead < 0) throw EReadError(u"Stream read error");
    // Only a read of 0 bytes ends the loop; a short read simply leads to the next one.
    if (LRead == 0) break;
    LHash.Update(LBuffer.get(), static_cast<size_t>(LRead));
  }
  return LHash.Final();
}

namespace {

String DigestText(const TSHA1Digest& ADigest, TKvBinEncoding AEncoding) {
  switch (AEncoding) {
    case beBase64:
    case beHexEncoded:
    case beBase64Url:
      return TKvNetEncoding::GetEncoding(AEncoding)->EncodeBytesToString(ADigest.data(),
                                                                         static_cast<Integer>(ADigest.size()));
  }
  return String();
}

}  // namespace

String KvHashBuffer(const void* ABuffer, Integer ASize, TKvBinEncoding AEncoding) {
  return DigestText(KvHashBuffer(ABuffer, ASize), AEncoding);
}

String KvHashString(const String& S, const TKvBinEncoding AEncoding) {
  TSHA1Digest LDigest;
  KvHashString(S, LDigest);
  return DigestText(LDigest, AEncoding);
}

String KvHashStringA(const RawByteString& S, const TKvBinEncoding AEncoding) {
  return DigestText(Digest(S.data(), S.size()), AEncoding);
}

String KvHashStringW(const WideString& S, const TKvBinEncoding AEncoding) {
  return DigestText(KvHashStringWDigest(S), AEncoding);
}

String KvHashStream(TStream* AStream, const bool AFromStart) {
  return DigestText(KvHashStreamDigest(AStream, AFromStart), beBase64);
}

String KvHashFile(const String& AFileName, const TKvBinEncoding AEncoding) {
  return DigestText(KvHashFileDigest(AFileName), AEncoding);
}

}  // namespace Korvane
