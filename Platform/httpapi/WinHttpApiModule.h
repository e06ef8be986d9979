// Registration of the HTTP Server API as a built-in module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WinHttpApi.h"

namespace Korvane {

// Registers "Httpapi.dll" with the module loader; kvnetwork calls it as it
// loads.
void HttpApiRegisterModule();

// The service configuration's listen list as read at the first
// HttpInitialize (socket addresses of the system), and that reading.
std::vector<std::vector<uint8_t>> HttpApiListenAddresses();
void HttpApiReadConfiguration();
// A socket address given to the API (the platform's IPv6 family taken too) as
// the system's, port 0; empty when it is none.
std::vector<uint8_t> HttpApiListenAddress(const void* AAddress, size_t ALength);

// What the listener makes of AInput as one request on a connection that
// then closes: the head's result (0 incomplete, -1 read, else the status
// answered) and length, the request record it gives as text, and the entity
// body read in blocks of the sizes AReads gives in turn, with the result that
// ended it (38 for a whole body) and the status answered for a bad one. For
// the fuzz target.
struct THttpApiParsed {
  int Status = 0;
  size_t HeadLen = 0;
  std::string Summary;
  std::string Body;
  HTTP_ULONG BodyResult = 0;
  int BodyStatus = 0;
};
THttpApiParsed HttpApiParseForFuzz(const std::string& AInput, const std::vector<size_t>& AReads,
                                   const THTTP_KV_LIMITS_INFO& ALimits);

}  // namespace Korvane
