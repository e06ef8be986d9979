// The built-in time-zone table and the local zone's yearly transitions.
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "uKvDateTimeUtils.h"

namespace Korvane {

namespace {

// Holds only pointers to literals and a number, so the table can be a compile-time constant. The
// strings become String values when ClassCreate copies the rows. The identifier stands before the
// description, in the order of the TKvTimeZone constructor's parameters and not of that type's
// fields.
struct TZoneRow {
  const char16_t* Abbreviation;
  const char16_t* MsName;
  const char16_t* Name;
  // East is positive, so India's 5 hours 30 minutes are 330 and Newfoundland's 3 hours 30 minutes
  // behind UTC are -210. The table's values, -720 to 840, fit the 16 bits.
  int16_t Bias;
};

// Abbreviation, Windows identifier, description, minutes east of UTC; west
// to east. Keys that come again further down (CST, IST, BST ...) are other
// zones that the first row shadows.
constexpr TZoneRow KZoneRows[] = {
    {u"BIT", u"", u"Baker Island Time", -720},
    {u"IDLW", u"Dateline Standard Time", u"International Day Line West time zone", -720},
    {u"NUT", u"", u"Niue Time", -660},
    {u"SST", u"", u"Samoa Standard Time", -660},
    {u"UTC-11", u"UTC-11", u"", -660},
    {u"CKT", u"", u"Cook Island Time", -600},
    {u"HST", u"Hawaiian Standard Time", u"Hawaii–Aleutian Standard Time", -600},
    {u"HST1", u"Aleutian Standard Time", u"Hawaii–Aleutian Standard Time", -600},
    {u"SDT", u"", u"Samoa Daylight Time", -600},
    {u"TAHT", u"", u"Tahiti Time", -600},
    {u"MART", u"Marquesas Standard Time", u"Marquesas Islands Time", -570},
    {u"MIT", u"Marquesas Standard Time", u"Marquesas Islands Time", -570},
    {u"UTC-09", u"UTC-09", u"", -540},
    {u"AKST", u"Alaskan Standard Time", u"Alaska Standard Time", -540},
    {u"GAMT", u"", u"Gambier Islands Time", -540},
    {u"GIT", u"", u"Gambier Island Time", -540},
    {u"HDT", u"", u"Hawaii–Aleutian Daylight Time", -540},
    {u"AKDT", u"", u"Alaska Daylight Time", -480},
    {u"CIST", u"", u"Clipperton Island Standard Time", -480},
    {u"PST", u"Pacific Standard Time", u"Pacific Standard Time", -480},
    {u"UTC-08", u"UTC-08", u"", -480},
    {u"PST-M", u"Pacific Standard Time (Mexico)", u"Pacific Standard Time", -480},
    {u"MST", u"Mountain Standard Time", u"Mountain Standard Time", -420},
    {u"PDT", u"", u"Pacific Daylight Time", -420},
    {u"MST-M", u"Mountain Standard Time (Mexico)", u"Mountain Standard Time", -420},
    {u"MST-U", u"US Mountain Standard Time", u"Mountain Standard Time", -420},
    {u"CST", u"Central Standard Time", u"Central Standard Time", -360},
    {u"CST-A", u"Central America Standard Time", u"Central Standard Time", -360},
    {u"CST-M", u"Central Standard Time (Mexico)", u"Central Standard Time", -360},
    {u"CST-C", u"Canada Central Standard Time", u"Central Standard Time", -360},
    {u"EAST", u"Easter Island Standard Time", u"Easter Island Standard Time", -360},
    {u"GALT", u"", u"Galápagos Time", -360},
    {u"MDT", u"", u"Mountain Daylight Time", -360},
    {u"ACT", u"", u"Acre Time", -300},
    {u"CDT", u"", u"Central Daylight Time", -300},
    {u"COT", u"", u"Colombia Time", -300},
    {u"CST", u"Cuba Standard Time", u"Cuba Standard Time", -300},
    {u"EAST", u"", u"Easter Island Summer Time", -300},
    {u"ECT", u"", u"Ecuador Time", -300},
    {u"EST", u"Eastern Standard Time", u"Eastern Standard Time", -300},
    {u"EST-M", u"Eastern Standard Time (Mexico)", u"Eastern Standard Time", -300},
    {u"EST-S", u"SA Pacific Standard Time", u"", -300},
    {u"EST-H", u"Haiti Standard Time", u"", -300},
    {u"EST-U", u"US Eastern Standard Time", u"Eastern Standard Time", -300},
    {u"PET", u"", u"Peru Time", -300},
    {u"AMT", u"", u"Amazon Time", -240},
    {u"AST", u"Atlantic Standard Time", u"Atlantic Standard Time", -240},
    {u"AST-1", u"Turks And Caicos Standard Time", u"Atlantic Standard Time", -240},
    {u"AST-2", u"Central Brazilian Standard Time", u"Atlantic Standard Time", -240},
    {u"AST-3", u"SA Western Standard Time", u"Atlantic Standard Time", -240},
    {u"AST-4", u"Pacific SA Standard Time", u"Atlantic Standard Time", -240},
    {u"BOT", u"", u"Bolivia Time", -240},
    {u"CDT", u"", u"Cuba Daylight Time", -240},
    {u"CLT", u"", u"Chile Standard Time", -240},
    {u"COST", u"", u"Colombia Summer Time", -240},
    {u"ECT", u"", u"Eastern Caribbean Time", -240},
    {u"EDT", u"", u"Eastern Daylight Time", -240},
    {u"FKT", u"", u"Falkland Islands Time", -240},
    {u"GYT", u"", u"Guyana Time", -240},
    {u"PYT", u"Paraguay Standard Time", u"Paraguay Time", -240},
    {u"VET", u"Venezuela Standard Time", u"Venezuelan Standard Time", -240},
    {u"NST", u"Newfoundland Standard Time", u"Newfoundland Standard Time", -210},
    {u"NT", u"", u"Newfoundland Time", -210},
    {u"ADT", u"", u"Atlantic Daylight Time", -180},
    {u"AMST", u"", u"Amazon Summer Time", -180},
    {u"ART", u"Argentina Standard Time", u"Argentina Time", -180},
    {u"BRT", u"", u"Brasília Time", -180},
    {u"CLST", u"", u"Chile Summer Time", -180},
    {u"FKST", u"", u"Falkland Islands Summer Time", -180},
    {u"GFT", u"", u"French Guiana Time", -180},
    {u"PMST", u"Saint Pierre Standard Time", u"Saint Pierre and Miquelon Standard Time", -180},
    {u"PYST", u"", u"Paraguay Summer Time", -180},
    {u"ROTT", u"", u"Rothera Research Station Time", -180},
    {u"SRT", u"", u"Suriname Time", -180},
    {u"UYT", u"", u"Uruguay Standard Time", -180},
    {u"UTC-3.1", u"Magallanes Standard Time", u"", -180},
    {u"UTC-3.2", u"Greenland Standard Time", u"", -180},
    {u"UTC-3.3", u"Tocantins Standard Time", u"", -180},
    {u"UTC-3.4", u"E. South America Standard Time", u"", -180},
    {u"UTC-3.5", u"SA Eastern Standard Time", u"", -180},
    {u"UTC-3.6", u"Montevideo Standard Time", u"", -180},
    {u"UTC-3.7", u"Bahia Standard Time", u"", -180},
    {u"NDT", u"", u"Newfoundland Daylight Time", -150},
    {u"BRST", u"", u"Brasília Summer Time", -120},
    {u"FNT", u"", u"Fernando de Noronha Time", -120},
    {u"GST", u"", u"South Georgia and the South Sandwich Islands Time", -120},
    {u"PMDT", u"", u"Saint Pierre and Miquelon Daylight Time", -120},
    {u"UYST", u"", u"Uruguay Summer Time", -120},
    {u"UTC-2", u"UTC-02", u"", -120},
    {u"UTC-2.1", u"Mid-Atlantic Standard Time", u"", -120},
    {u"AZOT", u"Azores Standard Time", u"Azores Standard Time", -60},
    {u"CVT", u"Cape Verde Standard Time", u"Cape Verde Time", -60},
    {u"EGT", u"", u"Eastern Greenland Time", -60},
    {u"AZOST", u"", u"Azores Summer Time", 0},
    {u"EGST", u"", u"Eastern Greenland Summer Time", 0},
    {u"GMT", u"GMT Standard Time", u"Greenwich Mean Time", 0},
    {u"GMT-S", u"Greenwich Standard Time", u"Greenwich Mean Time", 0},
    {u"UTC", u"", u"Coordinated Universal Time", 0},
    {u"WET", u"", u"Western European Time", 0},
    {u"UTC-0.1", u"Morocco Standard Time", u"", 0},
    {u"BST", u"", u"British Summer Time", 60},
    {u"CET", u"Central Europe Standard Time", u"Central European Time", 60},
    {u"DFT", u"", u"AIX-specific equivalent of Central European Time", 60},
    {u"IST", u"", u"Irish Standard Time", 60},
    {u"MET", u"", u"Middle European Time Same zone as CET", 60},
    {u"WAT", u"", u"West Africa Time", 60},
    {u"WEST", u"", u"Western European Summer Time", 60},
    {u"UTC+1.1", u"W. Europe Standard Time", u"", 60},
    {u"UTC+1.2", u"Romance Standard Time", u"", 60},
    {u"UTC+1.3", u"Central European Standard Time", u"", 60},
    {u"UTC+1.4", u"W. Central Africa Standard Time", u"", 60},
    {u"UTC+1.5", u"Namibia Standard Time", u"", 60},
    {u"CAT", u"", u"Central Africa Time", 120},
    {u"CEST", u"", u"Central European Summer Time", 120},
    {u"EET", u"E. Europe Standard Time", u"Eastern European Time", 120},
    {u"HAEC", u"", u"Heure Avancée d'Europe Centrale French-language name for CEST", 120},
    {u"IST", u"", u"Israel Standard Time", 120},
    {u"KALT", u"Kaliningrad Standard Time", u"Kaliningrad Time", 120},
    {u"MEST", u"Middle East Standard Time", u"Middle European Summer Time Same zone as CEST", 120},
    {u"SAST", u"South Africa Standard Time", u"South African Standard Time", 120},
    {u"WAST", u"", u"West Africa Summer Time", 120},
    {u"UTC+2.1", u"Libya Standard Time", u"", 120},
    {u"UTC+2.2", u"Jordan Standard Time", u"", 120},
    {u"UTC+2.3", u"GTB Standard Time", u"", 120},
    {u"UTC+2.4", u"Egypt Standard Time", u"", 120},
    {u"UTC+2.5", u"Syria Standard Time", u"", 120},
    {u"UTC+2.6", u"West Bank Standard Time", u"", 120},
    {u"UTC+2.7", u"FLE Standard Time", u"", 120},
    {u"AST", u"Arabic Standard Time", u"Arabia Standard Time", 180},
    {u"EAT", u"", u"East Africa Time", 180},
    {u"EEST", u"", u"Eastern European Summer Time", 180},
    {u"FET", u"", u"Further-eastern European Time", 180},
    {u"IDT", u"", u"Israel Daylight Time", 180},
    {u"IOT", u"", u"Indian Ocean Time", 180},
    {u"MSK", u"Russian Standard Time", u"Moscow Time", 180},
    {u"SYOT", u"", u"Showa Station Time", 180},
    {u"TRT", u"Turkey Standard Time", u"Turkey Time", 180},
    {u"UTC+3.1", u"Belarus Standard Time", u"", 180},
    {u"UTC+3.2", u"Arab Standard Time", u"", 180},
    {u"UTC+3.3", u"E. Africa Standard Time", u"", 180},
    {u"IRST", u"Iran Standard Time", u"Iran Standard Time", 210},
    {u"AMT", u"", u"Armenia Time", 240},
    {u"AZT", u"", u"Azerbaijan Time", 240},
    {u"GET", u"", u"Georgia Standard Time", 240},
    {u"GST", u"", u"Gulf Standard Time", 240},
    {u"MUT", u"Mauritius Standard Time", u"Mauritius Time", 240},
    {u"RET", u"", u"Réunion Time", 240},
    {u"SAMT", u"", u"Samara Time", 240},
    {u"SCT", u"", u"Seychelles Time", 240},
    {u"VOLT", u"", u"Volgograd Time", 240},
    {u"UTC+4.1", u"Astrakhan Standard Time", u"", 240},
    {u"UTC+4.2", u"Russia Time Zone 3", u"", 240},
    {u"UTC+4.3", u"Saratov Standard Time", u"", 240},
    {u"UTC+4.4", u"Arabian Standard Time", u"", 240},
    {u"UTC+4.5", u"Azerbaijan Standard Time", u"", 240},
    {u"UTC+4.6", u"Georgian Standard Time", u"", 240},
    {u"UTC+4.7", u"Caucasus Standard Time", u"", 240},
    {u"AFT", u"Afghanistan Standard Time", u"Afghanistan Time", 270},
    {u"IRDT", u"", u"Iran Daylight Time", 270},
    {u"AQTT", u"", u"Aqtobe Time", 300},
    {u"HMT", u"", u"Heard and McDonald Islands Time", 300},
    {u"MAWT", u"", u"Mawson Station Time", 300},
    {u"MVT", u"", u"Maldives Time", 300},
    {u"ORAT", u"", u"Oral Time", 300},
    {u"PKT", u"Pakistan Standard Time", u"Pakistan Standard Time", 300},
    {u"TFT", u"", u"French Southern and Antarctic Time", 300},
    {u"TJT", u"", u"Tajikistan Time", 300},
    {u"TMT", u"", u"Turkmenistan Time", 300},
    {u"UZT", u"", u"Uzbekistan Time", 300},
    {u"YEKT", u"Ekaterinburg Standard Time", u"Yekaterinburg Time", 300},
    {u"UTC+5.1", u"West Asia Standard Time", u"", 300},
    {u"IST", u"India Standard Time", u"Indian Standard Time", 330},
    {u"SLST", u"Sri Lanka Standard Time", u"Sri Lanka Standard Time", 330},
    {u"NPT", u"Nepal Standard Time", u"Nepal Time", 345},
    {u"ALMT", u"", u"Alma-Ata Time", 360},
    {u"BIOT", u"", u"British Indian Ocean Time", 360},
    {u"BST", u"", u"Bangladesh Standard Time", 360},
    {u"BTT", u"", u"Bhutan Time", 360},
    {u"KGT", u"", u"Kyrgyzstan Time", 360},
    {u"OMST", u"", u"Omsk Time", 360},
    {u"VOST", u"", u"Vostok Station Time", 360},
    {u"UTC+6.1", u"Central Asia Standard Time", u"", 360},
    {u"UTC+6.2", u"Omsk Standard Time", u"", 360},
    {u"CCT", u"", u"Cocos Islands Time", 390},
    {u"MMT", u"Myanmar Standard Time", u"Myanmar Standard Time", 390},
    {u"ACT", u"", u"ASEAN Common Time", 390},
    {u"CXT", u"", u"Christmas Island Time", 420},
    {u"DAVT", u"", u"Davis Time", 420},
    {u"HOVT", u"", u"Hovd Time", 420},
    {u"ICT", u"", u"Indochina Time", 420},
    {u"KRAT", u"", u"Krasnoyarsk Time", 420},
    {u"NOVT", u"", u"Novosibirsk Time", 420},
    {u"THA", u"", u"Thailand Standard Time", 420},
    {u"WIT", u"", u"Western Indonesian Time", 420},
    {u"UTC+7.1", u"Altai Standard", u"", 420},
    {u"UTC+7.2", u"N. Central Asia Standard", u"", 420},
    {u"UTC+7.3", u"Tomsk Standard Time", u"", 420},
    {u"UTC+7.4", u"SE Asia Standard Time", u"", 420},
    {u"UTC+7.5", u"W. Mongolia Standard Time", u"", 420},
    {u"UTC+7.6", u"North Asia Standard Time", u"", 420},
    {u"AWST", u"W. Australia Standard Time", u"Australian Western Standard Time", 480},
    {u"BDT", u"", u"Brunei Time", 480},
    {u"CHOT", u"", u"Choibalsan Standard Time", 480},
    {u"CIT", u"", u"Central Indonesia Time", 480},
    {u"CST", u"China Standard Time", u"China Standard Time", 480},
    {u"CT", u"", u"China Time", 480},
    {u"HKT", u"", u"Hong Kong Time", 480},
    {u"HOVST", u"", u"Hovd Summer Time", 480},
    {u"IRKT", u"", u"Irkutsk Time", 480},
    {u"MST", u"", u"Malaysia Standard Time", 480},
    {u"MYT", u"", u"Malaysia Time", 480},
    {u"PHT", u"", u"Philippine Time", 480},
    {u"PST", u"", u"Philippine Standard Time", 480},
    {u"SGT", u"", u"Singapore Time", 480},
    {u"SST", u"", u"Singapore Standard Time", 480},
    {u"ULAT", u"Ulaanbaatar Standard Time", u"Ulaanbaatar Standard Time", 480},
    {u"WST", u"", u"Western Standard Time", 480},
    {u"UTC+8.1", u"North Asia East Standard Time", u"", 480},
    {u"UTC+8.2", u"Taipei Standard Time", u"", 480},
    {u"UTC+8.3", u"North Korea Standard Time", u"", 510},
    {u"ACWST", u"Aus Central W. Standard Time", u"Australian Central Western Standard Time", 525},
    {u"CWST", u"", u"Central Western Standard Time (Australia)", 525},
    {u"CHOST", u"", u"Choibalsan Summer Time", 540},
    {u"EIT", u"", u"Eastern Indonesian Time", 540},
    {u"JST", u"Tokyo Standard Time", u"Japan Standard Time", 540},
    {u"KST", u"Korea Standard Time", u"Korea Standard Time", 540},
    {u"TLT", u"", u"Timor Leste Time", 540},
    {u"ULAST", u"", u"Ulaanbaatar Summer Time", 540},
    {u"YAKT", u"Yakutsk Standard Time", u"Yakutsk Time", 540},
    {u"UTC+9.1", u"Transbaikal Standard Time", u"", 540},
    {u"ACST", u"AUS Central Standard Time", u"Australian Central Standard Time", 570},
    {u"ACST.1", u"Cen. Australia Standard Time", u"Australian Central Standard Time", 570},
    {u"AEST", u"E. Australia Standard Time", u"Australian Eastern Standard Time", 600},
    {u"AEST.1", u"AUS Eastern Standard Time", u"Australian Eastern Standard Time", 600},
    {u"CHST", u"", u"Chamorro Standard Time", 600},
    {u"CHUT", u"", u"Chuuk Time", 600},
    {u"DDUT", u"", u"Dumont d'Urville Time", 600},
    {u"PGT", u"", u"Papua New Guinea Time", 600},
    {u"VLAT", u"Vladivostok Standard Time", u"Vladivostok Time", 600},
    {u"UTC+10.1", u"West Pacific Standard Time", u"", 600},
    {u"UTC+10.2", u"Tasmania Standard Time", u"", 600},
    {u"ACDT", u"", u"Australian Central Daylight Saving Time", 630},
    {u"LHST", u"Lord Howe Standard Time", u"Lord Howe Standard Time", 630},
    {u"AEDT", u"", u"Australian Eastern Daylight Saving Time", 660},
    {u"BST", u"", u"Bougainville Standard Time", 660},
    {u"KOST", u"", u"Kosrae Time", 660},
    {u"LHST", u"", u"Lord Howe Summer Time", 660},
    {u"MIST", u"", u"Macquarie Island Station Time", 660},
    {u"NCT", u"", u"New Caledonia Time", 660},
    {u"NFT", u"", u"Norfolk Island Time", 660},
    {u"PONT", u"", u"Pohnpei Standard Time", 660},
    {u"SAKT", u"Sakhalin Standard Time", u"Sakhalin Island Time", 660},
    {u"SBT", u"", u"Solomon Islands Time", 660},
    {u"SRET", u"", u"Srednekolymsk Time", 660},
    {u"VUT", u"", u"Vanuatu Time", 660},
    {u"UTC+11.1", u"Magadan Standard Time", u"", 660},
    {u"UTC+11.2", u"Russia Time Zone 10", u"", 660},
    {u"UTC+11.3", u"Norfolk Standard Time", u"", 660},
    {u"UTC+11.4", u"Central Pacific Standard Time", u"", 660},
    {u"ANAT", u"", u"Anadyr Time", 720},
    {u"FJT", u"Fiji Standard Time", u"Fiji Time", 720},
    {u"GILT", u"", u"Gilbert Island Time", 720},
    {u"MAGT", u"", u"Magadan Time", 720},
    {u"MHT", u"", u"Marshall Islands Time", 720},
    {u"NZST", u"New Zealand Standard Time", u"New Zealand Standard Time", 720},
    {u"PETT", u"", u"Kamchatka Time", 720},
    {u"TVT", u"", u"Tuvalu Time", 720},
    {u"WAKT", u"", u"Wake Island Time", 720},
    {u"UTC+12.1", u"Russia Time Zone 11", u"", 720},
    {u"UTC+12.2", u"UTC+12", u"", 720},
    {u"UTC+12.3", u"Kamchatka Standard Time", u"", 720},
    {u"CHAST", u"Chatham Islands Standard Time", u"Chatham Standard Time", 765},
    {u"NZDT", u"", u"New Zealand Daylight Time", 780},
    {u"PHOT", u"", u"Phoenix Island Time", 780},
    {u"TKT", u"", u"Tokelau Time", 780},
    {u"TOT", u"Tonga Standard Time", u"Tonga Time", 780},
    {u"UTC+13.1", u"UTC+13", u"", 780},
    {u"UTC+13.2", u"Samoa Standard Time", u"", 780},
    {u"CHADT", u"", u"Chatham Daylight Time", 825},
    {u"LINT", u"Line Islands Standard Time", u"Line Islands Time", 840},
};

// The stored rows together with their lookup by key. Both are filled in the same loop and are not
// changed once the table is published, which is what lets readers use them without a lock.
struct TZoneTable {
  std::vector<TKvTimeZone> Zones;
  // Maps an abbreviation to its position in Zones. Keys compare exactly, so "pst" does not find
  // "PST". Reordering or removing rows in Zones would make these positions wrong.
  std::unordered_map<String, size_t> Index;
};

// Serialises ClassCreate and ClassDestroy and protects the use count and the owner. Readers do not
// take it; they go through GZones.
std::mutex GZonesLock;
// The number of ClassCreate calls not yet matched by ClassDestroy. The table exists while it is
// above 0.
int GZonesUseCount = 0;
// Owns the table. GZones points to the same object without owning it, so the two have to be set
// and cleared together.
std::unique_ptr<TZoneTable> GZonesOwner;
// What readers see: null before the first ClassCreate and after the last ClassDestroy, otherwise a
// completely filled table.
std::atomic<const TZoneTable*> GZones{nullptr};

// The single way to the table for all lookups. Without a published table it answers an empty one,
// so that a lookup finds nothing instead of following a null pointer. The acquire load pairs with
// the release store in ClassCreate: whoever sees the pointer also sees the rows written before it.
const TZoneTable& Table() {
  static const TZoneTable KEmpty;
  const TZoneTable* t = GZones.load(std::memory_order_acquire);
  return t ? *t : KEmpty;
}

}  // namespace

// Builds the table on the first call and merely counts further ones. The rows are filled into a
// local object first, so that a concurrent reader sees either the empty table or the finished one,
// never a part.
void TKvTimeZones::ClassCreate() {
  std::lock_guard<std::mutex> lock(GZonesLock);
  if (GZonesUseCount++ > 0) return;
  auto t = std::make_unique<TZoneTable>();
  // Room for every row, an upper limit because rows with a repeated key are left out. It spares
  // the vector from moving the strings as it grows.
  t->Zones.reserve(std::size(KZoneRows));
  for (const TZoneRow& r : KZoneRows) {
    // The CST row with -360 is kept, for example, and the later CST rows with -300 and 480 are
    // passed over. A skipped row is absent from Zones as well, so the search by description or
    // identifier does not meet it either. The order of KZoneRows therefore decides what can be
    // found.
    if (t->Index.count(r.Abbreviation)) continue;
    // The current size is the position that the next line gives the new row, so the index entry
    // has to be made before the row is appended.
    t->Index.emplace(r.Abbreviation, t->Zones.size());
    t->Zones.emplace_back(r.Abbreviation, r.MsName, r.Name, r.Bias);
  }
  // Published before the move, because t is null afterwards. The move hands over ownership only;
  // the table keeps its address and the stored pointer stays valid.
  GZones.store(t.get(), std::memory_order_release);
  GZonesOwner = std::move(t);
}

// Counterpart of ClassCreate: after two creates the first call only lowers the count from 2 to 1,
// and the second frees the table. A new ClassCreate after that builds it afresh.
void TKvTimeZones::ClassDestroy() {
  std::lock_guard<std::mutex> lock(GZonesLock);
  // A call without a matching create leaves the count at 0 instead of making it negative, which
  // would upset the next ClassCreate.
  if (GZonesUseCount == 0 || --GZonesUseCount > 0) return;
  // The pointer is withdrawn before the table is freed, so later readers get the empty table. The
  // lock does not hold back readers that already have a reference; they must have finished before
  // the last ClassDestroy.
  GZones.store(nullptr, std::memory_order_release);
  GZonesOwner.reset();
}

// Hands out the shared vector itself, not a copy. The reference must not be used after the last
// ClassDestroy.
const std::vector<TKvTimeZone>& TKvTimeZones::Zones() { return Table().Zones; }

// Tries the index first and scans the rows only when no key matches, so an abbreviation takes
// precedence over any description or identifier. TimeZone is assigned on every normal return.
bool TKvTimeZones::FindTimeZone(const String& ATimeZone, TKvTimeZone& TimeZone) {
  const TZoneTable& t = Table();
  if (auto it = t.Index.find(ATimeZone); it != t.Index.end()) {
    TimeZone = t.Zones[it->second];
    return true;
  }
  // Both texts of a row are compared before the next row is looked at, so the position in the
  // table decides, not which text matches. "Samoa Standard Time" gives SST with -660, whose
  // description it is, and not UTC+13.2 with 780, whose identifier it is. "utc+12" is no key, but
  // matches the identifier of UTC+12.2.
  for (const TKvTimeZone& z : t.Zones) {
    if (SameText(z.Name, ATimeZone) || SameText(z.MsName, ATimeZone)) {
      TimeZone = z;
      return true;
    }
  }
  // Clears what the caller passed in, so a failed search does not leave an earlier zone there.
  TimeZone = TKvTimeZone();
  return false;
}

// For callers that treat an unknown zone as an error: the same search as FindTimeZone, with an
// exception in place of false.
TKvTimeZone TKvTimeZones::GetTimeZone(const String& ATimeZone) {
  TKvTimeZone r;
  if (!FindTimeZone(ATimeZone, r)) throw Exception(u"Timezone %s not found!", {ATimeZone});
  return r;
}

// ---------------------------------------------------------------------------

namespace {

// The year by the local clock. The clock is read anew on each call, so two calls around New Year
// can differ.
Word CurrentYear() {
  Word y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// The ADayOrder-th ADayOfWeek of AMonth in AYear at ATime, or the last one.
TDateTime Transition(Word AYear, TTime ATime, Integer ADayOrder, Integer AMonth, Integer ADayOfWeek) {
  // Month 0 stands for a zone without this transition. The result is the zero date, and the time,
  // order and weekday are ignored.
  if (AMonth == 0) return TDateTime();
  // The range is tested on the full Integer, before narrowing to Word. A bare cast would turn
  // 65537 into 1 and accept it as January.
  const Word month = AMonth >= 1 && AMonth <= 12 ? static_cast<Word>(AMonth) : 13;  // 13 raises
  const double first = EncodeDate(AYear, month, 1).Value;
  // Starts at the 1st, which is also the result when nothing matches, as with a weekday outside 1
  // to 7, or when the order is below 1 and the loop stops after the first day.
  double candidate = first;
  const Word days = KvDaysInMonth(AYear, month);
  Integer count = 0;
  // Each matching day replaces the one before, so running out of days leaves the last match. For
  // order 5 and Sunday, October 2021 stops at the fifth Sunday, the 31st, while March 2021 has
  // only four and ends with the 28th.
  for (Word d = 1; d <= days; ++d) {
    const double day = first + (d - 1);
    // DayOfTheWeek counts from Monday = 1 to Sunday = 7. DayOfWeek, with Sunday = 1, would shift
    // every transition by a day.
    if (DayOfTheWeek(TDateTime(day)) == ADayOfWeek) {
      candidate = day;
      ++count;
    }
    if (count >= ADayOrder) break;
  }
  // Plain addition is enough because dates of the current year are positive. Before 1899-12-30 the
  // time of day would have to be subtracted.
  return TDateTime(candidate + ATime.Value);
}

}  // namespace

TKvTimeZoneInfo::TKvTimeZoneInfo(Integer ABias, TTime AStdTime, Integer AStdDayOrder, Integer AStdMonth,
                                 Integer AStdDayOfWeek, Integer ADstBias, TTime ADstTime, Integer ADstDayOrder,
                                 Integer ADstMonth, Integer ADstDayOfWeek)
    : Bias(ABias), DaylightBias(ADstBias) {
  // Read once for both dates, so that they belong to the same year even if the year changes in
  // between.
  const Word year = CurrentYear();
  StandardDate = Transition(year, AStdTime, AStdDayOrder, AStdMonth, AStdDayOfWeek);
  DaylightDate = Transition(year, ADstTime, ADstDayOrder, ADstMonth, ADstDayOfWeek);
}

// Subtracting 1 first keeps day 7 in the first group: 6 / 7 + 1 = 1, while day 8 gives 2 and day
// 31 gives 30 / 7 + 1 = 5.
Integer KvNthWeekDayOfMonth(TDateTime AValue) { return (KvDayOfMonth(AValue) - 1) / 7 + 1; }

// Takes this year's two transitions from the system zone, turns each into a month, weekday, order
// and time, and lets the TKvTimeZoneInfo constructor compute the dates again from these. The
// daylight difference is measured afterwards, because it needs the finished dates.
TKvTimeZoneInfo KvLocalTimeZone() {
  const TTimeZone& zone = TTimeZone::Local();
  TDateTime stdStart, dstStart;
  zone.YearTransitions(CurrentYear(), stdStart, dstStart);
  // A transition as the system describes it: month, weekday, order (5 for
  // the last such weekday of the month) and time of day.
  struct TRule {
    TTime Time;
    // The zeros describe a missing transition: month 0 makes Transition answer the zero date.
    Integer Order = 0, Month = 0, DayOfWeek = 0;
  };
  // The reverse of Transition: within the same year, feeding the rule back gives the date it was
  // taken from.
  auto Rule = [](TDateTime AAt) {
    TRule r;
    if (AAt.Value == 0) return r;
    Word y, m, d;
    DecodeDate(AAt, y, m, d);
    // The fraction of the value is the time of day, the whole part the date.
    r.Time = TTime(AAt.Value - std::trunc(AAt.Value));
    r.Month = m;
    r.DayOfWeek = DayOfTheWeek(AAt);
    // If a week later is already past the month's end, this is the last such weekday. 28 March
    // gives 35 > 31 and so 5, which Transition reads as the last; 14 March gives 21 and so its
    // count, 13 / 7 + 1 = 2.
    r.Order = d + 7 > KvDaysInMonth(y, m) ? 5 : KvNthWeekDayOfMonth(AAt);
    return r;
  };
  const TRule s = Rule(stdStart), d = Rule(dstStart);
  // The division by 60 brings the offset to the minutes that Bias holds. The 0 for the daylight
  // bias is provisional and is replaced at the end.
  TKvTimeZoneInfo r(zone.UtcOffset() / 60, s.Time, s.Order, s.Month, s.DayOfWeek, 0, d.Time, d.Order, d.Month,
                    d.DayOfWeek);
  // The day before each transition, in the time it then keeps.
  const double beforeStd = std::trunc(r.StandardDate.Value) - 1, beforeDst = std::trunc(r.DaylightDate.Value) - 1;
  // Universal minus local time as a fraction of a day, here for daylight time and in the next line
  // for standard time. In Central Europe these are -120 and -60 minutes, in New York 240 and 300;
  // the difference is -60 in both.
  const double a = zone.ToUniversalTime(TDateTime(beforeStd), true).Value - beforeStd;
  const double b = zone.ToUniversalTime(TDateTime(beforeDst), false).Value - beforeDst;
  const double diff = a - b;
  // 1440 minutes make a day. The difference of such large day numbers is not exact, and a bare
  // cast could cut 59.9999 to 59, so it is rounded.
  const Integer minutes = static_cast<Integer>(std::llround(std::fabs(diff) * 1440));
  // Gives the rounded amount its sign back: negative when daylight time is ahead of standard time.
  r.DaylightBias = diff < 0 ? -minutes : minutes;
  return r;
}

}  // namespace Korvane
