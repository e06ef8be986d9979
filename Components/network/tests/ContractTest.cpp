// The client contract over the canned-answer transport: Request and its
// overloads, CheckError, the response body and its inflation, cookies,
// Options, events, the request snapshot and the refusal of injected headers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "KvNetTestTools.h"
#include "KvTestTransport.h"

using namespace Korvane;
using namespace KvNetTest;

namespace {

// Each test gets a client of its own, made in SetUp and freed in TearDown, so queued answers,
// recorded requests and settings do not pass from one test to the next. A test queues replies with
// Answer, drives the client through Intf() or C, and reads what went out from C->Sent. Requests
// and responses held in a test's locals are released before TearDown frees the client.
class Contract : public ::testing::Test {
 protected:
  void SetUp() override { C = New<TKvTestHTTPClient>(nullptr); }
  void TearDown() override { C->Free(); }
  // Puts one reply at the end of the queue. A reply serves one request, so a test calls this once
  // for each request it sends; a request that finds the queue empty fails as a transport error
  // (12029 in the events test). ABlock sets the size of the pieces in which the body arrives.
  void Answer(Word AStatus, const String& AHeaders = String(), const std::string& ABody = std::string(),
              Cardinal ABlock = 0) {
    C->Answers.push_back(TCannedAnswer{AStatus, HttpStatusMsg(AStatus), AHeaders, ABody, ABlock});
  }
  IKvHTTPClient* Intf() { return C; }
  TKvTestHTTPClient* C = nullptr;
};

// Turns two hex digits into one byte, so "789c" becomes 0x78 0x9C. The condition i + 1 < size
// drops a lone last digit, and text that is no hex number makes std::stoi throw.
std::string FromHex(const std::string& AHex) {
  std::string s;
  for (size_t i = 0; i + 1 < AHex.size(); i += 2) s += static_cast<char>(std::stoi(AHex.substr(i, 2), nullptr, 16));
  return s;
}

// Reads the stream from its start wherever it stands, because a stream just written to stands at
// its end. An empty stream is not read at all. Afterwards the position is at the end.
std::string StreamBytes(TStream* AStream) {
  std::string s(static_cast<size_t>(AStream->Size()), '\0');
  AStream->SetPosition(0);
  if (!s.empty()) AStream->ReadBuffer(s.data(), AStream->Size());
  return s;
}

}  // namespace

TEST_F(Contract, RequestReturnsOrRaisesTheErrorStatus) {
  Answer(500, u"", "it broke");
  // The last argument decides what an error status does: false hands the 500 back as an ordinary
  // response, true raises it.
  TIntf<IKvHTTPResponse> r = Intf()->Request(httpGET, u"http://H/x", false);
  EXPECT_EQ(r->GetStatus().StatusCode, 500);
  EXPECT_EQ(r->GetStatus().StatusMsg, u"Internal Server Error");
  // The first reply is used up, so the raising call needs one of its own; without it the failure
  // would come from the transport and not from the status.
  Answer(500, u"", "it broke");
  try {
    Intf()->Request(httpGET, u"http://H/x", true);
    ADD_FAILURE();
  } catch (const EKvHTTPException& e) {
    EXPECT_EQ(e.ClassName(), u"EKvHTTPException");
    // The message is the response body, not the status text "Internal Server Error"; status and
    // error code both carry the 500.
    EXPECT_EQ(e.Message(), u"it broke");
    EXPECT_EQ(e.HTTPStatus().StatusCode, 500);
    EXPECT_EQ(e.ErrorCode(), 500);
  }
}

TEST_F(Contract, CheckErrorByStatus) {
  // 200 and 299 are the ends of the accepted range. The loop below takes 199 and 300, the nearest
  // values outside it, so a limit moved by one fails here or there.
  for (Word s : {200, 204, 299}) {
    Answer(s);
    EXPECT_NO_THROW(Intf()->Request(httpGET, u"http://H/", true)) << s;
  }
  for (Word s : {100, 199, 300, 302, 400, 404, 503}) {
    Answer(s, u"", "body " + std::to_string(s));
    try {
      Intf()->Request(httpGET, u"http://H/", true);
      ADD_FAILURE() << s;
    } catch (const EKvHTTPClientApiException&) {
      // C++ takes the first handler that matches, so an API exception ends here even if the
      // handler below would fit it too. These statuses must arrive as plain HTTP exceptions.
      ADD_FAILURE() << s;
    } catch (const EKvHTTPException& e) {
      EXPECT_EQ(e.HTTPStatus().StatusCode, s);
      EXPECT_EQ(KvNetTest::U8(e.Message()), "body " + std::to_string(s));
    }
  }
  // 401 and 407 are raised as a failed API call instead: the error code is 12015 and not the
  // status, the full URL stands in for the function name, and the message is built from these two,
  // so the body "denied" does not appear in it.
  for (Word s : {401, 407}) {
    Answer(s, u"", "denied");
    try {
      Intf()->Request(httpGET, u"https://H/secret?q", true);
      ADD_FAILURE() << s;
    } catch (const EKvTestHTTPException& e) {
      EXPECT_EQ(e.ErrorCode(), 12015);
      EXPECT_EQ(e.ApiFuncName(), u"https://H/secret?q");
      EXPECT_EQ(e.Message(), u"The call to \"https://H/secret?q\" failed with errorcode \"12015\"!");
    }
  }
}

