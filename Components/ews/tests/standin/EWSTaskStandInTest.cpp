// Tasks against the stand-in's item store: a new task at zero percent, the
// enumeration texts, the fields of a loaded task and their fetch by the
// task's own field URIs, and the due date held back before Exchange2013 and
// sent by a second save; every request validated.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "EWSItemStandIn.h"
#include "uKvDateTimeUtils.h"
#include "uKvEWSClasses.h"
#include "uKvEWSFolder.h"
#include "uKvEWSMessage_Task.h"
#include "uKvEWSMsgStore.h"
#include "uKvXMLUtils.h"

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }
bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const EEWSException& E) {
    return N(E.ClassName()) + ": " + N(E.Message()) + " [" + N(E.EWSErrorCode()) + "]";
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

const std::string cOwner = "owner@example.test";

class EWSTaskStandIn : public ::testing::Test {
 protected:
  void TearDown() override {
    S.reset();
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  void Start(TServerVersion AVersion, const json& AFails = json::array()) {
    S.reset();
    Server().Reset();
    S = std::make_unique<TKvEwsStandInSession>(AVersion);
    Server().Command({{"op", "mailboxes"},
                      {"mailboxes", {{cOwner, {{"name", "Owner"}, {"folders", {{"tasks", {{"id", "F-tasks"}}}}}}}}},
                      {"owner", cOwner}});
    Server().Command({{"op", "store"}, {"fail", AFails}});
    Server().Log(true);
  }
  std::string Stored(const TItemId& AId) {
    json r = Server().Command({{"op", "store"}, {"get", N(AId.Id)}});
    return r["item"].is_null() ? "" : r["item"].get<std::string>();
  }
  TKvStandInRequests Requests() { return KvStandInRequests(); }
  static std::string Operations(const TKvStandInRequests& ARequests) { return KvStandInOperations(ARequests); }
  TIntf<IKvEWSMsgStore> Store() { return TIntf<IKvEWSMsgStore>(New<TKvEWSMsgStore>(S->get(), U(cOwner))); }
  // A new task made by the tasks folder.
  TIntf<IKvEWSTask> NewTask(const String& ASubject) {
    TIntf<IKvEWSFolder> F = Store()->GetFolder(TDistinguishedFolderIdName::dfintasks, u"");
    TIntf<IKvEWSTask> T = KvQueryIntf<IKvEWSTask>(F->CreateItem(TItemType::tTask));
    EXPECT_TRUE(T);
    T->SetSubject(ASubject);
    Requests();
    return T;
  }
  static std::string Template(IKvEWSTask* ATask) {
    auto* t = static_cast<TKvEWSTask*>(KvQueryIntf<IKvObject>(TIntf<IKvEWSTask>(ATask))->Implementor());
    return N(KvQueryIntf<IKvDOMDocument>(t->ItemDocument())->GetRootNode()->GetXML());
  }
  static std::string ClassOf(IInterface* AItem) {
    return N(KvQueryIntf<IKvObject>(TIntf<IInterface>(AItem))->Implementor()->ClassName());
  }
  std::unique_ptr<TKvEwsStandInSession> S;
};

TDateTime When(Word d, Word h) { return TDateTime(EncodeDate(2024, 3, d) + EncodeTime(h, 30, 15, 0)); }

// A date that went to UTC text and back keeps its millisecond, not its last bits.
constexpr double COneMs = 1.0 / 86400000;

TEST_F(EWSTaskStandIn, ANewTaskIsATaskAtZeroPercentAndEachEnumerationGoesAsItsText) {
  const TTaskStatus CStatus[] = {TTaskStatus::tsNotStarted, TTaskStatus::tsInProgress, TTaskStatus::tsCompleted,
                                 TTaskStatus::tsWaitingOnOthers, TTaskStatus::tsDeferred, TTaskStatus::tsNotStarted};
  const char* CStatusText[] = {"NotStarted", "InProgress", "Completed", "WaitingOnOthers", "Deferred", "NotStarted"};
  const TTaskDelegateState CStates[] = {TTaskDelegateState::tdsNoMatch, TTaskDelegateState::tdsOwnNew,
                                        TTaskDelegateState::tdsOwned, TTaskDelegateState::tdsAccepted,
                                        TTaskDelegateState::tdsDeclined, TTaskDelegateState::tdsMax};
  const char* CStateText[] = {"NoMatch", "OwnNew", "Owned", "Accepted", "Declined", "Max"};
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    {
      TIntf<IKvEWSTask> T = NewTask(u"untouched");
      EXPECT_EQ(ClassOf(T.get()), "TKvEWSTask");
      EXPECT_TRUE(Has(Template(T.get()), "<t:Task><t:Subject>untouched</t:Subject><t:PercentComplete>0</t:PercentComplete></t:Task>"))
          << Template(T.get());
      EXPECT_EQ(T->GetPercentComplete(), 0.0);
      T->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "CreateItem GetItem");
      EXPECT_TRUE(Has(R[0].second, "<t:PercentComplete>0</t:PercentComplete>")) << R[0].second;
      EXPECT_EQ(Server().Command({{"op", "mailbox"}, {"folder", "F-tasks"}})["items"], json::array({N(T->GetID().Id)}));
    }
    for (size_t i = 0; i < std::size(CStates); ++i) {
      SCOPED_TRACE(CStateText[i]);
      TIntf<IKvEWSTask> T = NewTask(u"Aufgabe \u00FC");
      T->SetStatus(CStatus[i]);
      T->SetDelegationState(CStates[i]);
      T->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "CreateItem GetItem");
      EXPECT_TRUE(Has(R[0].second, std::string("<t:Status>") + CStatusText[i] + "</t:Status>")) << R[0].second;
      EXPECT_TRUE(Has(R[0].second, std::string("<t:DelegationState>") + CStateText[i] + "</t:DelegationState>"))
          << R[0].second;
      // Read back from the stored task.
      EXPECT_EQ(T->GetStatus(), CStatus[i]);
      EXPECT_EQ(T->GetDelegationState(), CStates[i]);
    }
  }
}

