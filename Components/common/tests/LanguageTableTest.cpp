// The locale table and the three language lookups; ICU's LCID mapping as the
// oracle for the rows' codes.
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <map>
#include <string>

#include "uKvSysUtils.h"

using namespace Korvane;

namespace {

// Folds case byte by byte, which is enough for the ASCII codes compared here. The cast to unsigned
// char is needed because std::tolower is undefined for negative char values.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Runs AFn and returns the message and the class name in one string, so a single comparison checks
// both. Only exceptions derived from Exception are caught; others pass through and fail the test.
std::string ExceptionText(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const Exception& e) {
    return StringToUtf8(e.Message()) + " [" + StringToUtf8(e.ClassName()) + "]";
  }
  return "no exception";
}

}  // namespace

TEST(LanguageTable, RowsAreConstantsInTableOrder) {
  const auto& rows = KvLanguageIdents();
  // An ASSERT, since the fixed indexes below would read past the end of a shorter table.
  ASSERT_EQ(rows.size(), 233u);
  // Addresses are compared, not contents: the table has to point at the constants themselves, as
  // the lookup tests below compare their results by pointer too.
  EXPECT_EQ(rows.front(), &LANGID_CUSTOM_DEFAULT);
  EXPECT_EQ(rows[6], &LANGID_DEFAULT);
  EXPECT_EQ(rows[7], &LANGID_AFRIKAANS_SOUTH_AFRICA);
  EXPECT_EQ(rows[74], &LANGID_ENGLISH_US);
  EXPECT_EQ(rows.back(), &LANGID_YORUBA_NIGERIA);
  // Rows 0 to 6 carry no codes. Row 6, LANGID_DEFAULT, is the one that a lookup with empty codes
  // must give.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(rows[i]->PrimLanguage.Length(), 0) << i;
    EXPECT_EQ(rows[i]->SubLanguage.Length(), 0) << i;
  }
  // The same table on every call.
  EXPECT_EQ(&KvLanguageIdents(), &rows);
}

TEST(LanguageTable, PrimaryAndSubLanguageFollowTheLcidButForTwelveRows) {
  // An LCID holds the primary language in its low ten bits and the sublanguage above them. For
  // 0x0C3B (3131), 3131 % 1024 is 0x3B and 3131 / 1024 is 3. Rows in the map have fixed values
  // instead: Bangladesh shares 0x0445 with India, which would give sublanguage 1, but holds 2.
  const std::map<PKvLanguageIdent, std::pair<Word, Word>> exceptions = {
      {&LANGID_SYS_DEFAULT, {0x02, 2}},
      {&LANGID_BANGLA_BANGLADESH, {0x45, 2}},
      {&LANGID_BOSNIAN_NEUTRAL, {0x00, 0}},
      {&LANGID_CHINESE_SIMPLIFIED, {0x04, 2}},
      {&LANGID_CHINESE_TRADITIONAL, {0x00, 1}},
      {&LANGID_NEPALI_INDIA, {0x61, 2}},
      {&LANGID_SERBIAN_NEUTRAL, {0x00, 0}},
      {&LANGID_SERBIAN_BOSNIA_HERZEGOVINA_CYRILLIC, {0x00, 7}},
      {&LANGID_SERBIAN_BOSNIA_HERZEGOVINA_LATIN, {0x00, 6}},
      {&LANGID_SERBIAN_CROATIA, {0x00, 1}},
      {&LANGID_SERBIAN_CYRILLIC, {0x00, 3}},
      {&LANGID_SERBIAN_LATIN, {0x00, 2}},
  };
  for (PKvLanguageIdent r : KvLanguageIdents()) {
    auto it = exceptions.find(r);
    Word prim = it != exceptions.end() ? it->second.first : static_cast<Word>(r->LocaleId % 1024);
    Word sub = it != exceptions.end() ? it->second.second : static_cast<Word>(r->LocaleId / 1024);
    EXPECT_EQ(r->PrimLangId, prim) << std::hex << r->LocaleId;
    EXPECT_EQ(r->SubLangId, sub) << std::hex << r->LocaleId;
  }
}

