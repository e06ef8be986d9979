/*
 * Checks a stream that holds text as bytes in one code page and hands it out as UTF-16 units or
 * ANSI characters. Most tests build a stream from given text or bytes, write or read at the
 * current position, and compare the raw bytes, the decoded text and the position reached. Reads
 * and writes share that position, so the order of calls in a test matters, and a rewind separates
 * one pass from the next. Further tests move the content through memory streams and files, with
 * and without byte order marks, and follow who frees the source stream. Errors are compared by
 * class name and exact message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "KvUtf8Oracle.h"
#include "uKvClasses.h"
#include "uKvTypes.h"

using namespace Korvane;

namespace {

// The deleter goes through Free, so a stream whose ownership passes to a routine must first leave
// its pointer with release(); otherwise Free would run on it a second time.
struct TFreer {
  void operator()(TObject* AObject) const { AObject->Free(); }
};
using TStringStreamPtr = std::unique_ptr<TKvStringStream, TFreer>;
using TMemPtr = std::unique_ptr<TKvMemoryStream, TFreer>;

TStringStreamPtr Make(Word ACodePage) { return TStringStreamPtr(TKvStringStream::Create(ACodePage, 16)); }

// Takes the whole buffer whatever the position is. The explicit length keeps zero bytes, which
// UTF-16 and UTF-32 content is full of.
std::string Content(TKvMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Buffer()), static_cast<size_t>(AStream.Size()));
}

// The values are int so that bytes above 0x7F and zeros can be listed without casts. Bytes({0x41,
// 0}) has length 2, where the literal "A\0" turned into a std::string would stop after one byte.
std::string Bytes(std::initializer_list<int> AValues) {
  std::string s;
  for (int v : AValues) s += static_cast<char>(v);
  return s;
}

// A memory stream holding the bytes, at position 0.
TMemPtr MemOf(const std::string& ABytes) {
  TMemPtr LStream(TKvMemoryStream::Create(64));
  if (!ABytes.empty()) LStream->WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
  // Writing leaves the position behind the last byte, and a reader that starts at the current
  // position would find nothing there.
  LStream->SetPosition(0);
  return LStream;
}

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  // An ASSERT cannot stand here because it returns without a value. A file that does not open is
  // recorded with its path and reads as an empty string.
  EXPECT_TRUE(in.good()) << APath;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The folder and the slash are joined as adjacent literals, so KV_TEST_DATA_DIR has to be a string
// literal and not a variable.
String DataPath(const char* AName) { return Utf8ToString(std::string(KV_TEST_DATA_DIR "/") + AName); }

// Catches the base class and then compares the name of the class really raised, so a derived
// exception fails where plain Exception is expected. Something not derived from Exception passes
// through and fails the test in the framework.
void ExpectMessage(const std::function<void()>& AAction, const String& AMessage,
                   const char16_t* AClassName = u"Exception") {
  try {
    AAction();
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), AClassName);
    EXPECT_EQ(e.Message(), AMessage);
  }
}

// Notes when it is destroyed.
class TTrackedStream : public TKvMemoryStream {
 public:
  // The flag belongs to the caller and is written by the destructor, so it has to outlive the
  // stream. It is not cleared here; the tests set it to false before each new stream.
  TTrackedStream(const std::string& ABytes, bool* AFreed) : TKvMemoryStream(16), FFreed(AFreed) {
    if (!ABytes.empty()) WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
    SetPosition(0);
  }
  ~TTrackedStream() override { *FFreed = true; }
  bool* FFreed;
};

// Five characters but six UTF-16 units, because U+1F600 is a surrogate pair. That makes 11 bytes
// in UTF-8, 12 in UTF-16 and 20 in UTF-32.
const String kMixed = u"a\u00E9\u20AC\U0001F600z";  // 1, 2, 3, 4 and 1 bytes in UTF-8

// The text encoded in each code page, as iconv would write it.
std::string Encoded(const String& AText, Word ACodePage) {
  // The bytes come from the stream's own writer, so a comparison with them shows that two ways
  // through the stream agree. Agreement with outside data is tested in FilesMadeByIconv.
  auto s = Make(ACodePage);
  s->Write(AText);
  return Content(*s);
}

}  // namespace

TEST(StringStream, CreateExOfEmptyValues) {
  // The overload fixes the code page when none is given: a wide string makes 1200, a UTF8String
  // 65001.
  TStringStreamPtr streams[] = {TStringStreamPtr(TKvStringStream::CreateEx(AnsiString(""), 1252)),
                                TStringStreamPtr(TKvStringStream::CreateEx(String())),
                                TStringStreamPtr(TKvStringStream::CreateEx(UTF8String("")))};
  Word codePages[] = {1252, 1200, 65001};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(streams[i]->CodePage(), codePages[i]);
    EXPECT_EQ(streams[i]->Size(), 0);
    EXPECT_EQ(streams[i]->Position(), 0);
    EXPECT_EQ(streams[i]->CharCnt(), 0u);
    EXPECT_EQ(streams[i]->AsWidestring(), u"");
    // Zero is the sign for the end of the text, and the reading loops in the other tests stop on
    // it.
    EXPECT_EQ(streams[i]->ReadWChar(), 0);
  }
}

TEST(StringStream, Utf8CharactersAndPositions) {
  TStringStreamPtr s(TKvStringStream::CreateEx(UTF8String(Bytes({0x61, 0xC3, 0xA9}))));
  EXPECT_EQ(s->CharCnt(), 2u);
  EXPECT_EQ(s->ReadWChar(), u'a');
  EXPECT_EQ(s->Position(), 1);
  EXPECT_EQ(s->ReadWChar(), u'\u00E9');
  // The two bytes C3 A9 are consumed together, which takes the position from 1 to 3. The failed
  // read that follows must leave it at 3.
  EXPECT_EQ(s->Position(), 3);
  EXPECT_EQ(s->ReadWChar(), 0);
  EXPECT_EQ(s->Position(), 3);
}

// Every code page with characters of several widths, read unit by unit and
// in strings of every length: nothing lost, the position on character ends.
TEST(StringStream, ReadsEveryUnitInEveryCodePage) {
  for (Word cp : {Word(1200), Word(1201), Word(12000), Word(12001), Word(65001)}) {
    SCOPED_TRACE(cp);
    std::string bytes = Encoded(kMixed, cp);
    TStringStreamPtr s(TKvStringStream::CreateEx(AnsiString(bytes), cp));
    EXPECT_EQ(s->CharCnt(), kMixed.size());
    // Fetching the whole text must not disturb the position, since the loop below starts reading
    // at the first character without a rewind.
    EXPECT_EQ(s->AsString(), kMixed);
    String units;
    // This works because the text holds no U+0000, which could not be told from the end.
    for (Char c; (c = s->ReadWChar()) != 0;) units += c;
    EXPECT_EQ(units, kMixed);
    EXPECT_EQ(s->Position(), static_cast<Int64>(bytes.size()));
    // A length of 1 cuts the surrogate pair in two, and the last length, 7, asks for one unit more
    // than there is.
    for (NativeUInt chunk = 1; chunk <= kMixed.size() + 1; ++chunk) {
      SCOPED_TRACE(chunk);
      s->SetPosition(0);
      String joined;
      for (String part; !(part = s->ReadWString(chunk)).empty();) {
        // A piece may be short at the end: in lengths of 4 the six units arrive as 4 and 2.
        EXPECT_LE(part.size(), chunk);
        joined += part;
      }
      EXPECT_EQ(joined, kMixed);
    }
  }
  // Code page 65001: the position after each character.
  TStringStreamPtr s(TKvStringStream::CreateEx(UTF8String(StringToUtf8(kMixed))));
  std::vector<Int64> positions;
  while (s->ReadWChar() != 0) positions.push_back(s->Position());
  // The emoji's four bytes are consumed with its first unit, from 6 to 10. The second unit is then
  // delivered without moving the position, hence 10 twice.
  EXPECT_EQ(positions, (std::vector<Int64>{1, 3, 6, 10, 10, 11}));
}

// Multi-byte and stateful pages: what was written, whole or character by
// character, reads back unit by unit and in strings of every length.
TEST(StringStream, ReadsBackWhatItWroteInMultiBytePages) {
  struct Case {
    Word CodePage;
    String Text;
  } cases[] = {
      {20932, u"\u00E9t\u00E9"},
      {51932, u"\u00E9\u65E5x"},
      {50220, u"\u65E5\u672Ca"},
      {50221, u"a\u65E5b"},
      {50222, u"\u65E5x\u672C"},
      {50225, u"\uD55C\uAD6Dx"},
      {65000, u"e\u3072\u00DAu"},
      {65000, u"+a\U0001F600-"},
      {932, u"\u65E5\u672C\uFF71a"},
      {936, u"\u4E2D\u6587a"},
      {949, u"\uD55C\uAD6Da"},
      {950, u"\u4E2D\u6587a"},
      {54936, u"\u4E2Da\U0001F600\u00E9"},
      {54936, u"a\U0001F600"},  // the pair's second unit is owed at the end
      {1361, u"\uD55Ca"},
  };
  // Each text is written once as a whole and once unit by unit. The second way makes the stream
  // carry state between calls: shift sequences in the 5022x pages, an open run in 65000, half a
  // surrogate pair in 54936.
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.CodePage << " " << StringToUtf8(c.Text));
    TStringStreamPtr whole = Make(c.CodePage);
    whole->Write(c.Text);
    TStringStreamPtr pieces = Make(c.CodePage);
    for (Char u : c.Text) pieces->AddChar(u);
    for (TKvStringStream* s : {whole.get(), pieces.get()}) {
      EXPECT_EQ(s->AsWidestring(), c.Text);
      s->SetPosition(0);
      String units;
      for (Char u; (u = s->ReadWChar()) != 0;) units += u;
      EXPECT_EQ(units, c.Text);
      // Reading to the end must also consume bytes that carry no character, such as a closing
      // shift sequence, or the position would stop short of the size.
      EXPECT_EQ(s->Position(), s->Size());
      for (NativeUInt chunk = 1; chunk <= c.Text.size() + 1; ++chunk) {
        SCOPED_TRACE(chunk);
        s->SetPosition(0);
        String joined;
        for (String part; !(part = s->ReadWString(chunk)).empty();) {
          EXPECT_LE(part.size(), chunk);
          joined += part;
        }
        EXPECT_EQ(joined, c.Text);
        EXPECT_EQ(s->Position(), s->Size());
      }
    }
  }
  // A read, a write at the end, and reading goes on with what was added.
  TStringStreamPtr s = Make(50220);
  s->Write(String(u"\u65E5a"));
  s->SetPosition(0);
  EXPECT_EQ(s->ReadWChar(), u'\u65E5');
  s->AddChar(u'\u672C');
  s->SetPosition(0);
  // Asking for five units when three are left is no error. The appended character has to decode
  // although a read took place between the two writes.
  EXPECT_EQ(s->ReadWString(5), u"\u65E5a\u672C");
  // Bytes that hold no character are passed over.
  TStringStreamPtr shifts(TKvStringStream::CreateEx(AnsiString("\x1B$B\x1B(B"), 50220));
  // The six bytes are two escape sequences, one into a two-byte set and one back to ASCII. The
  // result is zero as at the end of the text, yet the position has advanced over them.
  EXPECT_EQ(shifts->ReadWChar(), 0);
  EXPECT_EQ(shifts->Position(), 6);
  EXPECT_EQ(shifts->AsWidestring(), u"");
}

// A bad byte is one replacement, and so is a lead with the continuation
// bytes that could still complete it (E2 82 here), before the next character.
TEST(StringStream, BadUtf8BytesReadAsOneReplacementEach) {
  TStringStreamPtr s(TKvStringStream::CreateEx(UTF8String(Bytes({0xFF, 0x41, 0xE2, 0x82, 0xC3, 0xA9}))));
  String units;
  for (Char c; (c = s->ReadWChar()) != 0;) units += c;
  // FF gives one replacement, 41 is A, E2 82 together give one more, and C3 starts a new character
  // that A9 completes: four units from six bytes.
  EXPECT_EQ(units, u"\uFFFDA\uFFFD\u00E9");
  EXPECT_EQ(units.size(), s->CharCnt());
  s->SetPosition(0);
  EXPECT_EQ(s->ReadWString(3), u"\uFFFDA\uFFFD");
  // Three units cover FF, 41 and E2 82, which is 1 + 1 + 2 bytes.
  EXPECT_EQ(s->Position(), 4);
  EXPECT_EQ(s->ReadWString(9), u"\u00E9");
}

// Every read of a UTF-8 stream gives Python's text: character by character,
// in pieces of every small length, whole, and counted.
TEST(StringStream, BadUtf8ReadsAsPythonDecodesIt) {
  const std::vector<std::string> LCases = KvUtf8Oracle::EdgeCases();
  const std::vector<String> LTexts = KvUtf8Oracle::PythonDecode(LCases);
  // Fatal, because the loop below indexes both lists with the same number.
  ASSERT_EQ(LTexts.size(), LCases.size());
  for (size_t i = 0; i < LCases.size(); ++i) {
    SCOPED_TRACE(KvUtf8Oracle::Hex(LCases[i]));
    TStringStreamPtr s(TKvStringStream::CreateEx(UTF8String(LCases[i])));
    EXPECT_EQ(s->AsWidestring(), LTexts[i]);
    EXPECT_EQ(s->CharCnt(), LTexts[i].size());
    String LByChar;
    // A zero unit ends this loop, so a case whose expected text held U+0000 would come out short
    // here. The whole read and the count do not depend on that.
    for (Char c; (c = s->ReadWChar()) != 0;) LByChar += c;
    EXPECT_EQ(LByChar, LTexts[i]);
    // Small pieces put the cuts inside surrogate pairs and next to bad bytes, where a reader is
    // most likely to lose or repeat something.
    for (NativeUInt LPiece : {1u, 2u, 3u}) {
      s->SetPosition(0);
      String LByPiece;
      for (String t; !(t = s->ReadWString(LPiece)).empty();) LByPiece += t;
      EXPECT_EQ(LByPiece, LTexts[i]) << LPiece;
    }
  }
}

TEST(StringStream, AnsiReads) {
  TStringStreamPtr s(TKvStringStream::CreateEx(UTF8String("x\xC3\xA9yz")));
  EXPECT_EQ(s->ReadAChar(), 'x');
  // One call consumes both UTF-8 bytes and returns the single byte that stands for the character
  // in the ANSI code page.
  EXPECT_EQ(s->ReadAChar(), '\xE9');
  EXPECT_EQ(s->ReadAString(5), AnsiString("yz"));
  EXPECT_EQ(s->ReadAChar(), 0);
  TStringStreamPtr w(TKvStringStream::CreateEx(String(u"\u00E9t\u00E9")));
  EXPECT_EQ(w->ReadAString(2), AnsiString("\xE9t"));
  // The position counts bytes of the stream and not of the result: two UTF-16 units are 4 bytes,
  // although only two ANSI bytes were returned.
  EXPECT_EQ(w->Position(), 4);
  TStringStreamPtr a(TKvStringStream::CreateEx(AnsiString("abc"), 0));
  EXPECT_EQ(a->ReadAString(2), AnsiString("ab"));
  // Narrow and wide reads continue from one another, as both use the same position.
  EXPECT_EQ(a->ReadWChar(), u'c');
}

TEST(StringStream, OddUtf16ByteFormsNoCharacter) {
  TStringStreamPtr s(TKvStringStream::CreateEx(AnsiString(Bytes({0x41, 0x00, 0x42})), 1200));
  EXPECT_EQ(s->ReadWChar(), u'A');
  EXPECT_EQ(s->ReadWChar(), 0);
  // The lone byte 42 is left unread, so the position stays at 2 of 3. Shift sequences, in
  // contrast, are passed over at the end.
  EXPECT_EQ(s->Position(), 2);
  EXPECT_EQ(s->AsWidestring(), u"A");
  TStringStreamPtr w(TKvStringStream::CreateEx(AnsiString(Bytes({0x41, 0, 0, 0, 0x42, 0})), 12000));
  EXPECT_EQ(w->ReadWString(5), u"A");
  EXPECT_EQ(w->ReadWChar(), 0);
  // Four bytes make the A. The remaining two are half a UTF-32 character and stay unread in the
  // same way.
  EXPECT_EQ(w->Position(), 4);
}

TEST(StringStream, WritesConvertIntoTheCodePage) {
  auto s = Make(65001);
  s->Write(String(u"\u00E9"));
  s->Write(AnsiString("\xE9"));  // code page 0 is 1252
  // The type of the argument decides its meaning: a char16_t is a UTF-16 unit, while a char is a
  // byte in the ANSI code page. Both calls here add the same three bytes, E2 82 AC.
  s->WriteChar(u'\u20AC');
  s->WriteChar('\x80');  // the euro sign in 1252
  EXPECT_EQ(Content(*s), "\xC3\xA9\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC");
  auto w = Make(1200);
  w->Write(String(u"A"));
  w->WriteChar('\xE9');
  EXPECT_EQ(Content(*w), Bytes({0x41, 0, 0xE9, 0}));
  auto a = Make(0);
  a->Write(AnsiString("\x80"));
  // The stream's page 0 stands for 1252 on the way in too, so the wide euro sign is stored as the
  // single byte 80.
  a->Write(String(u"\u20AC"));
  EXPECT_EQ(Content(*a), "\x80\x80");
}

TEST(StringStream, AddOverwritesFromThePositionAndAddCharAppends) {
  TStringStreamPtr s(TKvStringStream::CreateEx(UTF8String("abcdef")));
  s->ReadWChar();
  s->ReadWChar();
  // The two reads left the position at 2, so XY replaces cd. Add then moves to the end, which is
  // why the position is 6 and not 4.
  s->Add(String(u"XY"));
  EXPECT_EQ(s->AsString(), u"abXYef");
  EXPECT_EQ(s->Position(), 6);
  s->SetPosition(1);
  // The position of 1 is ignored: AddChar puts the character behind the last byte.
  s->AddChar(u'!');
  EXPECT_EQ(s->AsString(), u"abXYef!");
  s->Add(RawByteString("\xE9", 1, 1252), 1252);
  s->Add(RawByteString("\xC3\xA9", 2, 65001), 65001);
  EXPECT_EQ(s->AsString(), u"abXYef!\u00E9\u00E9");
  s->WriteEOF();
  // Seven ASCII bytes, two characters of two bytes and one zero byte make 12. In a UTF-16 stream
  // the same call adds two zero bytes.
  EXPECT_EQ(s->Size(), 12);
  auto w = Make(1200);
  w->WriteEOF();
  EXPECT_EQ(Content(*w), Bytes({0, 0}));
  auto ansiSource = Make(0);
  ansiSource->Write(AnsiString("\xE9"));
  w->Add(ansiSource.get());
  w->Add(s.get());
  // The length is given because the text begins with a zero, which would end a plain literal at
  // once. It counts 1 zero, 1 converted character and the 10 units of the second stream.
  EXPECT_EQ(w->AsString(), String(u"\0\u00E9abXYef!\u00E9\u00E9\0", 12));
}

TEST(StringStream, WholeContentAccess) {
  auto s = Make(1200);
  s->SetAsString(u"\u00E9\u20AC");
  // Setting the whole text ends at position 0, unlike Write, so it can be read back without a
  // rewind.
  EXPECT_EQ(s->Position(), 0);
  EXPECT_EQ(s->AsAnsiString(), AnsiString("\xE9\x80"));
  EXPECT_EQ(s->AsUTF8(), UTF8String("\xC3\xA9\xE2\x82\xAC"));
  // Code page 1251 has no place for U+00E9, which becomes a question mark, but it has the euro
  // sign at 88.
  EXPECT_EQ(s->StringData(1251).Bytes(), "?\x88");
  EXPECT_EQ(s->StringData(1251).CodePage(), 1251);
  EXPECT_EQ(s->DataString(), u"\u00E9\u20AC");
  s->SetAsUTF8(UTF8String("\xC3\xA9"));
  // The UTF-8 bytes are converted to the stream's own code page, 1200, which itself does not
  // change.
  EXPECT_EQ(Content(*s), Bytes({0xE9, 0}));
  s->SetAsAnsiString(AnsiString("\x80"));
  EXPECT_EQ(Content(*s), Bytes({0xAC, 0x20}));
  auto u = Make(65001);
  // FF is not valid UTF-8. Since source and stream have the same code page nothing is decoded, so
  // no replacement character appears.
  u->SetAsUTF8(UTF8String("\xFF"));  // taken as it is
  EXPECT_EQ(Content(*u), "\xFF");
  EXPECT_EQ(u->Position(), 0);
}

TEST(StringStream, ValueAcceptsStringVariantsOnly) {
  auto s = Make(65001);
  s->SetValue(Variant(String(u"\u00E9")));
  EXPECT_EQ(Content(*s), "\xC3\xA9");
  s->SetValue(Variant::OleStr(u"ol\u00E9"));
  EXPECT_EQ(s->AsString(), u"ol\u00E9");
  s->SetValue(Variant(RawByteString("\x80", 1, 0)));
  EXPECT_EQ(s->AsString(), u"\u20AC");
  EXPECT_EQ(s->Value().VarType(), varUString);
  EXPECT_EQ(s->Value().AsString(), u"\u20AC");
  for (const Variant& v : {Variant(), Variant(Integer(5))}) {
    ExpectMessage([&] { s->SetValue(v); }, Format(u"Unsupported type %d!", {Integer(v.VarType())}));
    // The type is refused before the content is touched, so the earlier text is still there.
    EXPECT_EQ(s->AsString(), u"\u20AC");
  }
  ExpectMessage([&] { s->SetValue(Variant(Integer(1))); }, u"Unsupported type 3!");
}

// Each mark: written by SaveToStream, read back by LoadFromStream and the
// routines, refused against a contradicting code page.
TEST(StringStream, ByteOrderMarks) {
  struct TCase {
    Word CodePage;
    // A std::string and not a pointer, because the UTF-32 marks contain zero bytes and need their
    // length.
    std::string Mark;
  };
  // The mark of 12000 begins with the two bytes that are the whole mark of 1200. Detection has to
  // tell them apart by the two zeros that follow.
  const TCase cases[] = {{1200, "\xFF\xFE"},
                         {1201, "\xFE\xFF"},
                         {12000, Bytes({0xFF, 0xFE, 0, 0})},
                         {12001, Bytes({0, 0, 0xFE, 0xFF})},
                         {65001, "\xEF\xBB\xBF"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.CodePage);
    const std::string expected = c.Mark + Encoded(kMixed, c.CodePage);
    // The stream's own code page differs from the target in most rounds, so saving and loading
    // both have to convert.
    for (Word own : {Word(1200), Word(65001), Word(12001)}) {
      auto s = Make(own);
      s->SetAsString(kMixed);
      auto out = MemOf("");
      s->SaveToStream(out.get(), c.CodePage, true);
      EXPECT_EQ(Content(*out), expected);

      auto back = Make(own);
      // The first flag hands the source over to the callee, hence release() and not get().
      back->LoadFromStream(MemOf(expected).release(), true, true, true, -1);
      EXPECT_EQ(back->AsString(), kMixed);
    }
    EXPECT_EQ(KvStreamToWideString(MemOf(expected).get(), false, false, true, -1), kMixed);
    EXPECT_EQ(KvStreamToWideString(MemOf(expected).get(), false, false, true, c.CodePage), kMixed);
    EXPECT_EQ(KvStreamToAnsiString(MemOf(expected).get(), false, false, true, -1, 65001).Bytes(),
              StringToUtf8(kMixed));

    // A code page that contradicts the mark: 65001 against the others, and 1252 when the mark is
    // itself that of UTF-8.
    const Integer other = c.CodePage == 65001 ? 1252 : 65001;
    auto target = Make(1200);
    target->SetAsString(u"kept");
    ExpectMessage([&] { target->LoadFromStream(MemOf(expected).get(), false, true, true, other); },
                  u"The specified encoding does not match the BOM of the stream!");
    // The contradiction must be found before anything is written, since the old text has to
    // survive the failed load.
    EXPECT_EQ(target->AsString(), u"kept");
    ExpectMessage([&] { KvStreamToWideString(MemOf(expected).get(), false, true, true, other); },
                  u"The specified encoding does not match the BOM of the stream!");
  }
  // Without the prefix, and to a code page that has no mark.
  auto s = Make(1200);
  s->SetAsString(u"\u00E9");
  auto out = MemOf("");
  s->SaveToStream(out.get(), 1200, false);
  s->SaveToStream(out.get(), 1252, true);
  // The second save continues behind the first. E9 00 is the unmarked UTF-16 text, and the last E9
  // is 1252, which gets no prefix although one was asked for.
  EXPECT_EQ(Content(*out), Bytes({0xE9, 0, 0xE9}));
}

TEST(StringStream, LoadFromStream) {
  // A UTF-8 mark into a UTF-16 stream: the text is appended without the mark.
  auto s = Make(1200);
  s->SetAsString(u"x");
  // SetAsString left the position at 0 and loading writes at the position; without this step the
  // loaded text would replace the x.
  s->Seek(Int64(0), soEnd);
  s->LoadFromStream(MemOf("\xEF\xBB\xBF\xC3\xA9").get(), false, true, true, -1);
  EXPECT_EQ(s->AsString(), u"x\u00E9");
  // Same code page, bytes copied at the position, from where the source stood.
  auto a = Make(0);
  auto src = MemOf("skip\x80!");
  src->SetPosition(4);
  a->LoadFromStream(src.get(), false, false, false, -1);
  EXPECT_EQ(Content(*a), "\x80!");
  // No mark and no code page: code page 0.
  auto u = Make(65001);
  u->LoadFromStream(MemOf("\x80").get(), false, true, true, -1);
  EXPECT_EQ(u->AsString(), u"\u20AC");
}

TEST(StringStream, StreamToStringRoutines) {
  const std::string marked = Bytes({0xFF, 0xFE, 0x41, 0, 0x42, 0});
  EXPECT_EQ(KvStreamToWideString(MemOf(marked).get(), false, true, true, -1), u"AB");
  auto m = MemOf(marked);
  m->SetPosition(2);
  EXPECT_EQ(KvStreamToWideString(m.get(), false, false, false, 1200), u"AB");
  EXPECT_EQ(KvStreamToString(MemOf("\xC3\xA9").get(), false, true, false, 65001), u"\u00E9");
  // Unchanged bytes when the code pages agree, even invalid ones.
  EXPECT_EQ(KvStreamToAnsiString(MemOf("\xFF").get(), false, true, false, 65001, 65001).Bytes(), "\xFF");
  RawByteString r = KvStreamToAnsiString(MemOf("\xC3\xA9").get(), false, true, false, 65001, 0);
  EXPECT_EQ(r.Bytes(), "\xE9");
  // The result keeps the label 0 as it was passed, and does not show the page that 0 stands for.
  EXPECT_EQ(r.CodePage(), 0);
  // An odd position: the units come out all the same.
  auto odd = MemOf(Bytes({0x20, 0xE9, 0x00}));
  odd->SetPosition(1);
  EXPECT_EQ(KvStreamToAnsiString(odd.get(), false, false, false, 1200, 65001).Bytes(), "\xC3\xA9");

  // The result is a string of bytes for an ANSI or UTF-8 page, so the UTF-16 and UTF-32 pages are
  // refused as a target.
  for (Word cp : {Word(1200), Word(1201), Word(12000), Word(12001)})
    ExpectMessage([&] { KvStreamToAnsiString(MemOf("ab").get(), false, true, false, -1, cp); },
                  u"The specified encoding is not supported!");
  EXPECT_THROW(KvStreamToWideString(nullptr, false, true, true, -1), EAssertionFailed);
}

TEST(StringStream, OwnedStreamsAreFreedAlsoAfterAnException) {
  bool freed = false;
  EXPECT_EQ(KvStreamToWideString(new TTrackedStream("ab", &freed), true, true, false, 0), u"ab");
  EXPECT_TRUE(freed);
  freed = false;
  // The mark says UTF-8 and the caller says 1252. The exception leaves the routine after it has
  // taken ownership, so it has to free the stream on that path too.
  EXPECT_THROW(KvStreamToWideString(new TTrackedStream("\xEF\xBB\xBFx", &freed), true, true, true, 1252), Exception);
  EXPECT_TRUE(freed);
  freed = false;
  EXPECT_THROW(KvStreamToAnsiString(new TTrackedStream("ab", &freed), true, true, false, -1, 1200), Exception);
  EXPECT_TRUE(freed);
  freed = false;
  auto s = Make(1200);
  EXPECT_THROW(s->LoadFromStream(new TTrackedStream("\xFF\xFEx", &freed), true, true, true, 65001), Exception);
  EXPECT_TRUE(freed);
  freed = false;
  TTrackedStream* kept = new TTrackedStream("ab", &freed);
  // With the ownership flag off the stream must survive the call, and the test has to free it
  // itself.
  KvStreamToWideString(kept, false, true, false, 0);
  EXPECT_FALSE(freed);
  kept->Free();
}

TEST(StringStream, ChangeCodePage) {
  TStringStreamPtr a(TKvStringStream::CreateEx(AnsiString("\xE9"), 1252));
  // The content is the single byte E9, which is only half a UTF-16 unit, so a mere change of the
  // label is refused here.
  ExpectMessage([&] { a->ChangeCodePage(1200, false); },
                u"The current codepage cannot be changed without updating the content!");
  EXPECT_EQ(a->CodePage(), 1252);
  a->ChangeCodePage(1251, false);  // relabelled
  EXPECT_EQ(Content(*a), "\xE9");
  EXPECT_EQ(a->AsString(), u"\u0439");
  a->ChangeCodePage(65001, true);
  EXPECT_EQ(Content(*a), "\xD0\xB9");
  // Relabelling kept the byte E9, which 1251 reads as U+0439. Converting that to UTF-8 gives two
  // bytes, and the position stands behind them.
  EXPECT_EQ(a->Position(), 2);
  a->ChangeCodePage(1200, true);
  EXPECT_EQ(Content(*a), Bytes({0x39, 0x04}));
  EXPECT_EQ(a->CharCnt(), 1u);

  auto empty = Make(0);
  // An empty stream has nothing to convert, so even the step from a byte page to UTF-16 is allowed
  // without updating.
  empty->ChangeCodePage(1200, false);
  EXPECT_EQ(empty->CodePage(), 1200);

  char buffer[] = "abc";
  // The stream works on the caller's array, which is declared first so that it is destroyed after
  // the stream.
  TStringStreamPtr wrapped(TKvStringStream::WrapBuffer(buffer, 3, 1252));
  EXPECT_EQ(wrapped->AsString(), u"abc");
  ExpectMessage([&] { wrapped->ChangeCodePage(65001, true); },
                u"Updating the content is not allowed (the stream is probably using a wrapped buffer)!");
  // Four characters do not fit into the three wrapped bytes, and the array must be unchanged after
  // the refusal.
  ExpectMessage([&] { wrapped->SetAsString(u"abcd"); }, u"It is not possible to resize the buffer!");
  EXPECT_EQ(std::string(buffer), "abc");
}

TEST(StringStream, Assign) {
  TStringStreamPtr src(TKvStringStream::CreateEx(UTF8String("h\xC3\xA9llo")));
  src->SetPosition(3);
  auto dst = Make(1200);
  dst->SetAsString(u"old");
  dst->Assign(src.get());
  EXPECT_EQ(dst->CodePage(), 65001);
  EXPECT_EQ(Content(*dst), "h\xC3\xA9llo");
  // The position is taken over along with the bytes and the code page. Offset 3 lies behind h and
  // the two-byte character, so the next read gives l.
  EXPECT_EQ(dst->Position(), 3);
  EXPECT_EQ(src->Position(), 3);
  EXPECT_EQ(dst->ReadWChar(), u'l');
  // Assigning a stream to itself must not clear the content before it is copied.
  dst->Assign(dst.get());
  EXPECT_EQ(Content(*dst), "h\xC3\xA9llo");
}

// A pair cut by a string read: the second unit comes next, and a write
// between the two reads drops it.
TEST(StringStream, OwedUnitOfAPair) {
  TStringStreamPtr s(TKvStringStream::CreateEx(UTF8String("\xF0\x9F\x98\x80!")));
  s->SetPosition(0);
  EXPECT_EQ(s->ReadWString(1), u"\xD83D");
  EXPECT_EQ(s->Position(), 4);
  EXPECT_EQ(s->ReadWString(2), u"\xDE00!");
  s->SetPosition(0);
  EXPECT_EQ(s->ReadWChar(), 0xD83D);
  s->SetPosition(0);
  // These four bytes replace exactly the emoji, so the next character is the exclamation mark at
  // offset 4. A second unit still owed from the earlier read would have come out as DE00 first.
  s->Write(String(u"abcd"));
  EXPECT_EQ(s->Position(), 4);
  EXPECT_EQ(s->ReadWChar(), u'!');
}

// Pairs written one unit at a time come out as one character.
TEST(StringStream, PairsWrittenUnitByUnit) {
  for (Word cp : {Word(65001), Word(12000), Word(12001), Word(1201), Word(54936)}) {
    SCOPED_TRACE(cp);
    auto byUnit = Make(cp);
    for (Char c : kMixed) byUnit->AddChar(c);
    EXPECT_EQ(Content(*byUnit), Encoded(kMixed, cp));
    EXPECT_EQ(byUnit->AsString(), kMixed);
    auto split = Make(cp);
    split->Write(String(u"a\xD83D"));
    // Encoded separately, the two halves would each become a replacement character. The stream has
    // to join them across two calls.
    split->Write(String(u"\xDE00z"));
    EXPECT_EQ(split->AsString(), u"a\U0001F600z");
  }
  // A high surrogate left alone stays the replacement character.
  auto s = Make(65001);
  s->AddChar(Char(0xD83D));
  s->AddChar(u'x');
  s->AddChar(Char(0xDE00));
  EXPECT_EQ(Content(*s), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  s->SetPosition(0);
  s->WriteChar(Char(0xD83D));
  s->SetPosition(3);
  s->Write(&"?"[0], 1);
  // The raw byte went to offset 3, between the two halves. This call therefore writes its own
  // replacement over bytes 4 to 6, and the earlier one at 0 to 2 stays.
  s->WriteChar(Char(0xDE00));  // not adjacent to the high one any more
  EXPECT_EQ(s->AsString(), u"\uFFFD?\uFFFD");
}

// The independent check: files made by iconv (see data/make-variants.sh)
// decode to what iconv made of the same text, and saving writes iconv's bytes.
TEST(StringStream, FilesMadeByIconv) {
  const std::string ref = ReadFile(KV_TEST_DATA_DIR "/multiscript.utf16le");
  ASSERT_EQ(ref.size() % 2, 0u);
  String expected(ref.size() / 2, u'\0');
  // Copying the file's bytes straight into UTF-16 units is right only on a little-endian machine,
  // because the reference file is little-endian.
  std::memcpy(expected.data(), ref.data(), ref.size());
  ASSERT_NE(expected.find(u"\U0001F600"), String::npos);
  struct TCase {
    const char* File;
    Integer GivenCodePage;  // -1: the mark decides
    Word SaveCodePage;
    bool Mark;
  };
  const TCase cases[] = {
      {"multiscript.utf8.txt", 65001, 65001, false},
      {"multiscript.utf8bom.txt", -1, 65001, true},
      {"multiscript.utf16le", -1, 1200, false},
      {"multiscript.utf16le", 1200, 1200, false},
      {"multiscript.utf16lebom.txt", -1, 1200, true},
      {"multiscript.utf16be.txt", 1201, 1201, false},
      {"multiscript.utf16bebom.txt", -1, 1201, true},
      {"multiscript.utf32lebom.txt", -1, 12000, true},
      {"multiscript.utf32bebom.txt", 12001, 12001, true},
  };
  namespace fs = std::filesystem;
  // The process id keeps test runs that happen at the same time from writing to the same file.
  const fs::path out = fs::temp_directory_path() / ("kv-stringstream-" + std::to_string(getpid()));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    for (Word own : {Word(1200), Word(65001), Word(1201)}) {
      auto s = Make(own);
      s->LoadFromFile(DataPath(c.File), c.GivenCodePage);
      EXPECT_EQ(s->AsString(), expected);
      EXPECT_EQ(s->CharCnt(), expected.size());
      s->SaveToFile(Utf8ToString(out.string()), c.SaveCodePage, c.Mark);
      EXPECT_EQ(ReadFile(out.string()), ReadFile(std::string(KV_TEST_DATA_DIR "/") + c.File));
    }
    // The source is a string stream labelled with page 0, yet its bytes are decoded by the mark or
    // the given code page. The first flag lets the routine free it.
    EXPECT_EQ(KvStreamToWideString(TKvStringStream::CreateEx(AnsiString(ReadFile(std::string(KV_TEST_DATA_DIR "/") +
                                                                                 c.File)),
                                                             0),
                                   true, true, true, c.GivenCodePage),
              expected);
  }
  // Its own code page and mark.
  auto s = Make(1201);
  s->LoadFromFile(DataPath("multiscript.utf8bom.txt"), -1);
  // Without further arguments the file gets the stream's own code page, here 1201, and its mark,
  // although it was loaded from UTF-8.
  s->SaveToFile(Utf8ToString(out.string()));
  EXPECT_EQ(ReadFile(out.string()), ReadFile(KV_TEST_DATA_DIR "/multiscript.utf16bebom.txt"));
  fs::remove(out);

  const String missing = DataPath("no-such-file.txt");
  ExpectMessage([&] { s->LoadFromFile(missing, -1); }, u"File " + missing + u" not found.", u"EFOpenError");
}

TEST(StringStream, Utf8Recoding) {
  EXPECT_EQ(KvUTF8Decode(MemOf(ReadFile(KV_TEST_DATA_DIR "/multiscript.utf8bom.txt")).get()),
            KvStreamToWideString(MemOf(ReadFile(KV_TEST_DATA_DIR "/multiscript.utf16le")).get(), false, true,
                                 false, 1200));
  EXPECT_EQ(KvUTF8Decode(MemOf("plain \xC3\xA9").get()), u"plain \u00E9");
  // FF cannot occur in UTF-8, so this marked UTF-16 text is refused and not decoded with
  // replacements.
  ExpectMessage([&] { KvUTF8Decode(MemOf("\xFF\xFE\x41\x00").get()); },
                u"The sourcestream does not contain unicode data!", u"EConvertError");

  const std::string utf16 = ReadFile(KV_TEST_DATA_DIR "/multiscript.utf16le");
  auto dest = MemOf("");
  KvUTF8EncodeStream(MemOf(utf16).get(), dest.get(), true);
  EXPECT_EQ(Content(*dest), ReadFile(KV_TEST_DATA_DIR "/multiscript.utf8bom.txt"));
  auto back = MemOf("");
  // Encoding left the position at the end. After the rewind, decoding has to drop the mark again
  // to give back the same UTF-16 bytes.
  dest->SetPosition(0);
  KvUTF8DecodeStream(dest.get(), back.get());
  EXPECT_EQ(Content(*back), utf16);
}
