// The property and field definitions: short strings, the registry's contents
// and lookups, and what the writers put into a request.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "uKvEWSClasses.h"
#include "uKvEWSLibrary.h"
#include "uKvEWSProps.h"
#include "uKvEWSProps_Private.h"
#include "uKvEWSTypes.h"

using namespace Korvane;

namespace Korvane::KvEWSDetail {
// The generated load order.
extern const size_t GStaticPropDefCount;
// Counts registrations, not entries, so a definition registered twice counts twice here and once
// in KvEWSRegisteredFieldCount.
extern const size_t GStaticFieldDefCount;
}  // namespace Korvane::KvEWSDetail

namespace {

// Marks the bytes as UTF-8 before converting, so the result does not depend on the system's code
// page. N below is the way back.
String U(const std::string& AText) { return TKvEncoding::ConvertA(RawByteString(AText, CP_UTF8), CP_UTF8); }
std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }
// Takes the bytes as they are stored, without decoding them.
std::string Bytes(const ShortString& S) { return std::string(S.View()); }

// Frees an object the test owns at the end of the scope.
template <class T>
struct TOwned {
  // May be null, in which case the destructor does nothing.
  T* Obj;
  explicit TOwned(T* AObj) : Obj(AObj) {}
  ~TOwned() {
    if (Obj) Obj->Free();
  }
  // A copy would free the same object a second time.
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;
};

// The message of what AFn raises as the base Exception, or "" when it raises nothing.
template <class F>
std::string ErrorOf(F AFn) {
  try {
    AFn();
  } catch (const Exception& E) {
    // The handler also catches descendants of Exception, so the class name is checked to hold the
    // lookups to the base class itself.
    EXPECT_EQ(N(E.ClassName()), "Exception");
    return N(E.Message());
  }
  return std::string();
}

// A missing definition becomes the text "nil", so the tables below can list it like any other
// result.
std::string NameOf(PKvEWSPropDef D) { return D ? Bytes(D->PropDefName) : std::string("nil"); }
std::string NameOf(PKvEWSFieldDef D) { return D ? Bytes(D->FieldDefName) : std::string("nil"); }

// Runs a writer on an empty stream and returns what it wrote. The definition travels as an untyped
// pointer so that one helper serves both kinds of definition. The text is copied out before s
// frees the stream.
std::string StreamText(void (*AWrite)(const void*, TKvStringStream*), const void* ADef) {
  TOwned<TKvStringStream> s(TKvStringStream::CreateEx(String()));
  AWrite(ADef, s.Obj);
  return N(s.Obj->AsString());
}

// The lambda captures nothing, so it converts to the plain function pointer StreamText takes. It
// must cast back to the type that was passed in, here and in FieldText.
std::string ExtendedText(PKvEWSPropDef ADef) {
  return StreamText([](const void* d, TKvStringStream* s) { WriteExtendedFieldURI(static_cast<PKvEWSPropDef>(d), s); },
                    ADef);
}

std::string FieldText(PKvEWSFieldDef ADef) {
  return StreamText([](const void* d, TKvStringStream* s) { WriteFieldURI(static_cast<PKvEWSFieldDef>(d), s); }, ADef);
}

// Restores the registry as the library loads it after a test that registers.
struct RegistryRestore {
  // Emptying and loading again drops whatever a test registered. As a destructor it also runs when
  // an ASSERT leaves the test early. Declare it first in a test, so that the test's other locals
  // are gone before it runs.
  ~RegistryRestore() {
    KvEWSPropsFinalization();
    KvEWSPropsInitialization();
  }
};

}  // namespace

TEST(EWSShortName, BoundariesAndTextBeyondASCII) {
  // 255 bytes is the most a short string holds: this text fits exactly, and the same text with one
  // more letter loses that letter.
  const std::string L255(255, 'a');
  EXPECT_EQ(Bytes(EWSShortName(U(L255))), L255);
  EXPECT_EQ(Bytes(EWSShortName(U(L255 + "b"))), L255);
  EXPECT_EQ(EWSShortName(String()).Length(), 0);
  EXPECT_EQ(N(EWSShortNameToStr(ShortString())), "");
  EXPECT_EQ(Bytes(EWSShortName(u"x")), "x");
  EXPECT_EQ(Bytes(EWSShortNameEx(U(L255 + "b"))), L255);
  // Text that fits comes back unchanged: two-, three- and four-byte characters.
  const std::string LTexts[] = {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9d\x84\x9e clef",
                                std::string(251, 'z') + "\xf0\x9d\x84\x9e", std::string(253, 'z') + "\xc3\xa9"};
  for (const std::string& t : LTexts) {
    SCOPED_TRACE(t.size());
    const ShortString s = EWSShortName(U(t));
    EXPECT_EQ(Bytes(s), t);
    EXPECT_EQ(EWSShortNameToStr(s), U(t));
  }
  // 256 bytes that end in a two-byte character keep 255 bytes.
  EXPECT_EQ(EWSShortName(U(std::string(254, 'z') + "\xc3\xa9")).Length(), 255);
}

// The texts stand in the order of the enumeration's values, because the loop uses the same index
// for both. A value inserted in the middle moves every text after it.
TEST(EWSPropType, PropertyTypeTextOfEveryValue) {
  const char* LTexts[] = {"Null", "ApplicationTime", "ApplicationTimeArray", "Binary", "BinaryArray",
                          "Boolean", "CLSID", "CLSIDArray", "Currency", "CurrencyArray",
                          "Double", "DoubleArray", "Error", "Float", "FloatArray",
                          "Integer", "IntegerArray", "Long", "LongArray", "Object",
                          "ObjectArray", "Short", "ShortArray", "SystemTime", "SystemTimeArray",
                          "String", "StringArray"};
  const auto* et = static_cast<const TRttiEnumerationType*>(TypeInfo<TKvEWSPropType>());
  // Stops the test when the enumeration grows or shrinks, before the loop could index past the
  // texts or leave a value unchecked.
  ASSERT_EQ(et->MaxValue() + 1, 27);
  for (int i = 0; i < 27; ++i) {
    // A copy, so the registered definition keeps its own type. Its tag stays 0x37, which is why
    // the expected texts differ in the type alone.
    TKvEWSPropDef d = *GetPropDef("MPR_SUBJECT", true);
    d.PropType = static_cast<TKvEWSPropType>(i);
    EXPECT_EQ(ExtendedText(&d), std::string("<t:ExtendedFieldURI PropertyTag=\"0x37\" PropertyType=\"") + LTexts[i] +
                                    "\" />");
  }
}

TEST(EWSPropSets, GuidsAndTheirText) {
  struct Case {
    const TGUID* Set;
    const char* Text;
  };
  const Case LCases[] = {
      {&PS_MAPI, "00020328-0000-0000-c000-000000000046"},
      {&PS_PUBLIC_STRINGS, "00020329-0000-0000-c000-000000000046"},
      {&PS_INTERNET_HEADERS, "00020386-0000-0000-c000-000000000046"},
      {&PSETID_Appointment, "00062002-0000-0000-c000-000000000046"},
      {&PSETID_Task, "00062003-0000-0000-c000-000000000046"},
      {&PSETID_Address, "00062004-0000-0000-c000-000000000046"},
      {&PSETID_Common, "00062008-0000-0000-c000-000000000046"},
      {&PSETID_Log, "0006200a-0000-0000-c000-000000000046"},
      {&PSETID_Note, "0006200e-0000-0000-c000-000000000046"},
      {&PSETID_Sharing, "00062040-0000-0000-c000-000000000046"},
      {&PSETID_PostRss, "00062041-0000-0000-c000-000000000046"},
      {&PSETID_Messaging, "41f28f13-83f4-4114-a584-eedb5a6b0bff"},
      {&PSETID_Attachment, "96357f7f-59e1-47d0-99a7-46515c183b54"},
      {&PSETID_CalendarAssistant, "11000e07-b51b-40d6-af21-caa85edab1d0"},
      {&PSETID_UnifiedMessaging, "4442858e-a9e3-4e80-b900-317a210cc15b"},
      {&PSETID_Meeting, "6ed8da90-450b-101b-98da-00aa003f1305"},
      {&PSETID_AirSync, "71035549-0739-4dcb-9163-00f0580dbbdf"},
      {&PSETID_Korvane, "52a474ee-e1a3-4e63-8ffc-fcdacb06a7fc"},
      {&PSETID_PublicStrings, "00020329-0000-0000-c000-000000000046"},
      {&PSETID_InternetHeaders, "00020386-0000-0000-c000-000000000046"},
      {&GUID_PKMDocSummaryInformation, "d5cdd502-2e9c-101b-9397-08002b2cf9ae"},
      {&PSETID_Exchange1, "48862a09-f786-0114-0281-000000000000"},
  };
  // The text form is lower case and has no braces. It is also the form in which a set appears in
  // requests and node paths.
  for (const Case& c : LCases) EXPECT_EQ(N(PropSetIDToString(*c.Set)), c.Text);
  EXPECT_TRUE(PSETID_PublicStrings == PS_PUBLIC_STRINGS);
  // The value is equal but the constant is another one. Definitions refer to their set by pointer,
  // so comparing addresses tells the two apart while comparing GUIDs does not.
  EXPECT_NE(&PSETID_PublicStrings, &PS_PUBLIC_STRINGS);
  EXPECT_TRUE(PSETID_InternetHeaders == PS_INTERNET_HEADERS);
  EXPECT_NE(&PSETID_InternetHeaders, &PS_INTERNET_HEADERS);
}

