/*
 * Keeps one value together with its type description and converts it on request. FType is null for
 * an empty value; otherwise the payload lies in the inline buffer or in a heap block owned by
 * FHeap, and the type's Ops construct, copy, move, assign and destroy it. Construction runs
 * through Allocate, which hands out raw storage, and then sets FType; Release undoes both.
 * Conversions meet in TryCast, which reads the payload through the As methods or the type's own
 * readers, and Cast turns its false into an invalid cast error. The As methods do little
 * converting: they accept the kinds that fit, give a zero, null or empty result for an empty
 * value, and raise for the rest.
 */
#include "RtlValue.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "RtlRtti.h"

namespace Korvane {

namespace {

// Shared by Allocate and Release, because aligned operator new must be paired with an operator
// delete given the same alignment.
constexpr std::align_val_t KHeapAlign{16};

bool IsStringKind(TTypeKind k) { return k == tkUString || k == tkWString || k == tkLString; }
bool IsCharKind(TTypeKind k) { return k == tkChar || k == tkWChar; }
// Enumerations and characters are left out, so TryCast refuses to turn them into numbers or
// numbers into them.
bool IsIntegerKind(TTypeKind k) { return k == tkInteger || k == tkInt64; }

// The cast is unchecked: test the type's kind before calling this or AsFloatType.
const TRttiOrdinalType* AsOrdinalType(PTypeInfo t) { return static_cast<const TRttiOrdinalType*>(t); }
const TRttiFloatType* AsFloatType(PTypeInfo t) { return static_cast<const TRttiFloatType*>(t); }

// Byte strings become text by their code page, through the platform's codec.
String BytesToString(const RawByteString& s) { return RtlDecodeBytes(s); }

// A target without a code page of its own gets UTF-8 bytes labelled as UTF-8, so that
// BytesToString can decode them again.
RawByteString StringToBytes(const String& s, Word ACodePage) {
  if (ACodePage == CP_NONE) return RawByteString(StringToUtf8(s), CP_UTF8);
  return RtlEncodeString(s, ACodePage);
}

String FloatText(Extended v) { return FloatToStr(v); }

// Sixteen upper-case hex digits, zero-padded: address 0x1F gives 000000000000001F. With the
// terminator that takes 17 of the 32 bytes.
String PointerText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return AsciiToString(buf);
}

}  // namespace

TValue::TValue(const TValue& AOther) {
  if (!AOther.FType) return;
  // Allocate returns raw storage, so the payload is built with Copy; Assign is for a destination
  // that already holds a live value.
  void* p = Allocate(AOther.FType);
  AOther.FType->Ops().Copy(p, AOther.Data());
  FType = AOther.FType;
}

TValue::TValue(TValue&& AOther) noexcept {
  if (!AOther.FType) return;
  // A heap payload changes owner by pointer alone. The source must lose both fields, or its
  // destructor would destroy and free the block a second time.
  if (AOther.FHeap) {
    FHeap = AOther.FHeap;
    FType = AOther.FType;
    AOther.FHeap = nullptr;
    AOther.FType = nullptr;
    return;
  }
  // An inline payload cannot be handed over by pointer, so it is moved across; Release then
  // destroys what is left in the source. Either way the source ends up empty.
  AOther.FType->Ops().Move(FInline, AOther.FInline);
  FType = AOther.FType;
  AOther.Release();
}

TValue& TValue::operator=(const TValue& AOther) {
  if (this != &AOther) {
    // The copy is complete before the old payload goes, so a copy that throws leaves this value as
    // it was, and AOther may even lie inside the payload being replaced.
    TValue LCopy(AOther);
    *this = std::move(LCopy);
  }
  return *this;
}

TValue& TValue::operator=(TValue&& AOther) noexcept {
  if (this != &AOther) {
    Release();
    // After Release this object is empty and owns nothing, so the move constructor can be run
    // again in place.
    new (this) TValue(std::move(AOther));
  }
  return *this;
}

TValue::~TValue() { Release(); }

