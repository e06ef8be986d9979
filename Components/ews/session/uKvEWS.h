// The session component through which an application works with one Exchange
// mailbox: its settings, the HTTP and SOAP clients that carry every request,
// the request factory and the response check.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "RtlGenerics.h"
#include "WinUser.h"
#include "uKvEWSBase.h"
#include "uKvSOAPTypes.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

namespace Korvane {

// The texts the profile editors of the user-interface libraries show.
inline constexpr char16_t _SEWSAuthorizeHint[] =
    u"As an administrator, you can grant consent on behalf of all users in the active directory.\r\n\r\n"
    u"Granting admin consent for all users means that end users will not be shown a consent screen when using the "
    u"application.\r\n\r\nYou can grant this permission on the \"Azure Active Directory Admin Center\" website.";
inline constexpr char16_t _SEWSDefAutoDiscover[] = u"Example: user@example.com";
inline constexpr char16_t _SEWSDefServiceUrl[] = u"Example: https://mail.example.com/ews/exchange.asmx";
inline constexpr char16_t _SEWSDefRedirectUri[] = u"http://localhost:<port>/<appname>";
inline constexpr char16_t _SEWSDefAuthEndPoint[] = u"https://login.microsoftonline.com/<tenant>/oauth2/v2.0/authorize";
inline constexpr char16_t _SEWSDefTokenEndPoint[] = u"https://login.microsoftonline.com/<tenant>/oauth2/v2.0/token";
inline constexpr char16_t _SWESSValidRedirectURI[] = u"\"%s\" can be used a RedirectURI!";
inline constexpr char16_t _SEWSAuthorizeItem[] = u"Authorize (Desktop Applications, no credentials required)";
inline constexpr char16_t _SEWSPasswordItem[] = u"Password (Desktop/Services, uses specified credentials)";
inline constexpr char16_t _SEWSClientCredentialsItem[] = u"ClientCredentials (NT-Service Applications, uses impersonation)";
inline constexpr char16_t _SEWSCredentialsRequiredAD[] = u"Credentials are required when using Autodiscover!";
inline constexpr char16_t _SEWSCredentialsRequiredPG[] = u"Credentials are required when using the Password grant!";
inline constexpr char16_t _SEWSClientCredentialsGrantNoSMTP[] =
    u"You must specify the SMTP address of a user whose messagestore you wish to open when using ClientCredentials "
    u"grant!\r\nEither specify an ImpersonationId or use the Autodiscover E-Mail.";
inline constexpr char16_t _SEWSClientCredentialsGrantSMTPRequired[] =
    u"Either a UserId or a Autodiscover E-Mail is required when using the ClientCredentials grant!";
inline constexpr char16_t _SEWSPasswordGrantNoCredentials[] =
    u"You must specify logon credentials when using the Password grant!\r\nBoth a username and password are required.";
inline constexpr char16_t _SEWSNoAuthEndpoint[] = u"You must specify an Authorization Endpoint!";
inline constexpr char16_t _SEWSNoRedirectURI[] = u"You must specify a redirect URI when using the Authorize grant!";
inline constexpr char16_t _SEWSNoTokenEndpoint[] = u"You must specify a Token Endpoint!";
inline constexpr char16_t _SEWSNoClientID[] = u"You must specify a ClientId/AppId when using OAuth!";
inline constexpr char16_t _SEWSNoScope[] = u"You must specify a Scope when using OAuth!";
inline constexpr char16_t _SEWSNoGrantType[] = u"You must specify a GrantType when using OAuth!";
inline constexpr char16_t _SEWSRedirectURIError[] = u"The specified RedirectURI is invalid.\r\n%s";
inline constexpr char16_t _SEWSProfileOk[] = u"The profile data is correct.\r\nPress OK to continue.";
inline constexpr char16_t _SEWSAdditionalStoreError[] =
    u"Failed to open the additional store \"%s\"\r\nThe following error occurred while trying to open the mailbox: "
    u"%s";

inline constexpr char16_t _cKvEWSLogonFirstVersion[] = u"You must logon first before you can get the ServerVersion!";
inline constexpr char16_t _cKvEWSLogonFirst[] = u"You must logon first!";
inline constexpr char16_t _cKvEWSCreateProfileFailed[] = u"Failed to create a profile!";

// The Windows time-zone id of the host's zone (TZ, else /etc/localtime)
// when the table has it; else the first table id whose zone has the same
// standard offset and keeps daylight saving exactly when the host's does;
// else empty.
String KvEWSLocalTimeZoneContext(TKvEWSBaseSession* ATable);

class TKvEWSCustomSession;
class TKvEWSProfileRecord;

// Where profiles are kept; the stores implement the abstract operations.
class TKvEWSProfileCustomContainer : public TComponent {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSProfileCustomContainer, TComponent)
  using TComponent::TComponent;

