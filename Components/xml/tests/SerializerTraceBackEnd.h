// A small back end of the framework, for its tests: it writes the walk's
// events as a trace and reads that trace back.
//   start  "[" name ":" schema name "|"     end "]"
//   value  name "=" text ";"  ("~" for a null value; \ escapes [ ] ; = \ ~)
#pragma once

#include <vector>

#include "uKvSerializer.h"

namespace TraceBackEnd {

using namespace Korvane;

// Shared by both Format methods and by Register, which must agree on one value.
inline constexpr TKvSerializeFormat KFormat = TKvSerializeFormat::CUSTOM1;

// Puts a backslash before each character that has a meaning in the trace, so a=b becomes a\=b.
// Token takes the backslashes out again. A text made of a single tilde becomes \~ and so stays
// distinct from the bare tilde of a null value.
inline String Escape(const String& A) {
  String r;
  for (Char c : A) {
    if (c == u'[' || c == u']' || c == u';' || c == u'=' || c == u'\\' || c == u'~' || c == u'|' || c == u':')
      r += u'\\';
    r += c;
  }
  return r;
}

class TTraceSerializer : public TKvSerializer {
 public:
  KV_CLASS(TTraceSerializer, TKvSerializer, u"uSerTest")
  using TKvSerializer::TKvSerializer;
  TKvSerializeFormat Format() const override { return KFormat; }
  void SerializeStartType(const String& AName, TKvTypeInfo* AType, Integer) override {
    // A missing type leaves the schema name empty but keeps both separators, which the reader
    // needs to find the end of the header. The name goes out unescaped, so it must hold none of
    // the trace's special characters.
    Write(u"[" + AName + u":" + (AType ? AType->SchemaName() : String()) + u"|");
  }
  void SerializeEndType(const String&, TKvTypeInfo*, Integer) override { Write(String(u"]")); }
  void SerializeValue(const String& AName, TKvTypeInfo*, const TValue& AValue, Integer,
                      const TKvAttributes&) override {
    Write(AName + u"=" + (IsNull(AValue) ? String(u"~") : Escape(ToWideString(AValue, false, u"?"))) + u";");
  }
};

// The deserializers in use: the root's worker at the bottom, the innermost
// member's on top.
inline bool& GNull() {
  // Tells the deserializer of a member that the value being read is null. That deserializer is
  // another object than the one running the loop, so the flag lives outside both, one for each
  // thread.
  static thread_local bool LNull = false;
  return LNull;
}
inline std::vector<TKvDeserializer*>& Stack() {
  static thread_local std::vector<TKvDeserializer*> LStack;
  return LStack;
}

class TTraceDeserializer : public TKvDeserializer {
 public:
  KV_CLASS(TTraceDeserializer, TKvDeserializer, u"uSerTest")
  using TKvDeserializer::TKvDeserializer;
  TKvSerializeFormat Format() const override { return KFormat; }
  // A deserializer made for a member puts itself on the stack here, and DoDeserialize notices it
  // by the growth of the stack. The name is tested at this point, so it must be set before the
  // parent is.
  void SetParent(TKvCustomSerializer* AParent) override {
    TKvDeserializer::SetParent(AParent);
    if (Name() != u"subroot") Stack().push_back(this);
  }
  // Takes the text between the first colon and the first bar: a trace starting with [:TItem| gives
  // TItem. An empty string comes back if either is missing or they are in the wrong order. The
  // parser is read to its end.
  String ReadClassName(TKvTextParser* AParser) override {
    String LText = ReadAll(AParser);
    const size_t a = LText.find(u':'), b = LText.find(u'|');
    return a == String::npos || b == String::npos || b < a ? String() : LText.substr(a + 1, b - a - 1);
  }
  void DoDeserialize() override {
    const Int64 n = FStream->Size() - FStream->Position();
    std::string LBytes(static_cast<size_t>(n), '\0');
    if (n) FStream->ReadBuffer(LBytes.data(), n);
    const String LText = Utf8ToString(LBytes);
    // Entries below this mark belong to runs already in progress on this thread and are left
    // untouched.
    const size_t LBase = Stack().size();
    Stack().push_back(this);
    size_t i = 0;
    bool LRootOpened = false;
    try {
      while (i < LText.size()) {
        TKvDeserializer* d = Stack().back();
        if (LText[i] == u'[') {
          // Both calls move i, and the declarators run left to right, so the name is read before
          // the type.
          String LName = Token(LText, ++i, u':'), LType = Token(LText, i, u'|');
          // The first nameless structure is the root itself, whose worker is already on the stack,
          // so nothing is pushed for it.
          if (!LRootOpened && LName.empty()) {
            LRootOpened = true;
            continue;
          }
          const size_t LDepth = Stack().size();
          Member(d, LName, LType);
          if (Stack().size() == LDepth) Skip(LText, i);  // nothing took the structure
        } else if (LText[i] == u']') {
          ++i;
          // The bracket that closes the root finds only the root's worker above the mark and pops
          // nothing.
          if (Stack().size() > LBase + 1) {
            d->DeserializeEndType();
            Stack().pop_back();
            d->Free();
          }
        } else {
          String LName = Token(LText, i, u'=');
          // Just an unescaped tilde followed directly by a semicolon means null; the step of two
          // then passes both characters.
          const bool LNull = LText[i] == u'~' && i + 1 < LText.size() && LText[i + 1] == u';';
          String LValue = LNull ? (i += 2, String()) : Token(LText, i, u';');
          const size_t LDepth = Stack().size();
          GNull() = LNull;
          const TKvCanDeserialize r = Member(d, LName, String());
          GNull() = false;
          if (Stack().size() > LDepth) {
            // A component named by reference: its own deserializer has nothing to read.
            TKvDeserializer* c = Stack().back();
            c->DeserializeEndType();
            Stack().pop_back();
            c->Free();
          } else if (r == desYes) {
            d->DeserializeValue(String(), LName, LValue, String());
          }
        }
      }
    } catch (...) {
      Unwind(LBase);
      throw;
    }
    // Also needed after a normal end, to take this worker off the stack and free members that the
    // text left open.
    Unwind(LBase);
  }
  // A null value names no class: the member stays nil.
  bool ReadClassName(String& AClassName) override {
    AClassName.clear();
    return GNull();
  }
  Integer ValueToInt(const String& A) override { return StrToInt(A); }
  Int64 ValueToInt64(const String& A) override { return StrToInt64(A); }
  Extended ValueToFloat(const String& A) override { return StrToFloat(A); }
  String ValueToStr(const String& A) override { return A; }
  TDate ValueToDate(const String& A) override { return TDate(StrToFloat(A)); }
  TTime ValueToTime(const String& A) override { return TTime(StrToFloat(A)); }
  TDateTime ValueToDateTime(const String& A) override { return TDateTime(StrToFloat(A)); }
  // Case does not matter, and every text other than true counts as false.
  bool ValueToBool(const String& A) override { return SameText(A, u"true"); }
  Variant ValueToVar(const String& A, const String&) override { return Variant(A); }
  TValue ValueToVal(const String& A, const String&) override { return TValue::From(A); }

