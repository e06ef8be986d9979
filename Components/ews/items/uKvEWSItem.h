// The generic EWS object over one element with its two copies, and the
// generic item over the schema class of its kind: a new item is the skeleton
// of a CreateItem request, a loaded one the item element of a GetItem answer.
// Fields the loaded copy lacks are fetched on first access.
#pragma once

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "uKvEWSBase.h"
#include "uKvEWSInterfaces_Strings.h"
#include "uKvXMLDOM.h"

namespace Korvane {

// The schema classes are only named here: the templates reach their members
// when a kind is compiled, in the unit that includes uKvEWSClasses.h.
class TEwsNonEmptyArrayOfAttachments;

inline constexpr char16_t _cKvEWSNoItemIdInResponse[] = u"There was no ItemId in the SOAP Response!";
inline constexpr char16_t _cKvEWSErrorItemNotFound[] = u"ErrorItemNotFound";

// The shared steps of the items, over any schema class.
namespace KvEWSItemDetail {
// The session's server version; "There is no active EWS Session!" without one.
TServerVersion ServerVersion(TKvEWSObject* AObject);
void CheckVersion(TKvEWSObject* AObject, TServerVersion ARequired, const String& AFeature);
// The document of a new item: m:CreateItem / m:Items / "t:" + the kind's
// text; AElement receives the item element.
TIntf<IKvSOAPRequest> CreateTemplate(TKvEWSObject* AObject, TItemType AItemType, TIntf<IKvDOMElement>& AElement);
// GetItem with shape AllProperties; the answer's single item in AElement.
// Within a TFetchedItem of the same id on this thread, that answer is taken
// (once) instead of a request.
TIntf<IKvSOAPResponse> GetItem(TKvEWSObject* AObject, const TItemId& AItemId, TIntf<IKvDOMElement>& AElement);
// The item's t:ItemClass, asked with shape IdOnly and that one field; the
// errors of GetItem.
String ItemClassOf(TKvEWSObject* AObject, const TItemId& AItemId);
// An item the store has just fetched to learn its kind: the kind's class,
// made while this lives, binds this answer rather than asking again.
class TFetchedItem {
 public:
  TFetchedItem(const TItemId& AItemId, TIntf<IKvSOAPResponse> AResponse, TIntf<IKvDOMElement> AElement);
  ~TFetchedItem();
  TFetchedItem(const TFetchedItem&) = delete;
  TFetchedItem& operator=(const TFetchedItem&) = delete;
  // The answer for AItemId, once; false for any other id or a second time.
  static bool Take(const TItemId& AItemId, TIntf<IKvSOAPResponse>& AResponse, TIntf<IKvDOMElement>& AElement);

