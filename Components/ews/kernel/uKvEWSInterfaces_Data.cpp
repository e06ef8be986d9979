// Typed values over an EWS object's two copies and the lists that own them.
#include <unordered_set>

#include "uKvBase64.h"
#include "uKvClasses_Bytes.h"
#include "uKvEWSBase.h"
#include "uKvEWSInterfaces.h"
#include "uKvEWSTexts.h"
#include "uKvEWSTypes.h"
#include "uKvNetEncoding.h"
#include "uKvSerializerBases.h"
#include "uKvSerializerText.h"
#include "uKvXMLUtils.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TKvEWSPropDef>, TRttiBuilder<TKvEWSPropDef>& B) {
  B.Name(u"uKvEWSProps", u"TKvEWSPropDef");
}
void KvDescribeType(TKvTypeTag<TKvEWSFieldDef>, TRttiBuilder<TKvEWSFieldDef>& B) {
  B.Name(u"uKvEWSProps", u"TKvEWSFieldDef");
}
void KvDescribeType(TKvTypeTag<TBytesArray>, TRttiBuilder<TBytesArray>& B) {
  B.Name(u"uKvEWSInterfaces", u"TBytesArray");
}
void KvDescribeType(TKvTypeTag<TGUIDDynArray>, TRttiBuilder<TGUIDDynArray>& B) {
  B.Name(u"uKvEWSInterfaces", u"TGUIDDynArray");
}
void KvDescribeType(TKvTypeTag<TInterfacedObjectDynArray>, TRttiBuilder<TInterfacedObjectDynArray>& B) {
  B.Name(u"uKvEWSInterfaces", u"TInterfacedObjectDynArray");
}
void KvDescribeType(TKvTypeTag<TKvEWSGetDataElmSource>, TRttiBuilder<TKvEWSGetDataElmSource>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSGetDataElmSource").EnumNames({u"desOriginal", u"desCurrent"});
}
void KvDescribeType(TKvTypeTag<TKvEWSDataUpdateStatus>, TRttiBuilder<TKvEWSDataUpdateStatus>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSDataUpdateStatus")
      .EnumNames({u"dusUnmodified", u"dusModified", u"dusInserted", u"dusDeleted"});
}

