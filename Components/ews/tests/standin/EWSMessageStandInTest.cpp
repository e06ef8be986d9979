// E-mail messages against the stand-in's item store: the draft save, sending
// new and stored messages on each server version, errors part way, the
// version-checked fields, the views after a reload and the draft's MIME
// content.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EWSItemStandIn.h"
#include "uKvBase64.h"
#include "uKvEWSClasses.h"
#include "uKvEWSFolder.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSMessage.h"
#include "uKvEWSMessageEx.h"
#include "uKvEWSMessage_Task.h"
#include "uKvEWSMsgStore.h"
#include "uKvXMLUtils.h"

namespace {

using namespace Korvane;
using nlohmann::json;

// Converts a program String to the std::string form in which these tests compare. Expected values
// are written as UTF-8 literals such as "Doe; Jörg", so a value passes through here before it is
// compared with one or searched for it.
std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }

// Turns the outcome of a call into one text, so that a test can compare the class, message and
// server code of an exception in a single EXPECT_EQ. A call that returns normally gives "nothing";
// a refused second submit gives "Exception: The message has already been submitted!". An exception
// of another type passes through to the test framework.
template <class F>
std::string Raised(F AFunc) {
  // C++ takes the first handler that matches, so the handler that adds the server's error code in
  // brackets has to stand before the general one. In the other order an EWS error could lose its
  // "[ErrorQuotaExceeded]" part and the comparisons would fail.
  try {
    AFunc();
  } catch (const EEWSException& E) {
    return N(E.ClassName()) + ": " + N(E.Message()) + " [" + N(E.EWSErrorCode()) + "]";
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// Fixture shared by the tests. The server is one object reached through a static Get, so its
// store, rules and scripted failures outlive a test unless they are reset; the session in S
// belongs to the running test. Messages are made with S as their owner, so Start has to run before
// NewMessage or StoredMessage.
class EWSMessageStandIn : public ::testing::Test {
 protected:
  // Drops the session first and then clears the server, in the same order as Start. Without the
  // reset, failures or answer rules of one test would still apply to the next one.
  void TearDown() override {
    S.reset();
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  // Begins a fresh server state and a session at the given version. It may be called many times in
  // one test, which is how the table tests keep their cases apart. AFails scripts failures: an
  // entry names an operation and the "at" count at which it fails, counted from this call, so
  // {"CreateItem", at 2} lets the first CreateItem through and fails the second.
  void Start(TServerVersion AVersion, const json& AFails = json::array()) {
    S.reset();
    Server().Reset();
    S = std::make_unique<TKvEwsStandInSession>(AVersion);
    Server().Command({{"op", "store"}, {"fail", AFails}});
  }
  // Reads the item's XML as the server holds it, independent of what the client object has cached.
  // An id the store does not know gives an empty string, which tests compare against to tell
  // whether a draft exists.
  std::string Stored(const TItemId& AId) {
    json r = Server().Command({{"op", "store"}, {"get", N(AId.Id)}});
    return r["item"].is_null() ? "" : r["item"].get<std::string>();
  }
  // Takes the list of sent messages, so a second call gives just what was sent since the first.
  // Tests rely on that when they expect 1 after a submit and 0 after a refused one.
  json Sent() { return Server().Command({{"op", "sent"}, {"take", true}})["sent"]; }
  // Takes the request log: a later call gives the requests made since this one. An entry's first
  // is the operation name and its second the request body. A bare call with the result dropped
  // serves to clear the log before the step under test.
  TKvStandInRequests Requests() { return KvStandInRequests(); }
  static std::string Operations(const TKvStandInRequests& ARequests) { return KvStandInOperations(ARequests); }
  // An empty item id makes an unsaved message. The second recipient is chosen to be awkward: its
  // quoted name holds the semicolon that otherwise separates recipients, and a non-ASCII letter,
  // so a parser that splits at each semicolon would produce three recipients.
  TIntf<IKvEWSEMail> NewMessage(const String& ASubject) {
    TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S->get(), TItemId()));
    M->SetSubject(ASubject);
    M->GetToRecipients()->SetAsString(u"Ann <ann@b.test>; \"Doe; J\u00F6rg\" <joerg@b.test>");
    return M;
  }
  // Gives a message that already has an id and change key. The requests of its own save are taken
  // from the log here, so that the operations a test lists start with its own call. The CreateItem
  // and GetItem made here still count for the "at" positions of scripted failures.
  TIntf<IKvEWSEMail> StoredMessage(const String& ASubject) {
    TIntf<IKvEWSEMail> M = NewMessage(ASubject);
    M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    Requests();
    return M;
  }
  std::unique_ptr<TKvEwsStandInSession> S;
};

TEST_F(EWSMessageStandIn, ANewMessageIsSavedAsADraftAndALoadedOneIsUpdated) {
  Start(TServerVersion::Exchange2016);
  // The emoji lies outside the Basic Multilingual Plane and takes two UTF-16 units, so the subject
  // also exercises surrogate pairs on the way out.
  TIntf<IKvEWSEMail> M = NewMessage(u"Gr\u00FC\u00DFe \U0001F600");
  M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "CreateItem GetItem");
  EXPECT_TRUE(Has(R[0].second, "MessageDisposition=\"SaveOnly\"")) << R[0].second;
  // The id is known after the save, because the CreateItem answer supplied it. The check reads the
  // server's copy, so it proves what was sent and not just what the client object remembers.
  const std::string LStored = Stored(M->GetID());
  EXPECT_TRUE(Has(LStored, "<t:Name>Doe; Jörg</t:Name>")) << LStored;
  EXPECT_EQ(N(M->GetToRecipients()->GetAsString()), "Ann <ann@b.test>; \"Doe; Jörg\" <joerg@b.test>");
  M->SetSubject(u"changed \u00E9");
  M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  // The second save goes out as an UpdateItem because the message now has an id. The log was
  // emptied at the first check, so these two operations belong to the change alone.
  R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"item:Subject\"")) << R[0].second;
  EXPECT_TRUE(Has(Stored(M->GetID()), "changed é"));
}

// One way of submitting: the server version, whether the message was saved before, whether it has
// an attachment and whether a copy is kept. The remaining fields give the expected request
// sequence, what its last request contains and where the server files the sent message.
struct TSubmitCase {
  const char* Name;
  TServerVersion Version;
  bool Stored;
  bool Attachment;
  // Passed to SubmitMessage: true asks for a copy in Sent Items, false for none.
  bool Move;
  const char* Operations;
  // Texts the sending request holds, and texts it must not hold.
  std::vector<std::string> Holds, Lacks;
  const char* Folder;  // where the store keeps the sent copy; "" for none
};

