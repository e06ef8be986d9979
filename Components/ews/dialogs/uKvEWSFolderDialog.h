// The folder picker as a non-visual component: its settings and results as
// properties; the dialog itself comes from the hook a user-interface
// library fills when it loads.
#pragma once

#include <functional>

#include "uKvEWSBase.h"
#include "uKvEWSInterfaces.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSNoFolderDialogSession[] = u"No EWS Session has been assigned to the FolderDialog!";

// A new folder dialog bound to the session; the caller holds the only
// reference.
using TKvEWSCreateFolderDialog = std::function<TIntf<IKvEWSFolderDialog>(TKvEWSBaseSession* ASession)>;
// Empty until a user-interface library sets it; nothing here sets it.
extern TKvEWSCreateFolderDialog CreateFolderDialog;

class TKvEWSFolderDialog : public TComponent {
 public:
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSFolderDialog, TComponent)
  explicit TKvEWSFolderDialog(TComponent* AOwner);
  ~TKvEWSFolderDialog() override;

  // True when the user confirmed a folder: MsgStore, FolderId and
  // FolderName then hold it; otherwise they stay. No hook: False.
  bool Execute();

  TKvEWSBaseSession* Session() const { return FSession; }
  // Only a TKvEWSCustomSession (or nil): any other raises EInvalidCast.
  void SetSession(TKvEWSBaseSession* AValue);
  bool AllowSelectMsgStore() const { return FAllowSelectMsgStore; }
  void SetAllowSelectMsgStore(bool AValue) { FAllowSelectMsgStore = AValue; }
  const String& Title() const { return FTitle; }
  void SetTitle(const String& AValue) { FTitle = AValue; }
  // Owned by the component; setting copies the flags.
  TKvEWSFolderDialogDisplayTypes* FolderTypes() const { return FFolderTypes; }
  void SetFolderTypes(TKvEWSFolderDialogDisplayTypes* AValue) { FFolderTypes->Assign(AValue); }
  const String& MsgStore() const { return FMsgStore; }
  void SetMsgStore(const String& AValue) { FMsgStore = AValue; }
  const TItemId& FolderId() const { return FFolderId; }
  const String& FolderName() const { return FFolderName; }

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  TKvEWSBaseSession* FSession = nullptr;
  bool FAllowSelectMsgStore = false;
  String FTitle;
  TKvEWSFolderDialogDisplayTypes* FFolderTypes = nullptr;
  String FMsgStore;
  TItemId FFolderId;
  String FFolderName;
};

// The session a dialog may take: nil, or a TKvEWSCustomSession.
void KvEWSCheckDialogSession(TKvEWSBaseSession* AValue);

}  // namespace Korvane
