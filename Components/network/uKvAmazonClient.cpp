/*
 * Builds HTTP requests to AWS endpoints from a service, region and target, and signs them through
 * a callback that the HTTP client runs before sending. The public Get, Delete and Execute forms
 * funnel into Send, which prepares the request, sends it and checks the response. During sending,
 * BeforeSendRequest builds the canonical request, hashes it into the string to sign and adds the
 * Authorization header. Region, service and keys are read at that moment, so they must be set
 * before a request goes out and stay unchanged until it has. The HTTP client is made on first need
 * unless the application supplies one.
 */
#include "uKvAmazonClient.h"

#include "uKvAmazonClient_Private.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "uKvClasses_StringStream.h"
#include "uKvDateTimeUtils.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

namespace Korvane {

namespace {

const char16_t SNoHTTPClientIntf[] = u"The provided HTTP Client does not support the IKvHTTPClient interface!";
// SHA-256 of zero bytes, which stands in for the body hash when a request has no stream.
const char cEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Guards the domain text, which all clients in the process share. The text is a function-local
// static, so it exists at first use whatever the order of static initialisation.
std::mutex GDomainLock;
String& Domain() {
  static String LDomain = u"amazonaws.com";
  return LDomain;
}

// Lower-case hex, high half of the byte first: 0x3C gives "3c". The case matters, because these
// digits become part of the text that is hashed and signed.
String Hex(const unsigned char* AData, size_t ALen) {
  static const char cDigits[] = "0123456789abcdef";
  String LText;
  LText.reserve(ALen * 2);
  for (size_t i = 0; i < ALen; ++i) {
    LText += Char(cDigits[AData[i] >> 4]);
    LText += Char(cDigits[AData[i] & 15]);
  }
  return LText;
}

String Sha256Hex(std::string_view AData) {
  unsigned char D[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(AData.data()), AData.size(), D);
  return Hex(D, sizeof D);
}

// The stream from its start, in blocks of 4096 bytes; left at position 0.
String StreamSha256Hex(TStream* AStream) {
  // The array ends in a NUL that is not part of the hash, hence the - 1.
  if (!AStream) return String(cEmptyHash, cEmptyHash + sizeof cEmptyHash - 1);
  // The smart pointer frees the context also when Read or the throw below leaves the function
  // early.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> Ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!Ctx || EVP_DigestInit_ex(Ctx.get(), EVP_sha256(), nullptr) != 1) throw Exception(u"SHA-256 is not available");
  // The hash must cover the whole body, wherever the caller left the position. The second
  // SetPosition matters as much: without it the stream would stand at its end when the body is
  // read for sending.
  AStream->SetPosition(0);
  unsigned char B[4096];
  for (Int64 N; (N = AStream->Read(B, sizeof B)) > 0;) EVP_DigestUpdate(Ctx.get(), B, size_t(N));
  AStream->SetPosition(0);
  unsigned char D[SHA256_DIGEST_LENGTH];
  unsigned int L = 0;
  EVP_DigestFinal_ex(Ctx.get(), D, &L);
  return Hex(D, L);
}

// AOut must have room for the 32 bytes of an HMAC-SHA256 result. The key may be binary, so its
// length is passed and no terminator is looked for.
void Hmac(const unsigned char* AKey, size_t AKeyLen, std::string_view AData, unsigned char* AOut) {
  unsigned int L = 0;
  if (!HMAC(EVP_sha256(), AKey, int(AKeyLen), reinterpret_cast<const unsigned char*>(AData.data()), AData.size(),
            AOut, &L))
    throw Exception(u"HMAC-SHA256 is not available");
}

// The day part of a timestamp: "20120215T101500Z" gives "20120215". A text without "T" is taken to
// be a day already and comes back whole.
String DateStamp(const String& ADate) {
  const size_t T = ADate.find(u'T');
  return T == String::npos ? ADate : ADate.substr(0, T);
}

// Keeps the last two decimal digits, with a leading zero: 7 gives "07". AmzNow passes the year in
// two halves for this reason, 2012 as 20 and 12.
String TwoDigits(Word AValue) { return String{Char(u'0' + AValue / 10 % 10), Char(u'0' + AValue % 10)}; }

// The current time in UTC in the compact form of X-Amz-Date: 5 February 2012, 09:03:07 gives
// "20120205T090307Z". Milliseconds are dropped. DateStamp relies on the "T" between day and time.
String AmzNow() {
  const TDateTime LNow = KvLocalToUTC(Now());
  Word Y, M, D, H, N, S, MS;
  DecodeDate(LNow, Y, M, D);
  DecodeTime(LNow, H, N, S, MS);
  return TwoDigits(Word(Y / 100)) + TwoDigits(Word(Y % 100)) + TwoDigits(M) + TwoDigits(D) + u"T" + TwoDigits(H) +
         TwoDigits(N) + TwoDigits(S) + u"Z";
}

}  // namespace

// Returns a copy made under the lock; a reference would let the caller read the text while another
// thread replaces it.
String KvAmazonDomain() {
  std::lock_guard<std::mutex> L(GDomainLock);
  return Domain();
}

// Takes effect with the next PrepareRequest; a request already prepared keeps the host in its URL.
void KvSetAmazonDomain(const String& AValue) {
  std::lock_guard<std::mutex> L(GDomainLock);
  Domain() = AValue;
}

// Works on UTF-8 bytes, not on characters: "é" is the two bytes C3 A9 and gives "%C3%A9", and a
// space gives "%20", not "+". The loop variable is unsigned so that bytes from 0x80 up index the
// digit table correctly.
String KvAWSEncode(const String& AText, bool AKeepSlash) {
  static const char cDigits[] = "0123456789ABCDEF";
  const std::string LBytes = StringToUtf8(AText);
  String LText;
  LText.reserve(LBytes.size());
  for (unsigned char c : LBytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (AKeepSlash && c == '/')) {
      LText += Char(c);
    } else {
      LText += u'%';
      LText += Char(cDigits[c >> 4]);
      LText += Char(cDigits[c & 15]);
    }
  }
  return LText;
}

