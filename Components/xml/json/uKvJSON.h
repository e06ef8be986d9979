// JSON (unit uKvJSON): the tokenizer and the event readers, the event
// component and the document-building handler, the document model, the
// writer and the text conversions.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "Rtl.h"
#include "uKvClasses.h"
#include "uKvClasses_StringStream.h"
#include "uKvJSONInterfaces.h"
#include "uKvTypes.h"

#define KV_XML_LOADED_TEXT
#include "uKvLoadedText.h"

namespace Korvane {


inline constexpr char16_t _cKvJSONInvalidObjectType[] = u"Invalid objecttype";
inline constexpr char16_t _cKvJSONOeps[] = u"oeps?";
inline constexpr char16_t _cKvJSONFormBracketExpected[] =
    u"The parser expected to read a \"[\" character, but \"%s\", was read instead!";
inline constexpr char16_t _cKvJSONInvalidUTF8[] = u"Invalid UTF8 Encoding detected";
inline constexpr char16_t _cKvJSONInvalidDate[] = u"The given value is not a valid Date value!";
inline constexpr char16_t _cKvJSONInvalidTime[] = u"The given value is not a valid Time value!";
inline constexpr char16_t _cKvJSONInvalidDateTime[] = u"The given value is not a valid DateTime value!";

// ---------------------------------------------------------------------------
// Tokenizer

class TKvJSONTextParser;
using TKvJSONTextParserSkipFunc = void (TKvJSONTextParser::*)(TKvTextParserSkipOp AOperator, const void* ACharPtr);
using TKvJSONTextParserCheckFunc = bool (TKvJSONTextParser::*)(const void* ACharPtr, bool ARaise);

// Text handed in with a single-byte code page is read as UTF-8, or as UTF-16
// when its first bytes have the zero pattern of UTF-16 LE; other multi-byte
// code pages are converted whole to UTF-16 first.
class TKvJSONTextParser : public TKvTextParser {
 public:
  KV_CLASS(TKvJSONTextParser, TKvTextParser, u"uKvJSON")
  TKvJSONTextParser(TStream* AStream, bool AStreamOwner, Word ACodePage);
  static TKvJSONTextParser* Create(TStream* AStream, bool AStreamOwner, Word ACodePage) {
    return New<TKvJSONTextParser>(AStream, AStreamOwner, ACodePage);
  }

  void SetCharacterSetType(TKvCharacterSetType AValue) override;
  void SkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr) { (this->*FnJSkipWhile)(AOperator, ACharPtr); }
  bool CheckCurrChar(const void* ACharPtr, bool ARaise) { return (this->*FnJCheckCurrChar)(ACharPtr, ARaise); }
  using TKvTextParser::SkipWhile;

  // Steps over tab, line feed, carriage return and space.
  void SkipWhiteSpace();
  // EKvTextParserEOF at the end of the text.
  [[noreturn]] static void RaiseUnexpectedEOF() { RaiseEOF(); }
  // The not-well-formed error (code 2) naming the current character.
  [[noreturn]] void RaiseNotWellFormed(const String& AExpected);

  const void* FApos = nullptr;
  const void* FQuote = nullptr;
  const void* FSpace = nullptr;
  const void* FColon = nullptr;
  const void* FBackSlash = nullptr;
  const void* FBracketO = nullptr;
  const void* FBracketC = nullptr;
  const void* FBraceO = nullptr;
  const void* FBraceC = nullptr;
  const void* FEqual = nullptr;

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
  explicit TKvJSONTextParser(TSource ASource);
  static TSource Prepare(TStream* AStream, bool AOwner, Word ACodePage);

  TKvJSONTextParserSkipFunc FnJSkipWhile = nullptr;
  TKvJSONTextParserCheckFunc FnJCheckCurrChar = nullptr;
};

// The tokenizer of the JSON-to-SAX reader (uKvSAX.h): the JSON tokenizer
// as it is.
class TKvJSONTextParserEx : public TKvJSONTextParser {
 public:
  KV_CLASS(TKvJSONTextParserEx, TKvJSONTextParser, u"uKvSAX")
  using TKvJSONTextParser::TKvJSONTextParser;
  static TKvJSONTextParserEx* Create(TStream* AStream, bool AStreamOwner, Word ACodePage) {
    return New<TKvJSONTextParserEx>(AStream, AStreamOwner, ACodePage);
  }
};

// ---------------------------------------------------------------------------
// Readers

// Owned by its creator; interface references do not free it. Events carry
// source text: strings with their escapes, numbers as written.
class TKvJSONReader : public TKvObject, public virtual IKvJSONLocator, public virtual IKvJSONReader {
 public:
  KV_CLASS(TKvJSONReader, TKvObject, u"uKvJSON")
  TKvJSONReader();
  static TKvJSONReader* Create() { return New<TKvJSONReader>(); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  // Locator: -1 outside a parse and after a parse that ended early.
  Integer GetLineNr() override;
  Integer GetColNr() override;
  String GetPublicID() override { return FPublicID; }

  TIntf<IKvJSONContentHandler> GetContentHandler() override { return FContentHandler; }
  TIntf<IKvJSONErrorHandler> GetErrorHandler() override { return FErrorHandler; }
  void SetContentHandler(IKvJSONContentHandler* AHandler) override {
    FContentHandler = TIntf<IKvJSONContentHandler>(AHandler);
  }
  void SetErrorHandler(IKvJSONErrorHandler* AHandler) override { FErrorHandler = TIntf<IKvJSONErrorHandler>(AHandler); }

  void ParseStream(TStream* AStream, Word ACodePage, const String& APublicID) override;
  // A byte-order mark decides the code page and is passed over.
  void ParseFile(const String& AFileName, Word AMode, const String& APublicID) override;
  void ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage, const String& APublicID) override;
  void Parse(const String& AText, const String& APublicID) override;
  void Parse(const AnsiString& AText, Word ACodePage, const String& APublicID) override;
  void Parse(const String& AText) { Parse(AText, String()); }

