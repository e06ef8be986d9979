/*
 * Writes typed values as XML text and fills instances from the events of a SAX parse. On output
 * SetParent settles the namespace settings, SerializeStartType and SerializeEndType put tags
 * around complex values, and SerializeValue writes simple ones. On input DoDeserialize starts the
 * parse, and a dispatcher passes element and text events to the innermost open deserializer.
 * Children join the dispatcher in SetParent and leave it in EndElement, with FLevel giving the
 * depth relative to their own element. Further classes adapt both directions to xs records, string
 * lists, components and TValue, and the registrations at the end tie them to their types.
 */
#include "uKvXMLSerializer.h"

#include <unistd.h>

#include <memory>

#include "uKvDateTimeUtils.h"
#include "uKvXMLUtils.h"
#include "uKvXSTypes.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvXMLSerializer, u"uKvXMLSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvXMLXsSerializer, u"uKvXMLSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvXMLStringsSerializer, u"uKvXMLSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvXMLComponentSerializer, u"uKvXMLSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvXMLDeserializer, u"uKvXMLSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvXMLXsDeserializer, u"uKvXMLSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvXMLStringsDeserializer, u"uKvXMLSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvXMLComponentDeserializer, u"uKvXMLSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvXMLValueDeserializer, u"uKvXMLSerializer")

String KvXMLDefaultNamespace() {
  // The namespace is urn: followed by the executable's file name without directory and last
  // extension, so /opt/demo/tool.bin gives urn:tool. If the link can't be read, the result is just
  // urn: with nothing after it.
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator and cuts a long path silently. A result that fills the whole
  // buffer may therefore be cut and is treated like a failure.
  std::string p = n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
  if (const size_t s = p.rfind('/'); s != std::string::npos) p.erase(0, s + 1);
  // A dot in first place is part of the name, not the start of an extension, so a file called
  // .tool keeps its name.
  if (const size_t d = p.rfind('.'); d != std::string::npos && d > 0) p.resize(d);
  return u"urn:" + Utf8ToString(p);
}

namespace {

// Decides which kinds get a tag from SerializeStartType and SerializeEndType. Both ask this one
// function, which keeps start and end tags in pairs.
bool IsComplexKind(TKvTypeKind AKind) {
  return AKind == rtkArray || AKind == rtkDynArray || AKind == rtkRecord || AKind == rtkClass ||
         AKind == rtkInterface || AKind == rtkMethod;
}

// A missing type counts as rtkUnknown, so callers can switch on the kind without a null test of
// their own.
TKvTypeKind KindOf(TKvTypeInfo* AType) { return AType ? AType->TypeKind() : rtkUnknown; }

// The name of an enumeration member without the type's prefix, when it has it.
String WithoutPrefix(const String& AName, const String& APrefix) {
  // The comparison is case-sensitive. With the prefix ck the name ckRed becomes Red, while CkRed
  // stays whole.
  return !APrefix.empty() && AName.size() >= APrefix.size() && AName.compare(0, APrefix.size(), APrefix) == 0
             ? AName.substr(APrefix.size())
             : AName;
}

// An empty result stands for no type as well as for no hint, and WithoutPrefix then leaves names
// unchanged.
String EnumPrefixOf(const TRttiType* AType) {
  SerializerHint* h = nullptr;
  return AType && GetSerializerHint(static_cast<const TRttiObject*>(AType), shoEnumPrefix, h) ? h->Value() : String();
}

const TRttiType* SetElementType(const TRttiType* ASet) {
  // The kind is tested before the static_cast, which would be undefined for a type that is not a
  // set.
  return ASet && ASet->TypeKind() == tkSet ? static_cast<const TRttiSetType*>(ASet)->ElementType() : nullptr;
}

// Names are matched without regard to case, and any other text falls back to tzfNA instead of
// raising an error.
TKvTimeZoneFormat TimeZoneFormatNamed(const String& AName) {
  if (SameText(AName, u"tzfUTC")) return tzfUTC;
  if (SameText(AName, u"tzfOffset")) return tzfOffset;
  return tzfNA;
}

// The member name can come from an enumeration value, from a variant or from a plain integer, the
// last two looked up in the declared type AType. Anything else is taken as text. The prefix
// removed at the end is that of the declared type, even when the value carries its own.
String EnumText(const TValue& AValue, TKvTypeInfo* AType) {
  const TRttiType* t = AType ? AType->RttiInfo() : nullptr;
  String LName;
  if (AValue.Kind() == tkEnumeration) {
    LName = GetEnumName(AValue.TypeInfo(), AValue.AsOrdinal());
  } else if (AValue.Kind() == tkVariant) {
    // The default of -1 fails the range test on the next line, so a variant without a usable
    // ordinal falls through to its own text.
    const Integer i = KvVarToInt(AValue.AsVariant(), -1);
    LName = i >= 0 && t ? GetEnumName(t, i) : String();
    if (LName.empty()) LName = VarToStr(AValue.AsVariant());
  } else if (MainTypeKind(AValue) == mtkInteger && t) {
    LName = GetEnumName(t, AValue.AsOrdinal());
  } else {
    LName = ToWideString(AValue, false, String());
  }
  return WithoutPrefix(LName, EnumPrefixOf(t));
}

// Rebuilds the set's text with each member name stripped of the element type's prefix: with the
// prefix ck, ckRed,ckBlue becomes [Red,Blue].
String SetText(const TValue& AValue, TKvTypeInfo* AType) {
  const TRttiType* t = AType ? AType->RttiInfo() : nullptr;
  String s = AValue.Kind() == tkSet ? SetToString(AValue.TypeInfo(), AValue.GetReferenceToRawData(), false)
                                    : ToWideString(AValue, false, String());
  // Brackets are removed if present, since text taken from a string value may carry them while
  // SetToString was asked for none. The result gets exactly one pair.
  if (!s.empty() && s.front() == u'[') s.erase(0, 1);
  if (!s.empty() && s.back() == u']') s.pop_back();
  const String LPrefix = EnumPrefixOf(SetElementType(t));
  String r = u"[";
  size_t i = 0;
  bool LFirst = true;
  // The bound includes s.size() so that the last piece, which has no comma after it, is handled
  // too. An empty set passes through once, adds nothing and ends as [].
  while (i <= s.size()) {
    size_t j = s.find(u',', i);
    if (j == String::npos) j = s.size();
    // Empty pieces, as between two commas in a row, are skipped, and LFirst makes sure that no
    // separator is written for them.
    if (j > i) {
      if (!LFirst) r += u',';
      r += WithoutPrefix(s.substr(i, j - i), LPrefix);
      LFirst = false;
    }
    // After the last piece j equals s.size(), so i goes one past it and the loop ends.
    i = j + 1;
  }
  return r + u"]";
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvXMLSerializer

void TKvXMLSerializer::SetParent(TKvCustomSerializer* AParent) {
  TKvSerializer::SetParent(AParent);
  // Only a serializer without a parent fills in defaults; children read or copy what it holds.
  if (!AParent) {
    if (GetParam(u"excludenamespaces") != u"true") {
      auto LDefault = [this](const char16_t* AName, const String& AValue) {
        // A parameter that is already there is kept, so settings made before this call win over
        // the defaults.
        if (!HasParam(AName)) SetParam(AName, AValue);
      };
      LDefault(u"excludenamespaces", u"false");
      LDefault(u"xsi-namespace", KvXMLSchemaInstanceNS);
      LDefault(u"xsi-prefix", u"xsi");
      LDefault(u"xsd-namespace", KvXMLSchemaNS);
      LDefault(u"xsd-prefix", u"xsd");
      LDefault(u"xmlns", KvXMLDefaultNamespace());
    } else {
      // With namespaces excluded the related parameters are emptied, so the fields read from them
      // below are empty as well.
      for (const char16_t* n : {u"xsi-namespace", u"xsi-prefix", u"xsd-namespace", u"xsd-prefix", u"xmlns"})
        SetParam(n, String());
    }
  }
  // The cast of a null parent gives null, so a root never takes this branch and reads its fields
  // from its parameters at the end. A child with parameters of its own does the same.
  if (auto* p = dynamic_cast<TKvXMLSerializer*>(AParent); p && (!FParams || FParams->Count() == 0)) {
    // Nothing of its own: the parent's settings are the ones it would find.
    FExcludeNamespaces = p->FExcludeNamespaces;
    FDefaultNamespace = p->FDefaultNamespace;
    FXsiNamespace = p->FXsiNamespace;
    FXsiPrefix = p->FXsiPrefix;
    FXsdNamespace = p->FXsdNamespace;
    FXsdPrefix = p->FXsdPrefix;
    return;
  }
  // Only the exact lower-case text true switches namespaces off; any other value, or none, leaves
  // them on.
  FExcludeNamespaces = GetParam(u"excludenamespaces") == u"true";
  FDefaultNamespace = GetParam(u"xmlns");
  FXsiNamespace = GetParam(u"xsi-namespace");
  FXsiPrefix = GetParam(u"xsi-prefix");
  FXsdNamespace = GetParam(u"xsd-namespace");
  FXsdPrefix = GetParam(u"xsd-prefix");
}

// Names the element of an unnamed value. Every kind other than record and class yields array, and
// the start and end tags both get their name from here.
String TKvXMLSerializer::GetRootElementName(TKvTypeKind AKind) {
  if (AKind == rtkRecord) return u"record";
  if (AKind == rtkClass) return u"object";
  return u"array";
}

// A missing type gives an attribute with an empty value, not a missing attribute. The prefix has
// to be declared on an enclosing element, which SerializeStartType does for an unnamed root.
void TKvXMLSerializer::WriteTypeAttribute(TKvTypeInfo* AType) {
  Write(u" " + FXsiPrefix + u":type=\"" + (AType ? AType->SchemaName(FXsdPrefix) : String()) + u"\"");
}

// Simple kinds get no tag here and are accepted only without a parent. An unnamed value is the
// root: besides its type it declares the xsi and xsd prefixes that the attributes of nested
// members rely on, and the default namespace if one is set. A named member writes its type alone.
void TKvXMLSerializer::SerializeStartType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer) {
  const TKvTypeKind k = KindOf(ATypeInfo);
  if (!IsComplexKind(k)) {
    Assert(FParent == nullptr, SKvXMLBasicTypesOnRoot);
    return;
  }
  if (!AMemberName.empty()) {
    Write(u"<" + AMemberName);
    // WriteRootAttributes stands first in the condition, so it is called even when namespaces are
    // excluded. Its result can suppress the type attribute but not the tag.
    if (WriteRootAttributes(AMemberName) && !FExcludeNamespaces) WriteTypeAttribute(ATypeInfo);
  } else {
    Write(u"<" + GetRootElementName(k));
    if (WriteRootAttributes(AMemberName) && !FExcludeNamespaces) {
      Write(u" xmlns:" + FXsiPrefix + u"=\"" + FXsiNamespace + u"\"");
      Write(u" xmlns:" + FXsdPrefix + u"=\"" + FXsdNamespace + u"\"");
      WriteTypeAttribute(ATypeInfo);
      if (!FDefaultNamespace.empty()) Write(u" xmlns=\"" + FDefaultNamespace + u"\"");
    }
  }
  Write(String(u">"));
}

// Nothing is remembered from the start tag; the name is worked out again. The name and type passed
// here therefore have to be the same as in the matching SerializeStartType call.
void TKvXMLSerializer::SerializeEndType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer) {
  const TKvTypeKind k = KindOf(ATypeInfo);
  if (!IsComplexKind(k)) {
    Assert(FParent == nullptr, SKvXMLBasicTypesOnRoot);
    return;
  }
  Write(u"</" + (AMemberName.empty() ? GetRootElementName(k) : AMemberName) + u">");
}

