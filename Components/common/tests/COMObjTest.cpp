#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "uKvCOMObj.h"

using namespace Korvane;
using ::testing::HasSubstr;

namespace {

class EComTestError : public EKvException {
 public:
  using EKvException::EKvException;
  KV_EXCEPTION_MEMBERS(EComTestError, EKvException, u"uComTest")
};
class EComTestAbort : public EKvAbort {
 public:
  using EKvAbort::EKvAbort;
  KV_EXCEPTION_MEMBERS(EComTestAbort, EKvAbort, u"uComTest")
};

constexpr TGUID IID_ITestEvents = TGUID::Parse("{6A1F2C1E-1D2B-4C61-9E52-0D4C2B7F9A01}");
constexpr TGUID IID_ITestDisp = TGUID::Parse("{6A1F2C1E-1D2B-4C61-9E52-0D4C2B7F9A02}");

class ITestEvents : public virtual IInterface {
 public:
  static constexpr TGUID IID = IID_ITestEvents;
  virtual void Fired(Integer AValue) = 0;
};

class TTestSink : public TInterfacedObject, public virtual ITestEvents {
 public:
  KV_CLASS(TTestSink, TInterfacedObject, u"uComTest")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<ITestEvents>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  void Fired(Integer AValue) override { Values.push_back(AValue); }
  std::vector<Integer> Values;
};

// A server object whose one COM method raises what the test asks for.
class TTestServer : public TKvAutoIntfObject {
 public:
  KV_CLASS(TTestServer, TKvAutoIntfObject, u"uComTest")
  using TKvAutoIntfObject::TKvAutoIntfObject;
  TGUID GetDispIntfIID() override { return IID_ITestDisp; }
  String GetErrorGroup() override { return u"ComTest"; }
  TGUID GetSinkID() override { return IID_ITestEvents; }
  void EventSinkChanged(IInterface* ASink) override { SinkChanges.push_back(ASink != nullptr); }
  HRESULT Call(const std::function<void()>& ABody) { return SafeCall(ABody); }
  std::vector<bool> SinkChanges;
};

struct TServerHolder {
  TIntf<IInterface> Ref;
  TTestServer* Server;
  explicit TServerHolder(TObject* ACreatedBy = nullptr, TKvKeepAlive AKeep = kaAuto)
      : Server(New<TTestServer>(ACreatedBy, AKeep)) {
    Ref = TIntf<IInterface>(static_cast<IConnectionPointContainer*>(Server));
  }
};

// Calls the server's method and hands its result to the client side, as a
// wrapper of a failed call does.
template <class F>
void CallThrough(TTestServer* AServer, F&& ABody, HRESULT* AResult = nullptr) {
  HRESULT LResult = AServer->Call(std::forward<F>(ABody));
  if (AResult) *AResult = LResult;
  OleCheck(LResult);
}

class COMObj : public ::testing::Test {
 protected:
  void SetUp() override {
    KvRegisterExceptionClass(u"ComTest", -7, EComTestError::StaticClass());
    ASSERT_EQ(GetSafeCallErrorProc(), &KvSafeCallErrorProc);
  }
  void TearDown() override { ServerInClientProcess = false; }
};

}  // namespace

