// The VCL address book against the EWS stand-in's directory: the component
// of the session library drives the form through its interface; the form
// searches the scope it shows, fills its rows, puts entries into the three
// lists by button, key and double-click, takes a typed list, and leaves the
// errors of name resolution to ShowModal or the application's error display.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EWSItemStandIn.h"
#include "FormsBoxes.h"
#include "VCL.fKvEWSAddressbookDialog.h"
#include "uKvEWSAddressbook.h"
#include "uKvEWSTexts.h"

namespace {

using namespace Korvane;
using Korvane::Vcl::TFrmAddressBookDialog;
using nlohmann::json;
using TKind = TKvEWSAddressBookDialogButton;

std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

// The numbers in the recorded calls are these kinds' values: To 0, CC 1, BCC 2. They also match
// the button rows while all three kinds are offered.
constexpr TKind cTo = TKind::btnTo, cCC = TKind::btnCC, cBCC = TKind::btnBCC;

// An array of pairs keeps the order given here; a json object would sort its keys, and the tests
// for the first number that is not empty depend on the order.
json Phones(std::initializer_list<std::pair<const char*, const char*>> APhones) {
  json r = json::array();
  for (auto& p : APhones) r.push_back(json::array({p.first, p.second}));
  return r;
}

// The address book: directory entries with and without contact data, one
// without a mailbox name, names with an apostrophe, a comma, brackets and a
// semicolon, phone lists whose first numbers are empty; one private contact.
json Directory() {
  // A contact's DisplayName and the mailbox name differ on purpose. The row shows the first, as in
  // "Jane Doe" or "Kim (private)", while a picked recipient gets the second, "Doe, Jane [Ext]" or
  // "Kim". An empty DisplayName lets the mailbox name through, and the entry without either gives
  // a row with an empty name cell.
  return json::array({
      {{"name", "O'Brien, Pat (Sales)"},
       {"address", "pat.obrien@example.test"},
       {"contact",
        {{"DisplayName", "O'Brien, Pat (Sales)"},
         {"JobTitle", "Manager"},
         {"CompanyName", "Example Ltd"},
         {"Department", "Sales"},
         {"phones", Phones({{"AssistantPhone", ""}, {"BusinessFax", ""}, {"BusinessPhone", "+49 30 1234"}, {"HomePhone", "+49 30 9999"}})}}}},
      {{"name", "Room 1; West"}, {"address", "room1@example.test"}},
      {{"address", "noname@example.test"}, {"contact", {{"JobTitle", "Clerk"}}}},
      {{"name", "Doe, Jane [Ext]"},
       {"address", "jane.doe@example.test"},
       {"contact", {{"DisplayName", "Jane Doe"}, {"phones", Phones({{"BusinessPhone", ""}, {"MobilePhone", ""}})}}}},
      {{"name", "J\xC3\xBCrgen Gro\xC3\x9F \xF0\x9F\xA6\x8A"},
       {"address", "juergen@example.test"},
       {"contact", {{"DisplayName", ""}, {"CompanyName", "B\xC3\xBCro"}}}},
      {{"source", "contacts"},
       {"name", "Kim"},
       {"address", "kim@example.test"},
       {"type", "Contact"},
       {"contact", {{"DisplayName", "Kim (private)"}, {"phones", Phones({{"HomePhone", "555"}})}}}},
  });
}

// The rows "smtp:" gives in the scope the form starts with.
const std::vector<std::string> cAllRows = {
    "O'Brien, Pat (Sales)|Manager|Example Ltd|Sales|pat.obrien@example.test|+49 30 1234",
    "Room 1; West||||room1@example.test|",
    "|Clerk|||noname@example.test|",
    "Jane Doe||||jane.doe@example.test|",
    "J\xC3\xBCrgen Gro\xC3\x9F \xF0\x9F\xA6\x8A||B\xC3\xBCro||juergen@example.test|",
    "Kim (private)||||kim@example.test|555",
};

std::vector<std::string> Rows(TFrmAddressBookDialog* F) {
  std::vector<std::string> r;
  for (Integer i = 0; i < F->lvSearchResult->Count(); ++i) {
    TListItem* I = F->lvSearchResult->Item(i);
    std::string s = N(I->Caption);
    for (auto& c : I->SubItems) s += "|" + N(c);
    r.push_back(s);
  }
  return r;
}

// A list as "name <address> routing type; ...".
std::string Entries(IKvEWSRecipients* L) {
  // A list that was not made yet reads as "nil" and an empty one as "", so a test can tell them
  // apart.
  if (!L) return "nil";
  std::string r;
  for (Integer i = 0; i < L->Count(); ++i) {
    TIntf<IKvEWSRecipient> R = L->GetRecipient(i);
    r += (i ? "; " : "") + N(R->GetName()) + " <" + N(R->GetEmailAddress()) + "> " + N(R->GetRoutingType()) + " " +
         N(KvEWSValueToText(R->GetMailboxType()));
  }
  return r;
}

std::string Between(const std::string& AText, const std::string& AOpen, const std::string& AClose) {
  const size_t b = AText.find(AOpen);
  if (b == std::string::npos) return "<none>";
  const size_t e = AText.find(AClose, b + AOpen.size());
  return e == std::string::npos ? "<none>" : AText.substr(b + AOpen.size(), e - b - AOpen.size());
}

// The ResolveNames requests since the last call (each valid), as
// "entry@scope".
std::string Asked() {
  // Fetching the requests also takes them out of the log, so each call reports what came since the
  // one before, and a bare call serves to discard them.
  std::string r;
  for (auto& e : KvStandInRequests()) {
    EXPECT_EQ(e.first, "ResolveNames");
    std::string s = Between(e.second, "<m:UnresolvedEntry>", "</m:UnresolvedEntry>");
    if (e.second.find("SearchScope=\"") != std::string::npos) s += "@" + Between(e.second, "SearchScope=\"", "\"");
    r += (r.empty() ? "" : ", ") + s;
  }
  return r;
}

// Hears of the form's destruction.
class TWatcher : public TComponent {
 public:
  KV_CLASS(TWatcher, TComponent, u"AddressBookDialogStandInTest")
  using TComponent::TComponent;
  bool Freed = false;

