/*
 * Decides how the body of an HTTP/1.1 message is delimited and reads the chunked coding. Length
 * fields are gathered one at a time in a THttpLength, the last transfer coding is picked out of
 * its list, and HttpFrameBody weighs the two into a framing or a fault. For a chunked body the
 * caller then alternates between THttpChunkReader::Read, which consumes framing bytes only, and
 * Took, which reports the data bytes the caller took itself. Faults are returned as values, and
 * HttpFaultStatus gives the status a server answers with.
 */
#include "HttpFraming.h"

namespace Korvane {

int HttpFaultStatus(THttpFault AFault) {
  switch (AFault) {
    case THttpFault::None: return 0;
    case THttpFault::Bad: return 400;
    case THttpFault::TooLarge: return 413;
    case THttpFault::Unsupported: return 501;
    case THttpFault::TooLong: return 431;
  }
  return 400;
}

namespace {

// One length; false when it is no number.
bool ReadLength(std::string_view AText, uint64_t& AValue, bool& ATooLarge) {
  // Also refuses an empty list item, as in "5,".
  if (AText.empty()) return false;
  for (char Ch : AText)
    if (Ch < '0' || Ch > '9') return false;
  while (AText.size() > 1 && AText.front() == '0') AText.remove_prefix(1);
  // Twenty digits or more may not fit 64 bits: past any body worth reading.
  ATooLarge = AText.size() > 19;
  // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum can't
  // overflow. A longer number leaves 0 here and is told apart by ATooLarge.
  AValue = 0;
  if (!ATooLarge)
    for (char Ch : AText) AValue = AValue * 10 + uint64_t(Ch - '0');
  return true;
}

}  // namespace

// Call it once for each field; the state carries over. Bad is final, while TooLarge can still turn
// into Bad when a different length follows. In List form "5, 5" is taken as two equal items; in
// Single form the comma reaches ReadLength and is refused.
void THttpLength::Add(THttpLengthForm AForm, std::string_view AFieldValue) {
  if (Fault == THttpFault::Bad) return;
  for (;;) {
    const size_t Comma = AForm == THttpLengthForm::List ? AFieldValue.find(',') : std::string_view::npos;
    const std::string_view Item = HttpTrim(AFieldValue.substr(0, Comma));
    uint64_t V = 0;
    bool TooLarge = false;
    // The flags are compared as well because a length too large is stored as 0 and would otherwise
    // equal a real "0".
    if (!ReadLength(Item, V, TooLarge) || (Present && (V != Value || TooLarge != (Fault == THttpFault::TooLarge)))) {
      Fault = THttpFault::Bad;
      return;
    }
    Present = true;
    Value = V;
    if (TooLarge) Fault = THttpFault::TooLarge;
    if (Comma == std::string_view::npos) return;
    AFieldValue.remove_prefix(Comma + 1);
  }
}

// "gzip, chunked;a=b" gives "chunked": cut after the last comma, then before the semicolon, then
// trimmed.
std::string_view HttpLastCoding(std::string_view AValue) {
  const size_t Comma = AValue.rfind(',');
  if (Comma != std::string_view::npos) AValue.remove_prefix(Comma + 1);
  return HttpTrim(AValue.substr(0, AValue.find(';')));
}

THttpFraming HttpFrameBody(THttpSide ASide, bool ACoded, std::string_view ALastCoding, const THttpLength& ALength) {
  THttpFraming F;
  const bool Client = ASide == THttpSide::Client;
  // Tested first, so a coding never overrides a broken length, and both sides refuse a length
  // beside a coding.
  if (ALength.Fault == THttpFault::Bad || (ACoded && ALength.Present)) {
    F.Fault = THttpFault::Bad;
  } else if (ACoded) {
    // The length is known only when chunked comes last; an answer in another
    // coding runs to the close, a request in one cannot be read.
    if (ALastCoding.size() == 7 && (ALastCoding[0] | 0x20) == 'c' && (ALastCoding[1] | 0x20) == 'h' &&
        (ALastCoding[2] | 0x20) == 'u' && (ALastCoding[3] | 0x20) == 'n' && (ALastCoding[4] | 0x20) == 'k' &&
        (ALastCoding[5] | 0x20) == 'e' && (ALastCoding[6] | 0x20) == 'd')
      F.Body = THttpBody::Chunked;
    else if (ALastCoding.empty())
      F.Fault = THttpFault::Bad;
    else if (Client)
      F.Body = THttpBody::ToClose;
    else
      F.Fault = THttpFault::Unsupported;
  } else if (ALength.Fault != THttpFault::None) {
    F.Fault = ALength.Fault;
  } else if (ALength.Present) {
    F.Body = THttpBody::Length;
    F.Length = ALength.Value;
  } else {
    F.Body = Client ? THttpBody::ToClose : THttpBody::None;
  }
  return F;
}

// For "5\r\nhello\r\n0\r\n\r\n" the first call uses 3 bytes and returns Data with Left() at 5.
// After Took(5) the next call uses the remaining 7 and returns Done. State is kept between calls,
// so the input may be split anywhere. On most faults AUsed stops before the offending byte.
THttpChunkReader::TStep THttpChunkReader::Read(const char* AData, size_t ASize, size_t& AUsed) {
  size_t I = 0;
  TStep Step = Need;
  while (Step == Need && I < ASize) {
    const char Ch = AData[I];
    switch (FState) {
      case sSize: {
        const int V = Ch >= '0' && Ch <= '9'   ? Ch - '0'
                      : Ch >= 'a' && Ch <= 'f' ? Ch - 'a' + 10
                      : Ch >= 'A' && Ch <= 'F' ? Ch - 'A' + 10
                                               : -1;
        if (V >= 0) {
          // Fifteen hex digits fill 60 bits, so the shift by 16 below can't overflow. Leading
          // zeros count as digits too.
          if (++FDigits > 15) return AUsed = I, Fail(THttpFault::Bad);
          FLeft = FLeft * 16 + uint64_t(V);
          break;
        }
        if (FDigits == 0) return AUsed = I, Fail(THttpFault::Bad);
        FState = sBlank;
        continue;  // the same byte again
      }
      case sBlank:  // after the size only blanks and extensions (";name=value"), which say nothing to us
        if (Ch == ';')
          FState = sExtension;
        else if (Ch == '\r')
          FState = sSizeLF;
        else if (Ch != ' ' && Ch != '\t')
          return AUsed = I, Fail(THttpFault::Bad);
        break;
      case sExtension:
        if (Ch == '\r')
          FState = sSizeLF;
        else if (Ch == '\n' || Ch == '\0')
          return AUsed = I, Fail(THttpFault::Bad);
        break;
      case sSizeLF:
        if (Ch != '\n') return AUsed = I, Fail(THttpFault::Bad);
        FLine = 0;
        FDigits = 0;
        // A size of 0 is the last chunk and leads to the trailer. Otherwise Step ends the loop
        // before a data byte is looked at.
        FState = FLeft ? sData : sTrailer;
        ++I;
        if (FLeft) Step = Data;
        continue;
      case sData:
        Step = Data;
        continue;
      case sDataCR:
        // Anything else is more data than the chunk's size.
        if (Ch != '\r') return AUsed = I, Fail(THttpFault::Bad);
        FState = sDataLF;
        break;
      case sDataLF:
        if (Ch != '\n') return AUsed = I, Fail(THttpFault::Bad);
        FState = sSize;
        // Moves on without the count under the switch, which would charge this LF to the next size
        // line.
        ++I;
        continue;
      case sTrailer:  // the trailer's fields are passed over up to an empty line
        if (++FTrailer > FLimits.MaxTrailer) return AUsed = I, Fail(THttpFault::TooLong);
        if (Ch == '\r')
          FState = sTrailerLF;
        else if (Ch == '\n')
          return AUsed = I, Fail(THttpFault::Bad);
        else
          ++FLine;
        ++I;
        continue;
      case sTrailerLF:
        if (++FTrailer > FLimits.MaxTrailer) return AUsed = I, Fail(THttpFault::TooLong);
        ++I;
        if (Ch == '\n') {
          if (FLine == 0) {
            FState = sDone;
            Step = Done;
          } else {
            FLine = 0;
            FState = sTrailer;
          }
        } else if (Ch != '\r') {
          // The CR before was not a line end, so it and this byte both count as content and the
          // line is not empty. After a second CR only the first counts, since the second may still
          // begin a CR LF.
          FLine += 2;
          FState = sTrailer;
        } else {
          ++FLine;
        }
        continue;
      case sDone: Step = Done; continue;
      case sFailed: return AUsed = I, Failed;
    }
    ++I;
    // The one byte beyond MaxLine is the line's CR, which is counted here as well.
    if ((FState == sSize || FState == sBlank || FState == sExtension || FState == sSizeLF) && ++FLine > FLimits.MaxLine + 1)
      return AUsed = I, Fail(THttpFault::Bad);
  }
  // Reached with Need when the input ran out or was empty; the state then tells whether data is
  // due or the end was already read.
  if (Step == Need) {
    if (FState == sData) Step = Data;
    else if (FState == sDone) Step = Done;
    else if (FState == sFailed) Step = Failed;
  }
  AUsed = I;
  return Step;
}

}  // namespace Korvane
