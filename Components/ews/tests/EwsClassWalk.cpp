#include "EwsClassWalk.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "uKvXMLDOM.h"

namespace Korvane {

namespace {

constexpr char16_t KTypesNS[] = u"http://schemas.microsoft.com/exchange/services/2006/types";
constexpr char16_t KMessagesNS[] = u"http://schemas.microsoft.com/exchange/services/2006/messages";

std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

// The declaration behind a property's index (protected in the element).
struct TSchemaAccess : TKvXMLSchemaElement {
  using TKvXMLSchemaElement::SchemaInfo;
};

TKvXMLSchemaInfo* InfoOf(TKvXMLSchemaElement* AView, Integer AIndex) {
  try {
    return (AView->*(&TSchemaAccess::SchemaInfo))(AIndex);
  } catch (const EListError&) {
    return nullptr;
  }
}

String LocalOf(const String& AName) {
  const size_t p = AName.find(u':');
  return p == String::npos ? AName : AName.substr(p + 1);
}

// The property name the catalogue gives a declared child.
String PropertyNameOf(TKvXMLSchemaInfo* AInfo) {
  if (AInfo->Name() == u"xml:lang") return u"Lang";
  String s = LocalOf(AInfo->Name());
  for (Char& c : s)
    if (c == u'.') c = u'_';
  return s;
}

bool IsSchemaClass(const TRttiType* AType) {
  if (AType->TypeKind() != tkClass) return false;
  TClass c = static_cast<const TRttiInstanceType*>(AType)->MetaclassType();
  return c && c->InheritsFrom(TKvXMLSchemaElement::StaticClass());
}

// A child's declaration, or nil for a choice property (its index is a group).
TKvXMLSchemaInfo* ChildOf(TKvXMLSchemaElement* AView, const TRttiProperty* AProp) {
  TKvXMLSchemaInfo* si = InfoOf(AView, AProp->Index());
  if (!si) return nullptr;
  String LName = AProp->Name();
  if (!LName.empty() && LName.back() == u'_') LName.pop_back();
  return PropertyNameOf(si) == LName ? si : nullptr;
}

bool Sample(const TRttiType* AType, TValue& AValue) {
  const String LName = AType->Name();
  switch (AType->TypeKind()) {
    case tkUString:
      AValue = TValue::From(String(u"Walk \u00e9 \U0001D11E"));
      return true;
    case tkLString:
      AValue = TValue::From(RawByteString("V2Fsaw==", CP_UTF8));
      return true;
    case tkInteger:
      AValue = TValue::From(Integer(-42));
      return true;
    case tkInt64:
      AValue = TValue::From(Int64(1234567890123));
      return true;
    case tkFloat:
      if (LName == u"TDateTime")
        AValue = TValue::From(TDateTime(45000.5));
      else if (LName == u"TDate")
        AValue = TValue::From(TDate(45001));
      else if (LName == u"TTime")
        AValue = TValue::From(TTime(0.75));
      else
        AValue = TValue::From(Extended(2.5));
      return true;
    case tkEnumeration: {
      const auto* et = static_cast<const TRttiOrdinalType*>(AType);
      AValue = TValue::FromOrdinal(AType, et->MaxValue());
      return true;
    }
    case tkSet: {
      // The first two members; a set's bits start at ordinal 0.
      const uint64_t LBits[4] = {3, 0, 0, 0};
      AValue = TValue::Make(LBits, AType);
      return true;
    }
    case tkRecord:
      if (LName == u"TGUID") {
        TGUID g{0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
        AValue = TValue::From(g);
        return true;
      }
      return false;
    default:
      return false;
  }
}

bool SameValue(const TRttiType* AType, const TValue& A, const TValue& B) {
  switch (AType->TypeKind()) {
    case tkFloat:
      return std::fabs(A.AsExtended() - B.AsExtended()) < 1e-6;
    case tkEnumeration:
    case tkSet:
    case tkInteger:
    case tkInt64:
      return A.AsOrdinal() == B.AsOrdinal();
    default:
      return A.ToString() == B.ToString();
  }
}

// The names present in the element: child elements and attributes (no
// namespace declarations).
std::set<String> Present(IKvDOMElement* AElement) {
  std::set<String> s;
  for (TIntf<IKvDOMElement> e = AElement->FirstElement(); e; e = e->NextElement()) s.insert(e->GetQualifiedName());
  TIntf<IKvDOMAttrList> a = AElement->GetAttributes();
  for (Integer i = 0; i < a->Count(); ++i) {
    const String n = a->GetAttribute(i)->GetQualifiedName();
    if (n.rfind(u"xmlns", 0) != 0) s.insert(u"@" + n);
  }
  return s;
}

String Key(TKvXMLSchemaInfo* AInfo) { return (AInfo->NodeType() == ntAttribute ? u"@" : u"") + AInfo->Name(); }

// The text a value of a simple or enumeration type is written as; false for
// types compared elsewhere (dates and times, floats, GUIDs).
bool TextOf(const TRttiType* AType, const TValue& AValue, String& AText) {
  switch (AType->TypeKind()) {
    case tkUString:
      AText = AValue.AsString();
      return true;
    case tkLString:
      AText = TKvEncoding::ConvertA(AValue.AsType<RawByteString>(), CP_UTF8);
      return true;
    case tkInteger:
    case tkInt64:
      AText = IntToStr(AValue.AsInt64());
      return true;
    case tkEnumeration: {
      const auto* et = static_cast<const TRttiEnumerationType*>(AType);
      if (AType == TypeInfo<bool>()) {
        AText = AValue.AsBoolean() ? u"true" : u"false";
        return true;
      }
      AText = et->GetNames()[static_cast<size_t>(AValue.AsOrdinal())];
      SerializerHint* h = nullptr;
      if (GetSerializerHint(static_cast<const TRttiObject*>(AType), shoEnumPrefix, h)) AText = AText.substr(h->Value().size());
      return true;
    }
    default:
      return false;
  }
}

TIntf<IKvDOMNode> PresentNode(IKvDOMElement* AElement, TKvXMLSchemaInfo* AInfo) {
  const TKvDOMSelectOptions LNone{};
  if (AInfo->NodeType() == ntAttribute)
    return AElement->HasAttribute(AInfo->Name(), LNone) ? TIntf<IKvDOMNode>(AElement->AttributeByName(AInfo->Name(), LNone))
                                                        : TIntf<IKvDOMNode>();
  return TIntf<IKvDOMNode>(AElement->ElementByName(AInfo->Name(), LNone));
}

// The item class of an array view's type, from its generic name.
TClass ItemClassOf(const TRttiType* AArrayType) {
  const String n = AArrayType->Name();
  const size_t a = n.find(u'<'), b = n.rfind(u'>');
  if (a == String::npos || b == String::npos || b <= a) return nullptr;
  const TRttiType* t = TRttiContext().FindType(n.substr(a + 1, b - a - 1));
  if (!t || !IsSchemaClass(t)) return nullptr;
  return static_cast<const TRttiInstanceType*>(t)->MetaclassType();
}

}  // namespace

void EwsCheckPresentReads(TKvXMLSchemaElement* AView, TEwsWalkReport& AReport) {
  const TRttiType* t = TRttiContext().GetType(AView->ClassType());
  std::set<String> LSeen;
  for (const TRttiProperty* p : t->GetProperties()) {
    if (!p->IsReadable() || !LSeen.insert(p->Name()).second) continue;
    TKvXMLSchemaInfo* si = ChildOf(AView, p);
    if (!si) continue;
    TIntf<IKvDOMNode> n = PresentNode(AView->AsElement(), si);
    if (!n) continue;
    const String LWhere = AView->ClassName() + u"." + p->Name();
    try {
      const TRttiType* pt = p->PropertyType();
      if (pt->TypeKind() == tkClass && pt->Name().rfind(u"TKvXMLSchemaElementArray", 0) == 0) {
        // An array: its items are the direct children of that name.
        TClass LItem = ItemClassOf(pt);
        if (!LItem) continue;
        for (TIntf<IKvDOMElement> e = AView->AsElement()->FirstElement(); e; e = e->NextElement()) {
          if (e->GetQualifiedName() != si->Name()) continue;
          TKvXMLSchemaElement* v = KvCreate<TKvXMLSchemaElement>(LItem, e.get());
          TKvOwnedObject<TKvXMLSchemaElement> g(v);
          EwsCheckPresentReads(v, AReport);
        }
        continue;
      }
      if (IsSchemaClass(pt)) {
        TValue x = p->GetValue(AView);
        auto* v = static_cast<TKvXMLSchemaElement*>(x.AsObject());
        if (!v || KvDOMImplementor(v->AsElement()) != KvDOMImplementor(n.get()))
          AReport.Faults.push_back(N(LWhere) + ": the view is not of the present child");
        else
          EwsCheckPresentReads(v, AReport);
        continue;
      }
      String LText;
      if (!TextOf(pt, p->GetValue(AView), LText)) continue;
      ++AReport.Read;
      if (LText != n->GetNodeValue())
        AReport.Faults.push_back(N(LWhere) + ": read \"" + N(LText) + "\", the text is \"" + N(n->GetNodeValue()) + "\"");
    } catch (const Exception& e) {
      AReport.Faults.push_back(N(LWhere) + ": raised " + N(e.ClassName()) + ": " + N(e.Message()));
    }
  }
}

TEwsWalkReport EwsWalkClass(TClass AClass, const std::vector<std::string>& AWritesElsewhere) {
  TEwsWalkReport r;
  String LName = AClass->ClassName();
  if (LName.rfind(u"TEws", 0) == 0) LName = LName.substr(4);
  const String LXML = u"<t:" + LName + u" xmlns:t=\"" + KTypesNS + u"\" xmlns:m=\"" + KMessagesNS + u"\"/>";
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(LXML));
  TIntf<IKvDOMElement> root = d->GetRootNode();
  TKvXMLSchemaElement* v = KvCreate<TKvXMLSchemaElement>(AClass, root.get());
  TKvOwnedObject<TKvXMLSchemaElement> g(v);
  auto fault = [&](const String& AProp, const std::string& AText) {
    r.Faults.push_back(N(AClass->ClassName()) + "." + N(AProp) + ": " + AText);
  };
  if (v->GetXML() != root->GetXML() || !Present(root.get()).empty()) fault(u"", "making the view changed the DOM");