// Order and duplicates are kept. Only the first "=" splits, so "q=a=b" gives the name "q" and the
// value "a=b".
TNameValueArray CreateParams(const TKvStringArray& AParams) {
  TNameValueArray LResult;
  LResult.reserve(AParams.size());
  for (const String& P : AParams) {
    const size_t E = P.find(u'=');
    if (E == String::npos)
      LResult.push_back({P, String()});
    else
      LResult.push_back({P.substr(0, E), P.substr(E + 1)});
  }
  return LResult;
}

// ---------------------------------------------------------------------------

TKvAmazonClient::TKvAmazonClient(TComponent* AOwner) : TComponent(AOwner) { CheckClient(); }

// The client goes first, because its request handler captures this object. The secret is
// overwritten explicitly, since a string's own destructor releases its memory without clearing it.
TKvAmazonClient::~TKvAmazonClient() {
  SetHTTPClient(nullptr);
  KvWipeString(FAccessKey);
}

// The old secret is wiped before the assignment, which may release the old buffer or overwrite
// just a part of it.
void TKvAmazonClient::SetAccessKey(const String& AValue) {
  KvWipeString(FAccessKey);
  FAccessKey = AValue;
}

// Takes over a new client or, with null, frees the current one. The null branch does not look at
// FOwnsClient, so a client the application supplied is freed as well, also when the destructor
// comes this way.
void TKvAmazonClient::SetHTTPClient(TComponent* AValue) {
  if (AValue) {
    // The interface reference is let go while its object still exists; the previous client may be
    // freed further down.
    FHTTPClient = nullptr;
    TIntf<IKvHTTPClient> LIntf;
    if (!Supports(AValue, LIntf)) throw Exception(SNoHTTPClientIntf);
    if (FHTTPClientObj && FHTTPClientObj != AValue) {
      // Our own default client would be lost: it goes; one of the
      // application's stays with the application.
      TComponent* LPrevious = FHTTPClientObj;
      // Cleared before Free, so that Notification no longer recognises the old client and leaves
      // the fields alone during the swap.
      FHTTPClientObj = nullptr;
      LPrevious->RemoveFreeNotification(this);
      if (FOwnsClient) LPrevious->Free();
    }
    // A client passed in counts as the application's. CheckClient sets the flag to true afterwards
    // for the one it made itself.
    FOwnsClient = false;
    // Asks to be told when the client is destroyed elsewhere; Notification then drops the
    // pointers, which would otherwise dangle.
    AValue->FreeNotification(this);
    FHTTPClientObj = AValue;
    FHTTPClient = LIntf;
    // Signing hangs on this handler: without it requests would go out with no Authorization
    // header.
    FHTTPClient->SetOnRequest([this](TObject* S, IKvHTTPRequest* R) { BeforeSendRequest(S, R); });
  } else if (FHTTPClientObj) {
    if (FHTTPClient) FHTTPClient->SetOnRequest(nullptr);
    FHTTPClient = nullptr;
    // Notification clears the field when the component goes.
    FHTTPClientObj->Free();
    FHTTPClientObj = nullptr;
    FOwnsClient = false;
  }
  // After the null branch the cast gets a null pointer and yields null, so nothing is configured
  // then.
  if (auto* LWinHTTP = dynamic_cast<TKvWinHTTPClient*>(FHTTPClientObj))
    LWinHTTP->Session()->SecureProtocols = TWinHTTPSecureProtocols{sprotTLS1_1, sprotTLS1_2};
}

