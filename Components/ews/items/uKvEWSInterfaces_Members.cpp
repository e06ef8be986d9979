/*
 * Wraps a t:Members element as a list of member objects, where entry i of FList stands for element
 * i of the XML array. The constructor builds one wrapper per existing element, and Add, Delete and
 * Clear then change both sides in step. The list owns the wrappers but not the elements, so
 * destroying it leaves the XML alone.
 */
#include "uKvEWSInterfaces_Members.h"

#include "uKvEWSClasses.h"
#include "uKvEWSRecipients.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSMember, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSMembersList, u"uKvEWSInterfaces")

TKvEWSMember::TKvEWSMember(TEwsMember* AMember, TServerVersion AServerVersion)
    : FMember(AMember), FServerVersion(AServerVersion) {
  SetAutoDestroy(false);
}

String TKvEWSMember::GetKey() { return FMember->Key(); }

void TKvEWSMember::SetKey(const String& AValue) { FMember->SetKey(AValue); }

TIntf<IKvEWSRecipient> TKvEWSMember::GetMailbox() {
  return TIntf<IKvEWSRecipient>(New<TKvEWSRecipient>(FMember->Mailbox()->AsElement(), u"Mailbox", FServerVersion));
}

TMemberStatus TKvEWSMember::GetStatus() { return FMember->Status(); }

void TKvEWSMember::SetStatus(TMemberStatus AValue) { FMember->SetStatus(AValue); }

TKvEWSMembersList::TKvEWSMembersList(TEwsMembersList* AMembers, TServerVersion AServerVersion)
    : FServerVersion(AServerVersion), FMembers(AMembers) {
  SetAutoDestroy(false);
  TKvXMLSchemaElementArray<TEwsMember*>* LArray = FMembers->Member();
  const Integer n = LArray->Count();
  FList.reserve(static_cast<size_t>(n));
  // A constructor that throws never gets its destructor run, so the wrappers made so far must be
  // freed here.
  try {
    for (Integer i = 0; i < n; ++i) FList.push_back(New<TKvEWSMember>(LArray->GetItem(i), FServerVersion));
  } catch (...) {
    FreeMembers();
    throw;
  }
}

TKvEWSMembersList::~TKvEWSMembersList() {
  FMembers = nullptr;
  FreeMembers();
}

void TKvEWSMembersList::FreeMembers() {
  // The swap empties FList before the first Free, so the list never holds pointers to freed
  // members.
  std::vector<TKvEWSMember*> LList;
  LList.swap(FList);
  for (TKvEWSMember* m : LList) m->Free();
}

Integer TKvEWSMembersList::Count() { return static_cast<Integer>(FList.size()); }

void TKvEWSMembersList::CheckIndex(Integer idx) {
  if (idx < 0 || idx >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {idx}));
}

TKvEWSMember* TKvEWSMembersList::Add(const String& AMailbox) {
  TKvXMLSchemaElementArray<TEwsMember*>* LArray = FMembers->Member();
  TEwsMember* LElement = LArray->Add();
  LElement->Mailbox()->SetEmailAddress(AMailbox);
  // Room is reserved before the member is made, so push_back cannot fail on allocation and leak
  // it.
  FList.reserve(FList.size() + 1);
  TKvEWSMember* LMember = New<TKvEWSMember>(LElement, FServerVersion);
  FList.push_back(LMember);
  return LMember;
}

void TKvEWSMembersList::Remove(const String& AMailbox) {
  // Searches from the end and stops at the first match: with the addresses a, b, a, removing a
  // deletes index 2 and keeps index 0.
  for (Integer i = Count() - 1; i >= 0; --i) {
    TIntf<IKvDOMNode> LMailbox = FList[static_cast<size_t>(i)]->Member()->FindNode(u"Mailbox");
    // Read without making a t:Mailbox for members that have none.
    if (!LMailbox) continue;
    if (SameText(FList[static_cast<size_t>(i)]->Member()->Mailbox()->EmailAddress(), AMailbox)) {
      Delete(i);
      return;
    }
  }
}

void TKvEWSMembersList::Delete(Integer idx) {
  CheckIndex(idx);
  TKvEWSMember* LMember = FList[static_cast<size_t>(idx)];
  FList.erase(FList.begin() + idx);
  // The wrapper goes before its element, as it holds a plain pointer to it. The same idx fits both
  // sides because they are kept in the same order.
  LMember->Free();
  FMembers->Member()->Delete(idx);
}

void TKvEWSMembersList::Clear() {
  // Wrappers first here too, then the elements they point to.
  FreeMembers();
  FMembers->Member()->Clear();
}

TKvEWSMember* TKvEWSMembersList::GetItem(Integer idx) {
  CheckIndex(idx);
  return FList[static_cast<size_t>(idx)];
}

}  // namespace Korvane
