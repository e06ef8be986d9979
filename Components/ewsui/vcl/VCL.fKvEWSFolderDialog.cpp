#include "VCL.fKvEWSFolderDialog.h"

#include <optional>

#include "uKvClasses_Objects.h"
#include "uKvEWS.h"
#include "uKvEWSProps.h"
#include "uKvXMLSerializer.h"

namespace Korvane::Vcl {

namespace {

template <class T>
T* Make(TForm* AForm, const char16_t* AName, const String& ACaption = String()) {
  T* C = New<T>(AForm);
  C->SetName(AName);
  C->Caption = ACaption;
  return C;
}

std::optional<TDistinguishedFolderIdName> Distinguished(const String& AText) {
  if (AText.empty()) return std::nullopt;
  try {
    return TKvXMLDeserializer::TextToValue<TDistinguishedFolderIdName>(AText);
  } catch (const Exception&) {
    // A name this client does not know: any other distinguished folder.
    return std::nullopt;
  }
}

bool ShownByKind(TKvEWSFolderDialogDisplayTypes* T, TSetFolderFieldType AKind) {
  switch (AKind) {
    case TSetFolderFieldType::sffCalendarFolder:
      return T->ShowCalendarFolders;
    case TSetFolderFieldType::sffContactsFolder:
      return T->ShowContactFolders;
    case TSetFolderFieldType::sffSearchFolder:
      return T->ShowSearchFolders;
    case TSetFolderFieldType::sffTasksFolder:
      return T->ShowTaskFolders;
    default:
      return T->ShowMessageFolders;
  }
}

bool ShownByName(TKvEWSFolderDialogDisplayTypes* T, TDistinguishedFolderIdName AName) {
  using D = TDistinguishedFolderIdName;
  switch (AName) {
    case D::dfincalendar:
      return T->ShowCalendarFolders;
    case D::dfincontacts:
      return T->ShowContactFolders;
    case D::dfindeleteditems:
      return T->ShowDeletedItems;
    case D::dfininbox:
      return T->ShowInbox;
    case D::dfinjournal:
      return T->ShowJournal;
    case D::dfinnotes:
      return T->ShowNotes;
    case D::dfinoutbox:
      return T->ShowOutbox;
    case D::dfinsentitems:
      return T->ShowSentItems;
    case D::dfintasks:
      return T->ShowTaskFolders;
    case D::dfinsearchfolders:
      return T->ShowSearchFolders;
    default:
      return false;
  }
}

Integer ImageOf(TSetFolderFieldType AKind, std::optional<TDistinguishedFolderIdName> AName) {
  using D = TDistinguishedFolderIdName;
  switch (AKind) {
    case TSetFolderFieldType::sffCalendarFolder:
      return 0;
    case TSetFolderFieldType::sffContactsFolder:
      return 2;
    case TSetFolderFieldType::sffSearchFolder:
      return 3;
    case TSetFolderFieldType::sffTasksFolder:
      return 10;
    default:
      break;
  }
  if (!AName) return 3;
  switch (*AName) {
    case D::dfincalendar:
      return 0;
    case D::dfincontacts:
      return 2;
    case D::dfindeleteditems:
      return 11;
    case D::dfininbox:
      return 4;
    case D::dfinjournal:
      return 5;
    case D::dfinnotes:
      return 6;
    case D::dfinoutbox:
      return 7;
    case D::dfinsentitems:
      return 9;
    case D::dfintasks:
      return 10;
    case D::dfinmsgfolderroot:
      return 8;
    default:
      return 3;
  }
}

void SetImage(TTreeNode* N, Integer AIndex) {
  N->ImageIndex = AIndex;
  N->SelectedIndex = AIndex;
  N->StateIndex = AIndex;
}

}  // namespace

TFrmKvEWSFolderDialog::TFrmKvEWSFolderDialog(TKvEWSCustomSession* ASession)
    : TForm(nullptr), FSession(ASession), FFolderTypes(New<TKvEWSFolderDialogDisplayTypes>()) {
  Caption = u"Select a folder...";
  BorderStyle = bsDialog;
  Position = poOwnerFormCenter;
  OnClose = [this](TObject* S, TCloseAction& A) { FormClose(S, A); };
  TopPanel = Make<TPanel>(this, u"TopPanel");
  lblMsgStores = Make<TLabel>(this, u"lblMsgStores", u"Messagestores");
  CmbBxMsgStores = Make<TComboBox>(this, u"CmbBxMsgStores");
  CmbBxMsgStores->OnChange = [this](TObject* S) { CmbBxMsgStoresChange(S); };
  tvFolders = Make<TTreeView>(this, u"tvFolders");
  tvFolders->Indent = 24;
  tvFolders->ReadOnly = true;
  tvFolders->OnChange = [this](TObject* S, TTreeNode* N) { tvFoldersChange(S, N); };
  tvFolders->OnExpanding = [this](TObject* S, TTreeNode* N, bool& A) { tvFoldersExpanding(S, N, A); };
  tvFolders->OnDeletion = [](TObject*, TTreeNode* N) { delete static_cast<TKvEWSFolderNodeRecord*>(N->Data); };
  BottomPanel = Make<TPanel>(this, u"BottomPanel");
  lblFolder = Make<TLabel>(this, u"lblFolder", u"Folder");
  EdtFolderName = Make<TEdit>(this, u"EdtFolderName");
  BtnOk = Make<TButton>(this, u"BtnOk", u"OK");
  BtnOk->ModalResult = mrOk;
  BtnOk->Default = true;
  BtnCancel = Make<TButton>(this, u"BtnCancel", u"Cancel");
  BtnCancel->ModalResult = mrCancel;
  BtnCancel->Cancel = true;
  TKvEWSMsgStores* LStores = FSession->MsgStores();
  const Integer LCount = LStores->Count();
  for (Integer i = 0; i < LCount; ++i) CmbBxMsgStores->Items()->Add(LStores->GetName(i));
  CmbBxMsgStores->SetItemIndex(CmbBxMsgStores->Items()->IndexOf(FSession->DefaultMsgStore()));
}

TFrmKvEWSFolderDialog::~TFrmKvEWSFolderDialog() {
  // The records go before the controls do.
  tvFolders->Clear();
  KvFree(FFolderTypes);
}

void TFrmKvEWSFolderDialog::AfterConstruction() {
  TForm::AfterConstruction();
  // The first interface reference owns the form.
  FRefCount.fetch_sub(1);
}

void TFrmKvEWSFolderDialog::BeforeDestruction() {
  if (FRefCount.load() != 0) throw Exception(Format(_SObjRefCountNotZero, {ClassName()}));
  TForm::BeforeDestruction();
}

HRESULT TFrmKvEWSFolderDialog::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSFolderDialog>(this, AIID, AObj)) return S_OK;
  return TForm::QueryInterface(AIID, AObj);
}

