// The JSON invoker, its argument readers and its result writer.
#include "uKvJSONInvoker.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "uKvAppServer.h"
#include "uKvBase64.h"
#include "uKvHTTPBase.h"
#include "uKvRTTI.h"
#include "uKvTypes.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// Fills a call's arguments from the query, the path and the body, runs the call and turns its
// outcome into a stream with a content type. Initialize does the binding: plain query pairs take a
// short way through BindPlainQuery, other text goes through TKvJSONInvokerDeserializer, whose
// events move one shared state from argument to argument. Both ways end in ConvertScalarArgument
// for simple values. After the call, _Invoke chooses a format and builds the text with ValueText,
// then leaves it in FResultStream, which Invoke passes to the caller. Objects made for arguments
// belong to the invoker's CreatedObjects list.
struct TFreeObj {
  void operator()(TObject* AObject) const {
    if (AObject) AObject->Free();
  }
};
template <class T>
using TOwned = std::unique_ptr<T, TFreeObj>;

// Decides between two routes: an object or array sent for one of these kinds is gathered as text,
// while classes, records and arrays get a child reader.
bool IsScalarKind(TTypeKind AKind) {
  switch (AKind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkFloat:
    case tkString:
    case tkSet:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString:
    case tkVariant:
    case tkInt64:
      return true;
    default:
      return false;
  }
}

// Recognises an argument that can hold a value of any type. Such an argument is assigned a value
// wrapped twice, so that its own type stays TValue and this test still holds afterwards.
bool IsTValue(const TValue& AValue) {
  return (AValue.Kind() == tkRecord || AValue.Kind() == tkMRecord) && AValue.TypeInfo() == TypeInfo<TValue>();
}

// The type's name decides, without regard to case: any type with "jsonstring" in its registered or
// its run-time name receives the JSON text itself. Renaming such a type changes how its arguments
// are bound.
bool IsJSONStringArg(PTypeInfo AType) {
  TKvTypeInfo* t = TKvTypes::GetTypeInfo(AType);
  const String LName = LowerCase(t ? t->FullName() : AType->Name());
  return LName.find(u"jsonstring") != String::npos || LowerCase(AType->Name()).find(u"jsonstring") != String::npos;
}

// A class a client names for an argument: registered, not a component, and
// made by a parameterless "Create".
TClass ClientNamedClass(const String& AName, TClass AExpected) {
  if (AName.empty()) return nullptr;
  TKvTypeInfo* t = TKvTypes::GetTypeInfo(AName, tntSchemaName, false, mtkStructure);
  if (!t) t = TKvTypes::GetTypeInfo(AName, tntSchemaName, false);
  const TRttiType* rt = t ? t->RttiInfo() : nullptr;
  TClass c = rt && rt->TypeKind() == tkClass ? rt->AsInstance()->MetaclassType() : nullptr;
  // The registration must lead back to this very class; another class registered under the same
  // name does not count.
  if (!c || GetClass(c->ClassName()) != c || c->InheritsFrom(TComponent::StaticClass())) return nullptr;
  if (AExpected && !c->InheritsFrom(AExpected)) return nullptr;
  const TRttiMethod* LCreate = rt->GetMethod(u"Create");
  if (LCreate && !LCreate->GetParameters().empty()) return nullptr;
  return c;
}

TObject* MakePlain(TClass AClass) {
  TObject* o = AClass->CreateInstance();
  // The callers put the object into CreatedObjects, and that list does the freeing, so the object
  // must not destroy itself.
  if (auto* k = dynamic_cast<TKvObject*>(o)) k->SetAutoDestroy(false);
  return o;
}

RawByteString StreamBytes(TStream* AStream) {
  RawByteString r;
  if (!AStream) return r;
  const Int64 LSize = AStream->Size();
  // Reads from the start whatever the position was and leaves the stream at its end. A caller that
  // reads the stream again has to rewind it.
  AStream->SetPosition(0);
  r.SetLength(Integer(LSize));
  if (LSize > 0) AStream->ReadBuffer(r.data(), LSize);
  return r;
}

// Base64 of the whole input, or false when a byte lies outside the
// alphabet, padding stands inside, or the length cannot be a coding's.
bool IsStrictBase64(const RawByteString& AText, RawByteString& AClean) {
  // AClean stays empty when the answer is false. "QUJD" followed by a line break passes as "QUJD";
  // "QU=J" fails because a letter follows padding, and "QUJ" because three characters are no full
  // group. Empty input passes.
  AClean.SetLength(0);
  std::string LClean;
  LClean.reserve(size_t(AText.Length()));
  Integer LPad = 0;
  for (Integer i = 0; i < AText.Length(); ++i) {
    const char c = AText.data()[i];
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++LPad;
      LClean.push_back(c);
      continue;
    }
    const bool LAlpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!LAlpha || LPad > 0) return false;
    LClean.push_back(c);
  }
  if (LPad > 2 || LClean.size() % 4 != 0) return false;
  AClean = RawByteString(LClean.data(), LClean.size());
  return true;
}

void WriteUtf8(TStream* AStream, const std::string& AText) {
  if (!AText.empty()) AStream->WriteBuffer(AText.data(), Int64(AText.size()));
}

std::string Utf8Of(const String& AText) { return StringToUtf8(AText); }

