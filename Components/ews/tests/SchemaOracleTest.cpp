// The enumeration texts against the EWS schemas themselves: the values of
// the Exchange2010_SP2 types schema and of the later (2018) one, read by a
// Python script with the standard library; and which generated classes have
// a type in each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "uKvEWSTypes.h"
#include "uKvXMLSchema.h"

using namespace Korvane;

namespace {

using TXsdEnums = std::map<std::string, std::vector<std::string>>;

// Type name -> its values, in document order.
TXsdEnums ReadXsd(const std::string& APath) {
  TXsdEnums LResult;
  const std::string LCmd = "/usr/bin/python3 '" KV_SOURCE_DIR "/Components/ews/tests/xsd_enumerations.py' '" + APath + "'";
  FILE* p = popen(LCmd.c_str(), "r");
  if (!p) return LResult;
  std::string LOut;
  char LBuf[4096];
  size_t n;
  while ((n = fread(LBuf, 1, sizeof LBuf, p)) > 0) LOut.append(LBuf, n);
  if (pclose(p) != 0) return {};
  std::istringstream s(LOut);
  std::string LLine;
  while (std::getline(s, LLine)) {
    const size_t t = LLine.find('\t');
    if (t != std::string::npos) LResult[LLine.substr(0, t)].push_back(LLine.substr(t + 1));
  }
  return LResult;
}

String U(const std::string& AText) { return TKvEncoding::ConvertA(RawByteString(AText, CP_UTF8), CP_UTF8); }

struct TOurEnum {
  std::string Prefix;
  std::vector<std::string> Texts;
  std::function<bool(const String&)> Reads;  // whether the text reads as a value
};

std::map<std::string, TOurEnum> OurEnums() {
  std::map<std::string, TOurEnum> LResult;
#define KV_EWS_ENUM_TYPE(T, APrefix, ACount)    \
  LResult[#T].Prefix = APrefix;                 \
  LResult[#T].Reads = [](const String& AText) { \
    try {                                       \
      (void)KvEWSTextToValue<T>(AText);         \
      return true;                              \
    } catch (const Exception&) {                \
      return false;                             \
    }                                           \
  };
#define KV_EWS_ENUM_VALUE(T, V, Text) LResult[#T].Texts.push_back(Text);
#include "uKvEWSEnumTable.inc"
#undef KV_EWS_ENUM_TYPE
#undef KV_EWS_ENUM_VALUE
  return LResult;
}

// The schema's type of the same name: "TBodyType" is BodyTypeType, "TOofState" OofState.
const std::vector<std::string>* SameName(const TXsdEnums& AXsd, const std::string& AOurs) {
  for (const std::string& n : {AOurs.substr(1) + "Type", AOurs.substr(1)}) {
    auto it = AXsd.find(n);
    if (it != AXsd.end()) return &it->second;
  }
  return nullptr;
}

bool IsFieldURI(const std::string& AName) {
  return AName == "TUnindexedFieldURI" || AName == "TDictionaryURI" || AName == "TExceptionPropertyURI";
}

const std::string GShared = KV_SHARED_DATA_DIR;

}  // namespace

// Every value of an Exchange2010_SP2 enumeration that has one of ours of the
// same name reads as one of our values.
TEST(EWSSchemaOracle, EveryValueOfTheEarlierSchemaIsOurs) {
  const std::string LPath = GShared + "/ews-schema/types.xsd";
  ASSERT_TRUE(std::filesystem::exists(LPath)) << LPath << " (configure with -DKV_SHARED_DATA_DIR=...)";
  const TXsdEnums LXsd = ReadXsd(LPath);
  ASSERT_GT(LXsd.size(), 50u);
  int LPlain = 0, LFieldURI = 0, LValues = 0;
  for (const auto& [name, ours] : OurEnums()) {
    if (name == "TServerVersion") continue;
    const std::vector<std::string>* x = SameName(LXsd, name);
    if (!x) continue;
    ++(IsFieldURI(name) ? LFieldURI : LPlain);
    for (const std::string& v : *x) {
      ++LValues;
      EXPECT_TRUE(ours.Reads(U(v))) << name << " misses \"" << v << "\"";
    }
  }
  EXPECT_EQ(LPlain, 37);
  EXPECT_EQ(LFieldURI, 3);
  EXPECT_EQ(LValues, 480);
}

// Every one of our field-URI texts is a value of the later schema's type, and
// what else differs from the later schema's enumerations is listed.
TEST(EWSSchemaOracle, OurFieldURIsAreInTheLaterSchema) {
  const std::string LPath = GShared + "/ews-schema-v2018/types.xsd";
  ASSERT_TRUE(std::filesystem::exists(LPath)) << LPath << " (configure with -DKV_SHARED_DATA_DIR=...)";
  const TXsdEnums LXsd = ReadXsd(LPath);
  ASSERT_GT(LXsd.size(), 50u);
  int LFieldURIs = 0;
  for (const auto& [name, ours] : OurEnums()) {
    const std::vector<std::string>* x =
        name == "TServerVersion" ? (LXsd.count("ExchangeVersionType") ? &LXsd.at("ExchangeVersionType") : nullptr)
                                 : SameName(LXsd, name);
    if (!x) continue;
    const std::set<std::string> LTheirs(x->begin(), x->end());
    const std::set<std::string> LOurs(ours.Texts.begin(), ours.Texts.end());
    std::string LOnlyOurs, LOnlyTheirs;
    for (const std::string& t : ours.Texts)
      if (!LTheirs.count(t)) LOnlyOurs += " " + t;
    for (const std::string& t : *x)
      if (!LOurs.count(t)) LOnlyTheirs += " " + t;
    if (IsFieldURI(name)) {
      for (const std::string& t : ours.Texts) {
        ++LFieldURIs;
        EXPECT_TRUE(LTheirs.count(t)) << name << ": \"" << t << "\" is no value of the later schema";
      }
    }
    if (!LOnlyOurs.empty()) std::cout << "later schema: " << name << " lacks" << LOnlyOurs << "\n";
    if (!LOnlyTheirs.empty()) std::cout << "later schema: " << name << " adds" << LOnlyTheirs << "\n";
  }
  EXPECT_EQ(LFieldURIs, 494 + 10 + 10);
}

namespace {

// The complex types the schema folder's types and messages declare.
std::set<std::string> ComplexTypes(const std::string& AFolder) {
  std::set<std::string> LResult;
  const std::string LCmd = "/usr/bin/python3 '" KV_SOURCE_DIR "/Components/ews/tests/xsd_complex_types.py' '" +
                           AFolder + "/types.xsd' '" + AFolder + "/messages.xsd'";
  FILE* p = popen(LCmd.c_str(), "r");
  if (!p) return LResult;
  std::string LOut;
  char LBuf[4096];
  size_t n;
  while ((n = fread(LBuf, 1, sizeof LBuf, p)) > 0) LOut.append(LBuf, n);
  if (pclose(p) != 0) return {};
  std::istringstream s(LOut);
  std::string LLine;
  while (std::getline(s, LLine))
    if (!LLine.empty()) LResult.insert(LLine);
  return LResult;
}

// A class's schema type: TEwsMessage is MessageType, TEwsEmailAddressType
// EmailAddressType, TEwsMessageType_MailboxGuids the anonymous type of
// MessageType's MailboxGuids.
bool HasType(const std::set<std::string>& ATypes, const std::string& AClass) {
  const std::string n = AClass.substr(4);
  const size_t u = n.find('_');
  if (u != std::string::npos) {
    const std::string o = n.substr(0, u), i = n.substr(u);
    return ATypes.count(o + i) || ATypes.count(o + "Type" + i);
  }
  return ATypes.count(n + "Type") || ATypes.count(n);
}

}  // namespace

// The later schema has a type for all but the two meeting-location classes;
// 129 of the 298 classes have none in the Exchange2010_SP2 schema.
TEST(SchemaOracle, TheClassesWithATypeInEachSchema) {
  const std::set<std::string> LNew = ComplexTypes(GShared + "/ews-schema-v2018");
  const std::set<std::string> LOld = ComplexTypes(GShared + "/ews-schema");
  ASSERT_GT(LNew.size(), 500u);
  ASSERT_GT(LOld.size(), 300u);
  std::vector<std::string> LClasses;
  for (const TRttiType* t : TRttiContext().GetTypes()) {
    if (t->TypeKind() != tkClass) continue;
    const auto* it = static_cast<const TRttiInstanceType*>(t);
    if (it->DeclaringUnitName() != u"uKvEWSTypes") continue;
    TClass c = it->MetaclassType();
    if (c && c->InheritsFrom(TKvXMLSchemaElement::StaticClass())) LClasses.push_back(StringToUtf8(c->ClassName()));
  }
  ASSERT_EQ(LClasses.size(), 298u);
  std::vector<std::string> LNotNew, LNotOld;
  for (const std::string& c : LClasses) {
    if (!HasType(LNew, c)) LNotNew.push_back(c);
    if (!HasType(LOld, c)) LNotOld.push_back(c);
  }
  std::sort(LNotNew.begin(), LNotNew.end());
  EXPECT_EQ(LNotNew, (std::vector<std::string>{"TEwsArrayOfMeetingLocationItem", "TEwsMeetingLocationItem"}));
  EXPECT_EQ(LNotOld.size(), 129u);
  // Each class in the older schema is in the later one too.
  for (const std::string& c : LClasses) EXPECT_TRUE(!HasType(LOld, c) || HasType(LNew, c)) << c;
  // A few of either side, by name.
  for (const char* c : {"TEwsFlag", "TEwsInboxReminder", "TEwsOneDriveItem", "TEwsMessageType_MailboxGuids",
                        "TEwsEntityExtractionResult"})
    EXPECT_FALSE(HasType(LOld, c)) << c;
  for (const char* c : {"TEwsMessage", "TEwsItemId", "TEwsEmailAddressType", "TEwsRecurrence", "TEwsFindItemParent"})
    EXPECT_TRUE(HasType(LOld, c)) << c;
}
