#include "uKvHTTPBase.h"

#include <string.h>

#include <array>
#include <initializer_list>
#include <utility>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvCredentials, u"uKvHTTPBase")

// ---------------------------------------------------------------------------
// Reason texts

String HttpStatusMsg(Cardinal AStatusCode) {
  struct TEntry {
    Word Code;
    const char16_t* Text;
  };
  static constexpr TEntry CTexts[] = {
      {100, u"Continue"},
      {101, u"Switching Protocols"},
      {102, u"Processing (WebDAV; RFC 2518) }"},
      {200, u"OK"},
      {201, u"Created"},
      {202, u"Accepted"},
      {203, u"Non-Authoritative Information (since HTTP/1.1)"},
      {204, u"No Content"},
      {205, u"Reset Content"},
      {206, u"Partial Content"},
      {207, u"Multi-Status (WebDAV; RFC 4918)"},
      {208, u"Already Reported (WebDAV; RFC 5842)"},
      {226, u"IM Used (RFC 3229)"},
      {300, u"Multiple Choices"},
      {301, u"Moved Permanently"},
      {302, u"Found"},
      {303, u"See Other (since HTTP/1.1)"},
      {304, u"Not Modified"},
      {305, u"Use Proxy (since HTTP/1.1)"},
      {306, u"Switch Proxy"},
      {307, u"Temporary Redirect (since HTTP/1.1)"},
      {308, u"Permanent Redirect (Experimental RFC; RFC 7238)"},
      {400, u"Bad Request"},
      {401, u"Unauthorized"},
      {402, u"Payment Required"},
      {403, u"Forbidden"},
      {404, u"Not Found"},
      {405, u"Method Not Allowed"},
      {406, u"Not Acceptable"},
      {407, u"Proxy Authentication Required"},
      {408, u"Request Timeout"},
      {409, u"Conflict"},
      {410, u"Gone"},
      {411, u"Length Required"},
      {412, u"Precondition Failed"},
      {413, u"Request Entity Too Large"},
      {414, u"Request-URI Too Long"},
      {415, u"Unsupported Media Type"},
      {416, u"Requested Range Not Satisfiable"},
      {417, u"Expectation Failed"},
      {418, u"I'm a teapot (RFC 2324)"},
      {419, u"Authentication Timeout (not in RFC 2616)"},
      {420, u"Enhance Your Calm (Twitter)"},
      {422, u"Unprocessable Entity (WebDAV; RFC 4918)"},
      {423, u"Locked (WebDAV; RFC 4918)"},
      {424, u"Failed Dependency (WebDAV; RFC 4918)"},
      {426, u"Upgrade Required"},
      {428, u"Precondition Required (RFC 6585)"},
      {429, u"Too Many Requests (RFC 6585)"},
      {431, u"Request Header Fields Too Large (RFC 6585)"},
      {440, u"Login Timeout (Microsoft)"},
      {444, u"No Response (Nginx)"},
      {449, u"Retry With (Microsoft)"},
      {450, u"Blocked by Windows Parental Controls (Microsoft)"},
      {451, u"Redirect (Microsoft)"},
      {494, u"Request Header Too Large (Nginx)"},
      {495, u"Cert Error (Nginx)"},
      {496, u"No Cert (Nginx)"},
      {497, u"HTTP to HTTPS (Nginx)"},
      {498, u"Token expired/invalid (Esri)"},
      {499, u"Token required (Esri)"},
      {500, u"Internal Server Error"},
      {501, u"Not Implemented"},
      {502, u"Bad Gateway"},
      {503, u"Service Unavailable"},
      {504, u"Gateway Timeout"},
      {505, u"HTTP Version Not Supported"},
      {506, u"Variant Also Negotiates (RFC 2295)"},
      {507, u"Insufficient Storage (WebDAV; RFC 4918)"},
      {508, u"Loop Detected (WebDAV; RFC 5842)"},
      {509, u"Bandwidth Limit Exceeded (Apache bw/limited extension)[25]"},
      {510, u"Not Extended (RFC 2774)"},
      {511, u"Network Authentication Required (RFC 6585)"},
      {520, u"Origin Error (Cloudflare)"},
      {521, u"Web server is down (Cloudflare)"},
      {522, u"Connection timed out (Cloudflare)"},
      {523, u"Proxy Declined Request (Cloudflare)"},
      {524, u"A timeout occurred (Cloudflare)"},
      {598, u"Network read timeout error (Unknown)"},
      {599, u"Network connect timeout error (Unknown)"},
  };
  static_assert(std::size(CTexts) == 80);
  for (const TEntry& e : CTexts)
    if (e.Code == AStatusCode) return String(e.Text);
  return String();
}

