// The WSDL generator: the web operations of a module class come from its
// run-time type information, the names and kinds of the types from the
// type registry.
#include "uKvWSDLGenerator.h"

#include <vector>

#include "uKvAppServer.h"
#include "uKvInvoker.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// Both bindings get this transport, the soap12 one included, because AddBindings writes the same
// value whichever prefix it is working on.
constexpr char16_t cSoapTransport[] = u"http://schemas.xmlsoap.org/soap/http";

// Folds A to Z alone: u'A' is 65 and becomes 97, u'a'. Other characters pass unchanged, so
// accented letters match only when identical.
Char LowerAscii(Char C) { return C >= u'A' && C <= u'Z' ? Char(C + 32) : C; }

bool SameTextAscii(StringView A, StringView B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
  return true;
}

// Lookups with these options compare the prefix along with the name, so "s:schema" is found by
// that prefix and not by the namespace it stands for. The prefixes used here therefore have to
// agree with those declared in KvWSDLSkeleton.
const TKvDOMSelectOptions cQualifiedAnyCase{soQualifiedName, soCaseInsensitive};

// A child of AParent by qualified name (any case), appended when absent.
TKvDOMElement* FoundOrAdded(TKvDOMElement* AParent, const String& AQualifiedName, bool& AAdded) {
  // AAdded tells the caller whether the element is new, so that first-time attributes are set once
  // and an element shared by several modules keeps what it has.
  TKvDOMElement* E = AParent->FindElement(AQualifiedName, cQualifiedAnyCase);
  AAdded = !E;
  return E ? E : AParent->AddElement(AQualifiedName);
}

// The child element of one of the local names (any case) whose name attribute is AName.
TKvDOMElement* NamedChild(TKvDOMElement* AParent, std::initializer_list<const char16_t*> ALocalNames,
                          const String& AName, bool ANameAnyCase) {
  // Looks at direct children only and returns the first match in document order. Local names are
  // compared without the prefix, so a schema written with another prefix still matches.
  // ANameAnyCase applies to the name attribute alone: type lookups pass true, the header element
  // lookup passes false.
  for (TKvDOMElement* E = AParent->FirstElement(); E; E = E->NextElement()) {
    bool LKind = false;
    for (const char16_t* N : ALocalNames) LKind = LKind || SameTextAscii(E->LocalName(), N);
    if (!LKind) continue;
    const String LName = E->GetAttribute(u"name");
    if (ANameAnyCase ? SameTextAscii(LName, AName) : LName == AName) return E;
  }
  return nullptr;
}

// The member counts when published, unless an invokable-method attribute
// decides: then when it names SOAP.
bool IsWebMember(const TRttiObject* AMember, TMemberVisibility AVisibility) {
  // The attribute wins in both directions: a public method marked for SOAP is taken, and a
  // published one whose attribute leaves out SOAP is dropped.
  if (const auto* A = AMember->GetAttribute<KvInvokableMethod>()) return A->InvokableBy.Contains(invSOAP);
  return AVisibility == mvPublished;
}

// One operation as the document names it. Method is borrowed from the run-time type information
// and is not owned here.
struct TWebOperation {
  String Name;
  const TRttiMethod* Method;
};

const TRttiType* RttiOf(TKvTypeInfo* ATypeInfo) {
  Assert(ATypeInfo != nullptr, u"No type information of the module class");
  const TRttiType* T = ATypeInfo->RttiInfo();
  Assert(T != nullptr, u"No run-time type information of the module class");
  return T;
}

// The single source of the operation list. Types, messages, port type and bindings each ask for it
// again and build their names from it, so the result must be the same for one class throughout a
// generation, or references would point at names that were not written.
std::vector<TWebOperation> WebOperations(TKvTypeInfo* ATypeInfo) {
  const TRttiType* T = RttiOf(ATypeInfo);
  std::vector<TWebOperation> R;
  for (const TRttiMethod* M : T->GetMethods())
    if (IsWebMember(M, M->Visibility())) R.push_back({M->Name(), M});
  // Accessors of published properties that are not web methods themselves.
  for (const TRttiProperty* P : T->GetDeclaredProperties()) {
    // The property's own visibility or attribute decides here, not that of its accessors. A
    // published property Total whose GetTotal is private gives an operation GetTotal.
    if (!P->IsReadable() || !IsWebMember(P, P->Visibility())) continue;
    // An accessor that is a web member itself was already added by the loop over the methods. The
    // negated test keeps it from being listed twice.
    if (const TRttiMethod* G = T->GetMethod(u"Get" + P->Name()); G && !IsWebMember(G, G->Visibility()))
      R.push_back({G->Name(), G});
    if (!P->IsWritable()) continue;
    if (const TRttiMethod* S = T->GetMethod(u"Set" + P->Name()); S && !IsWebMember(S, S->Visibility()))
      R.push_back({S->Name(), S});
  }
  return R;
}

