// The search filters of the find operations, written as EWS restriction XML,
// and the paged result table that the folder and item lists derive from.
#pragma once

#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "uKvEWSBase.h"

namespace Korvane {

// Texts without their prefixes ("FullString", "IgnoreCase").
void KvDescribeType(TKvTypeTag<TKvEWSContainmentMode>, TRttiBuilder<TKvEWSContainmentMode>& B);
void KvDescribeType(TKvTypeTag<TKvEWSContainmentComparison>, TRttiBuilder<TKvEWSContainmentComparison>& B);

inline constexpr char16_t _cKvEWSNoData[] = u"There is no data!";
inline constexpr char16_t _cKvEWSUnsupportedRestrictionType[] = u"Unsupported RestrictionType!";
inline constexpr char16_t _cKvEWSRestrictionContainsItself[] = u"A restriction cannot contain itself!";
inline constexpr char16_t _cKvEWSRestrictionIncomplete[] = u"The restriction is incomplete!";

// Where a restriction writes itself: as text at the end of a stream
// (SaveToStream) or as nodes below an element of a request. Attribute
// values are given as they are; the writer escapes what its form needs.
class TKvEWSRestrictionWriter {
 public:
  struct TAttribute {
    const char16_t* Name;
    String Value;
  };
  // An element that holds what is written until its Close.
  virtual void Open(const String& AName, std::initializer_list<TAttribute> AAttributes = {}) = 0;
  virtual void Close(const String& AName) = 0;
  // An element without content.
  virtual void Empty(const String& AName, std::initializer_list<TAttribute> AAttributes) = 0;
  // The field element of a definition (t:FieldURI, t:IndexedFieldURI or
  // t:ExtendedFieldURI).
  virtual void Field(PKvEWSFieldDef ADef) = 0;
  // A restriction of another implementation: only its text is known.
  virtual void Foreign(IKvEWSRestriction* ARestriction) = 0;

 protected:
  ~TKvEWSRestrictionWriter() = default;
};

// ARestriction written as nodes at the end of AParent (m:Restriction); one
// of another implementation, or holding one, through its text.
void KvEWSWriteRestriction(IKvEWSRestriction* ARestriction, TKvDOMElement* AParent);

class TKvEWSRestriction : public TKvEWSObject, public virtual IKvEWSRestriction {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestriction, TKvEWSObject)
  TKvEWSRestriction(TComponent* ACreator, bool AKeepCreatorAlive) : TKvEWSObject(ACreator, AKeepCreatorAlive) {}

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvEWSObject::_AddRef(); }
  int32_t _Release() override { return TKvEWSObject::_Release(); }

  // In this order after TKvEWSObject's slots. Writes without line breaks
  // at the end of AStream; raises "The restriction is incomplete!" when a
  // field or the inner restriction was never set.
  void SaveToStream(TKvStringStream* AStream) override;
  TKvEWSRestrictionType GetRestrictionType() override = 0;
  // The one writing of each kind, for the text and for the nodes alike.
  virtual void Write(TKvEWSRestrictionWriter& AWriter) = 0;

  TKvEWSRestrictionType RestrictionType() { return GetRestrictionType(); }
  // Whether ATarget is this restriction or one nested in it.
  bool Holds(const TKvEWSRestriction* ATarget) const;

 protected:
  virtual void Children(std::vector<TKvEWSRestriction*>& AList) const { (void)AList; }
  // Raises when ARestriction is, or holds, this restriction: the cycle
  // would never be written and would keep both alive.
  void CheckNotHeld(IKvEWSRestriction* ARestriction) const;
  // The registered definition of the record; its registry error when absent.
  static PKvEWSFieldDef Registered(const TKvEWSFieldDef& AFieldDef);
  static TKvEWSFieldDef Copy(PKvEWSFieldDef ADef) { return ADef ? *ADef : TKvEWSFieldDef(); }
  static void WriteField(PKvEWSFieldDef ADef, TKvEWSRestrictionWriter& AWriter);
  static void WriteInner(IKvEWSRestriction* ARestriction, TKvEWSRestrictionWriter& AWriter);
  static String OperatorName(TKvEWSRestrictionOperator AOperator);
};

// And and Or: the entries in the order they were added.
class TKvEWSRestrictionList : public TKvEWSRestriction {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestrictionList, TKvEWSRestriction)
  using TKvEWSRestriction::TKvEWSRestriction;

  void AddEntry(IKvEWSRestriction* ARestriction);
  // The first entry that is the same reference; nothing when absent.
  void RemoveEntry(IKvEWSRestriction* ARestriction);
  Integer RestrictionCount() const { return static_cast<Integer>(FRestrictions.size()); }

 protected:
  void Children(std::vector<TKvEWSRestriction*>& AList) const override;
  void WriteList(const char16_t* AElement, TKvEWSRestrictionWriter& AWriter);

 private:
  std::vector<TIntf<IKvEWSRestriction>> FRestrictions;
};

