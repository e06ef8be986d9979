// Unit uKvClasses: the system's base objects and classes.
#pragma once

#include "uKvClasses_Objects.h"
