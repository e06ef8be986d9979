// Base64 for test data, written apart from the product's coder so that a
// fault there cannot hide in both sides of a comparison.
#pragma once

#include <string>

inline std::string KvTestBase64(const std::string& AIn) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < AIn.size(); i += 3) {
    const unsigned v = (unsigned char)AIn[i] << 16 | (unsigned char)AIn[i + 1] << 8 | (unsigned char)AIn[i + 2];
    out += {a[v >> 18], a[v >> 12 & 63], a[v >> 6 & 63], a[v & 63]};
  }
  if (AIn.size() - i == 1) {
    const unsigned v = (unsigned char)AIn[i] << 16;
    out += {a[v >> 18], a[v >> 12 & 63], '=', '='};
  } else if (AIn.size() - i == 2) {
    const unsigned v = (unsigned char)AIn[i] << 16 | (unsigned char)AIn[i + 1] << 8;
    out += {a[v >> 18], a[v >> 12 & 63], a[v >> 6 & 63], '='};
  }
  return out;
}
