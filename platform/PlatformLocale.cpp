/*
 * Implements the platform's single-byte code page: case tables built at compile time, conversion
 * between its bytes and Unicode or UTF-8, and case-insensitive comparison through the upper-case
 * table. It also keeps process-wide number and date formats. The tables are constant; the decimal
 * separator is an atomic, and the two format strings share a mutex and are handed out as copies.
 */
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
  // Starts as identity, then raises each lower-case letter by subtracting 0x20 in ASCII and in
  // 0xE0 to 0xFE (skipping 0xF7), then adds the four letters whose other case lies elsewhere.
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
  // Inverts every changed entry of the upper table: as upper['a'] is 'A', lower['A'] becomes 'a';
  // unchanged bytes stay themselves.
  for (int i = 0; i < 256; ++i)
    if (upper[i] != i) t[upper[i]] = static_cast<uint8_t>(i);
  return t;
}

constexpr Table kUpper = MakeUpper();
constexpr Table kLower = MakeLower(kUpper);

constexpr uint16_t kHighCharacters[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::atomic<char> gDecimalSeparator{'.'};

std::mutex gFormatMutex;
std::string gShortDateFormat = "dd/MM/yyyy";
std::string gLongTimeFormat = "HH:mm:ss";

}  // namespace

const uint8_t* UpperCaseTable() { return kUpper.data(); }
const uint8_t* LowerCaseTable() { return kLower.data(); }
// Folding is upper-casing, so it agrees with EqualTextIgnoreCase and CompareTextIgnoreCase.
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
    // Order is by upper-cased byte value: "abc" against "ABD" gives -1 at the third byte.
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // A proper prefix sorts first: "ab" before "AB C".
  return a.size() < b.size() ? -1 : 1;
}

// Only bytes 0x80 to 0x9F go through the table; every other byte equals its Unicode value.
uint16_t AnsiCharToUnicode(uint8_t c) { return c >= 0x80 && c < 0xA0 ? kHighCharacters[c - 0x80] : c; }

bool UnicodeToAnsiChar(uint32_t unicode, uint8_t& c) {
  if (unicode < 0x80 || (unicode >= 0xA0 && unicode <= 0xFF)) {
    c = static_cast<uint8_t>(unicode);
    return true;
  }
  // A linear search of the 32 entries; with no match c is left untouched, which gives Utf8ToAnsi
  // its "?".
  for (int i = 0; i < 32; ++i)
    if (kHighCharacters[i] == unicode) {
      c = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  return false;
}

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  // Room for the longest form at once: a password converted here leaves no smaller copy behind.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const uint32_t cp = AnsiCharToUnicode(c);
    // Byte 0xE9 gives U+00E9 and the bytes 0xC3 0xA9; table characters at U+0800 or above take
    // three bytes, never four.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

namespace {

// The character of the well-formed UTF-8 sequence at text[at] and its length, or a length of 0 when
// none starts there: a stray or missing continuation byte, an overlong form (so no other spelling of
// "/", "\\" or NUL gets through), a surrogate, or a value past U+10FFFF.
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above only values
  // past U+10FFFF, so they get length 0.
  const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                        : 0;
  if (length == 0 || text.size() - at < length) return 0;
  // Keeps the lead's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
  cp = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 AF decodes to 0x2F, below the three-byte least of 0x800, so this overlong "/" is
  // refused.
  if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  // The output never outgrows the input, as each character yields one byte.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(text, i, cp);
    uint8_t c = '?';
    if (length > 0) UnicodeToAnsiChar(cp, c);
    out += static_cast<char>(c);
    i += length > 0 ? length : 1;
  }
  return out;
}

// Relaxed order suffices: the separator is one value with no other data tied to it.
char DecimalSeparator() { return gDecimalSeparator.load(std::memory_order_relaxed); }
void SetDecimalSeparator(char separator) { gDecimalSeparator.store(separator, std::memory_order_relaxed); }

std::string ShortDateFormat() {
  // A copy taken under the lock, so a later Set cannot change the caller's text.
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
