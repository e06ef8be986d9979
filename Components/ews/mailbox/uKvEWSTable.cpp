#include "uKvEWSTable.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "uKvEWSClasses.h"
#include "uKvEWSProps.h"
#include "uKvEWSTexts.h"
#include "uKvXMLSchema.h"
#include "uKvXMLUtils.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestriction, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestrictionList, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestrictionAnd, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestrictionOr, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestrictionNot, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestrictionExists, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestrictionCompare, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestrictionCompareFields, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestrictionBitMask, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRestrictionContent, u"uKvEWSTable")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSTable, u"uKvEWSTable")

void KvDescribeType(TKvTypeTag<TKvEWSContainmentMode>, TRttiBuilder<TKvEWSContainmentMode>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSContainmentMode")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"cm"))
      .EnumNames({u"cmFullString", u"cmPrefixed", u"cmSubstring", u"cmPrefixOnWords", u"cmExactPhrase"});
}
KV_RTTI_REGISTER(TKvEWSContainmentMode)

void KvDescribeType(TKvTypeTag<TKvEWSContainmentComparison>, TRttiBuilder<TKvEWSContainmentComparison>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSContainmentComparison")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"cc"))
      .EnumNames({u"ccExact", u"ccIgnoreCase", u"ccIgnoreNonSpacingCharacters",
                  u"ccIgnoreCaseAndNonSpacingCharacters"});
}
KV_RTTI_REGISTER(TKvEWSContainmentComparison)

// ---------------------------------------------------------------------------
// Restrictions

namespace {

// The text of SaveToStream.
class TTextWriter final : public TKvEWSRestrictionWriter {
 public:
  explicit TTextWriter(TKvStringStream* AStream) : FStream(AStream) {}
  void Open(const String& AName, std::initializer_list<TAttribute> AAttributes) override {
    FStream->Add(u"<" + AName + Attributes(AAttributes) + u">");
  }
  void Close(const String& AName) override { FStream->Add(u"</" + AName + u">"); }
  void Empty(const String& AName, std::initializer_list<TAttribute> AAttributes) override {
    FStream->Add(u"<" + AName + Attributes(AAttributes) + u" />");
  }
  void Field(PKvEWSFieldDef ADef) override { WriteFieldURI(ADef, FStream); }
  void Foreign(IKvEWSRestriction* ARestriction) override { ARestriction->SaveToStream(FStream); }

 private:
  static String Attributes(std::initializer_list<TAttribute> AAttributes) {
    String r;
    for (const TAttribute& a : AAttributes) r += u" " + String(a.Name) + u"=\"" + KvStrToXML(a.Value, true, true) + u"\"";
    return r;
  }
  TKvStringStream* FStream;
};

// Met a restriction of another implementation: the nodes give way to its text.
struct TForeignMet {};

// Nodes below the element of a request; the document escapes on its save.
class TNodeWriter final : public TKvEWSRestrictionWriter {
 public:
  explicit TNodeWriter(TKvDOMElement* AParent) : FOpen{AParent} {}
  void Open(const String& AName, std::initializer_list<TAttribute> AAttributes) override {
    FOpen.push_back(Add(AName, AAttributes));
  }
  void Close(const String&) override { FOpen.pop_back(); }
  void Empty(const String& AName, std::initializer_list<TAttribute> AAttributes) override { Add(AName, AAttributes); }
  void Field(PKvEWSFieldDef ADef) override { WriteFieldURI(ADef, FOpen.back()); }
  void Foreign(IKvEWSRestriction*) override { throw TForeignMet{}; }

 private:
  TKvDOMElement* Add(const String& AName, std::initializer_list<TAttribute> AAttributes) {
    TKvDOMElement* e = FOpen.back()->AddElement(AName);
    for (const TAttribute& a : AAttributes) e->SetAttribute(a.Name, a.Value);
    return e;
  }
  std::vector<TKvDOMElement*> FOpen;
};

// A constant's value as it is: the XML form of the value, unescaped (a
// string's own text).
String ConstantText(const Variant& AValue) {
  const TVarType t = AValue.VarType();
  if (t == varOleStr || t == varString || t == varUString) return AValue.AsString();
  return KvXMLToStr(KvVariantToXML(AValue));
}

}  // namespace

