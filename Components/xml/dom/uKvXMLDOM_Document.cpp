// The document's loads, saves, declaration and settings.
#include <algorithm>
#include <cstring>
#include <memory>

#include "uKvClasses_Memory.h"
#include "uKvClasses_StringStream.h"
#include "uKvSAX.h"
#include "uKvTypes.h"
#include "uKvXMLDOM.h"
#include "uKvXMLDOM_Private.h"

namespace Korvane {

namespace {
// Fills a document from a file, string or stream and writes it back. A load settles the code page
// of the bytes, hands the stream to the node's own loader, then derives FEncoding and FCodePage
// from the xml declaration and calls DoXMLLoaded. A save goes the other way: while the bytes are
// written the declaration names their code page, and its stored text is put back afterwards. Two
// thread-local records remember the last first tag and the last declaration, so that a run of
// documents with the same head is not parsed for it again.
struct TStreamFreeDoc {
  void operator()(TStream* AStream) const { AStream->Free(); }
};
}  // namespace

namespace {

constexpr char16_t cXSIURI[] = u"http://www.w3.org/2001/XMLSchema-instance";
constexpr char16_t cXSDURI[] = u"http://www.w3.org/2001/XMLSchema";

// Streams are released through Free, as objects made with New are; held in a TOwnedStream they go
// on an exception as well.
struct TStreamFree {
  void operator()(TStream* AStream) const { AStream->Free(); }
};
using TOwnedStream = std::unique_ptr<TStream, TStreamFree>;

// Where the word "encoding" starts in declaration data, in any case; npos
// when it is not there. Up to the first unit beyond ASCII the data is
// searched where it stands (a whole declaration a load takes); from there
// on in its lower-case copy, as before: a match in the ASCII part before
// it is the copy's first match too.
size_t EncodingWordAt(StringView AData) {
  static constexpr char cWord[] = "encoding";
  constexpr size_t cLength = sizeof cWord - 1;
  for (size_t i = 0; i < AData.size(); ++i) {
    // From the first unit beyond ASCII the result is a position in the lower-case copy, which the
    // callers use as a position in AData.
    if (AData[i] >= 0x80) return LowerCase(AData).find(u"encoding");
    // Too near the end for a match, but the scan goes on: a later unit beyond ASCII still sends
    // the search to the lower-case copy.
    if (i + cLength > AData.size()) continue;
    // Setting bit 0x20 maps A to Z onto a to z, so E (0x45) compares as e (0x65). The word has
    // letters alone, and no unit other than the two cases of a letter gives that letter.
    size_t k = 0;
    while (k < cLength && (AData[i + k] | 0x20) == cWord[k]) ++k;
    if (k == cLength) return i;
  }
  return String::npos;
}

// The encoding name in declaration data, whose word "encoding" stands at
// AWord: the quoted text after it, less units <= ' ' at both ends; AAt and
// ALen give where it stands. Empty when there is none.
String DeclaredEncodingAt(StringView AData, size_t AWord, size_t& AAt, size_t& ALen) {
  if (AWord == String::npos) return String();
  // The search for the quote starts behind the 8 letters of the word. The closing quote must be of
  // the same sort as the opening one, so the other sort may stand inside the value.
  const size_t LOpen = AData.find_first_of(u"\"'", AWord + 8);
  if (LOpen == String::npos) return String();
  const size_t LClose = AData.find(AData[LOpen], LOpen + 1);
  if (LClose == String::npos) return String();
  size_t LFrom = LOpen + 1, LTo = LClose;
  while (LFrom < LTo && AData[LFrom] <= u' ') ++LFrom;
  while (LTo > LFrom && AData[LTo - 1] <= u' ') --LTo;
  ALen = LTo - LFrom;
  // A blank value reports the place right behind the opening quote. For version="1.0" encoding="
  // utf-8 " the quote is at 23, the name runs from 25 to 30, and AAt is 25 with ALen 5. The early
  // returns above leave both untouched, so callers may read them only when the name is not empty.
  AAt = ALen ? LFrom : LOpen + 1;
  return String(AData.substr(LFrom, ALen));
}

String DeclaredEncoding(StringView AData, size_t& AAt, size_t& ALen) {
  return DeclaredEncodingAt(AData, EncodingWordAt(AData), AAt, ALen);
}

// Equal texts, compared as memory (the traits' compare goes unit by unit).
bool SameUnits(const String& A, const String& B) {
  return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(Char)) == 0;
}

// What a load finds from a document's first tag and its declaration, kept
// by the thread for its next load: a program reads documents of one head.
struct TKnownHead {
  String Head;
  Word CodePage = 0;
  // False until a head has been worked out in full. It is cleared before a new one is computed, so
  // an exception half-way leaves no mixed entry.
  bool Valid = false;
};
// One record a thread, so no lock is needed; the reference stays good for the life of the thread.
TKnownHead& KnownHead() {
  static thread_local TKnownHead LKnown;
  return LKnown;
}
// The declaration's data as the key, with the two settings ReCalcEncoding drew from it.
struct TKnownDeclaration {
  String Data;
  String Encoding;
  Word CodePage = 0;
  bool Valid = false;
};
TKnownDeclaration& KnownDeclaration() {
  static thread_local TKnownDeclaration LKnown;
  return LKnown;
}

}  // namespace

