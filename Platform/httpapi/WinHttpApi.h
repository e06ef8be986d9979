// The platform's HTTP Server API ("Httpapi.dll") as a listener of our own:
// one I/O thread on epoll from the first HttpInitialize to the last
// HttpTerminate, one listening socket per port shared by every prefix on it.
// The I/O thread reads and checks request heads and queues whole ones; the
// caller pulls them into its buffer in the version 2 layout, pulls entity
// bodies (de-chunked) and sends answers, all on its own thread.
//
// The records keep the published layouts of 64-bit Windows (ULONG 32-bit,
// wide text UTF-16), so THTTP_REQUEST is 864 bytes. Results are the
// platform's error codes (0 for success).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvane {

using HTTP_ULONG = uint32_t;
using HTTP_USHORT = uint16_t;
using HTTP_ULONGLONG = uint64_t;
using HTTP_HANDLE = void*;
using HTTP_OPAQUE_ID = uint64_t;
using HTTP_REQUEST_ID = HTTP_OPAQUE_ID;
using HTTP_CONNECTION_ID = HTTP_OPAQUE_ID;
using HTTP_RAW_CONNECTION_ID = HTTP_OPAQUE_ID;
using HTTP_URL_CONTEXT = uint64_t;
using HTTP_SERVER_SESSION_ID = uint64_t;
using HTTP_URL_GROUP_ID = uint64_t;

constexpr HTTP_OPAQUE_ID HTTP_NULL_ID = 0;
constexpr HTTP_ULONGLONG HTTP_BYTE_RANGE_TO_EOF = ~HTTP_ULONGLONG(0);

// Error codes the API answers.
constexpr HTTP_ULONG HTTPAPI_NO_ERROR = 0;
constexpr HTTP_ULONG HTTPAPI_ERROR_FILE_NOT_FOUND = 2;
constexpr HTTP_ULONG HTTPAPI_ERROR_ACCESS_DENIED = 5;
constexpr HTTP_ULONG HTTPAPI_ERROR_INVALID_HANDLE = 6;
constexpr HTTP_ULONG HTTPAPI_ERROR_SHARING_VIOLATION = 32;
constexpr HTTP_ULONG HTTPAPI_ERROR_HANDLE_EOF = 38;
constexpr HTTP_ULONG HTTPAPI_ERROR_INVALID_PARAMETER = 87;
constexpr HTTP_ULONG HTTPAPI_ERROR_ALREADY_EXISTS = 183;
constexpr HTTP_ULONG HTTPAPI_ERROR_NO_DATA = 232;
constexpr HTTP_ULONG HTTPAPI_ERROR_MORE_DATA = 234;
constexpr HTTP_ULONG HTTPAPI_ERROR_OPERATION_ABORTED = 995;
constexpr HTTP_ULONG HTTPAPI_ERROR_IO_PENDING = 997;
constexpr HTTP_ULONG HTTPAPI_ERROR_NOT_FOUND = 1168;
constexpr HTTP_ULONG HTTPAPI_ERROR_CONNECTION_INVALID = 1229;
constexpr HTTP_ULONG HTTPAPI_ERROR_INVALID_STATE = 5023;

struct THTTPAPI_VERSION {
  HTTP_USHORT HttpApiMajorVersion;
  HTTP_USHORT HttpApiMinorVersion;
};
constexpr THTTPAPI_VERSION HTTPAPI_VERSION_1 = {1, 0};
constexpr THTTPAPI_VERSION HTTPAPI_VERSION_2 = {2, 0};

