// The string list over an ArrayOfStrings, the texts of the item vocabulary
// and the typed reads of a property value.
#include <gtest/gtest.h>

#include <functional>

#include "uKvEWSInterfaces_Strings.h"
#include "uKvEWSTypes.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// Declares the t: prefix for the elements that the fixtures below write.
const char16_t KTypes[] = u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"";

std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

// Parses AXML; the caller has to keep the returned reference for as long as it uses nodes of the
// document.
TIntf<IKvDOMDocument> Load(const String& AXML) { return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML)); }

// Runs AFunc and gives "Class: message" for a library exception or "nothing" if it returns. One
// string lets two failures be compared with each other without spelling out either.
template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

// A list over <t:Categories> holding AStrings.
struct TList {
  // The strings go into the markup unescaped, so a test must pass text that is already valid XML.
  // The order is fixed: the document, then the element view on its root, then the list over the
  // view.
  explicit TList(std::initializer_list<const char16_t*> AStrings) {
    String x = u"<t:Categories " + String(KTypes) + u">";
    for (const char16_t* s : AStrings) x += u"<t:String>" + String(s) + u"</t:String>";
    Doc = Load(x + u"</t:Categories>");
    View = static_cast<TEwsArrayOfStrings*>(
        KvCreate<TKvXMLSchemaElement>(TEwsArrayOfStrings::StaticClass(), Doc->GetRootNode().get()));
    L = New<TKvEWSStrings>(View);
  }
  // Taken down in reverse: the list goes before the view it works on, and Doc is released last,
  // when the members are destroyed after this body.
  ~TList() {
    KvFree(L);
    KvFree(View);
  }
  TIntf<IKvDOMDocument> Doc;
  TEwsArrayOfStrings* View;
  TKvEWSStrings* L;
};

// The separator stands only between items, and an empty item still counts: "" and "b" with ";"
// give ";b" and a count of 2. No items give an empty text.
TEST(EWSStrings, JoinedCountedAndFoundExactly) {
  const struct {
    std::initializer_list<const char16_t*> Strings;
    const char16_t* Separator;
    const char* Joined;
  } cases[] = {
      {{}, u", ", ""},
      {{u"a"}, u", ", "a"},
      {{u"a", u"b"}, u", ", "a, b"},
      {{u"a", u"b", u"c"}, u"", "abc"},
      {{u"", u"b"}, u";", ";b"},
      {{u"Grün", u"\U0001F600", u"会议"}, u" · ", "Grün · \xF0\x9F\x98\x80 · 会议"},
  };
  for (const auto& c : cases) {
    TList t(c.Strings);
    SCOPED_TRACE(c.Joined);
    EXPECT_EQ(N(t.L->AsString(c.Separator)), c.Joined);
    EXPECT_EQ(t.L->Count(), static_cast<Integer>(c.Strings.size()));
  }
  // The search respects letter case and compares whole strings: "Red" is found at 1, past "red" at
  // 0, while "RED" gives -1. An empty text matches nothing here, since no item is empty.
  TList t({u"red", u"Red", u"\U0001F600"});
  EXPECT_EQ(t.L->IndexOf(u"Red"), 1);
  EXPECT_EQ(t.L->IndexOf(u"RED"), -1);
  EXPECT_EQ(t.L->IndexOf(u"\U0001F600"), 2);
  EXPECT_EQ(t.L->IndexOf(u""), -1);
  TList r({u"red"});
  EXPECT_EQ(r.L->IndexOf(u"Red"), -1);
}

