#include "uKvSysUtils_Languages.h"

namespace Korvane {

// Fields: LCID, language code, primary language, region code, sub-language.
constinit const TKvLanguageIdent LANGID_CUSTOM_DEFAULT = {0x0C00, "", 0x00, "", 3};
constinit const TKvLanguageIdent LANGID_UI_CUSTOM_DEFAULT = {0x1400, "", 0x00, "", 5};
constinit const TKvLanguageIdent LANGID_INVARIANT = {0x007F, "", 0x7F, "", 0};
constinit const TKvLanguageIdent LANGID_NEUTRAL = {0x0000, "", 0x00, "", 0};
constinit const TKvLanguageIdent LANGID_SYS_DEFAULT = {0x0800, "", 0x02, "", 2};
constinit const TKvLanguageIdent LANGID_CUSTOM_UNSPECIFIED = {0x1000, "", 0x00, "", 4};
constinit const TKvLanguageIdent LANGID_DEFAULT = {0x0400, "", 0x00, "", 1};
constinit const TKvLanguageIdent LANGID_AFRIKAANS_SOUTH_AFRICA = {0x0436, "af", 0x36, "ZA", 1};
constinit const TKvLanguageIdent LANGID_ALBANIAN_ALBANIA = {0x041C, "sq", 0x1C, "AL", 1};
constinit const TKvLanguageIdent LANGID_ALSATIAN_FRANCE = {0x0484, "gsw", 0x84, "FR", 1};
constinit const TKvLanguageIdent LANGID_AMHARIC_ETHIOPIA = {0x045E, "am", 0x5E, "ET", 1};
constinit const TKvLanguageIdent LANGID_ARABIC_ALGERIA = {0x1401, "ar", 0x01, "DZ", 5};
constinit const TKvLanguageIdent LANGID_ARABIC_BAHRAIN = {0x3C01, "ar", 0x01, "BH", 15};
constinit const TKvLanguageIdent LANGID_ARABIC_EGYPT = {0x0C01, "ar", 0x01, "EG", 3};
constinit const TKvLanguageIdent LANGID_ARABIC_IRAQ = {0x0801, "ar", 0x01, "IQ", 2};
constinit const TKvLanguageIdent LANGID_ARABIC_JORDAN = {0x2C01, "ar", 0x01, "JO", 11};
constinit const TKvLanguageIdent LANGID_ARABIC_KUWAIT = {0x3401, "ar", 0x01, "KW", 13};
constinit const TKvLanguageIdent LANGID_ARABIC_LEBANON = {0x3001, "ar", 0x01, "LB", 12};
constinit const TKvLanguageIdent LANGID_ARABIC_LIBYA = {0x1001, "ar", 0x01, "LY", 4};
constinit const TKvLanguageIdent LANGID_ARABIC_MOROCCO = {0x1801, "ar", 0x01, "MA", 6};
constinit const TKvLanguageIdent LANGID_ARABIC_OMAN = {0x2001, "ar", 0x01, "OM", 8};
constinit const TKvLanguageIdent LANGID_ARABIC_QATAR = {0x4001, "ar", 0x01, "QA", 16};
constinit const TKvLanguageIdent LANGID_ARABIC_SAUDI_ARABIA = {0x0401, "ar", 0x01, "SA", 1};
constinit const TKvLanguageIdent LANGID_ARABIC_SYRIA = {0x2801, "ar", 0x01, "SY", 10};
constinit const TKvLanguageIdent LANGID_ARABIC_TUNISIA = {0x1C01, "ar", 0x01, "TN", 7};
constinit const TKvLanguageIdent LANGID_ARABIC_UAE = {0x3801, "ar", 0x01, "AE", 14};
constinit const TKvLanguageIdent LANGID_ARABIC_YEMEN = {0x2401, "ar", 0x01, "YE", 9};
constinit const TKvLanguageIdent LANGID_ARMENIAN_ARMENIA = {0x042B, "hy", 0x2B, "AM", 1};
constinit const TKvLanguageIdent LANGID_ASSAMESE_INDIA = {0x044D, "as", 0x4D, "IN", 1};
constinit const TKvLanguageIdent LANGID_AZERI_CYRILLIC = {0x082C, "az", 0x2C, "AZ", 2};
constinit const TKvLanguageIdent LANGID_AZERI_LATIN = {0x042C, "az", 0x2C, "AZ", 1};
constinit const TKvLanguageIdent LANGID_BANGLA_BANGLADESH = {0x0445, "bn", 0x45, "Bangladesh", 2};
constinit const TKvLanguageIdent LANGID_BANGLA_INDIA = {0x0445, "bn", 0x45, "IN", 1};
constinit const TKvLanguageIdent LANGID_BASHKIR_RUSSIA = {0x046D, "ba", 0x6D, "RU", 1};
constinit const TKvLanguageIdent LANGID_BASQUE_BASQUE = {0x042D, "Basque", 0x2D, "Basque", 1};
constinit const TKvLanguageIdent LANGID_BELARUSIAN_BELARUS = {0x0423, "be", 0x23, "BY", 1};
constinit const TKvLanguageIdent LANGID_BOSNIAN_NEUTRAL = {0x781A, "bs", 0x00, "", 0};
constinit const TKvLanguageIdent LANGID_BOSNIAN_BOSNIA_HERZEGOVINA_CYRILLIC = {0x201A, "bs", 0x1A, "BA", 8};
constinit const TKvLanguageIdent LANGID_BOSNIAN_BOSNIA_HERZEGOVINA_LATIN = {0x141A, "bs", 0x1A, "BA", 5};
constinit const TKvLanguageIdent LANGID_BRETON_FRANCE = {0x047E, "br", 0x7E, "FR", 1};
constinit const TKvLanguageIdent LANGID_BULGARIAN_BULGARIA = {0x0402, "bg", 0x02, "BG", 1};
constinit const TKvLanguageIdent LANGID_CENTRAL_KURDISH_IRAQ = {0x0492, "ku", 0x92, "IQ", 1};
constinit const TKvLanguageIdent LANGID_CHEROKEE_CHEROKEE = {0x045C, "chr", 0x5C, "Cher", 1};
constinit const TKvLanguageIdent LANGID_CATALAN_CATALAN = {0x0403, "ca", 0x03, "ES", 1};
constinit const TKvLanguageIdent LANGID_CHINESE_HONGKONG = {0x0C04, "zh", 0x04, "HK", 3};
constinit const TKvLanguageIdent LANGID_CHINESE_MACAU = {0x1404, "zh", 0x04, "MO", 5};
constinit const TKvLanguageIdent LANGID_CHINESE_SINGAPORE = {0x1004, "zh", 0x04, "SG", 4};
constinit const TKvLanguageIdent LANGID_CHINESE_SIMPLIFIED = {0x0004, "zh", 0x04, "Hans", 2};
constinit const TKvLanguageIdent LANGID_CHINESE_TRADITIONAL = {0x7C04, "zh", 0x00, "Hant", 1};
constinit const TKvLanguageIdent LANGID_CORSICAN_FRANCE = {0x0483, "co", 0x83, "FR", 1};
constinit const TKvLanguageIdent LANGID_CROATIAN_NEUTRAL = {0x001A, "hr", 0x1A, "", 0};
constinit const TKvLanguageIdent LANGID_CROATIAN_BOSNIA_HERZEGOVINA_LATIN = {0x101A, "hr", 0x1A, "BA", 4};
constinit const TKvLanguageIdent LANGID_CROATIAN_CROATIA = {0x041A, "hr", 0x1A, "HR", 1};
constinit const TKvLanguageIdent LANGID_CZECH_CZECH_REPUBLIC = {0x0405, "cs", 0x05, "CZ", 1};
constinit const TKvLanguageIdent LANGID_DANISH_DENMARK = {0x0406, "da", 0x06, "DK", 1};
constinit const TKvLanguageIdent LANGID_DARI_AFGHANISTAN = {0x048C, "prs", 0x8C, "AF", 1};
constinit const TKvLanguageIdent LANGID_DIVEHI_MALDIVES = {0x0465, "dv", 0x65, "MV", 1};
constinit const TKvLanguageIdent LANGID_DUTCH_BELGIAN = {0x0813, "nl", 0x13, "BE", 2};
constinit const TKvLanguageIdent LANGID_DUTCH = {0x0413, "nl", 0x13, "NL", 1};
constinit const TKvLanguageIdent LANGID_ENGLISH_AUS = {0x0C09, "en", 0x09, "AU", 3};
constinit const TKvLanguageIdent LANGID_ENGLISH_BELIZE = {0x2809, "en", 0x09, "BZ", 10};
constinit const TKvLanguageIdent LANGID_ENGLISH_CAN = {0x1009, "en", 0x09, "CA", 4};
constinit const TKvLanguageIdent LANGID_ENGLISH_CARIBBEAN = {0x2409, "en", 0x09, "029", 9};
constinit const TKvLanguageIdent LANGID_ENGLISH_INDIA = {0x4009, "en", 0x09, "IN", 16};
constinit const TKvLanguageIdent LANGID_ENGLISH_EIRE = {0x1809, "en", 0x09, "IE", 6};
constinit const TKvLanguageIdent LANGID_ENGLISH_IRELAND = {0x1809, "en", 0x09, "IE", 6};
constinit const TKvLanguageIdent LANGID_ENGLISH_JAMAICA = {0x2009, "en", 0x09, "JM", 8};
constinit const TKvLanguageIdent LANGID_ENGLISH_MALAYSIA = {0x4409, "en", 0x09, "MY", 17};
constinit const TKvLanguageIdent LANGID_ENGLISH_NZ = {0x1409, "en", 0x09, "NZ", 5};
constinit const TKvLanguageIdent LANGID_ENGLISH_PHILIPPINES = {0x3409, "en", 0x09, "PH", 13};
constinit const TKvLanguageIdent LANGID_ENGLISH_SINGAPORE = {0x4809, "en", 0x09, "SG", 18};
constinit const TKvLanguageIdent LANGID_ENGLISH_SOUTH_AFRICA = {0x1C09, "en", 0x09, "ZA", 7};
constinit const TKvLanguageIdent LANGID_ENGLISH_TRINIDAD = {0x2C09, "en", 0x09, "TT", 11};
constinit const TKvLanguageIdent LANGID_ENGLISH_UK = {0x0809, "en", 0x09, "GB", 2};
constinit const TKvLanguageIdent LANGID_ENGLISH_US = {0x0409, "en", 0x09, "US", 1};
constinit const TKvLanguageIdent LANGID_ENGLISH_ZIMBABWE = {0x3009, "en", 0x09, "ZW", 12};
constinit const TKvLanguageIdent LANGID_ESTONIAN_ESTONIA = {0x0425, "et", 0x25, "EE", 1};
constinit const TKvLanguageIdent LANGID_FAEROESE_FAROE_ISLANDS = {0x0438, "fo", 0x38, "FO", 1};
constinit const TKvLanguageIdent LANGID_FILIPINO_PHILIPPINES = {0x0464, "fil", 0x64, "PH", 1};
constinit const TKvLanguageIdent LANGID_FINNISH_FINLAND = {0x040B, "fi", 0x0B, "FI", 1};
constinit const TKvLanguageIdent LANGID_FRENCH_BELGIAN = {0x080C, "fr", 0x0C, "BE", 2};
constinit const TKvLanguageIdent LANGID_FRENCH_CANADIAN = {0x0C0C, "fr", 0x0C, "CA", 3};
constinit const TKvLanguageIdent LANGID_FRENCH = {0x040C, "fr", 0x0C, "FR", 1};
constinit const TKvLanguageIdent LANGID_FRENCH_LUXEMBOURG = {0x140C, "fr", 0x0C, "LU", 5};
constinit const TKvLanguageIdent LANGID_FRENCH_MONACO = {0x180C, "fr", 0x0C, "MC", 6};
constinit const TKvLanguageIdent LANGID_FRENCH_SWISS = {0x100C, "fr", 0x0C, "CH", 4};
constinit const TKvLanguageIdent LANGID_FRISIAN_NETHERLANDS = {0x0462, "fy", 0x62, "NL", 1};
constinit const TKvLanguageIdent LANGID_GALICIAN_GALICIAN = {0x0456, "gl", 0x56, "ES", 1};
constinit const TKvLanguageIdent LANGID_GEORGIAN_GEORGIA = {0x0437, "ka", 0x37, "GE", 1};
constinit const TKvLanguageIdent LANGID_GERMAN_AUSTRIAN = {0x0C07, "de", 0x07, "AT", 3};
constinit const TKvLanguageIdent LANGID_GERMAN = {0x0407, "de", 0x07, "DE", 1};
constinit const TKvLanguageIdent LANGID_GERMAN_LIECHTENSTEIN = {0x1407, "de", 0x07, "LI", 5};
constinit const TKvLanguageIdent LANGID_GERMAN_LUXEMBOURG = {0x1007, "de", 0x07, "LU", 4};
constinit const TKvLanguageIdent LANGID_GERMAN_SWISS = {0x0807, "de", 0x07, "CH", 2};
constinit const TKvLanguageIdent LANGID_GREEK_GREECE = {0x0408, "el", 0x08, "GR", 1};
constinit const TKvLanguageIdent LANGID_GREENLANDIC_GREENLAND = {0x046F, "kl", 0x6F, "GL", 1};
constinit const TKvLanguageIdent LANGID_GUJARATI_INDIA = {0x0447, "gu", 0x47, "IN", 1};
constinit const TKvLanguageIdent LANGID_HAUSA_NIGERIA_LATIN = {0x0468, "ha", 0x68, "NG", 1};
constinit const TKvLanguageIdent LANGID_HAWAIIAN_US = {0x0475, "haw", 0x75, "US", 1};
constinit const TKvLanguageIdent LANGID_HEBREW_ISRAEL = {0x040D, "he", 0x0D, "IL", 1};
constinit const TKvLanguageIdent LANGID_HINDI_INDIA = {0x0439, "hi", 0x39, "IN", 1};
constinit const TKvLanguageIdent LANGID_HUNGARIAN_HUNGARY = {0x040E, "hu", 0x0E, "HU", 1};
constinit const TKvLanguageIdent LANGID_ICELANDIC_ICELAND = {0x040F, "is", 0x0F, "IS", 1};
constinit const TKvLanguageIdent LANGID_IGBO_NIGERIA = {0x0470, "ig", 0x70, "NG", 1};
constinit const TKvLanguageIdent LANGID_INDONESIAN_INDONESIA = {0x0421, "id", 0x21, "ID", 1};
constinit const TKvLanguageIdent LANGID_INUKTITUT_CANADA_LATIN = {0x085D, "iu", 0x5D, "CA", 2};
constinit const TKvLanguageIdent LANGID_INUKTITUT_CANADA = {0x045D, "iu", 0x5D, "CA", 1};
constinit const TKvLanguageIdent LANGID_IRISH_IRELAND = {0x083C, "ga", 0x3C, "IE", 2};
constinit const TKvLanguageIdent LANGID_XHOSA_SOUTH_AFRICA = {0x0434, "xh", 0x34, "ZA", 1};
constinit const TKvLanguageIdent LANGID_ZULU_SOUTH_AFRICA = {0x0435, "zu", 0x35, "ZA", 1};
constinit const TKvLanguageIdent LANGID_ITALIAN = {0x0410, "it", 0x10, "IT", 1};
constinit const TKvLanguageIdent LANGID_ITALIAN_SWISS = {0x0810, "it", 0x10, "CH", 2};
constinit const TKvLanguageIdent LANGID_JAPANESE_JAPAN = {0x0411, "ja", 0x11, "JP", 1};
constinit const TKvLanguageIdent LANGID_KANNADA_INDIA = {0x044B, "kn", 0x4B, "IN", 1};
constinit const TKvLanguageIdent LANGID_KAZAK_KAZAKHSTAN = {0x043F, "kk", 0x3F, "KZ", 1};
constinit const TKvLanguageIdent LANGID_KHMER_CAMBODIA = {0x0453, "kh", 0x53, "KH", 1};
constinit const TKvLanguageIdent LANGID_KICHE_GUATEMALA = {0x0486, "qut", 0x86, "GT", 1};
constinit const TKvLanguageIdent LANGID_KINYARWANDA_RWANDA = {0x0487, "rw", 0x87, "RW", 1};
constinit const TKvLanguageIdent LANGID_KONKANI_INDIA = {0x0457, "kok", 0x57, "IN", 1};
constinit const TKvLanguageIdent LANGID_KOREAN = {0x0412, "ko", 0x12, "KR", 1};
constinit const TKvLanguageIdent LANGID_KYRGYZ_KYRGYZSTAN = {0x0440, "ky", 0x40, "KG", 1};
constinit const TKvLanguageIdent LANGID_LAO_LAO = {0x0454, "lo", 0x54, "LA", 1};
constinit const TKvLanguageIdent LANGID_LATVIAN_LATVIA = {0x0426, "lv", 0x26, "LV", 1};
constinit const TKvLanguageIdent LANGID_LITHUANIAN_LITHUANIA = {0x0427, "lt", 0x27, "LT", 1};
constinit const TKvLanguageIdent LANGID_LOWER_SORBIAN_GERMANY = {0x082E, "dsb", 0x2E, "DE", 2};
constinit const TKvLanguageIdent LANGID_LUXEMBOURGISH_LUXEMBOURG = {0x046E, "lb", 0x6E, "LU", 1};
constinit const TKvLanguageIdent LANGID_MACEDONIAN_MACEDONIA = {0x042F, "mk", 0x2F, "MK", 1};
constinit const TKvLanguageIdent LANGID_MALAY_BRUNEI_DARUSSALAM = {0x083E, "ms", 0x3E, "BN", 2};
constinit const TKvLanguageIdent LANGID_MALAY_MALAYSIA = {0x043E, "ms", 0x3E, "MY", 1};
constinit const TKvLanguageIdent LANGID_MALAYALAM_INDIA = {0x044C, "ml", 0x4C, "IN", 1};
constinit const TKvLanguageIdent LANGID_MALTESE_MALTA = {0x043A, "mt", 0x3A, "MT", 1};
constinit const TKvLanguageIdent LANGID_MAORI_NEW_ZEALAND = {0x0481, "mi", 0x81, "NZ", 1};
constinit const TKvLanguageIdent LANGID_MAPUDUNGUN_CHILE = {0x047A, "arn", 0x7A, "CL", 1};
constinit const TKvLanguageIdent LANGID_MARATHI_INDIA = {0x044E, "mr", 0x4E, "IN", 1};
constinit const TKvLanguageIdent LANGID_MOHAWK_MOHAWK = {0x047C, "moh", 0x7C, "CA", 1};
constinit const TKvLanguageIdent LANGID_MONGOLIAN_CYRILLIC_MONGOLIA = {0x0450, "mn", 0x50, "MN", 1};
constinit const TKvLanguageIdent LANGID_MONGOLIAN_PRC = {0x0850, "mn", 0x50, "MN", 2};
constinit const TKvLanguageIdent LANGID_NEPALI_NEPAL = {0x0461, "ne", 0x61, "NP", 1};
constinit const TKvLanguageIdent LANGID_NEPALI_INDIA = {0x0461, "ne", 0x61, "IN", 2};
constinit const TKvLanguageIdent LANGID_NORWEGIAN_BOKMAL = {0x0414, "no", 0x14, "NO", 1};
constinit const TKvLanguageIdent LANGID_NORWEGIAN_NYNORSK = {0x0814, "no", 0x14, "NO", 2};
constinit const TKvLanguageIdent LANGID_OCCITAN_FRANCE = {0x0482, "oc", 0x82, "FR", 1};
constinit const TKvLanguageIdent LANGID_ORIYA_INDIA = {0x0448, "or", 0x48, "IN", 1};
constinit const TKvLanguageIdent LANGID_PASHTO_AFGHANISTAN = {0x0463, "ps", 0x63, "AF", 1};
constinit const TKvLanguageIdent LANGID_PERSIAN_IRAN = {0x0429, "fa", 0x29, "IR", 1};
constinit const TKvLanguageIdent LANGID_POLISH_POLAND = {0x0415, "pl", 0x15, "PL", 1};
constinit const TKvLanguageIdent LANGID_PORTUGUESE_BRAZILIAN = {0x0416, "pt", 0x16, "BR", 1};
constinit const TKvLanguageIdent LANGID_PORTUGUESE = {0x0816, "pt", 0x16, "PT", 2};
constinit const TKvLanguageIdent LANGID_PULAR_SENEGAL = {0x0867, "ff", 0x67, "SN", 2};
constinit const TKvLanguageIdent LANGID_PUNJABI_INDIA = {0x0446, "pa", 0x46, "IN", 1};
constinit const TKvLanguageIdent LANGID_PUNJABI_PAKISTAN = {0x0846, "pa", 0x46, "PK", 2};
constinit const TKvLanguageIdent LANGID_QUECHUA_BOLIVIA = {0x046B, "quz", 0x6B, "BO", 1};
constinit const TKvLanguageIdent LANGID_QUECHUA_ECUADOR = {0x086B, "quz", 0x6B, "EC", 2};
constinit const TKvLanguageIdent LANGID_QUECHUA_PERU = {0x0C6B, "quz", 0x6B, "PE", 3};
constinit const TKvLanguageIdent LANGID_ROMANIAN_ROMANIA = {0x0418, "ro", 0x18, "RO", 1};
constinit const TKvLanguageIdent LANGID_ROMANSH_SWITZERLAND = {0x0417, "rm", 0x17, "CH", 1};
constinit const TKvLanguageIdent LANGID_RUSSIAN_RUSSIA = {0x0419, "ru", 0x19, "RU", 1};
constinit const TKvLanguageIdent LANGID_SAKHA_RUSSIA = {0x0485, "sah", 0x85, "RU", 1};
constinit const TKvLanguageIdent LANGID_SAMI_INARI_FINLAND = {0x243B, "smn", 0x3B, "FI", 9};
constinit const TKvLanguageIdent LANGID_SAMI_LULE_NORWAY = {0x103B, "smj", 0x3B, "NO", 4};
constinit const TKvLanguageIdent LANGID_SAMI_LULE_SWEDEN = {0x143B, "smj", 0x3B, "SE", 5};
constinit const TKvLanguageIdent LANGID_SAMI_NORTHERN_FINLAND = {0x0C3B, "sej", 0x3B, "FI", 3};
constinit const TKvLanguageIdent LANGID_SAMI_NORTHERN_NORWAY = {0x043B, "sej", 0x3B, "NO", 1};
constinit const TKvLanguageIdent LANGID_SAMI_NORTHERN_SWEDEN = {0x083B, "sej", 0x3B, "SE", 2};
constinit const TKvLanguageIdent LANGID_SAMI_SKOLT_FINLAND = {0x203B, "sms", 0x3B, "FI", 8};
constinit const TKvLanguageIdent LANGID_SAMI_SOUTHERN_NORWAY = {0x183B, "sma", 0x3B, "NO", 6};
constinit const TKvLanguageIdent LANGID_SAMI_SOUTHERN_SWEDEN = {0x1C3B, "sma", 0x3B, "SE", 7};
constinit const TKvLanguageIdent LANGID_SANSKRIT_INDIA = {0x044F, "sa", 0x4F, "IN", 1};
constinit const TKvLanguageIdent LANGID_SERBIAN_NEUTRAL = {0x7C1A, "sr", 0x00, "", 0};
constinit const TKvLanguageIdent LANGID_SERBIAN_BOSNIA_HERZEGOVINA_CYRILLIC = {0x1C1A, "sr", 0x00, "BA", 7};
constinit const TKvLanguageIdent LANGID_SERBIAN_BOSNIA_HERZEGOVINA_LATIN = {0x181A, "sr", 0x00, "BA", 6};
constinit const TKvLanguageIdent LANGID_SERBIAN_CROATIA = {0x181A, "sr", 0x00, "HR", 1};
constinit const TKvLanguageIdent LANGID_SERBIAN_CYRILLIC = {0x0C1A, "sr", 0x00, "CS", 3};
constinit const TKvLanguageIdent LANGID_SERBIAN_LATIN = {0x081A, "sr", 0x00, "CS", 2};
constinit const TKvLanguageIdent LANGID_SOTHO_NORTHERN_SOUTH_AFRICA = {0x046C, "nso", 0x6C, "ZA", 1};
constinit const TKvLanguageIdent LANGID_TSWANA_BOTSWANA = {0x0832, "tn", 0x32, "BW", 2};
constinit const TKvLanguageIdent LANGID_TSWANA_SOUTH_AFRICA = {0x0432, "tn", 0x32, "ZA", 1};
constinit const TKvLanguageIdent LANGID_SINDHI_PAKISTAN = {0x0859, "sd", 0x59, "PK", 2};
constinit const TKvLanguageIdent LANGID_SINHALESE_SRI_LANKA = {0x045B, "si", 0x5B, "LK", 1};
constinit const TKvLanguageIdent LANGID_SLOVAK_SLOVAKIA = {0x041B, "sk", 0x1B, "SK", 1};
constinit const TKvLanguageIdent LANGID_SLOVENIAN_SLOVENIA = {0x0424, "sl", 0x24, "SI", 1};
constinit const TKvLanguageIdent LANGID_SPANISH_ARGENTINA = {0x2C0A, "es", 0x0A, "AR", 11};
constinit const TKvLanguageIdent LANGID_SPANISH_BOLIVIA = {0x400A, "es", 0x0A, "BO", 16};
constinit const TKvLanguageIdent LANGID_SPANISH_CHILE = {0x340A, "es", 0x0A, "CL", 13};
constinit const TKvLanguageIdent LANGID_SPANISH_COLOMBIA = {0x240A, "es", 0x0A, "CO", 9};
constinit const TKvLanguageIdent LANGID_SPANISH_COSTA_RICA = {0x140A, "es", 0x0A, "CR", 5};
constinit const TKvLanguageIdent LANGID_SPANISH_DOMINICAN_REPUBLIC = {0x1C0A, "es", 0x0A, "DO", 7};
constinit const TKvLanguageIdent LANGID_SPANISH_ECUADOR = {0x300A, "es", 0x0A, "EC", 12};
constinit const TKvLanguageIdent LANGID_SPANISH_EL_SALVADOR = {0x440A, "es", 0x0A, "SV", 17};
constinit const TKvLanguageIdent LANGID_SPANISH_GUATEMALA = {0x100A, "es", 0x0A, "GT", 4};
constinit const TKvLanguageIdent LANGID_SPANISH_HONDURAS = {0x480A, "es", 0x0A, "HN", 18};
constinit const TKvLanguageIdent LANGID_SPANISH_MEXICAN = {0x080A, "es", 0x0A, "MX", 2};
constinit const TKvLanguageIdent LANGID_SPANISH_NICARAGUA = {0x4C0A, "es", 0x0A, "NI", 19};
constinit const TKvLanguageIdent LANGID_SPANISH_PANAMA = {0x180A, "es", 0x0A, "PA", 6};
constinit const TKvLanguageIdent LANGID_SPANISH_PARAGUAY = {0x3C0A, "es", 0x0A, "PY", 15};
constinit const TKvLanguageIdent LANGID_SPANISH_PERU = {0x280A, "es", 0x0A, "PE", 10};
constinit const TKvLanguageIdent LANGID_SPANISH_PUERTO_RICO = {0x500A, "es", 0x0A, "PR", 20};
constinit const TKvLanguageIdent LANGID_SPANISH_MODERN = {0x0C0A, "es", 0x0A, "ES", 3};
constinit const TKvLanguageIdent LANGID_SPANISH = {0x040A, "es", 0x0A, "ES", 1};
constinit const TKvLanguageIdent LANGID_SPANISH_US = {0x540A, "es", 0x0A, "US", 21};
constinit const TKvLanguageIdent LANGID_SPANISH_URUGUAY = {0x380A, "es", 0x0A, "UY", 14};
constinit const TKvLanguageIdent LANGID_SPANISH_VENEZUELA = {0x200A, "es", 0x0A, "VE", 8};
constinit const TKvLanguageIdent LANGID_SWAHILI = {0x0441, "sw", 0x41, "KE", 1};
constinit const TKvLanguageIdent LANGID_SWEDISH_FINLAND = {0x081D, "sv", 0x1D, "FI", 2};
constinit const TKvLanguageIdent LANGID_SWEDISH = {0x041D, "sv", 0x1D, "SE", 1};
constinit const TKvLanguageIdent LANGID_SWEDISH_SWEDEN = {0x041D, "sv", 0x1D, "SE", 1};
constinit const TKvLanguageIdent LANGID_SYRIAC = {0x045A, "syr", 0x5A, "SY", 1};
constinit const TKvLanguageIdent LANGID_TAJIK_TAJIKISTAN = {0x0428, "tg", 0x28, "TJ", 1};
constinit const TKvLanguageIdent LANGID_TAMAZIGHT_ALGERIA_LATIN = {0x085F, "tzm", 0x5F, "DZ", 2};
constinit const TKvLanguageIdent LANGID_TAMIL_INDIA = {0x0449, "ta", 0x49, "IN", 1};
constinit const TKvLanguageIdent LANGID_TAMIL_SRI_LANKA = {0x0849, "ta", 0x49, "LK", 2};
constinit const TKvLanguageIdent LANGID_TATAR_RUSSIA = {0x0444, "tt", 0x44, "RU", 1};
constinit const TKvLanguageIdent LANGID_TELUGU_INDIA = {0x044A, "te", 0x4A, "IN", 1};
constinit const TKvLanguageIdent LANGID_THAI_THAILAND = {0x041E, "th", 0x1E, "TH", 1};
constinit const TKvLanguageIdent LANGID_TIBETAN_PRC = {0x0451, "bo", 0x51, "CN", 1};
constinit const TKvLanguageIdent LANGID_TIGRINYA_ERITREA = {0x0873, "ti", 0x73, "ER", 2};
constinit const TKvLanguageIdent LANGID_TIGRINYA_ETHIOPIA = {0x0473, "ti", 0x73, "ET", 1};
constinit const TKvLanguageIdent LANGID_TIGRIGNA_ERITREA = {0x0873, "ti", 0x73, "", 2};
constinit const TKvLanguageIdent LANGID_TURKISH_TURKEY = {0x041F, "tr", 0x1F, "TR", 1};
constinit const TKvLanguageIdent LANGID_TURKMEN_TURKMENISTAN = {0x0442, "tk", 0x42, "TM", 1};
constinit const TKvLanguageIdent LANGID_UKRAINIAN_UKRAINE = {0x0422, "uk", 0x22, "UA", 1};
constinit const TKvLanguageIdent LANGID_UPPER_SORBIAN_GERMANY = {0x042E, "hsb", 0x2E, "DE", 1};
constinit const TKvLanguageIdent LANGID_URDU_INDIA = {0x0820, "ur", 0x20, "", 2};
constinit const TKvLanguageIdent LANGID_URDU_PAKISTAN = {0x0420, "ur", 0x20, "PK", 1};
constinit const TKvLanguageIdent LANGID_UIGHUR_PRC = {0x0480, "ug", 0x80, "CN", 1};
constinit const TKvLanguageIdent LANGID_UZBEK_CYRILLIC = {0x0843, "uz", 0x43, "UZ", 2};
constinit const TKvLanguageIdent LANGID_UZBEK_LATIN = {0x0443, "uz", 0x43, "UZ", 1};
constinit const TKvLanguageIdent LANGID_VALENCIAN_VALENCIA = {0x0803, "ca", 0x03, "ES-Valencia", 2};
constinit const TKvLanguageIdent LANGID_VIETNAMESE_VIETNAM = {0x042A, "vi", 0x2A, "VN", 1};
constinit const TKvLanguageIdent LANGID_WELSH_UNITED_KINGDOM = {0x0452, "cy", 0x52, "GB", 1};
constinit const TKvLanguageIdent LANGID_WOLOF_SENEGAL = {0x0488, "wo", 0x88, "SN", 1};
constinit const TKvLanguageIdent LANGID_YI_PRC = {0x0478, "ii", 0x78, "CN", 1};
constinit const TKvLanguageIdent LANGID_YORUBA_NIGERIA = {0x046A, "yo", 0x6A, "NG", 1};

namespace {

bool SameAscii(std::string_view ACode, const String& AText) {
  if (ACode.size() != AText.size()) return false;
  for (size_t i = 0; i < ACode.size(); ++i) {
    Char a = static_cast<unsigned char>(ACode[i]);
    Char b = AText[i];
    if (a >= u'a' && a <= u'z') a = static_cast<Char>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<Char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

template <class TMatch>
PKvLanguageIdent FindPreferringSubLang1(TMatch AMatch) {
  PKvLanguageIdent LResult = nullptr;
  for (PKvLanguageIdent LRow : KvLanguageIdents()) {
    if (!AMatch(*LRow)) continue;
    LResult = LRow;
    if (LRow->SubLangId == 1) break;
  }
  return LResult;
}

}  // namespace

const std::vector<PKvLanguageIdent>& KvLanguageIdents() {
  static const std::vector<PKvLanguageIdent> LRows = {
      &LANGID_CUSTOM_DEFAULT,
      &LANGID_UI_CUSTOM_DEFAULT,
      &LANGID_INVARIANT,
      &LANGID_NEUTRAL,
      &LANGID_SYS_DEFAULT,
      &LANGID_CUSTOM_UNSPECIFIED,
      &LANGID_DEFAULT,
      &LANGID_AFRIKAANS_SOUTH_AFRICA,
      &LANGID_ALBANIAN_ALBANIA,
      &LANGID_ALSATIAN_FRANCE,
      &LANGID_AMHARIC_ETHIOPIA,
      &LANGID_ARABIC_ALGERIA,
      &LANGID_ARABIC_BAHRAIN,
      &LANGID_ARABIC_EGYPT,
      &LANGID_ARABIC_IRAQ,
      &LANGID_ARABIC_JORDAN,
      &LANGID_ARABIC_KUWAIT,
      &LANGID_ARABIC_LEBANON,
      &LANGID_ARABIC_LIBYA,
      &LANGID_ARABIC_MOROCCO,
      &LANGID_ARABIC_OMAN,
      &LANGID_ARABIC_QATAR,
      &LANGID_ARABIC_SAUDI_ARABIA,
      &LANGID_ARABIC_SYRIA,
      &LANGID_ARABIC_TUNISIA,
      &LANGID_ARABIC_UAE,
      &LANGID_ARABIC_YEMEN,
      &LANGID_ARMENIAN_ARMENIA,
      &LANGID_ASSAMESE_INDIA,
      &LANGID_AZERI_CYRILLIC,
      &LANGID_AZERI_LATIN,
      &LANGID_BANGLA_BANGLADESH,
      &LANGID_BANGLA_INDIA,
      &LANGID_BASHKIR_RUSSIA,
      &LANGID_BASQUE_BASQUE,
      &LANGID_BELARUSIAN_BELARUS,
      &LANGID_BOSNIAN_NEUTRAL,
      &LANGID_BOSNIAN_BOSNIA_HERZEGOVINA_CYRILLIC,
      &LANGID_BOSNIAN_BOSNIA_HERZEGOVINA_LATIN,
      &LANGID_BRETON_FRANCE,
      &LANGID_BULGARIAN_BULGARIA,
      &LANGID_CENTRAL_KURDISH_IRAQ,
      &LANGID_CHEROKEE_CHEROKEE,
      &LANGID_CATALAN_CATALAN,
      &LANGID_CHINESE_HONGKONG,
      &LANGID_CHINESE_MACAU,
      &LANGID_CHINESE_SINGAPORE,
      &LANGID_CHINESE_SIMPLIFIED,
      &LANGID_CHINESE_TRADITIONAL,
      &LANGID_CORSICAN_FRANCE,
      &LANGID_CROATIAN_NEUTRAL,
      &LANGID_CROATIAN_BOSNIA_HERZEGOVINA_LATIN,
      &LANGID_CROATIAN_CROATIA,
      &LANGID_CZECH_CZECH_REPUBLIC,
      &LANGID_DANISH_DENMARK,
      &LANGID_DARI_AFGHANISTAN,
      &LANGID_DIVEHI_MALDIVES,
      &LANGID_DUTCH_BELGIAN,
      &LANGID_DUTCH,
      &LANGID_ENGLISH_AUS,
      &LANGID_ENGLISH_BELIZE,
      &LANGID_ENGLISH_CAN,
      &LANGID_ENGLISH_CARIBBEAN,
      &LANGID_ENGLISH_INDIA,
      &LANGID_ENGLISH_EIRE,
      &LANGID_ENGLISH_IRELAND,
      &LANGID_ENGLISH_JAMAICA,
      &LANGID_ENGLISH_MALAYSIA,
      &LANGID_ENGLISH_NZ,
      &LANGID_ENGLISH_PHILIPPINES,
      &LANGID_ENGLISH_SINGAPORE,
      &LANGID_ENGLISH_SOUTH_AFRICA,
      &LANGID_ENGLISH_TRINIDAD,
      &LANGID_ENGLISH_UK,
      &LANGID_ENGLISH_US,
      &LANGID_ENGLISH_ZIMBABWE,
      &LANGID_ESTONIAN_ESTONIA,
      &LANGID_FAEROESE_FAROE_ISLANDS,
      &LANGID_FILIPINO_PHILIPPINES,
      &LANGID_FINNISH_FINLAND,
      &LANGID_FRENCH_BELGIAN,
      &LANGID_FRENCH_CANADIAN,
      &LANGID_FRENCH,
      &LANGID_FRENCH_LUXEMBOURG,
      &LANGID_FRENCH_MONACO,
      &LANGID_FRENCH_SWISS,
      &LANGID_FRISIAN_NETHERLANDS,
      &LANGID_GALICIAN_GALICIAN,
      &LANGID_GEORGIAN_GEORGIA,
      &LANGID_GERMAN_AUSTRIAN,
      &LANGID_GERMAN,
      &LANGID_GERMAN_LIECHTENSTEIN,
      &LANGID_GERMAN_LUXEMBOURG,
      &LANGID_GERMAN_SWISS,
      &LANGID_GREEK_GREECE,
      &LANGID_GREENLANDIC_GREENLAND,
      &LANGID_GUJARATI_INDIA,
      &LANGID_HAUSA_NIGERIA_LATIN,
      &LANGID_HAWAIIAN_US,
      &LANGID_HEBREW_ISRAEL,
      &LANGID_HINDI_INDIA,
      &LANGID_HUNGARIAN_HUNGARY,
      &LANGID_ICELANDIC_ICELAND,
      &LANGID_IGBO_NIGERIA,
      &LANGID_INDONESIAN_INDONESIA,
      &LANGID_INUKTITUT_CANADA_LATIN,
      &LANGID_INUKTITUT_CANADA,
      &LANGID_IRISH_IRELAND,
      &LANGID_XHOSA_SOUTH_AFRICA,
      &LANGID_ZULU_SOUTH_AFRICA,
      &LANGID_ITALIAN,
      &LANGID_ITALIAN_SWISS,
      &LANGID_JAPANESE_JAPAN,
      &LANGID_KANNADA_INDIA,
      &LANGID_KAZAK_KAZAKHSTAN,
      &LANGID_KHMER_CAMBODIA,
      &LANGID_KICHE_GUATEMALA,
      &LANGID_KINYARWANDA_RWANDA,
      &LANGID_KONKANI_INDIA,
      &LANGID_KOREAN,
      &LANGID_KYRGYZ_KYRGYZSTAN,
      &LANGID_LAO_LAO,
      &LANGID_LATVIAN_LATVIA,
      &LANGID_LITHUANIAN_LITHUANIA,
      &LANGID_LOWER_SORBIAN_GERMANY,
      &LANGID_LUXEMBOURGISH_LUXEMBOURG,
      &LANGID_MACEDONIAN_MACEDONIA,
      &LANGID_MALAY_BRUNEI_DARUSSALAM,
      &LANGID_MALAY_MALAYSIA,
      &LANGID_MALAYALAM_INDIA,
      &LANGID_MALTESE_MALTA,
      &LANGID_MAORI_NEW_ZEALAND,
      &LANGID_MAPUDUNGUN_CHILE,
      &LANGID_MARATHI_INDIA,
      &LANGID_MOHAWK_MOHAWK,
      &LANGID_MONGOLIAN_CYRILLIC_MONGOLIA,
      &LANGID_MONGOLIAN_PRC,
      &LANGID_NEPALI_NEPAL,
      &LANGID_NEPALI_INDIA,
      &LANGID_NORWEGIAN_BOKMAL,
      &LANGID_NORWEGIAN_NYNORSK,
      &LANGID_OCCITAN_FRANCE,
      &LANGID_ORIYA_INDIA,
      &LANGID_PASHTO_AFGHANISTAN,
      &LANGID_PERSIAN_IRAN,
      &LANGID_POLISH_POLAND,
      &LANGID_PORTUGUESE_BRAZILIAN,
      &LANGID_PORTUGUESE,
      &LANGID_PULAR_SENEGAL,
      &LANGID_PUNJABI_INDIA,
      &LANGID_PUNJABI_PAKISTAN,
      &LANGID_QUECHUA_BOLIVIA,
      &LANGID_QUECHUA_ECUADOR,
      &LANGID_QUECHUA_PERU,
      &LANGID_ROMANIAN_ROMANIA,
      &LANGID_ROMANSH_SWITZERLAND,
      &LANGID_RUSSIAN_RUSSIA,
      &LANGID_SAKHA_RUSSIA,
      &LANGID_SAMI_INARI_FINLAND,
      &LANGID_SAMI_LULE_NORWAY,
      &LANGID_SAMI_LULE_SWEDEN,
      &LANGID_SAMI_NORTHERN_FINLAND,
      &LANGID_SAMI_NORTHERN_NORWAY,
      &LANGID_SAMI_NORTHERN_SWEDEN,
      &LANGID_SAMI_SKOLT_FINLAND,
      &LANGID_SAMI_SOUTHERN_NORWAY,
      &LANGID_SAMI_SOUTHERN_SWEDEN,
      &LANGID_SANSKRIT_INDIA,
      &LANGID_SERBIAN_NEUTRAL,
      &LANGID_SERBIAN_BOSNIA_HERZEGOVINA_CYRILLIC,
      &LANGID_SERBIAN_BOSNIA_HERZEGOVINA_LATIN,
      &LANGID_SERBIAN_CROATIA,
      &LANGID_SERBIAN_CYRILLIC,
      &LANGID_SERBIAN_LATIN,
      &LANGID_SOTHO_NORTHERN_SOUTH_AFRICA,
      &LANGID_TSWANA_BOTSWANA,
      &LANGID_TSWANA_SOUTH_AFRICA,
      &LANGID_SINDHI_PAKISTAN,
      &LANGID_SINHALESE_SRI_LANKA,
      &LANGID_SLOVAK_SLOVAKIA,
      &LANGID_SLOVENIAN_SLOVENIA,
      &LANGID_SPANISH_ARGENTINA,
      &LANGID_SPANISH_BOLIVIA,
      &LANGID_SPANISH_CHILE,
      &LANGID_SPANISH_COLOMBIA,
      &LANGID_SPANISH_COSTA_RICA,
      &LANGID_SPANISH_DOMINICAN_REPUBLIC,
      &LANGID_SPANISH_ECUADOR,
      &LANGID_SPANISH_EL_SALVADOR,
      &LANGID_SPANISH_GUATEMALA,
      &LANGID_SPANISH_HONDURAS,
      &LANGID_SPANISH_MEXICAN,
      &LANGID_SPANISH_NICARAGUA,
      &LANGID_SPANISH_PANAMA,
      &LANGID_SPANISH_PARAGUAY,
      &LANGID_SPANISH_PERU,
      &LANGID_SPANISH_PUERTO_RICO,
      &LANGID_SPANISH_MODERN,
      &LANGID_SPANISH,
      &LANGID_SPANISH_US,
      &LANGID_SPANISH_URUGUAY,
      &LANGID_SPANISH_VENEZUELA,
      &LANGID_SWAHILI,
      &LANGID_SWEDISH_FINLAND,
      &LANGID_SWEDISH,
      &LANGID_SWEDISH_SWEDEN,
      &LANGID_SYRIAC,
      &LANGID_TAJIK_TAJIKISTAN,
      &LANGID_TAMAZIGHT_ALGERIA_LATIN,
      &LANGID_TAMIL_INDIA,
      &LANGID_TAMIL_SRI_LANKA,
      &LANGID_TATAR_RUSSIA,
      &LANGID_TELUGU_INDIA,
      &LANGID_THAI_THAILAND,
      &LANGID_TIBETAN_PRC,
      &LANGID_TIGRINYA_ERITREA,
      &LANGID_TIGRINYA_ETHIOPIA,
      &LANGID_TIGRIGNA_ERITREA,
      &LANGID_TURKISH_TURKEY,
      &LANGID_TURKMEN_TURKMENISTAN,
      &LANGID_UKRAINIAN_UKRAINE,
      &LANGID_UPPER_SORBIAN_GERMANY,
      &LANGID_URDU_INDIA,
      &LANGID_URDU_PAKISTAN,
      &LANGID_UIGHUR_PRC,
      &LANGID_UZBEK_CYRILLIC,
      &LANGID_UZBEK_LATIN,
      &LANGID_VALENCIAN_VALENCIA,
      &LANGID_VIETNAMESE_VIETNAM,
      &LANGID_WELSH_UNITED_KINGDOM,
      &LANGID_WOLOF_SENEGAL,
      &LANGID_YI_PRC,
      &LANGID_YORUBA_NIGERIA,
  };
  return LRows;
}

PKvLanguageIdent KvGetLanguage(const String& ALanguage, bool ARaiseIfMissing) {
  PKvLanguageIdent LResult =
      FindPreferringSubLang1([&](const TKvLanguageIdent& R) { return SameAscii(R.PrimLanguage.View(), ALanguage); });
  if (!LResult && ARaiseIfMissing) throw Exception(Format(SNoLanguage, {ALanguage}));
  return LResult;
}

PKvLanguageIdent KvGetLanguage(const String& ALanguage, const String& ARegion, bool ARaiseIfMissing) {
  if (ARegion.empty()) return KvGetLanguage(ALanguage, ARaiseIfMissing);
  for (PKvLanguageIdent LRow : KvLanguageIdents())
    if (SameAscii(LRow->PrimLanguage.View(), ALanguage) && SameAscii(LRow->SubLanguage.View(), ARegion)) return LRow;
  if (ARaiseIfMissing) throw Exception(Format(SNoLanguageRegion, {ALanguage, ARegion}));
  return nullptr;
}

PKvLanguageIdent KvGetLanguage(Cardinal ALCID, bool ARaiseIfMissing) {
  PKvLanguageIdent LResult = FindPreferringSubLang1([&](const TKvLanguageIdent& R) { return R.LocaleId == ALCID; });
  if (!LResult && ARaiseIfMissing) throw Exception(Format(SNoLanguageForLocale, {static_cast<Int64>(ALCID)}));
  return LResult;
}

}  // namespace Korvane
