// The SOAP client and its request envelope, posted over the canned
// transport: the bytes sent, the headers, the answers turned into results
// and exceptions, the events, and the security headers against outside
// oracles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "KvLogTestTools.h"
#include "KvLoopbackServer.h"
#include "KvTestTransport.h"
#include "uKvBase64.h"
#include "uKvSOAPClient.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

namespace {

using namespace Korvane;
using namespace KvNetTest;

// The SOAP 1.1 envelope namespace, put into the canned answers by Envelope. It is the URI that
// cNamespaces binds to soap, so requests and answers share a namespace while their prefixes
// differ.
const char* cSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
// The items are whole declarations with quoted URIs, the form InitSOAPEnv takes. The alias's own
// item stands second here, yet the envelope writes it first and the client's list leaves it out,
// so three of these four are listed.
const std::vector<String> cNamespaces = {
    u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
    u"xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"",
    u"xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"",
    u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\""};

// Turns the wide text into UTF-8 bytes so it can be compared with the bytes sent and printed by
// the test framework. The length is passed along, so a zero character inside does not end the
// text.
std::string U8(const String& s) {
  RawByteString b = TKvEncoding::ConvertW(s, CP_UTF8);
  return std::string(b.data(), b.size());
}
String U16(const std::string& s) { return TKvEncoding::ConvertA(s.data(), static_cast<Integer>(s.size()), CP_UTF8); }

// The answers use the prefix s while the client's alias is soap, so a test passes only if the
// answer is read without relying on the request's prefix.
std::string Envelope(const std::string& ABody) {
  return std::string("<s:Envelope xmlns:s=\"") + cSoap11 + "\"><s:Body>" + ABody + "</s:Body></s:Envelope>";
}

// Runs a command and answers what it printed.
std::string RunCommand(const std::string& ACommand) {
  // A command that cannot be started gives an empty text, which then fails the caller's comparison
  // instead of stopping the run.
  std::string r;
  FILE* p = popen(ACommand.c_str(), "r");
  if (!p) return r;
  char b[4096];
  // Reads until fread returns 0 and appends just the n bytes read, so the output may be longer
  // than the buffer and may hold zero bytes.
  for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) r.append(b, n);
  pclose(p);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  // Line ends have been dropped at the end alone. Those between lines stay, as the digest test
  // splits the output at them.
  return r;
}

// Gives each test a fresh client bound to a transport that records what is sent and answers from a
// queue. The fixture owns both objects and frees them in TearDown.
class TSOAPClientTest : public ::testing::Test {
 protected:
  // The owner is null, so no other component frees the client. A test that frees it itself must
  // set this to null, which TearDown checks for.
  TKvSOAPClient* Client = New<TKvSOAPClient>(nullptr);
  TKvTestHTTPClient* HTTP = New<TKvTestHTTPClient>(nullptr);
  void SetUp() override {
    // The transport is bound before anything needs an HTTP client, because the SOAP client
    // otherwise makes one of its own on first use.
    Client->SetHTTPClient(HTTP);
    Client->InitSOAPEnv(u"https://127.0.0.1/EWS/Exchange.asmx", u"soap", cNamespaces, encNone);
  }
  void TearDown() override {
    // The clock and the GUID source are set through free functions and not on the client, so what
    // one test installs would still be there for the next. Both are cleared here, whether or not
    // the test set them.
    KvSetSOAPClock(nullptr);
    KvSetSOAPGUIDSource(nullptr);
    if (Client) Client->Free();
    // The transport was made outside the SOAP client and is not owned by it, so it needs its own
    // Free.
    HTTP->Free();
  }
  // Queues one answer for a later post. Posts take the answers in the order queued, so a test that
  // posts twice queues two, either both beforehand or one before each post.
  void Answer(Word AStatus, const String& AReason, const std::string& ABody, const String& AHeaders = String()) {
    TCannedAnswer a;
    a.Status = AStatus;
    a.StatusText = AReason;
    a.Body = ABody;
    a.Headers = AHeaders;
    HTTP->Answers.push_back(a);
  }
};

// ---------------------------------------------------------------------------
// The endpoint

TEST(SOAPClientEnv, InitSOAPEnvRefusals) {
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  // The cases follow the order of the checks: first the alias, then the start of each item, then
  // what follows that start. "xml" is too short for the second check and "XMLNS" fails it by its
  // case, while "xmlns" alone and "xmlns_m" pass it and fail the third, whose message quotes the
  // whole item.
  struct TCase {
    String Alias;
    std::vector<String> Items;
    String Message;
  } cases[] = {
      {u"", {}, u"The SOAP Namespace alias must contain a valid alias!\r\nThe SOAP Namespace may not be the default namespace."},
      {u"soap", {u"xmlnz:m=\"u\""}, u"An item in the namespace array must start with \"xmlns\"!"},
      {u"soap", {u"XMLNS:m=\"u\""}, u"An item in the namespace array must start with \"xmlns\"!"},
      {u"soap", {u"xml"}, u"An item in the namespace array must start with \"xmlns\"!"},
      {u"soap", {u"xmlns"}, u"\"xmlns\" is not a valid namespace definition!"},
      {u"soap", {u"xmlns_m=\"u\""}, u"\"xmlns_m=\"u\"\" is not a valid namespace definition!"},
  };
  // All cases run on one client, so a refused call must leave it able to take the next one.
  for (const TCase& t : cases) {
    SCOPED_TRACE(U8(t.Message));
    try {
      c->InitSOAPEnv(u"http://x", t.Alias, t.Items, encNone);
      // This records a failure without throwing, so the handler below is not entered by it.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // Compares the exact class: a descendant of Exception with the same message would fail.
      EXPECT_EQ(e.ClassType(), Exception::StaticClass());
      EXPECT_EQ(e.Message(), t.Message);
    }
  }
  c->Free();
}

TEST(SOAPClientEnv, NamespacesListedAsPrefixAndURI) {
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  // Seven items go in and six come out, since env is the alias. For c the unquoted urn:c loses its
  // u and its last c and is listed as "rn:". The d item shows that the split is at the first
  // equals sign, so "u=v" survives as the URI.
  c->InitSOAPEnv(u"http://x/ews", u"env",
                 {u"xmlns:a=\"urn:a\"", u"xmlns:env=\"urn:env\"", u"xmlns=\"urn:default\"", u"xmlns:b=<urn:b>",
                  u"xmlns:c=urn:c", u"xmlns:d=\"u=v\"", u"xmlns:ü😀=\"urn:ü\""},
                 enc2001);
  EXPECT_EQ(c->ServiceLocation(), u"http://x/ews");
  EXPECT_EQ(c->SOAPAlias(), u"env");
  EXPECT_EQ(c->SOAPNamespace(), u"urn:env");
  EXPECT_EQ(c->SOAPEncoding(), enc2001);
  // The alias's own item is not listed; an unquoted URI loses its first and last characters.
  EXPECT_EQ(U8(c->Namespaces()->Text()),
            "a=urn:a\r\n=urn:default\r\nb=urn:b\r\nc=rn:\r\nd=u=v\r\n\xC3\xBC\xF0\x9F\x98\x80=urn:\xC3\xBC\r\n");
  // Called again: the list is replaced; an alias no item declares keeps the namespace.
  c->InitSOAPEnv(u"http://y", u"soap", {u"xmlns:m=\"urn:m\""}, encNone);
  EXPECT_EQ(c->Namespaces()->Text(), u"m=urn:m\r\n");
  // The alias asked for was soap, but no item declares it, so the earlier alias stays along with
  // its namespace.
  EXPECT_EQ(c->SOAPAlias(), u"env");
  EXPECT_EQ(c->SOAPNamespace(), u"urn:env");
  c->Free();
}

// The envelope takes its declarations all at once: it and whatever is added
// to it are bound as in an envelope given them one by one through the DOM.
TEST(SOAPClientEnv, EnvelopeDeclarationsBindWhatIsAddedToIt) {
  // The lists cover a default namespace, a prefix outside the basic plane, a prefix declared
  // twice, an empty default URI and no declarations at all. Just the second declares soap, so the
  // others run with the namespace the client started with.
  const std::vector<std::vector<String>> cLists = {
      {u"xmlns:a=\"urn:a\"", u"xmlns=\"urn:default\"", u"xmlns:b=\"urn:b\"", u"xmlns:\u00fc\U0001F600=\"urn:\u00fc\""},
      {u"xmlns:a=\"urn:a\"", u"xmlns:a=\"urn:a2\"", u"xmlns:soap=\"urn:soap\""},
      {u"xmlns=\"\"", u"xmlns:b=\"urn:b\""},
      {}};
  for (const std::vector<String>& LList : cLists) {
    TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
    c->InitSOAPEnv(u"http://x", u"soap", LList, enc2001);
    // The prefix a is declared in the first two lists alone, so for the others this also compares
    // how an undeclared prefix is treated.
    TIntf<IKvSOAPRequest> r = c->CreateRequest(u"a:Op", u"");
    // The interface is led back to the DOM object behind it, since the comparison below needs the
    // document's own nodes.
    auto* LRequest = dynamic_cast<TKvDOMDocument*>(KvDOMObjectOf(r.get()));
    ASSERT_NE(LRequest, nullptr);
    // The same envelope through the DOM, a declaration at a time.
    TKvDOMDocument* LByHand = New<TKvDOMDocument>();
    LByHand->SetProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"utf-8\"");
    TKvDOMElement* e = LByHand->CreateRootNode(c->SOAPNamespace(), u"soap:Envelope");
    // Each entry is split at its first equals sign and set as its own attribute, in list order. An
    // empty name becomes plain xmlns.
    for (Integer i = 0; i < c->Namespaces()->Count(); ++i) {
      const String LItem = c->Namespaces()->Strings(i);
      const size_t LEq = LItem.find(u'=');
      const String LPrefix = LItem.substr(0, LEq);
      e->SetAttribute(LPrefix.empty() ? String(u"xmlns") : u"xmlns:" + LPrefix, LItem.substr(LEq + 1));
    }
    TKvDOMElement* LBody = e->AddElement(u"soap:Body");
    LBody->SetAttribute(u"soap:encodingStyle", u"http://www.w3.org/2001/12/soap-encoding");
    LBody->AddElement(u"a:Op");
    // Both documents get the same additions after their envelopes exist, so what is compared is
    // how later nodes find their namespaces: a prefixed element and attribute, an unprefixed
    // element that falls under the default namespace, and a prefix of non-ASCII characters.
    for (TKvDOMDocument* d : {LRequest, LByHand}) {
      // No header was asked for, so the first element under the envelope is the body and the first
      // under that the operation.
      TKvDOMElement* LOp = d->DocumentElement()->FirstElement()->FirstElement();
      LOp->AddElement(u"b:X")->SetAttribute(u"a:at", u"1");
      LOp->AddElement(u"Y")->AddElement(u"\u00fc\U0001F600:Z");
      LOp->SetAttribute(u"soap:mustUnderstand", u"1");
    }
    // Node by node: names, URIs and the text.
    std::vector<std::pair<TKvDOMNode*, TKvDOMNode*>> LPending{{LRequest->DocumentElement(), e}};
    while (!LPending.empty()) {
      // The binding holds a copy of the pair, so it stays valid when the entry is popped on the
      // next line.
      auto [LOurs, LTheirs] = LPending.back();
      LPending.pop_back();
      SCOPED_TRACE(U8(LTheirs->QualifiedName()));
      EXPECT_EQ(LOurs->QualifiedName(), LTheirs->QualifiedName());
      EXPECT_EQ(LOurs->NamespaceURI(), LTheirs->NamespaceURI());
      // This has to stop the test when the counts differ, because the loop after it uses one index
      // for both child lists.
      ASSERT_EQ(LOurs->Children().size(), LTheirs->Children().size());
      for (size_t i = 0; i < LOurs->Children().size(); ++i) LPending.emplace_back(LOurs->Children()[i], LTheirs->Children()[i]);
    }
    // The walk above looks at names and URIs of child nodes; the text also covers the attributes,
    // the values and the order of the declarations.
    EXPECT_EQ(LRequest->GetXML(), LByHand->GetXML());
    r = nullptr;
    LByHand->Free();
    c->Free();
  }
}

