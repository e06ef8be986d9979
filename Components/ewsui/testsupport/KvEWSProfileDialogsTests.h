// Tests of the profile-name dialog, the profile manager and the session
// component, shared by the two libraries: each library's test file defines
// KV_UI (its namespace), KV_UI_VCL (1 for VCL, 0 for FireMonkey) and
// KV_UI_TEST(name), which names the test suites, then includes this file
// once. The manager works over the file store in a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "FormsBoxes.h"
#include "RtlFiler.h"
#include "uKvEWSProfiles.h"

namespace KvEWSProfileDialogsTests {

using namespace Korvane;
namespace UI = KV_UI;
// Lets most differences between the libraries be plain conditions, so both branches are compiled
// in either build.
constexpr bool cVcl = KV_UI_VCL;

// UTF-8 lets the expected values be plain char literals and keeps failure messages readable.
inline std::string N(const String& AText) { return StringToUtf8(AText); }
inline String U16(const std::string& AText) { return Utf8ToString(AText); }

const String cWorkUrl = u"https://work.example.test/EWS/Exchange.asmx";
const String cHomeUrl = u"https://home.example.test/EWS/Exchange.asmx";
// A name beyond U+FFFF and beyond ASCII.
const String cZoe = u"Zo\u00EB \U0001F600";

// Joined with commas in the same form as the fixture's Names(), so a list on a form can be
// compared directly with the store.
inline std::string Items(TStrings* AItems) {
  std::string s;
  for (Integer i = 0; i < AItems->Count(); ++i) s += (i ? "," : "") + N(AItems->Strings(i));
  return s;
}

// Deleter for TOwn: the objects made with New go back through KvFree when the scope ends.
template <class T>
struct TFree {
  void operator()(T* P) const { KvFree(P); }
};
template <class T>
using TOwn = std::unique_ptr<T, TFree<T>>;

// The modal forms the user meets, in order: each step handles one form (a
// form without a step is left open, which closes it with Cancel).
class TUser {
 public:
  using TStep = std::function<void(TForm*)>;
  explicit TUser(std::vector<TStep> ASteps = {}) : FSteps(std::move(ASteps)) {
    // The hook holds this pointer, which is why the class cannot be copied. The destructor sets
    // the hook to null and not back to an earlier one, so only one TUser should be alive at a
    // time.
    SetFormUser([this](TForm* F) {
      // Noted before the step is looked up, so a form without a step still appears in ShownText().
      Shown.push_back(N(F->ClassName()));
      // FNext moves on before the step runs. A step that opens another dialog re-enters this hook
      // and gets the following step: when step 0 clicks Add in the manager, the name dialog that
      // opens inside that click is handled by step 1.
      if (FNext < FSteps.size()) FSteps[FNext++](F);
    });
  }
  ~TUser() { SetFormUser(nullptr); }
  TUser(const TUser&) = delete;
  TUser& operator=(const TUser&) = delete;
  std::string ShownText() const {
    std::string s;
    for (auto& x : Shown) s += (s.empty() ? "" : " ") + x;
    return s;
  }
  std::vector<std::string> Shown;

 private:
  std::vector<TStep> FSteps;
  size_t FNext = 0;
};

// Steps of the name dialog and the editor.
inline TUser::TStep Named(const String& AName) {
  // The name is captured by value, because the step runs long after Named has returned. A failed
  // ASSERT leaves only the step, not the test around it.
  return [AName](TForm* F) {
    auto* D = dynamic_cast<UI::TFrmEWSProfileName*>(F);
    ASSERT_TRUE(D);
    D->edtProfileName->TypeText(AName);
    D->btnOK->Click();
  };
}
// Cancels by the Escape key, so it works for any form whose Cancel button answers that key.
inline void CancelIt(TForm* F) { F->KeyDown(VK_ESCAPE); }
// The editor set to a service URL and closed with OK (the trial logon that
// enables its button is the editor's own test).
inline TUser::TStep EditorOK(const String& AUrl, const String& AUser = u"user") {
  return [AUrl, AUser](TForm* F) {
    auto* E = dynamic_cast<UI::TFrmEWSProfile*>(F);
    ASSERT_TRUE(E);
    E->rdbtnServiceURL->Click();
    E->edtServiceURL->Focus();
    E->edtServiceURL->TypeText(AUrl);
    // A click toggles the box, so it is clicked only when off; otherwise the credentials would be
    // switched off again.
    if (!E->chkBxCredentials->Checked) E->chkBxCredentials->Click();
    E->edtUsername->TypeText(AUser);
    E->SetModalResult(mrOk);
  };
}

// Gives each test a file store of its own, together with helpers that read the store without going
// through a form. The manager and session component suites are aliases of this class, so a change
// to the set-up reaches both.
class KV_UI_TEST(ProfileStore) : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() /
           ("kv-profiles-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended early under the same process id may have left its profiles here.
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
    C = New<TKvEWSProfileConfigFileContainer>(nullptr);
    C->SetFilename(U16((FDir / "Profiles.config").string()));
    // Called to empty the record of boxes, so that Boxes() reports only those of the test that
    // follows.
    KvShownMessageBoxes();
    Screen()->SetCursor(crDefault);
  }
  void TearDown() override {
    SetMessageBoxUser(nullptr);
    SetFormUser(nullptr);
    // A test that frees the container itself sets C to null, so that it is not freed a second time
    // here.
    KvFree(C);
    std::filesystem::remove_all(FDir);
  }
  // The profile is written from a fresh session that has nothing but the URL set.
  void Store(const String& AName, const String& AUrl) {
    TOwn<TKvEWSCustomSession> S(New<TKvEWSCustomSession>(nullptr));
    S->SetServiceUrl(AUrl);
    C->SaveProfile(S.get(), AName);
  }
  // Work and Home, Home the default, prompting off.
  void StoreTwo() {
    // This order gives Work index 0 and Home index 1, which the tests count on. As the default is
    // not the first entry, a form that merely selects the first one is noticed.
    Store(u"Work", cWorkUrl);
    Store(u"Home", cHomeUrl);
    C->SetDefaultProfileName(u"Home");
    C->SetPromptForProfile(false);
  }
  std::string Names() {
    // Asked of the container at each call, so the result is what the store holds now and not what
    // a form shows.
    TOwn<TStringList> L(New<TStringList>());
    C->GetProfileNames(L.get());
    std::string s;
    for (Integer i = 0; i < L->Count(); ++i) s += (i ? "," : "") + N(L->Strings(i));
    return s;
  }
  // The service URL of a stored profile ("-" when it does not load).
  std::string UrlOf(const String& AName) {
    TOwn<TKvEWSCustomSession> S(New<TKvEWSCustomSession>(nullptr));
    // The profile is loaded into a new session, so the URL can only come from the store. "-" keeps
    // a profile that fails to load apart from one stored without a URL.
    return C->LoadProfile(S.get(), AName) ? N(S->ServiceUrl()) : "-";
  }
  // The store's bytes ("" without a file).
  std::string Bytes() {
    // Read in binary so that the comparison is byte for byte. If the file cannot be opened, the
    // stream gives nothing and the result is an empty string.
    std::ifstream f(FDir / "Profiles.config", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static std::vector<std::string> Boxes() {
    std::vector<std::string> r;
    // Reading the record also empties it: each call returns the boxes shown since the last one,
    // which is why tests with several cases can ask again in each. A caption is added in brackets
    // only when there is one.
    for (auto& b : KvShownMessageBoxes()) r.push_back(N(b.Text) + (b.Caption.empty() ? "" : " [" + N(b.Caption) + "]"));
    return r;
  }
  TKvEWSProfileConfigFileContainer* C = nullptr;
  std::filesystem::path FDir;
};

// --- the profile-name dialog ---------------------------------------------------

TEST(KV_UI_TEST(ProfileName), SelectModeWithAnEmptyListRaisesAndShowsNothing) {
  // Has no steps; it is here only to record a form that should not appear.
  TUser LUser;
  TOwn<TStringList> L(New<TStringList>());
  try {
    // The result is not kept, since the constructor is expected to raise and leave no form behind.
    New<UI::TFrmEWSProfileName>(nullptr, L.get(), u"Work");
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(N(E.ClassName()), "Exception");
    EXPECT_EQ(N(E.Message()), "No Profiles Specified!");
  }
  EXPECT_EQ(LUser.ShownText(), "");
}

TEST(KV_UI_TEST(ProfileName), SelectModeChoosesTheDefaultElseTheFirst) {
  // The default is looked up without regard to case: "home" finds Home at index 1. A name that is
  // not in the list ("Gone") and an empty one both fall back to index 0.
  const struct {
    const char16_t* Default;
    Integer Index;
  } cases[] = {{u"Home", 1}, {u"home", 1}, {u"Zo\u00EB \U0001F600", 2}, {u"Gone", 0}, {u"", 0}, {u"Work", 0}};
  TOwn<TStringList> L(New<TStringList>());
  for (const char16_t* s : {u"Work", u"Home", u"Zo\u00EB \U0001F600"}) L->Add(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Default));
    TOwn<UI::TFrmEWSProfileName> F(New<UI::TFrmEWSProfileName>(nullptr, L.get(), c.Default));
    EXPECT_EQ(F->cmbBoxProfiles->ItemIndex(), c.Index);
    EXPECT_EQ(F->cmbBoxProfiles->Text(), L->Strings(c.Index));
    EXPECT_EQ(N(F->lblDescription->Caption), "Select a profile.");
    EXPECT_TRUE(F->cmbBoxProfiles->Visible);
    EXPECT_FALSE(F->edtProfileName->Visible);
    EXPECT_TRUE(F->btnOK->Enabled);
    EXPECT_TRUE(F->btnOK->Default);
    EXPECT_EQ(F->ActiveControl(), F->cmbBoxProfiles);
  }
  // The list is a copy; Return takes the choice.
  TOwn<UI::TFrmEWSProfileName> F(New<UI::TFrmEWSProfileName>(nullptr, L.get(), u"Home"));
  L->Clear();
  EXPECT_EQ(Items(F->cmbBoxProfiles->Items()), "Work,Home,Zo\xC3\xAB \xF0\x9F\x98\x80");
  // Return is enough because OK is the enabled default button in this mode, unlike in the mode for
  // a new name, where OK starts disabled.
  TUser LUser({[](TForm* D) { D->KeyDown(VK_RETURN); }});
  EXPECT_EQ(F->ShowModal(), mrOk);
}

