#include "FormsControls.h"

#include <algorithm>

#include "FormsBoxes.h"
#include "RtlFormat.h"

namespace Korvane {

namespace {

TFormUser& User() {
  static TFormUser LUser;
  return LUser;
}

// Runs a user action's handlers. In a modal form the message loop is
// running: an error of a handler goes to the application and the action
// ends; otherwise it reaches the caller.
template <class F>
void Dispatch(TForm* AForm, TObject* ASender, F&& AHandlers) {
  if (!AForm || !AForm->Modal()) {
    AHandlers();
    return;
  }
  try {
    AHandlers();
  } catch (const Exception& E) {
    Application()->HandleException(ASender, E);
  }
}

}  // namespace

TFormUser SetFormUser(TFormUser AUser) {
  TFormUser LOld = std::move(User());
  User() = std::move(AUser);
  return LOld;
}

// --- controls ------------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FItems(New<TStringList>()) {}

TControl::~TControl() { FItems->Free(); }

TForm* TControl::Form() const { return dynamic_cast<TForm*>(Owner()); }

void TControl::CheckInput() const {
  if (!Enabled || !Visible) throw EInvalidOperation(Format(u"Control %s cannot take input", {Name()}));
  if (TForm* F = Form(); F && !F->Visible())
    throw EInvalidOperation(Format(u"Control %s cannot take input", {Name()}));
}

void TControl::Click() {
  CheckInput();
  Dispatch(Form(), this, [this] { DoClick(); });
}

void TControl::DblClick() {
  CheckInput();
  Dispatch(Form(), this, [this] {
    if (OnDblClick) OnDblClick(this);
  });
}

void TControl::DoKeyDown(Word&, TShiftState) {}

void TControl::DoClick() {
  if (OnClick) OnClick(this);
  if (ModalResult != mrNone)
    if (TForm* F = Form()) F->SetModalResult(ModalResult);
}

void TControl::Focus() {
  CheckInput();
  TForm* F = Form();
  if (!F) return;
  Dispatch(F, this, [this, F] { F->SetActiveControl(this); });
}

void TControl::TypeText(const String& AText) {
  CheckInput();
  SetText(AText);
  Dispatch(Form(), this, [this] { DoTyped(); });
}

void TControl::DoTyped() {
  if (OnChange) OnChange(this);
}

void TCheckBox::DoClick() {
  Checked = !Checked;
  if (OnClick) OnClick(this);
}

void TComboBox::SetItemIndex(Integer AIndex) {
  if (AIndex < -1 || AIndex >= FItems->Count()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  FItemIndex = AIndex;
  FText = AIndex < 0 ? String() : FItems->Strings(AIndex);
}

void TComboBox::Select(Integer AIndex) {
  CheckInput();
  SetItemIndex(AIndex);
  Dispatch(Form(), this, [this] {
    if (OnChange) OnChange(this);
  });
}

void TComboBox::DoTyped() {
  // A typed text selects the item it matches exactly, if any.
  FItemIndex = -1;
  for (Integer i = 0; i < FItems->Count(); ++i)
    if (FItems->Strings(i) == FText) {
      FItemIndex = i;
      break;
    }
  if (OnChange) OnChange(this);
}

// --- list view -------------------------------------------------------------------

Integer TListItem::Index() const {
  for (size_t i = 0; i < FOwner->FItems.size(); ++i)
    if (FOwner->FItems[i].get() == this) return static_cast<Integer>(i);
  return -1;
}

TListColumn* TListView::AddColumn(const String& ACaption, Integer AWidth) {
  auto C = std::make_unique<TListColumn>();
  C->Caption = ACaption;
  C->Width = AWidth;
  C->Index = ColumnCount();
  FColumns.push_back(std::move(C));
  return FColumns.back().get();
}

TListColumn* TListView::Column(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= ColumnCount()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FColumns[static_cast<size_t>(AIndex)].get();
}

TListItem* TListView::AddItem() {
  FItems.push_back(std::make_unique<TListItem>(this));
  return FItems.back().get();
}

void TListView::Clear() { FItems.clear(); }

TListItem* TListView::Item(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FItems[static_cast<size_t>(AIndex)].get();
}

Integer TListView::SelCount() const {
  return static_cast<Integer>(std::count_if(FItems.begin(), FItems.end(), [](auto& I) { return I->Selected; }));
}

TListItem* TListView::Selected() const {
  for (auto& I : FItems)
    if (I->Selected) return I.get();
  return nullptr;
}

void TListView::SetSelected(TListItem* AItem) {
  if (AItem && AItem->Owner() != this) throw EInvalidOperation(u"The row is not in this list");
  for (auto& I : FItems) I->Selected = I.get() == AItem;
}

bool TListView::AlphaSort() {
  if (!OnCompare) return false;
  std::stable_sort(FItems.begin(), FItems.end(), [this](const auto& A, const auto& B) {
    Integer LCompare = 0;
    OnCompare(this, A.get(), B.get(), 0, LCompare);
    return LCompare < 0;
  });
  return true;
}

void TListView::ColumnClick(Integer AIndex) {
  CheckInput();
  TListColumn* C = Column(AIndex);
  Dispatch(Form(), this, [this, C] {
    if (OnColumnClick) OnColumnClick(this, C);
  });
}

bool TListView::EditCaption(Integer AIndex) {
  CheckInput();
  TListItem* I = Item(AIndex);
  bool LAllow = !ReadOnly;
  if (LAllow && OnEditing) Dispatch(Form(), this, [&] { OnEditing(this, I, LAllow); });
  return LAllow;
}

void TListView::DoKeyDown(Word& AKey, TShiftState) {
  if ((AKey != VK_UP && AKey != VK_DOWN) || FItems.empty()) return;
  TListItem* LOld = Selected();
  Integer i = LOld ? LOld->Index() : -1;
  if (AKey == VK_DOWN)
    i = std::min<Integer>(i + 1, Count() - 1);
  else
    i = std::max<Integer>(i - 1, 0);
  SetSelected(Item(i));
  AKey = 0;
}

void TListView::SelectRows(std::initializer_list<Integer> AIndexes) {
  CheckInput();
  if (!MultiSelect && AIndexes.size() > 1) throw EInvalidOperation(u"The list view selects one row only");
  for (auto& I : FItems) I->Selected = false;
  for (Integer i : AIndexes) Item(i)->Selected = true;
}

// --- tree view -------------------------------------------------------------------

TTreeNode* TTreeNode::Item(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FChildren[static_cast<size_t>(AIndex)].get();
}

bool TTreeNode::Selected() const { return FOwner->Selected() == this; }

TTreeNode* TTreeNode::Child(const String& AText) const {
  for (auto& C : FChildren)
    if (C->Text == AText) return C.get();
  return nullptr;
}

void TTreeNode::Expand(bool ARecurse) {
  if (!HasChildren && FChildren.empty()) return;
  if (!FExpanded) {
    bool LAllow = true;
    if (FOwner->OnExpanding) FOwner->OnExpanding(FOwner, this, LAllow);
    if (LAllow && (HasChildren || !FChildren.empty())) FExpanded = !FChildren.empty();
  }
  if (ARecurse)
    for (size_t i = 0; i < FChildren.size(); ++i) FChildren[i]->Expand(true);
}

TTreeView::~TTreeView() {
  // The nodes' data is released by whoever listens.
  Clear();
}

TTreeNode* TTreeView::AddChild(TTreeNode* AParent, const String& AText) {
  auto N = std::make_unique<TTreeNode>(this, AParent);
  N->Text = AText;
  auto& LList = AParent ? AParent->FChildren : FRoots;
  if (AParent) AParent->HasChildren = true;
  LList.push_back(std::move(N));
  return LList.back().get();
}

TTreeNode* TTreeView::AddChildObject(TTreeNode* AParent, const String& AText, void* AData) {
  TTreeNode* N = AddChild(AParent, AText);
  N->Data = AData;
  return N;
}

void TTreeView::Delete(TTreeNode* ANode) {
  for (auto& C : ANode->FChildren) Delete(C.get());
  if (FSelected == ANode) FSelected = nullptr;
  if (OnDeletion) OnDeletion(this, ANode);
  ANode->Data = nullptr;
}

void TTreeView::Clear() {
  for (auto& R : FRoots) Delete(R.get());
  FRoots.clear();
  FSelected = nullptr;
}

TTreeNode* TTreeView::TopItem(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= TopCount()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FRoots[static_cast<size_t>(AIndex)].get();
}

std::vector<TTreeNode*> TTreeView::AllNodes() const {
  std::vector<TTreeNode*> R;
  std::function<void(TTreeNode*)> Walk = [&](TTreeNode* N) {
    R.push_back(N);
    for (Integer i = 0; i < N->Count(); ++i) Walk(N->Item(i));
  };
  for (auto& N : FRoots) Walk(N.get());
  return R;
}

void TTreeView::SetSelected(TTreeNode* ANode) {
  if (ANode == FSelected) return;
  FSelected = ANode;
  if (OnChange) OnChange(this, ANode);
}

void TTreeView::ClickNode(TTreeNode* ANode) {
  CheckInput();
  if (!ANode || ANode->TreeView() != this) throw EInvalidOperation(u"The node is not in this tree");
  Dispatch(Form(), this, [this, ANode] { SetSelected(ANode); });
}

// --- grid ------------------------------------------------------------------------

void TGrid::AddColumn(const String& AName, const String& AHeader) {
  FNames.push_back(AName);
  FHeaders.push_back(AHeader);
}

String TGrid::ColumnHeader(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= ColumnCount()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FHeaders[static_cast<size_t>(AIndex)];
}

String TGrid::ColumnName(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= ColumnCount()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FNames[static_cast<size_t>(AIndex)];
}

TValue TGrid::Cells(Integer ACol, Integer ARow) {
  TValue V;
  if (OnGetValue) OnGetValue(this, ACol, ARow, V);
  return V;
}

// --- forms -----------------------------------------------------------------------

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {}

TForm::~TForm() {
  if (Application()->MainForm == this) Application()->MainForm = nullptr;
}

void TForm::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FActive) FActive = nullptr;
}

