// The headless forms: a modal showing driven by the installed user, the
// keys and buttons that close a form, the controls' user actions and the
// events they fire, the tree's lazy expansion and the list's sorting.
#include <gtest/gtest.h>

#include <string>

#include "FormsBoxes.h"
#include "FormsControls.h"

using namespace Korvane;

namespace {

std::string N(const String& S) { return StringToUtf8(S); }

// Installs a user for one scope. The destructor takes it out again even when an ASSERT leaves the
// test early; otherwise a later modal showing would run a lambda whose captured locals are gone.
struct TUserScope {
  explicit TUserScope(TFormUser AUser) { SetFormUser(std::move(AUser)); }
  ~TUserScope() { SetFormUser(nullptr); }
};

// A form with a default OK button and a cancel button, the fixture of most tests here. Declare it
// before a TUserScope: locals die in reverse order, so the user is removed before the form is
// freed.
struct TDialog {
  TDialog() {
    F = New<TForm>(nullptr);
    Ok = New<TButton>(F);
    Ok->SetName(u"BtnOk");
    Ok->ModalResult = mrOk;
    Ok->Default = true;
    Cancel = New<TButton>(F);
    Cancel->SetName(u"BtnCancel");
    Cancel->ModalResult = mrCancel;
    Cancel->Cancel = true;
  }
  // Only the form is freed, here as in the other tests; controls created with it as their owner
  // are not freed one by one.
  ~TDialog() { F->Free(); }
  TForm* F;
  TButton* Ok;
  TButton* Cancel;
};

// Each row is one way to end a modal showing. A user that returns without closing the form gives
// mrCancel, the same result as having no user at all.
TEST(Forms, ShowModalReturnsWhatTheUserClosedItWith) {
  const struct {
    const char* Name;
    std::function<void(TForm*)> User;
    TModalResult Result;
  } cases[] = {
      {"no user", nullptr, mrCancel},
      {"walks away", [](TForm*) {}, mrCancel},
      {"OK button", [](TForm* F) { F->Control(u"BtnOk")->Click(); }, mrOk},
      {"Return", [](TForm* F) { F->KeyDown(VK_RETURN); }, mrOk},
      {"Escape", [](TForm* F) { F->KeyDown(VK_ESCAPE); }, mrCancel},
      {"Close", [](TForm* F) { F->Close(); }, mrCancel},
      {"result set", [](TForm* F) { F->SetModalResult(mrYes); }, mrYes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDialog d;
    int LClosed = 0;
    // The action arrives preset to caHide, which agrees with the form being invisible once
    // ShowModal has returned.
    d.F->OnClose = [&](TObject*, TCloseAction& A) {
      ++LClosed;
      EXPECT_EQ(A, caHide);
    };
    // The user has to be in place before ShowModal, which runs it and returns only after it.
    TUserScope u(c.User);
    EXPECT_EQ(d.F->ShowModal(), c.Result);
    EXPECT_FALSE(d.F->Visible());
    // Counted before the second showing, which closes the form once more and would make this 2.
    EXPECT_EQ(LClosed, 1);
    // Shown again: a new result.
    EXPECT_EQ(d.F->ShowModal(), c.Result);
  }
}

TEST(Forms, KeysAndInputFollowTheRules) {
  TDialog d;
  // The preview takes Escape away from the cancel button.
  d.F->KeyPreview = true;
  std::vector<Word> LKeys;
  // The key comes by reference: setting it to 0 marks it as taken. 'A' is logged and left as it
  // is, while Escape closes the form and goes no further.
  d.F->OnKeyDown = [&](TObject*, Word& K, TShiftState) {
    LKeys.push_back(K);
    if (K == VK_ESCAPE) {
      d.F->Close();
      K = 0;
    }
  };
  // The result alone can't tell who handled Escape, since Close and the cancel button both give
  // mrCancel. This count staying at 0 shows that the button was not clicked.
  int LCancelClicks = 0;
  d.Cancel->OnClick = [&](TObject*) { ++LCancelClicks; };
  TUserScope u([](TForm* F) {
    F->KeyDown(u'A');
    F->KeyDown(VK_ESCAPE);
  });
  EXPECT_EQ(d.F->ShowModal(), mrCancel);
  EXPECT_EQ(LKeys, (std::vector<Word>{u'A', VK_ESCAPE}));
  EXPECT_EQ(LCancelClicks, 0);
  // A hidden form, a disabled or invisible control take no input.
  EXPECT_THROW(d.F->KeyDown(VK_ESCAPE), EInvalidOperation);
  // The button itself is enabled and visible here; it refuses because ShowModal has left its form
  // hidden.
  EXPECT_THROW(d.Ok->Click(), EInvalidOperation);
  // With the form on screen, the refusals that follow come from the control's own state.
  d.F->Show();
  d.Ok->Enabled = false;
  EXPECT_THROW(d.Ok->Click(), EInvalidOperation);
  // Enabled again, so that the refusal to take the focus is due to Visible alone.
  d.Ok->Enabled = true;
  d.Ok->Visible = false;
  EXPECT_THROW(d.Ok->Focus(), EInvalidOperation);
  EXPECT_THROW(d.F->Control(u"NoSuch"), EInvalidOperation);
  // Names are looked up without regard to case, and a control that is invisible at this point is
  // found too.
  EXPECT_EQ(d.F->ControlAs<TButton>(u"btnok"), d.Ok);
  // The form is still visible from Show, and a visible form can't be shown modally.
  EXPECT_THROW(d.F->ShowModal(), EInvalidOperation);
}

TEST(Forms, ComboEditAndFocusEvents) {
  TDialog d;
  auto* C = New<TComboBox>(d.F);
  auto* E = New<TEdit>(d.F);
  C->Items()->Add(u"a@example.test");
  C->Items()->Add(u"b@example.test");
  std::vector<std::string> LLog;
  C->OnChange = [&](TObject*) { LLog.push_back("change " + std::to_string(C->ItemIndex()) + " " + N(C->Text())); };
  C->OnExit = [&](TObject*) { LLog.push_back("exit combo"); };
  E->OnEnter = [&](TObject*) { LLog.push_back("enter edit"); };
  // The program's selection fires nothing.
  C->SetItemIndex(1);
  EXPECT_EQ(N(C->Text()), "b@example.test");
  // An index of -1 means no selection and clears the text. With two items the valid indexes are
  // -1, 0 and 1, so 2 is refused.
  C->SetItemIndex(-1);
  EXPECT_EQ(C->Text(), u"");
  EXPECT_THROW(C->SetItemIndex(2), EListError);
  EXPECT_TRUE(LLog.empty());
  d.F->Show();
  // The combo must hold the focus first, or moving to the edit would have no exit to report. It
  // has no OnEnter, so this step logs nothing.
  C->Focus();
  C->Select(0);
  // Typed text that equals an item selects it, here index 1. The next text matches none, so the
  // index falls to -1 while the text stays as typed.
  C->TypeText(u"b@example.test");
  C->TypeText(u"other");
  // The control being left hears its exit before the new one hears its enter.
  E->Focus();
  EXPECT_EQ(LLog, (std::vector<std::string>{"change 0 a@example.test", "change 1 b@example.test", "change -1 other",
                                            "exit combo", "enter edit"}));
  EXPECT_EQ(d.F->ActiveControl(), E);
}

TEST(Forms, TreeNodesOpenThroughTheirHandler) {
  TForm* F = New<TForm>(nullptr);
  auto* T = New<TTreeView>(F);
  F->Show();
  TTreeNode* R = T->AddChild(nullptr, u"root");
  TTreeNode* A = T->AddChild(R, u"a");
  // A node may claim children it does not have yet; the claim alone makes Expand ask OnExpanding,
  // which is the chance to add them.
  A->HasChildren = true;  // not fetched yet
  TTreeNode* B = T->AddChild(R, u"b");
  EXPECT_TRUE(R->HasChildren);
  std::vector<std::string> LAsked;
  bool LAllow = true;
  // A node opens only if the handler allows it and it still has children afterwards. Node a is
  // allowed but loses its sign here, so it stays closed.
  T->OnExpanding = [&](TObject*, TTreeNode* X, bool& Allow) {
    LAsked.push_back(N(X->Text));
    Allow = LAllow;
    if (X == A) A->HasChildren = false;  // nothing to show
  };
  R->Expand();
  EXPECT_TRUE(R->Expanded());
  A->Expand();
  EXPECT_FALSE(A->Expanded());
  EXPECT_FALSE(A->HasChildren);
  // Without the sign and children the handler is not asked.
  B->Expand();
  A->Expand();
  // Four calls to Expand, two questions: b has no children, and by its second call a has no sign
  // left.
  EXPECT_EQ(LAsked, (std::vector<std::string>{"root", "a"}));
  LAllow = false;
  // Collapsed first, since the refusal can only be seen on a node that is closed when Expand is
  // called.
  R->Collapse();
  R->Expand();
  EXPECT_FALSE(R->Expanded());
  // Selection and deletion.
  std::vector<std::string> LChanged, LDeleted;
  T->OnChange = [&](TObject*, TTreeNode* X) { LChanged.push_back(X ? N(X->Text) : "nil"); };
  T->OnDeletion = [&](TObject*, TTreeNode* X) { LDeleted.push_back(N(X->Text)); };
  T->ClickNode(B);
  // Clicking the node already selected changes nothing, so OnChange is heard once for two clicks.
  T->ClickNode(B);
  EXPECT_EQ(LChanged, std::vector<std::string>{"b"});
  EXPECT_TRUE(B->Selected());
  EXPECT_EQ(R->Child(u"a"), A);
  EXPECT_EQ(T->AllNodes().size(), 3u);
  // Children are reported before their parent. R, A and B must not be used after this, as their
  // nodes are gone.
  T->Clear();
  EXPECT_EQ(LDeleted, (std::vector<std::string>{"a", "b", "root"}));
  EXPECT_EQ(T->Selected(), nullptr);
  EXPECT_EQ(T->TopCount(), 0);
  F->Free();
}

TEST(Forms, ListSortsStablyAndGridAsksEveryTime) {
  TForm* F = New<TForm>(nullptr);
  auto* L = New<TListView>(F);
  F->Show();
  for (const char16_t* s : {u"b", u"a", u"B", u"c"}) L->AddItem()->Caption = s;
  // Without a compare handler there is no order to sort by, and AlphaSort says so with false.
  EXPECT_FALSE(L->AlphaSort());
  // CompareText ignores case, so "b" and "B" are equal and must keep the order they were added in:
  // b, a, B, c becomes a, b, B, c.
  L->OnCompare = [](TObject*, TListItem* A, TListItem* B, Integer, Integer& C) {
    C = CompareText(A->Caption, B->Caption);
  };
  EXPECT_TRUE(L->AlphaSort());
  std::string LOrder;
  for (Integer i = 0; i < L->Count(); ++i) LOrder += N(L->Item(i)->Caption);
  EXPECT_EQ(LOrder, "abBc");
  EXPECT_EQ(L->Item(2)->Index(), 2);
  // Two rows at once need MultiSelect; the same kind of call goes through after it is set.
  EXPECT_THROW(L->SelectRows({0, 1}), EInvalidOperation);
  L->MultiSelect = true;
  L->SelectRows({0, 3});
  EXPECT_EQ(L->SelCount(), 2);
  L->AddColumn(u"X", 80);
  Integer LClicked = -1;
  L->OnColumnClick = [&](TObject*, TListColumn* C) { LClicked = C->Index; };
  L->ColumnClick(0);
  EXPECT_EQ(LClicked, 0);
  EXPECT_THROW(L->ColumnClick(1), EListError);

  auto* G = New<TGrid>(F);
  G->AddColumn(u"clmnA", u"A");
  int LAsked = 0;
  // The grid keeps no values: each read of a cell calls this handler, so reading cell 0, 5 twice
  // counts 2. The value is built as column/row, "0/5".
  G->OnGetValue = [&](TObject*, Integer C, Integer R, TValue& V) {
    ++LAsked;
    V = TValue::From(IntToStr(C) + u"/" + IntToStr(R));
  };
  EXPECT_EQ(N(G->Cells(0, 5).AsString()), "0/5");
  EXPECT_EQ(N(G->Cells(0, 5).AsString()), "0/5");
  EXPECT_EQ(LAsked, 2);
  F->Free();
}

TEST(Forms, ScreenCursorAndClipboard) {
  const TCursor LOld = Screen()->Cursor();
  // The screen is shared by the whole program, so entries from earlier use are dropped before the
  // two changes are compared. Putting the old cursor back is recorded as a change too.
  Screen()->CursorHistory.clear();
  Screen()->SetCursor(crHourGlass);
  Screen()->SetCursor(LOld);
  EXPECT_EQ(Screen()->CursorHistory, (std::vector<TCursor>{crHourGlass, LOld}));
  // The last character lies above U+FFFF and takes two UTF-16 units; it and the CR LF must come
  // back unchanged.
  Clipboard()->SetAsText(u"x\r\n\U0001F600");
  EXPECT_EQ(Clipboard()->AsText(), u"x\r\n\U0001F600");
  Clipboard()->SetAsText(u"");
  EXPECT_FALSE(Clipboard()->HasText());
  // The counter belongs to the shared application and may already have run, so only the step of
  // one is checked.
  const Integer LCount = Application()->ProcessedMessages();
  Application()->ProcessMessages();
  EXPECT_EQ(Application()->ProcessedMessages(), LCount + 1);
}

TEST(Forms, TheProgramsFocusListKeysAndEditing) {
  TDialog d;
  auto* E = New<TEdit>(d.F);
  auto* L = New<TListView>(d.F);
  std::vector<std::string> LLog;
  E->OnEnter = [&](TObject*) { LLog.push_back("enter edit"); };
  E->OnExit = [&](TObject*) { LLog.push_back("exit edit"); };
  L->OnEnter = [&](TObject*) { LLog.push_back("enter list"); };
  int LOk = 0;
  d.Ok->OnClick = [&](TObject*) { ++LOk; };
  // The program moves the focus without a shown form too; the events fire.
  d.F->SetActiveControl(E);
  d.F->SetActiveControl(L);
  // Setting the control that is already active fires neither exit nor enter, which is why the log
  // ends at three entries.
  d.F->SetActiveControl(L);
  EXPECT_EQ(LLog, (std::vector<std::string>{"enter edit", "exit edit", "enter list"}));
  EXPECT_EQ(d.F->ActiveControl(), L);
  E->Visible = false;
  // Caught by hand instead of with EXPECT_THROW, because the message text is compared too.
  try {
    d.F->SetActiveControl(E);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidOperation& X) {
    EXPECT_EQ(N(X.Message()), "Cannot focus a disabled or invisible window");
  }
  EXPECT_EQ(d.F->ActiveControl(), L);
  // Up and Down move the list's selection within its rows and are taken;
  // other keys go on to the default button.
  d.F->Show();
  // Sent while the list has no rows: there is nothing to select, and the key must do no harm.
  d.F->KeyDown(VK_DOWN);
  EXPECT_EQ(L->Selected(), nullptr);
  for (int i = 0; i < 3; ++i) L->AddItem()->Caption = IntToStr(i);
  // The rows build on each other. The first Down goes from no selection to row 0, the fourth stays
  // at the last row, 2, and the last Up stays at 0.
  const struct {
    Word Key;
    Integer Selected;
  } cKeys[] = {{VK_DOWN, 0}, {VK_DOWN, 1}, {VK_DOWN, 2}, {VK_DOWN, 2}, {VK_UP, 1}, {VK_UP, 0}, {VK_UP, 0}};
  for (const auto& k : cKeys) {
    d.F->KeyDown(k.Key);
    // An ASSERT, since the next line goes through the pointer.
    ASSERT_TRUE(L->Selected());
    EXPECT_EQ(L->Selected()->Index(), k.Selected);
    EXPECT_EQ(L->SelCount(), 1);
  }
  EXPECT_EQ(LOk, 0);
  d.F->KeyDown(VK_RETURN);
  EXPECT_EQ(LOk, 1);
  L->SetSelected(nullptr);
  EXPECT_EQ(L->SelCount(), 0);
  // Editing a caption: a read-only list and OnEditing refuse it.
  EXPECT_TRUE(L->EditCaption(1));
  bool LAllow = false;
  L->OnEditing = [&](TObject*, TListItem* I, bool& A) {
    EXPECT_EQ(I->Index(), 1);
    A = LAllow;
  };
  EXPECT_FALSE(L->EditCaption(1));
  LAllow = true;
  EXPECT_TRUE(L->EditCaption(1));
  // LAllow is still true, so the refusal comes from ReadOnly alone.
  L->ReadOnly = true;
  EXPECT_FALSE(L->EditCaption(1));
  int LDouble = 0;
  L->OnDblClick = [&](TObject*) { ++LDouble; };
  L->DblClick();
  EXPECT_EQ(LDouble, 1);
}

TEST(Forms, HandlerErrorsOfAModalFormGoToTheErrorDisplay) {
  // Arm puts a raising handler on one event, and Act is the user action that fires it. Act runs
  // twice a row, inside a modal showing and outside one, so it must be repeatable.
  struct TCase {
    const char* Name;
    std::function<void(TDialog&, TEdit*, TComboBox*, TListView*)> Arm, Act;
  };
  const auto cRaise = [](TObject*) { throw EConvertError(u"'x' is not a valid integer value"); };
  const TCase cases[] = {
      {"click", [&](TDialog& d, TEdit*, TComboBox*, TListView*) { d.Ok->OnClick = cRaise; },
       [](TDialog& d, TEdit*, TComboBox*, TListView*) { d.Ok->Click(); }},
      {"double-click", [&](TDialog&, TEdit*, TComboBox*, TListView* L) { L->OnDblClick = cRaise; },
       [](TDialog&, TEdit*, TComboBox*, TListView* L) { L->DblClick(); }},
      {"typing", [&](TDialog&, TEdit* E, TComboBox*, TListView*) { E->OnChange = cRaise; },
       [](TDialog&, TEdit* E, TComboBox*, TListView*) { E->TypeText(u"x"); }},
      {"leaving", [&](TDialog&, TEdit* E, TComboBox*, TListView*) { E->OnExit = cRaise; },
       [](TDialog&, TEdit* E, TComboBox* C, TListView*) {
         // The edit has to hold the focus before leaving it can fire its OnExit.
         E->Focus();
         C->Focus();
       }},
      {"picking", [&](TDialog&, TEdit*, TComboBox* C, TListView*) { C->OnChange = cRaise; },
       [](TDialog&, TEdit*, TComboBox* C, TListView*) { C->Select(0); }},
      {"a key",
       [&](TDialog& d, TEdit*, TComboBox*, TListView*) {
         d.F->KeyPreview = true;
         // This handler outlives the call to Arm but refers to cRaise, which lives until the end
         // of the test.
         d.F->OnKeyDown = [&](TObject* S, Word&, TShiftState) { cRaise(S); };
       },
       [](TDialog& d, TEdit*, TComboBox*, TListView*) { d.F->KeyDown(u'A'); }},
      {"a column", [&](TDialog&, TEdit*, TComboBox*, TListView* L) { L->OnColumnClick = [&](TObject* S, TListColumn*) { cRaise(S); }; },
       [](TDialog&, TEdit*, TComboBox*, TListView* L) { L->ColumnClick(0); }},
  };
  Application()->Title = u"App \u00E4";
  // Reading the list of boxes also empties it, so this call drops whatever earlier tests left
  // there.
  KvShownMessageBoxes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDialog d;
    auto* E = New<TEdit>(d.F);
    auto* C = New<TComboBox>(d.F);
    C->Items()->Add(u"one");
    auto* L = New<TListView>(d.F);
    L->AddColumn(u"A", 50);
    c.Arm(d, E, C, L);
    // Shown modally: the box, and the user goes on.
    std::vector<std::string> LSteps;
    TUserScope u([&](TForm*) {
      // Returns normally although the handler threw: the error became a box. The "after" step
      // proves that the user could go on and close the form.
      c.Act(d, E, C, L);
      LSteps.push_back("after");
      d.Cancel->Click();
    });
    EXPECT_EQ(d.F->ShowModal(), mrCancel);
    EXPECT_EQ(LSteps, std::vector<std::string>{"after"});
    const auto LBoxes = KvShownMessageBoxes();
    ASSERT_EQ(LBoxes.size(), 1u);
    EXPECT_EQ(LBoxes[0].Kind, mbkError);
    EXPECT_EQ(N(LBoxes[0].Text), "'x' is not a valid integer value");
    EXPECT_EQ(N(LBoxes[0].Caption), "App \xC3\xA4");
    // Shown without a loop: the caller gets it.
    d.F->Show();
    EXPECT_THROW(c.Act(d, E, C, L), EConvertError);
    EXPECT_TRUE(KvShownMessageBoxes().empty());
  }
  // EAbort is silent; OnException hears the others in place of the box; the
  // layer's own refusals reach the user.
  TDialog d;
  d.Ok->OnClick = [](TObject*) { throw EAbort(u"Operation aborted"); };
  d.Cancel->OnClick = [](TObject*) { throw EConvertError(u"bad"); };
  std::vector<std::string> LHeard;
  // The sender is the component whose event raised, here the cancel button, so its name can be
  // logged.
  Application()->OnException = [&](TObject* S, const Exception& X) {
    LHeard.push_back(N(dynamic_cast<TComponent*>(S)->Name()) + ": " + N(X.Message()));
  };
  TUserScope u([&](TForm*) {
    d.Ok->Click();
    d.Cancel->Click();
    d.Ok->Visible = false;
    // A refusal by the layer itself is thrown straight to the user and does not pass through
    // OnException, so LHeard keeps its single entry.
    EXPECT_THROW(d.Ok->Click(), EInvalidOperation);
  });
  EXPECT_EQ(d.F->ShowModal(), mrCancel);
  EXPECT_EQ(LHeard, std::vector<std::string>{"BtnCancel: bad"});
  EXPECT_TRUE(KvShownMessageBoxes().empty());
  // The application outlives this test while the handler refers to the local LHeard, so it must be
  // taken off; the title is put back for the same reason of shared state.
  Application()->OnException = nullptr;
  Application()->Title = String();
}

}  // namespace

