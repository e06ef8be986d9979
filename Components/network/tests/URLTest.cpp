// URL data and URL coding, with Python's urllib as the oracle for ordinary
// URLs and for percent-encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "KvNetTestTools.h"
#include "uKvHTTPBase.h"
#include "uKvHTTPServer_Private.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

// Checks the URL decoder field by field in three ways: against a table of expected records,
// against a second decoder kept here, and against urlsplit. It then checks percent-encoding and
// percent-decoding. ExpectCase and the table serve both the string form and the buffer forms, so a
// row holds for UTF-16 and UTF-8 input alike. Outcome turns a record or a failure into one string,
// which lets two decoders be compared with a single equality. The random texts come from
// generators with fixed seeds, so a failing text comes back on the next run.
struct TURLCase {
  const char16_t* URL;
  const char16_t* Scheme;
  const char16_t* Username;
  const char16_t* Password;
  const char16_t* Hostname;
  Word Port;
  const char16_t* Origin;
  const char16_t* Resource;
  const char16_t* FilePath;
  const char16_t* SubPath;
  const char16_t* Document;
  const char16_t* QueryString;
  const char16_t* Fragment;
};

const TURLCase CURLCases[] = {
    {u"https://usr:pw@H:8443/a/b/c.html?x=1#top", u"https", u"usr", u"pw", u"H", 8443, u"https://H:8443",
     u"/a/b/c.html?x=1#top", u"/a/b/c.html", u"a/b", u"c.html", u"x=1", u"top"},
    {u"https://H", u"https", u"", u"", u"H", 443, u"https://H", u"", u"", u"", u"", u"", u""},
    {u"H/x", u"http", u"", u"", u"H", 80, u"http://H", u"/x", u"/x", u"", u"x", u"", u""},
    {u"http://[::1]:8080/", u"http", u"", u"", u"[::1]", 8080, u"http://[::1]:8080", u"/", u"/", u"", u"", u"", u""},
    {u"http://H/a//b", u"http", u"", u"", u"H", 80, u"http://H", u"/a//b", u"/a//b", u"a/", u"b", u"", u""},
    {u"HTTPS://H/", u"HTTPS", u"", u"", u"H", 0, u"HTTPS://H:0", u"/", u"/", u"", u"", u"", u""},
    {u"sftp://H/", u"sftp", u"", u"", u"H", 115, u"sftp://H", u"/", u"/", u"", u"", u"", u""},
    {u"ftp://H:21/f", u"ftp", u"", u"", u"H", 21, u"ftp://H", u"/f", u"/f", u"", u"f", u"", u""},
    {u"http://H:443/", u"http", u"", u"", u"H", 443, u"http://H:443", u"/", u"/", u"", u"", u"", u""},
    {u"gopher://H/x", u"gopher", u"", u"", u"H", 0, u"gopher://H:0", u"/x", u"/x", u"", u"x", u"", u""},
    {u"http://usr@H/p/", u"http", u"usr", u"", u"H", 80, u"http://H", u"/p/", u"/p/", u"p", u"", u"", u""},
    {u"http://u:p:q@[fe80::1]:81/d?", u"http", u"u", u"p:q", u"[fe80::1]", 81, u"http://[fe80::1]:81", u"/d",
     u"/d", u"", u"d", u"", u""},
    {u"http://H?q=a/b#f/g", u"http", u"", u"", u"H", 80, u"http://H", u"?q=a/b#f/g", u"", u"", u"", u"q=a/b",
     u"f/g"},
    {u"http://H/%41%20b?%7E", u"http", u"", u"", u"H", 80, u"http://H", u"/%41%20b?%7E", u"/%41%20b", u"", u"%41%20b",
     u"%7E", u""},
    {u"//H/x", u"", u"", u"", u"H", 0, u"://H:0", u"/x", u"/x", u"", u"x", u"", u""},
    {u"http://H//a/b", u"http", u"", u"", u"H", 80, u"http://H", u"//a/b", u"//a/b", u"/a", u"b", u"", u""},
    {u"http://H:0/", u"http", u"", u"", u"H", 80, u"http://H", u"/", u"/", u"", u"", u"", u""},
};

