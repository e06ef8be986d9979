// String lists of the class library, and the text routines they and the
// system's string utilities need: Unicode case mapping, character sets and
// StringReplace.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "RtlClasses.h"
#include "RtlRtti.h"  // class references answer their descriptions
#include "RtlComponents.h"
#include "RtlExceptions.h"
#include "RtlStreams.h"
#include "RtlString.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t SListIndexError[] = u"List index out of bounds (%d)";
inline constexpr char16_t SDuplicateString[] = u"String list does not allow duplicates";
inline constexpr char16_t SSortedListError[] = u"Operation not allowed on sorted list";

// ---------------------------------------------------------------------------
// Unicode case, one code point at a time (the platform's simple mappings:
// lengths never change, so "ß" stays "ß"). The locale plays no part.

String AnsiUpperCase(StringView S);
String AnsiLowerCase(StringView S);
// Compare without regard to case (simple case folding), in code point order.
int AnsiCompareText(StringView A, StringView B);
bool AnsiSameText(StringView A, StringView B);
// Case-sensitive order: without regard to case first, then by code unit, so
// equal means identical and "a" < "B" < "b".
int AnsiCompareStr(StringView A, StringView B);

// ---------------------------------------------------------------------------
// A set of single-byte characters (the class library's `set of AnsiChar`).
class TSysCharSet {
 public:
  constexpr TSysCharSet() = default;
  constexpr TSysCharSet(std::initializer_list<char> AChars) {
    for (char c : AChars) Include(static_cast<unsigned char>(c));
  }
  // All characters from AFirst to ALast.
  static constexpr TSysCharSet Range(unsigned char AFirst, unsigned char ALast) {
    TSysCharSet s;
    for (unsigned c = AFirst; c <= ALast; ++c) s.Include(static_cast<unsigned char>(c));
    return s;
  }
  constexpr bool Contains(unsigned char AChar) const { return (FBits[AChar >> 6] >> (AChar & 63)) & 1; }
  constexpr void Include(unsigned char AChar) { FBits[AChar >> 6] |= uint64_t(1) << (AChar & 63); }
  constexpr void Exclude(unsigned char AChar) { FBits[AChar >> 6] &= ~(uint64_t(1) << (AChar & 63)); }
  constexpr TSysCharSet operator+(const TSysCharSet& AOther) const {
    TSysCharSet s;
    for (int i = 0; i < 4; ++i) s.FBits[i] = FBits[i] | AOther.FBits[i];
    return s;
  }

 private:
  uint64_t FBits[4] = {};
};

// ---------------------------------------------------------------------------
// StringReplace

enum class TReplaceFlag : uint8_t { rfReplaceAll,
                                    rfIgnoreCase };
using enum TReplaceFlag;

class TReplaceFlags {
 public:
  constexpr TReplaceFlags() = default;
  constexpr TReplaceFlags(std::initializer_list<TReplaceFlag> AFlags) {
    for (TReplaceFlag f : AFlags) FBits |= uint8_t(1u << static_cast<unsigned>(f));
  }
  constexpr bool Contains(TReplaceFlag AFlag) const { return FBits & (1u << static_cast<unsigned>(AFlag)); }

 private:
  uint8_t FBits = 0;
};

// Replaces the first occurrence of AOldPattern (every one with rfReplaceAll);
// rfIgnoreCase compares with AnsiUpperCase. An empty pattern changes nothing.
String StringReplace(StringView S, StringView AOldPattern, StringView ANewPattern, TReplaceFlags AFlags);

// ---------------------------------------------------------------------------
// String lists

using TNotifyEvent = std::function<void(TObject* ASender)>;

enum class TDuplicates : uint8_t { dupIgnore,
                                   dupAccept,
                                   dupError };
using enum TDuplicates;

