// The VCL folder dialog against the EWS stand-in: a folder tree of every
// kind of folder, answered by the stand-in's find and folder models; the
// component of the session library drives the form through its interface
// with the factory installed; the flags decide which folders and images the
// tree shows, and nodes load one level at a time as they open.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EWSItemStandIn.h"
#include "VCL.fKvEWSFolderDialog.h"
#include "uKvEWSFolderDialog.h"

namespace {

using namespace Korvane;
using Korvane::Vcl::TFrmKvEWSFolderDialog;
using nlohmann::json;

// Turns a String into UTF-8 std::string, so expectations can be written as plain literals and
// failures print readably; U16 goes the other way.
std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

const char* cShared = "shared@example.test";

// One folder of the tree: id, parent, kind, display name, distinguished
// id, the child count it reports.
json Folder(const std::string& AId, const std::string& AParent, const std::string& AKind, const std::string& AName,
            const std::string& ADistinguished, int AChildren) {
  // The count is what the server claims, independent of the rows that follow in Tree, so a folder
  // can report children that a dialog then hides.
  std::string x = "<t:ChildFolderCount>" + std::to_string(AChildren) + "</t:ChildFolderCount>";
  if (!ADistinguished.empty()) x += "<t:DistinguishedFolderId>" + ADistinguished + "</t:DistinguishedFolderId>";
  json f = {{"id", AId}, {"key", "CK-" + AId}, {"kind", AKind}, {"name", AName}, {"xml", x}};
  // The root row carries no parent entry at all, rather than an empty one.
  if (!AParent.empty()) f["parent"] = AParent;
  return f;
}

// The mailbox: the well-known folders, search folders, user folders several
// levels deep, and "Shared Stuff" whose one child is a contacts folder.
json Tree() {
  // The reported counts agree with the rows here: 15 rows name "root" as parent, two name "inbox".
  // A row added under the root therefore changes both its 15 and the request count expected in
  // NodesLoadOneLevelWhenTheyOpen.
  return json::array({
      Folder("root", "", "Folder", "Top of Information Store", "msgfolderroot", 15),
      Folder("inbox", "root", "Folder", "Inbox", "inbox", 2),
      Folder("projects", "inbox", "Folder", "Projects \xC3\xA4 \xF0\x9F\x93\x81", "", 1),
      Folder("alpha", "projects", "Folder", "Alpha", "", 0),
      Folder("receipts", "inbox", "Folder", "Receipts", "", 0),
      Folder("drafts", "root", "Folder", "Drafts", "drafts", 1),
      Folder("draftsub", "drafts", "Folder", "Draft Sub", "", 0),
      Folder("junk", "root", "Folder", "Junk E-mail", "junkemail", 0),
      Folder("outbox", "root", "Folder", "Outbox", "outbox", 0),
      Folder("sent", "root", "Folder", "Sent Items", "sentitems", 0),
      Folder("deleted", "root", "Folder", "Deleted Items", "deleteditems", 1),
      Folder("old", "deleted", "Folder", "Old", "", 0),
      Folder("calendar", "root", "CalendarFolder", "Calendar", "calendar", 0),
      Folder("contacts", "root", "ContactsFolder", "Contacts", "contacts", 0),
      Folder("tasks", "root", "TasksFolder", "Tasks", "tasks", 0),
      Folder("notes", "root", "Folder", "Notes", "notes", 0),
      Folder("journal", "root", "Folder", "Journal", "journal", 0),
      Folder("search", "root", "Folder", "Search Folders", "searchfolders", 1),
      Folder("unread", "search", "SearchFolder", "Unread Mail", "", 0),
      Folder("archive", "root", "Folder", "Archive", "", 1),
      Folder("y2025", "archive", "Folder", "2025", "", 1),
      Folder("q1", "y2025", "Folder", "Q1", "", 0),
      Folder("teamcal", "root", "CalendarFolder", "Team Calendar", "", 0),
      Folder("shared", "root", "Folder", "Shared Stuff", "", 1),
      Folder("sharedcontacts", "shared", "ContactsFolder", "Shared Contacts", "", 0),
  });
}

using TFlag = bool TKvEWSFolderDialogDisplayTypes::*;

class FolderDialogStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    Server().Reset();
    S = std::make_unique<TKvEwsStandInSession>(TServerVersion::Exchange2016);
    (*S)->AdditionalMailboxes()->Add(U16(cShared));
    // Both mailboxes share one folder map, so their trees look alike. Tests tell the stores apart
    // by the mailbox named in the request text, by the combo box index or by the root caption.
    json LBox = {{"name", "U"}, {"folders", {{"msgfolderroot", {{"id", "root"}}}, {"inbox", {{"id", "inbox"}}}}}};
    Server().Command({{"op", "mailboxes"},
                      {"mailboxes", {{"u", LBox}, {cShared, LBox}}},
                      {"owner", "u"}});
    Server().Command({{"op", "storefind"}, {"folders", Tree()}});
    Server().Log(true);
    // The screen outlives a test, and StoresAndTheCursor leaves its own cursor on it.
    Screen()->SetCursor(crDefault);
  }
  void TearDown() override {
    // The form user and the factory are globals. A form user may capture locals of the test body
    // by reference, so it has to go even when an assertion ended the test early.
    SetFormUser(nullptr);
    CreateFolderDialog = nullptr;
    S.reset();
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  // A dialog with these flags set, loaded for AStore.
  TIntf<IKvEWSFolderDialog> Dialog(std::initializer_list<TFlag> AFlags, const String& AStore = u"root name") {
    // The returned interface keeps the form alive; the session is passed as a plain pointer and
    // stays with the fixture.
    TIntf<IKvEWSFolderDialog> D = Vcl::KvCreateFolderDialog((*S).get());
    // These flags are freed when this function returns while the dialog lives on, so the dialog
    // has to work from its own copy.
    std::unique_ptr<TKvEWSFolderDialogDisplayTypes, void (*)(TKvEWSFolderDialogDisplayTypes*)> T(
        New<TKvEWSFolderDialogDisplayTypes>(), [](TKvEWSFolderDialogDisplayTypes* P) { KvFree(P); });
    // A TFlag is a pointer to a bool member, which lets a test list flags as data instead of
    // setting them one by one.
    for (TFlag f : AFlags) (T.get()->*f) = true;
    D->SetFolderTypes(T.get());
    // Setting the store loads the tree, so the flags must be in place before it. The default "root
    // name" is no listed mailbox: the session's own one is loaded and the text becomes the root
    // caption.
    D->SetMsgStore(AStore);
    return D;
  }
  // Reaches the controls behind the interface. The result holds no reference, so it is valid only
  // as long as the caller keeps the interface.
  static TFrmKvEWSFolderDialog* Form(IKvEWSFolderDialog* D) { return dynamic_cast<TFrmKvEWSFolderDialog*>(D); }
  // The tree as "name(image)[+]" with children in braces; opened nodes only.
  static std::string Shape(TTreeNode* ANode) {
    // The plus is the node's HasChildren mark, not proof of loaded children: an unopened Archive
    // gives "Archive(3)+", and after opening it and 2025 "Archive(3)+{2025(3)+{Q1(3)}}".
    std::string s = N(ANode->Text) + "(" + std::to_string(ANode->ImageIndex) + ")" + (ANode->HasChildren ? "+" : "");
    if (ANode->Count() == 0) return s;
    s += "{";
    for (Integer i = 0; i < ANode->Count(); ++i) s += (i ? " " : "") + Shape(ANode->Item(i));
    return s + "}";
  }
  static std::string Shape(IKvEWSFolderDialog* D) {
    TTreeView* T = Form(D)->tvFolders;
    std::string s;
    // Top nodes would be joined without a separator; the tree has a single one, the store's root.
    for (Integer i = 0; i < T->TopCount(); ++i) s += Shape(T->TopItem(i));
    return s;
  }
  // Opens every node below ANode (each once), as a user would.
  static void OpenAll(TTreeNode* ANode) {
    // Expanding comes before Count is read, because the children are created by the opening
    // itself. The recursion ends at nodes that still have none.
    ANode->Expand();
    for (Integer i = 0; i < ANode->Count(); ++i) OpenAll(ANode->Item(i));
  }
  // Reading drains the log, so a second call straight after the first returns an empty string.
  // Some tests call it just to discard requests.
  std::string Operations() { return KvStandInOperations(KvStandInRequests()); }
  std::unique_ptr<TKvEwsStandInSession> S;
};