String LowerFirst(const String& AName) {
  if (AName.empty()) return AName;
  String r = AName;
  r[0] = LowerCase(r.substr(0, 1))[0];
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvJSONInvokerDeserializer

TKvJSONInvokerDeserializer::TKvJSONInvokerDeserializer(TKvInvoker* AInvoker)
    : TKvJSONDeserializer(nullptr, PTypeInfo(nullptr)), FInvoker(AInvoker) {
  // Initialize holds the reader in a TOwned, which frees it.
  SetAutoDestroy(false);
  // The children ask for it through their parents.
  SetParam(SKvPlainObjectsOnly, u"true");
}

TKvJSONReader* TKvJSONInvokerDeserializer::CreateJSONReader() {
  // Depends on FIsUrlFormEncoded, which Deserialize sets before it starts reading.
  if (FIsUrlFormEncoded) return TKvFormURLEncodedJSONReader::Create();
  return TKvJSONReader::Create();
}

void TKvJSONInvokerDeserializer::Deserialize(TStream* AStream, bool AIsUrlFormEncoded) {
  FIsUrlFormEncoded = AIsUrlFormEncoded;
  SetStream(AStream);
  try {
    DoDeserialize();
  } catch (const EKvJSONException& E) {
    // What the reader refused is the client's fault.
    StoreArray();
    throw EKvHTTPException(E.Message(), 400);
  } catch (const EKvTextParserEOF& E) {
    StoreArray();
    throw EKvHTTPException(E.Message(), 400);
  } catch (...) {
    StoreArray();
    throw;
  }
  // An array that is the last argument has no later event to hand it back, so that is done here,
  // and likewise on the failing paths above.
  StoreArray();
}

// Puts the working copy of a dynamic array back into its argument. It does nothing when no array
// is on loan, so the event methods can call it without asking first.
void TKvJSONInvokerDeserializer::StoreArray() {
  if (FArrayIndex < 0) return;
  FInvoker->SetArgument(FArrayIndex, FMemberValue);
  FArrayIndex = -1;
  FMemberValue = TValue();
  FMemberTypeInfo = nullptr;
}

// Decides on a comma before the next gathered item. For {"a":1,"b":[2,3]}: none before "a", which
// is first; none before 1, which follows a name; one before "b"; none before the bracket or the 2;
// one before the 3.
void TKvJSONInvokerDeserializer::CollectSeparator() {
  if (FCollectAfterName) {
    FCollectAfterName = false;
    return;
  }
  if (!FCollectFirst) FCollected += u',';
  FCollectFirst = false;
}

void TKvJSONInvokerDeserializer::CollectOpen(Char AChar) {
  // The outermost bracket starts the text and takes no separator.
  if (FCollectDepth > 0) CollectSeparator();
  FCollected += AChar;
  FCollectFirst = true;
  ++FCollectDepth;
}

void TKvJSONInvokerDeserializer::CollectClose(Char AChar) {
  FCollected += AChar;
  FCollectFirst = false;
  if (--FCollectDepth == 0) {
    // The text is moved out and the depth is back at zero before the conversion, so the gathering
    // state is already clean if ConvertScalar raises. The value counts as JSON, not as a string,
    // and so is not unescaped.
    const String LText = FCollected;
    FCollected.clear();
    ConvertScalar(LText, false);
  }
}

void TKvJSONInvokerDeserializer::StartObject() {
  // The order of the tests matters: inside a gathered value each event is text, inside a skipped
  // one it is dropped, and only then does it concern an argument.
  if (FCollectDepth > 0) {
    CollectOpen(u'{');
    return;
  }
  if (SkipStart()) return;
  StoreArray();
  if (FSkipNext) {
    FSkipNext = false;
    StartSkip(false);
    return;
  }
  // The first object is the list of arguments itself, so it is only marked as open; later ones are
  // values for the argument at FArgIndex.
  if (!FTopOpen) {
    FTopOpen = true;
    return;
  }
  StartContainer(true);
}

void TKvJSONInvokerDeserializer::StartArray() {
  if (FCollectDepth > 0) {
    CollectOpen(u'[');
    return;
  }
  if (SkipStart()) return;
  StoreArray();
  // The name before this array matched no argument, so the whole array is passed over.
  if (FSkipNext) {
    FSkipNext = false;
    StartSkip(false);
    return;
  }
  // An array at the top level is the value of the first argument; without
  // one, its values find no argument.
  if (!FTopOpen) {
    FTopOpen = true;
    if (FArgIndex < 0 || FArgIndex >= FInvoker->ArgumentCount()) return;
  }
  StartContainer(false);
}

void TKvJSONInvokerDeserializer::StartContainer(bool AIsObject) {
  if (FArgIndex < 0 || FArgIndex >= FInvoker->ArgumentCount()) {
    StartSkip(false);
    return;
  }
  // A reference to the argument itself, so the branches below work on the invoker's own value.
  TValue& LArg = FInvoker->ArgumentRef(FArgIndex);
  if (IsScalarKind(LArg.Kind())) {
    FCollected.clear();
    FCollectFirst = true;
    FCollectAfterName = false;
    // With the depth at zero, CollectOpen writes the bracket without a separator and starts a new
    // text. A string argument sent {"x":1} ends up holding that text.
    FCollectDepth = 0;
    CollectOpen(AIsObject ? u'{' : u'[');
    return;
  }
  if (IsTValue(LArg)) {
    StartTValueArgument(LArg, AIsObject);
    return;
  }
  const String LName = FInvoker->Parameters()[size_t(FArgIndex)]->Name();
  const TTypeKind k = LArg.Kind();
  if (k == tkClass) {
    TObject* o = LArg.AsObject();
    if (!o) throw Exception(Korvane::Format(SKvJSONUnsupportedArgument, {LName}));
    // Uses the class of the object at hand, not the declared one, so that a descendant put in by
    // StartClassArgument is read with its own members.
    TKvDeserializer* c = CreateChildDeserializer(LName, o, TKvTypes::GetTypeInfo(o->ClassType()), nullptr);
    // The child takes the value from its first event on, as a member's would.
    if (AIsObject)
      static_cast<TKvJSONDeserializer*>(c)->StartObject();
    else
      static_cast<TKvJSONDeserializer*>(c)->StartArray();
    return;
  }
  // These are filled in place through a pointer to their data, so nothing has to be handed back
  // afterwards.
  if (k == tkRecord || k == tkMRecord || k == tkArray) {
    TKvDeserializer* c =
        CreateChildDeserializer(LName, LArg.GetReferenceToRawData(), TKvTypes::GetTypeInfo(LArg.TypeInfo()), nullptr);
    if (AIsObject)
      static_cast<TKvJSONDeserializer*>(c)->StartObject();
    else
      static_cast<TKvJSONDeserializer*>(c)->StartArray();
    return;
  }
  if (k == tkDynArray) {
    // The child fills the working copy, which goes back when the value ends.
    FMemberTypeInfo = TKvTypes::GetTypeInfo(LArg.TypeInfo());
    FMemberValue = LArg;
    // Marks the array as on loan; StoreArray uses this index to return it.
    FArrayIndex = FArgIndex;
    TKvDeserializer* c = CreateChildDeserializer(LName, FMemberValue.GetReferenceToRawData(), FMemberTypeInfo, nullptr);
    if (AIsObject)
      static_cast<TKvJSONDeserializer*>(c)->StartObject();
    else
      static_cast<TKvJSONDeserializer*>(c)->StartArray();
    return;
  }
  throw Exception(Korvane::Format(SKvJSONUnsupportedArgument, {LName}));
}

void TKvJSONInvokerDeserializer::StartClassArgument(TValue& AArg) {
  // A registered descendant the input names replaces the argument object.
  TObject* o = AArg.AsObject();
  String LClassName;
  ReadClassName(LClassName);
  // No object, no class name, or the name of the class already in place: the argument stays as it
  // is.
  if (!o || LClassName.empty() || SameText(LClassName, o->ClassName())) return;
  TClass c = ClientNamedClass(LClassName, o->ClassType());
  if (!c || c == o->ClassType()) return;
  TObject* n = MakePlain(c);
  if (!n) return;
  // The new object joins the list before the argument refers to it, and the old one is removed
  // after nothing refers to it any more. The argument keeps its declared type.
  FInvoker->CreatedObjects()->Add(n);
  AArg = TValue::Make(&n, AArg.TypeInfo());
  // The replaced one leaves the list, which frees it.
  FInvoker->CreatedObjects()->Remove(o);
}

void TKvJSONInvokerDeserializer::StartTValueArgument(TValue& AArg, bool AIsObject) {
  String LClassName;
  // An array cannot carry a class name. The name then stays empty, ClientNamedClass answers null,
  // and the array is kept as text.
  if (AIsObject) ReadClassName(LClassName);
  if (TClass c = ClientNamedClass(LClassName, nullptr)) {
    TObject* o = MakePlain(c);
    if (!o) throw Exception(Korvane::Format(SKvJSONUnsupportedArgument, {FInvoker->Parameters()[size_t(FArgIndex)]->Name()}));
    FInvoker->CreatedObjects()->Add(o);
    // The inner value has the object's own class as its type, the outer one is the TValue
    // argument.
    AArg = TValue::From(TValue::Make(&o, TKvTypes::GetTypeInfo(c)->RttiInfo()));
    TKvDeserializer* d =
        CreateChildDeserializer(FInvoker->Parameters()[size_t(FArgIndex)]->Name(), o, TKvTypes::GetTypeInfo(c), nullptr);
    static_cast<TKvJSONDeserializer*>(d)->StartObject();
    return;
  }
  // Any other value is kept as its text.
  AArg = TValue::From(TValue::From(String()));
  FCollected.clear();
  FCollectFirst = true;
  FCollectAfterName = false;
  FCollectDepth = 0;
  CollectOpen(AIsObject ? u'{' : u'[');
}

void TKvJSONInvokerDeserializer::StartMember(const KvJSONString& AName) {
  if (FCollectDepth > 0) {
    CollectSeparator();
    FCollected += u'"';
    // The name still has its escapes here, so it can go into the text without being encoded again.
    FCollected += AName;
    FCollected += u"\":";
    FCollectAfterName = true;
    return;
  }
  if (Skipping()) return;
  StoreArray();
  // Decoding is needed only where a backslash occurs; other names are taken as they are.
  const String LName = AName.find(u'\\') == String::npos ? String(AName) : KvJSONtoStr(AName, jsNull);
  FSkipNext = false;
  if (!FInvoker->FindArgument(LName, FArgIndex)) {
    FArgIndex = -1;
    TObject* h = FInvoker->MethodHeader();
    // A name that matches no argument may mean the method's header: it fits if it occurs in the
    // header's class name, so "sessionHeader" fits a class named TSessionHeader. The empty name is
    // ruled out first, since it occurs in any text.
    if (h && !LName.empty() && LowerCase(h->ClassName()).find(LowerCase(LName)) != String::npos) {
      // Unlike in StartContainer, no start event is passed on: only the name has been read, and
      // the value's own start is still to come.
      TKvDeserializer* c = CreateChildDeserializer(LName, h, TKvTypes::GetTypeInfo(h->ClassType()), nullptr);
      (void)c;
      return;
    }
    // Kept as the system has it: a member that names no argument is skipped.
    FSkipNext = true;
    return;
  }
  TValue& LArg = FInvoker->ArgumentRef(FArgIndex);
  // Done at the name, before the value starts, so that StartContainer already finds the replaced
  // object.
  if (LArg.Kind() == tkClass) StartClassArgument(LArg);
}

void TKvJSONInvokerDeserializer::Value(TKvJSONDataType AType, const KvJSONString& AValue) {
  if (FCollectDepth > 0) {
    CollectSeparator();
    if (AType == jsString) {
      FCollected += u'"';
      // Both readers hand strings over with their JSON escapes.
      FCollected += AValue;
      FCollected += u'"';
    } else if (AType == jsNull && AValue.empty()) {
      FCollected += u"null";
    } else {
      FCollected += AValue;
    }
    return;
  }
  if (Skipping()) return;
  StoreArray();
  if (FSkipNext) {
    FSkipNext = false;
    return;
  }
  // DeserializeValue has no parameter for the JSON type, so whether the value came as a string is
  // passed through this field.
  FLastType = AType;
  DeserializeValue(String(), String(), AValue, String());
}

void TKvJSONInvokerDeserializer::EndArray() {
  if (FCollectDepth > 0) {
    CollectClose(u']');
    return;
  }
  SkipEnd();
}

void TKvJSONInvokerDeserializer::EndObject() {
  if (FCollectDepth > 0) {
    CollectClose(u'}');
    return;
  }
  SkipEnd();
}

void TKvJSONInvokerDeserializer::DeserializeValue(const String&, const String&, const String& AValue, const String&) {
  if (FArgIndex < 0 || FArgIndex >= FInvoker->ArgumentCount())
    throw Exception(Korvane::Format(SKvJSONNoArgumentForValue, {AValue}));
  ConvertScalar(AValue, FLastType == jsString);
}

namespace {

// A scalar value (its JSON text; AIsString: it came as a string) into the
// argument AArgIndex.
void ConvertScalarArgument(TKvInvoker* AInvoker, Integer AArgIndex, const String& AText, bool AIsString) {
  // Reached when a value has no argument to go to, such as an index still at -1.
  if (AArgIndex < 0 || AArgIndex >= AInvoker->ArgumentCount())
    throw Exception(Korvane::Format(SKvJSONNoArgumentForValue, {AText}));
  TValue& LArg = AInvoker->ArgumentRef(AArgIndex);
  // A string is unescaped and any other value keeps its JSON text, so "5" and 5 both arrive as the
  // text 5.
  if (IsTValue(LArg)) {
    const String LText = AIsString ? KvJSONtoStr(AText, jsNull) : AText;
    LArg = TValue::From(TValue::From(LText));
    return;
  }
  const PTypeInfo t = LArg.TypeInfo();
  const TTypeKind k = LArg.Kind();
  if (!t || !IsScalarKind(k)) {
    if (k == tkRecord || k == tkMRecord) throw Exception(Korvane::Format(SKvJSONValueNotSupported, {AText, TypeKindName(k)}));
    throw Exception(Korvane::Format(SKvJSONUnsupportedArgument, {AInvoker->Parameters()[size_t(AArgIndex)]->Name()}));
  }
  if (k == tkString || k == tkLString || k == tkWString || k == tkUString) {
    if (IsJSONStringArg(t)) {
      // The JSON text as it came.
      String LText = AIsString ? u"\"" + AText + u"\"" : AText;
      TValue v = TValue::From(LText);
      LArg = v.TypeInfo() == t ? v : v.Cast(t);
      return;
    }
  }
  if (k == tkEnumeration) {
    TKvTypeInfo* LReg = TKvTypes::GetTypeInfo(t);
    // Booleans are enumerations too, but go to KvJSONToVal below.
    if (!LReg || LReg->TypeKind() != rtkBoolean) {
      const auto* et = static_cast<const TRttiEnumerationType*>(t);
      String LName;
      Int64 LOrd = -1;
      bool LByOrd = false;
      String LOrdText;
      if (!AIsString && !AText.empty() && AText[0] == u'{') {
        // {"asString": name} or {"asInt": ordinal}
        TOwned<TKvJSONDocument> LDoc(TKvJSONDocument::CreateFromJSON(KvJSONString(AText)));
        if (TKvJSONBase* LRoot = LDoc->RootValue())
          for (TKvJSONBase* n : LRoot->Objects())
            if (auto* m = dynamic_cast<TKvJSONMember*>(n)) {
              // If both members are present, the ordinal is used, whatever their order.
              if (SameText(m->GetName(), u"asString")) {
                LName = m->GetAsString();
              } else if (SameText(m->GetName(), u"asInt")) {
                LByOrd = true;
                LOrdText = m->GetAsString();
              }
            }
      } else {
        LName = AIsString ? KvJSONtoStr(AText, jsNull) : AText;
        // A text that starts with a digit is taken as an ordinal, whether it came quoted or not.
        if (!LName.empty() && LName[0] >= u'0' && LName[0] <= u'9') {
          LByOrd = true;
          LOrdText = LName;
        }
      }
      if (LByOrd) {
        Int64 n;
        // With MaxValue 2, "2" is accepted. "3" and "2x" leave LOrd at -1 and end in the error
        // below.
        if (TryStrToInt64(LOrdText, n) && n >= 0 && n <= et->MaxValue()) LOrd = n;
      } else {
        if (LName.empty()) return;  // the argument keeps its value
        LOrd = et->GetEnumValue(LName);
      }
      if (LOrd < 0) throw Exception(Korvane::Format(SKvJSONNoEnumValue, {AText}));
      LArg = TValue::FromOrdinal(t, LOrd);
      return;
    }
  }
  TValue v = KvJSONToVal(AText, t, AIsString);
  TValue LTyped;
  // The argument's exact type is preferred, then a cast to it; if neither works, the value goes in
  // as KvJSONToVal made it.
  LArg = v.TypeInfo() == t ? v : (v.TryCast(t, LTyped) ? LTyped : v);
}

int PlainHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A name or value of a plain query pair: "+" is a space and "%XX" an ASCII
// character. False for anything the form reader gives a meaning of its own
// (brackets in names, escapes of bytes above ASCII, malformed escapes, raw
// line breaks and other control bytes, raw bytes above ASCII).
bool DecodePlainPart(std::string_view AText, bool AName, String& AOut) {
  AOut.clear();
  AOut.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    char16_t c = static_cast<unsigned char>(AText[i]);
    // Tested on the raw byte; a decoded one is tested again below, so %0A is refused like a raw
    // line feed. "a%20b+c" gives "a b c", while %C3 is refused because it belongs to a longer
    // UTF-8 sequence.
    if (c < 0x20 || c >= 0x7F) return false;
    if (c == u'+') {
      c = u' ';
    } else if (c == u'%') {
      // An escape needs the percent sign and two more characters within the text.
      if (AText.size() - i < 3) return false;
      const int h = PlainHexDigit(AText[i + 1]), l = PlainHexDigit(AText[i + 2]);
      if (h < 0 || l < 0) return false;
      c = char16_t(h * 16 + l);
      if (c < 0x20 || c >= 0x80) return false;
      i += 2;
    }
    // Checked after decoding, so %5B in a name is refused just as a raw bracket is.
    if (AName && (c == u'[' || c == u']')) return false;
    AOut += c;
  }
  return true;
}

// Binds a query of plain "name=value" pairs, each naming an argument that is
// not an object, as the form reader and the argument deserializer would: the
// value as a JSON string, pairs named "_..." passed over. Returns false, with
// nothing bound, for any other query: the form reader reads that one.
bool BindPlainQuery(TKvInvoker* AInvoker, std::string_view AQuery) {
  struct TPair {
    Integer Index;
    String Value;
  };
  // The pairs are gathered first and bound after the whole query has passed. A false result
  // therefore leaves the arguments untouched, and the form reader can start over from the
  // beginning.
  std::vector<TPair> LPairs;
  String LName, LValue;
  for (size_t b = 0;;) {
    size_t e = AQuery.find('&', b);
    if (e == std::string_view::npos) e = AQuery.size();
    const std::string_view LPiece = AQuery.substr(b, e - b);
    const size_t LEq = LPiece.find('=');
    // Refuses a piece without "=", one without a name, and the empty piece in "a=1&&b=2".
    if (LEq == std::string_view::npos || LEq == 0) return false;
    if (!DecodePlainPart(LPiece.substr(0, LEq), true, LName)) return false;
    // A query that starts like JSON is read as JSON.
    if (b == 0 && LName[0] == u'{') return false;
    if (!DecodePlainPart(LPiece.substr(LEq + 1), false, LValue)) return false;
    // Values that start like JSON go to their argument unescaped.
    if (!LValue.empty() && (LValue[0] == u'[' || LValue[0] == u'{')) return false;
    if (LName[0] != u'_') {
      // The name travels escaped and is read back, as from the reader.
      const String LEscaped = KvStrToJSON(LName);
      const String LArgName = LEscaped.find(u'\\') == String::npos ? LEscaped : KvJSONtoStr(LEscaped, jsNull);
      Integer LIdx;
      // One unknown name sends the whole query to the other reader. Object arguments go there too,
      // as they take more than a single text.
      if (!AInvoker->FindArgument(LArgName, LIdx) || AInvoker->ArgumentRef(LIdx).Kind() == tkClass) return false;
      LPairs.push_back({LIdx, KvStrToJSON(LValue)});
    }
    if (e == AQuery.size()) break;
    b = e + 1;
    // A trailing "&" would leave an empty last pair, so this query also goes to the form reader.
    if (b == AQuery.size()) return false;
  }
  try {
    // Bound in query order, so for a repeated name the last value stands. Refused values become a
    // status 400, as in Deserialize.
    for (const TPair& p : LPairs) ConvertScalarArgument(AInvoker, p.Index, p.Value, true);
  } catch (const EKvJSONException& E) {
    throw EKvHTTPException(E.Message(), 400);
  } catch (const EKvTextParserEOF& E) {
    throw EKvHTTPException(E.Message(), 400);
  }
  return true;
}

}  // namespace