// Null in gives null out, which is how a method without a result reaches AddTypeInfo.
TKvTypeInfo* TypeOf(const TRttiType* AType) { return AType ? TKvTypes::GetTypeInfo(AType) : nullptr; }

// Gives nullptr for a missing type and for one that is not a class, so callers can test the result
// without checking the kind first.
TClass ClassOf(const TRttiType* AType) {
  return AType && AType->TypeKind() == tkClass ? AType->AsInstance()->MetaclassType() : nullptr;
}

// A header parameter: its class carries a header mark, or is a header
// class (the invoker reads either from the SOAP header, never from the
// body), the latter read in.
bool HeaderOf(const TRttiParameter* AParam, TClass& AClass, TKvInvokableMethodHeaderDirection& ADirection) {
  // Set before the checks, so AClass is written even when the answer is false; the result has to
  // be tested before the class is used.
  AClass = ClassOf(AParam->ParamType());
  if (KvInvokableMethodHeader* H = KvGetHeaderAttribute(AParam)) {
    ADirection = H->Direction;
    // A header mark on a parameter that is not of a class type does not count. Such a parameter
    // stays in the request body, since AddTypeInfo skips just the ones this function accepts.
    return AClass != nullptr;
  }
  ADirection = shdIn;
  return IsMethodHeaderParam(AParam);
}

struct THeaderParam {
  TClass Class;
  TKvInvokableMethodHeaderDirection Direction;
};

// Keeps the parameter order and does not remove duplicates. Two parameters of one header class
// give two entries, which the Add functions for headers reduce to one by looking for an existing
// element first.
std::vector<THeaderParam> HeaderParams(const TRttiMethod* AMethod) {
  std::vector<THeaderParam> R;
  for (const TRttiParameter* P : AMethod->GetParameters()) {
    THeaderParam H;
    if (HeaderOf(P, H.Class, H.Direction)) R.push_back(H);
  }
  return R;
}

// These marks sit on the method itself and name their class in HeaderClass, unlike the parameter
// marks, whose class comes from the parameter's type. The pointers still belong to the run-time
// type information.
std::vector<KvInvokableMethodHeader*> HeaderAttributes(const TRttiMethod* AMethod) {
  std::vector<KvInvokableMethodHeader*> R;
  for (TCustomAttribute* A : AMethod->GetAttributes())
    if (A->InheritsFrom(KvInvokableMethodHeader::StaticClass())) R.push_back(static_cast<KvInvokableMethodHeader*>(A));
  return R;
}

// Only methods with authenticated access get the session header's message and its reference in the
// bindings. The header's schema element is written regardless, at the end of AddTypeInfo.
bool NeedsSessionHeader(const TRttiMethod* AMethod) { return KvGetAccess(AMethod) == invAuthenticated; }

// DefSessionHeaderClass is read at call time and must be set before any document is generated,
// even for a module without authenticated methods, because AddTypeInfo asks for it
// unconditionally.
TClass SessionHeaderClass() {
  Assert(DefSessionHeaderClass != nullptr, u"No session header class");
  return DefSessionHeaderClass;
}

// Message names, part names and element references of a header are all built from this name, and
// AddHeaderElement uses the same SchemaName for the element. They have to stay equal for the
// references to resolve.
String SchemaNameOf(TClass AClass) {
  TKvTypeInfo* T = TKvTypes::GetTypeInfo(AClass);
  Assert(T != nullptr, u"No type information of a header class");
  return T->SchemaName();
}

// Relies on AddTypeInfo having created wsdl:types and s:schema beforehand.
TKvDOMElement* SchemaOf(TKvDOMDocument* ADocument) {
  TKvDOMElement* S = ADocument->DocumentElement()->SelectSingleElement(u"wsdl:types/s:schema", cQualifiedAnyCase);
  Assert(S != nullptr, u"The WSDL document has no schema");
  return S;
}

// The element of a header class, once per schema.
void AddHeaderElement(TKvDOMDocument* ADocument, TClass AClass) {
  Assert(AClass != nullptr, SKvHeaderNeedsClass);
  TKvDOMElement* LSchema = SchemaOf(ADocument);
  TKvTypeInfo* T = TKvTypes::GetTypeInfo(AClass);
  Assert(T != nullptr, u"No type information of a header class");
  const String H = T->SchemaName();
  // Exact case here, whereas type names are matched in any case. Several operations, and several
  // modules in one document, can share a header class; the first one writes the element.
  if (NamedChild(LSchema, {u"element"}, H, false)) return;
  TKvDOMElement* E = LSchema->AddElement(u"s:element");
  E->SetAttribute(u"name", H);
  // The result is the complex type, newly made or found, or nullptr where the class is written as
  // a built-in type. XML Schema wants anyAttribute after the content model, which holds because
  // the sequence is complete by the time the type is returned.
  if (TKvDOMElement* C = AddSOAPTypeAttrib(LSchema, E, T)) C->AddElement(u"s:anyAttribute");
}