  TKvJSONTextParser* Parser() const { return FParser; }

 protected:
  virtual void InternalParse();
  void RunParse(TStream* AStream, Word ACodePage);
  // Reports to the error handler, when there is one; the caller re-raises.
  void ReportFatal(const Exception& AError);

  String FPublicID;
  TIntf<IKvJSONContentHandler> FContentHandler;
  TIntf<IKvJSONErrorHandler> FErrorHandler;
  TKvJSONTextParser* FParser = nullptr;
  bool FUnexpectedEOF = false;
  Integer FLineNr = -1;
  Integer FColNr = -1;
};

// name=value&... delivered as one JSON object; bracketed names nest.
class TKvFormURLEncodedJSONReader : public TKvJSONReader {
 public:
  KV_CLASS(TKvFormURLEncodedJSONReader, TKvJSONReader, u"uKvJSON")
  TKvFormURLEncodedJSONReader() = default;
  static TKvFormURLEncodedJSONReader* Create() { return New<TKvFormURLEncodedJSONReader>(); }

 protected:
  void InternalParse() override;
};

// ---------------------------------------------------------------------------
// Event component

using TKvJSONOnError = std::function<void(IKvJSONLocator* ALocator, const KvJSONString& AErrMsg)>;
using TKvJSONOnStartMember = std::function<void(const KvJSONString& AName)>;
using TKvJSONOnValue = std::function<void(TKvJSONSimpleDataType AValueType, const KvJSONString& AValue)>;
using TKvJSONOnStartDocument = std::function<void()>;
using TKvJSONOnStartObject = std::function<void()>;
using TKvJSONOnStartArray = std::function<void()>;
using TKvJSONOnEndArray = std::function<void()>;
using TKvJSONOnEndMember = std::function<void()>;
using TKvJSONOnEndObject = std::function<void()>;
using TKvJSONOnEndDocument = std::function<void()>;

class TKvJSONParser : public TComponent, public virtual IKvJSONErrorHandler, public virtual IKvJSONContentHandler {
 public:
  KV_CLASS(TKvJSONParser, TComponent, u"uKvJSON")
  explicit TKvJSONParser(TComponent* AOwner);
  ~TKvJSONParser() override;
  static TKvJSONParser* Create(TComponent* AOwner) { return New<TKvJSONParser>(AOwner); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  void ParseStream(TStream* AStream, Word ACodePage, bool AUrlEncoded, const String& APublicID);
  void ParseFile(const String& AFileName, Word AMode, const String& APublicID);
  void ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage, bool AUrlEncoded, const String& APublicID);
  void Parse(const String& AText, const String& APublicID);
  void Parse(const AnsiString& AText, Word ACodePage, const String& APublicID);

  void SetDocumentLocator(IKvJSONLocator* ALocator) override { FLocator = TIntf<IKvJSONLocator>(ALocator); }
  void StartDocument() override;
  void StartObject() override;
  void StartMember(const KvJSONString& AName) override;
  void StartArray() override;
  void Value(TKvJSONDataType ADataType, const KvJSONString& AValue) override;
  void EndArray() override;
  void EndMember() override;
  void EndObject() override;
  void EndDocument() override;
  // Never raise: the reader raises the failure itself after reporting it.
  void Warning(IKvJSONLocator* ALocator, const String& AMessage) override;
  void Error(IKvJSONLocator* ALocator, const String& AMessage) override;
  void FatalError(IKvJSONLocator* ALocator, const String& AMessage) override;

  TKvJSONOnError OnWarning;
  TKvJSONOnError OnError;
  TKvJSONOnError OnFatalError;
  // Published for compatibility; never fired.
  TNotifyEvent OnStart;
  TNotifyEvent OnFinished;
  TKvJSONOnStartDocument OnStartDocument;
  TKvJSONOnStartObject OnStartObject;
  TKvJSONOnStartMember OnStartMember;
  TKvJSONOnStartArray OnStartArray;
  TKvJSONOnValue OnValue;
  TKvJSONOnEndArray OnEndArray;
  TKvJSONOnEndMember OnEndMember;
  TKvJSONOnEndObject OnEndObject;
  TKvJSONOnEndDocument OnEndDocument;

 private:
  template <class F>
  void Run(TKvJSONReader* AReader, F&& AParse);

  TIntf<IKvJSONLocator> FLocator;
  TKvJSONReader* FReader = nullptr;
};

// ---------------------------------------------------------------------------
// Document model

class TKvJSONBase;
class TKvJSONSimpleType;
class TKvJSONMember;
class TKvJSONObject;
class TKvJSONArray;
class TKvJSONDocument;
// The loaders' access to the nodes (not installed).
class TKvLoadAccess;

// Builds document nodes from the events of a reader.
class TKvJSONHandler : public TKvObject, public virtual IKvJSONErrorHandler, public virtual IKvJSONContentHandler {
 public:
  KV_CLASS(TKvJSONHandler, TKvObject, u"uKvJSON")
  TKvJSONHandler(TKvJSONReader* AReader, TKvJSONBase* ARoot);
  static TKvJSONHandler* Create(TKvJSONReader* AReader, TKvJSONBase* ARoot) {
    return New<TKvJSONHandler>(AReader, ARoot);
  }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  void SetDocumentLocator(IKvJSONLocator*) override {}
  void StartDocument() override {}
  void StartObject() override { StartContainer(jsObject); }
  void StartMember(const KvJSONString& AName) override;
  void StartArray() override { StartContainer(jsArray); }
  void Value(TKvJSONDataType ADataType, const KvJSONString& AValue) override;
  void EndArray() override { EndContainer(); }
  void EndMember() override {}
  void EndObject() override { EndContainer(); }
  void EndDocument() override {}
  void Warning(IKvJSONLocator*, const String&) override {}
  void Error(IKvJSONLocator*, const String&) override {}
  void FatalError(IKvJSONLocator*, const String&) override {}

