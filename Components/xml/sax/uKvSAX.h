// SAX for XML (unit uKvSAX): the XML tokenizer, the event interfaces, the
// attribute list and the readers.
#pragma once

#include <unordered_map>
#include <vector>

#include "Rtl.h"
#include "uKvClasses.h"
#include "uKvSysUtils.h"

namespace Korvane {

using KvXMLString = String;

// Resource strings.
inline constexpr char16_t _cKvXMLNotWellFormed[] = u"The document is not wellformed!\r\n\"%s\" expected, but \"%s\" found!";
inline constexpr char16_t _cKvXMLInvalidNameStartchar1[] =
    u"The current character \"%s\" is only a valid NameStartChar when NameSpaces are not supported!";
inline constexpr char16_t _cKvXMLInvalidNameStartchar2[] = u"The current character \"%s\" is not a valid NameStartChar!";
inline constexpr char16_t _cKvXMLListIndexOutOfBounds1[] = u"List index (%d) out of bounds!";
inline constexpr char16_t _cKvXMLListIndexOutOfBounds2[] = u"List index (%s) out of bounds!";
inline constexpr char16_t _cKvXMLListIndexOutOfBounds3[] = u"List index (%s-%s) out of bounds!";
inline constexpr char16_t _cKvXMLDOCTypeExpected[] = u"\"DOCTYPE\" expected, but \"%s\" found";
inline constexpr char16_t _cKvXMLCDATAExpected[] = u"![CDATA[ expected, but \"%s\" found";
inline constexpr char16_t _cKvXMLMissingAttribute[] = u"The document is not wellformed!\r\nMissing attribute value.";
inline constexpr char16_t _cKvXMLELMNotClosed[] =
    u"The document is not wellformed!\r\nAn element was not closed correctly (Row: %d, Col: %d).";
inline constexpr char16_t _cKvXMLMultipleRoot[] =
    u"The document is not wellformed!\r\nA XML document may not contain multiple root elements.";
inline constexpr char16_t _cKvXMLNoContentHandler[] = u"No contenthandler has been assigned!";
inline constexpr char16_t _cKvXMLNoErrorHandler[] = u"No errorhandler has been assigned!";
inline constexpr char16_t _cKvXMLInvalidTextAtRoot[] =
    u"The document is not wellformed!\r\nAn invalid token was detected at the root level of the document.";
inline constexpr char16_t _cKvXMLInvalidDeclaration[] =
    u"The document is not wellformed!\r\nThe XML declaration \"%s\" is malformed.";
inline constexpr char16_t _cKvXMLMaxDepth[] = u"The document exceeds the maximum nesting depth of %d!";

// Elements nested deeper than this are refused (code 13).
inline constexpr Integer cKvXMLMaxDepth = 1000;

class EKvXMLException : public EKvException {
 public:
  using EKvException::EKvException;
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvXMLException, EKvException)
};
class EKvXMLParseError : public EKvXMLException {
 public:
  using EKvXMLException::EKvXMLException;
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvXMLParseError, EKvXMLException)
};

// Where the parts of a well-formed XML declaration's data stand: the end of
// the version's closing quote, and the encoding name when there is one.
struct TKvXMLDeclaration {
  size_t VersionEnd = 0;
  size_t EncodingAt = 0;
  size_t EncodingLen = 0;
};

// True when AData (what follows "<?xml" up to "?>") is a well-formed XML
// declaration: version, then optionally encoding and standalone, in that order.
bool KvParseXMLDeclaration(StringView AData, TKvXMLDeclaration* ADecl = nullptr);
// Refuses, with code 2, an instruction that claims to be the XML declaration
// (target "xml" in any case) but is not a well-formed one.
void KvCheckXMLDeclaration(const String& ATarget, const String& AData);

// XML 1.0 NameStartChar and NameChar of the character at AChar, without the
// colon: a high surrogate is read with the unit after it (which must be
// readable), as the pair it opens; a lone surrogate is in neither class.
bool IsXMLNameStartChar(const Char* AChar);
bool IsXMLNameChar(const Char* AChar);

// ---------------------------------------------------------------------------
// Tokenizer