// Hears of the form's destruction.
class TWatcher : public TComponent {
 public:
  KV_CLASS(TWatcher, TComponent, u"FolderDialogStandInTest")
  using TComponent::TComponent;
  // Stays true once set; a test that watches several forms in turn clears it between them.
  bool Freed = false;

 protected:
  // The sender is not compared, so the flag says that some watched component went. Watch one form
  // at a time for a clear answer.
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove) Freed = true;
  }
};

TEST_F(FolderDialogStandIn, TheFlagsDecideWhichFoldersShowWithWhichImage) {
  using T = TKvEWSFolderDialogDisplayTypes;
  // Expected trees are in the notation of Shape, after all nodes were opened. Drafts and Junk
  // E-mail appear in no case, not even with all flags set. A special folder such as Inbox needs
  // ShowMessageFolders besides its own flag, and a child shows only if its parent does: Shared
  // Contacts is missing with ShowContactFolders alone because Shared Stuff is hidden.
  const struct {
    const char* Name;
    std::initializer_list<TFlag> Flags;
    const char* Tree;
  } cases[] = {
      {"none", {}, "root name(8)"},
      {"message folders",
       {&T::ShowMessageFolders},
       "root name(8)+{Archive(3)+{2025(3)+{Q1(3)}} Shared Stuff(3)}"},
      {"inbox", {&T::ShowMessageFolders, &T::ShowInbox},
       "root name(8)+{Inbox(4)+{Projects \xC3\xA4 \xF0\x9F\x93\x81(3)+{Alpha(3)} Receipts(3)} Archive(3)+{2025(3)+{Q1(3)}}"
       " Shared Stuff(3)}"},
      {"inbox without message folders", {&T::ShowInbox}, "root name(8)"},
      {"outbox", {&T::ShowMessageFolders, &T::ShowOutbox},
       "root name(8)+{Outbox(7) Archive(3)+{2025(3)+{Q1(3)}} Shared Stuff(3)}"},
      {"sent", {&T::ShowMessageFolders, &T::ShowSentItems},
       "root name(8)+{Sent Items(9) Archive(3)+{2025(3)+{Q1(3)}} Shared Stuff(3)}"},
      {"deleted", {&T::ShowMessageFolders, &T::ShowDeletedItems},
       "root name(8)+{Deleted Items(11)+{Old(3)} Archive(3)+{2025(3)+{Q1(3)}} Shared Stuff(3)}"},
      {"notes and journal", {&T::ShowMessageFolders, &T::ShowNotes, &T::ShowJournal},
       "root name(8)+{Notes(6) Journal(5) Archive(3)+{2025(3)+{Q1(3)}} Shared Stuff(3)}"},
      {"calendar", {&T::ShowCalendarFolders},
       "root name(8)+{Calendar(0) Team Calendar(0)}"},
      {"calendar and user folders", {&T::ShowCalendarFolders, &T::ShowMessageFolders},
       "root name(8)+{Calendar(0) Archive(3)+{2025(3)+{Q1(3)}} Team Calendar(0) Shared Stuff(3)}"},
      {"contacts below user folders", {&T::ShowContactFolders, &T::ShowMessageFolders},
       "root name(8)+{Contacts(2) Archive(3)+{2025(3)+{Q1(3)}} Shared Stuff(3)+{Shared Contacts(2)}}"},
      {"contacts", {&T::ShowContactFolders}, "root name(8)+{Contacts(2)}"},
      {"tasks", {&T::ShowTaskFolders}, "root name(8)+{Tasks(10)}"},
      {"search", {&T::ShowMessageFolders, &T::ShowSearchFolders},
       "root name(8)+{Search Folders(3)+{Unread Mail(3)} Archive(3)+{2025(3)+{Q1(3)}} Shared Stuff(3)}"},
      {"search folders need their parent", {&T::ShowSearchFolders}, "root name(8)"},
      {"all",
       {&T::ShowMessageFolders, &T::ShowCalendarFolders, &T::ShowContactFolders, &T::ShowSearchFolders,
        &T::ShowTaskFolders, &T::ShowInbox, &T::ShowOutbox, &T::ShowDeletedItems, &T::ShowSentItems, &T::ShowJournal,
        &T::ShowNotes},
       "root name(8)+{Inbox(4)+{Projects \xC3\xA4 \xF0\x9F\x93\x81(3)+{Alpha(3)} Receipts(3)} Outbox(7) Sent Items(9)"
       " Deleted Items(11)+{Old(3)} Calendar(0) Contacts(2) Tasks(10) Notes(6) Journal(5)"
       " Search Folders(3)+{Unread Mail(3)} Archive(3)+{2025(3)+{Q1(3)}} Team Calendar(0)"
       " Shared Stuff(3)+{Shared Contacts(2)}}"},
  };
  for (const auto& c : cases) {
    // Names the case in failure messages, as the EXPECT checks carry on with the next case.
    SCOPED_TRACE(c.Name);
    TIntf<IKvEWSFolderDialog> D = Dialog(c.Flags);
    TTreeView* LTree = Form(D.get())->tvFolders;
    ASSERT_EQ(LTree->TopCount(), 1);
    // Checked before OpenAll: the first level is loaded with the dialog, so the root arrives open
    // unless nothing may show below it.
    EXPECT_TRUE(LTree->TopItem(0)->Expanded() || LTree->TopItem(0)->Count() == 0);
    // The root stands for the store and has no folder data attached, unlike a folder the user can
    // choose.
    EXPECT_EQ(LTree->TopItem(0)->Data, nullptr);
    OpenAll(LTree->TopItem(0));
    EXPECT_EQ(Shape(D.get()), c.Tree);
    // Each node's three images agree.
    for (TTreeNode* n : LTree->AllNodes()) {
      EXPECT_EQ(n->SelectedIndex, n->ImageIndex);
      EXPECT_EQ(n->StateIndex, n->ImageIndex);
    }
    // Discards this case's requests so they don't pile up in the log.
    KvStandInRequests();
  }
}