// ---------------------------------------------------------------------------
// Exceptions

TKvHTTPStatus EKvHTTPException::HTTPStatus() const {
  TKvHTTPStatus LStatus;
  LStatus.StatusCode = FErrorCode >= 1 ? static_cast<Word>(FErrorCode & 0xFFFF) : Word(500);
  LStatus.StatusMsg = Message();
  return LStatus;
}

// ---------------------------------------------------------------------------
// Credentials

void KvWipeString(String& AText) {
  if (!AText.empty()) explicit_bzero(AText.data(), AText.size() * sizeof(Char));
  AText.clear();
}

TKvCredentials::~TKvCredentials() { KvWipeString(FPassword); }

void TKvCredentials::SetPassword(const String& AValue) {
  if (&AValue == &FPassword) return;
  KvWipeString(FPassword);
  FPassword = AValue;
}

void TKvCredentials::Assign(TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<TKvCredentials*>(ASource)) {
    FUserName = LSource->FUserName;
    SetPassword(LSource->FPassword);
    return;
  }
  TPersistent::Assign(ASource);
}

// ---------------------------------------------------------------------------
// URL data

Word KvDefaultPort(const String& AScheme) {
  switch (AScheme.size()) {
    case 3: return AScheme == u"ftp" ? 21 : 0;
    case 4: return AScheme == u"http" ? 80 : AScheme == u"sftp" ? 115 : 0;
    case 5: return AScheme == u"https" ? 443 : 0;
    default: return 0;
  }
}

namespace {

[[noreturn]] void RaiseInvalidURL() { throw EArgumentException(SKvInvalidURL); }

// Only decimal digits, and a value that fits the 16-bit port.
Word ParsePort(StringView AText) {
  if (AText.empty() || AText.size() > 5) RaiseInvalidURL();
  Cardinal LValue = 0;
  for (Char c : AText) {
    if (c < u'0' || c > u'9') RaiseInvalidURL();
    LValue = LValue * 10 + (c - u'0');
  }
  if (LValue > 0xFFFF) RaiseInvalidURL();
  return static_cast<Word>(LValue);
}

// The delimiters the pass stops at, one bit each, by character.
enum : Byte { dColon = 1, dSlash = 2, dQuery = 4, dHash = 8, dAt = 16, dBracket = 32, dBracketEnd = 64 };
constexpr auto CDelimiters = [] {
  std::array<Byte, 128> T{};
  T[':'] = dColon;
  T['/'] = dSlash;
  T['?'] = dQuery;
  T['#'] = dHash;
  T['@'] = dAt;
  T['['] = dBracket;
  T[']'] = dBracketEnd;
  return T;
}();

// Each field is assigned straight from the text (no temporary strings); the
// joined fields are sized once and copied into.
class TURLPass {
 public:
  explicit TURLPass(const String& AText) : FText(AText), FLen(AText.size()) {}

  // AOwned: the text is the caller's to give; it becomes URL without a copy.
  TKvURLData Run(String* AOwned = nullptr) {
    TKvURLData D;
    Fill(D);
    if (AOwned)
      D.URL = std::move(*AOwned);
    else
      D.URL = FText;
    return D;
  }

  // Every field but URL, from the text; a record used before is emptied
  // first and keeps the room of its texts.
  void Fill(TKvURLData& D) {
    for (String* F : {&D.Scheme, &D.Username, &D.Password, &D.Hostname, &D.Origin, &D.Resource, &D.FilePath,
                      &D.SubPath, &D.Document, &D.DocumentUri, &D.QueryString, &D.Fragment})
      F->clear();
    D.Port = 0;
    Scheme(D);
    Authority(D);
    if (D.Hostname.empty()) {
      size_t LMark = FPos;
      if (Cur() == u'[')
        SkipBracket();
      else
        SkipTo(dColon | dSlash | dQuery | dHash);
      Since(LMark, D.Hostname);
    }
    if (Cur() == u':') {
      ++FPos;
      size_t LMark = FPos;
      SkipTo(dSlash | dQuery | dHash);
      D.Port = ParsePort(StringView(FText).substr(LMark, FPos - LMark));
    }
    const Word LDefault = KvDefaultPort(D.Scheme);
    if (D.Port == 0) D.Port = LDefault;
    Path(D);
    if (Cur() == u'?') {
      ++FPos;
      size_t LMark = FPos;
      SkipTo(dHash);
      Since(LMark, D.QueryString);
    }
    if (Cur() == u'#') {
      ++FPos;
      D.Fragment.assign(FText, FPos, String::npos);
      FPos = FLen;
    }
    const bool LWithPort = D.Port != LDefault || LDefault == 0;
    Char LPortText[6];
    size_t LPortLen = 0;
    if (LWithPort) {
      Char LDigits[5];
      size_t n = 0;
      for (Cardinal v = D.Port; n == 0 || v != 0; v /= 10) LDigits[n++] = Char(u'0' + v % 10);
      LPortText[LPortLen++] = u':';
      while (n) LPortText[LPortLen++] = LDigits[--n];
    }
    const StringView LPort(LPortText, LPortLen);
    Join(D.Origin, {D.Scheme, u"://", D.Hostname, LPort});
    Join(D.DocumentUri, {D.Origin, D.FilePath});
    const StringView LQuery = D.QueryString.empty() ? StringView() : StringView(u"?");
    const StringView LHash = D.Fragment.empty() ? StringView() : StringView(u"#");
    Join(D.Resource, {D.FilePath, LQuery, D.QueryString, LHash, D.Fragment});
  }

