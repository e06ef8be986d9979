/*
 * Writes objects, records, arrays and simple values as JSON text and reads such text back, with
 * special classes for streams, string lists, components, JSON documents, enumerations, TValue and
 * XML-schema value records. On writing, FPrefix holds the separator that the next member needs:
 * empty at first, a comma once something has gone out. On reading, one router receives the
 * parser's events and passes them to the deserializer on top of its stack; a child pushes itself
 * when it gets its parent and hands back when its value ends. The class of an object travels as
 * its first member "className", so the reader either peeks ahead in the text or holds an array
 * element back until that name has arrived. The registration function at the end ties the handled
 * types to their classes.
 */
#include "uKvJSONSerializer.h"

#include <cmath>
#include <memory>

#include "uKvDateTimeUtils.h"
#include "uKvNetEncoding.h"
#include "uKvRTTI.h"
#include "uKvSerializerHelpers.h"
#include "uKvXMLUtils.h"
#include "uKvXSTypes.h"

namespace Korvane {

namespace {

TKvTypeInfo* Reg(PTypeInfo AType) { return TKvTypes::GetTypeInfo(AType); }
// A null type counts as rtkUnknown, so callers can test the kind of a type that was not found
// without a null check of their own.
TKvTypeKind KindOf(TKvTypeInfo* AType) { return AType ? AType->TypeKind() : rtkUnknown; }
bool IsArrayKind(TKvTypeKind k) { return k == rtkArray || k == rtkDynArray; }
// The kinds written between braces. rtkClassRef is not among them, although SerializeValue treats
// it together with these four.
bool IsStructKind(TKvTypeKind k) { return k == rtkRecord || k == rtkClass || k == rtkInterface || k == rtkMethod; }
bool HasType(TKvTypeInfo* AType, PTypeInfo AHandle) { return AType && AType->Handle() == AHandle; }
// Text under this type handle is JSON already: SerializeValue must not escape it a second time.
bool IsJSONStringType(TKvTypeInfo* AType) { return HasType(AType, KvJSONStringTypeInfo()); }
bool IsJSONStringValue(const TValue& AValue) {
  return !AValue.IsEmpty() && AValue.TypeInfo() == KvJSONStringTypeInfo();
}
String Quoted(const String& AText) { return u"\"" + AText + u"\""; }
// Goes through the metaclass so that descendants of TKvJSONDocument count too. A null type or one
// that is no class gives false.
bool IsDocumentType(TKvTypeInfo* AType) {
  const TRttiInstanceType* it = AType && AType->TypeKind() == rtkClass ? AType->RttiInfo()->AsInstance() : nullptr;
  const TClass c = it ? it->MetaclassType() : nullptr;
  return c && c->InheritsFrom(TKvJSONDocument::StaticClass());
}
// A member name as the reader delivers it, escapes not decoded.
String DecodedName(const String& AName) {
  // A name without a backslash has nothing to decode and is returned as it is.
  return AName.find(u'\\') == String::npos ? AName : KvJSONtoStr(AName, jsNull);
}
// Packs text for a nested read in the same encoding that DoDeserialize tells its reader to expect.
TKvSerializedData Utf8(const String& AText) { return TKvSerializedData(TKvEncoding::ConvertW(AText, CP_UTF8)); }

String LowerFirst(const String& AName) {
  if (AName.empty()) return AName;
  String r = AName;
  // In ASCII the small letter lies 32 above the capital, so 'N' (78) becomes 'n' (110). Other
  // first characters are left to KvCharCase.
  if (r[0] >= u'A' && r[0] <= u'Z')
    r[0] = static_cast<Char>(r[0] + 32);
  else
    r = KvCharCase(AName, rcLowerCaseFirstLetter, String());
  return r;
}

// Numbers JSON can hold; NaN and the infinities become null.
String FloatText(Extended AValue, bool AExtended) {
  if (std::isnan(AValue) || std::isinf(AValue)) return u"null";
  // Without AExtended the value is narrowed to double first, so the text shows the digits of a
  // double and not those of the wider type.
  return AExtended ? KvExtToXML(AValue) : KvDoubleToXML(static_cast<double>(AValue));
}

// The class that a JSON object names by its first member "className", or
// empty. The text may start before the object (at a member name's closing
// quote or at the colon).
String ClassNameOf(StringView AText) {
  // For a text such as ": {"className":"TItem", the scan passes the colon and the brace, matches
  // the key and returns TItem. Text that breaks off inside the name gives an empty result, on
  // which ReadClassName decides whether to look further.
  size_t i = 0;
  const size_t n = AText.size();
  auto ws = [&] {
    while (i < n && (AText[i] == u' ' || AText[i] == u'\t' || AText[i] == u'\r' || AText[i] == u'\n')) ++i;
  };
  // A string without escapes, as a view into the text.
  auto str = [&](StringView& AOut) {
    if (i >= n || AText[i] != u'"') return false;
    const size_t s = ++i;
    while (i < n && AText[i] != u'"') {
      // The result is a view into the source text and could not hold a decoded string, so an
      // escape ends the attempt.
      if (AText[i] == u'\\') return false;
      ++i;
    }
    // The text ended before the closing quote. A name cut off by a short peek must not pass for a
    // whole one.
    if (i >= n) return false;
    AOut = AText.substr(s, i - s);
    ++i;
    return true;
  };
  ws();
  // Quote and colon are both optional, so a text that starts at the brace itself is accepted as
  // well.
  if (i < n && AText[i] == u'"') ++i;
  ws();
  if (i < n && AText[i] == u':') ++i;
  ws();
  if (i >= n || AText[i] != u'{') return String();
  ++i;
  ws();
  StringView LName;
  // Just the first member is examined; a className further inside the object does not count.
  if (!str(LName) || LName != u"className") return String();
  ws();
  if (i >= n || AText[i] != u':') return String();
  ++i;
  ws();
  StringView r;
  return str(r) ? String(r) : String();
}

// The class that form text names for the value at its start: "className=X"
// at the root, "[className]=X" (or with %5B and %5D) for a member's value.
String FormClassNameOf(StringView AText) {
  // With "[className]=TItem&[x]=1" the key and its brackets fill places 0 to 10, LEnd becomes 11,
  // where the equals sign stands, and the value from 12 up to the ampersand is returned. The
  // percent form takes three characters per bracket, hence the 6 in place of the 2.
  size_t i = 0;
  const size_t n = AText.size();
  while (i < n && (AText[i] == u' ' || AText[i] == u'&')) ++i;
  static constexpr StringView LKey = u"className";
  size_t LEnd;
  if (AText.substr(i, LKey.size()) == LKey) {
    LEnd = i + LKey.size();
  } else if (i < n && AText[i] == u'[') {
    // The length test must stand before the look at the closing bracket: for a text that ends as
    // "[className" that place lies past the end.
    if (AText.substr(i + 1, LKey.size()) != LKey || i + 1 + LKey.size() >= n || AText[i + 1 + LKey.size()] != u']')
      return String();
    LEnd = i + 2 + LKey.size();
  } else if (AText.substr(i, 3) == u"%5B" || AText.substr(i, 3) == u"%5b") {
    const StringView LClose = AText.substr(i + 3 + LKey.size(), 3);
    if (AText.substr(i + 3, LKey.size()) != LKey || (LClose != u"%5D" && LClose != u"%5d")) return String();
    LEnd = i + 6 + LKey.size();
  } else {
    return String();
  }
  if (LEnd >= n || AText[LEnd] != u'=') return String();
  const size_t s = LEnd + 1;
  // The value reaches to the next ampersand or, if there is none, to the end of the text. Percent
  // escapes inside it are left as they are.
  const size_t e = AText.find(u'&', s);
  return String(AText.substr(s, e == StringView::npos ? StringView::npos : e - s));
}

// A cast from void* adjusts nothing, so the pointer must have been stored as a TObject pointer.
// The dynamic_casts applied to the result rely on that.
TObject* InstanceObject(void* AInstance) { return static_cast<TObject*>(AInstance); }

}  // namespace

// The one content handler of a parse: it hands every event to the
// deserializer on top and frees the children that handed the events back.
class TKvJSONEventRouter : public TKvObject,
                           public virtual IKvJSONContentHandler,
                           public virtual IKvJSONErrorHandler {
 public:
  KV_CLASS(TKvJSONEventRouter, TKvObject, u"uKvJSONSerializer")
  TKvJSONEventRouter() = default;
  // Even with 0 the bottom entry of the stack survives, because Release stops at one entry. That
  // entry is the root deserializer, which runs the parse and is not the router's to free.
  ~TKvJSONEventRouter() override { Release(0); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvJSONContentHandler>(this, AIID, AObj)) return S_OK;
    if (KvGetInterface<IKvJSONErrorHandler>(this, AIID, AObj)) return S_OK;
    return TKvObject::QueryInterface(AIID, AObj);
  }
  // Joins the counting of both handler interfaces and of TKvObject into one reference count.
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  // The document events have no work to do: a worker opens at its first StartObject or StartArray
  // instead.
  void SetDocumentLocator(IKvJSONLocator*) override {}
  void StartDocument() override {}
  void EndDocument() override {}
  void StartObject() override {
    Run([](TKvJSONDeserializer* d) { d->StartObject(); });
  }
  void StartMember(const KvJSONString& AName) override {
    Run([&](TKvJSONDeserializer* d) { d->StartMember(AName); });
  }
  void StartArray() override {
    Run([](TKvJSONDeserializer* d) { d->StartArray(); });
  }
  void Value(TKvJSONDataType AType, const KvJSONString& AValue) override {
    // Stored before the event is passed on, because ValueToStr and ValueToVar receive the bare
    // text and need the kind to tell a JSON null from the string "null".
    FType = AType;
    Run([&](TKvJSONDeserializer* d) { d->Value(AType, AValue); });
  }
  void EndArray() override {
    Run([](TKvJSONDeserializer* d) { d->EndArray(); });
  }
  void EndMember() override {
    Run([](TKvJSONDeserializer* d) { d->EndMember(); });
  }
  void EndObject() override {
    Run([](TKvJSONDeserializer* d) { d->EndObject(); });
  }
  void Warning(IKvJSONLocator*, const String&) override {}
  void Error(IKvJSONLocator*, const String&) override {}
  void FatalError(IKvJSONLocator*, const String&) override {}

