// Streaming notifications without a server: how folders are filed into
// subscriptions and event groups (the 200 limit and the overflow groups),
// and how the listener cuts the streamed bytes into envelopes, whatever the
// blocks they come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EWSNotificationsFixture.h"
#include "uKvEWSNotificationsEx.h"

namespace {

using namespace Korvane;

// N and U bridge the library's String and std::string; layouts and expected texts are compared as
// std::string, which gtest prints readably.
std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }

// Each group as "code:address[folder ids],..." in code order.
std::string Layout(TKvEWSEventGroups* AGroups) {
  // Sorting a copy of the list frees the text from the order in which Groups() returns the groups.
  // Capitals sort before small letters and a prefix before a longer code: Default, Default1,
  // Default2, default.
  std::vector<TKvEWSEventGroup*> L = AGroups->Groups();
  std::sort(L.begin(), L.end(), [](auto* a, auto* b) { return a->GroupCode() < b->GroupCode(); });
  std::string R;
  for (TKvEWSEventGroup* G : L) {
    R += (R.empty() ? "" : " ") + N(G->GroupCode()) + ":";
    for (Integer i = 0; i < G->Count(); ++i) {
      TKvEWSEventSubscription* S = G->Items(i);
      // The back link to the group is checked here, so each layout comparison in the tests covers
      // it too. It has to be an EXPECT, because ASSERT cannot be used in a function that returns a
      // value.
      EXPECT_EQ(S->Group(), G);
      R += (i ? "," : "") + N(S->StoreIdentity()) + "[";
      // Subscriptions and folders are printed in the order they are held, so a layout also pins
      // the order of filing.
      for (Integer f = 0; f < S->Count(); ++f) R += (f ? " " : "") + N(S->Folders(f)->GetID().Id);
      R += "]";
    }
  }
  return R;
}

class EWSEventGroups : public ::testing::Test {
 protected:
  // The deleter is a function pointer, to which the lambda converts because it captures nothing.
  // The groups are reached through the owner and are not freed separately.
  std::unique_ptr<TKvTestFolderEvents, void (*)(TKvTestFolderEvents*)> Owner{
      New<TKvTestFolderEvents>(nullptr), [](TKvTestFolderEvents* p) { KvFree(p); }};
  TKvEWSEventGroups* Groups() { return Owner->EventGroups(); }
};

TEST_F(EWSEventGroups, FoldersAreFiledByMailboxAndGroupAndAnIdIsFiledOnce) {
  TIntf<IKvEWSFolder> Inbox = KvTestEventFolder(u"in"), Sent = KvTestEventFolder(u"sent");
  TIntf<IKvEWSFolder> Other = KvTestEventFolder(u"in-b");
  Groups()->AddFolder(u"Default", u"a@example.test", Inbox.get());
  Groups()->AddFolder(u"Default", u"a@example.test", Sent.get());
  Groups()->AddFolder(u"Default", u"b@example.test", Other.get());
  EXPECT_EQ(Layout(Groups()), "Default:a@example.test[in sent],b@example.test[in-b]");
  // The same folder again, another object with an Id already filed (under
  // another mailbox and group as well): nothing changes.
  Groups()->AddFolder(u"Default", u"a@example.test", Inbox.get());
  // Twin is a second object with the Id "sent". Filing it under the group Second must not even
  // open that group or the mailbox's subscription, hence the unchanged layout and the count of 2.
  TIntf<IKvEWSFolder> Twin = KvTestEventFolder(u"sent", u"other-key");
  Groups()->AddFolder(u"Default", u"a@example.test", Twin.get());
  Groups()->AddFolder(u"Second", u"c@example.test", Twin.get());
  EXPECT_EQ(Layout(Groups()), "Default:a@example.test[in sent],b@example.test[in-b]");
  EXPECT_EQ(Groups()->SubscriptionCount(), 2);
  // Ids compare case-sensitively: "IN" is another folder, and a mailbox
  // address is one string too.
  TIntf<IKvEWSFolder> Upper = KvTestEventFolder(u"IN");
  Groups()->AddFolder(u"Default", u"A@example.test", Upper.get());
  EXPECT_EQ(Layout(Groups()), "Default:a@example.test[in sent],b@example.test[in-b],A@example.test[IN]");
  // A group code is case-sensitive as well.
  TIntf<IKvEWSFolder> Low = KvTestEventFolder(u"low");
  Groups()->AddFolder(u"default", u"a@example.test", Low.get());
  EXPECT_EQ(Layout(Groups()),
            "Default:a@example.test[in sent],b@example.test[in-b],A@example.test[IN] default:a@example.test[low]");

  TKvEWSEventGroup* G = Groups()->GetGroup(u"Default");
  // The search goes by Id and not by object: Twin was not filed itself, yet it finds the
  // subscription that holds Sent. Low is filed, but in the group "default", and a group searches
  // just its own subscriptions.
  EXPECT_EQ(G->FindFolder(Twin.get()), G->Items(0));
  EXPECT_EQ(G->FindFolder(Low.get()), nullptr);
  // A subscription hands back the object it holds for the Id, here Sent. An Id in other letter
  // case gives an empty reference.
  EXPECT_EQ(G->Items(0)->FindFolder(u"sent").get(), Sent.get());
  EXPECT_FALSE(G->Items(0)->FindFolder(u"SENT"));
  EXPECT_FALSE(G->Items(0)->HasFolder(Upper.get()));

  // Removing the last folder leaves an empty subscription behind.
  G->RemoveFolder(Other.get());
  // Removing a folder that is no longer there is harmless.
  G->RemoveFolder(Other.get());
  EXPECT_EQ(Layout(Groups()),
            "Default:a@example.test[in sent],b@example.test[],A@example.test[IN] default:a@example.test[low]");
  // Removal goes by Id as well: Twin takes out Sent, so [in sent] becomes [in].
  G->Items(0)->Remove(Twin.get());
  EXPECT_EQ(G->Items(0)->Count(), 1);
}