namespace {

// The type a value's content is written as: a variant's or an integer or
// string record's own type, a class reference's name.
TKvTypeInfo* ContentTypeOf(TKvTypeInfo* AMemberTypeInfo, const TValue& AValue) {
  // The declared type is the starting point and is replaced only where the value knows better: a
  // variant member that holds an integer is written with the integer's type.
  TKvTypeInfo* LType = AMemberTypeInfo;
  switch (KindOf(AMemberTypeInfo)) {
    case rtkVariant: {
      if (TKvTypeInfo* t = KvTypeInfo(AValue)) LType = t;
      // The value may still be described as a variant after the first step, so its content is
      // asked next. Null is left out because it has no content type to offer.
      if (KindOf(LType) == rtkVariant && !IsNull(AValue)) {
        const Variant v = AValue.AsVariant();
        if (TKvTypeInfo* t = TKvTypes::VarTypeInfo(v)) LType = t;
      }
      break;
    }
    case rtkRecord:
    case rtkClass:
    case rtkInterface:
    case rtkMethod: {
      // A complex member may be represented by a plain number or string, as with the owner's name
      // in TKvXMLComponentSerializer. It then has to be written as that simple type, since
      // ContentText refuses real complex values.
      const TKvMainTypeKind m = MainTypeKind(AValue);
      if ((m == mtkInteger || m == mtkString) && KvTypeInfo(AValue)) LType = KvTypeInfo(AValue);
      break;
    }
    case rtkClassRef:
      LType = TKvTypes::GetTypeInfo<String>();
      break;
    default:
      break;
  }
  return LType;
}

// An enumeration's or a set's ordinal (a set's bytes little-endian, at most 8).
Int64 OrdinalOf(const TValue& AValue) {
  if (AValue.Kind() != tkSet) return ToInt64(AValue, false, 0);
  Int64 LOrd = 0;
  const auto* p = static_cast<const unsigned char*>(AValue.GetReferenceToRawData());
  // Limits the loop to what fits into an Int64; for a larger set only its first eight bytes count.
  const Integer n = std::min<Integer>(AValue.TypeInfo()->TypeSize(), 8);
  // Running from the last byte down puts the first byte lowest: the bytes 05 01 give 1, then 1 *
  // 256 + 5 = 261.
  for (Integer i = n - 1; i >= 0; --i) LOrd = (LOrd << 8) | p[i];
  return LOrd;
}

// AType must not be null, because its name is read; ContentText guarantees that by calling only
// for date and time kinds. A value that is already a string is not parsed, just escaped.
String DateTimeText(TKvTypeInfo* AType, const TValue& AValue, const TKvAttributes& AAttribs) {
  if (MainTypeKind(AValue) == mtkString) return KvStrToXML(ToWideString(AValue, true, String()), true, true);
  const TKvTypeKind k = KindOf(AType);
  auto LForm = [&](TKvTimeZoneFormat AFormat) {
    const TDateTime d = ToDateTime(AValue, true, TDateTime());
    return k == rtkDate ? KvDateToXML(d, AFormat) : k == rtkTime ? KvTimeToXML(d, AFormat) : KvDateTimeToXML(d, AFormat);
  };
  const String& LTypeName = AType->ShortName();
  SerializerHint* h = nullptr;
  // These types are tested before the hint, so they end in Z whatever time zone format the member
  // asks for.
  if (LTypeName == u"TKvUTCDate" || LTypeName == u"TKvUTCTime" || LTypeName == u"TKvUTCDateTime")
    return LForm(tzfNA) + u"Z";
  if (GetSerializerHint(AAttribs, shoTimezoneFormat, h)) return LForm(TimeZoneFormatNamed(h->Value()));
  return LForm(tzfNA);
}

// The escaped content of a non-null value of type AType; false for a kind
// that has no text form.
bool ContentText(TKvTypeInfo* AMemberTypeInfo, TKvTypeInfo* AType, const TValue& AValue, const TKvAttributes& AAttribs,
                 String& AText) {
  // The kind comes from AType, the type of the content, while AMemberTypeInfo is the declared type
  // and serves only to recognise XML strings. Numbers and booleans need no escaping; names, sets
  // and strings go through KvStrToXML.
  switch (KindOf(AType)) {
    case rtkByte:
      AText = KvByteToXML(ToByte(AValue, true, 0));
      return true;
    case rtkWord:
      AText = KvWordToXML(ToWord(AValue, true, 0));
      return true;
    case rtkLongWord:
      AText = KvLongWordToXML(ToLongWord(AValue, true, 0));
      return true;
    case rtkUInt64:
      AText = KvUInt64ToXML(ToUInt64(AValue, true, 0));
      return true;
    case rtkShortInt:
      AText = KvShortIntToXML(ToShortInt(AValue, true, 0));
      return true;
    case rtkSmallInt:
      AText = KvSmallIntToXML(ToSmallInt(AValue, true, 0));
      return true;
    case rtkLongInt:
      AText = KvLongIntToXML(ToInteger(AValue, true, 0));
      return true;
    case rtkInt64:
      AText = KvInt64ToXML(ToInt64(AValue, true, 0));
      return true;
    case rtkSingle:
    case rtkDouble:
      AText = KvDoubleToXML(ToDouble(AValue, true, 0));
      return true;
    case rtkExtended:
      AText = KvExtToXML(ToExtended(AValue, true, 0));
      return true;
    case rtkChar:
    case rtkAChar:
    case rtkWChar:
    case rtkString:
    case rtkAString:
    case rtkWString:
      AText = ToWideString(AValue, true, String());
      // Text that is XML already stays as it is.
      if (!(AMemberTypeInfo && AMemberTypeInfo->Handle() == KvXMLStringTypeInfo())) AText = KvStrToXML(AText, true, true);
      return true;
    case rtkBoolean:
      AText = ToBoolean(AValue, true, false) ? u"true" : u"false";
      return true;
    case rtkEnumeration:
      AText = KvStrToXML(EnumText(AValue, AType), true, true);
      return true;
    case rtkSet:
      AText = KvStrToXML(SetText(AValue, AType), true, true);
      return true;
    case rtkDate:
    case rtkTime:
    case rtkDatetime:
      AText = DateTimeText(AType, AValue, AAttribs);
      return true;
    case rtkArray:
    case rtkDynArray:
      // Arrays are written element by element through a child serializer, so reaching this point
      // means that a whole array was passed as one value.
      throw Exception(SKvXMLArraysByChild);
    case rtkRecord:
    case rtkClass:
    case rtkInterface:
    case rtkMethod: {
      const TKvMainTypeKind m = MainTypeKind(AValue);
      if (m != mtkInteger && m != mtkString) throw Exception(SKvXMLComplexByChild);
      AText = KvStrToXML(ToWideString(AValue, false, String()), true, true);
      return true;
    }
    default:
      // The caller turns this into an exception that names the path, the member and its type.
      return false;
  }
}

}  // namespace

