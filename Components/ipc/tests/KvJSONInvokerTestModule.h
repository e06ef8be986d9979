// Modules for the JSON and REST invoker tests, their fuzz target and their
// benchmark: members of the argument and result kinds those invokers bind
// from queries, paths and bodies. Inline, so each program takes the header alone.
#pragma once

#include <string>
#include <vector>

#include "KvInvokerTestModule.h"
#include "uKvJSONInvoker.h"
#include "uKvRESTInvoker.h"

namespace KvInvokerTest {

using namespace Korvane;

// A descendant of TThing a client may name in place of the argument's class.
class TBigThing : public TThing {
 public:
  KV_DESCRIBED_CLASS(TBigThing, TThing, u"uInvokerTest")
  Integer FWeight = 0;
};
// Adds Weight alone; Name and Size are described with TThing, the parent given to
// KV_DESCRIBED_CLASS.
inline void KvDescribeType(TKvTypeTag<TBigThing>, TRttiBuilder<TBigThing>& B) {
  B.Property<&TBigThing::FWeight, &TBigThing::FWeight>(u"Weight");
}

// The methods whose names end in As, and Image, return a result together with its MIME type in an
// out parameter; the others leave the type of the answer open.
class TShop : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TShop, TComponent, u"uInvokerTest")
  explicit TShop(TComponent* AOwner) : TComponent(AOwner) {
    // Kept alive by the module's own reference.
    FKept = New<TKeptObject>();
    // Has to be on before FKeptRef is dropped, since it makes the last release free the object.
    FKept->SetAutoDestroy(true);
    FKeptRef = TIntf<IKvObject>(static_cast<IKvObject*>(FKept));
  }
  ~TShop() override { FKeptRef = nullptr; }
  TKeptObject* FKept;
  TIntf<IKvObject> FKeptRef;

  // Described with the lower-case names a and b, unlike the C++ parameters. 7 and x give "7|x".
  String Pair(Integer A, const String& B) { return IntToStr(A) + u"|" + B; }
  String One(const String& AText) {
    // The copy shows the text as it was bound, apart from what the encoding of the answer does to
    // it.
    FLastText = AText;
    return AText;
  }
  String Two(const String& X, const String& Y) { return X + u"," + Y; }
  // The result and the parameter both carry the new value: 4 gives 5 twice.
  Integer Inc(Integer& AValue) { return ++AValue; }
  String Thing(TThing* AThing) {
    // The cast tells whether the client's own choice of class was used. A TThing x of size 3 ends
    // in "x/3", a TBigThing of weight 9 in "x/3/9". AThing must not be null.
    auto* b = dynamic_cast<TBigThing*>(AThing);
    return String(AThing->ClassName()) + u":" + AThing->FName + u"/" + IntToStr(AThing->FSize) +
           (b ? u"/" + IntToStr(b->FWeight) : String());
  }
  Integer Area(TArea AArea) { return AArea.Width * AArea.Height; }
  // Puts three arguments into one number: quantity 2, a box of 3 by 4 and the item pen give 2 * 3
  // * 4 + 3 = 27.
  Integer Order(Integer AQuantity, const String& AItem, TArea ABox) {
    return AQuantity * ABox.Width * ABox.Height + Integer(AItem.size());
  }
  Integer Colour(TColourKind AColour) { return Integer(AColour); }
  String Ticket(TTicketHeader* AHeader) { return AHeader->FTicket; }
  String Describe(TValue AValue) {
    if (AValue.Kind() == tkClass) {
      auto* t = dynamic_cast<TThing*>(AValue.AsObject());
      return t ? u"thing " + t->FName : String(AValue.AsObject()->ClassName());
    }
    return AValue.IsEmpty() ? String(u"empty") : u"text " + AValue.AsString();
  }
  Integer Sum(std::vector<Integer> AValues) {
    Integer r = 0;
    for (Integer v : AValues) r += v;
    return r;
  }
  // The bytes a stream argument held.
  Integer Upload(const String& AName, TStream* AData) {
    FUploadName = AName;
    // The bytes stay here after the call, when the stream may be gone. The count returned includes
    // zero bytes.
    FUpload = ReadAll(AData);
    return Integer(FUpload.size());
  }
  // Looks at the sizes alone, so positions and contents do not matter; 3 and 4 bytes give 7.
  Integer TwoStreams(TStream* A, TStream* B) { return Integer(A->Size() + B->Size()); }

  Integer Answer() { return 5; }
  // Published here, so unlike its namesake in TOrders it needs no property to be reached.
  Integer GetTotal(Integer& ACount) {
    ACount = 2;
    return 5;
  }
  void Nothing() {}
  // The quote in the middle has to be escaped in JSON, or the string would end after the a.
  String Text() { return u"a\"b"; }
  TStream* Image(String& AMimeType) {
    AMimeType = u"image/png";
    auto* s = New<TMemoryStream>();
    // One less than sizeof leaves out the terminator that the compiler adds to the literal.
    s->WriteBuffer(cImage, sizeof cImage - 1);
    return s;
  }
  TThing* ThingAs(String& AMimeType) {
    AMimeType = u"application/xml";
    auto* t = New<TThing>();
    t->FName = u"x";
    return t;
  }
  TThing* MidasAs(String& AMimeType) {
    AMimeType = u"application/MIDAS";
    return New<TThing>();
  }
  // The type is set although there is no object, so the answer has a MIME type and nothing to
  // write; NoThing is the same null without a type.
  TThing* NilAs(String& AMimeType) {
    AMimeType = u"application/json";
    return nullptr;
  }
  TThing* NoThing() { return nullptr; }
  TIntf<IKvObject> KeptIntf() { return TIntf<IKvObject>(static_cast<IKvObject*>(FKept)); }
  // The object is a bare TInterfacedObject, neither an IKvObject nor an IKvSerializable, so the
  // interface offers no way to write itself.
  TIntf<IInterface> OtherIntfAs(String& AMimeType) {
    AMimeType = u"text/plain";
    return TIntf<IInterface>(static_cast<IInterface*>(New<TInterfacedObject>()));
  }
  TThing* MakeThing() {
    auto* t = New<TThing>();
    t->FName = u"made";
    t->FSize = 3;
    return t;
  }
  TArea AreaOf(Integer AWidth) { return TArea{AWidth, 2}; }
  std::vector<Integer> Numbers() { return {1, 2, 3}; }
  TIntf<IKvSerializable> SelfWriter() { return TIntf<IKvSerializable>(New<TSelfWriter>()); }
  TIntf<IInterface> OtherIntf() { return TIntf<IInterface>(static_cast<IInterface*>(New<TInterfacedObject>())); }
  // Returns the class itself and no instance, so there is nothing to free.
  TClass Kind() { return TThing::StaticClass(); }

  // A static constexpr member is implicitly inline, so the header may be included by several
  // source files. It holds 14 bytes before the terminator, one of them zero, so its length must
  // come from sizeof and not from a string function.
  static constexpr char cImage[] = "\x89PNG\r\n\x1a\n\0bytes";
  std::string FUpload;
  String FUploadName;
  String FLastText;

  static std::string ReadAll(TStream* AStream) {
    // Sized from the stream beforehand, so zero bytes in the content are kept.
    std::string r(size_t(AStream->Size()), '\0');
    // A stream that was just filled stands at its end, and reading from there would find nothing.
    AStream->SetPosition(0);
    // An empty stream skips the read and gives an empty string. ReadBuffer raises an exception if
    // it cannot deliver the full count.
    if (!r.empty()) AStream->ReadBuffer(r.data(), Int64(r.size()));
    return r;
  }
};

