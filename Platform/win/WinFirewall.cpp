/*
 * Keeps one on/off switch and a list of applications in a text file and serves both through
 * COM-style objects. A caller goes from the manager to the policy, the profile and then the
 * application list. These objects hold no data of their own, so each read goes through Load and
 * each change through Load and Save, with GLock held around the sequence. An application object
 * differs in that it carries a copy of its entry. One obtained from Item writes its changes back
 * to the file, while one created by class id reaches the list only through Add.
 */
#include "WinFirewall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace Korvane {

namespace {

std::atomic<HRESULT> GFailCreation{0};
// Held from Load to the end of Save, so that two threads cannot both start from the same list and
// lose one change. It is not recursive: Load and Save expect the caller to hold it and do not take
// it themselves.
std::mutex GLock;

// The defaults are what a newly created application object starts with: enabled, any IP version,
// all scopes and any remote address. Name and Image start empty, and Add refuses the entry until
// Image is set.
struct TEntry {
  String Name, Image, Remote = u"*";
  NET_FW_IP_VERSION Version = NET_FW_IP_VERSION_ANY;
  NET_FW_SCOPE Scope = NET_FW_SCOPE_ALL;
  bool Enabled = true;
};

std::string FilePath() { return StringToUtf8(WinFirewallFolder()) + "/authorized-applications"; }

// Creates each missing folder from the top down. For "/a/b" the loop stops at P = 2 and P = 4 and
// makes "/a", then "/a/b". A folder that is already there counts as success, so the call can be
// repeated before every save.
bool MakeDirs(const std::string& APath) {
  for (size_t P = 1; P <= APath.size(); ++P) {
    if (P < APath.size() && APath[P] != '/') continue;
    const std::string D = APath.substr(0, P);
    if (mkdir(D.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Tab-separated, one entry a line: enabled, scope, IP version, name, image,
// remote addresses; a first line "firewall <0|1>".
struct TStore {
  bool FirewallEnabled = false;
  std::vector<TEntry> Entries;
};

// Tab and newline separate fields and entries in the file, so neither may appear raw inside a
// value. The backslash is doubled so that a name holding a real backslash and t does not come back
// as a tab.
std::string Escape(const String& S) {
  std::string R;
  for (char c : StringToUtf8(S)) {
    if (c == '\\') R += "\\\\";
    else if (c == '\t') R += "\\t";
    else if (c == '\n') R += "\\n";
    else R += c;
  }
  return R;
}

String Unescape(const std::string& S) {
  std::string R;
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '\\' && i + 1 < S.size()) {
      ++i;
      R += S[i] == 't' ? '\t' : S[i] == 'n' ? '\n' : S[i];
    } else {
      R += S[i];
    }
  }
  return Utf8ToString(R);
}

// A file that cannot be opened gives no lines, so the result is the default store: firewall off
// and no entries. That is also the state before the first Save.
TStore Load() {
  TStore S;
  std::ifstream F(FilePath());
  std::string Line;
  while (std::getline(F, Line)) {
    // Entry lines begin with 0 or 1, so this prefix cannot match one of them. Only the exact text
    // "firewall 1" turns the switch on.
    if (Line.rfind("firewall ", 0) == 0) {
      S.FirewallEnabled = Line == "firewall 1";
      continue;
    }
    std::vector<std::string> P;
    std::stringstream In(Line);
    for (std::string Part; std::getline(In, Part, '\t');) P.push_back(Part);
    if (P.size() != 6) continue;
    TEntry E;
    E.Enabled = P[0] == "1";
    E.Scope = NET_FW_SCOPE(std::atoi(P[1].c_str()));
    E.Version = NET_FW_IP_VERSION(std::atoi(P[2].c_str()));
    E.Name = Unescape(P[3]);
    E.Image = Unescape(P[4]);
    E.Remote = Unescape(P[5]);
    S.Entries.push_back(E);
  }
  return S;
}

HRESULT Save(const TStore& S) {
  if (!MakeDirs(StringToUtf8(WinFirewallFolder()))) return E_ACCESSDENIED;
  // The temporary file lies in the same folder as the real one, because rename replaces a file in
  // one step only within a file system.
  const std::string Tmp = FilePath() + ".new";
  {
    std::ofstream F(Tmp, std::ios::trunc);
    F << "firewall " << (S.FirewallEnabled ? 1 : 0) << "\n";
    for (const TEntry& E : S.Entries)
      F << (E.Enabled ? 1 : 0) << '\t' << int(E.Scope) << '\t' << int(E.Version) << '\t' << Escape(E.Name) << '\t'
        << Escape(E.Image) << '\t' << Escape(E.Remote) << "\n";
    // The stream buffers its output, so a full disk may show only at the flush. Returning here
    // leaves the previous list in place.
    if (!F.flush()) return E_ACCESSDENIED;
  }
  // Whole or not at all: a reader never sees half a list.
  return rename(Tmp.c_str(), FilePath().c_str()) == 0 ? S_OK : E_ACCESSDENIED;
}

// An application object; a listed one writes its changes through.
class TFwApp : public TInterfacedObject, public virtual INetFwAuthorizedApplication {
 public:
  KV_CLASS(TFwApp, TInterfacedObject, u"WinFirewall")
  explicit TFwApp(TEntry AEntry, bool AListed) : FEntry(std::move(AEntry)), FListed(AListed) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<INetFwAuthorizedApplication>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  HRESULT get_Name(String& A) override { return A = FEntry.Name, S_OK; }
  HRESULT put_Name(const String& A) override { return Change([&] { FEntry.Name = A; }); }
  HRESULT get_ProcessImageFileName(String& A) override { return A = FEntry.Image, S_OK; }
  HRESULT put_ProcessImageFileName(const String& A) override {
    if (FListed) return E_ACCESSDENIED;  // the key of a listed entry stays
    FEntry.Image = A;
    return S_OK;
  }
  HRESULT get_IpVersion(NET_FW_IP_VERSION& A) override { return A = FEntry.Version, S_OK; }
  HRESULT put_IpVersion(NET_FW_IP_VERSION A) override {
    if (A < NET_FW_IP_VERSION_V4 || A > NET_FW_IP_VERSION_ANY) return E_INVALIDARG;
    return Change([&] { FEntry.Version = A; });
  }
  HRESULT get_Scope(NET_FW_SCOPE& A) override { return A = FEntry.Scope, S_OK; }
  HRESULT put_Scope(NET_FW_SCOPE A) override {
    if (A < NET_FW_SCOPE_ALL || A > NET_FW_SCOPE_CUSTOM) return E_INVALIDARG;
    return Change([&] { FEntry.Scope = A; });
  }
  HRESULT get_RemoteAddresses(String& A) override { return A = FEntry.Remote, S_OK; }
  HRESULT put_RemoteAddresses(const String& A) override { return Change([&] { FEntry.Remote = A; }); }
  HRESULT get_Enabled(bool& A) override { return A = FEntry.Enabled, S_OK; }
  HRESULT put_Enabled(bool A) override { return Change([&] { FEntry.Enabled = A; }); }
  const TEntry& Entry() const { return FEntry; }

 private:
  // Runs the step on the object's own copy first, then, for a listed object, puts the whole copy
  // over the entry with the same image name. If that entry has been removed in the meantime,
  // nothing matches and it is not added again. Steps run before GLock is taken.
  template <class F>
  HRESULT Change(F&& AStep) {
    AStep();
    if (!FListed) return S_OK;
    std::lock_guard<std::mutex> L(GLock);
    TStore S = Load();
    for (TEntry& E : S.Entries)
      if (SameText(E.Image, FEntry.Image)) E = FEntry;
    return Save(S);
  }
  TEntry FEntry;
  bool FListed;
};

class TFwApps : public TInterfacedObject, public virtual INetFwAuthorizedApplications {
 public:
  KV_CLASS(TFwApps, TInterfacedObject, u"WinFirewall")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<INetFwAuthorizedApplications>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  HRESULT get_Count(int32_t& A) override {
    std::lock_guard<std::mutex> L(GLock);
    A = int32_t(Load().Entries.size());
    return S_OK;
  }
  HRESULT Add(INetFwAuthorizedApplication* AApp) override {
    if (!AApp) return E_POINTER;
    TEntry E;
    // The application is read through its interface alone, so an implementation other than TFwApp
    // works too. This happens before GLock is taken, which keeps foreign code from running under
    // the lock. Any nonzero result, not just a negative one, ends the call.
    if (AApp->get_Name(E.Name) || AApp->get_ProcessImageFileName(E.Image) || AApp->get_IpVersion(E.Version) ||
        AApp->get_Scope(E.Scope) || AApp->get_RemoteAddresses(E.Remote) || AApp->get_Enabled(E.Enabled))
      return E_INVALIDARG;
    if (E.Image.empty()) return E_INVALIDARG;
    std::lock_guard<std::mutex> L(GLock);
    TStore S = Load();
    // The image name is the key and is compared with SameText, so adding the same image again
    // replaces the entry at its place and the count stays the same.
    for (TEntry& X : S.Entries)
      if (SameText(X.Image, E.Image)) {
        X = E;
        return Save(S);
      }
    S.Entries.push_back(E);
    return Save(S);
  }
  HRESULT Remove(const String& AImage) override {
    std::lock_guard<std::mutex> L(GLock);
    TStore S = Load();
    const size_t N = S.Entries.size();
    std::erase_if(S.Entries, [&](const TEntry& E) { return SameText(E.Image, AImage); });
    // Removing an image that is not listed succeeds and leaves the file untouched.
    if (S.Entries.size() == N) return S_OK;
    return Save(S);
  }
  HRESULT Item(const String& AImage, INetFwAuthorizedApplication** AApp) override {
    if (!AApp) return E_POINTER;
    *AApp = nullptr;
    std::lock_guard<std::mutex> L(GLock);
    // The loop binds to a member of the returned store, which keeps the whole temporary alive
    // until the loop ends.
    for (const TEntry& E : Load().Entries)
      if (SameText(E.Image, AImage)) {
        // The object gets a copy of the entry and is marked as listed, so its setters write to the
        // file. Detach hands the reference to the caller, who must release it.
        TIntf<INetFwAuthorizedApplication> R(New<TFwApp>(E, true));
        *AApp = R.Detach();
        return S_OK;
      }
    return HRESULT_FROM_WIN32_FILE_NOT_FOUND;
  }
};

class TFwProfile : public TInterfacedObject, public virtual INetFwProfile {
 public:
  KV_CLASS(TFwProfile, TInterfacedObject, u"WinFirewall")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<INetFwProfile>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  HRESULT get_Type(NET_FW_PROFILE_TYPE& A) override { return A = NET_FW_PROFILE_STANDARD, S_OK; }
  HRESULT get_FirewallEnabled(bool& A) override {
    std::lock_guard<std::mutex> L(GLock);
    A = Load().FirewallEnabled;
    return S_OK;
  }
  HRESULT put_FirewallEnabled(bool A) override {
    std::lock_guard<std::mutex> L(GLock);
    TStore S = Load();
    S.FirewallEnabled = A;
    return Save(S);
  }
  HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** A) override {
    if (!A) return E_POINTER;
    TIntf<INetFwAuthorizedApplications> R(New<TFwApps>());
    *A = R.Detach();
    return S_OK;
  }
};

class TFwPolicy : public TInterfacedObject, public virtual INetFwPolicy {
 public:
  KV_CLASS(TFwPolicy, TInterfacedObject, u"WinFirewall")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<INetFwPolicy>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  HRESULT get_CurrentProfile(INetFwProfile** A) override { return GetProfileByType(NET_FW_PROFILE_STANDARD, A); }
  // The requested type is not looked at: each type yields a new object over the same stored state.
  HRESULT GetProfileByType(NET_FW_PROFILE_TYPE, INetFwProfile** A) override {
    if (!A) return E_POINTER;
    TIntf<INetFwProfile> R(New<TFwProfile>());
    *A = R.Detach();
    return S_OK;
  }
};

class TFwMgr : public TInterfacedObject, public virtual INetFwMgr {
 public:
  KV_CLASS(TFwMgr, TInterfacedObject, u"WinFirewall")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<INetFwMgr>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  HRESULT get_LocalPolicy(INetFwPolicy** A) override {
    if (!A) return E_POINTER;
    TIntf<INetFwPolicy> R(New<TFwPolicy>());
    *A = R.Detach();
    return S_OK;
  }
  HRESULT get_CurrentProfileType(NET_FW_PROFILE_TYPE& A) override { return A = NET_FW_PROFILE_STANDARD, S_OK; }
};

// R holds a reference while the interface is asked for, so when T does not know AIID the new
// object is released on return instead of leaking.
template <class T>
HRESULT Create(const TGUID& AIID, void** AObj) {
  TIntf<IInterface> R(static_cast<IInterface*>(New<T>()));
  return R->QueryInterface(AIID, AObj);
}

// Only the initializer matters here: it registers both classes during static initialization,
// before any code can ask for them by class id or name.
[[maybe_unused]] const bool GRegistered = [] {
  WinRegisterComClass(CLSID_NetFwMgr, u"HNetCfg.FwMgr", [](const TGUID& AIID, void** AObj) -> HRESULT {
    // Read at each creation, so the switch also works after registration. The application class
    // below does not consult it.
    if (const HRESULT F = GFailCreation.load()) return F;
    return Create<TFwMgr>(AIID, AObj);
  });
  WinRegisterComClass(CLSID_NetFwAuthorizedApplication, u"HNetCfg.FwAuthorizedApplication",
                      [](const TGUID& AIID, void** AObj) -> HRESULT {
                        TIntf<IInterface> R(static_cast<IInterface*>(New<TFwApp>(TEntry{}, false)));
                        return R->QueryInterface(AIID, AObj);
                      });
  return true;
}();

}  // namespace

// The environment is read on every call, so a changed variable moves the file at the next load or
// save. An empty variable counts as unset for both folder variables. With only HOME=/home/u set, a
// normal user gets /home/u/.config/korvane/firewall.
String WinFirewallFolder() {
  if (geteuid() == 0) {
    const char* M = std::getenv("KV_FIREWALL_MACHINE_DIR");
    return Utf8ToString(M && *M ? M : "/var/lib/korvane/firewall");
  }
  const char* X = std::getenv("XDG_CONFIG_HOME");
  std::string Base = X && *X ? X : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.config";
  return Utf8ToString(Base + "/korvane/firewall");
}

// The result stays in force for every later creation of the manager until 0 is stored.
void WinFirewallFailCreation(HRESULT AResult) { GFailCreation.store(AResult); }

}  // namespace Korvane