void ExpectCase(const TURLCase& c, const TKvURLData& d) {
  // The rows share the checks below, so the trace is what tells which URL a failure belongs to.
  SCOPED_TRACE(U8(c.URL));
  EXPECT_EQ(d.URL, c.URL);
  EXPECT_EQ(U8(d.Scheme), U8(c.Scheme));
  EXPECT_EQ(U8(d.Username), U8(c.Username));
  EXPECT_EQ(U8(d.Password), U8(c.Password));
  EXPECT_EQ(U8(d.Hostname), U8(c.Hostname));
  EXPECT_EQ(d.Port, c.Port);
  EXPECT_EQ(U8(d.Origin), U8(c.Origin));
  EXPECT_EQ(U8(d.Resource), U8(c.Resource));
  EXPECT_EQ(U8(d.FilePath), U8(c.FilePath));
  EXPECT_EQ(U8(d.SubPath), U8(c.SubPath));
  EXPECT_EQ(U8(d.Document), U8(c.Document));
  EXPECT_EQ(U8(d.DocumentUri), U8(String(c.Origin) + c.FilePath));
  EXPECT_EQ(U8(d.QueryString), U8(c.QueryString));
  EXPECT_EQ(U8(d.Fragment), U8(c.Fragment));
}

}  // namespace

TEST(DecodeURL, Fields) {
  for (const TURLCase& c : CURLCases) ExpectCase(c, KvDecodeURL(c.URL));
}

TEST(DecodeURL, BufferFormsGiveTheStringFormsRecord) {
  for (const TURLCase& c : CURLCases) {
    const String s = c.URL;
    // The length is in bytes, not characters, hence twice the size for UTF-16.
    ExpectCase(c, KvDecodeURL(s.data(), static_cast<Integer>(s.size() * 2), CP_UTF16LE));
    const std::string u = U8(s);
    ExpectCase(c, KvDecodeURL(u.data(), static_cast<Integer>(u.size()), CP_UTF8));
  }
  // Host, path and query each hold characters that take two or three bytes in UTF-8, so a decoder
  // that mixed up byte and character positions would cut the fields in the wrong place.
  const String LNonAscii = u"http://h\u00F6st/\u00E4/\u20AC?\u00DF";
  const std::string LUtf8 = U8(LNonAscii);
  EXPECT_EQ(KvDecodeURL(LUtf8.data(), static_cast<Integer>(LUtf8.size()), CP_UTF8), KvDecodeURL(LNonAscii));
  EXPECT_EQ(KvDecodeURL(LNonAscii.data(), static_cast<Integer>(LNonAscii.size() * 2), CP_UTF16LE),
            KvDecodeURL(LNonAscii));
  // In this code page the byte F6 is one whole character, U+00F6. The length passed leaves out the
  // literal's closing zero.
  const char LAnsi[] = "http://h\xF6st/\xE4";  // windows-1252
  EXPECT_EQ(KvDecodeURL(LAnsi, sizeof LAnsi - 1, 1252).Hostname, u"h\u00F6st");
}