TEST_F(FolderDialogStandIn, NodesLoadOneLevelWhenTheyOpen) {
  TIntf<IKvEWSFolderDialog> D = Dialog({&TKvEWSFolderDialogDisplayTypes::ShowMessageFolders});
  // Loading: the store, the root, its level once, then each row's folder
  // (the store makes a calendar folder's object with a second fetch).
  std::string LLoad = "GetFolder ConvertId ResolveNames GetFolder GetFolder FindFolder";
  // One fetch for each of the root's 15 children, plus a second for Calendar and Team Calendar.
  // Hidden folders are fetched too: 17 requests here, though just Archive and Shared Stuff show.
  for (int i = 0; i < 15 + 2; ++i) LLoad += " GetFolder";
  EXPECT_EQ(Operations(), LLoad);
  TTreeNode* LRoot = Form(D.get())->tvFolders->TopItem(0);
  TTreeNode* LArchive = LRoot->Child(u"Archive");
  ASSERT_TRUE(LArchive);
  // The mark comes from the reported child count, so the node can be opened although no child has
  // been loaded yet.
  EXPECT_TRUE(LArchive->HasChildren);
  EXPECT_EQ(LArchive->Count(), 0);
  // Opening: the folder again, its level, its one child.
  LArchive->Expand();
  EXPECT_EQ(Operations(), "GetFolder FindFolder GetFolder");
  EXPECT_TRUE(LArchive->Expanded());
  // Closing and opening again fetches nothing.
  LArchive->Collapse();
  LArchive->Expand();
  // The log was emptied by the previous read, so an empty string means the reopened node used the
  // children it already had.
  EXPECT_EQ(Operations(), "");
  // A folder whose children are all hidden loses its mark when opened.
  TTreeNode* LShared = LRoot->Child(u"Shared Stuff");
  ASSERT_TRUE(LShared);
  EXPECT_TRUE(LShared->HasChildren);
  LShared->Expand();
  // The same three requests as for Archive: that the one child is a contacts folder, hidden by
  // these flags, is known only after it was fetched.
  EXPECT_EQ(Operations(), "GetFolder FindFolder GetFolder");
  EXPECT_FALSE(LShared->HasChildren);
  // With no child added there is nothing to open, so the node stays closed as well as losing its
  // mark.
  EXPECT_FALSE(LShared->Expanded());
  // A child count of 0: no mark, and opening asks nothing.
  TTreeNode* LQ1 = LArchive->Child(u"2025");
  ASSERT_TRUE(LQ1);
  LQ1->Expand();
  // Drops the requests made by opening 2025, so the last check sees what opening Q1 causes.
  Operations();
  TTreeNode* LLeaf = LQ1->Child(u"Q1");
  ASSERT_TRUE(LLeaf);
  EXPECT_FALSE(LLeaf->HasChildren);
  LLeaf->Expand();
  EXPECT_EQ(Operations(), "");
}

