// Temporary: a minimal Format until the full grammar lands.
#include "RtlFormat.h"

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
