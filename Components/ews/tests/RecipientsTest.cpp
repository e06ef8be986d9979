// Recipient views over mailbox elements built in the tests: the parser of
// one recipient text, the one-line text form, the list operations and the
// lifetime of the entries an application holds.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "uKvEWSClasses.h"
#include "uKvEWSRecipients.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

std::string N(const String& s) { return StringToUtf8(s); }
String U(const std::string& s) { return Utf8ToString(s); }

const char* CTypes = "http://schemas.microsoft.com/exchange/services/2006/types";

TIntf<IKvDOMDocument> LoadXML(const std::string& AText) {
  return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(AText)));
}

template <class F>
std::string Raised(F AFn) {
  try {
    AFn();
  } catch (const Exception& e) {
    return N(e.ClassName()) + ": " + N(e.Message());
  }
  return "nothing";
}

// A message with a t:ToRecipients holding ABody; the list over it.
struct TFixture {
  explicit TFixture(const std::string& ABody = "", TServerVersion AVersion = TServerVersion::Exchange2016) {
    Doc = LoadXML(std::string("<t:Message xmlns:t=\"") + CTypes + "\"><t:ToRecipients>" + ABody +
                  "</t:ToRecipients></t:Message>");
    Parent = KvQueryIntf<IKvDOMElement>(Doc->GetRootNode())->FirstElement();
    List = New<TKvEWSRecipients>(Parent.get(), u"Mailbox", AVersion);
  }
  ~TFixture() { KvFree(List); }
  TFixture(const TFixture&) = delete;
  TFixture& operator=(const TFixture&) = delete;
  std::string XML() { return N(Parent->GetInnerXML()); }
  TIntf<IKvDOMDocument> Doc;
  TIntf<IKvDOMElement> Parent;
  TKvEWSRecipients* List = nullptr;
};

std::string Mailbox(const std::string& AName, const std::string& AAddress) {
  return "<t:Mailbox><t:Name>" + AName + "</t:Name><t:EmailAddress>" + AAddress + "</t:EmailAddress></t:Mailbox>";
}

struct TParseCase {
  const char* Text;
  const char* Name;
  const char* RoutingType;
  const char* Address;
};

// One entry each: what Add makes of it.
const TParseCase CParseCases[] = {
    {"Name <a@b.test>", "Name", "SMTP", "a@b.test"},
    {"Name [a@b.test]", "Name", "SMTP", "a@b.test"},
    {"Name (a@b.test)", "Name", "SMTP", "a@b.test"},
    {"\"Quoted Name\" <a@b.test>", "Quoted Name", "SMTP", "a@b.test"},
    {"  \t'Single'  <a@b.test> \r\n", "Single", "SMTP", "a@b.test"},
    // Without a name the entry names itself.
    {"<a@b.test>", "<a@b.test>", "SMTP", "a@b.test"},
    {"[a@b.test]", "[a@b.test]", "SMTP", "a@b.test"},
    {"Gateway [x400:c=de/a=x/p=y]", "Gateway", "X400", "c=de/a=x/p=y"},
    {"Bob <smtp:a@b.test>", "Bob", "SMTP", "a@b.test"},
    {"Bob <:a@b.test>", "Bob", "SMTP", "a@b.test"},
    {"a@b.test", "a@b.test", "SMTP", "a@b.test"},
    {"Bob", "Bob", "", ""},
    {"x", "x", "", ""},
    // Brackets without "@" and without a prefix, or an SMTP prefix without "@".
    {"Bob <ab>", "Bob <ab>", "", ""},
    {"Bob <smtp:ab>", "Bob <smtp:ab>", "", ""},
    // Text after the closing bracket.
    {"Bob <a@b.test> x", "Bob <a@b.test> x", "", ""},
    // The first "[" decides the square form only when the text ends with "]".
    {"Bob [1] <a@b.test>", "Bob [1]", "SMTP", "a@b.test"},
    {"O'Brien <o'brien@b.test>", "OBrien", "SMTP", "o'brien@b.test"},
    // A bare address keeps its apostrophes, in its name too.
    {"o'brien@b.test", "o'brien@b.test", "SMTP", "o'brien@b.test"},
    {"o'brien@b'x.test", "obrien@bx.test", "", ""},
    {"/o=Org/ou=Site/cn=Recipients/cn=bob", "/o=Org/ou=Site/cn=Recipients/cn=bob", "EX",
     "/o=Org/ou=Site/cn=Recipients/cn=bob"},
    {"/o=O'Neil <x@y.test>", "/o=O'Neil <x@y.test>", "EX", "/o=O'Neil <x@y.test>"},
    {"Grüße \xF0\x9F\x98\x80 <a@b.test>", "Grüße \xF0\x9F\x98\x80", "SMTP", "a@b.test"},
    {"ä@b.test", "ä@b.test", "", ""},
    {"\"a\"\"b\" <a@b.test>", "a\"b", "SMTP", "a@b.test"},
    {"\"a;b\" <a@b.test>", "a;b", "SMTP", "a@b.test"},
};

