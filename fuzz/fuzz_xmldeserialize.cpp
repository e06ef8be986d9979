// Random and mutated serializer output read into a small class graph: with
// the root's type, and through KvCreateFrom (the class named by the text).
// Only the library's exceptions may come out; every object made is freed.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "uKvSerializer.h"
#include "uKvXMLSerializer.h"

using namespace Korvane;

enum TFzKind : uint8_t { fkA,
                         fkB,
                         fkC };
void KvDescribeType(TKvTypeTag<TFzKind>, TRttiBuilder<TFzKind>& B) {
  // The names stand in the order of the enum's values, fkA as 0 to fkC as 2; a new value needs its
  // name at the same place.
  B.Name(u"uFuzz", u"TFzKind").Attribute(New<SerializerHint>(shoEnumPrefix, u"fk")).EnumNames({u"fkA", u"fkB", u"fkC"});
}
using TFzKinds = TSet<TFzKind>;

// Held by value, so no destructor has to free it. Marks puts a vector inside the elements of
// another vector when points are read into FPoints.
struct TFzPoint {
  Integer X = 0;
  double Y = 0;
  std::vector<Integer> Marks;
};
void KvDescribeType(TKvTypeTag<TFzPoint>, TRttiBuilder<TFzPoint>& B) {
  B.Name(u"uFuzz", u"TFzPoint").Field<&TFzPoint::X>(u"X").Field<&TFzPoint::Y>(u"Y").Field<&TFzPoint::Marks>(u"Marks");
}

class TFzItem : public TObject {
 public:
  KV_DESCRIBED_CLASS(TFzItem, TObject, u"uFuzz")
  ~TFzItem() override {
    // Each item owns the next one, so freeing the head frees the whole chain, one nested
    // destructor call per link.
    if (FNext) FNext->Free();
  }
  String FName;
  Int64 FBig = 0;
  TFzItem* FNext = nullptr;  // owned
};
void KvDescribeType(TKvTypeTag<TFzItem>, TRttiBuilder<TFzItem>& B) {
  // The field itself serves as both getter and setter, so no code of the class runs when a value
  // is stored.
  B.Property<&TFzItem::FName, &TFzItem::FName>(u"Name")
      .Property<&TFzItem::FBig, &TFzItem::FBig>(u"Big")
      .Property<&TFzItem::FNext, &TFzItem::FNext>(u"Next");
}

// Owns FItem, every entry of FItems and FList. A read that raises halfway may leave null pointers
// in the first two, so the destructor tests those before freeing.
class TFzOrder : public TObject {
 public:
  KV_DESCRIBED_CLASS(TFzOrder, TObject, u"uFuzz")
  ~TFzOrder() override {
    if (FItem) FItem->Free();
    for (TFzItem* i : FItems)
      if (i) i->Free();
    FList->Free();
  }
  Integer FId = 0;
  String FText;
  double FPrice = 0;
  TDateTime FWhen{};
  bool FFlag = false;
  Char FChar = 0;
  TFzKind FKind = fkA;
  TFzKinds FKinds;
  TFzPoint FPoint;
  std::vector<TFzPoint> FPoints;
  std::vector<String> FNames;
  TFzItem* FItem = nullptr;
  std::vector<TFzItem*> FItems;
  // Made with the object, so a list is there to be filled before anything has been read.
  TStringList* FList = New<TStringList>();
  Variant FAny;
  TValue FValue;
};
void KvDescribeType(TKvTypeTag<TFzOrder>, TRttiBuilder<TFzOrder>& B) {
  B.Property<&TFzOrder::FId, &TFzOrder::FId>(u"Id")
      .Property<&TFzOrder::FText, &TFzOrder::FText>(u"Text")
      .Property<&TFzOrder::FPrice, &TFzOrder::FPrice>(u"Price")
      .Property<&TFzOrder::FWhen, &TFzOrder::FWhen>(u"When")
      .Property<&TFzOrder::FFlag, &TFzOrder::FFlag>(u"Flag")
      .Property<&TFzOrder::FChar, &TFzOrder::FChar>(u"Char")
      .Property<&TFzOrder::FKind, &TFzOrder::FKind>(u"Kind")
      .Property<&TFzOrder::FKinds, &TFzOrder::FKinds>(u"Kinds")
      .Property<&TFzOrder::FPoint, &TFzOrder::FPoint>(u"Point")
      .Property<&TFzOrder::FPoints, &TFzOrder::FPoints>(u"Points")
      .Property<&TFzOrder::FNames, &TFzOrder::FNames>(u"Names")
      .Property<&TFzOrder::FItem, &TFzOrder::FItem>(u"Item")
      .Property<&TFzOrder::FItems, &TFzOrder::FItems>(u"Items")
      .Property<&TFzOrder::FList, &TFzOrder::FList>(u"List")
      .Property<&TFzOrder::FAny, &TFzOrder::FAny>(u"Any")
      .Property<&TFzOrder::FValue, &TFzOrder::FValue>(u"Value");
}