TEST(KV_UI_TEST(ProfileName), NewModeEnablesOKWhileANameIsTyped) {
  // The null list asks for a new name. The default passed along does not count as typed text: OK
  // is still disabled below.
  TOwn<UI::TFrmEWSProfileName> F(New<UI::TFrmEWSProfileName>(nullptr, nullptr, u"Work"));
  EXPECT_EQ(N(F->Caption), "EWS Profile");
  EXPECT_EQ(N(F->lblExample->Caption), "EWS Profile");
  EXPECT_EQ(N(F->lblProfileName->Caption), "Profile Name:");
  EXPECT_EQ(N(F->lblDescription->Caption), "Create a new profile.");
  EXPECT_EQ(F->Position, poOwnerFormCenter);
  // The two libraries set their look differently: VCL by border style and panel colour, FireMonkey
  // by the name of a style.
  if (cVcl) {
    EXPECT_EQ(F->BorderStyle, bsToolWindow);
    EXPECT_EQ(F->pnlTop->Color, clWhite);
    EXPECT_FALSE(F->pnlTop->ParentBackground);
  } else {
    EXPECT_EQ(N(F->pnlTop->StyleLookup), "styleTopPanel");
  }
  EXPECT_TRUE(F->edtProfileName->Visible);
  EXPECT_FALSE(F->cmbBoxProfiles->Visible);
  EXPECT_EQ(F->ActiveControl(), F->edtProfileName);
  EXPECT_FALSE(F->btnOK->Enabled);
  EXPECT_FALSE(F->btnOK->Default);
  EXPECT_TRUE(F->btnCancel->Default);
  // Return answers the first enabled default button: Cancel, then OK.
  const struct {
    const char16_t* Text;
    bool OK;
    TModalResult Return;
  } steps[] = {{u"W", true, mrOk}, {u"", false, mrCancel}, {u"\U0001F600", true, mrOk}, {u"", false, mrCancel}};
  // One form is shown four times, so its marks carry over. After "W" is typed OK is the default
  // and keeps that mark; with the text emptied it is merely disabled, so Return passes it over and
  // reaches Cancel, giving mrCancel.
  for (const auto& s : steps) {
    SCOPED_TRACE(N(s.Text));
    TModalResult LResult = mrNone;
    TUser LUser({[&](TForm* D) {
      // The text is replaced, not appended to, so an empty string clears the edit.
      F->edtProfileName->TypeText(s.Text);
      EXPECT_EQ(F->btnOK->Enabled, s.OK);
      EXPECT_EQ(F->btnOK->Default, true);  // once set, never cleared
      EXPECT_TRUE(F->btnCancel->Default);
      D->KeyDown(VK_RETURN);
    }});
    LResult = F->ShowModal();
    EXPECT_EQ(LResult, s.Return);
  }
}

