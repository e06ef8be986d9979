// Random message texts, codes and arguments through every constructor of the
// EWS exception, with fixed formats: the message follows the composition
// rule (one trailing period dropped, then " (" + code + ")."), the codes are
// kept, and nothing raises: a code or an argument is text, never a format.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "uKvEWSInterfaces.h"

using namespace Korvane;

namespace {

// UTF-16 code units straight from the input: lone surrogates included.
String TakeText(FuzzedDataProvider& AData) {
  const std::string LBytes = AData.ConsumeRandomLengthString(64);
  String r;
  for (size_t i = 0; i + 1 < LBytes.size(); i += 2)
    r += static_cast<Char>(static_cast<uint8_t>(LBytes[i]) | static_cast<uint8_t>(LBytes[i + 1]) << 8);
  if (LBytes.size() % 2) r += static_cast<Char>(static_cast<uint8_t>(LBytes.back()));
  return r;
}

String DropPeriod(const String& AText) {
  return !AText.empty() && AText.back() == u'.' ? AText.substr(0, AText.size() - 1) : AText;
}

String IntText(Integer AValue) { return IntToStr(AValue); }

// A fixed format over the arguments (a text, a number) and what it formats
// to, written without Format.
struct TFormat {
  const char16_t* Format;
  std::function<String(const String&, Integer)> Expected;
};

const std::vector<TFormat>& Formats() {
  static const std::vector<TFormat> LFormats = {
      {u"Failed to get the mailtips for %s!", [](const String& s, Integer) { return u"Failed to get the mailtips for " + s + u"!"; }},
      {u"Item %s was not found.", [](const String& s, Integer) { return u"Item " + s + u" was not found."; }},
      {u"%s", [](const String& s, Integer) { return s; }},
      {u"%s.", [](const String& s, Integer) { return s + u"."; }},
      {u"%1:d of %0:s..", [](const String& s, Integer n) { return IntText(n) + u" of " + s + u".."; }},
      {u"%s %d.", [](const String& s, Integer n) { return s + u" " + IntText(n) + u"."; }},
      {u"Plain text without arguments.", [](const String&, Integer) { return String(u"Plain text without arguments."); }},
      {u"", [](const String&, Integer) { return String(); }},
      {u"100%% of %s", [](const String& s, Integer) { return u"100% of " + s; }},
  };
  return LFormats;
}

template <class F>
EEWSException Made(F AMake) {
  try {
    return AMake();
  } catch (...) {
    abort();  // a constructor raised
  }
}

void Check(const EEWSException& E, const String& AMessage, const String& ACode, Cardinal AHTTP) {
  if (E.Message() != AMessage || E.EWSErrorCode() != ACode || E.HTTPErrorCode() != AHTTP) abort();
  if (E.ClassName() != u"EEWSException") abort();
  (void)E.what();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzedDataProvider LData(AData, ASize);
  const uint8_t LForm = LData.ConsumeIntegral<uint8_t>();
  const Cardinal LHTTP = LData.ConsumeIntegral<Cardinal>();
  const Integer LNumber = LData.ConsumeIntegral<Integer>();
  const TFormat& LFormat = Formats()[LData.ConsumeIntegralInRange<size_t>(0, Formats().size() - 1)];
  const String LCode = TakeText(LData);
  const String LArg = TakeText(LData);
  const String LMsg = TakeText(LData);
  switch (LForm % 6) {
    case 0:
      Check(Made([&] { return EEWSException(LMsg, LCode, LHTTP); }), DropPeriod(LMsg) + u" (" + LCode + u").", LCode,
            LHTTP);
      break;
    case 1:
      Check(Made([&] { return EEWSException(LMsg, LHTTP); }), LMsg, String(), LHTTP);
      break;
    case 2: {
      // The format's own period goes before formatting, never one that an
      // argument brings.
      String LText = LFormat.Expected(LArg, LNumber);
      if (DropPeriod(LFormat.Format) != LFormat.Format) LText.pop_back();
      Check(Made([&] { return EEWSException(LFormat.Format, {LArg, LNumber}, LCode); }), LText + u" (" + LCode + u").",
            LCode, 0);
      break;
    }
    case 3:
      Check(Made([&] { return EEWSException(LFormat.Format, {LArg, LNumber}, LHTTP); }),
            LFormat.Expected(LArg, LNumber), String(), LHTTP);
      break;
    case 4:
      Check(Made([&] { return EEWSException(LMsg); }), LMsg, String(), 0);
      break;
    default:
      Check(Made([&] { return EEWSException(LFormat.Format, {LArg, LNumber}); }), LFormat.Expected(LArg, LNumber),
            String(), 0);
      break;
  }
  return 0;
}
