/*
 * Checks TStringList and the text routines around it: indexing, splitting and joining text,
 * quoting, name and value pairs, sorting, object ownership, change events, copying and loading
 * from bytes. Lines turns a list into a vector so that a whole state is compared at once, and
 * ExpectRaises checks an exception's type and exact message. Many tests run their steps on one
 * list, so later expectations depend on the settings and lines that earlier steps left behind.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Rtl.h"

using namespace Korvane;

namespace {

std::vector<String> Lines(const TStrings& AList) {
  std::vector<String> r;
  for (Integer i = 0; i < AList.Count(); ++i) r.push_back(AList.Strings(i));
  return r;
}

std::string Bytes(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// The caller owns the stream and must release it with Free. It is rewound so that a load starts at
// the first byte.
TMemoryStream* StreamOf(const std::string& ABytes) {
  auto* s = New<TMemoryStream>();
  s->WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
  s->SetPosition(0);
  return s;
}

// Counts its own destructions, so ownership faults show as wrong counts
// (and double frees as ASan reports).
class TTracked : public TObject {
 public:
  explicit TTracked(int& ACounter) : FCounter(ACounter) {}
  ~TTracked() override { ++FCounter; }

 private:
  int& FCounter;
};

// An exception of an unrelated type is not caught here; it leaves the function and fails the test
// as a whole.
template <class E>
void ExpectRaises(const std::function<void()>& AAction, const String& AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "nothing raised";
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), AMessage);
  }
}

TEST(StringList, IndexErrorsNameTheIndex) {
  TStringList list;
  list.Add(u"a");
  list.Add(u"b");
  ExpectRaises<EStringListError>([&] { list.Strings(2); }, u"List index out of bounds (2)");
  ExpectRaises<EStringListError>([&] { list.Strings(-1); }, u"List index out of bounds (-1)");
  ExpectRaises<EStringListError>([&] { list.Delete(5); }, u"List index out of bounds (5)");
  ExpectRaises<EStringListError>([&] { list.Insert(3, u"x"); }, u"List index out of bounds (3)");
  ExpectRaises<EStringListError>([&] { list.Objects(2); }, u"List index out of bounds (2)");
  ExpectRaises<EStringListError>([&] { list.SetStrings(2, u"x"); }, u"List index out of bounds (2)");
  ExpectRaises<EStringListError>([&] { list.Move(0, 2); }, u"List index out of bounds (2)");
  EXPECT_EQ(Lines(list), (std::vector<String>{u"a", u"b"}));
  // Insert at Count appends.
  list.Insert(2, u"c");
  list.Insert(0, u"z");
  EXPECT_EQ(Lines(list), (std::vector<String>{u"z", u"a", u"b", u"c"}));
  // Move takes the line out first: z, a, b, c becomes a, b, c, z. Exchange then swaps the first
  // two.
  list.Move(0, 3);
  list.Exchange(0, 1);
  EXPECT_EQ(Lines(list), (std::vector<String>{u"b", u"a", u"c", u"z"}));
}

TEST(StringList, TextJoinsWithCrLfAndSplitsAtAnyLineBreak) {
  TStringList list;
  list.Add(u"a");
  list.Add(u"");
  list.Add(u"b");
  EXPECT_EQ(list.Text(), u"a\r\n\r\nb\r\n");

  struct Case {
    const char16_t* Text;
    std::vector<String> Lines;
  };
  // A break ends a line rather than separating two, so a trailing one adds no empty line. Only CR
  // followed by LF counts as one break; LF followed by CR is two, with an empty line between.
  const Case cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\n", {u"a"}},
      {u"\r\n", {u""}},
      {u"a\nb\rc\r\nd", {u"a", u"b", u"c", u"d"}},
      {u"a\n\rb", {u"a", u"", u"b"}},
      {u"a\r\n\r\n", {u"a", u""}},
  };
  for (const Case& c : cases) {
    list.SetText(c.Text);
    EXPECT_EQ(Lines(list), c.Lines) << StringToUtf8(c.Text);
  }
  // With LF as the line break the split still accepts CR LF, and only the joined text changes.
  // With the custom || below, it alone splits, and CR LF stays inside a line.
  list.SetLineBreak(u"\n");
  list.SetText(u"x\r\ny");
  EXPECT_EQ(list.Text(), u"x\ny\n");
  list.SetLineBreak(u"||");
  list.SetText(u"a\r\nb||c||");
  EXPECT_EQ(Lines(list), (std::vector<String>{u"a\r\nb", u"c"}));
  list.Add(u"");
  EXPECT_EQ(list.Text(), u"a\r\nb||c||||");
}

TEST(StringList, DelimitedTextParsesQuotesBlanksAndEmptyItems) {
  struct Case {
    const char16_t* Text;
    bool Strict;
    std::vector<String> Lines;
  };
  // Without strict mode blanks separate items too, and those around a delimiter are dropped;
  // strict mode splits at the delimiter alone and keeps blanks. A trailing comma leaves an empty
  // last item. An unclosed quote runs to the end. Empty text gives no items, while a quoted empty
  // string gives one.
  const Case cases[] = {
      {u"a,b,c", false, {u"a", u"b", u"c"}},
      {u"a b,c", false, {u"a", u"b", u"c"}},
      {u"a b,c", true, {u"a b", u"c"}},
      {u"  a ,  b  ", false, {u"a", u"b"}},
      {u" a , b ", true, {u" a ", u" b "}},
      {u"a,,b", false, {u"a", u"", u"b"}},
      {u"a,", false, {u"a", u""}},
      {u",", false, {u"", u""}},
      {u"\"x, y\",\"say \"\"hi\"\"\"", false, {u"x, y", u"say \"hi\""}},
      {u"\"open", false, {u"open"}},
      {u"\"\"", false, {u""}},
      {u"", false, {}},
  };
  TStringList list;
  for (const Case& c : cases) {
    list.SetStrictDelimiter(c.Strict);
    list.SetDelimitedText(c.Text);
    EXPECT_EQ(Lines(list), c.Lines) << StringToUtf8(c.Text) << (c.Strict ? " strict" : "");
  }
}

TEST(StringList, DelimitedTextQuotesWhatWouldNotReadBack) {
  TStringList list;
  for (const char16_t* s : {u"plain", u"two words", u"a,b", u"say \"hi\"", u"", u"tab\there"}) list.Add(s);
  EXPECT_EQ(list.CommaText(), u"plain,\"two words\",\"a,b\",\"say \"\"hi\"\"\",,\"tab\there\"");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(Lines(back), Lines(list));

  // In strict mode with ; as delimiter, blanks, tabs and commas read back unchanged, so only the
  // line containing quotes is quoted, with its inner quotes doubled.
  list.SetStrictDelimiter(true);
  list.SetDelimiter(u';');
  EXPECT_EQ(list.DelimitedText(), u"plain;two words;a,b;\"say \"\"hi\"\"\";;tab\there");
  // CommaText keeps to "," and '"' whatever the list's own settings.
  EXPECT_EQ(list.CommaText(), back.CommaText());

  TStringList one;
  // A single empty line has to be written as a pair of quotes, since empty text would read back as
  // no lines.
  one.Add(u"");
  EXPECT_EQ(one.CommaText(), u"\"\"");
}

TEST(StringList, NamesAndValues) {
  TStringList list;
  // The first separator splits the line, so k=v=w has the value v=w. A line without one has no
  // name and cannot be found by name.
  list.SetText(u"Host=example.org\r\nport=80\r\nnoseparator\r\nempty=\r\nk=v=w\r\n");
  EXPECT_EQ(list.Values(u"HOST"), u"example.org");
  EXPECT_EQ(list.Values(u"k"), u"v=w");
  EXPECT_EQ(list.Values(u"noseparator"), u"");
  EXPECT_EQ(list.IndexOfName(u"noseparator"), -1);
  EXPECT_EQ(list.Names(2), u"");
  EXPECT_EQ(list.ValueFromIndex(2), u"");
  EXPECT_EQ(list.Names(4), u"k");
  EXPECT_EQ(list.IndexOfName(u"empty"), 3);

  list.SetValues(u"Port", u"8080");  // replaces the line in place
  list.SetValues(u"new", u"1");      // adds
  list.SetValues(u"host", u"");      // deletes
  EXPECT_EQ(Lines(list), (std::vector<String>{u"Port=8080", u"noseparator", u"empty=", u"k=v=w", u"new=1"}));
  // Deleting the Host line moved the later lines up, so empty= is now at 2.
  list.SetValueFromIndex(2, u"full");
  list.SetValueFromIndex(-1, u"x");
  EXPECT_EQ(list.Strings(2), u"empty=full");
  EXPECT_EQ(list.Strings(5), u"=x");

  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName(u"port"), -1);
  list.SetNameValueSeparator(u':');
  list.Add(u"a:b");
  EXPECT_EQ(list.Values(u"a"), u"b");
}

TEST(StringList, SortedListsKeepOrderAndHonourDuplicates) {
  TStringList list;
  list.SetSorted(true);
  for (const char16_t* s : {u"pear", u"Apple", u"fig", u"apple"}) list.Add(s);
  // Case-insensitive by default: "apple" is a duplicate of "Apple" and ignored.
  EXPECT_EQ(Lines(list), (std::vector<String>{u"Apple", u"fig", u"pear"}));
  // An ignored duplicate returns the index of the line already there.
  EXPECT_EQ(list.Add(u"FIG"), 1);
  EXPECT_EQ(list.IndexOf(u"PEAR"), 2);
  Integer at = -1;
  // When nothing is found, at holds the place where the line would go: banana belongs between
  // Apple and fig.
  EXPECT_FALSE(list.Find(u"banana", at));
  EXPECT_EQ(at, 1);

  list.SetDuplicates(dupError);
  ExpectRaises<EStringListError>([&] { list.Add(u"pear"); }, u"String list does not allow duplicates");
  ExpectRaises<EStringListError>([&] { list.Insert(0, u"x"); }, u"Operation not allowed on sorted list");
  ExpectRaises<EStringListError>([&] { list.SetStrings(0, u"x"); }, u"Operation not allowed on sorted list");
  ExpectRaises<EStringListError>([&] { list.Move(0, 1); }, u"Operation not allowed on sorted list");
  EXPECT_EQ(list.Count(), 3);

  list.SetDuplicates(dupAccept);
  // Three equal lines now stand at 1 to 3, and Find must return the first rather than whichever a
  // binary search meets.
  list.Add(u"fig");
  list.Add(u"Fig");
  EXPECT_TRUE(list.Find(u"fig", at));
  EXPECT_EQ(at, 1);  // the first of the equal lines
  EXPECT_EQ(list.Count(), 5);

  // Case-sensitive order: without regard to case first, then by code unit.
  TStringList cs;
  cs.SetCaseSensitive(true);
  for (const char16_t* s : {u"b", u"B", u"a", u"A", u"é", u"E"}) cs.Add(s);
  cs.SetSorted(true);
  EXPECT_EQ(Lines(cs), (std::vector<String>{u"A", u"a", u"B", u"b", u"E", u"é"}));
  cs.Add(u"b");  // an equal line is ignored, a line that differs in case is not
  cs.Add(u"e");
  EXPECT_EQ(Lines(cs), (std::vector<String>{u"A", u"a", u"B", u"b", u"E", u"e", u"é"}));
  // Dropping case sensitivity re-sorts; the sort is stable.
  cs.SetCaseSensitive(false);
  EXPECT_EQ(cs.IndexOf(u"É"), 6);
}

TEST(StringList, CustomSortSurvivesAnyComparison) {
  TStringList list;
  for (int i = 0; i < 200; ++i) list.Add(IntToStr(i % 37));
  std::mt19937 rng(7);
  // A comparison that is no order at all must still leave every line in place.
  list.CustomSort([&](TStringList*, Integer, Integer) { return static_cast<Integer>(rng() % 3) - 1; });
  // Both sides are sorted before comparing, since the test fixes only which lines remain and how
  // often, not their order.
  std::vector<String> after = Lines(list);
  std::sort(after.begin(), after.end());
  TStringList ref;
  for (int i = 0; i < 200; ++i) ref.Add(IntToStr(i % 37));
  std::vector<String> before = Lines(ref);
  std::sort(before.begin(), before.end());
  EXPECT_EQ(after, before);

  // Numeric order through the list, stable for equal keys.
  TStringList nums;
  for (const char16_t* s : {u"10=a", u"9=b", u"10=c", u"100=d"}) nums.Add(s);
  // The callback gets indexes, not texts, and looks the lines up in the list. Comparing names as
  // numbers puts 9 before 10, which plain text order would not.
  nums.CustomSort([](TStringList* L, Integer A, Integer B) {
    return StrToInt(L->Names(A)) - StrToInt(L->Names(B));
  });
  EXPECT_EQ(Lines(nums), (std::vector<String>{u"9=b", u"10=a", u"10=c", u"100=d"}));
}

TEST(StringList, OwnedObjectsAreFreedExactlyOnce) {
  // Delete frees one object, the replacement a second, and Clear the three still held, making 5;
  // the list's destructor then frees e as the sixth.
  int freed = 0;
  {
    TStringList list(true);
    list.AddObject(u"a", New<TTracked>(freed));
    list.AddObject(u"b", New<TTracked>(freed));
    list.AddObject(u"c", New<TTracked>(freed));
    list.AddObject(u"d", New<TTracked>(freed));
    list.Delete(0);
    EXPECT_EQ(freed, 1);
    TObject* keep = list.Objects(0);
    list.SetObjects(0, keep);  // the same object again is not freed
    EXPECT_EQ(freed, 1);
    list.SetObjects(0, New<TTracked>(freed));  // a replaced object is
    EXPECT_EQ(freed, 2);
    list.Move(0, 2);
    list.Exchange(0, 1);
    EXPECT_EQ(freed, 2);
    list.SetStrings(1, u"renamed");  // a new text keeps the object
    EXPECT_EQ(freed, 2);
    list.Clear();
    EXPECT_EQ(freed, 5);
    list.AddObject(u"e", New<TTracked>(freed));
  }
  EXPECT_EQ(freed, 6);

  // A list that does not own its objects leaves them alone.
  TTracked* loose = New<TTracked>(freed);
  {
    TStringList list;
    list.AddObject(u"x", loose);
    list.Delete(0);
  }
  EXPECT_EQ(freed, 6);
  loose->Free();
}

TEST(StringList, ChangeEventsWaitForTheOutermostEndUpdate) {
  TStringList list;
  int changes = 0, changing = 0;
  list.OnChange = [&](TObject* ASender) {
    EXPECT_EQ(ASender, &list);
    ++changes;
  };
  list.OnChanging = [&](TObject*) { ++changing; };
  list.Add(u"a");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(changing, 1);
  // Two levels are opened, so the first EndUpdate only lowers the count; the second reports Add
  // and Delete as one change.
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add(u"b");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  list.EndUpdate();
  EXPECT_EQ(changes, 2);
  list.EndUpdate();  // unbalanced: ignored
  list.SetText(u"x\ny\nz");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(list.UpdateCount(), 0);
}

TEST(StringList, AssignCopiesLinesObjectsAndSettings) {
  TStringList src;
  src.SetDelimiter(u';');
  src.SetNameValueSeparator(u':');
  src.SetCaseSensitive(true);
  src.SetSorted(true);
  // The list's own address serves as a recognisable object pointer; src does not own its objects,
  // so nothing tries to free it.
  src.AddObject(u"b", &src);
  src.Add(u"a");
  TStringList dst;
  dst.Add(u"old");
  dst.Assign(&src);
  EXPECT_EQ(Lines(dst), (std::vector<String>{u"a", u"b"}));
  EXPECT_EQ(dst.Objects(1), &src);
  EXPECT_EQ(dst.Delimiter(), u';');
  EXPECT_EQ(dst.NameValueSeparator(), u':');
  EXPECT_TRUE(dst.Sorted());
  EXPECT_TRUE(dst.CaseSensitive());
  EXPECT_TRUE(dst.Equals(&src));

  dst.Assign(&dst);
  EXPECT_EQ(dst.Count(), 2);
  dst.AddStrings(&dst);       // adding a list to itself doubles it, no endless loop
  EXPECT_EQ(dst.Count(), 2);  // sorted, duplicates ignored
  src.SetSorted(false);
  src.AddStrings(&src);
  EXPECT_EQ(src.Count(), 4);

  TComponent other(nullptr);
  ExpectRaises<EConvertError>([&] { dst.Assign(&other); }, u"Cannot assign a TComponent to a TStringList");
  ExpectRaises<EConvertError>([&] { dst.Assign(nullptr); }, u"Cannot assign a nil to a TStringList");
  EXPECT_EQ(dst.Count(), 2);
}

TEST(StringList, LoadsByByteOrderMarkAndLosesNothingWithoutOne) {
  struct Case {
    std::string Bytes;
    std::vector<String> Lines;
  };
  // Lengths are given where the bytes contain zeros, since a plain literal would stop at the first
  // one. In the big-endian row the surrogates D801 and DC37 join as 10000 + 400 + 37 = 10437 in
  // hex. The unmarked E9 is followed by a blank, which is no valid UTF-8 sequence, so that text
  // falls back to Windows-1252.
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9\r\nb",
       {u"café", u"b"}},
      {std::string("\xFF\xFE"
                   "a\0\r\0\n\0\xAC\x20",
                   10),
       {u"a", u"€"}},
      {std::string("\xFE\xFF\0a\0\n\xD8\x01\xDC\x37", 10), {u"a", u"\U00010437"}},
      {"caf\xC3\xA9", {u"café"}},
      // Not UTF-8: read as Windows-1252.
      {"caf\xE9 \x80 \x81", {u"café € \u0081"}},
      {"", {}},
  };
  TStringList list;
  for (const Case& c : cases) {
    std::unique_ptr<TMemoryStream, void (*)(TMemoryStream*)> s(StreamOf(c.Bytes), [](TMemoryStream* p) { p->Free(); });
    list.LoadFromStream(s.get());
    EXPECT_EQ(Lines(list), c.Lines);
  }
}

TEST(StringList, SavesUtf8WithMarkAndReadsItBackFromFile) {
  TStringList list;
  list.Add(u"café");
  list.Add(u"\U0001F600");
  TMemoryStream stream;
  list.SaveToStream(&stream);
  EXPECT_EQ(Bytes(stream),
            "\xEF\xBB\xBF"
            "caf\xC3\xA9\r\n\xF0\x9F\x98\x80\r\n");
  stream.Clear();
  list.SetWriteBOM(false);
  list.SaveToStream(&stream);
  EXPECT_EQ(Bytes(stream), "caf\xC3\xA9\r\n\xF0\x9F\x98\x80\r\n");

  std::string path = (std::filesystem::temp_directory_path() / ("kv_strings_" + std::to_string(getpid()))).string();
  list.SetWriteBOM(true);
  list.SaveToFile(Utf8ToString(path));
  TStringList back;
  back.LoadFromFile(Utf8ToString(path));
  EXPECT_EQ(Lines(back), Lines(list));
  std::filesystem::remove(path);
  // The file is gone, and the failed load must leave both lines in place.
  EXPECT_THROW(back.LoadFromFile(Utf8ToString(path)), EFOpenError);
  EXPECT_EQ(back.Count(), 2);
}

TEST(TextRoutines, UnicodeCaseKeepsLengths) {
  // Mapping keeps the length: ß stays, because its capital form SS would need two units, and İ
  // becomes a plain i without a combining dot.
  EXPECT_EQ(AnsiUpperCase(u"straße été ǆ"), u"STRAßE ÉTÉ Ǆ");
  EXPECT_EQ(AnsiLowerCase(u"ÀÉÎ İ"), u"àéî i");
  // A supplementary letter (Deseret) and a lone surrogate.
  EXPECT_EQ(AnsiUpperCase(u"\U00010428x"), u"\U00010400X");
  // Half of a surrogate pair is no letter and passes through unchanged, while the a after it is
  // still mapped.
  String lone(1, char16_t(0xD801));
  EXPECT_EQ(AnsiUpperCase(lone + u"a"), lone + u"A");
  EXPECT_TRUE(AnsiSameText(u"ÉCOLE", u"école"));
  EXPECT_LT(AnsiCompareText(u"apple", u"Banana"), 0);
  EXPECT_EQ(AnsiCompareStr(u"a", u"a"), 0);
  EXPECT_NE(AnsiCompareStr(u"a", u"A"), 0);
  // By code unit a (97) would come after B (66), so the comparison cannot be a plain one.
  EXPECT_LT(AnsiCompareStr(u"a", u"B"), 0);
  EXPECT_LT(AnsiCompareText(u"ab", u"abc"), 0);
}

TEST(TextRoutines, StringReplaceFlags) {
  struct Case {
    const char16_t* Old;
    const char16_t* New;
    TReplaceFlags Flags;
    const char16_t* Result;
  };
  // Replaced text is not searched again, or turning ab into abab would never end. An empty Old
  // matches nothing, and ÀB does not occur in the subject, so both rows return it unchanged.
  const Case cases[] = {
      {u"ab", u"X", {}, u"X-AB-ab"},
      {u"ab", u"X", {rfReplaceAll}, u"X-AB-X"},
      {u"ab", u"X", {rfReplaceAll, rfIgnoreCase}, u"X-X-X"},
      {u"ÀB", u"-", {rfIgnoreCase}, u"ab-AB-ab"},
      {u"", u"X", {rfReplaceAll}, u"ab-AB-ab"},
      {u"ab", u"abab", {rfReplaceAll}, u"abab-AB-abab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringReplace(u"ab-AB-ab", c.Old, c.New, c.Flags), c.Result) << StringToUtf8(c.Old);
  EXPECT_EQ(StringReplace(u"àb", u"ÀB", u"x", {rfIgnoreCase}), u"x");
}

TEST(TextRoutines, CharSets) {
  constexpr TSysCharSet digits = TSysCharSet::Range('0', '9');
  // Where char is signed, \xFF is -1 and has to be stored as element 255.
  constexpr TSysCharSet some = TSysCharSet{'a', '\xFF'} + digits;
  EXPECT_TRUE(some.Contains('5'));
  EXPECT_TRUE(some.Contains(0xFF));
  EXPECT_FALSE(some.Contains('b'));
  EXPECT_FALSE(some.Contains(0));
  TSysCharSet all = TSysCharSet::Range(0, 255);
  // Counts with an int, because an unsigned char wraps to 0 after 255 and the loop would never
  // end.
  for (int c = 0; c < 256; ++c) EXPECT_TRUE(all.Contains(static_cast<unsigned char>(c)));
}

}  // namespace