void TKvJSONInvokerDeserializer::ConvertScalar(const String& AText, bool AIsString) {
  ConvertScalarArgument(FInvoker, FArgIndex, AText, AIsString);
}

// ---------------------------------------------------------------------------
// TKvXMLInvokerDeserializer

TKvXMLInvokerDeserializer::TKvXMLInvokerDeserializer(TKvInvoker* AInvoker) : TKvSOAPDeserializer(AInvoker, true) {}

// ---------------------------------------------------------------------------
// TKvJSONInvoker

TKvJSONInvoker::~TKvJSONInvoker() {
  // A stream is still held here when Invoke did not get to pass it on, for example because writing
  // the result raised.
  if (FResultStream) FreeAndNil(FResultStream);
}

Integer TKvJSONInvoker::StreamParameter() const {
  // Finds the one parameter that can take a raw body: a class derived from TStream that is neither
  // out nor an open array. (Integer, TStream) gives 1; two such parameters give -1, since the
  // choice would be unclear.
  Integer r = -1;
  for (size_t i = FParameters.size(); i-- > 0;) {
    const TRttiParameter* p = FParameters[i];
    const TRttiType* t = p->ParamType();
    if (!t || t->TypeKind() != tkClass) continue;
    if (p->Flags().Contains(pfOut) || p->Flags().Contains(pfArray)) continue;
    if (!t->AsInstance()->MetaclassType()->InheritsFrom(TStream::StaticClass())) continue;
    if (r >= 0) return -1;  // two candidates: none
    r = Integer(i);
  }
  return r;
}