// Writes a simple member as a start tag, escaped content and an end tag. With an empty name only
// the content is written, which is how a bare value appears without an element around it.
void TKvXMLSerializer::SerializeValue(const String& AMemberName, TKvTypeInfo* AMemberTypeInfo, const TValue& AValue,
                                      Integer AIdx, const TKvAttributes& AAttribs) {
  TKvTypeInfo* LType = ContentTypeOf(AMemberTypeInfo, AValue);
  // The declared kind is kept apart from the content type: the type attribute describes the
  // content, but the value attribute depends on how the member was declared.
  const TKvTypeKind LGiven = KindOf(AMemberTypeInfo);
  const bool LNull = IsNull(AValue);
  // The start tag; a null value ends in it.
  if (!AMemberName.empty()) {
    Write(u"<" + AMemberName);
    // As with the root attributes, the hook runs before the namespace switch is looked at. If
    // either turns the attributes off, a null value becomes a plain empty element with no nil
    // mark.
    if (WriteValueAttributes(AMemberName, AIdx) && !FExcludeNamespaces) {
      WriteTypeAttribute(LType);
      if (LNull) {
        // The element closes itself here, so the method has to return before any content or end
        // tag is written.
        Write(u" " + FXsiPrefix + u":nil=\"true\"/>");
        return;
      }
      // The ordinal is written beside the name: a set whose first and third bits are on has
      // value="5", as 1 + 4 = 5.
      if (LGiven == rtkEnumeration || LGiven == rtkSet) Write(u" value=\"" + IntToStr(OrdinalOf(AValue)) + u"\"");
      Write(String(u">"));
    } else {
      Write(String(LNull ? u"/>" : u">"));
      if (LNull) return;
    }
  }
  // Reached by a null value without a name, which writes nothing at all.
  if (LNull) return;
  String LText;
  if (!ContentText(AMemberTypeInfo, LType, AValue, AAttribs, LText))
    throw EKvSerializeException(Korvane::Format(
        SKvFieldNotSerializable, {FPath, AMemberName, AMemberTypeInfo ? AMemberTypeInfo->ShortName() : String()}));
  Write(LText);
  if (!AMemberName.empty()) Write(u"</" + AMemberName + u">");
}