TControl* TForm::Control(const String& AName) const {
  for (Integer i = 0; i < ComponentCount(); ++i)
    if (auto* C = dynamic_cast<TControl*>(Components(i)); C && SameText(C->Name(), AName)) return C;
  throw EInvalidOperation(Format(u"The form %s has no control %s", {ClassName(), AName}));
}

void TForm::SetActiveControl(TControl* AControl) {
  if (AControl == FActive) return;
  if (AControl && (AControl->Form() != this || !AControl->Enabled || !AControl->Visible))
    throw EInvalidOperation(u"Cannot focus a disabled or invisible window");
  // A failing OnExit keeps the focus where it was.
  if (TControl* LOld = FActive; LOld && LOld->OnExit) LOld->OnExit(LOld);
  FActive = AControl;
  if (AControl && AControl->OnEnter) AControl->OnEnter(AControl);
}

void TForm::Show() {
  FVisible = true;
  if (OnShow) OnShow(this);
}

void TForm::DoClose() {
  TCloseAction LAction = caHide;
  if (OnClose) OnClose(this, LAction);
  if (LAction != caNone) FVisible = false;
}

void TForm::Close() {
  if (FModal) {
    FModalResult = mrCancel;
    return;
  }
  DoClose();
}

TModalResult TForm::ShowModal() {
  if (FVisible || FModal) throw EInvalidOperation(u"Cannot make a visible window modal");
  FModal = true;
  FModalResult = mrNone;
  struct TEnd {
    TForm* F;
    ~TEnd() {
      F->FModal = false;
      F->FVisible = false;
    }
  } LEnd{this};
  Show();
  if (TFormUser LUser = User()) LUser(this);
  // A user that walks away closes the window.
  if (FModalResult == mrNone) FModalResult = mrCancel;
  DoClose();
  return FModalResult;
}