TEST_F(EWSTaskStandIn, AStoredTasksFieldsAndAPercentageRoundTrip) {
  Start(TServerVersion::Exchange2016);
  Server().Command(
      {{"op", "storefind"},
       {"items", json::array({{{"folder", "F-tasks"},
                               {"xml",
                                "<t:Task><t:ItemId Id=\"AAMkTask\" ChangeKey=\"CK0\"/><t:Subject>T</t:Subject>"
                                "<t:Companies><t:String>K\xC3\xB6rvane AG</t:String><t:String>B</t:String></t:Companies>"
                                "<t:Contacts><t:String>Zo\xC3\xAB</t:String></t:Contacts>"
                                "<t:IsRecurring>true</t:IsRecurring><t:Owner>Ann \xC3\x96wner</t:Owner>"
                                "<t:PercentComplete>12.25</t:PercentComplete>"
                                "<t:Status>WaitingOnOthers</t:Status></t:Task>"}}})}});
  Server().Log(true);
  TIntf<IKvEWSItem> I = Store()->GetItem(TItemId{u"AAMkTask", u"CK0"});
  EXPECT_EQ(ClassOf(I.get()), "TKvEWSTask");
  TIntf<IKvEWSTask> T = KvQueryIntf<IKvEWSTask>(I);
  ASSERT_TRUE(T);
  EXPECT_EQ(N(T->GetTaskOwner()), "Ann Öwner");
  ASSERT_EQ(T->GetCompanies()->String_()->Count(), 2);
  EXPECT_EQ(N(T->GetCompanies()->String_()->GetItem(0)), "Körvane AG");
  EXPECT_EQ(N(T->GetCompanies()->String_()->GetItem(1)), "B");
  ASSERT_EQ(T->GetContacts()->String_()->Count(), 1);
  EXPECT_EQ(N(T->GetContacts()->String_()->GetItem(0)), "Zoë");
  EXPECT_TRUE(T->GetIsRecurring());
  EXPECT_EQ(T->GetPercentComplete(), 12.25);
  EXPECT_EQ(T->GetStatus(), TTaskStatus::tsWaitingOnOthers);
  Requests();
  T->SetPercentComplete(37.5);
  T->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"task:PercentComplete\" />")) << R[0].second;
  EXPECT_TRUE(Has(R[0].second, "<t:PercentComplete>37.5</t:PercentComplete>")) << R[0].second;
  EXPECT_EQ(T->GetPercentComplete(), 37.5);
  EXPECT_TRUE(Has(Stored(T->GetID()), "<t:PercentComplete>37.5</t:PercentComplete>"));
}

