/*
 * Builds the message of a failed transport call and defines the client's transport exceptions.
 */
#include "uKvHTTPClient_Types.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Transport exceptions

String EKvHTTPClientApiException::BuildMessage(const String& AApiFuncName, Cardinal AErrorCode,
                                               const String& AErrorMsg, const String& AServerError) {
  String LErrorText = AErrorMsg;
  // With code 12029, an error text of exactly "Error 12029" would only repeat the number in the
  // first sentence, so it is dropped. Any other text gets a line of its own, and the server's text
  // follows on another.
  if (LErrorText == Format(u"Error %d", {static_cast<Int64>(AErrorCode)})) LErrorText.clear();
  String LMsg = Format(SKvHTTPClientApiError, {AApiFuncName, static_cast<Int64>(AErrorCode)});
  if (!LErrorText.empty()) LMsg += u"\r\n" + LErrorText;
  if (!AServerError.empty()) LMsg += u"\r\n" + AServerError;
  return LMsg;
}

EKvHTTPClientApiException::EKvHTTPClientApiException(const String& AApiFuncName, Cardinal AErrorCode,
                                                     const String& AErrorMsg, const String& AServerError)
    : EKvHTTPApiException(AApiFuncName, BuildMessage(AApiFuncName, AErrorCode, AErrorMsg, AServerError),
                          static_cast<Integer>(AErrorCode)),
      FServerError(AServerError) {}

KV_EXCEPTION_DEFINITION(EKvHTTPClientApiException, u"uKvHTTPClient")
KV_EXCEPTION_DEFINITION(EKvHTTPTimeOut, u"uKvHTTPClient")
KV_EXCEPTION_DEFINITION(EKvHTTPConnect, u"uKvHTTPClient")

}  // namespace Korvane