  // DoDeserialize pushes the root, SetParent pushes a child. From then on the pushed worker
  // receives the events.
  void Push(TKvJSONDeserializer* AWorker) { FStack.push_back(AWorker); }
  // Removes a worker that is on top and is not the root. It is moved to FDone and not freed, since
  // the call comes from inside one of its own methods; Run frees it once the event has returned.
  void Pop(TKvJSONDeserializer* AWorker) {
    if (FStack.size() > 1 && FStack.back() == AWorker) {
      FStack.pop_back();
      FDone.push_back(AWorker);
    }
  }
  // A child freed by someone else (its creation failed).
  void Forget(TKvJSONDeserializer* AWorker) {
    // The worker may sit at any depth, so both lists are searched. A pointer left behind would be
    // used by the next event or by Release.
    std::erase(FStack, AWorker);
    std::erase(FDone, AWorker);
  }
  TKvJSONDeserializer* Base() const { return FStack.empty() ? nullptr : FStack.front(); }
  TKvJSONDeserializer* Top() const { return FStack.empty() ? nullptr : FStack.back(); }
  // After a failure: arrays and records read so far go into their owners
  // (which then own the objects made for them), innermost first.
  void StoreOpenValues() {
    // Counts down to 1: with three entries it stores 2 and then 1, and leaves out entry 0, the
    // root.
    for (size_t i = FStack.size(); i-- > 1;) FStack[i]->StorePartial();
  }
  // Frees every child (all but ABase entries of the stack).
  void Release(size_t ABase) {
    // Finished workers go first, because FreeDone may hand one to its parent, which must still
    // exist.
    FreeDone();
    while (FStack.size() > ABase && FStack.size() > 1) {
      TKvJSONDeserializer* d = FStack.back();
      FStack.pop_back();
      // With the link cut, the destructor does not call Forget for a worker that has already left
      // the stack.
      d->FRouter = nullptr;
      d->Free();
    }
  }

  // Belongs to DoDeserialize, which creates and frees it. ReadClassName reaches the parser through
  // it to look ahead in the text.
  TKvJSONReader* Reader = nullptr;
  TKvJSONDataType FType = jsNull;

 private:
  // Gives one event to the worker that is on top when the event starts. The event may push a child
  // or hand the worker back, so finished workers are freed after it has returned and not before.
  template <class F>
  void Run(F AEvent) {
    if (FStack.empty()) return;
    AEvent(FStack.back());
    FreeDone();
  }
  // Offers each finished worker to its parent as a spare before freeing it. An array of many
  // objects can thus be read with one child that is used again for each element.
  void FreeDone() {
    while (!FDone.empty()) {
      TKvJSONDeserializer* d = FDone.back();
      FDone.pop_back();
      d->FRouter = nullptr;
      // Its parent is still there: children are done before their parents.
      if (TKvJSONDeserializer* p = d->JSONParent(); p && d->KeepIn(p)) continue;
      d->Free();
    }
  }
  // Entry 0 is the root deserializer; the open children follow, the innermost last.
  std::vector<TKvJSONDeserializer*> FStack;
  // Workers that have handed back but are still waiting to be freed or kept as a spare.
  std::vector<TKvJSONDeserializer*> FDone;
};

// ---------------------------------------------------------------------------
// TKvJSONSerializer

void TKvJSONSerializer::ResetFor(void* AData, TKvTypeInfo* ATypeInfo) {
  TKvSerializer::ResetFor(AData, ATypeInfo);
  // A comma left over from an earlier use would otherwise land in front of the first member.
  FPrefix.clear();
}

// True for an interface whose parent serializer is working on a record. In that case
// SerializeStartType and SerializeEndType both return at once, so no braces and no class name are
// written for it.
bool TKvJSONSerializer::InRecordInterface(TKvTypeInfo* ATypeInfo) const {
  return KindOf(ATypeInfo) == rtkInterface && FParent && KindOf(FParent->InstanceTypeInfo()) == rtkRecord;
}

// AIdx is the position within an array, or -1 for a value that is not an element, which is how the
// library serializers below pass it.
void TKvJSONSerializer::SerializeStartType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) {
  if (InRecordInterface(ATypeInfo)) return;
  const TKvTypeKind k = KindOf(ATypeInfo);
  if (IsArrayKind(k)) {
    if (AIdx > 0) Write(u",");
    Write(u"[");
    // Elements take their commas from their index, so the pending separator is dropped at the
    // start of the array.
    if (!AMemberName.empty()) FPrefix.clear();
  } else if (IsStructKind(k)) {
    // An element past the first gets its comma from the index; otherwise the pending separator
    // goes out, which may be empty. Without a member name neither is written.
    if (!AMemberName.empty()) Write(AIdx > 0 ? String(u",") : FPrefix);
    Write(u"{");
    // The class name has to come first, because ClassNameOf and the held-back array elements of
    // the reader look at the first member alone. Once it is written, the next member needs a
    // comma.
    if (!ATypeInfo->IsSimpleTypeKind()) {
      Write(u"\"className\":\"");
      WriteEscaped(SchemaNameOf(ATypeInfo));
      Write(u"\"");
      FPrefix = u",";
    }
  } else {
    // A basic type has no brackets to write, and reaching this branch is accepted for a root
    // alone.
    Assert(FParent == nullptr, SKvJSONBasicTypeNotRoot);
  }
}

void TKvJSONSerializer::SerializeEndType(const String&, TKvTypeInfo* ATypeInfo, Integer) {
  if (InRecordInterface(ATypeInfo)) return;
  const TKvTypeKind k = KindOf(ATypeInfo);
  if (IsArrayKind(k)) {
    Write(u"]");
  } else if (IsStructKind(k)) {
    Write(u"}");
  } else {
    Assert(FParent == nullptr, SKvJSONBasicTypeNotRoot);
    return;
  }
  // Whatever follows the closed value in the same container has to start with a comma.
  FPrefix = u",";
}

namespace {
// Text that KvStrToJSON would give back unchanged.
bool IsPlainJSON(const String& AText) {
  // A cautious test: a false answer merely sends the text through KvStrToJSON. "Zoë" passes, as ë
  // is 0xEB, while "a/b" and a character from 0x100 up do not.
  for (const Char c : AText)
    if (c < 0x20 || c >= 0x100 || c == u'"' || c == u'/' || c == u'\\') return false;
  return true;
}
}  // namespace

void TKvJSONSerializer::SerializeName(const String& AMemberName, TKvSerializerMemberType, TKvTypeKind, TKvTypeKind) {
  // The limits keep the text inside LText: one separator, 60 characters, two quotes and a colon
  // make 64 of its 66 places. With a comma pending, "Name" goes out as ,"name": in a single write.
  if (!AMemberName.empty() && AMemberName.size() <= 60 && FPrefix.size() <= 1 && AMemberName[0] >= u'A' &&
      AMemberName[0] <= u'Z' && IsPlainJSON(AMemberName)) {
    // The usual name: its first letter lowered, the rest as it stands, in
    // one piece with the separator and the quotes.
    Char LText[66];
    size_t n = 0;
    if (!FPrefix.empty()) LText[n++] = FPrefix[0];
    LText[n++] = u'"';
    LText[n++] = static_cast<Char>(AMemberName[0] + 32);
    for (size_t i = 1; i < AMemberName.size(); ++i) LText[n++] = AMemberName[i];
    LText[n++] = u'"';
    LText[n++] = u':';
    Write(LText, n);
    // Meant for the next member. The value of this one follows directly after the colon, and
    // SerializeValue does not write FPrefix.
    FPrefix = u",";
    return;
  }
  // Names that the quick way refused arrive here: long ones, those that do not start with an ASCII
  // capital and those with characters to escape. The result has the same form.
  Write(FPrefix);
  Write(u"\"");
  if (!AMemberName.empty() && AMemberName[0] >= u'a' && AMemberName[0] <= u'z') {
    WriteEscaped(AMemberName);
  } else {
    WriteEscaped(LowerFirst(AMemberName));
  }
  Write(u"\":");
  FPrefix = u",";
}


void TKvJSONSerializer::WriteEscaped(const String& AText) {
  if (IsPlainJSON(AText))
    Write(AText);
  else
    Write(KvStrToJSON(AText));
}

// Writes an enumeration or a set as an object with className, asString and asInt, the three
// members that TKvJSONEnumDeserializer accepts. With the prefix "sa" on the element type, a set of
// saBold and saItalic gets the text [Bold,Italic].
void TKvJSONSerializer::WriteEnumObject(TKvTypeInfo* ATypeInfo, const TValue& AValue) {
  const TRttiType* t = ATypeInfo->RttiInfo();
  const bool LIsSet = ATypeInfo->TypeKind() == rtkSet;
  SerializerHint* h = nullptr;
  String LPrefix;
  // A set's own hint is not applied: its text keeps the element names whole,
  // as the XML back end writes them, so that the names read back. The
  // hint of the element type is cut from each element.
  if (!LIsSet && GetSerializerHint(static_cast<const TRttiObject*>(t), shoEnumPrefix, h)) LPrefix = h->Value();
  String S;
  Int64 LInt = 0;
  if (LIsSet) {
    const auto* st = static_cast<const TRttiSetType*>(t);
    if (GetSerializerHint(static_cast<const TRttiObject*>(st->ElementType()), shoEnumPrefix, h)) LPrefix = h->Value();
    String LText = AValue.IsEmpty() ? String() : SetToString(t, AValue.GetReferenceToRawData(), false);
    // The prefix goes per element, where it is present.
    String LName;
    auto LFlush = [&] {
      if (LName.empty()) return;
      // The size test keeps a name that consists of the prefix alone from being cut down to
      // nothing.
      if (!LPrefix.empty() && LName.size() > LPrefix.size() && LName.compare(0, LPrefix.size(), LPrefix) == 0)
        LName.erase(0, LPrefix.size());
      if (!S.empty()) S += u",";
      S += LName;
      LName.clear();
    };
    // Splits at commas, blanks and brackets alike. LFlush ignores an empty name, so a comma
    // followed by a blank still gives one separator in the result.
    for (Char c : LText) {
      if (c == u',' || c == u' ' || c == u'[' || c == u']')
        LFlush();
      else
        LName += c;
    }
    // No separator follows the last name, so it would be lost without this call.
    LFlush();
    S = u"[" + S + u"]";
    LInt = AValue.IsEmpty() ? 0 : AValue.AsOrdinal();
  } else {
    // An empty value counts as ordinal 0 and gets the name that belongs to 0.
    LInt = AValue.IsEmpty() ? 0 : AValue.AsOrdinal();
    S = static_cast<const TRttiEnumerationType*>(t)->GetEnumName(LInt);
    if (!LPrefix.empty() && S.size() > LPrefix.size() && S.compare(0, LPrefix.size(), LPrefix) == 0)
      S.erase(0, LPrefix.size());
  }
  Write(u"{\"className\":\"" + KvStrToJSON(ATypeInfo->SchemaName(String())) + u"\",\"asString\":\"" +
        KvStrToJSON(S) + u"\",\"asInt\":" + IntToStr(static_cast<Integer>(LInt)) + u"}");
}

