// Streaming notifications: the event kinds and handler types, the
// bookkeeping that files folders under subscriptions (one per mailbox) and
// subscriptions under event groups (one listener thread each), the
// Subscribe, GetStreamingEvents and Unsubscribe messages, the listener
// thread that long-polls GetStreamingEvents and cuts the streamed answer
// into envelopes, and the session wrapper the listeners work through.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "RtlSet.h"
#include "RtlThreads.h"
#include "uKvEWSImpersonation.h"
#include "uKvHTTPClient.h"

namespace Korvane {

class TKvDOMDocument;

enum class TKvEWSNotificationEventType { etCopiedEvent,
                                         etCreatedEvent,
                                         etDeletedEvent,
                                         etModifiedEvent,
                                         etMovedEvent,
                                         etNewMailEvent };
using TKvEWSNotificationEventTypes = TSet<TKvEWSNotificationEventType>;

using TEwsBaseNotificationEvent = std::function<void(IKvEWSFolder* AFolder)>;
using TEwsBaseObjectChangedEvent = std::function<void(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp,
                                                      const TItemId& AId, const TItemId& AParentFolderId)>;
using TEwsModifiedEvent =
    std::function<void(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                       const TItemId& AParentFolderId, const Integer& AUnreadCount)>;
using TEwsMovedCopiedEvent =
    std::function<void(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                       const TItemId& AParentFolderId, const TItemId& AOldId, const TItemId& AOldParentFolderId)>;

// Where the events of the streamed notifications are delivered.
class IKvEWSFolderEvents : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E98788F8-B187-40CC-BA8D-F229F206B06F}");
  virtual void ItemCopied(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                          const TItemId& AParentFolderId, const TItemId& AOldId,
                          const TItemId& AOldParentFolderId) = 0;
  virtual void ItemCreated(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                           const TItemId& AParentFolderId) = 0;
  virtual void ItemDeleted(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                           const TItemId& AParentFolderId) = 0;
  virtual void ItemModified(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                            const TItemId& AParentFolderId, const Integer& AUnreadCount) = 0;
  virtual void ItemMoved(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                         const TItemId& AParentFolderId, const TItemId& AOldId,
                         const TItemId& AOldParentFolderId) = 0;
  virtual void NewMail(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                       const TItemId& AParentFolderId) = 0;
};

class TKvEWSEventGroup;
class TKvEWSGetEvents;
class TKvEWSSingleStoreFolderEvents;
class TKvSessionWrapper;

// The folders of one mailbox that one Subscribe request subscribes. The list
// holds a reference on each folder; folders are told apart by the Id of
// their id, compared exactly and read from the folder at each comparison.
class TKvEWSEventSubscription : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSEventSubscription, TObject)
  KV_CONSTRUCTORS(TKvEWSEventSubscription, void(TKvEWSEventGroup*, const String&))
  TKvEWSEventSubscription(TKvEWSEventGroup* AGroup, const String& AStoreSmtpAddress);

  bool HasFolder(IKvEWSFolder* AFolder);
  // Nil when no listed folder has that Id.
  TIntf<IKvEWSFolder> FindFolder(const String& AFolderId);
  // Appends the folder unless one with its Id is listed.
  void Add(IKvEWSFolder* AFolder);
  // Drops the listed folder with the folder's Id, if any.
  void Remove(IKvEWSFolder* AFolder);

  Integer Count() const { return static_cast<Integer>(FFolders.size()); }
  IKvEWSFolder* Folders(Integer AIndex) const { return FFolders.at(static_cast<size_t>(AIndex)).get(); }
  TKvEWSEventGroup* Group() const { return FGroup; }
  const String& StoreIdentity() const { return FSmtpAddress; }
  const String& SubscriptionId() const { return FSubscriptionId; }
  void SetSubscriptionId(const String& AValue) { FSubscriptionId = AValue; }

 private:
  // The index of the last listed folder with that Id, -1 for none.
  Integer IndexOf(const String& AFolderId);
  std::vector<TIntf<IKvEWSFolder>> FFolders;
  TKvEWSEventGroup* FGroup;
  String FSmtpAddress;
  String FSubscriptionId;
};
using TKvEWSEventSubscriptionClass = TClass;

