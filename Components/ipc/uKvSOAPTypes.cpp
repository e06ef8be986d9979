#include "uKvSOAPTypes.h"

#include <mutex>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvSOAPResponse, u"uKvSOAPTypes")
KV_CLASS_REFERENCE_DEFINITION(TKvSOAPResponseImpl, u"uKvSOAPTypes")
KV_CLASS_REFERENCE_DEFINITION(TXSDateTime, u"uKvSOAPTypes")
KV_CLASS_REFERENCE_DEFINITION(TKvXSDateTimeSerializerHelper, u"uKvSOAPTypes")
KV_CLASS_REFERENCE_DEFINITION(TKvXSDateTimeDeserializerHelper, u"uKvSOAPTypes")

String KvServerText(StringView AText) {
  if (AText.size() <= cKvServerTextLimit) return String(AText);
  size_t n = cKvServerTextLimit;
  if (AText[n - 1] >= 0xD800 && AText[n - 1] <= 0xDBFF) --n;
  return String(AText.substr(0, n)) + u"... (" + IntToStr(static_cast<int64_t>(AText.size() - n)) +
         u" more characters left out)";
}

const std::array<String, 2> SOAPEnvelopeArr = {u"http://schemas.xmlsoap.org/soap/envelope/",
                                               u"http://www.w3.org/2003/05/soap-envelope"};
const std::array<String, 3> SOAPEncodingArr = {u"", u"http://schemas.xmlsoap.org/soap/encoding",
                                               u"http://www.w3.org/2001/12/soap-encoding"};
const std::array<String, 2> SOAPSchemaArr = {u"", u"http://www.w3.org/2001/XMLSchema"};
const std::array<String, 2> SOAPSchemaInstArr = {u"", u"http://www.w3.org/2001/XMLSchema-instance"};
const std::array<String, 2> SOAPWSSeArr = {
    u"http://schemas.xmlsoap.org/ws/2003/06/secext",
    u"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"};
const std::array<String, 2> SOAPWsuArr = {
    u"http://schemas.xmlsoap.org/ws/2003/06/utility",
    u"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"};
const std::array<String, 2> SOAPWSSeUTPArr = {
    u"wsse:", u"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#"};
const std::array<String, 1> SOAPWSAArr = {u"http://schemas.xmlsoap.org/ws/2004/08/addressing"};
const std::array<String, 4> cKvSOAPFaultCodeTypes = {u"VersionMismatch", u"MustUnderstand", u"Client", u"Server"};
const std::array<String, 4> cKvSOAPFaultStringTypes = {u"VersionMismatch Error: ", u"Must Understand Error: ",
                                                       u"Client Error: ", u"Server Error: "};

// ---------------------------------------------------------------------------
// TKvSOAPResponse

TKvSOAPResponse::TKvSOAPResponse(TStream* ASOAPResponse, const String& ASOAPResponseElmName) {
  // Neither this destructor nor BeforeDestruction follows a raise here:
  // what was loaded is freed before the exception leaves.
  try {
    Construct(ASOAPResponse, ASOAPResponseElmName);
  } catch (...) {
    Clear();
    throw;
  }
}

void TKvSOAPResponse::Construct(TStream* ASOAPResponse, const String& ASOAPResponseElmName) {
  LoadFromStream(ASOAPResponse);
  FEnvelope = DocumentElement();
  if (!FEnvelope || !SameText(FEnvelope->LocalName(), u"Envelope")) throw EKvSOAPException(_cKvSOAPInvalidResponse);
  // Header, Body and Fault are looked up in the envelope's own namespace,
  // so that SOAP 1.1 and 1.2 read alike.
  const String LNamespace = FEnvelope->NamespaceURI();
  FHeader = FEnvelope->ElementByName(LNamespace, u"Header", coReturnNil);
  FBody = FEnvelope->ElementByName(LNamespace, u"Body", coRaise);
  if (TKvDOMElement* LFault = FBody->ElementByName(LNamespace, u"Fault", coReturnNil)) {
    FResponse = LFault;
    FIsFault = true;
    return;
  }
  FIsFault = false;
  String LName = ASOAPResponseElmName;
  const size_t LColon = LName.find(u':');
  if (LColon != String::npos) LName.erase(0, LColon + 1);
  FResponse = FBody->ElementByName(LName, TKvDOMSelectOptions{soRaise, soLocalName});
}

