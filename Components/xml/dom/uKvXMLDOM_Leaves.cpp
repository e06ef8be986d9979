// Character data, processing instructions and attributes.
#include "uKvXMLDOM.h"
#include "uKvXMLDOM_Private.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// 0-based index of 1-based position AOffset, clamped to the text.
size_t IndexOfPos(const String& AValue, Integer AOffset) {
  // For "abc", positions 0 and 1 give 0, 3 gives 2 and 9 gives 3, the end. The result is thus a
  // valid start for insert, erase and replace, which throw beyond the end.
  if (AOffset <= 1) return 0;
  return std::min(static_cast<size_t>(AOffset - 1), AValue.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvDOMCharacterData

TKvDOMName::TData* TKvDOMCharacterData::TextName() {
  // A static, since nodes refer to it by pointer: it is built on the first call and outlives them.
  static TKvDOMName::TData cName(String(), u"#text", true);
  return &cName;
}

// ---------------------------------------------------------------------------
// TKvDOMStoredValue

String TKvDOMStoredValue::Decoded() const {
  // The acquire pairs with the release in the exchange below: a reader that sees the pointer also
  // sees the finished string behind it.
  if (const String* c = FDecoded.load(std::memory_order_acquire)) return *c;
  const StringView LStored = View();
  String r = KvXMLToStr(LStored.data(), LStored.size());
  // A reference always decodes shorter: a value of the same length held
  // none, and its copy costs no more than the kept one would. Short values
  // decode about as fast as they copy.
  constexpr size_t cKeptFrom = 256;
  // "&amp;" takes five units and decodes to one. So 300 units with a reference in them are kept,
  // while 200 units are decoded anew on each call.
  if (LStored.size() >= cKeptFrom && r.size() != LStored.size()) {
    // The copy is stored only while the slot is still null, so a kept string is not replaced here
    // under a reader copying from it. The loser of a race deletes its own copy and still returns
    // r.
    auto* LKept = new String(r);
    const String* LNone = nullptr;
    // Another reader may have kept the same text first.
    if (!FDecoded.compare_exchange_strong(LNone, LKept, std::memory_order_acq_rel, std::memory_order_acquire))
      delete LKept;
  }
  return r;
}

String TKvDOMCharacterData::GetNodeValue() const { return FNodeValue.Decoded(); }

// FNodeValue holds the escaped form and GetNodeValue the decoded one. The editing methods below
// therefore decode, change and store again, so that positions count decoded characters and never
// fall inside a reference.
void TKvDOMCharacterData::SetNodeValue(const String& AValue) { FNodeValue = KvStrToXML(AValue, true, true); }

TKvDOMNode* TKvDOMCharacterData::CreateClone() {
  auto* r = static_cast<TKvDOMCharacterData*>(TKvDOMNode::CreateClone());
  // Copies the escaped form as it stands; going through the decoded value would only escape it
  // again.
  r->FNodeValue = FNodeValue.View();
  return r;
}

void TKvDOMCharacterData::AppendStr(const String& AData) { SetNodeValue(GetNodeValue() + AData); }

void TKvDOMCharacterData::InsertStr(Integer AOffset, const String& AData) {
  String LValue = GetNodeValue();
  // Positions start at 1: 1 or less inserts at the front, one past the end appends.
  LValue.insert(IndexOfPos(LValue, AOffset), AData);
  SetNodeValue(LValue);
}

Integer TKvDOMCharacterData::DeleteStr(Integer AOffset, Integer ACount) {
  String LValue = GetNodeValue();
  // An offset below 1 or a count of 0 or less deletes nothing. A count past the end deletes up to
  // the end: "abcdef" with 2 and 3 leaves "aef", with 2 and 99 leaves "a".
  if (AOffset >= 1 && ACount > 0) {
    size_t LFrom = IndexOfPos(LValue, AOffset);
    LValue.erase(LFrom, static_cast<size_t>(ACount));
  }
  SetNodeValue(LValue);
  return 0;
}

void TKvDOMCharacterData::ReplaceStr(Integer AOffset, Integer ACount, const String& AData) {
  String LValue = GetNodeValue();
  size_t LFrom = IndexOfPos(LValue, AOffset);
  // Unlike DeleteStr, an offset below 1 means the start here. A count of 0 or less removes
  // nothing, which makes this a plain insertion; "abcdef" with 2, 3 and "X" becomes "aXef".
  LValue.replace(LFrom, ACount > 0 ? static_cast<size_t>(ACount) : 0, AData);
  SetNodeValue(LValue);
}

String TKvDOMCharacterData::Substring(Integer AOffset, Integer ACount) const {
  String LValue = GetNodeValue();
  // The offset is tested first because substr throws when it starts beyond the end. A count that
  // is too long is cut: "abcdef" with 5 and 10 gives "ef".
  if (AOffset < 1 || ACount <= 0 || static_cast<size_t>(AOffset) > LValue.size()) return String();
  return LValue.substr(static_cast<size_t>(AOffset - 1), static_cast<size_t>(ACount));
}

// ---------------------------------------------------------------------------
// Text, comment, CDATA

TKvDOMText* TKvDOMText::SplitText(Integer AOffset) {
  // The second half becomes a sibling, so there must be a parent to take it.
  if (!FParent) throw EKvDomHierarchyRequest(_cKvDOMNoParentToSplit);
  String LValue = GetNodeValue();
  // AOffset is the number of units that stay, not a position from 1: "Hello" with 2 leaves "He"
  // and returns a node with "llo". Values out of range are clamped and give one empty half.
  size_t LCut = AOffset <= 0 ? 0 : std::min(static_cast<size_t>(AOffset), LValue.size());
  auto* r = static_cast<TKvDOMText*>(ParentNode()->AddChild(TKvDOMText::StaticClass(), this, rdpAfter));
  // Both halves come from LValue, read before either node changes.
  r->SetNodeValue(LValue.substr(LCut));
  SetNodeValue(LValue.substr(0, LCut));
  return r;
}

void TKvDOMText::_SaveToStream(TStream* AStream, Word ACodePage, bool, Integer&) {
  // The stored value is already escaped. Formatting is ignored, since an added break or indent
  // would become part of the text.
  WriteText(AStream, ACodePage, FNodeValue, true);
}

// ---------------------------------------------------------------------------
// Binary text

namespace {

// The Base64 of AData (ACount bytes) at AOut, which has room for it; the
// characters written.
size_t EncodeBase64(const unsigned char* AData, size_t ACount, Char* AOut) {
  static constexpr char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Char* p = AOut;
  size_t i = 0;
  // Three bytes make 24 bits, read as four groups of six: "Man" is 0x4D616E, the groups 19, 22, 5
  // and 46, the text "TWFu". AOut needs four units for every three bytes begun; its size is not
  // checked here.
  for (; i + 3 <= ACount; i += 3, p += 4) {
    const unsigned v = (unsigned(AData[i]) << 16) | (unsigned(AData[i + 1]) << 8) | AData[i + 2];
    p[0] = static_cast<Char>(cAlphabet[v >> 18]);
    p[1] = static_cast<Char>(cAlphabet[(v >> 12) & 63]);
    p[2] = static_cast<Char>(cAlphabet[(v >> 6) & 63]);
    p[3] = static_cast<Char>(cAlphabet[v & 63]);
  }
  // One or two bytes are left, with the missing ones taken as zero bits and marked by "=": "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (i < ACount) {
    const unsigned v = (unsigned(AData[i]) << 16) | (i + 1 < ACount ? unsigned(AData[i + 1]) << 8 : 0u);
    p[0] = static_cast<Char>(cAlphabet[v >> 18]);
    p[1] = static_cast<Char>(cAlphabet[(v >> 12) & 63]);
    p[2] = i + 1 < ACount ? static_cast<Char>(cAlphabet[(v >> 6) & 63]) : u'=';
    p[3] = u'=';
    p += 4;
  }
  return static_cast<size_t>(p - AOut);
}

}  // namespace

String TKvDOMBinaryText::GetNodeValue() const {
  if (!FBinary) return TKvDOMText::GetNodeValue();
  // Sized before encoding because the encoder writes without a bound: TextLength must be no less
  // than what it produces. The resize then trims to the units written.
  String r(TextLength(), u'\0');
  r.resize(EncodeBase64(reinterpret_cast<const unsigned char*>(FBytes.data()), FBytes.size(), r.data()));
  return r;
}

void TKvDOMBinaryText::SetNodeValue(const String& AValue) {
  // The text is stored before the bytes are dropped, so if storing throws the node is still binary
  // with its bytes intact. Assigning a new string, rather than clearing, lets go of the old
  // buffer.
  TKvDOMText::SetNodeValue(AValue);
  FBytes = std::string();
  FBinary = false;
}

TKvDOMNode* TKvDOMBinaryText::CreateClone() {
  auto* r = static_cast<TKvDOMBinaryText*>(TKvDOMText::CreateClone());
  // The bytes and the flag go together: FBinary decides whether the value is read from FBytes or
  // from the stored text.
  r->FBytes = FBytes;
  r->FBinary = FBinary;
  return r;
}

void TKvDOMBinaryText::_SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) {
  if (!FBinary) return TKvDOMText::_SaveToStream(AStream, ACodePage, AFormatted, ALevel);
  // In pieces of whole groups: the text is never made whole.
  constexpr size_t cPiece = 3 * 4096;
  // Room for one piece: 12288 bytes become 16384 characters.
  Char LText[cPiece / 3 * 4];
  const auto* b = reinterpret_cast<const unsigned char*>(FBytes.data());
  // Each piece but the last is a multiple of three bytes, so "=" can appear only at the very end
  // and the pieces join into one Base64 text.
  for (size_t i = 0; i < FBytes.size(); i += cPiece) {
    const size_t n = EncodeBase64(b + i, std::min(cPiece, FBytes.size() - i), LText);
    WriteText(AStream, ACodePage, StringView(LText, n));
  }
}