void TValue::Release() {
  // The payload must be destroyed before its block is freed. Clearing both fields makes a second
  // call harmless, and a block that was allocated but never given a type is freed without a
  // destructor call.
  if (FType) FType->Ops().Destroy(Data());
  FType = nullptr;
  if (FHeap) ::operator delete(FHeap, KHeapAlign);
  FHeap = nullptr;
}

// Empties the value and returns storage for AType without building anything there. FType stays
// null; the caller sets it once the payload exists.
void* TValue::Allocate(PTypeInfo AType) {
  Release();
  const TKvTypeOps& ops = AType->Ops();
  if (ops.Size <= KInlineSize && ops.Align <= 16) return FInline;
  FHeap = ::operator new(ops.Size, KHeapAlign);
  return FHeap;
}

const TValue& TValue::Empty() {
  static const TValue LEmpty{};
  return LEmpty;
}

// A null AType gives an empty value; a null ASource gives the type's default-constructed value,
// which callers then overwrite through Data().
TValue TValue::Make(const void* ASource, PTypeInfo AType) {
  TValue r;
  if (!AType) return r;
  void* p = r.Allocate(AType);
  if (ASource)
    AType->Ops().Copy(p, ASource);
  else
    AType->Ops().Construct(p);
  // Set last: if Copy or Construct throws, the destructor of r finds no type, so it frees any
  // block but does not destroy a payload that was never built.
  r.FType = AType;
  return r;
}

// A null pointer becomes an empty string, which is a value of type String and not an empty TValue.
TValue TValue::From(const char16_t* AText) { return From<String>(String(AText ? AText : u"")); }

TValue TValue::FromOrdinal(PTypeInfo AType, Int64 AValue) {
  if (!AType || !AType->IsOrdinal()) KvRtti::RaiseInvalidCast();
  TValue r = Make(nullptr, AType);
  static_cast<const TRttiOrdinalType*>(AType)->WriteOrdinal(r.Data(), AValue);
  return r;
}

TValue TValue::FromVariant(const Variant& AValue) { return From<Variant>(AValue); }

// Answers tkUnknown for an empty value, so the array methods below can compare kinds without a
// null test, and raise on an empty value.
TTypeKind TValue::Kind() const { return FType ? FType->TypeKind() : tkUnknown; }

// Uses Assign, so ADest must already hold a live value of the held type. An empty value leaves
// ADest untouched.
void TValue::ExtractRawData(void* ADest) const {
  if (FType) FType->Ops().Assign(ADest, Data());
}

bool TValue::IsOrdinal() const { return FType && FType->IsOrdinal(); }

