// Random JSON-style calls against a fixed module whose members take and give
// the kinds the JSON invoker handles. The first byte picks the member, the
// second the body's content type and the type asked for; the rest is the
// query string, the path and the body, separated by NUL bytes. Only the
// library's exceptions come out; a JSON answer is JSON to nlohmann::json and an
// XML answer is well-formed to libxml2; what was made for the call dies with
// the invoker (LeakSanitizer).
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../Components/ipc/tests/KvJSONInvokerTestModule.h"

using namespace Korvane;
using namespace KvInvokerTest;

namespace {

[[noreturn]] void Fault() { std::abort(); }

const char16_t* const CMembers[] = {
    u"Pair",
    u"One",
    u"Two",
    u"Inc",
    u"Thing",
    u"Area",
    u"Colour",
    u"Ticket",
    u"Describe",
    u"Sum",
    u"Upload",
    u"TwoStreams",
    u"Answer",
    u"GetTotal",
    u"Nothing",
    u"Text",
    u"Image",
    u"ThingAs",
    u"MidasAs",
    u"NilAs",
    u"NoThing",
    u"KeptIntf",
    u"OtherIntfAs",
    u"MakeThing",
    u"AreaOf",
    u"Numbers",
    u"SelfWriter",
    u"OtherIntf",
    u"Kind",
    u"Missing",
};

const char* const CContentTypes[] = {
    "",
    "application/json",
    "application/x-www-form-urlencoded",
    "application/xml",
    "text/xml; charset=utf-8",
    "application/octet-stream",
    "text/plain",
    "text/plain; charset=utf-8",
};

const char16_t* const CAsked[] = {u"application/json", u"application/xml", u"text/plain", u"*/*"};

bool WellFormedXML(const std::string& AXML) {
  xmlDocPtr d = xmlReadMemory(AXML.data(), int(AXML.size()), "r.xml", "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d) return false;
  xmlFreeDoc(d);
  return true;
}

bool IsJSON(const std::string& AText) { return nlohmann::json::accept(AText); }

std::string Piece(const std::string& AText, size_t& APos) {
  const size_t e = AText.find('\0', APos);
  std::string r = AText.substr(APos, e == std::string::npos ? std::string::npos : e - APos);
  APos = e == std::string::npos ? AText.size() : e + 1;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static TShop* LModule = [] {
    RegisterJSONInvokerTestTypes();
    return New<TShop>(nullptr);
  }();
  if (ASize < 2) return 0;
  const String LMember = CMembers[AData[0] % std::size(CMembers)];
  const std::string LContentType = CContentTypes[AData[1] % std::size(CContentTypes)];
  const String LAsked = CAsked[(AData[1] >> 4) % std::size(CAsked)];
  const std::string LRest(reinterpret_cast<const char*>(AData) + 2, ASize - 2);
  size_t p = 0;
  const std::string LQuery = Piece(LRest, p);
  const std::string LPath = Piece(LRest, p);
  const std::string LBody = LRest.substr(p);

  auto* LQueryStream = TKvStringStream::CreateEx(UTF8String(LQuery));
  auto* LPathStream = TKvStringStream::CreateEx(UTF8String(LPath));
  TIntf<IKvBodyContent> LContent(static_cast<IKvBodyContent*>(
      New<TKvBodyContent>(TKvStringStream::CreateEx(UTF8String(LBody)), Utf8ToString(LContentType))));
  auto* LInvoker = New<TKvJSONInvoker>(nullptr, LModule, u"Shop");
  std::string LOut;
  String LType = LAsked;
  bool LAnswered = false;
  try {
    LInvoker->Initialize(LMember, LQueryStream, LPathStream, LContent.get(), nullptr, nullptr, nullptr, false);
    if (TStream* s = LInvoker->Invoke(LType)) {
      LOut = TShop::ReadAll(s);
      s->Free();
    }
    LAnswered = true;
  } catch (const Exception&) {
    // The documented failures: messages of the invoker, the readers and the members.
  } catch (...) {
    Fault();
  }
  LInvoker->Free();
  LContent = nullptr;
  LQueryStream->Free();
  LPathStream->Free();
  // A self-writing object's text is its own (the module's writes XML).
  if (LAnswered && LMember != u"SelfWriter") {
    if (LType == u"application/json; charset=utf-8" && !IsJSON(LOut)) Fault();
    if (LType == u"application/xml; charset=utf-8" && !WellFormedXML(LOut)) Fault();
  }
  // The module's own object is still its own.
  if (LModule->FKept->FLabel != u"kept") Fault();
  return 0;
}