void KvEWSWriteRestriction(IKvEWSRestriction* ARestriction, TKvDOMElement* AParent) {
  if (auto* LOwn = dynamic_cast<TKvEWSRestriction*>(ARestriction)) {
    try {
      TNodeWriter LWriter(AParent);
      LOwn->Write(LWriter);
      return;
    } catch (const TForeignMet&) {
      // The text below replaces the elements written so far.
    }
  }
  TKvStringStream* LStream = TKvStringStream::Create(1200, 16);
  try {
    ARestriction->SaveToStream(LStream);
    AParent->SetInnerXML(LStream->AsWidestring());
  } catch (...) {
    LStream->Free();
    throw;
  }
  LStream->Free();
}

HRESULT TKvEWSRestriction::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRestriction>(this, AIID, AObj)) return S_OK;
  return TKvEWSObject::QueryInterface(AIID, AObj);
}

void TKvEWSRestriction::SaveToStream(TKvStringStream* AStream) {
  TTextWriter LWriter(AStream);
  Write(LWriter);
}

bool TKvEWSRestriction::Holds(const TKvEWSRestriction* ATarget) const {
  if (this == ATarget) return true;
  std::vector<TKvEWSRestriction*> LChildren;
  Children(LChildren);
  return std::any_of(LChildren.begin(), LChildren.end(), [&](TKvEWSRestriction* c) { return c->Holds(ATarget); });
}

void TKvEWSRestriction::CheckNotHeld(IKvEWSRestriction* ARestriction) const {
  // A restriction of another kind cannot hold one of ours.
  auto* LOther = dynamic_cast<TKvEWSRestriction*>(ARestriction);
  if (LOther && LOther->Holds(this)) throw Exception(_cKvEWSRestrictionContainsItself);
}

PKvEWSFieldDef TKvEWSRestriction::Registered(const TKvEWSFieldDef& AFieldDef) { return GetFieldDef(AFieldDef); }

void TKvEWSRestriction::WriteField(PKvEWSFieldDef ADef, TKvEWSRestrictionWriter& AWriter) {
  if (!ADef) throw Exception(_cKvEWSRestrictionIncomplete);
  AWriter.Field(ADef);
}

void TKvEWSRestriction::WriteInner(IKvEWSRestriction* ARestriction, TKvEWSRestrictionWriter& AWriter) {
  if (!ARestriction) throw Exception(_cKvEWSRestrictionIncomplete);
  if (auto* LOwn = dynamic_cast<TKvEWSRestriction*>(ARestriction))
    LOwn->Write(AWriter);
  else
    AWriter.Foreign(ARestriction);
}

String TKvEWSRestriction::OperatorName(TKvEWSRestrictionOperator AOperator) {
  switch (AOperator) {
    case TKvEWSRestrictionOperator::opIsEqualTo: return u"t:IsEqualTo";
    case TKvEWSRestrictionOperator::opIsNotEqualTo: return u"t:IsNotEqualTo";
    case TKvEWSRestrictionOperator::opIsGreaterThan: return u"t:IsGreaterThan";
    case TKvEWSRestrictionOperator::opIsGreaterThanOrEqualTo: return u"t:IsGreaterThanOrEqualTo";
    case TKvEWSRestrictionOperator::opIsLessThan: return u"t:IsLessThan";
    case TKvEWSRestrictionOperator::opIsLessThanOrEqualTo: return u"t:IsLessThanOrEqualTo";
  }
  throw Exception(_cKvEWSRestrictionIncomplete);
}

void TKvEWSRestrictionList::AddEntry(IKvEWSRestriction* ARestriction) {
  if (!ARestriction) return;
  CheckNotHeld(ARestriction);
  FRestrictions.emplace_back(ARestriction);
}

void TKvEWSRestrictionList::RemoveEntry(IKvEWSRestriction* ARestriction) {
  auto it = std::find_if(FRestrictions.begin(), FRestrictions.end(),
                         [&](const TIntf<IKvEWSRestriction>& r) { return r.get() == ARestriction; });
  if (it != FRestrictions.end()) FRestrictions.erase(it);
}

void TKvEWSRestrictionList::Children(std::vector<TKvEWSRestriction*>& AList) const {
  for (const auto& r : FRestrictions)
    if (auto* c = dynamic_cast<TKvEWSRestriction*>(r.get())) AList.push_back(c);
}

void TKvEWSRestrictionList::WriteList(const char16_t* AElement, TKvEWSRestrictionWriter& AWriter) {
  const String LName(AElement);
  AWriter.Open(LName);
  for (const auto& r : FRestrictions) WriteInner(r.get(), AWriter);
  AWriter.Close(LName);
}

