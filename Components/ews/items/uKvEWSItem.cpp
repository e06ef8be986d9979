#include "uKvEWSItem.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "uKvBase64.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSItem_Fields_Private.h"
#include "uKvEWSItem_BinResponse.h"
#include "uKvSysUtils.h"
#include "uKvXMLSerializer.h"

namespace Korvane {

namespace KvEWSItemDetail {

namespace {

const TKvDOMSelectOptions CFind{soCaseInsensitive, soLocalName};

template <class E>
String TextOf(E AValue) {
  return TKvEncoding::ConvertA(TKvXMLSerializer::ValueToText<E>(AValue), CP_UTF8);
}

String ShortText(const ShortString& S) { return EWSShortNameToStr(S); }

// The item ids below AParent; the change key only where the server reads it.
void AddItemIds(TKvDOMElement* AParent, const TItemId& AItemId, TServerVersion AVersion) {
  TKvDOMElement* LId = AParent->AddElement(u"m:ItemIds")->AddElement(u"t:ItemId");
  LId->SetAttribute(u"Id", AItemId.Id);
  if (AVersion >= TServerVersion::Exchange2013_SP1) LId->SetAttribute(u"ChangeKey", AItemId.ChangeKey);
}

// The checked response message of a GetItem answer and its single item.
TIntf<IKvDOMElement> SingleItem(TKvEWSObject* AObject, IKvSOAPResponse* AResponse) {
  TIntf<IKvDOMElement> LMessage = AObject->ResponseMessage(AResponse);
  TIntf<IKvDOMElement> LItems = LMessage->SelectSingleElement(u"Items", cKvEWSAnswer);
  if (LItems->ElementCount() != 1)
    throw EEWSException(String(_cKvEWSNoItemIdInResponse), _cKvEWSErrorItemNotFound, 0u);
  // The item whatever its name: a generic item may hold a t:PostItem.
  return LItems->FirstElement();
}

// While a fetch merges its answer, reading the working copy must not fetch again.
class TSuspendFetch {
 public:
  explicit TSuspendFetch(TKvXMLSchemaElement* AElement) : FElement(AElement), FHandler(AElement->OnGetValue()) {
    FElement->SetOnGetValue(nullptr);
  }
  ~TSuspendFetch() { FElement->SetOnGetValue(std::move(FHandler)); }
  TSuspendFetch(const TSuspendFetch&) = delete;
  TSuspendFetch& operator=(const TSuspendFetch&) = delete;

