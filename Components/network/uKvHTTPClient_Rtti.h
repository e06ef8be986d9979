// Type descriptions of the HTTP client's settings, for components that
// publish them.
#pragma once

#include "RtlRtti.h"
#include "RtlSet.h"
#include "uKvHTTPClient_Types.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TKvHTTPAccessType>, TRttiBuilder<TKvHTTPAccessType>& B);
void KvDescribeType(TKvTypeTag<TKvHTTPSecurityFlag>, TRttiBuilder<TKvHTTPSecurityFlag>& B);
// The flags as a described set, the form a published property takes.
using TKvHTTPSecurityFlagSet = TSet<TKvHTTPSecurityFlag>;
void KvDescribeType(TKvTypeTag<TKvHTTPSecurityFlagSet>, TRttiBuilder<TKvHTTPSecurityFlagSet>& B);
TKvHTTPSecurityFlagSet KvSecurityFlagSet(TKvHTTPSecurityFlags AFlags);
TKvHTTPSecurityFlags KvSecurityFlags(const TKvHTTPSecurityFlagSet& AFlags);

}  // namespace Korvane
