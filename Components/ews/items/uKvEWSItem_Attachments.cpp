#include "uKvEWSItem_Attachments.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "uKvBase64.h"
#include "uKvEWSBase.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem.h"
#include "uKvEWSItem_BinResponse.h"
#include "uKvSOAPTypes.h"
#include "uKvSysUtils.h"
#include "uKvXMLDOM.h"
#include "uKvXMLSchema.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSAttachments, u"uKvEWSItem")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSAttachment, u"uKvEWSItem")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSFileAttachment, u"uKvEWSItem")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSItemAttachment, u"uKvEWSItem")

namespace {

// The name after the last "/".
String FileNameOf(const String& APath) {
  const size_t LSlash = APath.rfind(u'/');
  return LSlash == String::npos ? APath : APath.substr(LSlash + 1);
}

// The Id of the element's t:AttachmentId; "" when there is none (nothing is created).
String AttachmentIdOf(IKvDOMElement* AElement) {
  TIntf<IKvDOMElement> e = AElement->FindElement(u"AttachmentId", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
  return e ? e->GetAttrib(u"Id") : String();
}

// One GetAttachment of the attachment AId, answered as AClass: its checked
// response message; AResponse keeps the answer. AIncludeMime: the shape asks
// for the MIME content.
TIntf<IKvDOMElement> GetAttachment(IKvEWSSession* ASession, const String& AId, bool AIncludeMime,
                                   TIntf<IKvSOAPResponse>& AResponse, TKvSOAPResponseClass AClass = nullptr) {
  TIntf<IKvSOAPRequest> r = ASession->CreateRequest(nullptr, u"m:GetAttachment", u"m:GetAttachmentResponse");
  TKvDOMElement* LShape = r->GetRequest()->AddElement(u"m:AttachmentShape");
  if (AIncludeMime) LShape->AddElement(u"t:IncludeMimeContent")->SetNodeValue(u"true");
  r->GetRequest()->AddElement(u"m:AttachmentIds")->AddElement(u"t:AttachmentId")->SetAttribute(u"Id", AId);
  return KvEWSPostChecked(ASession, r.get(), &AResponse, AClass);
}

// Raises unless AText is whole Base64 of the standard alphabet: line breaks
// may stand anywhere, "=" only as the last one or two characters of the
// last group. The shared coder skips what it does not know, which would
// hand out other bytes than the server stored.
void CheckBase64(std::string_view AText, const String& AName) {
  size_t LData = 0, LPad = 0;
  for (size_t i = 0; i < AText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(AText[i]);
    if (c == '\r' || c == '\n') continue;
    const char16_t* LFault = nullptr;
    if (c == '=') {
      // One "=" after three characters of a group, or two after two.
      ++LPad;
      if ((LPad == 1 && LData % 4 < 2) || (LPad == 2 && LData % 4 != 2) || LPad > 2)
        LFault = _cKvEWSBase64PaddingInside;
    } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) {
      LFault = _cKvEWSBase64OutsideAlphabet;
    } else if (LPad) {
      LFault = _cKvEWSBase64AfterPadding;
    } else {
      ++LData;
    }
    if (LFault)
      throw Exception(Format(_cKvEWSInvalidAttachmentContent, {AName, String(LFault), static_cast<Integer>(i)}));
  }
  if ((LData + LPad) % 4 != 0 && (LPad || LData % 4 == 1))
    throw Exception(
        Format(_cKvEWSInvalidAttachmentContent, {AName, String(_cKvEWSBase64Incomplete), static_cast<Integer>(AText.size())}));
}

// The rest of AStream, ASize bytes as it says (more when it holds more).
std::string ReadRest(TStream* AStream, Int64 ASize) {
  std::string r(static_cast<size_t>(ASize), '\0');
  size_t n = 0;
  while (n < r.size()) {
    const Int64 LRead = AStream->Read(r.data() + n, static_cast<Int64>(r.size() - n));
    if (LRead <= 0) break;
    n += static_cast<size_t>(LRead);
  }
  r.resize(n);
  // More than it said: appended piece by piece, not by growing the whole.
  char LMore[65536];
  for (Int64 LRead; (LRead = AStream->Read(LMore, sizeof LMore)) > 0;) r.append(LMore, static_cast<size_t>(LRead));
  return r;
}

// The element of the view's Content; nullptr when there is none.
TKvDOMElement* ContentElement(TEwsFileAttachment* AView) {
  TIntf<IKvDOMElement> e =
      AView->AsElement()->SelectSingleElement(u"Content", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
  return e ? dynamic_cast<TKvDOMElement*>(KvDOMImplementor(e.get())) : nullptr;
}

// Sets the view's Content to the rest of AStream and its Size. The bytes are
// held as such and go out as Base64 written in pieces: three eighths of the
// memory of the UTF-16 text, which is never made whole.
void SetContentFrom(TEwsFileAttachment* AView, TStream* AStream) {
  const Int64 LSize = std::max<Int64>(0, AStream->Size() - AStream->Position());
  std::string LBytes = ReadRest(AStream, LSize);
  const Int64 LRead = static_cast<Int64>(LBytes.size());
  // Made through the view, so that it stands where the schema puts it.
  AView->SetContent(RawByteString(std::string(LBytes.empty() ? "" : "AAAA"), CP_UTF8));
  if (!LBytes.empty()) {
    TKvDOMElement* LContent = ContentElement(AView);
    if (!LContent) throw Exception(u"The attachment's content element is missing!");
    LContent->SetBinaryValue(std::move(LBytes));
  }
  AView->SetSize(static_cast<Integer>(LRead));
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvEWSAttachments

TKvEWSAttachments::TKvEWSAttachments(IKvEWSSession* ASession, TEwsNonEmptyArrayOfAttachments* AAttachments)
    : FSession(ASession),
      FAttachments(AAttachments),
      FModified(New<TStringList>()),
      FToken(std::make_shared<TKvEWSAttachments*>(this)) {}

TKvEWSAttachments::TKvEWSAttachments(std::function<IKvEWSSession*()> ASessionOf,
                                     TEwsNonEmptyArrayOfAttachments* AAttachments)
    : FSessionOf(std::move(ASessionOf)),
      FAttachments(AAttachments),
      FModified(New<TStringList>()),
      FToken(std::make_shared<TKvEWSAttachments*>(this)) {}

IKvEWSSession* TKvEWSAttachments::Session() const {
  IKvEWSSession* s = FSessionOf ? FSessionOf() : FSession;
  if (!s) throw Exception(_cKvEWSNoActiveSession);
  return s;
}

TKvEWSAttachments::~TKvEWSAttachments() {
  FToken.reset();
  KvFree(FModified);
}

TEwsNonEmptyArrayOfAttachments* TKvEWSAttachments::Items() {
  if (!FAttachments && FBind) FAttachments = FBind();
  return FAttachments;
}

void TKvEWSAttachments::Unbind() {
  FAttachments = nullptr;
  FModified->Clear();
  FToken = std::make_shared<TKvEWSAttachments*>(this);
}

Integer TKvEWSAttachments::FileCount() { return Items()->FileAttachment()->Count(); }

Integer TKvEWSAttachments::Count() { return FileCount() + Items()->ItemAttachment()->Count(); }

TIntf<IKvEWSAttachment> TKvEWSAttachments::Wrap(Integer AIndex) {
  const Integer F = FileCount();
  if (AIndex < 0 || AIndex >= F + Items()->ItemAttachment()->Count())
    throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  if (AIndex < F) {
    TEwsFileAttachment* v = Items()->FileAttachment()->GetItem(AIndex);
    return TIntf<IKvEWSAttachment>(
        New<TKvEWSFileAttachment>(this, New<TEwsFileAttachment>(v->AsElement())));
  }
  TEwsItemAttachment* v = Items()->ItemAttachment()->GetItem(AIndex - F);
  return TIntf<IKvEWSAttachment>(New<TKvEWSItemAttachment>(
      this, New<TEwsItemAttachment>(v->AsElement())));
}

TIntf<IKvEWSAttachment> TKvEWSAttachments::GetAttachment(Integer AIndex) { return Wrap(AIndex); }

void TKvEWSAttachments::Clear(bool AClearInlineAttachments) {
  const Integer F = FileCount();
  for (Integer i = Count() - 1; i >= 0; --i) {
    TEwsAttachment* a = i < F ? static_cast<TEwsAttachment*>(Items()->FileAttachment()->GetItem(i))
                              : static_cast<TEwsAttachment*>(Items()->ItemAttachment()->GetItem(i - F));
    if (AClearInlineAttachments || !a->IsInline()) DeleteAttachment(i);
  }
}

TIntf<IKvEWSFileAttachment> TKvEWSAttachments::AddAttachment(const String& AFileName) {
  TFileStream* s = New<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone);
  try {
    TIntf<IKvEWSFileAttachment> r = AddAttachment(FileNameOf(AFileName), KvGetFileMimeTypeByName(AFileName), s);
    s->Free();
    return r;
  } catch (...) {
    s->Free();
    throw;
  }
}

TIntf<IKvEWSFileAttachment> TKvEWSAttachments::AddAttachment(const String& AName, const String& AContentType,
                                                             TStream* AAttachmentData) {
  // Read before anything is added, so that a failing stream adds nothing:
  // the rest of the stream from its position.
  std::string LBytes =
      AAttachmentData
          ? ReadRest(AAttachmentData, std::max<Int64>(0, AAttachmentData->Size() - AAttachmentData->Position()))
          : std::string();
  const Int64 LSize = static_cast<Int64>(LBytes.size());
  const bool LFlags = Session()->GetServerVersion() >= TServerVersion::Exchange2010;
  TEwsFileAttachment* a = Items()->FileAttachment()->Add();
  a->SetName(AName);
  a->SetContentType(AContentType);
  if (LFlags) {
    a->SetIsContactPhoto(false);
    a->SetIsInline(false);
  }
  a->SetContent(RawByteString(std::string(LBytes.empty() ? "" : "AAAA"), CP_UTF8));
  if (!LBytes.empty()) {
    TKvDOMElement* LContent = ContentElement(a);
    if (!LContent) throw Exception(u"The attachment's content element is missing!");
    LContent->SetBinaryValue(std::move(LBytes));
  }
  a->SetSize(static_cast<Integer>(LSize));
  return TIntf<IKvEWSFileAttachment>(New<TKvEWSFileAttachment>(
      this, New<TEwsFileAttachment>(a->AsElement())));
}

TIntf<IKvEWSItemAttachment> TKvEWSAttachments::AddAttachment(const String& AName, IKvEWSItem* AAttachment) {
  TIntf<IKvEWSItemEx> LItem = AAttachment ? KvQueryIntf<IKvEWSItemEx>(AAttachment) : nullptr;
  TIntf<IKvDOMElement> LElement = LItem ? LItem->AsElement() : nullptr;
  if (!LElement) throw EArgumentNilException(u"AddAttachment needs an item with an element!");
  const String LXML = LElement->GetXML();
  TEwsItemAttachment* a = Items()->ItemAttachment()->Add();
  a->AsElement()->SetInnerXML(LXML);
  a->SetName(AName);
  return TIntf<IKvEWSItemAttachment>(New<TKvEWSItemAttachment>(
      this, New<TEwsItemAttachment>(a->AsElement())));
}

TIntf<IKvEWSAttachment> TKvEWSAttachments::FindAttachment(const String& AAttachmentId) {
  const Integer F = FileCount();
  for (Integer i = 0; i < F; ++i)
    if (SameText(AttachmentIdOf(Items()->FileAttachment()->GetItem(i)->AsElement()), AAttachmentId))
      return Wrap(i);
  const Integer I = Items()->ItemAttachment()->Count();
  for (Integer i = 0; i < I; ++i)
    if (SameText(AttachmentIdOf(Items()->ItemAttachment()->GetItem(i)->AsElement()), AAttachmentId))
      return Wrap(F + i);
  return nullptr;
}

void TKvEWSAttachments::DeleteAttachment(Integer AIndex) {
  const Integer F = FileCount();
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  if (AIndex < F)
    Items()->FileAttachment()->Delete(AIndex);
  else
    Items()->ItemAttachment()->Delete(AIndex - F);
}

bool TKvEWSAttachments::IsModified(const String& AId) const { return FModified->IndexOf(AId) >= 0; }

void TKvEWSAttachments::MarkModified(const String& AId) {
  if (!IsModified(AId)) FModified->Add(AId);
}

// ---------------------------------------------------------------------------
// TKvEWSAttachment

TKvEWSAttachment::TKvEWSAttachment(TKvEWSAttachments* AAttachments, TEwsAttachment* AView)
    : FAttachments(AAttachments->Token()), FElement(AView->AsElement()), FAttachment(AView) {}

TKvEWSAttachment::~TKvEWSAttachment() { KvFree(FAttachment); }

HRESULT TKvEWSAttachment::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSAttachment>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

TKvEWSAttachmentType TKvEWSAttachment::GetAttachmentType() {
  return dynamic_cast<TEwsItemAttachment*>(FAttachment) ? TKvEWSAttachmentType::attItem
                                                        : TKvEWSAttachmentType::attFile;
}

TEwsAttachmentId* TKvEWSAttachment::GetAttachmentId() { return FAttachment->AttachmentId(); }
String TKvEWSAttachment::GetName() { return FAttachment->Name(); }
String TKvEWSAttachment::GetContentType() { return FAttachment->ContentType(); }
String TKvEWSAttachment::GetContentId() { return FAttachment->ContentId(); }
String TKvEWSAttachment::GetContentLocation() { return FAttachment->ContentLocation(); }
Integer TKvEWSAttachment::GetSize() { return FAttachment->Size(); }
TDateTime TKvEWSAttachment::GetLastModifiedTime() { return FAttachment->LastModifiedTime(); }
bool TKvEWSAttachment::GetIsInline() { return FAttachment->IsInline(); }

bool TKvEWSAttachment::GetModified() {
  TKvEWSAttachments::TToken t = FAttachments.lock();
  return t && (*t)->IsModified(CurrentId());
}

String TKvEWSAttachment::CurrentId() { return AttachmentIdOf(FElement.get()); }

TKvEWSAttachments* TKvEWSAttachment::List() {
  TKvEWSAttachments::TToken t = FAttachments.lock();
  if (!t) throw Exception(_cKvEWSAttachmentOfReloadedItem);
  return *t;
}

void TKvEWSAttachment::MarkModified() { List()->MarkModified(CurrentId()); }

IKvEWSSession* TKvEWSAttachment::Session() { return List()->Session(); }

TServerVersion TKvEWSAttachment::ServerVersion() { return Session()->GetServerVersion(); }

void TKvEWSAttachment::SetName(const String& AValue) {
  MarkModified();
  FAttachment->SetName(AValue);
}
void TKvEWSAttachment::SetContentType(const String& AValue) {
  MarkModified();
  FAttachment->SetContentType(AValue);
}
void TKvEWSAttachment::SetContentId(const String& AValue) {
  MarkModified();
  FAttachment->SetContentId(AValue);
}
void TKvEWSAttachment::SetContentLocation(const String& AValue) {
  MarkModified();
  FAttachment->SetContentLocation(AValue);
}
void TKvEWSAttachment::SetSize(Integer AValue) {
  MarkModified();
  FAttachment->SetSize(AValue);
}
void TKvEWSAttachment::SetLastModifiedTime(TDateTime AValue) {
  List();
  FAttachment->SetLastModifiedTime(AValue);
}
void TKvEWSAttachment::SetIsInline(bool AValue) {
  EwsCheckVersion(TServerVersion::Exchange2010, ServerVersion(), u"SetIsInline");
  MarkModified();
  FAttachment->SetIsInline(AValue);
}

TIntf<IKvDOMElement> TKvEWSAttachment::AsElement() { return FElement; }

// ---------------------------------------------------------------------------
// TKvEWSFileAttachment

TKvEWSFileAttachment::TKvEWSFileAttachment(TKvEWSAttachments* AAttachments, TEwsAttachment* AView)
    : TKvEWSAttachment(AAttachments, AView) {}

HRESULT TKvEWSFileAttachment::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSFileAttachment>(this, AIID, AObj)) return S_OK;
  return TKvEWSAttachment::QueryInterface(AIID, AObj);
}

