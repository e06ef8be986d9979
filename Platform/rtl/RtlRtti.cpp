/*
 * Builds and serves run-time descriptions of types, classes and their members. Descriptions go
 * into one process-wide registry, which is written under a mutex while name lookups probe its
 * table without a lock. The usual order is to create a description, name it, fill and index its
 * members, and then publish it. Classes differ: they are registered before their members are
 * known, and class lookup has them completed on demand. Member searches walk from a class up
 * through its ancestors.
 */
#include "RtlRtti.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TCustomAttribute, u"System")

namespace {

// The process-wide index of descriptions and classes. It is never destroyed:
// descriptions are handed out for the life of the process, also to code that
// runs during static destruction.
// Lookups by StringView without building a String.
struct TKvExactHash {
  using is_transparent = void;
  // A String argument becomes a view first, so both kinds of key hash alike, as a transparent
  // lookup requires.
  size_t operator()(StringView AName) const { return std::hash<StringView>()(AName); }
};
template <class V>
using TKvNameMap = std::unordered_map<String, V, TKvExactHash, std::equal_to<>>;

// Qualified names for lookups without a lock: an open-addressing table of
// immutable entries, written under the registry's lock and replaced by a
// larger copy when it fills (the old tables stay valid for readers). Entries
// of one name without regard to case follow each other in registration order
// along a probe sequence.
struct TKvNameEntry {
  // Kept so that a probe can reject an entry without comparing names, and so that a larger table
  // can be filled without hashing again.
  size_t Hash;
  String Name;
  PTypeInfo Type;
};

// ASize must be a power of two, because the mask replaces a division: with 1024 slots, hash 1030
// starts at slot 1030 & 1023 = 6. At least one slot must stay empty, or the probe loops here and
// in FindTypeHashed would not end.
struct TKvNameTable {
  size_t Mask = 0;
  std::unique_ptr<std::atomic<const TKvNameEntry*>[]> Slots;
  explicit TKvNameTable(size_t ASize) : Mask(ASize - 1), Slots(new std::atomic<const TKvNameEntry*>[ASize]) {
    for (size_t i = 0; i < ASize; ++i) Slots[i].store(nullptr, std::memory_order_relaxed);
  }
  void Put(const TKvNameEntry* AEntry) {
    // Relaxed loads are enough while probing, since tables are filled by one thread at a time
    // under the registry's lock.
    size_t i = AEntry->Hash & Mask;
    while (Slots[i].load(std::memory_order_relaxed)) i = (i + 1) & Mask;
    // Release pairs with the acquire load in FindTypeHashed: a reader that sees the pointer also
    // sees the finished entry behind it.
    Slots[i].store(AEntry, std::memory_order_release);
  }
};

struct TKvRttiRegistry {
  // Guards the members below. Table and NamedCount may also be read without it, which is why they
  // are atomic.
  std::mutex Lock;
  // Keyed by exact spelling, so two names that differ in case are two entries here.
  TKvNameMap<PTypeInfo> ByName;
  std::vector<const TKvNameEntry*> Named;  // registration order
  std::atomic<TKvNameTable*> Table{nullptr};
  std::atomic<size_t> NamedCount{0};  // raised after each name is in Table
  // Replaced tables are kept, because a reader may still be probing one of them.
  std::vector<TKvNameTable*> Retired;
  // Also holds descriptions without a name or with a name already taken, which a lookup by name
  // does not return.
  std::vector<PTypeInfo> All;
  std::unordered_map<String, TClass> Classes;  // by upper-cased short name
  std::unordered_set<String> Names;
  std::unordered_map<String, std::pair<PTypeInfo, PTypeInfo>> Distinct;  // name -> (base, type)
};

TKvRttiRegistry& Registry() {
  static TKvRttiRegistry* LRegistry = new TKvRttiRegistry();
  return *LRegistry;
}

// The caller must hold r.Lock. The type must have its final name by now, because that name is
// copied into the indexes here and a later change would not reach them.
void PublishLocked(TKvRttiRegistry& r, PTypeInfo AType) {
  r.All.push_back(AType);
  const String& n = AType->QualifiedName();
  if (n.empty()) return;
  if (!r.ByName.emplace(n, AType).second) return;  // the first of a name answers for it
  auto* e = new TKvNameEntry{TKvNameHash()(n), n, AType};
  r.Named.push_back(e);
  TKvNameTable* t = r.Table.load(std::memory_order_relaxed);
  // Keeps the table at most half full. Named already counts the new entry, so the 513th name (1026
  // > 1024) moves a table of 1024 slots to one of 2048.
  if (!t || r.Named.size() * 2 > t->Mask + 1) {
    auto* LNew = new TKvNameTable(t ? (t->Mask + 1) * 2 : 1024);
    // Filled completely before the store below makes it visible, new entry included. Going in
    // registration order keeps the earliest of the names that differ only in case first on the
    // probe path.
    for (const TKvNameEntry* x : r.Named) LNew->Put(x);
    if (t) r.Retired.push_back(t);
    r.Table.store(LNew, std::memory_order_release);
  } else {
    t->Put(e);
  }
  // Stored last: raised earlier, it would let a reader see a count whose newest name cannot be
  // found yet.
  r.NamedCount.store(r.Named.size(), std::memory_order_release);
}

// For descriptions that were created writable but are handed around as pointers to const, when the
// builder still has to fill them.
template <class X>
X* Mutable(const X* p) {
  return const_cast<X*>(p);
}

// Collects the levels first and visits them afterwards, so that either order works. Only class
// types go on to a base type; other types give one level. Levels without a member list are
// skipped.
void AppendMembers(const TRttiType* AType, TKvMemberOrder AOrder,
                   const std::function<void(const TKvRttiMembers&)>& AVisit) {
  std::vector<const TRttiType*> chain;
  for (const TRttiType* t = AType; t; t = t->IsInstance() ? t->BaseType() : nullptr) chain.push_back(t);
  // Reverses whole levels. Within a level the members keep their declaration order.
  if (AOrder == moBaseFirst) std::reverse(chain.begin(), chain.end());
  for (const TRttiType* t : chain)
    if (const TKvRttiMembers* m = t->DeclaredMembers()) AVisit(*m);
}

// First member of that name, own declarations first, without building the
// full member list.
template <class M>
const M* FindByName(const TRttiType* AType, std::vector<const M*> TKvRttiMembers::*AList,
                    TKvNameIndex<uint32_t> TKvRttiMembers::*AIndex, StringView AName) {
  // AList and AIndex must be of the same kind of member, as the index holds positions in that
  // list. The first level with a match ends the walk, so a redeclared member hides the inherited
  // one.
  for (const TRttiType* t = AType; t; t = t->IsInstance() ? t->BaseType() : nullptr)
    if (const TKvRttiMembers* m = t->DeclaredMembers()) {
      const auto& LIndex = m->*AIndex;
      if (LIndex.empty()) continue;
      auto it = LIndex.find(AName);
      if (it != LIndex.end()) return (m->*AList)[it->second];
    }
  return nullptr;
}

// Stores positions, not pointers, so the list must not be reordered after this. PublishMembers
// calls it once the lists are complete.
template <class M>
void IndexMembers(const std::vector<const M*>& AList, TKvNameIndex<uint32_t>& AIndex) {
  AIndex.reserve(AList.size());
  for (size_t i = 0; i < AList.size(); ++i) AIndex.emplace(AList[i]->Name(), static_cast<uint32_t>(i));
}

}  // namespace

// ---------------------------------------------------------------------------

String TypeKindName(TTypeKind AKind) {
  // Indexed by the value of the kind, so the order must follow TTypeKind. The same names stand in
  // the KvDescribeType overload for TTypeKind, and both need a new kind. A value out of range
  // gives an empty text.
  static const char16_t* const LNames[KvTypeKindCount] = {
      u"tkUnknown", u"tkInteger", u"tkChar", u"tkEnumeration", u"tkFloat", u"tkString",
      u"tkSet", u"tkClass", u"tkMethod", u"tkWChar", u"tkLString", u"tkWString",
      u"tkVariant", u"tkArray", u"tkRecord", u"tkInterface", u"tkInt64", u"tkDynArray",
      u"tkUString", u"tkClassRef", u"tkPointer", u"tkProcedure", u"tkMRecord"};
  return AKind < KvTypeKindCount ? String(LNames[AKind]) : String();
}

