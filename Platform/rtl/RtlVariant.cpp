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

// Temporary: the string kinds and Integer, until the conversions land.
Variant::Variant(int32_t AValue) : FType(varInteger), FInt(AValue) {}
Variant::Variant(const String& AValue) : FType(varUString), FInt(0), FText(AValue) {}
Variant::Variant(String&& AValue) : FType(varUString), FInt(0), FText(std::move(AValue)) {}
Variant::Variant(const char16_t* AValue) : FType(varUString), FInt(0), FText(AValue ? AValue : u"") {}
Variant::Variant(const RawByteString& AValue) : FType(varString), FInt(0), FBytes(AValue) {}
Variant Variant::OleStr(const String& AValue) {
  Variant v(AValue);
  v.FType = varOleStr;
  return v;
}
String Variant::AsString() const {
  if (FType == varString) return AsciiToString(FBytes.Bytes());
  return FText;
}
RawByteString Variant::AsAnsiString() const {
  if (FType == varString) return FBytes;
  return RawByteString(StringToUtf8(FText), CP_UTF8);
}
