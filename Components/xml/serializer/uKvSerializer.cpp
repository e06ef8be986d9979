/*
 * Walks a value by its run-time type description and turns it into start, name, value and end
 * events, and in the other direction puts named text values into members; the text syntax itself
 * is left to virtual methods. Writing enters at TKvSerializer::Serialize, and nested values get
 * child serializers that append to the root's buffer. Reading enters at
 * TKvDeserializer::Deserialize: CanDeserialize finds a member, DeserializeValue stores a simple
 * one, and a child fills a structured one and stores it back at DeserializeEndType. The class for
 * a type and format comes from the registry in TKvTypes, while a process-wide list holds the
 * helpers. A child needs its parent before its start call, because stream, buffer and the list of
 * created objects come from there.
 */
#include "uKvSerializer.h"

#include <algorithm>
#include <memory>
#include <typeinfo>
#include <utility>

#include "uKvDateTimeUtils.h"
#include "uKvXMLUtils.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(SerializerHint, u"uKvSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvSerializerHelper, u"uKvSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvDeserializerHelper, u"uKvSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvCustomSerializer, u"uKvSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvSerializer, u"uKvSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvDeserializerObjectList, u"uKvSerializer")
TKvDeserializerObjectList::TKvDeserializerObjectList(TKvDeserializer* AOwner, bool AOwnsObjects)
    : TObjectList<TObject>(AOwnsObjects), FOwner(AOwner) {}
KV_CLASS_REFERENCE_DEFINITION(TKvDeserializer, u"uKvSerializer")

namespace {

// Indexed directly by TKvTypeKind, so the order of these names must follow the enumerators; a kind
// added in the middle of the enumeration needs its name at the same place here.
constexpr const char16_t* KTypeKindNames[] = {
    u"rtkUnknown", u"rtkByte", u"rtkWord", u"rtkLongWord", u"rtkUInt64", u"rtkShortInt",
    u"rtkSmallInt", u"rtkLongInt", u"rtkInt64", u"rtkSingle", u"rtkDouble", u"rtkExtended",
    u"rtkChar", u"rtkAChar", u"rtkWChar", u"rtkString", u"rtkAString", u"rtkWString",
    u"rtkBoolean", u"rtkEnumeration", u"rtkSet", u"rtkDate", u"rtkTime", u"rtkDatetime",
    u"rtkVariant", u"rtkArray", u"rtkDynArray", u"rtkRecord", u"rtkClass", u"rtkInterface",
    u"rtkPointer", u"rtkMethod", u"rtkProcedure", u"rtkException", u"rtkClassRef"};

String TypeKindText(TKvTypeKind AKind) {
  // The bounds check comes before the table is read, so a kind without an entry gives "rtkUnknown"
  // in a message instead of reading past the table.
  return static_cast<size_t>(AKind) < std::size(KTypeKindNames) ? String(KTypeKindNames[AKind]) : String(u"rtkUnknown");
}


// TValue comes in under the record kinds, so it is told apart by type identity and not by kind.
// The walk looks for it first in order to write what it holds instead of treating it as a record.
bool IsTValueType(TKvTypeInfo* AType) { return AType && AType->Handle() == TypeInfo<TValue>(); }
bool IsTValueType(const TRttiType* AType) { return AType == TypeInfo<TValue>(); }

TKvTypeInfo* Reg(PTypeInfo AType) { return TKvTypes::GetTypeInfo(AType); }

// A null type counts as rtkUnknown, so callers can switch on the result without a null test of
// their own.
TKvTypeKind KindOf(TKvTypeInfo* AType) { return AType ? AType->TypeKind() : rtkUnknown; }

bool IsArrayKind(TTypeKind AKind) { return AKind == tkArray || AKind == tkDynArray; }

// The pair stored for one type and format. Once registered it belongs to the type registry, which
// gets ReleaseSerializerRec along with it to free it.
struct TKvSerializerRec {
  TKvSerializerClass SerializerClass;
  TKvDeserializerClass DeserializerClass;
};

// The registry keeps the record as an untyped pointer, so the delete has to go through the real
// type.
void ReleaseSerializerRec(void* ARec) { delete static_cast<TKvSerializerRec*>(ARec); }

TKvSerializerRec* FindRec(TKvSerializeFormat AFormat, TKvTypeInfo* AType) {
  return static_cast<TKvSerializerRec*>(TKvTypes::FindSerializers(AType, AFormat));
}

// The helper list. Filled while the libraries load; read without a lock.
struct THelperEntry {
  TKvTypeInfo* TypeInfo = nullptr;
  // Null for an entry registered by type name. The inheritance search passes over such entries, so
  // they are found by name alone.
  TClass ClassType = nullptr;
  String TypeName;
  TKvSerializerHelperClass SerializerHelper = nullptr;
  TKvDeserializerHelperClass DeserializerHelper = nullptr;
  THelperEntry* Next = nullptr;
};
THelperEntry* GHelpers = nullptr;

// RegisterClass is what makes a class available to GetClass, and both CheckInstance and
// CreateNamedInstance demand that before they make an object the input names. Classes outside
// TPersistent pass through without being registered.
void RegisterPersistent(TClass AClass) {
  if (AClass && AClass->InheritsFrom(TPersistent::StaticClass())) RegisterClass(AClass);
}

TObject* NewHelper(TClass AClass) { return AClass ? AClass->CreateInstance() : nullptr; }

// Two searches: a generic class is first looked up under its open name, then the class is matched
// by inheritance. The first hit of the second search wins, which gives the nearest ancestor just
// because KvRegisterSerializerHelper keeps descendants in front of their ancestors.
const THelperEntry* FindHelperEntry(TClass AClass, bool AUseOpenName) {
  if (!AClass) return nullptr;
  // Tested on the raw name, so a class that is not generic does not pay for building an open name.
  if (AUseOpenName && std::u16string_view(AClass->ClassNamePtr()).find(u'<') != std::u16string_view::npos) {
    {
      const String LOpen = KvOpenGenericName(AClass->ClassName());
      for (const THelperEntry* e = GHelpers; e; e = e->Next)
        if (e->TypeName == LOpen) return e;
    }
  }
  for (const THelperEntry* e = GHelpers; e; e = e->Next)
    if (e->ClassType && AClass->InheritsFrom(e->ClassType)) return e;
  return nullptr;
}

// The object as T (a class reference test, cheaper than a dynamic cast on
// paths taken per element), or nil.
template <class T, class O>
T* ObjectAs(O* AObject) {
  return AObject && AObject->InheritsFrom(T::StaticClass()) ? static_cast<T*>(AObject) : nullptr;
}

// The object behind a member value of class kind, or nil.
TObject* ObjectOf(const TValue& AValue) { return AValue.IsEmpty() ? nullptr : AValue.AsObject(); }

// Null for a null type and for types that are not classes; callers use that as "no class to check
// against".
TClass ClassOfType(const TRttiType* AType) {
  if (!AType) return nullptr;
  if (const TRttiInstanceType* t = AType->AsInstance()) return t->MetaclassType();
  return nullptr;
}

String ShortNameOf(TKvTypeInfo* AType) { return AType ? AType->ShortName() : String(u"nil"); }

}  // namespace

static void FindMemberCached(const TRttiType* AType, bool AWithProperty, const String& AName, const TRttiProperty*& AProp,
                             const TRttiField*& AField);

String KvSerializeFormatName(TKvSerializeFormat AFormat) {
  // A format beyond the name table is shown as its number, so that a message can still be built
  // for it.
  const auto i = static_cast<size_t>(AFormat);
  return i < std::size(KvDataSerializationFormatType) ? String(KvDataSerializationFormatType[i]) : IntToStr(Integer(i));
}

// ---------------------------------------------------------------------------
// Hints

namespace {
// Turns the class name kept in a hint into a class. An unknown name trips the assertion, and a
// class that does not descend from ABase raises AWrongBase; this check is what lets callers cast
// the created object to the helper type with a static_cast.
TClass HelperClassOf(const String& AName, TClass ABase, const char16_t* AWrongBase) {
  TKvTypeInfo* t = TKvTypes::GetTypeInfo(AName, tntQualifiedName, true);
  Assert(t != nullptr, SKvHelperNotRegistered);
  TClass c = ClassOfType(t->RttiInfo());
  if (!c || !c->InheritsFrom(ABase)) throw Exception(AWrongBase);
  return c;
}
}  // namespace

TKvSerializerHelperClass SerializerHint::SerializerHelperClass() const {
  return HelperClassOf(FValue, TKvSerializerHelper::StaticClass(), SKvNotASerializerHelper);
}

TKvDeserializerHelperClass SerializerHint::DeserializerHelperClass() const {
  return HelperClassOf(FValue, TKvDeserializerHelper::StaticClass(), SKvNotADeserializerHelper);
}

// The first attribute with the wanted option decides, and later ones of the same option are
// ignored. AHint is cleared at the start, so it is null whenever the answer is false.
bool GetSerializerHint(const TKvAttributes& AAttributes, TSerializerHintOption AOption, SerializerHint*& AHint) {
  AHint = nullptr;
  for (TCustomAttribute* a : AAttributes)
    if (a && a->InheritsFrom(SerializerHint::StaticClass()) && static_cast<SerializerHint*>(a)->Option() == AOption) {
      AHint = static_cast<SerializerHint*>(a);
      return true;
    }
  return false;
}

bool GetSerializerHint(const TRttiObject* AObject, TSerializerHintOption AOption, SerializerHint*& AHint) {
  AHint = nullptr;
  return AObject && GetSerializerHint(AObject->GetAttributes(), AOption, AHint);
}

void KvDescribeType(TKvTypeTag<IKvSerializable>, TRttiBuilder<IKvSerializable>& B) {
  B.Name(u"uKvSerializer", u"IKvSerializable").InterfaceParent<IInterface>();
}
void KvDescribeType(TKvTypeTag<IKvDeserializable>, TRttiBuilder<IKvDeserializable>& B) {
  B.Name(u"uKvSerializer", u"IKvDeserializable").InterfaceParent<IInterface>();
}

// ---------------------------------------------------------------------------
// Helpers

void TKvSerializerHelper::Serialize(TKvSerializer*, const String&, TKvTypeInfo*, const TValue&, bool& AHandled) {
  // The base version reports the value as handled without writing it. A registered helper class
  // that does not override this therefore leaves its values out of the output.
  AHandled = true;
}

// TKvDeserializer::CanDeserialize returns a class helper's answer without looking further, so a
// helper that keeps this default makes the members of its class unknown.
TKvCanDeserialize TKvDeserializerHelper::CanDeserialize(TKvDeserializer*, String&, String&, String&) { return desNo; }
void TKvDeserializerHelper::DeserializeStartType(TKvDeserializer*) {}
// Unlike its writing counterpart this leaves the handled flag alone, so the usual conversion and
// storing still take place.
void TKvDeserializerHelper::DeserializeValue(TKvDeserializer*, const String&, const String&, const String&,
                                             const String&, bool&) {}
void TKvDeserializerHelper::DeserializeEndType(TKvDeserializer*) {}

// Replaces the arguments of a generic name by T, one per argument at the outer level.
// "TMap<A<B>,C>" becomes "TMap<T,T>": the "<" gives "<T", the inner "A<B>" is passed over at depth
// one, and the comma at depth zero gives ",T". A name without "<" comes back unchanged.
String KvOpenGenericName(const String& AClassName) {
  String r;
  const size_t n = AClassName.size();
  size_t i = 0;
  while (i < n) {
    const Char c = AClassName[i];
    if (c != u'<') {
      r += c;
      ++i;
      continue;
    }
    r += u"<T";
    ++i;
    // One T per argument; nested arguments are passed over whole.
    int LDepth = 0;
    while (i < n) {
      const Char d = AClassName[i];
      if (d == u'<') {
        ++LDepth;
      } else if (d == u'>') {
        // Leaves i on the closing bracket, so that the outer loop copies it to the result.
        if (LDepth == 0) break;
        --LDepth;
      } else if (d == u',' && LDepth == 0) {
        r += u",T";
      }
      ++i;
    }
  }
  return r;
}

// True when releasing references would destroy the object. For TKvObject and TKvComponent that
// takes both a positive count and automatic destruction switched on; for TInterfacedObject the
// count alone decides. Null and objects of other classes give false.
bool KvIsHeldByReferences(TObject* AObject) {
  if (auto* o = dynamic_cast<TKvObject*>(AObject)) return o->AutoDestroy() && o->RefCount() > 0;
  if (auto* c = dynamic_cast<TKvComponent*>(AObject)) return c->AutoDestroy() && c->RefCount() > 0;
  if (auto* i = dynamic_cast<TInterfacedObject*>(AObject)) return i->RefCount() > 0;
  return false;
}

// Makes a new helper object per call, which the caller has to free. The result is null when no
// entry fits and also when the entry was registered with a deserializer helper alone.
TKvSerializerHelper* KvFindSerializerHelper(TClass AClass) {
  const THelperEntry* e = FindHelperEntry(AClass, true);
  return e ? static_cast<TKvSerializerHelper*>(NewHelper(e->SerializerHelper)) : nullptr;
}

TKvDeserializerHelper* KvFindDeserializerHelper(TClass AClass) {
  const THelperEntry* e = FindHelperEntry(AClass, true);
  return e ? static_cast<TKvDeserializerHelper*>(NewHelper(e->DeserializerHelper)) : nullptr;
}

namespace {
// Answers the class and not an object, so that CreateChildDeserializer can remember it for a run
// of children of one class and still make a helper of its own for each child.
TKvDeserializerHelperClass DeserializerHelperClassOf(TClass AClass) {
  const THelperEntry* e = FindHelperEntry(AClass, true);
  return e ? e->DeserializerHelper : nullptr;
}
}  // namespace