String VisibilityName(TMemberVisibility AVisibility) {
  switch (AVisibility) {
    case mvPrivate:
      return u"mvPrivate";
    case mvProtected:
      return u"mvProtected";
    case mvPublic:
      return u"mvPublic";
    case mvPublished:
      return u"mvPublished";
  }
  // Reached when the value is none of the enumerators, for example after a cast from a number.
  return String();
}

// The set keeps its elements in place when it grows, and the registry is not destroyed, so the
// pointer stays valid. Equal names give the same pointer.
const char16_t* KvInternName(const String& AName) {
  TKvRttiRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  return r.Names.insert(AName).first->c_str();
}

// Arguments are joined by commas without blanks: "TPair" with Integer and string gives
// "TPair<System.Integer,System.string>". The arguments must not be nil.
String KvGenericName(StringView ABaseName, std::initializer_list<PTypeInfo> AArguments) {
  String r(ABaseName);
  r += u'<';
  bool first = true;
  for (PTypeInfo a : AArguments) {
    if (!first) r += u',';
    first = false;
    r += a->QualifiedName();
  }
  r += u'>';
  return r;
}

// ---------------------------------------------------------------------------
// TRttiType

bool TRttiType::IsOrdinal() const {
  switch (FKind) {
    case tkInteger:
    case tkChar:
    case tkWChar:
    case tkEnumeration:
    case tkInt64:
      return true;
    default:
      return false;
  }
}

const TRttiInstanceType* TRttiType::AsInstance() const {
  return FKind == tkClass ? static_cast<const TRttiInstanceType*>(this) : nullptr;
}

std::vector<const TRttiField*> TRttiType::GetFields(TKvMemberOrder AOrder) const {
  std::vector<const TRttiField*> r;
  AppendMembers(this, AOrder, [&](const TKvRttiMembers& m) { r.insert(r.end(), m.Fields.begin(), m.Fields.end()); });
  return r;
}

std::vector<const TRttiProperty*> TRttiType::GetProperties(TKvMemberOrder AOrder) const {
  std::vector<const TRttiProperty*> r;
  AppendMembers(this, AOrder,
                [&](const TKvRttiMembers& m) { r.insert(r.end(), m.Properties.begin(), m.Properties.end()); });
  return r;
}

std::vector<const TRttiIndexedProperty*> TRttiType::GetIndexedProperties(TKvMemberOrder AOrder) const {
  std::vector<const TRttiIndexedProperty*> r;
  AppendMembers(this, AOrder, [&](const TKvRttiMembers& m) {
    r.insert(r.end(), m.IndexedProperties.begin(), m.IndexedProperties.end());
  });
  return r;
}

std::vector<const TRttiMethod*> TRttiType::GetMethods(TKvMemberOrder AOrder) const {
  std::vector<const TRttiMethod*> r;
  AppendMembers(this, AOrder, [&](const TKvRttiMembers& m) { r.insert(r.end(), m.Methods.begin(), m.Methods.end()); });
  return r;
}

std::vector<const TRttiField*> TRttiType::GetDeclaredFields() const {
  const TKvRttiMembers* m = DeclaredMembers();
  return m ? m->Fields : std::vector<const TRttiField*>();
}

std::vector<const TRttiProperty*> TRttiType::GetDeclaredProperties() const {
  const TKvRttiMembers* m = DeclaredMembers();
  return m ? m->Properties : std::vector<const TRttiProperty*>();
}

std::vector<const TRttiMethod*> TRttiType::GetDeclaredMethods() const {
  const TKvRttiMembers* m = DeclaredMembers();
  return m ? m->Methods : std::vector<const TRttiMethod*>();
}

const TRttiField* TRttiType::GetField(StringView AName) const {
  return FindByName(this, &TKvRttiMembers::Fields, &TKvRttiMembers::FieldIndex, AName);
}
const TRttiProperty* TRttiType::GetProperty(StringView AName) const {
  return FindByName(this, &TKvRttiMembers::Properties, &TKvRttiMembers::PropertyIndex, AName);
}
const TRttiIndexedProperty* TRttiType::GetIndexedProperty(StringView AName) const {
  return FindByName(this, &TKvRttiMembers::IndexedProperties, &TKvRttiMembers::IndexedPropertyIndex, AName);
}
const TRttiMethod* TRttiType::GetMethod(StringView AName) const {
  return FindByName(this, &TKvRttiMembers::Methods, &TKvRttiMembers::MethodIndex, AName);
}

// Searches the class and then its ancestors one method at a time. A nil address is refused first,
// because it would match a method that has no address of its own.
const TRttiMethod* TRttiType::GetMethodByCode(const void* ACode) const {
  if (!ACode) return nullptr;
  for (const TRttiType* t = this; t; t = t->IsInstance() ? t->BaseType() : nullptr)
    if (const TKvRttiMembers* m = t->DeclaredMembers())
      for (const TRttiMethod* x : m->Methods)
        if (x->CodeAddress() == ACode) return x;
  return nullptr;
}

// Gathers overloads from the whole ancestry, without regard to case. A method declared again in a
// descendant appears once for each level that declares it.
std::vector<const TRttiMethod*> TRttiType::GetMethods(StringView AName) const {
  std::vector<const TRttiMethod*> r;
  for (const TRttiMethod* m : GetMethods())
    if (SameText(m->Name(), AName)) r.push_back(m);
  return r;
}

// ---------------------------------------------------------------------------
// Ordinals, floats, enumerations

Int64 TRttiOrdinalType::ReadOrdinal(const void* AData) const {
  switch (FSize) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, AData, 1);
      return FUnsigned ? Int64(v) : Int64(int8_t(v));
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, AData, 2);
      return FUnsigned ? Int64(v) : Int64(int16_t(v));
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, AData, 4);
      return FUnsigned ? Int64(v) : Int64(int32_t(v));
    }
    default: {
      // An unsigned value above INT64_MAX comes back negative with the same bits. The caller has
      // to remember the sign of the type, as InRange asks for it.
      int64_t v;
      std::memcpy(&v, AData, 8);
      return v;
    }
  }
}

void TRttiOrdinalType::WriteOrdinal(void* AData, Int64 AValue) const {
  if (FIsBool) {
    *static_cast<bool*>(AData) = AValue != 0;
    return;
  }
  // Keeps the low bytes without a range test: 300 written to one byte stores 44. InRange answers
  // beforehand whether a value fits.
  switch (FSize) {
    case 1: {
      uint8_t v = static_cast<uint8_t>(AValue);
      std::memcpy(AData, &v, 1);
      break;
    }
    case 2: {
      uint16_t v = static_cast<uint16_t>(AValue);
      std::memcpy(AData, &v, 2);
      break;
    }
    case 4: {
      uint32_t v = static_cast<uint32_t>(AValue);
      std::memcpy(AData, &v, 4);
      break;
    }
    default:
      std::memcpy(AData, &AValue, 8);
      break;
  }
}

// ASourceUnsigned tells how to read the bits of AValue, since Int64 alone cannot tell 2^64 - 1
// from -1.
bool TRttiOrdinalType::InRange(Int64 AValue, bool ASourceUnsigned) const {
  bool negative = !ASourceUnsigned && AValue < 0;
  bool huge = ASourceUnsigned && static_cast<UInt64>(AValue) > static_cast<UInt64>(INT64_MAX);
  // Eight-byte types go by sign alone and ignore the stored bounds: UInt64 has the bounds 0 and
  // -1, between which no value lies.
  if (FSize == 8) return FUnsigned ? !negative : !huge;
  // Without this an unsigned 2^64 - 1 would look like -1 and pass as a ShortInt.
  if (huge) return false;
  return AValue >= FMinValue && AValue <= FMaxValue;
}