 private:
  TKvXMLSchemaElement* FElement;
  TKvXMLSchemaElementOnGetValue FHandler;
};

struct TWellKnownSet {
  const TGUID* Set;
  const char16_t* Name;
};

const TWellKnownSet CWellKnownSets[] = {
    {&PSETID_Appointment, u"Appointment"},
    {&PSETID_Task, u"Task"},
    {&PSETID_Address, u"Address"},
    {&PSETID_Common, u"Common"},
    {&PSETID_Log, u"Log"},
    {&PSETID_Note, u"Note"},
    {&PSETID_Sharing, u"Sharing"},
    {&PSETID_PostRss, u"PostRSS"},
    {&PSETID_Messaging, u"Message"},
    {&PSETID_Attachment, u"Attachment"},
    {&PSETID_CalendarAssistant, u"CalendarAssistant"},
    {&PSETID_UnifiedMessaging, u"UnifiedMessaging"},
    {&PSETID_Meeting, u"Meeting"},
    {&PSETID_AirSync, u"AirSync"},
    {&PSETID_PublicStrings, u"PublicStrings"},
    {&PSETID_InternetHeaders, u"InternetHeaders"},
};

const char16_t* WellKnownSetName(const TGUID& ASet) {
  for (const TWellKnownSet& s : CWellKnownSets)
    if (*s.Set == ASet) return s.Name;
  return nullptr;
}

// The number an attribute writes ("0x37", "0X0e1d", "55"); false for none.
bool NumberOf(const String& AText, Int64& AValue) {
  const String t = Trim(AText);
  if (t.empty()) return false;
  int LBase = 10;
  size_t i = 0;
  if (t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
    LBase = 16;
    i = 2;
  }
  Int64 v = 0;
  for (; i < t.size(); ++i) {
    const Char c = t[i];
    int d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (LBase == 16 && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (LBase == 16 && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return false;
    v = v * LBase + d;
    if (v > 0xFFFFFFFFLL) return false;
  }
  AValue = v;
  return true;
}

String Unbraced(const String& AGuid) {
  String s = Trim(AGuid);
  if (s.size() >= 2 && s.front() == u'{' && s.back() == u'}') s = s.substr(1, s.size() - 2);
  return s;
}

// Whether the t:ExtendedFieldURI AURI names Q; ASetName replaces Q's set
// GUID by that distinguished name when given.
bool Names(IKvDOMElement* AURI, PKvEWSPropDef Q, const char16_t* ASetName) {
  Int64 n = 0;
  if (Q->PropertyTag > 0) return NumberOf(AURI->GetAttrib(u"PropertyTag"), n) && n == Q->PropertyTag;
  const String LDist = ShortText(Q->DistinguishedPropertySetId);
  if (!LDist.empty() || ASetName) {
    if (!SameText(AURI->GetAttrib(u"DistinguishedPropertySetId"), LDist.empty() ? String(ASetName) : LDist))
      return false;
  } else if (!Q->PropertySetId ||
             !SameText(Unbraced(AURI->GetAttrib(u"PropertySetId")), PropSetIDToString(*Q->PropertySetId))) {
    return false;
  }
  if (Q->PropKind == TKvEWSPropKind::pkName) return AURI->GetAttrib(u"PropertyName") == ShortText(Q->Name);
  return NumberOf(AURI->GetAttrib(u"PropertyId"), n) && n == Q->Id;
}

// The t:ExtendedFieldURI of R's extended properties that names Q, else nil.
TIntf<IKvDOMElement> FindExtended(IKvDOMElement* R, PKvEWSPropDef Q, const char16_t* ASetName) {
  for (TIntf<IKvDOMElement> e = R->FirstElement(); e; e = e->NextElement()) {
    if (!SameText(e->GetLocalName(), u"ExtendedProperty")) continue;
    TIntf<IKvDOMElement> LURI = e->SelectSingleElement(u"ExtendedFieldURI", CFind);
    if (LURI && Names(LURI.get(), Q, ASetName)) return LURI;
  }
  return TIntf<IKvDOMElement>();
}

// A requested name: the definitions a "PROPDEF:" name asks by, or the plain
// element name without its prefix.
struct TRequested {
  String Name;
  PKvEWSPropDef P = nullptr;
  PKvEWSPropDef Q = nullptr;
};

TRequested Resolve(const String& AName) {
  TRequested R;
  static const String CPropDef = u"PROPDEF:";
  if (AName.compare(0, CPropDef.size(), CPropDef) == 0) {
    const String D = AName.substr(CPropDef.size());
    R.P = GetPropDef(EWSShortName(D), true);
    R.Q = R.P->Extended ? R.P : GetPropDef(EWSShortName(u"M" + D), true);
    R.Name = D;
    return R;
  }
  const size_t p = AName.find(u':');
  R.Name = p == String::npos ? AName : AName.substr(p + 1);
  return R;
}

void AddFieldDef(TKvDOMElement* AParent, PKvEWSFieldDef D) {
  switch (D->FieldType) {
    case TKvEWSFieldDefType::fdtField:
      AParent->AddElement(u"t:FieldURI")->SetAttribute(u"FieldURI", ShortText(D->UnindexedFieldURI));
      break;
    case TKvEWSFieldDefType::fdtIndexedField: {
      TKvDOMElement* E = AParent->AddElement(u"t:IndexedFieldURI");
      E->SetAttribute(u"FieldURI", ShortText(D->FieldURI));
      E->SetAttribute(u"FieldIndex", ShortText(D->FieldIndex));
      break;
    }
    case TKvEWSFieldDefType::fdtExtendedField:
      WriteExtendedFieldURI(D->PropDef, AParent);
      break;
  }
}

// The field reference of AName: by the KvEWSField attribute of the item
// class's property of that name, else by the field URI of ASchemaClass (the
// class of the item's schema view: "message:IsRead", which the schema
// accepts where it refuses "item:IsRead"). False for a field that has no URI
// (a field only a shape returns): nothing is added, nothing can ask for it.
bool AddFieldReference(TKvDOMElement* AParent, const TRequested& AName, TObject* AItem, const String& ASchemaClass) {
  if (AName.Q) {
    WriteExtendedFieldURI(AName.Q, AParent);
    return true;
  }
  KvEWSField* LField = nullptr;
  if (const TRttiType* LType = TRttiContext().GetType(AItem->ClassType()))
    if (const TRttiProperty* LProp = LType->GetProperty(AName.Name))
      for (TCustomAttribute* a : LProp->GetAttributes())
        if ((LField = dynamic_cast<KvEWSField*>(a))) break;
  if (!LField) {
    PKvEWSFieldDef D = GetFieldDef(ASchemaClass, AName.Name, false);
    if (!D) return false;
    AddFieldDef(AParent, D);
    return true;
  }
  switch (LField->FieldDefType()) {
    case TKvEWSFieldDefType::fdtField:
      AParent->AddElement(u"t:FieldURI")
          ->SetAttribute(u"FieldURI", ShortText(GetFieldDef(LField->UnindexedFieldURI())->UnindexedFieldURI));
      break;
    case TKvEWSFieldDefType::fdtIndexedField: {
      PKvEWSFieldDef D = GetFieldDef(LField->DictionaryURI(), LField->FieldIndex());
      TKvDOMElement* E = AParent->AddElement(u"t:IndexedFieldURI");
      E->SetAttribute(u"FieldURI", ShortText(D->FieldURI));
      E->SetAttribute(u"FieldIndex", ShortText(D->FieldIndex));
      break;
    }
    case TKvEWSFieldDefType::fdtExtendedField:
      WriteExtendedFieldURI(LField->PropDef(), AParent);
      break;
  }
  return true;
}

void CopyInto(IKvDOMElement* ATarget, IKvDOMElement* AFound) {
  ATarget->GetAttributes()->Clear();
  TIntf<IKvDOMAttrList> LAttrs = AFound->GetAttributes();
  for (Integer i = 0, n = LAttrs->Count(); i < n; ++i) {
    TIntf<IKvDOMAttribute> a = LAttrs->GetAttribute(i);
    ATarget->SetAttrib(a->GetQualifiedName(), a->GetNodeValue());
  }
  const String LInner = AFound->GetInnerXML();
  if (LInner.empty())
    ATarget->SetNodeValue(AFound->GetNodeValue());
  else
    ATarget->SetInnerXML(LInner);
}

void MergePlain(const String& AName, IKvDOMElement* R, TKvXMLSchemaElement* ACopies[2]) {
  TIntf<IKvDOMElement> LFound = R->SelectSingleElement(AName, CFind);
  if (!LFound) return;
  for (int i = 0; i < 2; ++i) {
    TIntf<IKvDOMElement> LTarget = KvQueryIntf<IKvDOMElement>(ACopies[i]->GetNode(AName));
    CopyInto(LTarget.get(), LFound.get());
  }
}

// The element at APath of the copy, or a new "t:" + APath at its end.
TIntf<IKvDOMElement> ElementAt(TKvXMLSchemaElement* ACopy, const String& APath) {
  if (TIntf<IKvDOMElement> e = ACopy->AsElement()->SelectSingleElement(APath, CFind)) return e;
  return ACopy->AsElement()->AddElement(u"t:" + APath);
}

void MergePropDef(const TRequested& AName, IKvDOMElement* R, TKvXMLSchemaElement* ACopies[2]) {
  PKvEWSPropDef Q = AName.Q;
  TIntf<IKvDOMElement> LURI = FindExtended(R, Q, nullptr);
  // A well-known set may come back by its distinguished name.
  if (!LURI && Q->PropertyTag == 0 && Q->PropertySetId && ShortText(Q->DistinguishedPropertySetId).empty())
    if (const char16_t* LName = WellKnownSetName(*Q->PropertySetId)) LURI = FindExtended(R, Q, LName);
  if (LURI) {
    // A multi-valued property comes as t:Values: copied as they are.
    if (TIntf<IKvDOMElement> LValues = LURI->ParentElement()->SelectSingleElement(u"Values", CFind)) {
      for (int i = 0; i < 2; ++i) {
        TIntf<IKvDOMElement> LProp = ACopies[i]->AsElement()->AddElement(u"t:ExtendedProperty");
        WriteExtendedFieldURI(Q, LProp);
        TIntf<IKvDOMElement> LCopy = LProp->AddElement(u"t:Values");
        for (TIntf<IKvDOMElement> v = LValues->FirstElement(); v; v = v->NextElement())
          LCopy->AddElement(u"t:Value")->SetNodeValue(v->GetNodeValue());
      }
      return;
    }
    const String LValue = LURI->ParentElement()->SelectSingleElement(u"Value", cKvEWSAnswer)->GetNodeValue();
    for (int i = 0; i < 2; ++i) {
      TIntf<IKvDOMElement> LProp = ACopies[i]->AsElement()->AddElement(u"t:ExtendedProperty");
      WriteExtendedFieldURI(Q, LProp);
      LProp->AddElement(u"t:Value")->SetNodeValue(LValue);
    }
    // Found through the MAPI twin: the schema name finds it too.
    if (!AName.P->Extended)
      for (int i = 0; i < 2; ++i) ElementAt(ACopies[i], GetNodePath(AName.P))->SetNodeValue(LValue);
    return;
  }
  // An empty schema value is asked no more; a missing extended one is.
  // Both copies hold the same (empty) text, so that the default a read
  // writes finds a value and no change shows.
  if (!AName.P->Extended)
    for (int i = 0; i < 2; ++i) ACopies[i]->AsElement()->AddElement(u"t:" + GetNodePath(AName.P))->SetNodeValue(String());
}

}  // namespace

TServerVersion ServerVersion(TKvEWSObject* AObject) {
  TKvEWSBaseSession* S = AObject->Session();
  if (!S) throw Exception(_cKvEWSNoActiveSession);
  return S->GetServerVersion();
}

void CheckVersion(TKvEWSObject* AObject, TServerVersion ARequired, const String& AFeature) {
  EwsCheckVersion(ARequired, ServerVersion(AObject), AFeature);
}

TIntf<IKvSOAPRequest> CreateTemplate(TKvEWSObject* AObject, TItemType AItemType, TIntf<IKvDOMElement>& AElement) {
  TIntf<IKvSOAPRequest> R = AObject->CreateRequest(nullptr, u"m:CreateItem", u"m:CreateItemResponse");
  const String LKind = TextOf(AItemType);
  // A folder's new item is saved into it.
  if (TIntf<IKvEWSFolder> LFolder = KvQueryIntf<IKvEWSFolder>(AObject->GetCreatedBy())) {
    const TItemId LId = LFolder->GetID();
    TKvDOMElement* LFolderId = R->GetRequest()->AddElement(u"m:SavedItemFolderId")->AddElement(u"t:FolderId");
    LFolderId->SetAttribute(u"Id", LId.Id);
    if (ServerVersion(AObject) >= TServerVersion::Exchange2013_SP1) LFolderId->SetAttribute(u"ChangeKey", LId.ChangeKey);
  }
  AElement = KvDOMIntf<IKvDOMElement>(R->GetRequest()->AddElement(u"m:Items")->AddElement(u"t:" + LKind));
  return R;
}

namespace {
thread_local TFetchedItem* GFetchedItem = nullptr;
}  // namespace

TFetchedItem::TFetchedItem(const TItemId& AItemId, TIntf<IKvSOAPResponse> AResponse, TIntf<IKvDOMElement> AElement)
    : FItemId(AItemId), FResponse(std::move(AResponse)), FElement(std::move(AElement)), FOuter(GFetchedItem) {
  GFetchedItem = this;
}

TFetchedItem::~TFetchedItem() { GFetchedItem = FOuter; }

bool TFetchedItem::Take(const TItemId& AItemId, TIntf<IKvSOAPResponse>& AResponse, TIntf<IKvDOMElement>& AElement) {
  TFetchedItem* F = GFetchedItem;
  if (!F || !F->FResponse || F->FItemId.Id != AItemId.Id || F->FItemId.ChangeKey != AItemId.ChangeKey) return false;
  AResponse = std::move(F->FResponse);
  AElement = std::move(F->FElement);
  F->FResponse = nullptr;
  F->FElement = nullptr;
  return true;
}

TIntf<IKvSOAPResponse> GetItem(TKvEWSObject* AObject, const TItemId& AItemId, TIntf<IKvDOMElement>& AElement) {
  {
    TIntf<IKvSOAPResponse> LFetched;
    if (TFetchedItem::Take(AItemId, LFetched, AElement)) return LFetched;
  }
  TIntf<IKvSOAPRequest> R = AObject->CreateRequest(nullptr, u"m:GetItem", String());
  TKvDOMElement* M = R->GetRequest();
  M->AddElement(u"m:ItemShape")->AddElement(u"t:BaseShape")->SetNodeValue(u"AllProperties");
  AddItemIds(M, AItemId, ServerVersion(AObject));
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
  AElement = SingleItem(AObject, LResponse.get());
  return LResponse;
}

String ItemClassOf(TKvEWSObject* AObject, const TItemId& AItemId) {
  TIntf<IKvSOAPRequest> R = AObject->CreateRequest(nullptr, u"m:GetItem", String());
  TKvDOMElement* M = R->GetRequest();
  TKvDOMElement* LShape = M->AddElement(u"m:ItemShape");
  LShape->AddElement(u"t:BaseShape")->SetNodeValue(u"IdOnly");
  LShape->AddElement(u"t:AdditionalProperties")->AddElement(u"t:FieldURI")->SetAttribute(u"FieldURI", u"item:ItemClass");
  AddItemIds(M, AItemId, ServerVersion(AObject));
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
  TIntf<IKvDOMElement> LItem = SingleItem(AObject, LResponse.get());
  // An item without a class reads "", as the item's own accessor reads it.
  TIntf<IKvDOMElement> LClass = LItem->SelectSingleElement(u"ItemClass", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
  return LClass ? LClass->GetText() : String();
}

void SaveToFile(TKvEWSObject* AObject, const String& AFileName) {
  TIntf<IKvSOAPRequest> R = AObject->CreateRequest(nullptr, u"m:GetItem", String());
  TKvDOMElement* M = R->GetRequest();
  TKvDOMElement* LShape = M->AddElement(u"m:ItemShape");
  LShape->AddElement(u"t:BaseShape")->SetNodeValue(u"IdOnly");
  LShape->AddElement(u"t:AdditionalProperties")->AddElement(u"t:FieldURI")->SetAttribute(u"FieldURI", u"item:MimeContent");
  AddItemIds(M, AObject->GetID(), ServerVersion(AObject));
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, TKvBinResponse::StaticClass());
  auto* LBin = dynamic_cast<TKvBinResponse*>(KvQueryIntf<IKvObject>(LResponse.get())->Implementor());
  if (!LBin) throw EIntfCastError(u"Interface not supported");
  SingleItem(AObject, LResponse.get());
  LBin->SaveMimeContent(AFileName);
}

void GetAdditionalProperties(TKvEWSObject* AObject, TKvXMLSchemaElement* ACurrent, TKvXMLSchemaElement* AOriginal,
                             const std::vector<String>& ANames) {
  const TItemId LId = AObject->GetID();
  if (LId.Id.empty()) return;
  TIntf<IKvSOAPRequest> LRequest = AObject->CreateRequest(nullptr, u"m:GetItem", String());
  TKvDOMElement* M = LRequest->GetRequest();
  TKvDOMElement* LShape = M->AddElement(u"m:ItemShape");
  LShape->AddElement(u"t:BaseShape")->SetNodeValue(u"IdOnly");
  TKvDOMElement* LProps = LShape->AddElement(u"t:AdditionalProperties");
  // Every definition is looked up before anything is sent.
  std::vector<TRequested> LNames;
  LNames.reserve(ANames.size());
  for (const String& n : ANames) {
    TRequested LName = Resolve(n);
    if (AddFieldReference(LProps, LName, AObject, ACurrent->ClassName()))
      LNames.push_back(std::move(LName));
    else if (!ACurrent->FindSchemaInfo(u"t:" + LName.Name))
      throw EListError(Format(SKvNodeNameNotInSchema, {LName.Name}));
  }
  if (LNames.empty()) return;
  AddItemIds(M, LId, ServerVersion(AObject));
  TIntf<IKvSOAPResponse> LResponse = LRequest->Post(ctSync, nullptr);
  TIntf<IKvDOMElement> R = SingleItem(AObject, LResponse.get());
  TSuspendFetch LSuspend(ACurrent);
  TKvXMLSchemaElement* LCopies[2] = {ACurrent, AOriginal};
  for (const TRequested& n : LNames) {
    if (n.Q)
      MergePropDef(n, R.get(), LCopies);
    else
      MergePlain(n.Name, R.get(), LCopies);
  }
}

TItemId ItemIdOf(TKvXMLSchemaElement* AElement) {
  if (!AElement) return TItemId();
  // Looked for first, so that reading a new item's id creates nothing.
  TIntf<IKvDOMElement> e = AElement->AsElement()->FindElement(u"ItemId", CFind);
  return e ? TItemId{e->GetAttrib(u"Id"), e->GetAttrib(u"ChangeKey")} : TItemId();
}

void SetItemIdOf(TKvXMLSchemaElement* AElement, const TItemId& AItemId) {
  TEwsItemId* LId = static_cast<TEwsItem*>(AElement)->ItemId();
  LId->SetId(AItemId.Id);
  LId->SetChangeKey(AItemId.ChangeKey);
}

TKvEWSItemResponseTypes AllowedResponseTypes(TEwsItem* AItem) {
  constexpr int KCount = static_cast<int>(TKvEWSItemResponseType::irtAcceptSharingInvitation) + 1;
  // The serializer's texts, made once: each call of it builds a serializer.
  static const std::array<String, KCount> CTexts = [] {
    std::array<String, KCount> t;
    for (int v = 0; v < KCount; ++v) t[v] = TextOf(static_cast<TKvEWSItemResponseType>(v));
    return t;
  }();
  TKvEWSItemResponseTypes R;
  TIntf<IKvDOMElement> LObjects(AItem->ResponseObjects()->AsElement());
  // Each element once (a step costs an interface), against every text.
  for (TIntf<IKvDOMElement> e = LObjects->FirstElement(); e; e = e->NextElement()) {
    const String LName = e->GetLocalName();
    for (int v = 0; v < KCount; ++v)
      if (SameText(LName, CTexts[v])) R.Include(static_cast<TKvEWSItemResponseType>(v));
  }
  return R;
}

void SetBodyText(TEwsItem* AItem, const String& AText) {
  if (AText.empty() && !AItem->AsElement()->FindElement(u"Body", CFind)) return;
  const String LTrimmed = Trim(AText);
  TEwsBody* LBody = AItem->Body();
  LBody->SetBodyType(!LTrimmed.empty() && LTrimmed[0] == u'<' ? TBodyType::btHTML : TBodyType::btText);
  LBody->AsElement()->SetNodeValue(AText);
}

TIntf<IKvEWSMsgStore> MsgStoreOf(TKvEWSObject* AObject) {
  TComponent* C = AObject->GetCreatedBy();
  for (;;) {
    TIntf<IKvEWSObject> O = KvQueryIntf<IKvEWSObject>(C);
    if (!O) throw EIntfCastError(u"Interface not supported");
    if (TIntf<IKvEWSMsgStore> S = KvQueryIntf<IKvEWSMsgStore>(O)) return S;
    C = O->GetCreatedBy();
  }
}

TIntf<IKvEWSFolder> ParentFolderOf(TKvEWSObject* AObject, TEwsItem* AItem) {
  TIntf<IKvEWSMsgStore> LStore;
  TComponent* C = AObject->GetCreatedBy();
  while (C) {
    if (TIntf<IKvEWSFolder> F = KvQueryIntf<IKvEWSFolder>(C)) return F;
    if (!LStore) LStore = KvQueryIntf<IKvEWSMsgStore>(C);
    TIntf<IKvEWSObject> O = KvQueryIntf<IKvEWSObject>(C);
    if (!O) break;
    C = O->GetCreatedBy();
  }
  return LStore ? LStore->GetFolder(AItem->ParentFolderId()) : TIntf<IKvEWSFolder>();
}

TIntf<IKvDOMDocument> CloneDocument(IKvDOMElement* AElement) {
  // A copy of the nodes: writing the element out and parsing it again cost
  // more than the answer's own parse.
  TKvDOMDocument* d = TKvDOMDocument::Create();
  TIntf<IKvDOMDocument> r = KvDOMIntf<IKvDOMDocument>(d);
  TKvDOMNode* LCopy = KvDOMNodeOf<TKvDOMNode>(AElement)->CloneNode(true);
  try {
    d->AppendChild(LCopy);
  } catch (...) {
    LCopy->Free();
    throw;
  }
  return r;
}

}  // namespace KvEWSItemDetail

}  // namespace Korvane

namespace Korvane {

namespace KvEWSItemDetail {

// An element that carries nothing: no text, no attributes, and no child
// element that carries anything (a read of Sender leaves
// <t:Sender><t:Mailbox/></t:Sender>, which holds nothing to store).
bool IsEmptyElement(IKvDOMElement* AElement) {
  if (AElement->AttributeCount() != 0 || !AElement->GetNodeValue().empty()) return false;
  for (TIntf<IKvDOMElement> c = AElement->FirstElement(); c; c = c->NextElement())
    if (!IsEmptyElement(c.get())) return false;
  return true;
}

namespace {

const TKvDOMSelectOptions CSaveFind{soCaseInsensitive, soLocalName};

TIntf<IKvDOMElement> MethodOf(IKvSOAPRequest* ARequest) { return KvDOMIntf<IKvDOMElement>(ARequest->GetRequest()); }

// A multi-valued extended property that a read made and nothing filled: its
// t:Values holds no value, which no request may carry.
bool IsEmptyValues(IKvDOMElement* AElement) {
  if (AElement->GetLocalName() != u"ExtendedProperty") return false;
  TIntf<IKvDOMElement> V = AElement->SelectSingleElement(u"Values", CSaveFind);
  return V && !V->HasChildElements();
}

void TakeItemId(TKvEWSObject* AObject, IKvDOMElement* AMessage) {
  TIntf<IKvDOMElement> LId = AMessage->SelectSingleElement(u"//ItemId", cKvEWSAnswer);
  AObject->SetId(TItemId{LId->GetAttrib(u"Id"), LId->GetAttrib(u"ChangeKey")});
}

// m:UpdateItem for the item's id; its t:Updates in AUpdates.
TIntf<IKvSOAPRequest> UpdateRequest(TKvEWSObject* AObject, TKvEWSSaveOption ASaveOption, TKvDOMElement*& AUpdates) {
  TIntf<IKvSOAPRequest> R = AObject->CreateRequest(nullptr, u"m:UpdateItem", u"m:UpdateItemResponse");
  TKvDOMElement* M = R->GetRequest();
  M->SetAttribute(u"MessageDisposition", u"SaveOnly");
  M->SetAttribute(u"ConflictResolution", TextOf(ASaveOption));
  TKvDOMElement* LChange = M->AddElement(u"m:ItemChanges")->AddElement(u"t:ItemChange");
  const TItemId LId = AObject->GetID();
  TKvDOMElement* LItemId = LChange->AddElement(u"t:ItemId");
  LItemId->SetAttribute(u"Id", LId.Id);
  LItemId->SetAttribute(u"ChangeKey", LId.ChangeKey);
  AUpdates = LChange->AddElement(u"t:Updates");
  return R;
}

// t:SetItemField: the field reference, then the path to the value with a
// copy of it.
void AddSetItemField(TKvDOMElement* AUpdates, TKvEWSProperty* AProp) {
  TKvDOMElement* S = AUpdates->AddElement(u"t:SetItemField");
  AProp->AddEWS(S);
  TIntf<IKvDOMElement> V = AProp->GetValue<TIntf<IKvDOMElement>>();
  const TKvEWSPropDef D = AProp->PropDef();
  TKvDOMElement* LLeaf;
  if (D.Extended) {
    TKvDOMElement* E =
        S->AddElement(u"t:" + V->ParentElement()->ParentElement()->GetLocalName())->AddElement(u"t:ExtendedProperty");
    WriteExtendedFieldURI(&D, E);
    // t:Values for a multi-valued property.
    LLeaf = E->AddElement(u"t:" + V->GetLocalName());
  } else if (D.ParentProp) {
    TIntf<IKvDOMElement> P = V->ParentElement();
    LLeaf = S->AddElement(u"t:" + P->ParentElement()->GetLocalName())
                ->AddElement(u"t:" + P->GetLocalName())
                ->AddElement(u"t:" + V->GetLocalName());
  } else {
    LLeaf = S->AddElement(u"t:" + V->ParentElement()->GetLocalName())->AddElement(u"t:" + V->GetLocalName());
  }
  TIntf<IKvDOMElement> L = KvDOMIntf<IKvDOMElement>(LLeaf);
  if (V->HasChildElements())
    L->SetInnerXML(V->GetInnerXML());
  else
    L->SetNodeValue(V->GetNodeValue());
  TIntf<IKvDOMAttrList> LAttrs = V->GetAttributes();
  for (Integer i = 0, n = LAttrs->Count(); i < n; ++i) {
    TIntf<IKvDOMAttribute> a = LAttrs->GetAttribute(i);
    if (a->IsNamespace()) continue;
    L->SetAttrib(a->GetQualifiedName(), a->GetNodeValue());
  }
}

bool IsAttachments(const TKvEWSPropDef& D) { return !D.Extended && D.PropDefName == PR_ATTACHMENTS.PropDefName; }
bool IsItemId(const TKvEWSPropDef& D) { return !D.Extended && D.PropDefName == PR_ITEMID.PropDefName; }

TKvDOMElement* ContentOf(IKvDOMElement* AAttachment) {
  TIntf<IKvDOMElement> e = AAttachment->SelectSingleElement(u"Content", CSaveFind);
  return e ? dynamic_cast<TKvDOMElement*>(KvDOMImplementor(e.get())) : nullptr;
}

// The content of an attachment's Content element, taken out and put back
// as it was held: bytes of an added file, or text.
class TTakenContent {
 public:
  bool Take(TKvDOMElement* AContent) {
    FBinary = AContent->TakeBinaryValue(FBytes);
    return FBinary || AContent->TakeNodeValueEx(FText);
  }
  // The length of its Base64 text.
  size_t TextLength() const { return FBinary ? (FBytes.size() + 2) / 3 * 4 : FText.size(); }
  void PutInto(TKvDOMElement* AContent) {
    if (FBinary)
      AContent->SetBinaryValue(std::move(FBytes));
    else
      AContent->SetNodeValueEx(std::move(FText));
  }

