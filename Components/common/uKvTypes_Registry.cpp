// The type registry. One list of records per run-time kind, appended in
// registration order and never shortened; each description's registry slot
// points at its record so that a registered type is found without the lock.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "uKvDateTimeUtils.h"
#include "uKvSysUtils.h"
#include "uKvThreads.h"
#include "uKvTypes.h"
#include "uKvXSTypes.h"
#include "uKvTypes_SimpleTypes.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvNilType, u"uKvTypes")
KV_CLASS_REFERENCE_DEFINITION(TKvTypeInfo, u"uKvTypes")

// The class library's names of the standard types that the run-time
// library leaves to their C++ spelling.
using ShortInt = int8_t;
using SmallInt = int16_t;
using Single = float;
using Double = double;
using Boolean = bool;

void KvDescribeType(TKvTypeTag<TExtendedDynArray>, TRttiBuilder<TExtendedDynArray>& B) {
  B.Name(u"uKvTypes", u"TExtendedDynArray");
}
void KvDescribeType(TKvTypeTag<TVariantDynArray>, TRttiBuilder<TVariantDynArray>& B) {
  B.Name(u"uKvTypes", u"TVariantDynArray");
}
void KvDescribeType(TKvTypeTag<TDateTimeDynArray>, TRttiBuilder<TDateTimeDynArray>& B) {
  B.Name(u"uKvTypes", u"TDateTimeDynArray");
}
void KvDescribeType(TKvTypeTag<TUInt64DynArray>, TRttiBuilder<TUInt64DynArray>& B) {
  B.Name(u"uKvTypes", u"TUInt64DynArray");
}
void KvDescribeType(TKvTypeTag<TDateTyimeDynArray>, TRttiBuilder<TDateTyimeDynArray>& B) {
  B.Name(u"uKvTypes", u"TDateTyimeDynArray");
}

void KvDescribeType(TKvTypeTag<TKvSchemaDataType>, TRttiBuilder<TKvSchemaDataType>& B) {
  B.Name(u"uKvTypes", u"TKvSchemaDataType")
      .EnumNames({u"xsdComplexType", u"xsdArrayOfSimpleType", u"xsdArrayOfComplexType", u"xsdByte", u"xsdShort",
                  u"xsdInt", u"xsdLong", u"xsdUnsignedByte", u"xsdUnsignedShort", u"xsdUnsignedInt",
                  u"xsdUnsignedLong", u"xsdFloat", u"xsdDouble", u"xsdDecimal", u"xsdString", u"xsdBase64Binary",
                  u"xsdHexBinary", u"xsdBoolean", u"xsdDate", u"xsdTime", u"xsdDateTime", u"xsdDuration"});
}

PTypeInfo KvXMLStringTypeInfo() {
  static const PTypeInfo LInfo = KvDistinctType(TypeInfo<String>(), u"uKvTypes", u"KvXMLString");
  return LInfo;
}

PTypeInfo KvJSONStringTypeInfo() {
  static const PTypeInfo LInfo = KvDistinctType(TypeInfo<String>(), u"uKvTypes", u"KvJSONString");
  return LInfo;
}

// One virtual type per run-time kind of the simple kinds, named after the
// schema type of the last kind that shares it.
struct TKvTypesBuiltins {
  static void AdjustVirtualTypes(PTypeInfo AType) {
    TKvTypeInfo* LInfo = TKvTypes::GetTypeInfo(AType);
    for (int k = rtkByte; k <= rtkDatetime; ++k) {
      TKvSchemaDataType d = xsdComplexType;
      TKvTypes::ToSchemaType(static_cast<TKvTypeKind>(k), &d);
      TKvTypeInfo* v = LInfo->VirtualType(d);
      v->SetDefaultSchemaNameAt0(KvSchemaDataType[d], TKvTypes::ToVarType(static_cast<TKvTypeKind>(k)));
    }
  }
};

