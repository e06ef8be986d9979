// Base types: the exception messages and classes, the status record, the
// reason texts and the credentials.
#include <gtest/gtest.h>

#include "KvNetTestTools.h"
#include "uKvHTTPClient_Headers.h"
#include "uKvHTTPClient_Types.h"

using namespace Korvane;
using KvNetTest::U8;

TEST(HTTPClientApiException, MessageLeavesOutTheDefaultTextAndAddsLines) {
  struct TCase {
    const char16_t* Func;
    Cardinal Code;
    const char16_t* ErrorMsg;
    const char16_t* ServerError;
    const char16_t* Expected;
  } CCases[] = {
      {u"WinHttpSendRequest", 12002, u"Error 12002", u"",
       u"The call to \"WinHttpSendRequest\" failed with errorcode \"12002\"!"},
      {u"WinHttpSendRequest", 12002, u"", u"", u"The call to \"WinHttpSendRequest\" failed with errorcode \"12002\"!"},
      // Only the code's own default counts as no text.
      {u"F", 7, u"Error 12002", u"", u"The call to \"F\" failed with errorcode \"7\"!\r\nError 12002"},
      {u"WinHttpOpen", 12029, u"Cannot connect", u"proxy says no",
       u"The call to \"WinHttpOpen\" failed with errorcode \"12029\"!\r\nCannot connect\r\nproxy says no"},
      {u"F", 1, u"", u"server text", u"The call to \"F\" failed with errorcode \"1\"!\r\nserver text"},
  };
  for (const TCase& c : CCases) {
    EKvHTTPClientApiException e(c.Func, c.Code, c.ErrorMsg, c.ServerError);
    EXPECT_EQ(U8(e.Message()), U8(c.Expected));
    EXPECT_EQ(e.ErrorCode(), static_cast<Integer>(c.Code));
    EXPECT_EQ(e.ApiFuncName(), c.Func);
    EXPECT_EQ(e.ServerError(), c.ServerError);
  }
}

TEST(HTTPException, StatusIsTheCodeOr500) {
  struct {
    Integer Code;
    Word Status;
  } CCases[] = {{0, 500}, {-1, 500}, {404, 404}, {1, 1}, {0x10000 + 204, 204}};
  for (auto c : CCases) {
    EKvHTTPException e(u"body text", c.Code);
    EXPECT_EQ(e.HTTPStatus().StatusCode, c.Status) << c.Code;
    EXPECT_EQ(e.HTTPStatus().StatusMsg, u"body text");
  }
  EKvHTTPException f(u"%s is %d", {String(u"x"), 3}, 418);
  EXPECT_EQ(f.Message(), u"x is 3");
  EXPECT_EQ(f.ErrorCode(), 418);
}

TEST(HTTPExceptions, ClassNamesAndFamilies) {
  EXPECT_EQ(EKvHTTPInvalidArgument(u"m").ClassName(), u"EKvHTTPInvalidArgument");
  EXPECT_EQ(EKvHTTPException(u"m", 1).ClassName(), u"EKvHTTPException");
  EXPECT_EQ(EKvHTTPForbidden(u"m", 403).ClassName(), u"EKvHTTPForbidden");
  EXPECT_EQ(EKvHTTPNotFound(u"m", 404).ClassName(), u"EKvHTTPNotFound");
  EXPECT_EQ(EKvHTTPApiException(u"f", u"m", 1).ClassName(), u"EKvHTTPApiException");
  EXPECT_EQ(EKvHTTPClientApiException(u"f", 1, u"", u"").ClassName(), u"EKvHTTPClientApiException");
  EXPECT_EQ(EKvHTTPTimeOut(u"f", 12002, u"", u"").ClassName(), u"EKvHTTPTimeOut");
  EXPECT_EQ(EKvHTTPConnect(u"f", 12029, u"", u"").ClassName(), u"EKvHTTPConnect");

  EXPECT_TRUE(EKvHTTPNotFound(u"m", 404).InheritsFrom(EKvHTTPException::StaticClass()));
  EXPECT_TRUE(EKvHTTPException(u"m", 1).InheritsFrom(EKvException::StaticClass()));
  EXPECT_TRUE(EKvHTTPTimeOut(u"f", 1, u"", u"").InheritsFrom(EKvHTTPApiException::StaticClass()));
  EXPECT_FALSE(EKvHTTPInvalidArgument(u"m").InheritsFrom(EKvException::StaticClass()));
  // A timeout keeps the built message and the function.
  EKvHTTPTimeOut t(u"WinHttpReceiveResponse", 12002, u"Error 12002", u"");
  EXPECT_EQ(t.ApiFuncName(), u"WinHttpReceiveResponse");
  EXPECT_EQ(t.ErrorCode(), 12002);
  try {
    t.Throw();
  } catch (const EKvHTTPClientApiException& e) {
    EXPECT_EQ(e.ClassName(), u"EKvHTTPTimeOut");
  }
}