 private:
  std::string FBytes;
  String FText;
  bool FBinary = false;
};

// The contents of each attachment of a list, taken out while the list's
// element is copied and put back when it goes.
class TContentsAside {
 public:
  explicit TContentsAside(IKvDOMElement* AAttachments) {
    for (TIntf<IKvDOMElement> a = AAttachments ? AAttachments->FirstElement() : nullptr; a; a = a->NextElement()) {
      TKvDOMElement* c = ContentOf(a.get());
      TTakenContent LTaken;
      if (c && LTaken.Take(c)) FTaken.emplace_back(c, std::move(LTaken));
    }
  }
  ~TContentsAside() {
    for (auto& t : FTaken) t.second.PutInto(t.first);
  }
  TContentsAside(const TContentsAside&) = delete;
  TContentsAside& operator=(const TContentsAside&) = delete;

 private:
  std::vector<std::pair<TKvDOMElement*, TTakenContent>> FTaken;
};

// A pruned copy of the template; AHeld tells whether extended properties
// were held back for an UpdateItem.
TIntf<IKvSOAPRequest> PrunedCopy(TKvEWSObject* AObject, IKvSOAPRequest* ATemplate, bool& AHeld) {
  TIntf<IKvDOMElement> LTemplate = MethodOf(ATemplate);
  TIntf<IKvSOAPRequest> R =
      AObject->CreateRequest(nullptr, LTemplate->GetQualifiedName(), ATemplate->GetResponseElmName());
  TIntf<IKvDOMElement> M = MethodOf(R.get());
  TIntf<IKvDOMAttrList> LAttrs = LTemplate->GetAttributes();
  for (Integer i = 0, n = LAttrs->Count(); i < n; ++i) {
    TIntf<IKvDOMAttribute> a = LAttrs->GetAttribute(i);
    if (!a->IsNamespace()) M->SetAttrib(a->GetQualifiedName(), a->GetNodeValue());
  }
  {
    // The attachments go by CreateAttachment: their content is set aside
    // while the rest is copied, not copied and dropped.
    TContentsAside LAside(LTemplate->SelectSingleElement(u"Items/*/Attachments", CSaveFind).get());
    M->SetInnerXML(LTemplate->GetInnerXML());
  }
  if (TIntf<IKvDOMElement> A = M->SelectSingleElement(u"Items/*/Attachments", CSaveFind))
    A->ParentElement()->RemoveElement(A.get());
  const bool LHoldBack = ServerVersion(AObject) < TServerVersion::Exchange2013_SP1;
  bool LHeld = false;
  if (TIntf<IKvDOMElement> LItems = M->SelectSingleElement(u"Items", CSaveFind))
    for (TIntf<IKvDOMElement> LItem = LItems->FirstElement(); LItem; LItem = LItem->NextElement()) {
      for (TIntf<IKvDOMElement> c = LItem->LastElement(); c;) {
        TIntf<IKvDOMElement> LPrev = c->PreviousElement();
        if (IsEmptyElement(c.get()) || IsEmptyValues(c.get()) ||
            (LHoldBack && c->GetLocalName() == u"ExtendedProperty")) {
          LHeld = LHeld || c->GetLocalName() == u"ExtendedProperty";
          LItem->RemoveElement(c.get());
        }
        c = LPrev;
      }
    }
  AHeld = LHeld;
  return R;
}

// The creation path: a pruned copy of the template. True when extended
// properties were held back for an UpdateItem.
bool CreateItem(TKvEWSObject* AObject, IKvSOAPRequest* ATemplate, const TSaveHooks& AHooks) {
  bool LHeld = false;
  TIntf<IKvSOAPRequest> R = PrunedCopy(AObject, ATemplate, LHeld);
  AHooks.BeforeSave(R.get());
  TIntf<IKvDOMElement> LMessage = AObject->PostChecked(R.get());
  TakeItemId(AObject, LMessage.get());
  return LHeld && ServerVersion(AObject) < TServerVersion::Exchange2013_SP1;
}

// The changed properties in one UpdateItem; none changed, nothing sent.
void UpdateItem(TKvEWSObject* AObject, TKvEWSProperties* AProps, TKvEWSSaveOption ASaveOption, bool AExtendedOnly,
                const TSaveHooks& AHooks) {
  TKvDOMElement* LUpdates = nullptr;
  TIntf<IKvSOAPRequest> R = UpdateRequest(AObject, ASaveOption, LUpdates);
  Integer LCount = 0;
  for (Integer i = 0, n = AProps->Count(); i < n; ++i) {
    TKvEWSProperty* P = AProps->FindItem(TValue::From<Int64>(i));
    if (!P) continue;
    const TKvEWSPropDef D = P->PropDef();
    switch (P->GetUpdateStatus()) {
      case TKvEWSDataUpdateStatus::dusModified:
      case TKvEWSDataUpdateStatus::dusInserted:
        if (AExtendedOnly ? !D.Extended : IsAttachments(D) || IsItemId(D)) break;
        // An element made by a read and never set holds nothing to store.
        if (P->GetUpdateStatus() == TKvEWSDataUpdateStatus::dusInserted &&
            IsEmptyElement(P->GetValue<TIntf<IKvDOMElement>>().get()))
          break;
        AddSetItemField(LUpdates, P);
        ++LCount;
        break;
      case TKvEWSDataUpdateStatus::dusDeleted:
        if (AExtendedOnly) break;
        P->AddEWS(LUpdates->AddElement(u"t:DeleteItemField"));
        ++LCount;
        break;
      case TKvEWSDataUpdateStatus::dusUnmodified: break;
    }
  }
  // t:Updates must not be empty.
  if (LCount == 0) return;
  AHooks.BeforeSave(R.get());
  TIntf<IKvDOMElement> LMessage = AObject->PostChecked(R.get());
  TakeItemId(AObject, LMessage.get());
}

String AttachmentIdOf(IKvDOMElement* AAttachment, bool ARaise) {
  TIntf<IKvDOMElement> LId = AAttachment->SelectSingleElement(u"AttachmentId", ARaise ? cKvEWSAnswer : CSaveFind);
  return LId ? LId->GetAttrib(u"Id") : String();
}

// The server copy learns each attachment the server made or removed at
// once, not only at the reload: when a later step fails, the next save
// still knows what the server holds and deletes what the list dropped.
void RecordServerAttachment(TKvXMLSchemaElement* AOriginal, const String& AQualifiedName, const String& AId) {
  TIntf<IKvDOMElement> LRecord = static_cast<TEwsItem*>(AOriginal)->Attachments()->AsElement()->AddElement(AQualifiedName);
  LRecord->AddElement(u"t:AttachmentId")->SetAttrib(u"Id", AId);
}

void ForgetServerAttachments(TKvXMLSchemaElement* AOriginal, const std::vector<String>& AIds) {
  TIntf<IKvDOMElement> LServer = AOriginal->AsElement()->SelectSingleElement(u"Attachments", CSaveFind);
  if (!LServer) return;
  for (TIntf<IKvDOMElement> a = LServer->FirstElement(); a;) {
    TIntf<IKvDOMElement> LNext = a->NextElement();
    if (std::find(AIds.begin(), AIds.end(), AttachmentIdOf(a.get(), false)) != AIds.end()) LServer->RemoveElement(a.get());
    a = LNext;
  }
}

// The content of an attachment's Content, taken out of the item while its
// copy in a request is posted and put back when it goes, whatever happened;
// large content the server now holds is let go instead (a later read
// fetches it, as it does content listed by the server).
class TMovedContent {
 public:
  explicit TMovedContent(IKvDOMElement* AAttachment) : FItem(ContentOf(AAttachment)) {
    FTaken = FItem && FContent.Take(FItem);
  }
  ~TMovedContent() {
    if (!FTaken) return;
    if (FRequest) FContent.Take(FRequest);
    if (!(FStored && FContent.TextLength() > cKvEWSKeptContent)) FContent.PutInto(FItem);
  }
  // The server answered that it holds the content.
  void Stored() { FStored = true; }
  TMovedContent(const TMovedContent&) = delete;
  TMovedContent& operator=(const TMovedContent&) = delete;
  void Into(IKvDOMElement* ACopy) {
    if (!FTaken) return;
    FRequest = ContentOf(ACopy);
    if (FRequest) FContent.PutInto(FRequest);
  }

