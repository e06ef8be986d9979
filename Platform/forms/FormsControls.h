// Headless forms and controls: the state, events and user actions of the
// class libraries' forms, without a window system. A test installs the
// "user" (SetFormUser) that ShowModal runs: it drives the controls through
// their user actions (Click, Select, TypeText, KeyDown, Expand ...) and
// closes the form. Programmatic setters fire no user events, as in the class
// libraries (setting ItemIndex does not fire OnChange). While a form is shown
// modally its message loop runs the handlers of the user actions: an
// exception out of one goes to the application's error display (an error
// box) and the action returns, as it does under the class libraries.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "RtlComponents.h"
#include "RtlExceptions.h"
#include "RtlStrings.h"
#include "RtlValue.h"

namespace Korvane {

using TModalResult = Integer;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                              mrYes = 6, mrNo = 7;
using TCursor = int16_t;
inline constexpr TCursor crDefault = 0, crArrow = -2, crHourGlass = -11;
using TColor = Integer;
inline constexpr TColor clWhite = 0xFFFFFF, clBtnFace = -16777201, clWindow = -16777211;
inline constexpr Word VK_RETURN = 13, VK_ESCAPE = 27, VK_UP = 38, VK_DOWN = 40;

enum TShiftStateItem { ssShift,
                       ssAlt,
                       ssCtrl };
using TShiftState = TSmallSet<TShiftStateItem>;
enum TCloseAction { caNone,
                    caHide,
                    caFree,
                    caMinimize };

using TKeyEvent = std::function<void(TObject* ASender, Word& AKey, TShiftState AShift)>;
using TCloseEvent = std::function<void(TObject* ASender, TCloseAction& AAction)>;

class TForm;

// A control: the members every kind shares. Its owner is its form.
class TControl : public TComponent {
 public:
  KV_CLASS(TControl, TComponent, u"Vcl.Controls")
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  String Caption;
  bool Enabled = true;
  bool Visible = true;
  bool Checked = false;
  bool Default = false;  // the default button answers Return
  bool Cancel = false;   // the cancel button answers Escape
  NativeInt Tag = 0;
  Integer Height = 0;
  TColor Color = clBtnFace;
  bool ParentBackground = true;
  TModalResult ModalResult = mrNone;  // a button's: closes its form with it
  String StyleLookup;                 // the style a FireMonkey control takes
  String Hint;
  TColor FontColor = -16777208;       // the text's colour (clWindowText)

  virtual String Text() const { return FText; }
  virtual void SetText(const String& AText) { FText = AText; }
  TStringList* Items() const { return FItems; }

  TNotifyEvent OnClick, OnDblClick, OnChange, OnEnter, OnExit;
  TKeyEvent OnKeyDown;

  // The form that owns the control (nil without one).
  TForm* Form() const;

  // User actions. A hidden or disabled control takes none:
  // EInvalidOperation "Control %s cannot take input".
  void Click();
  void DblClick();
  void Focus();  // exit of the focused control, enter of this one
  void TypeText(const String& AText);

 protected:
  friend class TForm;
  void CheckInput() const;
  // What the control itself does with a key its OnKeyDown left (0: taken).
  virtual void DoKeyDown(Word& AKey, TShiftState AShift);
  virtual void DoClick();
  virtual void DoTyped();
  String FText;
  TStringList* FItems;
};

class TButton : public TControl {
 public:
  KV_CLASS(TButton, TControl, u"Vcl.StdCtrls")
  using TControl::TControl;
};
// A button that never takes the focus.
class TSpeedButton : public TControl {
 public:
  KV_CLASS(TSpeedButton, TControl, u"Vcl.Buttons")
  using TControl::TControl;
};
class TLabel : public TControl {
 public:
  KV_CLASS(TLabel, TControl, u"Vcl.StdCtrls")
  using TControl::TControl;
  String Text() const override { return Caption; }
  void SetText(const String& AText) override { Caption = AText; }
};
class TPanel : public TControl {
 public:
  KV_CLASS(TPanel, TControl, u"Vcl.ExtCtrls")
  using TControl::TControl;
};
class TEdit : public TControl {
 public:
  KV_CLASS(TEdit, TControl, u"Vcl.StdCtrls")
  using TControl::TControl;
};
class TCheckBox : public TControl {
 public:
  KV_CLASS(TCheckBox, TControl, u"Vcl.StdCtrls")
  using TControl::TControl;

