// The type registry: built-in types, names computed from descriptions,
// aliases, virtual types, serializer look-up, the kind and Variant code
// mappings and concurrent registration.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "uKvSysUtils.h"
#include "uKvDateTimeUtils.h"
#include "uKvTypes.h"

using namespace Korvane;

// ---------------------------------------------------------------------------
// Types of an application unit

class TBaseDoc : public TObject {
 public:
  // The last argument is the unit part of the qualified name. It gives "uApp.TBaseDoc", from which
  // the registry computes the schema name "uApp_BaseDoc".
  KV_CLASS(TBaseDoc, TObject, u"uApp")
};

// Has no serializers of its own, so the serializer test can watch the search climb from here to
// TBaseDoc.
class TOrder : public TBaseDoc {
 public:
  KV_CLASS(TOrder, TBaseDoc, u"uApp")
};

// A sibling of TOrder. It shows that both share one parent record, and that serializers registered
// for a class win over those of its base.
class TInvoice : public TBaseDoc {
 public:
  KV_CLASS(TInvoice, TBaseDoc, u"uApp")
};

// Kept apart from the other classes because aliases change a type's record for the rest of the
// process. Giving them to TOrder would break the tests that expect "uApp_Order" as its first name.
class TAliasTarget : public TObject {
 public:
  KV_CLASS(TAliasTarget, TObject, u"uApp")
};

// Neither this class nor its parent TObject is given serializers, so a search from here ends at
// the default ones.
class TUnserialized : public TObject {
 public:
  KV_CLASS(TUnserialized, TObject, u"uApp")
};

// The name is composed from the element type, so TItemList of Integer becomes
// "uApp.TItemList<System.Integer>". The registry reads the element type from the result of First,
// which is why that method has to be described.
template <class T>
class TItemList : public TObject {
 public:
  KV_DESCRIBED_GENERIC_CLASS(TItemList, TObject, u"uApp", KvGenericName(u"TItemList", {TypeInfo<T>()}))
  T First() const { return T(); }
  // The word template is required here: the type of B depends on T, and without it the compiler
  // would read the following < as a comparison.
  static void KvDescribeMembers(TRttiBuilder<TItemList>& B) { B.template Method<&TItemList::First>(u"First"); }
};

// A list whose First answers the list itself.
class TNodeList : public TObject {
 public:
  // Finding the element type of this class leads back to the class itself while its registration
  // is still running. The registry must neither recurse without end nor add a second record.
  KV_DESCRIBED_CLASS(TNodeList, TObject, u"uApp")
  TNodeList* First() const { return nullptr; }
};
// The tag parameter has no name because only its type counts: it selects this overload for
// TNodeList.
void KvDescribeType(TKvTypeTag<TNodeList>, TRttiBuilder<TNodeList>& B) {
  B.Method<&TNodeList::First>(u"First");
}

class TPointerBag : public TPointerList {
 public:
  KV_CLASS(TPointerBag, TPointerList, u"uApp")
};

enum class TOrderState : uint8_t { osNew,
                                   osShipped };
// The names stand in the order of the enumerators, osNew being 0 and osShipped 1, and have to be
// kept in step with them.
void KvDescribeType(TKvTypeTag<TOrderState>, TRttiBuilder<TOrderState>& B) {
  B.Name(u"uApp", u"TOrderState").EnumNames({u"osNew", u"osShipped"});
}

// Used by the concurrency test alone. If another test asked for it earlier, the threads would find
// a finished record and there would be no race to observe.
class TConcurrentA : public TObject {
 public:
  KV_CLASS(TConcurrentA, TObject, u"uApp")
};