// What the library registers at load.
TEST(EWSRegistry, ContentsAfterLoading) {
  // 4,031 and 2,540 registrations (MFLD_INST_ID twice) leave 4,031 and 2,539 entries.
  EXPECT_EQ(KvEWSDetail::GStaticPropDefCount, 4031u);
  // One more than the entries counted below, because the second registration of MFLD_INST_ID adds
  // nothing.
  EXPECT_EQ(KvEWSDetail::GStaticFieldDefCount, 2540u);
  EXPECT_EQ(KvEWSRegisteredPropCount(), 4031u);
  EXPECT_EQ(KvEWSRegisteredFieldCount(), 2539u);
  EXPECT_EQ(KvEWSParentCount(), 4u);
  struct Parent {
    // A property that has parts, the number of its parts, and the name of the part registered
    // first.
    PKvEWSPropDef Def;
    size_t Count;
    const char* First;
  };
  const Parent LParents[] = {{&PR_COMPLETENAME, 7, "PR_COMPLETENAME_TITLE"},
                             {&PR_EMAILADDRESSES, 3, "PR_EMAILADDRESS1"},
                             {&PR_PHONENUMBERS, 23, "PR_PHONENUMBER_ASSISTANTPHONE"},
                             {&PR_PHYSICALADDRESSES, 3, "PR_PHYSICALADDRESS_BUSINESS"}};
  for (const Parent& p : LParents) {
    // The parts come in the order of their registration, so the first one is known and a part
    // registered later goes to the end.
    const TKvEWSPropDefArray k = GetKeyPropDefs(p.Def);
    ASSERT_EQ(k.size(), p.Count) << NameOf(p.Def);
    EXPECT_EQ(NameOf(k[0]), p.First);
    for (PKvEWSPropDef c : k) {
      EXPECT_EQ(c->ParentProp, p.Def);
      // A part's node name continues that of its parent, as in "CompleteName/Title" under
      // "CompleteName".
      EXPECT_EQ(Bytes(c->NodeName).rfind(Bytes(p.Def->NodeName) + "/", 0), 0u) << NameOf(c);
    }
  }
  std::string LNames;
  // Joined into one string, so that the number, the order and the spelling of the parts are
  // checked together. Each name is followed by a blank, the last one too.
  for (PKvEWSPropDef c : GetKeyPropDefs(&PR_COMPLETENAME)) LNames += Bytes(c->NodeName) + " ";
  EXPECT_EQ(LNames,
            "CompleteName/Title CompleteName/FirstName CompleteName/MiddleName CompleteName/LastName "
            "CompleteName/Suffix CompleteName/Initials CompleteName/FullName ");
  // A property without parts gives an empty array, not an error.
  EXPECT_TRUE(GetKeyPropDefs(&PR_SUBJECT).empty());
  EXPECT_EQ(PR_COMPLETENAME.NodeType, TKvEWSPropDefNodeType::pdntComplex);
  EXPECT_EQ(PR_PHONENUMBERS.NodeType, TKvEWSPropDefNodeType::pdntArray);
  EXPECT_EQ(PR_SUBJECT.NodeType, TKvEWSPropDefNodeType::pdntSimple);
}

// Every static definition is registered under its own name, and the names
// the rules leave out are not there.
TEST(EWSRegistry, StaticDefinitionsByTheirNames) {
  // Samples of the three kinds of name: PR_ for schema nodes, MPR_ for tagged MAPI properties and
  // EPR_ for properties named within a set.
  const char* LProps[] = {"PR_SUBJECT", "PR_START_DATE", "PR_END_DATE", "PR_TASK",
                          "PR_MICROSOFT_OUTLOOKSERVICES_SENDERAPP", "MPR_SUBJECT", "MPR_NULL", "EPR_COMMENT",
                          "EPR_COMMON_REMINDERSET", "EPR_REMINDERSET", "EPR_NAMEATTACHMENTMACINFO"};
  for (const char* n : LProps) EXPECT_EQ(NameOf(GetPropDef(n, false)), n);
  const char* LFields[] = {"FLD_ITEM_SUBJECT", "FLD_MESSAGE_ISREAD", "FLD_CONTACTS_PHONENUMBER_MOBILEPHONE",
                           "FLD_MEETINGREQUEST_MEETINGREQUESTTYPE", "MFLD_SUBJECT", "MFLD_NULL", "MFLD_INST_ID",
                           "EFLD_CERTTHUMBPRINT", "EFLD_NAMEATTACHMENTMACINFO"};
  for (const char* n : LFields) EXPECT_EQ(NameOf(GetFieldDef(n, false)), n);
  // Names are matched exactly: a missing underscore, lower case, a trailing blank and an empty
  // name each find nothing.
  const char* LAbsentProps[] = {"PR_STARTDATE", "PR_ENDDATE", "pr_subject", "PR_SUBJECT ", ""};
  for (const char* n : LAbsentProps) EXPECT_EQ(GetPropDef(n, false), nullptr) << n;
  // A property definition does not imply a field definition: EPR_COMMENT is registered above, yet
  // EFLD_COMMENT is absent.
  const char* LAbsentFields[] = {"FLD_BOOKING_SERVICEIDS", "FLD_BOOKING_CUSTOMERID", "EFLD_COMMENT",
                                 "MFLD_EMS_AB_DISPLAY_NAME_PRINTABLE", "MFLD_EMS_AB_SERVER"};
  for (const char* n : LAbsentFields) EXPECT_EQ(GetFieldDef(n, false), nullptr) << n;
  // A field of an extended property leads to the property of the same name, MFLD_ to MPR_ and
  // EFLD_ to EPR_.
  EXPECT_EQ(GetFieldDef("MFLD_SUBJECT", true)->PropDef, &MPR_SUBJECT);
  EXPECT_EQ(GetFieldDef("EFLD_CERTTHUMBPRINT", true)->PropDef, &EPR_CERTTHUMBPRINT);
  // Several fields can share one property, so a property alone does not tell which field is meant.
  // A field's name can also differ from its property's, as STARTDATE and PR_START_DATE do.
  EXPECT_EQ(FLD_PERSONA_DISPLAYNAME.PropDef, &PR_DISPLAYNAME);
  EXPECT_EQ(FLD_FOLDER_DISPLAYNAME.PropDef, &PR_DISPLAYNAME);
  EXPECT_EQ(FLD_TASK_STARTDATE.PropDef, &PR_START_DATE);
  // Complete-name parts named by the contact's own field URIs.
  EXPECT_EQ(Bytes(FLD_CONTACTS_COMPLETENAME_FIRSTNAME.UnindexedFieldURI), "contacts:GivenName");
  EXPECT_EQ(Bytes(FLD_CONTACTS_COMPLETENAME_LASTNAME.UnindexedFieldURI), "contacts:Surname");
  EXPECT_EQ(Bytes(FLD_CONTACTS_COMPLETENAME_SUFFIX.UnindexedFieldURI), "contacts:Generation");
  EXPECT_EQ(Bytes(FLD_CONTACTS_COMPLETENAME_FULLNAME.UnindexedFieldURI), "contacts:DisplayName");
  // Named "Long" is the 32-bit Integer; tagged Long stays 64-bit.
  EXPECT_EQ(EPR_COMMON_DAYOFMONTH.PropType, TKvEWSPropType::ptInteger);
  EXPECT_EQ(EPR_NAMEORIGINALSPAMCONFIDENCELEVEL.PropType, TKvEWSPropType::ptInteger);
  EXPECT_EQ(EPR_COMMON_MODE.PropType, TKvEWSPropType::ptInteger);
  EXPECT_EQ(MPR_MESSAGE_SIZE_EXTENDED.PropType, TKvEWSPropType::ptLong);
}

