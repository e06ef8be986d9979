// Modules for the JavaScript proxy tests: every kind of member the proxy
// generator writes (functions, procedures, out and var parameters, members
// that need a session, accessors, events, enumerations reached through
// records, arrays, sets and classes), and the module the browser test calls.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "Rtl.h"
#include "uKvAppServer.h"
#include "uKvInvoker.h"

namespace KvJSGenTest {

using namespace Korvane;

// Describes modules for the JavaScript proxy generator to walk, with small working bodies so that
// the generated calls can be run. The enumerations are split by the route that leads to them, such
// as a parameter, a record field, an array, a set or a class member, so one missing from the
// output points to the route that was not walked. TCalcModule joins these routes in its methods,
// while the other modules isolate a condition such as having nothing to call or a name that is no
// identifier. RegisterJSGenTestTypes has to run before generation, because the clash of two type
// names and the odd type name come from its aliases.
enum class TColour : uint8_t { clRed, clGreen, clBlue };
inline void KvDescribeType(TKvTypeTag<TColour>, TRttiBuilder<TColour>& B) {
  B.Name(u"uJSGenTest", u"TColour").EnumNames({u"clRed", u"clGreen", u"clBlue"});
}

// Reached as the element type of Measure's array, and directly as the second parameter of
// TOddModule::Pick.
enum class TShade : uint8_t { shLight, shDark };
inline void KvDescribeType(TKvTypeTag<TShade>, TRttiBuilder<TShade>& B) {
  B.Name(u"uJSGenTest", u"TShade").EnumNames({u"shLight", u"shDark"});
}

// Stands in no method signature; the way to it is Measure's ABox and then the field Size.
enum class TSize : uint8_t { szSmall, szLarge };
inline void KvDescribeType(TKvTypeTag<TSize>, TRttiBuilder<TSize>& B) {
  B.Name(u"uJSGenTest", u"TSize").EnumNames({u"szSmall", u"szLarge"});
}

// The way here is Measure's APlan and then the read-write property Day.
enum class TWeekday : uint8_t { wdMonday, wdTuesday };
inline void KvDescribeType(TKvTypeTag<TWeekday>, TRttiBuilder<TWeekday>& B) {
  B.Name(u"uJSGenTest", u"TWeekday").EnumNames({u"wdMonday", u"wdTuesday"});
}

// Reached as the element type of the set TFlavours.
enum class TFlavour : uint8_t { flSweet, flSour };
inline void KvDescribeType(TKvTypeTag<TFlavour>, TRttiBuilder<TFlavour>& B) {
  B.Name(u"uJSGenTest", u"TFlavour").EnumNames({u"flSweet", u"flSour"});
}

// Another unit's enumeration of the same name: one JSON type name for two types.
enum class TOtherColour : uint8_t { ocCyan, ocMagenta };
// Unit and name given here are what counts, not the C++ name: this is TColour of uJSGenOther.
inline void KvDescribeType(TKvTypeTag<TOtherColour>, TRttiBuilder<TOtherColour>& B) {
  B.Name(u"uJSGenOther", u"TColour").EnumNames({u"ocCyan", u"ocMagenta"});
}

// Reached only through members that are never walked: a private record
// field, a read-only property.
enum class TMood : uint8_t { mdCalm, mdCross };
// If these names turn up in the output, either the private field TBox::Hidden or the property
// ReadOnlyMood of TPlan was walked.
inline void KvDescribeType(TKvTypeTag<TMood>, TRttiBuilder<TMood>& B) {
  B.Name(u"uJSGenTest", u"TMood").EnumNames({u"mdCalm", u"mdCross"});
}

// Reached only through a record field.
struct TBox {
  Integer Width = 0;
  TSize Size{};
  TMood Hidden{};
};
inline void KvDescribeType(TKvTypeTag<TBox>, TRttiBuilder<TBox>& B) {
  B.Name(u"uJSGenTest", u"TBox")
      .Field<&TBox::Width>(u"Width")
      .Field<&TBox::Size>(u"Size")
      .Field<&TBox::Hidden>(u"Hidden", mvPrivate);
}

// Reached only through a published method of a class.
enum class TLevel : uint8_t { lvLow, lvHigh };
inline void KvDescribeType(TKvTypeTag<TLevel>, TRttiBuilder<TLevel>& B) {
  B.Name(u"uJSGenTest", u"TLevel").EnumNames({u"lvLow", u"lvHigh"});
}

using TFlavours = TSet<TFlavour>;
// An alias leaves no trace in the type, so the name has to be given here, and it holds for
// TSet<TFlavour> wherever it is used.
inline void KvDescribeType(TKvTypeTag<TFlavours>, TRttiBuilder<TFlavours>& B) { B.Name(u"uJSGenTest", u"TFlavours"); }

// Its read-write published property is walked; the read-only one is not.
class TPlan : public TObject {
 public:
  KV_DESCRIBED_CLASS(TPlan, TObject, u"uJSGenTest")
  TWeekday FDay{};
  // Not described itself; the getter Mood publishes it without a setter, which makes the property
  // read-only.
  TMood FMood{};
  TMood Mood() const { return FMood; }
  Integer Raise(TLevel ALevel) { return Integer(ALevel); }
};
inline void KvDescribeType(TKvTypeTag<TPlan>, TRttiBuilder<TPlan>& B) {
  B.Property<&TPlan::FDay, &TPlan::FDay>(u"Day")
      .Property<&TPlan::Mood, nullptr>(u"ReadOnlyMood")
      .Method<&TPlan::Raise>(u"Raise", {u"ALevel"}, mvPublished);
}

}  // namespace KvJSGenTest