TEST_F(EWSMessageStandIn, SubmitMessageSendsAsEachServerVersionAndMessageNeeds) {
  // The same element written with and without a blank before "/>". Either form is accepted below,
  // so the check depends on the content and not on how the serializer closes an empty element.
  const std::string LSentItems = "<m:SavedItemFolderId><t:DistinguishedFolderId Id=\"sentitems\" /></m:SavedItemFolderId>";
  const std::string LSentItems2 = "<m:SavedItemFolderId><t:DistinguishedFolderId Id=\"sentitems\"/></m:SavedItemFolderId>";
  // The expected sequences follow two conditions. An unsaved message without attachments at
  // Exchange2013_SP1 or above is sent by one CreateItem. Otherwise the message is stored first, if
  // it is not yet, and sent by SendItem; an attachment adds a CreateAttachment in between. In the
  // SendItem rows, 2010 SP2 and 2013 expect no SavedItemFolderId even where a copy is kept, while
  // 2016 names the Sent Items folder.
  const TSubmitCase CCases[] = {
      {"new, 2013 SP1, a copy", TServerVersion::Exchange2013_SP1, false, false, true, "CreateItem", {"MessageDisposition=\"SendAndSaveCopy\"", "DistinguishedFolderId Id=\"sentitems\""}, {"SaveOnly"}, "sentitems"},
      {"new, 2016, no copy", TServerVersion::Exchange2016, false, false, false, "CreateItem", {"MessageDisposition=\"SendOnly\""}, {"SavedItemFolderId"}, ""},
      {"new, 2016, an attachment", TServerVersion::Exchange2016, false, true, true, "CreateItem CreateAttachment GetItem SendItem", {"SaveItemToFolder=\"true\"", "DistinguishedFolderId Id=\"sentitems\""}, {}, "sentitems"},
      {"new, 2013", TServerVersion::Exchange2013, false, false, true, "CreateItem GetItem SendItem", {"SaveItemToFolder=\"true\""}, {"SavedItemFolderId"}, "sentitems"},
      {"new, 2010 SP2, no copy", TServerVersion::Exchange2010_SP2, false, false, false, "CreateItem GetItem SendItem", {"SaveItemToFolder=\"false\""}, {"SavedItemFolderId"}, ""},
      {"stored, 2010 SP2, a copy", TServerVersion::Exchange2010_SP2, true, false, true, "GetItem SendItem", {"SaveItemToFolder=\"true\""}, {"SavedItemFolderId"}, "sentitems"},
      {"stored, 2016, a copy", TServerVersion::Exchange2016, true, false, true, "GetItem SendItem", {"SaveItemToFolder=\"true\"", "DistinguishedFolderId Id=\"sentitems\""}, {}, "sentitems"},
      {"stored, 2016, no copy", TServerVersion::Exchange2016, true, false, false, "GetItem SendItem", {"SaveItemToFolder=\"false\""}, {"SavedItemFolderId"}, ""},
  };
  for (const TSubmitCase& c : CCases) {
    SCOPED_TRACE(c.Name);
    Start(c.Version);
    TIntf<IKvEWSEMail> M = c.Stored ? StoredMessage(u"stored") : NewMessage(u"new");
    if (c.Attachment) {
      TKvMemoryStream* s = TKvMemoryStream::Create(16);
      // Four bytes, the last of them not valid UTF-8, so the content can't pass as text by
      // accident. Writing leaves the position at the end, hence the rewind before the stream is
      // handed over. The stream is freed before the submit, so the attachment has to have its
      // content by then.
      s->Write("caf\xE9", 4);
      s->SetPosition(0);
      M->GetAttachments()->AddAttachment(u"a.txt", u"text/plain", s);
      s->Free();
    }
    M->SubmitMessage(c.Move);
    auto R = Requests();
    // An ASSERT here and not an EXPECT: the lines below use R.back(), which needs at least one
    // request. A failure ends the whole test, so later cases do not run.
    ASSERT_EQ(Operations(R), c.Operations);
    const std::string& LSend = R.back().second;
    for (const std::string& h : c.Holds) EXPECT_TRUE(Has(LSend, h)) << h << "\n"
                                                                    << LSend;
    for (const std::string& h : c.Lacks) EXPECT_FALSE(Has(LSend, h)) << h << "\n"
                                                                     << LSend;
    // Two kinds of last request need different checks. A SendItem refers to a stored message by id
    // and change key, while a CreateItem carries the message itself.
    if (R.back().first == "SendItem") {
      // The id and change key after the save, then the folder.
      EXPECT_TRUE(Has(LSend, "<m:ItemIds><t:ItemId Id=\"" + N(M->GetID().Id) + "\" ChangeKey=\"" +
                                 N(M->GetID().ChangeKey) + "\""))
          << LSend;
      if (Has(LSend, "SavedItemFolderId")) {
        // The EWS schema fixes the order of child elements, so the folder has to follow the item
        // ids in a SendItem request.
        EXPECT_LT(LSend.find("</m:ItemIds>"), LSend.find("SavedItemFolderId")) << LSend;
      }
    } else {
      // A direct send leaves no id on the message object, because nothing was stored under it as a
      // draft. The recipients are looked for in this request since no earlier one could have
      // carried them.
      EXPECT_TRUE(M->GetID().Id.empty());
      EXPECT_TRUE(Has(LSend, "<t:Name>Doe; Jörg</t:Name>")) << LSend;
      if (c.Move) {
        EXPECT_TRUE(Has(LSend, LSentItems) || Has(LSend, LSentItems2)) << LSend;
      }
    }
    const json LSent = Sent();
    ASSERT_EQ(LSent.size(), 1u) << LSent.dump();
    // The server reports a null folder when no copy was kept; it is mapped to "" to match the
    // table's Folder column.
    EXPECT_EQ(LSent[0]["folder"].is_null() ? "" : LSent[0]["folder"].get<std::string>(), c.Folder);
    EXPECT_TRUE(M->GetIsSubmitted());
    // The refusal does not depend on the copy argument, so both values are tried. The empty
    // operation list afterwards shows that the check runs before a request is made.
    EXPECT_EQ(Raised([&] { M->SubmitMessage(c.Move); }), "Exception: The message has already been submitted!");
    EXPECT_EQ(Raised([&] { M->SubmitMessage(!c.Move); }), "Exception: The message has already been submitted!");
    EXPECT_EQ(Operations(Requests()), "");
  }
}

TEST_F(EWSMessageStandIn, AnErrorAnswerLeavesTheMessageUnsentAndTheDraftStored) {
  for (TServerVersion v : {TServerVersion::Exchange2013, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    // Selects which request is the sending one, as the comparison in the client does: CreateItem
    // from Exchange2013_SP1 on, SendItem below. Exchange2013 is below the limit and so takes the
    // draft route. The failure is scripted for that operation, so at 2013 the draft's CreateItem
    // still succeeds.
    const bool LDirect = v >= TServerVersion::Exchange2013_SP1;
    Start(v, json::array({{{"operation", LDirect ? "CreateItem" : "SendItem"}, {"at", 1}, {"code", "ErrorQuotaExceeded"}}}));
    TIntf<IKvEWSEMail> M = NewMessage(u"fails");
    EXPECT_EQ(Raised([&] { M->SubmitMessage(true); }), "EEWSException: Scripted failure (ErrorQuotaExceeded). [ErrorQuotaExceeded]");
    EXPECT_FALSE(M->GetIsSubmitted());
    // The failed attempt put nothing in the sent list. The list is also taken here, so the count
    // of 1 after the second try belongs to that try.
    EXPECT_EQ(Sent().size(), 0u);
    if (LDirect) {
      // Nothing was stored on the direct route, so the object must still count as new; otherwise
      // the retry would look for an item that does not exist.
      EXPECT_TRUE(M->GetIsNewItem());
      EXPECT_TRUE(M->GetID().Id.empty());
    } else {
      // The draft saved first stays.
      EXPECT_NE(Stored(M->GetID()), "");
    }
    Requests();
    // Not submitted: a second try is sent.
    M->SubmitMessage(true);
    EXPECT_TRUE(M->GetIsSubmitted());
    EXPECT_EQ(Sent().size(), 1u);
  }
}

TEST_F(EWSMessageStandIn, FieldsOnlyReadDoNotGoOutWithADirectSend) {
  Start(TServerVersion::Exchange2016);
  TIntf<IKvEWSEMail> M = NewMessage(u"read first");
  // These getters are called for their side effects alone. A getter that creates its element in
  // the message's XML must not cause that element to be sent. Subject and recipients were set and
  // do go out.
  M->GetImportance();
  M->GetIsRead();
  M->GetIsReadReceiptRequested();
  M->GetBody();
  M->GetCcRecipients();
  M->SubmitMessage(true);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "CreateItem");
  EXPECT_FALSE(Has(R[0].second, "Importance")) << R[0].second;
  // The text also matches IsReadReceiptRequested, so this one check covers two of the fields read
  // above.
  EXPECT_FALSE(Has(R[0].second, "IsRead")) << R[0].second;
  // The template stays as it was, pending.
  EXPECT_TRUE(M->GetIsNewItem());
}

// A read of a mailbox view makes <t:Sender><t:Mailbox/></t:Sender> and the
// like; none of them goes out, whichever request carries the message.
TEST_F(EWSMessageStandIn, MailboxesOnlyReadGoOutWithNoRequest) {
  struct TCase {
    const char* Name;
    bool Stored;  // saved first: the change goes as an UpdateItem
    bool Send;    // sent directly, else saved
    const char* Operations;
  };
  // For the stored message, the four reads of Sender, From, ReceivedBy and ReceivedRepresenting
  // cost one GetItem apiece, as the load did not bring them. The save then adds the UpdateItem and
  // the reloading GetItem, six requests in all.
  const TCase CCases[] = {
      {"a new message saved", false, false, "CreateItem GetItem"},
      // Below Exchange2013_SP1 it is saved first and sent by SendItem.
      {"a new message sent directly", false, true, "CreateItem"},
      // The fields read are fetched first, by the message's own field URIs.
      {"a stored message changed", true, false, "GetItem GetItem GetItem GetItem UpdateItem GetItem"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    for (const TCase& c : CCases) {
      SCOPED_TRACE(std::string(c.Name) + " at " + N(KvEWSValueToText(v)));
      Start(v);
      TIntf<IKvEWSEMail> M = c.Stored ? StoredMessage(u"stored") : NewMessage(u"new");
      // The mailboxes hold nothing, so their texts are empty; what matters is that the view was
      // touched before the message is sent or saved.
      EXPECT_EQ(N(M->GetSender()->GetEmailAddress()), "");
      EXPECT_EQ(N(M->GetFrom()->GetName()), "");
      M->GetReceivedBy();
      EXPECT_EQ(N(M->GetReceivedRepresenting()->GetRoutingType()), "");
      M->SetSubject(u"changed");
      if (c.Send)
        M->SubmitMessage(false);
      else
        M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      auto R = Requests();
      // The table lists the direct send of newer servers. Below Exchange2013_SP1 the same call
      // produces three requests, so the expected text is replaced here and the index below changes
      // with it.
      const bool LSavedFirst = c.Send && v < TServerVersion::Exchange2013_SP1;
      ASSERT_EQ(Operations(R), LSavedFirst ? std::string("CreateItem GetItem SendItem") : c.Operations);
      // The request that carries the message.
      const std::string& LSent = R[LSavedFirst ? 0 : R.size() - (c.Send ? 1 : 2)].second;
      for (const char* f : {"Sender", "From", "ReceivedBy", "ReceivedRepresenting", "Mailbox/>", "Mailbox />",
                            "<t:Mailbox></t:Mailbox>"})
        EXPECT_FALSE(Has(LSent, f)) << f << "\n"
                                    << LSent;
      EXPECT_TRUE(Has(LSent, "changed")) << LSent;
      // The recipients still go.
      if (!c.Stored) {
        EXPECT_TRUE(Has(LSent, "<t:EmailAddress>joerg@b.test</t:EmailAddress>")) << LSent;
      }
    }
  }
}

// Recipient lines as users type them: blank pieces name nobody, and a bare
// address with an apostrophe keeps it. What is saved is what the line shows.
TEST_F(EWSMessageStandIn, RecipientLinesWithBlankPiecesAndApostrophesAreSavedAsShown) {
  struct TCase {
    const char* Line;
    const char* Shown;
    std::vector<std::string> Addresses;
  };
  const TCase CCases[] = {
      {"a@b.test; ", "a@b.test", {"a@b.test"}},
      {"a@b.test; ; c@d.test", "a@b.test; c@d.test", {"a@b.test", "c@d.test"}},
      {";\t;o'brien@b.test;  ;", "o'brien@b.test", {"o'brien@b.test"}},
      {"O'Brien <o'brien@b.test>; ", "OBrien <o'brien@b.test>", {"o'brien@b.test"}},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    for (const TCase& c : CCases) {
      SCOPED_TRACE(std::string(c.Line) + " at " + N(KvEWSValueToText(v)));
      Start(v);
      TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S->get(), TItemId()));
      M->SetSubject(u"lines");
      M->GetCcRecipients()->SetAsString(u"old@b.test");
      EXPECT_EQ(Raised([&] { M->GetCcRecipients()->SetAsString(U(c.Line)); }), "nothing");
      EXPECT_EQ(N(M->GetCcRecipients()->GetAsString()), c.Shown);
      M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "CreateItem GetItem");
      EXPECT_FALSE(Has(R[0].second, "old@b.test")) << R[0].second;
      const std::string LStored = Stored(M->GetID());
      for (const std::string& a : c.Addresses)
        EXPECT_TRUE(Has(LStored, "<t:EmailAddress>" + a + "</t:EmailAddress>")) << a << "\n"
                                                                                << LStored;
      // Read back from the server's copy.
      EXPECT_EQ(N(M->GetCcRecipients()->GetAsString()), c.Shown);
    }
  }
}