// The record invariants, over everything registered.
TEST(EWSRegistry, EveryRecordKeepsTheInvariants) {
  size_t LSchema = 0, LTagged = 0, LNamed = 0;
  std::set<std::string> LNodes;
  // Collected in a set, so the size of 23 shows that no two phone numbers share a node name.
  for (PKvEWSPropDef c : GetKeyPropDefs(&PR_PHONENUMBERS)) LNodes.insert(Bytes(c->NodeName));
  EXPECT_EQ(LNodes.size(), 23u);
  // Each FLD_ field URI of the unindexed enumeration names the property of its member.
  for (int i = 0; i <= static_cast<int>(TUnindexedFieldURI::ufuinsight_AppContexts); ++i) {
    // The loop counts from 0 to the enumerator in its condition, which must stay the last one for
    // the whole enumeration to be covered.
    const auto v = static_cast<TUnindexedFieldURI>(i);
    const std::string LText = N(KvEWSValueToText(v));
    // The booking values have texts but no definition at load, so looking them up raises. They are
    // left out of the count of 487 below.
    if (LText.rfind("booking:", 0) == 0) {
      EXPECT_EQ(ErrorOf([&] { GetFieldDef(v); }).rfind("There is no field definition \"FLD_BOOKING_", 0), 0u);
      continue;
    }
    PKvEWSFieldDef f = GetFieldDef(v);
    ASSERT_TRUE(f) << LText;
    EXPECT_EQ(f->FieldType, TKvEWSFieldDefType::fdtField);
    EXPECT_EQ(Bytes(f->UnindexedFieldURI), LText);
    // The part after the colon is the node's name: "folder:DisplayName" must lead to a property
    // whose node is "DisplayName".
    EXPECT_EQ(Bytes(f->PropDef->NodeName), LText.substr(LText.find(':') + 1));
    ++LSchema;
  }
  EXPECT_EQ(LSchema, 487u);
  // A tagged property is identified by its tag alone, so its set, the distinguished set's name and
  // its id must all be empty or zero.
  for (PKvEWSPropDef d : {&MPR_SUBJECT, &MPR_ENTRYID, &MPR_AUTO_RESET}) {
    EXPECT_TRUE(d->Extended);
    EXPECT_EQ(d->PropertySetId, nullptr);
    EXPECT_EQ(d->DistinguishedPropertySetId.Length(), 0);
    EXPECT_EQ(d->PropKind, TKvEWSPropKind::pkId);
    EXPECT_EQ(d->Id, 0);
    ++LTagged;
  }
  // The reverse holds for a property within a set: it has a set and its tag is zero.
  for (PKvEWSPropDef d : {&EPR_COMMON_REMINDERSET, &EPR_CERTTHUMBPRINT}) {
    EXPECT_EQ(d->PropertyTag, 0);
    EXPECT_NE(d->PropertySetId, nullptr);
    ++LNamed;
  }
  EXPECT_EQ(LTagged + LNamed, 5u);
  // A tag of zero with no set is still a definition of its own and can be written, as the writer
  // tests show.
  EXPECT_EQ(MPR_NULL.PropertyTag, 0);
  EXPECT_EQ(MPR_NULL.PropType, TKvEWSPropType::ptNull);
  EXPECT_EQ(EPR_CERTTHUMBPRINT.Id, 4);
  EXPECT_EQ(EPR_CERTTHUMBPRINT.PropertySetId, &PSETID_Korvane);
  EXPECT_EQ(Bytes(EPR_NAMEATTACHMENTMACINFO.Name), "AttachmentMacInfo");
  EXPECT_EQ(EPR_NAMEATTACHMENTMACINFO.PropKind, TKvEWSPropKind::pkName);
}

