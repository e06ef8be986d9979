// Folders against the stand-in's item store: loading by id, the accessors,
// new items and folders, emptying and deleting, copies, moves, deletions
// with their cancellation rules, MIME imports and calendar views; every
// request validated by the server.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EWSItemStandIn.h"
#include "uKvEWSClasses.h"
#include "uKvEWSFolder.h"
#include "uKvEWSMessage.h"
#include "uKvEWSMessageEx.h"
#include "uKvEWSMessage_Task.h"

namespace Korvane {

// The message store of these tests: items by id, folders by id or name.
class TTestMsgStore : public TKvEWSObject, public virtual IKvEWSMsgStore {
 public:
  KV_CLASS(TTestMsgStore, TKvEWSObject, u"EWSFolderStandInTest")
  explicit TTestMsgStore(TComponent* ASession) : TKvEWSObject(ASession, false) {}
  // Counts finished stores in a static, so a test can tell when the last reference to the store is
  // gone. Tests that read it first set it back to 0, because it keeps counting across sessions.
  ~TTestMsgStore() override { ++Freed; }

  // Offers the store interface first and leaves the remaining interfaces to the base class.
  // Without the first step a query for IKvEWSMsgStore would depend on the base, which knows
  // nothing of this class's second parent.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSMsgStore>(this, AIID, AObj)) return S_OK;
    return TKvEWSObject::QueryInterface(AIID, AObj);
  }
  // This override and the next serve both parents, so a reference taken through the store
  // interface and one taken through TKvEWSObject go to the same count. That is what makes Freed a
  // reliable sign that nobody holds the store.
  int32_t _AddRef() override { return TKvEWSObject::_AddRef(); }
  int32_t _Release() override { return TKvEWSObject::_Release(); }
  TItemId GetID() override { return TKvEWSObject::GetID(); }
  TComponent* GetCreatedBy() override { return TKvEWSObject::GetCreatedBy(); }

  String GetDisplayName() override { return u"test store"; }
  TIntf<IKvEWSRecipient> GetIdentity() override { return {}; }
  // Throws std::out_of_range for a kind that is not in Named. The fixture registers the drafts
  // folder alone, so a test that needs another named folder has to add it first or ask through
  // FindFolderId.
  TItemId GetFolderId(TDistinguishedFolderIdName AFolderType) override { return Named.at(AFolderType); }
  // Answers false and leaves AFolderId as it was when the kind is not registered, where
  // GetFolderId would throw.
  bool FindFolderId(TDistinguishedFolderIdName AFolderType, TItemId& AFolderId) override {
    if (!Named.count(AFolderType)) return false;
    AFolderId = Named.at(AFolderType);
    return true;
  }
  // Makes a new folder object on each call with this store as its creator. The creator matters: a
  // folder finds its store by going up the chain of creators, and it decides by its direct creator
  // whether a deletion reads the item's class first.
  TIntf<IKvEWSFolder> GetFolder(const TItemId& AFolderId) override {
    return TIntf<IKvEWSFolder>(static_cast<IKvEWSFolder*>(New<TKvEWSFolder>(this, AFolderId)));
  }
  // Copies id and change key out of the schema wrapper and continues with the overload above, so
  // both forms load a folder the same way.
  TIntf<IKvEWSFolder> GetFolder(TEwsFolderId* AFolderId) override {
    TItemId LId;
    LId.Assign(AFolderId);
    return GetFolder(LId);
  }
  // The second argument is ignored; the folder comes from Named by its kind alone, with the
  // exception of GetFolderId for an unregistered kind.
  TIntf<IKvEWSFolder> GetFolder(TDistinguishedFolderIdName AFolderType, const String&) override {
    return GetFolder(GetFolderId(AFolderType));
  }
  TIntf<IKvEWSItem> GetItem(const TItemId& AItemId) override {
    return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSItem>(this, AItemId)));
  }
  // The services from here to GetOOF that these tests do not use answer with null interfaces or do
  // nothing.
  TIntf<IKvEWSCategories> GetCategories() override { return {}; }
  TIntf<IKvEWSRecipients> GetRoomLists() override { return {}; }
  TIntf<IKvEWSRecipients> GetRooms(const String&) override { return {}; }
  void GetUserPhoto(TStream*, TSizeRequested) override {}
  TIntf<IKvEWSOOF> GetOOF() override { return {}; }

  // Filled by the fixture's Start right after the store is made; an import into a mail folder
  // looks up the drafts folder and so depends on that entry.
  std::map<TDistinguishedFolderIdName, TItemId> Named;
  static inline int Freed = 0;
};

// A plain folder whose destructions can be counted. Open takes it as its template argument where a
// test has to prove that a folder stays alive or is released.
class TCountedFolder : public TKvEWSFolder {
 public:
  KV_CLASS(TCountedFolder, TKvEWSFolder, u"EWSFolderStandInTest")
  using TKvEWSFolder::TKvEWSFolder;
  ~TCountedFolder() override { ++Freed; }
  static inline int Freed = 0;
};

}  // namespace Korvane

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }

// Runs AFunc and turns what it raises into one line of text, so that class, message and error code
// are compared together. An EEWSException gives "EEWSException: message [code]", another Exception
// the same without brackets, and a call that raises nothing gives "nothing", which fails the
// comparison with an expected error. Exceptions of other types pass through.
template <class F>
std::string Raised(F AFunc) {
  // EEWSException has to be tried before the general Exception, or its error code would be missing
  // from the text.
  try {
    AFunc();
  } catch (const EEWSException& E) {
    return N(E.ClassName()) + ": " + N(E.Message()) + " [" + N(E.EWSErrorCode()) + "]";
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

// Listed in ascending order of release. The version test compares enum values with >=, so it
// relies on the enum having the same order, not on the order here.
const std::vector<TServerVersion> cAllVersions = {
    TServerVersion::Exchange2007, TServerVersion::Exchange2007_SP1, TServerVersion::Exchange2009,
    TServerVersion::Exchange2010, TServerVersion::Exchange2010_SP1, TServerVersion::Exchange2010_SP2,
    TServerVersion::Exchange2012, TServerVersion::Exchange2013, TServerVersion::Exchange2013_SP1,
    TServerVersion::Exchange2015, TServerVersion::Exchange2016, TServerVersion::V2015_10_05,
    TServerVersion::V2016_01_06};

// The same name twice: here as UTF-8 bytes with the markup characters escaped, below as the text a
// caller sees. It mixes characters of one, two, three and four UTF-8 bytes with < & >, so an error
// in encoding or escaping shows up. Change both constants together.
const std::string cName = "Ablage \xC3\xBC \xE4\xBC\x9A\xE8\xAE\xAE \xF0\x9F\x98\x80 &lt;&amp;&gt;";  // as XML text
const String cNameText = u"Ablage \u00FC \u4F1A\u8BAE \U0001F600 <&>";

// The change key is "ck-" plus the id, for the folder and for its parent alike: the id "sub" below
// "inbox" gets "ck-sub" and "ck-inbox". Id() builds the same pair, which is why tests can compare
// whole ids without asking the server.
std::string FolderXml(const std::string& AKind, const std::string& AId, const std::string& AInner = "",
                      const std::string& AParent = "root") {
  return "<t:" + AKind + "><t:FolderId Id=\"" + AId + "\" ChangeKey=\"ck-" + AId + "\"/><t:ParentFolderId Id=\"" +
         AParent + "\" ChangeKey=\"ck-" + AParent + "\"/>" + AInner + "</t:" + AKind + ">";
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t Count(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != std::string::npos; p = AText.find(APart, p + 1)) ++n;
  return n;
}

// The subject repeats the id, so a test can tell from GetSubject which item it has read. The
// change key follows the "ck-" rule of FolderXml.
std::string ItemXml(const std::string& AKind, const std::string& AId, const std::string& AClass) {
  return "<t:" + AKind + "><t:ItemId Id=\"" + AId + "\" ChangeKey=\"ck-" + AId + "\"/><t:ItemClass>" + AClass +
         "</t:ItemClass><t:Subject>" + AId + "</t:Subject></t:" + AKind + ">";
}

// The id as the mailbox's own XML spells it. It fits folders and items that a test put there, not
// those the server created, whose change keys have to be taken from the answer.
TItemId Id(const std::string& AId) { return TItemId::Create(U(AId), U("ck-" + AId)); }

// AOperation names the answer element: "GetFolder" becomes m:GetFolderResponse. AMessage must be a
// complete response message using the prefixes m and t, which are declared here and nowhere inside
// the message.
std::string Envelope(const std::string& AOperation, const std::string& AMessage) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><m:" +
         AOperation +
         "Response xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>" +
         AMessage + "</m:ResponseMessages></m:" + AOperation + "Response></s:Body></s:Envelope>";
}

// The status is 200 even when the body reports an error, because EWS reports a failed operation in
// the ResponseClass and ResponseCode of the message.
json Answer(const std::string& ABody) {
  return {{"status", 200}, {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}}, {"body", ABody}};
}

// The attribute AName of the first element ATag in ABody ("" when absent, "-" without the element).
std::string Attribute(const std::string& ABody, const std::string& ATag, const std::string& AName) {
  // The element is matched by the beginning of its name, so ATag must not also be the start of a
  // longer name that occurs earlier in the body.
  const size_t p = ABody.find("<" + ATag);
  if (p == std::string::npos) return "-";
  const std::string t = ABody.substr(p, ABody.find('>', p) - p);
  // The leading blank keeps a name from matching the tail of a longer one: " Id=" does not match
  // inside "ParentId=".
  const size_t a = t.find(" " + AName + "=\"");
  if (a == std::string::npos) return "";
  // Skips the blank, the name, the equals sign and the opening quote. For DeleteType, ten
  // characters long, the value starts 13 characters after the blank.
  const size_t s = a + AName.size() + 3;
  return t.substr(s, t.find('"', s) - s);
}

