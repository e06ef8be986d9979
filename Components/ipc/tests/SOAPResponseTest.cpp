// The parsed response envelope: versions, prefixes, faults, and what a
// response that cannot be read leaves behind.
#include <gtest/gtest.h>

#include "uKvIPCLibrary.h"
#include "uKvSOAPTypes.h"

namespace {

using namespace Korvane;

// The caller owns the returned stream and has to free it. An empty text skips the write, so the
// stream stays at length zero. Writing leaves the position behind the text, hence the rewind
// before a reader gets it.
TKvStringStream* StreamOf(const std::string& AText) {
  TKvStringStream* s = TKvStringStream::Create(CP_UTF8, 256);
  if (!AText.empty()) s->WriteBuffer(AText.data(), static_cast<Int64>(AText.size()));
  s->SetPosition(0);
  return s;
}

// Builds the response through a class reference, so a test can hand in a descendant and have its
// constructor run. A failure reaches the caller as the exception the constructor raised; on
// success the returned interface is what keeps the object alive.
TIntf<IKvSOAPResponse> Parse(const std::string& AText, const String& AName,
                             TKvSOAPResponseClass AClass = TKvSOAPResponse::StaticClass()) {
  TKvStringStream* s = StreamOf(AText);
  try {
    TKvSOAPResponse* r = KvCreate<TKvSOAPResponse>(AClass, static_cast<TStream*>(s), AName);
    // The stream goes before the response is used, so everything the tests read afterwards has to
    // come from what the constructor built.
    s->Free();
    return KvQueryIntf<IKvSOAPResponse>(r);
  } catch (...) {
    s->Free();
    // Rethrown bare to keep the exception's own class, which the tests match.
    throw;
  }
}

const std::string cSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string cSoap12 = "http://www.w3.org/2003/05/soap-envelope";

TEST(SOAPResponse, VersionsAndPrefixesReadAlike) {
  struct TCase {
    const char* Name;
    std::string Text;
    // The prefix in the asked name need not be the document's: the third case asks for p:AResponse
    // and finds z:AResponse, the fourth asks with a prefix for an element that has none.
    const char16_t* ElmName;
  } cases[] = {
      {"1.1", "<soap:Envelope xmlns:soap=\"" + cSoap11 + "\"><soap:Header><h/></soap:Header><soap:Body><m:AResponse xmlns:m=\"urn:m\"><m:X>1</m:X>"
                                                         "</m:AResponse></soap:Body></soap:Envelope>",
       u"m:AResponse"},
      {"1.2", "<env:Envelope xmlns:env=\"" + cSoap12 + "\"><env:Header/><env:Body><AResponse><m:X xmlns:m=\"urn:m\">1</m:X></AResponse></env:Body>"
                                                       "</env:Envelope>",
       u"AResponse"},
      // The root's local name in another case, any namespace: Header and
      // Body are looked up in that namespace.
      {"ENVELOPE",
       "<q:ENVELOPE xmlns:q=\"urn:other\"><q:Header/><q:Body><z:AResponse xmlns:z=\"urn:z\">"
       "<m:X xmlns:m=\"urn:m\">1</m:X></z:AResponse></q:Body></q:ENVELOPE>",
       u"p:AResponse"},
      {"default namespace", "<Envelope xmlns=\"" + cSoap11 + "\"><Header/><Body><AResponse xmlns=\"urn:a\"><m:X xmlns:m=\"urn:m\">1</m:X>"
                                                             "</AResponse></Body></Envelope>",
       u"anything:AResponse"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntf<IKvSOAPResponse> r = Parse(c.Text, c.ElmName);
    EXPECT_FALSE(r->GetIsFault());
    EXPECT_TRUE(r->HasHeader());
    ASSERT_NE(r->GetHeader(), nullptr);
    EXPECT_EQ(r->GetHeader()->LocalName(), u"Header");
    EXPECT_EQ(r->GetBody()->LocalName(), u"Body");
    EXPECT_EQ(r->GetResponse()->LocalName(), u"AResponse");
    // The root keeps the case it was written in. Comparing with a std::string compares the text;
    // two char pointers would compare addresses.
    EXPECT_EQ(r->GetEnvelope()->LocalName(), c.Name == std::string("ENVELOPE") ? u"ENVELOPE" : u"Envelope");
    EXPECT_EQ(r->GetArgument(u"m:X")->GetNodeValue(), u"1");
    EXPECT_TRUE(r->HasArgument(u"m:X"));
    EXPECT_FALSE(r->HasArgument(u"m:Y"));
    // A missing argument raises here but only answers false in HasArgument, so code that may lack
    // an argument has to ask first.
    EXPECT_THROW(r->GetArgument(u"m:Y"), EKvDomNotFound);
  }
}

TEST(SOAPResponse, FaultBesideTheAnswerAndNoHeader) {
  TIntf<IKvSOAPResponse> r =
      Parse("<s:Envelope xmlns:s=\"" + cSoap11 +
                "\"><s:Body><AResponse/><s:Fault><faultcode>s:Client</faultcode></s:Fault></s:Body></s:Envelope>",
            u"AResponse");
  // The Fault wins although AResponse stands before it in the Body, and GetResponse then hands out
  // the Fault element.
  EXPECT_TRUE(r->GetIsFault());
  EXPECT_EQ(r->GetResponse()->LocalName(), u"Fault");
  EXPECT_FALSE(r->HasHeader());
  // A missing header is a null pointer, not an exception, unlike a missing Body or argument.
  EXPECT_EQ(r->GetHeader(), nullptr);
  // A Fault in another namespace than the envelope's is no fault.
  TIntf<IKvSOAPResponse> n = Parse("<s:Envelope xmlns:s=\"" + cSoap11 +
                                       "\"><s:Body><x:Fault xmlns:x=\"urn:x\"/><AResponse/></s:Body></s:Envelope>",
                                   u"AResponse");
  EXPECT_FALSE(n->GetIsFault());
  EXPECT_EQ(n->GetResponse()->LocalName(), u"AResponse");
}

TEST(SOAPResponse, WhatCannotBeReadRaises) {
  try {
    Parse("<s:Envelop xmlns:s=\"" + cSoap11 + "\"><s:Body/></s:Envelop>", u"A");
    FAIL() << "no exception";
  } catch (const EKvSOAPException& e) {
    EXPECT_EQ(e.Message(), u"The response returned by the server is not a valid SOAP response!");
    EXPECT_EQ(e.ClassType(), EKvSOAPException::StaticClass());
  }
  // No Body in the envelope's namespace, no answer element.
  EXPECT_THROW(Parse("<s:Envelope xmlns:s=\"" + cSoap11 + "\"><Body><A/></Body></s:Envelope>", u"A"),
               EKvDomNotFound);
  EXPECT_THROW(Parse("<s:Envelope xmlns:s=\"" + cSoap11 + "\"><s:Body><B/></s:Body></s:Envelope>", u"A"),
               EKvDomNotFound);
  // Empty, cut off or unclosed text is only required to raise some Exception; the class is left
  // open, unlike for the missing Body and answer above.
  EXPECT_THROW(Parse("", u"A"), Exception);
  EXPECT_THROW(Parse("<", u"A"), Exception);
  EXPECT_THROW(Parse("<s:Envelope xmlns:s=\"" + cSoap11 + "\"><s:Body><A>", u"A"), Exception);
}

// A raising descendant: what its base constructor built must go with it
// (LeakSanitizer sees every node otherwise).
class TRaisingResponse : public TKvSOAPResponse {
 public:
  KV_CLASS(TRaisingResponse, TKvSOAPResponse, u"SOAPResponseTest")
  TRaisingResponse(TStream* AStream, const String& AName) : TKvSOAPResponse(AStream, AName) {
    // The base constructor has finished here, so the throw makes the language run the base's
    // destructor but not this class's own.
    throw EKvSOAPClientException(u"refused");
  }
};

// Notes the element the base has already found when its own constructor body runs, and counts
// destructor calls. The destructor does not run when the base constructor raises, because the
// object was never complete, so the Missing case leaves Freed alone.
class TCheckedResponse : public TKvSOAPResponse {
 public:
  KV_CLASS(TCheckedResponse, TKvSOAPResponse, u"SOAPResponseTest")
  TCheckedResponse(TStream* AStream, const String& AName) : TKvSOAPResponse(AStream, AName) {
    Seen = Response()->LocalName();
  }
  ~TCheckedResponse() override { ++Freed; }
  String Seen;
  static inline int Freed = 0;
};

TEST(SOAPResponse, DescendantsThroughTheVirtualConstructor) {
  const std::string LText = "<s:Envelope xmlns:s=\"" + cSoap11 + "\"><s:Body><AResponse><Big>" +
                            std::string(4000, 'x') + "</Big></AResponse></s:Body></s:Envelope>";
  EXPECT_THROW(Parse(LText, u"AResponse", TRaisingResponse::StaticClass()), EKvSOAPClientException);
  // The base's own failures in a descendant also leave nothing.
  EXPECT_THROW(Parse(LText, u"Missing", TCheckedResponse::StaticClass()), EKvDomNotFound);
  const int LBefore = TCheckedResponse::Freed;
  {
    TIntf<IKvSOAPResponse> r = Parse(LText, u"AResponse", TCheckedResponse::StaticClass());
    // c is borrowed from r and must not be freed; the cast gives null if another class was built.
    auto* c = dynamic_cast<TCheckedResponse*>(KvDOMObjectOf(r.get()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Seen, u"AResponse");
  }
  // Freed by its last reference.
  EXPECT_EQ(TCheckedResponse::Freed, LBefore + 1);
  // A class outside the hierarchy is refused.
  EXPECT_THROW(Parse(LText, u"AResponse", TKvDOMDocument::StaticClass()), EInvalidOperation);
}

TEST(SOAPTypes, TablesAndFaultServerException) {
  EXPECT_EQ(SOAPEnvelopeArr[soap11], u"http://schemas.xmlsoap.org/soap/envelope/");
  EXPECT_EQ(SOAPEnvelopeArr[soap12], u"http://www.w3.org/2003/05/soap-envelope");
  EXPECT_EQ(SOAPEncodingArr[encNone], u"");
  EXPECT_EQ(SOAPEncodingArr[encSOAP], u"http://schemas.xmlsoap.org/soap/encoding");
  EXPECT_EQ(SOAPEncodingArr[enc2001], u"http://www.w3.org/2001/12/soap-encoding");
  EXPECT_EQ(SOAPSchemaArr[sch2001], u"http://www.w3.org/2001/XMLSchema");
  EXPECT_EQ(SOAPSchemaInstArr[sch2001], u"http://www.w3.org/2001/XMLSchema-instance");
  EXPECT_EQ(SOAPWSSeUTPArr[wsseOasis200401] + u"PasswordDigest",
            u"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
  EXPECT_EQ(SOAPWSAArr[wsa200408], u"http://schemas.xmlsoap.org/ws/2004/08/addressing");
  EXPECT_EQ(cKvSOAPFaultStringTypes[kvSftMustUnderstand], u"Must Understand Error: ");
  EXPECT_EQ(cKvSOAPFaultCodeTypes[kvSftServer], u"Server");

  // Arguments come as code, string, actor, detail; the second one also becomes the exception's
  // message.
  EKvSOAPServerException e(u"c", u"s", u"a", u"d");
  EXPECT_EQ(e.FaultCode(), u"c");
  EXPECT_EQ(e.FaultString(), u"s");
  EXPECT_EQ(e.Message(), u"s");
  EXPECT_EQ(e.FaultActor(), u"a");
  EXPECT_EQ(e.Detail(), u"d");
  // Beside the suite's own exceptions, not below them.
  EXPECT_TRUE(e.InheritsFrom(EKvSOAPException::StaticClass()));
  // A handler for EKvException does not catch SOAP errors, because EKvSOAPException derives
  // directly from Exception.
  EXPECT_FALSE(e.InheritsFrom(EKvException::StaticClass()));
  EXPECT_EQ(EKvSOAPException::StaticClass()->ClassParent(), Exception::StaticClass());
}

TEST(IPCLibrary, LoadCounterAndOneRegistration) {
  // The library is already loaded once when the test starts. KvIPCInitialization adds one and the
  // finalization takes it back, so the pair leaves the count as found; KvSOAPTypesInitialization
  // adds nothing to the load count, and the repeated calls do not register again.
  EXPECT_EQ(KvIPCLoadCount(), 1);
  KvIPCInitialization();
  KvSOAPTypesInitialization();
  EXPECT_EQ(KvIPCLoadCount(), 2);
  KvIPCFinalization();
  EXPECT_EQ(KvIPCLoadCount(), 1);
  EXPECT_EQ(KvSOAPTypesRegistrationCount(), 1);
  TKvSerializerHelper* h = KvFindSerializerHelper(TXSDateTime::StaticClass());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ClassType(), TKvXSDateTimeSerializerHelper::StaticClass());
  h->Free();
  TKvDeserializerHelper* d = KvFindDeserializerHelper(TXSDateTime::StaticClass());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ClassType(), TKvXSDateTimeDeserializerHelper::StaticClass());
  d->Free();
}

}  // namespace