namespace {

using TNames = std::vector<String>;

// Folds class name and message into one text, so that a single comparison checks both. A call that
// does not raise yields "(no exception)", which matches none of the expected texts, so a missing
// exception fails the test. Exceptions not derived from Exception pass through to the test
// framework.
template <class F>
String MessageOf(F AFn) {
  try {
    AFn();
  } catch (const Exception& E) {
    return E.ClassName() + u": " + E.Message();
  }
  return u"(no exception)";
}

// ---------------------------------------------------------------------------
// Built-in types

struct TBuiltinCase {
  // A function instead of a handle, so that Of<T> and the named functions such as WordBoolTypeInfo
  // fit the same column. The handle is fetched when the loop reaches the row.
  PTypeInfo (*Type)();
  TKvTypeKind Kind;
  TKvSchemaDataType SchemaType;
  // The code stored in the type's record, which can differ from the one ToVarType gives for the
  // kind: float has varDouble here, while rtkSingle maps to varSingle.
  TVarType VarType;
  // The order matters. The first entry is the one SchemaName answers; the others serve as further
  // names for lookups.
  TNames Names;
};

template <class T>
PTypeInfo Of() {
  return TypeInfo<T>();
}

// Compares every column with the record made at start-up. A wrong kind, code or name order here
// would change what later lookups and conversions answer for these types.
TEST(TypeRegistry, BuiltinRowsHaveTheirKindsCodesSchemaTypesAndNames) {
  const TBuiltinCase LCases[] = {
      {Of<uint8_t>, rtkByte, xsdUnsignedByte, varByte, {u"unsignedByte"}},
      {Of<uint16_t>, rtkWord, xsdUnsignedShort, varWord, {u"unsignedShort"}},
      {Of<uint32_t>, rtkLongWord, xsdUnsignedInt, varLongWord, {u"unsignedInt", u"nonnegativeinteger"}},
      {Of<uint64_t>, rtkUInt64, xsdUnsignedLong, varUInt64, {u"unsignedLong"}},
      {Of<int8_t>, rtkShortInt, xsdByte, varShortInt, {u"byte"}},
      {Of<int16_t>, rtkSmallInt, xsdShort, varSmallint, {u"short"}},
      {Of<int32_t>, rtkLongInt, xsdInt, varInteger, {u"int"}},
      {Of<int64_t>, rtkInt64, xsdLong, varInt64, {u"long"}},
      {Of<float>, rtkSingle, xsdFloat, varDouble, {u"float"}},
      {Of<double>, rtkDouble, xsdDouble, varDouble, {u"double"}},
      {Of<long double>, rtkExtended, xsdDecimal, varDouble, {u"decimal"}},
      {Of<bool>, rtkBoolean, xsdBoolean, varBoolean, {u"boolean"}},
      {WordBoolTypeInfo, rtkBoolean, xsdBoolean, varBoolean, {u"boolean"}},
      {Of<String>, rtkString, xsdString, varUString, {u"string", u"any", u"anyuri"}},
      // The default name of the kind follows the given one.
      {Of<AnsiString>, rtkAString, xsdString, varString, {u"string", u"base64Binary"}},
      {WideStringTypeInfo, rtkWString, xsdString, varOleStr, {u"string"}},
      {Of<char16_t>, rtkWChar, xsdString, varOleStr, {u"string"}},
      {Of<char>, rtkAChar, xsdString, varString, {u"string"}},
      {Of<TDate>, rtkDate, xsdDate, varDate, {u"date"}},
      {Of<TTime>, rtkTime, xsdTime, varDate, {u"time"}},
      {Of<TDateTime>, rtkDatetime, xsdDateTime, varDate, {u"dateTime"}},
      {KvUTCDateTypeInfo, rtkDate, xsdDate, varDate, {u"date"}},
      {KvUTCTimeTypeInfo, rtkTime, xsdTime, varDate, {u"time"}},
      {KvUTCDateTimeTypeInfo, rtkDatetime, xsdDateTime, varDate, {u"dateTime"}},
      {Of<RawByteString>, rtkAString, xsdBase64Binary, varString, {u"base64Binary", u"hexBinary"}},
      {KvXMLStringTypeInfo, rtkWString, xsdComplexType, varOleStr, {u"xml", u"string"}},
      {KvJSONStringTypeInfo, rtkWString, xsdComplexType, varOleStr, {u"json", u"string"}},
      {Of<TGUID>, rtkRecord, xsdString, varRecord, {u"guid", u"System_GUID", u"TGUID"}},
      {Of<std::vector<TObject*>>,
       rtkDynArray,
       xsdArrayOfComplexType,
       varArray,
       {u"ArrayOfObject", u"ArrayOfSystem_Object", u"System_Array_System_Object"}},
      {Of<std::vector<String>>,
       rtkDynArray,
       xsdArrayOfSimpleType,
       varArray,
       {u"ArrayOfString", u"StringArray", u"System_Array_string"}},
      {Of<std::vector<Integer>>,
       rtkDynArray,
       xsdArrayOfSimpleType,
       varArray,
       {u"ArrayOfInt", u"IntArray", u"System_Array_int"}},
      {Of<std::vector<bool>>,
       rtkDynArray,
       xsdArrayOfSimpleType,
       varArray,
       {u"ArrayOfBoolean", u"System_Array_boolean"}},
      {Of<TDateTimeDynArray>, rtkDynArray, xsdArrayOfSimpleType, varArray, {u"ArrayOfDateTime", u"uKvTypes_DateTimeDynArray"}},
      {Of<Variant>, rtkVariant, xsdComplexType, varVariant, {u"any"}},
      {Of<TValue>, rtkRecord, xsdComplexType, varRecord, {u"any", u"System_Rtti_Value", u"TValue"}},
  };
  for (const TBuiltinCase& c : LCases) {
    PTypeInfo t = c.Type();
    SCOPED_TRACE(testing::Message() << StringToUtf8(t->QualifiedName()));
    // Already registered by the registry's start-up, not on this first use.
    TKvTypes::PKvTypeRec r = TKvTypes::FindTypeRec(t);
    ASSERT_NE(r, nullptr);
    // GetTypeInfo registers a type on demand and would hide a missing start-up row, so it may run
    // only after FindTypeRec, which merely looks, has answered.
    TKvTypeInfo* i = TKvTypes::GetTypeInfo(t);
    EXPECT_EQ(i, r->Info);
    EXPECT_EQ(i->TypeKind(), c.Kind);
    EXPECT_EQ(i->SchemaType(), c.SchemaType);
    EXPECT_EQ(i->VarType(), c.VarType);
    EXPECT_EQ(i->SchemaNames(), c.Names);
    EXPECT_EQ(i->Handle(), t);
    // Kind repeats the description's own TTypeKind, whereas TypeKind is the registry's finer
    // TKvTypeKind.
    EXPECT_EQ(i->Kind(), t->TypeKind());
    EXPECT_FALSE(i->IsVirtual());
  }
}

// The prefix is put in front only when the first schema name is the default name of the type's
// kind. For long double both are "decimal", giving "xs:decimal"; the XML string type has a string
// kind but is called "xml", so it stays bare.
TEST(TypeRegistry, SchemaNameQualifiesOnlyTheBuiltInNameOfTheKind) {
  EXPECT_EQ(TKvTypes::GetTypeInfo<Integer>()->SchemaName(u"xs"), u"xs:int");
  EXPECT_EQ(TKvTypes::GetTypeInfo<Integer>()->SchemaName(), u"int");
  EXPECT_EQ(TKvTypes::GetTypeInfo<long double>()->SchemaName(u"xs"), u"xs:decimal");
  EXPECT_EQ(TKvTypes::GetTypeInfo<String>()->SchemaName(u"xs"), u"xs:string");
  EXPECT_EQ(TKvTypes::GetTypeInfo<TDateTime>()->SchemaName(u"xs"), u"xs:dateTime");
  EXPECT_EQ(TKvTypes::GetTypeInfo<RawByteString>()->SchemaName(u"xs"), u"xs:base64Binary");
  // Not the default name of their kind.
  EXPECT_EQ(TKvTypes::GetTypeInfo(KvXMLStringTypeInfo())->SchemaName(u"xs"), u"xml");
  EXPECT_EQ(TKvTypes::GetTypeInfo<TGUID>()->SchemaName(u"xs"), u"guid");
  // Stays without prefix although "any" is also what ToSchemaType gives for rtkVariant: that word
  // is the answer for kinds without a simple schema type.
  EXPECT_EQ(TKvTypes::GetTypeInfo<Variant>()->SchemaName(u"xs"), u"any");
}

TEST(TypeRegistry, LookupsByNameMeetTheRecordsInRegistrationOrder) {
  // "boolean" names Boolean and WordBool; Boolean comes first.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"boolean", tntSchemaName, false, mtkBoolean), TKvTypes::GetTypeInfo<bool>());
  // Schema names are compared without regard to case: the stored name is "anyuri".
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"ANYURI", tntSchemaName, false, mtkString), TKvTypes::GetTypeInfo<String>());
  // The text before the colon is dropped before the search, and mtkUnknown lets records of every
  // main kind answer.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"xs:AnyUri", tntSchemaName, false, mtkUnknown), TKvTypes::GetTypeInfo<String>());
  // The main kind restricts the search: "hexBinary" is a name of RawByteString.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"hexBinary", tntSchemaName, false, mtkString),
            TKvTypes::GetTypeInfo<RawByteString>());
  // The name exists but belongs to a string type, so the restriction to integers finds nothing.
  // The third argument is false, which turns the failure into nullptr instead of an exception.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"hexBinary", tntSchemaName, false, mtkInteger), nullptr);
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"nonNegativeInteger", tntSchemaName, false, mtkInteger),
            TKvTypes::GetTypeInfo<Cardinal>());
  // tntTypeName compares the short name and tntQualifiedName the name with its unit; the same
  // record answers both.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"Integer", tntTypeName, false, mtkUnknown), TKvTypes::GetTypeInfo<Integer>());
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"System.Integer", tntQualifiedName, false, mtkUnknown),
            TKvTypes::GetTypeInfo<Integer>());
  EXPECT_EQ(TKvTypes::GetTypeKind(u"int", tntSchemaName, rtkUnknown), rtkLongInt);
  // Classes come before 64-bit integers: "long" also names TKvSimpleType<System.Int64>.
  EXPECT_EQ(TKvTypes::GetTypeKind(u"long", tntSchemaName, rtkUnknown), rtkClass);
  // The last argument is the answer for a name that is not found, so callers get their own
  // fallback and no exception. GetVarType works the same way.
  EXPECT_EQ(TKvTypes::GetTypeKind(u"nothing", tntSchemaName, rtkClassRef), rtkClassRef);
  EXPECT_EQ(TKvTypes::GetVarType(u"dateTime", tntSchemaName, varEmpty), varDate);
  EXPECT_EQ(TKvTypes::GetVarType(u"nothing", tntSchemaName, varNull), varNull);
}

// The table also holds the kinds that have no type of their own: enumerations and sets answer
// Variant, and rtkChar and rtkWChar both answer System.Char.
TEST(TypeRegistry, StandardTypesOfTheSimpleKinds) {
  const std::pair<TKvTypeKind, const char16_t*> LCases[] = {
      {rtkByte, u"System.Byte"},
      {rtkWord, u"System.Word"},
      {rtkLongWord, u"System.Cardinal"},
      {rtkUInt64, u"System.UInt64"},
      {rtkShortInt, u"System.ShortInt"},
      {rtkSmallInt, u"System.SmallInt"},
      {rtkLongInt, u"System.Integer"},
      {rtkInt64, u"System.Int64"},
      {rtkSingle, u"System.Single"},
      {rtkDouble, u"System.Double"},
      {rtkExtended, u"System.Extended"},
      {rtkChar, u"System.Char"},
      {rtkAChar, u"System.AnsiChar"},
      {rtkWChar, u"System.Char"},
      {rtkString, u"System.string"},
      {rtkAString, u"System.AnsiString"},
      {rtkWString, u"System.WideString"},
      {rtkBoolean, u"System.Boolean"},
      {rtkEnumeration, u"System.Variant"},
      {rtkSet, u"System.Variant"},
      {rtkDate, u"System.TDate"},
      {rtkTime, u"System.TTime"},
      {rtkDatetime, u"System.TDateTime"},
      {rtkVariant, u"System.Variant"},
  };
  for (auto [k, n] : LCases) {
    SCOPED_TRACE(int(k));
    ASSERT_NE(TKvTypes::GetTypeInfo(k), nullptr);
    EXPECT_EQ(TKvTypes::GetTypeInfo(k)->FullName(), n);
  }
  // A class kind has no single standard type to stand for it, so callers must be ready for nullptr
  // here.
  EXPECT_EQ(TKvTypes::GetTypeInfo(rtkClass), nullptr);
}

