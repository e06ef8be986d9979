// The logon's readers without a server: the local offset text the time-zone
// step compares, and the zone choice on answers the stand-in does not send.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "EWSTestSession.h"
#include "uKvEWS_Logon_Private.h"
#include "uKvXMLDOM.h"

namespace {

using namespace Korvane;

TEST(EWSLogonReaders, TheOffsetTextIsTheStandardOffset) {
  std::optional<std::string> LOld;
  if (const char* v = std::getenv("TZ")) LOld = v;
  // Standard offsets, whatever the date: Berlin and New York keep daylight
  // saving, Kathmandu and Chatham have odd minutes, Volgograd none.
  const std::pair<const char*, const char*> cases[] = {
      {"UTC", "(UTC+00:00)"}, {"Europe/London", "(UTC+00:00)"}, {"Europe/Berlin", "(UTC+01:00)"}, {"America/New_York", "(UTC-05:00)"}, {"America/St_Johns", "(UTC-03:30)"}, {"Asia/Kathmandu", "(UTC+05:45)"}, {"Pacific/Chatham", "(UTC+12:45)"}, {"Europe/Volgograd", "(UTC+03:00)"}, {"Pacific/Kiritimati", "(UTC+14:00)"}, {"Pacific/Pago_Pago", "(UTC-11:00)"}};
  for (auto [LZone, LText] : cases) {
    setenv("TZ", LZone, 1);
    EXPECT_EQ(KvTestN(KvEWSLocalOffsetText()), LText) << LZone;
  }
  if (LOld)
    setenv("TZ", LOld->c_str(), 1);
  else
    unsetenv("TZ");
}

TEST(EWSLogonReaders, TheZoneChoiceOnOddAnswers) {
  auto Choose = [](const std::string& AZones, const char* ACurrent) {
    auto* D = New<TKvDOMDocument>();
    TIntf<IKvDOMDocument> LHold = KvDOMIntf<IKvDOMDocument>(D);  // frees it
    D->LoadFromXML(Utf8ToString(
        "<m:R xmlns:m=\"urn:m\" xmlns:t=\"urn:t\"><m:ResponseMessages>"
        "<m:GetServerTimeZonesResponseMessage>" +
        AZones +
        "</m:GetServerTimeZonesResponseMessage></m:ResponseMessages></m:R>"));
    TKvDOMElement* E = D->DocumentElement();
    return KvTestN(KvEWSChooseTimeZone(E, Utf8ToString(ACurrent), u"(UTC+01:00)"));
  };
  // No definitions: kept.
  EXPECT_EQ(Choose("", "A"), "A");
  // Other letter case of the path, an Id beyond U+FFFF, a zone without an Id.
  EXPECT_EQ(Choose("<m:timezonedefinitions><t:TimeZoneDefinition Id=\"\xF0\x9F\x98\x80\" Name=\"(UTC+01:00) x\"/>"
                   "</m:timezonedefinitions>",
                   "A"),
            "\xF0\x9F\x98\x80");
  EXPECT_EQ(Choose("<m:TimeZoneDefinitions><t:TimeZoneDefinition Name=\"(UTC+01:00) x\"/></m:TimeZoneDefinitions>", "A"),
            "");
  // The name must begin with the offset; "(UTC+01:00)" inside does not count.
  EXPECT_EQ(Choose("<m:TimeZoneDefinitions><t:TimeZoneDefinition Id=\"B\" Name=\"x (UTC+01:00)\"/>"
                   "<t:TimeZoneDefinition Id=\"C\" Name=\"(UTC+01:00)\"/></m:TimeZoneDefinitions>",
                   "A"),
            "C");
  // The offered one is kept, wherever it stands.
  EXPECT_EQ(Choose("<m:TimeZoneDefinitions><t:TimeZoneDefinition Id=\"C\" Name=\"(UTC+01:00)\"/>"
                   "<t:TimeZoneDefinition Id=\"\xC3\xA9\" Name=\"(UTC-05:00)\"/></m:TimeZoneDefinitions>",
                   "\xC3\xA9"),
            "\xC3\xA9");
}

TEST(EWSLogonReaders, AVersionTextOfTheFullLengthIsCutAt255Bytes) {
  // Only the record's short string limits it: 255 bytes, then the numbers decide.
  TServerVersionInfo I;
  I.MajorVersion = 14;
  I.Version = ShortString(std::string(300, 'x'));
  EXPECT_EQ(I.Version.Length(), 255);
  EXPECT_EQ(KvEWSMapServerVersion(I), TServerVersion::Exchange2010);
  I.Version = ShortString("Exchange2010_SP2");
  EXPECT_EQ(KvEWSMapServerVersion(I), TServerVersion::Exchange2010_SP2);
  I.Version = ShortString("exchange2010_sp2");  // names no value: the numbers
  EXPECT_EQ(KvEWSMapServerVersion(I), TServerVersion::Exchange2010);
  I.Version = ShortString("V2015_10_05");
  EXPECT_EQ(KvEWSMapServerVersion(I), TServerVersion::Exchange2016);
}

}  // namespace
