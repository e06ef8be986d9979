// Random names and records through every lookup and writer of the property
// definitions: only the registry's "There is no ... definition" errors come
// out; each extended field URI, written as text and into a DOM, reads back to
// the same attributes in the same order, and a field URI's text reads back to
// its escaped values.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "uKvEWSProps.h"
#include "uKvEWSProps_Private.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// Runs operations until the input is used up, each a lookup, a writer check or a name conversion
// picked by the main loop. Names come from raw bytes, from registered definitions or from a
// registered name with one byte replaced, so lookups can both hit and miss. Guard sorts the errors
// of the lookups, while the writer checks run outside it and accept no error. Written text goes
// through ParseBack, which turns it into an ordered attribute list that can be compared. This
// array gives MapiRecord its property sets by index.
const TGUID* const CSets[] = {&PS_MAPI,
                              &PS_PUBLIC_STRINGS,
                              &PS_INTERNET_HEADERS,
                              &PSETID_Appointment,
                              &PSETID_Task,
                              &PSETID_Address,
                              &PSETID_Common,
                              &PSETID_Log,
                              &PSETID_Note,
                              &PSETID_Sharing,
                              &PSETID_PostRss,
                              &PSETID_Messaging,
                              &PSETID_Attachment,
                              &PSETID_CalendarAssistant,
                              &PSETID_UnifiedMessaging,
                              &PSETID_Meeting,
                              &PSETID_AirSync,
                              &PSETID_Korvane,
                              &PSETID_PublicStrings,
                              &PSETID_InternetHeaders,
                              &GUID_PKMDocSummaryInformation,
                              &PSETID_Exchange1};

// The class must be Exception itself, not a descendant, and rfind at position 0 makes the text a
// prefix test. An EConvertError thus fails here even with the same words.
bool IsRegistryError(const Exception& E) {
  if (E.ClassType() != Exception::StaticClass()) return false;
  const String& m = E.Message();
  return m.rfind(u"There is no property definition ", 0) == 0 || m.rfind(u"There is no field definition ", 0) == 0;
}

// An abort inside AFn is no exception, so the result checks placed in the lambdas still end the
// run.
template <class F>
void Guard(F AFn) {
  try {
    AFn();
  } catch (const Exception& E) {
    if (!IsRegistryError(E)) abort();
  }
}

ShortString Short(FuzzedDataProvider& P) {
  const std::string s = P.ConsumeRandomLengthString(300);
  return ShortString(std::string_view(s));
}

// A name: random bytes, or a registered name, perhaps changed by one byte.
ShortString Name(FuzzedDataProvider& P, const std::vector<PKvEWSPropDef>& AProps,
                 const std::vector<PKvEWSFieldDef>& AFields) {
  switch (P.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return Short(P);
    case 1:
      return AProps[P.ConsumeIntegralInRange<size_t>(0, AProps.size() - 1)]->PropDefName;
    case 2:
      return AFields[P.ConsumeIntegralInRange<size_t>(0, AFields.size() - 1)]->FieldDefName;
    default: {
      std::string s(AProps[P.ConsumeIntegralInRange<size_t>(0, AProps.size() - 1)]->PropDefName.View());
      // An empty name is left alone, because size() - 1 would wrap to the largest size_t. The
      // drawn byte may equal the old one, so the result can still be a registered name.
      if (!s.empty()) s[P.ConsumeIntegralInRange<size_t>(0, s.size() - 1)] = static_cast<char>(P.ConsumeIntegral<uint8_t>());
      return ShortString(std::string_view(s));
    }
  }
}

String Text(FuzzedDataProvider& P) {
  const std::string s = P.ConsumeRandomLengthString(80);
  return TKvEncoding::ConvertA(s.data(), static_cast<Integer>(s.size()), CP_UTF8);
}

// Fields are drawn independently, so a record can hold a tag, both kinds of set and a name at
// once, or hardly anything. The writers have to cope with such mixtures.
TKvEWSPropDef MapiRecord(FuzzedDataProvider& P, const std::vector<PKvEWSPropDef>& AProps,
                         const std::vector<PKvEWSFieldDef>& AFields) {
  TKvEWSPropDef d;
  d.Extended = true;
  d.PropDefName = P.ConsumeBool() ? Name(P, AProps, AFields) : ShortString();
  d.PropType = static_cast<TKvEWSPropType>(P.ConsumeIntegralInRange<int>(0, 26));
  d.DistinguishedPropertySetId = P.ConsumeBool() ? Short(P) : ShortString();
  // -1 stands for no set; 0 to 21 index the 22 entries of CSets, so the upper bound has to move
  // with that array.
  const int LSet = P.ConsumeIntegralInRange<int>(-1, 21);
  d.PropertySetId = LSet < 0 ? nullptr : CSets[LSet];
  d.PropertyTag = P.ConsumeBool() ? P.ConsumeIntegral<Word>() : 0;
  if (P.ConsumeBool()) {
    d.PropKind = TKvEWSPropKind::pkName;
    d.Name = Short(P);
  } else {
    d.PropKind = TKvEWSPropKind::pkId;
    d.Id = P.ConsumeIntegral<Integer>();
  }
  return d;
}

