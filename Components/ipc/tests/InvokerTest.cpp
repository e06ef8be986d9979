// The invocation attributes and the invoker base: which members a protocol
// may call, the argument table and header object of a call, and what the
// invoker frees (leaks and double frees are the sanitizers' to find).
#include <gtest/gtest.h>

#include <functional>

#include "KvInvokerTestModule.h"
#include "uKvSOAPInvoker.h"

using namespace Korvane;
using namespace KvInvokerTest;

namespace {

// Answers with whatever protocol the test hands it, so one class covers all three. The module name
// is fixed to "Orders", and messages carry that name even when the module is of another class.
class TProtoInvoker : public TKvInvoker {
 public:
  KV_CLASS(TProtoInvoker, TKvInvoker, u"uInvokerTest")
  TProtoInvoker(TComponent* AModule, TKvInvokableMethodType AType)
      : TKvInvoker(nullptr, AModule, u"Orders"), FType(AType) {}
  TKvInvokableMethodType GetInvokeType() override { return FType; }
  TKvInvokableMethodType FType;
};

// Owns the module. Declare it before the invokers of a test, which work on the module and must be
// freed first.
struct TModule {
  TComponent* M;
  // Runs for every fixture, so the registration has to stand being repeated in one process.
  explicit TModule(TComponent* AModule) : M(AModule) { RegisterInvokerTestTypes(); }
  ~TModule() { M->Free(); }
};

// "" when the member binds, else the message.
String BindError(TComponent* AModule, const String& AName, TKvInvokableMethodType AType) {
  auto* i = New<TProtoInvoker>(AModule, AType);
  String r;
  try {
    // Binding only: the member is not called and no argument is set, so an error text comes from
    // Initialize alone. The exception is caught here, which lets both outcomes reach the Free
    // below.
    i->Initialize(AName, nullptr, nullptr, nullptr, false);
  } catch (const Exception& E) {
    r = E.Message();
  }
  i->Free();
  return r;
}

String TypesText(const TKvInvokableMethodTypes& ATypes) {
  String r;
  // Walks the protocols in a fixed order, so the text does not depend on how the set was built.
  for (auto t : {invSOAP, invJSON, invREST})
    if (ATypes.Contains(t)) r += String(r.empty() ? u"" : u",") + GetEnumName(TypeInfo<TKvInvokableMethodType>(), t);
  return r;
}

// Three fields split by bars: protocols, access, session required, as in
// "invREST|invAuthenticated|false".
String AttrText(const KvInvokableMethod& A) {
  return TypesText(A.InvokableBy) + u"|" + GetEnumName(TypeInfo<TKvInvokableMethodAccess>(), A.Access) + u"|" +
         (A.SessionRequired ? u"true" : u"false");
}

// Described only in the test that changes the default access first.
class TLateModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TLateModule, TComponent, u"uInvokerTest")
  using TComponent::TComponent;
  void Marked() {}
  void Unmarked() {}
};

// The attribute is constructed when this description runs. It names only the session flag, so its
// access is taken from DevAccess at that moment. Unmarked gets no attribute at all.
void KvDescribeType(TKvTypeTag<TLateModule>, TRttiBuilder<TLateModule>& B) {
  B.Method<&TLateModule::Marked>(u"Marked", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(false))
      .Method<&TLateModule::Unmarked>(u"Unmarked", {}, mvPublished);
}

}  // namespace

