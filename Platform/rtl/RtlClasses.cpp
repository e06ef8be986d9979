#include "RtlClasses.h"

#include <cstdio>

String TClassInfo::QualifiedClassName() const {
  String r(FUnitName);
  if (!r.empty()) r += u'.';
  r += FClassName;
  return r;
}

TClass TObject::StaticClass() {
  static const TClassInfo LInfo(u"TObject", nullptr, u"System");
  return &LInfo;
}

void TObject::Free() {
  BeforeDestruction();
  delete this;
}

String TGUID::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return AsciiToString(buf);
}