TEwsFileAttachment* TKvEWSFileAttachment::View() const { return static_cast<TEwsFileAttachment*>(FAttachment); }

bool TKvEWSFileAttachment::GetIsContactPhoto() { return View()->IsContactPhoto(); }

void TKvEWSFileAttachment::SetIsContactPhoto(bool AValue) {
  EwsCheckVersion(TServerVersion::Exchange2010, ServerVersion(), u"SetIsContactPhoto");
  MarkModified();
  View()->SetIsContactPhoto(AValue);
}

void TKvEWSFileAttachment::LoadFromStream(TStream* AStream) {
  MarkModified();
  if (!AStream || AStream->Size() <= 0) return;
  SetContentFrom(View(), AStream);
}

void TKvEWSFileAttachment::LoadFromFile(const String& AFileName) {
  TFileStream* s = New<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone);
  try {
    LoadFromStream(s);
  } catch (...) {
    s->Free();
    throw;
  }
  s->Free();
}

void TKvEWSFileAttachment::SaveToStream(TStream* AStream) {
  // Added bytes the item holds as such go out as they are.
  if (TKvDOMElement* c = ContentElement(View()))
    if (const std::string* LBytes = c->BinaryValue()) {
      if (!LBytes->empty()) AStream->WriteBuffer(LBytes->data(), static_cast<Int64>(LBytes->size()));
      return;
    }
  RawByteString LText = View()->Content();
  // One the server does not have yet has nothing to fetch: its content is empty.
  if (LText.Bytes().empty() && !CurrentId().empty()) {
    // The text is cut out of the raw answer before it is parsed and decoded
    // from there in pieces: it never enters the document as a String.
    TIntf<IKvSOAPResponse> LResponse;
    TIntf<IKvDOMElement> LMessage =
        GetAttachment(Session(), CurrentId(), false, LResponse, TKvAttachmentResponse::StaticClass());
    auto* LCut = dynamic_cast<TKvAttachmentResponse*>(KvQueryIntf<IKvObject>(LResponse.get())->Implementor());
    TIntf<IKvDOMElement> LContent = LMessage->SelectSingleElement(u"Attachments/*/Content", cKvEWSAnswer);
    std::string LParsed;
    std::string_view LData;
    if (LCut && LCut->MimeContentCut()) {
      LData = std::string_view(static_cast<const char*>(LCut->MimeContent()->Buffer()),
                               static_cast<size_t>(LCut->MimeContent()->Size()));
    } else {
      LParsed = StringToUtf8(LContent->GetNodeValue());
      LData = LParsed;
    }
    // Damaged text is not kept: a later read asks again.
    CheckBase64(LData, GetName());
    // Kept for later reads; not a change of the attachment.
    if (LData.size() <= cKvEWSKeptContent) View()->SetContent(RawByteString(std::string(LData), CP_UTF8));
    KvDecodeBase64InPieces(reinterpret_cast<const Byte*>(LData.data()), LData.size(), AStream);
    return;
  }
  CheckBase64(LText.Bytes(), GetName());
  KvDecodeBase64(LText, AStream);
}

