// Component streaming in the text form: every published property written
// (ordinals also when False or 0), sub-objects behind their name, references
// by name, owned components nested; the reader sets them back and names
// what it cannot read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Rtl.h"

using namespace Korvane;

namespace {

std::string N(const String& S) { return StringToUtf8(S); }

enum class TFilerColour : uint8_t { fcRed, fcGreen, fcBlue };
// The overload is chosen by its tag type. The names stand in the order of the enumerators' values,
// 0 to 2; in another order a colour would be written under a wrong name.
void KvDescribeType(TKvTypeTag<TFilerColour>, TRttiBuilder<TFilerColour>& B) {
  B.Name(u"uFilerTest", u"TFilerColour").EnumNames({u"fcRed", u"fcGreen", u"fcBlue"});
}

// Sub-object of TFilerThing, written as dotted lines such as Flags.First = False, not as a nested
// object.
class TFilerFlags : public TPersistent {
 public:
  KV_DESCRIBED_CLASS(TFilerFlags, TPersistent, u"uFilerTest")
  bool First = false;
  bool Second = false;
};
void KvDescribeType(TKvTypeTag<TFilerFlags>, TRttiBuilder<TFilerFlags>& B) {
  // Each property names a getter and a setter; giving the field for both means it is read and set
  // directly.
  B.Property<&TFilerFlags::First, &TFilerFlags::First>(u"First")
      .Property<&TFilerFlags::Second, &TFilerFlags::Second>(u"Second");
}

class TFilerThing : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TFilerThing, TComponent, u"uFilerTest")
  explicit TFilerThing(TComponent* AOwner) : TComponent(AOwner), FFlags(New<TFilerFlags>()) {}
  ~TFilerThing() override { FFlags->Free(); }
  Integer Count = 0;
  Int64 Big = 0;
  bool Active = false;
  TFilerColour Colour = TFilerColour::fcRed;
  String Title;
  double Ratio = 0;
  Integer Hidden = 7;  // public: not streamed
  TFilerFlags* Flags() const { return FFlags; }
  // Passes A to Assign and leaves the pointer alone, so FFlags remains the object made by the
  // constructor and freed by the destructor.
  void SetFlags(TFilerFlags* A) { FFlags->Assign(A); }
  TComponent* Peer = nullptr;
  Integer LoadedCalls = 0;
  // Counts the calls so that a test can check that one read ends with exactly one Loaded.
  void Loaded() override {
    TComponent::Loaded();
    ++LoadedCalls;
  }

 private:
  TFilerFlags* FFlags;
};
void KvDescribeType(TKvTypeTag<TFilerThing>, TRttiBuilder<TFilerThing>& B) {
  using T = TFilerThing;
  // The order of these calls is the order of the lines in the text, which the tests compare
  // literally. Flags goes through methods, the others through fields. Hidden is marked mvPublic,
  // which keeps it out of both writing and reading.
  B.Property<&T::Count, &T::Count>(u"Count")
      .Property<&T::Big, &T::Big>(u"Big")
      .Property<&T::Active, &T::Active>(u"Active")
      .Property<&T::Colour, &T::Colour>(u"Colour")
      .Property<&T::Title, &T::Title>(u"Title")
      .Property<&T::Ratio, &T::Ratio>(u"Ratio")
      .Property<&T::Hidden, &T::Hidden>(u"Hidden", mvPublic)
      .Property<&T::Flags, &T::SetFlags>(u"Flags")
      .Property<&T::Peer, &T::Peer>(u"Peer");
}
KV_RTTI_REGISTER(TFilerThing)

using TFilerColours = TSet<TFilerColour>;
void KvDescribeType(TKvTypeTag<TFilerColours>, TRttiBuilder<TFilerColours>& B) {
  B.Name(u"uFilerTest", u"TFilerColours");
}

class TFilerPalette : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TFilerPalette, TComponent, u"uFilerTest")
  using TComponent::TComponent;
  TFilerColours Colours;
};
void KvDescribeType(TKvTypeTag<TFilerPalette>, TRttiBuilder<TFilerPalette>& B) {
  B.Property<&TFilerPalette::Colours, &TFilerPalette::Colours>(u"Colours");
}

std::string Write(TComponent* C) {
  // Objects made with New are given back with Free, hence the deleters. M is declared before W, so
  // the writer is destroyed first, while its stream still exists.
  std::unique_ptr<TMemoryStream, void (*)(TMemoryStream*)> M(New<TMemoryStream>(), [](TMemoryStream* P) { P->Free(); });
  std::unique_ptr<TWriter, void (*)(TWriter*)> W(New<TWriter>(M.get()), [](TWriter* P) { P->Free(); });
  W->WriteRootComponent(C);
  // The buffer belongs to M and has a separate length, so the text is copied by size before M
  // goes.
  return std::string(static_cast<const char*>(M->Memory()), static_cast<size_t>(M->Size()));
}

