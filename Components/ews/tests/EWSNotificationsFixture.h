// Streaming notifications without the folder-events component: folders that
// are only an id and a store address, an owner that records the envelopes
// its listeners hand it, and the texts of streamed envelopes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "uKvEWSNotifications.h"
#include "uKvXMLDOM.h"

namespace Korvane {

// A folder as the bookkeeping sees it: its id. Nothing else is asked of it.
class TKvTestEventFolder : public TInterfacedObject, public virtual IKvEWSFolder {
 public:
  KV_CLASS(TKvTestEventFolder, TInterfacedObject, u"EWSNotificationsFixture")
  TKvTestEventFolder(const String& AId, const String& AChangeKey) : FId(TItemId::Create(AId, AChangeKey)) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSFolder>(this, AIID, AObj)) return S_OK;
    if (KvGetInterface<IKvEWSPropObject>(this, AIID, AObj)) return S_OK;
    if (KvGetInterface<IKvEWSObject>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  TItemId GetID() override { return FId; }
  TComponent* GetCreatedBy() override { return nullptr; }
  TKvEWSProperties* GetProperties() override { return nullptr; }
  void DisplayProperties() override {}
  TKvEWSProperty* PropertyByName(const TKvEWSPropDef&) override { return nullptr; }
  bool HasProperty(const TKvEWSPropDef&) override { return false; }
  TIntf<IKvEWSObject> GetMsgStore() override { return {}; }
  TItemId GetParentFolderId() override { return {}; }
  TSetFolderFieldType GetFolderFieldType() override { return {}; }
  Integer GetChildFolderCount() override { return 0; }
  String GetDisplayName() override { return FId.Id; }
  TEwsEffectiveRights* GetEffectiveRights() override { return nullptr; }
  Integer GetTotalCount() override { return 0; }
  Integer GetUnreadCount() override { return 0; }
  void SetDisplayName(const String&) override {}
  TIntf<IKvEWSFolders> GetSubFolders() override { return {}; }
  TItemId CreateFolder(TSetFolderFieldType, const String&) override { return {}; }
  void EmptyFolder(TKvEWSFolderDeleteType, bool) override {}
  void DeleteFolder(const TItemId&, TKvEWSFolderDeleteType) override {}
  void SaveChanges() override {}
  TIntf<IKvEWSItems> GetItems() override { return {}; }
  TIntf<IKvEWSItem> GetItem(const TItemId&) override { return {}; }
  TIntf<IKvEWSItem> CreateItem(TItemType) override { return {}; }
  TItemId CopyItem(TEwsItemId*, TEwsFolderId*) override { return {}; }
  TItemId CopyItem(const TItemId&, const TItemId&) override { return {}; }
  TItemId MoveItem(TEwsItemId*, TEwsFolderId*) override { return {}; }
  TItemId MoveItem(const TItemId&, const TItemId&) override { return {}; }
  void DeleteItem(TEwsItemId*, TKvEWSFolderDeleteType) override {}
  void DeleteItem(const TItemId&, TKvEWSFolderDeleteType) override {}
  TItemId ImportItem(const String&, Word, TKvEWSMessageFlags) override { return {}; }
  TItemId ImportItem(TStream*, TKvEWSMessageFlags) override { return {}; }

  TItemId FId;
};

inline TIntf<IKvEWSFolder> KvTestEventFolder(const String& AId, const String& AChangeKey = u"ck") {
  return TIntf<IKvEWSFolder>(static_cast<IKvEWSFolder*>(New<TKvTestEventFolder>(AId, AChangeKey)));
}

// The component as its listeners see it: it records the id of every
// notification's first item of each envelope it is handed ("-" for an
// envelope without one), and may raise while it reads one.
class TKvTestFolderEvents : public TKvEWSSingleStoreFolderEvents {
 public:
  KV_CLASS(TKvTestFolderEvents, TKvEWSSingleStoreFolderEvents, u"EWSNotificationsFixture")
  using TKvEWSSingleStoreFolderEvents::TKvEWSSingleStoreFolderEvents;
  // The ids the tests set were never subscribed: nothing to end on the server.
  ~TKvTestFolderEvents() override {
    for (TKvEWSEventGroup* G : EventGroups()->Groups())
      for (Integer i = 0; i < G->Count(); ++i) G->Items(i)->SetSubscriptionId(String());
  }

