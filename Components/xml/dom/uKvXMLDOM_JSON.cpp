// The JSON writer of a DOM tree: elements become members, repeated child
// names arrays, attributes members named element_attribute.
#include <cmath>
#include <vector>

#include "uKvJSON.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

constexpr StringView KCRLF = u"\r\n";

// Declarations answer true before any URI is looked up. The element writer's attribute list and
// the attribute's own writer both ask this test, so they agree on what is left out.
bool IsSchemaAttribute(const TKvDOMAttribute* AAttr) {
  if (AAttr->IsNamespace()) return true;
  const String u = AAttr->GetNamespaceURI();
  return SameText(u, _cKvXSINamespaceURI) || SameText(u, _cKvXSNamespaceURI);
}

// Takes the text by value, so the caller's name stays as it was: "a.b.c" gives the key "a_b_c".
String DotsToUnderscores(String AText) {
  for (Char& c : AText)
    if (c == u'.') c = u'_';
  return AText;
}

// A snapshot in list order that can be indexed and counted. The pointers still belong to the tree,
// so nothing here frees them.
std::vector<TKvDOMElement*> ChildElements(const TKvDOMElement* AElement) {
  std::vector<TKvDOMElement*> r;
  TKvDOMElementList* l = AElement->Elements();
  for (Integer i = 0; i < l->Count(); ++i) r.push_back(static_cast<TKvDOMElement*>(l->GetItem(i)));
  return r;
}

// Filtering happens before writing because the callers put a comma around each attribute they
// visit. An attribute that then wrote nothing would leave a stray comma.
std::vector<TKvDOMAttribute*> WrittenAttributes(const TKvDOMElement* AElement) {
  std::vector<TKvDOMAttribute*> r;
  TKvDOMAttrList* l = AElement->Attributes();
  for (Integer i = 0; i < l->Count(); ++i) {
    auto* a = static_cast<TKvDOMAttribute*>(l->GetItem(i));
    if (!IsSchemaAttribute(a)) r.push_back(a);
  }
  return r;
}

}  // namespace

// Starts at level 1 because the overrides write the outer braces at level 0. The level is a local
// variable since the writers take it by reference and change it on the way down.
void TKvDOMNode::SaveToJSONStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) {
  Integer LLevel = 1;
  _SaveToJSONStream(AStream, AStreamCodePage, AFormatted, LLevel);
}

void TKvDOMElement::SaveToJSONStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) {
  // Runs before the first character goes out, so a check that throws leaves the stream untouched.
  CheckNestingDepth();
  WriteText(AStream, AStreamCodePage, u"{");
  if (AFormatted) WriteText(AStream, AStreamCodePage, KCRLF);
  // The base class is named on purpose: an unqualified call would enter this same method again
  // without end.
  TKvDOMNode::SaveToJSONStream(AStream, AStreamCodePage, AFormatted);
  if (AFormatted) WriteText(AStream, AStreamCodePage, KCRLF);
  WriteText(AStream, AStreamCodePage, u"}");
}

// The document adds neither a key nor a level of its own; its children share the level they are
// given.
void TKvDOMDocument::_SaveToJSONStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) {
  TKvDOMNodeList* l = ChildNodes();
  for (Integer i = 0; i < l->Count(); ++i) l->GetItem(i)->_SaveToJSONStream(AStream, ACodePage, AFormatted, ALevel);
}

void TKvDOMDocument::SaveToJSONStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) {
  // The members alone would be no JSON text: braces as an element writes them.
  CheckNestingDepth();
  WriteText(AStream, AStreamCodePage, u"{");
  if (AFormatted) WriteText(AStream, AStreamCodePage, KCRLF);
  TKvDOMNode::SaveToJSONStream(AStream, AStreamCodePage, AFormatted);
  if (AFormatted) WriteText(AStream, AStreamCodePage, KCRLF);
  WriteText(AStream, AStreamCodePage, u"}");
}

void TKvDOMDocument::SaveToJSONStream(TStream* AStream, bool AFormatted, bool AWriteBOM) {
  // The mark goes out as raw bytes, not through WriteText, and must come first. It fits only
  // UTF-8, the code page passed on the next line.
  if (AWriteBOM) AStream->WriteBuffer("\xEF\xBB\xBF", 3);
  SaveToJSONStream(AStream, CP_UTF8, AFormatted);
}

String TKvDOMDocument::AsFormattedJSON() {
  // Only the document element is written, so comments and instructions beside it do not appear. A
  // document without one gives an empty object.
  TKvDOMElement* e = DocumentElement();
  if (!e) return u"{}";
  TKvStringStream* s = TKvStringStream::Create(1200, 16);
  // Frees the stream on every way out, also when writing throws. The returned string is built
  // before this destructor runs.
  struct TFree {
    TKvStringStream* S;
    ~TFree() { S->Free(); }
  } LFree{s};
  // The code page must be the one the stream was created with, since DataString reads the same
  // bytes back.
  e->SaveToJSONStream(s, 1200, true);
  return s->DataString();
}

