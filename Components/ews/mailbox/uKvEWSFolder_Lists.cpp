#include "uKvEWSFolder_Lists.h"

#include "uKvEWS.h"
#include "uKvEWSClasses.h"
#include "uKvEWSTexts.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSFolders, u"uKvEWSFolder")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSItems, u"uKvEWSFolder")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSCalendarView, u"uKvEWSFolder")

namespace {

TItemId IdOf(IKvDOMElement* ARow, const String& AName) {
  TIntf<IKvDOMElement> LId = ARow->ElementByName(AName, TKvDOMSelectOptions{soRaise, soCaseSensitive, soLocalName});
  TItemId R;
  R.Id = LId->GetAttrib(u"Id");
  if (LId->HasAttribute(u"ChangeKey", TKvDOMSelectOptions{soCaseSensitive, soQualifiedName}))
    R.ChangeKey = LId->GetAttrib(u"ChangeKey");
  return R;
}

void WritePageView(TKvDOMElement* AView, Integer AMax, Integer AOffset) {
  AView->SetAttribute(u"MaxEntriesReturned", KvIntToXML(AMax));
  AView->SetAttribute(u"Offset", KvIntToXML(AOffset));
  AView->SetAttribute(u"BasePoint", u"Beginning");
}

}  // namespace

void KvEWSWriteParentFolderId(TKvEWSObject* AObject, TKvDOMElement* AParentFolderIds, const TItemId& AId) {
  TKvEWSBaseSession* LSession = AObject->Session();
  if (!LSession) throw Exception(_cKvEWSNoActiveSession);
  if (!LSession->InheritsFrom(TKvEWSCustomSession::StaticClass())) throw EInvalidCast(u"Invalid class typecast");
  const TServerVersion LVersion = static_cast<TKvEWSCustomSession*>(LSession)->ServerVersion();
  TKvDOMElement* LId = AParentFolderIds->AddElement(u"t:FolderId");
  LId->SetAttribute(u"Id", AId.Id);
  if (LVersion > TServerVersion::Exchange2013) LId->SetAttribute(u"ChangeKey", AId.ChangeKey);
}

// ---------------------------------------------------------------------------

TKvEWSFolders::TKvEWSFolders(TComponent* ACreator, const TItemId& AParentFolderId)
    : TKvEWSTable(ACreator, true), FParentFolderId(AParentFolderId) {}

HRESULT TKvEWSFolders::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSFolders>(this, AIID, AObj)) return S_OK;
  return TKvEWSTable::QueryInterface(AIID, AObj);
}

TSetFolderFieldType TKvEWSFolders::FolderFieldType() {
  return TKvXMLDeserializer::TextToValue<TSetFolderFieldType>(CurrentRowElement()->GetLocalName());
}

TItemId TKvEWSFolders::GetItemId() { return IdOf(CurrentRowElement(), u"FolderId"); }

void TKvEWSFolders::GetNextPage() {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:FindFolder", String());
  TKvDOMElement* LFind = R->GetRequest();
  LFind->SetAttribute(u"Traversal", u"Shallow");
  LFind->AddElement(u"m:FolderShape")->AddElement(u"t:BaseShape")->SetNodeValue(u"AllProperties");
  WritePageView(LFind->AddElement(u"m:IndexedPageFolderView"), MaxEntriesPerPage(), PageOffset());
  KvEWSWriteParentFolderId(this, LFind->AddElement(u"m:ParentFolderIds"), FParentFolderId);
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
  TIntf<IKvDOMElement> LFolders = LMessage->SelectSingleElement(u"RootFolder/Folders", cKvEWSAnswer);
  SetData(New<TEwsArrayOfFolders>(LFolders.get()));
}

// ---------------------------------------------------------------------------

TKvEWSItems::TKvEWSItems(TComponent* ACreator, const TItemId& AParentFolderId)
    : TKvEWSTable(ACreator, true), FParentFolderId(AParentFolderId) {}

HRESULT TKvEWSItems::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSItems>(this, AIID, AObj)) return S_OK;
  return TKvEWSTable::QueryInterface(AIID, AObj);
}

TItemId TKvEWSItems::GetItemId() { return IdOf(CurrentRowElement(), u"ItemId"); }

void TKvEWSItems::GetNextPage() {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:FindItem", String());
  TKvDOMElement* LFind = R->GetRequest();
  LFind->SetAttribute(u"Traversal", u"Shallow");
  TKvDOMElement* LShape = LFind->AddElement(u"m:ItemShape");
  TKvEWSFields* LFields = Fields();
  const Integer LCount = LFields->Count();
  if (LCount == 0) {
    LShape->AddElement(u"t:BaseShape")->SetNodeValue(u"Default");
  } else {
    LShape->AddElement(u"t:BaseShape")->SetNodeValue(u"IdOnly");
    TKvDOMElement* LProps = LShape->AddElement(u"t:AdditionalProperties");
    // Extended, then plain (the id comes with IdOnly), then indexed URIs.
    for (TKvEWSFieldDefType LPass : {TKvEWSFieldDefType::fdtExtendedField, TKvEWSFieldDefType::fdtField,
                                     TKvEWSFieldDefType::fdtIndexedField})
      for (Integer i = 0; i < LCount; ++i) {
        TKvEWSField* F = LFields->FindItem(TValue::From<Integer>(i));
        if (!F || F->URIType() != LPass) continue;
        if (LPass == TKvEWSFieldDefType::fdtField && F->Name() == u"PR_ITEMID") continue;
        F->AddEWS(LProps);
      }
    // The id alone: the schema refuses an empty list, and IdOnly has it.
    if (!LProps->HasChildElements()) LShape->RemoveElement(LProps);
  }
  auto* LRange = dynamic_cast<IKvEWSCalendarViewRange*>(GetCreatedBy());
  const bool LCalendar = LRange && InheritsFrom(TKvEWSCalendarView::StaticClass()) &&
                         LRange->CalendarViewEndDate() > LRange->CalendarViewStartDate() &&
                         LRange->CalendarViewMaxItemsReturned() > 0;
  if (LCalendar) {
    TKvDOMElement* LView = LFind->AddElement(u"m:CalendarView");
    LView->SetAttribute(u"MaxEntriesReturned", KvIntToXML(LRange->CalendarViewMaxItemsReturned()));
    LView->SetAttribute(u"StartDate", KvDateTimeToXML(LRange->CalendarViewStartDate(), tzfNA));
    LView->SetAttribute(u"EndDate", KvDateTimeToXML(LRange->CalendarViewEndDate(), tzfNA));
  } else {
    WritePageView(LFind->AddElement(u"m:IndexedPageItemView"), MaxEntriesPerPage(), PageOffset());
  }
  if (IKvEWSRestriction* LRestriction = Restriction())
    KvEWSWriteRestriction(LRestriction, LFind->AddElement(u"m:Restriction"));
  KvEWSWriteParentFolderId(this, LFind->AddElement(u"m:ParentFolderIds"), FParentFolderId);
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
  // No Items element: an empty page, not an error.
  TIntf<IKvDOMElement> LItems =
      LMessage->SelectSingleElement(u"RootFolder/Items", TKvDOMSelectOptions{soCreate, soCaseInsensitive, soLocalName});
  SetData(New<TEwsArrayOfRealItems>(LItems.get()));
}

// ---------------------------------------------------------------------------

TKvEWSCalendarView::TKvEWSCalendarView(TComponent* ACreator, const TItemId& AParentFolderId)
    : TKvEWSItems(ACreator, AParentFolderId) {
  SetPagedDataSupported(false);
}

}  // namespace Korvane