// Answers false where no conversion applies and leaves ADest as it was. The order of the early
// tests matters: same type, then empty source, then wrapping into a TValue, then Variant, then the
// pairs of kinds.
bool TValue::TryCast(PTypeInfo ATarget, TValue& ADest) const {
  if (!ATarget) return false;
  if (FType == ATarget) {
    ADest = *this;
    return true;
  }
  // An empty value casts to every target type as that type's default, in line with the As methods,
  // which read it as zero, null or empty.
  if (!FType) {
    ADest = Make(nullptr, ATarget);
    return true;
  }
  if (ATarget == ::Korvane::TypeInfo<TValue>()) {
    ADest = From<TValue>(*this);
    return true;
  }
  TTypeKind sk = FType->TypeKind(), tk = ATarget->TypeKind();
  if (tk == tkVariant) {
    // AsVariant raises for kinds that have no Variant form, such as objects and sets; here that
    // means only that the cast fails.
    try {
      ADest = From<Variant>(AsVariant());
      return true;
    } catch (const EInvalidCast&) {
      return false;
    }
  }
  // The result is built aside and moved to ADest at the end, so the failing returns below drop a
  // half-made r and nothing else.
  TValue r = Make(nullptr, ATarget);
  void* d = r.Data();
  if (IsIntegerKind(sk) && IsIntegerKind(tk)) {
    const TRttiOrdinalType* s = AsOrdinalType(FType);
    const TRttiOrdinalType* t = AsOrdinalType(ATarget);
    Int64 v = s->ReadOrdinal(Data());
    // The source's signedness goes along because v is only 64 bits: the UInt64
    // 18446744073709551615 reads as -1 and could not otherwise be told from a real -1.
    if (!t->InRange(v, s->IsUnsigned())) return false;
    t->WriteOrdinal(d, v);
  } else if (IsIntegerKind(sk) && tk == tkFloat) {
    const TRttiOrdinalType* s = AsOrdinalType(FType);
    Int64 v = s->ReadOrdinal(Data());
    // An unsigned source is turned back into UInt64 first; otherwise values from 2^63 up would
    // become negative floats.
    AsFloatType(ATarget)->WriteFloat(d, s->IsUnsigned() ? Extended(static_cast<UInt64>(v)) : Extended(v));
  } else if (sk == tkFloat && tk == tkFloat) {
    AsFloatType(ATarget)->WriteFloat(d, AsFloatType(FType)->ReadFloat(Data()));
  } else if ((IsStringKind(sk) || IsCharKind(sk)) && IsStringKind(tk)) {
    String text = AsString();
    if (tk == tkLString)
      *static_cast<RawByteString*>(d) = StringToBytes(text, static_cast<const TRttiStringType*>(ATarget)->CodePage());
    else
      *static_cast<String*>(d) = std::move(text);
  } else if (sk == tkClass && tk == tkClass) {
    TObject* o = AsObject();
    // A null object passes for every class type; any other must descend from the target's class.
    if (o && !o->InheritsFrom(ATarget->AsInstance()->MetaclassType())) return false;
    *static_cast<TObject**>(d) = o;
  } else if (sk == tkInterface && tk == tkInterface) {
    IInterface* i = AsInterface();
    // A null interface skips the query and leaves the default that Make put in r.
    if (i) {
      void* q = nullptr;
      if (i->QueryInterface(static_cast<const TRttiInterfaceType*>(ATarget)->GUID(), &q) != S_OK || !q) return false;
      // q has the target's C++ type; the value holds the object's IInterface.
      *static_cast<IInterface**>(d) = static_cast<const TRttiInterfaceType*>(ATarget)->ToInterface(q);  // counted
    }
  } else if (sk == tkClassRef && tk == tkClassRef) {
    *static_cast<TClass*>(d) = AsClass();
  } else if (sk == tkVariant && (IsIntegerKind(tk) || tk == tkFloat || IsStringKind(tk) ||
                                 (tk == tkEnumeration && static_cast<const TRttiEnumerationType*>(ATarget)->IsBoolean()))) {
    // A held Variant converts as the Variant itself converts; what it
    // cannot (Null to a number, text that is no number) is no cast.
    const Variant& v = *static_cast<const Variant*>(Data());
    // Only variant and conversion errors count as a failed cast; other exceptions go on to the
    // caller.
    try {
      if (IsIntegerKind(tk)) {
        const TRttiOrdinalType* t = AsOrdinalType(ATarget);
        // Unsigned values travel bit for bit, as ReadOrdinal gives them.
        Int64 x = t->IsUnsigned() ? static_cast<Int64>(v.AsUInt64()) : v.AsInt64();
        if (!t->InRange(x, t->IsUnsigned())) return false;
        t->WriteOrdinal(d, x);
      } else if (tk == tkFloat) {
        AsFloatType(ATarget)->WriteFloat(d, v.AsExtended());
      } else if (tk == tkEnumeration) {
        // The enclosing condition lets in Boolean enumerations only, so 1 and 0 are the values to
        // write.
        AsOrdinalType(ATarget)->WriteOrdinal(d, v.AsBoolean() ? 1 : 0);
      } else if (tk == tkLString) {
        *static_cast<RawByteString*>(d) =
            StringToBytes(v.AsString(), static_cast<const TRttiStringType*>(ATarget)->CodePage());
      } else {
        *static_cast<String*>(d) = v.AsString();
      }
    } catch (const EVariantError&) {
      return false;
    } catch (const EConvertError&) {
      return false;
    }
  } else {
    return false;
  }
  ADest = std::move(r);
  return true;
}

