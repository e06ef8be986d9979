// DOM documents and elements in the serializer registry, and the XML
// document hooks of kvcommon.
#include "uKvXMLDOMSerializers.h"

#include <memory>

#include "uKvSysUtils_Hooks.h"
#include "uKvXMLDOM.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLDOMVendor.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// AInstance has to hold the address of a TObject, because the cast back from void* can't adjust a
// pointer stored as some other base. A null instance fails the dynamic_cast as well, so it ends in
// EInvalidCast like a wrong class does.
template <class T>
T* CheckedInstance(TKvCustomSerializer* ASerializer, void* AInstance) {
  TKvTypeInfo* t = ASerializer->InstanceTypeInfo();
  Assert(t != nullptr && t->TypeKind() == rtkClass, SKvNoTypeInfo);
  T* r = dynamic_cast<T*>(static_cast<TObject*>(AInstance));
  if (!r) throw EInvalidCast(String(u"Invalid class typecast"));
  return r;
}

// The element's document decides; a detached element, or one whose document
// has no encoding set (code page 0, which would be the system's), is UTF-8.
Word ElementCodePage(TKvDOMElement* AElement) {
  TKvDOMDocument* d = AElement->Document();
  return d && d->CodePage() != 0 ? d->CodePage() : Word(CP_UTF8);
}

TIntf<IInterface> CreateXMLDoc(const String& AXML) {
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML));
  return TIntf<IInterface>(d);
}

// An object that isn't a DOM document raises EInvalidCast, while a path that matches no element
// gives the Unassigned variant, so a caller can tell the two apart.
Variant GetXMLDocValue(IInterface* ADoc, const String& APath) {
  TIntf<IKvDOMDocument> d = KvQueryIntf<IKvDOMDocument>(ADoc);
  if (!d) throw EInvalidCast(String(u"Invalid class typecast"));
  // Local names without regard to case, whatever the document's settings.
  TIntf<IKvDOMElement> e = d->SelectSingleElement(APath, {soCaseInsensitive, soLocalName});
  if (!e) return Variant::Unassigned();
  return e->GetAsVariant();
}

// The markup below a member's element, rebuilt from the reader's events,
// which give text and attribute values as they stand in the input (their
// references not decoded).
void MarkupStart(String& AMarkup, const String& AQName, IKvSAXAttributes* AAttributes) {
  AMarkup += u"<" + AQName;
  if (AAttributes)
    for (Integer i = 0; i < AAttributes->Count(); ++i) {
      // A value that stood in single quotes may hold double ones.
      String LValue = AAttributes->GetValue(i);
      // The search resumes at the place just replaced; the inserted reference holds no double
      // quote, so the loop moves on. The value a"b becomes a&quot;b, which can then stand between
      // the double quotes written below.
      for (size_t p = LValue.find(u'"'); p != String::npos; p = LValue.find(u'"', p)) LValue.replace(p, 1, u"&quot;");
      AMarkup += u" " + AAttributes->GetQName(i) + u"=\"" + LValue + u"\"";
    }
  AMarkup += u">";
}

// The text is appended as it came. Escaping it here would turn an input of &amp; into &amp;amp;
// and the second parse would then yield the wrong characters.
void MarkupText(String& AMarkup, const String& AText) { AMarkup += AText; }

void MarkupEnd(String& AMarkup, const String& AQName) { AMarkup += u"</" + AQName + u">"; }

void MarkupComment(String& AMarkup, const String& AText) { AMarkup += u"<!--" + AText + u"-->"; }

// The blank after the target is written only when there is data, so an instruction without data
// gets no trailing space.
void MarkupPI(String& AMarkup, const String& ATarget, const String& AData) {
  AMarkup += u"<?" + ATarget + (AData.empty() ? String() : u" " + AData) + u"?>";
}