// Every t:FolderId and t:ItemId of a body carries a ChangeKey exactly when AChangeKey.
int ExpectIdRule(const std::string& ABody, bool AChangeKey, const std::string& AWhat) {
  // The number of ids seen is returned because the checks below pass without a word on a body that
  // has none; the caller compares the sum with a minimum.
  int n = 0;
  for (const char* tag : {"<t:FolderId ", "<t:ItemId "})
    for (size_t p = ABody.find(tag); p != std::string::npos; p = ABody.find(tag, p + 1)) {
      // Cuts out the start tag up to its closing bracket, so that a ChangeKey of a later element
      // cannot be taken for this one's.
      const std::string t = ABody.substr(p, ABody.find('>', p) - p);
      EXPECT_EQ(t.find(" Id=\"") != std::string::npos, true) << AWhat << ": " << t;
      EXPECT_EQ(t.find("ChangeKey=") != std::string::npos, AChangeKey) << AWhat << ": " << t;
      ++n;
    }
  return n;
}

// An id wrapper of the schema class T over its own document, as an answer gives one.
template <class T>
class TWrapped {
 public:
  // Parses a document holding nothing but the id element and builds the wrapper over its root
  // node. FDoc is set before FId since members are initialised in the order of their declaration,
  // and FId reads FDoc. The change key follows the "ck-" rule, so the wrapper equals Id(AId).
  TWrapped(const char16_t* AName, const std::string& AId)
      : FDoc(KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
            u"<t:" + String(AName) + u" xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\" Id=\"" +
            U(AId) + u"\" ChangeKey=\"ck-" + U(AId) + u"\"/>"))),
        FId(static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), FDoc->GetRootNode().get()))) {}
  // The wrapper is freed here while its document still exists; FDoc is released afterwards, when
  // the members are destroyed.
  ~TWrapped() { KvFree(FId); }
  // A copy would free the same FId a second time.
  TWrapped(const TWrapped&) = delete;
  TWrapped& operator=(const TWrapped&) = delete;
  // The pointer stays owned by this object. Tests pass it from a temporary, which is enough
  // because the temporary lives until the end of the full expression that contains the call.
  T* get() const { return FId; }

 private:
  // Must stay declared before FId, whose initialisation uses it.
  TIntf<IKvDOMDocument> FDoc;
  T* FId;
};