// The envelope a request of AClient starts with, made through the DOM one
// declaration at a time from the client's settings as they are now.
TKvDOMDocument* EnvelopeByHand(TKvSOAPClient* AClient, const String& AOperation) {
  // The caller owns the returned document and has to free it, as ByHandDump does.
  TKvDOMDocument* d = New<TKvDOMDocument>();
  d->SetProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"utf-8\"");
  const TKvDOMLoadState LState = d->LoadState();
  // The declarations are set with the document in its loading state. The former state is then put
  // back and the namespaces are refreshed in one explicit call, before the body is added under
  // them.
  d->SetLoadState(lsLoading);
  TKvDOMElement* e = d->CreateRootNode(AClient->SOAPNamespace(), AClient->SOAPAlias() + u":Envelope");
  for (Integer i = 0; i < AClient->Namespaces()->Count(); ++i) {
    const String LItem = AClient->Namespaces()->Strings(i);
    // An entry without an equals sign becomes a prefix with an empty URI: "noeq" gives xmlns:noeq
    // with no value. Without the check for npos, LEq + 1 would wrap to 0 and the whole entry would
    // be taken as the URI.
    const size_t LEq = LItem.find(u'=');
    const String LPrefix = LItem.substr(0, LEq);
    e->SetAttribute(LPrefix.empty() ? String(u"xmlns") : u"xmlns:" + LPrefix,
                    LEq == String::npos ? String() : LItem.substr(LEq + 1));
  }
  d->SetLoadState(LState);
  e->RefreshNamespaces();
  TKvDOMElement* LBody = e->AddElement(AClient->SOAPAlias() + u":Body");
  // Just enc2001 gets the attribute here, so this serves as a reference for clients set to encNone
  // or enc2001 and not for encSOAP.
  if (AClient->SOAPEncoding() == enc2001)
    LBody->SetAttribute(AClient->SOAPAlias() + u":encodingStyle", u"http://www.w3.org/2001/12/soap-encoding");
  LBody->AddElement(AOperation);
  return d;
}

// What a test compares of a request: its text, its UTF-8 bytes, and every
// node's name and namespace URI.
std::string RequestDump(TKvDOMDocument* ADocument) {
  // The body is taken as the envelope's last element, so a header before it would do no harm. The
  // operation is the body's first element.
  TKvDOMElement* LOp = ADocument->DocumentElement()->LastElement()->FirstElement();
  // The children are added just once, so a second dump of the same request gives the same text.
  // The tests that dump kept requests again depend on this.
  if (LOp->ElementCount() == 0) {
    // The value has characters that need escaping at its start and end and multi-byte ones
    // between, so both escaping and conversion go into the dump.
    LOp->AddElement(u"m:Child")->SetAttribute(u"Id", u"<&\u00fc\U0001F600\">");
    LOp->AddElement(u"Plain")->SetNodeValue(u"&start middle\u00e9end<");
  }
  std::string r = U8(ADocument->GetXML()) + "\n";
  TKvMemoryStream* LStream = TKvMemoryStream::Create(4096);
  ADocument->SaveToStream(LStream, CP_UTF8, false, false);
  // The stream starts with room for 4096 bytes and may be larger than its content, so the length
  // comes from Size.
  r.append(reinterpret_cast<const char*>(KvStreamMemory(LStream)), static_cast<size_t>(LStream->Size()));
  LStream->Free();
  // Goes through the tree from a stack, so of several children the last is visited first. That
  // order does not matter as long as both dumps being compared are made by this function.
  std::vector<TKvDOMNode*> LPending{ADocument->DocumentElement()};
  while (!LPending.empty()) {
    TKvDOMNode* n = LPending.back();
    LPending.pop_back();
    r += "\n" + U8(n->QualifiedName()) + " {" + U8(n->NamespaceURI()) + "}";
    for (TKvDOMNode* c : n->Children()) LPending.push_back(c);
  }
  return r;
}

// Makes a request from the client's settings of this moment and dumps it. Without AKeep the
// request is released on return; with it the caller holds a reference and can dump the same
// request again later.
std::string RequestDump(TKvSOAPClient* AClient, const String& AOperation, TIntf<IKvSOAPRequest>* AKeep = nullptr) {
  TIntf<IKvSOAPRequest> r = AClient->CreateRequest(AOperation, u"");
  std::string s = RequestDump(dynamic_cast<TKvDOMDocument*>(KvDOMObjectOf(r.get())));
  if (AKeep) *AKeep = r;
  return s;
}

std::string ByHandDump(TKvSOAPClient* AClient, const String& AOperation) {
  TKvDOMDocument* d = EnvelopeByHand(AClient, AOperation);
  std::string s = RequestDump(d);
  d->Free();
  return s;
}

// The envelope's start is kept by the client between requests: every change
// of its settings (the namespace list by each of its operations, InitSOAPEnv,
// the DOM's collation) shows in the next request, which must be the envelope
// made a declaration at a time; requests made before keep theirs.
TEST(SOAPClientEnv, KeptEnvelopeStartFollowsEveryChangeOfTheSettings) {
  // Puts the collation back in its destructor, so a test that ends early does not leave the
  // process-wide setting changed for others.
  struct TRestore {
    TKvXPathCollationClass Saved = DefaultXPathCollation;
    ~TRestore() { DefaultXPathCollation = Saved; }
  } LRestore;
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  // Filled by the first step and used by nearly all later ones, so "init" has to run first. The
  // pointer is kept over later calls of InitSOAPEnv, which relies on the client refilling the same
  // list object.
  TStringList* n = nullptr;
  // Each step works on what the former ones left. After "init" the list is xsi, m, t; the adds
  // append x, y, z and the non-ASCII prefix. The default goes in at 0, Delete(1) takes xsi out and
  // the put turns the default into M. The exchange of 0 and 2 gives t, m, M, x, and Move(3, 0)
  // brings x to the front. A step put in between shifts these indexes.
  const std::vector<std::pair<const char*, std::function<void()>>> cSteps = {
      {"init", [&] { c->InitSOAPEnv(u"http://x", u"soap", cNamespaces, encNone); n = c->Namespaces(); }},
      {"same again", [] {}},
      {"add, escaped in the middle", [&] { n->Add(u"x=urn:a&b"); }},
      {"escaped at the start and the end", [&] { n->Add(u"y=<urn:y"); n->Add(u"z=urn:z\""); }},
      {"non-ASCII", [&] { n->Add(u"\u00fc\U0001F600=urn:\u00fc&\U0001F600'"); }},
      {"insert a default", [&] { n->Insert(0, u"=urn:default"); }},
      {"delete", [&] { n->Delete(1); }},
      {"put, a name that differs in case", [&] { n->SetStrings(0, u"M=urn:M"); }},
      {"put the same text", [&] { n->SetStrings(0, n->Strings(0)); }},
      {"exchange", [&] { n->Exchange(0, 2); }},
      {"move", [&] { n->Move(3, 0); }},
      {"sort", [&] { n->Sort(); }},
      {"custom sort", [&] { n->CustomSort([](TStringList* l, Integer a, Integer b) { return l->Strings(b).compare(l->Strings(a)); }); }},
      {"the alias's prefix and a repeated one", [&] { n->Add(u"soap=urn:other"); n->Add(u"x=urn:x2"); }},
      {"no equals sign, empty URI", [&] { n->Add(u"noeq"); n->Add(u"e="); }},
      {"codepoint collation", [&] { DefaultXPathCollation = TKvXPathCollationCodepoint::StaticClass(); }},
      {"ASCII case-insensitive again", [&] { DefaultXPathCollation = TKvXPathCollationASCIICI::StaticClass(); }},
      {"set text", [&] { n->SetText(u"a=urn:a\r\nb=urn:b&\r\nA=urn:A"); }},
      {"assign", [&] {
         TStringList* o = New<TStringList>();
         o->Add(u"q=urn:q");
         o->Add(u"r=urn:\u00e9");
         // The source list is freed right after this, so the client's list must hold its own
         // strings by then.
         n->Assign(o);
         o->Free();
       }},
      {"sorted", [&] { n->Add(u"a=urn:a"); n->SetSorted(true); }},
      {"clear", [&] { n->Clear(); }},
      {"another alias and encoding", [&] { c->InitSOAPEnv(u"http://x", u"env", {u"xmlns:env=\"urn:env\"", u"xmlns:m=\"urn:m\""}, enc2001); }},
      {"the encoding alone", [&] { c->InitSOAPEnv(u"http://x", u"env", {u"xmlns:env=\"urn:env\"", u"xmlns:m=\"urn:m\""}, encNone); }},
      {"the alias alone, the list empty before and after", [&] {
         c->InitSOAPEnv(u"http://x", u"s1", {u"xmlns:s1=\"urn:s1\""}, encNone);
         // This request makes the client keep a start for s1. The list is empty before and after
         // the change to s2, so the alias and its namespace alone tell the two starts apart.
         c->CreateRequest(u"m:Op", u"");
         c->InitSOAPEnv(u"http://x", u"s2", {u"xmlns:s2=\"urn:s2\""}, encNone);
       }},
      {"within an update", [&] { n->BeginUpdate(); n->Add(u"m=urn:in-update"); }},
      {"update ended", [&] { n->Add(u"t=urn:t"); n->EndUpdate(); }},
  };
  // Keeps each request with the dump made when it was new, to be compared again after all later
  // changes and after the client is gone.
  std::vector<std::pair<TIntf<IKvSOAPRequest>, std::string>> LKept;
  for (const auto& [LName, LStep] : cSteps) {
    SCOPED_TRACE(LName);
    // The dump follows every step, so a change made between BeginUpdate and EndUpdate must show at
    // once and not just when the update ends.
    LStep();
    TIntf<IKvSOAPRequest> LRequest;
    const std::string LOurs = RequestDump(c, u"m:Op", &LRequest);
    EXPECT_EQ(LOurs, ByHandDump(c, u"m:Op"));
    LKept.emplace_back(LRequest, LOurs);
  }
  // The envelopes made before are as they were.
  for (auto& [LRequest, LDump] : LKept)
    EXPECT_EQ(RequestDump(dynamic_cast<TKvDOMDocument*>(KvDOMObjectOf(LRequest.get()))), LDump);
  c->Free();
  // Kept past their client as well.
  for (auto& [LRequest, LDump] : LKept)
    EXPECT_EQ(RequestDump(dynamic_cast<TKvDOMDocument*>(KvDOMObjectOf(LRequest.get()))), LDump);
}