TEST(EWSRecipients, AddParsesEachFormOfARecipientText) {
  for (const TParseCase& c : CParseCases) {
    TFixture F;
    TKvEWSRecipient* r = F.List->Add(U(c.Text));
    EXPECT_EQ(N(r->GetName()), c.Name) << c.Text;
    EXPECT_EQ(N(r->GetRoutingType()), c.RoutingType) << c.Text;
    EXPECT_EQ(N(r->GetEmailAddress()), c.Address) << c.Text;
    EXPECT_EQ(F.List->Count(), 1);
    EXPECT_EQ(F.Parent->ElementCount(), 1) << F.XML();
    EXPECT_EQ(N(F.Parent->FirstElement()->GetLocalName()), "Mailbox");
    EXPECT_EQ(N(F.Parent->FirstElement()->GetNamespaceURI()), CTypes);
  }
}

TEST(EWSRecipients, ABlankTextRaisesAndAddsNothing) {
  for (const char* t : {"", " ", "   ", "\t\r\n", "\x01\x1F "}) {
    TFixture F(Mailbox("Kept", "k@b.test"));
    const std::string LBefore = F.XML();
    EXPECT_EQ(Raised([&] { F.List->Add(U(t)); }), "Exception: You can not add an empty recipient");
    EXPECT_EQ(Raised([&] { F.List->_Add(U(t)); }), "Exception: You can not add an empty recipient");
    EXPECT_EQ(F.List->Count(), 1);
    EXPECT_EQ(F.XML(), LBefore);
  }
}

TEST(EWSRecipients, TheAddressCheck) {
  const std::pair<const char*, bool> CCases[] = {
      {"a@b.test", true},
      {"@b.test", false},
      {"a@b.c", false},
      {"a@b.cd", true},
      {"a@bc.d", false},
      {"a@b@c.test", false},
      {"ä@b.test", false},
      {"a@bcde", false},
      {"a", false},
      {"a@", false},
      {"a b@c.test", false},
      {"a+b_c-d.e@x.y.zz", true},
      {"a@b.c\xF0\x9F\x98\x80", false},
      {"A1@B2.TEST", true},
      {"a'b@c.test", true},
      {"'@c.test", true},
      {"a@b'c.test", false},
  };
  for (auto& [t, ok] : CCases) {
    EXPECT_EQ(KvEWSIsValidEmailAddress(U(t)), ok) << t;
    // A bare text keeps its address only when the check passes.
    TFixture F;
    TKvEWSRecipient* r = F.List->Add(U(t));
    EXPECT_EQ(N(r->GetEmailAddress()), ok ? t : "") << t;
    EXPECT_EQ(N(r->GetRoutingType()), ok ? "SMTP" : "") << t;
  }
}

TEST(EWSRecipients, TheTextForm) {
  TFixture F(Mailbox("a@b.test", "a@b.test") + Mailbox("A@B.test", "a@b.test") + Mailbox("", "c@d.test") +
             Mailbox("Dora Grüße \xF0\x9F\x98\x80", "d@e.test"));
  EXPECT_EQ(N(F.List->GetAsString()), "a@b.test; A@B.test <a@b.test>; c@d.test; Dora Grüße \xF0\x9F\x98\x80 <d@e.test>");
  TFixture E;
  EXPECT_EQ(N(E.List->GetAsString()), "");
}

TEST(EWSRecipients, SetAsStringDropsEmptyPiecesAndEmptiesTheParent) {
  TFixture F(Mailbox("Old", "old@b.test"));
  F.List->SetAsString(u"Ann <a@b.test>;;b@c.test;");
  ASSERT_EQ(F.List->Count(), 2);
  EXPECT_EQ(N(F.List->GetItem(0)->GetName()), "Ann");
  EXPECT_EQ(N(F.List->GetItem(1)->GetEmailAddress()), "b@c.test");
  EXPECT_EQ(F.Parent->ElementCount(), 2) << F.XML();
  F.List->SetAsString(u"");
  EXPECT_EQ(F.List->Count(), 0);
  EXPECT_FALSE(F.Parent->HasChilds()) << F.XML();
  F.List->SetAsString(u" ; ");
  EXPECT_EQ(F.List->Count(), 0);
}

