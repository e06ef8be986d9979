/*
 * Turns JSON text into the SAX events an XML reader would send, and hosts the component that
 * chooses between the two readers. InternalParse opens one root element, then ParseObject and
 * ParseArray recurse through ParseItem, which sends the events for every value below the root.
 * They all share one parser and its current position, so each method relies on where the one
 * before it left off. TKvSAXParser looks at the first character that is not blank, runs the
 * matching reader with itself as handler and passes each event on to the callback assigned for it.
 */
#include <memory>

#include "uKvSAX.h"
#include "uKvXMLDOMParser.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

constexpr char16_t cXSIURI[] = u"http://www.w3.org/2001/XMLSchema-instance";
constexpr char16_t cXSDURI[] = u"http://www.w3.org/2001/XMLSchema";
constexpr char16_t cExpectedEscape[] = u"\", \\, /, b, f, n, r, t or u";
constexpr char16_t cExpectedValue[] = u"\", t, f, n, 0..9, ., + or -";
constexpr char16_t cExpectedHex[] = u"0..9, a..f or A..F";

const TKvTextParserCharSet cStringStops{'\\', '"'};

inline bool IsNumberChar(Char c) {
  return (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'E' || c == u'e';
}
inline bool IsHexDigit(Char c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Lets a unique_ptr release the list through Free, also when a handler throws in the middle of an
// element.
struct TAttrFree {
  void operator()(TKvSAXXMAttributes* A) const { A->Free(); }
};

}  // namespace

// Bad characters become "_", and a name that may not start as it does gets one in front: "1 a"
// becomes "1_a", then "_1_a". An empty name gives "_". Different names can meet: "a b" and "a_b"
// both give "a_b".
String KvJSONNameToXMLName(const String& AName) {
  String r = AName;
  for (size_t i = 0; i < r.size(); ++i) {
    // A pair is one character: kept or replaced whole.
    const bool LPair = r[i] >= 0xD800 && r[i] <= 0xDBFF && i + 1 < r.size() && r[i + 1] >= 0xDC00 && r[i + 1] <= 0xDFFF;
    if (IsXMLNameChar(&r[i])) {
      // Skips the second half of a pair; the loop's own step covers the first.
      i += LPair;
      continue;
    }
    r[i] = u'_';
    // Drops the second half, so that a replaced pair leaves one "_" and no lone surrogate.
    if (LPair) r.erase(i + 1, 1);
  }
  if (r.empty()) return u"_";
  if (!IsXMLNameStartChar(&r[0])) r.insert(r.begin(), u'_');
  return r;
}

// FJParser is a second, typed pointer to the parser handed back; the parsing methods below all
// work through it.
TKvTextParser* TKvSAXJSONReader::CreateParser(TStream* AStream, bool AStreamOwner, bool, Word AStreamCodePage) {
  FJParser = TKvJSONTextParserEx::Create(AStream, AStreamOwner, AStreamCodePage);
  return FJParser;
}

void TKvSAXJSONReader::InternalParse() {
  // Both checks stand outside the try, because the catch block itself calls FErrorHandler. These
  // two exceptions therefore reach the caller without a FatalError event.
  if (!FContentHandler) throw EKvJSONException(String(_cKvJSONNoContentHandler), 3);
  if (!FErrorHandler) throw EKvJSONException(String(_cKvJSONNoErrorHandler), 4);
  std::unique_ptr<TKvSAXXMAttributes, TAttrFree> LRoot(TKvSAXXMAttributes::Create());
  TKvJSONTextParserEx* p = FJParser;
  try {
    // A byte-order mark left in the text carries no data.
    if (!p->Eof() && p->CurrCharW() == 0xFEFF) p->Next();
    p->SkipWhiteSpace();
    FContentHandler->StartDocument();
    // Empty text gives 0 here and is reported as not well-formed, not as an unexpected end.
    // StartDocument has already been sent by then.
    Char c = p->Eof() ? 0 : p->CurrCharW();
    if (c != u'{' && c != u'[') p->RaiseNotWellFormed(String());
    String LRootName = c == u'{' ? u"object" : u"array";
    // Declares on the root the two prefixes that ParseItem uses for xsi:nil and xsd:type.
    LRoot->Add(u"xsi", u"xmlns:xsi", String(), cXSIURI, CDATA);
    LRoot->Add(u"xsd", u"xmlns:xsd", String(), cXSDURI, CDATA);
    FContentHandler->StartElement(String(), LRootName, LRootName, LRoot.get());
    // Values that follow the first one go below the same root: {"a":1} {"b":2} gives one "object"
    // element holding a and b. Items of a top-level array take the root's name, so [1,2] gives two
    // "array" elements inside "array".
    while (!p->Eof()) {
      c = p->CurrCharW();
      if (c == u'{')
        ParseObject(LRootName, 1);
      else if (c == u'[')
        ParseArray(LRootName, 1);
      else
        p->RaiseNotWellFormed(String());
      p->SkipWhiteSpace();
    }
    FContentHandler->EndElement(String(), LRootName, LRootName);
    FContentHandler->EndDocument();
  } catch (const Exception& E) {
    // An early end of the text has no useful position, so line and column become -1. This must
    // come before FatalError, where the handler gets this reader as its locator.
    FUnexpectedEOF = dynamic_cast<const EKvTextParserEOF*>(&E) != nullptr;
    if (FUnexpectedEOF) FLineNr = FColNr = -1;
    FErrorHandler->FatalError(this, E.Message());
    throw;
  }
}

// Starts on the first character of a value and ends just past it. Objects and simple values become
// an element named AName; an array gets a wrapper around its items, so "a":[1,2] gives aArray
// holding two a elements.
void TKvSAXJSONReader::ParseItem(const String& AName, Integer ADepth) {
  TKvJSONTextParserEx* p = FJParser;
  if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
  Char c = p->CurrCharW();
  if (c == u'{') {
    FContentHandler->StartElement(String(), AName, AName, FEmptyAttributes);
    ParseObject(AName, ADepth + 1);
    FContentHandler->EndElement(String(), AName, AName);
  } else if (c == u'[') {
    String LArray = AName + u"Array";
    FContentHandler->StartElement(String(), LArray, LArray, FEmptyAttributes);
    ParseArray(AName, ADepth + 1);
    FContentHandler->EndElement(String(), LArray, LArray);
  } else {
    // The value is read before StartElement is sent, since its type decides the attribute. A
    // malformed literal thus leaves no element opened for it.
    TKvJSONDataType t = jsNull;
    String LText = ParseSimpleValue(t);
    std::unique_ptr<TKvSAXXMAttributes, TAttrFree> a(TKvSAXXMAttributes::Create());
    if (t == jsNull)
      a->Add(u"nil", u"xsi:nil", cXSIURI, u"true", CDATA);
    else
      a->Add(u"type", u"xsd:type", cXSDURI, t == jsString ? u"string" : t == jsNumber ? u"decimal" : u"boolean",
             CDATA);
    FContentHandler->StartElement(String(), AName, AName, a.get());
    // Text travels XML-escaped, as the XML reader delivers it.
    FContentHandler->Characters(KvStrToXML(LText, false, false));
    FContentHandler->EndElement(String(), AName, AName);
  }
}

// Starts on "{" and ends past "}". The name parameter is unused because the element around the
// object is sent by the caller and the members bring their own names.
void TKvSAXJSONReader::ParseObject(const String&, Integer ADepth) {
  TKvJSONTextParserEx* p = FJParser;
  p->CheckCurrChar(p->FBraceO, true);
  // Objects and arrays share one count, 1 for the outermost, which bounds the recursion and so the
  // stack: in {"a":[{}]} the inner object has depth 3.
  if (ADepth > cKvJSONMaxDepth) throw EKvJSONParseError(_cKvJSONMaxDepth, {cKvJSONMaxDepth}, 18);
  p->Next();
  p->SkipWhiteSpace();
  if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
  if (p->CurrCharW() != u'}') {
    for (;;) {
      p->CheckCurrChar(p->FQuote, true);
      String LName = KvJSONNameToXMLName(ReadString());
      // ReadString stops on the closing quote, so it is stepped over here.
      p->Next();
      p->SkipWhiteSpace();
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      p->CheckCurrChar(p->FColon, true);
      p->Next();
      p->SkipWhiteSpace();
      ParseItem(LName, ADepth);
      p->SkipWhiteSpace();
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      Char c = p->CurrCharW();
      if (c == u'}') break;
      if (c != u',') p->RaiseNotWellFormed(u", or }");
      p->Next();
      p->SkipWhiteSpace();
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
    }
  }
  p->Next();
}

void TKvSAXJSONReader::ParseArray(const String& AName, Integer ADepth) {
  TKvJSONTextParserEx* p = FJParser;
  p->CheckCurrChar(p->FBracketO, true);
  if (ADepth > cKvJSONMaxDepth) throw EKvJSONParseError(_cKvJSONMaxDepth, {cKvJSONMaxDepth}, 18);
  for (;;) {
    // Steps over the "[" on the first turn and over the comma on later ones. The "]" test below
    // therefore serves the empty array as well.
    p->Next();
    p->SkipWhiteSpace();
    if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
    if (p->CurrCharW() == u']') break;
    ParseItem(AName, ADepth);
    p->SkipWhiteSpace();
    if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
    Char c = p->CurrCharW();
    if (c == u']') break;
    if (c != u',') p->RaiseNotWellFormed(u", or ]");
  }
  p->Next();
}

// Returns the value's text and sets its type, leaving the parser past the value. Numbers are not
// converted: 1.50 is passed on as "1.50".
String TKvSAXJSONReader::ParseSimpleValue(TKvJSONDataType& ADataType) {
  TKvJSONTextParserEx* p = FJParser;
  Char c = p->CurrCharW();
  // Compares one character at a time, so an error names the character expected: "trx" fails at x,
  // expecting "u". What follows the literal is left to the caller, which accepts only a comma or a
  // closing bracket there.
  auto Literal = [&](const char* ALiteral) {
    for (const char* l = ALiteral; *l; ++l) {
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      if (p->CurrCharW() != static_cast<Char>(*l)) p->RaiseNotWellFormed(String(1, static_cast<Char>(*l)));
      p->Next();
    }
    return Utf8ToString(ALiteral);
  };
  switch (c) {
    case u'"': {
      ADataType = jsString;
      String s = ReadString();
      p->Next();
      return s;
    }
    case u't':
      ADataType = jsBool;
      return Literal("true");
    case u'f':
      ADataType = jsBool;
      return Literal("false");
    case u'n':
      ADataType = jsNull;
      return Literal("null");
    default:
      break;
  }
  // Ensures that the loop below takes at least one character, so a number is never empty.
  if (!IsNumberChar(c)) p->RaiseNotWellFormed(cExpectedValue);
  ADataType = jsNumber;
  p->SetMark(tpMarkPos1);
  while (!p->Eof() && IsNumberChar(p->CurrCharW())) p->Next();
  return p->SelectedW(tpMarkPos1, tpCurPos, true);
}

// Starts on the opening quote and returns with the parser still on the closing one. Escapes are
// checked and stepped over here; the text is then taken in one piece from the mark.
String TKvSAXJSONReader::ReadString() {
  TKvJSONTextParserEx* p = FJParser;
  p->CheckCurrChar(p->FQuote, true);
  p->Next();
  p->SetMark(tpMarkPos1);
  for (;;) {
    p->SkipWhileInSet(sopNotIn, cStringStops);
    if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
    if (p->CurrCharW() == u'"') break;
    // Moves from the backslash to the character it escapes, which is consumed as part of the
    // escape. Without this the quote in a\"b would end the string.
    p->Next();
    if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
    Char c = p->CurrCharW();
    if (c == u'u') {
      p->Next();
      for (int i = 0; i < 4; ++i) {
        if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
        if (!IsHexDigit(p->CurrCharW())) p->RaiseNotWellFormed(cExpectedHex);
        p->Next();
      }
    } else if (c == u'"' || c == u'/' || c == u'\\' || c == u'b' || c == u'f' || c == u'n' || c == u'r' ||
               c == u't')
      p->Next();
    else
      p->RaiseNotWellFormed(cExpectedEscape);
  }
  return p->SelectedW(tpMarkPos1, tpCurPos, true);
}

// ---------------------------------------------------------------------------
// Component

namespace {
struct TStreamFree {
  void operator()(TStream* AStream) const { AStream->Free(); }
};
}  // namespace

TKvSAXParser::~TKvSAXParser() {
  if (FReader) FReader->Free();
}

HRESULT TKvSAXParser::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler, IKvSAXLexicalHandler>(this, AIID, AObj))
    return S_OK;
  *AObj = nullptr;
  return E_NOINTERFACE;
}