// The lookups, one table over the listed cases: what each gives, or its error.
TEST(EWSRegistry, Lookups) {
  // Builds a record to search with. The fields set here are cleared of anything that could match,
  // and AFill then sets just the ones the search should go by.
  auto Rec = [](auto AFill) {
    TKvEWSPropDef d;
    d.Extended = true;
    d.PropType = TKvEWSPropType::ptNull;
    d.DistinguishedPropertySetId = ShortString();
    d.PropertySetId = nullptr;
    AFill(d);
    return d;
  };
  const TKvEWSPropDef LBySubjectTag = Rec([](TKvEWSPropDef& d) { d.PropertyTag = 0x0037; });
  const TKvEWSPropDef LByKorvane4 = Rec([](TKvEWSPropDef& d) {
    d.PropertySetId = &PSETID_Korvane;
    d.Id = 4;
  });
  // No definition has this tag at load. RegistrationKeepsTheFirstOfAName registers one, and its
  // restorer removes it, so this case holds in whatever order the tests run.
  const TKvEWSPropDef LByUnknownTag = Rec([](TKvEWSPropDef& d) { d.PropertyTag = 0x5A5A; });
  const TKvEWSPropDef LByHtmlTag = Rec([](TKvEWSPropDef& d) { d.PropertyTag = 0x1013; });
  const TKvEWSPropDef LByTag1 = Rec([](TKvEWSPropDef& d) { d.PropertyTag = 0x0001; });
  const TKvEWSPropDef LByTag6622 = Rec([](TKvEWSPropDef& d) { d.PropertyTag = 0x6622; });
  const TKvEWSPropDef LReminderSet = Rec([](TKvEWSPropDef& d) {
    d.PropertySetId = &PSETID_Common;
    d.Id = 34051;
  });
  // A set given by an equal GUID of another constant still matches.
  const TKvEWSPropDef LByEqualGuid = Rec([](TKvEWSPropDef& d) {
    // Static because the record keeps a pointer to it after the lambda has returned.
    static const TGUID LCopy = PSETID_Attachment;
    d.PropertySetId = &LCopy;
    d.PropKind = TKvEWSPropKind::pkName;
    d.Name = ShortString("AttachmentMacInfo");
  });
  // The same set with the name in lower case: a property's name within its set is compared with
  // regard to case, so this one finds nothing.
  const TKvEWSPropDef LByNameWrongCase = Rec([](TKvEWSPropDef& d) {
    d.PropertySetId = &PSETID_Attachment;
    d.PropKind = TKvEWSPropKind::pkName;
    d.Name = ShortString("attachmentmacinfo");
  });
  // A named record: its name decides, whatever else it holds.
  const TKvEWSPropDef LNamedRecord = Rec([](TKvEWSPropDef& d) {
    d.PropDefName = ShortString("EPR_REMINDERSET");
    // The tag alone would give MPR_SUBJECT, so finding EPR_REMINDERSET shows that the name goes
    // first.
    d.PropertyTag = 0x0037;
  });
  TKvEWSPropDef LSchemaNoName;
  // A record that is not extended and holds just a node name is not searched by that node; the
  // lookup raises with an empty name.
  LSchemaNoName.NodeName = ShortString("Subject");
  TKvEWSFieldDef LFieldRecord;
  LFieldRecord.FieldDefName = ShortString("FLD_ITEM_SUBJECT");
  TKvEWSFieldDef LNoFieldRecord;
  LNoFieldRecord.FieldDefName = ShortString("FLD_NOTHING");

  struct Case {
    const char* What;
    // Wrapped in a function so that the lookup runs inside ErrorOf, where its exception can be
    // caught. The cases that use the records above hold them by reference, so the records must
    // outlive the table.
    std::function<std::string()> Run;
    // Either the name found, "nil", or the whole message of the error.
    std::string Expected;
  };
  // Case counts differently per lookup. Definition names and dictionary keys are exact:
  // "pr_subject" and "pager" fail. Node and field names are not: "subject" and "start" are found.
  // A class name is exact where it selects a known class, so "TEwsmessage" is treated as an
  // unknown one and its IsRead is not found.
  const Case LCases[] = {
      {"name", [] { return NameOf(GetPropDef("PR_SUBJECT", false)); }, "PR_SUBJECT"},
      {"lower-case name", [] { return NameOf(GetPropDef("pr_subject", false)); }, "nil"},
      {"lower-case name raising", [] { return NameOf(GetPropDef("pr_subject", true)); },
       "There is no property definition \"pr_subject\"!"},
      {"name beyond ASCII raising", [] { return NameOf(GetPropDef(EWSShortName(U("PR_\xc3\xa9")), true)); },
       "There is no property definition \"PR_\xc3\xa9\"!"},
      {"record by tag", [&] { return NameOf(GetPropDef(LBySubjectTag)); }, "MPR_SUBJECT"},
      {"record by set and id", [&] { return NameOf(GetPropDef(LByKorvane4)); }, "EPR_CERTTHUMBPRINT"},
      {"record by an unknown tag", [&] { return NameOf(GetPropDef(LByUnknownTag)); },
       "There is no property definition \"\"!"},
      // Shared tags and pairs give the first registered of their names.
      {"record by the tag of three", [&] { return NameOf(GetPropDef(LByHtmlTag)); }, "MPR_BODY_HTML"},
      {"record by the tag 0x0001", [&] { return NameOf(GetPropDef(LByTag1)); }, "MPR_ACKNOWLEDGEMENT_MODE"},
      {"record by the tag of four", [&] { return NameOf(GetPropDef(LByTag6622)); }, "MPR_PROFILE_RPC_PROXY_SERVER"},
      {"record by a shared pair", [&] { return NameOf(GetPropDef(LReminderSet)); }, "EPR_COMMON_REMINDERSET"},
      {"record by name in an equal set", [&] { return NameOf(GetPropDef(LByEqualGuid)); },
       "EPR_NAMEATTACHMENTMACINFO"},
      {"record by name in another case", [&] { return NameOf(GetPropDef(LByNameWrongCase)); },
       "There is no property definition \"\"!"},
      {"record with a name", [&] { return NameOf(GetPropDef(LNamedRecord)); }, "EPR_REMINDERSET"},
      {"schema record without a name", [&] { return NameOf(GetPropDef(LSchemaNoName)); },
       "There is no property definition \"\"!"},
      {"node without class", [] { return NameOf(GetPropDef(u"", u"Subject", false)); }, "PR_SUBJECT"},
      {"MAPI name as node", [] { return NameOf(GetPropDef(u"", u"MPR_SUBJECT", false)); }, "MPR_SUBJECT"},
      {"node of a message", [] { return NameOf(GetPropDef(u"TEwsMessage", u"Subject", false)); }, "PR_SUBJECT"},
      {"lower-case node of a message", [] { return NameOf(GetPropDef(u"TEwsMessage", u"subject", false)); },
       "PR_SUBJECT"},
      {"named node ignoring case", [] { return NameOf(GetPropDef(u"", u"common_reminderset", false)); },
       "EPR_COMMON_REMINDERSET"},
      {"unknown node", [] { return NameOf(GetPropDef(u"TEwsTask", u"Foo", false)); }, "nil"},
      {"unknown node raising", [] { return NameOf(GetPropDef(u"TEwsTask", u"Foo", true)); },
       "There is no property definition for \"TEwsTask:Foo\"!"},
      {"field URI value", [] { return NameOf(GetFieldDef(TUnindexedFieldURI::ufufolder_DisplayName)); },
       "FLD_FOLDER_DISPLAYNAME"},
      {"field URI value of two words",
       [] { return NameOf(GetFieldDef(TUnindexedFieldURI::ufumeetingRequest_MeetingRequestType)); },
       "FLD_MEETINGREQUEST_MEETINGREQUESTTYPE"},
      {"booking value", [] { return NameOf(GetFieldDef(TUnindexedFieldURI::ufubooking_ServiceIds)); },
       "There is no field definition \"FLD_BOOKING_SERVICEIDS\"!"},
      {"another booking value", [] { return NameOf(GetFieldDef(TUnindexedFieldURI::ufubooking_CustomerId)); },
       "There is no field definition \"FLD_BOOKING_CUSTOMERID\"!"},
      {"dictionary value", [] { return NameOf(GetFieldDef(TDictionaryURI::ducontacts_PhoneNumber)); },
       "There is no field definition \"FLD_CONTACTS_PHONENUMBER\"!"},
      {"dictionary value and key",
       [] { return NameOf(GetFieldDef(TDictionaryURI::ducontacts_PhoneNumber, u"Pager")); },
       "FLD_CONTACTS_PHONENUMBER_PAGER"},
      {"dictionary value and key of an e-mail address",
       [] { return NameOf(GetFieldDef(TDictionaryURI::ducontacts_EmailAddress, u"EmailAddress2")); },
       "FLD_CONTACTS_EMAILADDRESS2"},
      {"dictionary value and an unknown key",
       [] { return NameOf(GetFieldDef(TDictionaryURI::ducontacts_PhoneNumber, u"pager")); },
       "There is no field definition for \"contacts:PhoneNumber.pager\"!"},
      {"field of a meeting request", [] { return NameOf(GetFieldDef(u"TEwsMeetingRequestMessage", u"IsDelegated", false)); },
       "nil"},
      {"field of a meeting message", [] { return NameOf(GetFieldDef(u"TEwsMeetingMessage", u"IsDelegated", false)); },
       "FLD_MEETING_ISDELEGATED"},
      {"own field of a meeting request",
       [] { return NameOf(GetFieldDef(u"TEwsMeetingRequestMessage", u"MeetingRequestType", false)); },
       "FLD_MEETINGREQUEST_MEETINGREQUESTTYPE"},
      {"field of a message", [] { return NameOf(GetFieldDef(u"TEwsMessage", u"IsRead", false)); },
       "FLD_MESSAGE_ISREAD"},
      {"item field of a message", [] { return NameOf(GetFieldDef(u"TEwsMessage", u"Subject", false)); },
       "FLD_ITEM_SUBJECT"},
      {"field of a contact", [] { return NameOf(GetFieldDef(u"TEwsContactItem", u"DisplayName", false)); },
       "FLD_CONTACTS_DISPLAYNAME"},
      {"persona field of a contact", [] { return NameOf(GetFieldDef(u"TEwsContactItem", u"PersonaType", false)); },
       "FLD_PERSONA_PERSONATYPE"},
      {"person field of a contact", [] { return NameOf(GetFieldDef(u"TEwsContactItem", u"Skills", false)); },
       "FLD_PERSON_SKILLS"},
      {"field of a calendar item", [] { return NameOf(GetFieldDef(u"TEwsCalendarItem", u"start", false)); },
       "FLD_CALENDAR_START"},
      {"field of a folder", [] { return NameOf(GetFieldDef(u"TEwsFolder", u"DisplayName", false)); },
       "FLD_FOLDER_DISPLAYNAME"},
      // Where the class's own word and the item's both have the field, the class's comes first.
      {"folder field before the item's", [] { return NameOf(GetFieldDef(u"TEwsFolder", u"ParentFolderId", false)); },
       "FLD_FOLDER_PARENTFOLDERID"},
      {"item field of a task", [] { return NameOf(GetFieldDef(u"TEwsTask", u"ParentFolderId", false)); },
       "FLD_ITEM_PARENTFOLDERID"},
      {"contact field before the item's", [] { return NameOf(GetFieldDef(u"TEwsContactItem", u"Culture", false)); },
       "FLD_CONTACTS_CULTURE"},
      {"persona field before the person's", [] { return NameOf(GetFieldDef(u"TEwsContactItem", u"EmailAddress", false)); },
       "FLD_PERSONA_EMAILADDRESS"},
      // A private list: its own members, the contacts' other fields, then the item's.
      {"own field of a distribution list",
       [] { return NameOf(GetFieldDef(u"TEwsDistributionList", u"Members", false)); }, "FLD_DISTRIBUTIONLIST_MEMBERS"},
      {"contact field of a distribution list",
       [] { return NameOf(GetFieldDef(u"TEwsDistributionList", u"ContactSource", false)); },
       "FLD_CONTACTS_CONTACTSOURCE"},
      {"contact field of a distribution list before the item's",
       [] { return NameOf(GetFieldDef(u"TEwsDistributionList", u"Culture", false)); }, "FLD_CONTACTS_CULTURE"},
      {"item field of a distribution list",
       [] { return NameOf(GetFieldDef(u"TEwsDistributionList", u"Subject", false)); }, "FLD_ITEM_SUBJECT"},
      {"no persona field of a distribution list",
       [] { return NameOf(GetFieldDef(u"TEwsDistributionList", u"PersonaType", false)); }, "nil"},
      {"class without a word", [] { return NameOf(GetFieldDef(u"TEwsPostItem", u"PostedTime", false)); }, "nil"},
      {"class without a word, item field", [] { return NameOf(GetFieldDef(u"TEwsPostItem", u"Subject", false)); },
       "FLD_ITEM_SUBJECT"},
      {"other class upper-cased", [] { return NameOf(GetFieldDef(u"postitem", u"PostedTime", false)); },
       "FLD_POSTITEM_POSTEDTIME"},
      {"class compared exactly", [] { return NameOf(GetFieldDef(u"TEwsmessage", u"IsRead", false)); }, "nil"},
      {"unknown field", [] { return NameOf(GetFieldDef(u"TEwsTask", u"Foo", false)); }, "nil"},
      {"unknown field raising", [] { return NameOf(GetFieldDef(u"TEwsTask", u"Foo", true)); },
       "There is no field definition for \"TEwsTask.Foo\"!"},
      {"field beyond ASCII raising", [] { return NameOf(GetFieldDef(u"TEwsTask", U("F\xc3\xa9\xf0\x9d\x84\x9e"), true)); },
       "There is no field definition for \"TEwsTask.F\xc3\xa9\xf0\x9d\x84\x9e\"!"},
      {"field record", [&] { return NameOf(GetFieldDef(LFieldRecord)); }, "FLD_ITEM_SUBJECT"},
      {"unknown field record", [&] { return NameOf(GetFieldDef(LNoFieldRecord)); },
       "There is no field definition \"FLD_NOTHING\"!"},
      {"field name raising", [] { return NameOf(GetFieldDef("FLD_BOOKING_SERVICEIDS", true)); },
       "There is no field definition \"FLD_BOOKING_SERVICEIDS\"!"},
      {"first field of a part", [] { return NameOf(GetFirstFieldDef("PR_PHONENUMBER_PAGER")); },
       "FLD_CONTACTS_PHONENUMBER_PAGER"},
      {"first field of five", [] { return NameOf(GetFirstFieldDef("PR_DISPLAYNAME")); }, "FLD_FOLDER_DISPLAYNAME"},
      {"first field of none", [] { return NameOf(GetFirstFieldDef("PR_MAILBOXCULTURE")); },
       "There is no field definition for \"PR_MAILBOXCULTURE\"!"},
      {"first field of a name in another case", [] { return NameOf(GetFirstFieldDef("pr_subject")); },
       "There is no field definition for \"pr_subject\"!"},
  };
  for (const Case& c : LCases) {
    SCOPED_TRACE(c.What);
    std::string LGot;
    // LGot is assigned when the lookup returns and stays empty when it raises.
    const std::string LError = ErrorOf([&] { LGot = c.Run(); });
    // An empty error means that nothing was raised. The result cannot be mistaken for that,
    // because a missing definition reads "nil".
    EXPECT_EQ(LError.empty() ? LGot : LError, c.Expected);
  }
}