// A port must be one to five decimal digits with a value up to 65535, so an empty port, a sign, a
// space and "$50" all fail. In "http:/x//y" the first slash has no second one after it, so "http"
// is read as the host and the empty text between ":" and "/" as its port.
TEST(DecodeURL, Failures) {
  for (const char16_t* u : {u"http://H:abc/", u"http://H:/", u"http://H:-1/", u"http://H:65536/", u"http://H: 80/",
                            u"http://H:$50/", u"http://[::1]:x", u"http:/x//y"}) {
    try {
      // Reaching the next line means that nothing was raised. The try block is used in place of
      // EXPECT_THROW because the message is checked too.
      KvDecodeURL(u);
      ADD_FAILURE() << U8(u);
    } catch (const EArgumentException& e) {
      EXPECT_EQ(e.Message(), u"The provided URL is not a valid URL!") << U8(u);
    }
  }
  // The largest value a Word holds is still accepted, one below the failing 65536 above.
  EXPECT_EQ(KvDecodeURL(u"http://H:65535/").Port, 65535);
  // Empty input is a broken precondition and not a bad URL: it raises an assertion that names the
  // unit, so a handler for EArgumentException alone would not see it.
  try {
    KvDecodeURL(String());
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"uKvHTTPBase"), String::npos) << U8(e.Message());
  }
  EXPECT_THROW(KvDecodeURL("x", 0, CP_UTF8), EAssertionFailed);
  EXPECT_THROW(KvDecodeURL(nullptr, 4, CP_UTF8), EAssertionFailed);
  // Create differs from KvDecodeURL here: an empty text gives an empty record with port 0 and
  // raises nothing.
  const TKvURLData LEmpty = TKvURLData::Create(String());
  EXPECT_EQ(LEmpty, TKvURLData());
  EXPECT_EQ(LEmpty.Port, 0);
  EXPECT_EQ(TKvURLData::Create(u"https://H/x").Document, u"x");
}

namespace {

// The decoder as it was before its fields were assigned in place: every text
// must give the same record (or the same failure) from both.
[[noreturn]] void RefInvalid() { throw EArgumentException(u"The provided URL is not a valid URL!"); }

// The length is checked before the loop, so the sum is at most 99999 and cannot overflow. Leading
// zeros count towards the five characters: "00080" is 80, while "000080" is refused.
Word RefPort(StringView AText) {
  if (AText.empty() || AText.size() > 5) RefInvalid();
  Cardinal LValue = 0;
  for (Char c : AText) {
    if (c < u'0' || c > u'9') RefInvalid();
    LValue = LValue * 10 + (c - u'0');
  }
  // Five digits can still exceed a Word, as 65536 does, and the cast below would cut such a value
  // to its low 16 bits.
  if (LValue > 0xFFFF) RefInvalid();
  return static_cast<Word>(LValue);
}

// Reads the text from left to right with one cursor, FPos. Scheme sets the cursor, and each later
// step goes on from where the one before it stopped, so the calls in Run cannot change places. The
// text is held by reference and must outlive the object.
class TReferencePass {
 public:
  explicit TReferencePass(const String& AText) : FText(AText), FLen(AText.size()) {}

  // AOwned: the text is the caller's to give; it becomes URL without a copy.
  TKvURLData Run(String* AOwned = nullptr) {
    TKvURLData D;
    // With AOwned the URL stays empty until the end, because the fields are still to be cut from
    // FText.
    if (!AOwned) D.URL = FText;
    Scheme(D);
    Authority(D);
    // The host is still empty when Authority found user details, since it stops just after the
    // "@". For "usr@H/p/" this block reads "H" and stops at the slash.
    if (D.Hostname.empty()) {
      size_t LMark = FPos;
      if (Cur() == u'[')
        SkipBracket();
      else
        SkipTo(u":/?#");
      D.Hostname = Since(LMark);
    }
    // A port is still unread here after a bracketed host or after user details. For a plain
    // "H:8443" Authority has taken it already and the cursor stands past it.
    if (Cur() == u':') {
      ++FPos;
      size_t LMark = FPos;
      SkipTo(u"/?#");
      D.Port = RefPort(StringView(FText).substr(LMark, FPos - LMark));
    }
    if (D.Port == 0) D.Port = KvDefaultPort(D.Scheme);
    Path(D);
    if (Cur() == u'?') {
      ++FPos;
      size_t LMark = FPos;
      SkipTo(u"#");
      D.QueryString = Since(LMark);
    }
    // The fragment is the whole rest of the text, so later "/", "?" and "#" characters belong to
    // it, as in "f/g".
    if (Cur() == u'#') {
      ++FPos;
      D.Fragment = FText.substr(FPos);
      FPos = FLen;
    }
    // Built in place, each in one allocation at most.
    const bool LWithPort = D.Port != KvDefaultPort(D.Scheme) || KvDefaultPort(D.Scheme) == 0;
    const String LPort = LWithPort ? UIntToStr(D.Port) : String();
    D.Origin.reserve(D.Scheme.size() + 3 + D.Hostname.size() + (LWithPort ? 1 + LPort.size() : 0));
    D.Origin.append(D.Scheme).append(u"://").append(D.Hostname);
    if (LWithPort) D.Origin.append(u":").append(LPort);
    D.DocumentUri.reserve(D.Origin.size() + D.FilePath.size());
    D.DocumentUri.append(D.Origin).append(D.FilePath);
    D.Resource.reserve(D.FilePath.size() + (D.QueryString.empty() ? 0 : 1 + D.QueryString.size()) +
                       (D.Fragment.empty() ? 0 : 1 + D.Fragment.size()));
    D.Resource.append(D.FilePath);
    // A bare "?" or "#" with nothing after it is not carried over: "/d?" gives the resource "/d".
    // The reserve above counts the separators under the same conditions.
    if (!D.QueryString.empty()) D.Resource.append(u"?").append(D.QueryString);
    if (!D.Fragment.empty()) D.Resource.append(u"#").append(D.Fragment);
    // This has to be the last use of the text. If AOwned is the string that FText refers to, an
    // earlier move would empty it while fields are still being cut.
    if (AOwned) D.URL = std::move(*AOwned);
    return D;
  }

