#include "uKvEWSNotificationsEx.h"

#include "uKvEWS.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOM.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSEventSubscriptionEx, u"uKvEWSNotificationsEx")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSMultipleStoreFolderEvents, u"uKvEWSNotificationsEx")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSGetAnchorEvents, u"uKvEWSNotificationsEx")

namespace {

constexpr char16_t cBackendCookie[] = u"X-BackEndOverrideCookie";

// A Set-Cookie value reaches the lookup with its attributes: the cookie's
// own value ends at the first ";".
String CookieValue(const String& ASetCookie) { return Trim(ASetCookie.substr(0, ASetCookie.find(u';'))); }

TKvEWSEventSubscriptionEx* AsSubscriptionEx(TKvEWSEventSubscription* ASubscription) {
  auto* R = dynamic_cast<TKvEWSEventSubscriptionEx*>(ASubscription);
  if (!R) throw EInvalidCast(u"Invalid class typecast");
  return R;
}

// The group, once its anchor is known to be of the scheme's class.
TKvEWSEventGroup* AnchorGroup(TKvEWSEventGroup* AGroup) {
  AsSubscriptionEx(AGroup->Items(0));
  return AGroup;
}

}  // namespace

String KvEWSEventGroupCode(TKvEWSCustomSession* ASession, const String& AMailboxAddress) {
  if (!ASession || ASession->ServerVersion() < TServerVersion::Exchange2013) return cKvEWSFallbackEventGroup;
  TKvCredentials* LCredentials = ASession->Credentials();
  const bool LUserIsAddress = LCredentials && LCredentials->UserName().find(u'@') != String::npos;
  if (ASession->AutodiscoverEMail().empty() && !LUserIsAddress) return String();
  try {
    const TKvDOMSelectOptions O{soRaise, soCaseInsensitive, soLocalName};
    TIntf<IKvDOMDocument> D = ASession->Autodiscover(AMailboxAddress);
    TIntf<IKvDOMNode> LNode = D->SelectSingleNode(u"/Autodiscover/Response/Account/Protocol[Type=\"EXPR\"]", O);
    TIntf<IKvDOMElement> LProtocol = LNode ? KvQueryIntf<IKvDOMElement>(LNode.get()) : TIntf<IKvDOMElement>();
    if (!LProtocol) return cKvEWSFallbackEventGroup;
    return LProtocol->ElementByName(u"GroupingInformation", O)->GetText() +
           LProtocol->ElementByName(u"EwsUrl", O)->GetText();
  } catch (...) {
    // Where the server does not say, the mailbox shares the catch-all group.
    return cKvEWSFallbackEventGroup;
  }
}

// ---------------------------------------------------------------------------
// TKvEWSMultipleStoreFolderEvents

TKvEWSEventSubscriptionClass TKvEWSMultipleStoreFolderEvents::EventSubscriptionClass() const {
  return TKvEWSEventSubscriptionEx::StaticClass();
}

void TKvEWSMultipleStoreFolderEvents::Subscribe(IKvEWSFolder* AFolder, const TKvEWSFolderEventsGetEventGroup&) {
  TKvEWSSingleStoreFolderEvents::Subscribe(AFolder, [this](const String& AAddress) {
    // A mailbox already filed keeps its group: its server is asked once.
    for (TKvEWSEventGroup* G : EventGroups()->Groups())
      for (Integer i = 0; i < G->Count(); ++i)
        if (G->Items(i)->StoreIdentity() == AAddress) return G->GroupCode();
    return KvEWSEventGroupCode(Session(), AAddress);
  });
}

void TKvEWSMultipleStoreFolderEvents::Start() {
  const std::vector<TKvEWSEventGroup*> LGroups = EventGroups()->Groups();
  if (LGroups.empty() || (LGroups.size() == 1 && LGroups[0]->Count() == 1)) {
    TKvEWSSingleStoreFolderEvents::Start();
    return;
  }
  DoStart(
      [](TKvEWSEventGroup* G) {
        // Ordinal, code unit by code unit: "B@..." anchors before "a@...".
        G->Sort([](TKvEWSEventSubscription* A, TKvEWSEventSubscription* B) {
          return A->StoreIdentity() < B->StoreIdentity();
        });
      },
      [this](TKvEWSEventSubscription* S, IKvSOAPRequest* R) { PrepareSubscribe(S, R); },
      [this](TKvEWSEventGroup* G) -> TKvEWSGetEvents* { return New<TKvEWSGetAnchorEvents>(this, G); });
}

