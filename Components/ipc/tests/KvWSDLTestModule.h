// Module classes of the WSDL tests: one small class per described case,
// a calculator that SOAP toolkits call through the generated description,
// and a class with a member of every kind the generator tells apart.
#pragma once

#include <array>
#include <vector>

#include "Rtl.h"
#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_SessionManager.h"
#include "uKvInvoker.h"
#include "uKvXSTypes.h"

namespace KvWSDLTest {

using namespace Korvane;

// Provides the classes from which WSDL descriptions are generated and on which SOAP calls are
// made. Small modules isolate one rule apiece, such as visibility, headers or authentication,
// while the calculator and the module of all kinds compute replies that depend on their arguments.
// A KvDescribeType overload settles which members are described and under which names. The colour,
// rectangle and thing types are shared by several modules, so a change to one shows in more than
// one description. In the calculator, Logon comes first and the session id it returns then goes
// into the header of later calls.
enum TWColour : uint8_t { Red,
                          Green };
// The names follow the enumerators by position: Red is 0, Green is 1. The enumeration is unscoped,
// so code in this namespace can write plain Red and Green, as TWCalc::Next does.
inline void KvDescribeType(TKvTypeTag<TWColour>, TRttiBuilder<TWColour>& B) {
  B.Name(u"uWSDLTest", u"TWColour").EnumNames({u"Red", u"Green"});
}
using TWColours = TSet<TWColour>;
// TSet<TWColour> is a separate type from TWColour, so it needs its own overload to be given a
// name.
inline void KvDescribeType(TKvTypeTag<TWColours>, TRttiBuilder<TWColours>& B) { B.Name(u"uWSDLTest", u"TWColours"); }

// A record, passed by value and registered with Field; the classes register their members with
// Property.
struct TWRect {
  Integer Width = 0;
  Integer Height = 0;
};
inline void KvDescribeType(TKvTypeTag<TWRect>, TRttiBuilder<TWRect>& B) {
  B.Name(u"uWSDLTest", u"TWRect").Field<&TWRect::Width>(u"Width").Field<&TWRect::Height>(u"Height");
}

// Carries one text and one number, enough for a reply to show that both arrived: Name Bolt and
// Size 3 make TWCalc::Describe answer Bolt:3.
class TWThing : public TObject {
 public:
  KV_DESCRIBED_CLASS(TWThing, TObject, u"uWSDLTest")
  String FName;
  Integer FSize = 0;
};
// Each property uses one data member as both getter and setter. The registered names are the
// strings, without the leading F.
inline void KvDescribeType(TKvTypeTag<TWThing>, TRttiBuilder<TWThing>& B) {
  B.Property<&TWThing::FName, &TWThing::FName>(u"Name").Property<&TWThing::FSize, &TWThing::FSize>(u"Size");
}

// Refers to its own class.
class TWTree : public TObject {
 public:
  KV_DESCRIBED_CLASS(TWTree, TObject, u"uWSDLTest")
  String FName;
  // Null ends the chain. TWTree declares no destructor, so a parent is not freed with its child.
  TWTree* FParent = nullptr;
};
inline void KvDescribeType(TKvTypeTag<TWTree>, TRttiBuilder<TWTree>& B) {
  B.Property<&TWTree::FName, &TWTree::FName>(u"Name").Property<&TWTree::FParent, &TWTree::FParent>(u"Parent");
}

// A header class with its mark, so that a parameter of it is a header.
class TWTicket : public TKvInvokableMethodHeader {
 public:
  // Reaches TWHeaders in two ways: as the parameter type of ByParameter, and by class reference in
  // the attributes of the other four methods.
  KV_DESCRIBED_CLASS(TWTicket, TKvInvokableMethodHeader, u"uWSDLTest")
  String FTicket;
};
// The attribute comes before the first Property and so marks the class itself. It names only a
// direction, since the header class is the one being described.
inline void KvDescribeType(TKvTypeTag<TWTicket>, TRttiBuilder<TWTicket>& B) {
  B.Attribute(New<KvInvokableMethodHeader>(shdIn)).Property<&TWTicket::FTicket, &TWTicket::FTicket>(u"Ticket");
}

// --- one class per described case -------------------------------------

class TWAdd : public TComponent {
 public:
  // The inherited constructors leave the choice of an owner to whoever creates the module.
  KV_DESCRIBED_CLASS(TWAdd, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  // Two parameters of one type, so only their names and order tell them apart; 2 and 3 give 5.
  Integer Add(Integer a, Integer b) { return a + b; }
};
inline void KvDescribeType(TKvTypeTag<TWAdd>, TRttiBuilder<TWAdd>& B) {
  B.Method<&TWAdd::Add>(u"Add", {u"a", u"b"}, mvPublished);
}

// The smallest published case: no parameter and no result.
class TWEmpty : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWEmpty, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  void Nothing() {}
};
inline void KvDescribeType(TKvTypeTag<TWEmpty>, TRttiBuilder<TWEmpty>& B) {
  B.Method<&TWEmpty::Nothing>(u"Nothing", {}, mvPublished);
}

// A published property whose accessors are not published.
class TWRate : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWRate, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  // Reads the field that SetRate writes, so after SetRate(1.5) it returns 1.5.
  double GetRate() const { return FRate; }
  void SetRate(double AValue) { FRate = AValue; }
  double FRate = 0;
};
// The property entry passes no visibility and names both accessors, which are themselves
// registered as mvPublic. Publishing one of them here would turn this into the case of
// TWRatePublished.
inline void KvDescribeType(TKvTypeTag<TWRate>, TRttiBuilder<TWRate>& B) {
  B.Method<&TWRate::GetRate>(u"GetRate", {}, mvPublic)
      .Method<&TWRate::SetRate>(u"SetRate", {u"AValue"}, mvPublic)
      .Property<&TWRate::GetRate, &TWRate::SetRate>(u"Rate");
}