namespace {

// Matching with these options ignores the namespace prefix and letter case, so a step written
// Subject finds the element t:Subject.
const TKvDOMSelectOptions CSelect{soCaseInsensitive, soLocalName};

String ShortText(const ShortString& S) { return EWSShortNameToStr(S); }

// One step of a node path: its name and an optional [@Attr="value"].
struct TPathStep {
  // Holds neither prefix nor bracket part: "t:Entry[@Key=..." gives Entry. GetValueNode puts "t:"
  // in front again when it has to create the element.
  String Name;
  // Empty when the step has no usable attribute test, and GetValueNode then sets no attribute on a
  // new element.
  String Attr;
  String Value;
  String Text;  // the step as written, to select it
};

// Splits on "/" outside quotes and brackets.
std::vector<TPathStep> PathSteps(const String& APath) {
  // PhoneNumbers/Entry[@Key="a/b"] gives two steps, because the slash inside the quotes does not
  // split. An empty path still gives one step, with an empty name, since Flush also runs after the
  // loop.
  std::vector<TPathStep> LSteps;
  String LCur;
  Char LQuote = 0;
  int LDepth = 0;
  auto Flush = [&] {
    TPathStep S;
    S.Text = LCur;
    const size_t b = LCur.find(u'[');
    S.Name = b == String::npos ? LCur : LCur.substr(0, b);
    if (b != String::npos) {
      // [@Key="Pager"]
      const size_t at = LCur.find(u'@', b), eq = LCur.find(u'=', b);
      // The test is taken apart only when "=" follows "@" inside the bracket. A bracket of another
      // form leaves Attr and Value empty, though Text still carries it for the selection.
      if (at != String::npos && eq != String::npos && eq > at) {
        S.Attr = LCur.substr(at + 1, eq - at - 1);
        String v = LCur.substr(eq + 1);
        // The bracket has to go before the quotes are looked at: in "Pager"] the closing quote
        // becomes the last character only after this.
        if (!v.empty() && v.back() == u']') v.pop_back();
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one, where size() - 2 would wrap around.
        if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
          v = v.substr(1, v.size() - 2);
        S.Value = v;
      }
    }
    // The prefix is cut from Name alone; Text keeps the step as written.
    const size_t c = S.Name.find(u':');
    if (c != String::npos) S.Name = S.Name.substr(c + 1);
    LSteps.push_back(S);
    LCur.clear();
  };
  for (Char c : APath) {
    // Inside quotes nothing but the same quote character has a meaning, so brackets, slashes and
    // the other kind of quote are plain text there.
    if (LQuote) {
      if (c == LQuote) LQuote = 0;
    } else if (c == u'"' || c == u'\'') {
      LQuote = c;
    } else if (c == u'[') {
      ++LDepth;
    } else if (c == u']') {
      --LDepth;
    } else if (c == u'/' && LDepth == 0) {
      Flush();
      continue;
    }
    LCur += c;
  }
  // The last step has no slash after it, so the loop has not stored it yet.
  Flush();
  return LSteps;
}

// A path of child steps by plain name ("Subject", "From/Mailbox/Name"),
// each a name of ASCII letters, digits, "_", "-" and "." that starts with a
// letter or "_": what most values' paths are.
bool IsPlainChildPath(std::u16string_view APath) {
  if (APath.empty()) return false;
  bool LStepStart = true;
  for (Char c : APath) {
    const bool LLetter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    if (LStepStart) {
      // Also turns down an empty step, as in "From//Name", because the second slash stands where a
      // letter or "_" is due.
      if (!LLetter) return false;
      LStepStart = false;
    } else if (c == u'/') {
      LStepStart = true;
    } else if (!LLetter && !(c >= u'0' && c <= u'9') && c != u'-' && c != u'.') {
      return false;
    }
  }
  // Still waiting for a step to start means the path ended in a slash, so "From/" is not plain.
  // FindPlainChild relies on this when it takes an empty rest for the last step.
  return !LStepStart;
}

// The first node in document order at a plain child path below ANode, as
// the path selection with CSelect finds it (local names, ASCII case
// folded). False when the selection's own rules must decide: a processing
// instruction of the step's name would be its match.
bool FindPlainChild(const TKvDOMNode* ANode, std::u16string_view APath, TKvDOMNode*& AFound) {
  // AFound must be null on entry. The result says whether this walk could decide; AFound says what
  // it found. True with a null AFound therefore means the node is surely absent, while false sends
  // the caller to the full selection.
  const size_t LSlash = APath.find(u'/');
  const std::u16string_view LName = APath.substr(0, LSlash);
  const std::u16string_view LRest = LSlash == std::u16string_view::npos ? std::u16string_view() : APath.substr(LSlash + 1);
  for (TKvDOMNode* c : ANode->Children()) {
    const TKvDOMNodeType t = c->NodeType();
    if (t != ntElement && t != ntProcessingInstruction) continue;
    if (!SameText(c->LocalName(), LName)) continue;
    // Gives up the whole walk and not just this branch, since each caller up the recursion passes
    // the false on.
    if (t != ntElement) return false;
    if (LRest.empty()) {
      AFound = c;
      return true;
    }
    // A branch without the rest of the path is no failure. For From/Mailbox with two From
    // elements, the first lacking a Mailbox, the recursion returns true with AFound null and the
    // loop goes on to the second From.
    if (!FindPlainChild(c, LRest, AFound)) return false;
    if (AFound) return true;
  }
  return true;
}

// A null element gives a null result, so callers can chain lookups without testing in between. The
// short walk needs both a plain path and an element of this DOM's own class; otherwise the path
// selection below decides.
TIntf<IKvDOMElement> Select(IKvDOMElement* AElement, const String& APath) {
  if (!AElement) return TIntf<IKvDOMElement>();
  // The path selection parses the path and gathers candidates for every
  // read; a plain path is walked here, over this DOM's own nodes.
  if (IsPlainChildPath(APath)) {
    if (auto* E = dynamic_cast<TKvDOMElement*>(KvDOMImplementor(AElement))) {
      TKvDOMNode* LFound = nullptr;
      if (FindPlainChild(E, APath, LFound))
        return LFound ? KvDOMIntf<IKvDOMElement>(LFound) : TIntf<IKvDOMElement>();
    }
  }
  return AElement->SelectSingleElement(APath, CSelect);
}

// The element's decoded text; "" for an absent one.
String NodeText(IKvDOMElement* AElement) { return AElement ? AElement->GetNodeValue() : String(); }

// Asks the element's OnGetValue handler for a property by passing it a temporary schema entry
// named "PROPDEF:" plus the definition's name. Nothing is returned here, so callers search the
// element again afterwards. The handler must be set, which callers test first, and the temporary
// entry is freed whether or not the handler throws.
void AskOwner(TKvXMLSchemaElement* AElement, const String& APropDefName) {
  TKvXMLSchemaInfo* LInfo = New<TKvXMLSchemaInfo>(u"PROPDEF:" + APropDefName, ntElement);
  try {
    AElement->OnGetValue()(nullptr, LInfo);
  } catch (...) {
    LInfo->Free();
    throw;
  }
  LInfo->Free();
}

// A null object fails the assertion in the same way as a class without registered type
// information, so callers can use the result without a test.
const TRttiType* TypeOfObject(TObject* AObject) {
  const TRttiType* LType = AObject ? TRttiContext().GetType(AObject->ClassType()) : nullptr;
  Assert(LType != nullptr, u"uKvEWSInterfaces: the class has no registered type");
  return LType;
}

// The first KvEWSField of AProps' attributes whose definition is named AName.
KvEWSField* FieldAttribute(const std::vector<const TRttiProperty*>& AProps, const String& AName) {
  // Properties are tried in the order given and the first match wins. Calling PropDef() on an
  // attribute may trigger its registry lookup, as attributes resolve their definition on first
  // use.
  for (const TRttiProperty* p : AProps)
    for (TCustomAttribute* a : p->GetAttributes())
      if (auto* f = dynamic_cast<KvEWSField*>(a))
        if (SameText(ShortText(f->PropDef()->PropDefName), AName)) return f;
  return nullptr;
}

// Searches as FieldAttribute does, but returns the property that carries the attribute. Bind uses
// it when the property's name cannot be derived from the node name.
const TRttiProperty* FieldAttributeProperty(const std::vector<const TRttiProperty*>& AProps, const String& AName) {
  for (const TRttiProperty* p : AProps)
    for (TCustomAttribute* a : p->GetAttributes())
      if (auto* f = dynamic_cast<KvEWSField*>(a))
        if (SameText(ShortText(f->PropDef()->PropDefName), AName)) return p;
  return nullptr;
}

template <class T>
TKvTypeInfo* Registered() {
  return TKvTypes::GetTypeInfo<T>();
}

// Type records are compared by address, which works as long as a type has a single registered
// record.
bool IsGuid(TKvTypeInfo* AType) { return AType == Registered<TGUID>(); }

// A GUID's text, with or without its braces.
TGUID GuidOf(const String& AText) {
  const String t = Trim(AText);
  // 36 characters is the bare form and 38 the form with braces. The converter is handed the braced
  // form in both cases, and text of another length goes straight to the error below.
  if (t.size() == 36 || t.size() == 38) {
    try {
      return KvStringToGUID(t.size() == 36 ? u"{" + t + u"}" : t);
    } catch (const EConvertError&) {
    }
  }
  // A failed conversion ends up here too, so callers see one message that quotes the text as it
  // came in, untrimmed.
  throw EConvertError(Format(u"'%s' is not a valid GUID value", {AText}));
}

// The values of a t:Values element as the array type of AType.
TValue ArrayOf(IKvDOMElement* AValues, TKvEWSPropType AType) {
  // The texts are collected before the type is looked at. A null AValues leaves the list empty,
  // and the result is then an empty array of the type chosen below, not an empty TValue.
  std::vector<String> LTexts;
  for (TIntf<IKvDOMElement> v = AValues ? AValues->FirstElement() : TIntf<IKvDOMElement>(); v; v = v->NextElement())
    LTexts.push_back(v->GetNodeValue());
  // The element type of the vector is whatever the converter returns. That is why the converters
  // below cast: int32_t(...) makes the result std::vector<int32_t>, the very type TypeOfPropType
  // names for ptIntegerArray.
  auto Each = [&](auto AConvert) {
    using E = decltype(AConvert(String()));
    std::vector<E> R;
    for (const String& t : LTexts) R.push_back(AConvert(t));
    return R;
  };
  using enum TKvEWSPropType;
  switch (AType) {
    case ptApplicationTimeArray:
    case ptSystemTimeArray: {
      TDateTimeDynArray R;
      // Dates are read with the same tzfNA setting that GetAsDateTime and SetAsDateTime use, so
      // single and repeated dates are treated alike.
      for (const String& t : LTexts) R.push_back(KvXMLToDateTime(t, tzfNA));
      return TValue::From(R);
    }
    case ptBinaryArray: {
      TBytesArray R;
      for (const String& t : LTexts) R.push_back(KvDecodeBase64(WideString(t)));
      return TValue::From(R);
    }
    case ptCLSIDArray: {
      TGUIDDynArray R;
      for (const String& t : LTexts) R.push_back(GuidOf(t));
      return TValue::From(R);
    }
    case ptCurrencyArray: {
      TExtendedDynArray R;
      for (const String& t : LTexts) R.push_back(KvXMLToExtended(t));
      return TValue::From(R);
    }
    case ptDoubleArray:
    case ptFloatArray: return TValue::From(Each([](const String& t) { return KvXMLToDouble(t); }));
    case ptIntegerArray: return TValue::From(Each([](const String& t) { return int32_t(KvXMLToInt(t)); }));
    case ptLongArray: return TValue::From(Each([](const String& t) { return int64_t(KvXMLToInt64(t)); }));
    case ptShortArray: return TValue::From(Each([](const String& t) { return int16_t(KvXMLToSmallint(t)); }));
    // ptStringArray is handled here, as its texts need no conversion.
    default: return TValue::From(LTexts);
  }
}

// The types here must agree with what ArrayOf builds for the same property type, because one tells
// callers the type and the other delivers the value. AName serves the error text alone.
TKvTypeInfo* TypeOfPropType(TKvEWSPropType AType, const String& AName) {
  using enum TKvEWSPropType;
  switch (AType) {
    case ptNull: throw Exception(Format(u"Failed to determine the type for %s!", {AName}));
    case ptApplicationTime:
    case ptSystemTime: return Registered<TDateTime>();
    case ptApplicationTimeArray:
    case ptSystemTimeArray: return Registered<TDateTimeDynArray>();
    case ptBinary: return Registered<TBytes>();
    case ptBinaryArray: return Registered<TBytesArray>();
    case ptBoolean: return Registered<bool>();
    case ptCLSID: return Registered<TGUID>();
    case ptCLSIDArray: return Registered<TGUIDDynArray>();
    case ptCurrency: return Registered<Extended>();
    case ptCurrencyArray: return Registered<TExtendedDynArray>();
    case ptDouble:
    case ptFloat: return Registered<double>();
    case ptDoubleArray:
    case ptFloatArray: return Registered<std::vector<double>>();
    case ptError: return Registered<String>();
    case ptInteger: return Registered<int32_t>();
    case ptIntegerArray: return Registered<std::vector<int32_t>>();
    case ptLong: return Registered<int64_t>();
    case ptLongArray: return Registered<std::vector<int64_t>>();
    case ptObject: return Registered<TInterfacedObject>();
    case ptObjectArray: return Registered<TInterfacedObjectDynArray>();
    case ptShort: return Registered<int16_t>();
    case ptShortArray: return Registered<std::vector<int16_t>>();
    case ptString: return Registered<String>();
    case ptStringArray: return Registered<std::vector<String>>();
  }
  // Reached when AType holds a number that none of the cases names.
  throw Exception(Format(u"Failed to determine the type for %s!", {AName}));
}

}  // namespace

// --- KvEWSField ------------------------------------------------------------

void KvDescribeType(TKvTypeTag<TKvEWSData>, TRttiBuilder<TKvEWSData>& B) {
  // A value is stored as its name, its path and its text. When reading back, the setters for Name
  // and Path check without storing, so they guard the text against landing in a value of another
  // property.
  B.Property<&TKvEWSData::SerialName, &TKvEWSData::SetSerialName>(u"Name")
      .Property<&TKvEWSData::SerialPath, &TKvEWSData::SetSerialPath>(u"Path")
      .Property<&TKvEWSData::SerialText, &TKvEWSData::SetSerialText>(u"AsString");
}

