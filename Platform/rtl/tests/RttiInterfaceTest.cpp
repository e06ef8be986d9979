// Interfaces in values and as members, with interfaces that derive virtually
// from IInterface, as the suite's own do.
#include <gtest/gtest.h>

#include <atomic>

#include "Rtl.h"

using namespace Korvane;

namespace {

// The virtual base has a consequence for callers: C++ allows no static_cast from IInterface down
// to this type, so the way back goes through QueryInterface.
class IKvTestReader : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");
  virtual String Read() = 0;
};

class IKvTestWriter : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");
  virtual void Write(const String& AText) = 0;
};

// No class here implements it, so casts to it are the failing case.
class IKvTestUnused : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");
};

void KvDescribeType(TKvTypeTag<IKvTestReader>, TRttiBuilder<IKvTestReader>& B) {
  B.Name(u"uPipes", u"IKvTestReader").InterfaceParent<IInterface>();
}
void KvDescribeType(TKvTypeTag<IKvTestWriter>, TRttiBuilder<IKvTestWriter>& B) {
  B.Name(u"uPipes", u"IKvTestWriter").InterfaceParent<IInterface>();
}
void KvDescribeType(TKvTypeTag<IKvTestUnused>, TRttiBuilder<IKvTestUnused>& B) {
  B.Name(u"uPipes", u"IKvTestUnused").InterfaceParent<IInterface>();
}

// Raised by each TKvTestPipe constructor and lowered by its destructor. Every test ends by
// expecting 0, which catches a reference that was taken and not given back.
std::atomic<int> GPipesAlive{0};

// A counted object with two interfaces; the subobjects of both sit at other
// addresses than the object's IInterface.
class TKvTestPipe : public TInterfacedObject, public IKvTestReader, public IKvTestWriter {
 public:
  KV_CLASS(TKvTestPipe, TInterfacedObject, u"uPipes")
  TKvTestPipe() { ++GPipesAlive; }
  ~TKvTestPipe() override { --GPipesAlive; }
  // Both of the class's own interfaces are offered in one call; an id that fits neither, such as
  // IKvTestUnused's, goes on to the base class.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvTestReader, IKvTestWriter>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // References taken through the reader or the writer land in the same counter, which is why the
  // tests can check one RefCount for both.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  String Read() override { return FText; }
  void Write(const String& AText) override { FText = AText; }

 private:
  String FText;
};

// Interfaces as property, field, parameter and result.
class TKvTestPlumber : public TObject {
 public:
  KV_DESCRIBED_CLASS(TKvTestPlumber, TObject, u"uPipes")
  TIntf<IKvTestReader> GetReader() const { return FReader; }
  // Taken by value and then moved, so a set adds one reference, the member's, and releases the one
  // held before.
  void SetReader(TIntf<IKvTestReader> AReader) { FReader = std::move(AReader); }
  // Takes the interface uncounted, so the caller must hold a reference during the call. Null is
  // allowed and gives the text nil.
  String ReadFrom(IKvTestReader* AReader) { return AReader ? AReader->Read() : String(u"nil"); }
  TIntf<IKvTestWriter> WriterOf(const TIntf<IKvTestReader>& AReader) { return KvQueryIntf<IKvTestWriter>(AReader); }
  // Exchanges the two references without changing either object's count; the caller is left with
  // the reader the plumber held before.
  void Swap(TIntf<IKvTestReader>& AReader) { std::swap(FReader, AReader); }
  TIntf<IKvTestWriter> FWriter;

 private:
  TIntf<IKvTestReader> FReader;
};

// The word var in front of the parameter name sets how it is passed, and ToString prints it again.
// ReadFrom and WriterOf have no such word, yet WriterOf's parameter is flagged const because it is
// a const reference.
void KvDescribeType(TKvTypeTag<TKvTestPlumber>, TRttiBuilder<TKvTestPlumber>& B) {
  B.Property<&TKvTestPlumber::GetReader, &TKvTestPlumber::SetReader>(u"Reader")
      .Field<&TKvTestPlumber::FWriter>(u"FWriter")
      .Method<&TKvTestPlumber::ReadFrom>(u"ReadFrom", {u"AReader"})
      .Method<&TKvTestPlumber::WriterOf>(u"WriterOf", {u"AReader"})
      .Method<&TKvTestPlumber::Swap>(u"Swap", {u"var AReader"});
}

// The returned counted pointer takes the first reference, so the pipe is never freed by hand and
// dies with its last holder.
TIntf<IKvTestReader> NewPipe(const String& AText) {
  TKvTestPipe* p = New<TKvTestPipe>();
  p->Write(AText);
  return TIntf<IKvTestReader>(p);
}

