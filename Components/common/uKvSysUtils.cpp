/*
 * Holds general helpers: a registry of exception classes by error code, system queries, string and
 * list functions, rounding and ages, text files in several code pages, and resources kept in
 * memory. Loaded text files and text resources share the decoder DecodeBytes; saving goes the
 * other way through EncodeText and Preamble. Two pieces of state are shared: the exception-class
 * list, which has no lock and must be filled before other threads read it, and the resource list,
 * which a shared mutex guards for many readers or one writer.
 */
#include "uKvSysUtils.h"

// Must be defined before pcre2.h is included; 16 makes the pcre2_ names work on 16-bit code units,
// as String holds them.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <dirent.h>
#include <fcntl.h>
#include <pcre2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "WinUser.h"
#include "uKvTypes.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TResourceStream, u"System.Classes")

namespace {

// One registration.
class TExceptionClass {
 public:
  TExceptionClass(const String& AErrorGroup, ExceptionClass AClass, Integer AErrorCode)
      : FErrorGroup(AErrorGroup), FExceptionClass(AClass), FErrorCode(AErrorCode) {}
  String FErrorGroup;
  ExceptionClass FExceptionClass;
  Integer FErrorCode;
};

// Registration order; created by the first registration. Registrations run
// at start-up before other threads read, so no lock is taken.
std::vector<TExceptionClass>* GExceptionClasses = nullptr;

}  // namespace

// Searches in registration order, so the first match wins. An empty AErrorGroup matches the code
// in any group: with code 5 registered for group A and then for B, it returns A's class.
ExceptionClass KvGetExceptionClass(const String& AErrorGroup, Integer AErrorCode) {
  if (!GExceptionClasses) return nullptr;
  for (const auto& row : *GExceptionClasses)
    if (row.FErrorCode == AErrorCode && (AErrorGroup.empty() || AErrorGroup == row.FErrorGroup))
      return row.FExceptionClass;
  return nullptr;
}

void KvRegisterExceptionClass(const String& AErrorGroup, Integer AErrorCode, ExceptionClass AClass) {
  if (!GExceptionClasses) GExceptionClasses = new std::vector<TExceptionClass>();
  // The same code may be registered under different groups, but with an empty AErrorGroup a code
  // taken by any group counts as in use.
  ExceptionClass LFound = KvGetExceptionClass(AErrorGroup, AErrorCode);
  if (!LFound) {
    GExceptionClasses->emplace_back(AErrorGroup, AClass, AErrorCode);
    return;
  }
  // Registering the same class twice is accepted. A different class for a taken code asserts,
  // except while the development environment runs, and then the first class stays registered.
  if (LFound == AClass || KvIsIDERunning()) return;
  AssertFail(Format(SErrorCodeInUse, {AErrorCode, LFound->ClassName()}));
}

// Compares names without regard to case and returns the first match. Test the returned class and
// not AErrorCode for success, since 0 is also what a class registered under code 0 reports.
ExceptionClass KvGetExceptionClassByName(const String& AClassName, Integer* AErrorCode) {
  if (AErrorCode) *AErrorCode = 0;
  if (!GExceptionClasses) return nullptr;
  for (const auto& row : *GExceptionClasses)
    if (SameText(row.FExceptionClass->ClassNamePtr(), AClassName)) {
      if (AErrorCode) *AErrorCode = row.FErrorCode;
      return row.FExceptionClass;
    }
  return nullptr;
}

// Window classes of the development environment's application window, main
// window, alignment palette and property inspector.
bool KvIsIDERunning() {
  return FindWindowW(u"TAppBuilder", nullptr) || FindWindowW(u"TAlignPalette", nullptr) ||
         FindWindowW(u"TPropertyInspector", nullptr) || FindWindowW(u"TIDEApplication", nullptr);
}

// Must run before the first registration, because it drops whatever the list held. After the
// finalization a new registration would create a fresh list.
void KvSysUtilsInitialization() { GExceptionClasses = nullptr; }

void KvSysUtilsFinalization() {
  delete GExceptionClasses;
  GExceptionClasses = nullptr;
}

// ---------------------------------------------------------------------------
// System queries and string utilities

namespace {

// Reads until the end instead of asking for the size, which files under /proc report as 0. A file
// that cannot be opened gives the same empty string as an empty one, and the callers take both as
// "value not found".
std::string ReadWholeFile(const char* APath) {
  std::string r;
  int fd = ::open(APath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) r.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return r;
}

String HostName() {
  // The zeroed buffer and the size less one keep the name terminated even when it is cut.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    struct utsname u;
    if (::uname(&u) != 0) return String();
    return Utf8ToString(u.nodename);
  }
  return Utf8ToString(buf);
}

// The value of KEY=value in a shell-style file (quotes and backslashes undone).
String ShellVariable(const std::string& AContent, std::string_view AKey) {
  // The first line with the key wins. For KEY="My \"PC\"" # note the result is My "PC": the
  // escaped quotes stay, the closing quote ends the quoted part, # stops the scan and the trailing
  // blank is trimmed.
  size_t pos = 0;
  while (pos < AContent.size()) {
    size_t eol = AContent.find('\n', pos);
    if (eol == std::string::npos) eol = AContent.size();
    std::string_view line(AContent.data() + pos, eol - pos);
    pos = eol + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The character right after the key must be =, so that NAME does not match a line
    // NAME_EXTRA=x; the length test before it keeps that index inside the line.
    if (line.size() <= AKey.size() || line.substr(0, AKey.size()) != AKey || line[AKey.size()] != '=') continue;
    std::string_view v = line.substr(AKey.size() + 1);
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      char c = v[i];
      // This test must come before the one for backslashes, because a backslash inside single
      // quotes is an ordinary character.
      if (quote == '\'') {
        if (c == '\'')
          quote = 0;
        else
          out += c;
      } else if (c == '\\' && i + 1 < v.size()) {
        out += v[++i];
      } else if (quote == '"') {
        if (c == '"')
          quote = 0;
        else
          out += c;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '#' || c == '\r') {
        // Outside quotes # begins a comment, and a carriage return ends the value, so files with
        // CRLF line ends work too. Inside quotes both are kept.
        break;
      } else {
        out += c;
      }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return Utf8ToString(out);
  }
  return String();
}