class TKvXMLParser;
using TKvXMLTextParserSkipFunc = void (TKvXMLParser::*)(TKvTextParserSkipOp AOperator, const void* ACharPtr);
using TKvXMLTextParserCheckFunc = bool (TKvXMLParser::*)(const void* ACharPtr, bool ARaise);

class TKvXMLParser : public TKvTextParser {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLParser, TKvTextParser)

  // Without a mark and a code page, the declaration decides (UTF-8 when it
  // names none). A multi-byte code page other than UTF-8 is converted whole
  // to UTF-16 first.
  TKvXMLParser(TStream* ASourceStream, bool AStreamOwner, bool AReadBOM, Word AStreamCodePage);
  static TKvXMLParser* Create(TStream* ASourceStream, bool AStreamOwner, bool AReadBOM, Word AStreamCodePage) {
    return New<TKvXMLParser>(ASourceStream, AStreamOwner, AReadBOM, AStreamCodePage);
  }

  void SetCharacterSetType(TKvCharacterSetType AValue) override;

  void SkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr) { (this->*FnXSkipWhile)(AOperator, ACharPtr); }
  bool CheckCurrChar(const void* ACharPtr, bool ARaise) { return (this->*FnXCheckCurrChar)(ACharPtr, ARaise); }
  void CheckValidNameStartChar();
  // PeekChar, but a character beyond ASCII is answered, not passed over.
  [[gnu::always_inline]] Char PeekMarkup() {
    if (FCharacterSetType == MBCS && !Eof()) {
      const Byte* q = FState.CurPos;
      uint32_t LCode;
      const Byte* LNext = q + (*q < 0x80 ? 1 : Utf8Step(q, static_cast<size_t>(FBufEnd - q), LCode));
      if (LNext >= FBufEnd || *LNext < 32 || *LNext >= 0x80) [[unlikely]]
        return PeekMarkupSlow();
    }
    return PeekChar();
  }
  // Steps while the current character is at most U+0020.
  void SkipBlanks();
  // A name read with mark 2 at its start, mark 1 at its local part and,
  // when APrefixed, mark 3 at its colon, up to the current position: the
  // qualified and local names, and the prefix (a view into AQName or
  // APrefix). One conversion for an ASCII or UTF-16 name. Clears the marks.
  StringView SelectName(String& AQName, String& ALocalName, String& APrefix, bool APrefixed);
  // Whether the text from mark 2 to here is certainly AText, told without a
  // conversion (false also when it cannot be told so).
  bool SelectedIs(const String& AText) const;
  // SkipWhileInSet(sopNotIn, the stops and every character up to the
  // space): the ASCII characters of a UTF-8 window inline, sixteen at a
  // time, the rest the general way.
  template <char... AStops>
  void SkipName();

  // The code page the text is read in (1200 after a conversion).
  Word DocumentCodePage() const { return FDocumentCodePage; }

  const void* FAmp = nullptr;
  const void* FApos = nullptr;
  const void* FEqual = nullptr;
  const void* FGt = nullptr;
  const void* FLt = nullptr;
  const void* FQuest = nullptr;
  const void* FQuote = nullptr;
  const void* FSlash = nullptr;
  const void* FSpace = nullptr;
  const void* FExcl = nullptr;
  const void* FLine = nullptr;
  const void* FColon = nullptr;
  const void* FSemiColon = nullptr;
  const void* FBracketOA = nullptr;
  const void* FBracketCA = nullptr;

  using TKvTextParser::SkipWhile;

 protected:
  void SrcASkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr);
  void SrcUSkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr);
  void SrcWSkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr);
  bool SrcACheckCurrChar(const void* ACharPtr, bool ARaise);
  bool SrcUCheckCurrChar(const void* ACharPtr, bool ARaise);
  bool SrcWCheckCurrChar(const void* ACharPtr, bool ARaise);

 private:
  struct TSource {
    TStream* Stream;
    bool Owner;
    Word CodePage;
  };
  explicit TKvXMLParser(TSource ASource);
  static TSource Prepare(TStream* AStream, bool AOwner, bool AReadBOM, Word ACodePage);
  void RaiseNotWellFormed(Char AExpected);
  // The code point at the current position, whose unit CurrCharW gave.
  char32_t CurrCode(Char AUnit);
  [[noreturn]] void RaiseNameStart(Char AUnit, char32_t ACode);
  Char PeekMarkupSlow();

  TKvXMLTextParserSkipFunc FnXSkipWhile = nullptr;
  TKvXMLTextParserCheckFunc FnXCheckCurrChar = nullptr;
  Word FDocumentCodePage = 0;
};

