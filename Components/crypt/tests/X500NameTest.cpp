// X.500 names as text, in CryptoAPI's syntax: to DER and back, in both RDN
// orders, with the DER compared to Python's for the same attributes.
#include <fstream>

#include "KvCertTestTools.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

struct TAttr {
  const char* Oid;
  char Type;  // P printable, I IA5, U UTF-8: the string type the text's characters call for
  const char* Value;  // UTF-8
};

struct TCase {
  const char16_t* Text;  // the canonical form, as CertNameToStr writes it
  std::vector<std::vector<TAttr>> Rdns;  // in text order
};

const TCase Cases[] = {
    {u"CN=Plain Name, O=Org, C=DE", {{{"2.5.4.3", 'P', "Plain Name"}}, {{"2.5.4.10", 'P', "Org"}}, {{"2.5.4.6", 'P', "DE"}}}},
    {u"CN=\"Comma, Inside\", O=\"Plus + Sign\"",
     {{{"2.5.4.3", 'P', "Comma, Inside"}}, {{"2.5.4.10", 'P', "Plus + Sign"}}}},
    {u"CN=\"  Leading blanks\", OU=\"Trailing \"",
     {{{"2.5.4.3", 'P', "  Leading blanks"}}, {{"2.5.4.11", 'P', "Trailing "}}}},
    {u"CN=\"Say \"\"hi\"\"\", L=\"a=b;c\"", {{{"2.5.4.3", 'U', "Say \"hi\""}}, {{"2.5.4.7", 'U', "a=b;c"}}}},
    {u"CN=J\u00fcrgen M\u00fcller, O=\u00dcn\u00efc\u00f6d\u00e9 \u20ac \U0001F511",
     {{{"2.5.4.3", 'U', "J\xc3\xbcrgen M\xc3\xbcller"}}, {{"2.5.4.10", 'U', "\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"}}}},
    {u"E=a@b.example, DC=example, DC=com",
     {{{"1.2.840.113549.1.9.1", 'I', "a@b.example"}}, {{"0.9.2342.19200300.100.1.25", 'P', "example"}},
      {{"0.9.2342.19200300.100.1.25", 'P', "com"}}}},
    {u"CN=A + OU=B, O=C", {{{"2.5.4.3", 'P', "A"}, {"2.5.4.11", 'P', "B"}}, {{"2.5.4.10", 'P', "C"}}}},
    {u"OID.1.2.3.4=value, CN=x", {{{"1.2.3.4", 'P', "value"}}, {{"2.5.4.3", 'P', "x"}}}},
    {u"CN=\"\"", {{{"2.5.4.3", 'P', ""}}}},
    {u"", {}},
};

// Python's DER for each case, with the RDNs in DER order.
std::vector<std::string> OracleDer(bool AReversed) {
  const std::string in = TestRoot() + "/names.txt";
  {
    std::ofstream f(in);
    for (const TCase& c : Cases) {
      std::vector<std::vector<TAttr>> rdns = c.Rdns;
      if (AReversed) std::reverse(rdns.begin(), rdns.end());
      std::string line;
      for (size_t r = 0; r < rdns.size(); ++r) {
        if (r) line += "|";
        for (size_t a = 0; a < rdns[r].size(); ++a) {
          if (a) line += ";";
          const TAttr& at = rdns[r][a];
          line += std::string(at.Oid) + ":" + at.Type + ":" +
                  Hex(reinterpret_cast<const Byte*>(at.Value), std::strlen(at.Value));
        }
      }
      f << line << "\n";
    }
  }
  std::string out;
  Shell("/usr/bin/python3 " KV_CRYPT_TESTS_DIR "/name_der_oracle.py < " + in, &out);
  return Split(out.substr(0, out.empty() ? 0 : out.size() - 1), '\n');
}

std::string NameDer(const String& AText, Cardinal AType) {
  TIntf<IKvMemoryBuffer> b = CertStrToName(X509_ASN_ENCODING, AText, AType);
  return Hex(static_cast<const Byte*>(b->GetBuffer()), b->GetSize());
}

