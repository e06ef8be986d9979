/*
 * Writes a component tree as indented text and reads such text back into an existing root
 * component. A component becomes a block from "object" to "end" that holds "Name = value" lines
 * and then the blocks of the components it owns. Both directions find properties through run-time
 * type information and share one property filter, so a change of syntax on one side needs its
 * match on the other. Reading splits the stream into trimmed lines and descends recursively with
 * one shared position. Component references are set last, because a line may name a component that
 * appears further down.
 */
#include "RtlFiler.h"

#include "RtlFormat.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TFiler, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(TWriter, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(TReader, u"System.Classes")

namespace {

// Applied on both sides: the writer skips a property that fails this test, and the reader reports
// it as one that does not exist.
bool Streamable(const TRttiProperty* P) {
  return P->Visibility() == mvPublished && P->IsReadable() && P->Index() < 0;
}

// Only what the text form can carry back.
bool IsScalarKind(TTypeKind AKind) {
  switch (AKind) {
    case tkInteger:
    case tkInt64:
    case tkEnumeration:
    case tkFloat:
    case tkUString:
    case tkWString:
    case tkLString:
    case tkChar:
    case tkWChar:
      return true;
    // tkClass and tkSet end up here as well; the writer and the reader handle both in branches of
    // their own.
    default:
      return false;
  }
}

// Copies the global settings and fixes the separators, so 1.5 is written and read as "1.5" even
// where the user's decimal separator is a comma.
TFormatSettings Invariant() {
  TFormatSettings S = FormatSettings;
  S.DecimalSeparator = u'.';
  S.ThousandSeparator = u',';
  return S;
}

bool IsIdentChar(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_';
}

}  // namespace

// Printable ASCII goes into quoted runs with quotes doubled, and any other UTF-16 unit becomes #
// and its decimal number. The text it's followed by a line feed gives 'it''s'#10. No raw line
// break gets through, which keeps a value on the single line that the reader expects.
String KvFilerQuote(const String& AText) {
  String R;
  bool LInQuote = false;
  for (char16_t C : AText) {
    if (C >= u' ' && C <= u'~') {
      if (!LInQuote) R += u'\'';
      LInQuote = true;
      R += C;
      if (C == u'\'') R += u'\'';
    } else {
      if (LInQuote) R += u'\'';
      LInQuote = false;
      R += u'#' + IntToStr(C);
    }
  }
  if (LInQuote) R += u'\'';
  return R.empty() ? String(u"''") : R;
}

// --- writer -----------------------------------------------------------------

void TWriter::WriteLine(Integer ADepth, const String& AText) {
  const std::string L = std::string(static_cast<size_t>(ADepth) * 2, ' ') + StringToUtf8(AText) + "\r\n";
  FStream->WriteBuffer(L.data(), static_cast<Int64>(L.size()));
}

void TWriter::WriteRootComponent(TComponent* AComponent) {
  FRoot = AComponent;
  WriteComponent(AComponent, 0);
}

// An unnamed component is written as "object TClass", without the colon. Owned components follow
// the properties and recurse one level deeper.
void TWriter::WriteComponent(TComponent* AComponent, Integer ADepth) {
  WriteLine(ADepth, u"object " + AComponent->Name() + (AComponent->Name().empty() ? u"" : u": ") +
                        AComponent->ClassName());
  WriteProperties(AComponent, String(), ADepth + 1);
  for (Integer i = 0; i < AComponent->ComponentCount(); ++i) WriteComponent(AComponent->Components(i), ADepth + 1);
  WriteLine(ADepth, u"end");
}