HRESULT TKvEWSRestrictionAnd::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRestrictionAnd>(this, AIID, AObj)) return S_OK;
  return TKvEWSRestriction::QueryInterface(AIID, AObj);
}

HRESULT TKvEWSRestrictionOr::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRestrictionOr>(this, AIID, AObj)) return S_OK;
  return TKvEWSRestriction::QueryInterface(AIID, AObj);
}

HRESULT TKvEWSRestrictionNot::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRestrictionNot>(this, AIID, AObj)) return S_OK;
  return TKvEWSRestriction::QueryInterface(AIID, AObj);
}

void TKvEWSRestrictionNot::SetRestriction(IKvEWSRestriction* ARestriction) {
  if (ARestriction) CheckNotHeld(ARestriction);
  FRestriction = ARestriction;
}

void TKvEWSRestrictionNot::Children(std::vector<TKvEWSRestriction*>& AList) const {
  if (auto* c = dynamic_cast<TKvEWSRestriction*>(FRestriction.get())) AList.push_back(c);
}

void TKvEWSRestrictionNot::Write(TKvEWSRestrictionWriter& AWriter) {
  if (!FRestriction) throw Exception(_cKvEWSRestrictionIncomplete);
  AWriter.Open(u"t:Not");
  WriteInner(FRestriction.get(), AWriter);
  AWriter.Close(u"t:Not");
}

HRESULT TKvEWSRestrictionExists::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRestrictionExists>(this, AIID, AObj)) return S_OK;
  return TKvEWSRestriction::QueryInterface(AIID, AObj);
}

void TKvEWSRestrictionExists::Write(TKvEWSRestrictionWriter& AWriter) {
  if (!FFieldDef) throw Exception(_cKvEWSRestrictionIncomplete);
  AWriter.Open(u"t:Exists");
  WriteField(FFieldDef, AWriter);
  AWriter.Close(u"t:Exists");
}

HRESULT TKvEWSRestrictionCompare::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRestrictionCompare>(this, AIID, AObj)) return S_OK;
  return TKvEWSRestriction::QueryInterface(AIID, AObj);
}

void TKvEWSRestrictionCompare::Write(TKvEWSRestrictionWriter& AWriter) {
  if (!FFieldDef) throw Exception(_cKvEWSRestrictionIncomplete);
  // Taken first: a value that cannot be written leaves the stream as it was.
  const String LName = OperatorName(FOperator), LValue = ConstantText(FValue);
  AWriter.Open(LName);
  WriteField(FFieldDef, AWriter);
  AWriter.Open(u"t:FieldURIOrConstant");
  AWriter.Empty(u"t:Constant", {{u"Value", LValue}});
  AWriter.Close(u"t:FieldURIOrConstant");
  AWriter.Close(LName);
}

HRESULT TKvEWSRestrictionCompareFields::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRestrictionCompareFields>(this, AIID, AObj)) return S_OK;
  return TKvEWSRestriction::QueryInterface(AIID, AObj);
}

void TKvEWSRestrictionCompareFields::Write(TKvEWSRestrictionWriter& AWriter) {
  if (!FFieldDef1 || !FFieldDef2) throw Exception(_cKvEWSRestrictionIncomplete);
  const String LName = OperatorName(FOperator);
  AWriter.Open(LName);
  WriteField(FFieldDef1, AWriter);
  AWriter.Open(u"t:FieldURIOrConstant");
  WriteField(FFieldDef2, AWriter);
  AWriter.Close(u"t:FieldURIOrConstant");
  AWriter.Close(LName);
}

HRESULT TKvEWSRestrictionBitMask::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRestrictionBitMask>(this, AIID, AObj)) return S_OK;
  return TKvEWSRestriction::QueryInterface(AIID, AObj);
}

void TKvEWSRestrictionBitMask::Write(TKvEWSRestrictionWriter& AWriter) {
  if (!FFieldDef) throw Exception(_cKvEWSRestrictionIncomplete);
  AWriter.Open(u"t:Excludes");
  WriteField(FFieldDef, AWriter);
  AWriter.Empty(u"t:Bitmask", {{u"Value", KvCardinalToXML(static_cast<Cardinal>(FBitMask & 0xFFFFFFFFu))}});
  AWriter.Close(u"t:Excludes");
}

