// Random text through every XML-schema text reader: plain, Def, duration,
// Variant by type code and TValue for a set of types. Only conversion errors
// and the readers' own messages may come out; Def forms never raise, and a
// double that was read writes back to the same bits.
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "uKvClasses_TextParser.h"
#include "uKvXMLUtils.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// Searching backwards from position 0 tests the start of the text only, without scanning the rest.
bool Starts(const String& AText, const char16_t* APrefix) { return AText.rfind(APrefix, 0) == 0; }

// Runs one reader; an exception must be one the readers document.
template <class F>
void Expect(F AFunc) {
  // The specific exception types come before their base. What reaches the last handler must carry
  // one of the known messages, so a new message in a reader has to be added here. A failed Check
  // inside AFunc is a trap, not an exception, and is not swallowed.
  try {
    AFunc();
  } catch (const EConvertError&) {
  } catch (const EKvTextParserEOF&) {
  } catch (const EVariantError&) {
  } catch (const Exception& e) {
    const String& m = e.Message();
    Check(m == SKvXMLNoTimeZone || m == SKvXMLDurationEmpty || m == SKvXMLDurationNoP ||
          Starts(m, u"KvXMLToDuration; The provided argument (") || Starts(m, u"KvXMLToVariant(") ||
          Starts(m, u"Failed to convert"));
  }
}

template <class F>
void NeverRaises(F AFunc) {
  try {
    AFunc();
  } catch (...) {
    // Catches everything, including exceptions from outside the class library, and makes each one
    // a failure.
    Check(false);
  }
}

// Includes codes that text may not convert to, such as varDispatch, to reach the refusals too. The
// last entry equals plain varArray, an array flag without an element type.
const TVarType cCodes[] = {varEmpty, varNull, varSmallint, varInteger, varSingle, varDouble,
                           varCurrency, varDate, varOleStr, varDispatch, varBoolean, varVariant,
                           varUnknown, varDecimal, varShortInt, varByte, varWord, varLongWord,
                           varInt64, varUInt64, varString, varUString, varArray | varByte,
                           varArray | varInteger, varArray | varUString, varArray | varVariant,
                           varArray | varDate, varArray | varArray};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Runs once, before the first reader, so local times do not depend on the machine's zone. The
  // zone chosen has summer time, so its offset changes within a year.
  static const bool LZone = [] { return setenv("TZ", "Europe/Berlin", 1) == 0; }();
  (void)LZone;
  if (ASize < 1) return 0;
  const uint8_t LSelector = AData[0];
  // Two bytes make one UTF-16 unit and an odd last byte is dropped: an input of 6 bytes gives two
  // units. Lone surrogates and NULs are kept on purpose as text to read.
  String s((ASize - 1) / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), AData + 1, s.size() * 2);
  // Half of the inputs as ASCII, where the readers have most to do.
  if (LSelector & 0x80) {
    // Starts again from the bytes, one unit for each, and clears the top bit: 0xB1 becomes 0x31,
    // the digit 1.
    s.assign(AData + 1, AData + ASize);
    for (Char& c : s) c &= 0x7F;
  }
  // The one selector byte drives all choices, so they are linked. For 0x80 the text is ASCII, the
  // format is 8 % 3 = 2, the Variant code is entry 128 % 28 = 16, varWord, and the type below is
  // entry 32 % 15 = 2, UInt64.
  const TKvTimeZoneFormat LFormat = static_cast<TKvTimeZoneFormat>((LSelector >> 4) % 3);

  Expect([&] { KvXMLToShortint(s); });
  Expect([&] { KvXMLToSmallint(s); });
  Expect([&] { KvXMLToInt(s); });
  Expect([&] { KvXMLToInt64(s); });
  Expect([&] { KvXMLToByte(s); });
  Expect([&] { KvXMLToWord(s); });
  Expect([&] { KvXMLToLongword(s); });
  Expect([&] { KvXMLToUInt64(s); });
  Expect([&] { KvXMLToSingle(s); });
  Expect([&] {
    const double d = KvXMLToDouble(s);
    // False only for NaN, which has many bit patterns and is left out. Comparing the bytes rather
    // than the values also tells -0 from 0.
    if (d == d) {
      const double b = KvXMLToDouble(KvDoubleToXML(d));
      Check(std::memcmp(&b, &d, sizeof d) == 0);
    }
  });
  Expect([&] { KvXMLToExtended(s); });
  Expect([&] { KvXMLToDate(s); });
  Expect([&] { KvXMLToTime(s, LFormat); });
  Expect([&] { KvXMLToDateTime(s, LFormat); });
  Expect([&] { KvDurationToXML(KvXMLToDuration(s)); });
  // KvXMLToBool takes no default but is held to the same rule: any text must give a result.
  NeverRaises([&] {
    KvXMLToBool(s);
    KvXMLToShortintDef(s, 1);
    KvXMLToSmallintDef(s, 1);
    KvXMLToIntDef(s, 1);
    KvXMLToInt64Def(s, 1);
    KvXMLToByteDef(s, 1);
    KvXMLToWordDef(s, 1);
    KvXMLToLongwordDef(s, 1);
    KvXMLToUInt64Def(s, 1);
    KvXMLToSingleDef(s, 1);
    KvXMLToDoubleDef(s, 1);
    KvXMLToExtendedDef(s, 1);
    KvXMLToDateDef(s, TDateTime(1));
    KvXMLToTimeDef(s, TDateTime(1), LFormat);
    KvXMLToDateTimeDef(s, TDateTime(1), LFormat);
  });
  const TVarType LCode = cCodes[LSelector % std::size(cCodes)];
  Expect([&] {
    const Variant v = KvXMLToVariant(s, LCode);
    // Writes back whatever was read, so an array or a null goes through the writer too; its
    // exceptions fall under the same rule.
    KvVariantToXML(v);
  });
  // The Variant forms over a string Variant of the text.
  const Variant LText(s);
  // These forms also take a default, yet run under Expect: unlike the Def forms above, they may
  // raise on text that does not convert.
  Expect([&] { KvXMLToInt(LText, 0); });
  Expect([&] { KvXMLToUInt64(LText, UInt64(0)); });
  Expect([&] { KvXMLToDouble(LText, 0.0); });
  Expect([&] { KvXMLToDateTime(LText, TDateTime(0), LFormat); });
  Expect([&] { KvXMLToStr(LText, String()); });
  // Looked up once and kept for later inputs. The index is taken modulo the array's size, so a
  // type can be added without other changes.
  static TKvTypeInfo* const cTypes[] = {
      TKvTypes::GetTypeInfo<Byte>(),
      TKvTypes::GetTypeInfo<Integer>(),
      TKvTypes::GetTypeInfo<UInt64>(),
      TKvTypes::GetTypeInfo<double>(),
      TKvTypes::GetTypeInfo<String>(),
      TKvTypes::GetTypeInfo<bool>(),
      TKvTypes::GetTypeInfo<TDateTime>(),
      TKvTypes::GetTypeInfo<WideChar>(),
      TKvTypes::GetTypeInfo<Variant>(),
      TKvTypes::GetTypeInfo<TXsInt>(),
      TKvTypes::GetTypeInfo<TXsDouble>(),
      TKvTypes::GetTypeInfo<TXsDateTime>(),
      TKvTypes::GetTypeInfo<TXsBoolean>(),
      TKvTypes::GetTypeInfo<TXsString>(),
      TKvTypes::GetTypeInfo<AnsiString>(),
  };
  Expect([&] { KvXMLToValue(s, cTypes[(LSelector >> 2) % std::size(cTypes)]); });
  return 0;
}
