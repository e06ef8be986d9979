// The SOAP client component and the request envelope it makes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "WinUser.h"
#include "uKvHTTPClient.h"
#include "uKvSOAPTypes.h"

namespace Korvane {

class TKvSOAPClientRequest;

using TKvOnSOAPRequest = std::function<void(TComponent* ASender, IKvSOAPRequest* ARequest)>;
using TKvOnSOAPResponse = std::function<void(TComponent* ASender, IKvSOAPResponse* AResponse)>;
using TKvHTTPOnResponseProc = std::function<void(IKvHTTPResponse* AResponse)>;

inline constexpr char16_t _cKvSOAPNoHTTPClientIntf[] =
    u"The Provided HTTP Client must implement the IKvHTTPClient interface!";
inline constexpr char16_t _cKvSOAPInvalidAlias[] =
    u"The SOAP Namespace alias must contain a valid alias!\r\nThe SOAP Namespace may not be the default namespace.";
inline constexpr char16_t _cKvSOAPNamespaceNoXmlns[] = u"An item in the namespace array must start with \"xmlns\"!";
inline constexpr char16_t _cKvSOAPInvalidNamespace[] = u"\"%s\" is not a valid namespace definition!";
inline constexpr char16_t _cKvSOAPClientDestroyed[] = u"The SOAPClient already has been destroyed!";
inline constexpr char16_t _cKvSOAPServerError[] = u"The SOAP Server returned error %d (%s)!";
inline constexpr char16_t _cKvSOAPNoData[] = u"The SOAP Server did not return any data!";
inline constexpr char16_t _cKvSOAPNotValid[] = u"The server did not return a valid SOAP response!";
inline constexpr char16_t _cKvSOAPActualData[] = u"The actual data returned was: ";

// Where UsernameToken times and new GUIDs come from. Tests set them; nil
// restores the defaults (the local clock, random GUIDs). Not for use while
// requests are being built on other threads.
using TKvSOAPClock = std::function<TDateTime()>;  // local time
using TKvSOAPGUIDSource = std::function<TGUID()>;
void KvSetSOAPClock(TKvSOAPClock AClock);
void KvSetSOAPGUIDSource(TKvSOAPGUIDSource ASource);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, no braces.
String KvSOAPGUIDText(const TGUID& AGuid);

class TKvSOAPClient : public TComponent, public virtual IKvSOAPClient {
 public:
  KV_CLASS(TKvSOAPClient, TComponent, u"uKvSOAPClient")
  explicit TKvSOAPClient(TComponent* AOwner);
  ~TKvSOAPClient() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TComponent::_AddRef(); }
  int32_t _Release() override { return TComponent::_Release(); }

  void InitSOAPEnv(const String& AServiceLocation, const String& ASOAPNamespaceAlias,
                   const std::vector<String>& ANamespaces, TKvSOAPEncodingVersion ASOAPEncoding) override;
  TIntf<IKvSOAPRequest> CreateRequest(const String& AQualifiedRequestName,
                                      const String& AQualifiedResponseName) override;

  // The bound client, the default one made first when none is bound (none
  // while the component is being designed).
  TIntf<IKvHTTPClient> GetHTTPClientIntf();
  TComponent* HTTPClient() const { return FHTTPClient; }
  void SetHTTPClient(TComponent* AValue);

  bool NTService() const { return FNTService; }
  void SetNTService(bool AValue) { FNTService = AValue; }
  const String& ServiceLocation() const { return FServiceLocation; }
  TStringList* Namespaces() const { return FNamespaces; }
  const String& SOAPAlias() const { return FSOAPAlias; }
  const String& SOAPNamespace() const { return FSOAPNamespace; }
  TKvSOAPEncodingVersion SOAPEncoding() const { return FSOAPEncoding; }
  TKvOnSOAPRequest OnRequest() const { return FOnRequest; }
  void SetOnRequest(TKvOnSOAPRequest AValue) { FOnRequest = std::move(AValue); }
  TKvOnSOAPResponse OnResponse() const { return FOnResponse; }
  void SetOnResponse(TKvOnSOAPResponse AValue) { FOnResponse = std::move(AValue); }