  const TRttiType* t = TRttiContext().GetType(AClass);
  std::vector<const TRttiProperty*> LProps;
  for (const TRttiProperty* p : t->GetProperties()) {
    const TRttiType* LOwner = p->Parent();
    if (!LOwner || !IsSchemaClass(LOwner) || LOwner == TypeInfo<TKvXMLSchemaElement>()) continue;
    LProps.push_back(p);
  }

  // What a read of every property may create: class children, MinOccurs-1
  // elements and required attributes.
  std::set<String> LExpected;
  for (TKvXMLSchemaInfo* si : v->SchemaInfos())
    // A MinOccurs-1 array ("+") is read through its view, which creates nothing.
    if (si->Required() || (si->NodeType() == ntElement && si->MinOccurs() == 1 && si->MaxOccurs() == 1))
      LExpected.insert(Key(si));
  for (const TRttiProperty* p : LProps) {
    if (!p->IsReadable()) continue;
    TKvXMLSchemaInfo* si = ChildOf(v, p);
    if (si && IsSchemaClass(p->PropertyType())) LExpected.insert(Key(si));
    try {
      TValue x = p->GetValue(v);
      if (IsSchemaClass(p->PropertyType()) && !x.AsObject()) fault(p->Name(), "read no view");
      ++r.Read;
    } catch (const Exception& e) {
      fault(p->Name(), "read raised " + N(e.ClassName()) + ": " + N(e.Message()));
    }
  }
  if (Present(root.get()) != LExpected) {
    std::string s = "reads created {";
    for (const String& n : Present(root.get())) s += " " + N(n);
    s += " }, expected {";
    for (const String& n : LExpected) s += " " + N(n);
    fault(u"", s + " }");
  }

