// The EWS types vocabulary: the enumerations and sets, the schema classes
// (both generated from tools/ewsgen/data) and the XML texts of the values.
#pragma once

#include "uKvEWSClasses.h"
#include "uKvEWSEnums.h"
#include "uKvEWSTexts.h"