// Compares exactly, including letter case, and changes nothing. A mismatch throws before the value
// can be taken for another property's.
void TKvEWSData::SetSerialName(String AValue) {
  if (AValue != FPropDefName)
    throw Exception(Format(u"The value %s cannot be read as %s!", {FPropDefName, AValue}));
}

void TKvEWSData::SetSerialPath(String AValue) {
  if (AValue != FPath) throw Exception(Format(u"The value %s cannot be read as %s!", {FPath, AValue}));
}

// The three constructors record which kind of field the attribute names and nothing more. The
// definition itself is fetched by PropDef() on first use.
KvEWSField::KvEWSField(const String& APropDefName)
    : FPropDefName(APropDefName), FURIType(TKvEWSFieldDefType::fdtExtendedField) {}
KvEWSField::KvEWSField(TUnindexedFieldURI AFieldURI)
    : FURIType(TKvEWSFieldDefType::fdtField), FUnindexedFieldURI(AFieldURI) {}
KvEWSField::KvEWSField(TDictionaryURI ADictionaryURI, const String& AFieldIndex)
    : FURIType(TKvEWSFieldDefType::fdtIndexedField), FDictionaryURI(ADictionaryURI), FFieldIndex(AFieldIndex) {}

// Looks the definition up on the first call and keeps the pointer for later ones. FURIType decides
// which of the stored members is the key: the field URI, the dictionary with its index, or the
// definition's name.
PKvEWSPropDef KvEWSField::PropDef() {
  if (!FPropDef) {
    switch (FURIType) {
      case TKvEWSFieldDefType::fdtField: FPropDef = GetFieldDef(FUnindexedFieldURI)->PropDef; break;
      // The entry of that key: the dictionary alone names no one value.
      case TKvEWSFieldDefType::fdtIndexedField: FPropDef = GetFieldDef(FDictionaryURI, FFieldIndex)->PropDef; break;
      case TKvEWSFieldDefType::fdtExtendedField: FPropDef = GetPropDef(EWSShortName(FPropDefName), true); break;
    }
  }
  return FPropDef;
}

// --- TKvEWSData ------------------------------------------------------------

TKvEWSData::TKvEWSData(TKvEWSBaseDataList* AOwner, TKvEWSGetDataElm AData, const TKvEWSPropDef& APropDef)
    : FOwner(AOwner), FData(std::move(AData)) {
  // A registered definition of the same name wins over the record passed in, whose other members
  // are then ignored. The caller's record is bound only when the registry has none of that name.
  PKvEWSPropDef LDef = GetPropDef(APropDef.PropDefName, false);
  if (LDef)
    BindPropDef(LDef);
  else
    BindPropDef(&APropDef);
}

TKvEWSData::TKvEWSData(TKvEWSBaseDataList* AOwner, TKvEWSGetDataElm AData, PKvEWSPropDef APropDef)
    : FOwner(AOwner), FData(std::move(AData)) {
  BindPropDef(APropDef);
}

TKvEWSData::TKvEWSData(TKvEWSBaseDataList* AOwner, TKvEWSGetDataElm AData, const TKvEWSFieldDef& AFieldDef)
    : FOwner(AOwner), FData(std::move(AData)) {
  BindFieldDef(AFieldDef);
}

TKvEWSData::TKvEWSData(TKvEWSBaseDataList* AOwner, TKvEWSGetDataElm AData, KvEWSField* AField)
    : FOwner(AOwner), FData(std::move(AData)) {
  // The field identity comes straight from the attribute, so the lookup by the current object's
  // class in BindPropDef is not needed. For an extended field nothing more is copied here, because
  // Bind takes over the whole definition.
  FURIType = AField->FieldDefType();
  if (FURIType == TKvEWSFieldDefType::fdtField) {
    FFieldURI = AField->UnindexedFieldURI();
    FHasFieldURI = true;
  } else if (FURIType == TKvEWSFieldDefType::fdtIndexedField) {
    FDictionaryURI = AField->DictionaryURI();
    FFieldIndex = AField->FieldIndex();
  }
  Bind(AField->PropDef());
}

TKvEWSData::~TKvEWSData() { FData = nullptr; }

// A definition that is not extended is first looked up as a field of the current object's class,
// since the URI to send belongs to the field entry and not to the property definition. An extended
// one carries its own identity and goes straight to Bind.
void TKvEWSData::BindPropDef(PKvEWSPropDef ADef) {
  if (!ADef->Extended) {
    // Asks for the object to be created if need be, because its class name is half of the lookup
    // key.
    TKvXMLSchemaElement* LCur = Current(true);
    if (LCur)
      if (PKvEWSFieldDef LField = GetFieldDef(LCur->ClassName(), ShortText(ADef->NodeName), false)) {
        BindFieldDef(*LField);
        return;
      }
    // No field entry was found, so FHasFieldURI is not set here. The value can still be read and
    // written, but AddEWS throws for it unless it is a part with a parent definition.
    FURIType = TKvEWSFieldDefType::fdtField;
  } else {
    FURIType = TKvEWSFieldDefType::fdtExtendedField;
  }
  Bind(ADef);
}

// The field entry holds its URI as text, which is turned into the enumerated value here so that
// AddEWS can write it back out later.
void TKvEWSData::BindFieldDef(const TKvEWSFieldDef& AFieldDef) {
  FURIType = AFieldDef.FieldType;
  if (FURIType == TKvEWSFieldDefType::fdtField) {
    FFieldURI = KvEWSTextToValue<TUnindexedFieldURI>(ShortText(AFieldDef.UnindexedFieldURI));
    FHasFieldURI = true;
  } else if (FURIType == TKvEWSFieldDefType::fdtIndexedField) {
    FDictionaryURI = KvEWSTextToValue<TDictionaryURI>(ShortText(AFieldDef.FieldURI));
    FFieldIndex = ShortText(AFieldDef.FieldIndex);
  }
  Bind(AFieldDef.PropDef);
}

// All constructors end here. It derives the path, the type and the lookup members from the
// definition, and must run after FURIType and the URI members are set, although an extended
// definition overrides FURIType.
void TKvEWSData::Bind(PKvEWSPropDef D) {
  FPropDefNodeType = D->Extended ? TKvEWSPropDefNodeType::pdntSimple : D->NodeType;
  if (D->Extended) {
    FURIType = TKvEWSFieldDefType::fdtExtendedField;
    FPropertyType = D->PropType;
  }
  // Indexed values bind the entry definitions, whose paths name the entry.
  FPath = GetNodePath(D);
  // Worked out once per binding because PresentValueElement asks for it on each read.
  FPlainPath = IsPlainChildPath(FPath);
  // The remembered member type belongs to the old path, so it has to be dropped whenever the path
  // is set.
  FMemberOf = nullptr;
  FPropDefName = ShortText(D->PropDefName);
  FPropSetId = D->Extended ? D->PropertySetId : nullptr;
  if (D->Extended) {
    // A record of the caller's (or of a rebuild) may not outlive the value.
    FRegistered = GetPropDef(D->PropDefName, false) == D;
    // The record is copied, but its PropertySetId is a pointer. For an unregistered record the
    // GUID is copied as well and the pointer turned to FSetCopy, inside this object; for a
    // registered one the registry's pointer is kept.
    FExtDef = *D;
    if (!FRegistered && D->PropertySetId) {
      FSetCopy = *D->PropertySetId;
      FPropSetId = &FSetCopy;
    }
    FExtDef.PropertySetId = FPropSetId;
  }
  if (!D->Extended) {
    // A value that is not extended needs an owner with a creator object, as a missing one fails
    // the assertion in TypeOfObject.
    const TRttiType* LType = TypeOfObject(FOwner ? FOwner->Creator() : nullptr);
    // The property is sought by the name made from the node name, then by a KvEWSField attribute
    // that names the definition. FProperty may stay null after both, and GetTypeInfo then goes by
    // the current object's members.
    FProperty = LType->GetProperty(NodeNameToPropName(ShortText(D->NodeName)));
    if (!FProperty) FProperty = FieldAttributeProperty(LType->GetProperties(), FPropDefName);
    FParentPropDef = D->ParentProp;
  } else {
    FParentPropDef = nullptr;
  }
}