// Built byte by byte, so neither alignment nor the machine's byte order matters: 78 56 34 12 gives
// 0x12345678. The top byte is cast first, since shifting it as a signed int could overflow.
uint32_t Le32(const Byte* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const Byte* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void LocalDate(Word& AYear, Word& AMonth, Word& ADay) {
  time_t t = ::time(nullptr);
  struct tm tmv;
  ::localtime_r(&t, &tmv);
  // The tm fields count years from 1900 and months from 0.
  AYear = static_cast<Word>(tmv.tm_year + 1900);
  AMonth = static_cast<Word>(tmv.tm_mon + 1);
  ADay = static_cast<Word>(tmv.tm_mday);
}

TDateTime LocalNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  ::localtime_r(&ts.tv_sec, &tmv);
  TDateTime d = EncodeDate(static_cast<Word>(tmv.tm_year + 1900), static_cast<Word>(tmv.tm_mon + 1),
                           static_cast<Word>(tmv.tm_mday));
  // Date and time of day come from one clock reading, so midnight cannot fall between them. 18:00
  // gives 64800 / 86400 = 0.75 of a day.
  double secs = tmv.tm_hour * 3600.0 + tmv.tm_min * 60.0 + tmv.tm_sec + ts.tv_nsec / 1e9;
  return TDateTime(d.Value + secs / 86400.0);
}

}  // namespace

bool IsCPU64() { return sizeof(void*) == 8; }

bool IsWow64() { return false; }

bool IsOS64() { return IsCPU64() || IsWow64(); }