// Blank pieces name nobody; the line is taken without raising.
TEST(EWSRecipients, SetAsStringDropsBlankPieces) {
  const std::pair<const char*, const char*> CCases[] = {
      {"a@b.test; ", "a@b.test"},
      {"a@b.test; ; c@d.test", "a@b.test; c@d.test"},
      {" \t; a@b.test;\r\n;  ", "a@b.test"},
      {"; ;", ""},
      {"o'brien@b.test; O'Brien <o'brien@b.test>", "o'brien@b.test; OBrien <o'brien@b.test>"},
  };
  for (auto& [text, line] : CCases) {
    TFixture F(Mailbox("Old", "old@b.test"));
    const String LText = U(text);
    EXPECT_EQ(Raised([&] { F.List->SetAsString(LText); }), "nothing") << text;
    EXPECT_EQ(N(F.List->GetAsString()), line) << text;
    EXPECT_EQ(F.Parent->ElementCount(), F.List->Count()) << F.XML();
  }
}

// A parent that takes only so many more elements, then refuses the next:
// a line that fails at one of its pieces, the earlier ones already in.
class TRefusingParent : public TKvDOMElement {
 public:
  KV_CLASS(TRefusingParent, TKvDOMElement, u"RecipientsTest")
  static inline int SLeft = -1;  // elements still taken; below 0, any number

 protected:
  void LinkChild(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos) override {
    if (ANode->NodeType() == ntElement && SLeft >= 0 && SLeft-- == 0) throw EKvDomException(u"No room for a mailbox");
    TKvDOMElement::LinkChild(ANode, ARefNode, APos);
  }
};

