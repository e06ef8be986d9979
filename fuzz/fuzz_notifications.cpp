// The folder-events component's reading of a streamed GetStreamingEvents
// envelope: the input picks the notifications (their subscription ids,
// known, unknown or missing), their children (the six kinds, other names,
// non-event elements) with or without each id, attribute, time stamp and
// unread count, and stray elements around them. Every event must reach the
// recording handler with a subscribed folder of its notification's
// subscription and a parent folder id that names it, only of the six kinds,
// and no event may come from a notification after one without an id;
// anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../Components/ews/tests/EWSNotificationsFixture.h"

using namespace Korvane;

namespace {

const char* const cKinds[] = {"NewMailEvent", "CreatedEvent", "DeletedEvent", "ModifiedEvent", "MovedEvent",
                              "CopiedEvent",  "StatusEvent",  "FreeBusyChangedEvent", "newmailevent", "TimeStamp"};
const char* const cSubscriptions[] = {"SUB-1", "SUB-2", "SUB-x", "", "sub-1"};
const char* const cFolders[] = {"F-1", "F-2", "F-3", "f-1", "", "F-1 "};

// SUB-1 holds F-1 and F-2, SUB-2 holds F-3.
struct TSetup {
  TKvEWSSingleStoreFolderEvents* Events;
  std::vector<TIntf<IKvEWSFolder>> Folders;
  std::mutex Lock;
  std::vector<std::pair<std::string, std::string>> Heard;  // kind, folder id
  TSetup() {
    Events = New<TKvEWSSingleStoreFolderEvents>(nullptr);
    Events->SetThreadedEvents(true);
    for (const char* f : {"F-1", "F-2", "F-3"}) Folders.push_back(KvTestEventFolder(Utf8ToString(f)));
    TKvEWSEventGroups* G = Events->EventGroups();
    G->AddFolder(u"Default", u"a@example.test", Folders[0].get());
    G->AddFolder(u"Default", u"a@example.test", Folders[1].get());
    G->AddFolder(u"Default", u"b@example.test", Folders[2].get());
    G->GetGroup(u"Default")->Items(0)->SetSubscriptionId(u"SUB-1");
    G->GetGroup(u"Default")->Items(1)->SetSubscriptionId(u"SUB-2");
    auto Record = [this](const char* AKind, IKvEWSFolder* F, const TItemId& AParent) {
      // The folder delivered is the one the parent id names.
      if (!F || F->GetID().Id != AParent.Id) abort();
      std::lock_guard L(Lock);
      Heard.emplace_back(AKind, KvTestN(F->GetID().Id));
    };
    Events->OnNewMail = [Record](IKvEWSFolder* F, const TDateTime&, const TItemId&, const TItemId& P) {
      Record("NewMailEvent", F, P);
    };
    Events->OnItemCreated = [Record](IKvEWSFolder* F, const TDateTime&, const TItemId&, const TItemId& P) {
      Record("CreatedEvent", F, P);
    };
    Events->OnItemDeleted = [Record](IKvEWSFolder* F, const TDateTime&, const TItemId&, const TItemId& P) {
      Record("DeletedEvent", F, P);
    };
    Events->OnItemModified = [Record](IKvEWSFolder* F, const TDateTime&, const TItemId&, const TItemId& P,
                                      const Integer&) { Record("ModifiedEvent", F, P); };
    Events->OnItemMoved = [Record](IKvEWSFolder* F, const TDateTime&, const TItemId&, const TItemId& P,
                                   const TItemId&, const TItemId&) { Record("MovedEvent", F, P); };
    Events->OnItemCopied = [Record](IKvEWSFolder* F, const TDateTime&, const TItemId&, const TItemId& P,
                                    const TItemId&, const TItemId&) { Record("CopiedEvent", F, P); };
  }
};

TSetup& Setup() {
  static TSetup* S = new TSetup();
  return *S;
}

std::string Id(const char* AName, uint8_t AHow, const std::string& AValue) {
  switch (AHow % 4) {
    case 0: return "";
    case 1: return std::string("<t:") + AName + " Id=\"" + AValue + "\" ChangeKey=\"ck\"/>";
    case 2: return std::string("<t:") + AName + " ChangeKey=\"ck\"/>";
    default: return std::string("<t:") + AName + " Id=\"" + AValue + "\"/>";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TSetup& S = Setup();
  size_t at = 0;
  auto Next = [&]() -> uint8_t { return at < ASize ? AData[at++] : 0; };
  const std::set<std::string> cSix = {"NewMailEvent", "CreatedEvent", "DeletedEvent",
                                      "ModifiedEvent", "MovedEvent", "CopiedEvent"};
  // What may be heard: kind and folder of each event a notification with a
  // known id carries for one of its folders, up to the first notification
  // without an id.
  std::multiset<std::pair<std::string, std::string>> LAllowed;
  // Of those, the ones whose values all read: these must be heard.
  std::multiset<std::pair<std::string, std::string>> LMust;
  bool LEnded = false;
  std::string LBody;
  const int LNotes = Next() % 6;
  for (int n = 0; n < LNotes; ++n) {
    const uint8_t h = Next();
    std::string LNote = (h & 0x40) ? "<m:Notification xmlns:q=\"urn:other\">" : "<m:Notification>";
    const bool LHasId = (h & 3) != 3;
    const std::string LSub = cSubscriptions[Next() % 5];
    if (LHasId) LNote += "<t:SubscriptionId>" + LSub + "</t:SubscriptionId>";
    if (!LHasId) LEnded = true;
    const int LChildren = Next() % 6;
    for (int c = 0; c < LChildren; ++c) {
      const uint8_t k = Next();
      const std::string LKind = cKinds[k % 10];
      const std::string LFolder = cFolders[Next() % 6];
      const uint8_t LHow = Next();
      std::string e = "<t:" + LKind + ">";
      if (LHow & 0x10) e += (LHow & 0x20) ? "<t:TimeStamp>2024-03-05T10:30:15Z</t:TimeStamp>" : "<t:TimeStamp>x</t:TimeStamp>";
      e += Id("ItemId", LHow, "I");
      const uint8_t LParent = Next();
      e += Id("ParentFolderId", LParent, LFolder);
      e += Id("OldItemId", LHow >> 2, "O");
      e += Id("OldParentFolderId", LHow >> 4, "F-2");
      if (LHow & 0x80) e += (LHow & 0x40) ? "<t:UnreadCount>3</t:UnreadCount>" : "<t:UnreadCount>-x</t:UnreadCount>";
      e += "</t:" + LKind + ">";
      LNote += e;
      const bool LParentNamed = LParent % 4 == 1 || LParent % 4 == 3;
      const bool LInSubscription = (LSub == "SUB-1" && (LFolder == "F-1" || LFolder == "F-2")) ||
                                   (LSub == "SUB-2" && LFolder == "F-3");
      if (LHasId && !LEnded && LParentNamed && LInSubscription && cSix.count(LKind)) {
        LAllowed.emplace(LKind, LFolder);
        const bool LBadCount = LKind == "ModifiedEvent" && (LHow & 0x80) && !(LHow & 0x40);
        if (!LBadCount) LMust.emplace(LKind, LFolder);
      }
    }
    if (h & 0x80) LNote += "<t:Watermark>W</t:Watermark>";
    LBody += LNote + "</m:Notification>";
  }
  const uint8_t LShape = Next();
  std::string LXml = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                     "<m:GetStreamingEventsResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
                     "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
                     "<m:GetStreamingEventsResponseMessage ResponseClass=\"Success\">";
  // Elsewhere than under Notifications, nothing is an event.
  if (LShape & 1) {
    LXml += "<m:Other>" + LBody + "</m:Other>";
    LAllowed.clear();
    LMust.clear();
  } else {
    LXml += "<m:Notifications>" + LBody + "</m:Notifications>";
  }
  LXml += "</m:GetStreamingEventsResponseMessage></m:ResponseMessages></m:GetStreamingEventsResponse>"
          "</soap:Body></soap:Envelope>";
  TIntf<IKvDOMDocument> D = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(LXml)));
  {
    std::lock_guard L(S.Lock);
    S.Heard.clear();
  }
  S.Events->ProcessEvents(D.get());
  std::lock_guard L(S.Lock);
  std::multiset<std::pair<std::string, std::string>> LHeard(S.Heard.begin(), S.Heard.end());
  for (auto& h : LHeard) {
    auto it = LAllowed.find(h);
    if (it == LAllowed.end()) abort();
    LAllowed.erase(it);
  }
  for (auto& m : LMust) {
    auto it = LHeard.find(m);
    if (it == LHeard.end()) abort();
    LHeard.erase(it);
  }
  return 0;
}
