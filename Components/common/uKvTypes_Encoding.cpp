/*
 * Converts text between UTF-16 and the bytes of a code page, maps code-page names to numbers and
 * back, recognizes byte-order marks, normalizes Unicode and makes character buffers. Conversions
 * that return a string have their own single pass for UTF-8 and otherwise call the platform twice,
 * once to count and once to write. Block conversions and the buffer makers are built on these.
 * Normalization goes through a library that is loaded at first use and kept in two globals under a
 * mutex. The finalization clears both globals, after ending the type registry.
 */
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "WinLibLoader.h"
#include "WinNls.h"
#include "uKvTypes.h"

namespace Korvane {

namespace {

// Code pages for which both conversion directions pass zero flags. The platform fails an encoding
// call with ERROR_INVALID_FLAGS when it gets kEncodeFlags for one of these, so a page missing here
// could not be encoded to at all.
bool IsFlaglessCodePage(Word ACodePage) {
  switch (ACodePage) {
    case 42:
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 65000:
    case 65001:
      return true;
    default:
      return ACodePage >= 57002 && ACodePage <= 57011;
  }
}

// The platform's byte encoder cannot produce these four encodings, so ConvertB does not accept
// them as a result code page. UTF-16LE is still accepted as a source there, because its bytes
// already are the units to encode.
bool IsUtf16Or32(Word ACodePage) {
  return ACodePage == CP_UTF16LE || ACodePage == CP_UTF16BE || ACodePage == CP_UTF32LE || ACodePage == CP_UTF32BE;
}

// WC_COMPOSITECHECK lets the platform join a base letter and a following combining mark into one
// character where it can, so "e" plus U+0301 can become the single byte E9 in code page 1252.
constexpr DWORD kEncodeFlags = WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_SEPCHARS | WC_DISCARDNS;  // 0x270

inline DWORD EncodeFlags(Word ACodePage) { return IsFlaglessCodePage(ACodePage) ? 0 : kEncodeFlags; }

// Number, the name the number gives, and the names (lower case, '|'
// separated) that give the number.
struct TCodePageRow {
  Word CodePage;
  const char16_t* Name;
  // Must be written in lower case: KvCodePage lowers the name it is asked for but not the names
  // listed here. An empty text means that no name leads to this row.
  const char16_t* Accepted;
};

// Number to name to number need not return to the start. 50222 gives "iso-2022-jp", but that name
// belongs to the row of 50220; likewise 51932 gives "euc-jp", which leads to 20932. Row order
// matters too, since the first row that lists a name wins.
constexpr TCodePageRow GCodePageTable[] = {
    {37, u"IBM037", u"ibm037"},
    {437, u"IBM437", u"ibm437"},
    {500, u"IBM500", u"ibm500"},
    {708, u"ASMO-708", u"asmo-708"},
    {709, u"ASMO-709", u"asmo-709"},
    {710, u"DOS-710", u"dos-710"},
    {720, u"DOS-720", u"dos-720"},
    {737, u"ibm737", u"ibm737"},
    {775, u"ibm775", u"ibm775"},
    {850, u"ibm850", u"ibm850"},
    {852, u"ibm852", u"ibm852"},
    {855, u"IBM855", u"ibm855"},
    {857, u"ibm857", u"ibm857"},
    {858, u"IBM00858", u"ibm00858"},
    {860, u"IBM860", u"ibm860"},
    {861, u"ibm861", u"ibm861"},
    {862, u"DOS-862", u"dos-862"},
    {863, u"IBM863", u"ibm863"},
    {864, u"IBM864", u"ibm864"},
    {865, u"IBM865", u"ibm865"},
    {866, u"cp866", u"cp866|ibm866"},
    {869, u"ibm869", u"ibm869"},
    {870, u"IBM870", u"ibm870"},
    {874, u"windows-874", u"windows-874"},
    {875, u"cp875", u"cp875"},
    {932, u"shift_jis", u"shift_jis|cseucpkdfmtjapanese|csshiftjis|extended_unix_code_packed_format_for_japanese|ms_kanji |shift-jis|x-euc|x-euc-jp|x-sjis"},
    {936, u"gb2312", u"gb2312|chinese|csgb2312 |csiso58gb231280|gb_2312-80|iso-ir-58|gbk"},  // 936 is GBK
    {949, u"ks_c_5601-1987", u"ks_c_5601-1987|cseuckr|csksc56011987|iso-ir-149|korean|ks-c-5601|ks-c-5601-1987|ks_c_5601|ks_c_5601-1989|ksc-5601|ksc5601|ksc_5601"},
    {950, u"big5", u"big5|csbig5|x-x-big5"},
    {1026, u"IBM1026", u"ibm1026"},
    {1047, u"IBM01047", u"ibm01047"},
    {1140, u"IBM01140", u"ibm01140"},
    {1141, u"IBM01141", u"ibm01141"},
    {1142, u"IBM01142", u"ibm01142"},
    {1143, u"IBM01143", u"ibm01143"},
    {1144, u"IBM01144", u"ibm01144"},
    {1145, u"IBM01145", u"ibm01145"},
    {1146, u"IBM01146", u"ibm01146"},
    {1147, u"IBM01147", u"ibm01147"},
    {1148, u"IBM01148", u"ibm01148"},
    {1149, u"IBM01149", u"ibm01149"},
    {1200, u"utf-16", u"utf-16|ucs-2|iso-10646-ucs-2"},
    {1201, u"unicodeFFFE", u"unicodefffe"},
    {1250, u"windows-1250", u"windows-1250|x-cp1250"},
    {1251, u"windows-1251", u"windows-1251|x-cp1251"},
    {1252, u"windows-1252", u"windows-1252|ansi_x3.4-1968|ansi_x3.4-1986|ascii|cp367|cp819|csascii|ibm367|ibm819|iso-ir-100|iso-ir-6|iso646-us|iso8859-1|iso_646.irv:1991|iso_8859-1|iso_8859-1:1987|latin1|us"},
    {1253, u"windows-1253", u"windows-1253"},
    {1254, u"windows-1254", u"windows-1254"},
    {1255, u"windows-1255", u"windows-1255|csisolatinhebrew|hebrew|iso-ir-138|iso_8859-8|iso_8859-8:1988"},
    {1256, u"windows-1256", u"windows-1256"},
    {1257, u"windows-1257", u"windows-1257"},
    {1258, u"windows-1258", u"windows-1258"},
    {1361, u"Johab", u"johab"},
    {10000, u"macintosh", u"macintosh"},
    {10001, u"x-mac-japanese", u"x-mac-japanese"},
    {10002, u"x-mac-chinesetrad", u"x-mac-chinesetrad"},
    {10003, u"x-mac-korean", u"x-mac-korean"},
    {10004, u"x-mac-arabic", u"x-mac-arabic"},
    {10005, u"x-mac-hebrew", u"x-mac-hebrew"},
    {10006, u"x-mac-greek", u"x-mac-greek"},
    {10007, u"x-mac-cyrillic", u"x-mac-cyrillic"},
    {10008, u"x-mac-chinesesimp", u"x-mac-chinesesimp"},
    {10010, u"x-mac-romanian", u"x-mac-romanian"},
    {10017, u"x-mac-ukrainian", u"x-mac-ukrainian"},
    {10021, u"x-mac-thai", u"x-mac-thai"},
    {10029, u"x-mac-ce", u"x-mac-ce"},
    {10079, u"x-mac-icelandic", u"x-mac-icelandic"},
    {10081, u"x-mac-turkish", u"x-mac-turkish"},
    {10082, u"x-mac-croatian", u"x-mac-croatian"},
    {12000, u"utf-32", u"utf-32"},
    {12001, u"utf-32BE", u"utf-32be"},
    {20000, u"x-Chinese_CNS", u"x-chinese_cns"},
    {20001, u"x-cp20001", u"x-cp20001"},
    {20002, u"x_Chinese-Eten", u"x_chinese-eten"},
    {20003, u"x-cp20003", u"x-cp20003"},
    {20004, u"x-cp20004", u"x-cp20004"},
    {20005, u"x-cp20005", u"x-cp20005"},
    {20105, u"x-IA5", u"x-ia5"},
    {20106, u"x-IA5-German", u"x-ia5-german"},
    {20107, u"x-IA5-Swedish", u"x-ia5-swedish"},
    {20108, u"x-IA5-Norwegian", u"x-ia5-norwegian"},
    {20127, u"us-ascii", u"us-ascii"},
    {20261, u"x-cp20261", u"x-cp20261"},
    {20269, u"x-cp20269", u"x-cp20269"},
    {20273, u"IBM273", u"ibm273"},
    {20277, u"IBM277", u"ibm277"},
    {20278, u"IBM278", u"ibm278"},
    {20280, u"IBM280", u"ibm280"},
    {20284, u"IBM284", u"ibm284"},
    {20285, u"IBM285", u"ibm285"},
    {20290, u"IBM290", u"ibm290"},
    {20297, u"IBM297", u"ibm297"},
    {20420, u"IBM420", u"ibm420"},
    {20423, u"IBM423", u"ibm423"},
    {20424, u"IBM424", u"ibm424"},
    {20833, u"x-EBCDIC-KoreanExtended", u"x-ebcdic-koreanextended"},
    {20838, u"IBM-Thai", u"ibm-thai"},
    {20866, u"koi8-r", u"koi8-r|cskoi8r"},
    {20871, u"IBM871", u"ibm871"},
    {20880, u"IBM880", u"ibm880"},
    {20905, u"IBM905", u"ibm905"},
    {20924, u"IBM00924", u"ibm00924"},
    {20932, u"EUC-JP", u"euc-jp"},
    {20936, u"x-cp20936", u"x-cp20936"},
    {20949, u"x-cp20949", u"x-cp20949"},
    {21025, u"cp1025", u"cp1025"},
    {21866, u"koi8-u", u"koi8-u"},
    {28591, u"iso-8859-1", u"iso-8859-1"},
    {28592, u"iso-8859-2", u"iso-8859-2|csisolatin2|iso-ir-101|iso8859-2|iso_8859-2|iso_8859-2:1987|l2|latin2"},
    {28593, u"iso-8859-3", u"iso-8859-3"},
    {28594, u"iso-8859-4", u"iso-8859-4"},
    {28595, u"iso-8859-5", u"iso-8859-5"},
    {28596, u"iso-8859-6", u"iso-8859-6"},
    {28597, u"iso-8859-7", u"iso-8859-7"},
    {28598, u"iso-8859-8", u"iso-8859-8"},
    {28599, u"iso-8859-9", u"iso-8859-9"},
    {28603, u"iso-8859-13", u"iso-8859-13"},
    {28605, u"iso-8859-15", u"iso-8859-15"},
    {29001, u"x-Europa", u"x-europa"},
    {38598, u"iso-8859-8-i", u"iso-8859-8-i"},
    {50220, u"iso-2022-jp", u"iso-2022-jp"},
    {50221, u"csISO2022JP", u"csiso2022jp"},
    {50222, u"iso-2022-jp", u""},
    {50225, u"iso-2022-kr", u"iso-2022-kr|csiso2022kr"},
    {50227, u"x-cp50227", u"x-cp50227"},
    {51932, u"euc-jp", u""},
    {51936, u"EUC-CN", u"euc-cn"},
    {51949, u"euc-kr", u"euc-kr"},
    {52936, u"hz-gb-2312", u"hz-gb-2312"},
    {54936, u"GB18030", u"gb18030"},
    {57002, u"x-iscii-de", u"x-iscii-de"},
    {57003, u"x-iscii-be", u"x-iscii-be"},
    {57004, u"x-iscii-ta", u"x-iscii-ta"},
    {57005, u"x-iscii-te", u"x-iscii-te"},
    {57006, u"x-iscii-as", u"x-iscii-as"},
    {57007, u"x-iscii-or", u"x-iscii-or"},
    {57008, u"x-iscii-ka", u"x-iscii-ka"},
    {57009, u"x-iscii-ma", u"x-iscii-ma"},
    {57010, u"x-iscii-gu", u"x-iscii-gu"},
    {57011, u"x-iscii-pa", u"x-iscii-pa"},
    {65000, u"utf-7", u"utf-7"},
    {65001, u"utf-8", u"utf-8"},
};

// Built once, at the first lookup by name; the initialization of a local static is thread-safe,
// and the map is only read afterwards, so callers need no lock.
const std::unordered_map<String, Word>& CodePageByName() {
  static const std::unordered_map<String, Word> LMap = [] {
    std::unordered_map<String, Word> m;
    for (const TCodePageRow& row : GCodePageTable) {
      StringView rest(row.Accepted);
      // Cuts one name off the front per turn. For "cp866|ibm866" the bar is at 5, so "cp866" is
      // stored and "ibm866" remains; then no bar is found, the whole rest is stored and the loop
      // ends. An empty list never enters the loop.
      while (!rest.empty()) {
        size_t bar = rest.find(u'|');
        m.emplace(String(rest.substr(0, bar)), row.CodePage);  // the first row keeps a name
        rest = bar == StringView::npos ? StringView() : rest.substr(bar + 1);
      }
    }
    return m;
  }();
  return LMap;
}

// The normalization library, bound on first use.
std::mutex GNormalizLock;
HMODULE GNormalizLib = nullptr;  // guarded by GNormalizLock
// Non-null only while the library is loaded. It is read without the lock on the fast path, hence
// the atomic.
std::atomic<TNormalizeStringFunc> GNormalizeFunc{nullptr};

// Double-checked lookup: once bound, a call costs one atomic load. Raises if the library or the
// function cannot be found, and nothing is remembered about the failure, so the next call tries
// again.
TNormalizeStringFunc NormalizeFunc() {
  TNormalizeStringFunc f = GNormalizeFunc.load(std::memory_order_acquire);
  if (f) return f;
  std::lock_guard<std::mutex> guard(GNormalizLock);
  // Another thread may have bound the function while this one waited for the lock. Relaxed order
  // is enough here because the mutex already orders the two threads.
  f = GNormalizeFunc.load(std::memory_order_relaxed);
  if (f) return f;
  // The handle can be set while the function pointer is not, after a lookup that failed. Testing
  // it keeps a retry from loading the library a second time, which a single FreeLibrary would not
  // balance.
  if (!GNormalizLib) {
    GNormalizLib = LoadLibraryW(u"normaliz.dll");
    if (!GNormalizLib) throw Exception(SCantLoadNormalizDll);
  }
  f = reinterpret_cast<TNormalizeStringFunc>(GetProcAddress(GNormalizLib, "NormalizeString"));
  if (!f) throw Exception(SCantFindNormalizeString);
  // Pairs with the acquire load at the top, so a thread that sees the pointer also sees the
  // completed load of the library.
  GNormalizeFunc.store(f, std::memory_order_release);
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvEncoding

String TKvEncoding::ConvertA(const AnsiString& ASource) {
  return ConvertA(ASource.data(), ASource.Length(), CP_ACP);
}

// The parameter alone decides how the bytes are read; the code page stored in ASource is not
// consulted.
String TKvEncoding::ConvertA(const RawByteString& ASource, Word ASourceCodePage) {
  return ConvertA(ASource.data(), ASource.Length(), ASourceCodePage);
}

// The decoder behind the other overloads that return a String. It passes no flags to the platform,
// so invalid bytes do not by themselves raise an exception; the overload with a caller's buffer is
// stricter. A null source or a count of 0 gives an empty string.
String TKvEncoding::ConvertA(const void* ASource, Integer ASourceByteCnt, Word ASourceCodePage) {
  String result;
  if (!ASource || ASourceByteCnt == 0) return result;
  const char* src = static_cast<const char*>(ASource);
  if (ASourceByteCnt >= -1 &&
      (ASourceCodePage == CP_UTF8 || (ASourceCodePage == CP_ACP && DefaultSystemCodePage() == CP_UTF8))) {
    // UTF-8 never needs more units than bytes: one pass into an upper bound.
    size_t len = ASourceByteCnt == -1 ? std::strlen(src) : static_cast<size_t>(ASourceByteCnt);
    result.resize(len);
    // The inner call returns the units actually written, and the outer resize cuts the string to
    // that. For 300 bytes holding 100 three-byte characters, 300 units are reserved and 100 kept;
    // 100 is below 150, so the spare memory is released.
    result.resize(Utf8ToUtf16(src, len, result.data()));
    if (result.size() < len / 2) result.shrink_to_fit();  // mostly East Asian text: give the rest back
    return result;
  }
  // A result of 0 can mean an error or simply no characters, and only the last-error value tells
  // them apart. Without this reset, an error left by an earlier call would be raised for valid
  // input.
  SetLastError(ERROR_SUCCESS);
  Integer n = MultiByteToWideChar(ASourceCodePage, 0, src, ASourceByteCnt, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_SUCCESS) return result;  // only shift sequences: no characters
    RaiseLastOSError();
  }
  result.resize(static_cast<size_t>(n));
  if (MultiByteToWideChar(ASourceCodePage, 0, src, ASourceByteCnt, result.data(), n) == 0) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) RaiseLastOSError();
    // The write can need more room than the count reported. The retry offers one unit more, and
    // the text is then cut back to the counted length, which the removal of the terminator below
    // relies on.
    result.resize(static_cast<size_t>(n) + 1);
    if (MultiByteToWideChar(ASourceCodePage, 0, src, ASourceByteCnt, result.data(), n + 1) == 0) RaiseLastOSError();
    result.resize(static_cast<size_t>(n));
  }
  if (ASourceByteCnt == -1) result.pop_back();  // the decoded terminator
  return result;
}

