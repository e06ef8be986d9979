// Our side of benchmarks/ews-peer/run.py: one task through the EWS classes,
// as an application does it.
//
//   ews_peer_client TASK URL CAFILE [ARGS...]
//
// TASK: list PAGE | fetch IDSFILE | create N | resolve N NAME. Prints one
// JSON line: {"task", "done", "wall_s", "cpu_s", "lat_us": [...] (resolve
// only)}; wall and CPU (getrusage of the process: every thread) cover the
// task alone, not the logon.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "uKvEWS.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSRecipients.h"
#include "uKvEWSTable.h"

using namespace Korvane;

namespace {

String U16(const std::string& AText) { return Utf8ToString(AText); }

double Cpu() {
  rusage R{};
  getrusage(RUSAGE_SELF, &R);
  return static_cast<double>(R.ru_utime.tv_sec + R.ru_stime.tv_sec) +
         static_cast<double>(R.ru_utime.tv_usec + R.ru_stime.tv_usec) / 1e6;
}

// Keeps the values read from being optimised away, and checks them a little.
size_t GSink = 0;
void Use(const String& AText) { GSink += AText.size(); }

// Every message of the inbox, page by page: its subject, time received and
// read flag.
long List(TKvEWSCustomSession* S, Integer APage) {
  TIntf<IKvEWSMsgStore> LStore = S->OpenDefaultMsgStore();
  TIntf<IKvEWSItems> L = LStore->GetFolder(TDistinguishedFolderIdName::dfininbox, u"")->GetItems();
  if (auto* T = dynamic_cast<TKvEWSTable*>(L.get())) T->SetMaxEntriesPerPage(APage);
  L->GetFields()->Add(FLD_ITEM_SUBJECT);
  L->GetFields()->Add(FLD_ITEM_DATETIMERECEIVED);
  L->GetFields()->Add(FLD_MESSAGE_ISREAD);
  long n = 0;
  for (L->Open(); !L->Eof(); L->Next()) {
    Use(L->GetItemId().Id);
    Use(L->FieldByName(FLD_ITEM_SUBJECT)->AsString());
    GSink += static_cast<size_t>(L->FieldByName(FLD_ITEM_DATETIMERECEIVED)->AsDateTime() > 0);
    GSink += L->FieldByName(FLD_MESSAGE_ISREAD)->AsBoolean();
    ++n;
  }
  return n;
}

// Each message of the file ("id changekey" a line) by the store, and its
// fields read.
long Fetch(TKvEWSCustomSession* S, const std::string& AFile) {
  std::ifstream In(AFile);
  std::vector<TItemId> LIds;
  for (std::string Id, Key; In >> Id >> Key;) LIds.push_back(TItemId::Create(U16(Id), U16(Key)));
  TIntf<IKvEWSMsgStore> LStore = S->OpenDefaultMsgStore();
  long n = 0;
  for (const TItemId& Id : LIds) {
    TIntf<IKvEWSEMail> M = KvQueryIntf<IKvEWSEMail>(LStore->GetItem(Id));
    if (!M) throw std::runtime_error("not a message");
    Use(M->GetSubject());
    GSink += static_cast<size_t>(M->GetSensitivity());
    Use(M->GetBodyText());
    GSink += static_cast<size_t>(M->GetDateTimeReceived() > 0);
    GSink += static_cast<size_t>(M->GetSize());
    GSink += static_cast<size_t>(M->GetImportance());
    GSink += static_cast<size_t>(M->GetDateTimeSent() > 0);
    GSink += M->GetHasAttachments();
    Use(M->GetSender()->GetEmailAddress());
    Use(M->GetToRecipients()->GetItem(0)->GetEmailAddress());
    Use(M->GetFrom()->GetName());
    Use(M->GetInternetMessageId());
    GSink += M->GetIsRead();
    ++n;
  }
  return n;
}

// N messages saved in the drafts with a small file attached, each deleted.
long Create(TKvEWSCustomSession* S, int N) {
  TIntf<IKvEWSMsgStore> LStore = S->OpenDefaultMsgStore();
  TIntf<IKvEWSFolder> LDrafts = LStore->GetFolder(TDistinguishedFolderIdName::dfindrafts, u"");
  const std::string LBytes = "Hello from our client.\n";
  long n = 0;
  for (int i = 0; i < N; ++i) {
    TIntf<IKvEWSEMail> M = KvQueryIntf<IKvEWSEMail>(LDrafts->CreateItem(TItemType::tMessage));
    M->SetSubject(U16("ours " + std::to_string(i)));
    M->SetBodyText(u"A small message.");
    TMemoryStream* LOut = New<TMemoryStream>();
    LOut->Write(LBytes.data(), static_cast<Integer>(LBytes.size()));
    LOut->SetPosition(0);
    M->GetAttachments()->AddAttachment(u"note.txt", u"text/plain", LOut);
    LOut->Free();
    M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    LDrafts->DeleteItem(M->GetID(), TKvEWSFolderDeleteType::dtHardDelete);
    ++n;
  }
  return n;
}

// N ResolveNames round trips of one name, each timed.
long Resolve(TKvEWSCustomSession* S, int N, const String& AName, std::vector<double>& ALatencies) {
  for (int i = 0; i < N; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    TIntf<IKvEWSResolutionSet> LSet = S->ResolveName(AName, TSearchScope::scActiveDirectoryContacts);
    if (LSet->Count() != 1) throw std::runtime_error("not resolved");
    Use(LSet->GetItem(0)->Recipient()->EmailAddress());
    ALatencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  return N;
}

int Run(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: ews_peer_client list PAGE | fetch IDSFILE | create N | resolve N NAME  (after TASK: URL CAFILE)\n";
    return 2;
  }
  const std::string LTask = argv[1];
  TKvHTTPTransportSession::SetProcessCAFile(U16(argv[3]));
  auto* S = New<TKvEWSCustomSession>(nullptr);
  S->SetPasswordDialog(false);
  S->SetLogonDialog(false);
  S->SetServiceUrl(U16(argv[2]));
  S->Credentials()->SetUserName(u"u");
  S->Credentials()->SetPassword(u"p");
  S->SetActive(true);

  std::vector<double> LLatencies;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = Cpu();
  long LDone = 0;
  if (LTask == "list")
    LDone = List(S, std::atoi(argv[4]));
  else if (LTask == "fetch")
    LDone = Fetch(S, argv[4]);
  else if (LTask == "create")
    LDone = Create(S, std::atoi(argv[4]));
  else if (LTask == "resolve" && argc >= 6)
    LDone = Resolve(S, std::atoi(argv[4]), U16(argv[5]), LLatencies);
  else
    throw std::runtime_error("unknown task " + LTask);
  const double LWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double LCpu = Cpu() - c0;

  std::ostringstream Out;
  Out << "{\"task\": \"" << LTask << "\", \"done\": " << LDone << ", \"wall_s\": " << LWall << ", \"cpu_s\": " << LCpu
      << ", \"sink\": " << GSink;
  if (!LLatencies.empty()) {
    Out << ", \"lat_us\": [";
    for (size_t i = 0; i < LLatencies.size(); ++i) Out << (i ? ", " : "") << LLatencies[i];
    Out << "]";
  }
  Out << "}\n";
  std::cout << Out.str();
  S->SetActive(false);
  KvFree(S);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Exception& E) {
    std::cerr << "failed: " << StringToUtf8(E.ClassName()) << ": " << StringToUtf8(E.Message()) << "\n";
  } catch (const std::exception& E) {
    std::cerr << "failed: " << E.what() << "\n";
  }
  return 1;
}