// Reads into the component passed in instead of creating one. If reading throws, reader and stream
// are still freed.
void Read(TComponent* C, const std::string& AText) {
  std::unique_ptr<TMemoryStream, void (*)(TMemoryStream*)> M(New<TMemoryStream>(), [](TMemoryStream* P) { P->Free(); });
  M->WriteBuffer(AText.data(), static_cast<Int64>(AText.size()));
  // Writing leaves the position at the end; without the rewind the reader would find no text.
  M->SetPosition(0);
  std::unique_ptr<TReader, void (*)(TReader*)> R(New<TReader>(M.get()), [](TReader* P) { P->Free(); });
  R->ReadRootComponent(C);
}

struct TOwned {
  // The reader finds the class of a nested object by name, so it must be registered before a text
  // with a child is read. Tests create several TOwned, so this runs repeatedly for the same class.
  TOwned() { RegisterClass(TFilerThing::StaticClass()); }
  ~TOwned() { Root->Free(); }
  TFilerThing* Root = New<TFilerThing>(nullptr);
};

// Title is empty and Peer is null, and neither gets a line, while Ratio = 0 does. Hidden is absent
// because of its visibility, not its value.
TEST(Filer, ANewComponentWritesEveryOrdinalAndNoEmptyText) {
  TOwned o;
  o.Root->SetName(u"Thing1");
  EXPECT_EQ(Write(o.Root),
            "object Thing1: TFilerThing\r\n"
            "  Count = 0\r\n"
            "  Big = 0\r\n"
            "  Active = False\r\n"
            "  Colour = fcRed\r\n"
            "  Ratio = 0\r\n"
            "  Flags.First = False\r\n"
            "  Flags.Second = False\r\n"
            "end\r\n");
}

TEST(Filer, WhatIsWrittenReadsBack) {
  TOwned a;
  a.Root->SetName(u"Thing1");
  a.Root->Count = -2147483647 - 1;
  // 2^53 + 1, the first integer a double cannot hold: a detour through floating point would give
  // 9007199254740992.
  a.Root->Big = 9007199254740993;
  a.Root->Active = true;
  a.Root->Colour = TFilerColour::fcBlue;
  // The quote is doubled; the other special characters leave the quoted part as decimal UTF-16
  // units. U+00E9 gives #233, the line break #13#10, and U+1F600 the surrogate pair #55357#56832.
  a.Root->Title = u"it's \u00E9\r\n\U0001F600";
  a.Root->Ratio = 0.1;
  a.Root->Hidden = 99;
  a.Root->Flags()->Second = true;
  TFilerThing* LChild = New<TFilerThing>(a.Root);
  LChild->SetName(u"Child");
  LChild->Count = 5;
  // The Peer line comes before the child in the text, so the reader can resolve the name only
  // after the child has been read.
  a.Root->Peer = LChild;
  const std::string LText = Write(a.Root);
  EXPECT_NE(LText.find("  Title = 'it''s '#233#13#10#55357#56832\r\n"), std::string::npos) << LText;
  EXPECT_NE(LText.find("  Flags.Second = True\r\n"), std::string::npos) << LText;
  EXPECT_NE(LText.find("  Peer = Child\r\n"), std::string::npos) << LText;
  EXPECT_NE(LText.find("  object Child: TFilerThing\r\n    Count = 5\r\n"), std::string::npos) << LText;
  EXPECT_EQ(LText.find("Hidden"), std::string::npos);

  TOwned b;
  Read(b.Root, LText);
  EXPECT_EQ(b.Root->Count, a.Root->Count);
  EXPECT_EQ(b.Root->Big, a.Root->Big);
  EXPECT_TRUE(b.Root->Active);
  EXPECT_EQ(b.Root->Colour, TFilerColour::fcBlue);
  EXPECT_EQ(b.Root->Title, a.Root->Title);
  EXPECT_EQ(b.Root->Ratio, 0.1);
  EXPECT_EQ(b.Root->Hidden, 7);
  EXPECT_FALSE(b.Root->Flags()->First);
  EXPECT_TRUE(b.Root->Flags()->Second);
  ASSERT_EQ(b.Root->ComponentCount(), 1);
  auto* LRead = dynamic_cast<TFilerThing*>(b.Root->Components(0));
  ASSERT_TRUE(LRead);
  EXPECT_EQ(N(LRead->Name()), "Child");
  EXPECT_EQ(LRead->Count, 5);
  EXPECT_EQ(b.Root->Peer, LRead);
  EXPECT_EQ(b.Root->LoadedCalls, 1);
  EXPECT_FALSE(b.Root->ComponentState().Contains(csLoading));
  // Written again, the same text.
  b.Root->SetName(u"Thing1");
  // Reading does not take the root's name from the text, which is why it was set just above.
  EXPECT_EQ(Write(b.Root), LText);
}

