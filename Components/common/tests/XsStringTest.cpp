// Nullable xs:string with length and pattern facets, and the hex and
// base64 binary strings with their stream forms.
#include <gtest/gtest.h>

#include <memory>

#include "uKvClasses_Memory.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

// Turns the outcome into text, so that refused and accepted assignments can be compared the same
// way. Only the range exception is caught; another one leaves the function and fails the test.
template <class F>
String MessageOf(F AFunc) {
  try {
    AFunc();
  } catch (const EArgumentOutOfRangeException& e) {
    return e.Message();
  }
  return u"(no exception)";
}

// Lets unique_ptr release the object through Free, also when an assertion or exception ends the
// test early.
struct TFreer {
  void operator()(TObject* AObject) const { AObject->Free(); }
};
using TStreamPtr = std::unique_ptr<TKvMemoryStream, TFreer>;

// Rewinds after writing, because the loaders read from the current position and would otherwise
// find nothing.
TStreamPtr StreamOf(std::initializer_list<Byte> ABytes) {
  TStreamPtr s(TKvMemoryStream::Create(16));
  for (Byte b : ABytes) s->WriteBuffer(&b, 1);
  s->SetPosition(0);
  return s;
}

// Returns the whole content, whatever the position was, and leaves the stream at its end.
std::string Bytes(TKvMemoryStream* AStream) {
  std::string r(static_cast<size_t>(AStream->Size()), '\0');
  AStream->SetPosition(0);
  AStream->ReadBuffer(r.data(), static_cast<Int64>(r.size()));
  return r;
}

}  // namespace

TEST(XsString, Facets) {
  struct TCase {
    const char* Name;
    std::function<void(TXsStringRestrictions&)> Set;
    const char16_t* Text;
    const char16_t* Message;
  };
  // Length counts UTF-16 units, so the single character U+1F600, a surrogate pair, meets a length
  // of 2. A pattern needs to occur only somewhere in the text: a1b passes for its digit. Facets
  // add up: ab meets Length 2 and still fails MinLength 3.
  const TCase cases[] = {
      {"length", [](auto& r) { r.Length = 2; }, u"abc", SXsLength},
      {"length utf16", [](auto& r) { r.Length = 2; }, u"\U0001F600", nullptr},
      {"max", [](auto& r) { r.MaxLength = 3; }, u"abcd", SXsMaxLength},
      {"length then min", [](auto& r) { r.Length = 2; r.MinLength = 3; }, u"ab", SXsMinLength},
      {"pattern occurs", [](auto& r) { r.Pattern = u"[0-9]+"; }, u"a1b", nullptr},
      {"pattern", [](auto& r) { r.Pattern = u"[0-9]+"; }, u"abc", SXsPattern},
  };
  for (const TCase& c : cases) {
    // The old value is set before the facets, so a refused assignment can be seen to leave it in
    // place.
    TXsString s(u"old");
    c.Set(s.Restrictions);
    EXPECT_EQ(MessageOf([&] { s = c.Text; }), c.Message ? String(c.Message) : String(u"(no exception)")) << c.Name;
    EXPECT_EQ(static_cast<String>(s), c.Message ? String(u"old") : String(c.Text)) << c.Name;
  }
  EXPECT_EQ(String(SXsLength), u"The length of the specified valaue does not match the specified length!");
  TXsString s;
  s.Restrictions.MaxLength = 3;
  // Create gives a new record without the limit of 3 that was set on s.
  EXPECT_EQ(static_cast<String>(TXsString::Create(u"abcd")), u"abcd");
  // Clearing drops the value but keeps the facets, so four characters are still refused
  // afterwards.
  s.Clear();
  EXPECT_THROW(s = u"abcd", EArgumentOutOfRangeException);
}

TEST(XsString, ConcatenationAndEquality) {
  TXsString ab(u"ab");
  TXsString r = ab + u"cd";
  EXPECT_EQ(static_cast<String>(r), u"abcd");
  TXsString n;
  // Null spreads through concatenation, and it differs from the empty string in both comparisons
  // below.
  EXPECT_TRUE(TXsString(n + u"cd").IsNull());
  EXPECT_FALSE(n == u"");
  EXPECT_TRUE(n != u"");
  EXPECT_TRUE(ab == u"ab");
  EXPECT_FALSE(ab == u"AB");
  EXPECT_TRUE(n.ToVariant().IsNull());
  EXPECT_EQ(ab.ToVariant().AsString(), u"ab");
  // The receiving variable's facets check the sum, not the left operand's.
  TXsString target;
  target.Restrictions.MaxLength = 3;
  TXsString free(u"ab");
  free.Restrictions.MaxLength = 1;  // not applied to the sum
  EXPECT_THROW(target = free + u"cd", EArgumentOutOfRangeException);
  EXPECT_TRUE(target.IsNull());
  target = free + u"c";
  EXPECT_EQ(static_cast<String>(target), u"abc");
  // The sum abcd is checked before it is stored, so the target keeps abc.
  EXPECT_THROW(target += u"d", EArgumentOutOfRangeException);
  EXPECT_EQ(static_cast<String>(target), u"abc");
}

TEST(XsBinaryString, StreamForms) {
  TXsHexBinary h;
  // The bits 00000001 11111111 split into 000000, 011111 and 1111 padded with 00, that is 0, 31
  // and 60, which Base64 writes as A, f and 8 with one = as filler.
  auto in = StreamOf({0x01, 0xFF});
  h.LoadBinaryData(in.get());
  EXPECT_EQ(static_cast<RawByteString>(h).Bytes(), "01FF");
  TXsBase64Binary b;
  // The first load consumed the stream, so it has to be rewound for the second.
  in->SetPosition(0);
  b.LoadBinaryData(in.get());
  EXPECT_EQ(static_cast<RawByteString>(b).Bytes(), "Af8=");

  // From the stream's position: at the end, the empty text with a value.
  in->SetPosition(1);
  TXsHexBinary tail;
  tail.LoadBinaryData(in.get());
  EXPECT_EQ(static_cast<RawByteString>(tail).Bytes(), "FF");
  in->SetPosition(2);
  TXsHexBinary e;
  e.LoadBinaryData(in.get());
  EXPECT_FALSE(e.IsNull());
  EXPECT_EQ(static_cast<RawByteString>(e).size(), 0u);

  TStreamPtr out1(TKvMemoryStream::Create(16)), out2(TKvMemoryStream::Create(16));
  h.SaveBinaryData(out1.get());
  b.SaveBinaryData(out2.get());
  EXPECT_EQ(Bytes(out1.get()), std::string("\x01\xFF", 2));
  EXPECT_EQ(Bytes(out2.get()), std::string("\x01\xFF", 2));

  // The constructor takes the odd digit G; the text is checked only when it is decoded for saving.
  TXsHexBinary bad(RawByteString("0G", 2, 0));
  TStreamPtr out3(TKvMemoryStream::Create(16));
  EXPECT_THROW(bad.SaveBinaryData(out3.get()), EConvertError);
  EXPECT_THROW(TXsBinaryStringEncoding::LoadFromStream(out3.get()), EAbstractError);

  TXsHexBinary n;
  // A null left operand gives null here as well, while a set one has the digits appended as text.
  EXPECT_TRUE((n + RawByteString("AB", 2, 0)).IsNull());
  EXPECT_EQ(static_cast<RawByteString>(h + RawByteString("00", 2, 0)).Bytes(), "01FF00");
  EXPECT_TRUE(n.ToVariant().IsNull());
}