// The caller owns the result. When the load throws, the new document is freed here and the
// exception goes on, so no half-loaded document gets out.
TKvDOMDocument* TKvDOMDocument::CreateFromFile(const String& AFileName, Word AMode) {
  TKvDOMDocument* r = Create();
  try {
    r->LoadFromFile(AFileName, AMode);
  } catch (...) {
    r->Free();
    throw;
  }
  return r;
}

TKvDOMDocument* TKvDOMDocument::CreateFromXML(const String& AXML) {
  TKvDOMDocument* r = Create();
  try {
    r->LoadFromXML(AXML);
  } catch (...) {
    r->Free();
    throw;
  }
  return r;
}

TKvDOMDocument* TKvDOMDocument::CreateFromJSON(const String& AJSON) {
  // Read straight from the string's memory.
  std::unique_ptr<TStream, TStreamFreeDoc> s(
      TKvMemoryStream::WrapBuffer(const_cast<Char*>(AJSON.data()), static_cast<NativeUInt>(AJSON.size() * 2)));
  // The size handed over is in bytes, two for each unit, and 1200 names the UTF-16LE those bytes
  // are in. The stream is freed when this returns.
  return CreateFromStream(s.get(), 1200);
}

TKvDOMDocument* TKvDOMDocument::CreateFromStream(TStream* AStream, Word AStreamCodePage) {
  TKvDOMDocument* r = Create();
  try {
    r->LoadFromStream(AStream, AStreamCodePage);
  } catch (...) {
    r->Free();
    throw;
  }
  return r;
}

// The document is emptied first, so an empty string leaves it empty and returns before the
// encoding is recalculated or DoXMLLoaded is called.
void TKvDOMDocument::LoadFromXML(const String& AXML) {
  Clear();
  if (AXML.empty()) return;
  // The state lasts just as long as the nodes are being built; AddKnownAttribute refuses to work
  // outside it. It must be reset on both ways out, or the document would go on counting as
  // loading.
  FLoadState = lsLoading;
  TOwnedStream LStream(TKvStringStream::CreateEx(AXML));
  try {
    // The qualified call reaches the node's loader and not the document's overload of the same
    // name, which would recalculate the encoding and call DoXMLLoaded itself.
    TKvDOMNode::LoadFromStream(LStream.get(), 1200);
  } catch (...) {
    FLoadState = lsLoaded;
    throw;
  }
  FLoadState = lsLoaded;
  ReCalcEncodingAfterLoad();
  DoXMLLoaded();
}

void TKvDOMDocument::LoadFromXML(const AnsiString& AXML) {
  Clear();
  if (AXML.empty()) return;
  FLoadState = lsLoading;
  TOwnedStream LStream(TKvStringStream::CreateEx(AXML, 0));
  try {
    // Code page 0: the declaration decides.
    TKvDOMNode::LoadFromStream(LStream.get(), 0);
  } catch (...) {
    FLoadState = lsLoaded;
    throw;
  }
  FLoadState = lsLoaded;
  ReCalcEncodingAfterLoad();
  DoXMLLoaded();
}

void TKvDOMDocument::LoadXML(const String& AFileName, Word AMode) {
  TOwnedStream LStream(New<TFileStream>(AFileName, AMode));
  LoadFromStream(LStream.get());
}