// The raising form of TryCast, for callers that treat a failed conversion as an error.
TValue TValue::Cast(PTypeInfo ATarget) const {
  TValue r;
  if (!TryCast(ATarget, r)) KvRtti::RaiseInvalidCast();
  return r;
}

Int64 TValue::AsOrdinal() const {
  if (!FType) return 0;
  if (FType->IsOrdinal()) return AsOrdinalType(FType)->ReadOrdinal(Data());
  // A set becomes a bit mask with element i at bit i: elements 0 and 3 give 1 + 8 = 9. The mask
  // covers elements 0 to 63, and element 63 makes the Int64 negative.
  if (FType->TypeKind() == tkSet) {
    const TSetBits& bits = *static_cast<const TSetBits*>(Data());
    UInt64 v = 0;
    for (size_t i = 0; i < 64; ++i)
      if (bits.test(i)) v |= UInt64(1) << i;
    return static_cast<Int64>(v);
  }
  KvRtti::RaiseInvalidCast();
}

Int64 TValue::AsInt64() const {
  if (!FType) return 0;
  // Narrower than AsOrdinal: just the two integer kinds are accepted, not everything that calls
  // itself ordinal, nor sets.
  if (!IsIntegerKind(FType->TypeKind())) KvRtti::RaiseInvalidCast();
  return AsOrdinalType(FType)->ReadOrdinal(Data());
}

UInt64 TValue::AsUInt64() const {
  if (!FType) return 0;
  if (!IsIntegerKind(FType->TypeKind())) KvRtti::RaiseInvalidCast();
  const TRttiOrdinalType* t = AsOrdinalType(FType);
  Int64 v = t->ReadOrdinal(Data());
  // The sign counts for signed types only. An Int64 of -1 raises, while a UInt64 of 2^63 or more
  // also reads as negative here and is returned intact by the cast below.
  if (!t->IsUnsigned() && v < 0) KvRtti::RaiseInvalidCast();
  return static_cast<UInt64>(v);
}

Integer TValue::AsInteger() const { return AsType<Integer>(); }

Extended TValue::AsExtended() const {
  if (!FType) return 0;
  if (FType->TypeKind() == tkFloat) return AsFloatType(FType)->ReadFloat(Data());
  if (IsIntegerKind(FType->TypeKind())) {
    const TRttiOrdinalType* t = AsOrdinalType(FType);
    Int64 v = t->ReadOrdinal(Data());
    return t->IsUnsigned() ? Extended(static_cast<UInt64>(v)) : Extended(v);
  }
  KvRtti::RaiseInvalidCast();
}

Currency TValue::AsCurrency() const { return Currency(AsExtended()); }

bool TValue::AsBoolean() const { return AsType<bool>(); }

String TValue::AsString() const {
  if (!FType) return String();
  switch (FType->TypeKind()) {
    case tkUString:
    case tkWString:
      return *static_cast<const String*>(Data());
    case tkLString:
      return BytesToString(*static_cast<const RawByteString*>(Data()));
    case tkWChar:
      return String(1, *static_cast<const char16_t*>(Data()));
    case tkChar:
      // Read as an unsigned byte so that it widens without a sign: 0xE9 becomes U+00E9, not
      // U+FFE9. No code page is applied, unlike for byte strings.
      return String(1, static_cast<Char>(*static_cast<const uint8_t*>(Data())));
    default:
      KvRtti::RaiseInvalidCast();
  }
}

TObject* TValue::AsObject() const {
  if (!FType) return nullptr;
  if (FType->TypeKind() != tkClass) KvRtti::RaiseInvalidCast();
  return *static_cast<TObject* const*>(Data());
}

TClass TValue::AsClass() const {
  if (!FType) return nullptr;
  if (FType->TypeKind() != tkClassRef) KvRtti::RaiseInvalidCast();
  return *static_cast<const TClass*>(Data());
}