// ---------------------------------------------------------------------------
// Registration on first use

TEST(TypeRegistry, PublicClassRegistersWithItsParentChain) {
  // Asking for TOrder also registers its ancestors, without anyone naming them. The registry is
  // shared by all tests of the process, so the record may already exist; the checks hold either
  // way.
  TKvTypeInfo* i = TKvTypes::GetTypeInfo<TOrder>();
  ASSERT_NE(i, nullptr);
  // The class reference and the C++ type lead to the same description, and thus to the same
  // record.
  EXPECT_EQ(i, TKvTypes::GetTypeInfo(TOrder::StaticClass()));
  EXPECT_EQ(i, TKvTypes::GetTypeInfo<TOrder>());
  EXPECT_EQ(i->FullName(), u"uApp.TOrder");
  EXPECT_EQ(i->ShortName(), u"TOrder");
  // The first name joins unit and type with an underscore and drops the leading T; the short name
  // follows unchanged.
  EXPECT_EQ(i->SchemaNames(), (TNames{u"uApp_Order", u"TOrder"}));
  EXPECT_EQ(i->SchemaName(u"xs"), u"uApp_Order");
  EXPECT_EQ(i->TypeKind(), rtkClass);
  EXPECT_EQ(i->MainTypeKind(), mtkStructure);
  EXPECT_EQ(i->SchemaType(), xsdComplexType);
  // The record of a class holds varUnknown, although ToVarType answers varObject for rtkClass.
  EXPECT_EQ(i->VarType(), varUnknown);
  EXPECT_FALSE(i->IsSimpleTypeKind());
  EXPECT_FALSE(i->IsGeneric());
  EXPECT_EQ(i->ElementType(), nullptr);

  TKvTypes::PKvTypeRec r = TKvTypes::FindTypeRec(i->Handle());
  ASSERT_NE(r, nullptr);
  // Parent is atomic, and assigning it to a plain pointer loads it once, just as the explicit load
  // calls below do.
  TKvTypes::PKvTypeRec p = r->Parent;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Info->FullName(), u"uApp.TBaseDoc");
  EXPECT_EQ(p->Info->SchemaNames(), (TNames{u"uApp_BaseDoc", u"TBaseDoc"}));
  EXPECT_EQ(p, TKvTypes::FindTypeRec(TypeInfo<TBaseDoc>()));
  ASSERT_NE(p->Parent.load(), nullptr);
  EXPECT_EQ(p->Parent.load()->Info->FullName(), u"System.TObject");
  // The chain ends at TObject with a null parent, which is what stops a walk towards the root.
  EXPECT_EQ(p->Parent.load()->Parent.load(), nullptr);
  // A sibling shares the parent record.
  TKvTypes::GetTypeInfo<TInvoice>();
  // Compared by address: a second record for TBaseDoc would split what is registered for the base,
  // such as its serializers, between the two classes.
  EXPECT_EQ(TKvTypes::FindTypeRec(TypeInfo<TInvoice>())->Parent.load(), p);

  // Found by schema name through the description's qualified name.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"kv:uApp_Order", tntSchemaName, true), i);
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"TOrder", tntTypeName, true, mtkStructure), i);
}

// The first registration of a type wins. The call returns the existing record and ignores every
// value passed with it, so names have to be changed through RegisterTypeAlias or
// SetDefaultSchemaName.
TEST(TypeRegistry, SecondRegistrationKeepsTheFirstRecordUnchanged) {
  TKvTypeInfo* i = TKvTypes::GetTypeInfo<Integer>();
  // Each argument differs from the built-in row, so that a field overwritten by mistake shows up
  // in one of the checks below.
  TKvTypes::PKvTypeRec r = TKvTypes::AddTypeInfoTypeRec(TypeInfo<Integer>(), rtkByte, varByte, xsdByte, {u"other"});
  EXPECT_EQ(r->Info, i);
  EXPECT_EQ(i->SchemaNames(), TNames{u"int"});
  EXPECT_EQ(i->TypeKind(), rtkLongInt);
  EXPECT_EQ(i->VarType(), varInteger);
  EXPECT_EQ(i->SchemaType(), xsdInt);
}

// A list's first name is "ListOf" plus the first schema name of its element with a capital letter:
// "int" gives "ListOfInt" and "uApp_Order" gives "ListOfUApp_Order". The names computed from the
// class itself come after it.
TEST(TypeRegistry, ListClassesTakeTheirElementTypeFromFirst) {
  TKvTypeInfo* i = TKvTypes::GetTypeInfo<TItemList<Integer>>();
  EXPECT_EQ(i->FullName(), u"uApp.TItemList<System.Integer>");
  EXPECT_TRUE(i->IsGeneric());
  EXPECT_EQ(i->SchemaNames(),
            (TNames{u"ListOfInt", u"uApp_ItemList_int", u"TItemList<System.Integer>"}));
  EXPECT_EQ(i->SchemaType(), xsdArrayOfSimpleType);
  EXPECT_EQ(i->ElementType(), TKvTypes::GetTypeInfo<Integer>());

  // First returns a pointer to TOrder here, and the element type is the class record. A class
  // element also turns the schema type from an array of simple types into one of complex types.
  TKvTypeInfo* o = TKvTypes::GetTypeInfo<TItemList<TOrder*>>();
  EXPECT_EQ(o->SchemaName(), u"ListOfUApp_Order");
  EXPECT_EQ(o->SchemaType(), xsdArrayOfComplexType);
  EXPECT_EQ(o->ElementType(), TKvTypes::GetTypeInfo<TOrder>());

  // String lists hold strings; a public System class also gets its short schema name.
  TKvTypeInfo* s = TKvTypes::GetTypeInfo<TStringList>();
  EXPECT_EQ(s->ElementType(), TKvTypes::GetTypeInfo<String>());
  EXPECT_EQ(s->SchemaNames(), (TNames{u"StringList", u"System_Classes_StringList", u"TStringList"}));
  EXPECT_EQ(s->SchemaType(), xsdArrayOfSimpleType);

  // A list whose First answers itself registers once, without an element type.
  TKvTypeInfo* n = TKvTypes::GetTypeInfo<TNodeList>();
  // Without an element type there is no "ListOf" name either, so only the two names of an ordinary
  // class remain.
  EXPECT_EQ(n->ElementType(), nullptr);
  EXPECT_EQ(n->SchemaNames(), (TNames{u"uApp_NodeList", u"TNodeList"}));
}