void TKvDOMAttribute::_SaveToJSONStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) {
  if (IsSchemaAttribute(this)) return;
  auto* LOwner = dynamic_cast<TKvDOMElement*>(ParentNode());
  // Attribute "c" of element "a.b" gets the key "a_b_c". Without an owning element the key starts
  // with the underscore.
  String LKey = DotsToUnderscores((LOwner ? LOwner->LocalName() : String()) + u"_" + LocalName());
  // A child element of that name keeps the key; the attribute steps aside.
  if (LOwner)
    while (LOwner->Elements()->Find(LKey, {soLocalName})) LKey = u"_" + LKey;
  if (AFormatted) WriteIndent(AStream, ACodePage, ALevel);
  // The value is written as a quoted string even when it looks like a number. Commas and line
  // breaks are left to the caller.
  WriteText(AStream, ACodePage, u"\"" + LKey + u"\": \"" + KvStrToJSON(GetNodeValue()) + u"\"");
}

namespace {

// The value of a leaf element.
void WriteLeafValue(TStream* AStream, Word ACodePage, TKvDOMElement* AElement,
                    void (*AWrite)(TStream*, Word, StringView)) {
  TValue v;
  try {
    // Reading the typed value may throw; the handler then falls back to the plain text, so one bad
    // value does not end the whole save.
    v = AElement->ValueEx();
  } catch (const Exception&) {
    // A type that does not fit its text: the text as a string.
    AWrite(AStream, ACodePage, u"\"" + KvStrToJSON(AElement->NodeValue()) + u"\"");
    return;
  }
  // An empty value has its kind set here, without asking for type information.
  const TKvTypeKind k = v.IsEmpty() ? rtkUnknown : TKvTypes::GetTypeInfo(v.TypeInfo())->TypeKind();
  if (k == rtkEnumeration || k == rtkSet) {
    AWrite(AStream, ACodePage, KvValToJSON(v));
    return;
  }
  String LOut;
  switch (TKvTypes::ToMainTypeKind(k)) {
    // Numbers from the typed value, as the JSON serializer writes them: the
    // text may hold forms that are no JSON ("+5", "007", ".5", "5.", "INF").
    case mtkInteger:
      // Unsigned 64-bit values take their own path: 18446744073709551615 read as a signed number
      // would come out as -1.
      LOut = k == rtkUInt64 ? KvUInt64ToXML(v.AsUInt64()) : KvInt64ToXML(v.AsInt64());
      break;
    case mtkFloat: {
      const Extended x = v.AsExtended();
      // JSON has no number form for NaN or the infinities, so they become null.
      if (std::isnan(x) || std::isinf(x))
        LOut = u"null";
      else
        LOut = k == rtkExtended ? KvExtToXML(x) : KvDoubleToXML(static_cast<double>(x));
      break;
    }
    // Uses the node's text, not the typed value, so a date keeps the spelling it has in the
    // document.
    case mtkString:
    case mtkDateTime:
      LOut = u"\"" + KvStrToJSON(AElement->NodeValue()) + u"\"";
      break;
    case mtkBoolean:
      LOut = v.AsBoolean() ? u"true" : u"false";
      break;
    default:
      LOut = u"null";
      break;
  }
  AWrite(AStream, ACodePage, LOut);
}

}  // namespace