// Makes a default client when there is none and does nothing otherwise. The settings at the end
// apply to that default client; one supplied by the application keeps its own.
void TKvAmazonClient::CheckClient() {
  if (FHTTPClient) return;
  auto* LClient = New<TKvWinINetClient>(nullptr);
  try {
    SetHTTPClient(LClient);
    // Must follow SetHTTPClient, which resets the flag to false.
    FOwnsClient = true;
  } catch (...) {
    LClient->Free();
    throw;
  }
  LClient->DisableCache = true;
  // The signature covers host, path and query, so one made for the first URL does not fit a
  // redirect target. PrepareRequest takes ARedirectLocation to build a request for the new
  // address.
  LClient->SetRedirectPolicy(rdpNever);
}

// The pointer is borrowed: it stays usable until the client is replaced or destroyed, so fetch it
// anew rather than store it.
IKvHTTPClient* TKvAmazonClient::Client() {
  CheckClient();
  return FHTTPClient.get();
}

// Also reached from the Free in SetHTTPClient. Once the fields are empty, the next CheckClient
// makes a new default client.
void TKvAmazonClient::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FHTTPClientObj) {
    // The component is half destroyed: its interface is dropped, not released.
    FHTTPClient.Detach();
    FHTTPClientObj = nullptr;
    FOwnsClient = false;
  }
}

// Any other service name leaves the target prefix and the content type as they were. Call this
// before SetTargetPrefix and SetContentType, or a preset overwrites what they stored.
void TKvAmazonClient::SetService(const String& AValue) {
  FService = AValue;
  if (SameText(AValue, u"dynamodb")) {
    FTargetPrefix = u"DynamoDB_20120810";
    FContentType = u"application/x-amz-json-1.0";
  } else if (SameText(AValue, u"rekognition")) {
    FTargetPrefix = u"RekognitionService";
    FContentType = u"application/x-amz-json-1.1";
  } else if (SameText(AValue, u"s3")) {
    FTargetPrefix = u"s3";
    FContentType = u"application/x-amz-json-1.0";
  }
}

// These accessors go through Client(), so even reading a property can create the default client.
// Settings live in the client and do not move to another one given to SetHTTPClient; choose the
// client first, then configure it.
TKvHTTPCookieHandling TKvAmazonClient::CookieHandling() { return Client()->GetCookieHandling(); }
void TKvAmazonClient::SetCookieHandling(TKvHTTPCookieHandling AValue) { Client()->SetCookieHandling(AValue); }
TKvHTTPSecurityFlags TKvAmazonClient::SecurityFlags() { return Client()->GetSecurityFlags(); }
void TKvAmazonClient::SetSecurityFlags(TKvHTTPSecurityFlags AValue) { Client()->SetSecurityFlags(AValue); }
TKvCredentials* TKvAmazonClient::ProxyCredentials() { return Client()->GetProxyCredentials(); }
void TKvAmazonClient::SetProxyCredentials(TKvCredentials* AValue) { Client()->SetProxyCredentials(AValue); }
TKvHTTPTimeOuts* TKvAmazonClient::TimeOuts() { return Client()->GetTimeOuts(); }
void TKvAmazonClient::SetTimeOuts(TKvHTTPTimeOuts* AValue) { Client()->SetTimeOuts(AValue); }
TKvHTTPProgress TKvAmazonClient::OnProgress() { return Client()->GetOnProgress(); }
void TKvAmazonClient::SetOnProgress(TKvHTTPProgress AValue) { Client()->SetOnProgress(std::move(AValue)); }
TKvHTTPOnRequestError TKvAmazonClient::OnRequestError() { return Client()->GetOnRequestError(); }
void TKvAmazonClient::SetOnRequestError(TKvHTTPOnRequestError AValue) {
  Client()->SetOnRequestError(std::move(AValue));
}
TKvHTTPOnResponse TKvAmazonClient::OnResponse() { return Client()->GetOnResponse(); }
void TKvAmazonClient::SetOnResponse(TKvHTTPOnResponse AValue) { Client()->SetOnResponse(std::move(AValue)); }

