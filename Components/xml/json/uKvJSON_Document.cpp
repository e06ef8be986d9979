/*
 * Builds, edits and frees a JSON tree whose nodes live either in heap blocks of their own or in
 * pages filled by a loader. A load goes through a quick path for documents, or through a reader
 * whose events drive a handler that adds nodes under a cursor. Owners keep their children in a
 * list, except that a member keeps its single value in a field. Removal detaches a node before
 * freeing it, and a node still referenced through an interface is left to its last release. Paged
 * trees are freed together: a whole load at once if nothing changed, otherwise by a walk.
 */
#include <memory>
#include <type_traits>

#include "uKvJSON.h"
#include "uKvJSON_Private.h"
#include "uKvLoadAccess_Private.h"
#include "uKvXMLUtils.h"
#include "uKvTypes.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Handler

TKvJSONHandler::TKvJSONHandler(TKvJSONReader* AReader, TKvJSONBase* ARoot) : FReader(AReader), FCurrValue(ARoot) {
  // LoadFromStream frees the handler itself after taking it out of the reader. With auto-destroy
  // on, the release of the reader's last reference would free it first.
  SetAutoDestroy(false);
}

HRESULT TKvJSONHandler::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvJSONContentHandler, IKvJSONErrorHandler>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

namespace {
// Raised when an event arrives where the tree has no place for it, such as a value with no open
// container.
[[noreturn]] void RaiseOeps() { throw EKvJSONException(String(_cKvJSONOeps), 0); }
}  // namespace

// Adds a container under the cursor and makes it the cursor. For {"a":[1]} the object becomes the
// document's root, StartMember adds a, the array becomes the value of a, 1 is added to the array,
// and EndContainer climbs from the array past the member back to the object.
void TKvJSONHandler::StartContainer(TKvJSONDataType AType) {
  TKvJSONBase* c = FCurrValue;
  if (!c) RaiseOeps();
  using K = TKvLoadAccess::TJSONKind;
  switch (TKvLoadAccess::KindOf(c)) {
    case K::Document:
      // One root per load: a second top-level value would replace the first.
      if (FRootCreated) RaiseOeps();
      FRootCreated = true;
      FCurrValue = static_cast<TKvJSONDocument*>(c)->CreateRootValue(AType);
      break;
    case K::Array:
      FCurrValue = static_cast<TKvJSONArray*>(c)->AddValue(AType);
      break;
    case K::Object: {
      // StartMember leaves the cursor on the object, so a value belongs to the member added last.
      // An object without members has nowhere to put it.
      TKvJSONMember* m = static_cast<TKvJSONObject*>(c)->LastMember();
      if (!m) RaiseOeps();
      FCurrValue = m->CreateValue(AType);
      break;
    }
    // The cursor is a member only when the load was started on one: the events themselves move it
    // to containers and, on closing, past members.
    case K::Member:
      FCurrValue = static_cast<TKvJSONMember*>(c)->CreateValue(AType);
      break;
    default:
      RaiseOeps();
  }
}

// Adds a member without a value and leaves the cursor on the object; the next StartContainer or
// Value event fills it.
void TKvJSONHandler::StartMember(const KvJSONString& AName) {
  TKvJSONBase* c = FCurrValue;
  if (!c || TKvLoadAccess::KindOf(c) != TKvLoadAccess::TJSONKind::Object)
    throw Exception(String(_cKvJSONInvalidObjectType));
  // Names are decoded like string values, so that writing them back
  // gives the same name.
  static_cast<TKvJSONObject*>(c)->AddMember(KvJSONtoStr(AName, jsString));
}

// Adds a simple value to the open array or to the last member of the open object, without moving
// the cursor. Any other cursor raises, so a simple value at the top level of a document is refused
// on this path.
void TKvJSONHandler::Value(TKvJSONDataType ADataType, const KvJSONString& AValue) {
  TKvJSONBase* c = FCurrValue;
  TKvJSONBase* LTarget = nullptr;
  if (c && TKvLoadAccess::KindOf(c) == TKvLoadAccess::TJSONKind::Object) {
    TKvJSONMember* m = static_cast<TKvJSONObject*>(c)->LastMember();
    if (!m) RaiseOeps();
    LTarget = m->CreateValue(ADataType);
  } else if (c && TKvLoadAccess::KindOf(c) == TKvLoadAccess::TJSONKind::Array)
    LTarget = static_cast<TKvJSONArray*>(c)->AddValue(ADataType);
  else
    RaiseOeps();
  // The cast holds only while ADataType is neither jsObject nor jsArray, since CreateValue and
  // AddValue make containers for those two.
  auto* s = static_cast<TKvJSONSimpleType*>(LTarget);
  // The text alone, as a direct load keeps it: no Variant per value.
  TKvLoadAccess::SetLoadedText(s, KvJSONtoStr(AValue, ADataType));
  // Needed for a member's value, because CreateValue picks the class from the type but does not
  // store the type in a simple node.
  TKvLoadAccess::SetType(s, ADataType);
}

// Moves the cursor to the nearest enclosing object, array or document. It climbs at least one
// step, and it ends at null when the load was started on a node with no such owner above it.
void TKvJSONHandler::EndContainer() {
  if (!FCurrValue) return;
  // Members are passed over: after {"a":[1] the next name must go to the object, not to the member
  // a.
  auto LHolds = [](const TKvJSONBase* ANode) {
    using K = TKvLoadAccess::TJSONKind;
    const K LKind = TKvLoadAccess::KindOf(ANode);
    return LKind == K::Object || LKind == K::Array || LKind == K::Document;
  };
  do {
    FCurrValue = FCurrValue->Owner();
  } while (FCurrValue && !LHolds(FCurrValue));
}

// ---------------------------------------------------------------------------
// Base

void TKvJSONBase::AttachToOwner() {
  // The tree owns the node, so the release of an interface to it must not free it. FreeObject and
  // its relatives turn this on again once the node has left the tree while still referenced.
  SetAutoDestroy(false);
  // Goes through the owner's own InsertObject, so a member takes the node as its value and an
  // object checks that it is a member.
  FOwner->InsertObject(this);
}

// Only a loader puts nodes into pages (TKvLoadAccess); any other node has a
// heap block of its own.
void* TKvJSONBase::operator new(size_t ASize) { return KvTakeNodeBlock(ASize); }

void TKvJSONBase::operator delete(void* APtr, size_t ASize) { TKvLoadAccess::Delete(APtr, ASize); }

