/*
 * Frees an owning list's objects last to first, then drops the stale pointers before the base
 * destructor runs, and describes OwnsObjects to the type registry.
 */
#include "RtlContnrs.h"

namespace Korvane {

TPointerObjectList::~TPointerObjectList() {
  if (!FOwnsObjects) return;
  for (Integer i = Count() - 1; i >= 0; --i) static_cast<TObject*>(GetItem(i))->Free();
  Clear();
}

void KvDescribeType(TKvTypeTag<TPointerObjectList>, TRttiBuilder<TPointerObjectList>& B) {
  B.Property<&TPointerObjectList::OwnsObjects, &TPointerObjectList::SetOwnsObjects>(u"OwnsObjects", mvPublic);
}
KV_RTTI_REGISTER(TPointerObjectList)

}  // namespace Korvane