void KvRegisterSerializerHelper(TClass AClass, TKvSerializerHelperClass ASerializerHelper,
                                TKvDeserializerHelperClass ADeserializerHelper) {
  if (!AClass) throw EArgumentException(u"A serializer helper needs a class");
  RegisterPersistent(AClass);
  // Same class and serializer helper: the entry takes the deserializer helper.
  for (THelperEntry* e = GHelpers; e; e = e->Next)
    if (e->ClassType == AClass && e->SerializerHelper == ASerializerHelper) {
      // An entry's deserializer helper can be filled in later but not exchanged. Registering the
      // same pair twice changes nothing, while another helper, or null after one was set, trips
      // the assertion.
      Assert(!e->DeserializerHelper || e->DeserializerHelper == ADeserializerHelper, SKvInvalidHelperCombination);
      e->DeserializerHelper = ADeserializerHelper;
      return;
    }
  // Example of the order kept below: with TBase in the list, a new TDerived stops in front of it
  // because TDerived inherits from TBase. Registered the other way round, TBase moves past
  // TDerived and goes to the end, so a search for TDerived meets its own entry first in both
  // cases.
  auto* LNew = new THelperEntry();
  LNew->TypeInfo = TKvTypes::GetTypeInfo(AClass);
  LNew->ClassType = AClass;
  LNew->TypeName = LNew->TypeInfo ? LNew->TypeInfo->FullName() : AClass->QualifiedClassName();
  LNew->SerializerHelper = ASerializerHelper;
  LNew->DeserializerHelper = ADeserializerHelper;
  // In front of the class's own older entries and its ancestors', behind its
  // descendants' (they stand before every ancestor of theirs already).
  THelperEntry** p = &GHelpers;
  while (*p && !((*p)->ClassType && AClass->InheritsFrom((*p)->ClassType))) p = &(*p)->Next;
  LNew->Next = *p;
  *p = LNew;
}

// An entry without a class, found by exact comparison with the open name of a generic class, so
// ATypeName has to be in the form KvOpenGenericName produces, such as "TList<T>". It goes to the
// front, and the latest registration of a name therefore wins.
void KvRegisterSerializerHelper(const String& ATypeName, TKvSerializerHelperClass ASerializerHelper,
                                TKvDeserializerHelperClass ADeserializerHelper) {
  auto* LNew = new THelperEntry();
  LNew->TypeName = ATypeName;
  LNew->SerializerHelper = ASerializerHelper;
  LNew->DeserializerHelper = ADeserializerHelper;
  LNew->Next = GHelpers;
  GHelpers = LNew;
}

void KvFreeSerializerHelpers() {
  while (THelperEntry* e = GHelpers) {
    // The head moves on before the entry is deleted, so the list stays valid at each step and ends
    // as null, ready for new registrations. Searches take no lock, so none may be running
    // meanwhile.
    GHelpers = e->Next;
    delete e;
  }
}

// ---------------------------------------------------------------------------
// TKvCustomSerializer

TKvCustomSerializer::TKvCustomSerializer(void* AInstancePtr, PTypeInfo ATypeInfo) { Init(AInstancePtr, ATypeInfo); }

namespace {

// Where a serializer of AValue finds the value (the value's own copy).
void* ValueInstance(TValue& AValue) {
  // For kinds with raw data the result points into AValue's own storage, so AValue has to be the
  // copy that the serializer keeps and not a temporary. Character and text kinds give null because
  // their data is taken from the value itself, an object is its own instance, and other kinds such
  // as interfaces raise.
  switch (AValue.Kind()) {
    case tkUnknown:
    case tkChar:
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString:
      return nullptr;
    case tkInteger:
    case tkEnumeration:
    case tkFloat:
    case tkSet:
    case tkVariant:
    case tkArray:
    case tkRecord:
    case tkInt64:
    case tkDynArray:
    case tkMRecord:
      return AValue.GetReferenceToRawData();
    case tkClass:
      return AValue.AsObject();
    default:
      throw Exception(Korvane::Format(SKvValueKindNotSerializable, {TypeKindText(TKvTypes::ToTypeKind(AValue.Kind()))}));
  }
}

}  // namespace

// FValue is initialised before the body runs, so the instance pointer refers to the serializer's
// own copy and stays valid after the caller's value is gone.
TKvCustomSerializer::TKvCustomSerializer(const TValue& AValue) : FValue(AValue) {
  Init(ValueInstance(FValue), FValue.TypeInfo());
}

void TKvCustomSerializer::ReinitValue(const TValue& AValue) {
  // Checked first: a kind it cannot write changes nothing.
  TValue LValue = AValue;
  void* LInstance = ValueInstance(LValue);
  // From here on the old state is given up. A null LInstance, as text kinds have it, stays null
  // after the move.
  FParent = nullptr;
  FStream = nullptr;
  FValue = std::move(LValue);
  // The move keeps the value's data where it was, except for values held inline.
  if (LInstance && FValue.Kind() != tkClass) LInstance = FValue.GetReferenceToRawData();
  Init(LInstance, FValue.TypeInfo());
}

// When FValue is already filled, the serializer was made from a value and the boxing is skipped.
// Given a bare pointer, simple kinds are copied into FValue, while records, arrays and objects
// leave it empty and are walked through the pointer. An array given by pointer thus has no value,
// and WalkElements refuses it at the root.
void TKvCustomSerializer::Init(void* AInstancePtr, PTypeInfo ATypeInfo) {
  FInstancePtr = AInstancePtr;
  if (FValue.IsEmpty() && ATypeInfo && AInstancePtr) {
    switch (ATypeInfo->TypeKind()) {
      case tkInteger:
      case tkChar:
      case tkEnumeration:
      case tkFloat:
      case tkWChar:
      case tkVariant:
      case tkInt64:
        FValue = TValue::Make(AInstancePtr, ATypeInfo);
        break;
      case tkLString:
      case tkWString:
      case tkUString:
        // The string itself: here the address of the string variable.
        FValue = TValue::Make(AInstancePtr, ATypeInfo);
        break;
      case tkSet:
        FValue = TValue::Make(AInstancePtr, ATypeInfo);
        // For a set the instance pointer moves from the caller's variable to the copy just made.
        FInstancePtr = FValue.GetReferenceToRawData();
        break;
      default:
        break;
    }
  }
  FInstanceTypeInfo = Reg(ATypeInfo);
  FName = u"root";
}

void TKvCustomSerializer::Reinit(void* AInstancePtr, PTypeInfo ATypeInfo) {
  FParent = nullptr;
  FStream = nullptr;
  if (FParams) {
    FParams->Free();
    FParams = nullptr;
  }
  // Has to be emptied before Init, which boxes the new instance only when FValue holds nothing.
  // The parameter lines are gone by now, so a caller that wants to keep them takes them out first,
  // as ReuseFor does.
  FValue = TValue();
  Init(AInstancePtr, ATypeInfo);
}

TKvCustomSerializer::~TKvCustomSerializer() {
  if (FParams) FParams->Free();
}

HRESULT TKvCustomSerializer::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvCustomSerializer>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

// Looks at "Name=Value" lines of this serializer alone and compares names without regard to case.
// A bare name that carries just an object has no "=" and is not found here.
Integer TKvCustomSerializer::IndexOfParamName(const String& AParamName) const {
  if (!FParams) return -1;
  for (Integer i = 0; i < FParams->Count(); ++i) {
    const String LLine = FParams->Strings(i);
    const size_t p = LLine.find(u'=');
    if (p != String::npos && SameText(StringView(LLine).substr(0, p), AParamName)) return i;
  }
  return -1;
}

TStringList* TKvCustomSerializer::Params() {
  // Made on first use and freed in the destructor; most methods here test FParams for null instead
  // of creating a list just to look something up.
  if (!FParams) FParams = New<TStringList>();
  return FParams;
}

// Climbs from this serializer to the root, and the nearest match wins. A child can thus override
// what its parent set, and an owner set at the root reaches the instances made far below it.
TObject* TKvCustomSerializer::GetObjParam(const String& AParamName) {
  for (TKvCustomSerializer* s = this; s; s = s->FParent) {
    if (s->FParams)
      for (Integer i = 0; i < s->FParams->Count(); ++i)
        if (SameText(s->FParams->Strings(i), AParamName)) return s->FParams->Objects(i);
    // A serializer that is its own parent would otherwise keep this climb going for ever.
    if (s->FParent == s) break;
  }
  return nullptr;
}

// Uses the same climb as GetObjParam, with the nearest line winning. An unset parameter gives an
// empty text, so comparisons such as "is it true" need no test before them.
String TKvCustomSerializer::GetParam(const String& AParamName) {
  for (TKvCustomSerializer* s = this; s; s = s->FParent) {
    const Integer i = s->IndexOfParamName(AParamName);
    if (i >= 0) return s->FParams->ValueFromIndex(i);
    if (s->FParent == s) break;
  }
  return String();
}

bool TKvCustomSerializer::HasParam(const String& AParamName) {
  for (TKvCustomSerializer* s = this; s; s = s->FParent) {
    if (s->IndexOfParamName(AParamName) >= 0) return true;
    if (s->FParent == s) break;
  }
  return false;
}

void TKvCustomSerializer::SetParam(const String& AParamName, const String& AValue) {
  const Integer i = IndexOfParamName(AParamName);
  // An empty value means "not set here": the line is removed, and a value set by a parent shows
  // through again in GetParam.
  if (AValue.empty()) {
    if (i >= 0) FParams->Delete(i);
  } else if (!FParams) {
    Params()->Add(AParamName + u"=" + AValue);
  } else if (i >= 0) {
    FParams->SetStrings(i, AParamName + u"=" + AValue);
  } else {
    FParams->Add(AParamName + u"=" + AValue);
  }
}

void TKvCustomSerializer::SetObjParam(const String& AParamName, TObject* AValue) {
  Params();
  Integer i = IndexOfParamName(AParamName);
  if (i < 0)
    for (Integer k = 0; k < FParams->Count(); ++k)
      if (SameText(FParams->Strings(k), AParamName)) {
        i = k;
        break;
      }
  if (i >= 0)
    FParams->SetObjects(i, AValue);
  else
    FParams->AddObject(AParamName, AValue);
}

// Merges into the present lines and does not replace the list. "a=1" sets a text, "a=" removes the
// line for a, and a line without "=" contributes nothing but its object.
void TKvCustomSerializer::SetParams(TStrings* AParams) {
  if (!AParams) return;
  for (Integer i = 0; i < AParams->Count(); ++i) {
    const String LLine = AParams->Strings(i);
    const size_t p = LLine.find(u'=');
    const String LName = p == String::npos ? LLine : LLine.substr(0, p);
    if (p != String::npos) SetParam(LName, LLine.substr(p + 1));
    if (TObject* o = AParams->Objects(i)) SetObjParam(LName, o);
  }
}

// ---------------------------------------------------------------------------
// Finding and creating back ends

TKvSerializerClass KvFindSerializerClassEx(TKvSerializeFormat AFormat, TKvTypeInfo* ATypeInfo) {
  // No record for the type and format gives null and not an exception; the creating functions
  // below turn that into a message with the format's name.
  TKvSerializerRec* r = FindRec(AFormat, ATypeInfo);
  return r ? r->SerializerClass : nullptr;
}
TKvSerializerClass KvFindSerializerClass(TKvSerializeFormat AFormat, PTypeInfo ATypeInfo) {
  return KvFindSerializerClassEx(AFormat, Reg(ATypeInfo));
}
TKvDeserializerClass KvFindDeserializerClassEx(TKvSerializeFormat AFormat, TKvTypeInfo* ATypeInfo) {
  TKvSerializerRec* r = FindRec(AFormat, ATypeInfo);
  return r ? r->DeserializerClass : nullptr;
}
TKvDeserializerClass KvFindDeserializerClass(TKvSerializeFormat AFormat, PTypeInfo ATypeInfo) {
  return KvFindDeserializerClassEx(AFormat, Reg(ATypeInfo));
}

// The result belongs to the caller. A missing back end raises, so the result can be used without a
// null test.
TKvSerializer* KvCreateSerializer(TKvSerializeFormat AFormat, const TValue& AValue) {
  TKvSerializerClass c = KvFindSerializerClass(AFormat, AValue.TypeInfo());
  if (!c) throw Exception(Korvane::Format(SKvNoSerializerForValue, {KvSerializeFormatName(AFormat)}));
  return static_cast<TKvSerializer*>(KvCreate<TKvCustomSerializer>(c, AValue));
}

TKvSerializer* KvCreateSerializer(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo) {
  TKvSerializerClass c = KvFindSerializerClass(AFormat, ATypeInfo);
  if (!c)
    throw Exception(Korvane::Format(SKvNoSerializerForType,
                                    {KvSerializeFormatName(AFormat), ATypeInfo ? ATypeInfo->Name() : String(u"nil")}));
  return static_cast<TKvSerializer*>(KvCreate<TKvCustomSerializer>(c, AInstance, ATypeInfo));
}

TKvSerializer* KvCreateSerializerEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo) {
  TKvSerializerClass c = KvFindSerializerClassEx(AFormat, ATypeInfo);
  if (!c)
    throw Exception(Korvane::Format(SKvNoSerializerForType,
                                    {KvSerializeFormatName(AFormat), ATypeInfo ? ATypeInfo->FullName() : String(u"nil")}));
  return static_cast<TKvSerializer*>(
      KvCreate<TKvCustomSerializer>(c, AInstance, ATypeInfo ? ATypeInfo->Handle() : PTypeInfo(nullptr)));
}

TKvDeserializer* KvCreateDeserializer(TKvSerializeFormat AFormat, const TValue& AValue) {
  TKvDeserializerClass c = KvFindDeserializerClass(AFormat, AValue.TypeInfo());
  if (!c) throw Exception(Korvane::Format(SKvNoDeserializerForValue, {KvSerializeFormatName(AFormat)}));
  return static_cast<TKvDeserializer*>(KvCreate<TKvCustomSerializer>(c, AValue));
}

