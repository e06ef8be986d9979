// The JavaScript proxy generator: walks the run-time type information of a
// module's class and writes the script line by line into string lists.
#include "uKvJSGenerator.h"

#include <unicode/uchar.h>

#include <memory>

#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"
#include "uKvInvoker.h"
#include "uKvJSON.h"
#include "uKvSysUtils.h"

namespace Korvane {

namespace {

// Builds the parts of the script in separate lists and joins them last, because the enumeration
// objects stand first in the text but are known only after the members have been walked.
// GenerateJS drives the run over web methods, accessors of web properties and events.
// AddMethodWrapper writes one call wrapper and hands the types it uses to CollectEnumerations,
// which descends through sets, arrays, records, classes and invokable types to the enumerations.
// The visited list and the enumeration list pass through the whole run, so that a type is walked
// once and its object written once.
struct TFreeList {
  void operator()(TStringList* AList) const { AList->Free(); }
};
using TListPtr = std::unique_ptr<TStringList, TFreeList>;
TListPtr NewList() { return TListPtr(New<TStringList>()); }

// One entry of a wrapper's input or output list. Idx is the position in the method's parameter
// list, or -1 for the result, which is no parameter.
struct TMethodParameter {
  Integer Idx;
  String Name;
  TKvTypeInfo* TypeInfo;
  TParamFlags Flags;
};

// A missing type, such as the return type of a procedure, gives null. CollectEnumerations and the
// result test in AddMethodWrapper both accept that.
TKvTypeInfo* Registered(const TRttiType* AType) { return AType ? TKvTypes::GetTypeInfo(AType) : nullptr; }

String LowerFirst(const String& AName) { return KvCharCase(AName, rcLowerCaseFirstLetter, u" "); }
String UpperFirst(const String& AName) { return KvCharCase(AName, rcUpperCaseFirstLetter, u" "); }

// The first invocation attribute decides; without one, published members count.
bool IsWebMethod(const TRttiObject* AMember, TMemberVisibility AVisibility) {
  // The attribute overrides visibility in both directions: a public method whose first
  // KvInvokableMethod lists invJSON counts, and a published one whose attribute lacks it does not.
  for (TCustomAttribute* a : AMember->GetAttributes())
    if (auto* LAttr = dynamic_cast<KvInvokableMethod*>(a)) return LAttr->InvokableBy.Contains(invJSON);
  return AVisibility == mvPublished;
}
bool IsWebMethod(const TRttiMethod* AMethod) { return IsWebMethod(AMethod, AMethod->Visibility()); }
bool IsWebMethod(const TRttiProperty* AProperty) { return IsWebMethod(AProperty, AProperty->Visibility()); }

// Reads one code point and moves AIndex past it, by two units for a surrogate pair: D835 DC65
// gives 0x10000 + 0xD400 + 0x65 = 0x1D465. A lone surrogate comes back as it stands; it has no
// identifier property, so CheckIdentifier refuses it.
char32_t CodePointAt(const String& AText, size_t& AIndex) {
  const char32_t c = AText[AIndex++];
  if (c >= 0xD800 && c <= 0xDBFF && AIndex < AText.size() && AText[AIndex] >= 0xDC00 && AText[AIndex] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (char32_t(AText[AIndex++]) - 0xDC00);
  return c;
}

// Names are written into the script as identifiers: a name that is not one
// would end the statement or open a string.
const String& CheckIdentifier(const String& AName) {
  bool LValid = !AName.empty();
  for (size_t i = 0; LValid && i < AName.size();) {
    // Taken before CodePointAt moves i. The first character has the stricter rule: "a1" passes,
    // while "1a" fails because a digit can continue an identifier but not start one.
    const bool LFirst = i == 0;
    const char32_t c = CodePointAt(AName, i);
    LValid = c == U'$' || c == U'_' ||
             (LFirst ? u_hasBinaryProperty(UChar32(c), UCHAR_ID_START)
                     : u_hasBinaryProperty(UChar32(c), UCHAR_ID_CONTINUE));
  }
  if (!LValid) throw Exception(SKvInvalidJSIdentifier, {AName});
  return AName;
}

// Text inside a double-quoted script string.
String QuotedText(const String& AText) {
  String r;
  for (const Char c : AText) {
    if (c == u'"' || c == u'\\') {
      r += u'\\';
      r += c;
    } else if (c < 0x20 || c == 0x2028 || c == 0x2029) {
      r += Format(u"\\u%.4x", {Integer(c)});
    } else {
      r += c;
    }
  }
  return r;
}

// Documentation goes into line comments: every line terminator of the
// script's grammar would end the comment.
String CommentText(const String& AText) {
  String r;
  for (size_t i = 0; i < AText.size(); ++i) {
    const Char c = AText[i];
    if (c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029) {
      // CR LF is one line end, so its second half is passed over and "a\r\nb" gives a single
      // <br/>.
      if (c == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') ++i;
      r += u"<br/>";
    } else {
      r += c;
    }
  }
  return r;
}

String GetDocumentation(const TRttiObject* AObject, const String& AType) {
  String r;
  if (!AObject) return r;
  // Several attributes of the same type are joined in attribute order, without a separator.
  for (TCustomAttribute* a : AObject->GetAttributes())
    if (auto* d = dynamic_cast<KvDocumentation*>(a); d && SameText(d->DocumentationType, AType)) r += d->Documentation;
  return CommentText(r);
}

String GetArgumentDocumentation(const TRttiObject* AObject, const String& AName, String& ADefault) {
  // Cleared first, so that an argument without a default does not leave the caller with the value
  // of the one before.
  ADefault = String();
  const String LKey = u"Argument:" + AName;
  const String LKeyColon = LKey + u":";
  String r;
  for (TCustomAttribute* a : AObject->GetAttributes()) {
    auto* d = dynamic_cast<KvDocumentation*>(a);
    if (!d) continue;
    // The default travels inside the attribute's type: for the argument Count, "Argument:Count:10"
    // sets ADefault to "10", and a plain "Argument:Count" adds text only. The prefix is matched
    // with case, the plain key without. If several attributes carry a default, the last one
    // stands.
    if (d->DocumentationType.starts_with(LKeyColon)) {
      r += d->Documentation;
      ADefault = d->DocumentationType.substr(LKeyColon.size());
    } else if (SameText(d->DocumentationType, LKey)) {
      r += d->Documentation;
    }
  }
  return CommentText(r);
}

String JSONTypeName(TKvTypeInfo* AType) {
  String LFormat;
  return KvJSONType(AType, LFormat, nullptr);
}

void CollectMethodTypes(TStrings* AVisited, TStrings* AEnumerations, const TRttiType* AReturn,
                        const std::vector<const TRttiParameter*>& AParams) {
  CollectEnumerations(AVisited, AEnumerations, Registered(AReturn));
  for (const TRttiParameter* p : AParams) CollectEnumerations(AVisited, AEnumerations, Registered(p->ParamType()));
}

void AddEnumeration(TStrings* AEnumerations, TKvTypeInfo* ATypeInfo) {
  const auto* e = dynamic_cast<const TRttiEnumerationType*>(ATypeInfo->RttiInfo());
  if (!e) return;
  // A name that is no identifier raises here, before the output list is touched.
  // CollectEnumerations catches it, and the script goes without this object.
  const String N = CheckIdentifier(JSONTypeName(ATypeInfo));
  const String LHeader = u"  " + N + u" = {";
  // The header line doubles as the key: two types with the same JSON name would declare the same
  // variable, so the first one written stands.
  if (AEnumerations->IndexOf(LHeader) >= 0) return;
  // Built aside, so that a failure leaves no half object behind.
  TListPtr L = NewList();
  L->Add(u"var");
  L->Add(LHeader);
  String LSep;
  // Walks the ordinals in order. The separator is empty for the first entry and leads the later
  // ones, so names a and b with ordinals 0 and 1 give the lines "a" : 0 and , "b" : 1 with no
  // trailing comma.
  for (Int64 i = e->MinValue(); i <= e->MaxValue(); ++i) {
    L->Add(Format(u"    %s\"%s\" : %d", {LSep, QuotedText(e->GetEnumName(i)), i}));
    LSep = u", ";
  }
  L->Add(u"  }");
  L->Add(u"Object.freeze(" + N + u");");
  L->Add(String());
  AEnumerations->AddStrings(L.get());
}

}  // namespace

void CollectEnumerations(TStrings* AVisited, TStrings* AEnumerations, TKvTypeInfo* ATypeInfo) {
  if (!ATypeInfo || ATypeInfo->ShortName().starts_with(u":")) return;
  if (AVisited->IndexOf(ATypeInfo->FullName()) >= 0) return;
  // Entered before the walk, not after it: a class with a property of its own type would otherwise
  // recurse without end. It also means that a type whose walk raised is not tried again.
  AVisited->Add(ATypeInfo->FullName());
  try {
    const TRttiType* T = ATypeInfo->RttiInfo();
    if (!T) return;
    switch (ATypeInfo->TypeKind()) {
      case rtkEnumeration:
        AddEnumeration(AEnumerations, ATypeInfo);
        break;
      case rtkSet:
        if (const auto* s = dynamic_cast<const TRttiSetType*>(T))
          CollectEnumerations(AVisited, AEnumerations, Registered(s->ElementType()));
        break;
      case rtkArray:
        if (const auto* a = dynamic_cast<const TRttiArrayType*>(T))
          CollectEnumerations(AVisited, AEnumerations, Registered(a->ElementType()));
        break;
      case rtkDynArray:
        if (const auto* a = dynamic_cast<const TRttiDynamicArrayType*>(T))
          CollectEnumerations(AVisited, AEnumerations, Registered(a->ElementType()));
        break;
      case rtkRecord:
        // A nested call catches its own failure, so one bad field type does not keep the remaining
        // fields from being walked.
        for (const TRttiField* f : T->GetFields())
          if (f->Visibility() == mvPublic || f->Visibility() == mvPublished)
            CollectEnumerations(AVisited, AEnumerations, Registered(f->FieldType()));
        break;
      case rtkClass:
        // Class properties count only when published and both readable and writable, which is
        // narrower than the rule for record fields.
        for (const TRttiProperty* p : T->GetProperties())
          if (p->Visibility() == mvPublished && p->IsReadable() && p->IsWritable())
            CollectEnumerations(AVisited, AEnumerations, Registered(p->PropertyType()));
        // A class contributes the types of its web methods as well, by the same loop that serves
        // interfaces.
        [[fallthrough]];
      case rtkInterface:
        for (const TRttiMethod* m : T->GetMethods())
          if (IsWebMethod(m)) CollectMethodTypes(AVisited, AEnumerations, m->ReturnType(), m->GetParameters());
        break;
      case rtkMethod:
      case rtkProcedure:
        if (const auto* m = dynamic_cast<const TRttiInvokableType*>(T))
          CollectMethodTypes(AVisited, AEnumerations, m->ReturnType(), m->GetParameters());
        break;
      default:
        break;
    }
  } catch (...) {
    // The type is left out of the script; the rest is written.
  }
}

void AddMethodWrapper(TStrings* AVisited, TStrings* AEnumerations, TStrings* AOutput, const String& AModuleName,
                      const String& AMethodName, const TRttiMethod* AMember, TKvTypeInfo* AResultType) {
  // Such a wrapper sends the session header along as an extra argument that the script's caller
  // does not pass.
  const bool LNeedsSession = KvGetAccess(AMember) == invAuthenticated || HasSessionHeaderAttribute(AMember);
  // Both lists come out in parameter order, the result first.
  std::vector<TMethodParameter> LIn, LOut;
  if (AResultType && AResultType->TypeKind() != rtkUnknown) {
    TParamFlags LFlags;
    LFlags.Include(pfResult);
    LOut.push_back({-1, u"Result", AResultType, LFlags});
  }
  const auto& LParams = AMember->GetParameters();
  for (size_t i = 0; i < LParams.size(); ++i) {
    const TRttiParameter* p = LParams[i];
    const TMethodParameter LEntry{Integer(i), CheckIdentifier(p->Name()), Registered(p->ParamType()), p->Flags()};
    // A var parameter goes into both lists, an out parameter only into the second. For a function
    // with the parameters A, var B and out C, the inputs are A, B and the outputs Result, B, C.
    if (!p->Flags().Contains(pfOut)) LIn.push_back(LEntry);
    if (p->Flags().Contains(pfVar) || p->Flags().Contains(pfOut)) LOut.push_back(LEntry);
  }

  String LInNames, LArgs, LOutNames;
  for (const auto& p : LIn) {
    // The trailing comma stays, because onSuccess and onError follow the names in the function's
    // parameter list.
    LInNames += p.Name + u", ";
    LArgs += Format(u", \"%0:s\": %0:s", {p.Name});
  }
  if (LNeedsSession) LArgs += u", \"sessionHeader\": _sessionManager.sessionHeader";
  // Each argument text starts with a comma, so the first one is cut off here. The session header
  // is appended before this, which also covers a method that has no inputs.
  if (!LArgs.empty()) LArgs.erase(0, 1);
  for (const auto& p : LOut) LOutNames += p.Name + u", ";
  if (LOutNames.size() >= 2) LOutNames.resize(LOutNames.size() - 2);

  // The name is checked before the first line is added, and the parameter names were checked
  // above, so a bad name leaves no partial wrapper in AOutput. The script's function starts in
  // lower case, while the call sends AMethodName unchanged.
  AOutput->Add(u"  this." + LowerFirst(CheckIdentifier(AMethodName)) + u" = function(" + LInNames +
               u"onSuccess, onError) { ");
  AOutput->Add(u"    /// <signature>");
  AOutput->Add(u"    ///   <summary>" + GetDocumentation(AMember, u"Summary") + u"</summary>");
  for (const auto& p : LIn) {
    String LDefault;
    AOutput->Add(u"    ///   <param name=\"" + p.Name + u"\" type=\"" + CommentText(UpperFirst(JSONTypeName(p.TypeInfo))) +
                 u"\">" + GetArgumentDocumentation(AMember, p.Name, LDefault) + u"</param>");
  }
  AOutput->Add(u"    ///   <param name=\"onSuccess(" + LOutNames + u")\" type=\"function\"></param>");
  AOutput->Add(u"    ///   <param name=\"onError(String errorCode, String errorMessage)\" type=\"Function\"></param>");
  AOutput->Add(u"    /// </signature>");
  AOutput->Add(String());
  AOutput->Add(u"    return execMethod.call(this, {");
  AOutput->Add(u"      \"moduleName\": \"" + AModuleName + u"\"");
  AOutput->Add(u"      , \"methodName\": \"" + AMethodName + u"\"");
  AOutput->Add(u"      , \"arguments\": { " + LArgs + u" }");
  AOutput->Add(u"      , \"onSuccess\": onSuccess");
  AOutput->Add(u"      , \"onError\": onError");
  AOutput->Add(u"    })");
  AOutput->Add(u"  };");
  AOutput->Add(String());

  for (const auto& p : LIn) CollectEnumerations(AVisited, AEnumerations, p.TypeInfo);
  for (const auto& p : LOut) CollectEnumerations(AVisited, AEnumerations, p.TypeInfo);
}

String GenerateJS(TKvAppServerCustomModule* AModule) {
  if (!AModule) throw Exception(u"GenerateJS needs a module!");
  TListPtr LMain = NewList(), LVisited = NewList(), LEnums = NewList(), LEventTable = NewList(),
           LEventFuncs = NewList(), LMethods = NewList();
  // Checked once here; the name is later used both as the constructor's name and inside quoted
  // strings.
  const String LModuleName = CheckIdentifier(AModule->ModuleName());
  TComponent* LInstance = AModule->Instance();
  if (!LInstance) throw Exception(u"The module \"%s\" has no instance!", {LModuleName});
  TKvTypeInfo* T = TKvTypes::GetTypeInfo(LInstance->ClassType());
  const TRttiType* R = T->RttiInfo();

  for (const TRttiMethod* m : R->GetMethods())
    if (IsWebMethod(m))
      AddMethodWrapper(LVisited.get(), LEnums.get(), LMethods.get(), LModuleName, m->Name(), m,
                       Registered(m->ReturnType()));

  // Unlike the method loop above, this takes the properties declared by the class itself, for
  // accessors and events alike.
  const std::vector<const TRttiProperty*> LProps = R->GetDeclaredProperties();
  for (const TRttiProperty* p : LProps) {
    if (!p->IsReadable() || !IsWebMethod(p)) continue;
    const TRttiMethod* LGetter = R->GetMethod(u"Get" + p->Name());
    // A getter that is a web method already has its wrapper from the loop above, so a second one
    // is added only for an accessor that does not count on its own. The setter is treated the same
    // way. For a property Name the accessors are looked up as GetName and SetName.
    if (LGetter && !IsWebMethod(LGetter))
      AddMethodWrapper(LVisited.get(), LEnums.get(), LMethods.get(), LModuleName, LGetter->Name(), LGetter,
                       Registered(LGetter->ReturnType()));
    if (!p->IsWritable()) continue;
    const TRttiMethod* LSetter = R->GetMethod(u"Set" + p->Name());
    if (LSetter && !IsWebMethod(LSetter))
      AddMethodWrapper(LVisited.get(), LEnums.get(), LMethods.get(), LModuleName, LSetter->Name(), LSetter,
                       Registered(LSetter->ReturnType()));
  }

  // An event is a web property that can be written but not read and whose type is a method type.
  // Readable ones were handled as accessors above.
  std::vector<const TRttiProperty*> LEvents;
  for (const TRttiProperty* p : LProps)
    if (!p->IsReadable() && IsWebMethod(p) && p->PropertyType() && p->PropertyType()->TypeKind() == tkMethod)
      LEvents.push_back(p);
  String LSep;
  for (const TRttiProperty* p : LEvents) {
    const String LName = CheckIdentifier(p->Name());
    // The key is the script's name and "name" the server's: OnChange gives "onChange":
    // {"type":"server", "name":"OnChange"}.
    LEventTable->Add(Format(u"    %s\"%s\": {\"type\":\"server\", \"name\":\"%s\"}", {LSep, LowerFirst(LName), LName}));
    LSep = u", ";
  }
  for (const TRttiProperty* p : LEvents) {
    // The parameter types of the event feed the enumeration list too, so this loop has to run
    // before LEnums is written out.
    if (const auto* LType = dynamic_cast<const TRttiInvokableType*>(p->PropertyType()))
      for (const TRttiParameter* a : LType->GetParameters())
        if (!a->Flags().Contains(pfOut)) CollectEnumerations(LVisited.get(), LEnums.get(), Registered(a->ParamType()));
    // Needs no check of its own, because the loop over the same events above has already passed
    // each name through CheckIdentifier.
    const String LName = LowerFirst(p->Name());
    LEventFuncs->Add(u"  this." + LName + u" = function(onEvent){");
    LEventFuncs->Add(u"    /// <signature>");
    LEventFuncs->Add(u"    ///   <summary>" + GetDocumentation(p, u"Summary") + u"</summary>");
    LEventFuncs->Add(u"    ///   <param name=\"onEvent(eventData)\" type=\"Function\"></param>");
    LEventFuncs->Add(u"    /// </signature>");
    LEventFuncs->Add(u"    this.addListener(this.events." + LName + u", onEvent);");
    LEventFuncs->Add(u"  }");
    LEventFuncs->Add(String());
  }

  TStringList& M = *LMain;
  M.Add(u"/*!");
  M.Add(u" * JavaScript Library v2.0.0");
  M.Add(u" */");
  M.Add(String());
  // Complete only now, after methods, accessors and events have been walked.
  M.Add(LEnums->Text());
  M.Add(String());
  M.Add(u"function " + LModuleName + u"() {");
  M.Add(u"  /// <signature>");
  M.Add(u"  ///   <summary>" + GetDocumentation(R, u"Summary") + u"</summary>");
  M.Add(u"  /// </signature>");
  M.Add(String());
  M.Add(u"  EventTarget.call(this);");
  M.Add(String());
  M.Add(u"  this.events = {");
  M.AddStrings(LEventTable.get());
  M.Add(u"  };");
  M.Add(u"  Object.freeze(this.events);");
  M.Add(String());
  // A local variable of the constructor. The wrappers read it, which is why their text is placed
  // inside this function. They read it when called, so the script's user may assign sessionManager
  // after creating the object, but before the first call that needs a session header or the first
  // read of "active".
  M.Add(u"  var _sessionManager;");
  M.Add(u"  Object.defineProperty(this, \"sessionManager\", {");
  M.Add(u"    get: function() {");
  M.Add(u"      return _sessionManager;");
  M.Add(u"    },");
  M.Add(u"    set: function(value) {");
  M.Add(u"      _sessionManager = value;");
  M.Add(u"    }");
  M.Add(u"  });");
  M.Add(String());
  M.Add(u"  Object.defineProperty(this, \"active\", {");
  M.Add(u"    get: function () {");
  M.Add(u"      return _sessionManager.moduleLoaded(\"" + LModuleName + u"\");");
  M.Add(u"    }");
  M.Add(u"  });");
  M.Add(String());
  M.Add(u"  Object.defineProperty(this, \"name\", {");
  M.Add(u"    get: function () {");
  M.Add(u"      return \"" + LModuleName + u"\";");
  M.Add(u"    }");
  M.Add(u"  });");
  M.Add(String());
  // The wrappers and event functions assign to "this", so they belong before the constructor's
  // closing brace.
  M.Add(LMethods->Text());
  M.Add(LEventFuncs->Text());
  M.Add(u"}");
  return M.Text();
}

}  // namespace Korvane