void AddHeaderMessage(TKvDOMDocument* ADocument, const String& AModuleName, const String& AOperationName,
                      TClass AClass) {
  const String H = SchemaNameOf(AClass);
  // For module Orders, operation Save and a header class with schema name TAuth, the message is
  // "Orders_SaveTAuth" and its part is "TAuth".
  const String LName = AModuleName + u"_" + AOperationName + H;
  TKvDOMElement* LRoot = ADocument->DocumentElement();
  // The same header may come from a method attribute, a parameter and the session rule at once.
  // The message is written for the first and the rest return here.
  for (TKvDOMElement* E = LRoot->FirstElement(); E; E = E->NextElement())
    if (E->QualifiedName() == u"wsdl:message" && E->GetAttribute(u"name") == LName) return;
  TKvDOMElement* M = LRoot->AddElement(u"wsdl:message");
  M->SetAttribute(u"name", LName);
  M->SetInnerXML(Format(u"<wsdl:part name=\"%s\" element=\"tns:%s\"/>", {H, H}));
}

void AddHeaderReference(TKvDOMElement* AParent, const String& APrefix, const String& AModuleName,
                        const String& AOperationName, TClass AClass) {
  const String H = SchemaNameOf(AClass);
  // Must equal the name built in AddHeaderMessage with "tns:" in front, for example
  // "tns:Orders_SaveTAuth".
  const String G = u"tns:" + AModuleName + u"_" + AOperationName + H;
  const String LTag = APrefix + u":header";
  // Duplicates are looked for within this input or output only, so an in-out header still appears
  // once in each of the two.
  for (TKvDOMElement* E = AParent->FirstElement(); E; E = E->NextElement())
    if (SameTextAscii(E->QualifiedName(), LTag) && E->GetAttribute(u"message") == G) return;
  TKvDOMElement* R = AParent->AddElement(LTag);
  R->SetAttribute(u"message", G);
  R->SetAttribute(u"part", H);
  R->SetAttribute(u"use", u"literal");
}

// Tests a range of enumerators, so it depends on the order in which TKvSchemaDataType declares
// them: a built-in simple type must lie between xsdByte and xsdDuration, both included.
bool IsSchemaSimple(TKvSchemaDataType AType) { return AType >= xsdByte && AType <= xsdDuration; }

// An element that takes any content, as a child complex type of AElement.
TKvDOMElement* AddAnyContent(TKvDOMElement* AElement, bool AMixed) {
  TKvDOMElement* C = AElement->AddElement(u"s:complexType");
  if (AMixed) C->SetAttribute(u"mixed", u"true");
  C->AddElement(u"s:sequence")->AddElement(u"s:any");
  return C;
}

// Defines a named array type as a sequence of zero or more elements. An existing type of that
// name, in any case, is returned unchanged.
TKvDOMElement* AddArrayType(TKvDOMElement* ASchema, const String& AName, TKvTypeInfo* ATypeInfo) {
  if (TKvDOMElement* E = NamedChild(ASchema, {u"complexType"}, AName, true)) return E;
  TKvDOMElement* C = ASchema->AddElement(u"s:complexType");
  // The name is set before the element type is visited. A record that holds an array of itself
  // then finds this entry on the way back instead of recursing without end.
  C->SetAttribute(u"name", AName);
  const TRttiType* T = ATypeInfo->RttiInfo();
  const TRttiType* LElement = nullptr;
  // Dynamic and static arrays have different run-time type classes, so each needs its own cast to
  // reach the element type. If neither fits, LElement stays nullptr and the assertion below
  // reports it.
  if (ATypeInfo->TypeKind() == rtkDynArray)
    LElement = static_cast<const TRttiDynamicArrayType*>(T)->ElementType();
  else if (T && T->TypeKind() == tkArray)
    LElement = static_cast<const TRttiArrayType*>(T)->ElementType();
  TKvTypeInfo* ET = TypeOf(LElement);
  Assert(ET != nullptr, u"No type information of an array's element type");
  const String EN = ET->SchemaName();
  TKvDOMElement* E = C->AddElement(u"s:sequence")->AddElement(u"s:element");
  E->SetAttribute(u"minOccurs", u"0");
  E->SetAttribute(u"maxOccurs", u"unbounded");
  // The repeated element is named after its type: with an element type whose schema name is "int",
  // the entry is name="int" type="s:int".
  E->SetAttribute(u"name", EN);
  const TKvTypeKind K = ET->TypeKind();
  // Records and classes may be nil inside an array, so an empty slot can be sent without shifting
  // the ones after it.
  if (K == rtkRecord || K == rtkClass) E->SetAttribute(u"nillable", u"true");
  E->SetAttribute(u"type", (K == rtkEnumeration || K == rtkRecord || K == rtkClass ? u"tns:" : u"s:") + EN);
  // Defines the element type in the schema where one is needed. For plain numbers and strings
  // AddSOAPType returns nullptr and adds nothing.
  AddSOAPType(ASchema, ASchema, EN, ET);
  return C;
}

}  // namespace

