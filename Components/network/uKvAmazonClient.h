// Unit uKvAmazonClient: REST and JSON requests to AWS services through one of
// the HTTP clients, each signed with Signature Version 4 just before it goes
// out.
#pragma once

#include <vector>

#include "uKvHTTPClient.h"

namespace Korvane {

struct TNameValuePair {
  String Name;
  String Value;
};
using TNameValueArray = std::vector<TNameValuePair>;
using TKvStringArray = std::vector<String>;

// "name=value" texts as pairs: the name is the text before the first "=";
// a text without "=" is a name with an empty value.
TNameValueArray CreateParams(const TKvStringArray& AParams);

// The domain that ends every endpoint host ("amazonaws.com").
String KvAmazonDomain();
void KvSetAmazonDomain(const String& AValue);

// Signature Version 4 percent-encoding: unreserved characters kept, every
// other UTF-8 byte as "%XX" in upper case; with AKeepSlash "/" stays.
String KvAWSEncode(const String& AText, bool AKeepSlash = false);

class TKvAmazonClient : public TComponent {
 public:
  KV_CLASS(TKvAmazonClient, TComponent, u"uKvAmazonClient")
  explicit TKvAmazonClient(TComponent* AOwner);
  ~TKvAmazonClient() override;

  // A component without IKvHTTPClient raises; nil frees the current one.
  virtual void SetHTTPClient(TComponent* AValue);
  TComponent* HTTPClient() const { return FHTTPClientObj; }

  virtual TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AMethod, const String& ATarget, TStream* ABody,
                                                 const String& AResource, const TNameValueArray& AParams,
                                                 const String& ARedirectLocation);

  String Get(const String& AResource);
  String Get(const String& AResource, const TKvStringArray& AParams);
  String Get(const String& AResource, const TNameValueArray& AParams);
  String Get(const String& ATarget, const String& AResource);
  String Get(const String& ATarget, const String& AResource, const TKvStringArray& AParams);
  String Get(const String& ATarget, const String& AResource, const TNameValueArray& AParams);
  Integer Get(const String& AResource, TStream* AData);
  Integer Get(const String& AResource, const TKvStringArray& AParams, TStream* AData);
  Integer Get(const String& AResource, const TNameValueArray& AParams, TStream* AData);
  Integer Get(const String& ATarget, const String& AResource, TStream* AData);
  Integer Get(const String& ATarget, const String& AResource, const TKvStringArray& AParams, TStream* AData);
  Integer Get(const String& ATarget, const String& AResource, const TNameValueArray& AParams, TStream* AData);

  void Delete(const String& ATarget);
  void Delete(const String& ATarget, const String& AResource);
  void Delete(const String& AResource, const TKvStringArray& AParams);
  void Delete(const String& ATarget, const String& AResource, const TKvStringArray& AParams);

  String Execute(TKvHTTPBodyMethod AMethod, TStream* ABody);
  String Execute(TKvHTTPBodyMethod AMethod, const String& ABody);
  String Execute(TKvHTTPBodyMethod AMethod, TStream* ABody, const String& AResource, const TKvStringArray& AParams);
  String Execute(TKvHTTPBodyMethod AMethod, TStream* ABody, const String& AResource, const TNameValueArray& AParams);
  String Execute(TKvHTTPBodyMethod AMethod, const String& ABody, const String& AResource,
                 const TKvStringArray& AParams);
  String Execute(TKvHTTPBodyMethod AMethod, const String& ABody, const String& AResource,
                 const TNameValueArray& AParams);
  String Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, TStream* ABody);
  String Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, const String& ABody);
  String Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, TStream* ABody, const String& AResource,
                 const TKvStringArray& AParams);
  String Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, TStream* ABody, const String& AResource,
                 const TNameValueArray& AParams);
  String Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, const String& ABody, const String& AResource,
                 const TKvStringArray& AParams);
  String Execute(const String& ATarget, TKvHTTPBodyMethod AMethod, const String& ABody, const String& AResource,
                 const TNameValueArray& AParams);

  const String& SignAlg() const { return FSignAlg; }
  const String& Region() const { return FRegion; }
  void SetRegion(const String& AValue) { FRegion = AValue; }
  const String& Service() const { return FService; }
  // "dynamodb", "rekognition" and "s3" (any case) preset the target prefix
  // and the content type.
  void SetService(const String& AValue);
  const String& AccessKeyID() const { return FAccessKeyID; }
  void SetAccessKeyID(const String& AValue) { FAccessKeyID = AValue; }
  const String& AccessKey() const { return FAccessKey; }
  void SetAccessKey(const String& AValue);
  const String& TargetPrefix() const { return FTargetPrefix; }
  void SetTargetPrefix(const String& AValue) { FTargetPrefix = AValue; }
  const String& ContentType() const { return FContentType; }
  void SetContentType(const String& AValue) { FContentType = AValue; }
  TKvHTTPOnRequest OnRequest;

  // The current client's own properties; no copy is kept here.
  TKvHTTPCookieHandling CookieHandling();
  void SetCookieHandling(TKvHTTPCookieHandling AValue);
  TKvHTTPSecurityFlags SecurityFlags();
  void SetSecurityFlags(TKvHTTPSecurityFlags AValue);
  TKvCredentials* ProxyCredentials();
  void SetProxyCredentials(TKvCredentials* AValue);
  TKvHTTPTimeOuts* TimeOuts();
  void SetTimeOuts(TKvHTTPTimeOuts* AValue);
  TKvHTTPProgress OnProgress();
  void SetOnProgress(TKvHTTPProgress AValue);
  TKvHTTPOnRequestError OnRequestError();
  void SetOnRequestError(TKvHTTPOnRequestError AValue);
  TKvHTTPOnResponse OnResponse();
  void SetOnResponse(TKvHTTPOnResponse AValue);

  // The signing steps, public for those who sign requests of their own.
  // The canonical request's lines; ADate is X-Amz-Date (added when absent).
  TKvStringArray CreateCanonicalRequest(IKvHTTPRequest* ARequest, String& ADate, String& ASignedHeaders);
  String CalculateStringToSign(const TKvStringArray& ACanonical, const String& ADate);
  void SignRequest(IKvHTTPRequest* ARequest, const String& ADate, const String& ASignedHeaders,
                   const String& AStringToSign);

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  void CheckClient();
  IKvHTTPClient* Client();
  void BeforeSendRequest(TObject* ASender, IKvHTTPRequest* ARequest);
  String Send(TKvHTTPMethod AMethod, const String& ATarget, TStream* ABody, const String& AResource,
              const TNameValueArray& AParams, TStream* AData, Integer* ASize);
  String ExecuteText(const String& ATarget, TKvHTTPBodyMethod AMethod, const String& ABody,
                     const String& AResource, const TNameValueArray& AParams);

  TNameValueArray FEmptyParams;
  String FSignAlg = u"AWS4-HMAC-SHA256";
  String FRegion;
  String FService;
  String FTargetPrefix;
  String FAccessKey;
  String FAccessKeyID;
  String FContentType = u"application/x-amz-json-1.0";
  TComponent* FHTTPClientObj = nullptr;
  TIntf<IKvHTTPClient> FHTTPClient;
  bool FOwnsClient = false;  // the default client this component made
};

}  // namespace Korvane