int32_t TFrmKvEWSFolderDialog::_AddRef() { return FRefCount.fetch_add(1) + 1; }

int32_t TFrmKvEWSFolderDialog::_Release() {
  const int32_t LCount = FRefCount.fetch_sub(1) - 1;
  if (LCount == 0) Free();
  return LCount;
}

String TFrmKvEWSFolderDialog::GetMsgStore() { return CmbBxMsgStores->Text(); }

bool TFrmKvEWSFolderDialog::GetAllowSelectMsgStore() { return CmbBxMsgStores->Enabled; }

void TFrmKvEWSFolderDialog::SetAllowSelectMsgStore(bool AValue) { CmbBxMsgStores->Enabled = AValue; }

void TFrmKvEWSFolderDialog::SetMsgStore(const String& AValue) {
  FMsgStore = AValue;
  CmbBxMsgStores->SetItemIndex(CmbBxMsgStores->Items()->IndexOf(AValue));
  CmbBxMsgStoresChange(CmbBxMsgStores);
}

Integer TFrmKvEWSFolderDialog::ShowModal() { return TForm::ShowModal(); }

void TFrmKvEWSFolderDialog::FormClose(TObject*, TCloseAction& Action) { Action = caHide; }

void TFrmKvEWSFolderDialog::CmbBxMsgStoresChange(TObject*) {
  const String LName = CmbBxMsgStores->Text();
  TIntf<IKvEWSMsgStore> LStore =
      LName != FSession->DefaultMsgStore() ? FSession->OpenMsgStore(LName) : FSession->OpenDefaultMsgStore();
  const TCursor LOld = Screen()->Cursor();
  Screen()->SetCursor(crHourGlass);
  tvFolders->BeginUpdate();
  struct TRestore {
    TFrmKvEWSFolderDialog* F;
    TCursor Old;
    ~TRestore() {
      F->tvFolders->EndUpdate();
      Screen()->SetCursor(Old);
    }
  } LRestore{this, LOld};
  tvFolders->Clear();
  TIntf<IKvEWSFolder> LRoot = LStore->GetFolder(TDistinguishedFolderIdName::dfinmsgfolderroot, String());
  TTreeNode* LNode = tvFolders->AddChild(nullptr, FMsgStore);
  SetImage(LNode, 8);
  ParseFolder(LStore.get(), LRoot.get(), LNode);
  LNode->Expand(false);
}

