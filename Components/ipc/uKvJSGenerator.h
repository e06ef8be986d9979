// Unit uKvJSGenerator: the JavaScript client proxy of one application-server
// module. The script declares a constructor named after the module whose
// objects carry one wrapper per JSON-callable member, one subscription
// function per module event and the module's event table, preceded by one
// frozen object per enumeration the members use. The wrappers hand a call
// description to the client library's execMethod; that library (with its
// EventTarget and session manager) is the client's, not this system's.
#pragma once

#include "Rtl.h"
#include "uKvTypes.h"

namespace Korvane {

class TKvAppServerCustomModule;

inline constexpr char16_t SKvInvalidJSIdentifier[] = u"Invalid JavaScript identifier: %s";

// The script for AModule: its ModuleName and the members of its Instance's
// class. Every line ends with CR LF. A module, member or parameter name that
// is not a JavaScript identifier raises Exception SKvInvalidJSIdentifier.
String GenerateJS(TKvAppServerCustomModule* AModule);

// The steps of GenerateJS, for callers that assemble a script of their own.
// Adds the wrapper of AMember (named after AMethodName, lower-first) to
// AOutput and the enumerations its parameters use to AEnumerations.
void AddMethodWrapper(TStrings* AVisited, TStrings* AEnumerations, TStrings* AOutput, const String& AModuleName,
                      const String& AMethodName, const TRttiMethod* AMember, TKvTypeInfo* AResultType);
// Adds the enumeration objects of ATypeInfo and of the types it is made of,
// each once. AVisited holds the full names walked already. A type whose walk
// raises is left out silently.
void CollectEnumerations(TStrings* AVisited, TStrings* AEnumerations, TKvTypeInfo* ATypeInfo);

}  // namespace Korvane