TEST_F(EWSTaskStandIn, MissingFieldsAreFetchedByTheTasksFieldURIs) {
  struct TCase {
    const char* Field;
    const char* Answer;
    std::string (*Read)(IKvEWSTask*);
    const char* Expected;
  };
  const TCase CCases[] = {
      {"Status", "Deferred", [](IKvEWSTask* T) { return std::to_string(static_cast<int>(T->GetStatus())); }, "4"},
      {"Owner", "Zo\xC3\xAB", [](IKvEWSTask* T) { return N(T->GetTaskOwner()); }, "Zoë"},
      {"PercentComplete", "50", [](IKvEWSTask* T) { return std::to_string(T->GetPercentComplete()); }, "50.000000"},
      {"Companies", "<t:String>C</t:String>", [](IKvEWSTask* T) { return N(T->GetCompanies()->String_()->GetItem(0)); },
       "C"},
      {"Mileage", "12 km", [](IKvEWSTask* T) { return N(T->GetMileage()); }, "12 km"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    for (const TCase& c : CCases) {
      SCOPED_TRACE(std::string(c.Field) + " at " + N(KvEWSValueToText(v)));
      Start(v);
      const std::string LId = std::string("AAMk") + c.Field;
      Server().Rules(cKvEwsStandInPath,
                     json::array({KvGetItemRule(
                         LId, json::array({KvItemsAnswer("<t:Task><t:ItemId Id=\"" + LId + "\" ChangeKey=\"CK1\"/></t:Task>"),
                                           KvItemsAnswer("<t:Task><t:ItemId Id=\"" + LId + "\" ChangeKey=\"CK1\"/><t:" +
                                                         c.Field + ">" + c.Answer + "</t:" + c.Field + "></t:Task>")}))}));
      TIntf<IKvEWSTask> T(New<TKvEWSTask>(S->get(), TItemId{U(LId), u"CK1"}));
      Requests();
      EXPECT_EQ(c.Read(T.get()), c.Expected);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "GetItem");
      EXPECT_TRUE(Has(R[0].second, std::string("<t:FieldURI FieldURI=\"task:") + c.Field + "\"")) << R[0].second;
    }
  }
}

TEST_F(EWSTaskStandIn, TheDueDateOfANewTaskIsHeldBackBeforeExchange2013AndSentBySecondSave) {
  struct TCase {
    TServerVersion Version;
    bool Held;
  };
  const TCase CCases[] = {{TServerVersion::Exchange2010, true},
                          {TServerVersion::Exchange2010_SP2, true},
                          {TServerVersion::Exchange2013, false},
                          {TServerVersion::Exchange2013_SP1, false}};
  const TDateTime LDue = When(14, 16);
  for (const TCase& c : CCases) {
    SCOPED_TRACE(N(KvEWSValueToText(c.Version)));
    Start(c.Version);
    TIntf<IKvEWSTask> T = NewTask(u"f\u00E4llig");
    T->SetDueDate(LDue);
    EXPECT_NEAR(T->GetDueDate(), LDue, COneMs);
    EXPECT_EQ(Has(Template(T.get()), "DueDate"), !c.Held) << Template(T.get());
    T->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), c.Held ? "CreateItem GetItem UpdateItem GetItem" : "CreateItem GetItem");
    EXPECT_EQ(Has(R[0].second, "DueDate"), !c.Held) << R[0].second;
    if (c.Held) {
      EXPECT_TRUE(Has(R[2].second, "<t:SetItemField><t:FieldURI FieldURI=\"task:DueDate\" /><t:Task><t:DueDate>"))
          << R[2].second;
    }
    EXPECT_FALSE(T->GetIsNewItem());
    EXPECT_TRUE(Has(Stored(T->GetID()), "<t:DueDate>2024-03-14T"));
    EXPECT_NEAR(T->GetDueDate(), LDue, COneMs);
    // Stored, the date is the task's field on every version.
    T->SetDueDate(When(15, 9));
    T->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    EXPECT_NEAR(T->GetDueDate(), When(15, 9), COneMs);
  }
}

TEST_F(EWSTaskStandIn, ATaskWithoutADueDateIsSavedOnceAndAFailedSecondSaveLeavesTheDateForTheNext) {
  for (TServerVersion v : {TServerVersion::Exchange2010, TServerVersion::Exchange2010_SP2}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v, json::array({{{"operation", "UpdateItem"}, {"at", 1}, {"code", "ErrorInternalServerTransientError"}}}));
    TIntf<IKvEWSTask> A = NewTask(u"ohne Datum");
    A->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "CreateItem GetItem");
    EXPECT_FALSE(Has(R[0].second, "DueDate")) << R[0].second;
    EXPECT_FALSE(Has(Stored(A->GetID()), "DueDate"));

    TIntf<IKvEWSTask> T = NewTask(u"mit Datum");
    T->SetDueDate(When(20, 8));
    EXPECT_EQ(Raised([&] { T->SaveChanges(TKvEWSSaveOption::soAutoResolve); }),
              "EEWSException: Scripted failure (ErrorInternalServerTransientError). [ErrorInternalServerTransientError]");
    EXPECT_EQ(Operations(Requests()), "CreateItem GetItem UpdateItem");
    EXPECT_FALSE(T->GetIsNewItem());
    const std::string LStored = Stored(T->GetID());
    EXPECT_NE(LStored, "");
    EXPECT_FALSE(Has(LStored, "DueDate")) << LStored;
    EXPECT_NEAR(T->GetDueDate(), When(20, 8), COneMs);
    T->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "FieldURI=\"task:DueDate\"")) << R[0].second;
    EXPECT_TRUE(Has(Stored(T->GetID()), "<t:DueDate>2024-03-20T"));
    EXPECT_NEAR(T->GetDueDate(), When(20, 8), COneMs);
  }
}

}  // namespace
