#include "uKvSOAPClient.h"

#include <algorithm>

#include "WinCOM.h"
#include "uKvBase64.h"
#include "uKvClasses.h"
#include "uKvSha1.h"
#include "uKvTypes.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

namespace Korvane {

namespace {

// The stream an answer is read into: it grows by a quarter of what it holds,
// so that a long answer read in pieces is not copied again for every piece.
class TKvAnswerStream : public TKvMemoryStream {
 public:
  KV_CLASS(TKvAnswerStream, TKvMemoryStream, u"uKvSOAPClient")
  using TKvMemoryStream::TKvMemoryStream;
  Int64 Write(const void* ABuffer, Int64 ACount) override {
    const NativeUInt LQuarter = static_cast<NativeUInt>(Size() / 4);
    if (LQuarter > BlockSize()) SetBlockSize(LQuarter);
    return TKvMemoryStream::Write(ABuffer, ACount);
  }
};

// Counts what is written to it and keeps nothing.
class TKvCountingStream : public TStream {
 public:
  KV_CLASS(TKvCountingStream, TStream, u"uKvSOAPClient")
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void*, Int64 ACount) override {
    if (ACount <= 0) return 0;
    FPosition += ACount;
    FSize = std::max(FSize, FPosition);
    return ACount;
  }
  using TStream::Seek;
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    const Int64 LBase = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : FSize;
    FPosition = std::clamp<Int64>(LBase + AOffset, 0, FSize);
    return FPosition;
  }
  void Start(Int64 ASize, Int64 APosition) {
    FSize = ASize;
    FPosition = APosition;
  }

 protected:
  Int64 GetSize() override { return FSize; }

 private:
  Int64 FPosition = 0, FSize = 0;
};

// The stream a request is written into, the buffer the HTTP client sends. A
// request that fits its first block (nearly all do) is written once, straight
// into it. One that outgrows it is only counted from there on: the stream is
// then sized once to the whole and written again, so that a large content is
// never held twice while its buffer grows.
class TKvRequestStream : public TKvStringStream {
 public:
  KV_CLASS(TKvRequestStream, TKvStringStream, u"uKvSOAPClient")
  // Below the size whose free makes the allocator consolidate its heap.
  static constexpr NativeUInt cFirstBlock = 32 * 1024;
  TKvRequestStream() : TKvStringStream(CP_UTF8, cFirstBlock) {}

  Int64 Write(const void* ABuffer, Int64 ACount) override {
    if (FCounting) return FCount.Write(ABuffer, ACount);
    // One spare byte beyond the content, as the memory stream keeps it.
    if (ACount <= 0 || static_cast<NativeUInt>(ACount) < FBufferSize - PositionOffset())
      return TKvStringStream::Write(ABuffer, ACount);
    if (FLimited) {
      FCounting = true;
      FCount.Start(Size(), Position());
      return FCount.Write(ABuffer, ACount);
    }
    return TKvStringStream::Write(ABuffer, ACount);
  }
  using TKvStringStream::Seek;
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    return FCounting ? FCount.Seek(AOffset, AOrigin) : TKvStringStream::Seek(AOffset, AOrigin);
  }

  // Whether the writing outgrew the first block and was only counted.
  bool Outgrown() const { return FCounting; }
  // Room for exactly the counted size, no content: the second writing fills it.
  void MakeRoomForCounted() {
    const Int64 LSize = FCount.Size();
    FCounting = false;
    FLimited = false;
    SetBlockSize(4096);
    SetSize(0);
    SetSize(LSize);
    SetPosition(0);
  }

 protected:
  Int64 GetSize() override { return FCounting ? FCount.Size() : TKvStringStream::GetSize(); }

 private:
  TKvCountingStream FCount;
  bool FLimited = true, FCounting = false;
};

TKvSOAPClock GClock;
TKvSOAPGUIDSource GGUIDSource;

TDateTime ClockNow() { return GClock ? GClock() : Now(); }
TGUID NewGUID() { return GGUIDSource ? GGUIDSource() : WinCreateGuid(); }

