// Random pages and include files through the include expansion, with files
// from memory. The expansion never fails (every file exists or is reported
// "not found"), and a page without "<!--#" comes out unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "uKvClasses_StringStream.h"
#include "uKvHTTPServer.h"

using namespace Korvane;

namespace {

class TMemoryServer : public TKvHTTPServer {
 public:
  using TKvHTTPServer::TKvHTTPServer;
  std::map<std::string, std::string> Files;
  TStream* CreateFileStream(const String& APath, const String& AFileName) override {
    auto It = Files.find(StringToUtf8(APath + AFileName));
    if (It == Files.end()) throw EFileNotFoundException(u"not found");
    TKvStringStream* S = TKvStringStream::Create(65001, 4096);
    if (!It->second.empty()) S->WriteBuffer(It->second.data(), Int64(It->second.size()));
    S->SetPosition(0);
    return S;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static TMemoryServer* Server = New<TMemoryServer>(nullptr);
  // The page, then "\x00"-separated include files a.htm and b.htm.
  const std::string Input(reinterpret_cast<const char*>(AData), ASize);
  const size_t Z1 = Input.find('\0');
  const size_t Z2 = Z1 == std::string::npos ? Z1 : Input.find('\0', Z1 + 1);
  const std::string Page = Input.substr(0, Z1);
  Server->Files.clear();
  Server->Files["/p/page.htm"] = Page;
  if (Z1 != std::string::npos) Server->Files["/p/a.htm"] = Input.substr(Z1 + 1, Z2 - Z1 - 1);
  if (Z2 != std::string::npos) Server->Files["/p/b.htm"] = Input.substr(Z2 + 1);
  TKvHTTPServerResponse* R = New<TKvHTTPServerResponse>(Server, nullptr);
  R->SetResponseFileName(AnsiString("/p/page.htm"));
  Server->ParseSSI(R);
  if (R->StatusCode != 200 || R->ResponseType() != rtStream) abort();
  TStream* S = R->ResponseStream();
  std::string Out(size_t(S->Size()), '\0');
  if (!Out.empty()) S->ReadBuffer(Out.data(), Int64(Out.size()));
  if (Page.find("<!--#") == std::string::npos && Out != Page) abort();
  R->Free();
  return 0;
}
