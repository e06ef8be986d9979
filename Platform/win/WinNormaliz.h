// The platform's Unicode normalization (normaliz.dll), over ICU.
#pragma once

#include "RtlString.h"

namespace Korvane {

enum NORM_FORM : int {
  NormalizationOther = 0,
  NormalizationC = 1,
  NormalizationD = 2,
  NormalizationKC = 5,
  NormalizationKD = 6,
};

// Normalizes lpSrcString (cwSrcLength units, -1: NUL-terminated) into
// lpDstString. cwDstLength 0 asks for a size estimate (at least 1). Returns
// the length written; <= 0 on failure, with the last error set
// (ERROR_INSUFFICIENT_BUFFER when the buffer is too small).
int NormalizeString(int NormForm, const Char* lpSrcString, int cwSrcLength, Char* lpDstString, int cwDstLength);

using TNormalizeStringFunc = int (*)(int, const Char*, int, Char*, int);

}  // namespace Korvane
