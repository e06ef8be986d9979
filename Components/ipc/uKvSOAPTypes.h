// The SOAP vocabulary shared by the client and its users: versions, the
// namespace tables, the SOAP exceptions, the parsed response envelope and
// the interfaces of requests and clients.
#pragma once

#include <array>
#include <vector>

#include "uKvSerializer.h"
#include "uKvXMLDOM.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLUtils.h"

namespace Korvane {

enum TKvSOAPVersion : uint8_t { soap11,
                                soap12 };
enum TKvSOAPEncodingVersion : uint8_t { encNone,
                                        encSOAP,
                                        enc2001 };
enum TKvSOAPSchemaVersion : uint8_t { schNone,
                                      sch2001 };
enum TKvSOAPWSSeVersion : uint8_t { wsse200306,
                                    wsseOasis200401 };
enum TKvSOAPWSAVersion : uint8_t { wsa200408 };
enum TKvSOAPWSSePasswordType : uint8_t { wssePasswordText,
                                         wssePasswordDigest };
enum TKvSOAPFaultType : uint8_t { kvSftVersionMismatch,
                                  kvSftMustUnderstand,
                                  kvSftClient,
                                  kvSftServer };
// Every post is synchronous whatever the value.
enum TKvSOAPCallType : uint8_t { ctNoWait,
                                 ctASync,
                                 ctSync };

extern const std::array<String, 2> SOAPEnvelopeArr;
extern const std::array<String, 3> SOAPEncodingArr;
extern const std::array<String, 2> SOAPSchemaArr;
extern const std::array<String, 2> SOAPSchemaInstArr;
extern const std::array<String, 2> SOAPWSSeArr;
extern const std::array<String, 2> SOAPWsuArr;
extern const std::array<String, 2> SOAPWSSeUTPArr;
extern const std::array<String, 1> SOAPWSAArr;
extern const std::array<String, 4> cKvSOAPFaultCodeTypes;
extern const std::array<String, 4> cKvSOAPFaultStringTypes;

inline constexpr char16_t _cKvSOAPInvalidResponse[] =
    u"The response returned by the server is not a valid SOAP response!";

// The SOAP exceptions stand beside the suite's own: they carry a message
// and nothing else.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSOAPException, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSOAPClientException, EKvSOAPException)

// A server's text as an exception message or a log line carries it: the
// first cKvServerTextLimit characters (a pair of surrogates is not split),
// then how many characters were left out. A shorter text is unchanged.
inline constexpr size_t cKvServerTextLimit = 4096;
String KvServerText(StringView AText);

class EKvSOAPServerException : public EKvSOAPException {
 public:
  using EKvSOAPException::EKvSOAPException;
  EKvSOAPServerException(const String& AFaultCode, const String& AFaultString, const String& AFaultActor,
                         const String& ADetail)
      : EKvSOAPException(AFaultString), FFaultCode(AFaultCode), FFaultActor(AFaultActor), FDetail(ADetail) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvSOAPServerException, EKvSOAPException)

  const String& FaultCode() const { return FFaultCode; }
  const String& FaultString() const { return Message(); }
  const String& FaultActor() const { return FFaultActor; }
  const String& Detail() const { return FDetail; }
  // What a service that answers with its own error codes put in the detail:
  // its ResponseCode ("" without one) and the back-off it asks for
  // (MessageXml's Value named BackOffMilliseconds; 0 without one).
  const String& ResponseCode() const { return FResponseCode; }
  Int64 BackOffMilliseconds() const { return FBackOffMilliseconds; }
  void SetResponseCode(const String& AValue) { FResponseCode = AValue; }
  void SetBackOffMilliseconds(Int64 AValue) { FBackOffMilliseconds = AValue; }

 private:
  String FFaultCode;
  String FFaultActor;
  String FDetail;
  String FResponseCode;
  Int64 FBackOffMilliseconds = 0;
};