// Every member is published, so nothing here hangs on attributes or accessors as it does in
// TOrders. Values from a query or a body are matched to the names given here, which need not be
// the C++ ones: AMimeType is described as "out mimeType".
inline void KvDescribeType(TKvTypeTag<TShop>, TRttiBuilder<TShop>& B) {
  B.Method<&TShop::Pair>(u"Pair", {u"a", u"b"}, mvPublished)
      .Method<&TShop::One>(u"One", {u"AText"}, mvPublished)
      .Method<&TShop::Two>(u"Two", {u"X", u"Y"}, mvPublished)
      .Method<&TShop::Inc>(u"Inc", {u"AValue"}, mvPublished)
      .Method<&TShop::Thing>(u"Thing", {u"AThing"}, mvPublished)
      .Method<&TShop::Area>(u"Area", {u"AArea"}, mvPublished)
      .Method<&TShop::Order>(u"Order", {u"AQuantity", u"AItem", u"ABox"}, mvPublished)
      .Method<&TShop::Colour>(u"Colour", {u"AColour"}, mvPublished)
      .Method<&TShop::Ticket>(u"Ticket", {u"AHeader"}, mvPublished)
      .Method<&TShop::Describe>(u"Describe", {u"AValue"}, mvPublished)
      .Method<&TShop::Sum>(u"Sum", {u"AValues"}, mvPublished)
      .Method<&TShop::Upload>(u"Upload", {u"AName", u"AData"}, mvPublished)
      .Method<&TShop::TwoStreams>(u"TwoStreams", {u"A", u"B"}, mvPublished)
      .Method<&TShop::Answer>(u"Answer", {}, mvPublished)
      .Method<&TShop::GetTotal>(u"GetTotal", {u"out Count"}, mvPublished)
      .Method<&TShop::Nothing>(u"Nothing", {}, mvPublished)
      .Method<&TShop::Text>(u"Text", {}, mvPublished)
      .Method<&TShop::Image>(u"Image", {u"out mimeType"}, mvPublished)
      .Method<&TShop::ThingAs>(u"ThingAs", {u"out mimeType"}, mvPublished)
      .Method<&TShop::MidasAs>(u"MidasAs", {u"out mimeType"}, mvPublished)
      .Method<&TShop::NilAs>(u"NilAs", {u"out mimeType"}, mvPublished)
      .Method<&TShop::NoThing>(u"NoThing", {}, mvPublished)
      .Method<&TShop::KeptIntf>(u"KeptIntf", {}, mvPublished)
      .Method<&TShop::OtherIntfAs>(u"OtherIntfAs", {u"out mimeType"}, mvPublished)
      .Method<&TShop::MakeThing>(u"MakeThing", {}, mvPublished)
      .Method<&TShop::AreaOf>(u"AreaOf", {u"AWidth"}, mvPublished)
      .Method<&TShop::Numbers>(u"Numbers", {}, mvPublished)
      .Method<&TShop::SelfWriter>(u"SelfWriter", {}, mvPublished)
      .Method<&TShop::OtherIntf>(u"OtherIntf", {}, mvPublished)
      .Method<&TShop::Kind>(u"Kind", {}, mvPublished);
}