// Returns an empty root element that declares the prefixes the other functions write. The
// namespace appears as xmlns:tns and as targetNamespace, and both must be the same text so that
// "tns:" references reach the definitions of this document. It is escaped because it is placed
// straight into attribute values.
String KvWSDLSkeleton(const String& ATargetNamespace) {
  return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         u"<wsdl:definitions xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
         u"xmlns:tm=\"http://microsoft.com/wsdl/mime/textMatching/\" "
         u"xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         u"xmlns:mime=\"http://schemas.xmlsoap.org/wsdl/mime/\" xmlns:tns=\"" +
         KvStrToXML(ATargetNamespace, false, true) +
         u"\" xmlns:s=\"http://www.w3.org/2001/XMLSchema\" "
         u"xmlns:soap12=\"http://schemas.xmlsoap.org/wsdl/soap12/\" "
         u"xmlns:http=\"http://schemas.xmlsoap.org/wsdl/http/\" targetNamespace=\"" +
         KvStrToXML(ATargetNamespace, false, true) + u"\" xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\"/>";
}

// Expects a document whose root already exists, such as one loaded from KvWSDLSkeleton.
// AddTypeInfo goes first because it creates the schema and writes the elements that the messages
// refer to; the following calls keep the order messages, port type, bindings, service. Further
// modules can be added to the same document, sharing its types and schema, but a repeated call for
// one module appends its operations again.
void GenerateWSDL(TKvDOMDocument* ADocument, TClass AClass, const String& AModuleName,
                  const String& ATargetNamespace, const String& AServiceURL) {
  TKvTypeInfo* T = TKvTypes::GetTypeInfo(AClass);
  AddTypeInfo(ADocument, T, AModuleName, ATargetNamespace);
  AddMessages(ADocument, T, AModuleName);
  AddOperations(ADocument, T, AModuleName);
  AddBindings(ADocument, T, AModuleName, ATargetNamespace);
  AddService(ADocument, AModuleName, AServiceURL);
}

void AddTypeInfo(TKvDOMDocument* ADocument, TKvTypeInfo* ATypeInfo, const String& AModuleName,
                 const String& ATargetNamespace) {
  bool LAdded;
  TKvDOMElement* LTypes = FoundOrAdded(ADocument->DocumentElement(), u"wsdl:types", LAdded);
  TKvDOMElement* LSchema = FoundOrAdded(LTypes, u"s:schema", LAdded);
  // LAdded now speaks of the schema, as the second call overwrote the value for wsdl:types. A
  // schema that was already there keeps its own target namespace.
  if (LAdded) {
    LSchema->SetAttribute(u"elementFormDefault", u"qualified");
    LSchema->SetAttribute(u"targetNamespace", ATargetNamespace);
  }
  for (const TWebOperation& O : WebOperations(ATypeInfo)) {
    // Operation Save of module Orders gives the elements "Orders_Save" and "Orders_SaveResponse".
    // AddMessage builds the same two names for its parts, so a change here has to be made there
    // too.
    const String LName = AModuleName + u"_" + O.Name;
    TKvDOMElement* LRequest = LSchema->AddElement(u"s:element");
    LRequest->SetAttribute(u"name", LName);
    TKvDOMElement* LRequestType = LRequest->AddElement(u"s:complexType");
    TKvDOMElement* LSequence = nullptr;
    for (const TRttiParameter* P : O.Method->GetParameters()) {
      TClass LClass;
      TKvInvokableMethodHeaderDirection LDirection;
      // Header parameters travel in the SOAP header and must not be described as part of the body;
      // their elements are written further down.
      if (HeaderOf(P, LClass, LDirection)) continue;
      // The sequence is made on the first body parameter, so an operation without any has an empty
      // complex type.
      if (!LSequence) LSequence = LRequestType->AddElement(u"s:sequence");
      TKvTypeInfo* PT = TypeOf(P->ParamType());
      AddSOAPTypeElement(LSchema, LSequence, P->Name(), PT);
      // Where the line above has already defined the type, this call finds it by name and adds
      // nothing.
      if (!PT->IsSimpleTypeKind()) AddSOAPType(LSchema, LSchema, PT->SchemaName(), PT);
    }
    TKvDOMElement* LResponse = LSchema->AddElement(u"s:element");
    LResponse->SetAttribute(u"name", LName + u"Response");
    TKvDOMElement* LResponseType = LResponse->AddElement(u"s:complexType");
    // A method without a result has no return type, and its response element is left with an empty
    // complex type. Otherwise the value is named after the operation, such as "GetTotalResult".
    if (TKvTypeInfo* RT = TypeOf(O.Method->ReturnType()))
      AddSOAPTypeElement(LSchema, LResponseType->AddElement(u"s:sequence"), O.Name + u"Result", RT);
    for (KvInvokableMethodHeader* H : HeaderAttributes(O.Method)) AddHeaderElement(ADocument, H->HeaderClass);
    for (const THeaderParam& H : HeaderParams(O.Method)) AddHeaderElement(ADocument, H.Class);
  }
  // Written once per schema even if no operation needs a session, so later modules find it in
  // place.
  AddHeaderElement(ADocument, SessionHeaderClass());
}