 private:
  // Gives 0 at the end of the text, which equals none of the delimiters, so callers can compare
  // without checking the bounds first.
  Char Cur() const { return FPos < FLen ? FText[FPos] : Char(0); }
  bool AtEnd() const { return FPos >= FLen; }
  // Moves to the first of AChars, or to the end.
  void SkipTo(StringView AChars) {
    // The sets are a few characters: compared inline, no search call per character.
    for (; FPos < FLen; ++FPos) {
      const Char C = FText[FPos];
      for (Char A : AChars)
        if (A == C) return;
    }
  }
  // From "[" to just after the matching "]" (or the end).
  void SkipBracket() {
    SkipTo(u"]");
    if (!AtEnd()) ++FPos;
  }
  String Since(size_t AMark) const { return FText.substr(AMark, FPos - AMark); }

  void Scheme(TKvURLData& D) {
    // Only the first slash counts. Unless another follows it directly, the text has no scheme
    // part: "H/x" is taken as http with the host at position 0.
    size_t LSlash = FText.find(u'/');
    if (LSlash == String::npos || LSlash + 1 >= FLen || FText[LSlash + 1] != u'/') {
      D.Scheme = u"http";
      D.Port = 80;
      FPos = 0;
      return;
    }
    D.Scheme = LSlash > 0 ? FText.substr(0, LSlash - 1) : String();
    FPos = LSlash + 2;
  }

  void Authority(TKvURLData& D) {
    size_t LMark = FPos;
    // The first delimiter found decides what the text before it is. A colon leaves that open,
    // since either a port or a password may follow, and only the next delimiter settles it.
    SkipTo(u":@/[?#");
    switch (Cur()) {
      case u':': {
        size_t LColon = FPos;
        ++FPos;
        size_t LMark2 = FPos;
        // The colon is missing from this set on purpose of the split: a password may contain one,
        // so "u:p:q@" gives the user "u" and the password "p:q".
        SkipTo(u"@/[?#");
        if (Cur() == u'@') {
          D.Username = FText.substr(LMark, LColon - LMark);
          D.Password = Since(LMark2);
          ++FPos;
        } else {
          D.Hostname = FText.substr(LMark, LColon - LMark);
          // No "@" came, so the text before the colon was the host and the text after it must be a
          // port. "8080:90" fails here as a whole.
          D.Port = RefPort(StringView(FText).substr(LMark2, FPos - LMark2));
        }
        break;
      }
      case u'@':
        D.Username = Since(LMark);
        ++FPos;
        break;
      // The brackets stay part of the host, and the colons between them are not taken for a port
      // separator.
      case u'[':
        LMark = FPos;
        SkipBracket();
        D.Hostname = Since(LMark);
        break;
      default:  // "/", "?", "#" or the end
        D.Hostname = Since(LMark);
        break;
    }
  }