// Nodes of a load, built here beside the node classes' vtables so that each
// vtable pointer is stored once, not once per base. A container's list
// follows it in the same block.
template <class T, bool ARoot>
T* TKvLoadAccess::NewJSON(TKvLoadScope& AScope, TKvJSONBase* AOwner) {
  // Only containers get a list. Their block holds the node, then the list, then, for a load's
  // root, the load record.
  constexpr bool LList = std::is_same_v<T, TKvJSONObject> || std::is_same_v<T, TKvJSONArray>;
  static_assert(LList || !ARoot);
  // Rounds the node size up so that the list behind it is aligned; this needs cAlign to be a power
  // of two. With an alignment of 8 and a size of 60, (60 + 7) & ~7 gives 64.
  constexpr size_t LNode = (sizeof(T) + TKvNodePages::cAlign - 1) & ~(TKvNodePages::cAlign - 1);
  using TList = std::vector<TKvJSONBase*>;
  constexpr size_t LRecord = ARoot ? sizeof(TKvJSONLoadRecord) : 0;
  // The largest layout must fit the page allocator's limit, and neither the list nor the record
  // may need stricter alignment than the pages give.
  static_assert(LNode + sizeof(TList) + LRecord <= TKvNodePages::cMaxBlock && alignof(TList) <= TKvNodePages::cAlign);
  static_assert(sizeof(TList) % alignof(TKvJSONLoadRecord) == 0 && alignof(TKvJSONLoadRecord) <= TKvNodePages::cAlign);
  // FreeWholeLoad gives the record's memory back with the pages and runs no destructor on it.
  static_assert(std::is_trivially_destructible_v<TKvJSONLoadRecord>);
  void* LMemory = AScope.Allocate(LList ? LNode + sizeof(TList) + LRecord : sizeof(T));
  T* n = ::new (LMemory) T(nullptr);
  // No interface or other thread reaches it while the load runs; the loader
  // lists it with its owner.
  n->SetAutoDestroyState(radFalse);
  n->DropConstructionCount();
  // The link is set in one direction only. Until the loader also lists the node, a walk from the
  // owner does not find it.
  n->FOwner = AOwner;
  // From here on the node's memory belongs to a page: DropChild sends it to FreeLoaded and the
  // destructor reports its release.
  n->FInPages = true;
  // DestroyObjects frees children only when this flag is set; otherwise it merely empties the
  // list.
  if constexpr (std::is_same_v<T, TKvJSONArray>) n->FDestroyChilds = true;
  if constexpr (LList) {
    // The list object lies in the block, though its element array still comes from the heap. The
    // flag makes the freeing code run the destructor instead of delete.
    n->FObjects = ::new (static_cast<std::byte*>(LMemory) + LNode) TList();
    n->FObjectsInPages = true;
    if constexpr (ARoot) {
      ::new (static_cast<std::byte*>(LMemory) + LNode + sizeof(TList)) TKvJSONLoadRecord();
      // Tells the destructor and FreeLoaded that a record lies behind the list. Set on a node
      // without one, it would make them read past the block.
      n->FLoadRoot = true;
    }
  }
  return n;
}
// The template's body is in this source file, so other units can link only to the forms listed
// here. A root must be an object or an array, as the assertion above demands.
template TKvJSONSimpleType* TKvLoadAccess::NewJSON<TKvJSONSimpleType>(TKvLoadScope&, TKvJSONBase*);
template TKvJSONMember* TKvLoadAccess::NewJSON<TKvJSONMember>(TKvLoadScope&, TKvJSONBase*);
template TKvJSONObject* TKvLoadAccess::NewJSON<TKvJSONObject>(TKvLoadScope&, TKvJSONBase*);
template TKvJSONArray* TKvLoadAccess::NewJSON<TKvJSONArray>(TKvLoadScope&, TKvJSONBase*);
template TKvJSONObject* TKvLoadAccess::NewJSON<TKvJSONObject, true>(TKvLoadScope&, TKvJSONBase*);
template TKvJSONArray* TKvLoadAccess::NewJSON<TKvJSONArray, true>(TKvLoadScope&, TKvJSONBase*);

// Once a change is noted, FreeWholeLoad refuses the load and its nodes are freed one by one.
void TKvJSONBase::NotePagedChange() const { TKvNodePages::Note(this); }

// Children go first, while the node is still whole, then the link from the owner, then the list
// itself. Exceptions from freeing children are handled here, since none may leave a destructor.
TKvJSONBase::~TKvJSONBase() {
  NoteChange();
  try {
    DestroyObjects();
  } catch (...) {
    KvHandleReleaseException();
  }
  // Only a node freed directly still has an owner. DestroyObjects, FreeObject and ReleaseValue
  // clear the link beforehand, which spares a search of the owner's list.
  if (FOwner) {
    TKvJSONBase* LOwner = FOwner;
    FOwner = nullptr;
    LOwner->RemoveObject(this);
  }
  // A list inside the page block must not reach delete: its memory was never a heap block of its
  // own.
  if (FObjectsInPages)
    FObjects->~vector();
  else
    delete FObjects;
  if (FLoadRoot) TKvLoadAccess::DropRecord(this);
  // Last: nothing runs between here and the node's delete.
  if (FInPages) TKvLoadAccess::Releasing();
}

HRESULT TKvJSONBase::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvJSONBase>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

// Always throws, naming the class and the method. That is why methods with a result can end in
// this call without a return.
void TKvJSONBase::NotSupported(const char16_t* AMethod) {
  throw EKvJSONException(_cKvJSONMethodNotSupported, {ClassName(), String(AMethod)}, 9);
}

// Appends, so the list keeps the order of insertion, which Item counts by and WriteToStream
// follows.
void TKvJSONBase::InsertObject(TKvJSONBase* AChild) {
  NoteChange();
  Children().push_back(AChild);
}

// Gives a node without a list an empty one to return by reference. It is shared, so it must stay
// const.
const std::vector<TKvJSONBase*>& TKvJSONBase::NoObjects() {
  static const std::vector<TKvJSONBase*> cNone;
  return cNone;
}

