// Hexadecimal digits, the one table of the whole system: upper case out, either case in. Every layer
// stands on the platform, so the table lives at its bottom.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::hex {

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

// The digit's value, or kNotHex.
inline uint8_t ValueOf(char C) { return kValues[static_cast<uint8_t>(C)]; }
inline bool IsDigit(char C) { return ValueOf(C) != kNotHex; }

// Even length and nothing but hex digits of either case.
inline bool IsHex(std::string_view Text) {
  if (Text.size() % 2) return false;
  for (char c : Text)
    if (!IsDigit(c)) return false;
  return true;
}

inline void AppendByte(std::string& Out, uint8_t B) {
  Out += kDigits[B >> 4];
  Out += kDigits[B & 15];
}

// Two upper-case digits a byte, appended.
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

inline std::string Encode(std::string_view Bytes) {
  std::string out;
  Append(out, Bytes);
  return out;
}

// Strict decoding: false, Out unchanged, unless Hex has even length and only hex digits.
inline bool Decode(std::string_view Hex, std::string& Out) {
  if (!IsHex(Hex)) return false;
  std::string bytes(Hex.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(ValueOf(Hex[2 * i]) << 4 | ValueOf(Hex[2 * i + 1]));
  Out = std::move(bytes);
  return true;
}

}  // namespace qv::hex
