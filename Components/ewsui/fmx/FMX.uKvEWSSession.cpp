#include "FMX.uKvEWSSession.h"

#include "FMX.fKvEWSProfile.h"
#include "FMX.fKvEWSProfileManager.h"
#include "FMX.fKvEWSProfileName.h"
#include "uKvEWSSessionComponent_Private.h"

namespace Korvane::Fmx {

void KvDescribeType(TKvTypeTag<TKvEWSSession>, TRttiBuilder<TKvEWSSession>& B) { KvEWSPublishSession(B); }
KV_RTTI_REGISTER(TKvEWSSession)

TKvEWSSession::TKvEWSSession(TComponent* AOwner) : TKvEWSCustomSession(AOwner) {}

void TKvEWSSession::SetWaitCursor(bool) {}

String TKvEWSSession::CreateProfile(const String& AProfileName) {
  return KvEWSCreateProfile<TFrmEWSProfileName, TFrmEWSProfile>(this, AProfileName, [this](const String& AName) {
    return TKvEWSCustomSession::CreateProfile(AName);
  });
}

String TKvEWSSession::SelectProfile() {
  return KvEWSSelectProfile<TFrmEWSProfileName>(this, [](TFrmEWSProfileName* F) {
    // The text of the list's selected entry.
    const Integer i = F->cmbBoxProfiles->ItemIndex();
    return i < 0 ? String() : F->cmbBoxProfiles->Items()->Strings(i);
  });
}

bool TKvEWSSession::EditProfile(const String&) { return ShowEWSProfileDlg(this, this) == mrOk; }

Integer TKvEWSSession::ShowProfileManager() { return KvEWSShowProfileManager<TFrmProfileManager>(this); }

TIntf<IKvEWSItem> TKvEWSSession::CreateMessage(TDistinguishedFolderIdName AFolderType, const String& ASmtpAddress) {
  return KvEWSCreateMessage(this, AFolderType, ASmtpAddress);
}

}  // namespace Korvane::Fmx