// Hands collected markup to ALoad as a UTF-8 stream. The buffer is moved out and cleared first, so
// it is empty again even if ALoad throws. Markup that is empty or only blanks returns early, and
// ALoad isn't called.
template <class F>
void LoadMarkup(String& AMarkup, F ALoad) {
  const String LText = std::move(AMarkup);
  AMarkup.clear();
  if (Trim(LText).empty()) return;
  // Declared before the guard on the stream, so the bytes are destroyed after the stream that was
  // built over them.
  RawByteString LBytes = TKvEncoding::ConvertW(LText, CP_UTF8);
  TKvStringStream* s = TKvStringStream::WrapBuffer(LBytes.data(), static_cast<Integer>(LBytes.size()), CP_UTF8);
  std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)> g(s, [](TKvStringStream* x) { x->Free(); });
  ALoad(static_cast<TStream*>(s));
}

// A document's top-level nodes other than its declaration.
void WriteDocumentNodes(TKvSerializer* ASerializer, TKvDOMDocument* ADoc) {
  TKvDOMNodeList* l = ADoc->ChildNodes();
  for (Integer i = 0; l && i < l->Count(); ++i) {
    TKvDOMNode* n = l->GetItem(i);
    // XML allows a declaration only at the very start of a document. Here the nodes land inside
    // another one, so a copied declaration would make the whole output malformed.
    if (n->NodeType() == ntProcessingInstruction && SameText(n->NodeName(), u"xml")) continue;
    ASerializer->Write(n->GetXML());
  }
}

}  // namespace

void TKvXMLDocSerializer::Serialize(TStream* AStream) {
  CheckedInstance<TKvDOMDocument>(this, FInstancePtr)->SaveToStream(AStream, false, false);
}

// As a member the document is written node by node into the serializer's own output, unlike
// Serialize, which lets the document write a whole stream by itself.
void TKvXMLDocSerializer::DoSerialize(TKvSerializer*, const String& AName, const String& APath) {
  EnterMember(AName, APath);
  WriteDocumentNodes(this, CheckedInstance<TKvDOMDocument>(this, FInstancePtr));
}

// ATypeInfo is an in-out argument: Deserialize passes FInstanceTypeInfo itself, so after the call
// that field describes the document just made and the class check that follows has a type to look
// at.
TObject* TKvXMLDocDeserializer::CreateInstance(TKvTypeInfo*& ATypeInfo) {
  TKvDOMDocument* d = TKvDOMDocument::Create();
  ATypeInfo = TKvTypes::GetTypeInfo(TKvDOMDocument::StaticClass());
  return d;
}

// Serves a root document and, through EndElement, a member whose markup has been collected. A
// missing instance is made on demand, and FValue is set with it so that both refer to the same
// object.
void TKvXMLDocDeserializer::Deserialize(TStream* AStream) {
  if (!FInstancePtr) {
    Assert(FInstanceTypeInfo != nullptr, SKvNoTypeInfo);
    FInstancePtr = CreateInstance(FInstanceTypeInfo);
    FValue = TValue::From(static_cast<TObject*>(FInstancePtr));
  }
  CheckedInstance<TKvDOMDocument>(this, FInstancePtr)->LoadFromStream(AStream);
}

// Without a parent the document is not a member and the general handling applies. With one, the
// elements below the member's own are turned back into text, to be parsed as a document when the
// member closes.
void TKvXMLDocDeserializer::StartElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName,
                                         IKvSAXAttributes* AAttributes) {
  if (!FParent) {
    TKvXMLDeserializer::StartElement(ANamespaceURI, ALocalName, AQName, AAttributes);
    return;
  }
  // Level 0 is the element that holds the document.
  if (++FLevel >= 1) MarkupStart(FXMLString, AQName, AAttributes);
}

void TKvXMLDocDeserializer::Characters(const String& AText) {
  if (!FParent) {
    TKvXMLDeserializer::Characters(AText);
    return;
  }
  // Text directly in the holding element, such as the line breaks around the document element, is
  // at level 0 and is dropped.
  if (FLevel >= 1) MarkupText(FXMLString, AText);
}