// Writes one member, key and value, with no comma or line break after it; the caller separates
// members. On return ALevel is back at the value it had on entry.
void TKvDOMElement::_SaveToJSONStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) {
  // Captures nothing, so it converts to the plain function pointer through which the free function
  // WriteLeafValue reaches WriteText.
  auto LWrite = [](TStream* s, Word cp, StringView t) { WriteText(s, cp, t); };
  if (AFormatted) WriteIndent(AStream, ACodePage, ALevel);
  WriteText(AStream, ACodePage, u"\"" + DotsToUnderscores(LocalName()) + u"\": ");
  const std::vector<TKvDOMAttribute*> LAttrs = WrittenAttributes(this);
  std::vector<TKvDOMElement*> LRest = ChildElements(this);
  // A leaf has no object to hold its attributes, so they follow it as members of the enclosing
  // object: <a x="1">5</a> with an integer value gives "a": 5, "a_x": "1".
  if (LRest.empty()) {
    WriteLeafValue(AStream, ACodePage, this, LWrite);
    for (TKvDOMAttribute* a : LAttrs) {
      WriteText(AStream, ACodePage, u", ");
      if (AFormatted) {
        WriteText(AStream, ACodePage, KCRLF);
        WriteIndent(AStream, ACodePage, ALevel);
      }
      Integer LNoLevel = ALevel;
      // Formatting is off here because the indent has just been written; passing it on would
      // indent twice.
      a->_SaveToJSONStream(AStream, ACodePage, false, LNoLevel);
    }
    return;
  }
  WriteText(AStream, ACodePage, u"{");
  ++ALevel;
  for (TKvDOMAttribute* a : LAttrs) {
    if (AFormatted) WriteText(AStream, ACodePage, KCRLF);
    a->_SaveToJSONStream(AStream, ACodePage, AFormatted, ALevel);
    // The comma needs no test: this branch has at least one child element, so a member always
    // follows.
    WriteText(AStream, ACodePage, u",");
  }
  if (AFormatted) WriteText(AStream, ACodePage, KCRLF);
  // LNext is the first child not yet written and LTaken marks those already in a group. Children
  // a, b, a, c come out as an array a, then b, then c, each group at the place of its first
  // member.
  size_t LNext = 0;
  std::vector<bool> LTaken(LRest.size(), false);
  while (LNext < LRest.size()) {
    TKvDOMElement* LCurrent = LRest[LNext];
    LTaken[LNext] = true;
    std::vector<TKvDOMElement*> LItems{LCurrent};
    for (size_t i = LNext + 1; i < LRest.size(); ++i)
      if (!LTaken[i] && LRest[i]->LocalName() == LCurrent->LocalName()) {
        LItems.push_back(LRest[i]);
        LTaken[i] = true;
      }
    if (LItems.size() == 1) {
      LCurrent->_SaveToJSONStream(AStream, ACodePage, AFormatted, ALevel);
    } else {
      if (AFormatted) WriteIndent(AStream, ACodePage, ALevel);
      WriteText(AStream, ACodePage, u"\"" + LCurrent->LocalName() + u"\": [");
      if (AFormatted) WriteText(AStream, ACodePage, KCRLF);
      ++ALevel;
      for (size_t i = 0; i < LItems.size(); ++i) {
        TKvDOMElement* LItem = LItems[i];
        if (AFormatted) WriteIndent(AStream, ACodePage, ALevel);
        // Array items carry no key, so an item with children has its object written here rather
        // than through _SaveToJSONStream, which would start with the name.
        const std::vector<TKvDOMElement*> LKids = ChildElements(LItem);
        if (LKids.empty()) {
          WriteLeafValue(AStream, ACodePage, LItem, LWrite);
        } else {
          WriteText(AStream, ACodePage, u"{");
          if (AFormatted) WriteText(AStream, ACodePage, KCRLF);
          ++ALevel;
          bool LFirst = true;
          // Called before each member and silent the first time, so no comma trails, whether or
          // not the item has attributes.
          auto LSep = [&] {
            if (!LFirst) {
              WriteText(AStream, ACodePage, u",");
              if (AFormatted) WriteText(AStream, ACodePage, KCRLF);
            }
            LFirst = false;
          };
          for (TKvDOMAttribute* a : WrittenAttributes(LItem)) {
            LSep();
            a->_SaveToJSONStream(AStream, ACodePage, AFormatted, ALevel);
          }
          for (TKvDOMElement* k : LKids) {
            LSep();
            k->_SaveToJSONStream(AStream, ACodePage, AFormatted, ALevel);
          }
          // Lowered before the closing brace, so that it lines up with the item's opening one.
          --ALevel;
          if (AFormatted) {
            WriteText(AStream, ACodePage, KCRLF);
            WriteIndent(AStream, ACodePage, ALevel);
          }
          WriteText(AStream, ACodePage, u"}");
        }
        if (i + 1 < LItems.size()) {
          WriteText(AStream, ACodePage, u",");
          if (AFormatted) WriteText(AStream, ACodePage, KCRLF);
        }
      }
      --ALevel;
      if (AFormatted) {
        WriteText(AStream, ACodePage, KCRLF);
        WriteIndent(AStream, ACodePage, ALevel);
      }
      WriteText(AStream, ACodePage, u"]");
    }
    // Finds the next child outside every group so far. For a, b, a the first pass takes 0 and 2,
    // so LNext is 1; after b it is 3, the loop ends and no comma is written.
    LNext = 0;
    while (LNext < LRest.size() && LTaken[LNext]) ++LNext;
    if (LNext < LRest.size()) {
      WriteText(AStream, ACodePage, u",");
      if (AFormatted) WriteText(AStream, ACodePage, KCRLF);
    }
  }
  --ALevel;
  if (AFormatted) {
    WriteText(AStream, ACodePage, KCRLF);
    WriteIndent(AStream, ACodePage, ALevel);
  }
  WriteText(AStream, ACodePage, u"}");
}

}  // namespace Korvane
