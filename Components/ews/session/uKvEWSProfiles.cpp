#include "uKvEWSProfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "WinRegistry.h"
#include "uKvBase64.h"
#include "uKvCNG.h"
#include "uKvXMLDOM.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSProfileRegistryContainer, u"uKvEWS")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSProfileConfigFileContainer, u"uKvEWS")

namespace {

template <class T>
using TOwned = std::unique_ptr<T, void (*)(T*)>;
template <class T>
TOwned<T> Own(T* P) {
  return TOwned<T>(P, [](T* X) { KvFree(X); });
}

bool SameAscii(const String& A, const String& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char16_t a = A[i], b = B[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

const char16_t* const cSIDTypes[] = {u"PrincipalName", u"SID", u"PrimarySmtpAddress", u"SmtpAddress"};
const char16_t* const cAccessTypes[] = {u"atDefault", u"atDirect", u"atProxy", u"atDefaultNoAutoProxy"};
const char16_t* const cGrantTypes[] = {u"oagtImplicit", u"oagtAuthorize", u"oagtPassword", u"oagtClientCredentials"};

// -1 for a text that names no value: the property is left as it was.
template <size_t N>
int IndexOf(const char16_t* const (&ATable)[N], const String& AText) {
  for (size_t i = 0; i < N; ++i)
    if (AText == ATable[i]) return static_cast<int>(i);
  return -1;
}

struct TFlagName {
  const char16_t* Name;
  TKvHTTPSecurityFlag Flag;
};
const TFlagName cFlags[] = {{u"IgnoreUnknownCA", sfIgnoreUnknownCA},
                            {u"IgnoreInvalidCommonName", sfIgnoreInvalidCommonName},
                            {u"IgnoreInvalidCertDate", sfIgnoreInvalidCertDate},
                            {u"IgnoreRevocation", sfIgnoreRevocation},
                            {u"IgnoreWrongUsage", sfIgnoreWrongUsage}};

// Where a store's profile values come from and go to.
struct TRecordSource {
  virtual ~TRecordSource() = default;
  virtual bool Text(const String& AName, String& AValue) = 0;
  virtual bool Flag(const String& AName, bool& AValue) = 0;
};
struct TRecordSink {
  virtual ~TRecordSink() = default;
  virtual void Text(const String& AName, const String& AValue) = 0;
  virtual void Flag(const String& AName, bool AValue) = 0;
};

void WarnPassword(const String& AProfileName, const char* AWhich) {
  std::fprintf(stderr, "EWS profile \"%s\": the stored %s cannot be decrypted and loads empty\n",
               StringToUtf8(AProfileName).c_str(), AWhich);
}

// The secrets as a store writes them.
struct TSecrets {
  AnsiString Password, PasswordEncryption, ProxyPassword, ClientSecret, ClientSecretEncryption;
  bool EncryptionFirst = false;
};

AnsiString Protect(const TKvBytes& APlain, bool AMachine) {
  if (APlain.GetSize() == 0) return AnsiString();
  return KvEncodeBase64(static_cast<TBytes>(TKvDataProtection::Encrypt(APlain, AMachine)));
}

String Latin(const AnsiString& A) {
  const std::string& b = A.Bytes();
  return String(b.begin(), b.end());
}

AnsiString Narrow(const String& S) { return AnsiString(StringToUtf8(S)); }

void WriteRecord(TKvEWSCustomSession* S, TRecordSink& W, const TSecrets& K) {
  W.Flag(u"UseAutoDiscover", S->UseAutoDiscover());
  W.Text(u"AutodiscoverEMail", S->AutodiscoverEMail());
  W.Text(u"ServiceURL", S->ServiceUrl());
  W.Text(u"UserName", S->Credentials()->UserName());
  if (K.EncryptionFirst) W.Text(u"PasswordEncryption", Latin(K.PasswordEncryption));
  W.Text(u"Password", Latin(K.Password));
  if (!K.EncryptionFirst) W.Text(u"PasswordEncryption", Latin(K.PasswordEncryption));
  W.Text(u"ConnectingSIDType", cSIDTypes[static_cast<int>(S->ConnectingSIDType())]);
  W.Text(u"ConnectingSID", S->ConnectingSID());
  W.Text(u"UserAgent", S->UserAgent());
  W.Text(u"AccessType", cAccessTypes[S->AccessType()]);
  for (const auto& f : cFlags) W.Flag(f.Name, S->SecurityFlags().Contains(f.Flag));
  W.Text(u"ProxyServer", S->ProxyServer());
  W.Text(u"ProxyUserName", S->ProxyCredentials()->UserName());
  W.Text(u"ProxyPassword", Latin(K.ProxyPassword));
  W.Text(u"GrantType", cGrantTypes[S->OAuth()->GrantType()]);
  W.Text(u"AppID", S->OAuth()->AppID());
  W.Text(u"ClientSecret", Latin(K.ClientSecret));
  W.Text(u"ClientSecretEncryption", Latin(K.ClientSecretEncryption));
  W.Text(u"RedirectURI", S->OAuth()->RedirectURI());
  W.Text(u"AuthEndpoint", S->OAuth()->AuthEndpoint());
  W.Text(u"TokenEndpoint", S->OAuth()->TokenEndpoint());
  W.Text(u"Scope", S->OAuth()->Scope());
}

}  // namespace

// Reads the record into the session; a protected client secret that cannot
// be unprotected raises. Shared by both stores.
class TKvEWSProfileRecord {
 public:
  static void Read(TKvEWSProfileCustomContainer* C, TKvEWSCustomSession* S, TRecordSource& R,
                   const String& AProfileName) {
    auto* LC = C;
    String v;
    bool b = false;
    if (R.Flag(u"UseAutoDiscover", b)) S->SetUseAutoDiscover(b);
    if (R.Text(u"AutodiscoverEMail", v)) S->SetAutodiscoverEMail(v);
    if (R.Text(u"ServiceURL", v)) S->SetServiceUrl(v);
    if (R.Text(u"UserName", v)) S->Credentials()->SetUserName(v);
    if (R.Text(u"Password", v)) {
      const String p = LC->DecryptPassword(Narrow(v));
      if (p.empty() && !Trim(v).empty()) WarnPassword(AProfileName, "password");
      S->Credentials()->SetPassword(p);
    }
    if (R.Text(u"ConnectingSIDType", v)) {
      const int i = IndexOf(cSIDTypes, v);
      if (i >= 0) S->SetConnectingSIDType(static_cast<TConnectingSIDType>(i));
    }
    if (R.Text(u"ConnectingSID", v)) S->SetConnectingSID(v);
    if (R.Text(u"UserAgent", v)) S->SetUserAgent(v);
    if (R.Text(u"AccessType", v)) {
      const int i = IndexOf(cAccessTypes, v);
      if (i >= 0) S->SetAccessType(static_cast<TKvHTTPAccessType>(i));
    }
    S->SetSecurityFlags(TKvHTTPSecurityFlags());
    for (const auto& f : cFlags)
      if (R.Flag(f.Name, b) && b) {
        TKvHTTPSecurityFlags LFlags = S->SecurityFlags();
        LFlags.Include(f.Flag);
        S->SetSecurityFlags(LFlags);
      }
    if (R.Text(u"ProxyServer", v)) S->SetProxyServer(v);
    if (R.Text(u"ProxyUserName", v)) S->ProxyCredentials()->SetUserName(v);
    if (R.Text(u"ProxyPassword", v)) {
      const String p = LC->DecryptPassword(Narrow(v));
      if (p.empty() && !Trim(v).empty()) WarnPassword(AProfileName, "proxy password");
      S->ProxyCredentials()->SetPassword(p);
    }
    if (R.Text(u"GrantType", v)) {
      const int i = IndexOf(cGrantTypes, v);
      if (i >= 0) S->OAuth()->SetGrantType(static_cast<TKvOAuthGrantType>(i));
    }
    if (R.Text(u"AppID", v)) S->OAuth()->SetAppID(v);
    if (R.Text(u"ClientSecret", v)) {
      S->OAuth()->SetClientSecret(v);
      String e;
      if (R.Text(u"ClientSecretEncryption", e) && !e.empty()) {
        const TKvBytes LPlain = TKvDataProtection::Decrypt(TKvBytes::Decode(Narrow(v), beBase64));
        S->OAuth()->SetClientSecret(LPlain.ToString(true));
      }
    }
    if (R.Text(u"RedirectURI", v)) S->OAuth()->SetRedirectURI(v);
    if (R.Text(u"AuthEndpoint", v)) S->OAuth()->SetAuthEndpoint(v);
    if (R.Text(u"TokenEndpoint", v)) S->OAuth()->SetTokenEndpoint(v);
    if (R.Text(u"Scope", v)) S->OAuth()->SetScope(v);
  }
  static AnsiString Encrypt(TKvEWSProfileCustomContainer* C, const String& AValue) {
    return C->EncryptPassword(AValue);
  }
  static bool Complete(TKvEWSProfileCustomContainer* C, TKvEWSCustomSession* S, const String& AProfileName) {
    return C->TKvEWSProfileCustomContainer::LoadProfile(S, AProfileName);
  }
};

// ---------------------------------------------------------------------------
// TKvEWSProfileRegistryContainer

namespace {

constexpr REGSAM cRegRead = KEY_READ | KEY_WOW64_32KEY;
constexpr REGSAM cRegWrite = KEY_READ | KEY_WRITE | KEY_WOW64_32KEY;

HKEY RootHKey(TKvEWSRegistryRootKey ARoot) { return ARoot == rkLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

TOwned<TRegistry> OpenRegistry(TKvEWSRegistryRootKey ARoot, REGSAM AAccess) {
  auto R = Own(New<TRegistry>(AAccess));
  R->SetRootKey(RootHKey(ARoot));
  return R;
}

struct TRegSource : TRecordSource {
  TRegistry* R;
  explicit TRegSource(TRegistry* AR) : R(AR) {}
  bool Text(const String& N, String& V) override {
    if (!R->ValueExists(N)) return false;
    V = R->ReadString(N);
    return true;
  }
  bool Flag(const String& N, bool& V) override {
    if (!R->ValueExists(N)) return false;
    V = R->ReadBool(N);
    return true;
  }
};

struct TRegSink : TRecordSink {
  TRegistry* R;
  explicit TRegSink(TRegistry* AR) : R(AR) {}
  void Text(const String& N, const String& V) override { R->WriteString(N, V); }
  void Flag(const String& N, bool V) override { R->WriteInteger(N, V ? 1 : 0); }
};

[[noreturn]] void RaiseCannotWrite(const String& AKey) {
  throw ERegistryException(Format(u"Failed to create key %s: %s", {AKey, WinRegLastErrorText()}));
}

}  // namespace

TKvEWSProfileRegistryContainer::TKvEWSProfileRegistryContainer(TComponent* AOwner)
    : TKvEWSProfileCustomContainer(AOwner) {}

void TKvEWSProfileRegistryContainer::AssignStoreTo(TKvEWSProfileCustomContainer* ADest) {
  if (auto* D = dynamic_cast<TKvEWSProfileRegistryContainer*>(ADest)) {
    D->FRootKey = FRootKey;
    D->FKey = FKey;
  }
}

String TKvEWSProfileRegistryContainer::GetDefaultProfileName() {
  auto R = OpenRegistry(FRootKey, cRegRead);
  if (!R->OpenKey(FKey, false) || !R->ValueExists(u"DefaultProfileName")) return String();
  const String LName = R->ReadString(u"DefaultProfileName");
  if (LName.empty() || !R->KeyExists(LName)) return String();
  return LName;
}

void TKvEWSProfileRegistryContainer::SetDefaultProfileName(const String& AValue) {
  auto R = OpenRegistry(FRootKey, cRegWrite);
  if (R->OpenKey(FKey, true)) R->WriteString(u"DefaultProfileName", AValue);
}

bool TKvEWSProfileRegistryContainer::GetPromptForProfile() {
  auto R = OpenRegistry(FRootKey, cRegRead);
  if (!R->OpenKey(FKey, false) || !R->ValueExists(u"PromptForProfile")) return true;
  return R->ReadBool(u"PromptForProfile");
}

void TKvEWSProfileRegistryContainer::SetPromptForProfile(bool AValue) {
  auto R = OpenRegistry(FRootKey, cRegWrite);
  if (R->OpenKey(FKey, true)) R->WriteInteger(u"PromptForProfile", AValue ? 1 : 0);
}

Integer TKvEWSProfileRegistryContainer::GetProfileNames(TStrings* AStrings) {
  auto R = OpenRegistry(FRootKey, cRegWrite);
  if (!R->OpenKey(FKey, true)) return 0;
  std::vector<String> LNames;
  R->GetKeyNames(LNames);
  if (AStrings) {
    AStrings->Clear();
    for (const String& n : LNames) AStrings->Add(n);
  }
  return static_cast<Integer>(LNames.size());
}

bool TKvEWSProfileRegistryContainer::LoadProfile(TKvEWSCustomSession* ASession, const String& AProfileName) {
  bool LResult = false;
  // One transaction: a save of another process is read whole or not at all.
  WinRegTransaction(RootHKey(FRootKey), false, [&] {
    LResult = false;
    auto R = OpenRegistry(FRootKey, cRegRead);
    const String LPath = FKey + u"\\" + AProfileName;
    if (!AProfileName.empty() && R->OpenKey(LPath, false)) {
      TRegSource LSource(R.get());
      TKvEWSProfileRecord::Read(this, ASession, LSource, AProfileName);
      LResult = true;
      R->CloseKey();
    }
    if (!AProfileName.empty() && R->OpenKey(LPath + u"\\AdditionalMailboxes", false)) {
      std::vector<String> LNames;
      R->GetValueNames(LNames);
      ASession->AdditionalMailboxes()->Clear();
      for (const String& n : LNames) ASession->AdditionalMailboxes()->Add(n);
    } else {
      ASession->AdditionalMailboxes()->Clear();
    }
  });
  if (LResult) TKvEWSProfileRecord::Complete(this, ASession, AProfileName);
  return LResult;
}

void TKvEWSProfileRegistryContainer::SaveProfile(TKvEWSCustomSession* ASession, const String& AProfileName) {
  // One transaction: a load of another process sees the old profile or
  // this one, never values of both.
  WinRegTransaction(RootHKey(FRootKey), true, [&] {
    auto R = OpenRegistry(FRootKey, cRegWrite);
    const String LPath = FKey + u"\\" + AProfileName;
    if (!R->OpenKey(LPath, true)) RaiseCannotWrite(LPath);
    const bool LMachine = FRootKey == rkLocalMachine;
    TSecrets K;
    if (FStoreCredentials) {
      K.Password = Protect(TKvBytes::FromString(ASession->Credentials()->Password(), false), LMachine);
      K.PasswordEncryption = LMachine ? "Machine" : "User";
    }
    if (FStoreProxyCredentials) K.ProxyPassword = EncryptPassword(ASession->ProxyCredentials()->Password());
    K.ClientSecret = Protect(TKvBytes::FromString(ASession->OAuth()->ClientSecret(), true), LMachine);
    K.ClientSecretEncryption = LMachine ? "Machine" : "User";
    TRegSink LSink(R.get());
    WriteRecord(ASession, LSink, K);
    R->CloseKey();
    if (!R->OpenKey(LPath + u"\\AdditionalMailboxes", true)) RaiseCannotWrite(LPath + u"\\AdditionalMailboxes");
    std::vector<String> LOld;
    R->GetValueNames(LOld);
    for (const String& n : LOld) R->DeleteValue(n);
    TStringList* L = ASession->AdditionalMailboxes();
    for (Integer i = 0; i < L->Count(); ++i) R->WriteInteger(L->Strings(i), 1);
    R->CloseKey();
    FixProfile();
  });
}

void TKvEWSProfileRegistryContainer::DeleteProfile(const String& AProfileName) {
  auto R = OpenRegistry(FRootKey, cRegWrite);
  if (!AProfileName.empty()) R->DeleteKey(FKey + u"\\" + AProfileName);
  if (R->OpenKey(FKey, true)) {
    if (R->ValueExists(u"DefaultProfileName") && R->ReadString(u"DefaultProfileName") == AProfileName)
      R->WriteString(u"DefaultProfileName", String());
    R->CloseKey();
  }
  FixProfile();
}

void TKvEWSProfileRegistryContainer::FixProfile() {
  auto R = OpenRegistry(FRootKey, cRegWrite);
  if (!R->OpenKey(FKey, true)) return;
  std::vector<String> LNames;
  R->GetKeyNames(LNames);
  if (LNames.size() == 1) {
    R->WriteString(u"DefaultProfileName", LNames[0]);
    R->WriteInteger(u"PromptForProfile", 0);
  }
}

// ---------------------------------------------------------------------------
// TKvEWSProfileConfigFileContainer

namespace {

const char16_t cProfilesNamespace[] = u"urn:korvane:ews:profiles";

TIntf<IKvDOMElement> ChildByName(IKvDOMElement* AParent, const String& AName) {
  for (TIntf<IKvDOMElement> e = AParent->FirstElement(); e; e = e->NextElement())
    if (SameAscii(e->GetLocalName(), AName)) return e;
  return TIntf<IKvDOMElement>();
}

TIntf<IKvDOMAttribute> AttrByName(IKvDOMElement* AElement, const String& AName) {
  TIntf<IKvDOMAttrList> L = AElement->GetAttributes();
  for (Integer i = 0; i < L->Count(); ++i) {
    TIntf<IKvDOMAttribute> a = L->GetAttribute(i);
    if (SameAscii(a->GetQualifiedName(), AName)) return a;
  }
  return TIntf<IKvDOMAttribute>();
}

bool HasAttr(IKvDOMElement* AElement, const String& AName, String& AValue) {
  TIntf<IKvDOMAttribute> a = AttrByName(AElement, AName);
  if (!a) return false;
  AValue = a->GetNodeValue();
  return true;
}

void PutAttr(IKvDOMElement* AElement, const String& AName, const String& AValue) {
  if (TIntf<IKvDOMAttribute> a = AttrByName(AElement, AName))
    a->SetNodeValue(AValue);
  else
    AElement->SetAttrib(AName, AValue);
}

bool FlagText(const String& AText) { return AText == u"1" || SameAscii(AText, u"true"); }

TIntf<IKvDOMElement> AddChild(IKvDOMElement* AParent, const String& AName) {
  const String LNs = AParent->GetNamespaceURI();
  return LNs.empty() ? AParent->AddElement(AName) : AParent->AddElement(LNs, AName);
}

void ClearChildren(IKvDOMElement* AElement) {
  for (TIntf<IKvDOMNodeList> L = AElement->GetChildNodes(); L->Count() > 0;) AElement->RemoveChild(L->GetItem(0).get());
}

void SetText(IKvDOMElement* AElement, const String& AValue) {
  ClearChildren(AElement);
  if (!AValue.empty()) AElement->AddText(AValue);
}

// The file as read: missing, unusable for change, or usable.
struct TConfigFile {
  bool Exists = false;
  bool Unreadable = false;
  std::string Bytes;
  TIntf<IKvDOMDocument> Doc;  // parsed, whatever its version
  TIntf<IKvDOMElement> Root;
  bool Usable = false;
};

TConfigFile ReadConfig(const std::string& APath) {
  TConfigFile F;
  std::error_code ec;
  if (!std::filesystem::exists(APath, ec)) return F;
  F.Exists = true;
  std::ifstream in(APath, std::ios::binary);
  if (!in) {
    F.Unreadable = true;
    return F;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    F.Unreadable = true;
    return F;
  }
  F.Bytes = ss.str();
  // The document model leaves a DTD's entities unexpanded, so a profile file
  // with one would read literal references: no file we write has one.
  if (F.Bytes.find("<!DOCTYPE") != std::string::npos) return F;
  try {
    auto LStream = Own(New<TMemoryStream>());
    LStream->Write(F.Bytes.data(), static_cast<Int64>(F.Bytes.size()));
    LStream->Seek(0, TSeekOrigin::soBeginning);
    F.Doc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromStream(LStream.get(), 0));
    F.Root = F.Doc->GetRootNode();
    String v;
    F.Usable = F.Root && HasAttr(F.Root.get(), u"version", v) && v == u"1.0";
  } catch (const Exception&) {
    F.Doc = TIntf<IKvDOMDocument>();
    F.Root = TIntf<IKvDOMElement>();
  }
  return F;
}

// The profile element of a root named Profiles, by name ignoring ASCII case.
TIntf<IKvDOMElement> FindProfile(const TConfigFile& F, const String& AName) {
  if (!F.Root || !SameAscii(F.Root->GetLocalName(), u"Profiles")) return TIntf<IKvDOMElement>();
  for (TIntf<IKvDOMElement> e = F.Root->FirstElement(); e; e = e->NextElement()) {
    String n;
    if (SameAscii(e->GetLocalName(), u"Profile") && HasAttr(e.get(), u"name", n) && SameAscii(n, AName)) return e;
  }
  return TIntf<IKvDOMElement>();
}

// Held from reading to writing, so that writers of other processes and
// threads do not lose each other's changes.
class TConfigLock {
 public:
  explicit TConfigLock(const std::string& APath) {
    FFd = ::open((APath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd < 0) RaiseLastOSError(static_cast<DWORD>(errno));
    while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~TConfigLock() { ::close(FFd); }
  TConfigLock(const TConfigLock&) = delete;
  TConfigLock& operator=(const TConfigLock&) = delete;

 private:
  int FFd = -1;
};

void WriteAll(const std::string& APath, const std::string& ABytes) {
  const int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) RaiseLastOSError(static_cast<DWORD>(errno));
  size_t off = 0;
  while (off < ABytes.size()) {
    const ssize_t n = ::write(fd, ABytes.data() + off, ABytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      RaiseLastOSError(static_cast<DWORD>(e));
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) RaiseLastOSError(static_cast<DWORD>(errno));
}

// The document replaces the file at once: readers see the old or the new file.
void SaveConfig(IKvDOMDocument* ADoc, const std::string& APath) {
  auto LStream = Own(New<TMemoryStream>());
  ADoc->SaveToStreamEx(LStream.get(), true, false);
  const std::string LBytes(static_cast<const char*>(LStream->Memory()), static_cast<size_t>(LStream->Size()));
  const std::string LTemp = APath + ".tmp" + std::to_string(::getpid());
  WriteAll(LTemp, LBytes);
  if (::rename(LTemp.c_str(), APath.c_str()) != 0) {
    const int e = errno;
    ::unlink(LTemp.c_str());
    RaiseLastOSError(static_cast<DWORD>(e));
  }
}

void MakeFolders(const std::string& APath) {
  const std::filesystem::path LDir = std::filesystem::path(APath).parent_path();
  if (LDir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(LDir, ec);
  if (ec) RaiseLastOSError(static_cast<DWORD>(ec.value()));
}

// Open for change: the usable document, else a new one; an unusable file
// that was read is kept as "<file>.bak" first.
void OpenForChange(TConfigFile& F, const std::string& APath) {
  if (F.Unreadable) throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {Utf8ToString(APath), SysErrorMessage(EACCES)}));
  if (F.Usable) return;
  if (F.Exists) WriteAll(APath + ".bak", F.Bytes);
  F.Doc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::Create());
  F.Root = F.Doc->CreateRootNode(cProfilesNamespace, u"profiles");
  F.Root->SetAttrib(u"version", u"1.0");
  F.Root->SetAttrib(u"default", u"EWS");
  F.Usable = true;
}

struct TFileSource : TRecordSource {
  IKvDOMElement* P;
  explicit TFileSource(IKvDOMElement* AP) : P(AP) {}
  bool Text(const String& N, String& V) override {
    TIntf<IKvDOMElement> e = ChildByName(P, N);
    if (!e) return false;
    V = e->GetText();
    return true;
  }
  bool Flag(const String& N, bool& V) override {
    String t;
    if (!Text(N, t)) return false;
    V = FlagText(t);
    return true;
  }
};

struct TFileSink : TRecordSink {
  IKvDOMElement* P;
  explicit TFileSink(IKvDOMElement* AP) : P(AP) {}
  void Text(const String& N, const String& V) override {
    TIntf<IKvDOMElement> e = ChildByName(P, N);
    if (!e) e = AddChild(P, N);
    SetText(e.get(), V);
  }
  void Flag(const String& N, bool V) override { Text(N, V ? u"true" : u"false"); }
};

String ExpandName(const String& AName) {
  String r;
  size_t i = 0;
  while (i < AName.size()) {
    const size_t e = AName[i] == u'%' ? AName.find(u'%', i + 1) : String::npos;
    if (e == String::npos || e == i + 1) {
      r += AName[i] == u'\\' ? u'/' : AName[i];
      ++i;
      continue;
    }
    const String LVar = AName.substr(i + 1, e - i - 1);
    const std::string LName = StringToUtf8(LVar);
    const char* v = std::getenv(LName.c_str());
    std::string LValue = v ? v : "";
    if (!v && LName == "LOCALAPPDATA") {
      if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        LValue = x;
      else if (const char* h = std::getenv("HOME"); h && *h)
        LValue = std::string(h) + "/.local/share";
      else
        v = nullptr;
      if (!LValue.empty()) v = LValue.c_str();
    }
    if (!v) {
      // Unknown names stay as written.
      for (size_t k = i; k <= e; ++k) r += AName[k] == u'\\' ? u'/' : AName[k];
    } else {
      String LText = Utf8ToString(LValue);
      for (char16_t& c : LText)
        if (c == u'\\') c = u'/';
      r += LText;
    }
    i = e + 1;
  }
  return r;
}

}  // namespace

TKvEWSProfileConfigFileContainer::TKvEWSProfileConfigFileContainer(TComponent* AOwner)
    : TKvEWSProfileCustomContainer(AOwner) {}

void TKvEWSProfileConfigFileContainer::AssignStoreTo(TKvEWSProfileCustomContainer* ADest) {
  if (auto* D = dynamic_cast<TKvEWSProfileConfigFileContainer*>(ADest)) D->FFilename = FFilename;
}

String TKvEWSProfileConfigFileContainer::ExpandConfigFileName() { return ExpandName(FFilename); }

void TKvEWSProfileConfigFileContainer::DeleteConfig() {
  const std::string LPath = StringToUtf8(ExpandConfigFileName());
  std::error_code ec;
  if (std::filesystem::exists(LPath, ec)) std::filesystem::remove(LPath, ec);
}

String TKvEWSProfileConfigFileContainer::GetDefaultProfileName() {
  try {
    TConfigFile F = ReadConfig(StringToUtf8(ExpandConfigFileName()));
    String v;
    if (!F.Usable || !HasAttr(F.Root.get(), u"Default", v) || v.empty()) return String();
    return FindProfile(F, v) ? v : String();
  } catch (const Exception&) {
    return String();
  }
}

bool TKvEWSProfileConfigFileContainer::GetPromptForProfile() {
  try {
    TConfigFile F = ReadConfig(StringToUtf8(ExpandConfigFileName()));
    String v;
    if (!F.Usable || !HasAttr(F.Root.get(), u"PromptForProfile", v)) return true;
    return FlagText(v);
  } catch (const Exception&) {
    return true;
  }
}

void TKvEWSProfileConfigFileContainer::SetDefaultProfileName(const String& AValue) {
  if (ComponentState().Contains(csLoading)) return;
  const std::string LPath = StringToUtf8(ExpandConfigFileName());
  MakeFolders(LPath);
  TConfigLock LLock(LPath);
  TConfigFile F = ReadConfig(LPath);
  OpenForChange(F, LPath);
  PutAttr(F.Root.get(), u"Default", AValue);
  SaveConfig(F.Doc.get(), LPath);
}

void TKvEWSProfileConfigFileContainer::SetPromptForProfile(bool AValue) {
  if (ComponentState().Contains(csLoading)) return;
  const std::string LPath = StringToUtf8(ExpandConfigFileName());
  MakeFolders(LPath);
  TConfigLock LLock(LPath);
  TConfigFile F = ReadConfig(LPath);
  OpenForChange(F, LPath);
  PutAttr(F.Root.get(), u"PromptForProfile", AValue ? u"true" : u"false");
  SaveConfig(F.Doc.get(), LPath);
}

Integer TKvEWSProfileConfigFileContainer::GetProfileNames(TStrings* AStrings) {
  Assert(AStrings != nullptr);
  TConfigFile F;
  try {
    F = ReadConfig(StringToUtf8(ExpandConfigFileName()));
  } catch (const Exception&) {
    return 0;
  }
  if (!F.Usable) return 0;
  Integer LCount = 0;
  try {
    for (TIntf<IKvDOMElement> e = F.Root->FirstElement(); e; e = e->NextElement()) {
      String n;
      HasAttr(e.get(), u"name", n);
      AStrings->Add(n);
      ++LCount;
    }
  } catch (const Exception&) {
    AStrings->Clear();
    return 0;
  }
  return LCount;
}

bool TKvEWSProfileConfigFileContainer::LoadProfile(TKvEWSCustomSession* ASession, const String& AProfileName) {
  bool LResult = false;
  try {
    TConfigFile F = ReadConfig(StringToUtf8(ExpandConfigFileName()));
    if (!F.Exists) return false;
    TIntf<IKvDOMElement> P = FindProfile(F, AProfileName);
    if (!P) return false;
    TFileSource LSource(P.get());
    TKvEWSProfileRecord::Read(this, ASession, LSource, AProfileName);
    ASession->AdditionalMailboxes()->Clear();
    if (TIntf<IKvDOMElement> M = ChildByName(P.get(), u"AdditionalMailboxes"))
      for (TIntf<IKvDOMElement> e = M->FirstElement(); e; e = e->NextElement()) {
        String a;
        HasAttr(e.get(), u"PrimarySMTPAddress", a);
        ASession->AdditionalMailboxes()->Add(a);
      }
    LResult = true;
  } catch (const Exception&) {
    return false;
  }
  TKvEWSProfileRecord::Complete(this, ASession, AProfileName);
  return LResult;
}

void TKvEWSProfileConfigFileContainer::SaveProfile(TKvEWSCustomSession* ASession, const String& AProfileName) {
  FFilename = ExpandConfigFileName();
  const std::string LPath = StringToUtf8(FFilename);
  MakeFolders(LPath);
  TConfigLock LLock(LPath);
  TConfigFile F = ReadConfig(LPath);
  OpenForChange(F, LPath);
  TIntf<IKvDOMElement> P = FindProfile(F, AProfileName);
  if (!P) {
    P = AddChild(F.Root.get(), u"Profile");
    P->SetAttrib(u"name", AProfileName);
  }
  TSecrets K;
  if (FStoreCredentials) {
    const bool LUser = ASession->OAuth()->GrantType() == oagtAuthorize;
    K.Password = Protect(TKvBytes::FromString(ASession->Credentials()->Password(), false), !LUser);
    K.PasswordEncryption = LUser ? "User" : "Machine";
  } else {
    K.EncryptionFirst = true;
  }
  if (FStoreProxyCredentials) K.ProxyPassword = EncryptPassword(ASession->ProxyCredentials()->Password());
  K.ClientSecret = Protect(TKvBytes::FromString(ASession->OAuth()->ClientSecret(), true), true);
  K.ClientSecretEncryption = "Machine";
  TFileSink LSink(P.get());
  WriteRecord(ASession, LSink, K);
  TIntf<IKvDOMElement> M = ChildByName(P.get(), u"AdditionalMailboxes");
  if (!M) M = AddChild(P.get(), u"AdditionalMailboxes");
  ClearChildren(M.get());
  TStringList* L = ASession->AdditionalMailboxes();
  for (Integer i = 0; i < L->Count(); ++i) AddChild(M.get(), u"Mailbox")->SetAttrib(u"PrimarySMTPAddress", L->Strings(i));
  SaveConfig(F.Doc.get(), LPath);
}

void TKvEWSProfileConfigFileContainer::DeleteProfile(const String& AProfileName) {
  try {
    const std::string LPath = StringToUtf8(ExpandConfigFileName());
    std::error_code ec;
    if (!std::filesystem::exists(LPath, ec)) return;
    TConfigLock LLock(LPath);
    TConfigFile F = ReadConfig(LPath);
    TIntf<IKvDOMElement> P = FindProfile(F, AProfileName);
    if (!P) return;
    F.Root->RemoveChild(P.get());
    SaveConfig(F.Doc.get(), LPath);
  } catch (const Exception&) {
  }
}

}  // namespace Korvane
