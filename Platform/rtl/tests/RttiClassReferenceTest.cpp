// What a class reference answers: the class's full description however the
// class is first reached, and the constructors its hierarchy declares.
#include <gtest/gtest.h>

#include "Rtl.h"

using namespace Korvane;

namespace {

// Reached only through class references in this file, never by TypeInfo first.
class TKvLateBase : public TObject {
 public:
  KV_DESCRIBED_CLASS(TKvLateBase, TObject, u"uLate")
  String FName;
};
// The data member serves as both getter and setter, so Name can be read and written without
// accessor methods.
void KvDescribeType(TKvTypeTag<TKvLateBase>, TRttiBuilder<TKvLateBase>& B) {
  B.Property<&TKvLateBase::FName, &TKvLateBase::FName>(u"Name");
}

class TKvLateChild : public TKvLateBase {
 public:
  KV_DESCRIBED_CLASS(TKvLateChild, TKvLateBase, u"uLate")
  Integer FSize = 0;
};
// Describes just what this class adds. Name comes in through the description of the base class.
void KvDescribeType(TKvTypeTag<TKvLateChild>, TRttiBuilder<TKvLateChild>& B) {
  B.Property<&TKvLateChild::FSize, &TKvLateChild::FSize>(u"Size");
}

class TKvLateOther : public TObject {
 public:
  KV_DESCRIBED_CLASS(TKvLateOther, TObject, u"uLate")
  double FWeight = 0;
};
// Publishes a field rather than a property, so it is found with GetField and not with GetProperty.
void KvDescribeType(TKvTypeTag<TKvLateOther>, TRttiBuilder<TKvLateOther>& B) {
  B.Field<&TKvLateOther::FWeight>(u"FWeight");
}

std::vector<String> PropertyNames(const TRttiType* AType) {
  std::vector<String> r;
  for (const TRttiProperty* p : AType->GetProperties()) r.push_back(p->Name());
  return r;
}

}  // namespace

TEST(RttiClassReference, AClassFirstFoundByNameIsWalkedWithItsMembers) {
  // No TypeInfo call for this class may come before the lookup below, because the test is about
  // reaching the description through the class reference first. The comparison with TypeInfo
  // follows later for that reason.
  RegisterClass(TKvLateChild::StaticClass());
  // The class was registered as TKvLateChild, so the lookup ignores letter case.
  TClass c = FindClass(u"tkvlatechild");
  const TRttiInstanceType* t = TRttiContext().GetType(c);
  ASSERT_NE(t, nullptr);
  // The class's own property comes first, then the inherited one.
  EXPECT_EQ(PropertyNames(t), (std::vector<String>{u"Size", u"Name"}));
  EXPECT_EQ(t, TypeInfo<TKvLateChild>());
  EXPECT_EQ(t->BaseType(), TypeInfo<TKvLateBase>());
  // The description lists the constructor as a method named Create, although no describing
  // function here mentions it.
  EXPECT_NE(t->GetMethod(u"Create"), nullptr);
  EXPECT_EQ(TRttiContext().FindType(u"uLate.TKvLateChild"), t);

  TObject* o = t->CreateInstance();
  // Name is declared in the base class but is found and set through the child's description.
  t->GetProperty(u"Name")->SetValue(o, TValue::From(u"late"));
  t->GetProperty(u"Size")->SetValue(o, TValue::From(7));
  EXPECT_EQ(static_cast<TKvLateChild*>(o)->FName, u"late");
  EXPECT_EQ(static_cast<TKvLateChild*>(o)->FSize, 7);
  o->Free();
}

TEST(RttiClassReference, AnObjectsClassTypeAnswersTheFullDescription) {
  TKvLateOther* o = New<TKvLateOther>();
  // Starts from an object instead of a registered name; the description must hold the described
  // field here too.
  const TRttiInstanceType* t = TRttiContext().GetType(o->ClassType());
  ASSERT_NE(t->GetField(u"FWeight"), nullptr);
  t->GetField(u"FWeight")->SetValue(o, TValue::From(2.5));
  EXPECT_EQ(o->FWeight, 2.5);
  o->Free();
}

