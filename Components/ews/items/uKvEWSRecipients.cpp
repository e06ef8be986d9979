#include "uKvEWSRecipients.h"

#include "uKvEWSClasses.h"
#include "uKvSysUtils.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSRecipient, u"uKvEWSRecipients")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSRecipients, u"uKvEWSRecipients")

namespace {

const TKvDOMSelectOptions CFind{soCaseInsensitive, soLocalName};

// What the parser makes of one recipient text.
struct TParsed {
  String Name, RoutingType, Address;
};

bool AddressChar(Char c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
         c == u'-' || c == u'.' || c == u'_';
}

String WithoutApostrophes(const String& S) {
  String r;
  r.reserve(S.size());
  for (Char c : S)
    if (c != u'\'') r += c;
  return r;
}

// The bracketed part (without its brackets) as routing type and address;
// false when it does not split: an SMTP address without "@".
bool SplitAddress(const String& AInner, String& ARoutingType, String& AAddress) {
  ARoutingType = u"SMTP";
  AAddress = AInner;
  const size_t c = AAddress.find(u':');
  if (c != String::npos) {
    ARoutingType = UpperCase(AAddress.substr(0, c));
    AAddress = AAddress.substr(c + 1);
  }
  const bool LAt = AAddress.find(u'@') != String::npos;
  if (LAt && ARoutingType.empty()) ARoutingType = u"SMTP";
  return LAt || ARoutingType != u"SMTP";
}

// The closing character of the bracket form S ends with, opened before its
// end; 0 for none. The first of "[", "<", "(" that fits decides.
size_t OpeningOf(const String& S) {
  static const char16_t CPairs[][2] = {{u'[', u']'}, {u'<', u'>'}, {u'(', u')'}};
  for (const auto& p : CPairs) {
    const size_t o = S.find(p[0]);
    if (o != String::npos && S.back() == p[1]) return o;
  }
  return String::npos;
}

// A name in double quotes (doubled quotes inside) followed by a bracketed
// address: the name exactly as quoted. False when S is not of that form.
bool ParseQuoted(const String& S, TParsed& R) {
  if (S.size() < 2 || S[0] != u'"') return false;
  String LName;
  size_t i = 1;
  for (;; ++i) {
    if (i >= S.size()) return false;
    if (S[i] != u'"') {
      LName += S[i];
      continue;
    }
    if (i + 1 < S.size() && S[i + 1] == u'"') {
      LName += u'"';
      ++i;
      continue;
    }
    break;
  }
  const String LRest = TrimLeft(S.substr(i + 1));
  if (LRest.size() < 2) return false;
  const Char o = LRest[0], e = LRest.back();
  if (!((o == u'[' && e == u']') || (o == u'<' && e == u'>') || (o == u'(' && e == u')'))) return false;
  String LRouting, LAddress;
  if (!SplitAddress(LRest.substr(1, LRest.size() - 2), LRouting, LAddress)) return false;
  R.Name = LName.empty() ? S : LName;
  R.RoutingType = LRouting;
  R.Address = LAddress;
  return true;
}

// S is trimmed and not empty.
TParsed Parse(const String& S) {
  TParsed R;
  // An Exchange X.500 address is never split; it is its own address.
  if (S[0] == u'/') {
    R.RoutingType = u"EX";
    R.Name = S;
    R.Address = S;
    return R;
  }
  if (ParseQuoted(S, R)) return R;
  String LRouting = u"SMTP";
  const size_t o = OpeningOf(S);
  if (o != String::npos) {
    String LAddress;
    if (SplitAddress(S.substr(o + 1, S.size() - o - 2), LRouting, LAddress)) {
      // Apostrophes leave the name only: the address is the mailbox's own.
      const String LName = WithoutApostrophes(KvStripLiterals(Trim(S.substr(0, o))));
      R.Name = Trim(LName).empty() ? S : LName;
      R.RoutingType = LRouting;
      R.Address = LAddress;
      return R;
    }
  }
  // A bare address is its own name, apostrophes and all.
  if (KvEWSIsValidEmailAddress(S)) {
    R.Name = S;
    R.RoutingType = LRouting;
    R.Address = S;
    return R;
  }
  R.Name = WithoutApostrophes(S);
  return R;
}

// The entry of one recipient in the text form.
String EntryText(const String& AName, const String& AAddress) {
  if (AName.empty() || AName == AAddress) return AAddress;
  const String LPlain = AName + u" <" + AAddress + u">";
  String LQuoted = u"\"";
  for (Char c : AName) {
    if (c == u'"') LQuoted += u'"';
    LQuoted += c;
  }
  LQuoted += u"\" <" + AAddress + u">";
  if (AName.find_first_of(u";\"") != String::npos) return LQuoted;
  // Quoted too when the plain form would read back as another recipient
  // and the quoted one would not.
  auto LReadsBack = [&](const String& AText) {
    const TParsed P = Parse(Trim(AText));
    return P.Name == AName && P.Address == AAddress;
  };
  return LReadsBack(LPlain) || !LReadsBack(LQuoted) ? LPlain : LQuoted;
}

}  // namespace