 protected:
  void DoClick() override;
};

// Items with a selection; its text can be typed (csDropDown).
class TComboBox : public TControl {
 public:
  KV_CLASS(TComboBox, TControl, u"Vcl.StdCtrls")
  using TControl::TControl;
  Integer ItemIndex() const { return FItemIndex; }
  // -1 clears the selection and the text; EListError past the items.
  void SetItemIndex(Integer AIndex);
  // User action: picks item AIndex and fires OnChange.
  void Select(Integer AIndex);

 protected:
  void DoTyped() override;

 private:
  Integer FItemIndex = -1;
};

// --- list view (report style) ----------------------------------------------

class TListView;
class TListItem {
 public:
  explicit TListItem(TListView* AOwner) : FOwner(AOwner) {}
  String Caption;
  std::vector<String> SubItems;
  void* Data = nullptr;
  bool Selected = false;
  TListView* Owner() const { return FOwner; }
  // The row's index in its list.
  Integer Index() const;

 private:
  TListView* FOwner;
};

struct TListColumn {
  String Caption;
  Integer Width = 50;
  Integer Index = 0;
};

using TLVColumnClickEvent = std::function<void(TObject* ASender, TListColumn* AColumn)>;
using TLVEditingEvent = std::function<void(TObject* ASender, TListItem* AItem, bool& AAllowEdit)>;
using TLVCompareEvent =
    std::function<void(TObject* ASender, TListItem* AItem1, TListItem* AItem2, Integer AData, Integer& ACompare)>;

class TListView : public TControl {
 public:
  KV_CLASS(TListView, TControl, u"Vcl.ComCtrls")
  using TControl::TControl;
  bool MultiSelect = false;
  bool ReadOnly = false;
  bool RowSelect = false;
  Integer AllocBy = 0;

  TListColumn* AddColumn(const String& ACaption, Integer AWidth);
  Integer ColumnCount() const { return static_cast<Integer>(FColumns.size()); }
  TListColumn* Column(Integer AIndex) const;

  TListItem* AddItem();
  void Clear();
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  TListItem* Item(Integer AIndex) const;
  Integer SelCount() const;
  // The first selected row, or nil; setting selects that row alone (nil:
  // none) and fires nothing.
  TListItem* Selected() const;
  void SetSelected(TListItem* AItem);
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { --FUpdateCount; }
  Integer UpdateCount() const { return FUpdateCount; }

  // Sorts by OnCompare (stable: equal rows keep their order).
  bool AlphaSort();
  TLVCompareEvent OnCompare;
  TLVColumnClickEvent OnColumnClick;
  TLVEditingEvent OnEditing;

  // User actions: a click on a column header; selecting rows (without
  // MultiSelect only one: EInvalidOperation for more); starting to edit a
  // row's caption, which a read-only list or OnEditing refuses (the answer:
  // whether editing began).
  void ColumnClick(Integer AIndex);
  void SelectRows(std::initializer_list<Integer> AIndexes);
  bool EditCaption(Integer AIndex);

 protected:
  // Up and Down move the selection one row, within the rows.
  void DoKeyDown(Word& AKey, TShiftState AShift) override;

 private:
  std::vector<std::unique_ptr<TListColumn>> FColumns;
  std::vector<std::unique_ptr<TListItem>> FItems;
  Integer FUpdateCount = 0;
  friend class TListItem;
};

// --- tree view ----------------------------------------------------------------

class TTreeView;
class TTreeNode {
 public:
  TTreeNode(TTreeView* AOwner, TTreeNode* AParent) : FOwner(AOwner), FParent(AParent) {}
  String Text;
  void* Data = nullptr;
  Integer ImageIndex = -1;
  Integer SelectedIndex = -1;
  Integer StateIndex = -1;
  // The expand sign: set by the program for children not fetched yet, and
  // by adding a child.
  bool HasChildren = false;