bool Is64BitFile(const String& AFileName) {
  String name = AFileName;
  std::string utf8 = StringToUtf8(AFileName);
  // A bare name that does not exist as given is looked up along PATH, where an empty entry means
  // the current folder. Candidates longer than 511 bytes are passed over. If nothing is found, the
  // name stays as it was and opening it below fails.
  if (!FileExists(AFileName) && !utf8.empty() && utf8.find('/') == std::string::npos) {
    const char* path = ::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      std::string candidate = std::string(dir.empty() ? std::string_view(".") : dir) + "/" + utf8;
      if (candidate.size() <= 511 && FileExists(Utf8ToString(candidate))) {
        name = Utf8ToString(candidate);
        break;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  TFileStream stream(name, fmOpenRead | fmShareDenyNone);
  Byte head[64];
  stream.ReadBuffer(head, sizeof head);
  if (Le16(head) == 0x5A4D) {
    uint32_t peOffset = Le32(head + 60);
    if (peOffset != 0) {
      Byte nt[248];
      stream.SetPosition(peOffset);
      stream.ReadBuffer(nt, sizeof nt);
      // True only when both signatures match and the 16-bit field after the second one differs
      // from 0x014C; files without these signatures give false.
      if (Le32(nt) == 0x00004550) return Le16(nt + 4) != 0x014C;
    }
  }
  return false;
}

DWORD KvGetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

String KvGetComputerName() {
  // Keeps the part before the first dot, at most 15 characters of it, in upper case:
  // workstation-number-7.local becomes WORKSTATION-NUM.
  String name = HostName();
  size_t dot = name.find(u'.');
  if (dot != String::npos) name.resize(dot);
  if (name.size() > 15) name.resize(15);
  return AnsiUpperCase(name);
}

String KvGetComputerDescription() { return ShellVariable(ReadWholeFile("/etc/machine-info"), "PRETTY_HOSTNAME"); }

String KvGetUserName() {
  // The effective user is the one whose rights the process runs with, which may differ from the
  // user who started it.
  uid_t uid = ::geteuid();
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // Doubles the buffer from 16 KiB while the entry does not fit, up to 1 MiB. A user without an
  // entry is reported by number.
  while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (found && found->pw_name) return Utf8ToString(found->pw_name);
  return IntToStr(static_cast<int64_t>(uid));
}

String KvGetUserName(String& ADomain) {
  ADomain.clear();
  char buf[256] = {};
  // A domain name set in the system comes first; Linux reports "(none)" when it is not set.
  // Otherwise the part of the host name after its first dot is used, so pc1.office.lan gives
  // office.lan, and a name without a dot leaves ADomain empty.
  if (::getdomainname(buf, sizeof buf - 1) == 0 && buf[0] && std::strcmp(buf, "(none)") != 0) {
    ADomain = Utf8ToString(buf);
  } else {
    String host = HostName();
    size_t dot = host.find(u'.');
    if (dot != String::npos) ADomain = host.substr(dot + 1);
  }
  return KvGetUserName();
}

bool KvIsDebuggerPresent() {
  std::string status = ReadWholeFile("/proc/self/status");
  size_t p = status.find("TracerPid:");
  if (p == std::string::npos) return false;
  // Steps over the 10 characters of "TracerPid:". The number after it is 0 when nothing traces the
  // process, so a first digit from 1 to 9 is enough to know.
  p += 10;
  while (p < status.size() && (status[p] == ' ' || status[p] == '\t')) ++p;
  return p < status.size() && status[p] >= '1' && status[p] <= '9';
}

// Comparisons and tests

bool KvSameText(const String& A, const String& B) { return SameText(A, B); }

bool KvSameText(const AnsiString& A, const AnsiString& B) {
  return SameText(TKvEncoding::ConvertA(A), TKvEncoding::ConvertA(B));
}

bool KvSameTrimmedText(const String& A, const String& B) { return SameText(Trim(A), Trim(B)); }

bool KvSameVar(const Variant& A, const Variant& B) {
  // The types must agree first, so an Integer 1 and a Double 1 are different here. A comparison
  // that raises also counts as different, as it does in KvSameArray.
  if (A.VarType() != B.VarType()) return false;
  try {
    return A == B;
  } catch (const Exception&) {
    return false;
  }
}

bool KvSameArray(const Variant& A, const Variant& B) {
  try {
    Integer lo = VarArrayLowBound(A, 1), hi = VarArrayHighBound(A, 1);
    for (Integer i = lo; i <= hi; ++i)
      if (!(A.GetElement({i}) == B.GetElement({i}))) return false;
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool KvSameGuid(const TGUID& A, const TGUID& B) {
  // With 16 bytes the structure has no padding, whose contents memcmp would otherwise compare as
  // well.
  static_assert(sizeof(TGUID) == 16);
  return std::memcmp(&A, &B, sizeof(TGUID)) == 0;
}

bool KvContainsText(const String& ASubText, const String& AText) {
  // An empty sub-text is never contained here, although find would report it at position 0.
  return !ASubText.empty() && LowerCase(AText).find(LowerCase(ASubText)) != String::npos;
}

bool KvContainsText(const AnsiString& ASubText, const AnsiString& AText) {
  return KvContainsText(TKvEncoding::ConvertA(ASubText), TKvEncoding::ConvertA(AText));
}

bool KvStrInSet(const String& S, const std::vector<String>& ASet) {
  for (const String& item : ASet)
    if (item == S) return true;
  return false;
}

bool KvCharInSet(AnsiChar AChar, const TSysCharSet& ASet) { return ASet.Contains(static_cast<unsigned char>(AChar)); }

bool KvCharInSet(WideChar AChar, const TSysCharSet& ASet) {
  // The range test comes before the cast, which would otherwise narrow U+0141 to 0x41 and take it
  // for an A.
  return AChar < 256 && ASet.Contains(static_cast<unsigned char>(AChar));
}

bool KvIsNameDelimiter(AnsiChar AChar) { return KvCharInSet(AChar, cKvNameDelimiters); }
bool KvIsNameDelimiter(WideChar AChar) { return KvCharInSet(AChar, cKvNameDelimiters); }
bool KvIsLiteral(AnsiChar AChar) { return KvCharInSet(AChar, cKvLiterals); }
bool KvIsLiteral(WideChar AChar) { return KvCharInSet(AChar, cKvLiterals); }

// Text without letters, such as "123", counts as upper case because UpperCase leaves it unchanged.
bool KvIsUppercase(const String& S) { return S == UpperCase(S); }

bool KvIsBitChecked(Integer AValue, Integer ABit) {
  // Bits count from 1 for the lowest to 32 for the sign bit: the value 6, binary 110, has bits 2
  // and 3 set. Other bit numbers give false.
  if (ABit < 1 || ABit > 32) return false;
  return (static_cast<uint32_t>(AValue) >> (ABit - 1)) & 1u;
}

// Positions count from 1, with 0 for "not found": the last dot of "a.b.c" is at 4.
Integer KvLastPos(const String& S, Char AChar) {
  size_t p = S.rfind(AChar);
  return p == String::npos ? 0 : static_cast<Integer>(p + 1);
}

// Building and cutting strings

String KvLeft(const String& S, Integer ACount) {
  if (ACount <= 0) return String();
  return S.substr(0, static_cast<size_t>(ACount));
}

String KvRight(const String& S, Integer ACount) {
  if (ACount <= 0) return String();
  // For a count above the length the subtraction below would wrap round. KvLeft needs no such
  // test, since substr stops at the end by itself.
  if (static_cast<size_t>(ACount) >= S.size()) return S;
  return S.substr(S.size() - static_cast<size_t>(ACount));
}

AnsiString KvAnsiCopy(const AnsiString& S, Integer AIndex, Integer ACount) {
  // An index below 1 moves to the start without shortening the count: index -1 and count 3 give
  // the first three bytes.
  if (AIndex < 1) AIndex = 1;
  if (ACount <= 0 || static_cast<size_t>(AIndex) > S.size()) return AnsiString();
  return AnsiString(S.Bytes().substr(static_cast<size_t>(AIndex - 1), static_cast<size_t>(ACount)));
}

AnsiString KvIntToAnsiStr(Integer AValue) { return AnsiString(std::to_string(AValue)); }

String KvPadLeft(const String& S, Integer ALength, Char APadChar) {
  // A zero pad character stands for a space. ALength is a minimum and no limit, so longer text
  // comes back uncut; "42" padded to 5 with 0 gives 00042.
  if (APadChar == 0) APadChar = u' ';
  if (ALength <= 0 || S.size() >= static_cast<size_t>(ALength)) return S;
  return String(static_cast<size_t>(ALength) - S.size(), APadChar) + S;
}

String KvPadLeft(Integer AValue, Integer ALength, Char APadChar) {
  return KvPadLeft(IntToStr(AValue), ALength, APadChar);
}

String KvPadLeft(Int64 AValue, Integer ALength, Char APadChar) {
  return KvPadLeft(IntToStr(AValue), ALength, APadChar);
}

String KvPadRight(const String& S, Integer ALength, Char APadChar) {
  if (APadChar == 0) APadChar = u' ';
  if (ALength <= 0 || S.size() >= static_cast<size_t>(ALength)) return S;
  return S + String(static_cast<size_t>(ALength) - S.size(), APadChar);
}

String KvTrimLeft(const String& S) { return TrimLeft(S); }
String KvTrimRight(const String& S) { return TrimRight(S); }
String KvTrim(const String& S) { return Trim(S); }

AnsiString KvTrim(const AnsiString& S) {
  const std::string& b = S.Bytes();
  // Control characters go as well as blanks. Without the unsigned casts, bytes from 0x80 up would
  // be negative where char is signed and be trimmed too.
  size_t first = 0, last = b.size();
  while (first < last && static_cast<unsigned char>(b[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(b[last - 1]) <= 32) --last;
  return AnsiString(b.substr(first, last - first));
}

String KvNormalizeSpace(const String& S) {
  String r;
  size_t i = 0, n = S.size();
  // Only the space character separates words; tabs and line breaks stay inside them. "  a   b "
  // gives "a b".
  while (i < n) {
    while (i < n && S[i] == u' ') ++i;
    size_t from = i;
    while (i < n && S[i] != u' ') ++i;
    if (i > from) {
      if (!r.empty()) r += u' ';
      r.append(S, from, i - from);
    }
  }
  return r;
}

String KvStripLiterals(const String& S) {
  // Blanks, control characters and both kinds of quotes go from the two ends only, so 'it's'
  // becomes it's.
  auto strip = [](Char c) { return c <= u' ' || c == u'"' || c == u'\''; };
  size_t first = 0, last = S.size();
  while (first < last && strip(S[first])) ++first;
  while (last > first && strip(S[last - 1])) --last;
  return S.substr(first, last - first);
}

String KvStringReplace(const String& AText, const std::vector<String>& AOldPatterns,
                       const std::vector<String>& ANewPatterns, TReplaceFlags AFlags) {
  // The lists are read in pairs by index, so they must have the same length.
  Assert(AOldPatterns.size() == ANewPatterns.size());
  String r = AText;
  // Each pair works on the result of the one before, so the order matters: a to b followed by b to
  // c turns "a" into "c".
  for (size_t i = 0; i < AOldPatterns.size(); ++i) r = StringReplace(r, AOldPatterns[i], ANewPatterns[i], AFlags);
  return r;
}

namespace {

// The first code point of S as its own string (a pair of surrogates stays whole).
size_t FirstCharLength(const String& S) {
  return (S.size() >= 2 && S[0] >= 0xD800 && S[0] <= 0xDBFF && S[1] >= 0xDC00 && S[1] <= 0xDFFF) ? 2 : 1;
}

}  // namespace

String KvCharCase(const String& AText, TKvCharCase ACharCase, const String& ADelimiters) {
  if (AText.empty()) return String();
  switch (ACharCase) {
    case rcNormal: return AText;
    case rcUpperCase: return AnsiUpperCase(AText);
    case rcLowerCase: return AnsiLowerCase(AText);
    case rcTitleCase: {
      size_t n = FirstCharLength(AText);
      return AnsiUpperCase(StringView(AText).substr(0, n)) + AnsiLowerCase(StringView(AText).substr(n));
    }
    case rcUpperCaseFirstLetter: {
      size_t n = FirstCharLength(AText);
      return AnsiUpperCase(StringView(AText).substr(0, n)) + AText.substr(n);
    }
    case rcLowerCaseFirstLetter: {
      size_t n = FirstCharLength(AText);
      return AnsiLowerCase(StringView(AText).substr(0, n)) + AText.substr(n);
    }
    case rcUpperCamelCase:
    case rcLowerCamelCase: {
      // Tells whether the next character begins a word. Delimiters stay in the result, and letters
      // inside a word become lower case. With _ as delimiter, HELLO_world gives Hello_World for
      // rcUpperCamelCase and hello_World for rcLowerCamelCase.
      bool upper = ACharCase == rcUpperCamelCase;
      String r;
      r.reserve(AText.size());
      for (Char c : AText) {
        bool delimiter = ADelimiters.find(c) != String::npos;
        StringView one(&c, 1);
        r += (!delimiter && upper) ? AnsiUpperCase(one) : AnsiLowerCase(one);
        upper = delimiter;
      }
      return r;
    }
  }
  return AText;
}

AnsiString KvCharCase(const AnsiString& AText, TKvCharCase ACharCase, const AnsiString& ADelimiters) {
  if (AText.empty()) return AnsiString();
  String wide = KvCharCase(TKvEncoding::ConvertA(AText), ACharCase, TKvEncoding::ConvertA(ADelimiters));
  return AnsiString(TKvEncoding::ConvertW(wide, CP_ACP));
}

String KvStringIncrement(const String& AText, Integer AIncrement) {
  // Blank text starts a new series, the current year followed by 00001; AIncrement plays no part
  // in it.
  if (Trim(AText).empty()) {
    Word y, m, d;
    LocalDate(y, m, d);
    return IntToStr(y) + u"00001";
  }
  size_t digitsFrom = AText.size();
  while (digitsFrom > 0 && AText[digitsFrom - 1] >= u'0' && AText[digitsFrom - 1] <= u'9') --digitsFrom;
  String prefix = AText.substr(0, digitsFrom);
  // Only the digits at the end are counted up. The sum is formed in 64 bits, so the check below
  // sees an overflow instead of a wrapped number.
  Int64 number = static_cast<Int64>(StrToInt(AText.substr(digitsFrom))) + AIncrement;
  if (number < INT32_MIN || number > INT32_MAX) throw EIntOverflow(u"Integer overflow");
  String digits = IntToStr(number);
  // Leading zeros are restored up to the old length: A0099 plus 1 gives A0100. When the number
  // needs more room the text grows, so A99 plus 1 gives A100.
  if (prefix.size() + digits.size() < AText.size())
    digits.insert(0, AText.size() - prefix.size() - digits.size(), u'0');
  return prefix + digits;
}

// Lists

void KvStringToList(const String& AText, const String& ADelimiter, TStrings* AList) {
  // An empty delimiter must be handled apart: find would match it at the same place again and
  // again, and the loop below would not end.
  if (ADelimiter.empty()) {
    AList->Add(AText);
    return;
  }
  size_t from = 0;
  while (true) {
    size_t p = AText.find(ADelimiter, from);
    if (p == String::npos) break;
    AList->Add(AText.substr(from, p - from));
    from = p + ADelimiter.size();
  }
  // The remainder is added even when it is empty, and empty pieces are kept: "a;;b;" split at ;
  // gives a, an empty item, b and another empty item. The list is not cleared first.
  AList->Add(AText.substr(from));
}

String KvListToString(TStrings* AList, const String& ADelimiter) {
  String r;
  for (Integer i = 0; i < AList->Count(); ++i) {
    if (i > 0) r += ADelimiter;
    r += AList->Strings(i);
  }
  return r;
}

void KvTokenize(const String& AText, TStrings* AList, const String& ADelimiters, TStrings* ADelimiterList) {
  // Unlike in KvStringToList, every single character of the set separates, and empty tokens are
  // dropped. With a comma in the set, "a,,b" gives the two tokens a and b, yet two entries in
  // ADelimiterList, so the two lists do not run in step in general.
  StringView delimiters = ADelimiters.empty() ? StringView(cKvTokenDelimiters) : StringView(ADelimiters);
  String token;
  for (Char c : AText) {
    if (delimiters.find(c) != StringView::npos) {
      if (!token.empty()) AList->Add(token);
      if (ADelimiterList) ADelimiterList->Add(String(1, c));
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) AList->Add(token);
}

void KvTokenize(TStrings* AList, const String& AText, const String& APattern, TRegExOptions AOptions) {
  if (APattern.empty()) {
    KvTokenize(KvNormalizeSpace(AText), AList, u" ");
    return;
  }
  // PCRE2_MATCH_INVALID_UTF lets a text with lone surrogates be searched, where PCRE2_UTF alone
  // would make the match fail with an error.
  uint32_t compileOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (AOptions.Contains(roIgnoreCase)) compileOptions |= PCRE2_CASELESS;
  if (AOptions.Contains(roMultiLine)) compileOptions |= PCRE2_MULTILINE;
  if (AOptions.Contains(roExplicitCapture)) compileOptions |= PCRE2_NO_AUTO_CAPTURE;
  if (AOptions.Contains(roSingleLine)) compileOptions |= PCRE2_DOTALL;
  if (AOptions.Contains(roIgnorePatternSpace)) compileOptions |= PCRE2_EXTENDED;
  uint32_t matchOptions = AOptions.Contains(roNotEmpty) ? PCRE2_NOTEMPTY : 0;

  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // The smart pointers free the PCRE2 objects on every way out, including the exceptions raised
  // below.
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(APattern.data()), APattern.size(), compileOptions, &errorCode,
                    &errorOffset, nullptr),
      &pcre2_code_free);
  auto errorText = [](int ACode) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(ACode, buf, 256);
    return n > 0 ? String(reinterpret_cast<const Char*>(buf), static_cast<size_t>(n)) : String();
  };
  if (!code)
    throw ERegularExpressionError(u"Error in regular expression at offset %d: %s",
                                  {static_cast<int64_t>(errorOffset), errorText(errorCode)});
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr), &pcre2_match_data_free);
  if (!match) throw EOutOfMemory(u"Out of memory");
  // Bounded, so that a pathological pattern fails instead of hanging.
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
      pcre2_match_context_create(nullptr), &pcre2_match_context_free);
  if (!context) throw EOutOfMemory(u"Out of memory");
  // Passing either limit makes pcre2_match return a negative code, which the loop below raises as
  // ERegularExpressionError.
  pcre2_set_match_limit(context.get(), 1000000);
  pcre2_set_depth_limit(context.get(), 10000);

  auto subject = reinterpret_cast<PCRE2_SPTR>(AText.data());
  // pieceFrom is where the current piece begins, searchFrom where the next match is sought. They
  // part only when a character is stepped over after an empty match: x* on "ab" matches emptily at
  // 0, 1 and 2 and gives an empty item, a, b and an empty item.
  size_t length = AText.size(), pieceFrom = 0, searchFrom = 0;
  uint32_t extra = 0;  // after an empty match: not empty at the same place
  while (searchFrom <= length) {
    int rc = pcre2_match(code.get(), subject, length, searchFrom, matchOptions | extra, match.get(), context.get());
    if (rc == PCRE2_ERROR_NOMATCH) {
      // Without the extra flags the search covered the whole rest of the text, so there is no
      // further match.
      if (!extra) break;
      // Nothing but the empty match here: step over one character.
      extra = 0;
      searchFrom += (searchFrom + 1 < length && AText[searchFrom] >= 0xD800 && AText[searchFrom] <= 0xDBFF &&
                     AText[searchFrom + 1] >= 0xDC00 && AText[searchFrom + 1] <= 0xDFFF)
                        ? 2
                        : 1;
      continue;
    }
    if (rc < 0) throw ERegularExpressionError(u"Error matching the regular expression: %s", {errorText(rc)});
    // Only the bounds of the whole match are used; captured groups are not added to the list.
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
    size_t start = ovector[0], end = ovector[1];
    if (start < pieceFrom || end < start) break;  // \K tricks; the rest is one piece
    AList->Add(AText.substr(pieceFrom, start - pieceFrom));
    pieceFrom = end;
    searchFrom = end;
    // After an empty match the next try must find a non-empty one at the same place. Without this
    // the search would return the same empty match forever.
    extra = start == end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
  // The text after the last match, or the whole text when nothing matched.
  AList->Add(AText.substr(pieceFrom));
}

// Numbers and dates

namespace {

template <class T>
T RoundHalfAway(T AValue, Integer ADecimals) {
  // 18 is the highest number of decimals because 10^18 still fits an Int64 and 10^19 does not.
  // Infinities, NaN and magnitudes from about 2^63 up raise.
  if (ADecimals < 0 || ADecimals > 18 || !std::isfinite(AValue) || std::fabs(AValue) >= T(9.2233720368547758e18))
    throw EInvalidOp(u"Invalid floating point operation");
  T factor = static_cast<T>(static_cast<Int64>(std::pow(10.0f, static_cast<float>(ADecimals))));
  T whole = std::trunc(AValue);
  // Only the fraction is scaled, so a large whole part does not use up the precision. For 1.25 and
  // one decimal: whole 1, scaled 2.5, truncated 2, rest 0.5.
  T scaled = (AValue - whole) * factor;
  T truncated = std::trunc(scaled);
  T rest = std::fabs(scaled - truncated);
  // A rest just under one half still counts as a half when FloatToStr shows ten times it as 5, so
  // tiny binary errors do not decide the direction.
  if (rest <= T(0.5) && FloatToStr(static_cast<Extended>(rest * 10)) != u"5") return whole + truncated / factor;
  // A half goes away from zero: 1.25 becomes 1 + 3 / 10 = 1.3 and -1.25 becomes -1.3.
  return AValue >= 0 ? whole + (truncated + 1) / factor : whole + (truncated - 1) / factor;
}

}  // namespace

double KvRound(double AValue, Integer ADecimals) { return RoundHalfAway(AValue, ADecimals); }

Extended KvRound(Extended AValue, Integer ADecimals) { return RoundHalfAway(AValue, ADecimals); }

Integer KvAge(TDateTime AReferenceDate, TDateTime ABirthDate) {
  // A birth date of 0 or less gives an age of 0 and is not decoded.
  if (ABirthDate.Value <= 0) return 0;
  Word y1, m1, d1, y2, m2, d2;
  DecodeDate(AReferenceDate, y1, m1, d1);
  DecodeDate(ABirthDate, y2, m2, d2);
  Integer years = Integer(y1) - Integer(y2);
  // One year less until the birthday is reached. Someone born on 29 February becomes a year older
  // on 1 March of a common year.
  if (m1 < m2 || (m1 == m2 && d1 < d2)) --years;
  return years;
}

Integer KvAge(TDateTime ABirthDate) { return KvAge(LocalNow(), ABirthDate); }

// Files

namespace {

std::string Utf16Bytes(const String& AText, bool ABigEndian) {
  std::string r(AText.size() * 2, '\0');
  for (size_t i = 0; i < AText.size(); ++i) {
    char hi = static_cast<char>(AText[i] >> 8), lo = static_cast<char>(AText[i] & 0xFF);
    r[2 * i] = ABigEndian ? hi : lo;
    r[2 * i + 1] = ABigEndian ? lo : hi;
  }
  return r;
}

std::string Utf32Bytes(const String& AText, bool ABigEndian) {
  std::string r;
  r.reserve(AText.size() * 4);
  for (size_t i = 0; i < AText.size(); ++i) {
    uint32_t cp = AText[i];
    // A valid pair becomes one code point, and ++i consumes its second half; a lone surrogate
    // becomes U+FFFD. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (AText[++i] - 0xDC00u);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;
    for (int k = 0; k < 4; ++k) {
      int shift = ABigEndian ? 24 - 8 * k : 8 * k;
      r += static_cast<char>((cp >> shift) & 0xFF);
    }
  }
  return r;
}

String DecodeUtf16(const Byte* p, size_t n, bool ABigEndian) {
  String r(n / 2, u'\0');
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = ABigEndian ? char16_t((p[2 * i] << 8) | p[2 * i + 1]) : char16_t(p[2 * i] | (p[2 * i + 1] << 8));
  // A left-over byte becomes one U+FFFD, so cut-off input remains visible; DecodeUtf32 does the
  // same for one to three left-over bytes.
  if (n % 2) r += u'\uFFFD';
  return r;
}

String DecodeUtf32(const Byte* p, size_t n, bool ABigEndian) {
  String r;
  r.reserve(n / 4);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t cp = ABigEndian ? (uint32_t(p[i]) << 24) | (p[i + 1] << 16) | (p[i + 2] << 8) | p[i + 3]
                             : (uint32_t(p[i + 3]) << 24) | (p[i + 2] << 16) | (p[i + 1] << 8) | p[i];
    // Values beyond Unicode and surrogates have no valid UTF-16 form of their own and are
    // replaced.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      r += u'\uFFFD';
    } else if (cp >= 0x10000) {
      // The reverse of the step in Utf32Bytes: 0x1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (cp >> 10));
      r += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      r += static_cast<char16_t>(cp);
    }
  }
  if (n % 4) r += u'\uFFFD';
  return r;
}

String DecodeBytes(const Byte* p, size_t n, Word ACodePage) {
  switch (ACodePage) {
    case CP_UTF16LE: return DecodeUtf16(p, n, false);
    case CP_UTF16BE: return DecodeUtf16(p, n, true);
    case CP_UTF32LE: return DecodeUtf32(p, n, false);
    case CP_UTF32BE: return DecodeUtf32(p, n, true);
    // The converter takes its length as an Integer, hence the checked narrowing.
    default: return TKvEncoding::ConvertA(p, RangeChecked<Integer>(n), ACodePage);
  }
}

std::string Preamble(Word ACodePage) {
  switch (ACodePage) {
    case CP_UTF8: return std::string(reinterpret_cast<const char*>(cKvUTF8), 3);
    case CP_UTF16LE: return std::string(reinterpret_cast<const char*>(cKvUTF16LE), 2);
    case CP_UTF16BE: return std::string(reinterpret_cast<const char*>(cKvUTF16BE), 2);
    case CP_UTF32LE: return std::string(reinterpret_cast<const char*>(cKvUTF32LE), 4);
    case CP_UTF32BE: return std::string(reinterpret_cast<const char*>(cKvUTF32BE), 4);
    // Other code pages have no byte order mark here, so AWriteBOM has no effect on them.
    default: return std::string();
  }
}

std::string EncodeText(const String& AText, Word ACodePage) {
  switch (ACodePage) {
    case CP_UTF16LE: return Utf16Bytes(AText, false);
    case CP_UTF16BE: return Utf16Bytes(AText, true);
    case CP_UTF32LE: return Utf32Bytes(AText, false);
    case CP_UTF32BE: return Utf32Bytes(AText, true);
    default: return TKvEncoding::ConvertW(AText, ACodePage).Bytes();
  }
}

void WriteFile(const String& AFileName, const std::string& ABytes) {
  // fmCreate replaces an existing file. The callers finish the conversion first, so an error while
  // encoding leaves the old file untouched.
  TFileStream stream(AFileName, fmCreate);
  stream.WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
}

}  // namespace