TEST_F(EWSEventGroups, AFullGroupOverflowsIntoNumberedGroupsAlsoForAMailboxItHolds) {
  // Keeps a reference to each folder for the whole test, so the raw pointers handed to AddFolder
  // do not hang on the groups alone.
  std::vector<TIntf<IKvEWSFolder>> Folders;
  auto Add = [&](const std::string& AId, const std::string& AAddress) {
    Folders.push_back(KvTestEventFolder(U(AId)));
    Groups()->AddFolder(u"Default", U(AAddress), Folders.back().get());
  };
  // One folder for each of 200 mailboxes fills Default exactly to its limit; no second group may
  // appear yet.
  for (int i = 0; i < 200; ++i) Add("f" + std::to_string(i), "box" + std::to_string(i) + "@example.test");
  EXPECT_EQ(Groups()->Count(), 1);
  EXPECT_EQ(Groups()->GetGroup(u"Default")->Count(), 200);
  // The 201st mailbox opens Default1.
  Add("new", "new@example.test");
  // The text after the last space is the last group in code order. This works because each
  // subscription here holds one folder; two folder ids in one pair of brackets would put a later
  // space into the text.
  EXPECT_EQ(Layout(Groups()).substr(Layout(Groups()).rfind(' ') + 1), "Default1:new@example.test[new]");
  // A further folder of a mailbox Default holds goes to the overflow too:
  // the limit is tested before the mailbox is looked for.
  Add("f0-second", "box0@example.test");
  EXPECT_EQ(Layout(Groups()).substr(Layout(Groups()).rfind(' ') + 1),
            "Default1:new@example.test[new],box0@example.test[f0-second]");
  EXPECT_EQ(Groups()->GetGroup(u"Default")->Items(0)->Count(), 1);
  // Default1 holds new and box0 already, so 198 more bring it to 200 and the next mailbox has to
  // open Default2.
  for (int i = 0; i < 198; ++i) Add("g" + std::to_string(i), "more" + std::to_string(i) + "@example.test");
  EXPECT_EQ(Groups()->GetGroup(u"Default1")->Count(), 200);
  Add("last", "last@example.test");
  EXPECT_EQ(Layout(Groups()).substr(Layout(Groups()).rfind(' ') + 1), "Default2:last@example.test[last]");
  EXPECT_EQ(Groups()->Count(), 3);
  // 200 + 200 + 1; box0 counts twice, as it has a subscription in Default and one in Default1.
  EXPECT_EQ(Groups()->SubscriptionCount(), 401);
}

