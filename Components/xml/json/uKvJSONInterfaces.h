// JSON event interfaces, the JSON document interfaces, the select options
// and the JSON exceptions (unit uKvJSONInterfaces).
#pragma once

#include "Rtl.h"
#include "uKvClasses.h"
#include "uKvSysUtils.h"
#include "uKvTypes.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t _cKvJSONNotWellFormed[] = u"The document is not wellformed!\r\n\"%s\" expected, but \"%s\" found!";
// Two %s slots, filled in order: first the text that was expected, then the text that was found.
// Swapping the arguments still compiles but reverses the meaning of the message.
inline constexpr char16_t _cKvJSONNoContentHandler[] = u"No contenthandler has been assigned!";
inline constexpr char16_t _cKvJSONNoErrorHandler[] = u"No errorhandler has been assigned!";
inline constexpr char16_t _cKvJSONEncodingNotSupported[] = u"The specified encoding is not supported!";
// The first %s completes "Instances of", the second names the method, so the arguments must be
// passed in that order.
inline constexpr char16_t _cKvJSONMethodNotSupported[] = u"Instances of %s do not support the %s method!";
inline constexpr char16_t _cKvJSONUnexpectedType[] = u"Unexptected JSON type!";
inline constexpr char16_t _cKvJSONNoMember[] = u"There is no member with the name \"%s\"!";
inline constexpr char16_t _cKvJSONNoRoot[] = u"There is no root value!";
inline constexpr char16_t _cKvJSONNoFile[] = u"There is no file \"%s\"";
// Unlike the placeholders above, this one is %d and needs an integer argument. With
// cKvJSONMaxDepth passed in, the text ends in "maximum nesting depth of 1000!".
inline constexpr char16_t _cKvJSONMaxDepth[] = u"The document exceeds the maximum nesting depth of %d!";

// Objects and arrays (and form-text brackets) nested deeper than this are
// refused (code 18).
inline constexpr Integer cKvJSONMaxDepth = 1000;

// Root of the JSON exceptions: a catch of this type also takes EKvJSONParseError, so a handler for
// the parse error has to stand before it.
class EKvJSONException : public EKvException {
 public:
  using EKvException::EKvException;
  // The second argument is the direct base class, so it has to change together with the base in
  // the class head.
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvJSONException, EKvException)
};
class EKvJSONParseError : public EKvJSONException {
 public:
  using EKvJSONException::EKvJSONException;
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvJSONParseError, EKvJSONException)
};

// These values are combined in a TKvJDOCSelectOptions set, so several can apply to one call. The
// enum is unscoped, which puts its names straight into the namespace; the jso prefix keeps them
// apart from other names there.
enum TKvJDOCSelectOption : uint8_t { jsoRaise,
                                     jsoCreate,
                                     jsoCaseInsensitive };
using TKvJDOCSelectOptions = TSet<TKvJDOCSelectOption>;

// ---------------------------------------------------------------------------
// Events

class IKvJSONLocator : public virtual IInterface {
 public:
  // Being constexpr, the identity is computed at compile time and costs no parsing at run time.
  static constexpr TGUID IID = TGUID::Parse("{E4CA2ACF-A89A-40C0-92E6-9D039F25925B}");
  virtual Integer GetLineNr() = 0;
  virtual Integer GetColNr() = 0;
  virtual String GetPublicID() = 0;
};

// The content handler, error handler and reader share their identities with
// the SAX ones.
class IKvJSONContentHandler : public virtual IInterface {
 public:
  // As this identity is also the SAX one, a query by it cannot tell a JSON handler from a SAX
  // handler. An object that implements both kinds can answer such a query with just one of them.
  static constexpr TGUID IID = TGUID::Parse("{153C84D4-9281-4489-B9C3-6BD021F422AB}");
  // The locator comes as a plain pointer, which holds no reference by itself, unlike the TIntf
  // results elsewhere in these interfaces.
  virtual void SetDocumentLocator(IKvJSONLocator* ALocator) = 0;
  // Start and End calls pair up like brackets. For {"a":[1]} the sequence is StartDocument,
  // StartObject, StartMember with "a", StartArray, Value with "1", EndArray, EndMember, EndObject,
  // EndDocument.
  virtual void StartDocument() = 0;
  virtual void StartObject() = 0;
  virtual void StartMember(const KvJSONString& AName) = 0;
  virtual void StartArray() = 0;
  // The value arrives as text whatever its type, so the number 1 and the string "1" differ just in
  // ADataType. A handler that ignores the type loses that difference.
  virtual void Value(TKvJSONDataType ADataType, const KvJSONString& AValue) = 0;
  virtual void EndArray() = 0;
  // Carries no name, so a handler that needs it here must have kept it from StartMember, on a
  // stack if objects can nest.
  virtual void EndMember() = 0;
  virtual void EndObject() = 0;
  virtual void EndDocument() = 0;
};

class IKvJSONErrorHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9E920221-37D4-469E-9405-55FD94CAD85C}");
  // The three severities share one signature and return nothing, so a handler cannot answer the
  // caller through a result.
  virtual void Warning(IKvJSONLocator* ALocator, const String& AMessage) = 0;
  virtual void Error(IKvJSONLocator* ALocator, const String& AMessage) = 0;
  virtual void FatalError(IKvJSONLocator* ALocator, const String& AMessage) = 0;
};

class IKvJSONReader : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E13EA94C-8AAE-450D-BCA6-03FD63522ED8}");
  // The getters hand out a counted TIntf, while the setters below accept a plain pointer.
  virtual TIntf<IKvJSONContentHandler> GetContentHandler() = 0;
  virtual TIntf<IKvJSONErrorHandler> GetErrorHandler() = 0;
  virtual void SetContentHandler(IKvJSONContentHandler* AHandler) = 0;
  virtual void SetErrorHandler(IKvJSONErrorHandler* AHandler) = 0;
  virtual void ParseStream(TStream* AStream, Word ACodePage, const String& APublicID) = 0;
  // Takes a mode where the stream and buffer variants take a code page, so a caller cannot state
  // the encoding through this call.
  virtual void ParseFile(const String& AFileName, Word AMode, const String& APublicID) = 0;
  // The buffer is untyped, so its extent is known from ASize alone.
  virtual void ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage, const String& APublicID) = 0;
  virtual void Parse(const String& AText, const String& APublicID) = 0;
  // An AnsiString is a run of bytes, so this overload asks for the code page that the String
  // overload does without.
  virtual void Parse(const AnsiString& AText, Word ACodePage, const String& APublicID) = 0;
};

// ---------------------------------------------------------------------------
// Document
//
// Operations that hand out a node are virtual under the name with the suffix
// Intf; the plain name forwards to it, so that the node classes keep the
// plain names for their class methods.

class IKvJSONObject;
// These names must be known before IKvJSONBase, which returns them in TIntf although they are
// completed further down. TIntf must therefore remain usable with an incomplete type.
class IKvJSONArray;
class IKvJSONMember;

// The virtual base gives a class that implements several of these interfaces a single IKvObject
// part. The price is that static_cast cannot go from a virtual base down to a derived interface;
// GetAsObject and GetAsArray are the typed ways from a value to its container interface.
class IKvJSONBase : public virtual IKvObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3EF637B1-BB9E-45A6-8C8F-17A1E3C2F73E}");
  virtual bool GetAsBoolean() = 0;
  virtual double GetAsDouble() = 0;
  virtual Integer GetAsInteger() = 0;
  virtual Int64 GetAsLargeInt() = 0;
  virtual String GetAsString() = 0;
  virtual Variant GetAsVariant() = 0;
  virtual TValue GetAsValue() = 0;
  // C++ allows an override to narrow its return type for raw pointers and references, not for
  // TIntf. A node class that returns its own class type thus needs a different name from the
  // virtual one, which the suffix provides.
  virtual TIntf<IKvJSONObject> GetAsObjectIntf() = 0;
  virtual TIntf<IKvJSONArray> GetAsArrayIntf() = 0;
  virtual KvJSONString GetName() = 0;
  virtual TIntf<IKvJSONBase> GetValueIntf() = 0;
  virtual TKvJSONDataType GetJSONType() = 0;
  virtual KvJSONString GetAsJSON() = 0;
  virtual TIntf<IKvJSONMember> GetMemberExIntf(const KvJSONString& AName) = 0;
  virtual TIntf<IKvJSONBase> GetItemIntf(Integer AIndex) = 0;
  virtual void SetAsBoolean(bool AValue) = 0;
  virtual void SetAsDouble(double AValue) = 0;
  virtual void SetAsInteger(Integer AValue) = 0;
  virtual void SetAsString(const String& AValue) = 0;
  virtual void SetAsLargeInt(Int64 AValue) = 0;
  virtual void SetAsJSON(const KvJSONString& AValue) = 0;
  virtual void SetAsVariant(const Variant& AValue) = 0;
  virtual void SetAsValue(const TValue& AValue) = 0;
  virtual void SetName(const KvJSONString& AValue) = 0;
  virtual Integer Count() = 0;
  // Takes a plain flag for letter case, whereas GetMemberIntf takes the whole option set.
  virtual TIntf<IKvJSONMember> FindMemberIntf(const KvJSONString& AName, bool ACaseInsensitive) = 0;
  virtual bool HasMember(const KvJSONString& AName, bool ACaseInsensitive) = 0;
  virtual TIntf<IKvJSONMember> GetMemberIntf(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) = 0;
  // The nodes a JSONPath selects, in an array that frees none of them.
  virtual TIntf<IKvJSONArray> SelectIntf(const KvJSONString& APath, TKvJDOCSelectOptions AOptions) = 0;

  // These forwarders are not virtual. A node class that declares the same plain name hides them,
  // so the static type of the pointer decides which method runs: through the interface the call
  // reaches the Intf override, through the class its own method. Both should lead to the same
  // result.
  TIntf<IKvJSONObject> GetAsObject() { return GetAsObjectIntf(); }
  TIntf<IKvJSONArray> GetAsArray() { return GetAsArrayIntf(); }
  TIntf<IKvJSONBase> GetValue() { return GetValueIntf(); }
  TIntf<IKvJSONMember> GetMemberEx(const KvJSONString& AName) { return GetMemberExIntf(AName); }
  TIntf<IKvJSONBase> GetItem(Integer AIndex) { return GetItemIntf(AIndex); }
  // The default sits on the forwarder rather than on the virtual, where it would depend on the
  // static type of the caller. Code that calls FindMemberIntf or HasMember directly must pass the
  // flag.
  TIntf<IKvJSONMember> FindMember(const KvJSONString& AName, bool ACaseInsensitive = false) {
    return FindMemberIntf(AName, ACaseInsensitive);
  }
  TIntf<IKvJSONMember> GetMember(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) {
    return GetMemberIntf(AName, AOptions);
  }
  // Without options the set is empty, so none of the jso values applies. GetMember has no such
  // default and makes the caller choose.
  TIntf<IKvJSONArray> Select(const KvJSONString& APath, TKvJDOCSelectOptions AOptions = {}) {
    return SelectIntf(APath, AOptions);
  }
};