// Only takes the child off the list; clearing its owner and freeing it is up to the caller. A
// child that is not listed is ignored.
void TKvJSONBase::RemoveObject(TKvJSONBase* AChild) {
  NoteChange();
  // The newest child is the usual one to go.
  if (!FObjects) return;
  std::vector<TKvJSONBase*>& LList = *FObjects;
  for (size_t i = LList.size(); i-- > 0;)
    if (LList[i] == AChild) {
      LList.erase(LList.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// Detaches the child from its owner and then frees it. The owner link is cleared before
// RemoveObject, so the child's destructor does not unlink it a second time. AChild must not be
// null.
void TKvJSONBase::FreeObject(TKvJSONBase* AChild) {
  if (AChild->FOwner) {
    TKvJSONBase* LOwner = AChild->FOwner;
    AChild->FOwner = nullptr;
    LOwner->RemoveObject(AChild);
  }
  if (AChild->RefCount() > 0)
    // Held through an interface: the last release frees it.
    AChild->SetAutoDestroy(true);
  else
    AChild->Free();
}

// Takes a child whose owner link is already cleared. Paged nodes are collected rather than freed,
// so that FreeLoaded can release them by the page; APending must therefore be passed to it
// afterwards.
inline void TKvJSONBase::DropChild(TKvJSONBase* AChild, std::vector<TKvJSONBase*>& APending) {
  if (AChild->RefCount() > 0)
    AChild->SetAutoDestroy(true);
  else if (AChild->FInPages)
    APending.push_back(AChild);
  else
    AChild->Free();
}

// Empties the node but leaves it usable. The list is swapped out before any child is freed, so
// code run by a child's destructor finds it empty and cannot shift the entries being walked.
void TKvJSONBase::DestroyObjects() {
  NoteChange();
  if (FDestroyChilds) {
    // Detached from the list as a whole, the last first: each child is
    // freed at once, or at its last release while it is referenced.
    std::vector<TKvJSONBase*> LChildren;
    if (FObjects) LChildren.swap(*FObjects);
    std::vector<TKvJSONBase*> LPending;
    for (size_t i = LChildren.size(); i-- > 0;) {
      TKvJSONBase* c = LChildren[i];
      // A child that now has another owner belongs to that tree and is left alone.
      if (c->FOwner != this) continue;
      c->FOwner = nullptr;
      DropChild(c, LPending);
    }
    // Runs after the loop, once every child that goes with the tree has been collected.
    FreeLoaded(LPending);
  }
  if (FObjects) FObjects->clear();
  ChildrenCleared();
}

// Frees paged trees without recursion and without running the paged nodes' destructors, so deep
// nesting costs heap frames and not call stack. The nodes passed in must be detached, paged and
// unreferenced, as DropChild leaves them. If {"a":1,"b":2} is walked and lies in one page, the
// order is object, a, 1, b, 2, and the page gets a single Release(5).
void TKvJSONBase::FreeLoaded(std::vector<TKvJSONBase*>& APending) {
  if (APending.empty()) return;
  // Pages are told in runs: the nodes of one subtree were made one after
  // another, mostly in the same page. Texts a load kept elsewhere (names
  // shared by many members, made in an early page) run apart, or each
  // member would end both runs.
  struct TRun {
    TKvNodePages::TPage* Page = nullptr;
    size_t Count = 0;
    void Add(void* ABlock, size_t ASize) {
      // Done before the block is counted, because the page may go as soon as its last block is
      // released. The size serves only this macro; texts pass 0.
      KV_NODEPAGES_POISON(ABlock, ASize);
      TKvNodePages::TPage* p = TKvNodePages::PageOf(ABlock);
      // A page hears of its blocks when the run moves on. Blocks from pages P, P, Q give P a
      // Release(2) when Q turns up and Q a Release(1) at End.
      if (p != Page) {
        if (Page) Page->Release(Count);
        Page = p;
        Count = 0;
      }
      ++Count;
    }
    // Must follow the last Add, or the final run is never told. Count can stay as it is: the next
    // Add finds Page null and resets it.
    void End() {
      if (Page) Page->Release(Count);
      Page = nullptr;
    }
  };
  TRun LNodes;
  TRun LTexts;
  auto LRelease = [&](void* ANode, size_t ASize) { LNodes.Add(ANode, ASize); };
  // Text left in the holder's own page goes with it; text the load kept
  // in another page counts there.
  auto ClearLoaded = [&](TKvJSONText& AText) {
    if (TKvLoadAccess::InHoldersPage(AText)) return;
    if (const std::byte* b = TKvLoadAccess::LoadedBlock(AText)) {
      LTexts.Add(const_cast<std::byte*>(b), 0);
      return;
    }
    // What is left has memory of its own outside the pages. No destructor runs for the node, so it
    // has to be freed here.
    AText.Clear();
  };
  // A node that goes with its tree keeps its stale links: nothing reads
  // them again, and not writing them spares the tree's cache lines.
  // One that does not go with it (held by an interface, or made outside
  // the pages) is detached and freed or left to its last release.
  auto LDrop = [&](TKvJSONBase* AChild) {
    AChild->FOwner = nullptr;
    if (AChild->RefCount() > 0)
      AChild->SetAutoDestroy(true);
    else
      AChild->Free();
  };
  // Both conditions matter: a heap node is not part of any page's count, and a referenced node
  // must outlive the tree.
  auto LGoesWithTree = [](TKvJSONBase* ANode) { return ANode->FInPages && ANode->RefCount() == 0; };
  // A container's children are taken from its list in order, each read
  // and checked in its turn: reading them all when the container came,
  // last first, missed the cache once for each and again when the walk
  // reached it. The list leaves the container, whose block may go with
  // its page meanwhile, and goes when its last child has been taken.
  struct TFrame {
    std::vector<TKvJSONBase*> List;
    size_t Next;
    // Kept only to compare with a child's FOwner. The container's block may already be released,
    // so this pointer must not be followed.
    TKvJSONBase* Owner;
  };
  // Holds one frame for each container still being walked, so its depth follows the nesting of the
  // tree.
  std::vector<TFrame> LFrames;
  TKvJSONBase* n = nullptr;
  for (;;) {
    // The next node is the value of the member just handled, else the next child of the innermost
    // open container, else a pending tree.
    if (!n) {
      if (!LFrames.empty()) {
        TFrame& f = LFrames.back();
        if (f.Next == f.List.size()) {
          LFrames.pop_back();
          continue;
        }
        TKvJSONBase* c = f.List[f.Next++];
        // Large trees are far bigger than the caches.
        if (f.Next < f.List.size()) __builtin_prefetch(f.List[f.Next]);
        // Listed here but owned elsewhere by now, so it is not ours to free.
        if (c->FOwner != f.Owner) continue;
        if (!LGoesWithTree(c)) {
          LDrop(c);
          continue;
        }
        n = c;
      } else if (!APending.empty()) {
        // Reached only when no container is open, so a root is tried as a whole load between trees
        // and never in the middle of one.
        n = APending.back();
        APending.pop_back();
        if (n->FLoadRoot) {
          // The runs told first: none may end in pages freed here.
          LNodes.End();
          LTexts.End();
          if (FreeWholeLoad(n)) {
            // The root is gone together with its pages; clearing n makes the loop fetch another
            // node.
            n = nullptr;
            continue;
          }
        }
      } else
        break;
    }
    TKvJSONBase* LNext = nullptr;
    switch (n->FNodeKind) {
      case TNodeKind::Simple: {
        auto* v = static_cast<TKvJSONSimpleType*>(n);
        // The text is read before the node is released, since it is a field inside the block that
        // gets poisoned.
        ClearLoaded(v->FText);
        LRelease(v, sizeof(TKvJSONSimpleType));
        break;
      }
      case TNodeKind::Member: {
        // FValue and its owner are read before the member is released below. A value that no
        // longer points back to this member is left alone.
        auto* m = static_cast<TKvJSONMember*>(n);
        // The value follows its member in the pages: it comes next.
        if (TKvJSONBase* v = m->FValue; v && v->FOwner == m) {
          if (LGoesWithTree(v))
            LNext = v;
          else
            LDrop(v);
        }
        ClearLoaded(m->FName);
        LRelease(m, sizeof(TKvJSONMember));
        break;
      }
      case TNodeKind::Object:
      case TNodeKind::Array: {
        // Its record, in its block, goes with it.
        if (n->FLoadRoot) TKvLoadAccess::DropRecord(n);
        if (n->FObjects) {
          // Moving the list out keeps the children reachable after the container's block is
          // released; the emptied list is then disposed of in the way it was made.
          if (!n->FObjects->empty()) LFrames.push_back({std::move(*n->FObjects), 0, n});
          if (n->FObjectsInPages)
            n->FObjects->~vector();
          else
            delete n->FObjects;
        }
        LRelease(n, n->FNodeKind == TNodeKind::Object ? sizeof(TKvJSONObject) : sizeof(TKvJSONArray));
        break;
      }
      default:
        // Only the kinds above are made in pages.
        n->Free();
        break;
    }
    n = LNext;
  }
  LNodes.End();
  LTexts.End();
}

// Frees a complete, unchanged load without visiting its nodes. False means nothing was touched and
// the caller must walk the tree; true means ARoot itself is gone and must not be used again.
bool TKvJSONBase::FreeWholeLoad(TKvJSONBase* ARoot) {
  TKvJSONLoadRecord* r = TKvLoadAccess::RecordOf(ARoot);
  // A load that did not end whole has no shared state.
  if (!r->Shared) return false;
  // Any change since the load (a node edited, moved, freed or held through
  // an interface) was noted: then the pages may hold more or less than the
  // tree, and the walk decides node by node. The record's pages are all
  // there until then: a page only goes when what lives in it does.
  if (!TKvNodePages::Unchanged(r->Shared)) return false;
  // What the nodes own outside the pages, then the pages with the nodes.
  TKvNodePages::TShared* LShared = r->Shared;
  TKvJSONLoadRecord::TChunk* LOwned = r->Owned;
  TKvNodePages::TPage* LPages = r->Pages;
  // The counts are checked before anything goes: a change that was not
  // noted leaves the tree to the walk.
  if (!TKvNodePages::CountsAsLeft(LPages)) return false;
  using TList = std::vector<TKvJSONBase*>;
  // An item is the address of a field with a flag bit that tells texts from lists. The flag is
  // masked off to get the address back, which relies on that bit being zero in the address itself.
  auto LField = [](uintptr_t AItem) { return reinterpret_cast<void*>(AItem & ~TKvJSONLoadRecord::cText); };
  // The fields lie far apart in the pages, and each list's heap block
  // elsewhere again: both are fetched ahead, the field first.
  constexpr size_t cAhead = 16;
  for (TKvJSONLoadRecord::TChunk* c = LOwned; c; c = c->Next) {
    const size_t n = c->Count;
    for (size_t i = 0; i < n; ++i) {
      // Item 24, for example, has its field fetched at i = 8 and, if it is a list, the list's heap
      // data at i = 16, so both should be at hand when i reaches 24.
      if (i + cAhead < n) __builtin_prefetch(LField(c->Items[i + cAhead]));
      if (i + cAhead / 2 < n && !(c->Items[i + cAhead / 2] & TKvJSONLoadRecord::cText))
        __builtin_prefetch(static_cast<TList*>(LField(c->Items[i + cAhead / 2]))->data());
      const uintptr_t LItem = c->Items[i];
      // Only the heap memory behind a field is freed here. Destroying a list frees its array of
      // pointers, not the child nodes, which go with the pages.
      if (LItem & TKvJSONLoadRecord::cText)
        static_cast<TKvJSONText*>(LField(LItem))->Clear();
      else
        static_cast<TList*>(LField(LItem))->~TList();
    }
  }
  TKvNodePages::FreeAll(LPages);
  TKvNodePages::ReleaseShared(LShared);
  return true;
}

// Starts with the node itself, so a document returns itself. A node whose chain of owners reaches
// no document raises.
TKvJSONDocument* TKvJSONBase::Document() {
  for (TKvJSONBase* n = this; n; n = n->FOwner)
    if (auto* d = dynamic_cast<TKvJSONDocument*>(n)) return d;
  throw EInvalidCast(String(u"Invalid class typecast"));
}

// From here on stand the defaults for operations a node kind does not support. A kind that
// supports one overrides it; elsewhere the call raises with the class and method name.
KvJSONString TKvJSONBase::GetName() { NotSupported(u"GetName"); }
void TKvJSONBase::SetName(const KvJSONString&) { NotSupported(u"SetName"); }
TKvJSONBase* TKvJSONBase::GetValueObj() { NotSupported(u"GetValue"); }
void TKvJSONBase::SetValue(TKvJSONBase*) { NotSupported(u"SetValue"); }
Integer TKvJSONBase::Count() { NotSupported(u"Count"); }
TKvJSONBase* TKvJSONBase::Item(Integer) { NotSupported(u"Item"); }

bool TKvJSONBase::GetAsBoolean() { NotSupported(u"GetAsBoolean"); }
double TKvJSONBase::GetAsDouble() { NotSupported(u"GetAsDouble"); }
Integer TKvJSONBase::GetAsInteger() { NotSupported(u"GetAsInteger"); }
Int64 TKvJSONBase::GetAsLargeInt() { NotSupported(u"GetAsLargeInt"); }
String TKvJSONBase::GetAsString() { NotSupported(u"GetAsString"); }
Variant TKvJSONBase::GetAsVariant() { NotSupported(u"GetAsVariant"); }
TValue TKvJSONBase::GetAsValue() { NotSupported(u"GetAsValue"); }
TKvJSONObject* TKvJSONBase::GetAsObject() {
  // Both the stored type and the class must agree before the node is handed out as an object.
  if (FJSONType == jsObject)
    if (auto* o = dynamic_cast<TKvJSONObject*>(this)) return o;
  NotSupported(u"GetAsObject");
}
TKvJSONArray* TKvJSONBase::GetAsArray() {
  if (FJSONType == jsArray)
    if (auto* a = dynamic_cast<TKvJSONArray*>(this)) return a;
  NotSupported(u"GetAsArray");
}
void TKvJSONBase::SetAsBoolean(bool) { NotSupported(u"SetAsBoolean"); }
void TKvJSONBase::SetAsDouble(double) { NotSupported(u"SetAsDouble"); }
void TKvJSONBase::SetAsInteger(Integer) { NotSupported(u"SetAsInteger"); }
void TKvJSONBase::SetAsString(const String&) { NotSupported(u"SetAsString"); }
void TKvJSONBase::SetAsLargeInt(Int64) { NotSupported(u"SetAsLargeInt"); }
void TKvJSONBase::SetAsVariant(const Variant&) { NotSupported(u"SetAsVariant"); }
void TKvJSONBase::SetAsValue(const TValue&) { NotSupported(u"SetAsValue"); }

TKvJSONMember* TKvJSONBase::FindMember(const KvJSONString&, bool) { NotSupported(u"FindMember"); }
// On a kind without its own FindMember this raises instead of returning false.
bool TKvJSONBase::HasMember(const KvJSONString& AName, bool ACaseInsensitive) {
  return FindMember(AName, ACaseInsensitive) != nullptr;
}
TKvJSONMember* TKvJSONBase::GetMember(const KvJSONString&, TKvJDOCSelectOptions) { NotSupported(u"Member"); }
TKvJSONMember* TKvJSONBase::AddMember(const KvJSONString&) { NotSupported(u"AddMember"); }
TKvJSONMember* TKvJSONBase::AddMember(const KvJSONString&, TKvJSONDataType) { NotSupported(u"AddMember"); }
TKvJSONMember* TKvJSONBase::AddMember(const KvJSONString&, TKvJSONSimpleDataType, const KvJSONString&) {
  NotSupported(u"AddMember");
}
TKvJSONMember* TKvJSONBase::AddMember(const KvJSONString&, const Variant&) { NotSupported(u"AddMember"); }
void TKvJSONBase::DeleteMember(Integer) { NotSupported(u"DeleteMember"); }
void TKvJSONBase::RemoveMember(TKvJSONMember*) { NotSupported(u"RemoveMember"); }

TKvJSONBase* TKvJSONBase::AddValue(TKvJSONDataType) { NotSupported(u"AddValue"); }
TKvJSONBase* TKvJSONBase::AddValue(TKvJSONSimpleDataType, const KvJSONString&) { NotSupported(u"AddValue"); }
TKvJSONBase* TKvJSONBase::AddValue(const Variant&) { NotSupported(u"AddValue"); }
void TKvJSONBase::DeleteValue(Integer) { NotSupported(u"DeleteValue"); }
void TKvJSONBase::RemoveValue(TKvJSONBase*) { NotSupported(u"RemoveValue"); }

namespace {

// Lets unique_ptr end objects through Free, the way this class library disposes of them, also when
// an exception passes.
struct TObjFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

}  // namespace

// Writes through a UTF-16 stream (code page 1200), so the characters need no narrower code page on
// the way to the result.
KvJSONString TKvJSONBase::GetAsJSON() {
  std::unique_ptr<TKvStringStream, TObjFree> s(TKvStringStream::Create(1200, 16));
  WriteToStream(s.get(), false, 0, false);
  return s->AsWidestring();
}

KvJSONString TKvJSONBase::GetFormattedJSON() {
  std::unique_ptr<TKvStringStream, TObjFree> s(TKvStringStream::Create(1200, 16));
  WriteToStream(s.get(), true, 0, false);
  return s->AsWidestring();
}

// Replaces the content from text. Code page 1200 is refused by QuickLoadable, so this goes through
// the reader and the handler even for a document.
void TKvJSONBase::SetAsJSON(const KvJSONString& AValue) {
  if (AValue.empty()) {
    DestroyObjects();
    return;
  }
  std::unique_ptr<TKvStringStream, TObjFree> s(TKvStringStream::CreateEx(AValue));
  LoadFromStream(s.get(), 1200, false);
}

void TKvJSONBase::LoadFromStream(TStream* AStream) {
  Word LCodePage = KvGetCodePage(AStream);
  LoadFromStream(AStream, LCodePage, false);
}

namespace {
// Text the reader takes as UTF-8, in memory or in a file (which can be read
// twice).
bool QuickLoadable(TStream* AStream, Word ACodePage) {
  if (ACodePage != 65001) {
    if (ACodePage == 1200 || ACodePage == 1201 || ACodePage == 12000 || ACodePage == 12001) return false;
    if (KvGetCodePageMaxCharSize(ACodePage) > 1) return false;
  }
  // The quick load may decline the text, and the reader then has to parse the same bytes, so the
  // stream must allow a second read.
  return dynamic_cast<TKvMemoryStream*>(AStream) || dynamic_cast<TMemoryStream*>(AStream) ||
         dynamic_cast<TFileStream*>(AStream);
}
}  // namespace

// Tries the quick load for a document and otherwise parses with the reader, whose events the
// handler turns into nodes under this one.
void TKvJSONBase::LoadFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded) {
  // Nothing left to read (also after a byte-order mark): an empty node.
  if (AStream->Size() - AStream->Position() <= 0) {
    DestroyObjects();
    return;
  }
  // The kind test also makes the cast to TKvJSONDocument below valid. Form-encoded text goes to
  // its own reader.
  if (!AIsUrlFormEncoded && FNodeKind == TNodeKind::Document && QuickLoadable(AStream, ACodePage)) {
    const Int64 LStart = AStream->Position();
    size_t LCount;
    TBytes LBytes;
    const Byte* LData = KvStreamRestBytes(AStream, LCount, LBytes);
    if (KvJSONQuickLoad(static_cast<TKvJSONDocument*>(this), LData, LCount)) {
      // Leaves the stream at the end of the bytes taken, as a caller expects after a read.
      AStream->SetPosition(LStart + static_cast<Int64>(LCount));
      return;
    }
  }
  TKvJSONReader* r = AIsUrlFormEncoded ? TKvFormURLEncodedJSONReader::Create() : TKvJSONReader::Create();
  TKvJSONHandler* h = TKvJSONHandler::Create(r, this);
  try {
    r->SetContentHandler(h);
    r->SetErrorHandler(h);
    r->ParseStream(AStream, ACodePage, String());
  } catch (...) {
    r->SetContentHandler(nullptr);
    r->SetErrorHandler(nullptr);
    h->Free();
    r->Free();
    throw;
  }
  r->SetContentHandler(nullptr);
  r->SetErrorHandler(nullptr);
  h->Free();
  r->Free();
}

// Passes the depth on unchanged: a node that writes only its children adds no level of
// indentation.
void TKvJSONBase::WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) {
  for (TKvJSONBase* c : Objects()) c->WriteToStream(AStream, AFormatted, ADepth, AAddLeadingSpace);
}

// The Intf methods wrap the plain ones for callers that work with interfaces. While such an
// interface is held, removing the node from the tree does not free it.
TIntf<IKvJSONObject> TKvJSONBase::GetAsObjectIntf() { return TIntf<IKvJSONObject>(GetAsObject()); }
TIntf<IKvJSONArray> TKvJSONBase::GetAsArrayIntf() { return TIntf<IKvJSONArray>(GetAsArray()); }
TIntf<IKvJSONBase> TKvJSONBase::GetValueIntf() { return TIntf<IKvJSONBase>(GetValueObj()); }
// Adds the member if it is missing, so this lookup can change the object.
TIntf<IKvJSONMember> TKvJSONBase::GetMemberExIntf(const KvJSONString& AName) {
  return TIntf<IKvJSONMember>(GetMember(AName, {jsoCreate}));
}
TIntf<IKvJSONBase> TKvJSONBase::GetItemIntf(Integer AIndex) { return TIntf<IKvJSONBase>(Item(AIndex)); }
TIntf<IKvJSONMember> TKvJSONBase::FindMemberIntf(const KvJSONString& AName, bool ACaseInsensitive) {
  return TIntf<IKvJSONMember>(FindMember(AName, ACaseInsensitive));
}
TIntf<IKvJSONMember> TKvJSONBase::GetMemberIntf(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) {
  return TIntf<IKvJSONMember>(GetMember(AName, AOptions));
}

// ---------------------------------------------------------------------------
// Simple value


HRESULT TKvJSONSimpleType::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvJSONSimpleType, IKvJSONBase>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

void TKvJSONText::Assign(std::u16string_view AText) {
  // Copied before the old text goes: AText may be part of it. An empty
  // text stays set.
  Char* LData = new Char[AText.empty() ? 1 : AText.size()];
  std::copy(AText.begin(), AText.end(), LData);
  Clear();
  FData = LData;
  FSize = static_cast<uint32_t>(AText.size());
  FMode = TMode::Owned;
}

// Gives a stored Variant as it is, text as a string Variant, and Null for a node that was never
// set. It stores nothing, so reading this way leaves a loaded node unchanged.
Variant TKvJSONSimpleType::Val() const {
  if (Variant* v = FText.GetVariant()) return *v;
  if (FText.IsSet()) return Variant(FText.Str());
  return Variant::Null();
}

// Returns a reference, so the Variant has to live in the node: the first call replaces the text
// with one. Despite the const this is a change and is noted, because the new heap memory is
// unknown to the load's record.
const Variant& TKvJSONSimpleType::Value() const {
  Variant* v = FText.GetVariant();
  if (!v) {
    NoteChange();
    std::unique_ptr<Variant> LNew(new Variant(Val()));
    // The pointer is kept before ownership passes to FText, because release leaves LNew empty.
    v = LNew.get();
    FText.TakeVariant(LNew.release());
  }
  return *v;
}

// Stores the value only; callers set FJSONType to match. An existing Variant is reused, otherwise
// the new one is complete before the old text is given up.
void TKvJSONSimpleType::SetVal(const Variant& AValue) {
  NoteChange();
  if (Variant* v = FText.GetVariant())
    *v = AValue;
  else {
    std::unique_ptr<Variant> LNew(new Variant(AValue));
    FText.TakeVariant(LNew.release());
  }
}

void TKvJSONSimpleType::SetLoadedText(std::u16string_view AText) {
  NoteChange();
  FText.Assign(AText);
}

// Keeps the text as given under the stated type, without checking that it fits. A number set from
// "1.50" therefore stays "1.50".
void TKvJSONSimpleType::SetText(TKvJSONDataType AType, const KvJSONString& AText) {
  SetVal(Variant(AText));
  FJSONType = AType;
}

bool TKvJSONSimpleType::GetAsBoolean() { return KvVarToBool(Val(), false, false); }
double TKvJSONSimpleType::GetAsDouble() { return KvVarToDouble(Val(), 0, false); }
Integer TKvJSONSimpleType::GetAsInteger() { return KvVarToInt(Val(), 0, false); }
Int64 TKvJSONSimpleType::GetAsLargeInt() { return KvVarToInt64(Val(), 0, false); }

// Text comes back exactly as stored, whatever the type, so a loaded number keeps its spelling.
// Only a Variant that is not a string is formatted, according to the node's type.
String TKvJSONSimpleType::GetAsString() {
  if (HasText()) return FText.Str();
  const Variant LValue = Val();
  if (VarIsStr(LValue)) return VarToStr(LValue);
  switch (FJSONType) {
    case jsNull:
      return String();
    case jsString:
      // JSON has no date type, so a date in a string node is written in its XML form.
      return TKvTypes::VarMainTypeKind(LValue) == mtkDateTime ? KvDateTimeToXML(KvVarToDate(LValue, TDateTime(0), false), tzfNA) : VarToStr(LValue);
    case jsNumber:
      return KvVarToJSON(LValue);
    case jsBool:
      return KvVarToBool(LValue, false, false) ? u"true" : u"false";
    default:
      throw EKvJSONException(String(_cKvJSONUnexpectedType), 6);
  }
}

// The setters store the value first and the type after it, so an exception while storing leaves
// the old type in place.
void TKvJSONSimpleType::SetAsBoolean(bool AValue) {
  SetVal(Variant(AValue));
  FJSONType = jsBool;
}
void TKvJSONSimpleType::SetAsDouble(double AValue) {
  SetVal(Variant(AValue));
  FJSONType = jsNumber;
}
void TKvJSONSimpleType::SetAsInteger(Integer AValue) {
  SetVal(Variant(static_cast<int32_t>(AValue)));
  FJSONType = jsNumber;
}
void TKvJSONSimpleType::SetAsString(const String& AValue) {
  SetVal(Variant(AValue));
  FJSONType = jsString;
}
void TKvJSONSimpleType::SetAsLargeInt(Int64 AValue) {
  SetVal(Variant(static_cast<long long>(AValue)));
  FJSONType = jsNumber;
}
void TKvJSONSimpleType::SetAsVariant(const Variant& AValue) {
  SetVal(AValue);
  TKvJSONDataType t = KvVarTypeToJSONType(AValue);
  // A simple node cannot have the type of an array, so only the type becomes jsNull; the Variant
  // is kept as given.
  FJSONType = t == jsArray ? jsNull : t;
}

// Dates map to strings. Kinds that are not listed, an empty Variant among them, map to jsNull.
TKvJSONDataType KvVarTypeToJSONType(const Variant& AValue) {
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger:
    case mtkFloat:
      return jsNumber;
    case mtkString:
    case mtkDateTime:
      return jsString;
    case mtkBoolean:
      return jsBool;
    case mtkArray:
      return jsArray;
    default:
      return jsNull;
  }
}

