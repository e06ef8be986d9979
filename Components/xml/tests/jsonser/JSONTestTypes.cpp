/*
 * Describes to the run-time type information the enums, sets, record and classes that the JSON
 * tests write and read, and makes and frees the objects their members own. The KvDescribeType
 * overloads hand names and members to a TRttiBuilder; enums, sets and the record also give their
 * unit and type name there, which the classes get from KV_DESCRIBED_CLASS. RegisterJSONTestClasses
 * registers the classes and sets schema names, so it has to run before a type is looked up by such
 * a name. Constructors and destructors work in pairs: what a constructor makes, the destructor of
 * the same class frees.
 */
#include "JSONTestTypes.h"

#include <thread>

using namespace Korvane;

void KvDescribeType(TKvTypeTag<TStatus>, TRttiBuilder<TStatus>& B) {
  // The names go by position, osNew for 0 and osOpen for 1, so the list has to follow the order of
  // the enum.
  B.Name(u"uJTest", u"TStatus").EnumNames({u"osNew", u"osOpen"});
}
void KvDescribeType(TKvTypeTag<TStatuses>, TRttiBuilder<TStatuses>& B) { B.Name(u"uJTest", u"TStatuses"); }
void KvDescribeType(TKvTypeTag<TDoor>, TRttiBuilder<TDoor>& B) {
  // With the prefix taken off, osAjar reads Ajar in the text. The list still gives the full names,
  // since the hint does the shortening.
  B.Name(u"uJTest", u"TDoor").Attribute(New<SerializerHint>(shoEnumPrefix, u"os")).EnumNames({u"osShut", u"osAjar"});
}
void KvDescribeType(TKvTypeTag<TTone>, TRttiBuilder<TTone>& B) {
  B.Name(u"uJTest", u"TTone").EnumNames({u"tnLow", u"tnMid", u"tnHigh"});
}
void KvDescribeType(TKvTypeTag<TTones>, TRttiBuilder<TTones>& B) {
  B.Name(u"uJTest", u"TTones").Attribute(New<SerializerHint>(shoEnumPrefix, u"tn"));
}
void KvDescribeType(TKvTypeTag<TDoors>, TRttiBuilder<TDoors>& B) { B.Name(u"uJTest", u"TDoors"); }
void KvDescribeType(TKvTypeTag<TTuned>, TRttiBuilder<TTuned>& B) {
  // After comes behind the two sets, so a reader that loses its place in one of them shows it in
  // this number.
  B.Field<&TTuned::Tones>(u"Tones").Field<&TTuned::Doors>(u"Doors").Field<&TTuned::After>(u"After");
}
void KvDescribeType(TKvTypeTag<TSpot>, TRttiBuilder<TSpot>& B) {
  B.Name(u"uJTest", u"TSpot").Field<&TSpot::X>(u"X").Field<&TSpot::Label>(u"Label");
}

void KvDescribeType(TKvTypeTag<TCustomer>, TRttiBuilder<TCustomer>& B) {
  // The same field serves for reading and for writing, and it is known outside as Name, not FName.
  B.Property<&TCustomer::FName, &TCustomer::FName>(u"Name");
}

TOrder::~TOrder() {
  // Customer starts as null and stays so for an order without one, hence the test.
  if (Customer) Customer->Free();
}

void KvDescribeType(TKvTypeTag<TOrder>, TRttiBuilder<TOrder>& B) {
  B.Field<&TOrder::Id>(u"Id")
      .Field<&TOrder::Lines>(u"Lines")
      .Field<&TOrder::Customer>(u"Customer")
      .Field<&TOrder::Status>(u"Status")
      .Field<&TOrder::Created>(u"Created");
}

THolder::THolder() {
  // Both objects exist from construction on, so the destructor frees them without a test for null.
  Data = New<TMemoryStream>();
  Notes = New<TStringList>();
}

THolder::~THolder() {
  // The vector holds bare pointers and frees nothing itself. An entry may be null, so each one is
  // tested.
  for (TCustomer* c : People)
    if (c) c->Free();
  if (Nobody) Nobody->Free();
  Data->Free();
  Notes->Free();
}

