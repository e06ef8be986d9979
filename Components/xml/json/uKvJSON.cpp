/*
 * Turns JSON text or form-urlencoded pairs into one nested sequence of content events and can pass
 * those on to assignable callbacks. Input first reaches the tokenizer, which settles the encoding
 * and picks matching byte or wide routines; a reader then drives the shared lexer or the form
 * parser, which call the content handler. The event component acts as both handlers for a reader
 * that it makes, uses for one parse and frees. A tokenizer exists only during a parse, so
 * positions are known only then. Errors met while reading go to the error handler and are then
 * raised again.
 */
#include "uKvJSON.h"

#include <memory>

#include "uKvJSON_Lexer_Private.h"
#include "uKvTypes.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Tokenizer

namespace {

// SetCharacterSetType hands out the addresses of these constants, which is why they exist in a
// byte and a wide form and must outlive the parser.
constexpr AnsiChar cAposA = '\'', cQuoteA = '"', cSpaceA = ' ', cColonA = ':', cBackSlashA = '\\';
constexpr AnsiChar cBracketOA = '[', cBracketCA = ']', cBraceOA = '{', cBraceCA = '}', cEqualA = '=';
constexpr Char cAposW = u'\'', cQuoteW = u'"', cSpaceW = u' ', cColonW = u':', cBackSlashW = u'\\';
constexpr Char cBracketOW = u'[', cBracketCW = u']', cBraceOW = u'{', cBraceCW = u'}', cEqualW = u'=';

bool IsUnsupportedUnicode(Word ACodePage) { return ACodePage == 1201 || ACodePage == 12000 || ACodePage == 12001; }

String CharText(Char c) { return c ? String(1, c) : String(); }

}  // namespace

TKvJSONTextParser::TSource TKvJSONTextParser::Prepare(TStream* AStream, bool AOwner, Word ACodePage) {
  if (ACodePage == 1200 || ACodePage == 65001 || IsUnsupportedUnicode(ACodePage)) return {AStream, AOwner, ACodePage};
  Int64 LCount = AStream->Size() - AStream->Position();
  // An empty stream is left to the base, which refuses it.
  if (LCount <= 0) return {AStream, AOwner, ACodePage};
  if (KvGetCodePageMaxCharSize(ACodePage) <= 1) {
    // JSON text is Unicode: the zero bytes among the first four tell UTF-8
    // from UTF-16 LE; shorter text is read as UTF-8.
    if (LCount < 4) return {AStream, AOwner, 65001};
    Byte b[4];
    Int64 LStart = AStream->Position();
    AStream->ReadBuffer(b, 4);
    // The four bytes were only a look ahead; the parser has to start with them.
    AStream->SetPosition(LStart);
    // Zeros in first and third place, or three zeros, mean big-endian or 32-bit text and are
    // refused. Of the accepted forms, 7B 22 61 22 holds no zero and is read as UTF-8, while 7B 00
    // 22 00 has its zeros second and fourth and is UTF-16 LE.
    if ((b[0] == 0 && b[1] == 0 && b[2] == 0) || (b[0] == 0 && b[2] == 0) || (b[1] == 0 && b[2] == 0 && b[3] == 0))
      throw Exception(String(SEncodingNotSupported));
    if (b[1] == 0 && b[3] == 0) return {AStream, AOwner, 1200};
    return {AStream, AOwner, 65001};
  }
  // Other multi-byte code pages: converted whole and read as UTF-16.
  TBytes LBytes(static_cast<size_t>(LCount));
  AStream->ReadBuffer(LBytes.data(), LCount);
  String LText;
  try {
    LText = TKvEncoding::ConvertB(LBytes.data(), static_cast<Cardinal>(LCount), ACodePage);
  } catch (const Exception&) {
    throw Exception(String(SEncodingNotSupported));
  }
  if (LText.empty()) throw Exception(String(SEncodingNotSupported));
  // The text now lives in a new stream that the parser owns, so an original handed over with
  // ownership is freed here; otherwise it stays with the caller.
  if (AOwner) AStream->Free();
  return {TKvStringStream::CreateEx(LText), true, 1200};
}