// Describes one value inside a sequence. AParent receives the element, while ASchema receives the
// definitions that its type calls for, so the two usually differ.
TKvDOMElement* AddSOAPTypeElement(TKvDOMElement* ASchema, TKvDOMElement* AParent, const String& AName,
                                  TKvTypeInfo* ATypeInfo) {
  Assert(ATypeInfo != nullptr, u"No type information of an element");
  TKvDOMElement* E = AParent->AddElement(u"s:element");
  // Optional: the schema's own simple types and every compound value.
  const bool LOptional = ATypeInfo->ShortName().starts_with(u"TXs") && IsSchemaSimple(ATypeInfo->SchemaType());
  // An ordinary integer gets minOccurs 1. A type whose short name begins with "TXs" and maps to a
  // built-in schema type gets 0, and so does a class or another compound type.
  E->SetAttribute(u"minOccurs", !LOptional && ATypeInfo->IsSimpleTypeKind() ? u"1" : u"0");
  E->SetAttribute(u"maxOccurs", u"1");
  E->SetAttribute(u"name", AName);
  AddSOAPTypeAttrib(ASchema, E, ATypeInfo);
  return E;
}

// Sets the type attribute of AElement, or gives it inline content, and makes sure that a
// referenced type of this schema is defined. The result is the definition, so that
// AddHeaderElement can extend it; nullptr means that the type needs none. It works with
// AddSOAPType in mutual recursion: members lead back here, and named types lead there.
TKvDOMElement* AddSOAPTypeAttrib(TKvDOMElement* ASchema, TKvDOMElement* AElement, TKvTypeInfo* ATypeInfo) {
  Assert(ATypeInfo != nullptr, u"No type information of an element");
  const String N = ATypeInfo->SchemaName();
  switch (ATypeInfo->Kind()) {
    case tkInteger:
    case tkChar:
    case tkFloat:
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkInt64:
    case tkUString:
      // Tested before the attribute is written, because in XML Schema an element cannot have both
      // a type attribute and an inline complex type.
      if (ATypeInfo->SchemaType() == xsdComplexType) return AddAnyContent(AElement, false);
      AElement->SetAttribute(u"type", u"s:" + N);
      return nullptr;
    case tkEnumeration:
      // Booleans are enumerations in the run-time type information. Without this test they would
      // be defined as a string type listing their value names.
      if (ATypeInfo->TypeKind() == rtkBoolean) {
        AElement->SetAttribute(u"type", u"s:boolean");
        return nullptr;
      }
      AElement->SetAttribute(u"type", u"tns:" + N);
      return AddSOAPType(ASchema, ASchema, N, ATypeInfo);
    case tkSet:
      AElement->SetAttribute(u"type", u"tns:" + N);
      return AddSOAPType(ASchema, ASchema, N, ATypeInfo);
    case tkClass: {
      const TClass C = ClassOf(ATypeInfo->RttiInfo());
      // Streams are sent as encoded bytes, so the class and its descendants are not opened up into
      // properties.
      if (C && C->InheritsFrom(TStream::StaticClass())) {
        AElement->SetAttribute(u"type", u"s:base64Binary");
        return nullptr;
      }
      AElement->SetAttribute(u"type", u"tns:" + N);
      return AddSOAPType(ASchema, ASchema, N, ATypeInfo);
    }
    case tkVariant:
      AElement->SetAttribute(u"type", u"s:anyType");
      return nullptr;
    case tkArray:
    case tkDynArray:
      AElement->SetAttribute(u"type", u"tns:" + N);
      return AddArrayType(ASchema, N, ATypeInfo);
    case tkRecord:
    case tkMRecord:
      // A record that stands for a built-in schema type is referenced with "s:", others with
      // "tns:".
      AElement->SetAttribute(u"type", (IsSchemaSimple(ATypeInfo->SchemaType()) ? u"s:" : u"tns:") + N);
      return AddSOAPType(ASchema, ASchema, N, ATypeInfo);
    case tkInterface: {
      // Without a KvNamespace attribute the prefix stays "tns" and the interface becomes mixed
      // content of any kind. If there are several such attributes, the last one in the list
      // decides.
      String P = u"tns";
      if (const TRttiType* T = ATypeInfo->RttiInfo())
        for (TCustomAttribute* A : T->GetAttributes())
          if (A->InheritsFrom(KvNamespace::StaticClass())) P = static_cast<KvNamespace*>(A)->Prefix;
      if (N == u"any" || P == u"tns") return AddAnyContent(AElement, true);
      AElement->SetAttribute(u"type", P + u":" + N);
      return AddSOAPType(ASchema, ASchema, N, ATypeInfo);
    }
    default:
      AElement->SetAttribute(u"type", u"tns:" + N);
      return nullptr;
  }
}