TEST_F(EWSEventGroups, SubscriptionsAreFoundAndRemovedByTheirServerIdExactly) {
  TIntf<IKvEWSFolder> A = KvTestEventFolder(u"a"), B = KvTestEventFolder(u"b"), C = KvTestEventFolder(u"c");
  Groups()->AddFolder(u"Default", u"a@example.test", A.get());
  Groups()->AddFolder(u"Default", u"b@example.test", B.get());
  Groups()->AddFolder(u"Other", u"c@example.test", C.get());
  TKvEWSEventGroup* G = Groups()->GetGroup(u"Default");
  // The ids are set by hand in place of a server's answer.
  G->Items(0)->SetSubscriptionId(u"SUB-a");
  G->Items(1)->SetSubscriptionId(u"SUB-b");
  Groups()->GetGroup(u"Other")->Items(0)->SetSubscriptionId(u"SUB-c");

  TKvEWSEventSubscription* S = G->Items(0);
  EXPECT_TRUE(Groups()->FindSubscription(u"SUB-b", S));
  EXPECT_EQ(S, G->Items(1));
  // Each of these would match under a looser rule: ignoring letter case, taking an empty id, or
  // comparing a prefix. S is set to a subscription before each call, so the null shows that a
  // failed search overwrites the output argument.
  for (const char16_t* LUnknown : {u"SUB-B", u"", u"SUB-"}) {
    S = G->Items(0);
    EXPECT_FALSE(Groups()->FindSubscription(LUnknown, S));
    EXPECT_EQ(S, nullptr);
  }
  Groups()->RemoveSubscription(u"sub-a");
  EXPECT_EQ(Groups()->SubscriptionCount(), 3);
  Groups()->RemoveSubscription(u"SUB-a");
  EXPECT_EQ(Layout(Groups()), "Default:b@example.test[b] Other:c@example.test[c]");
  // The folder of a removed subscription may be filed again.
  Groups()->AddFolder(u"Other", u"a@example.test", A.get());
  // The Id "a" is free again once its subscription is gone, and may go to another group than
  // before.
  EXPECT_EQ(Layout(Groups()), "Default:b@example.test[b] Other:c@example.test[c],a@example.test[a]");
  // The references on the folders go with the groups.
  Groups()->Clear();
  EXPECT_EQ(Groups()->Count(), 0);
}

TEST_F(EWSEventGroups, TheOwnersSubscriptionClassMakesTheSubscriptions) {
  // The class has to be set before AddFolder, since that is the call that makes the subscription.
  Owner->SubscriptionClass = TKvEWSEventSubscriptionEx::StaticClass();
  TIntf<IKvEWSFolder> A = KvTestEventFolder(u"a");
  Groups()->AddFolder(u"Default", u"a@example.test", A.get());
  // The cast gives null if the base class was made, and the ASSERT then ends the test before S is
  // used.
  auto* S = dynamic_cast<TKvEWSEventSubscriptionEx*>(Groups()->GetGroup(u"Default")->Items(0));
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(N(S->StoreIdentity()), "a@example.test");
  EXPECT_FALSE(S->IsAnchor());
  EXPECT_EQ(S->BackendOverrideCookie(), u"");
  S->SetIsAnchor(true);
  S->SetBackendOverrideCookie(u"be=1");
  EXPECT_TRUE(S->IsAnchor());
  EXPECT_EQ(S->BackendOverrideCookie(), u"be=1");
}

// ---------------------------------------------------------------------------
// Cutting