constexpr HTTP_ULONG HTTP_INITIALIZE_SERVER = 0x1;
constexpr HTTP_ULONG HTTP_INITIALIZE_CONFIG = 0x2;
constexpr HTTP_ULONG HTTP_CREATE_REQUEST_QUEUE_FLAG_OPEN_EXISTING = 0x1;
constexpr HTTP_ULONG HTTP_CREATE_REQUEST_QUEUE_FLAG_CONTROLLER = 0x2;
constexpr HTTP_ULONG HTTP_RECEIVE_REQUEST_FLAG_COPY_BODY = 0x1;
// Ours: a receive that finds no request queued answers HTTPAPI_ERROR_NO_DATA
// at once instead of waiting for one.
constexpr HTTP_ULONG HTTP_RECEIVE_REQUEST_FLAG_KV_NO_WAIT = 0x40000000;
constexpr HTTP_ULONG HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS = 0x1;
constexpr HTTP_ULONG HTTP_REQUEST_FLAG_IP_ROUTED = 0x2;
constexpr HTTP_ULONG HTTP_SEND_RESPONSE_FLAG_DISCONNECT = 0x1;
constexpr HTTP_ULONG HTTP_SEND_RESPONSE_FLAG_MORE_DATA = 0x2;
constexpr HTTP_ULONG HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA = 0x4;

struct THTTP_VERSION {
  HTTP_USHORT MajorVersion;
  HTTP_USHORT MinorVersion;
};

enum THTTP_VERB : int32_t {
  HttpVerbUnparsed,
  HttpVerbUnknown,
  HttpVerbInvalid,
  HttpVerbOPTIONS,
  HttpVerbGET,
  HttpVerbHEAD,
  HttpVerbPOST,
  HttpVerbPUT,
  HttpVerbDELETE,
  HttpVerbTRACE,
  HttpVerbCONNECT,
  HttpVerbTRACK,
  HttpVerbMOVE,
  HttpVerbCOPY,
  HttpVerbPROPFIND,
  HttpVerbPROPPATCH,
  HttpVerbMKCOL,
  HttpVerbLOCK,
  HttpVerbUNLOCK,
  HttpVerbSEARCH,
  HttpVerbMaximum
};

enum THTTP_HEADER_ID : int32_t {
  HttpHeaderCacheControl = 0,
  HttpHeaderConnection = 1,
  HttpHeaderDate = 2,
  HttpHeaderKeepAlive = 3,
  HttpHeaderPragma = 4,
  HttpHeaderTrailer = 5,
  HttpHeaderTransferEncoding = 6,
  HttpHeaderUpgrade = 7,
  HttpHeaderVia = 8,
  HttpHeaderWarning = 9,
  HttpHeaderAllow = 10,
  HttpHeaderContentLength = 11,
  HttpHeaderContentType = 12,
  HttpHeaderContentEncoding = 13,
  HttpHeaderContentLanguage = 14,
  HttpHeaderContentLocation = 15,
  HttpHeaderContentMd5 = 16,
  HttpHeaderContentRange = 17,
  HttpHeaderExpires = 18,
  HttpHeaderLastModified = 19,
  // Request headers
  HttpHeaderAccept = 20,
  HttpHeaderAcceptCharset = 21,
  HttpHeaderAcceptEncoding = 22,
  HttpHeaderAcceptLanguage = 23,
  HttpHeaderAuthorization = 24,
  HttpHeaderCookie = 25,
  HttpHeaderExpect = 26,
  HttpHeaderFrom = 27,
  HttpHeaderHost = 28,
  HttpHeaderIfMatch = 29,
  HttpHeaderIfModifiedSince = 30,
  HttpHeaderIfNoneMatch = 31,
  HttpHeaderIfRange = 32,
  HttpHeaderIfUnmodifiedSince = 33,
  HttpHeaderMaxForwards = 34,
  HttpHeaderProxyAuthorization = 35,
  HttpHeaderReferer = 36,
  HttpHeaderRange = 37,
  HttpHeaderTe = 38,
  HttpHeaderTranslate = 39,
  HttpHeaderUserAgent = 40,
  HttpHeaderRequestMaximum = 41,
  // Response headers
  HttpHeaderAcceptRanges = 20,
  HttpHeaderAge = 21,
  HttpHeaderEtag = 22,
  HttpHeaderLocation = 23,
  HttpHeaderProxyAuthenticate = 24,
  HttpHeaderRetryAfter = 25,
  HttpHeaderServer = 26,
  HttpHeaderSetCookie = 27,
  HttpHeaderVary = 28,
  HttpHeaderWwwAuthenticate = 29,
  HttpHeaderResponseMaximum = 30,
};

