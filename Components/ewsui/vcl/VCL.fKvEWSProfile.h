// The VCL profile editor: every connection setting of a session in one
// modal form, which can be confirmed only after a trial logon with these
// settings has passed.
#pragma once

#include <functional>

#include "FormsStdCtrls.h"
#include "uKvEWS.h"
#include "uKvWindows.h"

namespace Korvane::Vcl {

// Makes the temporary session of the trial logon, owned by the form.
using TKvEWSTrialSessionFactory = std::function<TKvEWSCustomSession*(TComponent* AOwner)>;
// Replaces the factory (empty: the library's session component); returns
// the previous one.
TKvEWSTrialSessionFactory SetEWSProfileTrialSessionFactory(TKvEWSTrialSessionFactory AFactory);

// Tells the process's elevation level when a form opens (only a full one
// may register the redirect URI).
using TKvEWSElevationQuery = std::function<TKvElevationLevel()>;
// Replaces the query (empty: KvGetElevationLevel); returns the previous one.
TKvEWSElevationQuery SetEWSProfileElevationQuery(TKvEWSElevationQuery AQuery);

class TFrmEWSProfile : public TForm {
 public:
  KV_CLASS(TFrmEWSProfile, TForm, u"VCL.fKvEWSProfile")
  explicit TFrmEWSProfile(TComponent* AOwner);

  // Writes the form's values into ASession.
  void CopyToSession(TKvEWSCustomSession* ASession);

  TPanel* TopPanel;
  TLabel* lblTitle;
  TLabel* lblDescription;
  TPageControl* pcMain;
  TTabSheet* tsConnection;
  TTabSheet* tsOptions;
  TTabSheet* tsAdvanced;
  TButton* btnOK;
  TButton* Cancel;
  TButton* btnTest;

  // Connection / Server
  TPanel* grpServer;
  TLabel* lblUseAutodiscover;
  TRadioButton* rdBtnAutodiscover;
  TRadioButton* rdbtnServiceURL;
  TEdit* edtAutodiscoverEMail;
  TEdit* edtServiceURL;
  // Connection / Impersonation
  TPanel* grpImpersonation;
  TCheckBox* chkBxImpersonation;
  TLabel* lblIdType;
  TComboBox* cmbBxIdType;
  TLabel* lblId;
  TEdit* edtId;
  // Connection / OAuth Authentication
  TPanel* grpOAuth;
  TCheckBox* chkBxOAuth;
  TLabel* lblOAuthGrandType;
  TComboBox* cmbBxOAuthGrandType;
  TLabel* lblOAuthClientAppID;
  TEdit* edtOAuthClientAppID;
  TLabel* lblOAuthClientSecret;
  TEdit* edtOAuthClientSecret;
  TLabel* lblOAuthRedirectURI;
  TEdit* edtOAuthRedirectURI;
  TLabel* lblOAuthScope;
  TComboBox* cmbBxOAuthScope;
  TLabel* lblOAuthAuthorizationEndpoint;
  TEdit* edtOAuthAuthorizationEndpoint;
  TLabel* lblOAuthTokenEndpoint;
  TEdit* edtOAuthTokenEndpoint;
  TButton* spdBtnTestRedirectURI;
  TButton* spdBtnAuthorizeHint;
  TButton* btnRegisterRedirectURI;
  // Connection / Basic Authentication
  TPanel* grpCredentials;
  TCheckBox* chkBxCredentials;
  TLabel* lblUsername;
  TEdit* edtUsername;
  TLabel* lblPassword;
  TEdit* edtPassword;
  TLabel* lblDomain;
  TEdit* edtDomain;
  TLabel* lblCredentialsHint;
  TLabel* lblPasswordNote;
  TCheckBox* chkBxStoreCredentials;
  // Options / Proxy Server
  TPanel* grpProxy;
  TCheckBox* chkBxUseProxy;
  TLabel* lblProxyServer;
  TEdit* edtProxyServer;
  TLabel* lblProxyUsername;
  TEdit* edtProxyUsername;
  TLabel* lblProxyPassword;
  TEdit* edtProxyPassword;
  TLabel* lblProxyPasswordNote;
  TCheckBox* chkBoxStoreProxyCredentials;
  // Options / HTTP Options
  TPanel* grpHTTPOptions;
  TLabel* lblUserAgent;
  TEdit* edtUserAgent;
  TLabel* lblAccessType;
  TComboBox* cmbBxAccessType;
  // Options / SSL Options
  TPanel* grpSSLOptions;
  TCheckBox* chkBoxIgnoreUnknownCA;
  TCheckBox* chkBxIgnoreInvalidCommonName;
  TCheckBox* chkBxIgnoreInvalidCertDate;
  TCheckBox* chkBxIgnoreRevocation;
  TCheckBox* chkBxIgnoreWrongUsage;
  // Advanced / Mailboxes
  TPanel* grpMailboxes;
  TLabel* lblAdditionalMailboxes;
  TListBox* lbAdditionalMailboxes;
  TLabel* lblAdditionalMailbox;
  TEdit* edtAdditionalMailbox;
  TButton* btnAddAdditionalMailbox;
  TButton* btnReplaceAdditionalMailbox;
  TButton* btnDeleteAdditionalMailbox;