// Counts the entries of the process's descriptor directory. The result also includes the two dot
// entries and the descriptor opendir itself uses, so it has meaning only as a comparison of two
// calls, where these cancel out. It is 0 when the directory cannot be opened.
size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Gives each test a session, a store made by that session and a mailbox with known folders. The
// server object is shared by all tests, so each one leaves it reset. Tests mostly work in steps:
// act, take the new requests with Requests(), then ask the mailbox what the server now holds.
class EWSFolderStandIn : public ::testing::Test {
 protected:
  void SetUp() override { Start(TServerVersion::Exchange2016); }
  void TearDown() override {
    // The store goes before the session that created it, and the server is reset last, so that
    // rules and requests of this test do not reach the next.
    Store = nullptr;
    S.reset();
    Server().Reset();
  }
  // A session at AVersion, the store and a mailbox of one folder of each kind.
  void Start(TServerVersion AVersion) {
    // Clears what an earlier call left, in the same order as TearDown, because the version test
    // calls Start again for each version within one test.
    Store = nullptr;
    S.reset();
    Server().Reset();
    S = std::make_unique<TKvEwsStandInSession>(AVersion);
    // The class pointer is kept for a moment because Named is not reachable through the interface.
    // From the assignment to Store on, the interface reference keeps the object alive.
    auto* LStore = New<TTestMsgStore>(S->get());
    LStore->Named[TDistinguishedFolderIdName::dfindrafts] = Id("drafts");
    Store = TIntf<IKvEWSMsgStore>(static_cast<IKvEWSMsgStore*>(LStore));
    // Just the inbox has counts and rights; the others have a name alone, which lets tests see
    // what a missing value reads as. "sub" lies below the inbox, while the rest take the default
    // parent "root".
    Mailbox({{"folders",
              {FolderXml("Folder", "inbox",
                         "<t:DisplayName>" + cName +
                             "</t:DisplayName><t:TotalCount>3</t:TotalCount><t:ChildFolderCount>1</t:ChildFolderCount>"
                             "<t:EffectiveRights><t:CreateAssociated>false</t:CreateAssociated><t:CreateContents>true"
                             "</t:CreateContents><t:CreateHierarchy>true</t:CreateHierarchy><t:Delete>false</t:Delete>"
                             "</t:EffectiveRights><t:UnreadCount>2</t:UnreadCount>"),
               FolderXml("Folder", "drafts", "<t:DisplayName>Drafts</t:DisplayName>"),
               FolderXml("Folder", "target", "<t:DisplayName>Target</t:DisplayName>"),
               FolderXml("Folder", "sub", "<t:DisplayName>Sub</t:DisplayName>", "inbox"),
               FolderXml("CalendarFolder", "calendar", "<t:DisplayName>Calendar</t:DisplayName>"),
               FolderXml("ContactsFolder", "contacts", "<t:DisplayName>Contacts</t:DisplayName>"),
               FolderXml("SearchFolder", "search", "<t:DisplayName>Search</t:DisplayName>"),
               FolderXml("TasksFolder", "tasks", "<t:DisplayName>Tasks</t:DisplayName>")}}});
    // Empties the log, so that the first Requests() of a test returns nothing from the set-up.
    Requests();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  // Sends one mailbox command and returns the answer, so it both fills the mailbox and queries it.
  // The command is copied because the operation name is added to it.
  json Mailbox(const json& ACommand) {
    json c = ACommand;
    c["op"] = "mailbox";
    return Server().Command(c);
  }
  void PutItem(const std::string& AXml, const std::string& AFolder) {
    Mailbox({{"items", {{{"xml", AXml}, {"folder", AFolder}}}}});
  }
  // The whole list of deletions since the mailbox was set up, oldest first; it is not emptied by
  // reading. Tests therefore look at the last entries, or test for an empty list.
  json Deleted() { return Mailbox({{"deleted", true}})["deleted"]; }
  // The requests since the last call, each checked valid: operation and body.
  // The two versions that no schema names are checked as the next one below.
  std::vector<std::pair<std::string, std::string>> Requests() {
    // Reading the log with true takes the entries out, so each call returns what was sent since
    // the one before. Tests call it also just to discard requests that are not their concern.
    std::vector<std::pair<std::string, std::string>> r;
    for (auto& e : Server().Log(true)) {
      // An entry whose operation was not recognised has null here, and get<std::string>() would
      // throw on it; it becomes an empty name instead.
      const std::string LOp = e["operation"].is_null() ? "" : e["operation"].get<std::string>();
      std::string b = e["body"].get<std::string>();
      for (auto [LOdd, LKnown] : {std::pair{"\"Exchange2009\"", "\"Exchange2007_SP1\""},
                                  std::pair{"\"Exchange2012\"", "\"Exchange2010_SP2\""}})
        if (const size_t p = b.find(std::string("RequestServerVersion Version=") + LOdd); p != std::string::npos) {
          // 29 is the length of the searched text up to and including the equals sign, so p + 29
          // is the opening quote. For Exchange2009 the 14 characters with both quotes are replaced
          // by the 18 of "Exchange2007_SP1".
          b.replace(p + 29, std::strlen(LOdd), LKnown);
          // The new verdict replaces the logged one. The changed body is put back into it because
          // the lines below read e["body"]; for these two versions a test therefore gets the body
          // with the replaced version.
          e = Server().Validate(b);
          e["body"] = b;
        }
      // A failed check does not stop the loop, so the remaining requests are still checked and
      // returned.
      EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
      r.emplace_back(LOp, e["body"].get<std::string>());
    }
    return r;
  }
  static std::string Operations(const TKvStandInRequests& ARequests) { return KvStandInOperations(ARequests); }
  template <class T = TKvEWSFolder>
  TIntf<IKvEWSFolder> Open(const std::string& AId, TComponent* ACreator = nullptr) {
    // Without ACreator the store's own object is the creator, as in TTestMsgStore::GetFolder.
    // Passing the session gives a folder that finds no store.
    TComponent* C = ACreator ? ACreator : static_cast<TTestMsgStore*>(KvQueryIntf<IKvObject>(Store)->Implementor());
    // Constructing the folder already loads it and sends a GetFolder, so a refused id raises here.
    // Tests usually call Requests() after Open to drop that request.
    return TIntf<IKvEWSFolder>(static_cast<IKvEWSFolder*>(New<T>(C, Id(AId))));
  }
  // Builds the calendar class itself and asks it for its wider interface, which adds the meeting
  // deletions and the calendar view.
  TIntf<IKvEWSCalendarFolder> OpenCalendar(const std::string& AId, TComponent* ACreator = nullptr) {
    return KvQueryIntf<IKvEWSCalendarFolder>(Open<TKvEWSCalendarFolder>(AId, ACreator));
  }
  // The object behind Store, needed where the code under test reports a creator as a component and
  // not as an interface.
  TComponent* StoreComponent() { return static_cast<TTestMsgStore*>(KvQueryIntf<IKvObject>(Store)->Implementor()); }

  // Declared before Store, so that Store would be destroyed first even if TearDown had not already
  // released it.
  std::unique_ptr<TKvEwsStandInSession> S;
  TIntf<IKvEWSMsgStore> Store;
};

// Runs one round of nearly every request that carries an id, for each version, and checks the ids
// in all the bodies afterwards. Below Exchange2013_SP1 an id is sent without its change key, from
// there on with it.
TEST_F(EWSFolderStandIn, EveryIdCarriesItsChangeKeyFromExchange2013SP1) {
  for (TServerVersion V : cAllVersions) {
    Start(V);
    const bool LKey = V >= TServerVersion::Exchange2013_SP1;
    const std::string LWhat = N(KvEWSValueToText(V));
    for (const char* i : {"m1", "m2", "m3"}) PutItem(ItemXml("Message", i, "IPM.Note"), "inbox");
    TIntf<IKvEWSFolder> F = Open("inbox");
    const TItemId LNew = F->CreateFolder(TSetFolderFieldType::sffFolder, u"new");
    F->CopyItem(Id("m1"), Id("target"));
    F->MoveItem(Id("m2"), Id("target"));
    // F was made by the store, so this deletion first reads the item's class; it accounts for the
    // GetItem before the DeleteItem in the list below.
    F->DeleteItem(Id("m3"), TKvEWSFolderDeleteType::dtSoftDelete);
    F->DeleteFolder(LNew, TKvEWSFolderDeleteType::dtHardDelete);
    F->EmptyFolder(TKvEWSFolderDeleteType::dtSoftDelete, false);
    TKvMemoryStream* LMime = TKvMemoryStream::Create(16);
    // 20 is the length of the text without its terminating zero: 10 for the header line, 2 and 2
    // for the line ends, 4 for the body and 2 for its line end.
    LMime->WriteBuffer("Subject: x\r\n\r\nbody\r\n", 20);
    F->ImportItem(LMime, {});
    LMime->Free();
    TIntf<IKvEWSItem> I = F->CreateItem(TItemType::tMessage);
    I->SetSubject(u"saved");
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    // Creating the view opens the calendar folder but does not query it. The rule below can
    // therefore still be set before LView->Open() sends the FindItem.
    TIntf<IKvEWSItems> LView =
        OpenCalendar("calendar")->GetCalendarView(TDateTime(EncodeDate(2026, 1, 1)), TDateTime(EncodeDate(2026, 2, 1)), 5);
    Server().Rules(cKvEwsStandInPath, json::array({{{"operation", "FindItem"},
                                                    {"answers", json::array({{{"find", {{"rows", json::array()}}}}})}}}));
    LView->Open();
    auto R = Requests();
    // The second GetFolder is the drafts folder that the import asks for, followed by the import's
    // CreateItem. The next CreateItem and GetItem are the save and the reading back; the third
    // GetFolder opens the calendar.
    EXPECT_EQ(Operations(R),
              "GetFolder CreateFolder CopyItem MoveItem GetItem DeleteItem DeleteFolder EmptyFolder "
              "GetFolder CreateItem CreateItem GetItem GetFolder FindItem")
        << LWhat;
    int LIds = 0;
    for (auto& r : R) LIds += ExpectIdRule(r.second, LKey, LWhat + " " + r.first);
    // One id for each of the 14 requests, and a second one for the copy and the move, which name
    // both item and target: 16. Without this floor the rule would pass on bodies that carry no ids
    // at all.
    EXPECT_GE(LIds, 16) << LWhat;
  }
}

// The published properties read through the type model what the accessors
// read, with no request of their own; the property list's value of a field
// is the one of its published property's field URI.
TEST_F(EWSFolderStandIn, PublishedPropertiesReadTheFolder) {
  // Opening sends one request, which the next line discards; what remains in the log at the end
  // would come from reading a property.
  TIntf<IKvEWSFolder> F = Open("inbox");
  Requests();
  // The type model works on the object and its class, so the implementing object is taken from
  // behind the interface.
  TObject* LFolder = KvQueryIntf<IKvObject>(F)->Implementor();
  const TRttiType* LType = TRttiContext().GetType(LFolder->ClassType());
  struct TCase {
    const char* Property;
    std::function<bool(const TValue&)> Holds;
  };
  const TCase CCases[] = {
      {"FolderId", [](const TValue& v) { return v.AsType<TItemId>() == Id("inbox"); }},
      {"ParentFolderId", [](const TValue& v) { return v.AsType<TItemId>() == Id("root"); }},
      {"DisplayName", [](const TValue& v) { return v.AsString() == cNameText; }},
      {"TotalCount", [](const TValue& v) { return v.AsInteger() == 3; }},
      {"ChildFolderCount", [](const TValue& v) { return v.AsInteger() == 1; }},
      {"UnreadCount", [](const TValue& v) { return v.AsInteger() == 2; }},
      {"EffectiveRights",
       [](const TValue& v) { return dynamic_cast<TEwsEffectiveRights*>(v.AsObject())->CreateContents(); }},
      {"FolderFieldType",
       [](const TValue& v) { return v.AsOrdinal() == static_cast<Int64>(TSetFolderFieldType::sffFolder); }},
      {"MsgStore", [this](const TValue& v) { return KvQueryIntf<IKvEWSMsgStore>(v.AsType<TIntf<IKvEWSObject>>()).get() == Store.get(); }},
  };
  for (const TCase& c : CCases) {
    SCOPED_TRACE(c.Property);
    const TRttiProperty* p = LType->GetProperty(U(c.Property));
    // A hard stop, because the next line uses the pointer.
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(c.Holds(p->GetValue(LFolder)));
  }
  TKvEWSProperty* LName = F->GetProperties()->GetItem(TValue::From<String>(u"DisplayName"));
  EXPECT_EQ(LName->URIType(), TKvEWSFieldDefType::fdtField);
  EXPECT_EQ(LName->GetAsString(), cNameText);
  EXPECT_EQ(Operations(Requests()), "");
}

// Covers the five folder kinds in one loop, then the values of a full and of a sparse folder, then
// the two odd cases: a folder without a store and an answer that is no folder.
TEST_F(EWSFolderStandIn, EachKindLoadsWithAllPropertiesAndReadsItsValues) {
  const std::vector<std::pair<std::string, TSetFolderFieldType>> LKinds = {
      {"inbox", TSetFolderFieldType::sffFolder},
      {"calendar", TSetFolderFieldType::sffCalendarFolder},
      {"contacts", TSetFolderFieldType::sffContactsFolder},
      {"search", TSetFolderFieldType::sffSearchFolder},
      {"tasks", TSetFolderFieldType::sffTasksFolder}};
  for (auto& [LId, LType] : LKinds) {
    TIntf<IKvEWSFolder> F = Open(LId);
    auto R = Requests();
    // Has to stop the test on failure, since R[0] is read right after.
    ASSERT_EQ(Operations(R), "GetFolder") << LId;
    EXPECT_NE(R[0].second.find("<m:FolderShape><t:BaseShape>AllProperties</t:BaseShape></m:FolderShape><m:FolderIds>"
                               "<t:FolderId Id=\"" +
                               LId + "\" ChangeKey=\"ck-" + LId + "\" /></m:FolderIds>"),
              std::string::npos)
        << R[0].second;
    EXPECT_EQ(F->GetFolderFieldType(), LType) << LId;
    EXPECT_EQ(F->GetID(), Id(LId));
    EXPECT_EQ(F->GetParentFolderId(), Id("root"));
    EXPECT_EQ(KvQueryIntf<IKvEWSMsgStore>(F->GetMsgStore()).get(), Store.get());
    EXPECT_EQ(F->GetCreatedBy(), StoreComponent());
  }
  // The values as the server wrote them, 0 where it wrote none.
  TIntf<IKvEWSFolder> F = Open("inbox");
  EXPECT_EQ(F->GetDisplayName(), cNameText);
  EXPECT_EQ(F->GetTotalCount(), 3);
  EXPECT_EQ(F->GetChildFolderCount(), 1);
  EXPECT_EQ(F->GetUnreadCount(), 2);
  EXPECT_TRUE(F->GetEffectiveRights()->CreateContents());
  EXPECT_TRUE(F->GetEffectiveRights()->CreateHierarchy());
  EXPECT_FALSE(F->GetEffectiveRights()->Delete());
  // The drafts folder was stored with nothing but its name, so the three counts read as 0 and do
  // not raise.
  TIntf<IKvEWSFolder> D = Open("drafts");
  EXPECT_EQ(D->GetDisplayName(), u"Drafts");
  EXPECT_EQ(D->GetTotalCount(), 0);
  EXPECT_EQ(D->GetChildFolderCount(), 0);
  EXPECT_EQ(D->GetUnreadCount(), 0);
  Requests();
  // A folder made by the session has no store.
  TIntf<IKvEWSFolder> LLoose = Open("inbox", S->get());
  // The store is looked for among the creators, and this folder's creator is the session, so the
  // result is null and not an error.
  EXPECT_FALSE(LLoose->GetMsgStore());
  // An element of no folder kind loads, and its kind is the conversion's error.
  Server().Rules(cKvEwsStandInPath,
                 json::array({{{"operation", "GetFolder"},
                               {"answers", json::array({Answer(Envelope(
                                               "GetFolder",
                                               "<m:GetFolderResponseMessage ResponseClass=\"Success\">"
                                               "<m:ResponseCode>NoError</m:ResponseCode><m:Folders>"
                                               "<t:Message><t:FolderId Id=\"odd\"/></t:Message>"
                                               "</m:Folders></m:GetFolderResponseMessage>"))})}}}));
  TIntf<IKvEWSFolder> LOdd = Open("odd");
  // Loading such an element succeeds; the error appears when the kind is asked for. rfind at
  // position 0 tests whether the text begins with the expected words and leaves the remainder of
  // the message open.
  EXPECT_EQ(Raised([&] { LOdd->GetFolderFieldType(); }).rfind("Exception: Failed to set propertyvalue Message!", 0), 0u);
  Requests();
}

// A load needs exactly one folder in the answer. No folder and two folders end in the same error,
// although both folders of the second case are well formed, while an error answer passes on the
// server's own message and code.
TEST_F(EWSFolderStandIn, NoneOrTwoFoldersOrAnErrorRaiseAndLeaveNothing) {
  const std::string LOk = "<m:GetFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>";
  const std::string LEnd = "</m:GetFolderResponseMessage>";
  struct TCase {
    std::string Message, Expected;
  } LCases[] = {
      {LOk + "<m:Folders/>" + LEnd,
       "EEWSException: There was no FolderId in the SOAP Response! (ErrorFolderNotFound). [ErrorFolderNotFound]"},
      {LOk + "<m:Folders>" + FolderXml("Folder", "a") + FolderXml("CalendarFolder", "b") + "</m:Folders>" + LEnd,
       "EEWSException: There was no FolderId in the SOAP Response! (ErrorFolderNotFound). [ErrorFolderNotFound]"},
      {"<m:GetFolderResponseMessage ResponseClass=\"Error\"><m:MessageText>The specified folder could not be found in "
       "the store.</m:MessageText><m:ResponseCode>ErrorFolderNotFound</m:ResponseCode><m:DescriptiveLinkKey>0"
       "</m:DescriptiveLinkKey></m:GetFolderResponseMessage>",
       "EEWSException: The specified folder could not be found in the store (ErrorFolderNotFound). [ErrorFolderNotFound]"},
  };
  // The counter is static and may still hold the stores of earlier tests.
  TTestMsgStore::Freed = 0;
  for (auto& c : LCases) {
    Server().Rules(cKvEwsStandInPath,
                   json::array({{{"operation", "GetFolder"}, {"when", "//t:FolderId[@Id='unknown']"}, {"answers", json::array({Answer(Envelope("GetFolder", c.Message))})}}}));
    // The exception leaves the folder's constructor. In the third case the full stop of the
    // server's text ends up behind the code: "in the store." becomes "in the store
    // (ErrorFolderNotFound)."
    EXPECT_EQ(Raised([&] { Open<TCountedFolder>("unknown"); }), c.Expected);
    // Drops the rule of this case before the next one sets its own.
    Server().Reset();
    Mailbox({{"folders", json::array()}});
  }
  // A refused folder releases its creator: only the store's reference is left.
  EXPECT_EQ(TTestMsgStore::Freed, 0);
  Store = nullptr;
  // Becomes 1 only if none of the three failed folders kept its reference to the store; a
  // reference left behind would hold it at 0.
  EXPECT_EQ(TTestMsgStore::Freed, 1);
  Requests();
}

// Setting the name changes the folder's own copy and nothing else: SaveChanges and SetId both
// raise ErrorReadOnly before anything is sent, and the element as loaded keeps the old name.
TEST_F(EWSFolderStandIn, TheDisplayNameChangesLocallyAndTheFolderIsReadOnly) {
  TIntf<IKvEWSFolder> F = Open("inbox");
  Requests();
  F->SetDisplayName(u"Neu \U0001D11E");
  EXPECT_EQ(F->GetDisplayName(), u"Neu \U0001D11E");
  EXPECT_EQ(Raised([&] { F->SaveChanges(); }), "EEWSException: EWS Folders are currently read only! (ErrorReadOnly). [ErrorReadOnly]");
  auto* o = static_cast<TKvEWSFolder*>(KvQueryIntf<IKvObject>(F)->Implementor());
  EXPECT_EQ(Raised([&] { o->SetId(Id("other")); }),
            "EEWSException: The FolderId is a read only property! (ErrorReadOnly). [ErrorReadOnly]");
  EXPECT_EQ(F->GetID(), Id("inbox"));
  // The server's copy keeps the old name.
  EXPECT_EQ(o->Original()->DisplayName(), cNameText);
  EXPECT_EQ(Operations(Requests()), "");
}

// The first part creates an item of each kind and looks at its prepared request without saving;
// the second saves one and checks where the server put it.
TEST_F(EWSFolderStandIn, ANewItemIsGenericSavedIntoItsFolderAndSendsNothingBeforeItsSave) {
  TIntf<IKvEWSFolder> F = Open("inbox");
  Requests();
  // Walks the enum by number up to tForwardItem, so a kind added after that value would not be
  // covered until this bound changes.
  for (int k = 0; k <= static_cast<int>(TItemType::tForwardItem); ++k) {
    const auto LType = static_cast<TItemType>(k);
    TIntf<IKvEWSItem> I = F->CreateItem(LType);
    TObject* LImpl = KvQueryIntf<IKvObject>(I)->Implementor();
    // Messages, tasks, contacts and calendar items have their own classes;
    // every other kind (a distribution list too) is the generic item.
    struct TKind {
      TItemType Type;
      const char* Class;
      const char* Element;
      // Each entry casts to its own class before calling ItemDocument(). The lambdas capture
      // nothing, which is what lets them be stored as plain function pointers.
      IInterface* (*Document)(TObject*);
    };
    static const TKind CKinds[] = {
        {TItemType::tMessage, "TKvEWSEMail", "Message",
         [](TObject* o) { return static_cast<TKvEWSEMail*>(o)->ItemDocument(); }},
        {TItemType::tTask, "TKvEWSTask", "Task", [](TObject* o) { return static_cast<TKvEWSTask*>(o)->ItemDocument(); }},
        {TItemType::tContact, "TKvEWSContact", "Contact",
         [](TObject* o) { return static_cast<TKvEWSContact*>(o)->ItemDocument(); }},
        {TItemType::tCalendarItem, "TKvEWSCalendarItemEx", "CalendarItem",
         [](TObject* o) { return static_cast<TKvEWSCalendarItemEx*>(o)->ItemDocument(); }}};
    static const TKind CGeneric = {LType, "TKvEWSItem", "Item",
                                   [](TObject* o) { return static_cast<TKvEWSItem*>(o)->ItemDocument(); }};
    // Starts from the generic item and is replaced when the table has the kind, so a kind that
    // gets its own class needs a new line in the table.
    const TKind* LKind = &CGeneric;
    for (const TKind& c : CKinds)
      if (c.Type == LType) LKind = &c;
    EXPECT_EQ(N(LImpl->ClassName()), LKind->Class) << k;
    EXPECT_TRUE(I->GetIsNewItem());
    // The folder is the creator of its items; that link also keeps the folder alive for as long as
    // an item exists.
    EXPECT_EQ(I->GetCreatedBy(), static_cast<TKvEWSFolder*>(KvQueryIntf<IKvObject>(F)->Implementor()));
    TIntf<IKvSOAPRequest> LTemplate = KvQueryIntf<IKvSOAPRequest>(LKind->Document(LImpl));
    const std::string LXml = N(KvQueryIntf<IKvDOMDocument>(LTemplate)->GetRootNode()->GetXML());
    // The target folder is written into the request when the item is created, not when it is
    // saved, so SaveChanges needs no folder argument.
    EXPECT_NE(LXml.find(std::string("<m:CreateItem><m:SavedItemFolderId><t:FolderId Id=\"inbox\" ChangeKey=\"ck-inbox\" />"
                                    "</m:SavedItemFolderId><m:Items><t:") +
                        LKind->Element),
              std::string::npos)
        << LXml;
  }
  EXPECT_EQ(Operations(Requests()), "");
  TIntf<IKvEWSItem> I = F->CreateItem(TItemType::tDistributionList);
  I->SetSubject(cNameText);
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "CreateItem GetItem");
  // The schema is a sequence in which the target folder comes before the items; the other order
  // would be refused.
  EXPECT_LT(R[0].second.find("<m:SavedItemFolderId>"), R[0].second.find("<m:Items>")) << R[0].second;
  // Compares the whole list, so it also proves that the save created one item and no second.
  EXPECT_EQ(Mailbox({{"folder", "inbox"}})["items"], json::array({N(I->GetID().Id)}));
  EXPECT_EQ(I->GetSubject(), cNameText);
}

