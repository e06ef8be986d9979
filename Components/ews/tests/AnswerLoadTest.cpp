// The hand-written answers of GetItem, FindItem and GetAttachment read
// through the classes: every property over a present child gives the
// child's text, and the values that are not texts give the example's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "EwsClassWalk.h"
#include "uKvEWSClasses.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

std::string N(const String& s) { return StringToUtf8(s); }

TIntf<IKvDOMDocument> LoadAnswer(const char* AName) {
  std::ifstream f(std::string(KV_EWS_TEST_DATA) + "/" + AName, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  if (t.rfind("<?xml", 0) == 0) t.erase(0, t.find("?>") + 2);
  return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(t)));
}

// The element at a path of local names below the document element.
TIntf<IKvDOMElement> At(IKvDOMDocument* ADoc, const String& APath) {
  return KvQueryIntf<IKvDOMElement>(ADoc->GetRootNode()->SelectSingleNode(APath, TKvDOMSelectOptions{soLocalName}));
}

template <class T>
struct TOwnedView {
  T* V;
  explicit TOwnedView(IKvDOMElement* AElement)
      : V(static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), AElement))) {}
  ~TOwnedView() { V->Free(); }
  TOwnedView(const TOwnedView&) = delete;
  TOwnedView& operator=(const TOwnedView&) = delete;
  T* operator->() { return V; }
};

void ExpectPresentReads(TKvXMLSchemaElement* AView, int AAtLeast) {
  TEwsWalkReport r;
  EwsCheckPresentReads(AView, r);
  for (const std::string& f : r.Faults) ADD_FAILURE() << f;
  EXPECT_GE(r.Read, AAtLeast);
}

}  // namespace

TEST(AnswerLoad, GetItem) {
  TIntf<IKvDOMDocument> d = LoadAnswer("GetItemResponse.xml");
  TOwnedView<TEwsArrayOfRealItems> items(At(d.get(), u"Body/GetItemResponse/ResponseMessages/GetItemResponseMessage/Items").get());
  // The attached message is not one of the answer's items.
  ASSERT_EQ(items->Message_()->Count(), 1);
  TEwsMessage* m = items->Message_()->GetItem(0);
  EXPECT_EQ(N(m->Subject()), "Café plans for the team 🎉");
  EXPECT_EQ(m->Sensitivity(), TSensitivityChoices::scNormal);
  EXPECT_EQ(m->Importance(), TImportanceChoices::icHigh);
  EXPECT_EQ(m->Body()->BodyType(), TBodyType::btHTML);
  EXPECT_EQ(N(m->Body()->Value()), "<html><body>Let's meet at 10.</body></html>");
  EXPECT_EQ(N(KvDateTimeToXML(m->DateTimeReceived(), tzfUTC)), "2016-03-02T10:15:42Z");
  EXPECT_EQ(N(KvDateTimeToXML(m->DateTimeSent(), tzfUTC)), "2016-03-02T10:15:38Z");
  EXPECT_EQ(m->Size(), 10240);
  EXPECT_TRUE(m->HasAttachments());
  EXPECT_FALSE(m->IsRead());
  EXPECT_EQ(N(m->From()->Mailbox()->EmailAddress()), "ana@contoso.com");
  EXPECT_EQ(m->From()->Mailbox()->MailboxType(), TMailboxType::mtMailbox);
  EXPECT_EQ(N(m->ToRecipients()->Mailbox()->GetItem(0)->Name()), "Søren Kjær");
  EXPECT_EQ(N(m->InternetMessageId()), "<BL2PR0101MB1234@contoso.com>");
  EXPECT_EQ(m->ConversationIndex().Bytes(), "AdF0gVAbhLCq1d0vSAKxfy+M1oTa5A==");
  TEwsItemAttachment* a = m->Attachments()->ItemAttachment()->GetItem(0);
  EXPECT_EQ(a->ItemAttachmentType(), TItemAttachmentType::iaMessage);
  EXPECT_EQ(N(a->Message_()->Subject()), "Agenda");
  EXPECT_EQ(m->Attachments()->FileAttachment()->Count(), 0);
  const String before = d->GetXML();
  ExpectPresentReads(items.V, 40);
  // Reading what is there adds nothing but the Required attributes that
  // are missing (none in this answer).
  EXPECT_EQ(d->GetXML(), before);
}

TEST(AnswerLoad, FindItem) {
  TIntf<IKvDOMDocument> d = LoadAnswer("FindItemResponse.xml");
  TOwnedView<TEwsFindItemParent> root(
      At(d.get(), u"Body/FindItemResponse/ResponseMessages/FindItemResponseMessage/RootFolder").get());
  EXPECT_EQ(root->FindItemParentType(), TFindItemParentType::fipItems);
  EXPECT_EQ(root->TotalItemsInView(), 3);
  EXPECT_EQ(root->IndexedPagingOffset(), 3);
  EXPECT_TRUE(root->IncludesLastItemInRange());
  auto* msgs = root->Items()->Message_();
  ASSERT_EQ(msgs->Count(), 3);
  EXPECT_EQ(N(msgs->GetItem(1)->Subject()), "Смета на март");
  EXPECT_EQ(N(msgs->GetItem(2)->From()->Mailbox()->Name()), "𝔐𝔞𝔯𝔦𝔞");
  EXPECT_EQ(N(msgs->GetItem(2)->Subject()), "");
  EXPECT_EQ(msgs->GetItem(2)->Sensitivity(), TSensitivityChoices::scConfidential);
  EXPECT_EQ(msgs->GetItem(2)->Size(), 1);
  EXPECT_EQ(N(KvDateTimeToXML(msgs->GetItem(1)->DateTimeReceived(), tzfUTC)), "2016-03-01T09:30:00Z");
  EXPECT_EQ(N(msgs->GetItem(0)->ItemId()->ChangeKey()), "CQAAABYAAAA1");
  const String before = d->GetXML();
  ExpectPresentReads(root.V, 30);
  EXPECT_EQ(d->GetXML(), before);
}

TEST(AnswerLoad, GetAttachment) {
  TIntf<IKvDOMDocument> d = LoadAnswer("GetAttachmentResponse.xml");
  // The answer's array has the item, file and reference attachments of the
  // request's non-empty one.
  TOwnedView<TEwsNonEmptyArrayOfAttachments> atts(
      At(d.get(), u"Body/GetAttachmentResponse/ResponseMessages/GetAttachmentResponseMessage/Attachments").get());
  ASSERT_EQ(atts->FileAttachment()->Count(), 1);
  TEwsFileAttachment* f = atts->FileAttachment()->GetItem(0);
  EXPECT_EQ(N(f->Name()), "Résumé.txt");
  EXPECT_EQ(N(f->ContentType()), "text/plain");
  EXPECT_EQ(f->Size(), 17);
  EXPECT_FALSE(f->IsInline());
  EXPECT_EQ(f->Content().Bytes(), "SGVsbG8sIHdvcmxkIQ0KDQo=");
  EXPECT_EQ(N(f->AttachmentId()->Id()), "AAMkADQ5YjgwNGFmLTQ0ZWYtNDgwMC1hNGI3LWNiYWYzNDkyZGRhZQBGAAABEgAQAB==");
  const String before = d->GetXML();
  ExpectPresentReads(atts.V, 8);
  EXPECT_EQ(d->GetXML(), before);
}