String KvLoadStringFromFile(const String& AFileName, Word AMode) {
  TFileStream stream(AFileName, AMode);
  // The code page must be found before the text is read, and reading goes on from the position at
  // which KvGetCodePage leaves the stream.
  Word codePage = KvGetCodePage(&stream);
  std::string bytes;
  char buf[65536];
  while (true) {
    Int64 got = stream.Read(buf, sizeof buf);
    if (got < 0) throw EReadError(u"Stream read error");
    if (got == 0) break;
    bytes.append(buf, static_cast<size_t>(got));
  }
  // The decoders' lengths and positions are Integers further on, so larger files are refused
  // before decoding.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw EOutOfMemory(u"Out of memory");
  return DecodeBytes(reinterpret_cast<const Byte*>(bytes.data()), bytes.size(), codePage);
}

void KvSaveString(const String& AFileName, const WideString& AText, Word ACodePage, bool AWriteBOM) {
  std::string bytes = EncodeText(AText, ACodePage);
  if (AWriteBOM) bytes.insert(0, Preamble(ACodePage));
  WriteFile(AFileName, bytes);
}

void KvSaveString(const String& AFileName, const RawByteString& AText, Word ASourceCodePage,
                  Integer ATargetCodePage, bool AWriteBOM) {
  // -1 keeps the source code page. When both pages are equal the bytes are written unchanged,
  // without a trip through UTF-16 that could alter invalid ones.
  Word target = ATargetCodePage == -1 ? ASourceCodePage : static_cast<Word>(ATargetCodePage);
  std::string bytes;
  if (target == ASourceCodePage)
    bytes = AText.Bytes();
  else
    bytes = EncodeText(DecodeBytes(reinterpret_cast<const Byte*>(AText.data()), AText.size(), ASourceCodePage),
                       target);
  if (AWriteBOM) bytes.insert(0, Preamble(target));
  WriteFile(AFileName, bytes);
}