  // A segment is a directory if a slash ends it and the document otherwise. "/a/b/c.html" adds
  // "a", then "b", making "a/b", and leaves "c.html" as the document. Without a leading slash
  // SubPath, Document and FilePath all stay empty.
  void Path(TKvURLData& D) {
    bool LHasDirectory = false;
    while (Cur() == u'/') {
      ++FPos;
      size_t LMark = FPos;
      SkipTo(u"/?#");
      if (Cur() == u'/') {
        // The flag is needed because SubPath can be empty after a first directory with an empty
        // name. In "//a/b" that directory is "", the next one makes "/a", and FilePath comes out
        // as "//a/b" again.
        if (LHasDirectory) D.SubPath += u'/';
        D.SubPath += Since(LMark);
        LHasDirectory = true;
      } else {
        D.Document = Since(LMark);
        D.FilePath = LHasDirectory ? u"/" + D.SubPath + u"/" + D.Document : u"/" + D.Document;
        return;
      }
    }
  }

  const String& FText;
  size_t FLen;
  size_t FPos = 0;
};


// The record, or "!" and the failure's text.
std::string Outcome(const std::function<TKvURLData()>& ADecode) {
  // Only EArgumentException becomes a result. Another exception leaves the function and fails the
  // test, so it cannot pass as an expected failure.
  try {
    const TKvURLData d = ADecode();
    std::string r;
    for (const String* f : {&d.URL, &d.Scheme, &d.Username, &d.Password, &d.Hostname, &d.Origin, &d.Resource,
                            &d.FilePath, &d.SubPath, &d.Document, &d.DocumentUri, &d.QueryString, &d.Fragment}) {
      // Each character is written as its number, so unpaired surrogates are compared exactly. The
      // "|" after each field shows when text has moved from one field to the next, and a record
      // cannot begin with the "!" of a failure.
      for (Char c : *f) r += std::to_string(unsigned(c)) + ",";
      r += "|";
    }
    return r + std::to_string(d.Port);
  } catch (const EArgumentException& e) {
    return "!" + U8(e.Message());
  }
}

}  // namespace