  // The reader that drives it.
  TKvJSONReader* Reader() const { return FReader; }

 private:
  void StartContainer(TKvJSONDataType AType);
  void EndContainer();

  TKvJSONReader* FReader;
  TKvJSONBase* FCurrValue;
  // A document takes one root value per load.
  bool FRootCreated = false;
};

// A list of nodes it does not own.
class TKvJSONNodeList : public TList<TKvJSONBase*> {
 public:
  void Assign(const TList<TKvJSONBase*>& ASource);
};

// A name or text of a node: a literal, a copy of its own or text its load
// left in its pages (TKvLoadedText). A simple value keeps its Variant in the
// same place once it has one, instead of the text.
class TKvJSONText {
 public:
  TKvJSONText() = default;
  TKvJSONText(const TKvJSONText&) = delete;
  TKvJSONText& operator=(const TKvJSONText&) = delete;
  ~TKvJSONText() { Clear(); }
  std::u16string_view View() const {
    if (FMode == TMode::Loaded) return TKvLoadedText::View(static_cast<const std::byte*>(FData));
    return FMode == TMode::Borrowed || FMode == TMode::Owned ? std::u16string_view(Text(), FSize)
                                                             : std::u16string_view();
  }
  String Str() const { return String(View()); }
  bool IsSet() const { return FMode != TMode::None && FMode != TMode::Variant; }
  // A copy of its own.
  void Assign(std::u16string_view AText);
  // Text that outlives the node (a literal).
  void Borrow(const Char* AData, size_t ASize) {
    Clear();
    FData = AData;
    FSize = static_cast<uint32_t>(ASize);
    FMode = TMode::Borrowed;
  }
  // Nil unless a Variant is held.
  Variant* GetVariant() const { return FMode == TMode::Variant ? static_cast<Variant*>(const_cast<void*>(FData)) : nullptr; }
  // Takes the Variant; the text goes.
  void TakeVariant(Variant* AValue) {
    Clear();
    FData = AValue;
    FMode = TMode::Variant;
  }
  void Clear() {
    if (FMode == TMode::Owned)
      delete[] Text();
    else if (FMode == TMode::Variant)
      delete GetVariant();
    else if (FMode == TMode::Loaded)
      TKvLoadedText::Let(this, static_cast<const std::byte*>(FData));
    FData = nullptr;
    FSize = 0;
    FMode = TMode::None;
  }

 private:
  friend class TKvLoadAccess;
  enum class TMode : uint8_t { None,
                               Borrowed,
                               Owned,
                               Variant,
                               Loaded };
  const Char* Text() const { return static_cast<const Char*>(FData); }
  const void* FData = nullptr;
  uint32_t FSize = 0;
  TMode FMode = TMode::None;
};

// Every node class declares every operation; one its kind does not support
// raises "Instances of %s do not support the %s method!" (code 9).
class TKvJSONBase : public TKvObject, public virtual IKvJSONBase {
 protected:
  // The concrete class, known from the start of construction.
  enum class TNodeKind : uint8_t { Base,
                                   Simple,
                                   Member,
                                   Object,
                                   Array,
                                   Document };
  TKvJSONBase(TKvJSONBase* AOwner, TNodeKind AKind) : FNodeKind(AKind), FInPages(false), FOwner(AOwner) {
    if (AOwner) AttachToOwner();
  }

 public:
  KV_CLASS(TKvJSONBase, TKvObject, u"uKvJSON")
  explicit TKvJSONBase(TKvJSONBase* AOwner) : TKvJSONBase(AOwner, TNodeKind::Base) {}
  ~TKvJSONBase() override;
  static TKvJSONBase* Create(TKvJSONBase* AOwner) { return New<TKvJSONBase>(AOwner); }
  // A load may make nodes in its pages, which their delete gives back to.
  static void* operator new(size_t ASize);
  static void operator delete(void* APtr, size_t ASize);

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  // A node held through an interface may outlive its tree.
  int32_t _AddRef() override {
    NoteChange();
    return TKvObject::_AddRef();
  }
  int32_t _Release() override { return TKvObject::_Release(); }
  TObject* Implementor() override { return this; }

  TKvJSONBase* Owner() const { return FOwner; }
  TKvJSONDataType JSONType() const { return FJSONType; }
  TKvJSONDataType GetJSONType() override { return FJSONType; }
  // The nearest document up the owner chain; EInvalidCast without one.
  TKvJSONDocument* Document();
  TKvJSONDocument* GetDocument() { return Document(); }
  // The child nodes in order: the members of an object, the elements of an
  // array (not owned by a selection result). A member's value is not among
  // them: see GetValueObj.
  const std::vector<TKvJSONBase*>& Objects() const { return FObjects ? *FObjects : NoObjects(); }

  // Tree access.
  KvJSONString GetName() override;
  void SetName(const KvJSONString& AValue) override;
  virtual TKvJSONBase* GetValueObj();
  virtual void SetValue(TKvJSONBase* AValue);
  Integer Count() override;
  virtual TKvJSONBase* Item(Integer AIndex);

  // Typed access.
  bool GetAsBoolean() override;
  double GetAsDouble() override;
  Integer GetAsInteger() override;
  Int64 GetAsLargeInt() override;
  String GetAsString() override;
  Variant GetAsVariant() override;
  TValue GetAsValue() override;
  virtual TKvJSONObject* GetAsObject();
  virtual TKvJSONArray* GetAsArray();
  void SetAsBoolean(bool AValue) override;
  void SetAsDouble(double AValue) override;
  void SetAsInteger(Integer AValue) override;
  void SetAsString(const String& AValue) override;
  void SetAsLargeInt(Int64 AValue) override;
  void SetAsVariant(const Variant& AValue) override;
  void SetAsValue(const TValue& AValue) override;