  // These live in the HTTP client and make the default one.
  TKvHTTPAuthentication Authentication();
  void SetAuthentication(TKvHTTPAuthentication AValue);
  TKvCredentials* Credentials();
  void SetCredentials(TKvCredentials* AValue);
  TKvCredentials* ProxyCredentials();
  void SetProxyCredentials(TKvCredentials* AValue);
  TKvHTTPRequestHeaders* RequestHeaders();
  void SetRequestHeaders(TKvHTTPRequestHeaders* AValue);
  TKvHTTPSecurityFlags SecurityFlags();
  void SetSecurityFlags(TKvHTTPSecurityFlags AValue);
  // Only the WinINet transport has an error-dialog parent; reading makes no client.
  HWND ErrorDlgParent() const;
  void SetErrorDlgParent(HWND AValue);

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  TComponent* FHTTPClient = nullptr;
  bool FNTService = false;
  String FServiceLocation;
  TStringList* FNamespaces;
  String FSOAPAlias = u"soap";
  String FSOAPNamespace;
  TKvSOAPEncodingVersion FSOAPEncoding = encNone;
  TKvOnSOAPRequest FOnRequest;
  TKvOnSOAPResponse FOnResponse;
  // The start of every request's envelope as the settings make it, made
  // again when they have changed (InitSOAPEnv, the namespace list, the
  // DOM's defaults); requests on several threads share it.
  struct TEnvelopePlan;
  std::shared_ptr<const TEnvelopePlan> EnvelopePlan();
  std::mutex FPlanLock;
  std::shared_ptr<const TEnvelopePlan> FPlan;
  Cardinal FSettingsChanges = 0;
  friend class TKvSOAPClientRequest;
};

class IKvSOAPRequestEx : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F230E927-7520-496A-AC2B-38CE8607BC30}");
  virtual TKvHTTPOnResponseProc GetOnHTTPResponseProc() = 0;
  virtual void SetOnHTTPResponseProc(TKvHTTPOnResponseProc AValue) = 0;
};

// Hears of the SOAP client's destruction for its request.
class TKvSOAPClientRequestNotify : public TComponent {
 public:
  KV_CLASS(TKvSOAPClientRequestNotify, TComponent, u"uKvSOAPClient")
  explicit TKvSOAPClientRequestNotify(TKvSOAPClientRequest* ARequest) : TComponent(nullptr), FRequest(ARequest) {}

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  TKvSOAPClientRequest* FRequest;
};

// A request envelope: a document handed out as IKvSOAPRequest and freed by
// its last reference.
class TKvSOAPClientRequest : public TKvDOMDocument {
 public:
  KV_CLASS(TKvSOAPClientRequest, TKvDOMDocument, u"uKvSOAPClient")
  TKvSOAPClientRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                       const String& AQualifiedResponseName);
  ~TKvSOAPClientRequest() override;

  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  void DoXMLLoaded() override;
  void LoadFromStream(TStream* AStream, Word AStreamCodePage) override;
  using TKvDOMDocument::LoadFromStream;

  TKvSOAPClient* Client() const { return FSOAPClient; }
  TKvDOMElement* Envelope() const { return DocumentElement(); }
  TKvDOMElement* GetHeader();
  TKvDOMElement* Body() const { return FBodyElm; }
  TKvDOMElement* Request() const { return FRequestElm; }
  const String& ResponseElmName() const { return FResponseElmName; }
  const String& ContentType() const { return FContentType; }
  void SetContentType(const String& AValue) { FContentType = AValue; }
  const TKvHTTPHeaders& RequestHTTPHeaders() const { return FRequestHTTPHeaders; }
  TStringList* ResponseHTTPHeaders() const { return FResponseHTTPHeaders; }
  TKvHTTPOnResponseProc OnHTTPResponseProc() const { return FOnHTTPResponseProc; }
  void SetOnHTTPResponseProc(TKvHTTPOnResponseProc AValue) { FOnHTTPResponseProc = std::move(AValue); }

  TKvDOMElement* GetArgument(const String& AQualifiedName);
  TKvDOMElement* Arguments(const String& AQualifiedName) { return GetArgument(AQualifiedName); }
  void AddHttpHeader(const String& AName, const String& AValue);
  TKvDOMElement* AddHeader(const String& AName, const String& ANamespaceURI);
  // Times are UTC: this form writes them with "Z".
  void AddUsernameToken(TKvSOAPWSSeVersion AVersion, const String& AUserName, const String& APassword,
                        bool AAddTimeStamp, TKvSOAPWSSePasswordType AWssePasswordType);
  // tzfUTC: UTC with "Z"; tzfNA: the UTC clock time without designator;
  // tzfOffset: local time with its offset.
  void AddUsernameToken(TKvSOAPWSSeVersion AVersion, const String& AUserName, const String& APassword,
                        bool AAddTimeStamp, TKvSOAPWSSePasswordType AWssePasswordType, TKvTimeZoneFormat AFormat);
  String AddAddressing(TKvSOAPWSAVersion AVersion, const String& AAction, const String& ATo, const String& AReplyTo);
  TIntf<IKvSOAPResponse> Post(TKvSOAPCallType ACallType, TKvSOAPResponseClass AResponseClass);
  TIntf<IKvSOAPResponse> Post(const String& ASOAPAction, TKvSOAPCallType ACallType,
                              TKvSOAPResponseClass AResponseClass);

 private:
  TKvSOAPClientRequestNotify* FNotifyCmp = nullptr;
  TKvSOAPClient* FSOAPClient = nullptr;
  TKvDOMElement* FBodyElm = nullptr;
  TKvDOMElement* FHeaderElm = nullptr;
  TKvDOMElement* FRequestElm = nullptr;
  String FResponseElmName;
  TKvHTTPHeaders FRequestHTTPHeaders;
  TStringList* FResponseHTTPHeaders = nullptr;
  String FContentType = u"text/xml";
  TKvHTTPOnResponseProc FOnHTTPResponseProc;
  friend class TKvSOAPClientRequestNotify;
};