// Two full conversions with a UTF-16 string in between. RangeChecked guards the narrowing of its
// length to the Integer that the encoder takes.
RawByteString TKvEncoding::ConvertA(const void* ASource, Integer ASourceByteCnt, Word ASourceCodePage,
                                    Word ADestCodePage) {
  String text = ConvertA(ASource, ASourceByteCnt, ASourceCodePage);
  return ConvertW(text.data(), RangeChecked<Integer>(text.size()), ADestCodePage);
}

// Asks the platform to reject invalid bytes, except for the flagless code pages, so bad input
// gives 0 here where the String overload would still return text.
Integer TKvEncoding::ConvertA(const void* ASource, Integer ASourceByteCnt, Word ASourceCodePage, PWideChar ADest,
                              Integer ADestCharCnt) {
  if (!ASource || ASourceByteCnt == 0) return 0;
  DWORD flags = IsFlaglessCodePage(ASourceCodePage) ? 0 : MB_ERR_INVALID_CHARS;
  return MultiByteToWideChar(ASourceCodePage, flags, static_cast<const char*>(ASource), ASourceByteCnt, ADest,
                             ADestCharCnt);
}

RawByteString TKvEncoding::ConvertW(const String& ASource, Word ADestCodePage) {
  return ConvertW(ASource.data(), RangeChecked<Integer>(ASource.size()), ADestCodePage);
}