// Creates one folder of each kind with a name full of special characters, then checks three views
// of it: the request sent, what the server stored and the folder as loaded again.
TEST_F(EWSFolderStandIn, FoldersOfEachKindAreCreatedBelowThisOne) {
  const std::vector<std::pair<TSetFolderFieldType, std::string>> LKinds = {
      {TSetFolderFieldType::sffFolder, "Folder"},
      {TSetFolderFieldType::sffCalendarFolder, "CalendarFolder"},
      {TSetFolderFieldType::sffContactsFolder, "ContactsFolder"},
      {TSetFolderFieldType::sffSearchFolder, "SearchFolder"},
      {TSetFolderFieldType::sffTasksFolder, "TasksFolder"}};
  TIntf<IKvEWSFolder> F = Open("target");
  Requests();
  for (auto& [LType, LName] : LKinds) {
    const TItemId LNew = F->CreateFolder(LType, cNameText);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "CreateFolder");
    // The caller passes cNameText and the request must contain cName, the escaped form of the same
    // name.
    EXPECT_NE(R[0].second.find("<m:CreateFolder><m:ParentFolderId><t:FolderId Id=\"target\" ChangeKey=\"ck-target\" />"
                               "</m:ParentFolderId><m:Folders><t:" +
                               LName + "><t:DisplayName>" + cName + "</t:DisplayName></t:" + LName +
                               "></m:Folders></m:CreateFolder>"),
              std::string::npos)
        << R[0].second;
    // The id and change key the server gave.
    const json LStored = Mailbox({{"folder", N(LNew.Id)}});
    ASSERT_TRUE(LStored["folder"].is_string()) << N(LNew.Id);
    const std::string LText = LStored["folder"].get<std::string>();
    EXPECT_FALSE(LNew.ChangeKey.empty());
    EXPECT_NE(LText.find("ChangeKey=\"" + N(LNew.ChangeKey) + "\""), std::string::npos) << LText;
    // Loaded again: its kind, its name unchanged and its parent.
    TIntf<IKvEWSFolder> LLoaded = Open(N(LNew.Id));
    Requests();
    EXPECT_EQ(LLoaded->GetFolderFieldType(), LType);
    EXPECT_EQ(LLoaded->GetDisplayName(), cNameText);
    EXPECT_EQ(LLoaded->GetParentFolderId().Id, u"target");
  }
  // One folder for each of the five kinds, so none replaced another and none landed elsewhere.
  EXPECT_EQ(Mailbox({{"folder", "target"}})["folders"].size(), 5u);
}

