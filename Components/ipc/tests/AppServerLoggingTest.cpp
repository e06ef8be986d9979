// Request and response logging of the application server, read back from a
// recording appender: the two modes, body captions and cuts, secrets of
// requests and answers kept out, the thread name and a failing response log.
#include <gtest/gtest.h>

#include <string>

#include "KvAppServerTestTools.h"
#include "KvLogTestTools.h"

using namespace Korvane;
using namespace KvAppServerTest;
using KvLogTest::TRecordingAppender;

namespace {

// A stream whose first read fails.
class TFailingOnceStream : public TKvStringStream {
 public:
  TFailingOnceStream() : TKvStringStream(CP_UTF8, 16) {}
  // Only the first call throws. The flag is set before the throw, so the next read delivers the
  // text, and one stream can fail while it is logged and still be read as the answer afterwards.
  Int64 Read(void* ABuffer, Int64 ACount) override {
    if (!FFailed) {
      FFailed = true;
      throw EInOutError(u"disk gone");
    }
    return TKvStringStream::Read(ABuffer, ACount);
  }
  bool FFailed = false;
};

// Replaces the JSON responder with fixed answers, so the paths "json/M/X" and "json/M/Logon" need
// no module behind them. A test sets the public fields before it dispatches, and they stay set
// until it changes them.
class TAnsweringServer : public TKvAppServer {
 public:
  using TKvAppServer::TKvAppServer;
  bool StreamAnswer = false;  // a stream whose first read fails
  bool PlainStream = false;   // Answer as a stream
  std::string Answer = "{\"ok\":true}", AnswerType;

 protected:
  void HTTPServerJSONResponse(TKvCustomHTTPServer*, IKvAppServerSession*, PKvHTTPServerRequest,
                              TKvAppServerQueryParams*, TKvHTTPServerResponse* R) override {
    // StreamAnswer wins over PlainStream. The failing stream has its own fixed text, so Answer
    // counts only in the other two branches.
    if (StreamAnswer) {
      auto* S = New<TFailingOnceStream>();
      S->SetAsUTF8(UTF8String("{\"a\":1}"));
      R->SetResponseStream(S);
      R->SetResponseType(rtStream);
      R->ReleaseContent = true;
    } else if (PlainStream) {
      auto* S = New<TKvStringStream>(CP_UTF8, 16);
      S->SetAsUTF8(UTF8String(Answer));
      R->SetResponseStream(S);
      R->SetResponseType(rtStream);
      R->ReleaseContent = true;
    } else {
      R->SetResponseText(UTF8String(Answer));
    }
    // An empty AnswerType leaves the content type that the response already has, which is how the
    // rows with a null type in the masking test get the JSON type of the call.
    if (!AnswerType.empty()) R->ContentType = AnsiString(AnswerType);
  }
};

// One recorder hangs on both loggers, so request and response entries land in a single list in the
// order they were written. Several tests rely on that order, for example when they expect the exit
// entry last.
class AppServerLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = New<TAnsweringServer>(nullptr);
    Server->SetName(u"AppSrvLogging");
    TKvAppServerTestAccess::SetRoot(Server, u"/AppServer/");
    // Recorder is the plain pointer through which the tests read the events, while Appender is the
    // interface that holds the same object and is handed to the loggers.
    Appender = KvLogTest::NewRecorder(Recorder);
    // On both loggers: each writes at its own level only.
    Server->RequestLogger()->AddAppender(Appender.get());
    Server->ResponseLogger()->AddAppender(Appender.get());
  }
  void TearDown() override {
    // The appender is taken off while the loggers still exist, since they are reached through the
    // server that is freed last.
    Server->RequestLogger()->RemoveAppender(Appender.get());
    Server->ResponseLogger()->RemoveAppender(Appender.get());
    Server->Free();
  }
  void Levels(TKvLogLevel AReq, TKvLogLevel ARes) {
    Server->RequestLogger()->SetLevel(AReq);
    Server->ResponseLogger()->SetLevel(ARes);
  }
  // Messages and values, "message|value" each on a line.
  std::string Log() {
    // Reading also empties the recorder, so a call returns only what was logged since the previous
    // one. A test that checks several things must keep the returned text instead of calling again.
    std::string R;
    for (const auto& E : Recorder->Events)
      R += U8(E.Message) + (E.Value.empty() ? "" : "|" + U8(E.Value)) + "\n";
    Recorder->Events.clear();
    return R;
  }
  TAnsweringServer* Server = nullptr;
  TRecordingAppender* Recorder = nullptr;
  TIntf<IKvLogAppender> Appender;
};