void TKvEWSFileAttachment::SaveToFile(const String& AFileName) {
  KvWriteFileReplacing(AFileName, [this](TStream* AOut) { SaveToStream(AOut); });
}

// ---------------------------------------------------------------------------
// TKvEWSItemAttachment

TKvEWSItemAttachment::TKvEWSItemAttachment(TKvEWSAttachments* AAttachments, TEwsAttachment* AView)
    : TKvEWSAttachment(AAttachments, AView) {}

void TKvEWSItemAttachment::AfterConstruction() {
  TKvEWSAttachment::AfterConstruction();
  FItemType = TItemAttachmentType::iaItem;
  FItemRetrieved = false;
}

HRESULT TKvEWSItemAttachment::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSItemAttachment>(this, AIID, AObj)) return S_OK;
  return TKvEWSAttachment::QueryInterface(AIID, AObj);
}

TEwsItemAttachment* TKvEWSItemAttachment::View() const { return static_cast<TEwsItemAttachment*>(FAttachment); }

TItemAttachmentType TKvEWSItemAttachment::GetItemAttachmentType() {
  if (FItemRetrieved) return FItemType;
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = GetAttachment(Session(), CurrentId(), true, LResponse);
  TIntf<IKvDOMElement> LAttachment = LMessage->SelectSingleElement(u"Attachments/ItemAttachment", cKvEWSAnswer);
  struct TKind {
    const char16_t* Name;
    TItemAttachmentType Type;
  };
  static constexpr TKind cKinds[] = {
      {u"Item", TItemAttachmentType::iaItem},
      {u"Message", TItemAttachmentType::iaMessage},
      {u"CalendarItem", TItemAttachmentType::iaCalendarItem},
      {u"Contact", TItemAttachmentType::iaContact},
      {u"Task", TItemAttachmentType::iaTask},
      {u"MeetingMessage", TItemAttachmentType::iaMeetingMessage},
      {u"MeetingRequest", TItemAttachmentType::iaMeetingRequest},
      {u"MeetingResponse", TItemAttachmentType::iaMeetingResponse},
      {u"MeetingCancellation", TItemAttachmentType::iaMeetingCancellation},
      {u"PostItem", TItemAttachmentType::iaPostItem},
  };
  for (const TKind& k : cKinds) {
    TIntf<IKvDOMElement> LFound = LAttachment->FindElement(k.Name, TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
    if (!LFound) continue;
    const String LInner = LFound->GetInnerXML();
    TEwsItem* LOwn = nullptr;
    switch (k.Type) {
      case TItemAttachmentType::iaItem: LOwn = View()->Item(); break;
      case TItemAttachmentType::iaMessage: LOwn = View()->Message_(); break;
      case TItemAttachmentType::iaCalendarItem: LOwn = View()->CalendarItem(); break;
      case TItemAttachmentType::iaContact: LOwn = View()->Contact(); break;
      case TItemAttachmentType::iaTask: LOwn = View()->Task(); break;
      case TItemAttachmentType::iaMeetingMessage: LOwn = View()->MeetingMessage(); break;
      case TItemAttachmentType::iaMeetingRequest: LOwn = View()->MeetingRequest(); break;
      case TItemAttachmentType::iaMeetingResponse: LOwn = View()->MeetingResponse(); break;
      case TItemAttachmentType::iaMeetingCancellation: LOwn = View()->MeetingCancellation(); break;
      default: LOwn = View()->PostItem(); break;
    }
    LOwn->AsElement()->SetInnerXML(LInner);
    FItemType = k.Type;
    FItemRetrieved = true;
    return FItemType;
  }
  throw Exception(_cKvEWSUnsupportedAttachmentType);
}

void TKvEWSItemAttachment::Require(TItemAttachmentType AType, const char16_t* AMessage) {
  if (GetItemAttachmentType() != AType) throw Exception(AMessage);
}

TEwsItem* TKvEWSItemAttachment::GetItem() {
  Require(TItemAttachmentType::iaItem, _cKvEWSAttachmentNotItem);
  return View()->Item();
}
TEwsMessage* TKvEWSItemAttachment::GetMessage() {
  Require(TItemAttachmentType::iaMessage, _cKvEWSAttachmentNotMessage);
  return View()->Message_();
}
TEwsCalendarItem* TKvEWSItemAttachment::GetCalendarItem() {
  Require(TItemAttachmentType::iaCalendarItem, _cKvEWSAttachmentNotCalendarItem);
  return View()->CalendarItem();
}
TEwsContactItem* TKvEWSItemAttachment::GetContact() {
  Require(TItemAttachmentType::iaContact, _cKvEWSAttachmentNotContact);
  return View()->Contact();
}
TEwsMeetingMessage* TKvEWSItemAttachment::GetMeetingMessage() {
  Require(TItemAttachmentType::iaMeetingMessage, _cKvEWSAttachmentNotMeetingMessage);
  return View()->MeetingMessage();
}
TEwsMeetingRequestMessage* TKvEWSItemAttachment::GetMeetingRequest() {
  Require(TItemAttachmentType::iaMeetingRequest, _cKvEWSAttachmentNotMeetingRequest);
  return View()->MeetingRequest();
}
TEwsMeetingResponseMessage* TKvEWSItemAttachment::GetMeetingResponse() {
  Require(TItemAttachmentType::iaMeetingResponse, _cKvEWSAttachmentNotMeetingResponse);
  return View()->MeetingResponse();
}
TEwsMeetingCancellationMessage* TKvEWSItemAttachment::GetMeetingCancellation() {
  Require(TItemAttachmentType::iaMeetingCancellation, _cKvEWSAttachmentNotMeetingCancellation);
  return View()->MeetingCancellation();
}
TEwsTask* TKvEWSItemAttachment::GetTask() {
  Require(TItemAttachmentType::iaTask, _cKvEWSAttachmentNotTask);
  return View()->Task();
}
TEwsPostItem* TKvEWSItemAttachment::GetPostItem() {
  Require(TItemAttachmentType::iaPostItem, _cKvEWSAttachmentNotPostItem);
  return View()->PostItem();
}
TEwsRoleMemberItem* TKvEWSItemAttachment::GetRoleMember() {
  EwsCheckVersion(TServerVersion::Exchange2016, ServerVersion(), u"GetRoleMember");
  return View()->RoleMember();
}
TEwsNetworkItem* TKvEWSItemAttachment::GetNetwork() {
  EwsCheckVersion(TServerVersion::Exchange2016, ServerVersion(), u"GetNetwork");
  return View()->Network();
}
TEwsAbchPersonItem* TKvEWSItemAttachment::GetPerson() {
  EwsCheckVersion(TServerVersion::Exchange2016, ServerVersion(), u"GetPerson");
  return View()->Person();
}

// ---------------------------------------------------------------------------
// The item's list

TKvEWSAttachments* KvEWSItemDetail::AttachmentsOf(TKvEWSObject* AObject, TObject*& AList,
                                                  const std::function<TEwsNonEmptyArrayOfAttachments*()>& AView) {
  if (!AList) {
    TKvEWSBaseSession* LSession = AObject->Session();
    if (!LSession) throw Exception(_cKvEWSNoActiveSession);
    auto* L = New<TKvEWSAttachments>([AObject]() -> IKvEWSSession* { return AObject->Session(); }, AView());
    L->SetBind(AView);
    AList = L;
  }
  return static_cast<TKvEWSAttachments*>(AList);
}

void KvEWSItemDetail::UnbindAttachments(TObject* AList) {
  if (AList) static_cast<TKvEWSAttachments*>(AList)->Unbind();
}

bool KvEWSItemDetail::AttachmentsBound(TObject* AList) {
  return AList && static_cast<TKvEWSAttachments*>(AList)->Bound();
}

}  // namespace Korvane