// The same with GetRate published itself.
class TWRatePublished : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWRatePublished, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  double GetRate() const { return FRate; }
  void SetRate(double AValue) { FRate = AValue; }
  double FRate = 0;
};
// GetRate can be reached twice, through its own published entry and as the getter of Rate, while
// SetRate is reached through the property alone. A generator that follows both ways has to take
// care not to describe GetRate twice.
inline void KvDescribeType(TKvTypeTag<TWRatePublished>, TRttiBuilder<TWRatePublished>& B) {
  B.Method<&TWRatePublished::GetRate>(u"GetRate", {}, mvPublished)
      .Method<&TWRatePublished::SetRate>(u"SetRate", {u"AValue"}, mvPublic)
      .Property<&TWRatePublished::GetRate, &TWRatePublished::SetRate>(u"Rate");
}

// The invokable-method attribute decides over the visibility.
class TWFilter : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWFilter, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  // The four methods return 1 to 4, so a reply tells which of them ran.
  Integer Shown() { return 1; }
  Integer JSONOnly() { return 2; }
  Integer Opened() { return 3; }
  Integer Private() { return 4; }
};
// Shown is published and has no attribute. JSONOnly is published too, but its attribute lists
// invJSON and invREST, which leaves SOAP out. Opened is merely public, yet its attribute lists
// invSOAP. Private has neither, so for SOAP the methods to expect are Shown and Opened.
inline void KvDescribeType(TKvTypeTag<TWFilter>, TRttiBuilder<TWFilter>& B) {
  B.Method<&TWFilter::Shown>(u"Shown", {}, mvPublished)
      .Method<&TWFilter::JSONOnly>(u"JSONOnly", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invJSON, invREST}, false))
      .Method<&TWFilter::Opened>(u"Opened", {}, mvPublic)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invSOAP}, false))
      .Method<&TWFilter::Private>(u"Private", {}, mvPublic);
}

// Its parameter type leads back to itself through Parent, so a description has to refer to TWTree
// by name instead of expanding it again and again.
class TWTreeDesk : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWTreeDesk, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  // Answers 1 for a tree and 0 for null, without looking at the name or the parent.
  Integer Plant(TWTree* ATree) { return ATree ? 1 : 0; }
};
inline void KvDescribeType(TKvTypeTag<TWTreeDesk>, TRttiBuilder<TWTreeDesk>& B) {
  B.Method<&TWTreeDesk::Plant>(u"Plant", {u"ATree"}, mvPublished);
}

class TWColourDesk : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWColourDesk, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  // Returns the ordinal value, so Red gives 0 and Green gives 1.
  Integer Paint(TWColour AColour) { return Integer(AColour); }
  // Negates the flag, so a reply that merely repeats the argument is noticed.
  bool Flag(bool AOn) { return !AOn; }
};
inline void KvDescribeType(TKvTypeTag<TWColourDesk>, TRttiBuilder<TWColourDesk>& B) {
  B.Method<&TWColourDesk::Paint>(u"Paint", {u"AColour"}, mvPublished)
      .Method<&TWColourDesk::Flag>(u"Flag", {u"AOn"}, mvPublished);
}

