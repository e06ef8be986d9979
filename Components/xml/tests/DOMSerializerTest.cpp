// DOM documents and elements through the serializer registry, and the XML
// document hooks of kvcommon.
#include <gtest/gtest.h>

#include "DOMTestTools.h"
#include "uKvJSON.h"
#include "uKvSysUtils_Hooks.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLDOMSerializers.h"
#include "uKvXMLLibrary.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// An object holding a document and an element, with members on both sides.
class TDOMHolder : public TObject {
 public:
  KV_DESCRIBED_CLASS(TDOMHolder, TObject, u"uDOMSerTest")
  TDOMHolder() : FPayload(NewElement(u"payload")) {}
  ~TDOMHolder() override {
    if (FDoc) FDoc->Free();
    FPayload->Free();
  }
  String FName;
  TKvDOMDocument* FDoc = nullptr;
  TKvDOMElement* FPayload;
  Integer FAfter = 0;
};

void KvDescribeType(TKvTypeTag<TDOMHolder>, TRttiBuilder<TDOMHolder>& B) {
  B.Property<&TDOMHolder::FName, &TDOMHolder::FName>(u"Name")
      .Property<&TDOMHolder::FDoc, &TDOMHolder::FDoc>(u"Doc")
      .Property<&TDOMHolder::FPayload, &TDOMHolder::FPayload>(u"Payload")
      .Property<&TDOMHolder::FAfter, &TDOMHolder::FAfter>(u"After");
}
KV_RTTI_REGISTER(TDOMHolder)

constexpr TKvSerializeFormat KXML = TKvSerializeFormat::XML;
constexpr TKvSerializeFormat KJSON = TKvSerializeFormat::JSON;

std::string Raw(const TKvSerializedData& AData) { return std::string(AData.data(), AData.size()); }
TKvSerializedData Data(const char* AUtf8) { return TKvSerializedData(std::string(AUtf8), CP_UTF8); }

