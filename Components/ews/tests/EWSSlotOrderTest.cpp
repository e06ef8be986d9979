// The slot order of the session and object interfaces and of the classes'
// virtual operations: a binary contract between the libraries. A pointer to
// a virtual member function holds 1 + its byte offset in the vtable (Itanium
// C++ ABI, which g++ and clang follow here).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "uKvEWSBase.h"
#include "uKvEWSNotifications.h"
#include "uKvEWSNotificationsEx.h"

using namespace Korvane;

namespace {

template <class M>
ptrdiff_t Slot(M AMember) {
  static_assert(sizeof(M) == 2 * sizeof(ptrdiff_t), "an Itanium member-function pointer");
  ptrdiff_t LRaw[2];
  std::memcpy(LRaw, &AMember, sizeof LRaw);
  EXPECT_EQ(LRaw[0] & 1, 1) << "not a virtual function";
  return (LRaw[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

using TSlots = std::vector<std::pair<std::string, ptrdiff_t>>;

// The slots follow one another in the listed order.
void ExpectConsecutive(const TSlots& ASlots) {
  for (size_t i = 1; i < ASlots.size(); ++i)
    EXPECT_EQ(ASlots[i].second, ASlots[i - 1].second + 1)
        << ASlots[i].first << " does not follow " << ASlots[i - 1].first;
}

TEST(EWSSlotOrder, TheSessionInterface) {
  const TSlots s = {{"GetServiceURL", Slot(&IKvEWSSession::GetServiceURL)},
                    {"GetCredentials", Slot(&IKvEWSSession::GetCredentials)},
                    {"GetServerVersion", Slot(&IKvEWSSession::GetServerVersion)},
                    {"CreateHTTPClient", Slot(&IKvEWSSession::CreateHTTPClient)},
                    {"CreateSOAPClient", Slot(&IKvEWSSession::CreateSOAPClient)},
                    {"CreateRequest", Slot(&IKvEWSSession::CreateRequest)},
                    {"CheckResponseError", Slot(&IKvEWSSession::CheckResponseError)}};
  ExpectConsecutive(s);
  // Behind IInterface's three operations.
  EXPECT_GT(s.front().second, Slot(&IInterface::_Release));
}

TEST(EWSSlotOrder, TheObjectInterface) {
  const TSlots s = {{"GetID", Slot(&IKvEWSObject::GetID)}, {"GetCreatedBy", Slot(&IKvEWSObject::GetCreatedBy)}};
  ExpectConsecutive(s);
  EXPECT_GT(s.front().second, Slot(&IInterface::_Release));
}

// The base session's own operations, behind the component's, in the order of
// its declaration; the interface's slots map onto the ones of the same names.
TEST(EWSSlotOrder, TheBaseSessionsOperations) {
  const TSlots s = {{"GetCredentials", Slot(&TKvEWSBaseSession::GetCredentials)},
                    {"GetServiceURL", Slot(&TKvEWSBaseSession::GetServiceURL)},
                    {"GetServerVersion", Slot(&TKvEWSBaseSession::GetServerVersion)},
                    {"CreateHTTPClient", Slot(&TKvEWSBaseSession::CreateHTTPClient)},
                    {"CreateSOAPClient", Slot(&TKvEWSBaseSession::CreateSOAPClient)},
                    {"CreateRequest", Slot(&TKvEWSBaseSession::CreateRequest)},
                    {"SetExchangeCookie", Slot(&TKvEWSBaseSession::SetExchangeCookie)},
                    {"SetAccessToken", Slot(&TKvEWSBaseSession::SetAccessToken)},
                    {"CheckResponseError", Slot(&TKvEWSBaseSession::CheckResponseError)}};
  ExpectConsecutive(s);
  EXPECT_GT(s.front().second, Slot(&TComponent::SetName));
  EXPECT_GT(s.front().second, Slot(&TComponent::Loaded));
}

TEST(EWSSlotOrder, TheEWSObjectsOperations) {
  const TSlots s = {{"CreateRequest", Slot(&TKvEWSObject::CreateRequest)},
                    {"GetID", Slot(&TKvEWSObject::GetID)},
                    {"SetId", Slot(&TKvEWSObject::SetId)}};
  ExpectConsecutive(s);
  EXPECT_GT(s.front().second, Slot(&TKvComponent::GetAutoDestroy));
}

TEST(EWSSlotOrder, TheFolderEventsInterfaceAndTheListenersOperations) {
  const TSlots e = {{"ItemCopied", Slot(&IKvEWSFolderEvents::ItemCopied)},
                    {"ItemCreated", Slot(&IKvEWSFolderEvents::ItemCreated)},
                    {"ItemDeleted", Slot(&IKvEWSFolderEvents::ItemDeleted)},
                    {"ItemModified", Slot(&IKvEWSFolderEvents::ItemModified)},
                    {"ItemMoved", Slot(&IKvEWSFolderEvents::ItemMoved)},
                    {"NewMail", Slot(&IKvEWSFolderEvents::NewMail)}};
  ExpectConsecutive(e);
  EXPECT_GT(e.front().second, Slot(&IInterface::_Release));
  const TSlots l = {{"InitializeHTTPClient", Slot(&TKvEWSGetEvents::InitializeHTTPClient)},
                    {"InitializeHTTPRequest", Slot(&TKvEWSGetEvents::InitializeHTTPRequest)},
                    {"InitializeSOAPRequest", Slot(&TKvEWSGetEvents::InitializeSOAPRequest)},
                    {"Terminate", Slot(&TKvEWSGetEvents::Terminate)}};
  ExpectConsecutive(l);
  // The component's own operations, behind the component class's.
  const TSlots c = {{"EventSubscriptionClass", Slot(&TKvEWSSingleStoreFolderEvents::EventSubscriptionClass)},
                    {"Start", Slot(&TKvEWSSingleStoreFolderEvents::Start)},
                    {"Stop", Slot(&TKvEWSSingleStoreFolderEvents::Stop)},
                    {"Subscribe", Slot(&TKvEWSSingleStoreFolderEvents::Subscribe)}};
  ExpectConsecutive(c);
  EXPECT_GT(c.front().second, Slot(&TComponent::Loaded));
  // The handler of several mailboxes overrides those slots and adds none;
  // the component's one operation comes behind the component class's.
  EXPECT_EQ(Slot(&TKvEWSMultipleStoreFolderEvents::EventSubscriptionClass), c[0].second);
  EXPECT_EQ(Slot(&TKvEWSMultipleStoreFolderEvents::Start), c[1].second);
  EXPECT_EQ(Slot(&TKvEWSMultipleStoreFolderEvents::Subscribe), c[3].second);
  EXPECT_GT(Slot(&TKvEWSFolderEvents::Subscribe), Slot(&TComponent::Loaded));
  EXPECT_EQ(Slot(&TKvEWSGetAnchorEvents::InitializeHTTPClient), l[0].second);
  EXPECT_EQ(Slot(&TKvEWSGetAnchorEvents::InitializeSOAPRequest), l[2].second);
}

}  // namespace