namespace {

// Builds the sample once, on the first call, and returns the same string afterwards. The class
// registration happens here too, so this must run before KvCreateFrom has to find a class by its
// name.
const std::string& Sample() {
  static const std::string s = [] {
    RegisterClass<TFzItem>();
    RegisterClass<TFzOrder>();
    TFzOrder o;
    o.FId = 42;
    // Holds characters that XML must escape, and a letter that takes two bytes in UTF-8, so that
    // edits can hit an escape or cut a character in half.
    o.FText = u"a<b & \"c\" \u00e9";
    o.FPrice = 2.5;
    o.FWhen = TDateTime(45000.25);
    o.FFlag = true;
    o.FChar = u'z';
    o.FKind = fkC;
    o.FKinds = TFzKinds{fkA, fkC};
    o.FPoint = {1, 0.5, {1, 2}};
    // The second point has no marks, so the sample shows an empty inner array beside a filled one.
    o.FPoints = {{2, 1.5, {3}}, {4, 2.5, {}}};
    o.FNames = {u"x", u"y"};
    o.FItem = New<TFzItem>();
    o.FItem->FName = u"first";
    o.FItem->FNext = New<TFzItem>();
    o.FItems = {New<TFzItem>(), New<TFzItem>()};
    o.FList->Add(u"l<1");
    o.FList->Add(u"l2");
    o.FAny = Variant(Integer(7));
    o.FValue = TValue::From(Integer(9));
    const TKvSerializedData d = KvSerialize(TKvSerializeFormat::XML, TValue::From(&o));
    // Copies the bytes out, since d and o both end with the lambda; o frees its items and list by
    // itself.
    return std::string(d.data(), d.size());
  }();
  return s;
}

// Mode 0 fills an object whose type the caller fixes; any other mode lets the text choose the
// class.
void Read(const std::string& AText, int AMode) {
  const TKvSerializedData data(AText, CP_UTF8);
  try {
    if (AMode == 0) {
      // Lives on the stack so that its destructor also runs when the reader raises, and frees
      // whatever was attached up to then.
      TFzOrder o;
      KvDeserialize(TKvSerializeFormat::XML, TValue::From(&o), data);
    } else {
      // The caller owns the result, which may be null.
      if (TObject* o = KvCreateFrom(TKvSerializeFormat::XML, data)) o->Free();
    }
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Fetched before the mode is known, because the raw text modes need the registered classes as
  // well.
  const std::string& LSample = Sample();
  FuzzedDataProvider p(AData, ASize);
  // FuzzedDataProvider takes numbers from the end of the input and strings from its front. A raw
  // input is therefore the XML text plus one last byte: 5 gives 5 % 4 = 1, the KvCreateFrom form.
  const int LMode = p.ConsumeIntegralInRange<int>(0, 3);
  if (LMode < 2) {
    Read(p.ConsumeRemainingBytesAsString(), LMode);
    return 0;
  }
  // The sample with a few edits: cut, replace or insert bytes.
  std::string t = LSample;
  const int LEdits = p.ConsumeIntegralInRange<int>(1, 4);
  // An erase can empty the text; without the second condition t.size() - 1 would wrap round to a
  // huge range.
  for (int i = 0; i < LEdits && !t.empty(); ++i) {
    const size_t LAt = p.ConsumeIntegralInRange<size_t>(0, t.size() - 1);
    const size_t LLen = p.ConsumeIntegralInRange<size_t>(0, 16);
    switch (p.ConsumeIntegralInRange<int>(0, 2)) {
      case 0:
        t.erase(LAt, LLen);
        break;
      case 1:
        // Replaces at most what is left: with 100 bytes, LAt 95 and LLen 16, five bytes give way
        // to up to 16 new ones. Once the input has run out the new string is shorter or empty, and
        // the edit becomes a cut.
        t.replace(LAt, std::min(LLen, t.size() - LAt), p.ConsumeBytesAsString(LLen));
        break;
      default:
        t.insert(LAt, p.ConsumeBytesAsString(LLen));
        break;
    }
  }
  // Modes 2 and 3 become the read modes 0 and 1.
  Read(t, LMode - 2);
  return 0;
}