TEST(KV_UI_TEST(ProfileName), TypingMakesOKTheDefaultDeletingMakesCancelIt) {
  // The marks as each change sets them, from the form as it opens.
  TOwn<UI::TFrmEWSProfileName> F(New<UI::TFrmEWSProfileName>(nullptr, nullptr, String()));
  // With Cancel's mark off from the start, the checks below can tell that typing leaves the mark
  // alone and that emptying the edit sets it.
  F->btnCancel->Default = false;  // as the designer may leave it
  F->Show();
  F->edtProfileName->TypeText(u"a");
  EXPECT_TRUE(F->btnOK->Enabled);
  EXPECT_TRUE(F->btnOK->Default);
  EXPECT_FALSE(F->btnCancel->Default);
  F->edtProfileName->TypeText(u"");
  EXPECT_FALSE(F->btnOK->Enabled);
  EXPECT_TRUE(F->btnCancel->Default);
}

// --- the profile manager -------------------------------------------------------

using KV_UI_TEST(ProfileManager) = KV_UI_TEST(ProfileStore);

// What the manager shows, in one value. List and Combo are item indexes, -1 for no selection; the
// others are the two radio buttons and whether Remove is enabled.
struct TManagerView {
  Integer List, Combo;
  bool Prompt, UseSelected, Remove;
};

TManagerView View(UI::TFrmProfileManager* F) {
  return {F->lstBxProfiles->ItemIndex(), F->cmbBxProfiles->ItemIndex(), F->rdBtnPromptForProfile->Checked,
          F->rdBtnUseSelectedProfile->Checked, F->btnRemoveProfile->Enabled};
}

TEST_F(KV_UI_TEST(ProfileManager), FillingShowsTheStoreAndItsChoice) {
  const struct {
    const char* Name;
    std::vector<const char16_t*> Profiles;
    const char16_t* Default;
    bool Prompt;
    TManagerView Expected;
  } cases[] = {
      {"default set", {u"Work", u"Home"}, u"Home", false, {1, 1, false, true, true}},
      {"default beyond ASCII", {u"Work", cZoe.c_str()}, cZoe.c_str(), false, {1, 1, false, true, true}},
      {"no default, no prompt", {u"Work", u"Home"}, u"", false, {0, 0, false, false, true}},
      {"no default, prompt", {u"Work", u"Home"}, u"", true, {0, 0, true, false, true}},
      {"default and prompt", {u"Work", u"Home"}, u"Home", true, {1, 1, true, false, true}},
      {"empty store", {}, u"", false, {-1, -1, false, false, false}},
  };
  // The stored default picks the entry in both lists, while the prompt flag decides between the
  // radio buttons: Home with prompting on gives index 1 and Prompt checked. With neither set, the
  // first entry is selected and no radio button is checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes what the case before stored; otherwise its profiles would shift the indexes.
    C->DeleteConfig();
    for (const char16_t* p : c.Profiles) Store(p, cWorkUrl);
    C->SetDefaultProfileName(c.Default);
    C->SetPromptForProfile(c.Prompt);
    TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
    // Assigning the container is what fills the form, without it being shown, so the store has to
    // be complete before this call.
    F->SetProfileContainer(C);
    const TManagerView v = View(F.get());
    EXPECT_EQ(v.List, c.Expected.List);
    EXPECT_EQ(v.Combo, c.Expected.Combo);
    EXPECT_EQ(v.Prompt, c.Expected.Prompt);
    EXPECT_EQ(v.UseSelected, c.Expected.UseSelected);
    EXPECT_EQ(v.Remove, c.Expected.Remove);
    // Properties has no expected value of its own: it has to be enabled exactly when Remove is.
    EXPECT_EQ(F->btnProperties->Enabled, c.Expected.Remove);
    EXPECT_EQ(Items(F->lstBxProfiles->Items()), Names());
    EXPECT_EQ(Items(F->cmbBxProfiles->Items()), Names());
  }
}

TEST_F(KV_UI_TEST(ProfileManager), TheFormsTexts) {
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  EXPECT_EQ(N(F->Caption), "EWS");
  EXPECT_EQ(N(F->tsGeneral->Caption), "General");
  EXPECT_EQ(N(F->lblDescription->Caption), "The following profiles are setup on this computer:");
  EXPECT_EQ(N(F->lblProfileSelection->Caption), "When starting the application, use this profile:");
  EXPECT_EQ(N(F->rdBtnPromptForProfile->Caption), "Propmpt for a profile to be used");
  EXPECT_EQ(N(F->rdBtnUseSelectedProfile->Caption), "Always use the following profile");
  const std::string LButtons = N(F->btnAddProfile->Caption) + "|" + N(F->btnRemoveProfile->Caption) + "|" +
                               N(F->btnProperties->Caption) + "|" + N(F->btnCopy->Caption) + "|" +
                               N(F->btnOK->Caption) + "|" + N(F->btnCancel->Caption) + "|" + N(F->btnApply->Caption);
  // The VCL captions carry ampersands for the keyboard shortcuts, the FireMonkey ones do not.
  EXPECT_EQ(LButtons, cVcl ? "A&dd...|R&emove|P&roperties|Cop&y...|OK|Cancel|Apply"
                           : "Add...|Remove|Properties|Copy...|OK|Cancel|Apply");
  // The form has no container yet, so nothing is selected that could be removed or edited.
  EXPECT_FALSE(F->btnRemoveProfile->Enabled);
  EXPECT_FALSE(F->btnProperties->Enabled);
}

TEST_F(KV_UI_TEST(ProfileManager), RemoveAndPropertiesFollowTheListsSelection) {
  StoreTwo();
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  F->SetProfileContainer(C);
  F->Show();
  F->lstBxProfiles->SetItemIndex(-1);
  // The index was set from code and not by a click, so the handler that updates the buttons is
  // called by hand.
  F->lstBxProfiles->OnClick(F->lstBxProfiles);
  EXPECT_FALSE(F->btnRemoveProfile->Enabled);
  EXPECT_FALSE(F->btnProperties->Enabled);
  // Without a selection the handlers do nothing.
  {
    TUser LUser;
    // The handlers are called directly because a click on a disabled button would not reach them.
    F->btnRemoveProfileClick(nullptr);
    F->btnPropertiesClick(nullptr);
    F->btnCopyClick(nullptr);
    EXPECT_EQ(LUser.ShownText(), "");
    EXPECT_TRUE(Boxes().empty());
  }
  F->lstBxProfiles->ClickItem(0);
  EXPECT_TRUE(F->btnRemoveProfile->Enabled);
  EXPECT_TRUE(F->btnProperties->Enabled);
  // Properties shows the clicked profile.
  std::string LShownUrl;
  // The step only reads the URL and leaves the editor open, which closes it with Cancel, so the
  // store is not touched.
  TUser LUser({[&](TForm* E) { LShownUrl = N(dynamic_cast<UI::TFrmEWSProfile*>(E)->edtServiceURL->Text()); }});
  // Both ways lead to the same editor: a double click on the list in VCL, the button in
  // FireMonkey.
  if (cVcl)
    F->lstBxProfiles->DblClick();
  else
    F->btnProperties->Click();
  EXPECT_EQ(LUser.ShownText(), "TFrmEWSProfile");
  EXPECT_EQ(LShownUrl, N(cWorkUrl));
}