  // In this order after the component's own slots.
  virtual String GetDefaultProfileName();
  virtual bool GetPromptForProfile();
  virtual void SetPromptForProfile(bool AValue);
  virtual void SetDefaultProfileName(const String& AValue);
  // AStrings may be nil: only the number is wanted.
  virtual Integer GetProfileNames(TStrings* AStrings);
  virtual void SaveProfile(TKvEWSCustomSession* ASession, const String& AProfileName);
  virtual void DeleteProfile(const String& AProfileName);
  // The completeness check: the stores call it after a successful read.
  virtual bool LoadProfile(TKvEWSCustomSession* ASession, const String& AProfileName);

  // Into another container: its settings, then every profile, each through a
  // fresh session; else the assignment error.
  void AssignTo(TPersistent* ADest) override;
  // GetProfileNames lists the name, ignoring case.
  bool ProfileExists(const String& AProfileName);

  String DefaultProfileName() { return GetDefaultProfileName(); }
  bool PromptForProfile() { return GetPromptForProfile(); }
  bool StoreProxyCredentials() const { return FStoreProxyCredentials; }
  void SetStoreProxyCredentials(bool AValue) { FStoreProxyCredentials = AValue; }
  bool StoreCredentials() const { return FStoreCredentials; }
  void SetStoreCredentials(bool AValue) { FStoreCredentials = AValue; }

 protected:
  // Base64 of the user-scope protected UTF-16LE text; "" for a text of
  // blanks and control characters only.
  AnsiString EncryptPassword(const String& AValue);
  // "" for an empty text and for one that cannot be decoded or unprotected.
  String DecryptPassword(const AnsiString& AValue);
  // Copies what a container of the same kind needs to address the same store.
  virtual void AssignStoreTo(TKvEWSProfileCustomContainer*) {}

  bool FStoreProxyCredentials = true;
  bool FStoreCredentials = true;

 private:
  // The stores' shared reading of the profile record.
  friend class TKvEWSProfileRecord;
};

class TKvEWSMsgStores : public TPersistent {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSMsgStores, TPersistent)
  explicit TKvEWSMsgStores(TKvEWSCustomSession* AOwner) : FOwner(AOwner) {}
  // The default store and the additional mailboxes.
  Integer Count();
  // 0: the default store; i: additional mailbox i - 1 (EListError past the end).
  String GetName(Integer AIndex);

 private:
  TKvEWSCustomSession* FOwner;
};

using TKvNotifyEvent = std::function<void(TObject* Sender)>;