TKvDeserializer* KvCreateDeserializer(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo) {
  TKvDeserializerClass c = KvFindDeserializerClass(AFormat, ATypeInfo);
  if (!c) {
    // Tells a missing type description apart from a described type that has no deserializer, and
    // keeps the message on the next line from reading a null type.
    Assert(ATypeInfo != nullptr, SKvNoTypeInfo);
    throw Exception(Korvane::Format(SKvNoDeserializerForType, {KvSerializeFormatName(AFormat), ATypeInfo->Name()}));
  }
  return static_cast<TKvDeserializer*>(KvCreate<TKvCustomSerializer>(c, AInstance, ATypeInfo));
}

TKvDeserializer* KvCreateDeserializerEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo) {
  TKvDeserializerClass c = KvFindDeserializerClassEx(AFormat, ATypeInfo);
  if (!c) {
    Assert(ATypeInfo != nullptr, SKvNoTypeInfo);
    throw Exception(Korvane::Format(SKvNoDeserializerForType, {KvSerializeFormatName(AFormat), ATypeInfo->FullName()}));
  }
  return static_cast<TKvDeserializer*>(
      KvCreate<TKvCustomSerializer>(c, AInstance, ATypeInfo ? ATypeInfo->Handle() : PTypeInfo(nullptr)));
}

namespace {
// Frees the object when the scope ends, on a normal return as well as on an exception. Null is
// allowed.
struct TFreeOnExit {
  TObject* Obj;
  ~TFreeOnExit() {
    if (Obj) Obj->Free();
  }
};
}  // namespace

TKvSerializedData KvSerialize(TKvSerializeFormat AFormat, const TValue& AValue) {
  TKvSerializer* s = KvCreateSerializer(AFormat, AValue);
  // The returned text is built before the guard's destructor runs, so it does not depend on the
  // serializer any more.
  TFreeOnExit g{s};
  return s->Serialize();
}
TKvSerializedData KvSerialize(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo) {
  TKvSerializer* s = KvCreateSerializer(AFormat, AInstance, ATypeInfo);
  TFreeOnExit g{s};
  return s->Serialize();
}
TKvSerializedData KvSerializeEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo) {
  TKvSerializer* s = KvCreateSerializerEx(AFormat, AInstance, ATypeInfo);
  TFreeOnExit g{s};
  return s->Serialize();
}
void KvSerialize(TKvSerializeFormat AFormat, const TValue& AValue, TStream* AStream) {
  TKvSerializer* s = KvCreateSerializer(AFormat, AValue);
  TFreeOnExit g{s};
  s->Serialize(AStream);
}
void KvSerialize(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo, TStream* AStream) {
  TKvSerializer* s = KvCreateSerializer(AFormat, AInstance, ATypeInfo);
  TFreeOnExit g{s};
  s->Serialize(AStream);
}
void KvSerializeEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo, TStream* AStream) {
  TKvSerializer* s = KvCreateSerializerEx(AFormat, AInstance, ATypeInfo);
  TFreeOnExit g{s};
  s->Serialize(AStream);
}

namespace {
// Common body of the forms that read into a TValue. An object is filled in place and its pointer
// returned; other kinds are read into the deserializer's copy and handed over through AWriteBack,
// with a null result. Arrays are fetched from MemberValue because CheckInstance lets its worker
// fill that copy, other kinds from Value.
template <class TInput>
void* DeserializeValueForm(TKvSerializeFormat AFormat, const TValue& AValue, const TInput& AInput,
                           PObjectList ACreatedObjects, TValue* AWriteBack) {
  TKvDeserializer* d = KvCreateDeserializer(AFormat, AValue);
  TFreeOnExit g{d};
  if (ACreatedObjects) {
    d->SetCreatedObjects(*ACreatedObjects);
    *ACreatedObjects = d->CreatedObjects();
  }
  try {
    d->Deserialize(AInput);
  } catch (...) {
    // What was read so far goes to the caller's variable: the objects made
    // for it are reachable there, not lost with the copy.
    if (AWriteBack && !AValue.IsEmpty() && !AValue.IsObject())
      *AWriteBack = IsArrayKind(AValue.Kind()) ? d->MemberValue() : d->Value();
    throw;
  }
  if (!AValue.IsEmpty() && !AValue.IsObject()) {
    // A value held by copy: the filled copy is the deserializer's, gone
    // with it; only a variable of the caller's can take it.
    if (AWriteBack) *AWriteBack = IsArrayKind(AValue.Kind()) ? d->MemberValue() : d->Value();
    return nullptr;
  }
  return d->Instance();
}
}  // namespace

void* KvDeserialize(TKvSerializeFormat AFormat, const TValue& AValue, const TKvSerializedData& AData,
                    PObjectList ACreatedObjects) {
  return DeserializeValueForm(AFormat, AValue, AData, ACreatedObjects, nullptr);
}
void* KvDeserialize(TKvSerializeFormat AFormat, TValue& AValue, const TKvSerializedData& AData,
                    PObjectList ACreatedObjects) {
  // Keeps the value as it was, because AValue is overwritten during the call and the line after
  // the read still needs to know whether an object was passed in. For a value held by copy the
  // result points into AValue, so it is valid as long as that variable keeps its value.
  const TValue LValue = AValue;
  void* r = DeserializeValueForm(AFormat, LValue, AData, ACreatedObjects, &AValue);
  return LValue.IsObject() ? r : AValue.GetReferenceToRawData();
}
void* KvDeserialize(TKvSerializeFormat AFormat, const TValue& AValue, TStream* AStream, PObjectList ACreatedObjects) {
  return DeserializeValueForm(AFormat, AValue, AStream, ACreatedObjects, nullptr);
}
void* KvDeserialize(TKvSerializeFormat AFormat, TValue& AValue, TStream* AStream, PObjectList ACreatedObjects) {
  const TValue LValue = AValue;
  void* r = DeserializeValueForm(AFormat, LValue, AStream, ACreatedObjects, &AValue);
  return LValue.IsObject() ? r : AValue.GetReferenceToRawData();
}
void* KvDeserialize(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo, const TKvSerializedData& AData) {
  // Reads straight into AInstance. With a null instance of a class type, CheckInstance makes the
  // object and it is returned; the deserializer does not free it, so it belongs to the caller.
  TKvDeserializer* d = KvCreateDeserializer(AFormat, AInstance, ATypeInfo);
  TFreeOnExit g{d};
  d->Deserialize(AData);
  return d->Instance();
}
void* KvDeserializeEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo,
                      const TKvSerializedData& AData) {
  TKvDeserializer* d = KvCreateDeserializerEx(AFormat, AInstance, ATypeInfo);
  TFreeOnExit g{d};
  d->Deserialize(AData);
  return d->Instance();
}
void* KvDeserialize(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo, TStream* AStream) {
  TKvDeserializer* d = KvCreateDeserializer(AFormat, AInstance, ATypeInfo);
  TFreeOnExit g{d};
  d->Deserialize(AStream);
  return d->Instance();
}
void* KvDeserializeEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo, TStream* AStream) {
  TKvDeserializer* d = KvCreateDeserializerEx(AFormat, AInstance, ATypeInfo);
  TFreeOnExit g{d};
  d->Deserialize(AStream);
  return d->Instance();
}

namespace {
TObject* CreateFrom(TKvSerializeFormat AFormat, TComponent* AOwner, TObject* AParent, bool AWithParent,
                    const TKvSerializedData& AData) {
  // An empty value has no type, so the class is taken from the text by CheckInstance. The lookup
  // itself runs with a null type, and the format needs a back end that answers for it, otherwise
  // the creation raises.
  TKvDeserializer* d = KvCreateDeserializer(AFormat, TValue());
  TFreeOnExit g{d};
  // CreateInstance asks for this parameter and passes it to the constructor when the class is a
  // component. It has to be set before Deserialize, where the root object is made.
  if (AOwner) d->SetObjParam(u"Owner", AOwner);
  if (AWithParent && AParent) d->SetObjParam(u"Parent", AParent);
  try {
    d->Deserialize(AData);
  } catch (...) {
    // The half-read root object goes (a component leaves its owner).
    if (void* p = d->Instance()) static_cast<TObject*>(p)->Free();
    throw;
  }
  return static_cast<TObject*>(d->Instance());
}
}  // namespace

TObject* KvCreateFrom(TKvSerializeFormat AFormat, const TKvSerializedData& AData) {
  return CreateFrom(AFormat, nullptr, nullptr, false, AData);
}
TObject* KvCreateFrom(TKvSerializeFormat AFormat, TComponent* AOwner, const TKvSerializedData& AData) {
  return CreateFrom(AFormat, AOwner, nullptr, false, AData);
}
TObject* KvCreateFrom(TKvSerializeFormat AFormat, TComponent* AOwner, TObject* AParent,
                      const TKvSerializedData& AData) {
  return CreateFrom(AFormat, AOwner, AParent, true, AData);
}

void KvRegisterType(TClass AClass) {
  Assert(AClass != nullptr, u"The ClassInfo of the class nil is unknown!");
  KvRegisterType(static_cast<PTypeInfo>(TRttiContext().GetType(AClass)));
}

void KvRegisterType(PTypeInfo ATypeInfo) {
  TKvTypeInfo* t = Reg(ATypeInfo);
  // Only class types enter the by-name registry; for other types the call ends with the lookup.
  if (t && t->TypeKind() == rtkClass) RegisterPersistent(ClassOfType(t->RttiInfo()));
}

void KvRegisterSerializer(TKvSerializeFormat AFormat, TClass AClass, TKvSerializerClass ASerializerClass,
                          TKvDeserializerClass ADeserializerClass) {
  const TRttiInstanceType* t = AClass ? TRttiContext().GetType(AClass) : nullptr;
  Assert(t != nullptr,
         String(u"The ClassInfo of the class ") + (AClass ? AClass->ClassName() : String(u"nil")) + u" is unknown!");
  // Registered by name as well, so that a persistent class with a back end can also be created
  // from input that names it.
  RegisterPersistent(AClass);
  KvRegisterSerializer(AFormat, static_cast<PTypeInfo>(t), ASerializerClass, ADeserializerClass);
}

void KvRegisterSerializer(TKvSerializeFormat AFormat, PTypeInfo ATypeInfo, TKvSerializerClass ASerializerClass,
                          TKvDeserializerClass ADeserializerClass) {
  // The record changes hands when the registration succeeds. If it raises, the record is still
  // ours and is deleted before the exception goes on.
  auto* r = new TKvSerializerRec{ASerializerClass, ADeserializerClass};
  try {
    TKvTypes::RegisterTypeSerializers(ATypeInfo, AFormat, r, &ReleaseSerializerRec);
  } catch (...) {
    delete r;
    throw;
  }
}

// ---------------------------------------------------------------------------
// TKvSerializer

TKvSerializer::TKvSerializer(void* AInstancePtr, PTypeInfo ATypeInfo) : TKvCustomSerializer(AInstancePtr, ATypeInfo) {
  InitHelper();
}

TKvSerializer::TKvSerializer(const TValue& AValue) : TKvCustomSerializer(AValue) { InitHelper(); }

TKvSerializer::~TKvSerializer() {
  // The one child kept for reuse by PutBackChild.
  if (FSpareChild) FSpareChild->Free();
}

// Brings a used serializer back to the state of a new one, its own root without parent or
// parameters. The helper goes first, because it refers to the old instance. The last child class
// and the spare child are kept: the class is remembered with its type, and the spare is reset when
// it is taken.
void TKvSerializer::ResetFor(void* AData, TKvTypeInfo* ATypeInfo) {
  FHelper = nullptr;
  Reinit(AData, ATypeInfo ? ATypeInfo->Handle() : PTypeInfo(nullptr));
  FBuffer.clear();
  FOut = &FBuffer;
  FMemberName.clear();
  FPath.clear();
  FExcludeChildren = -1;
  FRoot = this;
  InitHelper();
}

bool TKvSerializer::ReuseFor(const TValue& AValue) {
  if (!Reusable()) return false;
  // The parameter lines outlive the reset.
  TStringList* LParams = std::exchange(FParams, nullptr);
  ResetFor(nullptr, nullptr);
  // Put back before ReinitValue, which raises for a kind it cannot write; the lines are then still
  // in place for the next attempt.
  FParams = LParams;
  ReinitValue(AValue);
  // Needed a second time, because the call inside ResetFor saw no instance yet.
  InitHelper();
  return true;
}

// Lets go of the value but keeps the parameter lines, so the serializer can wait for ReuseFor
// without holding an object or a stream. False means it is not of a reusable class and nothing was
// released.
bool TKvSerializer::ReleaseValue() {
  if (!Reusable()) return false;
  FHelper = nullptr;
  FValue = TValue();
  FInstancePtr = nullptr;
  FInstanceTypeInfo = nullptr;
  FStream = nullptr;
  FParent = nullptr;
  FBuffer.clear();
  FOut = &FBuffer;
  return true;
}

void TKvSerializer::InitHelper() {
  // Hooks are looked for on objects alone. For other kinds, and for nil, FHelper stays unset,
  // which is why its users test it first.
  if (KindOf(FInstanceTypeInfo) == rtkClass && FInstancePtr)
    FHelper.Assign(static_cast<TObject*>(FInstancePtr));
}

HRESULT TKvSerializer::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSerializer>(this, AIID, AObj)) return S_OK;
  return TKvCustomSerializer::QueryInterface(AIID, AObj);
}

// A child writes into its parent's buffer, so the pieces of nested values come out in the order
// they were written. Without a serializer as parent it becomes its own root. The remembered answer
// about excluded children is dropped, as it may have come from another parent.
void TKvSerializer::SetParent(TKvCustomSerializer* AParent) {
  FExcludeChildren = -1;
  if (AParent) FStream = AParent->Stream();
  auto* p = ObjectAs<TKvSerializer>(AParent);
  FOut = p ? p->FOut : &FBuffer;
  FRoot = p ? p->FRoot : this;
  TKvCustomSerializer::SetParent(AParent);
}

