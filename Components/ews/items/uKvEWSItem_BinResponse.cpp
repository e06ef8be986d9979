#include "uKvEWSItem_BinResponse.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "uKvNetEncoding.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvBinResponse, u"uKvEWSItem")
KV_CLASS_REFERENCE_DEFINITION(TKvAttachmentResponse, u"uKvEWSItem")

namespace {

// Where the filter cuts: the text [AFrom, ATo) of the answer. ATo may be the
// end when no "<" follows the start tag.
struct TCut {
  bool Found = false;
  size_t From = 0, To = 0;
};

// The name must end there: "Content" is not "ContentType".
bool NameEnds(Byte c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first start tag of the local name AName, prefixed ("<t:Content") or
// not ("<Content", the default namespace, as the published answers print
// them): where its name ends, ASize when there is none.
size_t FindStartTag(const Byte* AData, size_t ASize, const char* AName) {
  const std::string_view LText(reinterpret_cast<const char*>(AData), ASize), LName(AName);
  size_t LBest = ASize;
  // Prefixed: ":" and the name.
  for (size_t i = LText.find(':'); i != std::string_view::npos && i < LBest; i = LText.find(':', i + 1)) {
    const size_t e = i + 1 + LName.size();
    if (e < ASize && LText.compare(i + 1, LName.size(), LName) == 0 && NameEnds(AData[e])) {
      LBest = e;
      break;
    }
  }
  // Unprefixed: "<" and the name.
  for (size_t i = LText.find('<'); i != std::string_view::npos && i + 1 + LName.size() < LBest;
       i = LText.find('<', i + 1)) {
    const size_t e = i + 1 + LName.size();
    if (e < ASize && LText.compare(i + 1, LName.size(), LName) == 0 && NameEnds(AData[e])) {
      LBest = e;
      break;
    }
  }
  return LBest;
}

TCut FindElementText(const Byte* AData, size_t ASize, const char* AName) {
  TCut r;
  const size_t LEnd = FindStartTag(AData, ASize, AName);
  if (LEnd == ASize) return r;
  r.Found = true;
  const void* gt = std::memchr(AData + LEnd, '>', ASize - LEnd);
  if (!gt) {
    // The start tag never ends: nothing to cut.
    r.From = r.To = ASize;
    return r;
  }
  r.From = static_cast<size_t>(static_cast<const Byte*>(gt) - AData) + 1;
  const void* lt = std::memchr(AData + r.From, '<', ASize - r.From);
  r.To = lt ? static_cast<size_t>(static_cast<const Byte*>(lt) - AData) : ASize;
  // Text broken by a comment or a CDATA section is left to the parse, which
  // joins it.
  if (lt && (r.To + 1 >= ASize || AData[r.To + 1] != '/')) return TCut{};
  return r;
}

// The characters the shared coder decodes; everything else it skips.
constexpr std::array<bool, 256> cBase64Data = [] {
  std::array<bool, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['+'] = t['-'] = t['/'] = t['_'] = true;
  return t;
}();

TKvBase64Encoding* SharedBase64() {
  auto* e = dynamic_cast<TKvBase64Encoding*>(TKvNetEncoding::GetBase64ExEncoding());
  if (!e) throw Exception(u"The shared Base64 coder is missing!");
  return e;
}

String SystemText(int AErrno) { return Utf8ToString(std::generic_category().message(AErrno)); }

[[noreturn]] void RaiseCreate(const String& AFileName, int AErrno) {
  throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {AFileName, SystemText(AErrno)}));
}

// A new file beside the target, removed on destruction unless kept.
class TTempFile {
 public:
  explicit TTempFile(const String& ATarget) : FTarget(ATarget) {
    const std::string LTarget = StringToUtf8(ATarget);
    if (LTarget.empty() || LTarget.find('\0') != std::string::npos) RaiseCreate(ATarget, ENOENT);
    static std::atomic<unsigned> SCounter{0};
    for (int LTry = 0; LTry < 100; ++LTry) {
      FPath = LTarget + ".~" + std::to_string(::getpid()) + "." + std::to_string(SCounter++);
      FHandle = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (FHandle >= 0) return;
      if (errno != EEXIST) break;
    }
    RaiseCreate(ATarget, errno);
  }
  ~TTempFile() {
    if (FHandle >= 0) ::close(FHandle);
    if (!FKept) ::unlink(FPath.c_str());
  }
  THandle Handle() const { return FHandle; }
  // Closes the file and renames it over the target.
  void Commit() {
    const int LHandle = FHandle;
    FHandle = -1;
    if (::close(LHandle) != 0) RaiseCreate(FTarget, errno);
    if (::rename(FPath.c_str(), StringToUtf8(FTarget).c_str()) != 0) RaiseCreate(FTarget, errno);
    FKept = true;
  }

 private:
  String FTarget;
  std::string FPath;
  THandle FHandle = -1;
  bool FKept = false;
};

}  // namespace

// Each piece holds whole groups of four data characters, so that the result
// is the coder's result on the whole text (and its error on a dangling
// character).
void KvDecodeBase64InPieces(const Byte* AData, size_t ASize, TStream* AOutput) {
  constexpr size_t cPiece = 192 * 1024;
  TKvBase64Encoding* LCoder = SharedBase64();
  std::string LOut;
  size_t i = 0;
  while (i < ASize) {
    size_t LEnd = i, LData = 0;
    while (LEnd < ASize && (LEnd - i < cPiece || LData % 4 != 0)) LData += cBase64Data[AData[LEnd++]];
    LOut.resize((LEnd - i + 3) / 4 * 3 + 4);
    const NativeUInt n = LCoder->DecodeBlock(AData + i, LEnd - i, reinterpret_cast<Byte*>(LOut.data()));
    if (n) AOutput->WriteBuffer(LOut.data(), static_cast<Int64>(n));
    i = LEnd;
  }
}

