// Unit uKvWSDLGenerator: the WSDL 1.1 description (document/literal, one
// SOAP 1.1 and one SOAP 1.2 binding) of a module class, written into a DOM
// document: the schema of every request, response and header element and of
// the named types they use, the messages, the port type, the bindings and
// the service. The SOAP responder reads calls by exactly these names.
#pragma once

#include "Rtl.h"
#include "uKvTypes.h"

namespace Korvane {

class TKvDOMDocument;
class TKvDOMElement;

inline constexpr char16_t SKvWSDLNoPropertyType[] = u"Failed to retrieve the typeinfo for the %s.%s";
inline constexpr char16_t SKvWSDLNoFieldType[] = u"Failed to retrieve the typeinfo for %s.%s";

// The empty document the generator fills: the root "wsdl:definitions" with
// its prefixes and ATargetNamespace as tns and as the target namespace.
// The text-matching, MIME and HTTP prefixes are declared for clients that
// expect them, though nothing generated uses them.
String KvWSDLSkeleton(const String& ATargetNamespace);

// Adds the description of AClass under the name AModuleName to ADocument
// (made from the skeleton). Several modules share the one schema; the rest
// follows module after module.
void GenerateWSDL(TKvDOMDocument* ADocument, TClass AClass, const String& AModuleName,
                  const String& ATargetNamespace, const String& AServiceURL);

// The steps, usable one by one. ATypeInfo is the module class's.
void AddTypeInfo(TKvDOMDocument* ADocument, TKvTypeInfo* ATypeInfo, const String& AModuleName,
                 const String& ATargetNamespace);
void AddMessages(TKvDOMDocument* ADocument, TKvTypeInfo* ATypeInfo, const String& AModuleName);
void AddMessage(TKvDOMDocument* ADocument, const String& AModuleName, const String& AOperationName);
void AddOperations(TKvDOMDocument* ADocument, TKvTypeInfo* ATypeInfo, const String& AModuleName);
void AddOperation(TKvDOMElement* APortType, const String& AModuleName, const String& AOperationName);
void AddBindings(TKvDOMDocument* ADocument, TKvTypeInfo* ATypeInfo, const String& AModuleName,
                 const String& ATargetNamespace);
void AddBindingOp(TKvDOMElement* ABinding, const String& APrefix, const String& AModuleName,
                  const String& AOperationName, const TRttiMethod* AMethod);
void AddService(TKvDOMDocument* ADocument, const String& AModuleName, const String& AServiceURL);

// One element typed by ATypeInfo under AParent.
TKvDOMElement* AddSOAPTypeElement(TKvDOMElement* ASchema, TKvDOMElement* AParent, const String& AName,
                                  TKvTypeInfo* ATypeInfo);
// Types AElement; answers the complex type it created or found last, or nil.
TKvDOMElement* AddSOAPTypeAttrib(TKvDOMElement* ASchema, TKvDOMElement* AElement, TKvTypeInfo* ATypeInfo);
// Adds the named type once (appended and named before its members, so a
// type that refers to itself is described once); answers it, or nil for a
// kind that is not described.
TKvDOMElement* AddSOAPType(TKvDOMElement* ASchema, TKvDOMElement* AParent, const String& ATypeName,
                           TKvTypeInfo* ATypeInfo);

}  // namespace Korvane
