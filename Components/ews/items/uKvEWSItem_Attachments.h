// The attachments of an item: the list over the working copy's t:Attachments
// and the wrappers of its file and item attachments. Positions count the
// file attachments first, then the item attachments, whatever their order
// in the document.
//
// A wrapper keeps its attachment element alive and reads it even after its
// list is gone (the item reloaded or freed); its setters then raise, since
// what they change would never reach the server.
#pragma once

#include <functional>
#include <memory>

#include "uKvEWSInterfaces.h"

namespace Korvane {

class TEwsAttachment;
class TEwsFileAttachment;
class TEwsItemAttachment;
class TEwsNonEmptyArrayOfAttachments;

inline constexpr char16_t _cKvEWSAttachmentNotItem[] = u"This attachment is not an item!";
inline constexpr char16_t _cKvEWSAttachmentNotMessage[] = u"This attachment is not an email message!";
inline constexpr char16_t _cKvEWSAttachmentNotCalendarItem[] = u"This attachment is not a calendaritem!";
inline constexpr char16_t _cKvEWSAttachmentNotContact[] = u"This attachment is not a contact!";
inline constexpr char16_t _cKvEWSAttachmentNotMeetingMessage[] = u"This attachment is not a meeting message!";
inline constexpr char16_t _cKvEWSAttachmentNotMeetingRequest[] = u"This attachment is not a meeting request!";
inline constexpr char16_t _cKvEWSAttachmentNotMeetingResponse[] = u"This attachment is not a meeting response!";
inline constexpr char16_t _cKvEWSAttachmentNotMeetingCancellation[] =
    u"This attachment is not a meeting cancellation!";
inline constexpr char16_t _cKvEWSAttachmentNotTask[] = u"This attachment is not a task!";
inline constexpr char16_t _cKvEWSAttachmentNotPostItem[] = u"This attachment is not a postitem!";
inline constexpr char16_t _cKvEWSUnsupportedAttachmentType[] = u"Unsupported Attachment Type!";
inline constexpr char16_t _cKvEWSInvalidAttachmentContent[] =
    u"The content of the attachment \"%s\" is not valid Base64: %s at character %d!";
inline constexpr char16_t _cKvEWSBase64OutsideAlphabet[] = u"a character outside the alphabet";
inline constexpr char16_t _cKvEWSBase64PaddingInside[] = u"padding inside the text";
inline constexpr char16_t _cKvEWSBase64AfterPadding[] = u"text after the padding";
inline constexpr char16_t _cKvEWSBase64Incomplete[] = u"an incomplete group";
inline constexpr char16_t _cKvEWSAttachmentOfReloadedItem[] =
    u"The attachment belongs to an item that has been reloaded!";

class TKvEWSAttachments : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSAttachments, TObject)
  // AAttachments is the item's view of its t:Attachments; not owned.
  TKvEWSAttachments(IKvEWSSession* ASession, TEwsNonEmptyArrayOfAttachments* AAttachments);
  // The session as its item finds it at each use (nil once it is gone).
  TKvEWSAttachments(std::function<IKvEWSSession*()> ASessionOf, TEwsNonEmptyArrayOfAttachments* AAttachments);
  ~TKvEWSAttachments() override;

  Integer Count();
  // A new wrapper per call.
  TIntf<IKvEWSAttachment> GetAttachment(Integer AIndex);
  // From the last position to the first: every attachment that is not
  // inline, and the inline ones too when AClearInlineAttachments is set.
  void Clear(bool AClearInlineAttachments);
  // The file's name without its folder, its media type by extension.
  TIntf<IKvEWSFileAttachment> AddAttachment(const String& AFileName);
  // The data from the stream's position to its end.
  TIntf<IKvEWSFileAttachment> AddAttachment(const String& AName, const String& AContentType,
                                            TStream* AAttachmentData);
  // A copy of the whole item element.
  TIntf<IKvEWSItemAttachment> AddAttachment(const String& AName, IKvEWSItem* AAttachment);
  // File attachments first; the id without regard to case; nil when none.
  TIntf<IKvEWSAttachment> FindAttachment(const String& AAttachmentId);
  void DeleteAttachment(Integer AIndex);

  // The ids of the attachments changed since the load ("" for new ones).
  TStringList* Modified() const { return FModified; }
  bool IsModified(const String& AId) const;
  void MarkModified(const String& AId);
  // "There is no active EWS Session!" when the session is gone.
  IKvEWSSession* Session() const;

  // What a wrapper watches: empty once the list is gone or rebound.
  using TToken = std::shared_ptr<TKvEWSAttachments*>;
  std::weak_ptr<TKvEWSAttachments*> Token() const { return FToken; }

  // The item's own list outlives a reload: ABind gives the view over the
  // reloaded item's t:Attachments on the list's next use after Unbind.
  void SetBind(std::function<TEwsNonEmptyArrayOfAttachments*()> ABind) { FBind = std::move(ABind); }
  // Drops the view, the marks, and the wrappers' hold on the list.
  void Unbind();
  bool Bound() const { return FAttachments != nullptr; }

 private:
  Integer FileCount();
  TIntf<IKvEWSAttachment> Wrap(Integer AIndex);
  TEwsNonEmptyArrayOfAttachments* Items();

  // Not counted: a session is a component that its application frees.
  IKvEWSSession* FSession = nullptr;
  std::function<IKvEWSSession*()> FSessionOf;
  TEwsNonEmptyArrayOfAttachments* FAttachments;
  std::function<TEwsNonEmptyArrayOfAttachments*()> FBind;
  TStringList* FModified;
  TToken FToken;
};

