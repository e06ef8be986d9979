// The MIME export's response on random answers, streams and positions: the
// parsed document must equal the plain parse of the answer with the text of
// the first MimeContent start tag removed (or both fail alike), and the
// exported file must hold the shared coder's decoding of that text (or the
// export raise the coder's error and leave no file). Anything else aborts.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "uKvBase64.h"
#include "uKvEWSItem_BinResponse.h"

using namespace Korvane;

namespace {

const std::string cHead =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
    "<m:GetItemResponse xmlns:m=\"urn:m\" xmlns:t=\"urn:t\"><m:ResponseMessages><m:GetItemResponseMessage>"
    "<m:Items><t:Message>";
const std::string cTail =
    "</t:Message></m:Items></m:GetItemResponseMessage></m:ResponseMessages>"
    "</m:GetItemResponse></s:Body></s:Envelope>";

// The cut, written plainly: [from, to) of the text after the first start
// tag of that local name, prefixed ("<t:MimeContent") or not ("<MimeContent",
// the default namespace); whichever name ends first. Text broken by a
// comment or a CDATA section (a "<" that opens no end tag) is not cut: the
// parse joins it.
bool OracleCut(const std::string& AText, size_t& AFrom, size_t& ATo) {
  AFrom = ATo = AText.size();
  const std::string LName = "MimeContent";
  // Only the whole name: what follows it ends a tag's name in XML (a text
  // that ends there has no tag).
  auto EndsAt = [&](size_t e) { return e < AText.size() && std::string_view(" \t\r\n/>").find(AText[e]) != std::string_view::npos; };
  size_t LEnd = std::string::npos;
  for (size_t i = AText.find(':'); i != std::string::npos; i = AText.find(':', i + 1))
    if (AText.compare(i + 1, LName.size(), LName) == 0 && EndsAt(i + 1 + LName.size())) {
      LEnd = i + 1 + LName.size();
      break;
    }
  for (size_t i = AText.find('<'); i != std::string::npos; i = AText.find('<', i + 1))
    if (AText.compare(i + 1, LName.size(), LName) == 0 && EndsAt(i + 1 + LName.size())) {
      LEnd = std::min(LEnd, i + 1 + LName.size());
      break;
    }
  if (LEnd == std::string::npos) return false;
  const size_t gt = AText.find('>', LEnd);
  if (gt == std::string::npos) return true;
  const size_t LFrom = gt + 1;
  const size_t lt = AText.find('<', LFrom);
  if (lt != std::string::npos && (lt + 1 >= AText.size() || AText[lt + 1] != '/')) return false;
  AFrom = LFrom;
  ATo = lt == std::string::npos ? AText.size() : lt;
  return true;
}

struct TOutcome {
  bool Ok = false;
  std::string What;  // the XML, or the exception's class and message
};

template <class F>
TOutcome Try(F AMake) {
  TOutcome r;
  try {
    r.What = AMake();
    r.Ok = true;
  } catch (const Exception& e) {
    r.What = StringToUtf8(String(e.ClassName()) + u": " + e.Message());
  }
  return r;
}

TStream* StreamOf(int AKind, const std::string& ALead, const std::string& AText) {
  TStream* s = AKind == 0   ? static_cast<TStream*>(TKvMemoryStream::Create(4096))
               : AKind == 1 ? static_cast<TStream*>(TKvMemoryStream::Create(1))
                            : static_cast<TStream*>(New<TMemoryStream>());
  const std::string t = ALead + AText;
  if (!t.empty()) s->WriteBuffer(t.data(), static_cast<Int64>(t.size()));
  s->SetPosition(static_cast<Int64>(ALead.size()));
  return s;
}

TKvDOMElement* FindByLocalName(TKvDOMElement* AElement) {
  for (TKvDOMElement* e = AElement ? AElement->FirstElement() : nullptr; e; e = e->NextElement()) {
    if (SameText(e->LocalName(), u"MimeContent")) return e;
    if (TKvDOMElement* r = FindByLocalName(e)) return r;
  }
  return nullptr;
}

std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const uint8_t LMode = AData[0];
  const std::string LData(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  std::string LText;
  switch (LMode & 3) {
    case 0: LText = LData; break;
    case 1: LText = cHead + LData + cTail; break;
    case 2: LText = cHead + "<t:MimeContent CharacterSet=\"UTF-8\">" + LData + "</t:MimeContent>" + cTail; break;
    default: LText = cHead + "<MimeContent>" + LData + "</MimeContent><t:MimeContent>QUJD</t:MimeContent>" + cTail;
  }
  const int LKind = (LMode >> 2) % 3;
  const std::string LLead((LMode >> 4) & 3, '#');

  size_t LFrom, LTo;
  const bool LCut = OracleCut(LText, LFrom, LTo);
  std::string LExpectedText = LText;
  LExpectedText.erase(LFrom, LTo - LFrom);

  TKvSOAPResponse* LPlain = nullptr;
  const TOutcome LWant = Try([&] {
    TStream* s = StreamOf(0, "", LExpectedText);
    try {
      LPlain = KvCreate<TKvSOAPResponse>(TKvSOAPResponse::StaticClass(), s, String(u"m:GetItemResponse"));
    } catch (...) {
      s->Free();
      throw;
    }
    s->Free();
    return StringToUtf8(LPlain->Envelope()->GetXML());
  });
  TKvBinResponse* LBin = nullptr;
  const TOutcome LGot = Try([&] {
    TStream* s = StreamOf(LKind, LLead, LText);
    try {
      LBin = static_cast<TKvBinResponse*>(
          KvCreate<TKvSOAPResponse>(TKvBinResponse::StaticClass(), s, String(u"m:GetItemResponse")));
    } catch (...) {
      s->Free();
      throw;
    }
    // The stream holds the answer less the cut (the parse read it to its end).
    if (s->Size() != static_cast<Int64>(LExpectedText.size())) abort();
    s->SetPosition(0);
    std::string LLeft(LExpectedText.size(), '\0');
    if (!LLeft.empty()) s->ReadBuffer(LLeft.data(), static_cast<Int64>(LLeft.size()));
    if (LLeft != LExpectedText) abort();
    s->Free();
    return StringToUtf8(LBin->Envelope()->GetXML());
  });
  if (LWant.Ok != LGot.Ok || LWant.What != LGot.What) {
    fprintf(stderr, "want %d %s\ngot %d %s\n", LWant.Ok, LWant.What.c_str(), LGot.Ok, LGot.What.c_str());
    abort();
  }
  if (LGot.Ok) {
    if (LBin->MimeContentCut() != LCut) abort();
    RawByteString LB64;
    if (LCut) {
      LB64 = RawByteString(LText.substr(LFrom, LTo - LFrom), CP_ACP);
    } else if (TKvDOMElement* e = FindByLocalName(LPlain->Envelope())) {
      LB64 = RawByteString(StringToUtf8(e->GetNodeValue()), CP_UTF8);
    }
    const TOutcome LDecoded = Try([&] {
      TBytes b = KvDecodeBase64(LB64);
      return std::string(b.begin(), b.end());
    });
    static const std::string LFile = "/tmp/fuzz_binresponse." + std::to_string(::getpid()) + ".eml";
    ::unlink(LFile.c_str());
    const TOutcome LSaved = Try([&] {
      LBin->SaveMimeContent(Utf8ToString(LFile));
      return ReadFile(LFile);
    });
    if (LSaved.Ok != LDecoded.Ok || LSaved.What != LDecoded.What) {
      fprintf(stderr, "decoded %d %zu\nsaved %d %zu\n", LDecoded.Ok, LDecoded.What.size(), LSaved.Ok,
              LSaved.What.size());
      abort();
    }
    if (!LSaved.Ok && ::access(LFile.c_str(), F_OK) == 0) abort();
    ::unlink(LFile.c_str());
  }
  KvFree(LPlain);
  KvFree(LBin);
  return 0;
}