// An application's own definitions: the first of a name stays; parts join
// their parent; MFLD_INST_ID registered twice is one entry.
TEST(EWSRegistry, RegistrationKeepsTheFirstOfAName) {
  // Declared first, so the definitions registered below are dropped again even when a check ends
  // the test early.
  RegistryRestore LRestore;
  // Static because the registry hands back the addresses it was given and so needs the definitions
  // for as long as they are registered. This one takes a name in use but has another type and tag,
  // so a replacement would show.
  static constexpr TKvEWSPropDef COther = KvEWSTaggedProp("MPR_SUBJECT", TKvEWSPropType::ptBinary, 0x1234);
  static constexpr TKvEWSFieldDef COtherField = KvEWSExtendedFieldDef("MFLD_SUBJECT", &COther);
  // Names PR_PHONENUMBERS as its parent, so registering it must also add it to that property's
  // parts.
  static constexpr TKvEWSPropDef CNew = KvEWSSchemaProp("PR_APP_PART", "PhoneNumbers/Entry[@Key=\"App\"]",
                                                        TKvEWSPropDefNodeType::pdntSimple, &PR_PHONENUMBERS);
  static constexpr TKvEWSPropDef CNewMapi = KvEWSTaggedProp("MPR_APP", TKvEWSPropType::ptString, 0x5A5A);
  static constexpr TKvEWSFieldDef CBooking =
      KvEWSFieldURIDef("FLD_BOOKING_SERVICEIDS", &PR_SUBJECT, "booking:ServiceIds");
  // Taken before anything is registered; the checks below are relative to these counts.
  const size_t LProps = KvEWSRegisteredPropCount(), LFields = KvEWSRegisteredFieldCount();
  // A name already in use is passed over without an error: the first definition stays and the
  // counts do not move.
  RegisterProp(&COther);
  RegisterField(&COtherField);
  RegisterField(&MFLD_INST_ID);
  EXPECT_EQ(GetPropDef("MPR_SUBJECT", true), &MPR_SUBJECT);
  EXPECT_EQ(GetFieldDef("MFLD_SUBJECT", true), &MFLD_SUBJECT);
  EXPECT_EQ(KvEWSRegisteredPropCount(), LProps);
  EXPECT_EQ(KvEWSRegisteredFieldCount(), LFields);
  RegisterProp(&CNew);
  // Registered a second time on purpose. The count grows by two, one for CNew and one for
  // CNewMapi, and the parent gains a single part: 23 + 1 = 24.
  RegisterProp(&CNew);
  RegisterProp(&CNewMapi);
  RegisterField(&CBooking);
  EXPECT_EQ(KvEWSRegisteredPropCount(), LProps + 2);
  const TKvEWSPropDefArray k = GetKeyPropDefs(&PR_PHONENUMBERS);
  ASSERT_EQ(k.size(), 24u);
  EXPECT_EQ(k.back(), &CNew);
  EXPECT_EQ(GetPropDef(u"", u"PhoneNumbers/Entry[@Key=\"App\"]", true), &CNew);
  // The same kind of search record as in Lookups: with no name and no set, the tag decides.
  TKvEWSPropDef LByTag;
  LByTag.Extended = true;
  LByTag.PropType = TKvEWSPropType::ptNull;
  LByTag.DistinguishedPropertySetId = ShortString();
  LByTag.PropertySetId = nullptr;
  LByTag.PropertyTag = 0x5A5A;
  EXPECT_EQ(GetPropDef(LByTag), &CNewMapi);
  // A value without a static definition is found once one is registered.
  EXPECT_EQ(GetFieldDef(TUnindexedFieldURI::ufubooking_ServiceIds), &CBooking);
  EXPECT_EQ(GetFieldDef(TUnindexedFieldURI::ufuitem_Subject), &FLD_ITEM_SUBJECT);
  // Field definitions registered later change what the class-and-field lookup finds.
  static constexpr TKvEWSFieldDef CMessageSubject = KvEWSFieldURIDef("FLD_MESSAGE_SUBJECT", &PR_SUBJECT, "item:Subject");
  // Upper-case names, because the lookup upper-cases the field it is asked for: "new_one" and
  // "New_One" both lead to NEW_ONE.
  static constexpr TKvEWSFieldDef CItemNew = KvEWSFieldURIDef("FLD_ITEM_NEW_ONE", &PR_SUBJECT, "item:Subject");
  static constexpr TKvEWSFieldDef CPersonNew = KvEWSFieldURIDef("FLD_PERSON_NEW_ONE", &PR_SUBJECT, "item:Subject");
  // Both lookups also run before the registrations, one finding a field and one finding nothing,
  // so an answer remembered from here would fail the checks after them.
  EXPECT_EQ(GetFieldDef(u"TEwsMessage", u"Subject", false), &FLD_ITEM_SUBJECT);
  EXPECT_EQ(GetFieldDef(u"TEwsTask", u"new_one", false), nullptr);
  RegisterField(&CMessageSubject);
  RegisterField(&CPersonNew);
  // The message's own word is tried before the item's, so the new definition now wins for
  // TEwsMessage. TEwsTask has another word and still gets the item's.
  EXPECT_EQ(GetFieldDef(u"TEwsMessage", u"Subject", false), &CMessageSubject);
  EXPECT_EQ(GetFieldDef(u"TEwsTask", u"Subject", false), &FLD_ITEM_SUBJECT);
  // Found through PERSON, the last of the contact's own words. TEwsTask does not use that word and
  // still finds nothing.
  EXPECT_EQ(GetFieldDef(u"TEwsContactItem", u"New_One", false), &CPersonNew);
  EXPECT_EQ(GetFieldDef(u"TEwsTask", u"new_one", false), nullptr);
  RegisterField(&CItemNew);
  EXPECT_EQ(GetFieldDef(u"TEwsTask", u"new_one", false), &CItemNew);
  // With an item field of the same name registered too, the contact keeps its own, as the item's
  // word comes last.
  EXPECT_EQ(GetFieldDef(u"TEwsContactItem", u"New_One", false), &CPersonNew);
  // An unknown class gives the word OTHER, which has no such field, so the item's answers.
  EXPECT_EQ(GetFieldDef(u"Other", u"New_One", false), &CItemNew);
  // A built name beyond 255 bytes is looked up as its short string.
  static const std::string CLong = "FLD_ITEM_" + std::string(246, 'X');
  static const TKvEWSFieldDef CLongDef(ShortString(std::string_view(CLong)), &PR_SUBJECT,
                                       TKvEWSFieldDefType::fdtField, "item:Subject", ShortString());
  RegisterField(&CLongDef);
  // 9 + 246 + 3 is 258 bytes. The cut at 255 drops exactly the three added letters, and what is
  // left, upper-cased, is the registered name.
  EXPECT_EQ(GetFieldDef(u"TEwsTask", String(246, u'x') + u"yyy", false), &CLongDef);
  // One letter fewer gives 254 bytes: a name that is merely the beginning of a registered one does
  // not match.
  EXPECT_EQ(GetFieldDef(u"TEwsTask", String(245, u'x'), false), nullptr);
  // The null definition and a nil pointer register nothing.
  RegisterProp(nullptr);
  RegisterField(nullptr);
  EXPECT_EQ(KvEWSRegisteredPropCount(), LProps + 2);
}

