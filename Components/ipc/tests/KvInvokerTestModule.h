// A module for the invoker tests, the SOAP fuzz target and the benchmark:
// members of every argument and result kind the invokers handle. The
// descriptions are inline so that each of those programs takes the header alone.
#pragma once

#include <vector>

#include "Rtl.h"
#include "uKvAppServer.h"
#include "uKvClasses.h"
#include "uKvInvoker.h"
#include "uKvSerializer.h"

namespace KvInvokerTest {

using namespace Korvane;

// Gives the invokers a module, TOrders, whose small methods take and return scalars, records,
// objects, streams, arrays, interfaces and TValues, and describes them by name through the
// KvDescribeType overloads. A call by name goes through the description to the member; the answers
// are fixed or built from the arguments, so the text shows which overload ran and what was bound.
// Ownership of results differs from method to method: some objects are new for the call, others
// stay with the module. TNoTotal and TFrameworkBase with its descendant hold the counter-cases for
// accessors behind properties. RegisterInvokerTestTypes has to run before a client's class names
// can be resolved.
enum TColourKind : uint8_t { ckRed,
                             ckGreen,
                             ckBlue };
// The names stand in the order of the enumerators, because the position is the ordinal: ckGreen is
// 1 and takes the second name.
inline void KvDescribeType(TKvTypeTag<TColourKind>, TRttiBuilder<TColourKind>& B) {
  B.Name(u"uInvokerTest", u"TColourKind").EnumNames({u"ckRed", u"ckGreen", u"ckBlue"});
}

// The zero defaults make a side that nobody filled count as 0, so Area answers 0 instead of a
// stray number.
struct TArea {
  Integer Width = 0;
  Integer Height = 0;
};
inline void KvDescribeType(TKvTypeTag<TArea>, TRttiBuilder<TArea>& B) {
  B.Name(u"uInvokerTest", u"TArea").Field<&TArea::Width>(u"Width").Field<&TArea::Height>(u"Height");
}

// An argument class made by its parameterless constructor.
class TThing : public TObject {
 public:
  KV_DESCRIBED_CLASS(TThing, TObject, u"uInvokerTest")
  String FName;
  Integer FSize = 0;
};
inline void KvDescribeType(TKvTypeTag<TThing>, TRttiBuilder<TThing>& B) {
  // The data member serves as both getter and setter, so reads and writes go straight to the
  // field.
  B.Property<&TThing::FName, &TThing::FName>(u"Name").Property<&TThing::FSize, &TThing::FSize>(u"Size");
}

// An argument whose member a client fills with an object of a class it names.
class TBox : public TObject {
 public:
  KV_DESCRIBED_CLASS(TBox, TObject, u"uInvokerTest")
  ~TBox() override {
    // The box owns its content, so an object put into FContent must not be freed elsewhere. An
    // empty box skips the call.
    if (FContent) FContent->Free();
  }
  // The static type is the root class and says nothing about what to create, so the sender has to
  // name the class.
  TObject* FContent = nullptr;
};
inline void KvDescribeType(TKvTypeTag<TBox>, TRttiBuilder<TBox>& B) {
  B.Property<&TBox::FContent, &TBox::FContent>(u"Content");
}

// A class whose "Create" needs an argument.
class TNamedThing : public TObject {
 public:
  KV_DESCRIBED_CLASS(TNamedThing, TObject, u"uInvokerTest")
  explicit TNamedThing(const String& AName) : FName(AName) {}
  // C++ has no pointer to a constructor, so this static function stands in for it and is described
  // as "Create".
  static TNamedThing* CreateNamed(const String& AName) { return New<TNamedThing>(AName); }
  String FName;
};
inline void KvDescribeType(TKvTypeTag<TNamedThing>, TRttiBuilder<TNamedThing>& B) {
  // Without a setter Name is read-only; its value can come in through the argument of "Create"
  // alone.
  B.Constructor<&TNamedThing::CreateNamed>(u"Create", {u"AName"}).Property<&TNamedThing::FName, nullptr>(u"Name");
}

// A header class of its own.
class TTicketHeader : public TKvInvokableMethodHeader {
 public:
  KV_DESCRIBED_CLASS(TTicketHeader, TKvInvokableMethodHeader, u"uInvokerTest")
  String FTicket;
};
inline void KvDescribeType(TKvTypeTag<TTicketHeader>, TRttiBuilder<TTicketHeader>& B) {
  B.Property<&TTicketHeader::FTicket, &TTicketHeader::FTicket>(u"Ticket");
}

// A reference-counted object the module keeps and hands out.
class TKeptObject : public TKvObject {
 public:
  KV_DESCRIBED_CLASS(TKeptObject, TKvObject, u"uInvokerTest")
  String FLabel = u"kept";
};
inline void KvDescribeType(TKvTypeTag<TKeptObject>, TRttiBuilder<TKeptObject>& B) {
  B.Property<&TKeptObject::FLabel, &TKeptObject::FLabel>(u"Label");
}

// Writes itself.
class TSelfWriter : public TInterfacedObject, public virtual IKvSerializable {
 public:
  KV_CLASS(TSelfWriter, TInterfacedObject, u"uInvokerTest")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    // The interface this class adds is answered first, and other identifiers go on to the base.
    if (KvGetInterface<IKvSerializable>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Sends counting through either base to the one counter in TInterfacedObject, so a reference
  // held as IKvSerializable keeps the object alive.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  // Accepts whatever format is asked for; Serialize then gives the same XML text for all of them.
  bool CanSerialize(TKvDataSerializationFormatType) override { return true; }
  // AParams must point to a list. With excluderoot set to "true" the text is <self
  // root="true">é</self>; the two escaped bytes are é in UTF-8, so the code page passed along has
  // to be CP_UTF8, or one character would be read as two.
  TKvSerializedData Serialize(TKvDataSerializationFormatType, TStrings* AParams) override {
    // The parameters it was given, so that a test sees them.
    return TKvSerializedData(std::string("<self root=\"") + StringToUtf8(AParams->Values(u"excluderoot")) +
                                 "\">\xc3\xa9</self>",
                             CP_UTF8);
  }
};

class TOrders : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TOrders, TComponent, u"uInvokerTest")
  explicit TOrders(TComponent* AOwner) : TComponent(AOwner) {
    // The module is the owner, so the part is freed with it and the destructor does not mention
    // it.
    FPart = New<TComponent>(this);
    // Kept alive by the module's own reference, freed by its last release.
    FKept = New<TKeptObject>();
    FKept->SetAutoDestroy(true);
    // FKept is a plain pointer and holds no count; this reference is what keeps it valid while the
    // module lives.
    FKeptRef = TIntf<IKvObject>(static_cast<IKvObject*>(FKept));
  }
  // FKept dangles from here on. A reference that a caller got from KeptIntf lets the object
  // outlive the module.
  ~TOrders() override { FKeptRef = nullptr; }

