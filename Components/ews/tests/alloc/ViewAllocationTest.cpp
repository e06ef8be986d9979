// Reading views that are bound already: a child view or a value read again
// costs no allocation; a text value costs only the String it returns. The
// allocator of this binary counts the allocations of this thread while armed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "KvTestAllocator.h"
#include "uKvEWSClasses.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// The allocations AWork makes on this thread.
template <class F>
long Allocations(F&& AWork) {
  KvTestAlloc::Count = 0;
  KvTestAlloc::Counting = true;
  try {
    AWork();
  } catch (...) {
    KvTestAlloc::Counting = false;
    throw;
  }
  KvTestAlloc::Counting = false;
  return KvTestAlloc::Count;
}

constexpr int KMessages = 40;

// Texts longer than a String keeps inline, beyond U+007F and U+FFFF; one
// subject holds an entity, one a CDATA section.
String Answer() {
  String s =
      u"<m:RootFolder xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
      u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><t:Items>";
  for (int i = 0; i < KMessages; ++i) {
    const String n = IntToStr(i);
    String LSubject = u"Quarterly numbers f\u00fcr M\u00e4rz \U0001F4C8 " + n;
    if (i == 1) LSubject = u"Q&amp;A " + n;
    if (i == 2) LSubject = u"<![CDATA[a <b> " + n + u"]]>";
    s += u"<t:Message><t:ItemId Id=\"AAMkAGI2TG93AAA" + n + u"=\" ChangeKey=\"CQAAABYAAAA" + n + u"\"/><t:Subject>" +
         LSubject +
         u"</t:Subject><t:Sensitivity>Private</t:Sensitivity><t:DateTimeReceived>2016-03-01T08:00:00Z"
         u"</t:DateTimeReceived><t:Size>" +
         IntToStr(1000 + i) +
         u"</t:Size><t:Importance>High</t:Importance><t:HasAttachments>true</t:HasAttachments>"
         u"<t:ConversationTopic>Quarterly numbers</t:ConversationTopic><t:From><t:Mailbox><t:Name>Ana Ruiz</t:Name>"
         u"<t:EmailAddress>ana" +
         n +
         u"@contoso.com</t:EmailAddress></t:Mailbox></t:From><t:IsRead>true</t:IsRead>"
         u"</t:Message>";
  }
  return s + u"</t:Items></m:RootFolder>";
}

struct TBound {
  TIntf<IKvDOMDocument> Doc;
  TEwsFindItemParent* Root = nullptr;
  TBound() {
    Doc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Answer()));
    Root = static_cast<TEwsFindItemParent*>(
        KvCreate<TKvXMLSchemaElement>(TEwsFindItemParent::StaticClass(), Doc->GetRootNode().get()));
  }
  ~TBound() { Root->Free(); }
  TEwsMessage* Message(Integer AIdx) { return Root->Items()->Message_()->GetItem(AIdx); }
};

// Every value but the texts; the sum checks what was read.
int64_t ReadScalars(TEwsMessage* m) {
  int64_t c = 0;
  c += static_cast<int64_t>(m->Sensitivity());
  c += static_cast<int64_t>(double(m->DateTimeReceived()));
  c += m->Size();
  c += static_cast<int64_t>(m->Importance());
  c += m->HasAttachments();
  c += m->IsRead();
  return c;
}

TEST(ViewAllocation, ASecondPassOverBoundViewsAllocatesNothing) {
  TBound b;
  int64_t LFirst = 0;
  for (Integer i = 0; i < KMessages; ++i) {
    TEwsMessage* m = b.Message(i);
    LFirst += ReadScalars(m);
    (void)m->ItemId()->Id();
    (void)m->From()->Mailbox()->Name();
  }
  // The views: the array, its items, child views two levels down.
  const long LViews = Allocations([&] {
    for (Integer i = 0; i < b.Root->Items()->Message_()->Count(); ++i) {
      TEwsMessage* m = b.Message(i);
      EXPECT_NE(m->ItemId(), nullptr);
      EXPECT_NE(m->From()->Mailbox(), nullptr);
    }
  });
  EXPECT_EQ(LViews, 0);
  int64_t LSecond = 0;
  const long LScalars = Allocations([&] {
    for (Integer i = 0; i < KMessages; ++i) LSecond += ReadScalars(b.Message(i));
  });
  EXPECT_EQ(LScalars, 0);
  EXPECT_EQ(LSecond, LFirst);
  EXPECT_EQ(b.Message(7)->Size(), 1007);
  EXPECT_EQ(b.Message(7)->Sensitivity(), TSensitivityChoices::scPrivate);
}