void TKvJSONInvoker::BindStream(Integer AParamIdx, IKvBodyContent* ABody, bool ABase64) {
  const TRttiType* t = FParameters[size_t(AParamIdx)]->ParamType();
  TClass c = t->AsInstance()->MetaclassType();
  // A parameter declared as plain TStream gets a memory stream; a declared descendant gets an
  // instance of its own class.
  TObject* o = c == TStream::StaticClass() ? nullptr : c->CreateInstance();
  if (!o) o = New<TMemoryStream>();
  if (auto* k = dynamic_cast<TKvObject*>(o)) k->SetAutoDestroy(false);
  // Listed before any body byte is read, so the stream is freed even if the reading or decoding
  // below raises.
  FCreatedObjects->Add(o);
  auto* s = static_cast<TStream*>(o);
  TStream* LBody = ABody->AsStream(true);
  if (ABase64) {
    RawByteString LClean;
    // The whole body is checked before the decoder sees it, so malformed text raises instead of
    // giving the method a partial stream.
    if (!IsStrictBase64(StreamBytes(LBody), LClean))
      throw Exception(Korvane::Format(SKvJSONInvalidArgument, {FParameters[size_t(AParamIdx)]->Name()}));
    KvDecodeBase64(LClean, s);
  } else {
    constexpr Int64 LBlock = 1 << 20;
    // As large as the body, but at least 1 byte and at most 1 MiB: a body of 300 bytes gets 300,
    // an empty one 1, so that Read has a buffer to work with. Larger bodies take several rounds.
    std::vector<char> LBuf(size_t(std::min<Int64>(LBlock, std::max<Int64>(LBody->Size(), 1))));
    for (;;) {
      const Int64 n = LBody->Read(LBuf.data(), Int64(LBuf.size()));
      if (n <= 0) break;
      s->WriteBuffer(LBuf.data(), n);
    }
  }
  // Writing left the position at the end, and the called method expects to read from the start.
  s->SetPosition(0);
  FArgs[size_t(AParamIdx)] = TValue::Make(&o, t);
}

