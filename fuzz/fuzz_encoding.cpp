// Random bytes through the decoders and random UTF-16 through the encoders
// of every code page the platform converts, and the string stream over
// them. The first two bytes choose the page, the third the read sizes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "WinNls.h"
#include "uKvClasses.h"
#include "uKvTypes.h"

using namespace Korvane;

namespace {

#define Check(ACondition)                                                                             \
  do {                                                                                                \
    if (!(ACondition)) {                                                                              \
      std::fprintf(stderr, "check failed at line %d, code page %u\n", __LINE__, unsigned(GCodePage)); \
      __builtin_trap();                                                                               \
    }                                                                                                 \
  } while (0)

Word GCodePage = 0;  // the page of the running input, for the report

// Every page the platform converts (those of the code-page table and the
// few it knows by number only), and the UTF-16 and UTF-32 pages the string
// stream converts itself.
const std::vector<Word>& CodePages() {
  static const std::vector<Word> LPages = [] {
    std::vector<Word> pages = {CP_UTF16LE, CP_UTF16BE, CP_UTF32LE, CP_UTF32BE};
    for (unsigned cp = 2; cp <= 0xFFFF; ++cp) {
      TCPInfo info;
      if (GetCPInfo(cp, &info)) pages.push_back(static_cast<Word>(cp));
    }
    return pages;
  }();
  return LPages;
}

bool IsUnicodePage(Word ACodePage) {
  return ACodePage == CP_UTF16LE || ACodePage == CP_UTF16BE || ACodePage == CP_UTF32LE || ACodePage == CP_UTF32BE;
}

bool HasLoneSurrogate(const Char* AUnits, size_t ACount) {
  for (size_t i = 0; i < ACount; ++i) {
    Char c = AUnits[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < ACount && AUnits[i + 1] >= 0xDC00 && AUnits[i + 1] <= 0xDFFF)
      ++i;
    else if (c >= 0xD800 && c <= 0xDFFF)
      return true;
  }
  return false;
}

struct TFreer {
  void operator()(TObject* AObject) const { AObject->Free(); }
};
using TStreamPtr = std::unique_ptr<TKvStringStream, TFreer>;

// Reads the stream from the start unit by unit and in strings of AChunk
// units; both give AExpected and end at the end of the content.
void CheckReads(TKvStringStream& AStream, NativeUInt AChunk, const String& AExpected) {
  AStream.SetPosition(0);
  String units;
  while (units.size() < AExpected.size()) units += AStream.ReadWChar();  // character 0 is a character too
  Check(units == AExpected);
  Check(AStream.ReadWChar() == 0);
  // An incomplete last UTF-16 or UTF-32 unit stays unread.
  Check(AStream.Position() == AStream.Size() ||
        (IsUnicodePage(AStream.CodePage()) && AStream.Size() - AStream.Position() < 4));
  AStream.SetPosition(0);
  String joined;
  for (String part; !(part = AStream.ReadWString(AChunk)).empty() && joined.size() <= AExpected.size();) {
    Check(part.size() <= AChunk);
    joined += part;
  }
  Check(joined == AExpected);
}

// Decoding: the string and caller-buffer forms agree.
void CheckDecode(Word cp, const uint8_t* data, Integer size, const String& text) {
  Integer need = TKvEncoding::ConvertA(data, size, cp, nullptr, 0);
  if (need <= 0) return;  // the caller-buffer form refuses bad bytes
  std::vector<Char> buf(static_cast<size_t>(need));
  Integer got = TKvEncoding::ConvertA(data, size, cp, buf.data(), need);
  Check(got == need);
  Check(String(buf.data(), static_cast<size_t>(got)) == text);
  if (need > 1) Check(TKvEncoding::ConvertA(data, size, cp, buf.data(), need - 1) == 0);
}

// Encoding: the string and caller-buffer forms agree, also at the exact size.
void CheckEncode(Word cp, const Char* units, size_t count) {
  RawByteString enc = TKvEncoding::ConvertW(units, static_cast<Integer>(count), cp);
  Check(count == 0 || enc.CodePage() == cp);
  Integer encNeed = TKvEncoding::ConvertW(units, static_cast<Integer>(count), nullptr, 0, cp);
  Check(count == 0 || encNeed == static_cast<Integer>(enc.size()));
  if (encNeed > 0) {
    std::string out(static_cast<size_t>(encNeed), '\0');
    Check(TKvEncoding::ConvertW(units, static_cast<Integer>(count), out.data(), encNeed, cp) == encNeed);
    Check(out == enc.Bytes());
    if (encNeed > 1) {
      std::string small(static_cast<size_t>(encNeed - 1), '\0');
      Check(TKvEncoding::ConvertW(units, static_cast<Integer>(count), small.data(), encNeed - 1, cp) == 0);
    }
  }
  if (cp == CP_UTF8 && !HasLoneSurrogate(units, count))
    Check(TKvEncoding::ConvertA(enc, cp) == String(units, count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 3) return 0;
  const std::vector<Word>& pages = CodePages();
  const Word cp = pages[(AData[0] | (AData[1] << 8)) % pages.size()];
  GCodePage = cp;
  const NativeUInt chunk = 1 + AData[2] % 16;
  const uint8_t* data = AData + 3;
  const Integer size = static_cast<Integer>(ASize - 3);

  // The same bytes taken as UTF-16 units, lone surrogates included (copied:
  // the input may stand at an odd address).
  const size_t count = static_cast<size_t>(size) / 2;
  String wide(count, u'\0');
  if (count) std::memcpy(wide.data(), data, count * 2);

  if (!IsUnicodePage(cp)) {
    String text = TKvEncoding::ConvertA(data, size, cp);
    CheckDecode(cp, data, size, text);
    // The decoded text encodes, and so do the raw units.
    CheckEncode(cp, text.data(), text.size());
    CheckEncode(cp, wide.data(), wide.size());
    if (cp == CP_UTF8 && text.find(u'\uFFFD') == String::npos) {
      RawByteString bytes = TKvEncoding::ConvertW(text, cp);
      Check(bytes.Bytes() == std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)));
    }
    // Blocks: UTF-16 at any address, and from this page to UTF-8 and back.
    RawByteString fromUnits = TKvEncoding::ConvertB(data, static_cast<Cardinal>(size), CP_UTF16LE, cp);
    Check(fromUnits.Bytes() == TKvEncoding::ConvertW(wide, cp).Bytes());
    RawByteString utf8 = TKvEncoding::ConvertB(data, static_cast<Cardinal>(size), cp, CP_UTF8);
    if (!HasLoneSurrogate(text.data(), text.size())) Check(TKvEncoding::ConvertA(utf8, CP_UTF8) == text);
  }

  // The string stream over the raw bytes: reads end at the end and give the
  // whole content's text.
  TStreamPtr raw(TKvStringStream::CreateEx(
      AnsiString(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size))), cp));
  const String rawText = raw->AsWidestring();
  Check(raw->CharCnt() == rawText.size() || raw->CharCnt() == static_cast<Cardinal>(size));
  CheckReads(*raw, chunk, rawText);

  // Text written into the stream reads back as the stream holds it.
  TStreamPtr written(TKvStringStream::Create(cp, 16));
  written->Write(wide);
  const String writtenText = written->AsWidestring();
  CheckReads(*written, chunk, writtenText);
  if (!HasLoneSurrogate(wide.data(), wide.size()) && (cp == CP_UTF8 || IsUnicodePage(cp)))
    Check(writtenText == wide);
  KvGetCodePage(data, size);
  return 0;
}