TEST_F(KV_UI_TEST(ProfileManager), AddSavesTheEditorsValuesUnderANewName) {
  StoreTwo();
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  F->SetProfileContainer(C);
  F->Show();
  // Taken before the click, so that a temporary component left on the form shows as a higher count
  // at the end.
  const Integer LCount = F->ComponentCount();
  const String LUrl = u"https://zo\u00EB.example.test/EWS/Exchange.asmx";
  {
    // The steps follow the order of the dialogs: first the name, then the settings.
    TUser LUser({Named(cZoe), EditorOK(LUrl)});
    F->btnAddProfile->Click();
    EXPECT_EQ(LUser.ShownText(), "TFrmEWSProfileName TFrmEWSProfile");
  }
  EXPECT_TRUE(Boxes().empty());
  // Loaded back from the store, so the URL went through the file and is not just what the editor
  // held.
  EXPECT_EQ(UrlOf(cZoe), N(LUrl));
  // Refilled: the new name in both lists, the choice from the store.
  EXPECT_EQ(Items(F->lstBxProfiles->Items()), Names());
  EXPECT_NE(Names().find(N(cZoe)), std::string::npos);
  EXPECT_EQ(F->lstBxProfiles->Items()->Strings(F->lstBxProfiles->ItemIndex()), u"Home");
  // The temporary session went with the click.
  EXPECT_EQ(F->ComponentCount(), LCount);
}