// The first case that fits decides: null for an empty value, a string value as given, a UTC type
// with "Z" at its end, the zone format named by a hint in AAttribs, and otherwise the text made
// with tzfNA.
void TKvJSONSerializer::WriteDate(TKvTypeInfo* ATypeInfo, const TValue& AValue, const TKvAttributes& AAttribs) {
  if (AValue.IsEmpty()) {
    Write(u"null");
    return;
  }
  TKvTypeInfo* LValueType = Reg(AValue.TypeInfo());
  if (LValueType && LValueType->MainTypeKind() == mtkString) {
    Write(Quoted(KvStrToJSON(AValue.AsString())));
    return;
  }
  const TDateTime v = static_cast<TDateTime>(AValue.AsExtended());
  // The declared type and not the value chooses the form: the same TDateTime goes through
  // KvDateToXML for rtkDate and through KvTimeToXML for rtkTime.
  auto LText = [&](TKvTimeZoneFormat f) {
    switch (ATypeInfo->TypeKind()) {
      case rtkDate:
        return KvDateToXML(v, f);
      case rtkTime:
        return KvTimeToXML(v, f);
      default:
        return KvDateTimeToXML(v, f);
    }
  };
  if (HasType(ATypeInfo, KvUTCDateTypeInfo()) || HasType(ATypeInfo, KvUTCTimeTypeInfo()) ||
      HasType(ATypeInfo, KvUTCDateTimeTypeInfo())) {
    // The value is not shifted here. It is taken to be UTC already, and just the letter that says
    // so is appended.
    Write(Quoted(LText(tzfNA) + u"Z"));
    return;
  }
  SerializerHint* h = nullptr;
  if (GetSerializerHint(AAttribs, shoTimezoneFormat, h)) {
    // Stays in force when the hint holds neither of the two names tested below.
    TKvTimeZoneFormat f = tzfNA;
    if (SameText(h->Value(), u"tzfOffset"))
      f = tzfOffset;
    else if (SameText(h->Value(), u"tzfUTC"))
      f = tzfUTC;
    Write(Quoted(LText(f)));
    return;
  }
  Write(Quoted(LText(tzfNA)));
}

// Writes one value, either behind its name or as an array element. The declared type chooses the
// branch; what AValue actually holds matters for strings, dates, variants, the structured kinds
// and text marked as JSON.
void TKvJSONSerializer::SerializeValue(const String& AMemberName, TKvTypeInfo* AMemberTypeInfo, const TValue& AValue,
                                       Integer AIdx, const TKvAttributes& AAttribs) {
  if (AIdx > 0) Write(u",");
  const TKvTypeKind k = KindOf(AMemberTypeInfo);
  // Depends on the order of TKvTypeKind: the simple kinds must lie together between rtkByte and
  // rtkVariant. An empty value of such a kind is written as null before the switch could try to
  // read it.
  const bool LSimple = k >= rtkByte && k <= rtkVariant;
  if (LSimple && AValue.IsEmpty()) {
    Write(u"null");
    FPrefix = u",";
    return;
  }
  switch (k) {
    case rtkByte:
    case rtkWord:
    case rtkLongWord:
    case rtkShortInt:
    case rtkSmallInt:
    case rtkLongInt:
    case rtkInt64:
      Write(KvInt64ToXML(AValue.AsInt64()));
      break;
    case rtkUInt64:
      Write(KvUInt64ToXML(AValue.AsUInt64()));
      break;
    case rtkSingle:
    case rtkDouble:
      Write(FloatText(AValue.AsExtended(), false));
      break;
    case rtkExtended:
      Write(FloatText(AValue.AsExtended(), true));
      break;
    case rtkChar:
    case rtkAChar:
    case rtkWChar:
    case rtkString:
    case rtkAString:
    case rtkWString: {
      // A string value is read in place.
      String LCopy;
      const String* s;
      if (AValue.TypeInfo() == TypeInfo<String>()) {
        s = static_cast<const String*>(AValue.GetReferenceToRawData());
      } else {
        // Another string type has to be converted. LCopy lives outside this block so that s still
        // points to valid text when it is written.
        LCopy = AValue.AsString();
        s = &LCopy;
      }
      Write(u"\"");
      // Marked text carries its escapes already; escaping it again would double its backslashes.
      // The quotes are still added around it.
      if (IsJSONStringType(AMemberTypeInfo) || IsJSONStringValue(AValue))
        Write(*s);
      else
        WriteEscaped(*s);
      Write(u"\"");
      break;
    }
    case rtkBoolean:
      Write(String(AValue.AsBoolean() ? u"true" : u"false"));
      break;
    case rtkEnumeration:
    case rtkSet:
      WriteEnumObject(AMemberTypeInfo, AValue);
      break;
    case rtkDate:
    case rtkTime:
    case rtkDatetime:
      WriteDate(AMemberTypeInfo, AValue, AAttribs);
      break;
    case rtkVariant: {
      const Variant v = AValue.AsVariant();
      if (v.IsNull() || v.IsEmpty()) {
        Write(u"null");
      } else if (TKvTypes::VarMainTypeKind(v) == mtkDateTime) {
        // A date inside a variant takes the date branch through a second call. The index -1 keeps
        // that call from writing a comma, since the one for AIdx has already gone out.
        SerializeValue(AMemberName, Reg(TypeInfo<TDateTime>()), TValue::From(TDateTime(KvVarToDouble(v))), -1,
                       TKvAttributes());
      } else {
        Write(KvVarToJSON(v));
      }
      break;
    }
    case rtkArray:
    case rtkDynArray:
      // The elements of an array are written one at a time between SerializeStartType and
      // SerializeEndType, so here an array is accepted just when it is empty.
      if (!AValue.IsEmpty() && AValue.GetArrayLength() > 0) throw Exception(SKvJSONArrayNeedsChild);
      Write(u"[]");
      break;
    case rtkRecord:
    case rtkClass:
    case rtkInterface:
    case rtkMethod:
    case rtkClassRef: {
      // A value declared as one of these kinds may hold something simpler: a number is written
      // bare, a string in quotes, an empty value or a nil object as {}. An object that exists is
      // refused, because its members have to be written by a serializer of its own.
      TKvTypeInfo* LValueType = AValue.IsEmpty() ? nullptr : Reg(AValue.TypeInfo());
      const TKvMainTypeKind mk = LValueType ? LValueType->MainTypeKind() : mtkUnknown;
      if (mk == mtkInteger) {
        Write(IntToStr(AValue.AsInt64()));
      } else if (mk == mtkString) {
        const String s = AValue.AsString();
        // Marked text stands for a whole JSON value here and gets no quotes. TKvJSONXsSerializer
        // passes the object it builds for a duration in this way.
        Write(IsJSONStringValue(AValue) ? s : Quoted(KvStrToJSON(s)));
      } else if (AValue.IsEmpty() || (AValue.IsObject() && !AValue.AsObject())) {
        Write(u"{}");
      } else {
        throw Exception(SKvJSONObjectNeedsChild);
      }
      break;
    }
    default:
      // Even under a kind with no branch of its own, text marked as JSON can be written as it
      // stands.
      if (IsJSONStringValue(AValue)) {
        Write(AValue.AsString());
        break;
      }
      throw Exception(SKvJSONUnsupportedTypeKind);
  }
  FPrefix = u",";
}

// ---------------------------------------------------------------------------
// Library classes

void TKvJSONStreamSerializer::DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) {
  TKvJSONSerializer::DoSerialize(ASerializer, AName, APath);
  auto* s = dynamic_cast<TStream*>(InstanceObject(FInstancePtr));
  Assert(s != nullptr, u"The instance is not a stream");
  const Int64 LPos = s->Position();
  s->SetPosition(0);
  // Puts the position back on leaving the method, also when reading or encoding throws, so that
  // writing a stream does not move it for its user.
  struct TRestore {
    TStream* S;
    Int64 P;
    ~TRestore() { S->SetPosition(P); }
  } LRestore{s, LPos};
  TBytes LBytes(static_cast<size_t>(s->Size()));
  if (!LBytes.empty()) s->ReadBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
  const String LText = TKvNetEncoding::GetBase64ExEncoding()->EncodeBytesToString(LBytes);
  SerializeName(u"data", smtField, rtkClass, rtkAString);
  SerializeValue(u"value", Reg(TypeInfo<RawByteString>()), TValue::From(LText), -1, TKvAttributes());
  SerializeEndType(u"data", Reg(TypeInfo<String>()), -1);
}

// DoSerialize ends its "data" member with the String type. The base version would fail its
// assertion for such a type below a parent, so this case just leaves a comma pending.
void TKvJSONStreamSerializer::SerializeEndType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) {
  if (HasType(ATypeInfo, TypeInfo<String>())) {
    FPrefix = u",";
    return;
  }
  TKvJSONSerializer::SerializeEndType(AMemberName, ATypeInfo, AIdx);
}

void TKvJSONStringsSerializer::DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) {
  TKvJSONSerializer::DoSerialize(ASerializer, AName, APath);
  auto* l = dynamic_cast<TStrings*>(InstanceObject(FInstancePtr));
  Assert(l != nullptr, u"The instance is not a string list");
  // The registered array type is preferred, and the type of the vector serves when there is none.
  // It has to be an array kind, since that is what makes SerializeStartType write the bracket.
  TKvTypeInfo* LArray = TKvTypes::GetTypeInfo(u"ArrayOfString", tntSchemaName, false);
  if (!LArray) LArray = Reg(TypeInfo<std::vector<String>>());
  TKvTypeInfo* LString = Reg(TypeInfo<String>());
  SerializeName(u"items", smtField, rtkClass, rtkDynArray);
  SerializeStartType(u"items", LArray, -1);
  // With i as the index, SerializeValue puts a comma before each entry but the first: the lines a
  // and b give ["a","b"].
  for (Integer i = 0; i < l->Count(); ++i) SerializeValue(u"item", LString, TValue::From(l->Strings(i)), i, TKvAttributes());
  SerializeEndType(u"items", LArray, -1);
}

// The owner goes out ahead of the members that the base version writes. A component without an
// owner gets no such member.
void TKvJSONComponentSerializer::DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) {
  auto* c = dynamic_cast<TComponent*>(InstanceObject(FInstancePtr));
  if (c && c->Owner()) {
    SerializeName(u"Owner", smtProperty, rtkClass, rtkClass);
    // The value is the owner's name and not the owner itself: the class branch of SerializeValue
    // writes a string value in quotes.
    SerializeValue(u"Owner", TKvTypes::GetTypeInfo(c->Owner()->ClassType()), TValue::From(c->Owner()->Name()), -1,
                   TKvAttributes());
  }
  TKvJSONSerializer::DoSerialize(ASerializer, AName, APath);
}

void TKvJSONDocSerializer::Serialize(TStream* AStream) {
  Assert(FInstanceTypeInfo != nullptr && FInstanceTypeInfo->TypeKind() == rtkClass, SKvNoTypeInfo);
  auto* d = dynamic_cast<TKvJSONDocument*>(InstanceObject(FInstancePtr));
  Assert(d != nullptr, u"The instance is not a TKvJSONDocument");
  // With excluderoot the first and the last byte, the brackets of the root, are cut off: of the 7
  // bytes in {"a":1} the 5 between them are written. A text of two bytes or fewer, such as {},
  // writes nothing.
  if (GetParam(u"excluderoot") == u"true") {
    // The deleter calls Free, so the temporary stream goes away also when SaveToStream or
    // WriteBuffer throws.
    std::unique_ptr<TMemoryStream, void (*)(TMemoryStream*)> m(New<TMemoryStream>(),
                                                               [](TMemoryStream* s) { s->Free(); });
    d->SaveToStream(m.get(), false, CP_UTF8, false);
    const Int64 n = m->Size();
    if (n > 2) {
      std::string LBytes(static_cast<size_t>(n), '\0');
      m->SetPosition(0);
      m->ReadBuffer(LBytes.data(), n);
      AStream->WriteBuffer(LBytes.data() + 1, n - 2);
    }
    return;
  }
  d->SaveToStream(AStream, false, CP_UTF8, false);
}

