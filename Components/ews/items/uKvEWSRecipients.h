// Live views over the mailbox elements of an item (sender, To, Cc, ...): one
// recipient, or every mailbox below one parent with the one-line text form
// of a recipient line ("Name <a@b.test>; c@d.test"). They keep no copy:
// every read and write goes to the item's working XML.
#pragma once

#include <vector>

#include "uKvEWSInterfaces.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSEmptyRecipient[] = u"You can not add an empty recipient";

class TKvEWSRecipient : public TKvObject, public virtual IKvEWSRecipient {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRecipient, TKvObject)
  // AMailBoxElement's local name is AMailboxElmName ("Mailbox", "Address", ...).
  TKvEWSRecipient(IKvDOMElement* AMailBoxElement, const String& AMailboxElmName, TServerVersion AServerVersion);
  ~TKvEWSRecipient() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  String GetEmailAddress() override;
  TItemId GetItemId() override;
  TMailboxType GetMailboxType() override;
  String GetName() override;
  // Exchange2013 and newer; older servers raise before anything is read.
  String GetOriginalDisplayName() override;
  String GetRoutingType() override;
  void SetEmailAddress(const String& AValue) override;
  // The change key is written only when it is not empty.
  void SetItemId(const TItemId& AValue) override;
  void SetMailboxType(TMailboxType AValue) override;
  void SetName(const String& AValue) override;
  void SetOriginalDisplayName(const String& AValue) override;
  void SetRoutingType(const String& AValue) override;

  TEwsEmailAddressType* MailBoxElement() const { return FMailBoxElement; }

 private:
  TServerVersion FServerVersion;
  TEwsEmailAddressType* FMailBoxElement = nullptr;
};

// Each entry holds one counted reference on its recipient: a recipient
// handed out as an interface outlives its removal from the list. Freeing
// the list gives the references back and leaves the XML as it is.
class TKvEWSRecipients : public TKvObject, public virtual IKvEWSRecipients {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSRecipients, TKvObject)
  // Wraps the descendants of AMailboxParent named AMailboxElmName (local
  // name, any case) present now; elements added later by other code show
  // only in a list made later.
  TKvEWSRecipients(IKvDOMElement* AMailboxParent, const String& AMailboxElmName, TServerVersion AServerVersion);
  ~TKvEWSRecipients() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  Integer Count() override;
  // Parses one recipient text into a new t:Mailbox at the parent's end.
  // A blank text raises "You can not add an empty recipient" and changes
  // nothing; any other text is taken, at worst as a name alone.
  TKvEWSRecipient* Add(const String& ARecipient);
  // The first entry whose address equals AEmailAddress ignoring case, with
  // its element; no match changes nothing.
  void Remove(const String& AEmailAddress) override;
  // The entry only: its element stays in the XML.
  void Delete(Integer idx) override;
  // Every entry, and every child node of the parent.
  void Clear() override;
  // Positions outside 0 to Count - 1 raise EListError.
  TKvEWSRecipient* GetItem(Integer idx);
  TIntf<IKvEWSRecipient> GetRecipient(Integer idx) override;
  // Entries joined by "; ": "Name <address>", or the address alone when the
  // name is empty or equals it. A name holding ";" or a double quote is
  // written in double quotes, inner quotes doubled; so are names the
  // unquoted form would not give back.
  String GetAsString() override;
  // An entry for each piece between semicolons outside double quotes, blank
  // pieces dropped, in place of the old entries; all or nothing: when a
  // piece raises, the entries and the XML stay as they were.
  void SetAsString(const String& S) override;
  void _Add(const String& ARecipient) override;

  IKvDOMElement* MailboxParent() const { return FMailBoxParent.get(); }

 private:
  void CheckIndex(Integer idx);
  TServerVersion FServerVersion;
  String FMailboxElmName;
  TIntf<IKvDOMElement> FMailBoxParent;
  std::vector<TKvEWSRecipient*> FList;
};

// The address check of the parser: a non-empty local part, a domain of at
// least four characters with a dot no later than two before its end, and
// only ASCII letters, digits, "+", "-", "." and "_" in both parts; the local
// part may also hold apostrophes (o'brien@b.test).
bool KvEWSIsValidEmailAddress(const String& AAddress);

}  // namespace Korvane
