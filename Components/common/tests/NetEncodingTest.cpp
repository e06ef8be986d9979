/*
 * Runs the base64, base64url and hex coders through their many overloads and demands the same
 * bytes from each. Encoders and Decoders wrap the overloads as functions from string to string, so
 * a test can loop over coders, inputs and entry points together. MakeInput and TPlainStream supply
 * the kinds of stream a coder may meet, and ErrorOf turns exceptions into comparable text. The
 * coders are shared instances fetched through TKvNetEncoding's getters; one test destroys them on
 * purpose, so they are fetched where needed and not kept between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "uKvClasses.h"
#include "uKvNetEncoding.h"

using namespace Korvane;

namespace {

// Releases through Free(), the library's own way of destroying its objects, in place of the delete
// that unique_ptr would use by default.
struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};
// Keeps streams from leaking when a coder throws, which several tests provoke.
template <class T>
using TOwned = std::unique_ptr<T, TFree>;

// These small converters bring every result to a std::string of raw bytes. A String result becomes
// UTF-8, so text and byte results of the same encoding compare equal.
TBytes Bytes(const std::string& S) { return TBytes(S.begin(), S.end()); }
std::string Str(const TBytes& B) { return std::string(B.begin(), B.end()); }
std::string Str(const String& S) { return StringToUtf8(S); }
String Ascii(const std::string& S) { return AsciiToString(S); }

// Reads the whole stream from the start and then restores the position, so tests can check the
// content first and still assert where the coder left the stream.
std::string Content(TStream* AStream) {
  Int64 LPos = AStream->Position();
  AStream->SetPosition(0);
  std::string S(static_cast<size_t>(AStream->Size()), '\0');
  // An empty stream skips the read, so no zero-length request reaches ReadBuffer.
  if (!S.empty()) AStream->ReadBuffer(S.data(), static_cast<Int64>(S.size()));
  AStream->SetPosition(LPos);
  return S;
}

// A stream that is no memory stream: the coders must read and write it
// through its operations only.
class TPlainStream : public TStream {
 public:
  explicit TPlainStream(std::string AData = std::string()) : FData(std::move(AData)) {}
  using TStream::Seek;
  Int64 Read(void* ABuffer, Int64 ACount) override {
    // Limits the count to what is left after FPos and never below 0, so a read at the end returns
    // 0 and a short read returns the remainder.
    Int64 n = std::max<Int64>(0, std::min<Int64>(ACount, Int64(FData.size()) - FPos));
    if (n > 0) std::memcpy(ABuffer, FData.data() + FPos, size_t(n));
    FPos += n;
    return n;
  }
  Int64 Write(const void* ABuffer, Int64 ACount) override {
    // Grows only when the write passes the end. A write in the middle overwrites and leaves the
    // tail, so bytes a coder fails to replace stay visible to the test.
    if (FData.size() < size_t(FPos + ACount)) FData.resize(size_t(FPos + ACount));
    std::memcpy(FData.data() + FPos, ABuffer, size_t(ACount));
    FPos += ACount;
    return ACount;
  }
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    // From soEnd the offset is added to the size, so a negative offset goes back from the end.
    Int64 LBase = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPos
                                                                    : Int64(FData.size());
    // The clamp keeps FPos between 0 and the size, which Read and Write rely on when they add it
    // to the data pointer.
    FPos = std::clamp<Int64>(LBase + AOffset, 0, Int64(FData.size()));
    return FPos;
  }
  std::string FData;
  Int64 FPos = 0;
};

// The numeric values appear in the labels of the stream entries: "Encode(stream, stream) 02" reads
// from a TMemoryStream and writes to a TPlainStream.
enum class TInput { Memory,
                    KvMemory,
                    Plain };

// Returns a new stream holding S with its position at the start; the caller owns it and wraps it
// in TOwned. An empty S gives an empty stream, which is how the tests create outputs.
TStream* MakeInput(TInput AKind, const std::string& S) {
  switch (AKind) {
    case TInput::Memory: {
      auto* LStream = New<TMemoryStream>();
      LStream->WriteBuffer(S.data(), Int64(S.size()));
      // Writing leaves the position at the end, where a coder would find nothing to read, hence
      // the rewind.
      LStream->SetPosition(0);
      return LStream;
    }
    case TInput::KvMemory: {
      auto* LStream = TKvMemoryStream::Create(64);
      LStream->WriteBuffer(S.data(), Int64(S.size()));
      LStream->SetPosition(0);
      return LStream;
    }
    case TInput::Plain:
      return New<TPlainStream>(S);
  }
  // Every enumerator returns inside the switch; this covers a value outside the enumeration.
  return nullptr;
}

using TCodec = std::function<std::string(TNetEncodingEx*, const std::string&)>;

// Every way into a coder, each giving its result as bytes.
std::vector<std::pair<std::string, TCodec>> Encoders() {
  std::vector<std::pair<std::string, TCodec>> r;
  r.push_back({"Encode(bytes)", [](TNetEncodingEx* c, const std::string& s) { return Str(c->Encode(Bytes(s))); }});
  r.push_back({"Encode(text)", [](TNetEncodingEx* c, const std::string& s) { return Str(c->Encode(Ascii(s))); }});
  r.push_back({"EncodeBytesToString(bytes)",
               [](TNetEncodingEx* c, const std::string& s) { return Str(c->EncodeBytesToString(Bytes(s))); }});
  r.push_back({"EncodeBytesToString(buffer)", [](TNetEncodingEx* c, const std::string& s) {
                 return Str(c->EncodeBytesToString(s.data(), Integer(s.size())));
               }});
  r.push_back({"Encode(buffer)", [](TNetEncodingEx* c, const std::string& s) {
                 // The cast to const void* picks the raw-buffer overload. The length is passed
                 // separately, so data with zero bytes goes through complete.
                 return Str(c->Encode(static_cast<const void*>(s.data()), s.size()));
               }});
  r.push_back({"EncodeA", [](TNetEncodingEx* c, const std::string& s) { return c->EncodeA(s.data(), s.size()).Bytes(); }});
  for (TInput k : {TInput::Memory, TInput::KvMemory, TInput::Plain}) {
    // k is captured by value because the function is called long after the loop has ended.
    r.push_back({"Encode(stream) " + std::to_string(int(k)), [k](TNetEncodingEx* c, const std::string& s) {
                   TOwned<TStream> LIn(MakeInput(k, s));
                   return Str(c->Encode(LIn.get()));
                 }});
    for (TInput o : {TInput::Memory, TInput::KvMemory, TInput::Plain}) {
      r.push_back({"Encode(stream, stream) " + std::to_string(int(k)) + std::to_string(int(o)),
                   [k, o](TNetEncodingEx* c, const std::string& s) {
                     TOwned<TStream> LIn(MakeInput(k, s));
                     TOwned<TStream> LOut(MakeInput(o, ""));
                     // The output starts empty, so the returned count must equal its whole size.
                     // This is checked inside the wrapper, and so for each test that uses it.
                     Integer n = c->Encode(LIn.get(), LOut.get());
                     std::string LResult = Content(LOut.get());
                     EXPECT_EQ(size_t(n), LResult.size());
                     return LResult;
                   }});
    }
  }
  return r;
}

// Mirrors Encoders for the opposite direction, limited to entry points that return or write bytes.
// The overload that answers text is left to DecodeText, because arbitrary bytes are not valid
// UTF-8.
std::vector<std::pair<std::string, TCodec>> Decoders() {
  std::vector<std::pair<std::string, TCodec>> r;
  r.push_back({"Decode(bytes)", [](TNetEncodingEx* c, const std::string& s) { return Str(c->Decode(Bytes(s))); }});
  r.push_back({"DecodeStringToBytes",
               [](TNetEncodingEx* c, const std::string& s) { return Str(c->DecodeStringToBytes(Ascii(s))); }});
  r.push_back({"Decode(buffer)", [](TNetEncodingEx* c, const std::string& s) {
                 return Str(c->Decode(static_cast<const void*>(s.data()), s.size()));
               }});
  for (TInput k : {TInput::Memory, TInput::KvMemory, TInput::Plain}) {
    r.push_back({"Decode(stream) " + std::to_string(int(k)), [k](TNetEncodingEx* c, const std::string& s) {
                   TOwned<TStream> LIn(MakeInput(k, s));
                   return Str(c->Decode(LIn.get()));
                 }});
    for (TInput o : {TInput::Memory, TInput::KvMemory, TInput::Plain}) {
      r.push_back({"Decode(stream, stream) " + std::to_string(int(k)) + std::to_string(int(o)),
                   [k, o](TNetEncodingEx* c, const std::string& s) {
                     TOwned<TStream> LIn(MakeInput(k, s));
                     TOwned<TStream> LOut(MakeInput(o, ""));
                     Integer n = c->Decode(LIn.get(), LOut.get());
                     std::string LResult = Content(LOut.get());
                     EXPECT_EQ(size_t(n), LResult.size());
                     return LResult;
                   }});
    }
  }
  return r;
}

// The text decode answers text; only for inputs that are UTF-8.
std::string DecodeText(TNetEncodingEx* c, const std::string& s) { return Str(c->Decode(Ascii(s))); }

// One plain text with its expected form in each encoding. The fields are C strings, so no vector
// can contain a zero byte.
struct TVector {
  const char* Plain;
  const char* Base64;
  const char* Base64Url;
  const char* Hex;
};

// RFC 4648, section 10.
const TVector kRfc4648[] = {
    {"", "", "", ""},
    {"f", "Zg==", "Zg", "66"},
    {"fo", "Zm8=", "Zm8", "666F"},
    {"foo", "Zm9v", "Zm9v", "666F6F"},
    {"foob", "Zm9vYg==", "Zm9vYg", "666F6F62"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE", "666F6F6261"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy", "666F6F626172"},
};

// Get is the getter, not the coder itself. The table thus creates nothing at program start and
// holds no instance that ClassDestroy could leave dangling. Field is a pointer to member that
// selects the column of TVector belonging to this coder.
struct TCoderCase {
  const char* Name;
  TNetEncodingEx* (*Get)();
  const char* TVector::*Field;
};

const TCoderCase kCoders[] = {
    {"base64", &TKvNetEncoding::GetBase64ExEncoding, &TVector::Base64},
    {"base64url", &TKvNetEncoding::GetBase64UrlEncoding, &TVector::Base64Url},
    {"hex", &TKvNetEncoding::GetHexEncoding, &TVector::Hex},
};

// Gives "Class: message" for a library exception and "no exception" otherwise. Success and failure
// can therefore stand side by side in one table of expected strings, as the hex test does.
template <class F>
std::string ErrorOf(F AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return StringToUtf8(e.ClassName()) + ": " + StringToUtf8(e.Message());
  }
  return "no exception";
}

}  // namespace

TEST(NetEncoding, Rfc4648VectorsThroughEveryEntryPoint) {
  for (const auto& LCoder : kCoders) {
    for (const auto& v : kRfc4648) {
      // The dot binds tighter than .*, so this takes the member of v that LCoder.Field points to.
      std::string LText = v.*LCoder.Field;
      SCOPED_TRACE(std::string(LCoder.Name) + " \"" + v.Plain + "\"");
      for (const auto& [LName, LEncode] : Encoders()) EXPECT_EQ(LEncode(LCoder.Get(), v.Plain), LText) << LName;
      for (const auto& [LName, LDecode] : Decoders()) EXPECT_EQ(LDecode(LCoder.Get(), LText), v.Plain) << LName;
      EXPECT_EQ(DecodeText(LCoder.Get(), LText), v.Plain);
    }
  }
}

TEST(NetEncoding, EitherBase64CoderReadsEitherAlphabetPaddedOrNot) {
  // 0xFB 0xFF 0xBF gives "+/+/" in the standard alphabet, "-_-_" in the URL-safe one.
  const std::string LBytes = "\xFB\xEF\xBE\xFB\xEF\xBE\x01";
  // The bytes FB EF BE split into four groups of 111110, which is 62, written '+' in one alphabet
  // and '-' in the other. The final byte 01 gives the groups 000000 and 010000, "AQ". The inputs
  // mix alphabets, padding and blanks, and both coders must read them all alike.
  for (auto* LCoder : {TKvNetEncoding::GetBase64ExEncoding(), TKvNetEncoding::GetBase64UrlEncoding()}) {
    for (const char* LText : {"++++++++AQ==", "--------AQ", "+-+-+-+-AQ=", "-+-+\r\n-+-+ AQ\r\n", " ++++\t++++AQ==\n"}) {
      SCOPED_TRACE(LText);
      for (const auto& [LName, LDecode] : Decoders()) EXPECT_EQ(LDecode(LCoder, LText), LBytes) << LName;
    }
  }
  // Output is strict where input is lenient: each coder writes only its own alphabet, and only the
  // standard one pads.
  EXPECT_EQ(Str(TKvNetEncoding::GetBase64ExEncoding()->Encode(Bytes(LBytes))), "++++++++AQ==");
  EXPECT_EQ(Str(TKvNetEncoding::GetBase64UrlEncoding()->Encode(Bytes(LBytes))), "--------AQ");
}

// Blanks and line breaks never decide whether data is valid; one data
// character left over is invalid wherever it comes from.
TEST(NetEncoding, Base64LengthCheckCountsDataCharactersOnly) {
  // What counts is the number of data characters modulo 4. A remainder of 1 is invalid, since a
  // single character carries 6 bits and cannot make a byte: "Zm9vY" has 5 and fails, and padding
  // it as in "Zm9v Y===" does not help. "Zg" has 2 and gives one byte.
  auto* LCoder = TKvNetEncoding::GetBase64ExEncoding();
  for (const char* LValid : {"Zg==\n", "Zg=\r\n", "Zg\n\n\n", " Z g = = "}) {
    SCOPED_TRACE(LValid);
    for (const auto& [LName, LDecode] : Decoders()) EXPECT_EQ(LDecode(LCoder, LValid), "f") << LName;
  }
  for (const char* LInvalid : {"Z", "Zm9vY", "Zm9vY\r\n", "Zm9v Y===", "=Z=", "Zm9vYmFyZ"}) {
    SCOPED_TRACE(LInvalid);
    // LDecode is a structured binding, which a C++17 lambda cannot capture by its name alone; the
    // init-capture makes a reference to it instead.
    for (const auto& [LName, LDecode] : Decoders())
      EXPECT_EQ(ErrorOf([&, &LDecode = LDecode] { LDecode(LCoder, LInvalid); }), "Exception: Invalid Base64 data!") << LName;
    EXPECT_EQ(ErrorOf([&] { DecodeText(LCoder, LInvalid); }), "Exception: Invalid Base64 data!");
  }
  // Text of nothing but skipped characters holds no data at all.
  EXPECT_TRUE(LCoder->DecodeStringToBytes(u"==\r\n").empty());
}

TEST(NetEncoding, InvalidBase64LeavesTheOutputStreamAlone) {
  auto* LCoder = TKvNetEncoding::GetBase64ExEncoding();
  TOwned<TKvMemoryStream> LOut(TKvMemoryStream::Create(16));
  LOut->WriteBuffer("head", 4);
  // Position 4 would append and position 2 would overwrite, so both ways of damaging "head" are
  // tried. The input has 9 data characters, a remainder of 1, and must be refused with content and
  // position unchanged.
  for (Int64 LPos : {4, 2}) {
    LOut->SetPosition(LPos);
    TOwned<TStream> LIn(MakeInput(TInput::KvMemory, "Zm9vYmFyZ"));
    EXPECT_THROW(LCoder->Decode(LIn.get(), LOut.get()), Exception);
    EXPECT_EQ(Content(LOut.get()), "head");
    EXPECT_EQ(LOut->Position(), LPos);
  }
}

// A TKvMemoryStream output is written in place at its position, which stays;
// the stream then ends after the bytes written. Other streams get a write
// at their position, which advances.
TEST(NetEncoding, StreamOutputsAtTheirPosition) {
  for (const auto& LCoder : kCoders) {
    SCOPED_TRACE(LCoder.Name);
    TNetEncodingEx* c = LCoder.Get();
    // Hex differs from the two base64 coders: it writes through the stream's normal write even
    // into a TKvMemoryStream, so the position moves on.
    bool LInPlace = c != TKvNetEncoding::GetHexEncoding();
    std::string LEncoded = LInPlace ? "Zm9vYmFy" : "666F6F626172";
    // "foobar" has 6 bytes, so no padding is needed, and its encoding uses no character in which
    // the two alphabets differ. The same text serves both coders.
    if (c == TKvNetEncoding::GetBase64UrlEncoding()) LEncoded = "Zm9vYmFy";

    TOwned<TKvMemoryStream> LKv(TKvMemoryStream::Create(16));
    LKv->WriteBuffer("0123456789", 10);
    LKv->SetPosition(3);
    TOwned<TStream> LIn(MakeInput(TInput::Memory, "foobar"));
    EXPECT_EQ(c->Encode(LIn.get(), LKv.get()), Integer(LEncoded.size()));
    EXPECT_EQ(Content(LKv.get()), "012" + LEncoded);
    // In place the position remains 3; hex ends at 3 + 12 = 15. Content has restored the position,
    // so this still sees what the coder left.
    EXPECT_EQ(LKv->Position(), LInPlace ? 3 : 3 + Int64(LEncoded.size()));

    // Shrinking to 0 also pulls the position back to 0, so "ab" lands at the start and decoding
    // begins at 2.
    LKv->SetSize(0);
    LKv->WriteBuffer("ab", 2);
    TOwned<TStream> LText(MakeInput(TInput::Plain, LEncoded));
    EXPECT_EQ(c->Decode(LText.get(), LKv.get()), 6);
    EXPECT_EQ(Content(LKv.get()), "abfoobar");
    EXPECT_EQ(LKv->Position(), LInPlace ? 2 : 8);

    TOwned<TMemoryStream> LPlain(New<TMemoryStream>());
    LPlain->WriteBuffer("xy", 2);
    TOwned<TStream> LText2(MakeInput(TInput::KvMemory, LEncoded));
    c->Decode(LText2.get(), LPlain.get());
    EXPECT_EQ(Content(LPlain.get()), "xyfoobar");
    EXPECT_EQ(LPlain->Position(), 8);
  }
}

// Two leading bytes lie before the position. A coder that rewound its input would encode
// "xxfoobar" and give a different text.
TEST(NetEncoding, StreamInputsAreReadFromTheirPosition) {
  auto* LCoder = TKvNetEncoding::GetBase64ExEncoding();
  for (TInput k : {TInput::Memory, TInput::KvMemory, TInput::Plain}) {
    TOwned<TStream> LIn(MakeInput(k, "xxfoobar"));
    LIn->SetPosition(2);
    EXPECT_EQ(Str(LCoder->Encode(LIn.get())), "Zm9vYmFy");
    TOwned<TStream> LText(MakeInput(k, "!!Zm9vYmFy"));
    LText->SetPosition(2);
    EXPECT_EQ(Str(LCoder->Decode(LText.get())), "foobar");
  }
}

TEST(NetEncoding, BlockSizesAndAllByteValuesRoundTrip) {
  std::string LAll;
  for (int i = 0; i < 256; ++i) LAll += char(i);
  for (const auto& LCoder : kCoders) {
    SCOPED_TRACE(LCoder.Name);
    // Lengths go up one at a time to 20, covering each remainder modulo 3 several times, and then
    // in steps of 37 up to 242. Each slice is the last n bytes of LAll, so high byte values are
    // present even at small lengths.
    for (size_t n = 0; n <= LAll.size(); n += (n < 20 ? 1 : 37)) {
      std::string LBytes = LAll.substr(256 - n);
      TBytes LText = LCoder.Get()->Encode(Bytes(LBytes));
      // For n = 20: hex gives 40 characters, padded base64 (20 + 2) / 3 * 4 = 28, and unpadded (80
      // + 2) / 3 = 27. The integer divisions do the rounding up.
      size_t LExpected = LCoder.Get() == TKvNetEncoding::GetHexEncoding()        ? 2 * n
                         : LCoder.Get() == TKvNetEncoding::GetBase64ExEncoding() ? (n + 2) / 3 * 4
                                                                                 : (n * 4 + 2) / 3;
      EXPECT_EQ(LText.size(), LExpected) << n;
      EXPECT_EQ(Str(LCoder.Get()->Decode(LText)), LBytes) << n;
    }
  }
}

// The text overloads go through UTF-8 in both directions, so DecodeStringToBytes on encoded text
// must return the UTF-8 bytes and not UTF-16 units.
TEST(NetEncoding, TextPassesAsUtf8) {
  const String LText = u"Grüße, 世界 \U0001F600";
  for (const auto& LCoder : kCoders) {
    String LEncoded = LCoder.Get()->Encode(LText);
    EXPECT_EQ(LCoder.Get()->Decode(LEncoded), LText) << LCoder.Name;
    EXPECT_EQ(Str(LCoder.Get()->DecodeStringToBytes(LEncoded)), StringToUtf8(LText)) << LCoder.Name;
  }
  auto* LBase64 = static_cast<TKvBase64Encoding*>(TKvNetEncoding::GetBase64ExEncoding());
  // In UTF-8 this letter is C3 A9, two bytes, which become three characters and one '='.
  EXPECT_EQ(LBase64->Encode64(u"é"), u"w6k=");
  // Characters beyond ASCII carry no data in base64 text.
  EXPECT_EQ(Str(LBase64->DecodeStringToBytes(u"Zm9v\u00e9YmFy")), "foobar");
}

TEST(NetEncoding, Base64ExtraOperations) {
  auto* c = static_cast<TKvBase64Encoding*>(TKvNetEncoding::GetBase64ExEncoding());
  EXPECT_EQ(Str(c->Decode(AnsiString("Zm9vYmFy"))), "foobar");
  // One output serves three decodes. Each call advances the position of a TMemoryStream, so 3 + 3
  // + 1 bytes line up behind one another; "IQ==" is the byte 21, an exclamation mark.
  TOwned<TMemoryStream> LOut(New<TMemoryStream>());
  EXPECT_EQ(c->Decode(Bytes("Zm9v"), LOut.get()), 3);
  EXPECT_EQ(c->Decode(AnsiString("YmFy"), LOut.get()), 3);
  EXPECT_EQ(c->DecodeStringToStream(u"IQ==", LOut.get()), 1);
  EXPECT_EQ(Content(LOut.get()), "foobar!");
  TOwned<TStream> LIn(MakeInput(TInput::Plain, "foobar"));
  EXPECT_EQ(c->EncodeBytesToString(LIn.get()), u"Zm9vYmFy");
}

TEST(NetEncoding, HexReadsBothCasesAndRejectsOtherCharacters) {
  auto* c = TKvNetEncoding::GetHexEncoding();
  EXPECT_EQ(c->EncodeBytesToString(Bytes(std::string("\x00\xAB\xFF", 3))), u"00ABFF");
  // The last input has 7 digits. Decoding works on whole pairs, so the unpaired '1' is dropped
  // without an error.
  for (const char* LText : {"00abff", "00ABFF", "00aBfF", "00ABFF1"}) {
    SCOPED_TRACE(LText);
    for (const auto& [LName, LDecode] : Decoders()) EXPECT_EQ(LDecode(c, LText), std::string("\x00\xAB\xFF", 3)) << LName;
  }
  // Printable characters are quoted in the message, while blanks and control characters appear as
  // # and their code. Unlike base64, hex skips no white space: a line break inside a pair is an
  // error.
  const std::pair<const char*, const char*> kBad[] = {
      {"0G", "EConvertError: 'G' is not a valid hexadecimal digit"},
      {"00 1", "EConvertError: #32 is not a valid hexadecimal digit"},
      {"AB\n", "no exception"},  // the odd last character is never read
      {"A\nB0", "EConvertError: #10 is not a valid hexadecimal digit"},
      {"zz", "EConvertError: 'z' is not a valid hexadecimal digit"},
  };
  for (const auto& [LText, LError] : kBad) {
    SCOPED_TRACE(LText);
    for (const auto& [LName, LDecode] : Decoders()) EXPECT_EQ(ErrorOf([&, &LDecode = LDecode, &LText = LText] { LDecode(c, LText); }), LError) << LName;
  }
  EXPECT_EQ(ErrorOf([&] { c->DecodeStringToBytes(u"0\u00e9"); }),
            "EConvertError: #233 is not a valid hexadecimal digit");
  // A bad digit writes nothing.
  TOwned<TMemoryStream> LOut(New<TMemoryStream>());
  // Two valid pairs come before the bad one, and still the output stays empty. Decoding to a
  // stream must therefore finish successfully before anything is written.
  TOwned<TStream> LIn(MakeInput(TInput::Plain, "0011ZZ"));
  EXPECT_THROW(c->Decode(LIn.get(), LOut.get()), EConvertError);
  EXPECT_EQ(LOut->Size(), 0);
}

TEST(NetEncoding, SharedCodersAndGetEncoding) {
  // Compares pointers, not behaviour: GetEncoding has to return the same shared instance as the
  // matching getter.
  EXPECT_EQ(TKvNetEncoding::GetEncoding(beBase64), TKvNetEncoding::GetBase64ExEncoding());
  EXPECT_EQ(TKvNetEncoding::GetEncoding(beHexEncoded), TKvNetEncoding::GetHexEncoding());
  EXPECT_EQ(TKvNetEncoding::GetEncoding(beBase64Url), TKvNetEncoding::GetBase64UrlEncoding());
  EXPECT_EQ(TKvNetEncoding::GetHexEncoding(), TKvNetEncoding::GetHexEncoding());
  EXPECT_EQ(TKvNetEncoding::GetBase64UrlEncoding()->ClassName(), u"TKvBase64UrlEncoding");
  EXPECT_EQ(ErrorOf([] { TKvNetEncoding::GetEncoding(static_cast<TKvBinEncoding>(3)); }),
            "Exception: The specified NetEncoding is not supported!");
}

// First use from many threads at once: one instance wins, every thread gets it.
TEST(NetEncoding, ConcurrentFirstUseGivesOneInstance) {
  for (int LRound = 0; LRound < 20; ++LRound) {
    // Drops the shared coders so that the next call is a first use again. This is done while no
    // other thread is running, and a coder pointer obtained earlier must not be used after it.
    TKvNetEncoding::ClassDestroy();
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed here. The joins come before the results are read.
    std::vector<TNetEncodingEx*> LSeen(8);
    std::vector<std::thread> LThreads;
    for (size_t i = 0; i < LSeen.size(); ++i)
      LThreads.emplace_back([&LSeen, i] { LSeen[i] = TKvNetEncoding::GetBase64ExEncoding(); });
    for (auto& t : LThreads) t.join();
    for (auto* p : LSeen) EXPECT_EQ(p, TKvNetEncoding::GetBase64ExEncoding());
  }
}

TEST(NetEncoding, LineBreakingBase64Wrapper) {
  const std::string LBytes(100, '\xA5');
  const std::string LOneLine = Str(TKvNetEncoding::GetBase64ExEncoding()->Encode(Bytes(LBytes)));
  // 100 bytes make 34 groups of 3, the last one incomplete, and 34 * 4 = 136 characters. The line
  // lengths expected below all follow from this number.
  ASSERT_EQ(LOneLine.size(), 136u);

  TIntf<IKvNetEncoding> LDefault = TKvNetEncoding::Base64(76);
  String LText = LDefault->EncodeBytesToString(Bytes(LBytes));
  // 136 splits into 76 + 60. The break goes between lines only, with none after the last.
  EXPECT_EQ(Str(LText), LOneLine.substr(0, 76) + "\r\n" + LOneLine.substr(76));
  EXPECT_EQ(Str(LDefault->DecodeStringToBytes(LText)), LBytes);

  TIntf<IKvNetEncoding> LNarrow = TKvNetEncoding::Base64(50, u"|");
  // With 50 per line and a separator of its own: 50 + 50 + 36 characters.
  EXPECT_EQ(Str(LNarrow->Encode(Bytes(LBytes))),
            LOneLine.substr(0, 50) + "|" + LOneLine.substr(50, 50) + "|" + LOneLine.substr(100));
  EXPECT_EQ(LNarrow->Decode(LNarrow->Encode(u"Grüße")), u"Grüße");
  EXPECT_TRUE(Supports<IKvNetEncoding>(LNarrow.get()));

  // The class library's shared coder breaks lines too.
  EXPECT_EQ(Str(TKvNetEncoding::Base64()->Encode(Bytes(LBytes))), LOneLine.substr(0, 76) + "\r\n" + LOneLine.substr(76));
  // Without arguments the same shared object is returned on each call.
  EXPECT_EQ(TKvNetEncoding::Base64(), TKvNetEncoding::Base64());
}