// A client is used from one thread at a time, but its requests go on to
// others: there they are filled in and saved while the client makes more
// under other settings, dropping the start it kept for the ones made before.
TEST(SOAPClientEnv, KeptEnvelopeStartOfRequestsUsedOnOtherThreads) {
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  c->InitSOAPEnv(u"http://x", u"soap", cNamespaces, encNone);
  // The ampersand has to be escaped in the envelope, so the kept start differs from the list's
  // plain text.
  c->Namespaces()->Add(u"x=urn:&x");
  // Made before the threads start and just read afterwards, so it needs no lock.
  const std::string LExpected = ByHandDump(c, u"m:Op");
  std::vector<TIntf<IKvSOAPRequest>> LRequests;
  for (int i = 0; i < 200; ++i) LRequests.push_back(c->CreateRequest(u"m:Op", u""));
  // Counts mismatches from the workers and from this thread alike, hence the atomic.
  std::atomic<int> LWrong{0};
  std::vector<std::thread> LThreads;
  for (size_t t = 0; t < 4; ++t)
    LThreads.emplace_back([&, t] {
      // Each thread takes every fourth request from its own number on: thread 1 has 1, 5, 9 and so
      // on up to 197. No request is touched by two threads, and the vector is not changed while
      // they run.
      for (size_t i = t; i < LRequests.size(); i += 4)
        if (RequestDump(dynamic_cast<TKvDOMDocument*>(KvDOMObjectOf(LRequests[i].get()))) != LExpected) ++LWrong;
    });
  // Meanwhile: other settings, other requests.
  std::vector<std::string> LOthers;
  for (int i = 0; i < 50; ++i) {
    // The last entry is the x added above. It gets a new text in every round, so the start kept
    // from the round before no longer fits while the workers still use requests made under the
    // first settings.
    c->Namespaces()->SetStrings(c->Namespaces()->Count() - 1, u"x=urn:\u00fc" + IntToStr(i));
    std::string LOurs = RequestDump(c, u"m:Op");
    if (LOurs != ByHandDump(c, u"m:Op")) ++LWrong;
  }
  // The joins come before the requests are released and the client is freed, since the workers
  // hold plain references to both the vector and the expected text.
  for (std::thread& t : LThreads) t.join();
  EXPECT_EQ(LWrong.load(), 0);
  LRequests.clear();
  c->Free();
}

// ---------------------------------------------------------------------------
// The envelope on the wire

TEST_F(TSOAPClientTest, EnvelopeBytesAndTheSecondPost) {
  TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:FindItem", u"");
  // With no name given for the answer element, it is the operation's name with "Response"
  // appended. A name that is given is taken as it stands, as the next line shows.
  EXPECT_EQ(r->GetResponseElmName(), u"m:FindItemResponse");
  EXPECT_EQ(Client->CreateRequest(u"m:A", u"m:B")->GetResponseElmName(), u"m:B");
  r->GetRequest()->AddElement(u"m:Text")->SetNodeValue(u"Grüße 😀 <&>");
  // Asking for the header creates it, in front of the body although the body was there first. It
  // is sent even when empty.
  r->GetHeader();
  Answer(200, u"OK", Envelope("<m:FindItemResponse xmlns:m=\"urn:m\"/>"));
  // The second answer has no prefix and no namespace, and is still accepted as the
  // m:FindItemResponse asked for.
  Answer(200, u"OK", Envelope("<FindItemResponse/>"));
  r->Post(ctSync, nullptr);
  // The same request goes out a second time and must give the same bytes: posting neither uses up
  // the envelope nor adds to it.
  r->Post(ctSync, nullptr);
  ASSERT_EQ(HTTP->Sent.size(), 2u);
  // The text starts at the envelope element, with no XML declaration before it. The alias's
  // declaration comes first and the others follow in list order.
  const std::string cExpected =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      " xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\""
      " xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
      "<soap:Header /><soap:Body><m:FindItem><m:Text>Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80 &lt;&amp;&gt;</m:Text>"
      "</m:FindItem></soap:Body></soap:Envelope>";
  EXPECT_EQ(HTTP->Sent[0].Body, cExpected);
  EXPECT_EQ(HTTP->Sent[1].Body, cExpected);
  EXPECT_EQ(HTTP->Sent[0].Method, httpPOST);
  EXPECT_EQ(HTTP->Sent[0].URL, u"https://127.0.0.1/EWS/Exchange.asmx");
}

// A request is written into one buffer of a first size; one that outgrows it
// is measured and written again into a buffer of its own size. Either way the
// bytes sent are the envelope's, also where a character of several bytes
// meets the first buffer's end.
TEST_F(TSOAPClientTest, RequestBytesAroundTheFirstBuffer) {
  // Makes a new request each time and returns a copy of the bytes just sent, so the result stays
  // valid when later posts extend the list of sent requests.
  auto Post = [this](const String& AText) {
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:FindItem", u"");
    r->GetRequest()->AddElement(u"m:Text")->SetNodeValue(AText);
    Answer(200, u"OK", Envelope("<m:FindItemResponse xmlns:m=\"urn:m\"/>"));
    r->Post(ctSync, nullptr);
    return HTTP->Sent.back().Body;
  };
  // A post with an empty text yields everything around the text. Cutting right after "<m:Text", 7
  // characters, and adding the bracket works whether the empty element is written as one tag or as
  // two.
  const std::string LEmpty = Post(String());
  const std::string LOpen = LEmpty.substr(0, LEmpty.find("<m:Text") + 7) + ">";
  const std::string LClose = "</m:Text>" + LEmpty.substr(LEmpty.find("</m:FindItem>"));
  // Has to match the size of the client's first buffer. If that changes and this does not, the
  // sizes below no longer lie around the switch from one buffer to the other.
  const size_t cFirst = 32 * 1024;
  const size_t LFrame = LOpen.size() + LClose.size();
  // The totals run from 32765 to 32770 bytes, just under and just over the 32768 of the first
  // buffer, and then to 98311, which is more than three times as much.
  for (size_t LTotal : {cFirst - 3, cFirst - 2, cFirst - 1, cFirst, cFirst + 1, cFirst + 2, 3 * cFirst + 7}) {
    for (const char16_t* LTail : {u"", u"\u00fc", u"\U0001F600"}) {
      const String LTailText = LTail;
      const size_t LTailBytes = U8(LTailText).size();
      // The filling makes up for the tail's UTF-8 length of 0, 2 or 4 bytes, so the whole request
      // has exactly LTotal bytes with each tail.
      String LText(LTotal - LFrame - LTailBytes, u'a');
      // The several-byte character ends the text, which ends near the buffer's end.
      LText += LTailText;
      const std::string LExpected = LOpen + U8(LText) + LClose;
      // Checks the test's own arithmetic before the client is judged by it.
      ASSERT_EQ(LExpected.size(), LTotal);
      const std::string LSent = Post(LText);
      EXPECT_EQ(LSent.size(), LTotal) << LTotal;
      // Compared as a truth value so a failure prints the size and not two texts of 32 KiB or
      // more.
      EXPECT_TRUE(LSent == LExpected) << LTotal;
    }
  }
}

// Posts one after another on one client: a short request or answer after a
// long one carries its own bytes only, also after a request that outgrew the
// first buffer and an answer read in pieces.
TEST_F(TSOAPClientTest, ShortRequestsAndAnswersAfterLongOnesCarryOnlyTheirOwn) {
  const size_t cFirst = 32 * 1024;
  // Sent and Answered are the lengths of the two texts; Pieces is the block size in which the
  // transport hands out the answer. Long and short cases alternate, so bytes left from a long one
  // would show up in the short one after it.
  struct TCase {
    size_t Sent, Answered;
    Cardinal Pieces;
  } cases[] = {{3 * cFirst, 20000, 0}, {10, 3, 0},     {cFirst - 100, 5000, 1000}, {0, 0, 0},
               {cFirst + 5, 100000, 4096}, {5, 1, 0}, {cFirst - 1, 4095, 7},     {1, 2, 0}};
  std::string LFrame;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Sent) + " " + std::to_string(c.Answered));
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:FindItem", u"");
    r->GetRequest()->AddElement(u"m:Text")->SetNodeValue(String(c.Sent, u's'));
    const std::string LAnswered(c.Answered, 'a');
    Answer(200, u"OK", Envelope("<m:FindItemResponse xmlns:m=\"urn:m\"><m:Text>" + LAnswered + "</m:Text></m:FindItemResponse>"));
    // Changes the answer just queued. It has to happen before the post, which takes the answer out
    // of the queue.
    HTTP->Answers.back().BlockSize = c.Pieces;
    TIntf<IKvSOAPResponse> a = r->Post(ctSync, nullptr);
    const std::string LSent = HTTP->Sent.back().Body;
    // The first case gives the frame around the text, with a bar marking where the text belongs.
    // That case has to have a text, so that the start tag is there to be found; "<m:Text>" is 8
    // characters long.
    if (LFrame.empty()) LFrame = LSent.substr(0, LSent.find("<m:Text>") + 8) + "|" + LSent.substr(LSent.find("</m:Text>"));
    const size_t LBar = LFrame.find('|');
    // For the case of length 0 this expects "<m:Text></m:Text>": an element given an empty text
    // keeps both tags, unlike one whose text was never set.
    EXPECT_TRUE(LSent == LFrame.substr(0, LBar) + std::string(c.Sent, 's') + LFrame.substr(LBar + 1));
    EXPECT_TRUE(U8(a->GetResponse()->FirstElement()->Text()) == LAnswered);
  }
}

