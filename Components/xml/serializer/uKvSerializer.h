// The format-neutral serializer framework: hints, parameters, back ends per
// type and format in the type registry, serializer helpers, the walk that
// writes a value member by member, and the deserializer that fills an
// instance from the events of a back end's reader.
//
// Back ends derive from TKvSerializer and TKvDeserializer, answer Format()
// and are created through their class references (TClass): every back end
// declares `using TKvSerializer::TKvSerializer;` (or the deserializer's) so
// that the two constructors of the root reach it.
#pragma once

#include <string>
#include <vector>

#include "Rtl.h"
#include "uKvClasses.h"
#include "uKvRTTI.h"
#include "uKvTypes.h"

namespace Korvane {

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSerializeException, Exception)

inline constexpr char16_t SKvNoSerializerForValue[] = u"There is no registered serializer for \"%s\"!";
inline constexpr char16_t SKvNoSerializerForType[] = u"There is no \"%s\" registered serializer for %s!";
inline constexpr char16_t SKvNoDeserializerForValue[] = u"There is no registered deserializer for \"%s\"!";
inline constexpr char16_t SKvNoDeserializerForType[] = u"There is no registered %s deserializer for %s!";
inline constexpr char16_t SKvValueKindNotSerializable[] = u"Values of type \"%s\" cannot be serialized!";
inline constexpr char16_t SKvInvalidHelperCombination[] = u"Invalid Serializer/Deserializer combination!";
inline constexpr char16_t SKvSerializationFailure[] = u"Serialization failure at \"%s\"\r\n";
inline constexpr char16_t SKvArrayValueMismatch[] =
    u"Serialization failure at \"%s\"\r\nThe type of the value does not match the type of the instanceinfo!";
inline constexpr char16_t SKvArrayNotMember[] =
    u"Serialization failure at \"%s\"\r\nArrays are only supported as a field or property of another object/record!";
inline constexpr char16_t SKvFieldNotSerializable[] =
    u"Serialization failure at \"%s\"\r\nThe field \"%s\" of type \"%s\" cannot be serialized!";
inline constexpr char16_t SKvParamCountMismatch[] =
    u"Failed to trigger the event!\r\nThe paramatercount does not match the count of the prototype.";
inline constexpr char16_t SKvDeserializeOnlyRoot[] = u"The \"Deserialize\" method may only be called on the root!";
inline constexpr char16_t SKvNoTypeInfo[] = u"No TypeInfo available!";
inline constexpr char16_t SKvMemberValueTypeNil[] = u"The MemberValueType is NIL!";
inline constexpr char16_t SKvInstanceTypeInfoNil[] = u"The InstanceTypeInfo is NIL!";
inline constexpr char16_t SKvMemberValueTypeDiffers[] =
    u"The MemberValueType (%s) is different than the InstanceTypeInfo (%s)!";
inline constexpr char16_t SKvNoClassNameInStream[] = u"Failed to read the ClassName from the stream!";
inline constexpr char16_t SKvNoClassOfType[] = u"Failed to retrieve the Class of type \"%s\"!";
inline constexpr char16_t SKvNoInstance[] = u"Failed to create an instance of the requested object!";
inline constexpr char16_t SKvCannotCreateInstance[] = u"Failed to create an instance of %s!";
inline constexpr char16_t SKvMemberNotFound[] = u"Failed to find a property or field with the name %s.%s!";
inline constexpr char16_t SKvUnknownSerializerName[] = u"Unknown Serializer Name";
inline constexpr char16_t SKvSetValueFailed[] = u"Failed to set propertyvalue %s!\r\n";
inline constexpr char16_t SKvValueNotSupported[] = u"The value \"%s\" of type \"%s\" is not supported!";
inline constexpr char16_t SKvEnumValueFailed[] = u"Failed to get the EnumValue for ";
inline constexpr char16_t SKvHelperNotRegistered[] =
    u"Check if you registered the helperclass and/or used the QualifiedName in the hint?";
inline constexpr char16_t SKvNotASerializerHelper[] =
    u"The specified helperclass is not a descendant of TKvSerializerHelper!";
