// Unit uKvHTTPClient: the value objects with which a client describes what
// it sends (request headers, Cache-Control, byte range, time-outs) and the
// header list that requests and responses keep their lines in.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "uKvHTTPBase.h"

namespace Korvane {

inline constexpr char16_t SKvInvalidHeaderChar[] = u"The HTTP header \"%s\" contains an invalid character!";

// Raises EKvHTTPInvalidArgument when the name is empty or holds CR, LF, NUL,
// ":" or a blank, or the value holds CR, LF or NUL: such a header would let
// a caller's text inject lines into the request.
void KvCheckHTTPHeader(const String& AName, const String& AValue);

class TKvHTTPTimeOuts : public TPersistent {
 public:
  KV_CLASS(TKvHTTPTimeOuts, TPersistent, u"uKvHTTPClient")
  static TKvHTTPTimeOuts* Create() { return New<TKvHTTPTimeOuts>(); }

  Cardinal ConnectTimeOut() const { return FConnectTimeOut; }
  void SetConnectTimeOut(Cardinal AValue) { FConnectTimeOut = AValue; }
  Cardinal SendTimeOut() const { return FSendTimeOut; }
  void SetSendTimeOut(Cardinal AValue) { FSendTimeOut = AValue; }
  Cardinal ReceiveTimeOut() const { return FReceiveTimeOut; }
  void SetReceiveTimeOut(Cardinal AValue) { FReceiveTimeOut = AValue; }

  void Assign(TPersistent* ASource) override;

 private:
  Cardinal FConnectTimeOut = 30000;
  Cardinal FSendTimeOut = 120000;
  Cardinal FReceiveTimeOut = 120000;
};

struct TKvHTTPHeader {
  String Name;
  String Value;
  static TKvHTTPHeader Create(const String& AName, const String& AValue) { return TKvHTTPHeader{AName, AValue}; }
};
using TKvHTTPHeaders = std::vector<TKvHTTPHeader>;

// Header lines, each held as name, ": " and value. Index errors raise
// EListError "List index out of bounds (%d)".
class TKvHTTPHeaderList : public TPersistent {
 public:
  KV_CLASS(TKvHTTPHeaderList, TPersistent, u"uKvHTTPClient")
  static TKvHTTPHeaderList* Create() { return New<TKvHTTPHeaderList>(); }

  Integer Count() const { return static_cast<Integer>(FLines.size()); }
  const String& GetLine(Integer AIndex) const;
  void Delete(Integer AIndex);
  void Add(const String& AName, const String& AValue);
  // Before the first colon, trimmed; a line without a colon is its own name.
  String GetName(Integer AIndex) const;
  // After the first colon, trimmed; empty without a colon.
  String GetValue(Integer AIndex) const;
  void SetValue(Integer AIndex, const String& AValue);
  // The first line with that name (ASCII case ignored), -1 when none; lines
  // without a colon never match.
  Integer IndexOfName(const String& AName) const;
  String ValueOfName(const String& AName) const;
  void Clear() { FLines.clear(); }

  // The lines separated by CR LF.
  String Text() const;
  // Trimmed of control characters and blanks at both ends, split at CR LF,
  // CR or LF.
  void SetText(const String& AText);

  void Assign(TPersistent* ASource) override;
  // ASource's lines, but those ADrop picks, in their order.
  void AssignLinesExcept(const TKvHTTPHeaderList& ASource, bool (*ADrop)(StringView ALine));

 private:
  void CheckIndex(Integer AIndex) const;
  std::vector<String> FLines;
};

enum TKvHTTPCacheControlType : uint8_t { ccPrivate,
                                         ccPublic };
enum TKvHTTPCacheControlField : uint8_t {
  ccfType,
  ccfNoCache,
  ccfNoStore,
  ccfMaxAge,
  ccfMaxStale,
  ccfMinFresh,
  ccfNoTransform,
  ccfOnlyIfCached,
  ccfExtensions
};
using TKvHTTPCacheControlFields = TSmallSet<TKvHTTPCacheControlField>;

class TKvHTTPCacheControl : public TPersistent {
 public:
  KV_CLASS(TKvHTTPCacheControl, TPersistent, u"uKvHTTPClient")
  static TKvHTTPCacheControl* Create() { return New<TKvHTTPCacheControl>(); }