// The GUID's binary layout: the first three fields little-endian, then the
// eight bytes as they are.
void GUIDBytes(const TGUID& AGuid, uint8_t (&ABytes)[16]) {
  for (int i = 0; i < 4; ++i) ABytes[i] = static_cast<uint8_t>(AGuid.D1 >> (8 * i));
  for (int i = 0; i < 2; ++i) ABytes[4 + i] = static_cast<uint8_t>(AGuid.D2 >> (8 * i));
  for (int i = 0; i < 2; ++i) ABytes[6 + i] = static_cast<uint8_t>(AGuid.D3 >> (8 * i));
  for (int i = 0; i < 8; ++i) ABytes[8 + i] = AGuid.D4[i];
}

std::string StreamBytes(TStream* AStream) {
  AStream->SetPosition(0);
  std::string r(static_cast<size_t>(AStream->Size()), '\0');
  if (!r.empty()) AStream->ReadBuffer(r.data(), static_cast<Int64>(r.size()));
  AStream->SetPosition(0);
  return r;
}

const TKvDOMSelectOptions cFaultOptions{soCaseInsensitive, soLocalName};

TKvDOMElement* FaultChild(TKvDOMElement* AFault, const String& APath) {
  return AFault->SelectSingleElement(APath, cFaultOptions);
}

// A detail's ResponseCode and the back-off its MessageXml asks for, as a
// service with codes of its own sends them with a fault (ErrorServerBusy).
void ReadServiceError(TKvDOMElement* ADetail, EKvSOAPServerException& AError) {
  for (TKvDOMElement* E = ADetail->FirstElement(); E; E = E->NextElement()) {
    if (SameText(E->LocalName(), u"ResponseCode")) {
      if (AError.ResponseCode().empty()) AError.SetResponseCode(Trim(E->GetText()));
      continue;
    }
    if (!SameText(E->LocalName(), u"MessageXml")) continue;
    for (TKvDOMElement* V = E->FirstElement(); V; V = V->NextElement()) {
      Int64 LValue;
      if (SameText(V->LocalName(), u"Value") && V->GetAttribute(u"Name") == u"BackOffMilliseconds" &&
          TryStrToInt64(Trim(V->GetText()), LValue) && LValue >= 0)
        AError.SetBackOffMilliseconds(LValue);
    }
  }
}

// The text of the first path that selects an element; AFound false when none does.
String FirstText(TKvDOMElement* AFault, std::initializer_list<const char16_t*> APaths, bool& AFound) {
  for (const char16_t* p : APaths)
    if (TKvDOMElement* e = FaultChild(AFault, p)) {
      AFound = true;
      return e->GetNodeValue();
    }
  AFound = false;
  return String();
}

}  // namespace

void KvSetSOAPClock(TKvSOAPClock AClock) { GClock = std::move(AClock); }
void KvSetSOAPGUIDSource(TKvSOAPGUIDSource ASource) { GGUIDSource = std::move(ASource); }

String KvSOAPGUIDText(const TGUID& AGuid) {
  const String s = AGuid.ToString();
  return s.substr(1, s.size() - 2);
}

// ---------------------------------------------------------------------------
// TKvSOAPClient

namespace {

// The client's namespace list, counting its changes: a kept envelope plan
// is known to hold while the count stays.
class TKvSOAPNamespaceList : public TStringList {
 public:
  KV_CLASS(TKvSOAPNamespaceList, TStringList, u"uKvSOAPClient")
  Cardinal ChangeCount() const { return FChangeCount; }

 protected:
  void Changed() override {
    ++FChangeCount;
    TStringList::Changed();
  }

 private:
  Cardinal FChangeCount = 0;
};

// The envelope's declarations as the slow steps make them, in a document of
// their own: what the name look-ups, the collation and the parsing of the
// list decide is kept, and every request adds the result.
void BuildEnvelopeStart(TKvDOMDocument* ADocument, const String& AAlias, const String& ASOAPNamespace,
                        TStringList* ANamespaces) {
  ADocument->SetLoadState(lsLoading);
  TKvDOMElement* LEnvelope = ADocument->CreateRootNode(ASOAPNamespace, AAlias + u":Envelope");
  for (Integer i = 0; i < ANamespaces->Count(); ++i) {
    const String LItem = ANamespaces->Strings(i);
    const size_t LEq = LItem.find(u'=');
    const String LPrefix = LItem.substr(0, LEq);
    const String LURI = LEq == String::npos ? String() : LItem.substr(LEq + 1);
    LEnvelope->SetAttribute(LPrefix.empty() ? String(u"xmlns") : u"xmlns:" + LPrefix, LURI);
  }
}

}  // namespace

