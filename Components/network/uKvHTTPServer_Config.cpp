// The service configuration of the HTTP Server API as three lists: URL
// reservations, the IP listen list and SSL certificate bindings.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "uKvClasses_Bytes.h"
#include "uKvHTTPServer.h"
#include "uKvHTTPServer_Private.h"
#include "uKvIPHelper.h"

namespace Korvane {

// Reads and changes the HTTP Server API's service configuration and mirrors each kind of setting
// in a list in memory. TKvHTTPServerConfiguration builds a list when it is first asked for, after
// loading the API, and the list fills itself through Refresh in its constructor. A change goes to
// the API first; the URL and IP lists are then read anew, while the SSL list edits its own
// entries. Result codes pass through CheckResult before a list is touched. The destructor drops
// the lists before it unloads the API.
const TGUID SSLGUID = TGUID::Parse("{CCAFDD84-764F-4A5A-AA8B-2F1ACE4AE99F}");

namespace {

// Win32 error codes as the API returns them. The first two mean that nothing is configured or
// left, so the queries below end quietly on them instead of reporting an error.
constexpr HTTP_ULONG KFileNotFound = 2;
constexpr HTTP_ULONG KNotFound = 1168;
constexpr HTTP_ULONG KNoSuchLogonSession = 1312;

// Copies field by field, because the API's GUID and TGUID are separate types; the result goes into
// AppId, where Add and Delete of the SSL list must send the same value.
THTTP_GUID ApiGuid(const TGUID& G) {
  THTTP_GUID R{};
  R.Data1 = G.D1;
  R.Data2 = G.D2;
  R.Data3 = G.D3;
  std::memcpy(R.Data4, G.D4, sizeof R.Data4);
  return R;
}

// The 8-byte aligned buffer a query answer is written into.
struct TAnswer {
  // 64-bit words give the alignment that the API's structures with pointers need. The size is
  // rounded up and one word is added: 20 bytes make (20 + 7) / 8 + 1 = 4 words, so Size() is 32.
  // Even a size of 0 leaves one word, so Data() points at real storage.
  std::vector<uint64_t> Words;
  explicit TAnswer(HTTP_ULONG ASize) : Words((ASize + 7) / 8 + 1, 0) {}
  void* Data() { return Words.data(); }
  HTTP_ULONG Size() const { return HTTP_ULONG(Words.size() * 8); }
};

// Enumerates entries by index; AEntry gets each answer.
template <class TQuery, class F>
void Enumerate(THTTP_SERVICE_CONFIG_ID AId, F AEntry) {
  // The loop has no upper bound of its own; it ends when the API reports that no entry has this
  // index, or by an exception.
  for (HTTP_ULONG Index = 0;; ++Index) {
    TQuery Q{};
    Q.QueryDesc = HttpServiceConfigQueryNext;
    Q.dwToken = Index;
    HTTP_ULONG Need = 0;
    // The first call passes no buffer and only asks how many bytes the entry takes; "insufficient
    // buffer" is therefore the normal answer here, and Need then holds the size.
    const HTTP_ULONG R = KvHttpQueryServiceConfiguration(AId, &Q, sizeof Q, nullptr, 0, &Need);
    if (R == KFileNotFound || R == HTTPAPI_ERROR_NO_MORE_ITEMS || R == KNotFound) return;
    if (R != HTTPAPI_ERROR_INSUFFICIENT_BUFFER) {
      // Other codes are left to CheckResult; should it return, there is no data to read and the
      // next index is tried.
      CheckResult(R);
      continue;
    }
    TAnswer A(Need);
    CheckResult(KvHttpQueryServiceConfiguration(AId, &Q, sizeof Q, A.Data(), A.Size(), &Need));
    // A is destroyed at the end of this turn, and the pointers inside the answer may lead into it,
    // so AEntry has to copy whatever it wants to keep.
    AEntry(A.Data());
  }
}

// A text as a socket address with port 8080: IPv4 first, then IPv6 (with
// its "%n" scope when AWithScope).
HTTP_USHORT ListenAddress(const String& AText, bool AWithScope, sockaddr_in6& AStorage) {
  // sockaddr_in6 is the larger of the two forms, so one storage serves both families. The returned
  // length tells the API which form was written, and the clearing leaves no stray bytes in fields
  // that are not set below.
  std::memset(&AStorage, 0, sizeof AStorage);
  in_addr V4{};
  if (KvStrToIPAddr(AText, V4)) {
    auto* A = reinterpret_cast<sockaddr_in*>(&AStorage);
    A->sin_family = AF_INET;
    A->sin_port = htons(8080);
    A->sin_addr = V4;
    return sizeof(sockaddr_in);
  }
  in6_addr V6{};
  Integer Scope = 0;
  if (KvStrToIPAddr(AText, V6, Scope)) {
    AStorage.sin6_family = AF_INET6;
    AStorage.sin6_port = htons(8080);
    AStorage.sin6_addr = V6;
    AStorage.sin6_scope_id = AWithScope ? uint32_t(Scope) : 0;
    return sizeof(sockaddr_in6);
  }
  // Reached when the text is neither an IPv4 nor an IPv6 address; Add and Delete build the address
  // first, so the API is not called then.
  throw EKvHTTPException(u"Invalid IPAddress!");
}

sockaddr_in AnyAddress(Integer APort) {
  sockaddr_in K{};
  K.sin_family = AF_INET;
  K.sin_port = htons(uint16_t(APort));
  return K;
}

}  // namespace

// ---------------------------------------------------------------------------
// URL reservations

TKvHTTPServerUrlAclList::TKvHTTPServerUrlAclList(TKvHTTPServerConfiguration* AOwner) : FOwner(AOwner) { Refresh(); }

void TKvHTTPServerUrlAclList::Refresh() {
  // Cleared before the query, so after a failed one the list holds no outdated entries, only those
  // read up to the error.
  FList.clear();
  Enumerate<THTTP_SERVICE_CONFIG_URLACL_QUERY>(HttpServiceConfigUrlAclInfo, [this](void* AData) {
    const auto* S = static_cast<const THTTP_SERVICE_CONFIG_URLACL_SET*>(AData);
    auto R = std::make_unique<TKvHTTPServerUrlAclReservation>();
    // The API may leave either string pointer null; the field then keeps its initial value.
    if (S->KeyDesc.pUrlPrefix) R->UrlPrefix = S->KeyDesc.pUrlPrefix;
    if (S->ParamDesc.pStringSecurityDescriptor) R->SecurityDescriptor = S->ParamDesc.pStringSecurityDescriptor;
    FList.push_back(std::move(R));
  });
}

// The vector's own index operator does not check the range, hence the test. The list keeps
// ownership: the returned pointer dies with the next Refresh, which Add and Delete run too.
PKvHTTPServerUrlAclReservation TKvHTTPServerUrlAclList::GetItem(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(u"List index out of bounds (" + IntToStr(AIndex) + u")");
  return FList[size_t(AIndex)].get();
}

void TKvHTTPServerUrlAclList::Add(const WideString& APrefix, const WideString& ASecurityDescriptor) {
  // Local copies supply buffers that the structure can point into and that live until the call has
  // returned.
  WideString Prefix = APrefix, Descriptor = ASecurityDescriptor;
  THTTP_SERVICE_CONFIG_URLACL_SET S{};
  S.KeyDesc.pUrlPrefix = Prefix.data();
  S.ParamDesc.pStringSecurityDescriptor = Descriptor.data();
  CheckResult(KvHttpSetServiceConfiguration(HttpServiceConfigUrlAclInfo, &S, sizeof S));
  // Reading everything again takes over what the API really stored, and the order in which it
  // lists the entries.
  Refresh();
}

void TKvHTTPServerUrlAclList::Delete(const WideString& APrefix, const WideString& ASecurityDescriptor) {
  // The descriptor is sent along with the prefix, in the same structure that Add uses.
  WideString Prefix = APrefix, Descriptor = ASecurityDescriptor;
  THTTP_SERVICE_CONFIG_URLACL_SET S{};
  S.KeyDesc.pUrlPrefix = Prefix.data();
  S.ParamDesc.pStringSecurityDescriptor = Descriptor.data();
  CheckResult(KvHttpDeleteServiceConfiguration(HttpServiceConfigUrlAclInfo, &S, sizeof S));
  Refresh();
}

// ---------------------------------------------------------------------------
// The IP listen list

TKvHTTPServerIPListenList::TKvHTTPServerIPListenList(TKvHTTPServerConfiguration* AOwner)
    : FOwner(AOwner), FList(New<TStringList>()) {
  Refresh();
}

TKvHTTPServerIPListenList::~TKvHTTPServerIPListenList() { FreeAndNil(FList); }

void TKvHTTPServerIPListenList::Refresh() {
  FList->Clear();
  HTTP_ULONG Need = 0;
  // Unlike the other two kinds this one is a single record with all addresses, so it is queried
  // once for its size and once for its content, without an index.
  const HTTP_ULONG R = KvHttpQueryServiceConfiguration(HttpServiceConfigIPListenList, nullptr, 0, nullptr, 0, &Need);
  if (R == KFileNotFound || R == KNotFound) return;
  if (R != HTTPAPI_ERROR_INSUFFICIENT_BUFFER) {
    CheckResult(R);
    return;
  }
  TAnswer A(Need);
  CheckResult(KvHttpQueryServiceConfiguration(HttpServiceConfigIPListenList, nullptr, 0, A.Data(), A.Size(), &Need));
  // Q points into A, so the addresses have to become texts before A goes out of scope.
  const auto* Q = static_cast<const THTTP_SERVICE_CONFIG_IP_LISTEN_QUERY*>(A.Data());
  for (HTTP_ULONG I = 0; I < Q->AddrCount; ++I)
    FList->Add(KvIPAddrToStr(reinterpret_cast<const sockaddr*>(Q->AddrList[I])));
}

Integer TKvHTTPServerIPListenList::Count() const { return FList->Count(); }

String TKvHTTPServerIPListenList::GetIPAddress(Integer AIndex) const { return FList->Strings(AIndex); }

Integer TKvHTTPServerIPListenList::IndexOf(const String& AIPAddress) const { return FList->IndexOf(AIPAddress); }

void TKvHTTPServerIPListenList::FillIPList(TStrings* AList) const { AList->Assign(FList); }

void TKvHTTPServerIPListenList::Add(const String& AIPAddress) {
  sockaddr_in6 Storage;
  THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM P{};
  // P refers to Storage on the stack, which is enough because it is needed only during the call.
  P.AddrLength = ListenAddress(AIPAddress, false, Storage);
  P.pAddress = &Storage;
  CheckResult(KvHttpSetServiceConfiguration(HttpServiceConfigIPListenList, &P, sizeof P));
  Refresh();
}

void TKvHTTPServerIPListenList::Delete(const String& AIPAddress) {
  sockaddr_in6 Storage;
  THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM P{};
  P.AddrLength = ListenAddress(AIPAddress, true, Storage);
  P.pAddress = &Storage;
  CheckResult(KvHttpDeleteServiceConfiguration(HttpServiceConfigIPListenList, &P, sizeof P));
  Refresh();
}

// Resolves the index to its text and deletes by that. The list is read anew afterwards, so indexes
// taken earlier no longer hold.
void TKvHTTPServerIPListenList::Delete(Integer AIndex) { Delete(GetIPAddress(AIndex)); }

// ---------------------------------------------------------------------------
// SSL bindings

TKvHTTPServerSSLList::TKvHTTPServerSSLList(TKvHTTPServerConfiguration* AOwner) : FOwner(AOwner) { Refresh(); }

void TKvHTTPServerSSLList::Refresh() {
  FList.clear();
  Enumerate<THTTP_SERVICE_CONFIG_SSL_QUERY>(HttpServiceConfigSSLCertInfo, [this](void* AData) {
    const auto* S = static_cast<const THTTP_SERVICE_CONFIG_SSL_SET*>(AData);
    auto R = std::make_unique<TKvHTTPServerSSLRegistration>();
    const auto* Addr = static_cast<const sockaddr*>(S->KeyDesc.pIpPort);
    if (Addr) {
      R->IP = ShortString(StringToUtf8(KvIPAddrToStr(Addr)));
      // The port sits at a family-specific type's field and in network byte order; ntohs turns the
      // bytes 01 BB into 443.
      R->Port = Addr->sa_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(Addr)->sin6_port)
                                            : ntohs(reinterpret_cast<const sockaddr_in*>(Addr)->sin_port);
    }
    // Kept as hex text, which Delete turns back into bytes with KvHexToBuf.
    if (S->ParamDesc.pSslHash && S->ParamDesc.SslHashLength)
      R->CertThumbPrint = ShortString(KvBufToHex(S->ParamDesc.pSslHash, S->ParamDesc.SslHashLength).Bytes());
    // A binding without a store name is shown under "my", so Delete always has a name to send.
    R->CertStoreName = S->ParamDesc.pSslCertStoreName ? WideString(S->ParamDesc.pSslCertStoreName) : WideString(u"my");
    FList.push_back(std::move(R));
  });
}