TEST_F(FolderDialogStandIn, TheComponentDrivesTheFormAndTakesTheChoice) {
  // The component creates its form through this hook, so it must be set before Execute.
  CreateFolderDialog = &Vcl::KvCreateFolderDialog;
  // Has no owner and is freed by hand at the end, after the forms it watches are gone.
  TWatcher* W = New<TWatcher>(nullptr);
  std::unique_ptr<TKvEWSFolderDialog, void (*)(TKvEWSFolderDialog*)> C(New<TKvEWSFolderDialog>(nullptr),
                                                                       [](TKvEWSFolderDialog* P) { KvFree(P); });
  C->SetSession(S->get());
  C->SetTitle(U16("Ordner w\xC3\xA4hlen"));
  C->SetAllowSelectMsgStore(true);
  C->FolderTypes()->ShowMessageFolders = true;
  C->FolderTypes()->ShowInbox = true;
  C->SetMsgStore(u"u");
  // Filled while the form is up and compared after Execute. A failed ASSERT inside the lambda
  // leaves just the lambda, so the missing entries then show in that comparison.
  std::vector<std::string> LSeen;
  // Plays the user while Execute shows the form.
  SetFormUser([&](TForm* AForm) {
    auto* F = dynamic_cast<TFrmKvEWSFolderDialog*>(AForm);
    ASSERT_TRUE(F);
    AForm->FreeNotification(W);
    // Everything was set before the showing; the tree honours the flags.
    LSeen.push_back(N(F->Caption));
    LSeen.push_back(F->CmbBxMsgStores->Enabled ? "store selectable" : "store fixed");
    LSeen.push_back(N(F->CmbBxMsgStores->Text()) + " " + std::to_string(F->CmbBxMsgStores->ItemIndex()));
    // Equal flag but different objects: the form holds a copy, not the component's own instance.
    LSeen.push_back(F->GetFolderTypes()->ShowInbox && F->GetFolderTypes() != C->FolderTypes() ? "types copied" : "?");
    TTreeNode* LInbox = F->tvFolders->TopItem(0)->Child(u"Inbox");
    ASSERT_TRUE(LInbox);
    // Receipts does not exist as a node until Inbox has been opened.
    LInbox->Expand();
    F->tvFolders->ClickNode(LInbox->Child(u"Receipts"));
    LSeen.push_back(N(F->EdtFolderName->Text()));
    // The root changes nothing.
    F->tvFolders->ClickNode(F->tvFolders->TopItem(0));
    // Expected to read "Receipts" a second time: clicking the root keeps the earlier choice.
    LSeen.push_back(N(F->EdtFolderName->Text()));
    F->BtnOk->Click();
  });
  ASSERT_TRUE(C->Execute());
  EXPECT_EQ(LSeen, (std::vector<std::string>{"Ordner w\xC3\xA4hlen", "store selectable", "u 0", "types copied",
                                             "Receipts", "Receipts"}));
  EXPECT_EQ(N(C->MsgStore()), "u");
  EXPECT_EQ(N(C->FolderId().Id), "receipts");
  // The change key has the "CK-" prefix that Folder puts before the id, so id and key are shown to
  // travel together.
  EXPECT_EQ(N(C->FolderId().ChangeKey), "CK-receipts");
  EXPECT_EQ(N(C->FolderName()), "Receipts");
  // The component's reference was the last: the form is gone.
  EXPECT_TRUE(W->Freed);
  // Cancel: nothing changes.
  W->Freed = false;
  SetFormUser([&](TForm* AForm) {
    AForm->FreeNotification(W);
    AForm->KeyDown(VK_ESCAPE);
  });
  EXPECT_FALSE(C->Execute());
  EXPECT_TRUE(W->Freed);
  EXPECT_EQ(N(C->FolderId().Id), "receipts");
  // OK without a selection: an empty id and name.
  SetFormUser([](TForm* AForm) { AForm->KeyDown(VK_RETURN); });
  // The component still holds "receipts" from the first run, so the empty values below prove that
  // OK overwrites an old choice even when nothing was picked.
  ASSERT_TRUE(C->Execute());
  EXPECT_EQ(C->FolderId().Id, u"");
  EXPECT_EQ(C->FolderId().ChangeKey, u"");
  EXPECT_EQ(C->FolderName(), u"");
  // Only a custom session makes a form.
  std::unique_ptr<TKvEWSBaseSession, void (*)(TKvEWSBaseSession*)> P(New<TKvEWSBaseSession>(nullptr),
                                                                     [](TKvEWSBaseSession* X) { KvFree(X); });
  // The base session class is not enough for the form, and the factory answers with a cast
  // exception rather than a null result.
  try {
    Vcl::KvCreateFolderDialog(P.get());
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidCast& E) {
    EXPECT_EQ(N(E.Message()), "Invalid class typecast");
  }
  W->Free();
  KvStandInRequests();
}

