/*
 * Normalizes UTF-16 text through ICU and registers the function under its DLL name during static
 * initialization. Each call picks a normalizer, settles the source length, then measures or
 * writes, setting the last error on every path.
 */
#include "WinNormaliz.h"

#include <unicode/unorm2.h>

#include "RtlExceptions.h"
#include "WinLibLoader.h"

namespace Korvane {

namespace {

// Null for an unknown form, NormalizationOther included. ICU owns the instances, so they are not
// closed.
const UNormalizer2* Normalizer(int AForm) {
  UErrorCode e = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  switch (AForm) {
    case NormalizationC: n = unorm2_getNFCInstance(&e); break;
    case NormalizationD: n = unorm2_getNFDInstance(&e); break;
    case NormalizationKC: n = unorm2_getNFKCInstance(&e); break;
    case NormalizationKD: n = unorm2_getNFKDInstance(&e); break;
    default: return nullptr;
  }
  return U_SUCCESS(e) ? n : nullptr;
}

// The library registers itself, so that LoadLibraryW(u"normaliz.dll") finds it.
[[maybe_unused]] const bool GRegistered = [] {
  WinRegisterModule(u"normaliz.dll", {{"NormalizeString", reinterpret_cast<FARPROC>(&NormalizeString)}});
  return true;
}();

}  // namespace

int NormalizeString(int NormForm, const Char* lpSrcString, int cwSrcLength, Char* lpDstString, int cwDstLength) {
  const UNormalizer2* n = Normalizer(NormForm);
  if (!n || !lpSrcString || cwSrcLength < -1 || cwDstLength < 0 || (cwDstLength > 0 && !lpDstString)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int32_t len = cwSrcLength;
  if (len == -1) {
    len = 0;
    while (lpSrcString[len] != 0) ++len;
    ++len;  // the terminator is part of the text
  }
  UErrorCode e = U_ZERO_ERROR;
  if (cwDstLength == 0) {
    int32_t need = unorm2_normalize(n, lpSrcString, len, nullptr, 0, &e);
    // With no buffer, ICU reports overflow along with the needed length, so overflow is the
    // expected result here.
    if (e != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(e)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    SetLastError(ERROR_SUCCESS);
    // Empty text needs 0 units, which would read as failure.
    return need < 1 ? 1 : need;
  }
  int32_t got = unorm2_normalize(n, lpSrcString, len, lpDstString, cwDstLength, &e);
  if (e == U_BUFFER_OVERFLOW_ERROR) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    // ICU returns the full length needed: 12 units for a buffer of 8 give -12.
    return -got;
  }
  // An exact fit without a terminator is only an ICU warning and passes.
  if (U_FAILURE(e)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return got;
}

}  // namespace Korvane