HRESULT TKvEWSRestrictionContent::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRestrictionContent>(this, AIID, AObj)) return S_OK;
  return TKvEWSRestriction::QueryInterface(AIID, AObj);
}

void TKvEWSRestrictionContent::Write(TKvEWSRestrictionWriter& AWriter) {
  if (!FFieldDef) throw Exception(_cKvEWSRestrictionIncomplete);
  AWriter.Open(u"t:Contains",
               {{u"ContainmentMode", KvEWSValueToText<TKvEWSContainmentMode>(FContainmentMode)},
                {u"ContainmentComparison", KvEWSValueToText<TKvEWSContainmentComparison>(FContainmentComparison)}});
  WriteField(FFieldDef, AWriter);
  AWriter.Empty(u"t:Constant", {{u"Value", FValue}});
  AWriter.Close(u"t:Contains");
}

// ---------------------------------------------------------------------------
// The table

namespace {

constexpr char16_t cNoServerCopy[] = u"The table keeps no server copy of its rows!";
constexpr char16_t cRowNotInPage[] = u"The row is not in its page!";
constexpr char16_t cNoProperty[] = u"There is no property with the name: ";
constexpr char16_t cOffsetNotAdvancing[] =
    u"The server's next page offset (%d) does not pass the offset of the page it answered (%d)!";

// Puts the wrapper of every item of an element array of schema class T
// into AWrappers, by its node; the number of items walked.
using TRowWalk = Integer (*)(TObject* AArray, std::unordered_map<TObject*, TKvXMLSchemaElement*>& AWrappers);

template <class T>
Integer WalkRows(TObject* AArray, std::unordered_map<TObject*, TKvXMLSchemaElement*>& AWrappers) {
  auto* LArray = static_cast<TKvXMLSchemaElementArray<T*>*>(AArray);
  const Integer n = LArray->Count();
  for (Integer i = 0; i < n; ++i)
    if (T* e = LArray->GetItem(i)) {
      TObject* LNode = e->NativeElement();
      AWrappers.emplace(LNode ? LNode : KvDOMImplementor(e->AsElement()), e);
    }
  return n;
}

// The element arrays of the row containers, by their class: the walk of
// each and the class of its items. The run-time types describe the arrays'
// properties but not their members, so each array class is walked through
// its own instance of the template.
struct TRowArrayKind {
  TRowWalk Walk;
  TClass Item;
};
const std::unordered_map<TClass, TRowArrayKind>& RowArrayKinds() {
  static const std::unordered_map<TClass, TRowArrayKind> LKinds = [] {
    std::unordered_map<TClass, TRowArrayKind> m;
    auto Add = [&m]<class T>(T*) {
      m.emplace(TKvXMLSchemaElementArray<T*>::StaticClass(), TRowArrayKind{&WalkRows<T>, T::StaticClass()});
    };
    Add(static_cast<TEwsFolder*>(nullptr));
    Add(static_cast<TEwsCalendarFolder*>(nullptr));
    Add(static_cast<TEwsContactsFolder*>(nullptr));
    Add(static_cast<TEwsSearchFolder*>(nullptr));
    Add(static_cast<TEwsTasksFolder*>(nullptr));
    Add(static_cast<TEwsItem*>(nullptr));
    Add(static_cast<TEwsMessage*>(nullptr));
    Add(static_cast<TEwsCalendarItem*>(nullptr));
    Add(static_cast<TEwsContactItem*>(nullptr));
    Add(static_cast<TEwsDistributionList*>(nullptr));
    Add(static_cast<TEwsMeetingMessage*>(nullptr));
    Add(static_cast<TEwsMeetingRequestMessage*>(nullptr));
    Add(static_cast<TEwsMeetingResponseMessage*>(nullptr));
    Add(static_cast<TEwsMeetingCancellationMessage*>(nullptr));
    Add(static_cast<TEwsTask*>(nullptr));
    Add(static_cast<TEwsPostItem*>(nullptr));
    Add(static_cast<TEwsRoleMemberItem*>(nullptr));
    Add(static_cast<TEwsNetworkItem*>(nullptr));
    Add(static_cast<TEwsAbchPersonItem*>(nullptr));
    return m;
  }();
  return LKinds;
}

}  // namespace