// The encoder behind the other overloads that return bytes. Empty input returns before a code page
// is set on the result, so a caller that needs the tag on empty text must set it, as ConvertB
// does.
RawByteString TKvEncoding::ConvertW(const Char* ASource, Integer ASourceCharCnt, Word ADestCodePage) {
  RawByteString result;
  if (ASourceCharCnt == 0) return result;
  // The upper limit keeps three bytes per unit within an Integer; longer text takes the platform
  // path below. So does a count of -1, for which the platform looks for the terminating NUL
  // itself.
  if (ASourceCharCnt > 0 && ASourceCharCnt <= INT_MAX / 3 &&
      (ADestCodePage == CP_UTF8 || (ADestCodePage == CP_ACP && DefaultSystemCodePage() == CP_UTF8))) {
    // At most three bytes a unit: one pass into that bound, no counting pass.
    size_t len = static_cast<size_t>(ASourceCharCnt);
    // For 100 ASCII characters this reserves 300 bytes, of which 100 are kept; 100 is below 150,
    // so the rest is released.
    result.SetLength(3 * len);
    result.SetLength(Utf16ToUtf8(ASource, len, result.data()));
    if (result.Bytes().size() < len * 3 / 2) result.Bytes().shrink_to_fit();  // mostly ASCII: give the rest back
    result.SetCodePage(ADestCodePage);
    return result;
  }
  // Both calls must use the same flags, or the counted size may not match what the second call
  // writes.
  DWORD flags = EncodeFlags(ADestCodePage);
  Integer n = WideCharToMultiByte(ADestCodePage, flags, ASource, ASourceCharCnt, nullptr, 0, nullptr, nullptr);
  if (n == 0) RaiseLastOSError();
  result.SetLength(static_cast<size_t>(n));
  if (WideCharToMultiByte(ADestCodePage, flags, ASource, ASourceCharCnt, result.data(), n, nullptr, nullptr) == 0)
    RaiseLastOSError();
  result.SetCodePage(ADestCodePage);
  return result;
}

