// Inputs and reference structures shared by the benchmark programs.
#pragma once

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>


// 16 MiB of pseudo-random bytes, the same on every run.
inline const std::vector<uint8_t>& KvBenchRandomBytes() {
  static const std::vector<uint8_t> LInput = [] {
    std::vector<uint8_t> v(16 * 1024 * 1024);
    uint32_t s = 12345;
    for (auto& b : v) {
      s = s * 1103515245u + 12345u;
      b = static_cast<uint8_t>(s >> 24);
    }
    return v;
  }();
  return LInput;
}

// The peer of a type lookup: a std::type_index map about the size of a real
// registry's hot set, holding the given types.
template <class... TTypes>
std::unordered_map<std::type_index, void*>& KvBenchTypeIndexMap() {
  static std::unordered_map<std::type_index, void*> LMap = [] {
    std::unordered_map<std::type_index, void*> m;
    static int LSlots[sizeof...(TTypes)];
    int i = 0;
    ((m.emplace(std::type_index(typeid(TTypes)), &LSlots[i++])), ...);
    return m;
  }();
  return LMap;
}

// A SOAP-shaped document of at least AMinBytes (nested elements, attributes,
// several prefixes): the XML parse and path benchmarks read it.
inline std::string KvBenchSoapDocument(size_t AMinBytes) {
  std::string r =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:m=\"urn:example:messages\" xmlns:t=\"urn:example:types\">"
      "<soap:Header><t:RequestServerVersion Version=\"2016\"/></soap:Header><soap:Body><m:FindItemResponse>"
      "<m:ResponseMessages>";
  int i = 0;
  while (r.size() < AMinBytes) {
    std::string n = std::to_string(i++);
    r += "<m:FindItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
         "<m:RootFolder TotalItemsInView=\"" +
         n +
         "\" IncludesLastItemInRange=\"true\"><t:Items>"
         "<t:Message><t:ItemId Id=\"AAMkAD" +
         n + "\" ChangeKey=\"CQAAAB" + n +
         "\"/>"
         "<t:Subject>Status report &amp; plan " +
         n + "</t:Subject><t:Size>" + n +
         "</t:Size>"
         "<t:From><t:Mailbox><t:Name>Ann Example</t:Name><t:EmailAddress>ann@example.com</t:EmailAddress>"
         "</t:Mailbox></t:From></t:Message></t:Items></m:RootFolder></m:FindItemResponseMessage>";
  }
  r += "</m:ResponseMessages></m:FindItemResponse></soap:Body></soap:Envelope>";
  return r;
}

// Freed memory stays with the C library for the whole run, so every library
// parses into memory the process already holds and no figure includes the
// kernel's zeroing of pages the previous iteration handed back: otherwise
// whichever library runs first after a large free is measured warm and the
// others cold (a factor of three on a 20 MiB load). Call it once before the
// first benchmark runs. KV_BENCH_DEFAULT_HEAP=1 in the environment keeps the
// C library's own settings, to see what a process that leaves them pays.
inline bool KvBenchKeepFreedMemory() {
  if (const char* e = std::getenv("KV_BENCH_DEFAULT_HEAP"); e && *e == '1') return false;
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}