// A cache of one name kept at the root, so that siblings and array elements share it: a thousand
// elements of one type ask for the name once. The returned reference holds until a call for a
// different type replaces the text. A null type gives an empty name.
const String& TKvSerializer::SchemaNameOf(TKvTypeInfo* ATypeInfo) {
  TKvSerializer* r = FRoot;
  if (r->FSchemaNameFor != ATypeInfo || !ATypeInfo) {
    r->FSchemaName = ATypeInfo ? ATypeInfo->SchemaName(String()) : String();
    r->FSchemaNameFor = ATypeInfo;
  }
  return r->FSchemaName;
}

// Text goes through the root's buffer: small pieces are many.
void TKvSerializer::Write(const RawByteString& AText) {
  FOut->append(AText.data(), AText.size());
  // Tested after the append, so the buffer can grow past 65536 bytes by the length of one piece.
  if (FOut->size() >= 65536) Flush();
}

// Converts UTF-16 to UTF-8 while appending. A surrogate pair has to arrive within one call: two
// halves written by separate calls are seen as lone surrogates, and each becomes U+FFFD.
void TKvSerializer::Write(const Char* AText, size_t ALength) {
  std::string& o = *FOut;
  const size_t n = ALength;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = AText[i];
    if (c < 0x80) {
      // A run of ASCII goes in one piece, narrowed on the stack (no fill).
      char LRun[128];
      size_t k = 0;
      size_t j = i;
      while (j < n && AText[j] < 0x80) {
        LRun[k++] = static_cast<char>(AText[j++]);
        if (k == sizeof LRun) {
          o.append(LRun, k);
          k = 0;
        }
      }
      o.append(LRun, k);
      // The loop adds one itself, so i is left on the last character of the run.
      i = j - 1;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 in hexadecimal, which the lines
      // below write as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x800) {
      o += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      o += static_cast<char>(0xE0 | (c >> 12));
      o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      o += static_cast<char>(0xF0 | (c >> 18));
      o += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    // The last byte has the same form for all lengths above one. For U+00E9 the branch above wrote
    // C3, and this adds 80 | 29 = A9.
    o += static_cast<char>(0x80 | (c & 0x3F));
  }
  if (o.size() >= 65536) Flush();
}

void TKvSerializer::Flush() {
  // Leaves the stream untouched when there is nothing to write.
  if (FOut->empty()) return;
  std::string LBytes;
  // The buffer is emptied before the stream is called. If the write raises, the flush at the end
  // of the scope finds nothing and does not send the same bytes twice.
  LBytes.swap(*FOut);
  FStream->WriteBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
}

namespace {
// Writes what is buffered also when the walk fails: what was written stays.
struct TFlushOnExit {
  TKvSerializer* Serializer;
  bool Done = false;
  ~TFlushOnExit() {
    // An exception must not leave a destructor while another one is on its way, so a failing flush
    // is swallowed here and the first error reaches the caller.
    if (!Done) try {
        Serializer->Flush();
      } catch (...) {
      }
  }
};
}  // namespace

// FExcludeChildren has three states: -1 for not asked yet, 0 for no and 1 for yes. The answer
// stays until SetParent or ResetFor, so a parameter changed in the middle of a walk has no effect
// on a serializer that has already asked.
bool TKvSerializer::ExcludeChildren() {
  if (FExcludeChildren < 0) {
    // Without lines of its own a child finds what its parent found.
    auto* p = ObjectAs<TKvSerializer>(FParent);
    FExcludeChildren = p && p != this && (!FParams || FParams->Count() == 0)
                           ? p->ExcludeChildren()
                           : GetParam(u"excludechildren") == u"true";
  }
  return FExcludeChildren > 0;
}

// Guards against endless recursion: an object that is already being written further up is not
// entered again. Just the chain of parents is compared, so an object held by two siblings is
// written twice.
bool TKvSerializer::InWalk(TObject* AObject) {
  for (TKvCustomSerializer* s = this; s; s = s->Parent())
    if (KindOf(s->InstanceTypeInfo()) == rtkClass && s->Instance() == AObject) return true;
  return false;
}

TKvSerializedData TKvSerializer::Serialize() {
  TKvStringStream* s = TKvStringStream::Create(CP_UTF8, 16);
  TFreeOnExit g{s};
  Serialize(s);
  return s->StringData(CP_UTF8);
}

void TKvSerializer::Serialize(TStream* AStream) {
  SetAutoDestroy(GetAutoDestroy());
  FStream = AStream;
  SetParent(nullptr);
  // Simple values have no frame at the root, and the parameter "excluderoot" drops it for
  // structured ones too. The end event uses the same flag, so the two stay paired.
  const bool LFrame = GetParam(u"excluderoot") != u"true" && !(FInstanceTypeInfo && FInstanceTypeInfo->IsSimpleTypeKind());
  TFlushOnExit LFlush{this};
  if (LFrame) SerializeStartType(String(), FInstanceTypeInfo, -1);
  bool LHandled = false;
  try {
    // Order of control: the instance's own hook may declare the value handled, then a helper
    // registered for its class, and only if neither did are the members walked. The end event and
    // the final flush follow on success alone.
    if (FHelper) FHelper->BeforeSerialize(this, LHandled);
    if (!LHandled && KindOf(FInstanceTypeInfo) == rtkClass && FInstancePtr) {
      auto* o = static_cast<TObject*>(FInstancePtr);
      if (TKvSerializerHelper* h = KvFindSerializerHelper(o->ClassType())) {
        TFreeOnExit hg{h};
        h->Serialize(this, String(), FInstanceTypeInfo, TValue::From(o), LHandled);
      }
    }
    if (!LHandled) DoSerialize(this, String(), String());
  } catch (...) {
    if (FHelper) FHelper->AfterSerialize(this);
    throw;
  }
  if (FHelper) FHelper->AfterSerialize(this);
  if (LFrame) SerializeEndType(String(), FInstanceTypeInfo, -1);
  // Set before the last flush, so that an error from the stream reaches the caller here instead of
  // being swallowed by the guard.
  LFlush.Done = true;
  Flush();
}

// Writes a list of arguments as the members of a method or procedure type, with names and types
// from its parameters and values by position. The counts have to match, and this is checked before
// anything is written. The unnamed text parameter is not used; the frame carries FName.
void TKvSerializer::Serialize(TStream* AStream, PTypeInfo AType, const String&, const TValArray& AArgs) {
  const auto* LType = dynamic_cast<const TRttiInvokableType*>(AType);
  const size_t LCount = LType ? LType->GetParameters().size() : 0;
  if (!LType || LCount != AArgs.size()) throw Exception(SKvParamCountMismatch);
  FStream = AStream;
  SetParent(nullptr);
  FInstanceTypeInfo = Reg(AType);
  TFlushOnExit LFlush{this};
  SerializeStartType(FName, FInstanceTypeInfo, -1);
  for (size_t i = 0; i < LCount; ++i) {
    const TRttiParameter* p = LType->GetParameters()[i];
    SerializeFieldOrProp(p->Name(), Reg(p->ParamType()), AArgs[i], TKvAttributes());
  }
  SerializeEndType(FName, FInstanceTypeInfo, -1);
  LFlush.Done = true;
  Flush();
}

// Keeps the dotted path that error messages show. Name "City" under path "Address" gives
// "Address.City"; an empty name, as at the root, clears the path.
void TKvSerializer::EnterMember(const String& AName, const String& APath) {
  FMemberName = AName;
  if (AName.empty())
    FPath.clear();
  else if (APath.empty())
    FPath = AName;
  else
    FPath.assign(APath).append(u".").append(AName);
}

// ASerializer is the serializer that holds this value as a member, not the one writing;
// WalkElements needs it to read an array from its owner. A method kind writes nothing, and a
// simple kind ends up here at the root as a single value event.
void TKvSerializer::DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) {
  EnterMember(AName, APath);
  switch (KindOf(FInstanceTypeInfo)) {
    case rtkRecord:
    case rtkClass:
      WalkMembers();
      break;
    case rtkArray:
    case rtkDynArray:
      WalkElements(ASerializer, AName);
      break;
    case rtkMethod:
      break;
    default:
      SerializeValue(AName, FInstanceTypeInfo, FValue, -1, TKvAttributes());
      break;
  }
}

namespace {
// A TValue member's held value; false when it holds nothing.
bool UnwrapTValue(TValue& AValue, TKvTypeInfo*& AType) {
  if (!IsTValueType(AType)) return true;
  TValue LHeld = AValue.AsType<TValue>();
  if (LHeld.IsEmpty()) return false;
  // The type is read before the held value is moved away on the next line.
  AType = Reg(LHeld.TypeInfo());
  AValue = std::move(LHeld);
  return true;
}
}  // namespace

namespace {
// The members of a type and its ancestors, own declarations first, without
// building lists (the walk runs once per object).
template <class M, class F>
void ForEachMember(const TRttiType* AType, const std::vector<const M*> TKvRttiMembers::*AList, F AVisit) {
  // Classes alone have ancestors to climb; a record stops after its own members.
  for (const TRttiType* t = AType; t; t = t->IsInstance() ? t->BaseType() : nullptr)
    if (const TKvRttiMembers* m = t->DeclaredMembers())
      for (const M* x : m->*AList) AVisit(x);
}

}  // namespace

// Names already written: an ancestor's member of a name written before is
// hidden. Few names, so a plain list, on the stack for the usual counts.
struct TKvSerializer::TTakenNames {
  // Pointers to the names, not copies, so the names have to outlive the walk; they are the ones in
  // the type descriptions. More than 16 go to the vector.
  const String* Inline[16];
  size_t Count = 0;
  std::vector<const String*> More;
  bool Take(const String& AName) {
    for (size_t i = 0; i < Count; ++i)
      if (TKvNameEqual{}(*Inline[i], AName)) return false;
    for (const String* n : More)
      if (TKvNameEqual{}(*n, AName)) return false;
    if (Count < std::size(Inline))
      Inline[Count++] = &AName;
    else
      More.push_back(&AName);
    return true;
  }
};

// Properties come before fields and share the list of taken names with them, so a field with the
// name of a property is not written a second time.
void TKvSerializer::WalkMembers() {
  const TRttiType* t = FInstanceTypeInfo->RttiInfo();
  if (!t || !FInstancePtr) return;
  TTakenNames LTaken;
  const bool LNoChildren = ExcludeChildren();
  ForEachMember(t, &TKvRttiMembers::Properties, [&](const TRttiProperty* p) { WalkProperty(p, LTaken, LNoChildren); });
  ForEachMember(t, &TKvRttiMembers::Fields, [&](const TRttiField* f) { WalkField(f, LTaken, LNoChildren); });
}

void TKvSerializer::WalkProperty(const TRttiProperty* p, TTakenNames& ATaken, bool ANoChildren) {
  // The name is taken before the hints are looked at. A member that is then left out still hides
  // an ancestor's member of the same name.
  if (!ATaken.Take(p->Name())) return;
  SerializerHint* h = nullptr;
  if (GetSerializerHint(p, shoDoNotSerialize, h) || !p->IsReadable()) return;
  SerializerHint* LNameHint = nullptr;
  GetSerializerHint(p, shoName, LNameHint);
  // A published property is written unless its name hint is empty, a public one only when a hint
  // gives it a name, and one of lower visibility not at all.
  if (p->Visibility() == mvPublished) {
    if (LNameHint && LNameHint->Value().empty()) return;
  } else if (p->Visibility() == mvPublic) {
    if (!LNameHint || LNameHint->Value().empty()) return;
  } else {
    return;
  }
  TValue v = p->GetValue(FInstancePtr);
  TKvTypeInfo* LType = Reg(p->PropertyType());
  if (!UnwrapTValue(v, LType)) return;
  const TKvTypeKind k = KindOf(LType);
  // These kinds are left out as properties. WalkField has no such test, so a class reference held
  // in a field does get written.
  if (k == rtkUnknown || k == rtkMethod || k == rtkProcedure || k == rtkClassRef) return;
  if ((k == rtkRecord || k == rtkClass || k == rtkInterface) && ANoChildren) return;
  if (k == rtkClass) {
    TObject* o = ObjectOf(v);
    if (o && InWalk(o)) return;
  }
  const String LName = LNameHint ? LNameHint->Value() : p->Name();
  TKvSerializerHelper* LHelper = nullptr;
  if (GetSerializerHint(p, shoSerializerHelper, h)) {
    LHelper = static_cast<TKvSerializerHelper*>(NewHelper(h->SerializerHelperClass()));
  } else if (k == rtkClass) {
    TObject* o = ObjectOf(v);
    // The helper is chosen by the object's actual class; for nil the declared class has to do.
    LHelper = KvFindSerializerHelper(o ? o->ClassType() : ClassOfType(p->PropertyType()));
  }
  if (LHelper) {
    TFreeOnExit hg{LHelper};
    // Starts as true here, so a helper that leaves the flag alone has finished the property. It
    // has to set false to have the value written in the usual way too.
    bool LHandled = true;
    LHelper->Serialize(this, LName, Reg(p->PropertyType()), v, LHandled);
    if (LHandled) return;
  }
  SerializeFieldOrProp(LName, LType, v, p->GetAttributes());
}

// A name hint on a field can do no more than leave it out, by being empty. The text carries the
// field's own name, which is also the name CanDeserialize looks for.
void TKvSerializer::WalkField(const TRttiField* f, TTakenNames& ATaken, bool ANoChildren) {
  if (!ATaken.Take(f->Name())) return;
  SerializerHint* h = nullptr;
  if (GetSerializerHint(f, shoDoNotSerialize, h)) return;
  if (f->Visibility() != mvPublic && f->Visibility() != mvPublished) return;
  if (GetSerializerHint(f, shoName, h) && h->Value().empty()) return;
  const TRttiType* ft = f->FieldType();
  if (ft == TypeInfo<String>()) {
    // A field without an address goes on to the general path below.
    if (const void* a = f->Address(FInstancePtr)) {
      // Copied into a value kept for it: its storage is reused from field to field.
      if (FFieldText.TypeInfo() != ft) FFieldText = TValue::From(String());
      *static_cast<String*>(FFieldText.GetReferenceToRawData()) = *static_cast<const String*>(a);
      SerializeFieldOrProp(f->Name(), Reg(ft), FFieldText, f->GetAttributes());
      return;
    }
  }
  TValue v = f->GetValue(FInstancePtr);
  TKvTypeInfo* LType = Reg(ft);
  if (!UnwrapTValue(v, LType)) return;
  const TKvTypeKind k = KindOf(LType);
  if (k == rtkClass) {
    TObject* o = ObjectOf(v);
    if (o && InWalk(o)) return;
  }
  if ((k == rtkRecord || k == rtkClass || k == rtkInterface) && ANoChildren) return;
  SerializeFieldOrProp(f->Name(), LType, v, f->GetAttributes());
}

