// The registry of DOM vendors.
#include "RtlXMLDom.h"

#include <algorithm>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TDOMVendor, u"Xml.Xmldom")

Integer TDOMVendorList::Count() const {
  std::lock_guard<std::mutex> LLock(FLock);
  return static_cast<Integer>(FVendors.size());
}

TDOMVendor* TDOMVendorList::Vendor(Integer AIndex) const {
  // The range check and the read share one lock, so a concurrent Remove cannot shrink the list
  // between them.
  std::lock_guard<std::mutex> LLock(FLock);
  if (AIndex < 0 || AIndex >= static_cast<Integer>(FVendors.size()))
    throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FVendors[static_cast<size_t>(AIndex)];
}

TDOMVendor* TDOMVendorList::Find(const String& AVendorID) const {
  // Description() runs while FLock is held, and std::mutex is not recursive: a vendor must not
  // call back into this list from there.
  std::lock_guard<std::mutex> LLock(FLock);
  for (TDOMVendor* v : FVendors)
    if (SameText(v->Description(), AVendorID)) return v;
  return nullptr;
}

void TDOMVendorList::Add(TDOMVendor* AVendor) {
  // Keeping nil out lets Find call Description() without a check.
  if (!AVendor) return;
  std::lock_guard<std::mutex> LLock(FLock);
  FVendors.push_back(AVendor);
}

void TDOMVendorList::Remove(TDOMVendor* AVendor) {
  std::lock_guard<std::mutex> LLock(FLock);
  // Takes out the first match only, so a vendor added twice must be removed twice; an unknown
  // pointer changes nothing.
  auto it = std::find(FVendors.begin(), FVendors.end(), AVendor);
  if (it != FVendors.end()) FVendors.erase(it);
}

TDOMVendorList& DOMVendors() {
  // Never destroyed: libraries withdraw their vendors while they unload.
  static TDOMVendorList* LList = new TDOMVendorList();
  return *LList;
}

void RegisterDOMVendor(TDOMVendor* AVendor) { DOMVendors().Add(AVendor); }

void UnRegisterDOMVendor(TDOMVendor* AVendor) { DOMVendors().Remove(AVendor); }

TIntf<IDOMImplementation> GetDOM(const String& AVendorDesc) {
  // The lock is released once Find returns, so the vendor must stay alive until
  // DOMImplementation() has finished.
  TDOMVendor* v = DOMVendors().Find(AVendorDesc);
  if (!v) throw EDOMVendorNotFound(Format(SDOMVendorNotFound, {AVendorDesc}));
  return v->DOMImplementation();
}

KV_EXCEPTION_DEFINITION(EDOMVendorNotFound, u"Xml.Xmldom")

}  // namespace Korvane