// ---------------------------------------------------------------------------
// Variants

namespace {

// The xs records, each with its plain value and its reader of text.
struct TXsEntry {
  // Plain function pointers are enough because the lambdas that fill them capture nothing. The
  // record pointers are untyped, so an entry may be used only on a record whose type info equals
  // what Type returns.
  PTypeInfo (*Type)();
  TValue (*Plain)(const void* ARecord);  // empty for a null record
  void (*Clear)(void* ARecord);
  void (*Read)(void* ARecord, const String& AText);
};

// R is the xs record and P the plain type it is written as. P is void for the date, time and
// duration records, which are written as the text from ToString.
template <class R, class P>
TXsEntry XsEntry() {
  return {&TypeInfo<R>,
          [](const void* r) {
            const R& x = *static_cast<const R*>(r);
            // The empty TValue lets a null record reach SerializeValue as null, so it becomes a
            // nil or empty element and not a zero.
            if (x.IsNull()) return TValue();
            if constexpr (std::is_same_v<P, void>)
              return TValue::From(x.ToString());
            else
              return TValue::From(static_cast<P>(x));
          },
          [](void* r) { static_cast<R*>(r)->Clear(); },
          [](void* r, const String& s) {
            // The branches are chosen at compile time, so each record needs to support only the
            // conversion it uses.
            R& x = *static_cast<R*>(r);
            if constexpr (std::is_same_v<R, TXsString>)
              x = R(s);
            else if constexpr (std::is_same_v<P, RawByteString>)
              x = R(RawByteString(TKvEncoding::ConvertW(s, CP_ACP)));
            else
              x.FromString(s);
          }};
}

const std::vector<TXsEntry>& XsEntries() {
  // Built on the first call and kept for the life of the program, which makes the pointers that
  // FindXsEntry returns into it lasting. The list must not be changed afterwards.
  static const std::vector<TXsEntry> LEntries = {
      XsEntry<TXsBoolean, bool>(), XsEntry<TXsByte, ShortInt>(), XsEntry<TXsShort, SmallInt>(),
      XsEntry<TXsInt, Integer>(), XsEntry<TXsLong, Int64>(), XsEntry<TXsUnsignedByte, Byte>(),
      XsEntry<TXsUnsignedShort, Word>(), XsEntry<TXsUnsignedInt, Cardinal>(), XsEntry<TXsUnsignedLong, UInt64>(),
      XsEntry<TXsFloat, Single>(), XsEntry<TXsDouble, Double>(), XsEntry<TXsDecimal, Extended>(),
      XsEntry<TXsString, String>(), XsEntry<TXsBase64Binary, RawByteString>(),
      XsEntry<TXsHexBinary, RawByteString>(), XsEntry<TXsDateTime, void>(), XsEntry<TXsDate, void>(),
      XsEntry<TXsTime, void>(), XsEntry<TXsDuration, void>()};
  return LEntries;
}

// Types are compared by their type info handle, not by name. Null means either no type or one that
// is not in the table, and callers have to test for it.
const TXsEntry* FindXsEntry(TKvTypeInfo* AType) {
  if (!AType) return nullptr;
  for (const TXsEntry& e : XsEntries())
    if (e.Type() == AType->Handle()) return &e;
  return nullptr;
}

}  // namespace

// The type and value passed in are ignored; the content is taken from the instance itself. The
// inherited method is called by its qualified name, as a plain call would come back to this
// override.
void TKvXMLXsSerializer::SerializeValue(const String& AMemberName, TKvTypeInfo*, const TValue&, Integer AIdx,
                                        const TKvAttributes&) {
  TValue LValue;
  if (FInstanceTypeInfo && FInstanceTypeInfo->Handle() == TypeInfo<TValue>()) {
    const TValue& v = *static_cast<const TValue*>(FInstancePtr);
    LValue = v.IsEmpty() ? TValue() : TValue::FromVariant(ToVariant(v, false));
    // Declaring the value as a Variant makes ContentTypeOf look up the type of what is held, so
    // the element carries that type.
    TKvXMLSerializer::SerializeValue(AMemberName, TKvTypes::GetTypeInfo<Variant>(), LValue, AIdx, TKvAttributes());
    return;
  }
  const TXsEntry* e = FindXsEntry(FInstanceTypeInfo);
  if (!e) throw Exception(SKvXMLNotAnXsType);
  LValue = e->Plain(FInstancePtr);
  // An empty value has no type of its own, so String stands in for it and a null record still gets
  // a type attribute.
  TKvTypeInfo* LPlain = LValue.IsEmpty() ? TKvTypes::GetTypeInfo<String>() : KvTypeInfo(LValue);
  // Binary records are written as base64Binary whichever encoding they hold.
  if (LValue.TypeInfo() == TypeInfo<RawByteString>()) LPlain = TKvTypes::GetTypeInfo<RawByteString>();
  TKvXMLSerializer::SerializeValue(AMemberName, LPlain, LValue, AIdx, TKvAttributes());
}

// Each line becomes an element called item, in list order, and empty lines get one too, so the
// number of lines survives. A null list writes none.
void TKvXMLStringsSerializer::DoSerialize(TKvSerializer*, const String& AName, const String& APath) {
  EnterMember(AName, APath);
  auto* LList = static_cast<TStrings*>(static_cast<TObject*>(FInstancePtr));
  TKvTypeInfo* LString = TKvTypes::GetTypeInfo<String>();
  for (Integer i = 0; LList && i < LList->Count(); ++i)
    SerializeValue(u"item", LString, TValue::From(LList->Strings(i)), i, TKvAttributes());
}

void TKvXMLComponentSerializer::DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) {
  auto* c = dynamic_cast<TComponent*>(static_cast<TObject*>(FInstancePtr));
  // The owner appears as its name only, ahead of the component's own members; writing the object
  // itself would lead back up the ownership chain. An owner without a name is left out, since a
  // reader could not find it.
  if (c && c->Owner() && !c->Owner()->Name().empty())
    ASerializer->SerializeValue(u"Owner", TKvTypes::GetTypeInfo(c->Owner()->ClassType()),
                                TValue::From(c->Owner()->Name()), -1, TKvAttributes());
  TKvXMLSerializer::DoSerialize(ASerializer, AName, APath);
}

// ---------------------------------------------------------------------------
// The SAX events go to the deserializer whose element is open.