// Goes through the three deletion types with and without sub folders. EmptyFolder acts on the
// folder it is called on, whereas DeleteFolder takes the id of the folder to remove.
TEST_F(EWSFolderStandIn, EmptyingAndDeletingFolders) {
  const std::vector<std::pair<TKvEWSFolderDeleteType, std::string>> LTypes = {
      {TKvEWSFolderDeleteType::dtHardDelete, "HardDelete"},
      {TKvEWSFolderDeleteType::dtSoftDelete, "SoftDelete"},
      {TKvEWSFolderDeleteType::dtMoveToDeletedItems, "MoveToDeletedItems"}};
  TIntf<IKvEWSFolder> F = Open("inbox");
  Requests();
  for (auto& [LType, LText] : LTypes)
    for (bool LSubs : {false, true}) {
      // One item directly in the emptied folder and one a level deeper, so that the flag for sub
      // folders makes a visible difference.
      PutItem(ItemXml("Message", "in-" + LText, "IPM.Note"), "inbox");
      PutItem(ItemXml("Message", "deep-" + LText, "IPM.Note"), "sub");
      F->EmptyFolder(LType, LSubs);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "EmptyFolder");
      EXPECT_EQ(Attribute(R[0].second, "m:EmptyFolder", "DeleteType"), LText);
      EXPECT_EQ(Attribute(R[0].second, "m:EmptyFolder", "DeleteSubFolders"), LSubs ? "true" : "false");
      EXPECT_NE(R[0].second.find("<m:FolderIds><t:FolderId Id=\"inbox\" ChangeKey=\"ck-inbox\" /></m:FolderIds>"),
                std::string::npos);
      EXPECT_EQ(Mailbox({{"folder", "inbox"}})["items"].size(), 0u);
      // Sub folders and their items go only when asked.
      EXPECT_EQ(Mailbox({{"folder", "inbox"}})["folders"].size(), LSubs ? 0u : 1u);
      const json LSub = Mailbox({{"folder", "sub"}});
      EXPECT_EQ(LSub["folder"].is_null(), LSubs);
      if (!LSubs) {
        EXPECT_FALSE(LSub["items"].empty());
      }
      // Emptying with sub folders has removed "sub"; the next deletion type needs it again for its
      // deeper item.
      if (LSubs) Mailbox({{"folders", {FolderXml("Folder", "sub", "", "inbox")}}});
    }
  // Any folder, by its id; this one stays.
  for (auto& [LType, LText] : LTypes) {
    const std::string LId = "gone-" + LText;
    Mailbox({{"folders", {FolderXml("TasksFolder", LId)}}});
    F->DeleteFolder(Id(LId), LType);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "DeleteFolder");
    EXPECT_EQ(Attribute(R[0].second, "m:DeleteFolder", "DeleteType"), LText);
    EXPECT_NE(R[0].second.find("<t:FolderId Id=\"" + LId + "\" ChangeKey=\"ck-" + LId + "\" />"), std::string::npos);
    EXPECT_TRUE(Mailbox({{"folder", LId}})["folder"].is_null());
  }
  EXPECT_TRUE(Mailbox({{"folder", "inbox"}})["folder"].is_string());
}

// Copies by id and by wrapper, then moves. Copy and move both return the id the server assigned,
// so the id used before a move no longer names the item.
TEST_F(EWSFolderStandIn, ACopyIsANewItemInTheTargetAndAMoveCancelsNoMeeting) {
  PutItem(ItemXml("Message", "note", "IPM.Note"), "inbox");
  TIntf<IKvEWSFolder> F = Open("inbox");
  Requests();
  const TItemId LCopy = F->CopyItem(Id("note"), Id("target"));
  auto R = Requests();
  ASSERT_EQ(Operations(R), "CopyItem");
  EXPECT_NE(R[0].second.find("<m:CopyItem><m:ToFolderId><t:FolderId Id=\"target\" ChangeKey=\"ck-target\" />"
                             "</m:ToFolderId><m:ItemIds><t:ItemId Id=\"note\" ChangeKey=\"ck-note\" /></m:ItemIds>"),
            std::string::npos)
      << R[0].second;
  EXPECT_NE(LCopy.Id, u"note");
  EXPECT_FALSE(LCopy.ChangeKey.empty());
  EXPECT_EQ(Mailbox({{"folder", "target"}})["items"], json::array({N(LCopy.Id)}));
  EXPECT_EQ(Mailbox({{"folder", "inbox"}})["items"], json::array({"note"}));
  // The wrapper overloads: the same requests.
  const TItemId LCopy2 =
      F->CopyItem(TWrapped<TEwsItemId>(u"ItemId", "note").get(), TWrapped<TEwsFolderId>(u"FolderId", "target").get());
  R = Requests();
  ASSERT_EQ(Operations(R), "CopyItem");
  EXPECT_NE(R[0].second.find("<t:FolderId Id=\"target\" ChangeKey=\"ck-target\" /></m:ToFolderId><m:ItemIds>"
                             "<t:ItemId Id=\"note\" ChangeKey=\"ck-note\" />"),
            std::string::npos);
  EXPECT_NE(LCopy2.Id, LCopy.Id);
  // A move is the server's MoveItem: one request, the item under the id
  // answered in the target and gone from its folder, nothing read or deleted.
  const TItemId LMoved2 =
      F->MoveItem(TWrapped<TEwsItemId>(u"ItemId", "note").get(), TWrapped<TEwsFolderId>(u"FolderId", "target").get());
  R = Requests();
  ASSERT_EQ(Operations(R), "MoveItem");
  EXPECT_NE(R[0].second.find("<m:MoveItem><m:ToFolderId><t:FolderId Id=\"target\" ChangeKey=\"ck-target\" />"
                             "</m:ToFolderId><m:ItemIds><t:ItemId Id=\"note\" ChangeKey=\"ck-note\" /></m:ItemIds>"
                             "</m:MoveItem>"),
            std::string::npos)
      << R[0].second;
  EXPECT_TRUE(Deleted().empty());
  // The two copies and the moved item.
  EXPECT_EQ(Mailbox({{"folder", "target"}})["items"].size(), 3u);
  EXPECT_EQ(Mailbox({{"folder", "inbox"}})["items"], json::array());
  EXPECT_FALSE(LMoved2.Id.empty());
  EXPECT_NE(LMoved2.Id, u"note");

  // Every kind, through a plain folder or a calendar folder: an appointment's
  // attendees hear nothing, a task's occurrences stay.
  struct TCase {
    std::string Kind, Class;
    bool Calendar;
  } LCases[] = {
      {"CalendarItem", "IPM.Appointment", false},
      {"CalendarItem", "IPM.Appointment", true},
      {"Message", "IPM.Note", false},
      {"Message", "IPM.Note", true},
      {"Task", "IPM.Task", false},
  };
  int n = 0;
  for (auto& c : LCases) {
    const std::string LId = "src" + std::to_string(n++);
    const std::string LFrom = c.Calendar ? "calendar" : "inbox";
    PutItem(ItemXml(c.Kind, LId, c.Class), LFrom);
    // The calendar cases go through the calendar class, which writes a cancellation mode of its
    // own when it deletes; a move must not pick that up. The other cases share the plain folder.
    TIntf<IKvEWSFolder> LFolder = c.Calendar ? TIntf<IKvEWSFolder>(OpenCalendar(LFrom)) : F;
    Requests();
    const TItemId LMoved = LFolder->MoveItem(Id(LId), Id("target"));
    R = Requests();
    ASSERT_EQ(Operations(R), "MoveItem") << LId;
    // These two attributes belong to a deletion. Finding them here would mean that a move had been
    // built as copy and delete.
    EXPECT_EQ(R[0].second.find("SendMeetingCancellations"), std::string::npos) << LId;
    EXPECT_EQ(R[0].second.find("AffectedTaskOccurrences"), std::string::npos) << LId;
    EXPECT_TRUE(Deleted().empty()) << LId;
    const json t = Mailbox({{"folder", "target"}})["items"];
    EXPECT_NE(std::find(t.begin(), t.end(), N(LMoved.Id)), t.end()) << LId;
    EXPECT_EQ(Mailbox({{"folder", LFrom}})["items"], json::array()) << LId;
  }

  // A refused move raises the server's error and leaves the one item where it was.
  PutItem(ItemXml("Message", "stays", "IPM.Note"), "inbox");
  Server().Rules(cKvEwsStandInPath,
                 json::array({{{"operation", "MoveItem"},
                               {"answers", json::array({Answer(Envelope(
                                               "MoveItem",
                                               "<m:MoveItemResponseMessage ResponseClass=\"Error\"><m:MessageText>"
                                               "The move failed.</m:MessageText><m:ResponseCode>ErrorMoveCopyFailed"
                                               "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>"
                                               "</m:MoveItemResponseMessage>"))})}}}));
  Requests();
  // The target "nowhere" does not exist, but the rule above answers before that could matter; the
  // expected text is the scripted one.
  EXPECT_EQ(Raised([&] { F->MoveItem(Id("stays"), Id("nowhere")); }),
            "EEWSException: The move failed (ErrorMoveCopyFailed). [ErrorMoveCopyFailed]");
  EXPECT_EQ(Operations(Requests()), "MoveItem");
  EXPECT_EQ(Mailbox({{"folder", "inbox"}})["items"], json::array({"stays"}));
  EXPECT_TRUE(Deleted().empty());
}

