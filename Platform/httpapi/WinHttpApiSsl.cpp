// The certificate of an SSL binding, found in the local machine's certificate
// stores. The listener does not link the CryptoAPI stand-in (it sits below
// it): it reaches the stores and the key storage through the modules that
// stand-in and the CNG one register, as the platform's HTTP service would
// through its own system libraries.
#include "WinHttpApiSsl_Private.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "WinLibLoader.h"

namespace Korvane {

// The modules' own record types, by name only: a call through a pointer must
// name the callee's parameter types (UBSan checks them).
struct CERT_CONTEXT;
struct CERT_SYSTEM_STORE_INFO;
struct BCryptBufferDesc;

namespace {

// The few CryptoAPI and NCrypt records and values used here, as the modules
// take them.
struct THashBlob {
  uint32_t cbData;
  uint8_t* pbData;
};
// The fields of a CERT_CONTEXT.
struct TCertContext {
  uint32_t dwCertEncodingType;
  uint8_t* pbCertEncoded;
  uint32_t cbCertEncoded;
  void* pCertInfo;
  void* hCertStore;
};

constexpr uintptr_t KStoreProvSystemW = 10;
constexpr uint32_t KLocalMachine = 2u << 16;
constexpr uint32_t KOpenExisting = 0x4000;
constexpr uint32_t KReadOnly = 0x8000;
constexpr uint32_t KX509Asn = 1;
constexpr uint32_t KPkcs7Asn = 0x10000;
constexpr uint32_t KFindSha1Hash = 1u << 16;
constexpr uint32_t KAcquireSilent = 0x40;
constexpr uint32_t KAcquireOnlyNCrypt = 0x40000;
constexpr uint32_t KNCryptKeySpec = 0xFFFFFFFF;

using TOpenStore = void* (*)(const char*, uint32_t, uint64_t, uint32_t, const void*);
using TEnumStoreCallback = int32_t (*)(const void*, uint32_t, CERT_SYSTEM_STORE_INFO*, void*, void*);
using TEnumStores = int32_t (*)(uint32_t, void*, void*, TEnumStoreCallback);
using TCloseStore = int32_t (*)(void*, uint32_t);
using TFindCert = const CERT_CONTEXT* (*)(void*, uint32_t, uint32_t, uint32_t, const void*, const CERT_CONTEXT*);
using TFreeCert = int32_t (*)(const CERT_CONTEXT*);
using TAcquireKey = int32_t (*)(const CERT_CONTEXT*, uint32_t, void*, uint64_t*, uint32_t*, int32_t*);
using TExportKey = int32_t (*)(uint64_t, uint64_t, const char16_t*, BCryptBufferDesc*, uint8_t*, uint32_t, uint32_t*,
                               uint32_t);
using TFreeObject = int32_t (*)(uint64_t);

// A loaded module, let go at the end of the scope.
class TModule {
 public:
  explicit TModule(const char16_t* AName) : FModule(LoadLibraryW(AName)) {}
  ~TModule() {
    if (FModule) FreeLibrary(FModule);
  }
  TModule(const TModule&) = delete;
  TModule& operator=(const TModule&) = delete;
  template <class T>
  T Get(const char* AName) const {
    return FModule ? reinterpret_cast<T>(GetProcAddress(FModule, AName)) : nullptr;
  }

