// Distinguished names in the comma-separated, backslash-escaped text form of
// LDAP and X.500 names.
#pragma once

#include <memory>
#include <vector>

#include "Rtl.h"

namespace Korvane {

struct TKvRDN {
  String FName;
  String FValue;

  TKvRDN() = default;
  TKvRDN(const String& AName, const String& AValue) : FName(AName), FValue(AValue) {}
  static TKvRDN Create(const String& AName, const String& AValue) { return TKvRDN(AName, AValue); }
};

// A list of relative names in the order of the text. Copies share the list:
// a name or value changed through one copy is seen by the others, while Add,
// Delete, + and parsing give a copy its own list. Index operations outside
// 0 to Count - 1 raise EArgumentOutOfRangeException.
class TKvDN {
 public:
  TKvDN() = default;
  // Parses the text; never fails on malformed text.
  TKvDN(const String& ADistinguishedName) { ParseDN(ADistinguishedName); }
  TKvDN(const Char* ADistinguishedName) : TKvDN(String(ADistinguishedName)) {}
  explicit TKvDN(TStrings* AStrings) { Load(AStrings); }
  static TKvDN Create(const String& ADistinguishedName) { return TKvDN(ADistinguishedName); }
  static TKvDN Create(TStrings* AStrings) { return TKvDN(AStrings); }
  static TKvDN GetEmpty() { return TKvDN(); }

  // Replaces the name with the one the text gives; answers the count.
  // Escapes: a backslash before a space or one of "#+,/;<=>\ takes that
  // character; before two hex digits of a value other than 0 the character
  // of that code (0 to 255); otherwise the two characters as they stand.
  // Double quotes quote a value (commas inside it are kept); values are not
  // trimmed, names are.
  Integer ParseDN(const String& ADistinguishedName);
  // The text form: Name=Value joined by ",", values escaped so that ParseDN
  // reads them back.
  String ToString() const;
  operator String() const { return ToString(); }

  // Same count and the same relative names in any order, each compared as
  // Name=Value without regard to case.
  friend bool operator==(const TKvDN& A, const TKvDN& B);
  friend TKvDN operator+(const TKvDN& A, const TKvRDN& B);

  Integer Count() const { return FData ? static_cast<Integer>(FData->size()) : 0; }
  String GetName(Integer AIndex) const { return At(AIndex).FName; }
  String GetValue(Integer AIndex) const { return At(AIndex).FValue; }
  void SetName(Integer AIndex, const String& AValue) { At(AIndex).FName = AValue; }
  void SetValue(Integer AIndex, const String& AValue) { At(AIndex).FValue = AValue; }

  // The values of the DC-like names joined by "." (a domain).
  String GetValueFromName(const String& AName) const { return ValuesFromName(AName, u'.'); }
  // The values of every relative name whose name equals AName without regard
  // to case, in order, joined by ASeperator.
  String ValuesFromName(const String& AName, Char ASeperator) const;
  // Answers the new count.
  Integer Add(const String& AName, const String& AValue);
  // Answers the count that remains.
  Integer Delete(Integer AIdx);
  // Adds a line Name=Value for each relative name, unescaped.
  void Save(TStrings* AStrings) const;
  // Clears the name, then adds each line's name and value (split at the
  // list's name-value separator), both trimmed.
  void Load(TStrings* AStrings);
  // Name=Value joined by ADelimeter, unescaped.
  String Text(const String& ADelimeter) const;

 private:
  TKvRDN& At(Integer AIndex) const;
  // Gives this value a list of its own, a copy of the shared one.
  std::vector<TKvRDN>& Detach();

  std::shared_ptr<std::vector<TKvRDN>> FData;
};

}  // namespace Korvane