// The text of the document is the complete value, so neither braces nor a class name are added;
// just the comma between array elements is needed.
void TKvJSONDocSerializer::SerializeStartType(const String& AMemberName, TKvTypeInfo*, Integer AIdx) {
  if (!AMemberName.empty() && AIdx > 0) Write(u",");
}

void TKvJSONDocSerializer::SerializeEndType(const String&, TKvTypeInfo*, Integer) { FPrefix = u","; }

// Writes the document's text in one piece and does not call the base DoSerialize, which the
// serializers above use for their members.
void TKvJSONDocSerializer::DoSerialize(TKvSerializer*, const String& AName, const String& APath) {
  EnterMember(AName, APath);
  auto* d = dynamic_cast<TKvJSONDocument*>(InstanceObject(FInstancePtr));
  Assert(d != nullptr, u"The instance is not a TKvJSONDocument");
  const String LText = d->GetAsJSON();
  // An empty document has no value of its own.
  Write(Trim(LText).empty() ? String(u"null") : LText);
}

// ---------------------------------------------------------------------------
// XML-schema value records

namespace {

// One row tells how to handle one value record through an untyped pointer. The pointer must refer
// to a record of exactly the row's Type, because the functions cast it without a check.
struct TXsOps {
  PTypeInfo Type;
  bool (*IsNull)(const void*);
  void (*Clear)(void*);
  TValue (*Get)(const void*);  // the value to write (non-null records)
  void (*Set)(void*, const String&, TKvJSONDataType);
};

template <class R>
bool XsIsNull(const void* p) {
  return static_cast<const R*>(p)->IsNull();
}
template <class R>
void XsClear(void* p) {
  static_cast<R*>(p)->Clear();
}

template <class R, class T>
TXsOps IntOps() {
  return {TypeInfo<R>(), &XsIsNull<R>, &XsClear<R>,
          [](const void* p) { return TValue::From<T>(static_cast<T>(*static_cast<const R*>(p))); },
          [](void* p, const String& v, TKvJSONDataType) {
            Int64 n = 0;
            // UInt64 needs its own parser: the upper half of its range does not fit into the Int64
            // through which the other types are checked.
            if constexpr (std::is_same_v<T, UInt64>) {
              *static_cast<R*>(p) = R(KvXMLToUInt64(v));
              return;
            } else {
              n = KvXMLToInt64(v);
              // Checked before the cast, which would wrap: for int8_t the text 200 lies above 127
              // and raises the error, where a bare cast would give -56.
              if (n < static_cast<Int64>(std::numeric_limits<T>::min()) ||
                  n > static_cast<Int64>(std::numeric_limits<T>::max()))
                throw EConvertError(u"'" + v + u"' is not a valid integer value");
              *static_cast<R*>(p) = R(static_cast<T>(n));
            }
          }};
}

// Reads the text at the widest precision and narrows it to T as the last step.
template <class R, class T>
TXsOps FloatOps() {
  return {TypeInfo<R>(), &XsIsNull<R>, &XsClear<R>,
          [](const void* p) { return TValue::From<T>(static_cast<T>(*static_cast<const R*>(p))); },
          [](void* p, const String& v, TKvJSONDataType) {
            *static_cast<R*>(p) = R(static_cast<T>(KvXMLToExtended(v)));
          }};
}

// The record is exchanged as text through its own ToString and FromString, not as a TDateTime
// value.
template <class R, class T>
TXsOps DateOps() {
  return {TypeInfo<R>(), &XsIsNull<R>, &XsClear<R>,
          [](const void* p) { return TValue::From<String>(static_cast<const R*>(p)->ToString(true)); },
          [](void* p, const String& v, TKvJSONDataType) { static_cast<R*>(p)->FromString(v); }};
}

// Bytes and text are converted through the same code page in both directions; changing one side
// alone would break the match.
template <class R>
TXsOps BinaryOps() {
  return {TypeInfo<R>(), &XsIsNull<R>, &XsClear<R>,
          [](const void* p) {
            const RawByteString b = static_cast<RawByteString>(*static_cast<const R*>(p));
            return TValue::From<String>(TKvEncoding::ConvertA(b, CP_ACP));
          },
          [](void* p, const String& v, TKvJSONDataType) {
            *static_cast<R*>(p) = R(RawByteString(TKvEncoding::ConvertW(v, CP_ACP)));
          }};
}

// Built at the first call and not changed afterwards, so the row pointers that FindXs returns stay
// valid. C++ runs the initialisation of a local static once, even if several threads arrive
// together.
const std::vector<TXsOps>& XsTable() {
  static const std::vector<TXsOps> LTable = [] {
    std::vector<TXsOps> t;
    t.push_back({TypeInfo<TXsBoolean>(), &XsIsNull<TXsBoolean>, &XsClear<TXsBoolean>,
                 [](const void* p) { return TValue::From<bool>(static_cast<bool>(*static_cast<const TXsBoolean*>(p))); },
                 [](void* p, const String& v, TKvJSONDataType) { *static_cast<TXsBoolean*>(p) = TXsBoolean(KvXMLToBool(v)); }});
    t.push_back(IntOps<TXsInteger<int8_t>, int8_t>());
    t.push_back(IntOps<TXsInteger<int16_t>, int16_t>());
    t.push_back(IntOps<TXsInteger<Integer>, Integer>());
    t.push_back(IntOps<TXsInteger<Int64>, Int64>());
    t.push_back(IntOps<TXsInteger<Byte>, Byte>());
    t.push_back(IntOps<TXsInteger<Word>, Word>());
    t.push_back(IntOps<TXsInteger<Cardinal>, Cardinal>());
    t.push_back(IntOps<TXsInteger<UInt64>, UInt64>());
    t.push_back(FloatOps<TXsRational<float>, float>());
    t.push_back(FloatOps<TXsRational<double>, double>());
    t.push_back(FloatOps<TXsRational<Extended>, Extended>());
    // The reader delivers strings with their escapes still in place, hence the decoding before the
    // record is set.
    t.push_back({TypeInfo<TXsString>(), &XsIsNull<TXsString>, &XsClear<TXsString>,
                 [](const void* p) { return TValue::From<String>(static_cast<String>(*static_cast<const TXsString*>(p))); },
                 [](void* p, const String& v, TKvJSONDataType) {
                   *static_cast<TXsString*>(p) = TXsString(KvJSONtoStr(v, jsNull));
                 }});
    t.push_back(BinaryOps<TXsBinaryString<TXsBinaryStringB64Encoding>>());
    t.push_back(BinaryOps<TXsBinaryString<TXsBinaryStringHexEncoding>>());
    t.push_back(DateOps<TXsDateTime, TDateTime>());
    t.push_back(DateOps<TXsDate, TDate>());
    t.push_back(DateOps<TXsTime, TTime>());
    // There is no Get function: SerializeValue writes a duration as an object and returns before
    // it would call one.
    t.push_back({TypeInfo<TXsDuration>(), &XsIsNull<TXsDuration>, &XsClear<TXsDuration>, nullptr,
                 [](void* p, const String& v, TKvJSONDataType) { static_cast<TXsDuration*>(p)->FromString(v); }});
    return t;
  }();
  return LTable;
}

// Compares type handles row by row. Null means that the type is unknown or is not one of these
// records.
const TXsOps* FindXs(TKvTypeInfo* AType) {
  if (!AType) return nullptr;
  for (const TXsOps& o : XsTable())
    if (o.Type == AType->Handle()) return &o;
  return nullptr;
}

bool IsTValue(TKvTypeInfo* AType) { return HasType(AType, TypeInfo<TValue>()); }

}  // namespace

// Leaves the passed type and value aside and reads the record behind FInstancePtr. The base
// version is then given a plain value with a type that fits it, and does the writing.
void TKvJSONXsSerializer::SerializeValue(const String& AMemberName, TKvTypeInfo*, const TValue&, Integer AIdx,
                                         const TKvAttributes&) {
  if (IsTValue(FInstanceTypeInfo)) {
    const TValue& v = *static_cast<const TValue*>(FInstancePtr);
    TKvJSONSerializer::SerializeValue(AMemberName, Reg(TypeInfo<Variant>()),
                                      v.IsEmpty() ? TValue() : TValue::FromVariant(v.AsVariant()), AIdx,
                                      TKvAttributes());
    return;
  }
  const TXsOps* o = FindXs(FInstanceTypeInfo);
  if (!o) throw Exception(SKvJSONNotAnXsType);
  if (o->IsNull(FInstancePtr)) {
    // An empty value under a simple type is how the base version is made to write null.
    TKvJSONSerializer::SerializeValue(AMemberName, Reg(TypeInfo<String>()), TValue(), AIdx, TKvAttributes());
    return;
  }
  if (o->Type == TypeInfo<TXsDuration>()) {
    const auto* d = static_cast<const TXsDuration*>(FInstancePtr);
    const TKvDuration LDur = KvXMLToDuration(d->ToString());
    // The key "monthts" is spelled the same way in TKvJSONXsDeserializer::Value. Changing one side
    // alone would lose the months on reading.
    const String LText = u"{\"className\":\"" + String(u"TKvDuration") +
                         u"\",\"negative\":" + (LDur.Negative ? u"true" : u"false") +
                         u",\"monthts\":" + IntToStr(LDur.Months) + u",\"seconds\":" + FloatText(LDur.Seconds, true) +
                         u"}";
    TKvJSONSerializer::SerializeValue(AMemberName, Reg(TypeInfo<TObject>()), TValue::Make(&LText, KvJSONStringTypeInfo()),
                                      AIdx, TKvAttributes());
    return;
  }
  const TValue v = o->Get(FInstancePtr);
  TKvTypeInfo* t = Reg(v.TypeInfo());
  // DateOps delivers these three as text, so they are written through the string branch and not
  // through WriteDate.
  if (o->Type == TypeInfo<TXsDateTime>() || o->Type == TypeInfo<TXsDate>() || o->Type == TypeInfo<TXsTime>())
    t = Reg(TypeInfo<String>());
  TKvJSONSerializer::SerializeValue(AMemberName, t, v, AIdx, TKvAttributes());
}

// ---------------------------------------------------------------------------
// TKvJSONDeserializer

TKvJSONDeserializer::~TKvJSONDeserializer() {
  if (FRouter) FRouter->Forget(this);
  // A spare child belongs to this worker until TakeSpareChild gives it out again.
  if (FSpare) FSpare->Free();
}

bool TKvJSONDeserializer::KeepIn(TKvJSONDeserializer* AParent) {
  // Three conditions: the parent has no spare yet, the worker is of exactly the general class,
  // whose fields TakeSpareChild resets, and its reference count is back at the starting value, so
  // that nobody else still holds it. On false the router frees the worker.
  if (AParent->FSpare || ClassType() != TKvJSONDeserializer::StaticClass() || RefCount() != FStartRefs) return false;
  // Lets go of the finished value now, so that the spare does not hold on to it while it waits.
  ReleaseValue();
  AParent->FSpare = this;
  return true;
}