// A loaded message asks the fields its answer lacked by the message's own
// field URIs (the schema refuses "item:IsRead") and reads what comes back.
TEST_F(EWSMessageStandIn, MissingFieldsAreFetchedByTheMessagesFieldURIs) {
  struct TCase {
    const char* Field;        // the element the fetch answers with
    const char* URI;          // the field URI asked
    const char* Answer;       // the element's content in the answer
    std::string (*Read)(IKvEWSEMail*);
    const char* Expected;
  };
  // The readers capture nothing, which lets the lambdas convert to the plain function pointer in
  // TCase. They turn booleans, mailboxes and strings into one text form, so a single comparison
  // serves the whole table.
  const TCase CCases[] = {
      {"IsRead", "message:IsRead", "true",
       [](IKvEWSEMail* M) { return std::string(M->GetIsRead() ? "true" : "false"); }, "true"},
      {"IsResponseRequested", "message:IsResponseRequested", "true",
       [](IKvEWSEMail* M) { return std::string(M->GetIsResponseRequested() ? "true" : "false"); }, "true"},
      {"From", "message:From", "<t:Mailbox><t:Name>Bo</t:Name><t:EmailAddress>bo@b.test</t:EmailAddress></t:Mailbox>",
       [](IKvEWSEMail* M) { return N(M->GetFrom()->GetEmailAddress()); }, "bo@b.test"},
      {"Sender", "message:Sender", "<t:Mailbox><t:EmailAddress>cy@b.test</t:EmailAddress></t:Mailbox>",
       [](IKvEWSEMail* M) { return N(M->GetSender()->GetEmailAddress()); }, "cy@b.test"},
      {"ConversationTopic", "message:ConversationTopic", "Gr\u00FC\u00DFe",
       [](IKvEWSEMail* M) { return N(M->GetConversationTopic()); }, "Gr\u00FC\u00DFe"},
      {"InternetMessageId", "message:InternetMessageId", "&lt;1@b.test&gt;",
       [](IKvEWSEMail* M) { return N(M->GetInternetMessageId()); }, "<1@b.test>"},
      {"ReplyTo", "message:ReplyTo", "<t:Mailbox><t:EmailAddress>dee@b.test</t:EmailAddress></t:Mailbox>",
       [](IKvEWSEMail* M) { return N(M->GetReplyTo()->GetAsString()); }, "dee@b.test"},
      {"IsDeliveryReceiptRequested", "message:IsDeliveryReceiptRequested", "1",
       [](IKvEWSEMail* M) { return std::string(M->GetIsDeliveryReceiptRequested() ? "true" : "false"); }, "true"},
      // A field of every item keeps the item's URI.
      {"Subject", "item:Subject", "fetched",
       [](IKvEWSEMail* M) { return N(M->GetSubject()); }, "fetched"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    for (const TCase& c : CCases) {
      SCOPED_TRACE(std::string(c.Field) + " at " + N(KvEWSValueToText(v)));
      Start(v);
      // The id is built from the field name, for instance AAMkIsRead, so an answer can be matched
      // to its case when a check fails.
      const std::string LId = std::string("AAMk") + c.Field;
      // One rule with two successive answers. Loading takes the first, which has no more than the
      // id and class; reading the field takes the second, which holds that field alone. If the
      // first already held it, no second request would be made and the test would show nothing.
      Server().Rules(cKvEwsStandInPath,
                     json::array({KvGetItemRule(LId, json::array({KvItemsAnswer("<t:Message><t:ItemId Id=\"" + LId +
                                                                                "\" ChangeKey=\"CK1\"/><t:ItemClass>"
                                                                                "IPM.Note</t:ItemClass></t:Message>"),
                                                                  KvItemsAnswer("<t:Message><t:ItemId Id=\"" + LId +
                                                                                "\" ChangeKey=\"CK1\"/><t:" + c.Field +
                                                                                ">" + c.Answer + "</t:" + c.Field +
                                                                                "></t:Message>")}))}));
      TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S->get(), TItemId{U(LId), u"CK1"}));
      // Constructing the object with an id loads it at once. That GetItem is dropped here, so the
      // one expected below is the fetch the read caused.
      Requests();
      EXPECT_EQ(c.Read(M.get()), c.Expected);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "GetItem");
      EXPECT_TRUE(Has(R[0].second, std::string("<t:FieldURI FieldURI=\"") + c.URI + "\"")) << R[0].second;
      // Fetched into both copies: nothing to save.
      M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      // If the fetched field had reached just the working copy, it would differ from the original
      // and the save would send an UpdateItem. A lone GetItem shows that no difference was found.
      EXPECT_EQ(Operations(Requests()), "GetItem");
    }
  }
}

// A loaded message whose answer holds texts of the wrong type: each read
// raises EConvertError naming the text and the field, and a text of the
// type reads as its value.
TEST_F(EWSMessageStandIn, WrongTypedTextsOfAnAnswerRaiseNamingTextAndField) {
  struct TCase {
    const char* Element;
    const char* Text;
    std::string (*Read)(IKvEWSEMail*);
    const char* Expected;  // the value read, or the error
  };
  // The accepted texts follow XML Schema. A boolean may be true, false, 1 or 0 with blanks around
  // it, so " true " passes while "2" and "yes" do not. A dateTime needs its time part, and month
  // 13 is refused. Enum texts are matched with their case: "High" reads as 2, "high" raises.
  const TCase CCases[] = {
      {"Importance", "Urgent", [](IKvEWSEMail* M) { return std::to_string(static_cast<int>(M->GetImportance())); },
       "EConvertError: Failed to get the EnumValue for Urgent (field \"Importance\")"},
      {"Importance", "high", [](IKvEWSEMail* M) { return std::to_string(static_cast<int>(M->GetImportance())); },
       "EConvertError: Failed to get the EnumValue for high (field \"Importance\")"},
      {"Importance", "High", [](IKvEWSEMail* M) { return std::to_string(static_cast<int>(M->GetImportance())); },
       "2"},
      {"IsRead", "yes", [](IKvEWSEMail* M) { return std::string(M->GetIsRead() ? "true" : "false"); },
       "EConvertError: \"yes\" is not a valid xs:boolean value (field \"IsRead\")"},
      {"IsRead", "2", [](IKvEWSEMail* M) { return std::string(M->GetIsRead() ? "true" : "false"); },
       "EConvertError: \"2\" is not a valid xs:boolean value (field \"IsRead\")"},
      {"IsRead", " true ", [](IKvEWSEMail* M) { return std::string(M->GetIsRead() ? "true" : "false"); }, "true"},
      {"IsRead", "0", [](IKvEWSEMail* M) { return std::string(M->GetIsRead() ? "true" : "false"); }, "false"},
      {"IsRead", "1", [](IKvEWSEMail* M) { return std::string(M->GetIsRead() ? "true" : "false"); }, "true"},
      {"DateTimeReceived", "yesterday", [](IKvEWSEMail* M) { return N(KvDateTimeToXML(M->GetDateTimeReceived(), tzfUTC)); },
       "EConvertError: \"yesterday\" is not a valid xs:dateTime value (field \"DateTimeReceived\")"},
      {"DateTimeReceived", "2026-12-01", [](IKvEWSEMail* M) { return N(KvDateTimeToXML(M->GetDateTimeReceived(), tzfUTC)); },
       "EConvertError: \"2026-12-01\" is not a valid xs:dateTime value (field \"DateTimeReceived\")"},
      {"DateTimeReceived", "2026-13-01T08:30:00Z", [](IKvEWSEMail* M) { return N(KvDateTimeToXML(M->GetDateTimeReceived(), tzfUTC)); },
       "EConvertError: \"2026-13-01T08:30:00Z\" is not a valid xs:dateTime value (field \"DateTimeReceived\")"},
      {"DateTimeReceived", "2026-12-01T08:30:00Z", [](IKvEWSEMail* M) { return N(KvDateTimeToXML(M->GetDateTimeReceived(), tzfUTC)); },
       "2026-12-01T08:30:00Z"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    Start(v);
    int n = 0;
    for (const TCase& c : CCases) {
      SCOPED_TRACE(std::string(c.Element) + " " + c.Text + " at " + N(KvEWSValueToText(v)));
      // A new id for each case keeps the rules installed by earlier cases from answering this one;
      // Start is called once per version and not per case.
      const std::string LId = "AAMkTyped" + std::to_string(++n);
      Server().Rules(cKvEwsStandInPath, json::array({KvGetItemRule(
                                            LId, json::array({KvItemsAnswer(
                                                     "<t:Message><t:ItemId Id=\"" + LId + "\" ChangeKey=\"CK1\"/><t:" +
                                                     c.Element + ">" + c.Text + "</t:" + c.Element + "></t:Message>")}))}));
      TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S->get(), TItemId{U(LId), u"CK1"}));
      std::string LGot;
      // The read stores its value through the captured variable, so LGot stays empty when it
      // raises. The next line compares the value on success and the error text on failure, which
      // lets the table keep both in one column.
      const std::string LRaised = Raised([&] { LGot = c.Read(M.get()); });
      EXPECT_EQ(LRaised == "nothing" ? LGot : LRaised, c.Expected);
      // The answer held the field: nothing more is asked.
      EXPECT_EQ(Operations(Requests()), "GetItem");
    }
  }
}