// Returns null without an accessor. ACreate is passed on, so callers that must not bring an object
// into being pass false.
TKvXMLSchemaElement* TKvEWSData::Current(bool ACreate) const {
  return FData ? FData(TKvEWSGetDataElmSource::desCurrent, ACreate) : nullptr;
}

// FPropertyType counts for extended fields alone; other fields are single-valued here whatever
// they hold.
bool TKvEWSData::MultiValued() const {
  return FURIType == TKvEWSFieldDefType::fdtExtendedField && KvEWSIsMultiValued(FPropertyType);
}

// An extended property is found by its definition, and its value sits one level deeper in Values
// or Value. The result is null both when the property is missing and when it is there without that
// child; GetValueNode tells the two apart.
TIntf<IKvDOMElement> TKvEWSData::FindNode(IKvDOMElement* AElement) const {
  if (FURIType != TKvEWSFieldDefType::fdtExtendedField) return Select(AElement, FPath);
  TIntf<IKvDOMElement> LProp = KvEWSFindExtendedProperty(AElement, FExtDef);
  return LProp ? LProp->ElementByName(MultiValued() ? u"Values" : u"Value", CSelect) : TIntf<IKvDOMElement>();
}

// A single value or a null node gives the plain text, and the separator is then unused.
String TKvEWSData::NodeTextOf(IKvDOMElement* ANode, const String& ASeparator) const {
  if (!ANode || !MultiValued()) return NodeText(ANode);
  String R;
  bool LFirst = true;
  for (TIntf<IKvDOMElement> v = ANode->FirstElement(); v; v = v->NextElement()) {
    // A flag is used instead of testing R for empty, because the first value may itself be empty:
    // "" and "a" joined with ", " must give ", a" and not "a".
    if (!LFirst) R += ASeparator;
    R += v->GetNodeValue();
    LFirst = false;
  }
  return R;
}

namespace {

// A new t:ExtendedProperty of AOwner where its schema puts it: after the
// owner's last one, else at its schema position (an item's come before the
// fields of its kind), else at the end.
TIntf<IKvDOMElement> NewExtendedProperty(TKvXMLSchemaElement* AOwner) {
  IKvDOMElement* E = AOwner->AsElement();
  TIntf<IKvDOMElement> LLast;
  for (TIntf<IKvDOMElement> c = E->FirstElement(); c; c = c->NextElement())
    if (SameText(c->GetLocalName(), u"ExtendedProperty")) LLast = c;
  // Inserting behind the last one keeps the properties together and in the order in which they
  // were added.
  if (LLast) return E->InsertElement(u"t:ExtendedProperty", rdpAfter, LLast.get());
  if (AOwner->FindSchemaInfo(u"t:ExtendedProperty")) {
    // Placed, not fetched: the owner has none.
    TKvXMLSchemaElementOnGetValue LFetch = AOwner->OnGetValue();
    AOwner->SetOnGetValue(nullptr);
    TIntf<IKvDOMElement> LNew;
    try {
      LNew = KvQueryIntf<IKvDOMElement>(AOwner->GetNode(u"ExtendedProperty"));
    } catch (...) {
      // The handler has been taken off the owner, so it must go back on the failing path as well;
      // otherwise later reads would no longer ask it.
      AOwner->SetOnGetValue(std::move(LFetch));
      throw;
    }
    AOwner->SetOnGetValue(std::move(LFetch));
    if (LNew) return LNew;
  }
  // Used when the schema has no such entry or GetNode gave nothing back.
  return E->AddElement(u"t:ExtendedProperty");
}

}  // namespace

// Finds the value's element, asks the owner for it if allowed, and otherwise creates it. Reading
// through this method can therefore change the document, which is why the getters try
// PresentValueElement first.
TIntf<IKvDOMElement> TKvEWSData::GetValueNode() {
  TKvXMLSchemaElement* LCur = Current(true);
  TIntf<IKvDOMElement> E(LCur->AsElement());
  TIntf<IKvDOMElement> LNode = FindNode(E.get());
  // A record the registry does not hold cannot be named to the owner.
  if (!LNode && AsksOwner() && LCur->OnGetValue() && !FParentPropDef && FRegistered) {
    AskOwner(LCur, FPropDefName);
    LNode = FindNode(E.get());
    // Once the owner has been asked, an ordinary field that is still absent is an error. An
    // extended property is not: it falls through and is created below.
    if (!LNode && FURIType != TKvEWSFieldDefType::fdtExtendedField)
      throw Exception(u"The result does not contain a value for for \"" + FPath + u"\"!");
  }
  if (LNode) return LNode;
  if (FURIType == TKvEWSFieldDefType::fdtExtendedField) {
    const String LValue = MultiValued() ? u"t:Values" : u"t:Value";
    // A property without its value gets it, not a twin.
    if (TIntf<IKvDOMElement> LProp = KvEWSFindExtendedProperty(E.get(), FExtDef)) return LProp->AddElement(LValue);
    TIntf<IKvDOMElement> LProp = NewExtendedProperty(LCur);
    // The identity goes in before the value, so that ExtendedFieldURI comes first in the new
    // property and FindNode can recognise it next time.
    WriteExtendedFieldURI(&FExtDef, LProp);
    return LProp->AddElement(LValue);
  }
  PKvEWSPropDef LDef = GetPropDef(EWSShortName(FPropDefName), true);
  // Each missing step in turn: "CompleteName/Title", "PhoneNumbers/Entry[@Key="Pager"]".
  TIntf<IKvDOMElement> LParent = E;
  // Take PhoneNumbers/Entry[@Key="Pager"] on an object that has PhoneNumbers but no such entry.
  // The first step is found and becomes the parent; the second is not, so t:Entry is added below
  // it, Key is set to Pager, and that element is returned.
  for (const TPathStep& S : PathSteps(ShortText(LDef->NodeName))) {
    // Selecting by the step's full text matters: by name alone, an Entry with another key would be
    // found and then overwritten.
    TIntf<IKvDOMElement> LStep = Select(LParent.get(), S.Text);
    if (!LStep) {
      LStep = LParent->AddElement(u"t:" + S.Name);
      if (!S.Attr.empty()) LStep->SetAttrib(S.Attr, S.Value);
    }
    LParent = LStep;
  }
  return LParent;
}

// A quick look for a value that is already there, which neither asks the owner nor creates the
// element. Null does not mean that there is no value: extended fields and paths with an attribute
// test also give null, and the caller then has to go through GetValueNode.
TKvDOMElement* TKvEWSData::PresentValueElement() {
  if (FURIType == TKvEWSFieldDefType::fdtExtendedField || !FPlainPath) return nullptr;
  TKvXMLSchemaElement* LCur = Current(true);
  TKvDOMElement* E = LCur->NativeElement();
  if (!E) E = dynamic_cast<TKvDOMElement*>(KvDOMImplementor(LCur->AsElement()));
  TKvDOMNode* LFound = nullptr;
  if (!E || !FindPlainChild(E, FPath, LFound)) return nullptr;
  // The cast holds because FindPlainChild stores nothing but element nodes; a null LFound stays
  // null.
  return static_cast<TKvDOMElement*>(LFound);
}