struct THTTP_KNOWN_HEADER {
  HTTP_USHORT RawValueLength;
  const char* pRawValue;
};
using PHTTP_KNOWN_HEADER = THTTP_KNOWN_HEADER*;

struct THTTP_UNKNOWN_HEADER {
  HTTP_USHORT NameLength;
  HTTP_USHORT RawValueLength;
  const char* pName;
  const char* pRawValue;
};
using PHTTP_UNKNOWN_HEADER = THTTP_UNKNOWN_HEADER*;

struct THTTP_COOKED_URL {
  HTTP_USHORT FullUrlLength;  // bytes, without the terminator
  HTTP_USHORT HostLength;
  HTTP_USHORT AbsPathLength;
  HTTP_USHORT QueryStringLength;
  const char16_t* pFullUrl;
  const char16_t* pHost;
  const char16_t* pAbsPath;
  const char16_t* pQueryString;
};

// A socket address of the system (sockaddr_in or sockaddr_in6).
struct THTTP_TRANSPORT_ADDRESS {
  void* pRemoteAddress;
  void* pLocalAddress;
};

struct THTTP_REQUEST_HEADERS {
  HTTP_USHORT UnknownHeaderCount;
  PHTTP_UNKNOWN_HEADER pUnknownHeaders;
  HTTP_USHORT TrailerCount;
  PHTTP_UNKNOWN_HEADER pTrailers;
  THTTP_KNOWN_HEADER KnownHeaders[HttpHeaderRequestMaximum];
};

struct THTTP_RESPONSE_HEADERS {
  HTTP_USHORT UnknownHeaderCount;
  PHTTP_UNKNOWN_HEADER pUnknownHeaders;
  HTTP_USHORT TrailerCount;
  PHTTP_UNKNOWN_HEADER pTrailers;
  THTTP_KNOWN_HEADER KnownHeaders[HttpHeaderResponseMaximum];
};

struct THTTP_BYTE_RANGE {
  HTTP_ULONGLONG StartingOffset;
  HTTP_ULONGLONG Length;  // HTTP_BYTE_RANGE_TO_EOF: to the end
};

enum THTTP_DATA_CHUNK_TYPE : int32_t {
  HttpDataChunkFromMemory,
  HttpDataChunkFromFileHandle,
  HttpDataChunkFromFragmentCache,
  HttpDataChunkFromFragmentCacheEx,
  HttpDataChunkMaximum
};

// A file handle here is a file descriptor of the system cast to a handle.
struct THTTP_DATA_CHUNK {
  THTTP_DATA_CHUNK_TYPE DataChunkType;
  union {
    struct {
      void* pBuffer;
      HTTP_ULONG BufferLength;
    } FromMemory;
    struct {
      THTTP_BYTE_RANGE ByteRange;
      HTTP_HANDLE FileHandle;
    } FromFileHandle;
  };
};
using PHTTP_DATA_CHUNK = THTTP_DATA_CHUNK*;

struct THTTP_SSL_INFO;
struct THTTP_REQUEST_INFO;
struct THTTP_RESPONSE_INFO;

struct THTTP_REQUEST {
  HTTP_ULONG Flags;
  HTTP_CONNECTION_ID ConnectionId;
  HTTP_REQUEST_ID RequestId;
  HTTP_URL_CONTEXT UrlContext;
  THTTP_VERSION Version;
  THTTP_VERB Verb;
  HTTP_USHORT UnknownVerbLength;
  HTTP_USHORT RawUrlLength;
  const char* pUnknownVerb;
  const char* pRawUrl;
  THTTP_COOKED_URL CookedUrl;
  THTTP_TRANSPORT_ADDRESS Address;
  THTTP_REQUEST_HEADERS Headers;
  HTTP_ULONGLONG BytesReceived;
  HTTP_USHORT EntityChunkCount;
  PHTTP_DATA_CHUNK pEntityChunks;
  HTTP_RAW_CONNECTION_ID RawConnectionId;
  THTTP_SSL_INFO* pSslInfo;
  // Version 2
  HTTP_USHORT RequestInfoCount;
  THTTP_REQUEST_INFO* pRequestInfo;
};
using PHTTP_REQUEST = THTTP_REQUEST*;
static_assert(sizeof(THTTP_REQUEST) == 864, "the version 2 request of 64-bit Windows");