// Goes to the platform for UTF-8 too. The two default-character arguments stay null because the
// platform requires that for UTF-7 and UTF-8.
Integer TKvEncoding::ConvertW(const Char* ASource, Integer ASourceCharCnt, void* ADest, Integer ADestByteCnt,
                              Word ADestCodePage) {
  return WideCharToMultiByte(ADestCodePage, EncodeFlags(ADestCodePage), ASource, ASourceCharCnt,
                             static_cast<char*>(ADest), ADestByteCnt, nullptr, nullptr);
}

// Chooses among three routes: equal code pages copy the bytes unchanged and unchecked, UTF-16LE is
// encoded directly from the block, and anything else is decoded to a String first. A failed
// conversion gives an empty result on the UTF-16LE route but raises on the decoding route.
RawByteString TKvEncoding::ConvertB(const void* ABuffer, Cardinal ABufSize, Word ABufCodePage, Word AResultCodePage) {
  Assert(!IsUtf16Or32(AResultCodePage));
  RawByteString result;
  if (ABufCodePage == AResultCodePage) {
    if (ABufSize > 0) result = RawByteString(static_cast<const char*>(ABuffer), ABufSize, AResultCodePage);
  } else if (ABufCodePage == CP_UTF16LE) {
    // Halving drops an odd last byte: 7 bytes give 3 units. It also makes the cast fit, since half
    // of the largest Cardinal is the largest Integer.
    Integer count = static_cast<Integer>(ABufSize / 2);
    // A block at an odd address is read through an aligned copy.
    String aligned;
    const Char* units;
    if (reinterpret_cast<uintptr_t>(ABuffer) % alignof(Char) == 0) {
      units = static_cast<const Char*>(ABuffer);
    } else {
      aligned.resize(static_cast<size_t>(count));
      if (count > 0) std::memcpy(aligned.data(), ABuffer, aligned.size() * sizeof(Char));
      units = aligned.data();
    }
    Integer n = ConvertW(units, count, nullptr, 0, AResultCodePage);
    if (n > 0) {
      result.SetLength(static_cast<size_t>(n));
      n = ConvertW(units, count, result.data(), n, AResultCodePage);
      result.SetLength(n > 0 ? static_cast<size_t>(n) : 0);
    }
  } else {
    result = ConvertW(ConvertA(ABuffer, RangeChecked<Integer>(ABufSize), ABufCodePage), AResultCodePage);
  }
  // Covers every route: the UTF-16LE one sets no code page of its own, and ConvertW leaves an
  // empty result untagged.
  result.SetCodePage(AResultCodePage);
  return result;
}

