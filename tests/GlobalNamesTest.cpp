// An application declares its own String, Exception, Format ... in the global
// namespace and includes every header of the suite: nothing may clash, and
// the suite's names are reached through Korvane.
#include <string>
#include <type_traits>

struct String {
  std::string Text;
};
struct Exception {};
struct Variant {};
struct TObject {};
struct TStream {};
using HKEY = int*;
using BOOL = bool;
using DWORD = double;
using Integer = long double;
// Variables clash with functions or types of the same name.
int Format = 1;
int IntToStr = 2;
int MultiByteToWideChar = 3;
int RegOpenKeyEx = 4;
int New = 5;
int KvTokenize = 6;
int TypeInfo = 7;
int Assert = 8;

#include "KvAllHeaders.h"

#include <gtest/gtest.h>

TEST(GlobalNames, TheApplicationsNamesAndTheSuitesLiveSideBySide) {
  static_assert(!std::is_same_v<String, Korvane::String>);
  static_assert(!std::is_same_v<HKEY, Korvane::HKEY>);
  static_assert(!std::is_same_v<Integer, Korvane::Integer>);
  String mine{"mine"};
  Korvane::String ours = Korvane::Format(u"%d-%s", {42, Korvane::String(u"x")});
  EXPECT_EQ(mine.Text, "mine");
  EXPECT_EQ(ours, u"42-x");
  EXPECT_EQ(Format + IntToStr + MultiByteToWideChar + RegOpenKeyEx + New + KvTokenize + TypeInfo + Assert, 36);
  EXPECT_EQ(Korvane::IntToStr(7), u"7");
}