  TTreeNode* Parent() const { return FParent; }
  TTreeView* TreeView() const { return FOwner; }
  Integer Count() const { return static_cast<Integer>(FChildren.size()); }
  TTreeNode* Item(Integer AIndex) const;
  Integer Level() const { return FParent ? FParent->Level() + 1 : 0; }
  bool Expanded() const { return FExpanded; }
  bool Selected() const;
  // Asks OnExpanding (only for a node with children or the sign) and opens
  // the node when allowed and it has children then.
  void Expand(bool ARecurse = false);
  void Collapse() { FExpanded = false; }
  // The child whose text is AText (exact), or nil.
  TTreeNode* Child(const String& AText) const;

 private:
  friend class TTreeView;
  TTreeView* FOwner;
  TTreeNode* FParent;
  std::vector<std::unique_ptr<TTreeNode>> FChildren;
  bool FExpanded = false;
};

using TTVChangedEvent = std::function<void(TObject* ASender, TTreeNode* ANode)>;
using TTVExpandingEvent = std::function<void(TObject* ASender, TTreeNode* ANode, bool& AAllowExpansion)>;

class TTreeView : public TControl {
 public:
  KV_CLASS(TTreeView, TControl, u"Vcl.ComCtrls")
  using TControl::TControl;
  ~TTreeView() override;
  Integer Indent = 19;
  bool ReadOnly = false;

  // Nil parent: a top-level node.
  TTreeNode* AddChild(TTreeNode* AParent, const String& AText);
  TTreeNode* AddChildObject(TTreeNode* AParent, const String& AText, void* AData);
  // Fires OnDeletion for every node (children first), then drops them all.
  void Clear();
  Integer TopCount() const { return static_cast<Integer>(FRoots.size()); }
  TTreeNode* TopItem(Integer AIndex) const;
  // All nodes, depth first.
  std::vector<TTreeNode*> AllNodes() const;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { --FUpdateCount; }
  Integer UpdateCount() const { return FUpdateCount; }

  TTreeNode* Selected() const { return FSelected; }
  // Selecting fires OnChange when the node changes.
  void SetSelected(TTreeNode* ANode);
  // User action: a click on the node; selects it.
  void ClickNode(TTreeNode* ANode);

  TTVChangedEvent OnChange;
  TTVChangedEvent OnDeletion;
  TTVExpandingEvent OnExpanding;

 private:
  void Delete(TTreeNode* ANode);
  std::vector<std::unique_ptr<TTreeNode>> FRoots;
  TTreeNode* FSelected = nullptr;
  Integer FUpdateCount = 0;
};

// --- grid whose cells are asked for (FireMonkey) ------------------------------

using TGetValueEvent = std::function<void(TObject* ASender, Integer ACol, Integer ARow, TValue& AValue)>;

class TGrid : public TControl {
 public:
  KV_CLASS(TGrid, TControl, u"FMX.Grid")
  using TControl::TControl;
  Integer RowCount = 0;
  void AddColumn(const String& AName, const String& AHeader);
  Integer ColumnCount() const { return static_cast<Integer>(FHeaders.size()); }
  String ColumnHeader(Integer AIndex) const;
  String ColumnName(Integer AIndex) const;
  // What the grid shows in a cell: asked of OnGetValue each time (an empty
  // value without a handler). Errors of the handler come out.
  TValue Cells(Integer ACol, Integer ARow);
  TGetValueEvent OnGetValue;

 private:
  std::vector<String> FNames, FHeaders;
};

// --- forms ---------------------------------------------------------------------

enum TPosition { poDesigned,
                 poScreenCenter,
                 poOwnerFormCenter,
                 poMainFormCenter };
enum TFormBorderStyle { bsSizeable,
                        bsDialog,
                        bsSingle,
                        bsNone,
                        bsToolWindow };

class TForm : public TComponent {
 public:
  KV_CLASS(TForm, TComponent, u"Vcl.Forms")
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  String Caption;
  TPosition Position = poDesigned;
  TFormBorderStyle BorderStyle = bsSizeable;
  bool KeyPreview = false;
  String StyleBook;
  bool ShowHint = false;

