// The run-time library stand-in, all of it.
#pragma once

#include "RtlClasses.h"
#include "RtlComponents.h"
#include "RtlCurrencyDateTime.h"
#include "RtlExceptions.h"
#include "RtlFormat.h"
#include "RtlGenerics.h"
#include "RtlNetEncoding.h"
#include "RtlRtti.h"
#include "RtlSet.h"
#include "RtlStreams.h"
#include "RtlString.h"
#include "RtlStrings.h"
#include "RtlThreads.h"
#include "RtlTimeZone.h"
#include "RtlValue.h"
#include "RtlVariant.h"