TEST_F(AppServerLogging, DetailedModeOnlyWhenBothLoggersShareAllOrTrace) {
  // Detailed needs equal levels that are llAll or llTrace. ResponseLine is true only for the two
  // mixed pairs of these. With llTrace and llInfo the request line is written alone, and with
  // llDebug twice there is no line at all.
  struct TCase {
    TKvLogLevel Req, Res;
    bool Detailed, ResponseLine;
  } Cases[] = {
      {llTrace, llTrace, true, false},
      {llAll, llAll, true, false},
      {llTrace, llAll, false, true},
      {llAll, llTrace, false, true},
      {llTrace, llInfo, false, false},
      {llDebug, llDebug, false, false},
  };
  for (const TCase& C : Cases) {
    Levels(C.Req, C.Res);
    TInProcessRequest Q(HttpVerbGET, "http://h:1/AppServer/json/M/X");
    Dispatch(Server, Q);
    const std::string L = Log();
    const std::string What = std::to_string(C.Req) + "/" + std::to_string(C.Res) + "\n" + L;
    EXPECT_EQ(L.find("GETAppServer-json-M-X\n") != std::string::npos, C.Detailed) << What;
    // The comparison uses the order of the levels: llAll and llTrace pass, llDebug does not. The
    // request gets no id here, so the default one shows as 2A, and the "?" is written even though
    // there is no query.
    EXPECT_EQ(L.find("REQ: 2A; GET AppServer-json-M-X?\n") != std::string::npos, !C.Detailed && C.Req <= llTrace)
        << What;
    EXPECT_EQ(L.find("RES: 2A (") != std::string::npos, C.ResponseLine) << What;
  }
}

// Covers the short mode with mixed levels. The id 0xBEEF is written in hex, "passWord" is masked
// whatever its case, and the parameter "x" without a value stays as it came.
TEST_F(AppServerLogging, RequestAndResponseLines) {
  Levels(llTrace, llAll);
  TInProcessRequest Q(HttpVerbPOST, "http://h:1/AppServer/json/M/X?a=1&passWord=s3cret&sessionId=abc&x", 0xBEEF);
  Dispatch(Server, Q);
  const std::string L = Log();
  EXPECT_NE(L.find("REQ: BEEF; POST AppServer-json-M-X?a=1&passWord=***&sessionId=***&x\n"), std::string::npos) << L;
  const size_t Res = L.find("RES: BEEF (");
  ASSERT_NE(Res, std::string::npos) << L;
  const std::string Line = L.substr(Res);
  EXPECT_NE(Line.find(" msec); AppServer-json-M-X|{"), std::string::npos) << Line;
  EXPECT_NE(Line.find("\"ok\": true"), std::string::npos) << "the JSON answer formatted\n"
                                                          << Line;
  EXPECT_EQ(L.find("s3cret"), std::string::npos);
  EXPECT_EQ(L.find("abc"), std::string::npos);
}