void KvSaveString(const String& AFileName, const UTF8String& AText) {
  // This overload has no switch for the byte order mark and puts it in front each time.
  WriteFile(AFileName, Preamble(CP_UTF8) + AText.Bytes());
}

namespace {

void FindFilesIn(const std::string& AFolder, const String& AFileName, TStrings* AList) {
  DIR* dir = ::opendir(AFolder.c_str());
  // A folder that cannot be opened is passed over, so the search continues in the rest of the
  // tree.
  if (!dir) return;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a real folder
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder;
    // Some file systems do not report the entry type, and lstat decides then. Neither way follows
    // links, so a link to a folder is not entered and circular links cannot trap the recursion.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = ::lstat((AFolder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
      folder = e->d_type == DT_DIR;
    }
    entries.emplace_back(std::move(name), folder);
  }
  ::closedir(dir);
  // readdir promises no order, so sorting by name makes the results repeatable. The folder was
  // closed before this point, so the recursion holds no descriptors open however deep the tree is.
  std::sort(entries.begin(), entries.end());
  std::string prefix = AFolder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  for (const auto& [name, folder] : entries) {
    // Folders whose names begin with a dot are not entered.
    if (folder && name[0] != '.') {
      FindFilesIn(prefix + name, AFileName, AList);
    } else if (SameText(Utf8ToString(name), AFileName)) {
      AList->Add(Utf8ToString(prefix + name));
    }
  }
}

}  // namespace