inline constexpr char16_t SKvNotADeserializerHelper[] =
    u"The specified helperclass is not a descendant of TKvDeserializerHelper!";
// Deserializer parameter: "true" lets the input name plain objects only.
inline constexpr char16_t SKvPlainObjectsOnly[] = u"plainobjectsonly";
inline constexpr char16_t SKvCreatedObjectsOwned[] =
    u"A list of created objects must not own them: they belong to the instance that holds them!";

using TKvSerializeFormat = TKvDataSerializationFormatType;
// Serialized text: UTF-8 bytes.
using TKvSerializedData = RawByteString;

enum TKvSerializerMemberType : uint8_t { smtProperty,
                                         smtField };
enum TSerializerHintOption : uint8_t {
  shoName,
  shoRequired,
  shoSerializerHelper,
  shoDeserializerHelper,
  shoNodeType,
  shoEnumPrefix,
  shoDoNotSerialize,
  shoTimezoneFormat,
};
enum TKvCanDeserialize : uint8_t { desYes,
                                   desNo,
                                   desIgnore };
using PKvTypeKind = TKvTypeKind*;
using PObjectList = TObjectList<TObject>**;
using TObjectClass = TClass;
// Class references of back ends and helpers.
using TKvSerializerClass = TClass;
using TKvDeserializerClass = TClass;
using TKvSerializerHelperClass = TClass;
using TKvDeserializerHelperClass = TClass;
using TKvAttributes = std::vector<TCustomAttribute*>;

class TKvCustomSerializer;
class TKvSerializer;
class TKvDeserializer;

// The name of a format in messages ("XML").
String KvSerializeFormatName(TKvSerializeFormat AFormat);

class SerializerHint : public TCustomAttribute {
 public:
  KV_CLASS_OUT_OF_LINE(SerializerHint, TCustomAttribute)
  SerializerHint(TSerializerHintOption AOption, const String& AValue) : FOption(AOption), FValue(AValue) {}
  TSerializerHintOption Option() const { return FOption; }
  const String& Value() const { return FValue; }
  // The helper class the value names (registered under its qualified name).
  TKvSerializerHelperClass SerializerHelperClass() const;
  TKvDeserializerHelperClass DeserializerHelperClass() const;

 private:
  TSerializerHintOption FOption;
  String FValue;
};

bool GetSerializerHint(const TKvAttributes& AAttributes, TSerializerHintOption AOption, SerializerHint*& AHint);
bool GetSerializerHint(const TRttiObject* AObject, TSerializerHintOption AOption, SerializerHint*& AHint);

// ---------------------------------------------------------------------------
// Interfaces

class IKvCustomSerializer : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8A411E1C-4227-4C97-B9BC-0704A2215768}");
  virtual void* GetInstancePtr() = 0;
  virtual TObject* GetObjParam(const String& AParamName) = 0;
  virtual String GetParam(const String& AParamName) = 0;
  virtual void SetParam(const String& AParamName, const String& AValue) = 0;
  virtual void SetObjParam(const String& AParamName, TObject* AValue) = 0;
};

class IKvSerializer : public virtual IKvCustomSerializer {
 public:
  static constexpr TGUID IID = TGUID::Parse("{50458569-8419-4DBC-BF78-D7AC5A927C04}");
  virtual TKvSerializedData Serialize() = 0;
  virtual void Serialize(TStream* AStream) = 0;
};

class IKvDeserializer : public virtual IKvCustomSerializer {
 public:
  static constexpr TGUID IID = TGUID::Parse("{ADF0EEA2-F6A1-459A-B917-B4A3481C9791}");
  virtual TObjectList<TObject>* GetCreatedObjects() = 0;
  virtual void Deserialize(const TKvSerializedData& AData) = 0;
  virtual void Deserialize(TStream* AStream) = 0;
};

// An object that writes itself (its text is copied into the output).
class IKvSerializable : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FECAA297-A72F-4A54-A230-249C52259587}");
  virtual bool CanSerialize(TKvDataSerializationFormatType AFormat) = 0;
  virtual TKvSerializedData Serialize(TKvDataSerializationFormatType AFormat, TStrings* AParams) = 0;
};