template <class F>
std::string Written(F AWrite) {
  TOwned<TMemoryStream> s(New<TMemoryStream>());
  AWrite(s.get());
  std::string r(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  if (!r.empty()) s->ReadBuffer(r.data(), static_cast<Int64>(r.size()));
  return r;
}

TEST(DOMSerializers, DocumentsWriteTheirOwnTextThroughTheRegistry) {
  TOwned<TKvDOMDocument> d(TKvDOMDocument::CreateFromXML(
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"1\">\n  <x>\u00e9</x>\n  <y/>\n</r>"));
  const std::string xml = Raw(KvSerialize(KXML, TValue::From(d.get())));
  EXPECT_EQ(xml, Written([&](TStream* s) { d->SaveToStream(s, false, false); }));
  EXPECT_EQ(xml.rfind("\xEF\xBB\xBF", 0), std::string::npos);           // no byte-order mark
  EXPECT_EQ(xml.find('\n', xml.find("?>")), std::string::npos) << xml;  // unformatted
  EXPECT_NE(xml.find("<x>\xC3\xA9</x>"), std::string::npos) << xml;

  const std::string json = Raw(KvSerialize(KJSON, TValue::From(d.get())));
  EXPECT_EQ(json, Written([&](TStream* s) { d->SaveToJSONStream(s, false, false); }));
  EXPECT_EQ(json.front(), '{') << json;
  // JSON is written only: no deserializer is registered for it.
  EXPECT_EQ(KvFindDeserializerClass(KJSON, TypeInfo<TKvDOMDocument>()), nullptr);
  EXPECT_EQ(KvFindSerializerClass(KXML, TypeInfo<TKvDOMDocument>()), TKvXMLDocSerializer::StaticClass());
}

TEST(DOMSerializers, DocumentsAreReadByTheirOwnLoad) {
  // Into an existing document: what is read is added.
  TOwned<TKvDOMDocument> d(TKvDOMDocument::Create());
  d->AddComment(u"kept");
  KvDeserialize(KXML, TValue::From(d.get()), Data("<?xml version=\"1.0\"?><r><x>1</x></r>"));
  ASSERT_NE(d->DocumentElement(), nullptr);
  EXPECT_EQ(d->DocumentElement()->GetXML(), u"<r><x>1</x></r>");
  EXPECT_NE(d->GetXML().find(u"<!--kept-->"), String::npos);

  // Without an instance the deserializer makes the document.
  TKvDeserializer* ds = KvCreateDeserializer(KXML, nullptr, TypeInfo<TKvDOMDocument>());
  TOwned<TKvDeserializer> g(ds);
  TOwned<TMemoryStream> s(New<TMemoryStream>());
  s->WriteBuffer("<a b=\"2\"/>", 10);
  s->SetPosition(0);
  ds->Deserialize(s.get());
  TOwned<TKvDOMDocument> made(dynamic_cast<TKvDOMDocument*>(static_cast<TObject*>(ds->GetInstancePtr())));
  ASSERT_NE(made.get(), nullptr);
  EXPECT_EQ(made->DocumentElement()->GetXML(), u"<a b=\"2\" />");

  EXPECT_THROW(KvDeserialize(KXML, TValue::From(d.get()), Data("<unclosed>")), EKvDomException);
}

TEST(DOMSerializers, ElementsWriteAndAddToThemselves) {
  TDocFixture f(u"root");
  TKvDOMElement* e = NewElement(u"item");
  f.Root->AppendChild(e);
  e->SetAttribute(u"k", u"v");
  e->AppendChild(NewElement(u"first"));
  EXPECT_EQ(Raw(KvSerialize(KXML, TValue::From(e))), "<item k=\"v\"><first /></item>");

  // Read below the element, after its present children; nothing removed.
  KvDeserialize(KXML, TValue::From(e), Data("<second>\xC3\xA9</second><third/>"));
  EXPECT_EQ(e->GetXML(), u"<item k=\"v\"><first /><second>\u00e9</second><third /></item>");

  // A detached element is written as UTF-8.
  TOwned<TKvDOMElement> lone(NewElement(u"lone"));
  lone->AppendChild(New<TKvDOMText>())->SetNodeValue(u"\u00e9");
  EXPECT_EQ(Raw(KvSerialize(KXML, TValue::From(lone.get()))), "<lone>\xC3\xA9</lone>");
}

// Characters of one, two, three and four UTF-8 bytes, written in the
// element's document's encoding and read back by the element deserializer.
TEST(DOMSerializers, ElementsTravelInTheirDocumentsEncoding) {
  const String LText = u"a\u00e9\u20ac\U0001F600";
  struct TCase {
    const char16_t* Encoding;  // empty: none set
    std::string Bytes;
  } LCases[] = {
      {u"", "<e>a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</e>"},
      {u"UTF-8", "<e>a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</e>"},
      {u"ISO-8859-1", "<e>a\xE9&#8364;&#128512;</e>"},
      {u"windows-1252", "<e>a\xE9\x80&#128512;</e>"},
      {u"UTF-16", std::string("<\0e\0>\0a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE<\0/\0e\0>\0", 24)},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(StringToUtf8(c.Encoding));
    // A document as an application makes one, its encoding set or not.
    TOwned<TKvDOMDocument> d(TKvDOMDocument::Create());
    if (*c.Encoding) d->SetEncoding(c.Encoding);
    TKvDOMElement* r = NewElement(u"r");
    d->AppendChild(r);
    TKvDOMElement* e = NewElement(u"e");
    r->AppendChild(e)->AppendChild(New<TKvDOMText>())->SetNodeValue(LText);
    const TKvSerializedData LData = KvSerialize(KXML, TValue::From(e));
    EXPECT_EQ(Raw(LData), c.Bytes);

    TKvDOMElement* into = NewElement(u"into");
    r->AppendChild(into);
    KvDeserialize(KXML, TValue::From(into), LData);
    ASSERT_EQ(into->ChildNodes()->Count(), 1);
    EXPECT_EQ(into->ChildNodes()->GetItem(0)->NodeName(), u"e");
    EXPECT_EQ(into->Text(), LText);
  }
  // A detached element reads back what it wrote, too.
  TOwned<TKvDOMElement> lone(NewElement(u"lone"));
  lone->AppendChild(New<TKvDOMText>())->SetNodeValue(LText);
  TOwned<TKvDOMElement> back(NewElement(u"back"));
  KvDeserialize(KXML, TValue::From(back.get()), KvSerialize(KXML, TValue::From(lone.get())));
  EXPECT_EQ(back->Text(), LText);
}

TEST(DOMSerializers, AnElementIsNeverCreatedByTheDeserializer) {
  TKvDeserializer* ds = KvCreateDeserializer(KXML, nullptr, TypeInfo<TKvDOMElement>());
  TOwned<TKvDeserializer> g(ds);
  TOwned<TMemoryStream> s(New<TMemoryStream>());
  s->WriteBuffer("<x/>", 4);
  s->SetPosition(0);
  try {
    ds->Deserialize(s.get());
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"Not supported");
  }
}

