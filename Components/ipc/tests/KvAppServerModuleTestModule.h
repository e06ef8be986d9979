// Components published as modules in the module and responder tests: an
// order desk (JSON, REST, a member that needs a logon, password checks) and
// a calculator (SOAP).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"
#include "uKvInvoker.h"

namespace KvModuleTest {

using namespace Korvane;

// What the hooks and members saw, in order.
struct TTrace {
  // Guards Steps, so members and hooks running on different threads can add to one trace.
  std::mutex Lock;
  std::vector<std::string> Steps;
  void Add(const std::string& AStep) {
    std::lock_guard<std::mutex> G(Lock);
    Steps.push_back(AStep);
  }
  // Hands over the steps so far and leaves the trace empty, because the swap happens under the
  // lock. After "a", "b", Take gives both, and a second Take gives only what was added since.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> G(Lock);
    std::vector<std::string> R;
    R.swap(Steps);
    return R;
  }
};

class TOrderDesk : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TOrderDesk, TComponent, u"uModuleTest")
  using TComponent::TComponent;
  // Null until a test sets it, and then nothing is recorded. The desk doesn't own the trace, so it
  // must outlive every call that may use it.
  std::atomic<TTrace*> Trace{nullptr};

  Integer Add(Integer A, Integer B) {
    // The pointer is loaded once into T, so the null test and the call use the same value even if
    // another thread resets Trace in between.
    if (TTrace* T = Trace.load()) T->Add("member");
    return A + B;
  }
  String Echo(const String& AText) { return AText; }
  void Nothing() {}
  // An empty stream declared as JSON.
  TStream* Blank(String& AMimeType) {
    AMimeType = u"application/json; charset=utf-8";
    return New<TMemoryStream>();
  }
  Integer Fail() {
    // Recorded before the throw, so the trace shows that the member was entered although it
    // returns no result.
    if (TTrace* T = Trace.load()) T->Add("member");
    throw Exception(u"broken");
  }
  String Secret() { return u"hidden"; }
  // This and the next four answer with their own name and the id, so the reply tells which one a
  // request reached: id 7 gives "GetOrder 7" here.
  String GetOrder(Integer AId) { return u"GetOrder " + IntToStr(AId); }
  String CreateOrder(Integer AId) { return u"CreateOrder " + IntToStr(AId); }
  String UpdateOrder(Integer AId) { return u"UpdateOrder " + IntToStr(AId); }
  String DeleteOrder(Integer AId) { return u"DeleteOrder " + IntToStr(AId); }
  String PartialUpdateOrder(Integer AId) { return u"PartialUpdateOrder " + IntToStr(AId); }
  // The outcome of the server's password check and what the request shows afterwards.
  String Logon(const String& AUser, const String& APassword) {
    // A marker value: if it comes back in the reply, Authenticate left the role alone.
    String LRole = u"unchanged";
    const bool Ok = KvCurrentAppServer()->Authenticate(AUser, APassword, LRole);
    // Read after Authenticate, so the reply shows the request as the check left it.
    PKvHTTPServerRequest R = HTTPRequest();
    return String(Ok ? u"true" : u"false") + u"|" + LRole + u"|" + IntToStr(Integer(R->AuthenticationType)) + u"|" +
           R->LogonName + u"|" + R->RoleName;
  }
};

inline void KvDescribeType(TKvTypeTag<TOrderDesk>, TRttiBuilder<TOrderDesk>& B) {
  // Parameter names are listed in the order of the C++ parameters. Attribute follows Secret and
  // applies to that method, so keep the two together when adding entries.
  B.Method<&TOrderDesk::Add>(u"Add", {u"A", u"B"}, mvPublished)
      .Method<&TOrderDesk::Echo>(u"Echo", {u"AText"}, mvPublished)
      .Method<&TOrderDesk::Nothing>(u"Nothing", {}, mvPublished)
      .Method<&TOrderDesk::Blank>(u"Blank", {u"out mimeType"}, mvPublished)
      .Method<&TOrderDesk::Fail>(u"Fail", {}, mvPublished)
      .Method<&TOrderDesk::Secret>(u"Secret", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(invAuthenticated, false))
      .Method<&TOrderDesk::GetOrder>(u"GetOrder", {u"AId"}, mvPublished)
      .Method<&TOrderDesk::CreateOrder>(u"CreateOrder", {u"AId"}, mvPublished)
      .Method<&TOrderDesk::UpdateOrder>(u"UpdateOrder", {u"AId"}, mvPublished)
      .Method<&TOrderDesk::DeleteOrder>(u"DeleteOrder", {u"AId"}, mvPublished)
      .Method<&TOrderDesk::PartialUpdateOrder>(u"PartialUpdateOrder", {u"AId"}, mvPublished)
      .Method<&TOrderDesk::Logon>(u"Logon", {u"AUser", u"APassword"}, mvPublished);
}

class TCalculator : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TCalculator, TComponent, u"uModuleTest")
  using TComponent::TComponent;
  Integer Add(Integer A, Integer B) { return A + B; }
  String Echo(const String& AText) { return AText; }
  // The text holds XML markup characters, so it survives in a SOAP reply only if it is escaped.
  Integer Fail() { throw Exception(u"broken <&>"); }
  Integer Refuse() { throw EKvAppServerHTTPException(u"E42", u"teapot", 418); }
};

inline void KvDescribeType(TKvTypeTag<TCalculator>, TRttiBuilder<TCalculator>& B) {
  B.Method<&TCalculator::Add>(u"Add", {u"A", u"B"}, mvPublished)
      .Method<&TCalculator::Echo>(u"Echo", {u"AText"}, mvPublished)
      .Method<&TCalculator::Fail>(u"Fail", {}, mvPublished)
      .Method<&TCalculator::Refuse>(u"Refuse", {}, mvPublished);
}

inline void RegisterModuleTestTypes() {
  for (TClass C : {TOrderDesk::StaticClass(), TCalculator::StaticClass()}) {
    // Registers the class, then requests its type information just for the effect of the call, as
    // the result is dropped.
    RegisterClass(C);
    (void)TKvTypes::GetTypeInfo(C);
  }
}

}  // namespace KvModuleTest