TEST_F(KV_UI_TEST(ProfileManager), AddThatEndsEarlyWritesNothing) {
  StoreTwo();
  // Comparing the bytes also catches a store that is written again with the same profile names.
  const std::string LBefore = Bytes();
  const struct {
    const char* Name;
    std::vector<TUser::TStep> Steps;
    const char* Shown;
    const char* Box;
  } cases[] = {
      {"a name in other case", {Named(u"work")}, "TFrmEWSProfileName", "A profile with the name \"work\" already exists!"},
      {"the name dialog cancelled", {CancelIt}, "TFrmEWSProfileName", nullptr},
      {"the editor cancelled", {Named(u"New"), CancelIt}, "TFrmEWSProfileName TFrmEWSProfile", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
    F->SetProfileContainer(C);
    const Integer LCount = F->ComponentCount();
    {
      // Modal, so that the click's error reaches the application's error
      // display.
      std::vector<TUser::TStep> LSteps{[&](TForm*) { F->btnAddProfile->Click(); }};
      // The manager is the first modal form, so its step leads; those of the case follow for the
      // dialogs opened inside the click. The manager then has no step left to close it and ends
      // with Cancel.
      LSteps.insert(LSteps.end(), c.Steps.begin(), c.Steps.end());
      TUser LUser(LSteps);
      F->ShowModal();
      EXPECT_EQ(LUser.ShownText(), std::string("TFrmProfileManager ") + c.Shown);
    }
    // Only the duplicate name is reported. A cancelled dialog is silent here, also in the editor,
    // where the session component's CreateProfile raises.
    EXPECT_EQ(Boxes(), c.Box ? std::vector<std::string>{c.Box} : std::vector<std::string>{});
    EXPECT_EQ(Bytes(), LBefore);
    EXPECT_EQ(Items(F->lstBxProfiles->Items()), "Work,Home");
    EXPECT_EQ(F->ComponentCount(), LCount);
  }
  // Called as a handler, the duplicate comes out as it is.
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  F->SetProfileContainer(C);
  TUser LUser({Named(u"HOME")});
  try {
    F->btnAddProfileClick(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(N(E.ClassName()), "Exception");
    EXPECT_EQ(N(E.Message()), "A profile with the name \"HOME\" already exists!");
  }
}

TEST_F(KV_UI_TEST(ProfileManager), RemoveDeletesOnlyOnYes) {
  const struct {
    const char* Name;
    TModalResult Answer;
    bool Deleted;
  } cases[] = {{"Yes", mrYes, true}, {"No", mrNo, false}, {"closed", mrCancel, false}, {"no answer", mrNone, false}};
  // Closing the question or leaving it without an answer counts as No: mrYes is the one result
  // that deletes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    C->DeleteConfig();
    StoreTwo();
    // Added last, so removing it leaves "Work,Home" and the question has to carry a name beyond
    // ASCII.
    Store(cZoe, cWorkUrl);
    TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
    F->SetProfileContainer(C);
    F->Show();
    const Integer LZoe = F->lstBxProfiles->Items()->IndexOf(cZoe);
    F->lstBxProfiles->ClickItem(LZoe);
    std::vector<TKvMessageBox> LAsked;
    // The user hook both answers the question and keeps a copy of the box, so that its kind and
    // text can be checked after the click.
    SetMessageBoxUser([&](const TKvMessageBox& B) {
      LAsked.push_back(B);
      return c.Answer;
    });
    F->btnRemoveProfile->Click();
    SetMessageBoxUser(nullptr);
    // Empties the record of boxes, as they were already checked through the copies in LAsked.
    KvShownMessageBoxes();
    ASSERT_EQ(LAsked.size(), 1u);
    EXPECT_EQ(LAsked[0].Kind, mbkYesNo);
    EXPECT_EQ(N(LAsked[0].Text), "Are you sure you want to delete the profile \"" + N(cZoe) + "\"?");
    EXPECT_EQ(LAsked[0].Caption, u"");
    EXPECT_EQ(Names(), c.Deleted ? "Work,Home" : "Work,Home," + N(cZoe));
    EXPECT_EQ(Items(F->lstBxProfiles->Items()), Names());
  }
}

TEST_F(KV_UI_TEST(ProfileManager), PropertiesEditsTheStoredProfileInPlace) {
  StoreTwo();
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  F->SetProfileContainer(C);
  F->Show();
  F->lstBxProfiles->ClickItem(0);
  // An unapplied choice: the click does not refill, so it stays.
  F->rdBtnPromptForProfile->Click();
  const String LNewUrl = u"https://new.example.test/EWS/Exchange.asmx";
  {
    // A single step: the name is fixed by the selected entry, so no name dialog comes first.
    TUser LUser({EditorOK(LNewUrl)});
    F->btnProperties->Click();
    EXPECT_EQ(LUser.ShownText(), "TFrmEWSProfile");
  }
  // Only the selected profile changes; Home is checked too, in case the editor's values went to
  // the default instead.
  EXPECT_EQ(UrlOf(u"Work"), N(LNewUrl));
  EXPECT_EQ(UrlOf(u"Home"), N(cHomeUrl));
  EXPECT_TRUE(F->rdBtnPromptForProfile->Checked);
  EXPECT_EQ(F->lstBxProfiles->ItemIndex(), 0);
  // Cancel keeps the store as it was.
  const std::string LBefore = Bytes();
  {
    TUser LUser({[](TForm* E) {
      // The URL is changed before the cancel, so that there is an edit that could wrongly be
      // saved.
      dynamic_cast<UI::TFrmEWSProfile*>(E)->edtServiceURL->TypeText(u"https://other.example.test/");
      CancelIt(E);
    }});
    F->btnProperties->Click();
  }
  EXPECT_EQ(Bytes(), LBefore);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(KV_UI_TEST(ProfileManager), CopySavesTheSourceUnderTheNewNameWithoutAnEditor) {
  StoreTwo();
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  F->SetProfileContainer(C);
  F->Show();
  F->lstBxProfiles->ClickItem(0);
  // An unapplied choice, which the refill after the copy resets.
  F->rdBtnPromptForProfile->Click();
  F->cmbBxProfiles->Select(0);
  {
    // One step for the name; an editor would show up as a second form in ShownText().
    TUser LUser({Named(cZoe)});
    F->btnCopy->Click();
    EXPECT_EQ(LUser.ShownText(), "TFrmEWSProfileName");
  }
  EXPECT_EQ(UrlOf(cZoe), N(cWorkUrl));
  // The source has to survive the copy: a rename would pass the check above but not this one.
  EXPECT_EQ(UrlOf(u"Work"), N(cWorkUrl));
  EXPECT_EQ(Items(F->lstBxProfiles->Items()), Names());
  const TManagerView v = View(F.get());
  EXPECT_FALSE(v.Prompt);
  EXPECT_TRUE(v.UseSelected);
  EXPECT_EQ(F->cmbBxProfiles->Text(), u"Home");
  // A name the store holds: the error, nothing written.
  const std::string LBefore = Bytes();
  // The form is still open from Show, and ShowModal needs one that is not visible.
  F->Close();
  {
    // The first step clicks Copy in the manager, the second answers the name dialog with a name
    // that differs from the stored one only in case. The click runs in a modal form so that its
    // error ends in a message box.
    TUser LUser({[&](TForm*) { F->btnCopy->Click(); }, Named(u"home")});
    F->ShowModal();
  }
  EXPECT_EQ(Boxes(), std::vector<std::string>{"A profile with the name \"home\" already exists!"});
  EXPECT_EQ(Bytes(), LBefore);
}

TEST_F(KV_UI_TEST(ProfileManager), ApplyStoresThePromptAndTheDropDownsChoice) {
  const struct {
    const char* Name;
    bool Prompt;
    Integer Combo;
    const char* Default;
  } cases[] = {{"use Work", false, 0, "Work"},
               {"prompt, Home still stored", true, 1, "Home"},
               {"nothing selected", false, -1, ""},
               {"prompt, nothing selected", true, -1, ""}};
  // The default is taken from the drop-down whichever radio button is chosen: with prompting on
  // and index 1, Home is still stored. Index -1 replaces the stored Home with an empty name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    C->DeleteConfig();
    StoreTwo();
    // The flag starts as the opposite of what is expected, so the check passes only if Apply
    // really writes it.
    C->SetPromptForProfile(!c.Prompt);
    TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
    F->SetProfileContainer(C);
    F->Show();
    (c.Prompt ? F->rdBtnPromptForProfile : F->rdBtnUseSelectedProfile)->Click();
    // Set after the radio button is clicked, so that the click cannot change the selection under
    // test.
    F->cmbBxProfiles->SetItemIndex(c.Combo);
    F->btnApply->Click();
    EXPECT_EQ(C->GetPromptForProfile(), c.Prompt);
    EXPECT_EQ(N(C->GetDefaultProfileName()), c.Default);
  }
  // An empty store: the flag and an empty default.
  C->DeleteConfig();
  // The flag and the default can be stored without any profile; Apply then finds nothing selected
  // and keeps the default empty.
  C->SetDefaultProfileName(u"");
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  F->SetProfileContainer(C);
  F->Show();
  F->rdBtnUseSelectedProfile->Click();
  F->btnApply->Click();
  EXPECT_FALSE(C->GetPromptForProfile());
  EXPECT_EQ(C->GetDefaultProfileName(), u"");
}

TEST_F(KV_UI_TEST(ProfileManager), OKAppliesAndCancelUndoesNothing) {
  StoreTwo();
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  F->SetProfileContainer(C);
  {
    TUser LUser({[&](TForm*) {
      F->cmbBxProfiles->Select(0);
      F->rdBtnPromptForProfile->Click();
      // Neither change was applied before this click, so what is in the store afterwards was
      // written by OK itself.
      F->btnOK->Click();
    }});
    EXPECT_EQ(F->ShowModal(), mrOk);
  }
  EXPECT_TRUE(C->GetPromptForProfile());
  EXPECT_EQ(C->GetDefaultProfileName(), u"Work");
  // Apply, then Cancel: what Apply wrote stays; the later change is lost.
  {
    TUser LUser({[&](TForm*) {
      F->rdBtnUseSelectedProfile->Click();
      F->cmbBxProfiles->Select(1);
      F->btnApply->Click();
      // Made after Apply, so this change exists on the form only and Cancel drops it: the stored
      // flag stays false.
      F->rdBtnPromptForProfile->Click();
      F->btnCancel->Click();
    }});
    EXPECT_EQ(F->ShowModal(), mrCancel);
  }
  EXPECT_FALSE(C->GetPromptForProfile());
  EXPECT_EQ(C->GetDefaultProfileName(), u"Home");
}

TEST_F(KV_UI_TEST(ProfileManager), AContainerFreedWhileTheFormLivesIsForgotten) {
  StoreTwo();
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  F->SetProfileContainer(C);
  F->Show();
  // The form still points to the container at this moment and has to let go of it when it is
  // freed, or the clicks below would use a dead object.
  KvFree(C);
  C = nullptr;
  EXPECT_EQ(F->ProfileContainer(), nullptr);
  // The lists stay; nothing reaches the freed store.
  F->lstBxProfiles->ClickItem(0);
  TUser LUser({Named(u"New")});
  F->btnAddProfile->Click();
  F->btnRemoveProfile->Click();
  F->btnProperties->Click();
  F->btnApply->Click();
  // Add still asks for a name, but without a store it stops before the editor. Remove and
  // Properties have a selected entry and yet open neither a question nor a form.
  EXPECT_EQ(LUser.ShownText(), "TFrmEWSProfileName");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Items(F->lstBxProfiles->Items()), "Work,Home");
}

TEST_F(KV_UI_TEST(ProfileManager), WithoutAContainerNothingIsWritten) {
  StoreTwo();
  const std::string LBefore = Bytes();
  TOwn<UI::TFrmProfileManager> F(New<UI::TFrmProfileManager>(nullptr));
  // Unlike a form that was never given a container, this one is given null explicitly; it has to
  // accept that and show empty lists.
  F->SetProfileContainer(nullptr);
  EXPECT_EQ(F->lstBxProfiles->Items()->Count(), 0);
  EXPECT_EQ(F->cmbBxProfiles->Items()->Count(), 0);
  TUser LUser({[&](TForm*) {
                 F->btnAddProfile->Click();
                 F->btnApply->Click();
                 F->btnOK->Click();
               },
               Named(u"New")});
  // OK closes the form with its usual result even though there is nowhere to write to.
  EXPECT_EQ(F->ShowModal(), mrOk);
  EXPECT_EQ(LUser.ShownText(), "TFrmProfileManager TFrmEWSProfileName");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Bytes(), LBefore);
}