// Compares the original and the current copy. Extended values and parts of a compound value go by
// trimmed text alone, so absent and empty count as the same; simple fields go by whether the node
// exists and then by content.
TKvEWSDataUpdateStatus TKvEWSData::GetUpdateStatus() {
  using enum TKvEWSDataUpdateStatus;
  TKvXMLSchemaElement* LOrg = FData(TKvEWSGetDataElmSource::desOriginal, true);
  TKvXMLSchemaElement* LCur = FData(TKvEWSGetDataElmSource::desCurrent, true);
  TIntf<IKvDOMElement> O = FindNode(LOrg ? LOrg->AsElement() : nullptr);
  TIntf<IKvDOMElement> C = FindNode(LCur ? LCur->AsElement() : nullptr);
  // The values of a multi-valued one, kept apart by a character no text holds.
  const String LApart(1, Char(0xFFFF));
  // With the separator the lists "ab" and "a", "b" stay different, where plain joining would make
  // them equal. Trimming applies to the joined text, so blanks at its very ends do not count as a
  // change.
  const String sO = Trim(NodeTextOf(O.get(), LApart)), sC = Trim(NodeTextOf(C.get(), LApart));
  const TKvEWSPropDef P = PropDef();
  if (P.Extended || P.ParentProp) {
    if (!sC.empty() && sO.empty()) return dusInserted;
    if (sC.empty() && !sO.empty()) return dusDeleted;
    // Both texts are non-empty by now if sC is, as the two tests above have dealt with a side that
    // is empty.
    if (!sC.empty() && sC != sO) return dusModified;
    return dusUnmodified;
  }
  // A compound value reports no change of its own; its parts do, through the branch above.
  if (P.NodeType != TKvEWSPropDefNodeType::pdntSimple) return dusUnmodified;
  // An added node with neither text nor children is no insertion. Without this, the empty element
  // that GetValueNode creates for a mere read would show up as a change.
  if (!O && C) return !sC.empty() || C->HasChilds() ? dusInserted : dusUnmodified;
  if (O && !C) return dusDeleted;
  if (!O && !C) return dusUnmodified;
  const bool hO = O->HasChilds(), hC = C->HasChilds();
  if (hO != hC) return dusModified;
  // Markup is compared only when both sides have children; one side alone having them has already
  // been reported as modified.
  if (hO && O->GetInnerXML() != C->GetInnerXML()) return dusModified;
  // Uses the untrimmed text, so for a simple field present on both sides a leading or trailing
  // blank does count as a change.
  return O->GetNodeValue() != C->GetNodeValue() ? dusModified : dusUnmodified;
}

// Builds a fresh record on each call. For an unregistered extended value its PropertySetId points
// into this object, so the record must not be used after the value is gone.
TKvEWSPropDef TKvEWSData::PropDef() const {
  TKvEWSPropDef R;
  R.PropDefName = EWSShortName(FPropDefName);
  R.Extended = FURIType == TKvEWSFieldDefType::fdtExtendedField;
  if (R.Extended) {
    R = FExtDef;
  } else {
    // NodeName receives the full path and not the definition's own node name, and with it the
    // record still leads to this value's node.
    R.NodeName = EWSShortName(FPath);
    R.NodeType = FPropDefNodeType;
    R.ParentProp = FParentPropDef;
  }
  return R;
}

// Goes from the most to the least specific source: the creator's property, then the current
// object's member at the path, then the definition's property type.
TKvTypeInfo* TKvEWSData::GetTypeInfo() {
  if (FProperty) return TKvTypes::GetTypeInfo(FProperty->PropertyType());
  if (FURIType != TKvEWSFieldDefType::fdtExtendedField) {
    TKvXMLSchemaElement* LCur = Current(false);
    // Without an object there is no class to consult, and an indexed entry is one element in a
    // dictionary and not a member, so both count as text.
    if (!LCur || FURIType == TKvEWSFieldDefType::fdtIndexedField) return Registered<String>();
    // A class's description never changes once published, so its member at
    // the path is looked up once per class; the registry's record of the
    // member's type is asked every time, as the registry may change.
    const TClass LClass = LCur->ClassType();
    if (LClass == FMemberOf) return TKvTypes::GetTypeInfo(FMemberType);
    const TRttiType* LType = TypeOfObject(LCur);
    const TRttiProperty* LProp = LType->GetProperty(FPath);
    const TRttiField* LField = LProp ? nullptr : LType->GetField(FPath);
    if (!LProp && !LField && FPropertyType == TKvEWSPropType::ptNull) {
      // A part of a compound value, such as CompleteName/Title, is not a member of the object
      // itself, so it is treated as text instead of being refused.
      if (FParentPropDef) return Registered<String>();
      TKvTypeInfo* LInfo = TKvTypes::GetTypeInfo(LType);
      throw Exception(Format(u"%s (%s) is not a property of %s!", {FPath, FPropDefName, LInfo->ShortName()}));
    }
    if (LProp || LField) {
      FMemberType = LProp ? LProp->PropertyType() : LField->FieldType();
      // Set together with FMemberType; the shortcut above trusts the type only while the class
      // stays the same.
      FMemberOf = LClass;
      return TKvTypes::GetTypeInfo(FMemberType);
    }
  }
  return TypeOfPropType(FPropertyType, FPropDefName);
}

// Adds the element that names this field in a request and returns it. Which of the three forms is
// written depends on FURIType, except that a part may turn out to be indexed by its own field
// entry.
TKvDOMElement* TKvEWSData::AddEWS(TKvDOMElement* AParent) {
  switch (FURIType) {
    case TKvEWSFieldDefType::fdtField: {
      if (FParentPropDef) {
        // A part of a complex value: the definition's first field as it is.
        PKvEWSFieldDef LField = GetFirstFieldDef(EWSShortName(FPropDefName));
        if (!LField) throw Exception(Format(u"There is no field definition for \"%s\"!", {FPropDefName}));
        if (LField->FieldType == TKvEWSFieldDefType::fdtIndexedField) {
          TKvDOMElement* R = AParent->AddElement(u"t:IndexedFieldURI");
          R->SetAttribute(u"FieldURI", ShortText(LField->FieldURI));
          R->SetAttribute(u"FieldIndex", ShortText(LField->FieldIndex));
          return R;
        }
        TKvDOMElement* R = AParent->AddElement(u"t:FieldURI");
        R->SetAttribute(u"FieldURI", ShortText(LField->UnindexedFieldURI));
        return R;
      }
      // FFieldURI always holds some enumerated value, so the flag is what tells whether it was
      // ever set.
      if (!FHasFieldURI) {
        String LClass;
        if (TKvXMLSchemaElement* LCur = Current(false)) LClass = LCur->ClassName();
        throw Exception(u"There is no field definition for \"" + LClass + u"." + FPath + u"\"!");
      }
      TKvDOMElement* R = AParent->AddElement(u"t:FieldURI");
      R->SetAttribute(u"FieldURI", KvEWSValueToText<TUnindexedFieldURI>(FFieldURI));
      return R;
    }
    case TKvEWSFieldDefType::fdtIndexedField: {
      TKvDOMElement* R = AParent->AddElement(u"t:IndexedFieldURI");
      R->SetAttribute(u"FieldURI", KvEWSValueToText<TDictionaryURI>(FDictionaryURI));
      R->SetAttribute(u"FieldIndex", FFieldIndex);
      return R;
    }
    // Writes from the value's own copy of the definition, so unregistered records work here too.
    case TKvEWSFieldDefType::fdtExtendedField: return WriteExtendedFieldURI(&FExtDef, AParent);
  }
  return nullptr;
}

// Goes through GetValueNode, so an absent value may be asked for or created before its markup is
// returned.
String TKvEWSData::AsXML() { return GetValueNode()->GetXML(); }

TKvSerializedData TKvEWSData::Serialize(TKvDataSerializationFormatType AFormat) {
  return TKvSerializerClassHelper::Serialize(this, AFormat);
}
void TKvEWSData::Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AData) {
  TKvSerializerClassHelper::Deserialize(this, AFormat, AData);
}
TKvSerializedData TKvEWSData::AsJSON() { return TKvSerializerClassHelper::AsJSON(this); }

TKvSerializedData TKvEWSBaseDataList::Serialize(TKvDataSerializationFormatType AFormat) {
  return TKvSerializerClassHelper::Serialize(this, AFormat);
}
void TKvEWSBaseDataList::Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AData) {
  TKvSerializerClassHelper::Deserialize(this, AFormat, AData);
}
TKvSerializedData TKvEWSBaseDataList::AsJSON() { return TKvSerializerClassHelper::AsJSON(this); }
TKvSerializedData TKvEWSBaseDataList::AsXML(const String& ANamespace, bool AExcludeNamespaces) {
  return TKvSerializerClassHelper::AsXML(this, ANamespace, AExcludeNamespaces);
}