// An ordinal without a name gives an empty text, not an exception.
String TRttiEnumerationType::GetEnumName(Int64 AOrdinal) const {
  if (AOrdinal < 0 || static_cast<size_t>(AOrdinal) >= FNames.size()) return String();
  return FNames[static_cast<size_t>(AOrdinal)];
}

// Answers -1 for an unknown name, which StringToSet relies on to reject it.
Int64 TRttiEnumerationType::GetEnumValue(StringView AName) const {
  auto it = FNameIndex.find(AName);
  return it != FNameIndex.end() ? it->second : -1;
}

// Rebuilds the index from nothing. It must run after each change of FNames, or lookups would
// answer old ordinals.
void TRttiEnumerationType::IndexNames() {
  FNameIndex.clear();
  FNameIndex.reserve(FNames.size());
  for (size_t i = 0; i < FNames.size(); ++i) FNameIndex.emplace(FNames[i], static_cast<Int64>(i));
}

Extended TRttiFloatType::ReadFloat(const void* AData) const {
  switch (FFloatType) {
    case ftSingle: {
      float v;
      std::memcpy(&v, AData, sizeof v);
      return v;
    }
    case ftDouble: {
      double v;
      std::memcpy(&v, AData, sizeof v);
      return v;
    }
    case ftExtended:
      // Read in place, so the address must be aligned for long double, unlike the cases that copy.
      return *static_cast<const long double*>(AData);
    // Held as a 64-bit whole number and converted here, not copied as floating-point bits.
    case ftComp: {
      int64_t v;
      std::memcpy(&v, AData, sizeof v);
      return static_cast<Extended>(v);
    }
    case ftCurr:
      return static_cast<const Currency*>(AData)->ToExtended();
  }
  return 0;
}

void TRttiFloatType::WriteFloat(void* AData, Extended AValue) const {
  switch (FFloatType) {
    case ftSingle: {
      float v = static_cast<float>(AValue);
      std::memcpy(AData, &v, sizeof v);
      break;
    }
    case ftDouble: {
      double v = static_cast<double>(AValue);
      std::memcpy(AData, &v, sizeof v);
      break;
    }
    case ftExtended:
      *static_cast<long double*>(AData) = AValue;
      break;
    case ftComp: {
      int64_t v = static_cast<int64_t>(AValue);
      std::memcpy(AData, &v, sizeof v);
      break;
    }
    case ftCurr:
      *static_cast<Currency*>(AData) = Currency(AValue);
      break;
  }
}

// Counts the whole bytes that lie before the lowest element: a minimum of 10 gives 10 / 8 = 1, a
// minimum of 7 gives 0. An element type that is missing or not ordinal also gives 0.
Integer TRttiSetType::ByteOffset() const {
  const TRttiType* e = ElementType();
  if (!e || !e->IsOrdinal()) return 0;
  Int64 LMin = static_cast<const TRttiOrdinalType*>(e)->MinValue();
  return LMin > 0 ? static_cast<Integer>(LMin / 8) : 0;
}

std::vector<const TRttiType*> TRttiArrayType::DimensionTypes() const {
  // Sub-ranges of Integer, one per distinct bounds, made once.
  static std::mutex LLock;
  static std::vector<std::pair<std::pair<Integer, Integer>, const TRttiType*>>* LMade =
      new std::vector<std::pair<std::pair<Integer, Integer>, const TRttiType*>>();
  std::vector<const TRttiType*> r;
  // Held over both search and insertion, so that two threads cannot make two types for the same
  // bounds. The types are not published, so FindType does not know them.
  std::lock_guard<std::mutex> g(LLock);
  for (const TKvArrayDimension& d : FDims) {
    const TRttiType* t = nullptr;
    for (const auto& m : *LMade)
      if (m.first == std::make_pair(d.Low, d.High)) t = m.second;
    if (!t) {
      auto* o = TKvRttiAccess::Make<TRttiOrdinalType>(tkInteger, &KvTypeOpsFor<int32_t>);
      TKvRttiAccess::SetOrdinal(o, otSLong, 4, false, d.Low, d.High);
      // The name shows the bounds: 1 and 10 give "1..10".
      TKvRttiAccess::SetNames(o, u"", IntToStr(d.Low) + u".." + IntToStr(d.High), false);
      LMade->push_back({{d.Low, d.High}, o});
      t = o;
    }
    r.push_back(t);
  }
  return r;
}

// AIndex runs from 0 over all dimensions together, whatever their lower bounds. An array [1..2,
// 1..3] has FTotalCount 6 and takes 0 to 5.
void* TRttiArrayType::ElementAddress(void* AArray, Integer AIndex) const {
  if (AIndex < 0 || AIndex >= FTotalCount) throw ERangeError(u"Range check error");
  return static_cast<char*>(AArray) + static_cast<size_t>(AIndex) * ElementType()->Ops().Size;
}

TValue TRttiDynamicArrayType::GetElement(const void* AArray, Integer AIndex) const {
  return FArrayOps->GetElement(AArray, AIndex);
}
void TRttiDynamicArrayType::SetElement(void* AArray, Integer AIndex, const TValue& AValue) const {
  FArrayOps->SetElement(AArray, AIndex, AValue);
}
void* TRttiDynamicArrayType::ElementAddress(void* AArray, Integer AIndex) const {
  return FArrayOps->ElementAddress(AArray, AIndex);
}

// The kind is checked before the cast, since casting another description to an enumeration would
// read foreign memory. Nil raises the same exception.
String GetEnumName(PTypeInfo ATypeInfo, Int64 AValue) {
  if (!ATypeInfo || ATypeInfo->TypeKind() != tkEnumeration) KvRtti::RaiseInvalidCast();
  return static_cast<const TRttiEnumerationType*>(ATypeInfo)->GetEnumName(AValue);
}

Int64 GetEnumValue(PTypeInfo ATypeInfo, StringView AName) {
  if (!ATypeInfo || ATypeInfo->TypeKind() != tkEnumeration) KvRtti::RaiseInvalidCast();
  return static_cast<const TRttiEnumerationType*>(ATypeInfo)->GetEnumValue(AName);
}

namespace {
const TRttiType* SetElement(PTypeInfo ASetType) {
  if (!ASetType || ASetType->TypeKind() != tkSet) KvRtti::RaiseInvalidCast();
  return static_cast<const TRttiSetType*>(ASetType)->ElementType();
}
}  // namespace

// Members come in ordinal order, joined by commas without blanks, a form that StringToSet reads
// back. Bits 1 and 3 of an integer set give "1,3", or "[1,3]" with brackets. ASet must point to a
// full TSetBits.
String SetToString(PTypeInfo ASetType, const void* ASet, bool ABrackets) {
  const TRttiType* el = SetElement(ASetType);
  const TSetBits& bits = *static_cast<const TSetBits*>(ASet);
  String r;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (!bits.test(i)) continue;
    if (!r.empty()) r += u',';
    r += el->TypeKind() == tkEnumeration ? GetEnumName(el, Int64(i)) : IntToStr(Int64(i));
  }
  return ABrackets ? u"[" + r + u"]" : r;
}

// Gathers the members in a local set and copies it out at the end, so text with a bad element
// leaves ASet untouched. Brackets count as separators, need not match, and empty text gives an
// empty set.
void StringToSet(PTypeInfo ASetType, StringView AValue, void* ASet) {
  const TRttiType* el = SetElement(ASetType);
  TSetBits bits;
  size_t i = 0;
  auto isSep = [](Char c) { return c == u',' || c == u' ' || c == u'\t' || c == u'[' || c == u']'; };
  while (i < AValue.size()) {
    while (i < AValue.size() && isSep(AValue[i])) ++i;
    size_t start = i;
    while (i < AValue.size() && !isSep(AValue[i])) ++i;
    // Nothing but separators was left, as in the "]" that closes the text.
    if (start == i) break;
    StringView name = AValue.substr(start, i - start);
    Int64 ord = -1;
    if (el->TypeKind() == tkEnumeration) {
      ord = GetEnumValue(el, name);
    } else {
      // Sets of small integers: decimal members.
      Int64 v = 0;
      // Takes one to three characters; the exact upper limit is left to the size test below.
      bool ok = !name.empty() && name.size() < 4;
      for (Char c : name) {
        if (c < u'0' || c > u'9') ok = false;
        v = v * 10 + (c - u'0');
      }
      if (ok) ord = v;
    }
    // An unknown name and a malformed number both leave ord at -1, so each kind of failure ends
    // here.
    if (ord < 0 || ord >= static_cast<Int64>(bits.size()))
      throw EPropertyConvertError(Format(u"Invalid property element: %s", {String(name)}));
    bits.set(static_cast<size_t>(ord));
  }
  *static_cast<TSetBits*>(ASet) = bits;
}

