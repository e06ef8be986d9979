/*
 * Builds DOM nodes from the events of a SAX reader, for XML or JSON, below the node that a load
 * was called on. FDOMNode is the cursor the handlers share: StartElement attaches a new element
 * and moves down to it, EndElement moves back to the parent, and text, comments and instructions
 * are appended where it stands. LoadFromStream makes a parser for one load and routes its warnings
 * and errors to the node's own DoDOMParse methods.
 */
#include "uKvXMLDOMParser.h"

namespace Korvane {

TKvDOMParser::~TKvDOMParser() {
  if (FReader) FReader->Free();
}

HRESULT TKvDOMParser::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler, IKvSAXLexicalHandler>(this, AIID, AObj))
    return S_OK;
  *AObj = nullptr;
  return E_NOINTERFACE;
}

void TKvDOMParser::Parse(TStream* AStream, Word AStreamCodePage) {
  // The first character after the blanks tells XML from JSON.
  TKvSAXReader* LReader;
  if (KvStreamStartsWithLt(AStream, AStreamCodePage)) {
    auto* LXML = TKvSAXXMLReader::Create();
    // True only when the load target is a document; a load into an element passes false.
    LXML->SetSingleRoot(FDOMNode->NodeType() == ntDocument);
    LReader = LXML;
  } else
    LReader = TKvSAXJSONReader::Create();
  FReader = LReader;
  LReader->SetErrorHandler(this);
  LReader->SetLexicalHandler(this);
  LReader->SetContentHandler(this);
  try {
    LReader->ParseStream(AStream, AStreamCodePage, String());
  } catch (...) {
    // Cleared before the reader is freed, so the destructor cannot free it a second time.
    FReader = nullptr;
    LReader->Free();
    throw;
  }
  FReader = nullptr;
  LReader->Free();
}

// The element gets its name, attributes and namespace before it joins the tree.
void TKvDOMParser::StartElement(const KvXMLString& ANamespaceURI, const KvXMLString& /*ALocalName*/,
                                const KvXMLString& AQName, IKvSAXAttributes* AAttributes) {
  auto* LElement = New<TKvDOMElement>();
  try {
    LElement->SetQualifiedName(AQName);
    bool LSchemaInstance = false;
    for (PKvSAXXMAttribute a = AAttributes->FirstAttribute(); a; a = a->Next) {
      TKvDOMAttribute* LAttr = LElement->AddAttribute(a->QName);
      // Values are written between double quotes: a quote or "<" standing
      // raw in the source (single-quoted values) is stored as a reference.
      if (a->Value.find_first_of(u"\"<") == String::npos)
        LAttr->FNodeValue = a->Value;
      else
        for (Char c : a->Value)
          LAttr->FNodeValue += c == u'"' ? String(u"&quot;") : c == u'<' ? String(u"&lt;") : String(1, c);
      // Looks for the declaration on the element itself that binds its prefix. With <p:a
      // xmlns:p="u"> the reader reports "u", the attribute declares prefix p with that value, and
      // it becomes FNamespace. The first match is kept.
      if (!LElement->FNamespace && LAttr->IsNamespace() && LAttr->GetNodeValue() == ANamespaceURI &&
          LAttr->NamespacePrefix() == LElement->Prefix()) {
        LElement->FNamespace = LAttr;
        LElement->FNamespaceURI = ANamespaceURI;
        LElement->FNamespaceSet = true;
      }
      if (SameText(a->Value, _cKvXMLSchemaInstanceURI)) LSchemaInstance = true;
    }
    // An element bound by an inherited declaration keeps the URI the reader
    // resolved; without it an unprefixed child would leave its parent's
    // default namespace.
    if (!LElement->FNamespace) LElement->FNamespaceURI = ANamespaceURI;
    FDOMNode->AppendChild(LElement);
    if (LSchemaInstance && FDOMNode->NodeType() == ntDocument)
      static_cast<TKvDOMDocument*>(FDOMNode)->FUseSchemaInstance = true;
  } catch (...) {
    // Once attached, the element belongs to the tree and must not be freed here.
    if (!LElement->ParentNode()) LElement->Free();
    throw;
  }
  // Moved last, so a failure above leaves the cursor on the old parent.
  FDOMNode = LElement;
}