// An object that fills itself from the whole input (UTF-8 bytes).
class IKvDeserializable : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0C9F95A5-BD08-4A7D-A5F1-FA604A19E4A2}");
  virtual bool CanDeserialize(TKvDataSerializationFormatType AFormat) = 0;
  virtual void Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AData,
                           TStrings* AParams) = 0;
};

class IKvSerializerHelper : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5B60BFE6-724B-4454-AF3A-1D3C10C530E5}");
  virtual bool CanSerializeChild(TKvSerializer* ASerializer, TObject* AChild, TClass AChildClass, String& AName) = 0;
  virtual void BeforeSerialize(TKvSerializer* ASerializer, bool& AHandled) = 0;
  virtual void AfterSerialize(TKvSerializer* ASerializer) = 0;
};

class IKvDeserializerHelper : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{53720F69-818C-4D30-B2AB-3FB01712D3C0}");
  virtual void BeforeDeserialize(TKvDeserializer* ADeserializer) = 0;
  virtual void AfterDeserialize(TKvDeserializer* ADeserializer) = 0;
  virtual TKvCanDeserialize CanDeserialize(TKvDeserializer* ADeserializer, String& ANamespace, String& AName,
                                           String& AQualifiedTypeName) = 0;
  virtual void DeserializeValue(TKvDeserializer* ADeserializer, const String& ANamespace, const String& AName,
                                const String& AValue, const String& AQualifiedTypeName, bool& AHandled) = 0;
};

void KvDescribeType(TKvTypeTag<IKvSerializable>, TRttiBuilder<IKvSerializable>& B);
void KvDescribeType(TKvTypeTag<IKvDeserializable>, TRttiBuilder<IKvDeserializable>& B);

// ---------------------------------------------------------------------------
// An instance's own interfaces as the framework holds them while it writes or
// reads the instance. An object that the application holds by pointer is the
// application's: a counted reference would switch an undecided object to
// reference management, and its release would free the object. So the
// reference is counted only on an object that references keep alive already.

// Whether AObject is reference-managed and referenced now.
bool KvIsHeldByReferences(TObject* AObject);

template <class I>
class TKvInstanceIntf {
 public:
  TKvInstanceIntf() = default;
  TKvInstanceIntf& operator=(std::nullptr_t) {
    FIntf = nullptr;
    FCounted = nullptr;
    return *this;
  }
  // AObject's I, or nil when it has none.
  void Assign(TObject* AObject) {
    *this = nullptr;
    if (!AObject) return;
    if (KvIsHeldByReferences(AObject)) {
      FCounted = KvQueryIntf<I>(AObject);
      FIntf = FCounted.get();
    } else {
      FIntf = dynamic_cast<I*>(AObject);
    }
  }
  I* get() const { return FIntf; }
  I* operator->() const { return FIntf; }
  explicit operator bool() const { return FIntf != nullptr; }

 private:
  I* FIntf = nullptr;
  TIntf<I> FCounted;
};

// ---------------------------------------------------------------------------
// Helpers registered per class; made for one use and freed right after.

class TKvSerializerHelper : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSerializerHelper, TObject)
  virtual void Serialize(TKvSerializer* ASerializer, const String& AName, TKvTypeInfo* ATypeInfo,
                         const TValue& AValue, bool& AHandled);
};

class TKvDeserializerHelper : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDeserializerHelper, TObject)
  virtual TKvCanDeserialize CanDeserialize(TKvDeserializer* ADeserializer, String& ANamespace, String& AName,
                                           String& AQualifiedTypeName);
  virtual void DeserializeStartType(TKvDeserializer* ADeserializer);
  virtual void DeserializeValue(TKvDeserializer* ADeserializer, const String& ANamespace, const String& AName,
                                const String& AValue, const String& AQualifiedTypeName, bool& AHandled);
  virtual void DeserializeEndType(TKvDeserializer* ADeserializer);
};