TEST(InvokerAttributes, ConstructorsDefaultsAndLookups) {
  RegisterInvokerTestTypes();
  const TRttiType* t = TypeInfo<TOrders>();
  struct TCase {
    const char* Name;
    std::function<String()> Actual;
    const char16_t* Expected;
  };
  // The lambdas run later, in table order, in the loop at the end. Those that change
  // DefInvokableBy or DevAccess must put them back, since other cases expect the defaults.
  const TCase LCases[] = {
      {"one argument true", [] { return AttrText(KvInvokableMethod(true)); }, u"invSOAP,invJSON,invREST|invAnonymous|true"},
      {"access only keeps DefInvokableBy",
       [] {
         const auto LSaved = DefInvokableBy;
         // A set other than the default shows that the constructor reads the global when it runs.
         DefInvokableBy = TKvInvokableMethodTypes{invREST};
         String r = AttrText(KvInvokableMethod(invAuthenticated, false));
         DefInvokableBy = LSaved;
         return r;
       },
       u"invREST|invAuthenticated|false"},
      {"protocols only keep DevAccess", [] { return AttrText(KvInvokableMethod(TKvInvokableMethodTypes{invJSON}, true)); },
       u"invJSON|invAnonymous|true"},
      {"all three named",
       [] { return AttrText(KvInvokableMethod(TKvInvokableMethodTypes{invSOAP, invREST}, invAuthenticated, false)); },
       u"invSOAP,invREST|invAuthenticated|false"},
      {"DevAccess changed before the class is described",
       [] {
         // Must come before GetType, which describes the class on first use. An earlier lookup of
         // TLateModule anywhere in the process would have fixed Marked to the old default.
         DevAccess = invAuthenticated;
         const TRttiType* lt = TRttiContext().GetType(TLateModule::StaticClass());
         // Back to anonymous before Marked is asked: invAuthenticated can now come only from the
         // copy in the attribute.
         DevAccess = invAnonymous;
         // The attribute copied the default; the unattributed member asks it now.
         String r = GetEnumName(TypeInfo<TKvInvokableMethodAccess>(), KvGetAccess(lt->GetMethod(u"Marked")));
         // Unmarked has no copy, so the global has to be set while it is asked.
         DevAccess = invAuthenticated;
         r += u"," + GetEnumName(TypeInfo<TKvInvokableMethodAccess>(), KvGetAccess(lt->GetMethod(u"Unmarked")));
         DevAccess = invAnonymous;
         return r;
       },
       u"invAuthenticated,invAuthenticated"},
      {"header attribute of an Integer parameter",
       [t] { return String(KvGetHeaderAttribute(t->GetMethod(u"Add")->GetParameters()[0]) ? u"set" : u"nil"); }, u"nil"},
      {"header parameter",
       [t] {
         const TRttiParameter* p = t->GetMethod(u"WhoAmI")->GetParameters()[0];
         return String(IsMethodHeaderParam(p) ? u"header" : u"-") + (IsSessionHeaderParam(p) ? u",session" : u",-");
       },
       u"header,session"},
      {"session header attribute",
       [t] {
         TKvSessionHeaderClass c = nullptr;
         const bool r = HasSessionHeaderAttribute(t->GetMethod(u"Session"), c);
         KvInvokableMethodHeader* h = KvGetHeaderAttribute(t->GetMethod(u"Session"));
         return String(r ? u"true " : u"false ") + (c ? c->ClassName() : String(u"nil")) + u" " +
                GetEnumName(TypeInfo<TKvInvokableMethodHeaderDirection>(), h->Direction);
       },
       u"true TKvSessionHeader shdIn"},
      {"no session header attribute",
       [t] {
         // Starts out set, so the expected nil shows that a failed lookup also writes its out
         // parameter.
         TKvSessionHeaderClass c = TKvSessionHeader::StaticClass();
         const bool r = HasSessionHeaderAttribute(t->GetMethod(u"Add"), c);
         return String(r ? u"true" : u"false") + (c ? u" set" : u" nil");
       },
       u"false nil"},
  };
  for (const TCase& c : LCases) EXPECT_EQ(c.Actual(), String(c.Expected)) << c.Name;
}

TEST(InvokerBinding, ProtocolAndVisibility) {
  TModule LOrders(New<TOrders>(nullptr)), LNoTotal(New<TNoTotal>(nullptr));
  // Both modules appear as "Orders" because the invoker supplies the name, not the module's class.
  const String LCannot = u"The method with the name \"%s\" of module \"Orders\" cannot be invoked!";
  struct TCase {
    TComponent* Module;
    const char16_t* Name;
    TKvInvokableMethodType Type;
    bool Callable;
  };
  // JsonOnly binds for JSON and is refused for the other two. GetTotal binds on one module and not
  // on the other, so the name alone does not decide.
  const TCase LCases[] = {
      {LOrders.M, u"Add", invSOAP, true},
      {LOrders.M, u"Add", invJSON, true},
      {LOrders.M, u"Add", invREST, true},
      {LOrders.M, u"Hidden", invREST, true},
      {LOrders.M, u"Plain", invSOAP, false},
      {LOrders.M, u"JsonOnly", invSOAP, false},
      {LOrders.M, u"JsonOnly", invREST, false},
      {LOrders.M, u"JsonOnly", invJSON, true},
      {LOrders.M, u"GetTotal", invSOAP, true},
      {LNoTotal.M, u"GetTotal", invSOAP, false},
      {LOrders.M, u"Total", invJSON, true},
  };
  for (const TCase& c : LCases) {
    // An empty text stands for success, matching what BindError returns when nothing was raised.
    const String LExpected = c.Callable ? String() : Format(LCannot, {String(c.Name)});
    EXPECT_EQ(BindError(c.Module, c.Name, c.Type), LExpected) << StringToUtf8(c.Name) << " " << int(c.Type);
  }
}

