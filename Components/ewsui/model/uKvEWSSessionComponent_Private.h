// What the VCL and FireMonkey session components share: the profile
// operations over each library's forms, the creation of items by folder, and
// the published properties.
#pragma once

#include <functional>
#include <memory>

#include "RtlFormat.h"
#include "RtlRtti.h"
#include "uKvEWS.h"
#include "uKvEWSInterfaces.h"
#include "uKvEWSMsgStore.h"
#include "uKvHTTPClient_OAuth.h"
#include "uKvHTTPClient_Rtti.h"
#include "uKvSerializerText.h"

namespace Korvane {

// TNameForm: the profile-name dialog, TEditor: the profile editor.
// AFailed is the inherited operation, which raises for a cancelled editor.
template <class TNameForm, class TEditor>
String KvEWSCreateProfile(TKvEWSCustomSession* ASession, const String& AProfileName,
                          const std::function<String(const String&)>& AFailed) {
  String LName;
  if (!AProfileName.empty()) {
    // Only a given name is trimmed; one typed in the dialog is taken as it stands. A name of three
    // blanks becomes empty here and ends at the check below without any dialog.
    LName = Trim(AProfileName);
  } else {
    // The null list puts the dialog into its mode for a new name.
    TKvOwnedObject<TNameForm> F(New<TNameForm>(ASession, nullptr, String()));
    if (F->ShowModal() == mrOk) LName = F->edtProfileName->Text();
  }
  // Reached after a cancelled dialog or a blank name: an empty result, no exception and an
  // unchanged session.
  if (LName.empty()) return String();
  TKvEWSProfileCustomContainer* C = ASession->ProfileContainer();
  // Without a container the name check and the save are skipped, but the editor still runs and
  // fills the session.
  if (C) {
    TKvOwnedObject<TStringList> L(New<TStringList>());
    C->GetProfileNames(L.get());
    // Checked before the editor opens, so nobody fills in settings for a name that cannot be
    // stored. The list compares without regard to case: "work" clashes with a stored "Work".
    if (L->IndexOf(LName) >= 0) throw Exception(u"A profile with the name \"%s\" already exists!", {LName});
  }
  {
    // Owned by the session, so that it offers to store the credentials
    // when there is a container.
    TKvOwnedObject<TEditor> F(New<TEditor>(ASession));
    // Raised before ShowModal, so a handler gets the form while it is not yet visible and can
    // still change it.
    ASession->DoOnShowProfileDialog(F.get());
    if (F->ShowModal() != mrOk) {
      // The form is freed before the inherited operation runs. Nothing has been copied at this
      // point, so a cancelled editor leaves the session's settings alone.
      F.reset();
      return AFailed(LName);
    }
    // Must come before the save below, which takes the values from the session and not from the
    // form.
    F->CopyToSession(ASession);
  }
  if (C) C->SaveProfile(ASession, LName);
  return LName;
}

// AChosen reads the name from the closed dialog.
template <class TNameForm>
String KvEWSSelectProfile(TKvEWSCustomSession* ASession, const std::function<String(TNameForm*)>& AChosen) {
  TKvEWSProfileCustomContainer* C = ASession->ProfileContainer();
  if (!C) return String();
  TKvOwnedObject<TStringList> L(New<TStringList>());
  C->GetProfileNames(L.get());
  // An empty list has to end here, since the dialog raises "No Profiles Specified!" when it is
  // opened with one.
  if (L->Count() == 0) return String();
  TKvOwnedObject<TNameForm> F(New<TNameForm>(ASession, L.get(), C->GetDefaultProfileName()));
  if (F->ShowModal() != mrOk) return String();
  // The dialog is closed but still alive here; it is freed on return, so AChosen has to return the
  // text itself and keep no pointer to the form.
  return AChosen(F.get());
}

template <class TManager>
Integer KvEWSShowProfileManager(TKvEWSCustomSession* ASession) {
  TKvOwnedObject<TManager> F(New<TManager>(ASession));
  // A null container is allowed: the manager then shows empty lists.
  F->SetProfileContainer(ASession->ProfileContainer());
  return F->ShowModal();
}

inline TIntf<IKvEWSItem> KvEWSCreateMessage(TKvEWSCustomSession* ASession, TDistinguishedFolderIdName AFolderType,
                                            const String& ASmtpAddress) {
  using F = TDistinguishedFolderIdName;
  TIntf<IKvEWSFolder> LFolder;
  // Without an address the folder is in the user's own mailbox. With one, a client-credentials
  // logon, which stands for an application and not a user, opens the store of that mailbox; other
  // logons ask their default store for the folder of that address.
  if (ASmtpAddress.empty())
    LFolder = ASession->OpenDefaultMsgStore()->GetFolder(AFolderType, String());
  else if (ASession->OAuth()->GrantType() == oagtClientCredentials)
    LFolder = ASession->OpenMsgStore(ASmtpAddress)->GetFolder(AFolderType, String());
  else
    LFolder = ASession->OpenDefaultMsgStore()->GetFolder(AFolderType, ASmtpAddress);
  // The folder is already open by now, so for an unsupported type a failure to open it comes out
  // before the error below.
  switch (AFolderType) {
    case F::dfincalendar: return LFolder->CreateItem(TItemType::tCalendarItem);
    case F::dfincontacts: return LFolder->CreateItem(TItemType::tContact);
    case F::dfindrafts:
    case F::dfininbox:
    case F::dfinoutbox: return LFolder->CreateItem(TItemType::tMessage);
    // Notes get the plain item type, not a message.
    case F::dfinnotes: return LFolder->CreateItem(TItemType::tItem);
    case F::dfintasks: return LFolder->CreateItem(TItemType::tTask);
    default:
      throw Exception(
          u"There is no default itemtype for the specified folder. Use the IKvEWSFolder.CreateItem() method "
          u"instead!");
  }
}

// The session's settings that are set at design time and streamed with the
// form.
template <class T>
void KvEWSPublishSession(TRttiBuilder<T>& B) {
  using S = TKvEWSCustomSession;
  // The chain's order is the order in which the properties are listed and streamed. SecurityFlags
  // goes through T, so the component class must offer SecurityFlagSet and SetSecurityFlagSet; the
  // other entries use the shared session class.
  B.template Property<&S::UserAgent, &S::SetUserAgent>(u"UserAgent")
      .template Property<&S::ProxyServer, &S::SetProxyServer>(u"ProxyServer")
      .template Property<&S::ProxyServerBypass, &S::SetProxyServerBypass>(u"ProxyServerBypass")
      .template Property<&S::ProxyCredentials, &S::SetProxyCredentials>(u"ProxyCredentials")
      .template Property<&S::AccessType, &S::SetAccessType>(u"AccessType")
      .template Property<&T::SecurityFlagSet, &T::SetSecurityFlagSet>(u"SecurityFlags")
      .template Property<&S::Credentials, &S::SetCredentials>(u"Credentials")
      .template Property<&S::ProfileContainer, &S::SetProfileContainer>(u"ProfileContainer")
      .template Property<&S::ProfileName, &S::SetProfileName>(u"ProfileName")
      .template Property<&S::ProfileRequired, &S::SetProfileRequired>(u"ProfileRequired")
      // The address first: setting it clears the URL, so a form that holds
      // both reads both back.
      .template Property<&S::AutodiscoverEMail, &S::SetAutodiscoverEMail>(u"AutodiscoverEMail")
      .template Property<&S::ServiceUrl, &S::SetServiceUrl>(u"ServiceUrl")
      .template Property<&S::ConnectingSIDType, &S::SetConnectingSIDType>(u"ConnectingSIDType")
      .template Property<&S::ConnectingSID, &S::SetConnectingSID>(u"ConnectingSID")
      .template Property<&S::NTService, &S::SetNTService>(u"NTService")
      .template Property<&S::LogonDialog, &S::SetLogonDialog>(u"LogonDialog")
      .template Property<&S::PasswordDialog, &S::SetPasswordDialog>(u"PasswordDialog")
      .template Property<&S::AfterLogon, &S::AfterLogon>(u"AfterLogon")
      .template Property<&S::BeforeLogoff, &S::BeforeLogoff>(u"BeforeLogoff")
      .template Property<&S::AfterLogoff, &S::AfterLogoff>(u"AfterLogoff")
      .template Property<&S::OnShowProfileDialog, &S::OnShowProfileDialog>(u"OnShowProfileDialog");
}

}  // namespace Korvane