// A new instance of the helper registered for AClass (or its nearest
// registered ancestor; generic classes by their open name first), or nil.
TKvSerializerHelper* KvFindSerializerHelper(TClass AClass);
TKvDeserializerHelper* KvFindDeserializerHelper(TClass AClass);
// "TObjectList<T>" for "TObjectList<uApp.TItem>".
String KvOpenGenericName(const String& AClassName);

// ---------------------------------------------------------------------------
// The base of both directions.

class TKvCustomSerializer : public TKvObject, public virtual IKvCustomSerializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvCustomSerializer, TKvObject)
  KV_CONSTRUCTORS(TKvCustomSerializer, void(void*, PTypeInfo), void(const TValue&))
  TKvCustomSerializer(void* AInstancePtr, PTypeInfo ATypeInfo);
  explicit TKvCustomSerializer(const TValue& AValue);
  ~TKvCustomSerializer() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  TObject* GetObjParam(const String& AParamName) override;
  String GetParam(const String& AParamName) override;
  bool HasParam(const String& AParamName);
  // An empty value removes the line.
  void SetParam(const String& AParamName, const String& AValue) override;
  void SetObjParam(const String& AParamName, TObject* AValue) override;
  void SetParams(TStrings* AParams);
  // The own parameter lines (made on first use).
  TStringList* Params();
  void* GetInstancePtr() override { return FInstancePtr; }
  void* Instance() { return FInstancePtr; }
  TKvTypeInfo* InstanceTypeInfo() const { return FInstanceTypeInfo; }
  TKvCustomSerializer* Parent() const { return FParent; }
  const String& Name() const { return FName; }
  void SetName(const String& AName) { FName = AName; }
  const TValue& Value() const { return FValue; }
  TStream* Stream() const { return FStream; }
  void SetStream(TStream* AStream) { FStream = AStream; }

  virtual void SetParent(TKvCustomSerializer* AParent) { FParent = AParent; }
  virtual TKvSerializeFormat Format() const = 0;

 protected:
  TKvCustomSerializer* FParent = nullptr;
  void* FInstancePtr = nullptr;
  TKvTypeInfo* FInstanceTypeInfo = nullptr;
  TStream* FStream = nullptr;
  TStringList* FParams = nullptr;
  String FName;
  TValue FValue;

 protected:
  // The state of a new (de)serializer of AInstancePtr, for one kept for reuse.
  void Reinit(void* AInstancePtr, PTypeInfo ATypeInfo);
  // The same for a copy of AValue, as the constructor of a value makes it
  // (parameter lines untouched).
  void ReinitValue(const TValue& AValue);

 private:
  void Init(void* AInstancePtr, PTypeInfo ATypeInfo);
  Integer IndexOfParamName(const String& AParamName) const;
};

// ---------------------------------------------------------------------------
// The walk