class TKvEWSCustomSession : public TKvEWSBaseSession {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSCustomSession, TKvEWSBaseSession)
  explicit TKvEWSCustomSession(TComponent* AOwner);
  ~TKvEWSCustomSession() override;
  void BeforeDestruction() override;
  void AssignTo(TPersistent* ADest) override;

  // The base session's operations.
  TKvCredentials* GetCredentials() override { return FCredentials; }
  String GetServiceURL() override;
  TServerVersion GetServerVersion() override;
  TIntf<IKvHTTPClient> CreateHTTPClient(bool AShared) override;
  TKvSOAPClient* CreateSOAPClient(IKvHTTPClient* AHTTPClient) override;
  TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                      const String& AQualifiedResponseName) override;
  void CheckResponseError(IKvDOMElement* AResponse) override;
  // Its own, in this order after the base session's.
  virtual void SetNTService(bool AValue);
  virtual void SetWaitCursor(bool AValue);
  // The name of a new profile whose settings are now in the session, or "".
  virtual String CreateProfile(const String& AProfileName);
  virtual String SelectProfile();
  // True when the user confirmed edited settings that are now in the session.
  virtual bool EditProfile(const String& AProfileName);
  // The mailbox objects' recipient services: a new empty list bound to no
  // item (before the logon too; nothing is sent), and the resolution of one
  // recipient in place (true when it was resolved; ARaise raises on
  // failure).
  virtual TIntf<IKvEWSRecipients> CreateRecipients();
  virtual bool ResolveName(IKvEWSRecipient* ARecipient, bool ARaise);

  // The plain exception "You must logon first!" while not logged on.
  void CheckActive();
  // Creates the HTTP session and client when missing and brings both up to
  // date with the settings.
  void CheckHTTPClient();

  Integer GetProfileNames(TStrings* AStrings);
  bool LoadProfile(const String& AProfileName);
  void SaveProfile(const String& AProfileName);
  void DoOnShowProfileDialog(TObject* Sender);

  void OnHTTPResponse(TObject* Sender, IKvHTTPResponse* AResponse);
  void BeforeSendHTTPRequest(TObject* Sender, IKvHTTPRequest* ARequest);
  void OnWinINetClientError(TObject* Sender, Cardinal AErrorCode, HWND& AErrorDialogParentHandle,
                            bool& AAllowContinue);
  // Ends a failed Autodiscover request without a transport error.
  void OnAutodiscoverError(TObject* Sender, IKvHTTPRequest* ARequest, Cardinal AErrorCode);

  // The operations that need no mailbox object: one request each, the
  // answers wrapped in the mailbox layer's value objects and matched to the
  // request by position.
  // Sent through the SOAP client itself: no time-zone context, no
  // impersonation, no X-AnchorMailbox. Every message must be a success.
  TIntf<IKvEwsNonEmptyArrayOfAlternateIds> ConvertId(TIdFormat AFormat, const String& AId, const String& AMailbox,
                                                     TIdFormat ADestinationFormat);
  TIntf<IKvEwsNonEmptyArrayOfAlternateIds> ConvertId(const TKvEwsAlternateIds& ASourceIds,
                                                     TIdFormat ADestinationFormat);
  // The time-zone block is the local zone's; an error answer for a mailbox
  // gives an entry whose HasError is True.
  TIntf<IKvEWSUserAvailability> GetUserAvailibility(const TKvEWSMailboxData& AMailboxData, TDateTime AStartTime,
                                                    TDateTime AEndTime, Integer AMergedFreeBusyIntervalInMinutes,
                                                    TKvEWSFreeBusyViewType ARequestedView);
  std::vector<TIntf<IKvEWSUserAvailability>> GetUserAvailibility(std::span<const TKvEWSMailboxData> AMailboxes,
                                                                 TDateTime AStartTime, TDateTime AEndTime,
                                                                 Integer AMergedFreeBusyIntervalInMinutes,
                                                                 TKvEWSFreeBusyViewType ARequestedView);
  std::vector<TIntf<IKvEWSUserAvailability>> GetUserAvailibility(TList<TKvEWSMailboxData>* AMailboxes,
                                                                 TDateTime AStartTime, TDateTime AEndTime,
                                                                 Integer AMergedFreeBusyIntervalInMinutes,
                                                                 TKvEWSFreeBusyViewType ARequestedView);
  // The directory's and the contacts' matches of a text: no match gives an
  // empty set, an ambiguous text every candidate; other errors raise.
  TIntf<IKvEWSResolutionSet> ResolveName(const String& AUnresolvedEntry, TSearchScope ASearchScope);
  // Each recipient in list order until one fails: one request each.
  bool ResolveNames(IKvEWSRecipients* ARecipients, bool ARaiseError);
  // A new store object on every call; the first of a session learns its
  // address, every later request's X-AnchorMailbox.
  TIntf<IKvEWSMsgStore> OpenDefaultMsgStore();
  // "" and DefaultMsgStore (exactly) give the default store, any other
  // address an impersonated one.
  TIntf<IKvEWSMsgStore> OpenMsgStore(const String& ASmtpAddress);
  // Sent as the default store's identity; a code other than "NoError"
  // raises for that address.
  TIntf<IKvEWSMailTips> GetMailTips(const String& AMailbox);
  std::vector<TIntf<IKvEWSMailTips>> GetMailTips(TStrings* AMailboxes);

  // The POX Autodiscover answer for the address (AutodiscoverEMail when
  // empty), from the cache or the server.
  TIntf<IKvDOMDocument> Autodiscover(const String& AEMailAddress);
  // The URL the JSON Autodiscover service gives for the protocol, or "".
  String AutodiscoverV2(const String& AEMailAddress, const String& AProtocol);

  bool Active() const { return FActive; }
  void SetActive(bool AValue);
  String DefaultMsgStore();
  TKvEWSMsgStores* MsgStores() const { return FMsgStores; }
  // The application's entries, then once per session the delegates of the
  // Autodiscover answer while logged on.
  TStringList* AdditionalMailboxes();
  void SetAdditionalMailboxes(TStrings* AValue) { FAdditionalMailboxes->Assign(AValue); }
  TServerVersion ServerVersion() { return GetServerVersion(); }
  TServerVersionInfo ServerVersionInfo() const;
  String ServerDescription();
  HWND ParentWnd() const { return FParentWnd; }
  void SetParentWnd(HWND AValue);
  const String& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const String& AValue);
  TKvHTTPTimeOuts* TimeOuts() const { return FTimeOuts; }
  void SetTimeOuts(TKvHTTPTimeOuts* AValue) { FTimeOuts->Assign(AValue); }
  const String& ProxyServer() const { return FProxyServer; }
  void SetProxyServer(const String& AValue);
  const String& ProxyServerBypass() const { return FProxyServerBypass; }
  void SetProxyServerBypass(const String& AValue);
  TKvCredentials* ProxyCredentials() const { return FProxyCredentials; }
  void SetProxyCredentials(TKvCredentials* AValue);
  TKvHTTPAccessType AccessType() const { return FAccessType; }
  void SetAccessType(TKvHTTPAccessType AValue);
  TKvHTTPSecurityFlags SecurityFlags() const { return FSecurityFlags; }
  void SetSecurityFlags(TKvHTTPSecurityFlags AValue);
  // The limits of each request a discovery makes itself (1000 ms each by
  // default); the version probe and the guessed hosts use TimeOuts.
  TKvHTTPTimeOuts* DiscoveryTimeOuts() const { return FDiscoveryTimeOuts; }
  void SetDiscoveryTimeOuts(TKvHTTPTimeOuts* AValue) { FDiscoveryTimeOuts->Assign(AValue); }
  // Whether the logon may take an SRV target outside the address's domain
  // (default False): DNS answers are not authenticated, and a valid
  // certificate proves only the host's name, not that it serves the mailbox.
  bool AllowForeignSrvTarget() const { return FAllowForeignSrvTarget; }
  void SetAllowForeignSrvTarget(bool AValue) { FAllowForeignSrvTarget = AValue; }
  TKvCredentials* Credentials() { return GetCredentials(); }
  void SetCredentials(TKvCredentials* AValue);
  TKvOAuth* OAuth() const { return FOAuth; }
  void SetOAuth(TKvOAuth* AValue);
  TKvEWSProfileCustomContainer* ProfileContainer() const { return FProfileContainer; }
  void SetProfileContainer(TKvEWSProfileCustomContainer* AValue);
  const String& ProfileName() const { return FProfileName; }
  void SetProfileName(const String& AValue) { FProfileName = AValue; }
  bool ProfileRequired() const { return FProfileRequired; }
  void SetProfileRequired(bool AValue) { FProfileRequired = AValue; }
  // True whenever there is no service URL; False without an Autodiscover
  // address; else the stored value.
  bool UseAutoDiscover() const;
  void SetUseAutoDiscover(bool AValue) { FUseAutoDiscover = AValue; }
  const String& ServiceUrl() const { return FServiceUrl; }
  void SetServiceUrl(const String& AValue);
  const String& AutodiscoverEMail() const { return FAutodiscoverEMail; }
  // A non-empty address clears ServiceUrl.
  void SetAutodiscoverEMail(const String& AValue);
  TConnectingSIDType ConnectingSIDType() const { return FConnectingSIDType; }
  void SetConnectingSIDType(TConnectingSIDType AValue) { FConnectingSIDType = AValue; }
  const String& ConnectingSID() const { return FConnectingSID; }
  void SetConnectingSID(const String& AValue) { FConnectingSID = AValue; }
  bool NTService() const { return FNTService; }
  bool LogonDialog() const { return FLogonDialog; }
  void SetLogonDialog(bool AValue) { FLogonDialog = AValue; }
  bool PasswordDialog() const { return FPasswordDialog; }
  void SetPasswordDialog(bool AValue) { FPasswordDialog = AValue; }
  const String& CurrentTimeZoneContext() const { return FCurrentTimeZoneContext; }
  void SetCurrentTimeZoneContext(const String& AValue) { FCurrentTimeZoneContext = AValue; }
  // The process-wide hook: it affects every session and HTTP client.
  TKvHTTPOnGetOAuthAuthorizeForm OnGetOAuthAuthorizeForm() const { return KvOnGetOAuthAuthorizeForm; }
  void SetOnGetOAuthAuthorizeForm(TKvHTTPOnGetOAuthAuthorizeForm AValue) {
    KvOnGetOAuthAuthorizeForm = std::move(AValue);
  }
  // The session's own HTTP objects (nil before CheckHTTPClient and after
  // logoff) and SOAP client (nil outside a logon).
  TKvHTTPTransportSession* HTTPSession() const { return FHTTPSession; }
  TKvHTTPStackClient* HTTPClient() const { return FHTTPClient; }
  TKvSOAPClient* SOAPClient() const { return FSOAPClient; }

  TKvNotifyEvent AfterLogon;
  TKvNotifyEvent BeforeLogoff;
  TKvNotifyEvent AfterLogoff;
  TKvNotifyEvent OnShowProfileDialog;

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void Logon();
  void Logoff();
  // The target of the first SRV record of AName, or "".
  String LookupSrvTarget(const String& AName);
  // Whether one candidate answers; AURL becomes the redirect target followed.
  bool ProbeAutodiscoverUrl(String& AURL, Integer ADepth);

  bool FActive = false;
  TServerVersionInfo FServerVersionInfo;
  TServerVersion FServerVersion = TServerVersion::Exchange2007_SP1;
  TServerVersion FRequestVersion = TServerVersion::Exchange2007_SP1;
  TKvHTTPTransportSession* FHTTPSession = nullptr;
  TKvHTTPStackClient* FHTTPClient = nullptr;
  TKvSOAPClient* FSOAPClient = nullptr;
  String FDefaultStoreEmail;
  bool FAdditionalMailboxesRetrieved = false;
  String FAutodisoverURL;
  TDictionary<String, TIntf<IKvDOMDocument>>* FAutodiscoverResults = nullptr;

 private:
  // The logon's steps.
  void LogonProfile();
  // The service URL for an address; ARedirects counts the Autodiscover
  // redirects followed so far.
  String DiscoverServiceUrl(const String& AAddress, Integer ARedirects);
  // The EWS URL of the POX answers for an address, following redirectUrl
  // answers; a redirectAddr answer sets ANextAddress and gives "".
  String PoxServiceUrl(const String& AAddress, Integer& ARedirects, String& ANextAddress);
  // Autodiscover with AOnlyURL as the one candidate when not empty (and
  // then without the cache's answer).
  TIntf<IKvDOMDocument> DoAutodiscover(const String& AAddress, const String& AOnlyURL);
  // A guessed host's URL answers 200 to a GET.
  bool ProbeGuessedHost(const String& AURL);
  void ProbeServerVersion();
  void ReadServerTimeZones();

  // The SOAP headers a request carries beside RequestServerVersion: all of
  // the session's, the logon probe's (the application's impersonation
  // only), or none.
  enum class TRequestHeaders { All, Probe, VersionOnly };
  // The one writer of the EWS SOAP headers; the public factory, the probe
  // and ConvertId all make their requests here.
  TIntf<IKvSOAPRequest> NewRequest(TKvSOAPClient* AClient, const String& AQualifiedRequestName,
                                   const String& AQualifiedResponseName, TServerVersion AVersion,
                                   TRequestHeaders AHeaders);

  // The SMTP address of the session's own mailbox, for the mail tips'
  // sender.
  String DefaultStoreAddress();

  class TDiscoveryClient;
  String FDiscoveryAddress;  // the address of the discovery running

 private:
  TKvEWSMsgStores* FMsgStores = nullptr;
  TStringList* FAdditionalMailboxes = nullptr;
  HWND FParentWnd = nullptr;
  String FUserAgent = u"Korvane EWS Client";
  TKvHTTPTimeOuts* FTimeOuts = nullptr;
  String FProxyServer;
  String FProxyServerBypass;
  TKvCredentials* FProxyCredentials = nullptr;
  TKvHTTPAccessType FAccessType = atDefault;
  TKvHTTPSecurityFlags FSecurityFlags;
  TKvHTTPTimeOuts* FDiscoveryTimeOuts = nullptr;
  bool FAllowForeignSrvTarget = false;
  TKvCredentials* FCredentials = nullptr;
  TKvOAuth* FOAuth = nullptr;
  TKvEWSProfileCustomContainer* FProfileContainer = nullptr;
  String FProfileName;
  bool FProfileRequired = false;
  bool FUseAutoDiscover = true;
  String FServiceUrl;
  String FAutodiscoverEMail;
  TConnectingSIDType FConnectingSIDType = TConnectingSIDType::csSmtpAddress;
  String FConnectingSID;
  bool FNTService = false;
  bool FLogonDialog = true;
  bool FPasswordDialog = true;
  String FCurrentTimeZoneContext;
};

// The session of a Windows service: WinHTTP and no dialogs, always.
class TKvEWSServiceSession : public TKvEWSCustomSession {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSServiceSession, TKvEWSCustomSession)
  explicit TKvEWSServiceSession(TComponent* AOwner);
  // False raises the plain exception with an empty message.
  void SetNTService(bool AValue) override;
};

// A response of the EWS client: exactly its base.
class TKvEWSResponse : public TKvSOAPResponse {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSResponse, TKvSOAPResponse)
  using TKvSOAPResponse::TKvSOAPResponse;
};

}  // namespace Korvane
