// Hex digits of the ASN.1 units: upper case out; in, either case, with the readers' rule that a digit
// that is not hex reads as 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::asn1hex {

inline constexpr char kDigits[] = "0123456789ABCDEF";
inline constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 256> MakeValues() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotHex;
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['A' + c] = static_cast<uint8_t>(10 + c);
    t['a' + c] = static_cast<uint8_t>(10 + c);
  }
  return t;
}
inline constexpr std::array<uint8_t, 256> kValues = MakeValues();

inline uint8_t NibbleOf(char C) {
  const uint8_t v = kValues[static_cast<uint8_t>(C)];
  return v == kNotHex ? 0 : v;
}

inline uint8_t ByteOf(char High, char Low) { return static_cast<uint8_t>(NibbleOf(High) << 4 | NibbleOf(Low)); }

// Even length and nothing but hex digits of either case.
inline bool IsHex(std::string_view Text) {
  if (Text.size() % 2) return false;
  for (char c : Text)
    if (kValues[static_cast<uint8_t>(c)] == kNotHex) return false;
  return true;
}

inline void AppendByte(std::string& Out, uint8_t B) {
  Out += kDigits[B >> 4];
  Out += kDigits[B & 15];
}

inline void Append(std::string& Out, std::string_view Bytes) {
  const size_t at = Out.size();
  Out.resize(at + 2 * Bytes.size());
  char* p = Out.data() + at;
  for (char c : Bytes) {
    const auto b = static_cast<uint8_t>(c);
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 15];
  }
}

// Two digits a byte; an odd last digit is dropped.
inline std::string BytesOf(std::string_view Hex) {
  std::string out(Hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(ByteOf(Hex[2 * i], Hex[2 * i + 1]));
  return out;
}

}  // namespace qv::asn1hex