// OnFinished is called only after a parse that succeeded; an exception frees the reader and goes
// on to the caller.
void TKvSAXParser::ParseStream(TStream* AStream, Word AStreamCodePage, const String& APublicID) {
  if (OnStart) OnStart(this);
  bool LXML = KvStreamStartsWithLt(AStream, AStreamCodePage);
  TKvSAXReader* r;
  if (LXML)
    r = TKvSAXXMLReader::Create();
  else
    r = TKvSAXJSONReader::Create();
  FReader = r;
  try {
    // The handlers must be set before ParseStream: the JSON reader refuses to run without a
    // content and an error handler.
    r->SetErrorHandler(this);
    r->SetLexicalHandler(this);
    r->SetContentHandler(this);
    r->ParseStream(AStream, AStreamCodePage, APublicID);
  } catch (...) {
    FReader = nullptr;
    r->Free();
    throw;
  }
  // The field is cleared before Free, so neither the destructor nor anything else can reach a
  // freed reader through it.
  FReader = nullptr;
  r->Free();
  if (OnFinished) OnFinished(this);
}

void TKvSAXParser::ParseFile(const String& AFileName, Word AMode, const String& APublicID) {
  std::unique_ptr<TStream, TStreamFree> s(New<TFileStream>(AFileName, AMode));
  Word LCodePage = KvGetCodePage(s.get());
  ParseStream(s.get(), LCodePage, APublicID);
}