TEST(HttpStatusMsg, ReasonTexts) {
  EXPECT_EQ(HttpStatusMsg(200), u"OK");
  EXPECT_EQ(HttpStatusMsg(404), u"Not Found");
  EXPECT_EQ(HttpStatusMsg(418), u"I'm a teapot (RFC 2324)");
  EXPECT_EQ(HttpStatusMsg(599), u"Network connect timeout error (Unknown)");
  for (Cardinal c : {421u, 0u, 600u, 103u, 425u, 430u, 0xFFFFFFFFu}) EXPECT_EQ(HttpStatusMsg(c), u"") << c;
  const String L102 = HttpStatusMsg(102), L509 = HttpStatusMsg(509);
  EXPECT_EQ(L102.substr(L102.size() - 2), u" }");
  EXPECT_EQ(L509.substr(L509.size() - 4), u"[25]");
  int LWithText = 0;
  for (Cardinal c = 0; c < 1000; ++c) LWithText += !HttpStatusMsg(c).empty();
  EXPECT_EQ(LWithText, 80);
}

TEST(HTTPBaseTypes, EnumerationsAndWireTables) {
  EXPECT_EQ(static_cast<int>(authNEGIOTIATE), 4);
  EXPECT_EQ(static_cast<int>(authOther), 7);
  TKvHTTRedirectPolicy p = rdpDisallowHttpsToHttp;
  EXPECT_EQ(static_cast<int>(p), 1);
  EXPECT_EQ(String(KvHTTPMethod[httpPATCH]), u"PATCH");
  EXPECT_EQ(String(KvHTTPMethod[httpOPTIONS]), u"OPTIONS");
  EXPECT_EQ(String(KvHTTPVersion[HTTP1_0]), u"HTTP/1.0");
  EXPECT_EQ(String(KvHTTPConnectionHeader[ctClose]), u"close");
  EXPECT_FALSE(KvIsBodyMethod(httpDELETE));
  EXPECT_TRUE(KvIsBodyMethod(httpPOST));
  EXPECT_TRUE(KvIsBodyMethod(httpPATCH));
}

TEST(Credentials, AssignCopiesBothAndKeepsTheSource) {
  TKvCredentials* a = TKvCredentials::Create();
  TKvCredentials* b = TKvCredentials::Create();
  a->SetUserName(u"alice");
  a->SetPassword(u"s3cret");
  b->SetPassword(u"old");
  b->Assign(a);
  EXPECT_EQ(b->UserName(), u"alice");
  EXPECT_EQ(b->Password(), u"s3cret");
  EXPECT_EQ(a->UserName(), u"alice");
  EXPECT_EQ(a->Password(), u"s3cret");
  TKvHTTPTimeOuts* t = TKvHTTPTimeOuts::Create();
  EXPECT_THROW(b->Assign(t), EConvertError);
  EXPECT_EQ(b->UserName(), u"alice");
  t->Free();
  a->Free();
  b->Free();
}

TEST(Credentials, WipeClearsTheCharacters) {
  String s = u"password";
  const Char* p = s.data();
  KvWipeString(s);
  EXPECT_TRUE(s.empty());
  // The short-string buffer stays in place: its characters are zero now.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
}
