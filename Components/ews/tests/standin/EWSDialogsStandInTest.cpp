// The folder and address-book components with fake dialogs installed in
// their hooks: the order the settings go in, what comes back on OK and on
// cancel, the dialog's release, and the address book's resolution of its
// lists against the EWS stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "uKvEWSAddressbook.h"
#include "uKvEWSFolderDialog.h"

namespace {

using namespace Korvane;
using nlohmann::json;

// The same path serves twice: Logon builds the service URL from it, and Script files the canned
// answer under it. The two have to agree for a request to meet its scripted reply.
const char* cEws = "/EWS/Exchange.asmx";

// The two helpers convert in opposite directions. Literals are written as UTF-8 bytes, U16 turns
// them into the library's String, and N brings a String back for comparison with such a literal.
std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

// Logs the setters and ShowModal, in call order, into a vector that belongs to the fixture. The
// getters log nothing, so the log shows what was handed in and when the dialog was shown. The
// references must outlive the object, which the component releases before the test reads them.
class TFakeFolderDialog : public TInterfacedObject, public virtual IKvEWSFolderDialog {
 public:
  KV_CLASS(TFakeFolderDialog, TInterfacedObject, u"EWSDialogsStandInTest")
  TFakeFolderDialog(std::vector<std::string>& ACalls, bool& AFreed) : FCalls(ACalls), FFreed(AFreed) {}
  // Once the last reference is gone the object can't be asked anything, so the destructor reports
  // through the fixture's flag.
  ~TFakeFolderDialog() override { FFreed = true; }
  // Answers for the dialog interface first and leaves every other IID to the base class.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSFolderDialog>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Both bases declare the counting methods. Forwarding to TInterfacedObject gives references
  // taken through the interface and through the class one common count, which decides when the
  // destructor runs.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  // The answers are fixed and differ from what the tests set, so a value found in the component
  // after Execute shows where it came from: "start@" goes in, "chosen@" comes back.
  TItemId GetFolderId() override { return TItemId::Create(u"F-ID", u"F-CK"); }
  // The last character takes four bytes in UTF-8 and a surrogate pair in UTF-16, so the name also
  // checks that such a pair survives the way back.
  String GetFolderName() override { return U16("Posteingang \xF0\x9F\x93\xA5"); }
  String GetMsgStore() override { return u"chosen@example.test"; }
  String GetTitle() override { return String(); }
  TKvEWSFolderDialogDisplayTypes* GetFolderTypes() override { return nullptr; }
  bool GetAllowSelectMsgStore() override { return false; }
  void SetMsgStore(const String& A) override { FCalls.push_back("store " + N(A)); }
  void SetTitle(const String& A) override { FCalls.push_back("title " + N(A)); }
  void SetFolderTypes(TKvEWSFolderDialogDisplayTypes* A) override {
    // Reads the flags during the call and keeps no pointer. Two flags are enough to tell a copy
    // from its changed source: "types inbox" against "types notes".
    FCalls.push_back(std::string("types ") + (A->ShowInbox ? "inbox" : "") + (A->ShowNotes ? "notes" : ""));
  }
  void SetAllowSelectMsgStore(bool A) override { FCalls.push_back(std::string("allow ") + (A ? "1" : "0")); }
  Integer ShowModal() override {
    FCalls.push_back("show");
    // "show" is logged before the throw, so a failing run leaves the same trace as a normal one.
    if (Result < 0) throw Exception(u"the dialog failed");
    return Result;
  }
  // Chosen by the hook before it hands the fake over: 1 is OK, 0 or above otherwise is a cancel,
  // and a negative value makes ShowModal throw.
  Integer Result = 1;