  Integer Add(Integer A, Integer B) { return A + B; }
  // Two values come back, 5 as the result and 2 in ACount. It is described as public, but matches
  // by name the getter of the Total property, the pairing that TNoTotal lacks.
  Integer GetTotal(Integer& ACount) {
    ACount = 2;
    return 5;
  }
  Integer FTotal = 0;
  // EchoInt and EchoStr are both described as "Echo". The prefix shows the overload chosen: the
  // argument 7 gives "int 7" or "str 7".
  String EchoInt(Integer AValue) { return u"int " + IntToStr(AValue); }
  String EchoStr(const String& AValue) { return u"str " + AValue; }
  // Both are described as "Pick", but this one is public and PickStr published, so the answer
  // "int" would mean that visibility was ignored in the choice.
  String PickInt(Integer) { return u"int"; }
  String PickStr(const String&) { return u"str"; }
  String JsonOnly() { return u"json"; }
  // Hidden and Plain are both merely public. The KvInvokableMethod attribute on Hidden is what
  // sets them apart.
  String Hidden() { return u"hidden"; }
  String Plain() { return u"plain"; }
  String Say(const String& AText) { return AText; }
  String TakeIntf(TIntf<IInterface>) { return String(); }
  String TakeNamed(TNamedThing* AThing) { return AThing->FName; }
  String TakeThing(TThing* AThing) {
    // Keeps the address for a look after the call. The module does not own the object, so the
    // pointer tells which one was passed, not that it still exists.
    FLastThing = AThing;
    return AThing->FName + u"/" + IntToStr(AThing->FSize);
  }
  String Unbox(TBox* ABox) {
    // The cast of a null content gives null, so an empty box falls through to the second test. A
    // TThing called x gives "thing x", another class its class name, and no content "empty".
    auto* t = dynamic_cast<TThing*>(ABox->FContent);
    return t ? u"thing " + t->FName : ABox->FContent ? ABox->FContent->ClassName()
                                                     : String(u"empty");
  }
  // The module does not keep the new object, so whoever receives the result has to free it.
  TThing* MakeThing() {
    auto* t = New<TThing>();
    t->FName = u"made";
    return t;
  }
  // Still owned by the module: a caller that freed it would leave FPart dangling for the next
  // call.
  TComponent* OwnedPart() { return FPart; }
  // Hands out the plain pointer without a count of its own; KeptIntf returns the same object with
  // one.
  TKeptObject* KeptObject() { return FKept; }
  // The objects are new as well as the list, and destroying the vector does not free them, so the
  // receiver has to free both.
  std::vector<TThing*> Things() {
    std::vector<TThing*> r;
    for (const char16_t* n : {u"a", u"b"}) {
      r.push_back(New<TThing>());
      r.back()->FName = n;
    }
    return r;
  }
  // The argument has been built by the time this throws, so the caller has to free it on the error
  // path too.
  String Fail(TThing*) { throw Exception(u"the member failed"); }
  TValue Wrapped() { return TValue::From<Integer>(42); }
  TValue Markup() {
    String LText = u"<b>bold</b><i>x</i>";
    // The type info marks the string as XML; as a plain String the same text would be ordinary
    // characters. It has two top-level elements, so it is a fragment and no document of its own.
    return TValue::Make(&LText, KvXMLStringTypeInfo());
  }
  void Bump(Integer& AValue, String& AText) {
    // The text has to be made before AValue changes: 4 comes back as 5 with "was 4".
    AText = u"was " + IntToStr(AValue);
    AValue += 1;
  }
  String Colour(TColourKind AColour) { return IntToStr(Integer(AColour)); }
  String Flag(bool AFlag) { return AFlag ? u"yes" : u"no"; }
  Integer Area(TArea AArea) { return AArea.Width * AArea.Height; }
  TStream* Data() {
    auto* s = New<TMemoryStream>();
    // The array holds 13 bytes without its terminator: 6 letters, a zero, 5 letters and 0xff. A
    // reader that stops at the zero would get 6, and 0xff is not valid in UTF-8.
    const char LBytes[] = "stream\0bytes\xff";
    // Writing leaves the position at the end, so a reader that wants the bytes has to go back to
    // the start.
    s->WriteBuffer(LBytes, sizeof LBytes - 1);
    return s;
  }
  String WhoAmI(TKvSessionHeader* AHeader) { return AHeader->SessionId() + u"@" + AHeader->UserName(); }
  // Takes no header parameter; the KvSOAPHeader attribute in the description names the session
  // header class instead.
  String Session() { return u"session"; }
  String Ticket(TTicketHeader* AHeader) { return AHeader->FTicket; }
  String Describe(TValue AValue) {
    // The kind is tested before AsObject is called. Other values are "empty" or, for abc, "text
    // abc".
    if (AValue.Kind() == tkClass) {
      auto* t = dynamic_cast<TThing*>(AValue.AsObject());
      return t ? u"thing " + t->FName : AValue.AsObject()->ClassName();
    }
    return AValue.IsEmpty() ? String(u"empty") : u"text " + AValue.AsString();
  }
  // Joins the arguments as they arrived: 7, x, a thing called n and true give "7|x|n|1". AThing
  // has to be an object even when the client left it out.
  String Defaults(Integer ANumber, const String& AText, TThing* AThing, bool AFlag) {
    return IntToStr(ANumber) + u"|" + AText + u"|" + AThing->FName + u"|" + (AFlag ? u"1" : u"0");
  }
  Integer Sum(std::vector<Integer> AValues) {
    Integer r = 0;
    for (Integer v : AValues) r += v;
    return r;
  }
  // The returned reference is the sole holder of the new object, so dropping it frees the object.
  TIntf<IKvSerializable> SelfWriter() { return TIntf<IKvSerializable>(New<TSelfWriter>()); }
  TIntf<IKvObject> KeptIntf() { return TIntf<IKvObject>(static_cast<IKvObject*>(FKept)); }
  TArea AreaOf(Integer AWidth) { return TArea{AWidth, 2}; }
  void Nothing() {}
  // Above 2147483647, the top of a signed 32-bit integer; read as signed it would become
  // -294967296.
  Cardinal Big() { return 4000000000u; }
  TColourKind Favourite() { return ckGreen; }