TIntf<IKvHTTPRequestEx> TKvAmazonClient::PrepareRequest(TKvHTTPMethod AMethod, const String& ATarget,
                                                        TStream* ABody, const String& AResource,
                                                        const TNameValueArray& AParams,
                                                        const String& ARedirectLocation) {
  CheckClient();
  const String LDomain = KvAmazonDomain();
  String LURL;
  if (!ARedirectLocation.empty())
    LURL = ARedirectLocation;
  else if (FService == u"s3" && !ATarget.empty()) {
    if (ATarget.find(LDomain) == String::npos)
      LURL = u"https://" + ATarget + u"." + FService + u"." + FRegion + u"." + LDomain + u"/";
    else
      LURL = u"https://" + ATarget;
  } else
    LURL = u"https://" + FService + u"." + FRegion + u"." + LDomain + u"/";
  if (!AResource.empty() && AResource[0] != u'?') {
    String LRes = AResource;
    if (!LURL.empty() && LURL.back() == u'/' && LRes[0] == u'/') LRes.erase(0, 1);
    if (LURL.empty() || LURL.back() != u'/') LURL += u'/';
    // Slashes stay as path separators: "photos/a b.jpg" becomes "photos/a%20b.jpg".
    LURL += KvAWSEncode(LRes, true);
  } else if (LURL.empty() || LURL.back() != u'/')
    LURL += u'/';
  // Each pair is written with a leading "&", and the first one is cut off by substr(1): a=1 and
  // b="x y" give "?a=1&b=x%20y". CreateCanonicalRequest takes these names and values over as they
  // stand, so they must already have the encoding that signing expects.
  String LQuery;
  for (const TNameValuePair& P : AParams) LQuery += u"&" + KvAWSEncode(P.Name) + u"=" + KvAWSEncode(P.Value);
  if (!LQuery.empty()) LURL += u"?" + LQuery.substr(1);

  TIntf<IKvHTTPRequestEx> LRequest =
      FHTTPClient->PrepareRequest(AMethod, LURL, ABody, ABody ? FContentType : String());
  // Outside S3 the target names the operation. With the prefix "DynamoDB_20120810", "GetItem" is
  // sent as "DynamoDB_20120810.GetItem"; a target that contains a dot is taken as complete.
  if (FService != u"s3" && !ATarget.empty()) {
    String LTarget = ATarget;
    if (ATarget.find(u'.') == String::npos && !FTargetPrefix.empty()) LTarget = FTargetPrefix + u"." + ATarget;
    LRequest->AddHeader(u"X-Amz-Target", LTarget);
  }
  // The body is hashed here and again when the canonical request is built, so its content must not
  // change between preparing and sending.
  if (FService == u"s3") LRequest->AddHeader(u"X-Amz-Content-SHA256", StreamSha256Hex(ABody));
  LRequest->AddHeader(u"pragma", u"no-cache");
  LRequest->AddHeader(u"Cache-control", u"no-cache, no-store");
  return LRequest;
}