class EWSEnvelopeCutting : public ::testing::Test {
 protected:
  // The order matters: the session is logged on before the owner uses it, and a folder is filed
  // before the listener is made, because the listener is given the group Default. No request is
  // sent by the tests; Feed supplies the bytes.
  void SetUp() override {
    Session = New<TTestLogonSession>(nullptr);
    Session->SetServiceUrl(u"https://127.0.0.1:1/EWS/Exchange.asmx");
    Session->FakeLogon(TServerVersion::Exchange2016);
    Owner = New<TKvTestFolderEvents>(nullptr);
    Owner->UseSession(Session);
    // F ends with SetUp; from then on the folder lives by the reference the groups hold.
    TIntf<IKvEWSFolder> F = KvTestEventFolder(u"F-1");
    Owner->EventGroups()->AddFolder(u"Default", u"a@example.test", F.get());
    Listener = New<TKvEWSGetEvents>(Owner, Owner->EventGroups()->GetGroup(u"Default"));
    Data = TKvStringStream::Create(CP_UTF8, 4096);
  }
  // Frees in reverse order of creation: the listener was built on the owner and its group, and the
  // owner uses the session.
  void TearDown() override {
    KvFree(Data);
    KvFree(Listener);
    KvFree(Owner);
    KvFree(Session);
  }
  // Appends a block as the client does, then calls the listener.
  void Feed(const std::string& ABlock) {
    // The write goes to the stream's current position, so it appends only while the listener
    // leaves the position at the end. Unfinished bytes of earlier blocks therefore stand in front
    // of the new block.
    Data->WriteBuffer(ABlock.data(), static_cast<Int64>(ABlock.size()));
    Listener->OnDataReceived(nullptr, Data, static_cast<Integer>(ABlock.size()), 0);
  }
  // Returns the bytes still waiting without consuming them, and checks the position that Feed
  // depends on. The copy is skipped for an empty stream, which need not have a buffer.
  std::string Rest() {
    std::string R(static_cast<size_t>(Data->Size()), '\0');
    if (!R.empty()) std::memcpy(R.data(), Data->Buffer(), R.size());
    EXPECT_EQ(Data->Position(), Data->Size());
    return R;
  }
  TTestLogonSession* Session = nullptr;
  TKvTestFolderEvents* Owner = nullptr;
  TKvEWSGetEvents* Listener = nullptr;
  TKvStringStream* Data = nullptr;
};

TEST_F(EWSEnvelopeCutting, BlocksAndEndTagsTable) {
  const std::string E1 = KvTestEventEnvelope("I-1"), E2 = KvTestEventEnvelope("I-2");
  const std::string Bare = KvTestEventEnvelope("I-bare", "ck", "");
  // A "/" in an attribute value, followed by what looks like an end tag's name.
  const std::string Slashed = KvTestEventEnvelope("I-/soap:Envelope x", "/Envelope >");
  // Blocks and After run in parallel and must have the same length; Rest is what the stream still
  // holds after the last block.
  struct TCase {
    const char* Name;
    std::vector<std::string> Blocks;
    // The ids processed after each block, cumulative.
    std::vector<std::string> After;
    std::string Rest;
  };
  // Some rows traced: the 12 added to the position of the Body end tag is that tag's length, so
  // the whole tag has arrived and nothing may be processed yet. After a finished envelope, CR, LF
  // and other control characters go, but a space stays, so "\r\n tail" leaves " tail". In "two and
  // a half" the first 40 bytes of the third envelope wait for more.
  const std::vector<TCase> Cases = {
      {"one envelope, one block", {E1}, {"I-1"}, ""},
      {"bytes before the first \"<\" are skipped", {"\r\n junk without a tag \x01", E1}, {"", "I-1"}, ""},
      {"a lone \"<\" waits", {"xx<", E1.substr(1)}, {"", "I-1"}, ""},
      {"two envelopes in one block, both at once and in order", {E1 + E2}, {"I-1 I-2"}, ""},
      {"two and a half", {E1 + "\r\n" + E2 + E1.substr(0, 40)}, {"I-1 I-2"}, E1.substr(0, 40)},
      {"cut between two envelopes", {E1, E2}, {"I-1", "I-1 I-2"}, ""},
      {"cut inside the end tag's name", {E1.substr(0, E1.size() - 5), E1.substr(E1.size() - 5)}, {"", "I-1"}, ""},
      {"cut right after the end tag's name", {E1.substr(0, E1.size() - 1), ">"}, {"", "I-1"}, ""},
      {"an end tag without prefix ends it", {Bare}, {"I-bare"}, ""},
      {"the end tag of Body does not", {E1.substr(0, E1.find("</soap:Body>") + 12)}, {""},
       E1.substr(0, E1.find("</soap:Body>") + 12)},
      {"a \"/\" inside an attribute value does not", {Slashed}, {"I-/soap:Envelope x"}, ""},
      {"control characters after the end tag are consumed", {E1 + "\r\n\t\x01\x1f"}, {"I-1"}, ""},
      {"other bytes after it stay", {E1 + "\r\n tail"}, {"I-1"}, " tail"},
      {"a malformed envelope is dropped, what follows kept",
       {KvTestMalformedEnvelope() + E1.substr(0, 30), E1.substr(30)}, {"", "I-1"}, ""},
      {"a malformed one between two good ones", {E1 + KvTestMalformedEnvelope() + E2}, {"I-1 I-2"}, ""},
      {"a fault raises no event", {KvTestFaultEnvelope() + E2}, {"I-2"}, ""},
      {"an end tag in another letter case", {"<a:ENVELOPE xmlns:a=\"urn:x\"></a:ENVELOPE>"}, {"-"}, ""},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    // One listener serves all rows, so both the bytes and the recorded ids are reset; After is
    // cumulative within a row only.
    Data->SetSize(0);
    Owner->ClearIds();
    for (size_t i = 0; i < c.Blocks.size(); ++i) {
      Feed(c.Blocks[i]);
      EXPECT_EQ(Owner->Ids(), c.After[i]) << "after block " << i;
    }
    EXPECT_EQ(Rest(), c.Rest);
  }
}

