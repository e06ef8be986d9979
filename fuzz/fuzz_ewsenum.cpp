// Random text into every EWS enumeration and both sets, field URIs included:
// a value (whose text reads back as the same value) or the conversion error,
// nothing else.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "uKvEWSTypes.h"

using namespace Korvane;

namespace {

bool IsEnumError(const Exception& E) {
  return dynamic_cast<const EConvertError*>(&E) && E.Message().rfind(SKvEnumValueFailed, 0) == 0;
}

template <class T>
void Probe(const String& AText) {
  T v;
  try {
    v = KvEWSTextToValue<T>(AText);
  } catch (const Exception& E) {
    if (!IsEnumError(E)) abort();
    return;
  }
  const String LBack = KvEWSValueToText<T>(v);
  if constexpr (KvRtti::IsTSet<T>::value) {
    if (KvEWSTextToValue<T>(LBack) != v) abort();
  } else {
    // A value is read only from its own text, or from "" as the first one.
    if (AText.empty() ? static_cast<int>(v) != 0 : LBack != AText) abort();
  }
}

struct TEntry {
  std::string Name;
  void (*Probe)(const String&);
  std::vector<String> Texts;
};

std::vector<TEntry> MakeEntries() {
  std::vector<TEntry> LEntries;
#define KV_EWS_ENUM_TYPE(T, APrefix, ACount) LEntries.push_back({#T, &Probe<T>, {}});
#define KV_EWS_ENUM_VALUE(T, V, Text) LEntries.back().Texts.push_back(u"" Text);
#include "uKvEWSEnumTable.inc"
#undef KV_EWS_ENUM_TYPE
#undef KV_EWS_ENUM_VALUE
  std::vector<String> LDays, LTips;
  for (const TEntry& e : LEntries) {
    if (e.Name == "TDayOfWeek") LDays = e.Texts;
    if (e.Name == "TMailTip") LTips = e.Texts;
  }
  LEntries.push_back({"TDaysOfWeek", &Probe<TDaysOfWeek>, LDays});
  LEntries.push_back({"TMailTipSet", &Probe<TMailTipSet>, LTips});
  return LEntries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const std::vector<TEntry> GEntries = MakeEntries();
  FuzzedDataProvider p(AData, ASize);
  const TEntry& e = GEntries[p.ConsumeIntegralInRange<size_t>(0, GEntries.size() - 1)];
  String LText;
  switch (p.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:  // raw UTF-8 (bad sequences replaced by the decoder)
      LText = TKvEncoding::ConvertA(RawByteString(p.ConsumeRemainingBytesAsString(), CP_UTF8), CP_UTF8);
      break;
    case 1: {  // UTF-16 code units as they come, lone surrogates included
      const std::string b = p.ConsumeRemainingBytesAsString();
      for (size_t i = 0; i + 1 < b.size(); i += 2)
        LText += static_cast<Char>(static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8);
      break;
    }
    default: {  // a real text of the type, cut, changed or joined with others
      const size_t n = e.Texts.size();
      const int LParts = p.ConsumeIntegralInRange<int>(1, 3);
      for (int k = 0; k < LParts; ++k) {
        if (k) LText += p.ConsumeBool() ? u" " : u"  ";
        LText += e.Texts[p.ConsumeIntegralInRange<size_t>(0, n - 1)];
      }
      const size_t at = p.ConsumeIntegralInRange<size_t>(0, LText.size());
      const size_t cut = p.ConsumeIntegralInRange<size_t>(0, LText.size() - at);
      LText.replace(at, cut, TKvEncoding::ConvertA(RawByteString(p.ConsumeRemainingBytesAsString(), CP_UTF8), CP_UTF8));
      break;
    }
  }
  e.Probe(LText);
  return 0;
}