TEST(TypeRegistry, ArraysEnumerationsAndRecords) {
  using TStatic = Integer[3];
  // The length 3 is not part of the name: a static array of Integer is called "ArrayOfInt" like
  // the dynamic one, and TypeKind tells them apart as rtkArray and rtkDynArray.
  TKvTypeInfo* a = TKvTypes::GetTypeInfo<TStatic>();
  EXPECT_EQ(a->TypeKind(), rtkArray);
  EXPECT_EQ(a->SchemaName(), u"ArrayOfInt");
  EXPECT_EQ(a->SchemaType(), xsdArrayOfSimpleType);

  TKvTypeInfo* d = TKvTypes::GetTypeInfo<std::vector<TOrder*>>();
  EXPECT_EQ(d->SchemaNames(), (TNames{u"ArrayOfUApp_Order", u"System_Array_uApp_Order"}));
  EXPECT_EQ(d->SchemaType(), xsdArrayOfComplexType);
  // Differs from the built-in array of TObject, whose row gives varArray.
  EXPECT_EQ(d->VarType(), varUnknown);

  TKvTypeInfo* e = TKvTypes::GetTypeInfo<TOrderState>();
  EXPECT_EQ(e->TypeKind(), rtkEnumeration);
  // An enumeration gets only the name with its unit. Unlike a class, it does not add its short
  // name "TOrderState".
  EXPECT_EQ(e->SchemaNames(), TNames{u"uApp_OrderState"});
  // The record says xsdInt, although the enumeration is stored in one byte and ToSchemaType
  // answers xsdComplexType for rtkEnumeration in general.
  EXPECT_EQ(e->SchemaType(), xsdInt);
  EXPECT_EQ(e->VarType(), varInteger);
  EXPECT_EQ(e->SchemaName(u"xs"), u"uApp_OrderState");
}

TEST(TypeRegistry, DescriptionWithoutNameIsNotRegistered) {
  // Builds a bare description with a kind but no name. Registration must refuse it before leaving
  // any trace in the registry or in the description, because the description is deleted at the end
  // of the test and a remaining record would point to freed memory.
  auto* LNameless = TKvRttiAccess::Make<TRttiType>(tkRecord, &KvTypeOpsFor<int>);
  EXPECT_EQ(MessageOf([&] { TKvTypes::GetTypeInfo(LNameless); }), u"Exception: No RTTI Info found!");
  EXPECT_EQ(TKvTypes::FindTypeRec(LNameless), nullptr);
  EXPECT_EQ(LNameless->RegistryData(), nullptr);
  delete LNameless;
}

// ---------------------------------------------------------------------------
// Aliases and virtual types

TEST(TypeRegistry, AliasesGoInFrontAndDropThePrefix) {
  // Makes a description of its own on top of Integer. The aliases below therefore land on this
  // type, and the built-in Integer keeps "int" as its first name.
  PTypeInfo LMyInt = KvDistinctType(TypeInfo<Integer>(), u"uApp", u"TMyInt");
  TKvTypeInfo* i = TKvTypes::GetTypeInfo(LMyInt);
  // A distinct simple type takes the default name of its kind, not one computed from
  // "uApp.TMyInt".
  EXPECT_EQ(i->SchemaNames(), TNames{u"int"});
  EXPECT_EQ(i->SchemaName(u"xs"), u"xs:int");
  // Dots in an alias become underscores, so the alias is stored as "my_int". Because it stands in
  // front from now on, the first name is no longer the default of the kind and SchemaName stops
  // adding the prefix.
  TKvTypes::RegisterTypeAlias(LMyInt, u"my.int");
  EXPECT_EQ(i->SchemaNames(), (TNames{u"my_int", u"int"}));
  EXPECT_EQ(i->SchemaName(u"xs"), u"my_int");
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"MY_INT", tntSchemaName, false, mtkInteger), i);

  // Former names an alias repeats (in any case) are dropped; duplicates among the aliases stay.
  TKvTypes::RegisterTypeAlias(TypeInfo<TAliasTarget>(), TNames{u"a.b.Target", u"TALIASTARGET", u"a.b.Target"});
  // Before the call the type has "uApp_AliasTarget" and "TAliasTarget". The three aliases go in
  // front in the given order, and "TAliasTarget" is dropped because "TALIASTARGET" equals it when
  // case is ignored.
  EXPECT_EQ(TKvTypes::GetTypeInfo<TAliasTarget>()->SchemaNames(),
            (TNames{u"a_b_Target", u"TALIASTARGET", u"a_b_Target", u"uApp_AliasTarget"}));
  // A null type is accepted and ignored; there is nothing to register the alias for.
  TKvTypes::RegisterTypeAlias(nullptr, u"nothing");

  TKvTypeInfo* LTarget = TKvTypes::GetTypeInfo<TAliasTarget>();
  // The name is already in the list, so it moves to the front instead of being added again, and
  // the others keep their order.
  LTarget->SetDefaultSchemaName(u"uApp_AliasTarget");
  EXPECT_EQ(LTarget->SchemaNames(), (TNames{u"uApp_AliasTarget", u"a_b_Target", u"TALIASTARGET", u"a_b_Target"}));
}

// Variant and TValue have extra records, one for each kind of content in the table. These share
// full name and handle with the base type but have their own schema type, first name and Variant
// code.
TEST(TypeRegistry, VirtualTypesOfVariantAndTValue) {
  struct TCase {
    TTypeKind Kind;
    TKvSchemaDataType SchemaType;
    const char16_t* FirstName;
    TVarType VarType;
  };
  const TCase LCases[] = {
      {tkInteger, xsdUnsignedByte, u"int", varInteger},
      {tkInt64, xsdUnsignedLong, u"long", varInt64},
      {tkFloat, xsdFloat, u"datetime", varDate},
      {tkString, xsdString, u"string", varUString},
      {tkLString, xsdBase64Binary, u"base64binary", varString},
      {tkEnumeration, xsdBoolean, u"boolean", varBoolean},
      {tkClass, xsdComplexType, u"_complexType_", varInteger},
  };
  for (PTypeInfo t : {TypeInfo<Variant>(), TypeInfo<TValue>()}) {
    TKvTypeInfo* LBase = TKvTypes::GetTypeInfo(t);
    for (const TCase& c : LCases) {
      SCOPED_TRACE(testing::Message() << StringToUtf8(t->Name()) << " " << int(c.Kind));
      // Because the full name is shared, the set of kinds is what selects the virtual record
      // instead of the base type.
      TKvTypes::PKvTypeRec r = TKvTypes::FindByFullName(LBase->FullName(), {c.Kind});
      ASSERT_NE(r, nullptr);
      TKvTypeInfo* v = r->Info;
      EXPECT_TRUE(v->IsVirtual());
      EXPECT_EQ(v->Handle(), t);
      EXPECT_EQ(v->SchemaType(), c.SchemaType);
      EXPECT_EQ(v->SchemaNames().front(), c.FirstName);
      EXPECT_EQ(v->VarType(), c.VarType);
      // A virtual type answers the schema name of its base, even though its own list begins with
      // another one, such as "int".
      EXPECT_EQ(v->SchemaName(u"xs"), u"any");
      // The record found by name and kind must be the very one that VirtualType returns, not a
      // copy.
      EXPECT_EQ(LBase->VirtualType(c.SchemaType), v);
    }
    // Not found by description: that answers the type itself.
    EXPECT_EQ(TKvTypes::GetTypeInfo(t), LBase);
  }
  // A class's complex variant is the class itself.
  TKvTypeInfo* o = TKvTypes::GetTypeInfo<TOrder>();
  // The class already is a complex type, so no extra record is made. Variant and TValue differ:
  // their tkClass row is a virtual record.
  EXPECT_EQ(o->VirtualType(xsdComplexType), o);
  TKvTypeInfo* LOrderInt = o->VirtualType(xsdInt);
  EXPECT_TRUE(LOrderInt->IsVirtual());
  EXPECT_EQ(LOrderInt->SchemaType(), xsdInt);
  EXPECT_EQ(LOrderInt->SchemaName(), u"uApp_Order");
  // One virtual record serves a whole kind. The request for xsdUnsignedShort meets the integer
  // record made for xsdInt above, whose schema type stays xsdInt, so callers must not expect back
  // the exact schema type they asked for.
  EXPECT_EQ(o->VirtualType(xsdUnsignedShort), LOrderInt);
}