void TKvDOMDocument::LoadFromFile(const String& AFileName, Word AMode) {
  LoadXML(AFileName, AMode);
  // Set after the load, so a load that throws leaves the earlier URI in place.
  FDocumentURI = AFileName;
}

void TKvDOMDocument::LoadFromStream(TStream* AStream) {
  FLoadState = lsLoading;
  try {
    Word LCodePage = KvGetCodePage(AStream);
    // UTF-16LE text is read two bytes at a time, low byte first; for other code pages one byte is
    // enough to recognise a blank or a tag.
    const int LWidth = LCodePage == 1200 ? 2 : 1;
    Byte LChar[2] = {0, 0};
    bool LAny = false;
    // Skips leading units up to 32 and leaves the stream on the first other one. With two blanks
    // before a tag, the third read takes the < and ends at position 3, and the step back gives 2.
    // LAny is false again after a blank, so a stream of blanks alone is not stepped back.
    while (AStream->Read(LChar, LWidth) == LWidth) {
      LAny = true;
      if ((LWidth == 2 ? (LChar[0] | LChar[1] << 8) : LChar[0]) >= 33) break;
      LAny = false;
    }
    if (LAny) AStream->Seek(Int64(-LWidth), soCurrent);
    Int64 LStart = AStream->Position();
    // No code page was found and the text starts with a tag: that tag may name one. It is UTF-8
    // until the tag says otherwise.
    if (LCodePage == 0 && LAny && LChar[0] == '<' && LWidth == 1) {
      LCodePage = 65001;
      // The first tag, up to 1025 bytes: in memory, taken where it stands.
      String LHead;
      const Byte* LBytes = KvStreamMemory(AStream);
      const Int64 LSize = LBytes ? AStream->Size() : 0;
      if (LBytes && LStart >= 0 && LStart <= LSize) {
        const Byte* LFrom = LBytes + LStart;
        size_t n = std::min<size_t>(static_cast<size_t>(LSize - LStart), 1025);
        // The closing > belongs to the head, hence the + 1; without one in reach the head is cut
        // at 1025 bytes.
        if (const void* LEnd = std::memchr(LFrom, '>', n)) n = static_cast<size_t>(static_cast<const Byte*>(LEnd) - LFrom) + 1;
        LHead.resize(n);
        // Bytes are widened one by one without decoding, which is enough because the words looked
        // for are ASCII.
        for (size_t i = 0; i < n; ++i) LHead[i] = static_cast<Char>(LFrom[i]);
      } else {
        Byte b;
        while (LHead.size() < 1025 && AStream->Read(&b, 1) == 1) {
          LHead += static_cast<Char>(b);
          if (b == '>') break;
        }
      }
      // The code page follows from the first tag alone: the thread's last
      // one is known.
      TKnownHead& LKnown = KnownHead();
      if (LKnown.Valid && SameUnits(LKnown.Head, LHead)) {
        LCodePage = LKnown.CodePage;
      } else {
        // Cleared before the lookup because KvCodePage may throw on a name it does not know.
        LKnown.Valid = false;
        if (const size_t LWord = EncodingWordAt(LHead); LWord != String::npos) {
          size_t LAt, LLen;
          String LName = DeclaredEncodingAt(LHead, LWord, LAt, LLen);
          // Single quotes are left to the tokenizer, which reads the declaration.
          // So is a malformed declaration, which the reader refuses.
          const bool LWellFormed = LHead.starts_with(u"<?xml ") && LHead.ends_with(u"?>") &&
                                   KvParseXMLDeclaration(StringView(LHead).substr(6, LHead.size() - 8));
          // Code page 0 passes the decision on to the reader. The parsed part leaves out the 6
          // units of the opening and the 2 of the ending: a head of 21 units gives the 13 of
          // version="1.0". LAt is read after the test for an empty name, since it has no value
          // before that.
          LCodePage = !LWellFormed || LName.empty() || LHead[LAt - 1] == u'\'' ? 0 : KvCodePage(LName);
        }
        LKnown.Head = LHead;
        LKnown.CodePage = LCodePage;
        LKnown.Valid = true;
      }
      // Reading the head byte by byte moved the stream, and the loader must see the tag from its
      // start.
      AStream->SetPosition(LStart);
    } else if (LCodePage == 0)
      LCodePage = 65001;
    TKvDOMNode::LoadFromStream(AStream, LCodePage);
  } catch (...) {
    FLoadState = lsLoaded;
    throw;
  }
  FLoadState = lsLoaded;
  ReCalcEncodingAfterLoad();
  DoXMLLoaded();
}

