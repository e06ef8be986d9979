// Inputs and reference structures shared by the benchmark programs.
#pragma once

#include <cstdint>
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