  bool Visible() const { return FVisible; }
  bool Modal() const { return FModal; }
  // The form's window: a model value, distinct for each form and never nil.
  void* Handle() const { return const_cast<TForm*>(this); }
  TModalResult ModalResult() const { return FModalResult; }
  // During ShowModal a result other than mrNone closes the form.
  void SetModalResult(TModalResult AValue) { FModalResult = AValue; }

  // Shows the form, runs the installed user on it and returns the modal
  // result once closed: a user that leaves it open closes it (mrCancel), as
  // does the absence of a user. A visible form cannot be shown modally
  // (EInvalidOperation "Cannot make a visible window modal").
  virtual TModalResult ShowModal();
  void Show();
  // Modal: closes with mrCancel; otherwise OnClose decides (hide by default).
  void Close();

  // The control of that name (EInvalidOperation when none).
  TControl* Control(const String& AName) const;
  template <class T>
  T* ControlAs(const String& AName) const {
    return dynamic_cast<T*>(Control(AName));
  }
  TControl* ActiveControl() const { return FActive; }
  // The program's focus: the active control's OnExit, then AControl's
  // OnEnter. A hidden or disabled control: EInvalidOperation "Cannot focus a
  // disabled or invisible window".
  void SetActiveControl(TControl* AControl);

  // User action: a key press. With KeyPreview the form's OnKeyDown hears it
  // first; then the focused control's OnKeyDown and its own handling; an
  // unhandled Escape presses the cancel button, an unhandled Return the
  // default button.
  void KeyDown(Word AKey, TShiftState AShift = {});

  TNotifyEvent OnShow;
  TCloseEvent OnClose;
  TKeyEvent OnKeyDown;

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  friend class TControl;
  void DoClose();
  bool FVisible = false;
  bool FModal = false;
  TModalResult FModalResult = mrNone;
  TControl* FActive = nullptr;
};

// The user that ShowModal runs; empty: none. Returns the previous one.
using TFormUser = std::function<void(TForm* AForm)>;
TFormUser SetFormUser(TFormUser AUser);

// The screen: its cursor, and every cursor set since the last reset (the
// tests' view of the hourglass).
class TScreen : public TObject {
 public:
  KV_CLASS(TScreen, TObject, u"Vcl.Forms")
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor AValue);
  std::vector<TCursor> CursorHistory;

 private:
  TCursor FCursor = crDefault;
};
TScreen* Screen();

using TExceptionEvent = std::function<void(TObject* ASender, const Exception& AError)>;

// The application: processing pending messages only counts the calls here.
class TApplication : public TObject {
 public:
  KV_CLASS(TApplication, TObject, u"Vcl.Forms")
  void ProcessMessages() { ++FProcessed; }
  Integer ProcessedMessages() const { return FProcessed; }

  String Title;
  // The application's main window (nil: none); forgotten when it is freed.
  TForm* MainForm = nullptr;
  // Hears the message loop's errors in place of the error display.
  TExceptionEvent OnException;
  // What the message loop does with an error out of a handler: EAbort is
  // silent; otherwise OnException, or without one ShowException.
  void HandleException(TObject* ASender, const Exception& AError);
  // The error display: an error box with the message, captioned with Title.
  void ShowException(const Exception& AError);

 private:
  Integer FProcessed = 0;
};
TApplication* Application();

// The clipboard's text.
class TClipboard : public TObject {
 public:
  KV_CLASS(TClipboard, TObject, u"Vcl.Clipbrd")
  String AsText() const { return FText; }
  void SetAsText(const String& AValue) { FText = AValue; }
  bool HasText() const { return !FText.empty(); }
  void Clear() { FText.clear(); }

 private:
  String FText;
};
TClipboard* Clipboard();

}  // namespace Korvane