class TKvEWSRestrictionAnd : public TKvEWSRestrictionList, public virtual IKvEWSRestrictionAnd {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestrictionAnd, TKvEWSRestrictionList)
  using TKvEWSRestrictionList::TKvEWSRestrictionList;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  void Write(TKvEWSRestrictionWriter& AWriter) override { WriteList(u"t:And", AWriter); }
  TKvEWSRestrictionType GetRestrictionType() override { return TKvEWSRestrictionType::rtAnd; }
  void AddRestriction(IKvEWSRestriction* ARestriction) override { AddEntry(ARestriction); }
  void RemoveRestriction(IKvEWSRestriction* ARestriction) override { RemoveEntry(ARestriction); }
};

class TKvEWSRestrictionOr : public TKvEWSRestrictionList, public virtual IKvEWSRestrictionOr {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestrictionOr, TKvEWSRestrictionList)
  using TKvEWSRestrictionList::TKvEWSRestrictionList;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  void Write(TKvEWSRestrictionWriter& AWriter) override { WriteList(u"t:Or", AWriter); }
  TKvEWSRestrictionType GetRestrictionType() override { return TKvEWSRestrictionType::rtOr; }
  void AddRestriction(IKvEWSRestriction* ARestriction) override { AddEntry(ARestriction); }
  void RemoveRestriction(IKvEWSRestriction* ARestriction) override { RemoveEntry(ARestriction); }
};

class TKvEWSRestrictionNot : public TKvEWSRestriction, public virtual IKvEWSRestrictionNot {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestrictionNot, TKvEWSRestriction)
  using TKvEWSRestriction::TKvEWSRestriction;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  void Write(TKvEWSRestrictionWriter& AWriter) override;
  TKvEWSRestrictionType GetRestrictionType() override { return TKvEWSRestrictionType::rtNot; }
  void SetRestriction(IKvEWSRestriction* ARestriction) override;

 protected:
  void Children(std::vector<TKvEWSRestriction*>& AList) const override;

 private:
  TIntf<IKvEWSRestriction> FRestriction;
};

class TKvEWSRestrictionExists : public TKvEWSRestriction, public virtual IKvEWSRestrictionExists {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestrictionExists, TKvEWSRestriction)
  using TKvEWSRestriction::TKvEWSRestriction;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  void Write(TKvEWSRestrictionWriter& AWriter) override;
  TKvEWSRestrictionType GetRestrictionType() override { return TKvEWSRestrictionType::rtExists; }
  TKvEWSFieldDef GetFieldDef() override { return Copy(FFieldDef); }
  void SetFieldDef(const TKvEWSFieldDef& AValue) override { FFieldDef = Registered(AValue); }
  TKvEWSFieldDef FieldDef() { return GetFieldDef(); }

 private:
  PKvEWSFieldDef FFieldDef = nullptr;
};

class TKvEWSRestrictionCompare : public TKvEWSRestriction, public virtual IKvEWSRestrictionCompare {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestrictionCompare, TKvEWSRestriction)
  using TKvEWSRestriction::TKvEWSRestriction;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  void Write(TKvEWSRestrictionWriter& AWriter) override;
  TKvEWSRestrictionType GetRestrictionType() override { return TKvEWSRestrictionType::rtCompare; }
  TKvEWSRestrictionOperator GetOperator() override { return FOperator; }
  TKvEWSFieldDef GetFieldDef() override { return Copy(FFieldDef); }
  Variant GetValue() override { return FValue; }
  void SetFieldDef(const TKvEWSFieldDef& AValue) override { FFieldDef = Registered(AValue); }
  void SetOperator(TKvEWSRestrictionOperator AValue) override { FOperator = AValue; }
  void SetValue(const Variant& AValue) override { FValue = AValue; }
  TKvEWSFieldDef FieldDef() { return GetFieldDef(); }
  TKvEWSRestrictionOperator CompareOperator() { return GetOperator(); }
  Variant Value() { return GetValue(); }

 private:
  PKvEWSFieldDef FFieldDef = nullptr;
  TKvEWSRestrictionOperator FOperator = TKvEWSRestrictionOperator::opIsEqualTo;
  Variant FValue = Variant::Null();
};