TEST(InvokerBinding, FrameworkPropertiesStayOutOfReach) {
  TModule LModule(New<TDerivedModule>(nullptr));
  // Each property is tried under its own name and its setter's name, as refusing only one would
  // leave the other as a way in.
  struct TCase {
    const char16_t* Name;
    bool Callable;
  } const LCases[] = {{u"Active", false}, {u"SetActive", false}, {u"Level", true}, {u"SetLevel", true}};
  for (const auto& c : LCases)
    EXPECT_EQ(BindError(LModule.M, c.Name, invSOAP).empty(), c.Callable) << StringToUtf8(c.Name);
}

TEST(InvokerBinding, NamesOverloadsAndMissingMembers) {
  TModule LModule(New<TOrders>(nullptr));
  struct TCase {
    const char16_t* Name;
    TValArray Args;
    const char16_t* Expected;  // the result, or the message
  };
  // Results and error messages share one text column: Add with 2 and 3 gives "5", while a member
  // that cannot bind gives its message. The names in odd case show that lookup ignores case.
  const TCase LCases[] = {
      {u"aDD", {TValue::From<Integer>(2), TValue::From<Integer>(3)}, u"5"},
      {u"ECHO", {TValue::From<Integer>(7)}, u"int 7"},  // both published: the first
      {u"Pick", {TValue::From(String(u"x"))}, u"str"},  // the first one is only public
      {u"Wrapped", {}, u"42"},
      {u"Missing", {}, u"The specified module \"Orders\" does not contain a method or property with the name \"Missing\"!"},
      {u"TakeIntf", {}, u"Arguments of type \"tkInterface\" are not supported by Invokable Methods!"},
      {u"TakeNamed", {}, u"Arguments of type \"TNamedThing\" are not supported by Invokable Methods!"},
  };
  for (const TCase& c : LCases) {
    auto* i = New<TProtoInvoker>(LModule.M, invSOAP);
    String LActual;
    try {
      // Has to come first: it binds the member and sets up the argument table that SetArgument
      // indexes from 0.
      i->Initialize(c.Name, nullptr, nullptr, nullptr, false);
      for (size_t a = 0; a < c.Args.size(); ++a) i->SetArgument(Integer(a), c.Args[a]);
      LActual = i->Invoke().ToString();
    } catch (const Exception& E) {
      LActual = E.Message();
    }
    i->Free();
    EXPECT_EQ(LActual, String(c.Expected)) << StringToUtf8(c.Name);
  }
}

TEST(InvokerBinding, EveryCallHasAHeaderObject) {
  TModule LModule(New<TOrders>(nullptr));
  struct TCase {
    const char16_t* Name;
    const char16_t* HeaderClass;
  } const LCases[] = {{u"Add", u"TKvSessionHeader"},
                      {u"Total", u"TKvSessionHeader"},
                      {u"Session", u"TKvSessionHeader"},
                      {u"Ticket", u"TTicketHeader"},
                      {u"WhoAmI", u"TKvSessionHeader"}};
  for (const auto& c : LCases) {
    auto* i = New<TProtoInvoker>(LModule.M, invSOAP);
    i->Initialize(c.Name, nullptr, nullptr, nullptr, false);
    // Stops the test before the header is dereferenced below.
    ASSERT_NE(i->MethodHeader(), nullptr) << StringToUtf8(c.Name);
    EXPECT_EQ(i->MethodHeader()->ClassName(), String(c.HeaderClass));
    // A header parameter receives the call's header object itself.
    if (i->ArgumentCount() == 1 && i->GetArgument(0).Kind() == tkClass) {
      // Compared by address, so a second header object of the same class would fail.
      EXPECT_EQ(i->GetArgument(0).AsObject(), i->MethodHeader()) << StringToUtf8(c.Name);
    }
    i->Free();
  }
}

TEST(InvokerBinding, MadeThroughTheClassReference) {
  TModule LModule(New<TOrders>(nullptr));
  // The variable has the base type while the class reference picks TKvSOAPInvoker, so invSOAP
  // below must come from the created class.
  TKvInvoker* i = KvCreate<TKvInvoker>(TKvSOAPInvoker::StaticClass(), static_cast<TComponent*>(nullptr), LModule.M,
                                       String(u"Orders"));
  EXPECT_EQ(i->GetInvokeType(), invSOAP);
  EXPECT_EQ(i->Module(), LModule.M);
  EXPECT_EQ(i->ModuleName(), u"Orders");
  // The invoker does not free itself, which is why the test does.
  EXPECT_FALSE(i->AutoDestroy());
  i->Free();
}