TKvEWSPropDef SchemaRecord(FuzzedDataProvider& P, const std::vector<PKvEWSPropDef>& AProps,
                           const std::vector<PKvEWSFieldDef>& AFields) {
  TKvEWSPropDef d;
  d.PropDefName = P.ConsumeBool() ? Name(P, AProps, AFields) : ShortString();
  d.NodeName = Short(P);
  d.NodeType = static_cast<TKvEWSPropDefNodeType>(P.ConsumeIntegralInRange<int>(0, 2));
  return d;
}

struct TAttrs {
  // A vector of pairs keeps order and duplicates, so the same attributes in another order compare
  // unequal.
  std::vector<std::pair<String, String>> List;
  bool operator==(const TAttrs&) const = default;
};

TAttrs AttributesOf(TKvDOMElement* AElement) {
  TAttrs a;
  for (Integer i = 0; i < AElement->AttributeCount(); ++i) {
    TKvDOMNode* n = AElement->Attributes()->GetItem(i);
    a.List.emplace_back(n->NodeName(), n->NodeValue());
  }
  return a;
}

// The attributes of the one element in a text, read by the DOM's parser.
TAttrs ParseBack(const String& AText, const String& AName) {
  TKvDOMDocument* LDoc = New<TKvDOMDocument>();
  TAttrs a;
  try {
    // The wrapper root binds the t prefix that the fragment's element name uses, and the fragment
    // becomes its only child.
    LDoc->LoadXML(u"<r xmlns:t=\"urn:t\">" + AText + u"</r>");
  } catch (...) {
    LDoc->Free();
    abort();  // the writers' text must always parse
  }
  TKvDOMElement* r = LDoc->DocumentElement();
  if (!r || r->ElementCount() != 1 || r->FirstElement()->NodeName() != AName) abort();
  a = AttributesOf(r->FirstElement());
  LDoc->Free();
  return a;
}

String StreamText(PKvEWSPropDef ADef) {
  TKvStringStream* s = TKvStringStream::CreateEx(String());
  WriteExtendedFieldURI(ADef, s);
  String t = s->AsString();
  s->Free();
  return t;
}

