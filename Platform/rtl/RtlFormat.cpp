// Temporary: a minimal Format until the full grammar lands.
#include "RtlFormat.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "RtlExceptions.h"

TFormatSettings FormatSettings;

TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings s;
  s.ThousandSeparator = u',';
  return s;
}

String IntToStr(int64_t AValue) { return AsciiToString(std::to_string(AValue)); }

String Format(StringView AFormat, TVarRecs AArgs) { return Format(AFormat, AArgs, FormatSettings); }

String Format(StringView AFormat, TVarRecs AArgs, const TFormatSettings&) {
  String r;
  auto it = AArgs.begin();
  for (size_t i = 0; i < AFormat.size(); ++i) {
    if (AFormat[i] != u'%' || i + 1 >= AFormat.size()) {
      r += AFormat[i];
      continue;
    }
    Char t = AFormat[++i];
    if (t == u'%') {
      r += u'%';
      continue;
    }
    if (it == AArgs.end()) throw EConvertError(u"Format invalid");
    const TVarRec& a = *it++;
    switch (a.VType) {
      case TVarRec::vtInteger: r += IntToStr(a.VInteger); break;
      case TVarRec::vtInt64: r += IntToStr(a.VInt64); break;
      case TVarRec::vtUnicodeString: r += *a.VUnicodeString; break;
      case TVarRec::vtPWideChar: r += a.VPWideChar ? a.VPWideChar : u""; break;
      default: break;
    }
  }
  return r;
}

// temporary: conversions the Variant needs, until the real ones land.

String UIntToStr(uint64_t AValue) { return AsciiToString(std::to_string(AValue)); }  // temporary

String BoolToStr(bool AValue, bool AUseBoolStrs) {  // temporary
  if (AUseBoolStrs) return AValue ? u"True" : u"False";
  return AValue ? u"-1" : u"0";
}

static std::string TempAscii(StringView S) {  // temporary
  std::string r;
  for (Char c : S) r += c < 0x80 ? char(c) : '?';
  return r;
}

bool TryStrToInt64(StringView S, Int64& AValue) {  // temporary
  std::string s = TempAscii(S);
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[i] == '-' || s[i] == '+') neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  unsigned __int128 v = 0;
  for (; i < s.size(); ++i) {
    int d = std::isdigit(uint8_t(s[i])) ? s[i] - '0'
            : base == 16 && std::isxdigit(uint8_t(s[i])) ? (std::tolower(s[i]) - 'a' + 10)
                                                         : -1;
    if (d < 0) return false;
    v = v * base + d;
    if (v > (unsigned __int128)(1) << 64) return false;
  }
  if (neg ? v > (unsigned __int128)INT64_MAX + 1 : v > INT64_MAX) return false;
  AValue = neg ? Int64(-(__int128)v) : Int64(v);
  return true;
}

bool TryStrToUInt64(StringView S, UInt64& AValue) {  // temporary
  std::string s = TempAscii(S);
  if (s.empty() || s[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (errno || *end || !std::isdigit(uint8_t(s[s[0] == '+' ? 1 : 0]))) return false;
  AValue = v;
  return true;
}

bool TryStrToFloat(StringView S, Extended& AValue) {  // temporary
  String t = Trim(S);
  std::string s;
  for (Char c : t) {
    if (c == FormatSettings.DecimalSeparator) s += '.';
    else if (c == u'.' || c >= 0x80) return false;
    else s += char(c);
  }
  if (s.empty() || !(std::isdigit(uint8_t(s[0])) || s[0] == '-' || s[0] == '+' || s[0] == '.')) return false;
  for (char c : s)
    if (!(std::isdigit(uint8_t(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  char* end = nullptr;
  long double v = std::strtold(s.c_str(), &end);
  if (*end) return false;
  AValue = v;
  return true;
}

String FloatToStr(Extended AValue) {  // temporary
  if (std::isnan(AValue)) return u"NAN";
  if (std::isinf(AValue)) return AValue > 0 ? u"INF" : u"-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15Lg", AValue);
  std::string s = buf;
  size_t e = s.find('e');
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  String out;
  for (char c : mant) out += c == '.' ? FormatSettings.DecimalSeparator : Char(c);
  if (e != std::string::npos) {
    int exp = std::atoi(s.c_str() + e + 1);
    out += u'E';
    if (exp < 0) out += u'-';
    out += AsciiToString(std::to_string(std::abs(exp)));
  }
  return out;
}

String CurrToStr(Currency AValue) {  // temporary
  int64_t v = AValue.Scaled();
  bool neg = v < 0;
  uint64_t a = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  std::string s = std::to_string(a / 10000);
  std::string frac = std::to_string(10000 + a % 10000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  String r = neg ? u"-" : u"";
  r += AsciiToString(s);
  if (!frac.empty()) r += FormatSettings.DecimalSeparator + AsciiToString(frac);
  return r;
}

static void TempCivil(int64_t ADays, int& Y, int& M, int& D) {  // temporary
  int64_t z = ADays - 25569 + 719468;  // via the 1970 epoch
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  D = int(doy - (153 * mp + 2) / 5 + 1);
  M = int(mp < 10 ? mp + 3 : mp - 9);
  Y = int(yoe + era * 400 + (M <= 2));
}

String DateTimeToStr(TDateTime AValue) {  // temporary
  double v = AValue.Value;
  int64_t days = int64_t(std::floor(v));
  int64_t ms = std::llround((v - double(days)) * 86400000.0);
  if (ms >= 86400000) ms = 86399999;
  int y, m, d;
  TempCivil(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%d/%d", m, d, y);
  std::string s = buf;
  if (ms != 0) {
    int64_t secs = ms / 1000;
    int h = int(secs / 3600), mi = int(secs / 60 % 60), se = int(secs % 60);
    std::snprintf(buf, sizeof buf, " %d:%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, mi, se, h < 12 ? "AM" : "PM");
    s += buf;
  }
  return AsciiToString(s);
}

bool TryStrToDateTime(StringView S, TDateTime& AValue) {  // temporary
  int m = 0, d = 0, y = 0, h = 0, mi = 0, se = 0, n = 0;
  std::string s = TempAscii(Trim(S));
  char ampm[3] = {};
  int got = std::sscanf(s.c_str(), "%d/%d/%d%n", &m, &d, &y, &n);
  if (got != 3) return false;
  const char* rest = s.c_str() + n;
  if (*rest) {
    int n2 = 0;
    got = std::sscanf(rest, " %d:%d%n", &h, &mi, &n2);
    if (got != 2) return false;
    rest += n2;
    if (*rest == ':') {
      if (std::sscanf(rest, ":%d%n", &se, &n2) != 1) return false;
      rest += n2;
    }
    if (*rest) {
      if (std::sscanf(rest, " %2s%n", ampm, &n2) != 1) return false;
      rest += n2;
      std::string ap = ampm;
      if (ap == "PM" || ap == "pm") h = h % 12 + 12;
      else if (ap == "AM" || ap == "am") h = h % 12;
      else return false;
      if (*rest) return false;
    }
  }
  if (m < 1 || m > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
  // Days from 1899-12-30 by counting from the civil epoch.
  int yy = y - (m <= 2);
  int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  int64_t yoe = yy - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468 + 25569;
  AValue = TDateTime(double(days) + (h * 3600 + mi * 60 + se) / 86400.0);
  return true;
}