// Tricky texts (escapes, "+", non-ASCII, surrogates, empty parts at every
// delimiter) and random mixes of the delimiters, through the string form and
// the buffer forms, give what the earlier decoder gave.
TEST(DecodeURL, SameRecordAsTheEarlierPass) {
  std::vector<String> LTexts = {
      u"%", u"%4", u"%zz", u"+", u"%2B", u"/", u"//", u"///", u":", u"@", u"[", u"]", u"?", u"#", u"x",
      u"http://H/%", u"http://H/%4", u"http://H/%zz?%", u"http://H/a+b?c+d#e+f", u"http://H/%2B%2b",
      u"http://H/%F0%9F%98%80", u"http://H/%ED%A0%80%FF%C0%80", u"http://H/ä€/😀?😀#ä",
      u"http://höst:8080/x", u"http://😀@H:1/", u"http://H:80", u"http://H:80?", u"http://H:80#",
      u"http://[::1", u"http://[::1]x/y", u"http://[::1]:80[/", u"http://:80/", u"http://u:p@:81/", u"http://u@/x",
      u"http://u:@H/", u"http://:@H/", u"http:///", u"http:////a", u"http://H/a//b//", u"http://H/a/b/?#",
      u"http://H#/a/b", u"http://H?/a", u"a/b", u"a//", u"//", u"://", u"x//y:/", u"http://H:8080:90/",
      u"http://H:00080/", u"http://H:000080/", u"https://H:443/x", u"https://H:0/", u"gopher://H:0/",
      u"http://H/srv/13", u"http://127.0.0.1:18500/srv/13"};
  LTexts.push_back(String(1, Char(0xD800)) + u"//H/" + String(1, Char(0xDC00)));
  std::mt19937 LRandom(61);
  // Half of the alphabet or so is delimiters, which makes odd combinations frequent even in short
  // texts. The last two entries are the halves of a surrogate pair and mostly land apart.
  const Char CAlphabet[] = {u':', u'/', u'@', u'[', u']', u'?', u'#', u'%', u'+', u'h', u'1', u'0', u'8', Char(0xE4), Char(0xD83D), Char(0xDE00)};
  for (int i = 0; i < 3000; ++i) {
    String s(1 + LRandom() % 24, u' ');
    for (Char& c : s) c = CAlphabet[LRandom() % std::size(CAlphabet)];
    // One text in three gets a proper scheme, so that the random part is read as host, port and
    // path and not used up by the search for the scheme.
    if (i % 3 == 0) s = u"http://" + s;
    LTexts.push_back(s);
  }
  for (const String& s : LTexts) {
    if (s.empty()) continue;
    const std::string LExpected = Outcome([&] { return TReferencePass(s).Run(); });
    EXPECT_EQ(Outcome([&] { return KvDecodeURL(s); }), LExpected) << U8(s);
    EXPECT_EQ(Outcome([&] { return KvDecodeURL(s.data(), Integer(s.size() * 2), CP_UTF16LE); }), LExpected) << U8(s);
  }
  // One record decoded into again and again (as a server's worker does) holds
  // each text's fields alone.
  TKvURLData LReused;
  for (const String& s : LTexts) {
    if (s.empty()) continue;
    EXPECT_EQ(Outcome([&] {
                // The record is carried on after a text that raised as well, so the next text must
                // come out right after a failure too.
                KvDecodeURLInto(s.data(), Integer(s.size() * 2), LReused);
                return LReused;
              }),
              Outcome([&] { return TReferencePass(s).Run(); }))
        << U8(s);
  }
  // Bytes that are not UTF-8 are converted first, the same for both.
  for (const char* b : {"http://H/\xFF\xFE", "http://H/\xC0\x80?\xED\xA0\x80", "\xF0\x9F\x98", "http://\xE4:1/"}) {
    // The reference gets the text from the same converter, so a difference can only come from the
    // decoding itself.
    const String LText = TKvEncoding::ConvertA(b, Integer(strlen(b)), CP_UTF8);
    // The reference has no check for an empty text and would return an http record, so the failure
    // expected for a conversion that yields nothing is written out here.
    const std::string LExpected = LText.empty() ? "!The provided URL is not a valid URL!"
                                                : Outcome([&] { return TReferencePass(LText).Run(); });
    EXPECT_EQ(Outcome([&] { return KvDecodeURL(b, Integer(strlen(b)), CP_UTF8); }), LExpected) << b;
  }
}