class TKvSerializer : public TKvCustomSerializer, public virtual IKvSerializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSerializer, TKvCustomSerializer)
  TKvSerializer(void* AInstancePtr, PTypeInfo ATypeInfo);
  explicit TKvSerializer(const TValue& AValue);
  ~TKvSerializer() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  void* GetInstancePtr() override { return FInstancePtr; }
  TObject* GetObjParam(const String& AParamName) override { return TKvCustomSerializer::GetObjParam(AParamName); }
  String GetParam(const String& AParamName) override { return TKvCustomSerializer::GetParam(AParamName); }
  void SetParam(const String& AParamName, const String& AValue) override {
    TKvCustomSerializer::SetParam(AParamName, AValue);
    FExcludeChildren = -1;
  }
  void SetObjParam(const String& AParamName, TObject* AValue) override {
    TKvCustomSerializer::SetObjParam(AParamName, AValue);
  }

  void SetParent(TKvCustomSerializer* AParent) override;
  virtual void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath);
  // The member this serializer writes, and its dotted path below APath.
  void EnterMember(const String& AName, const String& APath);
  // The four events a back end writes; nothing in the base.
  virtual void SerializeStartType(const String& /*AMemberName*/, TKvTypeInfo* /*ATypeInfo*/, Integer /*AIdx*/) {}
  virtual void SerializeEndType(const String& /*AMemberName*/, TKvTypeInfo* /*ATypeInfo*/, Integer /*AIdx*/) {}
  virtual void SerializeName(const String& /*AMemberName*/, TKvSerializerMemberType /*AMemberType*/,
                             TKvTypeKind /*AOwnerKind*/, TKvTypeKind /*ATypeKind*/) {}
  virtual void SerializeValue(const String& /*AMemberName*/, TKvTypeInfo* /*AMemberTypeInfo*/,
                              const TValue& /*AValue*/, Integer /*AIdx*/, const TKvAttributes& /*AAttribs*/) {}
  TKvSerializedData Serialize() override;
  void Serialize(TStream* AStream) override;
  // For a caller that keeps a root serializer between values (one per thread,
  // say): the state of one just made for a copy of AValue, its parameter
  // lines kept. False, nothing changed, when its class is not kept for reuse.
  bool ReuseFor(const TValue& AValue);
  // Lets go of the value written and its text, keeping the parameter lines;
  // false when its class is not kept for reuse (then it is the caller's to free).
  bool ReleaseValue();
  // Writes the arguments of a call of AType (a method type).
  virtual void Serialize(TStream* AStream, PTypeInfo AType, const String& ATypeName, const TValArray& AArgs);

  TKvSerializer* CreateChildSerializer(void* AData, TKvTypeInfo* ATypeInfo);
  void SerializeChild(const String& AMemberName, const String& ATypeName, void* AData, TKvTypeInfo* ATypeInfo,
                      Integer AIdx);
  void SerializeClass(const String& AName, TClass AClass, TObject* AObject, Integer AIdx);
  void SerializeRecord(const String& AName, TKvTypeInfo* ATypeInfo, void* AData, TKvTypeInfo* AValueType,
                       Integer AIdx);
  void SerializeArray(const String& AName, TKvTypeInfo* ATypeInfo, void* AData, TKvTypeInfo* AValueType,
                      Integer AIdx);
  void SerializeInterface(const String& AName, TKvTypeInfo* ATypeInfo, IInterface* AIntf, Integer AIdx);
  void SerializeFieldOrProp(const String& AName, TKvTypeInfo* ATypeInfo, const TValue& AValue,
                            const TKvAttributes& AAttribs);

  const String& MemberName() const { return FMemberName; }
  const String& Path() const { return FPath; }
  // The type's schema name, kept by the root for the last type asked (a walk
  // names the same class for every element of a run).
  const String& SchemaNameOf(TKvTypeInfo* ATypeInfo);

  // Writes bytes unchanged; text as UTF-8. Buffered by the root until its
  // walk ends (or Flush).
  void Write(const RawByteString& AText);
  void Write(const String& AText) { Write(AText.data(), AText.size()); }
  void Write(const Char* AText) { Write(AText, std::char_traits<Char>::length(AText)); }
  void Write(const Char* AText, size_t ALength);
  void Flush();

 protected:
  // Children of a run are kept and used again (one per level) when their
  // class says so: all of its state is set again by ResetFor.
  virtual bool Reusable() const { return false; }
  // The state of a new serializer of AData, before SetParent.
  virtual void ResetFor(void* AData, TKvTypeInfo* ATypeInfo);

  std::string FBuffer;
  std::string* FOut = &FBuffer;
  String FMemberName;
  String FPath;
  TKvInstanceIntf<IKvSerializerHelper> FHelper;

 private:
  void InitHelper();
  // A child for AData: the one kept, made ready, or a new one.
  TKvSerializer* TakeChild(void* AData, TKvTypeInfo* ATypeInfo);
  // Keeps a child that wrote its value for the next one, or frees it.
  void PutBackChild(TKvSerializer* AChild, Integer ARefCount);
  TKvSerializer* FSpareChild = nullptr;
  // The text of the string field being written.
  TValue FFieldText;
  bool ExcludeChildren();
  bool InWalk(TObject* AObject);
  // "excludechildren" as last looked up (-1: not yet).
  int8_t FExcludeChildren = -1;
  // The back end found for the last child's type (children come in runs).
  TKvTypeInfo* FChildType = nullptr;
  TKvSerializerClass FChildClass = nullptr;
  // The walk's root (outlives its children) and its schema name cache.
  TKvSerializer* FRoot = this;
  TKvTypeInfo* FSchemaNameFor = nullptr;
  String FSchemaName;
  struct TTakenNames;
  void WalkMembers();
  void WalkProperty(const TRttiProperty* AProperty, TTakenNames& ATaken, bool ANoChildren);
  void WalkField(const TRttiField* AField, TTakenNames& ATaken, bool ANoChildren);
  void WalkElements(TKvSerializer* ASerializer, const String& AName);
};