PKvHTTPServerSSLRegistration TKvHTTPServerSSLList::GetItem(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(u"List index out of bounds (" + IntToStr(AIndex) + u")");
  return FList[size_t(AIndex)].get();
}

void TKvHTTPServerSSLList::Add(const String& ACertStoreName, const AnsiString& ACertThumbPrint, const AnsiString& AIP,
                               Integer APort) {
  // Hash, Key and Store must outlive the call below, since S holds only pointers to them.
  TBytes Hash = KvHexToBuf(ACertThumbPrint);
  sockaddr_in Key = AnyAddress(APort);
  WideString Store = ACertStoreName;
  THTTP_SERVICE_CONFIG_SSL_SET S{};
  S.KeyDesc.pIpPort = &Key;
  S.ParamDesc.SslHashLength = HTTP_ULONG(Hash.size());
  S.ParamDesc.pSslHash = Hash.data();
  S.ParamDesc.AppId = ApiGuid(SSLGUID);
  S.ParamDesc.pSslCertStoreName = Store.data();
  const HTTP_ULONG R = KvHttpSetServiceConfiguration(HttpServiceConfigSSLCertInfo, &S, sizeof S);
  // Code 1312 says little by itself, so it is reported with the usual causes; the plain
  // CheckResult after it handles the remaining codes.
  if (R == KNoSuchLogonSession)
    CheckResult(R,
                u"The most common reasons for this error are: \r\n"
                u" - The specified certificate is not placed in the \"LocalComputer\" store, but in the \"User\" store.\r\n"
                u" - The specified certificate does not contain a private key. ");
  CheckResult(R);
  // Reached only when CheckResult returned. The entry is appended from the arguments without a new
  // query, so it stands last until the next Refresh.
  auto E = std::make_unique<TKvHTTPServerSSLRegistration>();
  E->IP = ShortString(AIP.Bytes());
  E->Port = APort;
  E->CertStoreName = ACertStoreName;
  E->CertThumbPrint = ShortString(ACertThumbPrint.Bytes());
  FList.push_back(std::move(E));
}

