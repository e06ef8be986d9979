// The server copy of a bound element: a document of its own holding what a
// parse of the element's text would hold, sharing nothing with the answer.
#include <gtest/gtest.h>

#include <vector>

#include "uKvEWSItem.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

// Every node below ANode in document order, one line each: kind, name, URI,
// value, and for elements whether they keep blank text.
std::vector<std::string> Shape(TKvDOMNode* ANode) {
  std::vector<std::string> r;
  std::vector<TKvDOMNode*> LPending{ANode};
  while (!LPending.empty()) {
    TKvDOMNode* n = LPending.back();
    LPending.pop_back();
    std::string LLine = std::to_string(static_cast<int>(n->NodeType())) + " " + N(n->QualifiedName()) + " {" +
                        N(n->NamespaceURI()) + "} [" + N(n->NodeValue()) + "]";
    if (n->NodeType() == ntElement) LLine += n->GetPreserveSpace() ? " preserve" : "";
    r.push_back(LLine);
    for (auto i = n->Children().size(); i-- > 0;) LPending.push_back(n->Children()[i]);
  }
  return r;
}

const char16_t CTypes[] = u"http://schemas.microsoft.com/exchange/services/2006/types";

TEST(EWSServerCopy, HoldsWhatAParseOfTheElementsTextHolds) {
  // Each element is the "Item" below an answer-like context that declares
  // the prefix t and a default namespace above it.
  const struct {
    const char* Name;
    const char16_t* Item;
  } cases[] = {
      {"empty", u"<t:Item/>"},
      {"one character", u"<t:Item>x</t:Item>"},
      {"fields and attributes",
       u"<t:Item><t:ItemId Id=\"A&amp;B\" ChangeKey=\"C&quot;K\"/><t:Subject>a &lt;b&gt; &amp; c</t:Subject>"
       u"<t:Body BodyType=\"HTML\">&lt;p&gt;Gr\u00fc\u00dfe \u4f1a\u8bae \U0001F600&lt;/p&gt;</t:Body></t:Item>"},
      {"own declarations",
       u"<t:Item xmlns:x=\"urn:x\" xmlns=\"urn:d\"><x:A x:b=\"1\">v</x:A><C>w</C><t:D/></t:Item>"},
      {"a prefix declared again", u"<t:Item><t:A xmlns:t=\"urn:other\"><t:B/></t:A><t:C/></t:Item>"},
      {"blank text kept and dropped",
       u"<t:Item><t:A xml:space=\"preserve\">  <t:B> </t:B></t:A><t:C>  </t:C><t:D> x </t:D></t:Item>"},
      {"CDATA, comments and instructions",
       u"<t:Item><t:A><![CDATA[<not> & markup]]></t:A><!-- note --><?pi data?><t:B>x<!--c-->y</t:B></t:Item>"},
      {"unprefixed in the default namespace", u"<Item><Subject>s</Subject></Item>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const String LText = String(u"<s:Envelope xmlns:s=\"urn:s\" xmlns=\"urn:default\"><s:Body><m:R xmlns:m=\"urn:m\" "
                                u"xmlns:t=\"") +
                         CTypes + u"\">" + c.Item + u"</m:R></s:Body></s:Envelope>";
    TIntf<IKvDOMDocument> LAnswer = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(LText));
    TIntf<IKvDOMElement> LItem =
        LAnswer->SelectSingleElement(u"Body/R/*", TKvDOMSelectOptions{soRaise, soLocalName});
    TIntf<IKvDOMDocument> LReparsed = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(LItem->GetXML()));
    TIntf<IKvDOMDocument> LCopy = KvEWSItemDetail::CloneDocument(LItem.get());
    EXPECT_EQ(Shape(KvDOMNodeOf<TKvDOMNode>(LCopy.get())), Shape(KvDOMNodeOf<TKvDOMNode>(LReparsed.get())));
    EXPECT_EQ(N(LCopy->GetXML()), N(LReparsed->GetXML()));
    EXPECT_EQ(N(LCopy->GetRootNode()->GetXML()), N(LItem->GetXML()));
  }
}

TEST(EWSServerCopy, SharesNothingWithTheAnswer) {
  const String LText = String(u"<m:R xmlns:m=\"urn:m\" xmlns:t=\"") + CTypes +
                       u"\"><t:Item Id=\"1\"><t:Subject>old</t:Subject><t:Body>text &amp; more</t:Body></t:Item></m:R>";
  TIntf<IKvDOMDocument> LAnswer = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(LText));
  TIntf<IKvDOMElement> LItem = LAnswer->SelectSingleElement(u"Item", TKvDOMSelectOptions{soRaise, soLocalName});
  TIntf<IKvDOMDocument> LCopy = KvEWSItemDetail::CloneDocument(LItem.get());
  const std::string LBefore = N(LCopy->GetXML());
  // Edits of the working copy leave the server copy as it was...
  LItem->SelectSingleElement(u"Subject", TKvDOMSelectOptions{soRaise, soLocalName})->SetAttrib(u"x", u"new");
  LItem->SetAttrib(u"Id", u"2");
  LItem->AddElement(u"t:Added");
  EXPECT_EQ(N(LCopy->GetXML()), LBefore);
  // ...and edits of the copy the answer.
  TIntf<IKvDOMElement> LCopied = LCopy->GetRootNode();
  LCopied->SelectSingleElement(u"Body", TKvDOMSelectOptions{soRaise, soLocalName})->AddElement(u"t:Inside");
  LCopied->SetAttrib(u"Id", u"3");
  EXPECT_EQ(N(LItem->GetXML()).find("Inside"), std::string::npos);
  EXPECT_EQ(N(LItem->GetAttrib(u"Id")), "2");
  // The answer gone, the copy stands alone (the sanitizer sees any read of
  // freed nodes).
  LItem = nullptr;
  LAnswer = nullptr;
  EXPECT_EQ(N(LCopied->SelectSingleElement(u"Subject", TKvDOMSelectOptions{soRaise, soLocalName})->GetText()), "old");
  EXPECT_EQ(N(LCopied->GetAttrib(u"Id")), "3");
}

}  // namespace
