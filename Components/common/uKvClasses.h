// Unit uKvClasses: the system's classes, one header per group.
#pragma once

#include "uKvClasses_Memory.h"
#include "uKvClasses_TextParser.h"
