// The definitions against references of their own: the MAPI tag ids of
// libytnef's mapidefs.h, a sample of [MS-OXPROPS] named properties, and an
// answer fixture written by Debian's python from the data file, in which
// every node path must select its value.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "uKvEWSLibrary.h"
#include "uKvEWSProps.h"
#include "uKvEWSProps_Private.h"

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

// KV_SOURCE_DIR comes from the build and must be a string literal holding the root of the source
// tree.
const std::string GRoot = KV_SOURCE_DIR;

std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }
String U(const std::string& AText) { return TKvEncoding::ConvertA(RawByteString(AText, CP_UTF8), CP_UTF8); }

// Reads in binary, so line ends stay as they are. A file that cannot be opened gives an empty
// string, which the callers notice through their row counts.
std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Takes the type's text from the real writer: a copy of MPR_SUBJECT gets the type, is written out,
// and the value of PropertyType is cut from the result. The 14 skips the characters of
// PropertyType=" up to the value.
std::string TypeText(TKvEWSPropType AType) {
  TKvEWSPropDef d = MPR_SUBJECT;
  d.PropType = AType;
  TKvStringStream* s = TKvStringStream::CreateEx(String());
  WriteExtendedFieldURI(&d, s);
  const std::string t = N(s->AsString());
  s->Free();
  const size_t at = t.find("PropertyType=\"") + 14;
  return t.substr(at, t.find('"', at) - at);
}

}  // namespace

// Every MPR_ definition named like a property of mapidefs.h has its id.
TEST(EWSPropOracle, TaggedIdsAgreeWithMapidefs) {
  const std::string LPath = "/usr/include/mapidefs.h";
  // Without the header the read would be empty and the counts at the end would fail, so the test
  // is skipped instead.
  if (!fs::exists(LPath)) GTEST_SKIP() << LPath << " is missing: install libytnef0-dev (scripts/install-deps.sh)";
  std::istringstream in(ReadFile(LPath));
  // The whole line must match, so a define whose value is not a plain hexadecimal number of one to
  // four digits is passed over. The groups are the name without PR_ and the number with its 0x.
  const std::regex LDefine(R"(^#define\s+PR_(\w+)\s+(0x[0-9A-Fa-f]{1,4})\s*$)");
  std::string line;
  int LShared = 0, LListed = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, LDefine)) continue;
    ++LListed;
    // With false a missing name gives null instead of raising, and such a name is left out of the
    // comparison.
    PKvEWSPropDef d = GetPropDef(ShortString(std::string_view("MPR_" + m[1].str())), false);
    if (!d) continue;
    ++LShared;
    EXPECT_EQ(d->PropertyTag, std::stoul(m[2].str(), nullptr, 16)) << "MPR_" << m[1].str();
  }
  EXPECT_GT(LListed, 400);
  // The exact count catches a definition that was renamed or dropped, which the loop would
  // silently pass over.
  EXPECT_EQ(LShared, 435);
}

// The sample's set, id or name and type, for each EPR_ definition it names.
TEST(EWSPropOracle, NamedTypesAgreeWithTheSample) {
  const std::map<std::string, std::string> LTypes = {
      {"PtypBoolean", "Boolean"}, {"PtypInteger16", "Short"}, {"PtypInteger32", "Integer"}, {"PtypInteger64", "Long"}, {"PtypFloating64", "Double"}, {"PtypTime", "SystemTime"}, {"PtypString", "String"}, {"PtypBinary", "Binary"}, {"PtypMultipleString", "StringArray"}, {"PtypMultipleBinary", "BinaryArray"}, {"PtypMultipleInteger32", "IntegerArray"}, {"PtypGuid", "CLSID"}};
  // The sets are kept as pointers because the check below compares addresses: a definition must
  // point at this very constant, not at an equal GUID.
  const std::map<std::string, const TGUID*> LSets = {
      {"PSETID_Common", &PSETID_Common}, {"PSETID_Task", &PSETID_Task}, {"PSETID_Appointment", &PSETID_Appointment}, {"PSETID_Address", &PSETID_Address}, {"PSETID_Note", &PSETID_Note}, {"PSETID_Log", &PSETID_Log}, {"PSETID_Meeting", &PSETID_Meeting}, {"PSETID_Sharing", &PSETID_Sharing}, {"PSETID_Attachment", &PSETID_Attachment}};
  std::istringstream in(ReadFile(GRoot + "/Components/ews/tests/data/oxprops_named_sample.txt"));
  std::string line;
  int LRows = 0, LDefs = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string pid, set, key, ptyp, names;
    // Five columns parted by white space. The last one lists definition names joined by commas and
    // must hold no blanks.
    f >> pid >> set >> key >> ptyp >> names;
    SCOPED_TRACE(pid);
    ++LRows;
    // Checked first because at() below throws for a key that is not in the map.
    ASSERT_TRUE(LTypes.count(ptyp)) << ptyp;
    ASSERT_TRUE(LSets.count(set)) << set;
    std::istringstream ns(names);
    std::string name;
    while (std::getline(ns, name, ',')) {
      PKvEWSPropDef d = GetPropDef(ShortString(std::string_view(name)), false);
      ASSERT_TRUE(d) << name;
      ++LDefs;
      EXPECT_TRUE(d->Extended) << name;
      EXPECT_EQ(d->PropertySetId, LSets.at(set)) << name;
      // A key starting with 0x is a numeric id, so 0x8503 stands for 34051; any other key is a
      // property name and is compared byte for byte.
      if (key.rfind("0x", 0) == 0) {
        ASSERT_EQ(d->PropKind, TKvEWSPropKind::pkId) << name;
        EXPECT_EQ(d->Id, static_cast<Integer>(std::stoul(key, nullptr, 16))) << name;
      } else {
        ASSERT_EQ(d->PropKind, TKvEWSPropKind::pkName) << name;
        EXPECT_EQ(std::string(d->Name.View()), key) << name;
      }
      EXPECT_EQ(TypeText(d->PropType), LTypes.at(ptyp)) << name;
    }
  }
  // A missing or empty sample would run no row at all, so these lower bounds make it fail.
  EXPECT_GE(LRows, 50);
  EXPECT_GE(LDefs, 100);
}