 private:
  static String ReadAll(TKvTextParser* AParser) {
    String r;
    while (!AParser->Eof()) {
      const Char c = AParser->ReadChar();
      if (c) r += c;
    }
    return r;
  }
  // Reads up to the next unescaped AEnd, drops the backslashes and leaves i behind the end
  // character. With a semicolon as AEnd, a\;b;c gives a;b and leaves i at 5, on the c. If AEnd
  // never comes, the rest of the text is returned.
  static String Token(const String& AText, size_t& i, Char AEnd) {
    String r;
    while (i < AText.size() && AText[i] != AEnd) {
      if (AText[i] == u'\\' && i + 1 < AText.size()) ++i;
      r += AText[i++];
    }
    if (i < AText.size()) ++i;
    return r;
  }
  static void Skip(const String& AText, size_t& i) {
    // Starts at 1 because the caller has already read past the opening bracket; i ends behind the
    // bracket that matches it.
    int LDepth = 1;
    while (i < AText.size() && LDepth > 0) {
      if (AText[i] == u'\\')
        ++i;
      else if (AText[i] == u'[')
        ++LDepth;
      else if (AText[i] == u']')
        --LDepth;
      ++i;
    }
  }
  TKvCanDeserialize Member(TKvDeserializer* d, String AName, String AType) {
    // Array elements are not looked up as members: each is accepted, and AType is not used for
    // them.
    if (d->IsArraySerializer()) {
      d->InitializeArrayElement(String(), AName);
      return desYes;
    }
    String LNs;
    return d->CanDeserialize(LNs, AName, AType, true);
  }
  void Unwind(size_t ABase) {
    // Frees from the innermost member outwards and stops at the worker at ABase, which is dropped
    // from the stack but not freed.
    while (Stack().size() > ABase + 1) {
      TKvDeserializer* d = Stack().back();
      Stack().pop_back();
      d->Free();
    }
    Stack().resize(ABase);
  }
};

inline void Register() {
  // The static initializer runs once, so tests may call Register as often as they like.
  static const bool LDone = [] {
    KvRegisterSerializer(KFormat, PTypeInfo(nullptr), TTraceSerializer::StaticClass(),
                         TTraceDeserializer::StaticClass());
    return true;
  }();
  (void)LDone;
}

inline String Text(const TKvSerializedData& AData) { return Utf8ToString(std::string(AData.data(), AData.size())); }
inline TKvSerializedData Data(const String& AText) {
  return TKvSerializedData(TKvEncoding::ConvertW(AText, CP_UTF8));
}

}  // namespace TraceBackEnd
