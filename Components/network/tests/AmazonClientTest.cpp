// The AWS client: requests built and signed offline and compared with
// botocore's SigV4Auth, AWS's published signing examples, and a signed
// exchange with a local Python peer that checks each signature with botocore.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "KvNetTestTools.h"
#include "KvPyPeer.h"
#include "uKvAmazonClient.h"
#include "uKvAmazonClient_Private.h"
#include "uKvClasses_StringStream.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

// Runs the client's signing steps by hand so that each can be compared by itself. PrepareRequest
// builds the request, a fixed date is added, CreateCanonicalRequest answers the lines and fills in
// the date and the signed header names, and CalculateStringToSign and SignRequest each take what
// the step before gave. Small helpers write the cases as JSON for Python scripts and read the
// answers back. The exchange with the peer goes through a subclass that replaces the endpoint, so
// the same signing code runs during sending. The domain is shared by the clients, and the test
// that changes it puts it back.
const char* cSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
const char* cKeyId = "AKIDEXAMPLE";

// Input: one JSON case a line; output: one JSON answer a line.
const char* cOracle = R"PY(
import sys, json
from botocore.auth import SigV4Auth, S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
for line in open(sys.argv[1], encoding="utf-8"):
    c = json.loads(line)
    creds = Credentials(c["keyid"], c["secret"])
    auth = (S3SigV4Auth if c["s3"] else SigV4Auth)(creds, c["service"], c["region"])
    req = AWSRequest(method=c["method"], url=c["url"], headers=c["headers"],
                     data=c["body"].encode("utf-8") if c["body"] is not None else None)
    req.context["timestamp"] = c["date"]
    auth._modify_request_before_signing(req)
    cr = auth.canonical_request(req)
    sts = auth.string_to_sign(req, cr)
    auth._inject_signature_to_request(req, auth.signature(sts, req))
    print(json.dumps({"cr": cr, "sts": sts, "auth": req.headers["Authorization"]}))
)PY";

// Escapes quote, backslash and newline, so a"b becomes "a\"b". Other control characters would pass
// through raw and break the JSON, so the cases must not hold them. UTF-8 bytes are copied as they
// are, since the script opens its input as UTF-8.
std::string Json(const std::string& S) {
  std::string R = "\"";
  for (unsigned char c : S) {
    if (c == '"' || c == '\\')
      R += '\\', R += char(c);
    else if (c == '\n')
      R += "\\n";
    else
      R += char(c);
  }
  return R + "\"";
}

// The value of a JSON string field of one line written by json.dumps.
std::string Field(const std::string& ALine, const std::string& AName) {
  // Relies on the blank json.dumps puts after the colon. The value starts after the name plus five
  // characters, two quotes, colon, blank and opening quote: for cr that is 7 past P.
  const size_t P = ALine.find("\"" + AName + "\": \"");
  // A marker instead of an empty text, so that the comparison fails and shows which field was
  // absent.
  if (P == std::string::npos) return "<missing " + AName + ">";
  std::string R;
  for (size_t i = P + AName.size() + 5; i < ALine.size() && ALine[i] != '"'; ++i) {
    if (ALine[i] == '\\' && i + 1 < ALine.size()) {
      ++i;
      R += ALine[i] == 'n' ? '\n' : ALine[i];
    } else {
      R += ALine[i];
    }
  }
  return R;
}

// Reads the queue of the request object, since a header has to be looked at before sending. The
// first match counts, whatever its case. An absent header and one with an empty value both answer
// an empty text.
String QueuedHeader(IKvHTTPRequest* ARequest, const String& AName) {
  auto* B = dynamic_cast<TKvHTTPRequestBase*>(ARequest);
  if (!B) return u"<no request base>";
  for (const TKvHTTPHeader& H : B->QueuedHeaders())
    if (SameText(H.Name, AName)) return H.Value;
  return String();
}

