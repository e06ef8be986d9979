// Unit uKvClasses: the system's base objects and classes, one header per group.
#pragma once

#include "uKvClasses_Bytes.h"
#include "uKvClasses_DN.h"
#include "uKvClasses_Lists.h"
#include "uKvClasses_Memory.h"
#include "uKvClasses_Objects.h"
#include "uKvClasses_StringStream.h"
#include "uKvClasses_TextParser.h"