 private:
  HMODULE FModule;
};

bool SameName(const std::u16string& A, const char16_t* B) {
  size_t I = 0;
  for (; I < A.size() && B[I]; ++I) {
    char16_t X = A[I], Y = B[I];
    if (X >= u'a' && X <= u'z') X = char16_t(X - 32);
    if (Y >= u'a' && Y <= u'z') Y = char16_t(Y - 32);
    if (X != Y) return false;
  }
  return I == A.size() && !B[I];
}

// The local machine's store of that name, as the platform matches it:
// without regard to case.
void* OpenMachineStore(const TModule& ACrypt32, const std::u16string& AName) {
  const auto Open = ACrypt32.Get<TOpenStore>("CertOpenStore");
  const auto Enum = ACrypt32.Get<TEnumStores>("CertEnumSystemStore");
  const uint32_t Flags = KLocalMachine | KOpenExisting | KReadOnly;
  if (!Open) return nullptr;
  if (void* S = Open(reinterpret_cast<const char*>(KStoreProvSystemW), 0, 0, Flags, AName.c_str())) return S;
  struct TSeek {
    const std::u16string* Name;
    std::u16string Found;
  } Seek{&AName, {}};
  if (Enum)
    Enum(KLocalMachine, nullptr, &Seek, [](const void* AStore, uint32_t, CERT_SYSTEM_STORE_INFO*, void*, void* AArg) -> int32_t {
      auto* S = static_cast<TSeek*>(AArg);
      const auto* N = static_cast<const char16_t*>(AStore);
      if (N && S->Found.empty() && SameName(*S->Name, N)) S->Found = N;
      return 1;
    });
  return Seek.Found.empty() ? nullptr
                            : Open(reinterpret_cast<const char*>(KStoreProvSystemW), 0, 0, Flags, Seek.Found.c_str());
}

// The key pair behind the certificate's key-provider property, from the key
// storage (CNG keys only: the legacy providers serve no TLS here).
EVP_PKEY* PrivateKeyOf(const CERT_CONTEXT* ACert, TAcquireKey AAcquire) {
  TModule NCrypt(u"Ncrypt.dll");
  const auto Export = NCrypt.Get<TExportKey>("NCryptExportKey");
  const auto Free = NCrypt.Get<TFreeObject>("NCryptFreeObject");
  if (!Export || !Free) return nullptr;
  uint64_t Key = 0;
  uint32_t Spec = 0;
  int32_t CallerFrees = 0;
  if (!AAcquire(ACert, KAcquireOnlyNCrypt | KAcquireSilent, nullptr, &Key, &Spec, &CallerFrees)) return nullptr;
  EVP_PKEY* Pair = nullptr;
  uint32_t Got = 0;
  // In-process only: the key pair itself, a reference this side frees.
  if (Spec != KNCryptKeySpec ||
      Export(Key, 0, u"KVEVPKEY", nullptr, reinterpret_cast<uint8_t*>(&Pair), sizeof Pair, &Got, 0) != 0 ||
      Got != sizeof Pair)
    Pair = nullptr;
  if (CallerFrees) Free(Key);
  return Pair;
}

}  // namespace

SSL_CTX* HttpApiNewServerContext() {
  SSL_CTX* Ctx = SSL_CTX_new(TLS_server_method());
  if (Ctx) SSL_CTX_set_min_proto_version(Ctx, TLS1_2_VERSION);
  return Ctx;
}

SSL_CTX* HttpApiStoreContext(const THttpApiSslBinding& ABinding) {
  // The platform binds certificates by their SHA-1 thumbprint.
  if (ABinding.Hash.size() != 20) return nullptr;
  TModule Crypt32(u"Crypt32.dll");
  const auto Open = Crypt32.Get<TOpenStore>("CertOpenStore");
  const auto Close = Crypt32.Get<TCloseStore>("CertCloseStore");
  const auto Find = Crypt32.Get<TFindCert>("CertFindCertificateInStore");
  const auto FreeCert = Crypt32.Get<TFreeCert>("CertFreeCertificateContext");
  const auto Acquire = Crypt32.Get<TAcquireKey>("CryptAcquireCertificatePrivateKey");
  if (!Open || !Close || !Find || !FreeCert || !Acquire) return nullptr;
  const std::u16string Name = ABinding.Store.empty() ? std::u16string(u"MY") : ABinding.Store;
  void* Store = OpenMachineStore(Crypt32, Name);
  if (!Store) return nullptr;
  THashBlob Hash{uint32_t(ABinding.Hash.size()), const_cast<uint8_t*>(ABinding.Hash.data())};
  const CERT_CONTEXT* Cert = Find(Store, KX509Asn | KPkcs7Asn, 0, KFindSha1Hash, &Hash, nullptr);
  SSL_CTX* Ctx = nullptr;
  if (Cert) {
    const auto* Fields = reinterpret_cast<const TCertContext*>(Cert);
    const unsigned char* P = Fields->pbCertEncoded;
    X509* X = d2i_X509(nullptr, &P, long(Fields->cbCertEncoded));
    EVP_PKEY* Key = X ? PrivateKeyOf(Cert, Acquire) : nullptr;
    if (Key) Ctx = HttpApiNewServerContext();
    if (Ctx && (SSL_CTX_use_certificate(Ctx, X) != 1 || SSL_CTX_use_PrivateKey(Ctx, Key) != 1 ||
                SSL_CTX_check_private_key(Ctx) != 1)) {
      SSL_CTX_free(Ctx);
      Ctx = nullptr;
    }
    EVP_PKEY_free(Key);
    X509_free(X);
    FreeCert(Cert);
  }
  Close(Store, 0);
  ERR_clear_error();
  return Ctx;
}

}  // namespace Korvane