TEST_F(AppServerLogging, DetailedBodies) {
  Levels(llTrace, llTrace);
  // These two bodies sit on both sides of the cut. 1021 characters are logged whole under the
  // plain caption, while 1022 add the size to the caption and leave the first 1021 characters
  // followed by "...".
  const std::string Exact(1021, 'x'), Over = std::string(1021, 'y') + "z";
  struct TCase {
    const char* Type;
    std::string Body;
    std::string Expected;  // message|value
    const char* Absent;
  } Cases[] = {
      {"application/json", "{\"user\":\"u\",\"inner\":{\"Password\":\"p1\"},\"sessionId\":\"s1\"}",
       "Body (application/json)|{", "p1"},
      {"application/json; charset=utf-8", "[\"password\"]", "Body (application/json; charset=utf-8)|[\"password\"]", ""},
      {"application/json", "{broken", "Body (application/json)|{broken", ""},
      {"application/json", "[{\"a\":[{\"password\":\"p3\"}]}]", "Body (application/json)|[", "p3"},
      {"application/octet-stream", "12345", "Binary Body (Size= 5)\n", "12345"},
      {"application/x-www-form-urlencoded", "userName=u&password=p2&n=" + std::string(2000, 'n'),
       "Body (application/x-www-form-urlencoded)|userName=u&password=***&n=nnn", "p2"},
      {"text/plain", Exact, "Body (text/plain)|" + Exact + "\n", ""},
      {"text/plain", Over, "Body (text/plain; Size: 1022)|" + Over.substr(0, 1021) + "...\n", ""},
  };
  for (const TCase& C : Cases) {
    TInProcessRequest Q(HttpVerbPOST, "http://h:1/AppServer/json/M/X?password=q");
    Q.Body = C.Body;
    Q.BodyType = C.Type;
    Dispatch(Server, Q);
    const std::string L = Log();
    // The entry line comes first and shows the query with its password masked. The exit entry
    // checked below repeats the verb and path without the query.
    EXPECT_EQ(L.substr(0, L.find('\n')), "POSTAppServer-json-M-X?password=***") << C.Type;
    EXPECT_NE(L.find("\n" + C.Expected), std::string::npos) << C.Type << "\n"
                                                            << L;
    if (*C.Absent) {
      EXPECT_EQ(L.find(C.Absent), std::string::npos) << C.Type << "\n"
                                                     << L;
    }
    EXPECT_NE(L.find("\nResponse|{"), std::string::npos) << L;
    EXPECT_TRUE(L.ends_with("\nPOSTAppServer-json-M-X\n")) << "the exit entry last\n"
                                                           << L;
  }
  // The JSON body formatted, the secrets masked.
  TInProcessRequest Q(HttpVerbPOST, "http://h:1/AppServer/json/M/X");
  // The key only contains the word "Password", so this checks that masking goes by a part of the
  // name, and that it reaches a nested object.
  Q.Body = "{\"inner\":{\"myPassword\":\"p1\"}}";
  Q.BodyType = "application/json";
  Dispatch(Server, Q);
  EXPECT_NE(Log().find("\"myPassword\": \"***\""), std::string::npos);
}

// A logon's answer carries its session id: masked like a request's secrets,
// in the "RES:" line and in the detailed "Response" entry.
TEST_F(AppServerLogging, SecretsOfAnswersAreMasked) {
  // A masked JSON answer is written anew, which is why the expected text has a space after the
  // colon that the answer lacks. The row without a secret expects its bytes unchanged.
  struct TCase {
    const char* Answer;
    bool Stream;
    const char* Type;  // nullptr: the JSON type of the call
    const char* Logged;
    const char* Absent;
  } Cases[] = {
      {"{\"sessionId\":\"S3SS\",\"ok\":true}", false, nullptr, "\"sessionId\": \"***\"", "S3SS"},
      {"{\"user\":{\"passWord\":\"pw1\"}}", false, nullptr, "\"passWord\": \"***\"", "pw1"},
      {"{\"sessionId\":\"S3SS\"}", true, nullptr, "\"sessionId\": \"***\"", "S3SS"},
      {"[{\"Password\":\"pw2\"}]", true, nullptr, "\"Password\": \"***\"", "pw2"},
      {"[1,{\"b\":2}]", true, nullptr, "|[1,{\"b\":2}]\n", nullptr},  // no secret: as it came
      {"sessionId=S3SS&x=1", false, "application/x-www-form-urlencoded", "|sessionId=***&x=1\n", "S3SS"},
  };
  for (const bool Detailed : {false, true})
    for (const TCase& C : Cases) {
      // With llTrace on both loggers the answer is in the "Response" entry, with llTrace and llAll
      // in the "RES:" line. Each row therefore runs once through either way of writing it.
      Levels(llTrace, Detailed ? llTrace : llAll);
      Server->Answer = C.Answer;
      Server->PlainStream = C.Stream;
      Server->AnswerType = C.Type ? C.Type : "";
      TInProcessRequest Q(HttpVerbGET, "http://h:1/AppServer/json/M/Logon", 0x5E);
      Dispatch(Server, Q);
      const std::string L = Log();
      const std::string What = std::string(C.Answer) + (Detailed ? " detailed" : "") + "\n" + L;
      const size_t P = L.find(Detailed ? "\nResponse|" : "RES: 5E (");
      ASSERT_NE(P, std::string::npos) << What;
      // The search starts at the response entry, so a match in the request part cannot satisfy it.
      // The check for the secret below covers the whole log instead.
      EXPECT_NE(L.find(C.Logged, P), std::string::npos) << What;
      if (C.Absent) {
        EXPECT_EQ(L.find(C.Absent), std::string::npos) << What;
      }
    }
}

