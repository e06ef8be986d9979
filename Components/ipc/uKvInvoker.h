// Unit uKvInvoker: what a module's author writes on the members that the
// application server may call (protocols, access, SOAP headers), the header
// objects that travel with a call, and the invoker base: it finds a member
// by name, decides whether the protocol may call it, builds the argument
// table with a default for every parameter, calls the member through the
// type descriptions and frees what the call left behind.
#pragma once

#include <map>
#include <vector>

#include "Rtl.h"
#include "uKvClasses.h"

namespace Korvane {

enum TKvInvokableMethodType : uint8_t { invSOAP,
                                        invJSON,
                                        invREST };
using TKvInvokableMethodTypes = TSet<TKvInvokableMethodType>;
enum TKvInvokableMethodAccess : uint8_t { invAnonymous,
                                          invAuthenticated };
enum TKvInvokableMethodHeaderDirection : uint8_t { shdIn,
                                                   shdOut,
                                                   shdInOut,
                                                   shdFault };

void KvDescribeType(TKvTypeTag<TKvInvokableMethodType>, TRttiBuilder<TKvInvokableMethodType>& B);
void KvDescribeType(TKvTypeTag<TKvInvokableMethodTypes>, TRttiBuilder<TKvInvokableMethodTypes>& B);
void KvDescribeType(TKvTypeTag<TKvInvokableMethodAccess>, TRttiBuilder<TKvInvokableMethodAccess>& B);
void KvDescribeType(TKvTypeTag<TKvInvokableMethodHeaderDirection>,
                    TRttiBuilder<TKvInvokableMethodHeaderDirection>& B);

inline constexpr char16_t SKvNoModuleType[] = u"Failed to find the moduletype for \"%s.%s\"!";
inline constexpr char16_t SKvNoMethodOrProperty[] =
    u"The specified module \"%s\" does not contain a method or property with the name \"%s\"!";
inline constexpr char16_t SKvCannotInvoke[] = u"The method with the name \"%s\" of module \"%s\" cannot be invoked!";
inline constexpr char16_t SKvArgTypeNotSupported[] = u"Arguments of type \"%s\" are not supported by Invokable Methods!";
inline constexpr char16_t SKvHeaderNeedsClass[] = u"A Header of an Invokable Method must have a HeaderClass Assigned!";

// The base of every header class. A header object travels with one call.
class TKvInvokableMethodHeader : public TObject {
 public:
  KV_CLASS(TKvInvokableMethodHeader, TObject, u"uKvInvoker")
};

class TKvSessionHeader : public TKvInvokableMethodHeader {
 public:
  KV_DESCRIBED_CLASS(TKvSessionHeader, TKvInvokableMethodHeader, u"uKvInvoker")
  const String& SessionId() const { return FSessionId; }
  void SetSessionId(const String& AValue) { FSessionId = AValue; }
  const String& UserName() const { return FUserName; }
  void SetUserName(const String& AValue) { FUserName = AValue; }

 private:
  String FSessionId;
  String FUserName;
};
// Class references of TKvSessionHeader and its descendants.
using TKvSessionHeaderClass = TClass;
using TKvInvokableMethodHeaderClass = TClass;

// Process-wide defaults, copied by each attribute when it is made: change
// them before the first module class is described.
extern TKvInvokableMethodTypes DefInvokableBy;
extern TKvInvokableMethodAccess DevAccess;
extern TKvSessionHeaderClass DefSessionHeaderClass;

class KvInvokableMethod : public TCustomAttribute {
 public:
  KV_CLASS(KvInvokableMethod, TCustomAttribute, u"uKvInvoker")
  explicit KvInvokableMethod(bool ASessionRequired);
  KvInvokableMethod(TKvInvokableMethodTypes AInvokableBy, bool ASessionRequired);
  KvInvokableMethod(TKvInvokableMethodAccess AAccess, bool ASessionRequired);
  KvInvokableMethod(TKvInvokableMethodTypes AInvokableBy, TKvInvokableMethodAccess AAccess, bool ASessionRequired);
  TKvInvokableMethodTypes InvokableBy;
  TKvInvokableMethodAccess Access;
  bool SessionRequired;
};

class KvInvokableMethodHeader : public TCustomAttribute {
 public:
  KV_CLASS(KvInvokableMethodHeader, TCustomAttribute, u"uKvInvoker")
  explicit KvInvokableMethodHeader(TKvInvokableMethodHeaderDirection ADirection)
      : Direction(ADirection), HeaderClass(nullptr) {}
  KvInvokableMethodHeader(TKvInvokableMethodHeaderClass AHeaderClass, TKvInvokableMethodHeaderDirection ADirection)
      : Direction(ADirection), HeaderClass(AHeaderClass) {}
  TKvInvokableMethodHeaderDirection Direction;
  TKvInvokableMethodHeaderClass HeaderClass;
};

// The lookups use the first matching attribute in attribute order.
KvInvokableMethodHeader* KvGetHeaderAttribute(const TRttiType* AType);
KvInvokableMethodHeader* KvGetHeaderAttribute(TClass AClass);
KvInvokableMethodHeader* KvGetHeaderAttribute(const TRttiMethod* AMethod);
// The attribute of the parameter's class; nil for a parameter of another kind.
KvInvokableMethodHeader* KvGetHeaderAttribute(const TRttiParameter* AParam);
bool KvGetHeaderAttribute(const TRttiParameter* AParam, KvInvokableMethodHeader*& AAttr);
bool KvGetHeaderAttribute(const TRttiMethod* AMethod, KvInvokableMethodHeader*& AAttr);
bool IsMethodHeaderParam(const TRttiParameter* AParam);
bool IsSessionHeaderParam(const TRttiParameter* AParam);
// Of the first KvInvokableMethod attribute; DevAccess without one.
TKvInvokableMethodAccess KvGetAccess(const TRttiObject* AObject);
bool HasSessionHeaderAttribute(const TRttiObject* AObject);
bool HasSessionHeaderAttribute(const TRttiObject* AObject, TKvSessionHeaderClass& AHeaderClass);

// Whether a property is declared by one of the framework's own classes (the
// component base, the servers, the module bases): those are never reached
// from a request, nor their accessors through them. Shared by everything
// that lists or calls a module's members.
bool KvIsFrameworkProperty(const TRttiProperty* AProperty);
// Adds a framework class whose own properties stay out of reach.
void KvRegisterFrameworkClass(TClass AClass);

class TKvInvoker : public TKvObject {
 public:
  KV_CLASS(TKvInvoker, TKvObject, u"uKvInvoker")
  KV_CONSTRUCTORS(TKvInvoker, void(TComponent*, TComponent*, const String&))
  TKvInvoker(TComponent* AAppServer, TComponent* AModule, const String& AModuleName);
  ~TKvInvoker() override;