class TKvSOAPClient;
class TKvSOAPResponse;
// A class reference of TKvSOAPResponse or a descendant.
using TKvSOAPResponseClass = TClass;

class IKvSOAPEnvelope : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B12B9FE3-EAFC-47ED-8F2C-3F3837C941C1}");
  virtual TKvDOMElement* GetEnvelope() = 0;
  virtual TKvDOMElement* GetHeader() = 0;
  virtual TKvDOMElement* GetBody() = 0;
};

class IKvSOAPResponse : public virtual IKvSOAPEnvelope {
 public:
  static constexpr TGUID IID = TGUID::Parse("{CCE6CD19-0055-4E4A-B9EB-BB27AB0F1B14}");
  virtual bool GetIsFault() = 0;
  virtual TKvDOMElement* GetResponse() = 0;
  virtual TKvDOMElement* GetArgument(const String& AQualifiedName) = 0;
  virtual bool HasHeader() = 0;
  virtual bool HasArgument(const String& AQualifiedName) = 0;
};

class IKvSOAPRequest : public virtual IKvSOAPEnvelope {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3C87387C-5749-475A-8C90-9DBFEE66B801}");
  virtual TKvSOAPClient* GetClient() = 0;
  virtual TKvDOMElement* GetRequest() = 0;
  virtual TKvDOMElement* GetArgument(const String& AQualifiedName) = 0;
  virtual String GetResponseElmName() = 0;
  virtual String GetContentType() = 0;
  virtual void SetContentType(const String& AValue) = 0;
  virtual void AddHttpHeader(const String& AName, const String& AValue) = 0;
  virtual TKvDOMElement* AddHeader(const String& AName, const String& ANamespaceURI) = 0;
  virtual void AddUsernameToken(TKvSOAPWSSeVersion AVersion, const String& AUserName, const String& APassword,
                                bool AAddTimeStamp, TKvSOAPWSSePasswordType AWssePasswordType) = 0;
  virtual void AddUsernameToken(TKvSOAPWSSeVersion AVersion, const String& AUserName, const String& APassword,
                                bool AAddTimeStamp, TKvSOAPWSSePasswordType AWssePasswordType,
                                TKvTimeZoneFormat AFormat) = 0;
  virtual String AddAddressing(TKvSOAPWSAVersion AVersion, const String& AAction, const String& ATo,
                               const String& AReplyTo) = 0;
  virtual TIntf<IKvSOAPResponse> Post(TKvSOAPCallType ACallType, TKvSOAPResponseClass AResponseClass) = 0;
  virtual TIntf<IKvSOAPResponse> Post(const String& ASOAPAction, TKvSOAPCallType ACallType,
                                      TKvSOAPResponseClass AResponseClass) = 0;
};

class IKvSOAPClient : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8CEFA73F-5398-4DDF-B82B-56118E0722B1}");
  virtual void InitSOAPEnv(const String& AServiceLocation, const String& ASOAPNamespaceAlias,
                           const std::vector<String>& ANamespaces, TKvSOAPEncodingVersion ASOAPEncoding) = 0;
  virtual TIntf<IKvSOAPRequest> CreateRequest(const String& AQualifiedRequestName,
                                              const String& AQualifiedResponseName) = 0;
};