// --- the session component -----------------------------------------------------

using KV_UI_TEST(SessionComponent) = KV_UI_TEST(ProfileStore);

TEST_F(KV_UI_TEST(SessionComponent), CreateProfileWithAGivenNameTrimsItAndAsksNoName) {
  TOwn<UI::TKvEWSSession> S(New<UI::TKvEWSSession>(nullptr));
  S->SetProfileContainer(C);
  std::vector<std::string> LEvents;
  // Only the editor gets a step: with a name given, no name dialog may come first.
  TUser LUser({EditorOK(cWorkUrl)});
  // The sender is the editor itself. Its visibility tells that the event comes before the form is
  // shown, and its owner is checked because the editor offers to store credentials through the
  // session's container.
  S->OnShowProfileDialog = [&](TObject* Sender) {
    auto* F = dynamic_cast<UI::TFrmEWSProfile*>(Sender);
    LEvents.push_back(F ? (F->Visible() ? "shown" : "not yet shown") : "no form");
    if (F) LEvents.push_back(F->Owner() == S.get() ? "owned by the session" : "other owner");
  };
  EXPECT_EQ(S->CreateProfile(u"  Work  "), u"Work");
  EXPECT_EQ(LUser.ShownText(), "TFrmEWSProfile");
  EXPECT_EQ(LEvents, (std::vector<std::string>{"not yet shown", "owned by the session"}));
  EXPECT_EQ(Names(), "Work");
  EXPECT_EQ(UrlOf(u"Work"), N(cWorkUrl));
  // The values are in the session as well as in the store, so it can log on without loading the
  // profile.
  EXPECT_EQ(S->ServiceUrl(), cWorkUrl);
  // The editor was owned by the session while open; a count of 0 shows it was freed.
  EXPECT_EQ(S->ComponentCount(), 0);
}

TEST_F(KV_UI_TEST(SessionComponent), CreateProfileWithoutANameAsksForOne) {
  Store(u"Work", cWorkUrl);
  const struct {
    const char* Name;
    std::vector<TUser::TStep> Steps;
    const char* Shown;
    const char* Result;  // nullptr: raises
    const char* Error;
    const char* Names;
  } cases[] = {
      {"the name dialog cancelled", {CancelIt}, "TFrmEWSProfileName", "", "", "Work"},
      {"a stored name in other case", {Named(u"WORK")}, "TFrmEWSProfileName", nullptr, "Exception: A profile with the name \"WORK\" already exists!", "Work"},
      {"the editor cancelled", {Named(u"Other"), CancelIt}, "TFrmEWSProfileName TFrmEWSProfile", nullptr, "EEWSException: Failed to create a profile!", "Work"},
      {"a new name", {Named(cZoe), EditorOK(cHomeUrl)}, "TFrmEWSProfileName TFrmEWSProfile", "Zo\xC3\xAB \xF0\x9F\x98\x80", "", "Work,Zo\xC3\xAB \xF0\x9F\x98\x80"},
  };
  // The two cancels end differently. Cancelling the name dialog gives an empty result without an
  // error, while cancelling the editor raises EEWSException, because by then a name had been
  // chosen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwn<UI::TKvEWSSession> S(New<UI::TKvEWSSession>(nullptr));
    S->SetProfileContainer(C);
    TUser LUser(c.Steps);
    std::string LResult, LError;
    try {
      LResult = N(S->CreateProfile(u""));
    } catch (const Exception& E) {
      LError = N(E.ClassName()) + ": " + N(E.Message());
    }
    EXPECT_EQ(LUser.ShownText(), c.Shown);
    EXPECT_EQ(LError, c.Error);
    // A null Result marks a case that raises, where LResult was never assigned and has nothing to
    // compare.
    if (c.Result) {
      EXPECT_EQ(LResult, c.Result);
    }
    EXPECT_EQ(Names(), c.Names);
    EXPECT_EQ(S->ComponentCount(), 0);
  }
  // A name of blanks only is no name.
  TOwn<UI::TKvEWSSession> S(New<UI::TKvEWSSession>(nullptr));
  TUser LUser;
  // The blanks count as a given name, so no dialog opens, and after trimming nothing is left to
  // create.
  EXPECT_EQ(S->CreateProfile(u"   "), u"");
  EXPECT_EQ(LUser.ShownText(), "");
}

TEST_F(KV_UI_TEST(SessionComponent), CreateProfileWithoutAContainerOnlyFillsTheSession) {
  Store(u"Work", cWorkUrl);
  const std::string LBefore = Bytes();
  TOwn<UI::TKvEWSSession> S(New<UI::TKvEWSSession>(nullptr));
  TUser LUser({EditorOK(cHomeUrl, u"zo\u00EB")});
  // Work is in the store, but this session has no container, so there is nothing the name could
  // clash with.
  EXPECT_EQ(S->CreateProfile(u"Work"), u"Work");
  EXPECT_EQ(LUser.ShownText(), "TFrmEWSProfile");
  EXPECT_EQ(S->ServiceUrl(), cHomeUrl);
  EXPECT_EQ(S->Credentials()->UserName(), u"zo\u00EB");
  EXPECT_EQ(Bytes(), LBefore);
}