TEST_F(COMObj, SystemExceptionsComeBackWithClassMessageAndCode) {
  struct TCase {
    std::function<void()> Raise;
    HRESULT Result;
    const char16_t* ClassName;
    Integer Code;
    const char16_t* Message;
  } LCases[] = {
      {[] { throw EKvException(u"minus five", -5); }, -5, u"EKvException", -5, u"minus five"},
      {[] { throw EKvException(u"zero", 0); }, E_UNEXPECTED, u"EKvException", 0, u"zero"},
      {[] { throw EKvException(u"positive", 3); }, E_UNEXPECTED, u"EKvException", 3, u"positive"},
      // registered by group and code: raised as that class
      {[] { throw EComTestError(u"registered", -7); }, -7, u"EComTestError", -7, u"registered"},
      // an unregistered silent one comes back silent
      {[] { throw EComTestAbort(u"quiet", -9); }, -9, u"EKvAbort", -9, u"quiet"},
      {[] { throw EOSError(u"os", 5); }, E_UNEXPECTED, u"EOSError", 5, u"os"},
  };
  for (const TCase& C : LCases) {
    TServerHolder H;
    HRESULT LResult = 0;
    try {
      CallThrough(H.Server, C.Raise, &LResult);
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& E) {
      EXPECT_EQ(LResult, C.Result);
      EXPECT_EQ(E.ClassName(), String(C.ClassName));
      if (auto* K = dynamic_cast<const EKvException*>(&E)) {
        EXPECT_EQ(K->ErrorCode(), C.Code);
      } else if (auto* A = dynamic_cast<const EKvAbort*>(&E)) {
        EXPECT_EQ(A->ErrorCode(), C.Code);
      } else if (auto* O = dynamic_cast<const EOSError*>(&E)) {
        EXPECT_EQ(O->ErrorCode, DWORD(C.Code));
      }
      EXPECT_EQ(E.Message(), String(C.Message));
    }
    EXPECT_EQ(TKvCOMErrorInfo::Current(), nullptr) << "the error object outlived its use";
  }
}

TEST_F(COMObj, OtherExceptionsGetThePlainHandling) {
  TServerHolder H;
  try {
    CallThrough(H.Server, [] { throw EConvertError(u"not travelling"); });
    FAIL();
  } catch (const EOleException& E) {
    EXPECT_EQ(E.Message(), u"not travelling");
    EXPECT_EQ(E.ErrorCode, E_UNEXPECTED);
    EXPECT_EQ(E.Source, u"TTestServer");
  }
}

TEST_F(COMObj, FailureWithoutErrorObject) {
  try {
    OleCheck(E_FAIL);
    FAIL();
  } catch (const EOleException& E) {
    EXPECT_EQ(E.Message(), SKvNoErrorObject);
    EXPECT_EQ(E.ErrorCode, E_FAIL);
    EXPECT_EQ(E.Source, u"Unknown");
  }
}

TEST_F(COMObj, ErrorCodeMismatchFailsAnAssertion) {
  TIntf<TKvCOMErrorInfo> LInfo(New<TKvCOMErrorInfo>(IID_EMPTY, u"", u"src", u"desc", u"", 0));
  EKvException LError(u"desc", -5);
  EXPECT_EQ(LInfo->Populate(&LError), -5);
  try {
    LInfo->RaiseError(-6, nullptr);
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_THAT(StringToUtf8(E.Message()), HasSubstr("KvErrorCode (-5=0xFFFFFFFB) != ErrorCode (-6=0xFFFFFFFA)"));
  }
  // the same code raises the exception itself
  EXPECT_THROW(LInfo->RaiseError(-5, nullptr), EKvException);
}

TEST_F(COMObj, WhatTravels) {
  EXPECT_FALSE(TKvCOMErrorInfo::CanHandle(nullptr));
  EXPECT_TRUE(TKvCOMErrorInfo::CanHandle(&static_cast<const Exception&>(EAbort(u"a"))));
  EXPECT_TRUE(TKvCOMErrorInfo::CanHandle(&static_cast<const Exception&>(EInOutError(u"io", 2))));
  EXPECT_FALSE(TKvCOMErrorInfo::CanHandle(&static_cast<const Exception&>(EConvertError(u"c"))));
  // registered, but under code 0: stays behind
  KvRegisterExceptionClass(u"ComTest", 0, EConvertError::StaticClass());
  EXPECT_FALSE(TKvCOMErrorInfo::CanHandle(&static_cast<const Exception&>(EConvertError(u"c"))));
  KvRegisterExceptionClass(u"ComTest", 44, EListError::StaticClass());
  EListError LList(u"l");
  EXPECT_TRUE(TKvCOMErrorInfo::CanHandle(&LList));
  TIntf<TKvCOMErrorInfo> LInfo(New<TKvCOMErrorInfo>(IID_EMPTY, u"", u"", u"l", u"", 0));
  EXPECT_EQ(LInfo->Populate(&LList), E_UNEXPECTED);
  Integer LCode = 0;
  LInfo->GetErrorCode(LCode);
  EXPECT_EQ(LCode, 44);
  EXPECT_THROW(LInfo->RaiseError(E_UNEXPECTED, nullptr), EListError);
}