// ---------------------------------------------------------------------------
// Member

HRESULT TKvJSONMember::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvJSONMember, IKvJSONBase>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}


// The value sits in FValue and not in the child list, so the base destructor's DestroyObjects
// would not find it; it has to go here.
TKvJSONMember::~TKvJSONMember() {
  try {
    ReleaseValue();
  } catch (...) {
    KvHandleReleaseException();
  }
}

void TKvJSONMember::InsertObject(TKvJSONBase* AChild) {
  // CreateValue frees the value before it makes the next one.
  Assert(FValue == nullptr || FValue == AChild, u"A member holds one value");
  NoteChange();
  FValue = AChild;
}

// Called when the value is detached or destroyed, so that FValue does not keep pointing to a freed
// node. Any other node is ignored.
void TKvJSONMember::RemoveObject(TKvJSONBase* AChild) {
  NoteChange();
  if (AChild == FValue) FValue = nullptr;
}

// FValue is cleared before the value is freed, so nothing run by its destructor can reach it
// through the member.
void TKvJSONMember::ReleaseValue() {
  TKvJSONBase* v = FValue;
  if (!v) return;
  NoteChange();
  FValue = nullptr;
  if (v->FOwner != this) return;
  v->FOwner = nullptr;
  if (v->RefCount() > 0)
    v->SetAutoDestroy(true);
  else
    v->Free();
}