class TKvXMLSAXDispatcher : public TKvObject,
                            public virtual IKvSAXContentHandler,
                            public virtual IKvSAXLexicalHandler,
                            public virtual IKvSAXErrorHandler {
 public:
  // Lifetime is in the hands of DoDeserialize, which frees the dispatcher explicitly. With
  // automatic destruction switched off, the reader letting go of its handlers doesn't end it
  // early.
  KV_CLASS(TKvXMLSAXDispatcher, TKvObject, u"uKvXMLSerializer")
  TKvXMLSAXDispatcher() { SetAutoDestroy(false); }
  // Children still open at this point are left over from a failed parse; after a complete one the
  // stack is already empty.
  ~TKvXMLSAXDispatcher() override { FreeChildren(); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvSAXContentHandler, IKvSAXLexicalHandler, IKvSAXErrorHandler>(this, AIID, AObj)) return S_OK;
    return TKvObject::QueryInterface(AIID, AObj);
  }
  // Several interface bases bring their own reference counting methods; these overrides lead them
  // all to the one count in TKvObject.
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  // A child created while a start tag is handled is on the stack at once, so the next event
  // already goes to it. With no child open, events go to the root.
  TKvXMLDeserializer* Current() const { return FChildren.empty() ? FRoot : FChildren.back(); }
  void SetRoot(TKvXMLDeserializer* ARoot) { FRoot = ARoot; }
  void Push(TKvXMLDeserializer* AChild) { FChildren.push_back(AChild); }
  // The innermost child's element has closed: back to its parent.
  void Pop(TKvXMLDeserializer* AChild) {
    // Only the innermost child can be popped. It is put aside and not freed, because its own
    // EndElement is still running when it calls here.
    if (!FChildren.empty() && FChildren.back() == AChild) {
      FChildren.pop_back();
      FDone.push_back(AChild);
    }
  }
  void FreeDone() {
    for (TKvXMLDeserializer* d : FDone) d->Free();
    FDone.clear();
  }
  // After a failed parse: what the open children filled so far (records and
  // arrays are filled in copies) still reaches the instance, so that no
  // object made on the way is lost.
  void FreeChildren() {
    // Works from the innermost child outward, so that each one hands its result to a parent that
    // is still alive.
    FreeDone();
    while (!FChildren.empty()) {
      TKvXMLDeserializer* d = FChildren.back();
      FChildren.pop_back();
      // Errors are swallowed because this also runs from the destructor, often while the parse
      // error is on its way up; a second exception leaving there would end the program.
      try {
        d->DeserializeEndType();
      } catch (...) {
      }
      d->Free();
    }
  }

  void SetDocumentLocator(IKvSAXLocator*) override {}
  void Characters(const KvXMLString& AText) override { Current()->Characters(AText); }
  void EndDocument() override {}
  void EndElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName, const KvXMLString& AQName) override {
    Current()->EndElement(ANamespaceURI, ALocalName, AQName);
    // The child's EndElement has returned by now, so the ones it moved to FDone can be freed.
    FreeDone();
  }
  void EndPrefixMapping(const KvXMLString&) override {}
  void IgnorableWhitespace(const KvXMLString&) override {}
  void ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData) override {
    Current()->ProcessingInstruction(ATarget, AData);
  }
  void SkippedEntity(const KvXMLString&) override {}
  void StartDocument() override {}
  void StartElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName, const KvXMLString& AQName,
                    IKvSAXAttributes* AAttributes) override {
    Current()->StartElement(ANamespaceURI, ALocalName, AQName, AAttributes);
  }
  void StartPrefixMapping(const KvXMLString&, const KvXMLString&) override {}
  void Comment(const KvXMLString& AText) override { Current()->Comment(AText); }
  void StartCDATA() override { Current()->StartCDATA(); }
  void StartDTD() override { Current()->StartDTD(); }
  void StartEntity(const KvXMLString&) override {}
  void EndCDATA() override { Current()->EndCDATA(); }
  void EndDTD() override {}
  void EndEntity(const KvXMLString&) override {}
  void Warning(IKvSAXLocator*, const KvXMLString&) override {}
  void Error(IKvSAXLocator*, const KvXMLString&) override {}
  // Only fatal errors stop the parse; warnings and ordinary errors are ignored above. Without a
  // locator the position is reported as 0, 0.
  void FatalError(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) override {
    throw EParserError(Korvane::Format(SKvXMLParserError, {ALocator ? ALocator->GetLineNr() : 0,
                                                           ALocator ? ALocator->GetColNr() : 0, AErrMsg}));
  }

 private:
  // Borrowed from DoDeserialize and not freed here, unlike the children in the two lists below.
  TKvXMLDeserializer* FRoot = nullptr;
  // A stack of open children with the innermost at the back.
  std::vector<TKvXMLDeserializer*> FChildren;
  // Children whose element has closed but which may still be on the call stack; emptied after each
  // end tag.
  std::vector<TKvXMLDeserializer*> FDone;
};

// ---------------------------------------------------------------------------
// TKvXMLDeserializer

TKvXMLDeserializer::~TKvXMLDeserializer() {
  // Orphans were never pushed on the dispatcher, so nobody else frees them.
  for (TKvXMLDeserializer* d : FOrphans) d->Free();
  if (FOwnsDispatcher && FDispatcher) FDispatcher->Free();
}

void TKvXMLDeserializer::SetParent(TKvCustomSerializer* AParent) {
  TKvDeserializer::SetParent(AParent);
  auto* p = dynamic_cast<TKvXMLDeserializer*>(AParent);
  if (!p) return;
  // A child is one level behind its parent. Made while the parent is at level 1, it starts at 0,
  // as if it had seen the start of its own element, and its members then come in at level 1.
  FLevel = p->FLevel - 1;
  if (Name() == u"subroot") return;  // the root's worker runs its own parse
  // While attributes are read, the calls come straight from ReadAttributes and not from the
  // parser. A child made then must not go on the dispatcher's stack, where it would catch the
  // events of the following elements; the parent keeps it until its own end.
  if (p->FDispatcher && !p->FDeserializingAttribs) {
    FDispatcher = p->FDispatcher;
    FDispatcher->Push(this);
  } else {
    p->FOrphans.push_back(this);
  }
}

// Searches raw text for the first xsi:type and returns what stands between the next two double
// quotes, prefix included: xsd:TItem stays xsd:TItem. If the key or either quote is missing, the
// result is empty.
String TKvXMLDeserializer::ReadClassName(TKvTextParser* AParser) {
  static constexpr char16_t KKey[] = u"xsi:type";
  size_t LMatched = 0;
  while (!AParser->Eof()) {
    const Char c = AParser->ReadChar();
    // A zero character ends the scan only together with the end of the text, so one in the middle
    // is treated like any other mismatch.
    if (!c && AParser->Eof()) break;
    // After a mismatch the match can only restart at the current character, since x occurs nowhere
    // but at the start of the key. In xxsi:type the second x sets the count back to 1 and the key
    // is still found.
    LMatched = c == KKey[LMatched] ? LMatched + 1 : (c == KKey[0] ? 1 : 0);
    if (LMatched == 8) {
      Char q = 0;
      while (!AParser->Eof() && (q = AParser->ReadChar()) != u'"') {
      }
      if (q != u'"') return String();
      String r;
      while (!AParser->Eof()) {
        const Char d = AParser->ReadChar();
        if (d == u'"') return r;
        r += d;
      }
      return String();
    }
  }
  return String();
}