 private:
  TKvDOMElement* FItem;
  TKvDOMElement* FRequest = nullptr;
  TTakenContent FContent;
  bool FTaken = false, FStored = false;
};

void SaveAttachments(TKvEWSObject* AObject, TKvXMLSchemaElement* AOriginal, TKvEWSAttachments* AList) {
  std::vector<String> LDelete;
  std::vector<TIntf<IKvDOMElement>> LRecreate;
  if (TIntf<IKvDOMElement> LServer = AOriginal->AsElement()->SelectSingleElement(u"Attachments", CSaveFind))
    for (TIntf<IKvDOMElement> a = LServer->FirstElement(); a; a = a->NextElement()) {
      const String LId = AttachmentIdOf(a.get(), true);
      TIntf<IKvEWSAttachment> LFound = AList ? AList->FindAttachment(LId) : TIntf<IKvEWSAttachment>();
      if (!LFound) {
        LDelete.push_back(LId);
      } else if (LFound->GetModified()) {
        LDelete.push_back(LId);
        LRecreate.push_back(LFound->AsElement());
      }
    }
  if (!LDelete.empty()) {
    TIntf<IKvSOAPRequest> R = AObject->CreateRequest(nullptr, u"m:DeleteAttachment", u"m:DeleteAttachmentResponse");
    TKvDOMElement* LIds = R->GetRequest()->AddElement(u"m:AttachmentIds");
    for (const String& s : LDelete) LIds->AddElement(u"t:AttachmentId")->SetAttribute(u"Id", s);
    TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
    TIntf<IKvDOMElement> LMessages =
        KvDOMIntf<IKvDOMElement>(LResponse->GetResponse())->SelectSingleElement(u"ResponseMessages", cKvEWSAnswer);
    // One message per id; one already gone counts as deleted (a retry after
    // a partial save meets it), any other error stops before a re-creation
    // could double the attachment.
    for (TIntf<IKvDOMElement> m = LMessages->FirstElement(); m; m = m->NextElement()) {
      TIntf<IKvDOMElement> LCode = m->SelectSingleElement(u"ResponseCode", CSaveFind);
      if (LCode && LCode->GetNodeValue() == u"ErrorAttachmentNotFound") continue;
      AObject->CheckResponseError(m.get());
    }
    for (TIntf<IKvDOMElement>& e : LRecreate)
      if (TIntf<IKvDOMElement> LId = e->SelectSingleElement(u"AttachmentId", CSaveFind)) LId->SetAttrib(u"Id", String());
    ForgetServerAttachments(AOriginal, LDelete);
  }
  for (Integer i = 0, n = AList ? AList->Count() : 0; i < n; ++i) {
    TIntf<IKvEWSAttachment> A = AList->GetAttachment(i);
    TIntf<IKvDOMElement> E = A->AsElement();
    if (!AttachmentIdOf(E.get(), false).empty()) continue;
    TIntf<IKvSOAPRequest> R = AObject->CreateRequest(nullptr, u"m:CreateAttachment", u"m:CreateAttachmentResponse");
    TKvDOMElement* M = R->GetRequest();
    const TItemId LParent = AObject->GetID();
    TKvDOMElement* P = M->AddElement(u"m:ParentItemId");
    P->SetAttribute(u"Id", LParent.Id);
    P->SetAttribute(u"ChangeKey", LParent.ChangeKey);
    TIntf<IKvDOMElement> C = KvDOMIntf<IKvDOMElement>(M->AddElement(u"m:Attachments")->AddElement(E->GetQualifiedName()));
    // The content moves into the request and back, not copied twice over.
    TMovedContent LMoved(E.get());
    C->SetInnerXML(E->GetInnerXML());
    LMoved.Into(C.get());
    // The id of a copy the server does not hold yet is the server's to give.
    if (TIntf<IKvDOMElement> LOld = C->SelectSingleElement(u"AttachmentId", CSaveFind)) C->RemoveElement(LOld.get());
    TIntf<IKvDOMElement> LMessage = AObject->PostChecked(R.get());
    TIntf<IKvDOMElement> LNew = LMessage->SelectSingleElement(u"//AttachmentId", cKvEWSAnswer);
    LMoved.Stored();
    TEwsAttachmentId* LTarget = A->GetAttachmentId();
    LTarget->SetId(LNew->GetAttrib(u"Id"));
    LTarget->SetRootItemId(LNew->GetAttrib(u"RootItemId"));
    LTarget->SetRootItemChangeKey(LNew->GetAttrib(u"RootItemChangeKey"));
    AObject->SetId(TItemId{LNew->GetAttrib(u"RootItemId"), LNew->GetAttrib(u"RootItemChangeKey")});
    RecordServerAttachment(AOriginal, E->GetQualifiedName(), LNew->GetAttrib(u"Id"));
  }
}

}  // namespace

TIntf<IKvSOAPRequest> CreateItemCopy(TKvEWSObject* AObject, IKvSOAPRequest* ATemplate) {
  bool LHeld = false;
  return PrunedCopy(AObject, ATemplate, LHeld);
}

void SaveChanges(TKvEWSObject* AObject, IInterface* ATemplate, TKvEWSProperties* AProps,
                 TKvXMLSchemaElement* AOriginal, TKvEWSSaveOption ASaveOption, const TSaveHooks& AHooks) {
  TIntf<IKvSOAPRequest> LTemplate = KvQueryIntf<IKvSOAPRequest>(ATemplate);
  if (AObject->GetID().Id.empty() && LTemplate && SameText(MethodOf(LTemplate.get())->GetLocalName(), u"CreateItem")) {
    if (CreateItem(AObject, LTemplate.get(), AHooks)) UpdateItem(AObject, AProps, ASaveOption, true, AHooks);
  } else {
    UpdateItem(AObject, AProps, ASaveOption, false, AHooks);
  }
  const TItemType LType = AHooks.ItemType();
  if (LType != TItemType::tReplyToItem && LType != TItemType::tReplyAllToItem && LType != TItemType::tForwardItem)
    SaveAttachments(AObject, AOriginal, AHooks.Attachments());
  AHooks.Reload(AObject->GetID());
}

}  // namespace KvEWSItemDetail

}  // namespace Korvane

namespace Korvane {

namespace KvEWSItemDetail {

namespace {

const char16_t CInlinePrefix[] = u"_inlineImg";

bool StartsNoCase(const String& AText, size_t APos, const char16_t* APrefix) {
  for (size_t i = 0; APrefix[i]; ++i) {
    if (APos + i >= AText.size()) return false;
    Char c = AText[APos + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<Char>(c - u'A' + u'a');
    if (c != APrefix[i]) return false;
  }
  return true;
}

size_t FindAny(const String& AText, size_t AFrom, const char16_t* AChars) {
  return AFrom >= AText.size() ? String::npos : AText.find_first_of(AChars, AFrom);
}

// A file: URL's path, read only when it names a regular file (no link,
// device, FIFO or folder) of an image type that the server copy's body does
// not hold already: a body that came from the mailbox must not send local
// files out.
TStream* OpenImageFile(const String& APath, const String& AURL, IKvDOMElement* AServerBody, String& AContentType) {
  struct stat st;
  const std::string LName = TKvEncoding::ConvertW(APath, CP_UTF8).Bytes();
  if (LName.empty() || lstat(LName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  AContentType = KvGetFileMimeTypeByName(APath);
  if (AContentType.compare(0, 6, u"image/") != 0) return nullptr;
  if (AServerBody && AServerBody->GetNodeValue().find(AURL) != String::npos) return nullptr;
  return New<TFileStream>(APath, fmOpenRead | fmShareDenyNone);
}

// The content ids "_inlineImg" + digits that the text references as "cid:".
std::set<String> InlineReferences(const String& AText) {
  static const String CRef = String(u"cid:") + CInlinePrefix;
  std::set<String> r;
  for (size_t p = AText.find(CRef); p != String::npos; p = AText.find(CRef, p + 1)) {
    size_t e = p + CRef.size();
    while (e < AText.size() && AText[e] >= u'0' && AText[e] <= u'9') ++e;
    if (e > p + CRef.size()) r.insert(AText.substr(p + 4, e - p - 4));
  }
  return r;
}

// The number after the highest "_inlineImg" the references use, else 0.
int NextInlineNumber(const std::set<String>& AReferences) {
  int r = 0;
  const size_t LPrefix = std::char_traits<char16_t>::length(CInlinePrefix);
  for (const String& s : AReferences) {
    // Longer digit runs than an int holds never come from this scan.
    if (s.size() - LPrefix > 9) continue;
    r = std::max(r, StrToInt(s.substr(LPrefix)) + 1);
  }
  return r;
}

}  // namespace

void ClearInlineAttachments(TKvEWSAttachments* AList, const String& ABody) {
  const std::set<String> LKept = InlineReferences(ABody);
  for (Integer i = AList->Count() - 1; i >= 0; --i) {
    TIntf<IKvEWSAttachment> A = AList->GetAttachment(i);
    if (A->GetAttachmentType() == TKvEWSAttachmentType::attFile && A->GetIsInline() &&
        A->GetContentId().compare(0, 10, CInlinePrefix) == 0 && !LKept.count(A->GetContentId()))
      AList->DeleteAttachment(i);
  }
}

void ConvertInlineImages(IKvSOAPRequest* ARequest, const std::function<TKvEWSAttachments*()>& AList,
                         TKvXMLSchemaElement* AOriginal) {
  TIntf<IKvDOMElement> M = MethodOf(ARequest);
  TIntf<IKvDOMElement> LBody;
  if (M->GetLocalName() == u"CreateItem")
    LBody = M->SelectSingleElement(u"Items/*/Body", CSaveFind);
  else if (M->GetLocalName() == u"UpdateItem")
    LBody = M->SelectSingleElement(u"ItemChanges/ItemChange/Updates/SetItemField/Message/Body", CSaveFind);
  if (!LBody) return;
  const String LType = LBody->GetAttrib(u"BodyType");
  if (LType.empty()) {
    LBody->ParentElement()->RemoveElement(LBody.get());
    return;
  }
  const String T = LBody->GetNodeValue();
  if (LType != u"HTML" || T.empty()) return;
  TIntf<IKvDOMElement> LServerBody =
      AOriginal ? AOriginal->AsElement()->SelectSingleElement(u"Body", CSaveFind) : TIntf<IKvDOMElement>();
  String R;
  size_t S = 0, i = 0;
  // Images converted by an earlier save keep their numbers and attachments.
  const int LFirst = NextInlineNumber(InlineReferences(T));
  int n = LFirst;
  for (;;) {
    // Every pass steps one character before it looks for the next tag.
    i = T.find(u'<', i + 1);
    if (i == String::npos) break;
    if (!StartsNoCase(T, i, u"<img ")) continue;
    const size_t LMark = FindAny(T, i, u"sS");
    if (LMark == String::npos) break;
    i = FindAny(T, LMark, u"=>");
    if (i == String::npos) break;
    String LName;
    for (size_t k = LMark; k < i; ++k)
      if (T[k] != u' ') LName += T[k];
    if (!SameText(LName, u"src")) continue;
    const size_t q = T.find(u'"', i);
    if (q == String::npos) break;
    const size_t U = q + 1;
    i = FindAny(T, U, u":\"");
    if (i == String::npos) break;
    const String LScheme = T.substr(U, i - U);
    if (T[i] != u':') continue;
    TStream* LStream = nullptr;
    String LContentType;
    if (LScheme == u"data") {
      const size_t c = T.find(u',', i + 1);
      if (c == String::npos) break;
      const String LMedia = T.substr(i + 1, c - i - 1);
      const size_t LSemi = LMedia.find(u';');
      LContentType = LSemi == String::npos ? String() : LMedia.substr(0, LSemi);
      const size_t e = T.find(u'"', c + 1);
      if (e == String::npos) break;
      const TBytes LData = KvDecodeBase64(RawByteString(TKvEncoding::ConvertW(T.substr(c + 1, e - c - 1), CP_UTF8).Bytes(), CP_UTF8));
      i = e;
      TKvMemoryStream* LMem = TKvMemoryStream::Create(static_cast<Integer>(LData.size()));
      if (!LData.empty()) LMem->Write(LData.data(), static_cast<Integer>(LData.size()));
      LMem->SetPosition(0);
      LStream = LMem;
    } else if (LScheme == u"file") {
      size_t p = i + 1;
      while (p < T.size() && T[p] == u'/') ++p;
      const size_t e = T.find(u'"', p);
      if (e == String::npos) break;
      // One leading "/" stays: the path is absolute here, not a drive letter.
      const String LPath = p > i + 1 ? u"/" + T.substr(p, e - p) : T.substr(p, e - p);
      const String LURL = T.substr(U, e - U);
      i = e;
      LStream = OpenImageFile(LPath, LURL, LServerBody.get(), LContentType);
    }
    if (!LStream) continue;
    const String LId = String(CInlinePrefix) + IntToStr(n);
    try {
      TKvEWSAttachments* L = AList();
      if (n == LFirst) ClearInlineAttachments(L, T);
      TIntf<IKvEWSFileAttachment> A = L->AddAttachment(LId, LContentType, LStream);
      A->SetIsInline(true);
      A->SetContentId(LId);
    } catch (...) {
      LStream->Free();
      throw;
    }
    LStream->Free();
    // Up to and with the opening quote; the closing one starts the next segment.
    R += T.substr(S, U - S) + u"cid:" + LId;
    S = i;
    ++n;
  }
  if (R.empty()) return;
  R += T.substr(S);
  LBody->SetNodeValue(R);
}

}  // namespace KvEWSItemDetail

template void TKvEWSBaseItem<TEwsItem>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem<TEwsItem>>&);

KV_CLASS_REFERENCE_DEFINITION(TKvEWSItem, u"uKvEWSItem")
TKvEWSItem::TKvEWSItem(TComponent* ACreator, const TItemId& AItemId) : TKvEWSBaseItem<TEwsItem>(ACreator, AItemId) {}
TKvEWSItem::~TKvEWSItem() = default;

}  // namespace Korvane