void FillHolder(TDOMHolder& AHolder) {
  AHolder.FName = u"n";
  AHolder.FDoc = TKvDOMDocument::CreateFromXML(
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--top--><r a=\"1&amp;2\" xmlns:p=\"urn:p\"><p:x>\u00e9 &lt;</p:x>"
      u"<y/><![CDATA[<raw>]]><?pi d?><!--in--></r>");
  AHolder.FPayload->SetAttribute(u"k", u"v\"w");
  AHolder.FPayload->AppendChild(New<TKvDOMComment>())->SetNodeValue(u"note");
  AHolder.FPayload->AppendChild(NewElement(u"first"))->AppendChild(New<TKvDOMText>())->SetNodeValue(u"1 < 2");
  AHolder.FAfter = 7;
}

TEST(DOMSerializers, MembersAreWrittenAsTheirMarkupAndReadBack) {
  TDOMHolder h;
  FillHolder(h);
  const std::string xml = Raw(KvSerialize(KXML, TValue::From(&h)));
  const std::string LDoc =
      "<!--top--><r a=\"1&amp;2\" xmlns:p=\"urn:p\"><p:x>\xC3\xA9 &lt;</p:x><y /><![CDATA[<raw>]]><?pi d?><!--in--></r>"
      "</Doc>";
  EXPECT_NE(xml.find(LDoc), std::string::npos) << xml;
  EXPECT_NE(xml.find("<payload k=\"v&quot;w\"><!--note--><first>1 &lt; 2</first></payload></Payload>"), std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("<?xml"), std::string::npos) << xml;  // no declaration inside an element
  // The whole text is well-formed.
  TOwned<TKvDOMDocument> LWhole(TKvDOMDocument::CreateFromXML(Utf8ToString(xml)));
  EXPECT_NE(LWhole->DocumentElement(), nullptr);

  // A nil document member is made; the element member takes the written
  // element's attributes and content; later members still arrive.
  TDOMHolder back;
  KvDeserialize(KXML, TValue::From(&back), Data(xml.c_str()));
  EXPECT_EQ(back.FName, u"n");
  ASSERT_NE(back.FDoc, nullptr);
  ASSERT_NE(back.FDoc->DocumentElement(), nullptr);
  // Everything but the declaration, which a member does not carry.
  String LWant = h.FDoc->GetXML();
  LWant.erase(0, LWant.find(u"?>") + 2);
  EXPECT_EQ(back.FDoc->GetXML(), Trim(LWant));
  EXPECT_EQ(back.FPayload->GetXML(), h.FPayload->GetXML());
  EXPECT_EQ(back.FAfter, 7);

  // Into a present document and element: added, nothing removed.
  KvDeserialize(KXML, TValue::From(&back), Data(xml.c_str()));
  EXPECT_EQ(back.FPayload->GetXML(),
            u"<payload k=\"v&quot;w\"><!--note--><first>1 &lt; 2</first><!--note--><first>1 &lt; 2</first></payload>");

  // Nil and empty members stay so.
  TDOMHolder empty;
  const std::string LEmpty = Raw(KvSerialize(KXML, TValue::From(&empty)));
  TDOMHolder back2;
  KvDeserialize(KXML, TValue::From(&back2), Data(LEmpty.c_str()));
  EXPECT_EQ(back2.FDoc, nullptr) << LEmpty;
  EXPECT_EQ(back2.FPayload->GetXML(), u"<payload />");
}