struct THTTP_RESPONSE {
  HTTP_ULONG Flags;
  THTTP_VERSION Version;
  HTTP_USHORT StatusCode;
  HTTP_USHORT ReasonLength;
  const char* pReason;
  THTTP_RESPONSE_HEADERS Headers;
  HTTP_USHORT EntityChunkCount;
  PHTTP_DATA_CHUNK pEntityChunks;
  // Version 2
  HTTP_USHORT ResponseInfoCount;
  THTTP_RESPONSE_INFO* pResponseInfo;
};
using PHTTP_RESPONSE = THTTP_RESPONSE*;

// The overlapped record of the asynchronous disconnect wait: hEvent is an
// eventfd, written once when the connection is gone.
struct THTTP_OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  uint64_t Offset;
  HTTP_HANDLE hEvent;
};

struct THTTP_SECURITY_ATTRIBUTES {
  HTTP_ULONG nLength;
  void* lpSecurityDescriptor;
  int32_t bInheritHandle;
};

struct THTTP_PROPERTY_FLAGS {
  HTTP_ULONG Present : 1;
};

enum THTTP_SERVER_PROPERTY : int32_t {
  HttpServerAuthenticationProperty,
  HttpServerLoggingProperty,
  HttpServerQosProperty,
  HttpServerTimeoutsProperty,
  HttpServerQueueLengthProperty,
  HttpServerStateProperty,
  HttpServer503VerbosityProperty,
  HttpServerBindingProperty,
  HttpServerExtendedAuthenticationProperty,
  HttpServerListenEndpointProperty,
  HttpServerChannelBindProperty,
  HttpServerProtectionLevelProperty,
  // Ours: the request queue's limits (THTTP_KV_LIMITS_INFO).
  HttpServerKvLimitsProperty = 0x4B56,
  // Ours: the addresses a URL group (version 1: a request queue) listens on
  // (THTTP_KV_LISTEN_LIST_INFO).
  HttpServerKvListenListProperty = 0x4B57,
};

enum THTTP_ENABLED_STATE : int32_t { HttpEnabledStateActive,
                                     HttpEnabledStateInactive };
enum THTTP_503_RESPONSE_VERBOSITY : int32_t {
  Http503ResponseVerbosityBasic,
  Http503ResponseVerbosityLimited,
  Http503ResponseVerbosityFull
};

struct THTTP_BINDING_INFO {
  THTTP_PROPERTY_FLAGS Flags;
  HTTP_HANDLE RequestQueueHandle;
};

struct THTTP_TIMEOUT_LIMIT_INFO {
  THTTP_PROPERTY_FLAGS Flags;
  HTTP_USHORT EntityBody;  // seconds
  HTTP_USHORT DrainEntityBody;
  HTTP_USHORT RequestQueue;
  HTTP_USHORT IdleConnection;  // seconds
  HTTP_USHORT HeaderWait;      // seconds
  HTTP_ULONG MinSendRate;
};

// Ours. Zero in a field keeps its default (shown). Times are milliseconds.
struct THTTP_KV_LIMITS_INFO {
  HTTP_ULONG MaxHeadBytes;       // 16384: longer heads 431, a longer request line 414
  HTTP_ULONG MaxHeaderLines;     // 100: more 431
  HTTP_ULONGLONG MaxEntityBody;  // 64 MiB: larger 413
  HTTP_ULONG HeaderWaitMs;       // 120000: then 408 and a close
  HTTP_ULONG IdleConnectionMs;   // 120000: then a close
  HTTP_ULONG EntityBodyMs;       // 120000: a body stalled so long fails 1229
};