namespace Korvane {
using TKvJSGenChanged = std::function<void(TObject*, KvJSGenTest::TColour, const String&)>;
// A function type carries no parameter names, so they are listed here, one for each argument of
// the callback and in the same order.
inline void KvDescribeType(TKvTypeTag<TKvJSGenChanged>, TRttiBuilder<TKvJSGenChanged>& B) {
  B.Name(u"uJSGenTest", u"TChangedEvent").Params({u"ASender", u"AColour", u"AText"});
}
}  // namespace Korvane

namespace KvJSGenTest {

// No member a client may call.
class TEmptyModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TEmptyModule, TComponent, u"uJSGenTest")
  using TComponent::TComponent;
  void Work() {}
  Integer FLevel = 0;
};
inline void KvDescribeType(TKvTypeTag<TEmptyModule>, TRttiBuilder<TEmptyModule>& B) {
  // Both entries are given mvPublic, the property too, where TPlan leaves the visibility of its
  // properties out. Publishing either one would give the module something to call.
  B.Method<&TEmptyModule::Work>(u"Work", {}, mvPublic).Property<&TEmptyModule::FLevel, &TEmptyModule::FLevel>(
      u"Level", mvPublic);
}

// The module of the text, node and browser tests.
class TCalcModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TCalcModule, TComponent, u"uJSGenTest")
  using TComponent::TComponent;

  Integer Add(Integer A, Integer B) { return A + B; }
  void Ping() { ++FPings; }
  Integer Divide(Integer A, Integer B, Integer& ARemainder) {
    // The test comes before the division because dividing an integer by zero is undefined in C++.
    // ARemainder keeps its old value when this throws.
    if (B == 0) throw EKvAppServerHTTPException(u"DIV0", u"Division by zero!", 422);
    // Division truncates toward zero, so 17 by 5 gives 3 and remainder 2, and -17 by 5 gives -3
    // and remainder -2.
    ARemainder = A % B;
    return A / B;
  }
  // The name comes from the EnumNames list of the description, so clGreen answers "clGreen" as
  // long as the list follows the order of the enumerators.
  String ColourName(TColour AColour) { return GetEnumName(TypeInfo<TColour>(), Int64(AColour)); }
  TColour Mix(TColour AColour, Integer& ASteps) {
    // ASteps goes in and comes back, 4 as 5; its described name therefore has no "out " prefix,
    // unlike ARemainder.
    ++ASteps;
    // Goes round the three colours: clBlue is 2, and (2 + 1) % 3 is 0, clRed. The 3 has to follow
    // the number of enumerators.
    return TColour((Integer(AColour) + 1) % 3);
  }
  // Brings the second type of the shared JSON name into the same module as ColourName and Mix.
  Integer Other(TOtherColour AColour) { return Integer(AColour); }
  // Checks no session itself; the demand for one lies in the invAuthenticated attribute of the
  // description.
  String Secret() { return u"secret"; }
  // One number shows that all four arguments arrived: width 10, two shades, a set with flSour and
  // a plan give 10 + 2 + 1 + 1 = 14. A null plan adds 0.
  Integer Measure(TBox ABox, std::vector<TShade> AShades, TFlavours AFlavours, TPlan* APlan) {
    return ABox.Width + Integer(AShades.size()) + (AFlavours.Contains(TFlavour::flSour) ? 1 : 0) +
           (APlan ? 1 : 0);
  }
  void RestOnly() {}
  // Merely public, but its attribute names invJSON; RestOnly is the reverse, published with an
  // attribute that names just invREST.
  Integer Opened() { return 1; }
  // GetLevel, SetLevel and GetCount are described as public methods and also serve as the
  // accessors of the properties Level and Count.
  Integer GetLevel() { return FLevel; }
  void SetLevel(Integer AValue) { FLevel = AValue; }
  Integer GetCount() { return 3; }
  void SetOnChanged(TKvJSGenChanged AValue) { FOnChanged = std::move(AValue); }
  void SetOnDone(TNotifyEvent AValue) { FOnDone = std::move(AValue); }

  Integer FLevel = 0;
  // Atomic, so that pings counted on one thread can be read on another without a lock.
  std::atomic<Integer> FPings{0};
  // Empty until SetOnChanged has run, and calling an empty std::function throws
  // std::bad_function_call.
  TKvJSGenChanged FOnChanged;
  TNotifyEvent FOnDone;
};
// The first attribute comes before any member and so belongs to the class. Add has two summary
// parts whose keys differ in case, and the second contains CRLF, LF, CR and U+2028. JavaScript
// ends a line at each of these, so text copied unchanged into a one-line comment would spill into
// the code. The argument keys come in two forms, with and without a trailing index. The events
// have a setter and no getter.
inline void KvDescribeType(TKvTypeTag<TCalcModule>, TRttiBuilder<TCalcModule>& B) {
  B.Attribute(New<KvDocumentation>(u"Summary", u"Small sums."))
      .Method<&TCalcModule::Add>(u"Add", {u"A", u"B"}, mvPublished)
      .Attribute(New<KvDocumentation>(u"Summary", u"Adds two numbers,"))
      .Attribute(New<KvDocumentation>(u"summary", u" one line\r\nafter another\nand a third\rand\u2028a last."))
      .Attribute(New<KvDocumentation>(u"Argument:A", u"The first."))
      .Attribute(New<KvDocumentation>(u"Argument:B:0", u"The second."))
      .Method<&TCalcModule::Ping>(u"Ping", {}, mvPublished)
      .Method<&TCalcModule::Divide>(u"Divide", {u"A", u"B", u"out ARemainder"}, mvPublished)
      .Method<&TCalcModule::ColourName>(u"ColourName", {u"AColour"}, mvPublished)
      .Method<&TCalcModule::Mix>(u"Mix", {u"AColour", u"ASteps"}, mvPublished)
      .Method<&TCalcModule::Other>(u"Other", {u"AColour"}, mvPublished)
      .Method<&TCalcModule::Secret>(u"Secret", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(invAuthenticated, false))
      .Method<&TCalcModule::Measure>(u"Measure", {u"ABox", u"AShades", u"AFlavours", u"APlan"}, mvPublished)
      .Method<&TCalcModule::RestOnly>(u"RestOnly", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invREST}, false))
      .Method<&TCalcModule::Opened>(u"Opened", {}, mvPublic)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invJSON}, false))
      .Method<&TCalcModule::GetLevel>(u"GetLevel", {}, mvPublic)
      .Method<&TCalcModule::SetLevel>(u"SetLevel", {u"AValue"}, mvPublic)
      .Method<&TCalcModule::GetCount>(u"GetCount", {}, mvPublic)
      .Property<&TCalcModule::GetLevel, &TCalcModule::SetLevel>(u"Level")
      .Property<&TCalcModule::GetCount, nullptr>(u"Count")
      .Property<nullptr, &TCalcModule::SetOnChanged>(u"OnChanged")
      .Attribute(New<KvDocumentation>(u"Summary", u"After a change."))
      .Property<nullptr, &TCalcModule::SetOnDone>(u"OnDone");
}