// A list of lines, each with an optional object.
//
// Text joins the lines with LineBreak, "\r\n" by default as on Windows, so
// that files and peers see what a Windows program writes; setting Text splits
// at CR, LF and CR LF alike (a LineBreak other than those: at LineBreak only). Files and streams are read as UTF-8, UTF-16LE or
// UTF-16BE by their byte-order mark; without one as UTF-8, or as Windows-1252
// (the system's default ANSI code page) when the bytes are not valid UTF-8,
// so nothing is lost. They are written as UTF-8, with a mark unless WriteBOM
// is turned off. Other code pages: TKvEncoding of kvcommon.
//
// Index errors raise EStringListError "List index out of bounds (%d)".
//
class TStrings : public TPersistent {
 public:
  KV_CLASS_OUT_OF_LINE(TStrings, TPersistent)

  virtual Integer Count() const = 0;
  String Strings(Integer AIndex) const { return Get(AIndex); }
  void SetStrings(Integer AIndex, const String& S) { Put(AIndex, S); }
  TObject* Objects(Integer AIndex) const { return GetObject(AIndex); }
  void SetObjects(Integer AIndex, TObject* AObject) { PutObject(AIndex, AObject); }

  virtual Integer Add(const String& S);
  virtual Integer AddObject(const String& S, TObject* AObject);
  virtual void Insert(Integer AIndex, const String& S) = 0;
  virtual void InsertObject(Integer AIndex, const String& S, TObject* AObject);
  virtual void Delete(Integer AIndex) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(Integer AIndex1, Integer AIndex2);
  virtual void Move(Integer ACurIndex, Integer ANewIndex);
  virtual void AddStrings(TStrings* AStrings);
  // Copies lines, objects and the text settings of another string list;
  // anything else raises EConvertError "Cannot assign a %s to a %s".
  void Assign(TPersistent* ASource) override;
  bool Equals(TStrings* AStrings) const;

  virtual Integer IndexOf(const String& S) const;
  Integer IndexOfName(const String& AName) const;
  Integer IndexOfObject(TObject* AObject) const;

  // Name=value lines. A line without the separator has an empty name and value.
  String Names(Integer AIndex) const;
  String ValueFromIndex(Integer AIndex) const;
  // An empty value deletes the line; a new name adds a line.
  void SetValueFromIndex(Integer AIndex, const String& AValue);
  String Values(const String& AName) const;
  void SetValues(const String& AName, const String& AValue);
  Char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(Char AValue) { FNameValueSeparator = AValue; }

  String Text() const;
  virtual void SetText(const String& AText);
  const String& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const String& AValue) { FLineBreak = AValue; }

  // Items joined by Delimiter; items holding the delimiter, the quote
  // character or (unless StrictDelimiter) characters up to the space are
  // quoted. Setting splits at the delimiter and, unless StrictDelimiter, at
  // runs of characters up to the space; quoted items are unquoted.
  String DelimitedText() const;
  void SetDelimitedText(const String& AText);
  // DelimitedText with "," and '"', not strict.
  String CommaText() const;
  void SetCommaText(const String& AText);
  Char Delimiter() const { return FDelimiter; }
  void SetDelimiter(Char AValue) { FDelimiter = AValue; }
  Char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(Char AValue) { FQuoteChar = AValue; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool AValue) { FStrictDelimiter = AValue; }

  // Case sensitivity of IndexOf, IndexOfName, Values and sorting (default off).
  bool CaseSensitive() const { return FCaseSensitive; }
  virtual void SetCaseSensitive(bool AValue) { FCaseSensitive = AValue; }

  // Nested; change notifications are held back until the outermost EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  Integer UpdateCount() const { return FUpdateCount; }

  void LoadFromFile(const String& AFileName);
  void SaveToFile(const String& AFileName);
  // From the stream's position to its end.
  virtual void LoadFromStream(TStream* AStream);
  void SaveToStream(TStream* AStream);
  bool WriteBOM() const { return FWriteBOM; }
  void SetWriteBOM(bool AValue) { FWriteBOM = AValue; }

 protected:
  virtual String Get(Integer AIndex) const = 0;
  // By default: replaces the line, keeping its object.
  virtual void Put(Integer AIndex, const String& S);
  virtual TObject* GetObject(Integer AIndex) const;
  virtual void PutObject(Integer AIndex, TObject* AObject);
  // Runs on the first BeginUpdate (true) and the last EndUpdate (false).
  virtual void SetUpdateState(bool AUpdating);
  virtual int CompareStrings(const String& S1, const String& S2) const;
  [[noreturn]] void Error(const char16_t* AMsg, Integer AData) const;

 private:
  String DelimitedTextWith(Char ADelimiter, Char AQuoteChar, bool AStrict) const;
  void SetDelimitedTextWith(const String& AText, Char ADelimiter, Char AQuoteChar, bool AStrict);

  Integer FUpdateCount = 0;
  String FLineBreak = u"\r\n";
  Char FNameValueSeparator = u'=';
  Char FDelimiter = u',';
  Char FQuoteChar = u'"';
  bool FStrictDelimiter = false;
  bool FCaseSensitive = false;
  bool FWriteBOM = true;
};