// Every published property of the generic item and of each kind, read
// through the type model on an item whose answer lacked it, fetches its
// field by the URI of its KvEWSField attribute alone; one that no URI names
// asks nothing (the schema refuses any "item:" name made up for it).
// Fields of later servers that a property fetch still names at
// Exchange2010_SP2, whose schema lacks them, rather than raising before the
// request as the version-checked fields do.
// Fields an older server knows by another field: below the version, what
// their fetch asks instead.
const std::map<std::string, std::pair<TServerVersion, std::string>> cAskedOtherwiseBefore = {
    {"item:TextBody", {TServerVersion::Exchange2013, "<t:ExtendedFieldURI PropertyTag=\"0x1000\" PropertyType=\"String\" />"}},
    {"contacts:IsPrivate", {TServerVersion::Exchange2016, "<t:FieldURI FieldURI=\"item:Sensitivity\" />"}},
};

TEST_F(EWSMessageStandIn, EveryPublishedFieldIsFetchedByItsOwnFieldURI) {
  // A kind of item together with a function that loads it as the generic interface, so one walk
  // can serve all the classes. OwnPrefixes limits which field URIs the kind may use, and OwnField
  // names one that proves the walk got as far as the kind's own fields.
  struct TCase {
    std::string Kind;  // the item element
    TIntf<IKvEWSItem> (*Load)(TComponent*, const TItemId&);
    std::vector<std::string> OwnPrefixes;  // of the field URIs the kind may ask besides "item:"
    const char* OwnField;                  // one of them the walk must have asked
  };
  const TCase CCases[] = {
      {"Item", [](TComponent* C, const TItemId& AId) { return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSItem>(C, AId))); },
       {}, ""},
      {"Message", [](TComponent* C, const TItemId& AId) { return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSEMail>(C, AId))); },
       {"message:"}, "message:IsRead"},
      {"Task", [](TComponent* C, const TItemId& AId) { return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSTask>(C, AId))); },
       {"task:"}, "task:Status"},
      // Its start and end are published under other names than their elements'.
      {"CalendarItem", [](TComponent* C, const TItemId& AId) { return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSCalendarItem>(C, AId))); },
       {"calendar:"}, "calendar:Start"},
      {"Contact", [](TComponent* C, const TItemId& AId) { return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSContact>(C, AId))); },
       {"contacts:", "persona:"}, "contacts:EmailAddresses"},
      {"DistributionList", [](TComponent* C, const TItemId& AId) { return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSDistributionList>(C, AId))); },
       {"contacts:", "distributionlist:"}, "distributionlist:Members"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    for (const TCase& c : CCases) {
      SCOPED_TRACE(c.Kind + " at " + N(KvEWSValueToText(v)));
      Start(v);
      const std::string LId = "AAMk" + c.Kind;
      Server().Rules(cKvEwsStandInPath,
                     json::array({KvGetItemRule(LId, json::array({KvItemsAnswer(
                                                         "<t:" + c.Kind + "><t:ItemId Id=\"" + LId +
                                                         "\" ChangeKey=\"CK1\"/></t:" + c.Kind + ">")}))}));
      // Loaded just to learn the class: the interface leads to the object behind it, and that
      // object's run-time class gives the property list. Asking for the type this way avoids a
      // second table of classes beside CCases.
      TIntf<IKvEWSItem> LFirst = c.Load(S->get(), TItemId{U(LId), u"CK1"});
      const TRttiType* LType = TRttiContext().GetType(KvQueryIntf<IKvObject>(LFirst)->Implementor()->ClassType());
      std::set<std::string> LAskedURIs;
      for (const TRttiProperty* p : LType->GetProperties()) {
        SCOPED_TRACE(N(p->Name()));
        KvEWSField* LField = nullptr;
        // Stops at the first attribute of the wanted type. When there is none, the last cast
        // leaves LField null, which marks a property that is not tied to a field.
        for (TCustomAttribute* a : p->GetAttributes())
          if ((LField = dynamic_cast<KvEWSField*>(a))) break;
        // A new object for each property. On a shared one, a field fetched for an earlier property
        // would already be there, and the read would send no request.
        TIntf<IKvEWSItem> I = c.Load(S->get(), TItemId{U(LId), u"CK1"});
        Requests();
        // Calls the property's getter through the type information, so a property added to a class
        // later is covered without a change to this test. An error is kept as text, because being
        // refused is the right result for some fields at the older version.
        const std::string LRaised = Raised([&] { p->GetValue(KvQueryIntf<IKvObject>(I)->Implementor()); });
        // Empty when the property has no attribute or when its attribute is not a plain field
        // definition. The condition is evaluated first, so no definition is looked up for those.
        const std::string LNamed =
            LField && LField->FieldDefType() == TKvEWSFieldDefType::fdtField
                ? N(EWSShortNameToStr(GetFieldDef(LField->UnindexedFieldURI())->UnindexedFieldURI))
                : std::string();
        // Fields an older schema does not list raise there before a request.
        if (v < TServerVersion::Exchange2013 && (LNamed == "item:ArchiveTag" || LNamed == "persona:DisplayNamePrefix")) {
          // For these two names a normal return would give "nothing" and fail here. This pins down
          // that they do raise at the older version, which the general branch below would not
          // notice if they stopped doing so.
          EXPECT_TRUE(Has(LRaised, "This feature requires")) << LRaised;
        }
        auto R = Requests();
        // A field of a later server raises before anything is sent.
        if (LRaised != "nothing") {
          EXPECT_TRUE(Has(LRaised, "is not supported by " + N(KvEWSValueToText(v)) + ". This feature requires"))
              << LRaised;
          EXPECT_EQ(Operations(R), "");
          // A refused field leaves the loop before its URI is recorded. The checks after the loop
          // therefore see just the fields that were really requested.
          continue;
        }
        // A property without the attribute has no field to ask for, so reading it has to work from
        // what is already loaded.
        if (!LField) {
          EXPECT_EQ(Operations(R), "");
          continue;
        }
        // The URI lookup below applies to plain fields. Stopping here for another kind of
        // definition keeps a meaningless lookup from producing a confusing failure.
        ASSERT_EQ(LField->FieldDefType(), TKvEWSFieldDefType::fdtField);
        const std::string LURI = N(EWSShortNameToStr(GetFieldDef(LField->UnindexedFieldURI())->UnindexedFieldURI));
        ASSERT_FALSE(R.empty());
        EXPECT_EQ(R[0].first, "GetItem");
        const std::string& LAsked = R[0].second;
        const auto LOtherwise = cAskedOtherwiseBefore.find(LURI);
        // True when three things hold: the field is in the map, this version is below its limit,
        // and the request holds the replacement. For item:TextBody at Exchange2010_SP2 the
        // extended property is accepted; at Exchange2016 the version test fails, so the request
        // has to name item:TextBody itself.
        const bool LByTag = LOtherwise != cAskedOtherwiseBefore.end() && v < LOtherwise->second.first &&
                            Has(LAsked, "<t:AdditionalProperties>" + LOtherwise->second.second + "</t:AdditionalProperties>");
        // The text includes both the opening and closing AdditionalProperties tags around one
        // entry, so it matches just a request that asks for this field and no other in the same
        // list.
        EXPECT_TRUE(LByTag ||
                    Has(LAsked, "<t:AdditionalProperties><t:FieldURI FieldURI=\"" + LURI + "\" /></t:AdditionalProperties>"))
            << LAsked;
        LAskedURIs.insert(LURI);
      }
      // The walk reached the generic fields and the kind's own, and asked
      // each field by the generic URI or by one of the kind's, never another's.
      EXPECT_TRUE(LAskedURIs.count("item:Subject"));
      // The generic item has an empty OwnField, as it has no fields beyond those of every item,
      // and skips this check.
      if (*c.OwnField) {
        EXPECT_TRUE(LAskedURIs.count(c.OwnField));
      }
      for (const std::string& u : LAskedURIs) {
        // rfind with position 0 looks at the start of the text alone, so it is a prefix test:
        // "message:IsRead" passes for "message:", while a URI that merely contains the prefix
        // further on does not.
        bool LOwn = u.rfind("item:", 0) == 0;
        for (const std::string& o : c.OwnPrefixes) LOwn = LOwn || u.rfind(o, 0) == 0;
        EXPECT_TRUE(LOwn) << u;
      }
    }
  }
}