// The class-and-field lookup agrees with building the names it stands for
// ("FLD_" + the class's word(s), then "FLD_ITEM", + "_" + the field upper-cased)
// for every field part of every registered name, in any ASCII case, for the
// classes with a word of their own and for names one letter from theirs.
TEST(EWSRegistry, ClassFieldLookupAgreesWithBuiltNames) {
  struct TWords {
    const char16_t* Class;
    // In the order in which they are tried. "ITEM" is not listed, because Built adds it for every
    // class.
    std::vector<std::string> Words;
  };
  // TEwsContactItem and TEwsDistributionList have more than one word, and there the order decides
  // which definition wins when a field exists under several of them.
  const TWords LClasses[] = {{u"TEwsFolder", {"FOLDER"}},
                             {u"TEwsMessage", {"MESSAGE"}},
                             {u"TEwsCalendarItem", {"CALENDAR"}},
                             {u"TEwsTask", {"TASK"}},
                             {u"TEwsContactItem", {"CONTACTS", "PERSONA", "PERSON"}},
                             {u"TEwsMeetingMessage", {"MEETING"}},
                             {u"TEwsMeetingRequestMessage", {"MEETINGREQUEST"}},
                             {u"TEwsDistributionList", {"DISTRIBUTIONLIST", "CONTACTS"}}};
  // The plain way to do the lookup, used as the reference: build each name in turn, take the first
  // that is registered, and fall back to the item's. It expects the field in upper case.
  auto Built = [](const std::vector<std::string>& AWords, const std::string& AField) -> PKvEWSFieldDef {
    for (const std::string& w : AWords)
      if (PKvEWSFieldDef d = GetFieldDef(ShortString(std::string_view("FLD_" + w + "_" + AField)), false)) return d;
    return GetFieldDef(ShortString(std::string_view("FLD_ITEM_" + AField)), false);
  };
  std::set<std::string> LFields;
  for (PKvEWSFieldDef d : KvEWSRegisteredFields()) {
    const std::string n = Bytes(d->FieldDefName);
    if (n.rfind("FLD_", 0) != 0) continue;
    // Every underscore after the prefix may start the field part, so each rest is taken:
    // FLD_CONTACTS_PHONENUMBER_PAGER gives PHONENUMBER_PAGER and PAGER. Rests that are no field of
    // a class are useful too, as both ways must then find nothing.
    for (size_t i = 4; i < n.size(); ++i)
      if (n[i] == '_') LFields.insert(n.substr(i + 1));
  }
  ASSERT_GT(LFields.size(), 500u);
  size_t LFound = 0;
  for (const std::string& f : LFields) {
    std::string LLower = f, LMixed = f;
    for (size_t i = 0; i < f.size(); ++i) {
      // tolower needs a value in the range of unsigned char; a plain char above 127 can be
      // negative.
      LLower[i] = static_cast<char>(tolower(static_cast<unsigned char>(f[i])));
      // Lowers every second letter, so SUBJECT becomes SuBjEcT.
      if (i % 2) LMixed[i] = LLower[i];
    }
    for (const TWords& c : LClasses) {
      const PKvEWSFieldDef LWant = Built(c.Words, f);
      // Counted so that the test cannot pass by comparing null with null throughout.
      LFound += LWant != nullptr;
      String LNear = c.Class;
      // Replaces the last letter, so TEwsTask becomes TEwsTasX. That is no known class, and its
      // word is therefore the whole name in upper case, TEWSTASX; in practice the item's fields
      // remain.
      LNear.back() = u'X';
      std::string LNearWord = N(LNear);
      for (char& ch : LNearWord) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      const PKvEWSFieldDef LNearWant = Built({LNearWord}, f);
      for (const std::string& v : {f, LLower, LMixed}) {
        SCOPED_TRACE(N(c.Class) + "." + v);
        // The three spellings must give the same definition as the built name, compared by
        // address.
        EXPECT_EQ(GetFieldDef(c.Class, U(v), false), LWant);
        EXPECT_EQ(GetFieldDef(LNear, U(v), false), LNearWant);
      }
    }
  }
  EXPECT_GT(LFound, 700u);
}

// Fields registered later beyond ASCII, with lower-case letters, or long.
TEST(EWSRegistry, ClassFieldLookupOfLaterFields) {
  RegistryRestore LRestore;
  // LDefs refers to these by index, so new names belong at the end. The length of the last one is
  // given because it holds a zero character: 9 for the prefix and 3 for A, the zero and B.
  static const std::string CNames[] = {"FLD_TASK_\xc3\x89T\xc3\x89",
                                       "FLD_TASK_\xf0\x9d\x84\x9eX",
                                       "FLD_TASK_Mixed",
                                       "FLD_TASK_" + std::string(127, 'A'),
                                       "FLD_TASK_" + std::string(128, 'A'),
                                       "FLD_TASK_" + std::string(129, 'A'),
                                       "FLD_ITEM_" + std::string(240, 'B'),
                                       std::string("FLD_TASK_A\0B", 12)};
  // Static so that the definitions outlive LRestore, which empties the registry after the test's
  // locals are gone.
  static std::vector<std::unique_ptr<TKvEWSFieldDef>> LOwned;
  // Matters when the test runs again in the same process: the earlier definitions are freed here,
  // after the earlier run's restorer has taken them out of the registry.
  LOwned.clear();
  for (const std::string& n : CNames) {
    LOwned.push_back(std::make_unique<TKvEWSFieldDef>(ShortString(std::string_view(n)), &PR_SUBJECT,
                                                      TKvEWSFieldDefType::fdtField, "item:Subject", ShortString()));
    // The registry gets the address of the object itself, not of the vector's element, so it stays
    // valid when the vector grows.
    RegisterField(LOwned.back().get());
  }
  auto LDefs = [](size_t i) { return LOwned[i].get(); };
  struct Case {
    const char16_t* Class;
    String Field;
    PKvEWSFieldDef Expected;
  };
  // The field is upper-cased before the search, so FLD_TASK_Mixed cannot be reached by "Mixed" or
  // by "MIXED". A run of 130 letters matches none of the three lengths, and a zero character
  // counts as part of the name, so "a" does not find "A\0B". TEwsMessage reaches the long name
  // through the item's word.
  const Case LCases[] = {
      {u"TEwsTask", U("\xc3\x89t\xc3\x89"), LDefs(0)},
      {u"TEwsTask", U("\xc3\xa9t\xc3\xa9"), nullptr},  // only ASCII letters are folded
      {u"TEwsTask", U("\xf0\x9d\x84\x9ex"), LDefs(1)},
      {u"TEwsTask", u"Mixed", nullptr},
      {u"TEwsTask", u"MIXED", nullptr},
      {u"TEwsTask", String(127, u'a'), LDefs(3)},
      {u"TEwsTask", String(128, u'a'), LDefs(4)},
      {u"TEwsTask", String(129, u'a'), LDefs(5)},
      {u"TEwsTask", String(130, u'a'), nullptr},
      {u"TEwsMessage", String(240, u'b'), LDefs(6)},
      {u"TEwsTask", String(u"a\0b", 3), LDefs(7)},
      {u"TEwsTask", u"a", nullptr},
      {u"TEwsTask", u"", nullptr},
      {u"", u"Subject", &FLD_ITEM_SUBJECT},
  };
  for (const Case& c : LCases) {
    SCOPED_TRACE(N(c.Class) + "." + N(c.Field));
    EXPECT_EQ(GetFieldDef(c.Class, c.Field, false), c.Expected);
  }
}

