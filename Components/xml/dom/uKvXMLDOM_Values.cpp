// The value side of the element: text content, typed values in the
// XML-schema lexical forms with xsi:type and xsi:nil, inner XML, merging of
// text nodes and indexed CDATA sections.
#include <memory>

#include "uKvRTTI.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

bool IsCDATA(const TKvDOMNode* ANode) { return ANode->NodeType() == ntCDATA; }
bool IsComment(const TKvDOMNode* ANode) { return ANode->NodeType() == ntComment; }
bool IsPlainText(const TKvDOMNode* ANode) { return ANode->NodeType() == ntText; }

using TStringStreamPtr = std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)>;
// The deleter calls Free, so the stream is released on every way out, also when saving or loading
// raises.
TStringStreamPtr NewUTF16Stream() {
  return TStringStreamPtr(TKvStringStream::Create(CP_UTF16LE, 16), [](TKvStringStream* s) { s->Free(); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Text content

String TKvDOMElement::GetNodeValue() const {
  String r;
  if (FCharCount == 0) return r;
  for (TKvDOMNode* n : FChildren)
    if (KindOf(n) == ckCharData && !IsComment(n)) {
      // The one text of most elements is taken as it comes, not copied.
      if (r.empty())
        r = n->GetNodeValue();
      else
        r += n->GetNodeValue();
    }
  return r;
}

// Collects the element's own character data first and the text of its child elements after it.
// Document order is therefore not kept: with the text x, a child element holding y, and the text
// z, in that order, the result is "xzy".
String TKvDOMElement::GetText() const {
  String r;
  for (TKvDOMNode* n : FChildren)
    if (KindOf(n) == ckCharData) r += n->GetNodeValue();
  for (TKvDOMNode* n : FChildren)
    if (n->NodeType() == ntElement) r += n->GetText();
  return r;
}

// Replaces the text and comments of the element with one new text node; CDATA sections and child
// elements stay. AValue must already be in its XML form, because nothing here escapes it:
// SetNodeValue is the entry for raw text.
void TKvDOMElement::SetNodeValueEx(const String& AValue) {
  for (size_t i = FChildren.size(); i-- > 0;) {
    // The count is checked again because one removal may shorten the list by more than one node;
    // an index past the end is passed over until it fits again.
    if (i >= FChildren.size()) continue;
    TKvDOMNode* n = FChildren[i];
    if (KindOf(n) == ckCharData && !IsCDATA(n)) RemoveChild(n);
  }
  TKvDOMText* LText = AddText(String());
  LText->FNodeValue = AValue;
}

void TKvDOMElement::SetNodeValueEx(String&& AValue) {
  for (size_t i = FChildren.size(); i-- > 0;) {
    if (i >= FChildren.size()) continue;
    TKvDOMNode* n = FChildren[i];
    if (KindOf(n) == ckCharData && !IsCDATA(n)) RemoveChild(n);
  }
  TKvDOMText* LText = AddText(String());
  LText->FNodeValue = std::move(AValue);
}

// Moves the text out without a copy, which works only when a single plain text node is all the
// character data there is. The exact class is compared, so a binary text node is refused, as are a
// second text, a comment and a CDATA section. On false neither AValue nor the element has changed.
bool TKvDOMElement::TakeNodeValueEx(String& AValue) {
  TKvDOMText* LText = nullptr;
  for (TKvDOMNode* n : FChildren) {
    if (KindOf(n) != ckCharData) continue;
    if (LText || n->NodeType() != ntText || n->ClassType() != TKvDOMText::StaticClass()) return false;
    LText = static_cast<TKvDOMText*>(n);
  }
  if (!LText) return false;
  AValue = std::move(LText->FNodeValue.Own());
  RemoveChild(LText);
  return true;
}

TKvDOMBinaryText* TKvDOMElement::SetBinaryValue(std::string&& ABytes) {
  for (size_t i = FChildren.size(); i-- > 0;) {
    if (i >= FChildren.size()) continue;
    TKvDOMNode* n = FChildren[i];
    if (KindOf(n) == ckCharData && !IsCDATA(n)) RemoveChild(n);
  }
  auto* LText = New<TKvDOMBinaryText>();
  // Until AddChild succeeds the node belongs to nobody and is freed here; afterwards the element
  // owns it. The bytes are handed over last, so a refused node leaves ABytes with the caller.
  try {
    AddChild(LText, nullptr, rdpLast);
  } catch (...) {
    LText->Free();
    throw;
  }
  LText->SetBytes(std::move(ABytes));
  return LText;
}

namespace {

// The only character data child of AChildren when it is a binary text node
// that holds bytes.
TKvDOMBinaryText* OnlyBinary(const TKvDOMNodes& AChildren) {
  TKvDOMBinaryText* r = nullptr;
  for (TKvDOMNode* n : AChildren) {
    // Elements and attributes do not count against the single node, but a plain text, a CDATA
    // section or a comment beside the bytes does: the cast fails for it and the answer is null.
    if (n->NodeType() == ntElement || n->NodeType() == ntAttribute) continue;
    auto* b = dynamic_cast<TKvDOMBinaryText*>(n);
    if (r || !b || !b->Bytes()) return nullptr;
    r = b;
  }
  return r;
}

}  // namespace

bool TKvDOMElement::TakeBinaryValue(std::string& ABytes) {
  TKvDOMBinaryText* b = OnlyBinary(FChildren);
  if (!b) return false;
  ABytes = b->TakeBytes();
  RemoveChild(b);
  return true;
}

const std::string* TKvDOMElement::BinaryValue() const {
  const TKvDOMBinaryText* b = OnlyBinary(FChildren);
  return b ? b->Bytes() : nullptr;
}

void TKvDOMElement::SetNodeValue(const String& AValue) { SetNodeValueEx(KvStrToXML(AValue, true, true)); }

// Writes the child elements one after another and leaves out text, CDATA sections and comments
// between them.
String TKvDOMElement::GetInnerXML() const {
  TStringStreamPtr LStream = NewUTF16Stream();
  for (TKvDOMNode* n : FChildren)
    if (n->NodeType() == ntElement) n->SaveToStream(LStream.get(), CP_UTF16LE, false);
  return LStream->AsWidestring();
}

String TKvDOMElement::GetFormattedInnerXML() const {
  TStringStreamPtr LStream = NewUTF16Stream();
  for (TKvDOMNode* n : FChildren)
    if (n->NodeType() == ntElement) n->SaveToStream(LStream.get(), CP_UTF16LE, true);
  return LStream->AsWidestring();
}

void TKvDOMElement::SetInnerXML(const String& AValue) {
  // Only child elements are replaced; the element's own text stays. An empty AValue therefore just
  // removes the child elements.
  for (size_t i = FChildren.size(); i-- > 0;)
    if (i < FChildren.size() && FChildren[i]->NodeType() == ntElement) RemoveChild(FChildren[i]);
  if (AValue.empty()) return;
  TStringStreamPtr LStream = NewUTF16Stream();
  LStream->Write(AValue);
  // Writing leaves the position at the end, so without the rewind the load would find nothing to
  // read.
  LStream->SetPosition(0);
  LoadFromStream(LStream.get(), CP_UTF16LE);
}

void TKvDOMElement::NormalizeTextNodes() {
  TKvDOMNode::NormalizeTextNodes();
  if (FCharCount <= 1) return;
  // Joins direct neighbours only: with the texts a, b, c the first pair becomes ab and i stays at
  // 0, so the next step gives abc. A CDATA section, comment or element between two texts keeps
  // them apart.
  size_t i = 0;
  while (i + 1 < FChildren.size()) {
    TKvDOMNode* a = FChildren[i];
    TKvDOMNode* b = FChildren[i + 1];
    if (IsPlainText(a) && IsPlainText(b)) {
      a->SetNodeValue(a->GetNodeValue() + b->GetNodeValue());
      RemoveChild(b);
      continue;  // the merged node may take the next one too
    }
    ++i;
  }
}

Integer TKvDOMElement::GetCDATACount() const {
  Integer r = 0;
  for (TKvDOMNode* n : FChildren)
    if (KindOf(n) == ckCharData && IsCDATA(n)) ++r;
  return r;
}

// With two sections, indexes 0 and 1 give the existing ones, 2 appends an empty section and
// returns it, and 3 or -1 raises. Asking for the index just past the end thus changes the
// document, which lets a caller fill sections in sequence.
TKvDOMCDATA* TKvDOMElement::GetCDATA(Integer AIndex) {
  Integer LSeen = 0;
  for (TKvDOMNode* n : FChildren) {
    if (KindOf(n) != ckCharData || !IsCDATA(n)) continue;
    if (LSeen == AIndex) return static_cast<TKvDOMCDATA*>(n);
    ++LSeen;
  }
  if (AIndex == LSeen) return AddCDATA(String());
  throw EListError(Format(_cKvDOMNoCDATAAtIndex, {AIndex}));
}

// ---------------------------------------------------------------------------
// Typed values

namespace {

// The prefixes of the in-scope schema-instance (with its colon) and schema
// declarations; empty when not declared.
void SchemaPrefixes(const TKvDOMElement* AElement, String& AXsi, String& AXs) {
  TKvDOMAttribute* LXsi = AElement->ScopeNamespace(_cKvXSINamespaceURI);
  TKvDOMAttribute* LXs = AElement->ScopeNamespace(_cKvXSNamespaceURI);
  AXsi = LXsi ? LXsi->NamespacePrefix() + u":" : String();
  AXs = LXs ? LXs->NamespacePrefix() : String();
}

bool InSchemaInstanceMode(const TKvDOMElement* AElement) {
  return AElement->Document() && AElement->Document()->UseSchemaInstance();
}

String LowerAscii(String AValue) {
  for (Char& c : AValue)
    if (c >= u'A' && c <= u'Z') c += 32;
  return AValue;
}

}  // namespace

// Schema mode goes through SetAsVariant, which can add xsi:type; otherwise the text is escaped and
// stored alone. The typed setters below follow the same split but store the converter's lexical
// form without a further escaping step.
void TKvDOMElement::SetAsString(const String& AValue) {
  if (InSchemaInstanceMode(this))
    SetAsVariant(Variant(AValue));
  else
    SetNodeValueEx(KvStrToXML(AValue, true, true));
}

AnsiString TKvDOMElement::GetAsAnsiString() const {
  return AnsiString(TKvEncoding::ConvertW(GetNodeValue(), 0).Bytes());
}

void TKvDOMElement::SetAsAnsiString(const AnsiString& AValue) { SetAsString(TKvEncoding::ConvertA(AValue)); }

bool TKvDOMElement::GetAsBoolean() const { return KvXMLToBool(GetNodeValue()); }
// The last argument is the fallback, so empty or unreadable text reads as 0 and cannot be told
// from a written 0.
Integer TKvDOMElement::GetAsInteger() const { return KvXMLToIntDef(GetNodeValue(), 0); }
Int64 TKvDOMElement::GetAsInt64() const { return KvXMLToInt64Def(GetNodeValue(), 0); }
double TKvDOMElement::GetAsDouble() const { return KvXMLToDoubleDef(GetNodeValue(), 0); }
TDateTime TKvDOMElement::GetAsDateTime() const { return KvXMLToDateTimeDef(GetNodeValue(), TDateTime(0), tzfNA); }

void TKvDOMElement::SetAsBoolean(bool AValue) {
  if (InSchemaInstanceMode(this))
    SetAsVariant(Variant(AValue));
  else
    SetNodeValueEx(KvBoolToXML(AValue));
}

void TKvDOMElement::SetAsInteger(Integer AValue) {
  if (InSchemaInstanceMode(this))
    SetAsVariant(Variant(AValue));
  else
    SetNodeValueEx(KvIntToXML(AValue));
}

void TKvDOMElement::SetAsInt64(Int64 AValue) {
  if (InSchemaInstanceMode(this))
    SetAsVariant(Variant(AValue));
  else
    SetNodeValueEx(KvInt64ToXML(AValue));
}

void TKvDOMElement::SetAsDouble(double AValue) {
  if (InSchemaInstanceMode(this))
    SetAsVariant(Variant(AValue));
  else
    SetNodeValueEx(KvDoubleToXML(AValue));
}

void TKvDOMElement::SetAsDateTime(TDateTime AValue) {
  if (InSchemaInstanceMode(this))
    SetAsVariant(Variant(AValue));
  else
    SetNodeValueEx(KvDateTimeToXML(AValue, tzfNA));
}

Variant TKvDOMElement::GetAsVariant() const {
  if (FindAttribute(_cKvXSINamespaceURI, u"nil")) return Variant::Null();
  if (TKvDOMAttribute* LType = FindAttribute(_cKvXSINamespaceURI, u"type")) {
    const String t = LType->GetNodeValue();
    if (t.empty()) throw EKvDomException(_cKvDOMInvalidTypeInfo);
    const TVarType vt = TKvTypes::GetVarType(t, tntSchemaName, varUnknown);
    if (vt == varEmpty || vt == varOleStr || vt == varString || vt == varUString) return Variant(GetNodeValue());
    // Time is told apart by its schema name: xs:time contains ":time", while xs:dateTime does not
    // and goes on to the checks below.
    if (t == u"time" || t.find(u":time") != String::npos) return Variant(KvXMLToTime(GetNodeValue(), tzfNA));
    if (vt == varObject || vt == varRecord || (vt & varArray)) return Variant(GetNodeValue());
    if (LowerAscii(t).find(u"base64binary") != String::npos) return Variant(RawByteString(GetAsAnsiString()));
    return KvXMLToVariant(GetNodeValue(), vt);
  }
  if (FCharCount > 0) return Variant(GetNodeValue());
  return Variant::Null();
}

void TKvDOMElement::SetAsVariant(const Variant& AValue) {
  String LXsi, LXs;
  SchemaPrefixes(this, LXsi, LXs);
  // xsi:type needs both prefixes, one for the attribute and one for the type name; if either is
  // undeclared the value is written plain rather than with an unbound prefix.
  if (!InSchemaInstanceMode(this) || LXsi.empty() || LXs.empty()) {
    SetNodeValueEx(KvVariantToXML(AValue));
    return;
  }
  if (AValue.IsEmpty() || AValue.IsNull()) {
    SetAttribute(LXsi + u"nil", u"true");
    SetNodeValue(String());
    return;
  }
  // An old xsi:nil must go, or GetAsVariant would keep answering Null for the new value.
  if (TKvDOMAttribute* LNil = FindAttribute(_cKvXSINamespaceURI, u"nil")) RemoveAttribute(LNil);
  const TVarType t = AValue.VarType();
  // Strings take the escaping setter and other values the raw one. Both store the text without
  // consulting the schema mode, so there is no way back into this method.
  if (t == varOleStr || t == varString || t == varUString)
    SetNodeValue(AValue.AsString());
  else
    SetNodeValueEx(KvVariantToXML(AValue));
  SetAttribute(LXsi + u"type", TKvTypes::VarTypeInfo(AValue)->SchemaName(LXs));
}

TValue TKvDOMElement::GetAsValue() const {
  if (FindAttribute(_cKvXSINamespaceURI, u"nil")) return TValue();
  TKvTypeInfo* LType = nullptr;
  if (TKvDOMAttribute* LTypeAttr = FindAttribute(_cKvXSINamespaceURI, u"type")) {
    const String t = LTypeAttr->GetNodeValue();
    if (t.empty()) throw EKvDomException(_cKvDOMInvalidTypeInfo);
    LType = TKvTypes::GetTypeInfo(t, tntSchemaName, false, mtkUnknown);
    // A built-in schema name is also filed under wrapper classes; the
    // value is read as the simple type the name stands for.
    if (LType && !LType->IsSimpleTypeKind()) {
      // The name leads to a variant type, that to a main kind, and a second lookup asks for that
      // kind. If any step finds no simple type, the type found first stays.
      const TKvMainTypeKind LKind = TKvTypes::ToMainTypeKind(TKvTypes::GetVarType(t, tntSchemaName, varUnknown));
      if (TKvTypes::IsSimpleTypeKind(LKind))
        if (TKvTypeInfo* LSimple = TKvTypes::GetTypeInfo(t, tntSchemaName, false, LKind))
          if (LSimple->IsSimpleTypeKind()) LType = LSimple;
    }
  }
  if (FCharCount > 0) return LType ? KvXMLToValue(GetNodeValue(), LType) : TValue::From(GetNodeValue());
  // An enumeration or set without text may carry its value in an attribute named value, which is
  // matched by local name and without regard to case.
  if (LType && (LType->TypeKind() == rtkEnumeration || LType->TypeKind() == rtkSet))
    if (TKvDOMAttribute* LValue = FindAttribute(u"value", {soCaseInsensitive, soLocalName}))
      return KvXMLToValue(LValue->GetNodeValue(), LType);
  return TValue();
}

void TKvDOMElement::SetAsValue(const TValue& AValue) {
  String LXsi, LXs;
  SchemaPrefixes(this, LXsi, LXs);
  if (!InSchemaInstanceMode(this) || LXsi.empty() || LXs.empty()) {
    SetNodeValueEx(KvValToXML(AValue));
    return;
  }
  if (AValue.IsEmpty()) {
    SetAttribute(LXsi + u"nil", u"true");
    SetNodeValue(String());
    return;
  }
  if (TKvDOMAttribute* LNil = FindAttribute(_cKvXSINamespaceURI, u"nil")) RemoveAttribute(LNil);
  if (MainTypeKind(AValue) == mtkString)
    SetNodeValue(ToWideString(AValue, true, String()));
  else
    SetNodeValueEx(KvValToXML(AValue));
  SetAttribute(LXsi + u"type", TKvTypes::GetTypeInfo(AValue.TypeInfo())->SchemaName(LXs));
}

Variant TKvDOMElement::GetChildElementValue(const Variant& AIndex) const {
  // An index that selects nothing answers Null, whatever the document's
  // select check option says.
  if (TKvTypes::VarMainTypeKind(AIndex) == mtkInteger) {
    const Int64 i = AIndex.AsInt64();
    // The bounds are tested before the lookup: with three child elements, -1 and 3 both give Null.
    // Other kinds of index go straight to GetItemEx, which is asked to return nil when nothing
    // matches.
    if (i < 0 || i >= ElementCount()) return Variant::Null();
  }
  TKvDOMElement* LChild = Elements()->GetItemEx(AIndex, coReturnNil);
  return LChild ? LChild->GetAsVariant() : Variant::Null();
}

}  // namespace Korvane