// ---------------------------------------------------------------------------
// Classes

const TRttiType* TRttiInstanceType::BaseType() const { return BaseInstanceType(); }

// Asks the context and not the stored pointer, so walking up the ancestors has each one described
// on the way. The root class has no parent, and its nullptr ends those walks.
const TRttiInstanceType* TRttiInstanceType::BaseInstanceType() const {
  TClass p = FClass->ClassParent();
  return p ? TRttiContext().GetType(p) : nullptr;
}

// Answers nullptr for a class without a plain constructor, so the caller must test the result.
TObject* TRttiInstanceType::CreateInstance() const {
  return FClass->HasPlainConstructor() ? FClass->CreateInstance() : nullptr;
}

bool TRttiInstanceType::HasPlainConstructor() const { return FClass->HasPlainConstructor(); }

// The class is held as a function and resolved here, so a class reference type can exist before
// its class is described.
const TRttiInstanceType* TRttiClassRefType::InstanceType() const {
  return FInstance ? FInstance()->AsInstance() : nullptr;
}

// ---------------------------------------------------------------------------
// Members

namespace {

// No parameters give no brackets at all. Two of them read like "(A: Integer; var B: string)".
String ParamListText(const std::vector<const TRttiParameter*>& AParams) {
  if (AParams.empty()) return String();
  String r = u"(";
  for (size_t i = 0; i < AParams.size(); ++i) {
    if (i) r += u"; ";
    r += AParams[i]->ToString();
  }
  return r + u")";
}

String TypeNameOrEmpty(const TRttiType* AType) { return AType ? AType->Name() : String(); }

}  // namespace

String TRttiParameter::ToString() const {
  String r;
  if (FFlags.Contains(pfOut))
    r = u"out ";
  else if (FFlags.Contains(pfVar))
    r = u"var ";
  else if (FFlags.Contains(pfConst))
    r = u"const ";
  return r + FName + u": " + TypeNameOrEmpty(ParamType());
}

String TRttiField::ToString() const { return FName + u": " + TypeNameOrEmpty(FieldType()); }

String TRttiProperty::ToString() const { return u"property " + FName + u": " + TypeNameOrEmpty(PropertyType()); }

// Properties made by AddIndexedProperties take their getter from a table row and pass it their own
// index and type, so one getter can serve several properties. The others use the accessor in
// FAccess.
TValue TRttiProperty::GetValue(const void* AInstance) const {
  if (FIndexedGet) return FIndexedGet(AInstance, FIndex, PropertyType());
  if (!FAccess.Get) throw EPropertyError(Format(u"Property %s is write-only", {FName}));
  return FAccess.Get(AInstance);
}

void TRttiProperty::SetValue(void* AInstance, const TValue& AValue) const {
  if (FIndexedSet) return FIndexedSet(AInstance, FIndex, AValue, PropertyType());
  if (!FAccess.Set) throw EPropertyError(Format(u"Property %s is read-only", {FName}));
  FAccess.Set(AInstance, AValue);
}

TValue TRttiIndexedProperty::GetValue(const void* AInstance, const TValue& AIndex) const {
  if (!FGet) throw EPropertyError(Format(u"Property %s is write-only", {FName}));
  return FGet(AInstance, AIndex);
}

void TRttiIndexedProperty::SetValue(void* AInstance, const TValue& AIndex, const TValue& AValue) const {
  if (!FSet) throw EPropertyError(Format(u"Property %s is read-only", {FName}));
  FSet(AInstance, AIndex, AValue);
}

// Checks the count and then the instance before any called code runs. The first argument of
// FInvoke is for method pointers, which TRttiInvokableType passes; a method gives nullptr.
TValue TRttiMethod::Invoke(TObject* AInstance, TValArray& AArgs) const {
  KvRtti::CheckArgCount(FParams.size(), AArgs.size());
  if (!IsStatic() && !AInstance) throw EArgumentNilException(u"The instance of the method call is nil");
  return FInvoke(nullptr, AInstance, AArgs.data());
}

// An empty value counts as no instance, which suits static methods; for the rest the overload
// above raises.
TValue TRttiMethod::Invoke(const TValue& AInstance, TValArray& AArgs) const {
  return Invoke(AInstance.IsEmpty() ? nullptr : AInstance.AsObject(), AArgs);
}

TValue TRttiMethod::Invoke(TObject* AInstance, std::initializer_list<TValue> AArgs) const {
  // The call needs an array it may write to. This one ends with the function, so what the call
  // stores in it does not reach the caller.
  TValArray a(AArgs);
  return Invoke(AInstance, a);
}

String TRttiMethod::ToString() const {
  String r;
  switch (FMethodKind) {
    case mkProcedure:
      r = u"procedure ";
      break;
    case mkFunction:
      r = u"function ";
      break;
    case mkConstructor:
      r = u"constructor ";
      break;
    case mkDestructor:
      r = u"destructor ";
      break;
    case mkClassProcedure:
      r = u"class procedure ";
      break;
    case mkClassFunction:
      r = u"class function ";
      break;
  }
  r += FName + ParamListText(FParams);
  // A constructor may hold a result type too, as AddPlainCreate gives it one, but the text shows
  // it for functions alone: "function Add(A: Integer): Integer".
  if (FMethodKind == mkFunction || FMethodKind == mkClassFunction) r += u": " + TypeNameOrEmpty(ReturnType());
  return r;
}

TValue TRttiInvokableType::Invoke(const void* ACallable, TValArray& AArgs) const {
  KvRtti::CheckArgCount(FParams.size(), AArgs.size());
  if (!ACallable) throw EInvalidOperation(u"The method pointer is not assigned");
  return FInvoke(ACallable, nullptr, AArgs.data());
}

TValue TRttiInvokableType::Invoke(const TValue& ACallable, TValArray& AArgs) const {
  // Descriptions are compared by address, so a distinct type made from this one does not match.
  if (ACallable.TypeInfo() != this) KvRtti::RaiseInvalidCast();
  return Invoke(ACallable.GetReferenceToRawData(), AArgs);
}

// ---------------------------------------------------------------------------
// Context and class registry

namespace {
// The classes this thread is describing, innermost last. Describing one class can lead into
// another, so one slot would not do. Being per thread, it needs no lock and does not affect what
// other threads see.
thread_local std::vector<TClass> GDescribing;
}  // namespace

void KvRtti::BeginDescribing(TClass AClass) { GDescribing.push_back(AClass); }
// Takes the class off only when it is on top, so a call out of turn leaves the marks of the outer
// descriptions alone.
void KvRtti::EndDescribing(TClass AClass) {
  if (!GDescribing.empty() && GDescribing.back() == AClass) GDescribing.pop_back();
}

const TRttiInstanceType* TRttiContext::GetType(TClass AClass) const {
  if (!AClass) return nullptr;
  const TRttiInstanceType* t = AClass->FRttiType.load(std::memory_order_acquire);
  // InstanceTypeFor stores the pointer before any members exist, so the pointer alone proves
  // little; the member list marks a finished description.
  if (t && t->DeclaredMembers()) return t;
  // The class reference knows how to describe its class fully; a class that
  // this thread is describing right now answers the description it builds.
  if (AClass->FDescribe && std::find(GDescribing.begin(), GDescribing.end(), AClass) == GDescribing.end())
    return AClass->FDescribe(AClass);
  // Reached without a describer or while this thread is still describing the class. The result may
  // therefore have no members yet.
  return KvRtti::InstanceTypeFor(AClass);
}