// At the root the array is the serializer's own value; further down it is read again from its
// owner by name, a field before a property. An array that sits directly inside another array has
// an owner without such a member, and raises with its path.
void TKvSerializer::WalkElements(TKvSerializer* ASerializer, const String& AName) {
  TValue LArray;
  if (AName.empty()) {
    if (FValue.IsEmpty() || !FInstanceTypeInfo || FValue.TypeInfo()->TypeKind() != FInstanceTypeInfo->Kind())
      throw EKvSerializeException(Korvane::Format(SKvArrayValueMismatch, {FPath}));
    LArray = FValue;
  } else {
    TKvTypeInfo* st = ASerializer->InstanceTypeInfo();
    const TRttiType* t = st ? st->RttiInfo() : nullptr;
    const TRttiField* f = t && (st->TypeKind() == rtkRecord || st->TypeKind() == rtkClass) ? t->GetField(AName) : nullptr;
    const TRttiProperty* p = !f && t && st->TypeKind() == rtkClass ? t->GetProperty(AName) : nullptr;
    if (f)
      LArray = f->GetValue(ASerializer->Instance());
    else if (p)
      LArray = p->GetValue(ASerializer->Instance());
    else
      throw EKvSerializeException(Korvane::Format(SKvArrayNotMember, {FPath}));
  }
  const TRttiType* at = LArray.TypeInfo();
  const TRttiType* et = at->TypeKind() == tkDynArray ? static_cast<const TRttiDynamicArrayType*>(at)->ElementType()
                                                     : static_cast<const TRttiArrayType*>(at)->ElementType();
  TKvTypeInfo* LElm = Reg(et);
  const String LElmName = LElm->SchemaName(String());
  const Integer n = LArray.GetArrayLength();
  for (Integer i = 0; i < n; ++i) {
    // A copy that has to live until the element is written, because records and nested arrays are
    // written through a pointer into it.
    TValue e = LArray.GetArrayElement(i);
    switch (et->TypeKind()) {
      case tkClass:
        SerializeClass(LElmName, ClassOfType(et), e.AsObject(), i);
        break;
      case tkRecord:
      case tkMRecord:
        SerializeRecord(LElmName, LElm, e.GetReferenceToRawData(), Reg(e.TypeInfo()), i);
        break;
      case tkArray:
      case tkDynArray:
        SerializeArray(LElmName, LElm, e.GetReferenceToRawData(), Reg(e.TypeInfo()), i);
        break;
      default:
        SerializeValue(LElmName, LElm, e, i, TKvAttributes());
        break;
    }
  }
}

void TKvSerializer::SerializeFieldOrProp(const String& AName, TKvTypeInfo* ATypeInfo, const TValue& AValue,
                                         const TKvAttributes& AAttribs) {
  // The name goes out before the value, and the kinds passed along tell the back end what is
  // coming.
  SerializeName(AName, smtField, KindOf(FInstanceTypeInfo), KindOf(ATypeInfo));
  const TRttiType* t = ATypeInfo ? ATypeInfo->RttiInfo() : nullptr;
  switch (t ? t->TypeKind() : tkUnknown) {
    case tkClass:
      SerializeClass(AName, ClassOfType(t), ObjectOf(AValue), -1);
      break;
    case tkRecord:
    case tkMRecord:
      if (IsTValueType(t)) {
        const TValue LHeld = AValue.AsType<TValue>();
        if (!LHeld.IsEmpty()) SerializeValue(AName, Reg(LHeld.TypeInfo()), LHeld, -1, TKvAttributes());
      } else {
        // AValue is constant, so the child works on a copy; the copy stays alive until the call
        // that uses its storage has returned.
        TValue LCopy = AValue;
        SerializeRecord(AName, ATypeInfo, LCopy.GetReferenceToRawData(), ATypeInfo, -1);
      }
      break;
    case tkArray:
    case tkDynArray: {
      TValue LCopy = AValue;
      SerializeArray(AName, ATypeInfo, LCopy.GetReferenceToRawData(), ATypeInfo, -1);
      break;
    }
    // An interface is handled in this order: nil is written as nothing, an object that can write
    // itself supplies its own text, and a TKvObject is written as the object behind the interface.
    // Anything else raises, since there is no type to walk.
    case tkInterface: {
      IInterface* i = AValue.IsEmpty() ? nullptr : AValue.AsInterface();
      if (!i) {
        SerializeInterface(AName, ATypeInfo, nullptr, -1);
      } else if (Supports(i, IKvSerializable::IID)) {
        SerializeInterface(AName, ATypeInfo, i, -1);
      } else if (TIntf<IKvObject> o = KvQueryIntf<IKvObject>(i)) {
        TObject* obj = o->Implementor();
        SerializeClass(AName, obj->ClassType(), obj, -1);
      } else {
        throw EKvSerializeException(Korvane::Format(SKvFieldNotSerializable, {FPath, AName, ATypeInfo->FullName()}));
      }
      break;
    }
    case tkClassRef: {
      // The class's qualified name, never its address.
      TClass c = AValue.IsEmpty() ? nullptr : AValue.AsClass();
      SerializeValue(AName, ATypeInfo, TValue::From(c ? c->QualifiedClassName() : String()), -1, TKvAttributes());
      break;
    }
    default:
      SerializeValue(AName, ATypeInfo, AValue, -1, AAttribs);
      break;
  }
}

// Remembers the class found for the last type, so a run of equal members or elements looks it up
// once. The child belongs to the caller and is ready for its start event on return.
TKvSerializer* TKvSerializer::CreateChildSerializer(void* AData, TKvTypeInfo* ATypeInfo) {
  if (!FChildClass || ATypeInfo != FChildType) {
    FChildClass = KvFindSerializerClassEx(Format(), ATypeInfo);
    FChildType = ATypeInfo;
  }
  TKvSerializer* c =
      FChildClass ? static_cast<TKvSerializer*>(KvCreate<TKvCustomSerializer>(
                        FChildClass, AData, ATypeInfo ? ATypeInfo->Handle() : PTypeInfo(nullptr)))
                  : KvCreateSerializerEx(Format(), AData, ATypeInfo);  // raises the registry's message
  c->SetParent(this);
  return c;
}

TKvSerializer* TKvSerializer::TakeChild(void* AData, TKvTypeInfo* ATypeInfo) {
  if (FSpareChild) {
    if (!FChildClass || ATypeInfo != FChildType) {
      FChildClass = KvFindSerializerClassEx(Format(), ATypeInfo);
      FChildType = ATypeInfo;
    }
    if (FChildClass && FSpareChild->ClassType() == FChildClass) {
      TKvSerializer* c = FSpareChild;
      // Taken out of its slot before it is reset, so that a failure frees it once and the
      // destructor does not meet it again.
      FSpareChild = nullptr;
      try {
        c->ResetFor(AData, ATypeInfo);
        c->SetParent(this);
      } catch (...) {
        c->Free();
        throw;
      }
      return c;
    }
  }
  return CreateChildSerializer(AData, ATypeInfo);
}

void TKvSerializer::PutBackChild(TKvSerializer* AChild, Integer ARefCount) {
  // Not when someone else still holds it.
  if (FSpareChild || !AChild->Reusable() || AChild->RefCount() != ARefCount) {
    AChild->Free();
    return;
  }
  // It holds nothing of the value it wrote.
  AChild->FHelper = nullptr;
  AChild->FValue = TValue();
  AChild->FInstancePtr = nullptr;
  FSpareChild = AChild;
}

void TKvSerializer::SerializeChild(const String& AMemberName, const String&, void* AData, TKvTypeInfo* ATypeInfo,
                                   Integer AIdx) {
  TKvSerializer* c = TakeChild(AData, ATypeInfo);
  // Freed when the value fails; kept for the next value when it is written.
  struct TChildGuard {
    TKvSerializer* Parent;
    TKvSerializer* Child;
    Integer Refs;
    bool Done = false;
    ~TChildGuard() {
      if (Done)
        Parent->PutBackChild(Child, Refs);
      else
        Child->Free();
    }
  } g{this, c, c->RefCount()};
  // The start event goes to the child and not to this serializer, so a back end made for the type
  // can write its own frame.
  c->SerializeStartType(AMemberName, ATypeInfo, AIdx);
  bool LHandled = false;
  if (c->FHelper) c->FHelper->BeforeSerialize(c, LHandled);
  try {
    // Passes this serializer as the owner, from which a child for an array reads the member by
    // name, and this path, to which the child adds its own name.
    if (!LHandled) c->DoSerialize(this, AMemberName, FPath);
  } catch (...) {
    // The after-hook pairs the before-hook on every path (it may unlock).
    if (c->FHelper) c->FHelper->AfterSerialize(c);
    throw;
  }
  if (c->FHelper) c->FHelper->AfterSerialize(c);
  c->SerializeEndType(AMemberName, ATypeInfo, AIdx);
  g.Done = true;
}

void TKvSerializer::SerializeClass(const String& AName, TClass AClass, TObject* AObject, Integer AIdx) {
  // The actual class of the object picks the back end, so a descendant held in a member of a base
  // type is written with its own members.
  TKvTypeInfo* LType = Reg(AObject ? static_cast<PTypeInfo>(TRttiContext().GetType(AObject->ClassType()))
                                   : static_cast<PTypeInfo>(AClass ? TRttiContext().GetType(AClass) : nullptr));
  const TClass LComp = TComponent::StaticClass();
  const bool LIsComp = AClass && AClass->InheritsFrom(LComp);
  bool LAsChild = !ExcludeChildren();
  if (LAsChild && LIsComp) {
    auto* c = dynamic_cast<TComponent*>(AObject);
    // A component is written out in full when nobody owns it or the object being written does. One
    // owned elsewhere is a mere reference and goes out as its name; this way a form's link to a
    // button of another form does not copy that button.
    LAsChild = c && (!c->Owner() || static_cast<void*>(c->Owner()) == FInstancePtr);
  }
  // The copy goes to the hook, and the events below use it in place of AName.
  String LName = AName;
  if (LAsChild && FHelper && !FHelper->CanSerializeChild(this, AObject, AClass, LName)) return;
  if (LAsChild) {
    if (AObject)
      SerializeChild(LName, String(), AObject, LType, AIdx);  // the type's name is not used
    else
      SerializeValue(LName, LType, TValue(), AIdx, TKvAttributes());
  } else if (!AObject) {
    // A nil component too is nothing, not an empty name that reads back as a new object.
    SerializeValue(LName, LType, TValue(), AIdx, TKvAttributes());
  } else if (LIsComp) {
    auto* c = dynamic_cast<TComponent*>(AObject);
    SerializeValue(LName, LType, TValue::From(c ? c->Name() : String()), AIdx, TKvAttributes());
  } else {
    // With children excluded, an existing object that is not a component is written as an empty
    // text, while nil is an empty value; the two stay distinguishable.
    SerializeValue(LName, LType, TValue::From(String()), AIdx, TKvAttributes());
  }
}

void TKvSerializer::SerializeRecord(const String& AName, TKvTypeInfo*, void* AData, TKvTypeInfo* AValueType,
                                    Integer AIdx) {
  if (!ExcludeChildren())
    SerializeChild(AName, String(), AData, AValueType, AIdx);
  else
    SerializeValue(AName, AValueType, TValue(), AIdx, TKvAttributes());
}

// Arrays are written as children even when children are excluded: the parameter holds back
// records, objects and interfaces, while an array of simple values still comes out.
void TKvSerializer::SerializeArray(const String& AName, TKvTypeInfo* ATypeInfo, void* AData, TKvTypeInfo* AValueType,
                                   Integer AIdx) {
  SerializeChild(AName, ShortNameOf(ATypeInfo), AData, AValueType, AIdx);
}

void TKvSerializer::SerializeInterface(const String& AName, TKvTypeInfo* ATypeInfo, IInterface* AIntf, Integer AIdx) {
  if (!AIntf || ExcludeChildren()) {
    SerializeValue(AName, ATypeInfo, TValue(), AIdx, TKvAttributes());
    return;
  }
  TIntf<IKvSerializable> s = KvQueryIntf<IKvSerializable>(AIntf);
  if (!s) return;
  // Used for nothing but the frame around the text. The content comes from the object and goes in
  // without a check, so it has to fit the format at this place.
  TKvSerializer* c = CreateChildSerializer(AIntf, ATypeInfo);
  TFreeOnExit g{c};
  // Inside a record the frame is written whatever "excluderoot" says; elsewhere the parameter
  // drops it.
  const bool LFrame = KindOf(FInstanceTypeInfo) == rtkRecord || GetParam(u"excluderoot") != u"true";
  if (LFrame) c->SerializeStartType(AName, ATypeInfo, AIdx);
  Write(s->Serialize(Format(), Params()));
  if (LFrame) c->SerializeEndType(AName, ATypeInfo, AIdx);
}

// ---------------------------------------------------------------------------
// TKvDeserializer

TKvDeserializer::TKvDeserializer(void* AInstancePtr, PTypeInfo ATypeInfo)
    : TKvCustomSerializer(AInstancePtr, ATypeInfo) {
  InitDeserializer();
}

TKvDeserializer::TKvDeserializer(const TValue& AValue) : TKvCustomSerializer(AValue) {
  InitDeserializer();
  // The working copy: for an array CheckInstance has its worker fill this value, and the reading
  // functions collect the result from it.
  FMemberValue = AValue;
}