 private:
  std::vector<std::string>& FCalls;
  bool& FFreed;
};

class TFakeAddressBook : public TInterfacedObject, public virtual IKvEWSAddressBookDialog {
 public:
  KV_CLASS(TFakeAddressBook, TInterfacedObject, u"EWSDialogsStandInTest")
  TFakeAddressBook(std::vector<std::string>& ACalls, bool& AFreed) : FCalls(ACalls), FFreed(AFreed) {}
  ~TFakeAddressBook() override { FFreed = true; }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSAddressBookDialog>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  String GetTitle() override { return String(); }
  TSearchScope GetSearchScope() override { return TSearchScope::scContacts; }
  TKvEWSAddressBookDialogButtons GetButtons() override { return {}; }
  String GetButtonName(TKvEWSAddressBookDialogButton) override { return String(); }
  TKvEWSAddressBookDialogButton GetDefaultButton() override { return TKvEWSAddressBookDialogButton::btnTo; }
  // A list placed in Back wins; with an empty slot the caller gets the list it passed in itself.
  // With only Back[0] and Back[1] filled, To and CC are exchanged and BCC returns unchanged.
  TIntf<IKvEWSRecipients> GetRecipients(TKvEWSAddressBookDialogButton B) override {
    FCalls.push_back("get " + std::to_string(static_cast<int>(B)));
    return Back[static_cast<size_t>(B)] ? Back[static_cast<size_t>(B)] : Given[static_cast<size_t>(B)];
  }
  void SetTitle(const String& A) override { FCalls.push_back("title " + N(A)); }
  void SetSearchScope(TSearchScope A) override { FCalls.push_back("scope " + std::to_string(static_cast<int>(A))); }
  // The set is written out as the numbers of its members in ascending order, so To and BCC give
  // "buttons 0 2".
  void SetButtons(TKvEWSAddressBookDialogButtons A) override {
    std::string s = "buttons";
    for (int i = 0; i < 3; ++i)
      if (A.Contains(static_cast<TKvEWSAddressBookDialogButton>(i))) s += " " + std::to_string(i);
    FCalls.push_back(s);
  }
  void SetButtonName(TKvEWSAddressBookDialogButton B, const String& A) override {
    FCalls.push_back("name " + std::to_string(static_cast<int>(B)) + " " + N(A));
  }
  void SetDefaultButton(TKvEWSAddressBookDialogButton B) override {
    FCalls.push_back("default " + std::to_string(static_cast<int>(B)));
  }
  void SetRecipients(TKvEWSAddressBookDialogButton B, IKvEWSRecipients* A) override {
    // A missing list is logged with " nil", so a plain "list 2" also proves that the component
    // made the list before passing it.
    FCalls.push_back("list " + std::to_string(static_cast<int>(B)) + (A ? "" : " nil"));
    Given[static_cast<size_t>(B)] = TIntf<IKvEWSRecipients>(A);
  }
  Integer ShowModal() override {
    FCalls.push_back("show");
    if (Result < 0) throw Exception(u"the dialog failed");
    return Result;
  }
  Integer Result = 1;
  // Both are indexed by the button's value: 0 is To, 1 is CC, 2 is BCC.
  TKvEWSAddressBookDialogRecipients Given, Back;

