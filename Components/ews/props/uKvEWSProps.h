// The EWS property model: the definition records that say where a property of
// a mailbox object lives and how a request names it, the registry that finds
// them, and the writers of their field URIs and node paths. The static
// definitions (PR_, FLD_, MPR_, MFLD_, EPR_, EFLD_) are in uKvEWSPropDefs.h.
#pragma once

#include <cstdint>
#include <vector>

#include "Rtl.h"
#include "uKvClasses.h"
#include "uKvEWSEnums.h"
#include "uKvXMLDOM.h"
#include "uKvXMLDOMIntf.h"

namespace Korvane {

enum class TKvEWSPropKind : uint8_t { pkId,
                                      pkName };
enum class TKvEWSPropDefNodeType : uint8_t { pdntSimple,
                                             pdntComplex,
                                             pdntArray };
enum class TKvEWSFieldDefType : uint8_t { fdtField,
                                          fdtIndexedField,
                                          fdtExtendedField };

// The MAPI property type; its XML text (the value name without "pt") is the
// EWS PropertyType.
enum class TKvEWSPropType : uint8_t {
  ptNull,
  ptApplicationTime,
  ptApplicationTimeArray,
  ptBinary,
  ptBinaryArray,
  ptBoolean,
  ptCLSID,
  ptCLSIDArray,
  ptCurrency,
  ptCurrencyArray,
  ptDouble,
  ptDoubleArray,
  ptError,
  ptFloat,
  ptFloatArray,
  ptInteger,
  ptIntegerArray,
  ptLong,
  ptLongArray,
  ptObject,
  ptObjectArray,
  ptShort,
  ptShortArray,
  ptSystemTime,
  ptSystemTimeArray,
  ptString,
  ptStringArray
};
void KvDescribeType(TKvTypeTag<TKvEWSPropType>, TRttiBuilder<TKvEWSPropType>& B);

struct TKvEWSPropDef;
struct TKvEWSFieldDef;
using PKvEWSPropDef = const TKvEWSPropDef*;
using PKvEWSFieldDef = const TKvEWSFieldDef*;
using TKvEWSPropDefArray = std::vector<PKvEWSPropDef>;
using PKvEWSShortNameEx = ShortString*;

// A property: a schema element (Extended false: NodeName, NodeType,
// ParentProp) or a MAPI property written as an extended property (Extended
// true: the other fields). The two parts share storage pairwise, as do Name
// and Id (selected by PropKind): read only the part the record holds. Text is
// UTF-8.
struct TKvEWSPropDef {
  ShortString PropDefName;
  bool Extended;
  union {
    ShortString NodeName;
    TKvEWSPropType PropType;
  };
  union {
    TKvEWSPropDefNodeType NodeType;
    ShortString DistinguishedPropertySetId;
  };
  union {
    PKvEWSPropDef ParentProp;
    const TGUID* PropertySetId;
  };
  Word PropertyTag;
  TKvEWSPropKind PropKind;
  union {
    ShortString Name;
    Integer Id;
  };

  // An empty schema record, to be filled field by field.
  constexpr TKvEWSPropDef()
      : Extended(false), NodeName(), NodeType(TKvEWSPropDefNodeType::pdntSimple), ParentProp(nullptr), PropertyTag(0), PropKind(TKvEWSPropKind::pkId), Id(0) {}
  // A schema property.
  constexpr TKvEWSPropDef(ShortString AName, ShortString ANodeName, TKvEWSPropDefNodeType ANodeType,
                          PKvEWSPropDef AParent)
      : PropDefName(AName), Extended(false), NodeName(ANodeName), NodeType(ANodeType), ParentProp(AParent), PropertyTag(0), PropKind(TKvEWSPropKind::pkId), Id(0) {}
  // A MAPI property by tag, or by set and id.
  constexpr TKvEWSPropDef(ShortString AName, TKvEWSPropType AType, ShortString ADistinguishedSet,
                          const TGUID* ASet, Word ATag, Integer AId)
      : PropDefName(AName), Extended(true), PropType(AType), DistinguishedPropertySetId(ADistinguishedSet), PropertySetId(ASet), PropertyTag(ATag), PropKind(TKvEWSPropKind::pkId), Id(AId) {}
  // A MAPI property by set and string name.
  constexpr TKvEWSPropDef(ShortString AName, TKvEWSPropType AType, ShortString ADistinguishedSet,
                          const TGUID* ASet, ShortString APropertyName)
      : PropDefName(AName), Extended(true), PropType(AType), DistinguishedPropertySetId(ADistinguishedSet), PropertySetId(ASet), PropertyTag(0), PropKind(TKvEWSPropKind::pkName), Name(APropertyName) {}
};

// How a request names a property: an unindexed field URI, an indexed one with
// its key, or the extended field URI of PropDef.
struct TKvEWSFieldDef {
  ShortString FieldDefName;
  PKvEWSPropDef PropDef;
  TKvEWSFieldDefType FieldType;
  union {
    ShortString UnindexedFieldURI;
    ShortString FieldURI;
  };
  ShortString FieldIndex;