String NameText(const std::string& AHexDer, Cardinal AType) {
  TKvBytes der = TKvBytes::Decode(AsciiToString(AHexDer), beHexEncoded);
  CERT_NAME_BLOB blob{der.GetSize(), der.GetBuffer()};
  return CertNameToStr(X509_ASN_ENCODING, &blob, AType);
}

}  // namespace

TEST(X500Names, RoundTripInBothOrdersAndMatchPythonsDer) {
  for (bool reverse : {false, true}) {
    const Cardinal type = CERT_X500_NAME_STR | (reverse ? CERT_NAME_STR_REVERSE_FLAG : 0);
    const std::vector<std::string> oracle = OracleDer(reverse);
    ASSERT_EQ(oracle.size(), std::size(Cases));
    for (size_t i = 0; i < std::size(Cases); ++i) {
      const TCase& c = Cases[i];
      SCOPED_TRACE(StringToUtf8(c.Text) + (reverse ? " reversed" : ""));
      const std::string der = NameDer(c.Text, type);
      EXPECT_EQ(der, oracle[i]);
      EXPECT_EQ(NameText(der, type), c.Text);
    }
  }
  // One encoding, read in the other order: the RDNs turn round.
  const std::string der = NameDer(u"CN=Plain Name, O=Org, C=DE", CERT_X500_NAME_STR);
  EXPECT_EQ(NameText(der, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG), u"C=DE, O=Org, CN=Plain Name");
}

TEST(X500Names, ParsingForms) {
  struct TRow {
    const char16_t* In;
    Cardinal Type;
    const char16_t* Out;
  };
  const TRow rows[] = {
      {u"  cn = spaced out  ;o=Semi", CERT_X500_NAME_STR, u"CN=spaced out, O=Semi"},  // keys in any case, blanks trimmed
      {u"CN=a;b, O=c", CERT_X500_NAME_STR | CERT_NAME_STR_COMMA_FLAG, u"CN=\"a;b\", O=c"},
      {u"CN=a,b; O=c", CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG, u"CN=\"a,b\"; O=c"},
      {u"CN=a+b", CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG, u"CN=\"a+b\""},  // one value, quoted on the way out
      {u"2.5.4.3=dotted", CERT_X500_NAME_STR, u"CN=dotted"},
      // A CR LF pair is one separator, also right after a quoted value.
      {u"CN=\"a\"\r\nO=b\r\n\r\nL=c", CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG, u"CN=a\r\nO=b\r\nL=c"},
      // A value ending in a tab keeps it: quoted on the way out.
      {u"CN=\"x\t\", O=\"\ty\"", CERT_X500_NAME_STR, u"CN=\"x\t\", O=\"\ty\""},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(StringToUtf8(r.In));
    EXPECT_EQ(NameText(NameDer(r.In, r.Type), r.Type), r.Out);
  }
  // The other string types of the same name.
  const std::string der = NameDer(u"CN=x, O=\"y, z\"", CERT_X500_NAME_STR);
  EXPECT_EQ(NameText(der, CERT_SIMPLE_NAME_STR), u"x, \"y, z\"");
  EXPECT_EQ(NameText(der, CERT_OID_NAME_STR), u"2.5.4.3=x, 2.5.4.10=\"y, z\"");
  EXPECT_EQ(NameText(der, CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG), u"CN=x, O=y, z");
  EXPECT_EQ(NameText(der, CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG), u"CN=x\r\nO=\"y, z\"");
}

TEST(X500Names, MalformedTextAndDerRaise) {
  for (const char16_t* bad : {u"CN", u"XX=unknown key", u"CN=\"open", u"CN=a,", u"=v", u"CN=\"a\"b", u"OID.1.x=1"}) {
    SCOPED_TRACE(StringToUtf8(bad));
    TRaised r = Catch([&] { CertStrToName(X509_ASN_ENCODING, bad, CERT_X500_NAME_STR); });
    EXPECT_EQ(r.ClassName, u"EKvCRYPT_INVALID_X500_STRING");
  }
  for (const char* hex : {"", "30", "3005", "310030", "300231"}) {
    SCOPED_TRACE(hex);
    TRaised r = Catch([&] { NameText(hex, CERT_X500_NAME_STR); });
    EXPECT_TRUE(r.Raised);
  }
}