// ---------------------------------------------------------------------------
// Interfaces

enum TKvSAXAttributeType : uint8_t { CDATA,
                                     ID,
                                     IDREF,
                                     IDREFS,
                                     NMTOKEN,
                                     NMTOKENS,
                                     ENTITY,
                                     ENTITIES,
                                     NOTATION };

struct TKvSAXXMAttribute;
using PKvSAXXMAttribute = TKvSAXXMAttribute*;
struct TKvSAXXMAttribute {
  PKvSAXXMAttribute Prev = nullptr;
  Integer Idx = 0;
  String LocalName;
  String QName;
  String URI;
  TKvSAXAttributeType AttrType = CDATA;
  String Value;
  PKvSAXXMAttribute Next = nullptr;
};

class IKvSAXLocator : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6207C53E-4713-4557-AA43-E07C68F32EC8}");
  virtual Integer GetPosition() = 0;
  virtual Integer GetLineNr() = 0;
  virtual Integer GetColNr() = 0;
  virtual String GetPublicID() = 0;
};

class IKvSAXAttributes : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E9326675-B42C-4D52-83FD-15E7B8C33E04}");
  virtual Integer Count() = 0;
  virtual PKvSAXXMAttribute FirstAttribute() = 0;
  virtual PKvSAXXMAttribute GetAttribute(Integer AIdx) = 0;
  virtual String GetLocalName(Integer AIdx) = 0;
  virtual String GetQName(Integer AIdx) = 0;
  virtual String GetURI(Integer AIdx) = 0;
  virtual Integer GetIndex(const String& AQName) = 0;
  virtual Integer GetIndex(const String& AURI, const String& ALocalName) = 0;
  virtual TKvSAXAttributeType GetType(Integer AIdx) = 0;
  virtual TKvSAXAttributeType GetType(const String& AQName) = 0;
  virtual TKvSAXAttributeType GetType(const String& AURI, const String& ALocalName) = 0;
  virtual String GetValue(Integer AIdx) = 0;
  virtual String GetValue(const String& AQName) = 0;
  virtual String GetValue(const String& AURI, const String& ALocalName) = 0;
};

class IKvSAXContentHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{153C84D4-9281-4489-B9C3-6BD021F422AB}");
  virtual void SetDocumentLocator(IKvSAXLocator* ALocator) = 0;
  virtual void Characters(const KvXMLString& AText) = 0;
  virtual void EndDocument() = 0;
  virtual void EndElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName,
                          const KvXMLString& AQName) = 0;
  virtual void EndPrefixMapping(const KvXMLString& APrefix) = 0;
  virtual void IgnorableWhitespace(const KvXMLString& AWhiteSpace) = 0;
  virtual void ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData) = 0;
  virtual void SkippedEntity(const KvXMLString& AName) = 0;
  virtual void StartDocument() = 0;
  virtual void StartElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName,
                            const KvXMLString& AQName, IKvSAXAttributes* AAttributes) = 0;
  virtual void StartPrefixMapping(const KvXMLString& APrefix, const KvXMLString& AURI) = 0;
};

class IKvSAXErrorHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9E920221-37D4-469E-9405-55FD94CAD85C}");
  virtual void Warning(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) = 0;
  virtual void Error(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) = 0;
  virtual void FatalError(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) = 0;
};

class IKvSAXLexicalHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2CD97DBE-BD9F-4C6C-A01D-CA4C5FDD7B3C}");
  virtual void Comment(const KvXMLString& AComment) = 0;
  virtual void StartCDATA() = 0;
  virtual void StartDTD() = 0;
  virtual void StartEntity(const KvXMLString& AName) = 0;
  virtual void EndCDATA() = 0;
  virtual void EndDTD() = 0;
  virtual void EndEntity(const KvXMLString& AName) = 0;
};