TEST(EWSStrings, EditsReachTheElement) {
  TList t({u"a", u"b", u"c"});
  // Add returns the index of the new item, 3 after the three existing ones, and the next check
  // finds the new element at the end of the XML.
  EXPECT_EQ(t.L->Add(u"\U0001F600"), 3);
  EXPECT_EQ(N(t.Doc->GetRootNode()->GetInnerXML()),
            "<t:String>a</t:String><t:String>b</t:String><t:String>c</t:String><t:String>\xF0\x9F\x98\x80</t:String>");
  // SetItem takes plain text, unlike the fixture's constructor, so markup characters come back
  // exactly as given.
  t.L->SetItem(0, u"<&>");
  EXPECT_EQ(N(t.L->GetItem(0)), "<&>");
  // Removes "b", and the items behind it move up by one.
  t.L->Delete(1);
  EXPECT_EQ(N(t.L->AsString(u",")), "<&>,c,\xF0\x9F\x98\x80");
  // Three items are left, so 3 is the first index past the end and -1 the last one before the
  // start. Reading, writing and deleting must all fail with the same error.
  for (Integer bad : {-1, 3}) {
    EXPECT_EQ(Raised([&] { t.L->GetItem(bad); }), "EListError: List index out of bounds (" + std::to_string(bad) + ")");
    EXPECT_EQ(Raised([&] { t.L->SetItem(bad, u"x"); }), Raised([&] { t.L->GetItem(bad); }));
    EXPECT_EQ(Raised([&] { t.L->Delete(bad); }), Raised([&] { t.L->GetItem(bad); }));
  }
  t.L->Clear();
  EXPECT_EQ(t.L->Count(), 0);
  EXPECT_EQ(N(t.L->AsString(u", ")), "");
  // After Clear the numbering starts again at 0, and the XML below shows that no old element
  // remained.
  EXPECT_EQ(t.L->Add(u"x"), 0);
  EXPECT_EQ(N(t.Doc->GetRootNode()->GetInnerXML()), "<t:String>x</t:String>");
  // The forwards hand the list to the serializer helper unchanged.
  EXPECT_EQ(N(t.L->AsJSON()), N(TKvEncoding::ConvertA(TKvSerializerClassHelper::AsJSON(t.L), CP_UTF8)));
  // Compared with what the helper returns, not with a fixed text, so only the forwarding and its
  // arguments are under test.
  EXPECT_EQ(N(t.L->AsXML(u"urn:x", true)),
            N(TKvEncoding::ConvertA(TKvSerializerClassHelper::AsXML(t.L, u"urn:x", true), CP_UTF8)));
}

// The serializer's text for a value, read as UTF-8 into a String so that it can be passed back to
// the deserializer.
template <class T>
String Text(T AValue) {
  return TKvEncoding::ConvertA(TKvXMLSerializer::ValueToText<T>(AValue), CP_UTF8);
}

TEST(EWSValueTexts, EnumerationsRoundTripWithoutTheirPrefix) {
  EXPECT_EQ(N(Text(TKvEWSSaveOption::soAlwaysOverwrite)), "AlwaysOverwrite");
  EXPECT_EQ(N(Text(TKvEWSSaveOption::soNeverOverwrite)), "NeverOverwrite");
  EXPECT_EQ(N(Text(TKvEWSSaveOption::soAutoResolve)), "AutoResolve");
  // Listed in the order of the enumeration, because the loop turns each index into a value. A
  // value inserted in the middle shifts every name after it.
  const char* kinds[] = {"Item", "Message", "CalendarItem", "Contact", "DistributionList",
                         "MeetingMessage", "MeetingRequest", "MeetingResponse", "MeetingCancellation", "Task",
                         "PostItem", "ReplyToItem", "ReplyAllToItem", "ForwardItem"};
  for (int i = 0; i < 14; ++i) {
    const auto v = static_cast<TItemType>(i);
    EXPECT_EQ(N(Text(v)), kinds[i]);
    // The text must also lead back to the same value, so two values may not share one text.
    EXPECT_EQ(TKvXMLDeserializer::TextToValue<TItemType>(Text(v)), v);
  }
  const char* responses[] = {"AcceptItem", "TentativelyAcceptItem", "DeclineItem", "ReplyToItem",
                             "ForwardItem", "ReplyAllToItem", "CancelCalendarItem", "RemoveItem",
                             "PostReplyItem", "SuppressReadReceipt", "AcceptSharingInvitation"};
  for (int i = 0; i < 11; ++i) {
    const auto v = static_cast<TKvEWSItemResponseType>(i);
    EXPECT_EQ(N(Text(v)), responses[i]);
    EXPECT_EQ(TKvXMLDeserializer::TextToValue<TKvEWSItemResponseType>(Text(v)), v);
  }
  EXPECT_EQ(TKvXMLDeserializer::TextToValue<TLegacyFreeBusy>(u"OOF"), TLegacyFreeBusy::lfbOOF);
  // A set goes through text as well. Only the round trip is checked, so the form of the text is
  // left open and is printed if the check fails.
  TKvEWSDayOfWeekTypes days;
  days.Include(TKvEWSDayOfWeekType::dowtMonday).Include(TKvEWSDayOfWeekType::dowtWeekendDay);
  EXPECT_TRUE(TKvXMLDeserializer::TextToValue<TKvEWSDayOfWeekTypes>(Text(days)) == days) << N(Text(days));
  // An unknown name has to raise and not fall back to some value; which error it is does not
  // matter here.
  EXPECT_NE(Raised([] { TKvXMLDeserializer::TextToValue<TItemType>(u"NoKind"); }), "nothing");
}

