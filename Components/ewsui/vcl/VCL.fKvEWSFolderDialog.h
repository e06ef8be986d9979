// The VCL folder dialog: a mailbox among the session's message stores and a
// folder of its tree, loaded one level at a time as nodes open, showing
// only the kinds of folders its display types allow. Reached through
// IKvEWSFolderDialog; the form counts its own references and frees itself
// at the last release.
#pragma once

#include <atomic>

#include "FormsControls.h"
#include "uKvEWSFolderDialog.h"
#include "uKvEWSInterfaces.h"

namespace Korvane {
class TKvEWSCustomSession;
}

namespace Korvane::Vcl {

// What a folder node keeps as its data (the root node has none).
struct TKvEWSFolderNodeRecord {
  TIntf<IKvEWSMsgStore> Store;
  TItemId FolderId;
  String DisplayName;
};

class TFrmKvEWSFolderDialog : public TForm, public virtual IKvEWSFolderDialog {
 public:
  KV_CLASS(TFrmKvEWSFolderDialog, TForm, u"VCL.fKvEWSFolderDialog")
  explicit TFrmKvEWSFolderDialog(TKvEWSCustomSession* ASession);
  ~TFrmKvEWSFolderDialog() override;
  void AfterConstruction() override;
  // With references left: Exception "An instance of %s is destroyed while
  // it's refcount is not 0!", and the form stays.
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  int32_t RefCount() const { return FRefCount.load(); }

  TItemId GetFolderId() override { return FFolderId; }
  String GetFolderName() override { return FFolderName; }
  String GetMsgStore() override;
  String GetTitle() override { return Caption; }
  TKvEWSFolderDialogDisplayTypes* GetFolderTypes() override { return FFolderTypes; }
  bool GetAllowSelectMsgStore() override;
  void SetMsgStore(const String& AValue) override;
  void SetTitle(const String& AValue) override { Caption = AValue; }
  void SetFolderTypes(TKvEWSFolderDialogDisplayTypes* AValue) override { FFolderTypes->Assign(AValue); }
  void SetAllowSelectMsgStore(bool AValue) override;
  Integer ShowModal() override;

  TPanel* TopPanel;
  TLabel* lblMsgStores;
  TComboBox* CmbBxMsgStores;
  TTreeView* tvFolders;
  TPanel* BottomPanel;
  TLabel* lblFolder;
  TEdit* EdtFolderName;
  TButton* BtnOk;
  TButton* BtnCancel;

  void CmbBxMsgStoresChange(TObject* Sender);
  void tvFoldersChange(TObject* Sender, TTreeNode* Node);
  void tvFoldersExpanding(TObject* Sender, TTreeNode* Node, bool& AllowExpansion);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Adds the shown sub-folders of AFolder below ANode.
  void ParseFolder(IKvEWSMsgStore* AStore, IKvEWSFolder* AFolder, TTreeNode* ANode);

 private:
  std::atomic<int32_t> FRefCount{1};
  TKvEWSCustomSession* FSession;
  String FMsgStore;
  TKvEWSFolderDialogDisplayTypes* FFolderTypes;
  TItemId FFolderId;
  String FFolderName;
};

// The factory for the hook CreateFolderDialog: the form for the session
// (which must be a TKvEWSCustomSession: EInvalidCast otherwise).
TIntf<IKvEWSFolderDialog> KvCreateFolderDialog(TKvEWSBaseSession* ASession);

}  // namespace Korvane::Vcl