// The subscriptions one listener thread serves; it owns them.
class TKvEWSEventGroup : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSEventGroup, TObject)
  TKvEWSEventGroup(TKvEWSSingleStoreFolderEvents* AOwner, const String& AGroupCode);
  ~TKvEWSEventGroup() override;

  // The subscription that has the folder, else nil.
  TKvEWSEventSubscription* FindFolder(IKvEWSFolder* AFolder);
  // Files the folder under the group's subscription of that mailbox, made
  // (of the owner's subscription class) when there is none.
  void AddFolder(const String& AStoreSmtpAddress, IKvEWSFolder* AFolder);
  // The subscription stays, also when it is left empty.
  void RemoveFolder(IKvEWSFolder* AFolder);
  // Removes and frees the subscription at AIndex (EListError outside).
  void Delete(Integer AIndex);
  // Puts the subscriptions in the order of ALess, equal ones as they were.
  void Sort(const std::function<bool(TKvEWSEventSubscription* A, TKvEWSEventSubscription* B)>& ALess);

  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  TKvEWSEventSubscription* Items(Integer AIndex) const;
  TKvEWSSingleStoreFolderEvents* Owner() const { return FOwner; }
  const String& GroupCode() const { return FGroupCode; }

 private:
  std::vector<TKvEWSEventSubscription*> FItems;
  TKvEWSSingleStoreFolderEvents* FOwner;
  String FGroupCode;
};

// The groups of one component by their codes (compared exactly); it owns them.
class TKvEWSEventGroups : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSEventGroups, TObject)
  // A group takes at most this many subscriptions; a full group overflows
  // into the group of its code followed by 1, 2, ...
  static constexpr Integer cMaxSubscriptions = 200;

  explicit TKvEWSEventGroups(TKvEWSSingleStoreFolderEvents* AOwner) : FOwner(AOwner) {}
  ~TKvEWSEventGroups() override;

  // Made and added when missing.
  TKvEWSEventGroup* GetGroup(const String& AGroupCode);
  // Nothing when any group has the folder already.
  void AddFolder(const String& AGroupCode, const String& AStoreSmtpAddress, IKvEWSFolder* AFolder);
  bool FindSubscription(const String& ASubscriptionId, TKvEWSEventSubscription*& ASubscription);
  // In every group, removes and frees the first subscription with that id.
  void RemoveSubscription(const String& ASubscriptionId);
  Integer SubscriptionCount() const;
  // Frees every group.
  void Clear();

  Integer Count() const { return static_cast<Integer>(FGroups.size()); }
  // The groups, in the dictionary's own order.
  std::vector<TKvEWSEventGroup*> Groups() const;
  TKvEWSSingleStoreFolderEvents* Owner() const { return FOwner; }

 private:
  std::unordered_map<String, TKvEWSEventGroup*> FGroups;
  TKvEWSSingleStoreFolderEvents* FOwner;
};

class TKvEWSCustomSession;

// The group code of a mailbox's folders.
using TKvEWSFolderEventsGetEventGroup = std::function<String(const String& AMailboxAddress)>;
// Called once per group before its subscriptions are subscribed.
using TKvEWSFolderEventsStart_Group = std::function<void(TKvEWSEventGroup* AGroup)>;
// Called on each Subscribe request before it is posted.
using TKvEWSFolderEventsStart_Request =
    std::function<void(TKvEWSEventSubscription* ASubscription, IKvSOAPRequest* ARequest)>;
// Makes the listener of a group.
using TKvEWSFolderEventsStart_Listener = std::function<TKvEWSGetEvents*(TKvEWSEventGroup* AGroup)>;

inline constexpr char16_t _cKvEWSUnsubscribeWhileActive[] =
    u"You must stop the event monitoring before you can unsubscribe a folder!";
inline constexpr char16_t _cKvEWSFolderOfAnotherSession[] =
    u"All folders of a folder-events component must belong to one session!";

