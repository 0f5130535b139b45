#include "platform/PlatformLocale.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace qv::platform {
namespace {

using Table = std::array<uint8_t, 256>;

// Windows-1252 letters that have a single-byte other case. Bytes without one (ß, µ, ƒ, ª, º, ×, ÷
// and the five undefined bytes) map to themselves.
constexpr Table MakeUpper() {
  Table t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int c = 0x61; c <= 0x7A; ++c) t[c] = static_cast<uint8_t>(c - 0x20);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<uint8_t>(c - 0x20);
  t[0x9A] = 0x8A;  // š
  t[0x9C] = 0x8C;  // œ
  t[0x9E] = 0x8E;  // ž
  t[0xFF] = 0x9F;  // ÿ
  return t;
}

constexpr Table MakeLower(const Table& upper) {
  Table t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 256; ++i)
    if (upper[i] != i) t[upper[i]] = static_cast<uint8_t>(i);
  return t;
}

constexpr Table kUpper = MakeUpper();
constexpr Table kLower = MakeLower(kUpper);

std::atomic<char> gDecimalSeparator{'.'};

std::mutex gFormatMutex;
std::string gShortDateFormat = "dd/MM/yyyy";
std::string gLongTimeFormat = "HH:mm:ss";

}  // namespace

const uint8_t* UpperCaseTable() { return kUpper.data(); }
const uint8_t* LowerCaseTable() { return kLower.data(); }
const uint8_t* FoldTable() { return kUpper.data(); }

bool EqualTextIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (kUpper[static_cast<uint8_t>(a[i])] != kUpper[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

int CompareTextIgnoreCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = kUpper[static_cast<uint8_t>(a[i])];
    const int y = kUpper[static_cast<uint8_t>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

char DecimalSeparator() { return gDecimalSeparator.load(std::memory_order_relaxed); }
void SetDecimalSeparator(char separator) { gDecimalSeparator.store(separator, std::memory_order_relaxed); }

std::string ShortDateFormat() {
  std::lock_guard lock(gFormatMutex);
  return gShortDateFormat;
}

void SetShortDateFormat(std::string_view format) {
  std::lock_guard lock(gFormatMutex);
  gShortDateFormat = format;
}

std::string LongTimeFormat() {
  std::lock_guard lock(gFormatMutex);
  return gLongTimeFormat;
}

void SetLongTimeFormat(std::string_view format) {
  std::lock_guard lock(gFormatMutex);
  gLongTimeFormat = format;
}

}  // namespace qv::platform