namespace {
// Built-in descriptions are otherwise made on first use, so a lookup of "System.Integer" could
// miss it in a program that has not touched the type yet. The static runs the list once, and other
// threads wait for it to end.
void EnsureBuiltins() {
  static const bool LDone = [] {
    using namespace KvRtti;
    PTypeInfo (*const LAll[])() = {
        BuiltinShortInt, BuiltinByte, BuiltinSmallInt, BuiltinWord, BuiltinInteger, BuiltinCardinal,
        BuiltinInt64, BuiltinUInt64, BuiltinBoolean, BuiltinAnsiChar, BuiltinChar, BuiltinSingle,
        BuiltinDouble, BuiltinExtended, BuiltinCurrency, BuiltinDateTime, BuiltinDate, BuiltinTime,
        BuiltinString, BuiltinAnsiString, BuiltinUTF8String, BuiltinRawByteString, BuiltinVariant, BuiltinValue,
        BuiltinGUID, BuiltinClass, WideStringTypeInfo, WordBoolTypeInfo};
    for (auto f : LAll) f();
    TypeInfo<TObject>();
    TypeInfo<IInterface>();
    TypeInfo<void*>();
    TypeInfo<TCustomAttribute>();
    return true;
  }();
  (void)LDone;
}
}  // namespace

const TRttiType* TRttiContext::FindType(StringView AQualifiedName) const {
  return KvRtti::FindTypeHashed(AQualifiedName, TKvNameHash()(AQualifiedName));
}

size_t KvRtti::NamedTypeCount() { return Registry().NamedCount.load(std::memory_order_acquire); }

// The hash must come from TKvNameHash for this same name, since entries carry that hash. An exact
// spelling wins; failing that, the earliest registered name that differs only in case.
const TRttiType* KvRtti::FindTypeHashed(StringView AQualifiedName, size_t h) {
  EnsureBuiltins();
  TKvRttiRegistry& r = Registry();
  const TKvNameTable* t = r.Table.load(std::memory_order_acquire);
  if (!t) return nullptr;
  PTypeInfo LFolded = nullptr;
  // Goes on past a match that ignores case, as the exact name may follow. An empty slot ends the
  // probe, and there is one because the table is kept at most half full.
  for (size_t i = h & t->Mask;; i = (i + 1) & t->Mask) {
    const TKvNameEntry* e = t->Slots[i].load(std::memory_order_acquire);
    if (!e) break;
    if (e->Hash != h || e->Name.size() != AQualifiedName.size()) continue;
    if (std::memcmp(e->Name.data(), AQualifiedName.data(), AQualifiedName.size() * sizeof(Char)) == 0) return e->Type;
    if (!LFolded && TKvNameEqual()(e->Name, AQualifiedName)) LFolded = e->Type;
  }
  return LFolded;
}

std::vector<const TRttiType*> TRttiContext::GetTypes() const {
  // Must come before the lock: making the built-ins publishes them, which takes the same
  // non-recursive mutex.
  EnsureBuiltins();
  TKvRttiRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  return r.All;
}

void RegisterClass(TClass AClass) {
  if (!AClass) return;
  TKvRttiRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // The first class of a short name stays; a second one, even from another unit, is ignored
  // without an error.
  r.Classes.emplace(UpperCase(AClass->ClassName()), AClass);
}

void RegisterClasses(std::initializer_list<TClass> AClasses) {
  for (TClass c : AClasses) RegisterClass(c);
}

void UnRegisterClass(TClass AClass) {
  if (!AClass) return;
  TKvRttiRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  auto it = r.Classes.find(UpperCase(AClass->ClassName()));
  // The entry may belong to another class of the same short name, which must stay registered.
  if (it != r.Classes.end() && it->second == AClass) r.Classes.erase(it);
}

TClass GetClass(StringView AClassName) {
  TKvRttiRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  auto it = r.Classes.find(UpperCase(AClassName));
  return it != r.Classes.end() ? it->second : nullptr;
}

TClass FindClass(StringView AClassName) {
  TClass c = GetClass(AClassName);
  if (!c) throw EClassNotFound(Format(u"Class %s not found", {String(AClassName)}));
  return c;
}

// ---------------------------------------------------------------------------
// Building

void TKvRttiAccess::SetNames(TRttiType* AType, StringView AUnit, StringView AName, bool APublic) {
  // Unit "System" and name "Integer" give "System.Integer"; without a unit the bare name serves as
  // the qualified one. Call it before Publish, which files the type under the qualified name.
  AType->FName = String(AName);
  AType->FUnitName = String(AUnit);
  AType->FQualifiedName = AUnit.empty() ? String(AName) : String(AUnit) + u'.' + String(AName);
  AType->FIsPublic.store(APublic, std::memory_order_relaxed);
}

void TKvRttiAccess::SetOrdinal(TRttiOrdinalType* AType, TOrdType AOrd, uint8_t ASize, bool AUnsigned, Int64 AMin,
                               Int64 AMax, bool AIsBool) {
  AType->FOrdType = AOrd;
  AType->FSize = ASize;
  AType->FUnsigned = AUnsigned;
  AType->FMinValue = AMin;
  AType->FMaxValue = AMax;
  AType->FIsBool = AIsBool;
}

void TKvRttiAccess::SetArray(TRttiArrayType* AType, TTypeInfoThunk AElement, std::vector<TKvArrayDimension> ADims) {
  AType->FElement = AElement;
  AType->FTotalCount = 1;
  // Multiplies the lengths of the dimensions: [0..1, 1..3] gives 2 * 3 = 6. This has to be done
  // before ADims is moved away below.
  for (const TKvArrayDimension& d : ADims) AType->FTotalCount *= d.High - d.Low + 1;
  AType->FDims = std::move(ADims);
}

