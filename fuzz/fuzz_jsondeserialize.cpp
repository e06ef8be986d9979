// Random and mutated JSON and form-encoded text read into a small class
// graph: exceptions are the only failure allowed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Rtl.h"
#include "uKvJSONSerializer.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace FuzzJSON {

enum TColour : uint8_t { clRed,
                         clGreen,
                         clBlue };
void KvDescribeType(TKvTypeTag<TColour>, TRttiBuilder<TColour>& B) {
  // The names follow the order of the enumerators, so a new colour needs its name at the same
  // place in this list.
  B.Name(u"uFuzzJ", u"TColour").EnumNames({u"clRed", u"clGreen", u"clBlue"});
}
using TColours = TSet<TColour>;

struct TPair {
  Integer A = 0;
  String B;
};
void KvDescribeType(TKvTypeTag<TPair>, TRttiBuilder<TPair>& B) {
  B.Name(u"uFuzzJ", u"TPair").Field<&TPair::A>(u"A").Field<&TPair::B>(u"B");
}

class TLeaf : public TObject {
 public:
  KV_DESCRIBED_CLASS(TLeaf, TObject, u"uFuzzJ")
  String Name;
  Int64 Big = 0;
  double Ratio = 0;
};

class TTree : public TObject {
 public:
  // The members cover the ways a value can be held: plain, in a set, a vector or a struct, behind
  // a bare pointer, or in an object the constructor has already made. Child makes the type
  // recursive, so the class itself sets no limit on nesting.
  KV_DESCRIBED_CLASS(TTree, TObject, u"uFuzzJ")
  TTree() {
    Bytes = New<TMemoryStream>();
    Lines = New<TStringList>();
    // The true makes the list own its leaves, so freeing the list frees them. The bare pointers in
    // Leaves have no such owner, and the destructor walks them itself.
    Owned = New<TObjectList<TLeaf>>(true);
  }
  // Runs on half-filled trees too, since a read may throw midway. Leaves may hold null entries,
  // and Single and Child stay null until set, but Bytes, Lines and Owned exist from construction
  // and need no check.
  ~TTree() override {
    for (TLeaf* l : Leaves)
      if (l) l->Free();
    if (Single) Single->Free();
    if (Child) Child->Free();
    Bytes->Free();
    Lines->Free();
    Owned->Free();
  }
  Integer Id = 0;
  bool Flag = false;
  String Text;
  Variant Var;
  TValue Any;
  TColour Colour = clRed;
  TColours Colours;
  TPair Pair;
  TDateTime When{};
  std::vector<Integer> Nums;
  std::vector<String> Words;
  std::vector<TPair> Pairs;
  std::vector<TColour> Hues;
  std::vector<TLeaf*> Leaves;
  TLeaf* Single = nullptr;
  TTree* Child = nullptr;
  TMemoryStream* Bytes = nullptr;
  TStringList* Lines = nullptr;
  TObjectList<TLeaf>* Owned = nullptr;  // its items made by the list helper
  TXsInteger<Integer> Count;
  TXsDuration Span;
};

void KvDescribeType(TKvTypeTag<TLeaf>, TRttiBuilder<TLeaf>& B) {
  B.Field<&TLeaf::Name>(u"Name").Field<&TLeaf::Big>(u"Big").Field<&TLeaf::Ratio>(u"Ratio");
}
// A member missing from this chain is not described, so a new field of TTree needs an entry here
// as well.
void KvDescribeType(TKvTypeTag<TTree>, TRttiBuilder<TTree>& B) {
  B.Field<&TTree::Id>(u"Id")
      .Field<&TTree::Flag>(u"Flag")
      .Field<&TTree::Text>(u"Text")
      .Field<&TTree::Var>(u"Var")
      .Field<&TTree::Any>(u"Any")
      .Field<&TTree::Colour>(u"Colour")
      .Field<&TTree::Colours>(u"Colours")
      .Field<&TTree::Pair>(u"Pair")
      .Field<&TTree::When>(u"When")
      .Field<&TTree::Nums>(u"Nums")
      .Field<&TTree::Words>(u"Words")
      .Field<&TTree::Pairs>(u"Pairs")
      .Field<&TTree::Hues>(u"Hues")
      .Field<&TTree::Leaves>(u"Leaves")
      .Field<&TTree::Single>(u"Single")
      .Field<&TTree::Child>(u"Child")
      .Field<&TTree::Bytes>(u"Bytes")
      .Field<&TTree::Lines>(u"Lines")
      .Field<&TTree::Owned>(u"Owned")
      .Field<&TTree::Count>(u"Count")
      .Field<&TTree::Span>(u"Span");
}

}  // namespace FuzzJSON

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace FuzzJSON;
  // The static initialiser registers both classes once per process, before the first read.
  static const bool LInit = [] {
    RegisterClass<TLeaf>();
    RegisterClass<TTree>();
    return true;
  }();
  (void)LInit;
  if (ASize == 0) return 0;
  // The first byte picks the reader and the instance.
  const uint8_t LMode = AData[0];
  const TKvSerializedData LText(std::string(reinterpret_cast<const char*>(AData + 1), ASize - 1), CP_UTF8);
  TTree* t = New<TTree>();
  TObjectList<TObject>* LMade = nullptr;
  TKvDeserializer* d = nullptr;
  try {
    // Bit 1 is tested first and bit 0 counts only when it is clear: 0 reads JSON into t, 1 reads
    // form-encoded text into t, and 2 or 3 let KvCreateFrom make the object.
    if (LMode & 2) {
      TObject* o = KvCreateFrom(TKvSerializeFormat::JSON, LText);
      if (o) o->Free();
    } else {
      d = KvCreateDeserializer(TKvSerializeFormat::JSON, TValue::From(t));
      if (LMode & 1) d->SetParam(u"UrlEncoded", u"1");
      d->Deserialize(LText);
    }
  } catch (const Exception&) {
  } catch (const std::exception&) {
  }
  // Still null when KvCreateFrom was used or when making the deserializer threw.
  if (d) {
    LMade = d->CreatedObjects();
    (void)LMade;
    d->Free();
  }
  // The destructor of TTree leaves Any alone, so its object is freed here, while t can still be
  // read.
  if (t->Any.IsObject() && t->Any.AsObject()) t->Any.AsObject()->Free();
  t->Free();
  return 0;
}