// ---------------------------------------------------------------------------
// Serializers

TEST(TypeRegistry, SerializersFallBackToBaseClassesThenToTheDefault) {
  // Only the addresses of these variables matter; each stands for a block of serializers. They are
  // static because the registry keeps the pointers after the test has ended.
  static int LDefault, LBase, LOwn, LReplaced;
  // Trivial statics: the registry releases the blocks it holds when kvcommon unloads.
  static void* LReleased = nullptr;
  static int LReleaseCount = 0;
  // The lambda uses static variables only and so captures nothing. It may run after this function
  // has returned, when a captured local would be gone.
  auto LRelease = [](void* p) {
    LReleased = p;
    ++LReleaseCount;
  };
  const auto JSON = TKvDataSerializationFormatType::JSON;
  const auto XML = TKvDataSerializationFormatType::XML;

  // A null type registers the default block of the format, the last stop of every search in that
  // format.
  TKvTypes::RegisterTypeSerializers(nullptr, JSON, &LDefault, LRelease);
  TKvTypes::RegisterTypeSerializers(TypeInfo<TBaseDoc>(), JSON, &LReplaced, LRelease);
  TKvTypes::RegisterTypeSerializers(TypeInfo<TBaseDoc>(), JSON, &LBase, LRelease);
  // Only the block that was replaced has been released. The default and the new block for TBaseDoc
  // are still in use, so a higher count would mean that the registry had dropped one it still
  // hands out.
  EXPECT_EQ(LReleaseCount, 1);
  EXPECT_EQ(LReleased, &LReplaced);
  TKvTypes::RegisterTypeSerializers(TypeInfo<TBaseDoc>(), JSON, nullptr);  // changes nothing
  // Registered without a release function, so the counter takes no part in the fate of this block.
  TKvTypes::RegisterTypeSerializers(TypeInfo<TInvoice>(), JSON, &LOwn);

  // TOrder has no entry, so the search moves to its parent TBaseDoc and stops there, before
  // reaching the default.
  EXPECT_EQ(TKvTypes::FindSerializers(TKvTypes::GetTypeInfo<TOrder>(), JSON), &LBase);
  EXPECT_EQ(TKvTypes::FindSerializers(TKvTypes::GetTypeInfo<TInvoice>(), JSON), &LOwn);
  EXPECT_EQ(TKvTypes::FindSerializers(TKvTypes::GetTypeInfo<TUnserialized>(), JSON), &LDefault);
  // A simple type has no base class to climb to, so the search goes straight to the default. The
  // same happens for a null type in the next line but one.
  EXPECT_EQ(TKvTypes::FindSerializers(TKvTypes::GetTypeInfo<Integer>(), JSON), &LDefault);
  EXPECT_EQ(TKvTypes::FindSerializers(nullptr, JSON), &LDefault);
  // Formats are kept apart: the default above belongs to JSON, and for XML nothing was registered
  // for the class, its bases or the default.
  EXPECT_EQ(TKvTypes::FindSerializers(TKvTypes::GetTypeInfo<TOrder>(), XML), nullptr);
  // A virtual type uses the serializers of the type it was made from.
  EXPECT_EQ(TKvTypes::FindSerializers(TKvTypes::GetTypeInfo<TOrder>()->VirtualType(xsdString), JSON), &LBase);
}

// ---------------------------------------------------------------------------
// Names

TEST(TypeRegistry, CalculateSchemaNameAndDecodeQName) {
  const std::pair<const char16_t*, const char16_t*> LCases[] = {
      {u"uKvEWSTypes.TEwsItem", u"uKvEWSTypes_EwsItem"},
      {u"uKvTypes.TKvSimpleType<System.Boolean>", u"uKvTypes_KvSimpleType_boolean"},
      {u"TFoo", u"Foo"},
      {u"uApp.IOrders", u"uApp_Orders"},
      {u"Orders", u"Orders"},
      {u"uApp.TPair<uApp.TUnknownX,System.Integer>", u"uApp_Pair_uApp_UnknownX_int"},
      {u"", u""},
  };
  for (auto [n, r] : LCases) EXPECT_EQ(TKvTypes::CalculateSchemaName(nullptr, n), r) << StringToUtf8(n);
  // The given name already contains the separator, which would make the result impossible to
  // decode. With a description at hand the answer comes from that instead; without one, as in the
  // next line, the assertion raises.
  EXPECT_EQ(TKvTypes::CalculateSchemaName(TypeInfo<Integer>(), u"a_b"), u"Integer");
  String m = MessageOf([] { TKvTypes::CalculateSchemaName(nullptr, u"a_b"); });
  // Compares only the beginning, since an assertion's message may go on after this text.
  EXPECT_TRUE(m.starts_with(u"EAssertionFailed: The Q-Seperator character may not be used in the typename (a_b)"))
      << StringToUtf8(m);

  struct TCase {
    const char16_t* Value;
    Char Sep;
    const char16_t* Qualified;
    const char16_t* Type;
  };
  // Decoding removes the text up to the first colon, turns separators into dots and puts a T
  // before the last part. "p:q:Item" keeps its second colon and becomes "Tq:Item". If the expected
  // separator does not occur, the whole text counts as one type name, as with "Ta-b-Item".
  const TCase LQ[] = {
      {u"kv:uKvEWSTypes_EwsItem", u'_', u"uKvEWSTypes.TEwsItem", u"TEwsItem"},
      {u"a-b-Item", u'-', u"a.b.TItem", u"TItem"},
      {u"a-b-Item", u'_', u"Ta-b-Item", u"Ta-b-Item"},
      {u"Item", u'_', u"TItem", u"TItem"},
      {u"p:q:Item", u'_', u"Tq:Item", u"Tq:Item"},
  };
  for (const TCase& c : LQ) {
    String q, t;
    TKvTypes::DecodeQName(c.Value, c.Sep, q, t);
    EXPECT_EQ(q, c.Qualified);
    EXPECT_EQ(t, c.Type);
  }
}

TEST(TypeRegistry, FailuresOfLookupsAndMappings) {
  // An empty name is no match for any record. It gives nullptr when exceptions are off and has its
  // own message when they are on.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"", tntSchemaName, false), nullptr);
  EXPECT_EQ(MessageOf([] { TKvTypes::GetTypeInfo(u"", tntSchemaName, true); }),
            u"Exception: KvFindQType: Failed to get the KvTypeInfo. No Name specified!");
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"NoSuchType", tntQualifiedName, false), nullptr);
  EXPECT_EQ(MessageOf([] { TKvTypes::GetTypeInfo(u"NoSuchType", tntQualifiedName, true); }),
            u"Exception: KvFindQType: Failed to get the KvTypeInfo for NoSuchType!");
  // These are the kinds without a Variant code, the same ones that have -1 in the table of kind
  // mappings below.
  for (TKvTypeKind k : {rtkRecord, rtkPointer, rtkMethod, rtkProcedure, rtkException, rtkClassRef})
    EXPECT_EQ(MessageOf([k] { TKvTypes::ToVarType(k); }),
              u"Exception: The given datatype cannot be converted to a Variant Type!");
  EXPECT_EQ(MessageOf([] { TKvTypes::ToVarType(tkPointer); }),
            u"Exception: The given datatype cannot be converted to a Variant Type!");
  // 40 lies beyond tkMRecord, the last kind the mapping test walks through. An unknown kind raises
  // an assertion instead of falling back to rtkUnknown.
  String m = MessageOf([] { TKvTypes::ToTypeKind(static_cast<TTypeKind>(40)); });
  EXPECT_TRUE(m.starts_with(u"EAssertionFailed: The type 40 cannot be converted to a TKvTypeKind!"))
      << StringToUtf8(m);

  // Format names are accepted in any case: "json" and "Xml" both find their format.
  EXPECT_EQ(GetDataSerializationFormat(u"json"), TKvDataSerializationFormatType::JSON);
  EXPECT_EQ(GetDataSerializationFormat(u"Xml"), TKvDataSerializationFormatType::XML);
  EXPECT_EQ(GetDataSerializationFormat(u"custom2"), TKvDataSerializationFormatType::CUSTOM2);
  EXPECT_EQ(MessageOf([] { GetDataSerializationFormat(u"yaml"); }), u"Exception: The format yaml is not supported!!");
  // The two spaces in the expected message are right: the empty format name stands between them.
  EXPECT_EQ(MessageOf([] { GetDataSerializationFormat(u""); }), u"Exception: The format  is not supported!!");
}