// Gives the kept child out for a new value. Null tells the caller that there is none of exactly
// the wanted class.
TKvDeserializer* TKvJSONDeserializer::TakeSpareChild(TKvDeserializerClass AClass, void* AData,
                                                     TKvTypeInfo* ATypeInfo) {
  if (!FSpare || FSpare->ClassType() != AClass) return nullptr;
  TKvJSONDeserializer* c = FSpare;
  FSpare = nullptr;
  // The child still carries the state of its last value. A field that changes during a read has to
  // be set back in this list, or it would show up in the next value. The child's own spare may
  // stay, as it was cleaned when it was kept.
  c->ResetDeserializer(AData, ATypeInfo);
  c->FRouter = nullptr;
  c->FCanDeserialize = desNo;
  c->FMemberName.clear();
  c->FDataType.clear();
  c->FNamespace.clear();
  c->FDisabledCnt = 0;
  c->FHandBackAfterSkip = false;
  c->FOpened = false;
  c->FItemsByHelper = false;
  c->FPending = peNone;
  c->FPendingByHelper = false;
  c->FClassKnown = false;
  c->FKnownClass.clear();
  return c;
}

// A child that joins a parent in the middle of a parse becomes the receiver of the next event at
// once. Other methods recognise a new child by this: after the creating call, Top() is no longer
// the worker itself.
void TKvJSONDeserializer::SetParent(TKvCustomSerializer* AParent) {
  TKvDeserializer::SetParent(AParent);
  if (TKvJSONDeserializer* p = JSONParent(); p && p->FRouter) {
    FRouter = p->FRouter;
    FRouter->Push(this);
  }
}

bool TKvJSONDeserializer::IsRootWorker() const { return FRouter && FRouter->Base() == this; }

bool TKvJSONDeserializer::IsFormReader() const {
  return FRouter && FRouter->Reader && FRouter->Reader->InheritsFrom(TKvFormURLEncodedJSONReader::StaticClass());
}

// FDisabledCnt is the nesting depth inside a skipped value, 0 meaning that nothing is skipped. An
// object within the skipped one raises it from 1 to 2, its end lowers it to 1, and the end of the
// skipped value itself brings it to 0.
bool TKvJSONDeserializer::SkipStart() {
  if (FDisabledCnt == 0) return false;
  ++FDisabledCnt;
  return true;
}

bool TKvJSONDeserializer::SkipEnd() {
  if (FDisabledCnt == 0) return false;
  // The end of the skipped value is also the end of this child. It hands back without
  // DeserializeEndType, so nothing is stored for it.
  if (--FDisabledCnt == 0 && FHandBackAfterSkip) {
    FHandBackAfterSkip = false;
    HandBack();
  }
  return true;
}

// To be called on the start event of the value to skip; the 1 stands for that start.
// AHandBackAfter is for a child whose own value is the one being skipped.
void TKvJSONDeserializer::StartSkip(bool AHandBackAfter) {
  FDisabledCnt = 1;
  FHandBackAfterSkip = AHandBackAfter;
}

// The root stays on the stack until DoDeserialize ends.
void TKvJSONDeserializer::HandBack() {
  if (FRouter && !IsRootWorker()) FRouter->Pop(this);
}

// Stores the value first and leaves the stack second. For the root, or outside a parse, it does
// nothing.
void TKvJSONDeserializer::EndChild() {
  if (IsRootWorker() || !FRouter) return;
  DeserializeEndType();
  HandBack();
}

String TKvJSONDeserializer::NestedText(TKvJSONDataType AType, const KvJSONString& AValue) const {
  // The form reader passes such texts unescaped already.
  return AType == jsString && !IsFormReader() ? KvJSONtoStr(AValue, jsNull) : AValue;
}

// The class name is looked for at the start of the text, so the limit of 1024 characters bounds
// the work on a long input. The end of the input or a zero character stops the loop earlier.
String TKvJSONDeserializer::ReadClassName(TKvTextParser* AParser) {
  String LText;
  for (Integer i = 0; i < 1024 && !AParser->Eof(); ++i) {
    const Char c = AParser->ReadChar();
    if (!c) break;
    LText += c;
  }
  size_t p = 0;
  while (p < LText.size() && (LText[p] == u' ' || LText[p] == u'\t' || LText[p] == u'\r' || LText[p] == u'\n')) ++p;
  // An opening brace marks JSON; anything else is tried as form text.
  if (p < LText.size() && LText[p] == u'{') return ClassNameOf(StringView(LText).substr(p));
  return FormClassNameOf(StringView(LText).substr(p));
}

// The result is true with or without a name; an empty AClassName says that the text names no
// class.
bool TKvJSONDeserializer::ReadClassName(String& AClassName) {
  // For an array element, ResolvePending already has the name and the parser has moved past it, so
  // looking ahead now would examine the wrong text.
  if (FClassKnown) {
    AClassName = FKnownClass;
    return true;
  }
  AClassName.clear();
  try {
    if (FRouter && FRouter->Reader && FRouter->Reader->Parser() && IsFormReader()) {
      // A member's pairs name its class first, as in JSON.
      const String LText = FRouter->Reader->Parser()->PeekString(255);
      // Just the bracketed forms are tried. A plain "className=X" at this place would be a pair of
      // its own and would not describe the value of this member.
      AClassName = StringView(LText).substr(0, 1) == u"[" || StringView(LText).substr(0, 1) == u"%"
                       ? FormClassNameOf(LText)
                       : String();
    } else if (FRouter && FRouter->Reader && FRouter->Reader->Parser()) {
      // A short look suffices for the usual names; a long one only when the
      // name runs past it.
      TKvTextParser* p = FRouter->Reader->Parser();
      // Starting at the colon, the characters :{"className":" take 15 of the 40, which leaves room
      // for a name of 24 characters and its closing quote. With a longer name the short look finds
      // the key but not the end, and the second look follows.
      const String LShort = p->PeekString(40);
      AClassName = ClassNameOf(LShort);
      if (AClassName.empty() && LShort.size() >= 40 && LShort.find(u"className") != String::npos)
        AClassName = ClassNameOf(p->PeekString(255));
      // A document's text names no class: a nil document member gets one of
      // its own type for an object or array value.
      if (AClassName.empty() && IsDocumentType(FMemberTypeInfo)) {
        // The look starts at the name's closing quote or at the colon.
        size_t i = !LShort.empty() && LShort[0] == u'"' ? 1 : 0;
        auto LBlanks = [&] {
          while (i < LShort.size() && (LShort[i] == u' ' || LShort[i] == u'\t' || LShort[i] == u'\r' || LShort[i] == u'\n'))
            ++i;
        };
        LBlanks();
        if (i < LShort.size() && LShort[i] == u':') ++i;
        LBlanks();
        if (i < LShort.size() && (LShort[i] == u'{' || LShort[i] == u'[')) AClassName = FMemberTypeInfo->SchemaName(String());
      }
    }
  } catch (const Exception&) {
    // A failed look ahead counts as no name, and the read goes on.
    AClassName.clear();
  }
  return true;
}

// The parameter UrlEncoded with the value True, in any letter case, or 1 selects the form reader;
// otherwise the text is read as JSON.
TKvJSONReader* TKvJSONDeserializer::CreateJSONReader() {
  const String v = GetParam(u"UrlEncoded");
  if (HasParam(u"UrlEncoded") && (SameText(v, u"True") || v == u"1")) return TKvFormURLEncodedJSONReader::Create();
  return TKvJSONReader::Create();
}

void TKvJSONDeserializer::DoDeserialize() {
  TKvJSONEventRouter* r = New<TKvJSONEventRouter>();
  // With automatic destruction off, dropping an interface reference does not free the router or
  // the reader. Both live until LCleanup frees them.
  r->SetAutoDestroy(false);
  TKvJSONReader* LReader = CreateJSONReader();
  LReader->SetAutoDestroy(false);
  r->Reader = LReader;
  r->Push(this);
  FRouter = r;
  // The order matters: first the reader lets go of the router, then the children are freed while
  // the root and the router still exist, and the two helper objects go last. Release(1) leaves the
  // root, which is this worker.
  auto LCleanup = [&] {
    LReader->SetContentHandler(nullptr);
    LReader->SetErrorHandler(nullptr);
    r->Release(1);
    FRouter = nullptr;
    LReader->Free();
    r->Free();
  };
  try {
    LReader->SetErrorHandler(r);
    LReader->SetContentHandler(r);
    LReader->ParseStream(FStream, CP_UTF8, String());
  } catch (...) {
    // Has to run before the cleanup, which frees the open children together with the values they
    // still hold.
    r->StoreOpenValues();
    LCleanup();
    throw;
  }
  LCleanup();
}

void TKvJSONDeserializer::StorePartial() {
  const TKvTypeKind k = KindOf(FInstanceTypeInfo);
  if (!IsArrayKind(k) && k != rtkRecord) return;
  try {
    DeserializeEndType();
  } catch (...) {
    // The failure that ended the read is the one reported.
  }
}

Integer TKvJSONDeserializer::ValueToInt(const String& AValue) { return KvXMLToInt(AValue); }
Int64 TKvJSONDeserializer::ValueToInt64(const String& AValue) { return KvXMLToInt64(AValue); }
Extended TKvJSONDeserializer::ValueToFloat(const String& AValue) { return KvXMLToDouble(AValue); }
// A JSON null gives an empty text, while the string "null" keeps its four letters; the kind noted
// by the router tells them apart.
String TKvJSONDeserializer::ValueToStr(const String& AValue) {
  if (FRouter && FRouter->FType == jsNull && AValue == u"null") return String();
  return KvJSONtoStr(AValue, jsNull);
}
TDate TKvJSONDeserializer::ValueToDate(const String& AValue) { return TDate(KvXMLToDate(AValue)); }
TTime TKvJSONDeserializer::ValueToTime(const String& AValue) { return TTime(KvXMLToTime(AValue, tzfNA)); }
TDateTime TKvJSONDeserializer::ValueToDateTime(const String& AValue) { return KvXMLToDateTime(AValue, tzfNA); }
bool TKvJSONDeserializer::ValueToBool(const String& AValue) { return KvXMLToBool(AValue); }

Variant TKvJSONDeserializer::ValueToVar(const String& AValue, const String& AQualifiedTypeName) {
  // Outside a parse there is no JSON kind to go by, and the text is treated as a string.
  const TKvJSONDataType t = FRouter ? FRouter->FType : jsString;
  if (t == jsNull) return Variant::Null();
  if (t == jsString) return Variant(KvJSONtoStr(AValue, jsNull));
  const TVarType vt = TKvTypes::GetVarType(AQualifiedTypeName, tntQualifiedName, varUnknown);
  if (vt == varInt64 && AValue.find_first_of(u"eE") != String::npos) {
    // 1e5: an integer written with an exponent.
    const Extended e = KvXMLToExtended(AValue);
    // 1e5 becomes the integer 100000. The bound lies just below the largest Int64, about 9.223e18,
    // so the cast cannot overflow. A text such as 1e-1 has a fraction and goes on to
    // KvXMLToVariant.
    if (e == std::trunc(e) && std::fabs(e) < 9.2e18) return Variant(static_cast<Int64>(e));
  }
  return KvXMLToVariant(AValue, vt);
}