// The attributes of a deletion depend on the item's class and on who made the folder. A folder
// made directly by the store reads the class and adds what it calls for; one made by the session
// or by another folder sends the deletion alone.
TEST_F(EWSFolderStandIn, ADeletionThroughAStoresFolderReadsTheItemsClass) {
  // The expected attributes, empty where none may be sent. The class is compared with regard to
  // case: "IPM.Task" asks for AllOccurrences and "ipm.task" for nothing, although both items are
  // stored as tasks.
  struct TCase {
    std::string Kind, Class, Cancellations, Occurrences;
  } LCases[] = {
      {"CalendarItem", "IPM.Appointment", "SendToAllAndSaveCopy", ""},
      {"CalendarItem", "IPM.Appointment.Occurrence", "SendToAllAndSaveCopy", ""},
      {"CalendarItem", "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}", "SendToAllAndSaveCopy", ""},
      {"CalendarItem", "ipm.appointment", "", ""},
      {"Task", "IPM.Task", "", "AllOccurrences"},
      {"Task", "ipm.task", "", ""},
      {"Message", "IPM.Note", "", ""},
  };
  // An attribute that was not sent is null in the deletion record; it is turned into an empty
  // string to match the table.
  auto Attr = [](const json& d, const char* a) { return d[a].is_null() ? std::string() : d[a].get<std::string>(); };
  TIntf<IKvEWSFolder> F = Open("inbox");
  // The same folder made by the session, and one made by this folder: neither reads.
  TIntf<IKvEWSFolder> LLoose = Open("inbox", S->get());
  // Its creator is a folder, so the store is one step further up. GetMsgStore still finds it, but
  // the deletion looks at the direct creator and does not read the class.
  TIntf<IKvEWSFolder> LChild = Open("sub", static_cast<TKvEWSFolder*>(KvQueryIntf<IKvObject>(F)->Implementor()));
  Requests();
  // The store is found up the chain all the same.
  EXPECT_EQ(KvQueryIntf<IKvEWSMsgStore>(LChild->GetMsgStore()).get(), Store.get());
  int n = 0;
  for (auto& c : LCases) {
    const std::string LId = "del" + std::to_string(n++);
    PutItem(ItemXml(c.Kind, LId, c.Class), "inbox");
    F->DeleteItem(Id(LId), TKvEWSFolderDeleteType::dtMoveToDeletedItems);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "GetItem DeleteItem") << c.Class;
    // Only the class is asked for, not the whole item.
    EXPECT_EQ(Count(R[0].second, "<t:BaseShape>IdOnly</t:BaseShape>"), 1u) << R[0].second;
    EXPECT_EQ(Count(R[0].second, "<t:FieldURI FieldURI=\"item:ItemClass\" />"), 1u) << R[0].second;
    const json d = Deleted().back();
    EXPECT_EQ(d["DeleteType"], "MoveToDeletedItems");
    EXPECT_EQ(Attr(d, "SendMeetingCancellations"), c.Cancellations) << c.Class;
    EXPECT_EQ(Attr(d, "AffectedTaskOccurrences"), c.Occurrences) << c.Class;
    for (IKvEWSFolder* LOther : {LLoose.get(), LChild.get()}) {
      // The suffix gives the second item its own id, del0b beside del0. The same id serves both
      // folders because the first has deleted its item before the second puts one there.
      PutItem(ItemXml(c.Kind, LId + "b", c.Class), "inbox");
      LOther->DeleteItem(Id(LId + "b"), TKvEWSFolderDeleteType::dtHardDelete);
      EXPECT_EQ(Operations(Requests()), "DeleteItem") << c.Class;
      const json e = Deleted().back();
      EXPECT_EQ(Attr(e, "SendMeetingCancellations"), "") << c.Class;
      EXPECT_EQ(Attr(e, "AffectedTaskOccurrences"), "") << c.Class;
    }
  }
  // The wrapper overload goes the same way.
  PutItem(ItemXml("Task", "wrapped", "IPM.Task"), "inbox");
  F->DeleteItem(TWrapped<TEwsItemId>(u"ItemId", "wrapped").get(), TKvEWSFolderDeleteType::dtSoftDelete);
  EXPECT_EQ(Operations(Requests()), "GetItem DeleteItem");
  EXPECT_EQ(Attr(Deleted().back(), "AffectedTaskOccurrences"), "AllOccurrences");
  // A plain folder over a calendar element cancels, whoever made it.
  TIntf<IKvEWSFolder> LPlainCalendar = Open("calendar", S->get());
  PutItem(ItemXml("Message", "oncal", "IPM.Note"), "calendar");
  Requests();
  LPlainCalendar->DeleteItem(Id("oncal"), TKvEWSFolderDeleteType::dtHardDelete);
  EXPECT_EQ(Operations(Requests()), "DeleteItem");
  // The item is a plain note, so the attribute comes from the folder's element being a
  // CalendarFolder and not from the item's class, which was not even read.
  EXPECT_EQ(Attr(Deleted().back(), "SendMeetingCancellations"), "SendToAllAndSaveCopy");
}

// A message saved through a folder comes back with the class the server gave
// it, and the folder's deletion reads that class before it deletes.
TEST_F(EWSFolderStandIn, AMessageSavedThroughAFolderIsDeletedThroughIt) {
  TIntf<IKvEWSFolder> F = Open("drafts");
  TIntf<IKvEWSEMail> M = KvQueryIntf<IKvEWSEMail>(F->CreateItem(TItemType::tMessage));
  M->SetSubject(u"to be deleted");
  M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  // The class was not set here; it is known because the save is followed by a GetItem.
  EXPECT_EQ(N(M->GetItemClass()), "IPM.Note");
  const TItemId LId = M->GetID();
  Requests();
  F->DeleteItem(LId, TKvEWSFolderDeleteType::dtHardDelete);
  EXPECT_EQ(Operations(Requests()), "GetItem DeleteItem");
  EXPECT_EQ(Deleted().back()["Id"], N(LId.Id));
}

