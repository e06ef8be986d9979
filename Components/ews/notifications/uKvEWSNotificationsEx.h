// The subscription of the anchor-mailbox scheme: each subscription carries
// the back-end cookie its server gave and whether it is its group's anchor.
#pragma once

#include "uKvEWSNotifications.h"

namespace Korvane {

class TKvEWSEventSubscriptionEx : public TKvEWSEventSubscription {
 public:
  KV_CLASS(TKvEWSEventSubscriptionEx, TKvEWSEventSubscription, u"uKvEWSNotificationsEx")
  using TKvEWSEventSubscription::TKvEWSEventSubscription;

  const String& BackendOverrideCookie() const { return FBackendOverrideCookie; }
  void SetBackendOverrideCookie(const String& AValue) { FBackendOverrideCookie = AValue; }
  bool IsAnchor() const { return FIsAnchor; }
  void SetIsAnchor(bool AValue) { FIsAnchor = AValue; }

 private:
  String FBackendOverrideCookie;
  bool FIsAnchor = false;
};

}  // namespace Korvane