// ---------------------------------------------------------------------------
// The deserializer

class TKvDeserializerObjectList : public TObjectList<TObject> {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDeserializerObjectList, TObjectList<TObject>)
  // Out of line: made here, the base list template would be compiled in
  // every unit that includes this header.
  TKvDeserializerObjectList(TKvDeserializer* AOwner, bool AOwnsObjects);
  TKvDeserializer* Owner() const { return FOwner; }

 private:
  TKvDeserializer* FOwner;
};

class TKvDeserializer : public TKvCustomSerializer, public virtual IKvDeserializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDeserializer, TKvCustomSerializer)
  TKvDeserializer(void* AInstancePtr, PTypeInfo ATypeInfo);
  explicit TKvDeserializer(const TValue& AValue);
  ~TKvDeserializer() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  void* GetInstancePtr() override { return FInstancePtr; }
  TObject* GetObjParam(const String& AParamName) override { return TKvCustomSerializer::GetObjParam(AParamName); }
  String GetParam(const String& AParamName) override { return TKvCustomSerializer::GetParam(AParamName); }
  void SetParam(const String& AParamName, const String& AValue) override {
    TKvCustomSerializer::SetParam(AParamName, AValue);
  }
  void SetObjParam(const String& AParamName, TObject* AValue) override {
    TKvCustomSerializer::SetObjParam(AParamName, AValue);
  }

  void SetParent(TKvCustomSerializer* AParent) override;
  // The class name the text holds, read from the start of the input.
  virtual String ReadClassName(TKvTextParser* AParser) = 0;
  // Whether the current member's data names its class (and which).
  virtual bool ReadClassName(String& AClassName);
  virtual TObject* CreateInstance(TKvTypeInfo*& ATypeInfo);
  virtual void DoDeserialize() = 0;
  virtual TKvDeserializer* CheckInstance();
  virtual TKvDeserializer* CreateChildDeserializerIfNeeded(const String& AName);
  virtual Integer ValueToInt(const String& AValue) = 0;
  virtual Int64 ValueToInt64(const String& AValue) = 0;
  virtual Extended ValueToFloat(const String& AValue) = 0;
  virtual String ValueToStr(const String& AValue) = 0;
  virtual TDate ValueToDate(const String& AValue) = 0;
  virtual TTime ValueToTime(const String& AValue) = 0;
  virtual TDateTime ValueToDateTime(const String& AValue) = 0;
  virtual bool ValueToBool(const String& AValue) = 0;
  virtual Variant ValueToVar(const String& AValue, const String& AQualifiedTypeName) = 0;
  virtual TValue ValueToVal(const String& AValue, const String& AQualifiedTypeName) = 0;
  virtual TKvCanDeserialize CanDeserialize(String& ANamespace, String& AName, String& AQualifiedTypeName,
                                           bool ARaiseIfNo);
  virtual void DeserializeStartType();
  virtual void DeserializeValue(const String& ANamespace, const String& AName, const String& AValue,
                                const String& AQualifiedTypeName);
  virtual void DeserializeEndType();
  void Deserialize(const TKvSerializedData& AData) override;
  void Deserialize(TStream* AStream) override;

  TKvDeserializer* CreateChildDeserializer(const String& AName, void* AData, TKvTypeInfo* ATypeInfo,
                                           TKvDeserializerClass AClass, SerializerHint* AHint);
  TKvDeserializer* CreateChildDeserializer(const String& AName, void* AData, TKvTypeInfo* ATypeInfo,
                                           SerializerHint* AHint);
  TKvDeserializer* CreateChildDeserializer(const String& AName, const TValue& AValue, SerializerHint* AHint);
  // Nil: a list of its own that does not own the objects.
  void SetCreatedObjects(TObjectList<TObject>* AList);
  TObjectList<TObject>* GetCreatedObjects() override { return CreatedObjects(); }
  TObjectList<TObject>* CreatedObjects();
  bool IsArraySerializer(PKvTypeKind AKind = nullptr);
  void* InitializeArrayElement(const String& ANamespace, const String& AName);

  // Reads single values of that type with DeserializeValue (no member).
  void SetMemberTypeInfo(TKvTypeInfo* ATypeInfo) {
    FMemberTypeInfo = ATypeInfo;
    FMemberValue = TValue();
  }
  // The member being read.
  const TRttiField* MemberField() const { return FMemberField; }
  const TRttiProperty* MemberProp() const { return FMemberProp; }
  TKvTypeInfo* MemberTypeInfo() const { return FMemberTypeInfo; }
  TValue& MemberValue() { return FMemberValue; }
  Integer ArrIdx() const { return FArrIdx; }
  TKvDeserializer* ParentDeserializer() const { return static_cast<TKvDeserializer*>(FParent); }

 protected:
  // A child of class AClass kept by this deserializer, made ready for AData
  // as a new one would be; nil when none is kept.
  virtual TKvDeserializer* TakeSpareChild(TKvDeserializerClass /*AClass*/, void* /*AData*/,
                                          TKvTypeInfo* /*ATypeInfo*/) {
    return nullptr;
  }
  // Lets go of the value read, as the destructor does (for one kept).
  void ReleaseValue();
  // The state of a new deserializer of AData (after ReleaseValue).
  void ResetDeserializer(void* AData, TKvTypeInfo* ATypeInfo);

  TObjectList<TObject>* FCreatedObjs = nullptr;
  Integer FArrIdx = -1;
  TKvInstanceIntf<IKvDeserializerHelper> FIHelper;
  TKvDeserializerHelper* FCHelper = nullptr;
  const TRttiField* FMemberField = nullptr;
  const TRttiProperty* FMemberProp = nullptr;
  TKvTypeInfo* FMemberTypeInfo = nullptr;
  TValue FMemberValue;
  // The list a caller handed in (not freed here).
  bool FOwnsCreatedObjs = false;
  // BeforeDeserialize ran and AfterDeserialize is still owed.
  bool FHooksOpen = false;
  // The reference count when it became a child (kept only when unchanged).
  Integer FStartRefs = 0;
  // What was found for the last child's type and class (children come in runs).
  TKvTypeInfo* FChildType = nullptr;
  TKvDeserializerClass FChildClass = nullptr;
  TClass FChildHelperFor = nullptr;
  TKvDeserializerHelperClass FChildHelper = nullptr;
  // The class the input named last for a member or element of a type.
  String FNamedText;
  const TRttiType* FNamedFor = nullptr;
  TClass FNamedClass = nullptr;
  // The class name read for the member being made (its room kept).
  String FClassRead;

 private:
  void InitDeserializer();
  void StoreMember(const TValue& AValue);
  void StoreIntoParentArray(TKvDeserializer* AArrayOwner, Integer AIdx, const TValue& AValue);
  TValue ConvertValue(const String& AValue, const String& AQualifiedTypeName);
  TObject* CreateNamedInstance(const String& AName, TClass AClass, const TRttiType* AExpected);
};