TKvJSONBase* TKvJSONMember::CreateValue(TKvJSONDataType AValueType) {
  // FreeObject detaches the old value through RemoveObject, which empties FValue; otherwise the
  // check in InsertObject would fail. Pointers to the old value end here unless an interface holds
  // it.
  if (FValue) FreeObject(FValue);
  TKvJSONBase* v;
  if (AValueType == jsObject)
    v = TKvJSONObject::Create(this);
  else if (AValueType == jsArray)
    v = TKvJSONArray::Create(this);
  else
    v = TKvJSONSimpleType::Create(this);
  FValue = v;
  return v;
}

TIntf<IKvJSONBase> TKvJSONMember::CreateValueIntf(TKvJSONDataType AType) {
  return TIntf<IKvJSONBase>(CreateValue(AType));
}

TKvJSONBase* TKvJSONMember::AddValue(TKvJSONDataType AValueType) {
  // A member without a value takes one; otherwise only arrays add values.
  if (!FValue) return CreateValue(AValueType);
  NotSupported(u"AddValue");
}

// A missing value raises just like an object or array does, because dynamic_cast of null gives
// null. AMethod is the name the error shows.
TKvJSONSimpleType* TKvJSONMember::SimpleValue(const char16_t* AMethod) {
  if (auto* s = dynamic_cast<TKvJSONSimpleType*>(FValue)) return s;
  NotSupported(AMethod);
}