// DeleteMeeting sets a cancellation mode for a single deletion. Each later DeleteItem must be back
// at SendToNone, whether the deletion before it succeeded or was refused, or attendees would get
// mails nobody asked for.
TEST_F(EWSFolderStandIn, ACalendarFolderWritesItsOwnModeOnceAndResetsItAlsoAfterAFailure) {
  auto Attr = [](const json& d, const char* a) { return d[a].is_null() ? std::string() : d[a].get<std::string>(); };
  TIntf<IKvEWSCalendarFolder> C = OpenCalendar("calendar");
  EXPECT_TRUE(KvQueryIntf<IKvObject>(C)->Implementor()->InheritsFrom(TKvEWSCalendarFolder::StaticClass()));
  Requests();
  // No meeting mode: "SendToNone", even for an appointment read through the store.
  PutItem(ItemXml("CalendarItem", "a0", "IPM.Appointment"), "calendar");
  // The class is still read, but an appointment that would get SendToAllAndSaveCopy through a
  // plain folder gets the calendar folder's own mode here.
  C->DeleteItem(Id("a0"), TKvEWSFolderDeleteType::dtHardDelete);
  EXPECT_EQ(Operations(Requests()), "GetItem DeleteItem");
  EXPECT_EQ(Attr(Deleted().back(), "SendMeetingCancellations"), "SendToNone");
  const std::vector<std::pair<TSendMeetingCancellations, std::string>> LModes = {
      {TSendMeetingCancellations::smiocSendToNone, "SendToNone"},
      {TSendMeetingCancellations::smiocSendOnlyToAll, "SendOnlyToAll"},
      {TSendMeetingCancellations::smiocSendToAllAndSaveCopy, "SendToAllAndSaveCopy"}};
  int n = 0;
  for (auto& [LMode, LText] : LModes) {
    const std::string LId = "m" + std::to_string(n++);
    PutItem(ItemXml("CalendarItem", LId, "IPM.Appointment"), "calendar");
    PutItem(ItemXml("CalendarItem", LId + "next", "IPM.Appointment"), "calendar");
    // The plain deletion that follows directly shows whether the mode of this one is still set.
    C->DeleteMeeting(Id(LId), TKvEWSFolderDeleteType::dtSoftDelete, LMode);
    C->DeleteItem(Id(LId + "next"), TKvEWSFolderDeleteType::dtSoftDelete);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "GetItem DeleteItem GetItem DeleteItem");
    const json d = Deleted();
    // Two deletions were just added, so the one before the last is the meeting and the last is the
    // plain deletion.
    EXPECT_EQ(Attr(d[d.size() - 2], "SendMeetingCancellations"), LText);
    EXPECT_EQ(Attr(d[d.size() - 2], "DeleteType"), "SoftDelete");
    EXPECT_EQ(Attr(d.back(), "SendMeetingCancellations"), "SendToNone") << LText;
    // The appointment's class and the calendar folder both call for this attribute; writing it
    // twice would make the XML ill-formed.
    EXPECT_EQ(Count(R[1].second, "SendMeetingCancellations="), 1u);
  }
  // The wrapper overload.
  PutItem(ItemXml("CalendarItem", "wrapped", "IPM.Appointment"), "calendar");
  C->DeleteMeeting(TWrapped<TEwsItemId>(u"ItemId", "wrapped").get(), TKvEWSFolderDeleteType::dtHardDelete,
                   TSendMeetingCancellations::smiocSendOnlyToAll);
  EXPECT_EQ(Operations(Requests()), "GetItem DeleteItem");
  EXPECT_EQ(Attr(Deleted().back(), "Id"), "wrapped");
  EXPECT_EQ(Attr(Deleted().back(), "SendMeetingCancellations"), "SendOnlyToAll");
  // A deletion the server refuses: the mode is gone all the same.
  PutItem(ItemXml("CalendarItem", "refused", "IPM.Appointment"), "calendar");
  PutItem(ItemXml("CalendarItem", "after", "IPM.Appointment"), "calendar");
  // Number of the deletion that is to fail. One deletion without a mode, two for each of the three
  // modes and one by wrapper make 8, so the ninth is refused.
  const int LAt = static_cast<int>(Deleted().size()) + 1;
  Server().Command(
      {{"op", "store"}, {"keep", true}, {"fail", {{{"operation", "DeleteItem"}, {"at", LAt}, {"code", "ErrorAccessDenied"}}}}});
  EXPECT_EQ(Raised([&] {
              C->DeleteMeeting(Id("refused"), TKvEWSFolderDeleteType::dtHardDelete,
                               TSendMeetingCancellations::smiocSendToAllAndSaveCopy);
            }),
            "EEWSException: Scripted failure (ErrorAccessDenied). [ErrorAccessDenied]");
  auto R = Requests();
  ASSERT_EQ(Operations(R), "GetItem DeleteItem");
  // The refused request did carry the mode, so the SendToNone of the next deletion comes from a
  // reset and not from a mode that was never set.
  EXPECT_EQ(Attribute(R[1].second, "m:DeleteItem", "SendMeetingCancellations"), "SendToAllAndSaveCopy");
  C->DeleteItem(Id("after"), TKvEWSFolderDeleteType::dtHardDelete);
  EXPECT_EQ(Operations(Requests()), "GetItem DeleteItem");
  EXPECT_EQ(Attr(Deleted().back(), "Id"), "after");
  EXPECT_EQ(Attr(Deleted().back(), "SendMeetingCancellations"), "SendToNone");
}

// Import cases: the folder, the flags, and what the request must say.
TEST_F(EWSFolderStandIn, AnImportWritesTheFlagsAndDispositionOfItsFolder) {
  using F = TKvEWSMessageFlag;
  // Value is the sum of the flags: Read 1, Unmodified 2, Unsent 8, FromMe 32, so the four together
  // give 43. Without flags the inbox uses 2 and the drafts folder 10. Given flags replace the
  // default and are not added to it: Read and FromMe give 33, not 35. Contacts and calendar have
  // no default, so an empty set writes no property, and they neither ask for the drafts folder nor
  // send a disposition.
  struct TCase {
    std::string Folder;
    TKvEWSMessageFlags Flags;
    std::string Value, Disposition, Operations;
  } LCases[] = {
      {"drafts", {}, "10", "SaveOnly", "GetFolder CreateItem"},
      {"inbox", {}, "2", "SaveOnly", "GetFolder CreateItem"},
      {"inbox", {F::msgflgRead, F::msgflgFromMe}, "33", "SaveOnly", "GetFolder CreateItem"},
      {"drafts", {F::msgflgUnmodified, F::msgflgUnsent}, "10", "SaveOnly", "GetFolder CreateItem"},
      {"inbox", {F::msgflgRead, F::msgflgUnmodified, F::msgflgUnsent, F::msgflgFromMe}, "43", "SaveOnly", "GetFolder CreateItem"},
      {"contacts", {}, "", "", "CreateItem"},
      {"calendar", {}, "", "", "CreateItem"},
      {"calendar", {F::msgflgRead}, "1", "", "CreateItem"},
  };
  for (auto& c : LCases) {
    TIntf<IKvEWSFolder> LFolder = Open(c.Folder);
    Requests();
    TKvMemoryStream* LMime = TKvMemoryStream::Create(16);
    LMime->WriteBuffer("Subject: x\r\n\r\nbody\r\n", 20);
    const TItemId LId = LFolder->ImportItem(LMime, c.Flags);
    LMime->Free();
    auto R = Requests();
    const std::string LWhat = c.Folder + " " + c.Value;
    ASSERT_EQ(Operations(R), c.Operations) << LWhat;
    // The creation is the last request in each case, with or without the drafts folder being asked
    // for first.
    const std::string& b = R.back().second;
    EXPECT_EQ(Attribute(b, "m:CreateItem", "MessageDisposition"), c.Disposition) << LWhat;
    // The element is a Message for contacts and calendar folders too; the import does not adapt it
    // to the folder.
    EXPECT_NE(b.find("<m:SavedItemFolderId><t:FolderId Id=\"" + c.Folder + "\" ChangeKey=\"ck-" + c.Folder +
                     "\" /></m:SavedItemFolderId><m:Items><t:Message><t:MimeContent CharacterSet=\"UTF-8\">"),
              std::string::npos)
        << b;
    if (c.Value.empty()) {
      EXPECT_EQ(b.find("ExtendedProperty"), std::string::npos) << LWhat;
    } else {
      EXPECT_NE(b.find("</t:MimeContent><t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"3591\" "
                       "PropertyType=\"Integer\" /><t:Value>" +
                       c.Value + "</t:Value></t:ExtendedProperty></t:Message></m:Items>"),
                std::string::npos)
          << b;
    }
    // The id the server gave, in this folder.
    const json LItems = Mailbox({{"folder", c.Folder}})["items"];
    EXPECT_NE(std::find(LItems.begin(), LItems.end(), N(LId.Id)), LItems.end()) << LWhat;
    EXPECT_FALSE(LId.ChangeKey.empty());
  }
}