class IKvSAXXMLReader : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E13EA94C-8AAE-450D-BCA6-03FD63522ED8}");
  virtual TIntf<IKvSAXLexicalHandler> GetLexicalHandler() = 0;
  virtual TIntf<IKvSAXContentHandler> GetContentHandler() = 0;
  virtual TIntf<IKvSAXErrorHandler> GetErrorHandler() = 0;
  virtual bool GetFeature(const String& AFeature) = 0;
  virtual Variant GetProperty(const String& APropName) = 0;
  virtual void SetLexicalHandler(IKvSAXLexicalHandler* AHandler) = 0;
  virtual void SetContentHandler(IKvSAXContentHandler* AHandler) = 0;
  virtual void SetErrorHandler(IKvSAXErrorHandler* AHandler) = 0;
  virtual void SetFeature(const String& AFeature, bool AValue) = 0;
  virtual void SetProperty(const String& APropName, const Variant& AProperty) = 0;
  virtual void ParseStream(TStream* AStream, Word AStreamCodePage, const String& APublicID) = 0;
  virtual void ParseFile(const String& AFileName, Word AMode, const String& APublicID) = 0;
  virtual void ParseBuffer(const void* ABuffer, Cardinal ABufSize, Word ABufCodePage, const String& APublicID) = 0;
  virtual void Parse(const String& AXML, const String& APublicID) = 0;
  virtual void Parse(const AnsiString& AXML, Word ACodePage, const String& APublicID) = 0;
};

// ---------------------------------------------------------------------------
// Attribute list

// Freed by its creator, not by interface releases.
class TKvSAXXMAttributes : public TKvObject, public virtual IKvSAXAttributes {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSAXXMAttributes, TKvObject)
  TKvSAXXMAttributes();
  ~TKvSAXXMAttributes() override;
  static TKvSAXXMAttributes* Create() { return New<TKvSAXXMAttributes>(); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  void Add(const String& ALocalName, const String& AQName, const String& AURI, const String& AValue,
           TKvSAXAttributeType AAttrType);
  void Clear();

  Integer Count() override { return FCount; }
  PKvSAXXMAttribute FirstAttribute() override { return FFirst; }
  PKvSAXXMAttribute GetAttribute(Integer AIdx) override;
  String GetLocalName(Integer AIdx) override { return GetAttribute(AIdx)->LocalName; }
  String GetQName(Integer AIdx) override { return GetAttribute(AIdx)->QName; }
  String GetURI(Integer AIdx) override { return GetAttribute(AIdx)->URI; }
  Integer GetIndex(const String& AQName) override;
  Integer GetIndex(const String& AURI, const String& ALocalName) override;
  TKvSAXAttributeType GetType(Integer AIdx) override { return GetAttribute(AIdx)->AttrType; }
  TKvSAXAttributeType GetType(const String& AQName) override;
  TKvSAXAttributeType GetType(const String& AURI, const String& ALocalName) override;
  String GetValue(Integer AIdx) override { return GetAttribute(AIdx)->Value; }
  String GetValue(const String& AQName) override;
  String GetValue(const String& AURI, const String& ALocalName) override;

 private:
  friend class TKvSAXXMLReader;
  // Add taking the reader's buffers by exchange: they get the storage of a
  // spare record back.
  PKvSAXXMAttribute AddSwap(String& ALocalName, String& AQName, const String& AURI, String& AValue);
  PKvSAXXMAttribute NewRecord();
  PKvSAXXMAttribute FindQName(const String& AQName);
  PKvSAXXMAttribute FindNS(const String& AURI, const String& ALocalName, bool AAnyURI);

  PKvSAXXMAttribute FFirst = nullptr;
  PKvSAXXMAttribute FLast = nullptr;
  Integer FCount = 0;
  PKvSAXXMAttribute FCurrent = nullptr;
  // Cleared records, kept with their strings' storage for the next Add.
  PKvSAXXMAttribute FSpare = nullptr;
};

// ---------------------------------------------------------------------------
// Readers

