// The example of RTTI.md, kept compiling and true.
#include <gtest/gtest.h>

#include "Rtl.h"

using namespace Korvane;

class TPriceTag : public TCustomAttribute {
 public:
  KV_CLASS(TPriceTag, TCustomAttribute, u"uShop")
  explicit TPriceTag(String ACurrency) : Currency(std::move(ACurrency)) {}
  String Currency;
};

class TBasket : public TObject {
 public:
  KV_DESCRIBED_CLASS(TBasket, TObject, u"uShop")
  Integer Count() const { return FCount; }
  double AddItem(double APrice, Integer& ATotalCount) {
    ++FCount;
    ATotalCount = FCount;
    return FSum += APrice;
  }
  String FOwner;

 private:
  friend void KvDescribeType(TKvTypeTag<TBasket>, TRttiBuilder<TBasket>& B);
  Integer FCount = 0;
  double FSum = 0;
};
void KvDescribeType(TKvTypeTag<TBasket>, TRttiBuilder<TBasket>& B);

void KvDescribeType(TKvTypeTag<TBasket>, TRttiBuilder<TBasket>& B) {
  B.Property<&TBasket::Count>(u"Count")
      .Property<&TBasket::FOwner, &TBasket::FOwner>(u"Owner")
      .Field<&TBasket::FSum>(u"FSum", mvPrivate)
      .Method<&TBasket::AddItem>(u"AddItem", {u"APrice", u"out ATotalCount"}, mvPublished)
      .Attribute(New<TPriceTag>(u"EUR"))
      .ParamAttribute(0, New<TPriceTag>(u"EUR"));
}
KV_RTTI_REGISTER(TBasket)

TEST(RttiExample, RegisteredAtLoadFoundByNameCreatedAndInvoked) {
  const TRttiType* t = TRttiContext().FindType(u"uShop.TBasket");
  ASSERT_NE(t, nullptr);
  TObject* basket = t->AsInstance()->CreateInstance();
  t->GetProperty(u"Owner")->SetValue(basket, TValue::From(u"Ada"));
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
