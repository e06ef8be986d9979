// The example of RTTI.md, kept compiling and true.
#include <gtest/gtest.h>

#include "Rtl.h"

using namespace Korvane;

// Carries one text, the currency. TBasket's description hangs one instance on AddItem and another
// on its first parameter, and the first test reads the method's one back with GetAttribute.
class TPriceTag : public TCustomAttribute {
 public:
  KV_CLASS(TPriceTag, TCustomAttribute, u"uShop")
  explicit TPriceTag(String ACurrency) : Currency(std::move(ACurrency)) {}
  String Currency;
};

// An interface, described so that values and members can hold it.
class IShopCustomer : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5D0C2B1A-8E34-4F6B-9A71-2C3D4E5F6071}");
  virtual String Name() = 0;
};
// The overload is chosen by the type inside the tag; the tag value itself is unused, so it has no
// name.
void KvDescribeType(TKvTypeTag<IShopCustomer>, TRttiBuilder<IShopCustomer>& B) {
  B.Name(u"uShop", u"IShopCustomer").InterfaceParent<IInterface>();
}

class TShopCustomer : public TInterfacedObject, public IShopCustomer {
 public:
  KV_CLASS(TShopCustomer, TInterfacedObject, u"uShop")
  explicit TShopCustomer(String AName) : FName(std::move(AName)) {}
  // Answers for IShopCustomer first and leaves each other id to the base class, so the interfaces
  // of TInterfacedObject stay reachable.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IShopCustomer>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Counting goes to TInterfacedObject's counter also when the call arrives through IShopCustomer.
  // One counter for both bases decides when the object dies.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  String Name() override { return FName; }

 private:
  String FName;
};

class TBasket : public TObject {
 public:
  KV_DESCRIBED_CLASS(TBasket, TObject, u"uShop")
  // Every basket class is made through this constructor of the root.
  KV_CONSTRUCTORS(TBasket, void(const String&))
  TBasket() = default;
  explicit TBasket(const String& AOwner) : FOwner(AOwner) {}
  // The member initialiser makes the list for both constructors, so there is one list to free
  // here, whichever of them ran.
  ~TBasket() override { FPrices->Free(); }
  Integer Count() const { return FCount; }
  // Returns the running sum, not the price, and hands the new count back through the reference. On
  // a fresh basket AddItem(2.5, n) sets n to 1 and returns 2.5; a second call with 1.0 sets n to 2
  // and returns 3.5.
  double AddItem(double APrice, Integer& ATotalCount) {
    ++FCount;
    ATotalCount = FCount;
    return FSum += APrice;
  }
  String FOwner;
  TIntf<IShopCustomer> FCustomer;
  TList<double>* FPrices = New<TList<double>>();  // owned

 private:
  // Without this the description could not name the private member FSum.
  friend void KvDescribeType(TKvTypeTag<TBasket>, TRttiBuilder<TBasket>& B);
  Integer FCount = 0;
  double FSum = 0;
};
void KvDescribeType(TKvTypeTag<TBasket>, TRttiBuilder<TBasket>& B);

void KvDescribeType(TKvTypeTag<TBasket>, TRttiBuilder<TBasket>& B) {
  // A getter alone, as for Count, describes a property without a setter. Owner and Customer name
  // the data member twice, once for reading and once for writing.
  B.Property<&TBasket::Count>(u"Count")
      .Property<&TBasket::FOwner, &TBasket::FOwner>(u"Owner")
      .Property<&TBasket::FCustomer, &TBasket::FCustomer>(u"Customer")
      .Field<&TBasket::FPrices>(u"FPrices")
      .Field<&TBasket::FSum>(u"FSum", mvPrivate)
      .Method<&TBasket::AddItem>(u"AddItem", {u"APrice", u"out ATotalCount"}, mvPublished)
      .Attribute(New<TPriceTag>(u"EUR"))
      .ParamAttribute(0, New<TPriceTag>(u"EUR"));
}
KV_RTTI_REGISTER(TBasket)

class TGiftBasket : public TBasket {
 public:
  // Adds no description and no members; it gives the second test a derived class to make through
  // TBasket's constructor signature.
  KV_CLASS(TGiftBasket, TBasket, u"uShop")
  using TBasket::TBasket;
};

TEST(RttiExample, RegisteredAtLoadFoundByNameCreatedAndInvoked) {
  const TRttiType* t = TRttiContext().FindType(u"uShop.TBasket");
  ASSERT_NE(t, nullptr);
  TObject* basket = t->AsInstance()->CreateInstance();
  t->GetProperty(u"Owner")->SetValue(basket, TValue::From(u"Ada"));
  // The second value starts empty because it belongs to the out parameter. Invoke writes the new
  // count into it, which is read as 1 below.
  TValArray args{TValue::From(2.5), TValue()};
  TValue sum = t->GetMethod(u"AddItem")->Invoke(basket, args);
  EXPECT_EQ(sum.AsExtended(), 2.5);
  EXPECT_EQ(args[1].AsInteger(), 1);
  EXPECT_TRUE(t->GetMethod(u"AddItem")->GetParameters()[1]->Flags().Contains(pfOut));
  EXPECT_EQ(t->GetMethod(u"AddItem")->GetAttribute<TPriceTag>()->Currency, u"EUR");
  EXPECT_EQ(t->GetProperty(u"Count")->GetValue(basket).AsInteger(), 1);
  EXPECT_EQ(static_cast<TBasket*>(basket)->FOwner, u"Ada");
  basket->Free();
}

TEST(RttiExample, AnInterfacePropertyARootConstructorAndAGenericList) {
  const TRttiType* t = TypeInfo<TBasket>();
  TBasket* basket = KvCreate<TBasket>(TGiftBasket::StaticClass(), String(u"Bob"));
  EXPECT_EQ(basket->ClassName(), u"TGiftBasket");
  EXPECT_EQ(basket->FOwner, u"Bob");

  // The counted pointer is a temporary, so after this statement the basket's FCustomer is what
  // keeps the customer alive.
  t->GetProperty(u"Customer")->SetValue(basket, TValue::From(TIntf<IShopCustomer>(New<TShopCustomer>(u"Ada"))));
  EXPECT_EQ(t->GetProperty(u"Customer")->GetValue(basket).AsType<IShopCustomer*>()->Name(), u"Ada");

  const TRttiField* prices = t->GetField(u"FPrices");
  EXPECT_EQ(prices->FieldType()->QualifiedName(), u"System.Generics.Collections.TList<System.Double>");
  // The list is then described from its runtime class, so the calls below need no static knowledge
  // of TList<double>.
  TObject* list = prices->GetValue(basket).AsObject();
  const TRttiType* lt = TRttiContext().GetType(list->ClassType());
  lt->GetMethod(u"Add")->Invoke(list, {TValue::From(2.5)});
  EXPECT_EQ(lt->GetProperty(u"Count")->GetValue(list).AsInteger(), 1);
  EXPECT_EQ(lt->GetIndexedProperty(u"Items")->GetValue(list, TValue::From(0)).AsExtended(), 2.5);
  basket->Free();  // the customer goes with its last reference
}