  // Members.
  virtual TKvJSONMember* FindMember(const KvJSONString& AName, bool ACaseInsensitive = false);
  bool HasMember(const KvJSONString& AName, bool ACaseInsensitive = false) override;
  virtual TKvJSONMember* GetMember(const KvJSONString& AName, TKvJDOCSelectOptions AOptions);
  TKvJSONMember* Member(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) { return GetMember(AName, AOptions); }
  TKvJSONMember* GetMemberEx1(const KvJSONString& AName) { return GetMember(AName, {jsoCreate}); }
  virtual TKvJSONMember* AddMember(const KvJSONString& AName);
  virtual TKvJSONMember* AddMember(const KvJSONString& AName, TKvJSONDataType AValueType);
  virtual TKvJSONMember* AddMember(const KvJSONString& AName, TKvJSONSimpleDataType AValueType,
                                   const KvJSONString& AValue);
  virtual TKvJSONMember* AddMember(const KvJSONString& AName, const Variant& AValue);
  TKvJSONMember* AddMember(const KvJSONString& AName, const char16_t* AValue) {
    return AddMember(AName, Variant(String(AValue)));
  }
  virtual void DeleteMember(Integer AIndex);
  virtual void RemoveMember(TKvJSONMember* AMember);

  // Values.
  virtual TKvJSONBase* AddValue(TKvJSONDataType AValueType);
  virtual TKvJSONBase* AddValue(TKvJSONSimpleDataType AValueType, const KvJSONString& AValue);
  virtual TKvJSONBase* AddValue(const Variant& AValue);
  TKvJSONBase* AddValue(const char16_t* AValue) { return AddValue(Variant(String(AValue))); }
  virtual void DeleteValue(Integer AIndex);
  virtual void RemoveValue(TKvJSONBase* AValue);

  // Text.
  KvJSONString GetAsJSON() override;
  void SetAsJSON(const KvJSONString& AValue) override;
  virtual KvJSONString GetFormattedJSON();
  KvJSONString AsJSON() { return GetAsJSON(); }
  KvJSONString FormattedJSON() { return GetFormattedJSON(); }
  // The code page from the stream's byte-order mark.
  void LoadFromStream(TStream* AStream);
  virtual void LoadFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded);
  // Writes this node's text (UTF-16) at the stream's position.
  void SaveToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) {
    WriteToStream(AStream, AFormatted, ADepth, AAddLeadingSpace);
  }

  // JSONPath. The result is an array without owner listing the selected
  // nodes where they are, in selection order; the caller frees it, which
  // leaves the nodes in their tree.
  TKvJSONArray* CreateNodeList(const KvJSONString& APath, TKvJDOCSelectOptions AOptions);
  TKvJSONArray* CreateNodeList(const KvJSONString& APath, bool ARaiseErrorIfNothingReturned);
  // The first selected node, nil when there is none.
  TKvJSONBase* SelectSingleNode(const KvJSONString& APath, TKvJDOCSelectOptions AOptions);
  TKvJSONBase* SelectSingleNode(const KvJSONString& APath, bool ARaiseErrorIfNothingReturned);
  TIntf<IKvJSONArray> SelectIntf(const KvJSONString& APath, TKvJDOCSelectOptions AOptions) override;

  // Interface side.
  TIntf<IKvJSONObject> GetAsObjectIntf() override;
  TIntf<IKvJSONArray> GetAsArrayIntf() override;
  TIntf<IKvJSONBase> GetValueIntf() override;
  TIntf<IKvJSONMember> GetMemberExIntf(const KvJSONString& AName) override;
  TIntf<IKvJSONBase> GetItemIntf(Integer AIndex) override;
  TIntf<IKvJSONMember> FindMemberIntf(const KvJSONString& AName, bool ACaseInsensitive) override;
  TIntf<IKvJSONMember> GetMemberIntf(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) override;

 protected:
  friend class TKvJSONSimpleType;
  friend class TKvJSONMember;
  friend class TKvJSONObject;
  friend class TKvJSONArray;
  friend class TKvJSONDocument;
  friend class TKvLoadAccess;
  void AttachToOwner();
  virtual void InsertObject(TKvJSONBase* AChild);
  virtual void RemoveObject(TKvJSONBase* AChild);
  virtual void WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace);
  // The union's alternatives in order; AFirstOnly stops after the first one
  // that selected anything.
  TKvJSONArray* _CreateNodeList(const KvJSONString& APath, bool AFirstOnly, TKvJDOCSelectOptions AOptions);
  // One step from ANode, then the rest of the path from each of its nodes.
  static void _SelectNodes(TKvJSONBase* ANode, TKvJSONArray* AResult, const KvJSONString& APath, bool ADescent,
                           TKvJDOCSelectOptions AOptions);
  [[noreturn]] void NotSupported(const char16_t* AMethod);
  // Detaches the child and frees it, or leaves it to its last interface.
  void FreeObject(TKvJSONBase* AChild);
  void DestroyObjects();
  // A child its owner lets go of: freed, left to its last interface, or,
  // a node of a load, queued in APending for FreeLoaded.
  static void DropChild(TKvJSONBase* AChild, std::vector<TKvJSONBase*>& APending);
  // Frees the queued nodes of loads and what they own without running
  // their destructors: nothing but their texts and lists needs freeing,
  // and each page is told once per run of nodes in it.
  static void FreeLoaded(std::vector<TKvJSONBase*>& APending);
  // The root of a whole load, unchanged since: its load's pages freed at
  // once, without a walk. False, nothing done, otherwise.
  static bool FreeWholeLoad(TKvJSONBase* ARoot);
  // After DestroyObjects: links to children are dropped (not while the
  // node itself is destroyed).
  virtual void ChildrenCleared() {}
  // The list of children, made on first use.
  std::vector<TKvJSONBase*>& Children() {
    if (!FObjects) FObjects = new std::vector<TKvJSONBase*>();
    return *FObjects;
  }
  static const std::vector<TKvJSONBase*>& NoObjects();

  // Something that a free of the whole load must know of changes in or
  // about this node (see TKvLoadAccess::SealJSONLoad): a node of a load
  // tells its load.
  void NoteChange() const {
    if (FInPages) NotePagedChange();
  }
  void NotePagedChange() const;

  // Kind and flags share a byte: with the type they fill the room that
  // TKvObject leaves before the first pointer.
  TNodeKind FNodeKind : 4;
  // The node lives in the pages of a load.
  bool FInPages : 1;
  bool FDestroyChilds : 1 = true;
  // FObjects lives in the node's block, in the pages of its load.
  bool FObjectsInPages : 1 = false;
  // The root of a direct load: its block holds the load's record after
  // FObjects.
  bool FLoadRoot : 1 = false;
  TKvJSONDataType FJSONType = jsNull;
  TKvJSONBase* FOwner;
  // Nil for a node without children: most nodes (values, members) have
  // none, and an empty list would take the room of three pointers.
  std::vector<TKvJSONBase*>* FObjects = nullptr;
};

