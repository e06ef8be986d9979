// The XML texts of the EWS enumerations and sets, both ways, and how the type
// model describes them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "uKvEWSLibrary.h"
#include "uKvEWSTypes.h"

using namespace Korvane;

namespace {

String U(const std::string& AText) { return TKvEncoding::ConvertA(RawByteString(AText, CP_UTF8), CP_UTF8); }
std::string N(const String& AText) {
  return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes();
}

template <class T>
String PrefixOf() {
  SerializerHint* h = nullptr;
  return GetSerializerHint(static_cast<const TRttiObject*>(TypeInfo<T>()), shoEnumPrefix, h) ? h->Value() : String();
}

// What reading AText gives: the value's ordinal, or the error's message.
template <class T>
std::string ReadOf(const String& AText) {
  try {
    T v = KvEWSTextToValue<T>(AText);
    if constexpr (KvRtti::IsTSet<T>::value)
      return "set " + N(KvEWSValueToText(v));
    else
      return "value " + std::to_string(static_cast<int>(v));
  } catch (const Exception& E) {
    return N(E.Message());
  }
}

bool IsEnumError(const std::string& AMessage) { return AMessage.rfind("Failed to get the EnumValue for ", 0) == 0; }

template <class T>
void CheckType(const char* AName, const std::string& APrefix, int ACount) {
  const auto* et = static_cast<const TRttiEnumerationType*>(TypeInfo<T>());
  EXPECT_EQ(et->MaxValue() + 1, ACount) << AName;
  EXPECT_EQ(N(et->QualifiedName()), std::string("uKvEWSTypes.") + AName);
  EXPECT_EQ(TRttiContext().FindType(u"uKvEWSTypes." + U(AName)), et) << AName;
  SerializerHint* h = nullptr;
  const bool LHint = GetSerializerHint(static_cast<const TRttiObject*>(et), shoEnumPrefix, h);
  EXPECT_EQ(LHint, !APrefix.empty()) << AName;
  if (LHint) {
    EXPECT_EQ(N(h->Value()), APrefix) << AName;
  }
  EXPECT_EQ(KvEWSTextToValue<T>(String()), static_cast<T>(0)) << AName;
}

template <class T>
void CheckValue(T AValue, const std::string& AValueName, const std::string& AText, int AOrdinal) {
  EXPECT_EQ(static_cast<int>(AValue), AOrdinal) << AValueName;
  EXPECT_EQ(N(KvEWSValueToText<T>(AValue)), AText) << AValueName;
  EXPECT_EQ(ReadOf<T>(U(AText)), "value " + std::to_string(AOrdinal)) << AText;
  // The serializer alone writes the name without its prefix, "_" kept.
  EXPECT_EQ(TKvXMLSerializer::ValueToText<T>(AValue).Bytes(),
            AValueName.substr(N(PrefixOf<T>()).size()))
      << AValueName;
  EXPECT_EQ(TKvXMLDeserializer::TextToValue<T>(U(AValueName.substr(N(PrefixOf<T>()).size()))), AValue)
      << AValueName;
}

}  // namespace