TEST_F(FolderDialogStandIn, TheFormCountsItsReferences) {
  TIntf<IKvEWSFolderDialog> D = Vcl::KvCreateFolderDialog((*S).get());
  TFrmKvEWSFolderDialog* F = Form(D.get());
  EXPECT_EQ(F->RefCount(), 1);
  // Without an owner, the form's lifetime rests on its reference count alone.
  EXPECT_EQ(F->Owner(), nullptr);
  EXPECT_EQ(N(F->Caption), "Select a folder...");
  TWatcher* W = New<TWatcher>(nullptr);
  F->FreeNotification(W);
  {
    // The inner scope drops this reference again, so D holds the last one from here on.
    TIntf<IKvEWSFolderDialog> LSecond = D;
    EXPECT_EQ(F->RefCount(), 2);
  }
  // Freed with references left: the error, and the form stays.
  try {
    // D still refers to the form. The refusal must come before anything is torn down, since the
    // title is read through D afterwards.
    F->Free();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(N(E.ClassName()), "Exception");
    EXPECT_EQ(N(E.Message()), "An instance of TFrmKvEWSFolderDialog is destroyed while it's refcount is not 0!");
  }
  EXPECT_FALSE(W->Freed);
  EXPECT_EQ(N(D->GetTitle()), "Select a folder...");
  // Releasing the last reference destroys the form at once, which the watcher reports on the next
  // line.
  D = nullptr;
  EXPECT_TRUE(W->Freed);
  W->Free();
}