void KvDescribeType(TKvTypeTag<THolder>, TRttiBuilder<THolder>& B) {
  B.Field<&THolder::ID>(u"ID")
      .Field<&THolder::Text>(u"Text")
      .Field<&THolder::Var>(u"Var")
      .Field<&THolder::Any>(u"Any")
      .Field<&THolder::Nums>(u"Nums")
      .Field<&THolder::Words>(u"Words")
      .Field<&THolder::Vars>(u"Vars")
      .Field<&THolder::People>(u"People")
      .Field<&THolder::States>(u"States")
      .Field<&THolder::Nobody>(u"Nobody")
      .Field<&THolder::Spot>(u"Spot")
      .Field<&THolder::Flags>(u"Flags")
      .Field<&THolder::Door>(u"Door")
      .Field<&THolder::Data>(u"Data")
      .Field<&THolder::Notes>(u"Notes")
      .Field<&THolder::Count>(u"Count")
      .Field<&THolder::Span>(u"Span")
      .Field<&THolder::After>(u"After");
}

void KvDescribeType(TKvTypeTag<TLocked>, TRttiBuilder<TLocked>& B) {
  B.Field<&TLocked::A>(u"A").Field<&TLocked::B>(u"B");
}

void KvDescribeType(TKvTypeTag<TLockedPart>, TRttiBuilder<TLockedPart>& B) { B.Field<&TLockedPart::A>(u"A"); }

void TLocked::DeserializeValue(TKvDeserializer*, const String&, const String& AName, const String&, const String&,
                               bool&) {
  // SameText ignores case, so the member B matches. AHandled stays as it came. The refusal is
  // tested before Reading is set, so a refused read does not report that it has begun. Otherwise
  // the reading thread spins here until another thread sets Go; a test that reads on its own
  // thread must set Go beforehand or the call does not return.
  if (SameText(AName, u"b")) {
    if (FailOnB) throw Exception(u"refused");
    Reading = true;
    while (!Go) std::this_thread::yield();
  }
}

TBag::TBag() {
  // Zero is assigned a 0 while Missing gets no value at all, which keeps "zero" and "none" apart.
  // Blank holds one space, not an empty text. Twelve is made without a value too, whatever its
  // name says.
  Zero = New<TKvSimpleType<Integer>>();
  Zero->Assign(TValue::From(Integer(0)));
  Missing = New<TKvSimpleType<Integer>>();
  Blank = New<TKvSimpleType<String>>();
  Blank->Assign(TValue::From(String(u" ")));
  Twelve = New<TKvSimpleType<Integer>>();
  // People owns its customers and frees them with the list. Borrowed does not, so whoever fills it
  // has to keep those customers alive and free them.
  People = New<TObjectList<TCustomer>>(true);
  Borrowed = New<TObjectList<TCustomer>>(false);
  ByName = New<TObjectDictionary<String, TCustomer*>>();
}

TBag::~TBag() {
  Zero->Free();
  Missing->Free();
  Blank->Free();
  Twelve->Free();
  People->Free();
  Borrowed->Free();
  ByName->Free();
}

void KvDescribeType(TKvTypeTag<TBag>, TRttiBuilder<TBag>& B) {
  // These properties have no setter (nullptr), so a reader has to fill the objects that the
  // constructor made instead of putting new ones in their place.
  B.Property<&TBag::Zero, nullptr>(u"Zero")
      .Property<&TBag::Missing, nullptr>(u"Missing")
      .Property<&TBag::Blank, nullptr>(u"Blank")
      .Property<&TBag::Twelve, nullptr>(u"Twelve")
      .Property<&TBag::People, nullptr>(u"People")
      .Property<&TBag::Borrowed, nullptr>(u"Borrowed")
      .Property<&TBag::ByName, nullptr>(u"ByName");
}

TWide::TWide() { Simple = New<TKvSimpleType<UInt64>>(); }
TWide::~TWide() { Simple->Free(); }

void KvDescribeType(TKvTypeTag<TWide>, TRttiBuilder<TWide>& B) {
  B.Field<&TWide::Big>(u"Big").Field<&TWide::XsBig>(u"XsBig").Property<&TWide::Simple, nullptr>(u"Simple");
}

TWithDoc::~TWithDoc() {
  // Doc is null until one is set or read; from then on it belongs to this object.
  if (Doc) Doc->Free();
}

void KvDescribeType(TKvTypeTag<TWithDoc>, TRttiBuilder<TWithDoc>& B) {
  B.Field<&TWithDoc::Name>(u"Name").Field<&TWithDoc::Doc>(u"Doc").Field<&TWithDoc::After>(u"After");
}