TEST_F(Contract, ResponseBodyIsReadOnceInBlocksWithProgress) {
  std::vector<std::pair<Integer, Integer>> LProgress;
  C->OnProgress = [&](TObject* ASender, TStream*, Integer ARead, Integer ATotal) {
    EXPECT_EQ(ASender, C);
    LProgress.push_back({ARead, ATotal});
  };
  // The text has nine characters but eleven bytes, since both umlaut and sharp s take two in
  // UTF-8. With blocks of 4 that gives reads of 4, 4 and 3, and the charset in the header decides
  // how the bytes become a String.
  Answer(200, u"Content-Type: text/plain; charset=utf-8", "gr\xC3\xBC\xC3\x9F dich", 4);
  TIntf<IKvHTTPResponse> r = Intf()->Request(httpGET, u"http://H/", true);
  // The read counter exists on the test class alone, hence the cast; the ASSERT stops the test
  // before a null pointer is used.
  auto* LTest = dynamic_cast<TKvTestHTTPResponse*>(r.get());
  ASSERT_NE(LTest, nullptr);
  EXPECT_EQ(r->GetResponse(), u"gr\u00FC\u00DF dich");
  // Taken between two calls of GetResponse. The second must return the same text from the body
  // already held, so the counter may not move.
  const int LReads = LTest->Reads;
  EXPECT_EQ(r->GetResponse(), u"gr\u00FC\u00DF dich");
  EXPECT_EQ(LTest->Reads, LReads);
  // Blocks of 4 bytes; no Content-Length: the total is the first block's size.
  EXPECT_EQ(LProgress, (std::vector<std::pair<Integer, Integer>>{{4, 4}, {4, 4}, {3, 4}}));

  // The handler stays attached to the client, so the pairs of the first response have to go before
  // the second is counted.
  LProgress.clear();
  // With a Content-Length the total is known from the first block on: six bytes in blocks of 4
  // report {4, 6} and {2, 6}. The first number is the size of the block, not a running sum.
  Answer(200, u"Content-Length: 6", "abcdef", 4);
  TIntf<IKvHTTPResponse> s = Intf()->Request(httpGET, u"http://H/", true);
  TMemoryStream* LOut = New<TMemoryStream>();
  // Two bytes written beforehand show that GetResponseData adds at the stream's current position
  // and neither rewinds nor empties it: the result is "<<abcdef".
  LOut->WriteBuffer("<<", 2);
  s->GetResponseData(LOut);
  EXPECT_EQ(StreamBytes(LOut), "<<abcdef");
  EXPECT_EQ(LProgress, (std::vector<std::pair<Integer, Integer>>{{4, 6}, {2, 6}}));
  LOut->Free();
}

TEST_F(Contract, DeflateBodiesInflate) {
  const std::string LText = "The quick brown fox jumps over the lazy dog. The quick brown fox jumps again.";
  // Python's zlib makes the input, one hex line for each form: window bits 15 give deflate data in
  // the zlib wrapper, -15 give raw deflate without header or checksum. Both are met in practice
  // under the name "deflate", so the client has to tell them apart.
  const auto LHex = Lines(RunPython(R"(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
for wbits in (15, -15):
    c = zlib.compressobj(9, zlib.DEFLATED, wbits)
    print((c.compress(data) + c.flush()).hex())
)",
                                    LText));
  // LHex[0] is used further down, so a script that printed too little must end the test here.
  ASSERT_EQ(LHex.size(), 2u);
  for (const auto& h : LHex) {
    for (const char16_t* LEncoding : {u"DEFLATE", u"deflate", u"Deflate"}) {
      // Blocks of 7 bytes make the compressed data arrive in several pieces, so the result may not
      // depend on having it in one read. The three spellings show that letter case in the
      // encoding's name does not matter.
      Answer(200, String(u"Content-Encoding: ") + LEncoding, FromHex(h), 7);
      TIntf<IKvHTTPResponse> r = Intf()->Request(httpGET, u"http://H/", true);
      TMemoryStream* LOut = New<TMemoryStream>();
      r->GetResponseData(LOut);
      // The first four hex digits, two bytes, tell in a failure message which of the two forms it
      // was.
      EXPECT_EQ(StreamBytes(LOut), LText) << h.substr(0, 4);
      LOut->Free();
    }
  }
  // Not marked: the bytes stay as sent; marked but empty: nothing to inflate.
  Answer(200, u"", FromHex(LHex[0]));
  TMemoryStream* LRaw = New<TMemoryStream>();
  Intf()->Request(httpGET, u"http://H/", true)->GetResponseData(LRaw);
  EXPECT_EQ(StreamBytes(LRaw), FromHex(LHex[0]));
  LRaw->Free();
  Answer(204, u"Content-Encoding: deflate");
  EXPECT_EQ(Intf()->Request(httpGET, u"http://H/", true)->GetResponse(), u"");
}

TEST_F(Contract, GetCookieTakesTheFirstLineOfThatName) {
  // The order of the lines matters. "sidx" comes first so that a mere prefix match for "sid" would
  // be caught. The second line spells the field name in lower case and GetCookie passes it over,
  // so "sid" gives 42 and not 0, together with the attributes behind the value.
  Answer(200, u"Set-Cookie: sidx=1\r\nset-cookie: sid=0\r\nSet-Cookie: sid=42; path=/\r\nSet-Cookie: sid=43");
  TIntf<IKvHTTPResponse> r = Intf()->Request(httpGET, u"http://H/", true);
  EXPECT_EQ(r->GetCookie(u"sid"), u"42; path=/");
  EXPECT_EQ(r->GetCookie(u"sidx"), u"1");
  // "si" begins both names but equals neither; like an unknown name it gives an empty string, not
  // an error.
  EXPECT_EQ(r->GetCookie(u"si"), u"");
  EXPECT_EQ(r->GetCookie(u"none"), u"");
  // GetHeader, in contrast, ignores case in the field name and returns the first such line whole.
  // Entry 0 of the header list is the status line, so real header fields begin at 1.
  EXPECT_EQ(r->GetHeader(u"SET-COOKIE"), u"sidx=1");
  EXPECT_EQ(r->GetHeaders()->GetName(0), u"HTTP/1.1 200 OK");
  // Every Set-Cookie line went to the session's jar with the request's URL.
  std::vector<String> LJar;
  Intf()->GetSession()->GetCookies()->GetCookies(KvDecodeURL(u"http://H/"),
                                                 [&](const String& N, const String& V) { LJar.push_back(N + u"=" + V); });
  // The jar holds one cookie for each name here: of the sid lines just the last is left, and being
  // newer than sidx it is reported first.
  EXPECT_EQ(LJar, (std::vector<String>{u"sid=43", u"sidx=1"}));
}