TEST_F(KV_UI_TEST(SessionComponent), SelectProfileOffersTheStoredProfiles) {
  TOwn<UI::TKvEWSSession> S(New<UI::TKvEWSSession>(nullptr));
  {
    // No container, then an empty one: no dialog.
    TUser LUser;
    EXPECT_EQ(S->SelectProfile(), u"");
    S->SetProfileContainer(C);
    EXPECT_EQ(S->SelectProfile(), u"");
    EXPECT_EQ(LUser.ShownText(), "");
  }
  // Stored after the container was assigned and found empty: the names are read at each call, so
  // the next one sees them.
  StoreTwo();
  Store(cZoe, cWorkUrl);
  const struct {
    const char* Name;
    TUser::TStep Step;
    const char* Result;
  } cases[] = {
      {"the default taken", [](TForm* F) { F->KeyDown(VK_RETURN); }, "Home"},
      {"another chosen",
       [](TForm* F) {
         auto* D = dynamic_cast<UI::TFrmEWSProfileName*>(F);
         // Looked up by its text, so the step does not depend on the order of the store.
         D->cmbBoxProfiles->Select(D->cmbBoxProfiles->Items()->IndexOf(cZoe));
         D->btnOK->Click();
       },
       "Zo\xC3\xAB \xF0\x9F\x98\x80"},
      {"cancelled", CancelIt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string LSelected;
    // Does the checks common to the cases first, then hands the form to the case's own step, which
    // closes it.
    TUser LUser({[&](TForm* F) {
      auto* D = dynamic_cast<UI::TFrmEWSProfileName*>(F);
      ASSERT_TRUE(D);
      LSelected = N(D->cmbBoxProfiles->Text());
      EXPECT_EQ(N(D->lblDescription->Caption), "Select a profile.");
      c.Step(F);
    }});
    EXPECT_EQ(N(S->SelectProfile()), c.Result);
    // The store's default is preselected whatever the user then does, so it is the same for the
    // three cases.
    EXPECT_EQ(LSelected, "Home");
    EXPECT_EQ(S->ComponentCount(), 0);
  }
}

TEST_F(KV_UI_TEST(SessionComponent), EditProfileShowsTheEditorOverTheSession) {
  TOwn<UI::TKvEWSSession> S(New<UI::TKvEWSSession>(nullptr));
  S->SetServiceUrl(cWorkUrl);
  std::string LShown;
  {
    TUser LUser({[&](TForm* F) {
      LShown = N(dynamic_cast<UI::TFrmEWSProfile*>(F)->edtServiceURL->Text());
      // Reuses the ready-made step from within this one: EditorOK returns a function, which is
      // called at once with the form.
      EditorOK(cHomeUrl)(F);
    }});
    // The name has no effect here: the editor shows the session's own URL, and no container is set
    // in which a profile could be looked up.
    EXPECT_TRUE(S->EditProfile(u"ignored"));
  }
  EXPECT_EQ(LShown, N(cWorkUrl));
  EXPECT_EQ(S->ServiceUrl(), cHomeUrl);
  {
    TUser LUser({[](TForm* F) {
      dynamic_cast<UI::TFrmEWSProfile*>(F)->edtServiceURL->TypeText(u"https://x.example.test/");
      CancelIt(F);
    }});
    EXPECT_FALSE(S->EditProfile(u""));
  }
  // Still the URL from the first, accepted edit; what was typed before Escape is not copied to the
  // session.
  EXPECT_EQ(S->ServiceUrl(), cHomeUrl);
  EXPECT_EQ(S->ComponentCount(), 0);
}

TEST_F(KV_UI_TEST(SessionComponent), ShowProfileManagerAnswersTheResultAndFreesTheForm) {
  StoreTwo();
  TOwn<UI::TKvEWSSession> S(New<UI::TKvEWSSession>(nullptr));
  S->SetProfileContainer(C);
  // Run once with each button, because the caller gets the form's own modal result and not a plain
  // success.
  for (TModalResult r : {mrOk, mrCancel}) {
    std::string LList;
    TForm* LForm = nullptr;
    TUser LUser({[&](TForm* F) {
      auto* M = dynamic_cast<UI::TFrmProfileManager*>(F);
      ASSERT_TRUE(M);
      LForm = M;
      EXPECT_EQ(M->Owner(), S.get());
      EXPECT_EQ(M->ProfileContainer(), C);
      LList = Items(M->lstBxProfiles->Items());
      (r == mrOk ? M->btnOK : M->btnCancel)->Click();
    }});
    EXPECT_EQ(S->ShowProfileManager(), r);
    EXPECT_EQ(LList, "Work,Home");
    // Tells only that the step ran to this point. The pointer is not followed, since the manager
    // has been freed by now.
    EXPECT_NE(LForm, nullptr);
    EXPECT_EQ(S->ComponentCount(), 0);
  }
  // Without a container: empty lists, nothing raised.
  TOwn<UI::TKvEWSSession> LBare(New<UI::TKvEWSSession>(nullptr));
  // The button is found by its name, so the step needs no cast to the manager's class.
  TUser LUser({[](TForm* F) { F->Control(u"btnOK")->Click(); }});
  EXPECT_EQ(LBare->ShowProfileManager(), mrOk);
}

TEST_F(KV_UI_TEST(SessionComponent), WaitCursorCountsItsRequests) {
  const struct {
    const char* Name;
    std::vector<bool> Calls;
    std::vector<TCursor> Cursors;  // the screen cursor after each call
    std::vector<Integer> Counts;
  } cases[] = {
      {"nested", {true, true, false, false}, {crHourGlass, crHourGlass, crHourGlass, crArrow}, {1, 2, 1, 0}},
      {"False first", {false, true, true, false}, {crArrow, crDefault, crHourGlass, crDefault}, {-1, 0, 1, 0}},
  };
  // Nested calls count 1, 2, 1, 0, and VCL returns to the arrow only with the last. When False
  // comes first the count goes to -1, the next True brings it to 0 and sets crDefault, and only
  // the second True, at 1, shows the hourglass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwn<UI::TKvEWSSession> S(New<UI::TKvEWSSession>(nullptr));
    // Starts from the arrow and not the default, so that a cursor put back can be told from one
    // that was reset.
    Screen()->SetCursor(crArrow);
    std::vector<TCursor> LCursors;
    std::vector<Integer> LProcessed;
    for (bool b : c.Calls) {
      // The application's counter is a running total, so the messages of one call are the
      // difference around it.
      const Integer LBefore = Application()->ProcessedMessages();
      S->SetWaitCursor(b);
      LCursors.push_back(Screen()->Cursor());
      LProcessed.push_back(Application()->ProcessedMessages() - LBefore);
    }
    if constexpr (cVcl) {
      EXPECT_EQ(LCursors, c.Cursors);
      // Pending messages are processed once at each change of the cursor,
      // and only then.
      std::vector<Integer> LExpected;
      // A change is a True that brings the count to 1 or a call that brings it to 0. Nested, that
      // gives 1, 0, 0, 1; with False first, 0, 1, 1, 1.
      for (size_t i = 0; i < c.Calls.size(); ++i)
        LExpected.push_back((c.Calls[i] && c.Counts[i] == 1) || c.Counts[i] == 0 ? 1 : 0);
      EXPECT_EQ(LProcessed, LExpected);
#if KV_UI_VCL
      // Outside a template the branch not taken by "if constexpr" is still compiled, so only the
      // preprocessor can keep this call out of the FireMonkey build.
      EXPECT_EQ(S->CursorCount(), c.Counts.back());
#endif
    } else {
      // FireMonkey accepts the same calls but neither touches the cursor nor processes messages.
      EXPECT_EQ(LCursors, std::vector<TCursor>(c.Calls.size(), crArrow));
      EXPECT_EQ(LProcessed, std::vector<Integer>(c.Calls.size(), 0));
    }
  }
  Screen()->SetCursor(crDefault);
}

