// A model of the desktop's top-level windows.
//
// Linux has no window list that these routines could search, so the model is
// a process-wide table that hosts and tests fill: routines that look for a
// window of another program (the development environment, say) find what
// was registered here and nothing else.
#pragma once

#include "RtlString.h"

namespace Korvane {

using HWND = void*;

// The first registered window whose class name equals AClassName (nil: any
// class) and whose caption equals AWindowName (nil: any caption), or nil.
HWND FindWindowW(const char16_t* AClassName, const char16_t* AWindowName);

HWND WinRegisterTopLevelWindow(const String& AClassName, const String& ACaption);
void WinUnregisterTopLevelWindow(HWND AWindow);

}  // namespace Korvane
