// Shared by the DOM units; not for applications.
#pragma once

#include "uKvLoadAccess_Private.h"