// Owned by its creator; interface references do not free it.
class TKvSAXReader : public TKvObject, public virtual IKvSAXLocator, public virtual IKvSAXXMLReader {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSAXReader, TKvObject)
  TKvSAXReader();
  ~TKvSAXReader() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  // Locator: -1 outside a parse.
  Integer GetPosition() override;
  Integer GetLineNr() override;
  Integer GetColNr() override;
  String GetPublicID() override { return FPublicID; }
  Integer Position() { return GetPosition(); }

  TIntf<IKvSAXLexicalHandler> GetLexicalHandler() override { return FLexicalHandler; }
  TIntf<IKvSAXContentHandler> GetContentHandler() override { return FContentHandler; }
  TIntf<IKvSAXErrorHandler> GetErrorHandler() override { return FErrorHandler; }
  void SetLexicalHandler(IKvSAXLexicalHandler* AHandler) override { FLexicalHandler = TIntf<IKvSAXLexicalHandler>(AHandler); }
  void SetContentHandler(IKvSAXContentHandler* AHandler) override { FContentHandler = TIntf<IKvSAXContentHandler>(AHandler); }
  void SetErrorHandler(IKvSAXErrorHandler* AHandler) override { FErrorHandler = TIntf<IKvSAXErrorHandler>(AHandler); }
  // Features and properties are not supported.
  bool GetFeature(const String&) override { return false; }
  Variant GetProperty(const String&) override { return Variant::Null(); }
  void SetFeature(const String&, bool) override {}
  void SetProperty(const String&, const Variant&) override {}

  void ParseStream(TStream* AStream, Word AStreamCodePage, const String& APublicID) override;
  void ParseFile(const String& AFileName, Word AMode, const String& APublicID) override;
  void ParseBuffer(const void* ABuffer, Cardinal ABufSize, Word ABufCodePage, const String& APublicID) override;
  void Parse(const String& AXML, const String& APublicID) override;
  void Parse(const AnsiString& AXML, Word ACodePage, const String& APublicID) override;
  void Parse(const String& AXML) { Parse(AXML, String()); }

 protected:
  virtual TKvTextParser* CreateParser(TStream* AStream, bool AStreamOwner, bool AReadBOM, Word AStreamCodePage) = 0;
  virtual void InternalParse() = 0;
  void RunParse(TStream* AStream, bool AReadBOM, Word ACodePage);

  String FPublicID;
  Integer FLineNr = -1;
  Integer FColNr = -1;
  bool FUnexpectedEOF = false;
  TKvTextParser* FParser = nullptr;
  TKvSAXXMAttributes* FEmptyAttributes = nullptr;
  TIntf<IKvSAXLexicalHandler> FLexicalHandler;
  TIntf<IKvSAXContentHandler> FContentHandler;
  TIntf<IKvSAXErrorHandler> FErrorHandler;
};

class TKvSAXXMLReader;

struct TKvSAXNamespace {
  Integer Level = 0;
  String Prefix;
  String URI;
  // The binding of the same prefix (case folded) this one shadows, where
  // the list keeps an index.
  TKvSAXNamespace* Shadowed = nullptr;
};
using PKvSAXNamespace = TKvSAXNamespace*;

class TKvSAXNamespaceList {
 public:
  explicit TKvSAXNamespaceList(TKvSAXXMLReader* AOwner) : FOwner(AOwner) {}
  ~TKvSAXNamespaceList() { Clear(); }
  void AddURI(Integer ALevel, const String& APrefix, const String& AURI);
  String GetURI(const String& APrefix) const;
  // The same without a copy; valid until the binding's level is removed.
  const String& URIOf(StringView APrefix) const;
  PKvSAXNamespace GetNamespace(StringView APrefix) const;
  void RemoveLevel(Integer ALevel);
  void Clear();

 private:
  // Past a few bindings, the most recent one of each prefix (ASCII upper
  // case) is kept by the prefix: a lookup no longer walks them all.
  static void Fold(StringView APrefix, String& AKey);
  [[gnu::noinline]] void Index(PKvSAXNamespace ABinding);
  [[gnu::noinline]] void Unindex(PKvSAXNamespace ABinding);
  [[gnu::noinline]] PKvSAXNamespace IndexedNamespace(StringView APrefix) const;
  PKvSAXNamespace Lookup(StringView APrefix) const;
  TKvSAXXMLReader* FOwner;
  std::vector<PKvSAXNamespace> FList;
  std::unordered_map<String, PKvSAXNamespace> FIndex;
  bool FIndexed = false;
  mutable String FKey;
};