namespace {

// A root that declares its hierarchy's constructors once.
class TKvInvoker : public TObject {
 public:
  // The constructor list below names the signatures KvCreate can use for this hierarchy.
  // Descendants do not repeat the list, but a descendant can be created through a signature only
  // if it has a matching constructor.
  KV_CLASS(TKvInvoker, TObject, u"uLate")
  KV_CONSTRUCTORS(TKvInvoker, void(TComponent*, TObject*, const String&), void(const TValue&))
  TKvInvoker(TComponent* AServer, TObject* AModule, const String& AModuleName)
      : Server(AServer), Module(AModule), ModuleName(AModuleName) {}
  // Keeps the value as text: 42 becomes "42".
  explicit TKvInvoker(const TValue& AValue) : ModuleName(AValue.ToString()) {}
  // Runs after the constructor when an object is made through New, so the flag tells such an
  // object from one built directly.
  void AfterConstruction() override { Constructed = true; }
  virtual String Kind() const { return u"base"; }
  TComponent* Server = nullptr;
  TObject* Module = nullptr;
  String ModuleName;
  bool Constructed = false;
};

// Inherits both constructors, so it can be created through either signature.
class TKvSoapInvoker : public TKvInvoker {
 public:
  KV_CLASS(TKvSoapInvoker, TKvInvoker, u"uLate")
  using TKvInvoker::TKvInvoker;
  String Kind() const override { return u"soap"; }
};

// Declares its own constructor and inherits none, which leaves the signature taking a single
// TValue without a match.
class TKvRestInvoker : public TKvSoapInvoker {
 public:
  KV_CLASS(TKvRestInvoker, TKvSoapInvoker, u"uLate")
  // Only the three-argument constructor.
  TKvRestInvoker(TComponent* AServer, TObject* AModule, const String& AModuleName)
      : TKvSoapInvoker(AServer, AModule, AModuleName) {}
  String Kind() const override { return u"rest"; }
};

// Has matching constructors but a pure virtual method, so creation fails for a different reason
// than with TKvRestInvoker.
class TKvAbstractInvoker : public TKvInvoker {
 public:
  KV_CLASS(TKvAbstractInvoker, TKvInvoker, u"uLate")
  using TKvInvoker::TKvInvoker;
  virtual void Run() = 0;
};

// An exception hierarchy with a constructor of its own beside Exception's.
class EKvTestHttpError : public Exception {
 public:
  KV_EXCEPTION_MEMBERS(EKvTestHttpError, Exception, u"uLate")
  KV_CONSTRUCTORS(EKvTestHttpError, void(const String&, Integer, const String&))
  using Exception::Exception;
  EKvTestHttpError(const String& AMsg, Integer AStatus, const String& AUrl)
      : Exception(AMsg), Status(AStatus), Url(AUrl) {}
  Integer Status = 0;
  String Url;
};

// Adds nothing but its name. The tests create it through the three-argument constructor and
// through Exception's message constructor.
class EKvTestNotFound : public EKvTestHttpError {
 public:
  KV_EXCEPTION_MEMBERS(EKvTestNotFound, EKvTestHttpError, u"uLate")
  using EKvTestHttpError::EKvTestHttpError;
};

}  // namespace

TEST(RttiClassReference, DescendantsAreCreatedThroughTheirRootsConstructors) {
  TObject module;
  // The last case finds its class by name, which works only after this registration.
  RegisterClass(TKvRestInvoker::StaticClass());
  struct Case {
    TClass Class;
    const char16_t* Kind;
  };
  for (const Case& c : {Case{TKvInvoker::StaticClass(), u"base"}, Case{TKvSoapInvoker::StaticClass(), u"soap"},
                        Case{FindClass(u"TKvRestInvoker"), u"rest"}}) {
    // The null pointer is cast because a bare nullptr would not carry the type TComponent*. The
    // literal is accepted where the signature asks for a String.
    TKvInvoker* i = KvCreate<TKvInvoker>(c.Class, static_cast<TComponent*>(nullptr), &module, u"Orders");
    EXPECT_EQ(i->ClassType(), c.Class);
    EXPECT_EQ(i->Kind(), c.Kind);
    EXPECT_EQ(i->Module, &module);
    EXPECT_EQ(i->ModuleName, u"Orders");
    EXPECT_TRUE(i->Constructed);  // made through New
    i->Free();
  }
  TKvInvoker* byValue = KvCreate<TKvInvoker>(TKvSoapInvoker::StaticClass(), TValue::From(42));
  EXPECT_EQ(byValue->Kind(), u"soap");
  EXPECT_EQ(byValue->ModuleName, u"42");
  byValue->Free();
}