// Returns the canonical request as lines, in the fixed order method, path, query, headers, empty
// line, signed header names, body hash. It can change ARequest: a missing X-Amz-Date is added.
// ADate and ASignedHeaders are results that the later signing steps must receive unchanged.
TKvStringArray TKvAmazonClient::CreateCanonicalRequest(IKvHTTPRequest* ARequest, String& ADate,
                                                       String& ASignedHeaders) {
  std::unique_ptr<TKvHTTPHeaderList, void (*)(TKvHTTPHeaderList*)> LHeaders(New<TKvHTTPHeaderList>(),
                                                                            [](TKvHTTPHeaderList* l) { l->Free(); });
  LHeaders->SetText(ARequest->GetRequestHeaderText());
  // A date already on the request is kept, so the header and the signature carry the same
  // timestamp.
  ADate = LHeaders->ValueOfName(u"X-Amz-Date");
  if (ADate.empty()) {
    ADate = AmzNow();
    ARequest->AddHeader(u"X-Amz-Date", ADate);
    LHeaders->SetText(ARequest->GetRequestHeaderText());
  }
  // Our requests' header text holds only header lines: the method comes
  // from the request itself.
  String LMethod;
  if (auto* LBase = dynamic_cast<TKvHTTPRequestBase*>(ARequest))
    LMethod = KvHTTPMethod[LBase->HTTPMethod()];
  const TKvURLData LURL = ARequest->GetURLData();
  String LPath = LURL.Resource;
  String LQuery;
  // The fragment is cut before the query is split off; otherwise it would end up in the query.
  // "/a?x=1#top" gives the path "/a" and the query "x=1".
  const size_t LHash = LPath.find(u'#');
  if (LHash != String::npos) LPath.erase(LHash);
  const size_t LMark = LPath.find(u'?');
  if (LMark != String::npos) {
    LQuery = LPath.substr(LMark + 1);
    LPath.erase(LMark);
  }
  if (LPath.empty()) LPath = u"/";
  // Every service but S3 checks the path encoded once more.
  if (FService != u"s3") LPath = KvAWSEncode(LPath, true);

  // Sorted by name, then by value, in code-point order.
  TNameValueArray LPairs;
  size_t LPos = 0;
  while (LPos < LQuery.size()) {
    size_t LEnd = LQuery.find(u'&', LPos);
    if (LEnd == String::npos) LEnd = LQuery.size();
    const String LPiece = LQuery.substr(LPos, LEnd - LPos);
    // Empty pieces, as in "a=1&&b=2", are skipped.
    if (!LPiece.empty()) {
      // A name without "=" gets an empty value and is written with the sign below: "?acl" is
      // signed as "acl=".
      const size_t E = LPiece.find(u'=');
      LPairs.push_back(E == String::npos ? TNameValuePair{LPiece, String()}
                                         : TNameValuePair{LPiece.substr(0, E), LPiece.substr(E + 1)});
    }
    LPos = LEnd + 1;
  }
  // "b=2&a=3&a=1" becomes "a=1&a=3&b=2". The value has to take part in the comparison, or repeated
  // names would have no defined order.
  std::sort(LPairs.begin(), LPairs.end(), [](const TNameValuePair& A, const TNameValuePair& B) {
    return A.Name != B.Name ? A.Name < B.Name : A.Value < B.Value;
  });
  String LCanonicalQuery;
  for (const TNameValuePair& P : LPairs) {
    if (!LCanonicalQuery.empty()) LCanonicalQuery += u'&';
    LCanonicalQuery += P.Name + u"=" + P.Value;
  }

  TKvStringArray LLines{LMethod, LPath, LCanonicalQuery};
  TKvStringArray LSigned;
  // Adds a header to the lines and to the signed names together, so the two lists stay in step; an
  // absent or empty header goes into neither. Signature Version 4 wants the names sorted, and
  // nothing sorts them here: the calls below stand in alphabetical order, and a new header must go
  // in at its place.
  auto LOptional = [&](const String& AName, const String& ALower) {
    const String V = LHeaders->ValueOfName(AName);
    if (V.empty()) return;
    LLines.push_back(ALower + u":" + V);
    LSigned.push_back(ALower);
  };
  LOptional(u"Content-MD5", u"content-md5");
  // A port other than the scheme's default is part of the Host header that
  // the service checks the signature against.
  String LHost = LURL.Hostname;
  // Port 8000 on "localhost" gives "localhost:8000"; port 0 or the scheme's default leaves the
  // bare name.
  if (LURL.Port != 0 && LURL.Port != KvDefaultPort(LURL.Scheme)) LHost += u":" + IntToStr(Integer(LURL.Port));
  LLines.push_back(u"host:" + LHost);
  LSigned.push_back(u"host");
  LOptional(u"X-Amz-Content-SHA256", u"x-amz-content-sha256");
  LOptional(u"x-amz-copy-source", u"x-amz-copy-source");
  LLines.push_back(u"x-amz-date:" + ADate);
  LSigned.push_back(u"x-amz-date");
  LOptional(u"X-Amz-Target", u"x-amz-target");
  LLines.push_back(String());
  ASignedHeaders.clear();
  // Joins the names with semicolons and none at either end, for example "host;x-amz-date".
  for (const String& S : LSigned) ASignedHeaders += (ASignedHeaders.empty() ? u"" : u";") + S;
  LLines.push_back(ASignedHeaders);
  LLines.push_back(StreamSha256Hex(ARequest->GetRequestStream()));
  return LLines;
}