Integer KvFindFiles(const String& AStartFolder, const String& AFileName, TStrings* AList) {
  FindFilesIn(StringToUtf8(AStartFolder), AFileName, AList);
  // The search only appends, so the count includes whatever the list held before.
  return AList->Count();
}

// Resources

namespace {

// Module, name and type together identify an entry, the last two without regard to case. Data is
// the entry's own copy of the bytes.
struct TResource {
  TKvResourceModule Module;
  String Name;
  String Type;
  std::string Data;
};

// Created on first use; registrations come from the modules' start-up code.
std::shared_mutex& ResourceLock() {
  // Creation on first use makes this independent of the order in which modules start up. The
  // object is not freed, so it remains usable while static objects are destroyed at exit; the same
  // holds for the list.
  static std::shared_mutex* LLock = new std::shared_mutex();
  return *LLock;
}

std::vector<TResource>& Resources() {
  static auto* LResources = new std::vector<TResource>();
  return *LResources;
}

// A copy of the resource's bytes, searched in the library and then in the program.
bool LookUpResource(const String& AName, const String& AType, std::string& AData) {
  std::shared_lock lock(ResourceLock());
  // A library entry hides a program entry of the same name and type.
  for (TKvResourceModule module : {TKvResourceModule::rmLibrary, TKvResourceModule::rmProgram})
    for (const TResource& r : Resources())
      if (r.Module == module && SameText(r.Name, AName) && SameText(r.Type, AType)) {
        // Copied under the lock, so the caller's bytes stay valid when another thread replaces or
        // removes the entry.
        AData = r.Data;
        return true;
      }
  return false;
}

}  // namespace

