// The date-time value class through the object serializer: its helpers
// write the value (0 for an empty reference) and read it back.
#include <gtest/gtest.h>

#include "uKvSOAPTypes.h"
#include "uKvXMLSerializer.h"

namespace {

using namespace Korvane;

// Takes a date-time object through its text form, then through the serializer as a property of a
// described holder. The holder owns the stamp and frees it when destroyed; the describe function
// gives the property names that appear in the written elements. The second test writes the holder
// with no stamp, then with one, and finally reads the XML text into a second holder that already
// has a stamp.
class TStampHolder : public TObject {
 public:
  KV_DESCRIBED_CLASS(TStampHolder, TObject, u"uXSDateTimeTest")
  ~TStampHolder() override {
    if (FStamp) FStamp->Free();
  }
  TXSDateTime* FStamp = nullptr;
  Integer FAfter = 7;
};

}  // namespace

namespace {

void KvDescribeType(TKvTypeTag<TStampHolder>, TRttiBuilder<TStampHolder>& B) {
  B.Property<&TStampHolder::FStamp, &TStampHolder::FStamp>(u"Stamp")
      .Property<&TStampHolder::FAfter, &TStampHolder::FAfter>(u"After");
}
KV_RTTI_REGISTER(TStampHolder)

std::string Raw(const TKvSerializedData& AData) { return std::string(AData.data(), AData.size()); }

TEST(XSDateTime, ValueAndLexicalForm) {
  TXSDateTime d;
  // One fraction digit is half a second, so .5 comes back as .500.
  d.XSToNative(u"2024-02-29T13:14:15.5");
  EXPECT_EQ(d.NativeToXS(), u"2024-02-29T13:14:15.500");
  EXPECT_THROW(d.XSToNative(u"not a date"), Exception);
}

TEST(XSDateTime, SerializedThroughItsHelpers) {
  TStampHolder h;
  const std::string LEmpty = Raw(KvSerialize(TKvSerializeFormat::XML, TValue::From(&h)));
  // Days count from 1899-12-30, so 45351 is 2024-02-29 and .5 is noon. The holder frees this
  // object.
  h.FStamp = New<TXSDateTime>(TDateTime(45351.5));  // 2024-02-29 12:00
  const std::string LSet = Raw(KvSerialize(TKvSerializeFormat::XML, TValue::From(&h)));
  const std::string LJSON = Raw(KvSerialize(TKvSerializeFormat::JSON, TValue::From(&h)));
  EXPECT_NE(LSet.find("<Stamp xsi:type=\"xsd:dateTime\">2024-02-29T12:00:00.000</Stamp>"), std::string::npos)
      << LSet;
  // An empty reference writes the date-time value 0.
  EXPECT_NE(LEmpty.find("<Stamp xsi:type=\"xsd:dateTime\">1899-12-30T00:00:00.000</Stamp>"), std::string::npos)
      << LEmpty;
  EXPECT_NE(LJSON.find("2024-02-29T12:00:00"), std::string::npos) << LJSON;
  // The member after it is still written.
  EXPECT_NE(LSet.find("<After xsi:type=\"xsd:int\">7</After>"), std::string::npos) << LSet;

  TStampHolder LRead;
  // The holder read into starts with its own stamp object.
  LRead.FStamp = New<TXSDateTime>();
  KvDeserialize(TKvSerializeFormat::XML, TValue::From(&LRead), TKvSerializedData(LSet, CP_UTF8));
  ASSERT_NE(LRead.FStamp, nullptr);
  EXPECT_DOUBLE_EQ(LRead.FStamp->AsDateTime().Value, 45351.5);
}

}  // namespace
