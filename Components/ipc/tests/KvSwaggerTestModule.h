// Modules and types for the Swagger generator's tests: one module over the
// types Swagger 1.2 knows, one over those it does not, a documented shop
// module with the generator's special cases, and an empty one.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "Rtl.h"
#include "uKvAppServer.h"
#include "uKvXSTypes.h"

namespace KvSwagTest {

using namespace Korvane;

// Supplies the sample types and modules from which Swagger descriptions are generated. A C++
// declaration is paired with a KvDescribeType overload, which hands a TRttiBuilder the names,
// visibility and attributes that the declaration itself cannot carry. Records and enumerations
// come before the classes that hold them, and those before the modules that use them as parameters
// and results. Apart from one stored level, the method bodies hand back their argument, an empty
// value or nothing, so what counts is the registration. The order of the builder calls matters
// too, because an attribute belongs to the entry registered before it.
enum class TColor { clRed,
                    clGreen,
                    clBlue,
                    clBlack };
// EnumNames gets no numbers, so the list has to follow the order of the enumerators: clBlue has
// the value 2 and is the third name. A new colour has to go into both places at the same position.
inline void KvDescribeType(TKvTypeTag<TColor>, TRttiBuilder<TColor>& B) {
  B.Name(u"uSwagTest", u"TColor").EnumNames({u"clRed", u"clGreen", u"clBlue", u"clBlack"});
}
using TColors = TSet<TColor>;
// TSet<TColor> is a type of its own and needs its own overload to get a name. Argument-dependent
// lookup finds it in this namespace because the template argument TColor lives here.
inline void KvDescribeType(TKvTypeTag<TColors>, TRttiBuilder<TColors>& B) { B.Name(u"uSwagTest", u"TColors"); }

// Lower-case member names: "required" lists the declared names, which
// then match the keys of "properties".
struct TSpot {
  Integer x = 0;
  String label;
  bool on = false;
  // Empty braces give the zero value, which is clRed.
  TColor color{};
  std::vector<Integer> marks;
};
// The member pointer selects the data and the string supplies the outside name, so renaming a
// member in C++ leaves the description unchanged as long as the string stays.
inline void KvDescribeType(TKvTypeTag<TSpot>, TRttiBuilder<TSpot>& B) {
  B.Name(u"uSwagTest", u"TSpot")
      .Field<&TSpot::x>(u"x")
      .Field<&TSpot::label>(u"label")
      .Field<&TSpot::on>(u"on")
      .Field<&TSpot::color>(u"color")
      .Field<&TSpot::marks>(u"marks");
}

// Brings many kinds together in one class: integers of three widths, text, enumeration, set,
// nested record, lists and a reference to its own class. A walk over the properties comes back to
// TItem through parent, so it has to stop at a class it has already met.
class TItem : public TObject {
 public:
  // The macro takes the class, its ancestor and the unit name, so the KvDescribeType of a class
  // has no Name call, unlike those of the records, enumerations and sets.
  KV_DESCRIBED_CLASS(TItem, TObject, u"uSwagTest")
  Integer FId = 0;
  Int64 FBig = 0;
  Byte FSmall = 0;
  String FTitle;
  bool FDone = false;
  TColor FColor{};
  TColors FColors;
  TSpot FSpot;
  std::vector<String> FTags;
  // TItem declares no destructor, so the parent is not freed along with the child.
  TItem* FParent = nullptr;
  // The length is fixed at three, while that of FTags varies.
  std::array<Integer, 3> FTriple{};
  Integer FHidden = 0;
};
// Getter and setter are the same data member, so reading and writing go straight to the field. The
// entry hidden is the one that passes mvPublic; the others take the default visibility of
// Property.
inline void KvDescribeType(TKvTypeTag<TItem>, TRttiBuilder<TItem>& B) {
  B.Property<&TItem::FId, &TItem::FId>(u"id")
      .Property<&TItem::FBig, &TItem::FBig>(u"big")
      .Property<&TItem::FSmall, &TItem::FSmall>(u"small")
      .Property<&TItem::FTitle, &TItem::FTitle>(u"title")
      .Property<&TItem::FDone, &TItem::FDone>(u"done")
      .Property<&TItem::FColor, &TItem::FColor>(u"color")
      .Property<&TItem::FColors, &TItem::FColors>(u"colors")
      .Property<&TItem::FSpot, &TItem::FSpot>(u"spot")
      .Property<&TItem::FTags, &TItem::FTags>(u"tags")
      .Property<&TItem::FParent, &TItem::FParent>(u"parent")
      .Property<&TItem::FTriple, &TItem::FTriple>(u"triple")
      .Property<&TItem::FHidden, &TItem::FHidden>(u"hidden", mvPublic);
}

// The rows Swagger 1.2 knows, as parameters and results.
class TTypesModule : public TComponent {
 public:
  // The constructor needs no arguments and passes null to TComponent, so the module starts without
  // an owner and its creator has to release it.
  KV_DESCRIBED_CLASS(TTypesModule, TComponent, u"uSwagTest")
  TTypesModule() : TComponent(nullptr) {}
  // Taking and returning the same type brings it into the description twice, once as parameter and
  // once as result.
  Integer EchoInt(Integer v) { return v; }
  Int64 EchoBig(Int64 v) { return v; }
  // Reaches values above the Int64 range, such as 18446744073709551615.
  UInt64 EchoHuge(UInt64 v) { return v; }
  Byte EchoByte(Byte v) { return v; }
  String EchoText(String v) { return v; }
  Char EchoChar(Char v) { return v; }
  bool EchoFlag(bool v) { return v; }
  TColor EchoColor(TColor v) { return v; }
  TColors EchoColors(TColors v) { return v; }
  TSpot EchoSpot(TSpot v) { return v; }
  // The pointer itself comes back, not a copy: argument and result are one object and must not be
  // released twice. Null comes back as null.
  TItem* EchoItem(TItem* v) { return v; }
  std::vector<Integer> EchoList(std::vector<Integer> v) { return v; }
  std::vector<TItem*> EchoItems(std::vector<TItem*> v) { return v; }
  std::array<Integer, 3> EchoTriple(std::array<Integer, 3> v) { return v; }
  // The case with neither a parameter nor a result.
  void Clear() {}
};
// The Attribute call stands before the first Method, so it applies to the class; after a Method it
// would document that method. Parameter names come from the lists in braces, so the description
// says value although the C++ parameter is called v.
inline void KvDescribeType(TKvTypeTag<TTypesModule>, TRttiBuilder<TTypesModule>& B) {
  B.Attribute(New<KvDocumentation>(u"Summary", u"Every type Swagger 1.2 knows."))
      .Method<&TTypesModule::EchoInt>(u"EchoInt", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoBig>(u"EchoBig", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoHuge>(u"EchoHuge", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoByte>(u"EchoByte", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoText>(u"EchoText", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoChar>(u"EchoChar", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoFlag>(u"EchoFlag", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoColor>(u"EchoColor", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoColors>(u"EchoColors", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoSpot>(u"EchoSpot", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoItem>(u"EchoItem", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoList>(u"EchoList", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoItems>(u"EchoItems", {u"value"}, mvPublished)
      .Method<&TTypesModule::EchoTriple>(u"EchoTriple", {u"value"}, mvPublished)
      .Method<&TTypesModule::Clear>(u"Clear", {}, mvPublished);
}

// Used directly by EchoReading and nested as the member FLast of TMeasure, so these number and
// date kinds are met at two levels.
struct TReading {
  float value = 0;
  double exact = 0;
  TDate day;
  TDateTime at;
};
inline void KvDescribeType(TKvTypeTag<TReading>, TRttiBuilder<TReading>& B) {
  B.Name(u"uSwagTest", u"TReading")
      .Field<&TReading::value>(u"value")
      .Field<&TReading::exact>(u"exact")
      .Field<&TReading::day>(u"day")
      .Field<&TReading::at>(u"at");
}

// Adds an interface and a class reference to the number and time kinds. TItem is reached through a
// property here and through the parameter of PartialUpdateItem.
class TMeasure : public TObject {
 public:
  KV_DESCRIBED_CLASS(TMeasure, TObject, u"uSwagTest")
  float FWeight = 0;
  double FSize = 0;
  TTime FTime;
  TReading FLast;
  // Not freed by TMeasure, which declares no destructor.
  TItem* FItem = nullptr;
  TIntf<IInterface> FAnything;
};
inline void KvDescribeType(TKvTypeTag<TMeasure>, TRttiBuilder<TMeasure>& B) {
  B.Property<&TMeasure::FWeight, &TMeasure::FWeight>(u"weight")
      .Property<&TMeasure::FSize, &TMeasure::FSize>(u"size")
      .Property<&TMeasure::FTime, &TMeasure::FTime>(u"time")
      .Property<&TMeasure::FLast, &TMeasure::FLast>(u"last")
      .Property<&TMeasure::FItem, &TMeasure::FItem>(u"item")
      .Property<&TMeasure::FAnything, &TMeasure::FAnything>(u"anything");
}

}  // namespace KvSwagTest

namespace Korvane {
using TSwagPing = std::function<void(TObject*, Integer)>;
// Has to stand in Korvane: TSwagPing is only an alias for a std::function over TObject and
// Integer, so argument-dependent lookup has no reason to search KvSwagTest. A function type
// carries no parameter names either, so Params supplies them in order: ASender for TObject*,
// ACount for Integer.
inline void KvDescribeType(TKvTypeTag<TSwagPing>, TRttiBuilder<TSwagPing>& B) {
  B.Name(u"uSwagTest", u"TSwagPing").Params({u"ASender", u"ACount"});
}
}  // namespace Korvane

namespace KvSwagTest {

// The rows Swagger 1.2 does not know, an event and a partial update.
class TKeptModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TKeptModule, TComponent, u"uSwagTest")
  TKeptModule() : TComponent(nullptr) {}
  float EchoSingle(float v) { return v; }
  double EchoDouble(double v) { return v; }
  Currency EchoMoney(Currency v) { return v; }
  TDate EchoDay(TDate v) { return v; }
  TDateTime EchoStamp(TDateTime v) { return v; }
  TTime EchoTime(TTime v) { return v; }
  TReading EchoReading(TReading v) { return v; }
  TMeasure* EchoMeasure(TMeasure* v) { return v; }
  TXsString EchoXs(TXsString v) { return v; }
  // Its registration carries no attribute, so the method name and the signature are all that mark
  // it as a partial update.
  void PartialUpdateItem(TItem*) {}
  // The handler is dropped, so the event is never raised; what matters is the type of the
  // parameter.
  void SetOnPing(TSwagPing) {}
};
// EchoMeasure is registered before EchoReading, so in this order TReading is first met inside
// TMeasure and only then as a parameter itself. OnPing has null in place of a getter, which makes
// it write-only.
inline void KvDescribeType(TKvTypeTag<TKeptModule>, TRttiBuilder<TKeptModule>& B) {
  B.Method<&TKeptModule::EchoSingle>(u"EchoSingle", {u"value"}, mvPublished)
      .Method<&TKeptModule::EchoDouble>(u"EchoDouble", {u"value"}, mvPublished)
      .Method<&TKeptModule::EchoMoney>(u"EchoMoney", {u"value"}, mvPublished)
      .Method<&TKeptModule::EchoDay>(u"EchoDay", {u"value"}, mvPublished)
      .Method<&TKeptModule::EchoStamp>(u"EchoStamp", {u"value"}, mvPublished)
      .Method<&TKeptModule::EchoTime>(u"EchoTime", {u"value"}, mvPublished)
      .Method<&TKeptModule::EchoMeasure>(u"EchoMeasure", {u"value"}, mvPublished)
      .Method<&TKeptModule::EchoReading>(u"EchoReading", {u"value"}, mvPublished)
      .Method<&TKeptModule::EchoXs>(u"EchoXs", {u"value"}, mvPublished)
      .Method<&TKeptModule::PartialUpdateItem>(u"PartialUpdateItem", {u"item"}, mvPublished)
      .Property<nullptr, &TKeptModule::SetOnPing>(u"OnPing");
}

// A model class whose property Name is written as "name" and required as "Name".
class TCustomer : public TObject {
 public:
  KV_DESCRIBED_CLASS(TCustomer, TObject, u"uSwagTest")
  String FName;
  // Null for a customer without a parent. A parent that is set is not freed by TCustomer.
  TCustomer* FParent = nullptr;
};
inline void KvDescribeType(TKvTypeTag<TCustomer>, TRttiBuilder<TCustomer>& B) {
  B.Property<&TCustomer::FName, &TCustomer::FName>(u"Name")
      .Property<&TCustomer::FParent, &TCustomer::FParent>(u"Parent");
}

}  // namespace KvSwagTest

namespace Korvane {
using TSwagChanged = std::function<void(TObject*, const String&)>;
// The modifier const is written into the name string. The documentation of OnChanged refers to the
// plain AName, so matching the two means leaving the modifier aside.
inline void KvDescribeType(TKvTypeTag<TSwagChanged>, TRttiBuilder<TSwagChanged>& B) {
  B.Name(u"uSwagTest", u"TSwagChanged").Params({u"ASender", u"const AName"});
}
}  // namespace Korvane

namespace KvSwagTest {

// The methods stand for special cases of names, parameters, results and attributes. Their bodies
// return null, zero or empty values; SetLevel alone changes state.
class TShopModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TShopModule, TComponent, u"uSwagTest")
  TShopModule() : TComponent(nullptr) {}
  // Differs from the next method only in the case of one letter. The two are distinct in C++, but
  // equal to a comparison that ignores case.
  TCustomer* GetCustomer(Integer) { return nullptr; }
  Integer Getcustomer() { return 0; }
  void Process() {}
  // The documentation keys Argument:Count:5, Argument:Title:'abc' and Argument:Exact:true end in a
  // value of the parameter's type: a number, quoted text and a flag. Count has a second key,
  // argument:count, in lower case and without a value, whose text continues the first.
  std::vector<TCustomer*> Find(Integer, String, bool) { return {}; }
  String Upload(TStream*) { return String(); }
  void Store(TStream*, String) {}
  // Report is registered with the Content-Type text/csv; Blob has the same signature and no such
  // attribute.
  TStream* Report() { return nullptr; }
  TStream* Blob() { return nullptr; }
  // Takes the session header as a parameter, while Secure carries the same invAuthenticated
  // attribute without one.
  String WhoAmI(Integer, TKvSessionHeader*) { return String(); }
  Integer Secure(Integer) { return 0; }
  // The reference is registered as out ARest, so the method is described with two outputs, its
  // result and the rest. Last has an out parameter and no result.
  Integer Split(String, String&) { return 0; }
  void Last(Integer&) {}
  void PartialUpdateCustomer(TCustomer*) {}
  // Its attribute lists invSOAP and invREST, so invJSON is left out although the method is
  // published.
  TColors GetColors() { return {}; }
  // Registered as mvPublic, like SetLevel; both serve as the accessors of the property Level.
  Integer GetLevel() const { return FLevel; }
  void SetLevel(Integer AValue) { FLevel = AValue; }
  void SetOnChanged(TSwagChanged) {}
  Integer FLevel = 0;
};
// A method's attributes follow its Method call; moving one past the next Method call would attach
// it to the wrong entry. The two class summaries differ in the case of their key, and the first
// text ends in a comma and a blank where the second goes on. The second holds letters beyond
// ASCII, a character that takes two UTF-16 units, quotes and a line break; JSON requires the
// quotes and the line break to be escaped. The exception keys vary the blank after the colon and
// the case.
inline void KvDescribeType(TKvTypeTag<TShopModule>, TRttiBuilder<TShopModule>& B) {
  B.Attribute(New<KvDocumentation>(u"Summary", u"The shop's customers, "))
      .Attribute(New<KvDocumentation>(u"summary", u"Gr\u00FC\u00DFe \U0001F600 & \"quotes\"\r\nsecond line"))
      .Method<&TShopModule::GetCustomer>(u"GetCustomer", {u"AId"}, mvPublished)
      .Attribute(New<KvDocumentation>(u"Summary", u"Reads a customer."))
      .Attribute(New<KvDocumentation>(u"Description", u"Any customer\r\nof the shop."))
      .Attribute(New<KvDocumentation>(u"Result", u"The customer."))
      .Attribute(New<KvDocumentation>(u"Argument:AId", u"The number."))
      .Attribute(New<KvDocumentation>(u"Exception: 404", u"No such customer."))
      .Attribute(New<KvDocumentation>(u"Exception:404", u"Without the blank."))
      .Attribute(New<KvDocumentation>(u"exception: 500", u"Not a response message: lower case."))
      .Method<&TShopModule::Getcustomer>(u"Getcustomer", {}, mvPublished)
      .Attribute(New<KvDocumentation>(u"Result", u"How many."))
      .Method<&TShopModule::Process>(u"Process", {}, mvPublished)
      .Attribute(New<KvDocumentation>(u"Description", u"Runs the queue."))
      .Method<&TShopModule::Find>(u"Find", {u"Count", u"Title", u"Exact"}, mvPublished)
      .Attribute(New<KvDocumentation>(u"Argument:Count:5", u"How many; "))
      .Attribute(New<KvDocumentation>(u"argument:count", u"at most."))
      .Attribute(New<KvDocumentation>(u"Argument:Title:'abc'", u"The title."))
      .Attribute(New<KvDocumentation>(u"Argument:Exact:true", u"Exactly."))
      .Method<&TShopModule::Upload>(u"Upload", {u"AData"}, mvPublished)
      .Method<&TShopModule::Store>(u"Store", {u"AData", u"AName"}, mvPublished)
      .Method<&TShopModule::Report>(u"Report", {}, mvPublished)
      .Attribute(New<KvDocumentation>(u"Content-Type", u"text/csv"))
      .Method<&TShopModule::Blob>(u"Blob", {}, mvPublished)
      .Method<&TShopModule::WhoAmI>(u"WhoAmI", {u"AId", u"AHeader"}, mvPublished)
      .Attribute(New<KvInvokableMethod>(invAuthenticated, false))
      .Method<&TShopModule::Secure>(u"Secure", {u"AId"}, mvPublished)
      .Attribute(New<KvInvokableMethod>(invAuthenticated, false))
      .Method<&TShopModule::Split>(u"Split", {u"AText", u"out ARest"}, mvPublished)
      .Method<&TShopModule::Last>(u"Last", {u"out AValue"}, mvPublished)
      .Method<&TShopModule::PartialUpdateCustomer>(u"PartialUpdateCustomer", {u"ACustomer"}, mvPublished)
      .Method<&TShopModule::GetColors>(u"GetColors", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invSOAP, invREST}, false))
      .Method<&TShopModule::GetLevel>(u"GetLevel", {}, mvPublic)
      .Method<&TShopModule::SetLevel>(u"SetLevel", {u"AValue"}, mvPublic)
      .Property<&TShopModule::GetLevel, &TShopModule::SetLevel>(u"Level")
      .Property<nullptr, &TShopModule::SetOnChanged>(u"OnChanged")
      .Attribute(New<KvDocumentation>(u"Summary", u"After a change."))
      .Attribute(New<KvDocumentation>(u"Argument:AName", u"The changed customer."));
}

// Nothing a client may call: only public members, and a SOAP-only method.
class TEmptyModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TEmptyModule, TComponent, u"uSwagTest")
  TEmptyModule() : TComponent(nullptr) {}
  void Work() {}
  void Soap() {}
};
// Shows two ways of having nothing to offer: Work lacks the visibility, while Soap has it but is
// narrowed to invSOAP by its attribute. Without that attribute Soap would be an ordinary published
// method and the module no longer empty.
inline void KvDescribeType(TKvTypeTag<TEmptyModule>, TRttiBuilder<TEmptyModule>& B) {
  B.Method<&TEmptyModule::Work>(u"Work", {}, mvPublic)
      .Method<&TEmptyModule::Soap>(u"Soap", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invSOAP}, false));
}

}  // namespace KvSwagTest
