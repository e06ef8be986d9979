// Random text as a distinguished name: parsing never fails, and the text
// form of what it read reads back as an equal name with the same parts.
// Names are written unchanged, and the reader takes commas before a name as
// separators, so a name after the first that begins with a comma (only
// malformed text gives one) cannot come back; such inputs are parsed and
// written but not compared.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "uKvClasses.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Two bytes a UTF-16 unit, so every unit (surrogates, controls) occurs.
  String LText;
  for (size_t i = 0; i + 1 < ASize; i += 2) LText += static_cast<Char>(AData[i] | (AData[i + 1] << 8));
  TKvDN LFirst(LText);
  String LWritten = LFirst;
  for (Integer i = 1; i < LFirst.Count(); ++i)
    if (LFirst.GetName(i).starts_with(u',')) return 0;
  TKvDN LSecond(LWritten);
  bool LSame = LFirst == LSecond && LSecond.Count() == LFirst.Count();
  for (Integer i = 0; LSame && i < LFirst.Count(); ++i)
    LSame = LFirst.GetName(i) == LSecond.GetName(i) && LFirst.GetValue(i) == LSecond.GetValue(i);
  if (!LSame || String(LSecond) != LWritten) {
    fprintf(stderr, "the text form does not read back: %s\n", StringToUtf8(LWritten).c_str());
    abort();
  }
  return 0;
}
