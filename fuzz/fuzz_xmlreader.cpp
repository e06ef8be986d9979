// Random bytes through the SAX XML reader under several code pages. A parse
// either fails with an exception after FatalError, or succeeds with every
// element and prefix mapping it opened closed again. Then a DOM load of the
// same bytes: what loads is saved, loaded again and must save the same.
// And bad UTF-8 read as a decoder of our own replaces it: the bytes with it
// replaced, well formed, load the same document, directly and through the
// reader from a stream read in pieces.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../Components/common/tests/KvTestStreams.h"
#include "FuzzUtf8Reference.h"
#include "uKvSAX.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

class TChecker : public TInterfacedObject, public virtual IKvSAXContentHandler, public virtual IKvSAXErrorHandler, public virtual IKvSAXLexicalHandler {
 public:
  KV_CLASS(TChecker, TInterfacedObject, u"fuzz_xmlreader")
  long Elements = 0, Prefixes = 0, Fatal = 0, Ended = 0;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler, IKvSAXLexicalHandler>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  void SetDocumentLocator(IKvSAXLocator*) override { std::abort(); }
  void Characters(const KvXMLString&) override {}
  void EndDocument() override { ++Ended; }
  void EndElement(const KvXMLString&, const KvXMLString&, const KvXMLString&) override { --Elements; }
  void EndPrefixMapping(const KvXMLString&) override { --Prefixes; }
  void IgnorableWhitespace(const KvXMLString& AText) override {
    for (Char c : AText)
      if (c > 0x20) std::abort();
  }
  void ProcessingInstruction(const KvXMLString&, const KvXMLString&) override {}
  void SkippedEntity(const KvXMLString&) override { std::abort(); }
  void StartDocument() override {}
  void StartElement(const KvXMLString&, const KvXMLString& ALocal, const KvXMLString&,
                    IKvSAXAttributes* AAttributes) override {
    if (ALocal.empty()) std::abort();
    ++Elements;
    Integer n = 0;
    for (PKvSAXXMAttribute a = AAttributes->FirstAttribute(); a; a = a->Next) {
      if (a->Idx != n++) std::abort();
      (void)AAttributes->GetValue(a->QName);
    }
    if (n != AAttributes->Count()) std::abort();
  }
  void StartPrefixMapping(const KvXMLString&, const KvXMLString&) override { ++Prefixes; }
  void Warning(IKvSAXLocator*, const KvXMLString&) override { std::abort(); }
  void Error(IKvSAXLocator*, const KvXMLString&) override { std::abort(); }
  void FatalError(IKvSAXLocator*, const KvXMLString&) override { ++Fatal; }
  void Comment(const KvXMLString&) override {}
  void StartCDATA() override {}
  void StartDTD() override {}
  void StartEntity(const KvXMLString&) override { std::abort(); }
  void EndCDATA() override {}
  void EndDTD() override {}
  void EndEntity(const KvXMLString&) override { std::abort(); }
};

// The reader takes names and instruction targets leniently (an attribute
// "b c"); only documents whose names are XML names are held to the round
// trip.
bool IsName(const String& AName) {
  if (AName.empty() || !IsXMLNameStartChar(&AName[0])) return false;
  int LColons = 0;
  for (size_t i = AName[0] >= 0xD800 && AName[0] <= 0xDBFF ? 2 : 1; i < AName.size(); ++i) {
    if (AName[i] == u':') {
      if (++LColons > 1 || i + 1 == AName.size() || !IsXMLNameStartChar(&AName[i + 1])) return false;
    } else if (!IsXMLNameChar(&AName[i]))
      return false;
    else if (AName[i] >= 0xD800 && AName[i] <= 0xDBFF)
      ++i;  // the pair's low half
  }
  return true;
}

bool NamesAreSane(TKvDOMNode* ANode) {
  for (TKvDOMNode* LChild : *ANode->ChildNodes()) {
    if (LChild->NodeType() == ntElement || LChild->NodeType() == ntAttribute ||
        LChild->NodeType() == ntProcessingInstruction) {
      if (!IsName(LChild->QualifiedName())) return false;
    }
    if (!NamesAreSane(LChild)) return false;
  }
  return true;
}

// An empty JSON string loads as an empty text node, which XML text cannot
// carry: the round trip is held to the tree without them.
void DropEmptyTexts(TKvDOMNode* ANode) {
  std::vector<TKvDOMNode*> LEmpty;
  for (TKvDOMNode* LChild : *ANode->ChildNodes()) {
    if (LChild->NodeType() == ntText && LChild->NodeValue().empty())
      LEmpty.push_back(LChild);
    else
      DropEmptyTexts(LChild);
  }
  for (TKvDOMNode* LChild : LEmpty) ANode->RemoveChild(LChild);
}

