#include "uKvEWSAutodiscover.h"

#include <cstring>
#include <memory>

#include "RtlFormat.h"
#include "WinDns.h"
#include "WinLibLoader.h"
#include "uKvEWS.h"
#include "uKvJSON.h"
#include "uKvLogger.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

const String cPoxPath = u"/autodiscover/autodiscover.xml";

String Lower(const String& S) {
  String R = S;
  for (auto& C : R)
    if (C >= u'A' && C <= u'Z') C = static_cast<Char>(C + 32);
  return R;
}

bool EndsWith(const String& S, const String& ATail) {
  return S.size() >= ATail.size() && S.compare(S.size() - ATail.size(), ATail.size(), ATail) == 0;
}

String HostOf(const String& AURL) {
  if (AURL.empty()) return String();
  try {
    return KvDecodeURL(AURL).Hostname;
  } catch (const Exception&) {
    return String();
  }
}

void Warn(const String& AText) { Logger()->GetLogger(u"EWS.Autodiscover")->Warn(AText); }

// The message may be the server's own text: cut when huge.
EEWSException Failure(const String& AMessage) {
  return EEWSException(KvServerText(AMessage), _cKvEWSADErrorCode, 0u);
}

// dnsapi.dll, bound on first use.
using TDnsQuery = DNS_STATUS (*)(const char*, uint16_t, uint32_t, void*, DNS_RECORDA**, void**);
using TDnsFree = void (*)(DNS_RECORDA*, int);
TDnsQuery GDnsQuery = nullptr;
TDnsFree GDnsFree = nullptr;

}  // namespace

TKvEWSOnlineEndpoints& KvEWSOnlineEndpoints() {
  static TKvEWSOnlineEndpoints R;
  return R;
}

String KvEWSAddressDomain(const String& AEMail) {
  const size_t p = AEMail.find(u'@');
  return p == String::npos ? AEMail : AEMail.substr(p + 1);
}

String KvEWSAddressLabel(const String& AEMail) {
  const String D = KvEWSAddressDomain(AEMail);
  const size_t p = D.find(u'.');
  return p == String::npos ? String() : D.substr(0, p);
}

std::vector<String> KvEWSAutodiscoverCandidates(const String& AEMail, const String& AServiceUrl) {
  const String D = KvEWSAddressDomain(AEMail);
  std::vector<String> R = {u"https://" + D + cPoxPath, u"https://autodiscover." + D + cPoxPath,
                           u"https://www." + D + cPoxPath};
  if (AServiceUrl.find(u"office365") != String::npos) {
    const TKvEWSOnlineEndpoints& E = KvEWSOnlineEndpoints();
    const String L = KvEWSAddressLabel(AEMail);
    R.push_back(E.PoxAutodiscoverUrl);
    R.push_back(u"https://autodiscover." + L + E.TenantMailDomainSuffix + cPoxPath);
    R.push_back(u"https://" + L + E.TenantMailDomainSuffix + cPoxPath);
  }
  R.push_back(u"http://autodiscover." + D + cPoxPath);
  R.push_back(u"http://www." + D + cPoxPath);
  return R;
}

String KvEWSPoxRequestBody(const String& AEMail) {
  return String(u"<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover xmlns=\"") + cKvEWSPoxRequestSchema +
         u"\"><Request><EMailAddress>" + KvStrToXML(AEMail, false, false) +
         u"</EMailAddress><AcceptableResponseSchema>" + cKvEWSPoxResponseSchema +
         u"</AcceptableResponseSchema></Request></Autodiscover>";
}

String KvEWSJsonAutodiscoverUrl(const String& AEMail, const String& AProtocol) {
  String LAddress = KvURLEncode(AEMail);
  for (size_t p; (p = LAddress.find(u"%40")) != String::npos;) LAddress.replace(p, 3, u"@");
  return u"https://" + KvEWSOnlineEndpoints().AutodiscoverHost + u"/autodiscover/autodiscover.json/v1.0/" + LAddress +
         u"?Protocol=" + AProtocol;
}

String KvEWSReadJsonAnswer(Word AStatus, const String& AContentType, const String& ABody) {
  if (AStatus != 200 || AContentType.find(u"json") == String::npos) return String();
  TIntf<IKvJSONDocument> D(TKvJSONDocument::CreateFromJSON(ABody));
  TIntf<IKvJSONBase> LRoot = D->GetRootValue();
  // Only an object has members; jsoCreate would turn another root into one.
  if (!LRoot || LRoot->GetJSONType() != jsObject) return String();
  TIntf<IKvJSONMember> M = D->FindMember(u"Url");
  return M ? M->GetAsString() : String();
}