TKvDOMComment::TKvDOMComment() {
  FNodeType = ntComment;
  // Shared by all comments and static, because FName is built on its address.
  static TKvDOMName::TData cName(String(), u"#comment", true);
  FName = TKvDOMName(&cName);
}

void TKvDOMComment::_SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) {
  if (AFormatted) {
    // The line break depends on the comment's own space setting, the indent on its parent's. A
    // comment outside an element gets no indent, nor does one written with a negative level.
    if (!GetPreserveSpace()) WriteText(AStream, ACodePage, u"\r\n");
    auto* LParent = dynamic_cast<TKvDOMElement*>(ParentNode());
    if (LParent && !LParent->GetPreserveSpace() && ALevel >= 0) WriteIndent(AStream, ACodePage, ALevel + 1);
  }
  WriteText(AStream, ACodePage, u"<!--");
  WriteText(AStream, ACodePage, FNodeValue);
  WriteText(AStream, ACodePage, u"-->");
}

TKvDOMCDATA::TKvDOMCDATA() {
  FNodeType = ntCDATA;
  static TKvDOMName::TData cName(String(), u"#cdata-section", true);
  FName = TKvDOMName(&cName);
}

void TKvDOMCDATA::_SaveToStream(TStream* AStream, Word ACodePage, bool, Integer&) {
  // No break or indent is added even when formatting, as it would stand beside the section as text
  // of the element.
  WriteText(AStream, ACodePage, u"<![CDATA[");
  WriteText(AStream, ACodePage, FNodeValue);
  WriteText(AStream, ACodePage, u"]]>");
}

