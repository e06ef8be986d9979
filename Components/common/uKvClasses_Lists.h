// String lists that split a text, a key/description list, a collection of
// coded memos and an object list that holds one reference on counted objects.
#pragma once

#include "Rtl.h"

namespace Korvane {

inline constexpr char16_t _SMemoWithCodeExists[] = u"There already is a memo with code %s!";
inline constexpr char16_t _SNoMemoWithCode[] = u"There is no MemoItem with the code %s!";

class TKvStringList : public TStringList {
 public:
  KV_CLASS_OUT_OF_LINE(TKvStringList, TStringList)
  using TStringList::TStringList;
  // Sets the delimiter, clears the list and adds every non-empty run of
  // ASource between delimiters, neither trimmed nor unquoted.
  void Tokenize(const String& ASource, Char ADelimiter);
};

// Keys paired with descriptions, entry i with entry i; both lists compare
// without regard to case.
class TKvKeyDescStringList : public TComponent {
 public:
  KV_CLASS_OUT_OF_LINE(TKvKeyDescStringList, TComponent)
  explicit TKvKeyDescStringList(TComponent* AOwner);
  ~TKvKeyDescStringList() override;

  // Writing either list copies its lines only, so both stay unsorted and
  // without regard to case, entry i with entry i.
  TStrings* KeyValues() const { return FKeyValues; }
  void SetKeyValues(TStrings* AValue);
  TStrings* Descriptions() const { return FDescriptions; }
  void SetDescriptions(TStrings* AValue);

  void Clear();
  void AddItem(const String& AItem, const String& ADescription);
  void AddItem(Integer AItem, const String& ADescription);
  // The key is the new entry's index in decimal.
  void AddItem(const String& ADescription);
  void AddItems(TStrings* ADescriptions);
  // A 16- or 32-bit integer is looked up by its decimal form, anything else
  // by its text (Null and Empty as ""). "" when no key matches.
  String GetDescription(const Variant& AKeyValue) const;
  String GetStrKeyValue(const String& ADescription) const;
  // -1 when the description is missing or its key is no integer.
  Integer GetIntKeyValue(const String& ADescription) const;
  // From another key/description list both lists; from any string list its
  // lines as descriptions with the keys 0, 1, ...
  void Assign(TPersistent* ASource) override;

 private:
  TStringList* FKeyValues;
  TStringList* FDescriptions;
};

class TKvMemoList;

class TKvMemoListItem : public TCollectionItem {
 public:
  KV_CLASS_OUT_OF_LINE(TKvMemoListItem, TCollectionItem)
  explicit TKvMemoListItem(TCollection* ACollection);
  ~TKvMemoListItem() override;

  const String& Code() const { return FCode; }
  // EListError when another item of the collection has that code.
  void SetCode(const String& AValue);
  TStrings* Memo() const { return FMemo; }
  // Copies the lines only: the memo stays an unsorted list of its own.
  void SetMemo(TStrings* AValue);

 protected:
  void AssignTo(TPersistent* ADest) override;

 private:
  TStringList* FMemo;
  String FCode;
};

// Codes are unique, compared without regard to case.
class TKvMemoListItems : public TCollection {
 public:
  KV_CLASS_OUT_OF_LINE(TKvMemoListItems, TCollection)
  explicit TKvMemoListItems(TKvMemoList* AOwner);
  ~TKvMemoListItems() override;

  // EListError _SMemoWithCodeExists when the code is taken; AMemo (may be
  // nil) is copied.
  TKvMemoListItem* Add(const String& ACode, TStrings* AMemo = nullptr);
  TKvMemoListItem* Find(const String& ACode) const;
  Integer IndexOf(const String& ACode) const;
  Integer IndexOf(TKvMemoListItem* AItem) const;
  void Remove(const String& ACode);
  void Remove(TKvMemoListItem* AItem);
  void Remove(Integer AIdx);
  TKvMemoListItem* GetItem(Integer AIndex) const { return static_cast<TKvMemoListItem*>(TCollection::GetItem(AIndex)); }
  // Copies AValue into the item at AIndex.
  void SetItem(Integer AIndex, TKvMemoListItem* AValue) { GetItem(AIndex)->Assign(AValue); }
  String GetCode(Integer AIndex) const { return GetItem(AIndex)->Code(); }
  void SetCode(Integer AIndex, const String& AValue) { GetItem(AIndex)->SetCode(AValue); }

 protected:
  void AssignTo(TPersistent* ADest) override;
  TPersistent* GetOwner() override;

 private:
  TKvMemoList* FOwner;
};

class TKvMemoList : public TComponent {
 public:
  KV_CLASS_OUT_OF_LINE(TKvMemoList, TComponent)
  explicit TKvMemoList(TComponent* AOwner);
  ~TKvMemoList() override;

  TKvMemoListItems* Items() const { return FItems; }
  void SetItems(TKvMemoListItems* AValue) { FItems->Assign(AValue); }
  // The item's own memo; Exception _SNoMemoWithCode when no item has the code.
  TStrings* MemoByCode(const String& ACode) const;

 private:
  TKvMemoListItems* FItems;
};

// Owns its objects, except that a TInterfacedObject, or a TKvObject whose
// AutoDestroy is true, gets one reference while it is in the list and one
// release when it leaves (deleted or extracted); the list never frees such
// an object itself. A caller that extracts one holds its own reference first.
class TKvObjectList : public TObjectList<TObject> {
 public:
  KV_CLASS_OUT_OF_LINE(TKvObjectList, TObjectList<TObject>)
  using TObjectList<TObject>::TObjectList;
  // Out of line (as Add), so that a unit naming the list does not compile
  // the list template's members.
  ~TKvObjectList() override;
  // Answers AObject.
  TObject* Add(TObject* AObject);

 protected:
  void Notify(TObject*& AItem, TCollectionNotification AAction) override;
};

}  // namespace Korvane