TEST_F(Contract, CookiesOfTheRequest) {
  // The cast gives the null a type, so that the stream parameter is meant; a null stream stands
  // for a request without a body.
  TIntf<IKvHTTPRequestEx> q = Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"");
  try {
    q->AddCookie(u"a", u"1");
    ADD_FAILURE();
  } catch (const EKvTestHTTPException& e) {
    EXPECT_EQ(e.Message(), u"Adding Cookies is only allowed when the CookieHandling is sset the chManual!");
  }
  EXPECT_TRUE(C->Sent.empty());

  // From here on the handling is manual, and the AddCookie call that was refused above is accepted
  // on a request made afterwards.
  C->SetCookieHandling(chManual);
  Intf()->GetSession()->GetCookies()->Add(KvDecodeURL(u"http://H/"), u"jar=1");
  Intf()->GetSession()->GetCookies()->Add(KvDecodeURL(u"http://other/"), u"foreign=1");
  C->RequestHeaders()->SetCookie(u"fixed=0");
  TIntf<IKvHTTPRequestEx> r = Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"");
  r->AddCookie(u"b", u"2");
  // A semicolon in the value would start a second pair, and an equals sign in the name would shift
  // the border between name and value. Both are refused, and the line sent at the end shows that
  // neither left anything behind.
  EXPECT_THROW(r->AddCookie(u"c", u"3; admin=1"), EKvHTTPInvalidArgument);
  EXPECT_THROW(r->AddCookie(u"c=3", u"x"), EKvHTTPInvalidArgument);
  Answer(200);
  r->SendRequest();
  // One Cookie line joins three sources in this order: the client's own header, the jar's cookies
  // for this host, then those added to the request. The cookie stored for the other host stays
  // out.
  EXPECT_EQ(U8(C->Sent.back().HeaderText), "Cookie: fixed=0; jar=1; b=2");
}

TEST_F(Contract, OptionsReportsTheAllowedMethods) {
  const TKvHTTPMethods LAll = cKvAllHTTPMethods;
  // A reply that names no methods says nothing about what is allowed, so the result falls back to
  // the full set.
  Answer(404);
  EXPECT_TRUE(Intf()->Options(u"http://H/", nullptr) == LAll);
  Answer(200, u"Allow: get, post");
  EXPECT_TRUE(Intf()->Options(u"http://H/", nullptr) == TKvHTTPMethods({httpGET, httpPOST}));
  // With 500 and 403 an Allow line is not believed: GET alone is listed, yet all methods come
  // back. With 404 the line does count, as the GETX case shows.
  Answer(500, u"Allow: GET");
  EXPECT_TRUE(Intf()->Options(u"http://H/", nullptr) == LAll);
  Answer(403, u"Allow: GET");
  EXPECT_TRUE(Intf()->Options(u"http://H/", nullptr) == LAll);
  // The methods may also come from the CORS header when the reply has no Allow line.
  Answer(204, u"Access-Control-Allow-Methods: PUT, PATCH, OPTIONS");
  EXPECT_TRUE(Intf()->Options(u"http://H/", nullptr) == TKvHTTPMethods({httpPUT, httpPATCH, httpOPTIONS}));
  // Substrings count: "POST" also holds no other name, "GETX" holds GET.
  Answer(404, u"Allow: GETX");
  EXPECT_TRUE(Intf()->Options(u"http://H/", nullptr) == TKvHTTPMethods({httpGET}));
  // The optional stream receives the reply's body; the calls above pass null because they do not
  // want it.
  Answer(200, u"Allow: HEAD", "the body");
  TMemoryStream* LOut = New<TMemoryStream>();
  EXPECT_TRUE(Intf()->Options(u"http://H/", LOut) == TKvHTTPMethods({httpHEAD}));
  EXPECT_EQ(StreamBytes(LOut), "the body");
  LOut->Free();
  EXPECT_EQ(C->Sent.back().Method, httpOPTIONS);
}

TEST_F(Contract, BodiesOfTheRequestOverloads) {
  Answer(200);
  // A UTF8String goes out byte for byte, and the content type argument becomes a header of the
  // request.
  Intf()->Request(httpPOST, u"http://H/", UTF8String("caf\xC3\xA9"), u"text/plain", true);
  EXPECT_EQ(C->Sent.back().Body, "caf\xC3\xA9");
  EXPECT_NE(U8(C->Sent.back().HeaderText).find("Content-Type: text/plain"), std::string::npos);
  Answer(200);
  // A String is encoded as UTF-8 before sending: the one character U+20AC leaves as the three
  // bytes E2 82 AC.
  C->Request(httpPUT, u"http://H/", String(u"\u20AC"), u"text/plain", true);
  EXPECT_EQ(C->Sent.back().Body, "\xE2\x82\xAC");
  // A stream is sent from its position.
  TMemoryStream* s = New<TMemoryStream>();
  // "skip|" is five bytes long, so position 5 leaves the four bytes of "send". The request does
  // not take over the stream; the test frees it afterwards.
  s->WriteBuffer("skip|send", 9);
  s->SetPosition(5);
  Answer(200);
  Intf()->Request(httpPATCH, u"http://H/", s, u"", true);
  EXPECT_EQ(C->Sent.back().Body, "send");
  s->Free();
  Answer(200);
  // Blanks around the URL are cut off before it is kept or decoded. Document holds the path's last
  // part without the slash.
  TIntf<IKvHTTPRequestEx> r = Intf()->PrepareRequest(httpGET, u" http://H/a ", static_cast<TStream*>(nullptr), u"");
  EXPECT_EQ(r->GetRequestStream(), nullptr);
  EXPECT_EQ(r->GetURL(), u"http://H/a");
  EXPECT_EQ(r->GetURLData().Document, u"a");
}

