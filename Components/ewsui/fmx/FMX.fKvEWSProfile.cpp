#include "FMX.fKvEWSProfile.h"

#include "FMX.uKvEWSSession.h"
#include "FormsBoxes.h"
#include "RtlFormat.h"
#include "uKvHTTPClient_OAuth.h"
#include "uKvSysUtils.h"

namespace Korvane::Fmx {

namespace {

template <class T>
T* Make(TForm* AForm, const char16_t* AName, const String& ACaption = String()) {
  T* C = New<T>(AForm);
  C->SetName(AName);
  C->Caption = ACaption;
  return C;
}

TKvEWSTrialSessionFactory& Factory() {
  static TKvEWSTrialSessionFactory LFactory;
  return LFactory;
}

// The examples by the edits' tags.
String Example(NativeInt ATag) {
  switch (ATag) {
    case 1: return _SEWSDefAutoDiscover;
    case 2: return _SEWSDefServiceUrl;
    case 3: return _SEWSDefRedirectUri;
    case 4: return _SEWSDefAuthEndPoint;
    case 5: return _SEWSDefTokenEndPoint;
    default: return String();
  }
}

constexpr TColor cExampleColor = claDarkGray;
constexpr TColor cTextColor = claBlack;

const char16_t cScopeResource[] = u"https://outlook.office365.com";

constexpr Integer cGrantAuthorize = 0, cGrantPassword = 1, cGrantClientCredentials = 2;

}  // namespace

TKvEWSTrialSessionFactory SetEWSProfileTrialSessionFactory(TKvEWSTrialSessionFactory AFactory) {
  TKvEWSTrialSessionFactory LOld = std::move(Factory());
  Factory() = std::move(AFactory);
  return LOld;
}

TFrmEWSProfile::TFrmEWSProfile(TComponent* AOwner) : TForm(AOwner) {
  Caption = u"EWS Profile";
  Position = poOwnerFormCenter;
  const auto LDataChanged = [this](TObject* S) { OnDataChanged(S); };
  const auto LEnter = [this](TObject* S) { OnDefEdtEnter(S); };
  const auto LExit = [this](TObject* S) { OnDefEdtExit(S); };

  TopPanel = Make<TPanel>(this, u"TopPanel");
  TopPanel->Color = clWhite;
  TopPanel->ParentBackground = false;
  lblTitle = Make<TLabel>(this, u"lblTitle", u"EWS Profile");
  lblDescription = Make<TLabel>(this, u"lblDescription", u"Specify the logon parameters.");
  pcMain = Make<TPageControl>(this, u"pcMain");
  tsConnection = Make<TTabSheet>(this, u"tsConnection", u"Connection");
  tsOptions = Make<TTabSheet>(this, u"tsOptions", u"Options");
  for (TTabSheet* P : {tsConnection, tsOptions}) pcMain->AddPage(P);
  pcMain->ActivePage = tsConnection;
  btnOK = Make<TButton>(this, u"btnOK", u"OK");
  btnOK->ModalResult = mrOk;
  btnOK->Enabled = false;
  Cancel = Make<TButton>(this, u"Cancel", u"Cancel");
  Cancel->ModalResult = mrCancel;
  Cancel->Cancel = true;
  btnTest = Make<TButton>(this, u"btnTest", u"Test");
  btnTest->Default = true;
  btnTest->OnClick = [this](TObject* S) { btnTestClick(S); };

  grpServer = Make<TPanel>(this, u"grpServer", u"Server");
  lblUseAutodiscover =
      Make<TLabel>(this, u"lblUseAutodiscover", u"Use Autodiscover or use Exchange Web Service URL directly:");
  rdBtnAutodiscover = Make<TRadioButton>(this, u"rdBtnAutodiscover", u"Autodiscover E-Mail:");
  rdBtnAutodiscover->OnClick = [this](TObject* S) { rdBtnAutodiscoverClick(S); };
  rdbtnServiceURL = Make<TRadioButton>(this, u"rdbtnServiceURL", u"Service URL: ");
  rdbtnServiceURL->Checked = true;
  rdbtnServiceURL->OnClick = [this](TObject* S) { rdbtnServiceURLClick(S); };
  edtAutodiscoverEMail = Make<TEdit>(this, u"edtAutodiscoverEMail");
  edtAutodiscoverEMail->Tag = 1;
  edtAutodiscoverEMail->OnChange = [this](TObject* S) { edtAutodiscoverEMailChange(S); };
  edtServiceURL = Make<TEdit>(this, u"edtServiceURL");
  edtServiceURL->Tag = 2;
  edtServiceURL->Enabled = false;
  edtServiceURL->OnChange = [this](TObject* S) { edtServiceURLChange(S); };

  grpImpersonation = Make<TPanel>(this, u"grpImpersonation", u"Impersonation");
  chkBxImpersonation = Make<TCheckBox>(this, u"chkBxImpersonation", u"Use impersonation to open the messagestore");
  chkBxImpersonation->OnClick = [this](TObject* S) { chkBxImpersonationClick(S); };
  lblIdType = Make<TLabel>(this, u"lblIdType", u"Id Type: ");
  cmbBxIdType = Make<TComboBox>(this, u"cmbBxIdType");
  for (const char16_t* s : {u"PrincipalName", u"SID", u"SmtpAddress"}) cmbBxIdType->Items()->Add(s);
  cmbBxIdType->SetItemIndex(2);
  cmbBxIdType->Enabled = false;
  cmbBxIdType->OnChange = LDataChanged;
  lblId = Make<TLabel>(this, u"lblId", u"Id: ");
  edtId = Make<TEdit>(this, u"edtId");
  edtId->Enabled = false;
  edtId->OnChange = LDataChanged;

  grpOAuth = Make<TPanel>(this, u"grpOAuth", u"OAuth");
  chkBxOAuth = Make<TCheckBox>(this, u"chkBxOAuth", u"Use OAuth2 (Registration must have been completed first)");
  chkBxOAuth->Checked = true;
  chkBxOAuth->OnClick = [this](TObject* S) { chkBxOAuthClick(S); };
  lblOAuthGrandType = Make<TLabel>(this, u"lblOAuthGrandType", u"Grant type:");
  lblOAuthGrandType->Hint =
      u"Suggestion: As an administrator, you can grant consent on behalf of all users in the active directory. "
      u"Granting admin consent for all users means that end users will not be shown a consent screen when using the "
      u"application. You can grant this permission on the Azure Active Directory admin center website.";
  cmbBxOAuthGrandType = Make<TComboBox>(this, u"cmbBxOAuthGrandType");
  cmbBxOAuthGrandType->OnChange = [this](TObject* S) { cmbBxOAuthGrandTypeChange(S); };
  lblOAuthClientAppID = Make<TLabel>(this, u"lblOAuthClientAppID", u"Client App Id:");
  edtOAuthClientAppID = Make<TEdit>(this, u"edtOAuthClientAppID");
  lblOAuthClientSecret = Make<TLabel>(this, u"lblOAuthClientSecret", u"Client Secret:");
  edtOAuthClientSecret = Make<TEdit>(this, u"edtOAuthClientSecret");
  lblOAuthRedirectURI = Make<TLabel>(this, u"lblOAuthRedirectURI", u"Redirect URI:");
  edtOAuthRedirectURI = Make<TEdit>(this, u"edtOAuthRedirectURI");
  edtOAuthRedirectURI->Tag = 3;
  lblOAuthScope = Make<TLabel>(this, u"lblOAuthScope", u"Scope:");
  cmbBxOAuthScope = Make<TComboBox>(this, u"cmbBxOAuthScope");
  for (const char16_t* s : {u"/.default", u"/full_access_as_app", u"/EWS.AccessAsUser.All"})
    cmbBxOAuthScope->Items()->Add(String(cScopeResource) + s);
  cmbBxOAuthScope->SetItemIndex(0);
  lblOAuthAuthorizationEndpoint = Make<TLabel>(this, u"lblOAuthAuthorizationEndpoint", u"Auth. Endpoint (V2):");
  edtOAuthAuthorizationEndpoint = Make<TEdit>(this, u"edtOAuthAuthorizationEndpoint");
  edtOAuthAuthorizationEndpoint->Tag = 4;
  SetDefText(edtOAuthAuthorizationEndpoint, String());
  lblOAuthTokenEndpoint = Make<TLabel>(this, u"lblOAuthTokenEndpoint", u"Token Endpoint (V2):");
  edtOAuthTokenEndpoint = Make<TEdit>(this, u"edtOAuthTokenEndpoint");
  edtOAuthTokenEndpoint->Tag = 5;
  SetDefText(edtOAuthTokenEndpoint, String());
  for (TEdit* E : {edtAutodiscoverEMail, edtServiceURL, edtOAuthRedirectURI, edtOAuthAuthorizationEndpoint,
                   edtOAuthTokenEndpoint}) {
    E->OnEnter = LEnter;
    E->OnExit = LExit;
  }
  for (TEdit* E : {edtOAuthClientAppID, edtOAuthClientSecret, edtOAuthRedirectURI, edtOAuthAuthorizationEndpoint,
                   edtOAuthTokenEndpoint})
    E->OnChange = LDataChanged;

  grpCredentials = Make<TPanel>(this, u"grpCredentials", u"Credentials");
  chkBxCredentials = Make<TCheckBox>(this, u"chkBxCredentials", u"Use the following credentials");
  chkBxCredentials->OnClick = [this](TObject* S) { chkBxCredentialsClick(S); };
  lblUsername = Make<TLabel>(this, u"lblUsername", u"Username: ");
  edtUsername = Make<TEdit>(this, u"edtUsername");
  lblPassword = Make<TLabel>(this, u"lblPassword", u"Password: ");
  edtPassword = Make<TEdit>(this, u"edtPassword");
  lblDomain = Make<TLabel>(this, u"lblDomain", u"Domain: ");
  edtDomain = Make<TEdit>(this, u"edtDomain");
  for (TEdit* E : {edtUsername, edtPassword, edtDomain}) {
    E->Enabled = false;
    E->OnChange = LDataChanged;
  }
  lblCredentialsHint = Make<TLabel>(this, u"lblCredentialsHint",
                                    u"Suggestion: Use UPN/SMTP address as username and leave domain empty for Outlook 365");
  lblPasswordNote = Make<TLabel>(this, u"lblPasswordNote", u"Note: The password is not stored in the profile!");
  lblPasswordNote->FontColor = static_cast<TColor>(0xFFFF0000u);  // red
  chkBxStoreCredentials =
      Make<TCheckBox>(this, u"chkBxStoreCredentials", u"Store the credentials with the profile (encrypted)");
  chkBxStoreCredentials->Enabled = false;

  grpProxy = Make<TPanel>(this, u"grpProxy", u"Proxy Server");
  chkBxUseProxy = Make<TCheckBox>(this, u"chkBxUseProxy", u"Use a Proxy Server to connect to the Exchange Server");
  chkBxUseProxy->OnClick = [this](TObject* S) { chkBxUseProxyClick(S); };
  lblProxyServer = Make<TLabel>(this, u"lblProxyServer", u"Proxy server:");
  edtProxyServer = Make<TEdit>(this, u"edtProxyServer");
  lblProxyUsername = Make<TLabel>(this, u"lblProxyUsername", u"Username: ");
  edtProxyUsername = Make<TEdit>(this, u"edtProxyUsername");
  lblProxyPassword = Make<TLabel>(this, u"lblProxyPassword", u"Password: ");
  edtProxyPassword = Make<TEdit>(this, u"edtProxyPassword");
  for (TEdit* E : {edtProxyServer, edtProxyUsername, edtProxyPassword}) {
    E->Enabled = false;
    E->OnChange = LDataChanged;
  }
  lblProxyPasswordNote =
      Make<TLabel>(this, u"lblProxyPasswordNote", u"Note: The password is not stored in the profile!");
  lblProxyPasswordNote->FontColor = static_cast<TColor>(0xFFFF0000u);
  chkBoxStoreProxyCredentials =
      Make<TCheckBox>(this, u"chkBoxStoreProxyCredentials", u"Store the credentials with the profile (encrypted)");
  chkBoxStoreProxyCredentials->Enabled = false;

  grpHTTPOptions = Make<TPanel>(this, u"grpHTTPOptions", u"HTTP Options");
  lblUserAgent = Make<TLabel>(this, u"lblUserAgent", u"User Agent");
  edtUserAgent = Make<TEdit>(this, u"edtUserAgent");
  edtUserAgent->SetText(u"Korvane EWS Client");
  edtUserAgent->OnChange = LDataChanged;
  lblAccessType = Make<TLabel>(this, u"lblAccessType", u"Access Type");
  cmbBxAccessType = Make<TComboBox>(this, u"cmbBxAccessType");
  for (const char16_t* s : {u"Default", u"Direct", u"Proxy", u"Default, No \"Auto Proxy\""})
    cmbBxAccessType->Items()->Add(s);
  cmbBxAccessType->SetItemIndex(0);
  cmbBxAccessType->OnChange = [this](TObject* S) { cmbBxAccessTypeChange(S); };

  grpSSLOptions = Make<TPanel>(this, u"grpSSLOptions", u"SSL Options");
  chkBoxIgnoreUnknownCA = Make<TCheckBox>(this, u"chkBoxIgnoreUnknownCA", u"Ignore Unknown Certificate Authority");
  chkBxIgnoreInvalidCommonName =
      Make<TCheckBox>(this, u"chkBxIgnoreInvalidCommonName", u"Ignore Invalid Common Name");
  chkBxIgnoreInvalidCertDate = Make<TCheckBox>(this, u"chkBxIgnoreInvalidCertDate", u"Ignore Invalid Certificate Date");
  chkBxIgnoreRevocation = Make<TCheckBox>(this, u"chkBxIgnoreRevocation", u"Ignore Revocation");
  chkBxIgnoreWrongUsage = Make<TCheckBox>(this, u"chkBxIgnoreWrongUsage", u"Ignore Wrong Usage (NT-Service Only)");
  for (TCheckBox* B : {chkBoxIgnoreUnknownCA, chkBxIgnoreInvalidCommonName, chkBxIgnoreInvalidCertDate,
                       chkBxIgnoreRevocation, chkBxIgnoreWrongUsage})
    B->OnClick = LDataChanged;

  FormCreate(this);
}

// --- opening and loading ----------------------------------------------------------

void TFrmEWSProfile::FormCreate(TObject*) {
  FInitializing = false;
  pcMain->ActivePage = tsConnection;
  tsOptions->Visible = false;
  cmbBxOAuthGrandType->Items()->Clear();
  cmbBxOAuthGrandType->SetItemIndex(-1);
  for (const char16_t* s : {_SEWSAuthorizeItem, _SEWSPasswordItem, _SEWSClientCredentialsItem})
    cmbBxOAuthGrandType->Items()->Add(s);
  SetDefText(edtAutodiscoverEMail, String());
  SetDefText(edtServiceURL, String());
  auto* LSession = dynamic_cast<TKvEWSCustomSession*>(Owner());
  const bool LContainer = LSession && LSession->ProfileContainer();
  lblPasswordNote->Visible = !LContainer;
  lblProxyPasswordNote->Visible = !LContainer;
  chkBxStoreCredentials->Visible = LContainer;
  chkBoxStoreProxyCredentials->Visible = LContainer;
}

void TFrmEWSProfile::LoadSession(TKvEWSCustomSession* ASession) {
  // The server: the radio button first, then the edits.
  TRadioButton* LChoice = rdBtnAutodiscover;
  if (!ASession->UseAutoDiscover() && !ASession->ServiceUrl().empty()) LChoice = rdbtnServiceURL;
  LChoice->SetChecked(true);
  SetDefText(edtAutodiscoverEMail, ASession->AutodiscoverEMail());
  SetDefText(edtServiceURL, ASession->ServiceUrl());

  const String LUser = ASession->Credentials()->UserName();
  chkBxCredentials->Checked = !LUser.empty();
  chkBxCredentialsClick(chkBxCredentials);
  if (LChoice == rdBtnAutodiscover)
    rdBtnAutodiscoverClick(LChoice);
  else
    rdbtnServiceURLClick(LChoice);
  const size_t LSlash = LUser.find(u'\\');
  edtDomain->SetText(LSlash == String::npos ? String() : LUser.substr(0, LSlash));
  edtUsername->SetText(LSlash == String::npos ? LUser : LUser.substr(LSlash + 1));
  edtPassword->SetText(ASession->Credentials()->Password());

  chkBxImpersonation->Checked = !ASession->ConnectingSID().empty();
  edtId->SetText(ASession->ConnectingSID());
  switch (ASession->ConnectingSIDType()) {
    case TConnectingSIDType::csPrincipalName: cmbBxIdType->SetItemIndex(0); break;
    case TConnectingSIDType::csSID: cmbBxIdType->SetItemIndex(1); break;
    case TConnectingSIDType::csSmtpAddress: cmbBxIdType->SetItemIndex(2); break;
    default: cmbBxIdType->SetItemIndex(-1); break;  // no entry of its own: written back as it is
  }
  SetImpersonationEnabled();
  edtUserAgent->SetText(ASession->UserAgent());
  cmbBxAccessType->SetItemIndex(static_cast<Integer>(ASession->AccessType()));
  const TKvHTTPSecurityFlags LFlags = ASession->SecurityFlags();
  chkBoxIgnoreUnknownCA->Checked = LFlags.Contains(sfIgnoreUnknownCA);
  chkBxIgnoreInvalidCommonName->Checked = LFlags.Contains(sfIgnoreInvalidCommonName);
  chkBxIgnoreInvalidCertDate->Checked = LFlags.Contains(sfIgnoreInvalidCertDate);
  chkBxIgnoreRevocation->Checked = LFlags.Contains(sfIgnoreRevocation);
  chkBxIgnoreWrongUsage->Checked = LFlags.Contains(sfIgnoreWrongUsage);
  edtProxyServer->SetText(ASession->ProxyServer());
  edtProxyUsername->SetText(ASession->ProxyCredentials()->UserName());
  edtProxyPassword->SetText(ASession->ProxyCredentials()->Password());
  chkBxUseProxy->Checked = !ASession->ProxyServer().empty() || !ASession->ProxyCredentials()->UserName().empty() ||
                           !ASession->ProxyCredentials()->Password().empty();
  // Not the click rule: it would change the loaded access type.
  SetProxyEnabled();

  TKvOAuth* LOAuth = ASession->OAuth();
  switch (LOAuth->GrantType()) {
    case oagtPassword: cmbBxOAuthGrandType->SetItemIndex(cGrantPassword); break;
    case oagtClientCredentials: cmbBxOAuthGrandType->SetItemIndex(cGrantClientCredentials); break;
    default: cmbBxOAuthGrandType->SetItemIndex(cGrantAuthorize); break;
  }
  edtOAuthClientAppID->SetText(LOAuth->AppID());
  edtOAuthClientSecret->SetText(LOAuth->ClientSecret());
  edtOAuthRedirectURI->SetText(LOAuth->RedirectURI());
  // A list only: a scope not listed selects none.
  Integer LScope = -1;
  for (Integer i = 0; i < cmbBxOAuthScope->Items()->Count() && LScope < 0; ++i)
    if (cmbBxOAuthScope->Items()->Strings(i) == LOAuth->Scope()) LScope = i;
  cmbBxOAuthScope->SetItemIndex(LScope);
  SetDefText(edtOAuthAuthorizationEndpoint, LOAuth->AuthEndpoint());
  SetDefText(edtOAuthTokenEndpoint, LOAuth->TokenEndpoint());
  chkBxOAuth->Checked = !LOAuth->AppID().empty();
  chkBxOAuthClick(chkBxOAuth);

  if (TKvEWSProfileCustomContainer* C = ASession->ProfileContainer()) {
    lblPasswordNote->Visible = false;
    lblProxyPasswordNote->Visible = false;
    chkBxStoreCredentials->Visible = true;
    chkBoxStoreProxyCredentials->Visible = true;
    chkBxStoreCredentials->Checked = C->StoreCredentials();
    chkBoxStoreProxyCredentials->Checked = C->StoreProxyCredentials();
  }
}

Integer ShowEWSProfileDlg(TComponent* AOwner, TKvEWSCustomSession* ASession) {
  TFrmEWSProfile* F = New<TFrmEWSProfile>(AOwner);
  struct TRelease {
    TFrmEWSProfile* Form;
    ~TRelease() { Form->Free(); }
  } LRelease{F};
  F->FInitializing = true;
  F->LoadSession(ASession);
  F->FInitializing = false;
  const TModalResult LResult = F->ShowModal();
  if (LResult == mrOk) F->CopyToSession(ASession);
  return LResult;
}

// --- writing back -------------------------------------------------------------------

void TFrmEWSProfile::CopyToSession(TKvEWSCustomSession* ASession) {
  // The address first: a non-empty one clears the URL.
  if (edtAutodiscoverEMail->Text() != Example(1)) ASession->SetAutodiscoverEMail(edtAutodiscoverEMail->Text());
  if (edtServiceURL->Text() != Example(2)) ASession->SetServiceUrl(edtServiceURL->Text());
  ASession->SetUseAutoDiscover(rdBtnAutodiscover->Checked);

  if (chkBxCredentials->Checked) {
    const String LDomain = edtDomain->Text();
    ASession->Credentials()->SetUserName(LDomain.empty() ? edtUsername->Text() : LDomain + u"\\" + edtUsername->Text());
    ASession->Credentials()->SetPassword(edtPassword->Text());
  } else {
    ASession->Credentials()->SetUserName(String());
    ASession->Credentials()->SetPassword(String());
  }
  ASession->SetPasswordDialog(!chkBxCredentials->Checked);

  if (chkBxImpersonation->Checked) {
    ASession->SetConnectingSID(edtId->Text());
    switch (cmbBxIdType->ItemIndex()) {
      case 0: ASession->SetConnectingSIDType(TConnectingSIDType::csPrincipalName); break;
      case 1: ASession->SetConnectingSIDType(TConnectingSIDType::csSID); break;
      case 2: ASession->SetConnectingSIDType(TConnectingSIDType::csSmtpAddress); break;
      default: break;
    }
  } else {
    ASession->SetConnectingSID(String());
    ASession->SetConnectingSIDType(TConnectingSIDType::csPrincipalName);
  }

  ASession->SetUserAgent(edtUserAgent->Text());
  if (cmbBxAccessType->ItemIndex() >= 0)
    ASession->SetAccessType(static_cast<TKvHTTPAccessType>(cmbBxAccessType->ItemIndex()));
  TKvHTTPSecurityFlags LFlags;
  if (chkBoxIgnoreUnknownCA->Checked) LFlags.Include(sfIgnoreUnknownCA);
  if (chkBxIgnoreInvalidCommonName->Checked) LFlags.Include(sfIgnoreInvalidCommonName);
  if (chkBxIgnoreInvalidCertDate->Checked) LFlags.Include(sfIgnoreInvalidCertDate);
  if (chkBxIgnoreRevocation->Checked) LFlags.Include(sfIgnoreRevocation);
  if (chkBxIgnoreWrongUsage->Checked) LFlags.Include(sfIgnoreWrongUsage);
  ASession->SetSecurityFlags(LFlags);

  const bool LProxy = chkBxUseProxy->Checked;
  ASession->SetProxyServer(LProxy ? edtProxyServer->Text() : String());
  ASession->ProxyCredentials()->SetUserName(LProxy ? edtProxyUsername->Text() : String());
  ASession->ProxyCredentials()->SetPassword(LProxy ? edtProxyPassword->Text() : String());

  TKvOAuth* LOAuth = ASession->OAuth();
  if (chkBxOAuth->Checked) {
    LOAuth->SetAppID(edtOAuthClientAppID->Text());
    switch (cmbBxOAuthGrandType->ItemIndex()) {
      case cGrantPassword: LOAuth->SetGrantType(oagtPassword); break;
      case cGrantClientCredentials: LOAuth->SetGrantType(oagtClientCredentials); break;
      default: LOAuth->SetGrantType(oagtAuthorize); break;
    }
    LOAuth->SetClientSecret(edtOAuthClientSecret->Text());
    // An edit still showing its example holds no value of its own.
    if (edtOAuthRedirectURI->Text() != Example(3)) LOAuth->SetRedirectURI(edtOAuthRedirectURI->Text());
    if (edtOAuthAuthorizationEndpoint->Text() != Example(4))
      LOAuth->SetAuthEndpoint(edtOAuthAuthorizationEndpoint->Text());
    if (edtOAuthTokenEndpoint->Text() != Example(5)) LOAuth->SetTokenEndpoint(edtOAuthTokenEndpoint->Text());
    const Integer LScope = cmbBxOAuthScope->ItemIndex();
    LOAuth->SetScope(LScope < 0 ? String() : cmbBxOAuthScope->Items()->Strings(LScope));
  } else {
    LOAuth->SetAppID(String());
  }

  // A user's choice to keep the credentials encrypted is not dropped.
  if (TKvEWSProfileCustomContainer* C = ASession->ProfileContainer()) {
    C->SetStoreCredentials(chkBxStoreCredentials->Checked);
    C->SetStoreProxyCredentials(chkBoxStoreProxyCredentials->Checked);
  }
}

// --- example texts --------------------------------------------------------------------

String TFrmEWSProfile::Value(TEdit* AEdit) const {
  const String LText = AEdit->Text();
  return LText == Example(AEdit->Tag) ? String() : LText;
}

void TFrmEWSProfile::SetDefText(TEdit* AEdit, const String& AText) {
  AEdit->SetText(AText);
  ApplyDefExit(AEdit);
}

void TFrmEWSProfile::ApplyDefExit(TEdit* AEdit) {
  if (AEdit->Text().empty()) AEdit->SetText(Example(AEdit->Tag));
  AEdit->FontColor = AEdit->Text() == Example(AEdit->Tag) ? cExampleColor : cTextColor;
}

void TFrmEWSProfile::OnDefEdtEnter(TObject* Sender) {
  auto* E = dynamic_cast<TEdit*>(Sender);
  if (!E) return;
  if (E->Text() == Example(E->Tag)) {
    E->SetText(String());
    E->FontColor = cTextColor;
  }
}

void TFrmEWSProfile::OnDefEdtExit(TObject* Sender) {
  auto* E = dynamic_cast<TEdit*>(Sender);
  if (E) ApplyDefExit(E);
}

// --- rules between the settings -----------------------------------------------------

void TFrmEWSProfile::edtAutodiscoverEMailChange(TObject* Sender) { OnDataChanged(Sender); }

void TFrmEWSProfile::edtServiceURLChange(TObject* Sender) { OnDataChanged(Sender); }

void TFrmEWSProfile::rdBtnAutodiscoverClick(TObject* Sender) {
  edtAutodiscoverEMail->Enabled = true;
  edtServiceURL->Enabled = false;
  edtServiceURL->FontColor = cExampleColor;
  edtAutodiscoverEMail->FontColor = edtAutodiscoverEMail->Text() == Example(1) ? cExampleColor : cTextColor;
  SetCheckBox(chkBxCredentials, true, &TFrmEWSProfile::chkBxCredentialsClick);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::rdbtnServiceURLClick(TObject* Sender) {
  edtServiceURL->Enabled = true;
  edtServiceURL->FontColor = edtServiceURL->Text() == Example(2) ? cExampleColor : cTextColor;
  edtAutodiscoverEMail->Enabled = false;
  OnDataChanged(Sender);
}

void TFrmEWSProfile::SetCheckBox(TCheckBox* ABox, bool AValue, void (TFrmEWSProfile::*AClick)(TObject*)) {
  if (ABox->Checked == AValue) return;
  ABox->Checked = AValue;
  (this->*AClick)(ABox);
}

void TFrmEWSProfile::SetCredentialsEnabled() {
  const bool LOn = chkBxCredentials->Checked;
  for (TControl* C : std::initializer_list<TControl*>{edtUsername, edtPassword, edtDomain, chkBxStoreCredentials})
    C->Enabled = LOn;
}

void TFrmEWSProfile::SetImpersonationEnabled() {
  cmbBxIdType->Enabled = chkBxImpersonation->Checked;
  edtId->Enabled = chkBxImpersonation->Checked;
}

void TFrmEWSProfile::SetProxyEnabled() {
  const bool LOn = chkBxUseProxy->Checked;
  for (TControl* C : std::initializer_list<TControl*>{edtProxyServer, edtProxyUsername, edtProxyPassword,
                                                      chkBoxStoreProxyCredentials})
    C->Enabled = LOn;
}

void TFrmEWSProfile::chkBxCredentialsClick(TObject* Sender) {
  if (!chkBxCredentials->Checked && chkBxOAuth->Checked && cmbBxOAuthGrandType->ItemIndex() == cGrantPassword) {
    chkBxCredentials->Checked = true;
    if (!FInitializing) throw EArgumentException(_SEWSCredentialsRequiredPG);
  } else if (!chkBxCredentials->Checked && !FGrantChanging) {
    // Not for the clear the ClientCredentials grant makes itself: the
    // grant the user just chose stays.
    cmbBxOAuthGrandType->SetItemIndex(cGrantAuthorize);
  }
  SetCredentialsEnabled();
  OnDataChanged(Sender);
}

void TFrmEWSProfile::chkBxImpersonationClick(TObject* Sender) {
  if (!chkBxImpersonation->Checked && chkBxOAuth->Checked && rdbtnServiceURL->Checked &&
      cmbBxOAuthGrandType->ItemIndex() == cGrantClientCredentials) {
    chkBxImpersonation->Checked = true;
    throw EArgumentException(_SEWSClientCredentialsGrantSMTPRequired);
  }
  SetImpersonationEnabled();
  OnDataChanged(Sender);
}

void TFrmEWSProfile::chkBxOAuthClick(TObject* Sender) {
  const bool LOn = chkBxOAuth->Checked;
  for (TControl* C : std::initializer_list<TControl*>{cmbBxOAuthGrandType, edtOAuthClientAppID, edtOAuthClientSecret,
                                                      edtOAuthRedirectURI, cmbBxOAuthScope,
                                                      edtOAuthAuthorizationEndpoint, edtOAuthTokenEndpoint})
    C->Enabled = LOn;
  for (TEdit* E : {edtOAuthRedirectURI, edtOAuthAuthorizationEndpoint, edtOAuthTokenEndpoint}) ApplyDefExit(E);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::cmbBxOAuthGrandTypeChange(TObject* Sender) {
  FGrantChanging = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } LReset{FGrantChanging};
  SetCheckBox(chkBxOAuth, true, &TFrmEWSProfile::chkBxOAuthClick);
  switch (cmbBxOAuthGrandType->ItemIndex()) {
    case cGrantAuthorize:
      SetCheckBox(chkBxCredentials, false, &TFrmEWSProfile::chkBxCredentialsClick);
      SetCheckBox(chkBxImpersonation, false, &TFrmEWSProfile::chkBxImpersonationClick);
      break;
    case cGrantPassword:
      SetCheckBox(chkBxCredentials, true, &TFrmEWSProfile::chkBxCredentialsClick);
      SetCheckBox(chkBxImpersonation, false, &TFrmEWSProfile::chkBxImpersonationClick);
      break;
    case cGrantClientCredentials:
      SetCheckBox(chkBxCredentials, false, &TFrmEWSProfile::chkBxCredentialsClick);
      SetCheckBox(chkBxImpersonation, true, &TFrmEWSProfile::chkBxImpersonationClick);
      rdbtnServiceURL->SetChecked(true);
      rdbtnServiceURLClick(rdbtnServiceURL);
      break;
    default: break;
  }
  OnDataChanged(Sender);
}

void TFrmEWSProfile::cmbBxAccessTypeChange(TObject* Sender) {
  SetCheckBox(chkBxUseProxy, cmbBxAccessType->ItemIndex() == static_cast<Integer>(atProxy),
              &TFrmEWSProfile::chkBxUseProxyClick);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::chkBxUseProxyClick(TObject* Sender) {
  // Unchecked: without a proxy server the Proxy access type cannot connect.
  if (chkBxUseProxy->Checked)
    cmbBxAccessType->SetItemIndex(static_cast<Integer>(atProxy));
  else if (cmbBxAccessType->ItemIndex() == static_cast<Integer>(atProxy))
    cmbBxAccessType->SetItemIndex(static_cast<Integer>(atDefault));
  SetProxyEnabled();
  OnDataChanged(Sender);
}

void TFrmEWSProfile::OnDataChanged(TObject*) {
  btnOK->Enabled = false;
  btnOK->Default = false;
  btnTest->Enabled = true;
  btnTest->Default = true;
}

// --- the test ------------------------------------------------------------------------

void TFrmEWSProfile::CheckOAuthSettings() {
  const Integer LGrant = cmbBxOAuthGrandType->ItemIndex();
  const auto LFail = [](const char16_t* AText) { throw EKvAbort(AText); };
  const auto LTokenEndpoint = [&] {
    if (Value(edtOAuthTokenEndpoint).empty()) LFail(_SEWSNoTokenEndpoint);
  };
  if (rdBtnAutodiscover->Checked) LTokenEndpoint();
  if (LGrant == cGrantClientCredentials) {
    if (Value(edtAutodiscoverEMail).empty() && edtId->Text().empty()) LFail(_SEWSClientCredentialsGrantNoSMTP);
    LTokenEndpoint();
  } else if (LGrant == cGrantPassword) {
    if (edtUsername->Text().empty() || edtPassword->Text().empty()) LFail(_SEWSPasswordGrantNoCredentials);
    LTokenEndpoint();
  } else if (LGrant == cGrantAuthorize) {
    if (Value(edtOAuthAuthorizationEndpoint).empty()) LFail(_SEWSNoAuthEndpoint);
    if (Value(edtOAuthRedirectURI).empty()) LFail(_SEWSNoRedirectURI);
  }
  if (edtOAuthClientAppID->Text().empty()) LFail(_SEWSNoClientID);
  if (cmbBxOAuthScope->ItemIndex() < 0) LFail(_SEWSNoScope);
  if (cmbBxOAuthGrandType->Text().empty()) LFail(_SEWSNoGrantType);
  // The example is no URI of the user's: not tested.
  const String LURI = Value(edtOAuthRedirectURI);
  if (!LURI.empty()) {
    String LMessage;
    if (!TKvOAuth::TestRedirectURL(LURI, LMessage)) throw EKvAbort(Format(_SEWSRedirectURIError, {LMessage}));
  }
}

void TFrmEWSProfile::btnTestClick(TObject*) {
  if (chkBxOAuth->Checked) {
    try {
      CheckOAuthSettings();
    } catch (const EKvAbort& e) {
      KvMsgBoxError(e.Message());
      return;
    }
  } else if (rdBtnAutodiscover->Checked && (edtUsername->Text().empty() || edtPassword->Text().empty())) {
    KvMsgBoxError(_SEWSCredentialsRequiredAD);
    return;
  }
  TKvEWSCustomSession* LSession = Factory() ? Factory()(this) : New<TKvEWSSession>(this);
  struct TRelease {
    TKvEWSCustomSession* Session;
    ~TRelease() {
      // A failed logoff must not hide what the test showed.
      try {
        if (Session->Active()) Session->SetActive(false);
      } catch (const Exception&) {
      }
      Session->Free();
    }
  } LRelease{LSession};
  try {
    CopyToSession(LSession);
    LSession->SetPasswordDialog(!chkBxCredentials->Checked);
    LSession->SetActive(true);
    edtServiceURL->SetText(LSession->GetServiceURL());
    edtServiceURL->FontColor = edtServiceURL->Enabled ? cTextColor : cExampleColor;
  } catch (const Exception& e) {
    KvMsgBoxError(e.Message());
    return;
  }
  btnOK->Enabled = true;
  btnOK->Default = true;
  btnTest->Enabled = false;
  btnTest->Default = false;
  KvMsgBoxInfo(_SEWSProfileOk);
}

}  // namespace Korvane::Fmx