// An owner of two copies of one message, as an item holds them.
struct TOwner {
  // The same XML is loaded twice, so the current and the original element belong to separate
  // documents and a change to one does not show in the other.
  explicit TOwner(const String& AInner) {
    Doc = Load(u"<t:Message " + String(KTypes) + u">" + AInner + u"</t:Message>");
    Old = Load(u"<t:Message " + String(KTypes) + u">" + AInner + u"</t:Message>");
    Cur = static_cast<TEwsMessage*>(KvCreate<TKvXMLSchemaElement>(TEwsMessage::StaticClass(), Doc->GetRootNode().get()));
    Org = static_cast<TEwsMessage*>(KvCreate<TKvXMLSchemaElement>(TEwsMessage::StaticClass(), Old->GetRootNode().get()));
    // Gives the original only when it is asked for and the current element for any other source.
    // The callback captures this, so the owner must stay in place while Props exists.
    Props = New<TKvEWSProperties>(Cur, [this](TKvEWSGetDataElmSource S, bool) -> TKvXMLSchemaElement* {
      return S == TKvEWSGetDataElmSource::desOriginal ? Org : Cur;
    });
  }
  // The properties go first, because their callback hands out the two elements freed after them.
  ~TOwner() {
    KvFree(Props);
    KvFree(Cur);
    KvFree(Org);
  }
  TIntf<IKvDOMDocument> Doc, Old;
  TEwsMessage* Cur;
  TEwsMessage* Org;
  TKvEWSProperties* Props;
};

TEST(EWSDataGetValue, ByTheRequestedType) {
  TOwner o(
      u"<t:ItemId Id=\"AAMk\xE4\" ChangeKey=\"CK\"/><t:Subject>Grüße \U0001F600</t:Subject><t:Size>4096</t:Size>"
      u"<t:IsRead>true</t:IsRead>");
  // The id is put together from the two attributes of the ItemId element.
  const TItemId id = o.Props->PropertyByName(PR_ITEMID)->GetValue<TItemId>();
  EXPECT_EQ(N(id.Id), "AAMk\xC3\xA4");
  EXPECT_EQ(N(id.ChangeKey), "CK");
  TIntf<IKvDOMElement> e = o.Props->PropertyByName(PR_SUBJECT)->GetValue<TIntf<IKvDOMElement>>();
  // Compares the implementing objects, so the value has to be the very element in the current
  // document and not a copy. The local name finds it without its t: prefix.
  EXPECT_EQ(KvDOMImplementor(e.get()), KvDOMImplementor(o.Cur->AsElement()->ElementByName(u"Subject",
                                                                                          TKvDOMSelectOptions{soLocalName})
                                                            .get()));
  EXPECT_TRUE(o.Props->PropertyByName(PR_SUBJECT)->GetValue<TIntf<IKvDOMNode>>());
  EXPECT_EQ(N(o.Props->PropertyByName(PR_SUBJECT)->GetValue<String>()), "Grüße \xF0\x9F\x98\x80");
  // One element read as three types: the requested type decides the form, a number or the text
  // "4096".
  EXPECT_EQ(o.Props->PropertyByName(PR_SIZE)->GetValue<Integer>(), 4096);
  EXPECT_EQ(o.Props->PropertyByName(PR_SIZE)->GetValue<Int64>(), 4096);
  EXPECT_EQ(N(o.Props->PropertyByName(PR_SIZE)->GetValue<String>()), "4096");
  // A text property is not converted to a number. The error names the property, the type asked for
  // and the type found.
  EXPECT_EQ(Raised([&] { o.Props->PropertyByName(PR_SUBJECT)->GetValue<Integer>(); }),
            "Exception: Failed to get the value for Subject!\r\nType Integer expected, but type string returned!");
}

TEST(EWSDataGetValue, AMissingElementIsTheDOMsNotFoundError) {
  TOwner o(u"<t:Subject>s</t:Subject>");
  // The property is fetched while its element still exists; the element is then removed under it,
  // so the reads below meet the gap.
  TKvEWSProperty* p = o.Props->PropertyByName(PR_SUBJECT);
  o.Cur->AsElement()->RemoveElement(u"t:Subject");
  const std::string LId = Raised([&] { p->GetValue<TItemId>(); });
  // Without this check the comparison below would also hold if neither read raised anything.
  EXPECT_NE(LId, "nothing");
  EXPECT_EQ(Raised([&] { p->GetValue<TIntf<IKvDOMElement>>(); }), LId);
}

}  // namespace