void TKvSAXParser::ParseBuffer(const void* ABuffer, Cardinal ABufSize, Word AStreamCodePage,
                               const String& APublicID) {
  std::unique_ptr<TStream, TStreamFree> s(TKvMemoryStream::WrapBuffer(const_cast<void*>(ABuffer), ABufSize));
  ParseStream(s.get(), AStreamCodePage, APublicID);
}

void TKvSAXParser::Parse(const KvXMLString& AXML, const String& APublicID) {
  // The size is passed in bytes, two for each UTF-16 unit: three units make 6. 1200 is the code
  // page of little-endian UTF-16.
  ParseBuffer(AXML.data(), static_cast<Cardinal>(AXML.size() * 2), 1200, APublicID);
}

void TKvSAXParser::Parse(const AnsiString& AXML, Word ACodePage, const String& APublicID) {
  ParseBuffer(AXML.data(), static_cast<Cardinal>(AXML.size()), ACodePage, APublicID);
}

void TKvSAXParser::Warning(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) {
  if (OnWarning) OnWarning(ALocator, AErrMsg);
}
void TKvSAXParser::Error(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) {
  if (OnError) OnError(ALocator, AErrMsg);
}
// Only reports and does not stop the parse; the JSON reader rethrows its exception after this
// call.
void TKvSAXParser::FatalError(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) {
  if (OnFatalError) OnFatalError(ALocator, AErrMsg);
}
void TKvSAXParser::Characters(const KvXMLString& AText) {
  if (OnCharacters) OnCharacters(this, AText);
}
void TKvSAXParser::EndDocument() {
  if (OnEndDocument) OnEndDocument(this);
}
void TKvSAXParser::EndElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName,
                              const KvXMLString& AQName) {
  if (OnEndElement) OnEndElement(this, ANamespaceURI, ALocalName, AQName);
}
void TKvSAXParser::EndPrefixMapping(const KvXMLString& APrefix) {
  if (OnEndPrefixMapping) OnEndPrefixMapping(this, APrefix);
}
void TKvSAXParser::IgnorableWhitespace(const KvXMLString& AWhiteSpace) {
  if (OnIgnorableWhitespace) OnIgnorableWhitespace(this, AWhiteSpace);
}
void TKvSAXParser::ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData) {
  if (OnProcessingInstruction) OnProcessingInstruction(this, ATarget, AData);
}
void TKvSAXParser::StartDocument() {
  if (OnStartDocument) OnStartDocument(this);
}
// A handler must copy what it needs from AAttributes: the JSON reader frees a simple value's list
// soon after its EndElement.
void TKvSAXParser::StartElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName,
                                const KvXMLString& AQName, IKvSAXAttributes* AAttributes) {
  if (OnStartElement) OnStartElement(this, ANamespaceURI, ALocalName, AQName, AAttributes);
}
void TKvSAXParser::StartPrefixMapping(const KvXMLString& APrefix, const KvXMLString& AURI) {
  if (OnStartPrefixMapping) OnStartPrefixMapping(this, APrefix, AURI);
}
void TKvSAXParser::Comment(const KvXMLString& AComment) {
  if (OnComment) OnComment(this, AComment);
}
void TKvSAXParser::StartCDATA() {
  if (OnStartCDATA) OnStartCDATA(this);
}
void TKvSAXParser::StartDTD() {
  if (OnStartDTD) OnStartDTD(this);
}
void TKvSAXParser::EndCDATA() {
  if (OnEndCDATA) OnEndCDATA(this);
}
void TKvSAXParser::EndDTD() {
  if (OnEndDTD) OnEndDTD(this);
}

// Steps over blanks (below U+0021) from the stream's position and answers
// whether the next character is "<"; the stream is left on that character.
bool KvStreamStartsWithLt(TStream* AStream, Word AStreamCodePage) {
  int w = AStreamCodePage == 1200 ? 2 : 1;
  Byte b[2] = {0, 0};
  unsigned v = 0;
  bool LRead = false;
  // A read shorter than one unit ends the loop, so a stray last byte of UTF-16 text is not judged.
  while (AStream->Read(b, w) == w) {
    LRead = true;
    v = w == 2 ? static_cast<unsigned>(b[0] | (b[1] << 8)) : b[0];
    if (v > 0x20) break;
  }
  // Goes back by the one unit read last. For UTF-16 bytes 20 00 3C 00 the blank is skipped, the
  // second unit is "<", and the stream steps back 2 bytes onto it. Text of blanks only answers
  // false, and an empty stream is not moved.
  if (LRead) AStream->Seek(-w, soCurrent);
  return LRead && v == u'<';
}

} // namespace Korvane
