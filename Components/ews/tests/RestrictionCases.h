// Restrictions of every kind with the XML each must write, shared by the
// unit tests and the stand-in's validation of the same XML inside a FindItem.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "uKvEWSTable.h"

namespace Korvane {

// Builds a table that pairs restriction objects with the XML text expected from them.
// KvRestrictionCases fills the table, and a row's Make creates its object only when called, with
// the component it is given. KvTestCompare and KvTestExists build the leaves that the And, Or and
// Not rows nest, and both start from KvTestRestriction. KvRestrictionText turns a finished
// restriction into the text to hold against the row's XML.
struct TRestrictionCase {
  const char* Name;
  std::function<TIntf<IKvEWSRestriction>(TComponent* ACreator)> Make;
  // A bare fragment: it uses the prefix t without declaring it, so a document that embeds it has
  // to bind that prefix to the types namespace.
  std::u16string XML;
  // The schema refuses it (an empty And or Or): never sent.
  bool Sendable = true;
};

// The result keeps the concrete type T, so a caller can still reach setters such as SetBitMask. It
// becomes an IKvEWSRestriction only when the caller returns it.
template <class T>
TIntf<T> KvTestRestriction(TComponent* ACreator) {
  auto* R = New<T>(ACreator, false);
  return TIntf<T>(R);
}

inline String KvRestrictionText(IKvEWSRestriction* R) {
  TKvStringStream* s = TKvStringStream::Create(1200, 16);
  try {
    R->SaveToStream(s);
  } catch (...) {
    // The stream is a plain pointer that nothing else frees, so a failed save has to release it
    // here. The bare throw then passes on the same exception.
    s->Free();
    throw;
  }
  // The text must be taken before the stream is freed; t holds it from then on.
  const String t = s->AsWidestring();
  s->Free();
  return t;
}

// Builds a field compared with a constant. The Variant's type shapes the constant's text: true is
// expected as "true" and Integer 42 as "42".
inline TIntf<IKvEWSRestriction> KvTestCompare(TComponent* C, const TKvEWSFieldDef& F, TKvEWSRestrictionOperator O,
                                              const Variant& V) {
  auto R = KvTestRestriction<TKvEWSRestrictionCompare>(C);
  R->SetFieldDef(F);
  R->SetOperator(O);
  R->SetValue(V);
  return R;
}

inline TIntf<IKvEWSRestriction> KvTestExists(TComponent* C, const TKvEWSFieldDef& F) {
  auto R = KvTestRestriction<TKvEWSRestrictionExists>(C);
  R->SetFieldDef(F);
  return R;
}

inline std::vector<TRestrictionCase> KvRestrictionCases() {
  using O = TKvEWSRestrictionOperator;
  // These fragments are spliced into the expected texts below, so their exact spacing, such as the
  // blank before the closing slash, counts in every row that uses them.
  const std::u16string Subject = u"<t:FieldURI FieldURI=\"item:Subject\" />";
  const std::u16string IsRead = u"<t:FieldURI FieldURI=\"message:IsRead\" />";
  // Gives the right-hand side of a comparison. V goes in unescaped, so pass only text that needs
  // no XML escaping. The Contains rows can't use this, because their Constant stands without the
  // FieldURIOrConstant wrapper.
  auto Const = [](const std::u16string& V) {
    return u"<t:FieldURIOrConstant><t:Constant Value=\"" + V + u"\" /></t:FieldURIOrConstant>";
  };
  std::vector<TRestrictionCase> L;
  L.push_back({"AndInAddedOrder",
               [](TComponent* C) {
                 auto R = KvTestRestriction<TKvEWSRestrictionAnd>(C);
                 R->AddRestriction(KvTestExists(C, FLD_ITEM_SUBJECT).get());
                 R->AddRestriction(KvTestExists(C, FLD_MESSAGE_ISREAD).get());
                 return TIntf<IKvEWSRestriction>(R);
               },
               u"<t:And><t:Exists>" + Subject + u"</t:Exists><t:Exists>" + IsRead + u"</t:Exists></t:And>"});
  // Adds the same two fields as the And row but the other way round. A writer that sorted its
  // children would fail one of the two rows.
  L.push_back({"OrInAddedOrder",
               [](TComponent* C) {
                 auto R = KvTestRestriction<TKvEWSRestrictionOr>(C);
                 R->AddRestriction(KvTestExists(C, FLD_MESSAGE_ISREAD).get());
                 R->AddRestriction(KvTestExists(C, FLD_ITEM_SUBJECT).get());
                 return TIntf<IKvEWSRestriction>(R);
               },
               u"<t:Or><t:Exists>" + IsRead + u"</t:Exists><t:Exists>" + Subject + u"</t:Exists></t:Or>"});
  // Nests three levels, Not over And over two comparisons, so the closing tags must come out in
  // reverse order. The comparisons also mix a string constant with a boolean one.
  L.push_back({"NotOfAndOfTwoComparisons",
               [](TComponent* C) {
                 auto A = KvTestRestriction<TKvEWSRestrictionAnd>(C);
                 A->AddRestriction(KvTestCompare(C, FLD_ITEM_SUBJECT, O::opIsEqualTo, Variant(String(u"a"))).get());
                 A->AddRestriction(KvTestCompare(C, FLD_MESSAGE_ISREAD, O::opIsNotEqualTo, Variant(true)).get());
                 auto N = KvTestRestriction<TKvEWSRestrictionNot>(C);
                 N->SetRestriction(A.get());
                 return TIntf<IKvEWSRestriction>(N);
               },
               u"<t:Not><t:And><t:IsEqualTo>" + Subject + Const(u"a") + u"</t:IsEqualTo><t:IsNotEqualTo>" + IsRead +
                   Const(u"true") + u"</t:IsNotEqualTo></t:And></t:Not>"});
  L.push_back({"Exists", [](TComponent* C) { return KvTestExists(C, FLD_ITEM_SUBJECT); },
               u"<t:Exists>" + Subject + u"</t:Exists>"});
  // Runs parallel to cOpNames, and the loop is bounded by this array alone. A new operator
  // therefore needs its name at the same position there. For i = 2 the row is IsGreaterThan, with
  // opIsGreaterThan and the tag t:IsGreaterThan.
  const std::pair<O, const char16_t*> LOps[] = {
      {O::opIsEqualTo, u"t:IsEqualTo"}, {O::opIsNotEqualTo, u"t:IsNotEqualTo"}, {O::opIsGreaterThan, u"t:IsGreaterThan"}, {O::opIsGreaterThanOrEqualTo, u"t:IsGreaterThanOrEqualTo"}, {O::opIsLessThan, u"t:IsLessThan"}, {O::opIsLessThanOrEqualTo, u"t:IsLessThanOrEqualTo"}};
  static const char* const cOpNames[] = {"IsEqualTo", "IsNotEqualTo", "IsGreaterThan",
                                         "IsGreaterThanOrEqualTo", "IsLessThan", "IsLessThanOrEqualTo"};
  for (size_t i = 0; i < std::size(LOps); ++i) {
    // Captured by value below, because Make runs after this function has returned and LOps is gone
    // by then.
    const O LOp = LOps[i].first;
    const std::u16string E = LOps[i].second;
    L.push_back({cOpNames[i],
                 [LOp](TComponent* C) { return KvTestCompare(C, FLD_ITEM_SIZE, LOp, Variant(Integer(42))); },
                 u"<" + E + u"><t:FieldURI FieldURI=\"item:Size\" />" + Const(u"42") + u"</" + E + u">"});
  }
  // The first field is the left operand and stands bare; the second goes inside
  // FieldURIOrConstant. Swapping the two setters would turn "sent later than received" into its
  // opposite.
  L.push_back({"CompareFields",
               [](TComponent* C) {
                 auto R = KvTestRestriction<TKvEWSRestrictionCompareFields>(C);
                 R->SetOperator(O::opIsGreaterThan);
                 R->SetFieldDef1(FLD_ITEM_DATETIMESENT);
                 R->SetFieldDef2(FLD_ITEM_DATETIMERECEIVED);
                 return TIntf<IKvEWSRestriction>(R);
               },
               u"<t:IsGreaterThan><t:FieldURI FieldURI=\"item:DateTimeSent\" /><t:FieldURIOrConstant><t:FieldURI "
               u"FieldURI=\"item:DateTimeReceived\" /></t:FieldURIOrConstant></t:IsGreaterThan>"});
  // The mask is expected in decimal, while the property tag beside it is in hexadecimal.
  L.push_back({"ExcludesExtended",
               [](TComponent* C) {
                 auto R = KvTestRestriction<TKvEWSRestrictionBitMask>(C);
                 R->SetFieldDef(MFLD_MESSAGE_FLAGS);
                 R->SetBitMask(0x8);
                 return TIntf<IKvEWSRestriction>(R);
               },
               u"<t:Excludes><t:ExtendedFieldURI PropertyTag=\"0x0E07\" PropertyType=\"Integer\" /><t:Bitmask "
               u"Value=\"8\" /></t:Excludes>"});
  L.push_back({"ExcludesBit31",
               [](TComponent* C) {
                 auto R = KvTestRestriction<TKvEWSRestrictionBitMask>(C);
                 R->SetFieldDef(MFLD_MESSAGE_FLAGS);
                 // 0x80000000 is 2147483648, one more than a signed 32-bit integer can hold. A
                 // writer that went through a signed type would give -2147483648 instead.
                 R->SetBitMask(0x80000000u);
                 return TIntf<IKvEWSRestriction>(R);
               },
               u"<t:Excludes><t:ExtendedFieldURI PropertyTag=\"0x0E07\" PropertyType=\"Integer\" /><t:Bitmask "
               u"Value=\"2147483648\" /></t:Excludes>"});
  // Sets neither mode nor comparison, so the expected attributes FullString and IgnoreCase are the
  // defaults of a new object.
  L.push_back({"ContainsNew",
               [](TComponent* C) {
                 auto R = KvTestRestriction<TKvEWSRestrictionContent>(C);
                 R->SetFieldDef(FLD_ITEM_SUBJECT);
                 R->SetValue(u"report");
                 return TIntf<IKvEWSRestriction>(R);
               },
               u"<t:Contains ContainmentMode=\"FullString\" ContainmentComparison=\"IgnoreCase\">" + Subject +
                   u"<t:Constant Value=\"report\" /></t:Contains>"});
  // The value holds the five characters that XML has predefined entities for, and each must come
  // out escaped inside the attribute. The pager field also needs IndexedFieldURI with a
  // FieldIndex, where the subject has a plain FieldURI.
  L.push_back({"ContainsSubstringExactIndexed",
               [](TComponent* C) {
                 auto R = KvTestRestriction<TKvEWSRestrictionContent>(C);
                 R->SetFieldDef(FLD_CONTACTS_PHONENUMBER_PAGER);
                 R->SetContainmentMode(TKvEWSContainmentMode::cmSubstring);
                 R->SetContainmentComparison(TKvEWSContainmentComparison::ccIgnoreCaseAndNonSpacingCharacters);
                 R->SetValue(u"<\"'&>");
                 return TIntf<IKvEWSRestriction>(R);
               },
               u"<t:Contains ContainmentMode=\"Substring\" "
               u"ContainmentComparison=\"IgnoreCaseAndNonSpacingCharacters\"><t:IndexedFieldURI "
               u"FieldURI=\"contacts:PhoneNumber\" FieldIndex=\"Pager\" /><t:Constant "
               u"Value=\"&lt;&quot;&apos;&amp;&gt;\" /></t:Contains>"});
  // An And without children is expected as a start and an end tag, not as one self-closing tag.
  L.push_back({"EmptyAnd", [](TComponent* C) { return TIntf<IKvEWSRestriction>(KvTestRestriction<TKvEWSRestrictionAnd>(C)); },
               u"<t:And></t:And>", false});
  L.push_back({"EmptyOr", [](TComponent* C) { return TIntf<IKvEWSRestriction>(KvTestRestriction<TKvEWSRestrictionOr>(C)); },
               u"<t:Or></t:Or>", false});
  return L;
}

}  // namespace Korvane