// ---------------------------------------------------------------------------
// Finding and creating back ends

TKvSerializerClass KvFindSerializerClass(TKvSerializeFormat AFormat, PTypeInfo ATypeInfo);
TKvSerializerClass KvFindSerializerClassEx(TKvSerializeFormat AFormat, TKvTypeInfo* ATypeInfo);
TKvDeserializerClass KvFindDeserializerClass(TKvSerializeFormat AFormat, PTypeInfo ATypeInfo);
TKvDeserializerClass KvFindDeserializerClassEx(TKvSerializeFormat AFormat, TKvTypeInfo* ATypeInfo);

TKvSerializer* KvCreateSerializer(TKvSerializeFormat AFormat, const TValue& AValue);
TKvSerializer* KvCreateSerializer(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo);
TKvSerializer* KvCreateSerializerEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo);
TKvDeserializer* KvCreateDeserializer(TKvSerializeFormat AFormat, const TValue& AValue);
TKvDeserializer* KvCreateDeserializer(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo);
TKvDeserializer* KvCreateDeserializerEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo);

TKvSerializedData KvSerialize(TKvSerializeFormat AFormat, const TValue& AValue);
TKvSerializedData KvSerialize(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo);
TKvSerializedData KvSerializeEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo);
void KvSerialize(TKvSerializeFormat AFormat, const TValue& AValue, TStream* AStream);
void KvSerialize(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo, TStream* AStream);
void KvSerializeEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo, TStream* AStream);