TValue TKvJSONDeserializer::ValueToVal(const String& AValue, const String& AQualifiedTypeName) {
  TKvTypeInfo* t = TKvTypes::GetTypeInfo(AQualifiedTypeName, tntQualifiedName, true);
  const TRttiType* rt = t ? t->RttiInfo() : nullptr;
  switch (rt ? rt->TypeKind() : tkUnknown) {
    case tkInteger:
    case tkEnumeration:
    case tkSet:
      // Enumerations and sets are expected as numbers here, not as names.
      return TValue::From<Integer>(ValueToInt(AValue));
    case tkInt64:
      return TValue::From<Int64>(ValueToInt64(AValue));
    case tkFloat:
      return TValue::From<Extended>(ValueToFloat(AValue));
    case tkString:
    case tkLString:
    case tkUString:
    case tkWString:
      return TValue::From<String>(ValueToStr(AValue));
    case tkVariant:
      return TValue::FromVariant(Variant(ValueToStr(AValue)));
    case tkChar:
    case tkWChar:
      // An empty text gives the zero character; of a longer one just the first character is used.
      return TValue::From<Char>(AValue.empty() ? Char(0) : AValue[0]);
    default:
      throw Exception(Korvane::Format(SKvJSONNoTValue, {AValue, AQualifiedTypeName}));
  }
}

// An element object of an array read by the instance's helper: the helper is
// asked for it with the class its "className" names.
void TKvJSONDeserializer::StartHelperItem() {
  // In JSON the item cannot be made yet, since its class comes with the next event. The pending
  // state leaves the work to StartMember, or to EndObject if the object has no members.
  if (!IsFormReader()) {
    FPending = peStart;
    FPendingByHelper = true;
    return;
  }
  // Form text names no item classes.
  String LType;
  String LName = FName;
  FCanDeserialize = CanDeserialize(FNamespace, LName, LType, false);
  // If CanDeserialize made a child, that child is now on top. It has missed the start of its
  // object, so it is marked as opened by hand.
  if (FCanDeserialize == desYes && FRouter && FRouter->Top() != this) {
    FRouter->Top()->FOpened = true;
    return;
  }
  // Nobody took the item. Its members are passed over, while this worker stays for the items after
  // it.
  StartSkip(false);
}

namespace {
const String& ClassNameMember() {
  static const String LName = u"className";
  return LName;
}
}  // namespace

// Makes the child for an element whose start was held back, with AClassName as its class, and
// returns it, or null if none was made. The child has seen no event yet, so the caller passes on
// those that arrived in the meantime.
TKvJSONDeserializer* TKvJSONDeserializer::ResolvePending(const String& AClassName) {
  FPending = peNone;
  if (FPendingByHelper) {
    // The instance's helper is asked for the item with the class it names.
    FPendingByHelper = false;
    String LType;
    if (!AClassName.empty()) {
      // Structured types are asked first, so that one of them wins over another type with the same
      // schema name.
      TKvTypeInfo* t = TKvTypes::GetTypeInfo(AClassName, tntSchemaName, false, mtkStructure);
      if (!t) t = TKvTypes::GetTypeInfo(AClassName, tntSchemaName, false);
      if (t) LType = t->FullName();
    }
    String LName = FName;
    FCanDeserialize = CanDeserialize(FNamespace, LName, LType, false);
    if (FCanDeserialize != desYes || !FRouter || FRouter->Top() == this) return nullptr;
  } else {
    FKnownClass = AClassName;
    FClassKnown = true;
    // The name holds for this one element. The guard withdraws it even if InitializeArrayElement
    // throws, so that the next call of ReadClassName looks at the text again.
    struct TForget {
      bool& Known;
      ~TForget() { Known = false; }
    } LForget{FClassKnown};
    InitializeArrayElement(FNamespace, FMemberName);
    if (!FRouter || FRouter->Top() == this) return nullptr;
  }
  TKvJSONDeserializer* c = FRouter->Top();
  c->FOpened = true;
  return c;
}

// The order of the tests carries the meaning. Skipping goes first, because nothing inside a
// skipped value may act; then come a held-back element and a list read by its helper. The test of
// FOpened must precede the array case, since the first brace belongs to the worker itself and not
// to an element.
void TKvJSONDeserializer::StartObject() {
  if (SkipStart()) return;
  if (FPending == peClassValue) {
    // An object as the class name names no class.
    if (TKvJSONDeserializer* c = ResolvePending(String())) {
      // The child gets the two events it has missed, in the order in which they stood in the text.
      c->StartMember(ClassNameMember());
      c->StartObject();
    } else {
      // Two levels are open, the held-back element and the object that has just begun. The count
      // becomes 2, and the two closing braces bring it back to 0.
      StartSkip(false);
      SkipStart();
    }
    return;
  }
  if (FItemsByHelper) {
    StartHelperItem();
    return;
  }
  if (!FOpened) {
    FOpened = true;
    // An object where an array belongs: skipped, the member keeps its value.
    if (IsArraySerializer()) StartSkip(!IsRootWorker());
    return;
  }
  TKvTypeKind LElm = rtkUnknown;
  if (IsArraySerializer(&LElm)) {
    // Which object to create depends on the class name, so the element waits for its first member.
    // Records have one fixed type and are started at once, as is an element of form text.
    if (LElm == rtkClass && FRouter && !IsFormReader()) {
      FPending = peStart;
      FPendingByHelper = false;
      return;
    }
    InitializeArrayElement(FNamespace, FMemberName);
    if (FRouter && FRouter->Top() != this) {
      // The element's own deserializer, made at the element's start.
      FRouter->Top()->FOpened = true;
      return;
    }
  }
  // No child took the events: the value has nowhere to go unless it is an
  // enumeration object.
  const TKvTypeKind mk = KindOf(FMemberTypeInfo);
  // The member was accepted, but an enumeration has no members to fill. The small child made here
  // collects the parts and passes them back to this worker's DeserializeValue.
  if ((IsArraySerializer() || FCanDeserialize == desYes) && (mk == rtkEnumeration || mk == rtkSet)) {
    CreateChildDeserializer(u"enum", FInstancePtr, FInstanceTypeInfo, TKvJSONEnumDeserializer::StaticClass(), nullptr);
    return;
  }
  StartSkip(false);
}

void TKvJSONDeserializer::StartMember(const KvJSONString& ARawName) {
  if (Skipping()) return;
  const String AName = DecodedName(ARawName);
  if (FPending == peStart) {
    if (AName == ClassNameMember()) {
      FPending = peClassValue;
      return;
    }
    // The first member is not the class name: the element names no class.
    if (TKvJSONDeserializer* c = ResolvePending(String()))
      c->StartMember(AName);
    else
      StartSkip(false);
    return;
  }
  // Set back before the check, so that the verdict and the type of the member before cannot reach
  // this one.
  FCanDeserialize = desNo;
  FMemberName = AName;
  FDataType.clear();
  if (IsArraySerializer()) return;
  // A copy the checks may change; its room is kept from member to member.
  FNameArg = FMemberName;
  // The child for a structured member is made during this call. The parser then stands between the
  // name and the value, which is why ClassNameOf accepts a quote and a colon in front of the
  // brace.
  FCanDeserialize = CanDeserialize(FNamespace, FNameArg, FDataType, true);
}

void TKvJSONDeserializer::StartArray() {
  if (SkipStart()) return;
  if (FPending == peClassValue) {
    if (TKvJSONDeserializer* c = ResolvePending(String())) {
      c->StartMember(ClassNameMember());
      c->StartArray();
    } else {
      StartSkip(false);
      SkipStart();
    }
    return;
  }
  if (!FOpened) {
    FOpened = true;
    // The bracket opens this worker's own array; the elements come as later events.
    if (IsArraySerializer()) {
      FCanDeserialize = desYes;
      return;
    }
    // An object list and its kind: the helper makes the items.
    if (FCHelper && KindOf(FInstanceTypeInfo) == rtkClass && FInstancePtr) {
      FItemsByHelper = true;
      return;
    }
    // An array where an object or record belongs.
    StartSkip(!IsRootWorker());
    return;
  }
  // An array directly inside an array ends the read with an exception, whereas an array under a
  // member that no child took is skipped.
  if (IsArraySerializer()) throw EKvSerializeException(SKvJSONNestedArray);
  StartSkip(false);
}

// A plain value has come where this child expected an object or an array. Null is an error for a
// record and gives a class or an array nothing to read. A string that itself holds JSON, such as
// "[1,2]" or "{...}", is read by a nested call.
void TKvJSONDeserializer::ReadWholeValue(TKvJSONDataType AType, const KvJSONString& AValue) {
  const TKvTypeKind k = KindOf(FInstanceTypeInfo);
  if (IsArrayKind(k)) {
    // An array given as one string.
    auto* p = JSONParent();
    if (AType == jsString && p && !AValue.empty() && AValue[0] == u'[') {
      // The nested read works on a local value, which goes back into the parent whether the read
      // succeeds or throws.
      TValue v = p->MemberValue();
      try {
        KvDeserialize(TKvSerializeFormat::JSON, v, Utf8(NestedText(AType, AValue)));
      } catch (...) {
        p->MemberValue() = v;  // the elements read so far, stored when the read unwinds
        throw;
      }
      p->MemberValue() = v;
    }
    EndChild();
    return;
  }
  if (k == rtkRecord || k == rtkClass) {
    if (AType == jsNull) {
      if (k == rtkRecord) throw Exception(SKvJSONRecordNotNillable);
    } else {
      bool LHandled = false;
      const String LType = FInstanceTypeInfo->FullName();
      // FCHelper is asked first, and FIHelper if the value is still unhandled. A helper that
      // handles the value keeps it from being read as nested JSON.
      if (FCHelper) FCHelper->DeserializeValue(this, String(), String(), AValue, LType, LHandled);
      if (!LHandled && FIHelper) FIHelper->DeserializeValue(this, String(), String(), AValue, LType, LHandled);
      if (!LHandled && !AValue.empty()) {
        const String LText = NestedText(AType, AValue);
        if (LText.empty() || LText[0] != u'{') throw Exception(SKvJSONRecordStart);
        KvDeserializeEx(TKvSerializeFormat::JSON, FInstancePtr, FInstanceTypeInfo, Utf8(LText));
      }
    }
  }
  EndChild();
}