namespace KvRtti {

// Other threads can find the type from here on, so its names, bounds and members should be set
// beforehand.
PTypeInfo Publish(TRttiType* AType) {
  TKvRttiRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  PublishLocked(r, AType);
  return AType;
}

// Returns the one description of the class, making a bare one with names but no members if there
// is none. DescribeClass and DescribeDataClass fill in the members later.
TRttiInstanceType* InstanceTypeFor(TClass AClass) {
  if (const TRttiInstanceType* t = AClass->FRttiType.load(std::memory_order_acquire)) return Mutable(t);
  TKvRttiRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // Looked up again, because another thread may have made it while this one waited for the lock.
  // Without this a class could get two descriptions.
  if (const TRttiInstanceType* t = AClass->FRttiType.load(std::memory_order_acquire)) return Mutable(t);
  auto* t = TKvRttiAccess::Make<TRttiInstanceType>(tkClass, &KvTypeOpsFor<TObject*>);
  TKvRttiAccess::SetNames(t, AClass->UnitName(), AClass->ClassName());
  TKvRttiAccess::SetClass(t, AClass);
  PublishLocked(r, t);
  AClass->FRttiType.store(t, std::memory_order_release);
  return t;
}

// The indexes are built before SetMembers hands the lists to the type. Add members before this
// call: a later one would be missing from the index, and other threads may be reading the lists by
// then.
void PublishMembers(TRttiType* AType, TKvRttiMembers* AMembers) {
  IndexMembers(AMembers->Fields, AMembers->FieldIndex);
  IndexMembers(AMembers->Properties, AMembers->PropertyIndex);
  IndexMembers(AMembers->IndexedProperties, AMembers->IndexedPropertyIndex);
  IndexMembers(AMembers->Methods, AMembers->MethodIndex);
  TKvRttiAccess::SetMembers(AType, AMembers);
}

TRttiProperty* AddIndexedProperties(TRttiType* AType, TKvRttiMembers* AMembers, const TKvIndexedPropertyRow* ARows,
                                    size_t ACount, TMemberVisibility AVisibility) {
  // Deriving from TRttiProperty opens its protected fields to Make. The class adds no data, so its
  // objects serve as plain properties.
  struct Access : TRttiProperty {
    static TRttiProperty* Make(TRttiType* AParent, const TKvIndexedPropertyRow& ARow, TMemberVisibility AVisibility) {
      auto* p = new Access();
      if (ARow.Name) p->FName = String(ARow.Name);
      p->FVisibility = AVisibility;
      p->FParent = AParent;
      p->FType = ARow.Access->Type;
      p->FIndex = ARow.Index;
      p->FIndexedGet = ARow.Access->Get;
      p->FIndexedSet = ARow.Access->Set;
      return p;
    }
  };
  TRttiProperty* LLast = nullptr;
  AMembers->Properties.reserve(AMembers->Properties.size() + ACount);
  for (size_t i = 0; i < ACount; ++i) {
    LLast = Access::Make(AType, ARows[i], AVisibility);
    AMembers->Properties.push_back(LLast);
  }
  // The last property added, or nullptr when ACount is 0.
  return LLast;
}

PTypeInfo DescribeEnumeration(const TKvTypeOps* AOps, void (*ADescribe)(TRttiType*, TKvRttiMembers*)) {
  auto* t = TKvRttiAccess::Make<TRttiEnumerationType>(tkEnumeration, AOps);
  const uint8_t LSize = static_cast<uint8_t>(AOps->Size);
  // The bounds 0 and -1 form an empty range. A describer that sets no others leaves a type for
  // which InRange refuses each value of one, two or four bytes.
  TKvRttiAccess::SetOrdinal(t, LSize == 1 ? otUByte : LSize == 2 ? otUWord
                                                                 : otULong,
                            LSize, true, 0, -1);
  auto* m = new TKvRttiMembers();
  // Has to run before Publish, because the describer also supplies the name under which the
  // registry files the type.
  ADescribe(t, m);
  PublishMembers(t, m);
  return Publish(t);
}

PTypeInfo DescribeRecord(const TKvTypeOps* AOps, bool AManaged, void (*ADescribe)(TRttiType*, TKvRttiMembers*)) {
  // Records with strings or arrays are still tkRecord, as in the class
  // library; IsManaged tells them apart.
  auto* t = TKvRttiAccess::Make<TRttiRecordType>(tkRecord, AOps);
  TKvRttiAccess::SetManaged(t, AManaged);
  auto* m = new TKvRttiMembers();
  ADescribe(t, m);
  PublishMembers(t, m);
  return Publish(t);
}

PTypeInfo ClassTypeOf(TClass AClass) { return TRttiContext().GetType(AClass); }

// Works in a fixed order: ancestors, the bare description, own members, and last the hand-over of
// the member list, which marks the class as finished for GetType.
PTypeInfo DescribeClass(const TKvClassDescriber& ADescriber) {
  const TClass AClass = ADescriber.Class();
  // Ancestors first, so that inherited members are known however the class
  // is reached (the parent's description never waits for ours).
  if (ADescriber.ParentInfo && ADescriber.Parent() == AClass->ClassParent()) ADescriber.ParentInfo();
  TRttiInstanceType* t = InstanceTypeFor(AClass);
  auto* m = new TKvRttiMembers();
  // Marks the class as being described until the function ends, also when Describe throws.
  // Meanwhile GetType answers this thread with the unfinished description and does not start over.
  struct TGuard {
    TClass Class;
    explicit TGuard(TClass AClass) : Class(AClass) { BeginDescribing(Class); }
    ~TGuard() { EndDescribing(Class); }
  } LGuard(AClass);
  if (ADescriber.Describe) ADescriber.Describe(t, m);
  // After Describe, so that a constructor "Create" declared there is seen and not added twice.
  if (ADescriber.PlainCreate)
    AddPlainCreate(t, m, ADescriber.Self, ADescriber.PlainCreate, ADescriber.PlainCreateCode());
  PublishMembers(t, m);
  return t;
}

const TRttiInstanceType* DescribeDataClass(TClass AClass) {
  // Only a TKvDataClassInfo names this function as its FDescribe.
  const auto* c = static_cast<const TKvDataClassInfo*>(AClass);
  // Describes the class once. Other threads that arrive meanwhile wait here until the members are
  // in place.
  std::call_once(c->FDescribed, [c] {
    // The parent is described before its descendant, so inherited members are there when this one
    // is finished.
    if (TClass p = c->ClassParent()) ClassTypeOf(p);
    TRttiInstanceType* t = InstanceTypeFor(c);
    auto* m = new TKvRttiMembers();
    // Without this mark, a GetType call for the class from inside this block would enter the same
    // call_once again and hang.
    BeginDescribing(c);
    struct TGuard {
      TClass Class;
      ~TGuard() { EndDescribing(Class); }
    } LGuard{c};
    const TKvClassData& d = *c->FData;
    if (d.PropertyCount) AddIndexedProperties(t, m, d.Properties, d.PropertyCount, mvPublished);
    PublishMembers(t, m);
  });
  return AClass->FRttiType.load(std::memory_order_acquire);
}

void AddPlainCreate(TRttiInstanceType* AType, TKvRttiMembers* AMembers, TTypeInfoThunk AResult, TKvInvokeFunc AInvoke,
                    const void* ACode) {
  // A declared "Create" in any spelling takes precedence. Only the members of this class are
  // searched, so an inherited one does not count.
  for (const TRttiMethod* m : AMembers->Methods)
    if (m->IsConstructor() && SameText(m->Name(), u"Create")) return;
  struct Access : TRttiMethod {
    static TRttiMethod* Make(const TRttiType* AParent, TTypeInfoThunk AResult, TKvInvokeFunc AInvoke,
                             const void* ACode) {
      auto* m = new Access();
      m->FName = u"Create";
      m->FVisibility = mvPublic;
      m->FParent = AParent;
      m->FMethodKind = mkConstructor;
      m->FReturn = AResult;
      m->FInvoke = AInvoke;
      m->FCode = ACode;
      return m;
    }
  };
  AMembers->Methods.push_back(Access::Make(AType, AResult, AInvoke, ACode));
}

TRttiParameter* MakeParameter(StringView ASpec, TTypeInfoThunk AType, bool AByRef, bool AConstRef) {
  struct Access : TRttiParameter {
    static TRttiParameter* Make(StringView ASpec, TTypeInfoThunk AType, bool AByRef, bool AConstRef) {
      auto* p = new Access();
      p->FType = AType;
      String s(ASpec);
      auto take = [&](StringView APrefix) {
        // The prefix must match exactly, blank included, and leave at least one character, so a
        // parameter that is itself called "out" keeps its name.
        if (s.size() > APrefix.size() && StringView(s).substr(0, APrefix.size()) == APrefix) {
          s.erase(0, APrefix.size());
          return true;
        }
        return false;
      };
      // A word in ASpec outranks the C++ type: "var A" gives pfVar and the name "A". Without a
      // word, a const reference counts as const and another reference as var; a plain value gets
      // no flag.
      if (take(u"out ")) {
        p->FFlags.Include(pfOut);
      } else if (take(u"var ")) {
        p->FFlags.Include(pfVar);
      } else if (take(u"const ")) {
        p->FFlags.Include(pfConst);
      } else if (AByRef && !AConstRef) {
        p->FFlags.Include(pfVar);
      } else if (AConstRef) {
        p->FFlags.Include(pfConst);
      }
      p->FName = Trim(s);
      return p;
    }
  };
  return Access::Make(ASpec, AType, AByRef, AConstRef);
}

void RaiseInvalidCast() { throw EInvalidCast(u"Invalid class typecast"); }

void RaiseParamCount() { throw EArgumentException(u"Parameter count mismatch"); }

void CheckArgCount(size_t AExpected, size_t AGot) {
  if (AExpected != AGot) RaiseParamCount();
}

// Hands the pointer back, so the check can stand inside a larger expression.
void* CheckInstance(void* AInstance) {
  if (!AInstance) throw EArgumentNilException(u"The instance of the member access is nil");
  return AInstance;
}

// ---------------------------------------------------------------------------
// Built-in types

namespace {

// Size and sign come from the storage type S, the bounds from the caller. The type is returned
// unpublished, and the caller passes it to Publish.
template <class S>
TRttiOrdinalType* Ordinal(TTypeKind AKind, const char16_t* AName, TOrdType AOrd, Int64 AMin, Int64 AMax) {
  auto* t = TKvRttiAccess::Make<TRttiOrdinalType>(AKind, &KvTypeOpsFor<S>);
  TKvRttiAccess::SetOrdinal(t, AOrd, sizeof(S), !std::is_signed_v<S>, AMin, AMax);
  TKvRttiAccess::SetNames(t, u"System", AName);
  return t;
}

// Takes the bounds from the storage type: int8_t gives -128 and 127.
template <class S>
PTypeInfo Integer_(const char16_t* AName, TOrdType AOrd, TTypeKind AKind = tkInteger) {
  return Publish(Ordinal<S>(AKind, AName, AOrd, static_cast<Int64>(std::numeric_limits<S>::min()),
                            static_cast<Int64>(std::numeric_limits<S>::max())));
}

template <class S>
PTypeInfo Float_(const char16_t* AName, TFloatType AFloat) {
  auto* t = TKvRttiAccess::Make<TRttiFloatType>(tkFloat, &KvTypeOpsFor<S>);
  TKvRttiAccess::SetFloat(t, AFloat);
  TKvRttiAccess::SetNames(t, u"System", AName);
  return Publish(t);
}

template <class S>
PTypeInfo String_(TTypeKind AKind, const char16_t* AName, Word ACodePage) {
  auto* t = TKvRttiAccess::Make<TRttiStringType>(AKind, &KvTypeOpsFor<S>);
  TKvRttiAccess::SetCodePage(t, ACodePage);
  TKvRttiAccess::SetManaged(t, true);
  TKvRttiAccess::SetNames(t, u"System", AName);
  return Publish(t);
}

}  // namespace

// The static is set up once, on the first call, even with several threads. Later calls return the
// same pointer, so built-in types can be compared by address.
#define KV_BUILTIN(Fn, Expr)             \
  PTypeInfo Fn() {                       \
    static const PTypeInfo LInfo = Expr; \
    return LInfo;                        \
  }

// The upper bound of UInt64 does not fit Int64 and is written as -1, the same 64 bits. InRange
// does not read the bounds of eight-byte types, so this does no harm there.
KV_BUILTIN(BuiltinShortInt, Integer_<int8_t>(u"ShortInt", otSByte))
KV_BUILTIN(BuiltinByte, Integer_<uint8_t>(u"Byte", otUByte))
KV_BUILTIN(BuiltinSmallInt, Integer_<int16_t>(u"SmallInt", otSWord))
KV_BUILTIN(BuiltinWord, Integer_<uint16_t>(u"Word", otUWord))
KV_BUILTIN(BuiltinInteger, Integer_<int32_t>(u"Integer", otSLong))
KV_BUILTIN(BuiltinCardinal, Integer_<uint32_t>(u"Cardinal", otULong))
KV_BUILTIN(BuiltinInt64, Integer_<int64_t>(u"Int64", otSQWord, tkInt64))
KV_BUILTIN(BuiltinUInt64, Publish(Ordinal<uint64_t>(tkInt64, u"UInt64", otUQWord, 0, -1)))
KV_BUILTIN(BuiltinAnsiChar, Publish(Ordinal<uint8_t>(tkChar, u"AnsiChar", otUByte, 0, 255)))
KV_BUILTIN(BuiltinChar, Publish(Ordinal<char16_t>(tkWChar, u"Char", otUWord, 0, 65535)))
KV_BUILTIN(BuiltinSingle, Float_<float>(u"Single", ftSingle))
KV_BUILTIN(BuiltinDouble, Float_<double>(u"Double", ftDouble))
KV_BUILTIN(BuiltinExtended, Float_<long double>(u"Extended", ftExtended))
KV_BUILTIN(BuiltinCurrency, Float_<Currency>(u"Currency", ftCurr))
KV_BUILTIN(BuiltinDateTime, Float_<TDateTime>(u"TDateTime", ftDouble))
KV_BUILTIN(BuiltinDate, Float_<TDate>(u"TDate", ftDouble))
KV_BUILTIN(BuiltinTime, Float_<TTime>(u"TTime", ftDouble))
KV_BUILTIN(BuiltinString, String_<String>(tkUString, u"string", 1200))
KV_BUILTIN(BuiltinAnsiString, String_<AnsiString>(tkLString, u"AnsiString", CP_ACP))
KV_BUILTIN(BuiltinUTF8String, String_<UTF8String>(tkLString, u"UTF8String", CP_UTF8))
KV_BUILTIN(BuiltinRawByteString, String_<RawByteString>(tkLString, u"RawByteString", CP_NONE))

PTypeInfo BuiltinBoolean() {
  // Boolean is described as an enumeration, so GetEnumName answers "True" for 1 and text converts
  // back through the same names.
  static const PTypeInfo LInfo = [] {
    auto* t = TKvRttiAccess::Make<TRttiEnumerationType>(tkEnumeration, &KvTypeOpsFor<bool>);
    TKvRttiAccess::SetOrdinal(t, otUByte, 1, true, 0, 1, true);
    TKvRttiAccess::SetNames(t, u"System", u"Boolean");
    TKvRttiAccess::SetEnumNames(t, {u"False", u"True"});
    return Publish(t);
  }();
  return LInfo;
}

PTypeInfo BuiltinVariant() {
  static const PTypeInfo LInfo = [] {
    auto* t = TKvRttiAccess::Make<TRttiType>(tkVariant, &KvTypeOpsFor<Variant>);
    TKvRttiAccess::SetManaged(t, true);
    TKvRttiAccess::SetNames(t, u"System", u"Variant");
    return Publish(t);
  }();
  return LInfo;
}

PTypeInfo BuiltinValue() {
  static const PTypeInfo LInfo = [] {
    auto* t = TKvRttiAccess::Make<TRttiRecordType>(tkRecord, &KvTypeOpsFor<TValue>);
    TKvRttiAccess::SetManaged(t, true);
    TKvRttiAccess::SetNames(t, u"System.Rtti", u"TValue");
    // The empty member list makes DeclaredMembers answer a list without entries, not nullptr.
    PublishMembers(t, new TKvRttiMembers());
    return Publish(t);
  }();
  return LInfo;
}

PTypeInfo BuiltinGUID() {
  static const PTypeInfo LInfo = [] {
    auto* t = TKvRttiAccess::Make<TRttiRecordType>(tkRecord, &KvTypeOpsFor<TGUID>);
    TKvRttiAccess::SetNames(t, u"System", u"TGUID");
    auto* m = new TKvRttiMembers();
    TRttiBuilder<TGUID> b(t, m);
    b.Field<&TGUID::D1>(u"D1").Field<&TGUID::D2>(u"D2").Field<&TGUID::D3>(u"D3").Field<&TGUID::D4>(u"D4");
    PublishMembers(t, m);
    return Publish(t);
  }();
  return LInfo;
}

PTypeInfo BuiltinClass() {
  static const PTypeInfo LInfo = [] {
    auto* t = TKvRttiAccess::Make<TRttiClassRefType>(tkClassRef, &KvTypeOpsFor<TClass>);
    // Passes the function itself without calling it, so TObject is described when InstanceType
    // asks for it.
    TKvRttiAccess::SetInstanceOf(t, &TypeInfo<TObject>);
    TKvRttiAccess::SetNames(t, u"System", u"TClass");
    return Publish(t);
  }();
  return LInfo;
}

}  // namespace KvRtti