TKvEWSTable::TKvEWSTable(TComponent* ACreator, bool AKeepCreatorAlive) : TKvEWSObject(ACreator, AKeepCreatorAlive) {
  FPagedDataSupported = true;
  FRow = -1;
  FFields = New<TKvEWSFields>(this, [this](TKvEWSGetDataElmSource ASource, bool ACreate) {
    return GetRowData(ASource, ACreate);
  });
}

TKvEWSTable::~TKvEWSTable() {
  FRestriction = nullptr;
  KvFree(std::exchange(FFields, nullptr));
  FRowElm = nullptr;
  FRowsElm = nullptr;
  ForgetRowWrappers();
  KvFree(std::exchange(FRoot, nullptr));
}

void TKvEWSTable::ForgetRowWrappers() {
  FRowWrappers.clear();
  FIndexedArrays.clear();
  FArrayOfName = nullptr;
  FArrayName.clear();
  // The slots stay for the next page: a block of their size from the heap
  // costs more than the page's lookups.
  FRowsMade = 0;
  for (TRowObject& r : FRowObjects)
    if (const TRowObject LRow = std::exchange(r, TRowObject()); LRow.Node) KvFree(LRow.Wrapper);
}

size_t TKvEWSTable::RowSlotOf(const TKvDOMElement* ANode) const {
  const size_t m = FRowObjects.size() - 1;
  size_t i = static_cast<size_t>((reinterpret_cast<uintptr_t>(ANode) >> 3) * 0x9E3779B97F4A7C15ull >> FRowShift);
  while (FRowObjects[i].Node && FRowObjects[i].Node != ANode) i = (i + 1) & m;
  return i;
}

void TKvEWSTable::MakeRoomForRow() {
  if ((FRowsMade + 1) * 2 <= FRowObjects.size()) return;
  // The page's rows at once, as most reads read them all.
  const size_t LWanted = 2 * std::max(FRowsMade + 1, static_cast<size_t>(std::max(RowCount(), 0)));
  size_t LSize = 16;
  unsigned LShift = 60;
  while (LSize < LWanted || LSize <= FRowObjects.size()) {
    LSize *= 2;
    --LShift;
  }
  std::vector<TRowObject> LOld(LSize);
  LOld.swap(FRowObjects);
  FRowShift = LShift;
  for (const TRowObject& r : LOld)
    if (r.Node) FRowObjects[RowSlotOf(r.Node)] = r;
}

HRESULT TKvEWSTable::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSTableBase>(this, AIID, AObj)) return S_OK;
  return TKvEWSObject::QueryInterface(AIID, AObj);
}

Integer TKvEWSTable::RowCount() { return FRowsElm ? FRowsElm->ElementCount() : 0; }

void TKvEWSTable::SetData(TKvXMLSchemaElement* APage) {
  // The paging attributes are read before anything is replaced: a page
  // whose attributes do not read leaves the loaded one and its cursor.
  Integer LRecordCount = 0, LPageOffset = 0;
  bool LLastPage = false;
  try {
    TIntf<IKvDOMElement> LRootFolder = APage ? APage->AsElement()->ParentElement() : nullptr;
    LRecordCount = LRootFolder ? KvXMLToInt(LRootFolder->GetAttrib(u"TotalItemsInView")) : 0;
    LPageOffset = LRootFolder ? KvXMLToInt(LRootFolder->GetAttrib(u"IndexedPagingOffset")) : 0;
    LLastPage = LRootFolder && KvXMLToBool(LRootFolder->GetAttrib(u"IncludesLastItemInRange"));
  } catch (...) {
    if (APage != FRoot) KvFree(APage);
    throw;
  }
  ForgetRowWrappers();
  if (FRoot != APage) KvFree(std::exchange(FRoot, nullptr));
  FRoot = APage;
  FRowsElm = APage ? APage->AsElement() : nullptr;
  FRowsNative = dynamic_cast<TKvDOMElement*>(KvDOMImplementor(FRowsElm.get()));
  FRowElm = nullptr;
  FLoadedOffset = FAskedOffset;
  FRecordCount = LRecordCount;
  FPageOffset = LPageOffset;
  FLastPage = LLastPage;
  if (RowCount() > 0) {
    FRow = 0;
    FPageEOF = false;
  } else {
    FRow = -1;
    FPageEOF = true;
    // Nothing follows a page without rows, whatever the server says: a
    // read loop would otherwise stand before it for ever.
    FLastPage = true;
  }
}