struct TKvSOAPClient::TEnvelopePlan {
  // What it was made of.
  Cardinal ListChanges;
  Cardinal SettingsChanges;
  TKvXPathCollationClass Collation;
  TKvDOMSelectMatchOption MatchOption;
  TKvSOAPEncodingVersion Encoding;
  // What every request adds.
  String EnvelopeName;
  String BodyName;
  String EncodingStyleName;
  struct TAttribute {
    TKvDOMName Name;
    String Stored;
  };
  std::vector<TAttribute> Attributes;
};

TKvSOAPClient::TKvSOAPClient(TComponent* AOwner) : TComponent(AOwner), FNamespaces(New<TKvSOAPNamespaceList>()) {}

std::shared_ptr<const TKvSOAPClient::TEnvelopePlan> TKvSOAPClient::EnvelopePlan() {
  const Cardinal LListChanges = static_cast<TKvSOAPNamespaceList*>(FNamespaces)->ChangeCount();
  std::lock_guard LLock(FPlanLock);
  if (FPlan && FPlan->ListChanges == LListChanges && FPlan->SettingsChanges == FSettingsChanges &&
      FPlan->Collation == DefaultXPathCollation && FPlan->MatchOption == DefaultSelectMatchOption &&
      FPlan->Encoding == FSOAPEncoding)
    return FPlan;
  auto LPlan = std::make_shared<TEnvelopePlan>();
  LPlan->ListChanges = LListChanges;
  LPlan->SettingsChanges = FSettingsChanges;
  LPlan->Collation = DefaultXPathCollation;
  LPlan->MatchOption = DefaultSelectMatchOption;
  LPlan->Encoding = FSOAPEncoding;
  LPlan->EnvelopeName = FSOAPAlias + u":Envelope";
  LPlan->BodyName = FSOAPAlias + u":Body";
  LPlan->EncodingStyleName = FSOAPAlias + u":encodingStyle";
  std::unique_ptr<TKvDOMDocument, void (*)(TKvDOMDocument*)> LDocument(New<TKvDOMDocument>(),
                                                                       [](TKvDOMDocument* d) { d->Free(); });
  BuildEnvelopeStart(LDocument.get(), FSOAPAlias, FSOAPNamespace, FNamespaces);
  for (TKvDOMNode* LNode : LDocument->DocumentElement()->Children())
    if (LNode->NodeType() == ntAttribute)
      LPlan->Attributes.push_back(TEnvelopePlan::TAttribute{
          TKvDOMName(LNode->Prefix(), LNode->LocalName()),
          String(static_cast<TKvDOMAttribute*>(LNode)->StoredValue())});
  FPlan = std::move(LPlan);
  return FPlan;
}

TKvSOAPClient::~TKvSOAPClient() { FNamespaces->Free(); }

HRESULT TKvSOAPClient::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSOAPClient>(this, AIID, AObj)) return S_OK;
  if (AIID == IKvHTTPClient::IID) {
    TIntf<IKvHTTPClient> LClient = GetHTTPClientIntf();
    if (!LClient) {
      *AObj = nullptr;
      return E_NOINTERFACE;
    }
    LClient->_AddRef();
    *AObj = static_cast<IKvHTTPClient*>(LClient.get());
    return S_OK;
  }
  return TComponent::QueryInterface(AIID, AObj);
}

void TKvSOAPClient::InitSOAPEnv(const String& AServiceLocation, const String& ASOAPNamespaceAlias,
                                const std::vector<String>& ANamespaces, TKvSOAPEncodingVersion ASOAPEncoding) {
  if (ASOAPNamespaceAlias.empty()) throw Exception(_cKvSOAPInvalidAlias);
  FServiceLocation = AServiceLocation;
  FNamespaces->Clear();
  for (const String& LItem : ANamespaces) {
    if (LItem.compare(0, 5, u"xmlns") != 0 || LItem.size() < 5) throw Exception(_cKvSOAPNamespaceNoXmlns);
    const String LRest = LItem.substr(5);
    if (LRest.empty() || (LRest[0] != u':' && LRest[0] != u'='))
      throw Exception(Format(_cKvSOAPInvalidNamespace, {LItem}));
    const size_t LEq = LRest.find(u'=');
    String LPrefix, LURI;
    if (LRest[0] == u':') LPrefix = LRest.substr(1, LEq == String::npos ? String::npos : LEq - 1);
    if (LEq != String::npos) LURI = LRest.substr(LEq + 1);
    // The quotes go unchecked: the first and the last character are dropped.
    LURI = LURI.size() >= 2 ? LURI.substr(1, LURI.size() - 2) : String();
    if (LPrefix == ASOAPNamespaceAlias) {
      FSOAPAlias = LPrefix;
      FSOAPNamespace = LURI;
    } else {
      FNamespaces->Add(LPrefix + u"=" + LURI);
    }
  }
  FSOAPEncoding = ASOAPEncoding;
  std::lock_guard LLock(FPlanLock);
  ++FSettingsChanges;
}

