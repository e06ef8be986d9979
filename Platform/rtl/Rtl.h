// The run-time library stand-in, all of it.
#pragma once

#include "RtlClasses.h"
#include "RtlComponents.h"
#include "RtlExceptions.h"
#include "RtlFormat.h"
#include "RtlNetEncoding.h"
#include "RtlRtti.h"
#include "RtlSet.h"
#include "RtlStreams.h"
#include "RtlString.h"
#include "RtlStrings.h"
#include "RtlThreads.h"
#include "RtlTimeZone.h"
#include "RtlValue.h"
#include "RtlValues.h"
#include "RtlVariant.h"
