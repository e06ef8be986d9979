// Unit uKvJSONInvoker: serves JSON-style calls. Arguments come from the
// query string, the path segments and the request body (JSON, form-encoded,
// XML, raw octets or Base64 text); the result goes into a stream as JSON,
// XML or the raw MIME type the member declares.
#pragma once

#include <string>

#include "uKvClasses_StringStream.h"
#include "uKvHTTPServer.h"
#include "uKvInvoker.h"
#include "uKvJSONSerializer.h"
#include "uKvSOAPInvoker.h"

namespace Korvane {

inline constexpr char16_t SKvJSONTooManyParameters[] = u"Too many parameters!";
inline constexpr char16_t SKvJSONNoPathCall[] =
    u"The specified WebMethod cannot be called using a PATH based REST call!";
inline constexpr char16_t SKvJSONInvalidArgument[] = u"An invalid argument was specified (%s)!";
inline constexpr char16_t SKvJSONNoArgumentForValue[] =
    u"Failed to deserialize the value \"%s!\r\nNo argument found to store the value in.";
inline constexpr char16_t SKvJSONNoEnumValue[] =
    u"Failed to deserialize the value \"%s!\r\nNo matching enumeration value found.";
inline constexpr char16_t SKvJSONUnsupportedArgument[] = u"The argument with the name \"%s\" is of an unsupported type!";
inline constexpr char16_t SKvJSONValueNotSupported[] = u"The value \"%s\" of type \"%s\" is not supported!";
inline constexpr char16_t SKvJSONNoTypeInfo[] = u"No TypeInfo specified!";
inline constexpr char16_t SKvJSONBadResultType[] =
    u"The \"%s\" type may not be used as a function Result type of a WebMethod!";
inline constexpr char16_t SKvJSONNoSerializer[] = u"No serializer found for %s!";
inline constexpr char16_t SKvJSONOnlySerializable[] =
    u"Only IKvSerializable interfaces can be used as function results for WebMethods!";
inline constexpr char16_t SKvJSONMimeNoResultType[] =
    u"A MimeType argument has been specified, but no compatible resulttype was found!";
inline constexpr char16_t SKvJSONMimeNoInstanceType[] =
    u"A MimeType argument has been specified, an instance is returned, but no compatible resulttype was found!";

class TKvJSONInvoker : public TKvInvoker {
 public:
  KV_CLASS(TKvJSONInvoker, TKvInvoker, u"uKvJSONInvoker")
  KV_CONSTRUCTORS(TKvJSONInvoker, void(TComponent*, TComponent*, const String&))
  using TKvInvoker::Initialize;
  TKvJSONInvoker(TComponent* AAppServer, TComponent* AModule, const String& AModuleName)
      : TKvInvoker(AAppServer, AModule, AModuleName) {}
  ~TKvJSONInvoker() override;

  TKvInvokableMethodType GetInvokeType() override { return invJSON; }
  // Binds the member (found by name unless AModuleType is given) and fills
  // its arguments from the query string, the path and the body, in that order.
  virtual void Initialize(const String& AMethodOrPropName, TKvStringStream* AQueryParams,
                          TKvStringStream* APathParams, IKvBodyContent* ABodyContent, const TRttiType* AModuleType,
                          const TRttiMethod* AMethod, const TRttiProperty* AProp, bool AIsInvokable);
  // AResultMimeType: the type asked for on entry, the result's Content-Type
  // on exit. The caller owns the stream returned.
  TStream* Invoke(String& AResultMimeType);

 protected:
  TValue _Invoke() override;

  String FResultMimeType;
  TStream* FResultStream = nullptr;

 private:
  void BindPath(TKvStringStream* APathParams);
  Integer StreamParameter() const;
  void BindStream(Integer AParamIdx, IKvBodyContent* ABody, bool ABase64);
  bool WriteDeclaredMimeType(TValue& AResult);
  std::string ValueText(const TValue& AValue, TKvSerializeFormat AFormat, bool AExcludeNamespaces);
};

// Reads JSON or form-encoded text into the invoker's argument table: each
// member at the top level names an argument.
class TKvJSONInvokerDeserializer : public TKvJSONDeserializer {
 public:
  KV_CLASS(TKvJSONInvokerDeserializer, TKvJSONDeserializer, u"uKvJSONInvoker")
  explicit TKvJSONInvokerDeserializer(TKvInvoker* AInvoker);

  using TKvJSONDeserializer::Deserialize;
  void Deserialize(TStream* AStream, bool AIsUrlFormEncoded);
  TKvDeserializer* CheckInstance() override { return this; }
  TKvJSONReader* CreateJSONReader() override;
  void DeserializeValue(const String& ANamespace, const String& AName, const String& AValue,
                        const String& AQualifiedTypeName) override;

  void StartObject() override;
  void StartMember(const KvJSONString& AName) override;
  void StartArray() override;
  void Value(TKvJSONDataType AType, const KvJSONString& AValue) override;
  void EndArray() override;
  void EndObject() override;

 private:
  // The value of the argument FArgIndex begins with an object or an array.
  void StartContainer(bool AIsObject);
  void StartClassArgument(TValue& AArg);
  void StartTValueArgument(TValue& AArg, bool AIsObject);
  void StoreArray();
  // The text of a container rebuilt from its events, for a scalar argument.
  void CollectOpen(Char AChar);
  void CollectClose(Char AChar);
  void CollectSeparator();
  void ConvertScalar(const String& AText, bool AIsString);

  TKvInvoker* FInvoker;
  Integer FArgIndex = 0;
  bool FIsUrlFormEncoded = false;
  // The top-level object has begun.
  bool FTopOpen = false;
  // The next value names no argument: skipped.
  bool FSkipNext = false;
  Integer FArrayIndex = -1;
  // A container collected as text: its depth, and whether the next value is
  // the first in its container.
  Integer FCollectDepth = 0;
  bool FCollectFirst = true;
  bool FCollectAfterName = false;
  String FCollected;
  TKvJSONDataType FLastType = jsNull;
};

// Reads an XML body: each element whose local name names an argument starts
// that argument; the others, the document element among them, are passed over.
class TKvXMLInvokerDeserializer : public TKvSOAPDeserializer {
 public:
  KV_CLASS(TKvXMLInvokerDeserializer, TKvSOAPDeserializer, u"uKvJSONInvoker")
  explicit TKvXMLInvokerDeserializer(TKvInvoker* AInvoker);
  void Deserialize(TStream* AStream) override { DeserializeEnvelope(AStream); }
};

}  // namespace Korvane