// Defines a type under AParent, while types needed by its members go into ASchema. With an empty
// name a class or record becomes an anonymous type, made anew on each call. With a name, kinds
// that need no definition return nullptr and an existing definition is returned as it is.
TKvDOMElement* AddSOAPType(TKvDOMElement* ASchema, TKvDOMElement* AParent, const String& ATypeName,
                           TKvTypeInfo* ATypeInfo) {
  Assert(ATypeInfo != nullptr, u"No type information of a type");
  const TKvTypeKind K = ATypeInfo->TypeKind();
  if (!ATypeName.empty()) {
    if (K != rtkEnumeration && K != rtkSet && K != rtkRecord && K != rtkClass && K != rtkInterface) return nullptr;
    // Simple and complex types share one set of names in XML Schema, so both are searched. This
    // lookup also ends the recursion for classes that refer to themselves, directly or through
    // others.
    if (TKvDOMElement* E = NamedChild(AParent, {u"complexType", u"simpleType"}, ATypeName, true)) return E;
  }
  const TRttiType* T = ATypeInfo->RttiInfo();
  if (K == rtkEnumeration) {
    TKvDOMElement* S = AParent->AddElement(u"s:simpleType");
    S->SetAttribute(u"name", ATypeName);
    TKvDOMElement* R = S->AddElement(u"s:restriction");
    R->SetAttribute(u"base", u"s:string");
    // Both bounds are included: an enumeration running from 0 to 2 gives three values, written by
    // name and not by number. Without run-time type information the restriction stays without
    // values.
    if (const auto* E = dynamic_cast<const TRttiEnumerationType*>(T))
      for (Int64 I = E->MinValue(); I <= E->MaxValue(); ++I)
        R->AddElement(u"s:enumeration")->SetAttribute(u"value", E->GetEnumName(I));
    return S;
  }
  // A set is written as a list of its members: zero or more elements of the enumeration type,
  // which is then defined as well.
  if (K == rtkSet) {
    TKvTypeInfo* ET = TypeOf(T && T->TypeKind() == tkSet ? static_cast<const TRttiSetType*>(T)->ElementType() : nullptr);
    Assert(ET != nullptr, u"No type information of a set's element type");
    const String EN = ET->SchemaName();
    TKvDOMElement* C = AParent->AddElement(u"s:complexType");
    if (!ATypeName.empty()) C->SetAttribute(u"name", ATypeName);
    TKvDOMElement* E = C->AddElement(u"s:sequence")->AddElement(u"s:element");
    E->SetAttribute(u"name", EN);
    E->SetAttribute(u"minOccurs", u"0");
    E->SetAttribute(u"maxOccurs", u"unbounded");
    E->SetAttribute(u"type", u"tns:" + EN);
    AddSOAPType(ASchema, AParent, EN, ET);
    return C;
  }
  TKvDOMElement* C = AParent->AddElement(u"s:complexType");
  // The name has to be in place before the members below are visited, since that is what a
  // self-referring type is found by. A class Node with a property of type Node would otherwise
  // recurse without end.
  if (!ATypeName.empty()) C->SetAttribute(u"name", ATypeName);
  TKvDOMElement* LSequence = C->AddElement(u"s:sequence");
  // An interface's members are not examined; any single optional element is accepted.
  if (K == rtkInterface) {
    LSequence->AddElement(u"s:any")->SetAttribute(u"minOccurs", u"0");
    return C;
  }
  // Without run-time type information the type remains defined with an empty sequence, so
  // references to it still resolve.
  if (!T) return C;
  for (const TRttiProperty* P : T->GetProperties()) {
    // Properties count when published and fields when public, so a class is usually described by
    // its properties and a record by its fields. Properties come first, and this order is the
    // element order of the sequence.
    if (P->Visibility() != mvPublished) continue;
    TKvTypeInfo* PT = TypeOf(P->PropertyType());
    // Raised here, before AddSOAPTypeElement would assert, because this message can name the type
    // and the member. The part of the document written so far is not undone.
    if (!PT) throw Exception(SKvWSDLNoPropertyType, {ATypeInfo->FullName(), P->Name()});
    AddSOAPTypeElement(ASchema, LSequence, P->Name(), PT);
  }
  for (const TRttiField* F : T->GetFields()) {
    if (F->Visibility() != mvPublic) continue;
    TKvTypeInfo* FT = TypeOf(F->FieldType());
    if (!FT) throw Exception(SKvWSDLNoFieldType, {ATypeInfo->FullName(), F->Name()});
    AddSOAPTypeElement(ASchema, LSequence, F->Name(), FT);
  }
  return C;
}