// Tries five getters at four versions, on both sides of their limits. Exchange2013_SP1 is included
// because it satisfies the fields that need 2013 but still refuses the two that need 2016.
TEST_F(EWSMessageStandIn, VersionCheckedFieldsRaiseBelowTheirVersion) {
  struct TCase {
    const char* Name;
    TServerVersion Required;
    void (*Read)(IKvEWSEMail*);
  };
  const TCase CCases[] = {
      {"ApprovalRequestData", TServerVersion::Exchange2013,
       [](IKvEWSEMail* M) { M->GetApprovalRequestData(); }},
      {"VotingInformation", TServerVersion::Exchange2013,
       [](IKvEWSEMail* M) { M->GetVotingInformation(); }},
      {"ReminderMessageData", TServerVersion::Exchange2013,
       [](IKvEWSEMail* M) { M->GetReminderMessageData(); }},
      {"SenderSMTPAddress", TServerVersion::Exchange2016,
       [](IKvEWSEMail* M) { M->GetSenderSMTPAddress(); }},
      {"MailboxGuids", TServerVersion::Exchange2016,
       [](IKvEWSEMail* M) { M->GetMailboxGuids(); }},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2013,
                           TServerVersion::Exchange2013_SP1, TServerVersion::Exchange2016}) {
    Start(v);
    for (const TCase& c : CCases) {
      // A new message for each read, so an element left by one getter can't be mistaken for the
      // work of another in the XML check below.
      TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S->get(), TItemId()));
      const std::string LGot = Raised([&] { c.Read(M.get()); });
      if (v < c.Required)
        EXPECT_EQ(LGot, std::string("Exception: \"") + c.Name + "\" is not supported by " + N(KvEWSValueToText(v)) +
                            ". This feature requires Exchange " + N(KvEWSValueToText(c.Required)) + "!");
      else
        EXPECT_EQ(LGot, "nothing") << c.Name;
      // Nothing was read or written.
      if (v < c.Required) {
        // The version check has to come before the getter touches the XML. Otherwise a refused
        // read would leave an element behind that the server's schema does not know, and a later
        // save could send it.
        EXPECT_FALSE(Has(N(KvQueryIntf<IKvEWSItemEx>(M)->AsElement()->GetXML()), c.Name)) << c.Name;
      }
    }
  }
}

TEST_F(EWSMessageStandIn, TheViewsShowTheReloadedXML) {
  Start(TServerVersion::Exchange2016);
  TIntf<IKvEWSEMail> M = StoredMessage(u"reload");
  // ReloadItem is called on the class and not through the interface, so the test goes from the
  // interface to its implementing object. The cast is checked, since a null pointer would be used
  // further down.
  auto* LObject = dynamic_cast<TKvEWSEMail*>(KvQueryIntf<IKvObject>(M)->Implementor());
  ASSERT_TRUE(LObject);
  EXPECT_EQ(N(M->GetToRecipients()->GetAsString()), "Ann <ann@b.test>; \"Doe; Jörg\" <joerg@b.test>");
  // Held across the reload to show what happens to a view whose element has left the message's
  // current XML. The interface reference keeps it usable.
  TIntf<IKvEWSRecipient> LHeld = M->GetToRecipients()->GetRecipient(0);
  // Another client changes the recipients on the server.
  const TItemId LId = M->GetID();
  std::string LXml = Stored(LId);
  const size_t b = LXml.find("<t:ToRecipients>"), e = LXml.find("</t:ToRecipients>");
  ASSERT_NE(b, std::string::npos);
  // Replaces from the opening tag up to, but not including, the closing one. That is why the new
  // text opens ToRecipients and does not close it: the closing tag already in the document is
  // kept.
  LXml.replace(b, e - b,
               "<t:ToRecipients><t:Mailbox><t:Name>Zo\xC3\xAB \xF0\x9F\x98\x80</t:Name>"
               "<t:EmailAddress>zoe@b.test</t:EmailAddress></t:Mailbox>");
  Server().Command({{"op", "mailbox"}, {"items", json::array({{{"xml", LXml}}})}});
  // Reloads under the same id, so the message object stays while the XML behind it is exchanged.
  // The recipients view obtained afterwards has to follow the new XML; one that kept its old
  // elements would still count two recipients.
  LObject->ReloadItem(LId);
  EXPECT_EQ(N(M->GetToRecipients()->GetAsString()), "Zoë \xF0\x9F\x98\x80 <zoe@b.test>");
  EXPECT_EQ(M->GetToRecipients()->Count(), 1);
  // A recipient the application held still reads its own element.
  EXPECT_EQ(N(LHeld->GetName()), "Ann");
}

// The draft fixture's MIME content (items/Draft.xml).
const std::string CDraftMime =
    "From: =?utf-8?q?J=C3=B6rg?= <joerg@b.test>\r\n"
    "To: Ann <ann@b.test>\r\n"
    "X-Unsent: 0\r\n"
    "Subject: Gr\xc3\xbc\xc3\x9f"
    "e \xf0\x9f\x98\x80\r\n"
    "X-Comment: a folded\r\n"
    " line about x-unsent\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "caf\xe9 \xff\x80\r\n"
    "x-unsent: this body line stays\r\n"
    "X-Unsent: 0\r\n";

// Returns the MIME content as raw bytes. The node's text is base64, so it is first brought to a
// byte string and then decoded. The result is built with its length, because MIME data may contain
// zero bytes that would cut a plain C string short.
std::string Decoded(TEwsMimeContent* AMime) {
  const TBytes b = KvDecodeBase64(RawByteString(TKvEncoding::ConvertW(AMime->AsElement()->GetNodeValue(), CP_UTF8).Bytes(), CP_UTF8));
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST_F(EWSMessageStandIn, ADraftsMIMEContentStartsWithItsOnlyXUnsentLine) {
  Start(TServerVersion::Exchange2016);
  // IsDraft decides whether the content is changed. With "true" the X-Unsent line is rewritten;
  // with "false" the bytes must come back exactly as stored.
  for (const char* LDraft : {"true", "false"}) {
    SCOPED_TRACE(LDraft);
    Server().Rules(cKvEwsStandInPath,
                   json::array({KvGetItemRule("AAMkDraft", json::array({KvItemAnswer("Draft", {{"IsDraft", LDraft}})}))}));
    TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S->get(), TItemId{u"AAMkDraft", u"CK1"}));
    Requests();
    const std::string LGot = Decoded(M->GetMimeContent());
    std::string LWant = CDraftMime;
    if (std::string(LDraft) == "true") {
      // "X-Unsent: 0\r\n" is 13 bytes: 8 for the name, 3 for colon, blank and digit, 2 for the
      // line end. find stops at the first match, which is the header line, so the equal line in
      // the body stays. The folded line and the lower-case body line stay as well.
      LWant.erase(LWant.find("X-Unsent: 0\r\n"), 13);
      LWant = "X-Unsent: 1\r\n" + LWant;
    }
    EXPECT_EQ(LGot, LWant);
    // Read again: the same bytes.
    EXPECT_EQ(Decoded(M->GetMimeContent()), LWant);
    // No change to save: the save only reloads.
    M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    // The rewritten header line is part of what the getter returns and must not count as an edit.
    // An UpdateItem here would mean that merely reading a draft's MIME content changes the draft.
    EXPECT_EQ(Operations(Requests()), "GetItem");
    // The reset also clears what the session was using on the server, so the session logs on again
    // before the second pass. The requests this makes are then dropped.
    Server().Reset();
    S->Logon(TServerVersion::Exchange2016);
    Requests();
  }
}

// --- replies and forwards -------------------------------------------------------

const TServerVersion CResponseVersions[] = {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016};

// The response element of a request, from its start tag to its end tag.
std::string ResponseElement(const std::string& ABody) {
  // The start tag is matched without its closing bracket, so attributes would not hinder it. The
  // three names can't be confused, as none of them is the beginning of another.
  for (const char* k : {"ReplyToItem", "ReplyAllToItem", "ForwardItem"}) {
    const size_t b = ABody.find(std::string("<t:") + k);
    // The text returned stops just before the end tag. Limiting a search to it keeps a Subject or
    // From elsewhere in the request from satisfying a check on the response.
    if (b != std::string::npos) return ABody.substr(b, ABody.find(std::string("</t:") + k) - b);
  }
  return "";
}

TEST_F(EWSMessageStandIn, EachResponseNamesItsKindPrefixesTheSubjectAndReferencesTheMessageAsItWas) {
  struct TCase {
    const char* Subject;
    int Kind;  // 0 reply, 1 reply to all, 2 forward
    const char* Element;
    const char* Expected;
  };
  // The prefix is added without looking at the one already there: replying to "RE: Plan" gives
  // "RE: RE: Plan", and forwarding it gives "FW: RE: Plan".
  const TCase CCases[] = {
      {"RE: Plan", 0, "ReplyToItem", "RE: RE: Plan"},
      {"RE: Plan", 1, "ReplyAllToItem", "RE: RE: Plan"},
      {"RE: Plan", 2, "ForwardItem", "FW: RE: Plan"},
      {"FW: Zo\u00EB \U0001F600", 0, "ReplyToItem", "RE: FW: Zo\u00EB \U0001F600"},
      {"\u65E5\u672C \U0001D11E", 2, "ForwardItem", "FW: \u65E5\u672C \U0001D11E"},
  };
  for (TServerVersion v : CResponseVersions)
    for (const TCase& c : CCases) {
      SCOPED_TRACE(std::string(c.Element) + " of " + c.Subject + " at " + N(KvEWSValueToText(v)));
      Start(v);
      TIntf<IKvEWSEMail> M = StoredMessage(U(c.Subject));
      // Copied before the message changes. GetID gives the current change key, so asking again
      // after the later save would compare against the wrong one.
      const TItemId LAtCreation = M->GetID();
      TIntf<IKvEWSSmartResponse> A = c.Kind == 2 ? M->CreateForward() : M->CreateReply(c.Kind == 1);
      // Making a response costs no request; it is built from what the loaded message already
      // holds.
      EXPECT_EQ(Operations(Requests()), "");
      EXPECT_EQ(N(A->GetSubject()), c.Expected);
      EXPECT_EQ(A->GetReferenceItemId()->Id(), LAtCreation.Id);
      // The message changes on the server afterwards: the reference keeps
      // the change key it had.
      M->SetSubject(u"later");
      M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      // A precondition of the test: unless the server really gave the message a new change key,
      // the reference check below would pass with the old and the new key alike.
      ASSERT_NE(M->GetID().ChangeKey, LAtCreation.ChangeKey);
      Requests();
      A->SubmitMessage(false);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "CreateItem");
      const std::string LElement = ResponseElement(R[0].second);
      EXPECT_TRUE(Has(LElement, std::string("<t:") + c.Element + ">")) << R[0].second;
      EXPECT_TRUE(Has(LElement, std::string("<t:Subject>") + c.Expected + "</t:Subject>")) << LElement;
      EXPECT_TRUE(Has(LElement, "<t:ReferenceItemId Id=\"" + N(LAtCreation.Id) + "\" ChangeKey=\"" +
                                    N(LAtCreation.ChangeKey) + "\""))
          << LElement;
      EXPECT_FALSE(Has(R[0].second, "SavedItemFolderId")) << R[0].second;
    }
}