void TKvHTTPServerSSLList::Delete(Integer AIndex) {
  // GetItem also checks the index, which protects the erase at the end. E points into the list, so
  // it must not be used after that erase.
  PKvHTTPServerSSLRegistration E = GetItem(AIndex);
  TBytes Hash = KvHexToBuf(AnsiString(std::string(E->CertThumbPrint.View())));
  sockaddr_in Key = AnyAddress(E->Port);
  WideString Store = E->CertStoreName;
  THTTP_SERVICE_CONFIG_SSL_SET S{};
  S.KeyDesc.pIpPort = &Key;
  S.ParamDesc.SslHashLength = HTTP_ULONG(Hash.size());
  S.ParamDesc.pSslHash = Hash.data();
  S.ParamDesc.AppId = ApiGuid(SSLGUID);
  S.ParamDesc.pSslCertStoreName = Store.data();
  CheckResult(KvHttpDeleteServiceConfiguration(HttpServiceConfigSSLCertInfo, &S, sizeof S));
  // Erased last, so a call that CheckResult rejects leaves the list unchanged.
  FList.erase(FList.begin() + AIndex);
}

// ---------------------------------------------------------------------------
// The component

TKvHTTPServerConfiguration::TKvHTTPServerConfiguration(TComponent* AOwner) : TComponent(AOwner) {}

