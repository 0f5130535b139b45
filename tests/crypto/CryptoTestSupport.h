// Helpers of the crypto tests: hexadecimal text, byte patterns and the openssl command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cryptotest {

inline std::string ToHex(std::string_view Bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string FromHex(std::string_view Hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2)
    out += char(nibble(Hex[i]) * 16 + nibble(Hex[i + 1]));
  return out;
}

// Length bytes counting up from Seed, so that every position differs.
inline std::string Pattern(size_t Length, uint8_t Seed = 1) {
  std::string out(Length, '\0');
  for (size_t i = 0; i < Length; ++i) out[i] = char(uint8_t(Seed + i * 7));
  return out;
}

// What `openssl` needs to offer the algorithms that only the legacy provider has.
inline const char* kProviders = " -provider legacy -provider default";

}  // namespace cryptotest
