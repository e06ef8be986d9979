// Random bytes parsed in each character set, with the operations chosen by
// the input itself. A chunked run and a one-piece run over the same bytes
// must agree on every character and counter; over UTF-8 both must step and
// read as a decoder of their own (bad bytes as the longest start of a
// character that they are, one U+FFFD).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../Components/common/tests/KvTestStreams.h"
#include "FuzzUtf8Reference.h"
#include "uKvClasses.h"

using namespace Korvane;

namespace {

using TByteSource = TKvTestByteStream;

class TFuzzParser : public TKvTextParser {
 public:
  using TKvTextParser::SrcPeekNext;
  using TKvTextParser::TKvTextParser;
};

// Runs one operation; the trace collects what a user could see.
void Step(TFuzzParser& p, uint8_t AOp, uint8_t AArg, std::u16string& ATrace) {
  auto LPos = static_cast<TKvTextParserPosType>(AArg % 6);
  auto LMark = static_cast<TKvTextParserMarkPosType>(3 + AArg % 3);
  try {
    switch (AOp % 20) {
      case 0: p.Next(); break;
      case 1: p.NextChar(); break;
      case 2: ATrace += p.CurrCharW(); break;
      case 3: ATrace += static_cast<Char>(static_cast<Byte>(p.CurrCharA())); break;
      case 4: ATrace += p.ReadCharW(); break;
      case 5: ATrace += p.PrevCharW(); break;
      case 6: ATrace += p.PeekCharW(); break;
      case 7: ATrace += static_cast<Char>(static_cast<Byte>(p.PeekCharA())); break;
      case 8: ATrace += p.PeekString(AArg % 9); break;
      case 9: ATrace += TKvEncoding::ConvertA(p.PeekStringA(AArg % 9)); break;
      case 10: p.SetMark(LMark); break;
      case 11: p.ClearMark(LMark); break;
      case 12: p.SkipWhile(static_cast<TKvTextParserSkipOp>(AArg % 8), static_cast<AnsiChar>(AArg)); break;
      case 13: p.SkipWhile(static_cast<TKvTextParserSkipOp>(AArg % 8), static_cast<Char>(AArg * 3)); break;
      case 14: {
        TKvTextParserCharSet LSet;
        LSet.IncludeRange(static_cast<AnsiChar>(AArg & 0xF0), static_cast<AnsiChar>(AArg | 0x0F));
        p.SkipWhileInSet(AArg & 1 ? sopIn : sopNotIn, LSet);
        break;
      }
      case 15:
        if (p.GetPos(LPos) && (LPos != tpPeekPos)) {
          auto LTill = static_cast<TKvTextParserPosType>((AArg / 6) % 6);
          if (LTill == tpPeekPos || p.GetPos(LTill)) ATrace += p.Selected(LPos, LTill, AArg & 0x80);
        }
        break;
      case 16:
        if (p.GetPos(LPos) && (LPos != tpPeekPos)) {
          auto LTill = static_cast<TKvTextParserPosType>((AArg / 6) % 6);
          if (LTill == tpPeekPos || p.GetPos(LTill)) ATrace += TKvEncoding::ConvertA(p.SelectedA(LPos, LTill, false));
        }
        break;
      case 17: p.SkipChars(AArg % 4); break;
      case 18: p.SrcPeekNext(AArg % 5); break;
      case 19:
        if (AArg % 8 == 0)
          p.First();
        else if (AArg % 8 == 1)
          p.Last();
        break;
    }
  } catch (const EKvTextParserEOF&) {
    ATrace += u"<eof>";
  }
  ATrace += u'|';
  ATrace += static_cast<Char>(p.LineNr());
  ATrace += static_cast<Char>(p.ColNr());
  ATrace += static_cast<Char>(p.Position());
  ATrace += static_cast<Char>(p.CharsRead());
  ATrace += p.Eof() ? u'E' : u'-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 4) return 0;
  // Header: character set, chunk size, length of the operation script.
  static const Word cCodePages[] = {1252, 65001, 1200, 1251};
  Word LCodePage = cCodePages[AData[0] % 4];
  Cardinal LChunk = 1 + AData[1] % 16;
  size_t LScript = std::min<size_t>(AData[2], ASize - 3);
  const uint8_t* LOps = AData + 3;
  const uint8_t* LText = LOps + LScript;
  size_t LTextSize = ASize - 3 - LScript;
  if (LTextSize == 0) return 0;

  std::vector<uint8_t> LCopy(LText, LText + LTextSize);
  TFuzzParser LWhole(LCopy.data(), LCopy.size(), LCodePage);
  TFuzzParser LChunked(new TByteSource(LText, LTextSize), true, LCodePage, LChunk);
  std::u16string LTrace1, LTrace2;
  for (size_t i = 0; i + 1 < LScript; i += 2) {
    Step(LWhole, LOps[i], LOps[i + 1], LTrace1);
    Step(LChunked, LOps[i], LOps[i + 1], LTrace2);
    if (LTrace1 != LTrace2) std::abort();
  }
  // Walk the rest of each to the end.
  for (int n = 0; !LWhole.Eof() && n < 100000; ++n) Step(LWhole, 0, 0, LTrace1);
  for (int n = 0; !LChunked.Eof() && n < 100000; ++n) Step(LChunked, 0, 0, LTrace2);
  if (LTrace1 != LTrace2) std::abort();
  if (LCodePage == 65001) {
    const std::vector<KvFuzzUtf8::TChar> LChars = KvFuzzUtf8::Split(LText, LTextSize);
    for (TFuzzParser* p : {&LWhole, &LChunked}) {
      p->First();
      p->SetMark(tpMarkPos1);
      size_t LPos = 0;
      bool LCut = false;
      for (const KvFuzzUtf8::TChar& c : LChars) {
        if (p->Eof()) std::abort();
        if (c.Cut) {
          // Cut by the end: no character, an error.
          try {
            p->CurrCharW();
          } catch (const EKvTextParserEOF&) {
            LCut = true;
          }
          if (!LCut) std::abort();
          break;
        }
        const Char LWant = c.Code > 0xFFFF ? Char(0xFFFD) : static_cast<Char>(c.Code);
        if (p->CurrCharW() != LWant) std::abort();
        p->Next();
        LPos += c.Length;
        if (static_cast<size_t>(p->Position()) != LPos || p->PrevCharW() != LWant) std::abort();
      }
      if (!LCut && !p->Eof()) std::abort();
      if (p->Selected(tpMarkPos1, tpCurPos, true) != KvFuzzUtf8::Decode(LText, LPos)) std::abort();
    }
  }
  return 0;
}