// A post made while another is under way (here from the outer one's answer
// event, its answer not yet read) and posts on several threads at once: each
// sends and reads only its own bytes, short and long ones in any order.
TEST_F(TSOAPClientTest, PostsInsideAPostAndOnSeveralThreadsCarryOnlyTheirOwn) {
  const size_t cFirst = 32 * 1024;
  auto Text = [](size_t ASize, char AFill) { return std::string(ASize, AFill); };
  // Does one whole round trip and checks both directions. Client and transport are parameters so
  // each thread can bring its own, and AInside, when given, runs while this post is still under
  // way.
  auto Post = [&](TKvSOAPClient* AClient, TKvTestHTTPClient* AHTTP, const std::string& ASent,
                  const std::string& AAnswered, const std::function<void()>& AInside = {}) {
    TIntf<IKvSOAPRequest> r = AClient->CreateRequest(u"m:FindItem", u"");
    r->GetRequest()->AddElement(u"m:Text")->SetNodeValue(U16(ASent));
    TCannedAnswer a;
    a.Body = Envelope("<m:FindItemResponse xmlns:m=\"urn:m\"><m:Text>" + AAnswered + "</m:Text></m:FindItemResponse>");
    AHTTP->Answers.push_back(a);
    // Remembers the place of this post's request. An inner post adds its own entry after it, so
    // the last entry would be the wrong one for the outer post.
    const size_t LAt = AHTTP->Sent.size();
    // The event is set on this one request, not on the client, so the inner request does not start
    // yet another post. AInside is captured by reference, which is fine because the event fires
    // before this function returns.
    if (AInside) KvQueryIntf<IKvSOAPRequestEx>(r.get())->SetOnHTTPResponseProc([&](IKvHTTPResponse*) { AInside(); });
    TIntf<IKvSOAPResponse> p = r->Post(ctSync, nullptr);
    const std::string& LSent = AHTTP->Sent.at(LAt).Body;
    const size_t LOpen = LSent.find("<m:Text>");
    // Looks for the text right after the start tag and the 9 characters of the end tag right after
    // the text, so surplus bytes on either side of it would fail. The check on LOpen comes first
    // because compare would throw on a position past the end.
    EXPECT_TRUE(LOpen != std::string::npos && LSent.compare(LOpen + 8, ASent.size(), ASent) == 0 &&
                LSent.compare(LOpen + 8 + ASent.size(), 9, "</m:Text>") == 0)
        << ASent.size();
    EXPECT_TRUE(U8(p->GetResponse()->FirstElement()->Text()) == AAnswered) << AAnswered.size();
  };
  const struct TCase {
    size_t OuterSent, OuterAnswered, InnerSent, InnerAnswered;
  } cases[] = {{10, 20, 30, 40}, {3 * cFirst, 5000, 7, 9}, {5, 20000, cFirst + 3, 1}, {cFirst - 1, 4095, 2, 4097}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.OuterSent) + " " + std::to_string(c.InnerSent));
    // The outer answer is taken when the outer request is sent, before the inner one's is queued.
    Post(Client, HTTP, Text(c.OuterSent, 'o'), Text(c.OuterAnswered, 'p'),
         [&] { Post(Client, HTTP, Text(c.InnerSent, 'i'), Text(c.InnerAnswered, 'j')); });
    // And the next one after both.
    Post(Client, HTTP, Text(c.InnerSent % 97, 'n'), Text(c.OuterAnswered % 89, 'q'));
  }
  std::vector<std::thread> LThreads;
  for (int t = 0; t < 4; ++t)
    LThreads.emplace_back([&, t] {
      // Each thread has its own client and transport, so what the threads could still share lies
      // outside these objects. The checks inside Post may run here because the test framework
      // records failures from several threads.
      TKvSOAPClient* LClient = New<TKvSOAPClient>(nullptr);
      TKvTestHTTPClient* LHTTP = New<TKvTestHTTPClient>(nullptr);
      LClient->SetHTTPClient(LHTTP);
      LClient->InitSOAPEnv(u"https://127.0.0.1/EWS/Exchange.asmx", u"soap", cNamespaces, encNone);
      for (int i = 0; i < 12; ++i) {
        // Every third round is long, at another moment for each thread: thread 1 sends 32768 + 34
        // bytes in round 2, and thread 2 sends 5 + 6 = 11 in round 3.
        const size_t LSent = (i + t) % 3 == 0 ? cFirst + 17 * i : size_t(5 + i * t);
        // Long answers go to threads 1 and 3, for instance 6001 bytes in round 1 of thread 1. For
        // threads 0 and 2 the product is even and so never leaves 1.
        const size_t LAnswered = (i * t) % 4 == 1 ? 6000 + size_t(i) : size_t(3 + i);
        Post(LClient, LHTTP, Text(LSent, char('a' + t)), Text(LAnswered, char('k' + t)));
      }
      LClient->Free();
      LHTTP->Free();
    });
  for (std::thread& t : LThreads) t.join();
}

TEST_F(TSOAPClientTest, EncodingStyleAndDefaultNamespace) {
  struct TCase {
    TKvSOAPEncodingVersion Enc;
    const char* Attribute;
  } cases[] = {{encNone, ""},
               {encSOAP, " soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding\""},
               {enc2001, " soap:encodingStyle=\"http://www.w3.org/2001/12/soap-encoding\""}};
  for (const TCase& c : cases) {
    // The envelope namespace here is that of SOAP 1.2 in all three cases, so the attribute must
    // follow the encoding chosen and not the namespace.
    Client->InitSOAPEnv(u"http://x", u"soap",
                        {u"xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"", u"xmlns=\"urn:d\""}, c.Enc);
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"Op", u"");
    Answer(200, u"OK", Envelope("<OpResponse/>"));
    // An empty action and ctNoWait are passed here; with this transport the request is already
    // recorded when the call returns.
    r->Post(u"", ctNoWait, nullptr);
    EXPECT_EQ(HTTP->Sent.back().Body, std::string("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
                                                  " xmlns=\"urn:d\"><soap:Body") +
                                          c.Attribute + "><Op /></soap:Body></soap:Envelope>");
  }
}

TEST_F(TSOAPClientTest, ArgumentsAndReadingARequestBack) {
  TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:GetItem", u"");
  // Asking for a path that does not exist creates the elements along it, here m:ItemShape and
  // t:BaseShape inside it, and returns the last.
  TKvDOMElement* a = r->GetArgument(u"m:ItemShape/t:BaseShape");
  ASSERT_NE(a, nullptr);
  a->SetNodeValue(u"IdOnly");
  // The second lookup differs in case and must find the same element. The count of 1 below then
  // shows that no second m:ItemShape was added.
  EXPECT_EQ(r->GetArgument(u"M:ITEMSHAPE/t:baseshape"), a);
  EXPECT_EQ(r->GetRequest()->ElementCount(), 1);

  auto* doc = dynamic_cast<TKvSOAPClientRequest*>(KvDOMObjectOf(r.get()));
  ASSERT_NE(doc, nullptr);
  // Loading replaces the whole envelope, and body and operation are found anew in it. The body is
  // recognised in capitals and under a foreign prefix, and the name of the answer element follows
  // the loaded operation.
  doc->LoadXML(String(
      u"<e:Envelope xmlns:e=\"urn:e\"><e:Header/><e:BODY><x:Op xmlns:x=\"urn:x\"/></e:BODY>"
      u"</e:Envelope>"));
  EXPECT_EQ(doc->Body()->LocalName(), u"BODY");
  EXPECT_EQ(doc->Request()->QualifiedName(), u"x:Op");
  EXPECT_EQ(doc->ResponseElmName(), u"x:OpResponse");
}

// ---------------------------------------------------------------------------
// Posting: the HTTP side