void KvRegisterResource(TKvResourceModule AModule, const String& AName, const String& AResType, const void* AData,
                        NativeUInt ASize) {
  // The copy is made before the lock is taken, so a large resource does not hold up readers. AData
  // may be null when ASize is 0.
  std::string data = ASize ? std::string(static_cast<const char*>(AData), ASize) : std::string();
  std::unique_lock lock(ResourceLock());
  for (TResource& r : Resources())
    if (r.Module == AModule && SameText(r.Name, AName) && SameText(r.Type, AResType)) {
      // Registering the same resource again replaces its bytes and adds no second entry.
      r.Data = std::move(data);
      return;
    }
  Resources().push_back(TResource{AModule, AName, AResType, std::move(data)});
}

// An unknown resource is passed over without an error. Streams obtained earlier hold their own
// bytes and are not affected.
void KvUnregisterResource(TKvResourceModule AModule, const String& AName, const String& AResType) {
  std::unique_lock lock(ResourceLock());
  auto& list = Resources();
  std::erase_if(list, [&](const TResource& r) {
    return r.Module == AModule && SameText(r.Name, AName) && SameText(r.Type, AResType);
  });
}

TResourceStream::TResourceStream(const void* AData, NativeUInt ASize) {
  // The qualified call reaches the base class, because this class's own Write raises. The position
  // then goes back to 0 so that reading starts at the first byte.
  if (ASize > 0) TMemoryStream::Write(AData, static_cast<Int64>(ASize));
  TMemoryStream::Seek(Int64(0), soBeginning);
}