  virtual TKvInvokableMethodType GetInvokeType() = 0;

  // Binds the member. With AModuleType set by an earlier CanInvoke the
  // other arguments are taken as they are; otherwise the member is found by name.
  virtual void Initialize(const String& AMethodOrPropertyName, const TRttiType* AModuleType, const TRttiMethod* AMethod,
                          const TRttiProperty* AProp, bool AIsInvokable);
  bool HasMethod(const TRttiType* AType, const String& AName, const TRttiMethod*& AMethod,
                 const TRttiProperty*& AProp);
  bool CanInvoke(const TRttiObject* AObject);
  // Calls the member, adopts the objects of the result and frees those the
  // call left in the arguments (also when the call raises).
  TValue Invoke();

  Integer ArgumentCount() const { return static_cast<Integer>(FArgs.size()); }
  TValue GetArgument(Integer AIdx) const { return FArgs[size_t(AIdx)]; }
  void SetArgument(Integer AIdx, const TValue& AValue) { FArgs[size_t(AIdx)] = AValue; }
  // The argument table itself (the readers fill records and arrays in place).
  TValue& ArgumentRef(Integer AIdx) { return FArgs[size_t(AIdx)]; }
  bool FindArgument(const String& AArgName, TParamFlag AArgFlag, TValue& ArgValue) const;
  bool FindArgument(const String& AArgName, TValue& ArgValue) const;
  bool FindArgument(const String& AArgName, Integer& ArgIndex) const;
  TKvInvokableMethodAccess GetAccess() const;

  TComponent* AppServer() const { return FAppServer; }
  TComponent* Module() const { return FModule; }
  const String& ModuleName() const { return FModuleName; }
  TObject* MethodHeader() const { return FMethodHeader; }
  const std::vector<const TRttiParameter*>& Parameters() const { return FParameters; }
  TObjectList<TObject>* CreatedObjects() const { return FCreatedObjects; }
  const String& MethodOrPropertyName() const { return FMethodOrPropertyName; }
  TKvInvokableMethodAccess Access() const { return GetAccess(); }
  const TRttiMethod* Method() const { return FMethod; }
  const TRttiProperty* Property() const { return FProperty; }
  const TRttiType* ModuleType() const { return FModuleType; }
  // The var and out parameters by argument index.
  const std::map<Integer, const TRttiParameter*>& OutputParams() const { return FOutputParams; }

 protected:
  virtual TValue _Invoke();
  // Frees the object of a class value unless the invoker keeps it or an owner does.
  void ClearValue(const TValue& AValue);
  bool IsCreatedObject(TObject* AObject) const;
  // The objects of a result (an object, or a dynamic array of them) that
  // nothing else keeps go into the created objects.
  void AdoptResult(const TValue& AResult);

  TObjectList<TObject>* FCreatedObjects;
  TComponent* FAppServer;
  TComponent* FModule;
  String FModuleName;
  TValArray FArgs;
  std::vector<const TRttiParameter*> FParameters;
  std::map<Integer, const TRttiParameter*> FOutputParams;
  const TRttiType* FModuleType = nullptr;
  String FMethodOrPropertyName;
  const TRttiMethod* FMethod = nullptr;
  const TRttiProperty* FProperty = nullptr;
  TObject* FMethodHeader = nullptr;

 private:
  void ResolveModuleType();
  TValue DefaultArgument(const TRttiParameter* AParam);
  void Adopt(TObject* AObject);
};

}  // namespace Korvane
