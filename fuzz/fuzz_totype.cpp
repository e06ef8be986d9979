// Random text through the conversion matrix into every kind, an enumeration
// and a set, as a text, a Variant and a wrapped value. Only false,
// EConvertError or EInvalidCast may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "uKvRTTI.h"

using namespace Korvane;

namespace {

enum class TFuzzColor { fcRed,
                        fcGreen,
                        fcBlue };
// The names stand in the order of the enumerators, so fcGreen belongs to the value 1.
void KvDescribeType(TKvTypeTag<TFuzzColor>, TRttiBuilder<TFuzzColor>& B) {
  B.Name(u"uFuzz", u"TFuzzColor").EnumNames({u"fcRed", u"fcGreen", u"fcBlue"});
}
using TFuzzColors = TSet<TFuzzColor>;

// The null entry ends the list and stops the loop in Check; a new type goes before it.
const PTypeInfo* Targets() {
  static const PTypeInfo LTargets[] = {
      TypeInfo<Byte>(), TypeInfo<Word>(), TypeInfo<Cardinal>(), TypeInfo<UInt64>(),
      TypeInfo<int8_t>(), TypeInfo<int16_t>(), TypeInfo<Integer>(), TypeInfo<Int64>(),
      TypeInfo<float>(), TypeInfo<double>(), TypeInfo<Extended>(), TypeInfo<Char>(),
      TypeInfo<AnsiChar>(), TypeInfo<String>(), TypeInfo<AnsiString>(), WideStringTypeInfo(),
      TypeInfo<bool>(), TypeInfo<TDate>(), TypeInfo<TTime>(), TypeInfo<TDateTime>(),
      TypeInfo<Variant>(), TypeInfo<TFuzzColor>(), TypeInfo<TFuzzColors>(), TypeInfo<RawByteString>(),
      nullptr};
  return LTargets;
}

void Check(const TValue& ASource) {
  TValue d;
  // Results are ignored here: the call by kind only has to return. No handler surrounds it, so an
  // exception ends the run.
  for (int k = rtkUnknown; k <= rtkClassRef; ++k) ToType(ASource, static_cast<TKvTypeKind>(k), d);
  for (const PTypeInfo* t = Targets(); *t; ++t) {
    // d is reused and may still hold the previous result, so a conversion that returns false has
    // to leave it empty, not merely untouched.
    if (!ToType(ASource, *t, d) && !d.IsEmpty()) std::abort();
    try {
      ToType(ASource, *t, true);
    } catch (const EConvertError&) {
    } catch (const EInvalidCast&) {
    }
  }
  try {
    // The typed forms are held to a narrower rule than the call above: EInvalidCast is not caught
    // here.
    ToType<TFuzzColor>(ASource);
  } catch (const EConvertError&) {
  }
  try {
    ToType<TFuzzColors>(ASource);
  } catch (const EConvertError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 4096) return 0;
  const String LText = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  const TValue LValue = TValue::From<String>(LText);
  Check(LValue);
  // The three sources hold the same text, but their results are not compared with each other.
  Check(TValue::FromVariant(Variant(LText)));
  Check(TValue::From<TValue>(LValue));
  return 0;
}