 private:
  Char Cur() const { return FPos < FLen ? FText[FPos] : Char(0); }
  bool AtEnd() const { return FPos >= FLen; }
  // Moves to the first delimiter of the set AMask (bits of CDelimiters), or to the end.
  void SkipTo(Byte AMask) {
    for (; FPos < FLen; ++FPos) {
      const Char C = FText[FPos];
      if (C < 128 && (CDelimiters[C] & AMask)) return;
    }
  }
  // From "[" to just after the matching "]" (or the end).
  void SkipBracket() {
    SkipTo(dBracketEnd);
    if (!AtEnd()) ++FPos;
  }
  void Since(size_t AMark, String& AField) const { AField.assign(FText, AMark, FPos - AMark); }
  static void Join(String& AResult, std::initializer_list<StringView> AParts) {
    size_t LSize = 0;
    for (StringView P : AParts) LSize += P.size();
    AResult.resize(LSize);
    Char* LOut = AResult.data();
    for (StringView P : AParts) {
      if (!P.empty()) std::char_traits<Char>::copy(LOut, P.data(), P.size());
      LOut += P.size();
    }
  }

  void Scheme(TKvURLData& D) {
    size_t LSlash = FText.find(u'/');
    if (LSlash == String::npos || LSlash + 1 >= FLen || FText[LSlash + 1] != u'/') {
      D.Scheme = u"http";
      D.Port = 80;
      FPos = 0;
      return;
    }
    if (LSlash > 0) D.Scheme.assign(FText, 0, LSlash - 1);
    FPos = LSlash + 2;
  }

  void Authority(TKvURLData& D) {
    size_t LMark = FPos;
    SkipTo(dColon | dAt | dSlash | dBracket | dQuery | dHash);
    switch (Cur()) {
      case u':': {
        size_t LColon = FPos;
        ++FPos;
        size_t LMark2 = FPos;
        SkipTo(dAt | dSlash | dBracket | dQuery | dHash);
        if (Cur() == u'@') {
          D.Username.assign(FText, LMark, LColon - LMark);
          Since(LMark2, D.Password);
          ++FPos;
        } else {
          D.Hostname.assign(FText, LMark, LColon - LMark);
          D.Port = ParsePort(StringView(FText).substr(LMark2, FPos - LMark2));
        }
        break;
      }
      case u'@':
        Since(LMark, D.Username);
        ++FPos;
        break;
      case u'[':
        LMark = FPos;
        SkipBracket();
        Since(LMark, D.Hostname);
        break;
      default:  // "/", "?", "#" or the end
        Since(LMark, D.Hostname);
        break;
    }
  }

  // The segments between the first "/" and the first "?" or "#": the last is
  // Document, the ones before it SubPath as they stand in the text (joined by
  // their "/"), and FilePath all of it from the first "/".
  void Path(TKvURLData& D) {
    if (Cur() != u'/') return;
    const size_t LStart = FPos;
    size_t LLastSlash = FPos;
    for (++FPos; FPos < FLen; ++FPos) {
      const Char C = FText[FPos];
      if (C == u'/')
        LLastSlash = FPos;
      else if (C == u'?' || C == u'#')
        break;
    }
    if (LLastSlash > LStart) D.SubPath.assign(FText, LStart + 1, LLastSlash - LStart - 1);
    D.Document.assign(FText, LLastSlash + 1, FPos - LLastSlash - 1);
    D.FilePath.assign(FText, LStart, FPos - LStart);
  }