void TKvEWSTable::ReadPage() {
  const Integer LRow = FRow, LRecordCount = FRecordCount, LPageOffset = FPageOffset;
  const bool LPageEOF = FPageEOF, LLastPage = FLastPage;
  FAskedOffset = FPageOffset;
  try {
    GetNextPage();
  } catch (...) {
    FRow = LRow;
    FPageEOF = LPageEOF;
    FRecordCount = LRecordCount;
    FPageOffset = LPageOffset;
    FLastPage = LLastPage;
    throw;
  }
}

void TKvEWSTable::SetActive(bool AValue) {
  FRowElm = nullptr;
  if (AValue) {
    const Integer LPageOffset = FPageOffset, LRecordCount = FRecordCount;
    const bool LLastPage = FLastPage;
    FPageOffset = 0;
    FRecordCount = 0;
    FLastPage = false;
    try {
      ReadPage();
    } catch (...) {
      FPageOffset = LPageOffset;
      FRecordCount = LRecordCount;
      FLastPage = LLastPage;
      throw;
    }
    return;
  }
  FPageOffset = 0;
  FRecordCount = 0;
  FLastPage = false;
  FRowsElm = nullptr;
  FRowsNative = nullptr;
  ForgetRowWrappers();
  KvFree(std::exchange(FRoot, nullptr));
  FRow = -1;
}

void TKvEWSTable::Open() {
  FRowElm = nullptr;
  if (!GetActive()) SetActive(true);
}

void TKvEWSTable::First() {
  FRowElm = nullptr;
  if (!GetActive() || FLoadedOffset != 0) {
    SetActive(true);
    return;
  }
  if (RowCount() >= 1) {
    FRow = 0;
    FPageEOF = false;
  } else {
    FRow = -1;
    FPageEOF = true;
  }
}

void TKvEWSTable::Next() {
  if (!GetActive()) return;
  FRowElm = nullptr;
  const Integer LRow = FRow;
  FRow = FRow + 1;
  FPageEOF = FRow >= RowCount();
  if (FPageEOF && !FLastPage && FPagedDataSupported) {
    FRow = LRow;
    FPageEOF = false;
    // A next offset that does not pass the loaded page's would ask for
    // rows already read, without end.
    if (FPageOffset <= FLoadedOffset)
      throw EEWSException(Format(cOffsetNotAdvancing, {FPageOffset, FLoadedOffset}));
    ReadPage();
    return;
  }
  if (FPageEOF) FRow = FRow - 1;
}

bool TKvEWSTable::Eof() { return FPagedDataSupported ? FPageEOF && FLastPage : FPageEOF; }

TIntf<IKvEWSRestriction> TKvEWSTable::CreateRestriction(TKvEWSRestrictionType ARestrictionType) {
  TKvEWSRestriction* R = nullptr;
  switch (ARestrictionType) {
    case TKvEWSRestrictionType::rtAnd: R = New<TKvEWSRestrictionAnd>(this, false); break;
    case TKvEWSRestrictionType::rtOr: R = New<TKvEWSRestrictionOr>(this, false); break;
    case TKvEWSRestrictionType::rtNot: R = New<TKvEWSRestrictionNot>(this, false); break;
    case TKvEWSRestrictionType::rtExists: R = New<TKvEWSRestrictionExists>(this, false); break;
    case TKvEWSRestrictionType::rtCompare: R = New<TKvEWSRestrictionCompare>(this, false); break;
    case TKvEWSRestrictionType::rtCompareFields: R = New<TKvEWSRestrictionCompareFields>(this, false); break;
    case TKvEWSRestrictionType::rtBitmask: R = New<TKvEWSRestrictionBitMask>(this, false); break;
    case TKvEWSRestrictionType::rtContent: R = New<TKvEWSRestrictionContent>(this, false); break;
  }
  if (!R) throw Exception(_cKvEWSUnsupportedRestrictionType);
  return TIntf<IKvEWSRestriction>(static_cast<IKvEWSRestriction*>(R));
}

bool TKvEWSTable::HasField(const TKvEWSFieldDef& AFieldDef) {
  TKvEWSField* LField = FFields->FindField(AFieldDef);
  if (!LField || !GetActive()) return LField != nullptr;
  TKvXMLSchemaElement* LRow = GetRowData(TKvEWSGetDataElmSource::desCurrent, true);
  return LRow->AsElement()->SelectSingleNode(LField->Path(), TKvDOMSelectOptions{soCaseInsensitive, soLocalName}) !=
         nullptr;
}

