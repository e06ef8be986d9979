// Every field definition written into one FindItem request, checked by the
// EWS stand-in's validator against the later schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "KvEwsStandIn.h"
#include "uKvEWSInterfaces.h"
#include "uKvEWSProps.h"
#include "uKvEWSProps_Private.h"
#include "uKvEWSTypes.h"
#include "uKvXMLDOM.h"

using namespace Korvane;
using json = nlohmann::json;

namespace {


// AProperties goes in unescaped as the content of t:AdditionalProperties, so it must already be
// well-formed markup that uses the t prefix declared here. Everything around it is fixed: when one
// call validates and another does not, the properties made the difference. The version in the
// header is the one the first test expects back in r["version"].
std::string Envelope(const std::string& AProperties) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\" "
         "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\">"
         "<soap:Header><t:RequestServerVersion Version=\"Exchange2016\" /></soap:Header>"
         "<soap:Body><m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>"
         "<t:AdditionalProperties>" +
         AProperties +
         "</t:AdditionalProperties></m:ItemShape><m:ParentFolderIds>"
         "<t:DistinguishedFolderId Id=\"inbox\" /></m:ParentFolderIds></m:FindItem></soap:Body></soap:Envelope>";
}

std::string Joined(const json& AErrors) {
  std::string s;
  for (const auto& e : AErrors) s += e.get<std::string>() + "\n";
  return s;
}

class FieldURIStandIn : public TKvEwsStandInTest {};

}  // namespace

TEST_F(FieldURIStandIn, EveryFieldDefinitionValidatesInOneFindItem) {
  // The count is pinned, so adding or removing a field definition means changing this number and
  // the one after the loop. ASSERT stops here, before a long request is built from a list of the
  // wrong size.
  ASSERT_EQ(KvEWSRegisteredFieldCount(), 2539u);
  TKvStringStream* s = TKvStringStream::Create(CP_UTF8, 4096);
  size_t LCount = 0;
  for (PKvEWSFieldDef f : KvEWSRegisteredFields()) {
    WriteFieldURI(f, s);
    // Counts what the loop really visits, which checks the range against KvEWSRegisteredFieldCount
    // rather than trusting that the two agree.
    ++LCount;
  }
  EXPECT_EQ(LCount, 2539u);
  const std::string LBody = Envelope(s->AsUTF8().Bytes());
  // The envelope is a string of its own by now, so the stream can go before the validator runs.
  s->Free();
  const json r = Server().Validate(LBody);
  EXPECT_EQ(r["version"], "Exchange2016");
  // One wrong definition among so many can bring a long list of errors, so the message is capped
  // at 4000 characters.
  EXPECT_TRUE(r["valid"].get<bool>()) << Joined(r["errors"]).substr(0, 4000);
}

// The field URIs the lists give for the title and the physical addresses are
// refused, which is why those definitions name the whole element.
TEST_F(FieldURIStandIn, TheListedTitleAndAddressURIsAreRefused) {
  const char* LRefused[] = {"<t:FieldURI FieldURI=\"\" />",
                            "<t:IndexedFieldURI FieldURI=\"contacts:PhysicalAddress\" FieldIndex=\"Business\" />"};
  for (const char* x : LRefused) {
    SCOPED_TRACE(x);
    const json r = Server().Validate(Envelope(x));
    EXPECT_FALSE(r["valid"].get<bool>());
  }
  for (PKvEWSFieldDef f : {&FLD_CONTACTS_COMPLETENAME_TITLE, &FLD_CONTACTS_PHYSICALADDRESS_BUSINESS}) {
    TKvStringStream* s = TKvStringStream::Create(CP_UTF8, 256);
    WriteFieldURI(f, s);
    const json r = Server().Validate(Envelope(s->AsUTF8().Bytes()));
    s->Free();
    EXPECT_TRUE(r["valid"].get<bool>()) << Joined(r["errors"]);
  }
}

// The field URIs a contact's values write for an update, each kind of URI.
TEST_F(FieldURIStandIn, TheValuesFieldURIsValidate) {
  TIntf<IKvDOMDocument> LItem = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
      u"<t:Contact xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"/>"));
  auto* LCur = static_cast<TKvXMLSchemaElement*>(
      KvCreate<TKvXMLSchemaElement>(TEwsContactItem::StaticClass(), LItem->GetRootNode().get()));
  TObject* LCreator = New<TObject>();
  // The callback hands out the same contact element whatever source is asked for. It captures LCur
  // by reference, so LCur has to outlive the list.
  TKvEWSProperties* LList = New<TKvEWSProperties>(
      LCreator, [&](TKvEWSGetDataElmSource, bool) -> TKvXMLSchemaElement* { return LCur; });
  TIntf<IKvDOMDocument> LProps = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
      u"<t:AdditionalProperties xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"/>"));
  TKvDOMElement* LParent = KvDOMNodeOf<TKvDOMElement>(LProps->GetRootNode().get());
  for (PKvEWSPropDef d : {&PR_SUBJECT, &PR_PHONENUMBER_PAGER, &PR_COMPLETENAME_FIRSTNAME, &MPR_SUBJECT})
    LList->AddItem(d)->AddEWS(LParent);
  const String LXML = LProps->GetRootNode()->GetInnerXML();
  // The fields come in the order they were added: plain, indexed, plain, extended. No xmlns shows
  // up because the prefix is declared on the root, outside the inner XML; Envelope declares it
  // again for the validator.
  EXPECT_EQ(LXML,
            u"<t:FieldURI FieldURI=\"item:Subject\" /><t:IndexedFieldURI FieldURI=\"contacts:PhoneNumber\" "
            u"FieldIndex=\"Pager\" /><t:FieldURI FieldURI=\"contacts:GivenName\" /><t:ExtendedFieldURI "
            u"PropertyTag=\"0x37\" PropertyType=\"String\" />");
  const json r = Server().Validate(Envelope(StringToUtf8(LXML)));
  EXPECT_TRUE(r["valid"].get<bool>()) << Joined(r["errors"]);
  // The list goes first, since it was made with the creator and its callback refers to the
  // element.
  LList->Free();
  LCreator->Free();
  LCur->Free();
}