TEST_F(EWSEnvelopeCutting, AnEnvelopeInBlocksOfOneByteOrCutInsideAUtf8SequenceIsProcessedOnceAtItsEnd) {
  // Two and three and four bytes per character, in an attribute and in text.
  const std::string LText = "\xC3\xBC\xE4\xBC\x9A\xF0\x9F\x98\x80";
  // The text stands twice in the envelope, in the id and in the third argument; the cuts below go
  // through its first occurrence.
  const std::string E = KvTestEventEnvelope("I-" + LText, LText);
  const size_t LAt = E.find(LText);
  // The text has 2 + 3 + 4 = 9 bytes, so the cut runs through ten places, 0 to 9: before it, after
  // it, between its characters and inside each of them. The id compared at the end shows that no
  // character was damaged by the cut.
  for (size_t LCut = LAt; LCut <= LAt + LText.size(); ++LCut) {
    SCOPED_TRACE(LCut - LAt);
    Data->SetSize(0);
    Owner->ClearIds();
    Feed(E.substr(0, LCut));
    EXPECT_EQ(Owner->Count(), 0u);
    Feed(E.substr(LCut));
    EXPECT_EQ(Owner->Ids(), "I-" + LText);
  }
  Data->SetSize(0);
  Owner->ClearIds();
  for (size_t i = 0; i < E.size(); ++i) {
    Feed(E.substr(i, 1));
    // The count must stay 0 until the very last byte and then be 1. An ASSERT stops at the first
    // wrong byte, which would otherwise be reported again for each byte after it.
    ASSERT_EQ(Owner->Count(), i + 1 == E.size() ? 1u : 0u) << "after byte " << i;
  }
  EXPECT_EQ(Rest(), "");
}

TEST_F(EWSEnvelopeCutting, AFailingReaderEmptiesTheBytesAndAParseErrorIsAnAbort) {
  const std::string E1 = KvTestEventEnvelope("I-1"), E2 = KvTestEventEnvelope("I-2");
  // Any other exception while processing drops what is left.
  Owner->RaiseOn = "I-1";
  // Three pieces arrive at once: the envelope whose event raises, a complete one and the start of
  // a third. The id is recorded before the exception, Feed itself must not throw, and both later
  // pieces are lost.
  Feed(E1 + E2 + "<soap:Env");
  EXPECT_EQ(Owner->Ids(), "I-1");
  EXPECT_EQ(Rest(), "");
  bool LContinue = false;
  try {
    // The handler does not return to its caller with an answer in LContinue; it raises EAbort
    // carrying the message it was given.
    Listener->OnEventDataParseError(nullptr, u"the message", LContinue);
    ADD_FAILURE() << "nothing raised";
  } catch (const EAbort& E) {
    EXPECT_EQ(N(E.Message()), "the message");
  }
}

}  // namespace