// Returns the held pointer without adding a reference, so it is good only while something, such as
// this value, keeps the interface alive.
IInterface* TValue::AsInterface() const {
  if (!FType) return nullptr;
  if (FType->TypeKind() != tkInterface) KvRtti::RaiseInvalidCast();
  return *static_cast<IInterface* const*>(Data());
}

Variant TValue::AsVariant() const {
  if (!FType) return Variant();
  const void* p = Data();
  switch (FType->TypeKind()) {
    case tkVariant:
      return *static_cast<const Variant*>(p);
    case tkInteger:
    case tkInt64: {
      const TRttiOrdinalType* t = AsOrdinalType(FType);
      Int64 v = t->ReadOrdinal(p);
      // Each width and sign gets its own Variant constructor, so a byte stays a byte in the
      // Variant instead of widening to 64 bits.
      switch (t->OrdType()) {
        case otSByte:
          return Variant(static_cast<int8_t>(v));
        case otUByte:
          return Variant(static_cast<uint8_t>(v));
        case otSWord:
          return Variant(static_cast<int16_t>(v));
        case otUWord:
          return Variant(static_cast<uint16_t>(v));
        case otSLong:
          return Variant(static_cast<int32_t>(v));
        case otULong:
          return Variant(static_cast<uint32_t>(v));
        case otSQWord:
          return Variant(static_cast<long long>(v));
        case otUQWord:
          return Variant(static_cast<unsigned long long>(v));
      }
      break;
    }
    case tkEnumeration: {
      const auto* e = static_cast<const TRttiEnumerationType*>(FType);
      if (e->IsBoolean()) return Variant(*static_cast<const bool*>(p));
      // Enumerations other than Boolean travel as their 32-bit ordinal; the type and the element
      // name do not go with it.
      return Variant(static_cast<int32_t>(e->ReadOrdinal(p)));
    }
    case tkFloat: {
      const TRttiFloatType* t = AsFloatType(FType);
      // Date types have the float kind too, so they are picked out by identity before the switch,
      // which would make plain numbers of them. All three arrive as TDateTime.
      if (FType == ::Korvane::TypeInfo<TDateTime>() || FType == ::Korvane::TypeInfo<TDate>() || FType == ::Korvane::TypeInfo<TTime>())
        return Variant(TDateTime(static_cast<double>(t->ReadFloat(p))));
      switch (t->FloatType()) {
        case ftSingle:
          return Variant(static_cast<float>(t->ReadFloat(p)));
        case ftCurr:
          // Taken straight from storage, so the amount does not pass through Extended.
          return Variant(*static_cast<const Currency*>(p));
        case ftExtended:
          return Variant(t->ReadFloat(p));
        default:
          return Variant(static_cast<double>(t->ReadFloat(p)));
      }
    }
    case tkChar:
    case tkWChar:
    case tkUString:
    case tkWString:
      return Variant(AsString());
    case tkLString:
      return Variant(*static_cast<const RawByteString*>(p));
    case tkInterface:
      return Variant(AsInterface());
    case tkRecord:
      // A nested TValue answers for its content, level by level, until something else is held.
      if (FType == ::Korvane::TypeInfo<TValue>()) return static_cast<const TValue*>(p)->AsVariant();
      break;
    default:
      break;
  }
  KvRtti::RaiseInvalidCast();
}

// Takes off one layer only. The reference points into this value's own storage or to the value
// itself, so it lasts no longer than the payload.
const TValue& TValue::Unwrap() const {
  if (FType && FType == ::Korvane::TypeInfo<TValue>()) return *static_cast<const TValue*>(Data());
  return *this;
}