// ---------------------------------------------------------------------------
// TKvDOMProcessingInstruction

TKvDOMProcessingInstruction::TKvDOMProcessingInstruction() { FNodeType = ntProcessingInstruction; }

void TKvDOMProcessingInstruction::_SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) {
  // A declaration at the very start of a stream gets no line break.
  if (AFormatted && AStream->Position() >= 5) {
    WriteText(AStream, ACodePage, u"\r\n");
    auto* LParent = dynamic_cast<TKvDOMElement*>(ParentNode());
    if (LParent && !LParent->GetPreserveSpace() && ALevel >= 0) WriteIndent(AStream, ACodePage, ALevel + 1);
  }
  WriteText(AStream, ACodePage, u"<?");
  WriteText(AStream, ACodePage, GetQualifiedName());
  // The space separates target and data, so it is left out with empty data: "<?a?>" against "<?a
  // b?>".
  if (!FData.empty()) {
    WriteText(AStream, ACodePage, u" ");
    WriteText(AStream, ACodePage, FData);
  }
  WriteText(AStream, ACodePage, u"?>");
}

// ---------------------------------------------------------------------------
// TKvDOMAttribute

String TKvDOMAttribute::GetNodeValue() const { return FNodeValue.Decoded(); }

void TKvDOMAttribute::SetNodeValue(const String& AValue) {
  FNodeValue = KvStrToXML(AValue, false, true);
  // Changing xml:space on an attached attribute takes effect on the element at once; any value but
  // "preserve" turns preserving off. While the document loads this step is left out.
  if (FParent && LocalName() == u"space" && Prefix() == u"xml" &&
      !(FDOMDocument && FDOMDocument->LoadState() == lsLoading))
    if (TKvDOMElement* LElement = AsElement(ParentNode()))
      LElement->PassPreserveSpaceDown(SameText(FNodeValue, u"preserve"));
}