TEST_F(Contract, RequestIsASnapshotOfTheClient) {
  C->RequestHeaders()->SetAccept(u"*/*");
  C->Credentials()->SetUserName(u"bob");
  C->Credentials()->SetPassword(u"pw");
  TIntf<IKvHTTPRequestEx> r = Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"");
  // Both changes come after the request was made and may not reach it: neither text/html nor a
  // User-Agent line shows up in its header text.
  C->RequestHeaders()->SetAccept(u"text/html");
  C->RequestHeaders()->SetUserAgent(u"late");
  r->AddHeader(u"X-A", u"1");
  // AddHeader replaces a header whose name differs in case alone and keeps the first spelling, so
  // the outcome is the single line "X-A: 2". In the same way Accept, copied from the client, gets
  // the new value in its old place.
  r->AddHeader(u"x-a", u"2");
  r->AddHeader(u"Accept", u"application/json");
  EXPECT_EQ(U8(r->GetRequestHeaderText()), "Accept: application/json\r\nX-A: 2\r\n");
  EXPECT_EQ(r->GetURLData().Username, u"bob");
  EXPECT_EQ(r->GetURLData().Password, u"pw");
  // A user in the URL wins.
  TIntf<IKvHTTPRequestEx> s =
      Intf()->PrepareRequest(httpGET, u"http://eve:x@H/", static_cast<TStream*>(nullptr), u"");
  // The URL's user and password are both taken, although the client still holds bob and pw.
  EXPECT_EQ(s->GetURLData().Username, u"eve");
  EXPECT_EQ(s->GetURLData().Password, u"x");
}

// The client's headers rendered afresh, as each request must see them.
std::string FreshRendering(TKvHTTPRequestHeaders* AHeaders) {
  std::unique_ptr<TKvHTTPHeaderList, void (*)(TKvHTTPHeaderList*)> L(New<TKvHTTPHeaderList>(),
                                                                     [](TKvHTTPHeaderList* l) { l->Free(); });
  AHeaders->RenderTo(L.get(), true);
  std::string Text;
  for (Integer I = 0; I < L->Count(); ++I) Text += U8(L->GetLine(I)) + "\r\n";
  return Text;
}

// The rendering a client keeps for its requests follows every way its
// headers can change, and a request keeps the lines it was made with.
TEST_F(Contract, KeptHeaderRenderingFollowsEveryChange) {
  TKvHTTPRequestHeaders* H = C->RequestHeaders();
  // Fetched once and used to the end of the test, even after SetCustomHeaders and Assign. Those
  // calls must therefore replace the content of the list and not the list object, or this pointer
  // would dangle.
  TStringList* Custom = H->CustomHeaders();
  auto Other = std::unique_ptr<TKvHTTPRequestHeaders, void (*)(TKvHTTPRequestHeaders*)>(
      New<TKvHTTPRequestHeaders>(), [](TKvHTTPRequestHeaders* h) { h->Free(); });
  Other->SetFrom(u"other@example.org");
  Other->CustomHeaders()->Add(u"X-Other=\u00e9t\u00e9");
  auto Cache = std::unique_ptr<TKvHTTPCacheControl, void (*)(TKvHTTPCacheControl*)>(
      New<TKvHTTPCacheControl>(), [](TKvHTTPCacheControl* c) { c->Free(); });
  Cache->SetMaxAge(60);
  const std::pair<const char*, std::function<void()>> Steps[] = {
      {"nothing set", [] {}},
      {"a field", [&] { H->SetAccept(u"text/xml"); }},
      {"the same field again", [&] { H->SetAccept(u"text/xml"); }},
      {"a field to another value", [&] { H->SetAccept(u"application/soap+xml"); }},
      {"a field to empty", [&] { H->SetAccept(u""); }},
      {"non-ASCII value", [&] { H->SetFrom(u"j\u00fcrgen@\u00e9xample.org \U0001F600"); }},
      {"max-forwards", [&] { H->SetMaxForwards(3); }},
      {"connection", [&] { H->SetConnection(ctClose); }},
      {"assigned set cut", [&] { H->SetAssignedValues(TKvHTTPRequestHeaderFields{rhfFrom}); }},
      {"cache control field", [&] { H->CacheControl()->SetNoCache(true); }},
      {"cache control assigned", [&] { H->SetCacheControl(Cache.get()); }},
      {"cache control cleared", [&] { H->CacheControl()->SetAssignedValues({}); }},
      {"custom added", [&] { Custom->Add(u"X-A=1"); }},
      {"custom added twice", [&] { Custom->Add(u"X-B=2"); }},
      {"custom put the same", [&] { Custom->SetValues(u"X-A", u"1"); }},
      {"custom put another", [&] { Custom->SetValues(u"X-A", u"\u65e5\u672c"); }},
      {"custom line replaced", [&] { Custom->SetStrings(1, u"X-C=3"); }},
      {"custom exchanged", [&] { Custom->Exchange(0, 1); }},
      {"custom moved", [&] { Custom->Move(1, 0); }},
      {"custom sorted", [&] { Custom->Sort(); }},
      {"custom line of both separators", [&] { Custom->SetText(u"X-S=a:b"); }},
      {"custom separator", [&] { Custom->SetNameValueSeparator(u':'); }},
      {"custom separator back", [&] { Custom->SetNameValueSeparator(u'='); }},
      {"custom text", [&] { Custom->SetText(u"X-D=4\r\nX-E=5"); }},
      {"custom deleted", [&] { Custom->Delete(0); }},
      {"custom empty value", [&] { Custom->Add(u"X-F="); }},
      {"custom cleared", [&] { Custom->Clear(); }},
      {"custom assigned", [&] { H->SetCustomHeaders(Other->CustomHeaders()); }},
      {"all assigned", [&] { H->Assign(Other.get()); }},
      {"assigned from itself", [&] { H->Assign(H); }},
  };
  std::vector<std::pair<TIntf<IKvHTTPRequestEx>, std::string>> Made;
  for (const auto& [Name, Change] : Steps) {
    SCOPED_TRACE(Name);
    Change();
    const std::string Want = FreshRendering(H);
    TIntf<IKvHTTPRequestEx> R = Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"");
    EXPECT_EQ(U8(R->GetRequestHeaderText()), Want);
    // Each request is stored with the text expected at its moment and compared again at the end,
    // after all the changes. A request that shared its lines with the client would fail there.
    Made.emplace_back(R, Want);
  }
  // Within BeginUpdate the list tells of no change; the request sees it as it stands.
  Custom->BeginUpdate();
  Custom->Add(u"X-G=7");
  EXPECT_EQ(U8(Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"")
                   ->GetRequestHeaderText()),
            FreshRendering(H));
  // A second change within the same update: the request just made may have caused a rendering with
  // X-G to be kept, and that one must not be used again now that X-H has joined.
  Custom->Add(u"X-H=8");
  EXPECT_EQ(U8(Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"")
                   ->GetRequestHeaderText()),
            FreshRendering(H));
  Custom->EndUpdate();
  // Shows that X-H is really rendered; otherwise the comparisons could agree because both sides
  // lack it.
  EXPECT_NE(FreshRendering(H).find("X-H: 8"), std::string::npos);
  EXPECT_EQ(U8(Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"")
                   ->GetRequestHeaderText()),
            FreshRendering(H));
  // A bad header is refused at every request, not kept; mended, it renders.
  Custom->Add(u"X-Bad=a\nb");
  EXPECT_THROW(Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u""),
               EKvHTTPInvalidArgument);
  EXPECT_THROW(Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u""),
               EKvHTTPInvalidArgument);
  // The bad line was added last, so it is the one at Count() - 1.
  Custom->Delete(Custom->Count() - 1);
  EXPECT_EQ(U8(Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"")
                   ->GetRequestHeaderText()),
            FreshRendering(H));
  // Every request kept the lines of its moment.
  for (const auto& [R, Want] : Made) EXPECT_EQ(U8(R->GetRequestHeaderText()), Want);
}

