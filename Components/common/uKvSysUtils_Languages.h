// The built-in table of Windows locales and the language lookups over it.
#pragma once

#include "Rtl.h"

namespace Korvane {

// One locale: its identifier, language code and region code (ASCII), and
// its primary and sub-language numbers.
struct TKvLanguageIdent {
  Cardinal LocaleId;
  ShortString PrimLanguage;
  Word PrimLangId;
  ShortString SubLanguage;
  Word SubLangId;
};
using PKvLanguageIdent = const TKvLanguageIdent*;

// Every row of the table under its own name. The rows are constants of the
// library: their addresses stay valid while it is loaded. Some rows are kept
// as they have always been, odd as they are: "Bangladesh" and "Basque" as
// region codes, "029" for the Caribbean, "kh" for Khmer, "sej" for Northern
// Sami, and LCIDs shared by two rows.
extern const TKvLanguageIdent LANGID_CUSTOM_DEFAULT;
extern const TKvLanguageIdent LANGID_UI_CUSTOM_DEFAULT;
extern const TKvLanguageIdent LANGID_INVARIANT;
extern const TKvLanguageIdent LANGID_NEUTRAL;
extern const TKvLanguageIdent LANGID_SYS_DEFAULT;
extern const TKvLanguageIdent LANGID_CUSTOM_UNSPECIFIED;
extern const TKvLanguageIdent LANGID_DEFAULT;
extern const TKvLanguageIdent LANGID_AFRIKAANS_SOUTH_AFRICA;
extern const TKvLanguageIdent LANGID_ALBANIAN_ALBANIA;
extern const TKvLanguageIdent LANGID_ALSATIAN_FRANCE;
extern const TKvLanguageIdent LANGID_AMHARIC_ETHIOPIA;
extern const TKvLanguageIdent LANGID_ARABIC_ALGERIA;
extern const TKvLanguageIdent LANGID_ARABIC_BAHRAIN;
extern const TKvLanguageIdent LANGID_ARABIC_EGYPT;
extern const TKvLanguageIdent LANGID_ARABIC_IRAQ;
extern const TKvLanguageIdent LANGID_ARABIC_JORDAN;
extern const TKvLanguageIdent LANGID_ARABIC_KUWAIT;
extern const TKvLanguageIdent LANGID_ARABIC_LEBANON;
extern const TKvLanguageIdent LANGID_ARABIC_LIBYA;
extern const TKvLanguageIdent LANGID_ARABIC_MOROCCO;
extern const TKvLanguageIdent LANGID_ARABIC_OMAN;
extern const TKvLanguageIdent LANGID_ARABIC_QATAR;
extern const TKvLanguageIdent LANGID_ARABIC_SAUDI_ARABIA;
extern const TKvLanguageIdent LANGID_ARABIC_SYRIA;
extern const TKvLanguageIdent LANGID_ARABIC_TUNISIA;
extern const TKvLanguageIdent LANGID_ARABIC_UAE;
extern const TKvLanguageIdent LANGID_ARABIC_YEMEN;
extern const TKvLanguageIdent LANGID_ARMENIAN_ARMENIA;
extern const TKvLanguageIdent LANGID_ASSAMESE_INDIA;
extern const TKvLanguageIdent LANGID_AZERI_CYRILLIC;
extern const TKvLanguageIdent LANGID_AZERI_LATIN;
extern const TKvLanguageIdent LANGID_BANGLA_BANGLADESH;
extern const TKvLanguageIdent LANGID_BANGLA_INDIA;
extern const TKvLanguageIdent LANGID_BASHKIR_RUSSIA;
extern const TKvLanguageIdent LANGID_BASQUE_BASQUE;
extern const TKvLanguageIdent LANGID_BELARUSIAN_BELARUS;
extern const TKvLanguageIdent LANGID_BOSNIAN_NEUTRAL;
extern const TKvLanguageIdent LANGID_BOSNIAN_BOSNIA_HERZEGOVINA_CYRILLIC;
extern const TKvLanguageIdent LANGID_BOSNIAN_BOSNIA_HERZEGOVINA_LATIN;
extern const TKvLanguageIdent LANGID_BRETON_FRANCE;
extern const TKvLanguageIdent LANGID_BULGARIAN_BULGARIA;
extern const TKvLanguageIdent LANGID_CENTRAL_KURDISH_IRAQ;
extern const TKvLanguageIdent LANGID_CHEROKEE_CHEROKEE;
extern const TKvLanguageIdent LANGID_CATALAN_CATALAN;
extern const TKvLanguageIdent LANGID_CHINESE_HONGKONG;
extern const TKvLanguageIdent LANGID_CHINESE_MACAU;
extern const TKvLanguageIdent LANGID_CHINESE_SINGAPORE;
extern const TKvLanguageIdent LANGID_CHINESE_SIMPLIFIED;
extern const TKvLanguageIdent LANGID_CHINESE_TRADITIONAL;
extern const TKvLanguageIdent LANGID_CORSICAN_FRANCE;
extern const TKvLanguageIdent LANGID_CROATIAN_NEUTRAL;
extern const TKvLanguageIdent LANGID_CROATIAN_BOSNIA_HERZEGOVINA_LATIN;
extern const TKvLanguageIdent LANGID_CROATIAN_CROATIA;
extern const TKvLanguageIdent LANGID_CZECH_CZECH_REPUBLIC;
extern const TKvLanguageIdent LANGID_DANISH_DENMARK;
extern const TKvLanguageIdent LANGID_DARI_AFGHANISTAN;
extern const TKvLanguageIdent LANGID_DIVEHI_MALDIVES;
extern const TKvLanguageIdent LANGID_DUTCH_BELGIAN;
extern const TKvLanguageIdent LANGID_DUTCH;
extern const TKvLanguageIdent LANGID_ENGLISH_AUS;
extern const TKvLanguageIdent LANGID_ENGLISH_BELIZE;
extern const TKvLanguageIdent LANGID_ENGLISH_CAN;
extern const TKvLanguageIdent LANGID_ENGLISH_CARIBBEAN;
extern const TKvLanguageIdent LANGID_ENGLISH_INDIA;
extern const TKvLanguageIdent LANGID_ENGLISH_EIRE;
extern const TKvLanguageIdent LANGID_ENGLISH_IRELAND;
extern const TKvLanguageIdent LANGID_ENGLISH_JAMAICA;
extern const TKvLanguageIdent LANGID_ENGLISH_MALAYSIA;
extern const TKvLanguageIdent LANGID_ENGLISH_NZ;
extern const TKvLanguageIdent LANGID_ENGLISH_PHILIPPINES;
extern const TKvLanguageIdent LANGID_ENGLISH_SINGAPORE;
extern const TKvLanguageIdent LANGID_ENGLISH_SOUTH_AFRICA;
extern const TKvLanguageIdent LANGID_ENGLISH_TRINIDAD;
extern const TKvLanguageIdent LANGID_ENGLISH_UK;
extern const TKvLanguageIdent LANGID_ENGLISH_US;
extern const TKvLanguageIdent LANGID_ENGLISH_ZIMBABWE;
extern const TKvLanguageIdent LANGID_ESTONIAN_ESTONIA;
extern const TKvLanguageIdent LANGID_FAEROESE_FAROE_ISLANDS;
extern const TKvLanguageIdent LANGID_FILIPINO_PHILIPPINES;
extern const TKvLanguageIdent LANGID_FINNISH_FINLAND;
extern const TKvLanguageIdent LANGID_FRENCH_BELGIAN;
extern const TKvLanguageIdent LANGID_FRENCH_CANADIAN;
extern const TKvLanguageIdent LANGID_FRENCH;
extern const TKvLanguageIdent LANGID_FRENCH_LUXEMBOURG;
extern const TKvLanguageIdent LANGID_FRENCH_MONACO;
extern const TKvLanguageIdent LANGID_FRENCH_SWISS;
extern const TKvLanguageIdent LANGID_FRISIAN_NETHERLANDS;
extern const TKvLanguageIdent LANGID_GALICIAN_GALICIAN;
extern const TKvLanguageIdent LANGID_GEORGIAN_GEORGIA;
extern const TKvLanguageIdent LANGID_GERMAN_AUSTRIAN;
extern const TKvLanguageIdent LANGID_GERMAN;
extern const TKvLanguageIdent LANGID_GERMAN_LIECHTENSTEIN;
extern const TKvLanguageIdent LANGID_GERMAN_LUXEMBOURG;
extern const TKvLanguageIdent LANGID_GERMAN_SWISS;
extern const TKvLanguageIdent LANGID_GREEK_GREECE;
extern const TKvLanguageIdent LANGID_GREENLANDIC_GREENLAND;
extern const TKvLanguageIdent LANGID_GUJARATI_INDIA;
extern const TKvLanguageIdent LANGID_HAUSA_NIGERIA_LATIN;
extern const TKvLanguageIdent LANGID_HAWAIIAN_US;
extern const TKvLanguageIdent LANGID_HEBREW_ISRAEL;
extern const TKvLanguageIdent LANGID_HINDI_INDIA;
extern const TKvLanguageIdent LANGID_HUNGARIAN_HUNGARY;
extern const TKvLanguageIdent LANGID_ICELANDIC_ICELAND;
extern const TKvLanguageIdent LANGID_IGBO_NIGERIA;
extern const TKvLanguageIdent LANGID_INDONESIAN_INDONESIA;
extern const TKvLanguageIdent LANGID_INUKTITUT_CANADA_LATIN;
extern const TKvLanguageIdent LANGID_INUKTITUT_CANADA;
extern const TKvLanguageIdent LANGID_IRISH_IRELAND;
extern const TKvLanguageIdent LANGID_XHOSA_SOUTH_AFRICA;
extern const TKvLanguageIdent LANGID_ZULU_SOUTH_AFRICA;
extern const TKvLanguageIdent LANGID_ITALIAN;
extern const TKvLanguageIdent LANGID_ITALIAN_SWISS;
extern const TKvLanguageIdent LANGID_JAPANESE_JAPAN;
extern const TKvLanguageIdent LANGID_KANNADA_INDIA;
extern const TKvLanguageIdent LANGID_KAZAK_KAZAKHSTAN;
extern const TKvLanguageIdent LANGID_KHMER_CAMBODIA;
extern const TKvLanguageIdent LANGID_KICHE_GUATEMALA;
extern const TKvLanguageIdent LANGID_KINYARWANDA_RWANDA;
extern const TKvLanguageIdent LANGID_KONKANI_INDIA;
extern const TKvLanguageIdent LANGID_KOREAN;
extern const TKvLanguageIdent LANGID_KYRGYZ_KYRGYZSTAN;
extern const TKvLanguageIdent LANGID_LAO_LAO;
extern const TKvLanguageIdent LANGID_LATVIAN_LATVIA;
extern const TKvLanguageIdent LANGID_LITHUANIAN_LITHUANIA;
extern const TKvLanguageIdent LANGID_LOWER_SORBIAN_GERMANY;
extern const TKvLanguageIdent LANGID_LUXEMBOURGISH_LUXEMBOURG;
extern const TKvLanguageIdent LANGID_MACEDONIAN_MACEDONIA;
extern const TKvLanguageIdent LANGID_MALAY_BRUNEI_DARUSSALAM;
extern const TKvLanguageIdent LANGID_MALAY_MALAYSIA;
extern const TKvLanguageIdent LANGID_MALAYALAM_INDIA;
extern const TKvLanguageIdent LANGID_MALTESE_MALTA;
extern const TKvLanguageIdent LANGID_MAORI_NEW_ZEALAND;
extern const TKvLanguageIdent LANGID_MAPUDUNGUN_CHILE;
extern const TKvLanguageIdent LANGID_MARATHI_INDIA;
extern const TKvLanguageIdent LANGID_MOHAWK_MOHAWK;
extern const TKvLanguageIdent LANGID_MONGOLIAN_CYRILLIC_MONGOLIA;
extern const TKvLanguageIdent LANGID_MONGOLIAN_PRC;
extern const TKvLanguageIdent LANGID_NEPALI_NEPAL;
extern const TKvLanguageIdent LANGID_NEPALI_INDIA;
extern const TKvLanguageIdent LANGID_NORWEGIAN_BOKMAL;
extern const TKvLanguageIdent LANGID_NORWEGIAN_NYNORSK;
extern const TKvLanguageIdent LANGID_OCCITAN_FRANCE;
extern const TKvLanguageIdent LANGID_ORIYA_INDIA;
extern const TKvLanguageIdent LANGID_PASHTO_AFGHANISTAN;
extern const TKvLanguageIdent LANGID_PERSIAN_IRAN;
extern const TKvLanguageIdent LANGID_POLISH_POLAND;
extern const TKvLanguageIdent LANGID_PORTUGUESE_BRAZILIAN;
extern const TKvLanguageIdent LANGID_PORTUGUESE;
extern const TKvLanguageIdent LANGID_PULAR_SENEGAL;
extern const TKvLanguageIdent LANGID_PUNJABI_INDIA;
extern const TKvLanguageIdent LANGID_PUNJABI_PAKISTAN;
extern const TKvLanguageIdent LANGID_QUECHUA_BOLIVIA;
extern const TKvLanguageIdent LANGID_QUECHUA_ECUADOR;
extern const TKvLanguageIdent LANGID_QUECHUA_PERU;
extern const TKvLanguageIdent LANGID_ROMANIAN_ROMANIA;
extern const TKvLanguageIdent LANGID_ROMANSH_SWITZERLAND;
extern const TKvLanguageIdent LANGID_RUSSIAN_RUSSIA;
extern const TKvLanguageIdent LANGID_SAKHA_RUSSIA;
extern const TKvLanguageIdent LANGID_SAMI_INARI_FINLAND;
extern const TKvLanguageIdent LANGID_SAMI_LULE_NORWAY;
extern const TKvLanguageIdent LANGID_SAMI_LULE_SWEDEN;
extern const TKvLanguageIdent LANGID_SAMI_NORTHERN_FINLAND;
extern const TKvLanguageIdent LANGID_SAMI_NORTHERN_NORWAY;
extern const TKvLanguageIdent LANGID_SAMI_NORTHERN_SWEDEN;
extern const TKvLanguageIdent LANGID_SAMI_SKOLT_FINLAND;
extern const TKvLanguageIdent LANGID_SAMI_SOUTHERN_NORWAY;
extern const TKvLanguageIdent LANGID_SAMI_SOUTHERN_SWEDEN;
extern const TKvLanguageIdent LANGID_SANSKRIT_INDIA;
extern const TKvLanguageIdent LANGID_SERBIAN_NEUTRAL;
extern const TKvLanguageIdent LANGID_SERBIAN_BOSNIA_HERZEGOVINA_CYRILLIC;
extern const TKvLanguageIdent LANGID_SERBIAN_BOSNIA_HERZEGOVINA_LATIN;
extern const TKvLanguageIdent LANGID_SERBIAN_CROATIA;
extern const TKvLanguageIdent LANGID_SERBIAN_CYRILLIC;
extern const TKvLanguageIdent LANGID_SERBIAN_LATIN;
extern const TKvLanguageIdent LANGID_SOTHO_NORTHERN_SOUTH_AFRICA;
extern const TKvLanguageIdent LANGID_TSWANA_BOTSWANA;
extern const TKvLanguageIdent LANGID_TSWANA_SOUTH_AFRICA;
extern const TKvLanguageIdent LANGID_SINDHI_PAKISTAN;
extern const TKvLanguageIdent LANGID_SINHALESE_SRI_LANKA;
extern const TKvLanguageIdent LANGID_SLOVAK_SLOVAKIA;
extern const TKvLanguageIdent LANGID_SLOVENIAN_SLOVENIA;
extern const TKvLanguageIdent LANGID_SPANISH_ARGENTINA;
extern const TKvLanguageIdent LANGID_SPANISH_BOLIVIA;
extern const TKvLanguageIdent LANGID_SPANISH_CHILE;
extern const TKvLanguageIdent LANGID_SPANISH_COLOMBIA;
extern const TKvLanguageIdent LANGID_SPANISH_COSTA_RICA;
extern const TKvLanguageIdent LANGID_SPANISH_DOMINICAN_REPUBLIC;
extern const TKvLanguageIdent LANGID_SPANISH_ECUADOR;
extern const TKvLanguageIdent LANGID_SPANISH_EL_SALVADOR;
extern const TKvLanguageIdent LANGID_SPANISH_GUATEMALA;
extern const TKvLanguageIdent LANGID_SPANISH_HONDURAS;
extern const TKvLanguageIdent LANGID_SPANISH_MEXICAN;
extern const TKvLanguageIdent LANGID_SPANISH_NICARAGUA;
extern const TKvLanguageIdent LANGID_SPANISH_PANAMA;
extern const TKvLanguageIdent LANGID_SPANISH_PARAGUAY;
extern const TKvLanguageIdent LANGID_SPANISH_PERU;
extern const TKvLanguageIdent LANGID_SPANISH_PUERTO_RICO;
extern const TKvLanguageIdent LANGID_SPANISH_MODERN;
extern const TKvLanguageIdent LANGID_SPANISH;
extern const TKvLanguageIdent LANGID_SPANISH_US;
extern const TKvLanguageIdent LANGID_SPANISH_URUGUAY;
extern const TKvLanguageIdent LANGID_SPANISH_VENEZUELA;
extern const TKvLanguageIdent LANGID_SWAHILI;
extern const TKvLanguageIdent LANGID_SWEDISH_FINLAND;
extern const TKvLanguageIdent LANGID_SWEDISH;
extern const TKvLanguageIdent LANGID_SWEDISH_SWEDEN;
extern const TKvLanguageIdent LANGID_SYRIAC;
extern const TKvLanguageIdent LANGID_TAJIK_TAJIKISTAN;
extern const TKvLanguageIdent LANGID_TAMAZIGHT_ALGERIA_LATIN;
extern const TKvLanguageIdent LANGID_TAMIL_INDIA;
extern const TKvLanguageIdent LANGID_TAMIL_SRI_LANKA;
extern const TKvLanguageIdent LANGID_TATAR_RUSSIA;
extern const TKvLanguageIdent LANGID_TELUGU_INDIA;
extern const TKvLanguageIdent LANGID_THAI_THAILAND;
extern const TKvLanguageIdent LANGID_TIBETAN_PRC;
extern const TKvLanguageIdent LANGID_TIGRINYA_ERITREA;
extern const TKvLanguageIdent LANGID_TIGRINYA_ETHIOPIA;
extern const TKvLanguageIdent LANGID_TIGRIGNA_ERITREA;
extern const TKvLanguageIdent LANGID_TURKISH_TURKEY;
extern const TKvLanguageIdent LANGID_TURKMEN_TURKMENISTAN;
extern const TKvLanguageIdent LANGID_UKRAINIAN_UKRAINE;
extern const TKvLanguageIdent LANGID_UPPER_SORBIAN_GERMANY;
extern const TKvLanguageIdent LANGID_URDU_INDIA;
extern const TKvLanguageIdent LANGID_URDU_PAKISTAN;
extern const TKvLanguageIdent LANGID_UIGHUR_PRC;
extern const TKvLanguageIdent LANGID_UZBEK_CYRILLIC;
extern const TKvLanguageIdent LANGID_UZBEK_LATIN;
extern const TKvLanguageIdent LANGID_VALENCIAN_VALENCIA;
extern const TKvLanguageIdent LANGID_VIETNAMESE_VIETNAM;
extern const TKvLanguageIdent LANGID_WELSH_UNITED_KINGDOM;
extern const TKvLanguageIdent LANGID_WOLOF_SENEGAL;
extern const TKvLanguageIdent LANGID_YI_PRC;
extern const TKvLanguageIdent LANGID_YORUBA_NIGERIA;

inline constexpr char16_t SNoLanguage[] = u"There is no language \"%s\"!";
inline constexpr char16_t SNoLanguageRegion[] = u"There is no language \"%s-%s\"!";
inline constexpr char16_t SNoLanguageForLocale[] = u"There is no language for Locale \"%d\"!";

// The 233 rows in table order.
const std::vector<PKvLanguageIdent>& KvLanguageIdents();

// Codes compare without regard to ASCII case; rows are visited in table
// order. By language alone (and with an empty region): the first matching
// row whose SubLangId is 1, else the last matching row. By language and
// region: the first row matching both. By LCID: as by language alone.
// Nil when nothing matches, or Exception with the texts above when
// ARaiseIfMissing.
PKvLanguageIdent KvGetLanguage(const String& ALanguage, bool ARaiseIfMissing);
PKvLanguageIdent KvGetLanguage(const String& ALanguage, const String& ARegion, bool ARaiseIfMissing);
PKvLanguageIdent KvGetLanguage(Cardinal ALCID, bool ARaiseIfMissing);

}  // namespace Korvane
