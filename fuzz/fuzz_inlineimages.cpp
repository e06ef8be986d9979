// The image scan of a save on random HTML bodies: each input byte is a piece
// of the body (img tags, src attributes, data: and file: URLs, quotes, text
// beyond U+007F and above U+FFFF); the file: URLs name files of a scratch
// folder: an image, a text file, a folder, a FIFO, a link to an image, a
// missing name and /dev/zero. The body, as the scan leaves it, must hold one
// "cid:_inlineImg" per attachment added, its text outside the converted URLs
// unchanged; only the image itself may be read (a FIFO would block, the
// linked image's bytes must never appear).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../Components/ews/tests/EWSTestSession.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem.h"
#include "uKvEWSItem_Attachments.h"

using namespace Korvane;

namespace Korvane {

class TFuzzSession : public TTestLogonSession {
 public:
  KV_CLASS(TFuzzSession, TTestLogonSession, u"fuzz_inlineimages")
  using TTestLogonSession::TTestLogonSession;
};

}  // namespace Korvane

namespace {

std::string Scratch() {
  static const std::string D = [] {
    char t[] = "/tmp/kv-fuzz-inline-XXXXXX";
    if (!mkdtemp(t)) std::abort();
    const std::string d = t;
    auto Write = [](const std::string& n, const std::string& s) {
      FILE* f = std::fopen(n.c_str(), "wb");
      if (!f) std::abort();
      std::fwrite(s.data(), 1, s.size(), f);
      std::fclose(f);
    };
    Write(d + "/a.png", "PNGDATA");
    Write(d + "/b.png", "LINKED-b3f1c9e2a7d54e68");
    Write(d + "/t.txt", "TEXT-9c2e71a4b8f03d56");
    mkdir((d + "/dir.png").c_str(), 0755);
    mkfifo((d + "/fifo.png").c_str(), 0644);
    symlink((d + "/b.png").c_str(), (d + "/link.png").c_str());
    // Removed at exit; the name is kept where no destructor reaches it.
    static char SDir[sizeof t];
    std::memcpy(SDir, t, sizeof t);
    std::atexit([] { std::filesystem::remove_all(SDir); });
    return d;
  }();
  return D;
}

// No ':' outside the URLs' own pieces, so no "cid:" comes from the input.
const char* const cPieces[] = {
    "<img ", "<IMG ", "src=\"", "src = \"", " SRC=\"", "class=\"c\" ", "style=\"s\" ", "\"", ">", "<", "s", "=",
    " ", "<p>", "data:image/png;base64,", "data:image/gif,", "data:;,", "iVBORw0KGgo=", "AAEC", "====", "file://",
    "file:///", "/a.png", "/B.PNG", "/t.txt", "/dir.png", "/fifo.png", "/link.png", "/missing.png", "dev/zero",
    "\xC3\xA9", "\xE4\xBC\x9A", "\xF0\x9F\x98\x80", "\xF0\x9D\x84\x9E", "\t", "\n", "x", "img", "http", "data",
    "file"};

String Body(const uint8_t* AData, size_t ASize) {
  std::string b;
  const std::string D = Scratch();
  for (size_t i = 0; i < ASize; ++i) {
    const uint8_t c = AData[i];
    const size_t n = sizeof(cPieces) / sizeof(cPieces[0]);
    if (c < n) {
      const std::string p = cPieces[c];
      // The file names stand in the scratch folder.
      if (p.size() > 1 && p[0] == '/')
        b += D + p;
      else
        b += p;
    } else if (c >= 0x20 && c < 0x7F && c != ':') {
      b += static_cast<char>(c);
    }
  }
  return Utf8ToString(b);
}

size_t Count(const String& AText, const String& APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != String::npos; p = AText.find(APart, p + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 4096) return 0;
  static TFuzzSession* S = [] {
    TFuzzSession* s = New<TFuzzSession>(nullptr);
    s->SetServiceUrl(u"https://127.0.0.1/EWS/Exchange.asmx");
    s->FakeLogon(TServerVersion::Exchange2016);
    return s;
  }();
  const String In = Body(AData, ASize);
  auto* o = New<TKvEWSItem>(S, TItemId());
  TIntf<IKvEWSItemEx> I(o);
  I->GetBody()->AsElement()->SetAttrib(u"BodyType", u"HTML");
  I->GetBody()->AsElement()->SetNodeValue(In);
  TIntf<IKvSOAPRequest> R = KvQueryIntf<IKvSOAPRequest>(o->ItemDocument());
  bool LDone = false;
  try {
    KvEWSItemDetail::ConvertInlineImages(
        R.get(), [&] { return I->GetAttachments(); }, o->Original());
    LDone = true;
  } catch (const Exception& E) {
    // The Base64 coder's error for a data: URL it cannot decode, the only one.
    if (E.Message() != u"Invalid Base64 data!") {
      std::fprintf(stderr, "undocumented %s: %s\n", StringToUtf8(E.ClassName()).c_str(),
                   StringToUtf8(E.Message()).c_str());
      std::abort();
    }
  }
  const String Out = I->GetBodyText();
  TKvEWSAttachments* L = I->GetAttachments();
  const Integer n = L->Count();
  if (!LDone) {
    // Nothing is set before the scan ends.
    if (Out != In) std::abort();
    return 0;
  }
  if (static_cast<Integer>(Count(Out, u"cid:_inlineImg")) != n) std::abort();
  // Outside the converted URLs the text is the same: each "cid:" stands for
  // the input up to the URL's closing quote.
  size_t i = 0, j = 0;
  for (Integer k = 0; k < n; ++k) {
    const String LCid = u"cid:_inlineImg" + IntToStr(k);
    const size_t p = Out.find(LCid, j);
    if (p == String::npos) std::abort();
    if (Out.compare(j, p - j, In, i, p - j) != 0) std::abort();
    i += p - j;
    const size_t q = In.find(u'"', i);
    if (q == String::npos) std::abort();
    i = q;
    j = p + LCid.size();
    TIntf<IKvEWSAttachment> A = L->GetAttachment(k);
    if (A->GetName() != LCid.substr(4) || A->GetContentId() != LCid.substr(4) || !A->GetIsInline()) std::abort();
  }
  if (Out.compare(j, String::npos, In, i, String::npos) != 0) std::abort();
  // The linked image is never read.
  for (Integer k = 0; k < n; ++k) {
    TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(k));
    TKvMemoryStream* m = TKvMemoryStream::Create(16);
    F->SaveToStream(m);
    m->SetPosition(0);
    const TBytes b = m->Size() > 0 ? m->ReadBytes(static_cast<Integer>(m->Size())) : TBytes();
    const std::string s(b.begin(), b.end());
    m->Free();
    if (s.find("LINKED-b3f1c9e2a7d54e68") != std::string::npos || s.find("TEXT-9c2e71a4b8f03d56") != std::string::npos)
      std::abort();
  }
  return 0;
}
