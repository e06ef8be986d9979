// Unit uKvGlobalVars: named variables shared by any code of the process,
// values held as variants or references to objects, each keyed by a name
// (case ignored) and a thread id (0: the whole process; any other id is a
// scope its callers choose, as a rule a thread's id).
//
// Every operation that searches or changes the list holds one recursive
// critical section that all lists share; Lock and Unlock let a caller hold
// it across several calls. Count, GetItem and the items' properties take no
// lock: an item is read or changed safely only while the caller holds Lock,
// since another thread may free it (RemoveValue, Clear) once it is released.
#pragma once

#include "Rtl.h"

namespace Korvane {

inline constexpr char16_t SKvGlobalVarNotFound[] = u"There is no global value \"%s\".";
inline constexpr char16_t SKvGlobalVarIsObject[] = u"The global variable \"%s\" is an object variable!";
inline constexpr char16_t SKvGlobalVarIsNoObject[] = u"The global variable \"%s\" is not an object variable!";
inline constexpr char16_t SKvGlobalVarNoObjectRef[] = u"The global variable \"%s\" does not reference an object!";

enum TKvVarGetOption : uint8_t { goNone,
                                 goCreate,
                                 goRaise };

class TKvVarItem : public TObject {
 public:
  KV_CLASS(TKvVarItem, TObject, u"uKvGlobalVars")
  TKvVarItem(Cardinal AThreadID, const String& AName);

  Cardinal ThreadID() const { return FThreadID; }
  const String& Name() const { return FName; }
  bool IsObject() const { return FIsObject; }

  // The readers answer 0, empty or false for a Null or unassigned value; a
  // value the conversion cannot turn into the type raises its variant error.
  // Every setter makes the item a value variable, but SetAsObject.
  const Variant& Value() const { return FValue; }
  void SetValue(const Variant& AValue);
  String AsString() const;
  void SetAsString(const String& AValue);
  Integer AsInteger() const;
  void SetAsInteger(Integer AValue);
  bool AsBoolean() const;
  void SetAsBoolean(bool AValue);
  double AsFloat() const;
  void SetAsFloat(double AValue);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime AValue);
  // Raises "... does not reference an object!" unless IsObject; nil while
  // the value is Null or unassigned.
  TObject* AsObject() const;
  // Kept at full pointer width; the list never frees the object.
  void SetAsObject(TObject* AValue);

 private:
  Cardinal FThreadID;
  String FName;
  Variant FValue;
  bool FIsObject = false;
};

class TKvVarList : public TObject {
 public:
  KV_CLASS(TKvVarList, TObject, u"uKvGlobalVars")
  TKvVarList();
  ~TKvVarList() override;

  void Lock();
  void Unlock();

  // Unlocked; 0 is the oldest. A position outside raises the list's index error.
  Integer Count() const;
  TKvVarItem* GetItem(Integer AIndex) const;

  void Clear();
  // Every variable of that id.
  void Clear(Cardinal AThreadID);

  // Appends a new variable (Null, not an object) without looking for one of
  // that name; unlocked, the other operations call it under the lock.
  TKvVarItem* AddVarValue(const String& AName, Cardinal AThreadID = 0);

  // The newest variable of that id and name; when missing: nil (goNone), a
  // new one (goCreate) or "There is no global value ..." (goRaise).
  TKvVarItem* VarByName(const String& AName, TKvVarGetOption AOption);
  TKvVarItem* VarByName(const String& AName, Cardinal AThreadID, TKvVarGetOption AOption);

  // A copy of the value. Missing or unassigned: Null (goNone), Null and a new
  // variable (goCreate), or raises (goRaise). An object variable raises.
  Variant GetValue(const String& AName, TKvVarGetOption AOption);
  Variant GetValue(const String& AName, Cardinal AThreadID, TKvVarGetOption AOption);
  void SetValue(const String& AName, const Variant& AValue);
  void SetValue(const String& AName, const Variant& AValue, Cardinal AThreadID);

  TObject* GetObject(const String& AName, TKvVarGetOption AOption);
  TObject* GetObject(const String& AName, Cardinal AThreadID, TKvVarGetOption AOption);
  void SetObject(const String& AName, TObject* AObject);
  void SetObject(const String& AName, TObject* AObject, Cardinal AThreadID);

  // Every variable of that id and name, not only the newest.
  void RemoveValue(const String& AName);
  void RemoveValue(const String& AName, Cardinal AThreadID);

 private:
  TKvVarItem* Find(const String& AName, Cardinal AThreadID) const;
  TObjectList<TKvVarItem>* FList;
};

// The process's list: made when kvipc loads, freed when it unloads (the
// objects that variables refer to are not freed).
extern TKvVarList* KvGlobalVars;

void KvGlobalVarsInitialization();
void KvGlobalVarsFinalization();

}  // namespace Korvane
