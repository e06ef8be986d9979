// The named character references the decoder knows: the HTML 4.01 set and
// apos. Generated once from the HTML 4.01 entity lists; kept sorted by key.
// Private to the library and its tests.
#pragma once

#include <cstdint>

namespace Korvane {

// Maps the name in a character reference to one UTF-16 unit. A name is folded into a 32-bit key by
// KvXMLEntityKey, KvXMLEntityIndex turns that key into a row number or -1, and the row in
// cKvXMLEntities gives the character. The fold loses information, so different names can share a
// key, and a row found this way is only a candidate until its Name has been compared with the
// input. Keys, row order and the switch's row numbers depend on one another and have to change
// together. Everything is constant data or a pure function, so there is no setup and no shared
// state to guard.
struct TKvXMLEntity {
  // Holds exactly what KvXMLEntityKey yields for Name. A name of up to four units can be read
  // straight from the key, as in 0x62657461 for beta (62 65 74 61). From the fifth unit on, bytes
  // are sums and no longer show the letters.
  uint32_t Key;
  // Zero-terminated, without the ampersand and semicolon of a reference, and case-sensitive. It
  // points at a string literal, so it lives as long as the program and nobody frees it. The row
  // keeps no length: an exact comparison must check that this text ends where the input name ends,
  // as well as that the units agree.
  const char16_t* Name;
  // One unit is enough because each value in the table lies in the Basic Multilingual Plane, the
  // highest being 0x2666. A character past 0xFFFF would need a surrogate pair and does not fit
  // this field.
  char16_t Value;
};

// Folds a name of up to 8 units into 32 bits: byte i (from the top) is the
// sum of the low bytes of units i and 7 - i.
constexpr uint32_t KvXMLEntityKey(const char16_t* AName, int ALength) {
  // Zero-filled, so positions past the end of a short name add nothing to the sums below. With a
  // length of zero AName is never read and the key is 0, which no row has.
  uint8_t c[8] = {};
  // Both bounds matter: the first keeps the read inside the name, the second keeps the write
  // inside c. Units past the eighth are dropped, so a longer name that begins with thetasym gets
  // the key of thetasym itself. The mask also drops the high byte of each unit, so U+0161 counts
  // as 0x61, the letter a. Neither kind of name is told apart by its key.
  for (int i = 0; i < ALength && i < 8; ++i) c[i] = static_cast<uint8_t>(AName[i] & 0xFF);
  // Each sum is cut back to a byte before it is shifted, so a carry cannot spill into the
  // neighbouring byte: 0xE9 + 0x6D is 0x156 and leaves 0x56. The widening to 32 bits comes before
  // the shift because a byte of 0x80 or more, moved up by 24, would not fit a signed int. For
  // Alpha the bytes are 41, 6C, 70 and 68 + 61 = C9, giving 0x416C70C9. Addition ignores order, so
  // the misspelt Alpah gives the same key.
  return uint32_t(uint8_t(c[0] + c[7])) << 24 | uint32_t(uint8_t(c[1] + c[6])) << 16 |
         uint32_t(uint8_t(c[2] + c[5])) << 8 | uint32_t(uint8_t(c[3] + c[4]));
}

// Sorted by the numeric key, which is not alphabetical order: capitals come before small letters,
// and long names move because their leading bytes are sums. A row's position is its identity,
// since KvXMLEntityIndex returns positions as plain numbers. A row inserted in the middle
// therefore shifts the number of each later row, and the switch must be renumbered to match. Names
// differing only in case are separate rows with their own values, such as Yuml at 0x0178 and yuml
// at 0x00FF.
inline constexpr TKvXMLEntity cKvXMLEntities[] = {
    {0x41456CD0, u"AElig", 0x00C6},
    {0x4161C8E9, u"Aacute", 0x00C1},
    {0x416369D5, u"Acirc", 0x00C2},
    {0x4167D7D7, u"Agrave", 0x00C0},
    {0x416C70C9, u"Alpha", 0x0391},
    {0x417269D5, u"Aring", 0x00C5},
    {0x4174CED0, u"Atilde", 0x00C3},
    {0x41756D6C, u"Auml", 0x00C4},
    {0x42657461, u"Beta", 0x0392},
    {0x4363D1CD, u"Ccedil", 0x00C7},
    {0x43686900, u"Chi", 0x03A7},
    {0x4461D9CC, u"Dagger", 0x2021},
    {0x44656CD5, u"Delta", 0x0394},
    {0x45544800, u"ETH", 0x00D0},
    {0x4561C8E9, u"Eacute", 0x00C9},
    {0x456369D5, u"Ecirc", 0x00CA},
    {0x4567D7D7, u"Egrave", 0x00C8},
    {0x45746100, u"Eta", 0x0397},
    {0x45756D6C, u"Euml", 0x00CB},
    {0x45DEE2D5, u"Epsilon", 0x0395},
    {0x47616DCE, u"Gamma", 0x0393},
    {0x4961C8E9, u"Iacute", 0x00CD},
    {0x496369D5, u"Icirc", 0x00CE},
    {0x4967D7D7, u"Igrave", 0x00CC},
    {0x496F7461, u"Iota", 0x0399},
    {0x49756D6C, u"Iuml", 0x00CF},
    {0x4B6170D1, u"Kappa", 0x039A},
    {0x4C61CEC6, u"Lambda", 0x039B},
    {0x4D750000, u"Mu", 0x039C},
    {0x4E74CED0, u"Ntilde", 0x00D1},
    {0x4E750000, u"Nu", 0x039D},
    {0x4F456CD0, u"OElig", 0x0152},
    {0x4F61C8E9, u"Oacute", 0x00D3},
    {0x4F6369D5, u"Ocirc", 0x00D4},
    {0x4F67D7D7, u"Ograve", 0x00D2},
    {0x4F6D65C8, u"Omega", 0x03A9},
    {0x4F73D4D4, u"Oslash", 0x00D8},
    {0x4F74CED0, u"Otilde", 0x00D5},
    {0x4F756D6C, u"Ouml", 0x00D6},
    {0x4FDBD8D5, u"Omicron", 0x039F},
    {0x50686900, u"Phi", 0x03A6},
    {0x50690000, u"Pi", 0x03A0},
    {0x507269D2, u"Prime", 0x2033},
    {0x50736900, u"Psi", 0x03A8},
    {0x52686F00, u"Rho", 0x03A1},
    {0x5363CFE1, u"Scaron", 0x0160},
    {0x536967CE, u"Sigma", 0x03A3},
    {0x54484FA0, u"THORN", 0x00DE},
    {0x54617500, u"Tau", 0x03A4},
    {0x546865D5, u"Theta", 0x0398},
    {0x5561C8E9, u"Uacute", 0x00DA},
    {0x556369D5, u"Ucirc", 0x00DB},
    {0x5567D7D7, u"Ugrave", 0x00D9},
    {0x55756D6C, u"Uuml", 0x00DC},
    {0x55DEE2D5, u"Upsilon", 0x03A5},
    {0x58690000, u"Xi", 0x039E},
    {0x5961C8E9, u"Yacute", 0x00DD},
    {0x59756D6C, u"Yuml", 0x0178},
    {0x5A657461, u"Zeta", 0x0396},
    {0x6161C8E9, u"aacute", 0x00E1},
    {0x616369D5, u"acirc", 0x00E2},
    {0x616375D9, u"acute", 0x00B4},
    {0x61656CD0, u"aelig", 0x00E6},
    {0x6167D7D7, u"agrave", 0x00E0},
    {0x616C70C9, u"alpha", 0x03B1},
    {0x616D7000, u"amp", 0x0026},
    {0x616E6400, u"and", 0x2227},
    {0x616E6700, u"ang", 0x2220},
    {0x61706F73, u"apos", 0x0027},
    {0x617269D5, u"aring", 0x00E5},
    {0x617379DD, u"asymp", 0x2248},
    {0x6174CED0, u"atilde", 0x00E3},
    {0x61756D6C, u"auml", 0x00E4},
    {0x61D9DED9, u"alefsym", 0x2135},
    {0x626471E4, u"bdquo", 0x201E},
    {0x62657461, u"beta", 0x03B2},
    {0x6272E8C3, u"brvbar", 0x00A6},
    {0x62756C6C, u"bull", 0x2022},
    {0x63617000, u"cap", 0x2229},
    {0x6363D1CD, u"ccedil", 0x00E7},
    {0x636564D5, u"cedil", 0x00B8},
    {0x63656E74, u"cent", 0x00A2},
    {0x63686900, u"chi", 0x03C7},
    {0x63697263, u"circ", 0x02C6},
    {0x636C75D5, u"clubs", 0x2663},
    {0x636F6E67, u"cong", 0x2245},
    {0x636F7079, u"copy", 0x00A9},
    {0x637261E4, u"crarr", 0x21B5},
    {0x63757000, u"cup", 0x222A},
    {0x6375E0D7, u"curren", 0x00A4},
    {0x64417272, u"dArr", 0x21D3},
    {0x64617272, u"darr", 0x2193},
    {0x6461D9CC, u"dagger", 0x2020},
    {0x64656700, u"deg", 0x00B0},
    {0x64656CD5, u"delta", 0x03B4},
    {0x646961E0, u"diams", 0x2666},
    {0x6469DBCD, u"divide", 0x00F7},
    {0x6561C8E9, u"eacute", 0x00E9},
    {0x656369D5, u"ecirc", 0x00EA},
    {0x6567D7D7, u"egrave", 0x00E8},
    {0x656D70ED, u"empty", 0x2205},
    {0x656D7370, u"emsp", 0x2003},
    {0x656E7370, u"ensp", 0x2002},
    {0x657175DF, u"equiv", 0x2261},
    {0x65746100, u"eta", 0x03B7},
    {0x65746800, u"eth", 0x00F0},
    {0x65756D6C, u"euml", 0x00EB},
    {0x6575726F, u"euro", 0x20AC},
    {0x657869E7, u"exist", 0x2203},
    {0x65DEE2D5, u"epsilon", 0x03B5},
    {0x666E6F66, u"fnof", 0x0192},
    {0x666FDECD, u"forall", 0x2200},
    {0x667261DF, u"frasl", 0x2044},
    {0x66729394, u"frac12", 0x00BD},
    {0x66729594, u"frac14", 0x00BC},
    {0x66729596, u"frac34", 0x00BE},
    {0x67616DCE, u"gamma", 0x03B3},
    {0x67650000, u"ge", 0x2265},
    {0x67740000, u"gt", 0x003E},
    {0x68417272, u"hArr", 0x21D4},
    {0x68617272, u"harr", 0x2194},
    {0x6865D4E6, u"hearts", 0x2665},
    {0x6865DCD5, u"hellip", 0x2026},
    {0x6961C8E9, u"iacute", 0x00ED},
    {0x696369D5, u"icirc", 0x00EE},
    {0x696578CF, u"iexcl", 0x00A1},
    {0x6967D7D7, u"igrave", 0x00EC},
    {0x696D61CC, u"image", 0x2111},
    {0x696E66D7, u"infin", 0x221E},
    {0x696E7400, u"int", 0x222B},
    {0x696F7461, u"iota", 0x03B9},
    {0x6971E9D8, u"iquest", 0x00BF},
    {0x6973696E, u"isin", 0x2208},
    {0x69756D6C, u"iuml", 0x00EF},
    {0x6B6170D1, u"kappa", 0x03BA},
    {0x6C417272, u"lArr", 0x21D0},
    {0x6C616E67, u"lang", 0x2329},
    {0x6C6171E4, u"laquo", 0x00AB},
    {0x6C617272, u"larr", 0x2190},
    {0x6C61CEC6, u"lambda", 0x03BB},
    {0x6C6365D5, u"lceil", 0x2308},
    {0x6C6471E4, u"ldquo", 0x201C},
    {0x6C650000, u"le", 0x2264},
    {0x6C66DEDE, u"lfloor", 0x230A},
    {0x6C6F7A00, u"loz", 0x25CA},
    {0x6C6FEBD4, u"lowast", 0x2217},
    {0x6C726D00, u"lrm", 0x200E},
    {0x6C7371E4, u"lsquo", 0x2018},
    {0x6C73D0E6, u"lsaquo", 0x2039},
    {0x6C740000, u"lt", 0x003C},
    {0x6D616372, u"macr", 0x00AF},
    {0x6D6461DB, u"mdash", 0x2014},
    {0x6D6963E1, u"micro", 0x00B5},
    {0x6D696EE8, u"minus", 0x2212},
    {0x6D69D8D3, u"middot", 0x00B7},
    {0x6D750000, u"mu", 0x03BC},
    {0x6E6162CD, u"nabla", 0x2207},
    {0x6E627370, u"nbsp", 0x00A0},
    {0x6E6461DB, u"ndash", 0x2013},
    {0x6E650000, u"ne", 0x2260},
    {0x6E690000, u"ni", 0x220B},
    {0x6E6F7400, u"not", 0x00AC},
    {0x6E6F74D7, u"notin", 0x2209},
    {0x6E737562, u"nsub", 0x2284},
    {0x6E74CED0, u"ntilde", 0x00F1},
    {0x6E750000, u"nu", 0x03BD},
    {0x6F61C8E9, u"oacute", 0x00F3},
    {0x6F6369D5, u"ocirc", 0x00F4},
    {0x6F656CD0, u"oelig", 0x0153},
    {0x6F67D7D7, u"ograve", 0x00F2},
    {0x6F6C69D3, u"oline", 0x203E},
    {0x6F6D65C8, u"omega", 0x03C9},
    {0x6F706CE8, u"oplus", 0x2295},
    {0x6F720000, u"or", 0x2228},
    {0x6F726466, u"ordf", 0x00AA},
    {0x6F72646D, u"ordm", 0x00BA},
    {0x6F73D4D4, u"oslash", 0x00F8},
    {0x6F74CED0, u"otilde", 0x00F5},
    {0x6F74DCD2, u"otimes", 0x2297},
    {0x6F756D6C, u"ouml", 0x00F6},
    {0x6FDBD8D5, u"omicron", 0x03BF},
    {0x70617261, u"para", 0x00B6},
    {0x70617274, u"part", 0x2202},
    {0x70657270, u"perp", 0x22A5},
    {0x7065DED6, u"permil", 0x2030},
    {0x70686900, u"phi", 0x03C6},
    {0x70690000, u"pi", 0x03C0},
    {0x70697600, u"piv", 0x03D6},
    {0x706CE3E0, u"plusmn", 0x00B1},
    {0x706F75D2, u"pound", 0x00A3},
    {0x707269D2, u"prime", 0x2032},
    {0x70726F64, u"prod", 0x220F},
    {0x70726F70, u"prop", 0x221D},
    {0x70736900, u"psi", 0x03C8},
    {0x71756F74, u"quot", 0x0022},
    {0x72417272, u"rArr", 0x21D2},
    {0x726164CC, u"radic", 0x221A},
    {0x72616E67, u"rang", 0x232A},
    {0x726171E4, u"raquo", 0x00BB},
    {0x72617272, u"rarr", 0x2192},
    {0x726365D5, u"rceil", 0x2309},
    {0x726471E4, u"rdquo", 0x201D},
    {0x7265616C, u"real", 0x211C},
    {0x72656700, u"reg", 0x00AE},
    {0x7266DEDE, u"rfloor", 0x230B},
    {0x72686F00, u"rho", 0x03C1},
    {0x726C6D00, u"rlm", 0x200F},
    {0x727371E4, u"rsquo", 0x2019},
    {0x7273D0E6, u"rsaquo", 0x203A},
    {0x736271E4, u"sbquo", 0x201A},
    {0x7363CFE1, u"scaron", 0x0161},
    {0x73646F74, u"sdot", 0x22C5},
    {0x73656374, u"sect", 0x00A7},
    {0x73687900, u"shy", 0x00AD},
    {0x736967CE, u"sigma", 0x03C3},
    {0x73696D00, u"sim", 0x223C},
    {0x7369CDCE, u"sigmaf", 0x03C2},
    {0x7370D4C9, u"spades", 0x2660},
    {0x73756200, u"sub", 0x2282},
    {0x73756265, u"sube", 0x2286},
    {0x73756D00, u"sum", 0x2211},
    {0x73757000, u"sup", 0x2283},
    {0x73757031, u"sup1", 0x00B9},
    {0x73757032, u"sup2", 0x00B2},
    {0x73757033, u"sup3", 0x00B3},
    {0x73757065, u"supe", 0x2287},
    {0x737A6CD0, u"szlig", 0x00DF},
    {0x74617500, u"tau", 0x03C4},
    {0x746865D5, u"theta", 0x03B8},
    {0x74686FE0, u"thorn", 0x00FE},
    {0x746899D7, u"there4", 0x2234},
    {0x7468D9E1, u"thinsp", 0x2009},
    {0x74696CC9, u"tilde", 0x02DC},
    {0x74696DD8, u"times", 0x00D7},
    {0x747261C9, u"trade", 0x2122},
    {0x75417272, u"uArr", 0x21D1},
    {0x75617272, u"uarr", 0x2191},
    {0x7561C8E9, u"uacute", 0x00FA},
    {0x756369D5, u"ucirc", 0x00FB},
    {0x7567D7D7, u"ugrave", 0x00F9},
    {0x756D6C00, u"uml", 0x00A8},
    {0x757073D1, u"upsih", 0x03D2},
    {0x75756D6C, u"uuml", 0x00FC},
    {0x75DEE2D5, u"upsilon", 0x03C5},
    {0x7765D9D7, u"weierp", 0x2118},
    {0x78690000, u"xi", 0x03BE},
    {0x7961C8E9, u"yacute", 0x00FD},
    {0x79656E00, u"yen", 0x00A5},
    {0x79756D6C, u"yuml", 0x00FF},
    {0x7A657461, u"zeta", 0x03B6},
    {0x7A776A00, u"zwj", 0x200D},
    {0x7A776E6A, u"zwnj", 0x200C},
    {0xE1E1D8D5, u"thetasym", 0x03D1},
};

// Taken from the array itself, so it follows when rows are added or removed. It is 253 here, and
// valid indexes run from 0 to 252, the last number the switch returns.
inline constexpr int cKvXMLEntityCount = sizeof(cKvXMLEntities) / sizeof(cKvXMLEntities[0]);

// Index of the row with AKey, or -1. A switch, so that a repeated key fails
// to compile.
constexpr int KvXMLEntityIndex(uint32_t AKey) {
  // Each case repeats the Key of the row whose position it returns. The compiler rejects two equal
  // keys, but it does not compare these numbers with the table, so a wrong position would compile
  // and give another name's character. A new name whose key equals an existing one cannot simply
  // be added: the fold itself would have to change, and with it the keys here and in the table.
  switch (AKey) {
    // AElig comes before Aacute because the second byte decides: capital E is 0x45, small a is
    // 0x61.
    case 0x41456CD0: return 0;
    case 0x4161C8E9: return 1;
    case 0x416369D5: return 2;
    case 0x4167D7D7: return 3;
    case 0x416C70C9: return 4;
    case 0x417269D5: return 5;
    case 0x4174CED0: return 6;
    case 0x41756D6C: return 7;
    case 0x42657461: return 8;
    case 0x4363D1CD: return 9;
    case 0x43686900: return 10;
    case 0x4461D9CC: return 11;
    case 0x44656CD5: return 12;
    case 0x45544800: return 13;
    case 0x4561C8E9: return 14;
    case 0x456369D5: return 15;
    case 0x4567D7D7: return 16;
    case 0x45746100: return 17;
    case 0x45756D6C: return 18;
    // Epsilon has seven units, so three of its bytes are sums: p + n = DE, s + o = E2, i + l = D5.
    // The large second byte puts it after Euml.
    case 0x45DEE2D5: return 19;
    case 0x47616DCE: return 20;
    case 0x4961C8E9: return 21;
    case 0x496369D5: return 22;
    case 0x4967D7D7: return 23;
    case 0x496F7461: return 24;
    case 0x49756D6C: return 25;
    case 0x4B6170D1: return 26;
    case 0x4C61CEC6: return 27;
    case 0x4D750000: return 28;
    case 0x4E74CED0: return 29;
    case 0x4E750000: return 30;
    case 0x4F456CD0: return 31;
    case 0x4F61C8E9: return 32;
    case 0x4F6369D5: return 33;
    case 0x4F67D7D7: return 34;
    case 0x4F6D65C8: return 35;
    case 0x4F73D4D4: return 36;
    case 0x4F74CED0: return 37;
    case 0x4F756D6C: return 38;
    case 0x4FDBD8D5: return 39;
    case 0x50686900: return 40;
    case 0x50690000: return 41;
    case 0x507269D2: return 42;
    case 0x50736900: return 43;
    case 0x52686F00: return 44;
    case 0x5363CFE1: return 45;
    case 0x536967CE: return 46;
    case 0x54484FA0: return 47;
    case 0x54617500: return 48;
    case 0x546865D5: return 49;
    case 0x5561C8E9: return 50;
    case 0x556369D5: return 51;
    case 0x5567D7D7: return 52;
    case 0x55756D6C: return 53;
    case 0x55DEE2D5: return 54;
    case 0x58690000: return 55;
    case 0x5961C8E9: return 56;
    case 0x59756D6C: return 57;
    case 0x5A657461: return 58;
    case 0x6161C8E9: return 59;
    case 0x616369D5: return 60;
    case 0x616375D9: return 61;
    case 0x61656CD0: return 62;
    case 0x6167D7D7: return 63;
    case 0x616C70C9: return 64;
    // amp has three units, so the last byte stays zero. Its character is the ampersand itself, so
    // decoded text must not be decoded again: an escaped ampersand followed by lt and a semicolon
    // would wrongly become a less-than sign.
    case 0x616D7000: return 65;
    case 0x616E6400: return 66;
    case 0x616E6700: return 67;
    case 0x61706F73: return 68;
    case 0x617269D5: return 69;
    case 0x617379DD: return 70;
    case 0x6174CED0: return 71;
    case 0x61756D6C: return 72;
    case 0x61D9DED9: return 73;
    case 0x626471E4: return 74;
    case 0x62657461: return 75;
    case 0x6272E8C3: return 76;
    case 0x62756C6C: return 77;
    case 0x63617000: return 78;
    case 0x6363D1CD: return 79;
    case 0x636564D5: return 80;
    case 0x63656E74: return 81;
    case 0x63686900: return 82;
    case 0x63697263: return 83;
    case 0x636C75D5: return 84;
    case 0x636F6E67: return 85;
    case 0x636F7079: return 86;
    case 0x637261E4: return 87;
    case 0x63757000: return 88;
    case 0x6375E0D7: return 89;
    // dArr and darr differ only in the second byte, 0x41 against 0x61, and lead to different
    // arrows, 0x21D3 and 0x2193. Folding case before the lookup would lose one of them.
    case 0x64417272: return 90;
    case 0x64617272: return 91;
    case 0x6461D9CC: return 92;
    case 0x64656700: return 93;
    case 0x64656CD5: return 94;
    case 0x646961E0: return 95;
    case 0x6469DBCD: return 96;
    case 0x6561C8E9: return 97;
    case 0x656369D5: return 98;
    case 0x6567D7D7: return 99;
    case 0x656D70ED: return 100;
    case 0x656D7370: return 101;
    case 0x656E7370: return 102;
    case 0x657175DF: return 103;
    case 0x65746100: return 104;
    case 0x65746800: return 105;
    case 0x65756D6C: return 106;
    case 0x6575726F: return 107;
    case 0x657869E7: return 108;
    case 0x65DEE2D5: return 109;
    case 0x666E6F66: return 110;
    case 0x666FDECD: return 111;
    case 0x667261DF: return 112;
    // Digits go into the sums like letters. In frac12 the third byte is a + 2 = 61 + 32 = 93 and
    // the fourth is c + 1 = 63 + 31 = 94.
    case 0x66729394: return 113;
    case 0x66729594: return 114;
    case 0x66729596: return 115;
    case 0x67616DCE: return 116;
    case 0x67650000: return 117;
    case 0x67740000: return 118;
    case 0x68417272: return 119;
    case 0x68617272: return 120;
    case 0x6865D4E6: return 121;
    case 0x6865DCD5: return 122;
    case 0x6961C8E9: return 123;
    case 0x696369D5: return 124;
    case 0x696578CF: return 125;
    case 0x6967D7D7: return 126;
    case 0x696D61CC: return 127;
    case 0x696E66D7: return 128;
    case 0x696E7400: return 129;
    case 0x696F7461: return 130;
    case 0x6971E9D8: return 131;
    case 0x6973696E: return 132;
    case 0x69756D6C: return 133;
    case 0x6B6170D1: return 134;
    case 0x6C417272: return 135;
    // HTML 4.01 assigns U+2329 to lang and U+232A to rang, while HTML5 assigns U+27E8 and U+27E9.
    // Rows copied from the newer list would change what these names decode to.
    case 0x6C616E67: return 136;
    case 0x6C6171E4: return 137;
    case 0x6C617272: return 138;
    case 0x6C61CEC6: return 139;
    case 0x6C6365D5: return 140;
    case 0x6C6471E4: return 141;
    case 0x6C650000: return 142;
    case 0x6C66DEDE: return 143;
    case 0x6C6F7A00: return 144;
    case 0x6C6FEBD4: return 145;
    case 0x6C726D00: return 146;
    case 0x6C7371E4: return 147;
    case 0x6C73D0E6: return 148;
    case 0x6C740000: return 149;
    case 0x6D616372: return 150;
    case 0x6D6461DB: return 151;
    case 0x6D6963E1: return 152;
    case 0x6D696EE8: return 153;
    case 0x6D69D8D3: return 154;
    case 0x6D750000: return 155;
    case 0x6E6162CD: return 156;
    case 0x6E627370: return 157;
    case 0x6E6461DB: return 158;
    case 0x6E650000: return 159;
    case 0x6E690000: return 160;
    case 0x6E6F7400: return 161;
    case 0x6E6F74D7: return 162;
    case 0x6E737562: return 163;
    case 0x6E74CED0: return 164;
    case 0x6E750000: return 165;
    case 0x6F61C8E9: return 166;
    case 0x6F6369D5: return 167;
    case 0x6F656CD0: return 168;
    case 0x6F67D7D7: return 169;
    case 0x6F6C69D3: return 170;
    case 0x6F6D65C8: return 171;
    case 0x6F706CE8: return 172;
    case 0x6F720000: return 173;
    case 0x6F726466: return 174;
    case 0x6F72646D: return 175;
    case 0x6F73D4D4: return 176;
    case 0x6F74CED0: return 177;
    case 0x6F74DCD2: return 178;
    case 0x6F756D6C: return 179;
    case 0x6FDBD8D5: return 180;
    case 0x70617261: return 181;
    case 0x70617274: return 182;
    case 0x70657270: return 183;
    case 0x7065DED6: return 184;
    case 0x70686900: return 185;
    case 0x70690000: return 186;
    case 0x70697600: return 187;
    case 0x706CE3E0: return 188;
    case 0x706F75D2: return 189;
    case 0x707269D2: return 190;
    case 0x70726F64: return 191;
    case 0x70726F70: return 192;
    case 0x70736900: return 193;
    case 0x71756F74: return 194;
    case 0x72417272: return 195;
    case 0x726164CC: return 196;
    case 0x72616E67: return 197;
    case 0x726171E4: return 198;
    case 0x72617272: return 199;
    case 0x726365D5: return 200;
    case 0x726471E4: return 201;
    case 0x7265616C: return 202;
    case 0x72656700: return 203;
    case 0x7266DEDE: return 204;
    case 0x72686F00: return 205;
    case 0x726C6D00: return 206;
    case 0x727371E4: return 207;
    case 0x7273D0E6: return 208;
    case 0x736271E4: return 209;
    case 0x7363CFE1: return 210;
    case 0x73646F74: return 211;
    case 0x73656374: return 212;
    case 0x73687900: return 213;
    case 0x736967CE: return 214;
    case 0x73696D00: return 215;
    // sigmaf stands after sim, not beside sigma, because its third byte is g + f = CD, above the
    // 6D of sim.
    case 0x7369CDCE: return 216;
    case 0x7370D4C9: return 217;
    case 0x73756200: return 218;
    case 0x73756265: return 219;
    case 0x73756D00: return 220;
    case 0x73757000: return 221;
    case 0x73757031: return 222;
    case 0x73757032: return 223;
    case 0x73757033: return 224;
    case 0x73757065: return 225;
    case 0x737A6CD0: return 226;
    case 0x74617500: return 227;
    case 0x746865D5: return 228;
    case 0x74686FE0: return 229;
    case 0x746899D7: return 230;
    case 0x7468D9E1: return 231;
    case 0x74696CC9: return 232;
    case 0x74696DD8: return 233;
    case 0x747261C9: return 234;
    case 0x75417272: return 235;
    case 0x75617272: return 236;
    case 0x7561C8E9: return 237;
    case 0x756369D5: return 238;
    case 0x7567D7D7: return 239;
    case 0x756D6C00: return 240;
    case 0x757073D1: return 241;
    case 0x75756D6C: return 242;
    case 0x75DEE2D5: return 243;
    case 0x7765D9D7: return 244;
    case 0x78690000: return 245;
    case 0x7961C8E9: return 246;
    case 0x79656E00: return 247;
    case 0x79756D6C: return 248;
    case 0x7A657461: return 249;
    case 0x7A776A00: return 250;
    case 0x7A776E6A: return 251;
    // The one eight-unit name, so all four bytes are sums: t + m = E1, h + y = E1, e + s = D8, t +
    // a = D5. The first byte puts it last in the table although it starts with t.
    case 0xE1E1D8D5: return 252;
    // No row has this key, so the name is certainly unknown. The result must be tested before it
    // is used as an index, because -1 lies outside the table.
    default: return -1;
  }
}

}  // namespace Korvane
