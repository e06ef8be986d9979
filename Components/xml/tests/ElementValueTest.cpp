// Element text content and typed values, with and without xsi:type/xsi:nil.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "DOMTestTools.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

using namespace Korvane;
using KvDOMTest::TOwned;

namespace {

std::string U8(const String& s) { return StringToUtf8(s); }

// The caller owns the returned document, so each use in these tests hands it straight to a TOwned.
TKvDOMDocument* Load(const String& AXML) {
  TKvDOMDocument* d = New<TKvDOMDocument>();
  d->LoadFromXML(AXML);
  return d;
}

// The root declares both xsi and xsd, which the typed setters need before they write an xsi:type;
// its one child v starts empty and untyped.
const char16_t cSchemaRoot[] =
    u"<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    u"<v/></r>";

TEST(ElementValue, TextContentAndSetNodeValue) {
  TOwned<TKvDOMDocument> d(Load(u"<r>a&amp;b<!--c--><![CDATA[<d>]]><e>f<g>h</g></e>i</r>"));
  TKvDOMElement* r = d->DocumentElement();
  // The value joins the element's own text and CDATA in order, unescaped: a&b, then <d>, then i.
  // The comment and the content of e are left out.
  EXPECT_EQ(r->NodeValue(), u"a&b<d>i");
  EXPECT_EQ(r->AsString(), u"a&b<d>i");
  // Text also takes in the comment's c and the descendants, but not in document order: the
  // element's own character nodes come first (a&b, c, <d>, i), then f from e and h from g.
  EXPECT_EQ(r->Text(), u"a&bc<d>ifh");
  // Setting the value drops the old text nodes and the comment, keeps the CDATA and the child
  // element, and appends the new text after them, escaped on output.
  r->SetNodeValue(u"x<y");
  EXPECT_EQ(r->XML(), u"<r><![CDATA[<d>]]><e>f<g>h</g></e>x&lt;y</r>");
  EXPECT_EQ(r->CharNodes()->Count(), 2);
  EXPECT_EQ(r->InnerXML(), u"<e>f<g>h</g></e>");
  // Inner XML covers the child elements here, so an empty string removes e while the CDATA and the
  // text stay.
  r->SetInnerXML(u"");
  EXPECT_EQ(r->XML(), u"<r><![CDATA[<d>]]>x&lt;y</r>");
  r->SetInnerXML(u"<p q=\"1\"/><s>t</s>");
  EXPECT_EQ(r->XML(), u"<r><![CDATA[<d>]]>x&lt;y<p q=\"1\" /><s>t</s></r>");
  EXPECT_EQ(r->ElementCount(), 2);
  // The Ex setter takes text that is already escaped, so &amp; reads back as a single & behind the
  // kept CDATA.
  r->SetNodeValueEx(u"&amp;");
  EXPECT_EQ(r->NodeValue(), u"<d>&");
}

// A text moved out and in again is the same escaped text; an element with
// anything but one text node as character data gives nothing and keeps it.
TEST(ElementValue, TextTakenOutAndSetBackWithoutACopy) {
  // Text is the escaped form as taken out; After is the XML of the element once the call returns,
  // which in the false rows still holds all its content.
  struct TCase {
    const char16_t* XML;
    bool Taken;
    const char16_t* Text;
    const char16_t* After;
  };
  const TCase cCases[] = {
      {u"<r>a&amp;b<e/></r>", true, u"a&amp;b", u"<r><e /></r>"},
      {u"<r><e/></r>", false, u"", u"<r><e /></r>"},
      {u"<r>a<!--c--></r>", false, u"", u"<r>a<!--c--></r>"},
      {u"<r><![CDATA[x]]></r>", false, u"", u"<r><![CDATA[x]]></r>"},
      {u"<r>a<e/>b</r>", false, u"", u"<r>a<e />b</r>"},
  };
  for (const TCase& c : cCases) {
    SCOPED_TRACE(U8(c.XML));
    TOwned<TKvDOMDocument> d(Load(c.XML));
    TKvDOMElement* r = d->DocumentElement();
    String LText;
    EXPECT_EQ(r->TakeNodeValueEx(LText), c.Taken);
    EXPECT_EQ(LText, c.Text);
    EXPECT_EQ(r->XML(), c.After);
    if (!c.Taken) continue;
    TOwned<TKvDOMDocument> o(Load(u"<o/>"));
    // The taken text is still escaped and has to go back through the Ex setter; SetNodeValue would
    // escape its ampersand a second time.
    o->DocumentElement()->SetNodeValueEx(std::move(LText));
    EXPECT_EQ(o->DocumentElement()->XML(), u"<o>a&amp;b</o>");
    EXPECT_EQ(o->DocumentElement()->NodeValue(), u"a&b");
  }
}

TEST(ElementValue, PlainSettersWriteTextOnly) {
  TOwned<TKvDOMDocument> d(Load(cSchemaRoot));
  TKvDOMElement* v = d->DocumentElement()->FirstElement();
  // Both schema namespaces are in scope and the mode is on after loading, so without this call
  // SetAsInteger would add xsi:type="xsd:int".
  d->SetUseSchemaInstance(false);
  v->SetAsInteger(5);
  EXPECT_EQ(v->XML(), u"<v>5</v>");
  v->SetAsString(u"a<b");
  EXPECT_EQ(v->XML(), u"<v>a&lt;b</v>");
  EXPECT_EQ(v->AsString(), u"a<b");
  v->SetAsBoolean(true);
  EXPECT_EQ(v->XML(), u"<v>true</v>");
  EXPECT_TRUE(v->AsBoolean());
  v->SetAsDouble(1.5);
  EXPECT_EQ(v->AsDouble(), 1.5);
  v->SetAsInt64(-9000000000);
  EXPECT_EQ(v->AsInt64(), -9000000000);
  // The milliseconds are written with three digits, 10 becoming .010, and the value read back must
  // equal the original exactly.
  v->SetAsDateTime(TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 10)));
  EXPECT_EQ(v->XML(), u"<v>2024-03-05T07:08:09.010</v>");
  EXPECT_EQ(double(v->AsDateTime()), double(EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 10)));
  // Text that fits none of the types makes each typed getter fall back to its zero value.
  v->SetAsString(u"abc");
  EXPECT_EQ(v->AsInteger(), 0);  // getters do not raise
  EXPECT_EQ(v->AsDouble(), 0.0);
  EXPECT_FALSE(v->AsBoolean());
  EXPECT_EQ(v->AsDateTime(), 0.0);
  v->SetValue(Variant(3));
  EXPECT_EQ(v->XML(), u"<v>3</v>");
  EXPECT_EQ(v->Value().VarType(), varUString);  // untyped: the text
}