// Prepare may swap the stream and the code page, so it has to run before the base class receives
// either.
TKvJSONTextParser::TKvJSONTextParser(TStream* AStream, bool AStreamOwner, Word ACodePage)
    : TKvJSONTextParser(Prepare(AStream, AStreamOwner, ACodePage)) {}

// Even when the type is right already it is set again: the base constructor cannot reach this
// class's override, and without the call the character and routine pointers here would stay unset.
TKvJSONTextParser::TKvJSONTextParser(TSource ASource) : TKvTextParser(ASource.Stream, ASource.Owner, ASource.CodePage) {
  if (ASource.CodePage == 65001 && CharacterSetType() != MBCS) {
    SetCharacterSetType(MBCS);
    SetContentCodePage(65001);
  } else
    SetCharacterSetType(CharacterSetType());
}

// Characters and routines are switched together because the routines take an untyped pointer and
// cast it: wide ones read a Char, the others an AnsiChar. A mixed pair would read the wrong size.
void TKvJSONTextParser::SetCharacterSetType(TKvCharacterSetType AValue) {
  TKvTextParser::SetCharacterSetType(AValue);
  if (AValue == DBCS) {
    FApos = &cAposW, FQuote = &cQuoteW, FSpace = &cSpaceW, FColon = &cColonW, FBackSlash = &cBackSlashW;
    FBracketO = &cBracketOW, FBracketC = &cBracketCW, FBraceO = &cBraceOW, FBraceC = &cBraceCW, FEqual = &cEqualW;
    FnJSkipWhile = &TKvJSONTextParser::SrcWSkipWhile;
    FnJCheckCurrChar = &TKvJSONTextParser::SrcWCheckCurrChar;
  } else {
    FApos = &cAposA, FQuote = &cQuoteA, FSpace = &cSpaceA, FColon = &cColonA, FBackSlash = &cBackSlashA;
    FBracketO = &cBracketOA, FBracketC = &cBracketCA, FBraceO = &cBraceOA, FBraceC = &cBraceCA, FEqual = &cEqualA;
    if (AValue == MBCS) {
      FnJSkipWhile = &TKvJSONTextParser::SrcUSkipWhile;
      FnJCheckCurrChar = &TKvJSONTextParser::SrcUCheckCurrChar;
    } else {
      FnJSkipWhile = &TKvJSONTextParser::SrcASkipWhile;
      FnJCheckCurrChar = &TKvJSONTextParser::SrcACheckCurrChar;
    }
  }
}

void TKvJSONTextParser::SrcASkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr) {
  SrcASkipWhileA(AOperator, *static_cast<const AnsiChar*>(ACharPtr));
}
void TKvJSONTextParser::SrcUSkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr) {
  SrcUSkipWhileA(AOperator, *static_cast<const AnsiChar*>(ACharPtr));
}
void TKvJSONTextParser::SrcWSkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr) {
  SrcWSkipWhileW(AOperator, *static_cast<const Char*>(ACharPtr));
}

// At the end of the text the found character is reported as an empty string instead of being read.
void TKvJSONTextParser::RaiseNotWellFormed(const String& AExpected) {
  Char LFound = Eof() ? 0 : CurrCharW();
  throw EKvJSONParseError(_cKvJSONNotWellFormed, {AExpected, CharText(LFound)}, 2);
}

bool TKvJSONTextParser::SrcACheckCurrChar(const void* ACharPtr, bool ARaise) {
  Byte c = static_cast<Byte>(*static_cast<const AnsiChar*>(ACharPtr));
  if (!Eof() && *FState.CurPos == c) return true;
  if (ARaise) RaiseNotWellFormed(String(1, static_cast<Char>(c)));
  return false;
}
// A byte comparison is enough in UTF-8: the characters asked for are ASCII, and such bytes do not
// occur inside a multi-byte sequence.
bool TKvJSONTextParser::SrcUCheckCurrChar(const void* ACharPtr, bool ARaise) {
  return SrcACheckCurrChar(ACharPtr, ARaise);
}
bool TKvJSONTextParser::SrcWCheckCurrChar(const void* ACharPtr, bool ARaise) {
  Char c = *static_cast<const Char*>(ACharPtr);
  if (!Eof() && CurrCharW() == c) return true;
  if (ARaise) RaiseNotWellFormed(String(1, c));
  return false;
}