// APrefix is the dotted path to AInstance, empty for the component itself.
void TWriter::WriteProperties(TObject* AInstance, const String& APrefix, Integer ADepth) {
  const TRttiType* LType = TRttiContext().GetType(AInstance->ClassType());
  for (const TRttiProperty* P : LType->GetProperties(moBaseFirst)) {
    if (!Streamable(P)) continue;
    const TRttiType* LPropType = P->PropertyType();
    const String LName = APrefix + P->Name();
    const TTypeKind LKind = LPropType->TypeKind();
    if (LKind == tkClass) {
      TObject* LObj = P->GetValue(AInstance).AsObject();
      if (!LObj) continue;
      // Tested before TPersistent, so that a component is written as a reference by name and its
      // properties are not expanded here.
      if (auto* LComp = dynamic_cast<TComponent*>(LObj)) {
        // A reference, unless the component is a sub-object of the instance.
        if (LComp->Name().empty()) continue;
        WriteLine(ADepth, LName + u" = " + LComp->Name());
      } else if (dynamic_cast<TPersistent*>(LObj)) {
        // A sub-object gets no block of its own. Its properties stay at the same depth under a
        // longer prefix, as in "Font.Size = 8".
        WriteProperties(LObj, LName + u".", ADepth);
      }
      continue;
    }
    if (LKind == tkSet && P->IsWritable()) {
      // Its members' names in brackets ("[sfA, sfB]"), written also when
      // empty, as every ordinal is.
      const TValue V = P->GetValue(AInstance);
      String LText = SetToString(LPropType, V.GetReferenceToRawData(), true);
      // Puts a space after each comma: "[sfA,sfB]" becomes "[sfA, sfB]". The ++i inside the call
      // moves onto the new space, and the loop then steps past it.
      for (size_t i = 0; i < LText.size(); ++i)
        if (LText[i] == u',') LText.insert(++i, u" ");
      WriteLine(ADepth, LName + u" = " + LText);
      continue;
    }
    if (!IsScalarKind(LKind) || !P->IsWritable()) continue;
    const TValue V = P->GetValue(AInstance);
    String LText;
    switch (LKind) {
      case tkInteger:
      case tkInt64:
        LText = IntToStr(V.AsInt64());
        break;
      case tkEnumeration:
        LText = GetEnumName(LPropType, V.AsOrdinal());
        break;
      case tkFloat:
        LText = FloatToStr(V.AsExtended(), Invariant());
        break;
      default: {
        const String S = V.AsString();
        // Continues the property loop, not the switch: an empty string gets no line, so reading
        // leaves that property as the object already has it.
        if (S.empty()) continue;
        LText = KvFilerQuote(S);
      }
    }
    WriteLine(ADepth, LName + u" = " + LText);
  }
}

// --- reader -----------------------------------------------------------------

struct TReader::TLine {
  Integer Number;
  String Text;  // without the indent
};

// Takes everything from the stream's current position to its end. The root must already exist; its
// class is checked against the text, but its name there is not applied.
void TReader::ReadRootComponent(TComponent* ARoot) {
  FRoot = ARoot;
  const Int64 LSize = FStream->Size() - FStream->Position();
  std::string LBytes(static_cast<size_t>(LSize > 0 ? LSize : 0), '\0');
  if (!LBytes.empty()) FStream->ReadBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
  const String LText = Utf8ToString(LBytes);
  std::vector<TLine> LLines;
  Integer LNumber = 0;
  size_t LStart = 0;
  // The <= lets the text after the last line break through as a line too. For "a" and a line feed
  // (size 2) the second pass starts at 2, finds an empty line and drops it.
  while (LStart <= LText.size()) {
    size_t LEnd = LText.find(u'\n', LStart);
    if (LEnd == String::npos) LEnd = LText.size();
    ++LNumber;
    const String L = Trim(StringView(LText).substr(LStart, LEnd - LStart));
    if (!L.empty()) LLines.push_back({LNumber, L});
    LStart = LEnd + 1;
  }
  size_t LPos = 0;
  if (LLines.empty()) throw EReadError(u"Stream read error");
  // Drops references left over from an earlier read that ended in an exception.
  FFixups.clear();
  ReadComponent(ARoot, LLines, LPos);
  ResolveFixups();
  // Checked last, so the root has already been filled when this error is raised.
  if (LPos != LLines.size())
    throw EReadError(Format(u"Error reading line %d: text after the root component", {LLines[LPos].Number}));
}

