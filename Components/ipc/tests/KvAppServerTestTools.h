// Helpers of the application-server tests: a request handed to the
// dispatcher in-process, curl against a started server, and Python's xml.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "uKvAppServer.h"
#include "uKvClasses_StringStream.h"

namespace Korvane {
// Sets the service root without a listener.
struct TKvAppServerTestAccess {
  static void SetRoot(TKvAppServer* AServer, const String& ARoot) { AServer->FServiceRootPath = ARoot; }
  static void SetAppRoot(TKvAppServer* AServer, const String& ADir) { AServer->FAppRootDir = ADir; }
  // Linux executables carry no version resource.
  static void SetVersion(TKvAppServer* AServer, const String& AVersion) { AServer->FVersion = AVersion; }
};
}  // namespace Korvane

namespace KvAppServerTest {

using namespace Korvane;

inline std::string U8(const String& S) { return StringToUtf8(S); }
inline std::string U8(const AnsiString& S) { return S.Bytes(); }

// One request as the worker of the HTTP server would hand it over.
struct TInProcessRequest {
  THTTP_REQUEST Raw{};
  TKvHTTPServerRequest Req;
  std::map<THTTP_HEADER_ID, std::string> Known;
  std::map<std::string, std::string> Unknown;  // by lower-case name
  std::string Body, BodyType;

  TInProcessRequest(THTTP_VERB AVerb, const std::string& AUrl, uint64_t AId = 0x2A) {
    Raw.RequestId = AId;
    Raw.Verb = AVerb;
    Req.HTTP_REQUEST = &Raw;
    Req.HttpVerb = AVerb;
    Req.UrlData = KvDecodeURL(Utf8ToString(AUrl));
    Req.GetKnownHeaderValue = [this](THTTP_HEADER_ID H) {
      auto It = Known.find(H);
      return It == Known.end() ? AnsiString() : AnsiString(It->second);
    };
    Req.GetUnknownHeaderValue = [this](const String& H) {
      auto It = Unknown.find(U8(LowerCase(H)));
      return It == Unknown.end() ? AnsiString() : AnsiString(It->second);
    };
    Req.GetBody = [this](TIntf<IKvBodyContent>& B) {
      if (Body.empty()) return false;
      B = TIntf<IKvBodyContent>(
          New<TKvBodyContent>(TKvStringStream::CreateEx(UTF8String(Body)), Utf8ToString(BodyType)));
      return true;
    };
  }
  TInProcessRequest& Header(const std::string& AName, const std::string& AValue) {
    if (AName == "Accept")
      Known[HttpHeaderAccept] = AValue;
    else
      Unknown[U8(LowerCase(Utf8ToString(AName)))] = AValue;
    return *this;
  }
};

struct TFreeObj {
  void operator()(TObject* O) const { O->Free(); }
};
using TResponsePtr = std::unique_ptr<TKvHTTPServerResponse, TFreeObj>;

// The response of one in-process dispatch.
inline TResponsePtr Dispatch(TKvAppServer* AServer, TInProcessRequest& ARequest) {
  TResponsePtr R(New<TKvAppServerResponse>(AServer, &ARequest.Req));
  AServer->HTTPServerResponse(AServer, &ARequest.Req, R.get());
  return R;
}

inline std::string HeaderOf(const TKvHTTPServerResponse* R, const std::string& AName) {
  std::string V = "<none>";
  for (const auto& H : R->UnknownHeaders())
    if (H.Name.Bytes() == AName) V = H.Value.Bytes();  // the last one sent
  return V;
}

inline std::string BodyOf(const TKvHTTPServerResponse* R) { return R->ResponseText().Bytes(); }

// What a program prints, and its exit status.
inline std::string RunCommand(const std::string& ACmd, int* AStatus = nullptr, const std::string& AInput = std::string()) {
  std::string LCmd = ACmd;
  std::string LFile;
  if (!AInput.empty()) {
    char LName[] = "/tmp/kvappsrvXXXXXX";
    const int Fd = mkstemp(LName);
    if (Fd >= 0) {
      if (write(Fd, AInput.data(), AInput.size()) != ssize_t(AInput.size())) ADD_FAILURE() << "temp file";
      close(Fd);
    }
    LFile = LName;
    LCmd += " < " + LFile;
  }
  FILE* P = popen(LCmd.c_str(), "r");
  std::string R;
  char B[65536];
  size_t N;
  while ((N = fread(B, 1, sizeof B, P)) > 0) R.append(B, N);
  const int S = pclose(P);
  if (AStatus) *AStatus = WIFEXITED(S) ? WEXITSTATUS(S) : -1;
  if (!LFile.empty()) unlink(LFile.c_str());
  return R;
}

// Whether Python's xml reads the text as a document: "ok" and the root's
// tag, or the parser's complaint.
inline std::string PythonXml(const std::string& AText) {
  return RunCommand(
      "/usr/bin/python3 -c 'import sys, xml.dom.minidom as m; d = m.parseString(sys.stdin.buffer.read()); "
      "print(\"ok \" + d.documentElement.tagName)' 2>&1",
      nullptr, AText);
}

}  // namespace KvAppServerTest