// Simple types, arrays and GUIDs are given as the node's text, other types as markup. The first
// branch needs no test for several values, because PresentValueElement returns null for extended
// fields.
String TKvEWSData::GetAsString() {
  if (TKvDOMElement* N = PresentValueElement()) {
    TKvTypeInfo* LType = GetTypeInfo();
    if (LType->IsSimpleTypeKind() || LType->TypeKind() == rtkDynArray || IsGuid(LType)) return N->GetNodeValue();
    return N->GetXML();
  }
  TIntf<IKvDOMElement> LNode = GetValueNode();
  // Several values are joined for display, so "a" and "b" come out as "a, b". GetUpdateStatus uses
  // a different separator because this one may occur inside a value.
  if (MultiValued()) return NodeTextOf(LNode.get(), u", ");
  TKvTypeInfo* LType = GetTypeInfo();
  if (LType->IsSimpleTypeKind() || LType->TypeKind() == rtkDynArray || IsGuid(LType)) return LNode->GetNodeValue();
  return LNode->GetXML();
}

void TKvEWSData::SetAsString(const String& AValue) {
  TIntf<IKvDOMElement> LNode = GetValueNode();
  TKvTypeInfo* LType = GetTypeInfo();
  if (LType->IsSimpleTypeKind()) {
    LNode->SetNodeValue(AValue);
  } else if (IsGuid(LType) && !MultiValued()) {
    // Called for its exception alone. The text is then stored as given, with or without braces.
    GuidOf(AValue);
    LNode->SetNodeValue(AValue);
  } else if (LType->ShortName() == u"TArray<System.Byte>" || LType->FullName() == u"TArray<System.Byte>") {
    // The text read stays as it is (the server's base64, say).
    if (!LNode->HasChildElements() && AValue == LNode->GetNodeValue()) return;
    if (AValue.size() >= 2 && AValue[0] == u'0' && AValue[1] == u'x') {
      LNode->SetNodeValue(AValue.substr(2));
      return;
    }
    // The coder skips an odd last character, so "é" alone would pass as hex.
    bool LHex = true;
    // Every character must be a hexadecimal digit; one that is not clears the flag for good.
    for (Char c : AValue)
      LHex = LHex && ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
    try {
      // Thrown inside the try so that text with other characters and text the decoder rejects both
      // end up in the handler below.
      if (!LHex) throw EConvertError(u"not hexadecimal");
      TKvNetEncoding::GetHexEncoding()->DecodeStringToBytes(AValue);
      LNode->SetNodeValue(AValue);
    } catch (const EConvertError&) {
      // Text that is not hexadecimal is stored as the digits of its UTF-8 bytes: "é" is the two
      // bytes C3 and A9 and so becomes four digits.
      const std::string LUtf8 = StringToUtf8(AValue);
      const RawByteString LHex = KvBufToHex(LUtf8.data(), static_cast<Cardinal>(LUtf8.size()));
      LNode->SetNodeValue(String(LHex.Bytes().begin(), LHex.Bytes().end()));
    }
  } else {
    // Compound values and arrays other than bytes have no single text form to write, so they are
    // refused.
    throw Exception(Format(u"The property \"%s\" cannot be written as a %s!", {FPath, String(u"string")}));
  }
}

bool TKvEWSData::GetAsBoolean() {
  // The direct read covers plain paths that are present. Otherwise GetValueNode runs, which may
  // ask the owner or create the element, and the converter gets whatever text that node has. The
  // integer and date getters work the same way.
  if (TKvDOMElement* N = PresentValueElement()) return KvXMLToBool(N->GetNodeValue());
  return KvXMLToBool(GetValueNode()->GetNodeValue());
}
void TKvEWSData::SetAsBoolean(bool AValue) { GetValueNode()->SetNodeValue(KvBoolToXML(AValue)); }
Integer TKvEWSData::GetAsInteger() {
  if (TKvDOMElement* N = PresentValueElement()) return KvXMLToInt(N->GetNodeValue());
  return KvXMLToInt(GetValueNode()->GetNodeValue());
}
void TKvEWSData::SetAsInteger(Integer AValue) { GetValueNode()->SetNodeValue(KvIntToXML(AValue)); }
TDateTime TKvEWSData::GetAsDateTime() {
  if (TKvDOMElement* N = PresentValueElement()) return KvXMLToDateTime(N->GetNodeValue(), tzfNA);
  return KvXMLToDateTime(GetValueNode()->GetNodeValue(), tzfNA);
}
void TKvEWSData::SetAsDateTime(TDateTime AValue) {
  // Written with the same tzfNA setting as the getter reads with, so both directions treat the
  // zone alike.
  GetValueNode()->SetNodeValue(KvDateTimeToXML(AValue, tzfNA));
}

// --- TKvEWSProperty --------------------------------------------------------

TKvEWSDataUpdateStatus TKvEWSProperty::GetUpdateStatus() {
  // A status set by hand wins over the comparison of the two copies for as long as
  // FExplicitUpdateStatus is true.
  return FExplicitUpdateStatus ? FUpdateStatus : TKvEWSData::GetUpdateStatus();
}

void TKvEWSProperty::SetUpdateStatus(TKvEWSDataUpdateStatus AValue) {
  FUpdateStatus = AValue;
  // Even dusUnmodified counts as set by hand, and that is how Count() keeps a compound value from
  // reporting a change.
  FExplicitUpdateStatus = true;
}

// Switching a flag off does more than reset the status: it ends the manual setting, so the next
// read compares the copies again. AStatus plays no part in that case.
void TKvEWSProperty::SetFlag(TKvEWSDataUpdateStatus AStatus, bool AValue) {
  FUpdateStatus = AValue ? AStatus : TKvEWSDataUpdateStatus::dusUnmodified;
  FExplicitUpdateStatus = AValue;
}

// --- the lists -------------------------------------------------------------

namespace KvEWSDataListDetail {

// Turns a list key into either a path or a position. APos of -1 means that APath holds the key;
// another value means that APos does. False means that the key can be neither.
bool KeyPath(const TValue& AKey, String& APath, Int64& APos) {
  APos = -1;
  switch (AKey.Kind()) {
    case tkInteger:
    case tkInt64: {
      const Int64 n = AKey.AsInt64();
      // A negative position finds nothing, as one past the end does.
      APos = n < 0 ? std::numeric_limits<Int64>::max() : n;
      return true;
    }
    case tkVariant: {
      const Variant V = AKey.AsVariant();
      if (TKvTypes::VarMainTypeKind(V) == mtkInteger) {
        const Int64 n = V.AsInt64();
        APos = n < 0 ? std::numeric_limits<Int64>::max() : n;
      } else {
        // A variant that holds no integer is used by its text, so the variant "Subject" finds the
        // same item as the string.
        APath = VarToStr(V);
      }
      return true;
    }
    case tkUString:
    case tkLString:
    case tkWString:
    case tkString:
    case tkChar:
    case tkWChar: APath = AKey.AsString(); return true;
    case tkRecord:
    case tkMRecord:
      if (AKey.TypeInfo() == ::Korvane::TypeInfo<TKvEWSFieldDef>()) {
        const auto* F = static_cast<const TKvEWSFieldDef*>(AKey.GetReferenceToRawData());
        // A field definition without a property definition has no path to search by.
        if (!F->PropDef) return false;
        APath = GetNodePath(F->PropDef);
        return true;
      }
      // Only a definition record can be read as one.
      if (AKey.TypeInfo() == ::Korvane::TypeInfo<TKvEWSPropDef>()) {
        APath = GetNodePath(*static_cast<const TKvEWSPropDef*>(AKey.GetReferenceToRawData()));
        return true;
      }
      // The exact type is tested before the raw data is read as a record, so a record of an
      // unrelated type is refused here.
      return false;
    default: return false;
  }
}

// Definition records are named by their own name in the message, other keys by their text form.
void RaiseNotFound(const TValue& AKey) {
  String LText;
  if (AKey.TypeInfo() == ::Korvane::TypeInfo<TKvEWSFieldDef>())
    LText = ShortText(static_cast<const TKvEWSFieldDef*>(AKey.GetReferenceToRawData())->FieldDefName);
  else if (AKey.TypeInfo() == ::Korvane::TypeInfo<TKvEWSPropDef>())
    LText = ShortText(static_cast<const TKvEWSPropDef*>(AKey.GetReferenceToRawData())->PropDefName);
  else
    LText = AKey.ToString();
  throw Exception(Format(u"The requested item (%s) could not be found!", {LText}));
}

void RaiseUnusableKey() { throw Exception(u"The requested item could not be found!"); }

}  // namespace KvEWSDataListDetail

