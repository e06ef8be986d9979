#include "RtlGenerics.h"

namespace Korvane {

// Named as the class library names it ("System.Classes.TList").
TClass TPointerList::StaticClass() {
  static const TClassOf<TPointerList> LInfo(u"TList", TObject::StaticClass(), u"System.Classes");
  return &LInfo;
}
TClass TPointerList::ClassType() const { return StaticClass(); }

void KvGenerics::RaiseOutOfRange() { throw EArgumentOutOfRangeException(u"Argument out of range"); }
void KvGenerics::RaiseDuplicate() { throw EListError(u"Duplicates not allowed"); }
void KvGenerics::RaiseNotFound() { throw EListError(u"Item not found"); }

void KvDescribeType(TKvTypeTag<TPointerList>, TRttiBuilder<TPointerList>& B) {
  B.Property<&TPointerList::Count>(u"Count", mvPublic)
      .IndexedProperty<&TPointerList::GetItem, &TPointerList::SetItem>(u"Items")
      .Method<&TPointerList::Add>(u"Add", {u"Item"})
      .Method<&TPointerList::Delete>(u"Delete", {u"Index"})
      .Method<&TPointerList::Clear>(u"Clear")
      .Method<&TPointerList::First>(u"First")
      .Method<&TPointerList::Last>(u"Last");
}
KV_RTTI_REGISTER(TPointerList)

}  // namespace Korvane