void TKvJSONTextParser::SkipWhiteSpace() {
  while (!Eof() && KvJSONIsSpace(CurrCharW())) Next();
}

// ---------------------------------------------------------------------------
// Reader

namespace {

struct TStreamFree {
  void operator()(TStream* AStream) const { AStream->Free(); }
};
using TOwnedStream = std::unique_ptr<TStream, TStreamFree>;

// The reader's events, from the shared lexer.
struct TReaderSink {
  IKvJSONContentHandler* h;
  // The names passed between these calls carry nothing, as events need no context. OpenObject,
  // CloseArray and their like therefore do nothing; the events come from ObjectStarted, ArrayEnded
  // and the other calls that use the handler.
  struct TName {};
  TName MemberName(String&& AText) {
    h->StartMember(AText);
    return {};
  }
  void EndMember() { h->EndMember(); }
  TName OpenObject(const TName&) { return {}; }
  TName OpenArray(const TName&) { return {}; }
  void ObjectStarted() { h->StartObject(); }
  void ArrayStarted() { h->StartArray(); }
  void ObjectEnded() { h->EndObject(); }
  void ArrayEnded() { h->EndArray(); }
  void CloseObject(TName) {}
  void CloseArray(TName) {}
  void Simple(const TName&, TKvJSONDataType AType, const String& AText) { h->Value(AType, AText); }
};

}  // namespace

TKvJSONReader::TKvJSONReader() {
  // The reader is handed out through interface pointers, for instance as the locator in error
  // calls; its life is meant to end with Free, not with the last of those references.
  SetAutoDestroy(false);
  FPublicID = IntToStr(static_cast<Int64>(reinterpret_cast<NativeInt>(this)));
}

HRESULT TKvJSONReader::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvJSONReader, IKvJSONLocator>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

// The tokenizer answers while it exists, which includes calls made from inside the error handler;
// without one the answer is -1. After an unexpected end the stored -1 is used instead.
Integer TKvJSONReader::GetLineNr() { return FUnexpectedEOF ? FLineNr : FParser ? FParser->LineNr()
                                                                               : -1; }
Integer TKvJSONReader::GetColNr() { return FUnexpectedEOF ? FColNr : FParser ? FParser->ColNr()
                                                                             : -1; }

void TKvJSONReader::RunParse(TStream* AStream, Word ACodePage) {
  // A parse that gets going answers with the tokenizer's position again.
  FUnexpectedEOF = false;
  // Passing false leaves the stream with the caller. The tokenizer is freed and the field cleared
  // on both ways out, so a later position query does not touch a freed object.
  FParser = TKvJSONTextParser::Create(AStream, false, ACodePage);
  try {
    InternalParse();
  } catch (...) {
    FParser->Free();
    FParser = nullptr;
    throw;
  }
  FParser->Free();
  FParser = nullptr;
}

void TKvJSONReader::ParseStream(TStream* AStream, Word ACodePage, const String& APublicID) {
  FPublicID = APublicID;
  RunParse(AStream, ACodePage);
}

void TKvJSONReader::ParseFile(const String& AFileName, Word AMode, const String& APublicID) {
  FPublicID = APublicID;
  TOwnedStream LStream(New<TFileStream>(AFileName, AMode));
  Word LCodePage = KvGetCodePage(LStream.get());
  RunParse(LStream.get(), LCodePage);
}

void TKvJSONReader::ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage, const String& APublicID) {
  FPublicID = APublicID;
  // The wrapper wants a writable pointer although parsing only reads; the buffer must stay valid
  // until the call returns.
  TOwnedStream LStream(TKvMemoryStream::WrapBuffer(const_cast<void*>(ABuffer), ASize));
  RunParse(LStream.get(), ACodePage);
}