// Streaming notifications for the folders of one session: folders are
// subscribed, handlers assigned, and Start sends one Subscribe request per
// subscription and runs one listener thread per event group. Events reach
// the handlers through the main thread's queue (CheckSynchronize), or on the
// listener threads with ThreadedEvents. Handlers and ThreadedEvents are set
// while the component is idle.
class TKvEWSSingleStoreFolderEvents : public TComponent, public virtual IKvEWSFolderEvents {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSSingleStoreFolderEvents, TComponent)
  explicit TKvEWSSingleStoreFolderEvents(TComponent* AOwner);
  // Stops (the listeners end, every id is unsubscribed), then frees the rest.
  ~TKvEWSSingleStoreFolderEvents() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TComponent::_AddRef(); }
  int32_t _Release() override { return TComponent::_Release(); }

  // In this order after the component's own slots.
  virtual TKvEWSEventSubscriptionClass EventSubscriptionClass() const;
  virtual void Start();
  // Never raises.
  virtual void Stop();
  // Files the folder under its mailbox's subscription in the group the
  // resolver names ("Default" without one); an active component is stopped
  // and started again. The first folder's session is the component's.
  virtual void Subscribe(IKvEWSFolder* AFolder, const TKvEWSFolderEventsGetEventGroup& AGetEventGroup = nullptr);
  // One streamed envelope that is no SOAP fault, on a listener thread.
  virtual void ProcessEvents(IKvDOMDocument* ADocument);

  // Refused while active; the last folder of a subscription takes it along.
  void Unsubscribe(IKvEWSFolder* AFolder);
  // Ends the subscription on the server; a failure keeps its id.
  void Unsubscribe(TKvEWSEventSubscription* ASubscription);
  void DoStart(const TKvEWSFolderEventsStart_Group& AStartGroup, const TKvEWSFolderEventsStart_Request& AStartRequest,
               const TKvEWSFolderEventsStart_Listener& AStartListener);

  void ItemCopied(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                  const TItemId& AParentFolderId, const TItemId& AOldId, const TItemId& AOldParentFolderId) override;
  void ItemCreated(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                   const TItemId& AParentFolderId) override;
  void ItemDeleted(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                   const TItemId& AParentFolderId) override;
  void ItemModified(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                    const TItemId& AParentFolderId, const Integer& AUnreadCount) override;
  void ItemMoved(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                 const TItemId& AParentFolderId, const TItemId& AOldId, const TItemId& AOldParentFolderId) override;
  void NewMail(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
               const TItemId& AParentFolderId) override;

  // While listeners exist.
  bool Active() const { return !FListeners.empty(); }
  // The wrapper's session; nil without a wrapper, EInvalidCast for a session
  // that is no custom session.
  TKvEWSCustomSession* Session() const;
  bool ThreadedEvents() const { return FThreadedEvents; }
  void SetThreadedEvents(bool AValue) { FThreadedEvents = AValue; }
  // The running listeners, in start order.
  const std::vector<TKvEWSGetEvents*>& Listeners() const { return FListeners; }

  TKvEWSEventGroups* EventGroups() const { return FEventGroups; }
  // Nil until the first Subscribe (or until one is set).
  TKvSessionWrapper* SessionWrapper() const { return FSession; }

  TEwsMovedCopiedEvent OnItemCopied;
  TEwsBaseObjectChangedEvent OnItemCreated;
  TEwsBaseObjectChangedEvent OnItemDeleted;
  TEwsModifiedEvent OnItemModified;
  TEwsMovedCopiedEvent OnItemMoved;
  TEwsBaseObjectChangedEvent OnNewMail;

 protected:
  // Drops the wrapper when its session goes, the listeners stopped first.
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Takes a reference on AValue (nil drops the wrapper).
  void SetSessionWrapper(TKvSessionWrapper* AValue);

 private:
  // Terminates, waits for and frees every listener, the last first.
  void EndListeners();
  // Runs ACall on the main thread later, unless the component is gone by then.
  void Deliver(std::function<void(TKvEWSSingleStoreFolderEvents*)> ACall);

  TKvEWSEventGroups* FEventGroups;
  bool FThreadedEvents = false;
  std::vector<TKvEWSGetEvents*> FListeners;
  TKvSessionWrapper* FSession = nullptr;
  // The wrapper's session, watched for its removal.
  TComponent* FWatchedSession = nullptr;
  // Revoked by the destructor: a queued delivery that runs later does nothing.
  std::shared_ptr<std::atomic<bool>> FAlive;
};

// The Subscribe request of a subscription (from AObject's request factory,
// over ASOAPClient, nil for the session's): its folders with Id and
// ChangeKey in list order, and the asked kinds in the order the protocol
// lists them (new mail first).
TIntf<IKvSOAPRequest> KvEWSSubscribeRequest(TKvEWSObject* AObject, TKvSOAPClient* ASOAPClient,
                                            TKvEWSEventSubscription* ASubscription,
                                            TKvEWSNotificationEventTypes AEventTypes);
// Posts a Subscribe request and answers the server's subscription id;
// EEWSException for an answer that is not "Success".
String KvEWSSubscribe(TKvEWSObject* AObject, IKvSOAPRequest* ARequest);
// The Unsubscribe request of a subscription id.
TIntf<IKvSOAPRequest> KvEWSUnsubscribeRequest(TKvEWSObject* AObject, const String& ASubscriptionId);

class TKvEWSMultipleStoreFolderEvents;