// For a member Doc that holds one element a, the start of a raises the level from 0 to 1 and its
// end brings it back to 0. The end of Doc then finds level 0 and triggers the load.
void TKvXMLDocDeserializer::EndElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName) {
  if (FParent && FLevel >= 1) {
    MarkupEnd(FXMLString, AQName);
    --FLevel;
    return;
  }
  // The load has to come before the inherited call, which finishes this deserializer and takes it
  // off the dispatcher's stack.
  if (FParent) LoadMarkup(FXMLString, [this](TStream* s) { Deserialize(s); });
  TKvXMLDeserializer::EndElement(ANamespaceURI, ALocalName, AQName);
}

// Comments and instructions stand beside the document element too.
void TKvXMLDocDeserializer::Comment(const String& AText) {
  if (FParent && FLevel >= 0) MarkupComment(FXMLString, AText);
}

void TKvXMLDocDeserializer::ProcessingInstruction(const String& ATarget, const String& AData) {
  if (FParent && FLevel >= 0) MarkupPI(FXMLString, ATarget, AData);
}

// The section's delimiters are kept because its text is collected unescaped: a bare less-than sign
// inside would be read as markup by the second parse.
void TKvXMLDocDeserializer::StartCDATA() {
  if (FParent && FLevel >= 1) FXMLString += u"<![CDATA[";
}

void TKvXMLDocDeserializer::EndCDATA() {
  if (FParent && FLevel >= 1) FXMLString += u"]]>";
}

void TKvXMLDocJSONSerializer::Serialize(TStream* AStream) {
  CheckedInstance<TKvDOMDocument>(this, FInstancePtr)->SaveToJSONStream(AStream, false, false);
}

// A comma is written only before a named member with an index above 0; the first one, with index
// 0, and an unnamed value get none.
void TKvXMLDocJSONSerializer::SerializeStartType(const String& AMemberName, TKvTypeInfo*, Integer AIdx) {
  if (!AMemberName.empty() && AIdx > 0) Write(String(u","));
}

void TKvXMLDocJSONSerializer::SerializeEndType(const String&, TKvTypeInfo*, Integer) { FPrefix = u","; }

void TKvXMLDocJSONSerializer::DoSerialize(TKvSerializer*, const String& AName, const String& APath) {
  EnterMember(AName, APath);
  TKvDOMDocument* d = CheckedInstance<TKvDOMDocument>(this, FInstancePtr);
  // What is buffered goes first: the document writes to the stream itself.
  Flush();
  d->SaveToJSONStream(FStream, false, false);
}

// The bytes use the same code page rule as TKvDOMElementDeserializer::Deserialize, so an element
// under the same document settings is read back in the encoding it was written in.
void TKvDOMElementSerializer::Serialize(TStream* AStream) {
  TKvDOMElement* e = CheckedInstance<TKvDOMElement>(this, FInstancePtr);
  e->SaveToStream(AStream, ElementCodePage(e), false);
}

// GetXML gives the element with its own tag, so inside a member there is one more nesting level
// than for the element's content alone. The deserializer below counts on that level.
void TKvDOMElementSerializer::DoSerialize(TKvSerializer*, const String& AName, const String& APath) {
  EnterMember(AName, APath);
  Write(CheckedInstance<TKvDOMElement>(this, FInstancePtr)->GetXML());
}

// An element can't be made here, so reading needs an instance that is already there.
TObject* TKvDOMElementDeserializer::CreateInstance(TKvTypeInfo*&) { throw Exception(String(u"Not supported")); }

void TKvDOMElementDeserializer::Deserialize(TStream* AStream) {
  // With no instance this call throws, and nothing is read from the stream.
  if (!FInstancePtr) CreateInstance(FInstanceTypeInfo);
  TKvDOMElement* e = CheckedInstance<TKvDOMElement>(this, FInstancePtr);
  e->LoadFromStream(AStream, ElementCodePage(e));
}

