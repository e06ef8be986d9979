// Unit uKvHTTPClient: the client's own enumerations and its transport
// exceptions.
#pragma once

#include "uKvHTTPBase.h"

namespace Korvane {

// The login failure code of both HTTP stacks.
constexpr Cardinal cKvHTTPLoginFailure = 12015;

enum TKvHTTPSecurityFlag : uint8_t {
  sfIgnoreInvalidCertDate,
  sfIgnoreUnknownCA,
  sfIgnoreInvalidCommonName,
  sfIgnoreRevocation,
  sfIgnoreWrongUsage
};
using TKvHTTPSecurityFlags = TSmallSet<TKvHTTPSecurityFlag>;
enum TKvHTTPAccessType : uint8_t { atDefault,
                                   atDirect,
                                   atProxy,
                                   atDefaultNoAutoProxy };
enum TKvHTTPCookieHandling : uint8_t { chAutomatic,
                                       chManual };

// ---------------------------------------------------------------------------
// Transport exceptions

// A failed call of a client transport function. The message is the fixed
// sentence with the function and the code, then (each on a line of its own)
// the error text unless it is the code's default "Error %d", and the
// server's error text when there is one.
class EKvHTTPClientApiException : public EKvHTTPApiException {
 public:
  EKvHTTPClientApiException(const String& AApiFuncName, Cardinal AErrorCode, const String& AErrorMsg,
                            const String& AServerError);
  // For creation through the class reference.
  explicit EKvHTTPClientApiException(const String& AMsg) : EKvHTTPApiException(AMsg) {}
  EKvHTTPClientApiException(const String& AMsg, Integer AErrorCode) : EKvHTTPApiException(AMsg, AErrorCode) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvHTTPClientApiException, EKvHTTPApiException)

  const String& ServerError() const { return FServerError; }
  static String BuildMessage(const String& AApiFuncName, Cardinal AErrorCode, const String& AErrorMsg,
                             const String& AServerError);

 protected:
  String FServerError;
};

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvHTTPTimeOut, EKvHTTPClientApiException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvHTTPConnect, EKvHTTPClientApiException)

}  // namespace Korvane
