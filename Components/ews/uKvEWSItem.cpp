#include "uKvEWSItem.h"

#include <array>

#include "uKvEWSItem_BinResponse.h"
#include "uKvXMLSerializer.h"

namespace Korvane {

namespace KvEWSItemDetail {

namespace {

const TKvDOMSelectOptions CRaise{soRaise, soCaseInsensitive, soLocalName};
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
  TIntf<IKvDOMDocument> LDoc = KvQueryIntf<IKvDOMDocument>(AResponse);
  if (!LDoc) throw EIntfCastError(u"Interface not supported");
  TIntf<IKvDOMElement> LMessage =
      LDoc->SelectSingleElement(u"/Envelope/Body/GetItemResponse/ResponseMessages/GetItemResponseMessage", CRaise);
  AObject->CheckResponseError(LMessage.get());
  TIntf<IKvDOMElement> LItems = LMessage->SelectSingleElement(u"Items", CRaise);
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

void AddFieldReference(TKvDOMElement* AParent, const TRequested& AName, TObject* AItem) {
  if (AName.Q) {
    WriteExtendedFieldURI(AName.Q, AParent);
    return;
  }
  KvEWSField* LField = nullptr;
  if (const TRttiType* LType = TRttiContext().GetType(AItem->ClassType()))
    if (const TRttiProperty* LProp = LType->GetProperty(AName.Name))
      for (TCustomAttribute* a : LProp->GetAttributes())
        if ((LField = dynamic_cast<KvEWSField*>(a))) break;
  if (!LField) {
    AParent->AddElement(u"t:FieldURI")->SetAttribute(u"FieldURI", u"item:" + AName.Name);
    return;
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
    const String LValue = LURI->ParentElement()->SelectSingleElement(u"Value", CRaise)->GetNodeValue();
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
  R->GetRequest()->AddElement(u"m:Items")->AddElement(u"t:" + LKind);
  TIntf<IKvDOMDocument> LDoc = KvQueryIntf<IKvDOMDocument>(R);
  AElement = LDoc->SelectSingleElement(u"/envelope/body/createitem/items/" + LKind, CRaise);
  return R;
}

TIntf<IKvSOAPResponse> GetItem(TKvEWSObject* AObject, const TItemId& AItemId, TIntf<IKvDOMElement>& AElement) {
  TIntf<IKvSOAPRequest> R = AObject->CreateRequest(nullptr, u"m:GetItem", String());
  TKvDOMElement* M = R->GetRequest();
  M->AddElement(u"m:ItemShape")->AddElement(u"t:BaseShape")->SetNodeValue(u"AllProperties");
  AddItemIds(M, AItemId, ServerVersion(AObject));
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
  AElement = SingleItem(AObject, LResponse.get());
  return LResponse;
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
    LNames.push_back(Resolve(n));
    AddFieldReference(LProps, LNames.back(), AObject);
  }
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
  for (int v = 0; v < KCount; ++v) {
    const auto LType = static_cast<TKvEWSItemResponseType>(v);
    const String& LText = CTexts[v];
    for (TIntf<IKvDOMElement> e = LObjects->FirstElement(); e; e = e->NextElement())
      if (SameText(e->GetLocalName(), LText)) {
        R.Include(LType);
        break;
      }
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
  return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AElement->GetXML()));
}

}  // namespace KvEWSItemDetail

}  // namespace Korvane
