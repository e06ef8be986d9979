// A class declared without members cannot be given a description: it would
// reach only the translation units that see it.
#include "Rtl.h"

using namespace Korvane;

class TKvPlain : public TObject {
 public:
  KV_CLASS(TKvPlain, TObject, u"uChecks")
  Integer FValue = 0;
};

void KvDescribeType(TKvTypeTag<TKvPlain>, TRttiBuilder<TKvPlain>& B) { B.Field<&TKvPlain::FValue>(u"FValue"); }

int main() { return 0; }