TEST_F(EWSMessageStandIn, AnInvalidResponseTypeIsRefusedByTheConstructor) {
  Start(TServerVersion::Exchange2016);
  TIntf<IKvEWSEMail> M = StoredMessage(u"Plan");
  auto* LMessage = static_cast<TKvEWSEMail*>(KvQueryIntf<IKvObject>(M)->Implementor());
  // These values lie beyond the three response kinds and can be produced by a cast alone. The
  // constructor has to raise for them, since no response element would match.
  for (int t : {3, 255}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Raised([&] {
                TIntf<IKvEWSSmartResponse> A(
                    New<TKvEWSSmartResponse>(LMessage, static_cast<TKvEWSSmartResponseType>(t)));
              }),
              "Exception: The specified responsetype is not supported!");
  }
  EXPECT_EQ(Operations(Requests()), "");
}

// Follows a saved response for two origins of the message, the folder that made it and the store
// that fetched it, and for three save options. The outcome is the same for all of them: the
// response becomes a draft on the server and the caller gets that draft as an ordinary message.
TEST_F(EWSMessageStandIn, ASavedResponseIsOneSaveOnlyCreateItemAndComesBackAsTheDraftThroughTheStore) {
  const TKvEWSSaveOption COptions[] = {TKvEWSSaveOption::soNeverOverwrite, TKvEWSSaveOption::soAutoResolve,
                                       TKvEWSSaveOption::soAlwaysOverwrite};
  for (TServerVersion v : CResponseVersions)
    for (bool LThroughFolder : {false, true}) {
      SCOPED_TRACE(std::string(LThroughFolder ? "a folder's message" : "a store's message") + " at " +
                   N(KvEWSValueToText(v)));
      Start(v);
      Server().Command({{"op", "mailboxes"},
                        {"mailboxes", {{"owner@example.test", {{"name", "Owner"}, {"folders", {{"inbox", {{"id", "F-inbox"}}}}}}}}},
                        {"owner", "owner@example.test"}});
      TIntf<IKvEWSMsgStore> LStore(New<TKvEWSMsgStore>(S->get(), u"owner@example.test"));
      TIntf<IKvEWSEMail> M;
      if (LThroughFolder) {
        // Made by the folder and saved: the folder is its creator.
        TIntf<IKvEWSFolder> F = LStore->GetFolder(TDistinguishedFolderIdName::dfininbox, u"");
        M = KvQueryIntf<IKvEWSEMail>(F->CreateItem(TItemType::tMessage));
        M->SetSubject(u"Plan f\u00FCr Zo\u00EB");
        M->GetToRecipients()->Add(u"Owner <owner@example.test>");
      } else {
        M = NewMessage(u"Plan f\u00FCr Zo\u00EB");
      }
      // The sender is set because a reply is addressed to it; the draft's single recipient checked
      // further down is this address.
      M->GetFrom()->SetEmailAddress(u"bo@b.test");
      M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      // Fetched again through the store, so that the message has the store as its creator. In the
      // other branch the folder has that role already.
      if (!LThroughFolder) M = KvQueryIntf<IKvEWSEMail>(LStore->GetItem(M->GetID()));
      ASSERT_TRUE(M);
      // The three replies are made from one message, so each has to give a separate draft and
      // leave the message usable for the next.
      for (TKvEWSSaveOption o : COptions) {
        SCOPED_TRACE(N(KvEWSValueToText(o)));
        TIntf<IKvEWSSmartResponse> A = M->CreateReply(false);
        A->GetNewBodyContent()->SetValue(u"Gern, Zo\u00EB \U0001F600");
        A->GetNewBodyContent()->SetBodyType(TBodyType::btText);
        Requests();
        TIntf<IKvEWSEMail> D = A->SaveChanges(o);
        auto R = Requests();
        // The CreateItem stores the response, the first GetItem reloads what it created and the
        // second is the store fetching the draft that is returned.
        ASSERT_EQ(Operations(R), "CreateItem GetItem GetItem");
        EXPECT_TRUE(Has(R[0].second, "MessageDisposition=\"SaveOnly\"")) << R[0].second;
        EXPECT_FALSE(Has(R[0].second, "SavedItemFolderId")) << R[0].second;
        EXPECT_TRUE(Has(R[0].second, "<t:NewBodyContent BodyType=\"Text\">Gern, Zoë 😀</t:NewBodyContent>"))
            << R[0].second;
        ASSERT_TRUE(D);
        EXPECT_EQ(N(KvQueryIntf<IKvObject>(D)->Implementor()->ClassName()), "TKvEWSEMail");
        // The draft the CreateItem answered, a message of its own.
        const std::string LStored = Stored(D->GetID());
        EXPECT_TRUE(Has(LStored, "<t:IsDraft>true</t:IsDraft>")) << LStored;
        EXPECT_NE(D->GetID().Id, M->GetID().Id);
        EXPECT_EQ(N(D->GetSubject()), "RE: Plan für Zoë");
        EXPECT_TRUE(D->GetIsDraft());
        ASSERT_EQ(D->GetToRecipients()->Count(), 1);
        EXPECT_EQ(N(D->GetToRecipients()->GetRecipient(0)->GetEmailAddress()), "bo@b.test");
        EXPECT_TRUE(Has(N(D->GetBodyText()), "Gern, Zoë 😀")) << N(D->GetBodyText());
        // Saved, the response is the draft's: it is not sent again as a
        // response, whichever way.
        for (bool LMove : {true, false})
          EXPECT_EQ(Raised([&] { A->SubmitMessage(LMove); }),
                    "Exception: The response has been saved: submit the saved message!");
        EXPECT_EQ(Operations(Requests()), "");
        EXPECT_EQ(Sent().size(), 0u);
        EXPECT_TRUE(Has(Stored(D->GetID()), "<t:IsDraft>true</t:IsDraft>"));
      }
    }
}

TEST_F(EWSMessageStandIn, ASubmittedResponseIsOneCreateItemWhoseAnswerWithoutIdIsASuccess) {
  for (TServerVersion v : CResponseVersions)
    for (bool LMove : {true, false}) {
      SCOPED_TRACE(std::string(LMove ? "a copy" : "no copy") + " at " + N(KvEWSValueToText(v)));
      Start(v);
      TIntf<IKvEWSEMail> M = StoredMessage(u"Plan");
      // A forward takes no recipient from the message it forwards, so one is added before it is
      // submitted.
      TIntf<IKvEWSSmartResponse> A = M->CreateForward();
      A->GetToRecipients()->Add(u"Cy <cy@b.test>");
      A->SubmitMessage(LMove);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "CreateItem");
      EXPECT_TRUE(Has(R[0].second, LMove ? "MessageDisposition=\"SendAndSaveCopy\"" : "MessageDisposition=\"SendOnly\""))
          << R[0].second;
      // Unlike a direct send of a message, a response names no folder even when a copy is kept.
      // The disposition alone decides, and the server still files the copy in Sent Items.
      EXPECT_FALSE(Has(R[0].second, "SavedItemFolderId")) << R[0].second;
      const json LSent = Sent();
      ASSERT_EQ(LSent.size(), 1u);
      EXPECT_EQ(LSent[0]["folder"].is_null() ? "" : LSent[0]["folder"].get<std::string>(), LMove ? "sentitems" : "");
      EXPECT_TRUE(Has(LSent[0]["xml"].get<std::string>(), "<t:Subject>FW: Plan</t:Subject>"))
          << LSent[0]["xml"].get<std::string>();
      // Sent once: a second call sends nothing.
      EXPECT_EQ(Raised([&] { A->SubmitMessage(LMove); }), "Exception: The message has already been submitted!");
      EXPECT_EQ(Raised([&] { A->SaveChanges(TKvEWSSaveOption::soAutoResolve); }),
                "Exception: The message has already been submitted!");
      EXPECT_EQ(Operations(Requests()), "");
      EXPECT_EQ(Sent().size(), 0u);
    }
}

