// Class references, the root object and the root interface.
//
// C++ has no metaclasses, so every class of the class-library model carries a
// TClassInfo: its Pascal-style name, its parent and its unit. A class
// reference (TClass) is a pointer to that record. The records are
// function-local statics, so nothing depends on static initialisation order.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "RtlString.h"

class TClassInfo;
using TClass = const TClassInfo*;
class TObject;
class TRttiInstanceType;

class TClassInfo {
 public:
  TClassInfo(const char16_t* AClassName, TClass AParent, const char16_t* AUnitName)
      : FClassName(AClassName), FParent(AParent), FUnitName(AUnitName) {}
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;
  virtual ~TClassInfo() = default;

  String ClassName() const { return String(FClassName); }
  const char16_t* ClassNamePtr() const { return FClassName; }
  TClass ClassParent() const { return FParent; }
  String UnitName() const { return String(FUnitName); }
  // Unit name, a dot and the class name ("System.SysUtils.EConvertError").
  String QualifiedClassName() const;
  bool InheritsFrom(TClass AClass) const {
    for (TClass c = this; c; c = c->FParent)
      if (c == AClass) return true;
    return false;
  }
  bool ClassNameIs(StringView AName) const { return SameText(FClassName, AName); }

  // Run-time type information (RtlRtti.h): the class's description and its
  // plain constructor, both filled in when the class is first described.
  mutable std::atomic<const TRttiInstanceType*> FRttiType{nullptr};
  mutable std::atomic<TObject* (*)()> FCreateInstance{nullptr};

 private:
  const char16_t* FClassName;
  TClass FParent;
  const char16_t* FUnitName;
};

// Declares the class-reference members of a class derived from TObject.
// Use in the public section: KV_CLASS(TMyClass, TObject, u"uMyUnit")
#define KV_CLASS(ClassT, ParentT, UnitName)                                      \
  using TKvInheritedClass = ParentT;                                              \
  static TClass StaticClass() {                                                   \
    static const TClassInfo LInfo(u"" #ClassT, ParentT::StaticClass(), UnitName); \
    return &LInfo;                                                                \
  }                                                                               \
  TClass ClassType() const override { return ClassT::StaticClass(); }

// The root of the object model. Objects are created with New<T>(...), which
// runs AfterConstruction, and destroyed with Free(), which runs
// BeforeDestruction first: a check that must raise does so there, before
// delete, and the object then survives.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  static TClass StaticClass();
  virtual TClass ClassType() const { return StaticClass(); }
  String ClassName() const { return ClassType()->ClassName(); }
  bool InheritsFrom(TClass AClass) const { return ClassType()->InheritsFrom(AClass); }

  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}

  // Destroys the object. When BeforeDestruction raises, the object is not
  // destroyed and the exception propagates. Call it on a live object only;
  // FreeAndNil and KvFree accept nil.
  void Free();
};

template <class T, class... TArgs>
T* New(TArgs&&... AArgs) {
  T* LObject = new T(std::forward<TArgs>(AArgs)...);
  try {
    LObject->AfterConstruction();
  } catch (...) {
    delete LObject;
    throw;
  }
  return LObject;
}

// Frees AObject when it is not nil.
template <class T>
void KvFree(T* AObject) {
  if (AObject) AObject->Free();
}

// Frees AObject and sets the pointer to nil (the class library's FreeAndNil).
template <class T>
void FreeAndNil(T*& AObject) {
  T* LObject = AObject;
  AObject = nullptr;
  if (LObject) LObject->Free();
}

// ---------------------------------------------------------------------------
// Interfaces

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend constexpr bool operator==(const TGUID& A, const TGUID& B) {
    if (A.D1 != B.D1 || A.D2 != B.D2 || A.D3 != B.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (A.D4[i] != B.D4[i]) return false;
    return true;
  }

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time.
  static constexpr TGUID Parse(const char (&AText)[39]) {
    TGUID g;
    auto hex = [](char c) constexpr -> uint32_t {
      return c >= '0' && c <= '9' ? uint32_t(c - '0')
             : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
             : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                    : throw "bad GUID digit";
    };
    auto field = [&](int from, int digits) constexpr {
      uint32_t v = 0;
      for (int i = 0; i < digits; ++i) v = v * 16 + hex(AText[from + i]);
      return v;
    };
    if (AText[0] != '{' || AText[9] != '-' || AText[14] != '-' || AText[19] != '-' || AText[24] != '-' ||
        AText[37] != '}')
      throw "bad GUID layout";
    g.D1 = field(1, 8);
    g.D2 = static_cast<uint16_t>(field(10, 4));
    g.D3 = static_cast<uint16_t>(field(15, 4));
    g.D4[0] = static_cast<uint8_t>(field(20, 2));
    g.D4[1] = static_cast<uint8_t>(field(22, 2));
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(field(25 + 2 * i, 2));
    return g;
  }

  String ToString() const;  // "{XXXXXXXX-...}", upper case
};

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// Every interface derives from IInterface and declares its identity as
// `static constexpr TGUID IID`.
class IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const TGUID& AIID, void** AObj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  virtual ~IInterface() = default;
};
