// The EWS client's own exception, the version guard, the item id record and
// the two interfaces through which every EWS object reaches the server.
#pragma once

#include <type_traits>

#include "uKvEWSEnums.h"
#include "uKvHTTPBase.h"
#include "uKvHTTPClient.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOMIntf.h"

namespace Korvane {

// Errors of the EWS service and of the client's own checks. The message of
// the forms with a string code is the text (less one trailing period)
// followed by " (" + code + ").".
class EEWSException : public Exception {
 public:
  // Create(AMsg) and CreateFmt(AFormat, AArgs): the text as given, no codes.
  using Exception::Exception;
  // The code forms are templates so that a braced list of format arguments
  // ({3}, {AText}) never binds to a code: such a call is always CreateFmt.
  template <class TText>
    requires std::is_convertible_v<const TText&, String>
  EEWSException(const String& AMsg, const TText& AEWSErrorCode, Cardinal AHTTPErrorCode)
      : EEWSException(TComposed{}, AMsg, String(AEWSErrorCode), AHTTPErrorCode) {}
  // The message unchanged; no EWS code.
  template <class TCode>
    requires std::is_integral_v<TCode>
  EEWSException(const String& AMsg, TCode AHTTPErrorCode)
      : Exception(AMsg), FHTTPErrorCode(static_cast<Cardinal>(AHTTPErrorCode)) {}
  // The format (less one trailing period) is formatted first and the code
  // appended after: a server's code is text, never a format.
  EEWSException(StringView AMsg, TVarRecs AArgs, const String& AErrorCode);
  // The HTTP status form: AMsg formatted, no EWS code.
  EEWSException(StringView AMsg, TVarRecs AArgs, Cardinal AErrorCode);
  KV_EXCEPTION_MEMBERS(EEWSException, Exception, u"uKvEWSInterfaces")

  const String& EWSErrorCode() const { return FEWSErrorCode; }
  Cardinal HTTPErrorCode() const { return FHTTPErrorCode; }

 private:
  struct TComposed {};
  EEWSException(TComposed, const String& AMsg, const String& AEWSErrorCode, Cardinal AHTTPErrorCode);
  String FEWSErrorCode;
  Cardinal FHTTPErrorCode = 0;
};

inline constexpr char16_t _cKvEWSVersionNotSupported[] =
    u"\"%s\" is not supported by %s. This feature requires Exchange %s!";

// Raises the plain Exception when ACurrentVersion is below ARequiredVersion;
// AFeature names the operation or property that needs the newer server.
void EwsCheckVersion(TServerVersion ARequiredVersion, TServerVersion ACurrentVersion, const String& AFeature);

class TEwsFolderId;
class TEwsItemId;

// The Id and ChangeKey of an item or folder; an empty Id names one the
// server does not have yet. A plain value: it keeps no reference to XML.
struct TItemId {
  String Id;
  String ChangeKey;

  static TItemId Create(const String& AId, const String& AChangeKey) { return TItemId{AId, AChangeKey}; }
  // Copy the element's attributes; an absent one gives "" (the required Id
  // is then added empty to the element, as every read of it does).
  void Assign(TEwsFolderId* AFolderId);
  void Assign(TEwsItemId* AItemId);
  friend bool operator==(const TItemId&, const TItemId&) = default;
};

// What a session offers the objects below it. The slot order is a binary
// contract between the libraries: append, never reorder.
class IKvEWSSession : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{207F0B11-F6E1-4597-A766-1F2C5A2270B9}");
  virtual String GetServiceURL() = 0;
  // Owned by the session.
  virtual TKvCredentials* GetCredentials() = 0;
  virtual TServerVersion GetServerVersion() = 0;
  virtual TIntf<IKvHTTPClient> CreateHTTPClient(bool AValue) = 0;
  virtual TKvSOAPClient* CreateSOAPClient(IKvHTTPClient* AHTTPClient) = 0;
  virtual TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                              const String& AQualifiedResponseName) = 0;
  virtual void CheckResponseError(IKvDOMElement* AResponse) = 0;
};

class IKvEWSObject : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8EE94D55-6E60-4BB4-9E56-DA7208CAE004}");
  virtual TItemId GetID() = 0;
  virtual TComponent* GetCreatedBy() = 0;
};

}  // namespace Korvane
