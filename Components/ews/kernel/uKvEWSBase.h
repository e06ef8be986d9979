// The base of every EWS session and of every EWS object. An object finds its
// session by walking up the components that created it, and reaches the
// server only through that session.
#pragma once

#include <mutex>

#include "RtlGenerics.h"
#include "uKvClasses.h"
#include "uKvEWSInterfaces.h"
#include "uKvHTTPClient_OAuth.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSInvalidTimezoneId[] = u"The specified TimezoneId is not valid!";
inline constexpr char16_t _cKvEWSNoSession[] = u"Failed to find the EWS Session!";
inline constexpr char16_t _cKvEWSNoActiveSession[] = u"There is no active EWS Session!";

// How EWS answers are read: by local name (any prefix or none) in any case,
// raising when the step is missing.
inline const TKvDOMSelectOptions cKvEWSAnswer{soRaise, soCaseInsensitive, soLocalName};

// The ResponseClass of an answer's element, "" when it has none: the
// unqualified attribute of exactly that name, as the schema declares it.
// Every check of an answer reads it by this one rule.
template <class TElement>
auto KvEWSResponseClassAttribute(TElement* AElement) {
  return AElement->FindAttribute(u"ResponseClass", TKvDOMSelectOptions{soCaseSensitive, soQualifiedName});
}
template <class TElement>
String KvEWSResponseClass(TElement* AElement) {
  auto LClass = KvEWSResponseClassAttribute(AElement);
  return LClass ? LClass->GetNodeValue() : String();
}

// The checked response message of an answer, from the SOAP layer's
// response element R: R's ResponseMessages/<R's name>Message when R holds
// ResponseMessages, else R's ResponseMessage when it holds one, else R
// itself; checked by ASession's CheckResponseError.
TIntf<IKvDOMElement> KvEWSResponseMessage(IKvEWSSession* ASession, IKvSOAPResponse* AResponse);
// ARequest posted, its answer made as AClass (nil: the SOAP layer's own
// response class), and the checked response message of that answer (see
// KvEWSResponseMessage); AResponse, when given, keeps the answer alive.
TIntf<IKvDOMElement> KvEWSPostChecked(IKvEWSSession* ASession, IKvSOAPRequest* ARequest,
                                      TIntf<IKvSOAPResponse>* AResponse = nullptr,
                                      TKvSOAPResponseClass AClass = nullptr);

// The abstract session: a concrete session implements the operations that
// this class leaves abstract (each raises EAbstractError here, so that a
// partial session can still be made). The component is owned as its owner
// decides; its interface is not counted.
class TKvEWSBaseSession : public TComponent, public virtual IKvEWSSession {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSBaseSession, TComponent)
  explicit TKvEWSBaseSession(TComponent* AOwner);
  ~TKvEWSBaseSession() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TComponent::_AddRef(); }
  int32_t _Release() override { return TComponent::_Release(); }

  // In this order after the component's own slots.
  TKvCredentials* GetCredentials() override;
  String GetServiceURL() override;
  TServerVersion GetServerVersion() override;
  TIntf<IKvHTTPClient> CreateHTTPClient(bool AValue) override;
  TKvSOAPClient* CreateSOAPClient(IKvHTTPClient* AHTTPClient) override;
  TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                      const String& AQualifiedResponseName) override;
  virtual void SetExchangeCookie(const String& AValue);
  virtual void SetAccessToken(const TKvOAuthAccessToken& AValue);
  void CheckResponseError(IKvDOMElement* AResponse) override;

  // The offset in minutes east of UTC of a Windows time-zone id (exact
  // case); EEWSException for an id that is not in the table.
  Integer GetTimezoneOffset(const String& ATimezoneId);
  Integer TimezoneCount();
  // The id at AIndex in the table's own order; EListError outside it.
  String GetTimezoneId(Integer AIndex);

  // Id to offset text ("(UTC+05:45)"), in the table's order; owned.
  TDictionary<String, String>* Timezones() const { return FEWSTimeZones; }
  TServerVersion ServerVersion() { return GetServerVersion(); }
  String ServiceURL() { return GetServiceURL(); }
  TKvCredentials* Credentials() { return GetCredentials(); }
  // Copies, read under the session's value lock: listener threads read
  // them while requests of the session's own thread write them.
  String ExchangeCookie() const;
  TKvOAuthAccessToken AccessToken() const;

 protected:
  // Guards the values other threads read: the Exchange cookie, the access
  // token and a derived session's service URL.
  std::mutex& ValueLock() const { return FValueLock; }

 private:
  mutable std::mutex FValueLock;
  TDictionary<String, String>* FEWSTimeZones = nullptr;
  String FExchangeCookie;
  TKvOAuthAccessToken FAccessToken;
};

// The base of every EWS object. It lives as long as interface references to
// it. It may keep a creator that is itself an EWS object alive; a creator
// (or session) that is not kept alive is watched, and once it is gone the
// calls that need it raise "There is no active EWS Session!".
class TKvEWSObject : public TKvComponent, public virtual IKvEWSObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSObject, TKvComponent)
  // The virtual constructor of every descendant.
  KV_CONSTRUCTORS(TKvEWSObject, void(TComponent*, bool))
  // Raises "Failed to find the EWS Session!" when no session is up the chain
  // of creators.
  TKvEWSObject(TComponent* ACreator, bool AKeepCreatorAlive);
  ~TKvEWSObject() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvComponent::_AddRef(); }
  int32_t _Release() override { return TKvComponent::_Release(); }

  // In this order after TKvComponent's slots.
  // Through the creator when it is an EWS object (each may add its own
  // headers), else through the session.
  virtual TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                              const String& AQualifiedResponseName);
  TItemId GetID() override;
  virtual void SetId(const TItemId& AValue);

  TComponent* GetCreatedBy() override { return FCreatedBy; }
  TIntf<IKvHTTPClient> CreateHTTPClient(bool AValue);
  TKvSOAPClient* CreateSOAPClient(IKvHTTPClient* AHTTPClient);
  void CheckResponseError(IKvDOMElement* AResponse);
  // KvEWSPostChecked and KvEWSResponseMessage through the active session.
  TIntf<IKvDOMElement> PostChecked(IKvSOAPRequest* ARequest, TIntf<IKvSOAPResponse>* AResponse = nullptr);
  TIntf<IKvDOMElement> ResponseMessage(IKvSOAPResponse* AResponse);

  TKvEWSBaseSession* Session() const { return FSession; }
  TItemId ID() { return GetID(); }
  void SetID(const TItemId& AValue) { SetId(AValue); }

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  TKvEWSBaseSession* ActiveSession() const;
  void ReleaseCreator();

  TComponent* FCreatedBy = nullptr;
  TItemId FID;
  TKvEWSBaseSession* FSession = nullptr;
  // With an EWS object as creator: this object holds a counted reference on
  // it, else it watches it.
  bool FKeepCreatorAlive = false;
};

class IKvEWSPropObject;
// Shows the properties dialog of an EWS object.
using TKvShowProperties = void (*)(IKvEWSPropObject* APropObj);
// Empty until a dialog library assigns its dialog while it loads; callers
// show properties only when it is assigned.
extern TKvShowProperties ShowProperties;

}  // namespace Korvane