// The setters run in roughly the reverse of the schema's order, so the expected sequence can't
// come from the order of the calls; the response has to sort its children itself.
TEST_F(EWSMessageStandIn, TheChildrenSetGoInSchemaOrderAndFieldsOnlyReadStayOut) {
  for (TServerVersion v : CResponseVersions) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    TIntf<IKvEWSEMail> M = StoredMessage(u"Plan");
    // Set from the last field to the first.
    TIntf<IKvEWSSmartResponse> A = M->CreateReply(true);
    A->GetNewBodyContent()->SetValue(u"<p>neu</p>");
    A->GetNewBodyContent()->SetBodyType(TBodyType::btHTML);
    A->GetFrom()->SetEmailAddress(u"me@b.test");
    A->SetIsDeliveryReceiptRequested(true);
    // An explicit false has to be sent, unlike a field that was merely read. The search below
    // looks for the element with the value false to tell the two apart.
    A->SetIsReadReceiptRequested(false);
    A->GetBccRecipients()->Add(u"bcc@b.test");
    A->GetCcRecipients()->Add(u"cc@b.test");
    A->GetToRecipients()->Add(u"to@b.test");
    A->GetBody()->SetValue(u"whole");
    A->GetBody()->SetBodyType(TBodyType::btText);
    A->SetSubject(u"Subject \u00E9");
    A->SubmitMessage(true);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "CreateItem");
    const std::string LElement = ResponseElement(R[0].second);
    // Start of a rising position. Each tag has to be found further on than the one before it, so a
    // single exchanged pair fails. Zero works for the first because the response's own start tag
    // comes before Subject.
    size_t LAt = 0;
    for (const char* e : {"<t:Subject>", "<t:Body BodyType=\"Text\">", "<t:ToRecipients>", "<t:CcRecipients>",
                          "<t:BccRecipients>", "<t:IsReadReceiptRequested>false<",
                          "<t:IsDeliveryReceiptRequested>true<", "<t:From>", "<t:ReferenceItemId ",
                          "<t:NewBodyContent BodyType=\"HTML\">"}) {
      const size_t p = LElement.find(e);
      ASSERT_NE(p, std::string::npos) << e << "\n"
                                      << LElement;
      EXPECT_GT(p, LAt) << e << "\n"
                        << LElement;
      LAt = p;
    }
    // Only read: no empty Boolean, mailbox or body goes out.
    TIntf<IKvEWSSmartResponse> B = M->CreateReply(false);
    B->GetIsReadReceiptRequested();
    B->GetIsDeliveryReceiptRequested();
    B->GetFrom();
    B->GetReceivedBy();
    B->GetReceivedRepresenting();
    B->GetCcRecipients();
    B->GetNewBodyContent();
    B->SubmitMessage(false);
    R = Requests();
    ASSERT_EQ(Operations(R), "CreateItem");
    const std::string LOnlyRead = ResponseElement(R[0].second);
    // Looked for without the tag brackets, so "Received" covers both ReceivedBy and
    // ReceivedRepresenting, and an element with attributes would be found too.
    for (const char* e : {"IsReadReceiptRequested", "IsDeliveryReceiptRequested", "From", "Received", "CcRecipients",
                          "NewBodyContent"})
      EXPECT_FALSE(Has(LOnlyRead, e)) << e << "\n"
                                      << LOnlyRead;
    // The subject is the counter-check: it was given by the response itself when it was made and
    // goes out although this test never set it.
    EXPECT_TRUE(Has(LOnlyRead, "<t:Subject>RE: Plan</t:Subject>")) << LOnlyRead;
  }
}

TEST_F(EWSMessageStandIn, AResponseWithAnAttachmentIsRefusedBeforeAnythingIsSent) {
  for (TServerVersion v : CResponseVersions) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    TIntf<IKvEWSEMail> M = StoredMessage(u"Plan");
    TIntf<IKvEWSSmartResponse> A = M->CreateForward();
    TKvMemoryStream* s = TKvMemoryStream::Create(16);
    s->Write("caf\xE9", 4);
    s->SetPosition(0);
    KvQueryIntf<IKvEWSItem>(A)->GetAttachments()->AddAttachment(u"a.txt", u"text/plain", s);
    s->Free();
    // Both ways out are refused with the same text. Saving is refused too, so the user is told to
    // save the response without attachments and add them to the draft that comes back.
    const std::string LRefused = "Exception: A reply or forward can not carry attachments: add them to the saved draft!";
    EXPECT_EQ(Raised([&] { A->SubmitMessage(true); }), LRefused);
    EXPECT_EQ(Raised([&] { A->SaveChanges(TKvEWSSaveOption::soAutoResolve); }), LRefused);
    EXPECT_EQ(Operations(Requests()), "");
    EXPECT_EQ(Sent().size(), 0u);
  }
}

TEST_F(EWSMessageStandIn, ErrorAnswersOfAResponseRaiseAndReturnNothing) {
  for (TServerVersion v : CResponseVersions) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    // The response's CreateItem fails, sent or saved; the response stays
    // new and a second try goes out.
    Start(v, json::array({{{"operation", "CreateItem"}, {"at", 2}, {"code", "ErrorQuotaExceeded"}},
                          {{"operation", "CreateItem"}, {"at", 3}, {"code", "ErrorQuotaExceeded"}}}));
    TIntf<IKvEWSEMail> M = StoredMessage(u"Plan");
    TIntf<IKvEWSSmartResponse> A = M->CreateReply(false);
    const std::string LQuota = "EEWSException: Scripted failure (ErrorQuotaExceeded). [ErrorQuotaExceeded]";
    // This is the second CreateItem since Start, the first being the one that stored the message.
    // The save below is the third and fails as well; the submit after it is the fourth and goes
    // through.
    EXPECT_EQ(Raised([&] { A->SubmitMessage(true); }), LQuota);
    TIntf<IKvEWSEMail> D;
    EXPECT_EQ(Raised([&] { D = A->SaveChanges(TKvEWSSaveOption::soAutoResolve); }), LQuota);
    // The assignment never takes place when the call raises, so the variable keeps its empty value
    // and no half-made draft reaches the caller.
    EXPECT_FALSE(D);
    EXPECT_EQ(Operations(Requests()), "CreateItem CreateItem");
    EXPECT_EQ(Sent().size(), 0u);
    A->SubmitMessage(false);
    EXPECT_EQ(Sent().size(), 1u);
    // A GetItem after the save fails, the reload's or the store's: its error
    // passes, nothing is returned, the draft stays stored.
    for (int LStep = 1; LStep <= 2; ++LStep) {
      SCOPED_TRACE(LStep);
      Start(v);
      TIntf<IKvEWSMsgStore> LStore(New<TKvEWSMsgStore>(S->get(), u"owner@example.test"));
      TIntf<IKvEWSEMail> L = StoredMessage(u"Plan");
      L = KvQueryIntf<IKvEWSEMail>(LStore->GetItem(L->GetID()));
      Requests();
      const int LGetItems = 2;  // the stored message's reload and the store's one
      // "keep" leaves the stored items and the running counts in place, where Start would clear
      // them. Two GetItems were already made, so step 1 fails the third and step 2 the fourth.
      Server().Command({{"op", "store"}, {"keep", true}, {"fail", json::array({{{"operation", "GetItem"}, {"at", LGetItems + LStep}, {"code", "ErrorMailboxMoveInProgress"}}})}});
      TIntf<IKvEWSSmartResponse> B = L->CreateReply(true);
      TIntf<IKvEWSEMail> E;
      EXPECT_EQ(Raised([&] { E = B->SaveChanges(TKvEWSSaveOption::soAutoResolve); }),
                "EEWSException: Scripted failure (ErrorMailboxMoveInProgress). [ErrorMailboxMoveInProgress]");
      EXPECT_FALSE(E);
      auto R = Requests();
      // At least two, since the number depends on the step: a failed reload ends the save after
      // CreateItem and GetItem, while a failed store fetch comes one request later.
      ASSERT_GE(R.size(), 2u);
      EXPECT_EQ(R[0].first, "CreateItem");
      const json LDrafts = Server().Command({{"op", "mailbox"}, {"folder", "drafts"}})["items"];
      // The message itself and its reply both lie in Drafts. The reply was added last and is
      // therefore at index 1, which the next line reads.
      ASSERT_EQ(LDrafts.size(), 2u) << LDrafts.dump();
      EXPECT_TRUE(Has(Stored(TItemId{U(LDrafts[1].get<std::string>()), u""}), "<t:Subject>RE: Plan</t:Subject>"));
    }
  }
}