// Service configuration: URL reservations, the IP listen list and SSL
// bindings of the machine, kept in one file under the machine folder (see
// HttpKvSetConfigurationFolder) and so shared by every process.
constexpr HTTP_ULONG HTTPAPI_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr HTTP_ULONG HTTPAPI_ERROR_NO_MORE_ITEMS = 259;

enum THTTP_SERVICE_CONFIG_ID : int32_t {
  HttpServiceConfigIPListenList,
  HttpServiceConfigSSLCertInfo,
  HttpServiceConfigUrlAclInfo,
  HttpServiceConfigTimeout,
  HttpServiceConfigCache,
  HttpServiceConfigMax
};

enum THTTP_SERVICE_CONFIG_QUERY_TYPE : int32_t {
  HttpServiceConfigQueryExact,
  HttpServiceConfigQueryNext,
  HttpServiceConfigQueryMax
};

struct THTTP_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

// A socket address of the system; for IPv6 the platform's family 23 is
// taken as well.
struct THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM {
  HTTP_USHORT AddrLength;  // 16 for IPv4, 28 for IPv6
  void* pAddress;
};

// AddrCount addresses, each in a 128-byte slot.
struct THTTP_SERVICE_CONFIG_IP_LISTEN_QUERY {
  HTTP_ULONG AddrCount;
  alignas(8) uint8_t AddrList[1][128];
};

// Ours: an IP listen list of one URL group or request queue, set before its
// URLs are added. The ports its URLs open listen on these addresses only
// (their ports do not count), where the machine's list would apply; no
// addresses: the machine's list again. A port that listens already keeps its
// sockets, and a URL asking other addresses of it gets 32.
struct THTTP_KV_LISTEN_LIST_INFO {
  HTTP_ULONG AddrCount;
  THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM* pAddrs;
};

struct THTTP_SERVICE_CONFIG_URLACL_KEY {
  char16_t* pUrlPrefix;
};
struct THTTP_SERVICE_CONFIG_URLACL_PARAM {
  char16_t* pStringSecurityDescriptor;
};
struct THTTP_SERVICE_CONFIG_URLACL_SET {
  THTTP_SERVICE_CONFIG_URLACL_KEY KeyDesc;
  THTTP_SERVICE_CONFIG_URLACL_PARAM ParamDesc;
};
static_assert(sizeof(THTTP_SERVICE_CONFIG_URLACL_SET) == 16, "the URL reservation record of 64-bit Windows");
struct THTTP_SERVICE_CONFIG_URLACL_QUERY {
  THTTP_SERVICE_CONFIG_QUERY_TYPE QueryDesc;
  THTTP_SERVICE_CONFIG_URLACL_KEY KeyDesc;
  HTTP_ULONG dwToken;
};

struct THTTP_SERVICE_CONFIG_SSL_KEY {
  void* pIpPort;  // a socket address: the address and port bound
};
struct THTTP_SERVICE_CONFIG_SSL_PARAM {
  HTTP_ULONG SslHashLength;
  void* pSslHash;
  THTTP_GUID AppId;
  char16_t* pSslCertStoreName;
  HTTP_ULONG DefaultCertCheckMode;
  HTTP_ULONG DefaultRevocationFreshnessTime;
  HTTP_ULONG DefaultRevocationUrlRetrievalTimeout;
  char16_t* pDefaultSslCtlIdentifier;
  char16_t* pDefaultSslCtlStoreName;
  HTTP_ULONG DefaultFlags;
};
struct THTTP_SERVICE_CONFIG_SSL_SET {
  THTTP_SERVICE_CONFIG_SSL_KEY KeyDesc;
  THTTP_SERVICE_CONFIG_SSL_PARAM ParamDesc;
};
static_assert(sizeof(THTTP_SERVICE_CONFIG_SSL_SET) == 88, "the SSL binding record of 64-bit Windows");
struct THTTP_SERVICE_CONFIG_SSL_QUERY {
  THTTP_SERVICE_CONFIG_QUERY_TYPE QueryDesc;
  THTTP_SERVICE_CONFIG_SSL_KEY KeyDesc;
  HTTP_ULONG dwToken;
};