int CountLines(const String& AHeaderText, const std::string& APrefix) {
  int N = 0;
  // With position 0 rfind tests the start of the line and nothing further on. The comparison is
  // case-sensitive, unlike QueuedHeader.
  for (const std::string& L : KvNetTest::Lines(U8(AHeaderText)))
    if (L.rfind(APrefix, 0) == 0) ++N;
  return N;
}

// Owns the client and frees it when the test ends, so it must not be copied: two owners would free
// one client twice.
struct TAmazon {
  TKvAmazonClient* C = New<TKvAmazonClient>(nullptr);
  TAmazon(const char16_t* AService, const char16_t* ARegion) {
    C->SetService(AService);
    C->SetRegion(ARegion);
    C->SetAccessKeyID(U16(cKeyId));
    C->SetAccessKey(U16(cSecret));
  }
  ~TAmazon() { C->Free(); }
};

// A nil text leaves S nil, which reaches PrepareRequest as no body at all. An empty text would
// make a stream of length zero instead.
struct TStreamOwner {
  TKvStringStream* S = nullptr;
  explicit TStreamOwner(const char* AText) {
    if (!AText) return;
    // 65001 is the UTF-8 code page, so the stream holds the same bytes the script gets from
    // encode("utf-8"). With other bytes the payload hashes would differ.
    S = TKvStringStream::Create(65001, 256);
    S->Write(U16(AText));
    // Writing leaves the position at the end; reading has to start at the first byte.
    S->SetPosition(0);
  }
  ~TStreamOwner() {
    if (S) S->Free();
  }
};

// One row holds the arguments of PrepareRequest and what has to come out: the URL and the signed
// header names, lower-case, sorted and joined by semicolons.
struct TSignCase {
  const char* Name;
  const char16_t* Service;
  const char16_t* Region;
  TKvHTTPMethod Method;
  const char16_t* Target;
  const char16_t* Resource;
  TNameValueArray Params;
  const char* Body;  // nil: no body
  const char* URL;   // what PrepareRequest builds
  const char* SignedHeaders;
};

// For s3 the target is the bucket and becomes part of the host, or is the host itself when it is
// given in full; for other services it becomes the X-Amz-Target header, and an empty target gives
// none. The URL keeps the parameters in the order given, while signing sorts them by bytes: ab=2,
// a=x y, B=3, a=1 is signed as B=3&a=1&a=x%20y&ab=2.
const TSignCase cSignCases[] = {
    {"DynamoDBPutItem", u"dynamodb", u"us-east-1", httpPOST, u"PutItem", u"", {},
     R"({"TableName":"t","Item":{"k":{"S":"v"}}})", "https://dynamodb.us-east-1.amazonaws.com/",
     "host;x-amz-date;x-amz-target"},
    {"S3GetObjectWithBlank", u"s3", u"eu-west-1", httpGET, u"my-bucket", u"folder/file name.txt", {}, nullptr,
     "https://my-bucket.s3.eu-west-1.amazonaws.com/folder/file%20name.txt", "host;x-amz-content-sha256;x-amz-date"},
    {"S3PutObject", u"s3", u"eu-west-1", httpPUT, u"my-bucket", u"notes/ä ü.txt", {}, "some text",
     "https://my-bucket.s3.eu-west-1.amazonaws.com/notes/%C3%A4%20%C3%BC.txt",
     "host;x-amz-content-sha256;x-amz-date"},
    {"S3FullHostTarget", u"s3", u"us-east-1", httpGET, u"b.s3.us-east-1.amazonaws.com/", u"k", {}, nullptr,
     "https://b.s3.us-east-1.amazonaws.com/k", "host;x-amz-content-sha256;x-amz-date"},
    // Names that prefix one another, a value with a blank, an upper-case name.
    {"QueryOrder", u"sqs", u"us-west-2", httpGET, u"", u"", {{u"ab", u"2"}, {u"a", u"x y"}, {u"B", u"3"}, {u"a", u"1"}},
     nullptr, "https://sqs.us-west-2.amazonaws.com/?ab=2&a=x%20y&B=3&a=1", "host;x-amz-date"},
    {"QueryReservedCharacters", u"sqs", u"us-west-2", httpGET, u"", u"a b/q", {{u"k=1&", u"a+b/c~"}, {u"e", u""}},
     nullptr, "https://sqs.us-west-2.amazonaws.com/a%20b/q?k%3D1%26=a%2Bb%2Fc~&e=", "host;x-amz-date"},
    {"RekognitionDottedTarget", u"rekognition", u"eu-central-1", httpPOST, u"Other.DetectLabels", u"", {}, "{}",
     "https://rekognition.eu-central-1.amazonaws.com/", "host;x-amz-date;x-amz-target"},
};

