// Unit uKvRESTInvoker: serves REST calls. The verb and the resource name
// choose the member by a prefix per verb (with fallbacks between the
// writing verbs); everything after that choice is the JSON invoker's.
#pragma once

#include "uKvJSONInvoker.h"

namespace Korvane {

enum TKvRESTInvokeType : uint8_t { restGet,
                                   restCreate,
                                   restUpdate,
                                   restDelete,
                                   restPartialUpdate };
void KvDescribeType(TKvTypeTag<TKvRESTInvokeType>, TRttiBuilder<TKvRESTInvokeType>& B);

inline constexpr char16_t SKvRESTUnsupportedVerb[] =
    u"An unsupported TKvRESTInvokeType was used in the TKvRESTInvoker.Initialize!";

class TKvRESTInvoker : public TKvJSONInvoker {
 public:
  KV_CLASS(TKvRESTInvoker, TKvJSONInvoker, u"uKvRESTInvoker")
  KV_CONSTRUCTORS(TKvRESTInvoker, void(TComponent*, TComponent*, const String&))
  using TKvJSONInvoker::Initialize;
  using TKvJSONInvoker::TKvJSONInvoker;

  TKvInvokableMethodType GetInvokeType() override { return invREST; }
  // Chooses the member for the verb and the resource, rewrites
  // AMethodOrPropName to the member's name, then binds the arguments.
  virtual void Initialize(TKvRESTInvokeType AVerb, String& AMethodOrPropName, TKvStringStream* AQueryParams,
                          TKvStringStream* APathParams, IKvBodyContent* ABodyContent);
};

}  // namespace Korvane