TKvEWSField* TKvEWSFields::FindField(const TKvEWSFieldDef& AFieldDef) {
  return AFieldDef.PropDef ? Find(GetNodePath(AFieldDef.PropDef)) : nullptr;
}

// Items are filed by path, so the search goes by where the value sits and not by the definition's
// name.
TKvEWSProperty* TKvEWSProperties::FindProperty(const TKvEWSPropDef& APropDef) { return Find(GetNodePath(APropDef)); }

// Finds the definition for a key, or null when the key cannot name one. The pointer may lead into
// the registry, to a definition the key refers to, or to ARecord, so ARecord has to live as long
// as the result is used.
PKvEWSPropDef TKvEWSProperties::KeyDef(const TValue& AKey, TKvEWSPropDef& ARecord) {
  auto ByNode = [&](const String& ANode) -> PKvEWSPropDef {
    // A node name is unique only within a class, so it is looked up together with the current
    // object's class name.
    TKvXMLSchemaElement* LCur = FData(TKvEWSGetDataElmSource::desCurrent, true);
    return GetPropDef(LCur->ClassName(), ANode, true);
  };
  switch (AKey.Kind()) {
    case tkUString:
    case tkLString:
    case tkWString:
    case tkString: return ByNode(AKey.AsString());
    case tkVariant: {
      const Variant V = AKey.AsVariant();
      if (TKvTypes::VarMainTypeKind(V) == mtkString) return ByNode(VarToStr(V));
      // An integer variant is a position; it can find a filed item but gives no definition to
      // create one from.
      return nullptr;
    }
    case tkRecord:
    case tkMRecord:
      if (AKey.TypeInfo() == ::Korvane::TypeInfo<TKvEWSFieldDef>())
        return static_cast<const TKvEWSFieldDef*>(AKey.GetReferenceToRawData())->PropDef;
      if (AKey.TypeInfo() == ::Korvane::TypeInfo<TKvEWSPropDef>()) {
        // The record is copied out of the key, so the result does not depend on how long the key
        // lives.
        ARecord = *static_cast<const TKvEWSPropDef*>(AKey.GetReferenceToRawData());
        return &ARecord;
      }
      return nullptr;
    default: return nullptr;
  }
}

// Makes the item without filing it; the caller must file or free it. A matching KvEWSField
// attribute on the creator's class is preferred, since it states the field identity directly.
TKvEWSProperty* TKvEWSProperties::MakeItem(const TKvEWSPropDef& P, const String& AKey) {
  if (!P.Extended) {
    const TRttiType* LType = TypeOfObject(FCreator);
    const String LName = ShortText(P.PropDefName);
    KvEWSField* LAttr = nullptr;
    // When the creator has a property of that name, its attributes alone are searched. The search
    // over the other properties runs just when there is none.
    if (const TRttiProperty* LProp = LType->GetProperty(AKey))
      LAttr = FieldAttribute({LProp}, LName);
    else
      LAttr = FieldAttribute(LType->GetProperties(), LName);
    if (LAttr) return New<TKvEWSProperty>(this, FData, LAttr);
  }
  return New<TKvEWSProperty>(this, FData, P);
}

TKvEWSProperty* TKvEWSProperties::CreateItem(const TValue& AKey) {
  TKvEWSPropDef LRecord;
  PKvEWSPropDef P = KeyDef(AKey, LRecord);
  if (!P || P->PropDefName.Length() == 0)
    throw Exception(Format(u"Failed to locate the Property Definition for \"%s\"!", {AKey.ToString()}));
  const String K = GetNodePath(*P);
  // Different keys can lead to one path. The first FindItem may miss by the key as given, while
  // the definition's own path is already filed; making a second item would put two values on one
  // node.
  if (TKvEWSProperty* LFiled = Find(K)) return LFiled;
  return File(MakeItem(*P, K));
}

// Gives back an item or throws, never null. One already filed is returned untouched; a new one
// whose node is empty also receives a starting value suited to its type.
TKvEWSProperty* TKvEWSProperties::GetItem(const TValue& AKey) {
  if (TKvEWSProperty* LItem = FindItem(AKey)) return LItem;
  TKvEWSProperty* LItem = CreateItem(AKey);
  TIntf<IKvDOMElement> LNode = LItem->GetValueNode();
  // A node with content came from the object or its owner and must not be overwritten by the
  // starting values below.
  if (LNode->HasChilds()) return LItem;
  switch (LItem->GetTypeInfo()->MainTypeKind()) {
    case mtkInteger: LItem->SetAsInteger(0); break;
    // Written as text, which SetAsString accepts for simple types, as there is no setter for
    // floating-point values among those used here.
    case mtkFloat: LItem->SetAsString(u"0"); break;
    case mtkString: LItem->SetAsString(String()); break;
    case mtkBoolean: LItem->SetAsBoolean(false); break;
    case mtkDateTime: LItem->SetAsDateTime(TDateTime(0)); break;
    default: break;
  }
  return LItem;
}

bool TKvEWSProperties::HasProperty(const TKvEWSPropDef& APropDef) {
  // A filed item is proof enough, and the owner is then not asked.
  if (FindItem(TValue::From(APropDef))) return true;
  TKvXMLSchemaElement* LCur = FData(TKvEWSGetDataElmSource::desCurrent, true);
  if (APropDef.Extended) {
    // A record the registry does not hold cannot be named to the owner.
    if (LCur->OnGetValue() && GetPropDef(APropDef.PropDefName, false)) AskOwner(LCur, ShortText(APropDef.PropDefName));
    // Looked up after the owner has had its chance to add the property, so the order of these two
    // steps matters.
    return KvEWSFindExtendedProperty(LCur->AsElement(), APropDef) != nullptr;
  }
  // For an ordinary field the question is whether the object's schema knows the element, not
  // whether a value is present now.
  return LCur->FindSchemaInfo(u"t:" + ShortText(APropDef.NodeName)) != nullptr;
}

// Compares element addresses to learn whether a filed, unregistered item already stands for this
// very property. Count() needs it because such a property cannot be traced back to its item
// through the registry.
TKvEWSProperty* TKvEWSProperties::FiledUnregistered(IKvDOMElement* AElement, IKvDOMElement* AProperty) {
  for (const auto& p : Order()) {
    const TKvEWSPropDef D = p.second->PropDef();
    if (D.Extended && !GetPropDef(D.PropDefName, false) && KvEWSFindExtendedProperty(AElement, D).get() == AProperty)
      return p.second;
  }
  return nullptr;
}