  const String& FText;
  size_t FLen;
  size_t FPos = 0;
};

}  // namespace

TKvURLData TKvURLData::Create(const String& AURL) {
  if (AURL.empty()) return TKvURLData();
  return KvDecodeURL(AURL);
}

TKvURLData KvDecodeURL(const String& AURL) {
  Assert(!AURL.empty(), u"KvDecodeURL: empty URL");
  return TURLPass(AURL).Run();
}

TKvURLData KvDecodeURL(const void* ABuffer, Integer ALength, Word ACodePage) {
  Assert(ABuffer != nullptr && ALength >= 1, u"KvDecodeURL: no URL data");
  String LText;
  if (ACodePage == CP_UTF16LE) {
    // Whole code units; an odd last byte is not text.
    LText.resize(static_cast<size_t>(ALength) / 2);
    if (!LText.empty()) memcpy(LText.data(), ABuffer, LText.size() * sizeof(Char));
  } else {
    LText = TKvEncoding::ConvertA(ABuffer, ALength, ACodePage);
  }
  if (LText.empty()) RaiseInvalidURL();
  return TURLPass(LText).Run(&LText);
}

void KvDecodeURLInto(const void* ABuffer, Integer ALength, TKvURLData& AData) {
  Assert(ABuffer != nullptr && ALength >= 1, u"KvDecodeURL: no URL data");
  // Whole code units; an odd last byte is not text.
  AData.URL.resize(static_cast<size_t>(ALength) / 2);
  if (AData.URL.empty()) RaiseInvalidURL();
  memcpy(AData.URL.data(), ABuffer, AData.URL.size() * sizeof(Char));
  TURLPass(AData.URL).Fill(AData);
}

// ---------------------------------------------------------------------------
// URL coding

String KvURLEncode(const String& S) {
  static constexpr char CHex[] = "0123456789ABCDEF";
  const std::string LBytes = StringToUtf8(S);
  String LResult;
  LResult.reserve(LBytes.size() * 3);
  for (unsigned char c : LBytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      LResult += static_cast<Char>(c);
    } else {
      LResult += u'%';
      LResult += static_cast<Char>(CHex[c >> 4]);
      LResult += static_cast<Char>(CHex[c & 15]);
    }
  }
  return LResult;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

String URLDecodeBytes(const std::string& AText) {
  // The bytes are text first: invalid UTF-8 is settled before the escapes
  // bring in bytes of their own.
  const std::string LText = StringToUtf8(Utf8ToString(AText));
  std::string LBytes;
  LBytes.reserve(LText.size());
  for (size_t i = 0; i < LText.size(); ++i) {
    char c = LText[i];
    if (c == '+') {
      LBytes += ' ';
    } else if (c == '%' && i + 2 < LText.size() && HexValue(LText[i + 1]) >= 0 && HexValue(LText[i + 2]) >= 0) {
      LBytes += static_cast<char>(HexValue(LText[i + 1]) * 16 + HexValue(LText[i + 2]));
      i += 2;
    } else {
      LBytes += c;
    }
  }
  return Utf8ToString(LBytes);
}

}  // namespace

String KvURLDecode(const RawByteString& S) { return URLDecodeBytes(S.Bytes()); }

void KvURLDecode(TStream* AInput, TStream* AOutput) {
  std::string LBytes;
  char LBuffer[8192];
  for (;;) {
    Int64 n = AInput->Read(LBuffer, sizeof LBuffer);
    if (n <= 0) break;
    LBytes.append(LBuffer, static_cast<size_t>(n));
  }
  // A byte-order mark is not part of the text.
  if (LBytes.size() >= 3 && LBytes.compare(0, 3, "\xEF\xBB\xBF") == 0) LBytes.erase(0, 3);
  const std::string LResult = StringToUtf8(URLDecodeBytes(LBytes));
  if (!LResult.empty()) AOutput->WriteBuffer(LResult.data(), static_cast<Int64>(LResult.size()));
}

KV_EXCEPTION_DEFINITION(EKvHTTPInvalidArgument, u"uKvHTTPBase")
KV_EXCEPTION_DEFINITION(EKvHTTPException, u"uKvHTTPBase")
KV_EXCEPTION_DEFINITION(EKvHTTPForbidden, u"uKvHTTPBase")
KV_EXCEPTION_DEFINITION(EKvHTTPNotFound, u"uKvHTTPBase")
KV_EXCEPTION_DEFINITION(EKvHTTPApiException, u"uKvHTTPBase")

}  // namespace Korvane