void TKvJSONInvoker::BindPath(TKvStringStream* APathParams) {
  const Int64 LPos = APathParams->Position();
  const String LAll = APathParams->DataString();
  // The unread part: the text after the bytes already read.
  String LText = LAll;
  if (LPos > 0) {
    // The position counts bytes, while String counts UTF-16 units, so the cut is made on the UTF-8
    // form. In "é/5" three bytes cover "é/" and leave "5", whereas cutting three units would leave
    // nothing.
    const std::string LBytes = StringToUtf8(LAll);
    LText = Utf8ToString(std::string_view(LBytes).substr(size_t(std::min<Int64>(LPos, Int64(LBytes.size())))));
  }
  std::vector<String> LValues;
  if (FParameters.size() == 1) {
    // A single parameter takes the whole rest, slashes included: "a/b" stays one value.
    LValues.push_back(LText);
  } else {
    size_t b = 0;
    while (b <= LText.size()) {
      size_t e = LText.find(u'/', b);
      if (e == String::npos) e = LText.size();
      // Empty segments are dropped, so "a//b/" gives the two values a and b.
      if (e > b) LValues.push_back(LText.substr(b, e - b));
      b = e + 1;
    }
  }
  // Too many values raise, but fewer are accepted: the remaining arguments keep what they have. A
  // method without parameters accepts a path made of slashes alone.
  if (LValues.size() > FParameters.size()) throw Exception(SKvJSONTooManyParameters);
  for (size_t i = 0; i < LValues.size(); ++i) {
    const TRttiParameter* p = FParameters[i];
    const TParamFlags f = p->Flags();
    // Only plain input parameters can be given in a path; the test covers just the parameters that
    // receive a value.
    if (f.Contains(pfArray) || f.Contains(pfAddress) || f.Contains(pfReference) || f.Contains(pfOut) || f.Contains(pfVar))
      throw Exception(SKvJSONNoPathCall);
    TValue& LArg = FArgs[i];
    // The argument's own type comes first; the parameter's type serves when the argument has none
    // yet.
    const PTypeInfo t = LArg.TypeInfo() ? LArg.TypeInfo() : p->ParamType();
    TValue v;
    bool LOk = false;
    try {
      LOk = ToType(TValue::From(LValues[i]), t, v);
    } catch (const Exception&) {
      // A conversion that raises is reported like one that answers false, with the value in the
      // message.
      LOk = false;
    }
    if (!LOk) throw Exception(Korvane::Format(SKvJSONInvalidArgument, {LValues[i]}));
    LArg = v;
  }
}