void TFrmKvEWSFolderDialog::ParseFolder(IKvEWSMsgStore* AStore, IKvEWSFolder* AFolder, TTreeNode* ANode) {
  TIntf<IKvEWSFolders> LList = AFolder->GetSubFolders();
  TKvEWSFields* LFields = LList->GetFields();
  LFields->Add(FLD_FOLDER_FOLDERID);
  LFields->Add(FLD_FOLDER_DISPLAYNAME);
  LFields->Add(FLD_FOLDER_CHILDFOLDERCOUNT);
  LFields->Add(FLD_FOLDER_DISTINGUISHEDFOLDERID);
  for (LList->Open(); !LList->Eof(); LList->Next()) {
    const TItemId LId = LList->FieldByName(FLD_FOLDER_FOLDERID)->GetValue<TItemId>();
    const String LName = LList->FieldByName(FLD_FOLDER_DISPLAYNAME)->AsString();
    const String LCount = LList->FieldByName(FLD_FOLDER_CHILDFOLDERCOUNT)->AsString();
    const auto LDistinguished = Distinguished(LList->FieldByName(FLD_FOLDER_DISTINGUISHEDFOLDERID)->AsString());
    // Only the folder itself tells its kind.
    TIntf<IKvEWSFolder> LFolder = AStore->GetFolder(LId);
    const TSetFolderFieldType LKind = LFolder->GetFolderFieldType();
    bool LShown = ShownByKind(FFolderTypes, LKind);
    if (LShown && LDistinguished) LShown = ShownByName(FFolderTypes, *LDistinguished);
    if (!LShown) continue;
    auto* LRecord = new TKvEWSFolderNodeRecord{TIntf<IKvEWSMsgStore>(AStore), LId, LName};
    TTreeNode* LNode = tvFolders->AddChildObject(ANode, LName, LRecord);
    SetImage(LNode, ImageOf(LKind, LDistinguished));
    Int64 LChildren = 0;
    LNode->HasChildren = TryStrToInt64(LCount, LChildren) && LChildren > 0;
    if (!FFolderId.Id.empty() && LId.Id == FFolderId.Id) tvFolders->SetSelected(LNode);
  }
}

void TFrmKvEWSFolderDialog::tvFoldersExpanding(TObject*, TTreeNode* Node, bool& AllowExpansion) {
  AllowExpansion = true;
  auto* LRecord = static_cast<TKvEWSFolderNodeRecord*>(Node->Data);
  if (!LRecord || Node->Count() > 0) return;
  TIntf<IKvEWSFolder> LFolder = LRecord->Store->GetFolder(LRecord->FolderId);
  ParseFolder(LRecord->Store.get(), LFolder.get(), Node);
  if (Node->Count() == 0) Node->HasChildren = false;
}

void TFrmKvEWSFolderDialog::tvFoldersChange(TObject*, TTreeNode* Node) {
  auto* LRecord = Node ? static_cast<TKvEWSFolderNodeRecord*>(Node->Data) : nullptr;
  if (!LRecord) return;
  EdtFolderName->SetText(LRecord->DisplayName);
  FFolderId = LRecord->FolderId;
  FFolderName = LRecord->DisplayName;
}

TIntf<IKvEWSFolderDialog> KvCreateFolderDialog(TKvEWSBaseSession* ASession) {
  auto* LSession = dynamic_cast<TKvEWSCustomSession*>(ASession);
  if (!LSession) throw EInvalidCast(u"Invalid class typecast");
  return TIntf<IKvEWSFolderDialog>(static_cast<IKvEWSFolderDialog*>(New<TFrmKvEWSFolderDialog>(LSession)));
}

}  // namespace Korvane::Vcl