// Four lines: algorithm, timestamp, scope and the hash of the canonical lines joined by line
// feeds, with none after the last. The scope reads like "20120215/us-east-1/iam/aws4_request" and
// must match the one SignRequest writes into the Credential field.
String TKvAmazonClient::CalculateStringToSign(const TKvStringArray& ACanonical, const String& ADate) {
  String LText;
  for (size_t i = 0; i < ACanonical.size(); ++i) LText += (i ? u"\n" : u"") + ACanonical[i];
  return FSignAlg + u"\n" + ADate + u"\n" + DateStamp(ADate) + u"/" + FRegion + u"/" + FService + u"/aws4_request\n" +
         Sha256Hex(StringToUtf8(LText));
}

// Derives the key by chained HMACs over day, region, service and a fixed ending, each result being
// the key of the next. If a step throws, AKey may already hold an intermediate key, so wiping AKey
// is the caller's task in that case too.
void KvAWSSigningKey(const String& ASecret, const String& ADateStamp, const String& ARegion,
                     const String& AService, std::array<unsigned char, 32>& AKey) {
  // "AWS4" and the secret's UTF-8 written into one buffer of its final size:
  // no temporary or outgrown copy of the secret is freed unwiped.
  std::string LKey(4 + Utf16ToUtf8Length(ASecret.data(), ASecret.size()), '\0');
  unsigned char K[SHA256_DIGEST_LENGTH];
  // Declared after LKey and K, so it is destroyed before them and clears both while they still
  // exist, also when an Hmac call throws. OPENSSL_cleanse is used because a plain memset of memory
  // about to go may be optimised away.
  struct TWipe {
    std::string& Key;
    unsigned char* K;
    ~TWipe() {
      OPENSSL_cleanse(Key.data(), Key.size());
      OPENSSL_cleanse(K, SHA256_DIGEST_LENGTH);
    }
  } LWipe{LKey, K};
  // Four bytes without the terminator; the secret's bytes then fill the rest of the buffer
  // exactly.
  memcpy(LKey.data(), "AWS4", 4);
  Utf16ToUtf8(ASecret.data(), ASecret.size(), LKey.data() + 4);
  // AKey and K take turns as key and output, so no call writes over the key it is reading. The
  // last result lands in K and is copied out.
  Hmac(reinterpret_cast<const unsigned char*>(LKey.data()), LKey.size(), StringToUtf8(ADateStamp), AKey.data());
  Hmac(AKey.data(), AKey.size(), StringToUtf8(ARegion), K);
  Hmac(K, sizeof K, StringToUtf8(AService), AKey.data());
  Hmac(AKey.data(), AKey.size(), "aws4_request", K);
  std::copy(K, K + sizeof K, AKey.begin());
}

void TKvAmazonClient::SignRequest(IKvHTTPRequest* ARequest, const String& ADate, const String& ASignedHeaders,
                                  const String& AStringToSign) {
  const String LStamp = DateStamp(ADate);
  std::array<unsigned char, 32> LKey;
  unsigned char Sig[SHA256_DIGEST_LENGTH];
  try {
    KvAWSSigningKey(FAccessKey, LStamp, FRegion, FService, LKey);
    Hmac(LKey.data(), LKey.size(), StringToUtf8(AStringToSign), Sig);
  } catch (...) {
    OPENSSL_cleanse(LKey.data(), LKey.size());
    throw;
  }
  // Wiped before the header text is put together, since an exception there would skip a later
  // wipe. The signature needs no wiping: it is sent in the header.
  OPENSSL_cleanse(LKey.data(), LKey.size());
  ARequest->AddHeader(u"Authorization", FSignAlg + u" Credential=" + FAccessKeyID + u"/" + LStamp + u"/" + FRegion +
                                            u"/" + FService + u"/aws4_request, SignedHeaders=" + ASignedHeaders +
                                            u", Signature=" + Hex(Sig, sizeof Sig));
}