// A parsed response envelope. Descendants are made through the virtual
// constructor (KvCreate<TKvSOAPResponse>(class, stream, name)); theirs call
// this one first. A constructor that raises leaves nothing behind.
class TKvSOAPResponse : public TKvDOMDocument {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSOAPResponse, TKvDOMDocument)
  KV_CONSTRUCTORS(TKvSOAPResponse, void(TStream*, const String&))
  TKvSOAPResponse(TStream* ASOAPResponse, const String& ASOAPResponseElmName);
  // Also reached when a descendant's constructor raises: then no
  // BeforeDestruction ran, and the loaded nodes are freed here.
  ~TKvSOAPResponse() override;

  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;

  TKvDOMElement* Envelope() const { return FEnvelope; }
  TKvDOMElement* Header() const { return FHeader; }
  TKvDOMElement* Body() const { return FBody; }
  TKvDOMElement* Response() const { return FResponse; }
  bool IsFault() const { return FIsFault; }
  bool HasHeader() const { return FHeader != nullptr; }
  // Qualified names below the answer (or the Fault); nothing selected
  // raises EKvDomNotFound.
  TKvDOMElement* GetArgument(const String& AQualifiedName);
  bool HasArgument(const String& AQualifiedName);
  TKvDOMElement* Arguments(const String& AQualifiedName) { return GetArgument(AQualifiedName); }

 private:
  void Construct(TStream* ASOAPResponse, const String& ASOAPResponseElmName);
  TKvDOMElement* FEnvelope = nullptr;
  TKvDOMElement* FHeader = nullptr;
  TKvDOMElement* FBody = nullptr;
  TKvDOMElement* FResponse = nullptr;
  bool FIsFault = false;
};

// The interface companion of a response.
class TKvSOAPResponseImpl : public TKvDOMDocumentImpl, public virtual IKvSOAPResponse {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSOAPResponseImpl, TKvDOMDocumentImpl)
  using TKvDOMDocumentImpl::TKvDOMDocumentImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMDocumentImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMDocumentImpl::_Release(); }
  TKvSOAPResponse* Resp() const { return static_cast<TKvSOAPResponse*>(FDOMObject); }
  TKvDOMElement* GetEnvelope() override { return Resp()->Envelope(); }
  TKvDOMElement* GetHeader() override { return Resp()->Header(); }
  TKvDOMElement* GetBody() override { return Resp()->Body(); }
  bool GetIsFault() override { return Resp()->IsFault(); }
  TKvDOMElement* GetResponse() override { return Resp()->Response(); }
  TKvDOMElement* GetArgument(const String& AQualifiedName) override { return Resp()->GetArgument(AQualifiedName); }
  bool HasHeader() override { return Resp()->HasHeader(); }
  bool HasArgument(const String& AQualifiedName) override { return Resp()->HasArgument(AQualifiedName); }
};

// A date-time value object for the serializer: read as a TDateTime, set
// from its xs:dateTime text.
class TXSDateTime : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TXSDateTime, TObject)
  TXSDateTime() = default;
  explicit TXSDateTime(TDateTime AValue) : FValue(AValue) {}
  TDateTime AsDateTime() const { return FValue; }
  void SetAsDateTime(TDateTime AValue) { FValue = AValue; }
  // The xs:dateTime lexical form; bad text raises the reader's error.
  void XSToNative(const String& AValue);
  String NativeToXS() const;

 private:
  TDateTime FValue;
};

class TKvXSDateTimeSerializerHelper : public TKvSerializerHelper {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXSDateTimeSerializerHelper, TKvSerializerHelper)
  void Serialize(TKvSerializer* ASerializer, const String& AName, TKvTypeInfo* ATypeInfo, const TValue& AValue,
                 bool& AHandled) override;
};

class TKvXSDateTimeDeserializerHelper : public TKvDeserializerHelper {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXSDateTimeDeserializerHelper, TKvDeserializerHelper)
  TKvCanDeserialize CanDeserialize(TKvDeserializer* ADeserializer, String& ANamespace, String& AName,
                                   String& AQualifiedTypeName) override;
  void DeserializeValue(TKvDeserializer* ADeserializer, const String& ANamespace, const String& AName,
                        const String& AValue, const String& AQualifiedTypeName, bool& AHandled) override;
};

// The unit's load step: registers the helper pair once per process.
void KvSOAPTypesInitialization();
// How often the helpers were registered (once, however often the library loads).
Integer KvSOAPTypesRegistrationCount();

}  // namespace Korvane