TKvSOAPResponse::~TKvSOAPResponse() {
  if (Destroying()) return;
  try {
    Clear();
  } catch (...) {
    // A destructor raises nothing; the nodes are gone by now either way.
  }
}

TKvDOMObjectImpl* TKvSOAPResponse::CreateDOMImpl(TKvDOMObject* ADOMObject) {
  return New<TKvSOAPResponseImpl>(ADOMObject);
}

bool TKvSOAPResponse::ImplSupports(const TGUID& AIID) const {
  return AIID == IKvSOAPResponse::IID || AIID == IKvSOAPEnvelope::IID || TKvDOMDocument::ImplSupports(AIID);
}

TKvDOMElement* TKvSOAPResponse::GetArgument(const String& AQualifiedName) {
  return FResponse->SelectSingleElement(AQualifiedName, TKvDOMSelectOptions{soRaise, soQualifiedName});
}

bool TKvSOAPResponse::HasArgument(const String& AQualifiedName) {
  return FResponse->SelectSingleElement(AQualifiedName, TKvDOMSelectOptions{soQualifiedName}) != nullptr;
}

HRESULT TKvSOAPResponseImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSOAPResponse, IKvSOAPEnvelope>(this, AIID, AObj)) return S_OK;
  return TKvDOMDocumentImpl::QueryInterface(AIID, AObj);
}

// ---------------------------------------------------------------------------
// TXSDateTime and its serializer helpers

void TXSDateTime::XSToNative(const String& AValue) { FValue = KvXMLToDateTime(AValue, tzfNA); }

String TXSDateTime::NativeToXS() const { return KvDateTimeToXML(FValue, tzfNA); }

void TKvXSDateTimeSerializerHelper::Serialize(TKvSerializer* ASerializer, const String& AName, TKvTypeInfo*,
                                              const TValue& AValue, bool& AHandled) {
  ASerializer->SerializeName(AName, smtProperty, rtkClass, rtkDouble);
  auto* LObject = AValue.IsEmpty() ? nullptr : dynamic_cast<TXSDateTime*>(AValue.AsObject());
  TKvTypeInfo* LType = TKvTypes::GetTypeInfo<TDateTime>();
  if (LObject)
    ASerializer->SerializeValue(AName, LType, TValue::From<TDateTime>(LObject->AsDateTime()), -1, TKvAttributes());
  else
    ASerializer->SerializeValue(AName, LType, TValue::From<Integer>(0), -1, TKvAttributes());
  AHandled = true;
}

TKvCanDeserialize TKvXSDateTimeDeserializerHelper::CanDeserialize(TKvDeserializer*, String&, String&, String&) {
  return desIgnore;
}

void TKvXSDateTimeDeserializerHelper::DeserializeValue(TKvDeserializer* ADeserializer, const String&, const String&,
                                                       const String& AValue, const String&, bool& AHandled) {
  auto* LObject = dynamic_cast<TXSDateTime*>(static_cast<TObject*>(ADeserializer->Instance()));
  if (!LObject) throw EInvalidCast(u"Invalid class typecast");
  LObject->XSToNative(AValue);
  AHandled = true;
}

namespace {
std::mutex GTypesLock;
Integer GTypesLoads = 0;
Integer GTypesRegistrations = 0;
}  // namespace

void KvSOAPTypesInitialization() {
  std::lock_guard<std::mutex> LLock(GTypesLock);
  // Registered on the first load only; the registration lasts for the
  // life of the process.
  if (GTypesLoads++ > 0) return;
  KvRegisterSerializerHelper(TXSDateTime::StaticClass(), TKvXSDateTimeSerializerHelper::StaticClass(),
                             TKvXSDateTimeDeserializerHelper::StaticClass());
  ++GTypesRegistrations;
}

Integer KvSOAPTypesRegistrationCount() {
  std::lock_guard<std::mutex> LLock(GTypesLock);
  return GTypesRegistrations;
}

KV_EXCEPTION_DEFINITION(EKvSOAPException, u"uKvSOAPTypes")
KV_EXCEPTION_DEFINITION(EKvSOAPClientException, u"uKvSOAPTypes")
KV_EXCEPTION_DEFINITION(EKvSOAPServerException, u"uKvSOAPTypes")

}  // namespace Korvane