TEST_F(COMObj, SilentServerExceptionsInAClientProcess) {
  auto LPlain = KvCreateException(u"ComTest", -7, u"m");
  EXPECT_EQ(LPlain->ClassName(), u"EComTestError");

  ServerInClientProcess = true;
  auto LSilent = KvCreateException(u"ComTest", -7, u"m");
  auto* S = dynamic_cast<EKvSilentForInProcessServer*>(LSilent.get());
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->ExceptionClassName(), u"EComTestError");
  EXPECT_EQ(S->ErrorCode(), -7);

  // a silent one crossing the boundary comes back as the class it names
  TServerHolder H;
  try {
    CallThrough(H.Server, [&] { throw *S; });
    FAIL();
  } catch (const EComTestError& E) {
    EXPECT_EQ(E.ErrorCode(), -7);
  }

  KvDisableSilentServerExceptions();
  EXPECT_EQ(KvCreateException(u"ComTest", -7, u"m")->ClassName(), u"EComTestError");
  // the counter is the thread's own
  String LOther;
  std::thread([&] { LOther = KvCreateException(u"ComTest", -7, u"m")->ClassName(); }).join();
  EXPECT_EQ(LOther, u"EKvSilentForInProcessServer");
  KvEnableSilentServerExceptions();
  EXPECT_EQ(KvCreateException(u"ComTest", -7, u"m")->ClassName(), u"EKvSilentForInProcessServer");
}

