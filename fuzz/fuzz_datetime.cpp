// Random text for every date-time and number text reader of kvcommon: the
// ISO 8601 reader and its Def form, the older ISO readers, the LUO form, the
// time-text reader and the float readers. Only their documented exceptions
// may come out; the Def forms never raise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "uKvClasses_TextParser.h"
#include "uKvDateTimeUtils.h"
#include "uKvTypes.h"

using namespace Korvane;

namespace {

[[noreturn]] void Unexpected(const char* AWhere, const char* AWhat) {
  fprintf(stderr, "%s: unexpected exception %s\n", AWhere, AWhat);
  abort();
}

// Runs ACall; EConvertError (and EKvTextParserEOF where allowed) may come out.
template <class F>
void Expect(const char* AWhere, bool AEOF, F ACall) {
  try {
    ACall();
  } catch (const EKvTextParserEOF& e) {
    if (!AEOF) Unexpected(AWhere, e.what());
  } catch (const EConvertError&) {
  } catch (const Exception& e) {
    Unexpected(AWhere, e.what());
  } catch (const std::exception& e) {
    Unexpected(AWhere, e.what());
  }
}

void Never(const char* AWhere, void (*ACall)(const String&), const String& AText) {
  try {
    ACall(AText);
  } catch (const std::exception& e) {
    Unexpected(AWhere, e.what());
  }
}

void Readers(const String& text, uint8_t AFlags) {
  Expect("KvDecodeISODateTime", true, [&] {
    const TKvDateTimeParts p = KvDecodeISODateTime(text);
    Expect("Date", false, [&] { (void)p.Date(); });
    Expect("Time", false, [&] { (void)p.Time(); });
    Expect("DateTime", false, [&] { (void)p.DateTime(); });
    Expect("UTC", false, [&] { (void)p.UTC(); });
  });
  Never(
      "KvDecodeISODateTimeDef", [](const String& t) { (void)KvDecodeISODateTimeDef(t, TDateTime(44259.5)); }, text);
  Expect("KvISOStrToDate", false, [&] { (void)KvISOStrToDate(text); });
  Expect("KvISOStrToTime", false, [&] { (void)KvISOStrToTime(text); });
  Expect("KvISOStrToDateTime", false, [&] { (void)KvISOStrToDateTime(text); });
  Expect("ConvertLUOToDateTime", false, [&] { (void)ConvertLUOToDateTime(text); });
  Expect("KvStrToFloat", false, [&] { (void)KvStrToFloat(text); });
  Never(
      "KvStrToFloatDef", [](const String& t) { (void)KvStrToFloatDef(t, 1.5L); }, text);
  Never(
      "KvStrToDateTime", [](const String& t) { (void)KvStrToDateTime(t); }, text);

  const TKvTimeRange range = static_cast<TKvTimeRange>(AFlags % 3);
  const TKvTimeFormat format = static_cast<TKvTimeFormat>((AFlags / 3) % 6);
  const Integer limit = (AFlags & 0x80) ? 86400 : -1 - (AFlags & 0x7F) * 100000;
  try {
    (void)KvStrToTimeToInt(text, AFlags & 1, range, format, limit);
  } catch (const EConvertError&) {
  } catch (const Exception& e) {
    // The two plain texts it raises with Exception itself.
    if (e.ClassName() != u"Exception" || (e.Message() != STimeDecodeError && e.Message() != SInvalidTime))
      Unexpected("KvStrToTimeToInt", e.what());
  } catch (const std::exception& e) {
    Unexpected("KvStrToTimeToInt", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight saving time, so that local readings take both paths.
  setenv("TZ", "Europe/Berlin", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const uint8_t flags = AData[0];
  ++AData;
  --ASize;
  // One character per byte reaches digits and separators quickly; UTF-16
  // pairs reach every other character.
  String narrow(AData, AData + ASize);
  Readers(narrow, flags);
  String wide;
  for (size_t i = 0; i + 1 < ASize; i += 2) wide += static_cast<Char>(AData[i] | (AData[i + 1] << 8));
  Readers(wide, flags);
  return 0;
}