// Text for display, which does not raise for kinds it cannot spell out but names them in
// parentheses. Strings and characters come back as they are.
String TValue::ToString() const {
  if (!FType) return u"(empty)";
  const void* p = Data();
  switch (FType->TypeKind()) {
    case tkInteger:
    case tkInt64: {
      const TRttiOrdinalType* t = AsOrdinalType(FType);
      Int64 v = t->ReadOrdinal(p);
      // IntToStr would print the upper half of UInt64 as negative numbers; 2^63 has to read
      // 9223372036854775808.
      if (t->IsUnsigned()) return AsciiToString(std::to_string(static_cast<UInt64>(v)));
      return IntToStr(v);
    }
    case tkEnumeration: {
      const auto* e = static_cast<const TRttiEnumerationType*>(FType);
      return e->GetEnumName(e->ReadOrdinal(p));
    }
    case tkSet:
      return SetToString(FType, p, true);
    case tkFloat:
      return FloatText(AsFloatType(FType)->ReadFloat(p));
    case tkChar:
    case tkWChar:
    case tkUString:
    case tkWString:
    case tkLString:
      return AsString();
    case tkClass: {
      TObject* o = AsObject();
      // ClassName is called on the object itself, so a held pointer must still refer to a living
      // object. A null one reads like an empty value.
      return o ? u"(" + o->ClassName() + u" @ " + PointerText(o) + u")" : String(u"(empty)");
    }
    case tkClassRef: {
      TClass c = AsClass();
      return c ? u"(class '" + c->ClassName() + u"')" : String(u"(empty)");
    }
    case tkInterface:
      return u"(interface @ " + PointerText(AsInterface()) + u")";
    case tkRecord:
      if (FType == ::Korvane::TypeInfo<TValue>()) return static_cast<const TValue*>(p)->ToString();
      return u"(record)";
    case tkMRecord:
      return u"(record)";
    case tkDynArray:
      return u"(dynamic array)";
    case tkArray:
      return u"(array)";
    case tkVariant:
      return u"(variant)";
    case tkMethod:
      return u"(method)";
    case tkPointer:
      return u"(pointer @ " + PointerText(*static_cast<void* const*>(p)) + u")";
    default:
      return u"(unknown)";
  }
}

bool TValue::IsArray() const { return Kind() == tkArray || Kind() == tkDynArray; }

Integer TValue::GetArrayLength() const {
  if (Kind() == tkDynArray) return static_cast<const TRttiDynamicArrayType*>(FType)->GetLength(Data());
  if (Kind() == tkArray) return static_cast<const TRttiArrayType*>(FType)->TotalElementCount();
  KvRtti::RaiseInvalidCast();
}

TValue TValue::GetArrayElement(Integer AIndex) const {
  if (Kind() == tkDynArray) return static_cast<const TRttiDynamicArrayType*>(FType)->GetElement(Data(), AIndex);
  if (Kind() == tkArray) {
    const auto* a = static_cast<const TRttiArrayType*>(FType);
    // Make copies the element, so changing the result does not change the array.
    return Make(a->ElementAddress(const_cast<void*>(Data()), AIndex), a->ElementType());
  }
  KvRtti::RaiseInvalidCast();
}

void TValue::SetArrayElement(Integer AIndex, const TValue& AValue) {
  if (Kind() == tkDynArray) {
    static_cast<const TRttiDynamicArrayType*>(FType)->SetElement(Data(), AIndex, AValue);
    return;
  }
  if (Kind() == tkArray) {
    const auto* a = static_cast<const TRttiArrayType*>(FType);
    // Converted before the array is touched: a value that does not fit raises and leaves the
    // element alone. An empty value casts to the default and so resets the element.
    TValue v = AValue.Cast(a->ElementType());
    a->ElementType()->Ops().Assign(a->ElementAddress(Data(), AIndex), v.Data());
    return;
  }
  KvRtti::RaiseInvalidCast();
}

void TValue::SetArrayLength(Integer ALength) {
  // The length of a static array is part of its type, so only dynamic arrays can be resized.
  if (Kind() != tkDynArray) KvRtti::RaiseInvalidCast();
  static_cast<const TRttiDynamicArrayType*>(FType)->SetLength(Data(), ALength);
}

}  // namespace Korvane