TKvHTTPServerConfiguration::~TKvHTTPServerConfiguration() {
  // The lists go first, while the API is still loaded; it is unloaded only if this object loaded
  // it.
  FSSLList.reset();
  FIPListenList.reset();
  FUrlAclList.reset();
  if (FInitialized) KvUnloadHttpApi();
}

void TKvHTTPServerConfiguration::CheckInitialized() {
  if (FInitialized) return;
  KvLoadHttpApi();
  // Set after the load, so if that throws, the next request tries again and the destructor unloads
  // nothing.
  FInitialized = true;
}

TKvHTTPServerUrlAclList* TKvHTTPServerConfiguration::UrlAclList() {
  // Built once and then shared by later calls. If the constructor throws while reading the
  // configuration, the member stays empty and the next call starts over.
  if (!FUrlAclList) {
    CheckInitialized();
    FUrlAclList = std::make_unique<TKvHTTPServerUrlAclList>(this);
  }
  return FUrlAclList.get();
}

TKvHTTPServerIPListenList* TKvHTTPServerConfiguration::IPListenList() {
  if (!FIPListenList) {
    CheckInitialized();
    FIPListenList = std::make_unique<TKvHTTPServerIPListenList>(this);
  }
  return FIPListenList.get();
}

TKvHTTPServerSSLList* TKvHTTPServerConfiguration::SSLList() {
  if (!FSSLList) {
    CheckInitialized();
    FSSLList = std::make_unique<TKvHTTPServerSSLList>(this);
  }
  return FSSLList.get();
}

}  // namespace Korvane