// Runs for a request about to be sent. OnRequest comes after signing, so its handler sees the
// Authorization header; if it changes the URL, the body or a signed header, the signature no
// longer matches.
void TKvAmazonClient::BeforeSendRequest(TObject* ASender, IKvHTTPRequest* ARequest) {
  String LDate, LSigned;
  const TKvStringArray LCanonical = CreateCanonicalRequest(ARequest, LDate, LSigned);
  SignRequest(ARequest, LDate, LSigned, CalculateStringToSign(LCanonical, LDate));
  if (OnRequest) OnRequest(ASender, ARequest);
}

// With AData the response body goes into that stream and the result is empty; ASize is written in
// that case alone. Without it the response text is returned, except for DELETE, which returns an
// empty text.
String TKvAmazonClient::Send(TKvHTTPMethod AMethod, const String& ATarget, TStream* ABody, const String& AResource,
                             const TNameValueArray& AParams, TStream* AData, Integer* ASize) {
  TIntf<IKvHTTPRequestEx> LRequest = PrepareRequest(AMethod, ATarget, ABody, AResource, AParams, String());
  TIntf<IKvHTTPResponse> LResponse = LRequest->SendRequest();
  // Comes before the body is fetched, so an exception here leaves AData untouched.
  LResponse->CheckError();
  if (AData) {
    LResponse->GetResponseData(AData);
    if (ASize) *ASize = Integer(AData->Size());
    return String();
  }
  if (AMethod == httpDELETE) return String();
  return LResponse->GetResponse();
}

// Wraps the text in a stream that lives until Send returns; the request inside Send reads its body
// from it and is released earlier.
String TKvAmazonClient::ExecuteText(const String& ATarget, TKvHTTPBodyMethod AMethod, const String& ABody,
                                    const String& AResource, const TNameValueArray& AParams) {
  std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)> LStream(TKvStringStream::Create(65001, 4096),
                                                                       [](TKvStringStream* s) { s->Free(); });
  LStream->Write(ABody);
  LStream->SetPosition(0);
  return Send(AMethod, ATarget, LStream.get(), AResource, AParams, nullptr, nullptr);
}

// The shorter forms fill in an empty target or no parameters and end in one of two full forms, one
// returning text, the other filling a stream. A single text is the resource; of two texts the
// first is the target.
String TKvAmazonClient::Get(const String& AResource) { return Get(String(), AResource, FEmptyParams); }
String TKvAmazonClient::Get(const String& AResource, const TKvStringArray& AParams) {
  return Get(String(), AResource, CreateParams(AParams));
}
String TKvAmazonClient::Get(const String& AResource, const TNameValueArray& AParams) {
  return Get(String(), AResource, AParams);
}
String TKvAmazonClient::Get(const String& ATarget, const String& AResource) {
  return Get(ATarget, AResource, FEmptyParams);
}
String TKvAmazonClient::Get(const String& ATarget, const String& AResource, const TKvStringArray& AParams) {
  return Get(ATarget, AResource, CreateParams(AParams));
}
String TKvAmazonClient::Get(const String& ATarget, const String& AResource, const TNameValueArray& AParams) {
  return Send(httpGET, ATarget, nullptr, AResource, AParams, nullptr, nullptr);
}
Integer TKvAmazonClient::Get(const String& AResource, TStream* AData) {
  return Get(String(), AResource, FEmptyParams, AData);
}
Integer TKvAmazonClient::Get(const String& AResource, const TKvStringArray& AParams, TStream* AData) {
  return Get(String(), AResource, CreateParams(AParams), AData);
}
Integer TKvAmazonClient::Get(const String& AResource, const TNameValueArray& AParams, TStream* AData) {
  return Get(String(), AResource, AParams, AData);
}
Integer TKvAmazonClient::Get(const String& ATarget, const String& AResource, TStream* AData) {
  return Get(ATarget, AResource, FEmptyParams, AData);
}
Integer TKvAmazonClient::Get(const String& ATarget, const String& AResource, const TKvStringArray& AParams,
                             TStream* AData) {
  return Get(ATarget, AResource, CreateParams(AParams), AData);
}
Integer TKvAmazonClient::Get(const String& ATarget, const String& AResource, const TNameValueArray& AParams,
                             TStream* AData) {
  // Stays 0 when AData is null, because Send then does not write the size.
  Integer LSize = 0;
  Send(httpGET, ATarget, nullptr, AResource, AParams, AData, &LSize);
  return LSize;
}