class TStringList;
// Negative, 0 or positive as the line at AIndex1 sorts before, with or after
// the line at AIndex2.
using TStringListSortCompare = std::function<Integer(TStringList* AList, Integer AIndex1, Integer AIndex2)>;

// Lines in an array. A sorted list keeps its order on Add and refuses Insert
// and assignment to a line; Duplicates says what adding an existing line does.
// With OwnsObjects the list frees the objects of lines it deletes, clears or
// replaces, and all of them when it is destroyed; Assign and AddStrings copy
// object pointers, so two owning lists must not share objects.
class TStringList : public TStrings {
 public:
  KV_CLASS_OUT_OF_LINE(TStringList, TStrings)
  TStringList() = default;
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  ~TStringList() override;

  Integer Count() const override { return static_cast<Integer>(FItems.size()); }
  Integer Add(const String& S) override;
  Integer AddObject(const String& S, TObject* AObject) override;
  void Insert(Integer AIndex, const String& S) override;
  void InsertObject(Integer AIndex, const String& S, TObject* AObject) override;
  void Delete(Integer AIndex) override;
  void Clear() override;
  void Exchange(Integer AIndex1, Integer AIndex2) override;
  void Move(Integer ACurIndex, Integer ANewIndex) override;
  void Assign(TPersistent* ASource) override;
  Integer IndexOf(const String& S) const override;

  // Binary search of a sorted list: true when S is there, AIndex its first
  // position, else where it would go. An unsorted list is searched in order
  // (AIndex is Count when S is missing).
  bool Find(const String& S, Integer& AIndex) const;
  // Stable; the comparison may be any function, it cannot break the list.
  // CustomSort leaves a sorted list in its own order.
  void Sort();
  virtual void CustomSort(TStringListSortCompare ACompare);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool AValue);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
  void SetCaseSensitive(bool AValue) override;
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  String Get(Integer AIndex) const override;
  void Put(Integer AIndex, const String& S) override;
  TObject* GetObject(Integer AIndex) const override;
  void PutObject(Integer AIndex, TObject* AObject) override;
  void SetUpdateState(bool AUpdating) override;
  virtual void Changed();
  virtual void Changing();
  virtual void InsertItem(Integer AIndex, const String& S, TObject* AObject);

 private:
  struct TItem {
    String FString;
    TObject* FObject = nullptr;
  };
  void CheckIndex(Integer AIndex) const;
  // Reorders by a comparison of positions in the current order.
  void SortBy(const std::function<int(Integer, Integer)>& ACompare);

  std::vector<TItem> FItems;
  TDuplicates FDuplicates = dupIgnore;
  bool FSorted = false;
  bool FOwnsObjects = false;
};

}  // namespace Korvane