TEST_F(AppServerLogging, ThreadNameOfEachRequest) {
  // Both loggers are off, so the thread name must be set whether or not anything is logged.
  Levels(llDoNotLog, llDoNotLog);
  struct TCase {
    const char* Url;
    const char16_t* FilePath;  // in place of the URL's, when given
    uint64_t Id;
    const char* Name;  // after "<tid>_"
  } Cases[] = {
      {"http://h:1/AppServer/a:b*c<d>e|f\"g\\h?i\x01j", nullptr, 0x1F, "AppServer-a-b-c-d-e-f-g-h_1F"},
      // Control characters of the path itself; DEL and "~" are no part of the rule.
      {"http://h:1/AppServer/p\x01q\tr\x1Fs\x7Ft~u", nullptr, 0xABC, "AppServer-p-q-r-s\x7Ft~u_ABC"},
      // A path holding "?" (a decoded %3F) and a control character.
      {"http://h:1/x", u"/AppServer/a?b\x02/c", 0, "AppServer-a-b--c_0"},
  };
  for (const TCase& C : Cases) {
    TInProcessRequest Q(HttpVerbGET, C.Url, C.Id);
    // The path is replaced after the URL has been taken in, because a "?" inside the URL would
    // start the query. In "a?b", then 0x02, then "/c", three characters turn into "-", giving
    // "a-b--c".
    if (C.FilePath) Q.Req.UrlData.FilePath = C.FilePath;
    Dispatch(Server, Q);
    // The name is read on the test's own thread, so Dispatch must have run the request there. The
    // thread id is decimal while the request id after the last "_" is hex: 0x1F gives "_1F".
    EXPECT_EQ(U8(KvGetThreadName()), std::to_string(KvGetCurrentThreadId()) + "_" + C.Name) << C.Url;
  }
}

TEST_F(AppServerLogging, FailingResponseLogIsLoggedAndTheAnswerStands) {
  Levels(llTrace, llAll);
  Server->StreamAnswer = true;
  TInProcessRequest Q(HttpVerbGET, "http://h:1/AppServer/json/M/X");
  const TResponsePtr R = Dispatch(Server, Q);
  const std::string L = Log();
  EXPECT_NE(L.find("HTTPServerResponse EInOutError: disk gone\n"), std::string::npos) << L;
  EXPECT_EQ(R->StatusCode, 200);
  ASSERT_EQ(R->ResponseType(), rtStream);
  // The failed read must not leave the stream moved on or the status changed: the answer is still
  // complete from its first byte.
  EXPECT_EQ(R->ResponseStream()->Position(), 0);
  EXPECT_EQ(static_cast<TKvStringStream*>(R->ResponseStream())->AsUTF8().Bytes(), "{\"a\":1}");
}

}  // namespace