class IKvJSONSimpleType : public virtual IKvJSONBase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DD48E68D-2C8D-4946-ACB8-B8781173009C}");
  virtual Variant GetVariantValue() = 0;
  virtual void SetVariantValue(const Variant& AValue) = 0;
};

// A member is not an IKvJSONBase, so it cannot be passed where a value is expected, for example to
// RemoveValue. It repeats the common accessors; for others, such as Count, GetItem or GetAsJSON,
// go through GetValue.
class IKvJSONMember : public virtual IKvObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F93249D2-95EC-46CC-A0AF-11253F2BCDD3}");
  virtual TIntf<IKvJSONBase> GetValueIntf() = 0;
  virtual KvJSONString GetName() = 0;
  virtual Integer GetAsInteger() = 0;
  virtual double GetAsDouble() = 0;
  virtual String GetAsString() = 0;
  virtual bool GetAsBoolean() = 0;
  virtual Int64 GetAsLargeInt() = 0;
  virtual Variant GetAsVariant() = 0;
  virtual TIntf<IKvJSONObject> GetAsObjectIntf() = 0;
  virtual TIntf<IKvJSONArray> GetAsArrayIntf() = 0;
  virtual void SetName(const KvJSONString& AValue) = 0;
  virtual void SetAsInteger(Integer AValue) = 0;
  virtual void SetAsDouble(double AValue) = 0;
  virtual void SetAsString(const String& AValue) = 0;
  virtual void SetAsBoolean(bool AValue) = 0;
  virtual void SetAsLargeInt(Int64 AValue) = 0;
  virtual void SetAsVariant(const Variant& AValue) = 0;
  // Names a type for the value of a member that already exists, such as one made by the AddMember
  // overload that takes just a name.
  virtual TIntf<IKvJSONBase> CreateValueIntf(TKvJSONDataType AType) = 0;

  TIntf<IKvJSONBase> GetValue() { return GetValueIntf(); }
  TIntf<IKvJSONObject> GetAsObject() { return GetAsObjectIntf(); }
  TIntf<IKvJSONArray> GetAsArray() { return GetAsArrayIntf(); }
  TIntf<IKvJSONBase> CreateValue(TKvJSONDataType AType) { return CreateValueIntf(AType); }
};