// The common part of both wrappers. It owns a view of its own over the
// attachment element (which that view keeps alive).
class TKvEWSAttachment : public TInterfacedObject, public virtual IKvEWSAttachment {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSAttachment, TInterfacedObject)
  // Takes AView, a view of its own over the element.
  TKvEWSAttachment(TKvEWSAttachments* AAttachments, TEwsAttachment* AView);
  ~TKvEWSAttachment() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  TKvEWSAttachmentType GetAttachmentType() override;
  TEwsAttachmentId* GetAttachmentId() override;
  String GetName() override;
  String GetContentType() override;
  String GetContentId() override;
  String GetContentLocation() override;
  Integer GetSize() override;
  TDateTime GetLastModifiedTime() override;
  bool GetIsInline() override;
  bool GetModified() override;
  void SetName(const String& AValue) override;
  void SetContentType(const String& AValue) override;
  void SetContentId(const String& AValue) override;
  void SetContentLocation(const String& AValue) override;
  void SetSize(Integer AValue) override;
  void SetLastModifiedTime(TDateTime AValue) override;
  void SetIsInline(bool AValue) override;
  TIntf<IKvDOMElement> AsElement() override;

 protected:
  // The id of t:AttachmentId, read without creating the element.
  String CurrentId();
  // The live list, or the reload error.
  TKvEWSAttachments* List();
  // Marks the attachment in its list (which must be alive).
  void MarkModified();
  // Through the live list.
  IKvEWSSession* Session();
  TServerVersion ServerVersion();

  std::weak_ptr<TKvEWSAttachments*> FAttachments;
  TIntf<IKvDOMElement> FElement;
  TEwsAttachment* FAttachment = nullptr;  // owned
};

class TKvEWSFileAttachment : public TKvEWSAttachment, public virtual IKvEWSFileAttachment {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSFileAttachment, TKvEWSAttachment)
  TKvEWSFileAttachment(TKvEWSAttachments* AAttachments, TEwsAttachment* AView);
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  bool GetIsContactPhoto() override;
  void SetIsContactPhoto(bool AValue) override;
  void LoadFromStream(TStream* AStream) override;
  void LoadFromFile(const String& AFileName) override;
  void SaveToStream(TStream* AStream) override;
  void SaveToFile(const String& AFileName) override;

 protected:
  TEwsFileAttachment* View() const;
};

class TKvEWSItemAttachment : public TKvEWSAttachment, public virtual IKvEWSItemAttachment {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSItemAttachment, TKvEWSAttachment)
  TKvEWSItemAttachment(TKvEWSAttachments* AAttachments, TEwsAttachment* AView);
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  // Asks the server once per wrapper.
  TItemAttachmentType GetItemAttachmentType() override;
  TEwsItem* GetItem() override;
  TEwsMessage* GetMessage() override;
  TEwsCalendarItem* GetCalendarItem() override;
  TEwsContactItem* GetContact() override;
  TEwsMeetingMessage* GetMeetingMessage() override;
  TEwsMeetingRequestMessage* GetMeetingRequest() override;
  TEwsMeetingResponseMessage* GetMeetingResponse() override;
  TEwsMeetingCancellationMessage* GetMeetingCancellation() override;
  TEwsTask* GetTask() override;
  TEwsPostItem* GetPostItem() override;
  TEwsRoleMemberItem* GetRoleMember() override;
  TEwsNetworkItem* GetNetwork() override;
  TEwsAbchPersonItem* GetPerson() override;

  void AfterConstruction() override;

 protected:
  TEwsItemAttachment* View() const;
  void Require(TItemAttachmentType AType, const char16_t* AMessage);

  TItemAttachmentType FItemType = TItemAttachmentType::iaItem;
  bool FItemRetrieved = false;
};

// Attachment content up to this many characters of Base64 is kept in the
// item once the server holds it (fetched, or saved); longer content is
// asked for again when read, so that the item holds no large copy of it.
inline constexpr size_t cKvEWSKeptContent = size_t(1) << 20;

}  // namespace Korvane