// The TValue forms fill an object in place; a value held by copy (a record,
// an array) is filled inside the deserializer, so the forms taking a TValue
// variable store the filled value back into it (and answer its address);
// the forms taking a constant answer nil for such a value.
void* KvDeserialize(TKvSerializeFormat AFormat, const TValue& AValue, const TKvSerializedData& AData,
                    PObjectList ACreatedObjects = nullptr);
void* KvDeserialize(TKvSerializeFormat AFormat, TValue& AValue, const TKvSerializedData& AData,
                    PObjectList ACreatedObjects = nullptr);
void* KvDeserialize(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo, const TKvSerializedData& AData);
void* KvDeserializeEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo,
                      const TKvSerializedData& AData);
void* KvDeserialize(TKvSerializeFormat AFormat, const TValue& AValue, TStream* AStream,
                    PObjectList ACreatedObjects = nullptr);
void* KvDeserialize(TKvSerializeFormat AFormat, TValue& AValue, TStream* AStream,
                    PObjectList ACreatedObjects = nullptr);
void* KvDeserialize(TKvSerializeFormat AFormat, void* AInstance, PTypeInfo ATypeInfo, TStream* AStream);
void* KvDeserializeEx(TKvSerializeFormat AFormat, void* AInstance, TKvTypeInfo* ATypeInfo, TStream* AStream);

// A new object of the class that the text names (registered with
// RegisterClass); freed again when reading fails.
TObject* KvCreateFrom(TKvSerializeFormat AFormat, const TKvSerializedData& AData);
TObject* KvCreateFrom(TKvSerializeFormat AFormat, TComponent* AOwner, const TKvSerializedData& AData);
TObject* KvCreateFrom(TKvSerializeFormat AFormat, TComponent* AOwner, TObject* AParent,
                      const TKvSerializedData& AData);

void KvRegisterType(TClass AClass);
void KvRegisterType(PTypeInfo ATypeInfo);
void KvRegisterSerializer(TKvSerializeFormat AFormat, TClass AClass, TKvSerializerClass ASerializerClass,
                          TKvDeserializerClass ADeserializerClass);
void KvRegisterSerializer(TKvSerializeFormat AFormat, PTypeInfo ATypeInfo, TKvSerializerClass ASerializerClass,
                          TKvDeserializerClass ADeserializerClass);
void KvRegisterSerializerHelper(TClass AClass, TKvSerializerHelperClass ASerializerHelper,
                                TKvDeserializerHelperClass ADeserializerHelper);
void KvRegisterSerializerHelper(const String& ATypeName, TKvSerializerHelperClass ASerializerHelper,
                                TKvDeserializerHelperClass ADeserializerHelper);
// The unit's load-time registrations: the string list's schema name.
void KvSerializerInitialization();
// Drops every helper entry (the unit's finalization).
void KvFreeSerializerHelpers();

}  // namespace Korvane