// Expects APos on the "object" line and leaves it just after the matching "end". References into
// ALines stay valid throughout because the vector doesn't change during the descent.
void TReader::ReadComponent(TComponent* AComponent, std::vector<TLine>& ALines, size_t& APos) {
  const TLine& LHead = ALines[APos];
  if (LHead.Text.rfind(u"object ", 0) != 0)
    throw EReadError(Format(u"Error reading line %d: \"object\" expected", {LHead.Number}));
  // "object Name: TClass" or "object TClass".
  const String LRest = Trim(StringView(LHead.Text).substr(7));
  const size_t LColon = LRest.find(u':');
  const String LClassName = Trim(LColon == String::npos ? StringView(LRest) : StringView(LRest).substr(LColon + 1));
  if (!SameText(LClassName, AComponent->ClassName()))
    throw EReadError(Format(u"Error reading line %d: %s expected, %s found",
                            {LHead.Number, AComponent->ClassName(), LClassName}));
  ++APos;
  // From here on Loaded() must follow on both ways out, which is why the catch block calls it
  // before rethrowing. A wrong header line throws earlier, before Loading().
  AComponent->Loading();
  try {
    while (true) {
      if (APos >= ALines.size()) throw EReadError(u"Error reading: \"end\" expected");
      const TLine& L = ALines[APos];
      if (L.Text == u"end") {
        ++APos;
        break;
      }
      if (L.Text.rfind(u"object ", 0) == 0) {
        const String R = Trim(StringView(L.Text).substr(7));
        const size_t C = R.find(u':');
        const String LName = C == String::npos ? String() : Trim(StringView(R).substr(0, C));
        const String LClass = Trim(C == String::npos ? StringView(R) : StringView(R).substr(C + 1));
        TComponent* LChild = nullptr;
        // A child that already exists under this name is filled in place; otherwise one is
        // created. An unnamed block matches nothing and always creates.
        for (Integer i = 0; !LName.empty() && i < AComponent->ComponentCount(); ++i)
          if (SameText(AComponent->Components(i)->Name(), LName)) LChild = AComponent->Components(i);
        if (!LChild) {
          LChild = FindClass(LClass)->CreateInstance(AComponent);
          if (!LChild) throw EReadError(Format(u"Error reading line %d: %s is not a component", {L.Number, LClass}));
          if (!LName.empty()) LChild->SetName(LName);
        }
        // Checks the class again, so an existing child of another class is an error. APos comes
        // back past the child's "end".
        ReadComponent(LChild, ALines, APos);
        continue;
      }
      const size_t LEq = L.Text.find(u'=');
      if (LEq == String::npos) throw EReadError(Format(u"Error reading line %d: \"=\" expected", {L.Number}));
      SetProperty(AComponent, Trim(StringView(L.Text).substr(0, LEq)), Trim(StringView(L.Text).substr(LEq + 1)),
                  L.Number);
      ++APos;
    }
  } catch (...) {
    AComponent->Loaded();
    throw;
  }
  AComponent->Loaded();
}

void TReader::ResolveFixups() {
  // The list is taken over first, and clear() then gives the moved-from member a definite empty
  // state.
  std::vector<TFixup> LFixups = std::move(FFixups);
  FFixups.clear();
  // The root, the components it owns, then those of its owner.
  const auto Find = [this](const String& AName) -> TComponent* {
    if (SameText(FRoot->Name(), AName)) return FRoot;
    // The owner may be null, hence the LScope test in the inner loop. Each scope is searched one
    // level deep.
    for (TComponent* LScope : {FRoot, FRoot->Owner()})
      for (Integer i = 0; LScope && i < LScope->ComponentCount(); ++i)
        if (SameText(LScope->Components(i)->Name(), AName)) return LScope->Components(i);
    return nullptr;
  };
  for (const TFixup& F : LFixups) {
    TComponent* LFound = Find(F.Name);
    TValue V;
    // One message covers both an unknown name and a component whose class doesn't fit the
    // property's type.
    if (!LFound || !TValue::From(static_cast<TObject*>(LFound)).TryCast(F.Property->PropertyType(), V))
      throw EReadError(Format(u"Error reading %s.%s: Invalid property value", {F.Owner, F.Path}));
    try {
      F.Property->SetValue(F.Instance, V);
    } catch (const Exception& E) {
      throw EReadError(Format(u"Error reading %s.%s: %s", {F.Owner, F.Path, E.Message()}));
    }
  }
}