Int64 TResourceStream::Write(const void*, Int64) { throw EStreamError(u"Can't write to a read-only resource stream"); }

void TResourceStream::SetSize(Int64) { throw EStreamError(u"Can't write to a read-only resource stream"); }

TResourceStream* KvFindResource(const String& AResName, const String& AResType) {
  std::string data;
  if (!LookUpResource(AResName, AResType, data)) return nullptr;
  // Each call creates a new stream that is not remembered here, so it belongs to the caller.
  return New<TResourceStream>(data.data(), data.size());
}

TResourceStream* KvFindResource(TKvResourceModule AModule, const String& AResName, const String& AResType) {
  std::string data;
  {
    // Only the given module is searched, with no fallback to the other one. The lock ends with
    // this block, before the stream is built from the copy.
    std::shared_lock lock(ResourceLock());
    bool found = false;
    for (const TResource& r : Resources())
      if (r.Module == AModule && SameText(r.Name, AResName) && SameText(r.Type, AResType)) {
        data = r.Data;
        found = true;
        break;
      }
    if (!found) return nullptr;
  }
  return New<TResourceStream>(data.data(), data.size());
}

TResourceStream* KvGetResource(const String& AResName, const String& AResType) {
  TResourceStream* r = KvFindResource(AResName, AResType);
  // Raises instead of returning nil, so callers need no test of the result.
  if (!r) throw Exception(SNoResourceWithName + AResName);
  return r;
}

String KvFindResource(const String& AResName, Word ACodePage, const String& AResType) {
  std::string data;
  if (!LookUpResource(AResName, AResType, data)) return String();
  return DecodeBytes(reinterpret_cast<const Byte*>(data.data()), data.size(), ACodePage);
}

String KvGetResource(const String& AResName, Word ACodePage, const String& AResType) {
  String r = KvFindResource(AResName, ACodePage, AResType);
  // Empty text counts as missing, so a resource registered without bytes raises here too.
  if (r.empty()) throw Exception(SNoResourceWithName + AResName);
  return r;
}

KV_EXCEPTION_DEFINITION(EKvException, u"uKvSysUtils")
KV_EXCEPTION_DEFINITION(EKvAbort, u"uKvSysUtils")
KV_EXCEPTION_DEFINITION(ERegularExpressionError, u"System.RegularExpressionsCore")

}  // namespace Korvane
