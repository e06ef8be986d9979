// What a class reference answers: the class's full description however the
// class is first reached, and the constructors its hierarchy declares.
#include <gtest/gtest.h>

#include "Rtl.h"

using namespace Korvane;

namespace {

// Reached only through class references in this file, never by TypeInfo first.
class TKvLateBase : public TObject {
 public:
  KV_DESCRIBED_CLASS(TKvLateBase, TObject, u"uLate")
  String FName;
};
void KvDescribeType(TKvTypeTag<TKvLateBase>, TRttiBuilder<TKvLateBase>& B) {
  B.Property<&TKvLateBase::FName, &TKvLateBase::FName>(u"Name");
}

class TKvLateChild : public TKvLateBase {
 public:
  KV_DESCRIBED_CLASS(TKvLateChild, TKvLateBase, u"uLate")
  Integer FSize = 0;
};
void KvDescribeType(TKvTypeTag<TKvLateChild>, TRttiBuilder<TKvLateChild>& B) {
  B.Property<&TKvLateChild::FSize, &TKvLateChild::FSize>(u"Size");
}

class TKvLateOther : public TObject {
 public:
  KV_DESCRIBED_CLASS(TKvLateOther, TObject, u"uLate")
  double FWeight = 0;
};
void KvDescribeType(TKvTypeTag<TKvLateOther>, TRttiBuilder<TKvLateOther>& B) {
  B.Field<&TKvLateOther::FWeight>(u"FWeight");
}

std::vector<String> PropertyNames(const TRttiType* AType) {
  std::vector<String> r;
  for (const TRttiProperty* p : AType->GetProperties()) r.push_back(p->Name());
  return r;
}

}  // namespace

TEST(RttiClassReference, AClassFirstFoundByNameIsWalkedWithItsMembers) {
  RegisterClass(TKvLateChild::StaticClass());
  TClass c = FindClass(u"tkvlatechild");
  const TRttiInstanceType* t = TRttiContext().GetType(c);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(PropertyNames(t), (std::vector<String>{u"Size", u"Name"}));
  EXPECT_EQ(t, TypeInfo<TKvLateChild>());
  EXPECT_EQ(t->BaseType(), TypeInfo<TKvLateBase>());
  EXPECT_NE(t->GetMethod(u"Create"), nullptr);
  EXPECT_EQ(TRttiContext().FindType(u"uLate.TKvLateChild"), t);

  TObject* o = t->CreateInstance();
  t->GetProperty(u"Name")->SetValue(o, TValue::From(u"late"));
  t->GetProperty(u"Size")->SetValue(o, TValue::From(7));
  EXPECT_EQ(static_cast<TKvLateChild*>(o)->FName, u"late");
  EXPECT_EQ(static_cast<TKvLateChild*>(o)->FSize, 7);
  o->Free();
}

TEST(RttiClassReference, AnObjectsClassTypeAnswersTheFullDescription) {
  TKvLateOther* o = New<TKvLateOther>();
  const TRttiInstanceType* t = TRttiContext().GetType(o->ClassType());
  ASSERT_NE(t->GetField(u"FWeight"), nullptr);
  t->GetField(u"FWeight")->SetValue(o, TValue::From(2.5));
  EXPECT_EQ(o->FWeight, 2.5);
  o->Free();
}
