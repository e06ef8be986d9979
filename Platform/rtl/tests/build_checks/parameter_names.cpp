// A method's parameter names are counted when its description is compiled.
#include "Rtl.h"

using namespace Korvane;

class TKvAdder : public TObject {
 public:
  KV_DESCRIBED_CLASS(TKvAdder, TObject, u"uChecks")
  Integer Add(Integer A, Integer B) { return A + B; }
};

void KvDescribeType(TKvTypeTag<TKvAdder>, TRttiBuilder<TKvAdder>& B) {
#ifdef KV_NAMES_MATCH
  B.Method<&TKvAdder::Add>(u"Add", {u"A", u"B"});
#else
  B.Method<&TKvAdder::Add>(u"Add", {u"A"});
#endif
}

int main() { return TypeInfo<TKvAdder>()->GetMethod(u"Add")->GetParameters().size() == 2 ? 0 : 1; }