TEST(ElementValue, SchemaInstanceModeTypesAndNil) {
  TOwned<TKvDOMDocument> d(Load(cSchemaRoot));
  ASSERT_TRUE(d->UseSchemaInstance());
  TKvDOMElement* v = d->DocumentElement()->FirstElement();
  v->SetAsInteger(5);
  EXPECT_EQ(v->XML(), u"<v xsi:type=\"xsd:int\">5</v>");
  EXPECT_EQ(v->Value().VarType(), varInteger);
  EXPECT_EQ(v->Value().AsInteger(), 5);
  // Null is stored as xsi:nil="true" with the text emptied; the next non-null value has to remove
  // that attribute, or the element would go on reading as Null.
  v->SetValue(Variant::Null());
  EXPECT_EQ(v->GetAttribute(u"xsi:nil"), u"true");
  EXPECT_EQ(v->NodeValue(), u"");
  EXPECT_TRUE(v->Value().IsNull());
  v->SetValue(Variant(3));
  EXPECT_FALSE(v->HasAttribute(u"xsi:nil", {soQualifiedName}));
  EXPECT_EQ(v->Value().AsInteger(), 3);
  // A setter of another type replaces the xsi:type left by the earlier ones instead of keeping it.
  v->SetAsString(u"a<b");
  EXPECT_EQ(v->XML(), u"<v xsi:type=\"xsd:string\">a&lt;b</v>");
  v->SetAsBoolean(false);
  EXPECT_EQ(v->Value().VarType(), varBoolean);
  v->SetValueEx(TValue::From(2.5));
  EXPECT_EQ(v->XML(), u"<v xsi:type=\"xsd:double\">2.5</v>");
  EXPECT_EQ(v->ValueEx().AsExtended(), 2.5);
  v->SetValueEx(TValue());
  EXPECT_TRUE(v->ValueEx().IsEmpty());
  // Without the schema namespace declared only the text is written.
  TOwned<TKvDOMDocument> d2(Load(u"<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><v/></r>"));
  // Here xsi is declared but xsd is not, so there is no prefix for a type name and the 5 goes in
  // untyped, although the mode has not been switched off.
  TKvDOMElement* w = d2->DocumentElement()->FirstElement();
  w->SetAsInteger(5);
  EXPECT_EQ(w->XML(), u"<v>5</v>");
}