// The node path of each of the 4,031 definitions selects its value in an
// answer that holds them all.
TEST(EWSPropOracle, NodePathsSelectTheirValues) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char LDir[] = "/tmp/kvewsprops.XXXXXX";
  ASSERT_TRUE(mkdtemp(LDir));
  const std::string LAnswer = std::string(LDir) + "/answer.xml", LExpected = std::string(LDir) + "/expected.txt";
  const std::string LCmd = "/usr/bin/python3 '" + GRoot + "/Components/ews/tests/propdefs_answer.py' '" + GRoot +
                           "/tools/ewsgen/data/properties.txt' '" + LAnswer + "' '" + LExpected + "'";
  ASSERT_EQ(std::system(LCmd.c_str()), 0) << LCmd;
  std::unique_ptr<TKvDOMDocument, void (*)(TKvDOMDocument*)> LDoc(New<TKvDOMDocument>(),
                                                                  [](TKvDOMDocument* d) { d->Free(); });
  LDoc->LoadXML(U(ReadFile(LAnswer)));
  std::istringstream in(ReadFile(LExpected));
  // Both files are in memory by now, so the directory can go before the checks start.
  fs::remove_all(LDir);
  ASSERT_TRUE(LDoc->DocumentElement());
  TKvDOMNodeList* LItems = LDoc->DocumentElement()->CreateNodeList(u"Items/Contact", TKvDOMSelectOptions{soLocalName});
  ASSERT_TRUE(LItems);
  std::vector<TKvDOMNode*> LContacts;
  for (Integer i = 0; i < LItems->Count(); ++i) LContacts.push_back(LItems->GetItem(i));
  // The list is freed but its nodes stay usable, as they belong to LDoc, which lives to the end of
  // the test.
  LItems->Free();
  ASSERT_GT(LContacts.size(), 20u);
  std::string line;
  int LChecked = 0;
  while (std::getline(in, line)) {
    // A line is the contact's index, a tab, the definition's name, a tab and the value. The value
    // runs to the end of the line, so it may hold tabs itself.
    const size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
    const size_t item = std::stoul(line.substr(0, tab));
    const std::string name = line.substr(tab + 1, tab2 - tab - 1), value = line.substr(tab2 + 1);
    ASSERT_LT(item, LContacts.size());
    TKvDOMNode* LContact = LContacts[item];
    PKvEWSPropDef d = GetPropDef(ShortString(std::string_view(name)), false);
    ASSERT_TRUE(d) << name;
    const String LPath = GetNodePath(d);
    // The path is relative to the contact. It carries no namespace prefix, hence the local-name
    // option.
    TKvDOMNode* n = LContact->SelectSingleNode(LPath, TKvDOMSelectOptions{soLocalName});
    ASSERT_TRUE(n) << name << ": " << N(LPath);
    EXPECT_EQ(N(n->Text()), value) << name << ": " << N(LPath);
    ++LChecked;
  }
  // A shortened expectation file would pass the loop, so the number of lines must match too.
  EXPECT_EQ(LChecked, 4031);
}
