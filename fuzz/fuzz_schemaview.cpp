// Random and mutated elements under random EWS schema classes: every
// property read, and written with a value, through the type model, down
// through class children and array items. Only the conversion errors of the
// schema element may come out; a class read always answers the view of a
// child of the viewed element, the same one when read again.
//
// Input: "TEwsName\n" then the element's XML (the documented answers'
// elements as seeds), or a first byte choosing the class by position.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "uKvEWSClasses.h"
#include "uKvEWSLibrary.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

std::vector<TClass> MakeClasses() {
  std::vector<TClass> r;
  for (const TRttiType* t : TRttiContext().GetTypes()) {
    if (t->TypeKind() != tkClass) continue;
    const auto* it = static_cast<const TRttiInstanceType*>(t);
    if (it->DeclaringUnitName() != u"uKvEWSTypes") continue;
    TClass c = it->MetaclassType();
    if (c && c->InheritsFrom(TKvXMLSchemaElement::StaticClass())) r.push_back(c);
  }
  std::sort(r.begin(), r.end(), [](TClass a, TClass b) { return a->ClassName() < b->ClassName(); });
  return r;
}

bool IsSchemaClass(const TRttiType* AType) {
  if (AType->TypeKind() != tkClass) return false;
  TClass c = static_cast<const TRttiInstanceType*>(AType)->MetaclassType();
  return c && c->InheritsFrom(TKvXMLSchemaElement::StaticClass());
}

bool IsArray(const TRttiType* AType) {
  return AType->TypeKind() == tkClass && AType->Name().rfind(u"TKvXMLSchemaElementArray", 0) == 0;
}

// The errors a read or write of text may raise: the conversions' (numbers,
// dates, GUIDs: EConvertError; an enumeration: the serializer's "Failed to
// get the EnumValue for "; the date parsers' own messages).
bool Expected(const Exception& E) {
  if (dynamic_cast<const EConvertError*>(&E)) return true;
  if (dynamic_cast<const EAssertionFailed*>(&E)) return E.Message().rfind(SKvEnumValueFailed, 0) == 0;
  return E.ClassType() == Exception::StaticClass() && !E.Message().empty();
}

TValue Sample(const TRttiType* AType, uint8_t ASeed) {
  switch (AType->TypeKind()) {
    case tkUString:
      return TValue::From(String(ASeed & 1 ? u"" : u"v \u00e9 \U0001D11E <&>"));
    case tkLString:
      return TValue::From(RawByteString(ASeed & 1 ? "" : "QUJD", CP_UTF8));
    case tkInteger:
      return TValue::From(Integer(ASeed & 1 ? -2147483647 - 1 : ASeed));
    case tkInt64:
      return TValue::From(Int64(ASeed & 1 ? INT64_MIN : ASeed));
    case tkFloat:
      return TValue::From(TDateTime(ASeed & 1 ? 0.0 : 45000.25));
    case tkEnumeration: {
      const auto* et = static_cast<const TRttiOrdinalType*>(AType);
      return TValue::FromOrdinal(AType, ASeed % (et->MaxValue() + 1));
    }
    case tkSet: {
      const uint64_t LBits[4] = {ASeed, 0, 0, 0};
      return TValue::Make(LBits, AType);
    }
    case tkRecord: {
      TGUID g{ASeed, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
      return TValue::From(g);
    }
    default:
      return TValue();
  }
}

struct TWalk {
  const uint8_t* Ops;
  size_t Left;
  int Budget = 400;  // properties visited per input
  uint8_t Next() {
    if (!Left) return 0;
    --Left;
    return *Ops++;
  }
};

void Walk(TKvXMLSchemaElement* AView, TWalk& W, int ADepth) {
  const TRttiType* t = TRttiContext().GetType(AView->ClassType());
  for (const TRttiProperty* p : t->GetProperties()) {
    if (--W.Budget < 0) return;
    const TRttiType* LOwner = p->Parent();
    if (!LOwner || !IsSchemaClass(LOwner) || LOwner == TypeInfo<TKvXMLSchemaElement>()) continue;
    const TRttiType* pt = p->PropertyType();
    const uint8_t LOp = W.Next();
    try {
      if (IsArray(pt)) {
        // Array views are reached by their own accessors; the class walk
        // stands for their items through the children below.
        p->GetValue(AView);
        continue;
      }
      TValue v = p->GetValue(AView);
      if (IsSchemaClass(pt)) {
        auto* c = static_cast<TKvXMLSchemaElement*>(v.AsObject());
        if (!c) abort();
        TIntf<IKvDOMElement> LParent = c->AsElement()->ParentElement();
        if (KvDOMImplementor(LParent.get()) != KvDOMImplementor(AView->AsElement())) abort();
        if (p->GetValue(AView).AsObject() != c) abort();
        if (ADepth < 3 && (LOp & 3) == 0) Walk(c, W, ADepth + 1);
        continue;
      }
      if (p->IsWritable() && (LOp & 1)) {
        TValue s = Sample(pt, W.Next());
        if (!s.IsEmpty()) p->SetValue(AView, s);
        p->GetValue(AView);
      }
    } catch (const Exception& e) {
      if (!Expected(e)) abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KvEWSInitialization();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const std::vector<TClass> GClasses = MakeClasses();
  if (GClasses.empty() || ASize < 2) return 0;
  std::string s(reinterpret_cast<const char*>(AData), ASize);
  TClass LClass = nullptr;
  size_t LAt = 0;
  if (s.rfind("TEws", 0) == 0 && s.find('\n') != std::string::npos) {
    LAt = s.find('\n') + 1;
    LClass = GetClass(TKvEncoding::ConvertA(RawByteString(s.substr(0, LAt - 1), CP_UTF8), CP_UTF8));
  }
  if (!LClass || !LClass->InheritsFrom(TKvXMLSchemaElement::StaticClass())) {
    LClass = GClasses[AData[0] % GClasses.size()];
    LAt = 1;
  }
  // The operations' bytes follow the XML after a NUL, or reuse its own bytes.
  std::string LXML = s.substr(LAt);
  std::string LOps;
  const size_t z = LXML.find('\0');
  if (z != std::string::npos) {
    LOps = LXML.substr(z + 1);
    LXML.resize(z);
  } else {
    LOps = LXML;
  }
  TIntf<IKvDOMDocument> d;
  try {
    d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(TKvEncoding::ConvertA(RawByteString(LXML, CP_UTF8), CP_UTF8)));
  } catch (const Exception&) {
    return 0;  // not XML: the loader's own errors are its target's business
  }
  TIntf<IKvDOMElement> root = d ? d->GetRootNode() : TIntf<IKvDOMElement>();
  if (!root) return 0;
  TKvXMLSchemaElement* v = KvCreate<TKvXMLSchemaElement>(LClass, root.get());
  TWalk w{reinterpret_cast<const uint8_t*>(LOps.data()), LOps.size()};
  Walk(v, w, 0);
  // A second pass over the same views: reads of what the first made.
  w.Budget = 400;
  Walk(v, w, 0);
  v->Free();
  return 0;
}
