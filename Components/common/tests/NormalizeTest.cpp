/*
 * Checks Unicode normalisation, the removal of diacritics, the library loading beneath them and
 * the allocation of C string buffers. Normalisation binds to a function in normaliz.dll on first
 * use and keeps that binding, so the binding tests drop it before and after each run with
 * KvTypesFinalization. Hidden modules and the default code page are shared by the process and are
 * put back by the tests that change them.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "WinLibLoader.h"
#include "WinNls.h"
#include "uKvTypes.h"

using namespace Korvane;

namespace {

// Expected values from Python's unicodedata.normalize (NFC, NFD, NFKC, NFKD).
TEST(KvNormalizeString, Forms) {
  // Each row gives one input and its four forms. C composes and D decomposes; KC and KD also
  // replace compatibility characters, so the ligature U+FB01 survives C and D but becomes "fi" in
  // the other two. In the row for U+1E9B, form D also sorts the marks, placing the dot below
  // before the dot above.
  struct Case {
    String Value;
    String C, D, KC, KD;
  } cases[] = {
      {u"e\u0301", u"\u00E9", u"e\u0301", u"\u00E9", u"e\u0301"},
      {u"\u00E9", u"\u00E9", u"e\u0301", u"\u00E9", u"e\u0301"},
      // Outside code page 1252: Cyrillic, Hangul, CJK, a compatibility ligature.
      {u"\u0439", u"\u0439", u"\u0438\u0306", u"\u0439", u"\u0438\u0306"},
      {u"\uAC01", u"\uAC01", u"\u1100\u1161\u11A8", u"\uAC01", u"\u1100\u1161\u11A8"},
      {u"\u65E5\u00A9ab", u"\u65E5\u00A9ab", u"\u65E5\u00A9ab", u"\u65E5\u00A9ab", u"\u65E5\u00A9ab"},
      {u"\u00C5\uFB01", u"\u00C5\uFB01", u"A\u030A\uFB01", u"\u00C5fi", u"A\u030Afi"},
      // Marks reordered and recombined; a character beyond the BMP.
      {u"\u1E9B\u0323", u"\u1E9B\u0323", u"\u017F\u0323\u0307", u"\u1E69", u"s\u0323\u0307"},
      {u"k\u0301\u0300", u"\u1E31\u0300", u"k\u0301\u0300", u"\u1E31\u0300", u"k\u0301\u0300"},
      {u"\U0001D400\u0301", u"\U0001D400\u0301", u"\U0001D400\u0301", u"\u00C1", u"A\u0301"},
      {u"", u"", u"", u"", u""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Value));
    EXPECT_EQ(KvNormalizeString(c.Value, NormalizationC), c.C);
    EXPECT_EQ(KvNormalizeString(c.Value, NormalizationD), c.D);
    EXPECT_EQ(KvNormalizeString(c.Value, NormalizationKC), c.KC);
    EXPECT_EQ(KvNormalizeString(c.Value, NormalizationKD), c.KD);
  }
  // The ANSI code page has no say in the result.
  SetDefaultSystemCodePage(1251);
  EXPECT_EQ(KvNormalizeString(u"\u0439", NormalizationD), String(u"\u0438\u0306"));
  // The code page holds for the whole process, and the KvStrNew test expects the bytes of 1252.
  SetDefaultSystemCodePage(1252);
  // 3 is not one of the four forms and must raise, not pass the text through.
  EXPECT_THROW(KvNormalizeString(u"a", static_cast<TNorm_Form>(3)), Exception);
}

TEST(KvSimplifyString, RemovesDiacritics) {
  EXPECT_EQ(KvSimplifyString(u"é"), String(u"e"));
  EXPECT_EQ(KvSimplifyString(u"Crème Brûlée ÅÇ"), String(u"Creme Brulee AC"));
  EXPECT_EQ(KvSimplifyString(u""), String());
}

// Each test starts unbound, as after the library loads.
class NormalizBinding : public ::testing::Test {
 protected:
  void SetUp() override { KvTypesFinalization(); }
  // The hiding switches outlast a test, so they are cleared even if it failed halfway.
  void TearDown() override {
    WinHideModule(u"normaliz.dll", false);
    WinHideProc(u"normaliz.dll", "NormalizeString", false);
    KvTypesFinalization();
  }
  static String MessageOf(const String& AValue) {
    try {
      KvNormalizeString(AValue, NormalizationC);
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), String(u"Exception"));
      return e.Message();
    }
    return u"<none>";
  }
};

TEST_F(NormalizBinding, MissingLibraryAndFunction) {
  WinHideModule(u"normaliz.dll", true);
  EXPECT_EQ(MessageOf(u"a"), String(u"Failed to load normaliz.dll!"));
  WinHideModule(u"normaliz.dll", false);
  WinHideProc(u"normaliz.dll", "NormalizeString", true);
  EXPECT_EQ(MessageOf(u"a"), String(u"Failed to find the \"NormalizeString\" function!"));
  // The second call repeats the lookup error, so a failed attempt is not mistaken for a finished
  // binding. Nor is the failure remembered: once the function is visible again, the next call
  // succeeds.
  EXPECT_EQ(MessageOf(u"a"), String(u"Failed to find the \"NormalizeString\" function!"));
  WinHideProc(u"normaliz.dll", "NormalizeString", false);
  EXPECT_EQ(KvNormalizeString(u"e\u0301", NormalizationC), String(u"é"));
  // Once bound, the binding holds.
  WinHideModule(u"normaliz.dll", true);
  EXPECT_EQ(KvNormalizeString(u"e\u0301", NormalizationC), String(u"é"));
}

// Eight threads race to make the first binding. Each writes only its own element of a vector sized
// beforehand, so the results need no lock.
TEST_F(NormalizBinding, ConcurrentFirstCalls) {
  std::vector<std::thread> threads;
  std::vector<String> results(8);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = KvNormalizeString(u"A\u030A", NormalizationC); });
  // The results may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_EQ(r, String(u"Å"));
}

TEST(LibLoader, Basics) {
  // Module names are matched without regard to case.
  HMODULE m = LoadLibraryW(u"NORMALIZ.DLL");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "NormalizeString"), nullptr);
  // Cleared first, so the code read below must come from the failed lookup.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(m, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(LoadLibraryW(u"winhttp-not-here.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The address of a local variable is not a module handle, which is reported differently from a
  // missing function.
  int dummy = 0;
  EXPECT_EQ(GetProcAddress(&dummy, "NormalizeString"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(KvStrNew, Buffers) {
  // Empty input depends on the character type: the ANSI buffer is allocated and holds just its
  // terminator, while the wide one is null.
  PAnsiChar a = KvStrNew(AnsiString());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 0);
  KvStrDispose(a);
  EXPECT_EQ(KvStrNew(WideString()), nullptr);

  a = KvStrNew(AnsiString("ab\xE9"));
  EXPECT_STREQ(a, "ab\xE9");
  KvStrDispose(a);
  PWideChar w = KvStrNew(WideString(u"abé"));
  EXPECT_EQ(String(w), String(u"abé"));
  KvStrDispose(w);

  a = KvStrNewA(WideString(u"é€\u4E2D"));  // into code page 0
  // In code page 1252 é is E9 and € is 80; the Chinese character has no place there and becomes a
  // question mark.
  EXPECT_STREQ(a, "\xE9\x80?");
  KvStrDispose(a);
  a = KvStrNewA(AnsiString("x"));
  EXPECT_STREQ(a, "x");
  KvStrDispose(a);
  w = KvStrNewW(AnsiString("\xE9\x80"));
  EXPECT_EQ(String(w), String(u"é€"));
  KvStrDispose(w);
  w = KvStrNewW(WideString(u"z"));
  EXPECT_EQ(String(w), String(u"z"));
  KvStrDispose(w);
  // The result type decides: an empty ANSI string converted to wide gives null, like an empty wide
  // one.
  EXPECT_EQ(KvStrNewW(AnsiString()), nullptr);
  // Null is accepted, which callers need because KvStrNew can return it. The casts select the
  // overload.
  KvStrDispose(static_cast<PAnsiChar>(nullptr));
  KvStrDispose(static_cast<PWideChar>(nullptr));
}

}  // namespace