TEST_F(FolderDialogStandIn, ReloadingSelectsTheChosenFolderAgain) {
  TIntf<IKvEWSFolderDialog> D = Dialog({&TKvEWSFolderDialogDisplayTypes::ShowMessageFolders});
  TFrmKvEWSFolderDialog* F = Form(D.get());
  F->Show();
  TTreeNode* LArchive = F->tvFolders->TopItem(0)->Child(u"Archive");
  F->tvFolders->ClickNode(LArchive);
  EXPECT_EQ(N(D->GetFolderId().Id), "archive");
  EXPECT_EQ(N(D->GetFolderName()), "Archive");
  // Another unlisted name, so the same mailbox is loaded again under a new caption. The node must
  // be looked up afresh, as the old pointer belongs to the tree before the reload.
  D->SetMsgStore(u"again");
  TTreeNode* LNew = F->tvFolders->TopItem(0)->Child(u"Archive");
  ASSERT_TRUE(LNew);
  // No click happened since the reload: the form restored the selection from the chosen folder.
  EXPECT_TRUE(LNew->Selected());
  EXPECT_EQ(N(F->tvFolders->TopItem(0)->Text), "again");
  EXPECT_EQ(N(F->EdtFolderName->Text()), "Archive");
  KvStandInRequests();
}

