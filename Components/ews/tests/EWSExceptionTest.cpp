// The EWS exception's messages and codes, the version guard and the item id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uKvEWSInterfaces.h"
#include "uKvEWSTypes.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// UTF-8 bytes of a String, since gtest's traces and failure messages are joined here as
// std::string.
std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

// What a handler read from the exception, copied out because the exception object ends with its
// handler while the expectations run later.
struct TRaised {
  String Message;
  String ClassName;
  String EWSErrorCode;
  // Starts at a value no test expects, so a code left unset could not pass for the 0 that the
  // forms without an HTTP code give.
  Cardinal HTTPErrorCode = 0xFFFFFFFF;
};

// Raises as a caller does and reports what a handler sees.
template <class F>
TRaised Catch(F AMake) {
  // Only an EEWSException is turned into a result. Anything else thrown, including an error raised
  // while AMake builds the exception, leaves Catch and fails the test.
  try {
    throw AMake();
  } catch (const EEWSException& E) {
    return {E.Message(), E.ClassName(), E.EWSErrorCode(), E.HTTPErrorCode()};
  }
}

// Pins the composition rule: one final period is dropped, then a blank, the code in parentheses
// and a new period follow. "Wait.." loses one period and becomes "Wait. (ErrorTimeoutExpired).",
// while "Ends in a blank. " ends in a blank, so its period stays and two blanks stand before the
// code. An empty text or code is no special case: both empty give " ().".
TEST(EEWSException, TheCodeFormsEndTheTextWithTheCode) {
  struct TCase {
    String Msg;
    String Code;
    String Expected;
  };
  const std::vector<TCase> cases = {
      {u"The item was not found.", u"ErrorItemNotFound", u"The item was not found (ErrorItemNotFound)."},
      {u"Wait..", u"ErrorTimeoutExpired", u"Wait. (ErrorTimeoutExpired)."},
      {u"There was no ItemId in the SOAP Response!", u"ErrorItemNotFound",
       u"There was no ItemId in the SOAP Response! (ErrorItemNotFound)."},
      {u"", u"ErrorInternalServerError", u" (ErrorInternalServerError)."},
      {u".", u"X", u" (X)."},
      {u"Failed.", u"", u"Failed ()."},
      {u"", u"", u" ()."},
      {u"a.b", u"C", u"a.b (C)."},
      {u"Ends in a blank. ", u"C", u"Ends in a blank.  (C)."},
      {u"Größe überschritten.", u"ErrorQuotaExceeded", u"Größe überschritten (ErrorQuotaExceeded)."},
      {u"Notenschlüssel 𝄞.", u"Code𝄞", u"Notenschlüssel 𝄞 (Code𝄞)."},
      {u"x", u"Y", u"x (Y)."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(N(c.Msg) + " / " + N(c.Code));
    // The code form with an HTTP status: the status is kept in its own property and does not show
    // in the text.
    TRaised r = Catch([&] { return EEWSException(c.Msg, c.Code, 500); });
    EXPECT_EQ(r.Message, c.Expected);
    EXPECT_EQ(r.EWSErrorCode, c.Code);
    EXPECT_EQ(r.HTTPErrorCode, 500u);
    EXPECT_EQ(r.ClassName, u"EEWSException");
    // The format form composes the same text when the format has no placeholders.
    TRaised f = Catch([&] { return EEWSException(c.Msg, {}, c.Code); });
    // The empty argument list selects the format form. It takes no HTTP status, so that one reads
    // 0.
    EXPECT_EQ(f.Message, c.Expected);
    EXPECT_EQ(f.EWSErrorCode, c.Code);
    EXPECT_EQ(f.HTTPErrorCode, 0u);
  }
}

TEST(EEWSException, FormatFormsAndTheHTTPForms) {
  // The placeholder is filled and the format's own period moves behind the code. The id holds a
  // character beyond U+FFFF, which must come through whole.
  TRaised r = Catch([] { return EEWSException(u"Item %s was not found.", {String(u"AAMk𝄞=")}, u"ErrorItemNotFound"); });
  EXPECT_EQ(r.Message, u"Item AAMk𝄞= was not found (ErrorItemNotFound).");
  EXPECT_EQ(r.EWSErrorCode, u"ErrorItemNotFound");
  EXPECT_EQ(r.HTTPErrorCode, 0u);

  // Only a period is dropped: the exclamation mark stays in front of the code.
  r = Catch([] {
    return EEWSException(u"Failed to get the mailtips for %s!", {String(u"ann@example.com")}, u"ErrorMailTipsDisabled");
  });
  EXPECT_EQ(r.Message, u"Failed to get the mailtips for ann@example.com! (ErrorMailTipsDisabled).");

  // The period is the format's: one that an argument ends in stays.
  r = Catch([] { return EEWSException(u"%s", {String(u"Done.")}, u"C"); });
  // The period is therefore looked for in the format before the arguments go in. Trimming the
  // finished text instead would give "Done (C).".
  EXPECT_EQ(r.Message, u"Done. (C).");

  // With a number in place of a string code nothing is appended and the final period stays; the
  // status is found only in HTTPErrorCode.
  r = Catch([] { return EEWSException(u"The server answered %d (%s).", {500, String(u"Internal")}, 500u); });
  EXPECT_EQ(r.Message, u"The server answered 500 (Internal).");
  EXPECT_EQ(r.EWSErrorCode, u"");
  EXPECT_EQ(r.HTTPErrorCode, 500u);

  // Braced format arguments always make the format forms, whatever they hold.
  r = Catch([] { return EEWSException(u"%d items", {3}, 404u); });
  EXPECT_EQ(r.Message, u"3 items");
  EXPECT_EQ(r.HTTPErrorCode, 404u);
  // The status is a signed literal here and unsigned above; both must reach the same form.
  r = Catch([] { return EEWSException(u"Mailbox %s", {String(u"ann")}, 404); });
  EXPECT_EQ(r.Message, u"Mailbox ann");
  EXPECT_EQ(r.EWSErrorCode, u"");
  EXPECT_EQ(r.HTTPErrorCode, 404u);
  r = Catch([] { return EEWSException(u"%d items", {7}); });
  EXPECT_EQ(r.Message, u"7 items");
  EXPECT_EQ(r.HTTPErrorCode, 0u);

  // Plain text with a status and no arguments: the text keeps its period and the string code is
  // empty.
  r = Catch([] { return EEWSException(u"Not Found.", 404u); });
  EXPECT_EQ(r.Message, u"Not Found.");
  EXPECT_EQ(r.EWSErrorCode, u"");
  EXPECT_EQ(r.HTTPErrorCode, 404u);

  // The inherited forms: the text unchanged (formatted), no codes.
  r = Catch([] { return EEWSException(String(u"The specified TimezoneId is not valid!")); });
  EXPECT_EQ(r.Message, u"The specified TimezoneId is not valid!");
  EXPECT_EQ(r.EWSErrorCode, u"");
  EXPECT_EQ(r.HTTPErrorCode, 0u);
  r = Catch([] { return EEWSException(u"%d profiles.", {3}); });
  EXPECT_EQ(r.Message, u"3 profiles.");
  EXPECT_EQ(r.EWSErrorCode, u"");
  EXPECT_EQ(r.HTTPErrorCode, 0u);
  EXPECT_EQ(r.ClassName, u"EEWSException");

  // Raised by class reference, as registries raise.
  try {
    // The exception is built from its class reference and a message alone, so both codes must
    // still come out as empty and 0.
    RaiseClass(EEWSException::StaticClass(), u"By class.");
    // Reached only if no exception was raised; without it the test would pass with nothing
    // checked.
    FAIL() << "RaiseClass returned";
  } catch (const EEWSException& E) {
    EXPECT_EQ(E.Message(), u"By class.");
    EXPECT_EQ(E.EWSErrorCode(), u"");
    EXPECT_EQ(E.HTTPErrorCode(), 0u);
  }
}

// A server's response code is text: whatever it holds reaches the message as
// it is, and never fails as a format.
TEST(EEWSException, ACodeIsNeverAFormat) {
  // Placeholders, lone and doubled percent signs, indexed forms and braces: texts that would
  // change or raise an error if they went through the formatter.
  const std::vector<String> codes = {u"%s", u"%d", u"%", u"{0}", u"%0:s%1:d", u"100%", u"%*.*f", u"%%", u"%s𝄞%"};
  for (const String& code : codes) {
    SCOPED_TRACE(N(code));
    // For the code "%d" the message must be "Failed (%d).", with the sign still in it.
    TRaised r = Catch([&] { return EEWSException(u"Failed.", code, 0); });
    EXPECT_EQ(r.Message, u"Failed (" + code + u").");
    EXPECT_EQ(r.EWSErrorCode, code);
    // Here a real format runs as well, so the code has to be joined on after the formatting. Were
    // it part of the format, "%s" would ask for a second argument.
    r = Catch([&] { return EEWSException(u"Failed for %s.", {String(u"ann")}, code); });
    EXPECT_EQ(r.Message, u"Failed for ann (" + code + u").");
    EXPECT_EQ(r.EWSErrorCode, code);
    // An argument is not formatted again either.
    r = Catch([&] { return EEWSException(u"Failed for %s!", {code}, code); });
    EXPECT_EQ(r.Message, u"Failed for " + code + u"! (" + code + u").");
    // The forms without a string code keep a text that holds it.
    r = Catch([&] { return EEWSException(u"Code " + code, 400u); });
    EXPECT_EQ(r.Message, u"Code " + code);
    r = Catch([&] { return EEWSException(u"Code " + code); });
    EXPECT_EQ(r.Message, u"Code " + code);
    // As an argument the text is inserted once and not read again, with a status and, below,
    // without one.
    r = Catch([&] { return EEWSException(u"Code %s", {code}, 400u); });
    EXPECT_EQ(r.Message, u"Code " + code);
    r = Catch([&] { return EEWSException(u"Code %s", {code}); });
    EXPECT_EQ(r.Message, u"Code " + code);
  }
}

TEST(EwsCheckVersion, RaisesThePlainExceptionBelowTheRequiredVersion) {
  // The enumeration's type information supplies the names, so the expected messages follow the
  // declared values.
  const auto* et = static_cast<const TRttiEnumerationType*>(TypeInfo<TServerVersion>());
  const auto LCount = static_cast<int>(et->MaxValue()) + 1;
  // Stops the test when a version is added or removed, so that the count is looked at again. The
  // loops then cover 13 x 13 = 169 pairs, of which the 78 with a current version below the
  // required one must raise.
  ASSERT_EQ(LCount, 13);
  for (int req = 0; req < LCount; ++req) {
    for (int cur = 0; cur < LCount; ++cur) {
      const auto LReq = static_cast<TServerVersion>(req);
      const auto LCur = static_cast<TServerVersion>(cur);
      SCOPED_TRACE(N(et->GetNames()[req]) + " required, " + N(et->GetNames()[cur]) + " current");
      // Versions compare by their place in the enumeration, and an equal one is enough. The order
      // of the declared values is thus part of the rule.
      if (cur >= req) {
        EXPECT_NO_THROW(EwsCheckVersion(LReq, LCur, u"GetRoleMember"));
        continue;
      }
      try {
        EwsCheckVersion(LReq, LCur, u"GetRoleMember");
        ADD_FAILURE() << "no exception";
      } catch (const Exception& E) {
        // The handler would also take a derived class, so the exact class is compared.
        EXPECT_EQ(E.ClassType(), Exception::StaticClass());
        EXPECT_EQ(E.Message(), u"\"GetRoleMember\" is not supported by " + et->GetNames()[cur] +
                                   u". This feature requires Exchange " + et->GetNames()[req] + u"!");
      }
    }
  }
  EXPECT_NO_THROW(EwsCheckVersion(TServerVersion::Exchange2013_SP1, TServerVersion::Exchange2013_SP1, u"FirstName"));
  // The feature name is inserted as it is: "%s%d" appears unchanged between the quotes, and an
  // empty name leaves just the two quotes.
  const std::vector<String> features = {u"SetIsInline", u"Größe𝄞", u"%s%d", u""};
  for (const String& f : features) {
    try {
      // The required version comes first and the current one second; the message names them in the
      // opposite order.
      EwsCheckVersion(TServerVersion::Exchange2010, TServerVersion::Exchange2007_SP1, f);
      ADD_FAILURE() << "no exception";
    } catch (const EEWSException&) {
      // This handler has to stand before the one for Exception, which would otherwise catch the
      // derived class and hide the difference.
      ADD_FAILURE() << "an EEWSException";
    } catch (const Exception& E) {
      EXPECT_EQ(E.ClassName(), u"Exception");
      EXPECT_EQ(E.Message(),
                u"\"" + f + u"\" is not supported by Exchange2007_SP1. This feature requires Exchange Exchange2010!");
    }
  }
}

TEST(TItemId, AValueOfTwoTexts) {
  TItemId a = TItemId::Create(u"", u"");
  EXPECT_EQ(a.Id, u"");
  EXPECT_EQ(a.ChangeKey, u"");
  TItemId b = TItemId::Create(u"AAMkAD𝄞=", u"CQAAABYA");
  TItemId c;
  c = b;  // a copy, by value
  // Changing the source after the copy shows that c has its own texts. The comparisons below then
  // rest on content: c equals a newly made id and differs from b by its Id.
  b.Id = u"other";
  EXPECT_EQ(c.Id, u"AAMkAD𝄞=");
  EXPECT_EQ(c.ChangeKey, u"CQAAABYA");
  EXPECT_EQ(c, TItemId::Create(u"AAMkAD𝄞=", u"CQAAABYA"));
  EXPECT_NE(c, b);
}

// Used both to build the input and to compose the expected XML, so the two cannot drift apart.
constexpr char16_t cTypes[] = u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"";

// Assign from an id element as it came from the server, and the element's
// XML afterwards.
template <class T>
std::pair<TItemId, String> AssignFrom(const String& AElement, const String& AAttributes) {
  // Holds the document while the element object works on its root node.
  TIntf<IKvDOMDocument> d =
      KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(u"<t:" + AElement + u" " + cTypes + AAttributes + u"/>"));
  // T::StaticClass() decides what is created, which is what makes the cast down to T valid.
  T* e = static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), d->GetRootNode().get()));
  // Begins with old values in both fields, so a field that Assign failed to overwrite would show
  // up as "stale".
  TItemId r = TItemId::Create(u"stale", u"stale");
  r.Assign(e);
  // The XML is taken after Assign, because reading an id can itself add an attribute, and before
  // the element is freed.
  std::pair<TItemId, String> LResult{r, e->GetXML()};
  e->Free();
  return LResult;
}