// The definitions are static objects and still exist after the finalization; it is the registry
// that no longer knows them.
TEST(EWSRegistry, EmptyAfterTheLastFinalization) {
  RegistryRestore LRestore;
  KvEWSPropsFinalization();
  EXPECT_EQ(GetPropDef("PR_SUBJECT", false), nullptr);
  // The lookup by value raises as well, which shows that it depends on the registry and does not
  // reach the static definition directly.
  EXPECT_EQ(ErrorOf([] { GetFieldDef(TUnindexedFieldURI::ufuitem_Subject); }),
            "There is no field definition \"FLD_ITEM_SUBJECT\"!");
  EXPECT_TRUE(GetKeyPropDefs(&PR_PHONENUMBERS).empty());
  // Loads the same static objects again, so the addresses and the number of parts are as before.
  // LRestore then makes one more round, which leaves calls in balance.
  KvEWSPropsInitialization();
  EXPECT_EQ(GetPropDef("PR_SUBJECT", false), &PR_SUBJECT);
  EXPECT_EQ(GetKeyPropDefs(&PR_PHONENUMBERS).size(), 23u);
}

// Writers, byte for byte.
TEST(EWSWriters, ExtendedFieldURIText) {
  // Changes the tag in a copy of MPR_SUBJECT, so just the tag's text varies between the cases.
  auto Tagged = [](Word ATag) {
    TKvEWSPropDef d = MPR_SUBJECT;
    d.PropertyTag = ATag;
    return ExtendedText(&d);
  };
  // Tags up to 0xFF take two digits and larger ones four, in upper case: 0x01 gives "0x01" and
  // 0x0100 gives "0x0100". Node paths compare this text, so its width matters.
  const std::pair<Word, const char*> LTags[] = {{0x37, "0x37"}, {0x01, "0x01"}, {0xFF, "0xFF"}, {0x0100, "0x0100"}, {0x0E1D, "0x0E1D"}, {0xFFFF, "0xFFFF"}};
  for (const auto& [tag, text] : LTags)
    EXPECT_EQ(Tagged(tag), std::string("<t:ExtendedFieldURI PropertyTag=\"") + text + "\" PropertyType=\"String\" />");
  EXPECT_EQ(ExtendedText(&MPR_SUBJECT), "<t:ExtendedFieldURI PropertyTag=\"0x37\" PropertyType=\"String\" />");
  EXPECT_EQ(ExtendedText(&MPR_MESSAGE_SIZE_EXTENDED),
            "<t:ExtendedFieldURI PropertyTag=\"0x0E08\" PropertyType=\"Long\" />");
  // A property within a set is written with its id in decimal, 34051, unlike a tag, which is
  // hexadecimal.
  EXPECT_EQ(ExtendedText(&EPR_COMMON_REMINDERSET),
            "<t:ExtendedFieldURI PropertySetId=\"00062008-0000-0000-c000-000000000046\" PropertyId=\"34051\" "
            "PropertyType=\"Boolean\" />");
  EXPECT_EQ(ExtendedText(&EPR_NAMEATTACHMENTMACINFO),
            "<t:ExtendedFieldURI PropertySetId=\"96357f7f-59e1-47d0-99a7-46515c183b54\" "
            "PropertyName=\"AttachmentMacInfo\" PropertyType=\"Binary\" />");
  EXPECT_EQ(ExtendedText(&EPR_COMMON_DAYOFMONTH),
            "<t:ExtendedFieldURI PropertySetId=\"00062008-0000-0000-c000-000000000046\" PropertyId=\"4096\" "
            "PropertyType=\"Integer\" />");
  // A tag of zero is written like any other.
  EXPECT_EQ(ExtendedText(&MPR_NULL), "<t:ExtendedFieldURI PropertyTag=\"0x00\" PropertyType=\"Null\" />");

  TKvEWSPropDef d = EPR_COMMON_REMINDERSET;
  // The copy still points at its GUID set, yet the distinguished name is written in its place.
  d.DistinguishedPropertySetId = ShortString("PublicStrings");
  EXPECT_EQ(ExtendedText(&d),
            "<t:ExtendedFieldURI DistinguishedPropertySetId=\"PublicStrings\" PropertyId=\"34051\" "
            "PropertyType=\"Boolean\" />");
  // Zero is a valid id and must not be taken for a missing one; the id is signed, so -1 below is
  // written with its sign.
  d.Id = 0;
  EXPECT_EQ(ExtendedText(&d),
            "<t:ExtendedFieldURI DistinguishedPropertySetId=\"PublicStrings\" PropertyId=\"0\" "
            "PropertyType=\"Boolean\" />");
  d.Id = -1;
  EXPECT_EQ(ExtendedText(&d),
            "<t:ExtendedFieldURI DistinguishedPropertySetId=\"PublicStrings\" PropertyId=\"-1\" "
            "PropertyType=\"Boolean\" />");
  // In attribute values &, <, > and the double quote are escaped. The apostrophe stays, as the
  // values stand in double quotes, and characters beyond ASCII are written as they are.
  d.DistinguishedPropertySetId = EWSShortName(u"A&B<C\"D'\u00e9");
  d.PropKind = TKvEWSPropKind::pkName;
  d.Name = EWSShortName(U("x&<>\"\xf0\x9d\x84\x9e"));
  EXPECT_EQ(ExtendedText(&d),
            "<t:ExtendedFieldURI DistinguishedPropertySetId=\"A&amp;B&lt;C&quot;D'\xc3\xa9\" "
            "PropertyName=\"x&amp;&lt;&gt;&quot;\xf0\x9d\x84\x9e\" PropertyType=\"Boolean\" />");
  d.PropKind = TKvEWSPropKind::pkName;
  // The kind decides which attribute is written, so an empty name still gives PropertyName="".
  // With the distinguished name cleared, the GUID set appears again.
  d.Name = ShortString();
  d.DistinguishedPropertySetId = ShortString();
  EXPECT_EQ(ExtendedText(&d),
            "<t:ExtendedFieldURI PropertySetId=\"00062008-0000-0000-c000-000000000046\" PropertyName=\"\" "
            "PropertyType=\"Boolean\" />");
}

// The text writer is the reference: the same definition written under a class node and under an
// interface node must give the same XML and the same attributes.
TEST(EWSWriters, DOMFormsWriteTheSameAttributes) {
  TKvEWSPropDef LEscaped = EPR_NAMEATTACHMENTMACINFO;
  LEscaped.DistinguishedPropertySetId = ShortString("Common");
  LEscaped.Name = EWSShortName(U("a&b<c\"d\xc3\xa9"));
  // The list needs a single element type, and LEscaped is not const, so its address is cast to the
  // type of the others.
  for (PKvEWSPropDef d : {&MPR_SUBJECT, &MPR_NULL, &EPR_COMMON_REMINDERSET, &EPR_NAMEATTACHMENTMACINFO,
                          static_cast<PKvEWSPropDef>(&LEscaped)}) {
    SCOPED_TRACE(NameOf(d));
    TOwned<TKvDOMDocument> doc(New<TKvDOMDocument>());
    TKvDOMElement* LRoot = doc.Obj->CreateRootNode(u"r");
    // The type of the parent selects the overload. The new element is added to that parent and
    // returned, so the document owns it and the test does not free it.
    TKvDOMElement* LByClass = WriteExtendedFieldURI(d, LRoot);
    ASSERT_TRUE(LByClass);
    EXPECT_EQ(LByClass->ParentNode(), LRoot);
    TIntf<IKvDOMDocument> idoc = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
    TIntf<IKvDOMElement> iroot = idoc->CreateRootNode(u"r");
    TIntf<IKvDOMElement> LByIntf = WriteExtendedFieldURI(d, iroot);
    ASSERT_TRUE(LByIntf);
    EXPECT_EQ(N(LByIntf->GetQualifiedName()), "t:ExtendedFieldURI");
    const std::string LText = ExtendedText(d);
    // Equal XML also proves that the DOM escapes the special characters of LEscaped just as the
    // text writer does.
    EXPECT_EQ(N(LByClass->XML()), LText);
    EXPECT_EQ(N(LByIntf->GetXML()), LText);
    // The attribute values as set, unescaped, in the writer's order.
    ASSERT_EQ(LByIntf->AttributeCount(), LByClass->AttributeCount());
    for (int i = 0; i < LByClass->AttributeCount(); ++i) {
      EXPECT_EQ(LByClass->Attributes()->GetItem(i)->NodeName(), LByIntf->GetAttributes()->GetItem(i)->GetQualifiedName());
      EXPECT_EQ(LByClass->Attributes()->GetItem(i)->NodeValue(), LByIntf->GetAttributes()->GetItem(i)->GetNodeValue());
    }
  }
}