void TKvJSONInvoker::Initialize(const String& AMethodOrPropName, TKvStringStream* AQueryParams,
                                TKvStringStream* APathParams, IKvBodyContent* ABodyContent,
                                const TRttiType* AModuleType, const TRttiMethod* AMethod, const TRttiProperty* AProp,
                                bool AIsInvokable) {
  // Has to come first, because the binding below works on the method, parameters and arguments of
  // the base class.
  TKvInvoker::Initialize(AMethodOrPropName, AModuleType, AMethod, AProp, AIsInvokable);

  enum TBodyKind : uint8_t { bkJSON,
                             bkForm,
                             bkXML,
                             bkOctets,
                             bkBase64 };
  const String LType = ABodyContent ? LowerCase(ABodyContent->GetContentType()) : String();
  const bool LHasBody = ABodyContent && !ABodyContent->IsEmpty();
  TBodyKind LKind;
  if (LType == u"application/octet-stream")
    LKind = bkOctets;
  else if (LType.substr(0, 10) == u"text/plain")
    LKind = bkBase64;
  else if (LType.find(u"xml") != String::npos)
    LKind = bkXML;
  else if (LType.find(u"urlencoded") != String::npos)
    LKind = bkForm;
  else {
    LKind = bkJSON;
    if (LHasBody) {
      TStream* s = ABodyContent->AsStream(true);
      char c = 0;
      // Without a telling content type, the first byte decides: "{" or "[" means JSON, anything
      // else a form. The position is set back so that the reader sees that byte too.
      if (s->Read(&c, 1) == 1 && c != '[' && c != '{') LKind = bkForm;
      s->SetPosition(0);
    }
  }

  // Raw and Base64 bodies can only go to a stream parameter of a method; a property access has
  // none.
  const Integer LStreamParam = FMethod && (LKind == bkOctets || LKind == bkBase64) ? StreamParameter() : -1;

  if (AQueryParams && AQueryParams->Size() > 0) {
    AQueryParams->SetPosition(0);
    const RawByteString LRaw = StreamBytes(AQueryParams);
    // Query, path and body are bound in this order, so a simple argument named in more than one of
    // them ends with the value of the last. The short way for plain pairs is tried first.
    if (!BindPlainQuery(this, std::string_view(LRaw.data(), size_t(LRaw.Length())))) {
      const String LDecoded = KvURLDecode(LRaw);
      auto* LReader = New<TKvJSONInvokerDeserializer>(this);
      TOwned<TObject> LFree(LReader);
      if (!LDecoded.empty() && (LDecoded[0] == u'[' || LDecoded[0] == u'{')) {
        // The query holds JSON in URL-encoded form, so the reader gets the decoded text as UTF-8.
        TOwned<TKvStringStream> LText(TKvStringStream::CreateEx(UTF8String(StringToUtf8(LDecoded))));
        LReader->Deserialize(LText.get(), false);
      } else {
        // StreamBytes left the position at the end. The form reader gets the query undecoded,
        // since decoding first could turn an escaped "&" into a separator.
        AQueryParams->SetPosition(0);
        LReader->Deserialize(AQueryParams, true);
      }
    }
  }

  if (FMethod && APathParams && APathParams->Position() < APathParams->Size()) BindPath(APathParams);

  if (!LHasBody) return;
  switch (LKind) {
    case bkXML: {
      auto* LReader = New<TKvXMLInvokerDeserializer>(this);
      TOwned<TObject> LFree(LReader);
      LReader->Deserialize(ABodyContent->AsStream(true));
      return;
    }
    case bkJSON:
    case bkForm: {
      auto* LReader = New<TKvJSONInvokerDeserializer>(this);
      TOwned<TObject> LFree(LReader);
      LReader->Deserialize(ABodyContent->AsStream(true), LKind == bkForm);
      return;
    }
    case bkOctets:
    case bkBase64:
      // If no single stream parameter was found, a body of this kind is left unread.
      if (LStreamParam >= 0) BindStream(LStreamParam, ABodyContent, LKind == bkBase64);
      return;
  }
}

TStream* TKvJSONInvoker::Invoke(String& AResultMimeType) {
  // AResultMimeType carries the wanted type in and the type of the actual answer out.
  FResultMimeType = AResultMimeType;
  TKvInvoker::Invoke();
  AResultMimeType = FResultMimeType;
  TStream* r = FResultStream;
  // Ownership moves to the caller; clearing the field keeps the destructor from freeing the stream
  // as well.
  FResultStream = nullptr;
  return r;
}

namespace {

TKvSerializer* MakeSerializer(TKvSerializeFormat AFormat, const TValue& AValue, bool AExcludeNamespaces) {
  TKvSerializer* s = nullptr;
  try {
    s = KvCreateSerializer(AFormat, AValue);
  } catch (const Exception&) {
    // A failed creation is reported as null, so that each caller can raise the message that fits
    // its case.
    return nullptr;
  }
  if (!s) return nullptr;
  // The root is left out because ValueText and _Invoke write the enclosing braces or elements
  // themselves.
  s->SetParam(u"excluderoot", u"true");
  s->SetParam(u"excludenamespaces", AExcludeNamespaces ? u"true" : u"false");
  return s;
}

std::string Serialized(TKvSerializer* ASerializer) {
  // Takes over the serializer and frees it on any way out; the bytes are copied before that
  // happens.
  TOwned<TObject> LFree(ASerializer);
  const TKvSerializedData d = ASerializer->Serialize();
  return std::string(d.data(), d.size());
}

// The serializers of scalar results, kept by each thread: one for each format
// and namespace choice, set up once and made ready for every value. Taken out
// while in use, so a nested call makes its own.
class TScalarSerializers {
 public:
  TScalarSerializers() = default;
  TScalarSerializers(const TScalarSerializers&) = delete;
  TScalarSerializers& operator=(const TScalarSerializers&) = delete;
  ~TScalarSerializers() {
    for (TKvSerializer*& s : FKept)
      if (s) s->Free();
  }

  std::string Text(TKvSerializeFormat AFormat, const TValue& AValue, bool AExcludeNamespaces) {
    // Two slots for each format, the second for values without namespaces: the format with index 1
    // uses slots 2 and 3. A format beyond the table gets a serializer for this one value.
    const size_t LSlot = size_t(AFormat) * 2 + (AExcludeNamespaces ? 1 : 0);
    if (LSlot >= std::size(FKept)) return Serialized(Made(AFormat, AValue, AExcludeNamespaces));
    // The slot is empty during the work. A nested call may fill it in the meantime, and then this
    // serializer is freed at the end instead of being put back.
    TKvSerializer* s = std::exchange(FKept[LSlot], nullptr);
    if (s && !Ready(s, AFormat, AValue)) {
      s->Free();
      s = nullptr;
    }
    if (!s) s = Made(AFormat, AValue, AExcludeNamespaces);
    // Compared after the work: a changed count means that something still refers to the
    // serializer, which would then see it change with the next value.
    const Integer LRefs = s->RefCount();
    std::string r;
    try {
      const TKvSerializedData d = s->Serialize();
      r.assign(d.data(), d.size());
    } catch (...) {
      s->Free();
      throw;
    }
    // Kept only when nothing else holds it and it holds nothing of the value.
    if (FKept[LSlot] || s->RefCount() != LRefs || !s->ReleaseValue())
      s->Free();
    else
      FKept[LSlot] = s;
    return r;
  }