TIntf<IKvSOAPRequest> TKvSOAPClient::CreateRequest(const String& AQualifiedRequestName,
                                                   const String& AQualifiedResponseName) {
  auto* LRequest = New<TKvSOAPClientRequest>(this, AQualifiedRequestName, AQualifiedResponseName);
  return KvQueryIntf<IKvSOAPRequest>(LRequest);
}

TIntf<IKvHTTPClient> TKvSOAPClient::GetHTTPClientIntf() {
  if (ComponentState().Contains(csDesigning)) return TIntf<IKvHTTPClient>();
  if (!FHTTPClient) {
    if (FNTService)
      FHTTPClient = New<TKvWinHTTPClient>(this);
    else
      FHTTPClient = New<TKvWinINetClient>(this);
  }
  return KvQueryIntf<IKvHTTPClient>(FHTTPClient);
}

void TKvSOAPClient::SetHTTPClient(TComponent* AValue) {
  if (AValue && !KvQueryIntf<IKvHTTPClient>(AValue)) throw Exception(_cKvSOAPNoHTTPClientIntf);
  if (FHTTPClient && FHTTPClient != AValue) {
    TComponent* LOld = std::exchange(FHTTPClient, nullptr);
    if (LOld->Owner() == this)
      LOld->Free();
    else
      LOld->RemoveFreeNotification(this);
  }
  FHTTPClient = AValue;
  if (AValue && AValue->Owner() != this) AValue->FreeNotification(this);
}

void TKvSOAPClient::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FHTTPClient) FHTTPClient = nullptr;
}

TKvHTTPAuthentication TKvSOAPClient::Authentication() {
  TIntf<IKvHTTPClient> c = GetHTTPClientIntf();
  return c ? c->GetAuthentication() : authNone;
}
void TKvSOAPClient::SetAuthentication(TKvHTTPAuthentication AValue) {
  if (TIntf<IKvHTTPClient> c = GetHTTPClientIntf()) c->SetAuthentication(AValue);
}
TKvCredentials* TKvSOAPClient::Credentials() {
  TIntf<IKvHTTPClient> c = GetHTTPClientIntf();
  return c ? c->GetCredentials() : nullptr;
}
void TKvSOAPClient::SetCredentials(TKvCredentials* AValue) {
  if (TIntf<IKvHTTPClient> c = GetHTTPClientIntf()) c->SetCredentials(AValue);
}
TKvCredentials* TKvSOAPClient::ProxyCredentials() {
  TIntf<IKvHTTPClient> c = GetHTTPClientIntf();
  return c ? c->GetProxyCredentials() : nullptr;
}
void TKvSOAPClient::SetProxyCredentials(TKvCredentials* AValue) {
  if (TIntf<IKvHTTPClient> c = GetHTTPClientIntf()) c->SetProxyCredentials(AValue);
}
TKvHTTPRequestHeaders* TKvSOAPClient::RequestHeaders() {
  TIntf<IKvHTTPClient> c = GetHTTPClientIntf();
  return c ? c->GetRequestHeaders() : nullptr;
}
void TKvSOAPClient::SetRequestHeaders(TKvHTTPRequestHeaders* AValue) {
  if (TIntf<IKvHTTPClient> c = GetHTTPClientIntf()) c->SetRequestHeaders(AValue);
}
TKvHTTPSecurityFlags TKvSOAPClient::SecurityFlags() {
  TIntf<IKvHTTPClient> c = GetHTTPClientIntf();
  return c ? c->GetSecurityFlags() : TKvHTTPSecurityFlags();
}
void TKvSOAPClient::SetSecurityFlags(TKvHTTPSecurityFlags AValue) {
  if (TIntf<IKvHTTPClient> c = GetHTTPClientIntf()) c->SetSecurityFlags(AValue);
}