// The URL data a client keeps for its requests follows the URL text and the
// credentials; a request keeps what it was made with.
TEST_F(Contract, KeptURLDataFollowsTheURLAndTheCredentials) {
  // Neighbouring rows mostly differ in one thing: nothing, the user, the password, blanks around
  // the URL, or the URL itself. Kept data that overlooks that one thing would return the previous
  // row's result. The rows with eve also cover a URL that brings a user and password, and one that
  // brings a user alone.
  struct TStep {
    const char16_t* URL;
    const char16_t* User;
    const char16_t* Password;
  } Steps[] = {
      {u"https://h.example/EWS/Exchange.asmx", u"", u""},
      {u"https://h.example/EWS/Exchange.asmx", u"", u""},
      {u"https://h.example/EWS/Exchange.asmx", u"bob", u"pw"},
      {u"https://h.example/EWS/Exchange.asmx", u"bob", u"pw2"},
      {u"https://h.example/EWS/Exchange.asmx", u"al", u"pw2"},
      {u"  https://h.example/EWS/Exchange.asmx\t", u"al", u"pw2"},
      {u"https://h.example/EWS/Exchange.asmx", u"al", u"pw2"},
      {u"https://h.example:8443/EWS/Exchange.asmx?x=1#f", u"al", u"pw2"},
      {u"https://eve:x@h.example/", u"al", u"pw2"},
      {u"https://eve:x@h.example/", u"eve", u"pw2"},
      {u"https://eve:x@h.example/", u"eve", u"x"},
      {u"https://eve@h.example/", u"eve", u"x"},
      {u"https://eve@h.example/", u"eve", u"y"},
      {u"http://h\u00e9.example/\u65e5\u672c?q=\u00e9", u"", u""},
      {u"h", u"", u""},
  };
  std::vector<std::pair<TIntf<IKvHTTPRequestEx>, TKvURLData>> Made;
  for (const TStep& S : Steps) {
    SCOPED_TRACE(U8(S.URL) + " " + U8(S.User) + ":" + U8(S.Password));
    C->Credentials()->SetUserName(S.User);
    C->Credentials()->SetPassword(S.Password);
    TKvURLData Want = KvDecodeURL(Trim(String(S.URL)));
    if (Want.Username.empty()) Want.Username = S.User;
    if (Want.Password.empty()) Want.Password = S.Password;
    TIntf<IKvHTTPRequestEx> R = Intf()->PrepareRequest(httpGET, S.URL, static_cast<TStream*>(nullptr), u"");
    EXPECT_EQ(R->GetURL(), Trim(String(S.URL)));
    EXPECT_TRUE(R->GetURLData() == Want);
    Made.emplace_back(R, Want);
  }
  for (const auto& [R, Want] : Made) EXPECT_TRUE(R->GetURLData() == Want);
}