// The cast is unchecked, so AReader must belong to a TKvTestPipe.
Integer RefCountOf(IKvTestReader* AReader) { return static_cast<TKvTestPipe*>(AReader)->RefCount(); }

}  // namespace

TEST(RttiInterfaces, ValuesHoldTheObjectsInterfaceAndCastThroughQueryInterface) {
  {
    TIntf<IKvTestReader> reader = NewPipe(u"abc");
    auto* pipe = static_cast<TKvTestPipe*>(reader.get());
    // Not every interface can share the IInterface subobject's address.
    ASSERT_NE(static_cast<void*>(static_cast<IKvTestWriter*>(pipe)), static_cast<void*>(static_cast<IInterface*>(pipe)));
    {
      // The value takes a reference of its own: reader and v make the count 2.
      TValue v = TValue::From(reader);
      EXPECT_EQ(v.Kind(), tkInterface);
      EXPECT_EQ(v.TypeInfo(), TypeInfo<IKvTestReader>());
      EXPECT_EQ(v.AsInterface(), static_cast<IInterface*>(pipe));
      EXPECT_EQ(pipe->RefCount(), 2);
      // Asking for the raw pointer gives the reader's own address, not that of the IInterface
      // part, and adds no lasting reference.
      EXPECT_EQ(v.AsType<IKvTestReader*>(), reader.get());
      EXPECT_EQ(v.AsType<IKvTestReader*>()->Read(), u"abc");
      EXPECT_EQ(v.AsType<TIntf<IKvTestReader>>(), reader);

      // From one interface to the other and back.
      EXPECT_TRUE(v.IsType<IKvTestWriter*>());
      EXPECT_FALSE(v.IsType<IKvTestUnused*>());
      // Gives a new value typed as the writer, with its own reference. AsInterface still answers
      // the object's one IInterface address, while AsType answers the writer's part.
      TValue w = v.Cast(TypeInfo<IKvTestWriter>());
      EXPECT_EQ(w.TypeInfo(), TypeInfo<IKvTestWriter>());
      EXPECT_EQ(w.AsInterface(), static_cast<IInterface*>(pipe));
      EXPECT_EQ(w.AsType<IKvTestWriter*>(), static_cast<IKvTestWriter*>(pipe));
      w.AsType<IKvTestWriter*>()->Write(u"written");
      EXPECT_EQ(w.AsType<IKvTestReader*>()->Read(), u"written");
      TValue root = w.Cast(TypeInfo<IInterface>());
      EXPECT_EQ(root.AsInterface(), static_cast<IInterface*>(pipe));
      // The holders are reader, v, w and root. The pointers and the counted temporaries taken in
      // between have left nothing behind.
      EXPECT_EQ(pipe->RefCount(), 4);
      EXPECT_THROW(v.Cast(TypeInfo<IKvTestUnused>()), EInvalidCast);
      EXPECT_THROW(v.AsType<IKvTestUnused*>(), EInvalidCast);

      // A null interface still has a type. It casts to another interface as null, where a live
      // object that lacks the interface raises EInvalidCast.
      TValue nil = TValue::From(TIntf<IKvTestReader>());
      EXPECT_EQ(nil.AsType<IKvTestReader*>(), nullptr);
      EXPECT_EQ(nil.Cast(TypeInfo<IKvTestWriter>()).AsInterface(), nullptr);
    }
    // The values ended with the inner block, so only reader is left.
    EXPECT_EQ(RefCountOf(reader.get()), 1);
  }
  EXPECT_EQ(GPipesAlive.load(), 0);
}