  void UseSession(TKvEWSBaseSession* ASession) { SetSessionWrapper(New<TKvSessionWrapper>(ASession)); }
  TKvEWSEventSubscriptionClass EventSubscriptionClass() const override {
    return SubscriptionClass ? SubscriptionClass : TKvEWSSingleStoreFolderEvents::EventSubscriptionClass();
  }
  void ProcessEvents(IKvDOMDocument* ADocument) override {
    std::string LId = "-";
    const std::string LXml = KvTestN(ADocument->GetRootNode()->GetXML());
    const size_t LAt = LXml.find("ItemId Id=\"");
    if (LAt != std::string::npos) LId = LXml.substr(LAt + 11, LXml.find('"', LAt + 11) - LAt - 11);
    std::lock_guard L(FLock);
    FIds.push_back(LId);
    if (!RaiseOn.empty() && LId == RaiseOn) throw Exception(u"the reader failed");
  }
  // The recorded ids, space-separated.
  std::string Ids() {
    std::lock_guard L(FLock);
    std::string R;
    for (auto& s : FIds) R += (R.empty() ? "" : " ") + s;
    return R;
  }
  size_t Count() {
    std::lock_guard L(FLock);
    return FIds.size();
  }
  void ClearIds() {
    std::lock_guard L(FLock);
    FIds.clear();
  }

  TClass SubscriptionClass = nullptr;
  std::string RaiseOn;

 private:
  std::mutex FLock;
  std::vector<std::string> FIds;
};

inline constexpr const char* cKvTestSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";

// A GetStreamingEvents envelope with one notification of a new mail whose
// item id is AId (AText goes into the item's change key, as it is).
inline std::string KvTestEventEnvelope(const std::string& AId, const std::string& AText = "ck",
                                       const std::string& APrefix = "soap") {
  const std::string p = APrefix.empty() ? "" : APrefix + ":";
  const std::string x = APrefix.empty() ? "xmlns" : "xmlns:" + APrefix;
  return "<" + p + "Envelope " + x + "=\"" + cKvTestSoapNs + "\"><" + p +
         "Body><m:GetStreamingEventsResponse "
         "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
         "<m:GetStreamingEventsResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
         "<m:Notifications><m:Notification><t:SubscriptionId>SUB-1</t:SubscriptionId><t:NewMailEvent>"
         "<t:TimeStamp>2024-03-05T10:30:15Z</t:TimeStamp><t:ItemId Id=\"" +
         AId + "\" ChangeKey=\"" + AText +
         "\"/><t:ParentFolderId Id=\"F-1\" ChangeKey=\"fk\"/></t:NewMailEvent></m:Notification>"
         "</m:Notifications></m:GetStreamingEventsResponseMessage></m:ResponseMessages>"
         "</m:GetStreamingEventsResponse></" +
         p + "Body></" + p + "Envelope>";
}

// A SOAP fault envelope.
inline std::string KvTestFaultEnvelope() {
  return std::string("<s:Envelope xmlns:s=\"") + cKvTestSoapNs +
         "\"><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>The request failed/</faultstring>"
         "</s:Fault></s:Body></s:Envelope>";
}

// An envelope that is delimited as one but is not well-formed.
inline std::string KvTestMalformedEnvelope() {
  return std::string("<soap:Envelope xmlns:soap=\"") + cKvTestSoapNs +
         "\"><soap:Body><m:Broken></m:Other></soap:Body></soap:Envelope>";
}

}  // namespace Korvane