TEST(RttiClassReference, ClassesThatCannotBeCreatedThatWaySayWhy) {
  // Returns the message of the expected exception. If none is thrown, the text "no exception"
  // makes the comparison fail visibly.
  auto message = [](auto AFn) {
    try {
      AFn();
    } catch (const EInvalidOperation& e) {
      return e.Message();
    }
    return String(u"no exception");
  };
  // A missing constructor and an abstract class give the same message. An unrelated class and a
  // null reference are reported as not descending from the root.
  EXPECT_EQ(message([] { KvCreate<TKvInvoker>(TKvRestInvoker::StaticClass(), TValue::From(1)); }),
            u"Cannot create an instance of TKvRestInvoker");
  EXPECT_EQ(message([] { KvCreate<TKvInvoker>(TKvAbstractInvoker::StaticClass(), TValue::From(1)); }),
            u"Cannot create an instance of TKvAbstractInvoker");
  EXPECT_EQ(message([] { KvCreate<TKvInvoker>(TKvLateOther::StaticClass(), TValue::From(1)); }),
            u"TKvLateOther is not a descendant of TKvInvoker");
  EXPECT_EQ(message([] { KvCreate<TKvInvoker>(nullptr, TValue::From(1)); }), u"nil is not a descendant of TKvInvoker");
}

TEST(RttiClassReference, ExceptionsAreCreatedThroughTheSameMechanism) {
  // The root supplies the signature and the class reference supplies the type, so the result is an
  // EKvTestNotFound with the status and address filled in.
  std::unique_ptr<Exception> e(
      KvCreate<EKvTestHttpError>(EKvTestNotFound::StaticClass(), u"gone", 404, String(u"/orders/7")));
  EXPECT_EQ(e->ClassName(), u"EKvTestNotFound");
  EXPECT_EQ(e->Message(), u"gone");
  EXPECT_EQ(static_cast<EKvTestHttpError*>(e.get())->Status, 404);
  EXPECT_EQ(static_cast<EKvTestHttpError*>(e.get())->Url, u"/orders/7");

  // Exception's own constructors reach every exception class.
  std::unique_ptr<Exception> plain(KvCreate<Exception>(EKvTestNotFound::StaticClass(), String(u"plain")));
  EXPECT_EQ(plain->ClassName(), u"EKvTestNotFound");
  // The second argument reaches ErrorCode, which EOSError has in addition to the message.
  std::unique_ptr<Exception> os(KvCreate<Exception>(EOSError::StaticClass(), String(u"denied"), 5));
  EXPECT_EQ(static_cast<EOSError*>(os.get())->ErrorCode, 5u);
  EXPECT_TRUE(EOSError::StaticClass()->HasCodeConstructor());
  EXPECT_FALSE(EConvertError::StaticClass()->HasCodeConstructor());
  // A class without a code constructor can still be created with a code; the result has the
  // requested class.
  EXPECT_EQ(EConvertError::StaticClass()->Create(u"bad", 3)->ClassName(), u"EConvertError");
  try {
    // Throws an object of the referenced class itself, so a handler for its base class catches it.
    // FAIL is reached only if nothing was thrown.
    RaiseClass(EKvTestNotFound::StaticClass(), u"raised");
    FAIL();
  } catch (const EKvTestHttpError& x) {
    EXPECT_EQ(x.ClassName(), u"EKvTestNotFound");
    EXPECT_EQ(x.Message(), u"raised");
  }
}

TEST(RttiClassReference, QualifiedNamesPreferTheExactCaseThenTheFirstRegistered) {
  // The two names differ in letter case alone, and TCode is registered first. That order decides
  // the lookup of UIDX.tcode, which matches neither exactly.
  PTypeInfo lower = KvDistinctType(TypeInfo<Integer>(), u"uIdx", u"TCode");
  PTypeInfo upper = KvDistinctType(TypeInfo<Integer>(), u"uIdx", u"TCODE");
  EXPECT_EQ(TRttiContext().FindType(u"uIdx.TCODE"), upper);
  EXPECT_EQ(TRttiContext().FindType(u"uIdx.TCode"), lower);
  EXPECT_EQ(TRttiContext().FindType(u"UIDX.tcode"), lower);
  // Letter case may differ, but the beginning of a name is not a match.
  EXPECT_EQ(TRttiContext().FindType(u"uIdx.TCod"), nullptr);
}

