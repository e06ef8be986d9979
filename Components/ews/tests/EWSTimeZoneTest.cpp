// The session's table of Windows time-zone ids: every id as written, its
// offset, its position, and ICU's view of the same ids.
#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "uKvEWSBase.h"

using namespace Korvane;

namespace {

std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

struct TRow {
  Integer Minutes;
  std::vector<String> Ids;
};

// The table as the documentation gives it, row by row.
const std::vector<TRow> cRows = {
    {-720, {u"Dateline Standard Time"}},
    {-660, {u"UTC-11"}},
    {-600, {u"Aleutian Standard Time", u"Hawaiian Standard Time"}},
    {-570, {u"Marquesas Standard Time"}},
    {-540, {u"Alaskan Standard Time", u"UTC-09"}},
    {-480, {u"Pacific Standard Time", u"UTC-08", u"Pacific Standard Time (Mexico)"}},
    {-420, {u"Mountain Standard Time (Mexico)", u"Mountain Standard Time", u"US Mountain Standard Time"}},
    {-360, {u"Central Standard Time", u"Central America Standard Time", u"Easter Island Standard Time", u"Central Standard Time (Mexico)", u"Canada Central Standard Time"}},
    {-300, {u"Eastern Standard Time (Mexico)", u"Eastern Standard Time", u"SA Pacific Standard Time", u"Haiti Standard Time", u"Cuba Standard Time", u"US Eastern Standard Time"}},
    {-240, {u"Turks And Caicos Standard Time", u"Venezuela Standard Time", u"Atlantic Standard Time", u"Paraguay Standard Time", u"Central Brazilian Standard Time", u"SA Western Standard Time", u"Pacific SA Standard Time"}},
    {-210, {u"Newfoundland Standard Time"}},
    {-180, {u"Magallanes Standard Time", u"Greenland Standard Time", u"Tocantins Standard Time", u"E. South America Standard Time", u"SA Eastern Standard Time", u"Argentina Standard Time", u"Montevideo Standard Time", u"Saint Pierre Standard Time", u"Bahia Standard Time"}},
    {-120, {u"Mid-Atlantic Standard Time", u"UTC-02"}},
    {-60, {u"Azores Standard Time", u"Cape Verde Standard Time"}},
    {0, {u"GMT Standard Time", u"Greenwich Standard Time", u"Morocco Standard Time"}},
    {60, {u"Central Europe Standard Time", u"W. Europe Standard Time", u"Romance Standard Time", u"Central European Standard Time", u"W. Central Africa Standard Time", u"Namibia Standard Time"}},
    {120, {u"Middle East Standard Time", u"Libya Standard Time", u"Jordan Standard Time", u"GTB Standard Time", u"Egypt Standard Time", u"E. Europe Standard Time", u"Syria Standard Time", u"West Bank Standard Time", u"South Africa Standard Time", u"FLE Standard Time", u"Israel Standard Time", u"Kaliningrad Standard Time"}},
    {180, {u"Turkey Standard Time", u"Belarus Standard Time", u"Arabic Standard Time", u"Arab Standard Time", u"Russian Standard Time", u"E. Africa Standard Time"}},
    {210, {u"Iran Standard Time"}},
    {240, {u"Astrakhan Standard Time", u"Russia Time Zone 3", u"Saratov Standard Time", u"Arabian Standard Time", u"Azerbaijan Standard Time", u"Mauritius Standard Time", u"Georgian Standard Time", u"Caucasus Standard Time"}},
    {270, {u"Afghanistan Standard Time"}},
    {300, {u"West Asia Standard Time", u"Ekaterinburg Standard Time", u"Pakistan Standard Time"}},
    {330, {u"India Standard Time", u"Sri Lanka Standard Time"}},
    {345, {u"Nepal Standard Time"}},
    {360, {u"Central Asia Standard Time", u"Bangladesh Standard Time", u"Omsk Standard Time"}},
    {390, {u"Myanmar Standard Time"}},
    {420, {u"Altai Standard Time", u"N. Central Asia Standard Time", u"Tomsk Standard Time", u"SE Asia Standard Time", u"W. Mongolia Standard Time", u"North Asia Standard Time"}},
    {480, {u"China Standard Time", u"North Asia East Standard Time", u"Singapore Standard Time", u"W. Australia Standard Time", u"Taipei Standard Time", u"Ulaanbaatar Standard Time"}},
    {510, {u"North Korea Standard Time"}},
    {525, {u"Aus Central W. Standard Time"}},
    {540, {u"Transbaikal Standard Time", u"Tokyo Standard Time", u"Korea Standard Time", u"Yakutsk Standard Time"}},
    {570, {u"Cen. Australia Standard Time", u"AUS Central Standard Time"}},
    {600, {u"E. Australia Standard Time", u"AUS Eastern Standard Time", u"West Pacific Standard Time", u"Tasmania Standard Time", u"Vladivostok Standard Time"}},
    {630, {u"Lord Howe Standard Time"}},
    {660, {u"Bougainville Standard Time", u"Magadan Standard Time", u"Sakhalin Standard Time", u"Russia Time Zone 10", u"Norfolk Standard Time", u"Central Pacific Standard Time"}},
    {720, {u"Russia Time Zone 11", u"New Zealand Standard Time", u"UTC+12", u"Fiji Standard Time", u"Kamchatka Standard Time"}},
    {765, {u"Chatham Islands Standard Time"}},
    {780, {u"UTC+13", u"Tonga Standard Time", u"Samoa Standard Time"}},
    {840, {u"Line Islands Standard Time"}},
};

class TPlainSession : public TKvEWSBaseSession {
 public:
  KV_CLASS(TPlainSession, TKvEWSBaseSession, u"EWSTimeZoneTest")
  using TKvEWSBaseSession::TKvEWSBaseSession;
};

class EWSTimeZones : public ::testing::Test {
 protected:
  void TearDown() override { Session->Free(); }
  TPlainSession* Session = New<TPlainSession>(nullptr);
};

TEST_F(EWSTimeZones, EveryIdInTableOrderWithItsOffset) {
  ASSERT_EQ(Session->TimezoneCount(), 134);
  Integer i = 0;
  for (const TRow& row : cRows) {
    for (const String& id : row.Ids) {
      SCOPED_TRACE(N(id));
      EXPECT_EQ(Session->GetTimezoneId(i), id);
      EXPECT_EQ(Session->GetTimezoneOffset(id), row.Minutes);
      ++i;
    }
  }
  EXPECT_EQ(i, 134);
  std::set<String> seen;
  for (Integer k = 0; k < 134; ++k) EXPECT_TRUE(seen.insert(Session->GetTimezoneId(k)).second);
  // The map answers the same ids in the same order.
  std::vector<String> keys = Session->Timezones()->Keys()->ToArray();
  ASSERT_EQ(keys.size(), 134u);
  for (Integer k = 0; k < 134; ++k) EXPECT_EQ(keys[static_cast<size_t>(k)], Session->GetTimezoneId(k));
}

TEST_F(EWSTimeZones, NamedOffsetsAndRefusals) {
  const std::vector<std::pair<String, Integer>> named = {
      {u"Nepal Standard Time", 345}, {u"Newfoundland Standard Time", -210}, {u"Chatham Islands Standard Time", 765}, {u"UTC+13", 780}, {u"GMT Standard Time", 0}, {u"Dateline Standard Time", -720}, {u"Line Islands Standard Time", 840}, {u"Marquesas Standard Time", -570}, {u"UTC-02", -120}, {u"Pacific Standard Time (Mexico)", -480}};
  for (const auto& [id, minutes] : named) EXPECT_EQ(Session->GetTimezoneOffset(id), minutes) << N(id);

  const std::vector<String> unknown = {u"pacific standard time", u"PACIFIC STANDARD TIME", u"Pacific Standard Time ",
                                       u" Pacific Standard Time", u"", u"UTC", String(u"Pacific Standard Time\0", 22),
                                       u"Pacific Standard Tim\u00e9", u"Pacific Standard Time 𝄞"};
  for (const String& id : unknown) {
    try {
      Session->GetTimezoneOffset(id);
      ADD_FAILURE() << N(id) << ": no exception";
    } catch (const EEWSException& E) {
      EXPECT_EQ(E.Message(), u"The specified TimezoneId is not valid!") << N(id);
      EXPECT_EQ(E.EWSErrorCode(), u"");
      EXPECT_EQ(E.HTTPErrorCode(), 0u);
    }
  }
  for (Integer idx : {-1, 134, 135, 1 << 30}) {
    try {
      Session->GetTimezoneId(idx);
      ADD_FAILURE() << idx << ": no exception";
    } catch (const EListError& E) {
      EXPECT_EQ(E.Message(), Format(u"List index out of bounds (%d)", {idx}));
    }
  }
}

// ICU's mapping of the Windows ids (its standard, raw offsets) against the
// table. The ids ICU does not know and the zones whose standard offset has
// moved since the table's offsets were written are listed here: the table
// stays as it is, and any other difference fails.
TEST_F(EWSTimeZones, AgainstICUsWindowsZones) {
  const std::set<String> unknownToICU = {u"Mid-Atlantic Standard Time", u"Kamchatka Standard Time"};
  // Windows id -> (table, ICU) in minutes.
  const std::map<String, std::pair<Integer, Integer>> movedInICU = {
      {u"Turks And Caicos Standard Time", {-240, -300}},
      {u"Namibia Standard Time", {60, 120}},
      {u"Jordan Standard Time", {120, 180}},
      {u"Syria Standard Time", {120, 180}},
      {u"North Korea Standard Time", {510, 540}}};
  std::set<String> unknown;
  std::map<String, std::pair<Integer, Integer>> moved;
  for (Integer k = 0; k < Session->TimezoneCount(); ++k) {
    const String id = Session->GetTimezoneId(k);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString zone;
    icu::TimeZone::getIDForWindowsID(icu::UnicodeString(id.data(), static_cast<int32_t>(id.size())), nullptr, zone,
                                     status);
    ASSERT_TRUE(U_SUCCESS(status)) << N(id);
    if (zone.isEmpty()) {
      unknown.insert(id);
      continue;
    }
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(zone));
    const Integer icu = tz->getRawOffset() / 60000;
    const Integer ours = Session->GetTimezoneOffset(id);
    if (icu != ours) moved[id] = {ours, icu};
  }
  EXPECT_EQ(unknown, unknownToICU);
  EXPECT_EQ(moved.size(), movedInICU.size());
  for (const auto& [id, m] : moved) {
    auto it = movedInICU.find(id);
    if (it == movedInICU.end())
      ADD_FAILURE() << N(id) << ": table " << m.first << ", ICU " << m.second;
    else
      EXPECT_EQ(m, it->second) << N(id);
  }
}

}  // namespace
