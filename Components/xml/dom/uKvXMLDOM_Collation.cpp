// Collations over ICU's root-locale collator, the invariant-locale
// comparison of this platform.
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <memory>

#include "uKvXMLDOM.h"

namespace Korvane {

namespace {

constinit const TKvXPathCollationCodepoint cCodepoint;
constinit const TKvXPathCollationASCIICI cASCIICI;

struct TCollatorCloser {
  void operator()(UCollator* ACollator) const { ucol_close(ACollator); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

// The root collator at tertiary strength (case counts) or secondary
// strength (case ignored). ucol_strcoll on a shared collator is thread-safe.
const UCollator* RootCollator(bool AIgnoreCase) {
  static const auto LOpen = [](UColAttributeValue AStrength) {
    UErrorCode LStatus = U_ZERO_ERROR;
    TCollatorPtr LCollator(ucol_open("", &LStatus));
    if (U_FAILURE(LStatus)) throw Exception(u"Failed to open the root collation: " + AsciiToString(u_errorName(LStatus)));
    ucol_setStrength(LCollator.get(), AStrength);
    return LCollator;
  };
  static const TCollatorPtr LCaseSensitive = LOpen(UCOL_TERTIARY);
  static const TCollatorPtr LCaseInsensitive = LOpen(UCOL_SECONDARY);
  return AIgnoreCase ? LCaseInsensitive.get() : LCaseSensitive.get();
}

Integer Sign(int AValue) { return AValue < 0 ? -1 : AValue > 0 ? 1
                                                               : 0; }

Integer Collate(const String& AValue1, const String& AValue2, bool AIgnoreCase) {
  UCollationResult r =
      ucol_strcoll(RootCollator(AIgnoreCase), reinterpret_cast<const UChar*>(AValue1.data()),
                   static_cast<int32_t>(AValue1.size()), reinterpret_cast<const UChar*>(AValue2.data()),
                   static_cast<int32_t>(AValue2.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1
                                                 : 0;
}

Integer FindPos(const String& ASubStr, const String& AStr) {
  if (ASubStr.empty()) return 0;
  size_t p = AStr.find(ASubStr);
  return p == String::npos ? 0 : static_cast<Integer>(p) + 1;
}

String LowerAsciiOnly(String AValue) {
  for (Char& c : AValue)
    if (c >= u'A' && c <= u'Z') c = static_cast<Char>(c + 32);
  return AValue;
}

}  // namespace

TKvXPathCollationClass TKvXPathCollationCodepoint::StaticClass() { return &cCodepoint; }
TKvXPathCollationClass TKvXPathCollationASCIICI::StaticClass() { return &cASCIICI; }

Integer TKvXPathCollationCodepoint::Compare(const String& AValue1, const String& AValue2) const {
  if (AValue1 == AValue2) return 0;
  // The collator deems some different texts equal (ignorable characters,
  // canonical equivalents); only identical texts are the same here.
  Integer r = Collate(AValue1, AValue2, false);
  return r != 0 ? r : Sign(AValue1.compare(AValue2));
}

Integer TKvXPathCollationCodepoint::Pos(const String& ASubStr, const String& AStr) const {
  return FindPos(ASubStr, AStr);
}

Integer TKvXPathCollationASCIICI::Compare(const String& AValue1, const String& AValue2) const {
  if (AValue1 == AValue2) return 0;
  Integer r = Collate(AValue1, AValue2, true);
  if (r != 0) return r;
  // Equal at secondary strength: the same ignoring case only when case
  // folding makes them the same.
  UErrorCode LStatus = U_ZERO_ERROR;
  int32_t LFolded = u_strCaseCompare(reinterpret_cast<const UChar*>(AValue1.data()),
                                     static_cast<int32_t>(AValue1.size()),
                                     reinterpret_cast<const UChar*>(AValue2.data()),
                                     static_cast<int32_t>(AValue2.size()), U_FOLD_CASE_DEFAULT, &LStatus);
  if (U_FAILURE(LStatus)) return Sign(AValue1.compare(AValue2));
  return Sign(LFolded);
}

bool TKvXPathCollationASCIICI::IsSame(const String& AValue1, const String& AValue2) const {
  if (AValue1.size() != AValue2.size()) {
    // Texts of different lengths are equal only through ignorable
    // characters or case folding beyond ASCII.
    bool LAscii = true;
    for (const String* s : {&AValue1, &AValue2})
      for (Char c : *s)
        if (c < 0x20 || c >= 0x7F) LAscii = false;
    if (LAscii) return false;
    return Compare(AValue1, AValue2) == 0;
  }
  // Printable ASCII is equal ignoring case exactly when A to Z fold alike.
  for (size_t i = 0; i < AValue1.size(); ++i) {
    Char a = AValue1[i], b = AValue2[i];
    if (a < 0x20 || a >= 0x7F || b < 0x20 || b >= 0x7F) return Compare(AValue1, AValue2) == 0;
    if (a != b && ((a | 0x20) != (b | 0x20) || (a | 0x20) < u'a' || (a | 0x20) > u'z')) {
      // A difference: decided unless a later unit is outside printable ASCII.
      for (size_t j = i + 1; j < AValue1.size(); ++j)
        if (AValue1[j] < 0x20 || AValue1[j] >= 0x7F || AValue2[j] < 0x20 || AValue2[j] >= 0x7F)
          return Compare(AValue1, AValue2) == 0;
      return false;
    }
  }
  return true;
}

Integer TKvXPathCollationASCIICI::Pos(const String& ASubStr, const String& AStr) const {
  return FindPos(LowerAsciiOnly(ASubStr), LowerAsciiOnly(AStr));
}

TKvXPathCollationClass DefaultXPathCollation = &cASCIICI;
TKvDOMSelectMatchOption DefaultSelectMatchOption = soQualifiedName;
TKvDOMSelectCheckOption DefaultSelectCheckOption = coRaise;
bool DefaultPreserveCase = false;

}  // namespace Korvane
