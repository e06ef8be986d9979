// Random text through the uuencode reader; random bytes through the writer
// and back.
#include <cstdint>
#include <string>

#include "uKvUUCode.h"

using namespace Korvane;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  std::string LText(reinterpret_cast<const char*>(AData), ASize);
  for (const String& LMarker : {String(), String(u"begin")}) {
    TMemoryStream LOut;
    try {
      KvUUDecode(AnsiString(LText), LMarker, &LOut);
    } catch (const Exception&) {
    }
  }
  TMemoryStream LIn;
  LIn.WriteBuffer(LText.data(), static_cast<Int64>(LText.size()));
  // Writing left the position at the end of the data; without this rewind the stream form would
  // have nothing to read.
  LIn.SetPosition(0);
  TMemoryStream LOut;
  try {
    KvUUDecode(&LIn, &LOut);
  } catch (const Exception&) {
  }

  if (ASize > 0) {
    // Setting the low bit keeps the mode from being zero: a first byte of 0x00 gives 1, and 0xA4
    // gives 0xA5.
    Word LMode = static_cast<Word>(AData[0] | 1);
    AnsiString LEncoded = KvUUEncode(AnsiString(LText), u"f.bin", LMode);
    TMemoryStream LDecoded;
    // There is no try here: an exception on the writer's own output ends the run as a failure.
    TKvUUData LData = KvUUDecode(LEncoded, &LDecoded);
    Check(LData.Mode == LMode && LData.FileName == u"f.bin");
    Check(LDecoded.Size() == static_cast<Int64>(ASize));
    // Reads ASize bytes from the stream's memory, so the size check has to come first.
    Check(std::string(static_cast<const char*>(LDecoded.Memory()), ASize) == LText);
  }
  return 0;
}