bool TKvDOMAttribute::IsNamespace() const {
  // Asked of every attribute on every change: only a part of five units
  // is compared.
  const String& LPrefix = Prefix();
  // A prefix decides alone: "xmlns:a" is a declaration, "b:xmlns" is not. Only a name without a
  // prefix is judged by its local part.
  if (!LPrefix.empty()) return LPrefix.size() == 5 && SameText(LPrefix, u"xmlns");
  const String& LLocal = LocalName();
  return LLocal.size() == 5 && SameText(LLocal, u"xmlns");
}

String TKvDOMAttribute::NamespacePrefix() const {
  Assert(IsNamespace());
  // Valid for declarations only. "xmlns:a" gives "a" and the default declaration "xmlns" gives an
  // empty prefix; testing for the empty prefix keeps the two forms apart.
  return SameText(LocalName(), u"xmlns") && Prefix().empty() ? String() : LocalName();
}

String TKvDOMAttribute::GetNamespaceURI() const {
  // The order matters: a bound declaration wins, then the fixed "xml" prefix. An attached
  // attribute with neither has no namespace, and only a detached one answers with its pending URI.
  if (TKvDOMAttribute* LBinding = FSide.Binding()) return LBinding->GetNodeValue();
  if (Prefix() == u"xml") return cKvXMLNamespaceURI;
  if (FParent) return String();
  return FSide.URI();
}

TKvDOMAttribute* TKvDOMAttribute::NextAttribute() const {
  auto* LElement = dynamic_cast<TKvDOMElement*>(ParentNode());
  if (!LElement) return nullptr;
  // Attributes share the child list with the other nodes, so the search steps over everything that
  // is not an attribute.
  const TKvDOMNodes& LSiblings = LElement->Children();
  Integer i = SiblingIndex();
  if (i < 0) throw EListError(_cKvDOMRefNodeNotInList);
  for (size_t k = static_cast<size_t>(i) + 1; k < LSiblings.size(); ++k)
    if (LSiblings[k]->NodeType() == ntAttribute) return static_cast<TKvDOMAttribute*>(NoteSibling(LSiblings[k], k));
  return nullptr;
}