void TKvDeserializer::InitDeserializer() {
  if (!FInstancePtr || KindOf(FInstanceTypeInfo) != rtkClass) return;
  // Whether an object is an interface at all depends on its C++ type only:
  // a run of plain objects is not asked again.
  auto* o = static_cast<TObject*>(FInstancePtr);
  thread_local const std::type_info* LNoInterface = nullptr;
  const std::type_info& LType = typeid(*o);
  if (LNoInterface && *LNoInterface == LType) return;
  if (!dynamic_cast<IInterface*>(o)) {
    LNoInterface = &LType;
    return;
  }
  FIHelper.Assign(o);
}

TKvDeserializer::~TKvDeserializer() { ReleaseValue(); }

void TKvDeserializer::ReleaseValue() {
  // A read that failed between the hooks still ends them.
  if (FHooksOpen && FIHelper) {
    // Cleared before the call, so a hook that raises or comes back here is not run again.
    FHooksOpen = false;
    try {
      FIHelper->AfterDeserialize(this);
    } catch (...) {
    }
  }
  FHooksOpen = false;
  if (FCHelper) FCHelper->Free();
  FCHelper = nullptr;
  FIHelper = nullptr;
  // Just the list object goes. Lists made by this class do not own their entries, so the objects
  // in it stay with the instance they were stored in.
  if (FOwnsCreatedObjs && FCreatedObjs) FCreatedObjs->Free();
  FCreatedObjs = nullptr;
  FOwnsCreatedObjs = false;
  FMemberField = nullptr;
  FMemberProp = nullptr;
  FMemberTypeInfo = nullptr;
  FMemberValue = TValue();
  FValue = TValue();
  // The instance is forgotten, not freed. Every field handled here is reset, so a second call,
  // such as the one from the destructor, finds nothing left to do.
  FInstancePtr = nullptr;
}

// Sets the instance, the parameters and the array index anew. Helpers, open hooks and the current
// member are not touched, so a deserializer that has been used needs ReleaseValue first.
void TKvDeserializer::ResetDeserializer(void* AData, TKvTypeInfo* ATypeInfo) {
  Reinit(AData, ATypeInfo ? ATypeInfo->Handle() : PTypeInfo(nullptr));
  FArrIdx = -1;
  InitDeserializer();
}

HRESULT TKvDeserializer::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDeserializer>(this, AIID, AObj)) return S_OK;
  return TKvCustomSerializer::QueryInterface(AIID, AObj);
}

void TKvDeserializer::SetParent(TKvCustomSerializer* AParent) {
  Assert(AParent != nullptr, u"A child deserializer needs a parent");
  TKvCustomSerializer::SetParent(AParent);
  FStream = AParent->Stream();
  // Asking the parent creates its list when there is none, so a whole tree of deserializers
  // records the objects it makes in one list.
  if (auto* d = ObjectAs<TKvDeserializer>(AParent)) SetCreatedObjects(d->CreatedObjects());
}

void TKvDeserializer::SetCreatedObjects(TObjectList<TObject>* AList) {
  // Without this return, being handed its own list would free that list and then keep the dead
  // pointer.
  if (AList && AList == FCreatedObjs) return;
  // The instance frees what was made for its members; an owning list would
  // free it a second time.
  if (AList && AList->OwnsObjects()) throw EArgumentException(SKvCreatedObjectsOwned);
  if (FOwnsCreatedObjs && FCreatedObjs) FCreatedObjs->Free();
  FCreatedObjs = nullptr;
  FOwnsCreatedObjs = false;
  if (AList) {
    FCreatedObjs = AList;
  } else {
    FCreatedObjs = New<TKvDeserializerObjectList>(this, false);
    FOwnsCreatedObjs = true;
  }
}

TObjectList<TObject>* TKvDeserializer::CreatedObjects() {
  // Made on first use; objects made for nil members belong to the instance
  // that holds them, so the list of its own does not own them.
  if (!FCreatedObjs) {
    FCreatedObjs = New<TKvDeserializerObjectList>(this, false);
    FOwnsCreatedObjs = true;
  }
  return FCreatedObjs;
}

namespace {
// The members of a name in a type, as last found. Each object of a run asks
// for the same few names; descriptions live as long as the process.
struct TMemberCacheEntry {
  const TRttiType* Type = nullptr;
  String Name;
  const TRttiProperty* Prop = nullptr;
  const TRttiField* Field = nullptr;
};
}  // namespace

// A table of 64 slots per thread, so no lock is needed. The slot comes from the type's address and
// the name's length, first and last character; "Left" and "Lost" of one type share a slot and
// replace each other. Type and full name are compared, so a clash costs a new lookup, not a wrong
// member. Names that were not found are remembered too.
static void FindMemberCached(const TRttiType* AType, bool AWithProperty, const String& AName, const TRttiProperty*& AProp,
                             const TRttiField*& AField) {
  thread_local TMemberCacheEntry LCache[64];
  size_t h = reinterpret_cast<uintptr_t>(AType) >> 4;
  h = h * 31 + AName.size();
  // An empty name has no first or last character to read.
  if (!AName.empty()) h = h * 31 + AName[0] + AName.back() * 7;
  TMemberCacheEntry& e = LCache[(h ^ (h >> 7)) % std::size(LCache)];
  if (e.Type == AType && e.Name == AName) {
    AProp = AWithProperty ? e.Prop : nullptr;
    AField = e.Field;
    return;
  }
  const TRttiProperty* p = AType->GetProperty(AName);
  const TRttiField* f = AType->GetField(AName);
  e.Type = AType;
  e.Name = AName;
  // The property is stored even when the caller did not ask for one, so that the entry serves both
  // kinds of call.
  e.Prop = p;
  e.Field = f;
  AProp = AWithProperty ? p : nullptr;
  AField = f;
}

// False means the text cannot name a class here, and the child is then made of the member's
// declared class. True with an empty name means something else: no object is made.
bool TKvDeserializer::ReadClassName(String& AClassName) {
  AClassName.clear();
  return false;
}

TObject* TKvDeserializer::CreateInstance(TKvTypeInfo*& ATypeInfo) {
  TClass c = ATypeInfo ? ClassOfType(ATypeInfo->RttiInfo()) : nullptr;
  // A type without run-time class information is tried by its short name among the registered
  // classes.
  if (!c && ATypeInfo) c = GetClass(ATypeInfo->ShortName());
  if (!c) throw Exception(Korvane::Format(SKvNoClassOfType, {ShortNameOf(ATypeInfo)}));
  TObject* o = nullptr;
  if (c->InheritsFrom(TComponent::StaticClass())) {
    TObject* LOwner = GetObjParam(u"Owner");
    auto* LComp = dynamic_cast<TComponent*>(LOwner);
    if (LOwner && !LComp) throw EInvalidCast(u"The owner must be a component");
    o = c->CreateInstance(LComp);
  } else {
    o = c->CreateInstance();
  }
  if (!o) throw ENotSupportedException(Korvane::Format(SKvCannotCreateInstance, {c->ClassName()}));
  // Interface references to the new object are taken and released while it is read; with automatic
  // destruction on, the last release would destroy it before it reaches its member.
  if (auto* k = ObjectAs<TKvObject>(o)) k->SetAutoDestroy(false);
  return o;
}

TObject* TKvDeserializer::CreateNamedInstance(const String& AName, TClass AClass, const TRttiType* AExpected) {
  // Only registered classes that fit the position are made from input.
  TClass c = AClass ? GetClass(AClass->ClassName()) : nullptr;
  TClass LExpected = ClassOfType(AExpected);
  // Three conditions: the class is registered, the registered class of that name is this very one
  // and not another with the same name, and it fits the declared type. A null or non-class
  // expected type skips the last test.
  if (!c || c != AClass || (LExpected && !c->InheritsFrom(LExpected)))
    throw ENotSupportedException(Korvane::Format(SKvCannotCreateInstance, {AName}));
  // A reader serving remote clients lets them name plain objects only: no
  // component (a server among them) and nothing whose "Create" wants arguments.
  if (GetParam(SKvPlainObjectsOnly) == u"true") {
    const TRttiType* rt = TRttiContext().GetType(c);
    const TRttiMethod* LCreate = rt ? rt->GetMethod(u"Create") : nullptr;
    if (c->InheritsFrom(TComponent::StaticClass()) || (LCreate && !LCreate->GetParameters().empty()))
      throw ENotSupportedException(Korvane::Format(SKvCannotCreateInstance, {AName}));
  }
  TKvTypeInfo* t = TKvTypes::GetTypeInfo(c);
  return CreateInstance(t);
}

// Answers the deserializer that does the work: this one for a known object or record, or a
// separate worker that the caller frees. An array needs a worker because element reading goes
// through a parent that holds the array. With neither instance nor type, the class comes from the
// text, and the worker is chosen for that class.
TKvDeserializer* TKvDeserializer::CheckInstance() {
  if (FInstancePtr) {
    if (!FInstanceTypeInfo) throw Exception(SKvNoTypeInfo);
    if (FInstanceTypeInfo->TypeKind() == rtkArray || FInstanceTypeInfo->TypeKind() == rtkDynArray) {
      if (FValue.IsEmpty()) throw Exception(SKvMemberValueTypeNil);
      TKvTypeInfo* LValueType = Reg(FValue.TypeInfo());
      if (LValueType != FInstanceTypeInfo)
        throw Exception(Korvane::Format(SKvMemberValueTypeDiffers, {LValueType->FullName(), FInstanceTypeInfo->FullName()}));
      // The worker fills the copy held as the working value.
      FMemberTypeInfo = FInstanceTypeInfo;
      TKvDeserializer* w = KvCreateDeserializerEx(Format(), FMemberValue.GetReferenceToRawData(), FInstanceTypeInfo);
      w->FName = u"subroot";
      w->SetParent(this);
      return w;
    }
    return this;
  }
  if (FInstanceTypeInfo) {
    // The type goes in by reference, so an override of CreateInstance may exchange it together
    // with the object.
    FInstancePtr = CreateInstance(FInstanceTypeInfo);
    if (auto* o = static_cast<TObject*>(FInstancePtr)) FValue = TValue::From(o);
    return this;
  }
  // The class named by the text.
  const Int64 LPos = FStream->Position();
  String LName;
  {
    TKvTextParser* p = new TKvTextParser(FStream, false, CP_UTF8);
    TFreeOnExit g{p};
    LName = ReadClassName(p);
  }
  // Reading the class name has consumed input; the actual reading has to start again where it
  // began.
  FStream->SetPosition(LPos);
  if (LName.empty()) throw Exception(SKvNoClassNameInStream);
  TKvTypeInfo* t = TKvTypes::GetTypeInfo(LName, tntSchemaName, true);
  TClass c = t ? ClassOfType(t->RttiInfo()) : nullptr;
  if (!c || GetClass(c->ClassName()) != c) throw ENotSupportedException(Korvane::Format(SKvCannotCreateInstance, {LName}));
  FInstanceTypeInfo = t;
  FInstancePtr = CreateInstance(FInstanceTypeInfo);
  if (!FInstancePtr) throw Exception(SKvNoInstance);
  TKvDeserializer* w = KvCreateDeserializerEx(Format(), FInstancePtr, FInstanceTypeInfo);
  w->FName = u"subroot";
  try {
    w->SetParent(this);
  } catch (...) {
    w->Free();
    throw;
  }
  return w;
}

void TKvDeserializer::Deserialize(const TKvSerializedData& AData) {
  TKvStringStream* s =
      TKvStringStream::WrapBuffer(const_cast<char*>(AData.data()), static_cast<Integer>(AData.size()), CP_UTF8);
  TFreeOnExit g{s};
  Deserialize(s);
}

void TKvDeserializer::Deserialize(TStream* AStream) {
  SetAutoDestroy(GetAutoDestroy());
  // A child gets its stream and events from its parent, so starting a read on one is a mistake in
  // the calling code.
  Assert(FParent == nullptr, SKvDeserializeOnlyRoot);
  FStream = AStream;
  TKvDeserializer* w = CheckInstance();
  std::unique_ptr<TKvDeserializer, void (*)(TKvDeserializer*)> LWorker(w == this ? nullptr : w,
                                                                       [](TKvDeserializer* d) { d->Free(); });
  // The guard above frees the worker, so releasing a reference that a hook took must not do it as
  // well.
  if (w != this) w->SetAutoDestroy(false);
  if (!FInstancePtr) throw Exception(SKvNoInstance);
  TKvInstanceIntf<IKvDeserializable> LSelf;
  if (KindOf(FInstanceTypeInfo) == rtkClass) {
    auto* o = static_cast<TObject*>(FInstancePtr);
    // The constructor may have run without an instance; the object made by CheckInstance is asked
    // for its hooks here.
    FIHelper.Assign(o);
    LSelf.Assign(o);
  }
  if (LSelf && LSelf->CanDeserialize(Format())) {
    // The input as it came (UTF-8), from its start.
    const Int64 LSize = AStream->Size();
    RawByteString LText;
    LText.SetLength(static_cast<Integer>(LSize));
    // An object that reads itself gets the whole stream from position zero, wherever the stream
    // stood before. The hooks and the member handling below are skipped for it.
    AStream->SetPosition(0);
    if (LSize > 0) AStream->ReadBuffer(LText.data(), LSize);
    LText.SetCodePage(CP_UTF8);
    LSelf->Deserialize(Format(), LText, Params());
    return;
  }
  w->DeserializeStartType();
  w->DoDeserialize();
  w->DeserializeEndType();
}

// Prefers the element type known to the registry and falls back to the run-time description of the
// array. For a type that is not an array the element is null and the kind rtkUnknown.
static TKvTypeKind ElementKindOf(TKvTypeInfo* AArrayType, TKvTypeInfo*& AElement) {
  AElement = AArrayType ? AArrayType->ElementType() : nullptr;
  if (!AElement && AArrayType) {
    const TRttiType* t = AArrayType->RttiInfo();
    if (t && t->TypeKind() == tkDynArray) AElement = Reg(static_cast<const TRttiDynamicArrayType*>(t)->ElementType());
    if (t && t->TypeKind() == tkArray) AElement = Reg(static_cast<const TRttiArrayType*>(t)->ElementType());
  }
  return KindOf(AElement);
}