TEST(InvokerBinding, DefaultsVarAndOutArguments) {
  TModule LModule(New<TOrders>(nullptr));
  auto* i = New<TProtoInvoker>(LModule.M, invJSON);
  // No argument is set, so the method runs on the values Initialize put in the table. The result
  // splits at the bars into 0, empty, empty, 0.
  i->Initialize(u"Defaults", nullptr, nullptr, nullptr, false);
  EXPECT_TRUE(i->OutputParams().empty());
  EXPECT_EQ(i->Invoke().AsString(), u"0|||0");
  i->Free();

  i = New<TProtoInvoker>(LModule.M, invJSON);
  i->Initialize(u"Bump", nullptr, nullptr, nullptr, false);
  // AValue and AText both carry results back, but only AText matches the pfOut filter below, so
  // being an output parameter is wider than being pfOut.
  ASSERT_EQ(i->OutputParams().size(), 2u);
  Integer LIdx = -1;
  EXPECT_TRUE(i->FindArgument(u"atext", LIdx));
  EXPECT_EQ(LIdx, 1);
  TValue v;
  EXPECT_TRUE(i->FindArgument(u"AText", pfOut, v));
  EXPECT_FALSE(i->FindArgument(u"AValue", pfOut, v));
  EXPECT_FALSE(i->FindArgument(u"Nope", LIdx));
  // A miss overwrites the 1 left by the earlier hit, so an old index cannot be taken for a result.
  EXPECT_EQ(LIdx, -1);
  i->SetArgument(0, TValue::From<Integer>(7));
  // Bump returns nothing; its results are read from the argument table after the call. AValue goes
  // in as 7 and comes back as 8, and AText reports the 7 it saw.
  EXPECT_TRUE(i->Invoke().IsEmpty());
  EXPECT_EQ(i->GetArgument(0).AsInteger(), 8);
  EXPECT_EQ(i->GetArgument(1).AsString(), u"was 7");
  i->Free();
}

// Objects that calls leave behind: freed with the invoker unless an owner
// or references keep them.
TEST(InvokerLifetimes, CreatedAndReturnedObjects) {
  TModule LModule(New<TOrders>(nullptr));
  auto* LOrders = static_cast<TOrders*>(LModule.M);
  // MakeThing hands over one object and Things two, which the invoker then frees. OwnedPart and
  // KeptObject add none, because an owner or a reference count already keeps what they return.
  struct TCase {
    const char16_t* Name;
    Integer Adopted;  // result objects among the created ones
    bool Raises;
  } const LCases[] = {{u"TakeThing", 0, false}, {u"MakeThing", 1, false}, {u"OwnedPart", 0, false}, {u"KeptObject", 0, false}, {u"Things", 2, false}, {u"Fail", 0, true}};
  for (const auto& c : LCases) {
    auto* i = New<TProtoInvoker>(LModule.M, invSOAP);
    i->Initialize(c.Name, nullptr, nullptr, nullptr, false);
    // Taken after Initialize, so objects created while binding are left out and the difference
    // counts only what Invoke added.
    const Integer LBefore = i->CreatedObjects()->Count();
    if (c.Raises) {
      EXPECT_THROW(i->Invoke(), Exception) << StringToUtf8(c.Name);
    } else {
      i->Invoke();
    }
    EXPECT_EQ(i->CreatedObjects()->Count() - LBefore, c.Adopted) << StringToUtf8(c.Name);
    i->Free();
  }
  // Kept by their owner or their own count: still usable.
  EXPECT_EQ(LOrders->FPart->Owner(), LOrders);
  EXPECT_EQ(LOrders->FKept->FLabel, u"kept");
}

TEST(InvokerLifetimes, FailedInitializeLeavesAFreeableInvoker) {
  TModule LModule(New<TOrders>(nullptr));
  // These stop at different points: the first two at an argument type, Missing at the name lookup,
  // Plain at the check for the protocol. Free has to cope with whatever was set up by then.
  for (const char16_t* n : {u"TakeNamed", u"TakeIntf", u"Missing", u"Plain"}) {
    auto* i = New<TProtoInvoker>(LModule.M, invSOAP);
    EXPECT_THROW(i->Initialize(n, nullptr, nullptr, nullptr, false), Exception);
    i->Free();
  }
}