// The streaming-notification component an application places or creates:
// it owns a multiple-store folder-events handler, whose mailboxes are
// grouped by Autodiscover, and forwards everything to it. Its handlers and
// ThreadedEvents are the handler's, set while idle.
class TKvEWSFolderEvents : public TComponent {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSFolderEvents, TComponent)
  explicit TKvEWSFolderEvents(TComponent* AOwner);
  // Frees the handler, which stops and unsubscribes every subscription.
  ~TKvEWSFolderEvents() override;

  // In this order after the component's own slots.
  virtual void Subscribe(IKvEWSFolder* AFolder);

  void Start();
  void Stop();
  // Refused while active.
  void Unsubscribe(IKvEWSFolder* AFolder);
  bool Active() const;
  bool ThreadedEvents() const;
  void SetThreadedEvents(bool AValue);
  TEwsMovedCopiedEvent OnItemCopied() const;
  void SetOnItemCopied(TEwsMovedCopiedEvent AValue);
  TEwsBaseObjectChangedEvent OnItemCreated() const;
  void SetOnItemCreated(TEwsBaseObjectChangedEvent AValue);
  TEwsBaseObjectChangedEvent OnItemDeleted() const;
  void SetOnItemDeleted(TEwsBaseObjectChangedEvent AValue);
  TEwsModifiedEvent OnItemModified() const;
  void SetOnItemModified(TEwsModifiedEvent AValue);
  TEwsMovedCopiedEvent OnItemMoved() const;
  void SetOnItemMoved(TEwsMovedCopiedEvent AValue);
  TEwsBaseObjectChangedEvent OnNewMail() const;
  void SetOnNewMail(TEwsBaseObjectChangedEvent AValue);

  TKvEWSMultipleStoreFolderEvents* Handler() const { return FHandler; }

 private:
  TKvEWSMultipleStoreFolderEvents* FHandler;
};

// The component's handle on the EWS session: requests, HTTP clients and the
// session's values, each read live.
class TKvSessionWrapper : public TKvEWSImpersonatedObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSessionWrapper, TKvEWSImpersonatedObject)
  explicit TKvSessionWrapper(TKvEWSBaseSession* ACreator);
  ~TKvSessionWrapper() override;

  TServerVersion ServerVersion();
  String ServiceURL();
  String ExchangeCookie();
  TKvOAuthAccessToken AccessToken();
  // A client over the session's own HTTP session; listeners copy their
  // security and credential settings from it.
  IKvHTTPClient* DefaultClient() const { return FDefaultClient.get(); }

 private:
  TKvEWSBaseSession* ActiveSession();
  TIntf<IKvHTTPClient> FDefaultClient;
};

// The listener of one event group. Created blocked, it polls from
// StartListening on: each poll posts the group's GetStreamingEvents body and
// cuts every complete envelope out of the streamed answer as it arrives.
// Terminate ends it from any state; freeing it terminates it and waits.
class TKvEWSGetEvents : public TThread {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSGetEvents, TThread)
  TKvEWSGetEvents(TKvEWSSingleStoreFolderEvents* AOwner, TKvEWSEventGroup* AGroup);
  ~TKvEWSGetEvents() override;

  // Builds the body (a derived listener's InitializeSOAPRequest takes part,
  // its own fields set), then lets the thread run.
  void AfterConstruction() override;
  // Terminates and waits for the thread before anything it uses goes.
  void BeforeDestruction() override;

  void StartListening();
  virtual void InitializeHTTPClient(IKvHTTPClient* AHTTPClient);
  virtual void InitializeHTTPRequest(IKvHTTPRequestEx* AHTTPRequest);
  virtual void InitializeSOAPRequest(TKvEWSEventGroup* AGroup, IKvSOAPRequest* ARequest);
  // Ends the thread as soon as it can: a poll in progress is cancelled, a
  // wait ends, a listener never started leaves its first wait.
  virtual void Terminate();

  // The progress callback of a poll's client: AData holds the bytes received
  // and not yet cut; every complete envelope is cut out and processed.
  void OnDataReceived(TObject* ASender, TStream* AData, Integer ABytesRead, Integer ATotalBytes);
  // Raises EAbort with the message: the envelope is dropped.
  void OnEventDataParseError(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AContinue);

  TKvEWSSingleStoreFolderEvents* Owner() const { return FOwner; }
  // The request document sent by every poll: UTF-8, no byte-order mark.
  TMemoryStream* Body() const { return FBody; }

  // Test hooks, set before StartListening: the clock a poll's duration is
  // read from (milliseconds; the steady clock when empty), and a call for
  // each wait chosen after a poll (0: none), on the listener thread.
  std::function<Int64()> TestClock;
  std::function<void(Cardinal AWaitTime)> OnWaitChosen;

 protected:
  void Execute() override;

 private:
  Int64 Now() const;
  // Cuts and processes the first complete envelope of AData; false when
  // there is none.
  bool CutEnvelope(TStream* AData);
  void ProcessEnvelope(const uint8_t* AText, size_t ALength);

  TKvEWSSingleStoreFolderEvents* FOwner;
  TKvEWSEventGroup* FGroup;
  TEvent* FStartEvent;
  TEvent* FWaitEvent;
  TMemoryStream* FBody;
  TIntf<IKvHTTPRequestEx> FHTTPRequest;
  std::atomic<int32_t> FWaitTime{0};
  TCriticalSection* FCriticalSection;
};

}  // namespace Korvane