void TKvJSONDeserializer::ArrayValue(TKvJSONDataType AType, const KvJSONString& AValue) {
  TKvTypeKind LElm = rtkUnknown;
  IsArraySerializer(&LElm);
  // For a structured element, null makes a nil element, except that a record cannot be nil and
  // raises an error. Other plain values are passed on without a type name.
  if (LElm == rtkRecord || LElm == rtkClass || IsArrayKind(LElm)) {
    if (AType == jsNull) {
      if (LElm == rtkRecord) throw Exception(SKvJSONRecordNotNillable);
      InitializeArrayElement(FNamespace, FMemberName);  // a nil element
      return;
    }
    InitializeArrayElement(FNamespace, FMemberName);
    DeserializeValue(FNamespace, FMemberName, AValue, String());
    return;
  }
  InitializeArrayElement(FNamespace, FMemberName);
  if (AValue.empty()) return;  // an empty text keeps the element's initial value
  // The decimal point alone separates the number types: 3 goes as Int64, 3.5 and 1.0 as Extended.
  // 1e5 has no point and goes as Int64 too, for which ValueToVar has a case of its own.
  String LType = AType == jsString   ? String(u"System.string")
                 : AType == jsNumber ? String(AValue.find(u'.') != String::npos ? u"System.Extended" : u"System.Int64")
                 : AType == jsBool   ? String(u"System.Boolean")
                                     : FDataType;
  DeserializeValue(FNamespace, FMemberName, AValue, LType);
}

void TKvJSONDeserializer::Value(TKvJSONDataType AType, const KvJSONString& AValue) {
  if (Skipping()) return;
  if (FPending == peClassValue) {
    // A name without escapes is used as it came.
    static const String LNone;
    String LUnescaped;
    const String* LClass = &LNone;
    if (AType == jsString) {
      if (AValue.find(u'\\') == String::npos) {
        LClass = &AValue;
      } else {
        LUnescaped = KvJSONtoStr(AValue, jsNull);
        LClass = &LUnescaped;
      }
    }
    // The child receives the class name as an ordinary member as well, just as it would if it had
    // been there from the start.
    if (TKvJSONDeserializer* c = ResolvePending(*LClass)) {
      c->StartMember(ClassNameMember());
      c->Value(AType, AValue);
    } else {
      // No child was made, but the rest of the element's members still follow. They are passed
      // over up to its closing brace.
      StartSkip(false);
    }
    return;
  }
  if (FItemsByHelper) return;  // only objects make items
  if (!FOpened) {
    if (IsRootWorker()) return;  // a root of one plain value changes nothing
    ReadWholeValue(AType, AValue);
    return;
  }
  if (IsArraySerializer()) {
    ArrayValue(AType, AValue);
    return;
  }
  if (FCanDeserialize == desIgnore) return;
  // The names are built once: a value arrives per member.
  static const String LString = u"System.string", LExtended = u"System.Extended", LInt64 = u"System.Int64",
                      LBoolean = u"System.Boolean";
  const String* LType;
  switch (AType) {
    case jsString:
      LType = &LString;
      break;
    case jsNumber:
      // The same rule as for array elements: a number is Extended if its text has a decimal point,
      // otherwise Int64.
      LType = AValue.find(u'.') != String::npos ? &LExtended : &LInt64;
      break;
    case jsBool:
      LType = &LBoolean;
      break;
    default:
      LType = &FDataType;
      break;
  }
  DeserializeValue(FNamespace, FMemberName, AValue, *LType);
}

void TKvJSONDeserializer::EndArray() {
  if (SkipEnd()) return;
  if (FItemsByHelper) {
    // The list came as a bare array, so its bracket ends this child where a brace would end
    // another object.
    FItemsByHelper = false;
    EndChild();
    return;
  }
  if (IsArraySerializer()) EndChild();
}

void TKvJSONDeserializer::EndObject() {
  if (SkipEnd()) return;
  if (FPending == peStart) {
    // "{}": a nil element, or a nil item of the helper's list.
    if (FPendingByHelper) {
      FPending = peNone;
      FPendingByHelper = false;
      // Just an object list can take a nil item; with another helper the empty object adds
      // nothing.
      if (auto* h = dynamic_cast<TKvObjectListDeserializerHelper*>(FCHelper)) h->AddNilItem(this);
      return;
    }
    // The start of the element was held back and counts as seen, so a child made here gets its end
    // right away.
    if (TKvJSONDeserializer* c = ResolvePending(String())) c->EndObject();
    return;
  }
  EndChild();
}

// ---------------------------------------------------------------------------
// Enumeration objects

void TKvJSONEnumDeserializer::DeserializeStartType() {
  // The child reads on behalf of the parent's member, so the type of that member is its own as
  // well.
  if (auto* p = ParentDeserializer()) FMemberTypeInfo = p->MemberTypeInfo();
  FOpened = true;  // made at the object's start
}

void TKvJSONEnumDeserializer::StartObject() {
  // The accepted members of an enumeration object hold plain values, so an object or array among
  // them is skipped as a whole.
  if (!SkipStart()) StartSkip(false);
}

void TKvJSONEnumDeserializer::StartArray() {
  if (!SkipStart()) StartSkip(false);
}

void TKvJSONEnumDeserializer::StartMember(const KvJSONString& ARawName) {
  if (Skipping()) return;
  const String AName = DecodedName(ARawName);
  FMemberName = AName;
  // Another name means that the object does not describe an enumeration value, and the read ends
  // with an error.
  if (!SameText(AName, u"className") && !SameText(AName, u"asString") && !SameText(AName, u"asInt"))
    throw Exception(Korvane::Format(SKvJSONEnumMember, {AName}));
}

// Storing is left to the parent: the names asString and asInt tell its DeserializeValue in which
// form the value comes. The class name is not passed on, as the type is known from the member.
// asInt is accepted as a number and as a string.
void TKvJSONEnumDeserializer::Value(TKvJSONDataType AType, const KvJSONString& AValue) {
  if (Skipping()) return;
  TKvDeserializer* p = ParentDeserializer();
  if (AType == jsString) {
    if (FMemberName == u"asString")
      p->DeserializeValue(String(), u"asString", AValue, u"System.string");
    else if (FMemberName == u"asInt")
      p->DeserializeValue(String(), u"asInt", AValue, u"System.Integer");
    else
      Assert(FMemberName == u"className", u"The member name of the enumeration object does not match its case");
  } else if (AType == jsNumber && FMemberName == u"asInt") {
    p->DeserializeValue(String(), u"asInt", AValue, u"System.Integer");
  }
}

void TKvJSONEnumDeserializer::EndArray() { SkipEnd(); }

void TKvJSONEnumDeserializer::EndObject() {
  if (SkipEnd()) return;
  // Hands back without DeserializeEndType, because the parent has stored the value already.
  HandBack();
}

// ---------------------------------------------------------------------------
// Streams

TKvCanDeserialize TKvJSONStreamDeserializer::CanDeserialize(String&, String& AName, String&, bool) {
  return SameText(AName, u"data") ? desYes : desNo;
}

// The slash belongs to the Base64 alphabet and is among the characters that WriteEscaped sends
// through escaping, so escapes are decoded before the Base64. The bytes are written at the current
// position of the stream.
void TKvJSONStreamDeserializer::Decode(const String& AText) {
  auto* s = dynamic_cast<TStream*>(InstanceObject(FInstancePtr));
  if (!s) return;
  const TBytes b = TKvNetEncoding::GetBase64ExEncoding()->DecodeStringToBytes(KvJSONtoStr(AText, jsNull));
  if (!b.empty()) s->WriteBuffer(b.data(), static_cast<Int64>(b.size()));
}

// Accepts the content in two forms: a bare string in place of the object, which also ends the
// child, or the member "data" of an opened object. Another plain value in place of the object
// leaves the stream alone and just ends the child.
void TKvJSONStreamDeserializer::Value(TKvJSONDataType AType, const KvJSONString& AValue) {
  if (Skipping()) return;
  if (AType == jsString && !FOpened && !IsRootWorker()) {
    Decode(AValue);
    HandBack();
    return;
  }
  if (AType == jsString && FOpened && SameText(FMemberName, u"data")) {
    Decode(AValue);
    return;
  }
  if (!FOpened) {
    if (!IsRootWorker()) HandBack();
    return;
  }
}

// ---------------------------------------------------------------------------
// XML-schema value records

TKvCanDeserialize TKvJSONXsDeserializer::CanDeserialize(String&, String&, String&, bool) {
  // The question has an effect: it empties the value, so that nothing of the old content remains.
  // StartObject calls it for this effect and ignores the answer.
  if (IsTValue(FInstanceTypeInfo)) {
    *static_cast<TValue*>(FInstancePtr) = TValue();
    return desYes;
  }
  if (const TXsOps* o = FindXs(FInstanceTypeInfo)) {
    o->Clear(FInstancePtr);
    return desYes;
  }
  return desNo;
}

// The first brace opens the object form, in which a duration is written. Its three parts start
// from zero, so one that does not appear in the text counts as 0 or as not negative. A further
// object inside is skipped.
void TKvJSONXsDeserializer::StartObject() {
  if (SkipStart()) return;
  if (!FOpened) {
    FOpened = true;
    String n, m, t;
    CanDeserialize(n, m, t, false);
    FNegative = false;
    FMonths = 0;
    FSeconds = 0;
    return;
  }
  StartSkip(false);
}

// An array in place of the value ends this child with its closing bracket, and the member gets
// nothing. An array inside the opened object is merely passed over.
void TKvJSONXsDeserializer::StartArray() {
  if (SkipStart()) return;
  // No record is written as an array.
  StartSkip(!FOpened && !IsRootWorker());
  FOpened = true;
}

void TKvJSONXsDeserializer::StartMember(const KvJSONString& AName) {
  if (!Skipping()) FMemberName = AName;
}

void TKvJSONXsDeserializer::Value(TKvJSONDataType AType, const KvJSONString& AValue) {
  if (Skipping()) return;
  // In an opened object the value is one part of a duration and is just noted until EndObject.
  // Otherwise this one value is the whole record.
  if (FOpened) {
    // The members of the duration object.
    if (FMemberName == u"negative")
      FNegative = AType == jsBool && KvXMLToBool(AValue);
    else if (FMemberName == u"monthts")
      FMonths = KvXMLToInt(AValue);
    else if (FMemberName == u"seconds")
      FSeconds = KvXMLToExtended(AValue);
    return;
  }
  if (IsTValue(FInstanceTypeInfo)) {
    *static_cast<TValue*>(FInstancePtr) = AType == jsNull ? TValue() : TValue::From<String>(AValue);
  } else {
    const TXsOps* o = FindXs(FInstanceTypeInfo);
    if (!o) throw Exception(SKvJSONNotAnXsType);
    if (AType == jsNull)
      o->Clear(FInstancePtr);
    else
      o->Set(FInstancePtr, AValue, AType);
  }
  if (IsRootWorker()) return;
  EndXs();
}

void TKvJSONXsDeserializer::EndXs() {
  // The registry files these records under their simple kinds, so the
  // framework's end does not store them: the member is set here.
  TKvDeserializer* p = ParentDeserializer();
  const TKvTypeKind mk = p ? KindOf(p->MemberTypeInfo()) : rtkUnknown;
  // An array element has no field or property of its own to set, and without an instance there is
  // nothing to set it in. These cases are left to EndChild, as are members of array or record
  // kind.
  if (p && !p->IsArraySerializer() && !IsArrayKind(mk) && mk != rtkRecord && p->Instance()) {
    if (p->MemberField())
      p->MemberField()->SetValue(p->Instance(), p->MemberValue());
    else if (p->MemberProp())
      p->MemberProp()->SetValue(p->Instance(), p->MemberValue());
  }
  EndChild();
}

void TKvJSONXsDeserializer::EndArray() { SkipEnd(); }