TEST(ViewAllocation, ATextCostsOnlyTheStringItReturns) {
  TBound b;
  struct TCase {
    const char* Name;
    String (*Read)(TEwsMessage*);
  };
  const TCase LCases[] = {
      {"Id (attribute)", [](TEwsMessage* m) { return m->ItemId()->Id(); }},
      {"ChangeKey (attribute)", [](TEwsMessage* m) { return m->ItemId()->ChangeKey(); }},
      {"ConversationTopic", [](TEwsMessage* m) { return m->ConversationTopic(); }},
      {"Mailbox Name", [](TEwsMessage* m) { return m->From()->Mailbox()->Name(); }},
      {"EmailAddress", [](TEwsMessage* m) { return m->From()->Mailbox()->EmailAddress(); }},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    for (Integer i = 0; i < KMessages; ++i) {
      TEwsMessage* m = b.Message(i);
      String LText = c.Read(m);  // binds the views on the way
      EXPECT_EQ(Allocations([&] { LText = c.Read(m); }), 1);
      EXPECT_GT(LText.size(), String().capacity());
    }
  }
  // Plain, escaped and CDATA text read as the DOM reads it.
  for (Integer i : {0, 1, 2, 39}) {
    TEwsMessage* m = b.Message(i);
    TIntf<IKvDOMElement> e = m->AsElement()->ElementByName(u"t:Subject", TKvDOMSelectOptions{});
    EXPECT_EQ(m->Subject(), e->GetNodeValue());
  }
  EXPECT_EQ(b.Message(1)->Subject(), u"Q&A 1");
  EXPECT_EQ(b.Message(2)->Subject(), u"a <b> 2");
  EXPECT_EQ(b.Message(0)->Subject(), u"Quarterly numbers f\u00fcr M\u00e4rz \U0001F4C8 0");
  String LPlain;
  EXPECT_EQ(Allocations([&] { LPlain = b.Message(5)->Subject(); }), 1);
}

// Views stay true to the DOM when it is changed beside them.
TEST(ViewAllocation, ABoundChildFollowsTheDOM) {
  TBound b;
  TEwsMessage* m = b.Message(3);
  TEwsItemId* LOld = m->ItemId();
  EXPECT_EQ(LOld->Id(), u"AAMkAGI2TG93AAA3=");
  EXPECT_EQ(m->Size(), 1003);
  // Replaced through the DOM: a new t:ItemId first, the old one removed.
  TIntf<IKvDOMElement> LElement = m->AsElement();
  TIntf<IKvDOMElement> LOldId = LElement->ElementByName(u"t:ItemId", TKvDOMSelectOptions{});
  TIntf<IKvDOMElement> LNewId = LElement->InsertElement(u"t:ItemId", rdpFirst, nullptr);
  LNewId->SetAttrib(u"Id", u"NEW");
  EXPECT_EQ(m->ItemId()->Id(), LElement->ElementByName(u"t:ItemId", TKvDOMSelectOptions{})->GetAttrib(u"Id"));
  EXPECT_EQ(LElement->FirstElement()->GetAttrib(u"Id"), u"NEW");
  LElement->RemoveElement(LOldId.get());
  EXPECT_EQ(m->ItemId()->Id(), u"NEW");
  LElement->ElementByName(u"t:Size", TKvDOMSelectOptions{})->SetNodeValue(u"77");
  EXPECT_EQ(m->Size(), 77);
  LElement->RemoveElement(LElement->ElementByName(u"t:Size", TKvDOMSelectOptions{}).get());
  EXPECT_EQ(m->Size(), 0);
  LElement->ElementByName(u"t:Subject", TKvDOMSelectOptions{})->SetNodeValue(u"x < y & \U0001F600");
  EXPECT_EQ(m->Subject(), u"x < y & \U0001F600");
  // An empty child and one with text in two parts.
  LElement->ElementByName(u"t:ConversationTopic", TKvDOMSelectOptions{})->SetNodeValue(u"");
  EXPECT_EQ(m->ConversationTopic(), u"");
  TIntf<IKvDOMElement> LTopic = LElement->ElementByName(u"t:ConversationTopic", TKvDOMSelectOptions{});
  LTopic->AddText(u"a");
  EXPECT_EQ(m->ConversationTopic(), LTopic->GetNodeValue());
}

}  // namespace