 private:
  std::vector<std::string>& FCalls;
  bool& FFreed;
};

// A session that is not a TKvEWSCustomSession is refused when assigned
// (the dialogs call the custom session's operations), and nothing is kept.
template <class TDialog>
std::string RefusesAPlainSession(TDialog* ADialog) {
  // Objects made with New are released through KvFree, hence the custom deleter. P lives until the
  // return, so the check for a kept session runs while the object still exists.
  std::unique_ptr<TKvEWSBaseSession, void (*)(TKvEWSBaseSession*)> P(New<TKvEWSBaseSession>(nullptr),
                                                                     [](TKvEWSBaseSession* X) { KvFree(X); });
  // Folds the outcome into one string: "accepted" if nothing was thrown, otherwise class and
  // message, with ", kept" added if the dialog holds a session afterwards.
  std::string r = "accepted";
  try {
    ADialog->SetSession(P.get());
  } catch (const Exception& e) {
    r = N(e.ClassName()) + ": " + N(e.Message());
  }
  if (ADialog->Session() != nullptr) r += ", kept";
  return r;
}

class EWSDialogsStandIn : public TKvEwsStandInTest {
 protected:
  void TearDown() override {
    // The hooks' lambdas capture locals of the test body by reference. Those are gone by now, so
    // the hooks are emptied before anything else is torn down.
    CreateFolderDialog = nullptr;
    CreateAddressBookDialog = nullptr;
    KvFree(S);
    TKvEwsStandInTest::TearDown();
  }
  void Logon() {
    S->SetServiceUrl(U16(Server().URL(cEws)));
    S->FakeLogon(TServerVersion::Exchange2016, U16(Server().CAFile()));
  }
  // Joins the log with "; " and empties it, so each check sees only the calls since the previous
  // one. Called as a bare statement, it discards them.
  std::string Calls() {
    std::string r;
    for (auto& c : FCalls) r += (r.empty() ? "" : "; ") + c;
    FCalls.clear();
    return r;
  }
  // A raw pointer freed in TearDown. A test that frees the session itself must put a new one here.
  TTestLogonSession* S = New<TTestLogonSession>(nullptr);
  std::vector<std::string> FCalls;
  // Set only by a fake's destructor; a test resets it to false before it expects another release.
  bool FFreed = false;
};

TEST_F(EWSDialogsStandIn, TheFolderDialogPassesItsSettingsInOrderAndTakesTheChoiceOnOK) {
  std::unique_ptr<TKvEWSFolderDialog, void (*)(TKvEWSFolderDialog*)> D(New<TKvEWSFolderDialog>(nullptr),
                                                                       [](TKvEWSFolderDialog* P) { KvFree(P); });
  // No session: the EWS error, before the hook is asked.
  int LMade = 0;
  TFakeFolderDialog* LFake = nullptr;
  CreateFolderDialog = [&](TKvEWSBaseSession* ASession) {
    ++LMade;
    EXPECT_EQ(ASession, S);
    LFake = New<TFakeFolderDialog>(FCalls, FFreed);
    // The returned interface reference is what keeps the fake alive. LFake owns nothing and is
    // dangling once Execute has let go of the dialog.
    return TIntf<IKvEWSFolderDialog>(LFake);
  };
  try {
    D->Execute();
    ADD_FAILURE() << "no exception";
  } catch (const EEWSException& e) {
    EXPECT_EQ(N(e.Message()), "No EWS Session has been assigned to the FolderDialog!");
  }
  EXPECT_EQ(LMade, 0);
  EXPECT_EQ(RefusesAPlainSession(D.get()), "EInvalidCast: Invalid class typecast");
  D->SetSession(S);
  D->SetTitle(U16("W\xC3\xA4hlen \xF0\x9F\x93\x81"));
  D->SetAllowSelectMsgStore(true);
  D->SetMsgStore(u"start@example.test");
  // The flags are copied: a later change of the source does not count.
  std::unique_ptr<TKvEWSFolderDialogDisplayTypes, void (*)(TKvEWSFolderDialogDisplayTypes*)> T(
      New<TKvEWSFolderDialogDisplayTypes>(), [](TKvEWSFolderDialogDisplayTypes* P) { KvFree(P); });
  T->ShowInbox = true;
  D->SetFolderTypes(T.get());
  T->ShowInbox = false;
  T->ShowNotes = true;
  EXPECT_NE(D->FolderTypes(), T.get());
  EXPECT_TRUE(D->FolderTypes()->ShowInbox);
  EXPECT_FALSE(D->FolderTypes()->ShowNotes);
  EXPECT_TRUE(D->Execute());
  // The order is the component's own: the test set the types last, yet they arrive second, right
  // after the title.
  EXPECT_EQ(Calls(), "title W\xC3\xA4hlen \xF0\x9F\x93\x81; types inbox; allow 1; store start@example.test; show");
  EXPECT_TRUE(FFreed);
  EXPECT_EQ(D->MsgStore(), u"chosen@example.test");
  EXPECT_EQ(D->FolderId().Id, u"F-ID");
  EXPECT_EQ(D->FolderId().ChangeKey, u"F-CK");
  EXPECT_EQ(N(D->FolderName()), "Posteingang \xF0\x9F\x93\xA5");
  // Cancel: nothing changes. Any result but 1 is a cancel.
  D->SetMsgStore(u"again@example.test");
  for (Integer LResult : {0, 2, 3}) {
    FFreed = false;
    CreateFolderDialog = [&](TKvEWSBaseSession*) {
      LFake = New<TFakeFolderDialog>(FCalls, FFreed);
      LFake->Result = LResult;
      return TIntf<IKvEWSFolderDialog>(LFake);
    };
    EXPECT_FALSE(D->Execute());
    EXPECT_TRUE(FFreed);
    EXPECT_EQ(D->MsgStore(), u"again@example.test");
    EXPECT_EQ(D->FolderId().Id, u"F-ID");
    EXPECT_EQ(N(D->FolderName()), "Posteingang \xF0\x9F\x93\xA5");
  }
  Calls();
  // A dialog that raises is released, and its error comes out.
  FFreed = false;
  CreateFolderDialog = [&](TKvEWSBaseSession*) {
    LFake = New<TFakeFolderDialog>(FCalls, FFreed);
    LFake->Result = -1;
    return TIntf<IKvEWSFolderDialog>(LFake);
  };
  EXPECT_THROW(D->Execute(), Exception);
  EXPECT_TRUE(FFreed);
  // No hook: False, nothing shown.
  CreateFolderDialog = nullptr;
  // Drops what the raising run logged, so the empty string below speaks for the run without a hook
  // alone.
  Calls();
  EXPECT_FALSE(D->Execute());
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(D->MsgStore(), u"again@example.test");
  // The session's end clears the property.
  KvFree(S);
  S = nullptr;
  EXPECT_EQ(D->Session(), nullptr);
  // TearDown frees S, so it gets a live session again.
  S = New<TTestLogonSession>(nullptr);
}

TEST_F(EWSDialogsStandIn, TheAddressBooksDefaultsAndItsLists) {
  std::unique_ptr<TKvEWSAddressBookDialog, void (*)(TKvEWSAddressBookDialog*)> D(
      New<TKvEWSAddressBookDialog>(nullptr), [](TKvEWSAddressBookDialog* P) { KvFree(P); });
  EXPECT_EQ(N(D->Title()), "Address Book: Global Address List");
  EXPECT_EQ(D->SearchScope(), TSearchScope::scActiveDirectoryContacts);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(D->Buttons().Contains(static_cast<TKvEWSAddressBookDialogButton>(i)));
  EXPECT_EQ(D->DefaultButton(), TKvEWSAddressBookDialogButton::btnTo);
  EXPECT_EQ(N(D->GetButtonName(TKvEWSAddressBookDialogButton::btnTo)), "To ->");
  EXPECT_EQ(N(D->GetButtonName(TKvEWSAddressBookDialogButton::btnCC)), "CC ->");
  EXPECT_EQ(N(D->GetButtonName(TKvEWSAddressBookDialogButton::btnBCC)), "BCC ->");
  // No session: no list, none kept; Execute fails its assertion before
  // anything.
  EXPECT_FALSE(D->Recipients(TKvEWSAddressBookDialogButton::btnCC));
  int LMade = 0;
  CreateAddressBookDialog = [&](TComponent*, TKvEWSBaseSession*) {
    ++LMade;
    return TIntf<IKvEWSAddressBookDialog>();
  };
  // Here the missing session is an assertion failure, where the folder dialog raises
  // EEWSException.
  EXPECT_THROW(D->Execute(false), EAssertionFailed);
  EXPECT_EQ(LMade, 0);
  EXPECT_EQ(RefusesAPlainSession(D.get()), "EInvalidCast: Invalid class typecast");
  // With a session: one empty list, made once and kept.
  D->SetSession(S);
  TIntf<IKvEWSRecipients> A = D->Recipients(TKvEWSAddressBookDialogButton::btnCC);
  ASSERT_TRUE(A);
  EXPECT_EQ(A->Count(), 0);
  EXPECT_EQ(D->Recipients(TKvEWSAddressBookDialogButton::btnCC).get(), A.get());
  // The session's end clears it and the lists.
  KvFree(S);
  S = nullptr;
  EXPECT_EQ(D->Session(), nullptr);
  EXPECT_FALSE(D->Recipients(TKvEWSAddressBookDialogButton::btnCC));
  S = New<TTestLogonSession>(nullptr);
  Server().Log(true);
}

TEST_F(EWSDialogsStandIn, TheAddressBookTakesBackTheListsAndResolvesThemEvenOnCancel) {
  Logon();
  std::unique_ptr<TKvEWSAddressBookDialog, void (*)(TKvEWSAddressBookDialog*)> D(
      New<TKvEWSAddressBookDialog>(nullptr), [](TKvEWSAddressBookDialog* P) { KvFree(P); });
  D->SetSession(S);
  // No hook: the missing lists are made, nothing is shown.
  EXPECT_FALSE(D->Execute(true));
  EXPECT_TRUE(D->Recipients(TKvEWSAddressBookDialogButton::btnBCC));
  // Log(true) empties the log as it returns it. The later counts rely on that: two entries in each
  // pass, then none.
  EXPECT_EQ(Server().Log(true).size(), 0u);
  D->SetTitle(u"Pick");
  D->SetSearchScope(TSearchScope::scContacts);
  // CC is left out of the buttons, yet its name and list are still passed on, as "name 1" and
  // "list 1" below show.
  D->SetButtons({TKvEWSAddressBookDialogButton::btnTo, TKvEWSAddressBookDialogButton::btnBCC});
  D->SetButtonName(TKvEWSAddressBookDialogButton::btnCC, U16("Kopie \xC3\xA9 ->"));
  D->SetDefaultButton(TKvEWSAddressBookDialogButton::btnBCC);
  // The dialog hands back other lists for To and CC.
  TIntf<IKvEWSRecipients> LTo = S->CreateRecipients(), LCc = S->CreateRecipients();
  LTo->_Add(u"to@example.test");
  LCc->_Add(u"cc@example.test");
  TFakeAddressBook* LFake = nullptr;
  TComponent* LOwner = nullptr;
  // Cancel goes first, so the exchanged lists found after it can't stem from an earlier OK. Both
  // passes expect the same calls and requests; only Execute's result differs.
  for (bool LCancel : {true, false}) {
    SCOPED_TRACE(LCancel);
    FFreed = false;
    CreateAddressBookDialog = [&](TComponent* AOwner, TKvEWSBaseSession* ASession) {
      LOwner = AOwner;
      EXPECT_EQ(ASession, S);
      LFake = New<TFakeAddressBook>(FCalls, FFreed);
      LFake->Result = LCancel ? 2 : 1;
      LFake->Back[0] = LTo;
      LFake->Back[1] = LCc;
      return TIntf<IKvEWSAddressBookDialog>(LFake);
    };
    // The reply finds no match, so the entries stay unresolved and the second pass asks for both
    // names again.
    const std::string LResolved =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:ResolveNamesResponse "
        "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"><m:ResponseMessages>"
        "<m:ResolveNamesResponseMessage ResponseClass=\"Error\"><m:MessageText>No results.</m:MessageText>"
        "<m:ResponseCode>ErrorNameResolutionNoResults</m:ResponseCode></m:ResolveNamesResponseMessage>"
        "</m:ResponseMessages></m:ResolveNamesResponse></s:Body></s:Envelope>";
    Server().Script(cEws, json::array({{{"status", 200},
                                        {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                                        {"body", LResolved}}}));
    EXPECT_EQ(D->Execute(true), !LCancel);
    EXPECT_EQ(LOwner, D.get());
    EXPECT_EQ(Calls(),
              "title Pick; scope 2; buttons 0 2; name 0 To ->; name 1 Kopie \xC3\xA9 ->; name 2 BCC ->; list 0; list 1; "
              "list 2; default 2; show; get 0; get 1; get 2");
    EXPECT_TRUE(FFreed);
    EXPECT_EQ(D->Recipients(TKvEWSAddressBookDialogButton::btnTo).get(), LTo.get());
    EXPECT_EQ(D->Recipients(TKvEWSAddressBookDialogButton::btnCC).get(), LCc.get());
    // To, then CC; the empty BCC list asks nothing. Unresolved names do not raise.
    json L = Server().Log(true);
    // An assertion that stops the test, because the next lines index both entries.
    ASSERT_EQ(L.size(), 2u);
    // The closing "<" pins the end of the entry, so a longer address would not match.
    EXPECT_NE(L[0]["body"].get<std::string>().find("<m:UnresolvedEntry>to@example.test<"), std::string::npos);
    EXPECT_NE(L[1]["body"].get<std::string>().find("<m:UnresolvedEntry>cc@example.test<"), std::string::npos);
    for (auto& e : L) EXPECT_TRUE(e["valid"].get<bool>()) << e["errors"].dump();
  }
  // Without AResolveOnClose nothing is sent; a dialog that raises is
  // released and its error comes out.
  FFreed = false;
  CreateAddressBookDialog = [&](TComponent*, TKvEWSBaseSession*) {
    LFake = New<TFakeAddressBook>(FCalls, FFreed);
    LFake->Result = -1;
    return TIntf<IKvEWSAddressBookDialog>(LFake);
  };
  EXPECT_THROW(D->Execute(false), Exception);
  EXPECT_TRUE(FFreed);
  EXPECT_EQ(Server().Log(true).size(), 0u);
  Calls();
}

}  // namespace