// A single text is the target here, unlike in Get, where it is the resource. With a text and
// parameters it is the resource again.
void TKvAmazonClient::Delete(const String& ATarget) { Delete(ATarget, String(), TKvStringArray()); }
void TKvAmazonClient::Delete(const String& ATarget, const String& AResource) {
  Delete(ATarget, AResource, TKvStringArray());
}
void TKvAmazonClient::Delete(const String& AResource, const TKvStringArray& AParams) {
  Delete(String(), AResource, AParams);
}
void TKvAmazonClient::Delete(const String& ATarget, const String& AResource, const TKvStringArray& AParams) {
  Send(httpDELETE, ATarget, nullptr, AResource, CreateParams(AParams), nullptr, nullptr);
}

// Stream bodies go straight to Send, text bodies through ExecuteText. The signature covers a
// stream from its beginning, whatever its position at the call.
String TKvAmazonClient::Execute(TKvHTTPBodyMethod AMethod, TStream* ABody) {
  return Send(AMethod, String(), ABody, String(), FEmptyParams, nullptr, nullptr);
}
String TKvAmazonClient::Execute(TKvHTTPBodyMethod AMethod, const String& ABody) {
  return ExecuteText(String(), AMethod, ABody, String(), FEmptyParams);
}
String TKvAmazonClient::Execute(TKvHTTPBodyMethod AMethod, TStream* ABody, const String& AResource,
                                const TKvStringArray& AParams) {
  return Send(AMethod, String(), ABody, AResource, CreateParams(AParams), nullptr, nullptr);
}
String TKvAmazonClient::Execute(TKvHTTPBodyMethod AMethod, TStream* ABody, const String& AResource,
                                const TNameValueArray& AParams) {
  return Send(AMethod, String(), ABody, AResource, AParams, nullptr, nullptr);
}
String TKvAmazonClient::Execute(TKvHTTPBodyMethod AMethod, const String& ABody, const String& AResource,
                                const TKvStringArray& AParams) {
  return ExecuteText(String(), AMethod, ABody, AResource, CreateParams(AParams));
}
String TKvAmazonClient::Execute(TKvHTTPBodyMethod AMethod, const String& ABody, const String& AResource,
                                const TNameValueArray& AParams) {
  return ExecuteText(String(), AMethod, ABody, AResource, AParams);
}
// The forms with a leading ATarget: part of the host for S3, the operation name for other
// services.
String TKvAmazonClient::Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, TStream* ABody) {
  return Send(AMethod, ATarget, ABody, String(), FEmptyParams, nullptr, nullptr);
}
String TKvAmazonClient::Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, const String& ABody) {
  return ExecuteText(ATarget, AMethod, ABody, String(), FEmptyParams);
}
String TKvAmazonClient::Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, TStream* ABody,
                                const String& AResource, const TKvStringArray& AParams) {
  return Send(AMethod, ATarget, ABody, AResource, CreateParams(AParams), nullptr, nullptr);
}
String TKvAmazonClient::Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, TStream* ABody,
                                const String& AResource, const TNameValueArray& AParams) {
  return Send(AMethod, ATarget, ABody, AResource, AParams, nullptr, nullptr);
}
String TKvAmazonClient::Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, const String& ABody,
                                const String& AResource, const TKvStringArray& AParams) {
  return ExecuteText(ATarget, AMethod, ABody, AResource, CreateParams(AParams));
}
String TKvAmazonClient::Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, const String& ABody,
                                const String& AResource, const TNameValueArray& AParams) {
  return ExecuteText(ATarget, AMethod, ABody, AResource, AParams);
}

}  // namespace Korvane