// Works on the attributes of the element being opened and returns false at any other time, because
// FAttribs is cleared when StartElement ends. Returning true with an empty name means that the
// element is marked as nil.
bool TKvXMLDeserializer::ReadClassName(String& AClassName) {
  AClassName.clear();
  if (!FAttribs) return false;
  bool r = false;
  for (Integer i = 0; i < FAttribs->Count(); ++i) {
    const String LLocal = FAttribs->GetLocalName(i);
    if (LLocal == u"type") {
      AClassName = FAttribs->GetValue(i);
      // Removes the prefix, so xsd:TItem gives TItem.
      if (const size_t p = AClassName.rfind(u':'); p != String::npos) AClassName.erase(0, p + 1);
      r = true;
    } else if (LLocal == u"nil" && KvXMLToBool(FAttribs->GetValue(i))) {
      // A nil mark wins over a type attribute in whichever order they stand: a name found earlier
      // is cleared, and a later one is not looked at.
      AClassName.clear();
      return true;
    }
  }
  return r;
}

void TKvXMLDeserializer::DoDeserialize() {
  // The root element raises the level to 0, and its members then arrive at level 1.
  FLevel = -1;
  TKvSAXXMLReader* LReader = TKvSAXXMLReader::Create();
  auto* LDispatcher = New<TKvXMLSAXDispatcher>();
  LDispatcher->SetRoot(this);
  FDispatcher = LDispatcher;
  // Runs on success and on a parse error alike. The handlers are detached before the reader goes,
  // and the dispatcher is freed last, since its destructor finishes and frees the children left
  // open.
  struct TCleanup {
    TKvXMLDeserializer* Self;
    TKvSAXXMLReader* Reader;
    TKvXMLSAXDispatcher* Dispatcher;
    ~TCleanup() {
      Reader->SetContentHandler(nullptr);
      Reader->SetLexicalHandler(nullptr);
      Reader->SetErrorHandler(nullptr);
      Reader->Free();
      Self->FDispatcher = nullptr;
      Dispatcher->Free();
    }
  } LCleanup{this, LReader, LDispatcher};
  LReader->SetContentHandler(LDispatcher);
  LReader->SetLexicalHandler(LDispatcher);
  LReader->SetErrorHandler(LDispatcher);
  LReader->ParseStream(FStream, CP_UTF8, String());
}

TKvDeserializer* TKvXMLDeserializer::CreateChildDeserializerIfNeeded(const String& AName) {
  TKvDeserializer* c = TKvDeserializer::CreateChildDeserializerIfNeeded(AName);
  // When the element names a simple type, the child's own text is its value. Without this flag the
  // child would look for a NodeValue member when text comes in at level 0.
  if (auto* x = dynamic_cast<TKvXMLDeserializer*>(c); x && !FDataType.empty()) {
    TKvTypeInfo* t = TKvTypes::GetTypeInfo(FDataType, tntQualifiedName, false);
    if (t && t->IsSimpleTypeKind()) {
      x->FProcessRootChars = true;
      x->FDataType = FDataType;
    }
  }
  return c;
}

Integer TKvXMLDeserializer::ValueToInt(const String& AValue) { return KvXMLToInt(AValue); }
Int64 TKvXMLDeserializer::ValueToInt64(const String& AValue) { return KvXMLToInt64(AValue); }
Extended TKvXMLDeserializer::ValueToFloat(const String& AValue) { return KvXMLToDouble(AValue); }
// Text reaches this class with its references undecoded, so this is the step that turns &lt; back
// into a character.
String TKvXMLDeserializer::ValueToStr(const String& AValue) { return KvXMLToStr(AValue); }
TDate TKvXMLDeserializer::ValueToDate(const String& AValue) { return TDate(KvXMLToDate(AValue)); }
TTime TKvXMLDeserializer::ValueToTime(const String& AValue) { return TTime(KvXMLToTime(AValue, tzfNA)); }
TDateTime TKvXMLDeserializer::ValueToDateTime(const String& AValue) { return KvXMLToDateTime(AValue, tzfNA); }
bool TKvXMLDeserializer::ValueToBool(const String& AValue) { return KvXMLToBool(AValue); }
Variant TKvXMLDeserializer::ValueToVar(const String& AValue, const String& AQualifiedTypeName) {
  return KvXMLToVariant(AValue, AQualifiedTypeName);
}
TValue TKvXMLDeserializer::ValueToVal(const String& AValue, const String& AQualifiedTypeName) {
  return KvXMLToValue(AValue, AQualifiedTypeName);
}

namespace {
// Recognises attributes that belong to XML's own machinery, such as xsi:type, so that
// ReadAttributes doesn't take them for members.
bool IsW3CNamespace(const String& AURI) { return AURI.find(u"www.w3.org") != String::npos; }

// Only the part after the last colon is looked up, so the prefix chosen by the document doesn't
// matter: xsd:int is searched as int. No name or an unknown one gives null.
TKvTypeInfo* SchemaType(const String& AName) {
  String LName = AName;
  if (const size_t p = LName.rfind(u':'); p != String::npos) LName.erase(0, p + 1);
  return LName.empty() ? nullptr : TKvTypes::GetTypeInfo(LName, tntSchemaName, false);
}
}  // namespace

// Plays each attribute as if it were a child element with only text in it: id="7" has the same
// effect as an element id that contains 7. Members therefore need no separate path for attributes.
void TKvXMLDeserializer::ReadAttributes(TKvXMLDeserializer* ATarget, IKvSAXAttributes* AAttributes) {
  if (!AAttributes || AAttributes->Count() == 0) return;
  // Makes SetParent keep new children off the dispatcher and changes the last argument
  // StartElement passes to CanDeserialize. The guard below resets it even when an exception leaves
  // the loop.
  ATarget->FDeserializingAttribs = true;
  TKvSAXXMAttributes* LEmpty = TKvSAXXMAttributes::Create();
  struct TReset {
    TKvXMLDeserializer* Target;
    TKvSAXXMAttributes* Empty;
    ~TReset() {
      Target->FDeserializingAttribs = false;
      Empty->Free();
    }
  } LReset{ATarget, LEmpty};
  for (Integer i = 0; i < AAttributes->Count(); ++i) {
    const String LURI = AAttributes->GetURI(i);
    if (IsW3CNamespace(LURI)) continue;
    const String LLocal = AAttributes->GetLocalName(i), LQName = AAttributes->GetQName(i);
    try {
      ATarget->StartElement(LURI, LLocal, LQName, LEmpty);
      try {
        ATarget->Characters(AAttributes->GetValue(i));
      } catch (...) {
        // The level was raised by StartElement and has to come down again before the error goes
        // on, or the next attribute would be taken as nested content.
        ATarget->EndElement(LURI, LLocal, LQName);
        throw;
      }
      ATarget->EndElement(LURI, LLocal, LQName);
    } catch (const EKvSerializeException&) {
      // An attribute that fits no member is passed over.
    }
  }
}

