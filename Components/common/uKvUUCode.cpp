#include "uKvUUCode.h"

#include <memory>

#include "uKvClasses_StringStream.h"
#include "uKvTypes.h"

namespace Korvane {

namespace {

struct TFreeObject {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

constexpr Integer cLineBytes = 45;

char UUChar(uint32_t AValue) { return static_cast<char>(32 + (AValue & 63)); }

// One data line for ACount (1 to 45) bytes, padded with zero bytes to whole
// groups of three, with its line break.
std::string EncodeLine(const Byte* AData, Integer ACount) {
  std::string LLine;
  LLine.reserve(1 + 60 + 2);
  LLine += UUChar(static_cast<uint32_t>(ACount));
  for (Integer i = 0; i < ACount; i += 3) {
    uint32_t b0 = AData[i];
    uint32_t b1 = i + 1 < ACount ? AData[i + 1] : 0;
    uint32_t b2 = i + 2 < ACount ? AData[i + 2] : 0;
    LLine += UUChar(b0 >> 2);
    LLine += UUChar((b0 << 4) | (b1 >> 4));
    LLine += UUChar((b1 << 2) | (b2 >> 6));
    LLine += UUChar(b2);
  }
  LLine += "\r\n";
  return LLine;
}

void WriteBytes(TStream* AOutput, const std::string& ABytes) {
  AOutput->WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
}

[[noreturn]] void RaiseEOF() { throw Exception(SUUUnexpectedEOF); }
[[noreturn]] void RaiseInvalid() { throw Exception(SInvalidUUData); }

std::string AnsiLine(TStrings* ALines, Integer AIndex) {
  return TKvEncoding::ConvertW(ALines->Strings(AIndex), CP_ACP).Bytes();
}

// ASCII letters only, as the header's marker is compared.
std::string UpperAscii(std::string S) {
  for (char& c : S)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return S;
}

// A decimal number; anything unreadable reads as 0.
Integer ReadMode(const std::string& AText) {
  if (AText.empty() || AText.size() > 10) return 0;
  Int64 v = 0;
  size_t i = 0;
  bool LNegative = false;
  if (AText[0] == '-' || AText[0] == '+') {
    LNegative = AText[0] == '-';
    i = 1;
  }
  if (i == AText.size()) return 0;
  for (; i < AText.size(); ++i) {
    if (AText[i] < '0' || AText[i] > '9') return 0;
    v = v * 10 + (AText[i] - '0');
  }
  if (v > 0x7FFFFFFF) return 0;
  return static_cast<Integer>(LNegative ? -v : v);
}

}  // namespace

void KvUUEncode(TStream* Input, TStream* Output, const String& FileName, Word Mode) {
  WriteBytes(Output, TKvEncoding::ConvertW(Format(u"begin %d %s", {Integer(Mode), FileName}) + u"\r\n", CP_ACP).Bytes());
  Byte LBuf[cLineBytes];
  for (;;) {
    // Fill a whole line even from streams that deliver in small pieces.
    Integer LCount = 0;
    while (LCount < cLineBytes) {
      Int64 LRead = Input->Read(LBuf + LCount, cLineBytes - LCount);
      if (LRead <= 0) break;
      LCount += static_cast<Integer>(LRead);
    }
    if (LCount > 0) WriteBytes(Output, EncodeLine(LBuf, LCount));
    if (LCount < cLineBytes) break;
  }
  // "end" gets its line break too: GNU uudecode refuses a last line without one.
  WriteBytes(Output, "`\r\nend\r\n");
}

AnsiString KvUUEncode(TStream* Input, const String& FileName, Word Mode) {
  std::unique_ptr<TKvStringStream, TFreeObject> LOut(TKvStringStream::Create(CP_ACP, 0x1000));
  KvUUEncode(Input, LOut.get(), FileName, Mode);
  return LOut->AsAnsiString();
}

AnsiString KvUUEncode(const AnsiString& Input, const String& FileName, Word Mode) {
  std::unique_ptr<TKvMemoryStream, TFreeObject> LIn(
      TKvMemoryStream::WrapBuffer(const_cast<char*>(Input.data()), Input.size()));
  return KvUUEncode(LIn.get(), FileName, Mode);
}

TKvUUData KvUUDecode(TStrings* Lines, const String& AMarker, TStream* Output) {
  const Integer LCount = Lines->Count();
  std::string LMarker = UpperAscii(TKvEncoding::ConvertW(AMarker, CP_ACP).Bytes());
  Integer LIndex = 0;
  std::string LLine;
  for (;; ++LIndex) {
    if (LIndex >= LCount) RaiseEOF();
    LLine = AnsiLine(Lines, LIndex);
    if (LMarker.empty() || UpperAscii(LLine).find(LMarker) != std::string::npos) break;
  }
  if (LLine.size() < 6 || UpperAscii(LLine.substr(0, 6)) != "BEGIN ") RaiseInvalid();
  size_t LBlank = LLine.find(' ', 6);
  if (LBlank == std::string::npos) RaiseInvalid();
  TKvUUData LResult;
  LResult.Mode = static_cast<Word>(ReadMode(LLine.substr(6, LBlank - 6)));
  if (LResult.Mode == 0) RaiseInvalid();
  LResult.FileName = TKvEncoding::ConvertA(AnsiString(LLine.substr(LBlank + 1)));

  std::string LBytes;
  for (;;) {
    if (++LIndex >= LCount) RaiseEOF();
    LLine = AnsiLine(Lines, LIndex);
    if (LLine.empty()) RaiseInvalid();
    Integer n = (static_cast<Byte>(LLine[0]) - 32) & 63;
    // Characters missing at the end (blanks lost in transit) count as 0.
    auto LValue = [&](size_t APos) -> uint32_t {
      return APos < LLine.size() ? uint32_t((static_cast<Byte>(LLine[APos]) - 32) & 63) : 0;
    };
    LBytes.clear();
    for (size_t LPos = 1; n > 0; LPos += 4, n -= 3) {
      uint32_t w = LValue(LPos), x = LValue(LPos + 1), y = LValue(LPos + 2), z = LValue(LPos + 3);
      LBytes += static_cast<char>((w << 2) | (x >> 4));
      if (n > 1) LBytes += static_cast<char>(((x << 4) & 255) | (y >> 2));
      if (n > 2) LBytes += static_cast<char>(((y << 6) & 255) | z);
    }
    if (!LBytes.empty()) WriteBytes(Output, LBytes);
    if (LCount - 1 - LIndex < 2) RaiseEOF();
    if (Lines->Strings(LIndex + 1) == u"`" && SameText(Lines->Strings(LIndex + 2), u"end")) break;
  }
  return LResult;
}

TKvUUData KvUUDecode(TStrings* Lines, TStream* Output) { return KvUUDecode(Lines, String(), Output); }

TKvUUData KvUUDecode(const AnsiString& Input, const String& AMarker, TStream* Output) {
  std::unique_ptr<TStringList, TFreeObject> LLines(New<TStringList>());
  LLines->SetText(TKvEncoding::ConvertA(Input));
  return KvUUDecode(LLines.get(), AMarker, Output);
}

TKvUUData KvUUDecode(const AnsiString& Input, TStream* Output) { return KvUUDecode(Input, String(), Output); }

TKvUUData KvUUDecode(TStream* Input, TStream* Output) {
  std::unique_ptr<TStringList, TFreeObject> LLines(New<TStringList>());
  LLines->LoadFromStream(Input);
  return KvUUDecode(LLines.get(), String(), Output);
}

}  // namespace Korvane
