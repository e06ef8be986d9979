// A small application model described for the run-time type tests.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "Rtl.h"

using namespace Korvane;

enum class TOrderState { osNew,
                         osPaid,
                         osShipped };
using TOrderStates = TSet<TOrderState>;

struct TAddress {
  String Street;
  Integer Number = 0;
  std::array<Integer, 3> Codes{};
  Integer Grid[2][3] = {};
};

class TDocAttribute : public TCustomAttribute {
 public:
  KV_DESCRIBED_CLASS(TDocAttribute, TCustomAttribute, u"uApp")
  explicit TDocAttribute(String AText) : Text(std::move(AText)) {}
  String Text;
};

class TRequiredAttribute : public TCustomAttribute {
 public:
  KV_CLASS(TRequiredAttribute, TCustomAttribute, u"uApp")
};

using TOrderEvent = std::function<void(TObject* ASender, Integer& ACount)>;

class TEntity : public TObject {
 public:
  KV_DESCRIBED_CLASS(TEntity, TObject, u"uApp")
  Int64 FId = 0;
  String GetCaption() const { return u"Entity " + IntToStr(FId); }

 protected:
  String FInternal = u"internal";
};

class TOrder : public TEntity {
 public:
  KV_DESCRIBED_CLASS(TOrder, TEntity, u"uApp")

  const String& GetCustomer() const { return FCustomer; }
  void SetCustomer(const String& AValue) { FCustomer = AValue; }
  // A second Caption hides the inherited one.
  String GetCaption() const { return u"Order of " + FCustomer; }

  // ATotal is updated in place and the result is twice the new total: with AValue 5 and ATotal 10,
  // ATotal becomes 15 and 30 is returned.
  Integer Add(Integer AValue, Integer& ATotal) {
    ATotal += AValue;
    return ATotal * 2;
  }
  // Splits at the first comma: "a,b,c" gives "a" and "b,c". Without a comma it returns false and
  // leaves both outputs untouched. AText must not be the same string as AHead, since the tail is
  // cut from AText after AHead is written.
  bool Split(const String& AText, String& AHead, String& ATail) {
    size_t p = AText.find(u',');
    if (p == String::npos) return false;
    AHead = AText.substr(0, p);
    ATail = AText.substr(p + 1);
    return true;
  }
  void Reset() { FCustomer.clear(); }
  static String Describe(Integer ACount) { return u"orders: " + IntToStr(ACount); }
  // Returns a new object that the caller owns; nothing here keeps a pointer to it.
  static TOrder* CreateFor(const String& ACustomer) {
    TOrder* o = New<TOrder>();
    o->FCustomer = ACustomer;
    return o;
  }
  // Does nothing while no handler is set, as calling an empty std::function would throw. FFired
  // goes by reference, so the handler itself changes the count; Fire does not add to it.
  void Fire() {
    if (FOnChange) FOnChange(this, FFired);
  }

  String FCustomer;
  TOrderState FState = TOrderState::osNew;
  TOrderStates FFlags;
  TAddress FAddress;
  std::vector<String> FTags;
  double FTotal = 0;
  TOrder* FParent = nullptr;
  TDateTime FCreated;
  String FNote;
  TOrderEvent FOnChange;
  Integer FFired = 0;

 private:
  // The describer names &TOrder::FSecret, which is private, so it needs friendship to compile.
  friend void KvDescribeType(TKvTypeTag<TOrder>, TRttiBuilder<TOrder>& B);
  String FSecret = u"secret";
};

// A class without a plain constructor.
class TShape : public TObject {
 public:
  KV_CLASS(TShape, TObject, u"uApp")
  virtual double Area() const = 0;
};

// A generic list of the application's own with First, named as the class
// library names generic instances (the real TList<T> has that list's name).
template <class T>
class TKvTestList : public TObject {
 public:
  static TClass StaticClass() {
    // A function-local static in a template gives each T its own class record, built on the first
    // call and kept until exit, so the returned pointer stays valid and can be compared for
    // identity.
    static const TClassInfo LInfo(KvInternName(KvGenericName(u"TTestList", {TypeInfo<T>()})), TObject::StaticClass(),
                                  u"uApp");
    return &LInfo;
  }
  TClass ClassType() const override { return StaticClass(); }

  void Add(const T& AItem) { FItems.push_back(AItem); }
  // Needs at least one item, since front() does not check for an empty vector.
  T First() const { return FItems.front(); }
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  // A negative index turns into a huge size_t, so at() throws std::out_of_range for it as it does
  // for an index past the end.
  T GetItem(Integer AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
  void SetItem(Integer AIndex, T AValue) { FItems.at(static_cast<size_t>(AIndex)) = AValue; }

 private:
  std::vector<T> FItems;
};

// A template in the header, so each TKvTestList<T> gets its describer when it is used. Without the
// template keyword in these calls the < would parse as less-than, because B's type depends on T.
template <class T>
void KvDescribeType(TKvTypeTag<TKvTestList<T>>, TRttiBuilder<TKvTestList<T>>& B) {
  using L = TKvTestList<T>;
  B.template Property<&L::Count>(u"Count", mvPublic)
      .template IndexedProperty<&L::GetItem, &L::SetItem>(u"Items")
      .template Method<&L::Add>(u"Add", {u"const AItem"})
      .template Method<&L::First>(u"First");
}

// Interfaces with a counted implementation.
class IKvTestNamed : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6B3F9A40-1D2C-4E5F-8A7B-9C0D1E2F3A4B}");
  virtual String GetName() = 0;
};

class TKvTestNamed : public TObject, public IKvTestNamed {
 public:
  KV_CLASS(TKvTestNamed, TObject, u"uApp")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    // Both ids are answered with the IKvTestNamed pointer. The cast must come before the store
    // into void*, because the interface part need not lie at the start of the object. The added
    // reference belongs to the caller.
    if (AIID == IKvTestNamed::IID || AIID == IInterface::IID) {
      *AObj = static_cast<IKvTestNamed*>(this);
      _AddRef();
      return S_OK;
    }
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return ++RefCount; }
  int32_t _Release() override { return --RefCount; }  // the test owns the object
  String GetName() override { return u"named"; }
  int32_t RefCount = 0;
};

void KvDescribeType(TKvTypeTag<TOrderState>, TRttiBuilder<TOrderState>& B);
void KvDescribeType(TKvTypeTag<TOrderStates>, TRttiBuilder<TOrderStates>& B);
void KvDescribeType(TKvTypeTag<TAddress>, TRttiBuilder<TAddress>& B);
void KvDescribeType(TKvTypeTag<TDocAttribute>, TRttiBuilder<TDocAttribute>& B);
void KvDescribeType(TKvTypeTag<TEntity>, TRttiBuilder<TEntity>& B);
void KvDescribeType(TKvTypeTag<TOrder>, TRttiBuilder<TOrder>& B);
// An event type is a std::function over the suite's types: argument-dependent
// lookup searches std and Korvane only, so its describer lives in Korvane.
namespace Korvane {
void KvDescribeType(TKvTypeTag<TOrderEvent>, TRttiBuilder<TOrderEvent>& B);
}
void KvDescribeType(TKvTypeTag<IKvTestNamed>, TRttiBuilder<IKvTestNamed>& B);
