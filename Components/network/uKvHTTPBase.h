// Unit uKvHTTPBase: the vocabulary that the HTTP client and the HTTP server
// share (methods, versions, authentication kinds, the status record, reason
// texts, the exceptions, credentials) and the decoded form of a URL with the
// URL text coders.
#pragma once

#include "Rtl.h"
#include "uKvSysUtils.h"
#include "uKvTypes.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t SKvInvalidURL[] = u"The provided URL is not a valid URL!";
inline constexpr char16_t SKvHTTPClientApiError[] = u"The call to \"%s\" failed with errorcode \"%d\"!";

// ---------------------------------------------------------------------------
// Enumerations and their wire texts

enum TKvHTTPVersion : uint8_t { HTTP1_0,
                                HTTP1_1 };
enum TKvHTTPMethod : uint8_t {
  httpTRACE,
  httpCONNECT,
  httpOPTIONS,
  httpHEAD,
  httpGET,
  httpDELETE,
  httpPOST,
  httpPUT,
  httpPATCH
};
// Methods without a request body, and those with one.
using TKvHTTPNoBodyMethod = TKvHTTPMethod;  // httpTRACE .. httpDELETE
using TKvHTTPBodyMethod = TKvHTTPMethod;    // httpPOST .. httpPATCH
constexpr bool KvIsBodyMethod(TKvHTTPMethod AMethod) { return AMethod >= httpPOST; }
using TKvHTTPMethods = TSmallSet<TKvHTTPMethod>;
constexpr TKvHTTPMethods cKvAllHTTPMethods = {httpTRACE, httpCONNECT, httpOPTIONS, httpHEAD, httpGET,
                                              httpDELETE, httpPOST, httpPUT, httpPATCH};

enum TKvHTTPCompression : uint8_t { identity,
                                    deflate };
enum TKvHTTPAuthentication : uint8_t {
  authNone,
  authBasic,
  authDigest,
  authNTLM,
  authNEGIOTIATE,
  authPassport,
  authOAuth2,
  authOther
};
enum TKvHTTPAcceptContentType : uint8_t { ctANSI,
                                          ctISO_10646_UCS2,
                                          ctUTF8 };
enum TKvHTTRedirectPolicy : uint8_t { rdpNever,
                                      rdpDisallowHttpsToHttp,
                                      rdpAlways };

// Declared here so that the request headers can use the table without the client unit.
enum TKvHTTPConnectionHeader : uint8_t { ctKeepAlive,
                                         ctClose };

inline constexpr const char16_t* KvHTTPMethod[] = {u"TRACE", u"CONNECT", u"OPTIONS", u"HEAD", u"GET",
                                                   u"DELETE", u"POST", u"PUT", u"PATCH"};
inline constexpr const char16_t* KvHTTPVersion[] = {u"HTTP/1.0", u"HTTP/1.1"};
inline constexpr const char16_t* KvHTTPConnectionHeader[] = {u"keep-alive", u"close"};

// ---------------------------------------------------------------------------
// Status and reason texts

struct TKvHTTPStatus {
  Word StatusCode = 0;
  String StatusMsg;
};

// The reason text of a status code; empty for a code that has none.
String HttpStatusMsg(Cardinal AStatusCode);

// ---------------------------------------------------------------------------
// Exceptions

// Invalid settings or arguments.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvHTTPInvalidArgument, Exception)

// An HTTP answer with an error status; the error code is the status.
class EKvHTTPException : public EKvException {
 public:
  using EKvException::EKvException;
  EKvHTTPException(const String& AMsg, Integer AHTTPStatus) : EKvException(AMsg, AHTTPStatus) {}
  EKvHTTPException(StringView AMsg, TVarRecs AArgs, Integer AHTTPStatus) : EKvException(AMsg, AArgs, AHTTPStatus) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvHTTPException, EKvException)

  // Never below 1: a code of 0 or less reports 500.
  TKvHTTPStatus HTTPStatus() const;
};

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvHTTPForbidden, EKvHTTPException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvHTTPNotFound, EKvHTTPException)

// A failed call of an operating-system HTTP function.
class EKvHTTPApiException : public EKvException {
 public:
  using EKvException::EKvException;
  EKvHTTPApiException(const String& AApiFuncName, const String& AMsg, Integer AErrorCode)
      : EKvException(AMsg, AErrorCode), FApiFuncName(AApiFuncName) {}
  EKvHTTPApiException(const String& AApiFuncName, StringView AMsg, TVarRecs AArgs, Integer AErrorCode)
      : EKvException(AMsg, AArgs, AErrorCode), FApiFuncName(AApiFuncName) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvHTTPApiException, EKvException)

  const String& ApiFuncName() const { return FApiFuncName; }

 protected:
  String FApiFuncName;
};

// ---------------------------------------------------------------------------
// Credentials

// Overwrites the characters of a secret before the text is released, so that
// no copy of it stays behind in freed memory.
void KvWipeString(String& AText);

class TKvCredentials : public TPersistent {
 public:
  KV_CLASS_OUT_OF_LINE(TKvCredentials, TPersistent)
  TKvCredentials() = default;
  ~TKvCredentials() override;
  static TKvCredentials* Create() { return New<TKvCredentials>(); }

  const String& UserName() const { return FUserName; }
  void SetUserName(const String& AValue) { FUserName = AValue; }
  const String& Password() const { return FPassword; }
  // The previous password is wiped.
  void SetPassword(const String& AValue);

  void Assign(TPersistent* ASource) override;

 private:
  String FUserName;
  String FPassword;
};

// ---------------------------------------------------------------------------
// URL data and URL coding

struct TKvURLData {
  String URL;
  String Scheme;
  String Username;
  String Password;
  String Hostname;
  Word Port = 0;
  String Origin;
  String Resource;
  String FilePath;
  String SubPath;
  String Document;
  String DocumentUri;
  String QueryString;
  String Fragment;

  // KvDecodeURL for a non-empty text; an empty text gives an empty record.
  static TKvURLData Create(const String& AURL);
  friend bool operator==(const TKvURLData&, const TKvURLData&) = default;
};

// The default port of a scheme ("https" 443, "http" 80, "ftp" 21, "sftp"
// 115, exact lower case), else 0.
Word KvDefaultPort(const String& AScheme);

// One pass over the text; no escape is decoded. An empty text fails an
// assertion; a port that is not a number raises EArgumentException
// "The provided URL is not a valid URL!".
TKvURLData KvDecodeURL(const String& AURL);
// ALength bytes of text in ACodePage (1200: UTF-16 little-endian); ALength
// below 1 fails an assertion.
TKvURLData KvDecodeURL(const void* ABuffer, Integer ALength, Word ACodePage);

// Percent-encoding of the UTF-8 bytes: letters, digits and - . _ ~ stay,
// every other byte becomes "%" and two upper-case hexadecimal digits.
String KvURLEncode(const String& S);
// "+" becomes a blank, then each "%" with two hexadecimal digits becomes
// that byte; the bytes are read as UTF-8. A "%" without two digits stays.
String KvURLDecode(const RawByteString& S);
// The rest of AInput as UTF-8, decoded as above, written to AOutput as UTF-8.
void KvURLDecode(TStream* AInput, TStream* AOutput);

}  // namespace Korvane
