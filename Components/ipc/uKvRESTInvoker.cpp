// The REST invoker: the member chosen by verb and resource name.
#include "uKvRESTInvoker.h"

#include <vector>

#include "uKvSysUtils.h"
#include "uKvTypes.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TKvRESTInvokeType>, TRttiBuilder<TKvRESTInvokeType>& B) {
  B.Name(u"uKvRESTInvoker", u"TKvRESTInvokeType")
      .EnumNames({u"restGet", u"restCreate", u"restUpdate", u"restDelete", u"restPartialUpdate"});
}

namespace {

bool HasMemberNamed(const TRttiType* AType, const String& AName) {
  if (!AType) return false;
  for (const TRttiMethod* m : AType->GetMethods())
    if (SameText(m->Name(), AName)) return true;
  for (const TRttiProperty* p : AType->GetProperties())
    if (SameText(p->Name(), AName)) return true;
  return false;
}

}  // namespace

void TKvRESTInvoker::Initialize(TKvRESTInvokeType AVerb, String& AMethodOrPropName, TKvStringStream* AQueryParams,
                                TKvStringStream* APathParams, IKvBodyContent* ABodyContent) {
  TKvTypeInfo* LInfo = FModule ? TKvTypes::GetTypeInfo(FModule->ClassType()) : nullptr;
  const TRttiType* T = LInfo ? LInfo->RttiInfo() : nullptr;
  if (!T) throw Exception(Korvane::Format(SKvNoModuleType, {FModuleName, AMethodOrPropName}));
  const String N = KvCharCase(AMethodOrPropName, rcUpperCaseFirstLetter, u" ");
  std::vector<String> LCandidates;
  switch (AVerb) {
    case restGet:
      LCandidates = {u"Get" + N};
      break;
    case restCreate:
      LCandidates = {u"Create" + N, u"Set" + N, u"Update" + N};
      break;
    case restUpdate:
      LCandidates = {u"Set" + N, u"Update" + N, u"Create" + N};
      break;
    case restDelete:
      LCandidates = {u"Delete" + N};
      break;
    case restPartialUpdate:
      LCandidates = {u"PartialUpdate" + N, u"Update" + N, u"Set" + N};
      break;
    default:
      throw Exception(SKvRESTUnsupportedVerb);
  }
  bool LSomeNamed = false;
  for (const String& c : LCandidates) {
    const TRttiMethod* m = nullptr;
    const TRttiProperty* p = nullptr;
    if (HasMethod(T, c, m, p)) {
      AMethodOrPropName = c;
      // Bound to exactly the member that made the name callable.
      if (p && CanInvoke(p)) m = nullptr;
      TKvJSONInvoker::Initialize(AMethodOrPropName, AQueryParams, APathParams, ABodyContent, T, m, p, true);
      return;
    }
    if (m || p) LSomeNamed = true;
  }
  if (AVerb == restUpdate && HasMemberNamed(T, u"Update" + N)) {
    AMethodOrPropName = u"Update" + N;
    const TRttiMethod* m = nullptr;
    const TRttiProperty* p = nullptr;
    const bool LCallable = HasMethod(T, AMethodOrPropName, m, p);
    TKvJSONInvoker::Initialize(AMethodOrPropName, AQueryParams, APathParams, ABodyContent, T, m, p, LCallable);
    return;
  }
  if (LSomeNamed) throw Exception(Korvane::Format(SKvCannotInvoke, {AMethodOrPropName, FModuleName}));
  // No candidate names a member: the name itself, as a plain call.
  const TRttiMethod* m = nullptr;
  const TRttiProperty* p = nullptr;
  const bool LCallable = HasMethod(T, AMethodOrPropName, m, p);
  TKvJSONInvoker::Initialize(AMethodOrPropName, AQueryParams, APathParams, ABodyContent, T, m, p, LCallable);
}

}  // namespace Korvane