// More than a count: it walks the current object's elements, makes items for those without one,
// and files the list in document order. Items already filed are reused, so pointers handed out
// earlier for those paths remain in the list.
Integer TKvEWSProperties::Count() {
  TKvXMLSchemaElement* LCur = FData(TKvEWSGetDataElmSource::desCurrent, true);
  TIntf<IKvDOMElement> E(LCur->AsElement());
  const String LClass = LCur->ClassName();
  std::vector<std::pair<String, TKvEWSProperty*>> LOrder;
  std::unordered_set<String> LSeen;
  // Items made during this walk but not yet filed. Until they are filed no list owns them, which
  // is what the handler at the end takes care of.
  std::vector<TKvEWSProperty*> LNew;
  auto Take = [&](const TKvEWSPropDef& P) -> TKvEWSProperty* {
    const String K = GetNodePath(P);
    // A second element with the same path adds nothing, and the null result tells the caller so.
    if (!LSeen.insert(K).second) return nullptr;
    TKvEWSProperty* V = Find(K);
    if (!V) {
      V = MakeItem(P, K);
      LNew.push_back(V);
    }
    LOrder.emplace_back(K, V);
    return V;
  };
  try {
    TIntf<IKvDOMElementList> LChildren = E->GetElements();
    for (Integer i = 0, n = LChildren->Count(); i < n; ++i) {
      TIntf<IKvDOMElement> LChild = LChildren->GetElement(Variant(i));
      const String LName = LChild->GetLocalName();
      if (SameText(LName, u"ExtendedProperty")) {
        TIntf<IKvDOMElement> U = LChild->ElementByName(u"ExtendedFieldURI", cKvEWSAnswer);
        // A property carries one value or several.
        if (!LChild->ElementByName(u"Values", CSelect)) LChild->ElementByName(u"Value", cKvEWSAnswer);
        TKvEWSPropDef R(ShortString(), TKvEWSPropType::ptNull, ShortString(), nullptr, 0, 0);
        // Declared beside R because R.PropertySetId points at it until GetPropDef has read the
        // record.
        TGUID LSet{};
        if (U->HasAttribute(u"PropertyTag", CSelect)) R.PropertyTag = KvEWSPropertyTagOf(U->GetAttrib(u"PropertyTag"));
        if (U->HasAttribute(u"DistinguishedPropertySetId", CSelect)) {
          const String LName = U->GetAttrib(u"DistinguishedPropertySetId");
          R.DistinguishedPropertySetId = EWSShortName(LName);
          // A set by name finds the definitions that name it by GUID.
          if (KvEWSPropertySetOf(LName, LSet)) R.PropertySetId = &LSet;
        }
        if (U->HasAttribute(u"PropertySetId", CSelect)) {
          const String LText = U->GetAttrib(u"PropertySetId");
          // Runs after the distinguished set and overwrites LSet, so an explicit GUID wins when
          // both attributes are present.
          LSet = GuidOf(LText);
          R.PropertySetId = &LSet;
        }
        if (U->HasAttribute(u"PropertyName", CSelect)) {
          R.PropKind = TKvEWSPropKind::pkName;
          R.Name = EWSShortName(U->GetAttrib(u"PropertyName"));
        }
        if (U->HasAttribute(u"PropertyId", CSelect)) {
          // Tested after the name, so the property counts as identified by its number when both
          // attributes are present.
          R.PropKind = TKvEWSPropKind::pkId;
          R.Id = KvXMLToInt(U->GetAttrib(u"PropertyId"));
        }
        // A value of a record the registry does not hold names its own
        // property: it stays filed as it is.
        if (TKvEWSProperty* V = FiledUnregistered(E.get(), LChild.get())) {
          const String K = GetNodePath(V->PropDef());
          // Goes into the new order without Take, which would otherwise look for the item by a
          // definition rather than use the one just found.
          if (LSeen.insert(K).second) LOrder.emplace_back(K, V);
          continue;
        }
        Take(*GetPropDef(R));
        continue;
      }
      PKvEWSPropDef D = GetPropDef(LClass, LName, false);
      // Elements without a definition for this class are passed over and do not count.
      if (!D) continue;
      TKvEWSProperty* V = Take(*D);
      if (D->Extended || D->NodeType == TKvEWSPropDefNodeType::pdntSimple) continue;
      if (V) V->SetUpdateStatus(TKvEWSDataUpdateStatus::dusUnmodified);
      // The parts carry the changes of a compound value (CompleteName/FirstName)
      // as the entries do an array's: the compound itself never reports one.
      for (PKvEWSPropDef K : GetKeyPropDefs(D)) Take(*K);
    }
  } catch (...) {
    // What was made so far stays filed.
    for (TKvEWSProperty* V : LNew) {
      // An item whose path has been filed in the meantime is freed as a duplicate; the others pass
      // to the list, so none is lost when the walk fails.
      const String K = GetNodePath(V->PropDef());
      if (Find(K))
        V->Free();
      else
        File(V);
    }
    throw;
  }
  // Refiling is skipped when the same items already stand in the same order, which is the usual
  // outcome of repeated calls on an unchanged object.
  bool LSame = LOrder.size() == Order().size();
  for (size_t i = 0; LSame && i < LOrder.size(); ++i) LSame = LOrder[i].second == Order()[i].second;
  if (!LSame) Refile(std::move(LOrder));
  return TKvEWSDataList<TKvEWSProperty>::Count();
}

// --- the folder dialog's selection ------------------------------------------

void KvDescribeType(TKvTypeTag<TKvEWSFolderDialogDisplayTypes>, TRttiBuilder<TKvEWSFolderDialogDisplayTypes>& B) {
  using T = TKvEWSFolderDialogDisplayTypes;
  // The published names are those of the members. AssignTo below copies the same flags one by one,
  // so a new flag needs an entry in both places.
  B.Property<&T::ShowMessageFolders, &T::ShowMessageFolders>(u"ShowMessageFolders")
      .Property<&T::ShowCalendarFolders, &T::ShowCalendarFolders>(u"ShowCalendarFolders")
      .Property<&T::ShowContactFolders, &T::ShowContactFolders>(u"ShowContactFolders")
      .Property<&T::ShowSearchFolders, &T::ShowSearchFolders>(u"ShowSearchFolders")
      .Property<&T::ShowTaskFolders, &T::ShowTaskFolders>(u"ShowTaskFolders")
      .Property<&T::ShowInbox, &T::ShowInbox>(u"ShowInbox")
      .Property<&T::ShowOutbox, &T::ShowOutbox>(u"ShowOutbox")
      .Property<&T::ShowDeletedItems, &T::ShowDeletedItems>(u"ShowDeletedItems")
      .Property<&T::ShowSentItems, &T::ShowSentItems>(u"ShowSentItems")
      .Property<&T::ShowJournal, &T::ShowJournal>(u"ShowJournal")
      .Property<&T::ShowNotes, &T::ShowNotes>(u"ShowNotes");
}
KV_RTTI_REGISTER(TKvEWSFolderDialogDisplayTypes)

void TKvEWSFolderDialogDisplayTypes::AssignTo(TPersistent* ADest) {
  // A destination of another class is left to the inherited method; a null one takes that path
  // too, because the cast gives null.
  auto* D = dynamic_cast<TKvEWSFolderDialogDisplayTypes*>(ADest);
  if (!D) {
    TPersistent::AssignTo(ADest);
    return;
  }
  D->ShowMessageFolders = ShowMessageFolders;
  D->ShowCalendarFolders = ShowCalendarFolders;
  D->ShowContactFolders = ShowContactFolders;
  D->ShowSearchFolders = ShowSearchFolders;
  D->ShowTaskFolders = ShowTaskFolders;
  D->ShowInbox = ShowInbox;
  D->ShowOutbox = ShowOutbox;
  D->ShowDeletedItems = ShowDeletedItems;
  D->ShowSentItems = ShowSentItems;
  D->ShowJournal = ShowJournal;
  D->ShowNotes = ShowNotes;
}

}  // namespace Korvane

// ---------------------------------------------------------------------------
// GetValue<T>

namespace Korvane {

// Strict counterpart of GetValueNode: it neither asks the owner nor creates anything, and an
// absent value ends in an error.
TIntf<IKvDOMElement> TKvEWSData::SelectValueElement() {
  TKvXMLSchemaElement* LCur = Current(true);
  if (!LCur) throw Exception(Format(u"The value %s has no data!", {FPath}));
  if (TIntf<IKvDOMElement> LNode = FindNode(LCur->AsElement())) return LNode;
  // Not there: the DOM's own not-found error for the path.
  return LCur->AsElement()->SelectSingleElement(FPath, cKvEWSAnswer);
}

// An ordinary field is read from the object's own property or field when the path names one, so
// the value keeps that member's type. Otherwise the document is read instead.
TValue TKvEWSData::GetTypedValue() {
  TKvXMLSchemaElement* LCur = Current(true);
  if (FURIType != TKvEWSFieldDefType::fdtExtendedField && LCur) {
    const TRttiType* LType = TypeOfObject(LCur);
    if (const TRttiProperty* LProp = LType->GetProperty(FPath)) return LProp->GetValue(LCur);
    if (const TRttiField* LField = LType->GetField(FPath)) return LField->GetValue(LCur);
  }
  TIntf<IKvDOMElement> LNode = FindNode(LCur ? LCur->AsElement() : nullptr);
  // An absent node passes null here, and ArrayOf turns that into an empty array of the right type.
  if (MultiValued()) return ArrayOf(LNode.get(), FPropertyType);
  // A single value read from the document comes back as text whatever FPropertyType says, and as
  // an empty string when the node is absent.
  return TValue::From(NodeText(LNode.get()));
}

// Either type may be null, for instance when nothing was returned; its name is then left blank in
// the message.
void TKvEWSData::RaiseValueType(PTypeInfo AExpected, PTypeInfo AFound) {
  throw Exception(Format(u"Failed to get the value for %s!\r\nType %s expected, but type %s returned!",
                         {FPath, AExpected ? AExpected->Name() : String(), AFound ? AFound->Name() : String()}));
}

}  // namespace Korvane