// Level 0 is the member's element, level 1 the written element, and level 2 and deeper its
// content. Only the content is collected as markup; the name of the level 1 element is not
// compared with that of the instance.
void TKvDOMElementDeserializer::StartElement(const String& ANamespaceURI, const String& ALocalName,
                                             const String& AQName, IKvSAXAttributes* AAttributes) {
  if (!FParent) {
    TKvXMLDeserializer::StartElement(ANamespaceURI, ALocalName, AQName, AAttributes);
    return;
  }
  ++FLevel;
  if (FLevel >= 2) {
    MarkupStart(FXMLString, AQName, AAttributes);
    return;
  }
  // The written element itself: its attributes go onto the member's element.
  TKvDOMElement* e = CheckedInstance<TKvDOMElement>(this, FInstancePtr);
  // Values arrive with their references undecoded and go straight into the DOM, so they are
  // decoded here. Attributes further down stay undecoded, because their markup is parsed again.
  if (AAttributes)
    for (Integer i = 0; i < AAttributes->Count(); ++i)
      e->SetAttribute(AAttributes->GetQName(i), KvXMLToStr(AAttributes->GetValue(i)));
}

void TKvDOMElementDeserializer::Characters(const String& AText) {
  if (!FParent) {
    TKvXMLDeserializer::Characters(AText);
    return;
  }
  if (FLevel >= 1) MarkupText(FXMLString, AText);
}

void TKvDOMElementDeserializer::EndElement(const String& ANamespaceURI, const String& ALocalName,
                                           const String& AQName) {
  if (FParent && FLevel >= 1) {
    // Level 1 writes no end tag because its start tag was not collected either; the markup has to
    // stay balanced.
    if (FLevel >= 2) MarkupEnd(FXMLString, AQName);
    --FLevel;
    return;
  }
  if (FParent) {
    TKvDOMElement* e = CheckedInstance<TKvDOMElement>(this, FInstancePtr);
    // The code page is fixed to UTF-8, whatever the document's encoding, since LoadMarkup has
    // converted the text to that.
    LoadMarkup(FXMLString, [e](TStream* s) { e->LoadFromStream(s, CP_UTF8); });
  }
  TKvXMLDeserializer::EndElement(ANamespaceURI, ALocalName, AQName);
}

void TKvDOMElementDeserializer::Comment(const String& AText) {
  // Comments beside the written element, at level 0, are left out: they are not part of the
  // element's content.
  if (FParent && FLevel >= 1) MarkupComment(FXMLString, AText);
}

void TKvDOMElementDeserializer::ProcessingInstruction(const String& ATarget, const String& AData) {
  if (FParent && FLevel >= 1) MarkupPI(FXMLString, ATarget, AData);
}

void TKvDOMElementDeserializer::StartCDATA() {
  if (FParent && FLevel >= 1) FXMLString += u"<![CDATA[";
}

void TKvDOMElementDeserializer::EndCDATA() {
  if (FParent && FLevel >= 1) FXMLString += u"]]>";
}

void KvXMLDOMInitialization() {
  KvXMLDOMVendorInitialization();
  SetCreateXMLDoc(CreateXMLDoc);
  SetGetXMLDocValue(GetXMLDocValue);
  // A nil document member is made from the class its data names.
  RegisterClass(TKvDOMDocument::StaticClass());
  const TKvSerializeFormat x = TKvSerializeFormat::XML;
  KvRegisterSerializer(x, TKvDOMDocument::StaticClass(), TKvXMLDocSerializer::StaticClass(),
                       TKvXMLDocDeserializer::StaticClass());
  // JSON is registered for writing only, with no deserializer class, and for documents only;
  // elements are registered for XML alone.
  KvRegisterSerializer(TKvSerializeFormat::JSON, TKvDOMDocument::StaticClass(), TKvXMLDocJSONSerializer::StaticClass(),
                       nullptr);
  KvRegisterSerializer(x, TKvDOMElement::StaticClass(), TKvDOMElementSerializer::StaticClass(),
                       TKvDOMElementDeserializer::StaticClass());
}

// The hooks point into this library: emptied so nothing calls it once gone.
void KvXMLDOMFinalization() {
  KvXMLDOMVendorFinalization();
  SetCreateXMLDoc(nullptr);
  SetGetXMLDocValue(nullptr);
}

}  // namespace Korvane