  TComponent* FPart;
  TKeptObject* FKept;
  TIntf<IKvObject> FKeptRef;
  TThing* FLastThing = nullptr;
};

// An Attribute belongs to the entry just before it, so a Method line put between the two would
// take the attribute over. The prefix "out " in a parameter name marks a value that only comes
// back; Bump's AValue has none because it also goes in.
inline void KvDescribeType(TKvTypeTag<TOrders>, TRttiBuilder<TOrders>& B) {
  B.Method<&TOrders::Add>(u"Add", {u"A", u"B"}, mvPublished)
      .Method<&TOrders::GetTotal>(u"GetTotal", {u"out Count"}, mvPublic)
      .Property<&TOrders::FTotal, &TOrders::FTotal>(u"Total")
      .Method<&TOrders::EchoInt>(u"Echo", {u"AValue"}, mvPublished)
      .Method<&TOrders::EchoStr>(u"Echo", {u"AValue"}, mvPublished)
      .Method<&TOrders::PickInt>(u"Pick", {u"AValue"}, mvPublic)
      .Method<&TOrders::PickStr>(u"Pick", {u"AValue"}, mvPublished)
      .Method<&TOrders::JsonOnly>(u"JsonOnly", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invJSON}, false))
      .Method<&TOrders::Hidden>(u"Hidden", {}, mvPublic)
      .Attribute(New<KvInvokableMethod>(true))
      .Method<&TOrders::Plain>(u"Plain", {}, mvPublic)
      .Method<&TOrders::Say>(u"Say", {u"AText"}, mvPublished)
      .Method<&TOrders::TakeIntf>(u"TakeIntf", {u"AIntf"}, mvPublished)
      .Method<&TOrders::TakeNamed>(u"TakeNamed", {u"AThing"}, mvPublished)
      .Method<&TOrders::TakeThing>(u"TakeThing", {u"AThing"}, mvPublished)
      .Method<&TOrders::Unbox>(u"Unbox", {u"ABox"}, mvPublished)
      .Method<&TOrders::MakeThing>(u"MakeThing", {}, mvPublished)
      .Method<&TOrders::OwnedPart>(u"OwnedPart", {}, mvPublished)
      .Method<&TOrders::KeptObject>(u"KeptObject", {}, mvPublished)
      .Method<&TOrders::Things>(u"Things", {}, mvPublished)
      .Method<&TOrders::Fail>(u"Fail", {u"AThing"}, mvPublished)
      .Method<&TOrders::Wrapped>(u"Wrapped", {}, mvPublished)
      .Method<&TOrders::Markup>(u"Markup", {}, mvPublished)
      .Method<&TOrders::Bump>(u"Bump", {u"AValue", u"out AText"}, mvPublished)
      .Method<&TOrders::Colour>(u"Colour", {u"AColour"}, mvPublished)
      .Method<&TOrders::Flag>(u"Flag", {u"AFlag"}, mvPublished)
      .Method<&TOrders::Area>(u"Area", {u"AArea"}, mvPublished)
      .Method<&TOrders::Data>(u"Data", {}, mvPublished)
      .Method<&TOrders::WhoAmI>(u"WhoAmI", {u"AHeader"}, mvPublished)
      .Method<&TOrders::Session>(u"Session", {}, mvPublished)
      .Attribute(New<KvSOAPHeader>(TKvSessionHeader::StaticClass()))
      .Method<&TOrders::Ticket>(u"Ticket", {u"AHeader"}, mvPublished)
      .Method<&TOrders::Describe>(u"Describe", {u"AValue"}, mvPublished)
      .Method<&TOrders::Defaults>(u"Defaults", {u"ANumber", u"AText", u"AThing", u"AFlag"}, mvPublished)
      .Method<&TOrders::Sum>(u"Sum", {u"AValues"}, mvPublished)
      .Method<&TOrders::SelfWriter>(u"SelfWriter", {}, mvPublished)
      .Method<&TOrders::KeptIntf>(u"KeptIntf", {}, mvPublished)
      .Method<&TOrders::AreaOf>(u"AreaOf", {u"AWidth"}, mvPublished)
      .Method<&TOrders::Nothing>(u"Nothing", {}, mvPublished)
      .Method<&TOrders::Big>(u"Big", {}, mvPublished)
      .Method<&TOrders::Favourite>(u"Favourite", {}, mvPublished);
}