TEST_F(COMObj, ConnectionPointCookiesAndLimits) {
  TServerHolder H;
  std::vector<std::pair<IInterface*, bool>> LConnects;
  TConnectEvent LOnConnect = [&](IInterface* ASink, bool AConnecting) { LConnects.emplace_back(ASink, AConnecting); };
  constexpr TGUID IID_Single = TGUID::Parse("{6A1F2C1E-1D2B-4C61-9E52-0D4C2B7F9A03}");
  H.Server->ConnectionPoints()->CreateConnectionPoint(IID_Single, ckSingle, LOnConnect);

  TIntf<IInterface> LSinkA(static_cast<ITestEvents*>(New<TTestSink>()));
  TIntf<IInterface> LSinkB(static_cast<ITestEvents*>(New<TTestSink>()));
  Integer LCookie = 0;
  KvInterfaceConnect(H.Ref.get(), IID_Single, LSinkA.get(), LCookie);
  EXPECT_EQ(LCookie, 1);
  Integer LSecond = 99;
  try {
    KvInterfaceConnect(H.Ref.get(), IID_Single, LSinkB.get(), LSecond);
    FAIL();
  } catch (const EOleSysError& E) {
    EXPECT_EQ(static_cast<uint32_t>(E.ErrorCode), 0x80040202u);
  }
  EXPECT_EQ(LSecond, 0);

  // multiple point: cookies are slot + 1, a freed slot is taken again
  IConnectionPoint* LRaw = nullptr;
  ASSERT_EQ(H.Server->FindConnectionPoint(IID_ITestEvents, &LRaw), S_OK);
  auto LPoint = TIntf<IConnectionPoint>::Adopt(LRaw);
  Integer C1 = 0, C2 = 0, C3 = 0;
  ASSERT_EQ(LPoint->Advise(LSinkA.get(), C1), S_OK);
  ASSERT_EQ(LPoint->Advise(LSinkB.get(), C2), S_OK);
  EXPECT_EQ(C1, 1);
  EXPECT_EQ(C2, 2);
  EXPECT_EQ(LPoint->Unadvise(C1), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(LPoint->Unadvise(C1)), 0x80040200u);  // empty slot
  EXPECT_EQ(static_cast<uint32_t>(LPoint->Unadvise(0)), 0x80040200u);
  EXPECT_EQ(static_cast<uint32_t>(LPoint->Unadvise(3)), 0x80040200u);
  ASSERT_EQ(LPoint->Advise(LSinkA.get(), C3), S_OK);
  EXPECT_EQ(C3, 1);
  EXPECT_EQ(H.Server->SinkChanges, (std::vector<bool>{true, true, false, true}));

  // the enumerator passes over empty slots and reports a short fetch
  ASSERT_EQ(LPoint->Unadvise(C2), S_OK);
  IEnumConnections* LEnumRaw = nullptr;
  ASSERT_EQ(LPoint->EnumConnections(&LEnumRaw), S_OK);
  auto LEnum = TIntf<IEnumConnections>::Adopt(LEnumRaw);
  TConnectData LData[3];
  Integer LFetched = 0;
  EXPECT_EQ(LEnum->Next(3, LData, &LFetched), S_FALSE);
  ASSERT_EQ(LFetched, 1);
  EXPECT_EQ(LData[0].dwCookie, 1);
  TIntf<IInterface>::Adopt(LData[0].pUnk);
  EXPECT_EQ(LEnum->Reset(), S_OK);
  EXPECT_EQ(LEnum->Skip(2), S_FALSE);

  Integer LZero = 0;
  KvInterfaceDisconnect(H.Ref.get(), IID_Single, LZero);  // nothing to do
  KvInterfaceDisconnect(H.Ref.get(), IID_Single, LCookie);
  EXPECT_EQ(LCookie, 0);
  ASSERT_EQ(LConnects.size(), 2u);
  EXPECT_TRUE(LConnects[0].second);
  EXPECT_FALSE(LConnects[1].second);
  EXPECT_EQ(static_cast<uint32_t>(H.Server->FindConnectionPoint(IID_ITestDisp, &LRaw)), 0x80040200u);

  // every point is listed, then a short fetch
  IEnumConnectionPoints* LPointsRaw = nullptr;
  ASSERT_EQ(H.Server->EnumConnectionPoints(&LPointsRaw), S_OK);
  auto LPoints = TIntf<IEnumConnectionPoints>::Adopt(LPointsRaw);
  IConnectionPoint* LGot[3] = {};
  EXPECT_EQ(LPoints->Next(3, LGot, &LFetched), S_FALSE);
  EXPECT_EQ(LFetched, 2);
  for (Integer i = 0; i < LFetched; ++i) TIntf<IConnectionPoint>::Adopt(LGot[i]);
  // skipping stops at the end; a clone goes on from where its original stands
  EXPECT_EQ(LPoints->Reset(), S_OK);
  EXPECT_EQ(LPoints->Skip(1), S_OK);
  IEnumConnectionPoints* LCloneRaw = nullptr;
  ASSERT_EQ(LPoints->Clone(&LCloneRaw), S_OK);
  auto LClone = TIntf<IEnumConnectionPoints>::Adopt(LCloneRaw);
  EXPECT_EQ(LClone->Next(1, LGot, &LFetched), S_OK);
  ASSERT_EQ(LFetched, 1);
  IConnectionPoint* LSecondPoint = nullptr;
  ASSERT_EQ(H.Server->FindConnectionPoint(IID_Single, &LSecondPoint), S_OK);
  EXPECT_EQ(LGot[0], LSecondPoint);
  TIntf<IConnectionPoint>::Adopt(LGot[0]);
  TIntf<IConnectionPoint>::Adopt(LSecondPoint);
  EXPECT_EQ(LPoints->Skip(-1), E_INVALIDARG);
  EXPECT_EQ(LPoints->Skip(0x7FFFFFFF), S_FALSE);
  EXPECT_EQ(LPoints->Next(1, LGot, &LFetched), S_FALSE);
  EXPECT_EQ(LFetched, 0);
}