  void FormCreate(TObject* Sender);
  void edtAutodiscoverEMailChange(TObject* Sender);
  void edtServiceURLChange(TObject* Sender);
  void OnDefEdtEnter(TObject* Sender);
  void OnDefEdtExit(TObject* Sender);
  void rdBtnAutodiscoverClick(TObject* Sender);
  void rdbtnServiceURLClick(TObject* Sender);
  void chkBxCredentialsClick(TObject* Sender);
  void chkBxImpersonationClick(TObject* Sender);
  void chkBxOAuthClick(TObject* Sender);
  void cmbBxOAuthGrandTypeChange(TObject* Sender);
  void cmbBxAccessTypeChange(TObject* Sender);
  void chkBxUseProxyClick(TObject* Sender);
  void OnDataChanged(TObject* Sender);
  void edtOAuthRedirectURIChange(TObject* Sender);
  void spdBtnTestRedirectURIClick(TObject* Sender);
  void spdBtnAuthorizeHintClick(TObject* Sender);
  void btnRegisterRedirectURIClick(TObject* Sender);
  void lbAdditionalMailboxesClick(TObject* Sender);
  void lbAdditionalMailboxesKeyPress(TObject* Sender);
  void btnAddAdditionalMailboxClick(TObject* Sender);
  void btnReplaceAdditionalMailboxClick(TObject* Sender);
  void btnDeleteAdditionalMailboxClick(TObject* Sender);
  void btnTestClick(TObject* Sender);

  bool Initializing() const { return FInitializing; }
  // Whether the redirect URI passed its test since it last changed.
  bool RedirectURITested() const { return FRedirectURITested; }

 private:
  friend Integer ShowEWSProfileDlg(TComponent* AOwner, TKvEWSCustomSession* ASession);
  void LoadSession(TKvEWSCustomSession* ASession);
  // The OAuth checks of the test: EKvAbort with the first failure's text.
  void CheckOAuthSettings();
  // The edit's own value: "" while it shows its example.
  String Value(TEdit* AEdit) const;
  void SetDefText(TEdit* AEdit, const String& AText);
  void ApplyDefExit(TEdit* AEdit);
  void SetCredentialsEnabled();
  void SetImpersonationEnabled();
  void SetProxyEnabled();
  void SetCheckBox(TCheckBox* ABox, bool AValue, void (TFrmEWSProfile::*AClick)(TObject*));

  bool FInitializing = false;
  bool FRedirectURITested = false;
  bool FRedirectURIDefRules = true;
};

// Loads ASession into a new form owned by AOwner, shows it modally and, on
// OK, copies it back; 1 (OK) or 2 (Cancel). The form is freed in any case.
Integer ShowEWSProfileDlg(TComponent* AOwner, TKvEWSCustomSession* ASession);

}  // namespace Korvane::Vcl