TEST(RttiInterfaces, CountedMembersAreDescribedAsTheirInterface) {
  const TRttiType* t = TypeInfo<TKvTestPlumber>();
  // The counted pointer and the bare interface share one description, so the types below are
  // compared with the interface itself.
  EXPECT_EQ(TypeInfo<TIntf<IKvTestReader>>(), TypeInfo<IKvTestReader>());
  const TRttiProperty* p = t->GetProperty(u"Reader");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->PropertyType(), TypeInfo<IKvTestReader>());
  EXPECT_EQ(p->PropertyType()->TypeKind(), tkInterface);
  EXPECT_EQ(t->GetField(u"FWriter")->FieldType(), TypeInfo<IKvTestWriter>());
  const TRttiMethod* writerOf = t->GetMethod(u"WriterOf");
  EXPECT_EQ(writerOf->ReturnType(), TypeInfo<IKvTestWriter>());
  EXPECT_EQ(writerOf->GetParameters()[0]->ParamType(), TypeInfo<IKvTestReader>());
  EXPECT_TRUE(writerOf->GetParameters()[0]->Flags().Contains(pfConst));
  EXPECT_EQ(t->GetMethod(u"Swap")->ToString(), u"procedure Swap(var AReader: IKvTestReader)");

  {
    TKvTestPlumber* plumber = New<TKvTestPlumber>();
    TIntf<IKvTestReader> reader = NewPipe(u"through the property");
    p->SetValue(plumber, TValue::From(reader));
    EXPECT_EQ(RefCountOf(reader.get()), 2);
    TValue got = p->GetValue(plumber);
    EXPECT_EQ(got.AsType<TIntf<IKvTestReader>>(), reader);
    // Held by reader, by the plumber's FReader and by got. Clearing got and then the property
    // brings the count back to 1.
    EXPECT_EQ(RefCountOf(reader.get()), 3);
    got = TValue();
    p->SetValue(plumber, TValue());  // an empty value clears it
    EXPECT_EQ(plumber->GetReader(), nullptr);
    EXPECT_EQ(RefCountOf(reader.get()), 1);

    // A field, set through the other interface of the same object.
    t->GetField(u"FWriter")->SetValue(plumber, TValue::From(reader));
    EXPECT_EQ(static_cast<void*>(plumber->FWriter.get()),
              static_cast<void*>(static_cast<IKvTestWriter*>(static_cast<TKvTestPipe*>(reader.get()))));
    // The field stores the writer's part of the pipe, but its value can still be asked for the
    // reader and gives the original address.
    EXPECT_EQ(t->GetField(u"FWriter")->GetValue(plumber).AsType<IKvTestReader*>(), reader.get());

    // Raw and counted parameters, a counted result, a var parameter.
    TValArray args{TValue::From(reader)};
    // The same argument list serves both methods: ReadFrom wants a bare pointer, WriterOf a const
    // counted one.
    EXPECT_EQ(t->GetMethod(u"ReadFrom")->Invoke(plumber, args).AsString(), u"through the property");
    TValue writer = writerOf->Invoke(plumber, args);
    EXPECT_EQ(writer.TypeInfo(), TypeInfo<IKvTestWriter>());
    writer.AsType<IKvTestWriter*>()->Write(u"changed");
    EXPECT_EQ(reader->Read(), u"changed");
    // The property was cleared above, so the plumber holds null before the call. Afterwards it
    // holds the new pipe, and swap[0] holds that null.
    TValArray swap{TValue::From(NewPipe(u"other"))};
    t->GetMethod(u"Swap")->Invoke(plumber, swap);
    EXPECT_EQ(plumber->GetReader()->Read(), u"other");
    EXPECT_TRUE(swap[0].AsType<TIntf<IKvTestReader>>() == nullptr);
    // The argument list, the result and the FWriter field each still hold the first pipe. All
    // three must let go before the count can be 1.
    args.clear();
    writer = TValue();
    plumber->FWriter = nullptr;
    EXPECT_EQ(RefCountOf(reader.get()), 1);
    // Frees the pipe named other as well, whose last reference is the plumber's FReader.
    plumber->Free();
  }
  EXPECT_EQ(GPipesAlive.load(), 0);
}

TEST(RttiInterfaces, DynamicArraysOfInterfaces) {
  {
    std::vector<TIntf<IKvTestReader>> list{NewPipe(u"a"), NewPipe(u"b")};
    TValue v = TValue::From(list);
    EXPECT_EQ(static_cast<const TRttiDynamicArrayType*>(v.TypeInfo())->ElementType(), TypeInfo<IKvTestReader>());
    EXPECT_EQ(v.GetArrayElement(1).AsType<IKvTestReader*>()->Read(), u"b");
    // Replaces the first element; the pipe with the text a must be released somewhere on the way,
    // which the final count of living pipes checks.
    v.SetArrayElement(0, TValue::From(NewPipe(u"c")));
    EXPECT_EQ(v.AsType<std::vector<TIntf<IKvTestReader>>>()[0]->Read(), u"c");
    // No element of the stored type to point at.
    EXPECT_EQ(static_cast<const TRttiDynamicArrayType*>(v.TypeInfo())->ElementAddress(v.GetReferenceToRawData(), 0),
              nullptr);
  }
  // Three pipes were made, a, b and c, and none may outlive the block.
  EXPECT_EQ(GPipesAlive.load(), 0);
}
