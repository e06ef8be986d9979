// Unit uKvSOAPInvoker: serves one SOAP call. The envelope is read by a SAX
// driven reader that checks its structure and puts each argument element
// into the invoker's argument table (or the header element into the call's
// header object); after the call the result and the var and out parameters
// become child elements of the response element.
#pragma once

#include <exception>

#include "uKvClasses_StringStream.h"
#include "uKvInvoker.h"
#include "uKvXMLDOM.h"
#include "uKvXMLSerializer.h"

namespace Korvane {

inline constexpr char16_t SKvSOAPBadNamespace[] =
    u"The specified SOAP Request is not a valid request (missing and/or incorrect namespace detected)!";
inline constexpr char16_t SKvSOAPElementMismatch[] =
    u"The specified SOAP Request is not a valid request!\r\nThe \"%s\" element was expected, but the \"%s\" element was found.";
inline constexpr char16_t SKvSOAPNoHeaderWanted[] = u"The specified method does not require a SOAP Header)!";
inline constexpr char16_t SKvSOAPNoSuchArgument[] = u"There is no argument with the name \"%s\"!";
inline constexpr char16_t SKvSOAPUnsupportedArgument[] = u"The argument with the name \"%s\" is of an unsupported type!";
inline constexpr char16_t SKvSOAPNoEnumValue[] =
    u"Failed to deserialize the value \"%s!\r\nNo matching enumeration value found.";
inline constexpr char16_t SKvSOAPOnlySerializable[] =
    u"Only IKvSerializable interfaces can be used as function AValues for WebMethods!";
inline constexpr char16_t SKvSOAPNoDynArray[] = u"DynArray AValuetypes are not supported yet!";
inline constexpr char16_t SKvSOAPBadResultType[] = u"The \"%s\" type may not be used as a function AValue type of a WebMethod!";

// Whether a namespace URI is one of the SOAP 1.1 or 1.2 envelope namespaces
// (with or without a trailing "/").
bool KvIsSOAPEnvelopeNamespace(const String& AURI);

enum TKvSOAPElementType : uint8_t { elmUnknown,
                                    elmEnvelope,
                                    elmHeader,
                                    elmBody,
                                    elmMethodName,
                                    elmArgument };

class TKvSOAPInvoker : public TKvInvoker {
 public:
  KV_CLASS(TKvSOAPInvoker, TKvInvoker, u"uKvSOAPInvoker")
  using TKvInvoker::Initialize;
  using TKvInvoker::TKvInvoker;

  TKvInvokableMethodType GetInvokeType() override { return invSOAP; }
  // Binds the member and reads the envelope from ARequest's position.
  virtual void Initialize(const String& AMethodName, TKvStringStream* ARequest, TKvDOMElement* AResponseElm);
  TKvDOMElement* ResponseElement() const { return FResponseElm; }

 protected:
  TValue _Invoke() override;
  void WriteValue(TKvDOMElement* AElement, const TValue& AValue);

  TKvDOMElement* FResponseElm = nullptr;
};

class TKvSOAPDeserializer : public TKvXMLDeserializer {
 public:
  KV_CLASS(TKvSOAPDeserializer, TKvXMLDeserializer, u"uKvSOAPInvoker")
  explicit TKvSOAPDeserializer(TKvSOAPInvoker* AInvoker);

  // Reads the envelope from AStream's position into the invoker.
  void DeserializeEnvelope(TStream* AStream);
  TKvDeserializer* CheckInstance() override { return this; }
  void StartElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName,
                    IKvSAXAttributes* AAttributes) override;
  void Characters(const String& AText) override;
  void EndElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName) override;
  // A SOAP envelope may not have a document type declaration: refused.
  void StartDTD() override;

 protected:
  // Without an envelope: elements that name no argument are passed over,
  // and so is text outside the arguments.
  TKvSOAPDeserializer(TKvInvoker* AInvoker, bool ABare);

 private:
  void StartElementOf(const String& ANamespaceURI, const String& ALocalName, IKvSAXAttributes* AAttributes);
  void CheckElement(const String& AExpected, const String& ANamespaceURI, const String& ALocalName);
  void StartArgument(const String& ALocalName, IKvSAXAttributes* AAttributes);
  TKvDeserializer* StartChild(const String& AName, void* AData, TKvTypeInfo* ATypeInfo);
  // The header object from the first child of the Header element.
  void StartHeader(const String& ANamespaceURI, const String& ALocalName, IKvSAXAttributes* AAttributes);
  // An array filled by a child goes back into the argument table.
  void StoreArray();
  void ConvertText();

  // What a handler raised: the reader would report it as a parse error.
  std::exception_ptr FFailure;
  TKvInvoker* FInvoker;
  bool FBare = false;
  TKvSOAPElementType FElmType = elmUnknown;
  Integer FArgIndex = -1;
  String FArgName;
  String FText;
  bool FHasText = false;
  Integer FArrayIndex = -1;
  // The Header element is open and its first child not yet seen.
  bool FHeaderOpen = false;
};

}  // namespace Korvane