// Generated ordinary URLs agree with urllib.parse.urlsplit on every field,
// where this decoder keeps what it is given (no case folding of the scheme
// and host, no unescaping) and fills default ports.
TEST(DecodeURL, AgreesWithUrlsplit) {
  std::mt19937 LRandom(20261226);
  auto LPick = [&](std::initializer_list<const char*> AItems) {
    auto it = AItems.begin();
    std::advance(it, LRandom() % AItems.size());
    return std::string(*it);
  };
  // The length is drawn from AMin to AMax, both included, and a minimum of 0 allows empty words. A
  // character listed twice in the alphabet is picked twice as often.
  auto LWord = [&](const char* AAlphabet, int AMin, int AMax) {
    std::string s;
    const size_t n = strlen(AAlphabet);
    for (int i = AMin + static_cast<int>(LRandom() % (AMax - AMin + 1)); i > 0; --i) s += AAlphabet[LRandom() % n];
    return s;
  };
  std::vector<std::string> LURLs;
  for (int i = 0; i < 400; ++i) {
    std::string u = LPick({"http", "https", "ftp", "sftp"}) + "://";
    if (LRandom() % 4 == 0) {
      u += LWord("abcxyz09", 1, 6);
      // The password may be empty, giving "u:@". Its alphabet has no delimiters, so both sides
      // split the user details at the same places.
      if (LRandom() % 2) u += ":" + LWord("pqr78-._~", 0, 6);
      u += "@";
    }
    // One to four hex digits are what a single IPv6 group can hold, so the address stays valid for
    // urlsplit.
    u += LRandom() % 5 == 0 ? "[2001:db8::" + LWord("0123456789abcdef", 1, 4) + "]"
                            : LWord("abcdefghij", 1, 8) + LPick({"", ".example", ".org", "-1.net"});
    // Ports run from 1 to 65535, since Python raises an error when it reads a port out of range.
    if (LRandom() % 2) u += ":" + std::to_string(1 + LRandom() % 65535);
    // Up to three segments, some of them empty, so paths with "//" and with a closing slash occur.
    for (int d = static_cast<int>(LRandom() % 4); d > 0; --d) u += "/" + LWord("abcdef.-_~%2041", 0, 6);
    if (LRandom() % 2) u += "?" + LWord("abc=&%20+/:", 0, 10);
    if (LRandom() % 3 == 0) u += "#" + LWord("abc/?:=", 0, 6);
    LURLs.push_back(u);
  }
  std::string LInput;
  for (const auto& u : LURLs) LInput += u + "\n";
  // The host is cut from netloc because urlsplit's own hostname is put in lower case and loses its
  // brackets. A missing user, password or port is printed as an empty field, and [:-1] drops the
  // empty piece after the last line break.
  const std::string LScript = R"(
import sys, urllib.parse
for line in open(sys.argv[1], encoding='utf-8').read().split('\n')[:-1]:
    s = urllib.parse.urlsplit(line)
    host = s.netloc.rsplit('@', 1)[-1]
    host = host[:host.index(']') + 1] if host.startswith('[') else host.split(':')[0]
    print('\t'.join([s.scheme, s.username or '', s.password or '', host, str(s.port or ''), s.path, s.query,
                     s.fragment]))
)";
  const auto LOracle = KvNetTest::Lines(KvNetTest::RunPython(LScript, LInput));
  // The results are matched by position, so a lost or extra line must stop the test before the
  // loop indexes into them.
  ASSERT_EQ(LOracle.size(), LURLs.size());
  const std::map<std::string, int> LDefault = {{"http", 80}, {"https", 443}, {"ftp", 21}, {"sftp", 115}};
  for (size_t i = 0; i < LURLs.size(); ++i) {
    SCOPED_TRACE(LURLs[i]);
    const auto f = KvNetTest::Fields(LOracle[i]);
    ASSERT_EQ(f.size(), 8u);
    const TKvURLData d = KvDecodeURL(U16(LURLs[i]));
    EXPECT_EQ(U8(d.Scheme), f[0]);
    EXPECT_EQ(U8(d.Username), f[1]);
    EXPECT_EQ(U8(d.Password), f[2]);
    EXPECT_EQ(U8(d.Hostname), f[3]);
    // An empty port from Python means that the URL had none, and the decoder must then have filled
    // in the default of the scheme.
    EXPECT_EQ(d.Port, f[4].empty() ? LDefault.at(f[0]) : std::stoi(f[4]));
    EXPECT_EQ(U8(d.FilePath), f[5]);
    EXPECT_EQ(U8(d.QueryString), f[6]);
    EXPECT_EQ(U8(d.Fragment), f[7]);
  }
}