class TKvJSONSimpleType : public TKvJSONBase, public virtual IKvJSONSimpleType {
 public:
  KV_CLASS(TKvJSONSimpleType, TKvJSONBase, u"uKvJSON")
  explicit TKvJSONSimpleType(TKvJSONBase* AOwner) : TKvJSONBase(AOwner, TNodeKind::Simple) {}
  static TKvJSONSimpleType* Create(TKvJSONBase* AOwner) { return New<TKvJSONSimpleType>(AOwner); }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvJSONBase::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  TObject* Implementor() override { return this; }

  // The value as a Variant. A loaded text becomes one on the first call,
  // which changes the node: GetAsVariant reads without a change.
  const Variant& Value() const;
  // Stores the text as a string Variant with the type, unconverted.
  void SetText(TKvJSONDataType AType, const KvJSONString& AText);

  bool GetAsBoolean() override;
  double GetAsDouble() override;
  Integer GetAsInteger() override;
  Int64 GetAsLargeInt() override;
  String GetAsString() override;
  Variant GetAsVariant() override { return Val(); }
  void SetAsBoolean(bool AValue) override;
  void SetAsDouble(double AValue) override;
  void SetAsInteger(Integer AValue) override;
  void SetAsString(const String& AValue) override;
  void SetAsLargeInt(Int64 AValue) override;
  void SetAsVariant(const Variant& AValue) override;
  Variant GetVariantValue() override { return GetAsVariant(); }
  void SetVariantValue(const Variant& AValue) override { SetAsVariant(AValue); }

 protected:
  friend class TKvJSONBase;
  friend class TKvJSONMember;
  friend class TKvJSONObject;
  friend class TKvJSONArray;
  friend class TKvJSONDocument;
  friend class TKvLoadAccess;
  void WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) override;
  // A Variant (a loaded text as a string Variant, Null when empty).
  Variant Val() const;
  void SetVal(const Variant& AValue);
  // A value as read: a copy of the text, no Variant.
  void SetLoadedText(std::u16string_view AText);
  // A loaded value keeps only its text: the Variant is made when one is
  // asked for, or a value set.
  bool HasText() const { return FText.IsSet(); }
  // The loaded text, or the Variant once there is one.
  mutable TKvJSONText FText;
};

class TKvJSONMember : public TKvJSONBase, public virtual IKvJSONMember {
 public:
  KV_CLASS(TKvJSONMember, TKvJSONBase, u"uKvJSON")
  explicit TKvJSONMember(TKvJSONBase* AOwner) : TKvJSONBase(AOwner, TNodeKind::Member) {}
  ~TKvJSONMember() override;
  static TKvJSONMember* Create(TKvJSONBase* AOwner) { return New<TKvJSONMember>(AOwner); }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvJSONBase::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  TObject* Implementor() override { return this; }

  // Replaces the value by a new object, array or simple value (jsNull).
  TKvJSONBase* CreateValue(TKvJSONDataType AValueType);

  KvJSONString GetName() override { return FName.Str(); }
  void SetName(const KvJSONString& AValue) override {
    NoteChange();
    FName.Assign(AValue);
  }
  TKvJSONBase* GetValueObj() override { return FValue; }
  TKvJSONBase* AddValue(TKvJSONDataType AValueType) override;
  using TKvJSONBase::AddValue;

  bool GetAsBoolean() override;
  double GetAsDouble() override;
  Integer GetAsInteger() override;
  Int64 GetAsLargeInt() override;
  String GetAsString() override;
  Variant GetAsVariant() override;
  TKvJSONObject* GetAsObject() override;
  TKvJSONArray* GetAsArray() override;
  void SetAsBoolean(bool AValue) override;
  void SetAsDouble(double AValue) override;
  void SetAsInteger(Integer AValue) override;
  void SetAsString(const String& AValue) override;
  void SetAsLargeInt(Int64 AValue) override;
  void SetAsVariant(const Variant& AValue) override;

  TIntf<IKvJSONBase> GetValueIntf() override { return TKvJSONBase::GetValueIntf(); }
  TIntf<IKvJSONObject> GetAsObjectIntf() override { return TKvJSONBase::GetAsObjectIntf(); }
  TIntf<IKvJSONArray> GetAsArrayIntf() override { return TKvJSONBase::GetAsArrayIntf(); }
  TIntf<IKvJSONBase> CreateValueIntf(TKvJSONDataType AType) override;

