// The members of a private distribution list: an editable list over the
// list's t:Members element, one member object per t:Member. Every change is
// a change of the item's XML, which the item saves; nothing here talks to
// the server.
#pragma once

#include <vector>

#include "uKvEWSInterfaces.h"

namespace Korvane {

class TEwsMember;
class TEwsMembersList;

// One t:Member: its Key attribute, its t:Mailbox and its t:Status. Owned by
// its members list.
class TKvEWSMember : public TKvObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSMember, TKvObject)
  // AMember belongs to the members element's array, not to this object.
  TKvEWSMember(TEwsMember* AMember, TServerVersion AServerVersion);

  // "" when the attribute is absent.
  String GetKey();
  void SetKey(const String& AValue);
  // A new recipient view per call over t:Mailbox (made in schema order when
  // absent); it reads and writes the XML itself.
  TIntf<IKvEWSRecipient> GetMailbox();
  // msUnrecognized when t:Status is absent.
  TMemberStatus GetStatus();
  void SetStatus(TMemberStatus AValue);

  TEwsMember* Member() const { return FMember; }

 private:
  TEwsMember* FMember;
  TServerVersion FServerVersion;
};

// Entry i views the i-th t:Member: every operation changes both. Owned by
// its distribution list; freeing it leaves the XML as it is.
class TKvEWSMembersList : public TKvObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSMembersList, TKvObject)
  // AMembers is not owned and must outlive the list.
  TKvEWSMembersList(TEwsMembersList* AMembers, TServerVersion AServerVersion);
  ~TKvEWSMembersList() override;

  Integer Count();
  // Appends a member with that e-mail address; the list keeps it.
  TKvEWSMember* Add(const String& AMailbox);
  // The last member with that address, without regard to case; nothing
  // when none has it.
  void Remove(const String& AMailbox);
  // Positions outside 0 to Count - 1 raise EListError before any change.
  void Delete(Integer idx);
  void Clear();
  TKvEWSMember* GetItem(Integer idx);

 private:
  void CheckIndex(Integer idx);
  void FreeMembers();

  TServerVersion FServerVersion;
  TEwsMembersList* FMembers;
  std::vector<TKvEWSMember*> FList;
};

}  // namespace Korvane
