// The run-time library stand-in, all of it.
#pragma once

#include "RtlClasses.h"
#include "RtlExceptions.h"
#include "RtlFormat.h"
#include "RtlStreams.h"
#include "RtlString.h"
#include "RtlStrings.h"
#include "RtlValues.h"
#include "RtlVariant.h"