 protected:
  // The form tells its watcher about its end because the test registered it with FreeNotification.
  // The component is not compared, so a watcher should be registered with one form at a time.
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove) Freed = true;
  }
};

// The test factory's dialog: records the component's calls and passes each
// to the form.
class TRecordingDialog : public TInterfacedObject, public virtual IKvEWSAddressBookDialog {
 public:
  KV_CLASS(TRecordingDialog, TInterfacedObject, u"AddressBookDialogStandInTest")
  TRecordingDialog(TIntf<IKvEWSAddressBookDialog> AForm, std::vector<std::string>& ACalls)
      : FForm(std::move(AForm)), FCalls(ACalls) {}
  // Answers for the dialog interface first, so that a query gives the recorder and not the wrapped
  // form, whose calls would then go unrecorded. Other interfaces are left to the base class.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSAddressBookDialog>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // The interface and the base class both bring the counting methods; these overrides lead both to
  // the one count of the base.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  String GetTitle() override {
    Log("GetTitle");
    return FForm->GetTitle();
  }
  TSearchScope GetSearchScope() override {
    Log("GetSearchScope");
    return FForm->GetSearchScope();
  }
  TKvEWSAddressBookDialogButtons GetButtons() override {
    Log("GetButtons");
    return FForm->GetButtons();
  }
  String GetButtonName(TKind B) override {
    Log("GetButtonName", B);
    return FForm->GetButtonName(B);
  }
  TKind GetDefaultButton() override {
    Log("GetDefaultButton");
    return FForm->GetDefaultButton();
  }
  TIntf<IKvEWSRecipients> GetRecipients(TKind B) override {
    Log("GetRecipients", B);
    return FForm->GetRecipients(B);
  }
  void SetTitle(const String& A) override {
    Log("SetTitle " + N(A));
    FForm->SetTitle(A);
  }
  void SetSearchScope(TSearchScope A) override {
    Log("SetSearchScope " + std::to_string(static_cast<int>(A)));
    FForm->SetSearchScope(A);
  }
  void SetButtons(TKvEWSAddressBookDialogButtons A) override {
    std::string s = "SetButtons";
    // Walks the kinds in a fixed order, so the logged text depends on the set's contents alone;
    // the full set gives "SetButtons 0 1 2".
    for (TKind k : {cTo, cCC, cBCC})
      if (A.Contains(k)) s += " " + std::to_string(static_cast<int>(k));
    Log(s);
    FForm->SetButtons(A);
  }
  void SetButtonName(TKind B, const String& A) override {
    Log("SetButtonName " + N(A), B);
    FForm->SetButtonName(B, A);
  }
  void SetDefaultButton(TKind B) override {
    Log("SetDefaultButton", B);
    FForm->SetDefaultButton(B);
  }
  void SetRecipients(TKind B, IKvEWSRecipients* A) override {
    Log("SetRecipients", B);
    FForm->SetRecipients(B, A);
  }
  Integer ShowModal() override {
    Log("ShowModal");
    return FForm->ShowModal();
  }

 private:
  // Each method logs before it forwards, so a call that raises in the form is in the record too.
  void Log(const std::string& ACall) { FCalls.push_back(ACall); }
  void Log(const std::string& ACall, TKind AKind) { FCalls.push_back(ACall + " " + std::to_string(static_cast<int>(AKind))); }
  // This reference keeps the wrapped form alive as long as the recorder lives; releasing the
  // recorder releases the form.
  TIntf<IKvEWSAddressBookDialog> FForm;
  // Borrowed from the test, whose vector must outlive the recorder.
  std::vector<std::string>& FCalls;
};