void TKvJSONReader::Parse(const String& AText, const String& APublicID) {
  FPublicID = APublicID;
  TOwnedStream LStream(TKvStringStream::CreateEx(AText));
  // A String is UTF-16 in memory, hence the fixed code page.
  RunParse(LStream.get(), 1200);
}

void TKvJSONReader::Parse(const AnsiString& AText, Word ACodePage, const String& APublicID) {
  FPublicID = APublicID;
  TOwnedStream LStream(TKvStringStream::CreateEx(AText, ACodePage));
  RunParse(LStream.get(), ACodePage);
}

void TKvJSONReader::ReportFatal(const Exception& AError) {
  // An early end of text is told by the exception type and is given no position, so both numbers
  // become -1. The handler is tested because the form reader runs without requiring one.
  FUnexpectedEOF = dynamic_cast<const EKvTextParserEOF*>(&AError) != nullptr;
  if (FUnexpectedEOF) FLineNr = FColNr = -1;
  if (FErrorHandler) FErrorHandler->FatalError(this, AError.Message());
}

void TKvJSONReader::InternalParse() {
  // These checks stand outside the try, so a missing handler raises without being reported.
  if (!FContentHandler) throw EKvJSONException(String(_cKvJSONNoContentHandler), 3);
  if (!FErrorHandler) throw EKvJSONException(String(_cKvJSONNoErrorHandler), 4);
  Assert(FParser != nullptr);
  TKvJSONTextParser* p = FParser;
  TReaderSink LSink{FContentHandler.get()};
  TKvJSONLexer<TReaderSink> LLexer(p, LSink);
  try {
    p->SkipWhiteSpace();
    FContentHandler->StartDocument();
    // Arrays and objects may follow one another: [1] {} gives two values between one StartDocument
    // and one EndDocument. Text of white space alone gives just those two events.
    while (!p->Eof()) {
      Char c = p->CurrCharW();
      if (c == u'[')
        LLexer.Array({}, 1);
      else if (c == u'{')
        LLexer.Object({}, 1);
      else {
        // A simple value stands alone: only white space may follow it.
        LLexer.SimpleValue({});
        p->SkipWhiteSpace();
        if (!p->Eof()) p->RaiseNotWellFormed(String());
        break;
      }
      p->SkipWhiteSpace();
    }
    FContentHandler->EndDocument();
  } catch (const Exception& E) {
    ReportFatal(E);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Form-urlencoded reader

namespace {

enum class TFormKind : uint8_t { Member,
                                 Index };
enum class TFormContainer : uint8_t { None,
                                      Object,
                                      Array };

// One step of a name such as a[b][0], which has the steps a, b and 0. Container tells what is open
// directly below the step at this moment, so that closing the step ends the right thing.
struct TFormEntry {
  String Segment;
  TFormKind Kind;
  TFormContainer Container;
  // A member that has had a value: another one would replace it.
  bool Filled = false;
};
using TFormPath = std::vector<std::shared_ptr<TFormEntry>>;

// Exactly two hex digits are accepted. For 5B the sum is 5 * 16 + 11 = 91; setting bit 0x20 turns
// B into b, so both cases give the same number.
Integer HexValue(const String& AText) {
  Integer v = 0;
  if (AText.size() != 2 || KvJSONHexValue(AText[0]) < 0 || KvJSONHexValue(AText[1]) < 0)
    throw EConvertError(Format(u"'%s' is not a valid integer value", {u"$" + AText}));
  for (Char c : AText) v = v * 16 + (c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10);
  return v;
}

// Text that is no integer, the empty one included, gives -1, which the caller rules out with a
// test for at least 0.
Integer SegmentInt(const String& AText) {
  Integer v = 0;
  return TryStrToInt(AText, v) ? v : -1;
}

class TFormParse {
 public:
  TFormParse(TKvJSONTextParser* AParser, IKvJSONContentHandler* AHandler) : p(AParser), h(AHandler) {}
  void Run();

 private:
  String ReadChars(Integer ACount) {
    String s;
    for (Integer i = 0; i < ACount; ++i) {
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      s += p->CurrCharW();
      p->Next();
    }
    return s;
  }
  // Looks ahead without consuming, so the caller can treat an escaped bracket as structure and any
  // other escape as a character.
  bool AtBracketEscape() {
    if (p->Eof() || p->CurrCharW() != u'%') return false;
    String s = p->PeekStringW(3);
    return s == u"%5B" || s == u"%5D";
  }
  String DecodePercentSequence();
  String ReadNamePart();
  void CloseEntry(TFormPath& APath, bool AKeepArray);
  // Names travel escaped like string values, so that the receiver decodes
  // them back unchanged.
  void StartMember(const String& AName) { h->StartMember(KvStrToJSON(AName)); }
  void CloseAll(TFormPath& APath) {
    while (!APath.empty()) CloseEntry(APath, false);
  }

  TKvJSONTextParser* p;
  IKvJSONContentHandler* h;
};

// At "%": one UTF-8 character written as percent-escaped bytes.
String TFormParse::DecodePercentSequence() {
  p->Next();
  Integer LFirst = HexValue(ReadChars(2));
  std::string LBytes(1, static_cast<char>(LFirst));
  if (LFirst > 127) {
    // The leading one bits of the first byte give the length. For %E2%82%AC: E2 shifted is C4, top
    // bit set, so 82 is read; then 88, so AC is read; then 10, top bit clear, and the three bytes
    // are one character.
    Integer LLead = (LFirst << 1) & 0xFF;
    while (LLead & 0x80) {
      if (p->Eof() || p->CurrCharW() != u'%') throw Exception(String(_cKvJSONInvalidUTF8));
      p->Next();
      LBytes.push_back(static_cast<char>(HexValue(ReadChars(2))));
      LLead = (LLead << 1) & 0xFF;
    }
  }
  return TKvEncoding::ConvertA(LBytes.data(), static_cast<Integer>(LBytes.size()), 65001);
}

String TFormParse::ReadNamePart() {
  static const TKvTextParserCharSet cStops{'=', '%', '[', ']', '+', '&'};
  String LResult;
  for (;;) {
    p->SetMark(tpMarkPos1);
    p->SkipWhileInSet(sopNotIn, cStops);
    LResult += p->SelectedW(tpMarkPos1, tpCurPos, true);
    if (p->Eof()) break;
    Char c = p->CurrCharW();
    if (c == u'%') {
      if (AtBracketEscape()) break;
      LResult += DecodePercentSequence();
    } else if (c == u'+') {
      // Form encoding writes a space as "+", in names as in values.
      LResult += u' ';
      p->Next();
    } else if (c == u'&') {
      // An ampersand met before the equals sign does not end the pair; it becomes part of the
      // name.
      LResult += c;
      p->Next();
    } else
      break;
  }
  return LResult;
}

void TFormParse::CloseEntry(TFormPath& APath, bool AKeepArray) {
  TFormEntry& e = *APath.back();
  if (e.Container == TFormContainer::Object)
    h->EndObject();
  else if (e.Container == TFormContainer::Array)
    h->EndArray();
  e.Container = TFormContainer::None;
  if (e.Kind == TFormKind::Member)
    h->EndMember();
  else if (!AKeepArray && APath.size() > 1 && APath[APath.size() - 2]->Container == TFormContainer::Array) {
    // The array belongs to the step before, so closing an index ends it there unless the next
    // index continues it. Clearing the parent's Container keeps the array from being ended a
    // second time when the parent closes.
    h->EndArray();
    APath[APath.size() - 2]->Container = TFormContainer::None;
  }
  APath.pop_back();
}

// Only the first character is looked at; the empty step of a[] is an index too.
inline bool IsIndexSegment(const String& S) { return S.empty() || (S[0] >= u'0' && S[0] <= u'9'); }

// Compares each name with the steps still open from the pair before and sends only the difference.
// For a[b]=1&a[c]=2 the first pair opens a, its object and b; the second finds a open and starts c
// in the same object; the end closes the rest, giving {"a":{"b":"1","c":"2"}}.
void TFormParse::Run() {
  static const TKvTextParserCharSet cValueStops{'&', '%', '+', '\n', '\r'};
  // Entries are shared between the previous and the current path, so that
  // closing a container through one shows in the other.
  TFormPath LPrev, LCur;
  h->StartDocument();
  h->StartObject();
  while (!p->Eof()) {
    LCur.clear();
    String N = ReadNamePart();
    // A pair whose name starts with "_" is passed over alone.
    if (!N.empty() && N[0] == u'_') {
      while (!p->Eof() && p->CurrCharW() != u'&') p->Next();
      if (!p->Eof()) p->Next();
      continue;
    }
    // A different first step ends everything still open, so only neighbouring pairs are gathered
    // under one member.
    if (!LPrev.empty() && LPrev[0]->Segment != N) CloseAll(LPrev);
    if (LPrev.empty()) {
      StartMember(N);
      LCur.push_back(std::make_shared<TFormEntry>(TFormEntry{N, TFormKind::Member, TFormContainer::None}));
    } else
      LCur.push_back(LPrev[0]);
    // A name that runs to the end of the text without an equals sign is refused.
    if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
    while (p->CurrCharW() != u'=') {
      if (p->CurrCharW() == u'[')
        p->Next();
      else {
        String LOpen = p->PeekStringW(3);
        if (LOpen != u"%5B") throw Exception(Format(_cKvJSONFormBracketExpected, {LOpen}));
        p->SkipChars(3);
      }
      // The limit counts the first step too and is tested before the path grows.
      if (static_cast<Integer>(LCur.size()) >= cKvJSONMaxDepth)
        throw EKvJSONParseError(_cKvJSONMaxDepth, {cKvJSONMaxDepth}, 18);
      String S = ReadNamePart();
      if (AtBracketEscape())
        p->SkipChars(3);
      else if (!p->Eof())
        p->Next();
      size_t k = LCur.size();
      if (LPrev.size() > k && LPrev[k]->Segment != S) {
        while (LPrev.size() > k) {
          // The next index of the same array keeps the array open.
          bool LKeep = LPrev.size() == k + 1 && LPrev[k]->Kind == TFormKind::Index && SegmentInt(S) >= 0 &&
                       SegmentInt(S) == SegmentInt(LPrev[k]->Segment) + 1;
          // For a[0]=x&a[1]=y the step 0 gives way to its successor 1 and the array goes on; a
          // jump to a[2] ends the array.
          CloseEntry(LPrev, LKeep);
        }
      }
      if (LPrev.size() <= k) {
        TFormKind LKind = IsIndexSegment(S) ? TFormKind::Index : TFormKind::Member;
        TFormEntry& LBefore = *LCur[k - 1];
        // Only [] and [0] open an array. A later index asks for nothing new: it continues the
        // array that LKeep left open.
        TFormContainer LWant = LKind == TFormKind::Member ? TFormContainer::Object
                               : (S.empty() || S == u"0") ? TFormContainer::Array
                                                          : TFormContainer::None;
        // The entry before already holds the other kind of container: it
        // is ended and starts again (a member of the same name, or the next
        // element), so that nothing read so far is replaced.
        if (LBefore.Container != TFormContainer::None && LBefore.Container != LWant &&
            (LWant != TFormContainer::None || LBefore.Container == TFormContainer::Object)) {
          if (LBefore.Container == TFormContainer::Object)
            h->EndObject();
          else
            h->EndArray();
          LBefore.Container = TFormContainer::None;
          if (LBefore.Kind == TFormKind::Member) {
            h->EndMember();
            StartMember(LBefore.Segment);
            LBefore.Filled = false;
          }
        } else if (LBefore.Kind == TFormKind::Member && LBefore.Filled && LBefore.Container == TFormContainer::None) {
          // Reached, for instance, after an array below the member was ended: a[0]=x&a[2]=y gives
          // {"a":["x"],"a":"y"}, with a started twice.
          h->EndMember();
          StartMember(LBefore.Segment);
          LBefore.Filled = false;
        }
        if (LWant == TFormContainer::Array && LBefore.Container != TFormContainer::Array) {
          h->StartArray();
          LBefore.Container = TFormContainer::Array;
          LBefore.Filled = true;
        } else if (LWant == TFormContainer::Object) {
          if (LBefore.Container != TFormContainer::Object) {
            h->StartObject();
            LBefore.Container = TFormContainer::Object;
            LBefore.Filled = true;
          }
          StartMember(S);
        }
        LCur.push_back(std::make_shared<TFormEntry>(TFormEntry{S, LKind, TFormContainer::None}));
      } else
        LCur.push_back(LPrev[k]);
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
    }
    // Entries of the previous pair that this one did not continue end
    // here; a member that already had a value starts again rather than
    // have it replaced.
    while (LPrev.size() > LCur.size()) CloseEntry(LPrev, false);
    TFormEntry& LLast = *LCur.back();
    // For a[b]=1&a=2 the object of a is still open when the plain value arrives, so it is ended
    // and a starts again: {"a":{"b":"1"},"a":"2"}.
    if (LLast.Kind == TFormKind::Member && (LLast.Container != TFormContainer::None || LLast.Filled)) {
      if (LLast.Container == TFormContainer::Object)
        h->EndObject();
      else if (LLast.Container == TFormContainer::Array)
        h->EndArray();
      LLast.Container = TFormContainer::None;
      h->EndMember();
      StartMember(LLast.Segment);
      LLast.Filled = false;
    }
    // The value.
    p->Next();
    String LValue;
    for (;;) {
      p->SetMark(tpMarkPos1);
      p->SkipWhileInSet(sopNotIn, cValueStops);
      LValue += p->SelectedW(tpMarkPos1, tpCurPos, true);
      if (p->Eof()) break;
      Char c = p->CurrCharW();
      if (c == u'&') break;
      if (c == u'%')
        LValue += DecodePercentSequence();
      else if (c == u'+') {
        LValue += u' ';
        p->Next();
      } else
        // A raw line break is not part of the value.
        p->Next();
    }
    // Text that starts like JSON goes unescaped, so that a reader of the
    // string can take it as JSON.
    if (LValue.empty() || (LValue[0] != u'[' && LValue[0] != u'{')) LValue = KvStrToJSON(LValue);
    // The value is sent as a string, also when it looks like a number: n=5 gives "5".
    h->Value(jsString, LValue);
    // Marks the nearest member up the path, since a value under an index fills the member that
    // holds the array.
    for (size_t i = LCur.size(); i-- > 0;)
      if (LCur[i]->Kind == TFormKind::Member) {
        LCur[i]->Filled = true;
        break;
      }
    // A finished member ends at once, while an index stays in the path so that the next pair can
    // continue its array.
    if (LCur.back()->Kind == TFormKind::Member) {
      h->EndMember();
      LCur.pop_back();
    }
    LPrev = LCur;
    if (!p->Eof()) p->Next();
  }
  // Closes what the last pair left open. The outer object is sent even if every pair was passed
  // over.
  CloseAll(LPrev);
  h->EndObject();
  h->EndDocument();
}

}  // namespace

void TKvFormURLEncodedJSONReader::InternalParse() {
  Assert(FParser != nullptr);
  // Unlike the plain JSON reader this one works without an error handler; ReportFatal copes with
  // its absence.
  if (!FContentHandler) throw EKvJSONException(String(_cKvJSONNoContentHandler), 3);
  try {
    TFormParse(FParser, FContentHandler.get()).Run();
  } catch (const Exception& E) {
    ReportFatal(E);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Event component

TKvJSONParser::TKvJSONParser(TComponent* AOwner) : TComponent(AOwner) {}

TKvJSONParser::~TKvJSONParser() {
  if (FReader) FReader->Free();
}

HRESULT TKvJSONParser::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvJSONContentHandler, IKvJSONErrorHandler>(this, AIID, AObj)) return S_OK;
  *AObj = nullptr;
  return E_NOINTERFACE;
}

// Takes over AReader and frees it on both ways out; FReader is cleared before that, so the
// destructor cannot free it again. The handlers are set before AParse runs because the plain
// reader refuses to start without them.
template <class F>
void TKvJSONParser::Run(TKvJSONReader* AReader, F&& AParse) {
  FReader = AReader;
  try {
    AReader->SetErrorHandler(this);
    AReader->SetContentHandler(this);
    AParse(AReader);
  } catch (...) {
    FReader = nullptr;
    AReader->Free();
    throw;
  }
  FReader = nullptr;
  AReader->Free();
}

void TKvJSONParser::ParseStream(TStream* AStream, Word ACodePage, bool AUrlEncoded, const String& APublicID) {
  // Form-urlencoded input is offered for streams and buffers; the file and text calls make a plain
  // JSON reader.
  TKvJSONReader* r = AUrlEncoded ? TKvFormURLEncodedJSONReader::Create() : TKvJSONReader::Create();
  Run(r, [&](TKvJSONReader* R) { R->ParseStream(AStream, ACodePage, APublicID); });
}
void TKvJSONParser::ParseFile(const String& AFileName, Word AMode, const String& APublicID) {
  Run(TKvJSONReader::Create(), [&](TKvJSONReader* R) { R->ParseFile(AFileName, AMode, APublicID); });
}
void TKvJSONParser::ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage, bool AUrlEncoded,
                                const String& APublicID) {
  TKvJSONReader* r = AUrlEncoded ? TKvFormURLEncodedJSONReader::Create() : TKvJSONReader::Create();
  Run(r, [&](TKvJSONReader* R) { R->ParseBuffer(ABuffer, ASize, ACodePage, APublicID); });
}
void TKvJSONParser::Parse(const String& AText, const String& APublicID) {
  Run(TKvJSONReader::Create(), [&](TKvJSONReader* R) { R->Parse(AText, APublicID); });
}
void TKvJSONParser::Parse(const AnsiString& AText, Word ACodePage, const String& APublicID) {
  Run(TKvJSONReader::Create(), [&](TKvJSONReader* R) { R->Parse(AText, ACodePage, APublicID); });
}

// The methods from here on forward events to callbacks; an event without one is dropped.
void TKvJSONParser::StartDocument() {
  if (OnStartDocument) OnStartDocument();
}
void TKvJSONParser::StartObject() {
  if (OnStartObject) OnStartObject();
}
void TKvJSONParser::StartMember(const KvJSONString& AName) {
  if (OnStartMember) OnStartMember(AName);
}
void TKvJSONParser::StartArray() {
  if (OnStartArray) OnStartArray();
}
void TKvJSONParser::Value(TKvJSONDataType ADataType, const KvJSONString& AValue) {
  if (OnValue) OnValue(ADataType, AValue);
}
void TKvJSONParser::EndArray() {
  if (OnEndArray) OnEndArray();
}
void TKvJSONParser::EndMember() {
  if (OnEndMember) OnEndMember();
}
void TKvJSONParser::EndObject() {
  if (OnEndObject) OnEndObject();
}
void TKvJSONParser::EndDocument() {
  if (OnEndDocument) OnEndDocument();
}
void TKvJSONParser::Warning(IKvJSONLocator* ALocator, const String& AMessage) {
  if (OnWarning) OnWarning(ALocator, AMessage);
}
void TKvJSONParser::Error(IKvJSONLocator* ALocator, const String& AMessage) {
  if (OnError) OnError(ALocator, AMessage);
}
// This is a notice, not a way to recover: the reader raises the exception again afterwards.
// ALocator is the reader itself and is freed when the parse is over, so it must not be kept.
void TKvJSONParser::FatalError(IKvJSONLocator* ALocator, const String& AMessage) {
  if (OnFatalError) OnFatalError(ALocator, AMessage);
}

// ---------------------------------------------------------------------------
// Node list

void TKvJSONNodeList::Assign(const TList<TKvJSONBase*>& ASource) {
  Clear();
  for (Integer i = 0; i < ASource.Count(); ++i) Add(ASource.GetItem(i));
}

KV_EXCEPTION_DEFINITION(EKvJSONException, u"uKvJSONInterfaces")
KV_EXCEPTION_DEFINITION(EKvJSONParseError, u"uKvJSONInterfaces")

}  // namespace Korvane
