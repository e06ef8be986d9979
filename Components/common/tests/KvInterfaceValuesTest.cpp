// The foundation's interfaces in values and as members, described once by
// the library itself.
#include <gtest/gtest.h>

#include "uKvClasses_Objects.h"

using namespace Korvane;

namespace {

// Counts living instances of the class below. The checks compare it with fixed numbers such as 1
// and 0, so an instance left alive by another test here would upset them.
int GAlive = 0;

class TCountedThing : public TKvObjectEx {
 public:
  KV_CLASS(TCountedThing, TKvObjectEx, u"uTest")
  TCountedThing() { ++GAlive; }
  ~TCountedThing() override { --GAlive; }
};

class TThingHolder : public TObject {
 public:
  KV_DESCRIBED_CLASS(TThingHolder, TObject, u"uTest")
  TIntf<IKvObject> FThing;
};

void KvDescribeType(TKvTypeTag<TThingHolder>, TRttiBuilder<TThingHolder>& B) {
  // One member pointer serves for reading and for writing, so the property works on the field
  // itself and a write has to take a reference of its own.
  B.Property<&TThingHolder::FThing, &TThingHolder::FThing>(u"Thing");
}

}  // namespace

TEST(KvInterfaceValues, TheFoundationsInterfacesAreDescribedInTheirUnits) {
  struct Row {
    PTypeInfo Type;
    const char16_t* Name;
    PTypeInfo Parent;
  };
  // Parent is the direct parent: the free-notification event stands under IKvObject, not under
  // IKvObjectEx.
  const Row rows[] = {
      {TypeInfo<IKvObject>(), u"uKvClasses.IKvObject", TypeInfo<IInterface>()},
      {TypeInfo<IKvObjectEx>(), u"uKvClasses.IKvObjectEx", TypeInfo<IKvObject>()},
      {TypeInfo<IKvObjectFreeNotificationEvent>(), u"uKvClasses.IKvObjectFreeNotificationEvent",
       TypeInfo<IKvObject>()},
      {TypeInfo<IKvComponent>(), u"uKvClasses.IKvComponent", TypeInfo<IInterface>()},
      {TypeInfo<IKvObjectAdapter>(), u"uKvClasses.IKvObjectAdapter", TypeInfo<IInterface>()},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.Type->QualifiedName(), r.Name);
    EXPECT_EQ(r.Type->TypeKind(), tkInterface);
    EXPECT_EQ(r.Type->BaseType(), r.Parent);
  }
  EXPECT_EQ(static_cast<const TRttiInterfaceType*>(TypeInfo<IKvObjectEx>())->GUID(), IKvObjectEx::IID);
}

TEST(KvInterfaceValues, ACountedPropertyReadAndWrittenThroughValues) {
  {
    TThingHolder* holder = New<TThingHolder>();
    const TRttiProperty* p = TypeInfo<TThingHolder>()->GetProperty(u"Thing");
    ASSERT_EQ(p->PropertyType(), TypeInfo<IKvObject>());
    {
      TCountedThing* thing = New<TCountedThing>();
      TIntf<IKvObject> ref(thing);  // now freed by its last reference
      p->SetValue(holder, TValue::From(ref));
      // With the local reference gone, the one taken by the property is what keeps the thing
      // alive.
      ref = nullptr;
      EXPECT_EQ(GAlive, 1);  // the holder keeps it

      TValue v = p->GetValue(holder);
      EXPECT_EQ(v.AsType<IKvObject*>()->Implementor(), thing);
      // The cast goes to a derived interface of the same object, and the result can still be read
      // as the counted base interface.
      TValue ex = v.Cast(TypeInfo<IKvObjectEx>());
      EXPECT_EQ(ex.AsType<IKvObjectEx*>(), static_cast<IKvObjectEx*>(thing));
      EXPECT_EQ(ex.AsType<TIntf<IKvObject>>()->Implementor(), thing);
      EXPECT_FALSE(v.IsType<IKvComponent*>());
    }
    // An empty value clears the property. The values v and ex ended with the block above, so
    // GAlive falls from 1 to 0 here.
    p->SetValue(holder, TValue());
    EXPECT_EQ(GAlive, 0);  // the last reference went with the property
    p->SetValue(holder, TValue::From(TIntf<IKvObject>(New<TCountedThing>())));
    // The holder is freed by hand, and its field releases the second thing.
    holder->Free();
  }
  EXPECT_EQ(GAlive, 0);
}
