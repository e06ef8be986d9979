// Random bytes as a Format string (UTF-16 units, little-endian) against a
// fixed argument list, and as text for the number and date parsers. Only
// exceptions of class Exception may come out.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Rtl.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  String text;
  for (size_t i = 0; i + 1 < ASize; i += 2) text += static_cast<Char>(AData[i] | (AData[i + 1] << 8));

  // Widths and precisions are honoured as given; long digit runs would only
  // measure memory, not the parser.
  size_t run = 0;
  bool longRun = false;
  for (Char c : text) {
    run = (c >= u'0' && c <= u'9') ? run + 1 : 0;
    longRun = longRun || run > 4;
  }

  const String s = u"text";
  const RawByteString bytes(std::string("b\xe9\xff"), CP_ACP);
  const UTF8String utf8(std::string("\xc3\xa9\xff"));
  const Variant v{};
  if (!longRun) {
    try {
      Format(text, {42, -7, int64_t(-9223372036854775807LL - 1), 18446744073709551615ULL, 3.14159, -1e300,
                    Currency::FromScaled(-123456789), s, u"wide", "utf8", bytes, utf8, 'c', u'w', nullptr, v,
                    std::numeric_limits<double>::quiet_NaN(), true});
    } catch (const Exception&) {
    }
  }
  TFormatSettings comma;
  comma.DecimalSeparator = u',';
  comma.ShortDateFormat = u"dd.MM.yy";
  comma.DateSeparator = u'.';
  Extended e;
  double d;
  Currency c;
  Int64 i64;
  Integer i32;
  UInt64 u64;
  TDateTime dt;
  bool b;
  (void)TryStrToFloat(text, e);
  (void)TryStrToFloat(text, d, comma);
  (void)TryStrToCurr(text, c);
  (void)TryStrToInt(text, i32);
  (void)TryStrToInt64(text, i64);
  (void)TryStrToUInt64(text, u64);
  (void)TryStrToBool(text, b);
  (void)TryStrToDateTime(text, dt);
  (void)TryStrToDateTime(text, dt, comma);
  try {
    StrToFloat(text);
  } catch (const Exception&) {
  }
  try {
    StrToInt(text);
  } catch (const Exception&) {
  }
  try {
    StrToDateTime(text);
  } catch (const Exception&) {
  }
  // The text as a date format, on an ordinary and a far-out value.
  if (text.size() < 256) {
    FormatDateTime(text, TDateTime(45351.6543), comma);
    FormatDateTime(text, TDateTime(-1e300));
  }
  // The first bytes as a float, through every float format.
  if (ASize >= 8) {
    double x;
    memcpy(&x, AData, sizeof x);
    const int precision = ASize > 8 ? AData[8] % 25 - 2 : 15;
    const int digits = ASize > 9 ? AData[9] % 25 - 2 : 2;
    for (TFloatFormat f : {TFloatFormat::ffGeneral, TFloatFormat::ffExponent, TFloatFormat::ffFixed,
                           TFloatFormat::ffNumber, TFloatFormat::ffCurrency})
      FloatToStrF(x, f, precision, digits);
    const String back = FloatToStr(x);
    if (std::isfinite(x)) (void)StrToFloat(back);
  }
  return 0;
}