// The caller's code page is passed on as it is: no detection and no skipping of leading blanks.
void TKvDOMDocument::LoadFromStream(TStream* AStream, Word AStreamCodePage) {
  TKvDOMNode::LoadFromStream(AStream, AStreamCodePage);
  ReCalcEncodingAfterLoad();
  DoXMLLoaded();
}

void TKvDOMDocument::ReCalcEncodingAfterLoad() {
  TKvDOMProcessingInstruction* LDecl = FindProcessingInstruction(u"xml");
  // Without a declaration the settings stay as they were.
  if (!LDecl) return;
  // The settings follow from the declaration alone: the thread's last
  // loaded one is known.
  TKnownDeclaration& LKnown = KnownDeclaration();
  if (LKnown.Valid && SameUnits(LKnown.Data, LDecl->Data())) {
    FEncoding = LKnown.Encoding;
    FCodePage = LKnown.CodePage;
    return;
  }
  LKnown.Valid = false;
  // A name the code-page table does not know leaves the settings alone: the
  // text has been read already.
  try {
    // ReCalcEncoding can fail on the name, and then the record stays invalid, so the same
    // declaration is worked out again next time.
    ReCalcEncoding(LDecl);
  } catch (const EKvDomException&) {
    throw;
  } catch (const Exception&) {
    return;
  }
  LKnown.Data = LDecl->Data();
  LKnown.Encoding = FEncoding;
  LKnown.CodePage = FCodePage;
  LKnown.Valid = true;
}

void TKvDOMDocument::SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted, bool AWriteBOM) {
  // Only UTF-16LE and UTF-8 have a mark here; for another code page AWriteBOM has no effect.
  if (AWriteBOM) {
    if (AStreamCodePage == 1200)
      AStream->WriteBuffer(cKvUTF16LE, sizeof cKvUTF16LE);
    else if (AStreamCodePage == 65001)
      AStream->WriteBuffer(cKvUTF8, sizeof cKvUTF8);
  }
  // The declaration written names the code page the bytes are in.
  TKvDOMProcessingInstruction* LDecl = FindProcessingInstruction(u"xml");
  String LStored;
  bool LRewrite = false;
  if (LDecl) {
    LStored = LDecl->Data();
    size_t LAt = 0, LLen = 0;
    TKvXMLDeclaration LParts;
    const bool LWellFormed = KvParseXMLDeclaration(LStored, &LParts);
    String LName = LWellFormed ? LStored.substr(LParts.EncodingAt, LParts.EncodingLen) : DeclaredEncoding(LStored, LAt, LLen);
    if (LWellFormed) LAt = LParts.EncodingAt, LLen = LParts.EncodingLen;
    // A declaration that names no encoding stands for UTF-8, so saving as 65001 leaves it alone.
    // An unknown name becomes 0, which differs from a real code page and so gets replaced.
    Word LDeclared = 65001;
    if (!LName.empty()) {
      try {
        LDeclared = KvCodePage(LName);
      } catch (const Exception&) {
        LDeclared = 0;
      }
    }
    if (LDeclared != AStreamCodePage) {
      // Looked up before the declaration is touched, so a code page without a name fails with the
      // tree unchanged.
      String LNew = KvCodePage(AStreamCodePage);
      LRewrite = true;
      // The encoding goes after the version: standalone must stay last.
      if (LName.empty() && LWellFormed)
        LDecl->SetData(LStored.substr(0, LParts.VersionEnd) + u" encoding=\"" + LNew + u"\"" +
                       LStored.substr(LParts.VersionEnd));
      else if (LName.empty())
        LDecl->SetData(Trim(LStored + u" encoding=\"" + LNew + u"\""));
      else
        LDecl->SetData(LStored.substr(0, LAt) + LNew + LStored.substr(LAt + LLen));
    }
  }
  // The rewritten declaration is meant for the bytes alone. Both ways out restore the stored text,
  // so a save does not change the document.
  try {
    TKvDOMNode::SaveToStream(AStream, AStreamCodePage, AFormatted);
  } catch (...) {
    if (LRewrite) LDecl->SetData(LStored);
    throw;
  }
  if (LRewrite) LDecl->SetData(LStored);
}