class TWSecure : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWSecure, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  String Secret() { return u"s"; }
};
// The invAuthenticated attribute is what sets this apart from an ordinary published method; the
// body itself checks nothing.
inline void KvDescribeType(TKvTypeTag<TWSecure>, TRttiBuilder<TWSecure>& B) {
  B.Method<&TWSecure::Secret>(u"Secret", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(invAuthenticated, false));
}

// Header attributes of each direction, and a header parameter.
class TWHeaders : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWHeaders, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  // This method and the next three have no parameters and empty bodies. Their headers exist only
  // through the attributes in the registration, one direction for each.
  void InHeader() {}
  void OutHeader() {}
  void InOutHeader() {}
  void FaultHeader() {}
  // A ticket T with the value 7 gives T7. Without a ticket the answer is empty and the value is
  // ignored.
  String ByParameter(TWTicket* ATicket, Integer AValue) { return ATicket ? ATicket->FTicket + IntToStr(AValue) : u""; }
};
// Here the attribute needs the header class as well as the direction, because it stands on a
// method. ByParameter has no attribute of its own; the mark on TWTicket makes its first parameter
// a header.
inline void KvDescribeType(TKvTypeTag<TWHeaders>, TRttiBuilder<TWHeaders>& B) {
  B.Method<&TWHeaders::InHeader>(u"InHeader", {}, mvPublished)
      .Attribute(New<KvInvokableMethodHeader>(TWTicket::StaticClass(), shdIn))
      .Method<&TWHeaders::OutHeader>(u"OutHeader", {}, mvPublished)
      .Attribute(New<KvInvokableMethodHeader>(TWTicket::StaticClass(), shdOut))
      .Method<&TWHeaders::InOutHeader>(u"InOutHeader", {}, mvPublished)
      .Attribute(New<KvInvokableMethodHeader>(TWTicket::StaticClass(), shdInOut))
      .Method<&TWHeaders::FaultHeader>(u"FaultHeader", {}, mvPublished)
      .Attribute(New<KvInvokableMethodHeader>(TWTicket::StaticClass(), shdFault))
      .Method<&TWHeaders::ByParameter>(u"ByParameter", {u"ATicket", u"AValue"}, mvPublished);
}

// --- what SOAP toolkits call ------------------------------------------

class TWCalc : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWCalc, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  Integer Add(Integer a, Integer b) { return a + b; }
  // Steps through the two colours in a circle. Any value other than Red gives Red.
  TWColour Next(TWColour AColour) { return AColour == Red ? Green : Red; }
  // A rectangle of 3 by 4 gives 12, so both fields must have arrived.
  Integer Area(TWRect ARect) { return ARect.Width * ARect.Height; }
  // Null is answered with the word nil, which keeps it apart from a thing with an empty name and
  // size 0, answered as :0.
  String Describe(TWThing* AThing) { return AThing ? AThing->FName + u":" + IntToStr(AThing->FSize) : u"nil"; }
  // The logon of the request through the session manager; answers the
  // session id later calls carry in their header.
  String Logon(const String& AUser, const String& APassword) {
    // Needs a current application server with a session manager. The result of Authenticate is
    // passed on unchanged.
    return KvCurrentAppServer()->SessionManager()->Authenticate(AUser, APassword);
  }
  // Whether the header reached the method and named the call's session.
  String WhoAmI(TKvSessionHeader* ASession) {
    // May be null, which the last line of the method allows for by leaving the part after the bar
    // empty.
    PKvHTTPServerRequest R = HTTPRequest();
    // The missing header is tested first, because the second test reads the session id from it. A
    // header without a current session ends up as other session, just like one whose id differs.
    const String LHeader = !ASession                                                    ? String(u"<no header>")
                           : Session() && Session()->GetSessionId() == ASession->SessionId() ? String(u"header session")
                                                                                        : String(u"other session");
    // With a matching header and the logon name guest the answer is header session|guest.
    return LHeader + u"|" + (R ? R->LogonName : String());
  }
  // The message holds characters with a meaning in XML, so < and & must be escaped for the fault
  // to stay well-formed.
  Integer Fail() { throw Exception(u"broken <&>"); }
};
// WhoAmI requires authentication and Logon does not; otherwise no client could obtain its first
// session id.
inline void KvDescribeType(TKvTypeTag<TWCalc>, TRttiBuilder<TWCalc>& B) {
  B.Method<&TWCalc::Add>(u"Add", {u"a", u"b"}, mvPublished)
      .Method<&TWCalc::Next>(u"Next", {u"AColour"}, mvPublished)
      .Method<&TWCalc::Area>(u"Area", {u"ARect"}, mvPublished)
      .Method<&TWCalc::Describe>(u"Describe", {u"AThing"}, mvPublished)
      .Method<&TWCalc::Logon>(u"Logon", {u"AUser", u"APassword"}, mvPublished)
      .Method<&TWCalc::WhoAmI>(u"WhoAmI", {u"ASession"}, mvPublished)
      .Attribute(New<KvInvokableMethod>(invAuthenticated, false))
      .Method<&TWCalc::Fail>(u"Fail", {}, mvPublished);
}