// A request's check of a pooled connection's origin agrees with comparing
// the origin it would make itself, over every field that tells them apart.
TEST_F(Contract, MadeForAgreesWithTheOriginsComparison) {
  // One row is one client setup. Row 0 is the base, and later rows change scheme, host, port,
  // credentials, proxy credentials or the certificate flag. Two pairs are meant to be equal: rows
  // 0 and 1, which differ in the path, and rows 5 and 7, which give bob and pw once through the
  // client and once in the URL.
  struct TConfig {
    const char16_t* URL;
    const char16_t* User;
    const char16_t* Password;
    const char16_t* ProxyUser;
    const char16_t* ProxyPassword;
    bool IgnoreCA;
  } Configs[] = {
      {u"https://h.example/a", u"", u"", u"", u"", false},
      {u"https://h.example/b?x", u"", u"", u"", u"", false},
      {u"http://h.example/a", u"", u"", u"", u"", false},
      {u"https://H.example/a", u"", u"", u"", u"", false},
      {u"https://h.example:8443/a", u"", u"", u"", u"", false},
      {u"https://h.example/a", u"bob", u"pw", u"", u"", false},
      {u"https://h.example/a", u"bob", u"pw2", u"", u"", false},
      {u"https://bob:pw@h.example/a", u"", u"", u"", u"", false},
      {u"https://h.example/a", u"", u"", u"px", u"", false},
      {u"https://h.example/a", u"", u"", u"px", u"p\u00e9", false},
      {u"https://h.example/a", u"", u"", u"", u"", true},
      {u"https://h\u00e9.example/a", u"\u00e9", u"\U0001F600", u"", u"", false},
  };
  std::vector<TIntf<IKvHTTPRequestEx>> Requests;
  for (const TConfig& G : Configs) {
    // One client serves all rows, so every setting is written anew before each request, empty ones
    // included; a value left from the row before would change the origin.
    C->Credentials()->SetUserName(G.User);
    C->Credentials()->SetPassword(G.Password);
    C->ProxyCredentials()->SetUserName(G.ProxyUser);
    C->ProxyCredentials()->SetPassword(G.ProxyPassword);
    C->SetSecurityFlags(G.IgnoreCA ? TKvHTTPSecurityFlags{sfIgnoreUnknownCA} : TKvHTTPSecurityFlags{});
    Requests.push_back(Intf()->PrepareRequest(httpGET, G.URL, static_cast<TStream*>(nullptr), u""));
  }
  int Same = 0;
  for (size_t I = 0; I < Requests.size(); ++I)
    for (size_t J = 0; J < Requests.size(); ++J) {
      SCOPED_TRACE(U8(Configs[I].URL) + " / " + U8(Configs[J].URL) + " " + std::to_string(I) + "," + std::to_string(J));
      auto* A = dynamic_cast<TKvHTTPRequestBase*>(Requests[I].get());
      auto* B = dynamic_cast<TKvHTTPRequestBase*>(Requests[J].get());
      ASSERT_TRUE(A && B);
      // The origin comes from A and the question goes to B. As the loops run over the full square,
      // each pair is checked in both directions and each request against itself.
      const TKvHTTPConnectionOrigin Origin = A->ConnectionOrigin();
      const bool Want = B->ConnectionOrigin().SameAs(Origin);
      EXPECT_EQ(B->MadeFor(Origin), Want);
      Same += Want;
    }
  // Each with itself, the two paths of one origin, and the URL's credentials and the client's.
  EXPECT_EQ(Same, int(Requests.size()) + 2 + 2);
}

// Requests made from several threads at once on one client see its headers
// and URL data whole.
TEST_F(Contract, KeptRenderingAndURLDataUnderSeveralThreads) {
  C->RequestHeaders()->SetAccept(u"text/xml");
  C->RequestHeaders()->CustomHeaders()->Add(u"X-A=\u00e9");
  C->Credentials()->SetUserName(u"bob");
  const std::string Want = FreshRendering(C->RequestHeaders());
  std::vector<std::thread> Threads;
  std::atomic<int> Bad{0};
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      // T % 2 gives two URLs, h0 and h1, for four threads, so the URL data kept by the client is
      // replaced again and again while other threads read it.
      const String URL = u"http://h" + IntToStr(T % 2) + u"/p";
      for (int I = 0; I < 200; ++I) {
        TIntf<IKvHTTPRequestEx> R = Intf()->PrepareRequest(httpGET, URL, static_cast<TStream*>(nullptr), u"");
        // The threads just count mismatches in an atomic, and the one check follows after the
        // joins. The client's settings are not changed while they run, so Want holds for all 800
        // requests.
        if (U8(R->GetRequestHeaderText()) != Want || R->GetURLData().Hostname != u"h" + IntToStr(T % 2) ||
            R->GetURLData().Username != u"bob")
          ++Bad;
      }
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Bad.load(), 0);
}

TEST_F(Contract, InjectedHeadersAndURLsAreRefusedBeforeSending) {
  // A line break inside a value would end the header and begin a second one, here X-Injected.
  C->RequestHeaders()->CustomHeaders()->Add(u"X-A=1\r\nX-Injected: 1");
  EXPECT_THROW(Intf()->Request(httpGET, u"http://H/", true), EKvHTTPInvalidArgument);
  // The bad line has to go before the next case, or that one would be refused because of this line
  // and prove nothing.
  C->RequestHeaders()->CustomHeaders()->Clear();
  C->RequestHeaders()->CustomHeaders()->Add(u"Bad Name=1");
  EXPECT_THROW(Intf()->Request(httpGET, u"http://H/", true), EKvHTTPInvalidArgument);
  C->RequestHeaders()->CustomHeaders()->Clear();
  // A lone LF is refused as well as CR LF. The setter accepts the text; the refusal comes when a
  // request is made, with a message that names the header.
  C->RequestHeaders()->SetUserAgent(u"UA\nX: 1");
  try {
    Intf()->Request(httpGET, u"http://H/", true);
    ADD_FAILURE();
  } catch (const EKvHTTPInvalidArgument& e) {
    EXPECT_EQ(e.Message(), u"The HTTP header \"User-Agent\" contains an invalid character!");
  }
  C->RequestHeaders()->SetUserAgent(u"UA");
  // The content type is an argument of the call and not a stored header, yet it passes the same
  // check.
  EXPECT_THROW(Intf()->Request(httpPOST, u"http://H/", UTF8String("x"), u"text/plain\r\nX: 1", true),
               EKvHTTPInvalidArgument);
  // Control characters, 0x7F, the empty text and mere blanks all lead to the same message. A blank
  // URL is trimmed to nothing.
  for (const char16_t* u : {u"http://H/a\r\nX: 1", u"http://H/\x01x", u"http://H/a\x7F", u"", u"  "}) {
    try {
      Intf()->Request(httpGET, u, true);
      ADD_FAILURE() << U8(u);
    } catch (const EArgumentException& e) {
      EXPECT_EQ(e.Message(), u"The provided URL is not a valid URL!");
    }
  }
  TIntf<IKvHTTPRequestEx> r = Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"");
  EXPECT_THROW(r->AddHeader(u"X", u"a\r\nb"), EKvHTTPInvalidArgument);
  EXPECT_THROW(r->AddHeader(u"X:Y", u"a"), EKvHTTPInvalidArgument);
  // No reply was queued in this test; the empty list shows that each refusal came before anything
  // reached the transport.
  EXPECT_TRUE(C->Sent.empty());
  // The session's user agent, unlike the client's header, is checked by the setter itself.
  EXPECT_THROW(Intf()->GetSession()->SetUserAgent(u"A\r\nB"), EKvHTTPInvalidArgument);
}

