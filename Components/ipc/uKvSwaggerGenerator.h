// Unit uKvSwaggerGenerator: Swagger 1.2 documents of the published modules,
// derived at call time from the type descriptions of each module's owner
// class, its invocation attributes and its documentation attributes. A
// resource listing names the modules; an API declaration gives one module's
// web methods with their operations for one protocol, and the models of
// the types they use. Nothing here keeps state between calls; an
// application serves the texts itself.
#pragma once

#include <vector>

#include "Rtl.h"
#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"
#include "uKvTypes.h"

namespace Korvane {

class TKvJSONBase;
class TKvJSONObject;

// The resource listing of one module.
String GenerateResourceListing(TKvAppServer* AAppServer, TKvAppServerCustomModule* AModule);
// The resource listing of every registered module that its permission
// handler lets through for "GetApiDocumentation"; each path is APath
// followed by the module name.
String GenerateResourceListing(TKvAppServer* AAppServer, const String& APath);
// The API declaration of one module for one protocol. imtHTML and imtSOAP
// are written as imtJSON without its second operation.
String GenerateApiDeclaration(TKvAppServerCustomModule* AModule, TKvInvokerMainType AMainType,
                              const String& ABasePath);
// Adds the model of ATypeInfo to AModels once (by its JSON type name),
// with the models of the types it uses.
void AddModel(bool AIsTopLevel, TKvJSONObject* AModels, TKvTypeInfo* ATypeInfo);

// Where the listing's "apiVersion" is read from: the product version of the
// version resource of the file that the reader names (the running program
// unless replaced). Linux programs carry no version resource; a program
// without one is listed as "0.0.0.0".
using TKvSwaggerProgramPathFunc = String (*)();
void SetSwaggerProgramPathFunc(TKvSwaggerProgramPathFunc AFunc);  // nil: the running program

// The generator's own routines, for the generators built on it.
namespace KvSwagger {

// One parameter of an operation while it is built; Idx -1 is the result.
struct TMethodParameter {
  Integer Idx = 0;
  String Name;
  TKvTypeInfo* ParamType = nullptr;
  TParamFlags Flags;
};
using TMethodParameters = std::vector<TMethodParameter>;

// Documentation texts of every KvDocumentation attribute of that type
// (ignoring case) joined without separator, CR LF written as "<br/>".
String GetDocumentation(const TRttiObject* AObject, const String& AType);
// "Argument:Name" (ignoring case) and "Argument:Name:Default" (exact case);
// ADefault is the text after that colon, empty without one.
String GetArgumentDocumentation(const TRttiObject* AObject, const String& AName, String& ADefault);
// Described in API declarations: published, unless the first
// KvInvokableMethod attribute decides (JSON or REST among its protocols).
bool IsDescribedMember(const TRttiObject* AMember);
// The first input parameter whose type derives from TStream, or nil.
const TRttiParameter* FindStreamParameter(const TRttiMethod* AMethod);

void AddApiOperation(TKvInvokerMainType AMainType, TKvJSONBase* AOperations, TKvJSONObject* AModels,
                     const String& AVerb, const String& ANickname, const TRttiMember* AMember,
                     TKvTypeInfo* AResultType);
void AddMethodParameter(TKvJSONObject* AModels, TKvJSONBase* AParent, const TRttiObject* AMember,
                        const TRttiParameter* AParam, const String& AParamType, bool ARequired);
// AParent an object: the new object is its member AName. An array: a new
// element named AName with its first letter lower-cased; AParamType must
// then not be empty.
TKvJSONObject* AddParameter(TKvJSONObject* AModels, TKvJSONBase* AParent, const TRttiObject* AMember,
                            const String& AName, const String& AParamType, TKvTypeInfo* ATypeInfo, bool ARequired);
void AddPropertyType(TKvJSONObject* AObject, TKvTypeInfo* ATypeInfo, TKvJSONObject* AModels);
void AddParameterModel(TKvJSONObject* AModels, const String& AId, const TMethodParameters& AList);

}  // namespace KvSwagger

}  // namespace Korvane