 private:
  static TKvSerializer* Made(TKvSerializeFormat AFormat, const TValue& AValue, bool AExcludeNamespaces) {
    TKvSerializer* s = MakeSerializer(AFormat, AValue, AExcludeNamespaces);
    if (!s) throw Exception(Korvane::Format(SKvJSONBadResultType, {TypeKindName(AValue.Kind())}));
    return s;
  }
  // The kept one made ready for AValue, if the value's back end is its class.
  static bool Ready(TKvSerializer* ASerializer, TKvSerializeFormat AFormat, const TValue& AValue) {
    if (KvFindSerializerClass(AFormat, AValue.TypeInfo()) != ASerializer->ClassType()) return false;
    try {
      return ASerializer->ReuseFor(AValue);
    } catch (const Exception&) {
      return false;
    }
  }

  TKvSerializer* FKept[KvDataSerializationFormatCount * 2] = {};
};

// With one set for each thread, the slots need no lock.
thread_local TScalarSerializers GScalarSerializers;

}  // namespace

std::string TKvJSONInvoker::ValueText(const TValue& AValue, TKvSerializeFormat AFormat, bool AExcludeNamespaces) {
  if (AValue.IsEmpty()) return std::string();
  TKvTypeInfo* LReg = TKvTypes::GetTypeInfo(AValue.TypeInfo());
  if (!LReg) throw Exception(SKvJSONNoTypeInfo);
  const bool LJSON = AFormat == TKvSerializeFormat::JSON;
  const TTypeKind k = AValue.Kind();
  switch (k) {
    case tkInteger:
    case tkInt64:
    case tkFloat:
    case tkChar:
    case tkWChar:
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
    case tkEnumeration:
    case tkSet:
    case tkVariant:
      // Scalars are the one group served by the kept serializers; the other kinds make a new one
      // for each value.
      return GScalarSerializers.Text(AFormat, AValue, AExcludeNamespaces);
    case tkDynArray: {
      TKvSerializer* s = MakeSerializer(AFormat, AValue, AExcludeNamespaces);
      if (!s) return std::string();
      const std::string LBody = Serialized(s);
      return LJSON ? "[" + LBody + "]" : LBody;
    }
    case tkRecord:
    case tkMRecord: {
      TKvSerializer* s = MakeSerializer(AFormat, AValue, AExcludeNamespaces);
      if (!s) throw Exception(Korvane::Format(SKvJSONNoSerializer, {LReg->FullName()}));
      const std::string LBody = Serialized(s);
      if (!LJSON) return LBody;
      // A record in JSON starts with its class name, so the comma is added only if members follow:
      // {"className":"TPoint","x":1}.
      std::string r = "{\"className\":\"" + Utf8Of(KvStrToJSON(LReg->SchemaName(String()))) + "\"";
      if (!LBody.empty()) r += "," + LBody;
      return r + "}";
    }
    case tkClass: {
      TObject* o = AValue.AsObject();
      // The serializer is made for the object's own class rather than for the declared type of the
      // result.
      TKvSerializer* s = o ? MakeSerializer(AFormat, TValue::Make(&o, TKvTypes::GetTypeInfo(o->ClassType())->RttiInfo()),
                                            AExcludeNamespaces)
                           : nullptr;
      if (!s) throw Exception(Korvane::Format(SKvJSONNoSerializer, {o ? o->ClassName() : LReg->FullName()}));
      const std::string LBody = Serialized(s);
      return LJSON ? "{" + LBody + "}" : LBody;
    }
    case tkInterface: {
      IInterface* i = AValue.AsInterface();
      if (!i) {
        TObject* LNil = nullptr;
        // A nil interface is handled as a nil object reference would be.
        return ValueText(TValue::Make(&LNil, TypeInfo<TObject*>()), AFormat, AExcludeNamespaces);
      }
      // An interface that can serialize itself comes first; the settings that MakeSerializer would
      // make are handed over as name=value lines.
      if (TIntf<IKvSerializable> s = KvQueryIntf<IKvSerializable>(i)) {
        TOwned<TStringList> LParams(New<TStringList>());
        LParams->Add(u"excluderoot=true");
        LParams->Add(String(u"excludenamespaces=") + (AExcludeNamespaces ? u"true" : u"false"));
        const TKvSerializedData d = s->Serialize(AFormat, LParams.get());
        const std::string LBody(d.data(), d.size());
        return LJSON ? "{" + LBody + "}" : LBody;
      }
      if (TIntf<IKvObject> ko = KvQueryIntf<IKvObject>(i)) {
        // Otherwise the object behind the interface is written as a class value.
        TObject* o = ko->Implementor();
        return ValueText(TValue::Make(&o, TKvTypes::GetTypeInfo(o->ClassType())->RttiInfo()), AFormat,
                         AExcludeNamespaces);
      }
      throw Exception(SKvJSONOnlySerializable);
    }
    default:
      throw Exception(Korvane::Format(SKvJSONBadResultType, {TypeKindName(k)}));
  }
}

