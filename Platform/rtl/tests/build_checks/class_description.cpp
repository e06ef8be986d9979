// Builds only when the class's description is defined: a class that declares
// a description must not silently come out without members.
#include "Rtl.h"

using namespace Korvane;

class TKvDescribedElsewhere : public TObject {
 public:
  KV_DESCRIBED_CLASS(TKvDescribedElsewhere, TObject, u"uChecks")
  Integer FValue = 0;
};

#ifdef KV_WITH_DESCRIPTION
void KvDescribeType(TKvTypeTag<TKvDescribedElsewhere>, TRttiBuilder<TKvDescribedElsewhere>& B) {
  B.Field<&TKvDescribedElsewhere::FValue>(u"FValue");
}
#endif

int main() { return TRttiContext().GetType(TKvDescribedElsewhere::StaticClass())->GetFields().size() == 1 ? 0 : 1; }