// A piece that raises leaves the list as it was: the same entries, in
// order, with their fields, and the same XML; nothing half cleared.
TEST(EWSRecipients, SetAsStringThatRaisesLeavesTheListAsItWas) {
  struct TCase {
    const char* Line;
    int Taken;  // pieces taken before the refusal
  };
  const TCase CCases[] = {
      {"n1@b.test; Ann <n2@b.test>", 1},
      {"n1@b.test; ; \"Doe; J\" <n2@b.test>; n3@b.test", 2},
      {"Only <n1@b.test>", 0},
  };
  for (const TCase& c : CCases) {
    SCOPED_TRACE(c.Line);
    TIntf<IKvDOMDocument> LDoc = LoadXML(std::string("<t:Message xmlns:t=\"") + CTypes + "\"/>");
    auto* LRoot = static_cast<TKvDOMElement*>(KvDOMImplementor(LDoc->GetRootNode().get()));
    auto* LImpl = static_cast<TKvDOMElement*>(LRoot->AddChild(TRefusingParent::StaticClass(), nullptr, rdpLast));
    LImpl->SetQualifiedName(u"t:ToRecipients");
    LImpl->SetNamespaceURI(U(CTypes));
    TIntf<IKvDOMElement> LParent = KvDOMIntf<IKvDOMElement>(LImpl);
    TRefusingParent::SLeft = -1;
    std::unique_ptr<TKvEWSRecipients, void (*)(TKvEWSRecipients*)> L(
        New<TKvEWSRecipients>(LParent.get(), u"Mailbox", TServerVersion::Exchange2016),
        [](TKvEWSRecipients* p) { KvFree(p); });
    L->SetAsString(u"Old <old@b.test>; keep@b.test; \"Ro; W\" <r@b.test>");
    const std::vector<TKvEWSRecipient*> LBefore = {L->GetItem(0), L->GetItem(1), L->GetItem(2)};
    const std::string LXML = N(LParent->GetInnerXML());
    TRefusingParent::SLeft = c.Taken;
    EXPECT_EQ(Raised([&] { L->SetAsString(U(c.Line)); }), "EKvDomException: No room for a mailbox");
    TRefusingParent::SLeft = -1;
    ASSERT_EQ(L->Count(), 3);
    for (Integer i = 0; i < 3; ++i) EXPECT_EQ(L->GetItem(i), LBefore[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(N(L->GetItem(0)->GetName()), "Old");
    EXPECT_EQ(N(L->GetItem(0)->GetEmailAddress()), "old@b.test");
    EXPECT_EQ(N(L->GetItem(1)->GetName()), "keep@b.test");
    EXPECT_EQ(N(L->GetItem(1)->GetEmailAddress()), "keep@b.test");
    EXPECT_EQ(N(L->GetItem(2)->GetName()), "Ro; W");
    EXPECT_EQ(N(L->GetItem(2)->GetRoutingType()), "SMTP");
    EXPECT_EQ(N(L->GetItem(2)->GetEmailAddress()), "r@b.test");
    EXPECT_EQ(N(L->GetAsString()), "Old <old@b.test>; keep@b.test; \"Ro; W\" <r@b.test>");
    EXPECT_EQ(N(LParent->GetInnerXML()), LXML);
    EXPECT_EQ(LParent->ElementCount(), 3);
    // The list still works: the same line goes in whole once there is room.
    L->SetAsString(U(c.Line));
    EXPECT_EQ(L->Count(), c.Taken + 1);
    EXPECT_EQ(LParent->ElementCount(), L->Count());
  }
}

TEST(EWSRecipients, NamesTheLineCannotCarryPlainArePrintedQuotedAndReadBack) {
  const std::pair<const char*, const char*> CCases[] = {
      {"Doe; John", "\"Doe; John\" <j@b.test>"},
      {"Say \"hi\"", "\"Say \"\"hi\"\"\" <j@b.test>"},
      {"O'Brien", "\"O'Brien\" <j@b.test>"},
      {" padded ", "\" padded \" <j@b.test>"},
      {"/slash", "\"/slash\" <j@b.test>"},
      {"x <y", "\"x <y\" <j@b.test>"},
      {"\"", "\"\"\"\" <j@b.test>"},
      {"Plain (Office)", "Plain (Office) <j@b.test>"},
  };
  for (auto& [name, text] : CCases) {
    TFixture F(Mailbox("", "first@b.test") + Mailbox("", "j@b.test") + Mailbox("", "last@b.test"));
    F.List->GetItem(1)->SetName(U(name));
    const String LLine = F.List->GetAsString();
    EXPECT_EQ(N(LLine), std::string("first@b.test; ") + text + "; last@b.test") << name;
    F.List->SetAsString(LLine);
    ASSERT_EQ(F.List->Count(), 3) << name;
    EXPECT_EQ(N(F.List->GetItem(1)->GetName()), name);
    EXPECT_EQ(N(F.List->GetItem(1)->GetEmailAddress()), "j@b.test");
    EXPECT_EQ(N(F.List->GetItem(2)->GetEmailAddress()), "last@b.test");
    EXPECT_EQ(F.List->GetAsString(), LLine);
  }
}

TEST(EWSRecipients, RemoveTakesTheFirstMatchIgnoringCaseWithItsElement) {
  TFixture F(Mailbox("One", "twice@b.test") + Mailbox("Other", "o@b.test") + Mailbox("Two", "Twice@B.test"));
  F.List->Remove(u"TWICE@b.test");
  ASSERT_EQ(F.List->Count(), 2);
  EXPECT_EQ(N(F.List->GetItem(0)->GetName()), "Other");
  EXPECT_EQ(N(F.List->GetItem(1)->GetName()), "Two");
  EXPECT_EQ(F.Parent->ElementCount(), 2);
  F.List->Remove(u"none@b.test");
  EXPECT_EQ(F.List->Count(), 2);
  TKvEWSRecipients* L = New<TKvEWSRecipients>(F.Parent.get(), u"Mailbox", TServerVersion::Exchange2016);
  EXPECT_EQ(N(L->GetAsString()), "Other <o@b.test>; Two <Twice@B.test>");
  KvFree(L);
}

TEST(EWSRecipients, DeleteKeepsTheElementSoANewListShowsItAgain) {
  TFixture F(Mailbox("One", "1@b.test") + Mailbox("Two", "2@b.test"));
  F.List->Delete(0);
  EXPECT_EQ(F.List->Count(), 1);
  EXPECT_EQ(N(F.List->GetAsString()), "Two <2@b.test>");
  EXPECT_EQ(F.Parent->ElementCount(), 2);
  TKvEWSRecipients* L = New<TKvEWSRecipients>(F.Parent.get(), u"Mailbox", TServerVersion::Exchange2016);
  EXPECT_EQ(N(L->GetAsString()), "One <1@b.test>; Two <2@b.test>");
  KvFree(L);
  for (Integer i : {-1, 1, 5})
    EXPECT_EQ(Raised([&] { F.List->Delete(i); }), "EListError: List index out of bounds (" + std::to_string(i) + ")");
  EXPECT_EQ(Raised([&] { F.List->GetRecipient(1); }), "EListError: List index out of bounds (1)");
  EXPECT_EQ(Raised([&] { F.List->GetItem(-1); }), "EListError: List index out of bounds (-1)");
}

TEST(EWSRecipients, ARecipientHeldByTheApplicationOutlivesClearRemoveAndTheList) {
  TIntf<IKvEWSRecipient> A, B, C;
  {
    TFixture F(Mailbox("A", "a@b.test") + Mailbox("B", "b@b.test"));
    A = F.List->GetRecipient(0);
    B = F.List->GetRecipient(1);
    F.List->Remove(u"a@b.test");
    F.List->Clear();
    EXPECT_EQ(F.Parent->ElementCount(), 0);
    EXPECT_EQ(N(A->GetName()), "A");
    EXPECT_EQ(N(B->GetEmailAddress()), "b@b.test");
    B->SetName(u"B2");
    EXPECT_EQ(N(B->GetName()), "B2");
    F.List->_Add(u"C <c@b.test>");
    C = F.List->GetRecipient(0);
  }
  // The list and its document are gone; the views keep their elements.
  EXPECT_EQ(N(C->GetName()), "C");
  EXPECT_EQ(N(A->GetEmailAddress()), "a@b.test");
}

TEST(EWSRecipients, FreeingAListLeavesTheXML) {
  TFixture F(Mailbox("A", "a@b.test"));
  F.List->Add(u"B <b@b.test>");
  const std::string LBefore = F.XML();
  KvFree(std::exchange(F.List, nullptr));
  EXPECT_EQ(F.XML(), LBefore);
  EXPECT_EQ(F.Parent->ElementCount(), 2);
}

TEST(EWSRecipients, AListWrapsTheNamedDescendantsInDocumentOrder) {
  auto LDoc = LoadXML(std::string("<t:Rooms xmlns:t=\"") + CTypes +
                      "\"><t:Room><t:Id><t:Name>R1</t:Name><t:EmailAddress>r1@b.test</t:EmailAddress></t:Id></t:Room>"
                      "<t:Room><t:ID><t:Name>R2</t:Name></t:ID></t:Room></t:Rooms>");
  TIntf<IKvDOMElement> R = KvQueryIntf<IKvDOMElement>(LDoc->GetRootNode());
  TKvEWSRecipients* L = New<TKvEWSRecipients>(R.get(), u"Id", TServerVersion::Exchange2016);
  EXPECT_EQ(L->Count(), 2);
  EXPECT_EQ(N(L->GetAsString()), "R1 <r1@b.test>; R2 <>");
  KvFree(L);
}

TEST(EWSRecipients, TheFieldsOfOneRecipient) {
  TFixture Old(Mailbox("A", "a@b.test"), TServerVersion::Exchange2010_SP2);
  TKvEWSRecipient* r = Old.List->GetItem(0);
  EXPECT_EQ(Raised([&] { r->GetOriginalDisplayName(); }),
            "Exception: \"OriginalDisplayName\" is not supported by Exchange2010_SP2. This feature requires Exchange "
            "Exchange2013!");
  r->SetOriginalDisplayName(u"Orig \xE4");
  EXPECT_NE(Old.XML().find("<t:OriginalDisplayName>Orig ä</t:OriginalDisplayName>"), std::string::npos) << Old.XML();
  TFixture New2013(Mailbox("A", "a@b.test"), TServerVersion::Exchange2013);
  r = New2013.List->GetItem(0);
  EXPECT_EQ(N(r->GetOriginalDisplayName()), "");
  r->SetOriginalDisplayName(u"Orig");
  EXPECT_EQ(N(r->GetOriginalDisplayName()), "Orig");

  EXPECT_EQ(r->GetItemId().Id, u"");
  EXPECT_EQ(r->GetItemId().ChangeKey, u"");
  r->SetItemId(TItemId{u"ID1", u""});
  EXPECT_NE(New2013.XML().find("<t:ItemId Id=\"ID1\" />"), std::string::npos) << New2013.XML();
  r->SetItemId(TItemId{u"ID2", u"CK2"});
  EXPECT_EQ(r->GetItemId().Id, u"ID2");
  EXPECT_EQ(r->GetItemId().ChangeKey, u"CK2");
  r->SetMailboxType(TMailboxType::mtOneOff);
  EXPECT_EQ(r->GetMailboxType(), TMailboxType::mtOneOff);
  EXPECT_NE(New2013.XML().find("<t:MailboxType>OneOff</t:MailboxType>"), std::string::npos) << New2013.XML();
  r->SetRoutingType(u"EX");
  EXPECT_EQ(N(r->GetRoutingType()), "EX");
}

}  // namespace