// --- every row of the kind table ---------------------------------------

// Properties of every kind.
class TWAllKinds : public TObject {
 public:
  KV_DESCRIBED_CLASS(TWAllKinds, TObject, u"uWSDLTest")
  ~TWAllKinds() override {
    // The object owns its thing, so nobody else may free it once it is assigned. The property
    // writes the field directly, so what is freed here is the thing held at the end.
    if (FThing) FThing->Free();
  }
  Integer FInt = 0;
  // Starts with a printable letter, as does FChar: the zero character is not allowed in XML 1.0.
  char FAnsiChar = 'a';
  double FFloat = 0;
  Char FChar = u'c';
  AnsiString FAnsi;
  Int64 FInt64 = 0;
  String FText;
  TWColour FColour = Red;
  bool FFlag = false;
  TWColours FColours;
  TWThing* FThing = nullptr;
  Variant FVariant;
  std::vector<Integer> FNumbers;
  TWRect FRect;
  TXsBoolean FXsFlag;
};
// A field is described only through its entry here, so a new member needs both a declaration and a
// Property call.
inline void KvDescribeType(TKvTypeTag<TWAllKinds>, TRttiBuilder<TWAllKinds>& B) {
  B.Property<&TWAllKinds::FInt, &TWAllKinds::FInt>(u"Int")
      .Property<&TWAllKinds::FAnsiChar, &TWAllKinds::FAnsiChar>(u"AnsiChar")
      .Property<&TWAllKinds::FFloat, &TWAllKinds::FFloat>(u"Float")
      .Property<&TWAllKinds::FChar, &TWAllKinds::FChar>(u"Char")
      .Property<&TWAllKinds::FAnsi, &TWAllKinds::FAnsi>(u"Ansi")
      .Property<&TWAllKinds::FInt64, &TWAllKinds::FInt64>(u"Int64")
      .Property<&TWAllKinds::FText, &TWAllKinds::FText>(u"Text")
      .Property<&TWAllKinds::FColour, &TWAllKinds::FColour>(u"Colour")
      .Property<&TWAllKinds::FFlag, &TWAllKinds::FFlag>(u"Flag")
      .Property<&TWAllKinds::FColours, &TWAllKinds::FColours>(u"Colours")
      .Property<&TWAllKinds::FThing, &TWAllKinds::FThing>(u"Thing")
      .Property<&TWAllKinds::FVariant, &TWAllKinds::FVariant>(u"Variant")
      .Property<&TWAllKinds::FNumbers, &TWAllKinds::FNumbers>(u"Numbers")
      .Property<&TWAllKinds::FRect, &TWAllKinds::FRect>(u"Rect")
      .Property<&TWAllKinds::FXsFlag, &TWAllKinds::FXsFlag>(u"XsFlag");
}

// A header of every kind.
class TWKindsHeader : public TKvInvokableMethodHeader {
 public:
  // Unlike TWTicket, this class carries no attribute of its own; the one on TWKinds::Headed names
  // the class and gives the direction.
  KV_DESCRIBED_CLASS(TWKindsHeader, TKvInvokableMethodHeader, u"uWSDLTest")
  Integer FInt = 0;
  String FText;
  TWColour FColour = Red;
  bool FFlag = false;
  std::vector<String> FNames;
  TWRect FRect;
};
inline void KvDescribeType(TKvTypeTag<TWKindsHeader>, TRttiBuilder<TWKindsHeader>& B) {
  B.Property<&TWKindsHeader::FInt, &TWKindsHeader::FInt>(u"Int")
      .Property<&TWKindsHeader::FText, &TWKindsHeader::FText>(u"Text")
      .Property<&TWKindsHeader::FColour, &TWKindsHeader::FColour>(u"Colour")
      .Property<&TWKindsHeader::FFlag, &TWKindsHeader::FFlag>(u"Flag")
      .Property<&TWKindsHeader::FNames, &TWKindsHeader::FNames>(u"Names")
      .Property<&TWKindsHeader::FRect, &TWKindsHeader::FRect>(u"Rect");
}