TIntf<IKvDOMDocument> KvEWSReadPoxAnswer(const TKvHTTPStatus& AStatus, const String& ABody) {
  if (AStatus.StatusCode == 401 || AStatus.StatusCode == 407) throw Failure(_cKvEWSADAuthFailure);
  if (AStatus.StatusCode != 200) throw Failure(AStatus.StatusMsg);
  if (ABody.empty()) throw Failure(_cKvEWSADNoData);
  TIntf<IKvDOMDocument> D = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
  D->LoadFromXML(ABody);
  TIntf<IKvDOMElement> LRoot = D->GetRootNode();
  if (!LRoot || LRoot->GetLocalName() != u"Autodiscover") throw Failure(_cKvEWSADInvalidData);
  if (TIntf<IKvDOMNode> E =
          D->SelectSingleNode(u"/Autodiscover/Response/Error", TKvDOMSelectOptions{soCaseInsensitive, soLocalName})) {
    TIntf<IKvDOMElement> LError = KvQueryIntf<IKvDOMElement>(E);
    TIntf<IKvDOMElement> LMessage =
        LError ? LError->FindElement(u"Message", TKvDOMSelectOptions{soCaseInsensitive, soLocalName}) : nullptr;
    throw Failure(LMessage ? LMessage->GetNodeValue() : String());
  }
  return D;
}