TEST(DOMSerializers, ADocumentMemberIsWrittenAsItsJSON) {
  TDOMHolder h;
  FillHolder(h);
  const std::string json = Raw(KvSerialize(KJSON, TValue::From(&h)));
  const std::string LDoc = Written([&](TStream* s) { h.FDoc->SaveToJSONStream(s, false, false); });
  EXPECT_NE(json.find("\"doc\":" + LDoc + ","), std::string::npos) << json;
  EXPECT_TRUE(PythonParses(json)) << json;
  // No JSON deserializer is registered for documents. The document's JSON
  // names no class, so a nil member stays nil and the rest arrives; a
  // present document cannot take it.
  TDOMHolder back;
  KvDeserialize(KJSON, TValue::From(&back), Data(json.c_str()));
  EXPECT_EQ(back.FDoc, nullptr);
  EXPECT_EQ(back.FAfter, 7);
  back.FDoc = TKvDOMDocument::Create();
  try {
    KvDeserialize(KJSON, TValue::From(&back), Data(json.c_str()));
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"There is no registered JSON deserializer for uKvXMLDOM.TKvDOMDocument!");
  }
}

TEST(XMLDocumentHooks, ValuesByLocalNameWithoutRegardToCase) {
  TIntf<IInterface> doc = KvCreateXMLDoc(
      u"<p:Order xmlns:p=\"urn:o\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      u"xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
      u"<p:Name>a &amp; b</p:Name><p:Count xsi:type=\"xs:int\">42</p:Count></p:Order>");
  ASSERT_TRUE(doc);
  struct TCase {
    const char16_t* Path;
    Variant Expected;
  } LCases[] = {
      {u"name", Variant(String(u"a & b"))},
      {u"NAME", Variant(String(u"a & b"))},
      {u"/ORDER/Name", Variant(String(u"a & b"))},
      {u"count", Variant(Integer(42))},
      {u"missing", Variant::Unassigned()},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(StringToUtf8(c.Path));
    const Variant v = KvGetXMLDocValue(doc.get(), c.Path);
    EXPECT_EQ(v.VarType(), c.Expected.VarType());
    if (!c.Expected.IsEmpty()) {
      EXPECT_EQ(v.AsString(), c.Expected.AsString());
    }
  }
  // The document's own case setting does not change what the hook matches.
  TIntf<IKvDOMDocument> d = KvQueryIntf<IKvDOMDocument>(doc.get());
  d->SetCaseSensitive(true);
  EXPECT_FALSE(d->SelectSingleElement(u"/ORDER/NAME", {}));
  EXPECT_EQ(KvGetXMLDocValue(doc.get(), u"/ORDER/NAME").AsString(), u"a & b");
}

TEST(XMLDocumentHooks, StayAfterASecondLoadAndOneUnload) {
  KvXMLInitialization();
  KvXMLFinalization();
  TIntf<IInterface> doc = KvCreateXMLDoc(u"<r><v>x</v></r>");
  EXPECT_EQ(KvGetXMLDocValue(doc.get(), u"v").AsString(), u"x");
  EXPECT_EQ(KvFindSerializerClass(TKvSerializeFormat::XML, TypeInfo<TKvDOMElement>()),
            TKvDOMElementSerializer::StaticClass());
}

TEST(XMLDocumentHooks, Failures) {
  EXPECT_THROW(KvCreateXMLDoc(u"<r><unclosed></r>"), EKvDomException);
  TIntf<IInterface> doc = KvCreateXMLDoc(u"<r/>");
  try {
    KvGetXMLDocValue(doc.get(), u"");
    FAIL() << "no exception";
  } catch (const EKvDomNotFound& E) {
    EXPECT_EQ(E.Message(), u"The specified nodePath is empty!");
  }
  // Another kind of document is not taken for an XML one.
  TIntf<IInterface> json = KvCreateJSONDoc(u"{\"r\":1}");
  EXPECT_THROW(KvGetXMLDocValue(json.get(), u"r"), EInvalidCast);
}

}  // namespace