// Every value of every enumeration, from the table generated with the types.
TEST(EWSEnumTexts, EveryValueBothWays) {
  std::map<std::string, int> LOrdinals;
  int LTypes = 0;
  int LValues = 0;
#define KV_EWS_ENUM_TYPE(T, Prefix, Count) \
  ++LTypes;                                \
  CheckType<T>(#T, Prefix, Count);
#define KV_EWS_ENUM_VALUE(T, V, Text) \
  ++LValues;                          \
  CheckValue<T>(T::V, #V, Text, LOrdinals[#T]++);
#include "uKvEWSEnumTable.inc"
#undef KV_EWS_ENUM_TYPE
#undef KV_EWS_ENUM_VALUE
  EXPECT_EQ(LTypes, 74);
  EXPECT_EQ(LOrdinals["TServerVersion"], 13);
  EXPECT_EQ(LOrdinals["TUnindexedFieldURI"], 494);
  EXPECT_EQ(LOrdinals["TDictionaryURI"], 10);
  EXPECT_EQ(LOrdinals["TExceptionPropertyURI"], 10);
  EXPECT_GT(LValues, 1000);
}

// The texts that the EWS schema spells its own way, field URIs and versions.
TEST(EWSEnumTexts, NamedTexts) {
  EXPECT_EQ(KvEWSValueToText(TBodyType::btHTML), u"HTML");
  EXPECT_EQ(KvEWSValueToText(TMailboxType::mtOneOff), u"OneOff");
  EXPECT_EQ(KvEWSTextToValue<TMailboxType>(u"OneOff"), TMailboxType::mtOneOff);
  EXPECT_EQ(KvEWSValueToText(TDistinguishedFolderIdName::dfinmsgfolderroot), u"msgfolderroot");
  EXPECT_EQ(KvEWSTextToValue<TDistinguishedFolderIdName>(u"inbox"), TDistinguishedFolderIdName::dfininbox);
  EXPECT_EQ(KvEWSValueToText(TLegacyFreeBusy::lfbOOF), u"OOF");
  EXPECT_EQ(KvEWSValueToText(TPredictedActionReason::parActionBasedOnBasedOnBodyWords),
            u"ActionBasedOnBasedOnBodyWords");
  EXPECT_EQ(KvEWSValueToText(TUnindexedFieldURI::ufuitem_Subject), u"item:Subject");
  EXPECT_EQ(KvEWSTextToValue<TUnindexedFieldURI>(u"item:Subject"), TUnindexedFieldURI::ufuitem_Subject);
  EXPECT_EQ(KvEWSValueToText(TDictionaryURI::ducontacts_PhysicalAddress_Street), u"contacts:PhysicalAddress:Street");
  EXPECT_EQ(KvEWSTextToValue<TDictionaryURI>(u"contacts:PhysicalAddress:Street"),
            TDictionaryURI::ducontacts_PhysicalAddress_Street);
  EXPECT_EQ(KvEWSValueToText(TExceptionPropertyURI::eputimezone_Offset), u"timezone:Offset");
  // The four contacts values after distributionlist:Members keep their place.
  EXPECT_EQ(static_cast<int>(TUnindexedFieldURI::ufucontacts_PartnerNetworkProfilePhotoUrl),
            static_cast<int>(TUnindexedFieldURI::ufudistributionlist_Members) + 1);
  EXPECT_EQ(KvEWSValueToText(TServerVersion::Exchange2013_SP1), u"Exchange2013_SP1");
  EXPECT_EQ(KvEWSValueToText(TServerVersion::V2016_01_06), u"V2016_01_06");
  EXPECT_EQ(KvEWSTextToValue<TServerVersion>(u"V2015_10_05"), TServerVersion::V2015_10_05);
  EXPECT_EQ(static_cast<int>(TServerVersion::Exchange2007), 0);
  EXPECT_EQ(static_cast<int>(TServerVersion::V2016_01_06), 12);
  EXPECT_LT(TServerVersion::Exchange2010_SP1, TServerVersion::Exchange2013);
}

// Texts shared by two enumerations convert within their own type only.
TEST(EWSEnumTexts, SharedTextsStayInTheirType) {
  EXPECT_EQ(KvEWSTextToValue<TRecurrenceType>(u"DailyRecurrence"), TRecurrenceType::rDailyRecurrence);
  EXPECT_EQ(KvEWSTextToValue<TTaskRecurrenceType>(u"DailyRecurrence"), TTaskRecurrenceType::trDailyRecurrence);
  EXPECT_EQ(KvEWSTextToValue<TTaskRecurrenceType>(u"DailyRegeneration"), TTaskRecurrenceType::trDailyRegeneration);
  EXPECT_TRUE(IsEnumError(ReadOf<TRecurrenceType>(u"DailyRegeneration")));
  EXPECT_EQ(KvEWSTextToValue<TRecurrenceType2>(u"NumberedRecurrence"), TRecurrenceType2::rtNumberedRecurrence);
  EXPECT_EQ(KvEWSTextToValue<TTaskRecurrenceType2>(u"NumberedRecurrence"),
            TTaskRecurrenceType2::trtNumberedRecurrence);
  EXPECT_EQ(KvEWSValueToText(TTaskRecurrenceType2::trtEndDateRecurrence), u"EndDateRecurrence");
  // Same prefix "ep", two types: each finds only its own names.
  EXPECT_EQ(KvEWSTextToValue<TEmailPosition>(u"Other"), TEmailPosition::epOther);
  EXPECT_TRUE(IsEnumError(ReadOf<TEmailPosition>(u"Values")));
  EXPECT_TRUE(IsEnumError(ReadOf<TExtendedPropertyType>(u"Other")));
}

// Anything but exactly a value's text is the conversion error, never another value.
TEST(EWSEnumTexts, OnlyExactTextsRead) {
  struct Case {
    const char* What;
    std::string Result;
  };
  const Case LCases[] = {
      {"a value name with its prefix", ReadOf<TMailboxType>(u"mtOneOff")},
      {"another case", ReadOf<TBodyType>(u"html")},
      {"lower-case folder name in capitals", ReadOf<TDistinguishedFolderIdName>(u"Inbox")},
      {"an ordinal in range", ReadOf<TBodyType>(u"1")},
      {"an ordinal out of range", ReadOf<TBodyType>(u"7")},
      {"a huge number", ReadOf<TBodyType>(u"99999999999999999999999")},
      {"a leading blank", ReadOf<TBodyType>(u" HTML")},
      {"a trailing blank", ReadOf<TBodyType>(u"HTML ")},
      {"a character reference", ReadOf<TBodyType>(u"&#72;TML")},
      {"an entity", ReadOf<TBodyType>(u"&amp;")},
      {"a NUL inside", ReadOf<TBodyType>(String(u"HT\0ML", 5))},
      {"beyond U+007F", ReadOf<TBodyType>(u"HTML\u00e9")},
      {"beyond U+FFFF", ReadOf<TBodyType>(u"\U0001F600")},
      {"a field URI with its value name's _", ReadOf<TUnindexedFieldURI>(u"item_Subject")},
      {"a field URI mixing : and _", ReadOf<TDictionaryURI>(u"contacts:PhysicalAddress_Street")},
      {"a field URI with its prefix", ReadOf<TUnindexedFieldURI>(u"ufuitem:Subject")},
      {"a field URI of another type", ReadOf<TDictionaryURI>(u"item:Subject")},
      {"a trailing colon", ReadOf<TUnindexedFieldURI>(u"item:Subject:")},
      {"a server version in other case", ReadOf<TServerVersion>(u"exchange2013_SP1")},
      {"one letter", ReadOf<TServerVersion>(u"E")},
  };
  for (const Case& c : LCases) EXPECT_TRUE(IsEnumError(c.Result)) << c.What << ": " << c.Result;
  EXPECT_EQ(ReadOf<TMailboxType>(u"mtOneOff"), "Failed to get the EnumValue for mtOneOff");
}

// Sets: member texts in ordinal order, single blanks between them.
TEST(EWSEnumTexts, SetsJoinedBySingleBlanks) {
  TDaysOfWeek LDays{TDayOfWeek::dowFriday, TDayOfWeek::dowMonday};
  EXPECT_EQ(KvEWSValueToText(LDays), u"Monday Friday");
  EXPECT_EQ(KvEWSTextToValue<TDaysOfWeek>(u"Monday Friday"), LDays);
  EXPECT_EQ(KvEWSTextToValue<TDaysOfWeek>(u"Friday Monday"), LDays);
  EXPECT_EQ(KvEWSTextToValue<TDaysOfWeek>(u" Friday\t\nMonday  "), LDays);
  EXPECT_EQ(KvEWSValueToText(TDaysOfWeek{}), u"");
  EXPECT_TRUE(KvEWSTextToValue<TDaysOfWeek>(u"").IsEmpty());
  EXPECT_EQ(KvEWSValueToText(TDaysOfWeek{TDayOfWeek::dowWeekendDay}), u"WeekendDay");
  TMailTipSet LTips{TMailTip::mtPreferAccessibleContent, TMailTip::mtAll, TMailTip::mtScope};
  EXPECT_EQ(KvEWSValueToText(LTips), u"All Scope PreferAccessibleContent");
  EXPECT_EQ(KvEWSTextToValue<TMailTipSet>(u"All Scope PreferAccessibleContent"), LTips);
  EXPECT_TRUE(IsEnumError(ReadOf<TDaysOfWeek>(u"Monday,Friday")));
  EXPECT_TRUE(IsEnumError(ReadOf<TDaysOfWeek>(u"[Monday]")));
  EXPECT_TRUE(IsEnumError(ReadOf<TMailTipSet>(u"All mtScope")));
  EXPECT_EQ(TRttiContext().FindType(u"uKvEWSTypes.TDaysOfWeek"), TypeInfo<TDaysOfWeek>());
  EXPECT_EQ(TRttiContext().FindType(u"uKvEWSTypes.TMailTipSet"), TypeInfo<TMailTipSet>());
}

// The library's load ran its counted initialization once; a pair more nests.
TEST(EWSLibrary, InitializationIsCounted) {
  const int LBefore = KvEWSInitializationCount();
  EXPECT_GE(LBefore, 1);
  KvEWSInitialization();
  EXPECT_EQ(KvEWSInitializationCount(), LBefore + 1);
  KvEWSFinalization();
  EXPECT_EQ(KvEWSInitializationCount(), LBefore);
  EXPECT_EQ(KvEWSValueToText(TBodyType::btText), u"Text");
}
