#include "uKvDateTimeUtils.h"

namespace Korvane {

PTypeInfo KvUTCDateTypeInfo() {
  static const PTypeInfo LInfo = KvDistinctType(TypeInfo<TDate>(), u"uKvDateTimeUtils", u"TKvUTCDate");
  return LInfo;
}

PTypeInfo KvUTCTimeTypeInfo() {
  static const PTypeInfo LInfo = KvDistinctType(TypeInfo<TTime>(), u"uKvDateTimeUtils", u"TKvUTCTime");
  return LInfo;
}

PTypeInfo KvUTCDateTimeTypeInfo() {
  static const PTypeInfo LInfo = KvDistinctType(TypeInfo<TDateTime>(), u"uKvDateTimeUtils", u"TKvUTCDateTime");
  return LInfo;
}

TDateTime KvUTCToLocal(TDateTime AValue) { return TTimeZone::Local().ToLocalTime(AValue); }

TDateTime KvLocalToUTC(TDateTime AValue) { return TTimeZone::Local().ToUniversalTime(AValue, false); }

} // namespace Korvane