// ---------------------------------------------------------------------------
// Kind and Variant code mappings

TEST(TypeRegistry, TypeKindMappings) {
  struct TCase {
    TKvTypeKind Kind;
    TKvMainTypeKind Main;
    // An int instead of TVarType, to leave room for the marker -1 beside the real codes.
    int VarType;  // -1: raises
    const char16_t* Schema;
    TKvSchemaDataType Data;
  };
  // These are the mappings of the kinds alone, without a type. A registered type may hold other
  // values: rtkExtended maps to varCurrency, while the record of long double holds varDouble.
  const TCase LCases[] = {
      {rtkUnknown, mtkUnknown, varEmpty, u"any", xsdComplexType},
      {rtkByte, mtkInteger, varByte, u"unsignedByte", xsdUnsignedByte},
      {rtkWord, mtkInteger, varWord, u"unsignedShort", xsdUnsignedShort},
      {rtkLongWord, mtkInteger, varLongWord, u"unsignedInt", xsdUnsignedInt},
      {rtkUInt64, mtkInteger, varUInt64, u"unsignedLong", xsdUnsignedLong},
      {rtkShortInt, mtkInteger, varShortInt, u"byte", xsdByte},
      {rtkSmallInt, mtkInteger, varSmallint, u"short", xsdShort},
      {rtkLongInt, mtkInteger, varInteger, u"int", xsdInt},
      {rtkInt64, mtkInteger, varInt64, u"long", xsdLong},
      {rtkSingle, mtkFloat, varSingle, u"float", xsdFloat},
      {rtkDouble, mtkFloat, varDouble, u"double", xsdDouble},
      {rtkExtended, mtkFloat, varCurrency, u"decimal", xsdDecimal},
      {rtkChar, mtkString, varString, u"string", xsdString},
      {rtkAChar, mtkString, varString, u"string", xsdString},
      {rtkWChar, mtkString, varUString, u"string", xsdString},
      {rtkString, mtkString, varString, u"string", xsdString},
      {rtkAString, mtkString, varString, u"base64Binary", xsdBase64Binary},
      {rtkWString, mtkString, varUString, u"string", xsdString},
      {rtkBoolean, mtkBoolean, varBoolean, u"boolean", xsdBoolean},
      {rtkEnumeration, mtkInteger, varInteger, u"any", xsdComplexType},
      {rtkSet, mtkInteger, varInteger, u"any", xsdComplexType},
      {rtkDate, mtkDateTime, varDate, u"date", xsdDate},
      {rtkTime, mtkDateTime, varDate, u"time", xsdTime},
      {rtkDatetime, mtkDateTime, varDate, u"dateTime", xsdDateTime},
      {rtkVariant, mtkOther, varVariant, u"any", xsdComplexType},
      {rtkArray, mtkArray, varEmpty, u"any", xsdComplexType},
      {rtkDynArray, mtkArray, varEmpty, u"any", xsdComplexType},
      {rtkRecord, mtkStructure, -1, u"any", xsdComplexType},
      {rtkClass, mtkStructure, varObject, u"any", xsdComplexType},
      {rtkInterface, mtkOther, varUnknown, u"any", xsdComplexType},
      {rtkPointer, mtkOther, -1, u"any", xsdComplexType},
      {rtkMethod, mtkOther, -1, u"any", xsdComplexType},
      {rtkProcedure, mtkOther, -1, u"any", xsdComplexType},
      {rtkException, mtkOther, -1, u"any", xsdComplexType},
      {rtkClassRef, mtkOther, -1, u"any", xsdComplexType},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(int(c.Kind));
    EXPECT_EQ(TKvTypes::ToMainTypeKind(c.Kind), c.Main);
    if (c.VarType >= 0)
      EXPECT_EQ(TKvTypes::ToVarType(c.Kind), c.VarType);
    else
      EXPECT_THROW(TKvTypes::ToVarType(c.Kind), Exception);
    // Starts with a value that no row expects, so a mapping that forgets to write its output
    // parameter is noticed.
    TKvSchemaDataType d = xsdDuration;
    EXPECT_EQ(TKvTypes::ToSchemaType(c.Kind, &d), c.Schema);
    EXPECT_EQ(d, c.Data);
    // The simple kinds form one unbroken range from rtkByte to rtkVariant. The order of the
    // enumeration is thus part of the rule: a new kind placed inside the range counts as simple.
    EXPECT_EQ(TKvTypes::IsSimpleTypeKind(c.Kind), c.Kind >= rtkByte && c.Kind <= rtkVariant);
  }

  // Indexed by the ordinal of TTypeKind: entry 1 says that tkInteger becomes rtkLongInt. The loop
  // runs up to tkMRecord, so this array and the next need exactly tkMRecord + 1 entries, in the
  // order of that enumeration.
  const TKvTypeKind LFromRtti[] = {rtkUnknown, rtkLongInt, rtkChar, rtkEnumeration, rtkExtended, rtkString,
                                   rtkSet, rtkClass, rtkMethod, rtkWChar, rtkAString, rtkWString,
                                   rtkVariant, rtkArray, rtkRecord, rtkInterface, rtkInt64, rtkDynArray,
                                   rtkWString, rtkClassRef, rtkPointer, rtkProcedure, rtkRecord};
  const bool LSimple[] = {false, true, true, true, true, true, true, false, false, true, true, true,
                          true, false, false, false, true, false, true, false, false, false, false};
  for (int k = 0; k <= tkMRecord; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(TKvTypes::ToTypeKind(static_cast<TTypeKind>(k)), LFromRtti[k]);
    // The direct way to the main kind must agree with the way through ToTypeKind, so that the two
    // overloads cannot drift apart.
    EXPECT_EQ(TKvTypes::ToMainTypeKind(static_cast<TTypeKind>(k)), TKvTypes::ToMainTypeKind(LFromRtti[k]));
    EXPECT_EQ(TKvTypes::IsSimpleTypeKind(static_cast<TTypeKind>(k)), LSimple[k]);
  }
  for (int m = mtkUnknown; m <= mtkOther; ++m)
    EXPECT_EQ(TKvTypes::IsSimpleTypeKind(static_cast<TKvMainTypeKind>(m)), m >= mtkInteger && m <= mtkDateTime);
}