TEST(ElementValue, ReadingByTypeAttribute) {
  TOwned<TKvDOMDocument> d(Load(
      u"<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
      u"<a xsi:nil=\"false\">7</a><b/><c>7</c><d xsi:type=\"xsd:time\">10:20:30</d><e xsi:type=\"time\">10:20:30</e>"
      u"<f xsi:type=\"xsd:base64Binary\">QUI=</f><g xsi:type=\"\">1</g><h xsi:type=\"xsd:long\">-5</h>"
      u"<i xsi:type=\"xsd:unsignedByte\">300</i></r>"));
  TKvDOMElement* r = d->DocumentElement();
  // The nil attribute counts by being there: a reads as Null although it says "false" and holds 7.
  // The empty, untyped b gives Null as well.
  EXPECT_TRUE(r->GetChildElementValue(Variant(u"a")).IsNull());
  EXPECT_TRUE(r->GetChildElementValue(Variant(u"b")).IsNull());
  const Variant c = r->GetChildElementValue(Variant(u"c"));
  EXPECT_EQ(c.VarType(), varUString);
  EXPECT_EQ(c.AsString(), u"7");
  // The type name is matched with or without its prefix: xsd:time and plain time give the same
  // date variant.
  for (const char16_t* n : {u"d", u"e"}) {
    const Variant t = r->GetChildElementValue(Variant(n));
    EXPECT_EQ(t.VarType(), varDate) << U8(n);
    EXPECT_NEAR(t.AsDouble(), double(EncodeTime(10, 20, 30, 0)), 1e-9);
  }
  const Variant f = r->GetChildElementValue(Variant(u"f"));
  EXPECT_EQ(f.AsString(), u"QUI=");  // kept encoded
  // The message is checked too, which EXPECT_THROW cannot do, hence the try block; ADD_FAILURE
  // marks the case where nothing is thrown.
  try {
    r->GetChildElementValue(Variant(u"g"));
    ADD_FAILURE();
  } catch (const EKvDomException& e) {
    EXPECT_EQ(e.Message(), u"The type attribute does not contain valid typeinfo.");
  }
  // An integer variant selects the child by zero-based position: a is 0, so 7 is h. A position
  // past the end, such as 99 below, gives Null instead of raising.
  const Variant h = r->GetChildElementValue(Variant(7));
  EXPECT_EQ(h.VarType(), varInt64);
  EXPECT_EQ(h.AsInt64(), -5);
  // 300 is above 255, the top of an unsigned byte, and the conversion raises rather than wrapping.
  EXPECT_THROW(r->GetChildElementValue(Variant(u"i")), EConvertError);
  EXPECT_TRUE(r->GetChildElementValue(Variant(99)).IsNull());
  EXPECT_EQ(r->FirstElement()->ValueEx().IsEmpty(), true);  // nil
  EXPECT_EQ(r->ElementByName(u"c", {})->ValueEx().AsString(), u"7");
  EXPECT_EQ(r->ElementByName(u"h", {})->ValueEx().AsInt64(), -5);
}

TEST(ElementValue, CDATAByIndexAndNormalizing) {
  TOwned<TKvDOMDocument> d(Load(u"<r/>"));
  TKvDOMElement* r = d->DocumentElement();
  // Asking for index 0 of an element without CDATA creates the section; asking again returns the
  // same node. With one section present, index 2 raises, as does a negative index.
  TKvDOMCDATA* c0 = r->CDATA(0);
  ASSERT_NE(c0, nullptr);
  EXPECT_EQ(r->CDATACount(), 1);
  EXPECT_EQ(r->CDATA(0), c0);
  try {
    r->CDATA(2);
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"There is no CDATA element with index 2!");
  }
  EXPECT_THROW(r->CDATA(-1), EListError);

  TOwned<TKvDOMDocument> n(Load(u"<r/>"));
  TKvDOMElement* e = n->DocumentElement();
  e->AddText(u"a");
  e->AddText(u"<");
  e->AddText(u"b");
  e->AddComment(u"c");
  e->AddText(u"d");
  e->AddCDATA(u"e");
  e->AddText(u"f");
  e->AddText(u"g");
  // Neighbouring text nodes merge, but not across a comment or CDATA: the eight nodes become a<b,
  // the comment, d, the CDATA and fg.
  e->NormalizeTextNodes();
  EXPECT_EQ(e->ChildNodes()->Count(), 5);
  EXPECT_EQ(e->XML(), u"<r>a&lt;b<!--c-->d<![CDATA[e]]>fg</r>");
}

}  // namespace

namespace {

// The UTF-8 bytes of the node as saved.
std::string Saved(TKvDOMNode* ANode) {
  TKvStringStream* s = TKvStringStream::Create(CP_UTF8, 4096);
  ANode->SaveToStream(s, CP_UTF8, false);
  // The bytes are copied out with their explicit size before Free, because the buffer belongs to
  // the stream.
  std::string r(static_cast<const char*>(s->Buffer()), static_cast<size_t>(s->Size()));
  s->Free();
  return r;
}

}  // namespace