// Its JSON type name is no identifier: its walk fails and it is left out.
enum class TOddName : uint8_t { onOne, onTwo };
// The name given here is a proper identifier; the hyphen comes with the alias set in
// RegisterJSGenTestTypes.
inline void KvDescribeType(TKvTypeTag<TOddName>, TRttiBuilder<TOddName>& B) {
  B.Name(u"uJSGenTest", u"TOddName").EnumNames({u"onOne", u"onTwo"});
}

class TOddModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TOddModule, TComponent, u"uJSGenTest")
  using TComponent::TComponent;
  // The failing type stands before the good one, so TShade is written only if the walk goes on
  // after the failure.
  Integer Pick(TOddName ABad, TShade AGood) { return Integer(ABad) + Integer(AGood); }
};
inline void KvDescribeType(TKvTypeTag<TOddModule>, TRttiBuilder<TOddModule>& B) {
  B.Method<&TOddModule::Pick>(u"Pick", {u"ABad", u"AGood"}, mvPublished);
}

// Identifiers beyond ASCII, and the two extra characters.
class TNamesModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TNamesModule, TComponent, u"uJSGenTest")
  using TComponent::TComponent;
  Integer One(Integer A) { return A; }
};
inline void KvDescribeType(TKvTypeTag<TNamesModule>, TRttiBuilder<TNamesModule>& B) {
  // One C++ method is described under four names. The last begins with U+1D465, which takes two
  // UTF-16 units, so a check unit by unit would see surrogates instead of a letter.
  B.Method<&TNamesModule::One>(u"Grüße", {u"Ä"}, mvPublished)
      .Method<&TNamesModule::One>(u"名前", {u"値"}, mvPublished)
      .Method<&TNamesModule::One>(u"$x", {u"_y"}, mvPublished)
      .Method<&TNamesModule::One>(u"\U0001D465y", {u"a1"}, mvPublished);
}

