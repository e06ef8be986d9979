/*
 * Turns JSON text into the same handler calls that XML gives, and lets a component take either
 * format and pass those calls on as events. KvStreamStartsWithLt looks at the first character that
 * is not a blank, and ParseStream creates the XML or the JSON reader from its answer, with the
 * component as all three handlers. The JSON reader opens the root element itself, then the shared
 * lexer walks the text and TSAXSink makes a StartElement, Characters or EndElement call from what
 * it finds. A reader lives for one parse only, and a failure goes to FatalError before it is
 * thrown on to the caller.
 */
#include <memory>

#include "uKvJSON_Lexer_Private.h"
#include "uKvSAX.h"
#include "uKvXMLDOMParser.h"
#include "uKvXMLRules_Private.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// Used for the root's prefix declarations and again for the attribute on each simple value, so the
// two stay in agreement.
constexpr char16_t cXSIURI[] = u"http://www.w3.org/2001/XMLSchema-instance";
constexpr char16_t cXSDURI[] = u"http://www.w3.org/2001/XMLSchema";
struct TAttrFree {
  void operator()(TKvSAXXMAttributes* A) const { A->Free(); }
};

}  // namespace

// A colon also becomes "_", so a member name cannot pass for a prefixed one. "1 a" turns into
// "1_a" and then "_1_a", since a digit may continue a name but not start it. Different members can
// end up with one name: "a b" and "a_b" both give "a_b".
String KvJSONNameToXMLName(const String& AName) {
  String r = AName;
  for (size_t i = 0; i < r.size(); ++i) {
    // A pair is one character: kept or replaced whole.
    const bool LPair = r[i] >= 0xD800 && r[i] <= 0xDBFF && i + 1 < r.size() && r[i + 1] >= 0xDC00 && r[i + 1] <= 0xDFFF;
    if (IsXMLNameChar(&r[i])) {
      // Adds one for a pair, so that with the loop's own step the low surrogate is not tested
      // alone and replaced.
      i += LPair;
      continue;
    }
    r[i] = u'_';
    // The high surrogate's place already holds "_", so dropping the low one leaves a single "_"
    // for the whole character.
    if (LPair) r.erase(i + 1, 1);
  }
  if (r.empty()) return u"_";
  if (!IsXMLNameStartChar(&r[0])) r.insert(r.begin(), u'_');
  return r;
}

// The byte-order mark flag is not passed on, which is why InternalParse steps over a mark it finds
// in the text.
TKvTextParser* TKvSAXJSONReader::CreateParser(TStream* AStream, bool AStreamOwner, bool, Word AStreamCodePage) {
  FJParser = TKvJSONTextParserEx::Create(AStream, AStreamOwner, AStreamCodePage);
  return FJParser;
}

namespace {

// The elements of the shared lexer's values: each is read under the name
// of its element.
struct TSAXSink {
  // Both pointers are borrowed from the reader. The empty list is shared by all object and array
  // elements, so nothing may be added to it.
  IKvSAXContentHandler* h;
  TKvSAXXMAttributes* FEmpty;
  using TName = String;
  String MemberName(String&& AText) { return KvJSONNameToXMLName(AText); }
  void EndMember() {}
  const String* OpenObject(const String& AName) {
    h->StartElement(String(), AName, AName, FEmpty);
    // Hands back the address, not a copy, so the caller's name must stay alive and unchanged until
    // CloseObject.
    return &AName;
  }
  void CloseObject(const String* AName) { h->EndElement(String(), *AName, *AName); }
  // An array's element is named after it with "Array"; its items after it.
  String OpenArray(const String& AName) {
    String LArray = AName + u"Array";
    h->StartElement(String(), LArray, LArray, FEmpty);
    // The joined name exists only here, so it is returned by value and comes back in CloseArray
    // for the matching end tag.
    return LArray;
  }
  void CloseArray(String&& AArray) { h->EndElement(String(), AArray, AArray); }
  void ObjectStarted() {}
  void ArrayStarted() {}
  void ObjectEnded() {}
  void ArrayEnded() {}
  void Simple(const String& AName, TKvJSONDataType AType, const String& AText) {
    // The list is freed when this method ends, also when a handler throws, so a handler must not
    // keep the pointer it gets.
    std::unique_ptr<TKvSAXXMAttributes, TAttrFree> a(TKvSAXXMAttributes::Create());
    // A type other than null, string and number counts as boolean. The number 5 under "n" becomes
    // an element n with xsd:type "decimal" and the text 5.
    if (AType == jsNull)
      a->Add(u"nil", u"xsi:nil", cXSIURI, u"true", CDATA);
    else
      a->Add(u"type", u"xsd:type", cXSDURI, AType == jsString ? u"string" : AType == jsNumber ? u"decimal"
                                                                                              : u"boolean",
             CDATA);
    h->StartElement(String(), AName, AName, a.get());
    // Text travels XML-escaped, as the XML reader delivers it.
    h->Characters(KvStrToXML(AText, false, false));
    h->EndElement(String(), AName, AName);
  }
};

}  // namespace