namespace {

// Reverses KvFilerQuote. Quoted runs and # numbers may follow each other directly; anything
// between them, even a space, is an error.
String Unquote(const String& AText, Integer ALine) {
  String R;
  size_t i = 0;
  const auto Bad = [&] { return EReadError(Format(u"Error reading line %d: invalid string", {ALine})); };
  while (i < AText.size()) {
    if (AText[i] == u'\'') {
      ++i;
      while (true) {
        if (i >= AText.size()) throw Bad();
        if (AText[i] == u'\'') {
          // Two quotes in a row stand for one quote in the text; a single one ends the run.
          if (i + 1 < AText.size() && AText[i + 1] == u'\'') {
            R += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        R += AText[i++];
      }
    } else if (AText[i] == u'#') {
      size_t j = ++i;
      while (j < AText.size() && AText[j] >= u'0' && AText[j] <= u'9') ++j;
      Int64 C = 0;
      // At most five digits and at most 65535, so that the number fits one UTF-16 unit: #65535
      // passes and #65536 fails.
      if (j == i || j - i > 5 || !TryStrToInt64(StringView(AText).substr(i, j - i), C) || C > 0xFFFF) throw Bad();
      R += static_cast<char16_t>(C);
      i = j;
    } else {
      throw Bad();
    }
  }
  return R;
}

}  // namespace

void TReader::SetProperty(TComponent* AComponent, const String& APath, const String& AValue, Integer ALine) {
  const auto Fail = [&](const String& AWhy) {
    return EReadError(Format(u"Error reading %s.%s: %s", {AComponent->Name(), APath, AWhy}));
  };
  TObject* LInstance = AComponent;
  size_t LStart = 0;
  const TRttiProperty* P = nullptr;
  // Follows the dotted path. For "Font.Size" the first pass looks up Font and moves LInstance to
  // that object, and the second finds Size with no dot after it. Objects on the way must already
  // exist, as none is created here.
  while (true) {
    const size_t LDot = APath.find(u'.', LStart);
    const String LName = APath.substr(LStart, LDot == String::npos ? String::npos : LDot - LStart);
    P = TRttiContext().GetType(LInstance->ClassType())->GetProperty(LName);
    if (!P || !Streamable(P)) throw Fail(Format(u"Property %s does not exist", {LName}));
    if (LDot == String::npos) break;
    if (P->PropertyType()->TypeKind() != tkClass) throw Fail(Format(u"Property %s does not exist", {LName}));
    LInstance = P->GetValue(LInstance).AsObject();
    if (!LInstance) throw Fail(Format(u"Property %s does not exist", {LName}));
    LStart = LDot + 1;
  }
  const TRttiType* T = P->PropertyType();
  if (!P->IsWritable()) throw Fail(Format(u"Property %s is read-only", {P->Name()}));
  const String LInvalid = u"Invalid property value";
  TValue V;
  switch (T->TypeKind()) {
    case tkInteger:
    case tkInt64: {
      Int64 N = 0;
      if (!TryStrToInt64(AValue, N)) throw Fail(LInvalid);
      V = TValue::FromOrdinal(T, N);
      break;
    }
    case tkEnumeration: {
      for (char16_t C : AValue)
        if (!IsIdentChar(C)) throw Fail(LInvalid);
      const Int64 N = GetEnumValue(T, AValue);
      if (N < 0) throw Fail(LInvalid);
      V = TValue::FromOrdinal(T, N);
      break;
    }
    case tkFloat: {
      const Extended X = StrToFloatDef(AValue, 0, Invariant());
      V = TValue::From(X).Cast(T);
      break;
    }
    case tkClass:
      for (char16_t C : AValue)
        if (!IsIdentChar(C)) throw Fail(LInvalid);
      // Only recorded, since the named component may not have been read yet. The path and the
      // component's name are kept for the error message; LInstance must stay alive until
      // ResolveFixups.
      FFixups.push_back({LInstance, P, AValue, APath, AComponent->Name()});
      return;
    case tkSet: {
      if (AValue.size() < 2 || AValue.front() != u'[' || AValue.back() != u']') throw Fail(LInvalid);
      for (char16_t C : StringView(AValue).substr(1, AValue.size() - 2))
        if (!IsIdentChar(C) && C != u',' && C != u' ') throw Fail(LInvalid);
      // LBits receives the members and is then wrapped as a value of the property's own set type.
      TSetBits LBits;
      try {
        StringToSet(T, AValue, &LBits);
      } catch (const Exception&) {
        throw Fail(LInvalid);
      }
      V = TValue::Make(&LBits, T);
      break;
    }
    default:
      // The other scalar kinds have cases above, so just the string and character kinds pass this
      // test and are unquoted.
      if (!IsScalarKind(T->TypeKind())) throw Fail(LInvalid);
      V = TValue::From(Unquote(AValue, ALine)).Cast(T);
  }
  try {
    // The setter may throw. An EReadError passes unchanged, and its clause must stand before the
    // one for Exception, its base, which adds the component and path to the message.
    P->SetValue(LInstance, V);
  } catch (const EReadError&) {
    throw;
  } catch (const Exception& E) {
    throw Fail(E.Message());
  }
}

}  // namespace Korvane