void TKvDOMDocument::SaveToStream(TStream* AStream, bool AFormatted, bool AWriteBOM) {
  // The document's encoding name decides the code page of the bytes.
  SaveToStream(AStream, KvCodePage(Encoding()), AFormatted, AWriteBOM);
}

void TKvDOMDocument::SaveToFile(const String& AFileName, bool AFormatted, bool AWriteBOM) {
  TOwnedStream LStream(New<TFileStream>(AFileName, fmCreate));
  SaveToStream(LStream.get(), AFormatted, AWriteBOM);
}

void TKvDOMDocument::Clear() { TKvDOMNode::Clear(); }

TKvDOMElement* TKvDOMDocument::CreateRootNode(const String& ATagName) {
  // A document has one root element, so a second is refused before a node is made.
  if (DocumentElement()) throw EKvDomException(u"This DOM document already contains a rootnode!");
  auto* r = New<TKvDOMElement>();
  r->SetQualifiedName(ATagName);
  AppendChild(r);
  return r;
}

TKvDOMElement* TKvDOMDocument::CreateRootNode(const String& ANamespaceURI, const String& AQualifiedName) {
  TKvDOMElement* r = CreateRootNode(AQualifiedName);
  // Declares the URI on the root itself, under the prefix it was named with: p:doc gets xmlns:p,
  // and doc gets xmlns.
  r->SetAttribute(r->Prefix().empty() ? String(u"xmlns") : u"xmlns:" + r->Prefix(), ANamespaceURI);
  return r;
}

TKvDOMComment* TKvDOMDocument::AddComment(const String& AComment) {
  auto* r = New<TKvDOMComment>();
  AppendChild(r);
  r->SetNodeValue(AComment);
  return r;
}

// Looks through the document's direct children and takes the first match, ignoring case. Returns
// nullptr when there is none, where GetProcessingInstruction throws.
TKvDOMProcessingInstruction* TKvDOMDocument::FindProcessingInstruction(const String& ATarget) const {
  for (TKvDOMNode* LChild : FChildren)
    if (LChild->NodeType() == ntProcessingInstruction && SameText(LChild->QualifiedName(), ATarget))
      return static_cast<TKvDOMProcessingInstruction*>(LChild);
  return nullptr;
}

String TKvDOMDocument::GetProcessingInstruction(const String& ATarget) const {
  if (TKvDOMProcessingInstruction* r = FindProcessingInstruction(ATarget)) return r->Data();
  throw EKvDomNotFound(u"There is no processinginstruction \"%s\"!", {ATarget});
}

void TKvDOMDocument::SetProcessingInstruction(const String& ATarget, const String& AValue) {
  TKvDOMProcessingInstruction* LPI = FindProcessingInstruction(ATarget);
  const bool LIsXml = SameText(ATarget, u"xml");
  if (!LPI) {
    LPI = New<TKvDOMProcessingInstruction>();
    LPI->SetQualifiedName(ATarget);
    // A new instruction other than xml goes right behind the declaration, which has to stay first
    // in the text.
    TKvDOMProcessingInstruction* LDecl = LIsXml ? nullptr : FindProcessingInstruction(u"xml");
    try {
      if (LDecl)
        AddChild(LPI, LDecl, rdpAfter);
      else
        InsertBefore(LPI, nullptr);
    } catch (...) {
      // Not attached, so still owned here.
      LPI->Free();
      throw;
    }
  }
  LPI->SetData(AValue);
  // The first declaration is LPI: an earlier one would have been found.
  if (LIsXml) ReCalcEncoding(LPI);
}

void TKvDOMDocument::ReCalcEncoding() { ReCalcEncoding(FindProcessingInstruction(u"xml")); }