class IKvJSONObject : public virtual IKvJSONBase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0CD42232-D5C8-4922-95C5-389E812FC605}");
  // The numbered names are separate virtuals, not overloads, so a class that overrides one does
  // not hide the others. The AddMember overloads below map to them by parameter list.
  virtual TIntf<IKvJSONMember> AddMemberIntf1(const KvJSONString& AName) = 0;
  virtual TIntf<IKvJSONMember> AddMemberIntf2(const KvJSONString& AName, TKvJSONDataType AType) = 0;
  virtual TIntf<IKvJSONMember> AddMemberIntf3(const KvJSONString& AName, TKvJSONSimpleDataType AType,
                                              const KvJSONString& AValue) = 0;
  virtual TIntf<IKvJSONMember> AddMemberIntf4(const KvJSONString& AName, const Variant& AValue) = 0;
  virtual void DeleteMember(Integer AIndex) = 0;
  virtual void RemoveMemberIntf(IKvJSONMember* AMember) = 0;

  TIntf<IKvJSONMember> AddMember(const KvJSONString& AName) { return AddMemberIntf1(AName); }
  TIntf<IKvJSONMember> AddMember(const KvJSONString& AName, TKvJSONDataType AType) {
    return AddMemberIntf2(AName, AType);
  }
  TIntf<IKvJSONMember> AddMember(const KvJSONString& AName, TKvJSONSimpleDataType AType, const KvJSONString& AValue) {
    return AddMemberIntf3(AName, AType, AValue);
  }
  // A second argument of type TKvJSONDataType matches the overload for types exactly and sets the
  // type of the new value; it does not reach this overload to be stored as a value.
  TIntf<IKvJSONMember> AddMember(const KvJSONString& AName, const Variant& AValue) {
    return AddMemberIntf4(AName, AValue);
  }
  void RemoveMember(IKvJSONMember* AMember) { RemoveMemberIntf(AMember); }
};

class IKvJSONArray : public virtual IKvJSONBase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{635753D5-75E8-4BE1-A993-9268029F9E9F}");
  virtual TIntf<IKvJSONBase> AddValueIntf1(TKvJSONDataType AType) = 0;
  virtual TIntf<IKvJSONBase> AddValueIntf2(TKvJSONSimpleDataType AType, const KvJSONString& AValue) = 0;
  virtual TIntf<IKvJSONBase> AddValueIntf3(const Variant& AValue) = 0;
  virtual void DeleteValue(Integer AIndex) = 0;
  // Identifies the value by its interface, whereas DeleteValue takes a position.
  virtual void RemoveValueIntf(IKvJSONBase* AValue) = 0;
  virtual void Exchange(Integer AIndex1, Integer AIndex2) = 0;

  TIntf<IKvJSONBase> AddValue(TKvJSONDataType AType) { return AddValueIntf1(AType); }
  TIntf<IKvJSONBase> AddValue(TKvJSONSimpleDataType AType, const KvJSONString& AValue) {
    return AddValueIntf2(AType, AValue);
  }
  TIntf<IKvJSONBase> AddValue(const Variant& AValue) { return AddValueIntf3(AValue); }
  void RemoveValue(IKvJSONBase* AValue) { RemoveValueIntf(AValue); }
};

// A document is not itself a value: the typed accessors are reached through GetRootValue, while
// lookup and selection are also offered here.
class IKvJSONDocument : public virtual IKvObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A2B0E47C-6F38-40E3-8F5B-81561A589AFA}");
  virtual TIntf<IKvJSONBase> GetRootValueIntf() = 0;
  virtual KvJSONString GetAsJSON() = 0;
  virtual KvJSONString GetFormattedJSON() = 0;
  virtual void SetAsJSON(const KvJSONString& AValue) = 0;
  virtual TIntf<IKvJSONBase> CreateRootValueIntf(TKvJSONDataType AType) = 0;
  // The Doc prefix keeps this apart from FindMemberIntf of IKvJSONBase. With equal names and
  // signatures, a class that inherits both interfaces could not override them separately.
  virtual TIntf<IKvJSONMember> DocFindMemberIntf(const KvJSONString& AName, bool ACaseInsensitive) = 0;
  virtual TIntf<IKvJSONMember> DocGetMemberIntf(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) = 0;
  virtual void LoadFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded) = 0;
  virtual void LoadFromFile(const String& AFileName, Word AMode) = 0;
  virtual void SaveToFile(const String& AFileName, bool AFormatted) = 0;
  // Code page and byte order mark can be chosen here but not in SaveToFile, which takes just the
  // formatting flag.
  virtual void SaveToStream(TStream* AStream, bool AFormatted, Word ACodePage, bool AWriteBOM) = 0;
  virtual TIntf<IKvJSONArray> DocSelectIntf(const KvJSONString& APath, TKvJDOCSelectOptions AOptions) = 0;

  TIntf<IKvJSONBase> GetRootValue() { return GetRootValueIntf(); }
  TIntf<IKvJSONBase> CreateRootValue(TKvJSONDataType AType) { return CreateRootValueIntf(AType); }
  TIntf<IKvJSONMember> FindMember(const KvJSONString& AName, bool ACaseInsensitive = false) {
    return DocFindMemberIntf(AName, ACaseInsensitive);
  }
  TIntf<IKvJSONMember> GetMember(const KvJSONString& AName, TKvJDOCSelectOptions AOptions) {
    return DocGetMemberIntf(AName, AOptions);
  }
  TIntf<IKvJSONArray> Select(const KvJSONString& APath, TKvJDOCSelectOptions AOptions = {}) {
    return DocSelectIntf(APath, AOptions);
  }
};

}  // namespace Korvane