  for (const TRttiProperty* p : LProps) {
    if (!p->IsWritable() || !p->IsReadable()) continue;
    TValue LSample;
    try {
      if (!Sample(p->PropertyType(), LSample)) continue;
      p->SetValue(v, LSample);
      const std::string LName = N(AClass->ClassName()) + "." + N(p->Name());
      if (std::find(AWritesElsewhere.begin(), AWritesElsewhere.end(), LName) != AWritesElsewhere.end()) {
        ++r.Written;
        continue;
      }
      const TValue LBack = p->GetValue(v);
      // A date-time property of an xs:date or xs:time child keeps that part.
      TKvXMLSchemaInfo* si = ChildOf(v, p);
      TIntf<IKvDOMNode> n = si ? PresentNode(root.get(), si) : TIntf<IKvDOMNode>();
      const String LText = n ? n->GetNodeValue() : String();
      TValue LWant = LSample;
      if (p->PropertyType()->TypeKind() == tkFloat && LText.size() == 10 && LText[4] == u'-')
        LWant = TValue::From(TDateTime(std::floor(LSample.AsExtended())));
      else if (p->PropertyType()->TypeKind() == tkFloat && LText.size() >= 8 && LText[2] == u':')
        LWant = TValue::From(TDateTime(LSample.AsExtended() - std::floor(LSample.AsExtended())));
      if (!SameValue(p->PropertyType(), LWant, LBack))
        fault(p->Name(), "wrote " + N(LSample.ToString()) + ", read " + N(LBack.ToString()));
      ++r.Written;
    } catch (const Exception& e) {
      // A setter writing elsewhere may refuse a view with no request around
      // it (the version guard of a complete name's FirstName): that is its
      // answer, not a fault of the class.
      const std::string LName = N(AClass->ClassName()) + "." + N(p->Name());
      const bool LElsewhere =
          std::find(AWritesElsewhere.begin(), AWritesElsewhere.end(), LName) != AWritesElsewhere.end();
      if (LElsewhere && e.ClassType() == Exception::StaticClass() &&
          e.Message().find(u"is not supported by") != String::npos)
        ++r.Written;
      else
        fault(p->Name(), "write raised " + N(e.ClassName()) + ": " + N(e.Message()));
    }
  }

  // The children stand in declaration order (a name declared again counts
  // by its last declaration).
  const auto& LInfos = v->SchemaInfos();
  auto position = [&](const String& AName) {
    int LPos = -1;
    for (size_t i = 0; i < LInfos.size(); ++i)
      if (LInfos[i]->NodeType() == ntElement && LInfos[i]->Name() == AName) LPos = static_cast<int>(i);
    return LPos;
  };
  int LLast = -1;
  for (TIntf<IKvDOMElement> e = root->FirstElement(); e; e = e->NextElement()) {
    const int p = position(e->GetQualifiedName());
    if (p < 0) fault(e->GetQualifiedName(), "an undeclared child");
    if (p < LLast) fault(e->GetQualifiedName(), "out of declaration order");
    LLast = std::max(LLast, p);
  }
  r.XML = N(root->GetXML());
  return r;
}

}  // namespace Korvane