HWND TKvSOAPClient::ErrorDlgParent() const {
  auto* LClient = dynamic_cast<TKvWinINetClient*>(FHTTPClient);
  return LClient ? LClient->ErrorDlgParent : nullptr;
}

void TKvSOAPClient::SetErrorDlgParent(HWND AValue) {
  GetHTTPClientIntf();
  if (auto* LClient = dynamic_cast<TKvWinINetClient*>(FHTTPClient)) LClient->ErrorDlgParent = AValue;
}

// ---------------------------------------------------------------------------
// TKvSOAPClientRequestNotify

void TKvSOAPClientRequestNotify::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && FRequest && AComponent == FRequest->FSOAPClient) FRequest->FSOAPClient = nullptr;
}

// ---------------------------------------------------------------------------
// TKvSOAPClientRequest

TKvSOAPClientRequest::TKvSOAPClientRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                           const String& AQualifiedResponseName)
    : FResponseHTTPHeaders(New<TStringList>()) {
  try {
    SetProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"utf-8\"");
    FNotifyCmp = New<TKvSOAPClientRequestNotify>(this);
    FSOAPClient = ASOAPClient;
    ASOAPClient->FreeNotification(FNotifyCmp);
    FResponseElmName =
        AQualifiedResponseName.empty() ? AQualifiedRequestName + u"Response" : AQualifiedResponseName;
    const std::shared_ptr<const TKvSOAPClient::TEnvelopePlan> LPlan = ASOAPClient->EnvelopePlan();
    TKvDOMElement* LEnvelope;
    {
      // The envelope and its declarations go on as a load puts them, without
      // binding the envelope's scope anew after each one; it is bound once
      // after all.
      const TKvDOMLoadState LState = LoadState();
      SetLoadState(lsLoading);
      try {
        LEnvelope = CreateRootNode(LPlan->EnvelopeName);
        for (const TKvSOAPClient::TEnvelopePlan::TAttribute& LAttr : LPlan->Attributes)
          LEnvelope->AddKnownAttribute(LAttr.Name, LAttr.Stored);
      } catch (...) {
        SetLoadState(LState);
        throw;
      }
      SetLoadState(LState);
      LEnvelope->RefreshNamespaces();
    }
    FBodyElm = LEnvelope->AddElement(LPlan->BodyName);
    if (LPlan->Encoding != encNone)
      FBodyElm->SetAttribute(LPlan->EncodingStyleName, SOAPEncodingArr[LPlan->Encoding]);
    FRequestElm = FBodyElm->AddElement(AQualifiedRequestName);
  } catch (...) {
    // No BeforeDestruction follows a raising constructor: free what was built.
    if (FNotifyCmp) FNotifyCmp->Free();
    FResponseHTTPHeaders->Free();
    Clear();
    throw;
  }
}

TKvSOAPClientRequest::~TKvSOAPClientRequest() {
  if (FNotifyCmp) FNotifyCmp->Free();
  FResponseHTTPHeaders->Free();
}

TKvDOMObjectImpl* TKvSOAPClientRequest::CreateDOMImpl(TKvDOMObject* ADOMObject) {
  return New<TKvSOAPClientRequestImpl>(ADOMObject);
}

bool TKvSOAPClientRequest::ImplSupports(const TGUID& AIID) const {
  return AIID == IKvSOAPRequest::IID || AIID == IKvSOAPRequestEx::IID || AIID == IKvSOAPEnvelope::IID ||
         TKvDOMDocument::ImplSupports(AIID);
}

HRESULT TKvSOAPClientRequestImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSOAPRequest, IKvSOAPRequestEx, IKvSOAPEnvelope>(this, AIID, AObj)) return S_OK;
  return TKvDOMDocumentImpl::QueryInterface(AIID, AObj);
}

void TKvSOAPClientRequest::LoadFromStream(TStream* AStream, Word AStreamCodePage) {
  FBodyElm = nullptr;
  FHeaderElm = nullptr;
  FRequestElm = nullptr;
  FResponseElmName.clear();
  TKvDOMDocument::LoadFromStream(AStream, AStreamCodePage);
}