TEST_F(Contract, EventsFireWithTheClientAsSender) {
  std::vector<std::string> LLog;
  Intf()->SetOnRequest([&](TObject* S, IKvHTTPRequest* R) {
    EXPECT_EQ(S, C);
    LLog.push_back("request " + U8(R->GetURL()));
  });
  Intf()->SetOnResponse([&](TObject* S, IKvHTTPResponse* R) {
    EXPECT_EQ(S, C);
    LLog.push_back("response " + std::to_string(R->GetStatus().StatusCode));
  });
  Intf()->SetOnRequestError([&](TObject* S, IKvHTTPRequest*, Cardinal ACode) {
    EXPECT_EQ(S, C);
    LLog.push_back("error " + std::to_string(ACode));
  });
  int LCertAsked = 0;
  Intf()->SetOnGetClientCertificate([&](const TKvHTTPSetClientCertificate& ASet) {
    ++LCertAsked;
    ASet(&LCertAsked, 4);
  });
  // One reply for two requests: the second finds the queue empty and fails with 12029. It logs a
  // request and an error, but no response.
  Answer(201);
  Intf()->Request(httpGET, u"http://H/e", true);
  EXPECT_THROW(Intf()->Request(httpGET, u"http://H/f", true), EKvTestHTTPException);
  EXPECT_EQ(LLog, (std::vector<std::string>{"request http://H/e", "response 201", "request http://H/f", "error 12029"}));
  // The certificate handler is asked once for each request, also for the one that fails.
  EXPECT_EQ(LCertAsked, 2);
  EXPECT_TRUE(Intf()->GetOnRequest());
  // Set through the interface and read from the class: both reach the same handler, and null
  // removes it.
  Intf()->SetOnRequest(nullptr);
  EXPECT_FALSE(C->OnRequest);
}

TEST_F(Contract, BearerTokenWithOAuth2) {
  // A fixed clock keeps the token's age independent of how long the test runs. The source is set
  // for the whole process, so it is put back at the end; otherwise later tests would see time
  // stand still.
  KvSetTickCountSource([] { return Cardinal(1000); });
  C->SetAuthentication(authOAuth2);
  try {
    Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"");
    ADD_FAILURE();
  } catch (const EKvHTTPInvalidArgument& e) {
    // Without a token the grant runs, and it needs an application id.
    EXPECT_EQ(e.Message(), u"OAuth/OpenId Requires an AppID!");
  }
  C->OAuth()->SetAccessToken(u"tok123", 60);
  Answer(200);
  Intf()->Request(httpGET, u"http://H/", true);
  // The transport gets the real token, while the text a request shows to its caller has the value
  // masked.
  EXPECT_EQ(U8(C->Sent.back().HeaderText), "Authorization: Bearer tok123");
  TIntf<IKvHTTPRequestEx> r = Intf()->PrepareRequest(httpGET, u"http://H/", static_cast<TStream*>(nullptr), u"");
  // The token is not shown in the header text.
  EXPECT_EQ(U8(r->GetRequestHeaderText()), "Authorization: ***\r\n");
  KvSetTickCountSource(nullptr);
}

TEST_F(Contract, ClientDefaultsAndCopyInSetters) {
  EXPECT_EQ(C->HTTPVersion(), HTTP1_1);
  EXPECT_EQ(C->CookieHandling(), chAutomatic);
  EXPECT_EQ(C->RedirectPolicy(), rdpDisallowHttpsToHttp);
  EXPECT_TRUE(C->SecurityFlags().IsEmpty());
  EXPECT_EQ(C->Authentication(), authNone);
  EXPECT_TRUE(C->RequestHeaders()->AssignedValues().IsEmpty());
  EXPECT_EQ(C->TimeOuts()->ConnectTimeOut(), 30000u);
  EXPECT_EQ(C->OAuth()->GrantType(), oagtAuthorize);
  EXPECT_EQ(Intf()->GetAsComponent(), C);

  Intf()->GetCredentials()->SetUserName(u"u");
  Intf()->GetCredentials()->SetPassword(u"p");
  // Null is accepted and changes nothing: user and password stay as they were.
  Intf()->SetCredentials(nullptr);
  EXPECT_EQ(C->Credentials()->UserName(), u"u");
  EXPECT_EQ(C->Credentials()->Password(), u"p");
  TKvCredentials* LMine = TKvCredentials::Create();
  LMine->SetUserName(u"v");
  Intf()->SetProxyCredentials(LMine);
  // The setter copies the values into the client's own object. The caller therefore keeps its
  // object and frees it, and the client still reports v.
  EXPECT_NE(Intf()->GetProxyCredentials(), LMine);
  EXPECT_EQ(Intf()->GetProxyCredentials()->UserName(), u"v");
  LMine->Free();
  TKvHTTPTimeOuts* t = TKvHTTPTimeOuts::Create();
  t->SetConnectTimeOut(5);
  Intf()->SetTimeOuts(t);
  t->Free();
  EXPECT_EQ(Intf()->GetTimeOuts()->ConnectTimeOut(), 5u);
  Intf()->SetSecurityFlags({sfIgnoreUnknownCA});
  EXPECT_TRUE(Intf()->GetSecurityFlags().Contains(sfIgnoreUnknownCA));
  EXPECT_TRUE(Supports<IKvHTTPClient>(static_cast<IInterface*>(Intf())));
}

TEST(ClientHook, OnGetOAuthAuthorizeFormIsProcessWide) {
  TKvTestHTTPClient* a = New<TKvTestHTTPClient>(nullptr);
  TKvTestHTTPClient* b = New<TKvTestHTTPClient>(nullptr);
  EXPECT_FALSE(b->OnGetOAuthAuthorizeForm());
  int LCalls = 0;
  a->SetOnGetOAuthAuthorizeForm([&]() -> TIntf<IKvHTTPOAuthAutorizeForm> {
    ++LCalls;
    return nullptr;
  });
  ASSERT_TRUE(b->OnGetOAuthAuthorizeForm());
  // The first pair of brackets fetches the hook through b, the second calls it; the count shows
  // that it is the one set through a.
  b->OnGetOAuthAuthorizeForm()();
  EXPECT_EQ(LCalls, 1);
  EXPECT_TRUE(KvOnGetOAuthAuthorizeForm);
  // Clearing through b clears it for a as well. It is also needed because the hook refers to the
  // local LCalls, which ends with this test.
  b->SetOnGetOAuthAuthorizeForm(nullptr);
  EXPECT_FALSE(a->OnGetOAuthAuthorizeForm());
  a->Free();
  b->Free();
}