 protected:
  friend class TKvJSONBase;
  friend class TKvJSONSimpleType;
  friend class TKvJSONObject;
  friend class TKvJSONArray;
  friend class TKvJSONDocument;
  friend class TKvLoadAccess;
  // The value is held in FValue alone: no list for a single child.
  void InsertObject(TKvJSONBase* AChild) override;
  void RemoveObject(TKvJSONBase* AChild) override;
  void ChildrenCleared() override { ReleaseValue(); }
  // Frees the value, or leaves it to its last interface.
  void ReleaseValue();
  void WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) override;
  TKvJSONSimpleType* SimpleValue(const char16_t* AMethod);
  TKvJSONText FName;
  TKvJSONBase* FValue = nullptr;
};

class TKvJSONObject : public TKvJSONBase, public virtual IKvJSONObject {
 public:
  KV_CLASS(TKvJSONObject, TKvJSONBase, u"uKvJSON")
  explicit TKvJSONObject(TKvJSONBase* AOwner) : TKvJSONBase(AOwner, TNodeKind::Object) { FJSONType = jsObject; }

  static TKvJSONObject* Create(TKvJSONBase* AOwner) { return New<TKvJSONObject>(AOwner); }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvJSONBase::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  TObject* Implementor() override { return this; }

  // "#/" and the names of the enclosing members, outermost first.
  KvJSONString Path();
  KvJSONString GetPath() { return Path(); }
  TKvJSONMember* LastMember() const { return FLastMember; }

  KvJSONString GetName() override { return u"<object>"; }
  Integer Count() override { return static_cast<Integer>(Objects().size()); }
  TKvJSONBase* Item(Integer AIndex) override;
  TKvJSONMember* FindMember(const KvJSONString& AName, bool ACaseInsensitive = false) override;
  TKvJSONMember* GetMember(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) override;
  TKvJSONMember* AddMember(const KvJSONString& AName) override;
  TKvJSONMember* AddMember(const KvJSONString& AName, TKvJSONDataType AValueType) override;
  TKvJSONMember* AddMember(const KvJSONString& AName, TKvJSONSimpleDataType AValueType,
                           const KvJSONString& AValue) override;
  TKvJSONMember* AddMember(const KvJSONString& AName, const Variant& AValue) override;
  using TKvJSONBase::AddMember;
  void DeleteMember(Integer AIndex) override;
  void RemoveMember(TKvJSONMember* AMember) override;

  TIntf<IKvJSONMember> AddMemberIntf1(const KvJSONString& AName) override;
  TIntf<IKvJSONMember> AddMemberIntf2(const KvJSONString& AName, TKvJSONDataType AType) override;
  TIntf<IKvJSONMember> AddMemberIntf3(const KvJSONString& AName, TKvJSONSimpleDataType AType,
                                      const KvJSONString& AValue) override;
  TIntf<IKvJSONMember> AddMemberIntf4(const KvJSONString& AName, const Variant& AValue) override;
  void RemoveMemberIntf(IKvJSONMember* AMember) override;

 protected:
  friend class TKvJSONBase;
  friend class TKvJSONSimpleType;
  friend class TKvJSONMember;
  friend class TKvJSONArray;
  friend class TKvJSONDocument;
  friend class TKvLoadAccess;
  void InsertObject(TKvJSONBase* AChild) override;
  void RemoveObject(TKvJSONBase* AChild) override;
  void ChildrenCleared() override { FLastMember = nullptr; }
  void WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) override;
  TKvJSONMember* FLastMember = nullptr;
};

// Without an owner an array does not free its elements.
class TKvJSONArray : public TKvJSONBase, public virtual IKvJSONArray {
 public:
  KV_CLASS(TKvJSONArray, TKvJSONBase, u"uKvJSON")
  explicit TKvJSONArray(TKvJSONBase* AOwner) : TKvJSONBase(AOwner, TNodeKind::Array) {
    FJSONType = jsArray;
    FDestroyChilds = AOwner != nullptr;
  }

  static TKvJSONArray* Create(TKvJSONBase* AOwner) { return New<TKvJSONArray>(AOwner); }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvJSONBase::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  TObject* Implementor() override { return this; }

  Integer Count() override { return static_cast<Integer>(Objects().size()); }
  TKvJSONBase* Item(Integer AIndex) override;
  TKvJSONBase* AddValue(TKvJSONDataType AValueType) override;
  TKvJSONBase* AddValue(TKvJSONSimpleDataType AValueType, const KvJSONString& AValue) override;
  TKvJSONBase* AddValue(const Variant& AValue) override;
  using TKvJSONBase::AddValue;
  void DeleteValue(Integer AIndex) override;
  void RemoveValue(TKvJSONBase* AValue) override;
  void Exchange(Integer AIndex1, Integer AIndex2) override;
  // An array without owner (a selection) lists nodes of other trees, which
  // stay where they are.
  void AddNode(TKvJSONBase* ANode) {
    Assert(FOwner == nullptr && !FDestroyChilds);
    Children().push_back(ANode);
  }

  TIntf<IKvJSONBase> AddValueIntf1(TKvJSONDataType AType) override;
  TIntf<IKvJSONBase> AddValueIntf2(TKvJSONSimpleDataType AType, const KvJSONString& AValue) override;
  TIntf<IKvJSONBase> AddValueIntf3(const Variant& AValue) override;
  void RemoveValueIntf(IKvJSONBase* AValue) override;

 protected:
  friend class TKvJSONBase;
  friend class TKvJSONSimpleType;
  friend class TKvJSONMember;
  friend class TKvJSONObject;
  friend class TKvJSONDocument;
  friend class TKvLoadAccess;
  void WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) override;
};