[[noreturn]] void Report(const String& AFirst, const String& ASecond) {
  auto LPrint = [](const String& S) {
    for (Char c : S) std::fprintf(stderr, c < 0x80 && c >= 0x20 ? "%c" : "\\u%04X", unsigned(c));
    std::fprintf(stderr, "\n");
  };
  LPrint(AFirst);
  LPrint(ASecond);
  std::abort();
}

// The document a load gives, or that it failed: not how (a sequence cut by
// the end raises the text parser's own error; positions count bytes).
String Loaded(const uint8_t* AData, size_t ASize, bool APlain) {
  TKvDOMDocument* LDoc = TKvDOMDocument::Create();
  TStream* LStream = APlain ? static_cast<TStream*>(new TKvTestByteStream(AData, ASize))
                            : TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AData), ASize);
  String r;
  try {
    LDoc->LoadFromStream(LStream, 65001);
    r = LDoc->XML();
  } catch (const Exception&) {
    r = u"<error>";
  }
  LStream->Free();
  LDoc->Free();
  return r;
}

void CheckUtf8(const uint8_t* AData, size_t ASize) {
  // A text cut inside a character fails at its end in a way of its own.
  if (KvFuzzUtf8::EndsCut(AData, ASize)) return;
  // A declared encoding reads the two texts in another code page.
  if (ASize == 0 || memmem(AData, ASize, "ncoding", 7)) return;
  const std::string LClean = KvFuzzUtf8::Clean(AData, ASize);
  const auto* c = reinterpret_cast<const uint8_t*>(LClean.data());
  for (bool LPlain : {false, true}) {
    const String a = Loaded(AData, ASize, LPlain), b = Loaded(c, LClean.size(), LPlain);
    if (a != b) Report(a, b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  static const Word cCodePages[] = {0, 65001, 1252, 28591, 1200, 932, 936};
  Word LCodePage = cCodePages[AData[0] % 7];
  bool LSingleRoot = AData[0] & 0x80;
  TKvSAXXMLReader* LReader = TKvSAXXMLReader::Create();
  TIntf<TChecker> h(New<TChecker>());
  LReader->SetContentHandler(h.get());
  LReader->SetErrorHandler(h.get());
  if (AData[0] & 0x40) LReader->SetLexicalHandler(h.get());
  LReader->SetSingleRoot(LSingleRoot);
  bool LFailed = false, LStarted = true;
  try {
    LReader->ParseBuffer(AData + 1, static_cast<Cardinal>(ASize - 1), LCodePage, String());
  } catch (const Exception&) {
    LFailed = true;
    LStarted = h->Fatal > 0;
  }
  if (!LFailed && (h->Elements != 0 || h->Prefixes != 0 || h->Ended != 1 || h->Fatal != 0)) std::abort();
  if (LFailed && LStarted && (h->Fatal != 1 || h->Ended != 0)) std::abort();
  if (LReader->GetPosition() != -1) std::abort();
  LReader->Free();

  TKvDOMDocument* LDoc = TKvDOMDocument::Create();
  TKvMemoryStream* LStream = TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AData + 1), ASize - 1);
  bool LLoaded = true;
  try {
    LDoc->LoadFromStream(LStream, LCodePage);
  } catch (const Exception&) {
    LLoaded = false;
  }
  LStream->Free();
  if (LLoaded) {
    // Numeric character references are decoded when a text is read: a
    // malformed one loads and raises EConvertError there.
    try {
      DropEmptyTexts(LDoc);
    } catch (const EConvertError&) {
      LLoaded = false;
    }
  }
  if (LLoaded) {
    String LFirst = LDoc->XML();
    if (!LFirst.empty() && NamesAreSane(LDoc)) {
      TKvDOMDocument* LAgain = TKvDOMDocument::Create();
      try {
        LAgain->LoadXML(LFirst);
      } catch (const Exception& E) {
        Report(LFirst, E.Message());  // what we wrote must load
      }
      if (LAgain->XML() != LFirst) Report(LFirst, LAgain->XML());
      LAgain->Free();
    }
  }
  LDoc->Free();
  if (LCodePage == 65001) CheckUtf8(AData + 1, ASize - 1);
  return 0;
}