TKvDOMAttribute* TKvDOMAttribute::PreviousAttribute() const {
  auto* LElement = dynamic_cast<TKvDOMElement*>(ParentNode());
  if (!LElement) return nullptr;
  const TKvDOMNodes& LSiblings = LElement->Children();
  Integer i = SiblingIndex();
  if (i < 0) throw EListError(_cKvDOMRefNodeNotInList);
  // Starts at the sibling before this one and ends after index 0. Testing before decrementing
  // keeps the unsigned counter from wrapping in the body; for i = 0 the body never runs.
  for (size_t k = static_cast<size_t>(i); k-- > 0;)
    if (LSiblings[k]->NodeType() == ntAttribute) return static_cast<TKvDOMAttribute*>(NoteSibling(LSiblings[k], k));
  return nullptr;
}

TKvDOMNode* TKvDOMAttribute::CreateClone() {
  auto* r = static_cast<TKvDOMAttribute*>(TKvDOMNode::CreateClone());
  r->FNodeValue = FNodeValue.View();
  return r;
}

void TKvDOMAttribute::ResolveNamespace() {
  TKvDOMElement* LElement = AsElement(ParentNode());
  // Binds to the declaration that the element has for the prefix, or to none without an element.
  // The URI is then read through that declaration, so a change of its value shows here at once.
  FSide.SetBinding(LElement ? LElement->BindingOf(Prefix()) : nullptr);
}

void TKvDOMAttribute::SetPrefix(const String& AValue) {
  FName.SetPrefix(AValue);
  // The old binding belonged to the old prefix and must be looked up again.
  ResolveNamespace();
}

void TKvDOMAttribute::RefreshOwnNamespaces() { ResolveNamespace(); }

void TKvDOMAttribute::SetQualifiedName(const String& AValue) {
  // Read before the rename, because a name that stops being a declaration changes the element's
  // scope as much as one that becomes it: "xmlns:a" renamed to "b" must refresh too.
  bool LWasNamespace = IsNamespace();
  TKvDOMNode::SetQualifiedName(AValue);
  if (FDestroying || (FDOMDocument && FDOMDocument->LoadState() == lsLoading)) return;
  if (TKvDOMElement* LElement = AsElement(ParentNode()))
    if (LWasNamespace || IsNamespace()) LElement->RefreshNamespaces();
}

void TKvDOMAttribute::SetParentNode(TKvDOMObject* AValue) {
  // The old parent is noted first, since the base call below replaces it and the steps after that
  // compare against it.
  TKvDOMNode* LOld = ParentNode();
  TKvDOMElement* LOldElement = AsElement(LOld);
  if (!FDestroying && LOld && LOld != AValue) {
    // Leaving an element (also by a move): the URI goes along as pending.
    FSide.SetURI(GetNamespaceURI());
    // Marks the URI as pending; SetNamespaceURI adds a declaration only while this is set.
    FNamespaceSet = true;
  }
  // A declaration that comes or goes changes the scope of its element. The
  // old one is told first: re-parenting may free it.
  const bool LDeclaration = !FDestroying && IsNamespace() && !(FDOMDocument && FDOMDocument->LoadState() == lsLoading);
  if (LDeclaration && LOldElement && LOldElement != AValue && !LOldElement->Destroying())
    LOldElement->RefreshNamespaces();
  TKvDOMNode::SetParentNode(AValue);
  // An attribute being destroyed is only unlinked; the steps below would work on a node that is
  // going away.
  if (FDestroying) return;
  // Parents are nodes (only a node adds a child): AValue's element, if it is one.
  TKvDOMElement* const LNewElement = AsElement(ParentNode());
  if (LDeclaration && LNewElement && LNewElement != LOld) LNewElement->RefreshNamespaces();
  // Applies the pending URI in the new element, which may add a declaration. If p:x with URI u
  // moves to where p is unbound and the prefix stays p, xmlns:p="u" is added.
  if (LOld != AValue && LNewElement && !FSide.URI().empty()) SetNamespaceURI(FSide.URI());
  // An xml:space attribute that comes or goes decides its element's state
  // (a clone gets its attributes after it was made).
  if (LOld != AValue && !(FDOMDocument && FDOMDocument->LoadState() == lsLoading) &&
      LocalName() == u"space" && Prefix() == u"xml") {
    if (LNewElement)
      LNewElement->PassPreserveSpaceDown(SameText(StoredValue(), u"preserve"));
    // The old element has lost its xml:space. Unless another one remains on it, it takes its
    // parent element's state, or DefaultPreserveCase when no element stands above.
    if (LOldElement && !LOldElement->Destroying() && !LOldElement->OwnXmlSpace()) {
      auto* LAbove = dynamic_cast<TKvDOMElement*>(LOldElement->ParentNode());
      LOldElement->PassPreserveSpaceDown(LAbove ? LAbove->PreserveSpace() : DefaultPreserveCase);
    }
  }
}