// UTF-16LE bytes are copied, not converted, so a mark at the start stays in the text and an odd
// last byte is dropped. Using memcpy also makes the block's alignment irrelevant.
String TKvEncoding::ConvertB(const void* ABuffer, Cardinal ABufSize, Word ABufCodePage) {
  if (ABufCodePage == CP_UTF16LE) {
    String result(ABufSize / 2, u'\0');
    if (!result.empty()) std::memcpy(result.data(), ABuffer, result.size() * sizeof(Char));
    return result;
  }
  return ConvertA(ABuffer, RangeChecked<Integer>(ABufSize), ABufCodePage);
}

RawByteString TKvEncoding::ConvertB(const TBytes& ABuffer, Word ABufCodePage, Word AResultCodePage) {
  return ConvertB(ABuffer.data(), RangeChecked<Cardinal>(ABuffer.size()), ABufCodePage, AResultCodePage);
}

// ---------------------------------------------------------------------------
// Code pages

Word KvCodePage(const String& AName) {
  String name = LowerCase(AName);
  if (name.empty()) return 0;
  const auto& map = CodePageByName();
  auto it = map.find(name);
  // The message shows the name as the caller wrote it, not the lowered copy.
  if (it == map.end()) throw Exception(u"No CodePage ID found for %s!", {AName});
  return it->second;
}