TEST_F(EWSMessageStandIn, AFolderMakesMessagesThatAreSavedInItAndSentFromIt) {
  Start(TServerVersion::Exchange2016);
  Server().Command({{"op", "mailbox"},
                    {"folders", json::array({"<t:Folder><t:FolderId Id=\"AAMkDrafts\" ChangeKey=\"FCK1\"/>"
                                             "<t:DisplayName>Entw\xC3\xBCrfe</t:DisplayName><t:TotalCount>0</t:TotalCount>"
                                             "<t:ChildFolderCount>0</t:ChildFolderCount><t:UnreadCount>0</t:UnreadCount>"
                                             "</t:Folder>"})}});
  // The folder object has its own id, and a message it creates remembers that folder. This is what
  // the three parts of the test look at: sending, saving after a failed send, and plain saving.
  TIntf<IKvEWSFolder> F(New<TKvEWSFolder>(S->get(), TItemId{u"AAMkDrafts", u"FCK1"}));
  for (bool LMove : {true, false}) {
    TIntf<IKvEWSEMail> M = KvQueryIntf<IKvEWSEMail>(F->CreateItem(TItemType::tMessage));
    ASSERT_TRUE(M);
    M->SetSubject(u"from the folder");
    M->GetToRecipients()->Add(u"Ann <ann@b.test>");
    Requests();
    M->SubmitMessage(LMove);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "CreateItem");
    if (LMove) {
      // The folder's own id gives way to Sent Items.
      EXPECT_TRUE(Has(R[0].second, "<m:SavedItemFolderId><t:DistinguishedFolderId Id=\"sentitems\"")) << R[0].second;
      EXPECT_FALSE(Has(R[0].second, "AAMkDrafts")) << R[0].second;
    } else {
      EXPECT_FALSE(Has(R[0].second, "SavedItemFolderId")) << R[0].second;
    }
    EXPECT_EQ(Sent().size(), 1u);
  }
  // A send that fails leaves the message to be saved into the folder.
  Server().Command({{"op", "store"}, {"keep", true}, {"fail", json::array({{{"operation", "CreateItem"}, {"at", 3}}})}});
  // The loop above made two CreateItems and the counts were kept, so the scripted third is this
  // message's send. The failure names no code, and the server then answers with
  // ErrorInternalServerError.
  TIntf<IKvEWSEMail> L = KvQueryIntf<IKvEWSEMail>(F->CreateItem(TItemType::tMessage));
  L->SetSubject(u"later");
  EXPECT_EQ(Raised([&] { L->SubmitMessage(true); }), "EEWSException: Scripted failure (ErrorInternalServerError). [ErrorInternalServerError]");
  Requests();
  L->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto LSave = Requests();
  ASSERT_EQ(Operations(LSave), "CreateItem GetItem");
  // The attempt to send had aimed the message at Sent Items. After the failure the folder's id
  // must be in force again, or the draft would be saved into the wrong folder.
  EXPECT_TRUE(Has(LSave[0].second, "<m:SavedItemFolderId><t:FolderId Id=\"AAMkDrafts\"")) << LSave[0].second;
  EXPECT_TRUE(Has(LSave[0].second, "MessageDisposition=\"SaveOnly\"")) << LSave[0].second;
  // A draft is saved into the folder.
  TIntf<IKvEWSEMail> D = KvQueryIntf<IKvEWSEMail>(F->CreateItem(TItemType::tMessage));
  D->SetSubject(u"draft");
  D->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "CreateItem GetItem");
  EXPECT_TRUE(Has(R[0].second, "MessageDisposition=\"SaveOnly\"")) << R[0].second;
  json LFolder = Server().Command({{"op", "mailbox"}, {"folder", "AAMkDrafts"}});
  // Lists the two saved drafts in the order they were stored. The messages sent in the loop do not
  // appear, so a send leaves nothing behind in the folder that made them.
  EXPECT_EQ(LFolder["items"], json::array({N(L->GetID().Id), N(D->GetID().Id)}));
}

TEST_F(EWSMessageStandIn, TheXUnsentRuleOnTheHeaderBlockOnly) {
  // The rows fix the rule: the header name is matched in either case, with blanks before the colon
  // and with its folded continuation line, and repeated lines are all removed. A longer name such
  // as X-Unsent-Other is left. The new line takes the line end the content uses, and CRLF where
  // there is none. The last row gives its lengths, 18 and 18 + 13 = 31, because a zero byte would
  // end the literal early.
  const std::pair<std::string, std::string> CCases[] = {
      {"To: a\nX-Unsent: 0\n\nbody\nX-Unsent: 0\n", "X-Unsent: 1\nTo: a\n\nbody\nX-Unsent: 0\n"},
      {"X-Unsent: 1\r\nTo: a\r\n\r\nx", "X-Unsent: 1\r\nTo: a\r\n\r\nx"},
      {"x-unsent:\r\n 1\r\nTo: a\r\nX-UNSENT : 0\r\n\r\nb", "X-Unsent: 1\r\nTo: a\r\n\r\nb"},
      {"X-Unsent-Other: 1\r\nSubject: no x-unsent here\r\n\r\n", "X-Unsent: 1\r\nX-Unsent-Other: 1\r\nSubject: no x-unsent here\r\n\r\n"},
      {"", "X-Unsent: 1\r\n"},
      {"Subject: x", "X-Unsent: 1\r\nSubject: x"},
      {std::string("Subject: \xE4\xFF\r\n\r\n\x00\x01\x80", 18), std::string("X-Unsent: 1\r\nSubject: \xE4\xFF\r\n\r\n\x00\x01\x80", 31)},
  };
  Start(TServerVersion::Exchange2016);
  int n = 0;
  for (auto& [LIn, LWant] : CCases) {
    const std::string LId = "AAMkMime" + std::to_string(++n);
    // The content is put into the store as base64, so zero bytes and bytes that are no valid UTF-8
    // pass through the XML unharmed. IsDraft has to be true, as the rule applies to drafts.
    const std::string LXml = "<t:Message><t:MimeContent CharacterSet=\"UTF-8\">" +
                             N(TKvEncoding::ConvertA(KvEncodeBase64(LIn.data(), static_cast<Cardinal>(LIn.size())), CP_UTF8)) +
                             "</t:MimeContent><t:ItemId Id=\"" + LId +
                             "\" ChangeKey=\"CK\"/><t:Subject>m</t:Subject>"
                             "<t:IsDraft>true</t:IsDraft></t:Message>";
    Server().Command({{"op", "mailbox"}, {"items", json::array({{{"xml", LXml}}})}});
    TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S->get(), TItemId{Utf8ToString(LId), u"CK"}));
    EXPECT_EQ(Decoded(M->GetMimeContent()), LWant) << n;
    Requests();
    M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    EXPECT_EQ(Operations(Requests()), "GetItem") << n;
  }
}

// A message to the store's owner lands in the inbox as a server delivers it:
// a copy with its own ids, received now from the sender, its file
// attachment listed without content and fetched by GetAttachment byte for
// byte. A message to others is not delivered.
TEST_F(EWSMessageStandIn, AMessageToTheOwnerIsDeliveredToTheInboxWithItsAttachment) {
  Start(TServerVersion::Exchange2016);
  Server().Command({{"op", "storefind"}, {"folders", json::array({{{"id", "IN"}, {"name", "Inbox"}}})}});
  // The owner's address is registered in mixed case while the message below is addressed in lower
  // case, so delivery has to compare addresses without regard to case.
  Server().Command({{"op", "deliver"}, {"address", "Me@Example.test"}, {"name", "M\u00E9"}, {"folder", "IN"}});
  // The length is given because the first byte is zero: 2 + 3 + 2 + 1 + 4 = 12. The literal is
  // split after \xFF because the c that follows is a hexadecimal digit and would be read as part
  // of the escape.
  const std::string LBytes(
      "\x00\xFF"
      "caf\xC3\xA9 \xF0\x9F\x93\x8E",
      12);
  // The first line does not name the owner and must leave the inbox empty. It runs first and the
  // server is not reset in between, so the single item expected in the second pass is a result of
  // that pass.
  for (const char* LTo : {"Ann <ann@b.test>", "Ann <ann@b.test>; me@example.test"}) {
    SCOPED_TRACE(LTo);
    TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S->get(), TItemId()));
    M->SetSubject(u"to me \U0001F600");
    M->GetToRecipients()->SetAsString(Utf8ToString(LTo));
    TKvMemoryStream* s = TKvMemoryStream::Create(16);
    s->Write(LBytes.data(), static_cast<Integer>(LBytes.size()));
    s->SetPosition(0);
    M->GetAttachments()->AddAttachment(u"\u00E9.bin", u"application/octet-stream", s);
    s->Free();
    M->SubmitMessage(true);
    Requests();
    const json LInbox = Server().Command({{"op", "mailbox"}, {"folder", "IN"}})["items"];
    if (!Has(LTo, "me@")) {
      EXPECT_EQ(LInbox.size(), 0u) << LInbox.dump();
      continue;
    }
    ASSERT_EQ(LInbox.size(), 1u) << LInbox.dump();
    const std::string LId = LInbox[0];
    const std::string LStored = Stored(TItemId{Utf8ToString(LId), u""});
    // The stored copy lists the attachment without its bytes, so the content compared further down
    // has to come from a separate request.
    EXPECT_FALSE(Has(LStored, "<t:Content>")) << LStored;
    // The sender comes from the registered owner, with the case of the address as registered; the
    // message itself never set one.
    EXPECT_TRUE(Has(LStored, "<t:Sender><t:Mailbox><t:Name>Mé</t:Name><t:EmailAddress>Me@Example.test")) << LStored;
    EXPECT_TRUE(Has(LStored, "<t:IsRead>false</t:IsRead>")) << LStored;
    TIntf<IKvEWSEMail> D(New<TKvEWSEMail>(S->get(), TItemId{Utf8ToString(LId), u""}));
    EXPECT_EQ(N(D->GetSubject()), "to me \xF0\x9F\x98\x80");
    EXPECT_NE(D->GetID().Id, M->GetID().Id);
    ASSERT_EQ(D->GetAttachments()->Count(), 1);
    TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(D->GetAttachments()->GetAttachment(0));
    ASSERT_TRUE(F);
    EXPECT_EQ(N(F->GetName()), "\xC3\xA9.bin");
    // Clears the log of the load, so that the final check shows that SaveToStream alone caused the
    // GetAttachment.
    Requests();
    TMemoryStream* LBack = New<TMemoryStream>();
    F->SaveToStream(LBack);
    // The string is built from pointer and size, so the leading zero byte takes part in the
    // comparison.
    EXPECT_EQ(std::string(static_cast<const char*>(LBack->Memory()), static_cast<size_t>(LBack->Size())), LBytes);
    LBack->Free();
    EXPECT_EQ(Operations(Requests()), "GetAttachment");
  }
}

}  // namespace