// The same public GetTotal without a published Total.
class TNoTotal : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TNoTotal, TComponent, u"uInvokerTest")
  using TComponent::TComponent;
  // The answers 1 and 1 differ from the 5 and 2 of TOrders, so the two modules cannot be mistaken
  // for each other.
  Integer GetTotal(Integer& ACount) {
    ACount = 1;
    return 1;
  }
};
inline void KvDescribeType(TKvTypeTag<TNoTotal>, TRttiBuilder<TNoTotal>& B) {
  B.Method<&TNoTotal::GetTotal>(u"GetTotal", {u"out Count"}, mvPublic);
}

// A base the framework declares: its published property and the accessor
// behind it stay out of reach of a module derived from it.
class TFrameworkBase : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TFrameworkBase, TComponent, u"uInvokerTest")
  using TComponent::TComponent;
  bool GetActive() const { return FActive; }
  void SetActive(bool AValue) { FActive = AValue; }
  bool FActive = false;
};
inline void KvDescribeType(TKvTypeTag<TFrameworkBase>, TRttiBuilder<TFrameworkBase>& B) {
  B.Property<&TFrameworkBase::GetActive, &TFrameworkBase::SetActive>(u"Active")
      .Method<&TFrameworkBase::SetActive>(u"SetActive", {u"AValue"}, mvPublic);
}