PTypeInfo WideStringTypeInfo() {
  // Shares its storage type with string, but its own kind and name make it a separate type.
  static const PTypeInfo LInfo = KvRtti::String_<String>(tkWString, u"WideString", 1200);
  return LInfo;
}

PTypeInfo WordBoolTypeInfo() {
  static const PTypeInfo LInfo = [] {
    auto* t = TKvRttiAccess::Make<TRttiEnumerationType>(tkEnumeration, &KvTypeOpsFor<uint16_t>);
    TKvRttiAccess::SetOrdinal(t, otUWord, 2, true, 0, 1, true);
    TKvRttiAccess::SetNames(t, u"System", u"WordBool");
    TKvRttiAccess::SetEnumNames(t, {u"False", u"True"});
    return KvRtti::Publish(t);
  }();
  return LInfo;
}

// Copies how values are stored and handled: kind, operations, size, bounds, code page or call. The
// caller supplies names and members. Kinds without a case here, such as enumerations, records and
// classes, give nullptr, which DistinctType turns into an exception.
TRttiType* TKvRttiAccess::CloneStorage(PTypeInfo ABase) {
  switch (ABase->TypeKind()) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkWChar: {
      auto* b = static_cast<const TRttiOrdinalType*>(ABase);
      auto* t = Make<TRttiOrdinalType>(ABase->FKind, ABase->FOps);
      SetOrdinal(t, b->FOrdType, b->FSize, b->FUnsigned, b->FMinValue, b->FMaxValue);
      return t;
    }
    case tkFloat: {
      auto* t = Make<TRttiFloatType>(tkFloat, ABase->FOps);
      t->FFloatType = static_cast<const TRttiFloatType*>(ABase)->FFloatType;
      return t;
    }
    case tkUString:
    case tkWString:
    case tkLString: {
      auto* t = Make<TRttiStringType>(ABase->FKind, ABase->FOps);
      t->FCodePage = static_cast<const TRttiStringType*>(ABase)->FCodePage;
      t->FManaged = true;
      return t;
    }
    case tkDynArray: {
      auto* b = static_cast<const TRttiDynamicArrayType*>(ABase);
      auto* t = Make<TRttiDynamicArrayType>(tkDynArray, ABase->FOps);
      SetDynArray(t, b->FElement, b->FArrayOps);
      t->FManaged = true;
      return t;
    }
    case tkMethod: {
      // Its own parameters (names and attributes of its own), the base's call.
      auto* b = static_cast<const TRttiInvokableType*>(ABase);
      auto* t = Make<TRttiInvokableType>(tkMethod, ABase->FOps);
      SetInvokable(t, b->FReturn, b->FInvoke);
      for (const TRttiParameter* x : b->FParams) {
        // Neither reference mark is passed, because the flags are copied whole from the base
        // parameter on the next line.
        TRttiParameter* c = KvRtti::MakeParameter(x->Name(), x->FType, false, false);
        c->FFlags = x->FFlags;
        t->FParams.push_back(c);
      }
      t->FManaged = true;
      return t;
    }
    default:
      return nullptr;
  }
}

