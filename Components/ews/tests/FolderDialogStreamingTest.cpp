// The folder dialog component streamed as the class library streams
// components: its published settings, and the eleven display types written
// also when False, read back into a new component.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "uKvEWSFolderDialog.h"

using namespace Korvane;

namespace {

// Gives the UTF-8 bytes of a library string, so that the checks compare plain std::string values.
std::string N(const String& S) { return StringToUtf8(S); }

// The order matters twice: it is the order in which the first test expects the stream to hold the
// flags, and it matches LGot below, where index 5 is ShowInbox and index 10 is ShowNotes.
const char* cFlags[] = {"ShowMessageFolders", "ShowCalendarFolders", "ShowContactFolders", "ShowSearchFolders",
                        "ShowTaskFolders",    "ShowInbox",           "ShowOutbox",         "ShowDeletedItems",
                        "ShowSentItems",      "ShowJournal",         "ShowNotes"};

// Writes the component into memory and returns a copy of the text. W is declared after M and so is
// freed first, while the stream it writes to still exists. The size goes with the pointer because
// the buffer is not taken to end in a zero.
std::string Stream(TComponent* C) {
  std::unique_ptr<TMemoryStream, void (*)(TMemoryStream*)> M(New<TMemoryStream>(), [](TMemoryStream* P) { P->Free(); });
  std::unique_ptr<TWriter, void (*)(TWriter*)> W(New<TWriter>(M.get()), [](TWriter* P) { P->Free(); });
  W->WriteRootComponent(C);
  return std::string(static_cast<const char*>(M->Memory()), static_cast<size_t>(M->Size()));
}

// Compares the whole text of a fresh component first, which also shows that its unset Title gives
// no line.
TEST(FolderDialogStreaming, AllElevenDisplayTypesAreWrittenFalseOnesToo) {
  std::unique_ptr<TKvEWSFolderDialog, void (*)(TKvEWSFolderDialog*)> D(New<TKvEWSFolderDialog>(nullptr),
                                                                       [](TKvEWSFolderDialog* P) { KvFree(P); });
  D->SetName(u"FolderDialog1");
  std::string LExpected = "object FolderDialog1: TKvEWSFolderDialog\r\n  AllowSelectMsgStore = False\r\n";
  for (const char* f : cFlags) LExpected += std::string("  FolderTypes.") + f + " = False\r\n";
  EXPECT_EQ(Stream(D.get()), LExpected + "end\r\n");

  // Set ones read back into a new component; the public MsgStore is not streamed.
  D->SetTitle(u"W\u00E4hlen");
  D->SetAllowSelectMsgStore(true);
  // Given a value so that its absence from the text cannot come from its being empty.
  D->SetMsgStore(u"a@example.test");
  D->FolderTypes()->ShowInbox = true;
  D->FolderTypes()->ShowNotes = true;
  const std::string LText = Stream(D.get());
  // U+00E4 is 228 in decimal, and the text form puts it outside the quotes as #228.
  EXPECT_NE(LText.find("  Title = 'W'#228'hlen'\r\n"), std::string::npos) << LText;
  // The two leading blanks keep "  AllowSelectMsgStore = True" from matching.
  EXPECT_EQ(LText.find("  MsgStore ="), std::string::npos) << LText;
  std::unique_ptr<TKvEWSFolderDialog, void (*)(TKvEWSFolderDialog*)> R(New<TKvEWSFolderDialog>(nullptr),
                                                                       [](TKvEWSFolderDialog* P) { KvFree(P); });
  R->FolderTypes()->ShowMessageFolders = true;  // written False: read back False
  std::unique_ptr<TMemoryStream, void (*)(TMemoryStream*)> M(New<TMemoryStream>(), [](TMemoryStream* P) { P->Free(); });
  M->WriteBuffer(LText.data(), static_cast<Int64>(LText.size()));
  // Writing leaves the position at the end, where the reader would find nothing.
  M->SetPosition(0);
  std::unique_ptr<TReader, void (*)(TReader*)> Rd(New<TReader>(M.get()), [](TReader* P) { P->Free(); });
  Rd->ReadRootComponent(R.get());
  EXPECT_EQ(N(R->Title()), "W\xC3\xA4hlen");
  EXPECT_TRUE(R->AllowSelectMsgStore());
  EXPECT_EQ(R->MsgStore(), u"");
  const TKvEWSFolderDialogDisplayTypes* T = R->FolderTypes();
  const bool LGot[] = {T->ShowMessageFolders, T->ShowCalendarFolders, T->ShowContactFolders, T->ShowSearchFolders,
                       T->ShowTaskFolders,    T->ShowInbox,           T->ShowOutbox,         T->ShowDeletedItems,
                       T->ShowSentItems,      T->ShowJournal,         T->ShowNotes};
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(LGot[i], i == 5 || i == 10) << cFlags[i];
}

// The message names the source first and the target second. The start value of r makes a call that
// raises nothing fail the comparison.
TEST(FolderDialogStreaming, AssigningToAnUnrelatedObjectIsTheAssignmentError) {
  TKvEWSFolderDialogDisplayTypes* A = New<TKvEWSFolderDialogDisplayTypes>();
  TPersistent* P = New<TPersistent>();
  std::string r = "nothing";
  try {
    P->Assign(A);
  } catch (const EConvertError& E) {
    r = N(E.Message());
  }
  EXPECT_EQ(r, "Cannot assign a TKvEWSFolderDialogDisplayTypes to a TPersistent");
  P->Free();
  A->Free();
}

}  // namespace