  TKvHTTPCacheControlFields AssignedValues() const { return FAssignedValues; }
  // Fields whose flag is not in the set return to their defaults.
  void SetAssignedValues(TKvHTTPCacheControlFields AValue);

  TKvHTTPCacheControlType CacheControlType() const { return FCacheControlType; }
  void SetCacheControlType(TKvHTTPCacheControlType AValue);
  bool NoCache() const { return FNoCache; }
  void SetNoCache(bool AValue);
  bool NoStore() const { return FNoStore; }
  void SetNoStore(bool AValue);
  Integer MaxAge() const { return FMaxAge; }
  void SetMaxAge(Integer AValue);
  Integer MaxStale() const { return FMaxStale; }
  void SetMaxStale(Integer AValue);
  Integer MinFresh() const { return FMinFresh; }
  void SetMinFresh(Integer AValue);
  bool NoTransform() const { return FNoTransform; }
  void SetNoTransform(bool AValue);
  bool OnlyIfCached() const { return FOnlyIfCached; }
  void SetOnlyIfCached(bool AValue);
  const String& Extensions() const { return FExtensions; }
  void SetExtensions(const String& AValue);

  String AsString() const;
  void Assign(TPersistent* ASource) override;
  // Grows with every setter and Assign: what was rendered from the fields
  // holds while it stays.
  Cardinal ChangeCount() const { return FChangeCount; }

 private:
  Cardinal FChangeCount = 0;
  TKvHTTPCacheControlFields FAssignedValues;
  TKvHTTPCacheControlType FCacheControlType = ccPublic;
  bool FNoCache = false;
  bool FNoStore = false;
  Integer FMaxAge = 0;
  Integer FMaxStale = 0;
  Integer FMinFresh = 0;
  bool FNoTransform = false;
  bool FOnlyIfCached = false;
  String FExtensions;
};

class TKvHTTPByteRange : public TPersistent {
 public:
  KV_CLASS(TKvHTTPByteRange, TPersistent, u"uKvHTTPClient")
  static TKvHTTPByteRange* Create() { return New<TKvHTTPByteRange>(); }

  Cardinal FirstBytePos() const { return FFirstBytePos; }
  void SetFirstBytePos(Cardinal AValue);
  Cardinal LastBytePos() const { return FLastBytePos; }
  void SetLastBytePos(Cardinal AValue);
  bool FirstByteSet() const { return FFirstByteSet; }
  bool LastByteSet() const { return FLastByteSet; }

  String AsString() const;
  void Assign(TPersistent* ASource) override;

 private:
  Cardinal FFirstBytePos = 0;
  Cardinal FLastBytePos = 0;
  bool FFirstByteSet = false;
  bool FLastByteSet = false;
};

enum TKvHTTPRequestHeaderField : uint8_t {
  rhfMaxForwards,
  rhfAcceptEncoding,
  rhfPragma,
  rhfReferer,
  rhfUserAgent,
  rhfAccept,
  rhfAcceptLanguage,
  rhfAcceptCharset,
  rhfExpect,
  rhfCookie,
  rhfFrom,
  rhfAcceptDatetime,
  rhfOrigin,
  rhfConnection
};
using TKvHTTPRequestHeaderFields = TSmallSet<TKvHTTPRequestHeaderField>;

class TKvHTTPRequestHeaders : public TPersistent {
 public:
  KV_CLASS(TKvHTTPRequestHeaders, TPersistent, u"uKvHTTPClient")
  TKvHTTPRequestHeaders();
  ~TKvHTTPRequestHeaders() override;
  static TKvHTTPRequestHeaders* Create() { return New<TKvHTTPRequestHeaders>(); }