// Writes the request and response messages of each operation, then one per header class. The
// header messages must cover the classes that AddBindingOp refers to, so both take them from the
// same three sources: session, method attributes and parameters.
void AddMessages(TKvDOMDocument* ADocument, TKvTypeInfo* ATypeInfo, const String& AModuleName) {
  for (const TWebOperation& O : WebOperations(ATypeInfo)) {
    AddMessage(ADocument, AModuleName, O.Name);
    if (NeedsSessionHeader(O.Method)) AddHeaderMessage(ADocument, AModuleName, O.Name, SessionHeaderClass());
    for (KvInvokableMethodHeader* H : HeaderAttributes(O.Method)) {
      Assert(H->HeaderClass != nullptr, SKvHeaderNeedsClass);
      AddHeaderMessage(ADocument, AModuleName, O.Name, H->HeaderClass);
    }
    for (const THeaderParam& H : HeaderParams(O.Method)) AddHeaderMessage(ADocument, AModuleName, O.Name, H.Class);
  }
}

// Appends two messages without looking for existing ones, so it may run once per operation. Orders
// and Save give "Orders_SaveSoapIn" for element "Orders_Save" and "Orders_SaveSoapOut" for
// "Orders_SaveResponse".
void AddMessage(TKvDOMDocument* ADocument, const String& AModuleName, const String& AOperationName) {
  TKvDOMElement* LRoot = ADocument->DocumentElement();
  const String LName = AModuleName + u"_" + AOperationName;
  TKvDOMElement* LIn = LRoot->AddElement(u"wsdl:message");
  LIn->SetAttribute(u"name", LName + u"SoapIn");
  LIn->SetInnerXML(Format(u"<wsdl:part name=\"parameters\" element=\"tns:%s\"/>", {LName}));
  TKvDOMElement* LOut = LRoot->AddElement(u"wsdl:message");
  LOut->SetAttribute(u"name", LName + u"SoapOut");
  LOut->SetInnerXML(Format(u"<wsdl:part name=\"parameters\" element=\"tns:%sResponse\"/>", {LName}));
}

void AddOperations(TKvDOMDocument* ADocument, TKvTypeInfo* ATypeInfo, const String& AModuleName) {
  const String LName = AModuleName + u"Soap";
  TKvDOMElement* LRoot = ADocument->DocumentElement();
  TKvDOMElement* LPortType = nullptr;
  // An existing port type of the module is reused, but the operations are appended to it without a
  // check for duplicates.
  for (TKvDOMElement* E = LRoot->FirstElement(); E && !LPortType; E = E->NextElement())
    if (SameTextAscii(E->QualifiedName(), u"wsdl:portType") && E->GetAttribute(u"name") == LName) LPortType = E;
  if (!LPortType) {
    LPortType = LRoot->AddElement(u"wsdl:portType");
    LPortType->SetAttribute(u"name", LName);
  }
  for (const TWebOperation& O : WebOperations(ATypeInfo)) AddOperation(LPortType, AModuleName, O.Name);
}

void AddOperation(TKvDOMElement* APortType, const String& AModuleName, const String& AOperationName) {
  TKvDOMElement* O = APortType->AddElement(u"wsdl:operation");
  O->SetAttribute(u"name", AOperationName);
  // These references must match the message names written by AddMessage, suffixes included.
  const String LName = u"tns:" + AModuleName + u"_" + AOperationName;
  O->AddElement(u"wsdl:input")->SetAttribute(u"message", LName + u"SoapIn");
  O->AddElement(u"wsdl:output")->SetAttribute(u"message", LName + u"SoapOut");
}

