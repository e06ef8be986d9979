/*
 * Gives the HTTP client's settings types their published names and converts the security flags
 * between the compact set and the described one. Both conversions walk the same flag table and
 * copy one member at a time, so a round trip keeps each flag the table lists.
 */
#include "uKvHTTPClient_Rtti.h"

namespace Korvane {

namespace {

// Both conversions see only what stands here: a flag added to the enumeration but not to this
// table is dropped silently in either direction.
constexpr TKvHTTPSecurityFlag cFlags[] = {sfIgnoreInvalidCertDate, sfIgnoreUnknownCA, sfIgnoreInvalidCommonName,
                                          sfIgnoreRevocation, sfIgnoreWrongUsage};

}  // namespace

void KvDescribeType(TKvTypeTag<TKvHTTPAccessType>, TRttiBuilder<TKvHTTPAccessType>& B) {
  B.Name(u"uKvHTTPClient", u"TKvHTTPAccessType").EnumNames({u"atDefault", u"atDirect", u"atProxy", u"atDefaultNoAutoProxy"});
}

void KvDescribeType(TKvTypeTag<TKvHTTPSecurityFlag>, TRttiBuilder<TKvHTTPSecurityFlag>& B) {
  B.Name(u"uKvHTTPClient", u"TKvHTTPSecurityFlag")
      .EnumNames({u"sfIgnoreInvalidCertDate", u"sfIgnoreUnknownCA", u"sfIgnoreInvalidCommonName",
                  u"sfIgnoreRevocation", u"sfIgnoreWrongUsage"});
}

void KvDescribeType(TKvTypeTag<TKvHTTPSecurityFlagSet>, TRttiBuilder<TKvHTTPSecurityFlagSet>& B) {
  B.Name(u"uKvHTTPClient", u"TKvHTTPSecurityFlags");
}

TKvHTTPSecurityFlagSet KvSecurityFlagSet(TKvHTTPSecurityFlags AFlags) {
  TKvHTTPSecurityFlagSet R;
  for (TKvHTTPSecurityFlag F : cFlags)
    if (AFlags.Contains(F)) R.Include(F);
  return R;
}

TKvHTTPSecurityFlags KvSecurityFlags(const TKvHTTPSecurityFlagSet& AFlags) {
  TKvHTTPSecurityFlags R;
  for (TKvHTTPSecurityFlag F : cFlags)
    if (AFlags.Contains(F)) R.Include(F);
  return R;
}

}  // namespace Korvane