namespace {

// The first element of that local name below AElement, in document order.
TKvDOMElement* FindByLocalName(TKvDOMElement* AElement, const String& ALocalName) {
  for (TKvDOMElement* e = AElement ? AElement->FirstElement() : nullptr; e; e = e->NextElement()) {
    if (SameText(e->LocalName(), ALocalName)) return e;
    if (TKvDOMElement* r = FindByLocalName(e, ALocalName)) return r;
  }
  return nullptr;
}

}  // namespace

// What the filter leaves: the stream to parse and the text cut out, which
// the constructor takes over (and which is freed when the parse raises).
struct TKvBinResponse::TFiltered {
  TStream* Stream;
  const char* Name;
  TKvStringStream* Mime;
  bool Cut = false;
  TFiltered(TStream* AStream, const char* AName) : Stream(AStream), Name(AName), Mime(TKvStringStream::Create(0, 16)) {
    try {
      Filter();
    } catch (...) {
      KvFree(Mime);
      throw;
    }
  }
  ~TFiltered() { KvFree(Mime); }
  TFiltered(const TFiltered&) = delete;
  TFiltered& operator=(const TFiltered&) = delete;

  void Filter() {
    const Int64 LStart = Stream->Position();
    auto* LMemory = dynamic_cast<TKvMemoryStream*>(Stream);
    if (LMemory) {
      // In place: the answer is not copied, only the text that goes.
      Byte* p = static_cast<Byte*>(LMemory->Buffer()) + LStart;
      const size_t n = static_cast<size_t>(LMemory->Size() - LStart);
      const TCut c = FindElementText(p, n, Name);
      Cut = c.Found;
      if (c.To > c.From) Mime->WriteBuffer(p + c.From, static_cast<Int64>(c.To - c.From));
      Mime->SetPosition(0);
      if (LStart == 0 && c.To == c.From) {
        LMemory->SetPosition(0);
        return;
      }
      Byte* b = static_cast<Byte*>(LMemory->Buffer());
      std::memmove(b, p, c.From);
      std::memmove(b + c.From, p + c.To, n - c.To);
      LMemory->SetSize(static_cast<Int64>(n - (c.To - c.From)));
      LMemory->SetPosition(0);
      return;
    }
    const Int64 LRest = Stream->Size() - LStart;
    std::string LText(static_cast<size_t>(LRest > 0 ? LRest : 0), '\0');
    if (!LText.empty()) Stream->ReadBuffer(LText.data(), static_cast<Int64>(LText.size()));
    const TCut c = FindElementText(reinterpret_cast<const Byte*>(LText.data()), LText.size(), Name);
    Cut = c.Found;
    if (c.To > c.From) Mime->WriteBuffer(LText.data() + c.From, static_cast<Int64>(c.To - c.From));
    Mime->SetPosition(0);
    LText.erase(c.From, c.To - c.From);
    Stream->SetSize(0);
    Stream->SetPosition(0);
    if (!LText.empty()) Stream->WriteBuffer(LText.data(), static_cast<Int64>(LText.size()));
    Stream->SetPosition(0);
  }
};

TKvBinResponse::TKvBinResponse(TStream* ASOAPResponse, const String& ASOAPResponseElmName)
    : TKvBinResponse(ASOAPResponse, ASOAPResponseElmName, "MimeContent") {}

TKvBinResponse::TKvBinResponse(TStream* ASOAPResponse, const String& ASOAPResponseElmName, const char* ACutName)
    : TKvBinResponse(TFiltered(ASOAPResponse, ACutName), ASOAPResponseElmName) {}

TKvBinResponse::TKvBinResponse(TFiltered&& AFiltered, const String& ASOAPResponseElmName)
    : TKvSOAPResponse(AFiltered.Stream, ASOAPResponseElmName),
      FCutName(AFiltered.Name),
      FMimeContent(AFiltered.Mime),
      FMimeCut(AFiltered.Cut) {
  AFiltered.Mime = nullptr;
}

TKvBinResponse::~TKvBinResponse() { KvFree(FMimeContent); }

void TKvBinResponse::SaveMimeContent(const String& AFileName) {
  FMimeContent->SetPosition(0);
  std::string LParsed;
  const Byte* LData = static_cast<const Byte*>(FMimeContent->Buffer());
  size_t LSize = static_cast<size_t>(FMimeContent->Size());
  if (!FMimeCut) {
    // Content the filter left (text broken by a comment or CDATA) was parsed.
    if (TKvDOMElement* e = FindByLocalName(Envelope(), Utf8ToString(FCutName))) LParsed = StringToUtf8(e->GetNodeValue());
    LData = reinterpret_cast<const Byte*>(LParsed.data());
    LSize = LParsed.size();
  }
  KvWriteFileReplacing(AFileName, [&](TStream* AOut) { KvDecodeBase64InPieces(LData, LSize, AOut); });
}

void KvWriteFileReplacing(const String& AFileName, const std::function<void(TStream*)>& AWrite) {
  TTempFile LFile(AFileName);
  THandleStream* LOut = New<THandleStream>(LFile.Handle());
  try {
    AWrite(LOut);
  } catch (...) {
    LOut->Free();
    throw;
  }
  LOut->Free();
  LFile.Commit();
}

}  // namespace Korvane