// One name of each place that is no identifier.
#define KV_JSGEN_BAD_NAME(AClass, AMethod, AParam, AEvent)                                 \
  class AClass : public TComponent {                                                      \
   public:                                                                                \
    KV_DESCRIBED_CLASS(AClass, TComponent, u"uJSGenTest")                                 \
    using TComponent::TComponent;                                                         \
    Integer One(Integer A) { return A; }                                                  \
    void SetOnIt(TNotifyEvent) {}                                                         \
  };                                                                                      \
  inline void KvDescribeType(TKvTypeTag<AClass>, TRttiBuilder<AClass>& B) {               \
    B.Method<&AClass::One>(AMethod, {AParam}, mvPublished).Property<nullptr, &AClass::SetOnIt>(AEvent); \
  }
// Each use spoils one place and leaves the other two names good, so a refusal can be traced to
// that place. "1A" fails by its first character alone, since digits may follow later. "Do" is no
// keyword, because JavaScript tells case apart.
KV_JSGEN_BAD_NAME(TBadMethodModule, u"do-it", u"A", u"OnIt")
KV_JSGEN_BAD_NAME(TBadParamModule, u"Do", u"a b", u"OnIt")
KV_JSGEN_BAD_NAME(TBadEventModule, u"Do", u"A", u"On-It")
KV_JSGEN_BAD_NAME(TDigitParamModule, u"Do", u"1A", u"OnIt")
#undef KV_JSGEN_BAD_NAME

// Gives the other unit's TColour the JSON type name of ours, and the odd
// enumeration a name that is no identifier. Once per process.
inline void RegisterJSGenTestTypes() {
  // The initializer of a static local runs once even when several threads arrive together, and an
  // inline function shares that static across the program's source files.
  static const bool cDone = [] {
    // This text has to equal the JSON name that TColour of uJSGenTest gets: the unit, an
    // underscore and the name without its T. If that rule changed, the two types would no longer
    // clash.
    TKvTypes::RegisterTypeAlias(TypeInfo<TOtherColour>(), u"uJSGenTest_Colour");
    TKvTypes::RegisterTypeAlias(TypeInfo<TOddName>(), u"Odd-Name");
    return true;
  }();
  (void)cDone;
}

}  // namespace KvJSGenTest