TEST_F(TSOAPClientTest, RequestHeadersAndTheirLife) {
  TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:A", u"");
  r->SetContentType(u"text/xml; charset=utf-8");
  // Added in an order that is not alphabetical, so the check on positions below can tell added
  // order from sorted order.
  r->AddHttpHeader(u"X-Second", u"2");
  r->AddHttpHeader(u"X-First", u"1");
  Answer(200, u"OK", Envelope("<AResponse/>"));
  Answer(200, u"OK", Envelope("<AResponse/>"));
  // The action is given without quotes and goes out within quotes.
  r->Post(u"urn:act", ctSync, nullptr);
  r->Post(ctSync, nullptr);
  for (const TSentRequest& s : HTTP->Sent) {
    const std::string h = U8(s.HeaderText);
    SCOPED_TRACE(h);
    EXPECT_NE(h.find("Accept: text/xml; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(h.find("Accept-Encoding: identity, deflate\r\n"), std::string::npos);
    // Kept by the later post without an action.
    EXPECT_NE(h.find("SOAPAction: \"urn:act\"\r\n"), std::string::npos);
    // The second search leaves out the line end, since the last header's line need not have one.
    const size_t a = h.find("X-Second: 2\r\n"), b = h.find("X-First: 1");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
  }
  // The action sits in the client's custom headers, quotes included. That is how the later post
  // without an action still sends it, and other requests of this client would meet it there too.
  EXPECT_EQ(Client->RequestHeaders()->CustomHeaders()->Values(u"SOAPAction"), u"\"urn:act\"");
}

TEST_F(TSOAPClientTest, EventsInOrder) {
  std::vector<std::string> LLog;
  // Kept just to compare addresses; nothing is called through it, so it holds no reference.
  IKvSOAPRequest* LSeenRequest = nullptr;
  Client->SetOnRequest([&](TComponent* s, IKvSOAPRequest* q) {
    EXPECT_EQ(s, Client);
    LSeenRequest = q;
    LLog.push_back("request");
  });
  Client->SetOnResponse([&](TComponent* s, IKvSOAPResponse* p) {
    EXPECT_EQ(s, Client);
    LLog.push_back("response " + U8(p->GetResponse()->LocalName()));
  });
  TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:A", u"");
  KvQueryIntf<IKvSOAPRequestEx>(r.get())->SetOnHTTPResponseProc([&](IKvHTTPResponse* h) {
    LLog.push_back("http " + std::to_string(h->GetStatus().StatusCode));
  });
  Answer(200, u"OK", Envelope("<AResponse/>"));
  TIntf<IKvSOAPResponse> p = r->Post(ctSync, nullptr);
  // The request event comes before sending, the HTTP event once a status is there, and the
  // response event last, when the answer has been read.
  EXPECT_EQ(LLog, (std::vector<std::string>{"request", "http 200", "response AResponse"}));
  EXPECT_EQ(LSeenRequest, r.get());
  // A failing post fires no OnResponse.
  LLog.clear();
  Answer(500, u"Internal Server Error", Envelope("<AResponse/>"));
  // The body is a proper answer, but the status of 500 still makes the post fail. The HTTP event
  // has fired by then, as the log shows.
  EXPECT_THROW(r->Post(ctSync, nullptr), EKvHTTPException);
  EXPECT_EQ(LLog, (std::vector<std::string>{"request", "http 500"}));
}

// One row of the table: an answer as the server gives it, and what Post must make of it. Message
// counts just when Class is set, and Code just when the exception is an EKvHTTPException.
struct TPostCase {
  const char* Name;
  Word Status;
  String Reason;
  std::string Body;
  ExceptionClass Class;  // nil: a response
  String Message;
  Integer Code = 0;
};

std::string Padded(const std::string& AHead, size_t ASize) {
  // An envelope without the answer element, filled to ASize bytes with a comment.
  const std::string LStart = AHead + "<!--", LEnd = "-->" + Envelope("<Other/>");
  // ASize must be at least the length of start and end together, or the unsigned subtraction
  // wraps. The end is 105 bytes long, so for 255 and an empty head the comment holds 255 - 4 - 105
  // = 146 characters.
  return LStart + std::string(ASize - LStart.size() - LEnd.size(), 'x') + LEnd;
}

TEST_F(TSOAPClientTest, PostStatusAndBodyTable) {
  const std::string LFault = Envelope(
      "<s:Fault><faultcode>s:Server</faultcode><faultstring>Gone ü</faultstring>"
      "</s:Fault>");
  const std::string LAnswer = Envelope("<m:AResponse xmlns:m=\"urn:m\"/>");
  // The Body has no prefix and so no namespace, while its envelope has one. It is expected not to
  // count as the SOAP body.
  const std::string LNoBody = std::string("<s:Envelope xmlns:s=\"") + cSoap11 + "\"><Body/></s:Envelope>";
  const String cNotValid = u"The server did not return a valid SOAP response!";
  // The limit for quoting the data in the message lies between these two: 255 bytes are quoted,
  // 256 are not.
  const std::string L255 = Padded("", 255), L256 = Padded("", 256);
  // Each entity stands for ten of the one before. With a at 10 characters, b is 100 and h would be
  // 100 million, which is why the table's loop checks that the value read stays below 1000.
  const std::string LLaughs =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
      "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>" +
      Envelope("<AResponse>&h;</AResponse>");
  // With envelope, body and answer around them, the 1001 elements are well formed but nested too
  // deeply to be read. The answer is then treated like one that is no XML, so the reason phrase
  // becomes the message.
  std::string LDeep;
  for (int i = 0; i < 1001; ++i) LDeep += "<d>";
  for (int i = 0; i < 1001; ++i) LDeep += "</d>";
  LDeep = Envelope("<AResponse>" + LDeep + "</AResponse>");
  const std::string LCut = LAnswer.substr(0, LAnswer.size() / 2);
  const std::string LBOM = "\xEF\xBB\xBFnot XML: \xC3\xBC\xF0\x9F\x98\x80";

  // The rows show which finding wins. 401 and 403 come before the body, even if it holds a fault.
  // Otherwise a fault beats the status, so 200 with a fault still raises it. A missing body or
  // answer element is reported even with status 500. Text that cannot be read is itself the
  // message under 200, while under an error status the reason phrase is.
  const TPostCase cases[] = {
      {"500 fault", 500, u"Internal Server Error", LFault, EKvSOAPServerException::StaticClass(), u"Gone ü"},
      {"200 fault", 200, u"OK", LFault, EKvSOAPServerException::StaticClass(), u"Gone ü"},
      {"500 answer", 500, u"Internal Server Error", LAnswer, EKvHTTPException::StaticClass(),
       u"The SOAP Server returned error 500 (Internal Server Error)!", 500},
      {"404 answer", 404, u"Not Found", LAnswer, EKvHTTPException::StaticClass(),
       u"The SOAP Server returned error 404 (Not Found)!", 404},
      {"200 empty", 200, u"OK", "", EKvHTTPException::StaticClass(), u"The SOAP Server returned error 200 (OK)!", 200},
      {"empty no reason", 200, u"", "", Exception::StaticClass(), u"The SOAP Server did not return any data!"},
      {"401", 401, u"Unauthorized", LAnswer, EKvHTTPException::StaticClass(), u"Unauthorized", 401},
      {"403", 403, u"Forbidden", LFault, EKvHTTPException::StaticClass(), u"Forbidden", 403},
      {"no Body", 200, u"OK", LNoBody, Exception::StaticClass(),
       cNotValid + u"\r\nThe actual data returned was: \r\n" + U16(LNoBody)},
      {"no answer, 255 bytes", 200, u"OK", L255, Exception::StaticClass(),
       cNotValid + u"\r\nThe actual data returned was: \r\n" + U16(L255)},
      {"no answer, 256 bytes", 200, u"OK", L256, Exception::StaticClass(), cNotValid},
      {"no Body, status 500", 500, u"Internal Server Error", LNoBody, Exception::StaticClass(),
       cNotValid + u"\r\nThe actual data returned was: \r\n" + U16(LNoBody)},
      {"200 HTML", 200, u"OK", "<html><body>Sorry</body></html>", Exception::StaticClass(),
       u"<html><body>Sorry</body></html>"},
      {"502 HTML", 502, u"Bad Gateway", "<html><body>Sorry</body></html>", EKvHTTPException::StaticClass(),
       u"Bad Gateway", 502},
      {"200 text with BOM", 200, u"OK", LBOM, Exception::StaticClass(), u"not XML: ü😀"},
      {"200 cut off", 200, u"OK", LCut, Exception::StaticClass(), U16(LCut)},
      {"500 cut off", 500, u"Internal Server Error", LCut, EKvHTTPException::StaticClass(), u"Internal Server Error",
       500},
      // Read without expanding the entities: a normal answer for its status.
      {"500 billion laughs", 500, u"Internal Server Error", LLaughs, EKvHTTPException::StaticClass(),
       u"The SOAP Server returned error 500 (Internal Server Error)!", 500},
      {"200 billion laughs", 200, u"OK", LLaughs, nullptr, u""},
      {"500 nesting 1001", 500, u"Internal Server Error", LDeep, EKvHTTPException::StaticClass(),
       u"Internal Server Error", 500},
      {"200 answer", 200, u"OK", LAnswer, nullptr, u""},
  };
  for (const TPostCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Answer(c.Status, c.Reason, c.Body);
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:A", u"");
    try {
      TIntf<IKvSOAPResponse> p = r->Post(ctSync, nullptr);
      // Reached when Post returned, so a row that names an exception class fails here.
      EXPECT_EQ(c.Class, nullptr) << "a response";
      if (p) {
        EXPECT_EQ(p->GetResponse()->LocalName(), u"AResponse");
        EXPECT_LT(p->GetResponse()->GetNodeValue().size(), 1000u);
      }
    } catch (const Exception& e) {
      ASSERT_NE(c.Class, nullptr) << U8(e.Message());
      // Compares the names of the exact classes, so an EKvHTTPException does not pass for a plain
      // Exception.
      EXPECT_EQ(e.ClassName(), c.Class->ClassName());
      EXPECT_EQ(U8(e.Message()), U8(c.Message));
      if (auto* h = dynamic_cast<const EKvHTTPException*>(&e)) {
        EXPECT_EQ(h->ErrorCode(), c.Code);
      }
    }
  }
}

TEST_F(TSOAPClientTest, TextHTMLOverAValidEnvelopeIsParsed) {
  // The header calls the body HTML. The parser's result decides, not the content type, so the
  // envelope is still read as an answer.
  Answer(200, u"OK", Envelope("<AResponse><v>1</v></AResponse>"), u"Content-Type: text/html\r\n");
  TIntf<IKvSOAPResponse> p = Client->CreateRequest(u"m:A", u"")->Post(ctSync, nullptr);
  EXPECT_EQ(p->GetArgument(u"v")->GetNodeValue(), u"1");
}

// A response class that counts its objects, to show that Post makes the class it is given and
// leaves none behind. Its constructor takes the same stream and name as the base class and hands
// them on.
class TCountedResponse : public TKvSOAPResponse {
 public:
  KV_CLASS(TCountedResponse, TKvSOAPResponse, u"SOAPClientTest")
  TCountedResponse(TStream* AStream, const String& AName) : TKvSOAPResponse(AStream, AName) { ++Made; }
  ~TCountedResponse() override { ++Freed; }
  // Shared by the whole process and not reset, so a second test using this class would upset the
  // totals expected below.
  static inline int Made = 0, Freed = 0;
};

TEST_F(TSOAPClientTest, ResponseClassAndNothingLeftAfterAFailure) {
  Answer(200, u"OK", Envelope("<AResponse/>"));
  Answer(500, u"Internal Server Error", Envelope("<AResponse/>"));
  Answer(500, u"Internal Server Error", Envelope("<s:Fault><faultstring>x</faultstring></s:Fault>"));
  TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:A", u"");
  {
    // The block ends the first response's life, so that it is counted as freed before the totals
    // are read.
    TIntf<IKvSOAPResponse> p = r->Post(ctSync, TCountedResponse::StaticClass());
    EXPECT_NE(dynamic_cast<TCountedResponse*>(KvDOMObjectOf(p.get())), nullptr);
  }
  EXPECT_THROW(r->Post(ctSync, TCountedResponse::StaticClass()), EKvHTTPException);
  EXPECT_THROW(r->Post(ctSync, TCountedResponse::StaticClass()), EKvSOAPServerException);
  // Three made for three posts: the response object exists before a post is found to have failed.
  // Both failing posts must therefore free it on their way out.
  EXPECT_EQ(TCountedResponse::Made, 3);
  EXPECT_EQ(TCountedResponse::Freed, 3);
}

TEST_F(TSOAPClientTest, FaultFieldsInTheirLookupOrder) {
  // A row gives the inside of a fault and the four fields read from it. The 1.1 names win over the
  // 1.2 names. Failing those, code and text come from the detail, then the text from a message
  // element at any depth, and at last the code is "Server" and the text the fault's own markup. A
  // detail is given as markup, except that a lone CDATA section or mixed text comes as its plain
  // content.
  struct TCase {
    const char* Name;
    std::string Fault;
    String Code, String_, Actor, Detail;
  } cases[] = {
      {"1.1 fields",
       "<faultcode>s:Client</faultcode><faultstring>Bad</faultstring><faultactor>urn:a</faultactor>"
       "<detail><e>1</e></detail>",
       u"s:Client", u"Bad", u"urn:a", u"<detail><e>1</e></detail>"},
      {"detail fallbacks",
       "<detail><faultdetails><errorcode>E1</errorcode><message>M1</message></faultdetails>"
       "</detail>",
       u"E1", u"M1", u"", u"<detail><faultdetails><errorcode>E1</errorcode><message>M1</message></faultdetails></detail>"},
      {"any message", "<x><y><message>deep</message></y></x>", u"Server", u"deep", u"", u""},
      {"nothing", "<other>o</other>", u"Server", u"<other>o</other>", u"", u""},
      {"lone CDATA", "<faultstring>f</faultstring><detail><![CDATA[<b>raw</b>]]></detail>", u"Server", u"f", u"",
       u"<b>raw</b>"},
      {"CDATA and text", "<faultstring>f</faultstring><detail>t<![CDATA[c]]></detail>", u"Server", u"f", u"", u"tc"},
      {"empty detail", "<faultstring>f</faultstring><DETAIL a=\"1\"/>", u"Server", u"f", u"", u"<DETAIL a=\"1\" />"},
      {"1.2 names",
       "<s:Code><s:Value>s:Sender</s:Value></s:Code><s:Reason><s:Text xml:lang=\"en\">Why ü</s:Text>"
       "</s:Reason><s:Role>urn:r</s:Role><s:Detail><d>v</d></s:Detail>",
       u"s:Sender", u"Why ü", u"urn:r", u"<s:Detail><d>v</d></s:Detail>"},
      {"1.1 names first",
       "<faultcode>c11</faultcode><s:Code><s:Value>c12</s:Value></s:Code>"
       "<faultstring>s11</faultstring><s:Reason><s:Text>s12</s:Text></s:Reason>",
       u"c11", u"s11", u"", u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Answer(500, u"Internal Server Error", Envelope("<s:Fault>" + c.Fault + "</s:Fault>"));
    try {
      Client->CreateRequest(u"m:A", u"")->Post(ctSync, nullptr);
      ADD_FAILURE() << "no fault";
    } catch (const EKvSOAPServerException& e) {
      EXPECT_EQ(U8(e.FaultCode()), U8(c.Code));
      EXPECT_EQ(U8(e.FaultString()), U8(c.String_));
      EXPECT_EQ(U8(e.FaultActor()), U8(c.Actor));
      EXPECT_EQ(U8(e.Detail()), U8(c.Detail));
    }
  }
}

// A service's own code and back-off in the detail, as a throttled server
// sends them, ride on the fault.
TEST_F(TSOAPClientTest, AServiceCodeAndBackOffInTheDetailAreCarried) {
  const std::string LBusy =
      "<faultcode xmlns:a=\"urn:types\">a:ErrorServerBusy</faultcode>"
      "<faultstring xml:lang=\"en-US\">The server cannot service this request right now. Try again later."
      "</faultstring><detail><e:ResponseCode xmlns:e=\"urn:errors\">ErrorServerBusy</e:ResponseCode>"
      "<e:Message xmlns:e=\"urn:errors\">The server cannot service this request right now.</e:Message>"
      "<t:MessageXml xmlns:t=\"urn:types\"><t:Value Name=\"Policy\">EWS</t:Value>"
      "<t:Value Name=\"BackOffMilliseconds\">297749</t:Value></t:MessageXml></detail>";
  // Code and BackOff are what the fault must carry. Blanks around the code are trimmed, a back-off
  // that is missing or no number reads as 0, and a fault without a service code gives an empty
  // text, so callers must take 0 as "none given".
  const struct TCase {
    const char* Name;
    std::string Fault;
    const char* Code;
    Int64 BackOff;
  } cases[] = {
      {"busy with a back-off", LBusy, "ErrorServerBusy", 297749},
      {"a code without a back-off",
       "<faultstring>f</faultstring><detail><ResponseCode> ErrorInternalServerError </ResponseCode></detail>",
       "ErrorInternalServerError", 0},
      {"a back-off that is no number",
       "<faultstring>f</faultstring><detail><ResponseCode>ErrorServerBusy</ResponseCode><MessageXml>"
       "<Value Name=\"BackOffMilliseconds\">soon</Value></MessageXml></detail>",
       "ErrorServerBusy", 0},
      {"a plain fault", "<faultcode>s:Client</faultcode><faultstring>Bad</faultstring><detail><e>1</e></detail>", "",
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Answer(500, u"Internal Server Error", Envelope("<s:Fault>" + c.Fault + "</s:Fault>"));
    try {
      Client->CreateRequest(u"m:A", u"")->Post(ctSync, nullptr);
      ADD_FAILURE() << "no fault";
    } catch (const EKvSOAPServerException& e) {
      EXPECT_EQ(U8(e.ResponseCode()), c.Code);
      EXPECT_EQ(e.BackOffMilliseconds(), c.BackOff);
    }
  }
  // The fault's own fields stay as they were read.
  Answer(500, u"Internal Server Error", Envelope("<s:Fault>" + LBusy + "</s:Fault>"));
  try {
    Client->CreateRequest(u"m:A", u"")->Post(ctSync, nullptr);
    ADD_FAILURE() << "no fault";
  } catch (const EKvSOAPServerException& e) {
    // The fault code keeps its prefix, while the service's code from the detail has none. Filling
    // the extra fields must not replace the usual ones.
    EXPECT_EQ(U8(e.FaultCode()), "a:ErrorServerBusy");
    EXPECT_EQ(U8(e.FaultString()), "The server cannot service this request right now. Try again later.");
  }
}

// A huge answer's text reaches a message only as its first 4096
// characters, with how many were left out; a pair of surrogates at the cut
// stays whole or goes whole.
TEST_F(TSOAPClientTest, HugeServerTextsAreCutInMessages) {
  const std::string LHtml = "<html>" + std::string(6 * 1024 * 1024, 'x') + "</html>";
  // The emoji takes two UTF-16 units, numbers 4096 and 4097, so a cut after 4096 units would split
  // it. Both go, leaving 4095 characters, and the note counts 2 + 100 = 102 left out.
  const std::string LEmojiAtTheCut = std::string(4095, 'a') + "\xF0\x9F\x98\x80" + std::string(100, 'b');
  // Kept and Left count UTF-16 units, not bytes. In the third row the markup is 3 + 9000 + 4 =
  // 9007 units long, so 4911 are left out.
  const struct TCase {
    const char* Name;
    Word Status;
    std::string Body;
    std::string Start;  // of the message
    size_t Kept;        // characters before the note
    size_t Left;
  } cases[] = {
      {"6 MiB of HTML", 200, LHtml, "<html>xxx", 4096, LHtml.size() - 4096},
      {"a fault string of 1 MiB", 500,
       Envelope("<s:Fault><faultstring>" + std::string(1024 * 1024, 'f') + "</faultstring></s:Fault>"), "fff", 4096,
       1024 * 1024 - 4096},
      {"a fault of nothing but markup", 500,
       Envelope("<s:Fault><x>" + std::string(9000, 'y') + "</x></s:Fault>"), "<x>yyy", 4096, 9007 - 4096},
      {"a surrogate pair at the cut", 500,
       Envelope("<s:Fault><faultstring>" + LEmojiAtTheCut + "</faultstring></s:Fault>"), "aaa", 4095, 2 + 100},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Answer(c.Status, u"OK", c.Body);
    std::string LMessage;
    try {
      Client->CreateRequest(u"m:A", u"")->Post(ctSync, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      LMessage = U8(e.Message());
      // The message is the kept part and the note, nothing else. For the surrogate pair that is
      // 4095 + 5 + 3 + 26 = 4129 units.
      EXPECT_EQ(e.Message().size(), c.Kept + String(u"... (").size() + IntToStr(static_cast<int64_t>(c.Left)).size() +
                                        String(u" more characters left out)").size());
    }
    // Searching backwards from position 0 can match at 0 alone, which makes this a test of how the
    // message starts.
    EXPECT_EQ(LMessage.rfind(c.Start, 0), 0u) << LMessage.substr(0, 40);
    const std::string LNote = "... (" + std::to_string(c.Left) + " more characters left out)";
    // Stops the test when the message is shorter than the note, since the subtraction below would
    // wrap.
    ASSERT_GE(LMessage.size(), LNote.size());
    EXPECT_EQ(LMessage.substr(LMessage.size() - LNote.size()), LNote);
  }
  // A text of the limit is kept whole.
  Answer(200, u"OK", std::string(4096, 'z'));
  try {
    Client->CreateRequest(u"m:A", u"")->Post(ctSync, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(U8(e.Message()), std::string(4096, 'z'));
  }
}

// ---------------------------------------------------------------------------
// The client component

TEST(SOAPClientComponent, BindingAndTheDefaultClients) {
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  TComponent* LPlain = New<TComponent>(nullptr);
  try {
    c->SetHTTPClient(LPlain);
    ADD_FAILURE() << "bound a plain component";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The Provided HTTP Client must implement the IKvHTTPClient interface!");
  }
  // The refused component must not have been bound, not even in part.
  EXPECT_EQ(c->HTTPClient(), nullptr);
  LPlain->Free();
  // Reading the error-dialog parent makes no client; the credentials make the WinINet one.
  EXPECT_EQ(c->ErrorDlgParent(), nullptr);
  EXPECT_EQ(c->HTTPClient(), nullptr);
  ASSERT_NE(c->Credentials(), nullptr);
  EXPECT_NE(dynamic_cast<TKvWinINetClient*>(c->HTTPClient()), nullptr);
  // The client made on demand is owned by the SOAP client, which marks it as one to be freed when
  // another is bound.
  EXPECT_EQ(c->HTTPClient()->Owner(), c);
  // Its address serves as a recognisable parent handle; the value is not used.
  int LDummy = 0;
  c->SetErrorDlgParent(&LDummy);
  EXPECT_EQ(c->ErrorDlgParent(), &LDummy);
  // The SOAP client answers for its HTTP client's interface.
  EXPECT_EQ(KvQueryIntf<IKvHTTPClient>(static_cast<TComponent*>(c))->GetAsComponent(), c->HTTPClient());

  // Binding another client frees the one it made; an outside client is watched.
  TKvTestHTTPClient* LOutside = New<TKvTestHTTPClient>(nullptr);
  c->SetHTTPClient(LOutside);
  EXPECT_EQ(c->HTTPClient(), LOutside);
  // The parent belonged to the WinINet client that was just replaced, and the test transport has
  // no such setting.
  EXPECT_EQ(c->ErrorDlgParent(), nullptr);
  LOutside->Free();
  // The SOAP client notices that the outside client was freed and drops its pointer, so the Free
  // below does not touch a dead object.
  EXPECT_EQ(c->HTTPClient(), nullptr);
  c->Free();

  TKvSOAPClient* n = New<TKvSOAPClient>(nullptr);
  // Has to be set before something makes the HTTP client. Setting the authentication is what makes
  // it here, and the flag decides for WinHTTP instead of WinINet.
  n->SetNTService(true);
  n->SetAuthentication(authBasic);
  EXPECT_NE(dynamic_cast<TKvWinHTTPClient*>(n->HTTPClient()), nullptr);
  EXPECT_EQ(n->Authentication(), authBasic);
  // Only WinINet has an error-dialog parent.
  n->SetErrorDlgParent(&LDummy);
  EXPECT_EQ(n->ErrorDlgParent(), nullptr);
  n->Free();
}

TEST(SOAPClientComponent, DesignTimeMakesNoClientAndTheInterface) {
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  // While designing, none of the calls below may create an HTTP client, though the same calls
  // would do so otherwise. They answer null, and callers at design time must expect that.
  c->SetDesigning(true);
  EXPECT_FALSE(c->GetHTTPClientIntf());
  EXPECT_EQ(c->Credentials(), nullptr);
  EXPECT_EQ(c->RequestHeaders(), nullptr);
  EXPECT_EQ(c->HTTPClient(), nullptr);
  c->SetDesigning(false);
  // Through its interface, as the session reaches it.
  TIntf<IKvSOAPClient> i = KvQueryIntf<IKvSOAPClient>(static_cast<TComponent*>(c));
  ASSERT_TRUE(i);
  i->InitSOAPEnv(u"http://x", u"soap", cNamespaces, encNone);
  EXPECT_EQ(i->CreateRequest(u"m:A", u"")->GetEnvelope()->QualifiedName(), u"soap:Envelope");
  i = nullptr;  // a component's interface does not keep it alive
  c->Free();
}

TEST(SOAPClientComponent, RequestOutlivesItsClient) {
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  c->InitSOAPEnv(u"http://x", u"soap", cNamespaces, encNone);
  TIntf<IKvSOAPRequest> r = c->CreateRequest(u"m:A", u"");
  EXPECT_EQ(r->GetClient(), c);
  c->Free();
  // The request holds a reference to its client that is cleared when the client is freed, so it
  // can be asked at any time and a later post fails with a message instead of using the freed
  // client.
  EXPECT_EQ(r->GetClient(), nullptr);
  try {
    r->Post(ctSync, nullptr);
    ADD_FAILURE() << "posted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassType(), Exception::StaticClass());
    EXPECT_EQ(e.Message(), u"The SOAPClient already has been destroyed!");
  }
  // The envelope stays readable.
  EXPECT_EQ(r->GetRequest()->QualifiedName(), u"m:A");
}

// ---------------------------------------------------------------------------
// Security headers

const TGUID cAsciiGUID = TGUID::Parse("{34333231-3635-3837-3930-616263646566}");  // bytes "1234567890abcdef"

// Three GUIDs in turn, the nonce's last.
void FixSeams(TDateTime AUTC) {
  // The clock answers local time, so the code under test has to convert back to UTC. The time is
  // captured by value because the function outlives this call.
  KvSetSOAPClock([AUTC] { return TTimeZone::Local().ToLocalTime(AUTC); });
  // Held through a shared pointer, so copies of the function go on counting together.
  auto LCount = std::make_shared<int>(0);
  KvSetSOAPGUIDSource([LCount] {
    TGUID g = cAsciiGUID;
    // The first call ends the GUID in 31 and the second in 32; these become the ids of the time
    // stamp and the token. From the third call on the GUID is unchanged, and its bytes are the
    // readable text the digest checks use as the nonce. Another GUID drawn before the nonce would
    // break them.
    if (++*LCount < 3) g.D4[7] = static_cast<uint8_t>(0x30 + *LCount);
    return g;
  });
}

std::string Hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  // The loop variable is unsigned, since a plain char may be negative from 0x80 on and would index
  // before the table. The byte 0xC3 gives "c3".
  for (unsigned char c : s) r += {d[c >> 4], d[c & 15]};
  return r;
}

std::vector<String> ChildNames(TKvDOMElement* AElement) {
  std::vector<String> r;
  // Takes direct child elements alone, in document order and with their prefixes, so the tests
  // check both the order and the prefix used.
  for (TKvDOMElement* e = AElement->FirstElement(); e; e = e->NextElement()) r.push_back(e->QualifiedName());
  return r;
}

TEST_F(TSOAPClientTest, UsernameTokenOrderDigestAgainstThreeOracles) {
  // The time has a fraction of a second, 5.678, to show that the texts in the header drop it and
  // do not round up to 06.
  const TDateTime LUTC(EncodeDate(2024, 1, 2).Value + (3 * 3600 + 4 * 60 + 5.678) / 86400.0);
  const String LPassword = u"pässwörd 😀";
  // Clock and GUIDs must be fixed before the tokens are added, because their values are written
  // into the header at that moment.
  FixSeams(LUTC);
  TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:A", u"");
  // The fourth argument asks for the time stamp. The second call passes false and so gets a token
  // alone.
  r->AddUsernameToken(wsseOasis200401, u"user", LPassword, true, wssePasswordDigest);
  r->AddUsernameToken(wsse200306, u"other", u"pw", false, wssePasswordText);
  TKvDOMElement* h = r->GetHeader();
  // Each call adds its own Security element, here in two different versions of the namespace.
  ASSERT_EQ(h->ElementCount(), 2);
  TKvDOMElement* s = h->FirstElement();
  EXPECT_EQ(s->QualifiedName(), u"wsse:Security");
  EXPECT_EQ(s->NamespaceURI(), SOAPWSSeArr[wsseOasis200401]);
  EXPECT_EQ(ChildNames(s), (std::vector<String>{u"wsu:Timestamp", u"wsse:UsernameToken"}));
  TKvDOMElement* ts = s->FirstElement();
  EXPECT_EQ(ChildNames(ts), (std::vector<String>{u"wsu:Created", u"wsu:Expires"}));
  EXPECT_EQ(ts->GetAttribute(u"wsu:Id"), u"Timestamp-34333231-3635-3837-3930-616263646531");
  EXPECT_EQ(ts->FirstElement()->GetNodeValue(), u"2024-01-02T03:04:05Z");
  // The window is five minutes long, starting at Created.
  EXPECT_EQ(ts->LastElement()->GetNodeValue(), u"2024-01-02T03:09:05Z");
  TKvDOMElement* tok = s->LastElement();
  EXPECT_EQ(tok->GetAttribute(u"wsu:Id"), u"SecurityToken-34333231-3635-3837-3930-616263646532");
  EXPECT_EQ(ChildNames(tok),
            (std::vector<String>{u"wsse:Username", u"wsse:Password", u"wsse:Nonce", u"wsu:Created"}));
  TKvDOMElement* pw = tok->ElementByName(u"wsse:Password", TKvDOMSelectOptions{soRaise});
  EXPECT_EQ(pw->GetAttribute(u"Type"),
            u"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
  const String LNonce = tok->ElementByName(u"wsse:Nonce", TKvDOMSelectOptions{soRaise})->GetNodeValue();
  const String LCreated = tok->LastElement()->GetNodeValue();
  EXPECT_EQ(LCreated, u"2024-01-02T03:04:05Z");
  const std::string LDigest = U8(pw->GetNodeValue());

  // Python: the nonce is the GUID's bytes_le; the digest from hashlib; zeep's token writes the same Password.
  const std::string LPy = RunCommand(
      "/usr/bin/python3 -c '\n"
      "import base64, hashlib, uuid, datetime, sys\n"
      "from zeep.wsse.username import UsernameToken\n"
      "n = uuid.UUID(\"34333231-3635-3837-3930-616263646566\").bytes_le\n"
      "pw = bytes.fromhex(sys.argv[1]).decode(\"utf-8\")\n"
      "c = \"2024-01-02T03:04:05Z\"\n"
      "print(base64.b64encode(n).decode())\n"
      "print(base64.b64encode(hashlib.sha1(n + c.encode() + pw.encode(\"utf-8\")).digest()).decode())\n"
      "t = UsernameToken(\"user\", pw, use_digest=True, nonce=n.decode(\"ascii\"),\n"
      "    created=datetime.datetime(2024, 1, 2, 3, 4, 5), zulu_timestamp=True)\n"
      "e = t._create_password_digest()\n"
      "print(e[0].text + \" \" + e[2].text)\n"
      "' " +
      Hex(U8(LPassword)));
  // Splits the output into lines. RunCommand dropped the last line end, so the last piece ends
  // where the text ends, and p then passes the size and stops the loop. The lines are the nonce,
  // the digest from hashlib, and the password and creation time from zeep.
  std::vector<std::string> LLines;
  for (size_t p = 0, q; p <= LPy.size(); p = q + 1) {
    q = LPy.find('\n', p);
    if (q == std::string::npos) q = LPy.size();
    LLines.push_back(LPy.substr(p, q - p));
  }
  ASSERT_EQ(LLines.size(), 3u) << LPy;
  EXPECT_EQ(U8(LNonce), LLines[0]);
  EXPECT_EQ(LDigest, LLines[1]);
  // Created is compared with the digest because it is part of the input: the token must show the
  // very text that was hashed.
  EXPECT_EQ(LDigest + " " + U8(LCreated), LLines[2]);

  // openssl over the same input bytes.
  char LName[] = "/tmp/kvsoapdigestXXXXXX";
  // mkstemp creates the file and writes its name into the array. The descriptor is not needed
  // further, since the file is opened again by name.
  const int fd = mkstemp(LName);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The block closes the stream, so all bytes are in the file before openssl reads it.
    std::ofstream o(LName, std::ios::binary);
    // The digest is taken over the nonce's raw bytes, not their Base64 text, then the creation
    // time as sent, then the password in UTF-8.
    o << "1234567890abcdef" << U8(LCreated) << U8(LPassword);
  }
  EXPECT_EQ(LDigest, RunCommand(std::string("openssl dgst -sha1 -binary ") + LName + " | base64"));
  std::remove(LName);

  // The second token: its own Security header, the password as text, no nonce, no time stamp.
  TKvDOMElement* s2 = h->LastElement();
  EXPECT_EQ(s2->NamespaceURI(), SOAPWSSeArr[wsse200306]);
  TKvDOMElement* tok2 = s2->FirstElement();
  EXPECT_EQ(ChildNames(s2), (std::vector<String>{u"wsse:UsernameToken"}));
  // A password sent as text has no nonce but still has its creation time. Its Type is the short
  // prefixed name and not the long URI of the other version.
  EXPECT_EQ(ChildNames(tok2), (std::vector<String>{u"wsse:Username", u"wsse:Password", u"wsu:Created"}));
  EXPECT_EQ(tok2->ElementByName(u"wsse:Password", TKvDOMSelectOptions{soRaise})->GetAttribute(u"Type"),
            u"wsse:PasswordText");

  // On the wire: the literal soap:mustUnderstand and the declarations on each Security element.
  Answer(200, u"OK", Envelope("<AResponse/>"));
  r->Post(ctSync, nullptr);
  const std::string LSent = HTTP->Sent.back().Body;
  // The attribute is looked for with the client's alias as its prefix, and both namespace
  // declarations must stand on the Security element itself, before the attribute.
  EXPECT_NE(LSent.find("<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
                       "oasis-200401-wss-wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/"
                       "01/oasis-200401-wss-wssecurity-utility-1.0.xsd\" soap:mustUnderstand=\"1\">"),
            std::string::npos)
      << LSent;
  EXPECT_NE(LSent.find("<wsse:Password Type=\"wsse:PasswordText\">pw</wsse:Password>"), std::string::npos) << LSent;
}

// On a host away from UTC: a zoneless text must not move the window by the host's offset.
TEST_F(TSOAPClientTest, UsernameTokenTimeFormats) {
  const char* LOld = std::getenv("TZ");
  // Copied before setenv, which may make the pointer from getenv invalid.
  const std::string LSaved = LOld ? LOld : "";
  // A zone that is two and a half hours behind UTC on this July day, so an offset left in by
  // mistake would show, also in the minutes.
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  const TDateTime LUTC(EncodeDate(2024, 7, 2).Value + (23 * 3600 + 30 * 60) / 86400.0);
  struct TCase {
    int Format;  // -1: the overload without a format
    String Created, Expires;
  } cases[] = {{-1, u"2024-07-02T23:30:00Z", u"2024-07-02T23:35:00Z"},
               {tzfUTC, u"2024-07-02T23:30:00Z", u"2024-07-02T23:35:00Z"},
               {tzfNA, u"2024-07-02T23:30:00.000", u"2024-07-02T23:35:00.000"},
               {tzfOffset, u"2024-07-02T21:00:00.000-02:30", u"2024-07-02T21:05:00.000-02:30"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Format);
    // Called again for each case, which starts the count of GUIDs anew. The clock converts with
    // the zone now in force, so 23:30 UTC reaches the client as 21:00.
    FixSeams(LUTC);
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:A", u"");
    if (c.Format < 0)
      r->AddUsernameToken(wsseOasis200401, u"u", u"p", true, wssePasswordText);
    else
      r->AddUsernameToken(wsseOasis200401, u"u", u"p", true, wssePasswordText, TKvTimeZoneFormat(c.Format));
    TKvDOMElement* LStamp = r->GetHeader()->FirstElement()->FirstElement();
    EXPECT_EQ(U8(LStamp->FirstElement()->GetNodeValue()), U8(c.Created));
    EXPECT_EQ(U8(LStamp->LastElement()->GetNodeValue()), U8(c.Expires));
    // The token's creation time, its last element, has to use the same format as the time stamp's.
    // Without a zone in the text it still gives the UTC time, 23:30, as the tzfNA row expects.
    EXPECT_EQ(U8(r->GetHeader()->FirstElement()->LastElement()->LastElement()->GetNodeValue()), U8(c.Created));
  }
  // A variable that was not set before is removed again, not set to an empty text, as the two need
  // not mean the same zone.
  if (LOld)
    setenv("TZ", LSaved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(TSOAPClientTest, AddressingOrderAndTheReturnedId) {
  KvSetSOAPGUIDSource([] { return TGUID::Parse("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"); });
  TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:A", u"");
  // With an empty reply address the header names the anonymous role of the addressing version
  // instead. The returned id is the bare GUID without braces, while the header's MessageID puts
  // "urn:uuid:" before it.
  const String LId = r->AddAddressing(wsa200408, u"urn:action", u"https://to/ews", u"");
  EXPECT_EQ(LId, u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  TKvDOMElement* h = r->GetHeader();
  EXPECT_EQ(ChildNames(h), (std::vector<String>{u"wsa:Action", u"wsa:MessageID", u"wsa:ReplyTo", u"wsa:To"}));
  EXPECT_EQ(h->FirstElement()->NextElement()->GetNodeValue(), u"urn:uuid:" + LId);
  EXPECT_EQ(h->FirstElement()->NextElement()->NextElement()->FirstElement()->GetNodeValue(),
            u"http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous");
  // The prefix is declared on the envelope and not on each header element.
  EXPECT_EQ(r->GetEnvelope()->GetAttribute(u"xmlns:wsa"), u"http://schemas.xmlsoap.org/ws/2004/08/addressing");
  r->AddAddressing(wsa200408, u"a", u"t", u"urn:reply");
  // A second call adds four more elements and does not replace the first ones. The last is then
  // wsa:To, so the element before it is the new wsa:ReplyTo.
  EXPECT_EQ(h->ElementCount(), 8);
  EXPECT_EQ(h->LastElement()->PreviousElement()->FirstElement()->GetNodeValue(), u"urn:reply");
}

using KvLogTest::TLogCapture;

std::string Base64(const std::string& s) { return KvEncodeBase64(AnsiString(s.c_str())).Bytes(); }

TEST_F(TSOAPClientTest, NoSecretReachesTheLogOverTheCannedTransport) {
  // Has to exist before the first request, so that whatever the client logs from then on is
  // caught.
  TLogCapture LCapture;
  const String LPassword = u"S3cret-\u00fc-\U0001F600";
  const std::string LBasic = "Basic " + Base64("alice:" + U8(LPassword));
  // The password is looked for as plain UTF-8, in Base64, and as part of the Basic credentials,
  // with the 6 characters of "Basic " cut off so that the encoded part alone is searched.
  std::vector<std::string> LSecrets = {U8(LPassword), Base64(U8(LPassword)), LBasic.substr(6)};
  for (TKvSOAPWSSePasswordType t : {wssePasswordText, wssePasswordDigest}) {
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:A", u"");
    r->AddUsernameToken(wsseOasis200401, u"alice", LPassword, true, t);
    r->AddHttpHeader(u"Authorization", U16(LBasic));
    Answer(200, u"OK", Envelope("<AResponse/>"));
    // Two answers for each password type, a good one and a fault, so the path through an exception
    // is covered as well. Two types with two posts make the four requests expected below.
    Answer(500, u"Internal Server Error", Envelope("<s:Fault><faultstring>no</faultstring></s:Fault>"));
    r->Post(u"urn:a", ctSync, nullptr);
    EXPECT_THROW(r->Post(u"urn:a", ctSync, nullptr), EKvSOAPServerException);
  }
  ASSERT_EQ(HTTP->Sent.size(), 4u);
  for (const TSentRequest& s : HTTP->Sent) {
    // The secrets went out: the test looks for what was really sent.
    EXPECT_NE(U8(s.HeaderText).find(LBasic), std::string::npos);
    const size_t p = s.Body.find("PasswordDigest\">");
    // The digest follows the 16 characters searched for. It is 28 characters long, the Base64 form
    // of the 20 bytes of a SHA-1.
    if (p != std::string::npos) LSecrets.push_back(s.Body.substr(p + 16, 28));
  }
  // Three from the start and one for each of the two posts with a digest. Any other number would
  // mean that the digests were not found and that the search below proves less than it should.
  ASSERT_EQ(LSecrets.size(), 5u);
  LCapture.ExpectNone(LSecrets);
}

TEST(SOAPClientSecrets, NoSecretReachesTheLogOverWinINetWithBasic) {
  KvNetTest::TLoopbackServer LSrv;
  ASSERT_GT(LSrv.Port(), 0);
  TLogCapture LCapture;
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  c->InitSOAPEnv(u"http://127.0.0.1:" + IntToStr(LSrv.Port()) + u"/basic", u"soap", cNamespaces, encNone);
  // Setting the authentication makes the default HTTP client, which is the WinINet one as the
  // client is not marked as a service. The user name and password then go to that client's
  // credentials.
  c->SetAuthentication(authBasic);
  c->Credentials()->SetUserName(u"user");
  c->Credentials()->SetPassword(u"pass");
  const String LToken = u"Tok3n-\u00e4\u00f6-secret";
  std::string LSeen;
  TIntf<IKvSOAPRequest> r = c->CreateRequest(u"m:A", u"");
  r->AddUsernameToken(wsseOasis200401, u"user", LToken, true, wssePasswordText);
  // The peer answers "welcome" once Basic passed: a body that is no XML, as the message.
  try {
    r->Post(u"urn:a", ctSync, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    LSeen = U8(e.Message());
  }
  // This text is the proof that the credentials were really sent and accepted; without it an
  // unused password would be absent from the log for the wrong reason.
  EXPECT_EQ(LSeen, "welcome");
  // Freed before the log is searched, so what is logged while the client is taken down counts too.
  c->Free();
  LCapture.ExpectNone({U8(LToken), Base64(U8(LToken)), "user:pass", Base64("user:pass")});
}

}  // namespace
