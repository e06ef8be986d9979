// Random bytes through the UTF-8 stream adapter (one unit per read and in
// blocks), KvUTF8Decode, and the character reads of a UTF-8 string stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "uKvClasses.h"

using namespace Korvane;

namespace {

struct TOutcome {
  String Units;
  bool Failed = false;
  String Message;
};

TOutcome ReadThrough(const uint8_t* AData, size_t ASize, size_t ABlock) {
  TOutcome LOut;
  TKvMemoryStream* LSource = TKvMemoryStream::Create(64);
  LSource->WriteBuffer(AData, static_cast<Int64>(ASize));
  LSource->SetPosition(0);
  TKvUTF8StreamAdapter* LAdapter = TKvUTF8StreamAdapter::Create(LSource, true);
  std::string LBuf(ABlock * 2, '\0');
  try {
    for (;;) {
      std::memset(LBuf.data(), 0, LBuf.size());
      Int64 n;
      try {
        n = LAdapter->Read(LBuf.data(), static_cast<Int64>(LBuf.size()));
      } catch (...) {
        // What came before the failure stays in the buffer: keep it.
        for (size_t i = 0; i + 1 < LBuf.size(); i += 2) {
          Char c;
          std::memcpy(&c, LBuf.data() + i, 2);
          if (c == 0) break;
          LOut.Units += c;
        }
        throw;
      }
      if (n % 2 != 0 || n > static_cast<Int64>(LBuf.size())) abort();
      for (Int64 i = 0; i < n; i += 2) {
        Char c;
        std::memcpy(&c, LBuf.data() + i, 2);
        LOut.Units += c;
      }
      if (n < static_cast<Int64>(LBuf.size())) break;
    }
  } catch (const Exception& e) {
    LOut.Failed = true;
    LOut.Message = e.Message();
  }
  LAdapter->Free();
  return LOut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string LBytes(reinterpret_cast<const char*>(AData), ASize);
  const String LDecoded = Utf8ToString(LBytes);
  // Valid when the platform codec decodes and re-encodes it unchanged, and
  // no NUL hides a comparison of the units kept after a failure.
  const bool LValid = StringToUtf8(LDecoded) == LBytes;
  const bool LHasNul = LBytes.find('\0') != std::string::npos;

  const TOutcome LOne = ReadThrough(AData, ASize, 1);
  const size_t LBlock = ASize ? 1 + AData[0] % 700 : 7;
  const TOutcome LBlocks = ReadThrough(AData, ASize, LBlock);
  if (LOne.Failed != LBlocks.Failed || LOne.Message != LBlocks.Message) abort();
  if (LValid && (LOne.Failed || LOne.Units != LDecoded)) abort();
  if (!LValid && !LOne.Failed) abort();
  if (!LHasNul && !LOne.Failed && LOne.Units != LBlocks.Units) abort();
  // Before a failure both deliver a prefix of the valid text.
  if (!LHasNul && LOne.Failed && LDecoded.compare(0, LOne.Units.size(), LOne.Units) != 0) abort();

  // Written back one unit at a time and in blocks: the codec's UTF-8.
  for (size_t LStep : {size_t(1), LBlock}) {
    TKvMemoryStream* LDest = TKvMemoryStream::Create(64);
    TKvUTF8StreamAdapter* LWriter = TKvUTF8StreamAdapter::Create(LDest, false, false);
    for (size_t i = 0; i < LDecoded.size(); i += LStep) {
      const Int64 LCount = static_cast<Int64>(std::min(LStep, LDecoded.size() - i) * 2);
      if (LWriter->Write(LDecoded.data() + i, LCount) != LCount) abort();
    }
    LWriter->Free();
    const std::string LOut(static_cast<const char*>(LDest->Buffer()), static_cast<size_t>(LDest->Size()));
    if (LOut != StringToUtf8(LDecoded)) abort();
    LDest->Free();
  }

  TKvMemoryStream* LStream = TKvMemoryStream::Create(64);
  LStream->WriteBuffer(AData, static_cast<Int64>(ASize));
  LStream->SetPosition(0);
  try {
    KvUTF8Decode(LStream);
  } catch (const Exception&) {
  }
  LStream->Free();

  // A UTF-8 string stream hands out every unit of its content, one at a time
  // and in strings.
  TKvStringStream* LText = TKvStringStream::CreateEx(UTF8String(LBytes));
  const String LAll = LText->AsWidestring();
  if (LAll != LDecoded || LText->CharCnt() != LAll.size()) abort();
  String LUnits;
  for (size_t i = 0; i <= LAll.size(); ++i) {
    if (LText->Position() == LText->Size() && i == LAll.size()) break;
    LUnits += LText->ReadWChar();
  }
  if (LUnits != LAll) abort();
  LText->SetPosition(0);
  String LJoined;
  for (String LPart; !(LPart = LText->ReadWString(LBlock)).empty();) LJoined += LPart;
  if (LJoined != LAll) abort();
  LText->Free();
  return 0;
}
