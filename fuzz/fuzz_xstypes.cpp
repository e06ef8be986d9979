// Random text for every FromString of the XML-schema value records and for
// SaveBinaryData of the binary strings. Only the records' documented
// exceptions may come out; a failed read leaves the record as documented
// (integers and rationals unchanged, a duration null, a date unchanged),
// and what a record writes reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "uKvClasses_Memory.h"
#include "uKvClasses_TextParser.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

// Aborting makes the fuzzer keep the input. Since this never returns, code after a failed check
// can rely on the check having held.
[[noreturn]] void Fail(const char* AWhere, const char* AWhat) {
  fprintf(stderr, "%s: %s\n", AWhere, AWhat);
  abort();
}

// Runs ACall; true when it returned. EConvertError may always come out;
// AAlso tells which further exceptions are allowed.
template <class F, class A>
bool Run(const char* AWhere, F ACall, A AAlso) {
  // Handlers are tried in order, so AAlso is never asked about an EConvertError. False means an
  // allowed exception came out, and the caller then checks what state the record was left in.
  try {
    ACall();
    return true;
  } catch (const EConvertError&) {
  } catch (const Exception& e) {
    if (!AAlso(e)) Fail(AWhere, e.what());
  } catch (const std::exception& e) {
    Fail(AWhere, e.what());
  }
  return false;
}
// For calls that may raise nothing beyond EConvertError.
auto None = [](const Exception&) { return false; };

template <class R>
void Numbers(const char* AWhere, const String& AText) {
  // 7 marks the old state: a failed read must leave it in place.
  R r = R::Create(7);
  if (Run(
          AWhere, [&] { r.FromString(AText); }, None)) {
    if (AText.empty()) {
      if (!r.IsNull()) Fail(AWhere, "empty text not null");
      return;
    }
    // What it writes reads back to the same text (a non-finite decimal has none).
    String LText;
    if (!Run(
            AWhere, [&] { LText = r.ToString(); }, None)) return;
    // The two written texts are compared, not the input, because one number can be spelled in
    // several ways. Here even an EConvertError is a fault, as the record wrote this text itself.
    R back;
    if (!Run(
            AWhere, [&] { back.FromString(LText); }, None) ||
        back.ToString() != LText)
      Fail(AWhere, "written text does not read back");
  } else if (!static_cast<bool>(r == 7)) {
    Fail(AWhere, "failed read changed the record");
  }
}

void Records(const String& AText) {
  TXsBoolean b;
  // Called outside Run, so no exception is allowed for. The record must be null exactly when the
  // text is empty.
  b.FromString(AText);
  if (b.IsNull() != AText.empty()) Fail("TXsBoolean", "null state");

  Numbers<TXsByte>("TXsByte", AText);
  Numbers<TXsShort>("TXsShort", AText);
  Numbers<TXsInt>("TXsInt", AText);
  Numbers<TXsLong>("TXsLong", AText);
  Numbers<TXsUnsignedByte>("TXsUnsignedByte", AText);
  Numbers<TXsUnsignedShort>("TXsUnsignedShort", AText);
  Numbers<TXsUnsignedInt>("TXsUnsignedInt", AText);
  Numbers<TXsUnsignedLong>("TXsUnsignedLong", AText);
  Numbers<TXsFloat>("TXsFloat", AText);
  Numbers<TXsDouble>("TXsDouble", AText);
  Numbers<TXsDecimal>("TXsDecimal", AText);

  // The starting value P1D tells the two failures apart: empty text must leave it, while other bad
  // text must make the record null.
  TXsDuration d(u"P1D");
  // Judged by class name and message, and which error is allowed depends on whether the text is
  // empty.
  auto durationErrors = [&](const Exception& e) {
    if (AText.empty()) return e.ClassName() == u"EArgumentOutOfRangeException";
    return e.ClassName() == u"Exception" &&
           (e.Message() == SXsDurationNoP || e.Message() == Format(SXsDurationInvalid, {AText}));
  };
  if (Run(
          "TXsDuration", [&] { d.FromString(AText); }, durationErrors)) {
    TXsDuration back(d.ToString());
    if (back.ToString() != d.ToString()) Fail("TXsDuration", "written text does not read back");
  } else if (AText.empty() ? d.ToString() != u"P1D" : !d.IsNull()) {
    Fail("TXsDuration", "state after a failed read");
  }

  auto dates = [&](auto ARecord, const char* AWhere) {
    // All three types start from the same date text, and LBefore keeps what each makes of it for
    // the check after a failed read.
    ARecord.FromString(u"2000-01-01");
    const String LBefore = ARecord.ToString();
    auto eof = [](const Exception& e) { return dynamic_cast<const EKvTextParserEOF*>(&e) != nullptr; };
    if (Run(
            AWhere, [&] { ARecord.FromString(AText); }, eof)) {
      String LText;
      // A value that cannot be written, or writes as empty text, has nothing to read back, so the
      // check ends here.
      if (!Run(
              AWhere, [&] { LText = ARecord.ToString(); }, None) ||
          LText.empty()) return;
      decltype(ARecord) back;
      if (!Run(
              AWhere, [&] { back.FromString(LText); }, eof) ||
          back.ToString() != LText)
        Fail(AWhere, "written text does not read back");
    } else if (ARecord.ToString() != LBefore) {
      Fail(AWhere, "failed read changed the record");
    }
  };
  dates(TXsDateTime(), "TXsDateTime");
  dates(TXsDate(), "TXsDate");
  dates(TXsTime(), "TXsTime");
}

template <class R>
void Binary(const char* AWhere, const RawByteString& AText) {
  R r(AText);
  TKvMemoryStream* m = TKvMemoryStream::Create(16);
  auto base64 = [](const Exception& e) { return e.Message() == u"Invalid Base64 data!"; };
  // The result is ignored on purpose: after a refusal, whatever reached the stream is still loaded
  // below, where no exception is allowed for.
  Run(
      AWhere, [&] { r.SaveBinaryData(m); }, base64);
  // Saving moves the position forward, so loading must start again from the beginning.
  m->SetPosition(0);
  R back;
  back.LoadBinaryData(m);
  m->Free();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Done once before the first input, so local time does not depend on the machine's own zone.
  setenv("TZ", "Europe/Berlin", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // One character per byte, so this text stays within 0 to 255; the wide text below reaches the
  // rest of the 16-bit range.
  String narrow(AData, AData + ASize);
  Records(narrow);
  String wide;
  // Low byte first: 0x41, 0x30 give 0x3041. An odd last byte is dropped, and unpaired surrogates
  // can occur.
  for (size_t i = 0; i + 1 < ASize; i += 2) wide += static_cast<Char>(AData[i] | (AData[i + 1] << 8));
  Records(wide);
  RawByteString bytes(reinterpret_cast<const char*>(AData), ASize, 0);
  Binary<TXsHexBinary>("TXsHexBinary", bytes);
  Binary<TXsBase64Binary>("TXsBase64Binary", bytes);
  return 0;
}