class TKvSOAPClientRequestImpl : public TKvDOMDocumentImpl,
                                 public virtual IKvSOAPRequest,
                                 public virtual IKvSOAPRequestEx {
 public:
  KV_CLASS(TKvSOAPClientRequestImpl, TKvDOMDocumentImpl, u"uKvSOAPClient")
  using TKvDOMDocumentImpl::TKvDOMDocumentImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMDocumentImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMDocumentImpl::_Release(); }
  TKvSOAPClientRequest* Req() const { return static_cast<TKvSOAPClientRequest*>(FDOMObject); }

  TKvDOMElement* GetEnvelope() override { return Req()->Envelope(); }
  TKvDOMElement* GetHeader() override { return Req()->GetHeader(); }
  TKvDOMElement* GetBody() override { return Req()->Body(); }
  TKvSOAPClient* GetClient() override { return Req()->Client(); }
  TKvDOMElement* GetRequest() override { return Req()->Request(); }
  TKvDOMElement* GetArgument(const String& AQualifiedName) override { return Req()->GetArgument(AQualifiedName); }
  String GetResponseElmName() override { return Req()->ResponseElmName(); }
  String GetContentType() override { return Req()->ContentType(); }
  void SetContentType(const String& AValue) override { Req()->SetContentType(AValue); }
  void AddHttpHeader(const String& AName, const String& AValue) override { Req()->AddHttpHeader(AName, AValue); }
  TKvDOMElement* AddHeader(const String& AName, const String& ANamespaceURI) override {
    return Req()->AddHeader(AName, ANamespaceURI);
  }
  void AddUsernameToken(TKvSOAPWSSeVersion AVersion, const String& AUserName, const String& APassword,
                        bool AAddTimeStamp, TKvSOAPWSSePasswordType AWssePasswordType) override {
    Req()->AddUsernameToken(AVersion, AUserName, APassword, AAddTimeStamp, AWssePasswordType);
  }
  void AddUsernameToken(TKvSOAPWSSeVersion AVersion, const String& AUserName, const String& APassword,
                        bool AAddTimeStamp, TKvSOAPWSSePasswordType AWssePasswordType,
                        TKvTimeZoneFormat AFormat) override {
    Req()->AddUsernameToken(AVersion, AUserName, APassword, AAddTimeStamp, AWssePasswordType, AFormat);
  }
  String AddAddressing(TKvSOAPWSAVersion AVersion, const String& AAction, const String& ATo,
                       const String& AReplyTo) override {
    return Req()->AddAddressing(AVersion, AAction, ATo, AReplyTo);
  }
  TIntf<IKvSOAPResponse> Post(TKvSOAPCallType ACallType, TKvSOAPResponseClass AResponseClass) override {
    return Req()->Post(ACallType, AResponseClass);
  }
  TIntf<IKvSOAPResponse> Post(const String& ASOAPAction, TKvSOAPCallType ACallType,
                              TKvSOAPResponseClass AResponseClass) override {
    return Req()->Post(ASOAPAction, ACallType, AResponseClass);
  }
  TKvHTTPOnResponseProc GetOnHTTPResponseProc() override { return Req()->OnHTTPResponseProc(); }
  void SetOnHTTPResponseProc(TKvHTTPOnResponseProc AValue) override {
    Req()->SetOnHTTPResponseProc(std::move(AValue));
  }
};

}  // namespace Korvane