PTypeInfo KvDistinctType(PTypeInfo ABase, StringView AUnitName, StringView ATypeName) {
  return KvRtti::DistinctType(ABase, AUnitName, ATypeName, nullptr);
}

// Makes a type that is stored like ABase but has a name and members of its own. Asking again with
// the same name and base returns the earlier type.
PTypeInfo KvRtti::DistinctType(PTypeInfo ABase, StringView AUnitName, StringView ATypeName,
                               const std::function<void(TRttiType*, TKvRttiMembers*)>& ADescribe) {
  if (!ABase) throw EArgumentNilException(u"The base type of a distinct type is nil");
  String LName = AUnitName.empty() ? String(ATypeName) : String(AUnitName) + u'.' + String(ATypeName);
  TKvRttiRegistry& r = Registry();
  // Call it with r.Lock held. It returns the type already made for this name and base, nullptr if
  // the name is free, and raises if the name belongs to another base or to a type made in another
  // way.
  auto LExisting = [&]() -> PTypeInfo {
    auto it = r.Distinct.find(LName);
    if (it != r.Distinct.end()) {
      if (it->second.first != ABase) throw EArgumentException(Format(u"The type %s is declared already", {LName}));
      return it->second.second;
    }
    if (r.ByName.count(LName)) throw EArgumentException(Format(u"The type %s is declared already", {LName}));
    return nullptr;
  };
  {
    std::lock_guard<std::mutex> g(r.Lock);
    if (PTypeInfo t = LExisting()) return t;
  }
  TRttiType* t = TKvRttiAccess::CloneStorage(ABase);
  if (!t) throw EArgumentException(Format(u"A distinct type cannot be made of %s", {ABase->Name()}));
  TKvRttiAccess::SetNames(t, AUnitName, ATypeName);
  // The description runs outside the lock: it may describe other types.
  auto* m = new TKvRttiMembers();
  if (ADescribe) ADescribe(t, m);
  PublishMembers(t, m);
  // The name was unguarded during the description, so it is checked again. Publishing and the
  // entry in Distinct must share one lock: between them another thread would find the name in
  // ByName alone and report it as declared already.
  std::lock_guard<std::mutex> g(r.Lock);
  if (PTypeInfo LRaced = LExisting()) return LRaced;  // another thread declared it meanwhile
  PublishLocked(r, t);
  r.Distinct.emplace(LName, std::make_pair(ABase, t));
  return t;
}

void KvDescribeType(TKvTypeTag<IInterface>, TRttiBuilder<IInterface>& B) { B.Name(u"System", u"IInterface"); }

// The overload is chosen by the tag type. The position of a name in the list is its ordinal, so
// the lists here must keep the order of the enumerators.
void KvDescribeType(TKvTypeTag<TTypeKind>, TRttiBuilder<TTypeKind>& B) {
  B.Name(u"System", u"TTypeKind").EnumNames({u"tkUnknown", u"tkInteger", u"tkChar", u"tkEnumeration", u"tkFloat", u"tkString", u"tkSet", u"tkClass", u"tkMethod", u"tkWChar", u"tkLString", u"tkWString", u"tkVariant", u"tkArray", u"tkRecord", u"tkInterface", u"tkInt64", u"tkDynArray", u"tkUString", u"tkClassRef", u"tkPointer", u"tkProcedure", u"tkMRecord"});
}

void KvDescribeType(TKvTypeTag<TMemberVisibility>, TRttiBuilder<TMemberVisibility>& B) {
  B.Name(u"System.TypInfo", u"TMemberVisibility")
      .EnumNames({u"mvPrivate", u"mvProtected", u"mvPublic", u"mvPublished"});
}

void KvDescribeType(TKvTypeTag<TParamFlag>, TRttiBuilder<TParamFlag>& B) {
  B.Name(u"System.TypInfo", u"TParamFlag")
      .EnumNames({u"pfVar", u"pfConst", u"pfArray", u"pfAddress", u"pfReference", u"pfOut", u"pfResult"});
}

void KvDescribeType(TKvTypeTag<TParamFlags>, TRttiBuilder<TParamFlags>& B) {
  B.Name(u"System.TypInfo", u"TParamFlags");
}

void KvDescribeType(TKvTypeTag<TMethodKind>, TRttiBuilder<TMethodKind>& B) {
  B.Name(u"System.TypInfo", u"TMethodKind")
      .EnumNames(
          {u"mkProcedure", u"mkFunction", u"mkConstructor", u"mkDestructor", u"mkClassProcedure", u"mkClassFunction"});
}

void KvDescribeType(TKvTypeTag<TDispatchKind>, TRttiBuilder<TDispatchKind>& B) {
  B.Name(u"System.Rtti", u"TDispatchKind").EnumNames({u"dkStatic", u"dkVtable", u"dkDynamic", u"dkMessage", u"dkInterface"});
}

void KvDescribeType(TKvTypeTag<TOrdType>, TRttiBuilder<TOrdType>& B) {
  B.Name(u"System.TypInfo", u"TOrdType")
      .EnumNames({u"otSByte", u"otUByte", u"otSWord", u"otUWord", u"otSLong", u"otULong", u"otSQWord", u"otUQWord"});
}

KV_EXCEPTION_DEFINITION(EPropertyError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EPropertyConvertError, u"System.Classes")

}  // namespace Korvane