bool TKvJSONMember::GetAsBoolean() { return SimpleValue(u"GetAsBoolean")->GetAsBoolean(); }
double TKvJSONMember::GetAsDouble() { return SimpleValue(u"GetAsDouble")->GetAsDouble(); }
Integer TKvJSONMember::GetAsInteger() { return SimpleValue(u"GetAsInteger")->GetAsInteger(); }
Int64 TKvJSONMember::GetAsLargeInt() { return SimpleValue(u"GetAsLargeInt")->GetAsLargeInt(); }
String TKvJSONMember::GetAsString() { return SimpleValue(u"GetAsString")->GetAsString(); }
Variant TKvJSONMember::GetAsVariant() { return SimpleValue(u"GetAsVariant")->GetAsVariant(); }

TKvJSONObject* TKvJSONMember::GetAsObject() {
  // Reading a member without a value as an object creates an empty one, so this call can change
  // the tree.
  if (!FValue) return static_cast<TKvJSONObject*>(CreateValue(jsObject));
  if (FValue->FJSONType == jsObject)
    if (auto* o = dynamic_cast<TKvJSONObject*>(FValue)) return o;
  NotSupported(u"GetAsObject");
}

TKvJSONArray* TKvJSONMember::GetAsArray() {
  // Creates an empty array in the same way when there is no value yet.
  if (!FValue) return static_cast<TKvJSONArray*>(CreateValue(jsArray));
  if (FValue->FJSONType == jsArray)
    if (auto* a = dynamic_cast<TKvJSONArray*>(FValue)) return a;
  NotSupported(u"GetAsArray");
}

// The setters make a missing value first but do not replace a container: if the member holds an
// object or array, SimpleValue raises and the tree stays as it was.
void TKvJSONMember::SetAsBoolean(bool AValue) {
  if (!FValue) CreateValue(jsBool);
  SimpleValue(u"SetAsBoolean")->SetAsBoolean(AValue);
}
void TKvJSONMember::SetAsDouble(double AValue) {
  if (!FValue) CreateValue(jsNumber);
  SimpleValue(u"SetAsDouble")->SetAsDouble(AValue);
}
void TKvJSONMember::SetAsInteger(Integer AValue) {
  if (!FValue) CreateValue(jsNumber);
  SimpleValue(u"SetAsInteger")->SetAsInteger(AValue);
}
void TKvJSONMember::SetAsString(const String& AValue) {
  if (!FValue) CreateValue(jsString);
  SimpleValue(u"SetAsString")->SetAsString(AValue);
}
void TKvJSONMember::SetAsLargeInt(Int64 AValue) {
  if (!FValue) CreateValue(jsNumber);
  SimpleValue(u"SetAsLargeInt")->SetAsLargeInt(AValue);
}
void TKvJSONMember::SetAsVariant(const Variant& AValue) {
  if (!FValue) CreateValue(KvVarTypeToJSONType(AValue));
  SimpleValue(u"SetAsVariant")->SetAsVariant(AValue);
}