extern "C" {

HTTP_ULONG HttpInitialize(THTTPAPI_VERSION Version, HTTP_ULONG Flags, void* pReserved);
HTTP_ULONG HttpTerminate(HTTP_ULONG Flags, void* pReserved);

// Version 1
HTTP_ULONG HttpCreateHttpHandle(HTTP_HANDLE* RequestQueueHandle, HTTP_ULONG Reserved);
HTTP_ULONG HttpAddUrl(HTTP_HANDLE RequestQueueHandle, const char16_t* pFullyQualifiedUrl, void* pReserved);
HTTP_ULONG HttpRemoveUrl(HTTP_HANDLE RequestQueueHandle, const char16_t* pFullyQualifiedUrl);
// The plain handle close of a version 1 queue.
HTTP_ULONG HttpCloseHttpHandle(HTTP_HANDLE RequestQueueHandle);

// Version 2
HTTP_ULONG HttpCreateServerSession(THTTPAPI_VERSION Version, HTTP_SERVER_SESSION_ID* ServerSessionId,
                                   HTTP_ULONG Reserved);
HTTP_ULONG HttpCloseServerSession(HTTP_SERVER_SESSION_ID ServerSessionId);
HTTP_ULONG HttpSetServerSessionProperty(HTTP_SERVER_SESSION_ID ServerSessionId, THTTP_SERVER_PROPERTY Property,
                                        void* pPropertyInformation, HTTP_ULONG PropertyInformationLength);
HTTP_ULONG HttpCreateUrlGroup(HTTP_SERVER_SESSION_ID ServerSessionId, HTTP_URL_GROUP_ID* pUrlGroupId,
                              HTTP_ULONG Reserved);
HTTP_ULONG HttpCloseUrlGroup(HTTP_URL_GROUP_ID UrlGroupId);
HTTP_ULONG HttpAddUrlToUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, const char16_t* pFullyQualifiedUrl,
                                HTTP_URL_CONTEXT UrlContext, HTTP_ULONG Reserved);
HTTP_ULONG HttpRemoveUrlFromUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, const char16_t* pFullyQualifiedUrl,
                                     HTTP_ULONG Flags);
HTTP_ULONG HttpSetUrlGroupProperty(HTTP_URL_GROUP_ID UrlGroupId, THTTP_SERVER_PROPERTY Property,
                                   void* pPropertyInformation, HTTP_ULONG PropertyInformationLength);
HTTP_ULONG HttpCreateRequestQueue(THTTPAPI_VERSION Version, const char16_t* pName,
                                  THTTP_SECURITY_ATTRIBUTES* pSecurityAttributes, HTTP_ULONG Flags,
                                  HTTP_HANDLE* pReqQueueHandle);
HTTP_ULONG HttpCloseRequestQueue(HTTP_HANDLE ReqQueueHandle);
HTTP_ULONG HttpSetRequestQueueProperty(HTTP_HANDLE ReqQueueHandle, THTTP_SERVER_PROPERTY Property,
                                       void* pPropertyInformation, HTTP_ULONG PropertyInformationLength,
                                       HTTP_ULONG Reserved, void* pReserved);
HTTP_ULONG HttpWaitForDemandStart(HTTP_HANDLE ReqQueueHandle, THTTP_OVERLAPPED* pOverlapped);

// Both. Only synchronous calls (no overlapped record) receive and send.
HTTP_ULONG HttpReceiveHttpRequest(HTTP_HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, HTTP_ULONG Flags,
                                  PHTTP_REQUEST pRequestBuffer, HTTP_ULONG RequestBufferLength,
                                  HTTP_ULONG* pBytesReceived, THTTP_OVERLAPPED* pOverlapped);