TEST(EWSWriters, FieldURIText) {
  EXPECT_EQ(FieldText(&FLD_FOLDER_DISPLAYNAME), "<t:FieldURI FieldURI=\"folder:DisplayName\" />");
  EXPECT_EQ(FieldText(&FLD_CONTACTS_PHONENUMBER_BUSINESSPHONE),
            "<t:IndexedFieldURI FieldURI=\"contacts:PhoneNumber\" FieldIndex=\"BusinessPhone\" />");
  EXPECT_EQ(FieldText(&FLD_CONTACTS_EMAILADDRESS1),
            "<t:IndexedFieldURI FieldURI=\"contacts:EmailAddress\" FieldIndex=\"EmailAddress1\" />");
  // A part without a field index is written as a plain FieldURI, here that of the whole complete
  // name.
  EXPECT_EQ(FieldText(&FLD_CONTACTS_COMPLETENAME_TITLE), "<t:FieldURI FieldURI=\"contacts:CompleteName\" />");
  EXPECT_EQ(FieldText(&FLD_CONTACTS_PHYSICALADDRESS_HOME), "<t:FieldURI FieldURI=\"contacts:PhysicalAddresses\" />");
  // Fields of extended properties have no URI of their own and are written through their property.
  for (PKvEWSFieldDef f : {&MFLD_SUBJECT, &MFLD_NULL, &MFLD_INST_ID, &EFLD_COMMON_REMINDERSET,
                           &EFLD_NAMEATTACHMENTMACINFO, &EFLD_CERTTHUMBPRINT})
    EXPECT_EQ(FieldText(f), ExtendedText(f->PropDef)) << NameOf(f);
  // Not registered: the writer works from the definition it is given and does not look anything
  // up.
  static constexpr TKvEWSFieldDef CEscaped =
      KvEWSIndexedFieldDef("FLD_X", &PR_SUBJECT, "a&b", "<\"\xc3\xa9\xf0\x9d\x84\x9e");
  EXPECT_EQ(FieldText(&CEscaped),
            "<t:IndexedFieldURI FieldURI=\"a&amp;b\" FieldIndex=\"&lt;&quot;\xc3\xa9\xf0\x9d\x84\x9e\" />");
  // Appended after what the stream holds, in the stream's code page.
  TOwned<TKvStringStream> s(TKvStringStream::Create(CP_UTF8, 16));
  // Text put in first, to show that the writers add to the stream and do not replace what it
  // holds.
  s.Obj->Add(u"<x>");
  WriteFieldURI(&FLD_ITEM_SUBJECT, s.Obj);
  WriteFieldURI(&MFLD_SUBJECT, s.Obj);
  EXPECT_EQ(s.Obj->AsUTF8().Bytes(),
            "<x><t:FieldURI FieldURI=\"item:Subject\" /><t:ExtendedFieldURI PropertyTag=\"0x37\" "
            "PropertyType=\"String\" />");
}

// A schema property's path is its node name. An extended one has its value beside the element that
// identifies it, so the path finds ExtendedFieldURI by its attributes, steps up to the parent and
// goes down to Value. The attributes are compared as text and must be spelled as the writer spells
// them.
TEST(EWSWriters, NodePathsAndPropertyNames) {
  const std::pair<PKvEWSPropDef, const char*> LPaths[] = {
      {&PR_SUBJECT, "Subject"},
      {&PR_COMPLETENAME_TITLE, "CompleteName/Title"},
      {&PR_PHONENUMBER_BUSINESSPHONE, "PhoneNumbers/Entry[@Key=\"BusinessPhone\"]"},
      {&MPR_SUBJECT, "ExtendedProperty/ExtendedFieldURI[(@PropertyTag=\"0x37\")]/../Value"},
      {&MPR_MESSAGE_SIZE_EXTENDED, "ExtendedProperty/ExtendedFieldURI[(@PropertyTag=\"0x0E08\")]/../Value"},
      {&MPR_NULL, "ExtendedProperty/ExtendedFieldURI[(@PropertyTag=\"0x00\")]/../Value"},
      {&EPR_COMMON_REMINDERSET,
       "ExtendedProperty/ExtendedFieldURI[(@PropertySetId=\"00062008-0000-0000-c000-000000000046\") and "
       "(@PropertyId=\"34051\")]/../Value"},
      {&EPR_NAMEATTACHMENTMACINFO,
       "ExtendedProperty/ExtendedFieldURI[(@PropertySetId=\"96357f7f-59e1-47d0-99a7-46515c183b54\") and "
       "(@PropertyName=\"AttachmentMacInfo\")]/../Value"},
  };
  for (const auto& [d, path] : LPaths) {
    // The pointer and the reference forms must give the same path.
    EXPECT_EQ(N(GetNodePath(d)), path) << NameOf(d);
    EXPECT_EQ(N(GetNodePath(*d)), path) << NameOf(d);
  }
  TKvEWSPropDef d = EPR_COMMON_REMINDERSET;
  // As in the writer, the distinguished name takes the place of the GUID in the condition.
  d.DistinguishedPropertySetId = ShortString("PublicStrings");
  EXPECT_EQ(N(GetNodePath(d)),
            "ExtendedProperty/ExtendedFieldURI[(@DistinguishedPropertySetId=\"PublicStrings\") and "
            "(@PropertyId=\"34051\")]/../Value");
  // Certain words get an underscore at the end. They are matched whole and with regard to case:
  // "End" becomes "End_", while "end", "Ending" and the finished "End_" stay as they are.
  const std::pair<const char16_t*, const char16_t*> LNames[] = {
      {u"End", u"End_"}, {u"end", u"end"}, {u"Ending", u"Ending"}, {u"Type", u"Type_"}, {u"type", u"type"}, {u"Subject", u"Subject"}, {u"To", u"To_"}, {u"Create", u"Create_"}, {u"String", u"String_"}, {u"Property", u"Property_"}, {u"And", u"And_"}, {u"Or", u"Or_"}, {u"Message", u"Message_"}, {u"Start", u"Start_"}, {u"", u""}, {u"End_", u"End_"}};
  for (const auto& [in, out] : LNames) EXPECT_EQ(NodeNameToPropName(in), String(out)) << N(in);
}

// The class-and-field lookups with the schema classes' own names.
TEST(EWSRegistry, LookupsByTheSchemaClasses) {
  struct Case {
    TClass Class;
    const char16_t* Field;
    const char* Expected;
  };
  // The lookup knows classes by the text of their name, so renaming a schema class would make it
  // fall back to the item's fields. The name alone counts: IsDelegated is found for
  // TEwsMeetingMessage but not for the request or cancellation class.
  const Case LCases[] = {
      {TEwsFolder::StaticClass(), u"DisplayName", "FLD_FOLDER_DISPLAYNAME"},
      {TEwsMessage::StaticClass(), u"IsRead", "FLD_MESSAGE_ISREAD"},
      {TEwsMessage::StaticClass(), u"Subject", "FLD_ITEM_SUBJECT"},
      {TEwsCalendarItem::StaticClass(), u"Start", "FLD_CALENDAR_START"},
      {TEwsTask::StaticClass(), u"DueDate", "FLD_TASK_DUEDATE"},
      {TEwsContactItem::StaticClass(), u"DisplayName", "FLD_CONTACTS_DISPLAYNAME"},
      {TEwsMeetingMessage::StaticClass(), u"IsDelegated", "FLD_MEETING_ISDELEGATED"},
      {TEwsMeetingRequestMessage::StaticClass(), u"IsDelegated", "nil"},
      {TEwsMeetingRequestMessage::StaticClass(), u"IntendedFreeBusyStatus", "FLD_MEETINGREQUEST_INTENDEDFREEBUSYSTATUS"},
      {TEwsPostItem::StaticClass(), u"Subject", "FLD_ITEM_SUBJECT"},
      {TEwsMeetingCancellationMessage::StaticClass(), u"IsDelegated", "nil"},
      {TEwsMeetingCancellationMessage::StaticClass(), u"DateTimeReceived", "FLD_ITEM_DATETIMERECEIVED"},
  };
  for (const Case& c : LCases) {
    SCOPED_TRACE(N(c.Class->ClassName()) + "." + N(c.Field));
    EXPECT_EQ(NameOf(GetFieldDef(c.Class->ClassName(), c.Field, false)), c.Expected);
  }
  EXPECT_EQ(GetPropDef(TEwsMessage::StaticClass()->ClassName(), u"Subject", false), &PR_SUBJECT);
  EXPECT_EQ(GetPropDef(TEwsMeetingMessage::StaticClass()->ClassName(), u"IsDelegated", false), &PR_ISDELEGATED);
  EXPECT_EQ(ErrorOf([] { GetFieldDef(TEwsTask::StaticClass()->ClassName(), u"Foo", true); }),
            "There is no field definition for \"TEwsTask.Foo\"!");
}