 private:
  TItemId FItemId;
  TIntf<IKvSOAPResponse> FResponse;
  TIntf<IKvDOMElement> FElement;
  TFetchedItem* FOuter;
};
// The fetch of missing fields into both copies (see TKvEWSBaseItem).
void GetAdditionalProperties(TKvEWSObject* AObject, TKvXMLSchemaElement* ACurrent, TKvXMLSchemaElement* AOriginal,
                             const std::vector<String>& ANames);
// The working copy's t:ItemId; empty (and nothing created) without one.
TItemId ItemIdOf(TKvXMLSchemaElement* AElement);
void SetItemIdOf(TKvXMLSchemaElement* AElement, const TItemId& AItemId);
TKvEWSItemResponseTypes AllowedResponseTypes(TEwsItem* AItem);
void SetBodyText(TEwsItem* AItem, const String& AText);
TIntf<IKvEWSMsgStore> MsgStoreOf(TKvEWSObject* AObject);
TIntf<IKvEWSFolder> ParentFolderOf(TKvEWSObject* AObject, TEwsItem* AItem);
// True when AElement carries nothing (no text, no attributes, no child that
// carries anything): the save leaves such fields out of a request.
bool IsEmptyElement(IKvDOMElement* AElement);
// A clone of AElement in a document of its own.
TIntf<IKvDOMDocument> CloneDocument(IKvDOMElement* AElement);
// The item's attachment list in AList, made on first use over the
// t:Attachments AView gives; after UnbindAttachments the same list binds
// to AView's element again on its next use (the item was reloaded).
TKvEWSAttachments* AttachmentsOf(TKvEWSObject* AObject, TObject*& AList,
                                 const std::function<TEwsNonEmptyArrayOfAttachments*()>& AView);
void UnbindAttachments(TObject* AList);
bool AttachmentsBound(TObject* AList);
// The item's MIME content, fetched by its id, into the file AFileName.
void SaveToFile(TKvEWSObject* AObject, const String& AFileName);
// The item's virtual operations a save calls.
struct TSaveHooks {
  std::function<void(IKvSOAPRequest*)> BeforeSave;
  std::function<TItemType()> ItemType;
  std::function<TKvEWSAttachments*()> Attachments;
  std::function<void(const TItemId&)> Reload;
};
// Deletes from the list the inline images an earlier scan added, but for
// those whose content id ABody references as "cid:".
void ClearInlineAttachments(TKvEWSAttachments* AList, const String& ABody = String());
// Turns the data: and file: images of the request's HTML body into inline
// attachments of the list and their URLs into "cid:" ones.
void ConvertInlineImages(IKvSOAPRequest* ARequest, const std::function<TKvEWSAttachments*()>& AList,
                         TKvXMLSchemaElement* AOriginal);
// The request a save would post for the CreateItem template ATemplate: its
// attributes and children without the item's empty fields and attachments
// (and below Exchange2013_SP1 its extended properties).
TIntf<IKvSOAPRequest> CreateItemCopy(TKvEWSObject* AObject, IKvSOAPRequest* ATemplate);
// Creates the item from a pruned copy of ATemplate (when it has no id and
// ATemplate is a CreateItem) or updates what changed, then the attachments,
// then reloads it.
void SaveChanges(TKvEWSObject* AObject, IInterface* ATemplate, TKvEWSProperties* AProps,
                 TKvXMLSchemaElement* AOriginal, TKvEWSSaveOption ASaveOption, const TSaveHooks& AHooks);
}  // namespace KvEWSItemDetail

// The object bound to one element: the working copy is the element itself,
// the server copy a clone in a document of its own.
template <class T>
class TKvEWSPropObject : public TKvEWSObject, public virtual IKvEWSPropObject {
 public:
  KV_GENERIC_CLASS(TKvEWSPropObject, TKvEWSObject, u"uKvEWSItem",
                   KvGenericName(u"TKvEWSPropObject", {::Korvane::TypeInfo<T*>()}))
  TKvEWSPropObject(TComponent* ACreator, bool AKeepCreatorAlive) : TKvEWSObject(ACreator, AKeepCreatorAlive) {
    FProps = New<TKvEWSProperties>(this, [this](TKvEWSGetDataElmSource ASource, bool) -> TKvXMLSchemaElement* {
      return ASource == TKvEWSGetDataElmSource::desOriginal ? FEWSOBJECT_OLD : FEWSOBJECT_NEW;
    });
  }
  ~TKvEWSPropObject() override {
    KvFree(FProps);
    KvFree(FEWSOBJECT_OLD);
    KvFree(FEWSOBJECT_NEW);
    for (TKvXMLSchemaElement* v : FRetired) KvFree(v);
    FOldPropData = nullptr;
  }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSPropObject>(this, AIID, AObj)) return S_OK;
    return TKvEWSObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TKvEWSObject::_AddRef(); }
  int32_t _Release() override { return TKvEWSObject::_Release(); }
  TItemId GetID() override { return TKvEWSObject::GetID(); }
  TComponent* GetCreatedBy() override { return TKvEWSObject::GetCreatedBy(); }

  // Binds the object to AElement: a new working-copy view over it, and a
  // new server copy cloned from it.
  virtual void SetPropData(IKvDOMElement* AElement) {
    // Views of the working copy handed out before (a body, an id) stay
    // valid until the object goes: an application may still hold them.
    if (FEWSOBJECT_NEW && (FEWSOBJECT_NEW->SubElementCount() || FEWSOBJECT_NEW->ArrayElementCount())) {
      FEWSOBJECT_NEW->SetOnGetValue(nullptr);
      FRetired.push_back(std::exchange(FEWSOBJECT_NEW, nullptr));
    }
    KvFree(FEWSOBJECT_NEW);
    FEWSOBJECT_NEW = static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), AElement));
    TIntf<IKvDOMDocument> LDoc = KvEWSItemDetail::CloneDocument(AElement);
    KvFree(FEWSOBJECT_OLD);
    FOldPropData = LDoc;
    FEWSOBJECT_OLD = static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), FOldPropData->GetRootNode().get()));
  }

  TKvEWSProperties* GetProperties() override { return FProps; }
  void DisplayProperties() override {
    if (TKvShowProperties LShow = ShowProperties) LShow(this);
  }
  TKvEWSProperty* PropertyByName(const TKvEWSPropDef& APropDef) override { return FProps->PropertyByName(APropDef); }
  bool HasProperty(const TKvEWSPropDef& APropDef) override { return FProps->HasProperty(APropDef); }
  // Marks the property for a t:DeleteItemField on the next save.
  void DeleteProperty(const TKvEWSPropDef& APropDef) {
    if (HasProperty(APropDef)) PropertyByName(APropDef)->SetDeleted(true);
  }

  T* Current() const { return FEWSOBJECT_NEW; }
  T* Original() const { return FEWSOBJECT_OLD; }
  IKvDOMDocument* OldPropData() const { return FOldPropData.get(); }

 protected:
  TKvEWSProperties* FProps = nullptr;
  TIntf<IKvDOMDocument> FOldPropData;
  T* FEWSOBJECT_NEW = nullptr;
  T* FEWSOBJECT_OLD = nullptr;
  // Working-copy views of earlier loads.
  std::vector<TKvXMLSchemaElement*> FRetired;
};