class TKvEWSRestrictionCompareFields : public TKvEWSRestriction, public virtual IKvEWSRestrictionCompareFields {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestrictionCompareFields, TKvEWSRestriction)
  using TKvEWSRestriction::TKvEWSRestriction;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  void Write(TKvEWSRestrictionWriter& AWriter) override;
  TKvEWSRestrictionType GetRestrictionType() override { return TKvEWSRestrictionType::rtCompareFields; }
  TKvEWSRestrictionOperator GetOperator() override { return FOperator; }
  TKvEWSFieldDef GetFieldDef1() override { return Copy(FFieldDef1); }
  TKvEWSFieldDef GetFieldDef2() override { return Copy(FFieldDef2); }
  void SetOperator(TKvEWSRestrictionOperator AValue) override { FOperator = AValue; }
  void SetFieldDef1(const TKvEWSFieldDef& AValue) override { FFieldDef1 = Registered(AValue); }
  void SetFieldDef2(const TKvEWSFieldDef& AValue) override { FFieldDef2 = Registered(AValue); }
  TKvEWSRestrictionOperator CompareOperator() { return GetOperator(); }
  TKvEWSFieldDef FieldDef1() { return GetFieldDef1(); }
  TKvEWSFieldDef FieldDef2() { return GetFieldDef2(); }

 private:
  TKvEWSRestrictionOperator FOperator = TKvEWSRestrictionOperator::opIsEqualTo;
  PKvEWSFieldDef FFieldDef1 = nullptr;
  PKvEWSFieldDef FFieldDef2 = nullptr;
};

class TKvEWSRestrictionBitMask : public TKvEWSRestriction, public virtual IKvEWSRestrictionBitMask {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestrictionBitMask, TKvEWSRestriction)
  using TKvEWSRestriction::TKvEWSRestriction;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  // The mask's low 32 bits as an unsigned decimal: t:Bitmask takes no sign.
  void Write(TKvEWSRestrictionWriter& AWriter) override;
  TKvEWSRestrictionType GetRestrictionType() override { return TKvEWSRestrictionType::rtBitmask; }
  TKvEWSFieldDef GetFieldDef() override { return Copy(FFieldDef); }
  UInt64 GetBitMask() override { return FBitMask; }
  void SetFieldDef(const TKvEWSFieldDef& AValue) override { FFieldDef = Registered(AValue); }
  void SetBitMask(UInt64 AValue) override { FBitMask = AValue; }
  TKvEWSFieldDef FieldDef() { return GetFieldDef(); }
  UInt64 BitMask() { return GetBitMask(); }

 private:
  PKvEWSFieldDef FFieldDef = nullptr;
  UInt64 FBitMask = 0;
};

class TKvEWSRestrictionContent : public TKvEWSRestriction, public virtual IKvEWSRestrictionContent {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRestrictionContent, TKvEWSRestriction)
  using TKvEWSRestriction::TKvEWSRestriction;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  void Write(TKvEWSRestrictionWriter& AWriter) override;
  TKvEWSRestrictionType GetRestrictionType() override { return TKvEWSRestrictionType::rtContent; }
  TKvEWSContainmentMode GetContainmentMode() override { return FContainmentMode; }
  TKvEWSContainmentComparison GetContainmentComparison() override { return FContainmentComparison; }
  TKvEWSFieldDef GetFieldDef() override { return Copy(FFieldDef); }
  String GetValue() override { return FValue; }
  void SetContainmentMode(TKvEWSContainmentMode AValue) override { FContainmentMode = AValue; }
  void SetContainmentComparison(TKvEWSContainmentComparison AValue) override { FContainmentComparison = AValue; }
  void SetFieldDef(const TKvEWSFieldDef& AValue) override { FFieldDef = Registered(AValue); }
  void SetValue(const String& AValue) override { FValue = AValue; }
  TKvEWSFieldDef FieldDef() { return GetFieldDef(); }
  String Value() { return GetValue(); }
  TKvEWSContainmentMode ContainmentMode() { return GetContainmentMode(); }
  TKvEWSContainmentComparison ContainmentComparison() { return GetContainmentComparison(); }

 private:
  TKvEWSContainmentComparison FContainmentComparison = TKvEWSContainmentComparison::ccIgnoreCase;
  TKvEWSContainmentMode FContainmentMode = TKvEWSContainmentMode::cmFullString;
  PKvEWSFieldDef FFieldDef = nullptr;
  String FValue;
};