void TKvJSONXsDeserializer::EndObject() {
  if (SkipEnd()) return;
  if (FInstanceTypeInfo && FInstanceTypeInfo->Handle() == TypeInfo<TXsDuration>()) {
    // The parts are joined into duration text, which the record then reads by FromString, the same
    // way as when the value comes as one string. The parts may therefore arrive in any order.
    const TKvDuration d(FMonths, FSeconds, FNegative);
    static_cast<TXsDuration*>(FInstancePtr)->FromString(KvDurationToXML(d));
  }
  if (IsRootWorker()) return;
  EndXs();
}

// ---------------------------------------------------------------------------
// String lists

void TKvJSONStringsDeserializer::SetParent(TKvCustomSerializer* AParent) {
  TKvJSONDeserializer::SetParent(AParent);
  // Emptied when the child joins its parent, before an event can reach it, so that the lines read
  // replace the old ones and are not added to them.
  if (auto* l = dynamic_cast<TStrings*>(InstanceObject(FInstancePtr))) l->Clear();
}

TKvCanDeserialize TKvJSONStringsDeserializer::CanDeserialize(String&, String& AName, String&, bool) {
  return SameText(AName, u"items") ? desYes : desNo;
}

void TKvJSONStringsDeserializer::StartArray() {
  if (SkipStart()) return;
  // The "items" array alone feeds the list. An array under another name, or one nested in the
  // items, goes to the base version.
  if (FOpened && FMemberName == u"items" && FDisabledCnt == 0 && !FInItems) {
    FInItems = true;
    return;
  }
  TKvJSONDeserializer::StartArray();
}

void TKvJSONStringsDeserializer::Value(TKvJSONDataType AType, const KvJSONString& AValue) {
  if (Skipping()) return;
  if (!FOpened) {
    TKvJSONDeserializer::Value(AType, AValue);
    return;
  }
  if (FInItems) {
    // Numbers and booleans are added as the text they have in JSON, null as an empty line.
    if (auto* l = dynamic_cast<TStrings*>(InstanceObject(FInstancePtr)))
      l->Add(AType == jsNull ? String() : KvJSONtoStr(AValue, jsNull));
  }
}

void TKvJSONStringsDeserializer::EndArray() {
  if (SkipEnd()) return;
  // The child stays on the stack: the closing brace of the object ends it, not this bracket.
  FInItems = false;
}

// ---------------------------------------------------------------------------
// JSON documents

TObject* TKvJSONDocDeserializer::CreateInstance(TKvTypeInfo*& ATypeInfo) {
  TKvJSONDocument* d = TKvJSONDocument::Create();
  d->SetAutoDestroy(false);
  // ATypeInfo is changed for the caller, so that type and instance agree even if a descendant was
  // asked for.
  ATypeInfo = TKvTypes::GetTypeInfo(TKvJSONDocument::StaticClass());
  return d;
}

void TKvJSONDocDeserializer::SimpleValue(TKvJSONDataType AType, const KvJSONString& AValue) {
  // Null keeps the document, as it keeps any object member.
  if (AType == jsNull) {
    EndChild();
    return;
  }
  // The reader removes the quotes but keeps the escapes, so putting the quotes back restores valid
  // JSON text.
  FText = AType == jsString ? u"\"" + AValue + u"\"" : AValue;
  Finish(false);
}

// Objects, arrays and plain values are all handed to the document as text, so the argument plays
// no part.
void TKvJSONDocDeserializer::Finish(bool) {
  if (auto* d = dynamic_cast<TKvJSONDocument*>(InstanceObject(FInstancePtr))) d->SetAsJSON(FText);
  EndChild();
}

// A document at the root loads the stream by itself, without the router and the event methods. If
// no instance was given, one is created and also placed in FValue.
void TKvJSONDocDeserializer::Deserialize(TStream* AStream) {
  SetAutoDestroy(GetAutoDestroy());
  if (!FInstancePtr) {
    Assert(FInstanceTypeInfo != nullptr, SKvNoTypeInfo);
    FInstancePtr = CreateInstance(FInstanceTypeInfo);
    FValue = TValue::From(InstanceObject(FInstancePtr));
  }
  Assert(FInstanceTypeInfo != nullptr && FInstanceTypeInfo->TypeKind() == rtkClass, SKvNoTypeInfo);
  auto* d = dynamic_cast<TKvJSONDocument*>(InstanceObject(FInstancePtr));
  Assert(d != nullptr, u"The instance is not a TKvJSONDocument");
  d->LoadFromStream(AStream, CP_UTF8, false);
}

// ---------------------------------------------------------------------------
// TValue members

void TKvJSONValueDeserializer::Separate() {
  if (!FAfterName && !FFirst.empty()) {
    if (!FFirst.back()) FText += u',';
    FFirst.back() = false;
  }
  FAfterName = false;
}

// Closing the outermost container makes FFirst empty, which means that the text is complete. The
// bracket tells Finish whether it was an object.
void TKvJSONValueDeserializer::Close(Char AChar) {
  FText += AChar;
  FFirst.pop_back();
  if (FFirst.empty()) Finish(AChar == u'}');
}

void TKvJSONValueDeserializer::StartObject() {
  // Must come before the new flag is pushed, since the comma belongs to the container around this
  // object.
  Separate();
  FText += u'{';
  FFirst.push_back(true);
}

void TKvJSONValueDeserializer::StartArray() {
  Separate();
  FText += u'[';
  FFirst.push_back(true);
}

// The name is put back as it came, with its escapes, because FText has to be JSON again.
void TKvJSONValueDeserializer::StartMember(const KvJSONString& AName) {
  Separate();
  FText += u"\"" + AName + u"\":";
  FAfterName = true;
}

void TKvJSONValueDeserializer::EndArray() { Close(u']'); }
void TKvJSONValueDeserializer::EndObject() { Close(u'}'); }

void TKvJSONValueDeserializer::Value(TKvJSONDataType AType, const KvJSONString& AValue) {
  // Inside an open container the value is just more text to collect; with none open it is the
  // whole value of the member.
  if (!FFirst.empty()) {
    Separate();
    FText += AType == jsString ? u"\"" + AValue + u"\"" : AValue;
    return;
  }
  SimpleValue(AType, AValue);
}

void TKvJSONValueDeserializer::SimpleValue(TKvJSONDataType AType, const KvJSONString& AValue) {
  switch (AType) {
    case jsNull:
      Target() = TValue::FromVariant(Variant::Null());
      break;
    case jsString:
      Target() = TValue::From<String>(KvJSONtoStr(AValue, jsNull));
      break;
    case jsNumber:
      // Without a decimal point the number becomes an Int64, with one an Extended: 7 and 7.0 give
      // different types.
      if (AValue.find(u'.') == String::npos)
        Target() = TValue::From<Int64>(KvXMLToInt64(AValue));
      else
        Target() = TValue::From<Extended>(KvXMLToExtended(AValue));
      break;
    case jsBool:
      Target() = TValue::From<bool>(KvXMLToBool(AValue));
      break;
    default:
      break;
  }
  EndChild();
}

void TKvJSONValueDeserializer::Finish(bool AWasObject) {
  if (AWasObject) {
    // The collected text starts with the brace, so the class is found if it was the first member.
    // An object without a class name, or with one that is not registered, leaves the target as it
    // is.
    const String LName = ClassNameOf(FText);
    TKvTypeInfo* t = LName.empty() ? nullptr : TKvTypes::GetTypeInfo(LName, tntSchemaName, false);
    switch (KindOf(t)) {
      case rtkRecord: {
        // Makes a record value from no data first; the nested read then fills its storage in
        // place, and the result is copied to the target.
        TValue v = TValue::Make(nullptr, t->Handle());
        KvDeserializeEx(TKvSerializeFormat::JSON, v.GetReferenceToRawData(), t, Utf8(FText));
        Target() = v;
        break;
      }
      case rtkClass: {
        TObject* o = KvCreateFrom(TKvSerializeFormat::JSON, Utf8(FText));
        if (o) {
          // The target holds just the pointer, so the new object is also entered in the list of
          // objects created by the read.
          FCreatedObjs->Add(o);
          Target() = TValue::From(o);
        }
        break;
      }
      case rtkEnumeration:
      case rtkSet: {
        std::unique_ptr<TKvJSONDocument, void (*)(TKvJSONDocument*)> d(TKvJSONDocument::CreateFromJSON(FText),
                                                                       [](TKvJSONDocument* x) { x->Free(); });
        // The number is enough to restore the value, and asString is not consulted. Without asInt
        // the target keeps what it had.
        if (TKvJSONMember* m = d->FindMember(u"asInt")) {
          const Int64 n = m->GetAsLargeInt();
          if (t->TypeKind() == rtkEnumeration)
            Target() = TValue::FromOrdinal(t->Handle(), n);
          else
            Target() = ToType(TValue::From(n), t->Handle(), true);
        }
        break;
      }
      default:
        break;
    }
  }
  // An array has no value to give: the member keeps its own.
  EndChild();
}

// ---------------------------------------------------------------------------
// Registrations

void KvRegisterJSONSerializers() {
  const auto F = TKvSerializeFormat::JSON;
  KvRegisterSerializer(F, PTypeInfo(nullptr), TKvJSONSerializer::StaticClass(), TKvJSONDeserializer::StaticClass());
  KvRegisterSerializer(F, TStrings::StaticClass(), TKvJSONStringsSerializer::StaticClass(),
                       TKvJSONStringsDeserializer::StaticClass());
  KvRegisterSerializer(F, TComponent::StaticClass(), TKvJSONComponentSerializer::StaticClass(),
                       TKvJSONComponentDeserializer::StaticClass());
  // TStream itself gets a writer alone. Reading is set up for the two memory stream classes below.
  KvRegisterSerializer(F, TStream::StaticClass(), TKvJSONStreamSerializer::StaticClass(), nullptr);
  KvRegisterSerializer(F, TMemoryStream::StaticClass(), TKvJSONStreamSerializer::StaticClass(),
                       TKvJSONStreamDeserializer::StaticClass());
  KvRegisterSerializer(F, TKvMemoryStream::StaticClass(), TKvJSONStreamSerializer::StaticClass(),
                       TKvJSONStreamDeserializer::StaticClass());
  // A nil document member is made of its own type (see ReadClassName).
  RegisterClass(TKvJSONDocument::StaticClass());
  KvRegisterSerializer(F, TKvJSONDocument::StaticClass(), TKvJSONDocSerializer::StaticClass(),
                       TKvJSONDocDeserializer::StaticClass());
  // The general class does the writing, but reading needs its own class, since a TValue does not
  // say which type to expect and the text has to decide.
  KvRegisterSerializer(F, TypeInfo<TValue>(), TKvJSONSerializer::StaticClass(),
                       TKvJSONValueDeserializer::StaticClass());
  // Runs over the same table that the reading and writing code uses, so a row added to XsTable is
  // registered without a change here.
  for (const TXsOps& o : XsTable())
    KvRegisterSerializer(F, o.Type, TKvJSONXsSerializer::StaticClass(), TKvJSONXsDeserializer::StaticClass());
}

}  // namespace Korvane