// Maps raw Variant codes, including codes without any meaning to the registry, and then repeats
// each with the array flag set.
TEST(TypeRegistry, VariantCodeMappings) {
  struct TCase {
    TVarType Code;
    TKvTypeKind Kind;
    TKvMainTypeKind Main;
    const char16_t* Schema;  // nil: raises
    TKvSchemaDataType Data;
    const char16_t* Type;
    const char16_t* ArrayType;
  };
  const char16_t* V = u"System.Variant";
  const char16_t* VA = u"uKvTypes.TVariantDynArray";
  const char16_t* W = u"System.WideString";
  const char16_t* WA = u"System.TArray<System.WideString>";
  // The columns cannot be derived from one another. Code 6 has the kind rtkExtended but the schema
  // name "double", code 14 is a float kind yet raises for its schema type, and code 273 has no
  // kind but the main kind mtkFloat. A change to one mapping therefore needs its own look at the
  // others.
  const TCase LCases[] = {
      {0, rtkUnknown, mtkUnknown, nullptr, xsdComplexType, V, VA},
      {1, rtkUnknown, mtkUnknown, u"any", xsdComplexType, V, VA},
      {2, rtkSmallInt, mtkInteger, u"short", xsdShort, u"System.SmallInt", u"System.TArray<System.SmallInt>"},
      {3, rtkLongInt, mtkInteger, u"int", xsdInt, u"System.Integer", u"System.TArray<System.Integer>"},
      {4, rtkSingle, mtkFloat, u"float", xsdFloat, u"System.Single", u"System.TArray<System.Single>"},
      {5, rtkDouble, mtkFloat, u"double", xsdDouble, u"System.Double", u"System.TArray<System.Double>"},
      {6, rtkExtended, mtkFloat, u"double", xsdDouble, u"System.Extended", u"uKvTypes.TExtendedDynArray"},
      {7, rtkDatetime, mtkDateTime, u"dateTime", xsdDateTime, u"System.TDateTime", u"uKvTypes.TDateTimeDynArray"},
      {8, rtkWString, mtkString, u"string", xsdString, W, WA},
      {9, rtkInterface, mtkOther, nullptr, xsdComplexType, V, VA},
      {10, rtkUnknown, mtkUnknown, nullptr, xsdComplexType, V, VA},
      {11, rtkBoolean, mtkBoolean, u"boolean", xsdBoolean, u"System.Boolean", u"System.TArray<System.Boolean>"},
      {12, rtkVariant, mtkUnknown, nullptr, xsdComplexType, V, VA},
      {13, rtkInterface, mtkOther, nullptr, xsdComplexType, V, VA},
      {14, rtkDouble, mtkFloat, nullptr, xsdComplexType, u"System.Double", u"System.TArray<System.Double>"},
      {16, rtkShortInt, mtkInteger, u"byte", xsdByte, u"System.ShortInt", u"System.TArray<System.ShortInt>"},
      {17, rtkByte, mtkInteger, u"unsignedByte", xsdUnsignedByte, u"System.Byte", u"System.TArray<System.Byte>"},
      {18, rtkWord, mtkInteger, u"unsignedShort", xsdUnsignedShort, u"System.Word", u"System.TArray<System.Word>"},
      {19, rtkLongWord, mtkInteger, u"unsignedInt", xsdUnsignedInt, u"System.Cardinal",
       u"System.TArray<System.Cardinal>"},
      {20, rtkInt64, mtkInteger, u"long", xsdLong, u"System.Int64", u"System.TArray<System.Int64>"},
      {21, rtkUInt64, mtkInteger, u"unsignedLong", xsdUnsignedLong, u"System.UInt64", u"uKvTypes.TUInt64DynArray"},
      {36, rtkUnknown, mtkUnknown, u"any", xsdComplexType, V, VA},
      {72, rtkWString, mtkString, nullptr, xsdComplexType, W, WA},
      {73, rtkUnknown, mtkUnknown, u"any", xsdComplexType, V, VA},
      {256, rtkString, mtkString, u"string", xsdString, u"System.string", u"System.TArray<System.string>"},
      {257, rtkVariant, mtkUnknown, u"any", xsdComplexType, V, VA},
      {258, rtkWString, mtkString, u"string", xsdString, W, WA},
      {273, rtkUnknown, mtkFloat, nullptr, xsdComplexType, V, VA},
      {999, rtkUnknown, mtkUnknown, nullptr, xsdComplexType, V, VA},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(TKvTypes::ToTypeKind(c.Code), c.Kind);
    EXPECT_EQ(TKvTypes::ToMainTypeKind(c.Code), c.Main);
    TKvSchemaDataType d = xsdDuration;
    if (c.Schema) {
      EXPECT_EQ(TKvTypes::ToSchemaType(c.Code, &d), c.Schema);
      EXPECT_EQ(d, c.Data);
      TKvSchemaDataType a = xsdDuration;
      String LArrayName = TKvTypes::ToSchemaType(static_cast<TVarType>(c.Code | varArray), &a);
      // The element's name gets a capital first letter behind "ArrayOf", so "dateTime" becomes
      // "ArrayOfDateTime". The schema type of the array depends on whether the element is simple
      // or complex.
      EXPECT_EQ(LArrayName, u"ArrayOf" + KvCharCase(String(c.Schema), rcUpperCaseFirstLetter, u" "));
      EXPECT_EQ(a, c.Data == xsdComplexType ? xsdArrayOfComplexType : xsdArrayOfSimpleType);
    } else {
      // The message carries the code in decimal, so code 9 appears as "9" in quotes.
      EXPECT_EQ(MessageOf([&] { TKvTypes::ToSchemaType(c.Code, &d); }),
                u"Exception: The given TVarType \"" + IntToStr(c.Code) +
                    u"\" could not be converted to a valid SchemaType!");
      // An array is only as convertible as its element: the array flag does not rescue a code that
      // has no schema type.
      EXPECT_THROW(TKvTypes::ToSchemaType(static_cast<TVarType>(c.Code | varArray)), Exception);
    }
    // The array flag alone decides here. Even code 999, unknown by itself, becomes rtkDynArray and
    // mtkArray once the flag is set.
    EXPECT_EQ(TKvTypes::ToTypeKind(static_cast<TVarType>(c.Code | varArray)), rtkDynArray);
    EXPECT_EQ(TKvTypes::ToMainTypeKind(static_cast<TVarType>(c.Code | varArray)), mtkArray);
  }

  // Through real Variants.
  const Variant LInt = 42;
  EXPECT_EQ(TKvTypes::VarTypeKind(LInt), rtkLongInt);
  EXPECT_EQ(TKvTypes::VarMainTypeKind(LInt), mtkInteger);
  EXPECT_EQ(TKvTypes::VarSchemaType(LInt), u"int");
  EXPECT_EQ(TKvTypes::VarTypeInfo(LInt), TKvTypes::GetTypeInfo<Integer>());
  // The pair gives the lower and upper bound, so the array has three elements.
  const Variant LIntArray = VarArrayCreate({0, 2}, varInteger);
  TKvSchemaDataType d = xsdDuration;
  EXPECT_EQ(TKvTypes::VarSchemaType(LIntArray, &d), u"ArrayOfInt");
  EXPECT_EQ(d, xsdArrayOfSimpleType);
  EXPECT_EQ(TKvTypes::VarTypeKind(LIntArray), rtkDynArray);
  EXPECT_EQ(TKvTypes::VarMainTypeKind(LIntArray), mtkArray);
  EXPECT_EQ(TKvTypes::VarTypeInfo(LIntArray), TKvTypes::GetTypeInfo<std::vector<Integer>>());
  const Variant LVarArray = VarArrayOf({Variant(1), Variant(u"a")});
  // An array of Variants has no schema type and raises, yet the type lookup in the next line still
  // answers TVariantDynArray. Callers that need only the type should not go through the schema
  // name.
  EXPECT_THROW(TKvTypes::VarSchemaType(LVarArray), Exception);
  EXPECT_EQ(TKvTypes::VarTypeInfo(LVarArray)->FullName(), u"uKvTypes.TVariantDynArray");
  // An empty Variant has no type of its own and answers System.Variant, not nullptr.
  EXPECT_EQ(TKvTypes::VarTypeInfo(Variant())->FullName(), u"System.Variant");
}

// ---------------------------------------------------------------------------
// Concurrency

