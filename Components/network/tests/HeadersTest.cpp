// Request headers, Cache-Control, byte range, time-outs and the header list.
#include <gtest/gtest.h>

#include <memory>

#include "KvNetTestTools.h"
#include "uKvHTTPClient_Headers.h"

using namespace Korvane;
using KvNetTest::U8;
using KvNetTest::U16;

namespace {

template <class T>
struct TFree {
  void operator()(T* p) const { p->Free(); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFree<T>>;

String Rendered(TKvHTTPRequestHeaders* AHeaders) {
  TOwned<TKvHTTPHeaderList> LList(TKvHTTPHeaderList::Create());
  LList->Assign(AHeaders);
  return LList->Text();
}

}  // namespace

TEST(RequestHeaders, RenderOrderAndFlags) {
  TOwned<TKvHTTPRequestHeaders> h(TKvHTTPRequestHeaders::Create());
  EXPECT_EQ(Rendered(h.get()), u"");
  h->SetAccept(u"*/*");
  EXPECT_EQ(Rendered(h.get()), u"Accept: */*");
  // Set in reverse order: rendered in the fixed order.
  h->CustomHeaders()->Add(u"X-Trace=abc");
  h->CacheControl()->SetNoStore(true);
  h->SetConnection(ctClose);
  h->SetOrigin(u"https://o");
  h->SetAcceptDatetime(u"Thu, 31 May 2007 20:35:00 GMT");
  h->SetFrom(u"me@h");
  h->SetCookie(u"a=1");
  h->SetExpect(u"100-continue");
  h->SetAcceptCharset(u"utf-8");
  h->SetAcceptLanguage(u"de");
  h->SetUserAgent(u"UA/1");
  h->SetReferer(u"https://r/");
  h->SetPragma(u"no-cache");
  h->SetAcceptEncoding(u"gzip");
  h->SetMaxForwards(3);
  EXPECT_EQ(U8(Rendered(h.get())),
            "Max-Forwards: 3\r\nAccept-Encoding: gzip\r\nPragma: no-cache\r\nReferer: https://r/\r\n"
            "User-Agent: UA/1\r\nAccept: */*\r\nAccept-Language: de\r\nAccept-Charset: utf-8\r\n"
            "Expect: 100-continue\r\nCookie: a=1\r\nFrom: me@h\r\n"
            "Accept-Datetime: Thu, 31 May 2007 20:35:00 GMT\r\nOrigin: https://o\r\nConnection: close\r\n"
            "Cache-Control: no-store\r\nX-Trace: abc");

  // An empty string field keeps its flag but renders nothing.
  h->SetAssignedValues({});
  EXPECT_EQ(h->UserAgent(), u"");
  EXPECT_EQ(h->MaxForwards(), -1);
  EXPECT_EQ(h->Connection(), ctKeepAlive);
  h->SetReferer(u"");
  EXPECT_TRUE(h->AssignedValues().Contains(rhfReferer));
  EXPECT_EQ(U8(Rendered(h.get())), "Cache-Control: no-store\r\nX-Trace: abc");
}

TEST(RequestHeaders, MaxForwardsMinusOneKeepsItsFlagAndRendersNothing) {
  TOwned<TKvHTTPRequestHeaders> h(TKvHTTPRequestHeaders::Create());
  h->SetMaxForwards(-1);
  EXPECT_TRUE(h->AssignedValues().Contains(rhfMaxForwards));
  EXPECT_EQ(Rendered(h.get()), u"");
  h->SetMaxForwards(0);
  EXPECT_EQ(Rendered(h.get()), u"Max-Forwards: 0");
  // Clearing the set also returns the value to its default.
  h->SetAssignedValues({rhfAccept});
  EXPECT_EQ(h->MaxForwards(), -1);
}

TEST(RequestHeaders, CacheControlLine) {
  TOwned<TKvHTTPRequestHeaders> h(TKvHTTPRequestHeaders::Create());
  h->CacheControl()->SetMaxAge(60);
  h->CacheControl()->SetNoCache(true);
  EXPECT_EQ(Rendered(h.get()), u"Cache-Control: no-cache, max-age=60");
  TOwned<TKvHTTPRequestHeaders> g(TKvHTTPRequestHeaders::Create());
  g->CacheControl()->SetNoCache(false);
  EXPECT_EQ(Rendered(g.get()), u"Cache-Control: ");
  // GetHTTPHeaders drops the empty value, as name=value lists do.
  TOwned<TStringList> LList(New<TStringList>());
  g->GetHTTPHeaders(LList.get());
  EXPECT_EQ(LList->Count(), 0);
}

TEST(CacheControl, TextAndAssignedValues) {
  TOwned<TKvHTTPCacheControl> c(TKvHTTPCacheControl::Create());
  EXPECT_EQ(c->AsString(), u"");
  c->SetCacheControlType(ccPrivate);
  c->SetNoStore(true);
  c->SetMaxStale(5);
  c->SetMinFresh(7);
  c->SetNoTransform(true);
  c->SetOnlyIfCached(true);
  c->SetExtensions(u"community=\"UCI\"");
  EXPECT_EQ(U8(c->AsString()),
            "private, no-store, max-stale=5, min-fresh=7, no-transform, only-if-cached, community=\"UCI\"");
  TOwned<TKvHTTPCacheControl> d(TKvHTTPCacheControl::Create());
  d->Assign(c.get());
  EXPECT_EQ(d->AsString(), c->AsString());
  c->SetAssignedValues({ccfMinFresh, ccfType});
  EXPECT_EQ(c->AsString(), u"private, min-fresh=7");
  EXPECT_FALSE(c->NoStore());
  EXPECT_EQ(c->MaxStale(), 0);
  EXPECT_EQ(c->Extensions(), u"");
  c->SetAssignedValues({ccfMinFresh});
  EXPECT_EQ(c->CacheControlType(), ccPublic);
}

TEST(RequestHeaders, CustomHeaderLikeAFieldTwiceOnTheListOnceInGetHTTPHeaders) {
  TOwned<TKvHTTPRequestHeaders> h(TKvHTTPRequestHeaders::Create());
  h->CustomHeaders()->Add(u"X-One=1");
  h->CustomHeaders()->Add(u"accept=text/html");
  h->SetAccept(u"*/*");
  EXPECT_EQ(U8(Rendered(h.get())), "Accept: */*\r\nX-One: 1\r\naccept: text/html");
  TOwned<TStringList> LList(New<TStringList>());
  LList->Add(u"Stale=1");
  h->GetHTTPHeaders(LList.get());
  EXPECT_EQ(U8(LList->Text()), "X-One=1\r\nAccept=*/*\r\n");
}

TEST(RequestHeaders, AssignCopiesEverything) {
  TOwned<TKvHTTPRequestHeaders> a(TKvHTTPRequestHeaders::Create());
  a->SetUserAgent(u"UA");
  a->SetMaxForwards(2);
  a->SetConnection(ctClose);
  a->CacheControl()->SetMaxAge(1);
  a->CustomHeaders()->Add(u"X=1");
  TOwned<TKvHTTPRequestHeaders> b(TKvHTTPRequestHeaders::Create());
  b->SetReferer(u"r");
  b->Assign(a.get());
  EXPECT_EQ(Rendered(b.get()), Rendered(a.get()));
  EXPECT_TRUE(b->AssignedValues() == a->AssignedValues());
  EXPECT_EQ(b->Referer(), u"");
  // Copies, not shared objects.
  a->CustomHeaders()->Clear();
  EXPECT_EQ(b->CustomHeaders()->Count(), 1);
}

TEST(HeaderList, NamesValuesAndLinesWithoutColon) {
  TOwned<TKvHTTPHeaderList> l(TKvHTTPHeaderList::Create());
  l->SetText(u" \r\n\tHTTP/1.1 200 OK\r\nContent-Type:  text/plain \nX-Empty:\rSet-Cookie: a=b: c\r\n\r\n ");
  ASSERT_EQ(l->Count(), 4);
  EXPECT_EQ(l->GetName(0), u"HTTP/1.1 200 OK");
  EXPECT_EQ(l->GetValue(0), u"");
  EXPECT_EQ(l->IndexOfName(u"HTTP/1.1 200 OK"), -1);
  EXPECT_EQ(l->IndexOfName(u"content-type"), 1);
  EXPECT_EQ(l->ValueOfName(u"Content-Type"), u"text/plain");
  EXPECT_EQ(l->ValueOfName(u"X-Empty"), u"");
  EXPECT_EQ(l->ValueOfName(u"Set-Cookie"), u"a=b: c");
  EXPECT_EQ(l->ValueOfName(u"Missing"), u"");
  l->SetValue(1, u"application/json");
  EXPECT_EQ(l->GetLine(1), u"Content-Type: application/json");
  l->Delete(0);
  l->Add(u"Accept", u"*/*");
  EXPECT_EQ(l->ValueOfName(u"Accept"), u"*/*");
  EXPECT_EQ(U8(l->Text()), "Content-Type: application/json\r\nX-Empty:\r\nSet-Cookie: a=b: c\r\nAccept: */*");
  EXPECT_THROW(l->GetLine(4), EListError);
  EXPECT_THROW(l->Delete(-1), EListError);
  TOwned<TKvHTTPHeaderList> m(TKvHTTPHeaderList::Create());
  m->Assign(l.get());
  EXPECT_EQ(m->Text(), l->Text());
  // Names are found as GetName gives them: without the blanks and controls
  // about them, in any case; a line without a colon has no name to find.
  m->SetText(u"X-Pad \t: v\r\n\t\x01X-Tab:w\r\nX-Long-Header-Name  :x\r\nNoColon");
  ASSERT_EQ(m->Count(), 4);
  EXPECT_EQ(m->GetName(1), u"X-Tab");
  EXPECT_EQ(m->IndexOfName(u"x-pad"), 0);
  EXPECT_EQ(m->IndexOfName(u"X-TAB"), 1);
  EXPECT_EQ(m->IndexOfName(u"X-Long-Header-Name"), 2);
  EXPECT_EQ(m->IndexOfName(u"NoColon"), -1);
  EXPECT_EQ(m->IndexOfName(u"X-Pad "), -1);
}

TEST(HeaderList, SetTextSplitsTheTrimmedTextAtEachLineEndAndAddJoinsNameAndValue) {
  const std::vector<std::pair<String, std::vector<String>>> Cases = {
      {u"", {}},
      {u" \t\r\n ", {}},
      {u"a", {u"a"}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\n\nb\r\n", {u"a", u"", u"b"}},
      {u"a\r\rb", {u"a", u"", u"b"}},
      {u"a\n\rb", {u"a", u"", u"b"}},
      {u"\x01 X: v \x02", {u"X: v"}},
      {u"X-\u00C4: \u20AC\U0001F600\r\nY:  z ", {u"X-\u00C4: \u20AC\U0001F600", u"Y:  z"}},
  };
  std::vector<std::pair<String, std::vector<String>>> All = Cases;
  // Breaks at every place of the first blocks of eight units the scan reads,
  // beside units whose bytes are a CR's or LF's (U+0D0A, U+0A0D, U+010D),
  // and more lines than are held before they are counted.
  for (size_t At = 0; At < 20; ++At) {
    String First = String(At, u'a');
    if (At > 0) First[At - 1] = u'\u0D0A';
    if (At > 2) First[At / 2] = u'\u0A0D';
    const String Second = u"b\u010Db" + String(At, u'c');
    All.push_back({u"x" + First + u"\r\n" + Second, {u"x" + First, Second}});
    All.push_back({u"x" + First + u"\n\r" + Second, {u"x" + First, u"", Second}});
    All.push_back({u"x" + First + u"\r" + Second + u"\n" + First + u"y", {u"x" + First, Second, First + u"y"}});
  }
  String Many;
  std::vector<String> ManyLines;
  for (int i = 0; i < 70; ++i) {
    ManyLines.push_back(u"H" + U16(std::to_string(i)) + u": " + String(size_t(i % 11), u'v'));
    Many += ManyLines.back() + (i % 3 ? u"\r\n" : u"\n");
  }
  All.push_back({Many, ManyLines});
  TOwned<TKvHTTPHeaderList> l(TKvHTTPHeaderList::Create());
  for (const auto& [Text, Lines] : All) {
    SCOPED_TRACE(U8(Text));
    l->Add(u"Stale", u"line");  // replaced by the text's lines
    l->SetText(Text);
    ASSERT_EQ(l->Count(), Integer(Lines.size()));
    for (size_t i = 0; i < Lines.size(); ++i) EXPECT_EQ(l->GetLine(Integer(i)), Lines[i]);
  }
  l->Clear();
  for (const auto& [Name, Value] : std::vector<std::pair<String, String>>{
           {u"", u""}, {u"N", u""}, {u"", u"v"}, {u"Long-Header-Name-Beyond-Any-Small-Buffer", String(300, u'v')}, {u"\u00C4", u"\U0001F600"}}) {
    l->Add(Name, Value);
    EXPECT_EQ(l->GetLine(l->Count() - 1), Name + u": " + Value);
  }
}

TEST(HeaderList, AssignLinesExceptKeepsTheOtherLinesInTheirOrder) {
  TOwned<TKvHTTPHeaderList> Src(TKvHTTPHeaderList::Create()), Dst(TKvHTTPHeaderList::Create());
  auto DropsX = [](StringView ALine) { return !ALine.empty() && (ALine[0] == u'X' || ALine[0] == u'x'); };
  const std::vector<std::pair<String, String>> Cases = {
      {u"", u""},
      {u"X-A: 1", u""},
      {u"A: 1", u"A: 1"},
      {u"X-A: 1\r\nB: 2\r\nx-c\r\nNoColon\r\nX-D: \u00fc\r\nE: \u20ac", u"B: 2\r\nNoColon\r\nE: \u20ac"},
  };
  for (const auto& [Text, Kept] : Cases) {
    SCOPED_TRACE(U8(Text));
    Src->SetText(Text);
    Dst->Add(u"Stale", u"line");
    Dst->AssignLinesExcept(*Src, DropsX);
    EXPECT_EQ(Dst->Text(), Kept);
    EXPECT_EQ(Src->Text(), Text);  // the source stays as it was
    Src->AssignLinesExcept(*Src, DropsX);  // onto itself
    EXPECT_EQ(Src->Text(), Kept);
  }
}

TEST(ByteRange, Text) {
  TOwned<TKvHTTPByteRange> r(TKvHTTPByteRange::Create());
  EXPECT_EQ(r->AsString(), u"bytes=0-");
  r->SetLastBytePos(500);
  EXPECT_TRUE(r->LastByteSet());
  EXPECT_FALSE(r->FirstByteSet());
  EXPECT_EQ(r->AsString(), u"bytes=-500");
  r->SetFirstBytePos(0);
  EXPECT_EQ(r->AsString(), u"bytes=0-500");
  TOwned<TKvHTTPByteRange> s(TKvHTTPByteRange::Create());
  s->SetFirstBytePos(4000000000u);
  EXPECT_EQ(s->AsString(), u"bytes=4000000000-");
  s->Assign(r.get());
  EXPECT_EQ(s->AsString(), u"bytes=0-500");
}

TEST(TimeOuts, DefaultsAndAssign) {
  TOwned<TKvHTTPTimeOuts> t(TKvHTTPTimeOuts::Create());
  EXPECT_EQ(t->ConnectTimeOut(), 30000u);
  EXPECT_EQ(t->SendTimeOut(), 120000u);
  EXPECT_EQ(t->ReceiveTimeOut(), 120000u);
  TOwned<TKvHTTPTimeOuts> u(TKvHTTPTimeOuts::Create());
  u->SetConnectTimeOut(1);
  u->SetSendTimeOut(2);
  u->SetReceiveTimeOut(3);
  t->Assign(u.get());
  EXPECT_EQ(t->ConnectTimeOut() * 100 + t->SendTimeOut() * 10 + t->ReceiveTimeOut(), 123u);
}

TEST(HeaderCheck, RefusesInjectedLines) {
  for (const char16_t* n : {u"", u"X A", u"X:A", u"X\r\nB", u"X\n", u"X\t"})
    EXPECT_THROW(KvCheckHTTPHeader(n, u"v"), EKvHTTPInvalidArgument) << U8(n);
  for (const char16_t* v : {u"a\r\nX-Injected: 1", u"a\n", u"a\r"})
    EXPECT_THROW(KvCheckHTTPHeader(u"X", v), EKvHTTPInvalidArgument) << U8(v);
  EXPECT_THROW(KvCheckHTTPHeader(u"X", String(u"a\0b", 3)), EKvHTTPInvalidArgument);
  EXPECT_NO_THROW(KvCheckHTTPHeader(u"X-Ok", u"a: b; c=d"));
  try {
    KvCheckHTTPHeader(u"Bad Name", u"");
  } catch (const EKvHTTPInvalidArgument& e) {
    EXPECT_EQ(e.Message(), u"The HTTP header \"Bad Name\" contains an invalid character!");
  }
}