bool TKvJSONInvoker::WriteDeclaredMimeType(TValue& AResult) {
  // Applies to a method with exactly one output parameter, an out parameter named mimeType, and an
  // object or interface as result. False means nothing was done and _Invoke goes on; true means
  // FResultStream is set.
  if (!FMethod || FOutputParams.size() != 1) return false;
  const auto& [LIdx, LParam] = *FOutputParams.begin();
  if (!LParam->Flags().Contains(pfOut) || !SameText(LParam->Name(), u"mimeType")) return false;
  if (AResult.Kind() != tkClass && AResult.Kind() != tkInterface) return false;
  const String LMime = FArgs[size_t(LIdx)].IsEmpty() ? String() : FArgs[size_t(LIdx)].AsString();

  TObject* o = nullptr;
  if (AResult.Kind() == tkClass) {
    o = AResult.AsObject();
  } else if (IInterface* i = AResult.AsInterface()) {
    TIntf<IKvObject> ko = KvQueryIntf<IKvObject>(i);
    if (!ko) throw Exception(SKvJSONMimeNoResultType);
    o = ko->Implementor();
  }
  auto* LStream = dynamic_cast<TStream*>(o);
  // The caller asked for plain text but the method declares another type, so the bytes are
  // replaced by their Base64 text. This has to precede the assignment to FResultMimeType, which
  // still holds the caller's wish here.
  if (LStream && LStream->Size() > 0 && SameText(FResultMimeType, u"text/plain") && !SameText(LMime, u"text/plain")) {
    const RawByteString LBytes = StreamBytes(LStream);
    const AnsiString LText = KvEncodeBase64(LBytes.data(), Cardinal(LBytes.Length()));
    LStream->SetSize(0);
    LStream->WriteBuffer(LText.data(), LText.Length());
  }
  FResultMimeType = LMime;
  const size_t LSlash = LMime.find(u'/');
  const String LSub = LSlash == String::npos ? String() : LMime.substr(LSlash + 1);
  TKvSerializeFormat LFormat = TKvSerializeFormat::CUSTOM1;
  // The part after the slash is compared with the format names, without regard to case. If none
  // fits, the format stays CUSTOM1.
  for (int f = 0; f < KvDataSerializationFormatCount; ++f)
    if (SameText(LSub, KvDataSerializationFormatType[f])) LFormat = TKvSerializeFormat(f);

  if (LStream) {
    LStream->SetPosition(0);
    // The stream leaves the result: the caller frees it.
    FCreatedObjects->Extract(LStream);
    // The result must not refer to a stream that the caller is about to own and free.
    if (AResult.Kind() == tkClass) AResult = TValue();
    FResultStream = LStream;
    return true;
  }
  auto* LOut = TKvStringStream::Create(CP_UTF8, 1024);
  // Stored before the serializing, so that the destructor frees it if that raises. A nil object
  // leaves it empty, with the declared type still reported.
  FResultStream = LOut;
  if (!o) return true;
  TKvSerializer* s = MakeSerializer(LFormat, TValue::Make(&o, TKvTypes::GetTypeInfo(o->ClassType())->RttiInfo()), false);
  if (!s) throw Exception(SKvJSONMimeNoInstanceType);
  WriteUtf8(LOut, Serialized(s));
  LOut->SetPosition(0);
  return true;
}

TValue TKvJSONInvoker::_Invoke() {
  TValue r = TKvInvoker::_Invoke();
  try {
    if (WriteDeclaredMimeType(r)) return r;

    String LMime = FResultMimeType == u"*/*" ? String(u"application/json; charset=utf-8") : FResultMimeType;
    const String LLower = LowerCase(LMime);
    TKvSerializeFormat LFormat;
    if (LLower.empty() || LLower.find(u"html") != String::npos || LLower.find(u"json") != String::npos ||
        LLower.find(u"javascript") != String::npos) {
      LFormat = TKvSerializeFormat::JSON;
      FResultMimeType = u"application/json; charset=utf-8";
    } else if (LLower.find(u"xml") != String::npos || LLower.find(u"soap") != String::npos) {
      LFormat = TKvSerializeFormat::XML;
      FResultMimeType = u"application/xml; charset=utf-8";
    } else {
      LFormat = TKvSerializeFormat::CUSTOM1;
      FResultMimeType = LMime;
    }

    std::string LText;
    // The namespace attributes and the element name: XML answers only.
    std::string LNsAttrs, LMember;
    if (LFormat == TKvSerializeFormat::XML) {
      auto* s = dynamic_cast<TKvAppServer*>(FAppServer);
      // Without an application server of this class, the namespace is written empty.
      const String LTns = s ? s->TargetNameSpace() : String();
      LNsAttrs = " xmlns=\"" + Utf8Of(KvStrToXML(LTns, false, true)) + "\" xmlns:xsd=\"" + Utf8Of(KvXMLSchemaNS) +
                 "\" xmlns:xsi=\"" + Utf8Of(KvXMLSchemaInstanceNS) + "\"";
      LMember = Utf8Of(FMethodOrPropertyName);
    }
    if (FOutputParams.empty()) {
      if (LFormat == TKvSerializeFormat::XML) {
        LText = "<" + LMember + LNsAttrs + ">" + ValueText(r, LFormat, false) + "</" + LMember + ">";
      } else {
        LText = ValueText(r, LFormat, true);
        // Keeps the answer valid JSON when the call has no value to show.
        if (LFormat == TKvSerializeFormat::JSON && LText.empty()) LText = "{}";
      }
    } else if (LFormat == TKvSerializeFormat::JSON) {
      LText = "{";
      bool LFirst = true;
      if (!r.IsEmpty()) {
        // With output parameters, the answer is an object of named values: a function GetName with
        // an out parameter Count gives {"getNameResult":"x","count":3}. A call without a result
        // starts with the first output.
        LText += "\"" + Utf8Of(KvStrToJSON(LowerFirst(FMethodOrPropertyName) + u"Result")) + "\":" +
                 ValueText(r, LFormat, false);
        LFirst = false;
      }
      for (const auto& [LIdx, LParam] : FOutputParams) {
        if (!LFirst) LText += ",";
        LFirst = false;
        LText += "\"" + Utf8Of(KvStrToJSON(LowerFirst(LParam->Name()))) + "\":" + ValueText(FArgs[size_t(LIdx)], LFormat, false);
      }
      LText += "}";
    } else if (LFormat == TKvSerializeFormat::XML) {
      LText = "<" + LMember + ">";
      // In this shape the namespace attributes stand on the result element, not on the enclosing
      // one as in the answer without outputs.
      if (!r.IsEmpty())
        LText += "<" + LMember + "Result" + LNsAttrs + ">" + ValueText(r, LFormat, false) + "</" + LMember + "Result>";
      for (const auto& [LIdx, LParam] : FOutputParams) {
        const std::string n = Utf8Of(LParam->Name());
        LText += "<" + n + ">" + ValueText(FArgs[size_t(LIdx)], LFormat, false) + "</" + n + ">";
      }
      LText += "</" + LMember + ">";
    } else {
      // The remaining formats have no known enclosing syntax here, so the texts are joined without
      // separators.
      LText = ValueText(r, LFormat, false);
      for (const auto& [LIdx, LParam] : FOutputParams) LText += ValueText(FArgs[size_t(LIdx)], LFormat, false);
    }
    auto* LOut = TKvStringStream::Create(CP_UTF8, 1024);
    // Given to the field before the text is written, so the stream has an owner if the writing
    // raises.
    FResultStream = LOut;
    WriteUtf8(LOut, LText);
    // Rewound for the caller, who reads the answer from the start.
    LOut->SetPosition(0);
  } catch (...) {
    // A result that cannot be written is still the invoker's to free.
    AdoptResult(r);
    throw;
  }
  return r;
}

}  // namespace Korvane