namespace {
class TKvEventDoc : public TCustomAttribute {
 public:
  KV_DESCRIBED_CLASS(TKvEventDoc, TCustomAttribute, u"uLate")
  explicit TKvEventDoc(String AText) : Text(std::move(AText)) {}
  String Text;
};
void KvDescribeType(TKvTypeTag<TKvEventDoc>, TRttiBuilder<TKvEventDoc>& B) { B.Field<&TKvEventDoc::Text>(u"Text"); }
}  // namespace

TEST(RttiClassReference, EventTypesOfOneSignatureHaveDescriptionsOfTheirOwn) {
  // The signature is shared with TNotifyEvent, while the parameter name and the attributes belong
  // to this type alone. Index 0 refers to ADocument, the first parameter.
  PTypeInfo saved = KvDistinctMethodType<TNotifyEvent>(u"uLate", u"TSavedEvent", [](auto& B) {
    B.Params({u"ADocument"}).Attribute(New<TKvEventDoc>(u"after saving")).ParamAttribute(0, New<TKvEventDoc>(u"saved"));
  });
  PTypeInfo closed = KvDistinctMethodType<TNotifyEvent>(u"uLate", u"TClosedEvent", [](auto& B) {
    B.Params({u"AWindow"}).Attribute(New<TKvEventDoc>(u"after closing"));
  });
  // Gives the event type a name of its own without parameter names or attributes.
  PTypeInfo plain = KvDistinctType(TypeInfo<TNotifyEvent>(), u"uLate", u"TPlainEvent");
  ASSERT_NE(saved, closed);
  for (PTypeInfo t : {saved, closed, plain}) {
    EXPECT_EQ(t->TypeKind(), tkMethod);
    EXPECT_NE(t, TypeInfo<TNotifyEvent>());
  }
  auto* s = static_cast<const TRttiInvokableType*>(saved);
  auto* c = static_cast<const TRttiInvokableType*>(closed);
  EXPECT_EQ(saved->QualifiedName(), u"uLate.TSavedEvent");
  EXPECT_EQ(s->GetParameters()[0]->Name(), u"ADocument");
  EXPECT_EQ(c->GetParameters()[0]->Name(), u"AWindow");
  // The parameter's type still comes from the signature, whatever name the distinct type gives it.
  EXPECT_EQ(s->GetParameters()[0]->ParamType(), TypeInfo<TObject>());
  EXPECT_EQ(saved->GetAttribute<TKvEventDoc>()->Text, u"after saving");
  EXPECT_EQ(s->GetParameters()[0]->GetAttribute<TKvEventDoc>()->Text, u"saved");
  EXPECT_EQ(closed->GetAttribute<TKvEventDoc>()->Text, u"after closing");
  // The shared base type must not pick up the attributes given to the distinct types.
  EXPECT_EQ(static_cast<const TRttiInvokableType*>(TypeInfo<TNotifyEvent>())->GetAttributes().size(), 0u);
  EXPECT_EQ(TRttiContext().FindType(u"uLate.TClosedEvent"), closed);
  // The same name again answers the same description.
  EXPECT_EQ(KvDistinctMethodType<TNotifyEvent>(u"uLate", u"TSavedEvent", [](auto&) { FAIL(); }), saved);
  // The name is already taken by an event type, so asking for it over String is refused instead of
  // answering the existing description.
  EXPECT_THROW(KvDistinctType(TypeInfo<String>(), u"uLate", u"TSavedEvent"), EArgumentException);

  // A value of the distinct type calls like the base.
  TObject* got = nullptr;
  TNotifyEvent fn = [&](TObject* ASender) { got = ASender; };
  TObject sender;
  // Wraps the handler under the distinct type. The call goes through that type's description and
  // must still reach the handler with the same sender.
  TValue v = TValue::Make(&fn, saved);
  TValArray args{TValue::From(&sender)};
  s->Invoke(v, args);
  EXPECT_EQ(got, &sender);
}