IKvDOMElement* TKvEWSTable::CurrentRowElement() {
  return GetRowData(TKvEWSGetDataElmSource::desCurrent, true)->AsElement();
}

TKvXMLSchemaElement* TKvEWSTable::GetRowData(TKvEWSGetDataElmSource ASource, bool ACreate) {
  Assert(ASource == TKvEWSGetDataElmSource::desCurrent, cNoServerCopy);
  if (FRow == -1 || !FRowsElm) {
    if (ACreate) throw Exception(_cKvEWSNoData);
    return nullptr;
  }
  if (FRowElm) return FRowElm;
  TIntf<IKvDOMElement> LNode;
  TKvDOMElement* LNative = nullptr;
  String LOtherName;
  const String* LLocalName = &LOtherName;
  if (FRowsNative) {
    LNative = FRowsNative->Elements()->GetElement(FRow);
    LLocalName = &LNative->LocalName();
    // A row read before: one probe.
    if (!FRowObjects.empty()) {
      const TRowObject& LSlot = FRowObjects[RowSlotOf(LNative)];
      if (LSlot.Node) {
        ++FRowLookupVisits;
        return FRowElm = LSlot.Wrapper;
      }
    }
  } else {
    LNode = FRowsElm->GetElements()->GetElement(Variant(FRow));
    LOtherName = LNode->GetLocalName();
  }
  if (!FArrayOfName || *LLocalName != FArrayName) {
    const TRttiType* LType = TRttiContext().GetType(FRoot->ClassType());
    const TRttiProperty* LProp = LType ? LType->GetProperty(NodeNameToPropName(*LLocalName)) : nullptr;
    if (!LProp) throw Exception(cNoProperty + *LLocalName);
    const auto* LPropType = dynamic_cast<const TRttiInstanceType*>(LProp->PropertyType());
    const auto& LKinds = RowArrayKinds();
    auto LKind = LPropType ? LKinds.find(LPropType->MetaclassType()) : LKinds.end();
    if (LKind == LKinds.end())
      throw Exception(Format(u"The property %s is not an element array!", {NodeNameToPropName(*LLocalName)}));
    TObject* LArray = LProp->GetValue(FRoot).AsObject();
    // A row that its element array does not list (a name in another
    // namespace) comes from the answer: an error, not a broken invariant.
    if (!LArray) throw Exception(cRowNotInPage);
    FArrayName = *LLocalName;
    FArrayOfName = LArray;
    FArrayKind = &LKind->second;
  }
  const auto* LKind = static_cast<const TRowArrayKind*>(FArrayKind);
  const std::optional<bool> LListed =
      LNative ? static_cast<TKvXMLSchemaArrayCore*>(FArrayOfName)->ListsNative(LNative) : std::nullopt;
  if (LListed) {
    // This DOM's own rows: the row's wrapper is made when the row is first
    // read, without listing its array or making the other rows' wrappers.
    ++FRowLookupVisits;
    if (!*LListed) throw Exception(cRowNotInPage);
    MakeRoomForRow();
    TKvXMLSchemaElement* LRow = KvCreate<TKvXMLSchemaElement>(LKind->Item, KvDOMIntf<IKvDOMElement>(LNative).get());
    FRowObjects[RowSlotOf(LNative)] = {LNative, LRow};
    ++FRowsMade;
    ++FRowLookupVisits;
    return FRowElm = LRow;
  }
  // Another DOM, or an array view that only its list can answer: the
  // array's own wrappers, every item of the array walked once per page.
  TObject* LKey = LNative ? static_cast<TObject*>(LNative) : KvDOMImplementor(LNode.get());
  if (std::find(FIndexedArrays.begin(), FIndexedArrays.end(), FArrayOfName) == FIndexedArrays.end()) {
    FRowLookupVisits += LKind->Walk(FArrayOfName, FRowWrappers);
    FIndexedArrays.push_back(FArrayOfName);
  }
  ++FRowLookupVisits;
  auto LFound = FRowWrappers.find(LKey);
  TKvXMLSchemaElement* LRow = LFound == FRowWrappers.end() ? nullptr : LFound->second;
  if (!LRow) throw Exception(cRowNotInPage);
  FRowElm = LRow;
  return FRowElm;
}

}  // namespace Korvane
