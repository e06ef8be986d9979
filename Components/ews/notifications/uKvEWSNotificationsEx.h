// Streaming notifications for folders of several mailboxes: Autodiscover
// groups the mailboxes a server serves from one place, and within a group
// one anchor mailbox routes every Subscribe and the group's one
// GetStreamingEvents connection (X-AnchorMailbox, X-PreferServerAffinity and
// the back-end cookie the anchor's server gave).
#pragma once

#include "uKvEWSNotifications.h"

namespace Korvane {

// The subscription of the anchor-mailbox scheme: each subscription carries
// the back-end cookie its server gave and whether it is its group's anchor.
class TKvEWSEventSubscriptionEx : public TKvEWSEventSubscription {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSEventSubscriptionEx, TKvEWSEventSubscription)
  using TKvEWSEventSubscription::TKvEWSEventSubscription;

  const String& BackendOverrideCookie() const { return FBackendOverrideCookie; }
  void SetBackendOverrideCookie(const String& AValue) { FBackendOverrideCookie = AValue; }
  bool IsAnchor() const { return FIsAnchor; }
  void SetIsAnchor(bool AValue) { FIsAnchor = AValue; }

 private:
  String FBackendOverrideCookie;
  bool FIsAnchor = false;
};

inline constexpr char16_t _cKvEWSNoHTTPClientIntf[] = u"IKvHTTPClient must be implemented by the client!";
// The group of every mailbox whose server cannot be asked where it lives.
inline constexpr char16_t cKvEWSFallbackEventGroup[] = u"GroupXXX";

// The group code of a mailbox: "GroupXXX" below Exchange2013 and whenever
// Autodiscover fails or its answer lacks the EXPR protocol's
// GroupingInformation or EwsUrl; the two texts joined otherwise; "" when the
// session has neither an Autodiscover address nor a user name with "@".
String KvEWSEventGroupCode(TKvEWSCustomSession* ASession, const String& AMailboxAddress);

// The folder-events component for several mailboxes of one session. One
// mailbox alone starts as the single-store component does; otherwise each
// group's subscriptions go out in ordinal order of their addresses, the
// first being the anchor, and one anchor listener serves the group.
class TKvEWSMultipleStoreFolderEvents : public TKvEWSSingleStoreFolderEvents {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSMultipleStoreFolderEvents, TKvEWSSingleStoreFolderEvents)
  using TKvEWSSingleStoreFolderEvents::TKvEWSSingleStoreFolderEvents;

  TKvEWSEventSubscriptionClass EventSubscriptionClass() const override;
  void Start() override;
  // The mailbox's group comes from Autodiscover (asked once per mailbox:
  // a known mailbox keeps its group); AGetEventGroup is not used.
  void Subscribe(IKvEWSFolder* AFolder, const TKvEWSFolderEventsGetEventGroup& AGetEventGroup = nullptr) override;

 protected:
  // Routes a Subscribe request of the anchor scheme (before it is posted).
  void PrepareSubscribe(TKvEWSEventSubscription* ASubscription, IKvSOAPRequest* ARequest);
};

// The listener of a group with an anchor: its polls act as the anchor and
// carry the anchor's routing headers and back-end cookie.
class TKvEWSGetAnchorEvents : public TKvEWSGetEvents {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSGetAnchorEvents, TKvEWSGetEvents)
  // The anchor is the group's first subscription (EInvalidCast when it is
  // no TKvEWSEventSubscriptionEx).
  TKvEWSGetAnchorEvents(TKvEWSSingleStoreFolderEvents* AOwner, TKvEWSEventGroup* AGroup);

  void InitializeHTTPClient(IKvHTTPClient* AHTTPClient) override;
  void InitializeHTTPRequest(IKvHTTPRequestEx* AHTTPRequest) override;
  void InitializeSOAPRequest(TKvEWSEventGroup* AGroup, IKvSOAPRequest* ARequest) override;

  const String& AnchorMailBox() const { return FAnchorMailBox; }
  const String& BackendOverrideCookie() const { return FBackendOverrideCookie; }

 private:
  String FAnchorMailBox;
  String FBackendOverrideCookie;
};

}  // namespace Korvane