class TKvJSONDocument : public TKvJSONBase, public virtual IKvJSONDocument {
 public:
  KV_CLASS(TKvJSONDocument, TKvJSONBase, u"uKvJSON")
  TKvJSONDocument() : TKvJSONBase(nullptr, TNodeKind::Document) {}
  static TKvJSONDocument* Create() { return New<TKvJSONDocument>(); }
  static TKvJSONDocument* CreateFromFile(const String& AFileName, Word AMode);
  static TKvJSONDocument* CreateFromJSON(const KvJSONString& AJSON);
  static TKvJSONDocument* CreateFromJSON(const AnsiString& AJSON, Word ACodePage);
  static TKvJSONDocument* CreateFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded);
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvJSONBase::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  TObject* Implementor() override { return this; }

  // The only child, nil unless there is exactly one.
  TKvJSONBase* RootValue() const { return Objects().size() == 1 ? Objects()[0] : nullptr; }
  TKvJSONBase* GetRootValue() const { return RootValue(); }
  // Replaces the content by a new object, array or simple value (jsNull).
  TKvJSONBase* CreateRootValue(TKvJSONDataType AValueType);

  // On the root value; "There is no root value!" (code 10) without one.
  TKvJSONMember* FindMember(const KvJSONString& AName, bool ACaseInsensitive = false) override;
  TKvJSONMember* GetMember(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) override;
  TKvJSONBase* Item(Integer AIndex) override;

  KvJSONString GetAsJSON() override;
  KvJSONString GetFormattedJSON() override { return TKvJSONBase::GetFormattedJSON(); }
  void SetAsJSON(const KvJSONString& AValue) override { TKvJSONBase::SetAsJSON(AValue); }
  using TKvJSONBase::LoadFromStream;
  void LoadFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded) override {
    TKvJSONBase::LoadFromStream(AStream, ACodePage, AIsUrlFormEncoded);
  }
  // EReadError "There is no file "%s"" when it does not exist.
  void LoadFromFile(const String& AFileName, Word AMode) override;
  void LoadFromFile(const String& AFileName) { LoadFromFile(AFileName, fmOpenRead | fmShareDenyWrite); }
  // UTF-8 with the byte-order mark.
  void SaveToFile(const String& AFileName, bool AFormatted) override;
  // 1200 UTF-16 LE, 65001 UTF-8 (each with its mark when asked), any other
  // code page converted, without a mark.
  void SaveToStream(TStream* AStream, bool AFormatted, Word ACodePage, bool AWriteBOM) override;

  TIntf<IKvJSONArray> DocSelectIntf(const KvJSONString& APath, TKvJDOCSelectOptions AOptions) override {
    return SelectIntf(APath, AOptions);
  }
  TIntf<IKvJSONBase> GetRootValueIntf() override;
  TIntf<IKvJSONBase> CreateRootValueIntf(TKvJSONDataType AType) override;
  TIntf<IKvJSONMember> DocFindMemberIntf(const KvJSONString& AName, bool ACaseInsensitive) override;
  TIntf<IKvJSONMember> DocGetMemberIntf(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) override;
};

// ---------------------------------------------------------------------------
// JSONPath filters: ?(expression) of a bracket step

enum class TKvBoolExpressionOperator : uint8_t { opNA,
                                                 opAnd,
                                                 opOr };
enum class TKvExpValueHasNodeWithValueOp : uint8_t {
  opUnequal,
  opEqual,
  opSmaller,
  opSmallerEqual,
  opGreater,
  opGreaterEqual
};

inline constexpr char16_t _cKvJSONInvalidOperation[] = u"An invalid operation has been detected!";
inline constexpr char16_t _cKvJSONInvalidParenthesis[] = u"An invalid expression was detected!\r\nCheck the parenthesis.";
inline constexpr char16_t _cKvJSONInvalidNot[] =
    u"An invalid expression was detected!\r\nA \"not\" operator must have a child value.";
// Groups and negations open at once in one filter.
inline constexpr Integer cKvJSONMaxFilterDepth = 1000;

class TKvBoolExpression;

// An operand of a filter. Value answers for ANodeList[AIndex]; it sets
// IsNull when its truth is unknown (a comparison with a missing operand).
class TKvExpressionValue : public TObject {
 public:
  KV_CLASS(TKvExpressionValue, TObject, u"uKvJSON")
  virtual bool Value(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull) = 0;
  TKvBoolExpression* Expression() const { return FExpression; }

 protected:
  friend class TKvBoolExpression;
  TKvBoolExpression* FExpression = nullptr;
};

// The value of the nested chain of its expression node (a group).
class TKvExpressionValueChild : public TKvExpressionValue {
 public:
  KV_CLASS(TKvExpressionValueChild, TKvExpressionValue, u"uKvJSON")
  static TKvExpressionValueChild* Create() { return New<TKvExpressionValueChild>(); }
  bool Value(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull) override;
};

// The negation of the nested chain; unknown stays unknown.
class TKvExpressionValueNot : public TKvExpressionValueChild {
 public:
  KV_CLASS(TKvExpressionValueNot, TKvExpressionValueChild, u"uKvJSON")
  static TKvExpressionValueNot* Create() { return New<TKvExpressionValueNot>(); }
  bool Value(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull) override;
};

// True when the path selects a node from the candidate.
class TKvExpressionValueExists : public TKvExpressionValue {
 public:
  KV_CLASS(TKvExpressionValueExists, TKvExpressionValue, u"uKvJSON")
  TKvExpressionValueExists(const KvJSONString& APath, bool ACaseInsensitive)
      : FPath(APath), FCaseInsensitive(ACaseInsensitive) {}
  static TKvExpressionValueExists* Create(const KvJSONString& APath, bool ACaseInsensitive) {
    return New<TKvExpressionValueExists>(APath, ACaseInsensitive);
  }
  bool Value(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull) override;

 private:
  KvJSONString FPath;
  bool FCaseInsensitive;
};