void TForm::KeyDown(Word AKey, TShiftState AShift) {
  if (!FVisible) throw EInvalidOperation(Format(u"The form %s is not shown", {ClassName()}));
  TButton* LButton = nullptr;
  Dispatch(this, this, [&] {
    if (KeyPreview && OnKeyDown) OnKeyDown(this, AKey, AShift);
    if (AKey == 0) return;
    if (FActive && FActive->OnKeyDown) FActive->OnKeyDown(FActive, AKey, AShift);
    if (AKey == 0) return;
    if (FActive) FActive->DoKeyDown(AKey, AShift);
    if (AKey == 0) return;
    for (Integer i = 0; i < ComponentCount(); ++i) {
      auto* B = dynamic_cast<TButton*>(Components(i));
      if (!B || !B->Enabled || !B->Visible) continue;
      if ((AKey == VK_ESCAPE && B->Cancel) || (AKey == VK_RETURN && B->Default)) {
        LButton = B;
        return;
      }
    }
  });
  if (LButton && FVisible) LButton->Click();
}

// --- screen, application, clipboard ----------------------------------------------

void TScreen::SetCursor(TCursor AValue) {
  FCursor = AValue;
  CursorHistory.push_back(AValue);
}

TScreen* Screen() {
  static TScreen* LScreen = New<TScreen>();
  return LScreen;
}

void TApplication::HandleException(TObject* ASender, const Exception& AError) {
  if (AError.InheritsFrom(EAbort::StaticClass())) return;
  if (OnException)
    OnException(ASender, AError);
  else
    ShowException(AError);
}

void TApplication::ShowException(const Exception& AError) { KvMsgBoxError(AError.Message(), Title); }

TApplication* Application() {
  static TApplication* LApplication = New<TApplication>();
  return LApplication;
}

TClipboard* Clipboard() {
  static TClipboard* LClipboard = New<TClipboard>();
  return LClipboard;
}

}  // namespace Korvane