TEST(URLEncode, AgreesWithQuote) {
  std::mt19937 LRandom(7);
  // Holds the four marks that stay as they are, reserved and other ASCII characters, control
  // characters, and characters of two, three and four bytes in UTF-8.
  const char32_t CPool[] = {U'a', U'Z', U'0', U'-', U'.', U'_', U'~', U' ', U'!', U'#', U'$', U'&', U'\'',
                            U'(', U')', U'*', U'+', U',', U'/', U':', U';', U'=', U'?', U'@', U'[', U']',
                            U'%', U'"', U'<', U'>', U'\\', U'^', U'`', U'{', U'|', U'}', U'\t', U'\x7F',
                            U'\u00E9', U'\u20AC', U'\U0001F600', U'\u4E2D', U'\r', U'\n'};
  std::vector<std::string> LTexts;
  for (int i = 0; i < 300; ++i) {
    std::u32string s;
    for (int n = static_cast<int>(LRandom() % 12); n > 0; --n) s += CPool[LRandom() % std::size(CPool)];
    std::string u8;
    for (char32_t c : s) {
      String w;
      // Characters above FFFF need a surrogate pair, and both halves must be in one string before
      // the conversion to UTF-8. For U+1F600 the remainder is F600, which gives D83D and DE00.
      if (c > 0xFFFF) {
        w += static_cast<Char>(0xD800 + ((c - 0x10000) >> 10));
        w += static_cast<Char>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        w += static_cast<Char>(c);
      }
      u8 += U8(w);
    }
    LTexts.push_back(u8);
  }
  // Python receives the texts hex-encoded so that CR and LF travel safely.
  std::string LHex;
  for (const auto& t : LTexts) {
    // The unsigned type matters: a negative char would be widened to eight hex digits, and the
    // buffer has room for two and the closing zero.
    for (unsigned char c : t) {
      char b[3];
      snprintf(b, sizeof b, "%02x", c);
      LHex += b;
    }
    // An empty text becomes an empty line and still counts, which keeps the positions in step with
    // LTexts.
    LHex += "\n";
  }
  const std::string LQuote = KvNetTest::RunPython(R"(
import sys, urllib.parse
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    print(urllib.parse.quote(bytes.fromhex(line).decode('utf-8'), safe='-._~'))
)",
                                                  LHex);
  const auto LExpected = KvNetTest::Lines(LQuote);
  ASSERT_EQ(LExpected.size(), LTexts.size());
  for (size_t i = 0; i < LTexts.size(); ++i) EXPECT_EQ(U8(KvURLEncode(U16(LTexts[i]))), LExpected[i]) << i;
}

TEST(URLDecode, PlusFirstThenEscapes) {
  // "%2B" must stay a plus: with the escapes read first it would turn into a space. Broken escapes
  // are kept as written, and in "%%41" the first "%" is kept while "%41" becomes "A". Escaped
  // bytes that are not UTF-8 give U+FFFD.
  struct {
    const char* In;
    const char16_t* Out;
  } CCases[] = {
      {"%2B", u"+"},
      {"a+b%20c", u"a b c"},
      {"%C3%A9t%C3%A9", u"\u00E9t\u00E9"},
      {"%e2%82%ac", u"\u20AC"},
      {"100%", u"100%"},
      {"%zz%4", u"%zz%4"},
      {"%%41", u"%A"},
      {"%FF", u"\uFFFD"},
      {"", u""},
      {"\xC3%A9", u"\uFFFD\uFFFD"},  // the bytes are text before the escapes are read
  };
  for (auto c : CCases) {
    EXPECT_EQ(U8(KvURLDecode(RawByteString(c.In, strlen(c.In), CP_UTF8))), U8(c.Out)) << c.In;
    TMemoryStream* in = New<TMemoryStream>();
    TMemoryStream* out = New<TMemoryStream>();
    in->WriteBuffer(c.In, static_cast<Int64>(strlen(c.In)));
    // Writing has left the position at the end, so it is set back before the decoder gets the
    // stream.
    in->SetPosition(0);
    KvURLDecode(in, out);
    std::string LBytes(static_cast<size_t>(out->Size()), '\0');
    out->SetPosition(0);
    // The case with empty input writes nothing, so there is nothing to read back.
    if (!LBytes.empty()) out->ReadBuffer(LBytes.data(), out->Size());
    // The stream form writes UTF-8 bytes, so its output is compared with the expected text in
    // UTF-8.
    EXPECT_EQ(LBytes, U8(c.Out)) << c.In;
    in->Free();
    out->Free();
  }
}