// A node without a parent, such as the document, keeps the cursor where it is.
void TKvDOMParser::EndElement(const KvXMLString&, const KvXMLString&, const KvXMLString&) {
  if (TKvDOMNode* LParent = FDOMNode->ParentNode()) FDOMNode = LParent;
}

void TKvDOMParser::Characters(const KvXMLString& AText) {
  // Text has no place at the document level.
  if (FDOMNode->NodeType() != ntElement) return;
  auto* LElement = static_cast<TKvDOMElement*>(FDOMNode);
  // CDATA text is handed over as it came, without the "<" replacement used for plain text below.
  if (FInCDATA) {
    LElement->AddCDATA(AText);
    return;
  }
  auto* LText = New<TKvDOMText>();
  // A "<" can reach text only from a malformed multi-byte sequence that hid
  // it from the reader; stored raw it would be written as markup.
  if (AText.find(u'<') == String::npos)
    LText->FNodeValue = AText;
  else
    for (Char c : AText) LText->FNodeValue += c == u'<' ? String(u"&lt;") : String(1, c);
  try {
    LElement->AppendChild(LText);
  } catch (...) {
    LText->Free();
    throw;
  }
}

// Blanks are dropped unless the current node preserves space; then they take the same path as
// other text.
void TKvDOMParser::IgnorableWhitespace(const KvXMLString& AWhiteSpace) {
  if (FDOMNode->GetPreserveSpace()) Characters(AWhiteSpace);
}

// The node is attached first and filled afterwards. Only a failed AppendChild frees it, because
// from then on the tree holds it.
void TKvDOMParser::ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData) {
  auto* LPI = New<TKvDOMProcessingInstruction>();
  try {
    FDOMNode->AppendChild(LPI);
  } catch (...) {
    LPI->Free();
    throw;
  }
  LPI->SetQualifiedName(ATarget);
  LPI->SetData(AData);
}

void TKvDOMParser::Comment(const KvXMLString& AComment) {
  auto* LComment = New<TKvDOMComment>();
  try {
    FDOMNode->AppendChild(LComment);
  } catch (...) {
    LComment->Free();
    throw;
  }
  LComment->SetNodeValue(AComment);
}

// The handler's LHandled answer is not used: a warning does not stop the load.
void TKvDOMParser::Warning(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) {
  bool LHandled = false;
  if (OnParseWarning) OnParseWarning(ALocator, AErrMsg, LHandled);
}

void TKvDOMParser::Error(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) {
  bool LHandled = false;
  if (OnParseError) OnParseError(ALocator, AErrMsg, LHandled);
}

// A handler that sets LHandled suppresses the exception. Otherwise the error is thrown with its
// line, column and message.
void TKvDOMParser::FatalError(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) {
  bool LHandled = false;
  if (OnParseFatalError) OnParseFatalError(ALocator, AErrMsg, LHandled);
  if (LHandled) return;
  throw EKvDomSyntax(_cKvDOMSyntaxError, {ALocator->GetLineNr(), ALocator->GetColNr(), AErrMsg});
}

// ---------------------------------------------------------------------------
// Loading into a node

void TKvDOMNode::LoadFromStream(TStream* AStream, Word AStreamCodePage) {
  // The deleter calls Free, so the parser is released on a normal return and when Parse throws.
  std::unique_ptr<TKvDOMParser, void (*)(TKvDOMParser*)> LParser(TKvDOMParser::Create(this),
                                                                 [](TKvDOMParser* p) { p->Free(); });
  LParser->OnParseWarning = [this](IKvSAXLocator* L, const String& M, bool& H) { DoDOMParseWarning(L, M, H); };
  LParser->OnParseError = [this](IKvSAXLocator* L, const String& M, bool& H) { DoDOMParseError(L, M, H); };
  LParser->OnParseFatalError = [this](IKvSAXLocator* L, const String& M, bool& H) { DoDOMParseFatalError(L, M, H); };
  LParser->Parse(AStream, AStreamCodePage);
}

// Empty by default. The handled flag stays false, so a fatal error that no override handles ends
// in EKvDomSyntax.
void TKvDOMNode::DoDOMParseWarning(IKvSAXLocator*, const String&, bool&) {}
void TKvDOMNode::DoDOMParseError(IKvSAXLocator*, const String&, bool&) {}
void TKvDOMNode::DoDOMParseFatalError(IKvSAXLocator*, const String&, bool&) {}

} // namespace Korvane