void KvDescribeType(TKvTypeTag<TStamped>, TRttiBuilder<TStamped>& B) {
  B.Field<&TStamped::At>(u"At").Field<&TStamped::Day>(u"Day").Field<&TStamped::Hour>(u"Hour").Field<&TStamped::Local>(
      u"Local");
}

TFlags::TFlags() {
  Off = New<TKvSimpleType<bool>>();
  Off->Assign(TValue::From(false));
  On = New<TKvSimpleType<bool>>();
  On->Assign(TValue::From(true));
  // Unset gets no Assign, which makes it the member without a value beside false and true.
  Unset = New<TKvSimpleType<bool>>();
}

TFlags::~TFlags() {
  Off->Free();
  On->Free();
  Unset->Free();
}

void KvDescribeType(TKvTypeTag<TFlags>, TRttiBuilder<TFlags>& B) {
  B.Property<&TFlags::Off, nullptr>(u"Off").Property<&TFlags::On, nullptr>(u"On").Property<&TFlags::Unset, nullptr>(
      u"Unset");
}

void KvDescribeType(TKvTypeTag<TFaulty>, TRttiBuilder<TFaulty>& B) {
  B.Field<&TFaulty::N>(u"N").Field<&TFaulty::Ptr>(u"Ptr");
}

TTeam::~TTeam() {
  // The members are held as TObject, so freeing them relies on the virtual destructor to reach the
  // class each one really has.
  for (TObject* o : Members)
    if (o) o->Free();
}

void KvDescribeType(TKvTypeTag<TTeam>, TRttiBuilder<TTeam>& B) { B.Field<&TTeam::Members>(u"Members"); }

void RegisterJSONTestClasses() {
  // The static local makes the lambda run once, on the first call, also when several threads call
  // together. Further calls find LDone set and do nothing, so any test may call this first.
  static const bool LDone = [] {
    RegisterClass<TCustomer>();
    RegisterClass<TOrder>();
    RegisterClass<THolder>();
    RegisterClass<TLocked>();
    RegisterClass<TLockedPart>();
    RegisterClass<TBag>();
    RegisterClass<TFaulty>();
    RegisterClass<TFlags>();
    RegisterClass<TTuned>();
    RegisterClass<TWithDoc>();
    RegisterClass<TStamped>();
    RegisterClass<TWide>();
    RegisterClass<TTeam>();
    TKvTypes::GetTypeInfo<TFaulty>()->SetDefaultSchemaName(u"TFaulty");
    TKvTypes::GetTypeInfo<TWide>()->SetDefaultSchemaName(u"TWide");
    TKvTypes::GetTypeInfo<TFlags>()->SetDefaultSchemaName(u"TFlags");
    TKvTypes::GetTypeInfo<TTuned>()->SetDefaultSchemaName(u"TTuned");
    TKvTypes::GetTypeInfo<TWithDoc>()->SetDefaultSchemaName(u"TWithDoc");
    TKvTypes::GetTypeInfo<TStamped>()->SetDefaultSchemaName(u"TStamped");
    TKvTypes::GetTypeInfo<TTones>()->SetDefaultSchemaName(u"TTones");
    TKvTypes::GetTypeInfo<TDoors>()->SetDefaultSchemaName(u"TDoors");
    TKvTypes::GetTypeInfo<TTeam>()->SetDefaultSchemaName(u"TTeam");
    TKvTypes::GetTypeInfo<TBag>()->SetDefaultSchemaName(u"TBag");
    TKvTypes::GetTypeInfo<TLocked>()->SetDefaultSchemaName(u"TLocked");
    TKvTypes::GetTypeInfo<TLockedPart>()->SetDefaultSchemaName(u"TLockedPart");
    // Registered under their plain names.
    TKvTypes::GetTypeInfo<TCustomer>()->SetDefaultSchemaName(u"TCustomer");
    TKvTypes::GetTypeInfo<TOrder>()->SetDefaultSchemaName(u"TOrder");
    TKvTypes::GetTypeInfo<THolder>()->SetDefaultSchemaName(u"THolder");
    TKvTypes::GetTypeInfo<TStatus>()->SetDefaultSchemaName(u"TStatus");
    TKvTypes::GetTypeInfo<TStatuses>()->SetDefaultSchemaName(u"TStatuses");
    TKvTypes::GetTypeInfo<TDoor>()->SetDefaultSchemaName(u"TDoor");
    TKvTypes::GetTypeInfo<TSpot>()->SetDefaultSchemaName(u"TSpot");
    return true;
  }();
  (void)LDone;
}