// A comparison of two operands: paths from the candidate, or literal text.
class TKvExpValueHasNodeWithValue : public TKvExpressionValue {
 public:
  KV_CLASS(TKvExpValueHasNodeWithValue, TKvExpressionValue, u"uKvJSON")
  TKvExpValueHasNodeWithValue(const KvJSONString& AValue1, const KvJSONString& AValue2,
                              TKvExpValueHasNodeWithValueOp AOperator, bool ACaseInsensitive)
      : FValue1(AValue1), FValue2(AValue2), FOperator(AOperator), FCaseInsensitive(ACaseInsensitive) {}
  static TKvExpValueHasNodeWithValue* Create(const KvJSONString& AValue1, const KvJSONString& AValue2,
                                             TKvExpValueHasNodeWithValueOp AOperator, bool ACaseInsensitive) {
    return New<TKvExpValueHasNodeWithValue>(AValue1, AValue2, AOperator, ACaseInsensitive);
  }
  bool Value(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull) override;

 private:
  KvJSONString FValue1;
  KvJSONString FValue2;
  TKvExpValueHasNodeWithValueOp FOperator;
  bool FCaseInsensitive;
};

// One operand position of a chain. FOperation joins it with FSibling, the
// next operand of the chain; FChild starts a nested chain (a group). In a
// chain && binds tighter than ||; unknown operands follow three-valued
// logic.
class TKvBoolExpression : public TObject {
 public:
  KV_CLASS(TKvBoolExpression, TObject, u"uKvJSON")
  TKvBoolExpression() = default;
  ~TKvBoolExpression() override;
  static TKvBoolExpression* Create() { return New<TKvBoolExpression>(); }
  // The tree of a filter item ?(...); CI compares names and strings
  // without regard to case.
  static TKvBoolExpression* Parse(const KvJSONString& AFilter, bool ACaseInsensitive);

  TKvExpressionValue* Value() const { return FValue; }
  // Frees the previous value.
  void SetValue(TKvExpressionValue* AValue);
  TKvBoolExpression* AddChild(TKvBoolExpressionOperator AOperator);
  TKvBoolExpression* AddFirstChild() { return AddChild(TKvBoolExpressionOperator::opNA); }
  TKvBoolExpression* AddSibling(TKvBoolExpressionOperator AOperator);

  TKvBoolExpressionOperator Operation() const { return FOperation; }
  TKvBoolExpression* Parent() const { return FParent; }
  TKvBoolExpression* Sibling() const { return FSibling; }
  TKvBoolExpression* Child() const { return FChild; }

  // True only when the chain is true (not false, not unknown).
  bool Evaluate(TKvJSONNodeList* ANodeList, Integer AIndex);
  // The chain from this node on; IsNull set when it is unknown.
  bool Chain(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull);

 private:
  TKvBoolExpressionOperator FOperation = TKvBoolExpressionOperator::opNA;
  TKvBoolExpression* FParent = nullptr;
  TKvBoolExpression* FSibling = nullptr;
  TKvBoolExpression* FChild = nullptr;
  TKvExpressionValue* FValue = nullptr;
};

// Installs the document hooks of kvcommon (KvCreateJSONDoc,
// KvGetJSONDocValue); the finalization empties them.
void KvJSONInitialization();
void KvJSONFinalization();

// The JSON type a Variant is written as.
TKvJSONDataType KvVarTypeToJSONType(const Variant& AValue);

// ---------------------------------------------------------------------------
// Text conversions

// Escapes string content (no quotes added).
String KvStrToJSON(const String& AText);
// Appends the escaped text to a UTF-16 stream.
void KvStrToJSON(const String& AText, TStream* AStream);
// Decodes string content as the readers deliver it; with jsNumber a "%"
// takes two hexadecimal digits too.
String KvJSONtoStr(const String& AText, TKvJSONDataType AType);
// The string form gives the compact text, the 8-bit form (system ANSI code
// page) the formatted text.
String KvFormatJSON(const String& AText);
String KvFormatJSON(const AnsiString& AText);
String KvVarToJSON(const Variant& AValue);
// Enumerations, sets, objects, records and arrays as the JSON serializer
// writes them; other values as their XML text (KvValToXML), unquoted.
String KvValToJSON(const TValue& AValue);

// /Date(n)/ (milliseconds since 1970-01-01) or the XML-schema forms.
TDateTime KvJSONToDate(const String& AText);
TDateTime KvJSONToTime(const String& AText);
TDateTime KvJSONToDateTime(const String& AText);
TDateTime KvJSONToDate(const Variant& AValue, TDateTime ADefault);
TDateTime KvJSONToTime(const Variant& AValue, TDateTime ADefault);
TDateTime KvJSONToDateTime(const Variant& AValue, TDateTime ADefault);
TDateTime KvJSONToDateDef(const String& AText, TDateTime ADefault);
TDateTime KvJSONToTimeDef(const String& AText, TDateTime ADefault);
TDateTime KvJSONToDateTimeDef(const String& AText, TDateTime ADefault);

}  // namespace Korvane

namespace Korvane {

// ---------------------------------------------------------------------------
// Registered types as JSON

// The JSON-schema type of a registered type; AFormat gets its format ("" when
// it has none), *ASchemaType (when given) the XML-schema data type beside it.
String KvJSONType(TKvTypeInfo* ATypeInfo, String& AFormat, TKvSchemaDataType* ASchemaType);
String KvJSONType(PTypeInfo AType, String& AFormat, TKvSchemaDataType* ASchemaType);

// The value of type ATypeInfo that the JSON text of one scalar denotes. With
// AUnescape string kinds decode their JSON escapes. Kinds without a scalar
// text (records, classes, arrays, ...) raise Exception.
TValue KvJSONToVal(const String& AText, PTypeInfo ATypeInfo, bool AUnescape);
// By qualified type name; the registry's not-found error for unknown names.
TValue KvJSONToVal(const String& AText, const String& ATypeName, bool AUnescape);

}  // namespace Korvane