HTTP_ULONG HttpReceiveRequestEntityBody(HTTP_HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, HTTP_ULONG Flags,
                                        void* pBuffer, HTTP_ULONG BufferLength, HTTP_ULONG* pBytesReceived,
                                        THTTP_OVERLAPPED* pOverlapped);
HTTP_ULONG HttpSendHttpResponse(HTTP_HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, HTTP_ULONG Flags,
                                PHTTP_RESPONSE pHttpResponse, void* pCachePolicy, HTTP_ULONG* pBytesSent,
                                void* pReserved1, HTTP_ULONG Reserved2, THTTP_OVERLAPPED* pOverlapped,
                                void* pLogData);
HTTP_ULONG HttpSendResponseEntityBody(HTTP_HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, HTTP_ULONG Flags,
                                      HTTP_USHORT EntityChunkCount, PHTTP_DATA_CHUNK pEntityChunks,
                                      HTTP_ULONG* pBytesSent, void* pReserved1, HTTP_ULONG Reserved2,
                                      THTTP_OVERLAPPED* pOverlapped, void* pLogData);
// Ours: the certificate (PEM, with its chain) and key (PEM; nil: in the
// certificate's file) that https prefixes on the port present, TLS 1.2 or
// 1.3; nil files unbind. 2 when the files do not give a certificate and its
// key. Without files a port presents the certificate its SSL binding of the
// service configuration names, from the local machine's certificate stores
// with its key (read at each connection; nothing found: no TLS).
HTTP_ULONG HttpKvSetSslCertificateFiles(HTTP_USHORT Port, const char16_t* pCertificateFile, const char16_t* pKeyFile);

// With an overlapped record: 997, and its event is written when the
// connection is gone (at once when it is gone already). Without: waits.
HTTP_ULONG HttpWaitForDisconnect(HTTP_HANDLE ReqQueueHandle, HTTP_CONNECTION_ID ConnectionId,
                                 THTTP_OVERLAPPED* pOverlapped);

// Ours, for the platform's cancel of an overlapped wait: the event of
// pOverlapped is no longer written for any connection, so that it may be
// closed.
HTTP_ULONG HttpKvCancelDisconnectWait(HTTP_HANDLE ReqQueueHandle, THTTP_OVERLAPPED* pOverlapped);

// The machine's service configuration. Setting and deleting need root (5
// otherwise); a record already there 183, a missing one 2; queries past the
// last entry 259; a buffer too small 122 with the length needed. Handles and
// overlapped records must be null.
HTTP_ULONG HttpSetServiceConfiguration(HTTP_HANDLE ServiceHandle, THTTP_SERVICE_CONFIG_ID ConfigId,
                                       void* pConfigInformation, HTTP_ULONG ConfigInformationLength,
                                       THTTP_OVERLAPPED* pOverlapped);
HTTP_ULONG HttpDeleteServiceConfiguration(HTTP_HANDLE ServiceHandle, THTTP_SERVICE_CONFIG_ID ConfigId,
                                          void* pConfigInformation, HTTP_ULONG ConfigInformationLength,
                                          THTTP_OVERLAPPED* pOverlapped);
HTTP_ULONG HttpQueryServiceConfiguration(HTTP_HANDLE ServiceHandle, THTTP_SERVICE_CONFIG_ID ConfigId,
                                         void* pInputConfigInformation, HTTP_ULONG InputConfigInformationLength,
                                         void* pOutputConfigInformation, HTTP_ULONG OutputConfigInformationLength,
                                         HTTP_ULONG* pReturnLength, THTTP_OVERLAPPED* pOverlapped);
// Ours: the machine folder whose "httpapi.conf" holds the configuration
// (nil or empty: the environment's KV_HTTPAPI_MACHINE_DIR; neither: the
// configuration lives in this process only). The listen list is read at the
// first HttpInitialize: when it names addresses, ports listen on those only.
HTTP_ULONG HttpKvSetConfigurationFolder(const char16_t* pFolder);

}  // extern "C"

}  // namespace Korvane