bool KvEWSIsValidEmailAddress(const String& AAddress) {
  const size_t a = AAddress.find(u'@');
  if (a == String::npos || a == 0) return false;
  const String LDomain = AAddress.substr(a + 1);
  if (LDomain.size() < 4) return false;
  const size_t d = LDomain.find(u'.');
  // At least two characters follow the first dot.
  if (d == String::npos || d + 3 > LDomain.size()) return false;
  for (size_t i = 0; i < AAddress.size(); ++i)
    if (i != a && !AddressChar(AAddress[i]) && !(i < a && AAddress[i] == u'\'')) return false;
  return true;
}

// --- TKvEWSRecipient ---------------------------------------------------------

TKvEWSRecipient::TKvEWSRecipient(IKvDOMElement* AMailBoxElement, const String& AMailboxElmName,
                                 TServerVersion AServerVersion)
    : FServerVersion(AServerVersion) {
  Assert(SameText(AMailBoxElement->GetLocalName(), AMailboxElmName));
  FMailBoxElement = New<TEwsEmailAddressType>(AMailBoxElement);
}

TKvEWSRecipient::~TKvEWSRecipient() { KvFree(FMailBoxElement); }

HRESULT TKvEWSRecipient::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRecipient>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

String TKvEWSRecipient::GetEmailAddress() { return FMailBoxElement->EmailAddress(); }

TItemId TKvEWSRecipient::GetItemId() {
  TIntf<IKvDOMElement> e = FMailBoxElement->AsElement()->FindElement(u"ItemId", CFind);
  return e ? TItemId{e->GetAttrib(u"Id"), e->GetAttrib(u"ChangeKey")} : TItemId();
}

TMailboxType TKvEWSRecipient::GetMailboxType() { return FMailBoxElement->MailboxType(); }

String TKvEWSRecipient::GetName() { return FMailBoxElement->Name(); }

String TKvEWSRecipient::GetOriginalDisplayName() {
  EwsCheckVersion(TServerVersion::Exchange2013, FServerVersion, u"OriginalDisplayName");
  return FMailBoxElement->OriginalDisplayName();
}

String TKvEWSRecipient::GetRoutingType() { return FMailBoxElement->RoutingType(); }

void TKvEWSRecipient::SetEmailAddress(const String& AValue) { FMailBoxElement->SetEmailAddress(AValue); }

void TKvEWSRecipient::SetItemId(const TItemId& AValue) {
  TEwsItemId* LId = FMailBoxElement->ItemId();
  LId->SetId(AValue.Id);
  if (!AValue.ChangeKey.empty()) LId->SetChangeKey(AValue.ChangeKey);
}

void TKvEWSRecipient::SetMailboxType(TMailboxType AValue) { FMailBoxElement->SetMailboxType(AValue); }

void TKvEWSRecipient::SetName(const String& AValue) { FMailBoxElement->SetName(AValue); }

void TKvEWSRecipient::SetOriginalDisplayName(const String& AValue) { FMailBoxElement->SetOriginalDisplayName(AValue); }

void TKvEWSRecipient::SetRoutingType(const String& AValue) { FMailBoxElement->SetRoutingType(AValue); }

// --- TKvEWSRecipients --------------------------------------------------------

TKvEWSRecipients::TKvEWSRecipients(IKvDOMElement* AMailboxParent, const String& AMailboxElmName,
                                   TServerVersion AServerVersion)
    : FServerVersion(AServerVersion), FMailboxElmName(AMailboxElmName), FMailBoxParent(AMailboxParent) {
  TIntf<IKvDOMElementList> LFound = FMailBoxParent->CreateElementList(u".//" + AMailboxElmName, CFind);
  const Integer n = LFound ? LFound->Count() : 0;
  FList.reserve(n);
  try {
    for (Integer i = 0; i < n; ++i) {
      auto* r = New<TKvEWSRecipient>(LFound->GetElement(Variant(i)).get(), AMailboxElmName, AServerVersion);
      r->_AddRef();
      FList.push_back(r);
    }
  } catch (...) {
    for (TKvEWSRecipient* r : FList) r->_Release();
    throw;
  }
}

TKvEWSRecipients::~TKvEWSRecipients() {
  for (size_t i = FList.size(); i-- > 0;) FList[i]->_Release();
  FList.clear();
}

HRESULT TKvEWSRecipients::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSRecipients>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

Integer TKvEWSRecipients::Count() { return static_cast<Integer>(FList.size()); }

void TKvEWSRecipients::CheckIndex(Integer idx) {
  if (idx < 0 || idx >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {idx}));
}

TKvEWSRecipient* TKvEWSRecipients::GetItem(Integer idx) {
  CheckIndex(idx);
  return FList[idx];
}

TIntf<IKvEWSRecipient> TKvEWSRecipients::GetRecipient(Integer idx) { return TIntf<IKvEWSRecipient>(GetItem(idx)); }