TEST(TypeRegistry, ConcurrentRegistrationOfOneTypeGivesOneRecord) {
  constexpr int KThreads = 8;
  std::latch LStart(KThreads);
  // Sized before the threads start, so the vector does not move, and each thread writes only its
  // own element. That is why no lock is needed.
  std::vector<TKvTypeInfo*> LResults(KThreads);
  std::vector<std::thread> LThreads;
  for (int i = 0; i < KThreads; ++i)
    LThreads.emplace_back([&, i] {
      // Holds each thread until all eight have arrived, so that the first requests for the type
      // overlap. Without it the first thread could finish before the others exist.
      LStart.arrive_and_wait();
      LResults[i] = TKvTypes::GetTypeInfo<TConcurrentA>();
      // Lookups by name run beside the registrations.
      TKvTypes::GetTypeInfo(u"int", tntSchemaName, false, mtkInteger);
      // A second type for the same race. Its registration also has to find an element type, so it
      // does more work than the plain class.
      TKvTypes::GetTypeInfo<TItemList<Int64>>();
    });
  // The results may be read only after every thread has ended.
  for (std::thread& t : LThreads) t.join();
  for (TKvTypeInfo* r : LResults) EXPECT_EQ(r, LResults.front());
  EXPECT_EQ(TKvTypes::FindTypeRec(TypeInfo<TConcurrentA>())->Info, LResults.front());

  // Exactly one record of that name in the class list.
  int LCount = 0;
  // The search returns the first match and Next leads on through the remaining records. These may
  // be of other types, so the name is compared again before counting; a duplicate behind the first
  // match would raise the count to 2.
  for (TKvTypes::PKvTypeRec r = TKvTypes::FindByFullName(u"uApp.TConcurrentA", {tkClass}); r; r = r->Next)
    if (r->Info->FullName() == u"uApp.TConcurrentA") ++LCount;
  EXPECT_EQ(LCount, 1);
  int LLists = 0;
  for (TKvTypes::PKvTypeRec r = TKvTypes::FindByFullName(u"uApp.TItemList<System.Int64>", {tkClass}); r; r = r->Next)
    if (r->Info->FullName() == u"uApp.TItemList<System.Int64>") ++LLists;
  EXPECT_EQ(LLists, 1);
}

TEST(TypeRegistry, AliasesAndNameLookupsRunBesideEachOther) {
  // A type of its own, so the ten aliases do not end up on the built-in Int64, whose names other
  // tests compare.
  PTypeInfo LType = KvDistinctType(TypeInfo<Int64>(), u"uApp", u"TRacedInt");
  TKvTypeInfo* LInfo = TKvTypes::GetTypeInfo(LType);
  std::atomic<bool> LStop{false};
  std::thread LReader([&] {
    while (!LStop.load()) {
      // Reads the names while the other thread rewrites them. An empty result would mean that the
      // reader saw the list in the middle of a change.
      String n = LInfo->SchemaName(u"xs");
      EXPECT_FALSE(n.empty());
      TKvTypes::GetTypeInfo(u"alias5", tntSchemaName, false, mtkInteger);
    }
  });
  // 200 calls over ten names, so each alias is registered twenty times and most calls move a name
  // that is already there. The last call has i = 199 and puts "alias9" in front.
  for (int i = 0; i < 200; ++i) TKvTypes::RegisterTypeAlias(LType, u"alias" + IntToStr(i % 10));
  LStop.store(true);
  LReader.join();
  // Each alias went in front once; the names repeated later moved forward.
  EXPECT_EQ(LInfo->SchemaName(u"xs"), u"alias9");
  // Ten aliases plus the original name "long". A larger number would mean that repeated aliases
  // pile up instead of moving.
  EXPECT_EQ(LInfo->SchemaNames().size(), 11u);
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"ALIAS3", tntSchemaName, false, mtkInteger), LInfo);
}

}  // namespace

TEST(TypeRegistry, NameIndexesFollowNamesThatChange) {
  PTypeInfo LFirst = KvDistinctType(TypeInfo<Integer>(), u"uIdx", u"TFirstCode");
  PTypeInfo LSecond = KvDistinctType(TypeInfo<Integer>(), u"uIdx", u"TSecondCode");
  // Registers the first type before the second. This order decides later which of them answers for
  // a name they share.
  TKvTypeInfo* a = TKvTypes::GetTypeInfo(LFirst);
  TKvTypeInfo* b = TKvTypes::GetTypeInfo(LSecond);
  // Both answer "int" after the built-in Integer; an alias puts one in front.
  TKvTypes::RegisterTypeAlias(LSecond, u"shared.code");
  TKvTypes::RegisterTypeAlias(LFirst, u"shared.code");
  // The second type received the alias earlier, but the first one answers: what counts is when the
  // record was registered, not when the name was added.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"SHARED_CODE", tntSchemaName, false, mtkInteger), a);  // first registered
  // Adds a name the type did not have before and puts it in front. The following lookups show that
  // the index learns the new name and still finds the shared one.
  b->SetDefaultSchemaName(u"second_only");
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"Second_Only", tntSchemaName, false, mtkInteger), b);
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"shared_code", tntSchemaName, false, mtkInteger), a);
  // The index entry exists, but its types are integers, so the restriction to strings rejects
  // them.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"shared_code", tntSchemaName, false, mtkString), nullptr);
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"TSecondCode", tntTypeName, false, mtkUnknown), b);
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"tsecondcode", tntTypeName, false, mtkUnknown), nullptr);  // short names are exact
  // Schema names decode to qualified names with either separator, after a prefix.
  for (const char16_t* n : {u"uIdx_FirstCode", u"ns:uIdx_FirstCode", u"ns:uIdx-FirstCode", u"uIdx-FirstCode"})
    EXPECT_EQ(TKvTypes::GetTypeInfo(n, tntSchemaName, false, mtkUnknown), a) << StringToUtf8(n);
  // The second type is found through its qualified name as well, independently of the aliases it
  // shares with the first.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"ns:uIdx_SecondCode", tntSchemaName, false, mtkUnknown), b);
}

TEST(TypeRegistry, ListRecordsAreTheSameWhicheverWayTheClassIsFirstReached) {
  // One list class is reached first by its class reference, the other by its C++ type.
  RegisterClass(TList<Int64>::StaticClass());
  // FindClass yields only a class reference from a name, so the record is made without the C++
  // type being named. It must still end up with the same element type and "ListOf" name as a list
  // reached by type.
  TKvTypeInfo* byClass = TKvTypes::GetTypeInfo(FindClass(u"TList<System.Int64>"));
  TKvTypeInfo* byType = TKvTypes::GetTypeInfo<TList<Integer>>();
  EXPECT_EQ(byClass->FullName(), u"System.Generics.Collections.TList<System.Int64>");
  EXPECT_EQ(byClass->ElementType(), TKvTypes::GetTypeInfo<Int64>());
  EXPECT_EQ(byClass->SchemaNames().front(), u"ListOfLong");
  EXPECT_EQ(byType->ElementType(), TKvTypes::GetTypeInfo<Integer>());
  EXPECT_EQ(byType->SchemaNames().front(), u"ListOfInt");
  // A later request through the static class must find the record made by the first route and not
  // create a second one.
  EXPECT_EQ(TKvTypes::GetTypeInfo(TList<Int64>::StaticClass()), byClass);

  // A descendant of the pointer list takes its element type from First
  // although its name has no "List".
  TKvTypeInfo* pointers = TKvTypes::GetTypeInfo<TPointerBag>();
  // ASSERT stops the test here, because the next line would dereference a null pointer.
  ASSERT_NE(pointers->ElementType(), nullptr);
  EXPECT_EQ(pointers->ElementType()->Handle(), TypeInfo<void*>());
  TKvTypeInfo* objects = TKvTypes::GetTypeInfo<TObjectList<TOrder>>();
  // The element type is the class TOrder given as the argument, not the TObject that any object
  // list could hold.
  EXPECT_EQ(objects->ElementType(), TKvTypes::GetTypeInfo<TOrder>());
}