// A path for one test file. The constructor creates nothing, so an object can also stand for a
// file that is missing; the destructor removes whatever is there. The process id in the name keeps
// parallel runs apart.
class TTempFile {
 public:
  explicit TTempFile(const std::string& AName) : FPath(testing::TempDir() + "m5-" + std::to_string(getpid()) + "-" + AName) {}
  ~TTempFile() { std::remove(FPath.c_str()); }
  const std::string& Path() const { return FPath; }
  // Binary mode, like the reading below, so that line ends are not translated on any platform.
  void Write(const std::string& ABytes) const { std::ofstream(FPath, std::ios::binary) << ABytes; }
  std::string Read() const {
    std::ifstream f(FPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  std::string FPath;
};

// The MIME content must reach the server byte for byte, whether or not it is valid UTF-8. The one
// exception is a UTF-8 byte order mark at the start, which is dropped: "bom" is stored three bytes
// shorter and "bom-only" as nothing.
TEST_F(EWSFolderStandIn, AnImportStoresTheFilesBytesAsTheyAre) {
  std::string LBig;
  {
    std::string LLine = "X-Line: ";
    // The 95 printable ASCII characters, 32 to 126. With the prefix, three bytes above 127 and the
    // line end, each line has 108 bytes and is not valid UTF-8.
    for (int c = 32; c < 127; ++c) LLine += static_cast<char>(c);
    LLine += "\xE9\xFC\xFF\r\n";
    LBig = "Subject: big\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n";
    while (LBig.size() < 20u * 1024 * 1024) LBig += LLine;
  }
  const std::string cBom = "\xEF\xBB\xBF";
  const std::string LAscii = "From: a@example.test\r\nSubject: plain\r\n\r\nHello.\r\n";
  // An array and not a pointer, because the text contains a zero byte. The cases below take its
  // length from sizeof less the terminator; a string made from the bare pointer would end at the
  // zero.
  const char cInvalid[] = "Subject: x\r\n\r\n\xC3\x28 \xA0\xA1 \xF0\x28\x8C\xBC \xED\xA0\x80 \x00 end \xF4\x90\x80\x80";
  // The literal is split before "e vous" because a hexadecimal escape takes as many digits as
  // follow, and the e would otherwise become part of \xDF.
  const std::string LLatin1 =
      "Subject: =?iso-8859-1?q?Gr=FC=DFe?=\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xFC\xDF"
      "e \xE0 vous\r\n";
  struct TCase {
    std::string Name, Bytes, Stored;
  } LCases[] = {
      {"ascii", LAscii, LAscii},
      {"latin1", LLatin1, LLatin1},
      {"invalid-utf8", std::string(cInvalid, sizeof cInvalid - 1), std::string(cInvalid, sizeof cInvalid - 1)},
      {"bom", cBom + LAscii, LAscii},
      {"bom-only", cBom, ""},
      {"one-byte", "A", "A"},
      {"empty", "", ""},
      {"big", LBig, LBig},
  };
  for (auto& c : LCases) {
    const std::string& LExpected = c.Stored;
    for (bool LFileForm : {false, true}) {
      if (c.Name == "big" && !LFileForm) continue;  // once is enough for 20 MB
      TIntf<IKvEWSFolder> LFolder = Open("inbox");
      TTempFile LIn(c.Name + ".eml"), LOut(c.Name + ".out");
      TItemId LId;
      if (LFileForm) {
        LIn.Write(c.Bytes);
        const auto LStart = std::chrono::steady_clock::now();
        LId = LFolder->ImportItem(U(LIn.Path()), fmOpenRead | fmShareDenyWrite, {});
        // A bound far above the few seconds it takes under load: a request
        // stream grown in small steps took minutes.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count(), 60.0) << c.Name;
      } else {
        TKvMemoryStream* LMime = TKvMemoryStream::Create(16);
        // An empty case leaves the stream empty, and the import must still create an item.
        if (!c.Bytes.empty()) LMime->WriteBuffer(c.Bytes.data(), static_cast<NativeInt>(c.Bytes.size()));
        // Read from position 0 wherever the stream stands.
        LMime->SetPosition(LMime->Size() / 2);
        LId = LFolder->ImportItem(LMime, {});
        LMime->Free();
      }
      // Checks just the kinds of request; the bytes are judged by what the server stored.
      for (auto& r : Requests()) EXPECT_TRUE(r.first == "GetFolder" || r.first == "CreateItem") << r.first;
      // Has the server write the stored MIME content to LOut and report its size, so the
      // comparison uses the server's bytes and not the request's.
      const json LSize = Mailbox({{"mime", N(LId.Id)}, {"file", LOut.Path()}})["size"];
      ASSERT_TRUE(LSize.is_number()) << c.Name;
      EXPECT_EQ(LSize.get<size_t>(), LExpected.size()) << c.Name;
      // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing up to 20 MB;
      // the size check before it already gives a first hint.
      EXPECT_TRUE(LOut.Read() == LExpected) << c.Name << (LFileForm ? " file" : " stream");
    }
  }
}

// Refusals of an import and when they happen: a wrong mark is noticed after the drafts folder was
// asked for, a missing file or a missing store before anything is sent.
TEST_F(EWSFolderStandIn, AnImportRefusesOtherMarksAndAFolderWithoutStore) {
  TIntf<IKvEWSFolder> F = Open("inbox");
  Requests();
  const std::string LBody = "Subject: x\r\n\r\nbody\r\n";
  // The byte order marks of UTF-16 and UTF-32, in both byte orders. The last two need an explicit
  // length because they contain zero bytes.
  for (const std::string& LMark : {std::string("\xFF\xFE"), std::string("\xFE\xFF"), std::string("\xFF\xFE\x00\x00", 4),
                                   std::string("\x00\x00\xFE\xFF", 4)}) {
    TKvMemoryStream* LMime = TKvMemoryStream::Create(16);
    const std::string b = LMark + LBody;
    LMime->WriteBuffer(b.data(), static_cast<NativeInt>(b.size()));
    EXPECT_EQ(Raised([&] { F->ImportItem(LMime, {}); }),
              "Exception: The specified encoding does not match the BOM of the stream!");
    LMime->Free();
    // The drafts folder was asked for; nothing was created.
    EXPECT_EQ(Operations(Requests()), "GetFolder");
    // The file form closes its file also when the import raises.
    TTempFile LIn("marked.eml");
    LIn.Write(b);
    // Taken after the file was written and closed, so that the import's own descriptor is the one
    // that could make a difference.
    const size_t LBefore = OpenDescriptors();
    EXPECT_EQ(Raised([&] { F->ImportItem(U(LIn.Path()), fmOpenRead | fmShareDenyWrite, {}); }),
              "Exception: The specified encoding does not match the BOM of the stream!");
    EXPECT_EQ(OpenDescriptors(), LBefore);
    EXPECT_EQ(Operations(Requests()), "GetFolder");
  }
  TTempFile LMissing("missing.eml");
  // Looks for the class name alone, since the message may contain the path and the system's own
  // wording.
  EXPECT_NE(Raised([&] { F->ImportItem(U(LMissing.Path()), fmOpenRead, {}); }).find("EFOpenError"), std::string::npos);
  EXPECT_EQ(Operations(Requests()), "");
  // Without a store: a mail folder cannot import nor read items; the others can import.
  TIntf<IKvEWSFolder> LLoose = Open("inbox", S->get());
  TIntf<IKvEWSFolder> LLooseContacts = Open("contacts", S->get());
  Requests();
  TKvMemoryStream* LMime = TKvMemoryStream::Create(16);
  LMime->WriteBuffer(LBody.data(), static_cast<NativeInt>(LBody.size()));
  EXPECT_EQ(Raised([&] { LLoose->ImportItem(LMime, {}); }),
            "EEWSException: The folder has no message store! (ErrorFolderNotFound). [ErrorFolderNotFound]");
  EXPECT_EQ(Raised([&] { LLoose->GetItem(Id("x")); }),
            "EEWSException: The folder has no message store! (ErrorFolderNotFound). [ErrorFolderNotFound]");
  EXPECT_EQ(Operations(Requests()), "");
  // A contacts folder does not need the drafts folder for its flags, so it can do without a store.
  // The stream is the one the mail folder refused before.
  EXPECT_FALSE(LLooseContacts->ImportItem(LMime, {}).Id.empty());
  EXPECT_EQ(Operations(Requests()), "CreateItem");
  LMime->Free();
  // Through the store, GetItem is the store's.
  PutItem(ItemXml("Message", "read", "IPM.Note"), "inbox");
  EXPECT_EQ(F->GetItem(Id("read"))->GetSubject(), u"read");
  EXPECT_EQ(Operations(Requests()), "GetItem");
}

// The range belongs to the folder, not to the view. Both views are created before either is
// opened, and the first then asks for the second's dates and its limit of 1000 instead of its own
// 3.
TEST_F(EWSFolderStandIn, EveryCalendarViewUsesTheFoldersLatestRange) {
  TIntf<IKvEWSCalendarFolder> C = OpenCalendar("calendar");
  Server().Rules(cKvEwsStandInPath, json::array({{{"operation", "FindItem"},
                                                  {"answers", json::array({{{"find", {{"rows", json::array()}}}}})}}}));
  Requests();
  TIntf<IKvEWSItems> LFirst = C->GetCalendarView(TDateTime(EncodeDate(2026, 1, 1) + EncodeTime(8, 30, 0, 0)),
                                                 TDateTime(EncodeDate(2026, 2, 1)), 3);
  TIntf<IKvEWSItems> LSecond = C->GetCalendarView(TDateTime(EncodeDate(2027, 6, 30)), TDateTime(EncodeDate(2027, 7, 1)), 1000);
  // Creating a view sends nothing; the range is read from the folder when the view is opened.
  EXPECT_EQ(Operations(Requests()), "");
  LFirst->Open();
  LSecond->Open();
  auto R = Requests();
  ASSERT_EQ(Operations(R), "FindItem FindItem");
  for (auto& r : R) {
    EXPECT_NE(r.second.find("<m:CalendarView MaxEntriesReturned=\"1000\" StartDate=\"2027-06-30T00:00:00.000\" "
                            "EndDate=\"2027-07-01T00:00:00.000\" />"),
              std::string::npos)
        << r.second;
    EXPECT_NE(r.second.find("<m:ParentFolderIds><t:FolderId Id=\"calendar\" ChangeKey=\"ck-calendar\" />"),
              std::string::npos);
  }
}

// Sub folder table, item table and new item each hold a reference to the folder, and the folder
// one to the store. They must go on working after the application has released both.
TEST_F(EWSFolderStandIn, TablesAndItemsKeepTheirFolderAliveAndReleasingAllFreesAll) {
  Server().Rules(cKvEwsStandInPath, json::array({{{"operation", "FindItem"},
                                                  {"answers", json::array({{{"find", {{"rows", json::array()}}}}})}},
                                                 {{"operation", "FindFolder"},
                                                  {"answers", json::array({{{"find", {{"rows", json::array()}}}}})}}}));
  // Both counters are static, so what earlier tests added is cleared before the objects of this
  // test are made.
  TCountedFolder::Freed = 0;
  TTestMsgStore::Freed = 0;
  TIntf<IKvEWSFolders> LSubs;
  TIntf<IKvEWSItems> LItems;
  TIntf<IKvEWSItem> LItem;
  {
    // F lives in this block alone; after it the folder is held by the three objects made from it.
    TIntf<IKvEWSFolder> F = Open<TCountedFolder>("inbox");
    LSubs = F->GetSubFolders();
    LItems = F->GetItems();
    LItem = F->CreateItem(TItemType::tMessage);
  }
  // The application holds no folder and no store any more.
  Store = nullptr;
  EXPECT_EQ(TCountedFolder::Freed, 0);
  EXPECT_EQ(TTestMsgStore::Freed, 0);
  Requests();
  LSubs->Open();
  LItems->Open();
  auto R = Requests();
  ASSERT_EQ(Operations(R), "FindFolder FindItem");
  for (auto& r : R) EXPECT_NE(r.second.find("<t:FolderId Id=\"inbox\""), std::string::npos) << r.second;
  LItem->SetSubject(u"late");
  // A save needs the folder's id and the session, both reached through objects the application
  // itself no longer holds.
  LItem->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  EXPECT_EQ(Operations(Requests()), "CreateItem GetItem");
  LSubs = nullptr;
  LItems = nullptr;
  // Both tables are gone, but the item still holds the folder.
  EXPECT_EQ(TCountedFolder::Freed, 0);
  LItem = nullptr;
  // Releasing the item frees the folder, and the folder's end frees the store, each exactly once.
  // A reference held in a circle would leave a counter at 0.
  EXPECT_EQ(TCountedFolder::Freed, 1);
  EXPECT_EQ(TTestMsgStore::Freed, 1);
}

}  // namespace