void TKvDOMDocument::ReCalcEncoding(TKvDOMProcessingInstruction* ADecl) {
  size_t LAt, LLen;
  const String LName = ADecl ? DeclaredEncoding(ADecl->Data(), LAt, LLen) : String();
  // The length is compared first, so most other names are ruled out without a text comparison.
  if (LName.size() == 5 && SameText(LName, u"utf-8")) {
    // Nearly every declaration's: known without looking it up.
    FCodePage = 65001;
    FEncoding = u"utf-8";
    return;
  }
  // The defaults go in before the lookup: when KvCodePage throws, the document stands at UTF-8 and
  // 65001. A known name is then kept in lower case, so ISO-8859-1 becomes iso-8859-1.
  FEncoding = u"UTF-8";
  FCodePage = 65001;
  if (!LName.empty()) {
    FCodePage = KvCodePage(LName);
    FEncoding = LowerCase(LName);
  }
}

// Changes the settings and the declaration together, adding a declaration when there is none. The
// code page is looked up before anything is stored, so an unsupported name leaves the document as
// it was. An empty name means UTF-8.
void TKvDOMDocument::SetEncoding(const String& AValue) {
  if (AValue.empty()) {
    FCodePage = 65001;
    FEncoding = u"UTF-8";
  } else {
    try {
      FCodePage = KvCodePage(AValue);
    } catch (const Exception&) {
      throw EKvDomNotSupported(u"The specified encoding (%s) is not supported!", {AValue});
    }
    FEncoding = AValue;
  }
  TKvDOMProcessingInstruction* LDecl = FindProcessingInstruction(u"xml");
  if (!LDecl) {
    LDecl = New<TKvDOMProcessingInstruction>();
    LDecl->SetQualifiedName(u"xml");
    LDecl->SetData(u"version=\"1.0\" encoding=\"" + FEncoding + u"\"");
    try {
      InsertBefore(LDecl, nullptr);
    } catch (...) {
      LDecl->Free();
      throw;
    }
    return;
  }
  String LData = LDecl->Data();
  size_t LAt = 0, LLen = 0;
  // Only the name is replaced and the rest of the data is kept. In version="1.0" encoding="utf-8"
  // it stands at 24 with length 5, and the new name goes between the same quotes.
  String LName = DeclaredEncoding(LData, LAt, LLen);
  if (LName.empty())
    LDecl->SetData(Trim(LData + u" encoding=\"" + FEncoding + u"\""));
  else
    LDecl->SetData(LData.substr(0, LAt) + FEncoding + LData.substr(LAt + LLen));
}

// Sets the fields without touching the declaration, unlike SetEncoding; a save adapts the
// declaration while it writes. The name is looked up first, so a failure changes nothing.
void TKvDOMDocument::SetCodePage(Word AValue) {
  String LName = KvCodePage(AValue);
  FCodePage = AValue;
  FEncoding = LName;
}

bool TKvDOMDocument::CaseSensitive() const { return FCollation != TKvXPathCollationASCIICI::StaticClass(); }

void TKvDOMDocument::SetCaseSensitive(bool AValue) {
  // Switching case sensitivity on replaces just the collation that ignores case; another one
  // already set is kept.
  if (!AValue)
    FCollation = TKvXPathCollationASCIICI::StaticClass();
  else if (FCollation == TKvXPathCollationASCIICI::StaticClass())
    FCollation = TKvXPathCollationCodepoint::StaticClass();
}

void TKvDOMDocument::SetUseSchemaInstance(bool AValue) {
  FUseSchemaInstance = AValue;
  TKvDOMElement* LRoot = DocumentElement();
  // Switching the setting off removes no declarations. When it is on, each URI is declared on the
  // root unless a declaration of it is found there already, so repeated calls add nothing.
  if (!AValue || !LRoot) return;
  if (!LRoot->FindNamespace(cXSIURI)) LRoot->SetAttribute(u"xmlns:xsi", cXSIURI);
  if (!LRoot->FindNamespace(cXSDURI)) LRoot->SetAttribute(u"xmlns:xsd", cXSDURI);
}

// Without a handler AHandled keeps the value the caller gave it; the two methods below work alike.
void TKvDOMDocument::DoDOMParseWarning(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled) {
  if (OnParseWarning) OnParseWarning(ALocator, AErrMsg, AHandled);
}
void TKvDOMDocument::DoDOMParseError(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled) {
  if (OnParseError) OnParseError(ALocator, AErrMsg, AHandled);
}
void TKvDOMDocument::DoDOMParseFatalError(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled) {
  if (OnParseFatalError) OnParseFatalError(ALocator, AErrMsg, AHandled);
}

}  // namespace Korvane