// Each kind as parameter and result, as array element, inside a class and in a header.
class TWKinds : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TWKinds, TComponent, u"uWSDLTest")
  using TComponent::TComponent;
  // Returns its argument, as do most methods here, so a reply can be compared with what was sent.
  Integer Int(Integer A) { return A; }
  char AnsiChar(char A) { return A; }
  double Float(double A) { return A; }
  Char WideChar(Char A) { return A; }
  AnsiString Ansi(const AnsiString& A) { return A; }
  Int64 Big(Int64 A) { return A; }
  String Text(const String& A) { return A; }
  TWColour Colour(TWColour A) { return A; }
  bool Flag(bool A) { return A; }
  TWColours Colours(TWColours A) { return A; }
  // The value -1 for null keeps it apart from a thing of size 0. The thing is neither kept nor
  // freed here.
  Integer Thing(TWThing* A) { return A ? A->FSize : -1; }
  // Answers the length in decimal digits, not the content: 0 for an empty stream, nil for none.
  String Stream(TStream* A) { return A ? IntToStr(Integer(A->Size())) : u"nil"; }
  Variant Var(const Variant& A) { return A; }
  std::vector<Integer> Numbers(const std::vector<Integer>& A) { return A; }
  std::vector<TWColour> ColourList(const std::vector<TWColour>& A) { return A; }
  // Answers the number of rectangles, so an empty list gives 0; their fields are not looked at.
  Integer Rects(const std::vector<TWRect>& A) { return Integer(A.size()); }
  // The array type guarantees three elements, so the indexes need no check; 1, 2 and 3 give 6.
  Integer Fixed(const std::array<Integer, 3>& A) { return A[0] + A[1] + A[2]; }
  TWRect Rect(TWRect A) { return A; }
  TXsBoolean XsFlag(TXsBoolean A) { return A; }
  // Only FInt comes back, so the other properties are read on the way in but not confirmed by the
  // reply.
  Integer All(TWAllKinds* A) { return A ? A->FInt : -1; }
  // Tells only whether a pointer arrived; nothing is called on the interface.
  String Unknown(IInterface* A) { return A ? u"some" : u"none"; }
  // Does not look at its header, which is known from the attribute alone.
  String Headed() { return u"headed"; }
};
// The closing attribute applies to Headed because that is the last Method before it. A new method
// has to go before Headed or after the attribute, or the header would move to it.
inline void KvDescribeType(TKvTypeTag<TWKinds>, TRttiBuilder<TWKinds>& B) {
  B.Method<&TWKinds::Int>(u"Int", {u"A"}, mvPublished)
      .Method<&TWKinds::AnsiChar>(u"AnsiChar", {u"A"}, mvPublished)
      .Method<&TWKinds::Float>(u"Float", {u"A"}, mvPublished)
      .Method<&TWKinds::WideChar>(u"WideChar", {u"A"}, mvPublished)
      .Method<&TWKinds::Ansi>(u"Ansi", {u"A"}, mvPublished)
      .Method<&TWKinds::Big>(u"Big", {u"A"}, mvPublished)
      .Method<&TWKinds::Text>(u"Text", {u"A"}, mvPublished)
      .Method<&TWKinds::Colour>(u"Colour", {u"A"}, mvPublished)
      .Method<&TWKinds::Flag>(u"Flag", {u"A"}, mvPublished)
      .Method<&TWKinds::Colours>(u"Colours", {u"A"}, mvPublished)
      .Method<&TWKinds::Thing>(u"Thing", {u"A"}, mvPublished)
      .Method<&TWKinds::Stream>(u"Stream", {u"A"}, mvPublished)
      .Method<&TWKinds::Var>(u"Var", {u"A"}, mvPublished)
      .Method<&TWKinds::Numbers>(u"Numbers", {u"A"}, mvPublished)
      .Method<&TWKinds::ColourList>(u"ColourList", {u"A"}, mvPublished)
      .Method<&TWKinds::Rects>(u"Rects", {u"A"}, mvPublished)
      .Method<&TWKinds::Fixed>(u"Fixed", {u"A"}, mvPublished)
      .Method<&TWKinds::Rect>(u"Rect", {u"A"}, mvPublished)
      .Method<&TWKinds::XsFlag>(u"XsFlag", {u"A"}, mvPublished)
      .Method<&TWKinds::All>(u"All", {u"A"}, mvPublished)
      .Method<&TWKinds::Unknown>(u"Unknown", {u"A"}, mvPublished)
      .Method<&TWKinds::Headed>(u"Headed", {}, mvPublished)
      .Attribute(New<KvInvokableMethodHeader>(TWKindsHeader::StaticClass(), shdIn));
}

}  // namespace KvWSDLTest