String KvEWSPoxEwsUrl(IKvDOMDocument* ADocument) {
  // An answer for a mailbox inside the organisation may carry no EXPR
  // (outside) block: the EXCH one names the same service.
  for (const char16_t* LType : {u"EXPR", u"EXCH"}) {
    TIntf<IKvDOMNode> N = ADocument->SelectSingleNode(
        u"/Autodiscover/Response/Account/Protocol[Type=\"" + String(LType) + u"\"]/EwsUrl",
        TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
    if (N) return N->GetNodeValue();
  }
  throw Failure(_cKvEWSADNoEwsUrl);
}

TKvEWSPoxAccount KvEWSReadPoxAccount(IKvDOMDocument* ADocument) {
  const TKvDOMSelectOptions O{soCaseInsensitive, soLocalName};
  auto Text = [&](const String& APath) {
    TIntf<IKvDOMNode> N = ADocument->SelectSingleNode(u"/Autodiscover/Response/Account/" + APath, O);
    return N ? N->GetNodeValue() : String();
  };
  const String LAction = Lower(Text(u"Action"));
  TKvEWSPoxAccount R;
  if (LAction == u"redirectaddr") {
    R.Action = TKvEWSPoxAction::RedirectAddr;
    R.Value = Text(u"RedirectAddr");
    if (R.Value.empty()) throw Failure(_cKvEWSADNoRedirectAddr);
  } else if (LAction == u"redirecturl") {
    R.Action = TKvEWSPoxAction::RedirectUrl;
    R.Value = Text(u"RedirectUrl");
    if (R.Value.empty()) throw Failure(_cKvEWSADNoRedirectUrl);
  } else {
    R.Value = KvEWSPoxEwsUrl(ADocument);
  }
  return R;
}

bool KvEWSIsHttpsUrl(const String& AURL) { return Lower(AURL.substr(0, 8)) == u"https://"; }

bool KvEWSRedirectAllowed(const String& AEMail, const TKvURLData& ALocation, bool& AHostRefused) {
  AHostRefused = false;
  if (Lower(ALocation.Scheme) != u"https") return false;
  if (ALocation.SubPath.empty() && ALocation.Hostname.starts_with(u"www")) return false;
  const String H = Lower(ALocation.Hostname);
  const String D = Lower(KvEWSAddressDomain(AEMail));
  const TKvEWSOnlineEndpoints& E = KvEWSOnlineEndpoints();
  if (!D.empty() && (H == D || EndsWith(H, u"." + D))) return true;
  if (H == Lower(E.AutodiscoverHost) || H == Lower(HostOf(E.PoxAutodiscoverUrl))) return true;
  AHostRefused = true;
  return false;
}

bool KvEWSSrvTargetUsable(const String& AEMail, const String& ATarget, bool AAllowForeign) {
  String H = Lower(ATarget);
  if (!H.empty() && H.back() == u'.') H.pop_back();
  const String D = Lower(KvEWSAddressDomain(AEMail));
  if (!H.empty() && !D.empty() && (H == D || EndsWith(H, u"." + D))) return true;
  if (AAllowForeign && !H.empty()) return true;
  Warn(u"Autodiscover: the SRV target \"" + ATarget + u"\" outside the address's domain was skipped");
  return false;
}

EEWSException KvEWSAutodiscoverPostError(const Exception& AError, const String& ADomain, Cardinal AHookCode) {
  Cardinal LCode = AHookCode;
  String LMessage = AError.Message();
  if (const auto* A = dynamic_cast<const EKvHTTPApiException*>(&AError)) {
    LCode = static_cast<Cardinal>(A->ErrorCode());
  } else if (!dynamic_cast<const EAbort*>(&AError)) {
    LCode = 0;
  }
  if (LCode == 12007) return EEWSException(Format(_cKvEWSADNameNotResolved, {ADomain}), _cKvEWSADErrorCode, 12007u);
  if (LCode == 12015) return EEWSException(String(_cKvEWSADLoginFailure), _cKvEWSADErrorCode, 12015u);
  if (dynamic_cast<const EKvHTTPApiException*>(&AError)) return EEWSException(LMessage, _cKvEWSADErrorCode, LCode);
  return EEWSException(LMessage, _cKvEWSADErrorCode, 0u);
}

// ---------------------------------------------------------------------------
// The session's operations

// The discovery's own HTTP session and client; the session's pair comes
// back when it ends, however it ends.
class TKvEWSCustomSession::TDiscoveryClient {
 public:
  explicit TDiscoveryClient(TKvEWSCustomSession* ASession)
      : FSession(ASession), FSavedSession(ASession->FHTTPSession), FSavedClient(ASession->FHTTPClient) {
    FSession->FHTTPSession = nullptr;
    FSession->FHTTPClient = nullptr;
    try {
      FSession->CheckHTTPClient();
      TKvHTTPStackClient* C = FSession->FHTTPClient;
      C->TKvHTTPClientBase::SetRedirectPolicy(rdpNever);
      C->OnRequestError = [this](TObject* S, IKvHTTPRequest* R, Cardinal E) {
        FHookCode = E;
        FSession->OnAutodiscoverError(S, R, E);
      };
      C->TKvHTTPClientBase::SetTimeOuts(FSession->FDiscoveryTimeOuts);
      C->RequestHeaders()->SetConnection(ctClose);
    } catch (...) {
      Restore();
      throw;
    }
  }
  ~TDiscoveryClient() { Restore(); }
  TKvHTTPStackClient* Client() const { return FSession->FHTTPClient; }
  TKvHTTPTransportSession* Session() const { return FSession->FHTTPSession; }
  TKvHTTPStackClient* SavedClient() const { return FSavedClient; }
  Cardinal HookCode() const { return FHookCode; }
  void ResetHookCode() { FHookCode = 0; }

 private:
  void Restore() {
    if (FRestored) return;
    FRestored = true;
    if (FSession->FHTTPClient) FSession->FHTTPClient->OnRequestError = nullptr;
    TKvHTTPStackClient* C = FSession->FHTTPClient;
    TKvHTTPTransportSession* S = FSession->FHTTPSession;
    FSession->FHTTPClient = nullptr;
    FSession->FHTTPSession = nullptr;
    KvFree(C);
    KvFree(S);
    FSession->FHTTPSession = FSavedSession;
    FSession->FHTTPClient = FSavedClient;
  }
  TKvEWSCustomSession* FSession;
  TKvHTTPTransportSession* FSavedSession;
  TKvHTTPStackClient* FSavedClient;
  Cardinal FHookCode = 0;
  bool FRestored = false;
};

String TKvEWSCustomSession::AutodiscoverV2(const String& AEMailAddress, const String& AProtocol) {
  String LAddress = AEMailAddress.empty() ? FAutodiscoverEMail : AEMailAddress;
  if (LAddress.empty()) throw Exception(_cKvEWSNoEMailAddress);
  if (AProtocol == u"Ews") {
    TIntf<IKvDOMDocument> LCached;
    if (FAutodiscoverResults->TryGetValue(LAddress, LCached)) return KvEWSPoxEwsUrl(LCached.get());
  }
  TDiscoveryClient LTemp(this);
  LTemp.Client()->TKvHTTPClientBase::SetAuthentication(authNone);
  // Nothing the transport could answer a challenge with either.
  LTemp.Client()->Credentials()->SetUserName(String());
  LTemp.Client()->Credentials()->SetPassword(String());
  TIntf<IKvHTTPResponse> R = LTemp.Client()->Request(httpGET, KvEWSJsonAutodiscoverUrl(LAddress, AProtocol), false);
  const TKvHTTPStatus LStatus = R->GetStatus();
  if (LStatus.StatusCode != 200) return String();
  return KvEWSReadJsonAnswer(LStatus.StatusCode, R->GetHeader(u"content-type"), R->GetResponse());
}

String TKvEWSCustomSession::LookupSrvTarget(const String& AName) {
  if (!GDnsQuery) {
    HMODULE M = LoadLibraryW(u"dnsapi.dll");
    if (!M) throw ENotSupportedException(_cKvEWSNoDnsApi);
    auto* LQuery = reinterpret_cast<TDnsQuery>(GetProcAddress(M, "DnsQuery_A"));
    if (!LQuery) {
      FreeLibrary(M);
      throw ENotSupportedException(_cKvEWSNoDnsQuery);
    }
    HMODULE M2 = LoadLibraryW(u"dnsapi.dll");
    auto* LFree = M2 ? reinterpret_cast<TDnsFree>(GetProcAddress(M2, "DnsRecordListFree")) : nullptr;
    if (!LFree) {
      if (M2) FreeLibrary(M2);
      FreeLibrary(M);
      throw ENotSupportedException(_cKvEWSNoDnsFree);
    }
    GDnsFree = LFree;
    GDnsQuery = LQuery;
  }
  DNS_RECORDA* LList = nullptr;
  const RawByteString LAnsi = RtlEncodeString(AName, 0);
  const std::string LName = LAnsi.Bytes();
  if (GDnsQuery(LName.c_str(), DNS_TYPE_SRV, DNS_QUERY_STANDARD, nullptr, &LList, nullptr) != 0) {
    if (LList) GDnsFree(LList, DnsFreeRecordList);
    return String();
  }
  std::unique_ptr<DNS_RECORDA, void (*)(DNS_RECORDA*)> LGuard(LList,
                                                              [](DNS_RECORDA* P) { GDnsFree(P, DnsFreeRecordList); });
  if (!LList || !LList->Data.SRV.pNameTarget) return String();
  if (LList->Data.SRV.wPort != 443) throw EAssertionFailed(_cKvEWSSrvPort);
  const char* T = LList->Data.SRV.pNameTarget;
  return RtlDecodeBytes(T, strlen(T), 0);
}

bool TKvEWSCustomSession::ProbeAutodiscoverUrl(String& AURL, Integer ADepth) {
  TKvHTTPStackClient* C = FHTTPClient;
  const bool LPlain = Lower(AURL).starts_with(u"http:");
  // A transport failure reaches us as the hook's abort: the code it saw
  // tells a refused logon from an unreachable candidate.
  Cardinal LHookCode = 0;
  struct THookGuard {
    TKvHTTPStackClient* C;
    TKvHTTPOnRequestError Prev;
    ~THookGuard() { C->OnRequestError = Prev; }
  } LGuard{C, C->OnRequestError};
  C->OnRequestError = [&LHookCode, Prev = LGuard.Prev](TObject* S, IKvHTTPRequest* R, Cardinal E) {
    LHookCode = E;
    if (Prev) Prev(S, R, E);
  };
  try {
    TIntf<IKvHTTPResponse> R;
    {
      // No credentials over plain HTTP: such a candidate only points the way.
      const TKvHTTPAuthentication LAuth = C->Authentication();
      if (LPlain) C->TKvHTTPClientBase::SetAuthentication(authNone);
      try {
        R = C->Request(httpGET, AURL, false);
      } catch (...) {
        if (LPlain) C->TKvHTTPClientBase::SetAuthentication(LAuth);
        throw;
      }
      if (LPlain) C->TKvHTTPClientBase::SetAuthentication(LAuth);
    }
    Word LCode = R->GetStatus().StatusCode;
    if (LCode == 500 && !LPlain) {
      C->TKvHTTPClientBase::SetAuthentication(authBasic);
      R = C->Request(httpGET, AURL, false);
      LCode = R->GetStatus().StatusCode;
    }
    if (LCode == 301 || LCode == 302) {
      const String LText = R->GetHeader(u"Location");
      R = nullptr;
      if (LText.empty()) return false;
      const TKvURLData L = KvDecodeURL(LText);
      bool LHostRefused = false;
      if (!KvEWSRedirectAllowed(FDiscoveryAddress, L, LHostRefused)) {
        if (LHostRefused) Warn(u"Autodiscover: a redirect to the host \"" + L.Hostname + u"\" was refused");
        return false;
      }
      if (L.URL == AURL || ADepth >= 3) return false;
      AURL = L.URL;
      return ProbeAutodiscoverUrl(AURL, ADepth + 1);
    }
    if (LPlain) return false;
    if (LCode == 401) throw Failure(_cKvEWSADAuthFailure);
    return LCode < 400;
  } catch (const EKvHTTPInvalidArgument&) {
    throw;
  } catch (const EEWSException&) {
    throw;
  } catch (const EKvHTTPClientApiException& E) {
    if (E.ErrorCode() >= 12013 && E.ErrorCode() <= 12015) throw Failure(_cKvEWSADAuthFailure);
  } catch (const EKvHTTPException& E) {
    if (E.ErrorCode() == 401) throw Failure(_cKvEWSADAuthFailure);
  } catch (...) {
  }
  if (LHookCode >= 12013 && LHookCode <= 12015) throw Failure(_cKvEWSADAuthFailure);
  // Next candidate on fresh connections.
  if (FHTTPSession) {
    FHTTPSession->SetActive(false);
    FHTTPSession->SetActive(true);
  }
  return false;
}

TIntf<IKvDOMDocument> TKvEWSCustomSession::Autodiscover(const String& AEMailAddress) {
  return DoAutodiscover(AEMailAddress, String());
}

TIntf<IKvDOMDocument> TKvEWSCustomSession::DoAutodiscover(const String& AEMailAddress, const String& AOnlyURL) {
  const String LAddress = AEMailAddress.empty() ? FAutodiscoverEMail : AEMailAddress;
  if (LAddress.empty()) throw Exception(_cKvEWSNoEMailAddress);
  TIntf<IKvDOMDocument> LCached;
  if (AOnlyURL.empty() && FAutodiscoverResults->TryGetValue(LAddress, LCached)) return LCached;

  TDiscoveryClient LTemp(this);
  TKvHTTPStackClient* C = LTemp.Client();
  FDiscoveryAddress = LAddress;
  const bool LOAuth = C->Authentication() == authOAuth2;
  TKvCredentials* LCred = GetCredentials();
  if (!LOAuth && (!LCred || LCred->UserName().empty() || LCred->Password().empty()))
    throw EAbort(_cKvEWSADMissingCredentials);
  std::vector<String> LList;
  if (!AOnlyURL.empty()) {
    LList.push_back(AOnlyURL);
  } else {
    LList = KvEWSAutodiscoverCandidates(LAddress, FServiceUrl);
    if (LOAuth && FAutodisoverURL.empty())
      FAutodisoverURL = AutodiscoverV2(LAddress, u"Autodiscoverv1");
    else
      FAutodisoverURL.clear();
    if (!FAutodisoverURL.empty()) {
      std::erase(LList, FAutodisoverURL);
      LList.insert(LList.begin(), FAutodisoverURL);
    }
  }
  String LFound;
  for (String LURL : LList) {
    if (ProbeAutodiscoverUrl(LURL, 0)) {
      LFound = LURL;
      break;
    }
  }
  if (LFound.empty()) throw Failure(_cKvEWSADFailed);
  FAutodisoverURL = LFound;
  if (LOAuth && LTemp.SavedClient()) LTemp.SavedClient()->TKvHTTPClientBase::SetOAuth(C->OAuth());

  TIntf<IKvHTTPResponse> R;
  LTemp.ResetHookCode();
  try {
    R = C->Request(httpPOST, LFound, KvEWSPoxRequestBody(LAddress), u"text/xml; charset=utf-8", false);
  } catch (const Exception& E) {
    throw KvEWSAutodiscoverPostError(E, KvEWSAddressDomain(LAddress), LTemp.HookCode());
  }
  TIntf<IKvDOMDocument> D = KvEWSReadPoxAnswer(R->GetStatus(), R->GetResponse());
  FAutodiscoverResults->AddOrSetValue(LAddress, D);
  return D;
}

TStringList* TKvEWSCustomSession::AdditionalMailboxes() {
  if (!FAdditionalMailboxesRetrieved && FActive && !FAutodiscoverEMail.empty()) {
    try {
      TIntf<IKvDOMDocument> D = Autodiscover(FAutodiscoverEMail);
      TIntf<IKvDOMNodeList> L =
          D->CreateNodeList(u"/Autodiscover/Response/Account/AlternativeMailbox[Type=\"Delegate\"]",
                            TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
      for (Integer i = 0; L && i < L->Count(); ++i) {
        TIntf<IKvDOMElement> E = KvQueryIntf<IKvDOMElement>(L->GetItem(i));
        if (!E) continue;
        TIntf<IKvDOMElement> A = E->FindElement(u"OwnerSmtpAddress", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
        if (!A) A = E->FindElement(u"SmtpAddress", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
        if (!A) continue;
        const String LText = A->GetText();
        if (FAdditionalMailboxes->IndexOf(LText) < 0) FAdditionalMailboxes->Add(LText);
      }
    } catch (...) {
    }
    FAdditionalMailboxesRetrieved = true;
  }
  return FAdditionalMailboxes;
}

}  // namespace Korvane