  // Copies every field, the owned objects' content and the assigned set.
  void Assign(TPersistent* ASource) override;
  // The list becomes the custom headers, then each set field replaces an
  // entry of its name (an empty value removes it).
  virtual void GetHTTPHeaders(TStrings* AStringList);
  // Appends the rendered header lines; with ACheck each header is first
  // checked by KvCheckHTTPHeader.
  void RenderTo(TKvHTTPHeaderList* AList, bool ACheck = false) const;
  // The rendered lines, each checked, shared by the requests made from them:
  // rendered again only once a field, a custom header (or the list's
  // name-value separator) or the cache control has changed. A header that
  // fails the check raises each time and nothing is kept. Callable from
  // several threads that only read the headers.
  std::shared_ptr<const TKvHTTPHeaderList> Rendered() const;

  TKvHTTPRequestHeaderFields AssignedValues() const { return FAssignedValues; }
  // Fields whose flag is not in the set return to their defaults.
  void SetAssignedValues(TKvHTTPRequestHeaderFields AValue);

  TStringList* CustomHeaders() const { return FCustomHeaders; }
  void SetCustomHeaders(TStrings* AValue);
  TKvHTTPCacheControl* CacheControl() const { return FCacheControl; }
  void SetCacheControl(TKvHTTPCacheControl* AValue);

  Integer MaxForwards() const { return FMaxForwards; }
  void SetMaxForwards(Integer AValue);
  TKvHTTPConnectionHeader Connection() const { return FConnection; }
  void SetConnection(TKvHTTPConnectionHeader AValue);

#define KV_REQUEST_HEADER_FIELD(Name)                     \
  const String& Name() const { return FText[rhf##Name]; } \
  void Set##Name(const String& AValue) { SetText(rhf##Name, AValue); }
  KV_REQUEST_HEADER_FIELD(AcceptEncoding)
  KV_REQUEST_HEADER_FIELD(Pragma)
  KV_REQUEST_HEADER_FIELD(Referer)
  KV_REQUEST_HEADER_FIELD(UserAgent)
  KV_REQUEST_HEADER_FIELD(Accept)
  KV_REQUEST_HEADER_FIELD(AcceptLanguage)
  KV_REQUEST_HEADER_FIELD(AcceptCharset)
  KV_REQUEST_HEADER_FIELD(Expect)
  KV_REQUEST_HEADER_FIELD(Cookie)
  KV_REQUEST_HEADER_FIELD(From)
  KV_REQUEST_HEADER_FIELD(AcceptDatetime)
  KV_REQUEST_HEADER_FIELD(Origin)
#undef KV_REQUEST_HEADER_FIELD

 protected:
  void AssignTo(TPersistent* ADest) override;

 private:
  // The set fields of the fixed headers, in rendering order, with their values.
  TKvHTTPHeaders FieldHeaders() const;
  void SetText(TKvHTTPRequestHeaderField AField, const String& AValue);

  // What the kept rendering was made from.
  struct TRenderedStamp {
    Cardinal Own = 0, Custom = 0, CacheControl = 0;
    Char Separator = 0;
    bool operator==(const TRenderedStamp&) const = default;
  };
  TRenderedStamp Stamp() const;

  // Grows with every change of the fields made here.
  Cardinal FChangeCount = 0;
  mutable std::mutex FRenderedLock;
  mutable std::shared_ptr<const TKvHTTPHeaderList> FRendered;
  mutable TRenderedStamp FRenderedStamp;
  TKvHTTPRequestHeaderFields FAssignedValues;
  TStringList* FCustomHeaders;
  TKvHTTPCacheControl* FCacheControl;
  Integer FMaxForwards = -1;
  TKvHTTPConnectionHeader FConnection = ctKeepAlive;
  // The string fields by their flag (rhfMaxForwards and rhfConnection unused).
  String FText[rhfConnection + 1];
};

}  // namespace Korvane