TKvEWSRecipient* TKvEWSRecipients::Add(const String& ARecipient) {
  const String S = Trim(ARecipient);
  if (S.empty()) throw Exception(_cKvEWSEmptyRecipient);
  const TParsed P = Parse(S);
  // Room first: once the element is in, only the fields can fail, and a
  // failure takes the element out again.
  FList.reserve(FList.size() + 1);
  const String LPrefix = FMailBoxParent->GetPrefix();
  TIntf<IKvDOMElement> E = FMailBoxParent->InsertElement(
      FMailBoxParent->GetNamespaceURI(), LPrefix.empty() ? String(u"Mailbox") : LPrefix + u":Mailbox", rdpLast, nullptr);
  TKvEWSRecipient* r = nullptr;
  try {
    r = New<TKvEWSRecipient>(E.get(), u"Mailbox", FServerVersion);
    r->_AddRef();
    r->SetName(P.Name);
    r->SetRoutingType(P.RoutingType);
    r->SetEmailAddress(P.Address);
  } catch (...) {
    if (r) r->_Release();
    FMailBoxParent->RemoveElement(E.get());
    throw;
  }
  FList.push_back(r);
  return r;
}

void TKvEWSRecipients::_Add(const String& ARecipient) { Add(ARecipient); }

void TKvEWSRecipients::Remove(const String& AEmailAddress) {
  for (size_t i = 0; i < FList.size(); ++i) {
    TKvEWSRecipient* r = FList[i];
    if (!SameText(r->GetEmailAddress(), AEmailAddress)) continue;
    IKvDOMElement* E = r->MailBoxElement()->AsElement();
    if (TIntf<IKvDOMElement> LParent = E->ParentElement()) LParent->RemoveElement(E);
    FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
    r->_Release();
    return;
  }
}

void TKvEWSRecipients::Delete(Integer idx) {
  CheckIndex(idx);
  TKvEWSRecipient* r = FList[idx];
  FList.erase(FList.begin() + idx);
  r->_Release();
}

void TKvEWSRecipients::Clear() {
  while (!FList.empty()) {
    TKvEWSRecipient* r = FList.back();
    FList.pop_back();
    r->_Release();
  }
  FMailBoxParent->Clear();
}

String TKvEWSRecipients::GetAsString() {
  String R;
  for (TKvEWSRecipient* r : FList) R += u"; " + EntryText(r->GetName(), r->GetEmailAddress());
  return R.empty() ? R : R.substr(2);
}

void TKvEWSRecipients::SetAsString(const String& S) {
  std::vector<String> LPieces;
  size_t LStart = 0, i = 0;
  while (i <= S.size()) {
    if (i == S.size() || S[i] == u';') {
      // Blank pieces ("a@b.test; ", "; ;") name nobody.
      if (i > LStart) {
        String LPiece = S.substr(LStart, i - LStart);
        if (!Trim(LPiece).empty()) LPieces.push_back(std::move(LPiece));
      }
      LStart = ++i;
      continue;
    }
    // A quote opening a piece runs to its closing quote ("" stays inside).
    if (S[i] == u'"' && Trim(S.substr(LStart, i - LStart)).empty()) {
      for (++i; i < S.size(); ++i) {
        if (S[i] != u'"') continue;
        if (i + 1 < S.size() && S[i + 1] == u'"') {
          ++i;
          continue;
        }
        break;
      }
    }
    ++i;
  }
  // All or nothing: the new entries go in after the old ones, and the old
  // ones leave only once every piece is in.
  std::vector<TIntf<IKvDOMNode>> LOldNodes;
  TIntf<IKvDOMNodeList> LNodes = FMailBoxParent->GetChildNodes();
  for (Integer n = 0, c = LNodes ? LNodes->Count() : 0; n < c; ++n) {
    TIntf<IKvDOMNode> LNode = LNodes->GetItem(n);
    if (LNode->GetNodeType() != ntAttribute) LOldNodes.push_back(LNode);
  }
  const size_t LOldCount = FList.size();
  try {
    for (const String& p : LPieces) Add(p);
  } catch (...) {
    while (FList.size() > LOldCount) {
      TKvEWSRecipient* r = FList.back();
      FList.pop_back();
      r->_Release();
    }
    // Whatever came in goes, even what a failed insertion left behind.
    TIntf<IKvDOMNodeList> LNow = FMailBoxParent->GetChildNodes();
    for (Integer n = LNow ? LNow->Count() - 1 : -1; n >= 0; --n) {
      TIntf<IKvDOMNode> LNode = LNow->GetItem(n);
      if (LNode->GetNodeType() == ntAttribute) continue;
      bool LOld = false;
      for (const TIntf<IKvDOMNode>& o : LOldNodes) LOld = LOld || KvDOMImplementor(o.get()) == KvDOMImplementor(LNode.get());
      if (!LOld) FMailBoxParent->RemoveChild(LNode.get());
    }
    throw;
  }
  for (size_t n = 0; n < LOldCount; ++n) FList[n]->_Release();
  FList.erase(FList.begin(), FList.begin() + static_cast<std::ptrdiff_t>(LOldCount));
  for (const TIntf<IKvDOMNode>& LNode : LOldNodes) FMailBoxParent->RemoveChild(LNode.get());
}

}  // namespace Korvane