// ---------------------------------------------------------------------------
// The paged result table: one page of rows at a time, a cursor over them and
// the fields of the current row. A descendant posts the find in GetNextPage
// and hands the answer's row container to SetData.
class TKvEWSTable : public TKvEWSObject, public virtual IKvEWSTableBase {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSTable, TKvEWSObject)
  TKvEWSTable(TComponent* ACreator, bool AKeepCreatorAlive);
  ~TKvEWSTable() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvEWSObject::_AddRef(); }
  int32_t _Release() override { return TKvEWSObject::_Release(); }

  bool GetActive() override { return FRoot != nullptr; }
  TKvEWSFields* GetFields() override { return FFields; }
  void SetActive(bool AValue) override;
  bool Eof() override;
  Integer Count() override { return FRecordCount; }
  void Open() override;
  void First() override;
  void Next() override;
  TIntf<IKvEWSRestriction> CreateRestriction(TKvEWSRestrictionType ARestrictionType) override;
  void Filter(IKvEWSRestriction* ARestriction) override { FRestriction = ARestriction; }
  bool HasField(const TKvEWSFieldDef& AFieldDef) override;
  TKvEWSField* FindField(const TKvEWSFieldDef& AFieldDef) override { return FFields->FindField(AFieldDef); }
  TKvEWSField* FieldByName(const TKvEWSFieldDef& AFieldDef) override { return FFields->FieldByName(AFieldDef); }

  Integer RowCount();
  // Takes over APage (the typed row container of one answer).
  void SetData(TKvXMLSchemaElement* APage);
  TKvXMLSchemaElement* GetRowData(TKvEWSGetDataElmSource ASource, bool ACreate);

  TKvEWSFields* Fields() { return FFields; }
  bool Active() { return GetActive(); }
  Integer MaxEntriesPerPage() const { return FMaxEntriesPerPage; }
  void SetMaxEntriesPerPage(Integer AValue) { FMaxEntriesPerPage = AValue; }
  Integer RecordCount() const { return FRecordCount; }
  IKvEWSRestriction* Restriction() const { return FRestriction.get(); }

 protected:
  // Requests the page at FPageOffset and hands it to SetData.
  virtual void GetNextPage() = 0;
  // The current row's element; "There is no data!" without one.
  IKvDOMElement* CurrentRowElement();
  Integer PageOffset() const { return FPageOffset; }
  bool PagedDataSupported() const { return FPagedDataSupported; }
  void SetPagedDataSupported(bool AValue) { FPagedDataSupported = AValue; }
  // The row wrappers the row lookups have looked at so far (each wrapper
  // made, or each item of a page's element array walked for another DOM,
  // then one probe per lookup): a measure of their work that does not
  // depend on the machine's speed.
  Int64 RowLookupVisits() const { return FRowLookupVisits; }

 private:
  // GetNextPage at FPageOffset; an error leaves the loaded page and the
  // counters as they were.
  void ReadPage();

  TKvXMLSchemaElement* FRoot = nullptr;
  TIntf<IKvDOMElement> FRowsElm;
  bool FPageEOF = false;
  Integer FRow = -1;
  TKvXMLSchemaElement* FRowElm = nullptr;
  TKvEWSFields* FFields = nullptr;
  Integer FMaxEntriesPerPage = 50;
  Integer FRecordCount = 0;
  Integer FPageOffset = 0;
  bool FLastPage = false;
  TIntf<IKvEWSRestriction> FRestriction;
  bool FPagedDataSupported = true;
  // The offset the loaded page was asked at, and the one being asked.
  Integer FLoadedOffset = 0;
  Integer FAskedOffset = 0;
  // The wrappers of the loaded page's rows by their node, and the element
  // arrays already read into it: each array is walked once per page.
  std::unordered_map<TObject*, TKvXMLSchemaElement*> FRowWrappers;
  std::vector<TObject*> FIndexedArrays;
  Int64 FRowLookupVisits = 0;
  // The rows' element as this library's DOM node (nil for another DOM):
  // a row is then taken by its index without interface objects.
  TKvDOMElement* FRowsNative = nullptr;
  // The element array of the last row's name: rows of one kind follow
  // each other, and the name's property need not be looked up again.
  String FArrayName;
  TObject* FArrayOfName = nullptr;
  void ForgetRowWrappers();
  // The kind of FArrayOfName (its walk and its items' class).
  const void* FArrayKind = nullptr;
  // The wrappers of this DOM's own rows, made when each row is first read:
  // a table by the row's node (open addressing, a power of two of slots, at
  // most half of them used), so that no entry costs an allocation.
  struct TRowObject {
    const TKvDOMElement* Node = nullptr;
    TKvXMLSchemaElement* Wrapper = nullptr;
  };
  std::vector<TRowObject> FRowObjects;
  size_t FRowsMade = 0;
  unsigned FRowShift = 64;
  // The slot of ANode, or the free slot where it goes (FRowObjects not empty).
  size_t RowSlotOf(const TKvDOMElement* ANode) const;
  // Room for one more wrapper.
  void MakeRoomForRow();
};

}  // namespace Korvane
