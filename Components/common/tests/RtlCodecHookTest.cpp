#include <gtest/gtest.h>

#include "Rtl.h"
#include "WinNls.h"

using namespace Korvane;

namespace {

// With the platform layer loaded, the run-time library reads byte strings in
// their own code page, not only UTF-8 and 1252.
TEST(RtlCodecHook, VariantAndFormatDecodeByteStringsInTheirCodePage) {
  RawByteString cyrillic(std::string("\xC0\xE1", 2), 1251);  // "Аб" in windows-1251
  EXPECT_EQ(Variant(cyrillic).AsString(), u"\u0410\u0431");
  EXPECT_EQ(Format(u"[%s]", {cyrillic}), u"[\u0410\u0431]");

  // Code page 0 follows the system's ANSI code page.
  Word saved = DefaultSystemCodePage();
  SetDefaultSystemCodePage(1251);
  EXPECT_EQ(Variant(AnsiString(std::string("\xC0", 1))).AsString(), u"\u0410");
  RawByteString back = Variant(String(u"\u0431")).AsAnsiString();
  EXPECT_EQ(back.Bytes(), std::string("\xE1", 1));
  EXPECT_EQ(back.CodePage(), CP_ACP);
  SetDefaultSystemCodePage(saved);
  EXPECT_EQ(Variant(AnsiString(std::string("\x80", 1))).AsString(), u"\u20AC");

  // A tag the platform refuses still reads every byte.
  EXPECT_EQ(RtlDecodeBytes(RawByteString(std::string("A\xE9", 2), CP_UTF16LE)), u"A\u00E9");
}

}  // namespace