// ---------------------------------------------------------------------------
// Object


HRESULT TKvJSONObject::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvJSONObject, IKvJSONBase>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

void TKvJSONObject::InsertObject(TKvJSONBase* AChild) {
  // FindMember and LastMember treat the children as members by static_cast, which rests on this
  // rule.
  Assert(AChild->FNodeKind == TNodeKind::Member, u"Only members can be added to an object");
  TKvJSONBase::InsertObject(AChild);
}

// The base takes the child off the list first, so the back of the list is then the new last
// member: removing c from a, b, c leaves b.
void TKvJSONObject::RemoveObject(TKvJSONBase* AChild) {
  TKvJSONBase::RemoveObject(AChild);
  if (AChild == FLastMember) FLastMember = Objects().empty() ? nullptr : static_cast<TKvJSONMember*>(Objects().back());
}

// Collects member names on the way up and writes them from the outermost in. For {"a":{"b":{}}}
// the innermost object collects b, a and gives "#/a/b"; the root gives "#/". Array positions do
// not appear, so an object in the array a gives "#/a".
KvJSONString TKvJSONObject::Path() {
  std::vector<TKvJSONMember*> LNames;
  for (TKvJSONBase* n = FOwner; n; n = n->Owner())
    if (auto* m = dynamic_cast<TKvJSONMember*>(n)) LNames.push_back(m);
  String LResult = u"#/";
  for (size_t i = LNames.size(); i-- > 0;) {
    LResult += LNames[i]->GetName();
    if (i > 0) LResult += u'/';
  }
  return LResult;
}

TKvJSONBase* TKvJSONObject::Item(Integer AIndex) {
  // Valid indexes run from 0 to Count() - 1. The test precedes the use of FObjects, which may be
  // null in an object without members.
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return (*FObjects)[static_cast<size_t>(AIndex)];
}

namespace {
bool SameASCIIText(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    Char a = A[i], b = B[i];
    // Lower case lies 32 above upper case in ASCII: u'a' is 97 and becomes 65, u'A'. Letters
    // outside ASCII must match exactly.
    if (a >= u'a' && a <= u'z') a -= 32;
    if (b >= u'a' && b <= u'z') b -= 32;
    if (a != b) return false;
  }
  return true;
}
}  // namespace

// Searches from the front, so the first of several equal names wins. The result is null when none
// matches.
TKvJSONMember* TKvJSONObject::FindMember(const KvJSONString& AName, bool ACaseInsensitive) {
  for (TKvJSONBase* c : Objects()) {
    auto* m = static_cast<TKvJSONMember*>(c);
    if (ACaseInsensitive ? SameASCIIText(m->FName.View(), AName) : m->FName.View() == AName) return m;
  }
  return nullptr;
}

// With both jsoCreate and jsoRaise set, a missing member is created and nothing is raised. With
// neither, the result is null.
TKvJSONMember* TKvJSONObject::GetMember(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) {
  if (TKvJSONMember* m = FindMember(AName, AOptions.Contains(jsoCaseInsensitive))) return m;
  if (AOptions.Contains(jsoCreate)) return AddMember(AName);
  if (AOptions.Contains(jsoRaise)) throw EKvJSONException(_cKvJSONNoMember, {AName}, 5);
  return nullptr;
}

// Does not look for an existing name: adding a twice gives two members, of which FindMember
// returns the first. Create lists the member with this object, so no insertion is needed here.
TKvJSONMember* TKvJSONObject::AddMember(const KvJSONString& AName) {
  auto* m = TKvJSONMember::Create(this);
  m->FName.Assign(AName);
  // The handler gives the next value to this member.
  FLastMember = m;
  return m;
}

TKvJSONMember* TKvJSONObject::AddMember(const KvJSONString& AName, TKvJSONDataType AValueType) {
  TKvJSONMember* m = AddMember(AName);
  m->CreateValue(AValueType);
  return m;
}

TKvJSONMember* TKvJSONObject::AddMember(const KvJSONString& AName, TKvJSONSimpleDataType AValueType,
                                        const KvJSONString& AValue) {
  // Refused before anything is added.
  if (AValueType > jsBool) throw EInvalidCast(String(u"Invalid class typecast"));
  TKvJSONMember* m = AddMember(AName, AValueType);
  static_cast<TKvJSONSimpleType*>(m->FValue)->SetText(AValueType, AValue);
  return m;
}

// Simple values are turned into text here, unlike in the array's AddValue, which keeps the Variant
// itself.
TKvJSONMember* TKvJSONObject::AddMember(const KvJSONString& AName, const Variant& AValue) {
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger:
      // 64-bit values whole.
      return AddMember(AName, jsNumber, IntToStr(KvVarToInt64(AValue, 0, false)));
    case mtkFloat:
      return AddMember(AName, jsNumber, KvDoubleToXML(KvVarToDouble(AValue, 0, false)));
    case mtkString:
      return AddMember(AName, jsString, VarToStr(AValue));
    case mtkBoolean:
      return AddMember(AName, jsBool, KvVarToBool(AValue, false, false) ? u"true" : u"false");
    case mtkDateTime:
      return AddMember(AName, jsString, KvDateTimeToXML(KvVarToDate(AValue, TDateTime(0), false), tzfNA));
    case mtkArray: {
      TKvJSONMember* m = AddMember(AName, jsArray);
      auto* a = static_cast<TKvJSONArray*>(m->FValue);
      // Both bounds are included, so bounds 1 to 3 add three values, and an empty array adds none.
      // Elements that are arrays themselves are nested by AddValue.
      for (Integer i = VarArrayLowBound(AValue, 1); i <= VarArrayHighBound(AValue, 1); ++i) a->AddValue(AValue[i]);
      return m;
    }
    default:
      return AddMember(AName, jsNull, KvVarToStr(AValue, String(), false));
  }
}

// Item raises on a bad index before anything is freed.
void TKvJSONObject::DeleteMember(Integer AIndex) { FreeObject(Item(AIndex)); }

void TKvJSONObject::RemoveMember(TKvJSONMember* AMember) {
  // Null and members of other objects are ignored, so a member cannot be removed through the wrong
  // object.
  if (AMember && AMember->FOwner == this) FreeObject(AMember);
}

TIntf<IKvJSONMember> TKvJSONObject::AddMemberIntf1(const KvJSONString& AName) {
  return TIntf<IKvJSONMember>(AddMember(AName));
}
TIntf<IKvJSONMember> TKvJSONObject::AddMemberIntf2(const KvJSONString& AName, TKvJSONDataType AType) {
  return TIntf<IKvJSONMember>(AddMember(AName, AType));
}
TIntf<IKvJSONMember> TKvJSONObject::AddMemberIntf3(const KvJSONString& AName, TKvJSONSimpleDataType AType,
                                                   const KvJSONString& AValue) {
  return TIntf<IKvJSONMember>(AddMember(AName, AType, AValue));
}
TIntf<IKvJSONMember> TKvJSONObject::AddMemberIntf4(const KvJSONString& AName, const Variant& AValue) {
  return TIntf<IKvJSONMember>(AddMember(AName, AValue));
}
// The caller's interface still counts as a reference, so the member leaves the object now and is
// freed at the last release.
void TKvJSONObject::RemoveMemberIntf(IKvJSONMember* AMember) {
  if (!AMember) return;
  auto* m = dynamic_cast<TKvJSONMember*>(AMember->Implementor());
  if (!m) throw EInvalidCast(String(u"Invalid class typecast"));
  RemoveMember(m);
}