TEST_F(COMObj, EventsReachEverySinkAndErrorsGoToTheErrorEvent) {
  TServerHolder H;
  auto* A = New<TTestSink>();
  TIntf<IInterface> LA(static_cast<ITestEvents*>(A));
  auto* B = New<TTestSink>();
  TIntf<IInterface> LB(static_cast<ITestEvents*>(B));
  Integer CA = 0, CB = 0;
  KvInterfaceConnect(H.Ref.get(), IID_ITestEvents, LA.get(), CA);
  KvInterfaceConnect(H.Ref.get(), IID_ITestEvents, LB.get(), CB);
  Integer LValue = 42;
  H.Server->ExecEvent(
      [](IInterface* ASink, void* AParams) {
        KvQueryIntf<ITestEvents>(ASink)->Fired(*static_cast<Integer*>(AParams));
      },
      &LValue, nullptr);
  EXPECT_EQ(A->Values, std::vector<Integer>{42});
  EXPECT_EQ(B->Values, std::vector<Integer>{42});
  EXPECT_EQ(H.Server->CreateEventConnectionsList(IID_ITestEvents).size(), 2u);

  // the first failure ends the round and reaches the error event
  int LCalls = 0;
  String LError;
  H.Server->ExecEvent([&](IInterface*, void*) { ++LCalls, throw EKvException(u"sink failed", 1); },
                      [&](TObject* ASender, const Exception& E) {
                        EXPECT_EQ(ASender, H.Server);
                        LError = E.Message();
                      });
  EXPECT_EQ(LCalls, 1);
  EXPECT_EQ(LError, u"sink failed");
  // without an error event it is dropped
  EXPECT_NO_THROW(H.Server->ExecEvent([](IInterface*, void*) { throw EKvException(u"x", 1); }, nullptr));
  KvInterfaceDisconnect(H.Ref.get(), IID_ITestEvents, CA);
  KvInterfaceDisconnect(H.Ref.get(), IID_ITestEvents, CB);
}

TEST_F(COMObj, CreatorsChildrenAndKeepAlive) {
  auto* LParentRaw = New<TTestServer>(nullptr, kaAuto);
  TIntf<IInterface> LParent(static_cast<IConnectionPointContainer*>(LParentRaw));
  TServerHolder LChild(LParentRaw);  // kaAuto with an automation creator: kept alive
  EXPECT_TRUE(LChild.Server->KeepCreatorAlive());
  EXPECT_EQ(LChild.Server->CreatedBy(), LParentRaw);
  ASSERT_EQ(LParentRaw->ChildObjects().size(), 1u);
  EXPECT_EQ(LChild.Server->FindCreator(TTestServer::StaticClass()), LChild.Server);
  EXPECT_EQ(LChild.Server->FindCreator(TMemoryStream::StaticClass()), nullptr);
  EXPECT_EQ(LParentRaw->RefCount(), 2);

  LParent = nullptr;  // the child still holds it
  EXPECT_EQ(LParentRaw->RefCount(), 1);
  LChild.Server->SetKeepCreatorAlive(false);  // last reference: the parent goes, the child forgets it
  EXPECT_EQ(LChild.Server->CreatedBy(), nullptr);

  LChild.Server->SetKeepAlive(true);
  EXPECT_EQ(LChild.Server->RefCount(), 2);
  LChild.Server->SetKeepAlive(false);
  EXPECT_EQ(LChild.Server->RefCount(), 1);

  // a plain creator is not kept for kaAuto
  TMemoryStream LStream;
  TServerHolder LOfPlain(&LStream);
  EXPECT_FALSE(LOfPlain.Server->KeepCreatorAlive());
  // nor for kaYes: a plain object has no reference to take
  TServerHolder LYesOfPlain(&LStream, kaYes);
  EXPECT_FALSE(LYesOfPlain.Server->KeepCreatorAlive());
  LYesOfPlain.Server->SetKeepCreatorAlive(true);
  EXPECT_FALSE(LYesOfPlain.Server->KeepCreatorAlive());
  // a component's reference can be taken
  std::unique_ptr<TComponent, void (*)(TComponent*)> LOwner(New<TComponent>(nullptr),
                                                            [](TComponent* C) { C->Free(); });
  {
    TServerHolder LOfComponent(LOwner.get(), kaYes);
    EXPECT_TRUE(LOfComponent.Server->KeepCreatorAlive());
    EXPECT_EQ(LOfComponent.Server->CreatedBy(), LOwner.get());
  }
}