namespace {

// Counts closings across all connections. Being a global, it is set back to zero at the start of
// the test that uses it.
int GClosed = 0;
class TKvTestConnection : public TKvHTTPConnection {
 public:
  KV_CLASS(TKvTestConnection, TKvHTTPConnection, u"KvTestTransport")
  void CloseConnection() override { ++GClosed; }
};

}  // namespace

// The pool is given a class and makes the connections itself, which is why the class name is
// checked. The client object is the key, and the handles are mere numbers that the test never
// dereferences. Closings add up step by step: 1 after RemoveClient, 2 after RemoveConnection, 3
// after the pool is freed.
TEST(ConnectionPool, OneConnectionPerClient) {
  GClosed = 0;
  TKvHTTPConnections* p = TKvHTTPConnections::Create(TKvTestConnection::StaticClass());
  TObject* a = New<TObject>();
  TObject* b = New<TObject>();
  TKvHTTPTimeOuts* t = TKvHTTPTimeOuts::Create();
  t->SetConnectTimeOut(7);
  TKvHTTPConnection* c = p->AddConnection(a, reinterpret_cast<void*>(0x10), t, u"H");
  EXPECT_EQ(c->ClassName(), u"TKvTestConnection");
  EXPECT_EQ(c->FTimeOuts->ConnectTimeOut(), 7u);
  // The connection has its own copy of the timeouts, so the caller may change or free t.
  EXPECT_NE(c->FTimeOuts, t);
  try {
    // A second connection for the same client is refused even with another handle and host, and
    // the list stays as it was with one entry.
    p->AddConnection(a, reinterpret_cast<void*>(0x20), t, u"H2");
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"The client already has a connection in the list!");
  }
  EXPECT_EQ(p->Count(), 1);
  EXPECT_EQ(p->FindConnection(a), c);
  EXPECT_EQ(p->FindConnection(b), nullptr);
  TKvHTTPConnection* d = p->AddConnection(b, nullptr, t, u"H");
  EXPECT_EQ(p->GetConnection(1), d);
  p->RemoveClient(a);
  EXPECT_EQ(p->Count(), 1);
  EXPECT_EQ(GClosed, 1);
  p->RemoveConnection(d);
  EXPECT_EQ(GClosed, 2);
  p->AddConnection(a, nullptr, nullptr, u"H");
  p->Free();  // frees and closes the rest
  EXPECT_EQ(GClosed, 3);
  t->Free();
  a->Free();
  b->Free();
  // A class that is no connection is refused when the pool is made, not at the first
  // AddConnection.
  EXPECT_THROW(TKvHTTPConnections::Create(TObject::StaticClass()), EArgumentException);
}

TEST(RequestHandle, ClosedHandle) {
  TIntf<IKvHTTPRequestHandle> h(New<TKvHTTPRequestHandle>(reinterpret_cast<void*>(0x1)));
  EXPECT_EQ(h->GetHandle(true), reinterpret_cast<void*>(0x1));
  h->CloseHandle();
  // Once closed, the argument decides: false gives null, true raises EAbort.
  EXPECT_EQ(h->GetHandle(false), nullptr);
  try {
    h->GetHandle(true);
    ADD_FAILURE();
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), u"The handle has already been closed!");
  }
}

namespace {

// A session that asks for a request handle while it closes, as a request
// sent on another thread would at that moment.
class TKvClosingSession : public TKvHTTPTransportSession {
 public:
  KV_CLASS(TKvClosingSession, TKvHTTPTransportSession, u"KvTestTransport")
  TKvClosingSession() : TKvHTTPTransportSession(nullptr, TKvTestConnection::StaticClass(), u"t") {}
  void Open() override { FSession = reinterpret_cast<void*>(0x1); }
  std::vector<void*> Closed;
  TIntf<IKvHTTPRequestHandle> Late;
  bool LateAsked = false;

 protected:
  void CloseSessionHandle() override {
    // Called by Close while the session is closing. The handle 0x30 comes too late to be
    // registered, so AddRequest must close it and return null.
    Late = AddRequest(reinterpret_cast<void*>(0x30));
    LateAsked = true;
  }
  // Records the handles that the session closes directly. 0x20 is not among them, because it is
  // closed through the handle object that AddRequest returned.
  void CloseRequestHandle(void* AHandle) override { Closed.push_back(AHandle); }
  TIntf<IKvHTTPRequestHandle> NewRequestHandle(void* AHandle) override {
    return TIntf<IKvHTTPRequestHandle>(New<TKvHTTPRequestHandle>(AHandle));
  }
};

}  // namespace

TEST(TransportSession, ARequestHandleAddedWhileTheSessionClosesIsClosedAtOnce) {
  auto* S = New<TKvClosingSession>();
  S->Open();
  TIntf<IKvHTTPRequestHandle> H = S->AddRequest(reinterpret_cast<void*>(0x20));
  EXPECT_EQ(S->AddRequest(reinterpret_cast<void*>(0x20)).get(), H.get());  // one entry per handle
  S->Close();
  EXPECT_TRUE(S->LateAsked);
  EXPECT_FALSE(S->Late);
  EXPECT_EQ(S->Closed, std::vector<void*>{reinterpret_cast<void*>(0x30)});
  EXPECT_EQ(H->GetHandle(false), nullptr);  // the open one closed by Close
  EXPECT_FALSE(S->GetActive());
  S->Open();
  EXPECT_TRUE(S->GetActive());
  // Open must end the closing state, or every handle after a reopening would be closed at once
  // like 0x30.
  EXPECT_TRUE(S->AddRequest(reinterpret_cast<void*>(0x40)));  // closing is over
  S->Close();
  S->Free();
}
