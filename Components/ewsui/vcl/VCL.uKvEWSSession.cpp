/*
 * Gives the session its VCL side: a counted hourglass cursor, and profile operations that hand the
 * VCL form classes to templates as type arguments. The editor works straight on this session,
 * which owns the form and also supplies and receives its values. The count and the saved cursor
 * belong to one session, although the screen cursor is shared.
 */
#include "VCL.uKvEWSSession.h"

#include "VCL.fKvEWSProfile.h"
#include "VCL.fKvEWSProfileManager.h"
#include "VCL.fKvEWSProfileName.h"
#include "uKvEWSSessionComponent_Private.h"

namespace Korvane::Vcl {

void KvDescribeType(TKvTypeTag<TKvEWSSession>, TRttiBuilder<TKvEWSSession>& B) { KvEWSPublishSession(B); }
KV_RTTI_REGISTER(TKvEWSSession)

TKvEWSSession::TKvEWSSession(TComponent* AOwner) : TKvEWSCustomSession(AOwner) {
  if (auto* F = dynamic_cast<TForm*>(AOwner))
    SetParentWnd(F->Handle());
  else if (TForm* M = Application()->MainForm)
    SetParentWnd(M->Handle());
}

void TKvEWSSession::SetWaitCursor(bool AValue) {
  // True, True, False, False counts 1, 2, 1, 0: the first call saves and sets, the last restores,
  // the two between return early.
  FCursorCount += AValue ? 1 : -1;
  if (AValue && FCursorCount == 1) {
    FOldCursor = Screen()->Cursor();
    Screen()->SetCursor(crHourGlass);
  } else if (FCursorCount == 0) {
    Screen()->SetCursor(FOldCursor);
  } else {
    return;
  }
  // The cursor is drawn before the work goes on.
  Application()->ProcessMessages();
}

String TKvEWSSession::CreateProfile(const String& AProfileName) {
  return KvEWSCreateProfile<TFrmEWSProfileName, TFrmEWSProfile>(this, AProfileName, [this](const String& AName) {
    // The qualified call reaches the inherited method; a virtual one would come back here.
    return TKvEWSCustomSession::CreateProfile(AName);
  });
}

String TKvEWSSession::SelectProfile() {
  return KvEWSSelectProfile<TFrmEWSProfileName>(this, [](TFrmEWSProfileName* F) {
    // The drop-down list's own text.
    return F->cmbBoxProfiles->Text();
  });
}

bool TKvEWSSession::EditProfile(const String&) { return ShowEWSProfileDlg(this, this) == mrOk; }

Integer TKvEWSSession::ShowProfileManager() { return KvEWSShowProfileManager<TFrmProfileManager>(this); }

TIntf<IKvEWSItem> TKvEWSSession::CreateMessage(TDistinguishedFolderIdName AFolderType, const String& ASmtpAddress) {
  return KvEWSCreateMessage(this, AFolderType, ASmtpAddress);
}

}  // namespace Korvane::Vcl