String KvCodePage(Word ACodePage) {
  for (const TCodePageRow& row : GCodePageTable)
    if (row.CodePage == ACodePage) return row.Name;
  throw Exception(u"No CodePage Name found for %d!", {ACodePage});
}

Word KvGetCodePage(const void* ABuffer, Integer ACount) {
  const Byte* b = static_cast<const Byte*>(ABuffer);
  // Null and negative counts are treated as an empty block, so none of the comparisons below
  // touches the pointer.
  if (!b || ACount < 0) ACount = 0;
  if (ACount >= 4) {
    if (std::memcmp(b, cKvUTF32BE, 4) == 0) return CP_UTF32BE;
    // Must come before the UTF-16LE test: FF FE 00 00 begins with FF FE and would otherwise be
    // reported as UTF-16LE.
    if (std::memcmp(b, cKvUTF32LE, 4) == 0) return CP_UTF32LE;
  }
  if (ACount >= 3 && std::memcmp(b, cKvUTF8, 3) == 0) return CP_UTF8;
  if (ACount < 2) return 0;
  if (std::memcmp(b, cKvUTF16BE, 2) == 0) return CP_UTF16BE;
  if (std::memcmp(b, cKvUTF16LE, 2) == 0) return CP_UTF16LE;
  // The guess for unmarked text: 41 00 42 counts as UTF-16LE because its first unit is U+0041. At
  // least three bytes are required, so 41 00 alone gives 0.
  if (ACount >= 3 && b[0] != 0 && b[1] == 0) return CP_UTF16LE;
  return 0;
}