namespace {

using PKvTypeRec = TKvTypes::PKvTypeRec;
using TKvTypeRec = TKvTypes::TKvTypeRec;
using TTypeKindArray = TKvTypes::TTypeKindArray;

constexpr int KKindCount = static_cast<int>(tkMRecord) + 1;

// The records of one name in registration order, with the list each is filed in.
struct TIndexEntry {
  uint64_t Seq;
  TTypeKind Kind;
  PKvTypeRec Rec;
};
using TIndexEntries = std::vector<TIndexEntry>;

struct TExactHash {
  using is_transparent = void;
  size_t operator()(StringView AName) const { return std::hash<StringView>()(AName); }
};

struct TRecMeta {
  uint64_t Seq;
  TTypeKind Kind;
  PKvTypeRec Rec;
};

// A schema name's records as the readers see them; never changed once
// published, replaced as a whole when the name's records change.
struct TSchemaEntry {
  size_t Hash;
  String Name;
  TIndexEntries Recs;
};

// Open addressing over the schema names, read without the lock. Writers
// (under the write lock) fill empty slots or swap a name's entry; a table
// that gets half full is copied into one twice the size and the old one is
// kept, as are replaced entries, for readers that still hold them.
struct TSchemaTable {
  size_t Mask;
  size_t Used = 0;
  std::unique_ptr<std::atomic<const TSchemaEntry*>[]> Slots;
  explicit TSchemaTable(size_t ASize) : Mask(ASize - 1), Slots(new std::atomic<const TSchemaEntry*>[ASize]) {
    for (size_t i = 0; i < ASize; ++i) Slots[i].store(nullptr, std::memory_order_relaxed);
  }
  // The entry of the name, or nullptr; one load per slot, since a writer
  // may fill an empty slot with another name meanwhile.
  const TSchemaEntry* Find(size_t AHash, StringView AName) const {
    for (size_t i = AHash & Mask;; i = (i + 1) & Mask) {
      const TSchemaEntry* e = Slots[i].load(std::memory_order_acquire);
      if (!e || (e->Hash == AHash && TKvNameEqual()(e->Name, AName))) return e;
    }
  }
  // Under the write lock: the slot of the name, or the empty slot where it belongs.
  std::atomic<const TSchemaEntry*>& SlotOf(size_t AHash, StringView AName) const {
    for (size_t i = AHash & Mask;; i = (i + 1) & Mask) {
      const TSchemaEntry* e = Slots[i].load(std::memory_order_acquire);
      if (!e || (e->Hash == AHash && TKvNameEqual()(e->Name, AName))) return Slots[i];
    }
  }
};

struct TKvTypesState {
  TKvMultiReadSingleWrite* Lock = nullptr;
  std::atomic<TSchemaTable*> SchemaTable{nullptr};
  std::vector<std::unique_ptr<TSchemaTable>> SchemaTables;   // the current one last
  std::vector<std::unique_ptr<TSchemaEntry>> SchemaEntries;  // every entry ever published
  std::atomic<uint64_t> SchemaGeneration{0};                 // raised after each change of SchemaTable
  PKvTypeRec First[KKindCount] = {};
  PKvTypeRec Last[KKindCount] = {};
  std::atomic<bool> Ready{false};
  // Name indexes over all lists; a lookup keeps the lists' rules (the kinds
  // in the order asked, the first registered of a kind).
  std::unordered_map<String, TIndexEntries, TExactHash, std::equal_to<>> ByFullName;
  std::unordered_map<String, TIndexEntries, TExactHash, std::equal_to<>> ByShortName;
  TKvNameIndex<TIndexEntries> BySchemaName;  // without regard to ASCII case, as SameText
  std::unordered_map<const TKvTypeInfo*, TRecMeta> Meta;
  uint64_t NextSeq = 0;
};

template <class M>
void IndexAdd(M& AMap, const String& AName, const TRecMeta& AMeta) {
  TIndexEntries& e = AMap[AName];
  auto at = std::lower_bound(e.begin(), e.end(), AMeta.Seq,
                             [](const TIndexEntry& x, uint64_t ASeq) { return x.Seq < ASeq; });
  if (at != e.end() && at->Seq == AMeta.Seq) return;  // a second name of the record with the same key
  e.insert(at, TIndexEntry{AMeta.Seq, AMeta.Kind, AMeta.Rec});
}

// Under the write lock: makes the records now filed under AName the ones
// readers of the schema-name table find.
void PublishSchemaName(TKvTypesState& s, const String& AName) {
  auto it = s.BySchemaName.find(AName);
  auto LEntry = std::make_unique<TSchemaEntry>();
  LEntry->Hash = TKvNameHash()(AName);
  LEntry->Name = it == s.BySchemaName.end() ? AName : it->first;
  if (it != s.BySchemaName.end()) LEntry->Recs = it->second;
  TSchemaTable* t = s.SchemaTable.load(std::memory_order_relaxed);
  if (!t || (t->Used + 1) * 2 > t->Mask + 1) {
    auto LNew = std::make_unique<TSchemaTable>(t ? (t->Mask + 1) * 2 : 256);
    if (t)
      for (size_t i = 0; i <= t->Mask; ++i)
        if (const TSchemaEntry* e = t->Slots[i].load(std::memory_order_relaxed)) {
          LNew->SlotOf(e->Hash, e->Name).store(e, std::memory_order_relaxed);
          ++LNew->Used;
        }
    t = LNew.get();
    s.SchemaTables.push_back(std::move(LNew));
    s.SchemaTable.store(t, std::memory_order_release);
  }
  std::atomic<const TSchemaEntry*>& LSlot = t->SlotOf(LEntry->Hash, LEntry->Name);
  if (!LSlot.load(std::memory_order_relaxed)) ++t->Used;
  LSlot.store(LEntry.get(), std::memory_order_release);
  s.SchemaEntries.push_back(std::move(LEntry));
  s.SchemaGeneration.fetch_add(1, std::memory_order_release);
}

// Schema names this thread looked up in vain, with the state of both name
// tables they were missed in: a name asked again before either changed is
// answered without decoding and hashing it again (a document names the
// same unknown type once per element).
struct TSchemaMiss {
  uint64_t Generation;
  size_t RttiCount;
  TKvMainTypeKind Kind;
  uint32_t Length;  // 0: empty slot
  Char Name[48];
};
constexpr size_t KMissSlots = 16;
thread_local TSchemaMiss GSchemaMisses[KMissSlots];

TSchemaMiss& MissSlot(StringView AName, TKvMainTypeKind AKind) {
  const size_t h = AName.size() * 31 + AName.front() * 7 + AName.back() + AKind;
  return GSchemaMisses[h % KMissSlots];
}

bool KnownMiss(const TKvTypesState& s, StringView AName, TKvMainTypeKind AKind) {
  const TSchemaMiss& m = MissSlot(AName, AKind);
  return m.Length == AName.size() && m.Kind == AKind &&
         std::memcmp(m.Name, AName.data(), AName.size() * sizeof(Char)) == 0 &&
         m.Generation == s.SchemaGeneration.load(std::memory_order_acquire) &&
         m.RttiCount == KvRtti::NamedTypeCount();
}

void RememberMiss(StringView AName, TKvMainTypeKind AKind, uint64_t AGeneration, size_t ARttiCount) {
  if (AName.size() > sizeof(TSchemaMiss::Name) / sizeof(Char)) return;
  TSchemaMiss& m = MissSlot(AName, AKind);
  m.Generation = AGeneration;
  m.RttiCount = ARttiCount;
  m.Kind = AKind;
  m.Length = static_cast<uint32_t>(AName.size());
  std::memcpy(m.Name, AName.data(), AName.size() * sizeof(Char));
}

// Under the write lock: the record's schema names changed from AOld.
void ReindexSchemaNames(TKvTypesState& s, const TKvTypeInfo* AInfo, const std::vector<String>& AOld,
                        const std::vector<String>& ANew) {
  auto m = s.Meta.find(AInfo);
  if (m == s.Meta.end()) return;
  for (const String& n : AOld) {
    auto it = s.BySchemaName.find(n);
    if (it == s.BySchemaName.end()) continue;
    TIndexEntries& e = it->second;
    e.erase(std::remove_if(e.begin(), e.end(), [&](const TIndexEntry& x) { return x.Seq == m->second.Seq; }),
            e.end());
    if (e.empty()) s.BySchemaName.erase(it);
    PublishSchemaName(s, n);
  }
  for (const String& n : ANew) {
    IndexAdd(s.BySchemaName, n, m->second);
    PublishSchemaName(s, n);
  }
}

std::atomic<TKvTypesState*> GState{nullptr};

std::recursive_mutex& CreateLock() {
  static std::recursive_mutex LLock;
  return LLock;
}

void FillBuiltins();

// The registry, made with its built-in types on first use. The thread that
// builds it re-enters here while registering them and gets it as it grows;
// other threads wait until it is complete.
TKvTypesState& State() {
  TKvTypesState* s = GState.load(std::memory_order_acquire);
  if (s && s->Ready.load(std::memory_order_acquire)) return *s;
  std::lock_guard<std::recursive_mutex> g(CreateLock());
  s = GState.load(std::memory_order_acquire);
  if (s) return *s;
  s = new TKvTypesState();
  s->Lock = New<TKvMultiReadSingleWrite>();
  GState.store(s, std::memory_order_release);
  FillBuiltins();
  s->Ready.store(true, std::memory_order_release);
  return *s;
}

struct TReadLock {
  explicit TReadLock(TKvMultiReadSingleWrite* ALock) : FLock(ALock) { FLock->BeginRead(); }
  ~TReadLock() { FLock->EndRead(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;
  TKvMultiReadSingleWrite* FLock;
};

struct TWriteLock {
  explicit TWriteLock(TKvMultiReadSingleWrite* ALock) : FLock(ALock) { FLock->BeginWrite(); }
  ~TWriteLock() { FLock->EndWrite(); }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;
  TKvMultiReadSingleWrite* FLock;
};

bool Contains(const String& AText, StringView APart) { return AText.find(APart) != String::npos; }

String UpperFirst(const String& AText) { return KvCharCase(AText, rcUpperCaseFirstLetter, u" "); }

String FullNameOf(const TRttiType* AType) { return AType->IsPublicType() ? AType->QualifiedName() : AType->Name(); }

void AddName(std::vector<String>& ANames, const String& AName) {
  for (const String& n : ANames)
    if (SameText(n, AName)) return;
  ANames.push_back(AName);
}

// Types whose element type is being worked out on this thread: a list
// class whose First answers its own class (directly or round a cycle) must
// not register itself again.
thread_local std::vector<PTypeInfo> GInProgress;

struct TInProgress {
  explicit TInProgress(PTypeInfo AType) { GInProgress.push_back(AType); }
  ~TInProgress() { GInProgress.pop_back(); }
  TInProgress(const TInProgress&) = delete;
  TInProgress& operator=(const TInProgress&) = delete;
};

TKvTypeInfo* ElementInfo(const TRttiType* AElement) {
  if (!AElement) return nullptr;
  for (PTypeInfo t : GInProgress)
    if (t == AElement) return TKvTypes::TypeRecPtrToTypeInfo(TKvTypes::FindTypeRec(AElement));
  return TKvTypes::GetTypeInfo(AElement);
}

const TTypeKindArray& KindsOf(TKvMainTypeKind AKind) {
  static const TTypeKindArray LKinds[] = {
      {tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod, tkWChar, tkLString, tkWString,
       tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray, tkUString, tkClassRef, tkPointer, tkProcedure},
      {tkInteger, tkInt64, tkEnumeration, tkSet, tkVariant, tkPointer},
      {tkFloat, tkVariant},
      {tkChar, tkString, tkWChar, tkLString, tkWString, tkVariant, tkUString},
      {tkEnumeration, tkVariant},
      {tkFloat},
      {tkArray, tkDynArray},
      {tkClass, tkRecord, tkInterface, tkVariant, tkMRecord},
      {tkMethod, tkClassRef, tkPointer, tkProcedure},
  };
  return LKinds[AKind <= mtkOther ? AKind : mtkUnknown];
}

template <class M>
PKvTypeRec FindIndexed(M TKvTypesState::*AIndex, StringView AName, const TTypeKindArray& AKinds) {
  TKvTypesState& s = State();
  TReadLock g(s.Lock);
  const M& LIndex = s.*AIndex;
  auto it = LIndex.find(AName);
  if (it == LIndex.end()) return nullptr;
  for (TTypeKind k : AKinds)
    for (const TIndexEntry& e : it->second)
      if (e.Kind == k) return e.Rec;
  return nullptr;
}

// Without the lock: the first registered record of the first kind asked
// for that is filed under the schema name.
PKvTypeRec FindSchemaName(StringView AName, size_t AHash, const TTypeKindArray& AKinds) {
  const TSchemaTable* t = State().SchemaTable.load(std::memory_order_acquire);
  if (!t) return nullptr;
  const TSchemaEntry* LEntry = t->Find(AHash, AName);
  if (!LEntry) return nullptr;
  for (TTypeKind k : AKinds)
    for (const TIndexEntry& e : LEntry->Recs)
      if (e.Kind == k) return e.Rec;
  return nullptr;
}

// Where the parts of a schema name are: the name after its first colon,
// and the last of each qualified-name separator in it.
struct TSchemaNameParts {
  size_t Start = 0;
  size_t LastSep[2] = {StringView::npos, StringView::npos};
  explicit TSchemaNameParts(StringView AValue) {
    // Four characters a step: most names have none of the three.
    constexpr uint64_t L = 0x0001000100010001ull, H = 0x8000800080008000ull;
    auto LHas = [](uint64_t w, Char c) { const uint64_t x = w ^ (c * L); return (x - L) & ~x & H; };
    const Char* p = AValue.data();
    const size_t n = AValue.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (LHas(w, u':') | LHas(w, cKvQSeperators[0]) | LHas(w, cKvQSeperators[1]))
        for (size_t j = i; j < i + 4; ++j) Take(p[j], j);
    }
    for (; i < n; ++i) Take(p[i], i);
  }

 private:
  bool FColon = false;
  void Take(Char c, size_t i) {
    if (c == cKvQSeperators[0]) {
      LastSep[0] = i;
    } else if (c == cKvQSeperators[1]) {
      LastSep[1] = i;
    } else if (c == u':' && !FColon) {
      FColon = true;
      Start = i + 1;
      LastSep[0] = LastSep[1] = StringView::npos;
    }
  }
};

// The qualified name of TKvTypes::DecodeQName with separator ASep (0 or 1),
// written to AOut (room for AValue.size() + 1 characters): the unit part
// (up to the last separator) with dots for the separator, and "T" before
// the type name. Answers the length.
size_t QualifiedNameOf(StringView AValue, const TSchemaNameParts& AParts, int ASep, Char* AOut) {
  const Char LSep = cKvQSeperators[ASep];
  const size_t LLast = AParts.LastSep[ASep];
  const size_t LUnit = LLast == StringView::npos ? AParts.Start : LLast + 1;
  const Char* v = AValue.data();
  Char* d = AOut;
  for (size_t i = AParts.Start; i < LUnit; ++i) *d++ = v[i] == LSep ? u'.' : v[i];
  *d++ = u'T';
  std::memcpy(d, v + LUnit, (AValue.size() - LUnit) * sizeof(Char));
  return AValue.size() - AParts.Start + 1;
}

// The run-time kind under which a value of a schema type is filed.
TTypeKind VirtualKindOf(TKvSchemaDataType AType) {
  switch (AType) {
    case xsdArrayOfSimpleType:
    case xsdArrayOfComplexType:
      return tkDynArray;
    case xsdByte:
    case xsdShort:
    case xsdInt:
    case xsdUnsignedByte:
    case xsdUnsignedShort:
    case xsdUnsignedInt:
      return tkInteger;
    case xsdLong:
    case xsdUnsignedLong:
      return tkInt64;
    case xsdFloat:
    case xsdDouble:
    case xsdDecimal:
    case xsdDate:
    case xsdTime:
    case xsdDateTime:
      return tkFloat;
    case xsdString:
      return tkString;
    case xsdBase64Binary:
    case xsdHexBinary:
      return tkLString;
    case xsdBoolean:
      return tkEnumeration;
    default:  // xsdComplexType, xsdDuration
      return tkClass;
  }
}

PTypeInfo ArrayOfWideString() {
  static const PTypeInfo LInfo =
      KvDistinctType(TypeInfo<std::vector<String>>(), u"System", u"TArray<System.WideString>");
  return LInfo;
}

struct TBuiltinRow {
  PTypeInfo (*Type)();
  TKvTypeKind Kind;
  TKvSchemaDataType SchemaType;
  TVarType VarType;
  std::initializer_list<const char16_t*> Names;
};

template <class T>
PTypeInfo Of() {
  return TypeInfo<T>();
}

void RegisterBuiltin(const TBuiltinRow& ARow) {
  std::vector<String> LNames;
  for (const char16_t* n : ARow.Names) LNames.emplace_back(n);
  TKvTypes::AddTypeInfoTypeRec(ARow.Type(), ARow.Kind, ARow.VarType, ARow.SchemaType, LNames);
}

void AdjustVirtualTypes(PTypeInfo AType) { TKvTypesBuiltins::AdjustVirtualTypes(AType); }

void FillBuiltins() {
  const TBuiltinRow LRows[] = {
      {Of<Byte>, rtkByte, xsdUnsignedByte, varByte, {u"unsignedByte"}},
      {Of<Word>, rtkWord, xsdUnsignedShort, varWord, {u"unsignedShort"}},
      {Of<Cardinal>, rtkLongWord, xsdUnsignedInt, varLongWord, {u"unsignedInt", u"nonnegativeinteger"}},
      {Of<UInt64>, rtkUInt64, xsdUnsignedLong, varUInt64, {u"unsignedLong"}},
      {Of<ShortInt>, rtkShortInt, xsdByte, varShortInt, {u"byte"}},
      {Of<SmallInt>, rtkSmallInt, xsdShort, varSmallint, {u"short"}},
      {Of<Integer>, rtkLongInt, xsdInt, varInteger, {u"int"}},
      {Of<Int64>, rtkInt64, xsdLong, varInt64, {u"long"}},
      {Of<Single>, rtkSingle, xsdFloat, varDouble, {u"float"}},
      {Of<Double>, rtkDouble, xsdDouble, varDouble, {u"double"}},
      {Of<Extended>, rtkExtended, xsdDecimal, varDouble, {u"decimal"}},
      {Of<Boolean>, rtkBoolean, xsdBoolean, varBoolean, {u"boolean"}},
      {WordBoolTypeInfo, rtkBoolean, xsdBoolean, varBoolean, {u"boolean"}},
      {Of<String>, rtkString, xsdString, varUString, {u"string", u"any", u"anyuri"}},
      {Of<AnsiString>, rtkAString, xsdString, varString, {u"string"}},
      {WideStringTypeInfo, rtkWString, xsdString, varOleStr, {u"string"}},
      {Of<Char>, rtkWChar, xsdString, varOleStr, {u"string"}},
      {Of<AnsiChar>, rtkAChar, xsdString, varString, {u"string"}},
      {Of<TDate>, rtkDate, xsdDate, varDate, {u"date"}},
      {Of<TTime>, rtkTime, xsdTime, varDate, {u"time"}},
      {Of<TDateTime>, rtkDatetime, xsdDateTime, varDate, {u"dateTime"}},
      {KvUTCDateTypeInfo, rtkDate, xsdDate, varDate, {u"date"}},
      {KvUTCTimeTypeInfo, rtkTime, xsdTime, varDate, {u"time"}},
      {KvUTCDateTimeTypeInfo, rtkDatetime, xsdDateTime, varDate, {u"dateTime"}},
      {Of<RawByteString>, rtkAString, xsdBase64Binary, varString, {u"base64Binary", u"hexBinary"}},
      {KvXMLStringTypeInfo, rtkWString, xsdComplexType, varOleStr, {u"xml"}},
      {KvJSONStringTypeInfo, rtkWString, xsdComplexType, varOleStr, {u"json"}},
      {Of<TGUID>, rtkRecord, xsdString, varRecord, {u"guid"}},
      {Of<std::vector<TObject*>>, rtkDynArray, xsdArrayOfComplexType, varArray, {u"ArrayOfObject"}},
      {Of<std::vector<String>>, rtkDynArray, xsdArrayOfSimpleType, varArray, {u"ArrayOfString", u"StringArray"}},
      {Of<std::vector<Integer>>, rtkDynArray, xsdArrayOfSimpleType, varArray, {u"ArrayOfInt", u"IntArray"}},
      {Of<std::vector<Boolean>>, rtkDynArray, xsdArrayOfSimpleType, varArray, {u"ArrayOfBoolean"}},
      {Of<TDateTimeDynArray>, rtkDynArray, xsdArrayOfSimpleType, varArray, {u"ArrayOfDateTime"}},
  };
  for (const TBuiltinRow& r : LRows) RegisterBuiltin(r);
  RegisterBuiltin({Of<Variant>, rtkVariant, xsdComplexType, varVariant, {u"any"}});
  AdjustVirtualTypes(TypeInfo<Variant>());
  RegisterBuiltin({Of<TValue>, rtkRecord, xsdComplexType, varRecord, {u"any"}});
  AdjustVirtualTypes(TypeInfo<TValue>());
  const TBuiltinRow LXsRecords[] = {
      {Of<TXsBoolean>, rtkBoolean, xsdBoolean, varBoolean, {u"boolean"}},
      {Of<TXsByte>, rtkShortInt, xsdByte, varShortInt, {u"byte"}},
      {Of<TXsShort>, rtkSmallInt, xsdShort, varSmallint, {u"short"}},
      {Of<TXsInt>, rtkLongInt, xsdInt, varInteger, {u"int"}},
      {Of<TXsLong>, rtkInt64, xsdLong, varInt64, {u"long"}},
      {Of<TXsUnsignedByte>, rtkByte, xsdUnsignedByte, varByte, {u"unsignedByte"}},
      {Of<TXsUnsignedShort>, rtkWord, xsdUnsignedShort, varWord, {u"unsignedShort"}},
      {Of<TXsUnsignedInt>, rtkLongWord, xsdUnsignedInt, varLongWord, {u"unsignedInt"}},
      {Of<TXsUnsignedLong>, rtkUInt64, xsdUnsignedLong, varUInt64, {u"unsignedLong"}},
      {Of<TXsFloat>, rtkSingle, xsdFloat, varDouble, {u"float"}},
      {Of<TXsDouble>, rtkDouble, xsdDouble, varDouble, {u"double"}},
      {Of<TXsDecimal>, rtkExtended, xsdDecimal, varDouble, {u"decimal"}},
      {Of<TXsString>, rtkWString, xsdString, varOleStr, {u"string"}},
      {Of<TXsBase64Binary>, rtkAString, xsdBase64Binary, varString, {u"base64Binary"}},
      {Of<TXsHexBinary>, rtkAString, xsdHexBinary, varString, {u"hexBinary"}},
      {Of<TXsDateTime>, rtkDatetime, xsdDateTime, varDate, {u"dateTime"}},
      {Of<TXsDate>, rtkDate, xsdDate, varDate, {u"date"}},
      {Of<TXsTime>, rtkTime, xsdTime, varDate, {u"time"}},
      {Of<TXsDuration>, rtkString, xsdDuration, varDate, {u"duration"}},
  };
  for (const TBuiltinRow& r : LXsRecords) RegisterBuiltin(r);

  const TBuiltinRow LSimpleTypes[] = {
      {Of<TKvSimpleType<bool>>, rtkClass, xsdBoolean, varBoolean, {u"boolean"}},
      {Of<TKvSimpleType<int8_t>>, rtkClass, xsdByte, varShortInt, {u"byte"}},
      {Of<TKvSimpleType<int16_t>>, rtkClass, xsdShort, varSmallint, {u"short"}},
      {Of<TKvSimpleType<Integer>>, rtkClass, xsdInt, varInteger, {u"int"}},
      {Of<TKvSimpleType<Int64>>, rtkClass, xsdLong, varInt64, {u"long"}},
      {Of<TKvSimpleType<Byte>>, rtkClass, xsdUnsignedByte, varByte, {u"unsignedByte"}},
      {Of<TKvSimpleType<Word>>, rtkClass, xsdUnsignedShort, varWord, {u"unsignedShort"}},
      {Of<TKvSimpleType<Cardinal>>, rtkClass, xsdUnsignedInt, varLongWord, {u"unsignedInt"}},
      {Of<TKvSimpleType<UInt64>>, rtkClass, xsdUnsignedLong, varUInt64, {u"unsignedLong"}},
      {Of<TKvSimpleType<float>>, rtkClass, xsdFloat, varDouble, {u"float"}},
      {Of<TKvSimpleType<double>>, rtkClass, xsdDouble, varDouble, {u"double"}},
      {Of<TKvSimpleType<Extended>>, rtkClass, xsdDecimal, varDouble, {u"decimal"}},
      {Of<TKvSimpleType<String>>, rtkClass, xsdString, varOleStr, {u"string"}},
      {Of<TKvSimpleType<AnsiString>>, rtkClass, xsdBase64Binary, varString, {u"base64Binary"}},
      {Of<TKvSimpleType<RawByteString>>, rtkClass, xsdBase64Binary, varString, {u"base64Binary"}},
      {Of<TKvSimpleType<TDateTime>>, rtkClass, xsdDateTime, varDate, {u"dateTime"}},
      {Of<TKvSimpleType<TDate>>, rtkClass, xsdDate, varDate, {u"date"}},
      {Of<TKvSimpleType<TTime>>, rtkClass, xsdTime, varDate, {u"time"}},
  };
  for (const TBuiltinRow& r : LSimpleTypes) RegisterBuiltin(r);
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvTypeInfo

TKvMainTypeKind TKvTypeInfo::MainTypeKind() const { return TKvTypes::ToMainTypeKind(FTypeKind); }

std::vector<String> TKvTypeInfo::SchemaNames() const {
  TReadLock g(State().Lock);
  return FSchemaNames;
}

String TKvTypeInfo::SchemaName(const String& ASimpleTypePrefix) const {
  auto* LRec = static_cast<PKvTypeRec>(FTypeRec);
  if (FIsVirtual && LRec && LRec->Info != this) return LRec->Info->SchemaName(ASimpleTypePrefix);
  String LFirst;
  bool LCustom;
  {
    // Aliases replace the names and the flag together.
    TReadLock g(State().Lock);
    if (!FSchemaNames.empty()) LFirst = FSchemaNames.front();
    LCustom = FHasCustomSchemaName;
  }
  if (LCustom) return LFirst;
  if (!ASimpleTypePrefix.empty() && FIsXMLSchemaSimpleType) return ASimpleTypePrefix + u':' + LFirst;
  return LFirst;
}

TKvTypeInfo* TKvTypeInfo::VirtualType(TKvSchemaDataType ASchemaTypeKind) {
  TTypeKind LKind = VirtualKindOf(ASchemaTypeKind);
  if (PKvTypeRec r = TKvTypes::FindByFullName(FFullName, {LKind})) return r->Info;
  bool LCreated = false;
  PKvTypeRec r = TKvTypes::AddTypeRec(FRttiInfo, FShortName, FFullName, TKvTypes::ToTypeKind(LKind),
                                      TKvTypes::ToVarType(LKind), xsdComplexType, {}, LKind,
                                      static_cast<PKvTypeRec>(FTypeRec), &LCreated);
  if (LCreated) r->Info->FSchemaType = ASchemaTypeKind;
  return r->Info;
}

void TKvTypeInfo::SetDefaultSchemaName(const String& AName) {
  TKvTypesState& s = State();
  TWriteLock g(s.Lock);
  std::vector<String> LNames{AName};
  for (const String& n : FSchemaNames)
    if (n != AName) LNames.push_back(n);
  ReindexSchemaNames(s, this, FSchemaNames, LNames);
  FSchemaNames = std::move(LNames);
  FHasCustomSchemaName = true;
}

void TKvTypeInfo::SetDefaultSchemaNameAt0(const String& AName, TVarType AVarType) {
  TKvTypesState& s = State();
  TWriteLock g(s.Lock);
  std::vector<String> LNames = FSchemaNames;
  if (LNames.empty())
    LNames.push_back(AName);
  else
    LNames.front() = AName;
  ReindexSchemaNames(s, this, FSchemaNames, LNames);
  FSchemaNames = std::move(LNames);
  FVarType = AVarType;
}

// ---------------------------------------------------------------------------
// Registration

namespace {

// The element type of an array, a string list or a list class (its First).
TKvTypeInfo* ElementTypeOf(const TRttiType* AType, TKvTypeKind AKind, const String& AFullName) {
  TInProgress LGuard(AType->Handle());
  const TTypeKind LOwnKind = AType->TypeKind();
  if (AKind == rtkArray && LOwnKind == tkArray)
    return ElementInfo(static_cast<const TRttiArrayType*>(AType)->ElementType());
  if (AKind == rtkDynArray && LOwnKind == tkDynArray)
    return ElementInfo(static_cast<const TRttiDynamicArrayType*>(AType)->ElementType());
  if (AKind == rtkClass && AType->IsInstance()) {
    TClass LClass = AType->AsInstance()->MetaclassType();
    if (LClass && LClass->InheritsFrom(TStrings::StaticClass())) return TKvTypes::GetTypeInfo<String>();
    if (Contains(AFullName, u"List") || (LClass && LClass->InheritsFrom(TPointerList::StaticClass())))
      if (const TRttiMethod* m = AType->GetMethod(u"First")) return ElementInfo(m->ReturnType());
  }
  return nullptr;
}

// Adds the schema names a type of kind AKind is known by to ANames, in
// order of preference; the schema type they stand for. ASimpleName and
// ASimpleType are the simple kinds' own.
TKvSchemaDataType AddSchemaNames(const TRttiType* AType, TKvTypeKind AKind, const String& AShortName,
                                 const String& AFullName, TKvTypeInfo* E, const String& ASimpleName,
                                 TKvSchemaDataType ASimpleType, std::vector<String>& ANames) {
  const PTypeInfo T = AType->Handle();
  const bool LGeneric = Contains(AFullName, u"<");
  TKvSchemaDataType LCandidate = xsdComplexType;
  const TKvSchemaDataType LArrayType =
      E && E->IsSimpleTypeKind() ? xsdArrayOfSimpleType : xsdArrayOfComplexType;
  switch (AKind) {
    case rtkEnumeration:
    case rtkSet:
      AddName(ANames, TKvTypes::CalculateSchemaName(T, AFullName));
      LCandidate = xsdInt;
      break;
    case rtkVariant:
      AddName(ANames, u"any");
      break;
    case rtkArray:
    case rtkDynArray:
      if (AType->IsPublicType() && !LGeneric) {
        AddName(ANames, TKvTypes::CalculateSchemaName(T, AFullName));
      } else {
        if (E) AddName(ANames, u"ArrayOf" + UpperFirst(E->SchemaName(String())));
        AddName(ANames, TKvTypes::CalculateSchemaName(T, AFullName));
      }
      LCandidate = LArrayType;
      break;
    case rtkRecord:
      AddName(ANames, TKvTypes::CalculateSchemaName(T, AFullName));
      AddName(ANames, AShortName);
      break;
    case rtkClass:
      if (E) {
        if (!AType->IsPublicType() || LGeneric)
          AddName(ANames, u"ListOf" + UpperFirst(E->SchemaName(String())));
        else if (AFullName.starts_with(u"System."))
          AddName(ANames, TKvTypes::CalculateSchemaName(T, AShortName));
        LCandidate = LArrayType;
      }
      AddName(ANames, TKvTypes::CalculateSchemaName(T, AFullName));
      AddName(ANames, AShortName);
      break;
    case rtkUnknown:
    case rtkInterface:
    case rtkPointer:
    case rtkMethod:
    case rtkProcedure:
    case rtkException:
    case rtkClassRef:
      AddName(ANames, TKvTypes::CalculateSchemaName(T, AFullName));
      break;
    default:  // the simple kinds with a schema name of their own
      AddName(ANames, ASimpleName);
      LCandidate = ASimpleType;
      break;
  }
  return LCandidate;
}

}  // namespace

TKvTypes::PKvTypeRec TKvTypes::AddTypeRec(const TRttiType* AType, const String& AShortName, const String& AFullName,
                                          TKvTypeKind AKind, TVarType AVarType, TKvSchemaDataType ASchemaType,
                                          const std::vector<String>& ASchemaNames, TTypeKind AVirtualKind,
                                          PKvTypeRec AParent, bool* ACreated) {
  if (ACreated) *ACreated = false;
  if (!AType) throw Exception(SNoRttiInfoFound);
  TKvTypesState& s = State();
  PTypeInfo T = AType->Handle();
  const TTypeKind LOwnKind = AType->TypeKind();
  TKvTypeKind Kn = AKind;
  TTypeKind LFiling = LOwnKind;
  if (AVirtualKind != tkUnknown) {
    Kn = ToTypeKind(LOwnKind);
    LFiling = AVirtualKind;
  }
  if (static_cast<int>(LFiling) >= KKindCount) throw Exception(SNoRttiInfoFound);
  const bool LGeneric = Contains(AFullName, u"<");

  // Everything this registration needs registered is registered now,
  // outside the lock.
  TKvTypeInfo* E = ElementTypeOf(AType, Kn, AFullName);

  TKvSchemaDataType Dd = xsdComplexType;
  const String Nd = ToSchemaType(AKind, &Dd);
  std::vector<String> LNames = ASchemaNames;
  const TKvSchemaDataType LCandidate = AddSchemaNames(AType, Kn, AShortName, AFullName, E, Nd, Dd, LNames);
  const TKvSchemaDataType LSchemaType = ASchemaNames.empty() ? LCandidate : ASchemaType;

  PKvTypeRec LRec = nullptr;
  {
    TWriteLock g(s.Lock);
    for (PKvTypeRec r = s.First[LFiling]; r; r = r->Next)
      if (r->Info->Handle() == T || r->Info->FullName() == AFullName) {
        LRec = r;
        break;
      }
    if (!LRec) {
      // Nothing is appended until both are filled: a failure leaves the
      // lists as they were.
      std::unique_ptr<TKvTypeInfo> LInfoHolder(new TKvTypeInfo());
      std::unique_ptr<TKvTypeRec> LRecHolder(new TKvTypeRec());
      TKvTypeInfo* LInfo = LInfoHolder.get();
      LRec = LRecHolder.get();
      LInfo->FRttiInfo = AType;
      LInfo->FTypeInfo = T;
      LInfo->FShortName = AShortName;
      LInfo->FFullName = AFullName;
      LInfo->FSchemaNames = std::move(LNames);
      LInfo->FSchemaType = LSchemaType;
      LInfo->FTypeKind = AKind;
      LInfo->FVarType = AVarType;
      LInfo->FIsVirtual = AVirtualKind != tkUnknown;
      LInfo->FIsGeneric = LGeneric;
      LInfo->FTypeRec = AParent ? AParent : LRec;
      LInfo->FArrElmTypeInfo = E;
      LInfo->FIsXMLSchemaSimpleType =
          Dd >= xsdByte && Dd <= xsdDuration && !LInfo->FSchemaNames.empty() && LInfo->FSchemaNames.front() == Nd;
      LRec->Info = LInfoHolder.release();
      LRecHolder.release();
      if (s.Last[LFiling])
        s.Last[LFiling]->Next = LRec;
      else
        s.First[LFiling] = LRec;
      s.Last[LFiling] = LRec;
      const TRecMeta LMeta{s.NextSeq++, LFiling, LRec};
      s.Meta.emplace(LInfo, LMeta);
      IndexAdd(s.ByFullName, LInfo->FFullName, LMeta);
      IndexAdd(s.ByShortName, LInfo->FShortName, LMeta);
      for (const String& n : LInfo->FSchemaNames) {
        IndexAdd(s.BySchemaName, n, LMeta);
        PublishSchemaName(s, n);
      }
      if (ACreated) *ACreated = true;
    }
    // The first record of a type under its own kind answers for it.
    if (LFiling == LOwnKind) T->InitRegistryData(LRec);
  }

  if (AType->IsInstance() && !LRec->Parent.load(std::memory_order_acquire)) {
    if (const TRttiInstanceType* LBase = AType->AsInstance()->BaseInstanceType()) {
      PKvTypeRec LParent = FindTypeRec(LBase);
      if (!LParent)
        LParent = AddTypeRec(LBase, LBase->Name(), FullNameOf(LBase), AKind, AVarType, xsdComplexType, {});
      PKvTypeRec LExpected = nullptr;
      LRec->Parent.compare_exchange_strong(LExpected, LParent, std::memory_order_acq_rel);
    }
  }
  return LRec;
}

TKvTypes::PKvTypeRec TKvTypes::AddRttiTypeRec(const TRttiType* AType, TKvTypeKind AKind, TVarType AVarType,
                                              TKvSchemaDataType ASchemaType,
                                              const std::vector<String>& ASchemaNames) {
  if (!AType) throw Exception(SNoRttiInfoFound);
  if (AKind == rtkUnknown) AKind = ToTypeKind(AType->TypeKind());
  if (AVarType == varEmpty) AVarType = IsSimpleTypeKind(AKind) ? ToVarType(AKind) : varUnknown;
  return AddTypeRec(AType, AType->Name(), FullNameOf(AType), AKind, AVarType, ASchemaType, ASchemaNames);
}

TKvTypes::PKvTypeRec TKvTypes::AddTypeInfoTypeRec(PTypeInfo ATypeInfo, TKvTypeKind AKind, TVarType AVarType,
                                                  TKvSchemaDataType ASchemaType,
                                                  const std::vector<String>& ASchemaNames) {
  // A description without a name is not a type one can register.
  const TRttiType* R = TRttiContext().GetType(ATypeInfo);
  if (!R || R->Name().empty()) throw Exception(SNoRttiInfoFound);
  return AddRttiTypeRec(R, AKind, AVarType, ASchemaType, ASchemaNames);
}

TKvTypeInfo* TKvTypes::RegisterTypeInfo(PTypeInfo ATypeInfo) {
  PKvTypeRec r = FindTypeRec(ATypeInfo);
  if (!r) r = AddTypeInfoTypeRec(ATypeInfo, rtkUnknown, varEmpty, xsdComplexType, {});
  return r->Info;
}

// ---------------------------------------------------------------------------
// Lookups

TKvTypes::PKvTypeRec TKvTypes::FindTypeRec(PTypeInfo ATypeInfo) {
  if (!ATypeInfo) return nullptr;
  TKvTypesState& s = State();
  if (void* r = ATypeInfo->RegistryData()) return static_cast<PKvTypeRec>(r);
  TTypeKind k = ATypeInfo->TypeKind();
  if (static_cast<int>(k) >= KKindCount) return nullptr;
  TReadLock g(s.Lock);
  for (PKvTypeRec r = s.First[k]; r; r = r->Next)
    if (r->Info->Handle() == ATypeInfo) return r;
  return nullptr;
}

TKvTypes::PKvTypeRec TKvTypes::FindByFullName(const String& AName, const TTypeKindArray& AKinds) {
  return FindIndexed(&TKvTypesState::ByFullName, AName, AKinds);
}

TKvTypes::PKvTypeRec TKvTypes::FindByShortName(const String& AName, const TTypeKindArray& AKinds) {
  return FindIndexed(&TKvTypesState::ByShortName, AName, AKinds);
}

TKvTypes::PKvTypeRec TKvTypes::FindBySchemaName(const String& AName, const TTypeKindArray& AKinds) {
  size_t p = AName.find(u':');
  StringView LName(AName);
  if (p != String::npos) LName = LName.substr(p + 1);
  return FindSchemaName(LName, TKvNameHash()(LName), AKinds);
}

TKvTypeInfo* TKvTypes::GetTypeInfo(TClass AClass) {
  return AClass ? GetTypeInfo(TRttiContext().GetType(AClass)) : nullptr;
}

TKvTypeInfo* TKvTypes::GetTypeInfo(TKvSimpleTypeKind ATypeKind) {
  switch (ATypeKind) {
    case rtkByte: return GetTypeInfo<Byte>();
    case rtkWord: return GetTypeInfo<Word>();
    case rtkLongWord: return GetTypeInfo<Cardinal>();
    case rtkUInt64: return GetTypeInfo<UInt64>();
    case rtkShortInt: return GetTypeInfo<ShortInt>();
    case rtkSmallInt: return GetTypeInfo<SmallInt>();
    case rtkLongInt: return GetTypeInfo<Integer>();
    case rtkInt64: return GetTypeInfo<Int64>();
    case rtkSingle: return GetTypeInfo<Single>();
    case rtkDouble: return GetTypeInfo<Double>();
    case rtkExtended: return GetTypeInfo<Extended>();
    case rtkChar:
    case rtkWChar: return GetTypeInfo<Char>();
    case rtkAChar: return GetTypeInfo<AnsiChar>();
    case rtkString: return GetTypeInfo<String>();
    case rtkAString: return GetTypeInfo<AnsiString>();
    case rtkWString: return GetTypeInfo(WideStringTypeInfo());
    case rtkBoolean: return GetTypeInfo<Boolean>();
    case rtkDate: return GetTypeInfo<TDate>();
    case rtkTime: return GetTypeInfo<TTime>();
    case rtkDatetime: return GetTypeInfo<TDateTime>();
    case rtkUnknown:
    case rtkEnumeration:
    case rtkSet:
    case rtkVariant: return GetTypeInfo<Variant>();
    default: return nullptr;
  }
}

TKvTypeInfo* TKvTypes::GetTypeInfo(const String& AName, TKvTypeNameType ANameType, bool ARaiseIfNotFound,
                                   TKvMainTypeKind AKind) {
  if (AName.empty()) {
    if (ARaiseIfNotFound) throw Exception(SKvFindQTypeNoName);
    return nullptr;
  }
  TKvTypesState& s = State();
  TRttiContext LContext;
  const TRttiType* R = nullptr;
  if (ANameType == tntQualifiedName) {
    R = LContext.FindType(AName);
  } else if (ANameType == tntSchemaName) {
    if (KnownMiss(s, AName, AKind)) {
      if (ARaiseIfNotFound) throw Exception(Format(SKvFindQTypeFailed, {AName}));
      return nullptr;
    }
    // Both read before the lookup: a change during it makes the miss stale.
    const uint64_t LGeneration = s.SchemaGeneration.load(std::memory_order_acquire);
    const size_t LRttiCount = KvRtti::NamedTypeCount();
    // The qualified names that DecodeQName gives, built on the stack for
    // the usual lengths; without a separator both give the same name.
    Char LBuffer[256];
    String LLong;
    Char* q = LBuffer;
    if (AName.size() >= std::size(LBuffer)) {
      LLong.resize(AName.size() + 1);
      q = LLong.data();
    }
    const TSchemaNameParts LParts(AName);
    const StringView LName = StringView(AName).substr(LParts.Start);
    const StringView q0(q, QualifiedNameOf(AName, LParts, 0, q));
    R = LContext.FindType(q0);
    if (!R && (LParts.LastSep[0] != StringView::npos || LParts.LastSep[1] != StringView::npos))
      R = LContext.FindType(StringView(q, QualifiedNameOf(AName, LParts, 1, q)));
    if (!R && AName.front() == u'T') R = LContext.FindType(AName);
    if (!R) {
      if (PKvTypeRec r = FindSchemaName(LName, TKvNameHash()(LName), KindsOf(AKind))) return r->Info;
      RememberMiss(AName, AKind, LGeneration, LRttiCount);
      if (ARaiseIfNotFound) throw Exception(Format(SKvFindQTypeFailed, {AName}));
      return nullptr;
    }
  }
  if (R) return GetTypeInfo(R);
  const TTypeKindArray& LKinds = KindsOf(AKind);
  PKvTypeRec r = nullptr;
  switch (ANameType) {
    case tntTypeName: r = FindByShortName(AName, LKinds); break;
    case tntQualifiedName: r = FindByFullName(AName, LKinds); break;
    case tntSchemaName: break;  // answered above
  }
  if (r) return r->Info;
  if (ARaiseIfNotFound) throw Exception(Format(SKvFindQTypeFailed, {AName}));
  return nullptr;
}

TKvTypeKind TKvTypes::GetTypeKind(const String& AName, TKvTypeNameType ANameType, TKvTypeKind ADefKind) {
  TKvTypeInfo* t = GetTypeInfo(AName, ANameType, false, mtkUnknown);
  return t ? t->TypeKind() : ADefKind;
}

TVarType TKvTypes::GetVarType(const String& AName, TKvTypeNameType ANameType, TVarType ADefVarType) {
  TKvTypeInfo* t = GetTypeInfo(AName, ANameType, false, mtkUnknown);
  return t ? t->VarType() : ADefVarType;
}

// ---------------------------------------------------------------------------
// Schema names

String TKvTypes::CalculateSchemaName(PTypeInfo ATypeInfo, const String& AName) {
  if (AName.find(cKvQSeperators[0]) != String::npos) {
    if (!ATypeInfo) AssertFail(String(SQSeperatorInTypeName) + AName + u")");
    return ATypeInfo->Name();
  }
  String LResult = AName;
  String LGeneric;
  if (Contains(LResult, u"<")) {
    std::vector<String> LPieces;
    String LPiece;
    for (Char c : LResult) {
      if (c == u'<' || c == u',') {
        if (!LPiece.empty()) LPieces.push_back(std::move(LPiece));
        LPiece.clear();
      } else {
        LPiece += c;
      }
    }
    if (!LPiece.empty()) LPieces.push_back(std::move(LPiece));
    for (size_t i = 1; i < LPieces.size(); ++i) {
      String p;
      for (Char c : LPieces[i])
        if (c != u'>') p += c;
      TKvTypeInfo* t = GetTypeInfo(p, tntQualifiedName, false, mtkUnknown);
      p = t ? t->SchemaName(String()) : CalculateSchemaName(ATypeInfo, p);
      if (!LGeneric.empty()) LGeneric += cKvQSeperators[0];
      LGeneric += p;
    }
    LResult = LPieces.empty() ? String() : LPieces.front();
  }
  std::vector<String> LParts;
  size_t b = 0;
  while (b <= LResult.size()) {
    size_t e = LResult.find(u'.', b);
    if (e == String::npos) e = LResult.size();
    if (e > b) LParts.push_back(LResult.substr(b, e - b));
    b = e + 1;
  }
  if (!LParts.empty() && (LParts.back().front() == u'T' || LParts.back().front() == u'I'))
    LParts.back().erase(0, 1);
  LResult.clear();
  for (size_t i = 0; i < LParts.size(); ++i) {
    if (i) LResult += cKvQSeperators[0];
    LResult += LParts[i];
  }
  if (!LGeneric.empty()) LResult += cKvQSeperators[0] + LGeneric;
  return LResult;
}

void TKvTypes::DecodeQName(const String& AValue, Char ASep, String& AQualifiedName, String& ATypeName) {
  size_t c = AValue.find(u':');
  const String v = c == String::npos ? AValue : AValue.substr(c + 1);
  size_t p = v.rfind(ASep);
  if (p == String::npos) {
    ATypeName = u"T" + v;
    AQualifiedName = ATypeName;
    return;
  }
  ATypeName = u"T" + v.substr(p + 1);
  String LUnit = v.substr(0, p + 1);
  for (Char& ch : LUnit)
    if (ch == ASep) ch = u'.';
  AQualifiedName = LUnit + ATypeName;
}

void TKvTypes::RegisterTypeAlias(PTypeInfo ATypeInfo, const String& AAlias) {
  RegisterTypeAlias(ATypeInfo, std::vector<String>{AAlias});
}

void TKvTypes::RegisterTypeAlias(PTypeInfo ATypeInfo, const std::vector<String>& AAliasses) {
  if (!ATypeInfo || AAliasses.empty()) return;
  TKvTypeInfo* LInfo = GetTypeInfo(ATypeInfo);
  TKvTypesState& s = State();
  TWriteLock g(s.Lock);
  std::vector<String> LNames;
  for (String a : AAliasses) {
    for (Char& ch : a)
      if (ch == u'.') ch = cKvQSeperators[0];
    LNames.push_back(std::move(a));
  }
  const size_t LAliasCount = LNames.size();
  for (const String& n : LInfo->FSchemaNames) {
    bool LTaken = false;
    for (size_t i = 0; i < LAliasCount && !LTaken; ++i) LTaken = SameText(LNames[i], n);
    if (!LTaken) LNames.push_back(n);
  }
  ReindexSchemaNames(s, LInfo, LInfo->FSchemaNames, LNames);
  LInfo->FSchemaNames = std::move(LNames);
  LInfo->FHasCustomSchemaName = true;
}

// ---------------------------------------------------------------------------
// Serializers

void TKvTypes::RegisterTypeSerializers(PTypeInfo ATypeInfo, TKvDataSerializationFormatType AFormat,
                                       void* ASerializerInfo, TKvSerializerInfoRelease ARelease) {
  const int f = static_cast<int>(AFormat);
  if (f < 0 || f >= KvDataSerializationFormatCount) throw Exception(Format(SFormatNotSupported, {IntToStr(f)}));
  PTypeInfo LType = ATypeInfo ? ATypeInfo : TypeInfo<TKvNilType>();
  PKvTypeRec r = FindTypeRec(LType);
  if (!r) r = AddTypeInfoTypeRec(LType, rtkUnknown, varEmpty, xsdComplexType, {});
  if (!ASerializerInfo) return;
  TKvSerializerInfoRelease LOldRelease = r->SerializerRelease[f].exchange(ARelease);
  void* LOld = r->Serializer[f].exchange(ASerializerInfo);
  if (LOld && LOld != ASerializerInfo && LOldRelease) LOldRelease(LOld);
}

void* TKvTypes::FindSerializers(TKvTypeInfo* ATypeInfo, TKvDataSerializationFormatType AFormat) {
  const int f = static_cast<int>(AFormat);
  if (f < 0 || f >= KvDataSerializationFormatCount) return nullptr;
  if (!ATypeInfo) ATypeInfo = GetTypeInfo<TKvNilType>();
  for (auto r = static_cast<PKvTypeRec>(ATypeInfo->FTypeRec); r; r = r->Parent.load(std::memory_order_acquire))
    if (void* p = r->Serializer[f].load(std::memory_order_acquire)) return p;
  if (ATypeInfo->ShortName() != u"TKvNilType") return FindSerializers(GetTypeInfo<TKvNilType>(), AFormat);
  return nullptr;
}

void TKvTypes::Finalize() {
  std::lock_guard<std::recursive_mutex> g(CreateLock());
  TKvTypesState* s = GState.exchange(nullptr, std::memory_order_acq_rel);
  if (!s) return;
  for (int k = 0; k < KKindCount; ++k) {
    for (PKvTypeRec r = s->First[k]; r;) {
      PKvTypeRec LNext = r->Next;
      for (int f = 0; f < KvDataSerializationFormatCount; ++f) {
        void* p = r->Serializer[f].load();
        TKvSerializerInfoRelease LRelease = r->SerializerRelease[f].load();
        if (p && LRelease) LRelease(p);
      }
      PTypeInfo t = r->Info->Handle();
      if (t && t->RegistryData() == r) t->ResetRegistryData();
      delete r->Info;
      delete r;
      r = LNext;
    }
  }
  s->Lock->Free();
  delete s;
}

// ---------------------------------------------------------------------------
// Kind mappings

TKvTypeKind TKvTypes::ToTypeKind(TTypeKind AValue) {
  static constexpr TKvTypeKind LMap[KKindCount] = {
      rtkUnknown, rtkLongInt, rtkChar, rtkEnumeration, rtkExtended, rtkString, rtkSet, rtkClass,
      rtkMethod, rtkWChar, rtkAString, rtkWString, rtkVariant, rtkArray, rtkRecord, rtkInterface,
      rtkInt64, rtkDynArray, rtkWString, rtkClassRef, rtkPointer, rtkProcedure, rtkRecord};
  const int k = static_cast<int>(AValue);
  if (k < 0 || k >= KKindCount) AssertFail(Format(SCannotConvertToTypeKind, {IntToStr(k)}));
  return LMap[k];
}

TKvTypeKind TKvTypes::ToTypeKind(TVarType AValue) {
  if (AValue & varArray) return rtkDynArray;
  switch (AValue) {
    case varSmallint: return rtkSmallInt;
    case varInteger: return rtkLongInt;
    case varSingle: return rtkSingle;
    case varDouble: return rtkDouble;
    case varCurrency: return rtkExtended;
    case varDate: return rtkDatetime;
    case varOleStr: return rtkWString;
    case varDispatch: return rtkInterface;
    case varBoolean: return rtkBoolean;
    case varVariant: return rtkVariant;
    case varUnknown: return rtkInterface;
    case varDecimal: return rtkDouble;
    case varShortInt: return rtkShortInt;
    case varByte: return rtkByte;
    case varWord: return rtkWord;
    case varLongWord: return rtkLongWord;
    case varInt64: return rtkInt64;
    case varUInt64: return rtkUInt64;
    case varStrArg: return rtkWString;
    case varString: return rtkString;
    case varAny: return rtkVariant;
    case varUString: return rtkWString;
    default: return rtkUnknown;
  }
}

TKvMainTypeKind TKvTypes::ToMainTypeKind(TKvTypeKind AValue) {
  switch (AValue) {
    case rtkByte:
    case rtkWord:
    case rtkLongWord:
    case rtkUInt64:
    case rtkShortInt:
    case rtkSmallInt:
    case rtkLongInt:
    case rtkInt64:
    case rtkEnumeration:
    case rtkSet: return mtkInteger;
    case rtkSingle:
    case rtkDouble:
    case rtkExtended: return mtkFloat;
    case rtkChar:
    case rtkAChar:
    case rtkWChar:
    case rtkString:
    case rtkAString:
    case rtkWString: return mtkString;
    case rtkBoolean: return mtkBoolean;
    case rtkDate:
    case rtkTime:
    case rtkDatetime: return mtkDateTime;
    case rtkArray:
    case rtkDynArray: return mtkArray;
    case rtkRecord:
    case rtkClass: return mtkStructure;
    case rtkUnknown: return mtkUnknown;
    default: return mtkOther;  // rtkVariant, rtkInterface .. rtkClassRef
  }
}

TKvMainTypeKind TKvTypes::ToMainTypeKind(TTypeKind AValue) { return ToMainTypeKind(ToTypeKind(AValue)); }

TKvMainTypeKind TKvTypes::ToMainTypeKind(TVarType AValue) {
  if (AValue & varArray) return mtkArray;
  switch (AValue) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64: return mtkInteger;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDecimal:
    case 273: return mtkFloat;
    case varDate: return mtkDateTime;
    case varOleStr:
    case varStrArg:
    case varString:
    case varUString: return mtkString;
    case varDispatch:
    case varUnknown: return mtkOther;
    case varBoolean: return mtkBoolean;
    default: return mtkUnknown;
  }
}

TVarType TKvTypes::ToVarType(TKvTypeKind AValue) {
  switch (AValue) {
    case rtkUnknown: return varEmpty;
    case rtkByte: return varByte;
    case rtkWord: return varWord;
    case rtkLongWord: return varLongWord;
    case rtkUInt64: return varUInt64;
    case rtkShortInt: return varShortInt;
    case rtkSmallInt: return varSmallint;
    case rtkLongInt: return varInteger;
    case rtkInt64: return varInt64;
    case rtkSingle: return varSingle;
    case rtkDouble: return varDouble;
    case rtkExtended: return varCurrency;
    case rtkChar:
    case rtkAChar: return varString;
    case rtkWChar: return varUString;
    case rtkString:
    case rtkAString: return varString;
    case rtkWString: return varUString;
    case rtkBoolean: return varBoolean;
    case rtkEnumeration:
    case rtkSet: return varInteger;
    case rtkDate:
    case rtkTime:
    case rtkDatetime: return varDate;
    case rtkVariant: return varVariant;
    case rtkArray:
    case rtkDynArray: return varEmpty;
    case rtkClass: return varObject;
    case rtkInterface: return varUnknown;
    default: throw Exception(SCannotConvertToVarType);
  }
}

TVarType TKvTypes::ToVarType(TTypeKind AValue) { return ToVarType(ToTypeKind(AValue)); }

String TKvTypes::ToSchemaType(TKvTypeKind ATypeKind, PKvSchemaDataType DataType) {
  TKvSchemaDataType d = xsdComplexType;
  const char16_t* n = u"any";
  switch (ATypeKind) {
    case rtkByte: d = xsdUnsignedByte, n = u"unsignedByte"; break;
    case rtkWord: d = xsdUnsignedShort, n = u"unsignedShort"; break;
    case rtkLongWord: d = xsdUnsignedInt, n = u"unsignedInt"; break;
    case rtkUInt64: d = xsdUnsignedLong, n = u"unsignedLong"; break;
    case rtkShortInt: d = xsdByte, n = u"byte"; break;
    case rtkSmallInt: d = xsdShort, n = u"short"; break;
    case rtkLongInt: d = xsdInt, n = u"int"; break;
    case rtkInt64: d = xsdLong, n = u"long"; break;
    case rtkSingle: d = xsdFloat, n = u"float"; break;
    case rtkDouble: d = xsdDouble, n = u"double"; break;
    case rtkExtended: d = xsdDecimal, n = u"decimal"; break;
    case rtkChar:
    case rtkAChar:
    case rtkWChar:
    case rtkString:
    case rtkWString: d = xsdString, n = u"string"; break;
    case rtkAString: d = xsdBase64Binary, n = u"base64Binary"; break;
    case rtkBoolean: d = xsdBoolean, n = u"boolean"; break;
    case rtkDate: d = xsdDate, n = u"date"; break;
    case rtkTime: d = xsdTime, n = u"time"; break;
    case rtkDatetime: d = xsdDateTime, n = u"dateTime"; break;
    default: break;
  }
  if (DataType) *DataType = d;
  return n;
}

String TKvTypes::ToSchemaType(TVarType AVarType, PKvSchemaDataType DataType) {
  if (AVarType & varArray) {
    TKvSchemaDataType e = xsdComplexType;
    String n = u"ArrayOf" + UpperFirst(ToSchemaType(static_cast<TVarType>(AVarType & varTypeMask), &e));
    if (DataType) *DataType = e == xsdComplexType ? xsdArrayOfComplexType : xsdArrayOfSimpleType;
    return n;
  }
  TKvSchemaDataType d = xsdComplexType;
  const char16_t* n = nullptr;
  switch (AVarType) {
    case varNull:
    case varRecord:
    case varObject:
    case varAny: d = xsdComplexType, n = u"any"; break;
    case varSmallint: d = xsdShort, n = u"short"; break;
    case varInteger: d = xsdInt, n = u"int"; break;
    case varSingle: d = xsdFloat, n = u"float"; break;
    case varDouble:
    case varCurrency: d = xsdDouble, n = u"double"; break;
    case varDate: d = xsdDateTime, n = u"dateTime"; break;
    case varOleStr:
    case varString:
    case varUString: d = xsdString, n = u"string"; break;
    case varBoolean: d = xsdBoolean, n = u"boolean"; break;
    case varShortInt: d = xsdByte, n = u"byte"; break;
    case varByte: d = xsdUnsignedByte, n = u"unsignedByte"; break;
    case varWord: d = xsdUnsignedShort, n = u"unsignedShort"; break;
    case varLongWord: d = xsdUnsignedInt, n = u"unsignedInt"; break;
    case varInt64: d = xsdLong, n = u"long"; break;
    case varUInt64: d = xsdUnsignedLong, n = u"unsignedLong"; break;
    default: throw Exception(Format(SCannotConvertToSchemaType, {Integer(AVarType)}));
  }
  if (DataType) *DataType = d;
  return n;
}

bool TKvTypes::IsSimpleTypeKind(TKvTypeKind ATypeKind) { return ATypeKind >= rtkByte && ATypeKind <= rtkVariant; }

bool TKvTypes::IsSimpleTypeKind(TKvMainTypeKind ATypeKind) {
  return ATypeKind >= mtkInteger && ATypeKind <= mtkDateTime;
}

bool TKvTypes::IsSimpleTypeKind(TTypeKind ATypeKind) {
  switch (ATypeKind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkFloat:
    case tkString:
    case tkSet:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkVariant:
    case tkInt64:
    case tkUString: return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Variants

TKvTypeKind TKvTypes::VarTypeKind(const Variant& AValue) { return ToTypeKind(AValue.VarType()); }

TKvMainTypeKind TKvTypes::VarMainTypeKind(const Variant& AValue) { return ToMainTypeKind(VarTypeKind(AValue)); }

String TKvTypes::VarSchemaType(const Variant& AValue, PKvSchemaDataType DataType) {
  return ToSchemaType(AValue.VarType(), DataType);
}

TKvTypeInfo* TKvTypes::VarTypeInfo(const Variant& AValue) {
  const TVarType LCode = AValue.VarType();
  if (LCode & varArray) {
    switch (LCode & varTypeMask) {
      case varSmallint: return GetTypeInfo<std::vector<SmallInt>>();
      case varInteger: return GetTypeInfo<std::vector<Integer>>();
      case varSingle: return GetTypeInfo<std::vector<Single>>();
      case varDouble:
      case varDecimal: return GetTypeInfo<std::vector<Double>>();
      case varCurrency: return GetTypeInfo<TExtendedDynArray>();
      case varDate: return GetTypeInfo<TDateTimeDynArray>();
      case varOleStr:
      case varStrArg:
      case varUString: return GetTypeInfo(ArrayOfWideString());
      case varBoolean: return GetTypeInfo<std::vector<Boolean>>();
      case varShortInt: return GetTypeInfo<std::vector<ShortInt>>();
      case varByte: return GetTypeInfo<std::vector<Byte>>();
      case varWord: return GetTypeInfo<std::vector<Word>>();
      case varLongWord: return GetTypeInfo<std::vector<Cardinal>>();
      case varInt64: return GetTypeInfo<std::vector<Int64>>();
      case varUInt64: return GetTypeInfo<TUInt64DynArray>();
      case varString: return GetTypeInfo<std::vector<String>>();
      default: return GetTypeInfo<TVariantDynArray>();
    }
  }
  switch (LCode) {
    case varSmallint: return GetTypeInfo<SmallInt>();
    case varInteger: return GetTypeInfo<Integer>();
    case varSingle: return GetTypeInfo<Single>();
    case varDouble:
    case varDecimal: return GetTypeInfo<Double>();
    case varCurrency: return GetTypeInfo<Extended>();
    case varDate: return GetTypeInfo<TDateTime>();
    case varOleStr:
    case varStrArg:
    case varUString: return GetTypeInfo(WideStringTypeInfo());
    case varBoolean: return GetTypeInfo<Boolean>();
    case varShortInt: return GetTypeInfo<ShortInt>();
    case varByte: return GetTypeInfo<Byte>();
    case varWord: return GetTypeInfo<Word>();
    case varLongWord: return GetTypeInfo<Cardinal>();
    case varInt64: return GetTypeInfo<Int64>();
    case varUInt64: return GetTypeInfo<UInt64>();
    case varString: return GetTypeInfo<String>();
    default: return GetTypeInfo<Variant>();
  }
}

TKvDataSerializationFormatType GetDataSerializationFormat(const String& AName) {
  for (int i = 0; i < KvDataSerializationFormatCount; ++i)
    if (SameText(AName, KvDataSerializationFormatType[i])) return static_cast<TKvDataSerializationFormatType>(i);
  throw Exception(Format(SFormatNotSupported, {AName}));
}

}  // namespace Korvane