TEST_F(FolderDialogStandIn, StoresAndTheCursor) {
  TIntf<IKvEWSFolderDialog> D = Dialog({&TKvEWSFolderDialogDisplayTypes::ShowMessageFolders}, U16(cShared));
  TFrmKvEWSFolderDialog* F = Form(D.get());
  // The session's stores, its own first.
  ASSERT_EQ(F->CmbBxMsgStores->Items()->Count(), 2);
  EXPECT_EQ(N(F->CmbBxMsgStores->Items()->Strings(0)), "u");
  EXPECT_EQ(N(F->CmbBxMsgStores->Items()->Strings(1)), cShared);
  EXPECT_EQ(F->CmbBxMsgStores->ItemIndex(), 1);
  EXPECT_EQ(N(D->GetMsgStore()), cShared);
  // The other store is asked as that mailbox.
  const auto LShared = KvStandInRequests();
  ASSERT_FALSE(LShared.empty());
  // The second part of a logged entry is the request text; the mailbox address in it shows whose
  // store was asked.
  EXPECT_NE(LShared[0].second.find(cShared), std::string::npos) << LShared[0].second;
  // A name that is not listed: no selection, the own mailbox, the given name.
  D->SetMsgStore(u"nobody@example.test");
  // GetMsgStore follows the list, so with no item selected it returns an empty string, while the
  // root still shows the name that was given.
  EXPECT_EQ(F->CmbBxMsgStores->ItemIndex(), -1);
  EXPECT_EQ(D->GetMsgStore(), u"");
  EXPECT_EQ(N(F->tvFolders->TopItem(0)->Text), "nobody@example.test");
  const auto LOwn = KvStandInRequests();
  ASSERT_FALSE(LOwn.empty());
  EXPECT_EQ(LOwn[0].second.find(cShared), std::string::npos) << LOwn[0].second;
  // The user picks another store: the tree is rebuilt, the root keeps its caption.
  F->Show();
  F->CmbBxMsgStores->Select(1);
  EXPECT_NE(KvStandInOperations(KvStandInRequests()).find("FindFolder"), std::string::npos);
  EXPECT_EQ(N(F->tvFolders->TopItem(0)->Text), "nobody@example.test");
  EXPECT_NE(F->tvFolders->TopItem(0)->Count(), 0);
  // The hourglass while loading; the previous cursor after, also when a fetch raises.
  Screen()->SetCursor(crArrow);
  Screen()->CursorHistory.clear();
  F->CmbBxMsgStores->Select(0);
  EXPECT_EQ(Screen()->CursorHistory, (std::vector<TCursor>{crHourGlass, crArrow}));
  // Zero means that each BeginUpdate on the tree was matched by an EndUpdate; otherwise the tree
  // would stay frozen.
  EXPECT_EQ(F->tvFolders->UpdateCount(), 0);
  // The store is open already: the first request is the root's fetch.
  Server().Command({{"op", "mailboxes"},
                    {"mailboxes", {{"u", {{"name", "U"}, {"folders", json::object()}}}}},
                    {"owner", "u"},
                    {"fail", {{"GetFolder", "ErrorAccessDenied"}}}});
  Screen()->CursorHistory.clear();
  try {
    // Index 0 is selected already; choosing it again still loads the tree anew.
    F->CmbBxMsgStores->Select(0);
    ADD_FAILURE() << "no exception";
  } catch (const EEWSException& E) {
    EXPECT_EQ(N(E.EWSErrorCode()), "ErrorAccessDenied");
  }
  EXPECT_EQ(Screen()->Cursor(), crArrow);
  // The same two steps as in the successful load: the exception reaches the caller, yet the cursor
  // and the tree's update count are restored on the way out.
  EXPECT_EQ(Screen()->CursorHistory, (std::vector<TCursor>{crHourGlass, crArrow}));
  EXPECT_EQ(F->tvFolders->UpdateCount(), 0);
  KvStandInRequests();
}

}  // namespace