TEST(Filer, WhatCannotBeReadIsNamed) {
  const struct {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"object T: TFilerThing\r\n  Nope = 1\r\nend\r\n", "EReadError: Error reading .Nope: Property Nope does not exist"},
      {"object T: TFilerThing\r\n  Hidden = 1\r\nend\r\n",
       "EReadError: Error reading .Hidden: Property Hidden does not exist"},
      {"object T: TFilerThing\r\n  Count = x\r\nend\r\n", "EReadError: Error reading .Count: Invalid property value"},
      {"object T: TFilerThing\r\n  Colour = fcPink\r\nend\r\n",
       "EReadError: Error reading .Colour: Invalid property value"},
      {"object T: TFilerThing\r\n  Title = 'open\r\nend\r\n", "EReadError: Error reading line 2: invalid string"},
      {"object T: TFilerThing\r\n  Flags.Third = True\r\nend\r\n",
       "EReadError: Error reading .Flags.Third: Property Third does not exist"},
      {"object T: TFilerThing\r\n  Peer = Nobody\r\nend\r\n", "EReadError: Error reading .Peer: Invalid property value"},
      {"object T: TOther\r\nend\r\n", "EReadError: Error reading line 1: TFilerThing expected, TOther found"},
      {"object T: TFilerThing\r\n  Count 1\r\nend\r\n", "EReadError: Error reading line 2: \"=\" expected"},
      {"object T: TFilerThing\r\n  Count = 1\r\n", "EReadError: Error reading: \"end\" expected"},
      {"object T: TFilerThing\r\n  object C: TNoSuchClass\r\n  end\r\nend\r\n", "EClassNotFound: Class TNoSuchClass not found"},
      {"", "EReadError: Stream read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TOwned o;
    // Stays in place if Read raises nothing, so a missing error shows up as a readable mismatch.
    std::string r = "nothing";
    try {
      Read(o.Root, c.Text);
    } catch (const Exception& E) {
      r = N(E.ClassName()) + ": " + N(E.Message());
    }
    EXPECT_EQ(r, c.Error);
    // Loading ends also on an error.
    EXPECT_FALSE(o.Root->ComponentState().Contains(csLoading));
  }
}

// Members are written in enumerator order, whatever order the set was built in: fcBlue, fcRed
// comes out as [fcRed, fcBlue].
TEST(Filer, ASetIsItsMembersInBrackets) {
  const struct {
    TFilerColours Set;
    const char* Text;
  } cases[] = {{{}, "[]"},
               {{TFilerColour::fcGreen}, "[fcGreen]"},
               {{TFilerColour::fcBlue, TFilerColour::fcRed}, "[fcRed, fcBlue]"},
               {{TFilerColour::fcRed, TFilerColour::fcGreen, TFilerColour::fcBlue}, "[fcRed, fcGreen, fcBlue]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::unique_ptr<TFilerPalette, void (*)(TFilerPalette*)> P(New<TFilerPalette>(nullptr),
                                                               [](TFilerPalette* x) { x->Free(); });
    P->SetName(u"P");
    P->Colours = c.Set;
    const std::string LText = Write(P.get());
    EXPECT_EQ(LText, std::string("object P: TFilerPalette\r\n  Colours = ") + c.Text + "\r\nend\r\n");
    std::unique_ptr<TFilerPalette, void (*)(TFilerPalette*)> R(New<TFilerPalette>(nullptr),
                                                               [](TFilerPalette* x) { x->Free(); });
    // Starts with a member so that reading must replace the set, not add to it; for [] the green
    // has to vanish.
    R->Colours = {TFilerColour::fcGreen};
    Read(R.get(), LText);
    EXPECT_TRUE(R->Colours == c.Set);
  }
  // Other spellings of the class library's text read too; what is no set
  // of these members is named.
  const TFilerColours LRedBlue{TFilerColour::fcRed, TFilerColour::fcBlue};
  const struct {
    const char* Value;
    const char* Error;  // "": reads as Read
    TFilerColours Read;
  } forms[] = {{"[fcBlue,fcRed]", "", LRedBlue},
               {"[ fcblue ]", "", {TFilerColour::fcBlue}},
               {"fcRed", "EReadError: Error reading P.Colours: Invalid property value", {}},
               {"[fcRed", "EReadError: Error reading P.Colours: Invalid property value", {}},
               {"[fcPink]", "EReadError: Error reading P.Colours: Invalid property value", {}},
               {"['fcRed']", "EReadError: Error reading P.Colours: Invalid property value", {}},
               {"[fcRed;fcBlue]", "EReadError: Error reading P.Colours: Invalid property value", {}},
               {"", "EReadError: Error reading P.Colours: Invalid property value", {}}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.Value);
    std::unique_ptr<TFilerPalette, void (*)(TFilerPalette*)> R(New<TFilerPalette>(nullptr),
                                                               [](TFilerPalette* x) { x->Free(); });
    R->SetName(u"P");
    std::string r;
    try {
      Read(R.get(), std::string("object P: TFilerPalette\r\n  Colours = ") + f.Value + "\r\nend\r\n");
    } catch (const Exception& E) {
      r = N(E.ClassName()) + ": " + N(E.Message());
    }
    EXPECT_EQ(r, f.Error);
    // R begins with an empty set and the failing rows expect it still empty, so [fcRed must not
    // leave fcRed behind.
    EXPECT_TRUE(R->Colours == f.Read);
  }
}

}  // namespace