void TKvEWSMultipleStoreFolderEvents::PrepareSubscribe(TKvEWSEventSubscription* ASubscription,
                                                       IKvSOAPRequest* ARequest) {
  TKvSOAPClient* LSOAPClient = ARequest->GetClient();
  TIntf<IKvHTTPClient> LHTTPClient = LSOAPClient ? LSOAPClient->GetHTTPClientIntf() : TIntf<IKvHTTPClient>();
  if (!LHTTPClient) throw Exception(_cKvEWSNoHTTPClientIntf);
  TKvEWSEventSubscriptionEx* LSubscription = AsSubscriptionEx(ASubscription);
  ARequest->AddHttpHeader(u"X-PreferServerAffinity", u"true");
  LSubscription->SetBackendOverrideCookie(String());
  TKvEWSEventSubscriptionEx* LAnchor = AsSubscriptionEx(ASubscription->Group()->Items(0));
  // The request acts for its own mailbox, in place of whatever the
  // session's factory named.
  KvEWSSetImpersonation(ARequest, LSubscription->StoreIdentity());
  // The request's headers come after the factory's and replace them.
  ARequest->AddHttpHeader(u"X-AnchorMailbox", LAnchor->StoreIdentity());
  if (LAnchor == LSubscription) {
    TIntf<IKvSOAPRequestEx> LRequestEx = KvQueryIntf<IKvSOAPRequestEx>(ARequest);
    if (!LRequestEx) throw EInvalidCast(u"Invalid class typecast");
    LRequestEx->SetOnHTTPResponseProc([LSubscription](IKvHTTPResponse* AResponse) {
      LSubscription->SetBackendOverrideCookie(CookieValue(AResponse->GetCookie(cBackendCookie)));
    });
    LSubscription->SetIsAnchor(true);
  } else {
    // For every request of this Subscribe's own HTTP session; the list
    // drops a cookie without value.
    LHTTPClient->GetSession()->GetCookies()->Add(TKvURLData(),
                                                 String(cBackendCookie) + u"=" + LAnchor->BackendOverrideCookie());
    LSubscription->SetIsAnchor(false);
  }
}

// ---------------------------------------------------------------------------
// TKvEWSGetAnchorEvents

TKvEWSGetAnchorEvents::TKvEWSGetAnchorEvents(TKvEWSSingleStoreFolderEvents* AOwner, TKvEWSEventGroup* AGroup)
    : TKvEWSGetEvents(AOwner, AnchorGroup(AGroup)) {
  TKvEWSEventSubscriptionEx* LAnchor = AsSubscriptionEx(AGroup->Items(0));
  FBackendOverrideCookie = LAnchor->BackendOverrideCookie();
  FAnchorMailBox = LAnchor->StoreIdentity();
}

void TKvEWSGetAnchorEvents::InitializeSOAPRequest(TKvEWSEventGroup* AGroup, IKvSOAPRequest* ARequest) {
  TKvEWSGetEvents::InitializeSOAPRequest(AGroup, ARequest);
  KvEWSSetImpersonation(ARequest, FAnchorMailBox);
}

void TKvEWSGetAnchorEvents::InitializeHTTPClient(IKvHTTPClient* AHTTPClient) {
  TKvEWSGetEvents::InitializeHTTPClient(AHTTPClient);
  TStringList* LHeaders = AHTTPClient->GetRequestHeaders()->CustomHeaders();
  LHeaders->Add(u"X-AnchorMailbox=" + FAnchorMailBox);
  LHeaders->Add(u"X-PreferServerAffinity=true");
}

void TKvEWSGetAnchorEvents::InitializeHTTPRequest(IKvHTTPRequestEx* AHTTPRequest) {
  TKvEWSGetEvents::InitializeHTTPRequest(AHTTPRequest);
  AHTTPRequest->AddCookie(cBackendCookie, FBackendOverrideCookie);
}

}  // namespace Korvane