// Partners forget each other as one goes; ASan sees any that is told too late.
TEST_F(COMObj, FreeNotificationsForgetTheDestroyedPartner) {
  auto Counted = [](TTestServer* AServer) {
    return TIntf<IInterface>(static_cast<IConnectionPointContainer*>(AServer));
  };
  auto* A = New<TTestServer>(nullptr, kaNo);
  auto LA = Counted(A);
  auto* B = New<TTestServer>(nullptr, kaNo);
  auto LB = Counted(B);
  A->FreeNotification(B);
  A->FreeNotification(B);  // registered once
  LB = nullptr;            // A is told and forgets B
  auto* C = New<TTestServer>(nullptr, kaNo);
  auto LC = Counted(C);
  A->FreeNotification(C);
  A->RemoveFreeNotification(C);
  LA = nullptr;  // tells nobody that is gone, nor C
  EXPECT_EQ(C->CreatedBy(), nullptr);

  // a child that does not keep its creator alive outlives it and forgets it
  auto* P = New<TTestServer>(nullptr, kaNo);
  auto LP = Counted(P);
  TServerHolder LChild(P, kaNo);
  EXPECT_FALSE(LChild.Server->KeepCreatorAlive());
  EXPECT_EQ(LChild.Server->CreatedBy(), P);
  LP = nullptr;
  EXPECT_EQ(LChild.Server->CreatedBy(), nullptr);
  EXPECT_EQ(LChild.Server->FindCreator(TTestServer::StaticClass()), LChild.Server);
}

TEST_F(COMObj, OleStreamOverAnIStream) {
  auto* LMemory = new TMemoryStream;
  TIntf<IStream> LAdapter = WinCreateStreamAdapter(LMemory, true);
  std::unique_ptr<TKvOleStream> LStream(new TKvOleStream(LAdapter.get()));
  EXPECT_EQ(LStream->Write("abcdef", 6), 6);
  EXPECT_EQ(LStream->Seek(Integer(2), Word(0)), 2);
  char LBuf[8] = {};
  EXPECT_EQ(LStream->Read(LBuf, 8), 4);
  EXPECT_STREQ(LBuf, "cdef");
  EXPECT_EQ(LStream->GetIStream(), LAdapter.get());
  EXPECT_THROW(LStream->Seek(Int64(0), static_cast<TSeekOrigin>(7)), EOleSysError);
}

TEST_F(COMObj, RegistrationOnlyWhenAskedOrElevated) {
  constexpr TGUID CLSID_Test = TGUID::Parse("{6A1F2C1E-1D2B-4C61-9E52-0D4C2B7F9A04}");
  TKvAutoObjectFactory LFactory(CLSID_Test, u"ComTest.Server", [](const TGUID&, void**) { return E_NOTIMPL; });
  const bool LElevated = geteuid() == 0;
  for (const char16_t* LSwitch : {u"/REGSERVER", u"-regserver", u"/UnRegServer", u"-other", u"REGSERVER"}) {
    std::vector<String> LArgs{String(LSwitch)};
    WinSetCommandLineArgs(&LArgs);
    WinSetComServerRegistered(CLSID_Test, false);
    LFactory.UpdateRegistry(true);
    const String S(LSwitch);
    const bool LAsked = (S[0] == u'/' || S[0] == u'-') && S.substr(1) != u"other";
    EXPECT_EQ(WinIsComServerRegistered(CLSID_Test), LAsked || LElevated) << StringToUtf8(S);
  }
  WinSetCommandLineArgs(nullptr);
  // the factory's class is in the table while it lives
  void* LObj = nullptr;
  EXPECT_EQ(CoCreateInstance(ProgIDToClassID(u"comtest.server"), nullptr, CLSCTX_ALL, IInterface::IID, &LObj),
            E_NOTIMPL);
  EXPECT_EQ(CoCreateInstance(TGUID::Parse("{6A1F2C1E-1D2B-4C61-9E52-0D4C2B7F9AFF}"), nullptr, CLSCTX_ALL,
                             IInterface::IID, &LObj),
            static_cast<HRESULT>(0x80040154u));
}

namespace {
HRESULT GSeenByPrevious = 0;
bool GPreviousSawErrorInfo = false;
void PreviousHook(HRESULT AErrorCode, void*) {
  GSeenByPrevious = AErrorCode;
  IErrorInfo* LInfo = nullptr;
  GPreviousSawErrorInfo = GetErrorInfo(0, &LInfo) == S_OK;
  TIntf<IErrorInfo>::Adopt(LInfo);
  throw EOleSysError(u"from the previous hook", AErrorCode, 0);
}
}  // namespace