// ICU's language and region for each row's LCID agree with the row, but for
// the rows that have always been odd; those are held here as they are, so a
// slip in any row fails.
TEST(LanguageTable, CodesAgreeWithIcuButForTheKnownOddRows) {
  // The exact LCID and codes expected of a row that is not compared with ICU.
  struct Odd {
    PKvLanguageIdent Row;
    Cardinal Lcid;
    const char* Lang;
    const char* Region;
  };
  const Odd odd[] = {
      {&LANGID_INVARIANT, 0x007F, "", ""},
      {&LANGID_BANGLA_BANGLADESH, 0x0445, "bn", "Bangladesh"},
      {&LANGID_BASQUE_BASQUE, 0x042D, "Basque", "Basque"},
      {&LANGID_CENTRAL_KURDISH_IRAQ, 0x0492, "ku", "IQ"},
      {&LANGID_CHEROKEE_CHEROKEE, 0x045C, "chr", "Cher"},
      {&LANGID_CHINESE_SIMPLIFIED, 0x0004, "zh", "Hans"},
      {&LANGID_CHINESE_TRADITIONAL, 0x7C04, "zh", "Hant"},
      {&LANGID_DARI_AFGHANISTAN, 0x048C, "prs", "AF"},
      {&LANGID_KHMER_CAMBODIA, 0x0453, "kh", "KH"},
      {&LANGID_MONGOLIAN_PRC, 0x0850, "mn", "MN"},
      {&LANGID_NEPALI_INDIA, 0x0461, "ne", "IN"},
      {&LANGID_NORWEGIAN_BOKMAL, 0x0414, "no", "NO"},
      {&LANGID_NORWEGIAN_NYNORSK, 0x0814, "no", "NO"},
      {&LANGID_QUECHUA_BOLIVIA, 0x046B, "quz", "BO"},
      {&LANGID_QUECHUA_ECUADOR, 0x086B, "quz", "EC"},
      {&LANGID_QUECHUA_PERU, 0x0C6B, "quz", "PE"},
      {&LANGID_SAMI_NORTHERN_FINLAND, 0x0C3B, "sej", "FI"},
      {&LANGID_SAMI_NORTHERN_NORWAY, 0x043B, "sej", "NO"},
      {&LANGID_SAMI_NORTHERN_SWEDEN, 0x083B, "sej", "SE"},
      {&LANGID_SERBIAN_CROATIA, 0x181A, "sr", "HR"},
      {&LANGID_TIGRIGNA_ERITREA, 0x0873, "ti", ""},
      {&LANGID_URDU_INDIA, 0x0820, "ur", ""},
      {&LANGID_VALENCIAN_VALENCIA, 0x0803, "ca", "ES-Valencia"},
  };
  std::map<PKvLanguageIdent, const Odd*> known;
  // The map points into the array above, so both must stay in the same scope.
  for (const Odd& o : odd) known[o.Row] = &o;
  int agreeing = 0;
  for (PKvLanguageIdent r : KvLanguageIdents()) {
    // Odd rows are compared with their literals, case included, and skip ICU.
    if (auto it = known.find(r); it != known.end()) {
      EXPECT_EQ(r->LocaleId, it->second->Lcid);
      EXPECT_EQ(r->PrimLanguage.View(), it->second->Lang);
      EXPECT_EQ(r->SubLanguage.View(), it->second->Region);
      continue;
    }
    // ICU turns the LCID into a locale name such as de_CH, from which language and region are
    // taken separately. A locale without a region leaves an empty string, which the row must then
    // have as well.
    char locale[64] = {}, lang[16] = {}, region[16] = {};
    UErrorCode st = U_ZERO_ERROR;
    uloc_getLocaleForLCID(r->LocaleId, locale, sizeof locale, &st);
    ASSERT_TRUE(U_SUCCESS(st)) << std::hex << r->LocaleId;
    uloc_getLanguage(locale, lang, sizeof lang, &st);
    uloc_getCountry(locale, region, sizeof region, &st);
    EXPECT_EQ(Lower(r->PrimLanguage.View()), Lower(lang)) << std::hex << r->LocaleId << " " << locale;
    EXPECT_EQ(Lower(r->SubLanguage.View()), Lower(region)) << std::hex << r->LocaleId << " " << locale;
    ++agreeing;
  }
  // 233 rows less the 23 odd ones. The count also fails when an odd row is missing from the table
  // or listed twice.
  EXPECT_EQ(agreeing, 210);
}

// Several rows can match. The one whose SubLangId is 1 wins: 0x0445 gives India (1), not
// Bangladesh (2), and "sr" gives Croatia, which holds 1. The two sr/BA rows hold 6 and 7, so there
// the later row in the table is taken. Codes match without regard to case, and with false as the
// last argument a failed lookup gives nullptr.
TEST(LanguageTable, LookupsPreferSubLanguageOneElseTheLastMatch) {
  struct Case {
    const char* What;
    PKvLanguageIdent Got;
    PKvLanguageIdent Want;
  };
  const Case cases[] = {
      {"en/us", KvGetLanguage(u"en", u"us", false), &LANGID_ENGLISH_US},
      {"EN", KvGetLanguage(u"EN", false), &LANGID_ENGLISH_US},
      {"sr", KvGetLanguage(u"sr", false), &LANGID_SERBIAN_CROATIA},
      {"sr/BA", KvGetLanguage(u"sr", u"BA", false), &LANGID_SERBIAN_BOSNIA_HERZEGOVINA_CYRILLIC},
      {"0x0445", KvGetLanguage(Cardinal(0x0445), false), &LANGID_BANGLA_INDIA},
      {"0x0873", KvGetLanguage(Cardinal(0x0873), false), &LANGID_TIGRIGNA_ERITREA},
      {"ga", KvGetLanguage(u"ga", false), &LANGID_IRISH_IRELAND},
      {"empty", KvGetLanguage(u"", u"", false), &LANGID_DEFAULT},
      {"de/ch", KvGetLanguage(u"De", u"cH", false), &LANGID_GERMAN_SWISS},
      {"xx", KvGetLanguage(u"xx", false), nullptr},
      {"en/xx", KvGetLanguage(u"en", u"xx", false), nullptr},
      {"0x9999", KvGetLanguage(Cardinal(0x9999), false), nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want) << c.What;
}

TEST(LanguageTable, MissingLanguagesRaiseWithTheirCodes) {
  EXPECT_EQ(ExceptionText([] { KvGetLanguage(u"xx", true); }), "There is no language \"xx\"! [Exception]");
  EXPECT_EQ(ExceptionText([] { KvGetLanguage(u"en", u"xx", true); }), "There is no language \"en-xx\"! [Exception]");
  // The message shows the LCID in decimal: 39321 is the 0x9999 that gave nullptr above.
  EXPECT_EQ(ExceptionText([] { KvGetLanguage(Cardinal(39321), true); }),
            "There is no language for Locale \"39321\"! [Exception]");
  // The raising form changes nothing for a language that is found.
  EXPECT_EQ(KvGetLanguage(u"en", u"US", true), &LANGID_ENGLISH_US);
}