void TKvDOMAttribute::SetNamespaceURI(const String& AValue) {
  auto* LElement = dynamic_cast<TKvDOMElement*>(ParentNode());
  // Without an element there is no scope to look in, so the URI is only remembered until
  // SetParentNode attaches the attribute.
  if (!LElement) {
    FSide.SetURI(AValue);
    FNamespaceSet = true;
    return;
  }
  // A prefix this element binds to another URI gives way to a fresh one
  // (a second declaration of one prefix would make the element
  // ill-formed, and the attribute would take the other URI).
  if (FNamespaceSet && !IsNamespace()) {
    const String LPrefix = LElement->AttributePrefixFor(Prefix(), AValue, this);
    if (LPrefix != Prefix()) FName.SetPrefix(LPrefix);
  }
  // Declared when the prefix is not bound to the URI yet.
  const String LDeclName = Prefix().empty() ? String(u"xmlns") : u"xmlns:" + Prefix();
  // Looked up after the prefix may have changed above, so that the declaration name is the final
  // one.
  TKvDOMAttribute* LBinding = LElement->ScopeDeclaration(LDeclName);
  // A declaration is added only for a pending, non-empty URI on a prefixed or plain attribute that
  // is neither a declaration nor under "xml". The scope must not already bind the name to this
  // URI, and the element must not hold a declaration of that name itself.
  if (FNamespaceSet && !AValue.empty() && !IsNamespace() && Prefix() != u"xml" &&
      !(LBinding && LBinding->GetNodeValue() == AValue) && !LElement->FindAttribute(LDeclName, {soQualifiedName})) {
    auto* LDeclaration = New<TKvDOMAttribute>();
    LDeclaration->SetQualifiedName(LDeclName);
    LDeclaration->FNodeValue = KvStrToXML(AValue, false, true);
    // The declaration is named and given its value before it is added, because adding it refreshes
    // the element's namespaces. It goes right before this attribute.
    LElement->AddChild(LDeclaration, this, rdpBefore);
    FSide.SetBinding(LDeclaration);
  }
  // The URI is no longer pending: from here on it comes from the binding, which is looked up
  // unless the new declaration already supplied it.
  FNamespaceSet = false;
  FSide.ClearURI();
  if (!FSide.Binding()) ResolveNamespace();
}

void TKvDOMAttribute::_SaveToStream(TStream* AStream, Word ACodePage, bool, Integer&) {
  const bool LPrefixed = !Prefix().empty();
  // The quick way writes the whole attribute in one call. The pieces below run only when it
  // answers false, so it must not have written part of the attribute by then.
  if (KvDOMTryWriteASCII(AStream, ACodePage,
                         {u" ", Prefix(), LPrefixed ? StringView(u":") : StringView(), LocalName(), u"=\"", FNodeValue,
                          u"\""}))
    return;
  WriteText(AStream, ACodePage, u" ");
  WriteQualifiedName(AStream, ACodePage);
  WriteText(AStream, ACodePage, u"=\"");
  WriteText(AStream, ACodePage, FNodeValue, true);
  WriteText(AStream, ACodePage, u"\"");
}

}  // namespace Korvane