class SignAgainstBotocore : public ::testing::TestWithParam<TSignCase> {};

TEST_P(SignAgainstBotocore, CanonicalRequestStringToSignAndAuthorization) {
  const TSignCase& K = GetParam();
  TAmazon A(K.Service, K.Region);
  TStreamOwner Body(K.Body);
  TIntf<IKvHTTPRequestEx> R = A.C->PrepareRequest(K.Method, K.Target, Body.S, K.Resource, K.Params, String());
  EXPECT_EQ(U8(R->GetURL()), K.URL);
  const String LDate = u"20150830T123600Z";
  // Has to be added before the canonical request is made, which signs this date and hands it back
  // in D. A fixed date makes the results repeatable.
  R->AddHeader(u"X-Amz-Date", LDate);
  String D, Signed;
  const TKvStringArray Lines = A.C->CreateCanonicalRequest(R.get(), D, Signed);
  EXPECT_EQ(D, LDate);
  EXPECT_EQ(U8(Signed), K.SignedHeaders);
  const String Sts = A.C->CalculateStringToSign(Lines, D);
  A.C->SignRequest(R.get(), D, Signed, Sts);
  std::string Canonical;
  // The lines are joined by newlines with none after the last, because the hash in the string to
  // sign covers exactly this text.
  for (size_t i = 0; i < Lines.size(); ++i) Canonical += (i ? "\n" : "") + U8(Lines[i]);

  // The oracle gets the headers that are to be signed, and works out the
  // payload hash of S3 itself.
  std::string Headers = "{";
  const String Target = QueuedHeader(R.get(), u"X-Amz-Target");
  // The oracle signs the value the client queued, so this comparison proves the signature but not
  // that the target itself is right.
  if (!Target.empty()) Headers += "\"X-Amz-Target\": " + Json(U8(Target));
  Headers += "}";
  const bool S3 = U8(K.Service) == "s3";
  if (!S3) {
    EXPECT_TRUE(QueuedHeader(R.get(), u"X-Amz-Content-SHA256").empty());
  }
  // The keys are those the script reads from c. A missing body is passed as null and not as an
  // empty text, matching the nil stream.
  const std::string In = "{\"keyid\": " + Json(cKeyId) + ", \"secret\": " + Json(cSecret) + ", \"s3\": " +
                         (S3 ? "true" : "false") + ", \"service\": " + Json(U8(K.Service)) + ", \"region\": " +
                         Json(U8(K.Region)) + ", \"method\": " + Json(U8(KvHTTPMethod[K.Method])) + ", \"url\": " +
                         Json(K.URL) + ", \"headers\": " + Headers + ", \"body\": " + (K.Body ? Json(K.Body) : "null") +
                         ", \"date\": " + Json(U8(LDate)) + "}\n";
  const std::string Out = KvNetTest::RunPython(cOracle, In);
  // Stops here with the script's output when Python failed; otherwise three comparisons with
  // missing fields would hide the cause.
  ASSERT_NE(Out.find("\"auth\""), std::string::npos) << Out;
  // Compared in the order they are made: the first that differs names the faulty step, as each
  // later value is computed from the earlier ones.
  EXPECT_EQ(Canonical, Field(Out, "cr"));
  EXPECT_EQ(U8(Sts), Field(Out, "sts"));
  EXPECT_EQ(U8(QueuedHeader(R.get(), u"Authorization")), Field(Out, "auth"));
  // An S3 request without a body still has to carry a payload hash, since that header is among the
  // signed ones.
  if (S3 && !K.Body) {
    EXPECT_EQ(U8(QueuedHeader(R.get(), u"X-Amz-Content-SHA256")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
  // The date given stays the only one.
  EXPECT_EQ(CountLines(R->GetRequestHeaderText(), "X-Amz-Date:"), 1);
}

// The row's name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(AmazonClient, SignAgainstBotocore, ::testing::ValuesIn(cSignCases),
                         [](const auto& I) { return std::string(I.param.Name); });

// Two digits a byte, high half first: 0xAF gives "af", and the 32 bytes give 64 characters in the
// lower case Python's hex() writes.
std::string HexOf(const std::array<unsigned char, 32>& K) {
  static const char d[] = "0123456789abcdef";
  std::string R;
  for (unsigned char c : K) R += d[c >> 4], R += d[c & 15];
  return R;
}

TEST(AmazonClient, SigningKeyOfTheDocumentationExample) {
  std::array<unsigned char, 32> K{};
  // The date is the day alone in eight digits, not the full time stamp, so one key fits the whole
  // day for that region and service.
  KvAWSSigningKey(U16(cSecret), u"20120215", u"us-east-1", u"iam", K);
  EXPECT_EQ(HexOf(K), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

// Secrets of several lengths and scripts: the key is the HMAC chain over
// "AWS4" and the secret's UTF-8, as Python's hmac computes it.
TEST(AmazonClient, SigningKeysOfOtherSecretsAgreeWithPython) {
  // The last secret has 100 + 4 bytes, with "AWS4" before it 108, over the 64 of SHA-256's block.
  // The emoji is four bytes in UTF-8 but two units in UTF-16, which tests the conversion of
  // surrogate pairs.
  const std::vector<std::string> Secrets = {
      "", "k", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "\xC3\xA9t\xC3\xA9-\xE5\xAF\x86\xE9\x92\xA5-\xF0\x9F\x98\x80",
      std::string(100, 'x') + "\xF0\x9F\x98\x80"};  // beyond HMAC's block: the key is hashed first
  std::string Input;
  for (const std::string& S : Secrets) {
    static const char d[] = "0123456789abcdef";
    // Sent as hex so that one secret stays one line whatever its bytes: "k" becomes 6b, and the
    // empty secret an empty line that fromhex turns into no bytes.
    for (const unsigned char c : S) Input += d[c >> 4], Input += d[c & 15];
    Input += '\n';
  }
  const char* Script = R"PY(
import sys, hmac, hashlib
def h(k, m): return hmac.new(k, m.encode(), hashlib.sha256).digest()
for line in open(sys.argv[1]):
    k = b"AWS4" + bytes.fromhex(line.strip())
    print(h(h(h(h(k, "20150830"), "eu-central-1"), "s3"), "aws4_request").hex())
)PY";
  const std::vector<std::string> Out = KvNetTest::Lines(KvNetTest::RunPython(Script, Input));
  // Guards the access to Out[I] below and catches a script that stopped halfway.
  ASSERT_EQ(Out.size(), Secrets.size());
  for (size_t I = 0; I < Secrets.size(); ++I) {
    std::array<unsigned char, 32> K{};
    KvAWSSigningKey(U16(Secrets[I]), u"20150830", u"eu-central-1", u"s3", K);
    EXPECT_EQ(HexOf(K), Out[I]) << I;
  }
}

// Cases of the Signature Version 4 test suite: service "service" at
// example.amazonaws.com, only host and x-amz-date signed.
TEST(AmazonClient, VanillaCasesOfTheTestSuite) {
  // Two expected values tell the steps apart: a wrong hash points to the canonical request, a
  // right hash with a wrong signature to the key or the final HMAC.
  struct TVanilla {
    TKvStringArray Params;
    const char* StringToSignHash;
    const char* Signature;
  };
  const TVanilla cCases[] = {
      {{}, "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {{u"Param1=value1"}, "1e24db194ed7d0eec2de28d7369675a243488e08526e8c1c73571282f7c517ab",
       "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
      {{u"Param2=value2", u"Param1=value1"}, "816cd5b414d056048ba4f7c5386d6e0533120fb1fcfa93762cf0fc39e2cf19e0",
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
  };
  for (const TVanilla& V : cCases) {
    TAmazon A(u"service", u"us-east-1");
    const TNameValueArray P = CreateParams(V.Params);
    // The last argument replaces the endpoint otherwise built from service and region, which would
    // give another host and so another signature. In the third case Param2 comes first in the URL
    // but is signed after Param1.
    TIntf<IKvHTTPRequestEx> R =
        A.C->PrepareRequest(httpGET, u"", nullptr, u"", P, u"https://example.amazonaws.com/");
    R->AddHeader(u"X-Amz-Date", u"20150830T123600Z");
    String D, Signed;
    const TKvStringArray Lines = A.C->CreateCanonicalRequest(R.get(), D, Signed);
    EXPECT_EQ(U8(Signed), "host;x-amz-date");
    const String Sts = A.C->CalculateStringToSign(Lines, D);
    // Four lines: algorithm, time stamp, scope and the hash of the canonical request. The day in
    // the scope is the first eight characters of the time stamp.
    EXPECT_EQ(U8(Sts), std::string("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n") +
                           V.StringToSignHash);
    A.C->SignRequest(R.get(), D, Signed, Sts);
    EXPECT_EQ(U8(QueuedHeader(R.get(), u"Authorization")),
              std::string("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                          "SignedHeaders=host;x-amz-date, Signature=") +
                  V.Signature);
  }
}

TEST(AmazonClient, CreateParamsSplitsAtTheFirstEqualsSign) {
  // In "b==2" the second sign belongs to the value. A text without a sign is a name with an empty
  // value, and even the empty text yields a pair, so five texts give five pairs in the same order.
  const TNameValueArray P = CreateParams({u"a=1", u"b==2", u"c", u"=v", u""});
  ASSERT_EQ(P.size(), 5u);
  const char* cWant[][2] = {{"a", "1"}, {"b", "=2"}, {"c", ""}, {"", "v"}, {"", ""}};
  for (size_t i = 0; i < P.size(); ++i) {
    EXPECT_EQ(U8(P[i].Name), cWant[i][0]);
    EXPECT_EQ(U8(P[i].Value), cWant[i][1]);
  }
}

TEST(AmazonClient, ServicePresetsIgnoreCaseButS3RequestsNeedTheExactName) {
  struct TPreset {
    const char16_t* Service;
    const char* Prefix;
    const char* ContentType;
  };
  const TPreset cPresets[] = {{u"DynamoDB", "DynamoDB_20120810", "application/x-amz-json-1.0"},
                              {u"REKOGNITION", "RekognitionService", "application/x-amz-json-1.1"},
                              {u"S3", "s3", "application/x-amz-json-1.0"},
                              {u"sqs", "mine", "text/mine"}};
  for (const TPreset& P : cPresets) {
    TAmazon A(u"rekognition", u"r");
    // The application's own values are set before the service, because a known service name
    // overwrites them. "sqs" has no preset here and leaves them as they were.
    A.C->SetTargetPrefix(u"mine");
    A.C->SetContentType(u"text/mine");
    A.C->SetService(P.Service);
    EXPECT_EQ(U8(A.C->TargetPrefix()), P.Prefix) << U8(P.Service);
    EXPECT_EQ(U8(A.C->ContentType()), P.ContentType) << U8(P.Service);
  }
  // "S3" in upper case: the regional endpoint, a target header, no hash.
  TAmazon A(u"S3", u"eu-west-1");
  TIntf<IKvHTTPRequestEx> R = A.C->PrepareRequest(httpGET, u"bucket", nullptr, u"k", {}, String());
  EXPECT_EQ(U8(R->GetURL()), "https://S3.eu-west-1.amazonaws.com/k");
  // The preset's prefix, a dot and the target. The target did not go into the host, as it does for
  // the lower-case name.
  EXPECT_EQ(U8(QueuedHeader(R.get(), u"X-Amz-Target")), "s3.bucket");
  EXPECT_TRUE(QueuedHeader(R.get(), u"X-Amz-Content-SHA256").empty());
  // PrepareRequest queues the cache headers itself, yet they are not among the signed names the
  // cases above expect.
  EXPECT_EQ(U8(QueuedHeader(R.get(), u"pragma")), "no-cache");
  EXPECT_EQ(U8(QueuedHeader(R.get(), u"Cache-control")), "no-cache, no-store");
}

TEST(AmazonClient, DomainIsASetting) {
  KvSetAmazonDomain(u"example.test");
  TAmazon A(u"dynamodb", u"r1");
  TIntf<IKvHTTPRequestEx> R = A.C->PrepareRequest(httpGET, u"", nullptr, u"", {}, String());
  // Put back before the check, as other tests expect this domain. R is not affected: its URL was
  // fixed when it was prepared.
  KvSetAmazonDomain(u"amazonaws.com");
  EXPECT_EQ(U8(R->GetURL()), "https://dynamodb.r1.example.test/");
}

// A client that tells the test of its end.
class TWatchedClient : public TKvWinHTTPClient {
 public:
  KV_CLASS(TWatchedClient, TKvWinHTTPClient, u"AmazonClientTest")
  TWatchedClient(TComponent* AOwner, bool* AFreed) : TKvWinHTTPClient(AOwner), FFreed(AFreed) {}
  // Writes through the pointer given to the constructor, so the flag has to outlive the client.
  ~TWatchedClient() override { *FFreed = true; }

 private:
  bool* FFreed;
};

TEST(AmazonClient, ClientComponentLifecycle) {
  TAmazon A(u"dynamodb", u"r");
  ASSERT_NE(dynamic_cast<TKvWinINetClient*>(A.C->HTTPClient()), nullptr);
  EXPECT_TRUE(static_cast<TKvWinINetClient*>(A.C->HTTPClient())->DisableCache);
  // The signature covers host and path, so a redirect followed by the transport itself would
  // arrive with a signature that no longer fits.
  EXPECT_EQ(static_cast<TKvWinINetClient*>(A.C->HTTPClient())->RedirectPolicy(), rdpNever);

  // A component without the client interface.
  TComponent* Plain = New<TComponent>(nullptr);
  try {
    A.C->SetHTTPClient(Plain);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()), "The provided HTTP Client does not support the IKvHTTPClient interface!");
  }
  // The refused component was not taken over, so the test still has to free it.
  Plain->Free();

  bool Freed = false;
  auto* Mine = New<TWatchedClient>(nullptr, &Freed);
  A.C->SetHTTPClient(Mine);
  EXPECT_EQ(A.C->HTTPClient(), Mine);
  // The test has set neither the protocols nor OnRequest on its client; both have to be in place
  // once the client is assigned.
  EXPECT_TRUE(Mine->Session()->SecureProtocols.Contains(sprotTLS1_2));
  EXPECT_TRUE(Mine->Session()->SecureProtocols.Contains(sprotTLS1_1));
  EXPECT_TRUE(Mine->OnRequest);
  // Assigning nil frees the client set before, as Freed shows, so a client handed over must not be
  // freed again through the old pointer.
  A.C->SetHTTPClient(nullptr);
  EXPECT_TRUE(Freed);
  EXPECT_EQ(A.C->HTTPClient(), nullptr);
  // HTTPClient stays nil until a client is needed; preparing a request then creates the default
  // one.
  TIntf<IKvHTTPRequestEx> R = A.C->PrepareRequest(httpGET, u"", nullptr, u"", {}, String());
  EXPECT_NE(dynamic_cast<TKvWinINetClient*>(A.C->HTTPClient()), nullptr);

  // A client freed by the application is forgotten.
  bool Freed2 = false;
  auto* Other = New<TWatchedClient>(nullptr, &Freed2);
  A.C->SetHTTPClient(Other);
  // Freed behind the component's back. It has to drop its pointer, or its next use of the client
  // would touch a dead object.
  Other->Free();
  EXPECT_EQ(A.C->HTTPClient(), nullptr);
  EXPECT_NE(A.C->TimeOuts(), nullptr);  // the default client again
  EXPECT_NE(dynamic_cast<TKvWinINetClient*>(A.C->HTTPClient()), nullptr);
}

// The peer checks each signature with botocore and answers with what it saw.
const char* cPeer = R"PY(
import http.server, socketserver, sys, threading, json
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
secret, keyid = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def handle_one(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        a = self.headers.get("Authorization", "")
        try:
            cred = a.split("Credential=")[1].split(",")[0].split("/")
            signed = a.split("SignedHeaders=")[1].split(",")[0].split(";")
            region, service = cred[2], cred[3]
            hdrs = {k: v for k, v in self.headers.items() if k.lower() in signed and k.lower() != "host"}
            hdrs["Host"] = self.headers["Host"]
            req = AWSRequest(method=self.command, url="http://" + self.headers["Host"] + self.path, headers=hdrs,
                             data=body or None)
            req.context["timestamp"] = self.headers["X-Amz-Date"]
            auth = SigV4Auth(Credentials(keyid, secret), service, region)
            cr = auth.canonical_request(req)
            sig = auth.signature(auth.string_to_sign(req, cr), req)
            ok = a.endswith("Signature=" + sig)
        except Exception as e:
            ok = False
        dates = len(self.headers.get_all("X-Amz-Date") or [])
        status = 200 if ok and dates == 1 else 403
        if self.path.startswith("/fail"): status = 400
        out = json.dumps({"path": self.path, "method": self.command, "body": body.decode("utf-8"),
                          "target": self.headers.get("X-Amz-Target", ""), "dates": dates,
                          "extra": self.headers.get("X-After", ""), "ok": ok}).encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_one
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
threading.Timer(60, lambda: s.shutdown()).start()
print(s.server_address[1])
s.serve_forever()
)PY";

// Every request of the families goes to the local peer.
class TLocalAmazon : public TKvAmazonClient {
 public:
  KV_CLASS(TLocalAmazon, TKvAmazonClient, u"AmazonClientTest")
  TLocalAmazon(TComponent* AOwner, String ABase) : TKvAmazonClient(AOwner), FBase(std::move(ABase)) {}
  // An empty location becomes the peer's address, while one that is given passes unchanged. The
  // replacement happens before signing, so the signed host is the one the peer receives.
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AMethod, const String& ATarget, TStream* ABody,
                                         const String& AResource, const TNameValueArray& AParams,
                                         const String& ARedirectLocation) override {
    return TKvAmazonClient::PrepareRequest(AMethod, ATarget, ABody, AResource, AParams,
                                           ARedirectLocation.empty() ? FBase : ARedirectLocation);
  }

 private:
  String FBase;
};

TEST(AmazonClient, SignedRequestsReachALocalPeer) {
  // The script binds to port 0, so the system picks a free port, and prints it for Port(). It
  // shuts down after 60 seconds, which limits the whole exchange below.
  KvNetTest::TPyPeer Peer(cPeer, {cSecret, cKeyId});
  ASSERT_TRUE(Peer.Ready());
  auto* A = New<TLocalAmazon>(nullptr, U16("http://127.0.0.1:" + std::to_string(Peer.Port()) + "/"));
  // Frees the client also when the test leaves early through an exception.
  std::unique_ptr<TLocalAmazon, void (*)(TLocalAmazon*)> Hold(A, [](TLocalAmazon* a) { a->Free(); });
  A->SetService(u"dynamodb");
  A->SetRegion(u"us-east-1");
  A->SetAccessKeyID(U16(cKeyId));
  A->SetAccessKey(U16(cSecret));
  // Headers the application adds in its own event are sent unsigned.
  int Events = 0;
  // The peer rebuilds the signature from the headers named in SignedHeaders, so this one does not
  // disturb it and comes back as "extra".
  A->OnRequest = [&](TObject*, IKvHTTPRequest* R) {
    ++Events;
    R->AddHeader(u"X-After", u"late");
  };

  std::string Got = U8(A->Execute(u"PutItem", httpPOST, u"{\"TableName\":\"t\"}"));
  EXPECT_NE(Got.find("\"ok\": true"), std::string::npos) << Got;
  EXPECT_NE(Got.find("\"target\": \"DynamoDB_20120810.PutItem\""), std::string::npos) << Got;
  // The peer returns the body as a JSON string inside its JSON answer, so the quotes in it arrive
  // escaped once more.
  EXPECT_NE(Got.find("\"body\": \"{\\\"TableName\\\":\\\"t\\\"}\""), std::string::npos) << Got;
  EXPECT_NE(Got.find("\"extra\": \"late\""), std::string::npos) << Got;

  // The path shows the parameters as sent, in the order given, while the signature was made over
  // the sorted ones; "ok" proves that both sides sorted alike.
  Got = U8(A->Get(u"a b/c", TKvStringArray{u"ab=2", u"a=x y", u"B=3"}));
  EXPECT_NE(Got.find("\"ok\": true"), std::string::npos) << Got;
  EXPECT_NE(Got.find("\"path\": \"/a%20b/c?ab=2&a=x%20y&B=3\""), std::string::npos) << Got;

  TKvStringStream* Data = TKvStringStream::Create(65001, 64);
  EXPECT_GT(A->Get(u"t", u"r", Data), 10);
  EXPECT_NE(U8(Data->DataString()).find("\"ok\": true"), std::string::npos);
  Data->Free();

  // Its answer is not looked at, but the request counts towards Events below.
  A->Delete(u"", u"item", TKvStringArray{u"id=1"});

  // A date the application gives is signed and sent once.
  TIntf<IKvHTTPRequestEx> R = A->PrepareRequest(httpPUT, u"", nullptr, u"dated", {}, String());
  // Added after PrepareRequest and still accepted, so signing takes place during sending. The peer
  // answers 200 when the signature fits and there is exactly one date; it does not compare the
  // date with its clock.
  R->AddHeader(u"X-Amz-Date", u"20200101T000000Z");
  TIntf<IKvHTTPResponse> Resp = R->SendRequest();
  EXPECT_EQ(Resp->GetStatus().StatusCode, 200);
  Got = U8(Resp->GetResponse());
  EXPECT_NE(Got.find("\"dates\": 1"), std::string::npos) << Got;

  // The peer answers 400 for paths beginning with /fail, even with a right signature, so what is
  // tested is the exception for an error status.
  EXPECT_THROW(A->Get(u"fail"), EKvHTTPException);
  // One event a request: Execute, two Gets, Delete, the dated PUT and the Get that failed.
  EXPECT_EQ(Events, 6);

  // The other transport sends what its request event adds as well.
  A->SetHTTPClient(New<TKvWinHTTPClient>(nullptr));
  // The handler belongs to the Amazon client and not to the transport, so it still works after the
  // transport was exchanged.
  Got = U8(A->Execute(u"GetItem", httpPOST, u"{}"));
  EXPECT_NE(Got.find("\"ok\": true"), std::string::npos) << Got;
  EXPECT_NE(Got.find("\"extra\": \"late\""), std::string::npos) << Got;
}

}  // namespace
