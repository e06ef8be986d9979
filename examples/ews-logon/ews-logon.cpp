// ews-logon: logs an EWS session on, works in the mailbox and logs off, as an
// application does.
//
// With KV_EWS_URL or KV_EWS_EMAIL in the environment it talks to a real
// server:
//   KV_EWS_URL       the EWS service URL (else Autodiscover for KV_EWS_EMAIL)
//   KV_EWS_EMAIL     the mailbox's address (Autodiscover, anchor mailbox)
//   KV_EWS_USER, KV_EWS_PASSWORD   Basic credentials, or
//   KV_EWS_APPID, KV_EWS_TOKEN     an OAuth application and its access token
//   KV_EWS_CAFILE    a PEM file of CA certificates trusted beside the system's
//                    (a server whose certificate a private CA signed)
// Secrets are read from the environment only, never from the command line.
//
// Without them it runs a demonstration on loopback: it makes a CA and a
// server certificate with openssl, starts the EWS stand-in server
// (tools/testpeers/ews_standin.py) with them, maps the names of the example
// domain to it, gives it a mailbox (an inbox of a few messages, a colleague
// with mail tips) and logs on by Autodiscover for user@example.test.
//
// Either way it prints the server version, the time zone chosen and the
// service URL, opens the default store, lists the ten newest messages of the
// inbox (read page by page), sends a message with an attachment to the
// user's own address, finds it in the inbox and reads the attachment back,
// resolves a name and shows one mail tip (against a real server: the user's
// own), logs off, and ends with one verdict line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "WinDns.h"
#include "WinNet.h"
#include "uKvEWS.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSRecipients.h"
#include "uKvEWSTable.h"

using namespace Korvane;

