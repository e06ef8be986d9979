// The DOM builder (unit uKvXMLDOM): SAX events of the XML reader become
// nodes below a given node.
#pragma once

#include <functional>

#include "uKvSAX.h"
#include "uKvXMLDOM.h"

namespace Korvane {

// AHandled starts false; the fatal event may set it (see FatalError).
using TKvDOMParseError = std::function<void(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled)>;

inline constexpr char16_t _cKvDOMSyntaxError[] = u"Line %d, column %d: %s";
inline constexpr char16_t _cKvXMLSchemaInstanceURI[] = u"http://www.w3.org/2001/XMLSchema-instance";

// Not reference counted: the caller makes and frees it around one parse.
class TKvDOMParser : public TObject,
                     public virtual IKvSAXErrorHandler,
                     public virtual IKvSAXContentHandler,
                     public virtual IKvSAXLexicalHandler {
 public:
  KV_CLASS(TKvDOMParser, TObject, u"uKvXMLDOM")
  explicit TKvDOMParser(TKvDOMNode* ADOMNode);
  TKvDOMParser(const TKvDOMParser&) = delete;
  TKvDOMParser& operator=(const TKvDOMParser&) = delete;
  ~TKvDOMParser() override;
  static TKvDOMParser* Create(TKvDOMNode* ADOMNode) { return New<TKvDOMParser>(ADOMNode); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  void Parse(TStream* AStream, Word AStreamCodePage);
  // Whether the last Parse built the nodes straight from UTF-8 bytes, without
  // the event reader (its events and handlers then saw nothing).
  bool LoadedDirectly() const { return FLoadedDirectly; }

  TKvDOMParseError OnParseWarning;
  TKvDOMParseError OnParseError;
  TKvDOMParseError OnParseFatalError;

  // Content.
  void SetDocumentLocator(IKvSAXLocator* ALocator) override;
  void Characters(const KvXMLString& AText) override;
  void EndDocument() override {}
  void EndElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName,
                  const KvXMLString& AQName) override;
  void EndPrefixMapping(const KvXMLString&) override {}
  void IgnorableWhitespace(const KvXMLString& AWhiteSpace) override;
  void ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData) override;
  void SkippedEntity(const KvXMLString&) override {}
  void StartDocument() override {}
  void StartElement(const KvXMLString& ANamespaceURI, const KvXMLString& ALocalName, const KvXMLString& AQName,
                    IKvSAXAttributes* AAttributes) override;
  void StartPrefixMapping(const KvXMLString&, const KvXMLString&) override {}
  // Errors.
  void Warning(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) override;
  void Error(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) override;
  // Raises EKvDomSyntax "Line %d, column %d: %s" unless the event handled it.
  void FatalError(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) override;
  // Lexical.
  void Comment(const KvXMLString& AComment) override;
  void StartCDATA() override;
  void StartDTD() override {}
  void StartEntity(const KvXMLString&) override {}
  void EndCDATA() override;
  void EndDTD() override {}
  void EndEntity(const KvXMLString&) override {}

 private:
  // The load's state and steps (uKvXMLDOMBuilder_Private.h, not installed).
  class TState;
  TState* FState;
  bool FLoadedDirectly = false;
};

}  // namespace Korvane