// Reads up to four bytes ahead and then sets the position itself, so the stream must be able to
// seek. Starting at 10, a UTF-8 mark leaves it at 13 and unmarked text at 10.
Word KvGetCodePage(TStream* AStream) {
  Assert(AStream != nullptr);
  Int64 start = AStream->Position();
  Byte head[4];
  Int64 got = AStream->Read(head, sizeof(head));
  Word cp = KvGetCodePage(head, static_cast<Integer>(got < 0 ? 0 : got));
  Int64 markLength = 0;
  switch (cp) {
    case CP_UTF32BE:
    case CP_UTF32LE: markLength = 4; break;
    case CP_UTF8: markLength = 3; break;
    case CP_UTF16BE: markLength = 2; break;
    case CP_UTF16LE:
      // A mark, or the guess for UTF-16LE text without one.
      markLength = std::memcmp(head, cKvUTF16LE, 2) == 0 ? 2 : 0;
      break;
    default: break;
  }
  AStream->SetPosition(start + markLength);
  return cp;
}

// The platform's answer comes first. The table below is used only when GetCPInfo fails, as it does
// for the UTF-16 and UTF-32 code pages, and an unlisted page then counts as one byte per
// character.
Word KvGetCodePageMaxCharSize(Word ACodePage) {
  TCPInfo info;
  if (GetCPInfo(ACodePage, &info)) return static_cast<Word>(info.MaxCharSize);
  switch (ACodePage) {
    case CP_UTF16LE:
    case CP_UTF16BE: return 2;
    case CP_UTF32LE:
    case CP_UTF32BE: return 4;
    case CP_UTF8: return 6;
    default: return 1;
  }
}

// ---------------------------------------------------------------------------
// Normalization

