#include "uKvXMLUtils.h"

#include "uKvTypes.h"
#include "uKvXMLUtils_Entities.h"

namespace Korvane {

namespace {

constexpr char16_t cReplacementChar = 0xFFFD;

// One left-to-right pass over the units of a text. AEmitRun(from, to) copies
// an unchanged run, AEmitText(ascii) appends a replacement, AEmitFFFD the
// stand-in for a control character.
template <class TUnit, class TRun, class TText, class TFFFD>
void EscapeUnits(const TUnit* AValue, size_t ACount, bool AEscapeApos, bool AEscapeQuote, TRun AEmitRun,
                 TText AEmitText, TFFFD AEmitFFFD) {
  size_t LRunStart = 0;
  for (size_t i = 0; i < ACount; ++i) {
    const unsigned u = static_cast<std::make_unsigned_t<TUnit>>(AValue[i]);
    const char* LReplacement = nullptr;
    bool LFFFD = false;
    switch (u) {
      case '<': LReplacement = "&lt;"; break;
      case '>': LReplacement = "&gt;"; break;
      case '&': LReplacement = "&amp;"; break;
      case '"':
        if (AEscapeQuote) LReplacement = "&quot;";
        break;
      case '\'':
        if (AEscapeApos) LReplacement = "&apos;";
        break;
      case '\t': LReplacement = "&#9;"; break;
      case '\n': LReplacement = "&#10;"; break;
      case '\r': LReplacement = "&#13;"; break;
      case 0: LReplacement = ""; break;
      default:
        if (u < 0x20) LFFFD = true;
        break;
    }
    if (!LReplacement && !LFFFD) continue;
    if (i > LRunStart) AEmitRun(LRunStart, i);
    if (LFFFD)
      AEmitFFFD();
    else if (*LReplacement)
      AEmitText(LReplacement);
    LRunStart = i + 1;
  }
  if (ACount > LRunStart) AEmitRun(LRunStart, ACount);
}

void AppendAscii(String& AResult, const char* AText) {
  while (*AText) AResult.push_back(static_cast<Char>(*AText++));
}

bool IsHexDigit(unsigned c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code point of the character reference whose text after "&#" is
// [AFrom, ATo); U+FFFD for one outside 0..U+10FFFF or a surrogate.
template <class TUnit>
char32_t CharRefValue(const TUnit* AFrom, const TUnit* ATo) {
  auto LRaise = [&]() {
    String LText;
    for (const TUnit* p = AFrom; p != ATo; ++p) LText.push_back(static_cast<Char>(static_cast<std::make_unsigned_t<TUnit>>(*p)));
    throw EConvertError(Format(u"'%s' is not a valid integer value", {LText}));
  };
  const TUnit* p = AFrom;
  bool LHex = p != ATo && (*p == 'x' || *p == 'X');
  bool LNegative = false;
  if (LHex)
    ++p;
  else if (p != ATo && (*p == '+' || *p == '-')) {
    LNegative = *p == '-';
    ++p;
  }
  if (p == ATo) LRaise();
  uint64_t LValue = 0;
  for (; p != ATo; ++p) {
    const unsigned c = static_cast<std::make_unsigned_t<TUnit>>(*p);
    unsigned LDigit;
    if (c >= '0' && c <= '9')
      LDigit = c - '0';
    else if (LHex && IsHexDigit(c))
      LDigit = (c | 0x20) - 'a' + 10;
    else
      LRaise();
    // Digits keep counting past the limit so that a long number is still
    // checked to the end; the value saturates.
    if (LValue <= 0x10FFFF) LValue = LValue * (LHex ? 16 : 10) + LDigit;
  }
  if (LNegative && LValue != 0) return cReplacementChar;
  if (LValue > 0x10FFFF || (LValue >= 0xD800 && LValue <= 0xDFFF)) return cReplacementChar;
  return static_cast<char32_t>(LValue);
}

void AppendCodePoint(String& AResult, char32_t ACodePoint) {
  if (ACodePoint < 0x10000) {
    AResult.push_back(static_cast<Char>(ACodePoint));
  } else {
    ACodePoint -= 0x10000;
    AResult.push_back(static_cast<Char>(0xD800 + (ACodePoint >> 10)));
    AResult.push_back(static_cast<Char>(0xDC00 + (ACodePoint & 0x3FF)));
  }
}

// The walk shared by both decoders. ANamed(from, to, out) appends the
// character of the named reference [from, to) and answers true, or answers
// false to keep the reference unchanged; ACharRef(codepoint) appends a
// character reference's character; ARun(from, to) copies units unchanged.
template <class TUnit, class TRun, class TCharRef, class TNamed>
void DecodeUnits(const TUnit* AValue, size_t ACount, TRun ARun, TCharRef ACharRef, TNamed ANamed) {
  size_t i = 0;
  size_t LRunStart = 0;
  while (i < ACount) {
    if (AValue[i] != '&') {
      ++i;
      continue;
    }
    size_t LEnd = i + 1;
    while (LEnd < ACount && AValue[LEnd] != ';' && AValue[LEnd] != ' ' && AValue[LEnd] != '&' &&
           AValue[LEnd] != '<')
      ++LEnd;
    if (LEnd >= ACount || AValue[LEnd] != ';') {
      // Not a reference: it stays, and the walk resumes where it broke off.
      i = LEnd;
      continue;
    }
    const TUnit* LName = AValue + i + 1;
    const TUnit* LNameEnd = AValue + LEnd;
    if (LName != LNameEnd && *LName == '#') {
      char32_t LChar = CharRefValue(LName + 1, LNameEnd);
      if (i > LRunStart) ARun(LRunStart, i);
      ACharRef(LChar);
      i = LEnd + 1;
      LRunStart = i;
      continue;
    }
    if (i > LRunStart) ARun(LRunStart, i);
    if (ANamed(LName, LNameEnd)) {
      i = LEnd + 1;
      LRunStart = i;
    } else {
      LRunStart = i;
      i = LEnd + 1;
    }
  }
  if (ACount > LRunStart) ARun(LRunStart, ACount);
}

bool NameIs(const char* AFrom, const char* ATo, const char* AName) {
  for (; AFrom != ATo; ++AFrom, ++AName)
    if (*AName == 0 || *AFrom != *AName) return false;
  return *AName == 0;
}

}  // namespace

void KvStrToXML(const Char* AValue, Integer ACount, TKvStringStream* AStream, bool AEscapeApos,
                bool AEscapeQuote) {
  if (!AValue || ACount <= 0) return;
  Assert(AStream != nullptr);
  EscapeUnits(
      AValue, static_cast<size_t>(ACount), AEscapeApos, AEscapeQuote,
      [&](size_t AFrom, size_t ATo) {
        AStream->WriteBuffer(AValue + AFrom, static_cast<Int64>((ATo - AFrom) * sizeof(Char)));
      },
      [&](const char* AText) {
        String LText;
        AppendAscii(LText, AText);
        AStream->Write(LText);
      },
      [&]() { AStream->Write(String(1, cReplacementChar)); });
}

String KvStrToXML(const String& AValue, bool AEscapeApos, bool AEscapeQuote) {
  String r;
  if (AValue.empty()) return r;
  r.reserve(AValue.size() + AValue.size() / 8);
  EscapeUnits(
      AValue.data(), AValue.size(), AEscapeApos, AEscapeQuote,
      [&](size_t AFrom, size_t ATo) { r.append(AValue, AFrom, ATo - AFrom); },
      [&](const char* AText) { AppendAscii(r, AText); }, [&]() { r.push_back(cReplacementChar); });
  return r;
}

AnsiString KvStrToXML(const AnsiString& AValue, bool AEscapeApos, bool AEscapeQuote) {
  std::string r;
  if (AValue.empty()) return AnsiString();
  const std::string& LBytes = AValue.Bytes();
  r.reserve(LBytes.size() + LBytes.size() / 8);
  EscapeUnits(
      LBytes.data(), LBytes.size(), AEscapeApos, AEscapeQuote,
      [&](size_t AFrom, size_t ATo) { r.append(LBytes, AFrom, ATo - AFrom); }, [&](const char* AText) { r += AText; },
      [&]() { r += "&#65533;"; });
  return AnsiString(std::move(r));
}

String KvXMLToStr(const String& AValue) {
  String r;
  if (AValue.empty()) return r;
  r.reserve(AValue.size());
  DecodeUnits(
      AValue.data(), AValue.size(), [&](size_t AFrom, size_t ATo) { r.append(AValue, AFrom, ATo - AFrom); },
      [&](char32_t AChar) { AppendCodePoint(r, AChar); },
      [&](const Char* AName, const Char* ANameEnd) {
        const int LLength = static_cast<int>(ANameEnd - AName);
        if (LLength == 0 || LLength > 8) return false;
        const int LIndex = KvXMLEntityIndex(KvXMLEntityKey(AName, LLength));
        if (LIndex < 0) return false;
        // Names that merely share a key (alpah and alpha) are not the name.
        const TKvXMLEntity& LEntity = cKvXMLEntities[LIndex];
        if (std::char_traits<char16_t>::length(LEntity.Name) != static_cast<size_t>(LLength) ||
            std::char_traits<char16_t>::compare(LEntity.Name, AName, LLength) != 0)
          return false;
        r.push_back(LEntity.Value);
        return true;
      });
  return r;
}

AnsiString KvXMLToStr(const AnsiString& AValue) {
  std::string r;
  if (AValue.empty()) return AnsiString();
  const std::string& LBytes = AValue.Bytes();
  r.reserve(LBytes.size());
  DecodeUnits(
      LBytes.data(), LBytes.size(), [&](size_t AFrom, size_t ATo) { r.append(LBytes, AFrom, ATo - AFrom); },
      [&](char32_t AChar) {
        String LChar;
        AppendCodePoint(LChar, AChar);
        r += TKvEncoding::ConvertW(LChar, CP_ACP).Bytes();
      },
      [&](const char* AName, const char* ANameEnd) {
        char LChar;
        if (NameIs(AName, ANameEnd, "quot"))
          LChar = '"';
        else if (NameIs(AName, ANameEnd, "amp"))
          LChar = '&';
        else if (NameIs(AName, ANameEnd, "lt"))
          LChar = '<';
        else if (NameIs(AName, ANameEnd, "gt"))
          LChar = '>';
        else if (NameIs(AName, ANameEnd, "apos"))
          LChar = '\'';
        else
          return false;
        r += LChar;
        return true;
      });
  return AnsiString(std::move(r));
}

} // namespace Korvane
