// The reader's prefix bindings.
#include <memory>

#include "uKvSAX.h"
#include "uKvXMLRules_Private.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Namespace bindings

void TKvSAXNamespaceList::Fold(StringView APrefix, String& AKey) {
  AKey.assign(APrefix.data(), APrefix.size());
  for (Char& c : AKey) c = static_cast<Char>(KvXMLFoldPrefix(c));
}

// Puts a binding on top of the chain for its folded prefix: the slot holds the innermost one, and
// Shadowed points to the one it hides.
void TKvSAXNamespaceList::Index(PKvSAXNamespace ABinding) {
  if (!FIndexed) {
    // The first time past a few: those before it too.
    FIndexed = true;
    // FIndexed is set before this loop, or the nested calls would start it again. ABinding is
    // skipped because AddURI has already put it in FList, and indexing it twice would make it
    // shadow itself.
    for (PKvSAXNamespace n : FList)
      if (n != ABinding) Index(n);
  }
  Fold(ABinding->Prefix, FKey);
  PKvSAXNamespace& LSlot = FIndex[FKey];
  ABinding->Shadowed = LSlot;
  LSlot = ABinding;
}

void TKvSAXNamespaceList::AddURI(Integer ALevel, const String& APrefix, const String& AURI) {
  FList.push_back(new TKvSAXNamespace{ALevel, APrefix, AURI});
  // The 17th binding starts the index, which then stays in use until Clear, however short the list
  // gets.
  if (FIndexed || FList.size() > cKvXMLPrefixIndexFrom) [[unlikely]]
    Index(FList.back());
  FOwner->FContentHandler->StartPrefixMapping(APrefix, AURI);
}

PKvSAXNamespace TKvSAXNamespaceList::IndexedNamespace(StringView APrefix) const {
  Fold(APrefix, FKey);
  auto it = FIndex.find(FKey);
  return it == FIndex.end() ? nullptr : it->second;
}

// Right only for the top of a chain. RemoveLevel sees to that by taking bindings from the back.
void TKvSAXNamespaceList::Unindex(PKvSAXNamespace ABinding) {
  Fold(ABinding->Prefix, FKey);
  auto it = FIndex.find(FKey);
  if (ABinding->Shadowed)
    it->second = ABinding->Shadowed;
  else
    FIndex.erase(it);
}

[[gnu::always_inline]] inline PKvSAXNamespace TKvSAXNamespaceList::Lookup(StringView APrefix) const {
  if (FIndexed) [[unlikely]]
    return IndexedNamespace(APrefix);
  // SameText's ASCII folding, inline: this runs for every name.
  auto LSame = [](const String& A, StringView B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
      Char a = A[i], b = B[i];
      if (a == b) continue;
      if (KvXMLFoldPrefix(a) != KvXMLFoldPrefix(b)) return false;
    }
    return true;
  };
  // From the back, so an inner binding wins over an outer one of the same prefix.
  for (auto i = FList.rbegin(); i != FList.rend(); ++i)
    if (LSame((*i)->Prefix, APrefix)) return *i;
  return nullptr;
}

PKvSAXNamespace TKvSAXNamespaceList::GetNamespace(StringView APrefix) const { return Lookup(APrefix); }

String TKvSAXNamespaceList::GetURI(const String& APrefix) const { return URIOf(APrefix); }

const String& TKvSAXNamespaceList::URIOf(StringView APrefix) const {
  static const String LNone;
  PKvSAXNamespace n = Lookup(APrefix);
  return n ? n->URI : LNone;
}

void TKvSAXNamespaceList::RemoveLevel(Integer ALevel) {
  while (!FList.empty() && FList.back()->Level >= ALevel) {
    // Owns the binding until the handler has been given its prefix.
    std::unique_ptr<TKvSAXNamespace> n(FList.back());
    FList.pop_back();
    if (FIndexed) [[unlikely]]
      Unindex(n.get());
    FOwner->FContentHandler->EndPrefixMapping(n->Prefix);
  }
}

// Drops the bindings without calling EndPrefixMapping.
void TKvSAXNamespaceList::Clear() {
  for (PKvSAXNamespace n : FList) delete n;
  FList.clear();
  FIndex.clear();
  FIndexed = false;
}

}  // namespace Korvane