// True for a child that reads an array. The parent is part of the test because the array and its
// index are kept there. The element kind can be asked for only after DeserializeStartType has set
// it.
bool TKvDeserializer::IsArraySerializer(PKvTypeKind AKind) {
  const TKvTypeKind k = KindOf(FInstanceTypeInfo);
  if (!FParent || (k != rtkArray && k != rtkDynArray)) return false;
  if (AKind) {
    Assert(FMemberTypeInfo != nullptr,
           u"The FMemberTypeInfo should have been calculated in the \"DeserializeStartType\"!");
    *AKind = FMemberTypeInfo->TypeKind();
  }
  return true;
}

void TKvDeserializer::DeserializeStartType() {
  if (FCHelper) FCHelper->DeserializeStartType(this);
  if (FIHelper) {
    FIHelper->BeforeDeserialize(this);
    // Set after the hook has returned, so a hook that raised is not followed by its counterpart.
    FHooksOpen = true;
  }
  Assert(FInstanceTypeInfo != nullptr, SKvNoTypeInfo);
  const TKvTypeKind k = KindOf(FInstanceTypeInfo);
  if (k == rtkArray || k == rtkDynArray) {
    Assert(FParent != nullptr, u"The parent is the array field");
    auto* p = ParentDeserializer();
    Assert(p->FMemberTypeInfo != nullptr, u"The FMemberTypeInfo of the parent is not set!!");
    // The parent counts the elements. From -1 the first one gets index 0, and the reset keeps a
    // second array read by the same parent from going on where the first ended.
    p->FArrIdx = -1;
    ElementKindOf(p->FMemberTypeInfo, FMemberTypeInfo);
  }
}

// Moves on to the next element and loads its present value; a structured element gets its child
// here. Indexes run 0, 1, 2, and a static array of two raises at the third. Null is returned when
// this deserializer does not read an array.
void* TKvDeserializer::InitializeArrayElement(const String&, const String& AName) {
  if (!IsArraySerializer()) return nullptr;
  auto* p = ParentDeserializer();
  FArrIdx = p->FArrIdx + 1;
  p->FArrIdx = FArrIdx;
  FMemberField = p->FMemberField;
  FMemberProp = p->FMemberProp;
  ElementKindOf(p->FMemberTypeInfo, FMemberTypeInfo);
  TValue& LArray = p->FMemberValue;
  const TRttiType* at = LArray.TypeInfo();
  if (!at) return nullptr;
  if (at->TypeKind() == tkDynArray) {
    // The length follows the index, so an array that held five elements and receives two ends with
    // two.
    LArray.SetArrayLength(FArrIdx + 1);
  } else if (FArrIdx >= LArray.GetArrayLength()) {
    // A static array takes no more elements than it has.
    throw ERangeError(u"Range check error");
  }
  FMemberValue = LArray.GetArrayElement(FArrIdx);
  CreateChildDeserializerIfNeeded(AName);
  return &FMemberValue;
}

TKvCanDeserialize TKvDeserializer::CanDeserialize(String& ANamespace, String& AName, String& AQualifiedTypeName,
                                                  bool ARaiseIfNo) {
  // A class helper decides alone; neither the object's own hook nor the lookup by name is tried
  // after it.
  if (FCHelper) return FCHelper->CanDeserialize(this, ANamespace, AName, AQualifiedTypeName);
  TKvCanDeserialize r = desNo;
  if (FIHelper) r = FIHelper->CanDeserialize(this, ANamespace, AName, AQualifiedTypeName);
  if (r == desNo) {
    // Forgets the previous member first. Otherwise the value of an unknown name would be stored
    // into the member before it.
    FMemberField = nullptr;
    FMemberProp = nullptr;
    FMemberTypeInfo = nullptr;
    FMemberValue = TValue();
    const TKvTypeKind k = KindOf(FInstanceTypeInfo);
    const TRttiType* t = FInstanceTypeInfo ? FInstanceTypeInfo->RttiInfo() : nullptr;
    if (t && FInstancePtr && (k == rtkRecord || k == rtkClass)) {
      // Members are filled as the walk writes them: public and published only.
      auto LVisible = [](const TRttiMember* m) { return m->Visibility() == mvPublic || m->Visibility() == mvPublished; };
      const TRttiProperty* p = nullptr;
      const TRttiField* f = nullptr;
      FindMemberCached(t, k == rtkClass, AName, p, f);
      // A simple member's present value is not needed: it is replaced.
      auto LHoldsParts = [](const TRttiType* AType) {
        switch (AType ? AType->TypeKind() : tkUnknown) {
          case tkClass:
          case tkRecord:
          case tkMRecord:
          case tkArray:
          case tkDynArray:
          case tkInterface:
            return true;
          default:
            return false;
        }
      };
      // With both a visible field and a visible property of the name, the property is used, as in
      // writing, where properties come first and hide fields.
      if (f && LVisible(f) && !(p && LVisible(p))) {
        FMemberField = f;
        FMemberTypeInfo = Reg(f->FieldType());
        if (LHoldsParts(f->FieldType())) FMemberValue = f->GetValue(FInstancePtr);
      } else if (p && LVisible(p)) {
        FMemberProp = p;
        FMemberTypeInfo = Reg(p->PropertyType());
        if (p->IsReadable() && LHoldsParts(p->PropertyType())) FMemberValue = p->GetValue(FInstancePtr);
      }
      if (!FMemberTypeInfo && k == rtkClass) {
        // A property written under the name of its hint; own declarations first.
        for (const TRttiType* bt = t; bt && !FMemberTypeInfo; bt = bt->IsInstance() ? bt->BaseType() : nullptr) {
          const TKvRttiMembers* LDeclared = bt->DeclaredMembers();
          if (!LDeclared) continue;
          for (const TRttiProperty* q : LDeclared->Properties) {
            SerializerHint* h = nullptr;
            // Compared without regard to case. A property Id with the name hint "ident" is thus
            // found for "Ident" when no member carries that name itself.
            if (LVisible(q) && GetSerializerHint(q, shoName, h) && SameText(h->Value(), AName)) {
              FMemberProp = q;
              FMemberTypeInfo = Reg(q->PropertyType());
              if (q->IsReadable()) FMemberValue = q->GetValue(FInstancePtr);
              break;
            }
          }
        }
      }
      if (FMemberTypeInfo) {
        // A type name that came with the text is kept; just a missing one is filled in.
        if (AQualifiedTypeName.empty()) AQualifiedTypeName = FMemberTypeInfo->FullName();
        r = desYes;
      }
    }
    if (r == desNo) {
      // The class name is the usual one: the exact text is tried first.
      if (ARaiseIfNo && AName != u"className" && !SameText(AName, u"className") && !SameText(AName, u"parent") &&
          !SameText(AName, u"owner") && !SameText(AName, u"type"))
        throw EKvSerializeException(
            Korvane::Format(SKvMemberNotFound, {FInstanceTypeInfo ? FInstanceTypeInfo->FullName() : String(), AName}));
      return desNo;
    }
  }
  if (r == desYes) CreateChildDeserializerIfNeeded(AName);
  return r;
}

void TKvDeserializer::StoreIntoParentArray(TKvDeserializer* AArrayOwner, Integer AIdx, const TValue& AValue) {
  // Goes into the array copy held by the owner. The member itself receives the array when the
  // array's reader ends, in DeserializeEndType.
  AArrayOwner->FMemberValue.SetArrayElement(AIdx, AValue);
}

// With no current member the value is dropped without an error.
void TKvDeserializer::StoreMember(const TValue& AValue) {
  if (IsArraySerializer())
    StoreIntoParentArray(ParentDeserializer(), FArrIdx, AValue);
  else if (FMemberField)
    FMemberField->SetValue(FInstancePtr, AValue);
  else if (FMemberProp)
    FMemberProp->SetValue(FInstancePtr, AValue);
}

TKvDeserializer* TKvDeserializer::CreateChildDeserializerIfNeeded(const String&) {
  if (!FMemberTypeInfo) return nullptr;
  const TRttiType* LKindOf = FMemberTypeInfo->RttiInfo();
  switch (LKindOf ? LKindOf->TypeKind() : tkUnknown) {
    case tkClass:
    case tkRecord:
    case tkMRecord:
    case tkArray:
    case tkDynArray:
      break;
    default:
      return nullptr;  // a simple value has no child
  }
  String LName;
  SerializerHint* LHint = nullptr;
  static const String LArrayElm = u"ArrayElm";
  // Tested first, because an element reader also carries its parent's field or property and would
  // otherwise take the array member for its own.
  if (IsArraySerializer())
    LName = LArrayElm;
  else if (FMemberField)
    LName = FMemberField->Name();
  else if (FMemberProp) {
    LName = FMemberProp->Name();
    GetSerializerHint(FMemberProp, shoDeserializerHelper, LHint);
  } else
    throw Exception(SKvUnknownSerializerName);
  const TRttiType* mt = FMemberTypeInfo->RttiInfo();
  switch (mt ? mt->TypeKind() : tkUnknown) {
    case tkClass: {
      // An object that is already there is filled in place; the code below runs for nil members
      // alone.
      TObject* o = ObjectOf(FMemberValue);
      if (!o) {
        String& LClassName = FClassRead;
        LClassName.clear();
        if (ReadClassName(LClassName)) {
          // Elements of a list tend to name the same class. The shortcut needs both the same text
          // and the same declared type, because the check whether a class fits was made against
          // that type.
          if (!LClassName.empty() && FNamedClass && FNamedFor == mt && LClassName == FNamedText) {
            // The same class as the element before: found and checked then.
            TKvTypeInfo* t = TKvTypes::GetTypeInfo(FNamedClass);
            o = CreateInstance(t);
          } else if (!LClassName.empty()) {
            // The class the text names: registered, and fitting the member.
            TKvTypeInfo* t = TKvTypes::GetTypeInfo(LClassName, tntSchemaName, false, mtkStructure);
            if (!t) t = TKvTypes::GetTypeInfo(LClassName, tntSchemaName, false);
            o = CreateNamedInstance(LClassName, t ? ClassOfType(t->RttiInfo()) : nullptr, mt);
            FNamedText = LClassName;
            FNamedFor = mt;
            FNamedClass = o->ClassType();
          }
        } else if (const TRttiInstanceType* it = mt->AsInstance(); it && it->HasPlainConstructor()) {
          TKvTypeInfo* t = FMemberTypeInfo;
          o = CreateInstance(t);
        }
        if (o) {
          try {
            const TClass LDeclared = ClassOfType(mt);
            FMemberValue = LDeclared && o->InheritsFrom(LDeclared) ? TValue::Make(&o, mt) : TValue::From(o).Cast(mt);
            // Stored before its members are read, so that the instance holds the object even when
            // the rest of the input fails.
            StoreMember(FMemberValue);
          } catch (...) {
            // The value still points to the object, so it is emptied before the object is freed.
            FMemberValue = TValue();
            o->Free();
            throw;
          }
          CreatedObjects()->Add(o);
        }
      }
      auto* LComp = ObjectAs<TComponent>(o);
      // The counterpart of the rule in SerializeClass: a component owned by something else is a
      // reference, and the text must not be read into it.
      if (o && (!LComp || static_cast<void*>(LComp->Owner()) == FInstancePtr || !LComp->Owner()))
        return CreateChildDeserializer(LName, o, TKvTypes::GetTypeInfo(o->ClassType()), LHint);
      return nullptr;
    }
    case tkRecord:
    case tkMRecord:
    case tkArray:
    case tkDynArray:
      // The child writes straight into the storage of FMemberValue, so this value must not be
      // replaced while the child is reading. DeserializeEndType then copies it to the member.
      if (FMemberValue.IsEmpty()) FMemberValue = TValue::Make(nullptr, mt);
      return CreateChildDeserializer(LName, FMemberValue.GetReferenceToRawData(), FMemberTypeInfo, LHint);
    default:
      return nullptr;
  }
}

TKvDeserializer* TKvDeserializer::CreateChildDeserializer(const String& AName, void* AData, TKvTypeInfo* ATypeInfo,
                                                          TKvDeserializerClass AClass, SerializerHint* AHint) {
  TKvDeserializer* c = TakeSpareChild(AClass, AData, ATypeInfo);
  if (!c)
    c = static_cast<TKvDeserializer*>(
        KvCreate<TKvCustomSerializer>(AClass, AData, ATypeInfo ? ATypeInfo->Handle() : PTypeInfo(nullptr)));
  std::unique_ptr<TKvDeserializer, void (*)(TKvDeserializer*)> g(c, [](TKvDeserializer* d) { d->Free(); });
  c->FStartRefs = c->RefCount();
  c->FName = AName;
  // A helper named by a hint on the member goes before the one registered for the class. It has to
  // be in place before the start call below, which runs its start method.
  if (AHint) {
    c->FCHelper = static_cast<TKvDeserializerHelper*>(NewHelper(AHint->DeserializerHelperClass()));
  } else if (KindOf(ATypeInfo) == rtkClass) {
    TClass LClass = ClassOfType(ATypeInfo->RttiInfo());
    if (LClass != FChildHelperFor) {
      FChildHelper = DeserializerHelperClassOf(LClass);
      FChildHelperFor = LClass;
    }
    c->FCHelper = static_cast<TKvDeserializerHelper*>(NewHelper(FChildHelper));
  }
  // The start call needs the parent: an array asks it for the member type and resets its index.
  // Until the start has succeeded the guard frees the child.
  c->SetParent(this);
  c->DeserializeStartType();
  return g.release();
}