class TKvSAXXMLReader : public TKvSAXReader {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSAXXMLReader, TKvSAXReader)
  TKvSAXXMLReader();
  ~TKvSAXXMLReader() override;
  static TKvSAXXMLReader* Create() { return New<TKvSAXXMLReader>(); }

  bool SingleRoot() const { return FCheckSingleRootElm; }
  void SetSingleRoot(bool AValue) { FCheckSingleRootElm = AValue; }
  // The code page of the last parse's text, as the tokenizer read it.
  Word DocumentCodePage() const { return FDocumentCodePage; }

 protected:
  TKvTextParser* CreateParser(TStream* AStream, bool AStreamOwner, bool AReadBOM, Word AStreamCodePage) override;
  void InternalParse() override;

 private:
  friend class TKvSAXNamespaceList;
  void StartConstruct();
  void ParseProcessingInstruction();
  void ParseComment();
  void ParseDTD();
  void ParseCDATA();
  void ParseCharacters();
  void ParseElement(Integer& ADepth);
  void ParseAtrributes(TKvSAXXMAttributes* AList, Integer ADepth);
  String Text(bool AClear = false);

  bool FCheckSingleRootElm = true;
  TKvSAXNamespaceList* FNamespaceList = nullptr;
  TKvXMLParser* FXParser = nullptr;
  Word FDocumentCodePage = 0;
  // The open elements: their names for the end-tag check, and where their
  // start tags began for a document that ends inside one.
  // Its URI is a binding's (or an empty string), alive until the element ends.
  struct TOpenElement {
    String QName;
    String LocalName;
    const String* URI = nullptr;
    Integer LineNr = 0;
    Integer ColNr = 0;
  };
  // Entries past FOpenCount are kept for their storage.
  std::vector<TOpenElement> FOpen;
  size_t FOpenCount = 0;
  // The attribute list and the name buffers, reused from element to element.
  TKvSAXXMAttributes* FAttributes = nullptr;
  String FPrefix, FLocalName, FQName;
  String FAttrPrefix, FAttrLocalName, FAttrQName, FAttrValue, FText;
};

// ---------------------------------------------------------------------------
// JSON read as SAX events

// The JSON tokenizer it reads with (uKvJSON.h).
class TKvJSONTextParserEx;

// Objects and arrays become nested elements, members elements named after
// them ("Array" appended for an array), simple values elements with a type
// attribute and the value's source text, XML-escaped, as text.
class TKvSAXJSONReader : public TKvSAXReader {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSAXJSONReader, TKvSAXReader)
  TKvSAXJSONReader() = default;
  static TKvSAXJSONReader* Create() { return New<TKvSAXJSONReader>(); }

 protected:
  TKvTextParser* CreateParser(TStream* AStream, bool AStreamOwner, bool AReadBOM, Word AStreamCodePage) override;
  void InternalParse() override;

 private:
  TKvJSONTextParserEx* FJParser = nullptr;
};

// Steps over blanks (below U+0021) from the stream's position and answers
// whether the next character is "<"; the stream is left on that character.
bool KvStreamStartsWithLt(TStream* AStream, Word AStreamCodePage);

// An element name for a member name: characters that cannot stand in a name
// become "_", and one that cannot start it gets "_" in front.
String KvJSONNameToXMLName(const String& AName);

// The component front end: picks the XML or the JSON-fed reader by the
// first character and turns the handler calls into events.
using TKvSAXOnSenderEvent = std::function<void(TObject* Sender)>;
using TKvSAXOnStartDocument = TKvSAXOnSenderEvent;
using TKvSAXOnEndDocument = TKvSAXOnSenderEvent;
using TKvSAXOnEndProlog = TKvSAXOnSenderEvent;
using TKvSAXOnStartDTD = TKvSAXOnSenderEvent;
using TKvSAXOnEndDTD = TKvSAXOnSenderEvent;
using TKvSAXOnStartCDATA = TKvSAXOnSenderEvent;
using TKvSAXOnEndCDATA = TKvSAXOnSenderEvent;
using TKvSAXOnProcessingInstruction =
    std::function<void(TObject* Sender, const KvXMLString& ATarget, const KvXMLString& AData)>;
using TKvSAXOnStartPrefixMapping =
    std::function<void(TObject* Sender, const KvXMLString& APrefix, const KvXMLString& AURI)>;