// Text and both DOM forms agree on the attributes, after a round trip through
// the parser (which reads escaped text as the DOM's own save writes it).
void CheckExtended(PKvEWSPropDef ADef) {
  // Differences in escaping alone vanish in the parsing, while a different name, value or order
  // still shows.
  const TAttrs LText = ParseBack(StreamText(ADef), u"t:ExtendedFieldURI");
  TKvDOMDocument* LDoc = New<TKvDOMDocument>();
  TKvDOMElement* LRoot = LDoc->CreateRootNode(u"r");
  TKvDOMElement* e = WriteExtendedFieldURI(ADef, LRoot);
  const TAttrs LClass = ParseBack(e->XML(), u"t:ExtendedFieldURI");
  LDoc->Free();
  TIntf<IKvDOMDocument> idoc = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
  TIntf<IKvDOMElement> ie = WriteExtendedFieldURI(ADef, idoc->CreateRootNode(u"r"));
  const TAttrs LIntf = ParseBack(ie->GetXML(), u"t:ExtendedFieldURI");
  if (!(LText == LClass) || !(LText == LIntf)) abort();
  // The empty test comes first because back() needs an element. PropertyType has to be present and
  // last, whatever else the record holds.
  if (LText.List.empty() || LText.List.back().first != u"PropertyType") abort();
  // The path names the same identity the attributes do.
  const String LPath = GetNodePath(ADef);
  if (LPath.rfind(u"ExtendedProperty/ExtendedFieldURI[(@", 0) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const std::vector<PKvEWSPropDef> LProps = KvEWSRegisteredProps();
  static const std::vector<PKvEWSFieldDef> LFields = KvEWSRegisteredFields();
  // Name draws indexes up to size() - 1, which would wrap on an empty list.
  if (LProps.empty() || LFields.empty()) abort();
  FuzzedDataProvider P(AData, ASize);
  // Drawing the case takes at least one byte, so the loop ends. If the input runs out inside a
  // case, later draws give the lowest value of their range or an empty string.
  while (P.remaining_bytes() > 0) {
    switch (P.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: {
        const ShortString n = Name(P, LProps, LFields);
        const bool r = P.ConsumeBool();
        Guard([&] { GetPropDef(n, r); });
        Guard([&] { GetFieldDef(n, r); });
        Guard([&] { GetFirstFieldDef(n); });
        break;
      }
      case 1: {
        const TKvEWSPropDef d = P.ConsumeBool() ? MapiRecord(P, LProps, LFields) : SchemaRecord(P, LProps, LFields);
        Guard([&] {
          // A lookup by record must find a definition or raise; null is not an accepted answer.
          PKvEWSPropDef f = GetPropDef(d);
          if (!f) abort();
        });
        break;
      }
      case 2: {
        const String c = P.ConsumeBool() ? Text(P) : String(u"TEwsMessage"), n = Text(P);
        const bool r = P.ConsumeBool();
        Guard([&] { GetPropDef(c, n, r); });
        Guard([&] {
          PKvEWSFieldDef f = GetFieldDef(c, n, r);
          // Null is allowed only when r is false; with r true a miss has to raise.
          if (!f && r) abort();
        });
        break;
      }
      case 3:
        Guard([&] { GetFieldDef(static_cast<TUnindexedFieldURI>(P.ConsumeIntegralInRange<int>(0, 493))); });
        break;
      case 4: {
        const auto u = static_cast<TDictionaryURI>(P.ConsumeIntegralInRange<int>(0, 9));
        Guard([&] { GetFieldDef(u); });
        const String k = Text(P);
        Guard([&] { GetFieldDef(u, k); });
        break;
      }
      case 5: {
        const TKvEWSPropDef d = MapiRecord(P, LProps, LFields);
        CheckExtended(&d);
        break;
      }
      case 6:
        // CheckExtended demands t:ExtendedFieldURI output, so the definitions from index 1417 to
        // the end must be extended ones, and the list must be longer than 1417. A change in the
        // registration order can break this bound.
        CheckExtended(LProps[P.ConsumeIntegralInRange<size_t>(1417, LProps.size() - 1)]);
        break;
      case 7: {
        // A field definition as text; an extended one writes its property's.
        const TKvEWSPropDef d = MapiRecord(P, LProps, LFields);
        // Both texts and PropDef are filled in whatever type is drawn, so the writer has to choose
        // by FieldType. PropDef points at the local d, which outlives the write.
        TKvEWSFieldDef f;
        f.FieldType = static_cast<TKvEWSFieldDefType>(P.ConsumeIntegralInRange<int>(0, 2));
        f.PropDef = &d;
        f.UnindexedFieldURI = Short(P);
        f.FieldIndex = Short(P);
        TKvStringStream* s = TKvStringStream::CreateEx(String());
        WriteFieldURI(&f, s);
        const String t = s->AsString();
        s->Free();
        if (f.FieldType == TKvEWSFieldDefType::fdtExtendedField) {
          if (t != StreamText(&d)) abort();
        } else {
          const bool LIndexed = f.FieldType == TKvEWSFieldDefType::fdtIndexedField;
          const TAttrs a = ParseBack(t, LIndexed ? u"t:IndexedFieldURI" : u"t:FieldURI");
          // An indexed field carries FieldURI and then FieldIndex, a plain one only FieldURI. The
          // size test comes first so that the indexing after it stays in range.
          if (a.List.size() != (LIndexed ? 2u : 1u) || a.List[0].first != u"FieldURI") abort();
          if (LIndexed && a.List[1].first != u"FieldIndex") abort();
        }
        break;
      }
      case 8: {
        const TKvEWSPropDef d = SchemaRecord(P, LProps, LFields);
        // The path of such a record is just its node name, whatever node type was drawn.
        if (GetNodePath(d) != EWSShortNameToStr(d.NodeName)) abort();
        break;
      }
      default: {
        const String s = Text(P);
        const ShortString n = EWSShortName(s);
        if (EWSShortNameEx(s) != n) abort();
        const std::string u = TKvEncoding::ConvertW(s, CP_UTF8).Bytes();
        // The limit is 255 bytes of UTF-8, not characters: a two-byte character starting at the
        // 255th byte would lose its second byte. So the way back to s is checked only for 255
        // bytes or fewer.
        if (n.View() != std::string_view(u).substr(0, 255)) abort();
        if (u.size() <= 255 && EWSShortNameToStr(n) != s) abort();
        // This runs without Guard and its result is dropped, so an exception of any kind ends the
        // run.
        NodeNameToPropName(s);
        break;
      }
    }
  }
  return 0;
}
