// The object list of System.Contnrs ("System.Contnrs.TObjectList"): the
// pointer list whose items are objects. Descriptions name it as the base of
// the generic object lists.
#pragma once

#include "RtlGenerics.h"

namespace Korvane {

class TPointerObjectList : public TPointerList {
 public:
  KV_CLASS_REFERENCE(TPointerObjectList, TPointerList, u"TObjectList", u"System.Contnrs")
  friend void KvDescribeType(TKvTypeTag<TPointerObjectList>, TRttiBuilder<TPointerObjectList>& B);

  explicit TPointerObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  // Frees the items at destruction while OwnsObjects; Delete and Clear of
  // the pointer list only drop them.
  ~TPointerObjectList() override;

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

 private:
  bool FOwnsObjects;
};

}  // namespace Korvane
