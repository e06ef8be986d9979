// Temporary: weak Variant constructors for TValue.AsVariant until the Variant
// unit defines them; its strong definitions replace these at link time.
// Delete this file once RtlVariant.cpp carries the constructors.
#include "RtlVariant.h"

// The attribute is GCC and Clang syntax. A second, ordinary definition of a constructor marked
// with it is no duplicate-symbol error.
#define KV_WEAK __attribute__((weak))

// True is stored as -1, every bit set, the form the header gives for Boolean in FInt.
KV_WEAK Variant::Variant(bool AValue) : FType(varBoolean), FInt(AValue ? -1 : 0) {}
KV_WEAK Variant::Variant(int8_t AValue) : FType(varShortInt), FInt(AValue) {}
KV_WEAK Variant::Variant(uint8_t AValue) : FType(varByte), FInt(AValue) {}
KV_WEAK Variant::Variant(int16_t AValue) : FType(varSmallint), FInt(AValue) {}
KV_WEAK Variant::Variant(uint16_t AValue) : FType(varWord), FInt(AValue) {}
KV_WEAK Variant::Variant(int32_t AValue) : FType(varInteger), FInt(AValue) {}
KV_WEAK Variant::Variant(uint32_t AValue) : FType(varLongWord), FInt(AValue) {}
KV_WEAK Variant::Variant(long long AValue) : FType(varInt64), FInt(AValue) {}
// Fills FUInt rather than FInt, so values above the signed 64-bit maximum stay unsigned.
KV_WEAK Variant::Variant(unsigned long long AValue) : FType(varUInt64), FUInt(AValue) {}
KV_WEAK Variant::Variant(float AValue) : FType(varSingle), FSingle(AValue) {}
KV_WEAK Variant::Variant(double AValue) : FType(varDouble), FDouble(AValue) {}
// There is no wider type code: precision and range beyond a double are lost here.
KV_WEAK Variant::Variant(long double AValue) : FType(varDouble), FDouble(static_cast<double>(AValue)) {}
// Scaled by 10000, so 1.5 is held as 15000.
KV_WEAK Variant::Variant(Currency AValue) : FType(varCurrency), FCurrency(AValue.Scaled()) {}
KV_WEAK Variant::Variant(TDateTime AValue) : FType(varDate), FDouble(AValue.Value) {}
// The text lives outside the union; zeroing FInt leaves the unused union with a defined value.
KV_WEAK Variant::Variant(const String& AValue) : FType(varUString), FInt(0), FText(AValue) {}
KV_WEAK Variant::Variant(String&& AValue) : FType(varUString), FInt(0), FText(std::move(AValue)) {}
KV_WEAK Variant::Variant(const RawByteString& AValue) : FType(varString), FInt(0), FBytes(AValue) {}
// The variant takes a reference count of its own. A nil pointer still gives varUnknown, not
// varEmpty.
KV_WEAK Variant::Variant(IInterface* AValue) : FType(varUnknown), FIntf(AValue) {
  if (FIntf) FIntf->_AddRef();
}