TEST_F(KV_UI_TEST(SessionComponent), TheParentWindowOfTheErrorDialogs) {
  TOwn<TForm> LOwner(New<TForm>(nullptr));
  TOwn<TForm> LMain(New<TForm>(nullptr));
  const struct {
    const char* Name;
    TComponent* Owner;
    TForm* Main;
    HWND Expected;
  } cases[] = {
      {"owned by a form", LOwner.get(), LMain.get(), cVcl ? LOwner->Handle() : nullptr},
      {"a main form", nullptr, LMain.get(), cVcl ? LMain->Handle() : nullptr},
      {"owned by a non-form, a main form", C, LMain.get(), cVcl ? LMain->Handle() : nullptr},
      {"neither", nullptr, nullptr, nullptr},
  };
  // In VCL an owner that is a form wins, then the main form, and without either there is no
  // window. The container C serves as an owner that is not a form. FireMonkey gives null
  // throughout.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Application()->MainForm = c.Main;
    TOwn<UI::TKvEWSSession> S(New<UI::TKvEWSSession>(c.Owner));
    EXPECT_EQ(S->ParentWnd(), c.Expected);
  }
  // If the two handles were equal, the first case could not tell the owner from the main form.
  EXPECT_NE(LOwner->Handle(), LMain->Handle());
  // A freed main form is forgotten.
  Application()->MainForm = LMain.get();
  LMain.reset();
  EXPECT_EQ(Application()->MainForm, nullptr);
}

TEST_F(KV_UI_TEST(SessionComponent), ThePublishedPropertiesStreamWithAForm) {
  std::string LPublished;
  for (const TRttiProperty* p : TRttiContext().GetType(UI::TKvEWSSession::StaticClass())->GetProperties(moBaseFirst))
    if (p->Visibility() == mvPublished && p->IsReadable() && p->IsWritable()) LPublished += N(p->Name()) + " ";
  // The order is part of the check. AutodiscoverEMail has to come before ServiceUrl, as setting
  // the address clears the URL.
  EXPECT_EQ(LPublished,
            "UserAgent ProxyServer ProxyServerBypass ProxyCredentials AccessType SecurityFlags Credentials "
            "ProfileContainer ProfileName ProfileRequired AutodiscoverEMail ServiceUrl ConnectingSIDType "
            "ConnectingSID NTService LogonDialog PasswordDialog AfterLogon BeforeLogoff AfterLogoff "
            "OnShowProfileDialog ");

  TOwn<TForm> F(New<TForm>(nullptr));
  F->SetName(u"Form1");
  // The container sits on the same form and has a name, so the session's reference to it can be
  // streamed as that name.
  auto* PC = New<TKvEWSProfileConfigFileContainer>(F.get());
  PC->SetName(u"Profiles1");
  auto* S = New<UI::TKvEWSSession>(F.get());
  S->SetName(u"EWSSession1");
  S->SetUserAgent(u"Agent \u00E9 \U0001F600");
  S->SetProxyServer(u"proxy.example.test:3128");
  S->SetProxyServerBypass(u"<local>");
  S->SetAccessType(atProxy);
  S->SetSecurityFlags({sfIgnoreUnknownCA, sfIgnoreRevocation});
  S->SetProfileContainer(PC);
  S->SetProfileName(cZoe);
  S->SetProfileRequired(true);
  // Both, as an application may leave them (the address clears the URL).
  S->SetAutodiscoverEMail(u"user@example.test");
  S->SetServiceUrl(cWorkUrl);
  S->SetConnectingSIDType(TConnectingSIDType::csPrincipalName);
  S->SetConnectingSID(u"sid@example.test");
  S->SetLogonDialog(false);
  S->SetPasswordDialog(false);
  // Set so that its absence can be checked twice: in the streamed text and in the session read
  // back from it.
  S->Credentials()->SetPassword(u"not in the stream");
  TOwn<TMemoryStream> M(New<TMemoryStream>());
  // The writer is a temporary and is gone at the end of this statement, before the stream's bytes
  // are looked at.
  TOwn<TWriter>(New<TWriter>(M.get()))->WriteRootComponent(F.get());
  // The size is passed along because the stream's memory does not end with a null character.
  const std::string LText(static_cast<const char*>(M->Memory()), static_cast<size_t>(M->Size()));
  for (const char* line : {"  object EWSSession1: TKvEWSSession\r\n", "    AccessType = atProxy\r\n",
                           "    SecurityFlags = [sfIgnoreUnknownCA, sfIgnoreRevocation]\r\n",
                           "    ProfileContainer = Profiles1\r\n", "    ProfileRequired = True\r\n",
                           "    ConnectingSIDType = csPrincipalName\r\n", "    NTService = False\r\n"})
    EXPECT_NE(LText.find(line), std::string::npos) << line << LText;
  EXPECT_EQ(LText.find("not in the stream"), std::string::npos) << LText;

  // Into a new form: the session made by its registered class.
  TOwn<TForm> R(New<TForm>(nullptr));
  R->SetName(u"Form1");
  auto* RC = New<TKvEWSProfileConfigFileContainer>(R.get());
  RC->SetName(u"Profiles1");
  // The stream stands at its end after the writing and has to be rewound before it can be read.
  M->SetPosition(0);
  TOwn<TReader>(New<TReader>(M.get()))->ReadRootComponent(R.get());
  // Two components: the container made beforehand, which the reader matched by its name instead of
  // adding another, and the session that the reader created.
  ASSERT_EQ(R->ComponentCount(), 2);
  auto* T = dynamic_cast<UI::TKvEWSSession*>(R->Components(1));
  ASSERT_TRUE(T);
  EXPECT_EQ(T->Name(), u"EWSSession1");
  EXPECT_EQ(T->UserAgent(), S->UserAgent());
  EXPECT_EQ(T->ProxyServer(), S->ProxyServer());
  EXPECT_EQ(T->ProxyServerBypass(), u"<local>");
  EXPECT_EQ(T->AccessType(), atProxy);
  EXPECT_TRUE(T->SecurityFlags() == (TKvHTTPSecurityFlags{sfIgnoreUnknownCA, sfIgnoreRevocation}));
  // The name in the stream is resolved within the new form, so the reference leads to RC and not
  // to the container of the first form.
  EXPECT_EQ(T->ProfileContainer(), RC);
  EXPECT_EQ(T->ProfileName(), cZoe);
  EXPECT_TRUE(T->ProfileRequired());
  EXPECT_EQ(T->AutodiscoverEMail(), u"user@example.test");
  // The address was read as well and clears the URL when set, so this holds only because the URL
  // is read after it.
  EXPECT_EQ(T->ServiceUrl(), cWorkUrl);
  EXPECT_EQ(T->ConnectingSIDType(), TConnectingSIDType::csPrincipalName);
  EXPECT_EQ(T->ConnectingSID(), u"sid@example.test");
  EXPECT_FALSE(T->LogonDialog());
  EXPECT_FALSE(T->PasswordDialog());
  EXPECT_EQ(T->Credentials()->Password(), u"");
}

}  // namespace KvEWSProfileDialogsTests