WideString KvNormalizeString(const WideString& AValue, TNorm_Form ANormForm) {
  TNormalizeStringFunc normalize = NormalizeFunc();
  const int sourceLength = static_cast<int>(AValue.size());
  // Without a destination buffer the platform returns only an estimate of the length needed, not
  // an exact count.
  int estimate = normalize(ANormForm, AValue.data(), sourceLength, nullptr, 0);
  if (estimate < 1) throw Exception(SNormalizeFailure);
  // The estimate may fall short; a short buffer reports the size it needs.
  for (int attempt = 0; attempt < 8; ++attempt) {
    WideString result(static_cast<size_t>(estimate), u'\0');
    int length = normalize(ANormForm, AValue.data(), sourceLength, result.data(), estimate);
    // The buffer is usually longer than the text, so a success is cut to the reported length. A
    // length of 0 counts as success only for an empty source.
    if (length > 0 || (length == 0 && sourceLength == 0)) {
      result.resize(static_cast<size_t>(length));
      return result;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    // A negative length carries a new estimate. From 30, a result of -45 gives 45, while 0 or -20
    // gives 60, so the buffer grows on every attempt and the same size is never tried twice.
    estimate = length < 0 && -length > estimate ? -length : estimate * 2;
  }
  throw Exception(SNormalizeFailure);
}

// Decomposes one UTF-16 unit at a time and keeps the first unit of the result, which is the base
// letter: U+00E9 becomes U+0065 U+0301, and U+0065 is kept. Each unit costs at least two platform
// calls, so long texts are slow, and a normalization failure raises out of the loop.
WideString KvSimplifyString(const WideString& AValue) {
  WideString result;
  for (Char c : AValue) {
    WideString one = KvNormalizeString(WideString(1, c), NormalizationD);
    if (!one.empty()) result += one[0];
  }
  return result;
}

// ---------------------------------------------------------------------------
// Character buffers

PAnsiChar KvStrNew(const AnsiString& AValue) {
  auto* p = new AnsiChar[AValue.size() + 1];
  if (!AValue.empty()) std::memcpy(p, AValue.data(), AValue.size());
  p[AValue.size()] = 0;
  return p;
}

PWideChar KvStrNew(const WideString& AValue) {
  if (AValue.empty()) return nullptr;
  auto* p = new WideChar[AValue.size() + 1];
  std::memcpy(p, AValue.data(), AValue.size() * sizeof(WideChar));
  p[AValue.size()] = 0;
  return p;
}

PAnsiChar KvStrNewA(const AnsiString& AValue) { return KvStrNew(AValue); }

// Encodes to the system code page, so characters that page lacks do not survive. Empty text gives
// a buffer with only a terminator.
PAnsiChar KvStrNewA(const WideString& AValue) { return KvStrNew(AnsiString(TKvEncoding::ConvertW(AValue, CP_ACP))); }

// Ends in the wide KvStrNew, so an empty source gives nil here.
PWideChar KvStrNewW(const AnsiString& AValue) { return KvStrNew(TKvEncoding::ConvertA(AValue)); }

PWideChar KvStrNewW(const WideString& AValue) { return KvStrNew(AValue); }

// Matches the new[] in KvStrNew, so pass only pointers that came from there. Nil is allowed, as
// delete[] ignores it.
void KvStrDispose(PAnsiChar AValue) { delete[] AValue; }

void KvStrDispose(PWideChar AValue) { delete[] AValue; }

// ---------------------------------------------------------------------------

void KvTypesInitialization() {}

// Run this when no normalization is in progress: the lock covers looking the function up, not
// calling it, and a running call would lose its code when the library is freed.
void KvTypesFinalization() {
  TKvTypes::Finalize();
  std::lock_guard<std::mutex> guard(GNormalizLock);
  // Cleared before the library is freed, so that the lock-free fast path cannot hand out a pointer
  // into unloaded code.
  GNormalizeFunc.store(nullptr, std::memory_order_release);
  if (GNormalizLib) FreeLibrary(GNormalizLib);
  // With both globals back to null, a later normalization would load the library afresh.
  GNormalizLib = nullptr;
}

}  // namespace Korvane