// ---------------------------------------------------------------------------
// Array


HRESULT TKvJSONArray::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvJSONArray, IKvJSONBase>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

TKvJSONBase* TKvJSONArray::Item(Integer AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return (*FObjects)[static_cast<size_t>(AIndex)];
}

// Create attaches the node to this array, which is why nothing is appended here.
TKvJSONBase* TKvJSONArray::AddValue(TKvJSONDataType AValueType) {
  TKvJSONBase* v;
  if (AValueType == jsObject)
    v = TKvJSONObject::Create(this);
  else if (AValueType == jsArray)
    v = TKvJSONArray::Create(this);
  else {
    v = TKvJSONSimpleType::Create(this);
    // Stored at once, so a simple element has its type even if no value follows.
    v->FJSONType = AValueType;
  }
  return v;
}

TKvJSONBase* TKvJSONArray::AddValue(TKvJSONSimpleDataType AValueType, const KvJSONString& AValue) {
  if (AValueType > jsBool) throw EInvalidCast(String(u"Invalid class typecast"));
  TKvJSONBase* v = AddValue(AValueType);
  static_cast<TKvJSONSimpleType*>(v)->SetText(AValueType, AValue);
  return v;
}

TKvJSONBase* TKvJSONArray::AddValue(const Variant& AValue) {
  TKvJSONDataType t = KvVarTypeToJSONType(AValue);
  if (t == jsArray) {
    // A Variant array becomes an array of its elements.
    auto* a = static_cast<TKvJSONArray*>(AddValue(jsArray));
    // The recursion turns an array within the Variant into a nested JSON array.
    for (Integer i = VarArrayLowBound(AValue, 1); i <= VarArrayHighBound(AValue, 1); ++i) a->AddValue(AValue[i]);
    return a;
  }
  auto* s = static_cast<TKvJSONSimpleType*>(AddValue(t));
  s->SetVal(AValue);
  return s;
}

void TKvJSONArray::DeleteValue(Integer AIndex) { FreeObject(Item(AIndex)); }

void TKvJSONArray::RemoveValue(TKvJSONBase* AValue) {
  if (AValue && AValue->FOwner == this) FreeObject(AValue);
}

void TKvJSONArray::Exchange(Integer AIndex1, Integer AIndex2) {
  // These two calls are made only for their range checks, so a bad index raises before the change
  // is noted or anything is moved.
  Item(AIndex1);
  Item(AIndex2);
  NoteChange();
  std::swap((*FObjects)[static_cast<size_t>(AIndex1)], (*FObjects)[static_cast<size_t>(AIndex2)]);
}

TIntf<IKvJSONBase> TKvJSONArray::AddValueIntf1(TKvJSONDataType AType) { return TIntf<IKvJSONBase>(AddValue(AType)); }
TIntf<IKvJSONBase> TKvJSONArray::AddValueIntf2(TKvJSONSimpleDataType AType, const KvJSONString& AValue) {
  return TIntf<IKvJSONBase>(AddValue(AType, AValue));
}
TIntf<IKvJSONBase> TKvJSONArray::AddValueIntf3(const Variant& AValue) { return TIntf<IKvJSONBase>(AddValue(AValue)); }
void TKvJSONArray::RemoveValueIntf(IKvJSONBase* AValue) {
  if (!AValue) return;
  auto* v = dynamic_cast<TKvJSONBase*>(AValue->Implementor());
  if (!v) throw EInvalidCast(String(u"Invalid class typecast"));
  RemoveValue(v);
}

// ---------------------------------------------------------------------------
// Document

HRESULT TKvJSONDocument::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvJSONDocument, IKvJSONBase>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

TKvJSONDocument* TKvJSONDocument::CreateFromFile(const String& AFileName, Word AMode) {
  // Frees the half-loaded document if the load throws; on success release hands it to the caller,
  // who must free it.
  std::unique_ptr<TKvJSONDocument, TObjFree> d(Create());
  d->LoadFromFile(AFileName, AMode);
  return d.release();
}

TKvJSONDocument* TKvJSONDocument::CreateFromJSON(const KvJSONString& AJSON) {
  std::unique_ptr<TKvJSONDocument, TObjFree> d(Create());
  d->SetAsJSON(AJSON);
  return d.release();
}

TKvJSONDocument* TKvJSONDocument::CreateFromJSON(const AnsiString& AJSON, Word ACodePage) {
  // Decodes the bytes to UTF-16 first, so the other overload does the parsing whatever the code
  // page.
  return CreateFromJSON(TKvEncoding::ConvertA(AJSON.data(), static_cast<Integer>(AJSON.size()), ACodePage));
}

TKvJSONDocument* TKvJSONDocument::CreateFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded) {
  std::unique_ptr<TKvJSONDocument, TObjFree> d(Create());
  d->LoadFromStream(AStream, ACodePage, AIsUrlFormEncoded);
  return d.release();
}

// A document holds one root, so the old tree goes before the new root is made. Pointers into the
// old tree end here unless an interface holds the node.
TKvJSONBase* TKvJSONDocument::CreateRootValue(TKvJSONDataType AValueType) {
  DestroyObjects();
  if (AValueType == jsObject) return TKvJSONObject::Create(this);
  if (AValueType == jsArray) return TKvJSONArray::Create(this);
  return TKvJSONSimpleType::Create(this);
}

namespace {
// Lookups on a document are passed to its root, and an empty document raises here. A root of a
// kind without the operation raises from its own method.
TKvJSONBase* NeedRoot(TKvJSONDocument* ADoc) {
  TKvJSONBase* r = ADoc->RootValue();
  if (!r) throw EKvJSONParseError(String(_cKvJSONNoRoot), 10);
  return r;
}
}  // namespace

TKvJSONMember* TKvJSONDocument::FindMember(const KvJSONString& AName, bool ACaseInsensitive) {
  return NeedRoot(this)->FindMember(AName, ACaseInsensitive);
}
TKvJSONMember* TKvJSONDocument::GetMember(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) {
  return NeedRoot(this)->GetMember(AName, AOptions);
}
TKvJSONBase* TKvJSONDocument::Item(Integer AIndex) { return NeedRoot(this)->Item(AIndex); }

void TKvJSONDocument::LoadFromFile(const String& AFileName, Word AMode) {
  // Tested first so that a missing file raises the message with its name. The stream opened below
  // is freed even if the load throws.
  if (!FileExists(AFileName)) throw EReadError(Format(_cKvJSONNoFile, {AFileName}));
  std::unique_ptr<TStream, TObjFree> s(New<TFileStream>(AFileName, AMode));
  // Takes the overload that works out the code page from the stream itself.
  TKvJSONBase::LoadFromStream(s.get());
}

TIntf<IKvJSONBase> TKvJSONDocument::GetRootValueIntf() { return TIntf<IKvJSONBase>(RootValue()); }
TIntf<IKvJSONBase> TKvJSONDocument::CreateRootValueIntf(TKvJSONDataType AType) {
  return TIntf<IKvJSONBase>(CreateRootValue(AType));
}
TIntf<IKvJSONMember> TKvJSONDocument::DocFindMemberIntf(const KvJSONString& AName, bool ACaseInsensitive) {
  return TIntf<IKvJSONMember>(FindMember(AName, ACaseInsensitive));
}
TIntf<IKvJSONMember> TKvJSONDocument::DocGetMemberIntf(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) {
  return TIntf<IKvJSONMember>(GetMember(AName, AOptions));
}

}  // namespace Korvane