void AddBindings(TKvDOMDocument* ADocument, TKvTypeInfo* ATypeInfo, const String& AModuleName, const String&) {
  TKvDOMElement* LRoot = ADocument->DocumentElement();
  // Collected once and used for both bindings, which therefore list the same operations in the
  // same order.
  const std::vector<TWebOperation> LOperations = WebOperations(ATypeInfo);
  for (const char16_t* X : {u"soap", u"soap12"}) {
    const String LName = AModuleName + (String(X) == u"soap" ? u"Soap" : u"Soap12");
    TKvDOMElement* B = nullptr;
    for (TKvDOMElement* E = LRoot->FirstElement(); E && !B; E = E->NextElement())
      if (SameTextAscii(E->QualifiedName(), u"wsdl:binding") && E->GetAttribute(u"name") == LName) B = E;
    if (!B) {
      B = LRoot->AddElement(u"wsdl:binding");
      B->SetAttribute(u"name", LName);
      // Both bindings point at the one port type that AddOperations writes, so the soap12 binding
      // of Orders is named "OrdersSoap12" but has the type "tns:OrdersSoap".
      B->SetAttribute(u"type", u"tns:" + AModuleName + u"Soap");
      B->AddElement(String(X) + u":binding")->SetAttribute(u"transport", cSoapTransport);
    }
    for (const TWebOperation& O : LOperations) AddBindingOp(B, X, AModuleName, O.Name, O.Method);
  }
}

void AddBindingOp(TKvDOMElement* ABinding, const String& APrefix, const String& AModuleName,
                  const String& AOperationName, const TRttiMethod* AMethod) {
  TKvDOMElement* O = ABinding->AddElement(u"wsdl:operation");
  O->SetAttribute(u"name", AOperationName);
  TKvDOMElement* LOp = O->AddElement(APrefix + u":operation");
  // The action is module and operation joined by a slash, "Orders/Save", unlike the underscore
  // used in element and message names.
  LOp->SetAttribute(u"soapAction", AModuleName + u"/" + AOperationName);
  LOp->SetAttribute(u"style", u"document");
  const std::vector<KvInvokableMethodHeader*> LAttributes = HeaderAttributes(AMethod);
  const std::vector<THeaderParam> LParams = HeaderParams(AMethod);
  // Adds references to the headers whose direction is one of the two given. An in-out header
  // passes both calls below and is listed under input and output; a fault header is listed under
  // output alone.
  auto References = [&](TKvDOMElement* AParent, TKvInvokableMethodHeaderDirection A,
                        TKvInvokableMethodHeaderDirection B) {
    for (KvInvokableMethodHeader* H : LAttributes)
      if (H->Direction == A || H->Direction == B)
        AddHeaderReference(AParent, APrefix, AModuleName, AOperationName, H->HeaderClass);
    for (const THeaderParam& H : LParams)
      if (H.Direction == A || H.Direction == B)
        AddHeaderReference(AParent, APrefix, AModuleName, AOperationName, H.Class);
  };
  TKvDOMElement* LInput = O->AddElement(u"wsdl:input");
  LInput->AddElement(APrefix + u":body")->SetAttribute(u"use", u"literal");
  References(LInput, shdIn, shdInOut);
  // The session header is sent by the client, so it is referenced in the input only. If an
  // attribute or parameter already named the same class, AddHeaderReference leaves the earlier
  // entry in place.
  if (NeedsSessionHeader(AMethod))
    AddHeaderReference(LInput, APrefix, AModuleName, AOperationName, SessionHeaderClass());
  TKvDOMElement* LOutput = O->AddElement(u"wsdl:output");
  LOutput->AddElement(APrefix + u":body")->SetAttribute(u"use", u"literal");
  References(LOutput, shdInOut, shdFault);
}

void AddService(TKvDOMDocument* ADocument, const String& AModuleName, const String& AServiceURL) {
  TKvDOMElement* S = ADocument->DocumentElement()->AddElement(u"wsdl:service");
  S->SetAttribute(u"name", AModuleName);
  // The texts below are parsed as markup, so both values are escaped first. The SetAttribute call
  // above takes the name as it is.
  const String M = KvStrToXML(AModuleName, false, true), U = KvStrToXML(AServiceURL, false, true);
  // Two ports share one address. Their binding names must equal those built in AddBindings, here
  // "tns:OrdersSoap" and "tns:OrdersSoap12" for module Orders.
  S->SetInnerXML(u"  <wsdl:port name=\"" + M + u"Soap\" binding=\"tns:" + M + u"Soap\">\r\n    <soap:address location=\"" +
                 U + u"\" />\r\n  </wsdl:port>\r\n  <wsdl:port name=\"" + M + u"Soap12\" binding=\"tns:" + M +
                 u"Soap12\">\r\n    <soap12:address location=\"" + U + u"\" />\r\n  </wsdl:port>");
}

}  // namespace Korvane