using TKvSAXOnEndPrefixMapping = std::function<void(TObject* Sender, const KvXMLString& APrefix)>;
using TKvSAXOnStartElement =
    std::function<void(TObject* Sender, const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName,
                       const KvXMLString& AQName, IKvSAXAttributes* Attributes)>;
using TKvSAXOnEndElement = std::function<void(TObject* Sender, const KvXMLString& ANamespaceURI,
                                              const KvXMLString& ALocalName, const KvXMLString& AQName)>;
using TKvSAXOnCharacters = std::function<void(TObject* Sender, const KvXMLString& AText)>;
using TKvSAXOnIgnorableWhitespace = std::function<void(TObject* Sender, const KvXMLString& AWhiteSpace)>;
using TKvSAXOnComment = std::function<void(TObject* Sender, const KvXMLString& AComment)>;
using TKvSAXOnError = std::function<void(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg)>;

class TKvSAXParser : public TComponent,
                     public virtual IKvSAXErrorHandler,
                     public virtual IKvSAXContentHandler,
                     public virtual IKvSAXLexicalHandler {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSAXParser, TComponent)
  explicit TKvSAXParser(TComponent* AOwner) : TComponent(AOwner) {}
  ~TKvSAXParser() override;
  static TKvSAXParser* Create(TComponent* AOwner) { return New<TKvSAXParser>(AOwner); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  void ParseStream(TStream* AStream, Word AStreamCodePage, const String& APublicID);
  void ParseFile(const String& AFileName, Word AMode, const String& APublicID);
  void ParseBuffer(const void* ABuffer, Cardinal ABufSize, Word AStreamCodePage, const String& APublicID);
  void Parse(const KvXMLString& AXML, const String& APublicID);
  void Parse(const AnsiString& AXML, Word ACodePage, const String& APublicID);

  void Warning(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) override;
  void Error(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) override;
  void FatalError(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) override;
  void SetDocumentLocator(IKvSAXLocator* ALocator) override { FLocator = TIntf<IKvSAXLocator>(ALocator); }
  void Characters(const KvXMLString& AText) override;
  void EndDocument() override;
  void EndElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName,
                  const KvXMLString& AQName) override;
  void EndPrefixMapping(const KvXMLString& APrefix) override;
  void IgnorableWhitespace(const KvXMLString& AWhiteSpace) override;
  void ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData) override;
  void SkippedEntity(const KvXMLString&) override {}
  void StartDocument() override;
  void StartElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName, const KvXMLString& AQName,
                    IKvSAXAttributes* AAttributes) override;
  void StartPrefixMapping(const KvXMLString& APrefix, const KvXMLString& AURI) override;
  void Comment(const KvXMLString& AComment) override;
  void StartCDATA() override;
  void StartDTD() override;
  void StartEntity(const KvXMLString&) override {}
  void EndCDATA() override;
  void EndDTD() override;
  void EndEntity(const KvXMLString&) override {}

  // Never fired.
  TKvSAXOnEndProlog OnEndProlog;
  TKvSAXOnStartPrefixMapping OnStartPrefixMapping;
  TKvSAXOnEndPrefixMapping OnEndPrefixMapping;
  TKvSAXOnStartElement OnStartElement;
  TKvSAXOnCharacters OnCharacters;
  TKvSAXOnIgnorableWhitespace OnIgnorableWhitespace;
  TKvSAXOnEndElement OnEndElement;
  TKvSAXOnStartDocument OnStartDocument;
  TKvSAXOnEndDocument OnEndDocument;
  TKvSAXOnProcessingInstruction OnProcessingInstruction;
  TKvSAXOnComment OnComment;
  TKvSAXOnStartDTD OnStartDTD;
  TKvSAXOnEndDTD OnEndDTD;
  TKvSAXOnStartCDATA OnStartCDATA;
  TKvSAXOnEndCDATA OnEndCDATA;
  TKvSAXOnError OnWarning;
  TKvSAXOnError OnError;
  TKvSAXOnError OnFatalError;
  TNotifyEvent OnStart;
  TNotifyEvent OnFinished;

 private:
  TIntf<IKvSAXLocator> FLocator;
  TKvSAXReader* FReader = nullptr;
};

}  // namespace Korvane