class AddressBookStandIn : public ::testing::Test {
 protected:
  // The log is switched on after the session has been made and the directory loaded, so Asked
  // finds the requests of the dialog and not those of the preparation. Reading the message boxes
  // drops the ones an earlier test may have left.
  void SetUp() override {
    S = std::make_unique<TKvEwsStandInSession>();
    Server().Command({{"op", "directory"}, {"entries", Directory()}});
    Server().Log(true);
    KvShownMessageBoxes();
  }
  void TearDown() override {
    // Both hooks outlive a test, and the functions stored in them capture its locals by reference.
    // They must be cleared before another test can open a form.
    SetFormUser(nullptr);
    CreateAddressBookDialog = nullptr;
    // Whatever a test left in the log must have been valid too.
    KvStandInRequests();
    KvShownMessageBoxes();
    S.reset();
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  TIntf<IKvEWSAddressBookDialog> Dialog(TComponent* AOwner = nullptr) {
    return Vcl::KvCreateAddressBookDialog(AOwner, S->get());
  }
  // A cast across from the interface to the form class. It gives nullptr for a TRecordingDialog,
  // so it needs the form's own interface. The pointer holds no reference and is good just as long
  // as some interface reference lives.
  static TFrmAddressBookDialog* Form(IKvEWSAddressBookDialog* D) { return dynamic_cast<TFrmAddressBookDialog*>(D); }
  // A component bound to the session, freed at the end of the test.
  TKvEWSAddressBookDialog* Component() {
    // A second call frees the component of the first one, so a loop gets a fresh component in each
    // pass and must not keep the old pointer.
    FComponent.reset(New<TKvEWSAddressBookDialog>(nullptr));
    FComponent->SetSession(S->get());
    return FComponent.get();
  }
  std::unique_ptr<TKvEwsStandInSession> S;
  std::unique_ptr<TKvEWSAddressBookDialog, void (*)(TKvEWSAddressBookDialog*)> FComponent{
      nullptr, [](TKvEWSAddressBookDialog* P) { KvFree(P); }};
};

TEST_F(AddressBookStandIn, TheComponentDrivesTheFormAndTakesTheListsBackWhateverTheResult) {
  // The recipients taken over and the requests sent are expected to be the same after OK and after
  // Cancel; the return value of Execute is what differs.
  for (bool LCancel : {false, true}) {
    SCOPED_TRACE(LCancel ? "cancel" : "OK");
    TKvEWSAddressBookDialog* C = Component();
    C->SetTitle(U16("Adressbuch \xC3\xA4"));
    C->SetSearchScope(TSearchScope::scContactsActiveDirectory);
    C->SetButtonName(cCC, u"Copy ->");
    C->SetDefaultButton(cCC);
    std::vector<std::string> LCalls;
    TWatcher* W = New<TWatcher>(nullptr);
    TComponent* LOwner = nullptr;
    // Stands in for the component's form factory: it makes the real form, attaches the watcher,
    // and returns the form wrapped in the recorder. The local reference ends with the call, which
    // leaves the recorder as the form's holder.
    CreateAddressBookDialog = [&](TComponent* AOwner, TKvEWSBaseSession* ASession) {
      LOwner = AOwner;
      TIntf<IKvEWSAddressBookDialog> LForm = Vcl::KvCreateAddressBookDialog(AOwner, ASession);
      Form(LForm.get())->FreeNotification(W);
      return TIntf<IKvEWSAddressBookDialog>(New<TRecordingDialog>(LForm, LCalls));
    };
    std::vector<std::string> LSeen;
    // Runs while the dialog is shown modally and plays the user. It has to close the form itself,
    // here through one of the two buttons.
    SetFormUser([&](TForm* AForm) {
      auto* F = dynamic_cast<TFrmAddressBookDialog*>(AForm);
      ASSERT_TRUE(F);
      // Everything was set before the showing.
      LSeen.push_back(N(F->Caption));
      LSeen.push_back(N(F->cmbBoxSearchScope->Text()));
      // One caption was set by the test; the other two are the texts the component passes on its
      // own.
      LSeen.push_back(N(F->btnOne->Caption) + " " + N(F->btnTwo->Caption) + " " + N(F->btnThree->Caption));
      LSeen.push_back(F->btnTwo->Default && !F->btnOne->Default && !F->btnOK->Default ? "CC default" : "?");
      // The first search has already run at this point. With contacts searched first, the private
      // contact, the last entry in cAllRows, comes up as the first row.
      LSeen.push_back(Rows(F).empty() ? "no rows" : Rows(F)[0]);
      // Kim into To, the next row into CC.
      F->KeyDown(VK_RETURN);
      F->KeyDown(VK_DOWN);
      // Down has moved the selection to the second result, Pat O'Brien, so the CC button takes
      // that one.
      F->btnTwo->Click();
      (LCancel ? F->btnCancel : F->btnOK)->Click();
    });
    EXPECT_EQ(C->Execute(true), !LCancel);
    EXPECT_EQ(LOwner, C);
    EXPECT_EQ(LSeen, (std::vector<std::string>{"Adressbuch \xC3\xA4", "Contacts first, then ActiveDirectory",
                                               "To -> Copy -> BCC ->", "CC default", cAllRows[5]}));
    // The order matters: title, scope, button set, names and lists are in place before ShowModal,
    // because showing builds the button rows and searches the scope. The lists are fetched after
    // it, once for each kind.
    EXPECT_EQ(LCalls, (std::vector<std::string>{"SetTitle Adressbuch \xC3\xA4", "SetSearchScope 3", "SetButtons 0 1 2",
                                                "SetButtonName To -> 0", "SetButtonName Copy -> 1",
                                                "SetButtonName BCC -> 2", "SetRecipients 0", "SetRecipients 1",
                                                "SetRecipients 2", "SetDefaultButton 1", "ShowModal",
                                                "GetRecipients 0", "GetRecipients 1", "GetRecipients 2"}));
    // The component's reference was the last.
    EXPECT_TRUE(W->Freed);
    // The watcher was made without an owner, so the test frees it.
    W->Free();
    // The entries stay in the lists, and the close-time resolution sees them
    // (To, then CC; the empty BCC asks nothing).
    EXPECT_EQ(Entries(C->Recipients(cTo).get()), "Kim <kim@example.test> SMTP Contact");
    EXPECT_EQ(Entries(C->Recipients(cCC).get()),
              "O'Brien, Pat (Sales) <pat.obrien@example.test> SMTP Mailbox");
    EXPECT_EQ(Entries(C->Recipients(cBCC).get()), "");
    // One search for the opening and one request for each picked address; the last two carry no
    // scope.
    EXPECT_EQ(Asked(), "smtp:@ContactsActiveDirectory, kim@example.test, pat.obrien@example.test");
  }
}

TEST_F(AddressBookStandIn, TheFormCountsItsReferencesAndTakesOnlyACustomSession) {
  TWatcher* LOwner = New<TWatcher>(nullptr);
  TIntf<IKvEWSAddressBookDialog> D = Dialog(LOwner);
  TFrmAddressBookDialog* F = Form(D.get());
  ASSERT_TRUE(F);
  // The single reference is the variable D. The owner is an ordinary component and adds none, so
  // it alone would not keep the form alive.
  EXPECT_EQ(F->RefCount(), 1);
  EXPECT_EQ(F->Owner(), LOwner);
  TWatcher* W = New<TWatcher>(nullptr);
  F->FreeNotification(W);
  {
    TIntf<IKvEWSAddressBookDialog> LSecond = D;
    EXPECT_EQ(F->RefCount(), 2);
  }
  // Freed with references left: the error, and the form stays.
  try {
    // Free is refused while the count is above zero. The exception is compared by its exact class
    // name, because a derived class would pass the handler as well.
    F->Free();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(N(E.ClassName()), "Exception");
    EXPECT_EQ(N(E.Message()), "An instance of TFrmAddressBookDialog is destroyed while it's refcount is not 0!");
  }
  // After the refusal the form must be whole: the watcher has heard nothing, and the title can
  // still be read through the interface.
  EXPECT_FALSE(W->Freed);
  EXPECT_EQ(N(D->GetTitle()), "Address Book: Global Address List");
  // Giving up the last reference destroys the form even though it has an owner, and the form must
  // take itself off the owner's list. Otherwise the owner would free it a second time.
  D = nullptr;
  EXPECT_TRUE(W->Freed);
  EXPECT_EQ(LOwner->ComponentCount(), 0);
  W->Free();
  LOwner->Free();
  // Only a custom session makes a form; nil neither.
  std::unique_ptr<TKvEWSBaseSession, void (*)(TKvEWSBaseSession*)> P(New<TKvEWSBaseSession>(nullptr),
                                                                     [](TKvEWSBaseSession* X) { KvFree(X); });
  // A plain base session and a null pointer must fail in the same way, with the cast error, before
  // any form exists.
  for (TKvEWSBaseSession* LSession : {P.get(), static_cast<TKvEWSBaseSession*>(nullptr)}) {
    try {
      Vcl::KvCreateAddressBookDialog(nullptr, LSession);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidCast& E) {
      EXPECT_EQ(N(E.Message()), "Invalid class typecast");
    }
  }
  // The form was built but not shown, and building alone sends no request.
  EXPECT_EQ(Asked(), "");
}

TEST_F(AddressBookStandIn, ConstructionScopesAndTheDefaultButton) {
  TIntf<IKvEWSAddressBookDialog> D = Dialog();
  TFrmAddressBookDialog* F = Form(D.get());
  EXPECT_EQ(N(D->GetTitle()), "Address Book: Global Address List");
  EXPECT_EQ(D->GetDefaultButton(), cTo);
  for (TKind k : {cTo, cCC, cBCC}) {
    EXPECT_TRUE(D->GetButtons().Contains(k));
    EXPECT_EQ(D->GetButtonName(k), u"");
    // The lists are null until the form is shown; showing makes the ones that were not given.
    EXPECT_FALSE(D->GetRecipients(k));
  }
  EXPECT_FALSE(F->lblWarning->Visible);
  // The warning's text is fixed from the start; a search just switches its visibility.
  EXPECT_EQ(N(F->lblWarning->Caption), "More than 100 records found! Only the first 100 are displayed.");
  EXPECT_TRUE(F->btnOK->Default);
  EXPECT_FALSE(F->NextEnterIsOK());
  EXPECT_TRUE(F->KeyPreview);
  EXPECT_TRUE(F->lvSearchResult->ReadOnly);
  EXPECT_FALSE(F->lvSearchResult->Owner() == nullptr);
  std::string LColumns;
  for (Integer i = 0; i < F->lvSearchResult->ColumnCount(); ++i)
    LColumns += N(F->lvSearchResult->Column(i)->Caption) + ":" + std::to_string(F->lvSearchResult->Column(i)->Width) + " ";
  EXPECT_EQ(LColumns, "Name:150 Job Title:150 Company:150 Department:150 E-Mail Address:150 Phone No.:150 ");
  // The scope entries stand for the scopes by position.
  EXPECT_EQ(F->cmbBoxSearchScope->ItemIndex(), 1);
  EXPECT_EQ(D->GetSearchScope(), TSearchScope::scActiveDirectoryContacts);
  const struct {
    TSearchScope Scope;
    const char* Entry;
  } cScopes[] = {{TSearchScope::scActiveDirectory, "ActiveDirectory"},
                 {TSearchScope::scActiveDirectoryContacts, "ActiveDirectory first, then Contacts"},
                 {TSearchScope::scContacts, "Contacts"},
                 {TSearchScope::scContactsActiveDirectory, "Contacts first, then ActiveDirectory"}};
  ASSERT_EQ(F->cmbBoxSearchScope->Items()->Count(), 4);
  for (Integer i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(N(F->cmbBoxSearchScope->Items()->Strings(i)), cScopes[i].Entry);
    // Setting the scope through the interface must move the drop-down, and reading it back must
    // give the same scope. With four entries in four positions, a swapped pair would show here.
    D->SetSearchScope(cScopes[i].Scope);
    EXPECT_EQ(F->cmbBoxSearchScope->ItemIndex(), i);
    EXPECT_EQ(D->GetSearchScope(), cScopes[i].Scope);
  }
  // The published properties are the interface's accessors.
  const TRttiType* T = TypeInfo<TFrmAddressBookDialog>();
  std::string LPublished;
  // A question mark behind a name would mean that the property is not published or cannot be
  // written. The expected text has none, so its four names pass both checks, and it also fixes
  // their order.
  for (const TRttiProperty* p : T->GetDeclaredProperties())
    LPublished += N(p->Name()) + (p->Visibility() == mvPublished && p->IsWritable() ? " " : "? ");
  EXPECT_EQ(LPublished, "Title SearchScope Buttons DefaultButton ");
  // Writes through the runtime type information must reach the same state as the setters of the
  // interface, which is why the results are read from the form and from D.
  T->GetProperty(u"SearchScope")->SetValue(F, TValue::From(TSearchScope::scContacts));
  EXPECT_EQ(F->cmbBoxSearchScope->ItemIndex(), 2);
  T->GetProperty(u"Buttons")->SetValue(F, TValue::From(TKvEWSAddressBookDialogButtons{cCC}));
  EXPECT_EQ(D->GetButtons(), TKvEWSAddressBookDialogButtons{cCC});
  T->GetProperty(u"Title")->SetValue(F, TValue::From(String(u"Pick")));
  EXPECT_EQ(F->Caption, u"Pick");
  EXPECT_EQ(T->GetProperty(u"DefaultButton")->GetValue(F).AsType<TKind>(), cTo);
  // The default button: the kind's row, and only that one.
  TButton* LRows[] = {F->btnOne, F->btnTwo, F->btnThree};
  // Each step moves the mark to another row, so the row marked before must lose it. The kind's
  // value serves as the row index, which holds here since all three kinds are offered: BCC is 2
  // and marks the third button.
  for (TKind k : {cBCC, cTo, cCC}) {
    D->SetDefaultButton(k);
    EXPECT_EQ(D->GetDefaultButton(), k);
    EXPECT_FALSE(F->btnOK->Default);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(LRows[i]->Default, i == static_cast<size_t>(k)) << i;
  }
  EXPECT_EQ(Asked(), "");
}

TEST_F(AddressBookStandIn, ShowingMakesTheMissingListsShowsTheOfferedRowsAndSearches) {
  const struct {
    const char* Name;
    TKvEWSAddressBookDialogButtons Buttons;
    const char* Captions;  // of the visible rows
    Integer Height;
  } cases[] = {
      {"all", {cTo, cCC, cBCC}, "An|Bn|Cn", 99},
      {"CC", {cCC}, "Bn", 33},
      {"To and BCC", {cTo, cBCC}, "An|Cn", 66},
      {"none", {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntf<IKvEWSAddressBookDialog> D = Dialog();
    TFrmAddressBookDialog* F = Form(D.get());
    D->SetButtons(c.Buttons);
    D->SetButtonName(cTo, u"An");
    D->SetButtonName(cCC, u"Bn");
    D->SetButtonName(cBCC, u"Cn");
    // CC's list is given; the others are made by the session.
    TIntf<IKvEWSRecipients> LCC = (*S)->CreateRecipients();
    // The quotes keep the semicolon inside the name; without them it would read as the separator
    // between two recipients.
    LCC->SetAsString(u"\"Room 1; West\" <room1@example.test>; b@example.test");
    D->SetRecipients(cCC, LCC.get());
    F->Show();
    // Compares the pointers: a list that was given must stay the same object and not be replaced
    // by a copy.
    EXPECT_EQ(D->GetRecipients(cCC).get(), LCC.get());
    for (TKind k : {cTo, cBCC}) {
      // Holds in every case, also where the kind is not offered, so a caller can read the lists
      // without checking the button set first.
      ASSERT_TRUE(D->GetRecipients(k));
      EXPECT_EQ(D->GetRecipients(k)->Count(), 0);
    }
    std::string LCaptions;
    TButton* LButtons[] = {F->btnOne, F->btnTwo, F->btnThree};
    TEdit* LEdits[] = {F->edtOne, F->edtTwo, F->edtThree};
    for (size_t i = 0; i < 3; ++i) {
      // A button and its edit appear and vanish together, so looking at the button is enough for
      // the rest of the loop.
      EXPECT_EQ(LButtons[i]->Visible, LEdits[i]->Visible);
      if (!LButtons[i]->Visible) continue;
      LCaptions += (LCaptions.empty() ? "" : "|") + N(LButtons[i]->Caption);
      // Each edit shows its kind's list.
      const TKind LKind = F->ButtonAssignments()[i].first;
      EXPECT_EQ(LEdits[i]->Text(), D->GetRecipients(LKind)->GetAsString());
    }
    EXPECT_EQ(LCaptions, c.Captions);
    EXPECT_EQ(F->pnlSelection->Visible, c.Height > 0);
    EXPECT_EQ(F->pnlSelection->Height, c.Height);
    if (c.Buttons.Contains(cCC)) {
      // CC sits in the second row when To is offered and in the first when it stands alone.
      EXPECT_EQ(N(LEdits[c.Buttons.Contains(cTo) ? 1 : 0]->Text()),
                "\"Room 1; West\" <room1@example.test>; b@example.test");
    }
    // The first search lists the address book.
    EXPECT_EQ(Asked(), "smtp:@ActiveDirectoryContacts");
    EXPECT_EQ(Rows(F), cAllRows);
    F->Close();
  }
}

TEST_F(AddressBookStandIn, SearchAsksWhatTheFormShowsAndFillsTheRows) {
  TIntf<IKvEWSAddressBookDialog> D = Dialog();
  TFrmAddressBookDialog* F = Form(D.get());
  F->Show();
  // Discards the search that opening the form has sent, so each case below sees its own request
  // alone.
  Asked();
  // The first row is selected and the list active.
  EXPECT_EQ(F->ActiveControl(), F->lvSearchResult);
  ASSERT_TRUE(F->lvSearchResult->Selected());
  EXPECT_EQ(F->lvSearchResult->Selected()->Index(), 0);
  EXPECT_FALSE(F->lblWarning->Visible);
  // The user picks a scope and searches; a blank text is "smtp:".
  const struct {
    Integer Scope;
    const char* Text;
    const char* Asked;
    std::vector<std::string> Rows;
  } cases[] = {
      {0, "", "smtp:@ActiveDirectory", {cAllRows.begin(), cAllRows.begin() + 5}},
      {2, "  \t ", "smtp:@Contacts", {cAllRows[5]}},
      {3, "smtp:", "smtp:@ContactsActiveDirectory", {cAllRows[5], cAllRows[0], cAllRows[1], cAllRows[2], cAllRows[3], cAllRows[4]}},
      {1, "  jane ", "jane@ActiveDirectoryContacts", {cAllRows[3]}},
      {1, "nobody", "nobody@ActiveDirectoryContacts", {}},
      {3, "k", "k@ContactsActiveDirectory", {cAllRows[5]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Asked);
    F->cmbBoxSearchScope->Select(c.Scope);
    // Moves the focus off the list first, so that finding it on the list afterwards proves that
    // the search has set it there.
    F->edtUnresolvedEntry->Focus();
    F->edtUnresolvedEntry->TypeText(U16(c.Text));
    F->spdBtnGo->Click();
    EXPECT_EQ(Asked(), c.Asked);
    EXPECT_EQ(Rows(F), c.Rows);
    EXPECT_EQ(F->ActiveControl(), F->lvSearchResult);
    // After a search with results the first row is selected; "nobody" finds none, and -1 stands
    // for no selection.
    EXPECT_EQ(F->lvSearchResult->Selected() ? F->lvSearchResult->Selected()->Index() : -1, c.Rows.empty() ? -1 : 0);
    EXPECT_EQ(F->SearchResult()->Count(), static_cast<Integer>(c.Rows.size()));
    // Filling the rows brackets its work in an update. The count must be back at zero, also after
    // an empty result, or the list would stay frozen.
    EXPECT_EQ(F->lvSearchResult->UpdateCount(), 0);
  }
}

TEST_F(AddressBookStandIn, TheWarningShowsExactlyWhenTheSetLeavesEntriesOut) {
  const struct {
    int Entries;
    Integer Rows;
    bool Warning;
  } cases[] = {{0, 0, false}, {1, 1, false}, {100, 100, false}, {101, 100, true}, {150, 100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entries);
    json LBulk = json::array();
    for (int i = 0; i < c.Entries; ++i) {
      char a[32];
      std::snprintf(a, sizeof a, "user%03d@bulk.test", i);
      LBulk.push_back({{"name", std::string("User ") + (a + 4)}, {"address", a}});
    }
    Server().Command({{"op", "directory"}, {"entries", LBulk}});
    TIntf<IKvEWSAddressBookDialog> D = Dialog();
    TFrmAddressBookDialog* F = Form(D.get());
    F->Show();
    EXPECT_EQ(Asked(), "smtp:@ActiveDirectoryContacts");
    EXPECT_EQ(F->lvSearchResult->Count(), c.Rows);
    EXPECT_EQ(F->lblWarning->Visible, c.Warning);
    if (c.Entries) {
      // The set itself says whether it reaches the end of the matches: true for 100 entries, false
      // for 101. The warning must agree with it.
      EXPECT_EQ(F->SearchResult()->IncludesLastItemInRange(), c.Entries <= 100);
    }
    // The last row shown is the last of the first 100.
    if (c.Rows) {
      // Sub-item 3 is the address column, since the name is the caption and not a sub-item. With
      // 100 rows the last index is 99, hence "user099".
      EXPECT_EQ(N(F->lvSearchResult->Item(c.Rows - 1)->SubItems[3]),
                c.Rows == 1 ? "user000@bulk.test" : "user099@bulk.test");
    }
    // A narrower search that gets every match hides it again.
    if (c.Warning) {
      F->edtUnresolvedEntry->TypeText(u"user00");
      F->spdBtnGo->Click();
      EXPECT_EQ(Asked(), "user00@ActiveDirectoryContacts");
      // The text "user00" fits user000 to user009, ten entries in either directory, so the set is
      // complete again and the warning has to go.
      EXPECT_EQ(F->lvSearchResult->Count(), 10);
      EXPECT_FALSE(F->lblWarning->Visible);
    }
    F->Close();
  }
}

TEST_F(AddressBookStandIn, AnEntryGoesInWithTheDirectorysNameAndItsAddress) {
  TIntf<IKvEWSAddressBookDialog> D = Dialog();
  TFrmAddressBookDialog* F = Form(D.get());
  F->Show();
  // Each row by its own button: row i into the list of row i.
  const struct {
    Integer Row;
    TButton* Button;
    TKind Kind;
    TEdit* Edit;
    const char* Entries;
    const char* Text;
  } cases[] = {
      {0, F->btnOne, cTo, F->edtOne, "O'Brien, Pat (Sales) <pat.obrien@example.test> SMTP Mailbox",
       "\"O'Brien, Pat (Sales)\" <pat.obrien@example.test>"},
      {1, F->btnTwo, cCC, F->edtTwo, "Room 1; West <room1@example.test> SMTP Mailbox",
       "\"Room 1; West\" <room1@example.test>"},
      {2, F->btnThree, cBCC, F->edtThree, "noname@example.test <noname@example.test> SMTP Mailbox",
       "noname@example.test"},
      {3, F->btnOne, cTo, F->edtOne,
       "O'Brien, Pat (Sales) <pat.obrien@example.test> SMTP Mailbox; Doe, Jane [Ext] <jane.doe@example.test> SMTP "
       "Mailbox",
       "\"O'Brien, Pat (Sales)\" <pat.obrien@example.test>; Doe, Jane [Ext] <jane.doe@example.test>"},
      {5, F->btnTwo, cCC, F->edtTwo,
       "Room 1; West <room1@example.test> SMTP Mailbox; Kim <kim@example.test> SMTP Contact",
       "\"Room 1; West\" <room1@example.test>; Kim <kim@example.test>"},
      {4, F->btnThree, cBCC, F->edtThree,
       "noname@example.test <noname@example.test> SMTP Mailbox; J\xC3\xBCrgen Gro\xC3\x9F \xF0\x9F\xA6\x8A "
       "<juergen@example.test> SMTP Mailbox",
       "noname@example.test; J\xC3\xBCrgen Gro\xC3\x9F \xF0\x9F\xA6\x8A <juergen@example.test>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Row);
    F->lvSearchResult->SelectRows({c.Row});
    c.Button->Click();
    // Checks the list itself and the edit's text separately, because the text leaves out the
    // routing and mailbox types.
    EXPECT_EQ(Entries(D->GetRecipients(c.Kind).get()), c.Entries);
    EXPECT_EQ(N(c.Edit->Text()), c.Text);
  }
  // Nothing selected: nothing happens.
  F->lvSearchResult->SetSelected(nullptr);
  // Neither the button nor the double-click may raise or add anything; To keeps the two entries it
  // got above.
  F->btnOne->Click();
  F->lvSearchResult->DblClick();
  EXPECT_EQ(D->GetRecipients(cTo)->Count(), 2);
  // The list refuses editing.
  EXPECT_FALSE(F->lvSearchResult->EditCaption(0));
  // Turning the flag off must not open the rows for editing, so the form has to refuse the edit by
  // itself as well.
  F->lvSearchResult->ReadOnly = false;
  EXPECT_FALSE(F->lvSearchResult->EditCaption(0));
  // Picking entries uses the search result at hand; the one request is that of the opening.
  EXPECT_EQ(Asked(), "smtp:@ActiveDirectoryContacts");
}

TEST_F(AddressBookStandIn, KeysPutEntriesAndCloseTheDialog) {
  using TActions = std::function<void(TFrmAddressBookDialog*)>;
  const TKvEWSAddressBookDialogButtons cAll = {cTo, cCC, cBCC};
  const std::string cPat = "\"O'Brien, Pat (Sales)\" <pat.obrien@example.test>", cRoom = "\"Room 1; West\" <room1@example.test>";
  // Return has several meanings. In the search edit it searches; in the list it first puts the
  // selected entry and a second press confirms the dialog. Moving the selection between the
  // presses makes the next one put an entry again.
  const struct {
    const char* Name;
    TKvEWSAddressBookDialogButtons Buttons;
    TActions Actions;
    TModalResult Result;  // mrNone: still open
    std::string To, CC;
    const char* Asked;
  } cases[] = {
      {"Enter in the search edit", cAll,
       [](TFrmAddressBookDialog* F) {
         F->edtUnresolvedEntry->Focus();
         F->edtUnresolvedEntry->TypeText(u"room");
         F->KeyDown(VK_RETURN);
         EXPECT_EQ(F->ActiveControl(), F->lvSearchResult);
       },
       mrNone, "", "", "smtp:@ActiveDirectoryContacts, room@ActiveDirectoryContacts"},
      {"Enter, Enter", cAll, [](TFrmAddressBookDialog* F) { F->KeyDown(VK_RETURN), F->KeyDown(VK_RETURN); }, mrOk, cPat,
       "", "smtp:@ActiveDirectoryContacts"},
      {"Enter, Down, Enter", cAll,
       [](TFrmAddressBookDialog* F) {
         F->KeyDown(VK_RETURN);
         F->KeyDown(VK_DOWN);
         // The first Return had armed the confirmation, and Down has to cancel it; otherwise the
         // next press would close the dialog instead of adding the second row.
         EXPECT_FALSE(F->NextEnterIsOK());
         F->KeyDown(VK_RETURN);
       },
       mrNone, cPat + "; " + cRoom, "", "smtp:@ActiveDirectoryContacts"},
      {"Down, Up, Enter", cAll,
       [](TFrmAddressBookDialog* F) { F->KeyDown(VK_DOWN), F->KeyDown(VK_UP), F->KeyDown(VK_RETURN); }, mrNone, cPat,
       "", "smtp:@ActiveDirectoryContacts"},
      {"double-click", cAll,
       [](TFrmAddressBookDialog* F) {
         F->lvSearchResult->SelectRows({1});
         F->lvSearchResult->DblClick();
       },
       mrNone, cRoom, "", "smtp:@ActiveDirectoryContacts"},
      {"CC alone", {cCC}, [](TFrmAddressBookDialog* F) {
         // With one kind offered, CC moves into the first row, so the first button carries its
         // name, and Return in the list feeds CC.
         EXPECT_EQ(N(F->btnOne->Caption), "CC name");
         F->KeyDown(VK_RETURN);
         F->KeyDown(VK_DOWN);
         F->btnOne->Click();
         // The second button is hidden in this setup, and clicking it raises instead of silently
         // adding an entry.
         EXPECT_THROW(F->btnTwo->Click(), EInvalidOperation);
       },
       mrNone,
       "",
       cPat + "; " + cRoom,
       "smtp:@ActiveDirectoryContacts"},
      {"no kinds", {}, [](TFrmAddressBookDialog* F) {
         F->KeyDown(VK_RETURN);
         // With no list to fill, Return still arms the confirmation, so the second press closes
         // with OK; the double-click between them changes nothing.
         EXPECT_TRUE(F->NextEnterIsOK());
         F->lvSearchResult->DblClick();
         F->KeyDown(VK_RETURN);
       },
       mrOk,
       "",
       "",
       "smtp:@ActiveDirectoryContacts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntf<IKvEWSAddressBookDialog> D = Dialog();
    D->SetButtons(c.Buttons);
    D->SetButtonName(cCC, u"CC name");
    TModalResult LAfter = mrNone;
    SetFormUser([&](TForm* AForm) {
      auto* F = dynamic_cast<TFrmAddressBookDialog*>(AForm);
      c.Actions(F);
      // Read before Escape is sent, because Escape would overwrite the open state with the result
      // of Cancel.
      LAfter = F->ModalResult();
      if (LAfter == mrNone) F->KeyDown(VK_ESCAPE);
    });
    // A case that leaves the dialog open ends through the Escape above, so ShowModal reports
    // Cancel for it. LAfter is what tells that the actions themselves did not close it.
    EXPECT_EQ(D->ShowModal(), c.Result == mrNone ? mrCancel : c.Result);
    EXPECT_EQ(LAfter, c.Result);
    EXPECT_EQ(N(D->GetRecipients(cTo)->GetAsString()), c.To);
    EXPECT_EQ(N(D->GetRecipients(cCC)->GetAsString()), c.CC);
    EXPECT_EQ(D->GetRecipients(cBCC)->Count(), 0);
    EXPECT_EQ(Asked(), c.Asked);
    // An exception inside a key or click handler would end up in an error box, so an empty list
    // shows that the handlers ran through.
    EXPECT_TRUE(KvShownMessageBoxes().empty());
  }
}

TEST_F(AddressBookStandIn, ATypedListReplacesTheRowsListAnUnchangedOneStays) {
  TIntf<IKvEWSAddressBookDialog> D = Dialog();
  TFrmAddressBookDialog* F = Form(D.get());
  F->Show();
  // Kim into CC through its button.
  F->lvSearchResult->SelectRows({5});
  F->btnTwo->Click();
  // Keeps the recipient object itself, so that the test can later tell the same object from an
  // equal one parsed anew.
  TIntf<IKvEWSRecipient> LKim = D->GetRecipients(cCC)->GetRecipient(0);
  // Typed into To's edit and left: two parsed recipients.
  F->edtOne->Focus();
  F->edtOne->TypeText(u"a@example.test; \"Doe, Jane\" <jane@example.test>");
  // Typing alone changes nothing in the list; the text is taken over when the focus leaves the
  // edit, as the next line makes it do.
  EXPECT_EQ(D->GetRecipients(cTo)->Count(), 0);
  F->edtTwo->Focus();
  IKvEWSRecipients* LTo = D->GetRecipients(cTo).get();
  ASSERT_EQ(LTo->Count(), 2);
  EXPECT_EQ(N(LTo->GetRecipient(0)->GetEmailAddress()), "a@example.test");
  EXPECT_EQ(N(LTo->GetRecipient(1)->GetName()), "Doe, Jane");
  EXPECT_EQ(N(LTo->GetRecipient(1)->GetEmailAddress()), "jane@example.test");
  // CC's edit entered and left unchanged: its list is untouched.
  F->edtThree->Focus();
  ASSERT_EQ(D->GetRecipients(cCC)->Count(), 1);
  // The same object must still be there. Building the list anew from the edit's text would make
  // another recipient, and the text does not hold the mailbox type that is checked next.
  EXPECT_EQ(D->GetRecipients(cCC)->GetRecipient(0).get(), LKim.get());
  EXPECT_EQ(LKim->GetMailboxType(), TMailboxType::mtContact);
  // Enter in a row's edit presses the default button: the entry the form
  // puts in is not taken for a typed text when the edit is left.
  D->SetDefaultButton(cBCC);
  F->lvSearchResult->SelectRows({0});
  F->edtThree->Focus();
  // The form changes the edit's text while it has the focus. Leaving it afterwards must not parse
  // that text, or the picked entry would be replaced by a typed one.
  F->KeyDown(VK_RETURN);
  F->edtOne->Focus();
  EXPECT_EQ(Entries(D->GetRecipients(cBCC).get()), "O'Brien, Pat (Sales) <pat.obrien@example.test> SMTP Mailbox");
  // A search leaves the edit too.
  F->edtThree->Focus();
  F->edtThree->TypeText(u"c@example.test");
  // Starting a search also takes over the edit that is being left, so the typed address replaces
  // Pat O'Brien in BCC.
  F->spdBtnGo->Click();
  EXPECT_EQ(N(D->GetRecipients(cBCC)->GetAsString()), "c@example.test");
  // One search for the opening and one for the button; taking over typed lists asks the server
  // nothing.
  EXPECT_EQ(Asked(), "smtp:@ActiveDirectoryContacts, smtp:@ActiveDirectoryContacts");
}

TEST_F(AddressBookStandIn, ResolutionErrorsLeaveShowModalOrReachTheErrorDisplay) {
  // Not logged on: the first search's error leaves ShowModal; the user never
  // sees the form, and the form is freed.
  TKvEWSAddressBookDialog* C = Component();
  TWatcher* W = New<TWatcher>(nullptr);
  CreateAddressBookDialog = [&](TComponent* AOwner, TKvEWSBaseSession* ASession) {
    TIntf<IKvEWSAddressBookDialog> LForm = Vcl::KvCreateAddressBookDialog(AOwner, ASession);
    // The factory serves a second Execute after the watcher has been freed. W is captured by
    // reference and set to null below, so this check keeps the freed object out.
    if (W) Form(LForm.get())->FreeNotification(W);
    return LForm;
  };
  bool LShown = false;
  SetFormUser([&](TForm*) { LShown = true; });
  (*S)->FakeLogoff();
  try {
    C->Execute(false);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(N(E.Message()), "You must logon first!");
  }
  // The first search runs before the user gets the form, so its error passes to the caller of
  // Execute instead of being displayed.
  EXPECT_FALSE(LShown);
  EXPECT_TRUE(W->Freed);
  W->Free();
  W = nullptr;
  // A session that is not logged on fails before a request is sent.
  EXPECT_EQ(Asked(), "");
  // Logged on: a later search's error is shown, and the dialog stays open.
  S->Logon(TServerVersion::Exchange2016);
  C->SetSession(S->get());
  Server().Log(true);
  // The opening search succeeds; just the entry "boom" is scripted to fail, so the error comes
  // while the dialog is already open.
  Server().Command({{"op", "directory"}, {"entries", Directory()}, {"errors", {{"boom", "ErrorServerBusy"}}}});
  // The error boxes take their caption from this title.
  Application()->Title = u"Mail";
  std::vector<std::string> LSeen;
  SetFormUser([&](TForm* AForm) {
    auto* F = dynamic_cast<TFrmAddressBookDialog*>(AForm);
    F->edtUnresolvedEntry->Focus();
    F->edtUnresolvedEntry->TypeText(u"boom");
    F->KeyDown(VK_RETURN);
    // The failed search leaves the list empty; the rows of the opening search must not stay beside
    // an entry they do not belong to.
    LSeen.push_back(std::to_string(F->lvSearchResult->Count()) + " rows");
    (*S)->FakeLogoff();
    // A second failure of another kind: the missing logon is found before anything is sent, so no
    // third request appears below.
    F->spdBtnGo->Click();
    // Both errors have been displayed by now, and neither may have closed the dialog.
    LSeen.push_back(F->Visible() ? "open" : "closed");
    // Ends the modal loop with Cancel, which is why Execute returns false.
    F->KeyDown(VK_ESCAPE);
  });
  EXPECT_FALSE(C->Execute(false));
  EXPECT_EQ(LSeen, (std::vector<std::string>{"0 rows", "open"}));
  const auto LBoxes = KvShownMessageBoxes();
  // One box for the server's error and one for the missing logon, in the order in which they
  // happened.
  ASSERT_EQ(LBoxes.size(), 2u);
  for (auto& b : LBoxes) {
    EXPECT_EQ(b.Kind, mbkError);
    EXPECT_EQ(N(b.Caption), "Mail");
  }
  EXPECT_EQ(N(LBoxes[0].Text), "Scripted failure (ErrorServerBusy).");
  EXPECT_EQ(N(LBoxes[1].Text), "You must logon first!");
  // The title belongs to the application and TearDown does not touch it, so it is put back here
  // for the tests that follow.
  Application()->Title = String();
  EXPECT_EQ(Asked(), "smtp:@ActiveDirectoryContacts, boom@ActiveDirectoryContacts");
  // Without a session the component's assertion fails before the factory is asked.
  int LMade = 0;
  CreateAddressBookDialog = [&](TComponent*, TKvEWSBaseSession*) {
    // Counts the calls: the assertion must come before the factory, so the counter has to stay at
    // zero.
    ++LMade;
    return TIntf<IKvEWSAddressBookDialog>();
  };
  C->SetSession(nullptr);
  EXPECT_THROW(C->Execute(false), EAssertionFailed);
  EXPECT_EQ(LMade, 0);
}

}  // namespace