// The generic item over the schema class T of its kind (TEwsItem,
// TEwsMessage, ...). A version noted on an accessor is the server version it
// needs; below it the accessor raises before it touches the XML.
template <class T>
class TKvEWSBaseItem : public TKvEWSPropObject<T>, public virtual IKvEWSItemEx {
  using TBase = TKvEWSPropObject<T>;

 public:
  KV_DESCRIBED_GENERIC_CLASS(TKvEWSBaseItem, TKvEWSPropObject<T>, u"uKvEWSItem",
                             KvGenericName(u"TKvEWSBaseItem", {::Korvane::TypeInfo<T*>()}))
  // The published fields of every item, each with the field URI of its
  // child: a fetch of a missing field and the property list ask by it.
  static void KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem>& B);
  KV_CONSTRUCTORS(TKvEWSBaseItem, void(TComponent*, const TItemId&))
  // An empty id makes a new item (the CreateItem template); any other loads
  // the item with GetItem.
  TKvEWSBaseItem(TComponent* ACreator, const TItemId& AItemId) : TBase(ACreator, true) {
    // Virtual calls reach only this class during construction; a kind
    // overrides the item type through its own constructor.
    Init(AItemId, TItemType::tItem);
  }
  ~TKvEWSBaseItem() override {
    KvFree(FAttachments);
    KvFree(FCategories);
    FItem = nullptr;
  }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSItemEx>(this, AIID, AObj)) return S_OK;
    if (KvGetInterface<IKvEWSItem>(this, AIID, AObj)) return S_OK;
    return TBase::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }
  TComponent* GetCreatedBy() override { return TBase::GetCreatedBy(); }
  TKvEWSProperties* GetProperties() override { return TBase::GetProperties(); }
  void DisplayProperties() override { TBase::DisplayProperties(); }
  TKvEWSProperty* PropertyByName(const TKvEWSPropDef& APropDef) override { return TBase::PropertyByName(APropDef); }
  bool HasProperty(const TKvEWSPropDef& APropDef) override { return TBase::HasProperty(APropDef); }

  TItemId GetID() override { return KvEWSItemDetail::ItemIdOf(this->FEWSOBJECT_NEW); }
  void SetId(const TItemId& AItemId) override { KvEWSItemDetail::SetItemIdOf(this->FEWSOBJECT_NEW, AItemId); }
  void SetPropData(IKvDOMElement* AElement) override {
    TBase::SetPropData(AElement);
    this->FEWSOBJECT_NEW->SetOnGetValue(
        [this](TKvXMLSchemaElement* ASender, TKvXMLSchemaInfo* AInfo) { OnGetSOAPElement(ASender, AInfo); });
  }

  // The virtual operations of the item kinds.
  TItemType GetItemType() override { return TItemType::tItem; }
  // Called with each CreateItem and UpdateItem just before it is posted.
  virtual void BeforeSaveChanges(IKvSOAPRequest* ARequest) {
    KvEWSItemDetail::ConvertInlineImages(
        ARequest, [this] { return GetAttachments(); }, this->FEWSOBJECT_OLD);
  }
  TEwsMimeContent* GetMimeContent() override { return Cur()->MimeContent(); }
  bool GetIsPrivate() override {
    if (HasProperty(PR_SENSITIVITY)) return GetSensitivity() == TSensitivityChoices::scPrivate;
    if (HasProperty(EPR_COMMON_PRIVATE)) return PropertyByName(EPR_COMMON_PRIVATE)->GetAsBoolean();
    return false;
  }
  void SetIsPrivate(bool AValue) override {
    PropertyByName(EPR_COMMON_PRIVATE)->SetAsBoolean(AValue);
    SetSensitivity(AValue ? TSensitivityChoices::scPrivate : TSensitivityChoices::scNormal);
  }
  // Loads the item again: local changes are dropped. The attachment list
  // and the categories view an application holds stay and show the
  // reloaded item on their next use; views of the schema classes handed
  // out before stay readable (over the XML they were made for) until the
  // item goes.
  virtual void ReloadItem(const TItemId& AItemId) {
    TIntf<IKvDOMElement> LElement;
    TIntf<IKvSOAPResponse> LResponse = KvEWSItemDetail::GetItem(this, AItemId, LElement);
    KvEWSItemDetail::UnbindAttachments(FAttachments);
    if (FCategories) FCategories->Unbind();
    FIsNewItem = false;
    FItem = TIntf<IInterface>(LResponse.get());
    FPropDataElm = LElement;
    SetPropData(FPropDataElm.get());
  }
  // Ends with a reload; a failure leaves what the server did so far, and
  // the item keeps an id it was given.
  void SaveChanges(TKvEWSSaveOption ASaveOption) override {
    KvEWSItemDetail::SaveChanges(this, FItem.get(), this->FProps, this->FEWSOBJECT_OLD, ASaveOption,
                                 {[this](IKvSOAPRequest* R) { BeforeSaveChanges(R); },
                                  [this] { return GetItemType(); }, [this] { return SavedAttachments(); },
                                  [this](const TItemId& AId) { ReloadItem(AId); }});
  }
  // Changes neither copy: the answer goes straight to the file.
  void SaveToFile(const String& AFileName) override { KvEWSItemDetail::SaveToFile(this, AFileName); }

  // IKvEWSItem
  TEwsRetentionTag* GetArchiveTag() override {
    // Older schemas have no item:ArchiveTag: their servers refuse its fetch.
    Need(TServerVersion::Exchange2013, u"ArchiveTag");
    return Cur()->ArchiveTag();
  }
  TKvEWSAttachments* GetAttachments() override {
    return KvEWSItemDetail::AttachmentsOf(this, FAttachments, [this] { return Cur()->Attachments(); });
  }
  TEwsBody* GetBody() override { return Cur()->Body(); }
  String GetBodyText() override { return Cur()->Body()->AsElement()->GetNodeValue(); }
  TKvEWSStrings* GetCategories() override {
    if (!FCategories) {
      FCategories = New<TKvEWSStrings>([this] { return Cur()->Categories(); });
      FCategories->Strings();
    }
    return FCategories;
  }
  TEwsItemId* GetConversationId() override {
    Need(TServerVersion::Exchange2010, u"ConversationId");
    return Cur()->ConversationId();
  }
  String GetCulture() override { return Cur()->Culture(); }
  TDateTime GetDateTimeCreated() override { return Cur()->DateTimeCreated(); }
  TDateTime GetDateTimeReceived() override { return Cur()->DateTimeReceived(); }
  TDateTime GetDateTimeSent() override { return Cur()->DateTimeSent(); }
  String GetDisplayCc() override { return Cur()->DisplayCc(); }
  String GetDisplayTo() override { return Cur()->DisplayTo(); }
  TEwsEffectiveRights* GetEffectiveRights() override { return Cur()->EffectiveRights(); }
  TEwsEntityExtractionResult* GetEntityExtractionResult() override {
    Need(TServerVersion::Exchange2013, u"EntityExtractionResult");
    return Cur()->EntityExtractionResult();
  }
  TKvXMLSchemaElementArray<TEwsExtendedProperty*>* GetExtendedProperty() override { return Cur()->ExtendedProperty(); }
  TEwsFlag* GetFlag() override {
    Need(TServerVersion::Exchange2013, u"Flag");
    return Cur()->Flag();
  }
  bool GetHasAttachments() override { return Cur()->HasAttachments(); }
  TIconIndex GetIconIndex() override {
    Need(TServerVersion::Exchange2013, u"IconIndex");
    return Cur()->IconIndex();
  }
  TImportanceChoices GetImportance() override { return Cur()->Importance(); }
  String GetInReplyTo() override { return Cur()->InReplyTo(); }
  AnsiString GetInstanceKey() override {
    Need(TServerVersion::Exchange2013, u"InstanceKey");
    return AnsiString(Cur()->InstanceKey().Bytes());
  }
  TEwsNonEmptyArrayOfInternetHeaders* GetInternetMessageHeaders() override { return Cur()->InternetMessageHeaders(); }
  bool GetIsAssociated() override {
    Need(TServerVersion::Exchange2010, u"IsAssociated");
    return Cur()->IsAssociated();
  }
  bool GetIsDraft() override { return Cur()->IsDraft(); }
  bool GetIsFromMe() override { return Cur()->IsFromMe(); }
  bool GetIsResend() override { return Cur()->IsResend(); }
  bool GetIsSubmitted() override { return Cur()->IsSubmitted(); }
  bool GetIsUnmodified() override { return Cur()->IsUnmodified(); }
  String GetItemClass() override { return Cur()->ItemClass(); }
  String GetLastModifiedName() override { return Cur()->LastModifiedName(); }
  TDateTime GetLastModifiedTime() override { return Cur()->LastModifiedTime(); }
  TEwsBody* GetNormalizedBody() override {
    Need(TServerVersion::Exchange2013, u"NormalizedBody");
    return Cur()->NormalizedBody();
  }
  TEwsFolderId* GetParentFolderId() override { return Cur()->ParentFolderId(); }
  TEwsRetentionTag* GetPolicyTag() override {
    Need(TServerVersion::Exchange2013, u"PolicyTag");
    return Cur()->PolicyTag();
  }
  String GetPreview() override {
    Need(TServerVersion::Exchange2013, u"Preview");
    return Cur()->Preview();
  }
  TDateTime GetReminderDueBy() override { return Cur()->ReminderDueBy(); }
  bool GetReminderIsSet() override { return Cur()->ReminderIsSet(); }
  TDateTime GetReminderNextTime() override {
    Need(TServerVersion::Exchange2013, u"ReminderNextTime");
    return Cur()->ReminderNextTime();
  }
  Integer GetReminderMinutesBeforeStart() override { return Cur()->ReminderMinutesBeforeStart(); }
  TEwsNonEmptyArrayOfResponseObjects* GetResponseObjects() override { return Cur()->ResponseObjects(); }
  TKvEWSItemResponseTypes GetAllowedResponseTypes() override { return KvEWSItemDetail::AllowedResponseTypes(Cur()); }
  TDateTime GetRetentionDate() override {
    Need(TServerVersion::Exchange2013, u"RetentionDate");
    return Cur()->RetentionDate();
  }
  TSensitivityChoices GetSensitivity() override { return Cur()->Sensitivity(); }
  Integer GetSize() override { return Cur()->Size(); }
  AnsiString GetStoreEntryId() override {
    Need(TServerVersion::Exchange2013, u"StoreEntryId");
    return AnsiString(Cur()->StoreEntryId().Bytes());
  }
  String GetSubject() override { return Cur()->Subject(); }
  TKvEwsTextBody GetTextBody() override {
    TKvEwsTextBody R;
    if (FIsNewItem) {
      // Read only: a body made here would lack its required type.
      if (Cur()->AsElement()->FindElement(u"Body", TKvDOMSelectOptions{soCaseInsensitive, soLocalName})) {
        R.BodyType = Cur()->Body()->BodyType();
        R.Value = Cur()->Body()->AsElement()->GetNodeValue();
      }
    } else if (KvEWSItemDetail::ServerVersion(this) >= TServerVersion::Exchange2013) {
      R.BodyType = Cur()->TextBody()->BodyType();
      R.Value = Cur()->TextBody()->AsElement()->GetNodeValue();
    } else {
      R.BodyType = TBodyType::btText;
      R.Value = PropertyByName(MPR_BODY)->GetAsString();
    }
    return R;
  }
  TEwsBody* GetUniqueBody() override {
    Need(TServerVersion::Exchange2010, u"UniqueBody");
    return Cur()->UniqueBody();
  }
  String GetWebClientEditFormQueryString() override {
    Need(TServerVersion::Exchange2010, u"WebClientEditFormQueryString");
    return Cur()->WebClientEditFormQueryString();
  }
  String GetWebClientReadFormQueryString() override {
    Need(TServerVersion::Exchange2010, u"WebClientReadFormQueryString");
    return Cur()->WebClientReadFormQueryString();
  }
  void SetBodyText(const String& AText) override { KvEWSItemDetail::SetBodyText(Cur(), AText); }
  void SetCulture(const String& AValue) override { Cur()->SetCulture(AValue); }
  void SetImportance(TImportanceChoices AValue) override { Cur()->SetImportance(AValue); }
  void SetInReplyTo(const String& AValue) override { Cur()->SetInReplyTo(AValue); }
  void SetIsAssociated(bool AValue) override {
    Need(TServerVersion::Exchange2010, u"IsAssociated");
    Cur()->SetIsAssociated(AValue);
  }
  void SetItemClass(const String& AValue) override { Cur()->SetItemClass(AValue); }
  void SetPreview(const String& AValue) override {
    Need(TServerVersion::Exchange2013, u"Preview");
    Cur()->SetPreview(AValue);
  }
  void SetSensitivity(TSensitivityChoices AValue) override { Cur()->SetSensitivity(AValue); }
  void SetReminderDueBy(TDateTime AValue) override { Cur()->SetReminderDueBy(AValue); }
  void SetReminderIsSet(bool AValue) override { Cur()->SetReminderIsSet(AValue); }
  void SetReminderNextTime(TDateTime AValue) override {
    Need(TServerVersion::Exchange2013, u"ReminderNextTime");
    Cur()->SetReminderNextTime(AValue);
  }
  void SetReminderMinutesBeforeStart(Integer AValue) override { Cur()->SetReminderMinutesBeforeStart(AValue); }
  void SetSubject(const String& AValue) override { Cur()->SetSubject(AValue); }
  bool GetIsNewItem() override { return FIsNewItem; }
  bool GetIsSaved() override { return !GetID().Id.empty(); }
  TIntf<IKvEWSMsgStore> GetMsgStore() override { return KvEWSItemDetail::MsgStoreOf(this); }
  TIntf<IKvEWSFolder> GetParentFolder() override { return KvEWSItemDetail::ParentFolderOf(this, Cur()); }
  TIntf<IKvDOMElement> AsElement() override { return FPropDataElm; }

  // The document that holds the item element (the template or the answer).
  IInterface* ItemDocument() const { return FItem.get(); }

 protected:
  // For the kinds: the same construction with their own item type.
  TKvEWSBaseItem(TComponent* ACreator, const TItemId& AItemId, TItemType AItemType) : TBase(ACreator, true) {
    Init(AItemId, AItemType);
  }
  // Asks the server for the named fields (element names, with or without a
  // prefix, or "PROPDEF:" and a definition name) and merges the answer into
  // both copies; a new item asks nothing.
  void GetAdditionalProperties(std::initializer_list<String> ANames) {
    GetAdditionalProperties(std::vector<String>(ANames));
  }
  void GetAdditionalProperties(const std::vector<String>& ANames) {
    KvEWSItemDetail::GetAdditionalProperties(this, this->FEWSOBJECT_NEW, this->FEWSOBJECT_OLD, ANames);
  }
  void OnGetSOAPElement(TKvXMLSchemaElement* ASender, TKvXMLSchemaInfo* ASchemaInfo) {
    if (ASchemaInfo->NodeType() != ntElement) return;
    // Nearly every read finds its element: one lookup, without the search
    // by name below.
    if (ASender && ASender->HasDeclaredNode(ASchemaInfo)) return;
    if (ASender && ASender->FindNode(ASchemaInfo->Name())) return;
    GetAdditionalProperties({ASchemaInfo->Name()});
  }
  // The list a save works on; nil when there is none and the working copy
  // holds no attachments (the list would fetch them once the item has an id).
  TKvEWSAttachments* SavedAttachments() {
    if (!KvEWSItemDetail::AttachmentsBound(FAttachments) &&
        !Cur()->AsElement()->FindElement(u"Attachments", TKvDOMSelectOptions{soCaseInsensitive, soLocalName}))
      return nullptr;
    return GetAttachments();
  }
  // Deletes the inline images of an earlier save from the attachment list.
  void ClearInlineAttachments() { KvEWSItemDetail::ClearInlineAttachments(GetAttachments()); }
  T* Cur() const { return this->FEWSOBJECT_NEW; }
  void Need(TServerVersion ARequired, const char16_t* AFeature) {
    KvEWSItemDetail::CheckVersion(this, ARequired, AFeature);
  }

  bool FIsNewItem = false;
  // The attachment list (its unit sets it).
  TObject* FAttachments = nullptr;
  TKvEWSStrings* FCategories = nullptr;
  TIntf<IInterface> FItem;
  TIntf<IKvDOMElement> FPropDataElm;

 private:
  void Init(const TItemId& AItemId, TItemType AItemType) {
    if (!AItemId.Id.empty()) {
      ReloadItem(AItemId);
      return;
    }
    FIsNewItem = true;
    TIntf<IKvDOMElement> LElement;
    TIntf<IKvSOAPRequest> LRequest = KvEWSItemDetail::CreateTemplate(this, AItemType, LElement);
    FItem = TIntf<IInterface>(LRequest.get());
    FPropDataElm = LElement;
    SetPropData(FPropDataElm.get());
  }
};

// Described once, in their units (the list is in uKvEWSItem_Fields_Private.h).
extern template void TKvEWSBaseItem<TEwsItem>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem<TEwsItem>>&);
extern template void TKvEWSBaseItem<TEwsMessage>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem<TEwsMessage>>&);

// The item of no specific kind. Its class reference, constructor and
// destructor are compiled in its own unit, so that naming it here does not
// compile the generic item over TEwsItem in every unit that includes this.
class TKvEWSItem : public TKvEWSBaseItem<TEwsItem> {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSItem, TKvEWSBaseItem<TEwsItem>)
  TKvEWSItem(TComponent* ACreator, const TItemId& AItemId);
  ~TKvEWSItem() override;
};

}  // namespace Korvane
