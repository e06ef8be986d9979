// The EWS session component of VCL applications: the session with its
// user-interface operations (the wait cursor, the profile dialogs and the
// profile manager) and the creation of new items by folder.
#pragma once

#include "FormsControls.h"
#include "uKvEWS.h"
#include "uKvEWSInterfaces.h"
#include "uKvHTTPClient_Rtti.h"

namespace Korvane::Vcl {

class TKvEWSSession : public TKvEWSCustomSession {
 public:
  KV_DESCRIBED_CLASS(TKvEWSSession, TKvEWSCustomSession, u"VCL.uKvEWSSession")
  // The parent window of the transport's error dialogs: the owner form's,
  // else the main form's, else none.
  explicit TKvEWSSession(TComponent* AOwner);

  // Counted: the hourglass from the first True to the matching False.
  void SetWaitCursor(bool AValue) override;
  // A given name is trimmed; an empty one is asked for ("" when the user
  // cancels). A name the container holds in any case raises; Cancel in the
  // editor raises "Failed to create a profile!".
  String CreateProfile(const String& AProfileName) override;
  // The name the user chose among the container's profiles, or "".
  String SelectProfile() override;
  // The editor over this session; True on OK.
  bool EditProfile(const String& AProfileName) override;

  // 1 (OK) or 2 (Cancel).
  Integer ShowProfileManager();
  // A new item of the distinguished folder's default kind, in the own
  // mailbox (ASmtpAddress empty), in ASmtpAddress's mailbox opened under
  // impersonation (client-credentials grant), else in its folder reached as
  // a delegate.
  TIntf<IKvEWSItem> CreateMessage(TDistinguishedFolderIdName AFolderType, const String& ASmtpAddress);

  Integer CursorCount() const { return FCursorCount; }
  // SecurityFlags in the described form it is published in.
  TKvHTTPSecurityFlagSet SecurityFlagSet() const { return KvSecurityFlagSet(SecurityFlags()); }
  void SetSecurityFlagSet(TKvHTTPSecurityFlagSet AValue) { SetSecurityFlags(KvSecurityFlags(AValue)); }

 private:
  Integer FCursorCount = 0;
  TCursor FOldCursor = crDefault;
};

}  // namespace Korvane::Vcl
