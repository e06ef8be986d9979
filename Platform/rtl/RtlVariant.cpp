// Temporary: storage only, until the conversions land.
#include "RtlVariant.h"

Variant::Variant(const Variant& AOther)
    : FType(AOther.FType), FInt(AOther.FInt), FText(AOther.FText), FBytes(AOther.FBytes), FArray(AOther.FArray) {}
Variant::Variant(Variant&& AOther) noexcept
    : FType(AOther.FType), FInt(AOther.FInt), FText(std::move(AOther.FText)), FBytes(std::move(AOther.FBytes)),
      FArray(std::move(AOther.FArray)) {
  AOther.FType = varEmpty;
}
Variant& Variant::operator=(const Variant& AOther) {
  if (this != &AOther) {
    FType = AOther.FType;
    FInt = AOther.FInt;
    FText = AOther.FText;
    FBytes = AOther.FBytes;
    FArray = AOther.FArray;
  }
  return *this;
}
Variant& Variant::operator=(Variant&& AOther) noexcept {
  FType = AOther.FType;
  FInt = AOther.FInt;
  FText = std::move(AOther.FText);
  FBytes = std::move(AOther.FBytes);
  FArray = std::move(AOther.FArray);
  AOther.FType = varEmpty;
  return *this;
}
Variant::~Variant() = default;

// TEMPORARY, until the Variant conversions land: lets Format's "%s" of a
// Variant link. Remove when the real VarToStr is merged.
String VarToStr(const Variant&) { return String(); }