// REST resources: "order" under every verb's prefix, and a property.
class TOrderStore : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TOrderStore, TComponent, u"uInvokerTest")
  using TComponent::TComponent;
  // The answer begins with the member's name, so "GetOrder 5" shows which prefix the verb led to.
  String GetOrder(Integer AId) { return u"GetOrder " + IntToStr(AId); }
  String DeleteOrder(Integer AId) { return u"DeleteOrder " + IntToStr(AId); }
  Integer FCount = 7;
};
// The attribute on DeleteOrder lists SOAP and JSON and leaves REST out, while GetOrder carries no
// attribute at all.
inline void KvDescribeType(TKvTypeTag<TOrderStore>, TRttiBuilder<TOrderStore>& B) {
  B.Method<&TOrderStore::GetOrder>(u"GetOrder", {u"AId"}, mvPublished)
      .Method<&TOrderStore::DeleteOrder>(u"DeleteOrder", {u"AId"}, mvPublished)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invSOAP, invJSON}, false))
      .Property<&TOrderStore::FCount, &TOrderStore::FCount>(u"Count");
}

// The member's name is turned into a char16_t literal, so the published name and the start of the
// answer both follow the macro argument.
#define KV_REST_ONLY(AClass, AMember)                                                   \
  class AClass : public TComponent {                                                    \
   public:                                                                              \
    KV_DESCRIBED_CLASS(AClass, TComponent, u"uInvokerTest")                             \
    using TComponent::TComponent;                                                       \
    String AMember(Integer AId) { return String(u## #AMember) + u" " + IntToStr(AId); } \
  };                                                                                    \
  inline void KvDescribeType(TKvTypeTag<AClass>, TRttiBuilder<AClass>& B) {             \
    B.Method<&AClass::AMember>(u## #AMember, {u"AId"}, mvPublished);                    \
  }
// One class for each prefix leaves a single candidate for the resource: TOnlyCreate answers
// "CreateOrder 5" for the id 5. In a shared class one prefix could hide another.
KV_REST_ONLY(TOnlyCreate, CreateOrder)
KV_REST_ONLY(TOnlyUpdate, UpdateOrder)
KV_REST_ONLY(TOnlySet, SetOrder)
#undef KV_REST_ONLY

inline void RegisterJSONInvokerTestTypes() {
  // TThing has to be known too, since TBigThing is named by clients in its place.
  RegisterInvokerTestTypes();
  RegisterClass(TBigThing::StaticClass());
  (void)TKvTypes::GetTypeInfo(TBigThing::StaticClass());
  // The modules enter the type registry but are not passed to RegisterClass, unlike TBigThing
  // above.
  for (TClass c : {TShop::StaticClass(), TOrderStore::StaticClass(), TOnlyCreate::StaticClass(),
                   TOnlyUpdate::StaticClass(), TOnlySet::StaticClass()})
    (void)TKvTypes::GetTypeInfo(c);
}

}  // namespace KvInvokerTest