TEST_F(COMObj, AnEarlierHookGetsWhatIsNotOurs) {
  KvCOMObjFinalization();
  EXPECT_EQ(GetSafeCallErrorProc(), nullptr);  // what was there before
  SetSafeCallErrorProc(&PreviousHook);
  KvCOMObjInitialization();
  struct TRestore {
    ~TRestore() {
      KvCOMObjFinalization();
      SetSafeCallErrorProc(nullptr);
      KvCOMObjInitialization();
    }
  } LRestore;

  // no error information at all
  EXPECT_THROW(OleCheck(E_FAIL), EOleSysError);
  EXPECT_EQ(GSeenByPrevious, E_FAIL);
  EXPECT_FALSE(GPreviousSawErrorInfo);
  // plain error information is handed back before the earlier hook runs
  TServerHolder H;
  EXPECT_THROW(CallThrough(H.Server, [] { throw EConvertError(u"plain"); }), EOleSysError);
  EXPECT_TRUE(GPreviousSawErrorInfo);
  // ours is still raised by us
  EXPECT_THROW(CallThrough(H.Server, [] { throw EKvException(u"ours", -5); }), EKvException);
  KvCOMObjFinalization();
  EXPECT_EQ(GetSafeCallErrorProc(), &PreviousHook);
}

// As root every call registers; the refusal is seen from a process that
// runs as nobody.
TEST(COMObjUnelevated, RegistrationIsRefusedWithoutSwitch) {
  if (!getenv("KV_COM_UNELEVATED_CHILD")) GTEST_SKIP() << "runs inside the unelevated test only";
  ASSERT_NE(geteuid(), 0u);
  constexpr TGUID CLSID_Test = TGUID::Parse("{6A1F2C1E-1D2B-4C61-9E52-0D4C2B7F9A05}");
  TKvAutoObjectFactory LFactory(CLSID_Test, u"ComTest.Unelevated", [](const TGUID&, void**) { return E_NOTIMPL; });
  std::vector<String> LArgs{u"-other", u"REGSERVER"};
  WinSetCommandLineArgs(&LArgs);
  LFactory.UpdateRegistry(true);
  EXPECT_FALSE(WinIsComServerRegistered(CLSID_Test));
  LArgs = {u"/UNREGSERVER"};
  WinSetCommandLineArgs(&LArgs);
  LFactory.UpdateRegistry(true);
  EXPECT_TRUE(WinIsComServerRegistered(CLSID_Test));
  WinSetCommandLineArgs(nullptr);
}

TEST(COMObjUnelevated, RunAsNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as nobody";
  if (getenv("KV_COM_UNELEVATED_CHILD")) GTEST_SKIP();
  char LExe[4096];
  const ssize_t LExeLen = readlink("/proc/self/exe", LExe, sizeof LExe - 1);
  ASSERT_GT(LExeLen, 0);
  LExe[LExeLen] = '\0';
  pid_t LChild = fork();
  ASSERT_GE(LChild, 0);
  if (LChild == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    // A build tree below a private directory (mktemp -d) cannot be loaded
    // by nobody: its libraries lie beside the executable.
    if (access(LExe, R_OK) != 0) _exit(79);
    setenv("KV_COM_UNELEVATED_CHILD", "1", 1);
    setenv("HOME", "/tmp", 1);
    const char* LArgs[] = {"/proc/self/exe", "--gtest_filter=COMObjUnelevated.RegistrationIsRefusedWithoutSwitch",
                           nullptr};
    execv(LArgs[0], const_cast<char* const*>(LArgs));
    _exit(78);
  }
  int LStatus = 0;
  ASSERT_EQ(waitpid(LChild, &LStatus, 0), LChild);
  ASSERT_TRUE(WIFEXITED(LStatus));
  if (WEXITSTATUS(LStatus) == 77) GTEST_SKIP() << "cannot become nobody here";
  if (WEXITSTATUS(LStatus) == 79) GTEST_SKIP() << "nobody cannot read the build tree here";
  EXPECT_EQ(WEXITSTATUS(LStatus), 0) << "the unelevated child failed (its output is above)";
}
