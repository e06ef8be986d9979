// Distinguished names: parsing, the escaped text form, equality and the
// shared list; openssl and python3-cryptography as oracles for the text.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "uKvClasses.h"

using namespace Korvane;

namespace {

using Rdns = std::vector<std::pair<String, String>>;

Rdns RdnsOf(const TKvDN& dn) {
  Rdns r;
  for (Integer i = 0; i < dn.Count(); ++i) r.emplace_back(dn.GetName(i), dn.GetValue(i));
  return r;
}

std::string Hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

std::string Unhex(const std::string& s) {
  std::string r;
  for (size_t i = 0; i + 1 < s.size(); i += 2) r += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return r;
}

}  // namespace

TEST(KvDN, ParsesByItsRules) {
  struct Case {
    const char16_t* Text;
    Rdns Want;
  };
  const Case cases[] = {
      {u"CN=abc def,O=xyz", {{u"CN", u"abc def"}, {u"O", u"xyz"}}},
      {u"CN=abc\\, def", {{u"CN", u"abc, def"}}},
      {u"O=\"a, b\"", {{u"O", u"a, b"}}},
      {u"CN=\\41\\0A", {{u"CN", u"A\n"}}},
      {u"CN=a\\\\,O=b", {{u"CN", u"a\\"}, {u"O", u"b"}}},
      // A zero or a pair that is not hex stays as written.
      {u"CN=\\00x\\zz", {{u"CN", u"00xzz"}}},
      {u"CN=\\C3\\A9", {{u"CN", u"\u00C3\u00A9"}}},
      // Values keep their spaces before a comma; names are trimmed.
      {u"CN=a ,  O = b", {{u"CN", u"a "}, {u"O", u"b"}}},
      {u"CN==x", {{u"CN", u"x"}}},
      {u"CN=a\"b\"c", {{u"CN", u"abc"}}},
      {u"CN", {{u"CN", u""}}},
      {u"CN=a,,,O=b,", {{u"CN", u"a"}, {u"O", u"b"}}},
      {u"CN=x\\", {{u"CN", u"x"}}},
      {u"CN=\\4", {{u"CN", u"4"}}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    TKvDN dn(c.Text);
    EXPECT_EQ(RdnsOf(dn), c.Want) << StringToUtf8(c.Text);
    EXPECT_EQ(dn.ParseDN(c.Text), static_cast<Integer>(c.Want.size()));
  }
}

TEST(KvDN, TextFormEscapesWhatParsingNeeds) {
  struct Case {
    Rdns Names;
    const char16_t* Want;
  };
  const Case cases[] = {
      {{{u"CN", u"abc def"}, {u"O", u"xyz"}}, u"CN=abc def,O=xyz"},
      {{{u"CN", u"abc, def"}}, u"CN=abc\\, def"},
      {{{u"CN", u"a\nb\rc"}}, u"CN=a\\0Ab\\0Dc"},
      {{{u"CN", u"ab "}}, u"CN=ab\\ "},
      {{{u"CN", u"a  b  "}}, u"CN=a  b\\ \\ "},
      {{{u"CN", u"# #x#"}}, u"CN=\\#\\ \\#x#"},
      {{{u"CN", u"\"+,/;<=>\\"}}, u"CN=\\\"\\+\\,\\/\\;\\<\\=\\>\\\\"},
      {{{u"CN", u""}}, u"CN="},
  };
  for (const Case& c : cases) {
    TKvDN dn;
    for (auto& [n, v] : c.Names) dn.Add(n, v);
    String text = dn;
    EXPECT_EQ(text, String(c.Want));
    EXPECT_EQ(RdnsOf(TKvDN(text)), c.Names) << StringToUtf8(text);
  }
}

TEST(KvDN, EqualityIgnoresOrderAndCase) {
  EXPECT_TRUE(TKvDN(u"CN=a,O=b") == TKvDN(u"o=B,cn=A"));
  EXPECT_FALSE(TKvDN(u"CN=a,O=b") == TKvDN(u"CN=a,O=b,C=c"));
  EXPECT_FALSE(TKvDN(u"CN=a,CN=a") == TKvDN(u"CN=a,CN=b"));
  EXPECT_FALSE(TKvDN(u"CN=a,CN=b") == TKvDN(u"CN=a,CN=a"));
  EXPECT_TRUE(TKvDN() == TKvDN::GetEmpty());
  EXPECT_TRUE(TKvDN(u"CN=a") != TKvDN(u"CN=b"));
}

TEST(KvDN, CopiesShareTheListUntilOneChangesItsShape) {
  TKvDN a(u"CN=x,DC=alpha,DC=beta");
  TKvDN b = a;
  b.SetValue(0, u"shared");
  EXPECT_EQ(a.GetValue(0), u"shared");
  TKvDN c = a + TKvRDN(u"C", u"de");
  EXPECT_EQ(c.Count(), 4);
  EXPECT_EQ(a.Count(), 3);
  b.Add(u"O", u"own");
  b.SetValue(0, u"b only");
  EXPECT_EQ(a.GetValue(0), u"shared");
  TKvDN d = a;
  EXPECT_EQ(d.Delete(0), 2);
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(d.GetValueFromName(u"dc"), u"alpha.beta");
  EXPECT_EQ(d.ValuesFromName(u"DC", u'|'), u"alpha|beta");
  EXPECT_EQ(d.GetValueFromName(u"CN"), u"");
  EXPECT_EQ(d.Text(u"; "), u"DC=alpha; DC=beta");
  TKvDN e = a;
  e.ParseDN(u"CN=new");
  EXPECT_EQ(a.GetValue(0), u"shared");
  EXPECT_THROW(a.GetName(3), EArgumentOutOfRangeException);
  EXPECT_THROW(a.SetValue(-1, u"x"), EArgumentOutOfRangeException);
  EXPECT_THROW(TKvDN().Delete(0), EArgumentOutOfRangeException);
}

TEST(KvDN, SavesAndLoadsNameValueLines) {
  TStringList* lines = New<TStringList>();
  lines->Add(u"CN = x");
  lines->Add(u"O=y");
  TKvDN dn(lines);
  EXPECT_EQ(RdnsOf(dn), (Rdns{{u"CN", u"x"}, {u"O", u"y"}}));
  lines->Clear();
  TKvDN(u"CN=a\\,b,O=c").Save(lines);
  EXPECT_EQ(lines->Text(), u"CN=a,b\r\nO=c\r\n");
  lines->Free();
}

// Subjects of generated certificates, read back from openssl's RFC 2253 text
// (which lists the certificate's names last first, so the certificates hold
// them in reverse of the text order); our text form read by
// python3-cryptography gives the same values, except where it refuses "\/".
TEST(KvDN, AgreesWithOpensslAndPythonCryptography) {
  const std::vector<Rdns> subjects = {
      {{u"CN", u"plain name"}, {u"O", u"Example"}, {u"C", u"DE"}},
      {{u"CN", u"Doe, John"}, {u"O", u"a+b"}},
      {{u"CN", u"say \"hi\""}, {u"OU", u"back\\slash"}},
      {{u"CN", u"<tag>"}, {u"O", u"semi;colon"}},
      {{u"CN", u"#hash"}, {u"O", u"  two leading"}},
      {{u"CN", u"trailing  "}, {u"O", u"in  side"}},
      {{u"CN", u"caf\u00E9 \u65E5\u672C"}, {u"L", u"M\u00FCnchen"}},
      {{u"CN", u"a=b"}, {u"O", u"x#y"}},
      {{u"CN", u"with/slash"}, {u"DC", u"example"}, {u"DC", u"com"}},
  };
  char tmpl[] = "/tmp/kv-dn-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  {
    std::ofstream in(dir / "in.txt");
    for (const Rdns& s : subjects) {
      in << "S\n";
      for (auto& [n, v] : s) in << "A " << StringToUtf8(n) << " " << Hex(StringToUtf8(v)) << "\n";
      TKvDN dn;
      for (auto& [n, v] : s) dn.Add(n, v);
      in << "R " << Hex(StringToUtf8(dn.ToString())) << "\n";
    }
  }
  {
    std::ofstream py(dir / "oracle.py");
    py << R"PY(
import datetime, subprocess, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
OIDS = {"CN": NameOID.COMMON_NAME, "O": NameOID.ORGANIZATION_NAME, "OU": NameOID.ORGANIZATIONAL_UNIT_NAME,
        "C": NameOID.COUNTRY_NAME, "L": NameOID.LOCALITY_NAME, "DC": NameOID.DOMAIN_COMPONENT}
SHORT = {v: k for k, v in OIDS.items()}
key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime(2026, 1, 1)
d = sys.argv[1]
subjects, current = [], None
for line in open(d + "/in.txt"):
    f = line.split()
    if f[0] == "S":
        current = {"attrs": []}
        subjects.append(current)
    elif f[0] == "A":
        current["attrs"].append((f[1], bytes.fromhex(f[2]).decode()))
    else:
        current["ours"] = bytes.fromhex(f[1]).decode()
for i, s in enumerate(subjects):
    # The certificate holds the names in reverse of the text order.
    name = x509.Name([x509.NameAttribute(OIDS[n], v) for n, v in reversed(s["attrs"])])
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(i + 1).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
            .sign(key, hashes.SHA256()))
    path = "%s/c%d.pem" % (d, i)
    open(path, "wb").write(cert.public_bytes(serialization.Encoding.PEM))
    out = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb", "-in", path],
                         check=True, capture_output=True).stdout.decode().strip()
    assert out.startswith("subject=")
    print("O", out[len("subject="):].encode().hex())
    try:
        back = x509.Name.from_rfc4514_string(s["ours"])
        print("P", " ".join("%s:%s" % (SHORT[a.oid], a.value.encode().hex()) for a in reversed(list(back))))
    except ValueError:
        print("X")
)PY";
  }
  std::string cmd = "/usr/bin/python3 " + (dir / "oracle.py").string() + " " + dir.string();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << out;
  std::filesystem::remove_all(dir);

  std::istringstream lines(out);
  for (const Rdns& s : subjects) {
    std::string kind, hex;
    ASSERT_TRUE(lines >> kind >> hex);
    ASSERT_EQ(kind, "O");
    String openssl = Utf8ToString(Unhex(hex));
    EXPECT_EQ(RdnsOf(TKvDN(openssl)), s) << StringToUtf8(openssl);

    std::string line;
    std::getline(lines >> std::ws, line);
    bool slash = false;
    for (auto& rdn : s) slash |= rdn.second.find(u'/') != String::npos;
    if (slash) {
      EXPECT_EQ(line, "X");
      continue;
    }
    ASSERT_EQ(line.substr(0, 1), "P") << line;
    Rdns back;
    std::istringstream fields(line.substr(1));
    for (std::string f; fields >> f;) {
      size_t colon = f.find(':');
      back.emplace_back(Utf8ToString(f.substr(0, colon)), Utf8ToString(Unhex(f.substr(colon + 1))));
    }
    EXPECT_EQ(back, s) << line;
  }
}