TKvDeserializer* TKvDeserializer::CreateChildDeserializer(const String& AName, void* AData, TKvTypeInfo* ATypeInfo,
                                                          SerializerHint* AHint) {
  Assert(ATypeInfo != nullptr, SKvNoTypeInfo);
  // The class is looked up again only when the type changes, so elements of one type share a
  // lookup. A null result raises below with the format and type in the message.
  if (ATypeInfo != FChildType) {
    FChildClass = KvFindDeserializerClassEx(Format(), ATypeInfo);
    FChildType = ATypeInfo;
  }
  TKvDeserializerClass c = FChildClass;
  if (!c) throw Exception(Korvane::Format(SKvNoDeserializerForType, {KvSerializeFormatName(Format()), ATypeInfo->FullName()}));
  return CreateChildDeserializer(AName, AData, ATypeInfo, c, AHint);
}

TKvDeserializer* TKvDeserializer::CreateChildDeserializer(const String& AName, const TValue& AValue,
                                                          SerializerHint* AHint) {
  TValue LValue = AValue;
  TKvDeserializer* c = CreateChildDeserializer(AName, LValue.GetReferenceToRawData(), Reg(LValue.TypeInfo()), AHint);
  c->FMemberValue = AValue;
  return c;
}

namespace {
bool IsUTCMember(TKvTypeInfo* AType) {
  const PTypeInfo h = AType ? AType->Handle() : nullptr;
  return h && (h == KvUTCDateTimeTypeInfo() || h == KvUTCTimeTypeInfo());
}

// "Z" or (+|-)hh:mm at the end of a time's text.
bool HasZone(const String& AText) {
  // In "12:30:00+02:00" the sixth character from the end is "+" and the third is ":", so it has a
  // zone. "10:15:30" has a ":" at the sixth place from the end and gives false; texts shorter than
  // six characters can match only by the "Z".
  const size_t n = AText.size();
  if (n > 0 && AText[n - 1] == u'Z') return true;
  return n >= 6 && (AText[n - 6] == u'+' || AText[n - 6] == u'-') && AText[n - 3] == u':';
}
}  // namespace

// Turns the text into a value of exactly the member's type. The decoding of basic values goes
// through the virtual ValueTo methods, so each format applies its own syntax; FMemberTypeInfo has
// to be set.
TValue TKvDeserializer::ConvertValue(const String& AValue, const String& AQualifiedTypeName) {
  const TRttiType* mt = FMemberTypeInfo->RttiInfo();
  const TKvTypeKind k = FMemberTypeInfo->TypeKind();
  switch (mt->TypeKind()) {
    case tkInteger:
      if (mt == TypeInfo<Integer>()) return TValue::From(ValueToInt(AValue));
      return ToType(TValue::From(ValueToInt(AValue)), mt, true);
    case tkInt64:
      // Unsigned values are converted from the text, since the upper half of their range, for
      // example 18446744073709551615, does not fit the signed result of ValueToInt64.
      if (static_cast<const TRttiOrdinalType*>(mt)->IsUnsigned())
        return ToType(TValue::From(ValueToStr(AValue)), mt, true);
      return ToType(TValue::From(ValueToInt64(AValue)), mt, true);
    case tkFloat: {
      Extended e;
      if (k == rtkDate)
        e = ValueToDate(AValue);
      else if ((k == rtkTime || k == rtkDatetime) && IsUTCMember(FMemberTypeInfo) && HasZone(AValue))
        // A UTC member holds UTC: its zoned text is read as UTC, not moved
        // into the local zone, so what was written as held reads back.
        e = k == rtkTime ? KvXMLToTime(AValue, tzfUTC) : KvXMLToDateTime(AValue, tzfUTC);
      else if (k == rtkTime)
        e = ValueToTime(AValue);
      else if (k == rtkDatetime)
        e = ValueToDateTime(AValue);
      else
        e = ValueToFloat(AValue);
      TValue v = TValue::Make(nullptr, mt);
      // Written through the type description, because the member may be narrower than Extended.
      static_cast<const TRttiFloatType*>(mt)->WriteFloat(v.GetReferenceToRawData(), e);
      return v;
    }
    case tkChar: {
      const String s = AValue.empty() ? String() : ValueToStr(AValue);
      const RawByteString a = TKvEncoding::ConvertW(s.substr(0, 1), CP_ACP);
      // A character that needs several bytes in the system code page is cut to its first byte; an
      // empty text gives character zero.
      return TValue::From(a.empty() ? char(0) : a[0]);
    }
    case tkWChar: {
      const String s = AValue.empty() ? String() : ValueToStr(AValue);
      return TValue::From(s.empty() ? char16_t(0) : s[0]);
    }
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: {
      TValue v = TValue::From(ValueToStr(AValue));
      return mt == v.TypeInfo() ? v : v.Cast(mt);
    }
    case tkEnumeration: {
      if (k == rtkBoolean) return ToType(TValue::From(ValueToBool(AValue)), mt, true);
      const auto* et = static_cast<const TRttiEnumerationType*>(mt);
      Int64 LOrd;
      // A leading digit suggests an ordinal such as "2"; when the whole text is not a number it is
      // looked up as a name after all.
      if (!AValue.empty() && AValue[0] >= u'0' && AValue[0] <= u'9') {
        Int64 n;
        if (TryStrToInt64(AValue, n))
          LOrd = n;
        else
          LOrd = et->GetEnumValue(ValueToStr(AValue));
      } else {
        const String s = ValueToStr(AValue);
        if (s.empty()) {
          LOrd = 0;
        } else {
          SerializerHint* h = nullptr;
          LOrd = -1;
          // With the prefix hint "co" the text "Red" is tried as "coRed" first and then as it
          // stands, so both shortened and full names can be read.
          if (GetSerializerHint(static_cast<const TRttiObject*>(mt), shoEnumPrefix, h)) LOrd = et->GetEnumValue(h->Value() + s);
          if (LOrd < 0) LOrd = et->GetEnumValue(s);
        }
      }
      // An unknown name has left -1 here and fails the same test as an ordinal above the highest
      // one. An empty text counted as ordinal 0 and passes.
      Assert(LOrd >= 0 && LOrd <= et->MaxValue(), String(SKvEnumValueFailed) + ValueToStr(AValue));
      return TValue::FromOrdinal(mt, LOrd);
    }
    case tkSet: {
      const auto* st = static_cast<const TRttiSetType*>(mt);
      TValue v = TValue::Make(nullptr, mt);
      if (!AValue.empty() && AValue[0] >= u'0' && AValue[0] <= u'9') {
        Int64 n;
        if (TryStrToInt64(AValue, n)) {
          return ToType(TValue::From(n), mt, true);
        }
      }
      String s = ValueToStr(AValue);
      SerializerHint* h = nullptr;
      // The element type's hint, else the set's own (texts that were written
      // with it cut).
      const String LPrefix =
          GetSerializerHint(static_cast<const TRttiObject*>(st->ElementType()), shoEnumPrefix, h) ? h->Value()
          : GetSerializerHint(static_cast<const TRttiObject*>(mt), shoEnumPrefix, h)              ? h->Value()
                                                                                                  : String();
      String LNames;
      String LName;
      // Ends one name and adds it to the list. From "[Red, Blue]" with the prefix "co" comes
      // "coRed,coBlue"; the blank after the comma meets an empty name and adds nothing.
      auto LFlush = [&]() {
        if (LName.empty()) return;
        const auto* et = static_cast<const TRttiEnumerationType*>(st->ElementType());
        String LFull = LPrefix + LName;
        if (!LPrefix.empty() && et->GetEnumValue(LFull) < 0) LFull = LName;
        if (!LNames.empty()) LNames += u",";
        LNames += LFull;
        LName.clear();
      };
      for (Char c : s) {
        if (c == u',' || c == u' ' || c == u'[' || c == u']')
          LFlush();
        else
          LName += c;
      }
      LFlush();
      StringToSet(mt, LNames, v.GetReferenceToRawData());
      return v;
    }
    case tkVariant:
      return TValue::FromVariant(ValueToVar(AValue, AQualifiedTypeName));
    case tkClass: {
      // No text means nil for a class member.
      if (AValue.empty()) return TValue::Make(nullptr, mt);
      // A component owned elsewhere is written as its name: the reference stays.
      auto* c = dynamic_cast<TComponent*>(ObjectOf(FMemberValue));
      // The text is the component's name and no object is searched for: if the member already
      // refers to a component of that name it is kept, otherwise the value is refused.
      if (c && c->Name() == ValueToStr(AValue)) return FMemberValue;
      throw Exception(Korvane::Format(SKvValueNotSupported, {AValue, TypeKindText(k)}));
    }
    case tkClassRef: {
      // Written as the qualified name: a described class of the declared kind.
      const String s = ValueToStr(AValue);
      TValue v = TValue::Make(nullptr, mt);
      if (s.empty()) return v;
      const TRttiType* t = TRttiContext().FindType(s);
      const TRttiInstanceType* LBase = static_cast<const TRttiClassRefType*>(mt)->InstanceType();
      TClass c = t && t->IsInstance() ? t->AsInstance()->MetaclassType() : nullptr;
      // The class has to be known by its qualified name and descend from the class the reference
      // type declares; a reference type without a base accepts any described class.
      if (!c || (LBase && !c->InheritsFrom(LBase->MetaclassType())))
        throw Exception(Korvane::Format(SKvValueNotSupported, {AValue, TypeKindText(k)}));
      *static_cast<TClass*>(v.GetReferenceToRawData()) = c;
      return v;
    }
    default:
      throw Exception(Korvane::Format(SKvValueNotSupported, {AValue, TypeKindText(k)}));
  }
}

void TKvDeserializer::DeserializeValue(const String& ANamespace, const String& AName, const String& AValue,
                                       const String& AQualifiedTypeName) {
  bool LHandled = false;
  if (FCHelper) FCHelper->DeserializeValue(this, ANamespace, AName, AValue, AQualifiedTypeName, LHandled);
  // Both helpers are called, the object's own hook even when the class helper has handled the
  // value. Storing is skipped as soon as one of them has set the flag.
  if (FIHelper) FIHelper->DeserializeValue(this, ANamespace, AName, AValue, AQualifiedTypeName, LHandled);
  if (LHandled) return;
  if (!FMemberTypeInfo) {
    const TKvTypeKind k = KindOf(FInstanceTypeInfo);
    // A value without member and name stands for the whole instance: its text is read as a
    // document of its own into the same object, record or array. Values with a name but no member
    // are dropped.
    if (FInstancePtr && (k == rtkArray || k == rtkDynArray || k == rtkRecord || k == rtkClass) && ANamespace.empty() &&
        AName.empty()) {
      const RawByteString LText = TKvEncoding::ConvertW(AValue, CP_UTF8);
      KvDeserializeEx(Format(), FInstancePtr, FInstanceTypeInfo, TKvSerializedData(LText));
    }
    return;
  }
  // Errors from converting or from a property's setter are raised again with the text that caused
  // them.
  try {
    const TRttiType* mt = FMemberField && !FMemberProp ? FMemberField->FieldType() : nullptr;
    // An element reader is excluded, since the field it carries is the parent's array member and
    // not the element.
    if ((mt == TypeInfo<String>() || mt == TypeInfo<Integer>()) && !IsArraySerializer()) {
      // A string or integer field is set in place, without a value in between.
      if (void* a = FMemberField->Address(FInstancePtr)) {
        if (mt == TypeInfo<Integer>()) {
          const Integer n = ValueToInt(AValue);
          *static_cast<Integer*>(a) = n;
          FMemberValue = TValue::From(n);
        } else {
          *static_cast<String*>(a) = ValueToStr(AValue);
        }
        return;
      }
    }
    FMemberValue = ConvertValue(AValue, AQualifiedTypeName);
    StoreMember(FMemberValue);
  } catch (const Exception& e) {
    throw Exception(Korvane::Format(String(SKvSetValueFailed) + e.Message(), {AValue}));
  }
}

void TKvDeserializer::DeserializeEndType() {
  if (FCHelper) FCHelper->DeserializeEndType(this);
  if (FIHelper && FHooksOpen) {
    // Cleared before the call, so that ReleaseValue does not run the hook again if it raises.
    FHooksOpen = false;
    FIHelper->AfterDeserialize(this);
  }
  auto* p = ObjectAs<TKvDeserializer>(FParent);
  // The root has nowhere to store to; its result is in the instance or in its values.
  if (!p) return;
  // Value types by their run-time kind: records and arrays (the xs value
  // records among them) were filled in a copy.
  auto LByCopy = [](TKvTypeInfo* AType) {
    const TTypeKind k = AType && AType->RttiInfo() ? AType->RttiInfo()->TypeKind() : tkUnknown;
    return k == tkArray || k == tkDynArray || k == tkRecord || k == tkMRecord;
  };
  // The parent reads an array, so this value was an element. A record or array element was filled
  // in the parent's copy and goes back into the array, which the grandparent holds at its current
  // index. An object needs no store, as the array refers to it already.
  if (p->IsArraySerializer()) {
    auto* gp = p->ParentDeserializer();
    const TRttiType* et = p->FMemberTypeInfo ? p->FMemberTypeInfo->RttiInfo() : nullptr;
    if (LByCopy(p->FMemberTypeInfo))
      gp->FMemberValue.SetArrayElement(gp->FArrIdx, p->FMemberValue);
    else if (et && et->TypeKind() != tkClass)
      p->FMemberValue.SetArrayElement(FArrIdx, FMemberValue);
    return;
  }
  // A record or array member reaches the instance here and not earlier. For a member Pos of record
  // type, the child sets X and Y in the parent's copy, and this writes the whole record to the
  // field or through the property's setter in one go.
  if (LByCopy(p->FMemberTypeInfo) && p->FInstancePtr) {
    if (p->FMemberField)
      p->FMemberField->SetValue(p->FInstancePtr, p->FMemberValue);
    else if (p->FMemberProp)
      p->FMemberProp->SetValue(p->FInstancePtr, p->FMemberValue);
  }
}

void KvSerializerInitialization() {
  // Ahead of the type's own schema names, so every back end writes "StringList".
  TKvTypes::RegisterTypeAlias(TypeInfo<TStringList>(), u"StringList");
}

KV_EXCEPTION_DEFINITION(EKvSerializeException, u"uKvSerializer")

}  // namespace Korvane
