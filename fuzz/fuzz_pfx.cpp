// Mutated PKCS #12 files through TKvNCrypt::OpenPFX. The first byte picks
// the password ("fuzz", none, a wrong one, or non-ASCII text), whether the
// opened store goes through ExportToPFX and back, and whether the mutated
// file gets a fresh MAC under that password first (so that mutations reach
// the bags behind it); the rest is the file.
// A refusal is the typed CryptoAPI exception (the assertion only for no
// bytes at all). What opens must hold together: every certificate's
// thumbprint is the SHA-1 of its bytes, a certificate with a key signs what
// its public key verifies, and the store written out again reopens with the
// same certificates. Anything else, a crash or a sanitizer report is a fault.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>

#include "uKvCNG.h"
#include "uKvNCrypt.h"
#include "uKvWinCrypt.h"

using namespace Korvane;

namespace {

const std::string& FuzzRoot() {
  static const std::string* LRoot = [] {
    char tmpl[] = "/tmp/fuzz_pfx.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(FuzzRoot(), e);
    });
    // The keys of an opened file are not persisted; any that were would land here.
    setenv("XDG_CONFIG_HOME", (std::string(dir) + "/config").c_str(), 1);
    setenv("KV_DPAPI_MACHINE_DIR", (std::string(dir) + "/machine").c_str(), 1);
    return new std::string(dir);
  }();
  return *LRoot;
}

std::unique_ptr<TMemoryStream> StreamOf(const uint8_t* AData, size_t ASize) {
  auto s = std::make_unique<TMemoryStream>();
  if (ASize) s->WriteBuffer(AData, static_cast<Integer>(ASize));
  s->SetPosition(0);
  return s;
}

// The file with its MAC made anew under APassword (SHA-256, one iteration);
// as it was when it is no PKCS #12 structure.
std::string Remac(const std::string& AFile, const std::string& APassword) {
  const auto* p = reinterpret_cast<const unsigned char*>(AFile.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(AFile.size()));
  std::string out = AFile;
  if (p12 && PKCS12_set_mac(p12, APassword.c_str(), -1, nullptr, 0, 1, EVP_sha256()) == 1) {
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    if (n > 0) out.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
  }
  PKCS12_free(p12);
  ERR_clear_error();
  return out;
}

// Opens the file; null for a typed refusal.
TIntf<IKvMemoryCertStore> Open(TStream* AStream, const String& APassword, bool AEmpty) {
  try {
    TIntf<IKvMemoryCertStore> store = TKvNCrypt::OpenPFX(AStream, APassword);
    if (AEmpty) std::abort();  // no bytes must fail the assertion
    return store;
  } catch (const EKvCryptException&) {
    if (AEmpty) std::abort();
  } catch (const EAssertionFailed&) {
    if (!AEmpty) std::abort();
  }
  return nullptr;
}

// The thumbprints of the store's certificates, each checked.
std::set<std::string> Check(const TIntf<IKvMemoryCertStore>& AStore) {
  std::set<std::string> thumbs;
  TIntf<IKvCertificates> certs;
  if (!AStore->GetCertificates(certs)) return thumbs;
  const TKvBytes source = TKvBytes::FromString(u"signed by a PFX key", true);
  for (; !certs->Eof(); certs->Next()) {
    const TIntf<IKvCertificate> c = certs->Current();
    const auto* ctx = static_cast<PCCERT_CONTEXT>(c->CertContext(false));
    if (!ctx || !ctx->pbCertEncoded) std::abort();
    unsigned char sha[SHA_DIGEST_LENGTH];
    SHA1(ctx->pbCertEncoded, ctx->cbCertEncoded, sha);
    const TKvBytes thumb = c->GetThumbPrint();
    if (thumb.GetSize() != SHA_DIGEST_LENGTH || std::memcmp(thumb.GetBuffer(), sha, SHA_DIGEST_LENGTH) != 0)
      std::abort();
    thumbs.insert(std::string(reinterpret_cast<const char*>(sha), SHA_DIGEST_LENGTH));
    if (!c->HasAssociatedPrivateKey()) continue;
    TKvBytes sig;
    try {
      sig = TKvNCrypt::CreateSignature(source, calgSHA256, c);
    } catch (const Exception&) {
      continue;  // a key too small for the digest, say
    }
    bool verified = false;
    try {
      verified = AStore->VerifySignature(source, sig, c, calgSHA256);
    } catch (const Exception&) {
      std::abort();  // the key signed: its certificate's public key must load
    }
    if (!verified) std::abort();
  }
  return thumbs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  FuzzRoot();
  static const String Passwords[4] = {u"fuzz", u"", u"wrong", u"p\u00e4ss \U0001F511"};
  const String& password = Passwords[AData[0] & 3];
  const bool roundTrip = AData[0] & 4;
  std::string file(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  if (AData[0] & 8) file = Remac(file, StringToUtf8(password));
  std::unique_ptr<TMemoryStream> in = StreamOf(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const TIntf<IKvMemoryCertStore> store = Open(in.get(), password, file.empty());
  if (!store) return 0;
  const std::set<std::string> thumbs = Check(store);
  if (!roundTrip) return 0;
  auto out = std::make_unique<TMemoryStream>();
  try {
    store->ExportToPFX(out.get(), u"round trip", false);
  } catch (const EKvCryptException&) {
    return 0;  // a certificate OpenSSL reads but will not write back
  }
  out->SetPosition(0);
  const TIntf<IKvMemoryCertStore> again = Open(out.get(), u"round trip", out->Size() == 0);
  if (!again) std::abort();
  if (Check(again) != thumbs) std::abort();
  return 0;
}