namespace {

TEST(FormsBoxes, RecordedAndAnsweredByTheUser) {
  KvShownMessageBoxes();
  // Without a user: OK, and No to a question.
  KvMsgBoxInfo(u"Saved \u00E4", u"Info");
  EXPECT_EQ(KvMsgBoxYesNo(u"Delete?"), mrNo);
  std::vector<std::string> LAsked;
  // Installed after two boxes have been shown, so LAsked ends with three texts while five boxes
  // are recorded.
  SetMessageBoxUser([&](const TKvMessageBox& B) {
    LAsked.push_back(N(B.Text));
    return B.Text == u"Yes?" ? mrYes : mrCancel;
  });
  EXPECT_EQ(KvMsgBoxYesNo(u"Yes?", u"Q"), mrYes);
  // A yes/no box has no other answers.
  EXPECT_EQ(KvMsgBoxYesNo(u"Other?"), mrNo);
  // A box with nothing to choose is put to the user as well, and the mrCancel it answers has no
  // effect.
  KvMsgBoxError(u"Failed!", String());
  SetMessageBoxUser(nullptr);
  const auto LShown = KvShownMessageBoxes();
  // An ASSERT, because the loop below indexes all five boxes.
  ASSERT_EQ(LShown.size(), 5u);
  const TKvMessageBoxKind LKinds[] = {mbkInfo, mbkYesNo, mbkYesNo, mbkYesNo, mbkError};
  const char* LTexts[] = {"Saved \xC3\xA4", "Delete?", "Yes?", "Other?", "Failed!"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(LShown[i].Kind, LKinds[i]);
    EXPECT_EQ(N(LShown[i].Text), LTexts[i]);
  }
  EXPECT_EQ(N(LShown[0].Caption), "Info");
  EXPECT_EQ(N(LShown[2].Caption), "Q");
  EXPECT_EQ(LAsked, (std::vector<std::string>{"Yes?", "Other?", "Failed!"}));
  EXPECT_TRUE(KvShownMessageBoxes().empty());
}

}  // namespace