// Bytes held as such read and write as their Base64, the same whole and in
// pieces; moved out and in, copied, or overwritten as text.
TEST(ElementValue, BinaryValueReadsAndWritesAsBase64) {
  struct TCase {
    std::string_view Bytes;
    const char* Text;
  };
  using namespace std::string_view_literals;
  // Lengths 0 to 6 go through every padding remainder. The sv suffix keeps the trailing NUL of the
  // last row, so three bytes are encoded: FF FE 00 gives //4A.
  const TCase cCases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\x00"sv, "//4A"}};
  for (const TCase& c : cCases) {
    SCOPED_TRACE(c.Text);
    TOwned<TKvDOMDocument> d(Load(u"<r>old<!--c--><![CDATA[k]]><e/></r>"));
    TKvDOMElement* r = d->DocumentElement();
    const std::string LBytes(c.Bytes);
    // The binary node replaces the text and the comment and lands after e, while the CDATA stays.
    // A copy is passed because LBytes is compared again later.
    TKvDOMBinaryText* b = r->SetBinaryValue(std::string(LBytes));
    const String LText = Utf8ToString(c.Text);
    EXPECT_EQ(b->TextLength(), LText.size());
    EXPECT_EQ(r->NodeValue(), u"k" + LText);
    EXPECT_EQ(r->XML(), u"<r><![CDATA[k]]><e />" + LText + u"</r>");
    EXPECT_EQ(Saved(r), "<r><![CDATA[k]]><e />" + std::string(c.Text) + "</r>");
    // The clone is not attached to the document, so it needs an owner of its own.
    TOwned<TKvDOMNode> LCopy(r->CloneNode(true));
    EXPECT_EQ(LCopy->XML(), r->XML());
    // CDATA beside it: not the only character data.
    std::string LOut;
    EXPECT_EQ(r->BinaryValue(), nullptr);
    EXPECT_FALSE(r->TakeBinaryValue(LOut));
    r->RemoveChild(r->CDATA(0));
    // This holds for the empty row too: a binary value of no bytes is still a value, distinct from
    // the null pointer that means none.
    ASSERT_NE(r->BinaryValue(), nullptr);
    EXPECT_EQ(*r->BinaryValue(), LBytes);
    // Not plain text: the text-moving calls leave it alone.
    String LTaken;
    EXPECT_FALSE(r->TakeNodeValueEx(LTaken));
    ASSERT_TRUE(r->TakeBinaryValue(LOut));
    EXPECT_EQ(LOut, LBytes);
    EXPECT_EQ(r->XML(), u"<r><e /></r>");
    EXPECT_EQ(r->BinaryValue(), nullptr);
    // Set as text, it is text.
    b = r->SetBinaryValue(std::move(LOut));
    // Writing text through the node pointer itself turns it into ordinary text: its bytes are gone
    // and the content is escaped like any other.
    b->SetNodeValue(u"a<b");
    EXPECT_EQ(b->Bytes(), nullptr);
    EXPECT_EQ(r->XML(), u"<r><e />a&lt;b</r>");
    EXPECT_FALSE(r->TakeBinaryValue(LOut));
  }
}

// A value longer than a piece of the writer: the text written in pieces is
// the text made whole, for UTF-8 and UTF-16.
TEST(ElementValue, LargeBinaryValueIsWrittenInWholeGroups) {
  // The sizes leave remainders of 0, 1 and 2 bytes after whole groups of three, so the ending is
  // tried without padding, with two = signs and with one.
  for (const size_t LSize : {size_t(3 * 4096), size_t(3 * 4096 + 1), size_t(3 * 4096 * 5 + 2)}) {
    SCOPED_TRACE(LSize);
    std::string LBytes(LSize, '\0');
    // The shifted term keeps the pattern from repeating every 256 bytes, so that a piece written
    // twice or out of place would show.
    for (size_t i = 0; i < LSize; ++i) LBytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    TOwned<TKvDOMDocument> d(Load(u"<r/>"));
    TKvDOMElement* r = d->DocumentElement();
    r->SetBinaryValue(std::move(LBytes));
    const String LWhole = r->NodeValue();
    // Every started group of three bytes gives four characters: 12289 bytes make 4097 groups and
    // 16388 characters.
    EXPECT_EQ(LWhole.size(), (LSize + 2) / 3 * 4);
    EXPECT_EQ(r->XML(), u"<r>" + LWhole + u"</r>");
    EXPECT_EQ(Saved(r), "<r>" + StringToUtf8(LWhole) + "</r>");
  }
}