// Repeats the shape of its base, a public setter behind a property, but declares it itself.
// SetLevel and SetActive thus differ in the class that declares them.
class TDerivedModule : public TFrameworkBase {
 public:
  KV_DESCRIBED_CLASS(TDerivedModule, TFrameworkBase, u"uInvokerTest")
  using TFrameworkBase::TFrameworkBase;
  Integer FLevel = 0;
  void SetLevel(Integer AValue) { FLevel = AValue; }
  Integer GetLevel() const { return FLevel; }
};
inline void KvDescribeType(TKvTypeTag<TDerivedModule>, TRttiBuilder<TDerivedModule>& B) {
  B.Property<&TDerivedModule::GetLevel, &TDerivedModule::SetLevel>(u"Level")
      .Method<&TDerivedModule::SetLevel>(u"SetLevel", {u"AValue"}, mvPublic);
}

// Registers what clients may name, and the framework base.
inline void RegisterInvokerTestTypes() {
  RegisterClass(TThing::StaticClass());
  RegisterClass(TNamedThing::StaticClass());
  RegisterClass(TOrders::StaticClass());
  // Marks the base alone. TDerivedModule is not marked, so Level and SetLevel still count as the
  // module's own.
  KvRegisterFrameworkClass(TFrameworkBase::StaticClass());
  // Known to the type registry, so that clients may name them.
  (void)TKvTypes::GetTypeInfo(TThing::StaticClass());
  (void)TKvTypes::GetTypeInfo(TNamedThing::StaticClass());
  (void)TKvTypes::GetTypeInfo(TOrders::StaticClass());
  (void)TypeInfo<TOrders>();
  (void)TypeInfo<TNoTotal>();
  (void)TypeInfo<TDerivedModule>();
}

}  // namespace KvInvokerTest