TEST(TItemId, AssignFromAnItemOrFolderIdElement) {
  struct TCase {
    String Attributes;
    TItemId Expected;
    String XMLAfter;  // the attributes the element has afterwards
  };
  const std::vector<TCase> cases = {
      {u" Id=\"AAMkAD𝄞=\" ChangeKey=\"CQAAAB\"", TItemId::Create(u"AAMkAD𝄞=", u"CQAAAB"),
       u" Id=\"AAMkAD𝄞=\" ChangeKey=\"CQAAAB\""},
      {u" Id=\"AAMkAD\"", TItemId::Create(u"AAMkAD", u""), u" Id=\"AAMkAD\""},
      {u" Id=\"\" ChangeKey=\"\"", TItemId::Create(u"", u""), u" Id=\"\" ChangeKey=\"\""},
      // The required Id is added empty by the read; an absent ChangeKey is not.
      {u" ChangeKey=\"CQ\"", TItemId::Create(u"", u"CQ"), u" ChangeKey=\"CQ\" Id=\"\""},
      {u"", TItemId::Create(u"", u""), u" Id=\"\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(N(c.Attributes));
    // Both element kinds have to behave alike, so each row runs once for each.
    for (const String& name : {String(u"ItemId"), String(u"FolderId")}) {
      auto [id, xml] = name == u"ItemId" ? AssignFrom<TEwsItemId>(name, c.Attributes)
                                         : AssignFrom<TEwsFolderId>(name, c.Attributes);
      EXPECT_EQ(id, c.Expected) << N(name);
      // The document is written with a blank before "/>", though the input had none. An added Id
      // comes last: ChangeKey="CQ" alone ends as ChangeKey="CQ" Id="".
      EXPECT_EQ(xml, u"<t:" + name + u" " + cTypes + c.XMLAfter + u" />") << N(name);
    }
  }
  // A null element clears both texts and does not leave the old id standing. The casts give the
  // null pointer its element type, so that item and folder ids are each tried.
  TItemId none = TItemId::Create(u"x", u"y");
  none.Assign(static_cast<TEwsItemId*>(nullptr));
  EXPECT_EQ(none, TItemId::Create(u"", u""));
  none = TItemId::Create(u"x", u"y");
  none.Assign(static_cast<TEwsFolderId*>(nullptr));
  EXPECT_EQ(none, TItemId::Create(u"", u""));
}

}  // namespace