void TKvSOAPClientRequest::DoXMLLoaded() {
  TKvDOMDocument::DoXMLLoaded();
  FBodyElm = nullptr;
  FHeaderElm = nullptr;
  FRequestElm = nullptr;
  FResponseElmName.clear();
  TKvDOMElement* LEnvelope = DocumentElement();
  if (!LEnvelope) return;
  FBodyElm = LEnvelope->SelectSingleElement(u"body", TKvDOMSelectOptions{soRaise, soCaseInsensitive, soLocalName});
  FRequestElm = FBodyElm->FirstElement();
  if (FRequestElm) FResponseElmName = FRequestElm->QualifiedName() + u"Response";
}

TKvDOMElement* TKvSOAPClientRequest::GetHeader() {
  if (!FHeaderElm) {
    TKvDOMElement* LEnvelope = Envelope();
    String LAlias = LEnvelope->Prefix();
    FHeaderElm = LEnvelope->InsertElement(LAlias.empty() ? String(u"Header") : LAlias + u":Header", rdpFirst,
                                          nullptr);
  }
  return FHeaderElm;
}

TKvDOMElement* TKvSOAPClientRequest::GetArgument(const String& AQualifiedName) {
  return FRequestElm->SelectSingleElement(AQualifiedName,
                                          TKvDOMSelectOptions{soCreate, soCaseInsensitive, soQualifiedName});
}

void TKvSOAPClientRequest::AddHttpHeader(const String& AName, const String& AValue) {
  FRequestHTTPHeaders.push_back(TKvHTTPHeader{AName, AValue});
}

TKvDOMElement* TKvSOAPClientRequest::AddHeader(const String& AName, const String& ANamespaceURI) {
  return GetHeader()->AddElement(ANamespaceURI, AName);
}

void TKvSOAPClientRequest::AddUsernameToken(TKvSOAPWSSeVersion AVersion, const String& AUserName,
                                            const String& APassword, bool AAddTimeStamp,
                                            TKvSOAPWSSePasswordType AWssePasswordType) {
  AddUsernameToken(AVersion, AUserName, APassword, AAddTimeStamp, AWssePasswordType, tzfUTC);
}

void TKvSOAPClientRequest::AddUsernameToken(TKvSOAPWSSeVersion AVersion, const String& AUserName,
                                            const String& APassword, bool AAddTimeStamp,
                                            TKvSOAPWSSePasswordType AWssePasswordType, TKvTimeZoneFormat AFormat) {
  // The password as UTF-8, in the digest and as text.
  const RawByteString LPassword = TKvEncoding::ConvertW(APassword, CP_UTF8);
  // The window is in UTC: a zoneless text would otherwise move by the
  // host's offset.
  auto LTimeText = [AFormat](TDateTime ALocal) {
    if (AFormat == tzfNA) return KvDateTimeToXML(TTimeZone::Local().ToUniversalTime(ALocal), tzfNA);
    return KvDateTimeToXML(ALocal, AFormat);
  };
  const String LCreated = LTimeText(ClockNow());
  const String LExpires = LTimeText(TDateTime(ClockNow().Value + 0.003472222));

  TKvDOMElement* LSecurity = GetHeader()->AddElement(SOAPWSSeArr[AVersion], u"wsse:Security");
  LSecurity->SetAttribute(u"xmlns:wsu", SOAPWsuArr[AVersion]);
  LSecurity->SetAttribute(u"soap:mustUnderstand", u"1");
  if (AAddTimeStamp) {
    TKvDOMElement* LStamp = LSecurity->AddElement(u"wsu:Timestamp");
    LStamp->SetAttribute(u"wsu:Id", u"Timestamp-" + KvSOAPGUIDText(NewGUID()));
    LStamp->AddElement(u"wsu:Created")->SetNodeValue(LCreated);
    LStamp->AddElement(u"wsu:Expires")->SetNodeValue(LExpires);
  }
  TKvDOMElement* LToken = LSecurity->AddElement(u"wsse:UsernameToken");
  LToken->SetAttribute(u"wsu:Id", u"SecurityToken-" + KvSOAPGUIDText(NewGUID()));
  LToken->AddElement(u"wsse:Username")->SetNodeValue(AUserName);
  TKvDOMElement* LPasswordElm = LToken->AddElement(u"wsse:Password");
  if (AWssePasswordType == wssePasswordDigest) {
    uint8_t LNonce[16];
    GUIDBytes(NewGUID(), LNonce);
    const RawByteString LCreatedBytes = TKvEncoding::ConvertW(LCreated, CP_UTF8);
    std::string LInput(reinterpret_cast<const char*>(LNonce), sizeof LNonce);
    LInput.append(LCreatedBytes.data(), LCreatedBytes.size());
    LInput.append(LPassword.data(), LPassword.size());
    LPasswordElm->SetAttribute(u"Type", SOAPWSSeUTPArr[AVersion] + u"PasswordDigest");
    LPasswordElm->SetNodeValue(KvHashBuffer(LInput.data(), static_cast<Integer>(LInput.size()), beBase64));
    const AnsiString LNonceText = KvEncodeBase64(LNonce, sizeof LNonce);
    LToken->AddElement(u"wsse:Nonce")->SetNodeValue(TKvEncoding::ConvertA(LNonceText, CP_UTF8));
  } else {
    LPasswordElm->SetAttribute(u"Type", SOAPWSSeUTPArr[AVersion] + u"PasswordText");
    LPasswordElm->SetNodeValue(APassword);
  }
  LToken->AddElement(u"wsu:Created")->SetNodeValue(LCreated);
}