// Level 0 is the instance's own element, whose attributes are members. Level 1 is a member or an
// array element, for which a target is looked up. Anything deeper that no child deserializer has
// taken over is gathered as text.
void TKvXMLDeserializer::StartElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName,
                                      IKvSAXAttributes* AAttributes) {
  ++FLevel;
  if (FLevel == 0) {
    ReadAttributes(this, AAttributes);
  } else if (FLevel == 1) {
    // Set before the lookup, so that the previous member's answer doesn't carry over if something
    // below throws.
    FCanDeserialize = desNo;
    FURI = ANamespaceURI;
    FLocalName = ALocalName;
    FAttribs = AAttributes;
    FDataType.clear();
    // The attribute list belongs to the parser and is valid only during this event, so the pointer
    // is cleared on every way out.
    struct TDropAttribs {
      IKvSAXAttributes*& Attribs;
      ~TDropAttribs() { Attribs = nullptr; }
    } LDrop{FAttribs};
    if (IsArraySerializer()) {
      // Element attributes are members of the element's own value.
      const bool LSuspend = AAttributes && AAttributes->Count() > 0;
      InitializeArrayElement(ANamespaceURI, ALocalName);
      FCanDeserialize = desYes;
      const TKvTypeKind ek = FMemberTypeInfo ? FMemberTypeInfo->TypeKind() : rtkUnknown;
      // Only objects and records have members that an attribute could fill; for simple elements
      // attributes are left alone.
      if (LSuspend && (ek == rtkClass || ek == rtkRecord)) {
        // Points at the element's data in place: the object itself, or the record inside
        // FMemberValue. What the temporary deserializer writes is therefore already in the value
        // that goes into the array.
        void* LData = ek == rtkClass ? static_cast<void*>(FMemberValue.AsObject()) : FMemberValue.GetReferenceToRawData();
        if (LData) {
          TKvDeserializer* t = KvCreateDeserializerEx(TKvSerializeFormat::XML,
                                                      LData,
                                                      ek == rtkClass ? TKvTypes::GetTypeInfo(FMemberValue.AsObject()->ClassType())
                                                                     : FMemberTypeInfo);
          std::unique_ptr<TKvDeserializer, void (*)(TKvDeserializer*)> g(t, [](TKvDeserializer* d) { d->Free(); });
          if (auto* x = dynamic_cast<TKvXMLDeserializer*>(t)) {
            x->FProcessRootChars = true;
            x->CheckInstance();
            // Set to 0 as if the element's start had been seen, so that the attributes arrive at
            // level 1 as members.
            x->FLevel = 0;
            ReadAttributes(x, AAttributes);
          }
        }
      }
    } else {
      if (AAttributes)
        for (Integer i = 0; i < AAttributes->Count(); ++i)
          if (SameText(AAttributes->GetLocalName(i), u"type") &&
              SameText(AAttributes->GetURI(i), KvXMLSchemaInstanceNS)) {
            // A type name that isn't registered leaves FDataType empty, and the member is then
            // read by its declared type.
            if (TKvTypeInfo* t = SchemaType(AAttributes->GetValue(i))) FDataType = t->FullName();
            break;
          }
      // CanDeserialize takes its arguments by reference and may change them. Copies keep FURI and
      // FLocalName as the document has them, whereas FDataType is passed itself and may be
      // altered.
      String LNs = FURI, LName = FLocalName;
      FCanDeserialize = CanDeserialize(LNs, LName, FDataType, !FDeserializingAttribs);
    }
  } else {
    // The flag, not the text's length, tells whether collecting has begun, and what is left of an
    // earlier member is dropped at that moment.
    if (!FHasXMLString) {
      FXMLString.clear();
      FHasXMLString = true;
    }
    FXMLString += u"<" + AQName;
    if (AAttributes)
      for (Integer i = 0; i < AAttributes->Count(); ++i)
        FXMLString += u" " + AAttributes->GetQName(i) + u"=\"" + AAttributes->GetValue(i) + u"\"";
    FXMLString += u">";
  }
}

// Text directly inside the instance's own element goes to the member hinted as NodeValue: for a
// price element with a currency attribute and the text 9, the 9 ends up there. Fields are searched
// before properties, and the first match counts.
void TKvXMLDeserializer::NodeValue(const String& AText) {
  const TRttiType* t = FInstanceTypeInfo ? FInstanceTypeInfo->RttiInfo() : nullptr;
  String LMember;
  if (t && (FInstanceTypeInfo->TypeKind() == rtkClass || FInstanceTypeInfo->TypeKind() == rtkRecord)) {
    SerializerHint* h = nullptr;
    for (const TRttiField* f : t->GetFields())
      if (GetSerializerHint(f, shoNodeType, h) && SameText(h->Value(), u"NodeValue")) {
        LMember = f->Name();
        break;
      }
    if (LMember.empty())
      for (const TRttiProperty* p : t->GetProperties())
        if (GetSerializerHint(p, shoNodeType, h) && SameText(h->Value(), u"NodeValue")) {
          LMember = p->Name();
          break;
        }
  }
  if (!LMember.empty()) {
    String LNs = FURI, LName = LMember, LType = FDataType;
    // The last argument is false, as it is while attributes are read. Any answer other than desYes
    // leaves the text to the helpers.
    if (CanDeserialize(LNs, LName, LType, false) == desYes) {
      DeserializeValue(FURI, LMember, AText, FDataType);
      return;
    }
  }
  bool LHandled = false;
  const String LTypeName = FInstanceTypeInfo ? FInstanceTypeInfo->FullName() : String();
  // FCHelper is asked only if FIHelper is missing or has left LHandled false.
  if (FIHelper) FIHelper->DeserializeValue(this, FURI, FLocalName, AText, LTypeName, LHandled);
  if (!LHandled && FCHelper) FCHelper->DeserializeValue(this, FURI, FLocalName, AText, LTypeName, LHandled);
}

// Where text goes depends on depth alone: level 0 is the value's own text, level 1 that of the
// current member, and deeper text joins the collected markup. Members marked desIgnore drop it.
void TKvXMLDeserializer::Characters(const String& AText) {
  if (FLevel == 0) {
    if (FProcessRootChars) {
      if (FCanDeserialize != desIgnore) DeserializeValue(FURI, FLocalName, AText, FDataType);
    } else {
      NodeValue(AText);
    }
  } else if (FLevel == 1) {
    if (FCanDeserialize != desIgnore) DeserializeValue(FURI, FLocalName, AText, FDataType);
  } else if (FLevel >= 2) {
    if (!FHasXMLString) {
      FXMLString.clear();
      FHasXMLString = true;
    }
    FXMLString += AText;
  }
}