namespace {

std::string U8(const String& AText) { return StringToUtf8(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

std::string Env(const char* AName) {
  const char* V = std::getenv(AName);
  return V ? V : "";
}

int GChecks = 0, GFailures = 0;
void Check(bool AOk, const std::string& AWhat) {
  ++GChecks;
  if (!AOk) ++GFailures;
  std::cout << (AOk ? "  ok: " : "  FAILED: ") << AWhat << "\n";
}

// --- the demonstration's server -------------------------------------------

std::string JsonText(const std::string& AText) {
  std::string R = "\"";
  for (unsigned char C : AText) {
    if (C == '"' || C == '\\') {
      R += '\\';
      R += static_cast<char>(C);
    } else if (C < 0x20) {
      char B[8];
      std::snprintf(B, sizeof B, "\\u%04x", C);
      R += B;
    } else {
      R += static_cast<char>(C);
    }
  }
  return R + "\"";
}

class TDemoServer {
 public:
  ~TDemoServer() { Stop(); }

  // Throws std::runtime_error with the reason when the server does not come up.
  void Start(const std::string& AScript, const std::string& ASchemas) {
    char LTemplate[] = "/tmp/ews-logon-XXXXXX";
    if (!mkdtemp(LTemplate)) throw std::runtime_error("mkdtemp failed");
    FDir = LTemplate;
    MakeCertificates();
    int In[2], Out[2];
    if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      dup2(In[0], 0);
      dup2(Out[1], 1);
      const std::string Cert = FDir + "/server.pem", Key = FDir + "/server.key";
      execl("/usr/bin/python3", "python3", AScript.c_str(), "--cert", Cert.c_str(), "--key", Key.c_str(),
            "--schemas", ASchemas.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(In[0]);
    close(Out[1]);
    FStdin = In[1];  // closing it ends the server
    std::string Line;
    const bool LGot = ReadLine(Out[0], Line, 60);
    close(Out[0]);
    if (!LGot || std::sscanf(Line.c_str(), "READY https=%d control=%d", &FHttps, &FControlPort) != 2)
      throw std::runtime_error("the stand-in server did not start (" + Line + ")");
    if (const size_t p = Line.find(" dns="); p != std::string::npos) FDns = std::atoi(Line.c_str() + p + 5);
    FControl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(static_cast<uint16_t>(FControlPort));
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FControl < 0 || connect(FControl, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0)
      throw std::runtime_error("cannot reach the stand-in's control port");
  }

  void Stop() {
    if (FControl >= 0) close(FControl);
    FControl = -1;
    if (FStdin >= 0) close(FStdin);
    FStdin = -1;
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    FPid = -1;
    if (!FDir.empty()) {
      std::error_code E;
      std::filesystem::remove_all(FDir, E);
    }
    FDir.clear();
  }

  // One command; the answer line.
  std::string Command(const std::string& AJson) {
    const std::string LText = AJson + "\n";
    for (size_t Done = 0; Done < LText.size();) {
      const ssize_t N = send(FControl, LText.data() + Done, LText.size() - Done, MSG_NOSIGNAL);
      if (N <= 0) throw std::runtime_error("the stand-in's control channel is broken");
      Done += static_cast<size_t>(N);
    }
    std::string Line;
    if (!ReadLine(FControl, Line, 30)) throw std::runtime_error("the stand-in did not answer");
    if (Line.find("\"ok\": true") == std::string::npos) throw std::runtime_error("stand-in: " + Line);
    return Line;
  }
  // Answers for a path, each {status, content type, body}.
  void Script(const std::string& APath, const std::vector<std::pair<int, std::string>>& AAnswers, bool AValidate) {
    std::string L = "[";
    for (auto& [LStatus, LBody] : AAnswers) {
      if (L.size() > 1) L += ",";
      L += "{\"status\":" + std::to_string(LStatus) +
           ",\"headers\":[[\"Content-Type\",\"text/xml; charset=utf-8\"]],\"body\":" + JsonText(LBody) +
           ",\"validate\":" + (AValidate ? "true" : "false") + "}";
    }
    Command("{\"op\":\"script\",\"path\":" + JsonText(APath) + ",\"answers\":" + L + "]}");
  }

  const std::string& CAFile() const { return FCA; }
  int HttpsPort() const { return FHttps; }
  int DnsPort() const { return FDns; }

 private:
  void Run(const std::string& ACommand) {
    if (std::system((ACommand + " >>" + FDir + "/openssl.log 2>&1").c_str()) != 0)
      throw std::runtime_error("failed: " + ACommand + " (see " + FDir + "/openssl.log)");
  }
  // A CA of the demonstration's own, and the server's certificate for the
  // example domain's hosts, signed by it.
  void MakeCertificates() {
    FCA = FDir + "/ca.pem";
    const std::string D = FDir + "/";
    const std::string EC = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("openssl req -x509" + EC + " -keyout " + D + "ca.key -out " + FCA +
        " -days 1 -subj '/CN=ews-logon demonstration CA'"
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
    Run("openssl req" + EC + " -keyout " + D + "server.key -out " + D + "server.csr -subj '/CN=mail.example.test'");
    FILE* F = std::fopen((D + "server.ext").c_str(), "w");
    if (!F) throw std::runtime_error("cannot write the certificate's extensions");
    std::fputs(
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
        "subjectAltName=DNS:example.test,DNS:*.example.test\n",
        F);
    std::fclose(F);
    Run("openssl x509 -req -in " + D + "server.csr -CA " + FCA + " -CAkey " + D + "ca.key -CAcreateserial -days 1 -out " +
        D + "server.pem -extfile " + D + "server.ext");
  }
  bool ReadLine(int AFd, std::string& ALine, int ASeconds) {
    for (int LWaited = 0;;) {
      const size_t E = FPending.find('\n');
      if (E != std::string::npos) {
        ALine = FPending.substr(0, E);
        FPending.erase(0, E + 1);
        return true;
      }
      pollfd P{AFd, POLLIN, 0};
      const int N = poll(&P, 1, 1000);
      if (N < 0 && errno == EINTR) continue;
      if (N == 0 && ++LWaited < ASeconds) continue;
      if (N <= 0) return false;
      char B[4096];
      const ssize_t Got = read(AFd, B, sizeof B);
      if (Got <= 0) return false;
      FPending.append(B, static_cast<size_t>(Got));
    }
  }

  std::string FDir, FCA, FPending;
  pid_t FPid = -1;
  int FStdin = -1, FControl = -1, FHttps = 0, FControlPort = 0, FDns = 0;
};

const char* cTypes = "http://schemas.microsoft.com/exchange/services/2006/types";
const char* cMessages = "http://schemas.microsoft.com/exchange/services/2006/messages";

// What an Exchange 2016 server answers to the logon's requests.
void ScriptExchange(TDemoServer& AServer, const std::string& AEwsUrl) {
  const std::string LPox =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover "
      "xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006\"><Response "
      "xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a\"><User>"
      "<DisplayName>Demo User</DisplayName><AutoDiscoverSMTPAddress>user@example.test</AutoDiscoverSMTPAddress>"
      "</User><Account><AccountType>email</AccountType><Action>settings</Action><Protocol><Type>EXPR</Type>"
      "<EwsUrl>" +
      AEwsUrl + "</EwsUrl></Protocol></Account></Response></Autodiscover>";
  AServer.Script("/autodiscover/autodiscover.xml", {{200, ""}, {200, LPox}}, false);
  const std::string LHead =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header><h:ServerVersionInfo "
      "MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2507\" MinorBuildNumber=\"6\" "
      "Version=\"V2017_07_11\" xmlns:h=\"" +
      std::string(cTypes) + "\"/></s:Header><s:Body>";
  const std::string LProbe = LHead + "<m:ConvertIdResponse xmlns:m=\"" + cMessages +
                             "\"><m:ResponseMessages>"
                             "<m:ConvertIdResponseMessage ResponseClass=\"Error\"><m:MessageText>Id is malformed."
                             "</m:MessageText><m:ResponseCode>ErrorInvalidIdMalformed</m:ResponseCode>"
                             "</m:ConvertIdResponseMessage></m:ResponseMessages></m:ConvertIdResponse></s:Body>"
                             "</s:Envelope>";
  std::string LZones;
  for (const char* Z : {"Dateline Standard Time|(UTC-12:00) International Date Line West",
                        "Pacific Standard Time|(UTC-08:00) Pacific Time (US &amp; Canada)",
                        "Eastern Standard Time|(UTC-05:00) Eastern Time (US &amp; Canada)",
                        "UTC|(UTC) Coordinated Universal Time",
                        "GMT Standard Time|(UTC+00:00) Dublin, Edinburgh, Lisbon, London",
                        "Romance Standard Time|(UTC+01:00) Brussels, Copenhagen, Madrid, Paris",
                        "W. Europe Standard Time|(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
                        "FLE Standard Time|(UTC+02:00) Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius",
                        "India Standard Time|(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi",
                        "Tokyo Standard Time|(UTC+09:00) Osaka, Sapporo, Tokyo"}) {
    const std::string S = Z;
    const size_t p = S.find('|');
    LZones += "<t:TimeZoneDefinition Id=\"" + S.substr(0, p) + "\" Name=\"" + S.substr(p + 1) + "\"/>";
  }
  const std::string LTimeZones = LHead + "<m:GetServerTimeZonesResponse xmlns:m=\"" + cMessages + "\" xmlns:t=\"" +
                                 cTypes +
                                 "\"><m:ResponseMessages><m:GetServerTimeZonesResponseMessage "
                                 "ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
                                 "<m:TimeZoneDefinitions>" +
                                 LZones +
                                 "</m:TimeZoneDefinitions>"
                                 "</m:GetServerTimeZonesResponseMessage></m:ResponseMessages>"
                                 "</m:GetServerTimeZonesResponse></s:Body></s:Envelope>";
  AServer.Script("/EWS/Exchange.asmx", {{200, LProbe}, {200, LTimeZones}}, true);
}

// The user's mailbox: an inbox with a few messages, a colleague to resolve
// and to ask mail tips for, and delivery of what the user sends to itself.
void ScriptMailbox(TDemoServer& AServer) {
  AServer.Command(
      "{\"op\":\"mailboxes\",\"owner\":\"user@example.test\",\"mailboxes\":{"
      "\"user@example.test\":{\"name\":\"Demo User\",\"folders\":{\"inbox\":{\"id\":\"AAMkInbox\"},"
      "\"drafts\":{\"id\":\"AAMkDrafts\"},\"sentitems\":{\"id\":\"AAMkSent\"}}},"
      "\"zoe@example.test\":{\"name\":\"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\",\"mailtips\":{\"MaxMessageSize\":36700160,"
      "\"CustomMailTip\":\"Zo\xC3\xAB is on leave until Monday; urgent matters to the service desk.\"}}}}");
  struct {
    const char *Subject, *Name, *Address, *Received;
  } const CSeeded[] = {
      {"Welcome to your mailbox", "Mail Admin", "admin@example.test", "2026-11-02T08:00:00Z"},
      {"Quarterly figures \xE2\x80\x94 draft", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "zoe@example.test", "2026-11-20T09:15:00Z"},
      {"Caf\xC3\xA9 on Friday?", "Jos\xC3\xA9 Garc\xC3\xAD" "a", "jose@example.test", "2026-12-01T12:30:00Z"},
      {"\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xA6\x81\xE7\xB4\x84", "\xE7\x94\xB0\xE4\xB8\xAD", "tanaka@example.test", "2026-12-03T01:45:00Z"},
      {"Build green again \xF0\x9F\x8E\x89", "CI", "ci@example.test", "2026-12-05T17:02:00Z"},
      {"Stra\xC3\x9F" "enfest", "J\xC3\xBCrgen M\xC3\xBCller", "juergen@example.test", "2026-12-08T10:00:00Z"},
      {"Travel request approved", "Travel Desk", "travel@example.test", "2026-12-10T14:20:00Z"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 from Kyiv", "Olena", "olena@example.test", "2026-12-12T07:05:00Z"},
      {"Holiday rota", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "zoe@example.test", "2026-12-15T16:40:00Z"},
      {"Your parcel \xE2\x84\x96 4711", "Post", "post@example.test", "2026-12-18T11:11:00Z"},
      {"Re: Caf\xC3\xA9 on Friday?", "Jos\xC3\xA9 Garc\xC3\xAD" "a", "jose@example.test", "2026-12-19T08:30:00Z"},
      {"Year-end notes \xF0\x9F\x93\x9D", "Mail Admin", "admin@example.test", "2026-12-22T09:00:00Z"},
  };
  std::string LItems;
  int n = 0;
  for (const auto& m : CSeeded) {
    const std::string LNo = std::to_string(++n);
    const std::string LFrom = std::string("<t:Mailbox><t:Name>") + m.Name + "</t:Name><t:EmailAddress>" + m.Address +
                              "</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType></t:Mailbox>";
    const std::string LXml = "<t:Message><t:ItemId Id=\"AAMkSeed" + LNo + "\" ChangeKey=\"CK" + LNo + "\"/><t:ItemClass>IPM.Note</t:ItemClass><t:Subject>" + m.Subject +
                             "</t:Subject><t:DateTimeReceived>" + m.Received +
                             "</t:DateTimeReceived><t:Sender>" + LFrom +
                             "</t:Sender><t:ToRecipients><t:Mailbox><t:Name>Demo User</t:Name><t:EmailAddress>"
                             "user@example.test</t:EmailAddress></t:Mailbox></t:ToRecipients><t:From>" +
                             LFrom + "</t:From><t:IsRead>false</t:IsRead></t:Message>";
    LItems += std::string(LItems.empty() ? "" : ",") + "{\"folder\":\"AAMkInbox\",\"xml\":" + JsonText(LXml) + "}";
  }
  AServer.Command("{\"op\":\"store\"}");
  AServer.Command(
      "{\"op\":\"storefind\",\"folders\":[{\"id\":\"AAMkInbox\",\"key\":\"CK-AAMkInbox\",\"name\":\"Inbox\"},"
      "{\"id\":\"AAMkDrafts\",\"key\":\"CK-AAMkDrafts\",\"name\":\"Drafts\"},"
      "{\"id\":\"AAMkSent\",\"key\":\"CK-AAMkSent\",\"name\":\"Sent Items\"}],\"items\":[" +
      LItems + "]}");
  AServer.Command("{\"op\":\"deliver\",\"address\":\"user@example.test\",\"name\":\"Demo User\",\"folder\":\"AAMkInbox\"}");
}

// --- the application's part ------------------------------------------------

// Logs on and prints what the logon learnt.
bool Logon(TKvEWSCustomSession* S) {
  try {
    S->SetActive(true);
  } catch (const Exception& E) {
    std::cout << "logon failed: " << U8(E.ClassName()) << ": " << U8(E.Message()) << "\n";
    return false;
  }
  std::cout << "server version: " << U8(S->ServerDescription()) << "\n"
            << "time zone:      " << U8(S->CurrentTimeZoneContext()) << "\n"
            << "service URL:    " << U8(S->ServiceUrl()) << "\n";
  return true;
}

struct TRow {
  TItemId Id;
  String Subject, From;
  TDateTime Received;
};

// A From field's display name (its address without one).
String SenderOf(TKvEWSField* AFrom) {
  TIntf<IKvDOMElement> E = AFrom->GetValue<TIntf<IKvDOMElement>>();
  for (const char16_t* LPart : {u"Mailbox/Name", u"Mailbox/EmailAddress"})
    if (TIntf<IKvDOMElement> N = E->SelectSingleElement(LPart, TKvDOMSelectOptions{soLocalName});
        N && !N->GetNodeValue().empty())
      return N->GetNodeValue();
  return String();
}

// Every message of the folder, read page by page, newest first.
std::vector<TRow> Messages(IKvEWSFolder* AFolder) {
  TIntf<IKvEWSItems> L = AFolder->GetItems();
  if (auto* T = dynamic_cast<TKvEWSTable*>(L.get())) T->SetMaxEntriesPerPage(5);
  L->GetFields()->Add(FLD_ITEM_SUBJECT);
  L->GetFields()->Add(FLD_MESSAGE_FROM);
  L->GetFields()->Add(FLD_ITEM_DATETIMERECEIVED);
  std::vector<TRow> R;
  for (L->Open(); !L->Eof(); L->Next())
    R.push_back({L->GetItemId(), L->FieldByName(FLD_ITEM_SUBJECT)->AsString(),
                 SenderOf(L->FieldByName(FLD_MESSAGE_FROM)), L->FieldByName(FLD_ITEM_DATETIMERECEIVED)->AsDateTime()});
  std::stable_sort(R.begin(), R.end(), [](const TRow& A, const TRow& B) { return A.Received > B.Received; });
  return R;
}

// The mailbox work of the main job: the inbox's ten newest messages, a
// message with an attachment sent to oneself and read back from the inbox,
// a name resolved and a mail tip. AName and ATips: whom to resolve and whose
// tips to show. Raises on any failure of the session.
void MailboxWork(TKvEWSCustomSession* S, const String& AName, const String& ATips) {
  TIntf<IKvEWSMsgStore> LStore = S->OpenDefaultMsgStore();
  const String LMe = LStore->GetIdentity()->GetEmailAddress();
  std::cout << "mailbox:        " << U8(LStore->GetIdentity()->GetName()) << " <" << U8(LMe) << ">\n";
  TIntf<IKvEWSFolder> LInbox = LStore->GetFolder(TDistinguishedFolderIdName::dfininbox, u"");
  std::vector<TRow> LRows = Messages(LInbox.get());
  std::cout << "inbox: " << LRows.size() << " messages, the ten newest:\n";
  for (size_t i = 0; i < LRows.size() && i < 10; ++i)
    std::cout << "  " << U8(FormatDateTime(u"yyyy-mm-dd hh:nn", LRows[i].Received)) << "  " << U8(LRows[i].Subject)
              << "  (from " << U8(LRows[i].From) << ")\n";
  Check(!LRows.empty(), "listed the inbox's newest messages");

  // A message to oneself with a small file attached.
  const String LSubject = u"ews-logon: attachment round trip \u00E9\U0001F4CE";
  const std::string LBytes = "Gr\xC3\xBC\xC3\x9F" "e from ews-logon \xF0\x9F\x93\x8E\n";
  TIntf<IKvEWSEMail> M = KvQueryIntf<IKvEWSEMail>(LStore->GetFolder(TDistinguishedFolderIdName::dfindrafts, u"")
                                                     ->CreateItem(TItemType::tMessage));
  M->SetSubject(LSubject);
  M->SetBodyText(u"Sent by the ews-logon example.");
  M->GetToRecipients()->SetAsString(LMe);
  TMemoryStream* LOut = New<TMemoryStream>();
  LOut->Write(LBytes.data(), static_cast<Integer>(LBytes.size()));
  LOut->SetPosition(0);
  M->GetAttachments()->AddAttachment(u"gr\u00FC\u00DFe.txt", u"text/plain", LOut);
  LOut->Free();
  M->SubmitMessage(true);
  std::cout << "sent to " << U8(LMe) << ": " << U8(LSubject) << "\n";

  // Delivered: found in the inbox (a real server may take a while), its
  // attachment read back.
  std::vector<TRow> LNow;
  auto LFound = LNow.end();
  for (int LTry = 0; LTry < 15 && LFound == LNow.end(); ++LTry) {
    if (LTry) sleep(2);
    LNow = Messages(LInbox.get());
    LFound = std::find_if(LNow.begin(), LNow.end(), [&](const TRow& R) { return R.Subject == LSubject; });
  }
  Check(LFound != LNow.end(), "the message sent to oneself is in the inbox");
  if (LFound != LNow.end()) {
    std::cout << "found in the inbox: received " << U8(FormatDateTime(u"yyyy-mm-dd hh:nn", LFound->Received))
              << " from " << U8(LFound->From) << "\n";
    TIntf<IKvEWSItem> LItem = LStore->GetItem(LFound->Id);
    TKvEWSAttachments* LAtts = LItem->GetAttachments();
    TIntf<IKvEWSFileAttachment> LFile =
        LAtts->Count() == 1 ? KvQueryIntf<IKvEWSFileAttachment>(LAtts->GetAttachment(0)) : nullptr;
    std::string LBack;
    if (LFile) {
      TMemoryStream* LIn = New<TMemoryStream>();
      LFile->SaveToStream(LIn);
      LBack.assign(static_cast<const char*>(LIn->Memory()), static_cast<size_t>(LIn->Size()));
      LIn->Free();
      std::cout << "attachment " << U8(LFile->GetName()) << " (" << LBack.size() << " bytes): " << LBack;
    }
    Check(LBack == LBytes, "its attachment read back byte for byte");
  }

  // A name resolved, and the mail tips of an address (one's own unless named).
  const String LName = AName.empty() ? LMe : AName, LTipsOf = ATips.empty() ? LMe : ATips;
  TIntf<IKvEWSResolutionSet> LSet = S->ResolveName(LName, TSearchScope::scActiveDirectoryContacts);
  if (LSet->Count() > 0) {
    // The resolution owns its recipient's view: held while the view is read.
    TIntf<IKvEWSResolution> LFirst = LSet->GetItem(0);
    TEwsEmailAddressType* R = LFirst->Recipient();
    std::cout << "resolved " << U8(LName) << ": " << U8(R->Name()) << " <" << U8(R->EmailAddress()) << ">\n";
  }
  Check(LSet->Count() == 1, "resolved one name");
  TIntf<IKvEWSMailTips> LTips = S->GetMailTips(LTipsOf);
  std::cout << "mail tip for " << U8(LTipsOf) << ": " << U8(LTips->GetCustomMailTip()) << " (at most "
            << LTips->GetMaxMessageSize() << " bytes a message)\n";
  Check(LTips->GetRecipientAddress()->EmailAddress() == LTipsOf, "one mail tip shown");
}

// Logged on: the mailbox work, then the logoff.
bool Session(TKvEWSCustomSession* S, const String& AName, const String& ATips) {
  if (!Logon(S)) return false;
  bool LOk = true;
  try {
    MailboxWork(S, AName, ATips);
  } catch (const Exception& E) {
    std::cout << "the mailbox work failed: " << U8(E.ClassName()) << ": " << U8(E.Message()) << "\n";
    LOk = false;
  }
  S->SetActive(false);
  return LOk;
}

TKvEWSCustomSession* NewSession() {
  auto* S = New<TKvEWSCustomSession>(nullptr);
  S->SetName(u"EWSSession");
  // No window to show dialogs in.
  S->SetPasswordDialog(false);
  S->SetLogonDialog(false);
  return S;
}

int RealServer() {
  const std::string LCAFile = Env("KV_EWS_CAFILE");
  if (!LCAFile.empty()) {
    // Said here, not as a TLS failure of the first request.
    if (!std::filesystem::is_regular_file(LCAFile)) {
      Check(false, "KV_EWS_CAFILE names a file (" + LCAFile + ")");
      return 1;
    }
    TKvHTTPTransportSession::SetProcessCAFile(U16(LCAFile));
  }
  TKvEWSCustomSession* S = NewSession();
  if (!Env("KV_EWS_EMAIL").empty()) S->SetAutodiscoverEMail(U16(Env("KV_EWS_EMAIL")));
  if (!Env("KV_EWS_URL").empty()) S->SetServiceUrl(U16(Env("KV_EWS_URL")));
  S->Credentials()->SetUserName(U16(Env("KV_EWS_USER")));
  S->Credentials()->SetPassword(U16(Env("KV_EWS_PASSWORD")));
  if (!Env("KV_EWS_APPID").empty()) {
    S->OAuth()->SetAppID(U16(Env("KV_EWS_APPID")));
    S->OAuth()->SetGrantType(oagtPassword);
    if (!Env("KV_EWS_TOKEN").empty()) S->OAuth()->SetAccessToken(U16(Env("KV_EWS_TOKEN")), 3600);
  }
  // One's own address stands for the name to resolve and the tips to show.
  const bool LOk = Session(S, u"", u"");
  Check(LOk, "logged on, worked in the mailbox and logged off");
  KvFree(S);
  if (!LCAFile.empty()) TKvHTTPTransportSession::SetProcessCAFile(u"");
  return LOk ? 0 : 1;
}

int Demonstration(const std::string& AScript, const std::string& ASchemas) {
  TDemoServer LServer;
  try {
    LServer.Start(AScript, ASchemas);
  } catch (const std::exception& E) {
    std::cout << "the demonstration server did not start: " << E.what() << "\n";
    return 1;
  }
  const std::string LEws = "https://mail.example.test/EWS/Exchange.asmx";
  ScriptExchange(LServer, LEws);
  // The example domain lives on loopback: its names go to the server's port,
  // its CA is trusted beside the system's, its SRV records come from the
  // server's DNS (or no query is made at all).
  const int p = LServer.HttpsPort();
  WinNetSetTestNames({{"example.test", p}, {"autodiscover.example.test", p}, {"www.example.test", p}, {"mail.example.test", p}});
  TKvHTTPTransportSession::SetProcessCAFile(U16(LServer.CAFile()));
  WinDnsSetRequireServer(true);
  if (LServer.DnsPort()) WinDnsSetServer(u"127.0.0.1", static_cast<uint16_t>(LServer.DnsPort()));

  TKvEWSCustomSession* S = NewSession();
  S->SetAutodiscoverEMail(u"user@example.test");
  S->Credentials()->SetUserName(u"user@example.test");
  S->Credentials()->SetPassword(u"demo password");
  std::cout << "logging on as user@example.test by Autodiscover\n";
  ScriptMailbox(LServer);
  const bool LOk = Session(S, U16("Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m"), u"zoe@example.test");
  Check(LOk, "logged on, worked in the mailbox and logged off");
  if (LOk) {
    Check(S->ServiceUrl() == U16(LEws), "the service URL came from Autodiscover and survived the logoff");
    Check(!S->Active() && !S->HTTPClient() && !S->SOAPClient(), "logged off: no HTTP or SOAP client left");
  }
  // Every EWS request the server saw passed its schema checks.
  const std::string LLog = LServer.Command("{\"op\":\"log\"}");
  size_t LPosts = 0, LValid = 0;
  for (size_t i = 0; (i = LLog.find("\"validated\": true", i)) != std::string::npos; ++i) ++LPosts;
  for (size_t i = 0; (i = LLog.find("\"valid\": true", i)) != std::string::npos; ++i) ++LValid;
  const size_t LProbe = LLog.find("\"operation\": \"ConvertId\""), LZones = LLog.find("\"operation\": \"GetServerTimeZones\"");
  Check(LProbe != std::string::npos && LZones != std::string::npos && LProbe < LZones,
        "the logon sent the version probe, then the time-zone request");
  size_t LPages = 0;
  for (size_t i = 0; (i = LLog.find("\"operation\": \"FindItem\"", i)) != std::string::npos; ++i) ++LPages;
  Check(LPages >= 4, "the inbox was read in pages (" + std::to_string(LPages) + " FindItem requests)");
  for (const char* LOp : {"SendItem", "GetAttachment", "ResolveNames", "GetMailTips"})
    Check(LLog.find("\"operation\": \"" + std::string(LOp) + "\"") != std::string::npos,
          std::string("the server saw a ") + LOp + " request");
  std::cout << "  (" << LPosts << " EWS requests)\n";
  Check(LLog.find("\"valid\": false") == std::string::npos, "every request the server saw was valid EWS");
  KvFree(S);
  WinNetClearTestNames();
  TKvHTTPTransportSession::SetProcessCAFile(u"");
  return GFailures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string LScript = KV_EWS_STANDIN_SCRIPT, LSchemas = Env("KV_EWS_SCHEMAS");
  for (int i = 1; i < argc; ++i) {
    const std::string A = argv[i];
    if (A == "--standin" && i + 1 < argc) {
      LScript = argv[++i];
    } else if (A == "--schemas" && i + 1 < argc) {
      LSchemas = argv[++i];
    } else {
      std::cerr << "usage: ews-logon [--standin SCRIPT] [--schemas DIR]\n"
                   "  a real server: KV_EWS_URL or KV_EWS_EMAIL, and KV_EWS_USER and KV_EWS_PASSWORD\n"
                   "  (or KV_EWS_APPID and KV_EWS_TOKEN) in the environment; KV_EWS_CAFILE for a private CA\n";
      return 2;
    }
  }
  if (LSchemas.empty()) LSchemas = KV_EWS_SCHEMAS;
  const bool LReal = !Env("KV_EWS_URL").empty() || !Env("KV_EWS_EMAIL").empty();
  const int LRc = LReal ? RealServer() : Demonstration(LScript, LSchemas);
  if (GFailures == 0 && LRc == 0)
    std::cout << "ews-logon: all " << GChecks << " checks passed\n";
  else
    std::cout << "ews-logon: " << GFailures << " of " << GChecks << " checks FAILED\n";
  return LRc;
}