  constexpr TKvEWSFieldDef()
      : PropDef(nullptr), FieldType(TKvEWSFieldDefType::fdtField), UnindexedFieldURI(), FieldIndex() {}
  constexpr TKvEWSFieldDef(ShortString AName, PKvEWSPropDef AProp, TKvEWSFieldDefType AType, ShortString AURI,
                           ShortString AIndex)
      : FieldDefName(AName), PropDef(AProp), FieldType(AType), UnindexedFieldURI(AURI), FieldIndex(AIndex) {}
};

// The record makers of the static definitions.
constexpr TKvEWSPropDef KvEWSSchemaProp(const char* AName, const char* ANodeName, TKvEWSPropDefNodeType AType,
                                        PKvEWSPropDef AParent) {
  return TKvEWSPropDef(AName, ANodeName, AType, AParent);
}
constexpr TKvEWSPropDef KvEWSTaggedProp(const char* AName, TKvEWSPropType AType, Word ATag) {
  return TKvEWSPropDef(AName, AType, ShortString(), nullptr, ATag, 0);
}
constexpr TKvEWSPropDef KvEWSNumberedProp(const char* AName, TKvEWSPropType AType, const TGUID* ASet,
                                          Integer AId) {
  return TKvEWSPropDef(AName, AType, ShortString(), ASet, 0, AId);
}
constexpr TKvEWSPropDef KvEWSNamedProp(const char* AName, TKvEWSPropType AType, const TGUID* ASet,
                                       const char* APropertyName) {
  return TKvEWSPropDef(AName, AType, ShortString(), ASet, ShortString(APropertyName));
}
constexpr TKvEWSFieldDef KvEWSFieldURIDef(const char* AName, PKvEWSPropDef AProp, const char* AURI) {
  return TKvEWSFieldDef(AName, AProp, TKvEWSFieldDefType::fdtField, AURI, ShortString());
}
constexpr TKvEWSFieldDef KvEWSIndexedFieldDef(const char* AName, PKvEWSPropDef AProp, const char* AURI,
                                              const char* AIndex) {
  return TKvEWSFieldDef(AName, AProp, TKvEWSFieldDefType::fdtIndexedField, AURI, AIndex);
}
constexpr TKvEWSFieldDef KvEWSExtendedFieldDef(const char* AName, PKvEWSPropDef AProp) {
  return TKvEWSFieldDef(AName, AProp, TKvEWSFieldDefType::fdtExtendedField, ShortString(), ShortString());
}

// Property sets of named properties.
extern const TGUID PS_MAPI;
extern const TGUID PS_PUBLIC_STRINGS;
extern const TGUID PS_INTERNET_HEADERS;
extern const TGUID PSETID_Appointment;
extern const TGUID PSETID_Task;
extern const TGUID PSETID_Address;
extern const TGUID PSETID_Common;
extern const TGUID PSETID_Log;
extern const TGUID PSETID_Note;
extern const TGUID PSETID_Sharing;
extern const TGUID PSETID_PostRss;
extern const TGUID PSETID_Messaging;
extern const TGUID PSETID_Attachment;
extern const TGUID PSETID_CalendarAssistant;
extern const TGUID PSETID_UnifiedMessaging;
extern const TGUID PSETID_Meeting;
extern const TGUID PSETID_AirSync;
// The system's own property set.
extern const TGUID PSETID_Korvane;
// The same GUIDs as PS_PUBLIC_STRINGS and PS_INTERNET_HEADERS, other constants.
extern const TGUID PSETID_PublicStrings;
extern const TGUID PSETID_InternetHeaders;
extern const TGUID GUID_PKMDocSummaryInformation;
extern const TGUID PSETID_Exchange1;

// UTF-8 short strings: text whose UTF-8 form is longer than 255 bytes keeps
// its first 255 bytes.
ShortString EWSShortName(const String& S);
ShortString EWSShortNameEx(const String& S);
String EWSShortNameToStr(const ShortString& S);

// Registration: the first definition of a name wins; a later one is ignored.
// A newly registered schema definition with a parent joins the parent's
// parts. Register before other threads use the registry.
void RegisterProp(PKvEWSPropDef ADef);
void RegisterField(PKvEWSFieldDef ADef);

// Lookups by name are exact (case-sensitive). Without ARaise a missing
// definition gives nil; with it, and in the forms without the flag, the base
// Exception with the message "There is no property definition "..."!" or
// "There is no field definition ..."!".
PKvEWSPropDef GetPropDef(const ShortString& AName, bool ARaise);
// By the record's name, else (for a MAPI record) by tag, by set and id or by
// set and name: the first registered match.
PKvEWSPropDef GetPropDef(const TKvEWSPropDef& ADef);
// The element ANodeName of an object of schema class AClassName: through the
// class's field definition, else by node name, else "EPR_" + ANodeName
// ignoring case.
PKvEWSPropDef GetPropDef(const String& AClassName, const String& ANodeName, bool ARaise);
// The parts of a complex or dictionary property in registration order.
TKvEWSPropDefArray GetKeyPropDefs(PKvEWSPropDef AParent);

PKvEWSFieldDef GetFieldDef(const ShortString& AName, bool ARaise);
PKvEWSFieldDef GetFieldDef(const TKvEWSFieldDef& ADef);
// "FLD_" and the field URI upper-cased with "_" for ":"; raises when absent.
PKvEWSFieldDef GetFieldDef(TUnindexedFieldURI AURI);
PKvEWSFieldDef GetFieldDef(TDictionaryURI AURI);
// The indexed definition of a dictionary URI and key (FieldIndex, exact):
// contacts:PhoneNumber and "Pager" give FLD_CONTACTS_PHONENUMBER_PAGER.
// Absent: "There is no field definition for "<uri>.<key>"!".
PKvEWSFieldDef GetFieldDef(TDictionaryURI AURI, const String& AKey);
// Field AFieldName of schema class AClassName (TEwsFolder, TEwsMessage, ...),
// else of any item.
PKvEWSFieldDef GetFieldDef(const String& AClassName, const String& AFieldName, bool ARaise);
// The first registered field definition of the property named APropDefName.
PKvEWSFieldDef GetFirstFieldDef(const ShortString& APropDefName);

// "00062008-0000-0000-c000-000000000046".
String PropSetIDToString(const TGUID& AGuid);
// The value's path relative to the object's element: the node name, or the
// t:Value of the extended property with the definition's attributes.
String GetNodePath(PKvEWSPropDef ADef);
String GetNodePath(const TKvEWSPropDef& ADef);
// t:ExtendedFieldURI of a MAPI definition: as text appended to AStream, or
// as a new child of AElement (returned). MPR_NULL, with neither tag nor set,
// writes PropertyTag "0x00".
void WriteExtendedFieldURI(PKvEWSPropDef ADef, TKvStringStream* AStream);
TIntf<IKvDOMElement> WriteExtendedFieldURI(PKvEWSPropDef ADef, const TIntf<IKvDOMElement>& AElement);
TKvDOMElement* WriteExtendedFieldURI(PKvEWSPropDef ADef, TKvDOMElement* AElement);
// t:FieldURI, t:IndexedFieldURI or t:ExtendedFieldURI: as text appended to
// AStream, or as a new child of AElement (returned).
void WriteFieldURI(PKvEWSFieldDef ADef, TKvStringStream* AStream);
TKvDOMElement* WriteFieldURI(PKvEWSFieldDef ADef, TKvDOMElement* AElement);
// The schema-class property that exposes an element: reserved words get "_".
String NodeNameToPropName(const String& ANodeName);

// Reading extended properties back from an answer, whose attribute texts
// need not be spelt as ours.
// A PropertyTag text: "0x" or "0X" and one to four hexadecimal digits, or a
// decimal number up to 65535. Anything else raises EConvertError "'...' is
// not a valid integer value".
Word KvEWSPropertyTagOf(const String& AText);
// The GUID a set's text names: a GUID with or without braces, or the name
// of a distinguished set ("Common", "PublicStrings", ...). False for none.
bool KvEWSPropertySetOf(const String& AText, TGUID& ASet);
// The t:ExtendedProperty child of AParent whose t:ExtendedFieldURI names
// the MAPI property ADef: tags and ids compared as numbers, sets as GUIDs
// whether written by GUID or by distinguished name. Nil when none does.
TIntf<IKvDOMElement> KvEWSFindExtendedProperty(IKvDOMElement* AParent, const TKvEWSPropDef& ADef);
// Whether the MAPI type holds several values (t:Values in place of t:Value).
bool KvEWSIsMultiValued(TKvEWSPropType AType);

}  // namespace Korvane

#include "uKvEWSPropDefs.h"