void TKvSAXJSONReader::InternalParse() {
  // These checks stand before the try block, so a missing handler is only thrown and never
  // reported through FatalError.
  if (!FContentHandler) throw EKvJSONException(String(_cKvJSONNoContentHandler), 3);
  if (!FErrorHandler) throw EKvJSONException(String(_cKvJSONNoErrorHandler), 4);
  std::unique_ptr<TKvSAXXMAttributes, TAttrFree> LRoot(TKvSAXXMAttributes::Create());
  TKvJSONTextParserEx* p = FJParser;
  TSAXSink LSink{FContentHandler.get(), FEmptyAttributes};
  TKvJSONLexer<TSAXSink> LLexer(p, LSink);
  try {
    // A byte-order mark left in the text carries no data.
    if (!p->Eof() && p->CurrCharW() == 0xFEFF) p->Next();
    p->SkipWhiteSpace();
    FContentHandler->StartDocument();
    // Empty input gives 0 here and is refused like any other wrong first character. StartDocument
    // has been sent by then, but no element.
    Char c = p->Eof() ? 0 : p->CurrCharW();
    if (c != u'{' && c != u'[') p->RaiseNotWellFormed(String());
    String LRootName = c == u'{' ? u"object" : u"array";
    // The prefixes are declared as plain attributes of the root; no StartPrefixMapping call is
    // made for them.
    LRoot->Add(u"xsi", u"xmlns:xsi", String(), cXSIURI, CDATA);
    LRoot->Add(u"xsd", u"xmlns:xsd", String(), cXSDURI, CDATA);
    FContentHandler->StartElement(String(), LRootName, LRootName, LRoot.get());
    // Several values may follow one another: "{} []" is read under one root, named "object" after
    // the first of them.
    while (!p->Eof()) {
      c = p->CurrCharW();
      if (c == u'{')
        LLexer.Object(LRootName, 1);
      else if (c == u'[')
        LLexer.Array(LRootName, 1);
      else
        p->RaiseNotWellFormed(String());
      p->SkipWhiteSpace();
    }
    FContentHandler->EndElement(String(), LRootName, LRootName);
    FContentHandler->EndDocument();
  } catch (const Exception& E) {
    // The state is set before FatalError, which receives this reader as its locator.
    FUnexpectedEOF = dynamic_cast<const EKvTextParserEOF*>(&E) != nullptr;
    if (FUnexpectedEOF) FLineNr = FColNr = -1;
    FErrorHandler->FatalError(this, E.Message());
    throw;
  }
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

// The reference counts are fixed at -1, so interface references never keep the component alive or
// free it.
HRESULT TKvSAXParser::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler, IKvSAXLexicalHandler>(this, AIID, AObj))
    return S_OK;
  *AObj = nullptr;
  return E_NOINTERFACE;
}

void TKvSAXParser::ParseStream(TStream* AStream, Word AStreamCodePage, const String& APublicID) {
  // OnStart comes before the stream is touched. OnFinished comes only after a parse that
  // succeeded, once the reader is gone.
  if (OnStart) OnStart(this);
  bool LXML = KvStreamStartsWithLt(AStream, AStreamCodePage);
  TKvSAXReader* r;
  if (LXML)
    r = TKvSAXXMLReader::Create();
  else
    r = TKvSAXJSONReader::Create();
  // Set only while a parse runs; both ways out clear it before the reader is freed.
  FReader = r;
  try {
    r->SetErrorHandler(this);
    r->SetLexicalHandler(this);
    r->SetContentHandler(this);
    r->ParseStream(AStream, AStreamCodePage, APublicID);
  } catch (...) {
    FReader = nullptr;
    r->Free();
    throw;
  }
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
  // The size is passed in bytes, two for each UTF-16 unit: three units give 6.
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
// Leaving OnFatalError unset does not hide a failure in JSON text, as that reader throws it again
// after this call.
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
  // Code page 1200 is read in two-byte units, low byte first, so 3C 00 is "<". Other code pages
  // are looked at byte by byte.
  int w = AStreamCodePage == 1200 ? 2 : 1;
  Byte b[2] = {0, 0};
  unsigned v = 0;
  bool LRead = false;
  while (AStream->Read(b, w) == w) {
    LRead = true;
    v = w == 2 ? static_cast<unsigned>(b[0] | (b[1] << 8)) : b[0];
    if (!KvXMLIsBlank(v)) break;
  }
  // Puts back the last unit read, so the stream must be able to seek. With nothing but blanks the
  // last blank is put back and the answer is false; an empty stream is not moved.
  if (LRead) AStream->Seek(-w, soCurrent);
  return LRead && v == u'<';
}

}  // namespace Korvane