void TKvXMLDeserializer::EndElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName) {
  if (FLevel >= 2 && FHasXMLString) {
    FXMLString += u"</" + AQName + u">";
    // Back at the first collected element, so its markup is complete and can be delivered as one
    // string. Ends further down only add their tag.
    if (FLevel == 2) {
      // The buffer and its flag are reset before the value is delivered, so an exception there
      // leaves no stale text for the next element.
      const String LText = std::move(FXMLString);
      FXMLString.clear();
      FHasXMLString = false;
      if (FCanDeserialize != desIgnore) DeserializeValue(ANamespaceURI, ALocalName, LText, u"System.string");
    }
  }
  --FLevel;
  // Below 0 means that this child's own element has closed. The root has no parent and is finished
  // elsewhere, and the test for the current deserializer keeps attribute children, which are not
  // on the stack, out of this.
  if (FLevel < 0 && FParent && FDispatcher && FDispatcher->Current() == this) {
    // The result has to be handed over before Pop, after which the dispatcher frees this object
    // once the event is done.
    DeserializeEndType();
    FDispatcher->Pop(this);
    // The parent counted the start of this element, but its end came here instead. Without this
    // step the parent would stay at level 1 and take its next member for nested content.
    if (auto* p = dynamic_cast<TKvXMLDeserializer*>(FParent)) --p->FLevel;
  }
}

// ---------------------------------------------------------------------------
// Variants of the deserializer

TKvCanDeserialize TKvXMLXsDeserializer::CanDeserialize(String&, String&, String&, bool) {
  if (FInstanceTypeInfo && FInstanceTypeInfo->Handle() == TypeInfo<TValue>()) {
    *static_cast<TValue*>(FInstancePtr) = TValue();
    return desYes;
  }
  if (const TXsEntry* e = FindXsEntry(FInstanceTypeInfo)) {
    // Cleared as soon as the element is seen, so an element without text leaves a null record and
    // not the old value.
    e->Clear(FInstancePtr);
    return desYes;
  }
  return desNo;
}

void TKvXMLXsDeserializer::Characters(const String& AText) {
  if (FInstanceTypeInfo && FInstanceTypeInfo->Handle() == TypeInfo<TValue>()) {
    *static_cast<TValue*>(FInstancePtr) = TValue::From(KvXMLToStr(AText));
    return;
  }
  // Unlike the general method, this doesn't look at FLevel: text goes to the record itself, which
  // has no members to tell apart.
  const TXsEntry* e = FindXsEntry(FInstanceTypeInfo);
  if (!e) throw Exception(SKvXMLNotAnXsType);
  e->Read(FInstancePtr, KvXMLToStr(AText));
}

void TKvXMLStringsDeserializer::SetParent(TKvCustomSerializer* AParent) {
  TKvXMLDeserializer::SetParent(AParent);
  // Emptied when the list is attached, so the lines read replace the old ones. Calling SetParent
  // again after reading would lose them.
  if (auto* l = dynamic_cast<TStrings*>(static_cast<TObject*>(FInstancePtr))) l->Clear();
}

TKvCanDeserialize TKvXMLStringsDeserializer::CanDeserialize(String&, String& AName, String&, bool) {
  // Other element names are refused, and since Characters tests FItemOpen as well, their text
  // doesn't get into the list.
  return SameText(AName, u"item") ? desYes : desNo;
}

void TKvXMLStringsDeserializer::StartElement(const String& ANamespaceURI, const String& ALocalName,
                                             const String& AQName, IKvSAXAttributes* AAttributes) {
  TKvXMLDeserializer::StartElement(ANamespaceURI, ALocalName, AQName, AAttributes);
  // The inherited call has already raised the level, so 1 means an element directly below the
  // list's own.
  if (FLevel == 1) {
    FItemOpen = SameText(ALocalName, u"item");
    FItemHasText = false;
  }
}

void TKvXMLStringsDeserializer::Characters(const String& AText) {
  auto* l = dynamic_cast<TStrings*>(static_cast<TObject*>(FInstancePtr));
  // Line breaks between items arrive at level 0 and are skipped here, so indentation adds no
  // lines.
  if (FLevel != 1 || !FItemOpen || !l) return;
  // Text of one item may come in more than one piece.
  if (FItemHasText)
    l->SetStrings(l->Count() - 1, l->Strings(l->Count() - 1) + KvXMLToStr(AText));
  else
    l->Add(KvXMLToStr(AText));
  // From now on further text is joined to the last line; the pieces ab and cd of one item give the
  // single line abcd.
  FItemHasText = true;
}

void TKvXMLStringsDeserializer::EndElement(const String& ANamespaceURI, const String& ALocalName,
                                           const String& AQName) {
  // Has to run before the inherited call, which lowers the level. An item without text causes no
  // Characters call, so its empty line is added here and later lines keep their index.
  if (FLevel == 1 && FItemOpen) {
    if (!FItemHasText)
      if (auto* l = dynamic_cast<TStrings*>(static_cast<TObject*>(FInstancePtr))) l->Add(String());
    FItemOpen = false;
  }
  TKvXMLDeserializer::EndElement(ANamespaceURI, ALocalName, AQName);
}

void TKvXMLValueDeserializer::Characters(const String& AText) {
  // Only text of the value's own element is handled here; nested text, or a missing instance,
  // takes the general path.
  if (FLevel != 0 || !FInstancePtr) {
    TKvXMLDeserializer::Characters(AText);
    return;
  }
  // The value's registered type when the element names one, else its text.
  TValue LValue;
  // CreateChildDeserializerIfNeeded passes the type on only when it is a simple one, so an element
  // that names none is read as a string.
  TKvTypeInfo* t = FDataType.empty() ? nullptr : TKvTypes::GetTypeInfo(FDataType, tntQualifiedName, false);
  if (t && t->IsSimpleTypeKind())
    LValue = KvXMLToValue(AText, t);
  else
    LValue = TValue::From(KvXMLToStr(AText));
  *static_cast<TValue*>(FInstancePtr) = LValue;
}

// ---------------------------------------------------------------------------
// Registrations

void KvXMLSerializerInitialization() {
  constexpr TKvSerializeFormat x = TKvSerializeFormat::XML;
  KvRegisterSerializer(x, PTypeInfo(nullptr), TKvXMLSerializer::StaticClass(), TKvXMLDeserializer::StaticClass());
  KvRegisterSerializer(x, TStrings::StaticClass(), TKvXMLStringsSerializer::StaticClass(),
                       TKvXMLStringsDeserializer::StaticClass());
  KvRegisterSerializer(x, TComponent::StaticClass(), TKvXMLComponentSerializer::StaticClass(),
                       TKvXMLComponentDeserializer::StaticClass());
  // A TValue is written by the general serializer, where the type comes from the content, but
  // needs its own reader to pick that type again.
  KvRegisterSerializer(x, TypeInfo<TValue>(), TKvXMLSerializer::StaticClass(), TKvXMLValueDeserializer::StaticClass());
  // Driven by the same table that FindXsEntry searches, so every record type registered here is
  // also found there; a new one needs only a table entry.
  for (const TXsEntry& e : XsEntries())
    KvRegisterSerializer(x, e.Type(), TKvXMLXsSerializer::StaticClass(), TKvXMLXsDeserializer::StaticClass());
}

}  // namespace Korvane