String TKvSOAPClientRequest::AddAddressing(TKvSOAPWSAVersion AVersion, const String& AAction, const String& ATo,
                                           const String& AReplyTo) {
  const String LId = KvSOAPGUIDText(NewGUID());
  Envelope()->SetAttribute(u"xmlns:wsa", SOAPWSAArr[AVersion]);
  TKvDOMElement* LHeader = GetHeader();
  LHeader->AddElement(u"wsa:Action")->SetNodeValue(AAction);
  LHeader->AddElement(u"wsa:MessageID")->SetNodeValue(u"urn:uuid:" + LId);
  LHeader->AddElement(u"wsa:ReplyTo")
      ->AddElement(u"wsa:Address")
      ->SetNodeValue(AReplyTo.empty() ? SOAPWSAArr[AVersion] + u"/role/anonymous" : AReplyTo);
  LHeader->AddElement(u"wsa:To")->SetNodeValue(ATo);
  return LId;
}

TIntf<IKvSOAPResponse> TKvSOAPClientRequest::Post(TKvSOAPCallType ACallType, TKvSOAPResponseClass AResponseClass) {
  return Post(String(), ACallType, AResponseClass);
}

TIntf<IKvSOAPResponse> TKvSOAPClientRequest::Post(const String& ASOAPAction, TKvSOAPCallType,
                                                  TKvSOAPResponseClass AResponseClass) {
  if (!FSOAPClient) throw Exception(_cKvSOAPClientDestroyed);
  TKvSOAPClient* LClient = FSOAPClient;
  // Held for the post: the events may drop the caller's reference.
  TIntf<IKvSOAPRequest> LSelf = KvQueryIntf<IKvSOAPRequest>(this);
  if (LClient->FOnRequest) LClient->FOnRequest(LClient, LSelf.get());

  struct TStreams {
    TKvRequestStream* Request = New<TKvRequestStream>();
    TKvMemoryStream* Response = New<TKvAnswerStream>(4096);
    ~TStreams() {
      Request->Free();
      Response->Free();
    }
  } LStreams;

  if (TKvDOMProcessingInstruction* LDecl = FindProcessingInstruction(u"xml")) LDecl->Free();
  SaveToStream(LStreams.Request, CP_UTF8, false, false);
  if (LStreams.Request->Outgrown()) {
    LStreams.Request->MakeRoomForCounted();
    SaveToStream(LStreams.Request, CP_UTF8, false, false);
    // The second writing is the first's; were it shorter, no stale bytes go.
    if (LStreams.Request->Position() < LStreams.Request->Size())
      LStreams.Request->SetSize(LStreams.Request->Position());
  }
  LStreams.Request->SetPosition(0);

  TIntf<IKvHTTPClient> LHTTP = LClient->GetHTTPClientIntf();
  if (!LHTTP) throw Exception(_cKvSOAPNoHTTPClientIntf);
  TKvHTTPRequestHeaders* LHeaders = LHTTP->GetRequestHeaders();
  LHeaders->SetAccept(FContentType);
  LHeaders->SetAcceptEncoding(u"identity, deflate");
  if (!ASOAPAction.empty()) LHeaders->CustomHeaders()->SetValues(u"SOAPAction", u"\"" + ASOAPAction + u"\"");
  TIntf<IKvHTTPRequestEx> LHTTPRequest =
      LHTTP->PrepareRequest(httpPOST, LClient->FServiceLocation, LStreams.Request, FContentType);
  for (const TKvHTTPHeader& h : FRequestHTTPHeaders) LHTTPRequest->AddHeader(h.Name, h.Value);

  TIntf<IKvHTTPResponse> LHTTPResponse = LHTTPRequest->SendRequest();
  if (FOnHTTPResponseProc) FOnHTTPResponseProc(LHTTPResponse.get());
  LHTTPResponse->GetResponseData(LStreams.Response);
  LStreams.Response->SetPosition(0);
  const TKvHTTPStatus LStatus = LHTTPResponse->GetStatus();
  const Integer LCode = LStatus.StatusCode;

  if (LStreams.Response->Size() == 0) {
    if (!LStatus.StatusMsg.empty()) throw EKvHTTPException(_cKvSOAPServerError, {LCode, LStatus.StatusMsg}, LCode);
    throw Exception(_cKvSOAPNoData);
  }
  if (!AResponseClass) AResponseClass = TKvSOAPResponse::StaticClass();
  if (LCode == 401 || LCode == 403) throw EKvHTTPException(LStatus.StatusMsg, LCode);

  TKvSOAPResponse* LResponse = nullptr;
  try {
    LResponse = KvCreate<TKvSOAPResponse>(AResponseClass, static_cast<TStream*>(LStreams.Response), FResponseElmName);
  } catch (const EKvDomNotFound&) {
    const std::string LBody = StreamBytes(LStreams.Response);
    if (LBody.size() < 256)
      throw Exception(String(_cKvSOAPNotValid) + u"\r\n" + _cKvSOAPActualData + u"\r\n" +
                      TKvEncoding::ConvertA(LBody.data(), static_cast<Integer>(LBody.size()), CP_UTF8));
    throw Exception(_cKvSOAPNotValid);
  } catch (const Exception&) {
    if (LCode != 200) throw EKvHTTPException(LStatus.StatusMsg, LCode);
    throw Exception(KvServerText(KvStreamToWideString(LStreams.Response, false, true, true, -1)));
  }
  TIntf<IKvSOAPResponse> LResult = KvQueryIntf<IKvSOAPResponse>(LResponse);
  if (!LResponse->IsFault() && LCode >= 400) {
    LResult = nullptr;
    throw EKvHTTPException(_cKvSOAPServerError, {LCode, LStatus.StatusMsg}, LCode);
  }
  if (LResponse->IsFault()) {
    TKvDOMElement* LFault = LResponse->Response();
    bool LFound;
    String LFaultCode = FirstText(LFault, {u"faultCode", u"detail/faultdetails/errorcode", u"Code/Value"}, LFound);
    if (!LFound) LFaultCode = u"Server";
    String LFaultString =
        FirstText(LFault, {u"faultstring", u"detail/faultdetails/message", u"//message", u"Reason/Text"}, LFound);
    if (!LFound) LFaultString = LFault->GetInnerXML();
    LFaultString = KvServerText(LFaultString);
    const String LFaultActor = FirstText(LFault, {u"faultActor", u"Role"}, LFound);
    String LDetail;
    TKvDOMElement* LDetailElement = FaultChild(LFault, u"detail");
    if (TKvDOMElement* d = LDetailElement) {
      TKvDOMNode* LOnly = d->NodeCount() == 1 ? d->ChildNodes()->GetItem(0) : nullptr;
      if (LOnly && dynamic_cast<TKvDOMCDATA*>(LOnly))
        LDetail = LOnly->GetNodeValue();
      else
        LDetail = d->GetNodeValue();
      if (LDetail.empty()) LDetail = d->GetXML();
    }
    EKvSOAPServerException LError(LFaultCode, LFaultString, LFaultActor, LDetail);
    if (LDetailElement) ReadServiceError(LDetailElement, LError);
    LResult = nullptr;
    throw LError;
  }
  if (LClient->FOnResponse) LClient->FOnResponse(LClient, LResult.get());
  return LResult;
}

}  // namespace Korvane
